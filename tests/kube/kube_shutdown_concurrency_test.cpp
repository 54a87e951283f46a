// The service shuts down at once whatever its tasks wait for: a cluster or a web site that accepts
// the connection and never answers, or a credential plugin that sleeps for a minute. Each wait is
// real: a request inside libcurl, a plugin process with a child of its own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "kube/kube_svc_test_util.hpp"
#include "pipeline/kube_svc.hpp"
#include "support/hanging.hpp"

using namespace veltra;
using namespace kube_svc_test;
using veltra::test::SilentServer;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));

class KubeShutdown : public testing::Test {
  protected:
    void SetUp() override {
        const std::string plugin = dir_.write("plugin", veltra::test::hung_plugin_script(pid_file()));
        ASSERT_EQ(::chmod(plugin.c_str(), 0755), 0);
        dir_.write(
            "config",
            fmt::format(
                "clusters: [{{name: k, cluster: {{server: \"{}\", insecure-skip-tls-verify: true}}}}]\n"
                "users:\n"
                "- {{name: plain, user: {{token: t0ken}}}}\n"
                "- {{name: hung, user: {{exec: {{apiVersion: client.authentication.k8s.io/v1beta1, "
                "command: \"{}\"}}}}}}\n"
                "contexts:\n"
                "- {{name: silent, context: {{cluster: k, user: plain}}}}\n"
                "- {{name: plugin, context: {{cluster: k, user: hung}}}}\n",
                silent_.url(), plugin));
    }

    fs::path pid_file() const { return dir_.path / "pids"; }

    static LoadPodsData tab_of(const char* context) {
        return LoadPodsData{
            {PodData{std::nullopt, "web", "default", true, {"app"}, PodState::Running}}, 60, context, false};
    }

    SilentServer silent_;
    KubeconfigScope scope_;
    const TempDir& dir_ = scope_.dir;
};

}  // namespace

TEST_F(KubeShutdown, EveryWaitEndsWhenTheServiceShutsDown) {
    struct Case {
        const char* what;
        bool through_plugin;
        // Starts the work; what it returns is held (a slot, a tab's handle) until after the shutdown.
        std::function<std::shared_ptr<void>(KubeSvc&, const SilentServer&)> start;
    };
    const Case cases[] = {
        {"namespace listing", false,
         [](KubeSvc& svc, const SilentServer&) {
             return std::make_shared<NamespacesResult>(svc.get_namespaces("silent"));
         }},
        {"pod listing", false,
         [](KubeSvc& svc, const SilentServer&) {
             return std::make_shared<PodsResult>(svc.get_pods("silent", {NamespaceData::all()}));
         }},
        {"version fetch", false,
         [](KubeSvc& svc, const SilentServer& site) {
             return std::make_shared<VersionResult>(
                 svc.get_version([] {}, VersionSource{site.url("/static/version.toml"), std::nullopt}));
         }},
        {"log stream", false,
         [](KubeSvc& svc, const SilentServer&) {
             return std::make_shared<LogStreamData>(svc.get_k8s_log_stream([] {}, tab_of("silent"), {}));
         }},
        {"namespace listing through a hung plugin", true,
         [](KubeSvc& svc, const SilentServer&) {
             return std::make_shared<NamespacesResult>(svc.get_namespaces("plugin"));
         }},
        {"log stream through a hung plugin", true,
         [](KubeSvc& svc, const SilentServer&) {
             return std::make_shared<LogStreamData>(svc.get_k8s_log_stream([] {}, tab_of("plugin"), {}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(pid_file());
        auto svc = std::make_unique<KubeSvc>();
        const int connections = silent_.accepted();
        auto held = c.start(*svc, silent_);
        std::vector<int> pids;
        if (c.through_plugin) {
            pids = veltra::test::wait_for_plugin(pid_file());
            ASSERT_EQ(pids.size(), 2u);
        } else {
            ASSERT_TRUE(eventually([&] { return silent_.accepted() > connections; }));
        }
        // Well inside the wait: the request has gone out, or the plugin sleeps.
        std::this_thread::sleep_for(100ms);
        const auto took = veltra::test::time_of([&] { svc.reset(); });
        EXPECT_LT(took, 5s);  // the listing's time-out is 10 s, the plugin sleeps 60 s, the rest forever
        EXPECT_TRUE(veltra::test::all_end(pids));
        std::printf("[ measured ] shutdown during a %s took %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
        held.reset();
    }
}

TEST_F(KubeShutdown, HungPluginFailsTheListingAtItsTimeOut) {
    Result<std::vector<NamespaceData>> listed;
    const auto took = veltra::test::time_of([&] { listed = list_namespaces("plugin", 300ms); });
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().full().find("it did not finish in time"), std::string::npos)
        << listed.error().full();
    EXPECT_LT(took, 5s);  // the plugin sleeps for a minute
    EXPECT_TRUE(veltra::test::all_end(veltra::test::plugin_pids(pid_file())));
}

// A tab closed while its credential plugin hangs ends that plugin run and its task, long before
// the service shuts down (and long before the plugin's minute of sleep is over).
TEST_F(KubeShutdown, ClosingATabEndsItsHungPluginRun) {
    KubeSvc svc;
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        fs::remove(pid_file());
        std::optional<LogStreamData> handle(svc.get_k8s_log_stream([] {}, tab_of("plugin"), {}));
        const std::vector<int> pids = veltra::test::wait_for_plugin(pid_file());
        ASSERT_EQ(pids.size(), 2u);
        handle.reset();
        EXPECT_TRUE(eventually([&] { return veltra::test::all_end(pids); }));
        EXPECT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }))
            << svc.runtime().running_loops() << " tasks still run";
    }
}
