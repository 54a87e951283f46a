#pragma once
// A one-shot result slot: a task fills it once through its filling end, the UI thread polls it
// every frame without waiting. The delivered value stays in the slot.
//
// A filling end that is dropped without delivering (the task threw, or the runtime shut down
// before running it) makes a slot of a Result type read as a failed request, so the poller
// never waits forever on a task that is gone.

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/text/error.hpp"

namespace veltra {

inline constexpr const char* kTaskEndedWithoutResult = "The task ended without a result";

namespace detail {

template <class T>
struct PendingState {
    std::mutex mu;
    std::optional<T> value;
    bool abandoned = false;
    bool slot_alive = true;
};

}  // namespace detail

template <class T>
class PendingFiller;

template <class T>
class PendingResult {
  public:
    PendingResult(PendingResult&&) noexcept = default;
    PendingResult& operator=(PendingResult&& o) noexcept {
        if (this != &o) {
            release();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    PendingResult(const PendingResult&) = delete;
    ~PendingResult() { release(); }

    // Nothing while the task runs; afterwards the delivered value, on every call.
    const T* poll() { return fetch(); }
    T* poll_mut() { return fetch(); }
    bool is_ready() { return fetch() != nullptr; }

  private:
    template <class U>
    friend std::pair<PendingResult<U>, PendingFiller<U>> make_pending();
    explicit PendingResult(std::shared_ptr<detail::PendingState<T>> s) : s_(std::move(s)) {}

    // Once a value is in the state the filling end is gone, so the value is ours alone.
    T* fetch() {
        if (!s_) return nullptr;
        std::lock_guard lk(s_->mu);
        if (!s_->value && s_->abandoned) {
            if constexpr (std::is_constructible_v<T, std::unexpected<Error>>)
                s_->value.emplace(std::unexpected<Error>(Error(kTaskEndedWithoutResult)));
        }
        return s_->value ? &*s_->value : nullptr;
    }

    void release() {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        s_->slot_alive = false;
        s_->value.reset();
    }

    std::shared_ptr<detail::PendingState<T>> s_;
};

template <class T>
class PendingFiller {
  public:
    PendingFiller(PendingFiller&& o) noexcept : s_(std::move(o.s_)) {}
    PendingFiller& operator=(PendingFiller&&) = delete;
    PendingFiller(const PendingFiller&) = delete;
    ~PendingFiller() {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        s_->abandoned = true;
    }

    // Hands the one value over; a slot that is gone discards it.
    void deliver(T value) {
        if (!s_) return;
        auto s = std::move(s_);
        std::optional<T> discard;
        std::lock_guard lk(s->mu);
        if (s->slot_alive)
            s->value.emplace(std::move(value));
        else
            discard.emplace(std::move(value));  // destroyed after the lock is released
    }

  private:
    template <class U>
    friend std::pair<PendingResult<U>, PendingFiller<U>> make_pending();
    explicit PendingFiller(std::shared_ptr<detail::PendingState<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::PendingState<T>> s_;
};

template <class T>
std::pair<PendingResult<T>, PendingFiller<T>> make_pending() {
    auto s = std::make_shared<detail::PendingState<T>>();
    return {PendingResult<T>(s), PendingFiller<T>(s)};
}

}  // namespace veltra
