// The custom-column editor: the column list made from the pattern and the test text, groups that
// took no part, edits lost to a rebuild, the default column, Apply's key, Delete, and patterns that
// do not compile.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <cctype>

#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/extract_custom_columns.hpp"
#include "views/views_test_util.hpp"

namespace veltra {
namespace {

std::vector<std::string> names_of(const CustomColumnConfig& c) {
    std::vector<std::string> out;
    for (const auto& d : c.column_data) out.push_back(d.name);
    return out;
}

const CustomColumnData& column(const CustomColumnConfig& c, std::string_view name) {
    for (const auto& d : c.column_data)
        if (d.name == name) return d;
    throw std::runtime_error("no column " + std::string(name));
}

class Editor : public ::testing::Test {
  protected:
    AppCtx ctx{nullptr, make_shared_config(AppConfig::fresh())};
    ExtractCustomColumnsView view{true};
};

TEST_F(Editor, NewSetStartsWithTheTabsColumnsAndRebuildsFromTheGroupsThatMatched) {
    view.open_new("INFO\tdisk full");
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.test_data, "INFO\tdisk full");
    EXPECT_EQ(names_of(view.config), (std::vector<std::string>{"Actions", "Line", "Matches", "Timestamp",
                                                               "Pod", "Container", "Content"}));

    view.config.regex = "^(?<level>\\w+)\\t(?<msg>.*)$";
    view.rebuild_columns();
    ASSERT_TRUE(view.regex);
    EXPECT_EQ(names_of(view.config),
              (std::vector<std::string>{"Actions", "Line", "Matches", "Content", "level", "msg"}));
    const CustomColumnData& level = column(view.config, "level");
    EXPECT_EQ(level.ty, LogColumn::custom("level"));
    EXPECT_EQ(level.sample, "INFO");
    EXPECT_FALSE(level.visible);
    EXPECT_FALSE(level.is_default);
    EXPECT_EQ(column(view.config, "msg").sample, "disk full");
    EXPECT_FALSE(view.can_apply());

    view.choose_default(column(view.config, "msg").id);
    EXPECT_FALSE(view.can_apply());  // no name yet
    view.config.name = "tabs";
    EXPECT_TRUE(view.can_apply());
    int defaults = 0;
    for (const auto& d : view.config.column_data) defaults += d.is_default;
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(column(view.config, "msg").is_default);
}

TEST_F(Editor, OptionalGroupThatTookNoPartGetsNoColumn) {
    view.open_new("INFO hello");
    view.config.regex = "(?P<level>[A-Z]+) (?:(?P<code>\\d+) )?(?P<msg>.*)";
    view.rebuild_columns();
    EXPECT_EQ(names_of(view.config),
              (std::vector<std::string>{"Actions", "Line", "Matches", "Content", "level", "msg"}));

    // A test text the pattern does not match leaves the built-in columns only.
    view.test_data = "lower case";
    view.rebuild_columns();
    EXPECT_EQ(names_of(view.config), (std::vector<std::string>{"Actions", "Line", "Matches", "Content"}));
}

TEST_F(Editor, RebuildLosesTheChosenDefaultAndEditedNames) {
    view.open_new("WARN x");
    view.config.regex = "(?<level>\\w+) (?<msg>.*)";
    view.rebuild_columns();
    view.config.name = "set";
    view.choose_default(column(view.config, "msg").id);
    for (auto& d : view.config.column_data)
        if (d.name == "level") d.name = "Level", d.visible = true;
    ASSERT_TRUE(view.can_apply());

    view.test_data = "WARN y";
    view.rebuild_columns();
    EXPECT_EQ(names_of(view.config),
              (std::vector<std::string>{"Actions", "Line", "Matches", "Content", "level", "msg"}));
    EXPECT_FALSE(column(view.config, "level").visible);
    EXPECT_FALSE(view.can_apply());
}

TEST_F(Editor, PatternThatDoesNotCompileKeepsTheListAndForgetsTheCompiledPattern) {
    view.open_new("a b");
    view.config.regex = "(?<x>a) (?<y>b)";
    view.rebuild_columns();
    view.config.name = "set";
    view.choose_default(column(view.config, "y").id);
    const auto before = view.config.column_data;
    for (const char* bad : {"(", "(?<x>a", "[z-a]", "a**", "a{2,1}"}) {
        view.config.regex = bad;
        view.rebuild_columns();
        EXPECT_FALSE(view.regex) << bad;
        EXPECT_EQ(names_of(view.config),
                  (std::vector<std::string>{"Actions", "Line", "Matches", "Content", "x", "y"}));
    }
    EXPECT_EQ(view.config.column_data.size(), before.size());
    // The default column is still chosen, but a set whose pattern does not compile is not offered
    // for Apply: stored, its pattern box would be locked.
    EXPECT_TRUE(column(view.config, "y").is_default);
    EXPECT_FALSE(view.can_apply());
    view.config.regex = "(?<x>a) (?<y>b)";  // mended by hand, without a rebuild
    EXPECT_TRUE(view.can_apply());
}

// The editor's window drawn in the last frame (or in this one, so far).
ImGuiWindow* editor_window() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).starts_with("Configure custom columns##") &&
            (w->Active || w->WasActive))
            return w;
    return nullptr;
}

// The middle of "Apply": the first button of the window's last row.
ImVec2 apply_button(const ImGuiWindow& w) {
    const float width = ImGui::CalcTextSize("Apply").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    return {w.DC.CursorStartPos.x + width / 2.0f, w.DC.CursorMaxPos.y - ImGui::GetFrameHeight() / 2.0f};
}

// Through the window: a good pattern with a default column chosen, then broken in its box, leaves
// "Apply" refused, so a click stores nothing; mended, it is offered again. A stored set whose
// pattern does not compile cannot be applied, only deleted.
TEST_F(Editor, ApplyIsRefusedForAPatternThatDoesNotCompile) {
    test::HeadlessImGui gui;
    std::optional<CustomColumnConfig> result;
    auto body = [&] {
        test::views_host([&] {
            // Tall enough for every row, so that "Apply" is in view.
            if (ImGuiWindow* w = editor_window()) ImGui::SetWindowSize(w, ImVec2(900.0f, 780.0f));
            if (auto r = view.show(ctx)) result = r;
        });
    };
    auto click_apply = [&] {
        ImGuiWindow* w = editor_window();
        ASSERT_NE(w, nullptr);
        gui.click(apply_button(*w), body);
    };
    view.open_new("WARN disk full");
    gui.frame(body);
    gui.frame(body);
    gui.press(SDL_SCANCODE_TAB, body);  // Name
    gui.text_input("levels");
    gui.frame(body);
    gui.press(SDL_SCANCODE_TAB, body);  // Regex
    gui.text_input("(?<level>\\w+) (?<msg>.*)");
    gui.frame(body);
    ASSERT_EQ(names_of(view.config).back(), "msg");
    view.choose_default(column(view.config, "msg").id);
    ASSERT_TRUE(view.can_apply());

    gui.press(SDL_SCANCODE_END, body);
    gui.text_input("(");
    gui.frame(body);
    ASSERT_EQ(view.config.regex, "(?<level>\\w+) (?<msg>.*)(");
    EXPECT_TRUE(column(view.config, "msg").is_default);  // the list stayed as it was
    EXPECT_FALSE(view.can_apply());
    click_apply();
    gui.frame(body);
    EXPECT_FALSE(result);
    EXPECT_TRUE(view.open);
    EXPECT_FALSE(ctx.config->borrow()->custom_column_config);

    // Mended: the list is made anew, and with a default chosen again Apply stores the set.
    gui.press(SDL_SCANCODE_TAB, body);
    gui.press(SDL_SCANCODE_TAB, body);
    gui.press(SDL_SCANCODE_END, body);
    gui.press(SDL_SCANCODE_BACKSPACE, body);
    ASSERT_EQ(view.config.regex, "(?<level>\\w+) (?<msg>.*)");
    view.choose_default(column(view.config, "msg").id);
    click_apply();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->regex, "(?<level>\\w+) (?<msg>.*)");
    EXPECT_FALSE(view.open);
    EXPECT_EQ(ctx.config->borrow()->custom_column_config->size(), 1u);

    ExtractCustomColumnsView older(false);
    CustomColumnData msg{Uuid::new_v4(), LogColumn::custom("msg"), true, true, "msg", std::string()};
    older.open_stored("k", CustomColumnConfig{"broken", "(?<msg>.*", {msg}});
    EXPECT_FALSE(older.can_apply());
    older.delete_stored(ctx);
    EXPECT_FALSE(older.open);
}

// The window opens at 800 x 400 points centred on the screen and cannot be made smaller, at every
// zoom.
TEST_F(Editor, TheWindowKeepsItsSizesInPoints) {
    test::HeadlessImGui gui(ImVec2(2400, 1200));
    for (const float zoom : {1.0f, 2.0f}) {
        ImGui::GetIO().FontGlobalScale = zoom;
        ExtractCustomColumnsView editor(false);
        editor.open_new("line");
        bool shrink = false;
        auto body = [&] {
            test::views_host([&] {
                if (ImGuiWindow* w = editor_window(); w && shrink)
                    ImGui::SetWindowSize(w, ImVec2(100.0f, 100.0f));
                editor.show(ctx);
            });
        };
        gui.frame(body);
        gui.frame(body);
        ImGuiWindow* w = editor_window();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Size.x, 800.0f * zoom);
        EXPECT_EQ(w->Size.y, 400.0f * zoom);
        EXPECT_EQ(w->Pos.x, 1200.0f - 400.0f * zoom);
        EXPECT_EQ(w->Pos.y, 600.0f - 200.0f * zoom);
        shrink = true;
        gui.frame(body);
        gui.frame(body);
        EXPECT_EQ(w->Size.x, 800.0f * zoom) << "smaller than its least size";
        EXPECT_EQ(w->Size.y, 400.0f * zoom);
        editor.open = false;  // the next editor's window is one of its own
        gui.frame(body);
    }
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

bool is_lower_uuid(const std::string& key) {
    if (key.size() != 36 || !Uuid::parse(key)) return false;
    for (char c : key)
        if (std::isupper(static_cast<unsigned char>(c))) return false;
    return key[8] == '-' && key[13] == '-' && key[18] == '-' && key[23] == '-';
}

TEST_F(Editor, ApplyStoresANewSetUnderANewKeyAndAnEditedOneUnderItsOwn) {
    // A Kubernetes tab's new set offers Pod and Container before the pattern is touched; picking
    // one and naming the set is enough, even with an empty pattern.
    view.open_new("line");
    view.config.name = "pods";
    view.choose_default(column(view.config, "Pod").id);
    ASSERT_TRUE(view.can_apply());
    const CustomColumnConfig first = view.apply(ctx);
    EXPECT_FALSE(view.open);
    std::string key;
    {
        auto config = ctx.config->borrow();
        ASSERT_TRUE(config->custom_column_config);
        ASSERT_EQ(config->custom_column_config->size(), 1u);
        key = config->custom_column_config->begin()->first;
        EXPECT_EQ(config->custom_column_config->begin()->second.name, "pods");
    }
    EXPECT_TRUE(is_lower_uuid(key)) << key;
    EXPECT_EQ(first.name, "pods");

    // Editing it from the submenu and applying keeps the key; the test text stays as it was.
    CustomColumnConfig edited = first;
    view.open_stored(key, edited);
    EXPECT_TRUE(view.open);
    EXPECT_EQ(view.editing_key, key);
    EXPECT_EQ(view.test_data, "line");
    view.config.name = "pods, renamed";
    view.apply(ctx);
    {
        auto config = ctx.config->borrow();
        ASSERT_EQ(config->custom_column_config->size(), 1u);
        EXPECT_EQ(config->custom_column_config->at(key).name, "pods, renamed");
    }

    // Another new set gets a key of its own.
    view.open_new("line");
    view.config.name = "other";
    view.choose_default(column(view.config, "Container").id);
    view.apply(ctx);
    EXPECT_EQ(ctx.config->borrow()->custom_column_config->size(), 2u);
}

TEST_F(Editor, DeleteRemovesTheStoredSetAndClosesAlsoWhenItIsGone) {
    view.open_stored("k1", CustomColumnConfig{"a", "(?<x>.)", {}});
    view.delete_stored(ctx);
    EXPECT_FALSE(view.open);
    ASSERT_TRUE(ctx.config->borrow()->custom_column_config);  // made empty, not absent
    EXPECT_TRUE(ctx.config->borrow()->custom_column_config->empty());
    view.open_stored("k1", CustomColumnConfig{"a", "(?<x>.)", {}});
    view.delete_stored(ctx);  // another tab deleted it meanwhile
    EXPECT_FALSE(view.open);
}

// Through the window: typing into the pattern and test boxes rebuilds the list; a stored set's
// pattern box does not take input.
TEST_F(Editor, TypingIntoThePatternAndTestBoxesRebuildsTheList) {
    test::HeadlessImGui gui;
    std::optional<CustomColumnConfig> result;
    auto body = [&] {
        test::views_host([&] {
            if (auto r = view.show(ctx)) result = r;
        });
    };
    view.open_new("");
    gui.frame(body);
    gui.press(SDL_SCANCODE_TAB, body);  // Name
    gui.press(SDL_SCANCODE_TAB, body);  // Regex
    gui.text_input("(?<word>\\w+)");
    gui.frame(body);
    EXPECT_EQ(view.config.regex, "(?<word>\\w+)");
    EXPECT_EQ(names_of(view.config), (std::vector<std::string>{"Actions", "Line", "Matches", "Content"}));
    gui.press(SDL_SCANCODE_TAB, body);  // Test data
    gui.text_input("hello");
    gui.frame(body);
    EXPECT_EQ(view.test_data, "hello");
    EXPECT_EQ(names_of(view.config),
              (std::vector<std::string>{"Actions", "Line", "Matches", "Content", "word"}));
    EXPECT_FALSE(result);

    // A half-typed pattern never stops the program; the list stays.
    gui.key_mods(false, true);
    gui.press(SDL_SCANCODE_TAB, body);  // back to Regex
    gui.key_mods(false);
    gui.press(SDL_SCANCODE_END, body);
    gui.text_input("(");
    gui.frame(body);
    EXPECT_EQ(view.config.regex, "(?<word>\\w+)(");
    EXPECT_FALSE(view.regex);
    EXPECT_EQ(names_of(view.config).back(), "word");

    ExtractCustomColumnsView stored(false);
    stored.open_stored("k", CustomColumnConfig{"s", "(?<a>.)", {}});
    auto stored_body = [&] { test::views_host([&] { stored.show(ctx); }); };
    gui.frame(stored_body);
    gui.press(SDL_SCANCODE_TAB, stored_body);
    gui.press(SDL_SCANCODE_TAB, stored_body);
    gui.text_input("zz");
    gui.frame(stored_body);
    EXPECT_EQ(stored.config.regex, "(?<a>.)");
}

}  // namespace
}  // namespace veltra
