// The version file: its reading rules, and the fetch over real TLS from the fake server on
// 127.0.0.1, with the rule of when the callback runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_kube.hpp"
#include "pipeline/kube_svc.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

TEST(AppVersionFile, ReadsCurrentAndOptionalMessage) {
    struct Case {
        const char* text;
        const char* current;
        std::optional<std::string> msg;
    } cases[] = {
        {"current = \"1.2.0\"\n", "1.2.0", std::nullopt},
        {"current = \"1.2.0\"\nmsg = \"Faster tables\"\n", "1.2.0", "Faster tables"},
        // Other keys, of any type, are ignored.
        {"released = 2024-05-01\ncurrent = \"2.0\"\n[notes]\nitems = [1, 2]\n", "2.0", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = read_version_file(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().full();
        EXPECT_EQ(got->current, c.current);
        EXPECT_EQ(got->msg, c.msg);
    }
}

TEST(AppVersionFile, RefusesWhatIsNotAVersionRecord) {
    struct Case {
        const char* text;
        const char* error_part;
    } cases[] = {
        {"msg = \"hello\"\n", "missing field `current`"},
        {"", "missing field `current`"},
        {"current = 120\n", "expected a string for key `current`"},
        {"current = \"1.2.0\"\nmsg = 3\n", "expected a string for key `msg`"},
        {"current = \"1.2.0\"\ncurrent = \"1.3.0\"\n", "TOML parse error"},
        {"<html><body>Not Found</body></html>", "TOML parse error"},
    };
    for (const Case& c : cases) {
        auto got = read_version_file(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_NE(got.error().full().find(c.error_part), std::string::npos)
            << c.text << ": " << got.error().full();
    }
}

// The fetch from the fake server's static routes.
class AppVersionFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = fake_kube::FakeKube::start_yaml("namespaces: [default]\n");
        ASSERT_TRUE(started.has_value()) << started.error().full();
        kube_ = std::move(*started);
    }

    VersionSource source(const std::string& path) const {
        return {kube_->server_url() + path, kube_->ca_pem()};
    }

    // Waits for the task: the network answers when it answers, there is no clock to move.
    static const Result<VersionInfo>* wait(VersionResult& slot) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!slot.is_ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return slot.poll();
    }

    std::unique_ptr<fake_kube::FakeKube> kube_;
    KubeSvc svc_;
};

TEST_F(AppVersionFetch, DeliversTheRecordAndRunsTheCallbackOnce) {
    kube_->set_static("/static/version.toml", "current = \"1.2.0\"\nmsg = \"New look\"\n");
    std::atomic<int> calls = 0;
    VersionResult slot = svc_.get_version([&] { ++calls; }, source("/static/version.toml"));
    const Result<VersionInfo>* got = wait(slot);
    ASSERT_NE(got, nullptr);
    ASSERT_TRUE(got->has_value()) << got->error().full();
    EXPECT_EQ(**got, (VersionInfo{"1.2.0", "New look"}));
    EXPECT_EQ(calls, 1);
    // The value stays in the slot.
    EXPECT_EQ(slot.poll(), got);
}

TEST_F(AppVersionFetch, StatusIsNotLookedAt) {
    kube_->set_static("/missing.toml", "<html><body>Not Found</body></html>", 404, "text/html");
    kube_->set_static("/lucky.toml", "current = \"1.1.3\"\n", 404);
    std::atomic<int> calls = 0;
    VersionResult html = svc_.get_version([&] { ++calls; }, source("/missing.toml"));
    VersionResult lucky = svc_.get_version([&] { ++calls; }, source("/lucky.toml"));
    const Result<VersionInfo>* h = wait(html);
    const Result<VersionInfo>* l = wait(lucky);
    ASSERT_TRUE(h && l);
    ASSERT_FALSE(h->has_value());
    EXPECT_NE(h->error().full().find("TOML parse error"), std::string::npos) << h->error().full();
    ASSERT_TRUE(l->has_value()) << l->error().full();
    EXPECT_EQ((*l)->current, "1.1.3");
    // The body arrived both times, so the callback ran for the invalid page as well.
    EXPECT_EQ(calls, 2);
}

TEST_F(AppVersionFetch, FailedRequestsDropTheCallback) {
    std::atomic<int> calls = 0;
    // Untrusted server certificate: the system roots do not know the fake CA.
    VersionResult untrusted = svc_.get_version(
        [&] { ++calls; }, VersionSource{kube_->server_url() + "/static/version.toml", std::nullopt});
    // Nothing listens there once the server has stopped.
    const std::string url = kube_->server_url() + "/static/version.toml";
    const Result<VersionInfo>* u = wait(untrusted);
    kube_->stop();
    VersionResult refused = svc_.get_version([&] { ++calls; }, VersionSource{url, kube_->ca_pem()});
    const Result<VersionInfo>* r = wait(refused);
    ASSERT_TRUE(u && r);
    EXPECT_FALSE(u->has_value());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(calls, 0);
}

TEST(AppVersionSource, DefaultsToTheSiteSetting) {
    // Test builds may redirect it; this program's own environment does not.
    if (std::getenv("VELTRA_TEST_VERSION_URL")) GTEST_SKIP();
    EXPECT_EQ(default_version_source().url, std::string(VELTRA_SITE_URL) + "/static/version.toml");
}

}  // namespace
}  // namespace veltra
