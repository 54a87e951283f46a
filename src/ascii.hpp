#pragma once
// The all-ASCII test that rows, the literal finder and the search matcher run on every line: eight
// bytes at a time, since most log text is ASCII and the answer lets them skip work.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace veltra {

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
