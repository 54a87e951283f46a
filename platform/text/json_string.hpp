#pragma once
// JSON string literals written by hand, for the few small documents we write ourselves.

#include <string>
#include <string_view>

namespace veltra {

// Appends text as a JSON string literal, quotes included: quote, backslash and control characters
// escaped, everything else as it is. The caller makes the text valid UTF-8 first.
void append_json_string(std::string& out, std::string_view text);

}  // namespace veltra
