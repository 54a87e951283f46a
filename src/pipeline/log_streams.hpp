#pragma once
// The streams of a tab: the handle that stops them, the file tail of a file tab and the stream task
// of a Kubernetes tab.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pipeline/listings.hpp"
#include "pipeline/log_rows.hpp"
#include "pipeline/search_svc.hpp"
#include "pipeline/worker_queue.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/watch.hpp"

namespace veltra {

class Runtime;

// The longest line a stream or a file tail hands on: a longer line keeps its first this many
// bytes, and the rest of it, up to its line feed, is skipped with a warning record. A line of
// tens of megabytes is still shown whole; a source that never sends a line feed (a device, a
// sparse file, a broken writer) cannot grow a line without bound.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// What a tab's streams have to tell the person who looks at the tab: a file that cannot be read,
// a stream cut by its connection, a task ended by a failure. The tasks tell, from any thread; the
// tab takes the new notices once per frame (each becomes an error toast) and shows the notice
// that ended its streams in its area while it has no rows.
class StreamNotices {
  public:
    // `wake` asks for a frame; it runs after each notice.
    explicit StreamNotices(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // A notice; `ended`: the tab's streams read nothing more.
    void tell(std::string text, bool ended);
    // The notices told since the last call, oldest first.
    std::vector<std::string> take_new();
    // The last notice that ended the tab's streams, if any.
    std::optional<std::string> ended() const;

  private:
    std::function<void()> wake_;
    mutable std::mutex mu_;
    std::vector<std::string> new_;
    std::optional<std::string> ended_;
};
using SharedNotices = std::shared_ptr<StreamNotices>;

// The handle of a tab's streams. Owned by one log tab; releasing it (dropping it or assigning
// another handle over it) stops the tab's stream tasks and its processor.
class LogStreamData {
  public:
    LogStreamData(WatchSender<bool> stop_tx, std::shared_ptr<RwLock<bool>> stopped, SharedRows data,
                  SharedSearchSvc search_svc);
    LogStreamData(LogStreamData&& o) noexcept = default;
    // The new handle is in place before the old one is released, so a replaced stream stops after
    // its successor has started.
    LogStreamData& operator=(LogStreamData&& o) noexcept;
    LogStreamData(const LogStreamData&) = delete;
    ~LogStreamData();

    WatchSender<bool> stop_tx;              // the tab's stop signal
    std::shared_ptr<RwLock<bool>> stopped;  // forbids container streams to attach again
    SharedRows data;                        // the tab's rows
    SharedSearchSvc search_svc;             // the tab's search state
    SharedNotices notices;                  // what the streams told; none for a tab made by hand
    std::stop_source released;              // fired by the release: the processor's long passes give up

  private:
    void release() noexcept;
};

// "Clear log data": the rows go, and every search's findings and counts with them, in one hold of
// the row list and then the search state. A run of rows the processor puts in meanwhile is thus
// gone or kept whole: its rows, their marks, findings and counts alike. The searches stay, and so
// do the minutes the tab has seen. Result: the number of rows it took.
std::size_t clear_log_data(const SharedRows& rows, const SharedSearchSvc& search_svc);

// What the Kubernetes stream task of a tab is given.
struct KubeStreamArgs {
    std::string kube_context;
    std::vector<PodData> pods;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    std::int64_t since_seconds = 0;
    bool load_previous_logs = false;
    SharedNotices notices;  // may be null
};

// The Kubernetes stream task of a tab: builds the client for the context and follows every
// container of every pod. Runs on a thread of its own; `stop` fires when the runtime shuts down.
void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop);

// The file tail of a file tab: follows the file from its start until the stop signal fires.
// Lines longer than max_line bytes are cut (kMaxLineBytes; tests choose a smaller cap).
// Failures are told to `notices` (may be null).
void file_stream_task(std::filesystem::path path, WatchReceiver<bool> stop_rx, WorkerSender tx,
                      std::stop_token stop, SharedNotices notices = {}, std::size_t max_line = kMaxLineBytes);

}  // namespace veltra
