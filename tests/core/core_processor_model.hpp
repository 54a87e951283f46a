#pragma once
// The log processor's rules applied one line at a time, as the reference the processor's tests
// compare a tab with, and random scenarios of lines and searches to feed both.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/utf8.hpp"

// The processor's rules stated one line at a time: what a tab must hold after a sequence of
// lines and searches, whichever way the lines travel (one message each, or runs of a file's lines
// cut anywhere by the queue's limits) and however the processor batches and spreads its work.
namespace core_test {

using namespace veltra;

inline SearchPtr model_search(std::string_view pattern) {
    return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(), std::string(pattern), U'x',
                                    Color32::rgb(1, 2, 3));
}

struct Model {
    struct Row {
        std::optional<std::int64_t> ts;
        bool datetime = false;
        std::string line;
        std::string received;  // what every search is matched against
        std::vector<Uuid> marks;
    };
    std::vector<SearchPtr> searches;
    std::vector<Row> rows;  // in time order
    std::map<Uuid, std::vector<std::string>> findings;
    std::map<Uuid, std::map<std::int64_t, std::int32_t>> timeline;
    std::set<std::int64_t> minutes;
    std::optional<std::int64_t> last;

    static std::int64_t minute_of(std::int64_t ns) {
        return timestamp_without_seconds(DateTime(std::chrono::nanoseconds(ns))).time_since_epoch().count() /
               1'000'000'000;
    }

    void line(const std::string& raw) {
        const std::string received = to_valid_utf8(raw);
        Row row;
        row.received = received;
        for (const auto& s : searches)
            if (s->regex.is_match(received)) row.marks.push_back(s->id);
        std::optional<std::int64_t> parsed;
        auto caps = log_line_regex().captures(received);
        if (caps) parsed = parse_rfc3339_nanos(*(*caps)[1]);
        if (parsed) {
            last = parsed;
            minutes.insert(minute_of(*parsed));
            for (const auto& id : row.marks) ++timeline[id][minute_of(*parsed)];
            row.ts = parsed;
            row.datetime = true;
            row.line = std::string(*(*caps)[2]);
        } else {
            row.ts = last;
            row.line = received;
        }
        for (const auto& id : row.marks) findings[id].push_back(row.line);
        // After every row that is not greater, before the first greater one; untimed rows last.
        std::size_t at = rows.size();
        if (row.ts)
            while (at > 0 && rows[at - 1].ts && *rows[at - 1].ts > *row.ts) --at;
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    }

    void add_search(const SearchPtr& s) {
        auto& counts = timeline[s->id];
        counts.clear();
        auto& found = findings[s->id];
        found.clear();
        for (auto& r : rows) {
            if (!s->regex.is_match(r.received)) continue;
            r.marks.push_back(s->id);
            found.push_back(r.line);
            if (r.datetime) ++counts[minute_of(*r.ts)];
        }
        searches.push_back(s);
    }
};

// Lines of every kind the rules tell apart: stamped in order, late, of equal time, unstamped,
// stamps that do not parse, searched words, carriage returns, bad UTF-8, empty lines.
inline std::string random_line(std::mt19937& rng, std::int64_t& clock) {
    static const std::vector<std::string> words = {" error ",  " WARN ",      " timeout ", "ok",
                                                   " x ",      "caf\xC3\xA9", "bad\xFF",   "\r",
                                                   " Failed ", "\t",          "hello"};
    std::string text;
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) text += words[rng() % words.size()];
    const unsigned kind = rng() % 10;
    if (kind < 2) return text;                                                    // no time stamp
    if (kind == 2) return "  at trace " + text;                                   // a stack trace line
    if (kind == 3) return "2024-05-01T10:00:00,000000000Z" + text;                // matches, does not parse
    if (kind < 8) clock += static_cast<std::int64_t>(rng() % 3) * 1'000'000'000;  // equal or later
    std::int64_t t = kind == 8 ? clock - static_cast<std::int64_t>(rng() % 200) * 1'000'000'000 : clock;
    const std::time_t secs = static_cast<std::time_t>(t / 1'000'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(rng() % 1000000000));
    return stamp + text;
}

// The messages of one scenario, and what the rules say the tab holds afterwards.
struct Scenario {
    std::vector<WorkerMsg> messages;
    Model model;
    std::vector<SearchPtr> first_searches;  // active from the start
    std::size_t lines = 0;
};

inline Scenario make_scenario(unsigned seed, std::size_t lines) {
    std::mt19937 rng(seed);
    Scenario sc;
    std::int64_t clock = 1'714'557'600LL * 1'000'000'000;
    sc.model.searches = {model_search(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)"),
                         model_search(R"(.*\s((?i)warn(?-i))\s.*)")};
    sc.first_searches = sc.model.searches;
    while (sc.lines < lines) {
        const unsigned what = rng() % 100;
        if (what < 2) {
            auto s = model_search(rng() % 2 ? "^hello" : R"(\stimeout\s)");
            sc.model.add_search(s);
            sc.messages.emplace_back(WorkerMsg::AddSearch{s});
        } else if (what < 40) {
            std::string line = random_line(rng, clock);
            sc.model.line(line);
            sc.messages.emplace_back(WorkerMsg::LogLine{"", "", line});
            ++sc.lines;
        } else {
            // A run of a file's lines, as the file tail cuts them out of its buffer.
            auto text = std::make_shared<std::string>();
            const std::size_t n = 1 + rng() % 700;
            for (std::size_t i = 0; i < n; ++i) {
                std::string raw = random_line(rng, clock);
                if (rng() % 4 == 0) raw += '\r';  // a line that ended in CR LF
                std::string kept = raw;
                if (!kept.empty() && kept.back() == '\r') kept.pop_back();
                sc.model.line(kept);
                if (i) *text += '\n';
                *text += raw;
            }
            sc.messages.emplace_back(WorkerMsg::LogLines{text, *text, n});
            sc.lines += n;
        }
    }
    return sc;
}

inline void expect_tab_follows_the_rules(const SharedRows& rows, const SharedSearchSvc& svc, const Model& m) {
    auto list = rows->read();
    ASSERT_EQ(list->size(), m.rows.size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const LogData& r = *(*list)[i];
        const Model::Row& w = m.rows[i];
        ASSERT_EQ(r.line(), w.line) << i;
        ASSERT_EQ(r.timestamp(), w.ts) << i << " " << w.line;
        ASSERT_EQ(r.datetime().has_value(), w.datetime) << i;
        std::vector<Uuid> marks;
        for (const auto& s : r.matches.read()->live()) marks.push_back(s->id);
        ASSERT_EQ(marks, w.marks) << i << " " << w.line;
        EXPECT_TRUE(r.columns.read()->get("Pod")->empty());
    }
    auto s = svc->read();
    EXPECT_EQ(s->minutes, m.minutes);
    ASSERT_EQ(s->searches.size(), m.searches.size());
    for (const auto& search : s->searches) {
        std::vector<std::string> found;
        for (const auto& r : s->findings.at(search)) found.emplace_back(r->line());
        const auto f = m.findings.find(search->id);
        EXPECT_EQ(found, f == m.findings.end() ? std::vector<std::string>{} : f->second)
            << search->regex.pattern();
        auto it = s->timeline.find(search);
        using Counts = std::map<std::int64_t, std::int32_t>;
        const Counts want = m.timeline.count(search->id) ? m.timeline.at(search->id) : Counts{};
        const Counts got = it == s->timeline.end() ? Counts{} : it->second;
        EXPECT_EQ(got, want);
    }
}

}  // namespace core_test
