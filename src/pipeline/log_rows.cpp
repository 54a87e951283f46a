// Rows and their storage: the shared column maps, the search marks, and the chunks the arena
// makes rows in (got ready on the pool ahead of use).

#include "pipeline/log_rows.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "pipeline/row_chunk.hpp"
#include "platform/text/ascii.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// ColumnMap
// ---------------------------------------------------------------------------------------------

struct ColumnMap::Data {
    std::atomic<std::uint32_t> refs{1};
    std::vector<Entry> entries;
};

ColumnMap::ColumnMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert(e.first, e.second);
}

ColumnMap::ColumnMap(const ColumnMap& o) noexcept : d_(o.d_) {
    if (d_) d_->refs.fetch_add(1, std::memory_order_relaxed);
}

ColumnMap& ColumnMap::operator=(const ColumnMap& o) noexcept {
    if (this != &o) {
        ColumnMap tmp(o);
        std::swap(d_, tmp.d_);
    }
    return *this;
}

ColumnMap& ColumnMap::operator=(ColumnMap&& o) noexcept {
    if (this != &o) {
        ColumnMap tmp(std::move(o));
        std::swap(d_, tmp.d_);
    }
    return *this;
}

ColumnMap::~ColumnMap() {
    if (d_ && d_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d_;
}

const std::string* ColumnMap::get(std::string_view key) const {
    if (!d_) return nullptr;
    auto it = std::lower_bound(d_->entries.begin(), d_->entries.end(), key,
                               [](const Entry& e, std::string_view k) { return e.first < k; });
    return it != d_->entries.end() && it->first == key ? &it->second : nullptr;
}

std::size_t ColumnMap::size() const {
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
        old.d_ = std::exchange(d_, copy);
    }
}

void ColumnMap::clear() {
    ColumnMap empty;
    std::swap(d_, empty.d_);
}

void ColumnMap::insert(std::string key, std::string value) {
    make_unique();
    auto& v = d_->entries;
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

SearchRefs::~SearchRefs() = default;

void SearchRefs::push_back(std::weak_ptr<Search> search) {
    if (!list_) list_ = std::make_unique<std::vector<std::weak_ptr<Search>>>();
    list_->push_back(std::move(search));
}

std::vector<std::shared_ptr<Search>> SearchRefs::live() const {
    std::vector<std::shared_ptr<Search>> out;
    for (const auto& w : *this)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Row storage
// ---------------------------------------------------------------------------------------------

namespace {

std::string_view received_of(const LogData::Text& t) {
    if (!t.apart) return {t.at, t.size};
    std::uint32_t size;
    std::memcpy(&size, t.at - sizeof size, sizeof size);
    return {t.at - sizeof size - size, size};
}

}  // namespace

LogData::LogData(std::optional<std::int64_t> timestamp, bool has_datetime, Text text, ColumnMap cols,
                 SearchRefs refs, std::optional<bool> ascii)
    : matches(std::move(refs)),
      line_size_(text.size),
      columns(std::move(cols)),
      flags_(static_cast<std::uint8_t>(
          (timestamp ? kHasTimestamp : 0) | (timestamp && has_datetime ? kHasDatetime : 0) |
          (ascii.value_or(is_ascii(received_of(text))) ? kAsciiLine : 0) | (text.apart ? kApart : 0))),
      prefix_hi_(static_cast<std::uint8_t>(text.prefix >> 16)),
      prefix_lo_(static_cast<std::uint16_t>(text.prefix)),
      timestamp_(timestamp.value_or(0)),
      id_(Uuid::new_v4()),
      line_(text.at) {}

namespace {

std::uint32_t clamp_size(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
}

// The shown line is the end of the received one, starting near enough to say where in 24 bits.
bool is_suffix(std::string_view received, std::string_view line) {
    if (line.size() > received.size()) return false;
    const std::size_t prefix = received.size() - line.size();
    return prefix <= LogData::Text::kMaxPrefix && received.substr(prefix).data() == line.data();
}

}  // namespace

std::size_t LogData::text_bytes(std::string_view received, std::string_view line) {
    if (is_suffix(received, line)) return received.size();
    return received.size() + sizeof(std::uint32_t) + line.size();
}

LogData::Text LogData::write_text(char* to, std::string_view received, std::string_view line) {
    if (is_suffix(received, line)) {
        if (received.empty()) return Text{"", 0};
        std::memcpy(to, received.data(), received.size());
        return Text{to, clamp_size(received.size()),
                    static_cast<std::uint32_t>(received.size() - line.size())};
    }
    const std::uint32_t size = clamp_size(received.size());
    std::memcpy(to, received.data(), received.size());
    to += received.size();
    std::memcpy(to, &size, sizeof size);
    to += sizeof size;
    if (!line.empty()) std::memcpy(to, line.data(), line.size());
    return Text{to, clamp_size(line.size()), 0, true};
}

static_assert(sizeof(LogData) == 64, "a row is kept small: millions of them make up a tab");

namespace {

constexpr std::size_t kLargeBlock = 1024 * 1024;

}  // namespace

// Large blocks are whole pages of their own. They are not offered as huge pages: the first touch
// of fresh memory is what a row costs most, and a huge page, zeroed whole at its first touch,
// measured four to eight times dearer per byte than small pages in the virtual machines we run on.
Block allocate_block(std::size_t size) {
    void* p;
    if (size >= kLargeBlock) {
        size = (size + 4095) / 4096 * 4096;
        p = std::aligned_alloc(4096, size);
    } else {
        p = std::malloc(std::max<std::size_t>(size, 1));
    }
    if (!p) throw std::bad_alloc();
    return Block(static_cast<char*>(p));
}

void populate_pages(const void* p, std::size_t bytes) {
    if (bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(4096);
    const auto b = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto e = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE) == 0) return;
    // An older kernel: a write of one byte per page, of the byte that is there.
    for (auto q = static_cast<volatile char*>(const_cast<void*>(p)), end = q + bytes; q < end; q += 4096)
        *q = *q;
}

LogDataPtr LogData::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                         ColumnMap columns, SearchRefs matches) {
    auto chunk = std::make_shared<RowChunk>(sizeof(LogData) + text_bytes(line, line));
    const Text text = write_text(chunk->storage.get() + sizeof(LogData), line, line);
    LogData* row = new (chunk->next_row())
        LogData(timestamp, has_datetime, text, std::move(columns), std::move(matches), std::nullopt);
    chunk->used = 1;
    return LogDataPtr(std::move(chunk), row);
}

RowArena::RowArena(std::size_t chunk_bytes)
    : chunk_bytes_(std::max<std::size_t>(chunk_bytes, 4 * sizeof(LogData))),
      rows_per_chunk_(chunk_bytes_ / (sizeof(LogData) + 96)) {}
RowArena::~RowArena() = default;

// Chunks got ready on the pool, ahead of use: in a virtual machine the first touch of fresh
// memory is the dearest part of a row, and while a big file loads one chunk ahead is not enough
// (several are faulted in side by side). A tab that only follows keeps one.
struct RowArena::Spare {
    static constexpr std::size_t kLoading = 3;
    std::size_t ahead = 1;
    std::mutex mu;
    std::vector<std::shared_ptr<RowChunk>> ready;
    std::size_t pending = 0;
};

void RowArena::set_background(std::function<void(std::move_only_function<void()>)> post) {
    post_ = std::move(post);
    if (!spare_) spare_ = std::make_shared<Spare>();
}

void RowArena::set_loading(bool loading) {
    if (!spare_) return;
    std::vector<std::shared_ptr<RowChunk>> dropped;
    std::lock_guard lk(spare_->mu);
    spare_->ahead = loading ? Spare::kLoading : 1;
    while (spare_->ready.size() > spare_->ahead) {
        dropped.push_back(std::move(spare_->ready.back()));
        spare_->ready.pop_back();
    }
}

std::shared_ptr<RowChunk> RowArena::take_chunk() {
    std::shared_ptr<RowChunk> next;
    std::size_t start = 0;
    if (spare_) {
        std::lock_guard lk(spare_->mu);
        if (!spare_->ready.empty()) {
            next = std::move(spare_->ready.front());
            spare_->ready.erase(spare_->ready.begin());
        }
        if (post_) {
            start = spare_->ahead - std::min(spare_->ahead, spare_->ready.size() + spare_->pending);
            spare_->pending += start;
        }
    }
    for (std::size_t i = 0; i < start; ++i)
        post_([spare = spare_, bytes = chunk_bytes_, rows = rows_per_chunk_] {
            std::shared_ptr<RowChunk> c;
            try {
                c = std::make_shared<RowChunk>(bytes);
                c->text_at.reserve(rows);
                c->touch();
            } catch (...) {
                // Out of memory: the arena makes its next chunk itself.
            }
            std::lock_guard lk(spare->mu);
            if (c) spare->ready.push_back(std::move(c));
            --spare->pending;
        });
    if (!next) {
        next = std::make_shared<RowChunk>(chunk_bytes_);
        next->text_at.reserve(rows_per_chunk_);
    }
    return next;
}

LogDataPtr RowArena::make_received(std::optional<std::int64_t> timestamp, bool has_datetime,
                                   std::string_view received, std::string_view line, const ColumnMap& columns,
                                   SearchRefs matches, std::optional<bool> ascii) {
    const std::size_t bytes = LogData::text_bytes(received, line);
    std::size_t in_chunk = RowChunk::oversized(bytes, chunk_bytes_) ? 0 : bytes;
    if (!chunk_ || !chunk_->fits(in_chunk)) {
        chunk_ = take_chunk();
        std::erase_if(chunks_, [](const std::weak_ptr<RowChunk>& w) { return w.expired(); });
        chunks_.push_back(chunk_);
    }
    const LogData::Text text = chunk_->store(received, line);
    chunk_->text_at.push_back(static_cast<std::uint32_t>(chunk_->text_end));
    if ((in_chunk == 0 && bytes != 0) || text.apart)
        chunk_->external.push_back(static_cast<std::uint32_t>(chunk_->used));
    LogData* row =
        new (chunk_->next_row()) LogData(timestamp, has_datetime, text, columns, std::move(matches), ascii);
    if (!row->line_is_ascii()) chunk_->non_ascii.push_back(static_cast<std::uint32_t>(chunk_->used));
    ++chunk_->used;
    return LogDataPtr(chunk_, row);
}

std::vector<std::shared_ptr<RowChunk>> RowArena::live_chunks() const {
    std::vector<std::shared_ptr<RowChunk>> out;
    for (const auto& w : chunks_)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

ColumnMap RowArena::pod_columns(std::string_view pod, std::string_view container) {
    key_.assign(pod);
    key_.push_back('\0');
    key_.append(container);
    auto it = pod_cache_.find(key_);
    if (it == pod_cache_.end())
        it = pod_cache_
                 .emplace(key_, ColumnMap{{"Container", std::string(container)}, {"Pod", std::string(pod)}})
                 .first;
    return it->second;
}

}  // namespace veltra
