#pragma once
// ASCII helpers for protocol and configuration text (header lines, token files, level specifications).

#include <string_view>

namespace veltra {

// s without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
inline std::string_view trim_space(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace veltra
