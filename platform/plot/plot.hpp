#pragma once
// Stacked bar charts drawn on ImGui's draw list.
//
// [SECTION] Data: points, ranges, bars and series
// [SECTION] Axes: grid marks and their labels
// [SECTION] Mapping between plot values and screen pixels
// [SECTION] Drawing: show()
//
// ImGui keeps screen positions in float, but the x axis of a chart may be Unix seconds (around 1.7e9),
// where a float cannot tell two seconds apart. Every value and every mapping is therefore double; only
// the final pixel position handed to the draw list is float, and it is clamped near the plot first.
//
// The view (the visible x and y ranges) is kept between frames under the plot's id in the current ID
// stack. Until the user moves it, it follows the data (auto-fit); dragging with the primary button and
// the mouse wheel pan it, Ctrl + wheel zooms it around the pointer, and a double click returns it to
// auto-fit. Call show() on the UI thread only.

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/text/color.hpp"

namespace veltra::plot {

// [SECTION] Data

struct PlotPoint {
    double x = 0.0;
    double y = 0.0;
};

struct Range {
    double min = 0.0;
    double max = 0.0;
    double span() const { return max - min; }
    bool operator==(const Range&) const = default;
};

struct PlotBounds {
    Range x;
    Range y;
    bool operator==(const PlotBounds&) const = default;
};

struct Stroke {
    Color32 color;
    float width = 1.0f;
};

struct Bar {
    double argument = 0.0;  // centre of the bar on the x axis
    double value = 0.0;     // height
    double base = 0.0;      // where the bar starts on the y axis; see BarSeries::stack_on
    double width = 1.0;     // in x units
    std::string name;
    std::optional<Color32> fill;   // none: derived from the series colour
    std::optional<Stroke> stroke;  // none: derived from the series colour
    double top() const { return base + value; }
};

struct BarSeries {
    std::string name;
    Color32 color;
    std::vector<Bar> bars;
    // Text shown while the pointer is on one of the series' bars; none: the bar's name (or the
    // series' name), ": " and its value.
    std::function<std::string(const Bar&)> hover_text;

    // Stands every bar on the highest top among the bars with the same index in `below` (the series
    // drawn before this one); a bar with no counterpart below keeps its base.
    void stack_on(std::span<const BarSeries> below);
};

// [SECTION] Axes

// A grid line at `value`. `step_size` is the spacing of the family of marks it belongs to: the wider
// that spacing is on screen, the stronger the line and the more opaque its label.
struct GridMark {
    double value = 0.0;
    double step_size = 1.0;
};

using GridFn = std::function<std::vector<GridMark>(Range visible)>;
using LabelFn = std::function<std::string(const GridMark& mark, Range visible)>;

struct AxisOptions {
    GridFn grid;    // none: decimal marks (default_grid)
    LabelFn label;  // none: the mark's value in its shortest decimal form
    // On-screen spacing (points) of a mark's step at which its label starts to show and at which it is
    // fully opaque.
    float label_spacing_min = 40.0f;
    float label_spacing_max = 80.0f;
};

struct PlotOptions {
    float height = 200.0f;  // the plot takes the available width
    // Fraction of the data range added on each side of the auto-fit bounds.
    double margin_x = 0.05;
    double margin_y = 0.05;
    AxisOptions x_axis;
    AxisOptions y_axis{.grid = {}, .label = {}, .label_spacing_min = 20.0f, .label_spacing_max = 30.0f};
    // Text shown while the pointer is on the plot but not on a bar; none or empty: nothing.
    std::function<std::string(PlotPoint)> pointer_text;
};

// Marks at multiples of a power of ten chosen for about ten marks over the range, each with the
// largest of step, 10 x step and 100 x step that divides it as its step size.
std::vector<GridMark> default_grid(Range visible);

// The bounds that contain every finite bar, widened by the margins; an empty axis spans 0 to 1.
PlotBounds auto_bounds(std::span<const BarSeries> series, double margin_x, double margin_y);

// [SECTION] Mapping

struct ScreenRect {
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
    bool contains(double x, double y) const { return x >= min_x && x < max_x && y >= min_y && y < max_y; }
};

// Plot values to screen pixels and back; y grows upwards in the plot and downwards on screen.
class PlotTransform {
  public:
    PlotTransform(ScreenRect frame, PlotBounds bounds) : frame_(frame), bounds_(bounds) {}

    double screen_x(double x) const { return frame_.min_x + (x - bounds_.x.min) * pixels_per_unit_x(); }
    double screen_y(double y) const { return frame_.max_y - (y - bounds_.y.min) * pixels_per_unit_y(); }
    double value_x(double sx) const { return bounds_.x.min + (sx - frame_.min_x) / pixels_per_unit_x(); }
    double value_y(double sy) const { return bounds_.y.min + (frame_.max_y - sy) / pixels_per_unit_y(); }
    PlotPoint value_at(double sx, double sy) const { return {value_x(sx), value_y(sy)}; }

    double pixels_per_unit_x() const { return frame_.width() / bounds_.x.span(); }
    double pixels_per_unit_y() const { return frame_.height() / bounds_.y.span(); }

    const ScreenRect& frame() const { return frame_; }
    const PlotBounds& bounds() const { return bounds_; }

  private:
    ScreenRect frame_;
    PlotBounds bounds_;
};

// [SECTION] Drawing

struct HoveredBar {
    std::size_t series = 0;
    std::size_t bar = 0;
    bool operator==(const HoveredBar&) const = default;
};

struct PlotResult {
    // The pointer in plot coordinates under this frame's view. A drag moves the view with the pointer,
    // so this is the value the pointer grabbed (the latest pointer position minus this frame's drag
    // movement under the view before the drag). None while the pointer position is unknown.
    std::optional<PlotPoint> pointer;
    bool hovered = false;
    bool clicked = false;  // primary button pressed and released on the plot without dragging
    std::optional<HoveredBar> hovered_bar;
    std::string hover_text;  // the text shown at the pointer this frame
    PlotBounds bounds;       // the view as drawn
    ScreenRect frame;        // where the plot area (without the axis labels) was drawn
};

// Draws the series, in order, as one plot with the id `id`: the background is the style's frame
// background colour (ImGuiCol_FrameBg), the plot takes the available width and `options.height`
// including its axis labels.
PlotResult show(const char* id, const PlotOptions& options, std::span<const BarSeries> series);

}  // namespace veltra::plot
