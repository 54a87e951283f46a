// Times a search over rows already loaded, against grep over the same file (its count read
// through a pipe).
//
//   bench_add_search FILE_OR_COUNT

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lib/k8s_lines.hpp"
#include "pipeline/kube_svc.hpp"

using namespace veltra;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_COUNT\n", argv[0]);
        return 2;
    }
    // A bare number selects a generated file cached under the build folder; any other argument is
    // used as a path. n counts line feeds, plus one for an unterminated last line.
    auto path = bench::input_file(argv[1], std::filesystem::path(VELTRA_BINARY_DIR) / "bench-data");
    const std::size_t n = bench::file_stats(path).lines;

    std::mutex mu;
    std::condition_variable cv;
    // The stream calls this after each batch. Notifying while holding mu means a waiter cannot
    // miss it between checking its predicate and going to sleep.
    auto repaint = [&] {
        std::lock_guard lk(mu);
        cv.notify_all();
    };
    KubeSvc svc;
    auto handle = svc.get_file_log_stream(repaint, path, {});
    {
        std::unique_lock lk(mu);
        // Every line is a row before the clock starts, so the timing below covers the search
        // alone.
        cv.wait(lk, [&] { return handle.data->read()->size() >= n; });
    }

    // A fresh id picks this search's entry out of findings.
    const auto id = Uuid::new_v4();
    auto t0 = Clock::now();
    // Only a failure to start is reported here; the matches are read from findings afterwards.
    if (auto r =
            handle.search_svc->read()->search(id, "timeout", R"(.*\s((?i)timeout(?-i))\s.*)", std::nullopt);
        !r) {
        std::fprintf(stderr, "search failed: %s\n", r.error().message.c_str());
        return 1;
    }
    std::size_t found = 0;
    {
        std::unique_lock lk(mu);
        // The wait ends as soon as findings holds an entry with this id, and found is that list's
        // size at that moment.
        cv.wait(lk, [&] {
            auto s = handle.search_svc->read();
            for (const auto& [search, list] : s->findings)
                if (search->id == id) {
                    found = list.size();
                    return true;
                }
            return false;
        });
    }
    double add_s = std::chrono::duration<double>(Clock::now() - t0).count();
    // grep's count is read through a pipe: with its output on /dev/null grep would stop at the
    // first match and measure nothing.
    const bench::CommandRun grep =
        bench::run_command("grep -c -E -i '\\stimeout\\s' '" + path.string() + "'");
    // LC_ALL takes precedence over LANG; when neither is set, "C" is printed.
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LANG");

    std::printf("findings: %zu\n", found);
    std::printf("rows: %zu\n", n);
    std::printf("add_search_s: %.4f\n", add_s);
    std::printf("grep_s: %.4f\n", grep.seconds);
    // grep -c prints a single count line, so only the first line is shown; empty output shows n/a.
    std::printf("grep_count: %s\n", grep.output.empty()
                                        ? "n/a"
                                        : std::string(grep.output.substr(0, grep.output.find('\n'))).c_str());
    std::printf("grep_locale: %s\n", locale && *locale ? locale : "C");
    // grep.seconds is -1 when the command could not run, which makes the ratio negative.
    std::printf("ratio: %.2f\n", add_s / grep.seconds);
    return 0;
}
