#pragma once
// From a received line to a row, in two steps: first what can be worked out without shared state
// (the line made valid, its time stamp read, the searches it matches), which runs on the pool line
// by line; then, in queue order, the row made and what it adds to the search state gathered, to go
// in under one hold per run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/log_processor.hpp"
#include "pipeline/log_rows.hpp"
#include "pipeline/search_matcher.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace veltra {

// What can be worked out for a line without touching shared state: its valid text, its time stamp
// and the searches it matches. Lines of one batch are prepared side by side on the pool.
struct PreparedLine {
    // What laying the rows out in order reads comes first, in one cache line.
    const ColumnMap* columns = nullptr;
    std::int64_t parsed = 0;
    std::uint32_t bytes = 0;  // what the row's text takes in its block
    bool has_parsed = false;
    bool ascii = true;
    bool apart = false;                   // the shown line is not the end of the received one
    std::vector<std::uint32_t> matching;  // positions in the search list
    std::string_view received;            // the line as received, made valid
    std::string_view stored;              // what the row shows: the message part, or the whole line
    std::string fixed;                    // the line with its bad bytes replaced, when it had some
};

// The line must be set in p.received; it stays valid while p lives and is not moved.
void prepare_line(PreparedLine& p, const std::vector<std::shared_ptr<Search>>& searches,
                  const SearchMatcher* matcher);

// What a run of rows adds to the search state, gathered while the rows are made and put in place
// under one exclusive hold: the same result as one hold per row, in the same order.
class SearchUpdates {
  public:
    void begin(std::size_t searches) {
        minutes_.clear();
        per_search_.resize(std::max(per_search_.size(), searches));
        for (auto& u : per_search_) {
            u.rows.clear();
            u.minutes.clear();
        }
        used_ = searches;
    }
    void parsed(std::int64_t minute) {
        if (minutes_.empty() || minutes_.back() != minute) minutes_.push_back(minute);
    }
    void matched(std::uint32_t search, const LogDataPtr& row, const std::int64_t* minute) {
        auto& u = per_search_[search];
        u.rows.push_back(row);
        if (minute) u.minutes.push_back(*minute);
    }
    // Puts what was gathered into the search state under one exclusive hold.
    void apply(const std::vector<std::shared_ptr<Search>>& searches, const SharedSearchSvc& search_svc);

  private:
    struct PerSearch {
        std::vector<LogDataPtr> rows;
        std::vector<std::int64_t> minutes;  // of the parsed ones among them
    };
    std::vector<std::int64_t> minutes_;
    std::vector<PerSearch> per_search_;
    std::size_t used_ = 0;
};

// Makes the row of a prepared line; updates the last parsed time stamp and gathers what the row
// adds to the search state.
LogDataPtr finish_line(PreparedLine& p, const std::vector<std::shared_ptr<Search>>& searches,
                       std::optional<std::int64_t>& last_timestamp, RowArena& arena, SearchUpdates& updates);

// Most names are plain ASCII; only the others need the full check.
inline void make_valid(std::string& s) {
    if (!is_ascii(s)) make_valid_utf8(s);
}

}  // namespace veltra
