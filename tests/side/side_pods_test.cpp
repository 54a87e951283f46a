// The Pods pane in headless ImGui frames: the since-duration texts, ticking pods with select-all,
// a filter and row clicks, the load requests it publishes, and its failure record. Pod listings
// come from the fake API server over TLS.

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_kube.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "support/fake_kube_suite.hpp"
#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/pod_list_view.hpp"
#include "views/style.hpp"

using namespace veltra;
using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));

constexpr char kScenario[] = R"(
namespaces: [default, shop]
pods:
  - {name: api-1, namespace: default, phase: Running, containers: [app]}
  - {name: web, namespace: default, phase: Pending, containers: [app]}
  - {name: gateway-api, namespace: default, phase: Failed, containers: [app]}
  - {name: db, namespace: default, phase: Succeeded, containers: [app]}
  - {name: api-2, namespace: default, phase: Unknown, containers: [app]}
  - {name: shop-front, namespace: shop, phase: Running, containers: [app]}
)";

const ImVec2 kDisplay{480, 500};

class SidePods : public veltra::test::FakeKubeSuite<kScenario> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kube_);
        kube_->set_mode(fake_kube::Mode::Normal);
        ASSERT_TRUE(kube_->write_kubeconfig(scope_.dir.path / "config"));
        view_.emplace(ctx_.subscribe_updates());
        central_.emplace(ctx_.subscribe_updates());
    }
    void TearDown() override {
        view_->on_close(ctx_);
        view_.reset();
    }

    // One frame of the pane in a window of the whole display.
    void draw() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin(
            "pods_host", nullptr,
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        view_->show(ctx_);
        ImGui::End();
    }
    void frame() {
        gui_.frame([this] { draw(); });
    }
    std::function<void()> body() {
        return [this] { draw(); };
    }

    // The id of an item of the pane, as ImGui hashes `label` in the host window (under `scope`).
    ImGuiID id_of(const char* label, const char* scope = nullptr) {
        ImGuiID id = 0;
        gui_.frame([&] {
            ImGui::Begin("pods_host");
            if (scope) ImGui::PushID(scope);
            id = ImGui::GetID(label);
            if (scope) ImGui::PopID();
            ImGui::End();
        });
        return id;
    }

    // Where the pointer hovers the item: found by moving the pointer over the top of the pane.
    ImVec2 locate(ImGuiID id) {
        if (auto it = found_.find(id); it != found_.end()) return it->second;
        std::map<ImGuiID, std::pair<ImVec2, ImVec2>> seen;  // first and last probe on each item
        for (float y = 2; y < 70; y += 3) {
            for (float x = 2; x < kDisplay.x; x += 3) {
                gui_.mouse_move({x, y});
                frame();
                const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
                if (!hovered) continue;
                auto [it, fresh] = seen.try_emplace(hovered, ImVec2{x, y}, ImVec2{x, y});
                if (!fresh) it->second.second = {x, y};
            }
        }
        for (const auto& [item, probes] : seen)
            found_[item] = {(probes.first.x + probes.second.x) / 2, (probes.first.y + probes.second.y) / 2};
        gui_.mouse_move({-100, -100});
        frame();
        auto it = found_.find(id);
        EXPECT_NE(it, found_.end()) << "item not found";
        return it == found_.end() ? ImVec2{-100, -100} : it->second;
    }

    void click(ImVec2 at) {
        gui_.click(at, body());
        gui_.mouse_move({-100, -100});
        frame();
    }
    void type_into(ImVec2 box, const char* text) {
        click(box);
        gui_.text_input(text);
        frame();
        gui_.press(SDL_SCANCODE_RETURN, body());
    }

    // The centre of the checkbox of the shown row `row` of the pod table.
    ImVec2 pod_row(int row) {
        ImGuiID table_id = id_of("pods");
        ImGuiTable* table = ImGui::TableFindByID(table_id);
        EXPECT_NE(table, nullptr);
        if (!table) return {-100, -100};
        const float top = table->OuterRect.Min.y + 20.0f;
        return {table->OuterRect.Min.x + ImGui::GetStyle().CellPadding.x + 6.0f,
                top + (static_cast<float>(row) + 0.5f) * get_row_height_in_gui()};
    }
    float get_row_height_in_gui() {
        float h = 0;
        gui_.frame([&] { h = get_row_height(); });
        return h;
    }

    // Lists the pods of `namespaces` as the Context pane asks for it, and waits for the reply.
    void list_pods(std::vector<std::string> namespaces, const char* context = Contexts::cert) {
        ctx_.set_kube_ctx(std::string(context));
        std::vector<NamespaceData> entries;
        for (auto& n : namespaces) entries.push_back(NamespaceData{n, n, true, false});
        ctx_.namespaces = std::move(entries);
        ctx_.publish(AppMsg::NamespacesSelected{});
        frame();
        ASSERT_TRUE(view_->pods.has_value());
        ASSERT_TRUE(eventually([&] { return view_->pods->is_ready(); }));
        frame();
        (void)central_->poll();  // the NamespacesSelected copy
    }

    std::vector<std::string> ticked() {
        std::vector<std::string> out;
        if (auto* list = view_->pods_mut())
            for (const auto& p : *list)
                if (p.selected) out.push_back(p.name);
        return out;
    }
    std::optional<std::vector<std::string>> selected_names() const {
        if (!view_->selected_pods) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& p : *view_->selected_pods) out.push_back(p.name);
        return out;
    }

    KubeconfigScope scope_;
    test::HeadlessImGui gui_{kDisplay};
    AppCtx ctx_{std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh())};
    std::optional<PodListView> view_;
    std::optional<Subscription> central_;  // stands for the central panel
    std::map<ImGuiID, ImVec2> found_;
};

}  // namespace

TEST(SidePodsDuration, FormatDurationOfSpans) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},          {59, ""},      {60, "1m"},          {1800, "30m"},        {3600, "1h"},
        {3660, "1h 1m"},  {86400, "1d"}, {90060, "1d 1h 1m"}, {180300, "2d 2h 5m"}, {2678400, "31d"},
        {86460, "1d 1m"}, {-1, ""},      {-90060, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(format_duration(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

// Typed texts go through the pane's value box; the slider clamps and snaps what they give.
TEST_F(SidePods, TypedSinceTextsThroughTheValueBox) {
    EXPECT_EQ(view_->since_seconds, 1800);
    list_pods({"default"});  // ticks belong to a listing of the current context
    view_->selected_pods = std::vector<PodData>{PodData{}};  // enables the action group
    frame();
    const ImVec2 box = locate(id_of("##value", "since"));

    struct Case {
        const char* typed;
        std::int64_t seconds;
        const char* shown;
    };
    const Case cases[] = {
        {"1d 2h 3m", 93780, "1d 2h 3m"},
        {"2h", 7200, "2h"},
        {"90m", 5400, "1h 30m"},
        {"45", 60, "1m"},         // no unit: 0, raised to the minimum
        {"1.5h", 60, "1m"},       // no integer
        {"40d", 2678400, "31d"},  // clamped to the maximum
        {" 2h", 7200, "2h"},      // a leading space
        {"x 2h", 60, "1m"},       // the leftmost match is the empty one before "x"
        {"2d 2h 5m", 180300, "2d 2h 5m"},
        {"99999999999d", 60, "1m"},  // beyond 32 bits: that part counts 0
    };
    for (const auto& c : cases) {
        view_->since_seconds = 1800;
        type_into(box, c.typed);
        EXPECT_EQ(view_->since_seconds, c.seconds) << '"' << c.typed << '"';
        EXPECT_EQ(format_duration(std::chrono::seconds(view_->since_seconds)), c.shown) << c.typed;
    }
}

// Dragging: whole minutes inside the range, and the middle of the rail far below the middle of
// the range, as a logarithmic slider has it.
TEST_F(SidePods, DraggedSinceValuesAreWholeMinutesOnALogarithmicRail) {
    list_pods({"default"});
    view_->selected_pods = std::vector<PodData>{PodData{}};
    frame();
    const ImVec2 rail = locate(id_of("##slider", "since"));
    const auto drag_to = [&](float x) {
        gui_.mouse_move(rail);
        frame();
        gui_.mouse_down();
        frame();
        gui_.mouse_move({x, rail.y});
        frame();
        gui_.mouse_up();
        frame();
        return view_->since_seconds;
    };
    const std::int64_t middle = drag_to(rail.x);
    EXPECT_EQ((middle - kSinceMinSeconds) % kSinceStepSeconds, 0) << middle;
    EXPECT_GT(middle, 1000);
    EXPECT_LT(middle, 100000);
    EXPECT_EQ(drag_to(rail.x + 400), kSinceMaxSeconds);
    EXPECT_EQ(drag_to(rail.x - 400), kSinceMinSeconds);
    const std::int64_t near = drag_to(rail.x + 7);
    EXPECT_EQ((near - kSinceMinSeconds) % kSinceStepSeconds, 0) << near;
    EXPECT_GT(near, middle);
}

TEST(SidePodsDuration, ParsedPartsBeforeTheSlider) {
    EXPECT_EQ(parse_since("1d 2h 3m"), 93780);
    EXPECT_EQ(parse_since("40d"), 3456000);
    EXPECT_EQ(parse_since("45"), 0);
    EXPECT_EQ(parse_since("x 2h"), 0);
    EXPECT_EQ(SINCE_REGEX.size(), 54u);
}

TEST_F(SidePods, SelectAllWithAFilterTicksOnlyMatchingPods) {
    list_pods({"default"});
    ASSERT_NE(view_->pods_mut(), nullptr);
    EXPECT_EQ(view_->pods_mut()->size(), 5u);
    EXPECT_TRUE(ticked().empty());

    type_into(locate(id_of("##filter")), "API");  // the filter is lower-cased too
    click(locate(id_of("##select_all")));
    EXPECT_TRUE(view_->select_all);
    EXPECT_FALSE(view_->manual_selection);
    const std::vector<std::string> api{"api-1", "api-2", "gateway-api"};
    EXPECT_EQ(ticked(), api);
    EXPECT_EQ(selected_names(), api);

    // The Failed pod is the one shown as terminating, with a red dot.
    const PodData& failed = (*view_->pods_mut())[3];
    EXPECT_EQ(failed.state, PodState::Terminated);
    const PodStatusLook look = pod_status_look(failed.state);
    EXPECT_EQ(look.text, "Terminating");
    EXPECT_EQ(look.icon, "\u23FA");
    EXPECT_EQ(look.color, Color32::rgb(233, 64, 64));

    // A new listing starts unticked; select-all ticks what passes the filter at the next frame.
    list_pods({"default", "shop"});
    EXPECT_EQ(ticked(), api);

    // The last namespace unticked: no listing is asked for and the last one stays in place.
    LogMark mark;
    ctx_.namespaces.reset();
    ctx_.publish(AppMsg::NamespacesSelected{});
    frame();
    frame();
    EXPECT_EQ(count_of(mark.text(), "Loading pods"), 0u);
    ASSERT_NE(view_->pods_mut(), nullptr);
    EXPECT_EQ(view_->pods_mut()->size(), 6u);
    (void)central_->poll();
    // Ticking one again lists its pods.
    list_pods({"shop"});
    ASSERT_NE(view_->pods_mut(), nullptr);
    ASSERT_EQ(view_->pods_mut()->size(), 1u);
    EXPECT_EQ(view_->pods_mut()->front().name, "shop-front");
}

TEST_F(SidePods, RowClicksAreManualSelectionAndTheFilterStillUnticks) {
    list_pods({"default"});
    click(locate(id_of("##select_all")));
    EXPECT_EQ(ticked().size(), 5u);

    // The server lists pods by name: api-1, api-2, db, gateway-api, web. Unticking api-2 ends
    // select-all.
    click(pod_row(1));
    EXPECT_FALSE(view_->select_all);
    EXPECT_TRUE(view_->manual_selection);
    const std::vector<std::string> rest{"api-1", "db", "gateway-api", "web"};
    EXPECT_EQ(ticked(), rest);
    EXPECT_EQ(selected_names(), rest);

    click(pod_row(1));  // ticks api-2 again
    EXPECT_EQ(ticked().size(), 5u);

    // A filter unticks what it hides, also in manual selection; clearing it ticks nothing back.
    const ImVec2 filter = locate(id_of("##filter"));
    type_into(filter, "api");
    EXPECT_EQ(ticked(), (std::vector<std::string>{"api-1", "api-2", "gateway-api"}));
    click(filter);
    gui_.key_mods(true);
    gui_.press(SDL_SCANCODE_A, body());
    gui_.key_mods(false);
    gui_.press(SDL_SCANCODE_BACKSPACE, body());
    gui_.press(SDL_SCANCODE_RETURN, body());
    EXPECT_EQ(view_->filter, "");
    EXPECT_EQ(ticked(), (std::vector<std::string>{"api-1", "api-2", "gateway-api"}));
    EXPECT_EQ(selected_names(), (std::vector<std::string>{"api-1", "api-2", "gateway-api"}));
}

TEST_F(SidePods, LoadButtonsPublishTheTickedPodsThenClearTheTicks) {
    list_pods({"default"});
    const ImVec2 select_all = locate(id_of("##select_all"));
    // The action group is disabled until a pod is ticked: nothing of it can be hovered yet.
    EXPECT_FALSE(view_->selected_pods.has_value());
    click(pod_row(0));
    click(pod_row(1));
    click(pod_row(3));
    ASSERT_TRUE(view_->selected_pods.has_value());
    const ImVec2 load = locate(id_of("Load logs"));
    const ImVec2 previous = locate(id_of("\uED8C##previous"));
    type_into(locate(id_of("##value", "since")), "2h");
    EXPECT_EQ(view_->since_seconds, 7200);

    click(load);
    auto msg = central_->poll();
    ASSERT_TRUE(msg.has_value());
    const auto* request = msg->get<AppMsg::LoadSelectedPods>();
    ASSERT_NE(request, nullptr);
    std::vector<std::string> names;
    for (const auto& p : request->data.pods) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"api-1", "api-2", "gateway-api"}));
    EXPECT_EQ(request->data.pods[0].containers, (std::vector<std::string>{"app"}));
    EXPECT_EQ(request->data.since_seconds, 7200);
    EXPECT_EQ(request->data.kube_context, Contexts::cert);
    EXPECT_FALSE(request->data.load_previous_logs);
    EXPECT_FALSE(central_->poll().has_value());
    EXPECT_TRUE(ticked().empty());
    EXPECT_FALSE(view_->selected_pods.has_value());
    EXPECT_FALSE(view_->select_all);

    // Disabled again: a click on the button does nothing.
    click(load);
    EXPECT_FALSE(central_->poll().has_value());

    click(select_all);
    click(previous);
    msg = central_->poll();
    ASSERT_TRUE(msg.has_value());
    request = msg->get<AppMsg::LoadSelectedPods>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->data.pods.size(), 5u);
    EXPECT_TRUE(request->data.load_previous_logs);
    EXPECT_TRUE(ticked().empty());

    // Without a current context the click takes the selection and publishes nothing.
    click(select_all);  // ticks again: it was cleared by the load
    ASSERT_TRUE(view_->selected_pods.has_value());
    ctx_.set_kube_ctx(std::nullopt);
    click(load);
    EXPECT_FALSE(central_->poll().has_value());
    EXPECT_FALSE(view_->selected_pods.has_value());
    EXPECT_TRUE(ticked().empty());
}

// Ticks belong to one context's listing: once the namespaces are gone (another context picked,
// or every namespace unticked), "Load logs" has nothing to send.
TEST_F(SidePods, TicksAreClearedWhenTheNamespacesGoOrTheContextChanges) {
    for (const bool other_context : {false, true}) {
        SCOPED_TRACE(other_context ? "another context" : "namespaces unticked");
        list_pods({"default"});
        const ImVec2 load = locate(id_of("Load logs"));
        click(pod_row(0));
        click(pod_row(1));
        ASSERT_TRUE(view_->selected_pods.has_value());
        if (other_context) ctx_.set_kube_ctx(std::string("other-cluster"));
        ctx_.namespaces.reset();
        frame();
        EXPECT_FALSE(view_->selected_pods.has_value());
        EXPECT_TRUE(ticked().empty());
        click(load);
        EXPECT_FALSE(central_->poll().has_value());
    }
}

// "Load logs" sends the ticks the list shows: the pods of an earlier listing leave the selection
// when another namespace is ticked, and "Select all pods" picks the new list's pods.
TEST_F(SidePods, ANewListingReplacesTheSelection) {
    list_pods({"default"});
    const ImVec2 load = locate(id_of("Load logs"));
    click(pod_row(0));
    ASSERT_EQ(selected_names(), (std::vector<std::string>{"api-1"}));
    list_pods({"shop"});
    EXPECT_TRUE(ticked().empty());
    EXPECT_FALSE(view_->selected_pods.has_value());
    click(load);
    EXPECT_FALSE(central_->poll().has_value());

    const ImVec2 select_all = locate(id_of("##select_all"));
    click(select_all);
    list_pods({"default", "shop"});
    ASSERT_EQ(ticked().size(), 6u);
    EXPECT_EQ(selected_names()->size(), 6u);
    click(load);
    auto msg = central_->poll();
    ASSERT_TRUE(msg.has_value());
    ASSERT_NE(msg->get<AppMsg::LoadSelectedPods>(), nullptr);
    EXPECT_EQ(msg->get<AppMsg::LoadSelectedPods>()->data.pods.size(), 6u);
}

// In a narrow pane the Age column stays in view, as wide as its longest text: Pod gives up room.
TEST(SidePodsTable, AgeStaysWholeAndInViewInANarrowPane) {
    for (const float pane : {300.0f, 480.0f}) {
        SCOPED_TRACE(pane);
        test::HeadlessImGui gui({pane, 400});
        apply_theme(*gui.context(), VeltraTheme::Light);
        AppCtx ctx{std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh())};
        ctx.namespaces = std::vector<NamespaceData>{NamespaceData{"default", "default", true, false}};
        const DateTime now{std::chrono::seconds(1'700'000'000)};
        PodListView view(ctx.subscribe_updates(), [now] { return now; });
        view.first_show = false;
        auto [slot, filler] = make_pending<Result<std::vector<PodData>>>();
        // 12d 5h 3m old, the longest age text of the list.
        const DateTime created = now - std::chrono::seconds(12 * 86400 + 5 * 3600 + 3 * 60);
        filler.deliver(std::vector<PodData>{
            PodData{created, "checkout-api-7d9f8c6b5-x2x9z", "default", false, {"app"}, PodState::Running}});
        view.pods.emplace(std::move(slot));
        ImGuiTable* t = nullptr;
        float age_text = 0.0f;
        for (int i = 0; i < 4; ++i)
            gui.frame([&] {
                test::host_window([&] { view.show(ctx); });
                t = ImGui::TableFindByID(ImGui::FindWindowByName("host")->GetID("pods"));
                age_text = ImGui::CalcTextSize("12d 5h 3m").x;
            });
        ASSERT_NE(t, nullptr);
        const ImGuiTableColumn& age = t->Columns[2];
        EXPECT_GE(age.WidthGiven + 0.5f, age_text);
        EXPECT_LE(age.MaxX, pane);
        if (pane > 400.0f) {
            EXPECT_EQ(t->Columns[0].WidthRequest, 220.0f);  // room enough: as it starts
        }
        view.on_close(ctx);
    }
}

TEST_F(SidePods, FailedListingWritesItsRecordOncePerListing) {
    kube_->set_mode(fake_kube::Mode::ServerError);
    LogMark mark;
    list_pods({"default"});
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(count_of(mark.text(), "ERROR [veltra::pod_list_view] "), 1u) << mark.text();
    EXPECT_EQ(count_of(mark.text(), "Failed to load pods: "), 1u);

    // Refresh lists again and its failure gets its own record.
    click(locate(id_of("\uE95D##refresh")));
    ASSERT_TRUE(eventually([&] { return view_->pods->is_ready(); }));
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(count_of(mark.text(), "Failed to load pods: "), 2u);

    // Without a context a refresh keeps the failed listing as it is: no new listing, no record.
    kube_->set_mode(fake_kube::Mode::Normal);
    ctx_.set_kube_ctx(std::nullopt);
    click(locate(id_of("\uE95D##refresh")));
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(count_of(mark.text(), "Failed to load pods: "), 2u);
    EXPECT_EQ(view_->pods_mut(), nullptr);
}
