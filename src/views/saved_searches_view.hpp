#pragma once
// The body of a log tab's "Saved searches" menu: a filter box and a table of the user's saved
// searches, each of which can be applied to the tab, renamed and recoloured in place, marked to
// apply to every new tab, or deleted.

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/search_svc.hpp"

namespace veltra {

struct AppCtx;

namespace saved_searches_view {

// Draws the body into the open menu. `filter` is the tab's filter text, kept across frames; a
// saved search the user chose to apply lands in `apply`, replacing what was there.
void show(std::string& filter, AppCtx& ctx, std::optional<SavedSearch>& apply);

// Whether an entry named `name` passes the filter: its name contains the filter in any case, by
// Unicode case folding (an empty filter passes everything).
bool filter_matches(std::string_view name, std::string_view filter);

}  // namespace saved_searches_view
}  // namespace veltra
