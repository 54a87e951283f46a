#include "platform/runtime/blocking_pool.hpp"

#include <algorithm>

#include "platform/runtime/thread.hpp"

namespace veltra {

BlockingPool::BlockingPool(std::size_t cap, std::chrono::milliseconds keep_idle)
    : cap_(std::max<std::size_t>(cap, 1)), keep_idle_(keep_idle) {}

BlockingPool::~BlockingPool() {
    close();
}

void BlockingPool::close() {
    std::deque<Task> dropped;
    std::list<Worker> workers;
    {
        std::lock_guard lk(mu_);
        closing_ = true;
        dropped.swap(queue_);
        workers.swap(workers_);
    }
    cv_.notify_all();
    // A thread only touches its own node under the lock, and never after it has seen closing_.
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
    // What the dropped tasks hold goes here, outside the lock.
}

void BlockingPool::reap_locked() {
    // A thread marks itself done as the last thing it does under the lock; the join that follows
    // waits for nothing but its return.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void BlockingPool::post(std::string name, std::move_only_function<void()> task) {
    std::unique_lock lk(mu_);
    if (closing_) return;
    reap_locked();
    queue_.push_back(Task{std::move(name), std::move(task)});
    if (idle_ >= queue_.size() || workers_.size() >= cap_) {
        lk.unlock();
        cv_.notify_one();
        return;
    }
    Worker& w = workers_.emplace_back();
    const std::size_t id = next_id_++;
    try {
        w.thread = std::thread([this, &w, id] {
            set_current_thread_name("veltra-wait-" + std::to_string(id));
            work(w);
        });
    } catch (...) {
        // No thread to be had: the task waits for one of those that run, if any.
        workers_.pop_back();
        if (workers_.empty()) queue_.pop_back();
    }
}

void BlockingPool::work(Worker& self) {
    std::unique_lock lk(mu_);
    for (;;) {
        if (closing_) return;
        if (queue_.empty()) {
            ++idle_;
            const bool woke = cv_.wait_for(lk, keep_idle_, [&] { return closing_ || !queue_.empty(); });
            --idle_;
            if (closing_) return;
            if (!woke) {
                self.done = true;  // the next post joins this thread
                return;
            }
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        run_guarded(task.name, task.run);
        task = Task{};  // what the task captured goes before the thread takes more work
        lk.lock();
    }
}

std::size_t BlockingPool::threads() {
    std::lock_guard lk(mu_);
    reap_locked();
    return workers_.size();
}

}  // namespace veltra
