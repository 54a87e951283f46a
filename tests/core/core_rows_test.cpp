#include <gtest/gtest.h>

#include <unordered_set>

#include "pipeline/log_processor.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/time.hpp"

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
