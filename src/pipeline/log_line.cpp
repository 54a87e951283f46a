// The line reader: finds LOG_LINE_PATTERN's groups in a line byte by byte, the same leftmost match
// as the compiled pattern gives.

#include "pipeline/log_line.hpp"

#include <cstddef>

#include "pipeline/util.hpp"
#include "platform/text/utf8.hpp"

namespace veltra {

namespace {

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

inline bool digits_at(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

// \s of the pattern engine: tab, line feed, form feed, carriage return, blank.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

const Regex& log_line_regex() {
    static const Regex re = expect_valid_regex(compile_regex(LOG_LINE_PATTERN));
    return re;
}

std::optional<LogLineMatch> find_log_line(std::string_view line) {
    const char* s = line.data();
    const std::size_t n = line.size();
    // Shortest match: 19 + 1 + 9 + 1 (Z) + 1 (\s) bytes.
    for (std::size_t i = 0; i + 31 <= n; ++i) {
        const char* p = s + i;
        if (!is_digit(p[0]) || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':')
            continue;
        if (!digits_at(p, 4) || !digits_at(p + 5, 2) || !digits_at(p + 8, 2) || !digits_at(p + 11, 2) ||
            !digits_at(p + 14, 2) || !digits_at(p + 17, 2))
            continue;
        if (p[19] == '\n') continue;
        // The line is valid UTF-8 here and p[19] follows a digit: a lead byte.
        std::size_t dot = utf8_seq_len(static_cast<unsigned char>(p[19]));
        std::size_t frac = i + 19 + dot;
        if (frac + 11 > n || !digits_at(s + frac, 9) || s[frac + 9] != 'Z' || !is_space(s[frac + 10]))
            continue;
        std::size_t data_at = frac + 11;
        std::size_t data_end = line.find('\n', data_at);
        if (data_end == std::string_view::npos) data_end = n;
        return LogLineMatch{line.substr(i, frac + 10 - i), line.substr(data_at, data_end - data_at)};
    }
    return std::nullopt;
}

}  // namespace veltra
