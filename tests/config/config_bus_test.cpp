// The message bus of the application context: ids, delivery, pruning of released subscribers and
// the log records that tell about it, and the debug texts of the messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/log.hpp"
#include "views/app_view.hpp"

namespace veltra {
namespace {

namespace fs = std::filesystem;

// Records of "veltra::app_view" written since the last call, as "LEVEL message".
class BusLog {
  public:
    // Runs its setup once per process through a static local, so every Bus fixture shares one
    // logger. The directory name carries the process id, so two test processes never write the
    // same file. The filter keeps other targets at info and lets the debug records of
    // veltra::app_view through.
    static void install() {
        static bool done = [] {
            const auto dir =
                fs::temp_directory_path() / ("veltra_config_bus_test_" + std::to_string(::getpid()));
            auto r = init_logger_in(dir, "info,veltra::app_view=debug");
            EXPECT_TRUE(r.has_value());
            return true;
        }();
        (void)done;
    }

    // Rereads the whole file on each call and skips the first seen_ lines, so every record is
    // returned once only. It flushes first so that records written just before the call are
    // already in the file.
    std::vector<std::string> take() {
        flush_logger();
        std::ifstream in(*log_file_path());
        std::vector<std::string> out;
        std::string line;
        std::size_t n = 0;
        while (std::getline(in, line)) {
            // n counts every line, including lines of other targets, because seen_ must skip all
            // lines already read and not just the kept ones.
            if (n++ < seen_) continue;
            const auto target = line.find(" [veltra::app_view] ");
            if (target == std::string::npos) continue;
            // The level is the word that ends just before the target tag. The message starts after
            // the first ": " that follows ".cpp:", which skips the source location. A line "...
            // DEBUG [veltra::app_view] bus.cpp:7: Sent" gives "DEBUG Sent".
            const auto level_start = line.rfind(' ', target - 1) + 1;
            const auto msg = line.find(": ", line.find(".cpp:", target)) + 2;
            out.push_back(line.substr(level_start, target - level_start) + " " + line.substr(msg));
        }
        seen_ = n;
        return out;
    }

  private:
    std::size_t seen_ = 0;
};

class Bus : public ::testing::Test {
  protected:
    void SetUp() override {
        BusLog::install();
        // Throws away the records of earlier tests, so each test sees only what it wrote itself.
        log.take();
    }
    AppCtx ctx{nullptr, make_shared_config(AppConfig::fresh())};
    BusLog log;
};

// One counter gives out both ids and tab numbers. Four subscriptions take 1 to 4, the tab number
// takes 5 and the next subscription takes 6. Only the subscriptions are stored, so five entries
// remain.
TEST_F(Bus, IdsCountFromOneAndShareTheCounterWithTabNumbers) {
    std::vector<Subscription> subs;
    for (int i = 0; i < 4; ++i) subs.push_back(ctx.subscribe_updates());
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(subs[i].id, i + 1);
    const std::uint64_t tab_number = ++ctx.next_id;
    const auto tab_sub = ctx.subscribe_updates();
    EXPECT_EQ(tab_number, 5u);
    EXPECT_EQ(tab_sub.id, 6u);
    EXPECT_EQ(ctx.subscribers.size(), 5u);
}

// Each subscriber's queue holds both messages in the order they were published and is empty after
// that. A delivery that succeeds writes no log record.
TEST_F(Bus, EverySubscriberGetsItsOwnCopyInPublishingOrder) {
    auto a = ctx.subscribe_updates();
    auto b = ctx.subscribe_updates();
    ctx.publish(AppMsg::OpenFile{"/tmp/x.log"});
    ctx.publish(AppMsg::Quit{});
    for (auto* s : {&a, &b}) {
        auto first = s->poll();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, AppMsg(AppMsg::OpenFile{"/tmp/x.log"}));
        auto second = s->poll();
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->is<AppMsg::Quit>());
        EXPECT_FALSE(s->poll());
    }
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Bus, PublishingWithoutSubscribersDoesNothing) {
    ctx.publish(AppMsg::Open{});
    EXPECT_TRUE(ctx.subscribers.empty());
    EXPECT_TRUE(log.take().empty());
}

// Destroying a Subscription does not remove it from ctx, so the count stays at 3 until a publish
// fails to send to the two dead ones. That publish logs one debug record per failed send and one
// info record with the count, then prunes them. The next publish finds nothing to prune and logs
// nothing.
TEST_F(Bus, ReleasedSubscribersAreDroppedByTheNextPublish) {
    auto live = ctx.subscribe_updates();
    {
        auto gone1 = ctx.subscribe_updates();
        auto gone2 = ctx.subscribe_updates();
    }
    EXPECT_EQ(ctx.subscribers.size(), 3u);
    ctx.publish(AppMsg::OpenFile{"/var/log/app.log"});
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{
                  "DEBUG Failed to publish msg 'OpenFile(\"/var/log/app.log\")': sending on a closed channel",
                  "DEBUG Failed to publish msg 'OpenFile(\"/var/log/app.log\")': sending on a closed channel",
                  "INFO Removed inactive subscribers: 2",
              }));
    EXPECT_EQ(ctx.subscribers.size(), 1u);
    EXPECT_TRUE(ctx.subscribers.contains(live.id));
    EXPECT_TRUE(live.poll());

    ctx.publish(AppMsg::NamespacesSelected{});
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(live.poll());
}

// Unsubscribing only stops new deliveries; "a" was queued before and can still be polled. A second
// unsubscribe of the same id and one of the unknown id 12345 are silent no-ops with no log record.
TEST_F(Bus, UnsubscribedQueueKeepsWhatItHasAndGetsNothingNew) {
    auto sub = ctx.subscribe_updates();
    ctx.publish(AppMsg::KubeContextSelected{"a"});
    ctx.unsubscribe(sub.id);
    ctx.unsubscribe(sub.id);
    ctx.unsubscribe(12345);
    ctx.publish(AppMsg::KubeContextSelected{"b"});
    auto m = sub.poll();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get<AppMsg::KubeContextSelected>()->context, "a");
    EXPECT_FALSE(sub.poll());
    EXPECT_TRUE(log.take().empty());
}

// The empty log shows that the moved-from object released nothing, so the channel stays open for
// the new owner.
TEST_F(Bus, MovedSubscriptionStaysLive) {
    auto sub = ctx.subscribe_updates();
    Subscription moved = std::move(sub);
    ctx.publish(AppMsg::Open{});
    EXPECT_TRUE(moved.poll());
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Bus, SetKubeCtxReplacesTheContext) {
    ctx.set_kube_ctx("one");
    EXPECT_EQ(ctx.kube_ctx, "one");
    ctx.set_kube_ctx(std::nullopt);
    EXPECT_FALSE(ctx.kube_ctx);
}

TEST(AppMsgDebugText, NamesTheVariantAndItsPayload) {
    PodData pod;
    pod.created_at = DateTime{std::chrono::seconds{1714558830}};
    pod.name = "web-1";
    pod.namespace_ = "shop";
    pod.selected = true;
    pod.containers = {"app", "side\"car"};
    pod.state = PodState::Running;
    PodData bare;
    LoadPodsData load{{pod, bare}, 1800, "kind-dev", false};
    struct Case {
        AppMsg msg;
        std::string text;
    } cases[] = {
        {AppMsg::KubeContextSelected{"kind-dev"}, "KubeContextSelected(\"kind-dev\")"},
        {AppMsg::NamespacesSelected{}, "NamespacesSelected"},
        {AppMsg::Quit{}, "Quit"},
        {AppMsg::Open{}, "Open"},
        {AppMsg::OpenFile{"/var/log/app.log"}, "OpenFile(\"/var/log/app.log\")"},
        {AppMsg::OpenFile{"q\"b\\t\tn\nr\rz\x01 it's é"},
         "OpenFile(\"q\\\"b\\\\t\\tn\\nr\\rz\\u{1} it's é\")"},
        {AppMsg::LoadSelectedPods{LoadPodsData{{}, -5, "", true}},
         "LoadSelectedPods(LoadPodsData { pods: [], since_seconds: -5, kube_context: \"\", "
         "load_previous_logs: true "
         "})"},
        {AppMsg::LoadSelectedPods{load},
         "LoadSelectedPods(LoadPodsData { pods: [PodData { created_at: Some(2024-05-01T10:20:30Z), name: "
         "\"web-1\", "
         "namespace: \"shop\", selected: true, containers: [\"app\", \"side\\\"car\"], state: Running }, "
         "PodData { "
         "created_at: None, name: \"\", namespace: \"\", selected: false, containers: [], state: Undefined "
         "}], "
         "since_seconds: 1800, kube_context: \"kind-dev\", load_previous_logs: false })"},
    };
    for (const auto& [msg, text] : cases) EXPECT_EQ(debug_text(msg), text);
}

// Changing the pod in the copy leaves the original as it was. Index 2 is the position of
// LoadSelectedPods in the variant.
TEST(AppMsgCopies, AreDeep) {
    AppMsg a = AppMsg::LoadSelectedPods{LoadPodsData{{PodData{}}, 1, "c", false}};
    AppMsg b = a;
    std::get<AppMsg::LoadSelectedPods>(b.value).data.pods[0].name = "changed";
    EXPECT_EQ(a.get<AppMsg::LoadSelectedPods>()->data.pods[0].name, "");
    EXPECT_EQ(a.value.index(), 2u);
}

// The phase must match exactly and case matters, so "running" and "" give Undefined. "Failed" maps
// to Terminated.
TEST(PodStateFromStatus, FollowsThePhaseExactly) {
    struct Case {
        std::optional<std::string_view> phase;
        PodState state;
    } cases[] = {{std::nullopt, PodState::Undefined}, {"Unknown", PodState::Undefined},
                 {"Pending", PodState::Pending},      {"Running", PodState::Running},
                 {"Failed", PodState::Terminated},    {"Succeeded", PodState::Succeeded},
                 {"running", PodState::Undefined},    {"", PodState::Undefined}};
    for (const auto& [phase, state] : cases)
        EXPECT_EQ(from_pod_status(phase), state) << phase.value_or("<none>");
    EXPECT_EQ(static_cast<int>(PodState::Succeeded), 4);
    EXPECT_EQ(debug_text(PodState::Terminated), "Terminated");
    EXPECT_EQ(NamespaceData::all(), (NamespaceData{"All", "", false, true}));
}

}  // namespace
}  // namespace veltra
