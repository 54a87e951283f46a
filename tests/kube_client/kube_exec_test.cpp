// Credential plugins run from small shell scripts that the tests write.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "kube_client/kube_test_pki.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/kube/json_write.hpp"
#include "support/hanging.hpp"

using namespace veltra;
using namespace veltra::kube;
using kube_test::TempDir;
using namespace std::chrono_literals;

namespace {

// These API versions are written into the plugin configs and also appear word for word in expected
// error messages.
constexpr const char* kV1 = "client.authentication.k8s.io/v1";
constexpr const char* kV1beta1 = "client.authentication.k8s.io/v1beta1";

// A plugin that counts its runs, keeps its arguments and environment, and prints reply.json.
struct Plugin {
    // The folder holds the script at bin/plugin, plus the files the script writes ("runs",
    // "exec_info", "seen") and the reply.json that it prints.
    TempDir dir;
    std::string command;

    // DIR is the parent of bin, which is the temp folder. Each run appends "run" to runs, saves
    // KUBERNETES_EXEC_INFO, and saves the first two arguments and PLUGIN_VAR joined by "|". Then
    // the body runs; by default it prints reply.json.
    explicit Plugin(const std::string& body = "cat \"$DIR/reply.json\"") {
        command = dir.write("bin/plugin",
                            "#!/bin/sh\n"
                            "DIR=\"$(dirname \"$0\")/..\"\n"
                            "echo run >> \"$DIR/runs\"\n"
                            "printf '%s' \"$KUBERNETES_EXEC_INFO\" > \"$DIR/exec_info\"\n"
                            "printf '%s|%s|%s' \"$1\" \"$2\" \"$PLUGIN_VAR\" > \"$DIR/seen\"\n" +
                                body + "\n",
                            true);
    }
    // The default body reads reply.json again on each run, so rewriting it changes what the next
    // run returns.
    void reply(const std::string& json) const { dir.write("reply.json", json); }
    // One "run" line is written per plugin run, so counting newlines counts the runs.
    int runs() const {
        std::string s = kube_test::read_text(dir / "runs");
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    }
    std::string file(const std::string& name) const { return kube_test::read_text(dir / name); }

    // EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's ASSERT macros only work in
    // functions returning void. Cluster info is provided only when JSON is given, which decides
    // whether exec_info carries spec.cluster.
    ExecPlugin plugin(const std::string& version = kV1, std::string cluster_json = "") const {
        ExecConfig cfg;
        cfg.api_version = version;
        cfg.command = command;
        cfg.args = {"get-token", "--cluster=x"};
        cfg.env = {{"PLUGIN_VAR", "from-entry"}};
        cfg.interactive_mode = "Never";
        cfg.provide_cluster_info = !cluster_json.empty();
        // "dev" is the user name that every error message of these plugins quotes.
        auto p = make_exec_plugin(cfg, "dev", std::move(cluster_json));
        EXPECT_TRUE(p) << p.error().full();
        return *p;
    }
};

// json_quote escapes the token and the expiry, so a token holding a line break still arrives as
// valid JSON. The expiry member is added only when it is non-empty. The final "}}" closes the
// status object and the outer object.
std::string token_reply(const std::string& version, const std::string& token,
                        const std::string& expiry = "") {
    std::string status = "{\"token\":" + json_quote(token);
    if (!expiry.empty()) status += ",\"expirationTimestamp\":" + json_quote(expiry);
    return "{\"kind\":\"ExecCredential\",\"apiVersion\":\"" + version + "\",\"status\":" + status + "}}";
}

// PLUGIN_VAR here clashes with the entry's own value "from-entry", which lets the first test show
// which of the two wins.
Env host_env() {
    return Env::from({{"PATH", "/usr/bin:/bin"}, {"PLUGIN_VAR", "from-host"}, {"HOST_ONLY", "1"}});
}

}  // namespace

TEST(ExecPlugin, V1TokenWithArgsEnvAndExecInfo) {
    Plugin p;
    p.reply(token_reply(kV1, "tok-1", "2030-01-02T03:04:05Z"));
    // Passing cluster JSON switches provide_cluster_info on, so the plugin receives spec.cluster.
    auto cred =
        run_exec_plugin(p.plugin(kV1, R"({"server":"https://h:6443","config":{"a":1}})"), host_env(), false);
    ASSERT_TRUE(cred) << cred.error().full();
    EXPECT_EQ(cred->token, "tok-1");
    ASSERT_TRUE(cred->expiry);
    // 2030-01-02T03:04:05Z is 1893456000 (2030-01-01 00:00 UTC) plus 86400 + 3*3600 + 4*60 + 5
    // seconds, giving 1893553445.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*cred->expiry), 1893553445);
    // Arguments arrive one by one (no shell in between) and the entry's env beats the host's.
    EXPECT_EQ(p.file("seen"), "get-token|--cluster=x|from-entry");
    // The cluster JSON from the entry is passed through unchanged under spec.cluster.
    // "interactive" is false, matching the false passed to run_exec_plugin.
    EXPECT_EQ(
        p.file("exec_info"),
        R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"cluster":{"server":"https://h:6443","config":{"a":1}},"interactive":false}})");
}

TEST(ExecPlugin, V1beta1ClientCertificate) {
    Plugin p;
    auto ca = kube_test::issue("ca", nullptr);
    auto leaf = kube_test::issue("me", &ca, "", true);
    p.reply(
        "{\"kind\":\"ExecCredential\",\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"status\":{"
        "\"clientCertificateData\":" +
        json_quote(leaf.cert_pem) + ",\"clientKeyData\":" + json_quote(leaf.key_pem) + "}}");
    // This entry gives no cluster JSON, so the expected exec_info below has no cluster member.
    auto cred = run_exec_plugin(p.plugin(kV1beta1), host_env(), false);
    ASSERT_TRUE(cred) << cred.error().full();
    // With a certificate and key but no token, the token stays empty, and without an
    // expirationTimestamp there is no expiry.
    EXPECT_EQ(cred->token, "");
    EXPECT_EQ(cred->client_certificate_pem, leaf.cert_pem);
    EXPECT_EQ(cred->client_key_pem, leaf.key_pem);
    EXPECT_FALSE(cred->expiry);
    EXPECT_EQ(
        p.file("exec_info"),
        R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","spec":{"interactive":false}})");
}

// Every case puts "secret" into the output, the token or the key. The test checks that the error
// text never echoes it and never shows the arguments.
TEST(ExecPlugin, FailuresAreReadableAndKeepOutputSecret) {
    struct Case {
        std::string body, reply, message;
    } cases[] = {
        {"echo 'secret-garbage {'", "", "its output is not an ExecCredential: "},
        {"echo secret-partial; exit 3", "", "it exited with status 3"},
        {"kill -9 $$", "", "it was killed by signal 9"},
        {"", token_reply(kV1beta1, "secret-tok"),
         "it is configured to use API version client.authentication.k8s.io/v1, and it returned version "
         "client.authentication.k8s.io/v1beta1"},
        {"", R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1"})",
         "it did not return a status field"},
        {"", R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","status":{}})",
         "it returned neither a token nor a certificate and key"},
        {"",
         R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","status":{"clientKeyData":"secret-key"}})",
         "it returned only a certificate or a key, not both"},
        {"", token_reply(kV1, "secret-tok", "tomorrow"), "its expirationTimestamp is not an RFC 3339 time"},
        {"", token_reply(kV1, "secret\r\nX-Injected: 1"), "its token holds a line break"},
    };
    for (const auto& c : cases) {
        // An empty body means the default body, which prints reply.json. A case with its own body
        // never reads reply.json, so its empty reply does not matter.
        Plugin p(c.body.empty() ? "cat \"$DIR/reply.json\"" : c.body);
        p.reply(c.reply);
        auto cred = run_exec_plugin(p.plugin(), host_env(), false);
        ASSERT_FALSE(cred) << c.message;
        const std::string text = cred.error().full();
        // starts_with is used because some messages go on after the listed text; the first case
        // ends in ": " and is followed by more detail.
        EXPECT_TRUE(text.starts_with("exec plugin \"" + p.command + "\" of user \"dev\": " + c.message))
            << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("--cluster"), std::string::npos) << text;  // arguments may hold secrets too
    }
}

TEST(ExecPlugin, CommandLookupAndInteractiveRules) {
    ExecConfig cfg;
    cfg.api_version = kV1beta1;
    // No such executable is on PATH, so the run fails, and install_hint is appended to the message
    // after "; ".
    cfg.command = "veltra-no-such-plugin";
    cfg.install_hint = "install it with: apt install veltra-plugin";
    auto plugin = make_exec_plugin(cfg, "dev", "");
    ASSERT_TRUE(plugin);
    auto missing = run_exec_plugin(*plugin, host_env(), false);
    ASSERT_FALSE(missing);
    // The message (not full()) names the executable after "executable", not right after "exec
    // plugin" as in other failures.
    EXPECT_EQ(
        missing.error().message,
        "exec plugin of user \"dev\": executable \"veltra-no-such-plugin\" not found; install it with: apt "
        "install veltra-plugin");

    // A bare name is found in PATH.
    Plugin p;
    p.reply(token_reply(kV1beta1, "from-path"));
    // A bare name is searched in PATH. The PATH below starts with a missing folder and an empty
    // entry, and both must be skipped before bin is found.
    cfg.command = "plugin";
    plugin = make_exec_plugin(cfg, "dev", "");
    auto found = run_exec_plugin(
        *plugin, Env::from({{"PATH", "/nonexistent::" + (p.dir / "bin").string() + ":/usr/bin:/bin"}}),
        false);
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ(found->token, "from-path");

    // Mode Always cannot be met when standard input is not a terminal, so the run fails instead of
    // going ahead.
    cfg.interactive_mode = "Always";
    plugin = make_exec_plugin(cfg, "dev", "");
    auto always = run_exec_plugin(*plugin, host_env(), false);
    ASSERT_FALSE(always);
    EXPECT_NE(always.error().message.find("standard input is not a terminal"), std::string::npos);

    // An unknown mode is refused by make_exec_plugin itself, before any run.
    cfg.interactive_mode = "Sometimes";
    auto bad = make_exec_plugin(cfg, "dev", "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "exec plugin: invalid interactiveMode \"Sometimes\"");
}

TEST(ExecPlugin, CacheKeepsCredentialUntilExpiryOrRefusal) {
    using namespace std::chrono;
    Plugin p;
    p.reply(token_reply(kV1, "tok", "2030-01-01T00:00:00Z"));
    // The plugin's expiry as a time_point, for passing "now" values measured from it.
    const auto expiry = sys_days(year(2030) / 1 / 1);
    ExecCredentialCache cache;
    const ExecPlugin plugin = p.plugin();

    // The last argument is the current time. An hour before expiry there is nothing kept yet, so
    // the plugin runs once.
    auto first = cache.get(plugin, host_env(), false, expiry - hours(1));
    ASSERT_TRUE(first) << first.error().full();
    // One minute before expiry the kept credential is still served, so the run count stays at 1.
    auto again = cache.get(plugin, host_env(), false, expiry - minutes(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(p.runs(), 1);

    // At exactly the expiry time the kept credential counts as expired, so the plugin runs again
    // and picks up the 2031 reply.
    p.reply(token_reply(kV1, "tok", "2031-01-01T00:00:00Z"));
    auto expired = cache.get(plugin, host_env(), false, expiry);
    ASSERT_TRUE(expired);
    EXPECT_EQ(p.runs(), 2);

    // invalidate only acts when the given credential is the one currently kept, so passing the old
    // one leaves the cache alone.
    cache.invalidate(plugin, *first);  // no longer the kept one: nothing happens
    ASSERT_TRUE(cache.get(plugin, host_env(), false, expiry));
    EXPECT_EQ(p.runs(), 2);
    // Invalidating the kept credential makes the next get run the plugin, bringing the count to 3.
    cache.invalidate(plugin, *expired);
    ASSERT_TRUE(cache.get(plugin, host_env(), false, expiry));
    EXPECT_EQ(p.runs(), 3);
}

TEST(ExecPlugin, FailingPluginFailsMakeClient) {
    // Both the plugin output and its argument hold "secret". The expected message below contains
    // neither of them.
    Plugin p("echo secret-output; exit 1");
    TempDir dir;
    dir.write(
        "config",
        "clusters: [{name: k, cluster: {server: \"https://127.0.0.1:1\"}}]\n"
        "users: [{name: u, user: {exec: {apiVersion: client.authentication.k8s.io/v1beta1, command: \"" +
            p.command +
            "\", args: [--password=secret-arg]}}}]\n"
            "contexts: [{name: c, context: {cluster: k, user: u}}]\n");
    ClientEnvironment environment{
        Env::from({{"KUBECONFIG", (dir / "config").string()}, {"PATH", "/usr/bin:/bin"}}), nullptr, false};
    // make_client already runs the plugin, so the plugin's failure becomes the client's error. The
    // user "u" of the kubeconfig replaces "dev".
    auto client = make_client("c", std::nullopt, environment);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().full(),
              "exec plugin \"" + p.command + "\" of user \"u\": it exited with status 1");
}

// A plugin that hangs: the caller's stop or deadline ends the wait, and the plugin's whole
// process group is killed and reaped.
TEST(ExecPlugin, HungPluginIsKilledWithWhatItStartedWhenTheWaitEnds) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        bool by_stop;
        const char* says;
    } cases[] = {{"stop", true, "it was stopped before it finished"},
                 {"deadline", false, "it did not finish in time"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The script records two process ids in "pids" and then sleeps. The helpers below wait on
        // that file, read it and check the processes.
        Plugin p(veltra::test::hung_plugin_script(dir / "pids"));
        std::stop_source stop;
        // The wait holds the stop token and no deadline. The deadline case adds one of 300 ms.
        PluginWait wait{stop.get_token(), std::nullopt};
        if (!c.by_stop) wait.deadline = steady_clock::now() + 300ms;
        // The stopper waits until the plugin has written its ids, so a stop can never arrive
        // before the plugin has started. In the deadline case it only waits.
        std::jthread stopper([&, by_stop = c.by_stop](std::stop_token) {
            veltra::test::wait_for_plugin(dir / "pids");
            if (by_stop) stop.request_stop();
        });
        Result<ExecCredential> cred;
        const auto took =
            veltra::test::time_of([&] { cred = run_exec_plugin(p.plugin(), host_env(), false, wait); });
        ASSERT_FALSE(cred);
        EXPECT_EQ(cred.error().full(), "exec plugin \"" + p.command + "\" of user \"dev\": " + c.says);
        EXPECT_LT(took, 5s);  // the plugin sleeps for a minute
        stopper.join();
        const auto pids = veltra::test::plugin_pids(dir / "pids");
        // Two ids are expected: the script and the process it started. all_end checks that both
        // are gone, not only the direct child.
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_TRUE(veltra::test::all_end(pids));
        // The measured time is printed so it can be seen in the test output; only the 5 s bound is
        // asserted.
        std::printf("[ measured ] plugin ended by its %s after %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
    }
}

// The cache holds no lock while a plugin runs: another entry's plugin runs meanwhile, a caller of
// the same entry waits only as long as it may, and a run cut short is not kept as a failure.
TEST(ExecPlugin, HungPluginHoldsUpNobodyElse) {
    using namespace std::chrono;
    TempDir dir;
    Plugin hung(veltra::test::hung_plugin_script(dir / "pids"));
    Plugin other;
    other.reply(token_reply(kV1, "other-tok"));
    ExecCredentialCache cache;
    const ExecPlugin hung_plugin = hung.plugin();
    const auto now = system_clock::now();

    std::stop_source stop;
    Result<ExecCredentialCache::Credential> first;
    // This run can only be ended by the stop request below, so it keeps the hung entry busy for
    // the whole test.
    std::jthread runner([&](std::stop_token) {
        first = cache.get(hung_plugin, host_env(), false, now, PluginWait{stop.get_token(), std::nullopt});
    });
    // Waiting for the pids means the hung run is in progress before the other callers start.
    ASSERT_FALSE(veltra::test::wait_for_plugin(dir / "pids").empty());

    Result<ExecCredentialCache::Credential> other_cred;
    auto took =
        veltra::test::time_of([&] { other_cred = cache.get(other.plugin(), host_env(), false, now); });
    ASSERT_TRUE(other_cred) << other_cred.error().full();
    EXPECT_EQ((*other_cred)->token, "other-tok");
    EXPECT_LT(took, 5s);

    Result<ExecCredentialCache::Credential> waiter;
    took = veltra::test::time_of([&] {
        // A second caller of the hung entry, with no stop token and a 200 ms deadline, gives up at
        // its deadline with the timeout message.
        waiter = cache.get(hung_plugin, host_env(), false, now, PluginWait{{}, steady_clock::now() + 200ms});
    });
    ASSERT_FALSE(waiter);
    EXPECT_NE(waiter.error().full().find("it did not finish in time"), std::string::npos);
    EXPECT_LT(took, 5s);

    // Stopping ends the first run, and its result is a failure.
    stop.request_stop();
    runner.join();
    ASSERT_FALSE(first);
    EXPECT_TRUE(veltra::test::all_end(veltra::test::plugin_pids(dir / "pids")));

    // Mended, the plugin is run again: the stopped run left no failure behind.
    hung.dir.write("bin/plugin", "#!/bin/sh\ncat \"$(dirname \"$0\")/../reply.json\"\n", true);
    hung.reply(token_reply(kV1, "mended"));
    auto mended = cache.get(hung_plugin, host_env(), false, now);
    ASSERT_TRUE(mended) << mended.error().full();
    EXPECT_EQ((*mended)->token, "mended");
}
