// The file tail of a file tab: reads the file in blocks, hands its lines to the worker queue in runs,
// and waits at its end (or, for pipes and FIFOs, in poll) for more or for the stop signal.
#include "pipeline/log_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/runtime/log.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::kube_svc";
constexpr auto kEndOfFileWait = std::chrono::milliseconds(500);
constexpr std::size_t kReadSize = 8192;
// Lines are read into blocks of this size and handed on from there; the processor copies what a
// row keeps, and the block comes back for the next lines.
constexpr std::size_t kBlockSize = 256 * 1024;

// Text blocks that the processor hands back once it has made rows of their lines: reused, they
// stay in the cache and cost the allocator nothing.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
  public:
    // A block of at least `size` bytes, shared by the messages cut from it.
    std::shared_ptr<char[]> take(std::size_t size) {
        std::unique_ptr<char[]> b;
        if (size == kBlockSize) {
            std::lock_guard lk(mu_);
            if (!free_.empty()) {
                b = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!b) b.reset(new char[size]);
        if (size != kBlockSize) return std::shared_ptr<char[]>(b.release(), std::default_delete<char[]>());
        return std::shared_ptr<char[]>(b.release(),
                                       [pool = shared_from_this()](char* p) { pool->give_back(p); });
    }

  private:
    void give_back(char* p) {
        std::unique_ptr<char[]> b(p);
        std::lock_guard lk(mu_);
        if (free_.size() < kKept) free_.push_back(std::move(b));
    }
    static constexpr std::size_t kKept = 16;  // a full queue's worth (22000 lines), and some
    std::mutex mu_;
    std::vector<std::unique_ptr<char[]>> free_;
};

// Reads a file into text blocks, 8 KiB at a time, and cuts it into runs of lines at line feeds.
// At the end of the file the text after the last line feed is handed out as a line of its own.
// A line longer than max_line bytes is handed out with its first max_line bytes, and the rest of
// it is read and dropped up to its line feed.
class LineReader {
  public:
    LineReader(int fd, std::size_t max_line)
        : fd_(fd), max_(max_line), pool_(std::make_shared<BlockPool>()) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader&) = delete;

    enum class Got { Lines, End, Error, Blocked, Skipped };

    // Lines: `out` holds the lines read. Blocked: a pipe has nothing to read yet. Skipped: a piece
    // of a cut line was read and dropped (a source that never ends is read piece by piece, so
    // that the caller can stop in between).
    Got next(WorkerMsg::LogLines& out, std::string& error) {
        cut_ = false;
        for (;;) {
            if (rescan_) {
                // Lines read with the end of a cut line wait in the block.
                rescan_ = false;
                if (take_lines(block_.get() + start_, out)) return Got::Lines;
            }
            if (!block_ || size_ - fill_ < kReadSize) new_block();
            // The rest of a cut line is dropped: it may be read in as large pieces as fit.
            const std::size_t want = skipping_ ? size_ - fill_ : kReadSize;
            ssize_t r = ::read(fd_, block_.get() + fill_, want);
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::Blocked;
                error = std::strerror(errno);
                return Got::Error;
            }
            if (r == 0) {
                if (start_ == fill_) return Got::End;
                return cut(fill_, 1, out);  // the text after the last line feed
            }
            const char* from = block_.get() + fill_;
            fill_ += static_cast<std::size_t>(r);
            remember(from, static_cast<std::size_t>(r));
            if (skipping_) {
                const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(r));
                start_ =
                    nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block_.get()) + 1 : fill_;
                skipping_ = nl == nullptr;
                rescan_ = nl != nullptr;
                if (skipping_) return Got::Skipped;
                continue;
            }
            if (take_lines(from, out)) return Got::Lines;
            if (fill_ - start_ > max_) {
                // No line feed within the cap: the line is handed out cut, and the rest dropped.
                cut_ = true;
                skipping_ = true;
                return cut(start_ + max_, 1, out, fill_ - start_ - max_);
            }
        }
    }

    // Whether the last lines handed out ended with a line cut to the cap.
    bool last_was_cut() const { return cut_; }

    // At the end of the file, and again after the wait there: a file now shorter than what was
    // read has been truncated under the reader (rotation by copy and truncate), and one whose last
    // bytes read are no longer what they were has been truncated and written again in the
    // meantime. Either is read again from its start; otherwise the text written before the old
    // end would never be read and the first line after it would be cut.
    bool rewind_if_truncated() {
        struct stat st {};
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at <= 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (st.st_size >= at) {
            if (recent_len_ == 0) return false;
            char now[kRecent];
            const auto len = static_cast<off_t>(recent_len_);
            if (::pread(fd_, now, recent_len_, at - len) != len ||
                std::memcmp(now, recent_.data(), recent_len_) == 0)
                return false;
        } else {
            // Files of /proc and /sys tell a size of 0 or a page whatever they hold: only a file
            // whose last byte read is gone has shrunk.
            char last;
            if (::pread(fd_, &last, 1, at - 1) != 0) return false;
        }
        if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
        start_ = fill_;
        skipping_ = rescan_ = false;
        recent_len_ = 0;
        return true;
    }

  private:
    static constexpr std::size_t kRecent = 64;

    // The last bytes read before the file's position, to tell a rewritten file by.
    void remember(const char* p, std::size_t n) {
        if (n >= kRecent) {
            std::memcpy(recent_.data(), p + n - kRecent, kRecent);
            recent_len_ = kRecent;
            return;
        }
        const std::size_t keep = std::min(recent_len_, kRecent - n);
        std::memmove(recent_.data(), recent_.data() + recent_len_ - keep, keep);
        std::memcpy(recent_.data() + keep, p, n);
        recent_len_ = keep + n;
    }

    // The lines that end in [from, fill_), from start_ on; false when no line feed is there. A
    // first line longer than the cap is handed out alone, cut, and the rest waits for a rescan.
    bool take_lines(const char* from, WorkerMsg::LogLines& out) {
        const char* end = block_.get() + fill_;
        const char* first = static_cast<const char*>(std::memchr(from, '\n', end - from));
        if (first == nullptr) return false;
        const auto first_at = static_cast<std::size_t>(first - block_.get());
        if (first_at - start_ > max_) {
            cut_ = true;
            rescan_ = true;
            cut(start_ + max_, 1, out, first_at - start_ - max_ + 1);
            return true;
        }
        std::size_t lines = 1;
        const char* last = first;
        for (const char* p = first + 1; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p) {
            ++lines;
            last = p;
        }
        cut(static_cast<std::size_t>(last - block_.get()), lines, out, 1);
        return true;
    }

    // Hands out the text from start_ to end as `lines` lines; `skip` bytes after end (its line
    // feed) belong to nobody.
    Got cut(std::size_t end, std::size_t lines, WorkerMsg::LogLines& out, std::size_t skip = 0) {
        out.keep = block_;
        out.text = std::string_view(block_.get() + start_, end - start_);
        out.count = lines;
        start_ = end + skip;
        return Got::Lines;
    }

    // The text of an unfinished line moves to the front of the new block; a line longer than a
    // block gets a block of its own, twice its length.
    void new_block() {
        const std::size_t held = fill_ - start_;
        const std::size_t size = held + kReadSize <= kBlockSize ? kBlockSize : 2 * (held + kReadSize);
        auto next = pool_->take(size);
        if (held) std::memcpy(next.get(), block_.get() + start_, held);
        block_ = std::move(next);
        size_ = size;
        start_ = 0;
        fill_ = held;
    }

    int fd_;
    std::size_t max_;
    std::shared_ptr<BlockPool> pool_;
    std::shared_ptr<char[]> block_;
    std::size_t size_ = 0;
    std::size_t start_ = 0;  // the first byte not handed out
    std::size_t fill_ = 0;   // the end of what was read
    bool skipping_ = false;  // the rest of a cut line is being dropped
    bool rescan_ = false;    // lines after a cut line wait in the block
    bool cut_ = false;
    std::array<char, kRecent> recent_{};
    std::size_t recent_len_ = 0;
};

// A descriptor that becomes readable when the tab's stop signal fires or the runtime shuts down,
// for a tail that waits in poll() on a pipe; it also cuts short a wait for room in the queue.
class StopWake {
  public:
    StopWake(WatchReceiver<bool>& stop_rx, const std::stop_token& stop)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), on_signal_(stop_rx.add_waker([this] { fire(); })) {
        on_shutdown_.emplace(stop, [this] { fire(); });
    }
    ~StopWake() {
        // Neither waker runs once these are gone; only then is the descriptor closed.
        on_signal_ = WatchWaker();
        on_shutdown_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    StopWake(const StopWake&) = delete;

    int fd() const { return fd_; }
    std::stop_token token() const { return cut_.get_token(); }

  private:
    void fire() {
        cut_.request_stop();
        const std::uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }
    int fd_;
    std::stop_source cut_;
    WatchWaker on_signal_;
    std::optional<std::stop_callback<std::function<void()>>> on_shutdown_;
};

// Opens without waiting: a FIFO with no writer yet would keep a plain open waiting until one
// comes. Pipes, FIFOs and terminals stay non-blocking, so that reading them can wait in poll();
// -1 and errno when the file cannot be opened.
int open_for_tail(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Tells a failure to the record and, when there is one to tell, to the tab.
void tell(const SharedNotices& notices, const std::string& text, bool ended) {
    VLOG_ERROR(kTarget, "{}", text);
    if (notices) notices->tell(text, ended);
}

void follow(const std::filesystem::path& path, int fd, WatchReceiver<bool>& stop_rx, WorkerSender& tx,
            const std::stop_token& stop, const SharedNotices& notices, std::size_t max_line) {
    LineReader reader(fd, max_line);
    StopWake wake(stop_rx, stop);
    WorkerMsg::LogLines lines;
    std::string error;
    for (;;) {
        if (stop_rx.changed_or_closed() || stop.stop_requested()) break;
        auto got = reader.next(lines, error);
        if (got == LineReader::Got::Lines) {
            if (reader.last_was_cut())
                VLOG_WARN(
                    kTarget,
                    "A line of {} is longer than {} bytes: it is cut there and the rest of it is skipped",
                    path.string(), max_line);
            if (auto r = tx.send(WorkerMsg::LogLines{std::move(lines)}, wake.token()); !r) {
                if (wake.token().stop_requested()) break;
                // Nobody takes the lines any more: reading on would only drop them one by one.
                VLOG_ERROR(kTarget, "Could not send data: {}", r.error().message);
                tell(notices, "Stopped reading " + path.string() + ": its rows are no longer taken in", true);
                break;
            }
            lines = {};
            continue;
        }
        if (got == LineReader::Got::Skipped) continue;
        if (got == LineReader::Got::Blocked) {
            // A pipe with nothing to read: wait for its writer or the stop, whichever comes first.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if (fds[1].revents) break;
            continue;
        }
        if (got == LineReader::Got::End && reader.rewind_if_truncated()) {
            VLOG_WARN(kTarget, "File truncated, reading it again from its start");
            continue;
        }
        if (got == LineReader::Got::Error) VLOG_ERROR(kTarget, "Failed to read file: {}", error);
        // At the end of the file, and after a failed read, wait before reading on; a stop ends
        // the wait at once.
        if (stop_rx.wait_for(kEndOfFileWait, stop) != WatchWait::TimedOut) break;
        // Truncated and written again during the wait: the size alone may not tell.
        if (got == LineReader::Got::End && reader.rewind_if_truncated())
            VLOG_WARN(kTarget, "File truncated, reading it again from its start");
    }
}

}  // namespace

void file_stream_task(std::filesystem::path path, WatchReceiver<bool> stop_rx, WorkerSender tx,
                      std::stop_token stop, SharedNotices notices, std::size_t max_line) {
    VLOG_INFO(kTarget, "Starting file stream");
    const int fd = open_for_tail(path);
    if (fd < 0) {
        const int err = errno;
        tell(notices, fmt::format("Could not open {}: {}", path.string(), std::strerror(err)), true);
        return;
    }
    try {
        follow(path, fd, stop_rx, tx, stop, notices, max_line);
    } catch (const std::exception& e) {
        tell(notices, fmt::format("Stopped reading {}: {}", path.string(), e.what()), true);
        return;
    }
    VLOG_INFO(kTarget, "Closing file stream");
}

}  // namespace veltra
