// The runtime's waiting pool: it grows while tasks wait, up to its cap, lets the rest wait in line,
// lets idle threads go, and on close drops what waits in line and joins what runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/eventually.hpp"

using namespace veltra;
using namespace std::chrono_literals;

namespace {

// Holds the tasks that wait on it until it is opened.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    void wait() {
        std::unique_lock lk(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    bool waiting_at_least(int n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return waiting >= n; });
    }
    int waiting_now() {
        std::lock_guard lk(mu);
        return waiting;
    }
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
};

template <class F>
bool eventually(F cond) {
    return veltra::test::eventually_within(cond);
}

}  // namespace

TEST(CoreBlockingPool, GrowsUpToItsCapThenTasksWaitInLine) {
    BlockingPool pool(4, 60s);
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
        pool.post("waits", [&] {
            gate.wait();
            ++done;
        });
    }
    ASSERT_TRUE(gate.waiting_at_least(4));
    EXPECT_EQ(pool.threads(), 4u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.waiting_now(), 4) << "a task beyond the cap got a thread";
    gate.release();
    EXPECT_TRUE(eventually([&] { return done == 6; }));
    EXPECT_EQ(pool.threads(), 4u);  // the threads stay for the next tasks while not idle too long

    // An idle thread is reused rather than a new one made.
    std::atomic<bool> again{false};
    pool.post("again", [&] { again = true; });
    EXPECT_TRUE(eventually([&] { return again.load(); }));
    EXPECT_EQ(pool.threads(), 4u);
}

TEST(CoreBlockingPool, IdleThreadsEndAndAThrowingTaskDoesNotTakeItsThreadDown) {
    BlockingPool pool(8, 30ms);
    std::atomic<int> ran{0};
    pool.post("throws", [] { throw std::runtime_error("boom"); });
    pool.post("counts", [&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran == 1; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << pool.threads();
    pool.post("counts", [&] { ++ran; });  // a fresh thread once the old ones are gone
    EXPECT_TRUE(eventually([&] { return ran == 2; }));
}

TEST(CoreBlockingPool, CloseDropsWhatWaitsInLineAndJoinsWhatRuns) {
    BlockingPool pool(1, 60s);
    Gate gate;
    std::atomic<bool> second_ran{false};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    pool.post("runs", [&] { gate.wait(); });
    ASSERT_TRUE(gate.waiting_at_least(1));
    pool.post("in line", [&, held = std::move(held)] { second_ran = true; });
    std::jthread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.release();
    });
    pool.close();  // returns once the running task has ended
    EXPECT_FALSE(second_ran.load());
    EXPECT_TRUE(watch.expired()) << "the dropped task still holds what it captured";
    pool.post("after close", [&] { second_ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(second_ran.load());
}

// One compute thread kept busy for as long as the test likes: a waiting task still runs at once.
TEST(CoreBlockingPool, WaitsAndComputeNeverShareAThread) {
    auto rt = Runtime::create(1);
    ASSERT_TRUE(rt);
    Gate compute;
    (*rt)->post("busy", [&] { compute.wait(); });
    ASSERT_TRUE(compute.waiting_at_least(1));
    std::atomic<bool> waited{false};
    (*rt)->post_blocking("waits", [&] { waited = true; });
    EXPECT_TRUE(eventually([&] { return waited.load(); }));
    compute.release();
}

// What is let go is freed a moment later while the runtime lives; what the shutdown finds not yet
// freed is kept until the process ends, and the shutdown does not wait for the moment to pass.
TEST(CoreRuntime, LetGoFreesLaterOrLeavesItToTheProcessEnd) {
    auto rt = std::move(*Runtime::create(2));
    auto freed = std::make_shared<int>(1);
    std::weak_ptr<int> watch_freed = freed;
    rt->let_go(std::move(freed));
    EXPECT_FALSE(watch_freed.expired());  // not at once
    EXPECT_TRUE(test::eventually_within([&] { return watch_freed.expired(); }));

    auto kept = std::make_shared<int>(2);
    std::weak_ptr<int> watch_kept = kept;
    rt->let_go(std::move(kept));
    const auto start = std::chrono::steady_clock::now();
    rt.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLetGoDelay);
    EXPECT_EQ(!watch_kept.expired(), kLetGoKeepsAtExit);  // freed under the leak check
}
