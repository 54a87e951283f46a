/*
 * Converts between Unix nanosecond counts and the RFC 3339 UTC text carried in the fake server's
 * JSON, and quotes strings for JSON. Formatting goes through TimeFormatter, which keeps the text
 * of the last second it formatted, so one instance reused across many stamps calls gmtime_r only
 * when the second changes. The two free formatting functions each build a fresh instance, so they
 * never reuse that cache. Parsing is done by hand: it accepts Z or a numeric offset and returns
 * UTC nanoseconds, or nullopt on malformed input.
 */
#include <ctime>

#include "fake_kube.hpp"
#include "platform/text/json_string.hpp"
#include "wire.hpp"

namespace veltra::fake_kube {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;

// Floor division keeps times before 1970 on the right second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Subtracts one when the remainder is nonzero and the signs differ: floor_div(-1, kNs) gives 0
    // - 1 = -1, where plain division gives 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Writes exactly `width` zero-padded digits right-aligned at p, with no terminator; expects v not
// negative.
void put_digits(char* p, std::int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day ends the year. Trace for 1970-01-01: y=1969, era=4,
    // yoe=369, doy=306, doe=135080, giving 584388+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

void TimeFormatter::append_seconds(std::string& out, std::int64_t ns, bool nanos) {
    // Floor rather than truncation keeps the fraction below in [0, kNs): ns=-1 gives sec=-1 and
    // ".999999999", i.e. 1969-12-31T23:59:59.999999999Z.
    std::int64_t sec = floor_div(ns, kNs);
    // cached_sec_ starts at INT64_MIN, so the first call always fills cached_.
    if (sec != cached_sec_) {
        std::time_t t = static_cast<std::time_t>(sec);
        std::tm tm{};
        gmtime_r(&t, &tm);
        put_digits(cached_, tm.tm_year + 1900, 4);
        cached_[4] = '-';
        put_digits(cached_ + 5, tm.tm_mon + 1, 2);
        cached_[7] = '-';
        put_digits(cached_ + 8, tm.tm_mday, 2);
        cached_[10] = 'T';
        put_digits(cached_ + 11, tm.tm_hour, 2);
        cached_[13] = ':';
        put_digits(cached_ + 14, tm.tm_min, 2);
        cached_[16] = ':';
        put_digits(cached_ + 17, tm.tm_sec, 2);
        cached_sec_ = sec;
    }
    out.append(cached_, 19);
    if (nanos) {
        char frac[10];
        frac[0] = '.';
        put_digits(frac + 1, ns - sec * kNs, 9);
        out.append(frac, 10);
    }
    out.push_back('Z');
}

std::string format_rfc3339(std::int64_t ns) {
    std::string s;
    TimeFormatter().append_seconds(s, ns, false);
    return s;
}

std::string format_rfc3339_nano_fixed(std::int64_t ns) {
    std::string s;
    TimeFormatter().append_seconds(s, ns, true);
    return s;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
    auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
        if (pos + len > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    auto year = num(0, 4), mon = num(5, 2), day = num(8, 2), hour = num(11, 2), min = num(14, 2),
         sec = num(17, 2);
    // Checking for at least 20 characters lets t[19] be read below without a bounds check.
    if (!year || !mon || !day || !hour || !min || !sec || t.size() < 20) return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    if (*mon < 1 || *mon > 12 || *day < 1 || *day > 31 || *hour > 23 || *min > 59 || *sec > 60)
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t frac = 0;
    if (t[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // Digits past the ninth are consumed but dropped, so finer precision is truncated.
            if (digits < 9) {
                frac = frac * 10 + (t[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales to nanoseconds: ".5" becomes 5 and then 500000000.
        for (; digits < 9; ++digits) frac *= 10;
    }
    if (pos >= t.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
        if (!oh || !om || t[pos + 3] != ':') return std::nullopt;
        // Local time minus offset is UTC: "1970-01-01T02:00:00+02:00" gives 7200 - 7200 = 0
        // seconds.
        offset = (*oh * 3600 + *om * 60) * (t[pos] == '+' ? 1 : -1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;
    std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*mon), static_cast<unsigned>(*day));
    // A seconds field of 60 gives the same value as second 0 of the following minute.
    std::int64_t secs = days * 86400 + *hour * 3600 + *min * 60 + *sec - offset;
    return secs * kNs + frac;
}

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

}  // namespace veltra::fake_kube
