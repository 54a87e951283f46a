#pragma once
// A tile tree: a store of panes and containers, a root, and the state that lives between frames
// (a tab being dragged, how far each tab bar is scrolled). Drawing it once per frame:
//   1. simplifies it with the behaviour's options and drops the tiles the root cannot reach,
//   2. lays it out in the given area and draws it through the behaviour (tab groups with their tab
//      bars, splits with draggable dividers, grids), one ImGui child window per visible pane,
//   3. follows a dragged tab: on release over a tab bar it joins that group, over the middle of a
//      pane area it joins that area's group, over an edge it splits the area on that side.
// The behaviour may change the store while it is called; whatever it removes is not drawn again in
// that frame, and what it adds is drawn from the next frame on.

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tiles/behavior.hpp"
#include "platform/tiles/container.hpp"
#include "platform/tiles/tile_id.hpp"
#include "platform/tiles/tile_store.hpp"

namespace veltra::tiles {

namespace detail {

// The behaviour as the pane-independent drawing code sees it.
struct TreeHooks {
    virtual ~TreeHooks() = default;
    virtual PaneResponse pane_ui(const ImRect& rect, TileId tile) = 0;
    virtual ItemResponse tab_ui(TabBar& bar, ImGuiID id, TileId tile, const TabState& state) = 0;
    virtual std::string tab_title(TileId tile) = 0;
    virtual float tab_bar_height(const ImGuiStyle& style) = 0;
    virtual ImU32 tab_bar_color(const ImGuiStyle& style) = 0;
    virtual ImU32 drag_preview_color(const ImGuiStyle& style) = 0;
};

struct TreeState {
    std::optional<TileId> dragged;
    std::map<TileId, float> tab_scroll;     // per tab group
    std::map<TileId, TileId> shown_active;  // per tab group: the active tab last scrolled into view
};

void draw_tree(const std::string& tree_id, std::optional<TileId>& root, TileStore& store, TreeState& state,
               TreeHooks& hooks, const ImRect& rect);

}  // namespace detail

template <class Pane>
class Tree {
  public:
    // `id` is hashed into the ImGui id stack of the window the tree is drawn in.
    Tree(std::string id, std::optional<TileId> root, Tiles<Pane> tiles)
        : root(root), tiles(std::move(tiles)), id_(std::move(id)) {}
    Tree(std::string id, Tiles<Pane> tiles) : Tree(std::move(id), std::nullopt, std::move(tiles)) {}

    std::optional<TileId> root;
    Tiles<Pane> tiles;

    const std::string& id() const { return id_; }

    // Draws into the rest of the current window's content region.
    void ui(Behavior<Pane>& behavior) {
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        ui(behavior, ImRect(min.x, min.y, min.x + avail.x, min.y + avail.y));
    }

    // Draws into `rect` (screen coordinates) of the current window.
    void ui(Behavior<Pane>& behavior, const ImRect& rect) {
        simplify(behavior.simplification_options());
        remove_unreachable();
        Hooks hooks(behavior, tiles);
        detail::draw_tree(id_, root, tiles, state_, hooks, rect);
    }

    void simplify(const SimplificationOptions& options) { tiles.simplify(root, options); }
    void remove_unreachable() { tiles.remove_unreachable(root); }

    // From the root down through the active children to a pane (see TileStore::active_path).
    std::vector<TileId> active_path() const { return tiles.active_path(root); }
    bool make_active(TileId id) { return tiles.make_active(id); }

    // The tile whose tab (or pane) is being dragged, if any.
    std::optional<TileId> dragged_tile() const { return state_.dragged; }

  private:
    class Hooks final : public detail::TreeHooks {
      public:
        Hooks(Behavior<Pane>& b, Tiles<Pane>& t) : b_(b), t_(t) {}
        PaneResponse pane_ui(const ImRect& rect, TileId tile) override {
            Pane* p = t_.pane(tile);
            return p ? b_.pane_ui(rect, tile, *p) : PaneResponse::None;
        }
        ItemResponse tab_ui(TabBar& bar, ImGuiID id, TileId tile, const TabState& state) override {
            return b_.tab_ui(t_, bar, id, tile, state);
        }
        std::string tab_title(TileId tile) override { return b_.tab_title_for_tile(t_, tile); }
        float tab_bar_height(const ImGuiStyle& style) override { return b_.tab_bar_height(style); }
        ImU32 tab_bar_color(const ImGuiStyle& style) override { return b_.tab_bar_color(style); }
        ImU32 drag_preview_color(const ImGuiStyle& style) override { return b_.drag_preview_color(style); }

      private:
        Behavior<Pane>& b_;
        Tiles<Pane>& t_;
    };

    std::string id_;
    detail::TreeState state_;
};

}  // namespace veltra::tiles
