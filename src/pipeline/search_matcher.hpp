#pragma once
// The search matcher: which of a tab's searches match a line, with the prefilter in front and one
// scan of the line for all patterns at once.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pipeline/search.hpp"

namespace veltra {

// Tells which of a tab's searches match a line, in list order. With several searches it scans the
// line once for all of them (the same answers as testing each pattern on its own). Remembers the
// list it was built for and rebuilds when the list changes. Used by one thread at a time.
class SearchMatcher {
  public:
    SearchMatcher();
    ~SearchMatcher();
    SearchMatcher(const SearchMatcher&) = delete;
    SearchMatcher& operator=(const SearchMatcher&) = delete;

    // Appends to out the searches that match line; the caller holds the search state.
    void match(const std::vector<std::shared_ptr<Search>>& searches, std::string_view line,
               std::vector<std::shared_ptr<Search>>& out);

    // Builds for the list once; afterwards the const match may run on several threads at once
    // (for this same list).
    void prepare(const std::vector<std::shared_ptr<Search>>& searches);
    void match(const std::vector<std::shared_ptr<Search>>& searches, std::string_view line,
               std::vector<std::shared_ptr<Search>>& out) const;
    // The same, as positions in the list.
    void match_indices(const std::vector<std::shared_ptr<Search>>& searches, std::string_view line,
                       std::vector<std::uint32_t>& out) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltra
