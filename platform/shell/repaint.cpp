#include "platform/shell/repaint.hpp"

#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>

namespace veltra::shell {

namespace {
// Event type 0 means no shell is running. The mutex keeps unbind from racing a push that already
// read the type; SDL_PushEvent itself is safe from any thread.
std::mutex g_bind_mutex;
std::atomic<std::uint32_t> g_event_type{0};
std::atomic<bool> g_pending{false};
std::atomic<std::uint64_t> g_sent{0};
// The earliest asked-for moment of a timed repaint, in steady-clock ticks; 0: none.
std::atomic<std::int64_t> g_timed{0};
}  // namespace

void request_repaint_after(std::chrono::milliseconds delay) {
    const std::int64_t at = (std::chrono::steady_clock::now() + delay).time_since_epoch().count();
    std::int64_t cur = g_timed.load(std::memory_order_acquire);
    while ((cur == 0 || at < cur) && !g_timed.compare_exchange_weak(cur, at, std::memory_order_acq_rel)) {
    }
}

void request_repaint() {
    if (g_event_type.load(std::memory_order_acquire) == 0) return;
    // One event in the queue is enough: the loop draws once for all requests made before it.
    if (g_pending.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(g_bind_mutex);
    const std::uint32_t type = g_event_type.load(std::memory_order_acquire);
    if (type == 0) return;
    SDL_Event event{};
    event.type = type;
    if (SDL_PushEvent(&event) == 1) {
        g_sent.fetch_add(1, std::memory_order_relaxed);
    } else {
        g_pending.store(false, std::memory_order_release);
    }
}

namespace detail {

void bind_repaint_event(std::uint32_t sdl_event_type) {
    std::lock_guard lock(g_bind_mutex);
    g_pending.store(false, std::memory_order_release);
    g_event_type.store(sdl_event_type, std::memory_order_release);
}

void unbind_repaint_event() {
    std::lock_guard lock(g_bind_mutex);
    g_event_type.store(0, std::memory_order_release);
    g_pending.store(false, std::memory_order_release);
}

void repaint_event_taken() {
    g_pending.store(false, std::memory_order_release);
}

std::uint64_t repaint_events_sent() {
    return g_sent.load(std::memory_order_relaxed);
}

std::optional<std::chrono::milliseconds> time_to_timed_repaint(std::chrono::steady_clock::time_point now) {
    const std::int64_t at = g_timed.load(std::memory_order_acquire);
    if (at == 0) return std::nullopt;
    const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at)) - now;
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
    // Rounded up, so the wake-up is never early.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void timed_repaint_drawn(std::chrono::steady_clock::time_point now) {
    std::int64_t cur = g_timed.load(std::memory_order_acquire);
    const std::int64_t t = now.time_since_epoch().count();
    while (cur != 0 && cur <= t && !g_timed.compare_exchange_weak(cur, 0, std::memory_order_acq_rel)) {
    }
}

}  // namespace detail

}  // namespace veltra::shell
