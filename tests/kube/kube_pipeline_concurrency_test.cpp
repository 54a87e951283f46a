// Kubernetes log tabs end to end: get_k8s_log_stream against the fake API server over TLS, with
// many container streams feeding one processor at once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "fake_kube.hpp"
#include "kube/kube_pipeline_test_util.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "pipeline/kube_svc.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info,veltra::kube_svc=debug"));

constexpr int kFleet = 20;
constexpr int kFleetLines = 1000;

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
  - name: fleet
    phase: Succeeded
    containers:
)";
    for (int i = 0; i < kFleet; ++i)
        s += fmt::format(
            "      - {{name: c{}, prewritten: {{count: {}, text: \"c{} {{n}}\", interval_ms: {}}}}}\n", i,
            kFleetLines, i, 1 + i % 4);
    return s;
}

class KubePipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = FakeKube::start_yaml(scenario());
        ASSERT_TRUE(started) << started.error().full();
        kube_ = std::move(*started);
    }
    static void TearDownTestSuite() { kube_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(kube_);
        kube_->clear_requests();
        ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "config"));
    }

    static LoadPodsData request(std::vector<PodData> pods) {
        return LoadPodsData{std::move(pods), 3600, Contexts::cert, false};
    }

    static std::unique_ptr<FakeKube> kube_;
    KubeconfigScope scope_;
    const TempDir& dir_ = scope_.dir;
};

std::unique_ptr<FakeKube> KubePipeline::kube_;

}  // namespace

TEST_F(KubePipeline, ContainersOfOnePodInterleaveByTime) {
    KubeSvc svc;
    LogMark mark;
    auto h = svc.get_k8s_log_stream([] {}, request({pod("duo", {"a", "b"})}), {});
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() >= 1000; }));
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
    const std::size_t want = static_cast<std::size_t>(kFleet) * kFleetLines;
    ASSERT_TRUE(eventually([&] { return h.data->read()->size() >= want; }));
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));
    auto [texts, ordered] = rows_of(h.data);
    EXPECT_EQ(texts.size(), want);
    EXPECT_TRUE(ordered);
    std::map<std::string, int> per_container;
    for (const auto& t : texts) ++per_container[t.substr(0, t.find(' '))];
    EXPECT_EQ(per_container.size(), static_cast<std::size_t>(kFleet));
    for (const auto& [name, n] : per_container) EXPECT_EQ(n, kFleetLines) << name;
}

TEST_F(KubePipeline, StatusReplyOfOneStreamStopsEveryReattachment) {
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
    ASSERT_TRUE(kube_->end_container("default", "good", "app"));
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 1; }));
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
    ASSERT_TRUE(
        eventually([&] { return svc.runtime().running_loops() == 0; }, std::chrono::milliseconds(5000)));
    auto text = mark.text();
    EXPECT_EQ(count_of(text, "Closing stream for pod/container: follow/app"), 1u);
    EXPECT_EQ(text.find("Failed to stop log stream"), std::string::npos);
    EXPECT_EQ(log_requests(*kube_, "follow"), 1u);
}
