#pragma once
// The runtime every background task runs on: a pool of worker threads, one per processor, for
// short compute tasks; a growing pool of threads for tasks that wait on the network or on a
// process (see blocking_pool.hpp), so that a wait never takes a compute thread; and one named
// thread per long-lived loop (a log processor, a file tail, a container stream). Dropping it
// stops and joins everything it started: loops see their stop token fire, queued pool tasks that
// have not begun are dropped, running ones finish (they are given the runtime's stop token to
// notice the shutdown).

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text/error.hpp"

namespace asio {
class thread_pool;
}

namespace veltra {

// The environment variable that sets the number of pool threads.
inline constexpr const char* kWorkerThreadsVariable = "VELTRA_WORKER_THREADS";

// A positive decimal integer, else nothing (the variable is then ignored).
std::optional<std::size_t> parse_worker_count(std::string_view text);

// The processors a cgroup CPU limit allows: "max 100000" is no limit, "150000 100000" is 2.
std::optional<std::size_t> parse_cgroup_cpu_max(std::string_view text);

// Processors this process may run on: the affinity mask, lowered by a cgroup CPU quota; at least 1.
std::size_t available_processors();

// VELTRA_WORKER_THREADS when it holds a positive integer, else available_processors().
std::size_t default_worker_count();

class BlockingPool;

// The most threads that wait at once; a waiting thread that has nothing to do for
// kBlockingThreadIdle ends.
inline constexpr std::size_t kMaxBlockingThreads = 64;
inline constexpr std::chrono::milliseconds kBlockingThreadIdle{10'000};

// How long Runtime::let_go waits: longer than a program's close takes from the release of its
// tabs to the shutdown of the runtime.
inline constexpr std::chrono::milliseconds kLetGoDelay{500};

// Whether what the shutdown finds not yet let go is kept until the process ends. Not under the
// leak check, which cannot follow a row to its chunk (a row keeps its block's address packed) and
// would report every row kept: it is freed there, as everything else is.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLetGoKeepsAtExit = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLetGoKeepsAtExit = false;
#else
inline constexpr bool kLetGoKeepsAtExit = true;
#endif
#else
inline constexpr bool kLetGoKeepsAtExit = true;
#endif

class Runtime {
  public:
    // Starts `workers` pool threads (at least one). Fails when a thread cannot be started.
    static Result<std::unique_ptr<Runtime>> create(std::size_t workers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    std::size_t worker_count() const { return workers_.size(); }

    // Fires when the runtime shuts down.
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Runs task on a pool thread. A task that throws is logged under its name. For compute only:
    // a task that waits for the network or a process goes to post_blocking.
    void post(std::string name, std::move_only_function<void()> task);

    // Runs task on a thread of the waiting pool, which grows up to kMaxBlockingThreads threads;
    // beyond that tasks wait in line. A task that throws is logged under its name.
    void post_blocking(std::string name, std::move_only_function<void()> task);

    // Threads of the waiting pool alive now.
    std::size_t blocking_threads();

    // Runs loop(stop_token) on a new thread with that name (at most 15 bytes are kept). The token
    // fires when the runtime shuts down. Loops started during the shutdown do not run.
    void spawn_loop(std::string name, std::move_only_function<void(std::stop_token)> loop);

    // Lets go of `what` a moment later (kLetGoDelay), on the waiting pool, unless the runtime
    // shuts down first: what the shutdown finds not yet let go is kept until the process ends,
    // whose end takes the memory back at once. A closed tab's millions of rows are freed off the
    // thread that held them, and a program's close never waits for them to be freed one by one.
    void let_go(std::shared_ptr<const void> what);

    // Runs body(i) for every i in [0, n), spread over the calling thread and the pool, and returns
    // when all are done. The caller takes part, so this finishes even while every pool thread is
    // busy elsewhere.
    void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

    // Loops that have been started and have not ended yet.
    std::size_t running_loops();

  private:
    explicit Runtime(std::size_t workers);
    void reap_locked();

    struct Loop {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::stop_source stop_;
    std::unique_ptr<BlockingPool> blocking_;
    std::unique_ptr<asio::thread_pool> pool_;
    std::vector<std::jthread> workers_;
    std::mutex loops_mu_;
    std::list<Loop> loops_;
    bool closing_ = false;
};

}  // namespace veltra
