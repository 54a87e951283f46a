#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <sstream>
#include <thread>

#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/utf8.hpp"

using namespace veltra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;

// The log file is how these tests see what the tasks report.
class LoggerEnv : public testing::Environment {
  public:
    void SetUp() override {
        g_dir = fs::temp_directory_path() / ("veltra-core-stream-" + std::to_string(getpid()));
        fs::remove_all(g_dir);
        fs::create_directories(g_dir);
        ASSERT_TRUE(init_logger_in(g_dir / "logs", "info"));
    }
    void TearDown() override { fs::remove_all(g_dir); }
};
const auto* g_env = testing::AddGlobalTestEnvironment(new LoggerEnv);

std::string log_text() {
    flush_logger();
    std::ifstream in(*log_file_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Waits for the pipeline's repaint requests until cond holds (or a generous limit passes, which
// fails the test). The processor calls on_update after every batch.
struct Repaints {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lk(mu);
            ++count;
            cv.notify_all();
        };
    }
    template <class F>
    bool wait_for(F cond) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 20s, [&] { return cond(); });
    }
};

std::vector<std::string> lines_of(const SharedRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : *rows->read()) out.emplace_back(r->line());
    return out;
}

void append(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::app | std::ios::binary);
    out << text;
}

fs::path file(const std::string& name) {
    return g_dir / name;
}

template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 4000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
    return cond();
}

}  // namespace

TEST(CoreFileStream, LinesCrLfPartialLastLineAndGrowth) {
    auto path = file("grow.log");
    append(path, "first\r\n\nsecond\nbad \xFF here\npartial");
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 5; }));
    EXPECT_EQ(lines_of(handle.data),
              (std::vector<std::string>{"first", "", "second", "bad \xEF\xBF\xBD here", "partial"}));

    // The writer completes the line and adds more: the rest comes as a line of its own.
    append(path, " end\n2024-05-01T10:00:00.000000000Z stamped\n");
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 7; }));
    auto rows = handle.data->read();
    EXPECT_EQ((*rows)[5]->line(), " end");
    EXPECT_EQ(rows->back()->line(), "stamped");
    EXPECT_TRUE(rows->back()->datetime());
    auto pod = rows->back()->columns.read();
    EXPECT_EQ(*pod->get("Pod"), "");
    EXPECT_EQ(*pod->get("Container"), "");
}

TEST(CoreFileStream, ClosingWhileWaitingAtTheEnd) {
    auto path = file("idle.log");
    append(path, "only line\n");
    KubeSvc svc;
    Repaints repaints;
    // Only what this tab's tasks write from here on counts.
    const std::size_t mark = log_text().size();
    {
        auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
        ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 1; }));
        std::this_thread::sleep_for(50ms);  // the tail is in its wait at the end of the file
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
    auto text = log_text().substr(mark);
    EXPECT_EQ(count_of(text, "Starting file stream"), 1u) << text;
    EXPECT_EQ(count_of(text, "INFO [veltra::kube_svc] "), 2u) << text;
    auto closed = text.find("Closing file stream");
    ASSERT_NE(closed, std::string::npos) << text;
    EXPECT_LT(text.find("Starting file stream"), closed);
    auto processor = text.find("[veltra::log_processor]");
    ASSERT_NE(processor, std::string::npos) << text;
    EXPECT_NE(text.find("Closing stream", processor), std::string::npos) << text;
}

TEST(CoreFileStream, FileThatCannotBeOpened) {
    KubeSvc svc;
    Repaints repaints;
    auto before = log_text();
    {
        auto handle = svc.get_file_log_stream(repaints.callback(), file("missing.log"), {});
        ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));  // the tail has ended
        EXPECT_TRUE(handle.data->read()->empty());
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));  // Stop ended the processor
    auto text = log_text().substr(before.size());
    EXPECT_NE(text.find("Starting file stream"), std::string::npos);
    // The failed open is told; the stream had stopped on its own, so stopping it again is no failure.
    EXPECT_NE(text.find("ERROR [veltra::kube_svc] "), std::string::npos) << text;
    EXPECT_NE(text.find("Could not open"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to stop log stream"), std::string::npos) << text;
    EXPECT_EQ(text.find("Closing file stream"), std::string::npos);
    EXPECT_NE(text.find("Closing stream"), std::string::npos);
}

TEST(CoreFileStream, DefaultSearchesAndReplacingTheHandle) {
    auto path = file("search.log");
    append(path, "2024-05-01T10:00:00.000000000Z an error here\n");
    SavedSearch saved{Uuid::new_v4(), "Errors", *Regex::compile(R"(\serror\s)"), Color32::rgb(233, 64, 64),
                      U'\u23FA',      true};
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {saved});
    {
        auto s = handle.search_svc->read();
        ASSERT_EQ(s->searches.size(), 1u);
        EXPECT_NE(s->searches[0]->id, saved.id);
    }
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 1; }));
    EXPECT_EQ(handle.search_svc->read()->findings.begin()->second.size(), 1u);

    auto old_rows = handle.data;
    handle = svc.get_file_log_stream(repaints.callback(), path, {});
    EXPECT_NE(handle.data, old_rows);
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 1; }));
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 2; }));  // the old pair ended
}

TEST(CoreKubeSvc, PendingResults) {
    KubeSvc svc;
    std::latch go(1);
    auto slot = svc.spawn_async([&go]() -> Result<int> {
        go.wait();
        return 42;
    });
    EXPECT_EQ(slot.poll(), nullptr);
    go.count_down();
    ASSERT_TRUE(eventually([&] { return slot.poll() != nullptr; }));
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(**slot.poll(), 42);
    **slot.poll_mut() = 7;
    EXPECT_EQ(**slot.poll(), 7);

    auto failed = svc.spawn_async([]() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_TRUE(eventually([&] { return failed.poll() != nullptr; }));
    ASSERT_FALSE(failed.poll()->has_value());
    EXPECT_EQ(failed.poll()->error().message, kTaskEndedWithoutResult);
    EXPECT_NE(log_text().find("failed: boom"), std::string::npos);

    // A slot dropped while its task runs: the task finishes, its value is discarded.
    std::latch dropped(1);
    std::atomic<bool> finished{false};
    {
        auto gone = svc.spawn_async([&]() -> Result<std::string> {
            dropped.wait();
            finished = true;
            return std::string("late");
        });
    }
    dropped.count_down();
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(CoreKubeSvc, ShutdownWithTasksStillRunning) {
    auto path = file("shutdown.log");
    append(path, "x\n");
    std::optional<LogStreamData> handle;
    std::optional<PendingResult<Result<int>>> slot;
    auto started = std::chrono::steady_clock::now();
    {
        KubeSvc svc;
        Repaints repaints;
        handle.emplace(svc.get_file_log_stream(repaints.callback(), path, {}));
        slot.emplace(svc.spawn_async([](std::stop_token st) -> Result<int> {
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
            return fail("stopped");
        }));
        ASSERT_TRUE(repaints.wait_for([&] { return handle->data->read()->size() == 1; }));
    }  // joins the tail, the processor and the pool
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(slot->poll());
    EXPECT_FALSE(slot->poll()->has_value());
    handle.reset();  // a release after the shutdown only logs
}

TEST(CoreKubeSvc, WorkerCounts) {
    for (auto [text, want] :
         std::vector<std::pair<const char*, std::optional<std::size_t>>>{{"3", 3},
                                                                         {"1", 1},
                                                                         {"0", std::nullopt},
                                                                         {"-2", std::nullopt},
                                                                         {"two", std::nullopt},
                                                                         {"", std::nullopt},
                                                                         {"4x", std::nullopt},
                                                                         {" 4", std::nullopt}})
        EXPECT_EQ(parse_worker_count(text), want) << text;
    EXPECT_EQ(parse_cgroup_cpu_max("max 100000\n"), std::nullopt);
    EXPECT_EQ(parse_cgroup_cpu_max("150000 100000\n"), 2u);
    EXPECT_EQ(parse_cgroup_cpu_max("50000 100000"), 1u);
    EXPECT_EQ(parse_cgroup_cpu_max("400000 100000"), 4u);
    EXPECT_GE(available_processors(), 1u);

    setenv(kWorkerThreadsVariable, "3", 1);
    {
        KubeSvc svc;
        EXPECT_EQ(svc.runtime().worker_count(), 3u);
    }
    setenv(kWorkerThreadsVariable, "none", 1);
    EXPECT_EQ(default_worker_count(), available_processors());
    unsetenv(kWorkerThreadsVariable);
}

TEST(CoreKubeSvc, KubernetesTabWithoutAClient) {
    KubeSvc svc;
    auto before = log_text();
    LoadPodsData request{{}, 60, "no-such-context", false};
    {
        auto handle = svc.get_k8s_log_stream([] {}, request, {});
        EXPECT_TRUE(handle.data->read()->empty());
        ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
    auto text = log_text().substr(before.size());
    EXPECT_NE(text.find("INFO [veltra::kube_svc] "), std::string::npos);
    EXPECT_NE(text.find("Starting log stream"), std::string::npos);
    // The stream had stopped on its own: stopping it again is no failure.
    EXPECT_EQ(text.find("Failed to stop log stream"), std::string::npos) << text;
}

// The file tail hands lines on in runs cut from its read buffer: lines that straddle two reads
// or two buffers, lines longer than a buffer, CR LF ends, empty lines and bad UTF-8 all arrive
// exactly as the file holds them, the last line without its line feed too.
TEST(CoreFileStream, LinesAcrossReadsAndBuffers) {
    std::mt19937 rng(17);
    std::string content;
    std::vector<std::string> want;
    const std::vector<std::size_t> lengths = {0, 1, 5, 80, 200, 8191, 8192, 8193, 20000, 300000};
    while (content.size() < 3'000'000) {
        std::size_t n = rng() % 8 == 0 ? lengths[rng() % lengths.size()] : rng() % 160;
        std::string line;
        for (std::size_t i = 0; i < n; ++i) line += static_cast<char>('a' + rng() % 26);
        if (rng() % 50 == 0) line += "\xFF bad";
        if (rng() % 40 == 0) line += "\r";  // kept: the CR LF below takes one CR only
        const bool crlf = rng() % 3 == 0;
        content += line + (crlf ? "\r\n" : "\n");
        std::string kept = line;
        if (!crlf && !kept.empty() && kept.back() == '\r') kept.pop_back();
        want.push_back(to_valid_utf8(kept));
    }
    content += "no line feed at the end";
    want.push_back("no line feed at the end");
    auto path = file("runs.log");
    append(path, content);
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() >= want.size(); }));
    EXPECT_EQ(lines_of(handle.data), want);
}

// A lane of the search over loaded rows throws (no memory for its verdicts or for an unpacked
// block), while marking the chunks' text or while scanning the list, with the pool's lanes or on
// the processor's thread alone: the search ends and is not added, the tab is told once (a record,
// and a notice that the tab shows as an error toast), and the tab goes on: later lines become
// rows, and the next search finds what it should.
TEST(CoreProcessorFailure, ALaneThatThrowsEndsTheSearchAndTheTabGoesOn) {
    enum class Stage { Marking, Scanning };
    for (bool pool : {false, true}) {
        for (Stage stage : {Stage::Marking, Stage::Scanning}) {
            SCOPED_TRACE(std::string(pool ? "pool" : "no pool") +
                         (stage == Stage::Marking ? ", marking" : ", scanning"));
            std::unique_ptr<Runtime> runtime;
            if (pool) runtime = std::move(*Runtime::create(3));
            auto [tx, rx] = make_worker_queue();
            auto svc = make_shared_search_svc(tx, {});
            auto rows = make_shared_rows();
            for (int i = 0; i < 20000; ++i)
                ASSERT_TRUE(tx.send(
                    WorkerMsg::LogLine{"p", "c", "line " + std::to_string(i) + (i % 5 ? " ok" : " hit")}));
            auto make = [](std::string_view pattern) {
                return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(),
                                                std::string(pattern), U'x', Color32::rgb(1, 2, 3));
            };
            auto failing = make("hit"), next = make("hit$");
            ASSERT_TRUE(svc->read()->add_search(failing));
            ASSERT_TRUE(tx.send(WorkerMsg::LogLine{"p", "c", "later hit"}));
            ASSERT_TRUE(svc->read()->add_search(next));
            ASSERT_TRUE(tx.send(WorkerMsg::Stop{}));

            ProcessorContext context;
            context.runtime = runtime.get();
            context.notices = std::make_shared<StreamNotices>();
            std::atomic<int> thrown{0};
            auto throw_once = [&](std::size_t) {
                if (thrown.fetch_add(1) == 0) throw std::bad_alloc();
            };
            if (stage == Stage::Marking)
                context.hooks.marking = throw_once;
            else
                context.hooks.scanning = throw_once;
            auto notices = context.notices;
            const std::size_t mark = log_text().size();
            log_processor(rows, svc, std::move(rx), nullptr, std::move(context));

            const auto text = log_text().substr(mark);
            EXPECT_EQ(count_of(text, "Failed to search the rows for hit: std::bad_alloc"), 1u) << text;
            EXPECT_EQ(count_of(text, "ERROR [veltra::log_processor]"), 1u) << text;
            EXPECT_EQ(notices->take_new(),
                      std::vector<std::string>{"Failed to search the rows for hit: std::bad_alloc"});
            EXPECT_FALSE(notices->ended());
            EXPECT_EQ(rows->read()->size(), 20001u);
            auto state = svc->read();
            EXPECT_EQ(state->searches, std::vector<SearchPtr>{next});
            EXPECT_FALSE(state->findings.contains(failing));
            EXPECT_FALSE(state->timeline.contains(failing));
            EXPECT_EQ(state->findings.contains(next) ? state->findings.at(next).size() : 0u, 4001u);
            for (const auto& r : *rows->read())
                for (const auto& s : r->matches.read()->live()) EXPECT_NE(s, failing);
        }
    }
}
