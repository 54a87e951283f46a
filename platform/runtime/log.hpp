#pragma once
// The logging facade every module uses, and the diagnostic log behind it.
//
//   VLOG_INFO("veltra::kube_svc", "Starting log stream for {}", name);
//
// A record has a level, a target (the module path of its origin), the source file and line of the
// statement and a message in fmt syntax. Records made before the logger is set up, or after a
// failed set-up, are dropped; the message is not even formatted then.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/error.hpp"

namespace veltra {

enum class LogLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A level specification: a comma list of a default level and module=level entries. An entry for
// a module path also covers the modules below it ("veltra::kube_svc" covers
// "veltra::kube_svc::stream"); the longest matching entry wins.
struct LevelSpec {
    LogLevel default_level = LogLevel::Info;
    std::vector<std::pair<std::string, LogLevel>> modules;

    LogLevel level_for(std::string_view target) const;
    LogLevel max_level() const;
};

// Nothing when any entry is invalid (unknown level, two "=", an empty module name).
std::optional<LevelSpec> parse_level_spec(std::string_view text);

// The environment variable that carries the level specification.
inline constexpr const char* kLogLevelVariable = "VELTRA_LOG";

// One line of the log, the same in the file and on standard output:
// [2024-05-01 14:03:59.123456 +02:00] INFO [veltra::kube_svc] src/kube_svc.cpp:42: message
// An empty target or file prints as "<unnamed>".
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view file, int line,
                            std::string_view message);

// Sets up the diagnostic log: the folder "logs" of the program's data folder (owner only), a new
// file per run named veltra_<start time>.log (veltra_<start time>_<n>.log for a second instance
// started in the same second), readable by its owner alone, the level from VELTRA_LOG (ignored
// as a whole when any part of it is invalid), every record echoed to standard output, the file
// written through an 8 KiB buffer that a background thread flushes once a second. When the file
// cannot be made it fails with a readable reason, and the logger writes to standard output only.
Result<void> init_logger();

// The same with a chosen folder and specification text (an invalid one means "info").
Result<void> init_logger_in(const std::filesystem::path& log_dir, std::optional<std::string_view> spec);

// Path of the file the installed logger writes, if any.
std::optional<std::filesystem::path> log_file_path();

// Writes the file buffer out now (the flush thread does this once a second anyway).
void flush_logger();

bool log_enabled(LogLevel level, std::string_view target) noexcept;
void log_write(LogLevel level, std::string_view target, const char* file, int line,
               std::string_view message) noexcept;

}  // namespace veltra

#define VLOG_AT(level, target, ...)                                                             \
    do {                                                                                        \
        if (::veltra::log_enabled(level, target))                                               \
            ::veltra::log_write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)

#define VLOG_ERROR(target, ...) VLOG_AT(::veltra::LogLevel::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::veltra::LogLevel::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::veltra::LogLevel::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::veltra::LogLevel::Debug, target, __VA_ARGS__)
#define VLOG_TRACE(target, ...) VLOG_AT(::veltra::LogLevel::Trace, target, __VA_ARGS__)
