// Rows and their storage: the shared column maps, the search marks, and the chunks the arena
// makes rows in (got ready on the pool ahead of use).

#include "pipeline/log_rows.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "pipeline/row_chunk.hpp"
#include "pipeline/row_text.hpp"
#include "platform/text/ascii.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// ColumnMap
// ---------------------------------------------------------------------------------------------

struct ColumnMap::Data {
    // Starts at one, the reference of the map that made it; the destructor and drop_refs delete
    // the Data when the count reaches zero.
    std::atomic<std::uint32_t> refs{1};
    std::vector<Entry> entries;
};

// Each entry goes through insert, so the entries end up sorted by key, and a key given twice keeps
// its last value.
ColumnMap::ColumnMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert(e.first, e.second);
}

// The copy shares the stored map and adds one reference. No ordering is needed on the add because
// the source already holds a reference.
ColumnMap::ColumnMap(const ColumnMap& o) noexcept : d_(o.d_) {
    if (d_) d_->refs.fetch_add(1, std::memory_order_relaxed);
}

// Copy and swap: tmp takes a reference to o's map, and its destructor then drops this map's old
// reference.
ColumnMap& ColumnMap::operator=(const ColumnMap& o) noexcept {
    if (this != &o) {
        ColumnMap tmp(o);
        std::swap(d_, tmp.d_);
    }
    return *this;
}

// tmp takes o's map and leaves o empty; the map this one held is released when tmp goes out of
// scope.
ColumnMap& ColumnMap::operator=(ColumnMap&& o) noexcept {
    if (this != &o) {
        ColumnMap tmp(std::move(o));
        std::swap(d_, tmp.d_);
    }
    return *this;
}

ColumnMap::~ColumnMap() {
    // acq_rel makes every other holder's earlier use of the Data happen before the delete, which
    // only the holder that takes the count from 1 to 0 performs.
    if (d_ && d_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d_;
}

// Takes n references in one atomic add; an empty map has nothing to count.
void ColumnMap::add_refs(std::uint32_t n) const {
    if (d_) d_->refs.fetch_add(n, std::memory_order_relaxed);
}

void ColumnMap::drop_refs(std::uint32_t n) const {
    // fetch_sub returns the count before the subtraction, so the Data is deleted when exactly n
    // references were left. Example: with a count of 1025, drop_refs(1024) leaves 1; with a count
    // of 1024 it deletes.
    if (d_ && n != 0 && d_->refs.fetch_sub(n, std::memory_order_acq_rel) == n) delete d_;
}

// Adds no reference. Each call spends one reference taken earlier by add_refs, and the copy's
// destructor later gives that reference back.
ColumnMap ColumnMap::adopt_ref() const {
    ColumnMap copy;
    copy.d_ = d_;
    return copy;
}

const std::string* ColumnMap::get(std::string_view key) const {
    if (!d_) return nullptr;
    // A binary search over the sorted entries. The pointer it returns is invalidated by a later
    // insert on a map with a single holder, because the vector may reallocate.
    auto it = std::lower_bound(d_->entries.begin(), d_->entries.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    return it != d_->entries.end() && it->first == key ? &it->second : nullptr;
}

std::size_t ColumnMap::size() const {
    // An empty map has no Data: its size is 0 and its begin and end are both nullptr, so a loop
    // over it runs zero times.
    return d_ ? d_->entries.size() : 0;
}
const ColumnMap::Entry* ColumnMap::begin() const {
    return d_ ? d_->entries.data() : nullptr;
}
const ColumnMap::Entry* ColumnMap::end() const {
    return d_ ? d_->entries.data() + d_->entries.size() : nullptr;
}

// A map shared with another holder is copied before it changes; the holder of the only
// reference changes it in place (nobody else can reach it then).
void ColumnMap::make_unique() {
    if (!d_) {
        d_ = new Data;
    } else if (d_->refs.load(std::memory_order_acquire) != 1) {
        auto* copy = new Data;
        copy->entries = d_->entries;
        ColumnMap old;
        // old takes the shared pointer, and its destructor drops this map's reference to it.
        old.d_ = std::exchange(d_, copy);
    }
}

void ColumnMap::clear() {
    // The map returns to holding no Data, not an empty Data; the old reference is dropped when
    // empty goes out of scope.
    ColumnMap empty;
    std::swap(d_, empty.d_);
}

void ColumnMap::insert(std::string key, std::string value) {
    make_unique();
    auto& v = d_->entries;
    // Finds the first entry whose key is not below key. Example: with Container and Pod stored,
    // inserting "Node" goes between them, while inserting "Pod" replaces its value.
    auto it = std::lower_bound(v.begin(), v.end(), key,
                               [](const Entry& e, const std::string& k) { return e.first < k; });
    if (it != v.end() && it->first == key)
        it->second = std::move(value);
    else
        v.emplace(it, std::move(key), std::move(value));
}

// ---------------------------------------------------------------------------------------------
// SearchRefs
// ---------------------------------------------------------------------------------------------

struct SearchRefs::List {
    std::uint32_t size = 0;
    std::uint32_t room = 0;
    // The references start right after the header in the same allocation: size counts those built,
    // room counts those that fit.
    std::weak_ptr<Search>* items() { return reinterpret_cast<std::weak_ptr<Search>*>(this + 1); }

    static List* make(std::uint32_t room) {
        // Raw memory for the header and room references. Only the header is constructed here;
        // push_back constructs each reference.
        void* p = ::operator new(sizeof(List) + room * sizeof(std::weak_ptr<Search>));
        List* l = new (p) List;
        l->room = room;
        return l;
    }
    static void free(List* l) {
        // Only the first size slots hold built references, so only those are destroyed before the
        // raw memory is freed.
        std::destroy_n(l->items(), l->size);
        l->~List();
        ::operator delete(l);
    }
};
// The list of an unmarked row is only this pointer, which is null.
static_assert(sizeof(SearchRefs) == sizeof(void*));

SearchRefs::~SearchRefs() {
    if (list_) List::free(list_);
}

std::size_t SearchRefs::size() const {
    return list_ ? list_->size : 0;
}

const std::weak_ptr<Search>* SearchRefs::begin() const {
    return list_ ? list_->items() : nullptr;
}

void SearchRefs::push_back(std::weak_ptr<Search> search) {
    // A full list is replaced by one with twice the room. Room goes 1, 2, 4, and so on; the
    // moved-from references are destroyed with the old list.
    if (!list_ || list_->size == list_->room) {
        List* bigger = List::make(list_ ? list_->room * 2 : 1);
        if (list_) {
            std::uninitialized_move_n(list_->items(), list_->size, bigger->items());
            bigger->size = list_->size;
            List::free(list_);
        }
        list_ = bigger;
    }
    // Constructs the reference in the first unbuilt slot.
    new (list_->items() + list_->size) std::weak_ptr<Search>(std::move(search));
    ++list_->size;
}

std::vector<std::shared_ptr<Search>> SearchRefs::live() const {
    std::vector<std::shared_ptr<Search>> out;
    // lock() yields null for a search that has gone, so such references are left out.
    for (const auto& w : *this)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Row storage
// ---------------------------------------------------------------------------------------------

LogData::LogData(std::optional<std::int64_t> timestamp, bool has_datetime, const TextBlock* block,
                 std::size_t offset, bool apart, bool ascii, ColumnMap cols, SearchRefs refs)
    : matches(std::move(refs)),
      columns(std::move(cols)),
      timestamp_(timestamp.value_or(0)),
      text_((static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) >> 6 << 21) |
            (static_cast<std::uint64_t>(offset) << 4) | (timestamp ? kHasTimestamp : 0) |
            (timestamp && has_datetime ? kHasDatetime : 0) | (ascii ? kAsciiLine : 0) |
            (apart ? kApart : 0)) {}

// The offset sits in bits 4 to 20 of text_, 17 bits, which allows offsets up to 131071.
static_assert(TextBlock::kSize <= (1u << 17), "a row's offset in its block takes 17 bits");
// A block is 64-aligned, so its address has six zero low bits. Shifted right by 6 into the top 43
// bits, it can hold addresses of 49 bits.
static_assert(alignof(TextBlock) == 64 && TextBlock::kAddressBits == 64 - 21 + 6,
              "a row keeps its block's address over 64 in its word's 43 top bits");
static_assert(sizeof(LogData) == 32, "a row is kept small: millions of them make up a tab");
static_assert(sizeof(LogDataPtr) == sizeof(void*), "the row list holds a pointer a row");

RowChunk* LogData::chunk() const {
    // A row finds its chunk through the owner of its text block.
    return text_block()->owner();
}

TextPin LogData::read_text(std::string_view& received, std::string_view& line) const {
    // The views written into received and line point into the pinned block and stay valid only
    // while the returned pin is held.
    TextPin pin = text_block()->plain();
    row_text::read(pin.get() + text_offset(), text_apart(), received, line);
    return pin;
}

// text, line and received each read both strings and keep what they return together with the pin.
RowText LogData::text() const {
    std::string_view received, line;
    TextPin pin = read_text(received, line);
    return RowText(std::move(pin), received, line);
}

RowString LogData::line() const {
    std::string_view received, line;
    TextPin pin = read_text(received, line);
    return RowString(std::move(pin), line);
}

RowString LogData::received() const {
    std::string_view received, line;
    TextPin pin = read_text(received, line);
    return RowString(std::move(pin), received);
}

// A row has no count of its own: retaining a row retains its chunk.
void LogDataPtr::retain(const LogData* p) noexcept {
    p->chunk()->retain();
}

void LogDataPtr::release(const LogData* p) noexcept {
    p->chunk()->release();
}

ChunkRef::ChunkRef(const ChunkRef& o) noexcept : c_(o.c_) {
    if (c_) c_->retain();
}

ChunkRef::~ChunkRef() {
    if (c_) c_->release();
}

namespace {

constexpr std::size_t kLargeBlock = 1024 * 1024;

}  // namespace

// Large blocks are whole pages of their own. They are not offered as huge pages: the first touch
// of fresh memory is what a row costs most, and a huge page, zeroed whole at its first touch,
// measured four to eight times dearer per byte than small pages in the virtual machines we run on.
Block allocate_block(std::size_t size) {
    void* p;
    if (size >= kLargeBlock) {
        // aligned_alloc needs the size to be a multiple of the alignment, so the size is rounded
        // up. Example: 1,048,577 bytes become 1,052,672.
        size = (size + 4095) / 4096 * 4096;
        p = std::aligned_alloc(4096, size);
    } else {
        // Asking for at least one byte keeps a zero-size request from returning nullptr and
        // throwing bad_alloc.
        p = std::malloc(std::max<std::size_t>(size, 1));
    }
    if (!p) throw std::bad_alloc();
    return Block(static_cast<char*>(p));
}

void populate_pages(const void* p, std::size_t bytes) {
    if (bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(4096);
    // The range is widened to whole pages. Example: p = 0x1010 and bytes = 0x2000 give b = 0x1000
    // and e = 0x4000, which is three pages.
    const auto b = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto e = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
    // MADV_POPULATE_WRITE faults the pages in as writable in one call; when the call fails, the
    // loop below touches them instead.
    if (madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE) == 0) return;
    // An older kernel: a write of one byte per page, of the byte that is there.
    for (auto q = static_cast<volatile char*>(const_cast<void*>(p)), end = q + bytes; q < end; q += 4096)
        *q = *q;
}

// A chunk holding a single row.
LogDataPtr LogData::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                         ColumnMap columns, SearchRefs matches) {
    auto* chunk = new RowChunk(1);
    // owner takes over the chunk's first count and lets go of it if a later step throws.
    ChunkRef owner(chunk);
    // The received text and the shown line are the same text here.
    const std::size_t bytes = row_text::bytes(line, line);
    chunk->blocks.push_back(std::make_unique<TextBlock>(chunk, bytes));
    TextBlock& block = *chunk->blocks.back();
    const bool apart = row_text::write(block.tail(), line, line);
    block.grow(bytes);
    // Records that the chunk's first block starts at row 0.
    chunk->block_first.push_back(0);
    new (chunk->next_row()) LogData(timestamp, has_datetime, &block, 0, apart, is_ascii(line),
                                    std::move(columns), std::move(matches));
    chunk->used = 1;
    // A second count, which the returned pointer adopts; owner's count goes when make returns.
    chunk->retain();
    return LogDataPtr(chunk->rows(), LogDataPtr::Adopt{});
}

// A row count of 0 becomes 1.
RowArena::RowArena(std::size_t rows_per_chunk) : rows_per_chunk_(std::max<std::size_t>(rows_per_chunk, 1)) {}

// The block being filled stays open: the pool may be gone already, and it is one block.
RowArena::~RowArena() {
    // Unspent credits are given back first, then the weak count held on each tracked chunk.
    settle_credits();
    for (RowChunk* c : chunks_) c->weak_release();
}

// Chunks got ready on the pool, ahead of use: in a virtual machine the first touch of fresh
// memory is the dearest part of a row, and while a big file loads one chunk ahead is not enough
// (several are faulted in side by side). A tab that only follows keeps one.
struct RowArena::Spare {
    // While loading, three chunks are kept ready; otherwise one. pending counts tasks posted and
    // not yet finished. The tasks hold Spare through a shared_ptr, so it outlives the arena while
    // they run.
    static constexpr std::size_t kLoading = 3;
    std::size_t ahead = 1;
    std::mutex mu;
    std::vector<ChunkRef> ready;
    std::size_t pending = 0;
};

void RowArena::set_background(std::function<void(std::move_only_function<void()>)> post) {
    post_ = std::move(post);
    if (!spare_) spare_ = std::make_shared<Spare>();
}

void RowArena::set_loading(bool loading) {
    if (!spare_) return;
    // dropped is declared before the lock, so the chunks it holds are released after the mutex is
    // unlocked.
    std::vector<ChunkRef> dropped;
    std::lock_guard lk(spare_->mu);
    spare_->ahead = loading ? Spare::kLoading : 1;
    while (spare_->ready.size() > spare_->ahead) {
        dropped.push_back(std::move(spare_->ready.back()));
        spare_->ready.pop_back();
    }
}

ChunkRef RowArena::take_chunk() {
    ChunkRef next;
    std::size_t start = 0;
    if (spare_) {
        std::lock_guard lk(spare_->mu);
        if (!spare_->ready.empty()) {
            next = std::move(spare_->ready.front());
            spare_->ready.erase(spare_->ready.begin());
        }
        if (post_) {
            // Posts only enough tasks to bring ready plus pending up to ahead; min keeps the
            // subtraction from wrapping when there are more than that. Example: ahead 3, one ready
            // left and one pending gives start = 1.
            start = spare_->ahead - std::min(spare_->ahead, spare_->ready.size() + spare_->pending);
            spare_->pending += start;
        }
    }
    for (std::size_t i = 0; i < start; ++i)
        post_([spare = spare_, rows = rows_per_chunk_] {
            ChunkRef c;
            try {
                c = ChunkRef(new RowChunk(rows));
                // A chunk is touched on the pool thread so that the fault cost falls there. If
                // making or touching it throws, c stays empty.
                c->touch();
            } catch (...) {
                // Out of memory: the arena makes its next chunk itself.
            }
            std::lock_guard lk(spare->mu);
            if (c) spare->ready.push_back(std::move(c));
            // pending goes down even when the chunk failed, so a later take_chunk posts again.
            --spare->pending;
        });
    // When nothing was ready, the chunk is made here and is not touched ahead.
    if (!next) next = ChunkRef(new RowChunk(rows_per_chunk_));
    return next;
}

// The block's chunk is held from here until the block is packed: the arena itself lets go of a
// full chunk as soon as it takes the next one.
void RowArena::queue_seal(TextBlock* block) {
    ChunkRef hold(block->owner());
    // hold adopted a count it did not take; this retain supplies that count.
    hold->retain();
    to_seal_.push_back(ToSeal{block, std::move(hold)});
}

// A full block is packed on the pool; the task holds the chunk, so the block stays meanwhile.
void RowArena::seal(ToSeal s) {
    // With no pool, the block is packed right away on this thread.
    if (!post_) {
        s.block->seal();
        return;
    }
    // The task owns hold, so the chunk and its block remain until the task is destroyed.
    post_([block = s.block, hold = std::move(s.chunk)] { block->seal(); });
}

TextBlock& RowArena::new_block(std::size_t capacity) {
    // The block being filled is queued before the new one replaces it.
    if (block_) queue_seal(block_);
    chunk_->blocks.push_back(std::make_unique<TextBlock>(chunk_.get(), capacity));
    // The new block's first row is the next row index in the chunk.
    chunk_->block_first.push_back(static_cast<std::uint32_t>(chunk_->used));
    block_ = chunk_->blocks.back().get();
    return *block_;
}

RowArena::Place RowArena::place(std::size_t bytes, bool apart, bool ascii, const ColumnMap& columns) {
    // On a chunk change, unspent credits go back to the old chunk, its open block is queued, and
    // tracked chunks with no live rows lose their weak count and are dropped.
    if (!chunk_ || chunk_->full()) {
        settle_credits();
        if (block_) queue_seal(block_);
        block_ = nullptr;
        chunk_ = take_chunk();
        std::erase_if(chunks_, [](RowChunk* c) {
            if (c->alive()) return false;
            c->weak_release();
            return true;
        });
        chunk_->weak_retain();
        chunks_.push_back(chunk_.get());
    }
    TextBlock* block;
    // A text longer than a standard block gets a block sized exactly to it.
    const bool own = bytes > TextBlock::kSize;
    if (own) {
        // A long line gets a block of its own, packed at once; the rows after it start another.
        block = &new_block(bytes);
    } else {
        // A new standard block is opened when the current one has too little room left.
        if (!block_ || block_->room() < bytes) new_block(TextBlock::kSize);
        block = block_;
    }
    // The offset is the block's size before grow reserves the row's bytes.
    const std::size_t offset = block->size();
    block->grow(bytes);
    const std::uint32_t index = static_cast<std::uint32_t>(chunk_->used);
    // Rows whose text sits in a block of their own or apart, and rows that are not ASCII, are
    // listed by index in the chunk.
    if (own || apart) chunk_->external.push_back(index);
    if (!ascii) chunk_->non_ascii.push_back(index);
    ++chunk_->used;
    if (own) {
        queue_seal(block_);
        block_ = nullptr;
    }
    // Chunk counts are taken kCredit at a time. Example: the first row retains 1024 and leaves
    // 1023; the 1025th row retains again.
    if (chunk_credit_ == 0) {
        chunk_->retain(kCredit);
        chunk_credit_ = kCredit;
    }
    --chunk_credit_;
    // When the row's map differs from the last one, the unspent references of the old map go back
    // before the switch.
    if (!credit_map_.shares_with(columns)) {
        credit_map_.drop_refs(std::exchange(map_credit_, 0));
        credit_map_ = columns;
    }
    if (map_credit_ == 0) {
        columns.add_refs(kCredit);
        map_credit_ = kCredit;
    }
    --map_credit_;
    // adopt_ref spends one of the map references taken ahead, and build moves it into the row.
    return Place{chunk_->rows() + index, block, static_cast<std::uint32_t>(offset), apart, ascii,
                 credit_map_.adopt_ref()};
}

void RowArena::end_placing() {
    // Packing waits until here because a queued block may still be receiving text from build.
    for (ToSeal& s : to_seal_) seal(std::move(s));
    to_seal_.clear();
}

LogDataPtr RowArena::build(Place& at, std::optional<std::int64_t> timestamp, bool has_datetime,
                           std::string_view received, std::string_view line, SearchRefs matches) noexcept {
    // Writes the text into the reserved bytes and constructs the row in its slot. The returned
    // pointer adopts the chunk count spent in place.
    row_text::write(at.block->at(at.offset), received, line);
    LogData* row = new (at.slot) LogData(timestamp, has_datetime, at.block, at.offset, at.apart, at.ascii,
                                         std::move(at.columns), std::move(matches));
    return LogDataPtr(row, LogDataPtr::Adopt{});
}

LogDataPtr RowArena::make_received(std::optional<std::int64_t> timestamp, bool has_datetime,
                                   std::string_view received, std::string_view line, const ColumnMap& columns,
                                   SearchRefs matches, std::optional<bool> ascii) {
    // Without a hint from the caller, the ASCII check is made on the received text.
    Place at = place(row_text::bytes(received, line), row_text::apart(received, line),
                     ascii.value_or(is_ascii(received)), columns);
    LogDataPtr row = build(at, timestamp, has_datetime, received, line, std::move(matches));
    // A single row is placed, built and finished at once, so its queued blocks are packed right
    // away.
    end_placing();
    return row;
}

void RowArena::settle_credits() {
    // The exchanges zero both credits, so a second call gives nothing back.
    if (chunk_) chunk_->release(std::exchange(chunk_credit_, 0));
    credit_map_.drop_refs(std::exchange(map_credit_, 0));
}

std::vector<ChunkRef> RowArena::live_chunks() const {
    std::vector<ChunkRef> out;
    for (RowChunk* c : chunks_)
        if (c->try_retain()) out.emplace_back(c);
    return out;
}

ColumnMap RowArena::pod_columns(std::string_view pod, std::string_view container) {
    // The NUL keeps ("ab", "c") and ("a", "bc") apart. key_ is reused so that a lookup does not
    // build a new string each time.
    key_.assign(pod);
    key_.push_back('\0');
    key_.append(container);
    auto it = pod_cache_.find(key_);
    if (it == pod_cache_.end())
        it = pod_cache_
                 .emplace(key_, ColumnMap{{"Container", std::string(container)}, {"Pod", std::string(pod)}})
                 .first;
    // The cache keeps one reference, so every row of the pair shares one Data and place can keep
    // spending its map credit.
    return it->second;
}

}  // namespace veltra
