#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/core_processor_model.hpp"
#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"

using namespace veltra;

namespace {

std::int64_t nanos(std::string_view rfc3339) {
    return *parse_rfc3339_nanos(rfc3339);
}

SearchPtr make_search(std::string_view pattern) {
    return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(), std::string(pattern), U'x',
                                    Color32::rgb(1, 2, 3));
}

// One tab's shared state and queue. Messages are queued first and the processor then runs on the
// test's own thread until it reaches the Stop that run() appends.
struct Tab {
    explicit Tab(std::vector<SearchPtr> searches = {}) {
        auto [t, r] = make_worker_queue();
        tx = std::move(t);
        rx = std::move(r);
        svc = make_shared_search_svc(tx, std::move(searches));
    }
    void line(std::string text, std::string pod = "pod", std::string container = "box") {
        ASSERT_TRUE(tx.send(WorkerMsg::LogLine{std::move(pod), std::move(container), std::move(text)}));
    }
    void add_search(SearchPtr s) { ASSERT_TRUE(svc->read()->add_search(std::move(s))); }
    void columns(std::string_view pattern) {
        ASSERT_TRUE(tx.send(WorkerMsg::SetColumnRegex{*Regex::compile(pattern)}));
    }
    void run(ProcessorContext context = {}) {
        ASSERT_TRUE(tx.send(WorkerMsg::Stop{}));
        log_processor(
            rows, svc, std::move(rx), [this] { ++updates; }, std::move(context));
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : *rows->read()) out.emplace_back(r->line());
        return out;
    }

    WorkerSender tx;
    WorkerReceiver rx;
    SharedRows rows = make_shared_rows();
    SharedSearchSvc svc;
    int updates = 0;
};

}  // namespace

TEST(CoreProcessor, ParsedLine) {
    auto hello = make_search("hello");
    Tab tab({hello});
    tab.line("2024-05-01T10:00:00.123456789Z hello");
    tab.line("2024-05-01T10:00:59.000000000Z hello again");
    tab.run();
    auto rows = tab.rows->read();
    ASSERT_EQ(rows->size(), 2u);
    const LogData& r = *(*rows)[0];
    EXPECT_EQ(r.timestamp(), nanos("2024-05-01T10:00:00.123456789Z"));
    EXPECT_EQ(r.line(), "hello");
    ASSERT_TRUE(r.datetime());
    EXPECT_EQ(r.datetime()->time_since_epoch().count(), *r.timestamp());
    EXPECT_EQ(*r.columns.read()->get("Pod"), "pod");
    EXPECT_EQ(*r.columns.read()->get("Container"), "box");
    ASSERT_EQ(r.matches.read()->live().size(), 1u);

    auto svc = tab.svc->read();
    EXPECT_EQ(svc->minutes, (std::set<std::int64_t>{1714557600}));  // both lines share the minute
    EXPECT_EQ(svc->timeline.at(hello).at(1714557600), 2);
    EXPECT_EQ(svc->findings.at(hello).size(), 2u);
}

TEST(CoreProcessor, TimestampForms) {
    struct Case {
        const char* line;
        bool parsed;
        const char* stored;
    } cases[] = {
        {"prefix 2024-05-01T10:00:00.000000001Z text", true, "text"},    // text in front is dropped
        {"2024-05-01T10:00:00,000000001Z comma", false, nullptr},        // matches, does not parse
        {"2024-05-01T10:00:00.000000001+02:00 offset", false, nullptr},  // the pattern wants Z
        {"2024-05-01T10:00:00.00000001Z eight", false, nullptr},
        {"2262-04-12T00:00:00.000000000Z too late", false, nullptr},  // beyond 64-bit nanoseconds
        {"2024-02-30T10:00:00.000000000Z no such day", false, nullptr},
        {"2024-05-01T10:00:00.000000001Z\ttab", true, "tab"},
        {"2024-05-01T10:00:00.000000001Z  two blanks", true, " two blanks"},
        {"2024-05-01T10:00:00.000000001Z", false, nullptr},  // no whitespace after it
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        Tab tab;
        tab.line("2000-01-01T00:00:00.000000000Z first");
        tab.line(c.line);
        tab.run();
        auto rows = tab.rows->read();
        ASSERT_EQ(rows->size(), 2u) << c.line;
        const LogData& r = *rows->back();
        if (c.parsed) {
            EXPECT_EQ(r.line(), c.stored) << c.line;
            EXPECT_TRUE(r.datetime()) << c.line;
        } else {
            EXPECT_EQ(r.line(), c.line);
            EXPECT_FALSE(r.datetime()) << c.line;
            EXPECT_EQ(r.timestamp(), nanos("2000-01-01T00:00:00Z")) << c.line;  // inherited
            EXPECT_EQ(tab.svc->read()->minutes.size(), 1u) << c.line;
        }
    }
}

TEST(CoreProcessor, OrderOfArrivals) {
    Tab tab;
    tab.line("before any time 1");
    tab.line("before any time 2");
    tab.line("2024-05-01T10:00:02.000000000Z b");
    tab.line("2024-05-01T10:00:01.000000000Z late");    // goes among the older rows
    tab.line("2024-05-01T10:00:02.000000000Z b-same");  // same nanosecond: after the first
    tab.line("  at trace line 1");                      // inherits 10:00:02, goes after both
    tab.line("  at trace line 2");
    tab.line("2024-05-01T10:00:03.000000000Z c");
    tab.line("2024-05-01T10:00:01.000000000Z late-same");
    tab.run();
    EXPECT_EQ(tab.lines(),
              (std::vector<std::string>{"before any time 1", "before any time 2", "late", "late-same", "b",
                                        "b-same", "  at trace line 1", "  at trace line 2", "c"}));
    auto rows = tab.rows->read();
    EXPECT_FALSE((*rows)[0]->timestamp());
    EXPECT_EQ((*rows)[6]->timestamp(), nanos("2024-05-01T10:00:02Z"));
    EXPECT_FALSE((*rows)[6]->datetime());
}

TEST(CoreProcessor, StopEndsTheBatchWithoutRepaint) {
    Tab tab;
    for (int i = 0; i < 3000; ++i) tab.line("queued " + std::to_string(i));
    ASSERT_TRUE(tab.tx.send(WorkerMsg::Stop{}));
    for (int i = 0; i < 10; ++i) tab.line("after stop");
    tab.run();
    EXPECT_EQ(tab.rows->read()->size(), 3000u);
    EXPECT_EQ(tab.updates, 0);  // the batch that held Stop asks for no repaint
}

TEST(CoreProcessor, QueueClosedAndEmptyEndsTheProcessor) {
    Tab tab;
    tab.line("one");
    tab.svc.reset();  // the search state held the other sender
    tab.tx.reset();
    log_processor(tab.rows, make_shared_search_svc(WorkerSender{}, {}), std::move(tab.rx),
                  [&] { ++tab.updates; });
    EXPECT_EQ(tab.rows->read()->size(), 1u);
    EXPECT_EQ(tab.updates, 1);
}

TEST(CoreProcessor, SearchOverExistingRowsAndOverNewRows) {
    Tab tab;
    tab.line("2024-05-01T10:00:00.000000000Z hello old");
    tab.line("hello unparsed");  // no date-time: listed, not counted
    tab.line("2024-05-01T10:05:00.000000000Z bye");
    tab.line("2024-05-01T10:05:30.000000000Z say hello");
    auto anchored = make_search("^hello");
    auto word = make_search(" hello");
    {
        // An earlier entry of its own is replaced by the fresh counts.
        tab.svc->write()->timeline[anchored][1] = 99;
    }
    tab.add_search(anchored);
    tab.add_search(word);
    tab.line("2024-05-01T10:06:00.000000000Z hello new");
    tab.line("hello unparsed new");
    tab.run();

    // Old rows and new ones alike are matched against the line as received, time stamp included.
    auto rows = tab.rows->read();
    auto marks = [&](std::size_t i) { return (*rows)[i]->matches.read()->live(); };
    ASSERT_EQ(rows->size(), 6u);
    EXPECT_EQ(marks(0), std::vector<SearchPtr>{word});  // stored "hello old", received after the time
    EXPECT_EQ(marks(1), std::vector<SearchPtr>{anchored});
    EXPECT_TRUE(marks(2).empty());
    EXPECT_EQ(marks(3), std::vector<SearchPtr>{word});
    EXPECT_EQ(marks(4), std::vector<SearchPtr>{word});  // "hello new"
    EXPECT_EQ(marks(5), std::vector<SearchPtr>{anchored});
    auto svc = tab.svc->read();
    ASSERT_EQ(svc->searches.size(), 2u);
    EXPECT_TRUE(svc->timeline.at(anchored).empty());  // it found unparsed rows only
    EXPECT_EQ(svc->timeline.at(word),
              (std::map<std::int64_t, std::int32_t>{{1714557600, 1}, {1714557900, 1}, {1714557960, 1}}));
    ASSERT_EQ(svc->findings.at(anchored).size(), 2u);
    EXPECT_EQ(svc->findings.at(anchored)[1]->line(), "hello unparsed new");
    EXPECT_EQ(svc->findings.at(word).size(), 3u);
    EXPECT_EQ(svc->minutes.size(), 3u);
}

TEST(CoreProcessor, ColumnPatternKeepsOrReplacesPodAndContainer) {
    Tab tab;
    tab.line("2024-05-01T10:00:00.000000000Z level=INFO started");
    tab.line("2024-05-01T10:00:01.000000000Z no level here");
    tab.columns(R"(level=(?<level>\w+)(?: (?<rest>x))?)");
    tab.line("2024-05-01T10:00:02.000000000Z level=WARN later", "other", "c2");
    tab.line("2024-05-01T10:00:03.000000000Z still nothing", "other", "c2");
    tab.run();
    auto rows = tab.rows->read();
    auto cols = [&](std::size_t i) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : *(*rows)[i]->columns.read()) out.push_back(e);
        return out;
    };
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cols(0), (V{{"level", "INFO"}}));  // a group that took no part is left out
    EXPECT_EQ(cols(1), (V{{"Container", "box"}, {"Pod", "pod"}}));
    EXPECT_EQ(cols(2), (V{{"level", "WARN"}}));
    EXPECT_EQ(cols(3), (V{{"Container", "c2"}, {"Pod", "other"}}));
}

TEST(CoreProcessor, InvalidUtf8BecomesReplacementCharacters) {
    Tab tab;
    tab.line("bad \xFF byte", "p\xC3", "c");
    tab.run();
    auto rows = tab.rows->read();
    EXPECT_EQ((*rows)[0]->line(), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(*(*rows)[0]->columns.read()->get("Pod"), "p\xEF\xBF\xBD");
}

// The hand-written finder must give exactly what the compiled pattern gives.
TEST(CoreProcessor, FinderAgreesWithThePattern) {
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {"2024-05-01T10:00:00.123456789Z",
                                             "2024-05-01T10:00:00",
                                             "\xC3\xA9",
                                             "123456789Z",
                                             "Z",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "x",
                                             "2024-05-01T10:00:00,123456789Z",
                                             "T",
                                             "9",
                                             "-",
                                             "\xE2\x82\xAC",
                                             ":",
                                             "2024-05-01T10:00:00\xC3\xA9"};
    const Regex& re = log_line_regex();
    EXPECT_EQ(re.pattern(), LOG_LINE_PATTERN);
    for (int n = 0; n < 20000; ++n) {
        std::string line;
        int parts = static_cast<int>(rng() % 6) + 1;
        for (int i = 0; i < parts; ++i) line += pieces[rng() % pieces.size()];
        auto caps = re.captures(line);
        auto got = find_log_line(line);
        ASSERT_EQ(caps.has_value(), got.has_value()) << line;
        if (!got) continue;
        EXPECT_EQ(*(*caps)[1], got->timestamp) << line;
        EXPECT_EQ(*(*caps)[2], got->data) << line;
        EXPECT_EQ((*caps)[1]->data(), got->timestamp.data()) << line;  // the same leftmost place
    }
}

TEST(CoreProcessor, ExpectValidRegexStopsOnABrokenFixedPattern) {
    EXPECT_EQ(expect_valid_regex(compile_regex("a+")).pattern(), "a+");
    EXPECT_DEATH(expect_valid_regex(compile_regex("(a")), "Invalid regex: missing \\)");
}

// One pass for several searches must give what each pattern gives on its own, also after the
// list changes.
TEST(CoreProcessor, MatcherAgreesWithEachPattern) {
    std::vector<SearchPtr> searches = {make_search(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)"),
                                       make_search(R"(.*\s((?i)warn(?-i))\s.*)"), make_search("^hello"),
                                       make_search(R"((?<word>tim\w+)$)")};
    const std::vector<std::string> words = {
        "hello",   " ",      "ERROR", "warn", "timeout",      "x",     "\t",   "Failed", "é",
        "TimeOut", "timeou", "\r",    "\f",   "\xE2\x84\xAA", "fatal", "WARN "};
    std::mt19937 rng(3);
    SearchMatcher matcher;
    for (int round = 0; round < 4000; ++round) {
        if (round == 2000) searches.erase(searches.begin());
        if (round == 3000) searches.push_back(make_search("hello$"));
        std::string line;
        for (int i = 0, n = static_cast<int>(rng() % 24); i < n; ++i) line += words[rng() % words.size()];
        std::vector<SearchPtr> want, got;
        for (const auto& s : searches)
            if (s->regex.is_match(line)) want.push_back(s);
        matcher.match(searches, line, got);
        ASSERT_EQ(got, want) << line << " round " << round;
    }
}

// A search over loaded rows skips rows by their literals; it must find exactly what the pattern
// finds row by row, in list order.
TEST(CoreProcessor, SearchOverManyRowsFindsWhatThePatternFinds) {
    Tab tab;
    std::mt19937 rng(11);
    const std::vector<std::string> words = {
        " timeout ", "TIMEOUT", " TimeOut\t", "time out",      " x ",
        "\xC3\xA9",  "ok",      " timeouts ", "\x0Ctimeout\r", "kelvin \xE2\x84\xAA"};
    std::vector<std::string> sent;
    for (int i = 0; i < 20000; ++i) {  // below the queue's capacity: all of it is queued up front
        std::string line;
        for (int w = 0, n = static_cast<int>(rng() % 12); w < n; ++w) line += words[rng() % words.size()];
        sent.push_back(line);
        tab.line(line);
    }
    auto timeout = make_search(R"(.*\s((?i)timeout(?-i))\s.*)");
    auto kelvin = make_search("(?i)k");  // matches the Kelvin sign too, which ASCII folding would miss
    tab.add_search(timeout);
    tab.add_search(kelvin);
    tab.run();
    for (const auto& s : {timeout, kelvin}) {
        std::vector<std::string> want;
        for (const auto& l : sent)
            if (s->regex.is_match(l)) want.push_back(l);
        std::vector<std::string> got;
        for (const auto& r : tab.svc->read()->findings.at(s)) got.emplace_back(r->line());
        EXPECT_EQ(got, want) << s->regex.pattern();
    }
}

// "Clear log data" drops the timeline's entries and empties the findings; the next matching row
// starts them again for every search that is still active.
TEST(CoreProcessor, EntriesComeBackAfterAClearForActiveSearches) {
    auto [tx, rx] = make_worker_queue();
    auto hit = make_search("hit");
    auto svc = make_shared_search_svc(tx, {hit});
    RowArena arena;
    std::optional<std::int64_t> last;
    process_log_data("p", "c", "2024-05-01T10:00:00.000000000Z hit one", last, svc, arena);
    {
        auto s = svc->write();
        for (auto& [k, v] : s->findings) v.clear();
        s->timeline.clear();
    }
    auto row = process_log_data("p", "c", "2024-05-01T10:01:00.000000000Z hit two", last, svc, arena);
    auto s = svc->read();
    EXPECT_EQ(s->timeline.at(hit), (std::map<std::int64_t, std::int32_t>{{1714557660, 1}}));
    ASSERT_EQ(s->findings.at(hit).size(), 1u);
    EXPECT_EQ(s->findings.at(hit)[0], row);
    EXPECT_EQ(last, nanos("2024-05-01T10:01:00Z"));
}

// Rows put into the list a batch at a time land exactly where inserting them one by one after
// every row of smaller or equal time puts them: interleaved streams, late lines, runs of equal
// time, rows without time before the first parsed one.
TEST(CoreProcessor, BatchInsertionKeepsTheOneByOneOrder) {
    auto one_by_one = [](RowList& list, const std::vector<LogDataPtr>& rows) {
        auto by_time = [](const LogDataPtr& a, const LogDataPtr& b) { return *a < *b; };
        for (const auto& r : rows) {
            auto pos = r->timestamp() ? std::upper_bound(list.begin(), list.end(), r, by_time) : list.end();
            list.insert(pos, r);
        }
    };
    struct Case {
        const char* name;
        int streams;       // sources whose own times only rise, interleaved at random
        int spread;        // how far apart in time the sources start
        int step;          // a source's next time is up to step - 1 later
        int late_percent;  // lines that come with an older time
        int untimed;       // rows without time at the very start
    } cases[] = {
        {"in order", 1, 0, 10, 0, 0},       {"twenty streams", 20, 5000, 10, 0, 0},
        {"late lines", 3, 100, 10, 5, 0},   {"equal times", 4, 0, 2, 0, 0},
        {"untimed first", 2, 50, 10, 2, 7},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        RowList want, got;
        std::vector<std::int64_t> clock(static_cast<std::size_t>(c.streams));
        for (auto& t : clock) t = static_cast<std::int64_t>(rng() % static_cast<unsigned>(c.spread + 1));
        int untimed = c.untimed;
        for (int batch = 0; batch < 60; ++batch) {
            std::vector<LogDataPtr> rows;
            for (int i = 0, n = static_cast<int>(rng() % 300); i < n; ++i) {
                if (untimed > 0) {
                    --untimed;
                    rows.push_back(LogData::make(std::nullopt, false, "untimed"));
                    continue;
                }
                auto& t = clock[rng() % clock.size()];
                t += static_cast<std::int64_t>(rng() % static_cast<unsigned>(c.step));
                std::int64_t ts = t;
                if (static_cast<int>(rng() % 100) < c.late_percent)
                    ts -= static_cast<std::int64_t>(rng() % 500);
                rows.push_back(LogData::make(ts, true, "x"));
            }
            one_by_one(want, rows);
            insert_rows(got, rows);
            EXPECT_TRUE(rows.empty());
            // The same row objects in the same order.
            ASSERT_EQ(got, want) << c.name << " batch " << batch;
        }
    }
}

TEST(CoreProcessor, FollowsTheRulesLineByLine) {
    using namespace core_test;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Scenario sc = make_scenario(seed, 15000);  // all of it fits in the queue up front
        Tab tab(sc.first_searches);
        // The tab starts with the scenario's first searches; later ones arrive as messages.
        for (auto& m : sc.messages) ASSERT_TRUE(tab.tx.send(std::move(m)));
        tab.run();
        expect_tab_follows_the_rules(tab.rows, tab.svc, sc.model);
    }
}

// "Clear log data" while a search added over loaded rows has scanned them and not yet marked what
// it found: the search keeps nothing of the rows the list no longer holds (no findings, no counts),
// and the rows that come after the clear are its findings as usual. The clear here takes the row
// list alone; the rest of the GUI's clear, which would hide what the search kept, comes too late.
TEST(CoreProcessor, AClearBetweenTheScanAndTheMarksLeavesTheSearchNothingCleared) {
    for (bool pool : {false, true}) {
        SCOPED_TRACE(pool ? "pool threads" : "no pool");
        std::unique_ptr<Runtime> runtime;
        if (pool) runtime = std::move(*Runtime::create(3));
        Tab tab;
        for (int i = 0; i < 20000; ++i)  // chunks enough to be read for the literal first
            tab.line(fmt::format("2024-05-01T10:{:02}:00.000000000Z line {} {}", i % 60, i,
                                 i % 7 ? "miss" : "hit"));
        auto hit = make_search("hit");
        tab.add_search(hit);
        tab.line("2024-05-01T11:00:00.000000000Z after the clear: hit");
        ProcessorContext context;
        context.runtime = runtime.get();
        int clears = 0;
        context.hooks.scanned = [&] {
            ++clears;
            tab.rows->write()->clear();
        };
        tab.run(std::move(context));
        EXPECT_EQ(clears, 1);
        auto rows = tab.rows->read();
        ASSERT_EQ(rows->size(), 1u);
        auto svc = tab.svc->read();
        ASSERT_EQ(svc->findings.at(hit).size(), 1u);
        EXPECT_EQ(svc->findings.at(hit)[0], (*rows)[0]);
        EXPECT_EQ(svc->timeline.at(hit), (std::map<std::int64_t, std::int32_t>{{1714561200, 1}}));
        EXPECT_EQ(svc->searches, std::vector<SearchPtr>{hit});
    }
}

// "Clear log data" as a run of rows is about to go in: the run is kept whole, its rows with their
// findings and counts, whatever the clear took before it.
TEST(CoreProcessor, AClearAsARunGoesInKeepsTheRunWithItsFindings) {
    auto hit = make_search("hit");
    Tab tab({hit});
    constexpr int kFirst = 5000, kSecond = 2000;  // a batch takes 5,000 lines: two runs
    for (int i = 0; i < kFirst + kSecond; ++i)
        tab.line(
            fmt::format("2024-05-01T10:{:02}:00.000000000Z line {} {}", i % 60, i, i % 7 ? "miss" : "hit"));
    ProcessorContext context;
    int runs = 0;
    context.hooks.inserting = [&] {
        if (++runs == 2) clear_log_data(tab.rows, tab.svc);
    };
    tab.run(std::move(context));
    ASSERT_EQ(runs, 2);

    auto rows = tab.rows->read();
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(kSecond));
    std::vector<LogDataPtr> marked;
    std::map<std::int64_t, std::int32_t> counts;
    for (const auto& r : *rows)
        if (r->line().ends_with("hit")) {
            marked.push_back(r);
            ++counts[minute_key(*r->datetime())];
        }
    auto svc = tab.svc->read();
    // Findings come in arrival order, the list in time order.
    std::vector<LogDataPtr> found = svc->findings.at(hit);
    auto by_address = [](const LogDataPtr& a, const LogDataPtr& b) { return a.get() < b.get(); };
    std::ranges::sort(found, by_address);
    std::ranges::sort(marked, by_address);
    ASSERT_FALSE(marked.empty());
    EXPECT_TRUE(found == marked);
    EXPECT_EQ(svc->timeline.at(hit), counts);
}
