// A search marks the same rows whenever it was added: each search of a small table is present
// before the rows arrive in one tab and added after them in another, on Kubernetes lines and on
// file lines, and both tabs must agree row for row on the marks, the findings and the timeline.
// Enough rows are loaded for the search over loaded rows to read the arena's text in runs.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/log_processor.hpp"

using namespace veltra;

namespace {

SearchPtr make_search(std::string_view pattern) {
    return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(), std::string(pattern), U'x',
                                    Color32::rgb(1, 2, 3));
}

std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The lines of one round; the tab gets kRounds of them, each round one second later.
std::vector<std::string> round_lines(int round) {
    const std::string t = "2024-05-01T10:" + two_digits(round / 60) + ":" + two_digits(round % 60);
    return {
        t + ".100000000Z INFO started worker " + std::to_string(round),
        t + ".200000000Z WARN disk nearly full",
        t + ".300000000Z ERROR request failed ",
        "    at frame " + std::to_string(round),  // a continuation line: no time stamp
        "INFO a line without a time stamp",
        t + ".400000000Z\tWARN after a tab",
        "x " + t + ".500000000Z WARN time stamp further in",
        t + ".600000000Z ",  // an empty message
    };
}
constexpr int kRounds = 700;  // 5600 rows

enum class Source { Kubernetes, File };

struct Outcome {
    std::vector<bool> marked;  // per row: the search is among its marks
    std::vector<std::string> findings;
    std::map<std::int64_t, std::int32_t> timeline;
    std::size_t rows = 0;
};

Outcome run_tab(Source source, const SearchPtr& search, bool late) {
    auto [tx, rx] = make_worker_queue();
    auto svc = make_shared_search_svc(tx, late ? std::vector<SearchPtr>{} : std::vector<SearchPtr>{search});
    auto rows = make_shared_rows();
    for (int r = 0; r < kRounds; ++r) {
        const auto lines = round_lines(r);
        if (source == Source::Kubernetes) {
            for (const auto& l : lines) {
                EXPECT_TRUE(tx.send(WorkerMsg::LogLine{"pod", "box", l}));
            }
        } else {
            auto text = std::make_shared<std::string>();
            for (const auto& l : lines) *text += l + "\n";
            EXPECT_TRUE(tx.send(WorkerMsg::LogLines{text, *text, lines.size()}));
        }
    }
    if (late) {
        EXPECT_TRUE(svc->read()->add_search(search));
    }
    EXPECT_TRUE(tx.send(WorkerMsg::Stop{}));
    log_processor(rows, svc, std::move(rx), nullptr);

    Outcome out;
    auto list = rows->read();
    out.rows = list->size();
    for (const auto& row : *list) {
        bool marked = false;
        for (const auto& s : row->matches.read()->live()) marked |= s == search;
        out.marked.push_back(marked);
    }
    auto state = svc->read();
    if (auto f = state->findings.find(search); f != state->findings.end())
        for (const auto& row : f->second) out.findings.emplace_back(row->received());
    if (auto t = state->timeline.find(search); t != state->timeline.end()) out.timeline = t->second;
    return out;
}

}  // namespace

TEST(CoreLateSearch, ASearchAddedOverLoadedRowsMarksWhatItWouldHaveMarkedFromTheStart) {
    struct Case {
        const char* pattern;
        bool finds;  // the search finds rows at all
    };
    const Case cases[] = {
        {R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", true},  // the built-in "Errors"
        {R"(.*\s((?i)warn(?-i))\s.*)", true},                // the built-in "Warnings"
        {"^INFO", true},
        {R"(T10:0\d:03\.\d)", true},  // the time stamp's digits
        {"^2024-05-01T10:00:00", true},
        {"no line holds this", false},
    };
    for (Source source : {Source::Kubernetes, Source::File}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pattern) + (source == Source::File ? " (file)" : " (kube)"));
            auto search = make_search(c.pattern);
            const Outcome early = run_tab(source, search, false);
            const Outcome late = run_tab(source, search, true);
            ASSERT_EQ(early.rows, static_cast<std::size_t>(kRounds) * 8);
            ASSERT_EQ(late.rows, early.rows);
            EXPECT_EQ(late.marked, early.marked);
            EXPECT_EQ(late.findings, early.findings);
            EXPECT_EQ(late.timeline, early.timeline);
            EXPECT_EQ(!early.findings.empty(), c.finds) << early.findings.size();
        }
    }
}

TEST(CoreLateSearch, TheRowShowsTheMessageAndKeepsTheLineAsReceived) {
    RowArena arena(4096);
    const std::string received = "2024-05-01T10:00:00.000000000Z WARN x";
    auto parsed = arena.make_received(1, true, received, std::string_view(received).substr(31), {}, {});
    EXPECT_EQ(parsed->line(), "WARN x");
    EXPECT_EQ(parsed->received(), received);
    // A shown line that is not the end of the received one is kept apart, both whole.
    const std::string with_lf = "2024-05-01T10:00:00.000000000Z WARN x\nmore";
    auto apart = arena.make_received(1, true, with_lf, std::string_view(with_lf).substr(31, 6), {}, {});
    EXPECT_EQ(apart->line(), "WARN x");
    EXPECT_EQ(apart->received(), with_lf);
    const std::string big(3000, 'a');  // a block of its own
    auto own = arena.make_received(std::nullopt, false, big, big, {}, {});
    EXPECT_EQ(own->line(), big);
    EXPECT_EQ(own->received(), big);
    auto empty = arena.make(std::nullopt, false, "", {}, {});
    EXPECT_EQ(empty->line(), "");
    EXPECT_EQ(empty->received(), "");
}
