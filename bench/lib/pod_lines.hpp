#pragma once
// Pod-like log lines for the benchmarks, nearer to what real services write than K8sLines: the
// Kubernetes time stamp, then one of three shapes — a JSON record, an access-log line or a klog
// line — carrying random request ids, trace ids, addresses, durations and sizes, so that the text
// compresses about as well as real logs do. About 2% of lines hold an error word, 3% warn and 1% a
// timeout; the same seed gives the same lines.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace veltra::bench {

class PodLines {
  public:
    explicit PodLines(std::uint64_t seed = 1);
    // The next line, without its line feed.
    const std::string& next();

  private:
    std::uint64_t rng_;
    std::int64_t clock_ns_;
    std::string line_;
    std::uint64_t draw();
    void hex(std::size_t digits);
    void json(std::string_view level, std::string_view msg);
    void access(bool error);
    void klog(char severity, std::string_view msg);
};

// Writes `lines` pod-like lines (each ending in a line feed) to path.
void write_pod_file(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed = 1);

}  // namespace veltra::bench
