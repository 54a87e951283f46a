#pragma once
// Escaping of texts for the settings notation and for debug texts of bus messages.

#include <string>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace veltra {

// Whether a code point is written as \u{hex}: Grapheme_Extend characters and those that are not
// printable (Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs except U+0020).
bool needs_unicode_escape(char32_t c);

// Appends s with \0 \t \n \r \" \\ escapes (and \' when escape_single_quote), and \u{hex} for the
// characters above. Invalid UTF-8 is written as U+FFFD.
void append_escaped(std::string& out, std::string_view s, bool escape_single_quote);

// s in double quotes with the escapes above, except that a single quote stays as it is.
std::string debug_quoted(std::string_view s);

// Decodes the code point at s[i] of valid UTF-8 and advances i past it.
char32_t decode_utf8(std::string_view s, std::size_t& i);

}  // namespace veltra
