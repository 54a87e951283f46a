// The fake API server seen over real TLS by a plain HTTPS client: reply shapes, log query parameters,
// streams, behaviour switches and credentials.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "fake_kube.hpp"
#include "fake_kube_util.hpp"

using veltra::fake_kube::FakeKube;
using veltra::fake_kube::Mode;
using namespace fk_test;

namespace {

// Each pod here exists to reach one reply the tests below check. web has three timestamp forms,
// including a +01:00 offset, plus a previous instance. duo has two containers and an init
// container, so a container name is required. pending (node null) answers 204, while creating
// waits. live starts empty and is fed by append_lines. cut breaks after two lines, oops answers
// with a scripted error, and dns holds 200000 prewritten lines and then ends.
constexpr const char* kScenario = R"(
viewer_namespace: shop
static:
  /static/version.toml: |
    current = "9.9.9"
namespaces: [shop, default, kube-system]
pods:
  - name: web
    namespace: shop
    created: "2024-05-01T10:00:00.750Z"
    containers:
      - name: app
        lines:
          - "2024-05-01T10:00:01.000000001Z one"
          - "2024-05-01T10:00:02Z two"
          - "2024-05-01T10:00:03.5+01:00 three"
        previous:
          lines: ["2024-05-01T09:00:00Z crashed"]
  - name: duo
    namespace: shop
    initContainers: [setup]
    containers: [a, b]
  - name: pending
    namespace: default
    phase: Pending
    node: null
    containers: [c]
  - name: creating
    namespace: default
    phase: Pending
    containers: [c]
  - name: live
    namespace: default
    containers: [tail]
  - name: cut
    namespace: default
    containers:
      - name: c
        lines: [l1, l2, l3, l4]
        break_after: 2
  - name: oops
    namespace: default
    containers:
      - name: c
        error: {code: 500, reason: InternalError, message: "Internal error occurred: boom"}
  - name: dns
    namespace: kube-system
    containers:
      - name: coredns
        prewritten: {count: 200000, text: "line {n}"}
        ends: true
)";

// One server serves the whole suite. Every test therefore shares its pods, recorded requests and
// mode, and a test that changes any of these affects the tests after it.
class FakeKubeHttp : public ::testing::Test {
  protected:
    // release() takes the server out of the returned holder, so kube_ owns it until
    // TearDownTestSuite deletes it. If start_yaml fails, the ASSERT returns early and kube_ stays
    // null.
    static void SetUpTestSuite() {
        auto k = FakeKube::start_yaml(kScenario);
        ASSERT_TRUE(k.has_value()) << k.error().full();
        kube_ = k->release();
    }
    static void TearDownTestSuite() {
        delete kube_;
        kube_ = nullptr;
    }
    // Mode is server-wide, so it is reset after every test. Without this, a test that fails after
    // switching modes would leave later tests seeing 401, 500 or silence.
    void TearDown() override { kube_->set_mode(Mode::Normal); }

    // Each call builds a new client from the fk_test helper, with the credentials picked by As.
    // The default is the bearer token.
    static httplib::Result get(const std::string& path, As as = As::Token) {
        return client(*kube_, as)->Get(path);
    }

    static FakeKube* kube_;
};
FakeKube* FakeKubeHttp::kube_ = nullptr;

// Log path of web, the only pod with one container and preset lines, used by the query and
// recording tests.
const std::string kLog = "/api/v1/namespaces/shop/pods/web/log";

// Bodies are compared byte for byte, so both the wording and the JSON key order must match
// exactly, not just the status code.
TEST_F(FakeKubeHttp, ErrorRepliesAreStatusObjectsInApiServerOrder) {
    struct Case {
        std::string path;
        As as;
        int code;
        std::string body;
    };
    // Nobody fails authentication before any lookup. The viewer may not list at cluster scope, and
    // the empty namespace segment also counts as cluster scope. A missing pod is 404 even on its
    // log path. Wrong or missing container names, a missing previous instance, a container still
    // creating and both since parameters together are each 400. The oops pod answers with its own
    // scripted 500.
    const std::vector<Case> cases = {
        {"/api/v1/namespaces", As::Nobody, 401,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Unauthorized","reason":"Unauthorized","code":401})"},
        {"/api/v1/namespaces", As::Viewer, 403,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"namespaces is forbidden: User \"viewer\" cannot list resource \"namespaces\" in API group \"\" at the cluster scope","reason":"Forbidden","details":{"kind":"namespaces"},"code":403})"},
        {"/api/v1/namespaces//pods", As::Viewer, 403,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods is forbidden: User \"viewer\" cannot list resource \"pods\" in API group \"\" at the cluster scope","reason":"Forbidden","details":{"kind":"pods"},"code":403})"},
        {"/api/v1/namespaces/shop/pods/p1", As::Token, 404,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"p1\" not found","reason":"NotFound","details":{"name":"p1","kind":"pods"},"code":404})"},
        {"/api/v1/namespaces/shop/pods/p1/log?container=c", As::Token, 404,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"p1\" not found","reason":"NotFound","details":{"name":"p1","kind":"pods"},"code":404})"},
        {kLog + "?container=nope", As::Token, 400,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"container nope is not valid for pod web","reason":"BadRequest","code":400})"},
        {"/api/v1/namespaces/shop/pods/duo/log", As::Token, 400,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"a container name must be specified for pod duo, choose one of: [a b] or one of the init containers: [setup]","reason":"BadRequest","code":400})"},
        {"/api/v1/namespaces/shop/pods/duo/log?container=a&previous=true", As::Token, 400,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"previous terminated container \"a\" in pod \"duo\" not found","reason":"BadRequest","code":400})"},
        {"/api/v1/namespaces/default/pods/creating/log?container=c&follow=true", As::Token, 400,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"container \"c\" in pod \"creating\" is waiting to start: ContainerCreating","reason":"BadRequest","code":400})"},
        {"/api/v1/namespaces/default/pods/oops/log?container=c&follow=true", As::Token, 500,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Internal error occurred: boom","reason":"InternalError","code":500})"},
        {kLog + "?sinceSeconds=5&sinceTime=2024-05-01T10:00:00Z", As::Token, 400,
         R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"at most one of `sinceTime` or `sinceSeconds` may be specified","reason":"BadRequest","code":400})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path, c.as);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.code);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(r->body, c.body + "\n");  // as the API server's encoder writes it, a whole line
    }
}

// pending sets node to null, so follow gets an empty 204, unlike creating in the case table, which
// has a node and gets a 400 waiting error.
TEST_F(FakeKubeHttp, UnscheduledPodAnswersNoContent) {
    auto r = get("/api/v1/namespaces/default/pods/pending/log?container=c&follow=true&timestamps=true");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->body, "");
}

// /version is asked with no credentials and must still answer.
TEST_F(FakeKubeHttp, DiscoveryAnswersWhatKubectlAsksFirst) {
    auto v = get("/version", As::Nobody);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->body, R"({"major":"1","minor":"32","gitVersion":"v1.32.4"})");
    auto api = get("/api");
    ASSERT_TRUE(api);
    EXPECT_NE(api->body.find(R"("kind":"APIVersions","versions":["v1"])"), std::string::npos);
    auto apis = get("/apis");
    ASSERT_TRUE(apis);
    EXPECT_EQ(apis->body, R"({"kind":"APIGroupList","apiVersion":"v1","groups":[]})");
    auto v1 = get("/api/v1");
    ASSERT_TRUE(v1);
    simdjson::dom::parser p;
    simdjson::dom::element doc = p.parse(v1->body);
    std::vector<std::string> names;
    // Order matters: the resources must come exactly as namespaces, pods, pods/log.
    for (auto r : doc["resources"].get_array()) names.emplace_back(std::string_view(r["name"]));
    EXPECT_EQ(names, (std::vector<std::string>{"namespaces", "pods", "pods/log"}));
    // Resources outside that list answer 404.
    auto unknown = get("/api/v1/secrets");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(FakeKubeHttp, ListingsHaveTheApiShapes) {
    simdjson::dom::parser p;
    // Admin may list namespaces where the viewer gets 403. The limit parameter is accepted and
    // does not change the result.
    auto ns = get("/api/v1/namespaces?limit=500", As::Admin);
    ASSERT_TRUE(ns);
    ASSERT_EQ(ns->status, 200);
    simdjson::dom::element nl = p.parse(ns->body);
    EXPECT_EQ(std::string_view(nl["kind"]), "NamespaceList");
    EXPECT_EQ(std::string_view(nl["apiVersion"]), "v1");
    EXPECT_FALSE(std::string_view(nl["metadata"]["resourceVersion"]).empty());
    std::vector<std::string> names;
    for (auto item : nl["items"].get_array()) {
        // List items carry no kind of their own, only the list does.
        EXPECT_TRUE(item["kind"].error() == simdjson::NO_SUCH_FIELD);
        names.emplace_back(std::string_view(item["metadata"]["name"]));
    }
    // Sorted by name, although the scenario gave shop, default, kube-system.
    EXPECT_EQ(names, (std::vector<std::string>{"default", "kube-system", "shop"}));

    auto one_ns = get("/api/v1/namespaces/shop/pods");
    ASSERT_TRUE(one_ns);
    simdjson::dom::element pl = p.parse(one_ns->body);
    EXPECT_EQ(std::string_view(pl["kind"]), "PodList");
    std::vector<std::string> pods;
    for (auto item : pl["items"].get_array()) pods.emplace_back(std::string_view(item["metadata"]["name"]));
    // Sorted by name too: duo comes before web even though the scenario lists web first.
    EXPECT_EQ(pods, (std::vector<std::string>{"duo", "web"}));
    // Because of that sort, web is item 1 and duo is item 0.
    simdjson::dom::element web = pl["items"].at(1);
    // Whole seconds, as the API server stores them, even though the scenario gave a fraction.
    EXPECT_EQ(std::string_view(web["metadata"]["creationTimestamp"]), "2024-05-01T10:00:00Z");
    EXPECT_EQ(std::string_view(web["status"]["phase"]), "Running");
    simdjson::dom::element duo = pl["items"].at(0);
    EXPECT_EQ(std::string_view(duo["spec"]["containers"].at(1)["name"]), "b");
    EXPECT_EQ(std::string_view(duo["spec"]["initContainers"].at(0)["name"]), "setup");

    // The empty namespace segment lists every namespace, the same as the cluster-wide path.
    auto all = get("/api/v1/namespaces//pods");
    // The two paths must produce identical bytes, not just the same items.
    auto cluster = get("/api/v1/pods?limit=500");
    ASSERT_TRUE(all && cluster);
    EXPECT_EQ(all->body, cluster->body);
    simdjson::dom::element al = p.parse(all->body);
    // All eight scenario pods: web, duo, pending, creating, live, cut, oops and dns. The first is
    // in default because namespaces sort before names: default < kube-system < shop.
    EXPECT_EQ(al["items"].get_array().size(), 8u);
    EXPECT_EQ(std::string_view(al["items"].at(0)["metadata"]["namespace"]), "default");

    auto pod = get("/api/v1/namespaces/default/pods/pending");
    ASSERT_TRUE(pod);
    simdjson::dom::element pe = p.parse(pod->body);
    EXPECT_EQ(std::string_view(pe["kind"]), "Pod");
    EXPECT_EQ(std::string_view(pe["status"]["phase"]), "Pending");
    // node: null in the scenario leaves nodeName out entirely rather than set to an empty value.
    EXPECT_TRUE(pe["spec"]["nodeName"].error() == simdjson::NO_SUCH_FIELD);
}

TEST_F(FakeKubeHttp, LogQueryParametersSelectAndShapeLines) {
    struct Case {
        std::string query;
        std::string body;
    };
    // With timestamps, each stamp is re-rendered in UTC with nine fraction digits, so
    // 10:00:03.5+01:00 becomes 09:00:03.500000000Z. sinceTime 10:00:01.9 is cut to 10:00:01, which
    // keeps one (10:00:01.000000001) and two but drops three, because three is at 09:00 UTC.
    // limitBytes=6 cuts inside a line, giving "one\ntw". follow with previous still returns the
    // finished previous log.
    const std::vector<Case> cases = {
        {"container=app", "one\ntwo\nthree\n"},
        {"", "one\ntwo\nthree\n"},  // a pod with one container needs no name
        {"container=app&timestamps=true",
         "2024-05-01T10:00:01.000000001Z one\n2024-05-01T10:00:02.000000000Z "
         "two\n2024-05-01T09:00:03.500000000Z three\n"},
        {"container=app&tailLines=1", "three\n"},
        {"container=app&tailLines=0", ""},
        {"container=app&tailLines=10", "one\ntwo\nthree\n"},
        {"container=app&sinceTime=2024-05-01T10:00:01.9Z", "one\ntwo\n"},  // whole seconds only
        {"container=app&sinceTime=2024-05-01T10:00:02Z&tailLines=2", "two\n"},
        {"container=app&limitBytes=6", "one\ntw"},
        {"container=app&previous=true&timestamps=true", "2024-05-01T09:00:00.000000000Z crashed\n"},
        {"container=app&follow=true&previous=true", "crashed\n"},
        {"container=app&sinceSeconds=3600", ""},  // every line is older than an hour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = get(kLog + "?" + c.query);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200);
        // Even an empty result is sent as chunked text/plain.
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
        EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
        EXPECT_EQ(r->body, c.body);
    }
}

TEST_F(FakeKubeHttp, PrewrittenLinesStreamInOrderWithFixedStamps) {
    auto cli = client(*kube_);
    std::size_t lines = 0;
    std::string last;
    std::string pending;
    bool stamps_ok = true;
    // Every stamp must have exactly nine fraction digits and end in Z, followed by the prewritten
    // text with its number.
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z line \d+$)");
    auto r = cli->Get(
        "/api/v1/namespaces/kube-system/pods/dns/log?container=coredns&follow=true&timestamps=true",
        [&](const char* data, std::size_t n) {
            pending.append(data, n);
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                last = pending.substr(start, nl - start);
                if (lines % 50000 == 0 && !std::regex_match(last, stamp)) stamps_ok = false;
                ++lines;
            }
            // Drop the complete lines and keep only the unfinished tail for the next chunk.
            pending.erase(0, start);
            return true;
        });
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(lines, 200000u);
    // Empty means the stream ended right after a newline: no partial last line.
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(stamps_ok);
    EXPECT_TRUE(last.ends_with(" line 200000")) << last;
}

TEST_F(FakeKubeHttp, FollowedLogDeliversAppendedLinesLiveAndEndsWithTheContainer) {
    auto cli = client(*kube_);
    std::mutex mu;
    std::condition_variable cv;
    std::string received;
    // The reader's Get blocks until the stream ends, so this test must end the container or join
    // would never return.
    std::thread reader([&] {
        auto r = cli->Get("/api/v1/namespaces/default/pods/live/log?container=tail&follow=true",
                          [&](const char* d, std::size_t n) {
                              std::lock_guard lock(mu);
                              received.append(d, n);
                              cv.notify_all();
                              return true;
                          });
        EXPECT_TRUE(r) << httplib::to_string(r.error());
    });
    // The reply is open and waiting: the first line must arrive while the container still runs.
    ASSERT_TRUE(kube_->append_lines("default", "live", "tail", std::vector<std::string>{"first"}));
    {
        std::unique_lock lock(mu);
        // The exact equality means a duplicated or premature line fails the wait. The ten-second
        // bound keeps a missing line from hanging the test.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return received == "first\n"; }))
            << received;
    }
    ASSERT_TRUE(kube_->append_lines("default", "live", "tail", std::vector<std::string>{"second", "third"}));
    // Ending the container closes the followed reply normally, which is what lets reader.join()
    // return.
    ASSERT_TRUE(kube_->end_container("default", "live", "tail"));
    reader.join();
    EXPECT_EQ(received, "first\nsecond\nthird\n");
    // An unknown container name is refused with false rather than created.
    EXPECT_FALSE(kube_->append_lines("default", "live", "nope", std::vector<std::string>{"x"}));
}

// break_after 2 delivers l1 and l2, then closes without the terminating chunk. The client has the
// data but reports the request as failed.
TEST_F(FakeKubeHttp, BrokenStreamClosesBeforeTheFinalChunk) {
    std::string received;
    auto r = client(*kube_)->Get("/api/v1/namespaces/default/pods/cut/log?container=c&follow=true",
                                 [&](const char* d, std::size_t n) {
                                     received.append(d, n);
                                     return true;
                                 });
    EXPECT_FALSE(r);  // the body never ended properly
    EXPECT_EQ(received, "l1\nl2\n");
}

TEST_F(FakeKubeHttp, ModesSwitchEveryApiReply) {
    kube_->set_mode(Mode::Unauthorized);
    auto r401 = get("/api/v1/namespaces", As::Admin);
    ASSERT_TRUE(r401);
    EXPECT_EQ(r401->status, 401);
    kube_->set_mode(Mode::ServerError);
    auto r500 = get("/api/v1/namespaces/shop/pods");
    ASSERT_TRUE(r500);
    EXPECT_EQ(r500->status, 500);
    EXPECT_NE(r500->body.find(R"("reason":"InternalError")"), std::string::npos);
    // Static paths sit outside the modes and still answer 200 with no credentials.
    auto file = get("/static/version.toml", As::Nobody);  // plain files keep answering
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);

    kube_->set_mode(Mode::Silent);
    auto cli = client(*kube_);
    // 300000 microseconds is 0.3 s. Silent sends nothing, so the read times out with Error::Read
    // instead of hanging.
    cli->set_read_timeout(0, 300'000);
    auto silent = cli->Get("/api/v1/namespaces");
    EXPECT_FALSE(silent);
    EXPECT_EQ(silent.error(), httplib::Error::Read);
    // Switching back restores normal replies at once, on the same server.
    kube_->set_mode(Mode::Normal);
    auto back = get("/api/v1/namespaces");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
}

TEST_F(FakeKubeHttp, StaticFilesAreServedWithoutCredentials) {
    auto r = get("/static/version.toml", As::Nobody);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "current = \"9.9.9\"\n");
    // A static entry can carry any status and content type. This 404 is served as the raw HTML,
    // not as a Status object.
    kube_->set_static("/static/gone.toml", "<html>404</html>", 404, "text/html");
    auto g = get("/static/gone.toml", As::Nobody);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, 404);
    EXPECT_EQ(g->body, "<html>404</html>");
}

TEST_F(FakeKubeHttp, RequestsAreRecordedWithRawQueryAndWithoutCredentials) {
    // Other tests on the shared server have already recorded requests, so the log is cleared
    // before counting.
    kube_->clear_requests();
    auto cli = client(*kube_, As::Admin);
    auto r = cli->Get(kLog + "?container=app&follow=false&sinceSeconds=5&timestamps=true",
                      {{"Impersonate-User", "jane"}, {"Impersonate-Group", "devs"}});
    ASSERT_TRUE(r);
    auto recs = kube_->requests();
    ASSERT_EQ(recs.size(), 1u);
    // The path is recorded without its query, and the query keeps its raw text and parameter
    // order.
    EXPECT_EQ(recs[0].path, kLog);
    EXPECT_EQ(recs[0].query, "container=app&follow=false&sinceSeconds=5&timestamps=true");
    // The admin client authenticates with its certificate, so user and auth come from that
    // certificate. Both Impersonate headers are kept.
    EXPECT_EQ(recs[0].user, "admin");
    EXPECT_EQ(recs[0].auth, "cert");
    EXPECT_EQ(recs[0].status, 200);
    EXPECT_EQ(recs[0].impersonation.size(), 2u);
    get("/api/v1/namespaces");
    recs = kube_->requests();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].auth, "bearer");
    EXPECT_EQ(recs[1].user, "token-user");
}

TEST_F(FakeKubeHttp, CredentialsAreCheckedAndFreshPerStart) {
    // Each start makes its own token and CA, so two servers running at once never share
    // credentials.
    auto other = FakeKube::start_yaml("namespaces: [x]");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE((*other)->token(), kube_->token());
    EXPECT_NE((*other)->ca_pem(), kube_->ca_pem());

    // A token of another server is unknown here.
    auto cli = client(*kube_, As::Nobody);
    // A Nobody client carrying only the other server's token still gets 401, not a handshake
    // failure.
    cli->set_bearer_token_auth((*other)->token());
    auto r = cli->Get("/api/v1/namespaces");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);

    // A client certificate of another CA fails the handshake.
    X509* cert = pem_cert((*other)->client_cert_pem());
    EVP_PKEY* key = pem_key((*other)->client_key_pem());
    httplib::SSLClient foreign("127.0.0.1", kube_->port(), cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    // Server verification is off, so the only thing that can fail here is the server rejecting the
    // foreign client certificate.
    foreign.enable_server_certificate_verification(false);
    auto f = foreign.Get("/api/v1/namespaces");
    EXPECT_FALSE(f);

    // The server certificate names 127.0.0.1: a client that verifies it against our CA accepts it.
    auto ok = get("/api/v1/namespaces", As::Admin);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(FakeKubeHttp, KubeconfigIsPrivateAndNamesEveryContext) {
    TempDir dir;
    // The sub directory is not created here, so write_kubeconfig has to make it.
    auto path = dir.path / "sub" / "kubeconfig";
    ASSERT_TRUE(kube_->write_kubeconfig(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write it, since it holds credentials.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = slurp(path);
    for (const char* ctx :
         {"fake-cert", "fake-token", "fake-basic", "fake-forbidden-ns", "fake-forbidden", "fake-bad-token"})
        EXPECT_NE(text.find(std::string("- name: ") + ctx + "\n"), std::string::npos) << ctx;
    // The viewer's namespace from the scenario appears as a context namespace.
    EXPECT_NE(text.find("    namespace: shop\n"), std::string::npos);
    EXPECT_NE(text.find("server: " + kube_->server_url()), std::string::npos);
    EXPECT_NE(text.find("current-context: fake-cert"), std::string::npos);
}

// Each error message must name where the fault is, such as the pod key or the container path.
TEST(FakeKubeScenario, BadScenariosAreRefusedWithTheirPlace) {
    struct Case {
        const char* yaml;
        const char* needle;
    };
    // Pods without a namespace land in default, so the two pods named a collide. A container that
    // ends needs a generate count. created must be an RFC 3339 time. An unknown mode is refused.
    // Truncated YAML is reported through the yaml-cpp parse error under a scenario prefix.
    const std::vector<Case> cases = {
        {"pods: [{name: a, containers: [x]}, {name: a, containers: [y]}]", "pod default/a appears twice"},
        {"pods: [{name: a, containers: [{name: c, generate: {rate: 1}, ends: true}]}]",
         "pods/default/a/c: a container that ends needs a generate count"},
        {"pods: [{name: a, created: yesterday}]", "created is not an RFC 3339 time"},
        {"mode: loud", "mode must be"},
        {"pods: [ {name: a", "scenario: yaml-cpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        auto k = FakeKube::start_yaml(c.yaml);
        ASSERT_FALSE(k.has_value());
        EXPECT_NE(k.error().full().find(c.needle), std::string::npos) << k.error().full();
    }
}

TEST(FakeKubeScenario, GeneratedLinesArriveAtTheirRateAndStopStopsOpenStreams) {
    auto k = FakeKube::start_yaml(R"(
pods:
  - name: gen
    containers:
      - name: c
        generate: {rate: 100, texts: ["a {n}", "b {n}"], count: 6}
        ends: true
  - name: idle
    containers: [c]
)");
    // These pods have no namespace, so they are served under default.
    ASSERT_TRUE(k.has_value()) << k.error().full();
    auto r = client(**k)->Get("/api/v1/namespaces/default/pods/gen/log?container=c&follow=true");
    ASSERT_TRUE(r);
    // Texts alternate line by line and {n} counts from 1. With count 6 and ends: true, the stream
    // closes by itself, so a plain Get returns the whole body.
    EXPECT_EQ(r->body, "a 1\nb 2\na 3\nb 4\na 5\nb 6\n");

    // A followed log of a running container never ends by itself; stop() must still return.
    std::thread reader([&] {
        auto cli = client(**k);
        cli->Get("/api/v1/namespaces/default/pods/idle/log?container=c&follow=true",
                 [](const char*, std::size_t) { return true; });
    });
    while ((*k)->requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (*k)->stop();
    reader.join();
}

}  // namespace

namespace {

// Each file in the scenarios folder must start, and the folder must hold at least four.
TEST(FakeKubeDemo, EveryScenarioOfTheFolderStarts) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VELTRA_SOURCE_DIR) /
                                                                 "tools/fake-kube/scenarios")) {
        SCOPED_TRACE(entry.path().string());
        auto k = FakeKube::start_file(entry.path());
        ASSERT_TRUE(k.has_value()) << k.error().full();
        ++files;
    }
    EXPECT_GE(files, 4u);
}

TEST(FakeKubeDemo, DemoScenarioHasLivePodsOfEveryPhaseAndAPreviousLog) {
    auto k = FakeKube::start_file(std::filesystem::path(VELTRA_SOURCE_DIR) /
                                  "tools/fake-kube/scenarios/demo.yaml");
    ASSERT_TRUE(k.has_value()) << k.error().full();
    auto cli = client(**k, As::Admin);
    // The admin client lists pods at cluster scope, across all namespaces.
    auto pods = cli->Get("/api/v1/pods");
    ASSERT_TRUE(pods);
    simdjson::dom::parser p;
    simdjson::dom::element list = p.parse(pods->body);
    std::set<std::string> phases, namespaces;
    std::size_t count = 0;
    for (auto item : list["items"].get_array()) {
        ++count;
        phases.emplace(std::string_view(item["status"]["phase"]));
        namespaces.emplace(std::string_view(item["metadata"]["namespace"]));
    }
    EXPECT_GE(count, 12u);
    EXPECT_GE(namespaces.size(), 3u);
    // Exactly these four phases, no more and no fewer.
    EXPECT_EQ(phases, (std::set<std::string>{"Failed", "Pending", "Running", "Succeeded"}));

    auto prev = cli->Get(
        "/api/v1/namespaces/shop/pods/checkout-worker-6c4d8-r7nqs/log?container=worker&previous=true");
    ASSERT_TRUE(prev);
    EXPECT_NE(prev->body.find("OutOfMemoryError"), std::string::npos);

    // A followed log gets a new line while it is open; the reader gives up after the first one.
    std::string got;
    // sinceSeconds=1 skips the older lines, so only a line appended while the stream is open can
    // arrive.
    auto live = cli->Get(
        "/api/v1/namespaces/shop/pods/frontend-7d9f8b6c5-x2k4p/"
        "log?container=nginx&follow=true&sinceSeconds=1",
        [&](const char* d, std::size_t n) {
            got.append(d, n);
            // Returning false after the first newline cancels the download. The result is not
            // checked, because a cancelled Get reports an error.
            return got.find('\n') == std::string::npos;
        });
    EXPECT_NE(got.find("HTTP/1.1"), std::string::npos) << got;
}

TEST(FakeKubeCommand, PrintsItsPortServesAndStopsOnSigterm) {
    const auto exe = std::filesystem::path(VELTRA_BINARY_DIR) / "fake-kube";
    // The command binary is optional in the build; without it the test is skipped.
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "fake-kube is not built";
    TempDir dir;
    const auto scenario = dir.path / "s.yaml";
    std::ofstream(scenario) << "namespaces: [one, two]\n";
    const auto kubeconfig = dir.path / "kc";
    const auto out = dir.path / "out";
    // O_CLOEXEC applies to fd only. The copy that dup2 makes onto stdout does not inherit it, so
    // the child's stdout stays open across execv.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> args = {exe.string(), "--scenario", scenario.string(), "--kubeconfig",
                                     kubeconfig.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // If execv fails, the child leaves with 127 through _exit, so it never runs the parent's exit
    // handlers or test code.
    if (pid == 0) {
        ::dup2(fd, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fd);
    std::string port;
    // Polls for up to 500 × 10 ms = 5 s until the printed port is followed by a newline.
    for (int i = 0; i < 500 && port.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port = slurp(out);
    }
    ASSERT_NE(port.find('\n'), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(kubeconfig));
    const std::string config = slurp(kubeconfig);
    // The kubeconfig's server URL must use the port printed on stdout.
    EXPECT_NE(config.find("https://127.0.0.1:" + port.substr(0, port.find('\n'))), std::string::npos);

    // stoi reads the leading digits and stops at the newline.
    httplib::SSLClient c("127.0.0.1", std::stoi(port));
    c.enable_server_certificate_verification(false);
    auto v = c.Get("/version");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, 200);

    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
