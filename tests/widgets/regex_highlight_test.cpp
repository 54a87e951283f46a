/*
 * Tests tokenize_regex, which splits a regex pattern into consecutive typed tokens, the dark and
 * light CodeThemes, and the regex_input widget that edits a string and draws its tokens in theme
 * colours. The pieces() helper turns tokens back into kind and text pairs and checks that they
 * tile the pattern, so each case can be written as plain substrings. The widget test drives a
 * headless ImGui and inspects vertex colours of the rendered draw data.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/highlight/regex_highlight.hpp"
#include "support/imgui_headless.hpp"

using namespace veltra;
using namespace veltra::highlight;
using veltra::test::HeadlessImGui;

namespace {

using K = TokenKind;
using Pieces = std::vector<std::pair<K, std::string>>;

// Each token must begin where the previous one ended, and the last must end at the pattern's size.
// Using EXPECT reports a gap but still returns the pieces for the case comparison; an empty
// pattern yields no tokens, and at stays 0.
Pieces pieces(std::string_view pattern) {
    Pieces out;
    std::size_t at = 0;
    for (const Token& t : tokenize_regex(pattern)) {
        EXPECT_EQ(t.begin, at) << "tokens must cover the pattern without gaps: " << pattern;
        out.emplace_back(t.kind, std::string(pattern.substr(t.begin, t.end - t.begin)));
        at = t.end;
    }
    EXPECT_EQ(at, pattern.size()) << pattern;
    return out;
}

}  // namespace

TEST(RegexTokenizer, ClassifiesEachPartOfAPattern) {
    struct Case {
        std::string pattern;
        Pieces want;
    };
    // Braces count as a quantifier only in the forms {n}, {n,} and {n,m}, each optionally followed
    // by ?; "{x}" and "{,3}" stay text. A backslash before a multibyte character forms one escape
    // covering all its bytes. Text between \Q and \E is plain text.
    const std::vector<Case> cases{
        {"", {}},
        {"error", {{K::Text, "error"}}},
        {"^(?<date>.*)\\t(?<level>.*)$",
         {{K::Anchor, "^"},
          {K::Group, "(?<"},
          {K::GroupName, "date"},
          {K::Group, ">"},
          {K::CharClass, "."},
          {K::Quantifier, "*"},
          {K::Group, ")"},
          {K::Escape, "\\t"},
          {K::Group, "(?<"},
          {K::GroupName, "level"},
          {K::Group, ">"},
          {K::CharClass, "."},
          {K::Quantifier, "*"},
          {K::Group, ")"},
          {K::Anchor, "$"}}},
        {"(?P<msg>x)",
         {{K::Group, "(?P<"}, {K::GroupName, "msg"}, {K::Group, ">"}, {K::Text, "x"}, {K::Group, ")"}}},
        {"(?i)a|b(?:c)",
         {{K::Group, "(?i)"},
          {K::Text, "a"},
          {K::Alternation, "|"},
          {K::Text, "b"},
          {K::Group, "(?:"},
          {K::Text, "c"},
          {K::Group, ")"}}},
        {"[a-z\\]]+?x", {{K::CharClass, "[a-z\\]]"}, {K::Quantifier, "+?"}, {K::Text, "x"}}},
        {"[]a][^]b][[:alpha:]]",
         {{K::CharClass, "[]a]"}, {K::CharClass, "[^]b]"}, {K::CharClass, "[[:alpha:]]"}}},
        {"\\d\\W\\pL\\p{Greek}\\C",
         {{K::CharClass, "\\d"},
          {K::CharClass, "\\W"},
          {K::CharClass, "\\pL"},
          {K::CharClass, "\\p{Greek}"},
          {K::CharClass, "\\C"}}},
        {"\\.\\x41\\x{263a}\\101\\é",
         {{K::Escape, "\\."},
          {K::Escape, "\\x41"},
          {K::Escape, "\\x{263a}"},
          {K::Escape, "\\101"},
          {K::Escape, "\\é"}}},
        {"\\Qa.b\\E.", {{K::Escape, "\\Q"}, {K::Text, "a.b"}, {K::Escape, "\\E"}, {K::CharClass, "."}}},
        {"\\Aa\\bb\\B\\z",
         {{K::Anchor, "\\A"},
          {K::Text, "a"},
          {K::Anchor, "\\b"},
          {K::Text, "b"},
          {K::Anchor, "\\B"},
          {K::Anchor, "\\z"}}},
        {"a{2}b{2,}c{2,5}?d{x}e{,3}",
         {{K::Text, "a"},
          {K::Quantifier, "{2}"},
          {K::Text, "b"},
          {K::Quantifier, "{2,}"},
          {K::Text, "c"},
          {K::Quantifier, "{2,5}?"},
          {K::Text, "d{x}e{,3}"}}},
        {"a??", {{K::Text, "a"}, {K::Quantifier, "??"}}},
        // Unfinished patterns, as they are while being typed.
        {"(?P<na", {{K::Group, "(?P<"}, {K::GroupName, "na"}}},
        {"[abc", {{K::CharClass, "[abc"}}},
        {"a\\", {{K::Text, "a"}, {K::Escape, "\\"}}},
        {"(?", {{K::Group, "(?"}}},
        {"\\Qab", {{K::Escape, "\\Q"}, {K::Text, "ab"}}},
        {"ü+", {{K::Text, "ü"}, {K::Quantifier, "+"}}},
    };
    // The pattern is printed with each failure, so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(pieces(c.pattern), c.want) << c.pattern;
}

// Each colour must be opaque, and the set of distinct RGB triples must have as many entries as
// there are token kinds, so no two kinds share a colour.
TEST(RegexTokenizer, ThemesGiveEveryKindItsOwnColour) {
    for (const CodeTheme& theme : {CodeTheme::dark(), CodeTheme::light()}) {
        std::set<std::tuple<int, int, int>> seen;
        for (const Color32& c : theme.colors) {
            EXPECT_EQ(c.a, 255);
            seen.insert({c.r, c.g, c.b});
        }
        EXPECT_EQ(seen.size(), kTokenKindCount);
    }
    // for_dark_mode picks a different theme for each mode, as their Text colours differ.
    EXPECT_NE(CodeTheme::for_dark_mode(true).color(K::Text), CodeTheme::for_dark_mode(false).color(K::Text));
}

TEST(RegexInput, EditsTheStringAndDrawsTheTokensInTheirColours) {
    HeadlessImGui ui;
    std::string text;
    int edits = 0;
    bool disabled = false;
    const CodeTheme theme = CodeTheme::dark();
    ImVec2 field{};
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 200});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginDisabled(disabled);
        ImGui::SetNextItemWidth(300);
        // Counts the frames in which regex_input reported a change.
        if (regex_input("pattern", "a hint", text, theme)) ++edits;
        ImGui::EndDisabled();
        // Taken after EndDisabled, this still gives the input field's top-left, since the field is
        // the last item drawn.
        field = ImGui::GetItemRectMin();
        ImGui::End();
    };
    // Gathers every vertex colour of the last rendered frame, so the check can see whether tokens
    // were drawn in their theme colours.
    auto drawn_colours = [] {
        std::set<ImU32> cols;
        const ImDrawData* dd = ImGui::GetDrawData();
        for (int l = 0; l < dd->CmdListsCount; ++l) {
            for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) cols.insert(v.col);
        }
        return cols;
    };
    // Packs a Color32 the way ImGui stores vertex colours, so the two can be compared.
    auto u32 = [](Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); };

    ui.frame(body);
    // The click focuses the field so the typed text goes into it.
    ui.click({field.x + 5, field.y + 5}, body);
    ui.text_input("^(?<level>\\w+)");
    ui.frame(body);
    ui.frame(body);
    EXPECT_EQ(text, "^(?<level>\\w+)");
    EXPECT_GE(edits, 1);
    const auto cols = drawn_colours();
    // The typed pattern contains an anchor, group delimiters, a group name, the class \w and a
    // quantifier, so each of these colours must appear.
    for (K k : {K::Anchor, K::Group, K::GroupName, K::CharClass, K::Quantifier}) {
        EXPECT_TRUE(cols.contains(u32(theme.color(k)))) << static_cast<int>(k);
    }

    // Editing keys go through the field as usual; a long text scrolls without trouble.
    ui.press(SDL_SCANCODE_BACKSPACE, body);
    // Backspace removed the closing parenthesis.
    EXPECT_EQ(text, "^(?<level>\\w+");
    ui.text_input(std::string(200, 'x').c_str());
    ui.frame(body);
    // The 13 characters of "^(?<level>\w+" plus the 200 typed ones.
    EXPECT_EQ(text.size(), 13u + 200u);

    // Inactive and disabled, the field still draws its text (dimmed by the style's alpha).
    ui.click({500, 150}, body);
    disabled = true;
    ui.frame(body);
    // Dimming changes the alpha, so the exact full-alpha Group colour no longer appears among the
    // vertices.
    EXPECT_FALSE(drawn_colours().contains(u32(theme.color(K::Group))));
    EXPECT_EQ(text.size(), 13u + 200u);
}
