#include "views/save_log_data_view.hpp"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::save_log_data_view";

}  // namespace

Result<void> SaveLogDataView::write_rows(OutputFile& file, const std::filesystem::path& path,
                                         const SharedRows& rows) {
    const std::size_t n = rows->read()->size();
    VLOG_INFO(kTarget, "Saving {} lines to file {}", n, path.string());

    // The rows to write are taken under a short hold and written without it: a long hold would
    // keep the processor from inserting, and since a waiting writer goes before new readers, the
    // tab's drawing would wait behind it until the writing ended.
    std::vector<LogDataPtr> picked;
    {
        auto list = rows->read();
        const std::size_t m = std::min(n, list->size());
        picked.assign(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(m));
    }
    // The rows' blocks are unpacked once for a run of rows, not once a row.
    TextReader reader;
    for (const LogDataPtr& row : picked) {
        std::string_view received, line;
        row->text_in(reader, received, line);
        if (!write_data(file, line) || !write_data(file, "\n")) break;
    }
    if (auto done = file.commit(); !done) {
        VLOG_ERROR(kTarget, "Failed to write data: {}; {} is left as it was", done.error().message,
                   path.string());
        return done;
    }
    VLOG_INFO(kTarget, "Done saving to file");
    return {};
}

void SaveLogDataView::save(OutputFile file, std::filesystem::path path, SharedRows rows) const {
    std::thread([file = std::move(file), path = std::move(path), rows = std::move(rows),
                 failures = failures_]() mutable {
        set_current_thread_name("save-log");
        run_guarded("save-log", [&] {
            if (auto done = write_rows(file, path, rows); !done) {
                std::lock_guard lk(failures->mu);
                failures->texts.push_back(fmt::format("Could not save to {}: {}; the file is left as it was",
                                                      path.string(), done.error().message));
            }
        });
    }).detach();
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
