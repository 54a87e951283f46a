// The findings windows: window states made as searches appear, one window open at a time, the
// close button clearing the pick, rename, pattern update and its failure, storing a search, and
// row actions that last one frame.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "pipeline/constants.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/findings_view.hpp"
#include "views/log_main_view.hpp"
#include "views/views_test_util.hpp"

namespace veltra {
namespace {

ImGuiWindow* findings_window(const SearchPtr& s) {
    const std::string id = "###findings_" + s->id.to_string();
    ImGuiWindow* w = ImGui::FindWindowByName(id.c_str());
    return w && w->Active ? w : nullptr;
}

class Findings : public ::testing::Test {
  protected:
    Findings() {
        {
            auto rows = tab.rows->write();
            rows->push_back(test::views_row("an error here"));
            rows->push_back(test::views_row("all fine"));
            rows->push_back(test::views_row("warn: disk"));
        }
        for (const auto& s : {errors, warnings}) tab.svc->read()->add_search(s).value();
        tab.pump();
        view.set_data(tab.svc);
    }

    void frame() { gui.frame(body); }
    void press(int key) { gui.press(key, body); }
    // Tab moves the keyboard focus through the focused window's text fields: Name, then Search.
    void focus_field(int index) {
        for (int i = 0; i <= index; ++i) press(SDL_SCANCODE_TAB);
    }
    void type(const char* text) {
        gui.text_input(text);
        frame();
    }

    test::ViewsLog log;
    // Room for a window of 900 x 400 points at zoom 2, all of it under the pointer.
    test::HeadlessImGui gui{ImVec2(2400, 1200)};
    AppCtx ctx{nullptr, make_shared_config(AppConfig::fresh())};
    std::vector<ColumnDef> columns = default_columns(false);
    SearchPtr errors = test::views_search("Errors", "error", Color32::rgb(233, 64, 64));
    SearchPtr warnings = test::views_search("Warnings", "nothing matches this", Color32::rgb(200, 200, 0));
    test::TabState tab;
    FindingsView view;
    std::function<void()> body = [this] { test::views_host([this] { view.show(ctx, columns); }); };
};

TEST_F(Findings, PickingASearchOpensItsWindowOnlyAndCloseClearsThePick) {
    frame();
    // Every search has its window state from the first frame, closed, made from the search.
    ASSERT_EQ(view.windows.size(), 2u);
    const WndState& e = view.windows.at(errors->id);
    EXPECT_FALSE(e.open);
    EXPECT_EQ(e.name, "Errors");
    EXPECT_EQ(e.pattern, "error");
    EXPECT_EQ(e.applied_pattern, "error");
    EXPECT_EQ(e.color, Color32::rgb(233, 64, 64));
    EXPECT_FALSE(findings_window(errors));

    view.selected = warnings->id;
    view.open_only(warnings->id);
    frame();
    EXPECT_TRUE(findings_window(warnings));
    EXPECT_FALSE(findings_window(errors));

    view.selected = errors->id;
    view.open_only(errors->id);
    frame();
    EXPECT_TRUE(findings_window(errors));
    EXPECT_FALSE(findings_window(warnings));

    // The close button in the title bar.
    ImGuiWindow* w = findings_window(errors);
    const ImRect bar = w->TitleBarRect();
    const float button = ImGui::GetFontSize();
    gui.click({bar.Max.x - ImGui::GetStyle().FramePadding.x - button / 2.0f, bar.GetCenter().y}, body);
    EXPECT_FALSE(view.windows.at(errors->id).open);
    EXPECT_TRUE(view.selected.is_nil());
    frame();
    EXPECT_FALSE(findings_window(errors));
}

// A window opens 900 x 400 points centred in the tab, and so twice as many pixels at zoom 2; its
// fields are 150 points wide.
TEST_F(Findings, AWindowOpensAtItsSizeInPointsAtEveryZoom) {
    struct Case {
        float zoom;
        SearchPtr search;
    };
    frame();
    for (const Case& c : {Case{1.0f, errors}, Case{2.0f, warnings}}) {
        ImGui::GetIO().FontGlobalScale = c.zoom;
        view.selected = c.search->id;
        view.open_only(c.search->id);
        frame();
        frame();
        ImGuiWindow* w = findings_window(c.search);
        ASSERT_NE(w, nullptr) << c.zoom;
        EXPECT_EQ(w->Size.x, 900.0f * c.zoom);
        EXPECT_EQ(w->Size.y, 400.0f * c.zoom);
        // Centred in the host window's free part, which starts below its title bar.
        ImGuiWindow* host = ImGui::FindWindowByName("views_host");
        ASSERT_NE(host, nullptr);
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2.0f, host->Pos.x + host->Size.x / 2.0f,
                    host->WindowPadding.x + 1.0f);
        // The "Name:" field, along the editor row.
        const float y = w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2.0f;
        const float width =
            test::hover_width(gui, body, w->GetID("##name"), y, w->Pos.x, w->Pos.x + 600.0f * c.zoom);
        EXPECT_NEAR(width, 150.0f * c.zoom, 3.0f) << c.zoom;
    }
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

// Zoomed while it is open, a window keeps its size in points: it grows about its centre, and stays
// inside the program's window when that is too small for it.
TEST_F(Findings, AnOpenWindowGrowsWithTheZoom) {
    auto zoomed = [this] {
        apply_zoom(*ImGui::GetCurrentContext());
        body();
    };
    frame();
    view.selected = errors->id;
    view.open_only(errors->id);
    gui.frame(zoomed);
    gui.frame(zoomed);
    ImGuiWindow* w = findings_window(errors);
    ASSERT_NE(w, nullptr);
    const ImVec2 centre(w->Pos.x + w->Size.x / 2.0f, w->Pos.y + w->Size.y / 2.0f);
    ASSERT_EQ(w->Size.x, 900.0f);

    set_zoom_factor(*gui.context(), 2.0f);
    gui.frame(zoomed);
    gui.frame(zoomed);
    EXPECT_EQ(w->Size.x, 1800.0f);
    EXPECT_EQ(w->Size.y, 800.0f);
    EXPECT_EQ(w->Pos.x + w->Size.x / 2.0f, centre.x);
    EXPECT_EQ(w->Pos.y + w->Size.y / 2.0f, centre.y);

    set_zoom_factor(*gui.context(), 3.0f);
    gui.frame(zoomed);
    gui.frame(zoomed);
    EXPECT_EQ(w->Pos.x, 0.0f);
    EXPECT_EQ(w->Pos.y, 0.0f);
    EXPECT_EQ(w->Size.x, 2400.0f);
    EXPECT_EQ(w->Size.y, 1200.0f);

    set_zoom_factor(*gui.context(), 1.0f);
    gui.frame(zoomed);
}

TEST_F(Findings, NewPatternKeepsTheWindowAndMovesTheSearchToTheEnd) {
    view.selected = errors->id;
    frame();
    view.open_only(errors->id);
    frame();
    focus_field(1);
    type("disk");
    press(SDL_SCANCODE_RETURN);

    // Queued under the same id, name and colour; the old search goes once the new one is sent.
    auto sent = tab.rx.try_recv();
    ASSERT_TRUE(sent);
    auto* add = std::get_if<WorkerMsg::AddSearch>(&sent->value);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->search->id, errors->id);
    EXPECT_EQ(add->search->regex.pattern(), "disk");
    EXPECT_EQ(add->search->label.read()->name, "Errors");
    EXPECT_EQ(add->search->label.read()->color, Color32::rgb(233, 64, 64));
    EXPECT_EQ(tab.search_names(), (std::vector<std::string>{"Warnings"}));
    ASSERT_FALSE(tab.rx.try_recv());  // nothing else was sent
    // The processor's turn: the search comes back at the end with its new findings.
    {
        auto state = tab.svc->write();
        state->timeline[add->search] = {};
        state->add_search_with_findings(add->search, {(*tab.rows->read())[2]});
    }
    EXPECT_EQ(tab.search_names(), (std::vector<std::string>{"Warnings", "Errors"}));
    frame();
    ASSERT_EQ(view.windows.size(), 2u);
    EXPECT_TRUE(view.windows.at(errors->id).open);
    EXPECT_EQ(view.windows.at(errors->id).applied_pattern, "disk");
    EXPECT_TRUE(findings_window(errors));

    // Enter again with the text last applied does nothing.
    focus_field(1);
    press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(tab.rx.try_recv());
}

// A pattern that does not compile is told as the toolbar tells it, and the field goes back to the
// pattern that is still searched.
TEST_F(Findings, PatternThatDoesNotCompileIsToldAndTheFieldShowsTheActiveOne) {
    ASSERT_TRUE(log.installed());
    frame();
    view.open_only(errors->id);
    frame();
    focus_field(1);
    press(SDL_SCANCODE_END);
    type("(");
    press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(tab.rx.try_recv());
    EXPECT_EQ(tab.search_names(), (std::vector<std::string>{"Errors", "Warnings"}));
    EXPECT_EQ(tab.svc->read()->searches[0], errors);
    const WndState& w = view.windows.at(errors->id);
    EXPECT_EQ(w.pattern, "error");
    EXPECT_EQ(w.applied_pattern, "error");
    const std::string records = log.take();
    EXPECT_NE(records.find("ERROR [veltra::findings_view]"), std::string::npos) << records;
    EXPECT_NE(records.find("Failed to add: missing ): error("), std::string::npos) << records;
    ASSERT_EQ(ctx.toasts.items().size(), 1u);
    EXPECT_EQ(ctx.toasts.items()[0].level, ToastLevel::Error);
    EXPECT_EQ(ctx.toasts.items()[0].text, "Failed to add: missing ): error(");

    // The field, drawn again, holds the active pattern, and Enter on it asks for nothing.
    frame();
    focus_field(1);
    press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(tab.rx.try_recv());
    EXPECT_EQ(view.windows.at(errors->id).pattern, "error");
    EXPECT_EQ(ctx.toasts.items().size(), 1u);

    // The same broken text typed again is tried again and told again.
    focus_field(1);
    press(SDL_SCANCODE_END);
    type("(");
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ctx.toasts.items().size(), 2u);
    EXPECT_EQ(view.windows.at(errors->id).pattern, "error");
}

TEST_F(Findings, RenamingToAnEmptyNameIsApplied) {
    frame();
    view.open_only(errors->id);
    frame();
    focus_field(0);  // the whole name is selected
    press(SDL_SCANCODE_BACKSPACE);
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(errors->label.read()->name, "");
    frame();
    EXPECT_TRUE(findings_window(errors));  // same window under an empty title
}

TEST_F(Findings, StoringASearchTwiceMakesTwoSavedSearchesAndTwoToasts) {
    const std::size_t before = ctx.config->borrow()->saved_searches.size();
    for (int i = 0; i < 2; ++i) {
        view.save_request = errors;
        frame();
        EXPECT_FALSE(view.save_request);
    }
    auto config = ctx.config->borrow();
    ASSERT_EQ(config->saved_searches.size(), before + 2);
    const SavedSearch& a = config->saved_searches[before];
    const SavedSearch& b = config->saved_searches[before + 1];
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.id, errors->id);
    for (const SavedSearch* s : {&a, &b}) {
        EXPECT_EQ(s->name, "Errors");
        EXPECT_EQ(s->query.pattern(), "error");
        EXPECT_EQ(s->color, Color32::rgb(233, 64, 64));
        EXPECT_EQ(s->icon, U'\u23FA');
        EXPECT_FALSE(s->default_);
        EXPECT_FALSE(s->editing);
    }
    ASSERT_EQ(ctx.toasts.items().size(), 2u);
    EXPECT_EQ(ctx.toasts.items()[1].text, "Added to saved searches");
}

TEST_F(Findings, RowActionLastsOneFrame) {
    frame();
    view.row_action = RowAction::show_in_log(Uuid::new_v4());
    frame();
    EXPECT_FALSE(view.row_action);
}

TEST_F(Findings, WithoutSearchStateNothingIsDrawnButASaveStillHappens) {
    FindingsView empty;
    empty.save_request = errors;
    gui.frame([&] { test::views_host([&] { empty.show(ctx, columns); }); });
    EXPECT_TRUE(empty.windows.empty());
    EXPECT_EQ(ctx.toasts.items().size(), 1u);
}

}  // namespace
}  // namespace veltra
