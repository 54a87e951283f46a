// Toasts as a person sees them: on top, stacked in the corner, gone after their time or a click.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "platform/shell/repaint.hpp"
#include "platform/toast/toasts.hpp"
#include "support/imgui_headless.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;

// Toast windows are named "##toast" followed by the toast id; the lookup returns null for a toast
// not drawn in this context.
ImGuiWindow* toast_window(std::uint64_t id) {
    return ImGui::FindWindowByName(("##toast" + std::to_string(id)).c_str());
}

// g.Windows is in display order from back to front, so a higher index is drawn later, on top; -1
// means the window was not found.
int display_index(ImGuiWindow* w) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Windows.Size; ++i)
        if (g.Windows[i] == w) return i;
    return -1;
}

TEST(Toasts, DefaultsPerLevel) {
    Toasts toasts;
    Toast& info = toasts.info("saved");
    EXPECT_EQ(info.level, ToastLevel::Info);
    ASSERT_TRUE(info.options.duration);
    // Info toasts default to 3.5 s, with a close button and a progress bar.
    EXPECT_DOUBLE_EQ(info.options.duration->count(), 3.5);
    EXPECT_TRUE(info.options.closable);
    EXPECT_TRUE(info.options.show_progress);
    Toast& error = toasts.error("failed");
    EXPECT_EQ(error.level, ToastLevel::Error);
    EXPECT_NE(error.id, info.id);
    EXPECT_EQ(toasts.items().size(), 2u);
}

TEST(Toasts, ExpireAfterTheirDisplayTimeCountedFromFirstShown) {
    HeadlessImGui ui;
    Toasts toasts;
    toasts.info("a").options.duration = std::chrono::duration<double>(1.0);
    // A nullopt duration never expires, as the 50 s of frames below confirm.
    toasts.add(ToastLevel::Info, "stays", ToastOptions{std::nullopt, true, false});
    // The second argument is the frame's time step in seconds.
    ui.frame({}, 5.0f);  // time passes before the toasts are first drawn: it does not count
    ui.frame([&] { toasts.show(); }, 0.1f);
    // The clock starts at the first show frame, so after 1 + 8 frames only the 8 later steps
    // count, 0.8 s, which is under the 1.0 s limit.
    for (int i = 0; i < 8; ++i) ui.frame([&] { toasts.show(); }, 0.1f);
    EXPECT_EQ(toasts.items().size(), 2u);  // 0.8 s shown
    // Three more steps bring the time to 1.1 s, past the 1.0 s limit, so only the toast without a
    // duration remains.
    for (int i = 0; i < 3; ++i) ui.frame([&] { toasts.show(); }, 0.1f);
    ASSERT_EQ(toasts.items().size(), 1u);
    EXPECT_EQ(toasts.items().front().text, "stays");
    for (int i = 0; i < 50; ++i) ui.frame([&] { toasts.show(); }, 1.0f);
    EXPECT_EQ(toasts.items().size(), 1u);
}

TEST(Toasts, StackInTheCornerNewestLowestAboveEveryWindow) {
    HeadlessImGui ui({1000, 600});
    Toasts toasts;
    const auto first = toasts.info("first").id;
    const auto second = toasts.error("second, with a longer text").id;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 600});
        ImGui::Begin("everything");
        ImGui::End();
        toasts.show();
    };
    // Two frames let the auto-sized toast windows settle their sizes before the click and the
    // geometry checks.
    ui.frame(body);
    ui.frame(body);
    ui.click({500, 300}, body);  // focus the big window: toasts must stay on top
    ImGuiWindow* older = toast_window(first);
    ImGuiWindow* newer = toast_window(second);
    ASSERT_TRUE(older && newer);
    // The newest toast's bottom-right corner sits kMargin in from the display's corner, and the
    // older toast stacks above it with a kSpacing gap.
    EXPECT_FLOAT_EQ(newer->Pos.x + newer->Size.x, 1000 - Toasts::kMargin);
    EXPECT_FLOAT_EQ(newer->Pos.y + newer->Size.y, 600 - Toasts::kMargin);
    EXPECT_FLOAT_EQ(older->Pos.y + older->Size.y, newer->Pos.y - Toasts::kSpacing);
    const int big = display_index(ImGui::FindWindowByName("everything"));
    // A larger index than the big window means the toast is drawn after it, so it stays on top
    // even after the big window takes focus.
    EXPECT_GT(display_index(older), big);
    EXPECT_GT(display_index(newer), big);
}

TEST(Toasts, CloseButtonRemovesOnlyItsToast) {
    HeadlessImGui ui({1000, 600});
    Toasts toasts;
    toasts.info("keep");
    const auto closing = toasts.info("close me").id;
    // The toast without a button comes last, so the check below also confirms that the survivors
    // keep their order.
    toasts.add(ToastLevel::Info, "no button", ToastOptions{std::nullopt, false, false});
    auto body = [&] { toasts.show(); };
    ui.frame(body);
    ui.frame(body);
    ImGuiWindow* w = toast_window(closing);
    ASSERT_TRUE(w);
    // The cross sits at the right end of the text line.
    const ImGuiStyle& s = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    // The cross position is derived from the window rectangle and the font size: 10 px in from the
    // right and 8 px down, plus half a font size to hit the centre. A change in the toast's inner
    // layout means changing these offsets.
    const ImVec2 cross(w->Pos.x + w->Size.x - 10.0f - font / 2, w->Pos.y + 8.0f + font / 2);
    (void)s;
    ui.click(cross, body);
    ASSERT_EQ(toasts.items().size(), 2u);
    EXPECT_EQ(toasts.items()[0].text, "keep");
    EXPECT_EQ(toasts.items()[1].text, "no button");
}

TEST(Toasts, AskForRepaintsWhileShown) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    // One custom SDL event type is registered, and bind_repaint_event makes repaint requests post
    // events of that type.
    const Uint32 type = SDL_RegisterEvents(1);
    shell::detail::bind_repaint_event(type);
    // Drains every queued event of the bound type, reporting each one back through
    // repaint_event_taken, and returns how many there were.
    auto take = [&] {
        SDL_Event ev;
        SDL_PumpEvents();
        int n = 0;
        while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, type, type) == 1) {
            ++n;
            shell::detail::repaint_event_taken();
        }
        return n;
    };
    HeadlessImGui ui;
    Toasts toasts;
    ui.frame([&] { toasts.show(); });
    EXPECT_EQ(take(), 0);  // nothing shown, no repaint
    toasts.info("x").options.duration = std::chrono::duration<double>(0.5);
    ui.frame([&] { toasts.show(); }, 0.1f);
    // Exactly one repaint request comes from a frame in which a toast is shown.
    EXPECT_EQ(take(), 1);
    ui.frame([&] { toasts.show(); }, 1.0f);  // expired in this frame
    EXPECT_EQ(take(), 0);
    // The binding is undone before SDL_Quit, so later tests do not inherit an event type from this
    // SDL instance.
    shell::detail::unbind_repaint_event();
    SDL_Quit();
}

}  // namespace
}  // namespace veltra
