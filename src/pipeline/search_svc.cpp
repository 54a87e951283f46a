/*
 * Keeps a tab's search state. It makes Search objects from saved searches or from patterns and
 * picks each pattern's colour through the process-wide COLORS map. New searches are sent to the
 * processor over the worker queue, while add_search_with_findings and remove_search edit searches,
 * findings and timeline in place. Those two are non-const, so callers need the write side of the
 * lock.
 */
#include "pipeline/search_svc.hpp"

#include <random>

#include "pipeline/util.hpp"

namespace veltra {

SearchPtr Search::from_saved_search(const SavedSearch& saved) {
    return std::make_shared<Search>(saved.query, Uuid::new_v4(), saved.name, saved.icon, saved.color);
}

SearchSvc::SearchSvc(WorkerSender sender, std::vector<SearchPtr> list)
    : searches(std::move(list)), tx(std::move(sender)) {
    // try_emplace gives each search an empty findings list. A later search with the same id as an
    // earlier one adds no second entry.
    for (const auto& s : searches) findings.try_emplace(s);
}

namespace {

Color32 random_search_color() {
    // Seeded once per thread from random_device. Each channel lies in 100–200 inclusive, so every
    // colour falls between (100,100,100) and (200,200,200).
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> channel(100, 200);
    auto r = static_cast<std::uint8_t>(channel(rng));
    auto g = static_cast<std::uint8_t>(channel(rng));
    auto b = static_cast<std::uint8_t>(channel(rng));
    return Color32::rgb(r, g, b);
}

}  // namespace

Result<void> SearchSvc::search(std::optional<Uuid> id, std::string_view name, std::string_view pattern,
                               std::optional<Color32> color) const {
    auto regex = compile_regex(pattern);
    if (!regex) return std::unexpected(regex.error());
    Color32 c;
    if (color) {
        c = *color;
    } else {
        std::optional<Color32> known;
        {
            // The read lock is released at the end of this block, before the write lock below is
            // taken. Two threads may both miss and both insert, and the last write wins for later
            // searches.
            auto colors = COLORS.read();
            if (auto it = colors->find(std::string(pattern)); it != colors->end()) known = it->second;
        }
        if (known) {
            c = *known;
        } else {
            c = random_search_color();
            COLORS.write()->insert_or_assign(std::string(pattern), c);
        }
    }
    // Every search started here gets the same record icon, whatever the caller's saved form had.
    auto s = std::make_shared<Search>(std::move(*regex), id.value_or(Uuid::new_v4()), std::string(name),
                                      U'\u23FA', c);
    return add_search(std::move(s));
}

Result<void> SearchSvc::add_search(SearchPtr search) const {
    return tx.send(WorkerMsg::AddSearch{std::move(search)});
}

void SearchSvc::add_search_with_findings(SearchPtr search, std::vector<LogDataPtr> rows) {
    searches.push_back(search);
    // insert_or_assign replaces the findings of an equal-id search already present.
    findings.insert_or_assign(std::move(search), std::move(rows));
}

void SearchSvc::remove_search(const SearchPtr& search) {
    findings.erase(search);
    SearchEq eq;
    auto it =
        std::find_if(searches.begin(), searches.end(), [&](const SearchPtr& s) { return eq(s, search); });
    if (it != searches.end()) searches.erase(it);
    timeline.erase(search);
}

}  // namespace veltra
