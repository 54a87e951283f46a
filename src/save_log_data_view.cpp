#include "save_log_data_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::save_log_data_view";
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::strerror(errno));
    return OutputFile(fd);
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void write_data(const OutputFile& file, std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t n = ::write(file.fd(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            VLOG_ERROR(kTarget, "Failed to write data: {}", std::strerror(errno));
            return;
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SaveLogDataView::write_rows(const OutputFile& file, const std::filesystem::path& path,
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
    for (const LogDataPtr& row : picked) {
        write_data(file, row->line());
        write_data(file, "\n");
    }
    VLOG_INFO(kTarget, "Done saving to file");
}

void SaveLogDataView::save(OutputFile file, std::filesystem::path path, SharedRows rows) const {
    std::thread([file = std::move(file), path = std::move(path), rows = std::move(rows)]() mutable {
        set_current_thread_name("save-log");
        run_guarded("save-log", [&] { write_rows(file, path, rows); });
    }).detach();
}

}  // namespace veltra
