/*
 * Sends are routed by message kind, and the queue's weight hooks let a receive limit fall inside a
 * LogLines batch by cutting it at a line feed. Both parts of a cut share the same `keep`, so the
 * reader's buffer lives on until both are handled.
 */
#include "pipeline/worker_queue.hpp"

#include <utility>

namespace veltra {

Result<void> WorkerSender::send(WorkerMsg msg, std::stop_token stop) const {
    // Only lines take the waiting send; every other kind goes through send_now.
    if (std::holds_alternative<WorkerMsg::LogLine>(msg.value) ||
        std::holds_alternative<WorkerMsg::LogLines>(msg.value))
        return tx_.send(std::move(msg), std::move(stop));
    return tx_.send_now(std::move(msg));
}

// Precondition: n is below `count`, so each of the first n lines ends in a line feed and memchr
// always finds one. For "a\nb\nc" with n 2, `at` becomes 2, then 4; the front is "a\nb" and the
// rest is "c" with count 1.
WorkerMsg WorkerMsgWeight::split_front(WorkerMsg& m, std::size_t n) {
    auto& lines = std::get<WorkerMsg::LogLines>(m.value);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i)
        at = static_cast<std::size_t>(
                 static_cast<const char*>(std::memchr(lines.text.data() + at, '\n', lines.text.size() - at)) -
                 lines.text.data()) +
             1;
    WorkerMsg::LogLines front{lines.keep, lines.text.substr(0, at - 1), n};
    lines.text.remove_prefix(at);
    lines.count -= n;
    return front;
}

std::pair<WorkerSender, WorkerReceiver> make_worker_queue(std::size_t capacity) {
    auto [tx, rx] = make_channel<WorkerMsg, WorkerMsgWeight>(capacity);
    return {WorkerSender(std::move(tx)), WorkerReceiver(std::move(rx))};
}

}  // namespace veltra
