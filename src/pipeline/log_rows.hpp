#pragma once
// Log rows and where they live: LogData, its ColumnMap and SearchRefs, the shared row list, and the
// RowArena that makes rows in large chunks. A row is 64 bytes and a tab holds millions of them,
// so everything here is about keeping them small and cheap to make.
//
// [SECTION] Rows: LogData, ColumnMap, SearchRefs, the shared row list
// [SECTION] Row storage: RowArena

#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline/search.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/uuid.hpp"

namespace veltra {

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
    std::string_view line() const {
        if (flags_ & kApart) return {line_, line_size_};
        const std::uint32_t p = prefix();
        return {line_ + p, line_size_ - p};
    }
    // The line as received (made valid), time stamp included: what every search is matched
    // against, whenever it was added.
    std::string_view received() const {
        if (!(flags_ & kApart)) return {line_, line_size_};
        std::uint32_t size;
        std::memcpy(&size, line_ - sizeof size, sizeof size);
        return {line_ - sizeof size - size, size};
    }
    const Uuid& id() const { return id_; }
    // The received line holds ASCII characters only (searches over many rows use this to skip work).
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

    // Where a row's text lies in its block. The received line is kept whole and the shown line
    // is its end (prefix: where the shown line starts); a shown line that is not the end of the
    // received one, or starts too far in, is kept apart: [received][its size, 4 bytes][shown].
    struct Text {
        const char* at;  // the received line, or the shown one when apart
        std::uint32_t size;
        std::uint32_t prefix = 0;
        bool apart = false;
        static constexpr std::uint32_t kMaxPrefix = (1u << 24) - 1;
    };
    // The bytes a row's text takes in its block, and its layout once written at `to`.
    static std::size_t text_bytes(std::string_view received, std::string_view line);
    static Text write_text(char* to, std::string_view received, std::string_view line);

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
    LogData(std::optional<std::int64_t> timestamp, bool has_datetime, Text text, ColumnMap columns,
            SearchRefs matches, std::optional<bool> ascii);

    static constexpr std::uint8_t kHasTimestamp = 1;
    static constexpr std::uint8_t kHasDatetime = 2;
    static constexpr std::uint8_t kAsciiLine = 4;
    static constexpr std::uint8_t kApart = 8;

    std::uint32_t prefix() const { return static_cast<std::uint32_t>(prefix_hi_) << 16 | prefix_lo_; }

    std::uint8_t flags_ = 0;
    std::uint8_t prefix_hi_ = 0;
    std::uint16_t prefix_lo_ = 0;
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
                    const ColumnMap& columns, SearchRefs matches, std::optional<bool> ascii = std::nullopt) {
        return make_received(timestamp, has_datetime, line, line, columns, std::move(matches), ascii);
    }
    // A row that shows `line` (mostly the end of `received`) and keeps the line as received for
    // the searches; ascii tells about the received line.
    LogDataPtr make_received(std::optional<std::int64_t> timestamp, bool has_datetime,
                             std::string_view received, std::string_view line, const ColumnMap& columns,
                             SearchRefs matches, std::optional<bool> ascii = std::nullopt);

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

}  // namespace veltra
