#pragma once
// UTF-8 checks. Text from outside (files, streams, settings) is made valid before it becomes a
// row or a label: every invalid sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace veltra {

bool is_valid_utf8(std::string_view s);

// Returns s unchanged when valid, else a copy with each maximal invalid subsequence replaced.
std::string to_valid_utf8(std::string_view s);

// Same, in place; cheap when s is already valid (the usual case).
void make_valid_utf8(std::string& s);

}  // namespace veltra
