/*
 * Keeps one process-wide logger that is installed once and never freed. Records before
 * installation are dropped. A level specification such as "warn,kube::api=debug" is parsed into a
 * default level and per-module levels. log_enabled checks a record's target against it, and
 * log_write hands the record to spdlog. LineFormatter renders each line and writes it both to a
 * buffered log file and to standard output. A background thread flushes the file every second, and
 * an atexit hook flushes it once more at exit.
 */
#include "platform/runtime/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/dirs.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// Level specification
// ---------------------------------------------------------------------------------------------

namespace {

// Only ASCII letters are folded, so "WARN" and "Warn" both give Warn; "warning" or any other name
// gives nothing.
std::optional<LogLevel> level_from_name(std::string_view s) {
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "off") return LogLevel::Off;
    if (lower == "error") return LogLevel::Error;
    if (lower == "warn") return LogLevel::Warn;
    if (lower == "info") return LogLevel::Info;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "trace") return LogLevel::Trace;
    return std::nullopt;
}

// A module covers its exact name and anything below it after "::". For example, "kube" covers
// "kube" and "kube::watch" but not "kubectl".
bool covers(std::string_view module, std::string_view target) {
    if (target.size() < module.size() || target.compare(0, module.size(), module) != 0) return false;
    return target.size() == module.size() || target.substr(module.size()).starts_with("::");
}

// Off, and any value outside the enum, falls through to "OFF".
const char* level_text(LogLevel l) {
    switch (l) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Off:
            break;
    }
    return "OFF";
}

spdlog::level::level_enum to_spdlog(LogLevel l) {
    switch (l) {
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Off:
            break;
    }
    return spdlog::level::off;
}

// spdlog's critical folds into Error; off and any unlisted value become Off.
LogLevel from_spdlog(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::trace:
            return LogLevel::Trace;
        case spdlog::level::debug:
            return LogLevel::Debug;
        case spdlog::level::info:
            return LogLevel::Info;
        case spdlog::level::warn:
            return LogLevel::Warn;
        case spdlog::level::err:
        case spdlog::level::critical:
            return LogLevel::Error;
        default:
            return LogLevel::Off;
    }
}

}  // namespace

// Entries are separated by commas. A bare level sets the default, and the last one wins.
// "module=level" adds a module entry. One bad entry rejects the whole text. For example, "warn,
// kube = debug" gives default Warn and modules [(kube, Debug)].
std::optional<LevelSpec> parse_level_spec(std::string_view text) {
    LevelSpec spec;
    std::size_t start = 0;
    // On the last piece, start is set to size + 1, which ends the loop after the text past the
    // final comma has been read. Empty text yields one empty part and returns the default spec.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view part = trim_space(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (part.empty()) continue;  // "info," and ",," carry no entry
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            auto l = level_from_name(part);
            if (!l) return std::nullopt;
            spec.default_level = *l;
            continue;
        }
        // A second '=' (as in "a=b=c") makes the entry invalid.
        if (part.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
        std::string_view module = trim_space(part.substr(0, eq));
        auto l = level_from_name(trim_space(part.substr(eq + 1)));
        if (module.empty() || !l) return std::nullopt;
        spec.modules.emplace_back(std::string(module), *l);
    }
    return spec;
}

// The longest covering module decides. For example, with kube=debug and kube::watch=trace,
// "kube::watch::list" gets Trace, "kube::api" gets Debug, and "other" gets the default.
LogLevel LevelSpec::level_for(std::string_view target) const {
    LogLevel level = default_level;
    std::size_t best = 0;
    bool found = false;
    for (const auto& [module, l] : modules) {
        // A later entry for the same module replaces an earlier one.
        if (covers(module, target) && (!found || module.size() >= best)) {
            level = l;
            best = module.size();
            found = true;
        }
    }
    return level;
}

// This is the most verbose level any entry allows. log_enabled compares against it before doing
// the per-target search.
LogLevel LevelSpec::max_level() const {
    LogLevel m = default_level;
    for (const auto& e : modules) m = std::max(m, e.second);
    return m;
}

// ---------------------------------------------------------------------------------------------
// Line layout
// ---------------------------------------------------------------------------------------------

namespace {

void append_line(fmt::memory_buffer& out, std::chrono::system_clock::time_point when, LogLevel level,
                 std::string_view target, std::string_view file, int line, std::string_view message) {
    using namespace std::chrono;
    auto since = when.time_since_epoch();
    // floor keeps the fraction in [0, 1 s), so the microseconds never come out negative for times
    // before the epoch.
    auto secs = floor<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff holds seconds east of UTC. For example, 19800 prints as +05:30 (19800 / 3600 = 5,
    // then 1800 / 60 = 30).
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    fmt::format_to(std::back_inserter(out),
                   "[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}] {} [{}] {}:{}: {}\n",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                   sign, off / 3600, (off % 3600) / 60, level_text(level),
                   target.empty() ? "<unnamed>" : target, file.empty() ? "<unnamed>" : file, line, message);
}

// The record's target travels in spdlog's function-name slot: spdlog has one name per logger,
// while every record here names its own module.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        fmt::memory_buffer out;
        // A null function name or file name is passed as empty, and append_line then prints
        // "<unnamed>".
        append_line(out, msg.time, from_spdlog(msg.level), msg.source.funcname ? msg.source.funcname : "",
                    msg.source.filename ? msg.source.filename : "", msg.source.line,
                    std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(out.data(), out.data() + out.size());
    }
    // The formatter holds no state, so a fresh instance is a full copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// The log file, written through a buffer of 8 KiB: a full buffer goes out at once, the rest when
// the flush thread comes by.
class BufferedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    static constexpr std::size_t kBufferSize = 8 * 1024;

    // setvbuf must come before the first write to the stream. buffer_ lives in the sink, so it
    // outlasts the FILE, which is closed only in the destructor.
    explicit BufferedFileSink(std::FILE* f) : file_(f) { std::setvbuf(file_, buffer_, _IOFBF, kBufferSize); }
    ~BufferedFileSink() override {
        std::fflush(file_);
        std::fclose(file_);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // A short write is reported, and the error flag is cleared so that later records are still
        // tried.
        if (std::fwrite(formatted.data(), 1, formatted.size(), file_) != formatted.size()) report(errno);
    }
    void flush_() override {
        if (std::fflush(file_) != 0) report(errno);
    }

  private:
    void report(int err) {
        std::fprintf(stderr, "Failed to write log file: %s\n", std::strerror(err));
        std::clearerr(file_);
    }
    std::FILE* file_;
    char buffer_[kBufferSize];
};

// The copy on standard output, written as each record is logged. Once a write fails (the reader
// of a pipe is gone, a terminal closed) the copy is dropped for the rest of the run: the file
// keeps every record, and the program goes on as if nobody had been reading.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    // Each record is flushed at once, so a broken pipe shows on the record that hits it.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (dropped_) return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const bool written = std::fwrite(formatted.data(), 1, formatted.size(), stdout) == formatted.size();
        if (!written || std::fflush(stdout) != 0) drop(errno);
    }
    void flush_() override {
        if (!dropped_ && std::fflush(stdout) != 0) drop(errno);
    }

  private:
    void drop(int err) {
        dropped_ = true;
        std::clearerr(stdout);
        std::fprintf(stderr, "Failed to write log to standard output, no longer copying it there: %s\n",
                     std::strerror(err));
    }
    bool dropped_ = false;
};

// file stays empty when no log file could be opened. max caches spec.max_level() for the quick
// check.
struct Logger {
    LevelSpec spec;
    LogLevel max = LogLevel::Info;
    std::filesystem::path file;
    std::shared_ptr<spdlog::logger> sink;
    std::jthread flusher;
};

// This is set once under g_install_mu and never cleared. The release store in init_logger_in pairs
// with the acquire loads, so readers see a fully built Logger.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mu;

// Registered with atexit so that buffered file output reaches the disk at a normal exit.
void flush_at_exit() {
    if (Logger* l = g_logger.load(std::memory_order_acquire)) l->sink->flush();
}

}  // namespace

// Builds the same line layout the log file uses.
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view file, int line,
                            std::string_view message) {
    fmt::memory_buffer out;
    append_line(out, when, level, target, file, line, message);
    return fmt::to_string(out);
}

// ---------------------------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------------------------

namespace {

// The log folder, made if need be and kept to its owner: the records may name hosts, files and
// users of the person's clusters.
Result<void> prepare_log_dir(const std::filesystem::path& log_dir) {
    std::error_code ec;
    // An existing folder is no error here.
    std::filesystem::create_directories(log_dir, ec);
    if (ec) return fail(fmt::format("Could not create log folder {}: {}", log_dir.string(), ec.message()));
    if (!std::filesystem::is_directory(log_dir, ec))
        return fail(fmt::format("Log folder {} is not a folder", log_dir.string()));
    // owner_all is mode 0700.
    std::filesystem::permissions(log_dir, std::filesystem::perms::owner_all, ec);
    return {};
}

// A log file of its own, readable by its owner alone: named after the second the program
// started, and a second instance started in the same second gets the next free number.
Result<std::pair<std::FILE*, std::filesystem::path>> open_log_file(const std::filesystem::path& log_dir) {
    // O_EXCL makes creation fail when the name is taken, so two instances never share a file. The
    // names run veltra_<stamp>.log, veltra_<stamp>_2.log and so on. The thousandth taken name is
    // returned as a failure. Mode 0600 keeps the file to its owner, and O_CLOEXEC keeps it out of
    // child processes.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    for (int n = 1;; ++n) {
        auto path = log_dir / (n == 1 ? fmt::format("veltra_{}.log", stamp)
                                      : fmt::format("veltra_{}_{}.log", stamp, n));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && n < 1000) continue;
        if (fd < 0)
            return fail(fmt::format("Could not open log file {}: {}", path.string(), std::strerror(errno)));
        std::FILE* f = ::fdopen(fd, "w");
        if (!f) {
            // errno is saved first because close may change it.
            const int err = errno;
            ::close(fd);
            return fail(fmt::format("Could not open log file {}: {}", path.string(), std::strerror(err)));
        }
        return std::pair{f, path};
    }
}

}  // namespace

Result<void> init_logger_in(const std::filesystem::path& log_dir, std::optional<std::string_view> spec_text) {
    std::lock_guard lock(g_install_mu);
    // The mutex makes this check and the store below one step, so two callers cannot both install.
    if (g_logger.load()) return fail("A logger is already installed");

    LevelSpec spec;
    if (spec_text)
        if (auto parsed = parse_level_spec(*spec_text)) spec = std::move(*parsed);

    // Without a file (a read-only data folder, a full disk) the copy on standard output still
    // carries every record; the failure is returned for the caller to tell.
    Result<std::pair<std::FILE*, std::filesystem::path>> opened = std::unexpected(Error{});
    if (auto dir_ok = prepare_log_dir(log_dir); !dir_ok)
        opened = std::unexpected(dir_ok.error());
    else
        opened = open_log_file(log_dir);

    auto logger = std::make_unique<Logger>();
    logger->spec = std::move(spec);
    logger->max = logger->spec.max_level();
    std::vector<spdlog::sink_ptr> sinks;
    if (opened) {
        logger->file = opened->second;
        sinks.push_back(std::make_shared<BufferedFileSink>(opened->first));
    }
    sinks.push_back(std::make_shared<StdoutSink>());
    logger->sink = std::make_shared<spdlog::logger>("veltra", sinks.begin(), sinks.end());
    logger->sink->set_formatter(std::make_unique<LineFormatter>());
    // spdlog passes every record; filtering is left to log_enabled.
    logger->sink->set_level(spdlog::level::trace);  // our own filter runs first
    // Setting off means no level triggers spdlog's own flush. Flushes come from the thread below,
    // the stdout sink and exit.
    logger->sink->flush_on(spdlog::level::off);
    auto* raw = logger->sink.get();
    logger->flusher = std::jthread([raw](std::stop_token st) {
        pthread_setname_np(pthread_self(), "log-flush");
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lk(mu);
        // The predicate is always false, so wait_for returns false both after each second and on
        // stop. The stop_requested test is what ends the loop.
        while (!cv.wait_for(lk, st, std::chrono::seconds(1), [] { return false; }) && !st.stop_requested()) {
            try {
                // An exception here is caught so the thread keeps flushing.
                raw->flush();
            } catch (...) {
                std::fputs("Failed to flush log file\n", stderr);
            }
        }
    });
    // The logger lives until the process ends; it is flushed once more on the way out.
    g_logger.store(logger.release(), std::memory_order_release);
    // The static makes the atexit registration happen once per process.
    static bool registered = (std::atexit(flush_at_exit), true);
    (void)registered;
    // The logger is already installed at this point, so records still reach standard output when
    // the file failed.
    if (!opened) return std::unexpected(opened.error());
    return {};
}

Result<void> init_logger() {
    auto dir = app_data_dir();
    if (!dir) return fail("Failed to get project dirs");
    std::optional<std::string_view> spec;
    // A value that is not valid UTF-8 is treated as unset.
    if (const char* v = std::getenv(kLogLevelVariable); v && is_valid_utf8(v)) spec = v;
    return init_logger_in(*dir / "logs", spec);
}

std::optional<std::filesystem::path> log_file_path() {
    // Nothing is returned before installation or when no log file could be opened.
    if (Logger* l = g_logger.load(std::memory_order_acquire); l && !l->file.empty()) return l->file;
    return std::nullopt;
}

void flush_logger() {
    if (Logger* l = g_logger.load(std::memory_order_acquire)) l->sink->flush();
}

// The cheap comparison with max comes first, and the per-module search runs only when it passes.
bool log_enabled(LogLevel level, std::string_view target) noexcept {
    Logger* l = g_logger.load(std::memory_order_acquire);
    if (!l || level == LogLevel::Off || level > l->max) return false;
    return level <= l->spec.level_for(target);
}

void log_write(LogLevel level, std::string_view target, const char* file, int line,
               std::string_view message) noexcept {
    // No level filtering happens here. Exceptions from spdlog or allocation are turned into a note
    // on stderr, because the function is noexcept.
    Logger* l = g_logger.load(std::memory_order_acquire);
    if (!l) return;
    try {
        // spdlog keeps the pointers only for the duration of the call.
        std::string t(target);
        l->sink->log(spdlog::source_loc{file, line, t.c_str()}, to_spdlog(level),
                     spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
        std::fputs("Failed to write a log record\n", stderr);
    }
}

}  // namespace veltra
