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
#include "pipeline/log_streams.hpp"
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

// Seams for the tests of what may happen at any moment during a search over loaded rows; each
// runs on the thread named, and may throw where a lane's own work may.
struct ProcessorHooks {
    // On the processor's thread, once the loaded rows are scanned and the list is let go, before
    // the rows found are marked.
    std::function<void()> scanned;
    // On a lane, before it reads a chunk's text for the search's literals (chunk: its number).
    std::function<void(std::size_t chunk)> marking;
    // On a lane, before it scans a slice of the list (slice: its number).
    std::function<void(std::size_t slice)> scanning;
    // On the processor's thread, once a run's rows are made, before they go into the list.
    std::function<void()> inserting;
};

// What a processor is given besides its tab's state; every part may be left out.
struct ProcessorContext {
    std::stop_token stop;        // the program closes: the processor ends
    std::stop_token released;    // the tab let its streams go: passes over all rows give up
    Runtime* runtime = nullptr;  // lends its pool threads to the passes over many rows
    SharedNotices notices;       // where a failure is told to the tab
    ProcessorHooks hooks;
};

// Drains the tab's worker queue into rows until Stop, until the queue is closed and empty, or
// until `stop` fires; calls on_update after every batch. A pass over all rows (a search added
// over loaded rows, a column pattern) gives up as soon as `stop` or `released` fires.
void log_processor(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                   std::function<void()> on_update, ProcessorContext context = {});

}  // namespace veltra
