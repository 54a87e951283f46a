// Kubeconfig reading and context resolution, on small files in a temporary folder.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <map>

#include "kube_client/kube_test_pki.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/client_config.hpp"
#include "platform/kube/encoding.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/runtime/dirs.hpp"

using namespace veltra;
using namespace veltra::kube;
using kube_test::TempDir;

namespace {

struct Pki {
    kube_test::Issued ca = kube_test::issue("test-ca", nullptr);
    kube_test::Issued client = kube_test::issue("alice", &ca, "", true);
    kube_test::Issued other = kube_test::issue("bob", &ca, "", true);
};
const Pki& pki() {
    static Pki p;
    return p;
}

// One cluster "k", one user "u", one context "c", each with extra flow-map members.
std::string one_context(const std::string& cluster = "", const std::string& user = "",
                        const std::string& ctx = "") {
    auto join = [](const std::string& s) { return s.empty() ? std::string() : ", " + s; };
    return "apiVersion: v1\nkind: Config\ncurrent-context: c\n"
           "clusters: [{name: k, cluster: {server: \"https://127.0.0.1:6443\"" +
           join(cluster) +
           "}}]\n"
           "users: [{name: u, user: {" +
           user +
           "}}]\n"
           "contexts: [{name: c, context: {cluster: k, user: u" +
           join(ctx) + "}}]\n";
}

Env env_of(std::map<std::string, std::string, std::less<>> vars) {
    return Env::from(std::move(vars));
}

Result<ClientConfig> resolve_text(const TempDir& dir, const std::string& yaml,
                                  const std::string& context = "c",
                                  std::map<std::string, std::string, std::less<>> vars = {}) {
    vars["KUBECONFIG"] = dir.write("config", yaml);
    Env env = env_of(vars);
    auto kc = Kubeconfig::load(env);
    if (!kc) return std::unexpected(kc.error());
    return resolve_client_config(*kc, context, env);
}

std::string b64(const std::string& s) {
    return encode_base64(s);
}

}  // namespace

TEST(Kubeconfig, MergesFilesInListOrderFirstNameWinsWhole) {
    TempDir dir;
    const std::string a =
        dir.write("a/config",
                  "current-context: from-a\n"
                  "clusters: [{name: shared, cluster: {server: \"https://a.example\", tls-server-name: a}}]\n"
                  "users: [{name: shared, user: {token: ta}}]\n"
                  "contexts: [{name: from-a, context: {cluster: shared, user: shared, namespace: na}}]\n");
    const std::string b = dir.write(
        "b/config",
        "current-context: from-b\n"
        "clusters: [{name: shared, cluster: {server: \"https://b.example\", proxy-url: \"http://p:1\"}},"
        " {name: only-b, cluster: {server: \"https://only-b.example\"}}]\n"
        "contexts: [{name: from-b, context: {cluster: only-b}},"
        " {name: from-a, context: {cluster: only-b, namespace: nb}}]\n");
    // Repeats, empty entries and a missing file are skipped.
    Env env = env_of({{"KUBECONFIG", ":" + a + "::" + (dir / "missing").string() + ":" + b + ":" + a + ":"}});
    auto kc = Kubeconfig::load(env);
    ASSERT_TRUE(kc) << kc.error().full();
    EXPECT_EQ(kc->context_names(), (std::vector<std::string>{"from-a", "from-b"}));
    EXPECT_EQ(kc->current_context(), "from-a");
    EXPECT_EQ(kc->find_context("from-a")->namespace_, "na");
    // The first file's cluster is kept whole: no proxy-url merged in from the second.
    const ClusterEntry* shared = kc->find_cluster("shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->server, "https://a.example");
    EXPECT_EQ(shared->proxy_url, "");
    // A context defined only in the second file is found and resolves.
    auto cfg = resolve_client_config(*kc, "from-b", env);
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_EQ(cfg->server, "https://only-b.example");
    EXPECT_FALSE(cfg->context_namespace);
}

TEST(Kubeconfig, FallsBackToHomeWhenVariableListsNoFile) {
    TempDir dir;
    dir.write("home/.kube/config", one_context());
    for (const char* value : {"", ":", "::"}) {
        auto kc = Kubeconfig::load(env_of({{"KUBECONFIG", value}, {"HOME", (dir / "home").string()}}));
        ASSERT_TRUE(kc) << value << ": " << kc.error().full();
        EXPECT_EQ(kc->context_names(), std::vector<std::string>{"c"});
    }
    auto kc = Kubeconfig::load(env_of({{"HOME", (dir / "home").string()}}));
    ASSERT_TRUE(kc);
    EXPECT_EQ(kc->current_context(), "c");
}

// Without HOME the kubeconfig is looked for in the home folder of the user database, the one the
// data folder (and with it the settings and the diagnostic log) is found in.
TEST(Kubeconfig, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path from_database = std::filesystem::path(pw->pw_dir) / ".kube" / "config";
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(kubeconfig_paths(env_of({})), Paths{from_database});
    EXPECT_EQ(kubeconfig_paths(env_of({{"HOME", ""}, {"KUBECONFIG", ":"}})), Paths{from_database});
    EXPECT_EQ(kubeconfig_paths(env_of({{"HOME", "/elsewhere"}})), Paths{"/elsewhere/.kube/config"});
    ASSERT_TRUE(home_dir(std::nullopt));
    EXPECT_EQ(*home_dir(std::nullopt) / ".kube" / "config", from_database);

    // Read from there: a missing file is told by its path.
    auto kc = Kubeconfig::load(env_of({}));
    if (!std::filesystem::exists(from_database)) {
        ASSERT_FALSE(kc);
        EXPECT_EQ(
            kc.error().message.find("could not read kubeconfig file \"" + from_database.string() + "\""), 0u)
            << kc.error().message;
    }
}

TEST(Kubeconfig, UnreadableOrMalformedFilesAreReadableErrors) {
    TempDir dir;
    const std::string bad_yaml = dir.write("bad", "clusters: [ {name: x\n  :: nope");
    const std::string not_list = dir.write("notlist", "clusters: {name: x}\n");
    const std::string bad_bool =
        dir.write("badbool", "clusters: [{name: x, cluster: {insecure-skip-tls-verify: maybe}}]\n");
    std::filesystem::create_directories(dir / "adir");
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::string starts_with;
    } cases[] = {
        {{{"HOME", (dir / "nohome").string()}},
         "could not read kubeconfig file \"" + (dir / "nohome/.kube/config").string() +
             "\": No such file or directory"},
        {{{"KUBECONFIG", (dir / "adir").string()}},
         "could not read kubeconfig file \"" + (dir / "adir").string() + "\": Is a directory"},
        {{{"KUBECONFIG", bad_yaml}},
         "could not parse kubeconfig file \"" + bad_yaml + "\": yaml-cpp: error at line"},
        {{{"KUBECONFIG", not_list}}, "kubeconfig file \"" + not_list + "\": \"clusters\" must be a list"},
        {{{"KUBECONFIG", bad_bool}},
         "kubeconfig file \"" + bad_bool +
             "\": \"insecure-skip-tls-verify\" of cluster \"x\" must be true or false"},
        {{{"KUBECONFIG", (dir / "gone1").string() + ":" + (dir / "gone2").string()}},
         "no kubeconfig file found"},
    };
    for (const auto& c : cases) {
        auto kc = Kubeconfig::load(env_of(c.env));
        ASSERT_FALSE(kc) << c.starts_with;
        EXPECT_TRUE(kc.error().message.starts_with(c.starts_with)) << kc.error().message;
    }
}

TEST(Kubeconfig, RelativePathsResolveAgainstTheDefiningFile) {
    TempDir dir;
    dir.write("deep/certs/ca.pem", pki().ca.cert_pem);
    dir.write("deep/certs/client.pem", pki().client.cert_pem);
    dir.write("deep/certs/client.key", pki().client.key_pem);
    dir.write("deep/token", "  file-token \n");
    const std::string first = dir.write("first/config", "current-context: c\n");
    const std::string second = dir.write(
        "deep/config",
        one_context("certificate-authority: certs/ca.pem",
                    "client-certificate: certs/client.pem, client-key: ./certs/client.key, tokenFile: token,"
                    " exec: {apiVersion: client.authentication.k8s.io/v1beta1, command: ./bin/plugin}"));
    Env env = env_of({{"KUBECONFIG", first + ":" + second}});
    auto kc = Kubeconfig::load(env);
    ASSERT_TRUE(kc) << kc.error().full();
    const UserEntry* u = kc->find_user("u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->client_key, (dir / "deep/certs/client.key").string());
    EXPECT_EQ(u->token_file, (dir / "deep/token").string());
    EXPECT_EQ(u->exec->command, (dir / "deep/bin/plugin").string());
    EXPECT_EQ(kc->find_cluster("k")->certificate_authority, (dir / "deep/certs/ca.pem").string());
    auto cfg = resolve_client_config(*kc, "c", env);
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_EQ(cfg->tls.ca_pem, pki().ca.cert_pem);
    EXPECT_EQ(cfg->tls.client_cert_pem, pki().client.cert_pem);
    EXPECT_EQ(cfg->token_file, (dir / "deep/token").string());
}

TEST(Kubeconfig, DataFieldsWinOverFiles) {
    TempDir dir;
    auto cfg = resolve_text(
        dir, one_context("certificate-authority: /nonexistent/ca.pem, certificate-authority-data: " +
                             b64(pki().ca.cert_pem),
                         "client-certificate: /nonexistent/c.pem, client-certificate-data: " +
                             b64(pki().client.cert_pem) + ", client-key: /nonexistent/k.pem," +
                             " client-key-data: " + b64(pki().client.key_pem)));
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_EQ(cfg->tls.ca_pem, pki().ca.cert_pem);
    EXPECT_EQ(cfg->tls.client_key_pem, pki().client.key_pem);
}

TEST(Kubeconfig, ResolvesCredentialsImpersonationAndNamespace) {
    TempDir dir;
    auto cfg =
        resolve_text(dir, one_context("tls-server-name: kube.internal",
                                      "token: t0k, tokenFile: /ignored, as: jane, as-uid: \"42\","
                                      " as-groups: [dev, ops], as-user-extra: {\"scopes/a b\": [x, y]}",
                                      "namespace: shop"));
    ASSERT_TRUE(cfg) << cfg.error().full();
    EXPECT_TRUE(cfg->https);
    EXPECT_EQ(cfg->token, "t0k");
    EXPECT_EQ(cfg->token_file, "");  // a token wins over a token file
    EXPECT_EQ(cfg->tls.server_name, "kube.internal");
    EXPECT_EQ(cfg->context_namespace, "shop");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : cfg->impersonation) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{{"Impersonate-User", "jane"},
                                                                {"Impersonate-Uid", "42"},
                                                                {"Impersonate-Group", "dev"},
                                                                {"Impersonate-Group", "ops"},
                                                                {"Impersonate-Extra-scopes%2Fa%20b", "x"},
                                                                {"Impersonate-Extra-scopes%2Fa%20b", "y"}}));
}

TEST(Kubeconfig, ContextErrorsUseThePeersTexts) {
    TempDir dir;
    const std::string ca = b64(pki().ca.cert_pem);
    const std::string cert = b64(pki().client.cert_pem);
    const std::string key = b64(pki().client.key_pem);
    struct Case {
        std::string yaml, context, message;
        bool prefix = false;
    } cases[] = {
        {one_context(), "nope", "context \"nope\" does not exist"},
        {"contexts: [{name: c, context: {cluster: k2}}]\n", "c", "cluster \"k2\" does not exist"},
        {"clusters: [{name: k, cluster: {server: \"https://h\"}}]\ncontexts: [{name: c2, context: {cluster: "
         "k, user: u2}}]\n",
         "c2", "auth info \"u2\" does not exist"},
        {"clusters: [{name: k, cluster: {}}]\ncontexts: [{name: c, context: {cluster: k}}]\n", "c",
         "no server found for cluster \"k\""},
        {one_context("", "client-certificate-data: " + cert), "c",
         "client-key-data or client-key must be specified for u to use the clientCert authentication "
         "method."},
        {one_context("", "token: sekrit, username: me, password: pw"), "c",
         "more than one authentication method found for u; found [token basicAuth], only one is allowed"},
        {one_context("insecure-skip-tls-verify: true, certificate-authority-data: " + ca), "c",
         "specifying a root certificates file with the insecure flag is not allowed"},
        {one_context("", "as-groups: [g]"), "c",
         "requesting uid, groups or user-extra for u without impersonating a user"},
        // A proxy-url must name its scheme, as kubectl wants it; the text names the context and the
        // address, with its password hidden.
        {one_context("proxy-url: \"ftp://proxy:21\""), "c",
         "proxy-url \"ftp://proxy:21\" of context \"c\": unsupported scheme \"ftp\", must be http, https, or "
         "socks5"},
        {one_context("proxy-url: \"proxy.corp:3128\""), "c",
         "proxy-url \"proxy.corp:3128\" of context \"c\": the proxy address is not a valid URI"},
        {one_context("proxy-url: \"http://us er:pw@bad host\""), "c",
         "proxy-url \"http://us er:xxxxx@bad host\" of context \"c\": the proxy address is not a valid URI"},
        {one_context("certificate-authority-data: \"!!notbase64\""), "c",
         "certificate-authority-data of cluster \"k\": illegal base64 data at input byte 0"},
        {one_context("certificate-authority-data: " + b64("just text, no PEM")), "c",
         "certificate authority of cluster \"k\": no PEM certificate found"},
        {one_context("certificate-authority: /nonexistent/ca.pem"), "c",
         "could not read certificate-authority of cluster \"k\" \"/nonexistent/ca.pem\": No such file or "
         "directory"},
        {one_context("", "client-certificate-data: " + cert + ", client-key-data: " +
                             b64("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")),
         "c", "client key of user \"u\": invalid PEM private key", true},
        {one_context("",
                     "client-certificate-data: " + cert + ", client-key-data: " + b64(pki().other.key_pem)),
         "c", "user \"u\": the client certificate does not match the client key"},
        {one_context("", "exec: {apiVersion: client.authentication.k8s.io/v2, command: x}"), "c",
         "exec plugin: invalid apiVersion \"client.authentication.k8s.io/v2\""},
        {one_context("", "exec: {apiVersion: client.authentication.k8s.io/v1, command: x}"), "c",
         "exec plugin: interactiveMode must be specified for u to use exec authentication plugin"},
        {one_context("", "as: \"a\\r\\nX-Evil: 1\""), "c",
         "an impersonation value of user \"u\" holds a line break"},
    };
    for (const auto& c : cases) {
        auto cfg = resolve_text(dir, c.yaml, c.context);
        ASSERT_FALSE(cfg) << c.message;
        if (c.prefix)
            EXPECT_TRUE(cfg.error().full().starts_with(c.message)) << cfg.error().full();
        else
            EXPECT_EQ(cfg.error().full(), c.message);
        // No credential of the file ever shows in the text.
        for (const char* secret : {"sekrit", "pw@", key.c_str()})
            EXPECT_EQ(cfg.error().full().find(secret), std::string::npos);
    }
}

TEST(Kubeconfig, ProxyComesFromClusterThenVariablesInOrder) {
    TempDir dir;
    using Vars = std::map<std::string, std::string, std::less<>>;
    struct Case {
        std::string cluster;
        Vars vars;
        std::string proxy;
    } cases[] = {
        {"", {}, ""},
        {"proxy-url: \"http://from-config:1\"", {{"HTTP_PROXY", "http://env:2"}}, "http://from-config:1/"},
        {"proxy-url: \"\"", {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:3"}}, "http://lower:3/"},
        {"",
         {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}, {"HTTPS_PROXY", "http://s:3"}},
         "http://upper:1/"},
        {"", {{"https_proxy", "https://last:4"}, {"HTTPS_PROXY", "http://third:3"}}, "http://third:3/"},
        {"",
         {{"HTTP_PROXY",
           "http://\xFF"
           "bad"},
          {"https_proxy", "http://valid:5"}},
         "http://valid:5/"},
        {"", {{"https_proxy", "socks5://sock:1080"}}, "socks5h://sock:1080/"},
        // A variable without a scheme means http://, as kubectl and curl read it.
        {"", {{"HTTPS_PROXY", "proxy.corp:3128"}}, "http://proxy.corp:3128/"},
        {"", {{"http_proxy", "user:pw@10.0.0.1:8080"}}, "http://user:pw@10.0.0.1:8080/"},
    };
    for (const auto& c : cases) {
        auto cfg = resolve_text(dir, one_context(c.cluster), "c", c.vars);
        ASSERT_TRUE(cfg) << c.proxy << ": " << cfg.error().full();
        EXPECT_EQ(cfg->proxy, c.proxy) << c.cluster;
    }
    auto bad = resolve_text(dir, one_context(), "c", {{"HTTP_PROXY", "me:s3cret@not a uri"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().full(),
        "proxy \"me:xxxxx@not a uri\" of HTTP_PROXY for context \"c\": the proxy address is not a valid URI");
}

TEST(Kubeconfig, MissingTokenFileFailsWhenTheClientIsMade) {
    TempDir dir;
    dir.write("config", one_context("", "tokenFile: token"));
    ClientEnvironment environment{env_of({{"KUBECONFIG", (dir / "config").string()}}), nullptr, false};
    auto client = make_client("c", std::nullopt, environment);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message,
              "could not read token file \"" + (dir / "token").string() + "\": No such file or directory");
}

TEST(Kubeconfig, CredentialsAreNotUsedForPlainHttpServers) {
    TempDir dir;
    // A plugin that would fail: it must not even run for an http:// server.
    dir.write("config",
              "clusters: [{name: k, cluster: {server: \"http://127.0.0.1:1\"}}]\n"
              "users: [{name: u, user: {exec: {apiVersion: client.authentication.k8s.io/v1beta1, command: "
              "/bin/false}}}]\n"
              "contexts: [{name: c, context: {cluster: k, user: u}}]\n");
    ClientEnvironment environment{env_of({{"KUBECONFIG", (dir / "config").string()}}), nullptr, false};
    auto client = make_client("c", std::nullopt, environment);
    ASSERT_TRUE(client) << client.error().full();
    EXPECT_EQ(client->default_namespace(), "default");
}
