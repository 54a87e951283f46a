#include "pipeline/text_escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text/utf8.hpp"

namespace veltra {
namespace {

struct Range {
    std::uint32_t first, last;
};

// needs_unicode_escape relies on these ranges being sorted by first and not overlapping.
constexpr Range kEscaped[] = {
#include "pipeline/text_escape_tables.inc"
};

// Writes the lowest digit first into buf, then emits the digits reversed, in lowercase with no
// leading zeros. For example, 0x20AC gives "20ac" and 0 gives "0"; eight digits cover any 32-bit
// value.
void append_hex(std::string& out, std::uint32_t v) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
}

}  // namespace

bool needs_unicode_escape(char32_t c) {
    const auto cp = static_cast<std::uint32_t>(c);
    // Finds the first range starting above cp, so the range just before it is the only one that
    // can hold cp. A cp below every start returns begin, meaning no escape.
    auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                               [](std::uint32_t v, const Range& r) { return v < r.first; });
    if (it == std::begin(kEscaped)) return false;
    --it;
    return cp <= it->last;
}

char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Length and payload come from the lead byte. For example, E2 82 AC gives len 3, c = 2, then
    // 0x82, then 0x20AC.
    int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return c;
}

void append_escaped(std::string& out, std::string_view s, bool escape_single_quote) {
    std::string valid;
    if (!is_valid_utf8(s)) {
        valid = to_valid_utf8(s);
        // The repaired copy lives in `valid`, which keeps the view s pointing at live memory.
        s = valid;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = decode_utf8(s, i);
        switch (c) {
            case U'\0':
                out += "\\0";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\'':
                out += escape_single_quote ? "\\'" : "'";
                continue;
            default:
                break;
        }
        if (needs_unicode_escape(c)) {
            out += "\\u{";
            append_hex(out, static_cast<std::uint32_t>(c));
            out += '}';
        } else {
            // Copies the code point's original UTF-8 bytes rather than re-encoding c.
            out.append(s.substr(start, i - start));
        }
    }
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    append_escaped(out, s, false);
    out += '"';
    return out;
}

}  // namespace veltra
