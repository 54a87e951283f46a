#pragma once
// The two tile areas of the window (the side views and the log tabs), the central panel that
// opens log tabs from bus messages, the menu bar, and the GUI zoom the menu bar changes.

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/about_view.hpp"
#include "views/app_view.hpp"
#include "views/log_pane_behavior.hpp"
#include "views/side_pane_behavior.hpp"

namespace veltra {

// A key pressed with Ctrl (the command modifier on Linux). Keys are SDL key codes: the character
// the key types in the user's keyboard layout, not its position.
struct KeyboardShortcut {
    int key = 0;
    const char* key_name = "";  // "O", "W", "1"

    // "Ctrl+O": the text shown beside a menu entry.
    std::string text() const { return std::string("Ctrl+") + key_name; }
    // True when the key went down in this frame while Ctrl was held (Shift or Alt may be held as
    // well); the press and the text it typed are then taken out of the frame's input so that no
    // widget sees them. On a layout without Latin letters a letter is the key at its US place.
    bool consume() const;
};

// What the frame loop hands the menu bar so that the entries show the texts of the keys it tests.
struct MenuShortcuts {
    KeyboardShortcut open;            // Ctrl+O
    KeyboardShortcut close_tab;       // Ctrl+W
    KeyboardShortcut toggle_sidebar;  // Ctrl+1
};
MenuShortcuts default_shortcuts();

class LogMainView {
  public:
    LogMainView(SideTree side_tree, LogTree log_tree, Subscription subscription, bool kubeconfig_loaded);

    SideTree side_tree;  // id "sidebar": the Context and Pods panes
    LogTree log_tree;    // id "logs": one pane per open log tab
    AboutView about_view;
    Subscription subscription;  // polled once per frame by the central panel
    bool sidebar_visible = true;
    bool kubeconfig_loaded = false;  // fixed for the run; without it there is no side panel
    // Picked in View > Theme; the frame loop applies it at the start of the next frame, where no
    // style value is pushed that could write the old theme back.
    std::optional<VeltraTheme> pending_theme;

    // Adds a tab to the root tab group and makes it the shown one; a new root is made when there
    // is none (as after "Close all").
    void add_log_pane(std::unique_ptr<AppView> view);
    // Closes the innermost active tab, if any, and activates some remaining tile.
    void close_active_log(AppCtx& ctx);

    // The central panel's content, into the current window: the About window, the log tree (or
    // "No logs loaded"), then at most one bus message.
    void default_central_panel(AppCtx& ctx);
    // The side panel's content, into the current window.
    void side_panel_body(AppCtx& ctx);
    // The menu bar's content, inside an open ImGui menu bar.
    void menu_bar(AppCtx& ctx, const MenuShortcuts& shortcuts);

  private:
    void handle_message(AppMsg msg, AppCtx& ctx);
};

// The saved searches marked to apply to every new tab, in stored order.
std::vector<SavedSearch> default_searches(const AppConfig& config);

// ---------------------------------------------------------------------------------------------
// [SECTION] GUI zoom
// ---------------------------------------------------------------------------------------------

// Scales the whole style and the fonts of a context. ImGui has no zoom of its own: the factor is
// kept per context and laid over the themed style at the start of every frame.

inline constexpr float kMinZoom = 0.2f;
inline constexpr float kMaxZoom = 5.0f;

float zoom_factor(const ImGuiContext& ctx);
void set_zoom_factor(ImGuiContext& ctx, float zoom);
// One step of "Zoom in" / "Zoom out": plus or minus 0.1, kept within 0.2 to 5.0, then to the
// nearest tenth (halves away from zero).
float zoom_step(float zoom, float delta);
// Sizes the program sets itself, which the scaled style does not cover, go through pt() (util).
// Lays the factor over the style; call at the start of every frame, before any window.
void apply_zoom(ImGuiContext& ctx);
// Ctrl with plus (or "=") zooms in, Ctrl with minus zooms out, as the menu entries do.
void handle_zoom_keys(ImGuiContext& ctx);

}  // namespace veltra
