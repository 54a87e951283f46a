/*
 * Works out how many worker threads to run and runs them. The count comes from an environment
 * variable, or else from the CPUs this process may use, capped by any cgroup CPU quota. Runtime
 * owns named worker threads that all run the handlers of one asio thread pool, a pool for blocking
 * tasks, and dedicated loop threads that it joins as they end. It also defers the release of
 * objects, and it can spread a loop over the pool while the caller works too. The destructor shuts
 * these down in a fixed order: stops first, then the pools, then the joins.
 */
#include "platform/runtime/runtime.hpp"

#include <sched.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// Worker count
// ---------------------------------------------------------------------------------------------

std::optional<std::size_t> parse_worker_count(std::string_view text) {
    // Rejects empty text, trailing characters and zero: "8" gives 8, while "8x" and "0" give
    // nothing.
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n == 0) return std::nullopt;
    return n;
}

// Reads "quota period" text. Trailing newlines and spaces are trimmed, and a missing period counts
// as 100000.
std::optional<std::size_t> parse_cgroup_cpu_max(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    auto space = text.find(' ');
    std::string_view quota = text.substr(0, space);
    std::string_view period =
        space == std::string_view::npos ? std::string_view("100000") : text.substr(space + 1);
    // "max" (cgroup v2) and "-1" (v1 quota) both mean no limit.
    if (quota == "max" || quota == "-1") return std::nullopt;
    long long q = 0, p = 0;
    if (std::from_chars(quota.data(), quota.data() + quota.size(), q).ec != std::errc() ||
        std::from_chars(period.data(), period.data() + period.size(), p).ec != std::errc() || q <= 0 ||
        p <= 0)
        return std::nullopt;
    // Rounds up, so a part of a CPU counts as a whole one: "150000 100000" gives 2 and "50000
    // 100000" gives 1.
    return static_cast<std::size_t>(std::max<long long>(1, (q + p - 1) / p));
}

namespace {

// Nothing when the file cannot be opened; otherwise its whole contents.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The CPU limit of the process's cgroup and of every cgroup above it (the lowest one binds).
std::optional<std::size_t> cgroup_cpu_limit() {
    std::optional<std::size_t> best;
    // Keeps the smallest limit seen, and ignores entries without one.
    auto take = [&](std::optional<std::size_t> v) {
        if (v && (!best || *v < *best)) best = v;
    };
    auto self = read_file("/proc/self/cgroup");
    if (!self) return std::nullopt;
    std::istringstream lines(*self);
    std::string line;
    while (std::getline(lines, line)) {
        // "0::/user.slice/..." for cgroup v2; "4:cpu,cpuacct:/path" for v1.
        auto c1 = line.find(':');
        auto c2 = c1 == std::string::npos ? std::string::npos : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        // An empty controller field marks the cgroup v2 entry.
        std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        std::string path = line.substr(c2 + 1);
        if (controllers.empty()) {
            // Walks from the process's cgroup up to the root. "/a/b" reads a/b, then a, then the
            // root's cpu.max, and stops once the path is empty.
            for (std::string p = path;; p = p.substr(0, p.rfind('/'))) {
                if (auto t = read_file("/sys/fs/cgroup" + p + "/cpu.max")) take(parse_cgroup_cpu_max(*t));
                if (p.empty() || p == "/") break;
            }
        } else if (controllers.find("cpu") != std::string::npos) {
            // Tries the two usual v1 mount points; the first with both files is used.
            for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                auto q = read_file(std::string(mount) + path + "/cpu.cfs_quota_us");
                auto p = read_file(std::string(mount) + path + "/cpu.cfs_period_us");
                if (q && p) {
                    std::string qt = *q, pt = *p;
                    while (!qt.empty() && qt.back() == '\n') qt.pop_back();
                    while (!pt.empty() && pt.back() == '\n') pt.pop_back();
                    // Joins quota and period into the v2 form so one parser handles both, and a
                    // quota of -1 gives no limit.
                    take(parse_cgroup_cpu_max(qt + " " + pt));
                    break;
                }
            }
        }
    }
    return best;
}

}  // namespace

// Example: an affinity of 16 CPUs under a 250000/100000 quota gives 3.
std::size_t available_processors() {
    std::size_t n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
    // hardware_concurrency may report 0, hence the floor of 1.
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    if (auto limit = cgroup_cpu_limit()) n = std::min(n, *limit);
    return std::max<std::size_t>(n, 1);
}

// An invalid variable value is ignored without a message, and the CPU count is used.
std::size_t default_worker_count() {
    if (const char* v = std::getenv(kWorkerThreadsVariable))
        if (auto n = parse_worker_count(v)) return *n;
    return available_processors();
}

// ---------------------------------------------------------------------------------------------
// Runtime
// ---------------------------------------------------------------------------------------------

Runtime::Runtime(std::size_t workers)
    : blocking_(std::make_unique<BlockingPool>(kMaxBlockingThreads, kBlockingThreadIdle)),
      pool_(std::make_unique<asio::thread_pool>(0)) {
    // Our own named threads join the pool, so the pool's threads carry names like every other.
    workers = std::max<std::size_t>(workers, 1);
    // The pool starts with no threads of its own. Each worker gives its thread to the pool through
    // attach, which runs handlers until the pool is stopped.
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this, i] {
            set_current_thread_name("veltra-worker-" + std::to_string(i));
            pool_->attach();
        });
    }
}

// Exceptions while constructing, such as a thread that cannot start, come back as a failed Result.
Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t workers) {
    try {
        return std::unique_ptr<Runtime>(new Runtime(workers));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Under the lock, closing_ makes spawn_loop refuse new loops. The list is taken out so the joins
// below happen without holding the lock.
Runtime::~Runtime() {
    std::list<Loop> loops;
    {
        std::lock_guard lk(loops_mu_);
        closing_ = true;
        loops.swap(loops_);
    }
    // This fires the stop tokens handed out to tasks, such as the one let_go's tasks wait on.
    stop_.request_stop();
    for (auto& l : loops) l.thread.request_stop();
    // Waiting tasks end on the stop just sent; those still in line never start.
    blocking_->close();
    // Stopping the pool makes attach return in each worker, so the worker joins below can finish.
    pool_->stop();
    for (auto& l : loops)
        if (l.thread.joinable()) l.thread.join();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
    // Tasks that never ran are destroyed with the pool.
    pool_.reset();
}

// The name travels with the task into run_guarded.
void Runtime::post(std::string name, std::move_only_function<void()> task) {
    // asio wants copyable handlers; the task itself runs once.
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
    asio::post(*pool_, [name = std::move(name), shared] { run_guarded(name, *shared); });
}

void Runtime::post_blocking(std::string name, std::move_only_function<void()> task) {
    blocking_->post(std::move(name), std::move(task));
}

std::size_t Runtime::blocking_threads() {
    return blocking_->threads();
}

namespace {

// Kept until the process ends; never destroyed, so never freed.
void keep_until_exit(std::shared_ptr<const void> what) {
    // When keeping is off, the pointer is dropped on return and the object may be freed at once.
    if (!kLetGoKeepsAtExit) return;  // freed here
    // Allocated and never deleted, so nothing kept here is destroyed while static objects are torn
    // down at exit.
    static auto* mu = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<const void>>;
    std::lock_guard lk(*mu);
    kept->push_back(std::move(what));
}

// Keeps what it holds until the process ends unless it is let go first.
struct LetGo {
    // A LetGo that is moved from holds null, so only the last holder hands the pointer on.
    explicit LetGo(std::shared_ptr<const void> w) : what(std::move(w)) {}
    LetGo(LetGo&&) noexcept = default;
    std::shared_ptr<const void> what;
    ~LetGo() {
        if (what) keep_until_exit(std::move(what));
    }
};

}  // namespace

// Null is ignored. Once the runtime is stopping, the object is kept until exit straight away.
void Runtime::let_go(std::shared_ptr<const void> what) {
    if (!what) return;
    if (stop_.stop_requested()) {
        keep_until_exit(std::move(what));
        return;
    }
    // A task that never runs (the shutdown came first) keeps it too, as its LetGo goes.
    post_blocking("let go", [held = LetGo{std::move(what)}, stop = stop_token()]() mutable {
        // Only when sleep_for returns true is the hold dropped here; otherwise the LetGo's
        // destructor keeps it until exit.
        if (sleep_for(kLetGoDelay, stop)) held.what.reset();
    });
}

// The caller holds loops_mu_. Only threads whose done flag is set are joined; the acquire load
// pairs with the release store in MarkDone.
void Runtime::reap_locked() {
    for (auto it = loops_.begin(); it != loops_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = loops_.erase(it);
        } else {
            ++it;
        }
    }
}

// After shutdown has begun, the loop is dropped without running.
void Runtime::spawn_loop(std::string name, std::move_only_function<void(std::stop_token)> loop) {
    std::lock_guard lk(loops_mu_);
    if (closing_) return;
    reap_locked();
    // Shared by the thread and its list entry, so the flag outlives whichever goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Loop l{spawn_named_thread(std::move(name),
                              [loop = std::move(loop), done](std::stop_token st) mutable {
                                  // Set in a destructor, so the flag is raised even when the loop
                                  // throws.
                                  struct MarkDone {
                                      std::atomic<bool>& d;
                                      ~MarkDone() { d.store(true, std::memory_order_release); }
                                  } mark{*done};
                                  loop(st);
                                  // Whatever the loop captured goes before it counts as ended.
                                  loop = nullptr;
                              }),
           done};
    loops_.push_back(std::move(l));
}

// Loops that have ended are reaped first, so they are not counted.
std::size_t Runtime::running_loops() {
    std::lock_guard lk(loops_mu_);
    reap_locked();
    return loops_.size();
}

// Items are handed out one at a time through an atomic counter, and the caller works through them
// too. The call returns only when every item has finished.
void Runtime::parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
    if (n == 0) return;
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        std::mutex mu;
        std::condition_variable cv;
    };
    auto shared = std::make_shared<Shared>();
    std::size_t total = n;
    auto work = [shared, total, &body] {
        for (;;) {
            std::size_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
            if (i >= total) return;
            run_guarded("parallel task", [&] { body(i); });
            // The thread that finishes the last item notifies under the mutex, so a waiter that is
            // just checking the predicate cannot miss it.
            if (shared->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == total) {
                std::lock_guard lk(shared->mu);
                shared->cv.notify_all();
            }
        }
    };
    // Helpers only pick up items; a helper that starts after everything is done touches nothing
    // but the shared counters, so `body` may go out of scope once we return.
    std::size_t helpers = std::min(worker_count(), n - 1);
    for (std::size_t h = 0; h < helpers; ++h) asio::post(*pool_, work);
    work();
    std::unique_lock lk(shared->mu);
    // Waits until every item is finished, not merely claimed, so body is no longer in use once
    // this returns.
    shared->cv.wait(lk, [&] { return shared->finished.load(std::memory_order_acquire) == total; });
}

}  // namespace veltra
