/*
 * Reads a strict RFC 3339 timestamp into nanoseconds since the epoch: fixed-position date and time
 * fields first, then an optional fraction and a zone, then range checks on every field, then the
 * conversion through days_from_civil with a 128-bit overflow check.
 */
#include "platform/runtime/time.hpp"

#include <cstdint>

namespace veltra {

namespace {

// Reads exactly n decimal digits starting at `at`; a byte below '0' wraps the unsigned subtraction
// to a large value, so the single d > 9 test refuses it too.
inline bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        unsigned d = static_cast<unsigned char>(s[i]) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

constexpr bool is_leap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned days_in_month(unsigned y, unsigned m) {
    constexpr unsigned table[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : table[m - 1];
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view s) {
    unsigned year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t frac = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // A tenth fraction digit makes the whole text fail; it is not rounded or cut.
            if (++n > 9) return std::nullopt;
            frac = frac * 10 + (s[pos] - '0');
            ++pos;
        }
        if (n == 0) return std::nullopt;
        // Pads the fraction to nine digits: ".5" reads as 5, then becomes 500000000 nanoseconds.
        for (; n < 9; ++n) frac *= 10;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset_s = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        unsigned oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is subtracted below to reach UTC: "+05:30" gives 19800, so 10:00+05:30
        // becomes 04:30Z.
        offset_s = static_cast<std::int64_t>(oh) * 3600 + om * 60;
        if (s[pos] == '-') offset_s = -offset_s;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // Month is tested before days_in_month runs, because its table lookup needs 1 to 12; the order
    // of the || keeps a bad month from reaching it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;

    std::int64_t secs =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_s;
    // The earliest instant has a negative whole second and a positive fraction, so the check is
    // made on the sum, not on the seconds alone.
    __int128 nanos = static_cast<__int128>(secs) * 1'000'000'000 + frac;
    if (nanos < INT64_MIN || nanos > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(nanos);
}

}  // namespace veltra
