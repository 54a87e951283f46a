#pragma once
// The processor that turns a tab's raw lines into rows, and the one-line entry points it shares
// with tests and tools. The rows, the line reader, the matcher and the order merge have headers of
// their own, included here so that users of the processor see all of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pipeline/log_line.hpp"
#include "pipeline/log_rows.hpp"
#include "pipeline/row_order.hpp"
#include "pipeline/search_matcher.hpp"
#include "pipeline/search_svc.hpp"
#include "pipeline/worker_queue.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/text/regex.hpp"

namespace veltra {

class Runtime;

// Lives as long as one processor.
struct ProcessorState {
    std::optional<std::int64_t> last_timestamp;  // replaced by each parsed time stamp, never cleared
    std::optional<Regex> column_pattern;         // replaced by each SetColumnRegex
    RowArena arena;
    SearchMatcher matcher;
};

// Builds one row from a received line (see the processor's rules); updates the last parsed time
// stamp and the search state's minutes, timeline and findings.
LogDataPtr process_log_data(std::string pod, std::string container, std::string line,
                            std::optional<std::int64_t>& last_timestamp, const SharedSearchSvc& search_svc,
                            RowArena& arena, SearchMatcher* matcher = nullptr);

// Replaces the row's columns by the named groups the pattern matched in the row's line; a
// pattern that does not match leaves the row as it is.
void extract_custom_column_data(LogData& row, const Regex& pattern, TextReader* reader = nullptr);
// The same, for a row whose line the caller holds (the line it was made from).
void extract_custom_column_data(LogData& row, const Regex& pattern, std::string_view line);

// Drains the tab's worker queue into rows until Stop, until the queue is closed and empty, or
// until `stop` fires; calls on_update after every batch. A runtime, when given, lends its pool
// threads to searches over existing rows.
void log_processor(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                   std::function<void()> on_update, std::stop_token stop = {}, Runtime* runtime = nullptr);

}  // namespace veltra
