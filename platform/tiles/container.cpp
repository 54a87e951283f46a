/*
 * Implements the operations of the Container variant. The factories build each kind, and children
 * and active are reached through std::visit, so one body of code edits tab groups, splits and
 * grids alike. Insertion, removal and replacement keep the active child and a split's shares in
 * step with the child list. A removed child loses its share, a replaced one hands its share to its
 * replacement, and an active child that leaves is succeeded by a neighbour.
 */
#include "platform/tiles/container.hpp"

#include <algorithm>

namespace veltra::tiles {

std::string_view kind_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Tabs:
            return "Tabs";
        case ContainerKind::Horizontal:
            return "Horizontal";
        case ContainerKind::Vertical:
            return "Vertical";
        case ContainerKind::Grid:
            return "Grid";
    }
    // Reached only when kind holds a value outside the four enumerators.
    return "Container";
}

// Missing entries count as 1.0, so a split with an empty map divides its space equally.
float Linear::share(TileId child) const {
    auto it = shares.find(child);
    return it == shares.end() ? 1.0f : it->second;
}

// front() is read before the vector is moved into t; an empty list leaves the group with no active
// child.
Container Container::tabs(std::vector<TileId> children) {
    Tabs t;
    if (!children.empty()) t.active = children.front();
    t.children = std::move(children);
    return Container(std::move(t));
}

Container Container::horizontal(std::vector<TileId> children) {
    return Container(Linear{LinearDir::Horizontal, std::move(children), {}, std::nullopt});
}

Container Container::vertical(std::vector<TileId> children) {
    return Container(Linear{LinearDir::Vertical, std::move(children), {}, std::nullopt});
}

Container Container::grid(std::vector<TileId> children) {
    Grid g;
    g.children = std::move(children);
    return Container(std::move(g));
}

// Anything that is neither Tabs nor Linear must be Grid, since the variant has only three
// alternatives.
ContainerKind Container::kind() const {
    if (is_tabs()) return ContainerKind::Tabs;
    if (const Linear* l = as_linear()) {
        return l->dir == LinearDir::Horizontal ? ContainerKind::Horizontal : ContainerKind::Vertical;
    }
    return ContainerKind::Grid;
}

const std::vector<TileId>& Container::children() const {
    return std::visit([](const auto& c) -> const std::vector<TileId>& { return c.children; }, v_);
}

std::vector<TileId>& Container::mutable_children() {
    return std::visit([](auto& c) -> std::vector<TileId>& { return c.children; }, v_);
}

// Works for every alternative because Tabs, Linear and Grid each carry an active member.
std::optional<TileId>& Container::mutable_active() {
    return std::visit([](auto& c) -> std::optional<TileId>& { return c.active; }, v_);
}

bool Container::has_child(TileId child) const {
    const auto& kids = children();
    return std::find(kids.begin(), kids.end(), child) != kids.end();
}

// Goes through insert_child at the current size, so it follows the same tab-group activation rule.
void Container::add_child(TileId child) {
    insert_child(children().size(), child);
}

void Container::insert_child(std::size_t index, TileId child) {
    auto& kids = mutable_children();
    // Out-of-range positions append: index 7 on three children inserts at position 3.
    index = std::min(index, kids.size());
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(index), child);
    // Only a tab group gains an active child here; splits and grids keep theirs unset.
    if (is_tabs() && !mutable_active()) mutable_active() = child;
}

// Returns false and changes nothing when child is absent; only its first occurrence is removed.
bool Container::remove_child(TileId child) {
    auto& kids = mutable_children();
    auto it = std::find(kids.begin(), kids.end(), child);
    if (it == kids.end()) return false;
    std::size_t index = static_cast<std::size_t>(it - kids.begin());
    kids.erase(it);
    // Dropping the share means the same tile added again later starts at the default 1.0.
    if (Linear* l = as_linear()) l->shares.erase(child);
    auto& active = mutable_active();
    if (active == child) {
        if (kids.empty()) {
            active.reset();
        } else {
            // The index now points at the right neighbour. For [A,B,C], removing active B leaves
            // [A,C] and index 1 gives C; removing active C gives min(2,1)=1, so B.
            active = kids[std::min(index, kids.size() - 1)];
        }
    }
    return true;
}

bool Container::replace_child(TileId child, TileId replacement) {
    auto& kids = mutable_children();
    auto it = std::find(kids.begin(), kids.end(), child);
    if (it == kids.end()) return false;
    *it = replacement;
    if (Linear* l = as_linear()) {
        if (auto s = l->shares.find(child); s != l->shares.end()) {
            float share = s->second;
            l->shares.erase(s);
            l->shares[replacement] = share;
        }
    }
    auto& active = mutable_active();
    if (active == child) active = replacement;
    return true;
}

std::optional<TileId> Container::active() const {
    return std::visit([](const auto& c) { return c.active; }, v_);
}

// A tile that is not a child is silently ignored, leaving the current active child in place.
void Container::set_active(TileId child) {
    if (has_child(child)) mutable_active() = child;
}

}  // namespace veltra::tiles
