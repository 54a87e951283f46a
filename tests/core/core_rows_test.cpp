#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "pipeline/log_processor.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"
#include "support/eventually.hpp"

using namespace veltra;
using namespace std::chrono;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

LogDataPtr row(std::optional<std::int64_t> ts, std::string_view line = "x") {
    return LogData::make(ts, ts.has_value(), line);
}

DateTime at(std::string_view rfc3339) {
    return DateTime(nanoseconds(*parse_rfc3339_nanos(rfc3339)));
}

}  // namespace

TEST(CoreRows, OrderIsByTimestampAloneWithMissingFirst) {
    auto none1 = row(std::nullopt, "a"), none2 = row(std::nullopt, "b");
    auto neg = row(-5), zero = row(0), later = row(10, "p"), later2 = row(10, "q");
    EXPECT_TRUE(*none1 == *none2);
    EXPECT_TRUE(*none1 < *neg);  // also before instants ahead of 1970
    EXPECT_TRUE(*neg < *zero);
    EXPECT_TRUE(*later == *later2);  // lines and ids take no part
    EXPECT_NE(later->id(), later2->id());
    EXPECT_FALSE(*later2 < *later);
}

TEST(CoreRows, EveryRowGetsItsOwnV4Id) {
    RowArena arena(1024);
    std::unordered_set<Uuid> ids;
    for (int i = 0; i < 1000; ++i) {
        auto r = arena.make(1, true, "same", {}, {});
        std::string s = r->id().to_string();
        EXPECT_EQ(s[14], '4');
        EXPECT_TRUE(ids.insert(r->id()).second);
    }
}

TEST(CoreRows, ArenaRowsOutliveTheArenaAndKeepTheirText) {
    std::vector<LogDataPtr> kept;
    {
        RowArena arena(512);            // a few rows per chunk
        std::string big(300'000, 'z');  // far larger than a chunk
        for (int i = 0; i < 10; ++i)
            kept.push_back(arena.make(i, false, "line " + std::to_string(i), {}, {}));
        kept.push_back(arena.make(99, true, big, arena.pod_columns("p", "c"), {}));
        kept.push_back(arena.make(std::nullopt, true, "", {}, {}));
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(kept[i]->line(), "line " + std::to_string(i));
    EXPECT_EQ(kept[10]->line().size(), 300'000u);
    EXPECT_TRUE(kept[10]->datetime().has_value());
    EXPECT_FALSE(kept[3]->datetime().has_value());  // an inherited time has no date-time
    EXPECT_FALSE(kept[11]->timestamp().has_value());
    EXPECT_FALSE(kept[11]->datetime().has_value());  // no date-time without a timestamp
    EXPECT_EQ(kept[11]->line(), "");
}

TEST(CoreRows, PodColumnsAreSharedUntilARowChangesThem) {
    RowArena arena;
    auto a = arena.make(1, true, "a", arena.pod_columns("web", "nginx"), {});
    auto b = arena.make(2, true, "b", arena.pod_columns("web", "nginx"), {});
    auto c = arena.make(3, true, "c", arena.pod_columns("web", "sidecar"), {});
    EXPECT_TRUE(a->columns.read()->shares_with(*b->columns.read()));
    EXPECT_EQ(*a->columns.read()->get("Pod"), "web");
    EXPECT_EQ(*c->columns.read()->get("Container"), "sidecar");
    {
        auto w = a->columns.write();
        w->clear();
        w->insert("level", "INFO");
    }
    EXPECT_EQ(a->columns.read()->size(), 1u);
    EXPECT_EQ(*b->columns.read()->get("Pod"), "web");  // the neighbour kept its values
    EXPECT_EQ(b->columns.read()->size(), 2u);
}

TEST(CoreRows, MinuteKeys) {
    auto k = minute_key(at("2024-05-01T10:00:00Z"));
    EXPECT_EQ(k, 1714557600);
    EXPECT_EQ(minute_key(at("2024-05-01T10:00:59.999999999Z")), k);
    EXPECT_EQ(minute_key(at("2024-05-01T10:01:00Z")), k + 60);
    EXPECT_EQ(minute_key(at("1969-12-31T23:59:30Z")), -60);  // instants before 1970 keep their minute
    EXPECT_EQ(timestamp_without_seconds(at("2024-05-01T10:00:42.5Z")), at("2024-05-01T10:00:00Z"));
}

TEST(CoreRows, Rfc3339Forms) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> nanos;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01.5Z", kSecond + 500'000'000},
        {"1970-01-01t00:00:01z", kSecond},
        {"1970-01-01 00:00:01Z", kSecond},
        {"1970-01-01T02:00:00+02:00", 0},
        {"1969-12-31T23:00:00-01:00", 0},
        {"2024-02-29T00:00:00Z", 1709164800 * kSecond},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:00:60Z", std::nullopt},
        {"2024-01-01T00:00:00,5Z", std::nullopt},
        {"2024-01-01T00:00:00.1234567891Z", std::nullopt},
        {"2024-01-01T00:00:00.Z", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T00:00:00Zx", std::nullopt},
        {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
        {"1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_nanos(c.text), c.nanos) << c.text;
}

// The place a new row goes in a time-ordered list: after every row that is not greater, found by
// galloping back from the end. The long list puts the place at every distance from the end.
TEST(CoreRows, PlaceBefore) {
    auto list = [](std::initializer_list<std::optional<std::int64_t>> ts) {
        RowList rows;
        for (auto t : ts) rows.push_back(row(t));
        return rows;
    };
    RowList long_list;
    for (int i = 0; i < 100; ++i) long_list.push_back(row(i / 3 * 10));
    struct Case {
        RowList rows;
        std::optional<std::int64_t> ts;
        std::size_t want;
    };
    std::vector<Case> cases = {
        {list({}), 5, 0},
        {list({10, 20}), 5, 0},
        {list({10, 20}), 10, 1},  // past the equal row
        {list({10, 20}), 20, 2},
        {list({10, 20}), 25, 2},
        {list({10, 20, 30, 40}), 25, 2},
        {list({10, 20, 30, 40}), 15, 1},
        {list({10, 20, 30, 40, 50}), 30, 3},
        {list({10, 20, 20, 20, 50}), 20, 4},
        {list({std::nullopt, std::nullopt, 10}), 5, 2},
        {list({std::nullopt, 10}), std::nullopt, 1},
    };
    for (std::int64_t ts = -5; ts <= 335; ts += 5)
        cases.push_back({long_list, ts, ts < 0 ? 0 : std::min<std::size_t>(100, (ts / 10 + 1) * 3)});
    for (auto& c : cases) {
        auto r = row(c.ts);
        std::size_t got = place_before(c.rows, c.rows.size(), *r);
        EXPECT_EQ(got, c.want) << "rows " << c.rows.size() << " ts " << c.ts.value_or(-1);
        for (std::size_t i = 0; i < got; ++i) EXPECT_FALSE(*r < *c.rows[i]);
        for (std::size_t i = got; i < c.rows.size(); ++i) EXPECT_TRUE(*r < *c.rows[i]);
    }
}

namespace {

std::string numbered(std::size_t i) {
    return "row " + std::to_string(i) + std::string(i % 23, '.') + " end";
}

// File lines in runs, as a file tail hands them on.
void send_rows(const WorkerSender& tx, std::size_t from, std::size_t to) {
    constexpr std::size_t kRun = 1000;
    for (std::size_t at = from; at < to; at += kRun) {
        auto text = std::make_shared<std::string>();
        const std::size_t end = std::min(to, at + kRun);
        for (std::size_t i = at; i < end; ++i) *text += numbered(i) + "\n";
        text->pop_back();
        ASSERT_TRUE(tx.send(WorkerMsg::LogLines{text, *text, end - at}));
    }
}

// What "Clear log data" does to a tab's shared state.
void clear_tab(const SharedRows& rows, const SharedSearchSvc& svc) {
    rows->write()->clear();
    {
        auto state = svc->write();
        for (auto& [search, found] : state->findings) found.clear();
    }
    svc->write()->timeline.clear();
}

}  // namespace

// "Clear log data" when the tab's rows end at or near a chunk's edge, then more lines: the arena
// still has the last chunk's open block to pack when it moves on to a new chunk, after every row
// of that chunk is gone. Every row made afterwards reads back whole.
TEST(CoreRows, ClearAtAChunkEdgeThenMoreLines) {
    constexpr std::size_t kChunk = 1u << 16;
    const std::size_t edges[] = {kChunk - 1, kChunk, kChunk + 1, 2 * kChunk};
    for (bool pool : {false, true}) {
        for (std::size_t before : edges) {
            SCOPED_TRACE(std::to_string(before) + (pool ? " rows, pool threads" : " rows, no pool"));
            std::unique_ptr<Runtime> runtime;
            if (pool) runtime = std::move(*Runtime::create(3));
            auto [tx, rx] = make_worker_queue();
            auto hit = std::make_shared<Search>(*Regex::compile(R"(^row \d*7\.* end$)"), Uuid::new_v4(), "7",
                                                U'x', Color32::rgb(1, 2, 3));
            auto svc = make_shared_search_svc(tx, {hit});
            auto rows = make_shared_rows();
            std::thread processor([&, rx = std::move(rx)]() mutable {
                log_processor(rows, svc, std::move(rx), nullptr,
                              ProcessorContext{{}, {}, runtime.get(), {}, {}});
            });
            send_rows(tx, 0, before);
            ASSERT_TRUE(test::eventually_within([&] { return rows->read()->size() == before; }));
            clear_tab(rows, svc);
            constexpr std::size_t kAfter = 3000;
            send_rows(tx, before, before + kAfter);
            ASSERT_TRUE(tx.send(WorkerMsg::Stop{}));
            processor.join();
            runtime.reset();  // every block packed or let go
            auto list = rows->read();
            ASSERT_EQ(list->size(), kAfter);
            for (std::size_t i = 0; i < kAfter; ++i) ASSERT_EQ((*list)[i]->line(), numbered(before + i)) << i;
            auto state = svc->read();
            for (const auto& r : state->findings.at(hit)) EXPECT_TRUE(hit->regex.is_match(r->line()));
            EXPECT_EQ(state->findings.at(hit).size(), kAfter / 10);
        }
    }
}

// The same edges met by the arena alone: the rows of the full chunk let go between placing the next
// row and the end of placing (a clear during a run), or the arena itself dropped then (the tab closed).
TEST(CoreRows, ChunkLetGoWhileTheArenaStillPacksItsBlock) {
    constexpr std::size_t kChunk = 1u << 16;
    const std::string line(50, 'x');
    for (bool pool : {false, true}) {
        for (bool drop_arena : {false, true}) {
            SCOPED_TRACE(std::string(pool ? "pool" : "no pool") + (drop_arena ? ", arena dropped" : ""));
            std::unique_ptr<Runtime> runtime;
            if (pool) runtime = std::move(*Runtime::create(2));
            auto arena = std::make_unique<RowArena>(kChunk);
            if (pool)
                arena->set_background([rt = runtime.get()](std::move_only_function<void()> task) {
                    rt->post("row memory", std::move(task));
                });
            const ColumnMap columns = arena->pod_columns("", "");
            std::vector<LogDataPtr> full;
            for (std::size_t i = 0; i < kChunk; ++i) full.push_back(arena->make(1, false, line, columns, {}));
            RowArena::Place at = arena->place(row_text::bytes("next", "next"), false, true, columns);
            full.clear();  // the chunk's rows go; the arena still means to pack its open block
            LogDataPtr next = RowArena::build(at, 2, false, "next", "next", {});
            if (drop_arena)
                arena.reset();
            else
                arena->end_placing();
            runtime.reset();
            EXPECT_EQ(next->line(), "next");
        }
    }
}

TEST(CoreRows, ABlockLiesWhereARowCanPointAtIt) {
    EXPECT_TRUE(TextBlock::addressable(reinterpret_cast<const void*>((std::uintptr_t{1} << 49) - 64)));
    EXPECT_FALSE(TextBlock::addressable(reinterpret_cast<const void*>(std::uintptr_t{1} << 49)));
    EXPECT_FALSE(TextBlock::addressable(reinterpret_cast<const void*>(std::uintptr_t{1} << 56)));
    // Every block made here is below the limit, and its row reads back its own text.
    RowArena arena(16);
    for (int i = 0; i < 64; ++i) {
        auto r = arena.make(i, true, std::string(static_cast<std::size_t>(i) * 4000, 'a'), {}, {});
        EXPECT_TRUE(TextBlock::addressable(r->text_block()));
        EXPECT_EQ(r->line().size(), static_cast<std::size_t>(i) * 4000);
    }
}
