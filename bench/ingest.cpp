// Loads a log file through the real file stream with the two built-in searches active, and
// compares it with a plain single-threaded loop over the same file (and with lnav when present).
//
//   bench_ingest FILE_OR_COUNT

#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/k8s_lines.hpp"
#include "pipeline/kube_svc.hpp"
#include "pipeline/log_line.hpp"
#include "pipeline/util.hpp"

using namespace veltra;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds used so far by this process's threads of the given name.
double thread_cpu_seconds(const std::string& name) {
    // Adds up the time of every thread of this process whose name matches, not only the first one
    // found.
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name field in stat is in parentheses and may contain spaces, so parsing starts after
        // the last ')'; the +2 skips ") ", and the next field read is field 3.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields 14 and 15 are user and system time in clock ticks; dividing by _SC_CLK_TCK turns
        // them into seconds.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// The two built-in saved searches, with their exact patterns.
std::vector<SavedSearch> builtin_searches() {
    // These are the same two patterns that baseline_seconds compiles, so both sides search for the
    // same text.
    return {
        SavedSearch{Uuid::new_v4(), "Errors",
                    expect_valid_regex(compile_regex(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)")),
                    Color32::rgb(233, 64, 64), U'\u23FA', true},
        SavedSearch{Uuid::new_v4(), "Warnings",
                    expect_valid_regex(compile_regex(R"(.*\s((?i)warn(?-i))\s.*)")),
                    Color32::rgb(255, 136, 68), U'\u23FA', false},
    };
}

// The naive loop: every line into a vector of strings, the time stamp pattern with its groups,
// both searches.
double baseline_seconds(const std::filesystem::path& path, std::size_t& matched) {
    // The baseline's time includes compiling its three patterns.
    auto t0 = Clock::now();
    re2::RE2 stamp{std::string(LOG_LINE_PATTERN)};
    re2::RE2 errors(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)");
    re2::RE2 warnings(R"(.*\s((?i)warn(?-i))\s.*)");
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    re2::StringPiece ts, data;
    matched = 0;
    while (std::getline(in, line)) {
        // Every line is copied into the vector, so the baseline also pays for keeping all rows in
        // memory.
        lines.push_back(line);
        const std::string& l = lines.back();
        // Matches are counted over all three patterns, so a single line can add up to 3.
        if (re2::RE2::PartialMatch(l, stamp, &ts, &data)) ++matched;
        if (re2::RE2::PartialMatch(l, errors)) ++matched;
        if (re2::RE2::PartialMatch(l, warnings)) ++matched;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_COUNT\n", argv[0]);
        return 2;
    }
    auto path = bench::input_file(argv[1], std::filesystem::path(VELTRA_BINARY_DIR) / "bench-data");
    auto stats = bench::file_stats(path);
    const std::size_t n = stats.lines;
    (void)log_line_regex();  // compiled before the clock starts, as in a running program

    std::mutex mu;
    std::condition_variable cv;
    double pipeline_s = 0, processor_cpu = 0, tail_cpu = 0;
    std::size_t rss_before = 0, rss_after = 0, line_bytes = 0, findings = 0;
    {
        KubeSvc svc;
        // Measured after KubeSvc is built, so memory held by the service itself is not counted as
        // growth per row.
        rss_before = bench::resident_bytes();
        auto t0 = Clock::now();
        std::size_t rows = 0;
        auto handle = svc.get_file_log_stream(
            [&] {
                std::lock_guard lk(mu);
                cv.notify_all();
            },
            path, builtin_searches());
        {
            std::unique_lock lk(mu);
            // The predicate also records the row count in rows each time it runs.
            cv.wait(lk, [&] { return (rows = handle.data->read()->size()) >= n; });
        }
        // Runs from just before the stream opens until the first wakeup that sees every line as a
        // row.
        pipeline_s = std::chrono::duration<double>(Clock::now() - t0).count();
        // CPU time is sampled only for threads named "log-processor" and "file-tail", right after
        // the last row arrives.
        processor_cpu = thread_cpu_seconds("log-processor");
        tail_cpu = thread_cpu_seconds("file-tail");
        // The last full blocks are packed on the pool just after their rows are in.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Taken after the pause, so it includes the packed blocks.
        rss_after = bench::resident_bytes();
        // line_bytes is the total size of every row's received() text, later divided by n.
        for (const auto& r : *handle.data->read()) line_bytes += r->received().size();
        for (const auto& [s, list] : handle.search_svc->read()->findings) findings += list.size();
    }
    std::size_t matched = 0;
    double base_s = baseline_seconds(path, matched);

    // -1 means lnav was not timed, and its line is printed only when the time is positive.
    double lnav_s = -1;
    if (bench::have_program("lnav"))
        lnav_s = bench::time_command("lnav -n -c ';SELECT count(*) FROM all_logs' '" + path.string() + "'");

    // Both figures are in lines per second, so a ratio above 1 means the pipeline was faster than
    // the baseline.
    double x = n / pipeline_s, b = n / base_s;
    // This is memory growth per row; it comes from a difference of doubles, so it can be negative.
    const double resident = (static_cast<double>(rss_after) - static_cast<double>(rss_before)) / n;
    std::printf("file: %s (%zu bytes)\n", path.c_str(), stats.bytes);
    std::printf("processor_cpu_s: %.3f\ntail_cpu_s: %.3f\n", processor_cpu, tail_cpu);
    std::printf("pipeline_s: %.3f\nbaseline_s: %.3f\nfindings: %zu\nstored_line_bytes_per_row: %.1f\n",
                pipeline_s, base_s, findings, static_cast<double>(line_bytes) / n);
    std::printf("lines: %zu\n", n);
    std::printf("lines_per_s: %.0f\n", x);
    std::printf("baseline_lines_per_s: %.0f\n", b);
    std::printf("ratio: %.2f\n", x / b);
    std::printf("resident_bytes_per_row: %.1f\n", resident);
    // Dividing by the mean stored bytes per row gives resident bytes per byte of stored line text.
    std::printf("resident_per_line_byte: %.3f\n", resident / (static_cast<double>(line_bytes) / n));
    if (lnav_s > 0) std::printf("lnav_lines_per_s: %.0f\n", n / lnav_s);
    return 0;
}
