// The timeline: label spacing by visible span, the x and y grids and labels, hover texts, the
// stacked series, and what a click on the chart gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/imgui_headless.hpp"
#include "views/timeline_view.hpp"
#include "views/ui_helpers.hpp"
#include "views/views_test_util.hpp"

namespace veltra {
namespace {

using namespace timeline_view;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2024-05-01 14:00:00 UTC.
constexpr double k1400 = 1714572000.0;

TEST(Timeline, MinutesPerLabelledMarkFollowTheVisibleSpan) {
    struct Case {
        double span;
        double div;
    };
    const Case cases[] = {
        {0, 1},       {959, 1},     {960, 5},         {59 * 60, 5},  {3659, 5},   {3660, 10},
        {7259, 10},   {7260, 30},   {3 * 3600, 30},   {14460, 60},   {43259, 60}, {43260, 120},
        {86459, 120}, {86460, 240}, {2 * 86400, 240}, {172860, 720}, {1e30, 720}, {-5000, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(get_time_div(k1400, k1400 + c.span), c.div) << "span " << c.span;
    EXPECT_EQ(get_time_div(kNaN, k1400), 1.0);
}

// The labels the x axis shows for a view of `span` seconds starting at 14:00.
std::vector<std::string> labels_for(double from, double span) {
    const plot::Range r{from, from + span};
    std::vector<std::string> out;
    for (const plot::GridMark& m : x_grid(r)) {
        const std::string l = x_label(m, r);
        if (!l.empty()) out.push_back(l);
        // A labelled mark is a strong one, and only those are.
        EXPECT_EQ(m.step_size, l.empty() ? 50.0 : 1500.0) << m.value;
    }
    return out;
}

TEST(Timeline, XLabelsEveryFiveMinutesThirtyMinutesOrFullHour) {
    // 59 minutes from 14:02:30: a mark per minute from 14:02, labels every 5 minutes.
    const plot::Range r59{k1400 + 150, k1400 + 150 + 59 * 60};
    const auto marks = x_grid(r59);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.front().value, k1400 + 120);  // the start of the minute at the left edge
    EXPECT_LT(marks.back().value, r59.max);
    EXPECT_EQ(marks.size(), 60u);
    EXPECT_EQ(labels_for(k1400 + 150, 59 * 60),
              (std::vector<std::string>{"14:05", "14:10", "14:15", "14:20", "14:25", "14:30", "14:35",
                                        "14:40", "14:45", "14:50", "14:55", "15:00"}));

    EXPECT_EQ(labels_for(k1400, 3 * 3600),
              (std::vector<std::string>{"14:00", "14:30", "15:00", "15:30", "16:00", "16:30"}));

    // Two days from 14:00: every full hour, hours without a leading zero.
    const auto two_days = labels_for(k1400, 2 * 86400);
    ASSERT_EQ(two_days.size(), 48u);
    EXPECT_EQ(two_days[0], "14:00");
    EXPECT_EQ(two_days[10], "0:00");
    EXPECT_EQ(two_days[19], "9:00");
}

TEST(Timeline, XLabelsOnlyAtWholeMinutesAndBeforeNineteenSeventy) {
    const plot::Range r{k1400, k1400 + 600};
    EXPECT_EQ(x_label({k1400 + 5 * 60 + 30, 50}, r), "");  // seconds are not 0
    EXPECT_EQ(x_label({k1400 + 9 * 3600 + 5 * 60 - 14 * 3600 + 86400, 50}, r), "9:05");
    // An hour before the epoch is 23:00 of the day before.
    EXPECT_EQ(x_label({-3600, 1500}, {-3600, -3000}), "23:00");
    EXPECT_EQ(x_label({kNaN, 1500}, r), "");
}

TEST(Timeline, XGridStaysBoundedWhenZoomedFarOut) {
    // Ten years, and a view far beyond any date: the grid ends, thinned to labelled full hours.
    const plot::Range decade{k1400, k1400 + 10 * 365 * 86400.0};
    const auto marks = x_grid(decade);
    EXPECT_LE(marks.size(), 20001u);
    ASSERT_GE(marks.size(), 2u);
    for (const auto& m : marks) EXPECT_EQ(std::fmod(m.value, 3600.0), 0.0);
    EXPECT_LE(x_grid({1e300, 1e300 + 1e290}).size(), 20001u);
    EXPECT_TRUE(x_grid({-std::numeric_limits<double>::infinity(), 0}).empty());
}

TEST(Timeline, YGridStepsByTopOfTheView) {
    auto values = [](double top) {
        std::vector<double> v;
        for (const auto& m : y_grid({0, top})) {
            EXPECT_EQ(m.step_size, 500.0);
            v.push_back(m.value);
        }
        return v;
    };
    EXPECT_EQ(values(7), (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(150), (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140}));
    EXPECT_EQ(values(20), (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
    EXPECT_EQ(values(21).size(), 3u);  // 0, 10, 20
    EXPECT_EQ(values(2001)[1], 500.0);
    // The mark at 0 always comes, also for an empty or negative top.
    EXPECT_EQ(values(0), (std::vector<double>{0}));
    EXPECT_EQ(values(-4), (std::vector<double>{0}));
    EXPECT_EQ(values(kNaN), (std::vector<double>{0}));
    EXPECT_LE(y_grid({0, 1e15}).size(), 20001u);

    EXPECT_EQ(y_label({0, 500}, {}), "0");
    EXPECT_EQ(y_label({5, 500}, {}), "5");
    EXPECT_EQ(y_label({10, 500}, {}), "10");
}

TEST(Timeline, HoverTexts) {
    plot::Bar bar;
    bar.argument = k1400 + 5 * 60;
    bar.value = 3;
    bar.name = "Errors";
    EXPECT_EQ(bar_hover_text(bar), "Errors: 3 (14:05 UTC)");
    bar.argument = 1e300;
    EXPECT_EQ(bar_hover_text(bar), "");

    EXPECT_EQ(pointer_text({k1400 + 3 * 60 + 33.9, 1}), "14:03:33 UTC");
    EXPECT_EQ(pointer_text({-1e300, 1}), "");
}

TEST(Timeline, OneBarPerMinuteStackedOnTheSeriesBefore) {
    const auto m1 = static_cast<std::int64_t>(k1400), m2 = m1 + 60, m3 = m1 + 120;
    auto a = test::views_search("A", "a", Color32::rgb(200, 0, 0));
    auto b = test::views_search("B", "b", Color32::rgb(0, 0, 200));
    auto c = test::views_search("C", "c", Color32::rgb(0, 200, 0));
    test::TabState tab({a, b, c});
    {
        auto s = tab.svc->write();
        s->minutes = {m3, m1, m2};
        s->timeline[a] = {{m1, 2}, {m3, 1}};
        s->timeline[b] = {{m2, 4}, {m1, 1}};
        s->timeline[c] = {};  // added, matched nothing yet
    }
    const auto series = build_series(*tab.svc->read());
    ASSERT_EQ(series.size(), 3u);
    std::vector<double> level(3, 0.0);
    for (const auto& s : series) {
        ASSERT_EQ(s.bars.size(), 3u) << s.name;
        const auto& counts = tab.svc->read()->timeline;
        const SearchPtr& owner = s.name == "A" ? a : s.name == "B" ? b : c;
        for (std::size_t i = 0; i < 3; ++i) {
            const plot::Bar& bar = s.bars[i];
            EXPECT_EQ(bar.argument, static_cast<double>(m1 + 60 * static_cast<std::int64_t>(i)));
            EXPECT_EQ(bar.width, 40.0);
            EXPECT_EQ(bar.name, s.name);
            EXPECT_EQ(bar.base, level[i]) << s.name << " minute " << i;
            const auto& mine = counts.at(owner);
            const auto it = mine.find(m1 + 60 * static_cast<std::int64_t>(i));
            if (it == mine.end()) {
                EXPECT_EQ(bar.value, 0.0);
                EXPECT_FALSE(bar.fill);
            } else {
                EXPECT_EQ(bar.value, it->second);
                EXPECT_EQ(bar.fill, s.color);
                ASSERT_TRUE(bar.stroke);
                EXPECT_EQ(bar.stroke->color.a, 0);
            }
            level[i] = bar.top();
        }
        EXPECT_EQ(s.hover_text(s.bars[0]).substr(0, s.name.size() + 2), s.name + ": ");
    }
    EXPECT_EQ(level, (std::vector<double>{3, 4, 1}));
}

// A tab with one search that matched twice in the minute 14:05.
struct OneBar {
    std::int64_t minute = static_cast<std::int64_t>(k1400) + 300;
    SearchPtr errors = test::views_search("Errors", "error", Color32::rgb(233, 64, 64));
    test::TabState tab{{errors}};
    OneBar() {
        auto s = tab.svc->write();
        s->minutes = {minute - 600, minute, minute + 600};
        s->timeline[errors] = {{minute, 2}};
    }
};

TEST(Timeline, ClickLeftOfABarGivesTheMinuteBefore) {
    OneBar f;
    test::HeadlessImGui gui;
    plot::PlotResult drawn;
    std::optional<DateTime> picked;
    auto body = [&] { test::views_host([&] { picked = show(*f.tab.svc->read(), &drawn); }); };
    gui.frame(body);
    gui.frame(body);
    const plot::PlotTransform t(drawn.frame, drawn.bounds);
    const float y = static_cast<float>(t.screen_y(1.0));
    struct Case {
        double x;
        std::int64_t minute;
    };
    const Case cases[] = {
        {static_cast<double>(f.minute) - 10.0, f.minute - 60},    // left half of the bar
        {static_cast<double>(f.minute) + 10.0, f.minute},         // right half
        {static_cast<double>(f.minute) + 330.0, f.minute + 300},  // empty space between bars
    };
    for (const Case& c : cases) {
        picked.reset();
        std::optional<DateTime> got;
        gui.click({static_cast<float>(t.screen_x(c.x)), y}, [&] {
            body();
            if (picked) got = picked;
        });
        ASSERT_TRUE(got) << c.x;
        EXPECT_EQ(minute_key(*got), c.minute) << c.x;
    }
    // Hovering the bar names the search, its count and the minute.
    gui.mouse_move({static_cast<float>(t.screen_x(static_cast<double>(f.minute))), y});
    gui.frame(body);
    gui.frame(body);
    EXPECT_EQ(drawn.hover_text, "Errors: 2 (14:05 UTC)");
}

// The chart's 160 points follow the zoom, as the text around it does.
TEST(Timeline, TheChartHeightFollowsTheZoom) {
    OneBar f;
    test::HeadlessImGui gui;
    auto height_at = [&](float zoom) {
        ImGui::GetIO().FontGlobalScale = zoom;
        plot::PlotResult drawn;
        auto body = [&] { test::views_host([&] { show(*f.tab.svc->read(), &drawn); }); };
        gui.frame(body);
        gui.frame(body);
        return static_cast<float>(drawn.frame.height());
    };
    const float at_one = height_at(1.0f);
    const float at_two = height_at(2.0f);
    ImGui::GetIO().FontGlobalScale = 1.0f;
    ASSERT_GT(at_one, 100.0f);
    EXPECT_NEAR(at_two / at_one, 2.0f, 0.1f) << at_one << " -> " << at_two;
}

TEST(Timeline, NoCountsShowThePlaceholderAndNoChart) {
    test::TabState tab({test::views_search("Errors", "error")});
    test::HeadlessImGui gui;
    plot::PlotResult drawn;
    drawn.hovered = true;
    gui.frame([&] { test::views_host([&] { EXPECT_FALSE(show(*tab.svc->read(), &drawn)); }); });
    EXPECT_TRUE(drawn.hovered);  // the plot was not drawn
}

TEST(Timeline, ClickedTimeSaturatesAndRejectsOutOfRange) {
    EXPECT_EQ(clicked_time(kNaN), datetime_from_timestamp(0));
    EXPECT_FALSE(clicked_time(1e30));
    EXPECT_EQ(clicked_time(59.9), datetime_from_timestamp(59));
    EXPECT_EQ(clicked_time(-0.5), datetime_from_timestamp(0));  // truncated towards zero
}

}  // namespace
}  // namespace veltra
