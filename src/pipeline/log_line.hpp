#pragma once
// The line reader: the Kubernetes log line's pattern and the finder that reads a line's time stamp
// and message without running the pattern (the processor does this for every line).

#include <optional>
#include <string_view>

#include "platform/text/regex.hpp"

namespace veltra {

// The Kubernetes log line: a time stamp with nine fraction digits, one whitespace character and
// the message. Not anchored; the dot before the fraction is any character but a line feed.
inline constexpr std::string_view LOG_LINE_PATTERN =
    R"((?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{9}Z)\s(?P<data>.*))";

// LOG_LINE_PATTERN compiled once, on first use.
const Regex& log_line_regex();

// What LOG_LINE_PATTERN finds in a line: its groups "timestamp" and "data". The same leftmost
// match as the compiled pattern gives, found without it (the processor does this for every
// line). The line must be valid UTF-8.
struct LogLineMatch {
    std::string_view timestamp;
    std::string_view data;
};
std::optional<LogLineMatch> find_log_line(std::string_view line);

}  // namespace veltra
