#pragma once
// What the application tells a tile tree: how to draw a pane, what a tab says and how it looks, and
// how the tree tidies itself. Only pane_ui and tab_title_for_pane must be written; every other hook
// has a default. All hooks are called on the UI thread while the tree is drawn, inside the ImGui
// window the tree is drawn into; they may insert, remove and activate tiles of the store they get.
// Colours are ImGui colours (straight, not premultiplied, alpha).

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "platform/tiles/container.hpp"
#include "platform/tiles/tile_id.hpp"
#include "platform/tiles/tile_store.hpp"

namespace veltra::tiles {

enum class Sense { Click, ClickAndDrag };

// The outcome of one interactive area in one frame (left button unless named otherwise).
struct ItemResponse {
    ImRect rect;
    ImGuiID id = 0;
    bool visible = false;  // not clipped away
    bool hovered = false;
    bool held = false;               // pressed on this area and not yet released
    bool clicked = false;            // pressed and released on this area
    bool secondary_clicked = false;  // right button released on this area
    bool dragged = false;            // held and moved past the drag threshold (ClickAndDrag only)
};

// Registers `rect` as an item of the current window under `id` and senses the mouse on it. Later
// items inside the same rectangle (a close button on a tab) take the hover when the mouse is on them.
ItemResponse interact(const ImRect& rect, ImGuiID id, Sense sense);

// The strip of a tab group that holds its tabs. Tabs take their rectangles from left to right;
// the strip scrolls sideways when they do not fit.
class TabBar {
  public:
    TabBar(const ImRect& rect, float scroll) : rect_(rect), x_(rect.Min.x - scroll) {}

    // The area of the whole strip (what a tab's hover text is given).
    const ImRect& rect() const { return rect_; }
    // The next tab's rectangle: `width` wide, the strip's full height.
    ImRect allocate(float width);
    // How far the tabs reach to the right of the strip's left edge, scrolling ignored.
    float content_width(float scroll) const { return x_ + scroll - rect_.Min.x; }

  private:
    ImRect rect_;
    float x_;
};

struct TabState {
    bool active = false;            // the tab group shows this tab's content
    bool is_being_dragged = false;  // the tab is being dragged: it should leave a gap
};

struct Stroke {
    float width = 1.0f;
    ImU32 color = 0;
};

enum class PaneResponse { None, DragStarted };

// The default look of a tab, shared by Behavior::tab_ui: title with padding, optional close button.
struct DefaultTabLook {
    std::string title;
    ImU32 background = 0;
    std::optional<Stroke> outline;
    bool closable = false;
};
struct DefaultTabResult {
    ItemResponse response;
    bool close_clicked = false;
};
DefaultTabResult draw_default_tab(TabBar& bar, ImGuiID id, const TabState& state, const DefaultTabLook& look);

template <class Pane>
class Behavior {
  public:
    virtual ~Behavior() = default;

    // Draws the pane's content. `rect` is the pane's area; drawing happens in a child window that
    // covers exactly that area (no background, no padding, no scrolling of its own), whose ImGui id
    // depends only on the tile, so widget state follows the pane when it moves.
    // Return DragStarted to start dragging the pane (for panes that have no tab to drag).
    virtual PaneResponse pane_ui(const ImRect& rect, TileId tile, Pane& pane) = 0;

    virtual std::string tab_title_for_pane(TileId tile, Pane& pane) = 0;

    // A pane's title from tab_title_for_pane; a container's from its kind ("Tabs", "Grid", ...).
    virtual std::string tab_title_for_tile(Tiles<Pane>& tiles, TileId tile) {
        if (Pane* p = tiles.pane(tile)) return tab_title_for_pane(tile, *p);
        if (const Container* c = tiles.container(tile)) return std::string(kind_name(c->kind()));
        return {};
    }

    // Draws one tab in `bar` under the widget id `id` and returns its response: the tree activates
    // the tab when it is clicked and starts dragging it when it is dragged. A custom tab takes its
    // rectangle with bar.allocate() and senses it with interact(rect, id, Sense::ClickAndDrag).
    virtual ItemResponse tab_ui(Tiles<Pane>& tiles, TabBar& bar, ImGuiID id, TileId tile,
                                const TabState& state) {
        const ImGuiStyle& style = ImGui::GetStyle();
        DefaultTabLook look{tab_title_for_tile(tiles, tile), tab_bg_color(style, tiles, tile, state),
                            tab_outline_stroke(style, tiles, tile, state), is_tab_closable(tiles, tile)};
        DefaultTabResult r = draw_default_tab(bar, id, state, look);
        if (r.response.hovered) {
            if (auto text = tab_hover_text(tiles, tile, bar.rect())) ImGui::SetTooltip("%s", text->c_str());
        }
        if (r.close_clicked && on_tab_close(tiles, tile)) tiles.remove(tile);
        return r.response;
    }

    // Shown as the default tab's tooltip while it is hovered. `bar_rect` is the tab bar's area.
    virtual std::optional<std::string> tab_hover_text(Tiles<Pane>&, TileId, const ImRect& /*bar_rect*/) {
        return std::nullopt;
    }

    // Whether the default tab shows a close button.
    virtual bool is_tab_closable(Tiles<Pane>&, TileId) { return false; }
    // The default tab's close button was clicked; true lets the tree remove the tile (and so
    // release the pane), false keeps it.
    virtual bool on_tab_close(Tiles<Pane>&, TileId) { return true; }

    virtual SimplificationOptions simplification_options() { return {}; }

    virtual float tab_bar_height(const ImGuiStyle& style) {
        return ImGui::GetFontSize() + style.FramePadding.y * 2.0f + 4.0f;
    }
    virtual ImU32 tab_bar_color(const ImGuiStyle& style) {
        return ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_MenuBarBg]);
    }
    virtual ImU32 tab_bg_color(const ImGuiStyle& style, Tiles<Pane>&, TileId, const TabState& state) {
        return ImGui::ColorConvertFloat4ToU32(style.Colors[state.active ? ImGuiCol_TabActive : ImGuiCol_Tab]);
    }
    virtual std::optional<Stroke> tab_outline_stroke(const ImGuiStyle& style, Tiles<Pane>&, TileId,
                                                     const TabState& state) {
        if (!state.active) return std::nullopt;
        return Stroke{1.0f, ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Border])};
    }
    // The fill that shows where a dragged tile would land.
    virtual ImU32 drag_preview_color(const ImGuiStyle& style) {
        ImVec4 c = style.Colors[ImGuiCol_DragDropTarget];
        c.w *= 0.5f;
        return ImGui::ColorConvertFloat4ToU32(c);
    }
};

}  // namespace veltra::tiles
