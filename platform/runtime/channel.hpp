#pragma once
// A multi-producer, single-consumer FIFO queue with a capacity.
//
// send() waits while the queue holds `capacity` or more items; send_now() never waits and is for
// messages that must get through even a full queue (the caller may hold a lock the consumer
// needs). Both keep one FIFO order. An item may stand for several messages (a run of lines, say):
// the queue then counts, limits and hands out messages, and cuts such an item where a limit falls
// (see UnitWeight). wait_drained() lets a producer rest until the consumer has
// worked the queue down. A send fails once the receiver is gone; a receive ends once every sender
// is gone and the queue is empty. Waits end early when their stop token fires.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/text/error.hpp"

namespace veltra {

// How many messages an item stands for, and how to cut the first n off an item of more. The
// default: every item is one message.
struct UnitWeight {
    static constexpr bool kSplits = false;  // items of one message are never cut
    template <class T>
    static std::size_t weight(const T&) {
        return 1;
    }
};

namespace detail {

// A FIFO in one growing ring of slots: no allocation per item once it has grown to its working
// size (a deque frees and allocates a node every few items, and here the two ends live on
// different threads, which makes each of those a contended trip into the allocator).
template <class T>
class Ring {
  public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    void push_back(T&& item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
        ++count_;
    }
    T& front() { return *slots_[head_]; }
    void pop_front() {
        slots_[head_].reset();
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void clear() {
        while (count_ > 0) pop_front();
    }
    void swap(Ring& o) noexcept {
        slots_.swap(o.slots_);
        std::swap(head_, o.head_);
        std::swap(count_, o.count_);
    }

  private:
    void grow() {
        std::vector<std::optional<T>> bigger(std::max<std::size_t>(16, slots_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i].emplace(std::move(*slots_[(head_ + i) % slots_.size()]));
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<std::optional<T>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

template <class T, class W>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable_any readable;
    std::condition_variable_any writable;
    std::condition_variable_any drained;
    Ring<T> items;
    std::size_t count = 0;  // messages in items
    std::size_t capacity;
    std::size_t senders = 0;
    std::size_t waiting_senders = 0;
    std::size_t draining_waiters = 0;
    std::size_t drain_mark = 0;  // the highest level a waiter for draining asked for
    bool receiver_alive = true;
    bool receiver_waiting = false;
};

}  // namespace detail

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
inline constexpr const char* kChannelClosed = "channel closed";
inline constexpr const char* kSendCancelled = "send cancelled";

template <class T, class W = UnitWeight>
class Receiver;
template <class T, class W = UnitWeight>
class Sender;
template <class T, class W = UnitWeight>
std::pair<Sender<T, W>, Receiver<T, W>> make_channel(std::size_t capacity);

template <class T, class W>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lk(s_->mu);
            ++s_->senders;
        }
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { reset(); }

    // Releases this sending end; the receiver sees the queue closed once the last one is gone.
    void reset() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lk(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->readable.notify_all();
        s_.reset();
    }

    // Waits for room; fails when the receiver is gone or the stop token fires first. An item of
    // several messages goes in as far as there is room, and its rest waits for more.
    Result<void> send(T item, std::stop_token stop = {}) {
        if (!s_) return fail(kChannelClosed);
        std::unique_lock lk(s_->mu);
        bool wake = false;
        for (;;) {
            if (s_->receiver_alive && s_->count >= s_->capacity) {
                if (wake) {
                    // What went in so far is for the receiver to take while we wait.
                    wake = false;
                    if (s_->receiver_waiting) s_->readable.notify_one();
                }
                ++s_->waiting_senders;
                s_->writable.wait(lk, stop, [&] { return !s_->receiver_alive || s_->count < s_->capacity; });
                --s_->waiting_senders;
            }
            if (!s_->receiver_alive) return fail(kChannelClosed);
            if (s_->count >= s_->capacity) return fail(kSendCancelled);
            if constexpr (W::kSplits) {
                const std::size_t room = s_->capacity - s_->count;
                if (W::weight(item) <= room) break;
                T front = W::split_front(item, room);
                s_->count += room;
                s_->items.push_back(std::move(front));
                wake = true;
            } else {
                break;
            }
        }
        push(lk, std::move(item));
        return {};
    }

    // Queues without regard to the capacity; fails only when the receiver is gone.
    Result<void> send_now(T item) {
        if (!s_) return fail(kChannelClosed);
        std::unique_lock lk(s_->mu);
        if (!s_->receiver_alive) return fail(kChannelClosed);
        push(lk, std::move(item));
        return {};
    }

    // Waits until the queue holds at most `level` messages, the receiver is gone or `timeout`
    // has passed; false when the stop token fired first. A producer that has filled the queue
    // far enough rests here without polling: the receiver wakes it once it has taken enough.
    template <class Rep, class Period>
    bool wait_drained(std::size_t level, std::chrono::duration<Rep, Period> timeout,
                      std::stop_token stop = {}) {
        if (!s_) return !stop.stop_requested();
        std::unique_lock lk(s_->mu);
        auto done = [&] { return !s_->receiver_alive || s_->count <= level; };
        if (!done()) {
            if (s_->draining_waiters++ == 0 || level > s_->drain_mark) s_->drain_mark = level;
            s_->drained.wait_for(lk, stop, timeout, done);
            if (--s_->draining_waiters == 0) s_->drain_mark = 0;
        }
        return !stop.stop_requested();
    }

    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lk(s_->mu);
        return !s_->receiver_alive;
    }

    // Messages queued.
    std::size_t queued() const {
        if (!s_) return 0;
        std::lock_guard lk(s_->mu);
        return s_->count;
    }

  private:
    template <class U, class V>
    friend std::pair<Sender<U, V>, Receiver<U, V>> make_channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T, W>> s) : s_(std::move(s)) { ++s_->senders; }

    void push(std::unique_lock<std::mutex>& lk, T&& item) {
        s_->count += W::weight(item);
        s_->items.push_back(std::move(item));
        bool wake = s_->receiver_waiting;
        lk.unlock();
        if (wake) s_->readable.notify_one();
    }

    std::shared_ptr<detail::ChannelState<T, W>> s_;
};

template <class T, class W>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Closes the queue for the senders and drops what it still holds.
    void reset() {
        if (!s_) return;
        detail::Ring<T> dropped;
        {
            std::lock_guard lk(s_->mu);
            s_->receiver_alive = false;
            dropped.swap(s_->items);
            s_->count = 0;
        }
        s_->writable.notify_all();
        s_->drained.notify_all();
        s_.reset();
    }

    // Waits for the next item; nothing once the queue is closed and empty, or on stop.
    std::optional<T> recv(std::stop_token stop = {}) {
        std::vector<T> one;
        if (recv_batch(one, 1, stop) == 0) return std::nullopt;
        return std::move(one.front());
    }

    std::optional<T> try_recv() {
        std::vector<T> one;
        if (try_recv_batch(one, 1) == 0) return std::nullopt;
        return std::move(one.front());
    }

    // Waits until at least one item is ready, then appends to out what is ready without waiting,
    // at most max messages (the last item cut there if need be). Returns how many messages; 0
    // when the queue is closed and empty, or on stop.
    std::size_t recv_batch(std::vector<T>& out, std::size_t max, std::stop_token stop = {}) {
        if (!s_ || max == 0) return 0;
        std::unique_lock lk(s_->mu);
        if (s_->items.empty() && s_->senders > 0) {
            s_->receiver_waiting = true;
            s_->readable.wait(lk, stop, [&] { return !s_->items.empty() || s_->senders == 0; });
            s_->receiver_waiting = false;
        }
        return take(lk, out, max);
    }

    std::size_t try_recv_batch(std::vector<T>& out, std::size_t max) {
        if (!s_ || max == 0) return 0;
        std::unique_lock lk(s_->mu);
        return take(lk, out, max);
    }

    // Every sender is gone and nothing is left to take.
    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lk(s_->mu);
        return s_->senders == 0 && s_->items.empty();
    }

    // Messages queued.
    std::size_t queued() const {
        if (!s_) return 0;
        std::lock_guard lk(s_->mu);
        return s_->count;
    }

  private:
    template <class U, class V>
    friend std::pair<Sender<U, V>, Receiver<U, V>> make_channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T, W>> s) : s_(std::move(s)) {}

    std::size_t take(std::unique_lock<std::mutex>& lk, std::vector<T>& out, std::size_t max) {
        std::size_t n = 0;
        while (n < max && !s_->items.empty()) {
            T& front = s_->items.front();
            const std::size_t w = W::weight(front);
            if constexpr (W::kSplits) {
                if (n + w > max) {
                    out.push_back(W::split_front(front, max - n));
                    s_->count -= max - n;
                    n = max;
                    break;
                }
            }
            out.push_back(std::move(front));
            s_->items.pop_front();
            s_->count -= w;
            n += w;
        }
        bool wake = n > 0 && s_->waiting_senders > 0;
        bool wake_drained = n > 0 && s_->draining_waiters > 0 && s_->count <= s_->drain_mark;
        lk.unlock();
        if (wake) s_->writable.notify_all();
        if (wake_drained) s_->drained.notify_all();
        return n;
    }

    std::shared_ptr<detail::ChannelState<T, W>> s_;
};

// capacity: the number of queued messages at which send() starts to wait; kUnbounded for a
// queue that never makes a sender wait.
template <class T, class W>
std::pair<Sender<T, W>, Receiver<T, W>> make_channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T, W>>(capacity);
    Sender<T, W> tx(s);
    Receiver<T, W> rx(s);
    return {std::move(tx), std::move(rx)};
}

}  // namespace veltra
