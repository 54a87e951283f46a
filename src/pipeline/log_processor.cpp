// The processor: the loop that drains a tab's worker queue a batch per tick, turns runs of lines
// into rows (prepared on the pool, put in order in one hold), runs a new search over the rows
// loaded already, and applies a new column pattern to them.
//
// [SECTION] Searches over loaded rows
// [SECTION] The processor
// [SECTION] The loop

#include "pipeline/log_processor.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "pipeline/literal_filter.hpp"
#include "pipeline/row_builder.hpp"
#include "pipeline/row_chunk.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::log_processor";
constexpr std::size_t kBatchSize = 5000;
constexpr auto kTick = std::chrono::nanoseconds(1'000'000);

// ---------------------------------------------------------------------------------------------
// [SECTION] Searches over loaded rows
// ---------------------------------------------------------------------------------------------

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

// Reads the chunk's text block by block for the gates. A row that holds a gate is tested against
// the pattern at once, while its text is unpacked; a row holding none cannot match, unless it holds
// characters beyond ASCII (the gates fold ASCII case only) or its text lies outside the run (a
// block of its own, or kept apart), which leaves it to be tested later.
// Gives up, with the verdicts unfinished, once `give_up` says so.
template <class GiveUp>
Verdicts mark_candidates(const RowChunk& chunk, const LiteralFilter& filter, const Regex& pattern,
                         const GiveUp& give_up) {
    Verdicts marks(chunk.used);
    const LogData* rows = chunk.rows();
    for (std::size_t b = 0; b < chunk.blocks.size(); ++b) {
        if (give_up()) return marks;
        const std::size_t first = chunk.block_begin(b), last = chunk.block_end(b);
        const TextBlock& block = *chunk.blocks[b];
        if (first >= last || block.size() > TextBlock::kSize) continue;  // a long line's own block
        const TextPin pin = block.plain(false);
        const std::string_view text(pin.get(), block.size());
        // The row whose text [offset, next row's offset) holds position p of the block.
        auto row_of = [&](std::size_t p) {
            const LogData* r = std::partition_point(rows + first, rows + last,
                                                    [&](const LogData& x) { return x.text_offset() <= p; });
            return static_cast<std::size_t>(r - rows) - 1;
        };
        auto span_end = [&](std::size_t k) { return k + 1 < last ? rows[k + 1].text_offset() : text.size(); };
        for (const Needle& g : filter.gates()) {
            for (std::size_t from = 0;;) {
                const std::size_t hit = g.find(text, from);
                if (hit == std::string_view::npos) break;
                const std::size_t k = row_of(hit);
                if (marks[k] == kNoMatch) {
                    std::string_view received, line;
                    row_text::read(pin.get() + rows[k].text_offset(), rows[k].text_apart(), received, line);
                    marks.set(k, pattern.is_match(received) ? kMatches : kFailed);
                }
                from = std::max(hit + 1, span_end(k));  // the rest of this row is decided already
            }
        }
    }
    for (std::uint32_t k : chunk.external) marks.set(k, kTestRow);
    for (std::uint32_t k : chunk.non_ascii)
        if (marks[k] == kNoMatch) marks.set(k, kTestRow);
    return marks;
}

// What one slice of the list gave a search over loaded rows.
struct SliceFinds {
    std::vector<std::size_t> indexes;
    std::vector<LogDataPtr> rows;
    std::vector<SearchRefs> marks;  // each row's marks with the new search appended
    std::map<std::int64_t, std::int32_t> counts;
};

// Whether a long pass over the rows should give up: the program closes, or the tab has let go of
// its streams and nobody will look at the result.
struct PassStop {
    std::stop_token closing;
    std::stop_token released;
    bool operator()() const { return closing.stop_requested() || released.stop_requested(); }
};

// A new search run over the rows a tab holds already, while the caller holds the list shared.
// Long lists are cut into slices that pool threads scan side by side; the slices come back in
// list order. When the pattern needs a literal, the chunks' text is searched first, run by run,
// and only the rows marked there are looked at in the list.
//
// Every lane ends whatever its work does: a piece of work that throws (memory for its verdicts or
// for an unpacked block) is counted done all the same, the lanes give up, and run() throws the
// first failure once all lanes are out. A stop makes the lanes give up too (given_up() tells).
class LoadedSearch {
  public:
    static constexpr std::size_t kSlice = 4096;

    LoadedSearch(const RowList& list, const SearchPtr& search, const RowArena& arena, Runtime* runtime,
                 const PassStop& stop, const ProcessorHooks& hooks)
        : list_(list),
          search_(search),
          runtime_(runtime),
          stop_(stop),
          hooks_(hooks),
          slices_((list.size() + kSlice - 1) / kSlice),
          filter_({&search->regex}) {
        parts_.resize(slices_);
        if (filter_.needs_literal() && list.size() >= kSlice) mark_chunks_of(arena);
    }

    // What each slice found, in list order; nothing of use once given_up().
    std::vector<SliceFinds> run() {
        if (marked_.empty()) {
            auto one = [&](std::size_t k) { guarded([&] { scan(k); }); };
            if (runtime_ && slices_ > 1)
                runtime_->parallel_for(slices_, one);
            else
                for (std::size_t k = 0; k < slices_; ++k) one(k);
        } else {
            mark_then_scan();
        }
        if (failure_) std::rethrow_exception(failure_);
        return std::move(parts_);
    }

    bool given_up() const { return failed_.load(std::memory_order_acquire) || stop_(); }

  private:
    struct Marked {
        const char* begin;  // the chunk's rows
        const char* end;
        std::optional<Verdicts> marks;
    };

    // Runs one piece of a lane's work unless the search has given up; keeps the first failure.
    template <class F>
    void guarded(F&& work) noexcept {
        if (given_up()) return;
        try {
            work();
        } catch (...) {
            std::lock_guard lk(failure_mu_);
            if (!failure_) failure_ = std::current_exception();
            failed_.store(true, std::memory_order_release);
        }
    }

    // The arena's chunks in address order, each with the span its rows take.
    void mark_chunks_of(const RowArena& arena) {
        chunks_ = arena.live_chunks();
        std::sort(chunks_.begin(), chunks_.end(),
                  [](const auto& a, const auto& b) { return a->storage.get() < b->storage.get(); });
        marked_.resize(chunks_.size());
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            marked_[c].begin = chunks_[c]->storage.get();
            marked_[c].end = chunks_[c]->storage.get() + chunks_[c]->used * sizeof(LogData);
        }
    }

    // What the chunks' text told about a row; a row from elsewhere is to be tested.
    // Rows of one chunk mostly follow each other in the list.
    std::uint8_t verdict(const LogData* p, const Marked*& last) const {
        const char* c = reinterpret_cast<const char*>(p);
        if (!last || c < last->begin || c >= last->end) {
            auto it = std::upper_bound(marked_.begin(), marked_.end(), c,
                                       [](const char* x, const Marked& m) { return x < m.begin; });
            if (it == marked_.begin()) return kTestRow;
            --it;
            if (c >= it->end) return kTestRow;
            last = &*it;
        }
        const std::size_t k = static_cast<std::size_t>(c - last->begin) / sizeof(LogData);
        const Verdict v = (*last->marks)[k];
        return v == kFailed ? kNoMatch : v;
    }

    void scan(std::size_t k) {
        if (hooks_.scanning) hooks_.scanning(k);
        SliceFinds& f = parts_[k];
        std::vector<int> may;
        const Marked* last = nullptr;
        TextReader reader;
        const std::size_t end = std::min(list_.size(), (k + 1) * kSlice);
        for (std::size_t i = k * kSlice; i < end; ++i) {
            std::uint8_t known = kTestRow;
            if (!marked_.empty()) {
                if ((known = verdict(list_[i].get(), last)) == kNoMatch) continue;
            } else if (i + 8 < end) {
                __builtin_prefetch(list_[i + 8].get());
            }
            const LogData& r = *list_[i];
            if (known == kTestRow) {
                std::string_view text, line;
                r.text_in(reader, text, line);
                if (marked_.empty() && filter_.candidates(text, r.line_is_ascii(), may) && may.empty())
                    continue;
                if (!search_->regex.is_match(text)) continue;
            }
            f.indexes.push_back(i);
            f.rows.push_back(list_[i]);
            if (auto dt = r.datetime()) ++f.counts[minute_key(*dt)];
            // Only this processor writes a row's marks, so the list made here is still
            // current when it is put in place afterwards; making it here keeps the
            // allocations out of the exclusive hold.
            SearchRefs next;
            {
                auto marks = r.matches.read();
                for (const auto& w : *marks) next.push_back(w);
            }
            next.push_back(search_);
            f.marks.push_back(std::move(next));
        }
    }

    // Both passes in one go, so that each pool thread wakes once: first every chunk's text is
    // marked, then, once all chunks are done, the list is scanned. A chunk taken is counted done
    // however its marking ended, so no lane waits for ever; the scan needs every chunk's verdicts
    // and is left out once the search has given up.
    void mark_then_scan() {
        std::atomic<std::size_t> next_chunk{0}, chunks_done{0}, next_slice{0};
        const std::size_t n = chunks_.size();
        auto lane = [&](std::size_t) {
            for (std::size_t c; (c = next_chunk.fetch_add(1)) < n;) {
                guarded([&] {
                    if (hooks_.marking) hooks_.marking(c);
                    marked_[c].marks =
                        mark_candidates(*chunks_[c], filter_, search_->regex, [&] { return given_up(); });
                });
                chunks_done.fetch_add(1, std::memory_order_release);
            }
            for (int spins = 0; chunks_done.load(std::memory_order_acquire) < n; ++spins) {
                if (spins < 1000)
                    _mm_pause();
                else
                    std::this_thread::yield();
            }
            for (std::size_t k; (k = next_slice.fetch_add(1)) < slices_;) guarded([&] { scan(k); });
        };
        if (runtime_)
            runtime_->parallel_for(runtime_->worker_count() + 1, lane);
        else
            lane(0);
    }

    const RowList& list_;
    const SearchPtr& search_;
    Runtime* runtime_;
    const PassStop& stop_;
    const ProcessorHooks& hooks_;
    const std::size_t slices_;
    const LiteralFilter filter_;
    std::vector<SliceFinds> parts_;
    std::vector<Marked> marked_;
    std::vector<ChunkRef> chunks_;
    std::atomic<bool> failed_{false};
    std::mutex failure_mu_;
    std::exception_ptr failure_;
};

// Puts the slices' rows together in list order and adds up their minutes.
void gather(std::vector<SliceFinds>& parts, std::vector<LogDataPtr>& found,
            std::map<std::int64_t, std::int32_t>& counts) {
    std::size_t total = 0;
    for (const auto& f : parts) total += f.rows.size();
    found.reserve(total);
    for (auto& f : parts) {
        // Moved, not copied: a copy would touch the count that the rows of a chunk share.
        std::move(f.rows.begin(), f.rows.end(), std::back_inserter(found));
        for (const auto& [m, c] : f.counts) counts[m] += c;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The processor
// ---------------------------------------------------------------------------------------------

class Processor {
  public:
    Processor(SharedRows data, SharedSearchSvc svc, const ProcessorContext& context)
        : data_(std::move(data)),
          svc_(std::move(svc)),
          runtime_(context.runtime),
          stop_{context.stop, context.released},
          notices_(context.notices),
          hooks_(context.hooks) {
        if (runtime_)
            state_.arena.set_background([rt = runtime_](std::move_only_function<void()> task) {
                rt->post("row memory", std::move(task));
            });
    }

    // A run of consecutive line messages of one batch (LogLine and LogLines). The lines are
    // prepared first, on the pool when the run is long (each line matched against the searches
    // as they stand when the run begins), then turned into rows in queue order (make_rows); what
    // they add to the search state and the rows go in together, under one hold of the row list.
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
        make_rows(searches, count);
        make_room(made_.size());
        if (hooks_.inserting) hooks_.inserting();
        // What the rows add to the search state goes in within the row list's hold, so that a
        // clear meanwhile takes the rows with their findings and counts, or neither.
        auto rows = data_->write();
        updates_.apply(searches, svc_);
        insert_rows(*rows, made_);
    }

    // The rows of the prepared lines, in three steps: laid out in queue order here (each row's
    // place and time stamp; the minutes of the parsed ones), written side by side on the pool
    // (text, row, marks, custom columns), then what the matched ones add to the search state,
    // in queue order. The writing, the dearest part (fresh memory), is off this thread.
    void make_rows(const std::vector<SearchPtr>& searches, std::size_t count) {
        places_.clear();
        places_.reserve(count);
        matched_.clear();
        updates_.begin(searches.size());
        for (std::size_t i = 0; i < count; ++i) {
            PreparedLine& p = prepared_[i];
            std::int64_t minute = 0;
            if (p.has_parsed) {
                state_.last_timestamp = p.parsed;
                minute = minute_key(DateTime(std::chrono::nanoseconds(p.parsed)));
                updates_.parsed(minute);
            }
            places_.push_back(state_.arena.place(p.bytes, p.apart, p.ascii, *p.columns));
            stamps_[i] = state_.last_timestamp;  // the line's own, or the last one before it
            if (!p.matching.empty()) matched_.push_back({static_cast<std::uint32_t>(i), minute});
        }
        made_.clear();
        made_.resize(count);
        constexpr std::size_t kSlice = 512;
        auto write = [&](std::size_t k) {
            const std::size_t end = std::min(count, (k + 1) * kSlice);
            for (std::size_t i = k * kSlice; i < end; ++i) {
                PreparedLine& p = prepared_[i];
                SearchRefs refs;
                for (std::uint32_t m : p.matching) refs.push_back(searches[m]);
                made_[i] = RowArena::build(places_[i], stamps_[i], p.has_parsed, p.received, p.stored,
                                           std::move(refs));
                if (state_.column_pattern)
                    extract_custom_column_data(*made_[i], *state_.column_pattern, p.stored);
            }
        };
        const std::size_t slices = (count + kSlice - 1) / kSlice;
        if (runtime_ && slices > 1)
            runtime_->parallel_for(slices, write);
        else
            for (std::size_t k = 0; k < slices; ++k) write(k);
        state_.arena.end_placing();
        for (const Matched& hit : matched_) {
            const PreparedLine& p = prepared_[hit.line];
            for (std::uint32_t m : p.matching)
                updates_.matched(m, made_[hit.line], p.has_parsed ? &hit.minute : nullptr);
        }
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
        if (stamps_.size() < n) stamps_.resize(n);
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
    // When a load ends, what the heaps hold free (the read buffers, the text before packing) is
    // given back: a big file's load leaves far more of it behind than the tab will use again.
    void set_loading(bool loading) {
        state_.arena.set_loading(loading);
        if (loading_ && !loading && runtime_) runtime_->post("give back memory", [] { malloc_trim(0); });
        loading_ = loading;
    }

    // Gives up once the tab or the program closes: nobody will see the columns then.
    void set_column_regex(Regex pattern) {
        {
            auto rows = data_->read();
            TextReader reader;
            const RowList& list = *rows;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i % kStopEvery == 0 && stop_()) return;
                extract_custom_column_data(*list[i], pattern, &reader);
            }
        }
        state_.column_pattern = std::move(pattern);
    }

    // A new search over the rows loaded already: the rows it matches are found with the list held
    // shared; then, with the list held exclusively, the found rows that the list still holds get
    // the search among their marks, and the search gets them as its findings and their minutes as
    // its timeline. A search whose scan fails is not added; the tab is told, once.
    void add_search(const SearchPtr& search) {
        try {
            std::vector<SliceFinds> parts;
            std::map<std::int64_t, std::int32_t> counts;
            std::vector<LogDataPtr> found;
            {
                auto rows = data_->read();
                LoadedSearch loaded(*rows, search, state_.arena, runtime_, stop_, hooks_);
                parts = loaded.run();
                if (loaded.given_up()) return;
                gather(parts, found, counts);
            }
            if (hooks_.scanned) hooks_.scanned();
            mark_found(search, parts, std::move(found), std::move(counts));
        } catch (const std::exception& e) {
            search_failed(search, e.what());
        } catch (...) {
            search_failed(search, "unknown error");
        }
    }

    void search_failed(const SearchPtr& search, std::string_view why) {
        const std::string text =
            fmt::format("Failed to search the rows for {}: {}", search->regex.pattern(), why);
        VLOG_ERROR(kTarget, "{}", text);
        if (notices_) notices_->tell(text, false);
    }

    // Puts the search into the marks of the rows it found (found[n] is the row of the n-th index
    // over all slices) and hands the rows to the search state as its findings, with their counts
    // as its timeline. Only a clear changes the list while the processor searches; a row the list
    // no longer holds at its index is left out of both.
    void mark_found(const SearchPtr& search, std::vector<SliceFinds>& parts, std::vector<LogDataPtr> found,
                    std::map<std::int64_t, std::int32_t> counts) {
        auto rows = data_->write();
        std::size_t n = 0, kept = 0;  // found[n]: the row of f.indexes[j]; found[0, kept): still listed
        for (auto& f : parts) {
            for (std::size_t j = 0; j < f.indexes.size(); ++j, ++n) {
                if (n % kStopEvery == 0 && stop_()) return;
                const std::size_t i = f.indexes[j];
                // The rows lie far apart in memory: ask for the next ones early, so that the
                // hold waits for several at once rather than for each in turn.
                if (j + 8 < f.indexes.size()) {
                    __builtin_prefetch(found[n + 8].get(), 1);
                    const std::size_t ahead = f.indexes[j + 8];
                    if (ahead < rows->size()) __builtin_prefetch(rows->data() + ahead);
                }
                if (i >= rows->size() || (*rows)[i] != found[n]) continue;  // cleared meanwhile
                *(*rows)[i]->matches.write() = std::move(f.marks[j]);
                if (kept != n) found[kept] = std::move(found[n]);
                ++kept;
            }
        }
        if (kept != found.size()) {
            found.resize(kept);
            counts.clear();
            for (const auto& r : found)
                if (auto dt = r->datetime()) ++counts[minute_key(*dt)];
        }
        auto svc = svc_->write();
        svc->timeline.insert_or_assign(search, std::move(counts));
        svc->add_search_with_findings(search, std::move(found));
    }

    // How many rows a pass over all rows handles between two looks at the stop.
    static constexpr std::size_t kStopEvery = 4096;

  private:
    SharedRows data_;
    SharedSearchSvc svc_;
    Runtime* runtime_;
    PassStop stop_;
    SharedNotices notices_;
    ProcessorHooks hooks_;
    ProcessorState state_;
    std::vector<PreparedLine> prepared_;  // reused from run to run; the first prepared_count_ count
    std::size_t prepared_count_ = 0;
    std::vector<ColumnMap> sources_;  // the columns of the run's lines
    std::optional<ColumnMap> file_columns_;
    SearchUpdates updates_;
    std::vector<LogDataPtr> made_;
    std::vector<RowArena::Place> places_;
    std::vector<std::optional<std::int64_t>> stamps_;  // each prepared line's row's time stamp
    // The prepared lines that matched a search, with the minute of a parsed one.
    struct Matched {
        std::uint32_t line;
        std::int64_t minute;
    };
    std::vector<Matched> matched_;
    const LogDataPtr* populated_for_ = nullptr;  // the list buffer populate_ahead has faulted in
    std::size_t populated_ = 0;                  // its bytes faulted in
    bool loading_ = false;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] The loop
// ---------------------------------------------------------------------------------------------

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
                   std::function<void()> on_update, ProcessorContext context) {
    const std::stop_token stop = context.stop;
    Runtime* runtime = context.runtime;
    SharedNotices notices = context.notices;
    try {
        Processor p(data, search_svc, context);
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
    } catch (const std::exception& e) {
        // The tab takes in no more rows; it keeps those it has and says why.
        const std::string text = fmt::format("Stopped taking in rows: {}", e.what());
        VLOG_ERROR(kTarget, "{}", text);
        if (notices) notices->tell(text, true);
        VLOG_INFO(kTarget, "Closing stream");
    }
    // Mostly the last holder of the tab's rows by now: they are freed on the pool, or, when the
    // program closes, not at all (the process ends without giving back millions of rows).
    if (runtime) {
        runtime->let_go(std::move(data));
        runtime->let_go(std::move(search_svc));
    }
}

}  // namespace veltra
