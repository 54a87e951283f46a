// The saved searches menu: the name filter, applying, editing in place, the default toggle,
// deleting by id while the filter hides other rows, and Escape on the menu in its tab.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <imgui_internal.h>

#include "platform/runtime/watch.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/log_view.hpp"
#include "views/saved_searches_view.hpp"
#include "views/style.hpp"
#include "views/view_controls.hpp"
#include "views/views_test_util.hpp"

namespace veltra {
namespace {

TEST(SavedSearchesFilter, NameContainsFilterInAnyCase) {
    struct Case {
        const char* name;
        const char* filter;
        bool shown;
    };
    const Case cases[] = {
        {"Errors", "err", true},
        {"Errors", "ERR", true},
        {"errors", "eRr", true},
        {"Warnings", "err", false},
        {"Errors", "", true},
        {"", "", true},
        {"", "x", false},
        {"Errors", "errors!", false},
        // Beyond ASCII: accented and Greek letters fold too; a filter's own signs are literal.
        {"ÉCHEC du job", "échec", true},
        {"ΣΟΦΊΑ", "σοφία", true},
        {"Größe", "GRÖ", true},
        {"a.b", "a.b", true},
        {"axb", "a.b", false},
        {"(x)", "(X", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(saved_searches_view::filter_matches(c.name, c.filter), c.shown)
            << c.name << " / " << c.filter;
}

SavedSearch saved(std::string name, std::string_view pattern) {
    return SavedSearch{
        Uuid::new_v4(), std::move(name), *Regex::compile(pattern), Color32::rgb(10, 20, 30), U'\u2691', false,
        false};
}

class SavedSearches : public ::testing::Test {
  protected:
    SavedSearches() {
        AppConfig config = AppConfig::fresh();
        // The pattern of "Warnings" says err: the filter looks at names only.
        config.saved_searches = {saved("Warnings", "err"), saved("Errors", "error"),
                                 saved("Error budget", "budget")};
        ctx.emplace(nullptr, make_shared_config(std::move(config)));
    }

    void frame() { gui.frame(body); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : ctx->config->borrow()->saved_searches) out.push_back(s.name);
        return out;
    }

    // Centre of button `which` (0 search, 1 edit, 2 default, 3 delete) of visible row `row`.
    ImVec2 button(std::size_t row, int which) {
        ImVec2 at;
        gui.frame([&] {
            body();
            ImGuiWindow* host = ImGui::FindWindowByName("views_host");
            ImGuiTable* t = ImGui::TableFindByID(host->GetID("saved_searches"));
            const float h = t->RowPosY2 - t->RowPosY1;
            const float spacing = ImGui::GetStyle().ItemSpacing.x;
            // The default toggle's glyph has the same width in both of its states.
            const StyledText glyphs[] = {icon("\uEBDD"), icon("\uEC56"), icon("\uED28"), icon("\uED8B")};
            float x = t->Columns[1].WorkMinX;
            for (int i = 0; i < which; ++i) x += icon_button_width(glyphs[i]) + spacing;
            at = {x + icon_button_width(glyphs[which]) / 2.0f,
                  t->OuterRect.Min.y + h * (static_cast<float>(row) + 0.5f)};
        });
        return at;
    }

    void click(ImVec2 at) { gui.click(at, body); }

    test::HeadlessImGui gui;
    std::optional<AppCtx> ctx;
    std::string filter;
    std::optional<SavedSearch> picked;
    std::function<void()> body = [this] {
        test::views_host([this] { saved_searches_view::show(filter, *ctx, picked); });
    };
};

TEST_F(SavedSearches, DeleteRemovesTheEntryByIdWhileTheFilterHidesOthers) {
    filter = "ERR";  // hides Warnings, the first entry of the list
    frame();
    click(button(1, 3));  // the second visible row: Error budget, third in the list
    EXPECT_EQ(names(), (std::vector<std::string>{"Warnings", "Errors"}));
    click(button(0, 3));
    EXPECT_EQ(names(), (std::vector<std::string>{"Warnings"}));
    // With nothing left to show, the table has no rows and nothing happens.
    frame();
    EXPECT_FALSE(picked);
}

TEST_F(SavedSearches, SearchButtonHandsACopyToTheTab) {
    frame();
    click(button(1, 0));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "Errors");
    EXPECT_EQ(picked->id, ctx->config->borrow()->saved_searches[1].id);
    EXPECT_EQ(names().size(), 3u);  // applying keeps the entry
}

TEST_F(SavedSearches, DefaultToggleTwiceReturnsToTheFormerState) {
    frame();
    click(button(2, 2));
    EXPECT_TRUE(ctx->config->borrow()->saved_searches[2].default_);
    click(button(2, 2));
    EXPECT_FALSE(ctx->config->borrow()->saved_searches[2].default_);
}

TEST_F(SavedSearches, EditingRenamesTheStoredEntryAsTyped) {
    frame();
    click(button(0, 1));
    ASSERT_TRUE(ctx->config->borrow()->saved_searches[0].editing);
    // The name field now follows the colour button; Tab goes to the filter, then to it.
    gui.press(SDL_SCANCODE_TAB, body);
    gui.press(SDL_SCANCODE_TAB, body);
    gui.text_input("Warn");
    frame();
    EXPECT_EQ(ctx->config->borrow()->saved_searches[0].name, "Warn");
    EXPECT_TRUE(ctx->config->borrow()->saved_searches[0].editing);  // still editing
    gui.press(SDL_SCANCODE_RETURN, body);
    EXPECT_FALSE(ctx->config->borrow()->saved_searches[0].editing);
    EXPECT_EQ(names(), (std::vector<std::string>{"Warn", "Errors", "Error budget"}));
}

// With many saved searches the list scrolls in an area of its own below the filter box, which
// stays in sight; the names take the width the buttons leave, and a name being edited has room.
TEST(SavedSearchesList, ManyEntriesScrollBelowTheFilterInTheirOwnArea) {
    AppConfig config = AppConfig::fresh();
    for (int i = 0; i < 47; ++i) config.saved_searches.push_back(saved("Search " + std::to_string(i), "x"));
    config.saved_searches[0].editing = true;
    AppCtx ctx(nullptr, make_shared_config(std::move(config)));
    test::HeadlessImGui gui;
    std::string filter;
    std::optional<SavedSearch> picked;
    ImGuiWindow* popup = nullptr;
    ImGuiTable* table = nullptr;
    for (int i = 0; i < 4; ++i) {
        gui.frame([&] {
            if (i == 0) ImGui::OpenPopup("saved_menu");
            if (begin_popup("saved_menu")) {
                saved_searches_view::show(filter, ctx, picked);
                popup = ImGui::GetCurrentWindow();
                table = ImGui::TableFindByID(popup->GetID("saved_searches"));
                ImGui::EndPopup();
            }
        });
    }
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(popup->ScrollMax.y, 0.0f);               // the popup itself does not scroll
    EXPECT_GT(table->InnerWindow->ScrollMax.y, 0.0f);  // the list does
    const ImGuiTableColumn& names = table->Columns[0];
    const ImGuiTableColumn& buttons = table->Columns[1];
    EXPECT_TRUE(names.Flags & ImGuiTableColumnFlags_WidthStretch);
    EXPECT_GE(buttons.WidthGiven, 100.0f);
    EXPECT_GT(names.WidthGiven, buttons.WidthGiven);
    EXPECT_NEAR(buttons.MaxX, table->InnerWindow->InnerRect.Max.x, 12.0f);  // names fill the rest
    // The first entry is being renamed: its name field spans the column after the colour button.
    EXPECT_GT(names.WidthGiven, 200.0f);
}

// The menu as a file tab's toolbar opens it, with the frame loop's Escape handling before the tab
// is drawn: Escape closes the menu and changes nothing else. The name being edited keeps what was
// typed and stays in editing, no search is applied, and the Log Details window behind the menu stays
// open until the next Escape.
TEST(SavedSearchesMenu, EscapeClosesItAndChangesNothingElse) {
    AppConfig config = AppConfig::fresh();
    config.saved_searches = {saved("Errors", "error")};
    AppCtx ctx(nullptr, make_shared_config(std::move(config)));
    test::TabState state;
    for (int i = 0; i < 5; ++i) state.rows->write()->push_back(test::views_row("line " + std::to_string(i)));
    auto [stop_tx, stop] = make_watch(false);
    auto view = std::make_unique<LogView>(ctx, false);
    view->attach(
        LogStreamData(std::move(stop_tx), std::make_shared<RwLock<bool>>(false), state.rows, state.svc));
    test::HeadlessImGui gui;
    const std::function<void()> body = [&] {
        close_popup_on_escape();
        test::views_host([&] { view->show(ctx); });
    };
    ImGuiContext& g = *gui.context();
    const auto click = [&](ImVec2 at) { gui.click(at, body); };
    gui.frame(body);
    gui.frame(body);

    // Log Details of the first row.
    ImGuiTable* table = ImGui::TableFindByID(view->table().imgui_table_id());
    ASSERT_NE(table, nullptr);
    click({table->Columns[table->ColumnsCount - 1].MinX + 6.0f, view->table().body_top() + 11.0f});
    ASSERT_TRUE(view->detail_view().open);

    // The menu's button, found under the pointer along the toolbar.
    ImGuiWindow* host = ImGui::FindWindowByName("views_host");
    const ImGuiID button = host->GetID((icon("\uEBDD").text + "##saved_searches").c_str());
    std::optional<ImVec2> at;
    for (float y = host->Pos.y + 8.0f; !at && y < host->Pos.y + 48.0f; y += 4.0f)
        for (float x = host->Pos.x + 4.0f; !at && x < host->Pos.x + 400.0f; x += 5.0f) {
            gui.mouse_move({x, y});
            gui.frame(body);
            if (g.HoveredId == button) at = ImVec2(x, y);
        }
    ASSERT_TRUE(at);
    click(*at);
    gui.frame(body);
    ASSERT_EQ(g.OpenPopupStack.Size, 1);

    // Its entry edited: the Edit button, then the name field after the colour button.
    ImVec2 edit, name;
    gui.frame([&] {
        body();
        ImGuiWindow* popup = g.OpenPopupStack[0].Window;
        ImGuiTable* list = ImGui::TableFindByID(popup->GetID("saved_searches"));
        ASSERT_NE(list, nullptr);
        const float row_y = (list->RowPosY1 + list->RowPosY2) / 2.0f;
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        edit = {list->Columns[1].WorkMinX + icon_button_width(icon("\uEBDD")) + spacing + 4.0f, row_y};
        name = {list->Columns[0].WorkMinX + ImGui::GetFrameHeight() + spacing + 30.0f, row_y};
    });
    click(edit);
    ASSERT_TRUE(ctx.config->borrow()->saved_searches[0].editing);
    click(name);
    gui.press(SDL_SCANCODE_END, body);
    gui.text_input(" seen");
    gui.frame(body);
    ASSERT_EQ(ctx.config->borrow()->saved_searches[0].name, "Errors seen");

    gui.press(SDL_SCANCODE_ESCAPE, body);
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_EQ(ctx.config->borrow()->saved_searches[0].name, "Errors seen");
    EXPECT_TRUE(ctx.config->borrow()->saved_searches[0].editing);
    EXPECT_TRUE(view->detail_view().open);
    EXPECT_EQ(state.svc->read()->searches.size(), 0u);
    EXPECT_FALSE(state.rx.try_recv());  // no search was sent to the processor

    gui.press(SDL_SCANCODE_ESCAPE, body);
    EXPECT_FALSE(view->detail_view().open);
}

}  // namespace
}  // namespace veltra
