#pragma once
// UTF-8 checks. Text from outside (files, streams, settings) is made valid before it becomes a
// row or a label: every invalid sequence becomes U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra {

bool is_valid_utf8(std::string_view s);

// Returns s unchanged when valid, else a copy with each maximal invalid subsequence replaced.
std::string to_valid_utf8(std::string_view s);

// Same, in place; cheap when s is already valid (the usual case).
void make_valid_utf8(std::string& s);

// Appends the UTF-8 form of one code point; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The length of the UTF-8 sequence that starts with byte `lead`: 2, 3 or 4 for the lead byte of a
// multi-byte sequence, otherwise 1 (ASCII, and a continuation or invalid byte, which then stands
// alone). Callers stepping through text keep the result within what is left of it.
inline std::size_t utf8_seq_len(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// The UTF-8 form of one code point.
inline std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

}  // namespace veltra
