#pragma once
// Searches: the saved form the settings keep, and the active search of one tab that rows refer to.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/runtime/rw_lock.hpp"
#include "platform/text/color.hpp"
#include "platform/text/regex.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

// A search the user keeps in the settings.
struct SavedSearch {
    Uuid id;
    std::string name;
    Regex query;
    Color32 color;
    char32_t icon = U'\u23FA';
    bool default_ = false;  // apply to every new log tab
    bool editing = false;   // edit mode of its row in the saved-searches menu; never stored

    SavedSearch clone() const { return *this; }  // the compiled pattern is shared, not recompiled
};

// What the findings window may rename and recolour in place, under the search's own lock.
struct SearchLabel {
    std::string name;
    char32_t icon = U'\u23FA';
    Color32 color;
};

// An active search of one tab. Shared by reference count: the tab's search state holds it
// strongly, rows weakly. Two searches are the same search when their ids are equal.
class Search {
  public:
    Search(Regex regex, Uuid id, std::string name, char32_t icon, Color32 color)
        : regex(std::move(regex)), id(id), label(SearchLabel{std::move(name), icon, color}) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // A search with the saved pattern, name, icon and colour, and a new id of its own.
    static std::shared_ptr<Search> from_saved_search(const SavedSearch& saved);

    const Regex regex;  // never changes; read without a lock
    const Uuid id;      // never changes; read without a lock
    RwLock<SearchLabel> label;

    bool operator==(const Search& o) const { return id == o.id; }
};

using SearchPtr = std::shared_ptr<Search>;

// Maps keyed by searches hash the id alone and treat an equal-id copy as the same key.
struct SearchHash {
    std::size_t operator()(const SearchPtr& s) const noexcept { return s->id.hash(); }
};
struct SearchEq {
    bool operator()(const SearchPtr& a, const SearchPtr& b) const noexcept {
        return a == b || a->id == b->id;
    }
};
template <class V>
using SearchMap = std::unordered_map<SearchPtr, V, SearchHash, SearchEq>;

}  // namespace veltra
