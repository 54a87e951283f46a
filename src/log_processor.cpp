#include "log_processor.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <new>

#include "kube_svc.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread.hpp"
#include "platform/text/utf8.hpp"
#include "util.hpp"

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

// ---------------------------------------------------------------------------------------------
// The processor
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kTarget = "veltra::log_processor";
constexpr std::size_t kBatchSize = 5000;
constexpr auto kTick = std::chrono::nanoseconds(1'000'000);

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool digits_at(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

// \s of the pattern engine: tab, line feed, form feed, carriage return, blank.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of the UTF-8 sequence a valid text has at p.
inline std::size_t utf8_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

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
        if (!is_digit(p[0]) || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') continue;
        if (!digits_at(p, 4) || !digits_at(p + 5, 2) || !digits_at(p + 8, 2) || !digits_at(p + 11, 2) ||
            !digits_at(p + 14, 2) || !digits_at(p + 17, 2))
            continue;
        if (p[19] == '\n') continue;
        std::size_t dot = utf8_len(static_cast<unsigned char>(p[19]));
        std::size_t frac = i + 19 + dot;
        if (frac + 11 > n || !digits_at(s + frac, 9) || s[frac + 9] != 'Z' || !is_space(s[frac + 10])) continue;
        std::size_t data_at = frac + 11;
        std::size_t data_end = line.find('\n', data_at);
        if (data_end == std::string_view::npos) data_end = n;
        return LogLineMatch{line.substr(i, frac + 10 - i), line.substr(data_at, data_end - data_at)};
    }
    return std::nullopt;
}

LogDataPtr process_log_data(std::string pod, std::string container, std::string line,
                            std::optional<std::int64_t>& last_timestamp, const SharedSearchSvc& search_svc,
                            RowArena& arena) {
    make_valid_utf8(line);
    make_valid_utf8(pod);
    make_valid_utf8(container);

    // Searches see the line as received, time stamp included.
    std::vector<SearchPtr> matching;
    {
        auto svc = search_svc->read();
        for (const auto& s : svc->searches)
            if (s->regex.is_match(line)) matching.push_back(s);
    }

    ColumnMap columns = arena.pod_columns(pod, container);

    std::optional<std::int64_t> parsed;
    std::string_view text = line;
    if (auto m = find_log_line(line)) {
        if ((parsed = parse_rfc3339_nanos(m->timestamp))) text = m->data;
    }

    if (parsed) {
        const std::int64_t minute = minute_key_of(*parsed);
        last_timestamp = *parsed;
        search_svc->write()->minutes.insert(minute);
        for (const auto& s : matching) {
            auto svc = search_svc->write();
            ++svc->timeline[s][minute];
        }
    }

    SearchRefs refs;
    for (const auto& s : matching) refs.push_back(s);
    // A line kept whole always has a list, even an empty one; our empty list reads the same.
    LogDataPtr row = parsed ? arena.make(parsed, true, text, std::move(columns), std::move(refs))
                            : arena.make(last_timestamp, false, text, std::move(columns), std::move(refs));

    for (const auto& s : matching) {
        auto svc = search_svc->write();
        svc->findings[s].push_back(row);
    }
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

class Processor {
public:
    Processor(SharedRows data, SharedSearchSvc svc, Runtime* runtime)
        : data_(std::move(data)), svc_(std::move(svc)), runtime_(runtime) {}

    void line(WorkerMsg::LogLine& m) {
        LogDataPtr row = process_log_data(std::move(m.pod), std::move(m.container), std::move(m.line),
                                          state_.last_timestamp, svc_, state_.arena);
        if (state_.column_pattern) extract_custom_column_data(*row, *state_.column_pattern);
        insert(std::move(row));
    }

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
            std::map<std::int64_t, std::int32_t> counts;
        };
        std::vector<std::size_t> indexes;
        std::vector<LogDataPtr> found;
        std::map<std::int64_t, std::int32_t> counts;
        {
            auto rows = data_->read();
            const RowList& list = *rows;
            // Long lists are cut into slices that pool threads scan side by side while we hold
            // the list for them; the slices are put back together in list order.
            constexpr std::size_t kSlice = 16384;
            const std::size_t slices = (list.size() + kSlice - 1) / kSlice;
            std::vector<Found> parts(slices);
            auto scan = [&](std::size_t k) {
                Found& f = parts[k];
                const std::size_t end = std::min(list.size(), (k + 1) * kSlice);
                for (std::size_t i = k * kSlice; i < end; ++i) {
                    const LogData& r = *list[i];
                    if (!search->regex.is_match(r.line())) continue;
                    f.indexes.push_back(i);
                    f.rows.push_back(list[i]);
                    if (r.datetime()) ++f.counts[minute_key_of(*r.timestamp())];
                }
            };
            if (runtime_ && slices > 1)
                runtime_->parallel_for(slices, scan);
            else
                for (std::size_t k = 0; k < slices; ++k) scan(k);
            for (auto& f : parts) {
                indexes.insert(indexes.end(), f.indexes.begin(), f.indexes.end());
                found.insert(found.end(), std::make_move_iterator(f.rows.begin()), std::make_move_iterator(f.rows.end()));
                for (const auto& [m, c] : f.counts) counts[m] += c;
            }
        }
        svc_->write()->timeline.insert_or_assign(search, std::move(counts));
        {
            auto rows = data_->write();
            for (std::size_t i : indexes) {
                if (i >= rows->size()) continue;
                (*rows)[i]->matches.write()->push_back(search);
            }
            svc_->write()->add_search_with_findings(search, std::move(found));
        }
    }

private:
    void insert(LogDataPtr row) {
        std::size_t pos;
        if (!row->timestamp()) {
            pos = SIZE_MAX;  // the list's length at the time of insertion
        } else {
            auto rows = data_->read();
            pos = search_offset(*rows, *row);
        }
        auto rows = data_->write();
        RowList& list = *rows;
        // "Clear log data" may have emptied the list since the position was found.
        pos = std::min(pos, list.size());
        while (pos < list.size() && *list[pos] == *row) ++pos;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), std::move(row));
    }

    SharedRows data_;
    SharedSearchSvc svc_;
    Runtime* runtime_;
    ProcessorState state_;
};

}  // namespace

void log_processor(SharedRows data, SharedSearchSvc search_svc, WorkerReceiver rx, std::function<void()> on_update,
                   std::stop_token stop, Runtime* runtime) {
    {
        Processor p(std::move(data), std::move(search_svc), runtime);
        std::vector<WorkerMsg> batch;
        batch.reserve(kBatchSize);
        // One batch per tick of 1 ms; ticks missed while a batch took longer come at once.
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            if (!sleep_until(tick, stop)) break;
            tick += kTick;
            batch.clear();
            if (rx.recv_batch(batch, kBatchSize, stop) == 0) break;  // closed and empty, or shut down
            bool stopped = false;
            for (auto& msg : batch) {
                if (auto* l = std::get_if<WorkerMsg::LogLine>(&msg.value)) {
                    p.line(*l);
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
