#pragma once
// The store of a tile tree: every tile by id, each either a pane (the application's content) or a
// container. The store may hold tiles that no container refers to; the tree drops those before it
// draws (see Tree). Every call here is safe while the tree is being drawn: the drawing looks every
// tile up again after each call into the application and skips the ones that have gone.

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "platform/tiles/container.hpp"
#include "platform/tiles/tile_id.hpp"

namespace veltra::tiles {

// The part of the store that does not depend on the pane type: the tree's structure.
class TileStore {
  public:
    TileStore() = default;
    TileStore(TileStore&&) = default;
    TileStore& operator=(TileStore&&) = default;
    virtual ~TileStore() = default;

    bool contains(TileId id) const { return entries_.contains(id); }
    bool is_pane(TileId id) const;
    bool is_container(TileId id) const;
    Container* container(TileId id);
    const Container* container(TileId id) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Every tile in the store's own order (ascending id, so the most recently inserted comes last).
    std::vector<TileId> tile_ids() const;
    std::vector<TileId> pane_ids() const;

    // The container that lists `id` as a child, if any.
    std::optional<TileId> parent_of(TileId id) const;

    // A hidden tile keeps its place but is not drawn. Unknown ids are not visible.
    bool is_visible(TileId id) const;
    void set_visible(TileId id, bool visible);

    TileId insert_container(Container container);
    TileId insert_tab_tile(std::vector<TileId> children) {
        return insert_container(Container::tabs(std::move(children)));
    }
    TileId insert_horizontal_tile(std::vector<TileId> children) {
        return insert_container(Container::horizontal(std::move(children)));
    }
    TileId insert_vertical_tile(std::vector<TileId> children) {
        return insert_container(Container::vertical(std::move(children)));
    }
    TileId insert_grid_tile(std::vector<TileId> children) {
        return insert_container(Container::grid(std::move(children)));
    }

    // Makes `id` the shown tab of its tab group, and every container above it show or focus the way
    // down to it. False when the tile is not in the store.
    bool make_active(TileId id);

    // The root, its active child, that child's active child and so on, down to a pane or to a
    // container without children. A split or grid whose focus is unknown continues with its first
    // child. Empty when the root is none or gone.
    std::vector<TileId> active_path(std::optional<TileId> root) const;

    // Applies the options from the root down; `root` follows when the root itself is replaced or
    // removed. Child ids that are no longer in the store are dropped on the way.
    void simplify(std::optional<TileId>& root, const SimplificationOptions& options);
    // Drops every tile the root cannot reach (all of them when there is no root).
    void remove_unreachable(std::optional<TileId> root);

    // Takes the tile out of the container that holds it, leaving the tile in the store.
    void detach(TileId id);

  protected:
    struct Entry {
        std::optional<Container> container;  // none: a pane
        bool visible = true;
    };

    TileId next_id() { return TileId{++last_id_}; }
    void insert_entry(TileId id, Entry entry) { entries_.emplace(id, std::move(entry)); }
    // Removes the entry and, through erase_pane, the pane behind it; does not touch any parent.
    void erase_entry(TileId id);
    virtual void erase_pane(TileId) {}

  private:
    enum class Outcome { Keep, Remove, Replace };
    struct Simplified {
        Outcome outcome = Outcome::Keep;
        TileId replacement{};
    };
    Simplified simplify_tile(TileId id, std::optional<ContainerKind> parent_kind,
                             const SimplificationOptions& options, std::set<TileId>& seen);

    std::map<TileId, Entry> entries_;
    std::uint64_t last_id_ = 0;
};

template <class Pane>
using Tile = std::variant<Pane, Container>;

template <class Pane>
class Tiles : public TileStore {
  public:
    Tiles() = default;
    Tiles(Tiles&&) = default;
    Tiles& operator=(Tiles&&) = default;

    TileId insert_pane(Pane pane) {
        TileId id = next_id();
        panes_.emplace(id, std::move(pane));
        insert_entry(id, Entry{});
        return id;
    }

    Pane* pane(TileId id) {
        auto it = panes_.find(id);
        return it == panes_.end() ? nullptr : &it->second;
    }
    const Pane* pane(TileId id) const {
        auto it = panes_.find(id);
        return it == panes_.end() ? nullptr : &it->second;
    }

    // Takes the tile out of its parent and out of the store and hands it to the caller, who may
    // then close the pane it holds. A removed container's children stay in the store until the next
    // clean-up drops them (they are then unreachable). Nothing when the id is not in the store.
    std::optional<Tile<Pane>> remove(TileId id) {
        if (!contains(id)) return std::nullopt;
        detach(id);
        std::optional<Tile<Pane>> out;
        if (auto it = panes_.find(id); it != panes_.end()) {
            out.emplace(std::in_place_index<0>, std::move(it->second));
        } else if (Container* c = container(id)) {
            out.emplace(std::in_place_index<1>, std::move(*c));
        }
        erase_entry(id);
        return out;
    }

  private:
    void erase_pane(TileId id) override { panes_.erase(id); }

    std::map<TileId, Pane> panes_;
};

}  // namespace veltra::tiles
