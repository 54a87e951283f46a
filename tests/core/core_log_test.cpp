/*
 * Checks the diagnostic logger: parsing of per-module level specifications, the layout of one
 * record, how the data folder is resolved from HOME and XDG_DATA_HOME, and the real process-wide
 * logger writing each record to a file and to standard output. The logger can be installed once
 * per process, so the last test reuses the one installed earlier and sets up its own in a
 * temporary folder only when it runs alone. EnvVar scopes every environment change, so each test
 * leaves HOME, TZ and the rest as it found them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/runtime/dirs.hpp"
#include "platform/runtime/log.hpp"

using namespace veltra;
namespace fs = std::filesystem;

namespace {

// Reads the whole file; a file that can't be opened gives an empty string, which the polling loop
// below treats as not yet flushed.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
  public:
    // A null value unsets the variable. Only the pointer to the name is kept, so the name must
    // outlive the object; every use passes a literal.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The process id keeps concurrent runs apart, and removing first clears what an earlier run with
// the same id left behind.
fs::path temp_dir(const std::string& name) {
    auto p = fs::temp_directory_path() / ("veltra-core-log-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(CoreLog, LevelSpecifications) {
    auto spec = parse_level_spec("info,veltra::kube_svc=debug");
    ASSERT_TRUE(spec);
    // An entry covers a module only on whole :: segments, so it reaches its sub-modules but not
    // names that merely share its prefix.
    EXPECT_EQ(spec->level_for("veltra::kube_svc"), LogLevel::Debug);
    EXPECT_EQ(spec->level_for("veltra::kube_svc::stream"), LogLevel::Debug);
    EXPECT_EQ(spec->level_for("veltra::kube_svcx"), LogLevel::Info);  // a sibling, not a sub-module
    EXPECT_EQ(spec->level_for("veltra"), LogLevel::Info);
    EXPECT_EQ(spec->level_for("curl"), LogLevel::Info);

    auto nested = parse_level_spec("warn,veltra=trace,veltra::log_view=off");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->level_for("veltra::log_view::table"), LogLevel::Off);  // the longest entry wins
    EXPECT_EQ(nested->level_for("veltra::kube_svc"), LogLevel::Trace);
    EXPECT_EQ(nested->level_for("other"), LogLevel::Warn);

    EXPECT_EQ(parse_level_spec("debug")->default_level, LogLevel::Debug);
    EXPECT_EQ(parse_level_spec("")->default_level, LogLevel::Info);
    // Rejected: an unknown level name, a lone word that is no level, more than one '=' in an
    // entry, and an empty module name.
    for (const char* bad : {"info,veltra=loud", "verbose", "a=b=c", "=debug", "info,veltra::x=debug=1"})
        EXPECT_FALSE(parse_level_spec(bad).has_value()) << bad;
}

TEST(CoreLog, LineLayout) {
    // A POSIX TZ string for a zone named +02 two hours east of UTC, which tzset makes the C
    // library read now. 12:03:59 UTC then prints as 14:03:59 +02:00, and the 123456789 ns are cut
    // to 123456 µs.
    EnvVar tz("TZ", "<+02>-2");
    tzset();
    using namespace std::chrono;
    auto when = sys_days{2024y / May / 1} + 12h + 3min + 59s + 123456789ns;
    EXPECT_EQ(
        format_log_line(time_point_cast<system_clock::duration>(when), LogLevel::Warn, "veltra::kube_svc",
                        "src/kube_svc.cpp", 42, "two\nlines"),
        "[2024-05-01 14:03:59.123456 +02:00] WARN [veltra::kube_svc] src/kube_svc.cpp:42: two\nlines\n");
    // An empty module and an empty file each print as <unnamed>; the message's own line break is
    // kept and one newline ends the record.
    EXPECT_EQ(format_log_line(time_point_cast<system_clock::duration>(when), LogLevel::Error, "", "", 0, "m"),
              "[2024-05-01 14:03:59.123456 +02:00] ERROR [<unnamed>] <unnamed>:0: m\n");
}

TEST(CoreLog, DataFolder) {
    EnvVar home("HOME", "/home/someone");
    {
        EnvVar xdg("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(app_data_dir(), fs::path("/data/xdg/veltra"));
    }
    {
        EnvVar xdg("XDG_DATA_HOME", "relative/dir");
        // A relative XDG_DATA_HOME is ignored and the HOME fallback is used.
        EXPECT_EQ(app_data_dir(), fs::path("/home/someone/.local/share/veltra"));
    }
    {
        EnvVar xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(data_dir(), fs::path("/home/someone/.local/share"));
    }
}

// One logger per process: this test sets it up for real and checks both outputs.
TEST(CoreLog, WritesFileAndStandardOutput) {
    auto home = temp_dir("home");
    EnvVar h("HOME", home.c_str());
    EnvVar x("XDG_DATA_HOME", nullptr);
    EnvVar level("VELTRA_LOG", "info,veltra::kube_svc=debug");

    VLOG_INFO("veltra", "before set-up {}", 1);  // dropped: no logger yet
    // (A set-up whose file cannot be made still installs the copy on standard output: see
    // diagnostic_log_test, which runs it in a process of its own.)
    ASSERT_TRUE(init_logger().has_value());
    auto file = log_file_path();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), home / ".local/share/veltra/logs");
    std::string name = file->filename().string();
    // Only the length of the sample name is compared, not the digits of the stamp.
    ASSERT_EQ(name.size(), std::string("veltra_2024-05-01_14-03-59.log").size()) << name;
    EXPECT_TRUE(name.starts_with("veltra_") && name.ends_with(".log")) << name;

    testing::internal::CaptureStdout();
    VLOG_INFO("veltra::log_view", "info record {}", "A");
    // Dropped because only veltra::kube_svc and its sub-modules were raised to Debug; the trace
    // record below is dropped because Debug stops short of Trace.
    VLOG_DEBUG("veltra::log_view", "dropped debug record");
    VLOG_DEBUG("veltra::kube_svc::stream", "debug record {}", 2);
    VLOG_TRACE("veltra::kube_svc", "dropped trace record");
    // Pushes buffered stdio into the capture before it is read.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] INFO [veltra::log_view] "), std::string::npos) << out;
    EXPECT_NE(out.find("core_log_test.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find(": info record A\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] DEBUG [veltra::kube_svc::stream] "), std::string::npos) << out;
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;
    EXPECT_EQ(out.find("before set-up"), std::string::npos) << out;

    // The flush thread writes the buffer out within about a second.
    std::string text;
    // Polls for at most 40 x 100 ms = 4 s until the last record reaches the file.
    for (int i = 0; i < 40 && text.find("debug record 2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = slurp(*file);
    }
    // The file must hold exactly what standard output got, so it was created fresh by this set-up
    // and the record before it reached neither.
    EXPECT_EQ(text, out);

    // A second set-up fails while a logger is installed, even into another folder.
    auto again = init_logger_in(home / "other", std::nullopt);
    EXPECT_FALSE(again.has_value());
}

// `veltra app.log | head -1`: the reader of standard output goes away. The program ignores
// SIGPIPE (as the entry does), the failed write drops the copy on standard output for good, and
// the file goes on receiving every record.
TEST(CoreLog, ClosedStandardOutputDropsTheCopyAndTheFileKeepsEveryRecord) {
    auto home = temp_dir("closed-stdout");
    if (!log_file_path()) {
        ASSERT_TRUE(init_logger_in(home / "logs", std::nullopt));
    }
    const auto file = *log_file_path();
    // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE instead of ending
    // the process.
    auto* old_handler = std::signal(SIGPIPE, SIG_IGN);
    // Flushing before the descriptor is swapped keeps earlier buffered output out of the broken
    // pipe; the dup keeps the real standard output to put back.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);

    int gone[2];
    ASSERT_EQ(::pipe(gone), 0);
    ::close(gone[0]);  // the reader has left
    ::dup2(gone[1], STDOUT_FILENO);
    ::close(gone[1]);
    // Two failed records must give a single warning on standard error.
    testing::internal::CaptureStderr();
    VLOG_INFO("veltra", "closed-stdout record {}", 1);
    VLOG_INFO("veltra", "closed-stdout record {}", 2);

    // A reader again: the copy stays dropped.
    int back[2];
    // Non-blocking, so the read below returns -1 at once when nothing was written instead of
    // waiting.
    ASSERT_EQ(::pipe2(back, O_NONBLOCK), 0);
    ::dup2(back[1], STDOUT_FILENO);
    ::close(back[1]);
    VLOG_INFO("veltra", "closed-stdout record {}", 3);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::signal(SIGPIPE, old_handler);
    const std::string err = testing::internal::GetCapturedStderr();
    char buf[256];
    const ssize_t late = ::read(back[0], buf, sizeof buf);
    ::close(back[0]);

    // Zero or less means record 3 never reached the new reader.
    EXPECT_LE(late, 0) << std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(late, 0)));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Failed to write log to standard output"), std::string::npos) << err;
    // Forces the buffer out so the file can be read at once, without waiting for the flush thread.
    flush_logger();
    const std::string text = slurp(file);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(text.find("closed-stdout record " + std::to_string(i)), std::string::npos) << text;
}
