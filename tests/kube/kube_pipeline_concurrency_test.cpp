// Kubernetes log tabs end to end: get_k8s_log_stream against the fake API server over TLS, with
// many container streams feeding one processor at once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fake_kube.hpp"
#include "kube/kube_pipeline_test_util.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "pipeline/kube_svc.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

// Runs get_k8s_log_stream against one fake Kubernetes API server, shared by the whole suite and
// started from the YAML that scenario() builds, and checks which rows a tab ends up holding. Each
// test makes its own KubeSvc, waits with eventually for the row count and the runtime's running
// loops to settle, then reads the rows with rows_of and counts the log requests the fake server
// recorded. SetUp clears those requests and writes a fresh kubeconfig before every test, so each
// count belongs to one test. The kube_svc logger runs at debug so LogMark can find the stream
// start and close messages.
const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info,veltra::kube_svc=debug"));

// The fleet pod is expected to yield 20 × 1000 = 20,000 rows.
constexpr int kFleet = 20;
constexpr int kFleetLines = 1000;
// With break_after 3000, each cut stream needs 12000 / 3000 = 4 replies to deliver its history.
constexpr int kCutPods = 4;
constexpr int kCutLines = 12000;

// The pod and container names here are what the tests pass to pod() and count with log_requests.
std::string scenario() {
    // Finished pods are read once; their lines were written before the server started.
    std::string s = R"(
namespaces: [default]
pods:
  - name: duo
    phase: Succeeded
    containers:
      - {name: a, prewritten: {count: 500, text: "a {n}", interval_ms: 2}}
      - {name: b, prewritten: {count: 500, text: "b {n}", interval_ms: 3}}
  - name: follow
    containers:
      - {name: app, lines: ["hello"], ends: false}
  - name: good
    containers:
      - {name: app, lines: ["fine"], ends: false}
  - name: bad
    containers: [app]
)";
    // Running pods with half an hour of history each, every reply cut after 3,000 lines.
    for (int i = 0; i < kCutPods; ++i)
        s += fmt::format(
            "  - {{name: cut{}, containers: [{{name: app, prewritten: {{count: {}, text: \"cut{} {{n}}\", "
            "interval_ms: {}}}, break_after: 3000, ends: false}}]}}\n",
            i, kCutLines, i, 1800000 / kCutLines + i);
    // Fleet line intervals cycle through 1 + i % 4: c0 uses 1 ms, c3 uses 4 ms and c4 uses 1 ms
    // again, so lines from many containers share timestamps.
    s += "  - name: fleet\n    phase: Succeeded\n    containers:\n";
    for (int i = 0; i < kFleet; ++i)
        s += fmt::format(
            "      - {{name: c{}, prewritten: {{count: {}, text: \"c{} {{n}}\", interval_ms: {}}}}}\n", i,
            kFleetLines, i, 1 + i % 4);
    return s;
}

class KubePipeline : public ::testing::Test {
  protected:
    // If the server fails to start, kube_ stays null and the ASSERT_TRUE(kube_) in SetUp fails
    // every test.
    static void SetUpTestSuite() {
        auto started = FakeKube::start_yaml(scenario());
        ASSERT_TRUE(started) << started.error().full();
        kube_ = std::move(*started);
    }
    static void TearDownTestSuite() { kube_.reset(); }
    // Runs before each test, after the suite-wide server exists.
    void SetUp() override {
        ASSERT_TRUE(kube_);
        kube_->clear_requests();
        ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "config"));
    }

    static LoadPodsData request(std::vector<PodData> pods) {
        return LoadPodsData{std::move(pods), 3600, Contexts::cert, false};
    }

    // Static, so every test talks to the same server; that is why SetUp clears its recorded
    // requests.
    static std::unique_ptr<FakeKube> kube_;
    KubeconfigScope scope_;
    // Refers to the temporary directory owned by scope_, which is where SetUp writes the
    // kubeconfig.
    const TempDir& dir_ = scope_.dir;
};

std::unique_ptr<FakeKube> KubePipeline::kube_;

}  // namespace

TEST_F(KubePipeline, ContainersOfOnePodInterleaveByTime) {
    KubeSvc svc;
    LogMark mark;
    auto h = svc.get_k8s_log_stream([] {}, request({pod("duo", {"a", "b"})}), {});
    // 500 lines from a and 500 from b give 1000 rows in all.
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() >= 1000; }));
    // Both containers belong to a Succeeded pod, so their streams end and only the processor's
    // loop is left.
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));  // the processor alone
    auto [texts, ordered] = rows_of(h.data);
    EXPECT_EQ(texts.size(), 1000u);
    EXPECT_TRUE(ordered);
    // b's lines are further apart, so its first line comes before a's.
    EXPECT_EQ(texts.front(), "b 1");
    EXPECT_EQ(texts.back(), "a 500");
    auto text = mark.text();
    EXPECT_EQ(count_of(text, "Starting stream for pod/container: duo/a"), 1u);
    EXPECT_EQ(count_of(text, "Starting stream for pod/container: duo/b"), 1u);
}

TEST_F(KubePipeline, EveryLineOfTwentyContainersArrivesInTimeOrder) {
    KubeSvc svc;
    std::vector<std::string> names;
    for (int i = 0; i < kFleet; ++i) names.push_back(fmt::format("c{}", i));
    auto h = svc.get_k8s_log_stream([] {}, request({pod("fleet", names)}), {});
    // Computed in size_t, so 20 × 1000 is compared without a signed/unsigned mismatch.
    const std::size_t want = static_cast<std::size_t>(kFleet) * kFleetLines;
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() >= want; }));
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));
    auto [texts, ordered] = rows_of(h.data);
    EXPECT_EQ(texts.size(), want);
    EXPECT_TRUE(ordered);
    std::map<std::string, int> per_container;
    // Counting by the text before the first space ("c7 312" counts toward "c7") should give 20
    // keys of 1000 each.
    for (const auto& t : texts) ++per_container[t.substr(0, t.find(' '))];
    EXPECT_EQ(per_container.size(), static_cast<std::size_t>(kFleet));
    for (const auto& [name, n] : per_container) EXPECT_EQ(n, kFleetLines) << name;
}

TEST_F(KubePipeline, StatusReplyOfOneStreamStopsEveryReattachment) {
    // A 403 Status body served on bad's log path makes that stream refuse to reattach.
    kube_->set_static(
        "/api/v1/namespaces/default/pods/bad/log",
        R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"bad\" is forbidden","reason":"Forbidden","code":403})"
        "\n",
        403, "application/json");
    KubeSvc svc;
    LogMark mark;
    auto h = svc.get_k8s_log_stream([] {}, request({pod("good", {"app"}), pod("bad", {"app"})}), {});
    ASSERT_TRUE(eventually([&] { return *h.stopped->read(); }));
    // The other stream reads on until its reply ends, then does not attach again.
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() == 2; }));
    // Ending good's container ends its open reply; the processor's loop is then the only one
    // running.
    ASSERT_TRUE(kube_->end_container("default", "good", "app"));
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));
    // One request per pod shows that neither stream attached a second time.
    EXPECT_EQ(log_requests(*kube_, "good"), 1u);
    EXPECT_EQ(log_requests(*kube_, "bad"), 1u);
    auto [texts, ordered] = rows_of(h.data);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "fine"), texts.end());
    EXPECT_NE(mark.text().find("Status code is 403 don't reattach to stream."), std::string::npos);
}

TEST_F(KubePipeline, ClosingTheTabEndsItsStreamsAtOnce) {
    KubeSvc svc;
    LogMark mark;
    {
        auto h = svc.get_k8s_log_stream([] {}, request({pod("follow", {"app"})}), {});
        ASSERT_TRUE(eventually([&] { return h.data->read()->size() == 1; }));
        EXPECT_EQ(svc.runtime().running_loops(), 2u);  // the processor and the following stream
    }
    // Leaving the scope drops the handle; every loop, the processor's included, must stop within
    // five seconds.
    ASSERT_TRUE(
        eventually([&] { return svc.runtime().running_loops() == 0; }, std::chrono::milliseconds(5000)));
    auto text = mark.text();
    EXPECT_EQ(count_of(text, "Closing stream for pod/container: follow/app"), 1u);
    EXPECT_EQ(text.find("Failed to stop log stream"), std::string::npos);
    // A single request shows that closing the tab did not start a new attach.
    EXPECT_EQ(log_requests(*kube_, "follow"), 1u);
}

// Four pods whose replies are cut every 3,000 lines while they still send half an hour of history:
// every stream attaches again from its last line, and the tab holds each line once, in time order.
TEST_F(KubePipeline, HistoriesCutEveryFewThousandLinesReachTheTabWhole) {
    KubeSvc svc;
    std::vector<PodData> pods;
    for (int i = 0; i < kCutPods; ++i) pods.push_back(pod(fmt::format("cut{}", i), {"app"}));
    auto h = svc.get_k8s_log_stream([] {}, request(pods), {});
    // 4 pods × 12,000 lines = 48,000 rows; each pod's line interval is 1800000 / 12000 + i = 150 +
    // i ms, about half an hour of history.
    const std::size_t want = static_cast<std::size_t>(kCutPods) * kCutLines;
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() >= want; }, std::chrono::seconds(60)))
        << h.data->read()->size() << " rows of " << want;
    // Every stream follows its last reply, which is not cut: nothing more comes.
    for (int i = 0; i < kCutPods; ++i)
        ASSERT_TRUE(
            eventually([&] { return log_requests(*kube_, fmt::format("cut{}", i)) >= kCutLines / 3000; }));
    // Gives any duplicate rows from a late reattach time to arrive before the rows are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto [texts, ordered] = rows_of(h.data);
    EXPECT_EQ(texts.size(), want);
    EXPECT_TRUE(ordered);
    std::map<std::string, int> seen;
    for (const auto& t : texts) ++seen[t];
    for (int i = 0; i < kCutPods; ++i)
        for (int n = 1; n <= kCutLines; ++n) {
            const auto it = seen.find(fmt::format("cut{} {}", i, n));
            ASSERT_NE(it, seen.end()) << "cut" << i << " lost line " << n;
            // A count of 2 means a reattach resent a line it had already delivered.
            ASSERT_EQ(it->second, 1) << "cut" << i << " line " << n;
        }
}
