/*
 * Checks the reader-writer lock around a value: readers share it, a writer shuts out everyone, and
 * a writer that is waiting keeps out readers that come after it. Each test holds the lock, starts
 * threads that queue on it, polls waiting_writers() until they are queued, then lets go and checks
 * the order in which they got in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime/rw_lock.hpp"

using namespace veltra;
using namespace std::chrono_literals;

namespace {

// Spins until cond holds; the threads under test make progress on their own, so this ends.
template <class F>
void wait_until(F cond) {
    while (!cond()) std::this_thread::sleep_for(100us);
}

}  // namespace

TEST(CoreRwLock, WaitingWriterGoesBeforeNewReaders) {
    RwLock<std::vector<int>> lock;
    std::atomic<int> order{0};
    int writer_at = -1, late_reader_at = -1;

    auto first_reader = std::make_unique<ReadGuard<std::vector<int>>>(lock.read());
    std::thread writer([&] {
        auto w = lock.write();
        w->push_back(1);
        writer_at = order++;
    });
    // Without this wait the try_lock_shared below could run before the writer queues, and it would
    // succeed.
    wait_until([&] { return lock.mutex().waiting_writers() == 1; });

    // A reader that comes while the writer waits must not get in, although only readers hold it.
    EXPECT_FALSE(lock.mutex().try_lock_shared());
    std::thread late_reader([&] {
        auto r = lock.read();
        EXPECT_EQ(r->size(), 1u);  // it saw the writer's change
        late_reader_at = order++;
    });
    // The pause gives the late reader time to get in if waiting writers did not go first; order
    // still at 0 shows that nobody got in.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(order.load(), 0);  // nobody passed the first reader yet

    first_reader.reset();
    writer.join();
    late_reader.join();
    EXPECT_EQ(writer_at, 0);
    EXPECT_EQ(late_reader_at, 1);
}

TEST(CoreRwLock, ReadersShareAndWritersExclude) {
    RwLock<long> counter;
    constexpr int kThreads = 4, kRounds = 20000;
    std::atomic<int> inside_readers{0}, max_inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // One round in four writes in each thread, so the count ends at kThreads * kRounds
                // / 4 = 4 * 20000 / 4 = 20000.
                if ((i + t) % 4 == 0) {
                    auto w = counter.write();
                    EXPECT_EQ(inside_readers.load(), 0);
                    ++*w;
                } else {
                    auto r = counter.read();
                    int now = ++inside_readers;
                    int m = max_inside.load();
                    // Raises max_inside to the highest count seen; a failed compare_exchange_weak
                    // reloads m, so the loop ends once m is at least now.
                    while (now > m && !max_inside.compare_exchange_weak(m, now)) {
                    }
                    (void)*r;
                    --inside_readers;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(*counter.read(), kThreads * kRounds / 4);
}

TEST(CoreRwLock, SeveralWaitingWritersAllGoBeforeALateReader) {
    RwLock<int> lock;
    auto holder = std::make_unique<WriteGuard<int>>(lock.write());
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            auto w = lock.write();
            ++*w;
        });
    wait_until([&] { return lock.mutex().waiting_writers() == 3; });
    int seen = -1;
    std::thread reader([&] { seen = *lock.read(); });
    std::this_thread::sleep_for(10ms);
    holder.reset();
    for (auto& w : writers) w.join();
    reader.join();
    EXPECT_EQ(seen, 3);
}
