/*
 * A background thread that writes the store text to `file_`. submit() replaces any text still
 * waiting and counts it; run() takes the waiting text under the mutex, writes it with the lock
 * released so submit() never waits on the disk, then records how many submissions that write
 * covered; flush() waits until that count reaches the number submitted.
 */
#include "platform/shell/store_writer.hpp"

#include <exception>

#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/shell/storage.hpp"

namespace veltra::shell {

namespace {
constexpr const char* kTarget = "veltra::shell";
}

StoreWriter::StoreWriter(std::filesystem::path file)
    : file_(std::move(file)),
      thread_(spawn_named_thread("settings-writer", [this](std::stop_token stop) { run(stop); })) {}

StoreWriter::~StoreWriter() {
    // Flushing before the stop request lets the last submitted text reach the disk before the
    // thread ends.
    flush();
    thread_.request_stop();
    wake_.notify_all();
}

void StoreWriter::submit(std::string text) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(text);
        ++submitted_;
    }
    wake_.notify_all();
}

void StoreWriter::flush() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == submitted_; });
}

void StoreWriter::run(std::stop_token stop) {
    for (;;) {
        std::string text;
        std::uint64_t upto = 0;
        {
            std::unique_lock lock(mutex_);
            // This returns false only when a stop was requested and no text is waiting.
            if (!wake_.wait(lock, stop, [&] { return pending_.has_value(); })) return;
            text = std::move(*pending_);
            pending_.reset();
            // The count includes texts that were replaced before being written. For example, after
            // three submits before the thread wakes, a single write sets finished_ to 3, so
            // flush() returns.
            upto = submitted_;
        }
        // Failures and exceptions are only logged. finished_ still advances, so flush() cannot
        // hang on a write that failed.
        try {
            if (auto written = write_file_atomically(file_, text); !written) {
                VLOG_ERROR(kTarget, "Failed to save the settings store: {}", written.error().full());
            }
        } catch (const std::exception& e) {
            VLOG_ERROR(kTarget, "Failed to save the settings store: {}", e.what());
        } catch (...) {
            VLOG_ERROR(kTarget, "Failed to save the settings store");
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = upto;
        }
        done_.notify_all();
    }
}

}  // namespace veltra::shell
