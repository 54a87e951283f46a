// The real kubectl against the fake API server: if kubectl is content, so is any client that speaks
// the API the way it does.

#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "fake_kube.hpp"
#include "fake_kube_util.hpp"

using veltra::fake_kube::FakeKube;
using namespace fk_test;

namespace {

// Fixed install path. If kubectl is not there, every test in the suite is skipped.
const char* kKubectl = "/usr/bin/kubectl";

// web has two preset lines and five generated ones, then ends, for seven lines in all. It also has
// one previous line. db has no previous instance. live starts empty and cut breaks after two
// lines.
constexpr const char* kScenario = R"(
viewer_namespace: shop
namespaces: [default, shop]
pods:
  - name: web
    namespace: shop
    containers:
      - name: app
        lines: ["2024-05-01T10:00:01Z booting", "2024-05-01T10:00:02Z ready"]
        generate: {rate: 50, texts: ["GET /healthz 200 {r}ms"], count: 5}
        ends: true
        previous:
          lines: ["2024-05-01T09:00:00Z panic: out of memory"]
  - name: db
    namespace: default
    phase: Succeeded
    containers: [postgres]
  - name: live
    namespace: default
    containers: [tail]
  - name: cut
    namespace: default
    containers:
      - name: c
        lines: [l1, l2, l3]
        break_after: 2
)";

class Kubectl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning without starting leaves kube_ null, and SetUp then skips each test.
        if (!std::filesystem::exists(kKubectl)) return;
        auto k = FakeKube::start_yaml(kScenario);
        ASSERT_TRUE(k.has_value()) << k.error().full();
        kube_ = k->release();
        // The temporary directory holds the kubeconfig and also serves as kubectl's home.
        home_ = new TempDir();
        ASSERT_TRUE(kube_->write_kubeconfig(home_->path / "kubeconfig"));
    }
    static void TearDownTestSuite() {
        delete kube_;
        delete home_;
        kube_ = nullptr;
        home_ = nullptr;
    }
    void SetUp() override {
        if (kube_ == nullptr) GTEST_SKIP() << "kubectl is not installed";
    }

    // One HOME for the suite, so kubectl's discovery cache is reused between calls.
    static RunResult kubectl(std::vector<std::string> args, const std::string& context = "fake-cert") {
        // Every call pins the kubeconfig and context. The 15 s request timeout makes a hung stream
        // fail instead of blocking the suite.
        std::vector<std::string> argv = {kKubectl,    "--kubeconfig", (home_->path / "kubeconfig").string(),
                                         "--context", context,        "--request-timeout",
                                         "15s"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, home_->path);
    }

    static FakeKube* kube_;
    static TempDir* home_;
};
FakeKube* Kubectl::kube_ = nullptr;
TempDir* Kubectl::home_ = nullptr;

// A header row plus default and shop.
TEST_F(Kubectl, GetNamespacesAndPodsOfAllNamespaces) {
    auto ns = kubectl({"get", "namespaces"});
    ASSERT_EQ(ns.status, 0) << ns.err;
    auto rows = lines_of(ns.out);
    ASSERT_EQ(rows.size(), 3u) << ns.out;
    EXPECT_TRUE(rows[1].starts_with("default "));
    EXPECT_TRUE(rows[2].starts_with("shop "));

    // A header row plus four pods, sorted by namespace and then name: default/cut, db, live, then
    // shop/web.
    auto pods = kubectl({"get", "pods", "-A"}, "fake-token");
    ASSERT_EQ(pods.status, 0) << pods.err;
    auto prow = lines_of(pods.out);
    ASSERT_EQ(prow.size(), 5u) << pods.out;
    EXPECT_TRUE(std::regex_search(prow[1], std::regex("^default +cut ")));
    EXPECT_TRUE(std::regex_search(prow[4], std::regex("^shop +web ")));

    auto one = kubectl({"get", "pod", "web", "-n", "shop", "-o", "jsonpath={.status.phase}"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "Running");
}

TEST_F(Kubectl, FollowedLogOfAContainerThatEndsExitsCleanlyWithEveryLine) {
    // Two preset lines plus five generated ones. kubectl prints the server's stamps padded to nine
    // fraction digits.
    auto r = kubectl({"logs", "-f", "--timestamps", "-n", "shop", "web", "-c", "app"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 7u) << r.out;
    EXPECT_EQ(rows[0], "2024-05-01T10:00:01.000000000Z booting");
    EXPECT_EQ(rows[1], "2024-05-01T10:00:02.000000000Z ready");
    const std::regex generated(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z GET /healthz 200 \d+ms$)");
    for (std::size_t i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(std::regex_match(rows[i], generated)) << rows[i];
}

TEST_F(Kubectl, PreviousInstanceLog) {
    // web has a single container, so no -c is needed.
    auto r = kubectl({"logs", "--previous", "-n", "shop", "web"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "panic: out of memory\n");
    auto none = kubectl({"logs", "--previous", "db", "-c", "postgres"});
    // kubectl exits 1 and passes the server's Status message through to stderr.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(R"(previous terminated container "postgres" in pod "db" not found)"),
              std::string::npos)
        << none.err;
}

TEST_F(Kubectl, LinesAppendedWhileFollowingArriveAndEndTheStream) {
    // Appending before the log request opens could mix the lines into the pod lookup phase, so the
    // writer waits for the log path to be recorded first.
    std::thread writer([&] {
        // kubectl asks for the pod before the log; wait until the log request itself is open.
        auto open = [&] {
            for (const auto& r : kube_->requests())
                if (r.path == "/api/v1/namespaces/default/pods/live/log") return true;
            return false;
        };
        while (!open()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(kube_->append_lines("default", "live", "tail", std::vector<std::string>{"one", "two"}));
        ASSERT_TRUE(kube_->end_container("default", "live", "tail"));
    });
    // With -f, kubectl returns only after end_container closes the stream.
    auto r = kubectl({"logs", "-f", "live"});
    writer.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one\ntwo\n");
}

TEST_F(Kubectl, CutStreamIsAnUnexpectedEof) {
    // kubectl prints the two delivered lines, then reports the missing final chunk as an
    // unexpected EOF and exits 1.
    auto r = kubectl({"logs", "-f", "cut"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "l1\nl2\n");
    EXPECT_NE(r.err.find("error: unexpected EOF"), std::string::npos) << r.err;
}

TEST_F(Kubectl, RefusedUsersSeeTheApiServersTexts) {
    // Both forbidden contexts use the viewer user, so both get the same cluster-scope refusal
    // text.
    for (const char* ctx : {"fake-forbidden", "fake-forbidden-ns"}) {
        auto r = kubectl({"get", "namespaces"}, ctx);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err,
            "Error from server (Forbidden): namespaces is forbidden: User \"viewer\" cannot list resource "
            "\"namespaces\" in API group \"\" at the cluster scope\n");
    }
    // The same user may read the pods of its context's namespace.
    auto pods = kubectl({"get", "pods", "-o", "name"}, "fake-forbidden-ns");
    ASSERT_EQ(pods.status, 0) << pods.err;
    EXPECT_EQ(pods.out, "pod/web\n");

    // A token the server does not know gets 401, which kubectl reports as not logged in.
    auto bad = kubectl({"get", "pods"}, "fake-bad-token");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("error: You must be logged in to the server (Unauthorized)"), std::string::npos)
        << bad.err;

    // Basic credentials are accepted, and the listing is limited to the shop namespace.
    auto basic = kubectl({"get", "pods", "-n", "shop", "-o", "name"}, "fake-basic");
    ASSERT_EQ(basic.status, 0) << basic.err;
    EXPECT_EQ(basic.out, "pod/web\n");
}

}  // namespace
