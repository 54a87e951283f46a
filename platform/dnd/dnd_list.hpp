#pragma once
// A vertical list whose entries the user reorders by dragging a handle.
//
// The caller draws every entry (one row each) and, inside it, the entry's handle through DndItem. While
// an entry is dragged, the list reports each frame in which the pointer stands at another place for it
// as a move (from, to); the caller applies the move to its own list (apply_move does it the way the list
// means it), so the entries reorder under the pointer as it goes. The frame in which the primary button
// is released ends the drag and says so.
//
// Entries are known by an identity the caller gives (a hash of what makes the entry itself), so the
// dragged entry is found again after the caller has moved it. Identities must differ within one list;
// the widget ids of an entry's content live under its identity, so they follow the entry as it moves.
// An entry for which the caller draws nothing keeps its place but is no drop target.

#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltra::dnd {

// Move the entry at `from` to stand before the entry that is now at `to` (to == size: to the end).
struct DragUpdate {
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator==(const DragUpdate&) const = default;
};

struct DndResponse {
    std::optional<DragUpdate> update;
    bool finished = false;  // the drag ended in this frame (the pointer was released)
};

class DndItem {
  public:
    // Draws `content` (a label, an icon) as this entry's handle: pressing it and moving the pointer
    // picks the entry up.
    void handle(const std::function<void()>& content);

  private:
    friend DndResponse show(const char*, std::size_t, const std::function<std::uint64_t(std::size_t)>&,
                            const std::function<void(DndItem&, std::size_t)>&);
    bool drag_started_ = false;
};

// Draws a list of `count` entries with the id `id`; `draw_item` draws entry `index` as one row.
DndResponse show(const char* id, std::size_t count, const std::function<std::uint64_t(std::size_t)>& identity,
                 const std::function<void(DndItem&, std::size_t)>& draw_item);

// Applies a move: for from < to the entries from + 1 .. to - 1 move up by one and the entry ends at
// to - 1; for to < from the entries to .. from - 1 move down by one and it ends at to.
template <class T>
void apply_move(std::vector<T>& list, DragUpdate u) {
    if (u.from >= list.size() || u.to > list.size()) return;
    auto first = list.begin();
    if (u.from < u.to) {
        std::rotate(first + static_cast<std::ptrdiff_t>(u.from),
                    first + static_cast<std::ptrdiff_t>(u.from) + 1,
                    first + static_cast<std::ptrdiff_t>(u.to));
    } else if (u.to < u.from) {
        std::rotate(first + static_cast<std::ptrdiff_t>(u.to), first + static_cast<std::ptrdiff_t>(u.from),
                    first + static_cast<std::ptrdiff_t>(u.from) + 1);
    }
}

}  // namespace veltra::dnd
