// The tile areas, the central panel and the menu bar.
//
// [SECTION] shortcuts
// [SECTION] tile areas
// [SECTION] central panel and tab opening
// [SECTION] menu bar
// [SECTION] GUI zoom
#define IMGUI_DEFINE_MATH_OPERATORS
#include "views/log_main_view.hpp"

#include <SDL2/SDL_keycode.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dialog/file_dialog.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/keys.hpp"
#include "platform/shell/repaint.hpp"
#include "views/log_view.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

namespace {

// Log target passed to VLOG_INFO when a file tab is opened from a path.
constexpr const char* kTarget = "veltra::log_main_view";

// Looks up the font of a text style in the context's Style; when the context has no Style or the
// Style has no entry for that text style, it falls back to the current font.
ImFont* text_style_font(TextStyle ts) {
    if (const Style* st = style_of(*ImGui::GetCurrentContext())) {
        if (auto it = st->text_styles.find(ts); it != st->text_styles.end()) return font_for(it->second);
    }
    return ImGui::GetFont();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] shortcuts
// ---------------------------------------------------------------------------------------------

bool KeyboardShortcut::consume() const {
    return shell::take_shortcut(key);
}

// Key codes with the names shown in the menu, in the field order open, close_tab, toggle_sidebar.
MenuShortcuts default_shortcuts() {
    return MenuShortcuts{{SDLK_o, "O"}, {SDLK_w, "W"}, {SDLK_1, "1"}};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] tile areas
// ---------------------------------------------------------------------------------------------

LogMainView::LogMainView(SideTree side, LogTree logs, Subscription sub, bool kubeconfig)
    : side_tree(std::move(side)),
      log_tree(std::move(logs)),
      subscription(std::move(sub)),
      kubeconfig_loaded(kubeconfig) {}

// Qualified so the call reaches the free function: an unqualified name here would find this member
// first and recurse.
void LogMainView::add_log_pane(std::unique_ptr<AppView> view) {
    veltra::add_log_pane(log_tree, std::move(view));
}

void LogMainView::close_active_log(AppCtx& ctx) {
    veltra::close_active_log(log_tree, ctx);
}

void LogMainView::side_panel_body(AppCtx& ctx) {
    // The tree is drawn into the rectangle from the cursor to the end of the available region.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    SidePaneBehavior behavior(ctx);
    side_tree.ui(behavior, ImRect(min, min + avail));
    // The panel always fills its height, whatever the tree drew.
    ImGui::SetCursorScreenPos(min);
    // Skipped when the region has no area, so no item of zero or negative size is submitted.
    if (avail.x > 0.0f && avail.y > 0.0f) ImGui::Dummy(avail);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] central panel and tab opening
// ---------------------------------------------------------------------------------------------

std::vector<SavedSearch> default_searches(const AppConfig& config) {
    std::vector<SavedSearch> out;
    for (const SavedSearch& s : config.saved_searches) {
        // Cloned, so the new tab's searches are its own and the config keeps its entries.
        if (s.default_) out.push_back(s.clone());
    }
    return out;
}

void LogMainView::default_central_panel(AppCtx& ctx) {
    show_about_window(about_view);

    if (!log_tree.tiles.empty()) {
        TabBehavior behavior(ctx);
        log_tree.ui(behavior);
        // Closed only now, so the view is not released while the tree still draws it.
        if (behavior.close_tile) remove_log_tile(log_tree.tiles, *behavior.close_tile, ctx);
    } else {
        const char* text = "No logs loaded";
        ImFont* heading = text_style_font(TextStyle::Heading);
        ImGui::PushFont(heading);
        const ImVec2 size = ImGui::CalcTextSize(text);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Centres the text in the free region. For example, with 400x300 available and 100x20
        // text, the offset is (150, 140). ImMax keeps the offset at zero when the text is larger
        // than the region, so the text never starts above or left of the cursor.
        ImGui::SetCursorScreenPos(min + ImMax(ImVec2(0, 0), (avail - size) * 0.5f));
        ImGui::TextUnformatted(text);
        ImGui::PopFont();
    }

    // Polled after drawing, one message per frame; any further messages wait for later frames.
    if (auto msg = subscription.poll()) handle_message(std::move(*msg), ctx);
}

void LogMainView::handle_message(AppMsg msg, AppCtx& ctx) {
    if (auto* load = std::get_if<AppMsg::LoadSelectedPods>(&msg.value)) {
        // The config borrow is held until the branch ends, across load and add_log_pane.
        auto config = ctx.config->borrow();
        std::vector<SavedSearch> searches = default_searches(*config);
        auto view = std::make_unique<LogView>(ctx, true);
        view->load(load->data, std::move(searches), *ctx.kube_svc);
        add_log_pane(std::move(view));
    } else if (auto* open = std::get_if<AppMsg::OpenFile>(&msg.value)) {
        auto view = std::make_unique<LogView>(ctx, false);
        auto config = ctx.config->borrow();
        std::vector<SavedSearch> searches = default_searches(*config);
        VLOG_INFO(kTarget, "Loading log from path: {}", open->path);
        view->load(std::filesystem::path(open->path), std::move(searches), *ctx.kube_svc);
        add_log_pane(std::move(view));
    } else if (msg.is<AppMsg::Open>()) {
        auto view = std::make_unique<LogView>(ctx, false);
        auto config = ctx.config->borrow();
        std::vector<SavedSearch> searches = default_searches(*config);
        // Modal: no frame is drawn until the dialog closes. A cancelled dialog drops the new tab.
        if (std::optional<std::filesystem::path> picked = file_dialog().pick_file()) {
            view->load(std::move(*picked), std::move(searches), *ctx.kube_svc);
            add_log_pane(std::move(view));
        }
    }
    // KubeContextSelected, NamespacesSelected and Quit are for other holders.
}

// ---------------------------------------------------------------------------------------------
// [SECTION] menu bar
// ---------------------------------------------------------------------------------------------

namespace {

// In points; pt() scales it with the zoom.
constexpr float kMenuMinWidth = 100.0f;

// A zero-height dummy forces the menu's popup to be at least this wide, whatever its labels
// measure.
void reserve_menu_width() {
    ImGui::Dummy(ImVec2(pt(kMenuMinWidth), 0.0f));
}

// An entry after which the menu stays open.
bool menu_item_keep_open(const char* label, const char* shortcut) {
    // Pushed and popped around this one MenuItem, so only this entry leaves the popup open.
    ImGui::PushItemFlag(ImGuiItemFlags_SelectableDontClosePopup, true);
    const bool clicked = ImGui::MenuItem(label, shortcut);
    ImGui::PopItemFlag();
    return clicked;
}

}  // namespace

void LogMainView::menu_bar(AppCtx& ctx, const MenuShortcuts& shortcuts) {
    ImGuiContext& gui = *ImGui::GetCurrentContext();

    if (begin_menu("File")) {
        reserve_menu_width();
        if (ImGui::MenuItem("Open file", shortcuts.open.text().c_str())) ctx.publish(AppMsg::Open{});
        if (ImGui::MenuItem("Close active tab", shortcuts.close_tab.text().c_str())) close_active_log(ctx);
        // Only publishes Quit; whoever holds that message ends the run.
        if (menu_item_keep_open("Exit", nullptr)) ctx.publish(AppMsg::Quit{});
        ImGui::EndMenu();
    }

    if (begin_menu("View")) {
        reserve_menu_width();
        // Short-circuit: without a kubeconfig the entry is not submitted at all, as there is no
        // side panel to toggle.
        if (kubeconfig_loaded && ImGui::MenuItem("Sidebar", shortcuts.toggle_sidebar.text().c_str())) {
            sidebar_visible = !sidebar_visible;
        }
        // For example, from 1.0 this sets 1.1; zoom_step clamps and rounds the value.
        if (menu_item_keep_open("Zoom in", "Ctrl+Plus")) {
            set_zoom_factor(gui, zoom_step(zoom_factor(gui), 0.1f));
        }
        if (menu_item_keep_open("Zoom out", "Ctrl+Minus")) {
            set_zoom_factor(gui, zoom_step(zoom_factor(gui), -0.1f));
        }
        if (begin_menu("Theme")) {
            reserve_menu_width();
            // The mutable borrow lives until the Theme menu's block ends, covering both entries.
            auto config = ctx.config->borrow_mut();
            bool clicked = false;
            if (selectable_entry("Dark", config->theme == VeltraTheme::Dark,
                                 ImGuiSelectableFlags_DontClosePopups)) {
                config->theme = VeltraTheme::Dark;
                clicked = true;
            }
            if (selectable_entry("Light", config->theme == VeltraTheme::Light,
                                 ImGuiSelectableFlags_DontClosePopups)) {
                config->theme = VeltraTheme::Light;
                clicked = true;
            }
            // The entries use DontClosePopups, so the menu is closed here by hand, after the
            // config holds the new theme. pending_theme lets the frame loop apply the theme at the
            // next frame's start.
            if (clicked) {
                pending_theme = config->theme;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }

    if (begin_menu("Help")) {
        reserve_menu_width();
        if (ImGui::MenuItem("About")) {
            // Only the first About click asks for the version; later clicks reuse the stored
            // promise.
            if (!about_view.promise) {
                // The answer wakes the window, so the version line shows without any input.
                about_view.promise = ctx.kube_svc->get_version([] { shell::request_repaint(); });
            }
            // Recomputed on every open, so the window is centred on the current window size and
            // zoom.
            about_view.placement = get_wnd_center_pos(pt(400.0f), pt(100.0f));
            about_view.open = true;
        }
        ImGui::EndMenu();
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] GUI zoom
// ---------------------------------------------------------------------------------------------

namespace {

// zoom is the requested factor; applied is the factor last laid over the style and windows, so the
// next change rescales windows by the ratio of the two.
struct ZoomState {
    float zoom = 1.0f;
    float applied = 1.0f;
    std::optional<ImGuiStyle> unthemed_base;  // for contexts the style module never themed
};

// The mutex guards the map, which is keyed by context address.
struct ZoomStates {
    std::mutex mutex;
    std::map<const ImGuiContext*, ZoomState> by_context;
};

ZoomStates& zoom_states() {
    // A function-local static, so it is initialised once, on first use, even from several threads.
    static ZoomStates states;
    return states;
}

ZoomState& zoom_state(ImGuiContext& ctx) {
    ZoomStates& all = zoom_states();
    std::lock_guard lock(all.mutex);
    // try_emplace creates a 1.0 state on first touch, and the hook below is registered once per
    // context. std::map keeps references to its elements valid when other entries are inserted, so
    // the returned reference can outlive the lock.
    auto [it, fresh] = all.by_context.try_emplace(&ctx);
    if (fresh) {
        // Forgotten with its context, so a later context at the same address starts at 1.0.
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        // Captureless, so it converts to the plain function pointer the hook's Callback field
        // holds.
        hook.Callback = [](ImGuiContext* dying, ImGuiContextHook*) {
            ZoomStates& states = zoom_states();
            std::lock_guard l(states.mutex);
            states.by_context.erase(dying);
        };
        ImGui::AddContextHook(&ctx, &hook);
    }
    return it->second;
}

}  // namespace

float zoom_factor(const ImGuiContext& ctx) {
    ZoomStates& all = zoom_states();
    std::lock_guard lock(all.mutex);
    // Unlike zoom_state, this never inserts an entry: a context with no entry reads 1.0.
    auto it = all.by_context.find(&ctx);
    return it == all.by_context.end() ? 1.0f : it->second.zoom;
}

void set_zoom_factor(ImGuiContext& ctx, float zoom) {
    zoom_state(ctx).zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
}

float zoom_step(float zoom, float delta) {
    const float z = std::clamp(zoom + delta, kMinZoom, kMaxZoom);
    // Rounds to tenths after clamping, so steps never drift. For example, 1.04 + 0.1 = 1.14
    // becomes 1.1, and 4.95 + 0.1 clamps to 5.0.
    return std::round(z * 10.0f) / 10.0f;
}

void apply_zoom(ImGuiContext& ctx) {
    ZoomState& st = zoom_state(ctx);
    // Nothing is scaled and nothing needs undoing, so the style is left untouched. Returning from
    // 1.5 to 1.0 still runs the code below once, restoring the base style and rescaling windows by
    // 1/1.5.
    if (st.zoom == 1.0f && st.applied == 1.0f) return;
    const Style* themed = style_of(ctx);
    // The base is captured once, before any scaling. Each frame then rebuilds from unscaled
    // values, so the scaling never compounds.
    if (!themed && !st.unthemed_base) st.unthemed_base = ctx.Style;
    ctx.Style = themed ? themed->imgui : *st.unthemed_base;
    if (st.zoom != 1.0f) ctx.Style.ScaleAllSizes(st.zoom);
    ctx.IO.FontGlobalScale = st.zoom;
    // Windows are scaled by the change only. For example, going from 1.0 to 1.5 multiplies by 1.5,
    // and later frames at 1.5 multiply by 1.
    rescale_windows(ctx, st.zoom / st.applied);
    st.applied = st.zoom;
}

void handle_zoom_keys(ImGuiContext& ctx) {
    // Each key code is tested and consumed on its own, so "=", "+" and keypad plus all zoom in,
    // and two such presses in one frame give two steps.
    const KeyboardShortcut zoom_in[] = {{SDLK_EQUALS, "Plus"}, {SDLK_PLUS, "Plus"}, {SDLK_KP_PLUS, "Plus"}};
    const KeyboardShortcut zoom_out[] = {{SDLK_MINUS, "Minus"}, {SDLK_KP_MINUS, "Minus"}};
    for (const KeyboardShortcut& k : zoom_in) {
        if (k.consume()) set_zoom_factor(ctx, zoom_step(zoom_factor(ctx), 0.1f));
    }
    for (const KeyboardShortcut& k : zoom_out) {
        if (k.consume()) set_zoom_factor(ctx, zoom_step(zoom_factor(ctx), -0.1f));
    }
}

}  // namespace veltra
