#pragma once
// A single-value channel: one sender holds the current value, any number of receivers wait for it
// to change. A receiver's wait ends on a newly sent value and also when the sender is released.
// Used as a tab's stop signal.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/text/error.hpp"

namespace veltra {

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex mu;
    std::condition_variable_any cv;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    // Wakers run under their own lock, not the value's, so that they may read the value.
    std::mutex wakers_mu;
    std::list<std::function<void()>> wakers;

    void wake_all(std::unique_lock<std::mutex>& lk) {
        lk.unlock();
        cv.notify_all();
        std::lock_guard wl(wakers_mu);
        for (auto& w : wakers) w();
    }
};

}  // namespace detail

enum class WatchWait { Changed, Closed, TimedOut, Stopped };

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
  public:
    WatchSender(WatchSender&& o) noexcept : s_(std::move(o.s_)) {}
    WatchSender& operator=(WatchSender&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    ~WatchSender() { reset(); }

    // Stores a new value and wakes every receiver; fails when no receiver is left (the value is
    // then not stored).
    Result<void> send(T value) {
        if (!s_) return fail("channel closed");
        std::unique_lock lk(s_->mu);
        if (s_->receivers == 0) return fail("channel closed");
        s_->value = std::move(value);
        ++s_->version;
        s_->wake_all(lk);
        return {};
    }

    T borrow() const {
        std::lock_guard lk(s_->mu);
        return s_->value;
    }

    std::size_t receiver_count() const {
        if (!s_) return 0;
        std::lock_guard lk(s_->mu);
        return s_->receivers;
    }

    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

    // Releases the sending end: receivers waiting for a change see the channel closed.
    void reset() {
        if (!s_) return;
        std::unique_lock lk(s_->mu);
        s_->sender_alive = false;
        s_->wake_all(lk);
        s_.reset();
    }

  private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::WatchState<T>> s_;
};

// Keeps a waker registered; unregisters it when dropped. Once the drop has returned the waker
// is not running and will not run again.
class WatchWaker {
  public:
    WatchWaker() = default;
    WatchWaker(WatchWaker&& o) noexcept : drop_(std::exchange(o.drop_, nullptr)) {}
    WatchWaker& operator=(WatchWaker&& o) noexcept {
        if (this != &o) {
            release();
            drop_ = std::exchange(o.drop_, nullptr);
        }
        return *this;
    }
    ~WatchWaker() { release(); }

  private:
    template <class T>
    friend class WatchReceiver;
    explicit WatchWaker(std::function<void()> drop) : drop_(std::move(drop)) {}
    void release() {
        if (drop_) std::exchange(drop_, nullptr)();
    }
    std::function<void()> drop_;
};

template <class T>
class WatchReceiver {
  public:
    WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) {
        std::lock_guard lk(s_->mu);
        ++s_->receivers;
    }
    WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
    WatchReceiver& operator=(const WatchReceiver&) = delete;
    WatchReceiver& operator=(WatchReceiver&&) = delete;
    ~WatchReceiver() {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        --s_->receivers;
    }

    T borrow() const {
        std::lock_guard lk(s_->mu);
        return s_->value;
    }

    // True when a value was sent since this receiver last looked, or the sender is gone; marks the
    // current value seen.
    bool changed_or_closed() {
        std::lock_guard lk(s_->mu);
        bool r = s_->version != seen_ || !s_->sender_alive;
        seen_ = s_->version;
        return r;
    }

    // Waits for a new value, the sender's release, the stop token or the time-out, whichever
    // comes first.
    template <class Rep, class Period>
    WatchWait wait_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        std::unique_lock lk(s_->mu);
        bool woke =
            s_->cv.wait_for(lk, stop, timeout, [&] { return s_->version != seen_ || !s_->sender_alive; });
        return finish(woke, stop);
    }

    WatchWait wait(std::stop_token stop = {}) {
        std::unique_lock lk(s_->mu);
        bool woke = s_->cv.wait(lk, stop, [&] { return s_->version != seen_ || !s_->sender_alive; });
        return finish(woke, stop);
    }

    // Calls f (from the sending thread) on every new value and on the sender's release, until the
    // returned handle is dropped. For loops that wait on something other than this channel.
    [[nodiscard]] WatchWaker add_waker(std::function<void()> f) {
        std::lock_guard lk(s_->wakers_mu);
        auto it = s_->wakers.insert(s_->wakers.end(), std::move(f));
        return WatchWaker([s = s_, it] {
            std::lock_guard lk2(s->wakers_mu);
            s->wakers.erase(it);
        });
    }

  private:
    friend class WatchSender<T>;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->mu);
        ++s_->receivers;
        seen_ = s_->version;
    }

    WatchWait finish(bool woke, const std::stop_token& stop) {
        if (!woke) return stop.stop_requested() ? WatchWait::Stopped : WatchWait::TimedOut;
        if (s_->version != seen_) {
            seen_ = s_->version;
            return WatchWait::Changed;
        }
        return WatchWait::Closed;
    }

    std::shared_ptr<detail::WatchState<T>> s_;
    std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
    WatchReceiver<T> rx(s);
    return {WatchSender<T>(s), std::move(rx)};
}

}  // namespace veltra
