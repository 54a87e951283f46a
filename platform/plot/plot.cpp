/*
 * An interactive bar chart drawn with ImGui. show() finds the plot's memory (kept per ImGui
 * context and widget id), takes its bounds from the series while auto-fit is on or else from
 * memory, and lays out a y label strip, an x label strip and the plot area. It then applies mouse
 * input to the bounds and stores them, hit-tests the bars under the pointer, and draws the
 * background, grid, bars, ruler, hover text and axis labels. Grid lines and labels come from each
 * axis's grid callback or default_grid, and fade in as their on-screen spacing grows. Panning or
 * zooming turns auto-fit off; a double click turns it back on.
 */
#include "platform/plot/plot.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

// [SECTION] Memory kept between frames
// [SECTION] Data helpers
// [SECTION] Interaction
// [SECTION] Drawing

namespace veltra::plot {
namespace {

// Wheel step in points for panning, and the zoom factor of one Ctrl + wheel step.
constexpr double kScrollStep = 50.0;
// zoom() divides distances by this factor raised to the wheel count. One notch up (+1) shrinks
// each span by 1.25 and zooms in. One notch down gives 0.8 and widens each span by 1.25.
constexpr double kZoomPerStep = 1.25;
// On-screen spacing (points) at which a grid line family starts to show and is at full strength.
constexpr double kGridSpacingMin = 4.0;
// draw_grid maps spacing linearly between these two values to line strength. A family 4 points
// apart or closer is hidden, one at 300 or more is at full strength, and one at 152 gets
// (152-4)/296 = 0.5.
constexpr double kGridSpacingMax = 300.0;
// Pixel positions handed to the draw list stay this close to the plot so that float keeps them exact.
constexpr double kDrawSlack = 1000.0;
// Gap around labels, and the narrowest the y label strip can be.
constexpr float kLabelPadding = 4.0f;

// [SECTION] Memory kept between frames

struct PlotMemory {
    // While set, show() rebuilds the bounds from the series each frame and ignores `bounds`.
    bool auto_fit = true;
    // Set on the first frame a drag passes the threshold and kept until the button is released. It
    // suppresses hover while set.
    bool dragging = false;
    // The bounds left by the last frame that got past ItemAdd; they are only read once auto-fit is
    // off.
    PlotBounds bounds;
    // Width of the y label strip: it only grows (until auto-fit returns), so that the plot area does not
    // shift under the pointer whenever a label gets a digit more or less.
    float y_strip = 0.0f;
};

using ContextMemory = std::unordered_map<ImGuiID, PlotMemory>;

// Function-local static, so it is built on first use and the shutdown hook can reach it.
std::unordered_map<ImGuiContext*, ContextMemory>& registry() {
    static std::unordered_map<ImGuiContext*, ContextMemory> all;
    return all;
}

// One memory per ImGui context, dropped with the context so that a later context at the same address
// starts from auto-fit.
PlotMemory& memory_for(ImGuiID id) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    // Only the first plot shown in a context registers the hook, so each context gets one hook.
    auto [it, inserted] = registry().try_emplace(ctx);
    if (inserted) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        // The lambda captures nothing, so it converts to the plain callback pointer ImGui expects.
        hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { registry().erase(c); };
        ImGui::AddContextHook(ctx, &hook);
    }
    // operator[] default-constructs the memory for a new id, so a new plot starts with auto-fit on
    // and no strip width.
    return it->second[id];
}

// [SECTION] Data helpers

bool finite(double v) {
    return std::isfinite(v);
}

// Needs both ends finite and a positive span, so that transforms built from the range never divide
// by zero.
bool usable(const Range& r) {
    return finite(r.min) && finite(r.max) && r.max > r.min;
}

ImU32 to_u32(Color32 c) {
    return ImGui::GetColorU32(IM_COL32(c.r, c.g, c.b, c.a));
}

// Scales the colour's existing alpha rather than replacing it, with rounding: alpha 255 at factor
// 0.25 is 63.75, which becomes 64.
ImU32 with_alpha(ImU32 col, double factor) {
    const double a = static_cast<double>((col >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(factor, 0.0, 1.0);
    return (col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a + 0.5) << IM_COL32_A_SHIFT);
}

double remap_clamped(double v, double from, double to) {
    // An empty or inverted span becomes a step: 1 at or past `to`, else 0.
    if (to <= from) return v >= to ? 1.0 : 0.0;
    return std::clamp((v - from) / (to - from), 0.0, 1.0);
}

std::string shortest(double v) {
    // fmt's "{}" prints the shortest text that reads back as the same double, so 0.1 shows as
    // "0.1".
    return fmt::format("{}", v);
}

float clamp_px(double v, double lo, double hi) {
    // Limits coordinates to within kDrawSlack of [lo, hi] before narrowing to float.
    return static_cast<float>(std::clamp(v, lo - kDrawSlack, hi + kDrawSlack));
}

std::string default_bar_text(const BarSeries& s, const Bar& b) {
    // Uses the series name when the bar has none.
    return fmt::format("{}: {}", b.name.empty() ? s.name : b.name, shortest(b.value));
}

// Pixel rectangle of a bar, top-left to bottom-right.
ScreenRect bar_rect(const PlotTransform& t, const Bar& b) {
    // Ordering base and top lets a bar that goes below its base still give a rectangle. The higher
    // value is placed at the top edge.
    const double lo = std::min(b.base, b.top());
    const double hi = std::max(b.base, b.top());
    return {t.screen_x(b.argument - b.width / 2.0), t.screen_y(hi), t.screen_x(b.argument + b.width / 2.0),
            t.screen_y(lo)};
}

void expand(Range& r, bool& any, double lo, double hi) {
    // A non-finite pair is skipped; the first finite pair sets the range instead of widening it.
    if (!finite(lo) || !finite(hi)) return;
    if (!any) {
        r = {lo, hi};
        any = true;
    } else {
        r.min = std::min(r.min, lo);
        r.max = std::max(r.max, hi);
    }
}

// No data gives [0, 1]. A zero span gets half a unit on each side, so x 3..3 becomes 2.5..3.5.
// Otherwise a margin fraction of the span is added on each side, so 0..10 at 0.05 becomes
// -0.5..10.5.
void widen(Range& r, bool any, double margin) {
    if (!any) {
        r = {0.0, 1.0};
        return;
    }
    if (r.max <= r.min) {
        r.min -= 0.5;
        r.max += 0.5;
        return;
    }
    const double m = r.span() * margin;
    r.min -= m;
    r.max += m;
}

// [SECTION] Interaction

void pan(PlotBounds& b, const PlotTransform& t, double dx_px, double dy_px) {
    // Pixels become data units. x is subtracted and y added because screen y and value y point
    // opposite ways. The move is dropped whole when either result is no longer usable.
    const double dx = dx_px / t.pixels_per_unit_x();
    const double dy = dy_px / t.pixels_per_unit_y();
    PlotBounds moved{{b.x.min - dx, b.x.max - dx}, {b.y.min + dy, b.y.max + dy}};
    if (usable(moved.x) && usable(moved.y)) b = moved;
}

// Keeps `at` fixed by dividing its distance to each end. x 0..10 at 2 with factor 1.25 becomes
// 0.4..8.4.
void zoom(PlotBounds& b, PlotPoint at, double factor) {
    auto scaled = [factor](Range r, double c) {
        return Range{c - (c - r.min) / factor, c + (r.max - c) / factor};
    };
    PlotBounds zoomed{scaled(b.x, at.x), scaled(b.y, at.y)};
    // Stop before the span becomes too small for double to tell its ends apart.
    auto fine = [](const Range& r) {
        // Rejects a span below a billionth of the larger end's magnitude (at least 1).
        return usable(r) && r.span() > 1e-9 * std::max({1.0, std::abs(r.min), std::abs(r.max)});
    };
    if (fine(zoomed.x) && fine(zoomed.y)) b = zoomed;
}

// items and alpha are parallel: alpha[i] belongs to items[i].
struct Labels {
    std::vector<std::pair<GridMark, std::string>> items;
    std::vector<float> alpha;
};

double spacing_px(const GridMark& m, double pixels_per_unit) {
    return std::abs(m.step_size * pixels_per_unit);
}

// A mark is labelled only when its step spacing reaches label_spacing_min and its text is not
// empty. Its alpha fades in up to label_spacing_max.
Labels make_labels(const AxisOptions& axis, const std::vector<GridMark>& marks, Range visible,
                   double pixels_per_unit) {
    Labels out;
    for (const GridMark& m : marks) {
        const double spacing = spacing_px(m, pixels_per_unit);
        if (spacing < axis.label_spacing_min) continue;
        std::string text = axis.label ? axis.label(m, visible) : shortest(m.value);
        if (text.empty()) continue;
        out.items.emplace_back(m, std::move(text));
        out.alpha.push_back(
            static_cast<float>(remap_clamped(spacing, axis.label_spacing_min, axis.label_spacing_max)));
    }
    return out;
}

std::vector<GridMark> marks_for(const AxisOptions& axis, Range visible) {
    return axis.grid ? axis.grid(visible) : default_grid(visible);
}

// [SECTION] Drawing

void draw_grid(ImDrawList* dl, const PlotTransform& t, const std::vector<GridMark>& marks, bool vertical,
               ImU32 color) {
    // Strength comes from each mark's own step_size, so a mark on a multiple of 10 or 100 stays
    // visible after the finer ones fade.
    const ScreenRect& f = t.frame();
    for (const GridMark& m : marks) {
        const double spacing = spacing_px(m, vertical ? t.pixels_per_unit_x() : t.pixels_per_unit_y());
        const double strength = remap_clamped(spacing, kGridSpacingMin, kGridSpacingMax);
        if (strength <= 0.0) continue;
        const ImU32 c = with_alpha(color, strength);
        if (vertical) {
            const double x = t.screen_x(m.value);
            // Lines outside the frame are skipped rather than left to clipping.
            if (x < f.min_x || x > f.max_x) continue;
            dl->AddLine({static_cast<float>(x), static_cast<float>(f.min_y)},
                        {static_cast<float>(x), static_cast<float>(f.max_y)}, c);
        } else {
            const double y = t.screen_y(m.value);
            if (y < f.min_y || y > f.max_y) continue;
            dl->AddLine({static_cast<float>(f.min_x), static_cast<float>(y)},
                        {static_cast<float>(f.max_x), static_cast<float>(y)}, c);
        }
    }
}

void draw_bar(ImDrawList* dl, const PlotTransform& t, const BarSeries& s, const Bar& b, bool hovered,
              ImU32 hover_col) {
    const ScreenRect& f = t.frame();
    const ScreenRect r = bar_rect(t, b);
    // A bar wholly left or right of the frame is skipped; one that is partly inside has its
    // corners clamped near the frame.
    if (r.max_x < f.min_x || r.min_x > f.max_x) return;
    const ImVec2 a{clamp_px(r.min_x, f.min_x, f.max_x), clamp_px(r.min_y, f.min_y, f.max_y)};
    const ImVec2 z{clamp_px(r.max_x, f.min_x, f.max_x), clamp_px(r.max_y, f.min_y, f.max_y)};
    // With neither fill nor stroke set, the bar is filled in the series colour at a quarter of its
    // alpha and outlined at 1 point. When only one of the two is set, the other is transparent.
    const bool derived = !b.fill && !b.stroke;
    const Color32 fill =
        b.fill    ? *b.fill
        : derived ? Color32{s.color.r, s.color.g, s.color.b, static_cast<std::uint8_t>(s.color.a / 4)}
                  : Color32{0, 0, 0, 0};
    const Stroke stroke = b.stroke ? *b.stroke : derived ? Stroke{s.color, 1.0f} : Stroke{{0, 0, 0, 0}, 0.0f};
    if (fill.a > 0) dl->AddRectFilled(a, z, to_u32(fill));
    if (stroke.width > 0.0f && stroke.color.a > 0)
        dl->AddRect(a, z, to_u32(stroke.color), 0.0f, 0, stroke.width);
    // The hover outline is drawn last and at 2 points, so it shows over the bar's own stroke.
    if (hovered) dl->AddRect(a, z, hover_col, 0.0f, 0, 2.0f);
}

std::optional<HoveredBar> hit_test(const PlotTransform& t, std::span<const BarSeries> series, double px,
                                   double py) {
    // Later series are drawn over earlier ones, so they are tested first. The first matching bar
    // wins.
    for (std::size_t si = series.size(); si-- > 0;) {
        const auto& bars = series[si].bars;
        for (std::size_t bi = 0; bi < bars.size(); ++bi) {
            if (bar_rect(t, bars[bi]).contains(px, py)) return HoveredBar{si, bi};
        }
    }
    return std::nullopt;
}

}  // namespace

// Each bar's base becomes the highest top among the bars at the same index in `below`. Tops 3 and
// 5 give base 5. Series with no bar at that index are ignored, and a bar with no match keeps its
// base.
void BarSeries::stack_on(std::span<const BarSeries> below) {
    for (std::size_t i = 0; i < bars.size(); ++i) {
        std::optional<double> highest;
        for (const BarSeries& s : below) {
            if (i < s.bars.size()) highest = std::max(highest.value_or(s.bars[i].top()), s.bars[i].top());
        }
        if (highest) bars[i].base = *highest;
    }
}

// Marks lie at each multiple of a power-of-ten step inside the range. A multiple of 10 steps gets
// a step_size ten times larger, and a multiple of 100 steps a size a hundred times larger, so it
// stays visible longer when zoomed out.
std::vector<GridMark> default_grid(Range visible) {
    std::vector<GridMark> out;
    if (!usable(visible)) return out;
    // The step is the power of ten at or below a tenth of the span. Span 250 gives floor(log10 25)
    // = 1 and step 10, so 25 marks.
    const double exponent = std::floor(std::log10(visible.span() / 10.0));
    const double step = std::pow(10.0, exponent);
    // Below 1, dividing by a whole power of ten gives the nearest double (0.3, not 0.30000000000000004).
    const double inverse = exponent < 0.0 ? std::pow(10.0, -exponent) : 0.0;
    if (!finite(step) || step <= 0.0) return out;
    const double first = std::ceil(visible.min / step);
    const double last = std::floor(visible.max / step);
    // The count is capped at 1000 marks.
    for (double k = first; k <= last && out.size() < 1000; k += 1.0) {
        double size = step;
        if (std::fmod(k, 100.0) == 0.0) {
            size = step * 100.0;
        } else if (std::fmod(k, 10.0) == 0.0) {
            size = step * 10.0;
        }
        out.push_back({inverse > 0.0 ? k / inverse : k * step, size});
    }
    return out;
}

// Covers each bar's full width and its base-to-top extent across all series, then adds the
// margins.
PlotBounds auto_bounds(std::span<const BarSeries> series, double margin_x, double margin_y) {
    PlotBounds b;
    bool any_x = false, any_y = false;
    for (const BarSeries& s : series) {
        for (const Bar& bar : s.bars) {
            expand(b.x, any_x, bar.argument - bar.width / 2.0, bar.argument + bar.width / 2.0);
            expand(b.y, any_y, std::min(bar.base, bar.top()), std::max(bar.base, bar.top()));
        }
    }
    widen(b.x, any_x, margin_x);
    widen(b.y, any_y, margin_y);
    return b;
}

namespace {

// The widget's rectangles: y labels in a strip on the left, x labels in a strip below, the plot
// area in the rest.
struct PlotLayout {
    ScreenRect frame;
    ImRect total;
    ImRect plot_bb;
};

// The y strip is sized to the widest y label for the current bounds, using the area height for
// spacing. It never drops below the remembered width and never exceeds half the widget's width.
PlotLayout layout_plot(const PlotOptions& options, const PlotBounds& bounds, PlotMemory& mem, ImVec2 origin) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float height = std::max(options.height, 1.0f);
    const float x_strip = ImGui::GetFontSize() + kLabelPadding;
    // The plot area is the height left after the x strip, and at least 1.
    const double area_h = std::max(1.0, static_cast<double>(height - x_strip));
    float y_strip = std::max(kLabelPadding, mem.y_strip);
    for (const auto& [mark, text] :
         make_labels(options.y_axis, marks_for(options.y_axis, bounds.y), bounds.y, area_h / bounds.y.span())
             .items) {
        y_strip = std::max(y_strip, ImGui::CalcTextSize(text.c_str()).x + 2.0f * kLabelPadding);
    }
    y_strip = std::min(y_strip, width / 2.0f);
    mem.y_strip = y_strip;
    PlotLayout l;
    l.frame = ScreenRect{origin.x + y_strip, origin.y, origin.x + width, origin.y + area_h};
    l.total = ImRect(origin, {origin.x + width, origin.y + height});
    l.plot_bb = ImRect(static_cast<float>(l.frame.min_x), static_cast<float>(l.frame.min_y),
                       static_cast<float>(l.frame.max_x), static_cast<float>(l.frame.max_y));
    return l;
}

// Double click resets the view; dragging pans; the wheel pans like a scroll area and zooms with Ctrl.
void handle_plot_input(PlotBounds& bounds, PlotMemory& mem, const ScreenRect& frame, bool hovered, bool held,
                       const PlotOptions& options, std::span<const BarSeries> series) {
    const ImGuiIO& io = ImGui::GetIO();
    // The double click resets the remembered strip so it can shrink again, and refits before any
    // drag or wheel step applies.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        mem.auto_fit = true;
        mem.y_strip = 0.0f;
        bounds = auto_bounds(series, options.margin_x, options.margin_y);
    }

    const PlotTransform before(frame, bounds);
    if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        // The first frame past the drag threshold moves by the whole way the pointer came.
        const ImVec2 d = mem.dragging ? io.MouseDelta : ImGui::GetMouseDragDelta(ImGuiMouseButton_Left);
        mem.dragging = true;
        if (d.x != 0.0f || d.y != 0.0f) {
            pan(bounds, before, d.x, d.y);
            mem.auto_fit = false;
        }
    }
    // Releasing the button ends the drag, so the next one starts from the full drag delta again.
    if (!held) mem.dragging = false;

    if (hovered && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
        if (io.KeyCtrl) {
            const PlotPoint at = before.value_at(io.MousePos.x, io.MousePos.y);
            // The wheel count is the exponent, so two notches in one frame zoom by 1.25² = 1.5625
            // about the pointer's value.
            zoom(bounds, at, std::pow(kZoomPerStep, static_cast<double>(io.MouseWheel)));
        } else {
            // Like a scroll area: wheel up shows what is above, a wheel to the left what is to the left;
            // Shift turns the vertical wheel into the horizontal one.
            const double wx = io.KeyShift ? io.MouseWheel : io.MouseWheelH;
            const double wy = io.KeyShift ? 0.0 : io.MouseWheel;
            // Each wheel notch pans by kScrollStep points.
            pan(bounds, before, wx * kScrollStep, wy * kScrollStep);
        }
        mem.auto_fit = false;
    }
}

// The bar under the pointer and the text to show for it, or the pointer's own text.
void find_hover(PlotResult& result, const PlotTransform& t, const PlotOptions& options,
                std::span<const BarSeries> series) {
    const ImGuiIO& io = ImGui::GetIO();
    // Runs hit_test at the pointer, and the bar found takes precedence over the pointer text.
    result.hovered_bar = hit_test(t, series, io.MousePos.x, io.MousePos.y);
    if (result.hovered_bar) {
        const BarSeries& s = series[result.hovered_bar->series];
        const Bar& b = s.bars[result.hovered_bar->bar];
        result.hover_text = s.hover_text ? s.hover_text(b) : default_bar_text(s, b);
    } else if (options.pointer_text && result.pointer) {
        result.hover_text = options.pointer_text(*result.pointer);
    }
}

// Background, grid, bars, the pointer's ruler and the hover text, clipped to the plot area.
void draw_plot_area(ImDrawList* dl, const PlotTransform& t, const ImRect& plot_bb,
                    const std::vector<GridMark>& x_marks, const std::vector<GridMark>& y_marks,
                    std::span<const BarSeries> series, const PlotResult& result) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    dl->AddRectFilled(plot_bb.Min, plot_bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg),
                      ImGui::GetStyle().FrameRounding);
    // Clipping intersects with the current clip rectangle, so nothing spills outside the window.
    dl->PushClipRect(plot_bb.Min, plot_bb.Max, true);
    const ImU32 grid_col = with_alpha(text_col, 0.25);
    draw_grid(dl, t, x_marks, true, grid_col);
    draw_grid(dl, t, y_marks, false, grid_col);
    for (std::size_t si = 0; si < series.size(); ++si) {
        for (std::size_t bi = 0; bi < series[si].bars.size(); ++bi) {
            draw_bar(dl, t, series[si], series[si].bars[bi], result.hovered_bar == HoveredBar{si, bi},
                     with_alpha(text_col, 0.8));
        }
    }
    if (result.hovered && ImGui::IsMousePosValid()) {
        const ImU32 ruler = with_alpha(text_col, 0.35);
        dl->AddLine({io.MousePos.x, plot_bb.Min.y}, {io.MousePos.x, plot_bb.Max.y}, ruler);
        dl->AddLine({plot_bb.Min.x, io.MousePos.y}, {plot_bb.Max.x, io.MousePos.y}, ruler);
    }
    if (!result.hover_text.empty()) {
        const ImVec2 size = ImGui::CalcTextSize(result.hover_text.c_str());
        // The text sits above and right of the pointer. It flips left when it would pass the right
        // edge, and below the pointer when it would pass the top.
        ImVec2 pos{io.MousePos.x + 8.0f, io.MousePos.y - size.y - 4.0f};
        if (pos.x + size.x > plot_bb.Max.x) pos.x = io.MousePos.x - size.x - 8.0f;
        if (pos.y < plot_bb.Min.y) pos.y = io.MousePos.y + 4.0f;
        dl->AddText(pos, text_col, result.hover_text.c_str());
    }
    dl->PopClipRect();
}

// Axis labels: x centred under their mark, y right-aligned beside theirs.
void draw_axis_labels(ImDrawList* dl, const PlotTransform& t, const PlotLayout& l, const PlotOptions& options,
                      const PlotBounds& bounds, const std::vector<GridMark>& x_marks,
                      const std::vector<GridMark>& y_marks) {
    const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    // x labels use the x scale and are clipped to the strip below the plot; y labels are clipped
    // to the strip on its left.
    const Labels xl = make_labels(options.x_axis, x_marks, bounds.x, t.pixels_per_unit_x());
    dl->PushClipRect({l.total.Min.x, l.plot_bb.Max.y}, l.total.Max, true);
    for (std::size_t i = 0; i < xl.items.size(); ++i) {
        const auto& [mark, text] = xl.items[i];
        const double x = t.screen_x(mark.value);
        if (x < l.frame.min_x || x > l.frame.max_x) continue;
        const float w = ImGui::CalcTextSize(text.c_str()).x;
        dl->AddText({static_cast<float>(x) - w / 2.0f, l.plot_bb.Max.y + kLabelPadding / 2.0f},
                    with_alpha(text_col, xl.alpha[i]), text.c_str());
    }
    dl->PopClipRect();
    const Labels yl = make_labels(options.y_axis, y_marks, bounds.y, t.pixels_per_unit_y());
    dl->PushClipRect(l.total.Min, {l.plot_bb.Min.x, l.total.Max.y}, true);
    for (std::size_t i = 0; i < yl.items.size(); ++i) {
        const auto& [mark, text] = yl.items[i];
        const double y = t.screen_y(mark.value);
        if (y < l.frame.min_y || y > l.frame.max_y) continue;
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        // Kept inside the widget: the label of a mark at the very top moves down rather than being cut.
        const float top =
            std::clamp(static_cast<float>(y) - size.y / 2.0f, l.total.Min.y, l.total.Max.y - size.y);
        dl->AddText({l.plot_bb.Min.x - kLabelPadding - size.x, top}, with_alpha(text_col, yl.alpha[i]),
                    text.c_str());
    }
    dl->PopClipRect();
}

}  // namespace

PlotResult show(const char* id, const PlotOptions& options, std::span<const BarSeries> series) {
    PlotResult result;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A window that skips items gets an empty result, and nothing is laid out, drawn or
    // remembered.
    if (window->SkipItems) return result;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiID plot_id = window->GetID(id);
    PlotMemory& mem = memory_for(plot_id);

    PlotBounds bounds = mem.auto_fit ? auto_bounds(series, options.margin_x, options.margin_y) : mem.bounds;
    const PlotLayout l = layout_plot(options, bounds, mem, window->DC.CursorPos);
    result.frame = l.frame;
    result.bounds = bounds;

    // The whole widget, labels included, takes layout space, but only the plot area is the
    // interactive item. When ItemAdd fails, the result has a frame and bounds, but no input is
    // read and nothing is drawn.
    ImGui::ItemSize(l.total);
    if (!ImGui::ItemAdd(l.plot_bb, plot_id)) return result;

    bool hovered = false, held = false;
    // Returns true when the left button is released over the plot after being pressed on it.
    const bool released_on_plot = ImGui::ButtonBehavior(l.plot_bb, plot_id, &hovered, &held);
    result.hovered = hovered;
    if (hovered) ImGui::SetItemUsingMouseWheel();

    handle_plot_input(bounds, mem, l.frame, hovered, held, options, series);
    // Stored after input, so the next frame continues from the panned or zoomed view when auto-fit
    // is off.
    mem.bounds = bounds;
    result.bounds = bounds;

    const PlotTransform t(l.frame, bounds);
    if (ImGui::IsMousePosValid()) result.pointer = t.value_at(io.MousePos.x, io.MousePos.y);
    // A release counts as a click only if the pointer never went past the drag threshold, so
    // ending a pan is not a click.
    result.clicked = released_on_plot && io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] <
                                             io.MouseDragThreshold * io.MouseDragThreshold;
    // No hover lookup while dragging, so the text does not flicker over bars passing under the
    // pointer.
    if (hovered && !mem.dragging && ImGui::IsMousePosValid()) find_hover(result, t, options, series);

    // Marks are built after input, so grid and labels match the bounds just set.
    const auto x_marks = marks_for(options.x_axis, bounds.x);
    const auto y_marks = marks_for(options.y_axis, bounds.y);
    draw_plot_area(window->DrawList, t, l.plot_bb, x_marks, y_marks, series, result);
    draw_axis_labels(window->DrawList, t, l, options, bounds, x_marks, y_marks);
    return result;
}

}  // namespace veltra::plot
