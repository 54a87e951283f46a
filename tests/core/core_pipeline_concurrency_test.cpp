#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "core/core_processor_model.hpp"
#include "pipeline/kube_svc.hpp"

using namespace veltra;
using namespace std::chrono_literals;

namespace {
// The processor has ended (it is the only loop here).
bool eventually_ended(KubeSvc& svc) {
    for (int i = 0; i < 4000 && svc.runtime().running_loops() != 0; ++i) std::this_thread::sleep_for(5ms);
    return svc.runtime().running_loops() == 0;
}
}  // namespace

// A producer floods the queue far past its capacity while the GUI side starts and removes
// searches, reads the rows and clears them. Nothing may deadlock and no line may be lost.
TEST(CorePipeline, FloodWhileSearchingAndClearing) {
    constexpr int kLines = 60000;
    // The repaint callback's state outlives the service, which joins the processor.
    std::mutex mu;
    std::condition_variable cv;
    int repaints = 0;
    KubeSvc svc;
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    auto rows = make_shared_rows();
    auto search = make_shared_search_svc(tx, {});
    svc.create_log_stream(rows, search, std::move(rx), [&] {
        std::lock_guard lk(mu);
        ++repaints;
        cv.notify_all();
    });

    std::atomic<bool> produced{false};
    std::thread producer([&, tx = tx] {
        for (int i = 0; i < kLines; ++i) {
            std::string line =
                fmt::format("2024-05-01T10:{:02}:{:02}.{:09}Z line {} {}", (i / 60000) % 60, (i / 1000) % 60,
                            (i * 7919) % 1000000000, i, i % 10 == 0 ? "timeout" : "ok");
            if (i % 97 == 0) line = "  continuation " + std::to_string(i);
            ASSERT_TRUE(tx.send(WorkerMsg::LogLine{"pod", "box", std::move(line)}).has_value());
        }
        produced = true;
    });

    std::size_t cleared = 0;
    int round = 0;
    auto total = [&] { return cleared + rows->read()->size(); };
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!produced || total() < static_cast<std::size_t>(kLines)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "rows so far: " << total();
        ++round;
        if (round % 3 == 0) {
            // The GUI's search box: sent with the search-state lock held; never waits.
            ASSERT_TRUE(search->read()->search(std::nullopt, "t", "timeout", std::nullopt).has_value());
        }
        if (round % 5 == 0) {
            SearchPtr victim;
            if (auto s = search->read(); !s->searches.empty()) victim = s->searches.front();
            if (victim) search->write()->remove_search(victim);
        }
        if (round % 7 == 0) cleared += clear_log_data(rows, search);  // "Clear log data"
        {
            // A frame of the table: rows, then each row's own locks one at a time.
            auto list = rows->read();
            for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 50); ++i) {
                (void)(*list)[i]->matches.read()->live();
                (void)(*list)[i]->columns.read()->get("Pod");
            }
        }
        std::unique_lock lk(mu);
        cv.wait_for(lk, 2ms);
    }
    producer.join();
    EXPECT_EQ(total(), static_cast<std::size_t>(kLines));

    // Whatever is left is still in time order.
    auto list = rows->read();
    for (std::size_t i = 1; i < list->size(); ++i) EXPECT_FALSE(*(*list)[i] < *(*list)[i - 1]) << i;

    // Every search still active has found exactly the rows left that hold its word, however the
    // clears fell among the runs: nothing of a cleared row, nothing missing of a kept one.
    std::set<const LogData*> with_word;
    for (const auto& r : *list)
        if (r->line().find("timeout") != std::string_view::npos) with_word.insert(r.get());
    auto s = search->read();
    for (const auto& active : s->searches) {
        std::set<const LogData*> found;
        for (const auto& r : s->findings.at(active)) found.insert(r.get());
        EXPECT_TRUE(found == with_word) << found.size() << " found, " << with_word.size() << " hold the word";
    }
}

// A search over many loaded rows runs on the pool while the GUI side reads the rows and their
// marks; the result is what the pattern finds row by row.
TEST(CorePipeline, SearchOverLoadedRowsWhileReading) {
    std::mutex mu;
    std::condition_variable cv;
    int repaints = 0;
    KubeSvc svc;
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    auto rows = make_shared_rows();
    auto search = make_shared_search_svc(tx, {});
    svc.create_log_stream(rows, search, std::move(rx), [&] {
        std::lock_guard lk(mu);
        ++repaints;
        cv.notify_all();
    });
    constexpr int kLines = 30000;
    for (int i = 0; i < kLines; ++i) {
        std::string line =
            fmt::format("2024-05-01T10:00:{:02}.{:09}Z {} {}", i / 1000 % 60, i,
                        i % 13 == 0 ? "a TIMEOUT here" : "fine", i % 101 == 0 ? "caf\xC3\xA9 timeout " : "");
        ASSERT_TRUE(tx.send(WorkerMsg::LogLine{"pod", "box", std::move(line)}).has_value());
    }
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(
            cv.wait_for(lk, 60s, [&] { return rows->read()->size() == static_cast<std::size_t>(kLines); }));
    }
    const auto id = Uuid::new_v4();
    ASSERT_TRUE(search->read()->search(id, "t", R"(.*\s((?i)timeout(?-i))\s.*)", std::nullopt).has_value());
    std::vector<LogDataPtr> found;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (found.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        {
            auto list = rows->read();
            for (std::size_t i = 0; i < list->size(); i += 97) (void)(*list)[i]->matches.read()->size();
        }
        auto s = search->read();
        for (const auto& [k, v] : s->findings)
            if (k->id == id) found = v;
        if (found.empty()) std::this_thread::yield();
    }
    std::vector<LogData*> want;
    for (const auto& r : *rows->read())
        if (search->read()->searches[0]->regex.is_match(r->line())) want.push_back(r.get());
    std::vector<LogData*> got;
    for (const auto& r : found) got.push_back(r.get());
    EXPECT_EQ(got, want);
    for (auto* r : got) EXPECT_EQ(r->matches.read()->live().size(), 1u);
}

// The same rules through a running processor on the pool: more lines than the queue holds, so
// runs of a file's lines are cut at the queue's capacity and at the batch limit, lines are
// prepared on the pool, and the row list outgrows its first room while the GUI side reads it.
TEST(CorePipeline, FollowsTheRulesWhileTheQueueCutsTheRuns) {
    using namespace core_test;
    Scenario sc = make_scenario(9, 90000);
    std::mutex mu;
    std::condition_variable cv;
    KubeSvc svc;
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    auto rows = make_shared_rows();
    auto search = make_shared_search_svc(tx, sc.first_searches);
    svc.create_log_stream(rows, search, std::move(rx), [&] {
        std::lock_guard lk(mu);
        cv.notify_all();
    });
    std::thread producer([&, tx = tx] {
        for (auto& m : sc.messages) ASSERT_TRUE(tx.send(std::move(m)).has_value());
    });
    {
        std::unique_lock lk(mu);
        while (rows->read()->size() < sc.lines) {
            ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return rows->read()->size() >= sc.lines; }))
                << rows->read()->size();
            auto list = rows->read();  // a frame
            if (!list->empty()) (void)list->back()->matches.read()->size();
        }
    }
    producer.join();
    // AddSearch messages are handled once their lines are; a Stop after everything settles it.
    ASSERT_TRUE(tx.send(WorkerMsg::Stop{}).has_value());
    ASSERT_TRUE(eventually_ended(svc));
    expect_tab_follows_the_rules(rows, search, sc.model);
}

// Column patterns and searches queued over two million loaded rows, each of them a pass over every
// row, and then the tab let go or the program closed while the first one runs: the processor ends
// at once rather than after every pass (tens of seconds of them).
TEST(CorePipeline, ClosingDuringPassesOverAllRowsEndsPromptly) {
    constexpr std::size_t kRows = 2'000'000;
    constexpr int kPasses = 20;
    for (bool whole_program : {false, true}) {
        SCOPED_TRACE(whole_program ? "the program closes" : "the tab lets go");
        auto svc = std::make_unique<KubeSvc>();
        auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
        auto rows = make_shared_rows();
        auto search = make_shared_search_svc(tx, {});
        std::stop_source released;
        svc->create_log_stream(rows, search, std::move(rx), nullptr, released.get_token(), nullptr);
        constexpr std::size_t kRun = 5000;
        for (std::size_t at = 0; at < kRows; at += kRun) {
            auto text = std::make_shared<std::string>();
            for (std::size_t i = at; i < at + kRun; ++i)
                *text += fmt::format("2024-05-01T10:{:02}:{:02}.000000000Z row {} level={}\n", i / 60000 % 60,
                                     i / 1000 % 60, i, i % 3 ? "info" : "warn");
            text->pop_back();
            ASSERT_TRUE(tx.send(WorkerMsg::LogLines{text, *text, kRun}));
        }
        const auto loaded_by = std::chrono::steady_clock::now() + 400s;
        while (rows->read()->size() < kRows) {
            ASSERT_LT(std::chrono::steady_clock::now(), loaded_by) << rows->read()->size();
            std::this_thread::sleep_for(20ms);
        }
        for (int k = 0; k < kPasses; ++k) {
            ASSERT_TRUE(tx.send(
                WorkerMsg::SetColumnRegex{*Regex::compile(R"(row (?P<n>\d+) level=(?P<level>\w+))")}));
            ASSERT_TRUE(search->read()->search(std::nullopt, "w", R"((?i)r\w+ \d+7 )", std::nullopt));
        }
        std::this_thread::sleep_for(300ms);  // the first pass is under way
        const auto closing = std::chrono::steady_clock::now();
        if (whole_program) {
            svc.reset();
        } else {
            auto [stop_tx, stop_rx] = make_watch(false);
            LogStreamData handle(std::move(stop_tx), std::make_shared<RwLock<bool>>(false), rows, search);
            handle.released = std::move(released);
            { LogStreamData gone(std::move(handle)); }
            ASSERT_TRUE(eventually_ended(*svc));
        }
        const auto took = std::chrono::steady_clock::now() - closing;
        EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(rows->read()->size(), kRows);
    }
}
