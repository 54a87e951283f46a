// The text of rows kept in packed blocks: every row reads back its line and its line as received,
// whatever its size and layout, in any order, after its arena is gone and with an empty or tiny
// cache of unpacked blocks; a row's reference keeps its chunk and its text alive.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include "pipeline/log_processor.hpp"
#include "pipeline/row_chunk.hpp"

using namespace veltra;

namespace {

constexpr std::size_t kBlock = TextBlock::kSize;
constexpr std::string_view kStamp = "2024-05-01T10:00:00.000000000Z ";
constexpr std::string_view kBad = "\xEF\xBF\xBD";  // U+FFFD

// Printable text that packs about as well as log lines do: words with random numbers in them.
std::string text_of(std::size_t size, std::mt19937_64& rng) {
    static constexpr std::string_view kWords[] = {"GET ",  "/api/v1/pods ", "status=200 ", "took ", "ms ",
                                                  "user=", "error ",        "retry ",      "id="};
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        s += kWords[rng() % std::size(kWords)];
        s += std::to_string(rng() % 100000);
        s += ' ';
    }
    s.resize(size);
    return s;
}

// Tasks posted by an arena: run later by hand, or by a few threads of their own.
class Background {
  public:
    enum Kind { kNone, kDeferred, kPool };
    explicit Background(Kind kind) : kind_(kind) {
        if (kind_ == kPool)
            for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Background() {
        drain();
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void attach(RowArena& arena) {
        if (kind_ == kNone) return;
        arena.set_background([this](std::move_only_function<void()> task) {
            {
                std::lock_guard lk(mu_);
                tasks_.push_back(std::move(task));
            }
            cv_.notify_one();
        });
    }
    // Every task posted so far has run.
    void drain() {
        if (kind_ == kDeferred) {
            for (;;) {
                std::move_only_function<void()> task;
                {
                    std::lock_guard lk(mu_);
                    if (tasks_.empty()) return;
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                task();
            }
        }
        std::unique_lock lk(mu_);
        idle_.wait(lk, [&] { return tasks_.empty() && running_ == 0; });
    }

  private:
    void work() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lk.unlock();
            task();
            task = nullptr;
            lk.lock();
            --running_;
            idle_.notify_all();
        }
    }
    Kind kind_;
    std::mutex mu_;
    std::condition_variable cv_, idle_;
    std::deque<std::move_only_function<void()>> tasks_;
    int running_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

struct Expected {
    std::string what;
    LogDataPtr row;
    std::string received;
    std::string line;
};

void check_all(std::vector<Expected>& rows, std::mt19937_64& rng, std::string_view when) {
    std::shuffle(rows.begin(), rows.end(), rng);
    for (const auto& e : rows) {
        SCOPED_TRACE(std::string(when) + ": " + e.what);
        // Compared by size first, so that a 10 MB line that differs does not fill the log.
        const RowString line = e.row->line(), received = e.row->received();
        ASSERT_EQ(line.size(), e.line.size());
        ASSERT_TRUE(line == e.line);
        ASSERT_EQ(received.size(), e.received.size());
        ASSERT_TRUE(received == e.received);
        const RowText both = e.row->text();
        ASSERT_TRUE(both.line() == e.line);
        ASSERT_TRUE(both.received() == e.received);
    }
}

// What a row of received text and shown line takes in its block (sizes and text, see row_text).
std::size_t varint(std::size_t v) {
    std::size_t n = 1;
    for (; v >= 0x80; v >>= 7) ++n;
    return n;
}

// The rows of every kind a tab meets, made in arena, with what each must read back.
std::vector<Expected> make_rows(RowArena& arena, std::mt19937_64& rng) {
    std::vector<Expected> out;
    // suffix_from: where the shown line starts in the received one (0: the whole line, no time);
    // none: the shown line is `apart`, a string of its own.
    auto add = [&](std::string what, std::string received, std::optional<std::size_t> suffix_from = 0,
                   std::string apart = {}) {
        LogDataPtr row;
        std::string line;
        if (suffix_from) {
            line = received.substr(*suffix_from);
            const std::string_view r = received;
            row = arena.make_received(suffix_from != 0u ? std::optional<std::int64_t>(7) : std::nullopt,
                                      suffix_from != 0u, r, r.substr(*suffix_from), {}, {});
        } else {
            line = apart;
            row = arena.make_received(7, true, received, apart, {}, {});
            EXPECT_TRUE(row->text_apart()) << what;
        }
        out.push_back({std::move(what), std::move(row), std::move(received), std::move(line)});
    };
    // Sizes around the points where the size takes one more byte.
    for (std::size_t n : {0u, 1u, 127u, 128u, 16383u, 16384u})
        add("size " + std::to_string(n), text_of(n, rng));

    // A row whose text is exactly a block: it shares a block; one byte more and it has its own.
    const std::size_t whole = kBlock - 3 - 1;  // a 3-byte size and a 1-byte prefix
    add("exactly a block", text_of(whole, rng));
    add("a block and a byte", text_of(whole + 1, rng));
    EXPECT_EQ(out.back().row->text_block()->size(), kBlock + 1);
    // Two rows that fill the block they start to its last byte, then one byte in the next block.
    add("first of a full block", text_of(1000, rng));
    EXPECT_EQ(out.back().row->text_offset(), 0u);  // the rows after a long line start a block
    const std::size_t first = varint(1000) + 1 + 1000;
    add("last of a full block", text_of(kBlock - first - 3 - 1, rng));
    EXPECT_EQ(out.back().row->text_offset(), first);
    const TextBlock* full = out.back().row->text_block();
    add("after a full block", "x");
    EXPECT_NE(out.back().row->text_block(), full);
    EXPECT_EQ(full->size(), kBlock);

    add("10 MB", text_of(10u << 20, rng));

    // A parsed time stamp: the line is the end of the received one.
    add("time stamp", std::string(kStamp) + "hello there", kStamp.size());
    add("time stamp only", std::string(kStamp), kStamp.size());
    add("time stamp, long", std::string(kStamp) + text_of(200'000, rng), kStamp.size());
    // Apart: the line shown is not the end of the received one.
    add("apart", std::string(kStamp) + "received text", std::nullopt, "shown text");
    add("apart, a copy of the end", "abc def", std::nullopt, "def");
    add("apart, empty received", "", std::nullopt, "only shown");
    add("apart, long both", text_of(100'000, rng), std::nullopt, text_of(100'000, rng));
    for (const auto& e : out) EXPECT_EQ(e.row->text_apart(), e.what.starts_with("apart")) << e.what;

    // Invalid UTF-8 through the processor: bad bytes are replaced before the row is made.
    auto [tx, rx] = make_worker_queue();
    const SharedSearchSvc svc = make_shared_search_svc(tx, {});
    std::optional<std::int64_t> last;
    auto processed = [&](std::string what, std::string raw, std::string received, std::size_t from) {
        LogDataPtr row = process_log_data("pod", "box", std::move(raw), last, svc, arena);
        EXPECT_FALSE(row->text_apart()) << what;
        std::string line = received.substr(from);
        out.push_back({std::move(what), std::move(row), std::move(received), std::move(line)});
    };
    processed("invalid UTF-8", "bad \xFF byte \xC3 end",
              "bad " + std::string(kBad) + " byte " + std::string(kBad) + " end", 0);
    processed("invalid UTF-8 after a time stamp", std::string(kStamp) + "caf\xC3 \xFF",
              std::string(kStamp) + "caf" + std::string(kBad) + " " + std::string(kBad), kStamp.size());
    processed("processed time stamp", std::string(kStamp) + "plain", std::string(kStamp) + "plain",
              kStamp.size());
    EXPECT_EQ(out.back().row->timestamp(), 1714557600'000'000'000);

    // Many ordinary rows after them, over many blocks and chunks.
    for (int i = 0; i < 4000; ++i) {
        const std::size_t n = rng() % 2000;
        if (i % 3 == 0)
            add("many, stamped " + std::to_string(i), std::string(kStamp) + text_of(n, rng), kStamp.size());
        else
            add("many " + std::to_string(i), text_of(n, rng));
    }
    return out;
}

// Every block of these rows but the one being filled is packed.
void expect_sealed(const std::vector<Expected>& rows, const TextBlock* open) {
    std::set<const TextBlock*> blocks;
    for (const auto& e : rows) blocks.insert(e.row->text_block());
    EXPECT_GT(blocks.size(), 25u);
    for (const TextBlock* b : blocks)
        if (b != open) {
            EXPECT_TRUE(b->sealed());
        }
}

}  // namespace

TEST(CoreRowText, EveryRowReadsBackItsTextInAnyOrderWhereverItsBlockIs) {
    const std::size_t capacity = text_cache::capacity();
    for (auto kind : {Background::kNone, Background::kDeferred, Background::kPool}) {
        SCOPED_TRACE("background " + std::to_string(kind));
        std::mt19937_64 rng(kind + 1);
        std::vector<Expected> rows;
        Background background(kind);
        {
            RowArena arena(512);  // a few blocks a chunk, many chunks
            background.attach(arena);
            rows = make_rows(arena, rng);
            // The last row made lies in the block being filled, which stays open.
            const TextBlock* open = rows.back().row->text_block();
            check_all(rows, rng, "in the arena");  // blocks full and not yet packed, or packing
            background.drain();
            expect_sealed(rows, open);
            check_all(rows, rng, "packed");
        }
        check_all(rows, rng, "after the arena");
        text_cache::clear();
        check_all(rows, rng, "after a clear of the cache");
        text_cache::set_capacity(2 * kBlock);
        check_all(rows, rng, "with room for two blocks");
        text_cache::set_capacity(capacity);
    }
    EXPECT_EQ(text_cache::capacity(), capacity);
}

// A frame of the table holds the text of every row it shows at once; the cache may be smaller.
TEST(CoreRowText, ACacheSmallerThanOneFrameLeavesEveryHeldRowReadable) {
    const std::size_t capacity = text_cache::capacity();
    std::mt19937_64 rng(42);
    std::vector<LogDataPtr> rows;
    std::vector<std::string> texts;
    {
        RowArena arena(4096);
        for (int i = 0; i < 6000; ++i) {
            texts.push_back(text_of(1000 + rng() % 2000, rng));
            rows.push_back(arena.make(i, true, texts.back(), {}, {}));
        }
    }
    text_cache::clear();
    text_cache::set_capacity(1);
    std::vector<RowString> frame;
    std::vector<RowText> both;
    std::vector<std::size_t> shown;
    std::set<const TextBlock*> blocks;
    for (std::size_t i = 0; i < rows.size() && shown.size() < 50; i += 117) {
        ASSERT_TRUE(rows[i]->text_block()->sealed());
        blocks.insert(rows[i]->text_block());
        shown.push_back(i);
        frame.push_back(rows[i]->line());
        both.push_back(rows[i]->text());
    }
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_GE(blocks.size(), 40u);
    EXPECT_LE(text_cache::held(), kBlock);  // the newest block only
    for (std::size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(frame[k], texts[shown[k]]) << shown[k];
        EXPECT_EQ(both[k].line(), texts[shown[k]]) << shown[k];
        EXPECT_EQ(both[k].received(), texts[shown[k]]) << shown[k];
    }
    // Bulk readers keep their own pins, past what the cache holds.
    TextReader reader;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view received, line;
        rows[i]->text_in(reader, received, line);
        ASSERT_EQ(line, texts[i]) << i;
        ASSERT_EQ(received, texts[i]) << i;
    }
    text_cache::set_capacity(capacity);
    EXPECT_EQ(text_cache::capacity(), capacity);
}

TEST(CoreRowText, IdsAreUniqueAndOneRowKeepsItsChunkAndText) {
    std::mt19937_64 rng(7);
    LogDataPtr kept;
    std::string kept_text, first_text, last_text;
    RowString first_line, last_line;
    {
        std::vector<LogDataPtr> rows;
        std::vector<std::string> texts;
        RowArena arena(256);
        for (int i = 0; i < 5000; ++i) {
            texts.push_back(text_of(rng() % 300, rng));
            rows.push_back(arena.make(i, true, texts.back(), {}, {}));
        }
        std::unordered_set<Uuid> ids;
        for (const auto& r : rows) EXPECT_TRUE(ids.insert(r->id()).second);
        // One in the middle of a chunk and of a packed block.
        const std::size_t k = 256 * 7 + 100;
        ASSERT_TRUE(rows[k]->text_block()->sealed());
        kept = rows[k];
        kept_text = texts[k];
        // Strings read from a packed block and from the block being filled outlive their rows.
        first_line = rows[0]->line();
        first_text = texts[0];
        last_line = rows.back()->line();
        last_text = texts.back();
        ASSERT_FALSE(rows.back()->text_block()->sealed());
        EXPECT_EQ(arena.live_chunks().size(), 20u);
        rows.clear();
        // The copied row's chunk, and the one the arena fills.
        EXPECT_EQ(arena.live_chunks().size(), 2u);
    }
    text_cache::clear();
    EXPECT_EQ(kept->line(), kept_text);
    EXPECT_EQ(kept->received(), kept_text);
    EXPECT_EQ(kept->timestamp(), 256 * 7 + 100);
    LogDataPtr copy = kept;
    kept.reset();
    EXPECT_EQ(copy->line(), kept_text);
    copy.reset();
    EXPECT_EQ(first_line, first_text);
    EXPECT_EQ(last_line, last_text);
}

// A block is packed on the pool after every row of its chunk and the arena are gone.
TEST(CoreRowText, APackingLeftForLaterOutlivesTheRowsOfItsBlock) {
    std::mt19937_64 rng(8);
    Background background(Background::kDeferred);
    LogDataPtr kept;
    std::string kept_text;
    {
        RowArena arena(1024);
        background.attach(arena);
        std::vector<LogDataPtr> rows;
        for (int i = 0; i < 3000; ++i) {
            std::string text = text_of(rng() % 600, rng);
            rows.push_back(arena.make(i, true, text, {}, {}));
            if (i == 2000) kept_text = std::move(text);
        }
        kept = rows[2000];
    }
    background.drain();
    EXPECT_TRUE(kept->text_block()->sealed());
    text_cache::clear();
    EXPECT_EQ(kept->line(), kept_text);
}

// A search added over loaded rows reads the chunks' blocks of text first: it finds its text in rows
// of every layout, and in none but those.
TEST(CoreRowText, ASearchAddedOverLoadedRowsFindsRowsOfEveryLayout) {
    std::mt19937_64 rng(9);
    auto [tx, rx] = make_worker_queue();
    const SharedSearchSvc svc = make_shared_search_svc(tx, {});
    std::vector<std::string> lines;
    for (int i = 0; i < 6000; ++i) lines.push_back(text_of(rng() % 300, rng));
    lines[10] = text_of(kBlock - 4 - 7, rng) + " needle";  // a block's worth of text, found at its end
    lines[11] = "needle in the row after a full block";
    lines[500] = text_of(300'000, rng) + " needle";  // a block of its own
    lines[501] = "the needle\xFF after a bad byte";
    lines[502] = std::string(kStamp) + "needle after a time stamp";
    lines[503] = std::string(kStamp) + "a time stamp and no match";
    lines[504] = "needl";  // the row after it starts with the rest
    lines[505] = "e and more";
    lines[5999] = "needle in the block being filled";
    for (const auto& l : lines) ASSERT_TRUE(tx.send(WorkerMsg::LogLine{"pod", "box", l}));
    auto search = std::make_shared<Search>(*Regex::compile("needle"), Uuid::new_v4(), "needle", U'x',
                                           Color32::rgb(1, 2, 3));
    ASSERT_TRUE(svc->read()->add_search(search));
    ASSERT_TRUE(tx.send(WorkerMsg::Stop{}));
    const SharedRows rows = make_shared_rows();
    log_processor(rows, svc, std::move(rx), nullptr);

    auto list = rows->read();
    ASSERT_EQ(list->size(), lines.size());
    std::vector<std::size_t> marked, want;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("needle") != std::string::npos) want.push_back(i);
        if (!(*list)[i]->matches.read()->empty()) marked.push_back(i);
    }
    EXPECT_EQ(marked, (std::vector<std::size_t>{10, 11, 500, 501, 502, 5999}));
    EXPECT_EQ(marked, want);
    EXPECT_EQ(svc->read()->findings.at(search).size(), want.size());
}
