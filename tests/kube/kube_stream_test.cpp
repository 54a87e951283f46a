// One container stream against the fake API server over TLS, with the worker queue read directly:
// the log request's query, the line cutter, the Status test, the throttle and when a stream
// attaches again.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fake_kube.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "pipeline/container_stream.hpp"
#include "pipeline/kube_svc.hpp"
#include "platform/text/utf8.hpp"
#include "support/fake_kube_suite.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info,veltra::kube_svc=trace"));

constexpr char kScenario[] = R"(
namespaces: [default]
pods:
  - name: web
    containers:
      - name: app
        lines: ["first", "second"]
        ends: true
  - name: live
    containers:
      - {name: tail, generate: {rate: 1, count: 1000000, texts: ["tick {n}"]}, ends: false}
  - name: old
    containers:
      - name: app
        lines: ["now"]
        previous: {lines: ["panic: before the restart"]}
  - name: unscheduled
    phase: Pending
    node: null
    containers: [wait]
  - name: done
    phase: Succeeded
    containers:
      - {name: job, lines: ["finished"]}
  - name: cut
    containers:
      - {name: app, lines: ["one", "two", "three", "four", "five"], break_after: 3}
  - name: many
    containers:
      - {name: app, prewritten: {count: 20010, text: "line {n}", interval_ms: 0.001}, ends: true}
  - name: quiet
    containers:
      - {name: app, silent: true}
  - name: failing
    containers:
      - name: app
        error: {code: 400, reason: BadRequest, message: "container \"app\" in pod \"failing\" is waiting to start: ContainerCreating"}
  - name: hang
    containers:
      - {name: app, lines: ["before the hang"], ends: false}
  - name: steady
    containers:
      - {name: app, generate: {rate: 10, count: 1000000, texts: ["tick {n}"]}, ends: false}
  - name: history
    containers:
      - {name: app, prewritten: {count: 36000, text: "line {n}", interval_ms: 50}, break_after: 4000, ends: false}
)";

constexpr ContainerStreamPauses kShortPauses{std::chrono::milliseconds(10), std::chrono::milliseconds(1)};

// A container stream on a thread of its own, feeding a queue that the test reads.
struct Stream {
    WatchSender<bool> stop_tx;
    std::shared_ptr<RwLock<bool>> stopped = std::make_shared<RwLock<bool>>(false);
    WorkerReceiver rx;
    std::atomic<bool> done{false};
    std::jthread thread;

    Stream(kube::Client client, std::string pod, std::string container, std::int64_t since, bool previous,
           std::size_t capacity = kWorkerQueueCapacity, ContainerStreamPauses pauses = kShortPauses,
           bool processor_gone = false)
        : Stream(make_watch(false), std::move(client), std::move(pod), std::move(container), since, previous,
                 capacity, pauses, processor_gone) {}

    // Ends the stream as the release of a tab's handle does.
    void release() {
        (void)stop_tx.send(true);
        *stopped->write() = true;
        stop_tx.reset();
    }

    bool is_stopped() const { return *stopped->read(); }

    // Waits until n lines are queued (or the limit passes) and takes every queued line.
    std::vector<WorkerMsg::LogLine> take(std::size_t n) {
        EXPECT_TRUE(eventually([&] { return rx.queued() >= n; })) << rx.queued() << " of " << n;
        std::vector<WorkerMsg::LogLine> out;
        while (auto m = rx.try_recv()) out.push_back(std::get<WorkerMsg::LogLine>(std::move(m->value)));
        return out;
    }

  private:
    Stream(std::pair<WatchSender<bool>, WatchReceiver<bool>> watch, kube::Client client, std::string pod,
           std::string container, std::int64_t since, bool previous, std::size_t capacity,
           ContainerStreamPauses pauses, bool processor_gone)
        : stop_tx(std::move(watch.first)) {
        auto [tx, receiver] = make_worker_queue(capacity);
        if (!processor_gone) rx = std::move(receiver);
        ContainerStreamArgs args{std::move(pod),
                                 std::move(container),
                                 PodApi{std::move(client), "default"},
                                 std::move(watch.second),
                                 std::move(tx),
                                 stopped,
                                 since,
                                 previous,
                                 nullptr};
        thread = std::jthread([this, args = std::move(args), pauses](std::stop_token st) mutable {
            container_stream_task(std::move(args), std::move(st), pauses);
            done = true;
        });
    }
};

class KubeStream : public veltra::test::FakeKubeSuite<kScenario> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kube_);
        kube_->set_mode(fake_kube::Mode::Normal);
        kube_->clear_requests();
        ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "config"));
    }

    kube::Client client() {
        auto c = get_kube_client(std::nullopt, Contexts::cert);
        EXPECT_TRUE(c) << c.error().full();
        return *c;
    }

    // Queries of the log requests for one pod, in the order they came.
    static std::vector<std::string> log_queries(std::string_view pod) {
        std::vector<std::string> out;
        for (const auto& r : kube_->requests())
            if (r.path == fmt::format("/api/v1/namespaces/default/pods/{}/log", pod)) out.push_back(r.query);
        return out;
    }
    static std::size_t pod_reads(std::string_view pod) {
        std::size_t n = 0;
        for (const auto& r : kube_->requests())
            n += r.path == fmt::format("/api/v1/namespaces/default/pods/{}", pod);
        return n;
    }

    KubeconfigScope scope_;
    const TempDir& dir_ = scope_.dir;
};

}  // namespace

TEST(KubeLogRequest, QueryParametersInTheirOrderUnderTheirConditions) {
    // 2024-05-01T10:00:01.999999999Z: the API server takes sinceTime in whole seconds.
    const std::int64_t stamp = 1714557601'999'999'999;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {log_query("app", false, {3600, std::nullopt}),
         "container=app&follow=true&sinceSeconds=3600&timestamps=true"},
        {log_query("app", false, {5, std::nullopt}),
         "container=app&follow=true&sinceSeconds=5&timestamps=true"},
        {log_query("app", false, {3600, stamp}),
         "container=app&follow=true&sinceTime=2024-05-01T10%3A00%3A01Z&timestamps=true"},
        {log_query("app", false, {0, 0}),
         "container=app&follow=true&sinceTime=1970-01-01T00%3A00%3A00Z&timestamps=true"},
        {log_query("app", true, {3600, std::nullopt}),
         "container=app&follow=true&previous=true&tailLines=50000&timestamps=true"},
        {log_query("app", true, {3600, stamp}),
         "container=app&follow=true&previous=true&tailLines=50000&timestamps=true"},
        {log_query("a b&c=d", false, {1, std::nullopt}),
         "container=a%20b%26c%3Dd&follow=true&sinceSeconds=1&timestamps=true"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(KubeLogRequest, ReattachmentWithoutALineAsksBackOverTheWholeGap) {
    using std::chrono::milliseconds;
    // (time since the last reply ended, seconds asked back): never less than 5, and beyond a gap
    // of 3 s the whole gap and 2 s more.
    const std::vector<std::pair<milliseconds, std::int64_t>> cases = {
        {milliseconds(0), 5},    {milliseconds(2050), 5}, {milliseconds(3000), 5},
        {milliseconds(3001), 6}, {milliseconds(6100), 9}, {milliseconds(600'000), 602},
    };
    for (const auto& [gap, back] : cases) EXPECT_EQ(reattach_since_seconds(gap), back) << gap.count();
}

// A reply asked from the second of the last line received begins with the lines of that second
// received before: they are dropped, in the order they came, and nothing after the first line
// that differs.
TEST(KubeLogRequest, ResumePointDropsOnlyTheLinesOfItsSecondReceivedBefore) {
    const auto line = [](int second, int ms, std::string_view text) {
        return fmt::format("2024-05-01T10:00:{:02}.{:03}000000Z {}", second, ms, text);
    };
    struct Case {
        const char* what;
        std::vector<std::string> before, reply;
        std::vector<bool> kept;
    };
    const std::vector<Case> cases = {
        {"the second again, then new lines",
         {line(0, 900, "a"), line(1, 100, "b"), line(1, 500, "c")},
         {line(1, 100, "b"), line(1, 500, "c"), line(1, 600, "d"), line(2, 0, "e")},
         {false, false, true, true}},
        {"the same stamp with another text is new",
         {line(1, 100, "b")},
         {line(1, 100, "B"), line(1, 100, "b")},
         {true, true}},
        {"a line missing from the reply ends the dropping",
         {line(1, 100, "b"), line(1, 200, "c")},
         {line(1, 200, "c"), line(1, 300, "d")},
         {true, true}},
        {"lines without a stamp are always new",
         {line(1, 100, "b"), "{\"kind\":\"Status\"}"},
         {line(1, 100, "b"), "{\"kind\":\"Status\"}"},
         {false, true}},
        {"a reply of lines all received before",
         {line(1, 100, "b"), line(1, 100, "b")},
         {line(1, 100, "b"), line(1, 100, "b")},
         {false, false}},
        {"lines of an earlier second are forgotten",
         {line(0, 900, "a"), line(1, 100, "b")},
         {line(0, 900, "a"), line(1, 100, "b")},
         {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResumePoint resume;
        EXPECT_FALSE(resume.last_time());
        resume.begin_reply();
        for (const auto& l : c.before) EXPECT_TRUE(resume.take(l)) << l;
        resume.begin_reply();
        std::vector<bool> kept;
        for (const auto& l : c.reply) kept.push_back(resume.take(l));
        EXPECT_EQ(kept, c.kept);
    }
    ResumePoint resume;
    resume.begin_reply();
    EXPECT_TRUE(resume.take(line(1, 500, "x")));
    EXPECT_TRUE(resume.take("no stamp"));
    EXPECT_EQ(resume.last_time(), 1714557601'500'000'000);
}

TEST(KubeLogRequest, StatusTestAcceptsStatusShapesOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"container \"c\" in pod \"p\" is waiting to start: ContainerCreating","reason":"BadRequest","code":400})",
         400},
        {R"({"status":"Success"})", 0},
        {R"({"code":404,"somethingElse":[1,2]})", 404},
        {R"(["Failure", 500, "boom", "InternalError", {}])", 500},
        {"{}\r", 0},
        {R"(2024-05-01T10:00:00.000000000Z {"code":400})", std::nullopt},
        {R"({"code":"400"})", std::nullopt},
        {R"({"status":"Running","code":400})", std::nullopt},
        {R"({"code":70000})", std::nullopt},
        {"{\"code\":400", std::nullopt},
        {"", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& [line, code] : cases) EXPECT_EQ(status_code_of(line), code) << line;
}

TEST(KubeLineCutter, LinesAreWholeAcrossPiecesAndTheRestWaits) {
    // Every way of cutting the body into two pieces gives the same lines.
    const std::string body = "a\xC3\xA9z\r\n\n2024 \xE2\x82\xAC end\nbad \xFF\xFE!\ntail without end";
    const std::vector<std::string> want = {"a\xC3\xA9z\r", "", "2024 \xE2\x82\xAC end",
                                           "bad \xEF\xBF\xBD\xEF\xBF\xBD!"};
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        LineCutter cutter;
        std::vector<std::string> got;
        for (std::string_view piece :
             {std::string_view(body).substr(0, cut), std::string_view(body).substr(cut)}) {
            cutter.append(piece);
            while (auto line = cutter.next()) got.push_back(to_valid_utf8(*line));
        }
        EXPECT_EQ(got, want) << "cut at " << cut;
        EXPECT_EQ(cutter.held(), std::string_view("tail without end").size());
    }
}

// The sinceTime a re-attachment asks for after this line: the whole second of its stamp.
std::string since_time_after(std::string_view line) {
    return "sinceTime=" + url_encode(fmt::format("{}Z", line.substr(0, 19)));
}

TEST_F(KubeStream, FirstAttachmentAsksSinceSecondsThenFromTheLastLineOnEveryReattachment) {
    LogMark mark;
    std::vector<WorkerMsg::LogLine> lines;
    {
        Stream s(client(), "web", "app", 3600, false);
        lines = s.take(2);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].pod, "web");
        EXPECT_EQ(lines[0].container, "app");
        EXPECT_TRUE(lines[0].line.ends_with("Z first")) << lines[0].line;
        EXPECT_TRUE(lines[1].line.ends_with("Z second")) << lines[1].line;
        // The container has ended; the stream keeps asking again, pausing in between.
        ASSERT_TRUE(eventually([&] { return log_queries("web").size() >= 4; }));
        s.release();
        ASSERT_TRUE(eventually([&] { return s.done.load(); }));
        for (auto& l : s.take(0)) lines.push_back(std::move(l));
    }
    // Each re-attachment's reply brings the last line again, which is dropped.
    EXPECT_EQ(lines.size(), 2u);
    auto queries = log_queries("web");
    EXPECT_EQ(queries[0], "container=app&follow=true&sinceSeconds=3600&timestamps=true");
    for (std::size_t i = 1; i < queries.size(); ++i)
        EXPECT_EQ(queries[i],
                  "container=app&follow=true&" + since_time_after(lines[1].line) + "&timestamps=true");
    EXPECT_GE(pod_reads("web"), queries.size() - 1);  // the pod's phase is read before each re-attachment
    // The release may end the last attachment before its reply; every reply read is closed.
    auto text = mark.text();
    const auto started = count_of(text, "Starting stream for pod/container: web/app");
    EXPECT_GE(started, queries.size() - 1);
    EXPECT_EQ(count_of(text, "Closing stream for pod/container: web/app"), started);
}

// The API server drops the stream, and reading the pod before the re-attachment takes 4 s: the
// re-attachment asks back to the last line received, so every line the container wrote in
// between comes.
TEST_F(KubeStream, SlowPodReadBetweenAttachmentsLosesNoLine) {
    const std::string pod_path = "/api/v1/namespaces/default/pods/steady";
    const auto number = [](const WorkerMsg::LogLine& l) {
        return std::stoull(l.line.substr(l.line.rfind(' ') + 1));
    };
    std::vector<WorkerMsg::LogLine> lines;
    {
        // The pause before a re-attachment as the program makes it.
        Stream s(client(), "steady", "app", 1, false, kWorkerQueueCapacity, ContainerStreamPauses{});
        auto first = s.take(10);
        lines.insert(lines.end(), first.begin(), first.end());
        kube_->set_reply_delay(pod_path, std::chrono::seconds(4));
        ASSERT_TRUE(kube_->end_replies("default", "steady", "app"));
        ASSERT_TRUE(eventually([&] { return log_queries("steady").size() == 2; }));
        kube_->set_reply_delay(pod_path, std::chrono::milliseconds(0));
        // The gap is some 6 s (60 lines); a second more of the new attachment, then the tab closes.
        const std::uint64_t last_seen = number(lines.back());
        ASSERT_TRUE(eventually([&] {
            for (auto& l : s.take(0)) lines.push_back(std::move(l));
            return number(lines.back()) >= last_seen + 70;
        }));
        s.release();
        ASSERT_TRUE(eventually([&] { return s.done.load(); }));
        while (auto m = s.rx.try_recv()) lines.push_back(std::get<WorkerMsg::LogLine>(std::move(m->value)));
    }
    auto queries = log_queries("steady");
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0], "container=app&follow=true&sinceSeconds=1&timestamps=true");
    EXPECT_TRUE(queries[1].contains("&sinceTime=")) << queries[1];

    // Every line from the first to the last arrives; only those of the overlap come twice.
    std::map<std::uint64_t, int> seen;
    for (const auto& l : lines) ++seen[number(l)];
    ASSERT_FALSE(seen.empty());
    const std::uint64_t lo = seen.begin()->first, hi = seen.rbegin()->first;
    std::vector<std::uint64_t> missing;
    std::size_t twice = 0;
    for (std::uint64_t n = lo; n <= hi; ++n) {
        if (!seen.contains(n)) missing.push_back(n);
        twice += seen.contains(n) && seen[n] == 2;
        EXPECT_LE(seen[n], 2) << "tick " << n;
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, first tick " << missing.front();
    EXPECT_EQ(twice, 0u);  // the lines of the second asked from that came before are dropped
}

// Thirty minutes of history, 20 lines a second, whose reply is cut after every 4,000 lines (a
// proxy, an API server restarting): each re-attachment asks back to the last line received, so
// every line of the history arrives, and each one once.
TEST_F(KubeStream, HistoryCutEveryFewThousandLinesArrivesWhole) {
    constexpr std::uint64_t kLines = 36000;
    const auto number = [](const WorkerMsg::LogLine& l) {
        return std::stoull(l.line.substr(l.line.rfind(' ') + 1));
    };
    std::vector<WorkerMsg::LogLine> lines;
    {
        Stream s(client(), "history", "app", 3600, false);
        ASSERT_TRUE(eventually([&] {
            for (auto& l : s.take(0)) lines.push_back(std::move(l));
            return !lines.empty() && number(lines.back()) == kLines;
        }));
        // The last reply is not cut: it follows the container from there on.
        const std::size_t asked = log_queries("history").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log_queries("history").size(), asked);
        s.release();
        ASSERT_TRUE(eventually([&] { return s.done.load(); }));
        while (auto m = s.rx.try_recv()) lines.push_back(std::get<WorkerMsg::LogLine>(std::move(m->value)));
    }
    std::map<std::uint64_t, int> seen;
    for (const auto& l : lines) ++seen[number(l)];
    std::vector<std::uint64_t> missing;
    std::size_t copies = 0;
    for (std::uint64_t n = 1; n <= kLines; ++n) {
        if (!seen.contains(n)) missing.push_back(n);
        copies += seen.contains(n) ? seen[n] - 1 : 0;
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first " << missing.front()
                                 << ", the last " << missing.back();
    // A reply asked from the second of the last line received begins with the lines of that second
    // received already; they are dropped, so no line comes twice.
    EXPECT_EQ(copies, 0u);
    EXPECT_EQ(lines.size(), kLines);

    // The first reply and at least one reply per 4,000 lines after it.
    const auto queries = log_queries("history");
    ASSERT_GE(queries.size(), kLines / 4000 + 1);
    EXPECT_EQ(queries[0], "container=app&follow=true&sinceSeconds=3600&timestamps=true");
    for (std::size_t i = 1; i < queries.size(); ++i) {
        EXPECT_TRUE(queries[i].starts_with("container=app&follow=true&sinceTime=")) << queries[i];
        EXPECT_TRUE(queries[i].ends_with("Z&timestamps=true")) << queries[i];
        EXPECT_LT(queries[i - 1], queries[i]) << "each re-attachment asks from later on";
    }
}

TEST_F(KubeStream, PreviousLogsAreReadOnceAndStopTheTab) {
    LogMark mark;
    Stream s(client(), "old", "app", 3600, true);
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    auto lines = s.take(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.ends_with("Z panic: before the restart"));
    EXPECT_TRUE(s.is_stopped());
    EXPECT_EQ(log_queries("old"),
              (std::vector<std::string>{
                  "container=app&follow=true&previous=true&tailLines=50000&timestamps=true"}));
    EXPECT_NE(mark.text().find("DEBUG [veltra::kube_svc] "), std::string::npos);
    EXPECT_NE(mark.text().find("Loading previous logs, don't reattach"), std::string::npos);
}

TEST_F(KubeStream, StatusReplyBecomesALineAndStopsTheTab) {
    // The API server ends its JSON replies with a line feed, and so does the fake one.
    const std::string status =
        R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"container \"app\" in pod \"failing\" is waiting to start: ContainerCreating","reason":"BadRequest","code":400})";
    LogMark mark;
    Stream s(client(), "failing", "app", 60, false);
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    auto lines = s.take(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, status);
    EXPECT_TRUE(s.is_stopped());
    EXPECT_EQ(log_queries("failing").size(), 1u);
    EXPECT_NE(mark.text().find("Status code is 400 don't reattach to stream."), std::string::npos);
}

TEST_F(KubeStream, PendingPodIsAskedAgainAfterAPause) {
    LogMark mark;
    Stream s(client(), "unscheduled", "wait", 60, false);
    ASSERT_TRUE(eventually([&] { return log_queries("unscheduled").size() >= 3; }));  // 204 every time
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    EXPECT_EQ(s.rx.queued(), 0u);
    EXPECT_FALSE(mark.text().find("Pod is in a pending state, waiting before trying to reattach..") ==
                 std::string::npos);
    EXPECT_GE(count_of(mark.text(), "Starting stream for pod/container: unscheduled/wait"), 2u);
    // No line has come: a re-attachment asks back over the time since the last reply ended.
    const auto queries = log_queries("unscheduled");
    EXPECT_EQ(queries[0], "container=wait&follow=true&sinceSeconds=60&timestamps=true");
    for (std::size_t i = 1; i < queries.size(); ++i)
        EXPECT_TRUE(queries[i].starts_with("container=wait&follow=true&sinceSeconds=")) << queries[i];
}

TEST_F(KubeStream, FinishedPodIsNotAskedAgainAndOthersMayGoOn) {
    LogMark mark;
    Stream s(client(), "done", "job", 60, false);
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    EXPECT_EQ(s.take(1).size(), 1u);
    EXPECT_EQ(log_queries("done").size(), 1u);
    EXPECT_FALSE(s.is_stopped());  // the tab's other streams are not affected
    EXPECT_NE(mark.text().find("Pod is in a finished state (Succeeded), don't reattach to stream."),
              std::string::npos);
}

// A connection cut in the middle of a reply ends the attachment as the end of the reply does:
// the lines before the cut are kept, and the stream attaches again from the last line received.
// The server cuts every reply after three lines; each line still arrives once.
TEST_F(KubeStream, BodyCutMidStreamKeepsItsLinesAndAttachesAgain) {
    LogMark mark;
    Stream s(client(), "cut", "app", 60, false, kWorkerQueueCapacity, kShortPauses);
    ASSERT_TRUE(eventually([&] { return log_queries("cut").size() >= 3; }));
    auto lines = s.take(5);
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> want = {"one", "two", "three", "four", "five"};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(lines[i].line.ends_with("Z " + want[i]));
    EXPECT_FALSE(s.is_stopped());
    const auto queries = log_queries("cut");
    EXPECT_EQ(queries[1],
              "container=app&follow=true&" + since_time_after(lines[2].line) + "&timestamps=true");
    EXPECT_EQ(queries[2],
              "container=app&follow=true&" + since_time_after(lines[4].line) + "&timestamps=true");
    EXPECT_NE(mark.text().find("Could not get log data: "), std::string::npos);
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    EXPECT_EQ(s.take(0).size(), 0u);
}

TEST_F(KubeStream, LiveLinesArriveWholeHoweverLongOrMalformed) {
    Stream s(client(), "live", "tail", 1, false);
    ASSERT_TRUE(eventually([&] { return log_queries("live").size() == 1; }));
    const std::string big(10 * 1024 * 1024, 'x');
    ASSERT_TRUE(kube_->append_lines("default", "live", "tail",
                                    std::vector<std::string>{"bad \xC3( bytes", big, "windows\r", "after"}));
    std::vector<WorkerMsg::LogLine> lines;
    ASSERT_TRUE(eventually([&] {
        for (auto& l : s.take(0)) lines.push_back(std::move(l));
        return std::any_of(lines.begin(), lines.end(),
                           [](const auto& l) { return l.line.ends_with(" after"); });
    }));
    std::vector<std::string> appended;
    for (auto& l : lines)
        if (!l.line.contains(" tick ")) appended.push_back(l.line.substr(l.line.find(' ') + 1));
    ASSERT_EQ(appended.size(), 4u);
    EXPECT_EQ(appended[0], "bad \xEF\xBF\xBD( bytes");
    EXPECT_EQ(appended[1].size(), big.size());
    EXPECT_EQ(appended[1], big);
    EXPECT_EQ(appended[2], "windows\r");
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
}

TEST_F(KubeStream, FullQueueSlowsTheStreamAfterEveryLine) {
    LogMark mark;
    // No re-attachment until the release: every line comes once.
    Stream s(client(), "many", "app", 3600, false, kWorkerQueueCapacity,
             {std::chrono::seconds(60), std::chrono::milliseconds(1)});
    auto lines = s.take(20010);
    EXPECT_EQ(lines.size(), 20010u);
    EXPECT_TRUE(lines.back().line.ends_with("Z line 20010"));
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    // Lines 20001 to 20010 each found more than 20000 lines waiting.
    EXPECT_EQ(count_of(mark.text(), "TRACE [veltra::kube_svc] "), 10u);
    EXPECT_EQ(count_of(mark.text(), "Queue is running full, waiting.."), 10u);
}

TEST_F(KubeStream, StreamRestingOnAFullQueueGoesOnOnceTheQueueIsWorkedDown) {
    LogMark mark;
    // The longest rest is far beyond the test's limit: only the queue's draining can end it.
    Stream s(client(), "many", "app", 3600, false, kWorkerQueueCapacity,
             {std::chrono::seconds(60), std::chrono::seconds(60)});
    ASSERT_TRUE(eventually([&] { return s.rx.queued() == kQueueRunningFull + 1; }));
    std::vector<WorkerMsg::LogLine> lines;
    ASSERT_TRUE(eventually([&] {
        for (auto& l : s.take(0)) lines.push_back(std::move(l));
        return lines.size() >= 20010;
    }));
    ASSERT_EQ(lines.size(), 20010u);
    EXPECT_TRUE(lines.back().line.ends_with("Z line 20010"));
    // It rested once: after the draining, the queue stayed far below the mark.
    EXPECT_EQ(count_of(mark.text(), "Queue is running full, waiting.."), 1u);
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
}

TEST_F(KubeStream, ClosedQueueDropsEveryLineWithARecord) {
    LogMark mark;
    Stream s(client(), "cut", "app", 60, false, kWorkerQueueCapacity, kShortPauses, true);
    ASSERT_TRUE(
        eventually([&] { return count_of(mark.text(), "Could not send data: channel closed") >= 3; }));
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
}

TEST_F(KubeStream, StopEndsAWaitingStreamAtOnce) {
    // A server that never answers: the stream waits as long as it takes, until the tab goes.
    LogMark mark;
    Stream silent(client(), "quiet", "app", 60, false);
    // A queue that is full: the stream waits for room, until the tab goes.
    Stream full(client(), "many", "app", 3600, false, 5);
    ASSERT_TRUE(eventually([&] { return full.rx.queued() == 5; }));
    EXPECT_FALSE(silent.done);
    EXPECT_FALSE(full.done);
    silent.release();
    full.release();
    ASSERT_TRUE(eventually([&] { return silent.done && full.done; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(mark.text().find("Failed to load stream"), std::string::npos);
    EXPECT_EQ(mark.text().find("Could not send data"), std::string::npos);
}

TEST_F(KubeStream, ClosingTheTabEndsAPodReadThatIsNeverAnswered) {
    Stream s(client(), "hang", "app", 60, false);
    ASSERT_EQ(s.take(1).size(), 1u);
    // The reply in progress goes on; the pod read after its end is never answered.
    kube_->set_mode(fake_kube::Mode::Silent);
    LogMark mark;
    ASSERT_TRUE(kube_->end_container("default", "hang", "app"));
    ASSERT_TRUE(eventually(
        [&] { return mark.text().find("Closing stream for pod/container: hang/app") != std::string::npos; }));
    s.release();
    EXPECT_TRUE(eventually([&] { return s.done.load(); }, std::chrono::milliseconds(5000)));
    kube_->set_mode(fake_kube::Mode::Normal);
}

TEST_F(KubeStream, NoReplyIsRetriedAfterAPauseWithoutStoppingTheTab) {
    // Nothing listens on port 1 of the loopback address.
    dir_.write("config",
               "clusters: [{name: k, cluster: {server: \"https://127.0.0.1:1\"}}]\n"
               "users: [{name: u, user: {}}]\ncontexts: [{name: c, context: {cluster: k, user: u}}]\n");
    auto refused = get_kube_client(std::nullopt, "c");
    ASSERT_TRUE(refused) << refused.error().full();
    LogMark mark;
    Stream s(*refused, "web", "app", 60, true);
    ASSERT_TRUE(eventually([&] { return count_of(mark.text(), "Failed to load stream ") >= 3; }));
    EXPECT_FALSE(s.is_stopped());
    EXPECT_EQ(mark.text().find("Starting stream"), std::string::npos);
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
}

namespace {

// Passes TCP connections on a loopback port through to another port, from the moment it is started.
class Forwarder {
  public:
    explicit Forwarder(int to_port) : to_(to_port) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Forwarder() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        if (accepter_.joinable()) accepter_.join();
        for (auto& t : pipes_) t.join();
    }
    int port() const { return port_; }

    // The next n connections are reset at once, as by a server that went down in between.
    void reset_first(int n) { resets_ = n; }
    // Every connection open now is cut, as by a server that went down.
    void cut_open() {
        std::lock_guard lock(mu_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }

    void start() {
        ::listen(listen_fd_, 16);
        accepter_ = std::thread([this] {
            for (;;) {
                int in = ::accept(listen_fd_, nullptr, nullptr);
                if (in < 0) return;
                if (resets_ > 0) {
                    --resets_;
                    const linger hard{1, 0};
                    ::setsockopt(in, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    ::close(in);
                    continue;
                }
                pipes_.emplace_back([this, in] { pipe(in); });
            }
        });
    }

  private:
    void pipe(int in) {
        {
            std::lock_guard lock(mu_);
            open_.insert(in);
        }
        int out = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(to_));
        if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
            char buf[65536];
            for (bool open = true; open;) {
                if (::poll(fds, 2, 100) < 0) break;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    open = n > 0 && ::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
                }
            }
        }
        ::close(out);
        {
            std::lock_guard lock(mu_);
            open_.erase(in);
        }
        ::close(in);
    }

    int to_;
    std::atomic<int> resets_{0};
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread accepter_;
    std::vector<std::thread> pipes_;  // only the accepting thread adds, joined after it ends
    std::mutex mu_;
    std::set<int> open_;  // connections being passed through
};

// Points the kubeconfig of the test at the forwarder instead of the fake server.
std::string through(const FakeKube& kube, const Forwarder& fwd) {
    std::string text = kube.kubeconfig_text();
    const std::string from = fmt::format("127.0.0.1:{}", kube.port());
    text.replace(text.find(from), from.size(), fmt::format("127.0.0.1:{}", fwd.port()));
    return text;
}

}  // namespace

TEST_F(KubeStream, FirstAttachmentWithoutReplyIsAskedAgainForTheWholeSpan) {
    // The API server is out of reach at first, then comes back.
    Forwarder fwd(kube_->port());
    dir_.write("config", through(*kube_, fwd));
    LogMark mark;
    Stream s(client(), "web", "app", 3600, false);
    ASSERT_TRUE(eventually([&] { return count_of(mark.text(), "Failed to load stream ") >= 1; }));
    fwd.start();
    ASSERT_GE(s.take(2).size(), 2u);
    s.release();
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    auto queries = log_queries("web");
    ASSERT_GE(queries.size(), 1u);
    EXPECT_EQ(queries[0], "container=app&follow=true&sinceSeconds=3600&timestamps=true");
}

TEST_F(KubeStream, FinishedPodWhoseFirstAttachmentFailedIsAskedAgain) {
    // The log request's connection is reset; the pod read after the pause finds the pod finished.
    // Its log has not been read yet, so the stream attaches again and delivers it.
    Forwarder fwd(kube_->port());
    fwd.reset_first(1);
    dir_.write("config", through(*kube_, fwd));
    fwd.start();
    LogMark mark;
    Stream s(client(), "done", "job", 60, false);
    ASSERT_TRUE(eventually([&] { return s.done.load(); }));
    auto lines = s.take(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].line.ends_with(" finished")) << lines[0].line;
    EXPECT_EQ(count_of(mark.text(), "Failed to load stream "), 1u);
    EXPECT_EQ(log_queries("done").size(), 1u);  // the reset request never reached the server
    EXPECT_NE(mark.text().find("Pod is in a finished state (Succeeded), don't reattach to stream."),
              std::string::npos);
}

// The API server goes down in the middle of a reply and refuses the next connections (the pod
// reads between among them) before it is back: the attachment that gets through asks back to
// the last line received, and every line the container wrote meanwhile arrives, once.
TEST_F(KubeStream, ServerDownMidReplyThenRefusingLosesNoLine) {
    Forwarder fwd(kube_->port());
    dir_.write("config", through(*kube_, fwd));
    fwd.start();
    const auto number = [](const WorkerMsg::LogLine& l) {
        return std::stoull(l.line.substr(l.line.rfind(' ') + 1));
    };
    LogMark mark;
    std::vector<WorkerMsg::LogLine> lines;
    {
        Stream s(client(), "steady", "app", 1, false);
        auto first = s.take(10);
        lines.insert(lines.end(), first.begin(), first.end());
        fwd.reset_first(6);
        fwd.cut_open();
        ASSERT_TRUE(eventually([&] { return count_of(mark.text(), "Failed to load stream ") >= 2; }));
        ASSERT_TRUE(eventually([&] { return log_queries("steady").size() == 2; }));
        const std::uint64_t last_seen = number(lines.back());
        ASSERT_TRUE(eventually([&] {
            for (auto& l : s.take(0)) lines.push_back(std::move(l));
            return number(lines.back()) >= last_seen + 30;
        }));
        s.release();
        ASSERT_TRUE(eventually([&] { return s.done.load(); }));
        for (auto& l : s.take(0)) lines.push_back(std::move(l));
    }
    EXPECT_NE(mark.text().find("Could not get log data: "), std::string::npos);
    const auto queries = log_queries("steady");
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_TRUE(queries[1].contains("&sinceTime=")) << queries[1];
    std::map<std::uint64_t, int> seen;
    for (const auto& l : lines) ++seen[number(l)];
    const std::uint64_t lo = seen.begin()->first, hi = seen.rbegin()->first;
    std::vector<std::uint64_t> missing, twice;
    for (std::uint64_t n = lo; n <= hi; ++n) {
        if (!seen.contains(n)) missing.push_back(n);
        if (seen.contains(n) && seen[n] > 1) twice.push_back(n);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, first tick " << missing.front();
    EXPECT_TRUE(twice.empty()) << twice.size() << " lines twice, first tick " << twice.front();
}
