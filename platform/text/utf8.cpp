#include "platform/text/utf8.hpp"

#include <cstdint>

namespace veltra {

namespace {

// Length of the valid sequence starting at p (1..4), or 0 when the bytes there are not valid UTF-8.
// Follows the well-formed byte table of Unicode (no overlongs, no surrogates, nothing above U+10FFFF).
inline std::size_t valid_seq(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t avail = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned char x) { return (x & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && cont(p[1])) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3) return 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        return (p[1] >= lo && p[1] <= hi && cont(p[2])) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4) return 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
        return (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) ? 4 : 0;
    }
    return 0;
}

// Length of the maximal invalid prefix at p: the lead byte plus any continuation bytes that
// could still have belonged to it, so "\xE2\x82" becomes one replacement character.
inline std::size_t invalid_len(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    std::size_t need = (c >= 0xC2 && c <= 0xDF)   ? 2
                       : (c >= 0xE0 && c <= 0xEF) ? 3
                       : (c >= 0xF0 && c <= 0xF4) ? 4
                                                  : 1;
    std::size_t n = 1;
    while (n < need && p + n < end && (p[n] & 0xC0) == 0x80) {
        // A second byte outside the lead's allowed range ends the prefix at the lead.
        if (n == 1) {
            if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
                (c == 0xF4 && p[1] > 0x8F))
                break;
        }
        ++n;
    }
    return n;
}

std::size_t first_invalid(std::string_view s) {
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    auto begin = p;
    while (p < end) {
        // Fast path over ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            __builtin_memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        std::size_t n = valid_seq(p, end);
        if (n == 0) return static_cast<std::size_t>(p - begin);
        p += n;
    }
    return std::string_view::npos;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    return first_invalid(s) == std::string_view::npos;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out(s);
    make_valid_utf8(out);
    return out;
}

void make_valid_utf8(std::string& s) {
    std::size_t bad = first_invalid(s);
    if (bad == std::string_view::npos) return;
    std::string out;
    out.reserve(s.size() + 8);
    out.append(s, 0, bad);
    auto p = reinterpret_cast<const unsigned char*>(s.data()) + bad;
    auto end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
    while (p < end) {
        std::size_t n = valid_seq(p, end);
        if (n) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out += "\xEF\xBF\xBD";
            p += invalid_len(p, end);
        }
    }
    s = std::move(out);
}

void append_utf8(std::string& out, char32_t c) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace veltra
