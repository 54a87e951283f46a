// From a received line to a row: preparing lines, making their rows, and gathering the
// searches' findings, minutes and timeline counts for the search state.

#include "pipeline/row_builder.hpp"

#include <algorithm>
#include <iterator>

#include "pipeline/log_line.hpp"
#include "pipeline/search_svc.hpp"
#include "pipeline/util.hpp"

namespace veltra {

void prepare_line(PreparedLine& p, const std::vector<SearchPtr>& searches, const SearchMatcher* matcher) {
    p.matching.clear();
    p.ascii = is_ascii(p.received);
    if (!p.ascii && !is_valid_utf8(p.received)) {
        p.fixed = to_valid_utf8(p.received);
        p.received = p.fixed;
    }
    // Searches see the line as received, time stamp included.
    if (matcher) {
        matcher->match_indices(searches, p.received, p.matching);
    } else {
        for (std::size_t i = 0; i < searches.size(); ++i)
            if (searches[i]->regex.is_match(p.received)) p.matching.push_back(static_cast<std::uint32_t>(i));
    }
    p.stored = p.received;
    p.has_parsed = false;
    if (auto found = find_log_line(p.received)) {
        if (auto t = parse_rfc3339_nanos(found->timestamp)) {
            p.parsed = *t;
            p.has_parsed = true;
            p.stored = found->data;
        }
    }
    p.bytes =
        static_cast<std::uint32_t>(std::min<std::size_t>(row_text::bytes(p.received, p.stored), UINT32_MAX));
    p.apart = row_text::apart(p.received, p.stored);
}

namespace {

bool is_active(const SearchSvc& svc, const SearchPtr& s) {
    SearchEq eq;
    return std::any_of(svc.searches.begin(), svc.searches.end(),
                       [&](const SearchPtr& a) { return eq(a, s); });
}

// The entry of a search in one of the search state's maps, made when missing, but only for a
// search that is still active: a search removed while its line was on the way must not come back.
template <class Map>
typename Map::mapped_type* entry_of(SearchSvc& svc, Map& map, const SearchPtr& s) {
    auto it = map.find(s);
    if (it == map.end()) {
        if (!is_active(svc, s)) return nullptr;
        it = map.try_emplace(s).first;
    }
    return &it->second;
}

}  // namespace

void SearchUpdates::apply(const std::vector<SearchPtr>& searches, const SharedSearchSvc& search_svc) {
    bool any = !minutes_.empty();
    for (std::size_t i = 0; i < used_ && !any; ++i) any = !per_search_[i].rows.empty();
    if (!any) return;
    auto svc = search_svc->write();
    svc->minutes.insert(minutes_.begin(), minutes_.end());
    for (std::size_t i = 0; i < used_; ++i) {
        auto& u = per_search_[i];
        if (u.rows.empty()) continue;
        if (!u.minutes.empty())
            if (auto* counts = entry_of(*svc, svc->timeline, searches[i]))
                for (std::int64_t m : u.minutes) ++(*counts)[m];
        if (auto* list = entry_of(*svc, svc->findings, searches[i]))
            list->insert(list->end(), std::make_move_iterator(u.rows.begin()),
                         std::make_move_iterator(u.rows.end()));
        u.rows.clear();
    }
}

LogDataPtr finish_line(PreparedLine& p, const std::vector<SearchPtr>& searches,
                       std::optional<std::int64_t>& last_timestamp, RowArena& arena, SearchUpdates& updates) {
    SearchRefs refs;
    for (std::uint32_t i : p.matching) refs.push_back(searches[i]);
    std::int64_t minute = 0;
    LogDataPtr row;
    if (p.has_parsed) {
        minute = minute_key(DateTime(std::chrono::nanoseconds(p.parsed)));
        last_timestamp = p.parsed;
        updates.parsed(minute);
        row = arena.make_received(p.parsed, true, p.received, p.stored, *p.columns, std::move(refs), p.ascii);
    } else {
        // A line kept whole always has a list, even an empty one; our empty list reads the same.
        row = arena.make_received(last_timestamp, false, p.received, p.stored, *p.columns, std::move(refs),
                                  p.ascii);
    }
    for (std::uint32_t i : p.matching) updates.matched(i, row, p.has_parsed ? &minute : nullptr);
    return row;
}

LogDataPtr process_log_data(std::string pod, std::string container, std::string line,
                            std::optional<std::int64_t>& last_timestamp, const SharedSearchSvc& search_svc,
                            RowArena& arena, SearchMatcher* matcher) {
    make_valid(pod);
    make_valid(container);
    const ColumnMap columns = arena.pod_columns(pod, container);
    PreparedLine p;
    p.received = line;
    p.columns = &columns;
    std::vector<SearchPtr> searches;
    {
        auto svc = search_svc->read();
        searches = svc->searches;
    }
    if (matcher) matcher->prepare(searches);
    prepare_line(p, searches, matcher);
    SearchUpdates updates;
    updates.begin(searches.size());
    LogDataPtr row = finish_line(p, searches, last_timestamp, arena, updates);
    updates.apply(searches, search_svc);
    return row;
}

void extract_custom_column_data(LogData& row, const Regex& pattern, TextReader* reader) {
    RowText held;
    std::string_view received, line;
    if (reader) {
        row.text_in(*reader, received, line);
    } else {
        held = row.text();
        line = held.line();
    }
    extract_custom_column_data(row, pattern, line);
}

void extract_custom_column_data(LogData& row, const Regex& pattern, std::string_view line) {
    auto caps = pattern.captures(line);
    if (!caps) return;
    ColumnMap fresh;
    for (const auto& [index, name] : pattern.named_groups()) {
        const auto& g = (*caps)[static_cast<std::size_t>(index)];
        if (g) fresh.insert(name, std::string(*g));
    }
    // The row's map is swapped whole, so a reader sees the old values or the new ones.
    *row.columns.write() = std::move(fresh);
}

}  // namespace veltra
