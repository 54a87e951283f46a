#include "log_processor.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <sys/mman.h>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>

#include "kube_svc.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/text/utf8.hpp"
#include "util.hpp"

namespace veltra {

namespace {

inline bool is_ascii(std::string_view s) {
    std::uint64_t high = 0;
    std::size_t i = 0, n = s.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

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

LogData::LogData(std::optional<std::int64_t> timestamp, bool has_datetime, const char* line,
                 std::uint32_t size, ColumnMap cols, SearchRefs refs, std::optional<bool> ascii)
    : matches(std::move(refs)),
      line_size_(size),
      columns(std::move(cols)),
      flags_(static_cast<std::uint8_t>(
          (timestamp ? kHasTimestamp : 0) | (timestamp && has_datetime ? kHasDatetime : 0) |
          (ascii.value_or(is_ascii(std::string_view(line, size))) ? kAsciiLine : 0))),
      timestamp_(timestamp.value_or(0)),
      id_(Uuid::new_v4()),
      line_(line) {}

static_assert(sizeof(LogData) == 64, "a row is kept small: millions of them make up a tab");

namespace {

constexpr std::size_t kLargeBlock = 1024 * 1024;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char, FreeDeleter>;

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

// Faults in the pages of [p, p + bytes) as a write would, without writing; the bytes stay.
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

}  // namespace

// Rows fill a chunk's block from the front and their text from the back, so a chunk is full only
// when the two meet: no half-empty text block is left behind per chunk.
struct RowChunk {
    explicit RowChunk(std::size_t bytes) : storage(allocate_block(bytes)), size(bytes), text_end(bytes) {}
    ~RowChunk() {
        LogData* rows = reinterpret_cast<LogData*>(storage.get());
        for (std::size_t i = 0; i < used; ++i) rows[i].~LogData();
    }
    RowChunk(const RowChunk&) = delete;
    RowChunk& operator=(const RowChunk&) = delete;

    // Lines this long get a block of their own and leave the chunk's space to the others.
    static bool oversized(std::size_t text, std::size_t chunk_bytes) { return text > chunk_bytes / 8; }

    bool fits(std::size_t text) const {
        std::size_t rows_end = (used + 1) * sizeof(LogData);
        return rows_end <= text_end && text_end - rows_end >= text;
    }

    // Copies text into the chunk; the copy lives as long as the chunk.
    const char* store(std::string_view text) {
        if (text.empty()) return "";
        if (oversized(text.size(), size)) {
            texts.push_back(allocate_block(text.size()));
            std::memcpy(texts.back().get(), text.data(), text.size());
            return texts.back().get();
        }
        text_end -= text.size();
        char* at = storage.get() + text_end;
        std::memcpy(at, text.data(), text.size());
        return at;
    }

    LogData* next_row() { return reinterpret_cast<LogData*>(storage.get()) + used; }

    // Faults every page of the block and of the text positions in now, without writing them.
    void touch() {
        populate_pages(storage.get(), size);
        populate_pages(text_at.data(), text_at.capacity() * sizeof(std::uint32_t));
    }

    Block storage;
    std::size_t size;
    std::size_t text_end;  // text occupies [text_end, size)
    std::size_t used = 0;
    std::vector<Block> texts;
    // Where each row's text starts in the block (never increasing, since text grows down), and
    // the rows whose text has a block of its own: a search over many rows reads the chunk's text
    // as one run instead of row by row.
    std::vector<std::uint32_t> text_at;
    std::vector<std::uint32_t> external;
    std::vector<std::uint32_t> non_ascii;  // rows with characters beyond ASCII
};

static std::uint32_t clamp_size(std::string_view s) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
}

LogDataPtr LogData::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                         ColumnMap columns, SearchRefs matches) {
    auto chunk = std::make_shared<RowChunk>(sizeof(LogData) + line.size());
    const char* text = line.empty() ? "" : chunk->storage.get() + sizeof(LogData);
    if (!line.empty()) std::memcpy(chunk->storage.get() + sizeof(LogData), line.data(), line.size());
    LogData* row = new (chunk->next_row()) LogData(timestamp, has_datetime, text, clamp_size(line),
                                                   std::move(columns), std::move(matches), std::nullopt);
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

LogDataPtr RowArena::make(std::optional<std::int64_t> timestamp, bool has_datetime, std::string_view line,
                          const ColumnMap& columns, SearchRefs matches, std::optional<bool> ascii) {
    std::size_t in_chunk = RowChunk::oversized(line.size(), chunk_bytes_) ? 0 : line.size();
    if (!chunk_ || !chunk_->fits(in_chunk)) {
        chunk_ = take_chunk();
        std::erase_if(chunks_, [](const std::weak_ptr<RowChunk>& w) { return w.expired(); });
        chunks_.push_back(chunk_);
    }
    const char* text = chunk_->store(line);
    chunk_->text_at.push_back(static_cast<std::uint32_t>(chunk_->text_end));
    if (in_chunk == 0 && !line.empty()) chunk_->external.push_back(static_cast<std::uint32_t>(chunk_->used));
    LogData* row = new (chunk_->next_row())
        LogData(timestamp, has_datetime, text, clamp_size(line), columns, std::move(matches), ascii);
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

// ---------------------------------------------------------------------------------------------
// The processor
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kTarget = "veltra::log_processor";
constexpr std::size_t kBatchSize = 5000;
constexpr auto kTick = std::chrono::nanoseconds(1'000'000);

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

inline bool digits_at(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

// \s of the pattern engine: tab, line feed, form feed, carriage return, blank.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Length of the UTF-8 sequence a valid text has at p.
inline std::size_t utf8_len(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

constexpr std::int64_t kNanosPerMinute = 60'000'000'000;

inline std::int64_t minute_key_of(std::int64_t nanos) {
    std::int64_t m = nanos / kNanosPerMinute;
    if (nanos % kNanosPerMinute < 0) --m;
    return m * 60;
}

}  // namespace

const Regex& log_line_regex() {
    static const Regex re = expect_valid_regex(compile_regex(LOG_LINE_PATTERN));
    return re;
}

std::optional<LogLineMatch> find_log_line(std::string_view line) {
    const char* s = line.data();
    const std::size_t n = line.size();
    // Shortest match: 19 + 1 + 9 + 1 (Z) + 1 (\s) bytes.
    for (std::size_t i = 0; i + 31 <= n; ++i) {
        const char* p = s + i;
        if (!is_digit(p[0]) || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':')
            continue;
        if (!digits_at(p, 4) || !digits_at(p + 5, 2) || !digits_at(p + 8, 2) || !digits_at(p + 11, 2) ||
            !digits_at(p + 14, 2) || !digits_at(p + 17, 2))
            continue;
        if (p[19] == '\n') continue;
        std::size_t dot = utf8_len(static_cast<unsigned char>(p[19]));
        std::size_t frac = i + 19 + dot;
        if (frac + 11 > n || !digits_at(s + frac, 9) || s[frac + 9] != 'Z' || !is_space(s[frac + 10]))
            continue;
        std::size_t data_at = frac + 11;
        std::size_t data_end = line.find('\n', data_at);
        if (data_end == std::string_view::npos) data_end = n;
        return LogLineMatch{line.substr(i, frac + 10 - i), line.substr(data_at, data_end - data_at)};
    }
    return std::nullopt;
}

namespace {

// How common a byte is in log text, from 0 (rare) up: the letters by their frequency in English,
// the blank and digits as the commonest. A literal is looked for by its two rarest bytes, so that
// few places pass the first test.
inline int byte_rank(unsigned char c) {
    static constexpr std::string_view kLetters = "zqjxkvbpygfwmucldrhsnioate";  // rarest first
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (auto at = kLetters.find(static_cast<char>(c)); at != std::string_view::npos)
        return 10 + static_cast<int>(at);
    if (c == ' ') return 40;
    if (c >= '0' && c <= '9') return 30;
    if (c >= 0x80) return 0;
    return 20;  // punctuation and control characters
}

// Case-insensitive (ASCII) search for one lower-case literal. Many places are tried at once by
// two of the literal's bytes, its rarest, with case folded (an OR with 0x20, which may let a few
// wrong bytes through, never loses a right one); the candidates are then compared in full.
class Needle {
  public:
    explicit Needle(std::string lower) : lower_(std::move(lower)) {
        const std::size_t m = lower_.size();
        if (m < 2) return;
        auto rank = [&](std::size_t i) { return byte_rank(static_cast<unsigned char>(lower_[i])); };
        std::size_t a = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (rank(i) < rank(a)) a = i;
        std::size_t b = a == 0 ? 1 : 0;
        for (std::size_t i = 0; i < m; ++i)
            if (i != a && rank(i) < rank(b)) b = i;
        first_ = std::min(a, b);
        second_ = std::max(a, b);
    }

    bool found_in(std::string_view text) const { return find(text, 0) != std::string_view::npos; }

    // Where the literal first occurs at or after from, or npos.
    std::size_t find(std::string_view text, std::size_t from) const {
        const std::size_t m = lower_.size();
        if (m == 0) return from <= text.size() ? from : std::string_view::npos;
        if (text.size() < m || from > text.size() - m) return std::string_view::npos;
        const std::size_t last = text.size() - m;  // last possible start
        std::size_t at = from;
        if (m >= 2) {
            if (has_avx2())
                if (std::size_t i = find_avx2(text, at, last); i != std::string_view::npos) return i;
            return find_sse2(text, at, last);
        }
        const char* t = text.data();
        for (; at <= last; ++at)
            if (equal_folded(t + at)) return at;
        return std::string_view::npos;
    }

  private:
    static bool has_avx2() {
        static const bool yes = __builtin_cpu_supports("avx2");
        return yes;
    }

    // Tries the places [at, last] sixteen at a time; the end is one more block that overlaps the
    // one before. npos when the literal is not there.
    std::size_t find_sse2(std::string_view text, std::size_t at, std::size_t last) const {
        const char* t = text.data();
        const __m128i one = _mm_set1_epi8(static_cast<char>(lower_[first_] | 0x20));
        const __m128i two = _mm_set1_epi8(static_cast<char>(lower_[second_] | 0x20));
        const __m128i bit = _mm_set1_epi8(0x20);
        auto block = [&](std::size_t b, std::size_t skip) -> std::size_t {
            __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b + first_)), bit);
            __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b + second_)), bit);
            unsigned mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, one), _mm_cmpeq_epi8(y, two))));
            mask &= ~((1u << skip) - 1);
            while (mask) {
                std::size_t i = b + static_cast<std::size_t>(__builtin_ctz(mask));
                if (equal_folded(t + i)) return i;
                mask &= mask - 1;
            }
            return std::string_view::npos;
        };
        for (; at + 16 <= last + 1; at += 16)
            if (auto i = block(at, 0); i != std::string_view::npos) return i;
        if (at <= last && last >= 15) return block(last - 15, at - (last - 15));
        for (; at <= last; ++at)
            if (equal_folded(t + at)) return at;
        return std::string_view::npos;
    }

    // The same, 32 places at a time, while whole blocks of 32 are left in [at, last]; `at` ends
    // where the rest begins, which is left to the caller.
    __attribute__((target("avx2"))) std::size_t find_avx2(std::string_view text, std::size_t& at,
                                                          std::size_t last) const {
        const char* t = text.data();
        const __m256i one = _mm256_set1_epi8(static_cast<char>(lower_[first_] | 0x20));
        const __m256i two = _mm256_set1_epi8(static_cast<char>(lower_[second_] | 0x20));
        const __m256i bit = _mm256_set1_epi8(0x20);
        for (; at + 32 <= last + 1; at += 32) {
            const auto* p = reinterpret_cast<const __m256i*>(t + at + first_);
            const auto* q = reinterpret_cast<const __m256i*>(t + at + second_);
            __m256i x = _mm256_or_si256(_mm256_loadu_si256(p), bit);
            __m256i y = _mm256_or_si256(_mm256_loadu_si256(q), bit);
            auto mask = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, one), _mm256_cmpeq_epi8(y, two))));
            while (mask) {
                std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(mask));
                if (equal_folded(t + i)) return i;
                mask &= mask - 1;
            }
        }
        return std::string_view::npos;
    }

    bool equal_folded(const char* p) const {
        for (std::size_t i = 0; i < lower_.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(lower_[i])) return false;
        }
        return true;
    }
    std::string lower_;
    std::size_t first_ = 0, second_ = 0;  // the two bytes tried first
};

}  // namespace

// The literals a pattern cannot match without (found by the engine's own analysis): a line that
// holds none of them cannot match, so the full pattern is run only on lines that may match.
// Case is folded in ASCII only, so lines or literals with other characters skip the filter.
class LiteralFilter {
  public:
    explicit LiteralFilter(const std::vector<const Regex*>& patterns) : filter_(3) {
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        for (const Regex* r : patterns) {
            int id = -1;
            if (filter_.Add(r->engine().pattern(), opts, &id) != re2::RE2::NoError) return;
        }
        std::vector<std::string> atoms;
        filter_.Compile(&atoms);
        std::vector<std::string> cores;
        for (const auto& a : atoms) {
            if (!is_ascii(a)) return;
            needles_.emplace_back(a);
            // The engine spells out every whitespace character around a word (" error",
            // "\terror", ...): the word alone is a quick first test for all of them.
            std::size_t b = 0, e = a.size();
            auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
            while (b < e && !word(a[b])) ++b;
            while (e > b && !word(a[e - 1])) --e;
            std::string core = b < e ? a.substr(b, e - b) : a;
            if (std::find(cores.begin(), cores.end(), core) == cores.end()) cores.push_back(std::move(core));
        }
        for (auto& c : cores) gates_.emplace_back(std::move(c));
        count_ = patterns.size();
        filter_.AllPotentials({}, &when_none_);
        usable_ = true;
    }

    // True when every pattern needs one of the literals: text without any of the gates (and all
    // ASCII) then matches none of them.
    bool needs_literal() const { return usable_ && when_none_.empty() && !gates_.empty(); }
    const std::vector<Needle>& gates() const { return gates_; }

    // Indices of the patterns that may match line; false when the filter cannot tell.
    bool candidates(std::string_view line, bool ascii, std::vector<int>& out) const {
        if (!usable_ || !ascii) return false;
        if (std::none_of(gates_.begin(), gates_.end(), [&](const Needle& g) { return g.found_in(line); })) {
            out = when_none_;  // the usual case: no literal at all
            return true;
        }
        thread_local std::vector<int> atoms;
        atoms.clear();
        for (std::size_t i = 0; i < needles_.size(); ++i)
            if (needles_[i].found_in(line)) atoms.push_back(static_cast<int>(i));
        if (atoms.empty())
            out = when_none_;
        else
            filter_.AllPotentials(atoms, &out);
        return true;
    }

  private:
    re2::FilteredRE2 filter_;
    std::vector<Needle> needles_;
    std::vector<Needle> gates_;   // each literal contains one of these
    std::vector<int> when_none_;  // what passes with no literal found: patterns that need none
    std::size_t count_ = 0;
    bool usable_ = false;
};

struct SearchMatcher::Impl {
    std::vector<std::weak_ptr<Search>> built_for;
    std::unique_ptr<re2::RE2::Set> set;  // null: test each pattern on its own
    std::unique_ptr<LiteralFilter> filter;

    bool same_list(const std::vector<SearchPtr>& searches) const {
        if (searches.size() != built_for.size()) return false;
        for (std::size_t i = 0; i < searches.size(); ++i)
            if (built_for[i].owner_before(searches[i]) || searches[i].owner_before(built_for[i]))
                return false;
        return true;
    }

    void rebuild(const std::vector<SearchPtr>& searches) {
        built_for.assign(searches.begin(), searches.end());
        set.reset();
        filter.reset();
        if (searches.empty()) return;
        std::vector<const Regex*> patterns;
        for (const auto& s : searches) patterns.push_back(&s->regex);
        filter = std::make_unique<LiteralFilter>(patterns);
        if (searches.size() < 2) return;
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        auto s = std::make_unique<re2::RE2::Set>(opts, re2::RE2::UNANCHORED);
        for (const auto& search : searches)
            if (s->Add(search->regex.engine().pattern(), nullptr) < 0) return;
        if (s->Compile()) set = std::move(s);
    }
};

SearchMatcher::SearchMatcher() : impl_(std::make_unique<Impl>()) {}
SearchMatcher::~SearchMatcher() = default;

void SearchMatcher::prepare(const std::vector<SearchPtr>& searches) {
    if (!impl_->same_list(searches)) impl_->rebuild(searches);
}

void SearchMatcher::match_indices(const std::vector<SearchPtr>& searches, std::string_view line,
                                  std::vector<std::uint32_t>& out) const {
    const Impl& m = *impl_;
    const bool built = m.same_list(searches);
    if (built && m.filter) {
        thread_local std::vector<int> candidates;
        if (m.filter->candidates(line, is_ascii(line), candidates)) {
            if (candidates.empty()) return;
            if (candidates.size() < searches.size() || !m.set) {
                std::sort(candidates.begin(), candidates.end());
                for (int i : candidates)
                    if (searches[static_cast<std::size_t>(i)]->regex.is_match(line))
                        out.push_back(static_cast<std::uint32_t>(i));
                return;
            }
        }
    }
    if (built && m.set) {
        thread_local std::vector<int> hits;
        hits.clear();
        re2::RE2::Set::ErrorInfo info{};
        if (m.set->Match(re2::StringPiece(line.data(), line.size()), &hits, &info)) {
            std::sort(hits.begin(), hits.end());
            for (int i : hits) out.push_back(static_cast<std::uint32_t>(i));
            return;
        }
        if (info.kind == re2::RE2::Set::kNoError) return;  // nothing matched
        // The set ran out of memory for this line: ask each pattern instead.
    }
    for (std::size_t i = 0; i < searches.size(); ++i)
        if (searches[i]->regex.is_match(line)) out.push_back(static_cast<std::uint32_t>(i));
}

void SearchMatcher::match(const std::vector<SearchPtr>& searches, std::string_view line,
                          std::vector<SearchPtr>& out) const {
    thread_local std::vector<std::uint32_t> hits;
    hits.clear();
    match_indices(searches, line, hits);
    for (std::uint32_t i : hits) out.push_back(searches[i]);
}

void SearchMatcher::match(const std::vector<SearchPtr>& searches, std::string_view line,
                          std::vector<SearchPtr>& out) {
    prepare(searches);
    std::as_const(*this).match(searches, line, out);
}

namespace {

// What can be worked out for a line without touching shared state: its valid text, its time stamp
// and the searches it matches. Lines of one batch are prepared side by side on the pool.
struct PreparedLine {
    std::string_view received;  // the line as received, made valid
    std::string_view stored;    // what the row keeps: the message part, or the whole line
    const ColumnMap* columns = nullptr;
    std::int64_t parsed = 0;
    bool has_parsed = false;
    bool ascii = true;
    std::vector<std::uint32_t> matching;  // positions in the search list
    std::string fixed;                    // the line with its bad bytes replaced, when it had some
};

// The line must be set in p.received; it stays valid while p lives and is not moved.
void prepare_line(PreparedLine& p, const std::vector<SearchPtr>& searches, const SearchMatcher* matcher) {
    p.matching.clear();
    p.ascii = is_ascii(p.received);
    if (!p.ascii && !is_valid_utf8(p.received)) {
        p.fixed = to_valid_utf8(p.received);
        p.received = p.fixed;
    }
    // Searches see the line as received, time stamp included.
    if (matcher) {
        matcher->match_indices(searches, p.received, p.matching);
    } else {
        for (std::size_t i = 0; i < searches.size(); ++i)
            if (searches[i]->regex.is_match(p.received)) p.matching.push_back(static_cast<std::uint32_t>(i));
    }
    p.stored = p.received;
    p.has_parsed = false;
    if (auto found = find_log_line(p.received)) {
        if (auto t = parse_rfc3339_nanos(found->timestamp)) {
            p.parsed = *t;
            p.has_parsed = true;
            p.stored = found->data;
        }
    }
}

bool is_active(const SearchSvc& svc, const SearchPtr& s) {
    SearchEq eq;
    return std::any_of(svc.searches.begin(), svc.searches.end(),
                       [&](const SearchPtr& a) { return eq(a, s); });
}

// The entry of a search in one of the search state's maps, made when missing, but only for a
// search that is still active: a search removed while its line was on the way must not come back.
template <class Map>
typename Map::mapped_type* entry_of(SearchSvc& svc, Map& map, const SearchPtr& s) {
    auto it = map.find(s);
    if (it == map.end()) {
        if (!is_active(svc, s)) return nullptr;
        it = map.try_emplace(s).first;
    }
    return &it->second;
}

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
    void apply(const std::vector<SearchPtr>& searches, const SharedSearchSvc& search_svc) {
        bool any = !minutes_.empty();
        for (std::size_t i = 0; i < used_ && !any; ++i) any = !per_search_[i].rows.empty();
        if (!any) return;
        auto svc = search_svc->write();
        svc->minutes.insert(minutes_.begin(), minutes_.end());
        for (std::size_t i = 0; i < used_; ++i) {
            auto& u = per_search_[i];
            if (u.rows.empty()) continue;
            if (!u.minutes.empty())
                if (auto* counts = entry_of(*svc, svc->timeline, searches[i]))
                    for (std::int64_t m : u.minutes) ++(*counts)[m];
            if (auto* list = entry_of(*svc, svc->findings, searches[i]))
                list->insert(list->end(), std::make_move_iterator(u.rows.begin()),
                             std::make_move_iterator(u.rows.end()));
            u.rows.clear();
        }
    }

  private:
    struct PerSearch {
        std::vector<LogDataPtr> rows;
        std::vector<std::int64_t> minutes;  // of the parsed ones among them
    };
    std::vector<std::int64_t> minutes_;
    std::vector<PerSearch> per_search_;
    std::size_t used_ = 0;
};

LogDataPtr finish_line(PreparedLine& p, const std::vector<SearchPtr>& searches,
                       std::optional<std::int64_t>& last_timestamp, RowArena& arena, SearchUpdates& updates) {
    SearchRefs refs;
    for (std::uint32_t i : p.matching) refs.push_back(searches[i]);
    std::int64_t minute = 0;
    LogDataPtr row;
    if (p.has_parsed) {
        minute = minute_key_of(p.parsed);
        last_timestamp = p.parsed;
        updates.parsed(minute);
        row = arena.make(p.parsed, true, p.stored, *p.columns, std::move(refs), p.ascii);
    } else {
        // A line kept whole always has a list, even an empty one; our empty list reads the same.
        row = arena.make(last_timestamp, false, p.stored, *p.columns, std::move(refs), p.ascii);
    }
    for (std::uint32_t i : p.matching) updates.matched(i, row, p.has_parsed ? &minute : nullptr);
    return row;
}

// Most names are plain ASCII; only the others need the full check.
inline void make_valid(std::string& s) {
    if (!is_ascii(s)) make_valid_utf8(s);
}

}  // namespace

LogDataPtr process_log_data(std::string pod, std::string container, std::string line,
                            std::optional<std::int64_t>& last_timestamp, const SharedSearchSvc& search_svc,
                            RowArena& arena, SearchMatcher* matcher) {
    make_valid(pod);
    make_valid(container);
    const ColumnMap columns = arena.pod_columns(pod, container);
    PreparedLine p;
    p.received = line;
    p.columns = &columns;
    std::vector<SearchPtr> searches;
    {
        auto svc = search_svc->read();
        searches = svc->searches;
    }
    if (matcher) matcher->prepare(searches);
    prepare_line(p, searches, matcher);
    SearchUpdates updates;
    updates.begin(searches.size());
    LogDataPtr row = finish_line(p, searches, last_timestamp, arena, updates);
    updates.apply(searches, search_svc);
    return row;
}

void extract_custom_column_data(LogData& row, const Regex& pattern) {
    auto caps = pattern.captures(row.line());
    if (!caps) return;
    ColumnMap fresh;
    for (const auto& [index, name] : pattern.named_groups()) {
        const auto& g = (*caps)[static_cast<std::size_t>(index)];
        if (g) fresh.insert(name, std::string(*g));
    }
    // The row's map is swapped whole, so a reader sees the old values or the new ones.
    *row.columns.write() = std::move(fresh);
}

namespace {

// Makes room for `need` rows; the room doubles.
void reserve_rows(RowList& list, std::size_t need) {
    if (need <= list.capacity()) return;
    list.reserve(std::max({list.capacity() * 2, need, std::size_t{65536}}));
}

// The index of the first of list[0, end) that is greater than row (end when none is): the place
// after every row with a smaller or equal time stamp. Rows mostly land near the end, so the search
// gallops back from there before it halves.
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

namespace {

// What the text of a chunk tells about each of its rows.
enum Verdict : std::uint8_t {
    kNoMatch = 0,  // holds no gate: the pattern cannot match
    kTestRow = 1,  // to be tested on its own (text outside the chunk, or beyond ASCII)
    kMatches = 2,  // tested here: the pattern matches
    kFailed = 3,   // tested here: the pattern does not match
};

// The verdicts of a chunk's rows, two bits each: fresh memory is dear, and a byte per row would
// cost a megabyte for every million rows searched.
class Verdicts {
  public:
    explicit Verdicts(std::size_t rows) : bits_((rows + 3) / 4, 0) {}
    Verdict operator[](std::size_t k) const { return static_cast<Verdict>((bits_[k / 4] >> shift(k)) & 3u); }
    void set(std::size_t k, Verdict v) {
        std::uint8_t& b = bits_[k / 4];
        b = static_cast<std::uint8_t>((b & ~(3u << shift(k))) | (static_cast<unsigned>(v) << shift(k)));
    }

  private:
    static unsigned shift(std::size_t k) { return static_cast<unsigned>(k % 4 * 2); }
    std::vector<std::uint8_t> bits_;
};

// Reads the chunk's text as one run for the gates. A row that holds a gate is tested against the
// pattern at once, while its text is still in the cache; a row holding none cannot match, unless
// it holds characters beyond ASCII (the gates fold ASCII case only) or its text lies outside the
// chunk, which leaves it to be tested later.
Verdicts mark_candidates(const RowChunk& chunk, const LiteralFilter& filter, const Regex& pattern) {
    Verdicts marks(chunk.used);
    const std::uint32_t* at = chunk.text_at.data();
    const std::size_t rows = chunk.used;
    const std::string_view text(chunk.storage.get() + chunk.text_end, chunk.size - chunk.text_end);
    const std::size_t base = chunk.text_end;
    // The row whose span [text_at[k], text_at[k-1]) holds offset p of the block: its text.
    auto row_of = [&](std::size_t p) {
        return static_cast<std::size_t>(
            std::partition_point(at, at + rows, [&](std::uint32_t v) { return v > p; }) - at);
    };
    auto span_end = [&](std::size_t k) { return k == 0 ? chunk.size : static_cast<std::size_t>(at[k - 1]); };
    for (const Needle& g : filter.gates()) {
        for (std::size_t from = 0;;) {
            std::size_t hit = g.find(text, from);
            if (hit == std::string_view::npos) break;
            std::size_t k = row_of(base + hit);
            if (k < rows) {
                const std::size_t end = span_end(k);
                if (marks[k] == kNoMatch) {
                    const std::string_view line(chunk.storage.get() + at[k], end - at[k]);
                    marks.set(k, pattern.is_match(line) ? kMatches : kFailed);
                }
                from = std::max(hit + 1, end - base);  // the rest of this row is decided already
            } else {
                from = hit + 1;
            }
        }
    }
    for (std::uint32_t k : chunk.external) marks.set(k, kTestRow);
    for (std::uint32_t k : chunk.non_ascii)
        if (marks[k] == kNoMatch) marks.set(k, kTestRow);
    return marks;
}

class Processor {
  public:
    Processor(SharedRows data, SharedSearchSvc svc, Runtime* runtime)
        : data_(std::move(data)), svc_(std::move(svc)), runtime_(runtime) {
        if (runtime_)
            state_.arena.set_background([rt = runtime_](std::move_only_function<void()> task) {
                rt->post("row memory", std::move(task));
            });
    }

    // A run of consecutive line messages of one batch (LogLine and LogLines). The lines are
    // prepared first, on the pool when the run is long (each line matched against the searches
    // as they stand when the run begins), then turned into rows one by one in queue order; what
    // they add to the search state goes in under one hold, and the rows go into the list in one.
    void lines(std::span<WorkerMsg> run) {
        cut(run);
        std::vector<SearchPtr> searches;
        {
            auto svc = svc_->read();
            searches = svc->searches;
        }
        state_.matcher.prepare(searches);
        constexpr std::size_t kSlice = 256;
        const std::size_t count = prepared_count_;
        const std::size_t slices = (count + kSlice - 1) / kSlice;
        auto prepare = [&](std::size_t k) {
            const std::size_t end = std::min(count, (k + 1) * kSlice);
            for (std::size_t i = k * kSlice; i < end; ++i)
                prepare_line(prepared_[i], searches, &state_.matcher);
        };
        if (runtime_ && slices > 1)
            runtime_->parallel_for(slices, prepare);
        else
            for (std::size_t k = 0; k < slices; ++k) prepare(k);
        made_.clear();
        made_.reserve(count);
        updates_.begin(searches.size());
        for (std::size_t i = 0; i < count; ++i) {
            LogDataPtr row =
                finish_line(prepared_[i], searches, state_.last_timestamp, state_.arena, updates_);
            if (state_.column_pattern) extract_custom_column_data(*row, *state_.column_pattern);
            made_.push_back(std::move(row));
        }
        updates_.apply(searches, svc_);
        make_room(made_.size());
        insert_rows(*data_->write(), made_);
    }

    // Lays the run's lines out for preparing: a LogLines message is cut at its line feeds (one
    // carriage return at the end of a line goes with it), a LogLine gives its own line.
    void cut(std::span<WorkerMsg> run) {
        std::size_t n = 0;
        for (const auto& m : run) n += m.weight();
        if (prepared_.size() < n) prepared_.resize(n);
        sources_.clear();
        sources_.reserve(run.size());  // the lines point into it
        const WorkerMsg::LogLine* previous = nullptr;
        std::size_t at = 0;
        for (auto& m : run) {
            if (auto* one = std::get_if<WorkerMsg::LogLine>(&m.value)) {
                make_valid(one->pod);
                make_valid(one->container);
                if (!previous || previous->pod != one->pod || previous->container != one->container)
                    sources_.push_back(state_.arena.pod_columns(one->pod, one->container));
                previous = one;
                prepared_[at].received = one->line;
                prepared_[at++].columns = &sources_.back();
                continue;
            }
            auto& many = std::get<WorkerMsg::LogLines>(m.value);
            if (!file_columns_) file_columns_ = state_.arena.pod_columns({}, {});
            std::string_view text = many.text;
            for (std::size_t i = 0; i < many.count; ++i) {
                const char* nl = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
                const std::size_t len = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
                std::string_view line = text.substr(0, len);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                prepared_[at].received = line;
                prepared_[at++].columns = &*file_columns_;
                text.remove_prefix(std::min(len + 1, text.size()));
            }
            previous = nullptr;
        }
        prepared_count_ = n;
    }

    // Grows the row list before new rows go in, so that the exclusive hold never moves the whole
    // list: a bigger list is filled while the list is held shared only (the views read on), and
    // swapped in. Fresh pages of the list are faulted in ahead of use, outside any hold: in a
    // virtual machine the first touch of memory costs more than anything else a row does.
    void make_room(std::size_t more) {
        std::size_t size, cap;
        {
            auto rows = data_->read();
            size = rows->size();
            cap = rows->capacity();
            if (size + more <= cap) {
                populate_ahead(rows->data(), size + more, cap);
                return;
            }
        }
        if (size < kGrowAside) return;  // small lists grow in the hold, where it costs little
        // The room grows eightfold: room not yet used costs address space only (its pages are
        // faulted in as rows come), and every growth copies the whole list once.
        RowList bigger;
        bigger.reserve(std::max(cap * 8, size + more));
        populate(bigger.data(), 0, (size + more) * sizeof(LogDataPtr));
        {
            auto rows = data_->read();
            const RowList& list = *rows;
            if (list.size() != size) return;  // cleared meanwhile: there is room now
            bigger.resize(size);
            constexpr std::size_t kSlice = 1 << 16;
            auto copy = [&](std::size_t k) {
                const std::size_t end = std::min(size, (k + 1) * kSlice);
                for (std::size_t i = k * kSlice; i < end; ++i) bigger[i] = list[i];
            };
            const std::size_t slices = (size + kSlice - 1) / kSlice;
            if (runtime_)
                runtime_->parallel_for(slices, copy);
            else
                for (std::size_t k = 0; k < slices; ++k) copy(k);
        }
        {
            auto rows = data_->write();
            // Only this processor adds rows; a clear in between leaves the list shorter.
            if (rows->size() == size) rows->swap(bigger);
        }
        populated_ = (size + more) * sizeof(LogDataPtr);
        // The old list's references are let go on the pool.
        if (runtime_)
            runtime_->post("free row list", [old = std::move(bigger)]() mutable { RowList().swap(old); });
    }

    static constexpr std::size_t kGrowAside = 1 << 16;

    void populate_ahead(const LogDataPtr* data, std::size_t need, std::size_t cap) {
        if (data != populated_for_) {
            populated_for_ = data;
            populated_ = 0;
        }
        const std::size_t want = need * sizeof(LogDataPtr);
        if (want + kAhead / 2 <= populated_ && populated_ != 0) return;
        const std::size_t to = std::min(cap * sizeof(LogDataPtr), std::max(populated_, want) + kAhead);
        if (to > populated_) populate(data, populated_, to);
        populated_ = to;
    }
    static constexpr std::size_t kAhead = 4u << 20;

    // Faults in bytes [from, to) of the list's buffer without writing them (their rows stay).
    void populate(const LogDataPtr* data, std::size_t from, std::size_t to) {
        const auto base = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t page = 4096;
        std::uintptr_t b = (base + from) & ~(page - 1), e = (base + to + page - 1) & ~(page - 1);
        if (e <= b) return;
        constexpr std::uintptr_t kPiece = 8u << 20;
        const std::size_t pieces = static_cast<std::size_t>((e - b + kPiece - 1) / kPiece);
        auto one = [&](std::size_t k) {
            const std::uintptr_t s = b + k * kPiece, t = std::min(e, s + kPiece);
            madvise(reinterpret_cast<void*>(s), t - s, MADV_POPULATE_WRITE);
        };
        if (runtime_ && pieces > 1)
            runtime_->parallel_for(pieces, one);
        else
            for (std::size_t k = 0; k < pieces; ++k) one(k);
    }

    // A full batch: lines come faster than one batch a tick takes them.
    void set_loading(bool loading) { state_.arena.set_loading(loading); }

    void set_column_regex(Regex pattern) {
        {
            auto rows = data_->read();
            for (const auto& r : *rows) extract_custom_column_data(*r, pattern);
        }
        state_.column_pattern = std::move(pattern);
    }

    void add_search(const SearchPtr& search) {
        struct Found {  // what one slice of the list gave
            std::vector<std::size_t> indexes;
            std::vector<LogDataPtr> rows;
            std::vector<SearchRefs> marks;  // each row's marks with the new search appended
            std::map<std::int64_t, std::int32_t> counts;
        };
        std::vector<Found> parts;
        std::map<std::int64_t, std::int32_t> counts;
        std::vector<LogDataPtr> found;
        {
            auto rows = data_->read();
            const RowList& list = *rows;
            // Long lists are cut into slices that pool threads scan side by side while we hold
            // the list for them; the slices are put back together in list order.
            constexpr std::size_t kSlice = 4096;
            const std::size_t slices = (list.size() + kSlice - 1) / kSlice;
            parts.resize(slices);
            const LiteralFilter filter({&search->regex});

            // When the pattern needs a literal, the chunks' text is searched first, run by run,
            // and only the rows marked there are looked at in the list.
            struct Marked {
                const char* begin;  // the chunk's rows
                const char* end;
                std::optional<Verdicts> marks;
            };
            std::vector<Marked> marked;
            std::vector<std::shared_ptr<RowChunk>> chunks;
            if (filter.needs_literal() && list.size() >= kSlice) {
                chunks = state_.arena.live_chunks();
                std::sort(chunks.begin(), chunks.end(),
                          [](const auto& a, const auto& b) { return a->storage.get() < b->storage.get(); });
                marked.resize(chunks.size());
                for (std::size_t c = 0; c < chunks.size(); ++c) {
                    marked[c].begin = chunks[c]->storage.get();
                    marked[c].end = chunks[c]->storage.get() + chunks[c]->used * sizeof(LogData);
                }
            }
            // What the chunks' text told about a row; a row from elsewhere is to be tested.
            // Rows of one chunk mostly follow each other in the list.
            auto verdict = [&](const LogData* p, const Marked*& last) -> std::uint8_t {
                const char* c = reinterpret_cast<const char*>(p);
                if (!last || c < last->begin || c >= last->end) {
                    auto it = std::upper_bound(marked.begin(), marked.end(), c,
                                               [](const char* x, const Marked& m) { return x < m.begin; });
                    if (it == marked.begin()) return kTestRow;
                    --it;
                    if (c >= it->end) return kTestRow;
                    last = &*it;
                }
                const std::size_t k = static_cast<std::size_t>(c - last->begin) / sizeof(LogData);
                const Verdict v = (*last->marks)[k];
                return v == kFailed ? kNoMatch : v;
            };

            auto scan = [&](std::size_t k) {
                Found& f = parts[k];
                std::vector<int> may;
                const Marked* last = nullptr;
                const std::size_t end = std::min(list.size(), (k + 1) * kSlice);
                for (std::size_t i = k * kSlice; i < end; ++i) {
                    std::uint8_t known = kTestRow;
                    if (!marked.empty()) {
                        if ((known = verdict(list[i].get(), last)) == kNoMatch) continue;
                    } else if (i + 4 < end) {
                        const LogData& ahead = *list[i + 4];
                        __builtin_prefetch(ahead.line().data());
                        if (i + 8 < end) __builtin_prefetch(list[i + 8].get());
                    }
                    const LogData& r = *list[i];
                    if (known == kTestRow) {
                        if (marked.empty() && filter.candidates(r.line(), r.line_is_ascii(), may) &&
                            may.empty())
                            continue;
                        if (!search->regex.is_match(r.line())) continue;
                    }
                    f.indexes.push_back(i);
                    f.rows.push_back(list[i]);
                    if (r.datetime()) ++f.counts[minute_key_of(*r.timestamp())];
                    // Only this processor writes a row's marks, so the list made here is still
                    // current when it is put in place below; making it here keeps the
                    // allocations out of the exclusive hold.
                    SearchRefs next;
                    {
                        auto marks = r.matches.read();
                        for (const auto& w : *marks) next.push_back(w);
                    }
                    next.push_back(search);
                    f.marks.push_back(std::move(next));
                }
            };
            if (marked.empty()) {
                if (runtime_ && slices > 1)
                    runtime_->parallel_for(slices, scan);
                else
                    for (std::size_t k = 0; k < slices; ++k) scan(k);
            } else {
                // Both passes in one go, so that each pool thread wakes once: first every chunk's
                // text is marked, then, once all chunks are done, the list is scanned.
                std::atomic<std::size_t> next_chunk{0}, chunks_done{0}, next_slice{0};
                const std::size_t n = chunks.size();
                auto lane = [&](std::size_t) {
                    for (std::size_t c; (c = next_chunk.fetch_add(1)) < n;) {
                        marked[c].marks = mark_candidates(*chunks[c], filter, search->regex);
                        chunks_done.fetch_add(1, std::memory_order_release);
                    }
                    for (int spins = 0; chunks_done.load(std::memory_order_acquire) < n; ++spins) {
                        if (spins < 1000)
                            _mm_pause();
                        else
                            std::this_thread::yield();
                    }
                    for (std::size_t k; (k = next_slice.fetch_add(1)) < slices;) scan(k);
                };
                if (runtime_)
                    runtime_->parallel_for(runtime_->worker_count() + 1, lane);
                else
                    lane(0);
            }
            std::size_t total = 0;
            for (const auto& f : parts) total += f.rows.size();
            found.reserve(total);
            for (auto& f : parts) {
                // Moved, not copied: a copy would touch the count that the rows of a chunk share.
                std::move(f.rows.begin(), f.rows.end(), std::back_inserter(found));
                for (const auto& [m, c] : f.counts) counts[m] += c;
            }
        }
        svc_->write()->timeline.insert_or_assign(search, std::move(counts));
        {
            auto rows = data_->write();
            std::size_t n = 0;  // found[n]: the row of f.indexes[j]
            for (auto& f : parts) {
                for (std::size_t j = 0; j < f.indexes.size(); ++j, ++n) {
                    const std::size_t i = f.indexes[j];
                    // The rows lie far apart in memory: ask for the next ones early, so that the
                    // hold waits for several at once rather than for each in turn.
                    if (j + 8 < f.indexes.size()) {
                        __builtin_prefetch(found[n + 8].get(), 1);
                        const std::size_t ahead = f.indexes[j + 8];
                        if (ahead < rows->size()) __builtin_prefetch(rows->data() + ahead);
                    }
                    if (i >= rows->size()) continue;  // the list was cleared meanwhile
                    auto marks = (*rows)[i]->matches.write();
                    if ((*rows)[i] == found[n])
                        *marks = std::move(f.marks[j]);
                    else
                        marks->push_back(search);
                }
            }
            svc_->write()->add_search_with_findings(search, std::move(found));
        }
        parts.clear();
    }

  private:
    SharedRows data_;
    SharedSearchSvc svc_;
    Runtime* runtime_;
    ProcessorState state_;
    std::vector<PreparedLine> prepared_;  // reused from run to run; the first prepared_count_ count
    std::size_t prepared_count_ = 0;
    std::vector<ColumnMap> sources_;  // the columns of the run's lines
    std::optional<ColumnMap> file_columns_;
    SearchUpdates updates_;
    std::vector<LogDataPtr> made_;
    const LogDataPtr* populated_for_ = nullptr;  // the list buffer populate_ahead has faulted in
    std::size_t populated_ = 0;                  // its bytes faulted in
};

// Handled messages are freed on the pool: their texts were allocated by the stream's thread, and
// giving them back costs the processor time it is better off spending on rows. The emptied
// buffers come back for reuse.
class BatchBuffers {
  public:
    explicit BatchBuffers(Runtime* runtime) : runtime_(runtime), free_(std::make_shared<Free>()) {}

    // Hands the used batch over to be emptied and leaves an empty one, with room, in its place.
    void recycle(std::vector<WorkerMsg>& batch) {
        // While the pool is busy elsewhere (a slow listing, say), batches are emptied here rather
        // than piling up.
        if (!runtime_ || batch.empty() || free_->pending.load(std::memory_order_relaxed) >= 4) {
            batch.clear();
            if (batch.capacity() < kBatchSize) batch.reserve(kBatchSize);
            return;
        }
        std::vector<WorkerMsg> next;
        {
            std::lock_guard lk(free_->mu);
            if (!free_->list.empty()) {
                next = std::move(free_->list.back());
                free_->list.pop_back();
            }
        }
        if (next.capacity() < kBatchSize) next.reserve(kBatchSize);
        free_->pending.fetch_add(1, std::memory_order_relaxed);
        runtime_->post("free batch", [used = std::move(batch), free = free_]() mutable {
            used.clear();
            std::lock_guard lk(free->mu);
            if (free->list.size() < 4) free->list.push_back(std::move(used));
            free->pending.fetch_sub(1, std::memory_order_relaxed);
        });
        batch = std::move(next);
    }

  private:
    struct Free {
        std::mutex mu;
        std::vector<std::vector<WorkerMsg>> list;
        std::atomic<int> pending{0};
    };
    Runtime* runtime_;
    std::shared_ptr<Free> free_;
};

inline bool is_line(const WorkerMsg& m) {
    return std::holds_alternative<WorkerMsg::LogLine>(m.value) ||
           std::holds_alternative<WorkerMsg::LogLines>(m.value);
}

}  // namespace

void log_processor(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx,
                   std::function<void()> on_update, std::stop_token stop, Runtime* runtime) {
    {
        Processor p(std::move(data), std::move(search_svc), runtime);
        BatchBuffers buffers(runtime);
        std::vector<WorkerMsg> batch;
        // One batch per tick of 1 ms; ticks missed while a batch took longer come at once.
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            if (!sleep_until(tick, stop)) break;
            tick += kTick;
            buffers.recycle(batch);
            const std::size_t got = rx.recv_batch(batch, kBatchSize, stop);
            if (got == 0) break;  // closed and empty, or shut down
            p.set_loading(got == kBatchSize);
            bool stopped = false;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                WorkerMsg& msg = batch[i];
                if (is_line(msg)) {
                    std::size_t end = i + 1;
                    while (end < batch.size() && is_line(batch[end])) ++end;
                    p.lines(std::span<WorkerMsg>(batch.data() + i, end - i));
                    i = end - 1;
                } else if (auto* a = std::get_if<WorkerMsg::AddSearch>(&msg.value)) {
                    p.add_search(a->search);
                } else if (auto* c = std::get_if<WorkerMsg::SetColumnRegex>(&msg.value)) {
                    p.set_column_regex(c->regex);
                } else {
                    stopped = true;
                    break;
                }
            }
            if (stopped) break;
            if (on_update) on_update();
        }
        VLOG_INFO(kTarget, "Closing stream");
    }
}

}  // namespace veltra
