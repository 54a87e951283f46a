// Rows read by several threads while one thread goes on making rows and another packs their full
// blocks: every read, one row at a time or through a reader of many rows, gives the row's text,
// whether its block is being filled, being packed, packed, or unpacked again after the cache let it go.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "pipeline/log_rows.hpp"

using namespace veltra;

namespace {

constexpr std::size_t kRows = 120'000;
constexpr std::string_view kStamp = "2024-05-01T10:00:00.000000000Z ";

// The text of row i: received and shown. Every kind of layout, and now and then a line longer
// than a block (a block of its own).
struct Text {
    std::string received;
    std::string line;
    bool apart = false;
};

Text text_of(std::size_t i) {
    std::string body = "row " + std::to_string(i) + " ";
    const std::size_t fill = i % 997 == 0 ? 140'000 : (i * 2654435761u) % 300;
    for (std::size_t k = 0; body.size() < fill + 8; ++k) body += static_cast<char>('a' + (i + k * k) % 26);
    switch (i % 4) {
        case 0:
            return {body, body};
        case 1:
            return {std::string(kStamp) + body, body};
        case 2:
            return {"received " + body, "shown " + body, true};
        default:
            return i % 8 == 3 ? Text{} : Text{body, body};
    }
}

// The pool an arena packs its blocks on.
class Pool {
  public:
    Pool() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void post(std::move_only_function<void()> task) {
        {
            std::lock_guard lk(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

  private:
    void work() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and every task has run
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lk.unlock();
            task();
            task = nullptr;
            lk.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The rows made so far: slots written by the maker, each before the count that shows it.
struct Made {
    std::vector<LogDataPtr> slots = std::vector<LogDataPtr>(kRows);
    std::atomic<std::size_t> count{0};

    // A row made already, at random; waits for the first one.
    std::size_t any(std::mt19937_64& rng) const {
        std::size_t n;
        while ((n = count.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        return rng() % n;
    }
};

bool reads_right(const LogData& row, std::size_t i, int how) {
    const Text want = text_of(i);
    if (row.text_apart() != want.apart) return false;
    switch (how % 3) {
        case 0:
            return row.line() == want.line;
        case 1:
            return row.received() == want.received;
        default: {
            const RowText t = row.text();
            return t.line() == want.line && t.received() == want.received;
        }
    }
}

}  // namespace

TEST(CoreRowTextConcurrency, ReadersSeeEveryRowsTextWhileRowsAreMadeAndPacked) {
    const std::size_t capacity = text_cache::capacity();
    text_cache::set_capacity(8 * TextBlock::kSize);  // blocks go from the cache and come back
    Made made;
    std::atomic<int> wrong{0};
    {
        Pool pool;
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            RowArena arena(4096);
            arena.set_background([&](std::move_only_function<void()> task) { pool.post(std::move(task)); });
            for (std::size_t i = 0; i < kRows; ++i) {
                const Text t = text_of(i);
                const std::string_view r = t.received;
                made.slots[i] =
                    t.apart ? arena.make_received(i, true, r, t.line, {}, {})
                            : arena.make_received(i, true, r, r.substr(r.size() - t.line.size()), {}, {});
                made.count.store(i + 1, std::memory_order_release);
            }
        });
        // One row at a time, as the table and the details read them, holding a few across reads.
        for (int k = 0; k < 3; ++k)
            threads.emplace_back([&, k] {
                std::mt19937_64 rng(k);
                std::vector<std::pair<std::size_t, RowString>> held;
                for (int n = 0; n < 40'000; ++n) {
                    const std::size_t i = made.any(rng);
                    const LogDataPtr row = made.slots[i];
                    if (!reads_right(*row, i, n)) wrong.fetch_add(1);
                    if (n % 97 == 0) held.emplace_back(i, row->line());
                    if (held.size() == 20) {
                        for (const auto& [j, s] : held)
                            if (s != text_of(j).line) wrong.fetch_add(1);
                        held.clear();
                    }
                }
            });
        // Runs of rows through one reader, as a search or a save reads them; now and then the cache
        // is emptied under everyone.
        threads.emplace_back([&] {
            std::mt19937_64 rng(99);
            TextReader reader;
            for (int n = 0; n < 2'000; ++n) {
                const std::size_t first = made.any(rng), end = made.count.load(std::memory_order_acquire);
                for (std::size_t i = first; i < std::min(first + 64, end); ++i) {
                    std::string_view received, line;
                    made.slots[i]->text_in(reader, received, line);
                    const Text want = text_of(i);
                    if (received != want.received || line != want.line) wrong.fetch_add(1);
                }
                if (n % 200 == 0) text_cache::clear();
            }
        });
        for (auto& t : threads) t.join();
    }  // the pool has packed every block it was given
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(made.count.load(), kRows);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < kRows; ++i) bad += !reads_right(*made.slots[i], i, static_cast<int>(i));
    EXPECT_EQ(bad, 0u);
    text_cache::set_capacity(capacity);
}
