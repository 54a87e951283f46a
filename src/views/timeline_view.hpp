#pragma once
// The timeline of a Kubernetes log tab: per minute that holds parsed rows, how many rows each
// search matched, as one stacked bar series per search in the search's colour. The x axis is Unix
// seconds (UTC), the y axis counts matches. Clicking the chart gives the clicked time back to the
// tab, which jumps to the first row of that minute.
//
// Stateless: the plot widget keeps its pan and zoom under the id "Timeline" in the caller's ID
// scope, so every tab's chart keeps its own view.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/search_svc.hpp"
#include "platform/plot/plot.hpp"
#include "platform/runtime/time.hpp"

namespace veltra::timeline_view {

// Draws the chart for the tab's search state (the caller holds its read lock) and returns the
// clicked time, to the whole second, when the chart was clicked in this frame. `drawn`, when
// given, receives what the plot widget reported (where the chart lies and its view).
std::optional<DateTime> show(const SearchSvc& svc, plot::PlotResult* drawn = nullptr);

// Minutes between labelled x marks for a visible x range of min to max seconds.
double get_time_div(double min, double max);

// The pieces handed to the plot widget.
std::vector<plot::GridMark> x_grid(plot::Range visible);
std::string x_label(const plot::GridMark& mark, plot::Range visible);
std::vector<plot::GridMark> y_grid(plot::Range visible);
std::string y_label(const plot::GridMark& mark, plot::Range visible);
// "Errors: 3 (14:05 UTC)" for a bar of the minute starting 14:05; empty when the minute has no date.
std::string bar_hover_text(const plot::Bar& bar);
// "14:05:33 UTC" for the pointer away from the bars; empty out of range.
std::string pointer_text(plot::PlotPoint p);

// One series per search of the timeline, one bar per minute of the tab, stacked in the order built.
std::vector<plot::BarSeries> build_series(const SearchSvc& svc);

// The time of a click at plot x: x truncated to whole seconds (saturating; not-a-number is 0).
std::optional<DateTime> clicked_time(double x);

}  // namespace veltra::timeline_view
