#pragma once
// The three kinds of container a tile tree is built from: tab groups (one child shown at a time),
// linear splits (children side by side or stacked, sized by shares the user can drag), and grids.

#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/tiles/tile_id.hpp"

namespace veltra::tiles {

enum class ContainerKind { Tabs, Horizontal, Vertical, Grid };
enum class LinearDir { Horizontal, Vertical };

// "Tabs", "Horizontal", "Vertical" or "Grid": the default tab title of a container.
std::string_view kind_name(ContainerKind kind);

struct Tabs {
    std::vector<TileId> children;
    std::optional<TileId> active;  // the child whose content is shown
};

struct Linear {
    LinearDir dir = LinearDir::Horizontal;
    std::vector<TileId> children;
    std::map<TileId, float> shares;  // relative sizes; a child without an entry has 1.0
    std::optional<TileId> active;    // the child that last held the focus

    float share(TileId child) const;
};

struct Grid {
    std::vector<TileId> children;      // row by row
    std::optional<int> columns;        // none: as many as keep the cells closest to square
    std::vector<float> column_shares;  // reset to equal whenever the number of columns changes
    std::vector<float> row_shares;
    std::optional<TileId> active;  // the child that last held the focus
};

class Container {
  public:
    Container(Tabs tabs) : v_(std::move(tabs)) {}
    Container(Linear linear) : v_(std::move(linear)) {}
    Container(Grid grid) : v_(std::move(grid)) {}

    // The first child is active.
    static Container tabs(std::vector<TileId> children);
    static Container horizontal(std::vector<TileId> children);
    static Container vertical(std::vector<TileId> children);
    static Container grid(std::vector<TileId> children);

    ContainerKind kind() const;
    bool is_tabs() const { return std::holds_alternative<Tabs>(v_); }
    bool is_linear() const { return std::holds_alternative<Linear>(v_); }
    Tabs* as_tabs() { return std::get_if<Tabs>(&v_); }
    const Tabs* as_tabs() const { return std::get_if<Tabs>(&v_); }
    Linear* as_linear() { return std::get_if<Linear>(&v_); }
    const Linear* as_linear() const { return std::get_if<Linear>(&v_); }
    Grid* as_grid() { return std::get_if<Grid>(&v_); }
    const Grid* as_grid() const { return std::get_if<Grid>(&v_); }

    const std::vector<TileId>& children() const;
    bool has_child(TileId child) const;
    bool empty() const { return children().empty(); }

    // Appends at the end; a tab group gets an active child if it had none. Does not activate.
    void add_child(TileId child);
    // Inserts before position `index` (clamped to the end).
    void insert_child(std::size_t index, TileId child);
    // Drops the child; when it was the active one, its right neighbour (else its left one) takes over.
    bool remove_child(TileId child);
    // Puts `replacement` where `child` was, with its share and, if `child` was active, its activity.
    bool replace_child(TileId child, TileId replacement);

    // For tabs the shown child; for splits and grids the child that last held the focus.
    std::optional<TileId> active() const;
    // Ignored for a tile that is not a child.
    void set_active(TileId child);

  private:
    std::vector<TileId>& mutable_children();
    std::optional<TileId>& mutable_active();

    std::variant<Tabs, Linear, Grid> v_;
};

// What the per-frame simplification does before a tree is drawn. Tab groups are governed by the
// *_tabs options, splits and grids by the *_containers options.
struct SimplificationOptions {
    bool prune_empty_tabs = true;               // remove tab groups without children
    bool prune_empty_containers = true;         // remove splits and grids without children
    bool prune_single_child_tabs = true;        // a tab group with one child becomes that child (not
                                                // when that child is a pane that must keep its tabs)...
    bool prune_single_child_containers = true;  // ...and so does a split or grid
    bool all_panes_must_have_tabs = false;      // wrap every pane that is not in a tab group in one
    bool join_nested_linear_containers = true;  // a split inside a split of the same direction merges
};

}  // namespace veltra::tiles
