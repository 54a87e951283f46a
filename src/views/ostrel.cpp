// The application root: start-up and the per-frame loop.
//
// [SECTION] start-up
// [SECTION] frame loop
// [SECTION] panels
#define IMGUI_DEFINE_MATH_OPERATORS
#include "views/ostrel.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "pipeline/config.hpp"
#include "platform/dialog/file_dialog.hpp"
#include "platform/kube/env.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/shell/shell.hpp"
#include "platform/text/utf8.hpp"
#include "views/namespace_list_view.hpp"
#include "views/pod_list_view.hpp"
#include "views/style.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::ostrel";

// ---------------------------------------------------------------------------------------------
// [SECTION] start-up
// ---------------------------------------------------------------------------------------------

// The shell's store as the settings loader sees it.
class StorageAdapter final : public SettingsStore {
  public:
    explicit StorageAdapter(shell::Storage& storage) : storage_(storage) {}
    std::optional<std::string> get_string(std::string_view key) const override {
        return storage_.get_string(key);
    }
    void set_string(std::string_view key, std::string value) override {
        storage_.set_string(key, std::move(value));
    }

  private:
    shell::Storage& storage_;
};

// Settings, then the theme (so the first frame is already drawn in it), then the cluster service.
AppCtx make_app_ctx(shell::CreationContext& cc) {
    std::optional<StorageAdapter> store;
    if (cc.storage) store.emplace(*cc.storage);
    AppConfig config = load_config(store ? &*store : nullptr);
    if (cc.imgui) apply_theme(*cc.imgui, config.theme);
    SharedConfig shared = make_shared_config(std::move(config));
    auto kube_svc = std::make_unique<KubeSvc>();
    return AppCtx(std::move(kube_svc), std::move(shared));
}

SideTree make_side_tree(AppCtx& ctx) {
    SideTiles tiles;
    std::vector<tiles::TileId> panes;
    // Each side view is subscribed just before it is made, so the Context pane gets id 2 and the
    // Pods pane id 3 in every run.
    panes.push_back(
        tiles.insert_pane(SidePane{std::make_unique<NamespaceListView>(ctx.subscribe_updates())}));
    panes.push_back(tiles.insert_pane(SidePane{std::make_unique<PodListView>(ctx.subscribe_updates())}));
    const tiles::TileId root = tiles.insert_grid_tile(std::move(panes));
    return SideTree("sidebar", root, std::move(tiles));
}

// Whether the kubeconfig can be read. Without one the side panel stays hidden: that no file is
// there is only recorded, while a file that is there and cannot be read is told.
bool probe_kubeconfig(AppCtx& ctx) {
    const kube::Env env = kube::Env::process();
    auto loaded = kube::Kubeconfig::load(env);
    if (loaded) return true;
    bool any_there = false;
    for (const auto& path : kube::kubeconfig_paths(env)) {
        std::error_code ec;
        any_there = any_there || std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    }
    if (!any_there) {
        VLOG_INFO(kTarget, "No kubeconfig to read ({}); the cluster side panel is hidden",
                  loaded.error().full());
        return false;
    }
    VLOG_ERROR(kTarget, "Could not read the kubeconfig, the cluster side panel is hidden: {}",
               loaded.error().full());
    ctx.toasts.error("Could not read the kubeconfig: " + loaded.error().full());
    return false;
}

LogMainView make_log_main_view(AppCtx& ctx) {
    SideTree side = make_side_tree(ctx);
    LogTiles log_tiles;
    const tiles::TileId log_root = log_tiles.insert_tab_tile({});
    LogTree logs("logs", log_root, std::move(log_tiles));
    // Only whether it can be read matters here; the Context pane reads it again for its list.
    const bool kubeconfig_loaded = probe_kubeconfig(ctx);
    Subscription central = ctx.subscribe_updates();
    return LogMainView(std::move(side), std::move(logs), std::move(central), kubeconfig_loaded);
}

}  // namespace

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

std::unique_ptr<Ostrel> Ostrel::create(shell::CreationContext& cc, std::vector<std::string> args) {
    return std::make_unique<Ostrel>(cc, std::move(args));
}

Ostrel::Ostrel(shell::CreationContext& cc, std::vector<std::string> args)
    : app_ctx(make_app_ctx(cc)),
      subscription(app_ctx.subscribe_updates()),
      update_notifier(*app_ctx.kube_svc, app_ctx.config),
      log_main_view(make_log_main_view(app_ctx)) {
    // Every holder is subscribed by now, so each one gets the message.
    if (!args.empty() && is_valid_utf8(args.front())) app_ctx.publish(AppMsg::OpenFile{args.front()});
    // A file dialog open when the window is closed or SIGTERM comes ends unanswered, and the
    // program closes as it does otherwise.
    set_dialog_interrupt(&shell::close_pending);
}

Ostrel::~Ostrel() {
    set_dialog_interrupt({});
}

void Ostrel::save(shell::Storage& storage) {
    StorageAdapter store(storage);
    auto config = app_ctx.config->borrow();
    save_config(*config, store);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] frame loop
// ---------------------------------------------------------------------------------------------

void Ostrel::update(ImGuiContext& ctx, shell::Frame& frame) {
    // A theme picked in the last frame, before anything of this frame pushes a style value.
    if (auto theme = std::exchange(log_main_view.pending_theme, std::nullopt)) apply_theme(ctx, *theme);
    // What the toolkit would do itself: the zoom factor and its keys.
    apply_zoom(ctx);
    handle_zoom_keys(ctx);

    // Before anything is drawn, so that no widget of this frame sees the Escape that closed a menu.
    close_popup_on_escape();

    if (auto msg = subscription.poll(); msg && msg->is<AppMsg::Quit>()) frame.close();

    update_notifier.show();

    for (const shell::DroppedFile& file : frame.dropped_files()) {
        if (file.path && is_valid_utf8(*file.path)) app_ctx.publish(AppMsg::OpenFile{*file.path});
    }

    const MenuShortcuts shortcuts = default_shortcuts();
    if (shortcuts.toggle_sidebar.consume()) log_main_view.sidebar_visible = !log_main_view.sidebar_visible;
    if (shortcuts.open.consume()) app_ctx.publish(AppMsg::Open{});
    if (shortcuts.close_tab.consume()) log_main_view.close_active_log(app_ctx);

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec4 panel = to_imgui_vec4(current_visuals().panel_fill);
    const ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Panels are exactly as large as the layout makes them; ImGui's minimum window size would let
    // the menu bar's window reach over the panels below it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, panel);

    // The menu bar.
    const float menu_h = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, menu_h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    const bool menu_open = ImGui::Begin("menu", nullptr, panel_flags | ImGuiWindowFlags_MenuBar);
    ImGui::PopStyleVar();
    if (menu_open && ImGui::BeginMenuBar()) {
        log_main_view.menu_bar(app_ctx, shortcuts);
        ImGui::EndMenuBar();
    }
    ImGui::End();

    // The side panel, slid open or closed.
    float side_w = 0.0f;
    if (log_main_view.kubeconfig_loaded) {
        const float target = log_main_view.sidebar_visible ? 1.0f : 0.0f;
        const bool moving = side_openness_ != target;
        if (moving) {
            side_openness_ = side_slide_step(side_openness_, target, ImGui::GetIO().DeltaTime, side_moving_);
            shell::request_repaint();
        }
        side_moving_ = moving;
        if (side_openness_ > 0.0f) {
            side_w = pt(side_width_) * side_openness_;
            ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + menu_h));
            ImGui::SetNextWindowSize(ImVec2(side_w, vp->WorkSize.y - menu_h));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
            const bool nav_open = ImGui::Begin("nav", nullptr, panel_flags);
            ImGui::PopStyleVar();
            if (nav_open && side_openness_ == 1.0f) side_panel();
            ImGui::End();
        }
    }

    // The central panel takes the rest.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + side_w, vp->WorkPos.y + menu_h));
    ImGui::SetNextWindowSize(
        ImVec2(std::max(1.0f, vp->WorkSize.x - side_w), std::max(1.0f, vp->WorkSize.y - menu_h)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(2.0f), pt(2.0f)));
    const bool central_open = ImGui::Begin("central", nullptr, panel_flags);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (central_open) central_panel();
    ImGui::End();

    app_ctx.toasts.show();

    if (frame_pause.count() > 0) std::this_thread::sleep_for(frame_pause);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] panels
// ---------------------------------------------------------------------------------------------

void Ostrel::side_panel() {
    // Resizable from its right edge between 300 and 600 points.
    const float kGrip = pt(4.0f);
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::SetCursorScreenPos(ImVec2(min.x + size.x - kGrip, min.y));
    ImGui::InvisibleButton("resize", ImVec2(kGrip, std::max(1.0f, size.y)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
        side_width_ = std::clamp(side_width_ + ImGui::GetIO().MouseDelta.x / pt(1.0f), 300.0f, 600.0f);
    }
    ImGui::SetCursorScreenPos(min);
    ImGui::BeginChild("nav_body", ImVec2(size.x - kGrip, size.y), false, ImGuiWindowFlags_NoBackground);
    log_main_view.side_panel_body(app_ctx);
    ImGui::EndChild();
}

void Ostrel::central_panel() {
    log_main_view.default_central_panel(app_ctx);
}

}  // namespace veltra
