// Hostile kubeconfigs and the files they name: alias bombs, tens of thousands of contexts, FIFOs,
// devices, folders and oversized files each end in a clear error (or a result) without waiting;
// and no address with user info is ever shown with its password.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "kube_client/kube_test_pki.hpp"
#include "platform/http/http_client.hpp"
#include "platform/kube/client_config.hpp"
#include "platform/kube/kubeconfig.hpp"

using namespace veltra;
using namespace veltra::kube;
using kube_test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs f on a thread of its own and gives its result, or nullopt when it is still waiting after
// a generous bound: a read that waits for a FIFO's writer must not hang the test program. A FIFO
// named in `unblock` is then opened for writing, so that the read ends.
template <class F>
auto within_bound(F f, const std::string& unblock = {}) -> std::optional<decltype(f())> {
    auto result = std::async(std::launch::async, std::move(f));
    if (result.wait_for(30s) == std::future_status::ready) return result.get();
    if (!unblock.empty()) {
        const int fd = ::open(unblock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    return std::nullopt;
}

Result<Kubeconfig> load_one(const std::string& path) {
    return Kubeconfig::load_files({path}, false);
}

// A document whose exec extension is 9 levels of 9 aliases: 9^9 nodes once expanded.
std::string alias_bomb() {
    std::string y = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        y += fmt::format("a{}: &a{} [", i, i);
        for (int j = 0; j < 9; ++j) y += fmt::format("{}*a{}", j ? ", " : "", i - 1);
        y += "]\n";
    }
    y += "clusters:\n- name: k\n  cluster:\n    server: https://127.0.0.1:6443\n    extensions:\n"
         "    - name: client.authentication.k8s.io/exec\n      extension: *a9\n";
    return y;
}

std::string many_contexts(std::size_t n, std::string_view prefix) {
    std::string y = "contexts:\n";
    for (std::size_t i = 0; i < n; ++i)
        y += fmt::format("- name: {}{}\n  context: {{cluster: k}}\n", prefix, i);
    return y;
}

}  // namespace

TEST(HostileKubeconfig, EachEndsInAClearErrorWithoutWaiting) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir.path() / "folder").string();
    fs::create_directories(folder);
    const std::string big = (dir.path() / "big").string();
    { std::ofstream(big) << "clusters: []\n"; }
    fs::resize_file(big, kMaxKubeconfigBytes + 1);
    const std::string bomb = dir.write("bomb", alias_bomb());

    struct Case {
        const char* label;
        std::string path;
        std::string want;  // a part of the error
    };
    const std::vector<Case> cases = {
        {"a FIFO", fifo, "it is not a regular file"},
        {"a device", "/dev/zero", "it is not a regular file"},
        {"a folder", folder, "Is a directory"},
        {"an oversized file", big, fmt::format("it is larger than {} bytes", kMaxKubeconfigBytes)},
        {"an alias bomb", bomb, "expands to more than"},
    };
    for (const auto& c : cases) {
        auto loaded = within_bound([&] { return load_one(c.path); }, c.path == fifo ? fifo : "");
        ASSERT_TRUE(loaded) << c.label << ": still waiting";
        ASSERT_FALSE(*loaded) << c.label;
        EXPECT_NE(loaded->error().full().find(c.want), std::string::npos)
            << c.label << ": " << loaded->error().full();
        EXPECT_NE(loaded->error().full().find(c.path), std::string::npos) << c.label << ": names the file";
    }
}

TEST(HostileKubeconfig, TensOfThousandsOfContextsMergeInLinearTime) {
    TempDir dir;
    // Two files of 50000 contexts each, half of the second's names taken by the first.
    const std::string one = dir.write("one", many_contexts(50000, "c"));
    std::string second =
        many_contexts(25000, "c") + many_contexts(25000, "d").substr(std::strlen("contexts:\n"));
    const std::string two = dir.write("two", second);
    auto loaded = within_bound([&] { return Kubeconfig::load_files({one, two}, false); });
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded) << (*loaded).error().full();
    const auto names = (*loaded)->context_names();
    ASSERT_EQ(names.size(), 75000u);
    EXPECT_EQ(names.front(), "c0");
    EXPECT_EQ(names[50000], "d0");
}

TEST(HostileKubeconfig, CredentialFilesAreRegularFilesOfBoundedSize) {
    TempDir dir;
    const std::string fifo = (dir.path() / "ca-fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (dir.path() / "big-ca").string();
    { std::ofstream(big) << "-----BEGIN CERTIFICATE-----\n"; }
    fs::resize_file(big, kMaxCredentialFileBytes + 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fifo, "it is not a regular file"},
        {"/dev/zero", "it is not a regular file"},
        {dir.path().string(), "Is a directory"},
        {big, fmt::format("it is larger than {} bytes", kMaxCredentialFileBytes)},
    };
    for (const auto& [path, want] : cases) {
        const std::string config = dir.write(
            "config", fmt::format("clusters: [{{name: k, cluster: {{server: \"https://127.0.0.1:6443\", "
                                  "certificate-authority: \"{}\"}}}}]\n"
                                  "contexts: [{{name: c, context: {{cluster: k}}}}]\n",
                                  path));
        auto resolved = within_bound(
            [&]() -> Result<ClientConfig> {
                auto kc = load_one(config);
                if (!kc) return std::unexpected(kc.error());
                return resolve_client_config(*kc, "c", Env::from({}));
            },
            path == fifo ? fifo : "");
        ASSERT_TRUE(resolved) << path << ": still waiting";
        ASSERT_FALSE(*resolved) << path;
        EXPECT_NE(resolved->error().full().find(want), std::string::npos) << resolved->error().full();
        EXPECT_NE(resolved->error().full().find(path), std::string::npos) << resolved->error().full();
    }
    // A token file is read the same way.
    auto token = within_bound([&] { return read_whole_file("/dev/zero", "token file"); });
    ASSERT_TRUE(token);
    ASSERT_FALSE(*token);
    EXPECT_EQ(token->error().message,
              "could not read token file \"/dev/zero\": it is not a regular file (a pipe, "
              "FIFO, socket or device)");
}

TEST(Secrets, TheUserInfoOfAnAddressIsNeverShownWithItsPassword) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:pass@host:6443/api", "https://user:xxxxx@host:6443/api"},
        {"http://user:pa#ss@proxy:3128", "http://user:xxxxx@proxy:3128"},
        {"http://user:pa/ss@proxy:3128/", "http://user:xxxxx@proxy:3128/"},
        {"http://user:pa?ss@proxy", "http://user:xxxxx@proxy"},
        {"http://user:p@ss@word@proxy", "http://user:xxxxx@proxy"},
        {"http://user:p%40ss%23w%2Fd@proxy", "http://user:xxxxx@proxy"},
        {"https://s3cr3t-token@host", "https://xxxxx@host"},
        {"user:pa#ss@proxy:3128", "user:xxxxx@proxy:3128"},
        {"https://host:6443/api/v1", "https://host:6443/api/v1"},
        {"https://host", "https://host"},
    };
    for (const auto& [url, want] : cases) {
        EXPECT_EQ(http::redact_userinfo(url), want) << url;
        EXPECT_EQ(redacted_proxy(url), want) << url;
    }

    // A request to such a server fails with its address in the text, the password hidden.
    http::Request req;
    req.url = "http://alice:s3cr#t/pw@127.0.0.1:1/api";
    auto got = http::get(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full().find("s3cr"), std::string::npos) << got.error().full();
    EXPECT_NE(got.error().full().find("alice:xxxxx@"), std::string::npos) << got.error().full();

    // A proxy address in the kubeconfig: its errors hide the password too.
    TempDir dir;
    const std::string config = dir.write(
        "config",
        "clusters: [{name: k, cluster: {server: \"https://127.0.0.1:6443\", "
        "proxy-url: \"ftp://me:pa#ss/word@proxy\"}}]\ncontexts: [{name: c, context: {cluster: k}}]\n");
    auto kc = load_one(config);
    ASSERT_TRUE(kc);
    auto resolved = resolve_client_config(*kc, "c", Env::from({}));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().full().find("pa#ss"), std::string::npos) << resolved.error().full();
    EXPECT_EQ(resolved.error().full().find("word"), std::string::npos) << resolved.error().full();
}
