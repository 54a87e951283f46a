// The log tab area's behaviour. Tabs are drawn by hand (title, close glyph, context menu) because
// the close button must not close the tile itself while the tree is drawn: the central panel does
// that after the whole tree has been drawn, so every view gets on_close exactly once.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "views/log_pane_behavior.hpp"

#include <imgui_internal.h>

#include <variant>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/text/utf8.hpp"
#include "views/log_main_view.hpp"
#include "views/log_view.hpp"
#include "views/style.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

// Log target under which tab closes are recorded.
constexpr const char* kTarget = "veltra::log_pane_behavior";
constexpr const char* kCloseGlyph = "\xEE\xB7\x9B";  // U+EDDB, "x" of the icon font
// Points of space on each side of the title, scaled by pt() before use.
constexpr float kTitlePadding = 8.0f;

// Prefers the font of the Button text style when a Style is attached to the current ImGui context
// and defines one; otherwise it uses whatever font is current, so tabs still draw without a style.
ImFont* button_font() {
    if (const Style* st = style_of(*ImGui::GetCurrentContext())) {
        if (auto it = st->text_styles.find(TextStyle::Button); it != st->text_styles.end())
            return font_for(it->second);
    }
    return ImGui::GetFont();
}

// In the current font at its current size (zoom included).
ImVec2 text_size(const std::string& text) {
    return ImGui::CalcTextSize(text.c_str());
}

}  // namespace

// Returns the text unchanged when it already fits. Otherwise it grows a prefix by whole UTF-8
// sequences and keeps the longest prefix that still fits once the ellipsis is appended. If not
// even the first character with the ellipsis fits, the result is the ellipsis alone, which can be
// wider than max_width.
std::string elide_to_width(const std::string& text, float max_width, bool* cut) {
    if (cut) *cut = false;
    if (text_size(text).x <= max_width) return text;
    if (cut) *cut = true;
    static const std::string kEllipsis = "\xE2\x80\xA6";  // U+2026
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Clamped to the bytes left, so a lead byte that announces more bytes than remain cannot
        // make substr read past the end.
        const std::size_t n = std::min(utf8_seq_len(static_cast<unsigned char>(text[i])), text.size() - i);
        std::string next = out + text.substr(i, n);
        if (text_size(next + kEllipsis).x > max_width) break;
        out = std::move(next);
        i += n;
    }
    return out + kEllipsis;
}

// Removal comes first and on_close runs only on what remove handed back, so a tile that is already
// gone gets no second on_close. A removed container is dropped without any callback.
void remove_log_tile(LogTiles& tiles, tiles::TileId tile, AppCtx& ctx) {
    auto removed = tiles.remove(tile);
    if (!removed) return;
    if (LogPane* pane = std::get_if<LogPane>(&*removed); pane && pane->view) pane->view->on_close(ctx);
}

// Hands the pane's rectangle and view to show_in_pane and never reports a request back to the
// tree.
tiles::PaneResponse TabBehavior::pane_ui(const ImRect& rect, tiles::TileId, LogPane& pane) {
    show_in_pane(rect, 2.0f, pane.view.get(), app_ctx);
    return tiles::PaneResponse::None;
}

// A pane without a view gets an empty title, which elide_to_width returns as it is.
std::string TabBehavior::tab_title_for_pane(tiles::TileId, LogPane& pane) {
    return pane.view ? pane.view->title().text : std::string();
}

namespace {

// A log tab's hover text has fonts and colours of its own (the context line small and grey, pods
// and containers indented); any other view's is plain.
void show_tab_hover_text(LogTiles& tiles, tiles::TileId tile) {
    LogPane* pane = tiles.pane(tile);
    if (!pane || !pane->view) return;
    // The dynamic_cast picks the styled path for log views. A LogView whose details_runs is empty
    // shows no tooltip and does not fall back to details().
    if (const auto* log = dynamic_cast<const LogView*>(pane->view.get())) {
        if (auto runs = log->details_runs()) {
            ImGui::BeginTooltip();
            text_runs(*runs);
            ImGui::EndTooltip();
        }
    } else if (auto details = pane->view->details()) {
        ImGui::SetTooltip("%s", details->c_str());
    }
}

// The tab's background and its title, centred left of the close button's room (`right`).
void draw_tab_face(const ImRect& rect, float right, const std::string& title, ImU32 bg, ImU32 text_color,
                   ImFont* font) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 half(pt(0.5f), pt(0.5f));
    // The fill is inset by half a point on every side. A zero colour (an inactive tab, see
    // tab_bg_color) skips the fill.
    if (bg != 0) dl->AddRectFilled(rect.Min + half, rect.Max - half, bg, 0.0f);
    const ImRect left(rect.Min, ImVec2(rect.Max.x - right, rect.Max.y));
    // Measured with the font that tab_ui pushed, the same font passed to AddText, so the centring
    // matches what is drawn.
    const ImVec2 drawn = text_size(title);
    dl->AddText(font, ImGui::GetFontSize(),
                ImVec2(left.GetCenter().x - drawn.x / 2.0f, left.GetCenter().y - drawn.y / 2.0f), text_color,
                title.c_str());
}

}  // namespace

tiles::ItemResponse TabBehavior::tab_ui(LogTiles& tiles, tiles::TabBar& bar, ImGuiID id, tiles::TileId tile,
                                        const tiles::TabState& state) {
    // Pushed so that every text_size call below, in elide_to_width and draw_tab_face, measures in
    // the font the tab is drawn with. It is popped before returning.
    ImFont* font = button_font();
    ImGui::PushFont(font);

    // The title, cut at 200 points, and the sizes that follow from its height.
    bool cut = false;
    const float pad = pt(kTitlePadding);
    const float max_width = pt(kMaxTabTitleWidth);
    const std::string title = elide_to_width(tab_title_for_tile(tiles, tile), max_width, &cut);
    ImVec2 title_size = text_size(title);
    // A cut title is given the full maximum as its width, so every elided tab is equally wide
    // however much room the ellipsis left over.
    if (cut) title_size.x = max_width;
    // The close button's side comes from the title's line height: a 26-point line gives a 20-point
    // square.
    const float s = title_size.y / 1.3f;
    // Room kept after the title: the padding, the button square and the item spacing before it.
    const float right = pad + s + ImGui::GetStyle().ItemSpacing.x;
    // Width is the title plus padding on both sides plus the close room. At a scale where pt
    // returns its argument, a 100-point title with s = 20 and ItemSpacing.x = 8 gives 100 + 16 +
    // (8 + 20 + 8) = 152.
    const ImRect rect = bar.allocate(title_size.x + 2.0f * pad + right);

    const tiles::ItemResponse response = tiles::interact(rect, id, tiles::Sense::ClickAndDrag);
    if (response.hovered) show_tab_hover_text(tiles, tile);
    // Called every frame and not only on the click, because the popup has to be begun again each
    // frame to stay open.
    tab_menu(tiles, id, tile, response.secondary_clicked, font);

    // A tab being dragged leaves a gap.
    if (response.visible && !state.is_being_dragged) {
        // White text on the active tab and in dark mode; dark grey for inactive tabs in light
        // mode.
        const ImU32 text_color = (current_visuals().dark_mode || state.active) ? IM_COL32(255, 255, 255, 255)
                                                                               : IM_COL32(41, 41, 41, 255);
        draw_tab_face(rect, right, title, tab_bg_color(ImGui::GetStyle(), tiles, tile, state), text_color,
                      font);
        // The square's right edge ends pad before the tab's right edge, and the square is centred
        // vertically.
        close_button(id, tile, state, ImVec2(rect.Max.x - (pad + s / 2.0f), rect.GetCenter().y), s,
                     text_color, font);
    }
    ImGui::PopFont();
    return response;
}

void TabBehavior::tab_menu(LogTiles& tiles, ImGuiID id, tiles::TileId tile, bool open, ImFont* font) {
    // Hashed from the tab's id, so each tab has a menu of its own.
    const ImGuiID menu_id = ImHashStr("tab_context_menu", 0, id);
    if (open) ImGui::OpenPopupEx(menu_id);
    if (!begin_popup_ex(menu_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoSavedSettings))
        return;
    // Menu items use the default font when one is set, not the button font that tab_ui pushed.
    ImGui::PushFont(ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault : font);
    tab_context_menu(tiles, tile);
    ImGui::PopFont();
    ImGui::EndPopup();
}

void TabBehavior::close_button(ImGuiID id, tiles::TileId tile, const tiles::TabState& state, ImVec2 centre,
                               float s, ImU32 text_color, ImFont* font) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Hit square of side s around the centre. Its id is hashed from the tab id, so it does not
    // clash with the tab's own drag and click.
    const ImRect square(centre - ImVec2(s / 2.0f, s / 2.0f), centre + ImVec2(s / 2.0f, s / 2.0f));
    const tiles::ItemResponse close =
        tiles::interact(square, ImHashStr("close_button", 0, id), tiles::Sense::Click);
    if (close.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Hover highlight: the square grown by 4 points on each side, with rounded corners.
        const ImVec2 grow(pt(4.0f), pt(4.0f));
        dl->AddRectFilled(square.Min - grow, square.Max + grow,
                          to_imgui_u32(current_visuals().active.bg_fill), pt(4.0f));
    }
    // The glyph shows only on the active tab or under the pointer, so an inactive tab shows
    // nothing there until it is hovered.
    if (state.active || close.hovered) {
        const ImVec2 glyph = text_size(kCloseGlyph);
        dl->AddText(font, ImGui::GetFontSize(), centre - glyph * 0.5f, text_color, kCloseGlyph);
    }
    // Only recorded; the caller removes the tile after the whole tree is drawn.
    if (close.clicked) {
        VLOG_INFO(kTarget, "Close tab: {}", tiles::to_string(tile));
        close_tile = tile;
    }
}

void TabBehavior::tab_context_menu(LogTiles& tiles, tiles::TileId tile) {
    // Unlike the close button, these items remove tiles at once. Close all walks every tile id,
    // containers included, and each pane view gets on_close through remove_log_tile.
    if (ImGui::MenuItem("Close all")) {
        for (tiles::TileId t : tiles.tile_ids()) remove_log_tile(tiles, t, app_ctx);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Close others")) {
        // Only panes are walked, so no container that holds the kept tab is removed.
        for (tiles::TileId t : tiles.pane_ids()) {
            if (t != tile) remove_log_tile(tiles, t, app_ctx);
        }
        ImGui::CloseCurrentPopup();
    }
}

tiles::SimplificationOptions TabBehavior::simplification_options() {
    tiles::SimplificationOptions o;
    o.prune_empty_tabs = true;
    o.prune_empty_containers = true;
    o.prune_single_child_tabs = true;
    o.prune_single_child_containers = true;
    // Asks that every pane sit under a tab group. The other options turn every pruning and joining
    // step on.
    o.all_panes_must_have_tabs = true;
    o.join_nested_linear_containers = true;
    return o;
}

ImU32 TabBehavior::tab_bar_color(const ImGuiStyle&) {
    return to_imgui_u32(current_visuals().extreme_bg);
}

ImU32 TabBehavior::tab_bg_color(const ImGuiStyle&, LogTiles&, tiles::TileId, const tiles::TabState& state) {
    // Inactive tabs get 0, which draw_tab_face reads as no fill.
    return state.active ? to_imgui_u32(current_visuals().selection_bg) : 0;
}

ImU32 TabBehavior::drag_preview_color(const ImGuiStyle&) {
    // Translucent blue at alpha 128 of 255.
    return to_imgui_u32(Color32::rgba(35, 71, 99, 128));
}

void add_log_pane(LogTree& tree, std::unique_ptr<AppView> view) {
    // The pane is inserted before the root is examined. If the root turns out not to be a
    // container, the pane stays in the store without a parent.
    const tiles::TileId p = tree.tiles.insert_pane(LogPane{std::move(view)});
    // A root id whose tile is no longer in the store is treated like no root: a new tab group
    // holding only this pane becomes the root.
    if (tree.root && tree.tiles.contains(*tree.root)) {
        tiles::Container* root = tree.tiles.container(*tree.root);
        if (!root) {
            // Left in the store without a parent; the next clean-up releases it.
            VLOG_WARN("veltra::log_main_view", "Expected root tile to be a container");
            return;
        }
        root->add_child(p);
        // Only a tab group has an active child; a linear container just gets the child appended.
        if (root->is_tabs()) root->set_active(p);
        return;
    }
    tree.root = tree.tiles.insert_tab_tile({p});
}

void close_active_log(LogTree& tree, AppCtx& ctx) {
    // Does nothing unless a root exists and is visible.
    if (!tree.root || !tree.tiles.is_visible(*tree.root)) return;
    const std::vector<tiles::TileId> path = tree.active_path();
    if (path.empty()) return;
    // The last id on the active path is the innermost active tile; it is removed and its view gets
    // on_close.
    remove_log_tile(tree.tiles, path.back(), ctx);
    const std::vector<tiles::TileId> left = tree.tiles.tile_ids();
    // The last remaining id in the store's order becomes active; nothing is made active when the
    // store is empty.
    if (!left.empty()) tree.make_active(left.back());
}

}  // namespace veltra
