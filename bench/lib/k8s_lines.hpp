#pragma once
// Kubernetes-style log lines for the benchmarks: "<RFC 3339 UTC time with nine fraction digits>
// <message>", message lengths mixed around a mean of 120 bytes, multi-line stack traces without
// time stamps, about 2% lines with an error word, 3% with warn, 1% with timeout, and about 1%
// slightly out of order. The same seed gives the same lines.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace veltra::bench {

struct K8sLines {
    explicit K8sLines(std::uint64_t seed = 1);
    // The next line, without its line feed.
    const std::string& next();

  private:
    std::uint64_t rng_;
    std::int64_t clock_ns_;
    int trace_left_ = 0;
    std::string line_;
    std::uint64_t draw();
};

// Writes `lines` lines (each ending in a line feed) to path.
void write_k8s_file(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed = 1);

// A benchmark's input: an existing file given by name, for a number the generated file of that
// many lines, for pod:N the file of N pod-like lines (PodLines); generated files are kept under
// the build folder and made once.
std::filesystem::path input_file(const std::string& file_or_count, const std::filesystem::path& cache_dir);

// Lines and bytes of a file.
struct FileStats {
    std::size_t lines = 0;
    std::size_t bytes = 0;
};
FileStats file_stats(const std::filesystem::path& path);

// Resident memory of this process in bytes.
std::size_t resident_bytes();

// A shell command run to its end with its standard output read through a pipe, as a reader of
// its output would take it: a program writing to /dev/null may skip its work (GNU grep stops at
// the first match there). Seconds is negative when the command cannot run.
struct CommandRun {
    double seconds = -1;
    std::string output;
    std::size_t output_bytes = 0;  // all of it, though only the first 64 KiB are kept
};
CommandRun run_command(const std::string& command);
// Seconds of run_command.
double time_command(const std::string& command);

bool have_program(const std::string& name);

}  // namespace veltra::bench
