// The order merge: a batch is put in time order first (mostly by a few moves, since lines come
// nearly in order), then merged into the list from the back, each row of the list moving once.

#include "pipeline/row_order.hpp"

#include <algorithm>
#include <iterator>
#include <span>

namespace veltra {

std::size_t place_before(const RowList& list, std::size_t end, const LogData& row) {
    auto greater = [&](std::size_t i) { return row < *list[i]; };
    if (end == 0 || !greater(end - 1)) return end;
    std::size_t hi = end - 1;  // greater than row
    std::size_t lo = 0;
    for (std::size_t step = 1; hi >= step; step *= 2) {
        if (!greater(hi - step)) {
            lo = hi - step + 1;
            break;
        }
        hi -= step;
    }
    auto first = list.begin() + static_cast<std::ptrdiff_t>(lo);
    auto last = list.begin() + static_cast<std::ptrdiff_t>(hi);
    return static_cast<std::size_t>(
        std::partition_point(first, last, [&](const LogDataPtr& r) { return !(row < *r); }) - list.begin());
}

namespace {

// Makes room for `need` rows; the room doubles.
void reserve_rows(RowList& list, std::size_t need) {
    if (need <= list.capacity()) return;
    list.reserve(std::max({list.capacity() * 2, need, std::size_t{65536}}));
}

// Puts a run in time order, equal ones in arrival order, when it is nearly so already (a late
// line now and then): each late row moves back past the few it belongs before. False, with the run
// still a permutation of itself, when that would take too many moves.
bool sort_nearly_sorted(std::span<LogDataPtr> run) {
    std::size_t budget = 8 * run.size() + 64;
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (!(*run[i] < *run[i - 1])) continue;
        LogDataPtr late = std::move(run[i]);
        std::size_t j = i;
        for (; j > 0 && *late < *run[j - 1]; --j) run[j] = std::move(run[j - 1]);
        run[j] = std::move(late);
        const std::size_t moved = i - j;
        if (moved >= budget) return false;
        budget -= moved;
    }
    return true;
}

// Merges rows with time stamps, in arrival order, into the ordered list. They are put in time
// order first, equal ones keeping their arrival order; then, from the back, each goes after every
// row of the list that is not greater, and the rows it passes move up once for the whole run.
void merge_timed(RowList& list, std::span<LogDataPtr> run) {
    auto by_time = [](const LogDataPtr& a, const LogDataPtr& b) { return *a < *b; };
    if (!sort_nearly_sorted(run)) std::stable_sort(run.begin(), run.end(), by_time);
    std::size_t kept = list.size();  // list[0, kept): rows not moved yet
    list.resize(list.size() + run.size());
    std::size_t free_end = list.size();  // list[free_end, size): rows in their final place
    for (std::size_t j = run.size(); j-- > 0;) {
        const std::size_t at = place_before(list, kept, *run[j]);
        const auto from = list.begin() + static_cast<std::ptrdiff_t>(at);
        std::move_backward(from, list.begin() + static_cast<std::ptrdiff_t>(kept),
                           list.begin() + static_cast<std::ptrdiff_t>(free_end));
        free_end -= kept - at;
        kept = at;
        list[--free_end] = std::move(run[j]);
    }
}

}  // namespace

void insert_rows(RowList& list, std::vector<LogDataPtr>& rows) {
    reserve_rows(list, list.size() + rows.size());
    for (std::size_t from = 0; from < rows.size();) {
        const bool timed = rows[from]->timestamp().has_value();
        std::size_t to = from + 1;
        while (to < rows.size() && rows[to]->timestamp().has_value() == timed) ++to;
        if (timed) {
            merge_timed(list, std::span<LogDataPtr>(rows.data() + from, to - from));
        } else {
            // Rows without a time stamp go to the end in arrival order.
            for (std::size_t i = from; i < to; ++i) list.push_back(std::move(rows[i]));
        }
        from = to;
    }
    rows.clear();
}

}  // namespace veltra
