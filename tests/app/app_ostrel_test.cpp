// The application root headless: start-up, the order of the frame's steps, dropped files, the
// three shortcuts, Quit, saving, the side panel's presence and slide, zoom keys and the update
// notice against the fake server on 127.0.0.1.
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app_test_util.hpp"
#include "fake_kube.hpp"
#include "platform/dialog/file_dialog.hpp"
#include "platform/shell/storage.hpp"
#include "support/gui_harness.hpp"
#include "views/log_view.hpp"
#include "views/ostrel.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeDialog final : public FileDialog {
  public:
    explicit FakeDialog(std::optional<fs::path> pick) : pick_(std::move(pick)) {}
    std::optional<fs::path> pick_file() override {
        ++calls;
        return pick_;
    }
    std::optional<fs::path> save_file(const SaveDialogOptions&) override { return std::nullopt; }
    int calls = 0;

  private:
    std::optional<fs::path> pick_;
};

class AppOstrel : public ::testing::Test {
  protected:
    void SetUp() override {
        keep_version_check_local();
        setenv("KUBECONFIG", (dir_.path() / "no-kubeconfig").c_str(), 1);
        theme(gui_, VeltraTheme::Light);
    }
    void TearDown() override {
        app_.reset();
        replace_file_dialog(nullptr);
    }

    void start(std::vector<std::string> args = {}, shell::Storage* storage = nullptr) {
        shell::CreationContext cc{gui_.context(), storage};
        app_ = Ostrel::create(cc, std::move(args));
        app_->frame_pause = 0ms;
    }

    // One frame; returns whether the application asked the shell to close the window.
    bool frame(std::vector<shell::DroppedFile> dropped = {}) {
        bool close = false;
        gui_.frame([&] {
            shell::Frame f(std::move(dropped), nullptr);
            app_->update(*gui_.context(), f);
            close = f.close_requested();
        });
        return close;
    }
    std::function<void()> body() {
        return [this] {
            shell::Frame f;
            app_->update(*gui_.context(), f);
        };
    }

    fs::path log_file(const std::string& name, int lines) const {
        fs::path p = dir_.path() / name;
        std::ofstream out(p);
        for (int i = 0; i < lines; ++i) out << "line " << i << "\n";
        return p;
    }

    std::vector<LogView*> tabs() const {
        std::vector<LogView*> out;
        for (tiles::TileId id : app_->log_main_view.log_tree.tiles.pane_ids()) {
            if (auto* v = dynamic_cast<LogView*>(app_->log_main_view.log_tree.tiles.pane(id)->view.get()))
                out.push_back(v);
        }
        return out;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (LogView* v : tabs()) out.push_back(v->title().text);
        return out;
    }

    TempDir dir_;
    HeadlessImGui gui_{ImVec2(1600, 800)};
    std::unique_ptr<Ostrel> app_;
    LogCapture log_;
};

TEST_F(AppOstrel, StartsEmptyWithTheRootSubscribedFirst) {
    start();
    EXPECT_EQ(app_->subscription.id, 1u);
    EXPECT_EQ(app_->log_main_view.subscription.id, app_->app_ctx.next_id);  // the central panel last
    EXPECT_FALSE(app_->log_main_view.kubeconfig_loaded);
    EXPECT_TRUE(app_->log_main_view.sidebar_visible);
    EXPECT_FALSE(app_->log_main_view.subscription.poll().has_value());
    frame();
    frame();
    EXPECT_TRUE(app_->log_main_view.log_tree.tiles.empty());  // "No logs loaded"
    EXPECT_EQ(ImGui::FindWindowByName("nav"), nullptr);       // no kubeconfig, no side panel
}

TEST_F(AppOstrel, OpensTheFirstArgumentOnlyInTheFirstFrame) {
    const fs::path first = log_file("app.log", 5);
    const fs::path second = log_file("other.log", 5);
    start({first.string(), second.string()});
    frame();
    ASSERT_EQ(titles(), (std::vector<std::string>{"app.log"}));
    EXPECT_TRUE(contains(log_.take(), "Loading log from path: " + first.string()));
    EXPECT_TRUE(eventually([&] { return tabs()[0]->get_row_count() == 5; }));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(tabs().size(), 1u);
}

TEST_F(AppOstrel, IgnoresAFirstArgumentThatIsNotUtf8) {
    start({"/tmp/\xff\xfe.log"});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(tabs().empty());
}

TEST_F(AppOstrel, FirstFrameIsInTheStoredTheme) {
    AppConfig dark = AppConfig::fresh();
    dark.theme = VeltraTheme::Dark;
    shell::KeyValueStore store({{"config", write_config(dark)}});
    start({}, &store);
    EXPECT_TRUE(current_visuals().dark_mode);
}

TEST_F(AppOstrel, DroppedFilesOpenOnePerFrameInOrder) {
    start();
    frame();
    std::vector<shell::DroppedFile> dropped;
    for (const char* name : {"one.log", "two.log", "three.log"})
        dropped.push_back({log_file(name, 1).string()});
    dropped.push_back({std::string("/tmp/bad-\xff.log")});
    dropped.push_back({std::nullopt});
    frame(std::move(dropped));
    EXPECT_EQ(titles(), (std::vector<std::string>{"one.log"}));
    frame();
    EXPECT_EQ(titles(), (std::vector<std::string>{"one.log", "two.log"}));
    frame();
    frame();
    frame();
    EXPECT_EQ(titles(), (std::vector<std::string>{"one.log", "two.log", "three.log"}));
}

TEST_F(AppOstrel, QuitClosesTheWindowAfterThatFrame) {
    start();
    EXPECT_FALSE(frame());
    app_->app_ctx.publish(AppMsg::Quit{});
    EXPECT_TRUE(frame());
}

TEST_F(AppOstrel, ShortcutsToggleTheSidebarCloseTabsAndOpenTheDialog) {
    start({log_file("a.log", 1).string()});
    frame();
    ASSERT_EQ(tabs().size(), 1u);

    gui_.key_mods(true);
    gui_.press(SDL_SCANCODE_1, body());
    EXPECT_FALSE(app_->log_main_view.sidebar_visible);  // toggled although no panel is ever drawn
    gui_.press(SDL_SCANCODE_1, body());
    EXPECT_TRUE(app_->log_main_view.sidebar_visible);

    gui_.press(SDL_SCANCODE_W, body());
    EXPECT_TRUE(tabs().empty());
    EXPECT_TRUE(contains(log_.take(), "Closing log view"));

    // Ctrl+O, cancelled: no tab; the tab made for it is dropped without being shown.
    replace_file_dialog(std::make_unique<FakeDialog>(std::nullopt));
    gui_.press(SDL_SCANCODE_O, body());
    EXPECT_TRUE(tabs().empty());
    gui_.key_mods(false);
    frame();
    app_->app_ctx.publish(AppMsg::NamespacesSelected{});
    const std::string records = log_.take();
    EXPECT_TRUE(contains(records, "Failed to publish msg 'NamespacesSelected': sending on a closed channel"));
    EXPECT_TRUE(contains(records, "Removed inactive subscribers: 1"));

    // Ctrl+O, a file picked.
    const fs::path picked = log_file("picked.log", 2);
    replace_file_dialog(std::make_unique<FakeDialog>(picked));
    gui_.key_mods(true);
    gui_.press(SDL_SCANCODE_O, body());
    gui_.key_mods(false);
    EXPECT_EQ(titles(), (std::vector<std::string>{"picked.log"}));
    EXPECT_FALSE(contains(log_.take(), "Loading log from path"));
}

TEST_F(AppOstrel, ZoomKeysStepByATenthWithinLimits) {
    start();
    gui_.key_mods(true);
    for (int i = 0; i < 3; ++i) gui_.press(SDL_SCANCODE_EQUALS, body());
    EXPECT_EQ(zoom_factor(*gui_.context()), 1.3f);
    frame();
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.3f);
    set_zoom_factor(*gui_.context(), 0.2f);
    gui_.press(SDL_SCANCODE_MINUS, body());
    EXPECT_EQ(zoom_factor(*gui_.context()), 0.2f);
    gui_.key_mods(false);
    EXPECT_EQ(zoom_step(5.0f, 0.1f), 5.0f);
}

// An open menu: its window keeps the menu margin of 5 on each side, and its title in the menu bar
// is filled with the open fill (220 in the light theme) under the dark text, not the selection blue.
TEST_F(AppOstrel, AnOpenMenuHasTheMenuMarginAndTheOpenFill) {
    start();
    frame();
    frame();
    // The first text of the menu bar is "File".
    ImGuiWindow* bar = ImGui::FindWindowByName("menu");
    ASSERT_NE(bar, nullptr);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    float left = FLT_MAX;
    for (const ImDrawVert& v : bar->DrawList->VtxBuffer)
        if (v.col == text) left = std::min(left, v.pos.x);
    ASSERT_LT(left, 100.0f);
    gui_.click(ImVec2(left + 4.0f, ImGui::GetFrameHeight() / 2.0f), body());
    gui_.mouse_move(ImVec2(800.0f, 600.0f));  // off the title, which would show the hover fill
    frame();
    ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Active);
    EXPECT_FLOAT_EQ(menu->WindowPadding.x, 5.0f);
    EXPECT_FLOAT_EQ(menu->WindowPadding.y, 5.0f);
    bool open_fill = false, selection_fill = false;
    for (const ImDrawVert& v : bar->DrawList->VtxBuffer) {
        open_fill = open_fill || v.col == IM_COL32(220, 220, 220, 255);
        selection_fill = selection_fill || v.col == IM_COL32(0, 71, 128, 255);
    }
    EXPECT_TRUE(open_fill);
    EXPECT_FALSE(selection_fill);
}

// Escape closes the open menu, a submenu together with the menu it hangs from, and a popup of the
// central panel, and changes nothing else: no entry is chosen, no tab closes, the window stays.
TEST_F(AppOstrel, EscapeClosesTheOpenMenuAndChangesNothingElse) {
    start({log_file("a.log", 3).string()});
    ASSERT_TRUE(eventually([&] {
        frame();
        return tabs().size() == 1 && tabs()[0]->get_row_count() == 3;
    }));
    frame();
    ImGuiContext& g = *gui_.context();
    // The menu titles, File, View and Help: the runs of text in the bar, left to right.
    ImGuiWindow* bar = ImGui::FindWindowByName("menu");
    ASSERT_NE(bar, nullptr);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    std::vector<float> xs;
    for (const ImDrawVert& v : bar->DrawList->VtxBuffer)
        if (v.col == text) xs.push_back(v.pos.x);
    std::sort(xs.begin(), xs.end());
    std::vector<ImVec2> menus;  // the first and the last x of each title
    for (std::size_t k = 0; k < xs.size(); ++k) {
        if (k == 0 || xs[k] - xs[k - 1] > 12.0f) menus.push_back(ImVec2(xs[k], xs[k]));
        menus.back().y = xs[k];
    }
    ASSERT_EQ(menus.size(), 3u);
    const float bar_y = ImGui::GetFrameHeight() / 2.0f;
    const auto nothing_else_changed = [&] {
        EXPECT_FALSE(frame());  // no Quit
        EXPECT_EQ(titles(), (std::vector<std::string>{"a.log"}));
        EXPECT_TRUE(app_->log_main_view.sidebar_visible);
        EXPECT_EQ(zoom_factor(g), 1.0f);
        EXPECT_FALSE(current_visuals().dark_mode);
        EXPECT_FALSE(app_->log_main_view.about_view.open);
    };
    const auto escape = [&] {
        gui_.press(SDL_SCANCODE_ESCAPE, body());
        EXPECT_EQ(g.OpenPopupStack.Size, 0);
        nothing_else_changed();
    };
    for (std::size_t k = 0; k < menus.size(); ++k) {
        SCOPED_TRACE(k);
        gui_.click(ImVec2((menus[k].x + menus[k].y) / 2.0f, bar_y), body());
        ASSERT_EQ(g.OpenPopupStack.Size, 1);
        // The pointer rests on the menu's first entry, as a person's does after opening it.
        ImGuiWindow* menu = g.OpenPopupStack[0].Window;
        gui_.mouse_move(ImVec2(menu->Pos.x + 30.0f, menu->Pos.y + 12.0f));
        frame();
        escape();
    }

    // View > Theme: the submenu opens under the pointer, and Escape closes it with View.
    gui_.click(ImVec2((menus[1].x + menus[1].y) / 2.0f, bar_y), body());
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* view = g.OpenPopupStack[0].Window;
    for (float y = view->Pos.y + 4.0f; y < view->Pos.y + view->Size.y && g.OpenPopupStack.Size < 2;
         y += 3.0f) {
        gui_.mouse_move(ImVec2(view->Pos.x + 30.0f, y));
        frame();
    }
    ASSERT_EQ(g.OpenPopupStack.Size, 2);
    escape();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);  // the pointer still on "Theme" opens nothing

    // The tab's context menu in the central panel.
    ImGuiWindow* central = ImGui::FindWindowByName("central");
    ASSERT_NE(central, nullptr);
    for (float y = central->Pos.y + 2.0f; y < central->Pos.y + 40.0f && g.OpenPopupStack.Size == 0; y += 3.0f)
        gui_.click(ImVec2(central->Pos.x + 20.0f, y), body(), 1);
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    escape();
}

// The central panel's margin of 2 points grows with the zoom like everything around it.
TEST_F(AppOstrel, TheCentralPanelMarginFollowsTheZoom) {
    start();
    for (const float zoom : {1.0f, 2.0f}) {
        set_zoom_factor(*gui_.context(), zoom);
        frame();
        frame();
        ImGuiWindow* central = ImGui::FindWindowByName("central");
        ASSERT_NE(central, nullptr);
        EXPECT_FLOAT_EQ(central->WindowPadding.x, 2.0f * zoom);
        EXPECT_FLOAT_EQ(central->WindowPadding.y, 2.0f * zoom);
    }
    set_zoom_factor(*gui_.context(), 1.0f);
}

TEST_F(AppOstrel, SaveStoresTheRecordUnderConfig) {
    start();
    app_->app_ctx.config->borrow_mut()->theme = VeltraTheme::Dark;
    shell::KeyValueStore store;
    app_->save(store);
    const auto text = store.get_string("config");
    ASSERT_TRUE(text.has_value());
    auto read = read_config(*text);
    ASSERT_TRUE(read.has_value()) << read.error().full();
    EXPECT_EQ(read->theme, VeltraTheme::Dark);
    EXPECT_FALSE(app_->persist_memory());
}

TEST_F(AppOstrel, SidePanelSlidesClosed) {
    auto kube = fake_kube::FakeKube::start_yaml("namespaces: [default]\n");
    ASSERT_TRUE(kube.has_value());
    const fs::path kubeconfig = dir_.path() / "kubeconfig";
    ASSERT_TRUE((*kube)->write_kubeconfig(kubeconfig).has_value());
    setenv("KUBECONFIG", kubeconfig.c_str(), 1);
    start();
    ASSERT_TRUE(app_->log_main_view.kubeconfig_loaded);
    frame();
    ImGuiWindow* nav = ImGui::FindWindowByName("nav");
    ASSERT_NE(nav, nullptr);
    EXPECT_FLOAT_EQ(nav->Size.x, 400.0f);

    app_->log_main_view.sidebar_visible = false;
    gui_.frame(body(), 0.04f);
    EXPECT_TRUE(nav->WasActive || nav->Active);
    EXPECT_GT(nav->Size.x, 0.0f);
    EXPECT_LT(nav->Size.x, 400.0f);
    gui_.frame(body(), 0.04f);
    gui_.frame(body(), 0.04f);
    gui_.frame(body(), 0.04f);
    EXPECT_FALSE(nav->Active);

    // Opened again after an idle spell: the first frame comes seconds after the last one.
    app_->log_main_view.sidebar_visible = true;
    gui_.frame(body(), 5.0f);
    EXPECT_TRUE(nav->Active);
    EXPECT_GT(nav->Size.x, 0.0f);
    EXPECT_LT(nav->Size.x, 200.0f) << "the panel jumped open";
}

// The first frame after an idle spell comes seconds after the last one: the panel still slides
// (a few frames, over about the animation time), it does not jump.
TEST(SideSlide, AfterAnIdleSpellTheSlideTakesFramesNotOneJump) {
    const float after_idle = side_slide_step(1.0f, 0.0f, 30.0f, false);
    EXPECT_GT(after_idle, 0.5f);
    EXPECT_LT(after_idle, 1.0f);
    // Opening after an idle spell with frames of 5 ms, 25 ms and half a second: at least three
    // frames, over about the animation time.
    for (const float dt : {0.005f, 0.025f, 0.5f}) {
        float open = side_slide_step(0.0f, 1.0f, 30.0f, false);
        float slid = 1.0f / 60.0f;
        int frames = 1;
        for (; open < 1.0f && frames < 100; ++frames) {
            open = side_slide_step(open, 1.0f, dt, true);
            slid += std::min(dt, 1.0f / 30.0f);
        }
        EXPECT_GE(frames, 3) << dt;
        EXPECT_NEAR(slid, kSideSlideSeconds, std::min(dt, 1.0f / 30.0f)) << dt;
    }
}

TEST_F(AppOstrel, LoadSelectedPodsOpensAKubernetesTabPerRequest) {
    auto kube = fake_kube::FakeKube::start_yaml(R"(
namespaces: [default]
pods:
  - name: web-7dbkx9m5p-x2k4p
    containers:
      - name: app
        lines: [{ago: 30, text: "one"}, {ago: 20, text: "ERROR two"}]
  - name: db-0
    containers: [{name: pg, lines: [{ago: 10, text: "ready"}]}]
)");
    ASSERT_TRUE(kube.has_value()) << kube.error().full();
    const fs::path kubeconfig = dir_.path() / "kubeconfig";
    ASSERT_TRUE((*kube)->write_kubeconfig(kubeconfig).has_value());
    setenv("KUBECONFIG", kubeconfig.c_str(), 1);
    start();
    frame();

    LoadPodsData request;
    request.kube_context = fake_kube::Contexts::cert;
    request.since_seconds = 1800;
    request.pods.push_back(
        PodData{std::nullopt, "web-7dbkx9m5p-x2k4p", "default", true, {"app"}, PodState::Running});
    request.pods.push_back(PodData{std::nullopt, "db-0", "default", true, {"pg"}, PodState::Running});
    app_->app_ctx.publish(AppMsg::LoadSelectedPods{request});
    app_->app_ctx.publish(AppMsg::LoadSelectedPods{request});
    frame();
    EXPECT_TRUE(contains(log_.take(), "Starting log stream"));
    frame();
    ASSERT_EQ(titles(), (std::vector<std::string>{"web (x2k4p) / db-0", "web (x2k4p) / db-0"}));
    // Two independent tabs, each with its own stream and the request it was opened for.
    for (LogView* tab : tabs()) {
        EXPECT_TRUE(tab->is_k8s());
        ASSERT_TRUE(tab->load_pods_data().has_value());
        EXPECT_EQ(*tab->load_pods_data(), request);
        EXPECT_TRUE(eventually([&] { return tab->get_row_count() == 3; })) << tab->get_row_count();
    }
    EXPECT_NE(tabs()[0]->log_stream()->data, tabs()[1]->log_stream()->data);
}

// The start-up check against the fake server's version file.
class AppUpdateNotice : public AppOstrel {
  protected:
    void SetUp() override {
        AppOstrel::SetUp();
        auto kube = fake_kube::FakeKube::start_yaml("namespaces: [default]\n");
        ASSERT_TRUE(kube.has_value());
        kube_ = std::move(*kube);
        const fs::path ca = dir_.path() / "ca.pem";
        write_file(ca, kube_->ca_pem());
        old_url_ = std::getenv("VELTRA_TEST_VERSION_URL");
        setenv("VELTRA_TEST_VERSION_URL", (kube_->server_url() + "/static/version.toml").c_str(), 1);
        setenv("VELTRA_TEST_VERSION_CA", ca.c_str(), 1);
    }
    void TearDown() override {
        AppOstrel::TearDown();
        setenv("VELTRA_TEST_VERSION_URL", old_url_.c_str(), 1);
        unsetenv("VELTRA_TEST_VERSION_CA");
    }

    bool notice_shown(const std::string& published, std::optional<std::set<std::string>> skipped) {
        kube_->set_static("/static/version.toml", "current = \"" + published + "\"\nmsg = \"Hello\"\n");
        AppConfig config = AppConfig::fresh();
        config.suppress_version_check = std::move(skipped);
        shell::KeyValueStore store({{"config", write_config(config)}});
        start({}, &store);
        EXPECT_TRUE(eventually([&] { return app_->update_notifier.promise.is_ready(); }));
        frame();
        frame();
        ImGuiWindow* w = ImGui::FindWindowByName("New version available");
        const bool shown = w && w->Active;
        app_.reset();
        return shown;
    }

    std::unique_ptr<fake_kube::FakeKube> kube_;
    std::string old_url_;
};

TEST_F(AppUpdateNotice, ShownForAnyOtherPublishedVersionNotSkipped) {
    EXPECT_TRUE(notice_shown("1.2.0", std::nullopt));
    EXPECT_TRUE(notice_shown("1.1.2", std::set<std::string>{}));
    EXPECT_FALSE(notice_shown("1.1.3", std::nullopt));
    EXPECT_FALSE(notice_shown("1.2.0", std::set<std::string>{"1.2.0"}));
    EXPECT_TRUE(notice_shown("1.2.1", std::set<std::string>{"1.2.0"}));
}

TEST_F(AppUpdateNotice, StaysHiddenForTheRunOnceDismissed) {
    kube_->set_static("/static/version.toml", "current = \"1.2.0\"\n");
    start();
    EXPECT_TRUE(eventually([&] { return app_->update_notifier.promise.is_ready(); }));
    frame();
    frame();
    ImGuiWindow* w = ImGui::FindWindowByName("New version available");
    ASSERT_TRUE(w && w->Active);
    app_->update_notifier.open = false;  // what "Remind me later" and the close button do
    frame();
    frame();
    EXPECT_FALSE(w->Active);
    EXPECT_FALSE(app_->app_ctx.config->borrow()->suppress_version_check.has_value());  // nothing stored
}

}  // namespace
}  // namespace veltra::test
