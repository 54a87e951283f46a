#pragma once
// The scenario a fake cluster serves, read from YAML (format in tools/fake-kube/README.md).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_kube.hpp"
#include "platform/text/error.hpp"

namespace veltra::fake_kube {

// N lines that were written before the server started, made on demand so that a benchmark's half a
// million lines cost no memory: line i (0-based) is stamped first_ns + i * interval_ns.
struct PrewrittenDef {
    std::uint64_t count = 0;
    std::string text;  // "{n}" becomes the 1-based line number
    std::int64_t first_ns = 0;
    std::int64_t interval_ns = 1'000'000;
};

// Lines written while the server runs: line k (0-based) is due at start + (k + 1) / rate seconds.
struct GeneratorDef {
    double rate = 0;                 // lines per second; 0 = none
    std::vector<std::string> texts;  // cycled; "{n}" = 1-based number, "{r}" = a number 1..999 from n
    std::optional<std::uint64_t> count;
};

// What one instance of a container has written.
struct LogDef {
    std::vector<LogLine> lines;  // fixed lines, before the pre-written ones
    PrewrittenDef prewritten;
    GeneratorDef generate;
};

struct StatusReply {
    int code = 500;
    std::string reason;
    std::string message;
};

enum class ContainerState { Running, Waiting, Terminated };

struct ContainerDef {
    std::string name;
    std::string image;
    ContainerState state = ContainerState::Running;
    std::string reason;  // waiting or terminated reason
    int exit_code = 0;
    int restarts = 0;
    LogDef log;
    std::optional<LogDef> previous;
    bool ends = false;                         // the followed log ends once everything is written
    std::optional<std::uint64_t> break_after;  // the stream is cut (no final chunk) after this many lines
    std::optional<StatusReply> error;          // the log request answers with this Status
    bool silent = false;                       // the log request is never answered
};

struct PodDef {
    std::string name;
    std::string ns;
    std::string phase = "Running";
    std::int64_t created_ns = 0;
    std::string node;  // empty: not scheduled yet, log requests answer 204
    std::string uid;
    std::map<std::string, std::string> labels;
    std::vector<ContainerDef> init_containers;
    std::vector<ContainerDef> containers;
};

struct NamespaceDef {
    std::string name;
    std::int64_t created_ns = 0;
    std::string uid;
};

struct StaticFile {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

struct Scenario {
    std::vector<NamespaceDef> namespaces;
    std::vector<PodDef> pods;
    std::string viewer_namespace;  // the namespace of the restricted user's context
    Mode mode = Mode::Normal;
    std::map<std::string, StaticFile> statics;
    std::set<std::string> endless;  // paths whose replies never end
};

// Relative times in the scenario ("created_ago", lines without a stamp) count back from start_ns.
Result<Scenario> parse_scenario(std::string_view yaml, std::int64_t start_ns);

// Line text with the generator's placeholders filled in.
std::string expand_template(std::string_view text, std::uint64_t n);

}  // namespace veltra::fake_kube
