/*
 * Generates repeatable Kubernetes-style log lines from a seeded xorshift stream, and provides the
 * benchmarks' helpers for files, memory and shell commands. K8sLines::next advances a nanosecond
 * clock by a random step, stamps the line, picks a message kind and pads it with random words up
 * to a target length. It sometimes arms a run of stack-trace lines, which the following calls
 * return without a time stamp. input_file turns a count into a generated file cached under a
 * folder, written under a .tmp name and then renamed into place.
 */
#include "k8s_lines.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "line_shapes.hpp"

#include "pod_lines.hpp"

#include <fmt/format.h>

namespace veltra::bench {

namespace {

constexpr std::string_view kWords[] = {"request", "handled",  "user",    "session", "cache",
                                       "miss",    "hit",      "GET",     "POST",    "/api/v1/orders",
                                       "status",  "200",      "latency", "ms",      "worker",
                                       "started", "finished", "queue",   "depth",   "connection",
                                       "pool",    "db",       "query",   "rows",    "took",
                                       "for",     "in",       "the",     "update",  "shard",
                                       "replica", "sync",     "batch",   "size",    "key",
                                       "value",   "token",    "ok",      "done",    "retry"};

constexpr std::string_view kFrames[] = {
    "    at com.example.orders.OrderService.place(OrderService.java:214)",
    "    at com.example.orders.OrderController.post(OrderController.java:88)",
    "    at org.springframework.web.servlet.FrameworkServlet.service(FrameworkServlet.java:897)",
    "    at java.base/java.lang.Thread.run(Thread.java:833)",
    "Caused by: java.net.SocketTimeoutException: Read timed out",
    "    ... 42 more"};

}  // namespace

// The seed is multiplied and then 1 is added, so seed 0 still gives a nonzero state (state 1); an
// all-zero xorshift state would only ever yield zeros.
K8sLines::K8sLines(std::uint64_t seed)
    : rng_(seed * 0x9E3779B97F4A7C15ull + 1), clock_ns_(1714521600LL * 1'000'000'000) {}

std::uint64_t K8sLines::draw() {
    return xorshift_draw(rng_);
}

const std::string& K8sLines::next() {
    line_.clear();
    // Pending trace lines are returned before any clock step, so they carry no stamp and leave
    // clock_ns_ unchanged.
    if (trace_left_ > 0) {
        --trace_left_;
        line_ = kFrames[draw() % std::size(kFrames)];
        return line_;
    }
    // Each stamped line moves the clock forward by 0 to just under 2 ms.
    clock_ns_ += static_cast<std::int64_t>(draw() % 2'000'000);
    std::int64_t t = clock_ns_;
    // One line in 100 is stamped up to 50 ms earlier, but clock_ns_ itself is not moved back, so
    // the lines that follow are in order again.
    if (draw() % 100 == 0) t -= static_cast<std::int64_t>(draw() % 50'000'000);  // a late arrival
    append_k8s_time(line_, t);
    line_ += ' ';
    // Out of 1000: values 0–19 give errors (2%), 20–49 warnings (3%), 50–59 the timeout line (1%),
    // and the rest plain INFO.
    unsigned kind = draw() % 1000;
    // Message lengths spread evenly from 40 to 200 bytes.
    std::size_t target = 40 + draw() % 161;
    // The target is measured from after the stamp and its space, so it bounds the message alone;
    // the last word may carry it past the target.
    std::size_t start = line_.size();
    if (kind < 20) {
        line_ += "ERROR request failed with error code 500";
        // Half of the error lines arm a trace of 3 to 8 frame lines.
        if (draw() % 2 == 0) trace_left_ = 3 + static_cast<int>(draw() % 6);
    } else if (kind < 50) {
        line_ += "WARN slow response from upstream";
    } else if (kind < 60) {
        line_ += "INFO upstream call hit a timeout after 30s";
    } else {
        line_ += "INFO";
    }
    while (line_.size() - start < target) {
        line_ += ' ';
        line_ += kWords[draw() % std::size(kWords)];
    }
    return line_;
}

void write_k8s_file(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed) {
    K8sLines gen(seed);
    write_generated(path, lines, gen);
}

std::filesystem::path input_file(const std::string& arg, const std::filesystem::path& cache_dir) {
    const bool pod = arg.starts_with("pod:");
    const std::string count = pod ? arg.substr(4) : arg;
    // Only a non-empty string of digits counts as a number; anything else, including a bare
    // "pod:", is returned unchanged as a path.
    bool number = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
    if (!number) return arg;
    std::filesystem::create_directories(cache_dir);
    auto path = cache_dir / ((pod ? "pod_" : "k8s_") + count + ".log");
    // An existing file of that name is reused as is. Writing to .tmp and renaming means an
    // interrupted run never leaves a partial file under the final name.
    if (!std::filesystem::exists(path)) {
        auto tmp = path;
        tmp += ".tmp";
        if (pod)
            write_pod_file(tmp, std::stoull(count));
        else
            write_k8s_file(tmp, std::stoull(count));
        std::filesystem::rename(tmp, path);
    }
    return path;
}

FileStats file_stats(const std::filesystem::path& path) {
    FileStats s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened yields zero lines and zero bytes.
    if (!f) return s;
    char buf[1 << 16];
    std::size_t n;
    // Starting from '\n' gives an empty file 0 lines, while an unterminated last line still
    // counts: "a\nb" has one line feed plus one, so 2.
    char last = '\n';
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        s.bytes += n;
        for (std::size_t i = 0; i < n; ++i) s.lines += buf[i] == '\n';
        last = buf[n - 1];
    }
    if (last != '\n') ++s.lines;
    std::fclose(f);
    return s;
}

std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    // The second field of statm is the number of resident pages.
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

CommandRun run_command(const std::string& command) {
    CommandRun run;
    const auto t0 = std::chrono::steady_clock::now();
    // Standard error is discarded, so only the command's standard output is read.
    FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!out) return run;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) {
        run.output_bytes += n;
        // Every byte is counted in output_bytes, but at most the first 64 KiB are kept.
        if (run.output.size() < sizeof buf)
            run.output.append(buf, std::min(n, sizeof buf - run.output.size()));
    }
    const int rc = ::pclose(out);
    const auto t1 = std::chrono::steady_clock::now();
    // A pclose failure or exit status 127 (the shell's "command not found") leaves seconds at -1;
    // any other non-zero exit is still timed.
    if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) return run;
    run.seconds = std::chrono::duration<double>(t1 - t0).count();
    return run;
}

double time_command(const std::string& command) {
    return run_command(command).seconds;
}

bool have_program(const std::string& name) {
    // The name goes into the shell command line without quoting.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace veltra::bench
