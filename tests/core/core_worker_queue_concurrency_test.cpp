#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pipeline/kube_svc.hpp"

using namespace veltra;
using namespace std::chrono_literals;

namespace {

WorkerMsg line(int i) {
    return WorkerMsg::LogLine{"pod", "c", std::to_string(i)};
}

std::string text_of(const WorkerMsg& m) {
    if (auto* l = std::get_if<WorkerMsg::LogLine>(&m.value)) return l->line;
    if (std::holds_alternative<WorkerMsg::AddSearch>(m.value)) return "add";
    if (std::holds_alternative<WorkerMsg::SetColumnRegex>(m.value)) return "columns";
    return "stop";
}

}  // namespace

TEST(CoreWorkerQueue, ControlMessagesPassAFullQueueInOrder) {
    auto [tx, rx] = make_worker_queue(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(line(i)).has_value());
    auto search = std::make_shared<Search>(*Regex::compile("x"), Uuid::new_v4(), "x", U'x', Color32{});
    // The queue is full, yet these go through at once.
    ASSERT_TRUE(tx.send(WorkerMsg::AddSearch{search}).has_value());
    ASSERT_TRUE(tx.send(WorkerMsg::SetColumnRegex{*Regex::compile("(?<a>.)")}).has_value());
    ASSERT_TRUE(tx.send(WorkerMsg::Stop{}).has_value());
    EXPECT_EQ(tx.queued(), 6u);

    std::vector<WorkerMsg> got;
    EXPECT_EQ(rx.recv_batch(got, 4), 4u);  // at most N of what is ready
    EXPECT_EQ(rx.recv_batch(got, 100), 2u);
    std::vector<std::string> texts;
    for (auto& m : got) texts.push_back(text_of(m));
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "add", "columns", "stop"}));
}

TEST(CoreWorkerQueue, LineSenderWaitsForRoomAndKeepsOrder) {
    auto [tx, rx] = make_worker_queue(2);
    std::atomic<int> sent{0};
    std::thread producer([&, tx = tx] {
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(tx.send(line(i)).has_value());
            ++sent;
        }
    });
    int next = 0;
    while (next < 50) {
        std::vector<WorkerMsg> got;
        ASSERT_GT(rx.recv_batch(got, 5000), 0u);
        EXPECT_LE(got.size(), 2u);  // never more than the capacity was queued
        for (auto& m : got) EXPECT_EQ(text_of(m), std::to_string(next++));
    }
    producer.join();
    EXPECT_EQ(sent.load(), 50);
}

TEST(CoreWorkerQueue, SendFailsOnceTheReceiverIsGoneAndWakesAWaitingSender) {
    auto [tx, rx] = make_worker_queue(1);
    ASSERT_TRUE(tx.send(line(0)).has_value());
    Result<void> waited;
    std::thread blocked([&, tx = tx] { waited = tx.send(line(1)); });
    while (tx.queued() != 1) std::this_thread::yield();
    { auto gone = std::move(rx); }
    blocked.join();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message, "channel closed");
    EXPECT_FALSE(tx.send(WorkerMsg::Stop{}).has_value());
    EXPECT_TRUE(tx.is_closed());
}

TEST(CoreWorkerQueue, StopTokenEndsAWaitForRoom) {
    auto [tx, rx] = make_worker_queue(1);
    ASSERT_TRUE(tx.send(line(0)).has_value());
    Result<void> waited;
    std::jthread blocked([&, tx = tx](std::stop_token st) { waited = tx.send(line(1), st); });
    std::this_thread::sleep_for(5ms);
    blocked.request_stop();
    blocked.join();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(rx.queued(), 1u);
}

TEST(CoreWorkerQueue, ReceiveEndsWhenEverySenderIsGone) {
    auto [tx, rx] = make_worker_queue();
    auto second = tx;
    ASSERT_TRUE(tx.send(line(7)).has_value());
    tx.reset();
    std::thread late([s = std::move(second)]() mutable {
        std::this_thread::sleep_for(5ms);
        s.reset();
    });
    std::vector<WorkerMsg> got;
    EXPECT_EQ(rx.recv_batch(got, 10), 1u);  // what was queued still arrives
    EXPECT_EQ(rx.recv_batch(got, 10), 0u);  // then the wait ends with the last sender
    EXPECT_TRUE(rx.is_closed());
    late.join();
}

// A producer resting on a busy queue is woken by the receiver once the queue is low enough, by
// the receiver's going, or by its stop token; the time-out is only the longest rest.
TEST(CoreWorkerQueue, WaitForDrainingEndsOnTheLevelTheReceiversGoingOrStop) {
    constexpr auto kLong = std::chrono::hours(1);
    {
        auto [tx, rx] = make_worker_queue(100);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.send(line(i)).has_value());
        EXPECT_TRUE(tx.wait_drained(10, kLong));                        // low enough already
        EXPECT_TRUE(tx.wait_drained(2, std::chrono::milliseconds(1)));  // the longest rest passes
        std::atomic<bool> woke{false};
        std::thread resting([&, tx = tx] {
            EXPECT_TRUE(tx.wait_drained(4, kLong));
            woke = true;
        });
        std::vector<WorkerMsg> got;
        while (got.size() < 6) {
            EXPECT_FALSE(woke.load());  // still 5 or more queued
            rx.recv_batch(got, 1);
        }
        resting.join();
        EXPECT_LE(rx.queued(), 4u);
    }
    {
        auto [tx, rx] = make_worker_queue(100);
        ASSERT_TRUE(tx.send(line(0)).has_value());
        std::thread resting([&, tx = tx] { EXPECT_TRUE(tx.wait_drained(0, kLong)); });
        while (tx.queued() != 1) std::this_thread::yield();
        { auto gone = std::move(rx); }
        resting.join();
    }
    {
        auto [tx, rx] = make_worker_queue(100);
        ASSERT_TRUE(tx.send(line(0)).has_value());
        std::jthread resting(
            [&, tx = tx](std::stop_token st) { EXPECT_FALSE(tx.wait_drained(0, kLong, st)); });
        std::this_thread::sleep_for(5ms);
        resting.request_stop();
        resting.join();
        EXPECT_EQ(rx.queued(), 1u);
    }
}

// A run of a file's lines counts line by line: it goes in as far as there is room, its rest waits,
// a receive takes at most the lines asked for and cuts the run there, and the order holds.
TEST(CoreWorkerQueue, ARunOfLinesIsCountedAndCutLineByLine) {
    auto [tx, rx] = make_worker_queue(3);
    auto text = std::make_shared<std::string>("a\nb\r\n\nd\ne\nf\ng");
    std::atomic<bool> sent{false};
    std::thread producer([&, tx = tx] {
        ASSERT_TRUE(tx.send(line(0)).has_value());
        ASSERT_TRUE(tx.send(WorkerMsg::LogLines{text, *text, 7}).has_value());
        ASSERT_TRUE(tx.send(line(9)).has_value());
        sent = true;
    });
    while (tx.queued() != 3) std::this_thread::yield();
    std::vector<std::string> got;
    while (got.size() < 9) {
        EXPECT_LE(rx.queued(), 3u);  // never more lines than the capacity
        std::vector<WorkerMsg> batch;
        const std::size_t n = rx.recv_batch(batch, 2);
        ASSERT_GT(n, 0u);
        EXPECT_LE(n, 2u);
        std::size_t lines = 0;
        for (auto& m : batch) {
            lines += m.weight();
            if (auto* run = std::get_if<WorkerMsg::LogLines>(&m.value)) {
                std::string_view rest = run->text;
                for (std::size_t i = 0; i < run->count; ++i) {
                    auto nl = rest.find('\n');
                    got.emplace_back(rest.substr(0, nl));
                    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
                }
            } else {
                got.push_back(text_of(m));
            }
        }
        EXPECT_EQ(lines, n);
    }
    producer.join();
    EXPECT_TRUE(sent.load());
    // The processor drops one CR at a line's end; the queue hands the text on as it is.
    EXPECT_EQ(got, (std::vector<std::string>{"0", "a", "b\r", "", "d", "e", "f", "g", "9"}));
}
