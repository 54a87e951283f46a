#pragma once
// Log rows and where they live: LogData, its ColumnMap and SearchRefs, the shared row list, and the
// RowArena that makes rows in large chunks and their text in packed blocks. A row is 32 bytes and
// a tab holds millions of them, so everything here is about keeping them small and cheap to make.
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

#include "pipeline/row_text.hpp"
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

    // For makers of many rows that share one map: n references taken at once, each handed to a
    // copy by adopt_ref later without touching the shared count again.
    void add_refs(std::uint32_t n) const;
    void drop_refs(std::uint32_t n) const;
    ColumnMap adopt_ref() const;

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
    SearchRefs(SearchRefs&& o) noexcept : list_(std::exchange(o.list_, nullptr)) {}
    SearchRefs& operator=(SearchRefs&& o) noexcept {
        SearchRefs tmp(std::move(o));
        std::swap(list_, tmp.list_);
        return *this;
    }
    ~SearchRefs();

    bool empty() const { return size() == 0; }
    std::size_t size() const;
    const std::weak_ptr<Search>* begin() const;
    const std::weak_ptr<Search>* end() const { return begin() + size(); }
    void push_back(std::weak_ptr<Search> search);

    // The searches still alive, in list order.
    std::vector<std::shared_ptr<Search>> live() const;

  private:
    // Its size and room, then the references: one allocation for a marked row.
    struct List;
    List* list_ = nullptr;
};

class LogData;
class LogDataPtr;
struct RowChunk;

// One row of a log tab. Always held through LogDataPtr and never copied: the same row sits in
// the row list, in findings and in the views. Its text, time stamp and id never change; only
// `matches` and `columns` do, each under its lock.
//
// A row is 32 bytes: its marks, its columns, its time stamp, and one word that says where its
// text lies (its block and the offset there) with four flags. The text itself is in the block.
class LogData {
  public:
    LogData(const LogData&) = delete;
    LogData& operator=(const LogData&) = delete;
    ~LogData() = default;

    // Nanoseconds since the Unix epoch: the row's own parsed time, else the time inherited from
    // the last parsed line before it, else nothing.
    std::optional<std::int64_t> timestamp() const {
        return (text_ & kHasTimestamp) ? std::optional<std::int64_t>(timestamp_) : std::nullopt;
    }
    // The text after the time stamp for a parsed line, else the line as received.
    RowString line() const;
    // The line as received (made valid), time stamp included: what every search is matched
    // against, whenever it was added.
    RowString received() const;
    // Both at once, with their block held.
    RowText text() const;
    // Both through a reader of many rows' text; valid until the reader's next read.
    void text_in(TextReader& reader, std::string_view& received, std::string_view& line) const {
        reader.read(text_block(), text_offset(), text_apart(), received, line);
    }

    // A v4 UUID of its own among the rows alive; it stands for the row's place in memory.
    Uuid id() const { return Uuid::v4_for(reinterpret_cast<std::uintptr_t>(this)); }
    // The received line holds ASCII characters only (searches over many rows use this to skip work).
    bool line_is_ascii() const { return text_ & kAsciiLine; }
    // Present exactly when the row's own line carried a parsed time stamp.
    std::optional<DateTime> datetime() const {
        return (text_ & kHasDatetime)
                   ? std::optional<DateTime>(DateTime(std::chrono::nanoseconds(timestamp_)))
                   : std::nullopt;
    }

    StripedRwLock<SearchRefs> matches;
    StripedRwLock<ColumnMap> columns;

    // A row of its own, outside any processor's storage (views and tests). A present datetime
    // needs a timestamp.
    static LogDataPtr make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                           ColumnMap columns = {}, SearchRefs matches = {});

    // Where the text lies, for the row storage and the searches that read many rows' text.
    const TextBlock* text_block() const { return reinterpret_cast<const TextBlock*>((text_ >> 21) << 6); }
    std::size_t text_offset() const { return static_cast<std::size_t>((text_ >> 4) & 0x1ffff); }
    // The shown line is kept after the received one instead of being its end.
    bool text_apart() const { return text_ & kApart; }

    // Rows are ordered by timestamp alone: a row without one is less than any row with one, two
    // rows without one are equal. Line, id and date-time take no part, so rows of equal time
    // compare equal.
    friend std::strong_ordering operator<=>(const LogData& a, const LogData& b) {
        bool ha = a.text_ & kHasTimestamp, hb = b.text_ & kHasTimestamp;
        if (!ha || !hb) return ha <=> hb;
        return a.timestamp_ <=> b.timestamp_;
    }
    friend bool operator==(const LogData& a, const LogData& b) { return (a <=> b) == 0; }

  private:
    friend class RowArena;
    friend struct RowChunk;
    friend class LogDataPtr;
    LogData(std::optional<std::int64_t> timestamp, bool has_datetime, const TextBlock* block,
            std::size_t offset, bool apart, bool ascii, ColumnMap columns, SearchRefs matches);

    RowChunk* chunk() const;
    // Both strings of the row, with the pin that keeps them readable.
    TextPin read_text(std::string_view& received, std::string_view& line) const;

    static constexpr std::uint64_t kHasTimestamp = 1;
    static constexpr std::uint64_t kHasDatetime = 2;
    static constexpr std::uint64_t kAsciiLine = 4;
    static constexpr std::uint64_t kApart = 8;

    std::int64_t timestamp_ = 0;
    // Bits 0-3 the flags, 4-20 the offset in the block, 21-63 the block's address over 64.
    std::uint64_t text_ = 0;
};

// A counted reference to a row: the rows of one chunk share one count, which keeps the chunk
// (rows and text) alive. A pointer's size, so that a list of millions of rows stays small.
class LogDataPtr {
  public:
    LogDataPtr() = default;
    LogDataPtr(std::nullptr_t) {}
    LogDataPtr(const LogDataPtr& o) noexcept : p_(o.p_) {
        if (p_) retain(p_);
    }
    LogDataPtr(LogDataPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    LogDataPtr& operator=(const LogDataPtr& o) noexcept {
        LogDataPtr(o).swap(*this);
        return *this;
    }
    LogDataPtr& operator=(LogDataPtr&& o) noexcept {
        LogDataPtr(std::move(o)).swap(*this);
        return *this;
    }
    ~LogDataPtr() {
        if (p_) release(p_);
    }
    void swap(LogDataPtr& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept { LogDataPtr().swap(*this); }

    LogData* get() const noexcept { return p_; }
    LogData& operator*() const noexcept { return *p_; }
    LogData* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    friend bool operator==(const LogDataPtr& a, const LogDataPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const LogDataPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

  private:
    friend class RowArena;
    friend class LogData;
    struct Adopt {};
    // Takes over a count already held for the row.
    LogDataPtr(LogData* p, Adopt) noexcept : p_(p) {}
    static void retain(const LogData* p) noexcept;
    static void release(const LogData* p) noexcept;
    LogData* p_ = nullptr;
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

// A counted reference to a chunk (the count its rows share).
class ChunkRef {
  public:
    ChunkRef() = default;
    explicit ChunkRef(RowChunk* c) noexcept : c_(c) {}  // takes over a count already held
    ChunkRef(const ChunkRef& o) noexcept;
    ChunkRef(ChunkRef&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
    ChunkRef& operator=(ChunkRef o) noexcept {
        std::swap(c_, o.c_);
        return *this;
    }
    ~ChunkRef();
    RowChunk* get() const noexcept { return c_; }
    RowChunk* operator->() const noexcept { return c_; }
    RowChunk& operator*() const noexcept { return *c_; }
    explicit operator bool() const noexcept { return c_ != nullptr; }

  private:
    RowChunk* c_ = nullptr;
};

// Makes rows in large chunks: each chunk holds thousands of rows and the blocks of their text,
// and lives until the last of its rows is let go (every LogDataPtr into a chunk shares the
// chunk's count). A full text block is packed on the pool (or here, without one).
// Used by one thread at a time.
class RowArena {
  public:
    // Each chunk holds rows_per_chunk rows.
    explicit RowArena(std::size_t rows_per_chunk = 1u << 16);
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

    // A row's place, given out in order before the row is written, so that the rows of a run and
    // their text can then be written side by side on several threads (build). The blocks filled
    // meanwhile are packed once end_placing() says that the writing is done.
    struct Place {
        LogData* slot;
        TextBlock* block;
        std::uint32_t offset;
        bool apart;
        bool ascii;
        ColumnMap columns;  // holds a reference taken ahead
    };
    // bytes: row_text::bytes of the row's text; apart: row_text::apart of it.
    Place place(std::size_t bytes, bool apart, bool ascii, const ColumnMap& columns);
    void end_placing();
    // Writes a placed row and its text; any thread, once for each place.
    static LogDataPtr build(Place& at, std::optional<std::int64_t> timestamp, bool has_datetime,
                            std::string_view received, std::string_view line, SearchRefs matches) noexcept;

    // The map {"Container" -> container, "Pod" -> pod}, shared between every row of that pair.
    ColumnMap pod_columns(std::string_view pod, std::string_view container);

    // Lets the arena get its next chunk ready and pack full blocks elsewhere, so that the cost of
    // fresh memory and of packing falls on another thread than the one making rows.
    void set_background(std::function<void(std::move_only_function<void()>)> post);
    // While a big file loads, more chunks are got ready ahead; otherwise one, and the others go.
    void set_loading(bool loading);

    // The chunks made here that still hold rows.
    std::vector<ChunkRef> live_chunks() const;

  private:
    struct Spare;
    std::shared_ptr<Spare> spare_;
    std::function<void(std::move_only_function<void()>)> post_;
    ChunkRef take_chunk();
    TextBlock& new_block(std::size_t capacity);
    // A full block, packed once its rows are written. It holds its chunk: the rows that kept the
    // chunk alive may all be let go ("Clear log data") before the block is packed.
    struct ToSeal {
        TextBlock* block;
        ChunkRef chunk;
    };
    std::vector<ToSeal> to_seal_;
    void queue_seal(TextBlock* block);
    void seal(ToSeal s);

    std::size_t rows_per_chunk_;
    // Counts are taken in bulk, kCredit at a time, and handed to rows one by one: a locked add
    // for every row waited on the row's text being written out first.
    static constexpr std::uint32_t kCredit = 1024;
    void settle_credits();
    ChunkRef chunk_;
    std::uint32_t chunk_credit_ = 0;  // references to chunk_ taken and not yet given to a row
    ColumnMap credit_map_;            // the last rows' columns, and references to it not yet given
    std::uint32_t map_credit_ = 0;
    TextBlock* block_ = nullptr;                            // the chunk's block being filled
    std::vector<RowChunk*> chunks_;                         // each with a weak count held
    std::unordered_map<std::string, ColumnMap> pod_cache_;  // key: pod, a NUL, container
    std::string key_;
};

}  // namespace veltra
