#include "log_processor.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "kube_svc.hpp"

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

std::size_t ColumnMap::size() const { return d_ ? d_->entries.size() : 0; }
const ColumnMap::Entry* ColumnMap::begin() const { return d_ ? d_->entries.data() : nullptr; }
const ColumnMap::Entry* ColumnMap::end() const { return d_ ? d_->entries.data() + d_->entries.size() : nullptr; }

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
    auto it = std::lower_bound(v.begin(), v.end(), key, [](const Entry& e, const std::string& k) { return e.first < k; });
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
// Row ids
// ---------------------------------------------------------------------------------------------

namespace {

// Random version 4 UUIDs for rows, drawn from the kernel's generator a few hundred at a time: one
// system call per row would cost more than making the row.
class RowIds {
public:
    Uuid next() {
        if (pos_ == buf_.size()) refill();
        std::array<std::uint8_t, 16> b;
        std::memcpy(b.data(), buf_.data() + pos_, 16);
        pos_ += 16;
        b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
        b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
        static_assert(sizeof(Uuid) == 16);
        return std::bit_cast<Uuid>(b);
    }

private:
    void refill() {
        std::size_t got = 0;
        while (got < buf_.size()) {
            ssize_t n = getrandom(buf_.data() + got, buf_.size() - got, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else {
                // The kernel's generator is out of reach (it never is on a running desktop): fall
                // back to libuuid for the rest of this batch.
                for (; got + 16 <= buf_.size(); got += 16) std::memcpy(buf_.data() + got, Uuid::new_v4().bytes().data(), 16);
            }
        }
        pos_ = 0;
    }
    std::array<std::uint8_t, 4096> buf_{};
    std::size_t pos_ = buf_.size();
};

Uuid new_row_id() {
    thread_local RowIds ids;
    return ids.next();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row storage
// ---------------------------------------------------------------------------------------------

LogData::LogData(std::optional<std::int64_t> timestamp, bool has_datetime, const char* line, std::uint32_t size,
                 ColumnMap cols, SearchRefs refs)
    : matches(std::move(refs)),
      columns(std::move(cols)),
      timestamp_(timestamp.value_or(0)),
      id_(new_row_id()),
      line_(line),
      line_size_(size),
      flags_(static_cast<std::uint8_t>((timestamp ? kHasTimestamp : 0) | (timestamp && has_datetime ? kHasDatetime : 0))) {}

struct RowChunk {
    static constexpr std::size_t kTextBlock = 256 * 1024;

    explicit RowChunk(std::size_t capacity)
        : rows(static_cast<LogData*>(::operator new(capacity * sizeof(LogData), std::align_val_t(alignof(LogData))))),
          capacity(capacity) {}
    ~RowChunk() {
        for (std::size_t i = 0; i < used; ++i) rows[i].~LogData();
        ::operator delete(rows, std::align_val_t(alignof(LogData)));
    }
    RowChunk(const RowChunk&) = delete;
    RowChunk& operator=(const RowChunk&) = delete;

    bool full() const { return used == capacity; }

    // Copies text into the chunk; the copy lives as long as the chunk.
    const char* store(std::string_view text, std::size_t block) {
        if (text.empty()) return "";
        if (text.size() > text_left) {
            if (text.size() > block / 4) {
                texts.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
                std::memcpy(texts.back().get(), text.data(), text.size());
                return texts.back().get();
            }
            texts.push_back(std::make_unique_for_overwrite<char[]>(block));
            text_pos = texts.back().get();
            text_left = block;
        }
        char* at = text_pos;
        std::memcpy(at, text.data(), text.size());
        text_pos += text.size();
        text_left -= text.size();
        return at;
    }

    LogData* rows;
    std::size_t capacity;
    std::size_t used = 0;
    std::vector<std::unique_ptr<char[]>> texts;
    char* text_pos = nullptr;
    std::size_t text_left = 0;
};

static std::uint32_t clamp_size(std::string_view s) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
}

LogDataPtr LogData::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                         ColumnMap columns, SearchRefs matches) {
    auto chunk = std::make_shared<RowChunk>(1);
    const char* text = chunk->store(line, line.size());
    LogData* row = new (chunk->rows) LogData(timestamp, has_datetime, text, clamp_size(line), std::move(columns),
                                             std::move(matches));
    chunk->used = 1;
    return LogDataPtr(std::move(chunk), row);
}

RowArena::RowArena(std::size_t rows_per_chunk) : rows_per_chunk_(std::max<std::size_t>(rows_per_chunk, 1)) {}
RowArena::~RowArena() = default;

LogDataPtr RowArena::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                          ColumnMap columns, SearchRefs matches) {
    if (!chunk_ || chunk_->full()) chunk_ = std::make_shared<RowChunk>(rows_per_chunk_);
    const char* text = chunk_->store(line, RowChunk::kTextBlock);
    LogData* row = new (chunk_->rows + chunk_->used)
        LogData(timestamp, has_datetime, text, clamp_size(line), std::move(columns), std::move(matches));
    ++chunk_->used;
    return LogDataPtr(chunk_, row);
}

ColumnMap RowArena::pod_columns(std::string_view pod, std::string_view container) {
    key_.assign(pod);
    key_.push_back('\0');
    key_.append(container);
    auto it = pod_cache_.find(key_);
    if (it == pod_cache_.end())
        it = pod_cache_.emplace(key_, ColumnMap{{"Container", std::string(container)}, {"Pod", std::string(pod)}}).first;
    return it->second;
}

}  // namespace veltra
