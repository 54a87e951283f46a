// Faults a Kubernetes tab must survive, end to end against the fake API server over TLS: the
// server going away in the middle of the streams or between two attachments, a save to a full
// disk while rows keep arriving, and the kubeconfig edited while tabs run. Rows already received
// are never lost, and every failure leaves its record in the diagnostic log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fake_kube.hpp"
#include "kube/kube_pipeline_test_util.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "pipeline/kube_svc.hpp"
#include "views/save_log_data_view.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info,veltra::kube_svc=debug"));

// Three followed containers that have written their lines before the start and go on running.
constexpr const char* kScenario = R"(
namespaces: [default]
pods:
  - name: api
    containers:
      - {name: app, prewritten: {count: 3000, text: "app {n}", interval_ms: 1}, ends: false}
      - {name: side, prewritten: {count: 2000, text: "side {n}", interval_ms: 1}, ends: false}
  - name: worker
    containers:
      - {name: main, prewritten: {count: 1000, text: "worker {n}", interval_ms: 1}, ends: false}
)";
constexpr std::size_t kPrewritten = 6000;

class FaultsKube : public ::testing::Test {
  protected:
    // Every test stops its own server.
    void SetUp() override {
        auto started = FakeKube::start_yaml(kScenario);
        ASSERT_TRUE(started) << started.error().full();
        kube_ = std::move(*started);
        ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "config"));
    }

    static LoadPodsData all_pods(std::string context = Contexts::cert) {
        return LoadPodsData{
            {pod("api", {"app", "side"}), pod("worker", {"main"})}, 3600, std::move(context), false};
    }
    static SavedSearch search_for(std::string pattern) {
        return SavedSearch{Uuid::new_v4(), "s", *Regex::compile(pattern), Color32::rgb(1, 2, 3), U'x', true};
    }

    // The prewritten lines, each exactly once.
    static void expect_every_prewritten_line(const std::vector<std::string>& texts) {
        std::map<std::string, std::set<std::string>> per_container;
        for (const auto& t : texts) per_container[t.substr(0, t.find(' '))].insert(t);
        EXPECT_EQ(per_container["app"].size(), 3000u);
        EXPECT_EQ(per_container["side"].size(), 2000u);
        EXPECT_EQ(per_container["worker"].size(), 1000u);
        EXPECT_TRUE(per_container["app"].contains("app 3000"));
    }

    KubeconfigScope scope_;
    const TempDir& dir_ = scope_.dir;
    std::unique_ptr<FakeKube> kube_;
};

}  // namespace

TEST_F(FaultsKube, ServerGoneMidStreamKeepsEveryRowTellsTheTabAndAttachesAgain) {
    KubeSvc svc;
    auto handle = svc.get_k8s_log_stream([] {}, all_pods(), {search_for(" worker [0-9]+$")});
    ASSERT_TRUE(eventually([&] { return handle.data->read()->size() == kPrewritten; }));
    EXPECT_EQ(svc.runtime().running_loops(), 4u);  // the processor and three container streams

    LogMark mark;
    kube_->stop();  // every connection is cut before its final chunk

    // Each stream reads the cut as a body error, tells the tab, and attaches again as after the
    // end of a reply; the server is gone, so those attachments fail and are retried.
    ASSERT_TRUE(eventually([&] { return count_of(mark.text(), "Failed to load stream ") >= 3; }));
    EXPECT_FALSE(*handle.stopped->read()) << "a cut connection is no reason to give the tab up";
    const std::string text = mark.text();
    EXPECT_EQ(count_of(text, "Could not get log data: "), 3u) << text;
    for (auto at = text.find("Could not get log data: "); at != std::string::npos;
         at = text.find("Could not get log data: ", at + 1)) {
        const std::string_view reason = std::string_view(text).substr(at + 24, text.find('\n', at) - at - 24);
        EXPECT_GT(reason.size(), 10u) << "the record carries the client's reason";
    }
    for (const char* name : {"api/app", "api/side", "worker/main"})
        EXPECT_EQ(count_of(text, fmt::format("Closing stream for pod/container: {}", name)), 1u) << name;
    ASSERT_TRUE(handle.notices);
    const std::vector<std::string> told = handle.notices->take_new();
    ASSERT_EQ(told.size(), 3u);
    for (const char* name : {"api/app", "api/side", "worker/main"}) {
        const std::string start = fmt::format("The log stream of pod/container {} was cut: ", name);
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [&](const std::string& t) {
                                    return t.starts_with(start) && t.ends_with("; attaching again");
                                }),
                  1)
            << name;
    }
    EXPECT_FALSE(handle.notices->ended());

    auto [texts, ordered] = rows_of(handle.data);
    EXPECT_EQ(texts.size(), kPrewritten);
    EXPECT_TRUE(ordered);
    expect_every_prewritten_line(texts);
    EXPECT_EQ(handle.search_svc->read()->findings.begin()->second.size(), 1000u);

    // Closing the tab ends every stream between its attempts; the rows stay with whoever still
    // holds them.
    SharedRows rows = handle.data;
    LogMark closing;
    { [[maybe_unused]] LogStreamData gone = std::move(handle); }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
    EXPECT_EQ(closing.text().find("Failed to stop log stream"), std::string::npos) << closing.text();
    EXPECT_EQ(rows->read()->size(), kPrewritten);
}

TEST_F(FaultsKube, ServerGoneBetweenAttachmentsIsRetriedUntilTheTabCloses) {
    KubeSvc svc;
    std::optional<LogStreamData> handle(svc.get_k8s_log_stream(
        [] {}, LoadPodsData{{pod("worker", {"main"})}, 3600, Contexts::cert, false}, {}));
    ASSERT_TRUE(eventually([&] { return handle->data->read()->size() == 1000; }));

    // The container ends normally: the stream attaches again, and the server is gone by then.
    LogMark mark;
    ASSERT_TRUE(kube_->end_container("default", "worker", "main"));
    ASSERT_TRUE(eventually([&] {
        return mark.text().find("Closing stream for pod/container: worker/main") != std::string::npos;
    }));
    kube_->stop();
    ASSERT_TRUE(eventually([&] { return mark.text().find("Failed to load stream ") != std::string::npos; }));
    EXPECT_FALSE(*handle->stopped->read());  // a failed attach is no reason to give the tab up
    EXPECT_EQ(mark.text().find("Could not get log data"), std::string::npos);
    EXPECT_GE(handle->data->read()->size(), 1000u);  // the re-attachment may add lines of the last 5 s

    SharedRows rows = handle->data;
    const std::size_t kept = rows->read()->size();
    handle.reset();
    EXPECT_TRUE(
        eventually([&] { return svc.runtime().running_loops() == 0; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(rows->read()->size(), kept);
}

TEST_F(FaultsKube, FullDiskWhileRowsKeepArrivingLosesNoRowAndIsToldOnce) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    KubeSvc svc;
    auto handle = svc.get_k8s_log_stream([] {}, all_pods(), {});
    ASSERT_TRUE(eventually([&] { return handle.data->read()->size() == kPrewritten; }));

    LogMark mark;
    auto full = OutputFile::create("/dev/full");
    ASSERT_TRUE(full) << full.error().message;
    SaveLogDataView().save(std::move(*full), "/dev/full", handle.data);
    std::vector<std::string> more;
    for (int i = 1; i <= 200; ++i) more.push_back(fmt::format("during the save {}", i));
    ASSERT_TRUE(kube_->append_lines("default", "worker", "main", more));
    ASSERT_TRUE(eventually([&] { return mark.text().find("Failed to write data: ") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return handle.data->read()->size() == kPrewritten + more.size(); }));

    // The refused write is told once, and the writing stops there.
    const std::string text = mark.text();
    EXPECT_NE(text.find("Saving "), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "Failed to write data: No space left on device"), 1u) << text;
    EXPECT_NE(text.find("ERROR [veltra::save_log_data_view] "), std::string::npos);

    // The tab has every row, and a save to a disk with room writes all of them.
    const fs::path good = dir_.path / "saved.log";
    auto file = OutputFile::create(good);
    ASSERT_TRUE(file);
    SaveLogDataView::write_rows(*file, good, handle.data);
    std::ifstream in(good);
    std::size_t lines = 0;
    std::set<std::string> during;
    for (std::string line; std::getline(in, line); ++lines)
        if (line.starts_with("during the save ")) during.insert(line);
    EXPECT_EQ(lines, kPrewritten + more.size());
    EXPECT_EQ(during.size(), more.size());
}

TEST_F(FaultsKube, KubeconfigEditedWhileTabsRun) {
    KubeSvc svc;
    auto handle = svc.get_k8s_log_stream([] {}, all_pods(), {});
    ASSERT_TRUE(eventually([&] { return handle.data->read()->size() == kPrewritten; }));
    const std::string good = kube_->kubeconfig_text();
    const std::string config = (dir_.path / "config").string();

    // Edits as an editor leaves them: half written, emptied, without our context. A running tab
    // keeps the client it was opened with and goes on; what is read afresh reports the edit.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"half written", good.substr(0, good.size() / 2) + "\n  - {{{"},
        {"emptied", ""},
        {"context removed", "apiVersion: v1\nkind: Config\nclusters: []\nusers: []\ncontexts: []\n"},
    };
    std::size_t want = kPrewritten;
    for (const auto& [label, content] : edits) {
        dir_.write("config", content);
        auto slot = svc.get_namespaces(Contexts::cert);
        ASSERT_TRUE(eventually([&] { return slot.is_ready(); })) << label;
        const auto& listed = *slot.poll();
        ASSERT_FALSE(listed) << label;
        EXPECT_FALSE(listed.error().full().empty()) << label;

        ASSERT_TRUE(kube_->append_lines("default", "api", "app", std::vector<std::string>{"after " + label}));
        ++want;
        ASSERT_TRUE(eventually([&] { return handle.data->read()->size() == want; })) << label;

        // A tab opened now gets no client: it stays empty and its streams are gone at once.
        auto empty = svc.get_k8s_log_stream([] {}, all_pods(), {});
        ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 5; })) << label;
        EXPECT_TRUE(empty.data->read()->empty()) << label;
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 4; }));

    // A re-attachment needs no kubeconfig either: the container ends, the stream asks again.
    ASSERT_TRUE(kube_->end_container("default", "worker", "main"));
    ASSERT_TRUE(eventually([&] { return log_requests(*kube_, "worker") >= 2; }));

    // The file is whole again: listings and new tabs work as before.
    dir_.write("config", good);
    auto slot = svc.get_namespaces(Contexts::cert);
    ASSERT_TRUE(eventually([&] { return slot.is_ready(); }));
    const auto& listed = *slot.poll();
    ASSERT_TRUE(listed) << listed.error().full();
    auto fresh = svc.get_k8s_log_stream([] {}, all_pods(), {});
    ASSERT_TRUE(eventually([&] { return fresh.data->read()->size() >= kPrewritten; }));
    auto [texts, ordered] = rows_of(handle.data);
    EXPECT_TRUE(ordered);
    for (const auto& [label, content] : edits)
        EXPECT_NE(std::find(texts.begin(), texts.end(), "after " + label), texts.end()) << label;
}
