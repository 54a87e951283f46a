#pragma once
// Syntax colouring of regular expressions (the RE2 syntax, with both (?P<name> and (?<name> groups) in
// a one-line text field.
//
// ImGui 1.86 offers no way to lay out or colour the text of an InputText. regex_input() therefore lets
// ImGui do everything a text field does (editing, cursor, selection, scrolling, clipboard, hint text)
// with the text colour made transparent for the call, and then draws the text again over the field,
// token by token in the theme's colours, at the very positions ImGui laid it out: the same font and
// size, the field's padding and, while the field is being edited, its horizontal scroll. The selection
// background stays ImGui's. Because ImGui draws its cursor in the (now transparent) text colour, the
// cursor is drawn again as well, blinking as ImGui's does. Widths come from the font's own advances
// (no rounding), which is what ImGui sums to place the cursor, so text and cursor stay aligned.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/color.hpp"

namespace veltra::highlight {

enum class TokenKind {
    Text,         // literal characters
    Group,        // ( ) and group openers such as (?: (?i) (?P< >
    GroupName,    // the name of a named group
    CharClass,    // [...], ., \d \w \s and their negations, \pN \p{Greek}, \C
    Escape,       // \. \n \x41 \x{263a} \123, and the \Q \E quotes
    Quantifier,   // * + ? {2} {2,} {2,5}, each with an optional lazy ?
    Anchor,       // ^ $ \A \z \b \B
    Alternation,  // |
};
constexpr std::size_t kTokenKindCount = 8;

// A run of bytes [begin, end) of the pattern. Tokens cover the pattern without gaps, in order;
// neighbouring literal characters form one Text token.
struct Token {
    TokenKind kind = TokenKind::Text;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize_regex(std::string_view pattern);

// The colours of each token kind, one set for dark and one for light backgrounds.
struct CodeTheme {
    std::array<Color32, kTokenKindCount> colors{};
    Color32 color(TokenKind k) const { return colors[static_cast<std::size_t>(k)]; }

    static CodeTheme dark();
    static CodeTheme light();
    static CodeTheme for_dark_mode(bool dark) { return dark ? CodeTheme::dark() : CodeTheme::light(); }
};

// A one-line text field bound to `text`, coloured as a regular expression. `id` is the field's widget
// id (no label is drawn); the width is the current item width (SetNextItemWidth). Returns true when
// the text was edited in this frame, like ImGui::InputText.
bool regex_input(const char* id, const char* hint, std::string& text, const CodeTheme& theme,
                 ImGuiInputTextFlags flags = 0);

}  // namespace veltra::highlight
