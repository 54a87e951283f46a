/*
 * Minute keys, the insert position in a timestamp-ordered row list, regex compiling that may
 * abort, and the shared pattern colour table.
 */
#include "util.hpp"

#include <cstdio>
#include <cstdlib>

namespace veltra {

DateTime timestamp_without_seconds(DateTime t) {
    // Calendar date plus the seconds of the day, less their remainder modulo 60; floor keeps
    // instants before 1970 in their own minute.
    return std::chrono::floor<std::chrono::minutes>(t);
}

// For 12:34:56.7 the minute floor is 12:34:00, and that instant's whole seconds since the epoch is
// the key.
std::int64_t minute_key(DateTime t) {
    return std::chrono::floor<std::chrono::seconds>(timestamp_without_seconds(t)).time_since_epoch().count();
}

std::size_t search_offset(const RowList& rows, const LogData& row) {
    const std::size_t len = rows.size();
    if (len == 0) return 0;
    // A row that is not greater than the first row, including an equal one, goes to 0.
    if (!(row > *rows.front())) return 0;
    // From here on the new row lies strictly between the first and last rows, so `lo + 1` and `mid
    // - 1` stay in range.
    if (row >= *rows.back()) return len;
    // With timestamps 10, 20, 30, 40 and a new row at 25, mid is 2 (30). 25 is not greater, and it
    // is greater than 20, so 2 is returned.
    std::size_t lo = 0, hi = len, mid = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const LogData& at = *rows[mid];
        if (at.timestamp() == row.timestamp()) return mid;
        if (row > at) {
            lo = mid + 1;
            // `lo` is returned as the first greater row when the new row falls right after `mid`.
            if (mid < len - 1 && row < *rows[lo]) return lo;
        } else {
            if (mid > 0 && row > *rows[mid - 1]) return mid;
            hi = mid;
        }
    }
    return mid;
}

Result<Regex> compile_regex(std::string_view pattern) { return Regex::compile(pattern); }

// stderr is flushed before abort so the message is not lost.
Regex expect_valid_regex(Result<Regex> compiled, std::source_location where) {
    if (!compiled) {
        std::fprintf(stderr, "Invalid regex: %s at %s:%u\n", compiled.error().message.c_str(), where.file_name(),
                     static_cast<unsigned>(where.line()));
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*compiled);
}

RwLock<std::unordered_map<std::string, Color32>> COLORS;


}  // namespace veltra
