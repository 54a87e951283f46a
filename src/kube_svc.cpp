#include "kube_svc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"
#include "util.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// Searches and the worker queue
// ---------------------------------------------------------------------------------------------

SearchPtr Search::from_saved_search(const SavedSearch& saved) {
    return std::make_shared<Search>(saved.query, Uuid::new_v4(), saved.name, saved.icon, saved.color);
}

Result<void> WorkerSender::send(WorkerMsg msg, std::stop_token stop) const {
    if (std::holds_alternative<WorkerMsg::LogLine>(msg.value) || std::holds_alternative<WorkerMsg::LogLines>(msg.value))
        return tx_.send(std::move(msg), std::move(stop));
    return tx_.send_now(std::move(msg));
}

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

SearchSvc::SearchSvc(WorkerSender sender, std::vector<SearchPtr> list) : searches(std::move(list)), tx(std::move(sender)) {
    for (const auto& s : searches) findings.try_emplace(s);
}

namespace {

Color32 random_search_color() {
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> channel(100, 200);
    auto r = static_cast<std::uint8_t>(channel(rng));
    auto g = static_cast<std::uint8_t>(channel(rng));
    auto b = static_cast<std::uint8_t>(channel(rng));
    return Color32::rgb(r, g, b);
}

}  // namespace

Result<void> SearchSvc::search(std::optional<Uuid> id, std::string_view name, std::string_view pattern,
                               std::optional<Color32> color) const {
    auto regex = compile_regex(pattern);
    if (!regex) return std::unexpected(regex.error());
    Color32 c;
    if (color) {
        c = *color;
    } else {
        std::optional<Color32> known;
        {
            auto colors = COLORS.read();
            if (auto it = colors->find(std::string(pattern)); it != colors->end()) known = it->second;
        }
        if (known) {
            c = *known;
        } else {
            c = random_search_color();
            COLORS.write()->insert_or_assign(std::string(pattern), c);
        }
    }
    auto s = std::make_shared<Search>(std::move(*regex), id.value_or(Uuid::new_v4()), std::string(name), U'\u23FA', c);
    return add_search(std::move(s));
}

Result<void> SearchSvc::add_search(SearchPtr search) const { return tx.send(WorkerMsg::AddSearch{std::move(search)}); }

void SearchSvc::add_search_with_findings(SearchPtr search, std::vector<LogDataPtr> rows) {
    searches.push_back(search);
    findings.insert_or_assign(std::move(search), std::move(rows));
}

void SearchSvc::remove_search(const SearchPtr& search) {
    findings.erase(search);
    SearchEq eq;
    auto it = std::find_if(searches.begin(), searches.end(), [&](const SearchPtr& s) { return eq(s, search); });
    if (it != searches.end()) searches.erase(it);
    timeline.erase(search);
}

// ---------------------------------------------------------------------------------------------
// The stream handle
// ---------------------------------------------------------------------------------------------

namespace {
constexpr const char* kTarget = "veltra::kube_svc";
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
    }
    return *this;
}

LogStreamData::~LogStreamData() { release(); }

void LogStreamData::release() noexcept {
    if (!search_svc) return;  // moved from
    if (auto r = stop_tx.send(true); !r) VLOG_ERROR(kTarget, "Failed to stop log stream: {}", r.error().message);
    if (stopped) *stopped->write() = true;
    // The sender is copied out under the lock and used after it: the processor takes this lock
    // for every row, so nothing may wait on the queue while holding it (Stop never waits anyway).
    WorkerSender tx = search_svc->read()->tx;
    if (auto r = tx.send(WorkerMsg::Stop{}); !r) VLOG_ERROR(kTarget, "Failed to stop search svc: {}", r.error().message);
    stop_tx.reset();
    stopped.reset();
    data.reset();
    search_svc.reset();
}

// ---------------------------------------------------------------------------------------------
// File tail
// ---------------------------------------------------------------------------------------------

namespace {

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
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), pool_(std::make_shared<BlockPool>()) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader&) = delete;

    enum class Got { Lines, End, Error, Blocked };

    // Lines: `out` holds the lines read. Blocked: a pipe has nothing to read yet.
    Got next(WorkerMsg::LogLines& out, std::string& error) {
        for (;;) {
            if (!block_ || size_ - fill_ < kReadSize) new_block();
            ssize_t r = ::read(fd_, block_.get() + fill_, kReadSize);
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
            std::size_t lines = 0;
            const char* last = nullptr;
            for (const char* p = from;
                 (p = static_cast<const char*>(std::memchr(p, '\n', block_.get() + fill_ - p))); ++p) {
                ++lines;
                last = p;
            }
            if (lines > 0) return cut(static_cast<std::size_t>(last - block_.get()), lines, out, 1);
        }
    }

    // At the end of the file: a file now shorter than what was read has been truncated under the
    // reader (rotation by copy and truncate). It is read again from its start; otherwise the text
    // written before the old end would never be read and the first line after it would be cut.
    bool rewind_if_truncated() {
        struct stat st {};
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at <= 0 || ::fstat(fd_, &st) != 0 || st.st_size >= at) return false;
        // Files of /proc and /sys tell a size of 0 or a page whatever they hold: only a file whose
        // last byte read is gone has shrunk.
        char last;
        if (::pread(fd_, &last, 1, at - 1) != 0) return false;
        return ::lseek(fd_, 0, SEEK_SET) == 0;
    }

  private:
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
    std::shared_ptr<BlockPool> pool_;
    std::shared_ptr<char[]> block_;
    std::size_t size_ = 0;
    std::size_t start_ = 0;  // the first byte not handed out
    std::size_t fill_ = 0;   // the end of what was read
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
// -1 when the file cannot be opened.
int open_for_tail(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void file_stream_task(std::filesystem::path path, WatchReceiver<bool> stop_rx, WorkerSender tx,
                      std::stop_token stop) {
    VLOG_INFO(kTarget, "Starting file stream");
    int fd = open_for_tail(path);
    if (fd < 0) return;
    LineReader reader(fd);
    StopWake wake(stop_rx, stop);
    WorkerMsg::LogLines lines;
    std::string error;
    for (;;) {
        if (stop_rx.changed_or_closed() || stop.stop_requested()) break;
        auto got = reader.next(lines, error);
        if (got == LineReader::Got::Lines) {
            const std::size_t count = lines.count;
            if (auto r = tx.send(WorkerMsg::LogLines{std::move(lines)}, wake.token()); !r) {
                if (wake.token().stop_requested()) break;
                for (std::size_t i = 0; i < count; ++i)
                    VLOG_ERROR(kTarget, "Could not send data: {}", r.error().message);
            }
            lines = {};
            continue;
        }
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
    }
    VLOG_INFO(kTarget, "Closing file stream");
}

// ---------------------------------------------------------------------------------------------
// Kubernetes stream task
// ---------------------------------------------------------------------------------------------

// kube_stream_task and the container streams are in kube_svc_k8s.cpp.

// ---------------------------------------------------------------------------------------------
// KubeSvc
// ---------------------------------------------------------------------------------------------

KubeSvc::KubeSvc() {
    auto rt = Runtime::create(default_worker_count());
    if (!rt) {
        std::fprintf(stderr, "Could not create runtime: %s\n", rt.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    runtime_ = std::move(*rt);
}

KubeSvc::~KubeSvc() = default;

void KubeSvc::create_log_stream(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                                std::function<void()> on_update) {
    Runtime* rt = runtime_.get();
    runtime_->spawn_loop("log-processor", [data = std::move(data), svc = std::move(search_svc), rx = std::move(rx),
                                           on_update = std::move(on_update), rt](std::stop_token st) mutable {
        log_processor(std::move(data), std::move(svc), std::move(rx), std::move(on_update), st, rt);
    });
}

namespace {

struct Pipeline {
    WatchSender<bool> stop_tx;
    WatchReceiver<bool> stop_rx;
    WorkerSender tx;
    std::shared_ptr<RwLock<bool>> stopped;
    SharedRows data;
    SharedSearchSvc search_svc;
};

Pipeline make_pipeline(KubeSvc& svc, std::function<void()> on_update, std::vector<SavedSearch> saved) {
    auto [stop_tx, stop_rx] = make_watch(false);
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    auto data = make_shared_rows();
    std::vector<SearchPtr> searches;
    searches.reserve(saved.size());
    for (const auto& s : saved) searches.push_back(Search::from_saved_search(s));
    auto search_svc = make_shared_search_svc(tx, std::move(searches));
    auto stopped = std::make_shared<RwLock<bool>>(false);
    svc.create_log_stream(data, search_svc, std::move(rx), std::move(on_update));
    return Pipeline{std::move(stop_tx), std::move(stop_rx), std::move(tx), std::move(stopped), std::move(data),
                    std::move(search_svc)};
}

}  // namespace

LogStreamData KubeSvc::get_k8s_log_stream(std::function<void()> on_update, const LoadPodsData& request,
                                          std::vector<SavedSearch> saved_searches) {
    VLOG_INFO(kTarget, "Starting log stream");
    std::vector<PodData> pods = request.pods;
    std::string context = request.kube_context;
    Pipeline p = make_pipeline(*this, std::move(on_update), std::move(saved_searches));
    KubeStreamArgs args{std::move(context), std::move(pods), std::move(p.stop_rx), std::move(p.tx), p.stopped,
                        request.since_seconds, request.load_previous_logs};
    Runtime* rt = runtime_.get();
    runtime_->spawn_loop("kube-stream", [args = std::move(args), rt](std::stop_token st) mutable {
        kube_stream_task(*rt, std::move(args), st);
    });
    return LogStreamData(std::move(p.stop_tx), std::move(p.stopped), std::move(p.data), std::move(p.search_svc));
}

LogStreamData KubeSvc::get_file_log_stream(std::function<void()> on_update, std::filesystem::path path,
                                           std::vector<SavedSearch> saved_searches) {
    Pipeline p = make_pipeline(*this, std::move(on_update), std::move(saved_searches));
    runtime_->spawn_loop("file-tail", [path = std::move(path), rx = std::move(p.stop_rx), tx = std::move(p.tx)](
                                          std::stop_token st) mutable {
        file_stream_task(std::move(path), std::move(rx), std::move(tx), st);
    });
    return LogStreamData(std::move(p.stop_tx), std::move(p.stopped), std::move(p.data), std::move(p.search_svc));
}

}  // namespace veltra
