// The search matcher: a set of all the tab's patterns, built once per list of searches, behind the
// literal prefilter.

#include "pipeline/search_matcher.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <utility>

#include "pipeline/literal_filter.hpp"
#include "pipeline/search.hpp"
#include "platform/text/ascii.hpp"

namespace veltra {

// Holds the list it was built for as weak pointers, so the matcher never keeps a removed search
// alive; beside it the RE2 set over every pattern (only with two or more searches) and the literal
// prefilter, both null for an empty list.
struct SearchMatcher::Impl {
    std::vector<std::weak_ptr<Search>> built_for;
    std::unique_ptr<re2::RE2::Set> set;  // null: test each pattern on its own
    std::unique_ptr<LiteralFilter> filter;

    // Compares by owner (the shared control block), not by id: the same Search objects in the same
    // order count as the same list, while a new Search object with an equal id forces a rebuild.
    bool same_list(const std::vector<SearchPtr>& searches) const {
        if (searches.size() != built_for.size()) return false;
        for (std::size_t i = 0; i < searches.size(); ++i)
            if (built_for[i].owner_before(searches[i]) || searches[i].owner_before(built_for[i]))
                return false;
        return true;
    }

    void rebuild(const std::vector<SearchPtr>& searches) {
        built_for.assign(searches.begin(), searches.end());
        set.reset();
        filter.reset();
        if (searches.empty()) return;
        std::vector<const Regex*> patterns;
        for (const auto& s : searches) patterns.push_back(&s->regex);
        filter = std::make_unique<LiteralFilter>(patterns);
        // A single search gets the prefilter alone; the set pays off only when one scan replaces
        // several.
        if (searches.size() < 2) return;
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        auto s = std::make_unique<re2::RE2::Set>(opts, re2::RE2::UNANCHORED);
        for (const auto& search : searches)
            if (s->Add(search->regex.engine().pattern(), nullptr) < 0) return;
        if (s->Compile()) set = std::move(s);
    }
};

SearchMatcher::SearchMatcher() : impl_(std::make_unique<Impl>()) {}
SearchMatcher::~SearchMatcher() = default;

void SearchMatcher::prepare(const std::vector<SearchPtr>& searches) {
    if (!impl_->same_list(searches)) impl_->rebuild(searches);
}

void SearchMatcher::match_indices(const std::vector<SearchPtr>& searches, std::string_view line,
                                  std::vector<std::uint32_t>& out) const {
    const Impl& m = *impl_;
    const bool built = m.same_list(searches);
    // The const path cannot rebuild, so a list other than the built one skips both the prefilter
    // and the set. candidates() returning false means the prefilter could not narrow this line,
    // and the code falls through to the set.
    if (built && m.filter) {
        thread_local std::vector<int> candidates;
        if (m.filter->candidates(line, is_ascii(line), candidates)) {
            if (candidates.empty()) return;
            // Only when every search is a candidate and a set exists is the single scan used.
            // Otherwise the candidates are sorted back into list order and tested one by one.
            if (candidates.size() < searches.size() || !m.set) {
                std::sort(candidates.begin(), candidates.end());
                for (int i : candidates)
                    if (searches[static_cast<std::size_t>(i)]->regex.is_match(line))
                        out.push_back(static_cast<std::uint32_t>(i));
                return;
            }
        }
    }
    if (built && m.set) {
        thread_local std::vector<int> hits;
        hits.clear();
        re2::RE2::Set::ErrorInfo info{};
        // Match returns false both for no match and for a failure; info.kind tells them apart.
        if (m.set->Match(re2::StringPiece(line.data(), line.size()), &hits, &info)) {
            std::sort(hits.begin(), hits.end());
            for (int i : hits) out.push_back(static_cast<std::uint32_t>(i));
            return;
        }
        if (info.kind == re2::RE2::Set::kNoError) return;  // nothing matched
        // The set ran out of memory for this line: ask each pattern instead.
    }
    // Reached when the list differs from the one built for, when there is no set and the prefilter
    // gave no answer, or when the set failed on this line.
    for (std::size_t i = 0; i < searches.size(); ++i)
        if (searches[i]->regex.is_match(line)) out.push_back(static_cast<std::uint32_t>(i));
}

void SearchMatcher::match(const std::vector<SearchPtr>& searches, std::string_view line,
                          std::vector<SearchPtr>& out) const {
    // One buffer per thread, reused across calls, since the const match may run on several threads
    // at once.
    thread_local std::vector<std::uint32_t> hits;
    hits.clear();
    match_indices(searches, line, hits);
    for (std::uint32_t i : hits) out.push_back(searches[i]);
}

void SearchMatcher::match(const std::vector<SearchPtr>& searches, std::string_view line,
                          std::vector<SearchPtr>& out) {
    // Rebuilds for a changed list before matching, which is why this overload is not const.
    prepare(searches);
    std::as_const(*this).match(searches, line, out);
}

}  // namespace veltra
