// Saving a tab's rows to a file.
//
// [SECTION] The saves running
// [SECTION] Writing the rows

#include "views/save_log_data_view.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::save_log_data_view";

std::string seconds_text(std::chrono::milliseconds d) {
    return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The saves running
// ---------------------------------------------------------------------------------------------

// Every save's thread, so that the close can wait for them or stop them: a save left running when
// the process ends would leave its partial file behind and read rows while the program's statics
// go away.
class RunningSaves {
  public:
    static RunningSaves& get() {
        static RunningSaves saves;
        return saves;
    }
    // A save still running when the process ends without a close (a test program) is stopped.
    ~RunningSaves() { finish(std::chrono::milliseconds(0)); }

    void start(std::filesystem::path path, std::move_only_function<void(std::stop_token)> work) {
        std::lock_guard lk(mu_);
        reap();
        Job& job = jobs_.emplace_back();
        job.path = std::move(path);
        // The thread marks itself done under the lock, so `job.thread` is set before it can.
        job.thread = std::jthread([this, &job, work = std::move(work)](std::stop_token stop) mutable {
            set_current_thread_name("save-log");
            run_guarded("save-log", [&] { work(stop); });
            work = nullptr;  // the rows go before the close learns that the save ended
            std::lock_guard done_lk(mu_);
            job.done = true;
            cv_.notify_all();
        });
    }

    void finish(std::chrono::milliseconds wait) {
        std::unique_lock lk(mu_);
        reap();
        if (jobs_.empty()) return;
        std::string paths;
        for (const Job& job : jobs_) paths += (paths.empty() ? "" : ", ") + job.path.string();
        VLOG_INFO(kTarget, "Waiting up to {} for {} save{} still running: {}", seconds_text(wait),
                  jobs_.size(), jobs_.size() == 1 ? "" : "s", paths);
        auto all_done = [&] {
            for (const Job& job : jobs_)
                if (!job.done) return false;
            return true;
        };
        if (!cv_.wait_for(lk, wait, all_done)) {
            for (Job& job : jobs_) {
                if (job.done) continue;
                job.thread.request_stop();
                VLOG_WARN(kTarget, "Saving to {} did not finish within {} of the close; ending it",
                          job.path.string(), seconds_text(wait));
            }
            // A stopped save ends at its next row, or within a poll step when it waits for room.
            cv_.wait(lk, all_done);
        }
        reap();
    }

  private:
    RunningSaves() = default;

    struct Job {
        std::filesystem::path path;
        std::jthread thread;
        bool done = false;
    };
    // Joins the saves that are over (their threads only return by now).
    void reap() {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            if (it->thread.joinable()) it->thread.join();
            it = jobs_.erase(it);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Job> jobs_;  // a list: a running thread refers to its own entry
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing the rows
// ---------------------------------------------------------------------------------------------

Result<OutputFile> SaveLogDataView::create_file(const std::filesystem::path& path) {
    return OutputFile::create(path, 0666, OutputFile::WhenFolderRefuses::WriteInPlace);
}

Result<void> SaveLogDataView::write_rows(OutputFile& file, const std::filesystem::path& path,
                                         const SharedRows& rows, std::stop_token stop) {
    const std::size_t n = rows->read()->size();
    VLOG_INFO(kTarget, "Saving {} lines to file {}", n, path.string());
    if (!file.in_place_reason().empty()) {
        VLOG_INFO(kTarget,
                  "Writing {} in place: its folder takes no new file ({}); a failure leaves the lines "
                  "written until then",
                  path.string(), file.in_place_reason());
    }

    // The rows to write are taken under a short hold and written without it: a long hold would
    // keep the processor from inserting, and since a waiting writer goes before new readers, the
    // tab's drawing would wait behind it until the writing ended.
    std::vector<LogDataPtr> picked;
    {
        auto list = rows->read();
        const std::size_t m = std::min(n, list->size());
        picked.assign(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(m));
    }
    file.set_stop(stop);
    // The rows' blocks are unpacked once for a run of rows, not once a row.
    TextReader reader;
    std::size_t written = 0;
    for (const LogDataPtr& row : picked) {
        if (stop.stop_requested()) break;
        std::string_view received, line;
        row->text_in(reader, received, line);
        if (!write_data(file, line) || !write_data(file, "\n")) break;
        ++written;
    }
    picked.clear();

    const std::string left = file.whole_or_nothing() ? fmt::format("{} is left as it was", path.string())
                                                     : fmt::format("{} holds the first {} of the {} lines",
                                                                   path.string(), written, n);
    if (stop.stop_requested()) {
        file.discard();
        VLOG_WARN(kTarget, "Stopped saving to {} after {} of {} lines as the program closes; {}",
                  path.string(), written, n, left);
        return fail("the program closed before the save was done");
    }
    if (auto done = file.commit(); !done) {
        VLOG_ERROR(kTarget, "Failed to write data: {}; {}", done.error().message, left);
        return done;
    }
    VLOG_INFO(kTarget, "Done saving to file");
    return {};
}

void SaveLogDataView::save(OutputFile file, std::filesystem::path path, SharedRows rows) const {
    std::filesystem::path named = path;
    RunningSaves::get().start(
        std::move(named), [file = std::move(file), path = std::move(path), rows = std::move(rows),
                           failures = failures_](std::stop_token stop) mutable {
            if (auto done = write_rows(file, path, rows, stop); !done && !stop.stop_requested()) {
                const char* left = file.whole_or_nothing()
                                       ? "the file is left as it was"
                                       : "the file holds only what was written before the failure";
                std::lock_guard lk(failures->mu);
                failures->texts.push_back(
                    fmt::format("Could not save to {}: {}; {}", path.string(), done.error().message, left));
            }
        });
}

void SaveLogDataView::finish_running(std::chrono::milliseconds wait) {
    RunningSaves::get().finish(wait);
}

void SaveLogDataView::tell_failure(std::string text) const {
    std::lock_guard lk(failures_->mu);
    failures_->texts.push_back(std::move(text));
}

std::vector<std::string> SaveLogDataView::take_failures() const {
    std::lock_guard lk(failures_->mu);
    return std::exchange(failures_->texts, {});
}

}  // namespace veltra
