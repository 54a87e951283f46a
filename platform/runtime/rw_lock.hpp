#pragma once
// A reader-writer lock that lets a waiting writer go before new readers, and a value guarded by
// one. std::shared_mutex on glibc may starve writers behind a stream of readers; the table reads
// the rows every frame while the processor must keep inserting, so we keep our own.
//
// The lock is one 32-bit word, small enough to sit in every row. It is not re-entrant: a thread
// that holds it (either way) must not take it again.

#include <atomic>
#include <cstdint>
#include <utility>

namespace veltra {

class RwMutex {
  public:
    RwMutex() = default;
    RwMutex(const RwMutex&) = delete;
    RwMutex& operator=(const RwMutex&) = delete;

    void lock_shared() noexcept {
        std::uint32_t s = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & (kWriter | kWaitingMask)) == 0) {
                if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            // Leave a mark before sleeping, so that the writer's unlock knows to wake us.
            if (!(s & kReadersSleep) &&
                !state_.compare_exchange_weak(s, s | kReadersSleep, std::memory_order_relaxed))
                continue;
            state_.wait(s | kReadersSleep, std::memory_order_relaxed);
            s = state_.load(std::memory_order_relaxed);
        }
    }

    bool try_lock_shared() noexcept {
        std::uint32_t s = state_.load(std::memory_order_relaxed);
        while ((s & (kWriter | kWaitingMask)) == 0) {
            if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    void unlock_shared() noexcept {
        std::uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
        // The last reader leaving while a writer waits hands the lock over.
        if ((prev & kReaderMask) == 1 && (prev & kWaitingMask) != 0) state_.notify_all();
    }

    void lock() noexcept {
        std::uint32_t s = 0;
        // Fast path: nobody inside, nobody waiting.
        if (state_.compare_exchange_strong(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // Announce ourselves so that new readers stay out, then wait for the inside to empty.
        s = state_.fetch_add(kWaitingOne, std::memory_order_relaxed) + kWaitingOne;
        for (;;) {
            if ((s & (kWriter | kReaderMask)) == 0) {
                if (state_.compare_exchange_weak(s, (s - kWaitingOne) | kWriter, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                    return;
                continue;
            }
            state_.wait(s, std::memory_order_relaxed);
            s = state_.load(std::memory_order_relaxed);
        }
    }

    bool try_lock() noexcept {
        std::uint32_t s = state_.load(std::memory_order_relaxed);
        while ((s & (kWriter | kReaderMask | kWaitingMask)) == 0) {
            if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    void unlock() noexcept {
        std::uint32_t prev = state_.fetch_and(~(kWriter | kReadersSleep), std::memory_order_release);
        if (prev & (kWaitingMask | kReadersSleep)) state_.notify_all();
    }

    // Number of writers that announced themselves and wait; for tests of the hand-over order.
    std::uint32_t waiting_writers() const noexcept {
        return (state_.load(std::memory_order_relaxed) & kWaitingMask) / kWaitingOne;
    }

  private:
    // Bits 0-19 count readers inside, bits 20-29 writers waiting; bit 30 says readers sleep,
    // bit 31 that a writer is inside.
    static constexpr std::uint32_t kReaderMask = (1u << 20) - 1;
    static constexpr std::uint32_t kWaitingOne = 1u << 20;
    static constexpr std::uint32_t kWaitingMask = ((1u << 10) - 1) << 20;
    static constexpr std::uint32_t kReadersSleep = 1u << 30;
    static constexpr std::uint32_t kWriter = 1u << 31;

    std::atomic<std::uint32_t> state_{0};
};

template <class T>
class RwLock;
template <class T>
class StripedRwLock;

// Shared view of a guarded value; the lock is held for as long as the guard lives.
template <class T>
class ReadGuard {
  public:
    ReadGuard(ReadGuard&& o) noexcept : mu_(std::exchange(o.mu_, nullptr)), value_(o.value_) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
        if (mu_) mu_->unlock_shared();
    }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }

  private:
    friend class RwLock<T>;
    friend class StripedRwLock<T>;
    ReadGuard(RwMutex& mu, const T& v) : mu_(&mu), value_(&v) { mu_->lock_shared(); }
    RwMutex* mu_;
    const T* value_;
};

// Exclusive view of a guarded value.
template <class T>
class WriteGuard {
  public:
    WriteGuard(WriteGuard&& o) noexcept : mu_(std::exchange(o.mu_, nullptr)), value_(o.value_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
        if (mu_) mu_->unlock();
    }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

  private:
    friend class RwLock<T>;
    friend class StripedRwLock<T>;
    WriteGuard(RwMutex& mu, T& v) : mu_(&mu), value_(&v) { mu_->lock(); }
    RwMutex* mu_;
    T* value_;
};

// A value reachable only through a guard that holds the lock.
template <class T>
class RwLock {
  public:
    RwLock() = default;
    template <class... Args>
    explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit RwLock(T value) : value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    [[nodiscard]] ReadGuard<T> read() const { return ReadGuard<T>(mu_, value_); }
    [[nodiscard]] WriteGuard<T> write() { return WriteGuard<T>(mu_, value_); }

    // The lock itself, for tests that watch the hand-over order.
    RwMutex& mutex() const { return mu_; }

  private:
    // The value first: a holder that declares the lock [[no_unique_address]] can put a small field
    // of its own in the room after the lock word.
    T value_{};
    mutable RwMutex mu_;
};

// A value guarded by one of a fixed set of locks, picked by the value's address: for values that
// come by the million and are seldom locked at once, where a lock each would cost more than the
// value. A thread must not hold two values of one type at once (two may share a lock).
template <class T>
class StripedRwLock {
  public:
    StripedRwLock() = default;
    explicit StripedRwLock(T value) : value_(std::move(value)) {}
    StripedRwLock(const StripedRwLock&) = delete;
    StripedRwLock& operator=(const StripedRwLock&) = delete;

    [[nodiscard]] ReadGuard<T> read() const { return ReadGuard<T>(mutex(), value_); }
    [[nodiscard]] WriteGuard<T> write() { return WriteGuard<T>(mutex(), value_); }

    RwMutex& mutex() const {
        const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
        return stripes_[((a >> 3) * 0x9E3779B97F4A7C15ull) >> (64 - kBits)];
    }

  private:
    static constexpr unsigned kBits = 10;
    static inline RwMutex stripes_[1u << kBits];
    T value_{};
};

}  // namespace veltra
