#pragma once
// The runtime's home for tasks that wait (a network request, a credential plugin, the version
// fetch): threads of their own, so that a wait never holds a thread of the processor-sized pool,
// and compute never waits behind a silent server. A task gets an idle thread, or a new one while
// fewer than `cap` run; beyond that it waits in line. A thread that has been idle for `keep_idle`
// ends. Dropping the pool drops the tasks still in line and joins every thread (the tasks are
// expected to end on the runtime's stop, which fires first).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace veltra {

class BlockingPool {
  public:
    BlockingPool(std::size_t cap, std::chrono::milliseconds keep_idle);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs task on a waiting thread; a task that throws is logged under its name. Tasks posted
    // after close() never run.
    void post(std::string name, std::move_only_function<void()> task);

    // Drops the tasks in line and joins every thread; later posts are dropped.
    void close();

    // Threads alive now, busy or idle.
    std::size_t threads();

  private:
    struct Task {
        std::string name;
        std::move_only_function<void()> run;
    };
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void work(Worker& self);
    void reap_locked();

    const std::size_t cap_;
    const std::chrono::milliseconds keep_idle_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::list<Worker> workers_;  // list nodes never move, so a thread may keep a reference to its own
    std::size_t idle_ = 0;
    std::size_t next_id_ = 0;
    bool closing_ = false;
};

}  // namespace veltra
