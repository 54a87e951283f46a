/*
 * Splits a regular expression into coloured tokens and draws them over an ImGui text field.
 * Tokenizer walks the pattern once: step() dispatches on the byte at i_ to a handler, and the
 * handler calls emit(). Each emit() call starts where the previous one ended and advances i_, so
 * the tokens come out in order with no gaps. regex_input() lets ImGui run the field with
 * transparent text, then re-tokenizes the text every frame. Each token is drawn at an x that grows
 * by its measured width, starting from the field padding minus the active scroll, and the cursor
 * is drawn last.
 */
#include "platform/highlight/regex_highlight.hpp"

#include <imgui_internal.h>

#include <cfloat>

namespace veltra::highlight {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_flag(char c) {
    return c == 'i' || c == 'm' || c == 's' || c == 'U' || c == '-';
}

// Length of the UTF-8 sequence that starts at s[i], so that an escaped character is never split.
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A lead byte of 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A continuation byte
    // or any other byte counts as 1, so scanning always moves forward. The min keeps a cut-off
    // sequence inside the string: a 3-byte lead as the last byte gives 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return std::min(n, s.size() - i);
}

// Scans a borrowed view in one pass, so s_ must outlive run(). run() moves out_ away and so gives
// the tokens only once.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view s) : s_(s) {}

    std::vector<Token> run() {
        while (i_ < s_.size()) step();
        return std::move(out_);
    }

  private:
    // Reads past the end as '\0', which no lookahead test matches, so handlers can peek without
    // bounds checks.
    char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
    bool starts(std::size_t k, std::string_view what) const {
        return s_.substr(std::min(k, s_.size())).starts_with(what);
    }

    void emit(TokenKind kind, std::size_t end) {
        end = std::min(end, s_.size());
        if (end <= i_) return;
        // Adjacent literals merge: after "ab", a following "c" extends the Text token [0,2) to
        // [0,3), so a plain pattern stays a single token.
        if (kind == TokenKind::Text && !out_.empty() && out_.back().kind == TokenKind::Text &&
            out_.back().end == i_) {
            out_.back().end = end;
        } else {
            out_.push_back({kind, i_, end});
        }
        i_ = end;
    }

    // Position after a '?' that makes the quantifier ending at k lazy.
    std::size_t lazy(std::size_t k) const { return at(k) == '?' ? k + 1 : k; }

    // {n}, {n,} or {n,m}: the end of the repetition, or 0 when the brace is a literal.
    std::size_t repetition_end() const {
        // Trace "{2,5}?": the digits stop at ',', the next digits stop at '}', and the result is
        // one past '}'; lazy() then adds the '?'. "{,5}" returns 0 because a digit must follow the
        // brace.
        std::size_t k = i_ + 1;
        if (!is_digit(at(k))) return 0;
        while (is_digit(at(k))) ++k;
        if (at(k) == ',') {
            ++k;
            while (is_digit(at(k))) ++k;
        }
        return at(k) == '}' ? k + 1 : 0;
    }

    void step() {
        const char c = s_[i_];
        switch (c) {
            case '\\':
                return escape();
            case '[':
                return char_class();
            case '(':
                return group();
            case ')':
                return emit(TokenKind::Group, i_ + 1);
            case '|':
                return emit(TokenKind::Alternation, i_ + 1);
            case '^':
            case '$':
                return emit(TokenKind::Anchor, i_ + 1);
            case '.':
                return emit(TokenKind::CharClass, i_ + 1);
            case '*':
            case '+':
            case '?':
                return emit(TokenKind::Quantifier, lazy(i_ + 1));
            case '{': {
                const std::size_t end = repetition_end();
                if (end != 0) return emit(TokenKind::Quantifier, lazy(end));
                // A brace that does not form a repetition is a literal and merges into the Text
                // around it.
                return emit(TokenKind::Text, i_ + 1);
            }
            default:
                // A whole UTF-8 sequence is taken at once, so a multibyte letter is never split
                // between two draw calls.
                return emit(TokenKind::Text, i_ + char_len(s_, i_));
        }
    }

    void escape() {
        const std::size_t k = i_ + 1;
        // A lone trailing backslash becomes a one-byte Escape, because emit() clamps k to the
        // size.
        if (k >= s_.size()) return emit(TokenKind::Escape, k);
        const char c = s_[k];
        switch (c) {
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
            case 'C':
                return emit(TokenKind::CharClass, k + 1);
            case 'p':
            case 'P': {
                if (at(k + 1) == '{') {
                    const std::size_t close = s_.find('}', k + 2);
                    return emit(TokenKind::CharClass,
                                close == std::string_view::npos ? s_.size() : close + 1);
                }
                // The short form \pN takes one following character, whole if it is multibyte. At
                // the end of the pattern only "\p" is taken.
                return emit(TokenKind::CharClass, k + 1 + (k + 1 < s_.size() ? char_len(s_, k + 1) : 0));
            }
            case 'A':
            case 'z':
            case 'b':
            case 'B':
                return emit(TokenKind::Anchor, k + 1);
            case 'Q': {
                // Trace "a\Q.*\Eb": Escape [1,3), Text [3,5), Escape [5,7). The search for \E
                // starts just past \Q. An empty "\Q\E" gives no Text token, because emit() skips
                // empty runs.
                emit(TokenKind::Escape, k + 1);
                const std::size_t close = s_.find("\\E", i_);
                if (close == std::string_view::npos) return emit(TokenKind::Text, s_.size());
                emit(TokenKind::Text, close);
                return emit(TokenKind::Escape, close + 2);
            }
            case 'x': {
                if (at(k + 1) == '{') {
                    const std::size_t close = s_.find('}', k + 2);
                    return emit(TokenKind::Escape, close == std::string_view::npos ? s_.size() : close + 1);
                }
                // At most two hex digits follow the x, so "\xg" is just the two bytes "\x".
                std::size_t e = k + 1;
                while (e < k + 3 && is_hex(at(e))) ++e;
                return emit(TokenKind::Escape, e);
            }
            default:
                // Up to three octal digits, the first already at k: "\1234" ends after "\123".
                if (c >= '0' && c <= '7') {
                    std::size_t e = k + 1;
                    while (e < k + 3 && at(e) >= '0' && at(e) <= '7') ++e;
                    return emit(TokenKind::Escape, e);
                }
                return emit(TokenKind::Escape, k + char_len(s_, k));
        }
    }

    void char_class() {
        std::size_t k = i_ + 1;
        // A '^' and then a ']' right after the bracket belong to the class, so "[]a]" and "[^]a]"
        // close at the second ']'.
        if (at(k) == '^') ++k;
        if (at(k) == ']') ++k;  // a ']' first in the class is a literal
        while (k < s_.size()) {
            if (s_[k] == '\\') {
                // Skipping the escaped byte stops "\]" from closing the class.
                k += 2;
            } else if (starts(k, "[:") && s_.find(":]", k + 2) != std::string_view::npos) {
                k = s_.find(":]", k + 2) + 2;
            } else if (s_[k] == ']') {
                return emit(TokenKind::CharClass, k + 1);
            } else {
                ++k;
            }
        }
        emit(TokenKind::CharClass, s_.size());  // unterminated: the rest is the class
    }

    void group() {
        // A plain '(' is a one-byte Group; only "(?" goes on to a name or flag check.
        if (at(i_ + 1) != '?') return emit(TokenKind::Group, i_ + 1);
        std::size_t name_at = 0;
        if (starts(i_, "(?P<")) {
            name_at = i_ + 4;
        } else if (starts(i_, "(?<") && at(i_ + 3) != '=' && at(i_ + 3) != '!') {
            name_at = i_ + 3;
        }
        if (name_at != 0) {
            emit(TokenKind::Group, name_at);
            // The name runs to the first '>' after the group start. "(?P<x>" gives Group [0,4),
            // GroupName [4,5) and Group [5,6).
            const std::size_t close = s_.find('>', i_);
            if (close == std::string_view::npos) return emit(TokenKind::GroupName, s_.size());
            emit(TokenKind::GroupName, close);
            return emit(TokenKind::Group, close + 1);
        }
        // Flags and non-capturing groups: (?i) (?i-s: (?:
        std::size_t k = i_ + 2;
        while (is_flag(at(k))) ++k;
        // For "(?i-s:" the flag letters are skipped and the ':' or ')' is included, so the whole
        // opener is one Group token.
        if (at(k) == ':' || at(k) == ')') return emit(TokenKind::Group, k + 1);
        // Any other "(?" form colours only those two bytes; what follows is tokenized as usual.
        emit(TokenKind::Group, i_ + 2);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Token> out_;
};

// ImGui asks for BufTextLen bytes. Resizing the string and handing back its data keeps the
// std::string as the field's buffer, so the text can grow past its first capacity.
int resize_to_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

ImU32 to_u32(Color32 c) {
    // GetColorU32 applies the current style alpha to the theme colour.
    return ImGui::GetColorU32(IM_COL32(c.r, c.g, c.b, c.a));
}

// Byte offset of the `chars`-th character, counted the way the text field counts them.
std::size_t byte_offset(const std::string& text, int chars) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Each ImTextCharFromUtf8 call consumes one character as ImGui decodes it. A zero length still
    // advances one byte, so the loop cannot stall. A count past the end stops at text.size().
    for (int n = 0; n < chars && p < end; ++n) {
        unsigned int c = 0;
        const int len = ImTextCharFromUtf8(&c, p, end);
        p += len > 0 ? len : 1;
    }
    return static_cast<std::size_t>(p - text.data());
}

}  // namespace

std::vector<Token> tokenize_regex(std::string_view pattern) {
    return Tokenizer(pattern).run();
}

CodeTheme CodeTheme::dark() {
    CodeTheme t;
    t.colors = {
        Color32::rgb(212, 212, 212),  // Text
        Color32::rgb(86, 156, 214),   // Group
        Color32::rgb(78, 201, 176),   // GroupName
        Color32::rgb(206, 145, 120),  // CharClass
        Color32::rgb(215, 186, 125),  // Escape
        Color32::rgb(197, 134, 192),  // Quantifier
        Color32::rgb(240, 113, 120),  // Anchor
        Color32::rgb(255, 203, 107),  // Alternation
    };
    return t;
}

CodeTheme CodeTheme::light() {
    CodeTheme t;
    t.colors = {
        Color32::rgb(36, 36, 36),   // Text
        Color32::rgb(0, 84, 180),   // Group
        Color32::rgb(0, 128, 112),  // GroupName
        Color32::rgb(163, 21, 21),  // CharClass
        Color32::rgb(121, 94, 38),  // Escape
        Color32::rgb(160, 0, 200),  // Quantifier
        Color32::rgb(205, 49, 49),  // Anchor
        Color32::rgb(200, 100, 0),  // Alternation
    };
    return t;
}

bool regex_input(const char* id, const char* hint, std::string& text, const CodeTheme& theme,
                 ImGuiInputTextFlags flags) {
    ImGui::PushID(id);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    const bool edited =
        ImGui::InputTextWithHint("##re", hint, text.data(), text.capacity() + 1,
                                 flags | ImGuiInputTextFlags_CallbackResize, resize_to_string, &text);
    ImGui::PopStyleColor();
    ImGui::PopID();
    // A field outside the visible area is not drawn over, but its edit result is still returned.
    if (!ImGui::IsItemVisible()) return edited;

    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiStyle& style = g.Style;
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max = ImGui::GetItemRectMax();
    // Only the active field has an input state, so an inactive field is drawn with no scroll.
    const ImGuiInputTextState* state =
        ImGui::IsItemActive() ? ImGui::GetInputTextState(ImGui::GetItemID()) : nullptr;
    const float scroll_x = state ? state->ScrollX : 0.0f;
    const ImVec2 draw_pos{frame_min.x + style.FramePadding.x, frame_min.y + style.FramePadding.y};

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(frame_min, frame_max, true);
    const ImVec4 clip{frame_min.x, frame_min.y, frame_max.x, frame_max.y};
    float x = draw_pos.x - scroll_x;
    // Each token is measured with the field's own font and size. Because the tokens cover the text
    // in order, the running x matches where ImGui placed each glyph.
    for (const Token& t : tokenize_regex(text)) {
        const char* b = text.data() + t.begin;
        const char* e = text.data() + t.end;
        dl->AddText(g.Font, g.FontSize, {x, draw_pos.y}, to_u32(theme.color(t.kind)), b, e, 0.0f, &clip);
        x += g.Font->CalcTextSizeA(g.FontSize, FLT_MAX, 0.0f, b, e).x;
    }
    if (state) {
        // The cursor is shown when blinking is off, when CursorAnim is not positive, or in the
        // first 0.8 s of every 1.2 s cycle.
        const bool blink_on = !g.IO.ConfigInputTextCursorBlink || state->CursorAnim <= 0.0f ||
                              ImFmod(state->CursorAnim, 1.20f) <= 0.80f;
        if (blink_on) {
            // GetCursorPos counts characters, not bytes, so it is converted before the prefix is
            // measured.
            const std::size_t at = byte_offset(text, state->GetCursorPos());
            const float cx =
                ImFloor(draw_pos.x - scroll_x +
                        g.Font->CalcTextSizeA(g.FontSize, FLT_MAX, 0.0f, text.data(), text.data() + at).x);
            const float cy = ImFloor(draw_pos.y + g.FontSize);
            // Drawn in ImGuiCol_Text again, since the transparent override was popped above.
            dl->AddLine({cx, cy - g.FontSize + 0.5f}, {cx, cy - 1.5f}, ImGui::GetColorU32(ImGuiCol_Text));
        }
    }
    dl->PopClipRect();
    return edited;
}

}  // namespace veltra::highlight
