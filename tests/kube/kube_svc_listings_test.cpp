// The namespace and pod listings and the client maker, against the fake API server over TLS.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fake_kube.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "kube_client/raw_tls_server.hpp"
#include "pipeline/kube_svc.hpp"
#include "platform/kube/encoding.hpp"
#include "support/fake_kube_suite.hpp"
#include "support/hanging.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

// Registers the logger environment for the whole test program, with info as the general level and
// debug for veltra::kube_svc. The version-file test near the end relies on that debug level, since
// it looks for a DEBUG line from kube_svc.
const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info,veltra::kube_svc=debug"));

// Two namespaces and five pods. The shop pod has an init container and two containers, and the
// four default pods each take a different phase. The default pods are listed here as job, crash,
// wait, odd, while the pod test expects crash, job, odd, wait, so the result is not in the order
// given here.
constexpr char kScenario[] = R"(
viewer_namespace: shop
namespaces:
  - default
  - shop
pods:
  - name: web
    namespace: shop
    phase: Running
    created: "2024-05-01T11:00:00Z"
    initContainers: [{name: init}]
    containers: [app, sidecar]
  - {name: job, namespace: default, phase: Succeeded, containers: [main]}
  - {name: crash, namespace: default, phase: Failed, containers: [c]}
  - {name: wait, namespace: default, phase: Pending, containers: [c]}
  - {name: odd, namespace: default, phase: Unknown, containers: [c]}
)";

// Each test starts from a fake API server built from kScenario. SetUp puts that server back in its
// normal state and writes a kubeconfig for it into the fixture's temporary directory.
class KubeListings : public veltra::test::FakeKubeSuite<kScenario> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kube_);
        // Some tests switch the server to error or silent mode. A failed assertion can leave a
        // test before it switches back, so every test resets the mode here.
        kube_->set_mode(fake_kube::Mode::Normal);
        // Tests count and inspect the requests the server received, so the log from earlier tests
        // is dropped first.
        kube_->clear_requests();
        ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "config"));
    }

    // A kubeconfig with one context "c" for the fake server, with the given members.
    std::string own_kubeconfig(const std::string& cluster, const std::string& user) const {
        // The doubled braces are fmt escapes for literal YAML braces. A non-empty cluster string
        // is appended after a comma inside the cluster map. For example, own_kubeconfig(ca_data(),
        // "token: x") yields a cluster with server and certificate-authority-data, and a user with
        // token x.
        return fmt::format(
            "clusters: [{{name: k, cluster: {{server: \"{}\"{}}}}}]\n"
            "users: [{{name: u, user: {{{}}}}}]\n"
            "contexts: [{{name: c, context: {{cluster: k, user: u}}}}]\n",
            kube_->server_url(), cluster.empty() ? "" : ", " + cluster, user);
    }
    // Base64 of the fake server's CA certificate, so that a client built from the kubeconfig can
    // verify the server's TLS certificate.
    std::string ca_data() const {
        return "certificate-authority-data: " + kube::encode_base64(kube_->ca_pem());
    }

    // Waits until the slot is ready and returns a reference to the value stored in the slot.
    // Repeated polls reach the same stored value, which the first test checks.
    template <class T>
    static const T& wait_for(PendingResult<T>& slot) {
        EXPECT_TRUE(eventually([&] { return slot.is_ready(); }));
        return *slot.poll();
    }

    // scope_ is declared before dir_, so it is constructed first and dir_ can bind to its
    // directory.
    KubeconfigScope scope_;
    const TempDir& dir_ = scope_.dir;
};

// The resident memory of this process, from /proc/self/status.
std::size_t resident_bytes() {
    // Reads the VmRSS line, which the kernel gives in kB. It returns 0 when the file or line is
    // absent.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

std::vector<std::string> names_of(const std::vector<NamespaceData>& list) {
    std::vector<std::string> out;
    for (const auto& n : list)
        out.push_back(n.name + "/" + n.namespace_ + (n.is_all ? "*" : "") + (n.selected ? "+" : ""));
    return out;
}

}  // namespace

// The service's asynchronous listing puts All first, then the namespaces in the order the server
// replied. It uses exactly one unfiltered request and logs at info level.
TEST_F(KubeListings, NamespacesComeAfterAllInReplyOrderThroughTheSlot) {
    KubeSvc svc;
    LogMark mark;
    auto slot = svc.get_namespaces(Contexts::cert);
    const auto& got = wait_for(slot);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(names_of(*got), (std::vector<std::string>{"All/*", "default/default", "shop/shop"}));
    // Both polls return the same object, so reading the slot does not consume its value.
    EXPECT_EQ(slot.poll(), slot.poll());  // the value stays in the slot
    auto reqs = kube_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/v1/namespaces");
    EXPECT_EQ(reqs[0].query, "");
    EXPECT_NE(mark.text().find("INFO [veltra::kube_svc] "), std::string::npos);
    EXPECT_NE(mark.text().find("Loading namespaces in context 'fake-cert'"), std::string::npos);
}

// The 403 fallback depends on the context. forbidden_ns names a namespace, so the result is just
// that namespace, without the All entry. forbidden names none, so the error carries the status and
// the server's message. Both failures are logged, hence the count of two.
TEST_F(KubeListings, RefusedNamespaceListFallsBackToTheContextNamespaceOnly) {
    LogMark mark;
    auto with_ns = list_namespaces(Contexts::forbidden_ns, kListingTimeout);
    ASSERT_TRUE(with_ns) << with_ns.error().full();
    EXPECT_EQ(names_of(*with_ns), (std::vector<std::string>{"shop/shop"}));

    auto without = list_namespaces(Contexts::forbidden, kListingTimeout);
    ASSERT_FALSE(without);
    EXPECT_NE(without.error().full().find("403"), std::string::npos) << without.error().full();
    EXPECT_NE(without.error().full().find("namespaces is forbidden"), std::string::npos);
    EXPECT_EQ(count_of(mark.text(), "Loading namespaces failed: the server replied with HTTP status 403"),
              2u);
}

// Only a 403 triggers the fallback. Each of these failures reaches the caller as an error, even
// though forbidden_ns names a namespace.
TEST_F(KubeListings, OtherFailuresAreDeliveredWithoutFallback) {
    // 401, 500 and a server that never answers: the context names a namespace, yet none is offered.
    auto refused = list_namespaces(Contexts::bad_token, kListingTimeout);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full().find("401"), std::string::npos) << refused.error().full();

    kube_->set_mode(fake_kube::Mode::ServerError);
    auto broken = list_namespaces(Contexts::forbidden_ns, kListingTimeout);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().full().find("500"), std::string::npos) << broken.error().full();

    kube_->set_mode(fake_kube::Mode::Silent);
    LogMark mark;
    // A short time-out keeps the silent-server case quick. The pod listing below is bounded the
    // same way.
    auto silent = list_namespaces(Contexts::forbidden_ns, std::chrono::milliseconds(300));
    ASSERT_FALSE(silent);
    EXPECT_NE(mark.text().find("Loading namespaces failed: "), std::string::npos);
    auto pods = list_pods(Contexts::cert, {NamespaceData{"shop", "shop", false, false}},
                          std::chrono::milliseconds(300));
    EXPECT_FALSE(pods);
    // Restored here so the rest of this test runs normally. SetUp would restore it for the next
    // test anyway.
    kube_->set_mode(fake_kube::Mode::Normal);
}

TEST_F(KubeListings, EmptyClusterGivesAllAloneAndGarbageIsAnError) {
    // A separate fake server with no namespaces. Writing its kubeconfig over the fixture's config
    // makes Contexts::cert point at it from now on.
    auto started = FakeKube::start_yaml("namespaces: []\n");
    ASSERT_TRUE(started) << started.error().full();
    auto& empty = **started;
    ASSERT_TRUE(empty.write_kubeconfig(dir_.path / "config"));
    auto got = list_namespaces(Contexts::cert, kListingTimeout);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(names_of(*got), (std::vector<std::string>{"All/*"}));

    // A truncated JSON body with status 200 must fail to parse rather than yield a partial list.
    empty.set_static("/api/v1/namespaces", "{\"kind\":\"NamespaceList\",\"items\":[{", 200,
                     "application/json");
    // HTML served as 200 for the pod path. The error names PodList, the kind the listing expected.
    empty.set_static("/api/v1/namespaces/x/pods", "<html>not json</html>", 200, "text/html");
    LogMark mark;
    auto garbage = list_namespaces(Contexts::cert, kListingTimeout);
    ASSERT_FALSE(garbage);
    EXPECT_FALSE(garbage.error().full().empty());
    EXPECT_NE(mark.text().find("Loading namespaces failed: "), std::string::npos);
    auto pods = list_pods(Contexts::cert, {NamespaceData{"x", "x", false, false}}, kListingTimeout);
    ASSERT_FALSE(pods);
    EXPECT_NE(pods.error().full().find("PodList"), std::string::npos) << pods.error().full();
}

// Pods come grouped by entry, in entry order: shop first, then default. Failed maps to Terminated
// and Unknown to Undefined. The selected flag on the shop entry is not copied onto its pods.
TEST_F(KubeListings, PodsOfEveryEntryInOrderWithTheirState) {
    KubeSvc svc;
    LogMark mark;
    auto slot = svc.get_pods(Contexts::cert, {NamespaceData{"shop", "shop", true, false},
                                              NamespaceData{"default", "default", false, false}});
    const auto& got = wait_for(slot);
    ASSERT_TRUE(got) << got.error().full();
    std::vector<std::string> seen;
    for (const auto& p : *got)
        seen.push_back(p.namespace_ + "/" + p.name + "=" + std::string(debug_text(p.state)));
    EXPECT_EQ(seen, (std::vector<std::string>{"shop/web=Running", "default/crash=Terminated",
                                              "default/job=Succeeded", "default/odd=Undefined",
                                              "default/wait=Pending"}));
    const PodData& web = got->front();
    // Only the regular containers are kept, so the init container "init" does not appear.
    EXPECT_EQ(web.containers, (std::vector<std::string>{"app", "sidecar"}));  // no init containers
    EXPECT_FALSE(web.selected);
    ASSERT_TRUE(web.created_at);
    // The scenario's created value is parsed as UTC into seconds since the epoch.
    EXPECT_EQ(web.created_at->time_since_epoch(), std::chrono::seconds(1714561200));
    // The log joins the entries' namespaces with ", ".
    EXPECT_NE(mark.text().find("Loading pods for namespaces 'shop, default' in context 'fake-cert'"),
              std::string::npos);
    auto reqs = kube_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/v1/namespaces/shop/pods");
    EXPECT_EQ(reqs[1].path, "/api/v1/namespaces/default/pods");
    EXPECT_EQ(reqs[0].query + reqs[1].query, "");
}

// The All entry's empty namespace leaves an empty path segment, so one request returns the pods of
// every namespace: all five in the scenario.
TEST_F(KubeListings, AllEntryAsksEveryNamespaceInOneRequest) {
    KubeSvc svc;
    LogMark mark;
    auto slot = svc.get_pods(Contexts::cert, {NamespaceData::all()});
    const auto& got = wait_for(slot);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(got->size(), 5u);
    auto reqs = kube_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/v1/namespaces//pods");
    EXPECT_NE(mark.text().find("Loading pods for namespaces '' in context 'fake-cert'"), std::string::npos);

    // The same pods twice when asked twice; nothing is de-duplicated.
    auto twice = list_pods(
        Contexts::cert, {NamespaceData::all(), NamespaceData{"shop", "shop", false, false}}, kListingTimeout);
    ASSERT_TRUE(twice);
    // 5 from All plus 1 from shop gives 6, so web appears twice.
    EXPECT_EQ(twice->size(), 6u);
}

TEST_F(KubeListings, FailingEntryDeliversOnlyItsErrorAndEmptyListNeedsAClient) {
    // The Status body's message is expected to surface in the error text.
    kube_->set_static(
        "/api/v1/namespaces/broken/pods",
        R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"etcd is down","reason":"InternalError","code":500})",
        500, "application/json");
    auto got = list_pods(
        Contexts::cert,
        {NamespaceData{"shop", "shop", false, false}, NamespaceData{"broken", "broken", false, false},
         NamespaceData{"default", "default", false, false}},
        kListingTimeout);
    // The listing fails as a whole; the shop pods fetched before the failure are not returned.
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full().find("etcd is down"), std::string::npos) << got.error().full();
    // Two requests, shop and broken; default is never asked.
    EXPECT_EQ(kube_->requests().size(), 2u);  // the entries after the failing one are not asked

    // No entries means no requests and an empty success.
    auto none = list_pods(Contexts::cert, {}, kListingTimeout);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // A client is still built for an empty list, so an unknown context fails.
    EXPECT_FALSE(list_pods("no-such-context", {}, kListingTimeout));
}

// Kubeconfigs that cannot give a client: the listing delivers a readable error, sends nothing,
// logs nothing and never shows the secret.
TEST_F(KubeListings, BadKubeconfigsGiveReadableErrorsAndNoRequest) {
    const std::string secret = "t0ken-s3cret-value";
    const std::string token = "token: " + secret;
    // A plugin that exits with status 3, and one that prints non-JSON containing the secret, to
    // check that plugin output is not echoed.
    const std::string failing = dir_.write("plugin-fails", "#!/bin/sh\nexit 3\n");
    const std::string garbage =
        dir_.write("plugin-garbage", "#!/bin/sh\necho '{\"kind\": \"" + secret + "\", garbage'\n");
    ::chmod(failing.c_str(), 0755);
    ::chmod(garbage.c_str(), 0755);
    // Builds a kubeconfig user that runs the given command as an exec credential plugin.
    auto exec = [](const std::string& cmd) {
        return fmt::format("exec: {{apiVersion: client.authentication.k8s.io/v1beta1, command: \"{}\"}}",
                           cmd);
    };
    // what labels the trace, says is a substring the error must contain, and context is the name
    // asked for, "c" unless the case overrides it.
    struct Case {
        const char* what;
        std::string kubeconfig;
        const char* says;
        std::string context = "c";
    };
    const std::vector<Case> cases = {
        {"malformed YAML", "clusters: [{name: k, cluster: {server: \"x\"\nusers: ]]\n",
         "could not parse kubeconfig"},
        {"missing certificate file",
         own_kubeconfig(ca_data(), "client-certificate: /nonexistent/c.pem, client-key: /nonexistent/k.pem"),
         "/nonexistent/c.pem"},
        {"bad base64", own_kubeconfig("certificate-authority-data: \"@@not base64@@\"", token), "base64"},
        {"bad PEM",
         own_kubeconfig("certificate-authority-data: " + kube::encode_base64("not a certificate"), token),
         "no PEM certificate"},
        {"unknown context", own_kubeconfig(ca_data(), token), "context \"nope\" does not exist", "nope"},
        {"proxy that is not a URI", own_kubeconfig(ca_data() + ", proxy-url: \"::no uri::\"", token),
         "not a valid URI"},
        {"failing plugin", own_kubeconfig(ca_data(), exec(failing)), "exited with status 3"},
        {"plugin printing garbage", own_kubeconfig(ca_data(), exec(garbage)), "not an ExecCredential"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kubeconfig is rewritten for each case. The client is built afresh on every call, so
        // each case sees its own file.
        dir_.write("config", c.kubeconfig);
        kube_->clear_requests();
        LogMark mark;
        // Building the client directly lets the test compare its error with the one the listing
        // delivers.
        auto client = get_kube_client(std::nullopt, c.context);
        ASSERT_FALSE(client);
        auto listed = list_namespaces(c.context, kListingTimeout);
        ASSERT_FALSE(listed);
        const std::string text = listed.error().full();
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(mark.text().find(secret), std::string::npos);
        EXPECT_TRUE(kube_->requests().empty());
        EXPECT_EQ(client.error().full(), text);  // the client's own text, nothing added
        // A client failure is not logged as a namespace loading failure; only the listing's own
        // request failures are.
        EXPECT_EQ(mark.text().find("Loading namespaces failed"), std::string::npos);
    }
}

// The context exists only in the second file of the colon-separated KUBECONFIG list. The empty
// element between the two colons does not stop the lookup.
TEST_F(KubeListings, KubeconfigIsReadAfreshFromTheListOrHome) {
    // Only the second file of the list knows the context.
    dir_.write("first", "contexts: [{name: other, context: {cluster: k, user: u}}]\n");
    ScopedEnv list("KUBECONFIG", (dir_.path / "first").string() + "::" + (dir_.path / "config").string());
    EXPECT_TRUE(list_namespaces(Contexts::token, kListingTimeout));

    // With KUBECONFIG empty, the kubeconfig comes from HOME/.kube/config. That file does not exist
    // at first, so building the client fails until it is written.
    ScopedEnv empty("KUBECONFIG", "");
    ScopedEnv home("HOME", (dir_.path / "home").string());
    EXPECT_FALSE(get_kube_client(std::nullopt, Contexts::token));
    ASSERT_TRUE(kube_->write_kubeconfig(dir_.path / "home/.kube/config"));
    EXPECT_TRUE(get_kube_client(std::nullopt, Contexts::token));  // no client is kept between calls
}

// An empty HTTP_PROXY is passed over, so the lower-case http_proxy is used.
TEST_F(KubeListings, ProxyVariablesAreTriedInOrderSkippingEmptyOnes) {
    // Nothing listens on port 1 of the loopback address: a request that takes the proxy fails
    // without reaching the fake server.
    ScopedEnv upper("HTTP_PROXY", "");
    ScopedEnv lower("http_proxy", "http://127.0.0.1:1");
    auto got = list_namespaces(Contexts::cert, kListingTimeout);
    EXPECT_FALSE(got);
    EXPECT_TRUE(kube_->requests().empty());

    // A non-empty but malformed HTTP_PROXY makes building the client fail before anything is sent.
    ScopedEnv bad("HTTP_PROXY", "http://[not a uri");
    auto refused = get_kube_client(std::nullopt, Contexts::cert);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(kube_->requests().empty());
}

// One compute thread, and two version fetches (they have no time-out) stuck on a listener that
// never answers: the listings and the compute jobs still run, for the fetches wait elsewhere.
TEST_F(KubeListings, WaitingFetchesLeaveTheListingsAndComputeJobsTheirThreads) {
    // Accepts connections but never answers, so each version fetch stays connected and waiting.
    veltra::test::SilentServer silent;
    ScopedEnv one(kWorkerThreadsVariable, "1");
    KubeSvc svc;
    ASSERT_EQ(svc.runtime().worker_count(), 1u);
    const VersionSource never{silent.url("/static/version.toml"), std::nullopt};
    auto about = svc.get_version({}, never);
    auto notice = svc.get_version({}, never);
    // Both are connected and waiting (with one thread for both, only one would be).
    EXPECT_TRUE(eventually([&] { return silent.accepted() == 2; }, 10s));

    auto namespaces = svc.get_namespaces(Contexts::cert);
    auto pods = svc.get_pods(Contexts::cert, {NamespaceData{"shop", "shop", false, false}});
    std::atomic<bool> ran{false};
    // A compute job posted to the runtime must still run while the two fetches are waiting.
    svc.runtime().post("compute job", [&] { ran = true; });
    // The bound only ends a failing test: on an idle machine they come within milliseconds.
    EXPECT_TRUE(eventually([&] { return namespaces.is_ready(); }, 10s));
    EXPECT_TRUE(eventually([&] { return pods.is_ready(); }, 10s));
    EXPECT_TRUE(eventually([&] { return ran.load(); }, 10s));
    ASSERT_TRUE(namespaces.is_ready());
    EXPECT_TRUE(*namespaces.poll()) << namespaces.poll()->error().full();
    EXPECT_FALSE(about.is_ready());
    EXPECT_FALSE(notice.is_ready());
    // The waiting fetches hold at least two blocking threads, apart from the single worker.
    EXPECT_GE(svc.runtime().blocking_threads(), 2u);
}

// A server that sends the head of its reply and then one byte now and then never lets the wait
// for data run out: the listing's time-out bounds the whole request, body included.
TEST_F(KubeListings, TricklingReplyIsCutOffByTheListingTimeOut) {
    const kube_test::Issued ca = kube_test::issue("test-ca", nullptr);
    const kube_test::Issued cert = kube_test::issue("server", &ca, "IP:127.0.0.1");
    std::atomic<int> sent{0};
    kube_test::RawTlsServer trickle(cert, [&](kube_test::RawTlsServer::Conn& c) {
        // The headers promise a 100-byte body. The loop then sends one space every 300 ms, which
        // would take about 30 s in full. It ends early on shutdown, or once a write fails after
        // the client has closed.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
        for (int i = 0; i < 100 && !c.stop.stop_requested(); ++i) {
            if (!c.write(" ")) return;
            ++sent;
            std::this_thread::sleep_for(300ms);
        }
    });
    dir_.write("config", fmt::format("clusters: [{{name: k, cluster: {{server: \"{}\", "
                                     "certificate-authority-data: {}}}}}]\n"
                                     "users: [{{name: u, user: {{token: t}}}}]\n"
                                     "contexts: [{{name: c, context: {{cluster: k, user: u}}}}]\n",
                                     trickle.url(""), kube::encode_base64(ca.cert_pem)));
    const auto started = std::chrono::steady_clock::now();
    // With 1500 ms, about five spaces arrive before the cut. So sent stays well under 100, and the
    // call ends far below the 20 s bound.
    auto got = list_namespaces("c", 1500ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().full().find("no complete reply within 1500 ms"), std::string::npos)
        << got.error().full();
    EXPECT_LT(sent.load(), 100) << "the reply was read to its end";
    EXPECT_LT(took, 20s);
}

// A namespace list, a pod list and a version file that never end: each is cut off at its limit,
// the error names the limit (the listings' also reaches the log, where their failures are told),
// the version check's callback never runs, and the memory held stays near the limits.
TEST_F(KubeListings, RepliesThatNeverEndAreCutOffAtTheirLimits) {
    // A fresh server whose three listed paths stream without end. Its kubeconfig replaces the
    // fixture's.
    auto started = FakeKube::start_yaml(
        "namespaces: [default]\n"
        "endless: [/api/v1/namespaces, /api/v1/namespaces/default/pods, /static/version.toml]\n");
    ASSERT_TRUE(started) << started.error().full();
    FakeKube& endless = **started;
    ASSERT_TRUE(endless.write_kubeconfig(dir_.path / "config"));
    const std::size_t before = resident_bytes();
    // 4 << 20 is 4194304 bytes, the "4 MiB" that the error text names.
    constexpr std::size_t kLimit = std::size_t{4} << 20;

    LogMark mark;
    // The trailing arguments pass the byte limit for the reply.
    auto namespaces = list_namespaces(Contexts::cert, kListingTimeout, {}, kLimit);
    ASSERT_FALSE(namespaces);
    EXPECT_NE(namespaces.error().full().find("the reply is larger than the limit of 4 MiB"),
              std::string::npos)
        << namespaces.error().full();
    EXPECT_NE(mark.text().find("Loading namespaces failed: "), std::string::npos);
    auto pods = list_pods(Contexts::cert, {NamespaceData{"default", "default", false, false}},
                          kListingTimeout, {}, kLimit);
    ASSERT_FALSE(pods);
    EXPECT_NE(pods.error().full().find("the reply is larger than the limit of 4 MiB"), std::string::npos)
        << pods.error().full();

    // The version file with the program's own limit; the fetch has no time-out to end it otherwise.
    KubeSvc svc;
    std::atomic<int> ran{0};
    // No limit is passed here, so the 64 KiB limit named in the error comes from inside the
    // version fetch. The callback counts runs and must never be called.
    auto version = svc.get_version(
        [&] { ++ran; }, VersionSource{endless.server_url() + "/static/version.toml", endless.ca_pem()});
    ASSERT_TRUE(eventually([&] { return version.is_ready(); }));
    ASSERT_FALSE(*version.poll());
    EXPECT_NE(version.poll()->error().full().find("the reply is larger than the limit of 64 KiB"),
              std::string::npos)
        << version.poll()->error().full();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_NE(mark.text().find("DEBUG [veltra::kube_svc] "), std::string::npos);
    EXPECT_NE(mark.text().find("The version file was not read: "), std::string::npos);

    // Each reply was left once its limit was passed: what the server wrote is the limits and what
    // the sockets' buffers took, and the memory grew by no more than some of that.
    EXPECT_TRUE(eventually([&] { return endless.endless_open() == 0; }));
    // Two listings of up to 4 MiB each, plus 64 MiB of slack for what the socket buffers took and
    // the version fetch's share.
    EXPECT_LT(endless.endless_sent(), 2 * kLimit + (std::size_t{64} << 20));
    // Resident memory may grow by less than 256 MiB.
    EXPECT_LT(resident_bytes(), before + (std::size_t{256} << 20));
}
