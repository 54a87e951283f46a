/*
 * Tests the plot module in three layers: PlotTransform's mapping between plot values and screen
 * pixels, the data helpers stack_on, auto_bounds and default_grid, and the show widget driven
 * frame by frame through a headless ImGui. The fixture runs one host window filling the display
 * and records every frame's PlotResult, so a test can look at any frame of a hover, click, drag or
 * wheel sequence. Its at() helper converts a plot point into a pixel through the latest frame's
 * transform, so a frame must have run before it is used, and again after the view moves.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <cmath>
#include <vector>

#include "platform/plot/plot.hpp"
#include "support/imgui_headless.hpp"

using namespace veltra;
using namespace veltra::plot;
using veltra::test::HeadlessImGui;

namespace {

// Bars stand at first_x, first_x + step, and so on, each 40 wide and named after the series, with
// their base left as default; for example heights {4, 10} with first_x 100 give arguments 100 and
// 160, spanning 80..180.
BarSeries make_series(std::string name, Color32 color, std::vector<double> heights, double first_x = 0.0,
                      double step = 60.0) {
    BarSeries s;
    s.name = std::move(name);
    s.color = color;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        Bar b;
        b.argument = first_x + step * static_cast<double>(i);
        b.value = heights[i];
        b.width = 40.0;
        b.name = s.name;
        s.bars.push_back(b);
    }
    return s;
}

// One window filling the display with a plot in it; keeps every frame's result.
struct PlotFixture : ::testing::Test {
    // The display is 800 by 400, and body() sizes the host window to the same.
    HeadlessImGui ui{{800, 400}};
    std::vector<BarSeries> series;
    PlotOptions options;
    std::vector<PlotResult> results;
    // show() keeps its view state under this ID, so a pan or zoom persists between frames.
    const char* plot_id = "Timeline";

    // The 200-pixel plot leaves the lower part of the window empty, which the hover test uses to
    // point below the plot.
    PlotFixture() { options.height = 200.0f; }

    // The lambda reads series and options when it runs, so edits between frames take effect;
    // ui.click runs it several times, and each run appends one result.
    std::function<void()> body() {
        return [this] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({800, 400});
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            results.push_back(show(plot_id, options, series));
            ImGui::End();
        };
    }
    void frame() { ui.frame(body()); }
    // Needs at least one recorded frame.
    const PlotResult& last() const { return results.back(); }
    // Uses the last frame's rectangle and bounds, so points map correctly only after a frame has
    // shown the current view.
    ImVec2 at(PlotPoint p) const {
        PlotTransform t(last().frame, last().bounds);
        // ImGui floors the pointer position, so tests point at whole pixels.
        return {static_cast<float>(std::floor(t.screen_x(p.x))),
                static_cast<float>(std::floor(t.screen_y(p.y)))};
    }
    // Runs steps + 3 frames, each recorded: hover at `from`, press, `steps` moves ending at `to`,
    // then release. With steps 5, results[0] is the hover before the press and the second-to-last
    // result is the final move.
    void drag(ImVec2 from, ImVec2 to, int steps = 5) {
        ui.mouse_move(from);
        frame();
        ui.mouse_down();
        frame();
        for (int i = 1; i <= steps; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(steps);
            ui.mouse_move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
            frame();
        }
        ui.mouse_up();
        frame();
    }
};

}  // namespace

// One hour of Unix time is spread over the 800 pixels from x 100 to 900, so t0 + 1800 lands at 100
// + 400 = 500. Pixel (300, 200) maps back to (200 / 800) * 3600 = 900 seconds and (250 - 200) /
// 200 * 10 = 2.5.
TEST(PlotTransform, MapsUnixSecondsBothWaysInDoublePrecision) {
    const double t0 = 1.7e9;
    PlotTransform t({100, 50, 900, 250}, {{t0, t0 + 3600}, {0, 10}});
    EXPECT_DOUBLE_EQ(t.screen_x(t0 + 1800), 500.0);
    EXPECT_NEAR(t.screen_x(t0 + 1) - t.screen_x(t0), 800.0 / 3600.0, 1e-9);
    // Screen y grows downward: the lowest value sits at the frame's bottom edge, 250.
    EXPECT_DOUBLE_EQ(t.screen_y(0), 250.0);
    EXPECT_DOUBLE_EQ(t.screen_y(10), 50.0);
    // Near 1.7e9, a float's step is 128, so round trips within 1e-6 require double precision
    // throughout.
    for (double v : {t0, t0 + 1, t0 + 59.5, t0 + 3599}) EXPECT_NEAR(t.value_x(t.screen_x(v)), v, 1e-6);
    const PlotPoint p = t.value_at(300, 200);
    EXPECT_NEAR(p.x, t0 + 900, 1e-6);
    EXPECT_NEAR(p.y, 2.5, 1e-12);
}

// Tops by index are a = 2, 0, 5 and b = 3, 3, so c stands on 3, 3, 5, then 0.
TEST(PlotData, StackOnStandsEachBarOnTheHighestTopWithTheSameIndex) {
    std::vector<BarSeries> all;
    all.push_back(make_series("a", Color32::rgb(255, 0, 0), {2, 0, 5}));
    BarSeries b = make_series("b", Color32::rgb(0, 255, 0), {1, 3});
    // stack_on runs before the push, so a series never stacks on itself.
    b.stack_on(all);
    all.push_back(b);
    BarSeries c = make_series("c", Color32::rgb(0, 0, 255), {1, 1, 1, 4});
    c.stack_on(all);
    all.push_back(c);

    EXPECT_EQ(all[1].bars[0].base, 2.0);
    // a's second bar has height 0, so its top is 0.
    EXPECT_EQ(all[1].bars[1].base, 0.0);
    EXPECT_EQ(all[2].bars[0].base, 3.0);  // on b (2 + 1), not on a
    EXPECT_EQ(all[2].bars[1].base, 3.0);
    EXPECT_EQ(all[2].bars[2].base, 5.0);  // b has no third bar
    EXPECT_EQ(all[2].bars[3].base, 0.0);  // nothing below: stands on zero
}

// The x span of 100 times 0.005 adds 0.5 on each side. The y data runs from the zero base to 10,
// so a margin of 0.15 adds 1.5 at both ends.
TEST(PlotData, AutoBoundsWidenTheDataRangeByTheMargins) {
    std::vector<BarSeries> s{make_series("a", {}, {4, 10}, 100.0)};
    const PlotBounds b = auto_bounds(s, 0.005, 0.15);
    EXPECT_DOUBLE_EQ(b.x.min, 80.0 - 0.5);  // bars span 80..180
    EXPECT_DOUBLE_EQ(b.x.max, 180.0 + 0.5);
    EXPECT_DOUBLE_EQ(b.y.min, -1.5);
    EXPECT_DOUBLE_EQ(b.y.max, 11.5);
    // With no series, the bounds are the unit square whatever the margins.
    EXPECT_EQ(auto_bounds({}, 0.1, 0.1), (PlotBounds{{0, 1}, {0, 1}}));
}

// Over 0..100 the marks fall every 10, and each carries the coarsest step it lies on: 30 has step
// 10, 100 has step 100, and 0 has step 1000.
TEST(PlotData, DefaultGridMarksStrongerStepsOnRoundValues) {
    const auto marks = default_grid({0, 100});
    ASSERT_EQ(marks.size(), 11u);
    EXPECT_EQ(marks[0].value, 0.0);
    EXPECT_EQ(marks[0].step_size, 1000.0);
    EXPECT_EQ(marks[10].step_size, 100.0);
    EXPECT_EQ(marks[3].value, 30.0);
    EXPECT_EQ(marks[3].step_size, 10.0);
    // 3 * 0.1 would give 0.30000000000000004, so this checks that mark values are not built by
    // multiplying a step of 0.1.
    EXPECT_EQ(default_grid({0, 1})[3].value, 0.3);  // exactly the double nearest 0.3
    // A zero-width range yields no marks.
    EXPECT_TRUE(default_grid({1, 1}).empty());
}

// Errors at x 0, 60 and 120 have heights 3, 0 and 2; Warnings stacked on them spans 3..4, 0..4 and
// 2..2. Each bar covers x ± 20, so x 30 falls in a gap. HoveredBar names the series index, then
// the bar index.
TEST_F(PlotFixture, HoverTextNamesTheBarUnderThePointerAndElseThePointer) {
    series.push_back(make_series("Errors", Color32::rgb(200, 0, 0), {3, 0, 2}));
    BarSeries warn = make_series("Warnings", Color32::rgb(200, 200, 0), {1, 4, 0});
    warn.stack_on(series);
    series.push_back(warn);
    for (auto& s : series) {
        s.hover_text = [name = s.name](const Bar& b) { return name + "=" + std::to_string(int(b.value)); };
    }
    std::vector<PlotPoint> asked;
    // Records each point it was asked about and answers "free", the text the cases expect when no
    // bar is under the pointer.
    options.pointer_text = [&](PlotPoint p) {
        asked.push_back(p);
        return std::string("free");
    };
    frame();

    struct Case {
        PlotPoint where;
        std::optional<HoveredBar> bar;
        std::string text;
    };
    const std::vector<Case> cases{
        {{0, 1.5}, HoveredBar{0, 0}, "Errors=3"},
        {{0, 3.5}, HoveredBar{1, 0}, "Warnings=1"},  // stacked on top of Errors
        {{60, 2}, HoveredBar{1, 1}, "Warnings=4"},   // Errors has height 0 here
        {{120, 1}, HoveredBar{0, 2}, "Errors=2"},
        {{30, 1}, std::nullopt, "free"},     // between bars
        {{120, 2.5}, std::nullopt, "free"},  // above the top: the zero-height bar is not hit
    };
    for (const Case& c : cases) {
        ui.mouse_move(at(c.where));
        frame();
        // Every case is inside the plot, bar or not.
        EXPECT_TRUE(last().hovered);
        EXPECT_EQ(last().hovered_bar, c.bar) << c.where.x << "," << c.where.y;
        EXPECT_EQ(last().hover_text, c.text) << c.where.x << "," << c.where.y;
    }
    ASSERT_FALSE(asked.empty());
    // The last free case was at x 120; the tolerance allows for at() flooring to a whole pixel.
    EXPECT_NEAR(asked.back().x, 120.0, 0.5);

    ui.mouse_move({400, 380});  // below the plot
    frame();
    // Outside the plot nothing is hovered and the text is empty.
    EXPECT_FALSE(last().hovered);
    EXPECT_TRUE(last().hover_text.empty());
}

TEST_F(PlotFixture, ClickReportsThePointerInPlotCoordinates) {
    series.push_back(make_series("a", Color32::rgb(0, 0, 200), {5, 7, 2}, 1.7e9));
    frame();
    // x + 30 lies between the bars spanning -20..20 and 40..80, so the click lands on empty space.
    const ImVec2 p = at({1.7e9 + 30, 4});
    results.clear();
    ui.click(p, body());
    // ui.click runs three frames, and only the last one reports the click.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].clicked);
    EXPECT_FALSE(results[1].clicked);
    EXPECT_TRUE(results[2].clicked);
    ASSERT_TRUE(results[2].pointer);
    // Converting the same clicked pixel through the same transform must give exactly the reported
    // x; the looser checks cover the pixel flooring.
    const PlotPoint expected = PlotTransform(last().frame, last().bounds).value_at(p.x, p.y);
    EXPECT_DOUBLE_EQ(results[2].pointer->x, expected.x);
    EXPECT_NEAR(results[2].pointer->x, 1.7e9 + 30, 1.0);
    EXPECT_NEAR(results[2].pointer->y, 4.0, 0.1);
    // A click leaves the auto-fit view alone.
    EXPECT_EQ(last().bounds, auto_bounds(series, options.margin_x, options.margin_y));
}

TEST_F(PlotFixture, DragPansTheViewKeepsItAndDoubleClickReturnsToAutoFit) {
    series.push_back(make_series("a", Color32::rgb(0, 0, 200), {5, 7, 2}));
    options.y_axis.label = [](const GridMark&, Range) { return std::string("y"); };  // a steady label strip
    frame();
    const PlotBounds start = last().bounds;
    // Pixels per unit at the start turn the drag's pixel distances into plot units.
    const double ppx = PlotTransform(last().frame, start).pixels_per_unit_x();
    const double ppy = PlotTransform(last().frame, start).pixels_per_unit_y();
    const ImVec2 from = at({60, 3});

    results.clear();
    // Drags 100 pixels right and 20 pixels down.
    drag(from, {from.x + 100, from.y + 20});
    // The hover frame before the press reports the value that gets grabbed.
    const PlotPoint grabbed = *results[0].pointer;
    // While dragging, the value under the pointer stays the one it grabbed.
    const PlotResult& moved = results[results.size() - 2];
    ASSERT_TRUE(moved.pointer);
    EXPECT_NEAR(moved.pointer->x, grabbed.x, 1e-6);
    EXPECT_NEAR(moved.pointer->y, grabbed.y, 1e-6);
    // Dragging right reveals earlier x, so x.min drops by 100 / ppx. Dragging down reveals higher
    // y, because screen y points down, so y.min rises by 20 / ppy.
    EXPECT_NEAR(last().bounds.x.min, start.x.min - 100 / ppx, 1e-9);
    EXPECT_NEAR(last().bounds.y.min, start.y.min + 20 / ppy, 1e-9);
    // A drag never counts as a click.
    for (const PlotResult& r : results) EXPECT_FALSE(r.clicked);

    // The moved view stays, also when the data grows.
    const PlotBounds panned = last().bounds;
    // This would change the auto-fit bounds, yet the panned view is kept.
    series[0].bars[1].value = 70;
    frame();
    frame();
    EXPECT_EQ(last().bounds, panned);

    // Two clicks at the same spot make a double-click, which returns the view to auto-fit.
    ui.click(from, body());
    ui.click(from, body());
    EXPECT_EQ(last().bounds, auto_bounds(series, options.margin_x, options.margin_y));
    series[0].bars[1].value = 700;  // auto-fit follows the data again
    frame();
    EXPECT_EQ(last().bounds, auto_bounds(series, options.margin_x, options.margin_y));
}

TEST_F(PlotFixture, WheelPansAndCtrlWheelZoomsAroundThePointer) {
    series.push_back(make_series("a", Color32::rgb(0, 0, 200), {5, 7, 2}));
    frame();
    const ImVec2 p = at({30, 2});
    ui.mouse_move(p);
    frame();
    const PlotBounds b0 = last().bounds;
    const PlotTransform t0(last().frame, b0);

    ui.wheel(1.0f);  // up: shows higher values
    frame();
    const PlotBounds b1 = last().bounds;
    // One wheel notch pans 50 pixels.
    EXPECT_NEAR(b1.y.min, b0.y.min + 50 / t0.pixels_per_unit_y(), 1e-9);
    EXPECT_EQ(b1.x, b0.x);

    ui.key_mods(false, true);
    ui.wheel(1.0f);  // with Shift: to the left
    frame();
    const PlotBounds b2 = last().bounds;
    EXPECT_NEAR(b2.x.min, b1.x.min - 50 / t0.pixels_per_unit_x(), 1e-9);
    EXPECT_EQ(b2.y, b1.y);

    ui.key_mods(true);
    const PlotPoint under = PlotTransform(last().frame, b2).value_at(p.x, p.y);
    ui.wheel(2.0f);
    frame();
    const PlotBounds b3 = last().bounds;
    // Two notches zoom by 1.25 each, and 1.25 * 1.25 = 1.5625.
    EXPECT_NEAR(b3.x.span(), b2.x.span() / 1.5625, 1e-9);
    EXPECT_NEAR(b3.y.span(), b2.y.span() / 1.5625, 1e-9);
    const PlotPoint still = PlotTransform(last().frame, b3).value_at(p.x, p.y);
    // Zooming keeps the value under the pointer fixed.
    EXPECT_NEAR(still.x, under.x, 1e-9);
    EXPECT_NEAR(still.y, under.y, 1e-9);
    ui.key_mods(false);
}

// Both plots use the ID "Timeline" but sit under different PushID scopes. results holds tab1's
// plot, which at() points into, so the wheel should change only that plot's view.
TEST_F(PlotFixture, EachPlotIdKeepsItsOwnView) {
    series.push_back(make_series("a", Color32::rgb(0, 0, 200), {5, 7, 2}));
    PlotResult other;
    auto two = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 400});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::PushID("tab1");
        results.push_back(show("Timeline", options, series));
        ImGui::PopID();
        ImGui::PushID("tab2");
        other = show("Timeline", options, series);
        ImGui::PopID();
        ImGui::End();
    };
    ui.frame(two);
    ui.mouse_move(at({60, 3}));
    ui.frame(two);
    ui.wheel(1.0f);
    ui.frame(two);
    ui.frame(two);
    const PlotBounds fit = auto_bounds(series, options.margin_x, options.margin_y);
    EXPECT_NE(last().bounds, fit);
    EXPECT_EQ(other.bounds, fit);
}

// The grid callback returns a mark at 0 with step 1e-6 and one at 60 with step 1000. Only 60 may
// be labelled; 0 gets none.
TEST_F(PlotFixture, AxisFunctionsSeeTheVisibleRangeAndCloseMarksGetNoLabel) {
    series.push_back(make_series("a", Color32::rgb(0, 0, 200), {5, 7, 2}));
    std::vector<Range> grid_ranges;
    std::vector<double> labelled;
    options.x_axis.grid = [&](Range r) {
        grid_ranges.push_back(r);
        return std::vector<GridMark>{{0, 1e-6}, {60, 1000}};
    };
    options.x_axis.label = [&](const GridMark& m, Range) {
        labelled.push_back(m.value);
        return std::string("x");
    };
    frame();
    ASSERT_FALSE(grid_ranges.empty());
    // The grid callback receives exactly the visible x range.
    EXPECT_EQ(grid_ranges.back(), last().bounds.x);
    EXPECT_EQ(labelled, std::vector<double>{60});
}
