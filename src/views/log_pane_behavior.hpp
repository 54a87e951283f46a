#pragma once
// The log tab area: its pane type, the behaviour that draws it (the custom log tab with its close
// button and context menu), and the two ways tabs enter and leave it outside of drawing.

#include <memory>
#include <optional>
#include <string>

#include "platform/tiles/behavior.hpp"
#include "platform/tiles/tree.hpp"
#include "views/app_view.hpp"

namespace veltra {

// One log tab: the view it hosts, owned through the view interface.
struct LogPane {
    std::unique_ptr<AppView> view;
};

using LogTree = tiles::Tree<LogPane>;
using LogTiles = tiles::Tiles<LogPane>;

// Built anew for every drawing of the log tree.
class TabBehavior final : public tiles::Behavior<LogPane> {
  public:
    explicit TabBehavior(AppCtx& ctx) : app_ctx(ctx) {}

    // The tab whose close button was clicked in this drawing; closed by the caller afterwards.
    std::optional<tiles::TileId> close_tile;
    AppCtx& app_ctx;

    tiles::PaneResponse pane_ui(const ImRect& rect, tiles::TileId tile, LogPane& pane) override;
    std::string tab_title_for_pane(tiles::TileId tile, LogPane& pane) override;
    tiles::ItemResponse tab_ui(LogTiles& tiles, tiles::TabBar& bar, ImGuiID id, tiles::TileId tile,
                               const tiles::TabState& state) override;
    tiles::SimplificationOptions simplification_options() override;
    ImU32 tab_bar_color(const ImGuiStyle& style) override;
    ImU32 tab_bg_color(const ImGuiStyle& style, LogTiles& tiles, tiles::TileId tile,
                       const tiles::TabState& state) override;
    std::optional<tiles::Stroke> tab_outline_stroke(const ImGuiStyle&, LogTiles&, tiles::TileId,
                                                    const tiles::TabState&) override {
        return std::nullopt;
    }
    ImU32 drag_preview_color(const ImGuiStyle& style) override;

  private:
    // The parts of a tab after its title and place: the context menu (opened by a secondary
    // click), then the close button centred at `centre`, `s` wide.
    void tab_menu(LogTiles& tiles, ImGuiID id, tiles::TileId tile, bool open, ImFont* font);
    void close_button(ImGuiID id, tiles::TileId tile, const tiles::TabState& state, ImVec2 centre, float s,
                      ImU32 text_color, ImFont* font);
    void tab_context_menu(LogTiles& tiles, tiles::TileId tile);
};

// The widest a tab title is drawn before it is cut with an ellipsis.
inline constexpr float kMaxTabTitleWidth = 200.0f;

// The title cut to `max_width` with a trailing ellipsis in the current font; `cut` tells whether
// anything was cut.
std::string elide_to_width(const std::string& text, float max_width, bool* cut = nullptr);

// Removes a tile from the store and closes what it held: a pane's view gets on_close first.
// Nothing when the tile is gone already.
void remove_log_tile(LogTiles& tiles, tiles::TileId tile, AppCtx& ctx);

// Adds a tab to the root tab group and shows it (see LogMainView::add_log_pane).
void add_log_pane(LogTree& tree, std::unique_ptr<AppView> view);

// Closes the innermost active tab (see LogMainView::close_active_log).
void close_active_log(LogTree& tree, AppCtx& ctx);

}  // namespace veltra
