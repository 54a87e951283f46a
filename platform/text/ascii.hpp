#pragma once
// ASCII helpers: white space trimmed off protocol and configuration text (header lines, token files,
// level specifications), and the all-ASCII test that rows, the literal finder and the search matcher
// run on every line.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace veltra {

// s without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
inline std::string_view trim_space(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Eight bytes at a time, since most log text is ASCII and the answer lets callers skip work.
inline bool is_ascii(std::string_view s) {
    std::uint64_t high = 0;
    std::size_t i = 0, n = s.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace veltra
