#include "pipeline/log_streams.hpp"

#include "platform/runtime/log.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::kube_svc";
}  // namespace

void StreamNotices::tell(std::string text, bool ended) {
    {
        std::lock_guard lk(mu_);
        if (ended) ended_ = text;
        new_.push_back(std::move(text));
    }
    if (wake_) wake_();
}

std::vector<std::string> StreamNotices::take_new() {
    std::lock_guard lk(mu_);
    return std::exchange(new_, {});
}

std::optional<std::string> StreamNotices::ended() const {
    std::lock_guard lk(mu_);
    return ended_;
}

LogStreamData::LogStreamData(WatchSender<bool> stop, std::shared_ptr<RwLock<bool>> flag, SharedRows rows,
                             SharedSearchSvc svc)
    : stop_tx(std::move(stop)), stopped(std::move(flag)), data(std::move(rows)), search_svc(std::move(svc)) {}

LogStreamData& LogStreamData::operator=(LogStreamData&& o) noexcept {
    if (this != &o) {
        LogStreamData old(std::move(*this));  // released on the way out, after the new one is in
        stop_tx = std::move(o.stop_tx);
        stopped = std::move(o.stopped);
        data = std::move(o.data);
        search_svc = std::move(o.search_svc);
        notices = std::move(o.notices);
        released = std::move(o.released);
    }
    return *this;
}

LogStreamData::~LogStreamData() {
    release();
}

void LogStreamData::release() noexcept {
    if (!search_svc) return;  // moved from
    // The send fails only when no stream task is left to hear it: the stream has stopped on its
    // own (a file that could not be opened, a pod that ended, a context without a client), and
    // stopping it again is nothing to report.
    if (auto r = stop_tx.send(true); !r) VLOG_DEBUG(kTarget, "Log stream had already stopped");
    if (stopped) *stopped->write() = true;
    // The sender is copied out under the lock and used after it: the processor takes this lock
    // for every row, so nothing may wait on the queue while holding it (Stop never waits anyway).
    WorkerSender tx = search_svc->read()->tx;
    if (auto r = tx.send(WorkerMsg::Stop{}); !r)
        VLOG_ERROR(kTarget, "Failed to stop search svc: {}", r.error().message);
    // A search or a column pattern the processor is running over every row ends now rather than
    // when it comes to the Stop: nobody will see what it finds.
    released.request_stop();
    stop_tx.reset();
    stopped.reset();
    data.reset();
    search_svc.reset();
    notices.reset();
}

std::size_t clear_log_data(const SharedRows& rows, const SharedSearchSvc& search_svc) {
    auto list = rows->write();
    auto state = search_svc->write();
    const std::size_t taken = list->size();
    list->clear();
    for (auto& [search, found] : state->findings) found.clear();
    state->timeline.clear();
    return taken;
}

}  // namespace veltra
