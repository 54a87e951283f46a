#pragma once
// The worker queue of a tab: the messages its streams and the GUI send to its log processor, and
// the two ends of the queue that carries them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/search.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/text/error.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

// A message into a tab's log processor.
struct WorkerMsg {
    struct AddSearch {
        SearchPtr search;
    };
    struct LogLine {
        std::string pod;
        std::string container;
        std::string line;
    };
    struct SetColumnRegex {
        Regex regex;
    };
    struct Stop {};
    // `count` lines of a file (empty pod and container) in one message, each of them a LogLine
    // for the processor and for the queue, which counts them one by one. They lie in `text`
    // separated by line feeds (the last one has none); one carriage return at the end of a line
    // is not part of it. The text stays in the reader's buffer, which `keep` holds: no line needs
    // a string of its own on the way.
    struct LogLines {
        std::shared_ptr<const void> keep;
        std::string_view text;
        std::size_t count = 0;
    };

    WorkerMsg(AddSearch m) : value(std::move(m)) {}
    WorkerMsg(LogLine m) : value(std::move(m)) {}
    WorkerMsg(SetColumnRegex m) : value(std::move(m)) {}
    WorkerMsg(Stop m) : value(m) {}
    WorkerMsg(LogLines m) : value(std::move(m)) {}

    std::variant<AddSearch, LogLine, SetColumnRegex, Stop, LogLines> value;

    // The lines a message carries: LogLines counts each of its lines.
    std::size_t weight() const {
        auto* l = std::get_if<LogLines>(&value);
        return l ? l->count : 1;
    }
};

// The queue counts a LogLines message as its lines, and cuts one where a limit falls.
struct WorkerMsgWeight {
    static constexpr bool kSplits = true;
    static std::size_t weight(const WorkerMsg& m) { return m.weight(); }
    static WorkerMsg split_front(WorkerMsg& m, std::size_t n);
};

inline constexpr std::size_t kWorkerQueueCapacity = 22000;

// A sending end of a tab's worker queue. Lines wait for room while the queue holds its capacity
// or more; AddSearch, SetColumnRegex and Stop never wait and are never refused for room, because
// their senders may hold the search-state lock that the processor needs to empty the queue. All
// messages keep one FIFO order. A send fails with "channel closed" once the processor is gone.
class WorkerSender {
  public:
    WorkerSender() = default;
    explicit WorkerSender(Sender<WorkerMsg, WorkerMsgWeight> tx) : tx_(std::move(tx)) {}

    // The stop token ends a wait for room (the send then fails with "send cancelled").
    Result<void> send(WorkerMsg msg, std::stop_token stop = {}) const;
    bool is_closed() const { return tx_.is_closed(); }
    std::size_t queued() const { return tx_.queued(); }
    // Waits until at most `level` messages are queued, the processor is gone or `timeout` has
    // passed; false when the stop token fired first.
    bool wait_drained(std::size_t level, std::chrono::nanoseconds timeout, std::stop_token stop = {}) const {
        return tx_.wait_drained(level, timeout, std::move(stop));
    }
    void reset() { tx_.reset(); }

  private:
    mutable Sender<WorkerMsg, WorkerMsgWeight> tx_;
};

// The processor's receiving end; its receive ends once every sender is gone and the queue is empty.
class WorkerReceiver {
  public:
    WorkerReceiver() = default;
    explicit WorkerReceiver(Receiver<WorkerMsg, WorkerMsgWeight> rx) : rx_(std::move(rx)) {}

    // Waits for at least one message, then takes every message ready without waiting, at most max
    // lines and other messages (a LogLines message is cut there); returns how many.
    std::size_t recv_batch(std::vector<WorkerMsg>& out, std::size_t max, std::stop_token stop = {}) {
        return rx_.recv_batch(out, max, stop);
    }
    std::optional<WorkerMsg> try_recv() { return rx_.try_recv(); }
    bool is_closed() const { return rx_.is_closed(); }
    std::size_t queued() const { return rx_.queued(); }

  private:
    Receiver<WorkerMsg, WorkerMsgWeight> rx_;
};

std::pair<WorkerSender, WorkerReceiver> make_worker_queue(std::size_t capacity = kWorkerQueueCapacity);

}  // namespace veltra
