#include "views/save_log_data_view.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::save_log_data_view";

// A name beside the target that no other save (of this or another instance) uses.
std::filesystem::path temp_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return target.parent_path() / fmt::format(".{}.{}-{}-{:x}.part", target.filename().string(), ::getpid(),
                                              counter.fetch_add(1), static_cast<unsigned long long>(now));
}
}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // The file the link names is the one replaced; the link stays.
        std::error_code ec;
        auto real = std::filesystem::canonical(path, ec);
        if (!ec) target = real;
        exists = ::stat(target.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail(std::strerror(errno));
        return OutputFile(fd, target, {});
    }
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path temp = temp_name(target);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0) return fail(std::strerror(errno));
        // The saved file keeps the permissions of the one it replaces.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        return OutputFile(fd, target, std::move(temp));
    }
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, {})),
      error_(std::move(o.error_)) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::exchange(o.fd_, -1);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, {});
        error_ = std::move(o.error_);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

Result<void> OutputFile::commit() {
    if (error_.empty() && !temp_.empty() && ::fsync(fd_) != 0) set_error(std::strerror(errno));
    if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty()) set_error(std::strerror(errno));
    fd_ = -1;
    if (error_.empty() && !temp_.empty()) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            set_error(std::strerror(errno));
        else
            temp_.clear();
    }
    discard();
    if (!error_.empty()) return fail(error_);
    return {};
}

bool write_data(OutputFile& file, std::string_view piece) {
    if (!file.error().empty()) return false;
    while (!piece.empty()) {
        const ssize_t n = ::write(file.fd(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            file.set_error(std::strerror(errno));
            return false;
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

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
    for (const LogDataPtr& row : picked)
        if (!write_data(file, row->line()) || !write_data(file, "\n")) break;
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
