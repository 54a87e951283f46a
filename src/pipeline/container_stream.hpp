#pragma once
// One container's log stream of a Kubernetes tab: the log request, the cutting of its body into lines,
// the Status replies and the re-attachments.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/kube_client.hpp"
#include "pipeline/log_streams.hpp"
#include "pipeline/worker_queue.hpp"
#include "platform/kube/client.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/watch.hpp"
#include "platform/text/error.hpp"

namespace veltra {

// The most of one pod's reply that is read: far above any pod the API server stores (its objects
// are limited to some 1.5 MiB).
inline constexpr std::size_t kMaxPodBytes = std::size_t{16} << 20;

// The pods of one namespace, reached through one client. Copies share the client.
struct PodApi {
    kube::Client client;
    std::string namespace_;

    std::string pod_path(std::string_view pod) const;
    // A pod's phase, read afresh; nullopt when the reply has none. Fails at once when stop fires.
    Result<std::optional<std::string>> phase(std::string_view pod, std::stop_token stop) const;
};

// A re-attachment asks at least this many seconds back.
inline constexpr std::int64_t kReattachSinceSeconds = 5;

// How far back a re-attachment that knows no line of the container asks when the previous reply
// ended that long ago: the whole time in between (pod read and pauses included) and a little
// more, never less than kReattachSinceSeconds.
std::int64_t reattach_since_seconds(std::chrono::nanoseconds since_reply_ended);

// Where a log request starts: `seconds` before the server's now ("sinceSeconds"), or, when `time`
// is set, at the whole second of that instant ("sinceTime", UTC nanoseconds since the epoch).
struct LogStart {
    std::int64_t seconds = 0;
    std::optional<std::int64_t> time;
};

// The log request's query: container, follow, previous, sinceSeconds or sinceTime, tailLines,
// timestamps, in that order. Previous logs are the last 50000 lines of the container's previous
// instance and ignore `start`.
std::string log_query(std::string_view container, bool load_previous_logs, LogStart start);

// Where a container's log is taken up again after a reply ended: at the second of the last line
// received. The API server counts a log's start in whole seconds, so a reply asked from there
// begins with lines of that second that came before; they are known here by their time stamp
// and a hash of their text, and dropped, so that no line is handed on twice.
class ResumePoint {
  public:
    // A new reply begins: its first lines may be ones received before.
    void begin_reply() { matched_ = 0, matching_ = true; }
    // Takes one line of a reply, as cut from the body; false when it was received before.
    bool take(std::string_view raw);
    // The time stamp of the last line received that had one, UTC nanoseconds.
    std::optional<std::int64_t> last_time() const { return last_; }

  private:
    struct Seen {
        std::int64_t time;
        std::size_t hash;
        bool operator==(const Seen&) const = default;
    };
    std::optional<std::int64_t> last_;
    std::vector<Seen> second_;  // the lines received whose time is not before last_'s second
    std::size_t matched_ = 0;   // lines of this reply found in second_, in order
    bool matching_ = false;
};

// The code of a line that reads as an API server Status object (JSON object or array); lines
// stamped with a log timestamp never do. A Status without a code has code 0.
std::optional<std::uint16_t> status_code_of(std::string_view line);

// Cuts a byte stream into lines at line feeds; a carriage return before one stays. Bytes after
// the last line feed wait for the next append. A line longer than max_line bytes is handed out
// with its first max_line bytes as soon as they are in, and the rest of it is dropped up to its
// line feed, so that the cutter never holds much more than max_line bytes.
class LineCutter {
  public:
    explicit LineCutter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}
    // The views next() handed out stay valid until this call.
    void append(std::string_view bytes);
    // The next complete line, without its line feed, as raw bytes.
    std::optional<std::string_view> next();
    // Bytes held that belong to no complete line yet.
    std::size_t held() const { return buf_.size() - pos_; }
    // Whether the line next() handed out last was cut to max_line bytes.
    bool last_was_cut() const { return last_cut_; }

  private:
    std::string_view cut_line();
    std::string buf_;
    std::size_t max_;
    std::size_t pos_ = 0;    // start of the first line not handed out
    std::size_t scan_ = 0;   // bytes before this hold no line feed after pos_
    bool skipping_ = false;  // the rest of a cut line is being dropped
    bool last_cut_ = false;
};

// What one container stream is given.
struct ContainerStreamArgs {
    std::string pod;
    std::string container;
    PodApi pods;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    std::int64_t since_seconds = 0;
    bool load_previous_logs = false;
    SharedNotices notices;  // may be null
};

// The pauses of a container stream; tests shorten them.
struct ContainerStreamPauses {
    std::chrono::nanoseconds before_reattach = std::chrono::seconds(2);
    // The longest rest of a stream that found the queue running full.
    std::chrono::nanoseconds queue_full = std::chrono::milliseconds(200);
};

// Above this many waiting messages a stream rests after its line until the processor has worked
// the queue down to kQueueResumeAt, or for queue_full at most.
inline constexpr std::size_t kQueueRunningFull = 20000;
// Two full batches of the processor still wait at this level, so it never runs dry while the
// streams wake up, and the streams have room for thousands of lines before they rest again.
inline constexpr std::size_t kQueueResumeAt = 10000;

// Follows one container's log, attaching again after each reply until the tab forbids it, the
// pod has finished, or the runtime shuts down (`stop`).
void container_stream_task(ContainerStreamArgs args, std::stop_token stop, ContainerStreamPauses pauses = {});

// kube_stream_task with chosen pauses for its container streams.
void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop,
                      ContainerStreamPauses pauses);

}  // namespace veltra
