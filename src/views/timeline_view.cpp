/*
 * Supplies the timeline chart. build_series turns the search service's per-minute match counts
 * into one bar series per search. show hands those series to the plot widget along with the axis
 * callbacks x_grid, x_label, y_grid and y_label and the hover and pointer text functions, which
 * the widget calls while drawing. The x axis is in seconds since 1970 UTC with marks on whole
 * minutes, and the y axis counts matches. The functions keep no state of their own, and a click on
 * the chart comes back from show as a time truncated to the second.
 */
#include "views/timeline_view.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra::timeline_view {

namespace {

constexpr double kBarWidth = 40.0;  // seconds: a bar reaches 20 s to each side of its minute
constexpr float kPlotHeight = 160.0f;
// Points between marks: closer than the first, a mark has no label; from the second on, its label
// is fully opaque.
constexpr float kLabelSpacingMin = 0.5f, kLabelSpacingMax = 5.0f;
// Step size handed with each x mark: a mark whose minute within the hour is a multiple of the
// division gets this one, and any other minute gets the weak one.
constexpr double kStrongStep = 1500.0;
constexpr double kWeakStep = 50.0;
// Step size handed with every y mark.
constexpr double kYStepSize = 500.0;
// More grid marks than this per axis are thinned out. One mark per minute is what the chart
// wants, but a view zoomed out to years would otherwise ask for millions of marks every frame.
constexpr double kMaxMarks = 20000.0;

// Truncates towards zero into the signed 64-bit range; not-a-number is 0.
std::int64_t saturating_seconds(double x) {
    if (std::isnan(x)) return 0;
    // As a double this literal rounds to 2^63, just past the maximum, so the >= test catches every
    // value whose cast would overflow.
    if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Into an unsigned whole number: negative and not-a-number give 0, too large saturates.
std::uint64_t saturating_unsigned(double x) {
    if (std::isnan(x) || x <= 0.0) return 0;
    // As a double this literal rounds to 2^64, so the >= test catches every value whose cast would
    // overflow.
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// x modulo m, never negative.
double mod_floor(double x, double m) {
    const double r = std::fmod(x, m);
    // fmod keeps the sign of x, so fmod(-30, 60) is -30 and adding m brings it to 30.
    return r < 0.0 ? r + m : r;
}

std::string shortest(double v) {
    return fmt::format("{}", v);
}

struct HourMinuteSecond {
    int h, m, s;
};

HourMinuteSecond time_of_day(DateTime t) {
    using namespace std::chrono;
    // Flooring to days, rather than truncating, keeps times before 1970 inside their own day: one
    // second before midnight gives 23:59:59, not a negative hour.
    const auto day = floor<days>(t);
    const hh_mm_ss<nanoseconds> hms{t - day};
    return {static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
            static_cast<int>(hms.seconds().count())};
}

// The font is pushed before measuring so that the width used for centring is that of the font the
// text is drawn in; a null font leaves the current one in use.
void centered(const char* text, ImFont* font) {
    if (font) ImGui::PushFont(font);
    const float w = ImGui::CalcTextSize(text).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) / 2.0f));
    ImGui::TextUnformatted(text);
    if (font) ImGui::PopFont();
}

}  // namespace

// Picks the division from the span in whole seconds. A span of 1800 s is below 3660 and gives 5,
// so every fifth minute is labelled; a reversed or not-a-number range counts as span 0 and gives
// 1.
double get_time_div(double min, double max) {
    const std::uint64_t span = saturating_unsigned(max - min);
    if (span < 960) return 1.0;
    if (span < 3660) return 5.0;
    if (span < 7260) return 10.0;
    if (span < 14460) return 30.0;
    if (span < 43260) return 60.0;
    if (span < 86460) return 120.0;
    if (span < 172860) return 240.0;
    return 720.0;
}

std::vector<plot::GridMark> x_grid(plot::Range visible) {
    std::vector<plot::GridMark> out;
    if (!std::isfinite(visible.min) || !std::isfinite(visible.max)) return out;
    const double d = get_time_div(visible.min, visible.max);
    // Starts at the whole minute at or below the left edge, so the first mark may lie just off
    // screen.
    const double first = std::floor(visible.min / 60.0) * 60.0;
    // Marks are counted, not stepped by adding to a double, so that far from zero (where 60 s is
    // below the double's resolution) the loop still ends.
    const double minutes = std::ceil((visible.max - first) / 60.0);
    if (minutes <= kMaxMarks) {
        const auto n = static_cast<std::size_t>(std::max(1.0, minutes));
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = first + 60.0 * static_cast<double>(i);
            // m is the minute within the hour, 0 to 59, also for negative times because mod_floor
            // is used. With d of 5, 14:05 gets the strong step and 14:07 the weak one.
            const double m = std::floor(mod_floor(v / 60.0, 60.0));
            out.push_back({v, std::fmod(m, d) == 0.0 ? kStrongStep : kWeakStep});
        }
        return out;
    }
    // Thinned: so wide a span labels only full hours (d is 720), so keep just those, and of them
    // every k-th hour when there are still too many.
    const double hours = (visible.max - first) / 3600.0;
    // Example: ten years are about 87,600 hours, and ceil(87,600 / 20,000) is 5, so there is one
    // mark every 18,000 s, that is every five hours.
    const double period = 3600.0 * std::max(1.0, std::ceil(hours / kMaxMarks));
    // Starting on a multiple of the period keeps the marks at the same times while the view is
    // panned.
    const double start = std::floor(visible.min / period) * period;
    const auto n = static_cast<std::size_t>(std::max(1.0, std::ceil((visible.max - start) / period)));
    for (std::size_t i = 0; i < n; ++i) out.push_back({start + period * static_cast<double>(i), kStrongStep});
    return out;
}

// Labels only marks on a whole minute whose minute is a multiple of d, so for d of 60 or more only
// minute 0, the full hour, passes. Example: v of 50,700 with d of 5 gives s 0, m 5, h 14 and the
// label "14:05"; v of -60 gives "23:59" of the day before.
std::string x_label(const plot::GridMark& mark, plot::Range visible) {
    const double v = mark.value;
    if (!std::isfinite(v)) return {};
    const double d = get_time_div(visible.min, visible.max);
    const double s = std::floor(mod_floor(v, 60.0));
    const double minutes = v / 60.0;
    const double m = std::floor(mod_floor(minutes, 60.0));
    const double h = std::floor(mod_floor(minutes, 1440.0) / 60.0);
    if (s != 0.0 || std::fmod(m, d) != 0.0) return {};
    return fmt::format("{}:{:02}", static_cast<int>(h), static_cast<int>(m));
}

std::vector<plot::GridMark> y_grid(plot::Range visible) {
    const double max = visible.max;
    // A negative top counts as a very large number (it wraps when made unsigned).
    const std::uint64_t n = std::isnan(max) ? 0
                            : max < 0.0     ? std::numeric_limits<std::uint64_t>::max()
                                            : saturating_unsigned(max);
    // Example: a top of 350 gives a step of 50 and ceil(350 / 50) = 7 marks, at 0, 50 and on up to
    // 300. A top of 10 or less counts in ones.
    double step = n <= 10     ? 1.0
                  : n <= 20   ? 2.0
                  : n <= 100  ? 10.0
                  : n <= 200  ? 20.0
                  : n <= 500  ? 50.0
                  : n <= 1000 ? 100.0
                  : n <= 2000 ? 200.0
                              : 500.0;
    // A top at or below zero, or an infinite one, gets a single mark at 0.
    double count = std::isfinite(max) && max > 0.0 ? std::ceil(max / step) : 1.0;
    if (!std::isfinite(count)) count = 1.0;
    // Example: a top of 100,000,000 gives a step of 500 and 200,000 marks, so the step grows
    // tenfold to 5000 and 20,000 marks remain.
    if (count > kMaxMarks) {
        step *= std::ceil(count / kMaxMarks);
        count = std::ceil(max / step);
    }
    std::vector<plot::GridMark> out;
    const auto marks = static_cast<std::size_t>(std::max(1.0, count));
    out.reserve(marks);
    // Marks start at 0 and rise by step, whatever the bottom of the visible range is.
    for (std::size_t i = 0; i < marks; ++i) out.push_back({step * static_cast<double>(i), kYStepSize});
    return out;
}

std::string y_label(const plot::GridMark& mark, plot::Range) {
    return shortest(mark.value);
}

std::string bar_hover_text(const plot::Bar& bar) {
    // A bar's argument is its minute in seconds since 1970; a time outside DateTime's range gives
    // no text.
    const auto t = datetime_from_timestamp(saturating_seconds(bar.argument));
    if (!t) return {};
    const HourMinuteSecond hms = time_of_day(*t);
    return fmt::format("{}: {} ({:02}:{:02} UTC)", bar.name, shortest(bar.value), hms.h, hms.m);
}

std::string pointer_text(plot::PlotPoint p) {
    const auto t = datetime_from_timestamp(saturating_seconds(p.x));
    if (!t) return {};
    const HourMinuteSecond hms = time_of_day(*t);
    return fmt::format("{:02}:{:02}:{:02} UTC", hms.h, hms.m, hms.s);
}

std::optional<DateTime> clicked_time(double x) {
    return datetime_from_timestamp(saturating_seconds(x));
}

std::vector<plot::BarSeries> build_series(const SearchSvc& svc) {
    // The minutes are copied and sorted so that every series lists the same minutes in the same
    // ascending order.
    std::vector<std::int64_t> minutes(svc.minutes.begin(), svc.minutes.end());
    std::sort(minutes.begin(), minutes.end());

    std::vector<plot::BarSeries> all;
    all.reserve(svc.timeline.size());
    for (const auto& [search, counts] : svc.timeline) {
        const std::string name = search->label.read()->name;
        const Color32 color = search->label.read()->color;
        plot::BarSeries series;
        series.name = name;
        series.color = color;
        series.bars.reserve(minutes.size());
        // Every series gets a bar for every minute of the tab. A minute this search has no count
        // for keeps the bar's default value, fill and stroke.
        for (const std::int64_t m : minutes) {
            plot::Bar bar;
            bar.argument = static_cast<double>(m);
            bar.width = kBarWidth;
            bar.name = name;
            if (auto it = counts.find(m); it != counts.end()) {
                bar.value = static_cast<double>(it->second);
                bar.fill = color;
                bar.stroke = plot::Stroke{Color32{0, 0, 0, 0}, 1.0f};
            }
            series.bars.push_back(std::move(bar));
        }
        // Stacked on the series already in all, so the order of svc.timeline is the stacking
        // order.
        series.stack_on(all);
        series.hover_text = bar_hover_text;
        all.push_back(std::move(series));
    }
    return all;
}

std::optional<DateTime> show(const SearchSvc& svc, plot::PlotResult* drawn) {
    // With no searches, a placeholder between two separators is drawn instead of the chart, and no
    // time is returned.
    if (svc.timeline.empty()) {
        ImGui::Separator();
        centered("No data to display.", font_for(FontId{16.0f, FontFamily::Proportional}));
        centered("Search results will be displayed here.", nullptr);
        ImGui::Separator();
        return std::nullopt;
    }

    const std::vector<plot::BarSeries> series = build_series(svc);

    plot::PlotOptions options;
    options.height = pt(kPlotHeight);
    options.margin_x = 0.005;
    options.margin_y = 0.15;
    options.x_axis = plot::AxisOptions{x_grid, x_label, pt(kLabelSpacingMin), pt(kLabelSpacingMax)};
    options.y_axis = plot::AxisOptions{y_grid, y_label, pt(kLabelSpacingMin), pt(kLabelSpacingMax)};
    options.pointer_text = pointer_text;

    const bool dark = current_visuals().dark_mode;
    // The frame background is pushed only around plot::show, so the chart's backdrop is black in
    // dark mode and white otherwise, while the rest of the window keeps its colours.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, dark ? ImVec4(0, 0, 0, 1) : ImVec4(1, 1, 1, 1));
    const plot::PlotResult result = plot::show("Timeline", options, series);
    ImGui::PopStyleColor();
    if (drawn) *drawn = result;

    std::optional<DateTime> picked;
    // A click counts only when the widget also reports a pointer position on the chart.
    if (result.clicked && result.pointer) picked = clicked_time(result.pointer->x);
    ImGui::Separator();
    return picked;
}

}  // namespace veltra::timeline_view
