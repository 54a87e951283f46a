#pragma once
// Threads we start: each has a name (seen in debuggers and `top -H`) and a top-level catch that
// turns an escaped exception into a log record instead of terminating the program.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/runtime/log.hpp"

namespace veltra {

// Names the calling thread; the kernel keeps the first 15 bytes.
void set_current_thread_name(std::string_view name);

// Runs f, logging anything it throws under the given thread or task name.
template <class F>
void run_guarded(std::string_view name, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        VLOG_ERROR("veltra::runtime", "{} failed: {}", name, e.what());
    } catch (...) {
        VLOG_ERROR("veltra::runtime", "{} failed", name);
    }
}

// A named std::jthread running f(stop_token) inside run_guarded.
template <class F>
std::jthread spawn_named_thread(std::string name, F&& f) {
    return std::jthread([name = std::move(name), f = std::forward<F>(f)](std::stop_token st) mutable {
        set_current_thread_name(name);
        run_guarded(name, [&] { f(st); });
    });
}

// Sleeps for d unless the stop token fires first; returns false when it did.
template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

template <class Clock, class Duration>
bool sleep_until(std::chrono::time_point<Clock, Duration> t, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    if (Clock::now() >= t) return true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_until(lk, stop, t, [] { return false; }) && !stop.stop_requested();
}

}  // namespace veltra
