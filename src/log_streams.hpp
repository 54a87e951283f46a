#pragma once
// The streams of a tab: the handle that stops them, the file tail of a file tab and the stream task
// of a Kubernetes tab.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "listings.hpp"
#include "log_rows.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/watch.hpp"
#include "search_svc.hpp"
#include "worker_queue.hpp"

namespace veltra {

class Runtime;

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

  private:
    void release() noexcept;
};

// What the Kubernetes stream task of a tab is given.
struct KubeStreamArgs {
    std::string kube_context;
    std::vector<PodData> pods;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    std::int64_t since_seconds = 0;
    bool load_previous_logs = false;
};

// The Kubernetes stream task of a tab: builds the client for the context and follows every
// container of every pod. Runs on a thread of its own; `stop` fires when the runtime shuts down.
void kube_stream_task(Runtime& runtime, KubeStreamArgs args, std::stop_token stop);

// The file tail of a file tab: follows the file from its start until the stop signal fires.
void file_stream_task(std::filesystem::path path, WatchReceiver<bool> stop_rx, WorkerSender tx,
                      std::stop_token stop);

}  // namespace veltra
