/*
 * Draws one frame of a tile tree and then handles a tab being dropped. A short-lived TreeUi walks
 * the tree from the root, dispatching each tile by kind, and records every tab bar and every
 * droppable content area in `bars_` and `bodies_` in drawing order. Once drawing is done,
 * follow_drag hit-tests the pointer against those records, newest first, so the innermost area
 * under the pointer wins. Drag, scroll and shown-tab state live in the caller's TreeState across
 * frames, while the records last only for this frame. Because every hook may change the store,
 * drawing looks tiles up again after each hook call instead of keeping pointers.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/tiles/tree.hpp"

namespace veltra::tiles::detail {
namespace {

constexpr float kGap = 4.0f;         // between the tiles of a split or grid; also the divider's grip
constexpr float kMinSize = 24.0f;    // a divider never squeezes a tile below this
constexpr float kEdgeZone = 0.25f;   // the outer quarter of an area splits it when a tab is dropped there
constexpr float kWheelStep = 40.0f;  // tab bar scrolling per wheel notch

// Center means the point lies outside every edge zone.
enum class Side { Center, Left, Right, Top, Bottom };

// One per drawn tab group: its bar and each tab's rectangle in the order drawn, kept for
// hit-testing the drop after the whole tree is drawn.
struct TabBarRecord {
    TileId tabs;
    ImRect bar;
    std::vector<std::pair<TileId, ImRect>> tabs_drawn;
};

// An area a dragged tab can land in. Pushed in drawing order, so an area nested inside another is
// recorded after it.
struct BodyRecord {
    TileId tile;
    ImRect rect;
    bool is_tab_group = false;  // a tab group's content area; otherwise a pane outside any tab group
};

// Where a release would put the dragged tile: into a tab group at `index`, wrapped with a lone
// pane into a new tab group, or beside `target` in a new split on `side`.
struct DropTarget {
    enum class Kind { IntoTabs, Wrap, Split } kind;
    TileId target;
    std::size_t index = 0;  // IntoTabs: position among the group's children
    Side side = Side::Center;
    ImRect preview;
};

// Converts the point to fractions of the width and height, takes its distance to each edge and
// picks the nearest edge if it lies within kEdgeZone. Example: rect 200×100 at the origin, point
// (30,60): distances 0.15, 0.85, 0.6, 0.4, so the result is Left, while (100,50) is 0.5 from every
// edge and gives Center. Ties go to the earlier entry (Left, Right, Top, Bottom), and a distance
// of exactly 0.25 still counts as an edge. The max with 1 keeps degenerate rects from dividing by
// zero.
Side side_of(const ImRect& r, ImVec2 p) {
    const float fx = (p.x - r.Min.x) / std::max(1.0f, r.GetWidth());
    const float fy = (p.y - r.Min.y) / std::max(1.0f, r.GetHeight());
    const std::pair<float, Side> d[] = {
        {fx, Side::Left}, {1.0f - fx, Side::Right}, {fy, Side::Top}, {1.0f - fy, Side::Bottom}};
    const auto* best =
        std::min_element(std::begin(d), std::end(d), [](auto& a, auto& b) { return a.first < b.first; });
    return best->first > kEdgeZone ? Side::Center : best->second;
}

// The half of `r` on `side`, shown as the preview of a split drop; Center gives the whole rect.
ImRect half_of(const ImRect& r, Side side) {
    const ImVec2 c = r.GetCenter();
    switch (side) {
        case Side::Left:
            return ImRect(r.Min, ImVec2(c.x, r.Max.y));
        case Side::Right:
            return ImRect(ImVec2(c.x, r.Min.y), r.Max);
        case Side::Top:
            return ImRect(r.Min, ImVec2(r.Max.x, c.y));
        case Side::Bottom:
            return ImRect(ImVec2(r.Min.x, c.y), r.Max);
        case Side::Center:
            break;
    }
    return r;
}

// Splits `extent` minus the gaps between `shares.size()` tiles in proportion to the shares.
std::vector<float> sizes_for(const std::vector<float>& shares, float extent) {
    const float n = static_cast<float>(shares.size());
    const float avail = std::max(0.0f, extent - kGap * (n - 1.0f));
    float total = 0.0f;
    for (float s : shares) total += s;
    std::vector<float> out;
    for (float s : shares) out.push_back(total > 0.0f ? avail * s / total : avail / n);
    return out;
}

// Tries every column count and keeps the one whose cells come closest to square, measured as
// |log(width/height)|. Example: 4 tiles in 400×100 give cells of 97×100 with 4 columns, against
// 198×48 with 2, so 4 wins. Ties keep the smaller count; when no count leaves cells of positive
// size, or n is below 1, the result is 1.
int auto_columns(int n, float w, float h) {
    int best = 1;
    float best_cost = std::numeric_limits<float>::infinity();
    for (int c = 1; c <= n; ++c) {
        const int r = (n + c - 1) / c;
        const float cw = (w - kGap * static_cast<float>(c - 1)) / static_cast<float>(c);
        const float ch = (h - kGap * static_cast<float>(r - 1)) / static_cast<float>(r);
        if (cw <= 0.0f || ch <= 0.0f) continue;
        const float cost = std::fabs(std::log(cw / ch));
        if (cost < best_cost) {
            best_cost = cost;
            best = c;
        }
    }
    return best;
}

// Lives for one frame. It holds references to the caller's store, state and hooks, and its records
// only describe what this frame drew.
class TreeUi {
  public:
    TreeUi(ImGuiID seed, TileStore& store, TreeState& state, TreeHooks& hooks)
        : seed_(seed), store_(store), state_(state), hooks_(hooks), style_(ImGui::GetStyle()) {}

    // `in_tab_group` tells a pane that its enclosing tab group has already recorded the area, so
    // it must not record itself as a separate drop area.
    void draw(TileId id, const ImRect& rect, bool in_tab_group) {
        if (!store_.contains(id) || !store_.is_visible(id)) return;
        const Container* c = store_.container(id);
        if (!c) return draw_pane(id, rect, in_tab_group);
        switch (c->kind()) {
            case ContainerKind::Tabs:
                return draw_tabs(id, rect);
            case ContainerKind::Horizontal:
            case ContainerKind::Vertical:
                return draw_linear(id, rect);
            case ContainerKind::Grid:
                return draw_grid(id, rect);
        }
    }

    void follow_drag(std::optional<TileId>& root);

  private:
    // Hashes the role and then the tile's id onto the tree's seed, so each tile gets a distinct
    // ImGui id per role that stays stable across frames.
    ImGuiID widget_id(const char* role, TileId tile) const {
        return ImHashData(&tile.value, sizeof tile.value, ImHashStr(role, 0, seed_));
    }

    // Rechecked after each hook call, because the application may have removed the tile, hidden it
    // or moved it elsewhere.
    bool still_child(TileId parent, TileId kid) const {
        const Container* c = store_.container(parent);
        return c && c->has_child(kid) && store_.contains(kid) && store_.is_visible(kid);
    }

    // A copy, so the loops over it stay valid even when hooks change the container.
    std::vector<TileId> drawable_children(TileId id) const {
        std::vector<TileId> out;
        if (const Container* c = store_.container(id)) {
            for (TileId kid : c->children()) {
                if (store_.contains(kid) && store_.is_visible(kid)) out.push_back(kid);
            }
        }
        return out;
    }

    void draw_pane(TileId id, const ImRect& rect, bool in_tab_group);
    void draw_tabs(TileId id, const ImRect& rect);
    void draw_linear(TileId id, const ImRect& rect);
    void draw_grid(TileId id, const ImRect& rect);
    // A divider between two neighbours along one axis; moves their boundary while it is dragged and
    // hands back the new size of the first one.
    std::optional<float> divider(ImGuiID id, const ImRect& grip, bool vertical_line, float first_start,
                                 float pair_size);

    bool is_inside_dragged(TileId tile) const;
    std::optional<DropTarget> drop_target(ImVec2 pos) const;
    void apply(const DropTarget& target, std::optional<TileId>& root);
    void replace_in_parent(TileId old_tile, TileId new_tile, std::optional<TileId> parent,
                           std::optional<TileId>& root);

    ImGuiID seed_;
    TileStore& store_;
    TreeState& state_;
    TreeHooks& hooks_;
    const ImGuiStyle& style_;
    std::vector<TabBarRecord> bars_;
    std::vector<BodyRecord> bodies_;
};

void TreeUi::draw_pane(TileId id, const ImRect& rect, bool in_tab_group) {
    if (!in_tab_group) bodies_.push_back({id, rect, false});
    ImGui::SetCursorScreenPos(rect.Min);
    const ImVec2 size = ImMax(rect.GetSize(), ImVec2(1.0f, 1.0f));  // zero would mean "the rest"
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // ImGui requires EndChild whatever BeginChild returned, hence EndChild outside the if.
    if (ImGui::BeginChild(widget_id("pane", id), size, false, flags)) {
        const PaneResponse r = hooks_.pane_ui(rect, id);
        // The pane's own UI may have removed it from the store; nothing more is done for it then.
        if (store_.contains(id)) {
            // Only one drag at a time: the first tile to report a drag start keeps it until
            // release.
            if (r == PaneResponse::DragStarted && !state_.dragged) state_.dragged = id;
            // A click anywhere in a pane gives it the focus, so "the active tab" follows the user
            // across splits.
            if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
                 ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
                store_.make_active(id);
            }
        }
    }
    ImGui::EndChild();
}

void TreeUi::draw_tabs(TileId id, const ImRect& rect) {
    // The bar never takes more than the whole rect, so the body has a height of zero or more.
    const float bar_h = std::min(rect.GetHeight(), hooks_.tab_bar_height(style_));
    const ImRect bar(rect.Min, ImVec2(rect.Max.x, rect.Min.y + bar_h));
    const ImRect body(ImVec2(rect.Min.x, bar.Max.y), rect.Max);
    ImGui::GetWindowDrawList()->AddRectFilled(bar.Min, bar.Max, hooks_.tab_bar_color(style_));

    // operator[] starts a new group at scroll 0.
    float& scroll = state_.tab_scroll[id];
    TabBar tab_bar(bar, scroll);
    TabBarRecord record{id, bar, {}};
    ImGui::PushClipRect(bar.Min, bar.Max, true);
    for (TileId kid : drawable_children(id)) {
        // The group itself may have been removed by an earlier tab's hook.
        if (!store_.contains(id)) break;
        if (!still_child(id, kid)) continue;  // removed by an earlier tab's hooks
        // container(id) is non-null here because still_child just checked it.
        const TabState tab_state{store_.container(id)->active() == kid, state_.dragged == kid};
        const ItemResponse r = hooks_.tab_ui(tab_bar, widget_id("tab", kid), kid, tab_state);
        // Recorded before the recheck below, so drop hit-testing sees every tab that took space in
        // the bar.
        record.tabs_drawn.emplace_back(kid, r.rect);
        if (!still_child(id, kid)) continue;
        // Clicks and drag starts are ignored while a drag is already in progress.
        if (r.clicked && !state_.dragged) store_.make_active(kid);
        if (r.dragged && !state_.dragged) state_.dragged = kid;
    }
    ImGui::PopClipRect();
    const Container* c = store_.container(id);
    if (!c) return;  // the group itself was removed while its tabs were drawn

    // Scrolling: by the wheel over the bar, and so that a newly active tab is in view.
    const float max_scroll = std::max(0.0f, tab_bar.content_width(scroll) - bar.GetWidth());
    const ImGuiIO& io = ImGui::GetIO();
    if (bar.Contains(io.MousePos) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        // A positive wheel value scrolls toward the first tab.
        scroll -= (io.MouseWheel + io.MouseWheelH) * kWheelStep;
    }
    if (std::optional<TileId> active = c->active()) {
        auto shown = state_.shown_active.find(id);
        // The active tab is brought into view only once after it changes, so the user can scroll
        // away from it afterwards.
        if (shown == state_.shown_active.end() || shown->second != *active) {
            for (const auto& [kid, r] : record.tabs_drawn) {
                if (kid != *active) continue;
                // Example: bar ends at x=300 and the tab at 340, so scroll grows by 40. The tabs
                // of this frame are already placed, so the shift appears when the bar is next
                // drawn.
                if (r.Max.x > bar.Max.x) scroll += r.Max.x - bar.Max.x;
                if (r.Min.x < bar.Min.x) scroll -= bar.Min.x - r.Min.x;
                // Only marked as shown when the active tab was actually drawn; otherwise the next
                // frame tries again.
                state_.shown_active[id] = *active;
            }
        }
    }
    scroll = std::clamp(scroll, 0.0f, max_scroll);
    // Both records are pushed before the active child is drawn, so anything nested in it is
    // recorded later and wins the reverse scan in drop_target.
    bars_.push_back(std::move(record));
    bodies_.push_back({id, body, true});

    // Only the active tab's content is drawn, and only if it is still a visible child after the
    // tab hooks.
    if (std::optional<TileId> active = c->active(); active && still_child(id, *active)) {
        draw(*active, body, true);
    }
}

std::optional<float> TreeUi::divider(ImGuiID id, const ImRect& grip, bool vertical_line, float first_start,
                                     float pair_size) {
    // The grip spans the gap between the two tiles, so it never overlaps their content.
    const ItemResponse r = interact(grip, id, Sense::ClickAndDrag);
    if (r.hovered || r.held)
        ImGui::SetMouseCursor(vertical_line ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    const ImGuiCol col = r.held      ? ImGuiCol_SeparatorActive
                         : r.hovered ? ImGuiCol_SeparatorHovered
                                     : ImGuiCol_Separator;
    const ImVec2 c = grip.GetCenter();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (vertical_line) {
        dl->AddLine(ImVec2(c.x, grip.Min.y), ImVec2(c.x, grip.Max.y), ImGui::GetColorU32(col));
    } else {
        dl->AddLine(ImVec2(grip.Min.x, c.y), ImVec2(grip.Max.x, c.y), ImGui::GetColorU32(col));
    }
    // A drag threshold of zero moves the divider from the first frame the grip is held. A pair too
    // small to give each side kMinSize is never resized.
    if (!r.held || !ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) || pair_size < 2.0f * kMinSize) {
        return std::nullopt;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Half the gap is subtracted so that the middle of the grip stays under the pointer. Example:
    // first_start 100, pointer at 260, pair 300: want = 158, inside [24, 276], so the first tile
    // becomes 158.
    const float want = (vertical_line ? mouse.x : mouse.y) - first_start - kGap * 0.5f;
    return std::clamp(want, kMinSize, pair_size - kMinSize);
}

void TreeUi::draw_linear(TileId id, const ImRect& rect) {
    const std::vector<TileId> kids = drawable_children(id);
    if (kids.empty()) return;
    const bool horizontal = store_.container(id)->as_linear()->dir == LinearDir::Horizontal;
    std::vector<float> shares;
    // The floor of 1e-4 keeps a zero share from collapsing a tile or making the total zero.
    for (TileId kid : kids) shares.push_back(std::max(1e-4f, store_.container(id)->as_linear()->share(kid)));
    const float origin = horizontal ? rect.Min.x : rect.Min.y;
    std::vector<float> sizes = sizes_for(shares, horizontal ? rect.GetWidth() : rect.GetHeight());

    // Sums the current sizes each time, so a divider moved earlier in this loop shifts every later
    // start.
    auto start_of = [&](std::size_t i) {
        float s = origin;
        for (std::size_t k = 0; k < i; ++k) s += sizes[k] + kGap;
        return s;
    };
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
        const float start = start_of(i);
        const float at = start + sizes[i];
        const ImRect grip = horizontal ? ImRect(at, rect.Min.y, at + kGap, rect.Max.y)
                                       : ImRect(rect.Min.x, at, rect.Max.x, at + kGap);
        const float pair = sizes[i] + sizes[i + 1];
        // The id is keyed on the first tile of the pair, so a held divider keeps its identity from
        // frame to frame.
        if (auto first = divider(widget_id("split", kids[i]), grip, horizontal, start, pair)) {
            const float pair_share = shares[i] + shares[i + 1];
            // The pair's combined share is kept, so the other tiles keep their sizes. Example:
            // shares 1 and 1, pair 200, new first size 150: shares become 1.5 and 0.5.
            shares[i] = pair_share * *first / pair;
            shares[i + 1] = pair_share - shares[i];
            sizes[i] = *first;
            sizes[i + 1] = pair - *first;
            if (Container* c = store_.container(id)) {
                // Written back to the container so the new split holds in later frames.
                c->as_linear()->shares[kids[i]] = shares[i];
                c->as_linear()->shares[kids[i + 1]] = shares[i + 1];
            }
        }
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
        // Drawing an earlier child may have removed or hidden this one.
        if (!still_child(id, kids[i])) continue;
        const float start = start_of(i);
        const ImRect r = horizontal ? ImRect(start, rect.Min.y, start + sizes[i], rect.Max.y)
                                    : ImRect(rect.Min.x, start, rect.Max.x, start + sizes[i]);
        draw(kids[i], r, false);
    }
}

void TreeUi::draw_grid(TileId id, const ImRect& rect) {
    const std::vector<TileId> kids = drawable_children(id);
    if (kids.empty()) return;
    Grid& grid = *store_.container(id)->as_grid();
    const int n = static_cast<int>(kids.size());
    // A fixed column count is clamped to 1..n; otherwise the count is chosen from the rect's shape
    // each frame.
    const int cols =
        grid.columns ? std::clamp(*grid.columns, 1, n) : auto_columns(n, rect.GetWidth(), rect.GetHeight());
    const int rows = (n + cols - 1) / cols;
    // When the number of columns or rows changes, the shares reset to equal. Example: a fifth tile
    // in a 2-column grid makes 3 rows, so row_shares becomes {1,1,1}. These shares live in the
    // grid itself, so divider moves persist.
    if (grid.column_shares.size() != static_cast<std::size_t>(cols)) grid.column_shares.assign(cols, 1.0f);
    if (grid.row_shares.size() != static_cast<std::size_t>(rows)) grid.row_shares.assign(rows, 1.0f);
    std::vector<float> widths = sizes_for(grid.column_shares, rect.GetWidth());
    std::vector<float> heights = sizes_for(grid.row_shares, rect.GetHeight());

    auto starts = [](const std::vector<float>& sizes, float origin) {
        std::vector<float> out;
        for (float s : sizes) {
            out.push_back(origin);
            origin += s + kGap;
        }
        return out;
    };
    // One pass per axis: the dividers between columns run the full height, those between rows the
    // full width.
    for (int axis = 0; axis < 2; ++axis) {
        const bool columns = axis == 0;
        std::vector<float>& sizes = columns ? widths : heights;
        std::vector<float>& shares = columns ? grid.column_shares : grid.row_shares;
        const std::vector<float> begin = starts(sizes, columns ? rect.Min.x : rect.Min.y);
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            const float at = begin[i] + sizes[i];
            const ImRect grip = columns ? ImRect(at, rect.Min.y, at + kGap, rect.Max.y)
                                        : ImRect(rect.Min.x, at, rect.Max.x, at + kGap);
            const int index = static_cast<int>(i);
            // The divider's index is hashed onto the grid's id, which keeps each row and column
            // divider distinct.
            const ImGuiID div_id =
                ImHashData(&index, sizeof index, widget_id(columns ? "grid_col" : "grid_row", id));
            const float pair = sizes[i] + sizes[i + 1];
            if (auto first = divider(div_id, grip, columns, begin[i], pair)) {
                const float pair_share = shares[i] + shares[i + 1];
                shares[i] = pair_share * *first / pair;
                shares[i + 1] = pair_share - shares[i];
                sizes[i] = *first;
                sizes[i + 1] = pair - *first;
            }
        }
    }
    // Recomputed after the dividers, so tiles follow this frame's moves.
    const std::vector<float> xs = starts(widths, rect.Min.x);
    const std::vector<float> ys = starts(heights, rect.Min.y);
    for (int k = 0; k < n; ++k) {
        if (!still_child(id, kids[k])) continue;
        // Filled row by row; the last row may be partly empty.
        const int col = k % cols;
        const int row = k / cols;
        draw(kids[k], ImRect(xs[col], ys[row], xs[col] + widths[col], ys[row] + heights[row]), false);
    }
}

// True when `tile` is the dragged tile or lies anywhere below it. `seen` stops the walk if the
// parent links ever form a cycle. Needs a dragged tile.
bool TreeUi::is_inside_dragged(TileId tile) const {
    std::set<TileId> seen;
    for (std::optional<TileId> cur = tile; cur && seen.insert(*cur).second; cur = store_.parent_of(*cur)) {
        if (*cur == *state_.dragged) return true;
    }
    return false;
}

std::optional<DropTarget> TreeUi::drop_target(ImVec2 pos) const {
    const TileId dragged = *state_.dragged;
    const std::optional<TileId> dragged_parent = store_.parent_of(dragged);
    // Dropping the only tab of a group back onto that group would change nothing.
    auto alone_in = [&](TileId tabs) {
        const Container* c = store_.container(tabs);
        return dragged_parent == tabs && c && c->children().size() == 1;
    };

    // Tab bars are tested before content areas, newest record first. A bar under the pointer
    // decides the result even when it refuses the drop.
    for (auto it = bars_.rbegin(); it != bars_.rend(); ++it) {
        if (!it->bar.Contains(pos)) continue;
        const Container* c = store_.container(it->tabs);
        if (!c || is_inside_dragged(it->tabs) || alone_in(it->tabs)) return std::nullopt;
        std::size_t slot = 0;
        while (slot < it->tabs_drawn.size() && it->tabs_drawn[slot].second.GetCenter().x < pos.x) ++slot;
        // Past every tab, or when the tab at the slot is no longer a child, the tile goes to the
        // end of the group.
        std::size_t index = c->children().size();
        float x = it->tabs_drawn.empty() ? it->bar.Min.x : it->tabs_drawn.back().second.Max.x;
        if (slot < it->tabs_drawn.size()) {
            const auto& kids = c->children();
            auto found = std::find(kids.begin(), kids.end(), it->tabs_drawn[slot].first);
            // The drawn order can skip hidden children, so the slot is mapped to the tab's real
            // position among the children.
            if (found != kids.end()) index = static_cast<std::size_t>(found - kids.begin());
            x = it->tabs_drawn[slot].second.Min.x;
        }
        return DropTarget{DropTarget::Kind::IntoTabs, it->tabs, index, Side::Center,
                          ImRect(x - 2.0f, it->bar.Min.y, x + 2.0f, it->bar.Max.y)};
    }
    for (auto it = bodies_.rbegin(); it != bodies_.rend(); ++it) {
        if (!it->rect.Contains(pos)) continue;
        if (!store_.contains(it->tile) || is_inside_dragged(it->tile)) return std::nullopt;
        if (it->is_tab_group && alone_in(it->tile)) return std::nullopt;
        const Side side = side_of(it->rect, pos);
        // An edge zone always splits, whether the area is a tab group or a lone pane.
        if (side != Side::Center) {
            return DropTarget{DropTarget::Kind::Split, it->tile, 0, side, half_of(it->rect, side)};
        }
        if (it->is_tab_group) {
            return DropTarget{DropTarget::Kind::IntoTabs, it->tile,
                              store_.container(it->tile)->children().size(), Side::Center, it->rect};
        }
        // The middle of a pane that has no tab group makes a new tab group holding that pane and
        // the dragged tile.
        return DropTarget{DropTarget::Kind::Wrap, it->tile, 0, Side::Center, it->rect};
    }
    return std::nullopt;
}

// `parent` is read before the new container is inserted, because afterwards that container also
// lists `old_tile` as a child. A tile with no parent only takes over when it was the root.
void TreeUi::replace_in_parent(TileId old_tile, TileId new_tile, std::optional<TileId> parent,
                               std::optional<TileId>& root) {
    if (parent) {
        if (Container* p = store_.container(*parent)) p->replace_child(old_tile, new_tile);
    } else if (root == old_tile) {
        root = new_tile;
    }
}

void TreeUi::apply(const DropTarget& target, std::optional<TileId>& root) {
    const TileId dragged = *state_.dragged;
    switch (target.kind) {
        case DropTarget::Kind::IntoTabs: {
            std::size_t index = target.index;
            if (const Container* c = store_.container(target.target);
                c && store_.parent_of(dragged) == target.target) {
                const auto& kids = c->children();
                auto at = std::find(kids.begin(), kids.end(), dragged);
                if (static_cast<std::size_t>(at - kids.begin()) < index) --index;
            }
            store_.detach(dragged);
            if (Container* c = store_.container(target.target)) c->insert_child(index, dragged);
            break;
        }
        case DropTarget::Kind::Wrap: {
            // The dragged tile is detached first, so it is not counted among the target's old
            // neighbours and the new container is its only parent.
            store_.detach(dragged);
            const std::optional<TileId> parent = store_.parent_of(target.target);
            const TileId tabs = store_.insert_tab_tile({target.target, dragged});
            replace_in_parent(target.target, tabs, parent, root);
            break;
        }
        case DropTarget::Kind::Split: {
            store_.detach(dragged);
            const std::optional<TileId> parent = store_.parent_of(target.target);
            const bool before = target.side == Side::Left || target.side == Side::Top;
            std::vector<TileId> kids = before ? std::vector<TileId>{dragged, target.target}
                                              : std::vector<TileId>{target.target, dragged};
            const bool sideways = target.side == Side::Left || target.side == Side::Right;
            const TileId split = store_.insert_container(sideways ? Container::horizontal(std::move(kids))
                                                                  : Container::vertical(std::move(kids)));
            replace_in_parent(target.target, split, parent, root);
            break;
        }
    }
    // The dropped tile becomes the shown tab and the focus path leads to it.
    store_.make_active(dragged);
}

void TreeUi::follow_drag(std::optional<TileId>& root) {
    if (!state_.dragged) return;
    // The application removed the dragged tile, so the drag ends with nothing applied.
    if (!store_.contains(*state_.dragged)) {
        state_.dragged.reset();
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    const std::optional<DropTarget> target = drop_target(io.MousePos);
    // The foreground list draws above every window, so the preview and title show over any pane.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    if (target)
        fg->AddRectFilled(target->preview.Min, target->preview.Max, hooks_.drag_preview_color(style_));

    // The dragged tab's title follows the pointer.
    const std::string title = hooks_.tab_title(*state_.dragged);
    const ImVec2 text = ImGui::CalcTextSize(title.c_str());
    const ImVec2 at = io.MousePos + ImVec2(12.0f, 12.0f);
    const ImVec2 pad(6.0f, 3.0f);
    fg->AddRectFilled(at, at + text + pad * 2.0f, ImGui::GetColorU32(ImGuiCol_PopupBg), 3.0f);
    fg->AddRect(at, at + text + pad * 2.0f, ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    fg->AddText(at + pad, ImGui::GetColorU32(ImGuiCol_Text), title.c_str());

    // Any release ends the drag. Without a valid target the tile stays where it was.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (target) apply(*target, root);
        state_.dragged.reset();
    }
}

}  // namespace

void draw_tree(const std::string& tree_id, std::optional<TileId>& root, TileStore& store, TreeState& state,
               TreeHooks& hooks, const ImRect& rect) {
    // The tree's id is hashed into the current window's id stack, so two trees with different ids
    // do not share widget state.
    TreeUi ui(ImGui::GetID(tree_id.c_str()), store, state, hooks);
    // Drawing must come before follow_drag, which reads the records that drawing fills in.
    if (root) ui.draw(*root, rect, false);
    ui.follow_drag(root);
    // Forget the scroll state of tab groups that are gone.
    std::erase_if(state.tab_scroll, [&](const auto& e) { return !store.contains(e.first); });
    std::erase_if(state.shown_active, [&](const auto& e) { return !store.contains(e.first); });
    // The child windows moved the cursor. Placing a dummy over the whole rect makes the window's
    // layout count the tree's area as used.
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::Dummy(rect.GetSize());
}

}  // namespace veltra::tiles::detail
