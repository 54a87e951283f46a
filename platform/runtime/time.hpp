#pragma once
// UTC instants with nanosecond precision and the strict RFC 3339 reader the log rows need.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltra {

// A UTC date-time with nanosecond precision; its count is nanoseconds since the Unix epoch, so
// it covers 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Days since 1970-01-01 of a proleptic Gregorian date (no range check of its own).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Strict RFC 3339: YYYY-MM-DD, then T, t or a blank, hh:mm:ss, an optional "." with 1 to 9
// fraction digits, then Z, z or a signed hh:mm offset, and nothing after it. The date and time
// must exist (a second of 60 is refused: our instants have no leap seconds). Result: nanoseconds
// since the epoch, or nothing when the text does not parse or the instant does not fit 64 bits.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);

}  // namespace veltra
