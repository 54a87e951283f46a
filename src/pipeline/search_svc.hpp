#pragma once
// A tab's search state, shared by the GUI and the tab's log processor behind one reader-writer lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/log_rows.hpp"
#include "pipeline/search.hpp"
#include "pipeline/worker_queue.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/text/color.hpp"
#include "platform/text/error.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

// A tab's search state: its active searches, what they found, per-minute counts and the minutes
// that hold rows. Shared by the GUI and the tab's processor behind one reader-writer lock.
class SearchSvc {
  public:
    // The searches in the given order, one empty findings list each, no timeline, no minutes.
    SearchSvc(WorkerSender tx, std::vector<SearchPtr> searches);

    std::vector<SearchPtr> searches;                           // in the order they became active
    SearchMap<std::vector<LogDataPtr>> findings;               // rows each search matched
    SearchMap<std::map<std::int64_t, std::int32_t>> timeline;  // minute key -> matches of parsed rows
    std::set<std::int64_t> minutes;                            // minute keys of every parsed row
    WorkerSender tx;                                           // keeps the worker queue open

    // Starts a search of pattern: compiles it, picks its colour (the given one, else the one this
    // pattern got earlier in the run, else a new one) and sends it to the processor, which makes
    // it active a moment later. Fails on a compile error or when the processor is gone. Safe to
    // call with the search-state lock held: the send never waits.
    Result<void> search(std::optional<Uuid> id, std::string_view name, std::string_view pattern,
                        std::optional<Color32> color) const;

    // Sends AddSearch; fails when the processor is gone. Never waits for queue room.
    Result<void> add_search(SearchPtr search) const;

    // Appends the search to `searches` (even when an equal one is there) and makes rows its findings.
    void add_search_with_findings(SearchPtr search, std::vector<LogDataPtr> rows);

    // Removes the search's findings, its first equal entry in `searches` and its timeline; the
    // rows and `minutes` stay as they are.
    void remove_search(const SearchPtr& search);
};

using SharedSearchSvc = std::shared_ptr<RwLock<SearchSvc>>;

inline SharedSearchSvc make_shared_search_svc(WorkerSender tx, std::vector<SearchPtr> searches) {
    return std::make_shared<RwLock<SearchSvc>>(std::in_place, std::move(tx), std::move(searches));
}

}  // namespace veltra
