#include "platform/runtime/output_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace veltra {

namespace {

// A name beside the target that no other save (of this or another instance) uses.
std::filesystem::path temp_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return target.parent_path() / fmt::format(".{}.{}-{}-{:x}.part", target.filename().string(), ::getpid(),
                                              counter.fetch_add(1), static_cast<unsigned long long>(now));
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, mode_t new_mode,
                                      WhenFolderRefuses refused) {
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
        // A pipe or a device may never take the next piece: its writes wait in poll, where a stop
        // reaches them.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail(std::strerror(errno));
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
            (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        return OutputFile(fd, target, {});
    }
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path temp = temp_name(target);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode);
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0 && exists && refused == WhenFolderRefuses::WriteInPlace &&
            (errno == EACCES || errno == EPERM)) {
            const std::string reason = std::strerror(errno);
            const int in_place = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            // The target cannot be written either: the folder's refusal is what the person is told.
            if (in_place < 0) return fail(reason);
            OutputFile file(in_place, target, {});
            file.in_place_reason_ = reason;
            return file;
        }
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
      whole_(o.whole_),
      in_place_reason_(std::move(o.in_place_reason_)),
      error_(std::move(o.error_)),
      stop_(std::move(o.stop_)) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = std::exchange(o.fd_, -1);
        target_ = std::move(o.target_);
        temp_ = std::exchange(o.temp_, {});
        whole_ = o.whole_;
        in_place_reason_ = std::move(o.in_place_reason_);
        error_ = std::move(o.error_);
        stop_ = std::move(o.stop_);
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
        if (n >= 0) {
            piece.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            file.set_error(std::strerror(errno));
            return false;
        }
        // A pipe or device without room: wait for it, looking at the stop now and then.
        if (file.stop().stop_requested()) {
            file.set_error("stopped");
            return false;
        }
        struct pollfd p {
            file.fd(), POLLOUT, 0
        };
        (void)::poll(&p, 1, 100);
    }
    return true;
}

}  // namespace veltra
