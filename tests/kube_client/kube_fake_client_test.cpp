// The client against the fake API server over real TLS: every kind of user, error replies,
// listings, followed logs, credential plugins and the version document.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fake_kube.hpp"
#include "kube_client/kube_test_pki.hpp"
#include "platform/http/http_client.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/encoding.hpp"
#include "support/fake_kube_suite.hpp"

using namespace veltra;
using namespace std::chrono_literals;
using fake_kube::Contexts;
using fake_kube::FakeKube;
using kube::KubeError;
using kube_test::TempDir;

namespace {

// The "cut" container breaks its stream after two of its four lines, as the cut-stream test
// expects. The init container is left out of the pod's container list.
constexpr char kScenario[] = R"(
viewer_namespace: shop
namespaces:
  - default
  - {name: shop, created: "2024-05-01T10:00:00Z"}
pods:
  - name: web
    namespace: shop
    phase: Running
    created: "2024-05-01T11:00:00Z"
    initContainers: [{name: init}]
    containers:
      - name: app
        lines: ["hello"]
      - name: cut
        lines: ["one", "two", "three", "four"]
        break_after: 2
  - name: job
    namespace: default
    phase: Succeeded
    containers:
      - name: main
        lines: ["finished"]
)";

// The suite template is built from the scenario text; kube_ is the fake server it runs.
class FakeClusterTest : public veltra::test::FakeKubeSuite<kScenario> {
  protected:
    // Resetting the mode and the request log means each test sees only its own requests, even if
    // an earlier test changed the mode.
    void SetUp() override {
        ASSERT_TRUE(kube_);
        kube_->set_mode(fake_kube::Mode::Normal);
        kube_->clear_requests();
        ASSERT_TRUE(kube_->write_kubeconfig(dir_ / "config"));
    }

    // Only KUBECONFIG and PATH reach the client, so the host's settings cannot change its
    // behaviour.
    kube::ClientEnvironment environment(const std::string& file = "config") const {
        return {kube::Env::from({{"KUBECONFIG", (dir_ / file).string()}, {"PATH", "/usr/bin:/bin"}}), nullptr,
                false};
    }
    // EXPECT_TRUE is used because ASSERT macros cannot be used in a function that returns a value.
    kube::Client client(const std::string& context,
                        std::optional<std::chrono::milliseconds> timeout = 10s) const {
        auto c = kube::make_client(context, timeout, environment());
        EXPECT_TRUE(c) << c.error().full();
        return *c;
    }
    // A kubeconfig of one context "c" for the fake server with the given user members.
    void write_own(const std::string& user, const std::string& ca_pem,
                   const std::string& file = "own") const {
        dir_.write(
            file, fmt::format(
                      "clusters: [{{name: k, cluster: {{server: \"{}\", certificate-authority-data: {}}}}}]\n"
                      "users: [{{name: u, user: {{{}}}}}]\n"
                      "contexts: [{{name: c, context: {{cluster: k, user: u}}}}]\n",
                      kube_->server_url(), kube::encode_base64(ca_pem), user));
    }

    // The fixture is built anew for each test, so each test gets a fresh folder.
    TempDir dir_;
};

}  // namespace

TEST_F(FakeClusterTest, EveryKindOfUserListsNamespaces) {
    // Each context sends exactly one request, so the server records three, in the order cert,
    // token, basic.
    for (const char* context : {Contexts::cert, Contexts::token, Contexts::basic}) {
        auto body = client(context).get_json("/api/v1/namespaces");
        ASSERT_TRUE(body) << context << ": " << body.error().message;
        auto ns = kube::parse_namespace_list(*body);
        ASSERT_TRUE(ns) << ns.error().full();
        ASSERT_EQ(ns->size(), 2u);
        EXPECT_EQ((*ns)[0].name, "default");
        EXPECT_EQ((*ns)[1].name, "shop");
    }
    auto seen = kube_->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].auth, "cert");
    EXPECT_EQ(seen[0].user, "admin");
    EXPECT_EQ(seen[1].auth, "bearer");
    EXPECT_EQ(seen[2].auth, "basic");
    EXPECT_EQ(seen[2].path, "/api/v1/namespaces");
    EXPECT_EQ(seen[2].query, "");
}

TEST_F(FakeClusterTest, PodsOfEveryNamespaceThroughTheEmptySegment) {
    // The empty namespace segment lists the pods of every namespace.
    auto body = client(Contexts::cert).get_json("/api/v1/namespaces//pods");
    ASSERT_TRUE(body) << body.error().message;
    auto pods = kube::parse_pod_list(*body);
    ASSERT_TRUE(pods) << pods.error().full();
    ASSERT_EQ(pods->size(), 2u);
    const auto& web = (*pods)[1];
    EXPECT_EQ((*pods)[0].name, "job");
    EXPECT_EQ((*pods)[0].phase, "Succeeded");
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.namespace_, "shop");
    // Only regular containers are listed; the init container "init" does not appear.
    EXPECT_EQ(web.containers, (std::vector<std::string>{"app", "cut"}));
    EXPECT_EQ(web.phase, "Running");
    // The scenario's "2024-05-01T11:00:00Z" is that day plus 11 hours.
    EXPECT_EQ(web.created_at,
              std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(11));

    auto one = client(Contexts::token).get_json("/api/v1/namespaces/shop/pods/web");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(kube::parse_pod(*one)->phase, "Running");
}

TEST_F(FakeClusterTest, ErrorRepliesKeepStatusAndMessage) {
    struct Case {
        const char* context;
        fake_kube::Mode mode;
        const char* path;
        int status;
        std::string message;
    } cases[] = {
        {Contexts::forbidden, fake_kube::Mode::Normal, "/api/v1/namespaces", 403,
         "the server replied with HTTP status 403: namespaces is forbidden: User \"viewer\" cannot list "
         "resource "
         "\"namespaces\" in API group \"\" at the cluster scope"},
        {Contexts::bad_token, fake_kube::Mode::Normal, "/api/v1/namespaces", 401,
         "the server replied with HTTP status 401: Unauthorized"},
        {Contexts::cert, fake_kube::Mode::Normal, "/api/v1/namespaces/shop/pods/nope", 404,
         "the server replied with HTTP status 404: pods \"nope\" not found"},
        {Contexts::token, fake_kube::Mode::ServerError, "/api/v1/namespaces", 500, ""},
    };
    // The 500 case expects no exact message, so only the status prefix is checked for it. The loop
    // also checks that no token and no "Bearer" appear in any message.
    for (const auto& c : cases) {
        kube_->set_mode(c.mode);
        auto body = client(c.context).get_json(c.path);
        ASSERT_FALSE(body) << c.context;
        const KubeError& e = body.error();
        EXPECT_EQ(e.kind, KubeError::Kind::Api);
        EXPECT_EQ(e.http_status, c.status);
        ASSERT_TRUE(e.status);
        EXPECT_EQ(e.status->code, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_TRUE(e.message.starts_with(fmt::format("the server replied with HTTP status {}: ", c.status)));
        for (const std::string& secret : {kube_->token(), kube_->viewer_token(), std::string("Bearer")})
            EXPECT_EQ(e.message.find(secret), std::string::npos);
    }
}

TEST_F(FakeClusterTest, SilentServerFailsAfterTheTimeOut) {
    kube_->set_mode(fake_kube::Mode::Silent);
    // A 300 ms timeout against a server that stays silent. The mode is restored right after the
    // request, before the assertions.
    auto body = client(Contexts::token, 300ms).get_json("/api/v1/namespaces");
    kube_->set_mode(fake_kube::Mode::Normal);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, KubeError::Kind::NoReply);
    EXPECT_EQ(body.error().message,
              "request to " + kube_->server_url() + "/api/v1/namespaces failed: no data received for 300 ms");
}

TEST_F(FakeClusterTest, FollowedLogArrivesLiveAndEndsWithTheContainer) {
    // mu guards text and the two flags that on_chunk reads and writes.
    std::mutex mu;
    std::string text;
    long status = 0;
    bool appended = false, ended = false;
    kube::StreamHandlers h;
    h.on_response = [&](long s) { status = s; };
    h.on_chunk = [&](std::string_view chunk) {
        std::lock_guard l(mu);
        text += chunk;
        // Each step happens only after the client holds the line before it.
        if (!appended && text.find(" hello\n") != std::string::npos) {
            appended = true;
            EXPECT_TRUE(kube_->append_lines("shop", "web", "app", std::vector<std::string>{"live line"}));
        }
        if (!ended && text.find(" live line\n") != std::string::npos) {
            ended = true;
            EXPECT_TRUE(kube_->end_container("shop", "web", "app"));
        }
    };
    // No timeout is passed because the stream has to wait for lines the handler adds.
    auto end =
        client(Contexts::cert, std::nullopt)
            .stream("/api/v1/namespaces/shop/pods/web/log?container=app&follow=true&timestamps=true", h, {});
    ASSERT_TRUE(end) << end.error().message;
    // Ending the container closes the followed stream normally, so the end is Eof.
    EXPECT_EQ(*end, http::StreamEnd::Eof);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(ended);
    auto records = kube_->requests();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().query, "container=app&follow=true&timestamps=true");
}

TEST_F(FakeClusterTest, StreamCutMidBodyIsABodyError) {
    std::string text;
    kube::StreamHandlers h;
    h.on_chunk = [&](std::string_view chunk) { text += chunk; };
    auto end = client(Contexts::token, std::nullopt)
                   .stream("/api/v1/namespaces/shop/pods/web/log?container=cut", h, {});
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, KubeError::Kind::Body);
    EXPECT_EQ(text, "one\ntwo\n");
}

TEST_F(FakeClusterTest, WrongCertificateAuthorityIsRefused) {
    auto other = kube_test::issue("other-ca", nullptr);
    // The config trusts a CA that did not sign the server's certificate.
    write_own("token: " + kube_->token(), other.cert_pem);
    auto c = kube::make_client("c", 10s, environment("own"));
    // Making the client needs no connection, so only the request fails: with no reply, and before
    // the server records anything.
    ASSERT_TRUE(c) << c.error().full();
    auto body = c->get_json("/api/v1/namespaces");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, KubeError::Kind::NoReply);
    EXPECT_NE(body.error().message.find("SSL certificate problem"), std::string::npos)
        << body.error().message;
    EXPECT_TRUE(kube_->requests().empty());
}

TEST_F(FakeClusterTest, ExecPluginRunsAgainAfterA401) {
    // The first run hands out a stale token, every later one the real token.
    const std::string plugin = dir_.write(
        "plugin",
        fmt::format(
            "#!/bin/sh\n"
            "D=\"$(dirname \"$0\")\"\n"
            "if [ -f \"$D/ran\" ]; then T={}; else T=stale; fi\n"
            "echo x >> \"$D/ran\"\n"
            "printf '{{\"kind\":\"ExecCredential\",\"apiVersion\":\"client.authentication.k8s.io/v1\","
            "\"status\":{{\"token\":\"%s\"}}}}' \"$T\"\n",
            kube_->token()),
        true);
    // Mode Never keeps the plugin from asking for input.
    write_own("exec: {apiVersion: client.authentication.k8s.io/v1, interactiveMode: Never, command: \"" +
                  plugin + "\"}",
              kube_->ca_pem());
    auto c = kube::make_client("c", 10s, environment("own"));
    ASSERT_TRUE(c) << c.error().full();
    auto body = c->get_json("/api/v1/namespaces");
    ASSERT_TRUE(body) << body.error().message;
    auto again = c->get_json("/api/v1/namespaces");
    ASSERT_TRUE(again) << again.error().message;
    // One run gave the stale token that was refused, one new run gave the real token, and the
    // second request used the cached token.
    EXPECT_EQ(kube_test::read_text(dir_ / "ran"), "x\nx\n");  // one refusal, one new run, then the cache
    auto seen = kube_->requests();
    // Three requests: the refused one, its retry, and the second get_json.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].status, 401);
    EXPECT_EQ(seen[1].user, "token-user");
}

TEST_F(FakeClusterTest, TokenFileIsTrimmedAndReReadAboutOnceAMinute) {
    // The token is surrounded by blank lines, spaces and a tab, and it still has to work after
    // trimming.
    const std::string token_file = dir_.write("token", "\n  " + kube_->token() + " \t\n");
    // The relative name "token" refers to the file written next to the kubeconfig.
    write_own("tokenFile: token", kube_->ca_pem());
    // An injected clock lets the test move time forward without waiting.
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    auto environment_with_clock = environment("own");
    environment_with_clock.now = [&] { return now; };
    auto c = kube::make_client("c", 10s, environment_with_clock);
    ASSERT_TRUE(c) << c.error().full();
    ASSERT_TRUE(c->get_json("/api/v1/namespaces"));

    dir_.write("token", "revoked-token\n");
    // 59 s after the read, the file is not read again, so the old token still works.
    now += 59s;
    EXPECT_TRUE(c->get_json("/api/v1/namespaces"));  // still the token read before
    now += 2s;
    // At 61 s the file is read again, and the revoked token is refused with 401.
    auto refused = c->get_json("/api/v1/namespaces");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_status, 401);
}

TEST_F(FakeClusterTest, ImpersonationHeadersAreSent) {
    write_own("token: " + kube_->token() + ", as: jane, as-groups: [dev, ops], as-user-extra: {team: [blue]}",
              kube_->ca_pem());
    auto c = kube::make_client("c", 10s, environment("own"));
    ASSERT_TRUE(c) << c.error().full();
    (void)c->get_json("/api/v1/namespaces");
    auto seen = kube_->requests();
    ASSERT_EQ(seen.size(), 1u);
    // Each group becomes its own header, and the extra key "team" becomes part of the header name.
    std::vector<std::pair<std::string, std::string>> want{{"Impersonate-User", "jane"},
                                                          {"Impersonate-Group", "dev"},
                                                          {"Impersonate-Group", "ops"},
                                                          {"Impersonate-Extra-team", "blue"}};
    auto got = seen[0].impersonation;  // the server keeps headers by name
    // Both lists are sorted because the server keeps headers by name, so their order is not fixed.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(FakeClusterTest, TextDocumentIsDecodedByItsCharset) {
    kube_->set_static("/static/latin.toml", "current = \"1.2.0\"\nmsg = \"caf\xE9\"\n", 200,
                      "text/plain; charset=ISO-8859-1");
    kube_->set_static("/static/gone.toml", "<html>gone</html>", 404, "text/html");
    http::Request r;
    r.url = kube_->server_url() + "/static/latin.toml";
    r.tls.ca_pem = kube_->ca_pem();
    auto doc = http::get_text(r);
    ASSERT_TRUE(doc) << doc.error().full();
    EXPECT_EQ(doc->status, 200);
    // The single ISO-8859-1 byte \xE9 is decoded into the two UTF-8 bytes \xC3\xA9.
    EXPECT_EQ(doc->text, "current = \"1.2.0\"\nmsg = \"caf\xC3\xA9\"\n");
    r.url = kube_->server_url() + "/static/gone.toml";
    auto gone = http::get_text(r);
    // get_text treats any reply status as a document, so the 404 page comes back with its status
    // and text.
    ASSERT_TRUE(gone);  // a reply of any status is a document
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->text, "<html>gone</html>");
}
