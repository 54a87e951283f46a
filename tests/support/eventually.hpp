#pragma once
// Polls a condition of a background task until it holds; the limit only bounds a failing test.

#include <chrono>
#include <thread>

namespace veltra::test {

template <class F>
bool eventually_within(F cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace veltra::test
