#pragma once
// The log pipeline's helpers: minute arithmetic, regex compiling and
// the colour of each pattern. No toolkit include: the pipeline builds without one.

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/color.hpp"
#include "platform/text/error.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

// The same UTC date, hour and minute, with seconds and fraction zero.
inline DateTime timestamp_without_seconds(DateTime t) {
    // Calendar date plus the seconds of the day, less their remainder modulo 60; floor keeps
    // instants before 1970 in their own minute.
    return std::chrono::floor<std::chrono::minutes>(t);
}

// The minute key of a date-time: whole seconds since the epoch of its minute (a multiple of 60).
// Inline: the processor keys every parsed line by it.
inline std::int64_t minute_key(DateTime t) {
    return std::chrono::floor<std::chrono::seconds>(timestamp_without_seconds(t)).time_since_epoch().count();
}

// Compiles a pattern with default flags; the engine's error comes back as the Error.
Result<Regex> compile_regex(std::string_view pattern);

// For patterns fixed in the program: a compile error stops the program with "Invalid regex: "
// and the engine's description, reported at the caller's source location.
Regex expect_valid_regex(Result<Regex> compiled,
                         std::source_location where = std::source_location::current());

// One colour per search pattern for the whole run, so that a pattern looks the same in every tab.
extern RwLock<std::unordered_map<std::string, Color32>> COLORS;

}  // namespace veltra
