#pragma once
// Log rows, their order, and the processor that turns a tab's raw lines into rows.
//
// [SECTION] Rows: LogData, ColumnMap, SearchRefs, the shared row list
// [SECTION] Row storage: RowArena
// [SECTION] The processor

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/regex.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

class Search;
class WorkerReceiver;
class SearchSvc;
using SharedSearchSvc = std::shared_ptr<RwLock<SearchSvc>>;

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows
// ---------------------------------------------------------------------------------------------

// Column values of one row by key, kept sorted by key. Rows share one map until one of them
// changes it: the thousands of rows of one pod and container all carry the same "Pod" and
// "Container" values, and a private copy per row would cost more than the line itself.
class ColumnMap {
  public:
    using Entry = std::pair<std::string, std::string>;

    ColumnMap() = default;
    ColumnMap(std::initializer_list<Entry> entries);
    ColumnMap(const ColumnMap& o) noexcept;
    ColumnMap(ColumnMap&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
    ColumnMap& operator=(const ColumnMap& o) noexcept;
    ColumnMap& operator=(ColumnMap&& o) noexcept;
    ~ColumnMap();

    // The value stored for key, or nullptr.
    const std::string* get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const Entry* begin() const;
    const Entry* end() const;

    void clear();
    // Sets key to value, replacing an earlier value of that key.
    void insert(std::string key, std::string value);

    // True when both share one stored map (no copy was made).
    bool shares_with(const ColumnMap& o) const { return d_ == o.d_; }

  private:
    struct Data;
    void make_unique();
    Data* d_ = nullptr;
};

// Weak references to the searches that mark a row, in the order they were added. A reference
// whose search has gone is skipped by readers. Most rows match nothing, so an empty list costs
// one pointer.
class SearchRefs {
  public:
    SearchRefs() = default;
    SearchRefs(SearchRefs&&) noexcept = default;
    SearchRefs& operator=(SearchRefs&&) noexcept = default;
    ~SearchRefs();

    bool empty() const { return !list_ || list_->empty(); }
    std::size_t size() const { return list_ ? list_->size() : 0; }
    const std::weak_ptr<Search>* begin() const { return list_ ? list_->data() : nullptr; }
    const std::weak_ptr<Search>* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    void push_back(std::weak_ptr<Search> search);

    // The searches still alive, in list order.
    std::vector<std::shared_ptr<Search>> live() const;

  private:
    std::unique_ptr<std::vector<std::weak_ptr<Search>>> list_;
};

class LogData;
using LogDataPtr = std::shared_ptr<LogData>;

// One row of a log tab. Always held through LogDataPtr and never copied: the same row sits in
// the row list, in findings and in the views. Its text, time stamp and id never change; only
// `matches` and `columns` do, each under its own lock.
class LogData {
  public:
    LogData(const LogData&) = delete;
    LogData& operator=(const LogData&) = delete;

    // Nanoseconds since the Unix epoch: the row's own parsed time, else the time inherited from
    // the last parsed line before it, else nothing.
    std::optional<std::int64_t> timestamp() const {
        return (flags_ & kHasTimestamp) ? std::optional<std::int64_t>(timestamp_) : std::nullopt;
    }
    // The text after the time stamp for a parsed line, else the line as received.
    std::string_view line() const { return {line_, line_size_}; }
    const Uuid& id() const { return id_; }
    // The line holds ASCII characters only (searches over many rows use this to skip work).
    bool line_is_ascii() const { return flags_ & kAsciiLine; }
    // Present exactly when the row's own line carried a parsed time stamp.
    std::optional<DateTime> datetime() const {
        return (flags_ & kHasDatetime)
                   ? std::optional<DateTime>(DateTime(std::chrono::nanoseconds(timestamp_)))
                   : std::nullopt;
    }

    // Declared so that the small fields fill the room these leave at their ends: a row of 64 bytes.
    [[no_unique_address]] RwLock<SearchRefs> matches;

  private:
    std::uint32_t line_size_;

  public:
    [[no_unique_address]] RwLock<ColumnMap> columns;

    // A row of its own, outside any processor's storage (views and tests). A present datetime
    // needs a timestamp.
    static LogDataPtr make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                           ColumnMap columns = {}, SearchRefs matches = {});

    // Rows are ordered by timestamp alone: a row without one is less than any row with one, two
    // rows without one are equal. Line, id and date-time take no part, so rows of equal time
    // compare equal.
    friend std::strong_ordering operator<=>(const LogData& a, const LogData& b) {
        bool ha = a.flags_ & kHasTimestamp, hb = b.flags_ & kHasTimestamp;
        if (!ha || !hb) return ha <=> hb;
        return a.timestamp_ <=> b.timestamp_;
    }
    friend bool operator==(const LogData& a, const LogData& b) { return (a <=> b) == 0; }

  private:
    friend class RowArena;
    friend struct RowChunk;
    // ascii: whether the line is all ASCII, when the caller knows.
    LogData(std::optional<std::int64_t> timestamp, bool has_datetime, const char* line, std::uint32_t size,
            ColumnMap columns, SearchRefs matches, std::optional<bool> ascii);

    static constexpr std::uint8_t kHasTimestamp = 1;
    static constexpr std::uint8_t kHasDatetime = 2;
    static constexpr std::uint8_t kAsciiLine = 4;

    std::uint8_t flags_ = 0;
    std::int64_t timestamp_ = 0;
    Uuid id_;
    const char* line_;
};

// The rows of one tab in time order, shared by the processor, the views and a save in progress.
using RowList = std::vector<LogDataPtr>;
using SharedRows = std::shared_ptr<RwLock<RowList>>;

inline SharedRows make_shared_rows() {
    return std::make_shared<RwLock<RowList>>();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Row storage
// ---------------------------------------------------------------------------------------------

struct RowChunk;

// Makes rows in large chunks: each chunk holds thousands of rows and their text, and lives until
// the last of its rows is let go (every LogDataPtr into a chunk shares the chunk's count). One
// allocation per chunk instead of two or three per row keeps a tab of millions of rows small.
// Used by one thread at a time.
class RowArena {
  public:
    // Each chunk is one block of chunk_bytes (two huge pages by default).
    explicit RowArena(std::size_t chunk_bytes = 4u << 20);
    ~RowArena();
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;

    // ascii: whether the line is all ASCII, when the caller knows already.
    LogDataPtr make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                    const ColumnMap& columns, SearchRefs matches, std::optional<bool> ascii = std::nullopt);

    // The map {"Container" -> container, "Pod" -> pod}, shared between every row of that pair.
    ColumnMap pod_columns(std::string_view pod, std::string_view container);

    // Lets the arena get its next chunk ready elsewhere (allocated and its pages touched), so the
    // cost of fresh memory falls on another thread than the one making rows.
    void set_background(std::function<void(std::move_only_function<void()>)> post);
    // While a big file loads, more chunks are got ready ahead; otherwise one, and the others go.
    void set_loading(bool loading);

    // The chunks made here that still hold rows.
    std::vector<std::shared_ptr<RowChunk>> live_chunks() const;

  private:
    struct Spare;
    std::shared_ptr<Spare> spare_;
    std::function<void(std::move_only_function<void()>)> post_;
    std::shared_ptr<RowChunk> take_chunk();

    std::size_t chunk_bytes_;
    std::size_t rows_per_chunk_;  // what a chunk of lines of usual length holds
    std::shared_ptr<RowChunk> chunk_;
    std::vector<std::weak_ptr<RowChunk>> chunks_;
    std::unordered_map<std::string, ColumnMap> pod_cache_;  // key: pod, a NUL, container
    std::string key_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] The processor
// ---------------------------------------------------------------------------------------------

class Runtime;

// The Kubernetes log line: a time stamp with nine fraction digits, one whitespace character and
// the message. Not anchored; the dot before the fraction is any character but a line feed.
inline constexpr std::string_view LOG_LINE_PATTERN =
    R"((?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{9}Z)\s(?P<data>.*))";

// LOG_LINE_PATTERN compiled once, on first use.
const Regex& log_line_regex();

// What LOG_LINE_PATTERN finds in a line: its groups "timestamp" and "data". The same leftmost
// match as the compiled pattern gives, found without it (the processor does this for every
// line). The line must be valid UTF-8.
struct LogLineMatch {
    std::string_view timestamp;
    std::string_view data;
};
std::optional<LogLineMatch> find_log_line(std::string_view line);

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

// Puts new rows, given in arrival order, into a tab's time-ordered list, with the result of
// inserting them one by one: each goes after every row with a smaller or equal time stamp and
// before the first greater one (so rows of equal time keep their arrival order); a row without a
// time stamp goes to the end. The caller holds the list exclusively; `rows` is left empty.
void insert_rows(RowList& list, std::vector<LogDataPtr>& rows);

// Replaces the row's columns by the named groups the pattern matched in the row's line; a
// pattern that does not match leaves the row as it is.
void extract_custom_column_data(LogData& row, const Regex& pattern);

// Drains the tab's worker queue into rows until Stop, until the queue is closed and empty, or
// until `stop` fires; calls on_update after every batch. A runtime, when given, lends its pool
// threads to searches over existing rows.
void log_processor(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                   std::function<void()> on_update, std::stop_token stop = {}, Runtime* runtime = nullptr);

}  // namespace veltra
