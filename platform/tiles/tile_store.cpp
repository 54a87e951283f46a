/*
 * Keeps an id-keyed map of entries, each holding either a pane or a container, plus a visibility
 * flag. No parent links are stored, so parent_of, make_active and detach scan every container, and
 * their cost grows with the size of the store. simplify rewrites the tree depth-first from the
 * root, fixing each container's children before the container itself. remove_unreachable then
 * erases whatever the root no longer reaches. When an entry without a container is erased,
 * erase_pane is also called for that id.
 */
#include "platform/tiles/tile_store.hpp"

#include <algorithm>

namespace veltra::tiles {

// An entry without a container is a pane; an unknown id is neither pane nor container.
bool TileStore::is_pane(TileId id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && !it->second.container;
}

bool TileStore::is_container(TileId id) const {
    return container(id) != nullptr;
}

Container* TileStore::container(TileId id) {
    auto it = entries_.find(id);
    return it == entries_.end() || !it->second.container ? nullptr : &*it->second.container;
}

const Container* TileStore::container(TileId id) const {
    auto it = entries_.find(id);
    return it == entries_.end() || !it->second.container ? nullptr : &*it->second.container;
}

std::vector<TileId> TileStore::tile_ids() const {
    std::vector<TileId> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(id);
    return out;
}

std::vector<TileId> TileStore::pane_ids() const {
    std::vector<TileId> out;
    for (const auto& [id, entry] : entries_) {
        if (!entry.container) out.push_back(id);
    }
    return out;
}

// Returns the first container found that lists id, so a tile referenced twice gets only one
// parent.
std::optional<TileId> TileStore::parent_of(TileId id) const {
    for (const auto& [cid, entry] : entries_) {
        if (entry.container && entry.container->has_child(id)) return cid;
    }
    return std::nullopt;
}

bool TileStore::is_visible(TileId id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.visible;
}

void TileStore::set_visible(TileId id, bool visible) {
    if (auto it = entries_.find(id); it != entries_.end()) it->second.visible = visible;
}

TileId TileStore::insert_container(Container container) {
    TileId id = next_id();
    insert_entry(id, Entry{std::move(container), true});
    return id;
}

// Walks upward, making each tile the active child of its parent. For a pane P in tab group T
// inside split S, T then shows P and S's active child becomes T. The seen set stops the walk on a
// cycle.
bool TileStore::make_active(TileId id) {
    if (!contains(id)) return false;
    std::set<TileId> seen{id};
    TileId cur = id;
    while (auto parent = parent_of(cur)) {
        if (!seen.insert(*parent).second) break;
        container(*parent)->set_active(cur);
        cur = *parent;
    }
    return true;
}

// Follows active children downward from root. When the active child is unset, not listed or no
// longer stored, the first stored child is taken instead. The walk stops at a pane, a missing tile
// or a repeat.
std::vector<TileId> TileStore::active_path(std::optional<TileId> root) const {
    std::vector<TileId> path;
    std::set<TileId> seen;
    std::optional<TileId> cur = root;
    while (cur && contains(*cur) && seen.insert(*cur).second) {
        path.push_back(*cur);
        const Container* c = container(*cur);
        if (!c) break;
        std::optional<TileId> next = c->active();
        if (!next || !c->has_child(*next) || !contains(*next)) {
            next.reset();
            for (TileId kid : c->children()) {
                if (contains(kid)) {
                    next = kid;
                    break;
                }
            }
        }
        cur = next;
    }
    return path;
}

// Removes id from every container but keeps its own entry, so the tile can still be re-inserted
// elsewhere.
void TileStore::detach(TileId id) {
    for (auto& [cid, entry] : entries_) {
        if (entry.container) entry.container->remove_child(id);
    }
}

void TileStore::erase_entry(TileId id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // This is read before erasing, because the entry is gone afterwards.
    bool pane = !it->second.container;
    entries_.erase(it);
    if (pane) erase_pane(id);
}

// One seen set is shared across the whole walk, so each tile is placed at most once. The root is
// cleared or replaced according to the outcome.
void TileStore::simplify(std::optional<TileId>& root, const SimplificationOptions& options) {
    if (!root) return;
    std::set<TileId> seen;
    Simplified r = simplify_tile(*root, std::nullopt, options, seen);
    if (r.outcome == Outcome::Remove) root.reset();
    if (r.outcome == Outcome::Replace) root = r.replacement;
}

TileStore::Simplified TileStore::simplify_tile(TileId id, std::optional<ContainerKind> parent_kind,
                                               const SimplificationOptions& options, std::set<TileId>& seen) {
    // A missing child or a second reference to a tile already placed elsewhere only loses the
    // reference; the tile itself (if any) is not touched.
    if (!contains(id) || !seen.insert(id).second) return {Outcome::Remove, {}};

    if (is_pane(id)) {
        // The root has no parent kind, so a pane at the root is wrapped too.
        if (options.all_panes_must_have_tabs && parent_kind != ContainerKind::Tabs) {
            TileId tabs = insert_container(Container::tabs({id}));
            // Marked as seen so that any later reference to the new group in this walk counts as a
            // duplicate.
            seen.insert(tabs);
            return {Outcome::Replace, tabs};
        }
        return {};
    }

    const ContainerKind kind = container(id)->kind();
    // This is a copy, because the loop below removes and replaces entries in the live list.
    const std::vector<TileId> kids = container(id)->children();
    for (TileId kid : kids) {
        Simplified r = simplify_tile(kid, kind, options, seen);
        if (r.outcome == Outcome::Remove) container(id)->remove_child(kid);
        if (r.outcome == Outcome::Replace) container(id)->replace_child(kid, r.replacement);
    }

    Container* c = container(id);
    // Children are already simplified here, so an inner split has already absorbed its own nested
    // splits. Example: if the outer share of inner split K is 2.0 and its children a and b have
    // shares 1 and 3 (total 4), a gets 0.5 and b gets 1.5, keeping K's 2.0. Children without an
    // entry stay without one and keep the default of 1.0.
    if (Linear* outer = c->as_linear(); outer && options.join_nested_linear_containers) {
        std::vector<TileId> joined;
        std::map<TileId, float> shares;
        std::optional<TileId> active = outer->active;
        std::vector<TileId> absorbed;
        for (TileId kid : outer->children) {
            const Linear* inner = container(kid) ? container(kid)->as_linear() : nullptr;
            if (!inner || inner->dir != outer->dir) {
                joined.push_back(kid);
                if (auto s = outer->shares.find(kid); s != outer->shares.end()) shares[kid] = s->second;
                continue;
            }
            // The inner split keeps its place and size; its children divide that size as before.
            float total = 0.0f;
            for (TileId g : inner->children) total += inner->share(g);
            const float outer_share = outer->share(kid);
            for (TileId g : inner->children) {
                joined.push_back(g);
                shares[g] = total > 0.0f ? outer_share * inner->share(g) / total
                                         : outer_share / static_cast<float>(inner->children.size());
            }
            // When the absorbed split was the active one, its own active child, or else its first
            // child, takes over.
            if (active == kid) {
                active = inner->active
                             ? inner->active
                             : (inner->children.empty() ? std::nullopt
                                                        : std::optional<TileId>(inner->children.front()));
            }
            absorbed.push_back(kid);
        }
        outer->children = std::move(joined);
        outer->shares = std::move(shares);
        outer->active = active;
        // The absorbed splits are containers, so erasing them never reaches erase_pane; their
        // children now belong to the outer split.
        for (TileId kid : absorbed) erase_entry(kid);
        c = container(id);
    }

    // kind was read before joining, which never changes a container's kind.
    if (c->empty()) {
        bool prune = kind == ContainerKind::Tabs ? options.prune_empty_tabs : options.prune_empty_containers;
        if (prune) {
            erase_entry(id);
            return {Outcome::Remove, {}};
        }
    } else if (c->children().size() == 1) {
        TileId only = c->children().front();
        // A tab group around a single pane is kept when every pane must have tabs. Otherwise the
        // group would be dissolved here and the pane wrapped again on the next pass.
        bool prune = kind == ContainerKind::Tabs ? options.prune_single_child_tabs &&
                                                       !(options.all_panes_must_have_tabs && is_pane(only))
                                                 : options.prune_single_child_containers;
        if (prune) {
            // Only the container's entry goes; its remaining child keeps its entry and takes the
            // container's place in the parent.
            erase_entry(id);
            return {Outcome::Replace, only};
        }
    }

    // Keep the active child meaningful: a tab group always shows one of its children.
    if (auto active = c->active(); !active || !c->has_child(*active)) {
        // A tab group falls back to its first child; splits and grids simply forget the focus.
        if (Tabs* t = c->as_tabs()) {
            t->active = t->children.empty() ? std::nullopt : std::optional<TileId>(t->children.front());
        } else if (Linear* l = c->as_linear()) {
            l->active.reset();
        } else if (Grid* g = c->as_grid()) {
            g->active.reset();
        }
    }
    return {};
}

// Runs a depth-first walk from root and erases every tile the walk does not reach, panes included.
// When root is unset or unknown, the walk reaches nothing and every entry is erased.
void TileStore::remove_unreachable(std::optional<TileId> root) {
    std::set<TileId> reachable;
    std::vector<TileId> todo;
    if (root && contains(*root)) todo.push_back(*root);
    while (!todo.empty()) {
        TileId id = todo.back();
        todo.pop_back();
        if (!reachable.insert(id).second) continue;
        if (const Container* c = container(id)) {
            for (TileId kid : c->children()) {
                if (contains(kid)) todo.push_back(kid);
            }
        }
    }
    for (TileId id : tile_ids()) {
        if (!reachable.contains(id)) erase_entry(id);
    }
}

}  // namespace veltra::tiles
