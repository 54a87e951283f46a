// One client shared by several threads, as the log streams of a tab share it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_kube.hpp"
#include "kube_client/kube_test_pki.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/encoding.hpp"

using namespace veltra;
using namespace std::chrono_literals;

TEST(KubeClientConcurrency, SharedClientAndOnePluginRunForManyThreads) {
    // The fake server knows two namespaces, so every listing below parses into a non-empty result.
    auto kube = fake_kube::FakeKube::start_yaml("namespaces: [default, shop]\n");
    ASSERT_TRUE(kube) << kube.error().full();
    kube_test::TempDir dir;
    // Each run of the script appends one line "x" to the file "ran" next to it, then prints an
    // ExecCredential carrying the fake server's token. The doubled braces are format escapes for
    // literal braces in the JSON.
    const std::string plugin = dir.write(
        "plugin",
        fmt::format(
            "#!/bin/sh\necho x >> \"$(dirname \"$0\")/ran\"\n"
            "printf '{{\"kind\":\"ExecCredential\",\"apiVersion\":\"client.authentication.k8s.io/v1beta1\","
            "\"status\":{{\"token\":\"{}\"}}}}'\n",
            (*kube)->token()),
        true);
    dir.write(
        "config",
        fmt::format("clusters: [{{name: k, cluster: {{server: \"{}\", certificate-authority-data: {}}}}}]\n"
                    "users: [{{name: u, user: {{exec: {{apiVersion: client.authentication.k8s.io/v1beta1, "
                    "command: \"{}\"}}}}}}]\n"
                    "contexts: [{{name: c, context: {{cluster: k, user: u}}}}]\n",
                    (*kube)->server_url(), kube::encode_base64((*kube)->ca_pem()), plugin));
    // Only KUBECONFIG and PATH are given to the client, so the plugin finds its shell and the
    // config file and nothing else from the test process leaks in.
    kube::ClientEnvironment environment{
        kube::Env::from({{"KUBECONFIG", (dir / "config").string()}, {"PATH", "/usr/bin:/bin"}}), nullptr,
        false};

    // Clients made at once for the same plugin entry share one run of it.
    std::vector<std::optional<kube::Client>> clients(4);
    {
        // The jthreads join when this block ends, so all four makers have finished before the
        // checks below read the slots.
        std::vector<std::jthread> makers;
        for (auto& slot : clients)
            makers.emplace_back([&] {
                auto c = kube::make_client("c", 10s, environment);
                // A failed make leaves its slot empty, which the assertion below reports; the
                // reference to the slot stays valid because the vector is never resized.
                if (c) slot = *c;
            });
    }
    for (const auto& c : clients) ASSERT_TRUE(c);
    // Exactly one line in "ran" means four concurrent makes of the same plugin entry cost one
    // plugin run.
    EXPECT_EQ(kube_test::read_text(dir / "ran"), "x\n");

    const kube::Client shared = *clients[0];
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> users;
        for (int t = 0; t < 4; ++t)
            users.emplace_back([&, copy = shared] {
                for (int i = 0; i < 5; ++i) {
                    auto body = copy.get_json("/api/v1/namespaces");
                    if (body && kube::parse_namespace_list(*body)) ++ok;
                }
            });
    }
    // Four threads times five requests gives 20, so every single request has to both succeed and
    // parse.
    EXPECT_EQ(ok.load(), 20);
}
