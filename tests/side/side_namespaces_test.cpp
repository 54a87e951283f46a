// The Context pane in headless frames against the fake API server over TLS: the context it picks by
// itself, a user's pick in the drop-down, the "All" tick rules with and without a filter, and the
// failures it reports once.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_kube.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "support/fake_kube_suite.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/namespace_list_view.hpp"
#include "views/ostrel.hpp"
#include "views/pod_list_view.hpp"
#include "views/style.hpp"

namespace veltra {
namespace {

using namespace kube_svc_test;
using fake_kube::Contexts;
using fake_kube::FakeKube;

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));

constexpr char kScenario[] = R"(
viewer_namespace: shop
namespaces: [default, kube-system, shop]
)";

// The pane as the side panel hosts it, with the root's subscription before it (ids 1 and 2) and a
// probe after it that sees every message published.
class ContextPane : public veltra::test::FakeKubeSuite<kScenario> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kube_);
        ASSERT_TRUE(kube_->write_kubeconfig(kubeconfig_path()));
        ImGui::SetCurrentContext(gui.context());
        apply_theme(*gui.context(), VeltraTheme::Light);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }

    std::string kubeconfig_path() const { return (scope_.dir.path / "config").string(); }

    // Builds the context and the pane; the settings hold `stored` as the last context.
    void make(std::optional<std::string> stored) {
        AppConfig config = AppConfig::fresh();
        config.context = std::move(stored);
        ctx.emplace(std::make_unique<KubeSvc>(), make_shared_config(std::move(config)));
        root.emplace(ctx->subscribe_updates());
        view.emplace(ctx->subscribe_updates());
        probe.emplace(ctx->subscribe_updates());
    }

    void body() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 600});
        ImGui::Begin(
            "pane", nullptr,
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        view->show(*ctx);
        ImGui::End();
    }
    void frame() {
        gui.frame([&] { body(); });
    }
    void click(ImVec2 at) {
        gui.click(at, [&] { body(); });
    }

    // Frames until the listing asked for has arrived.
    void until_listed() {
        ASSERT_TRUE(eventually([&] {
            frame();
            return view->namespaces_result && view->namespaces_result->is_ready();
        }));
        frame();
    }

    // Every message published since the last call, as debug texts.
    std::vector<std::string> published() {
        std::vector<std::string> out;
        while (auto msg = probe->poll()) out.push_back(debug_text(*msg));
        return out;
    }

    std::vector<NamespaceData>& list() {
        auto* result = view->namespaces_result->poll_mut();
        EXPECT_TRUE(result && *result);
        return **result;
    }
    // "All+ default shop+": every entry's label, "+" when ticked.
    std::string ticks() {
        std::string out;
        for (const auto& e : list()) out += (out.empty() ? "" : " ") + e.name + (e.selected ? "+" : "");
        return out;
    }
    static std::string names(const std::optional<std::vector<NamespaceData>>& list) {
        if (!list) return "none";
        std::string out;
        for (const auto& e : *list) out += (out.empty() ? "" : " ") + e.name + "/" + e.namespace_;
        return out;
    }

    // Centre of the checkbox in visible row `row` of the namespace table.
    ImVec2 row_at(int row) {
        ImGuiWindow* pane = ImGui::FindWindowByName("pane");
        ImGuiTable* t = ImGui::TableFindByID(pane->GetID("namespaces"));
        EXPECT_NE(t, nullptr);
        if (!t) return {};
        const float h = get_row_height();
        return {t->OuterRect.Min.x + ImGui::GetStyle().CellPadding.x + 7.0f,
                t->OuterRect.Min.y + h * (static_cast<float>(row) + 0.5f)};
    }

    // The Refresh button: below the drop-down's row and the separator line.
    ImVec2 refresh_at() const {
        const ImGuiStyle& st = ImGui::GetStyle();
        const float fh = ImGui::GetFrameHeight();
        return {st.WindowPadding.x + 8.0f,
                st.WindowPadding.y + fh + 2.0f * st.ItemSpacing.y + 1.0f + fh / 2.0f};
    }

    // Opens the drop-down and clicks entry `i` of its popup.
    void pick_context(int i) {
        const ImGuiStyle& st = ImGui::GetStyle();
        click({st.WindowPadding.x + 30.0f, st.WindowPadding.y + ImGui::GetFrameHeight() / 2.0f});
        frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_FALSE(g.OpenPopupStack.empty());
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const float step = ImGui::GetFrameHeight() + st.ItemSpacing.y;
        click({popup->Pos.x + popup->WindowPadding.x + 6.0f, popup->Pos.y + popup->WindowPadding.y +
                                                                 step * static_cast<float>(i) +
                                                                 ImGui::GetFrameHeight() / 2.0f});
    }

    KubeconfigScope scope_;
    test::HeadlessImGui gui{ImVec2(1000, 700)};
    std::optional<AppCtx> ctx;
    std::optional<Subscription> root;
    std::optional<NamespaceListView> view;
    std::optional<Subscription> probe;
};

TEST_F(ContextPane, PicksTheStoredContextElseTheFirstOnceTheNamesAreRead) {
    const std::string forbidden = Contexts::forbidden_ns;
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::string kubeconfig;  // empty: the fake server's own
        std::string chosen;      // the context set and published; empty: none
        std::string listed;      // labels of the listing, or the record of its failure
    };
    const Case cases[] = {
        {"no stored context", std::nullopt, "", Contexts::cert, "All default kube-system shop"},
        {"stored context", forbidden, "", forbidden, "shop"},
        {"stored context the kubeconfig lost", "gone", "", "gone",
         "Failed to load namespaces: context \"gone\" does not exist"},
        {"no context at all", std::nullopt, "apiVersion: v1\nkind: Config\ncontexts: []\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.kubeconfig.empty()) {
            std::ofstream(kubeconfig_path()) << c.kubeconfig;
        } else {
            ASSERT_TRUE(kube_->write_kubeconfig(kubeconfig_path()));
        }
        make(c.stored);
        LogMark mark;

        frame();  // reads the names
        EXPECT_FALSE(view->selected_context);
        EXPECT_TRUE(published().empty());
        frame();  // chooses
        EXPECT_EQ(view->selected_context, c.chosen);
        if (c.chosen.empty()) {
            EXPECT_FALSE(ctx->kube_ctx);
            EXPECT_TRUE(published().empty());
            // The toolbar is disabled: Refresh asks for nothing.
            click(refresh_at());
            for (int i = 0; i < 3; ++i) frame();
            EXPECT_FALSE(view->namespaces_result);
            continue;
        }
        EXPECT_EQ(ctx->kube_ctx, c.chosen);
        EXPECT_EQ(published(), std::vector<std::string>{"KubeContextSelected(\"" + c.chosen + "\")"});
        // The automatic choice is not the user's: the settings keep what they had.
        EXPECT_EQ(ctx->config->borrow()->context, c.stored);
        until_listed();
        if (c.listed.starts_with("Failed")) {
            for (int i = 0; i < 5; ++i) frame();
            EXPECT_EQ(count_of(mark.text(), c.listed), 1u) << mark.text();
            EXPECT_NE(mark.text().find("ERROR [veltra::namespace_list_view]"), std::string::npos);
            ASSERT_EQ(ctx->toasts.items().size(), 1u);
            const Toast& toast = ctx->toasts.items().front();
            EXPECT_EQ(toast.text, "Failed to load namespaces");
            EXPECT_EQ(toast.level, ToastLevel::Error);
            EXPECT_FALSE(toast.options.closable);
            EXPECT_EQ(toast.options.duration->count(), 3.5);
            EXPECT_TRUE(list().empty());
        } else {
            EXPECT_EQ(ticks(), c.listed);
        }
    }
}

TEST_F(ContextPane, UnreadableKubeconfigIsShownOnceAndTheStoredContextStillTried) {
    std::ofstream(kubeconfig_path()) << "clusters: [oops\n";
    make(std::string(Contexts::cert));
    LogMark mark;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_GE(ctx->toasts.items().size(), 1u);
    const Toast& toast = ctx->toasts.items().front();
    EXPECT_TRUE(toast.text.starts_with("Error: ")) << toast.text;
    EXPECT_EQ(toast.level, ToastLevel::Error);
    EXPECT_TRUE(toast.options.closable);
    EXPECT_TRUE(toast.options.show_progress);
    EXPECT_EQ(toast.options.duration->count(), 10.0);
    ASSERT_TRUE(view->contexts && *view->contexts);
    EXPECT_TRUE((*view->contexts)->empty());
    EXPECT_EQ(view->selected_context, Contexts::cert);
    until_listed();
    frame();
    EXPECT_EQ(count_of(mark.text(), "Failed to load namespaces: "), 1u) << mark.text();
    int errors = 0;
    for (const Toast& t : ctx->toasts.items()) errors += t.text.starts_with("Error: ");
    EXPECT_EQ(errors, 1);
}

TEST_F(ContextPane, AllAndNamedNamespacesExcludeEachOtherAcrossTheFilter) {
    make(std::nullopt);
    frame();
    frame();
    until_listed();
    (void)published();
    ASSERT_EQ(ticks(), "All default kube-system shop");

    struct Step {
        const char* filter;
        int click_row;  // visible row; -1: a frame without a click
        const char* ticks;
        const char* app_namespaces;
    };
    const Step steps[] = {
        {"", 1, "All default+ kube-system shop", "default/default"},
        {"", 0, "All+ default kube-system shop", "All/"},  // "All" unticks the named one
        // A filter in capitals hides "All" and keeps its tick until a named entry is ticked.
        {"SHO", -1, "All+ default kube-system shop", "All/"},
        {"SHO", 0, "All default kube-system shop+", "shop/shop"},
        {"", 1, "All default+ kube-system shop+", "default/default shop/shop"},
        {"kube", -1, "All default+ kube-system shop+", "default/default shop/shop"},
        {"", 1, "All default kube-system shop+", "shop/shop"},
        {"", 3, "All default kube-system shop", "none"},  // the last one unticked
        {"", 3, "All default kube-system shop+", "shop/shop"},
        {"", 0, "All+ default kube-system shop", "All/"},
        {"", 0, "All default kube-system shop", "none"},  // unticking "All" itself
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("filter '") + s.filter + "' row " + std::to_string(s.click_row));
        view->filter = s.filter;
        frame();
        if (s.click_row >= 0) click(row_at(s.click_row));
        frame();
        EXPECT_EQ(ticks(), s.ticks);
        EXPECT_EQ(names(ctx->namespaces), s.app_namespaces);
        EXPECT_EQ(names(view->namespaces), s.app_namespaces);
        const auto msgs = published();
        if (s.click_row >= 0)
            EXPECT_EQ(msgs, std::vector<std::string>{"NamespacesSelected"});
        else
            EXPECT_TRUE(msgs.empty());
    }
}

TEST_F(ContextPane, UsersPickClearsTheTicksListsAgainAndIsStored) {
    make(std::nullopt);
    frame();
    frame();
    until_listed();
    click(row_at(3));  // shop
    frame();
    ASSERT_EQ(names(ctx->namespaces), "shop/shop");
    (void)published();

    // The entry already shown: nothing at all.
    pick_context(0);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(published().empty());
    EXPECT_FALSE(ctx->config->borrow()->context);
    EXPECT_EQ(names(ctx->namespaces), "shop/shop");

    // Another one: the Pods pane sees no namespaces at once, the list comes again unticked.
    pick_context(1);
    EXPECT_EQ(view->selected_context, Contexts::token);
    EXPECT_EQ(ctx->kube_ctx, Contexts::token);
    EXPECT_FALSE(ctx->namespaces);
    EXPECT_EQ(ctx->config->borrow()->context, Contexts::token);
    EXPECT_EQ(published(), std::vector<std::string>{"KubeContextSelected(\"fake-token\")"});
    until_listed();
    EXPECT_EQ(ticks(), "All default kube-system shop");
    // The pane's own copy keeps the old ticks until the next tick change.
    EXPECT_EQ(names(view->namespaces), "shop/shop");

    // Refresh lists the current context again, unticked; the selection handed on stays.
    click(row_at(1));
    frame();
    ASSERT_EQ(names(ctx->namespaces), "default/default");
    LogMark mark;
    click(refresh_at());
    until_listed();
    EXPECT_EQ(count_of(mark.text(), "Loading namespaces in context 'fake-token'"), 1u);
    EXPECT_EQ(ticks(), "All default kube-system shop");
    EXPECT_EQ(names(ctx->namespaces), "default/default");
}

// The start-up subscribes the root, the Context pane, the Pods pane and the central panel in that
// order, and the side tree's grid holds the two panes in that order.
TEST_F(ContextPane, SideTreeHoldsTheContextThenThePodsPaneWithIdsTwoAndThree) {
    ScopedEnv version("VELTRA_TEST_VERSION_URL", "https://127.0.0.1:9/none");
    shell::CreationContext cc{gui.context(), nullptr};
    auto app = Ostrel::create(cc, {});
    const SideTree& side = app->log_main_view.side_tree;
    ASSERT_TRUE(side.root);
    const tiles::Container* grid = side.tiles.container(*side.root);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->kind(), tiles::ContainerKind::Grid);
    ASSERT_EQ(grid->children().size(), 2u);
    const auto* context =
        dynamic_cast<const NamespaceListView*>(side.tiles.pane(grid->children()[0])->view.get());
    const auto* pods = dynamic_cast<const PodListView*>(side.tiles.pane(grid->children()[1])->view.get());
    ASSERT_TRUE(context && pods);
    EXPECT_EQ(context->title().text, "Context");
    EXPECT_EQ(pods->title().text, "Pods");
    EXPECT_EQ(app->subscription.id, 1u);
    EXPECT_EQ(context->subscription.id, 2u);
    EXPECT_EQ(pods->subscription.id, 3u);
    EXPECT_EQ(app->log_main_view.subscription.id, 4u);
}

}  // namespace
}  // namespace veltra
