#pragma once
// The log pipeline's helpers: minute arithmetic, the ordered insert position, regex compiling and
// the colour of each pattern. No toolkit include: the pipeline builds without one.

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log_processor.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/color.hpp"
#include "platform/text/error.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

// The same UTC date, hour and minute, with seconds and fraction zero.
DateTime timestamp_without_seconds(DateTime t);

// The minute key of a date-time: whole seconds since the epoch of its minute (a multiple of 60).
std::int64_t minute_key(DateTime t);

// Where a new row goes in a list ordered by timestamp: an index whose row has an equal timestamp,
// or the index of the first row greater than the new one (0 for an empty list, the length when
// the row is not less than the last row). The caller steps past equal rows itself.
std::size_t search_offset(const RowList& rows, const LogData& row);

// Compiles a pattern with default flags; the engine's error comes back as the Error.
Result<Regex> compile_regex(std::string_view pattern);

// For patterns fixed in the program: a compile error stops the program with "Invalid regex: "
// and the engine's description, reported at the caller's source location.
Regex expect_valid_regex(Result<Regex> compiled, std::source_location where = std::source_location::current());

// One colour per search pattern for the whole run, so that a pattern looks the same in every tab.
extern RwLock<std::unordered_map<std::string, Color32>> COLORS;


}  // namespace veltra
