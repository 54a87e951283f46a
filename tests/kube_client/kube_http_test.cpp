// Real TLS requests to servers on 127.0.0.1 that misbehave on purpose.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>

#include "kube_client/kube_test_pki.hpp"
#include "kube_client/raw_tls_server.hpp"
#include "platform/http/http_client.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/encoding.hpp"
#include "support/hanging.hpp"

using namespace veltra;
using namespace std::chrono_literals;
using kube_test::Gate;
using kube_test::Issued;
using kube_test::RawTlsServer;

namespace {

struct Pki {
    Issued ca = kube_test::issue("test-ca", nullptr);
    Issued server = kube_test::issue("server", &ca, "IP:127.0.0.1,DNS:localhost");
    Issued named = kube_test::issue("named", &ca, "DNS:kube.internal");  // no IP: only reachable by name
    Issued client = kube_test::issue("alice", &ca, "", true);
    Issued other_ca = kube_test::issue("other-ca", nullptr);
};
const Pki& pki() {
    static Pki p;
    return p;
}

void reply(RawTlsServer::Conn& c, int status, const std::string& body,
           const std::string& type = "application/json") {
    c.write(
        fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    status, type, body.size(), body));
}
void chunked_head(RawTlsServer::Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
}
void chunk(RawTlsServer::Conn& c, std::string_view s) {
    c.write(fmt::format("{:x}\r\n{}\r\n", s.size(), s));
}

http::Request trusted(const std::string& url) {
    http::Request r;
    r.url = url;
    r.tls.ca_pem = pki().ca.cert_pem;
    return r;
}

struct Collected {
    long status = 0;
    std::vector<std::string> chunks;
    std::string all() const {
        std::string s;
        for (const auto& c : chunks) s += c;
        return s;
    }
};

}  // namespace

TEST(KubeHttp, ClientCertificateAndHeadersReachTheServer) {
    RawTlsServer server(
        pki().server,
        [](RawTlsServer::Conn& c) {
            reply(c, 200, "cn=" + c.peer_cn + " auth=" + c.header("Authorization"));
        },
        &pki().ca);
    http::Request r = trusted(server.url("/who"));
    r.tls.client_cert_pem = pki().client.cert_pem;
    r.tls.client_key_pem = pki().client.key_pem;
    r.headers.push_back({"Authorization", "Bearer abc"});
    auto resp = http::get(r);
    ASSERT_TRUE(resp) << resp.error().full();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "cn=alice auth=Bearer abc");
    EXPECT_EQ(resp->header("content-type"), "application/json");

    // The server insists on a certificate: without one there is no reply.
    r.tls.client_cert_pem.reset();
    r.tls.client_key_pem.reset();
    auto refused = http::get(r);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("request to " + server.url("/who") + " failed: "));
    EXPECT_EQ(refused.error().full().find("Bearer"), std::string::npos);
}

TEST(KubeHttp, ServerCertificateIsCheckedAgainstTheGivenRoots) {
    RawTlsServer server(pki().server, [](RawTlsServer::Conn& c) { reply(c, 200, "ok"); });
    http::Request r = trusted(server.url());
    r.tls.ca_pem = pki().other_ca.cert_pem;
    auto wrong = http::get(r);
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("SSL certificate problem"), std::string::npos)
        << wrong.error().message;

    // The system roots do not know the test CA either.
    r.tls.ca_pem.reset();
    EXPECT_FALSE(http::get(r));

    r.tls.insecure_skip_verify = true;
    auto skipped = http::get(r);
    ASSERT_TRUE(skipped) << skipped.error().full();
    EXPECT_EQ(skipped->body, "ok");
}

TEST(KubeHttp, TlsServerNameIsSentAndChecked) {
    std::mutex mu;
    std::string sni, host;
    RawTlsServer server(pki().named, [&](RawTlsServer::Conn& c) {
        {
            std::lock_guard l(mu);
            sni = c.sni;
            host = c.header("Host");
        }
        reply(c, 200, "named");
    });
    http::Request r = trusted(server.url("/x?y=1"));
    EXPECT_FALSE(http::get(r));  // the certificate has no IP address

    r.tls.server_name = "kube.internal";
    auto ok = http::get(r);
    ASSERT_TRUE(ok) << ok.error().full();
    EXPECT_EQ(ok->body, "named");
    std::lock_guard l(mu);
    EXPECT_EQ(sni, "kube.internal");
    EXPECT_EQ(host, "127.0.0.1:" + std::to_string(server.port()));

    r.tls.server_name = "other.internal";
    EXPECT_FALSE(http::get(r));
}

TEST(KubeHttp, TimeOutsEndRequestsToServersThatNeverAnswer) {
    RawTlsServer silent(pki().server, [](RawTlsServer::Conn& c) {
        Gate never;
        never.wait(c.stop);
    });
    http::Request r = trusted(silent.url("/api/v1/namespaces"));
    r.connect_timeout = 300ms;
    r.read_timeout = 300ms;
    auto resp = http::get(r);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message,
              "request to " + silent.url("/api/v1/namespaces") + " failed: no data received for 300 ms");

    // A listener that accepts and never starts TLS runs into the connect limit (the read limit is
    // set well past it, so a slow machine cannot let the idle limit end the request first).
    kube_test::MuteListener mute;
    r.url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
    r.read_timeout = 10s;
    auto mute_resp = http::get(r);
    ASSERT_FALSE(mute_resp);
    EXPECT_NE(mute_resp.error().message.find("timeout"), std::string::npos) << mute_resp.error().message;
}

TEST(KubeHttp, StreamHandsOverChunksAsTheyArrive) {
    Gate second;
    RawTlsServer server(pki().server, [&](RawTlsServer::Conn& c) {
        chunked_head(c);
        chunk(c, "first line\n");
        // The next chunk is only written once the client has the first one.
        if (!second.wait(c.stop)) return;
        chunk(c, "second line\n");
        c.write("0\r\n\r\n");
    });
    Collected got;
    http::StreamHandlers h;
    h.on_response = [&](const http::ResponseHead& head) {
        got.status = head.status;
        return true;
    };
    h.on_chunk = [&](std::string_view s) {
        got.chunks.emplace_back(s);
        if (got.chunks.size() == 1) second.open();
    };
    auto end = http::stream(trusted(server.url("/log")), h, {});
    ASSERT_TRUE(end) << end.error().full();
    EXPECT_EQ(*end, http::StreamEnd::Eof);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.chunks, (std::vector<std::string>{"first line\n", "second line\n"}));
}

TEST(KubeHttp, StopEndsAWaitingStreamAtOnce) {
    RawTlsServer server(pki().server, [&](RawTlsServer::Conn& c) {
        chunked_head(c);
        chunk(c, "only line\n");
        Gate never;
        never.wait(c.stop);
    });
    std::stop_source stop;
    std::latch first(1);
    http::StreamHandlers h;
    h.on_chunk = [&](std::string_view) { first.count_down(); };
    auto done = std::async(std::launch::async,
                           [&] { return http::stream(trusted(server.url()), h, stop.get_token()); });
    first.wait();
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    auto end = done.get();
    // The stream waits in poll with no limit of its own; only the wake-up can end it this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    ASSERT_TRUE(end) << end.error().full();
    EXPECT_EQ(*end, http::StreamEnd::Stopped);
}

TEST(KubeHttp, BodyCutMidStreamIsAnErrorAfterTheReply) {
    RawTlsServer server(pki().server, [&](RawTlsServer::Conn& c) {
        chunked_head(c);
        chunk(c, "line before the cut\n");
        c.abort = true;  // the connection drops without the final chunk
    });
    Collected got;
    bool replied = false;
    http::StreamHandlers h;
    h.on_response = [&](const http::ResponseHead&) { return replied = true; };
    h.on_chunk = [&](std::string_view s) { got.chunks.emplace_back(s); };
    auto end = http::stream(trusted(server.url("/log")), h, {});
    ASSERT_FALSE(end);
    EXPECT_TRUE(replied);
    EXPECT_EQ(got.all(), "line before the cut\n");
    EXPECT_TRUE(end.error().message.starts_with("reading the reply from " + server.url("/log") + " failed: "))
        << end.error().message;
}

TEST(KubeHttp, TenMegabyteLineArrivesWhole) {
    const std::string line = std::string(10 << 20, 'x') + "\n";
    RawTlsServer server(pki().server, [&](RawTlsServer::Conn& c) { reply(c, 200, line, "text/plain"); });
    std::string streamed;
    http::StreamHandlers h;
    h.on_chunk = [&](std::string_view s) { streamed += s; };
    auto end = http::stream(trusted(server.url()), h, {});
    ASSERT_TRUE(end) << end.error().full();
    EXPECT_EQ(streamed.size(), line.size());
    EXPECT_EQ(streamed, line);
}

TEST(KubeHttp, ProxyFromTheEnvironmentTunnelsTheRequest) {
    RawTlsServer server(
        pki().server, [](RawTlsServer::Conn& c) { reply(c, 200, R"({"kind":"NamespaceList","items":[]})"); });
    kube_test::TempDir dir;
    dir.write(
        "config",
        fmt::format("clusters: [{{name: k, cluster: {{server: \"{}\", certificate-authority-data: {}}}}}]\n"
                    "contexts: [{{name: c, context: {{cluster: k}}}}]\n",
                    server.url(""), kube::encode_base64(pki().ca.cert_pem)));
    // The second form, without a scheme, is how many companies set HTTPS_PROXY.
    for (const char* name : {"http_proxy", "HTTPS_PROXY"}) {
        SCOPED_TRACE(name);
        kube_test::ConnectProxy proxy;
        const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
        kube::ClientEnvironment environment{
            kube::Env::from({{"KUBECONFIG", (dir / "config").string()},
                             {"HTTP_PROXY", ""},
                             {name, name == std::string("http_proxy") ? "http://" + address : address}}),
            nullptr, false};
        auto client = kube::make_client("c", 5s, environment);
        ASSERT_TRUE(client) << client.error().full();
        auto body = client->get_json("/api/v1/namespaces");
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_EQ(proxy.lines(), std::vector<std::string>{
                                     "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1"});
    }
}

// Requests without a time-out to a server that accepts and never answers: only the caller's stop
// ends them, at once, whichever way the request is made.
TEST(KubeHttp, StopEndsEveryKindOfRequestToASilentServer) {
    veltra::test::SilentServer silent;
    const http::Request r = trusted(silent.url("/static/version.toml"));
    using Call = std::function<std::string(std::stop_token)>;
    const std::pair<const char*, Call> calls[] = {
        {"get", [&](std::stop_token st) { return http::get(r, st).error().message; }},
        {"get_text", [&](std::stop_token st) { return http::get_text(r, st).error().message; }},
        {"stream",
         [&](std::stop_token st) {
             auto end = http::stream(r, {}, st);
             return end && *end == http::StreamEnd::Stopped ? std::string("was stopped") : std::string();
         }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        std::stop_source stop;
        const int before = silent.accepted();
        std::jthread stopper([&](std::stop_token) {
            for (int i = 0; i < 2000 && silent.accepted() == before; ++i) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        std::string said;
        const auto took = veltra::test::time_of([&] { said = call(stop.get_token()); });
        EXPECT_NE(said.find("was stopped"), std::string::npos) << said;
        EXPECT_LT(took, 5s);
    }
}

TEST(KubeHttp, TextDocumentFollowsRedirects) {
    RawTlsServer server(pki().server, [](RawTlsServer::Conn& c) {
        if (c.head.starts_with("GET /static/old.toml ")) {
            c.write("HTTP/1.1 301 Moved\r\nLocation: /static/version.toml\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        reply(c, 200, "current = \"2.0\"\n", "text/plain; charset=utf-8");
    });
    auto doc = http::get_text(trusted(server.url("/static/old.toml")));
    ASSERT_TRUE(doc) << doc.error().full();
    EXPECT_EQ(doc->status, 200);
    EXPECT_EQ(doc->text, "current = \"2.0\"\n");
}
