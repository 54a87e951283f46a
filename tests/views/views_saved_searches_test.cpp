// The saved searches menu: the name filter, applying, editing in place, the default toggle and
// deleting by id while the filter hides other rows.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <imgui_internal.h>

#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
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

}  // namespace
}  // namespace veltra
