// The small UI helpers the views share, on headless ImGui frames.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

#include "support/imgui_headless.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {
namespace {

using namespace std::chrono;

TEST(DatetimeFromTimestamp, GivesTheUtcDateTimeInsideTheCalendarRange) {
    struct Case {
        std::int64_t secs;
        std::optional<DateTime> expected;
    } cases[] = {
        {0, sys_days{1970y / January / 1}},
        {-1, sys_days{1969y / December / 31} + 23h + 59min + 59s},
        {86399, sys_days{1970y / January / 1} + 23h + 59min + 59s},
        {-86400, sys_days{1969y / December / 31}},
        {1714558830, sys_days{2024y / May / 1} + 10h + 20min + 30s},
        {9223372036, sys_days{2262y / April / 11} + 23h + 47min + 16s},  // the last whole second of DateTime
        {-9223372036, sys_days{1677y / September / 21} + 12min + 44s},
        {9223372037, std::nullopt},
        {-9223372037, std::nullopt},
        {INT64_MAX, std::nullopt},
        {INT64_MIN, std::nullopt},
        {std::int64_t{INT32_MAX} * 86400, std::nullopt},
    };
    for (const auto& [secs, expected] : cases) EXPECT_EQ(datetime_from_timestamp(secs), expected) << secs;
}

TEST(UiHelpers, BodyFontSizeAndRowHeight) {
    test::HeadlessImGui ui;
    float size = 0, row = 0;
    ui.frame([&] {
        size = get_body_font_size();
        row = get_row_height();
    });
    // No body font installed: the fallback size.
    EXPECT_EQ(size, 14.0f);
    // Exact equality: the helper must compute the product in float as size * 1.4f; the next check
    // pins that float, the nearest to 19.6.
    EXPECT_EQ(row, 14.0f * 1.4f);
    EXPECT_FLOAT_EQ(row, 19.6000004f);

    // A 12 px default font, built into the atlas and made FontDefault, changes what the next frame
    // reports: the size follows the font and the row stays 1.4 times it.
    ImFontConfig cfg;
    cfg.SizePixels = 12.0f;
    ImFont* body = ImGui::GetIO().Fonts->AddFontDefault(&cfg);
    ImGui::GetIO().Fonts->Build();
    ImGui::GetIO().FontDefault = body;
    ui.frame([&] {
        size = get_body_font_size();
        row = get_row_height();
    });
    EXPECT_EQ(size, 12.0f);
    EXPECT_EQ(row, 12.0f * 1.4f);
}

// The pair is (size, position); the position is half the leftover space, e.g. (1600 - 400) / 2 =
// 600 and (800 - 100) / 2 = 350.
TEST(UiHelpers, WindowCentredOnTheScreen) {
    struct Case {
        ImVec2 display;
        float w, h;
        ImVec2 pos;
    } cases[] = {{{1600, 800}, 400, 100, {600, 350}},
                 {{1600, 800}, 300, 80, {650, 360}},
                 {{800, 400}, 1000, 500, {-100, -50}}};  // larger than the screen: not clamped
    for (const auto& c : cases) {
        test::HeadlessImGui ui(c.display);
        std::pair<ImVec2, ImVec2> got;
        ui.frame([&] { got = get_wnd_center_pos(c.w, c.h); });
        EXPECT_EQ(got.first.x, c.w);
        EXPECT_EQ(got.first.y, c.h);
        EXPECT_EQ(got.second.x, c.pos.x);
        EXPECT_EQ(got.second.y, c.pos.y);
    }
}

// A borderless window whose free rectangle is exactly (0, 30) to (1200, 830).
void free_area(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 30));
    ImGui::SetNextWindowSize(ImVec2(1200, 800));
    // Zero padding and border make the content region equal the window rectangle, so the helpers
    // see exactly 1200 x 800 from y = 30.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::PopStyleVar(2);
}

// The height 400 comes from the helper; the position centres the rectangle in the free area: x =
// (1200 - 1000) / 2 = 100, y = 30 + (800 - 400) / 2 = 230.
TEST(UiHelpers, RectCentredInTheFreePartOfTheWindow) {
    test::HeadlessImGui ui;
    std::pair<ImVec2, ImVec2> got;
    ui.frame([&] { free_area([&] { got = get_rect_center_pos(1000); }); });
    EXPECT_EQ(got.first.x, 1000);
    EXPECT_EQ(got.first.y, 400);
    EXPECT_EQ(got.second.x, 100);
    EXPECT_EQ(got.second.y, 230);

    // At zoom 2 the 1000 x 400 points are 2000 x 800 pixels, centred on the same point.
    ImGui::GetIO().FontGlobalScale = 2.0f;
    ui.frame([&] { free_area([&] { got = get_rect_center_pos(pt(1000)); }); });
    ImGui::GetIO().FontGlobalScale = 1.0f;
    // Wider than the area: x = (1200 - 2000) / 2 = -400 and y = 30 + (800 - 800) / 2 = 30, with no
    // clamping to the area.
    EXPECT_EQ(got.first.x, 2000);
    EXPECT_EQ(got.first.y, 800);
    EXPECT_EQ(got.second.x, -400);
    EXPECT_EQ(got.second.y, 30);
}

TEST(UiHelpers, PointerTestNeedsTheFreeRectAndTheTopmostWindow) {
    test::HeadlessImGui ui;
    bool inside = false;
    bool covered = false;
    const auto draw = [&] {
        free_area([&] { inside = ui_contains_pointer(); });
        if (covered) {
            ImGui::SetNextWindowPos(ImVec2(100, 100));
            ImGui::SetNextWindowSize(ImVec2(200, 200));
            ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::End();
        }
    };
    // The cover spans (100, 100) to (300, 300) and is begun after the area, so it lies on top:
    // (150, 150) falls inside it and (600, 400) does not.
    struct Case {
        ImVec2 pointer;
        bool cover;
        bool expected;
    } cases[] = {{{600, 400}, false, true},   {{600, 10}, false, false},  // above the window
                 {{1300, 400}, false, false},                             // right of it
                 {{150, 150}, false, true},   {{150, 150}, true, false},  // another window lies on top
                 {{600, 400}, true, true}};
    for (const auto& c : cases) {
        covered = c.cover;
        ui.mouse_move(c.pointer);
        // Two frames per case: ImGui works out the hovered window from the previous frame's window
        // rectangles, so the first frame after a move or a change of cover only lays the windows
        // out.
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(inside, c.expected) << c.pointer.x << "," << c.pointer.y << " cover " << c.cover;
    }
}

TEST(UiHelpers, IconIsThePhosphorFamilyAtSize14) {
    const auto s = icon("\uEA77");
    EXPECT_EQ(s.text, "\uEA77");
    EXPECT_EQ(s.family, "phosphor");
    EXPECT_EQ(s.size, 14.0f);
    EXPECT_FALSE(s.color);
}

}  // namespace
}  // namespace veltra
