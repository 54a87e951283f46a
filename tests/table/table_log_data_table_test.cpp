// The log table drawn in headless ImGui frames: columns, clicks, the context menu, scroll
// requests, sticking to the bottom, the highlight's end, column widths, and exactness at ten
// million rows.
//
// [SECTION] scrolling
// [SECTION] column widths
// [SECTION] ten million rows

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/imgui_headless.hpp"
#include "table/table_test_util.hpp"
#include "views/log_data_table.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;
using test::host_window;

// Every y coordinate in these tests is derived from this pitch, so it must equal the table's drawn
// row height exactly. If the table's row height or ImGui's item spacing changes, cell() aims at
// the wrong row, and the error grows with the row's position k.
constexpr float kPitch = 22.0f;  // 18 + ImGui's default vertical item spacing of 4

// Drives one LogDataTable through headless frames. Each frame the fields below are passed to
// show(), and imgui_table is looked up again, so the tests read ImGui's column geometry from the
// last frame drawn.
struct TableHarness {
    HeadlessImGui ui;
    LogDataTable table;
    // Line then Content. The flag is the column's visibility: the first test shows that
    // timestamp(false) is not drawn.
    std::vector<ColumnDef> columns{ColumnDef::line(true), ColumnDef::content(true)};
    // Left empty, show() gets nullptr and no column is hidden by set. When set, every column in it
    // is left out even if its flag says visible.
    std::optional<std::unordered_set<LogColumn>> hidden;
    // A non-owning view. The vector behind it must outlive the frames, and the span must be
    // reassigned after the vector grows, because push_back may reallocate.
    std::span<const LogDataPtr> rows;
    // Stays null until the first frame. cell(), headers() and the width helpers dereference it, so
    // every test draws at least one frame before using them.
    ImGuiTable* imgui_table = nullptr;

    // Returns the drawing code as a callable, so ui.click() can process its input in frames that
    // draw this same table with the same inputs.
    std::function<void()> body() {
        return [this] {
            host_window([this] {
                // Converts the optional set into the nullable pointer that show() takes.
                table.show(rows, columns, hidden ? &*hidden : nullptr);
                // Looked up after show() so the pointer and its Columns describe the table as laid
                // out in this frame.
                imgui_table = ImGui::TableFindByID(table.imgui_table_id());
            });
        };
    }
    // The default dt is one 60 Hz frame. Tests that need time to pass, such as the highlight
    // timeout, pass whole seconds instead.
    void frame(float dt = 1.0f / 60.0f) { ui.frame(body(), dt); }
    // A point inside column c of the row drawn at position k from the top.
    ImVec2 cell(int c, std::size_t k) const {
        // Six points right of the column's left edge keeps the point inside even narrow columns.
        // The y coordinate is the middle of the k-th drawn row: for k = 2 it is body_top() + 44 +
        // 11 = body_top() + 55.
        return {imgui_table->Columns[c].MinX + 6.0f,
                table.body_top() + static_cast<float>(k) * kPitch + kPitch / 2};
    }
    // Lists the drawn columns in drawn order, so columns that are hidden or not visible are
    // absent, which is what the column tests compare against.
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        for (int c = 0; c < imgui_table->ColumnsCount; ++c)
            out.emplace_back(ImGui::TableGetColumnName(imgui_table, c));
        return out;
    }
};

// Row i holds the text "line i", so rows are distinct but carry no timestamp or custom values.
std::vector<LogDataPtr> numbered_rows(std::size_t n) {
    std::vector<LogDataPtr> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(test::plain_row("line " + std::to_string(i)));
    return rows;
}

TEST(LogTableColumns, HiddenAndInvisibleColumnsAreLeftOut) {
    TableHarness h;
    auto rows = numbered_rows(3);
    h.rows = rows;
    // Actions is visible by its flag, while Timestamp is not visible and must never appear.
    h.columns = {ColumnDef::actions(true), ColumnDef::line(true), ColumnDef::timestamp(false),
                 ColumnDef::content(true)};
    // Hiding by set overrides the visible flag: Actions drops out even though it was created
    // visible.
    h.hidden = std::unordered_set<LogColumn>{LogColumn::actions()};
    h.frame();
    EXPECT_EQ(h.headers(), (std::vector<std::string>{"Line", "Content"}));

    // With no hidden set, Actions returns at its place in the column list, while Timestamp stays
    // out because of its own flag.
    h.hidden.reset();
    h.frame();
    EXPECT_EQ(h.headers(), (std::vector<std::string>{"Actions", "Line", "Content"}));

    // Its buttons report ShowInLog for their own row, not a click.
    h.ui.click(h.cell(0, 1), h.body());
    // Column 0 is now Actions, and row position 1 is rows[1], since three rows fit without
    // scrolling.
    ASSERT_TRUE(h.table.row_action);
    EXPECT_EQ(*h.table.row_action, RowAction::show_in_log(rows[1]->id()));
    EXPECT_FALSE(h.table.clicked_row);
}

TEST(LogTableCells, TextCellsReportClicksAndAnInheritedTimestampIsNotClickable) {
    TableHarness h;
    // The first row has no time of its own, so its timestamp cell is expected to take no click.
    // The second row carries its own time.
    std::vector<LogDataPtr> rows{test::plain_row("no own time"),
                                 test::timed_row(1'700'000'000'000'000'000, "timed")};
    h.rows = rows;
    h.columns = {ColumnDef::timestamp(true), ColumnDef::content(true)};
    h.frame();
    h.frame();

    // Clicking the timestamp cell of the row without its own time reports neither a clicked row
    // nor an action.
    h.ui.click(h.cell(0, 0), h.body());
    EXPECT_FALSE(h.table.clicked_row);
    EXPECT_FALSE(h.table.row_action);

    // A click on a text cell sets both outputs: the row index and a Clicked action carrying the
    // row's id.
    h.ui.click(h.cell(1, 0), h.body());
    EXPECT_EQ(h.table.clicked_row, 0u);
    EXPECT_EQ(h.table.row_action, RowAction::clicked(rows[0]->id()));

    // Reset so that the next check proves the second click set clicked_row again rather than
    // leaving the earlier value behind.
    h.table.clicked_row.reset();
    h.ui.click(h.cell(0, 1), h.body());
    EXPECT_EQ(h.table.clicked_row, 1u);
    EXPECT_EQ(h.table.row_action, RowAction::clicked(rows[1]->id()));
}

TEST(LogTableCells, ContextMenuOffersCustomColumnsForTheRow) {
    TableHarness h;
    auto rows = numbered_rows(3);
    h.rows = rows;
    h.frame();
    // The third argument selects the mouse button. Button 1 is the right button, which opens the
    // row's context menu on rows[2].
    h.ui.click(h.cell(1, 2), h.body(), 1);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Exactly one popup must be open, so index 0 is the row menu.
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* popup = g.OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    // Five points inside the popup's padding lands on its first item.
    const ImVec2 button(popup->Pos.x + g.Style.WindowPadding.x + 5,
                        popup->Pos.y + g.Style.WindowPadding.y + 5);
    h.ui.click(button, h.body());
    ASSERT_TRUE(h.table.context_action);
    // The first item asks to configure custom columns and carries the right-clicked row, not the
    // row under the later click. Choosing it closes the menu and does not count as a row click.
    EXPECT_EQ(h.table.context_action->kind, ContextMenuAction::Kind::ConfigureCustomColumns);
    EXPECT_EQ(h.table.context_action->row, rows[2]);
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_FALSE(h.table.clicked_row);
}

TEST(LogTableCells, TextOfEachKind) {
    auto row = test::plain_row("the whole line", ColumnMap{{"Pod", "web-1"}});
    const ColumnDef pod =
        ColumnDef::make("Pod", LogColumn::custom("Pod"), ColumnWidth::automatic(50), true, false);
    const ColumnDef level_default =
        ColumnDef::make("Level", LogColumn::custom("level"), ColumnWidth::automatic(80), true, true);
    const ColumnDef level =
        ColumnDef::make("Level", LogColumn::custom("level"), ColumnWidth::automatic(80), true, false);

    // The Line column shows the index plus one: 0 gives "1" and 9'999'999 gives "10000000".
    EXPECT_EQ(cell_text(ColumnDef::line(true), *row, 0), "1");
    EXPECT_EQ(cell_text(ColumnDef::line(true), *row, 9'999'999), "10000000");
    EXPECT_EQ(cell_text(ColumnDef::content(true), *row, 0), "the whole line");
    EXPECT_EQ(cell_text(pod, *row, 0), "web-1");
    // Both Level columns look up the missing key "level". With the last flag true the cell falls
    // back to the whole line; with it false the cell is empty.
    EXPECT_EQ(cell_text(level_default, *row, 0), "the whole line");
    EXPECT_EQ(cell_text(level, *row, 0), "");
    // The timestamp column has no cell_text for this row, which has no time of its own; such cells
    // are drawn differently.
    EXPECT_EQ(cell_text(ColumnDef::timestamp(true), *row, 0), std::nullopt);
}

TEST(LogTableCells, TimestampTextUsesTheFewestExactFractionDigits) {
    constexpr std::int64_t base = 1'714'558'830'000'000'000;  // 2024-05-01 10:20:30 UTC
    // Fractions are shown in groups of three digits: 100'000'000 ns gives ".100", not ".1", and
    // 1'000 ns needs six digits. Whole seconds get no fraction, and -1 ns falls back into the
    // previous second.
    const std::pair<std::int64_t, const char*> cases[] = {
        {base, "2024-05-01 10:20:30 UTC"},
        {base + 123'000'000, "2024-05-01 10:20:30.123 UTC"},
        {base + 100'000'000, "2024-05-01 10:20:30.100 UTC"},
        {base + 123'456'000, "2024-05-01 10:20:30.123456 UTC"},
        {base + 1'000, "2024-05-01 10:20:30.000001 UTC"},
        {base + 123'456'789, "2024-05-01 10:20:30.123456789 UTC"},
        {base + 1, "2024-05-01 10:20:30.000000001 UTC"},
        {-1, "1969-12-31 23:59:59.999999999 UTC"},
    };
    for (const auto& [ns, expected] : cases) {
        auto row = test::timed_row(ns, "x");
        EXPECT_EQ(cell_text(ColumnDef::timestamp(true), *row, 0), expected) << ns;
    }
}

TEST(LogTableCells, MatchesShowLiveSearchesOnly) {
    auto a = test::make_search("A", Color32::rgb(200, 10, 10));
    auto b = test::make_search("B", Color32::rgb(10, 200, 10));
    SearchRefs refs;
    refs.push_back(a);
    refs.push_back(b);
    // The row holds references to both searches, in the order A, B. The icons and names follow
    // that order.
    auto row = LogData::make(std::nullopt, false, "both", {}, std::move(refs));
    // There is one icon per live search, all with the same glyph, each coloured with its search's
    // colour.
    EXPECT_EQ(match_icons(*row), (std::vector<MatchIcon>{{U'\u23FA', Color32::rgb(200, 10, 10)},
                                                         {U'\u23FA', Color32::rgb(10, 200, 10)}}));
    // The names of live searches are joined by " / ".
    EXPECT_EQ(match_names(*row), "A / B");

    b.reset();  // the search is removed and its last holder lets it go
    EXPECT_EQ(match_icons(*row).size(), 1u);
    EXPECT_EQ(match_names(*row), "A");

    // Once both searches are gone the row keeps no icon, even though it was built with two
    // references.
    a.reset();
    EXPECT_TRUE(match_icons(*row).empty());
}

TEST(LogTableCells, HoveringTheMatchIconsShowsTheNames) {
    TableHarness h;
    auto a = test::make_search("Errors", Color32::rgb(200, 10, 10));
    SearchRefs refs;
    refs.push_back(a);
    std::vector<LogDataPtr> rows{LogData::make(std::nullopt, false, "boom", {}, std::move(refs))};
    h.rows = rows;
    h.columns = {ColumnDef::matches(true), ColumnDef::content(true)};
    // The first frame lays out the table, so cell() has geometry to aim at.
    h.frame();
    h.ui.mouse_move(h.cell(0, 0));
    // Hovering starts on the first frame after the move, and the tooltip is drawn on a later
    // frame, so two frames follow the move.
    h.frame();
    h.frame();
    // "##Tooltip_00" is the name ImGui gives the window of the first tooltip level. Active or
    // WasActive covers whichever frame drew it last.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active || tip->WasActive);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] scrolling
// ---------------------------------------------------------------------------------------------

struct ScrollTest : ::testing::Test {
    // The fixture has 1000 rows: far more than fit, so every scroll target exists.
    TableHarness h;
    std::vector<LogDataPtr> rows = numbered_rows(1000);
    // Collects the table's log output. Setup drains it, so each test reads only what its own
    // frames wrote.
    test::LogCapture log;
    // The number of rows drawn at once, counted inclusively; for example, a range of 980-999 gives
    // fit = 20.
    std::size_t fit = 0;

    void SetUp() override {
        ASSERT_TRUE(log.installed());
        h.rows = rows;
        h.frame();
        // Two frames: the first creates the table and the second draws it stuck to the bottom with
        // its visible range known.
        h.frame();
        fit = h.table.visible_range.end - *h.table.visible_range.start + 1;
        // More than ten rows must fit, because tests reach positions such as top + 3 and cell(1,
        // 3) and expect them to be inside the view.
        ASSERT_GT(fit, 10u);
        log.take();
    }
    void request(std::size_t row, bool highlight) {
        // The request is kept for exactly one frame and then cleared, so the table never sees it
        // twice.
        h.table.scroll_request = ScrollRequest{row, highlight};
        h.frame();
        h.table.scroll_request.reset();
    }
};

TEST_F(ScrollTest, AFreshTableSticksToTheBottom) {
    // A fresh table shows the last fit rows: with fit = 20 that is rows 980 through 999, and the
    // top row is 980.
    EXPECT_EQ(h.table.visible_range, (VisibleRange{1000 - fit, 999}));
    EXPECT_EQ(h.table.top_row(), 1000 - fit);
}

TEST_F(ScrollTest, HighlightInsideTheDrawnRangeDoesNotScroll) {
    const std::size_t top = h.table.top_row();
    // A highlighted request for a row already drawn must not scroll, log a scroll, or move the top
    // row.
    request(top + 3, true);
    EXPECT_EQ(h.table.top_row(), top);
    EXPECT_EQ(log.take().find("Scroll to row"), std::string::npos);
    // Any request ends the sticking to the bottom, even one that did not scroll.
    EXPECT_FALSE(h.table.stick_to_bottom);
    EXPECT_EQ(h.table.highlight.row, top + 3);
    // `since` holds when the highlight began, which the timeout test relies on.
    EXPECT_TRUE(h.table.highlight.since);
}

TEST_F(ScrollTest, HighlightOutsideTheDrawnRangePutsTheRowAtTheTop) {
    const std::size_t s = *h.table.visible_range.start;
    request(10, true);
    EXPECT_EQ(h.table.top_row(), 10u);
    EXPECT_EQ(h.table.visible_range.start, 10u);
    // The log names the target and the range drawn before the scroll, which was s through 999
    // while stuck to the bottom.
    EXPECT_NE(log.take().find(fmt::format("Scroll to row: 10. Current range: {}-999.", s)),
              std::string::npos);
}

TEST_F(ScrollTest, WithoutHighlightItScrollsEvenWhenTheRowIsInView) {
    request(500, false);
    const std::size_t top = h.table.top_row();
    ASSERT_EQ(top, 500u);
    // Two rows below the top is already in view, yet a request without highlight still moves it to
    // the top.
    request(top + 2, false);
    EXPECT_EQ(h.table.top_row(), top + 2);
    EXPECT_FALSE(h.table.highlight.since);
    EXPECT_FALSE(h.table.stick_to_bottom);
    // It stays there while rows keep arriving: the request ended the sticking.
    h.frame();
    EXPECT_EQ(h.table.top_row(), top + 2);
}

TEST_F(ScrollTest, ScrollToEndWaitsForAFrameWithoutRequest) {
    // Asking for the end while another request is pending must wait for that request to finish.
    request(100, false);
    h.table.scroll_to_end = true;
    request(200, false);
    // The flag survives the frame that carried a scroll request, and that request wins: row 200 is
    // at the top.
    EXPECT_TRUE(h.table.scroll_to_end);
    EXPECT_EQ(h.table.top_row(), 200u);
    h.frame();
    // The first frame without a request consumes the flag and returns the view to the last row.
    EXPECT_FALSE(h.table.scroll_to_end);
    EXPECT_EQ(h.table.visible_range.end, 999u);
}

TEST_F(ScrollTest, TheHighlightEndsSixSecondsLater) {
    request(100, true);
    auto highlighted = [&](std::size_t row) {
        std::optional<Color32> bg;
        // Draws one extra frame of 1 ms that only asks for the highlight of one row's text. Only
        // the highlighted row gets a background colour.
        h.ui.frame([&] { host_window([&] { bg = h.table.highlight_text("x", row).background; }); }, 0.001f);
        return bg;
    };
    EXPECT_EQ(highlighted(100), Color32::rgb(226, 224, 102));
    EXPECT_EQ(highlighted(101), std::nullopt);
    // Elapsed time is the 1/60 s request frame plus two 1 ms frames plus five 1 s frames, about
    // 5.02 s, so the highlight holds.
    for (int s = 1; s <= 5; ++s) h.frame(1.0f);  // 5 s after the request
    EXPECT_TRUE(h.table.highlight.since);
    // About 5.92 s have passed, still under six.
    h.frame(0.9f);
    EXPECT_TRUE(h.table.highlight.since);
    // About 6.02 s have passed: the first highlighted cell drawn past six seconds clears `since`.
    h.frame(0.1f);  // 6 s: the first highlighted cell drawn ends it
    EXPECT_FALSE(h.table.highlight.since);
    EXPECT_EQ(highlighted(100), std::nullopt);
}

TEST_F(ScrollTest, WheelMovesWholeRowsAndStopsTheStick) {
    const std::size_t top = h.table.top_row();
    h.ui.mouse_move(h.cell(1, 3));
    // One step up of the wheel over the body moves the top row up by exactly three rows.
    h.ui.wheel(1.0f);
    h.frame();
    EXPECT_EQ(h.table.top_row(), top - 3);
    EXPECT_TRUE(h.table.stick_to_bottom);  // the owner's flag; the table only stopped following
    // A new row arrives at the bottom. The span is reassigned because push_back may have moved the
    // vector's storage.
    rows.push_back(test::plain_row("new"));
    h.rows = rows;
    h.frame();
    // The top row does not move, so the table no longer follows new rows even though the owner's
    // flag is still set.
    EXPECT_EQ(h.table.top_row(), top - 3);
}

TEST_F(ScrollTest, ClearedRowsLeaveNoStaleTop) {
    request(500, false);
    std::vector<LogDataPtr> few = numbered_rows(3);
    h.rows = few;
    h.frame();
    // The top row left at 500 by the request must not survive: three rows give the range 0-2.
    EXPECT_EQ(h.table.visible_range, (VisibleRange{0, 2}));
    h.rows = {};
    h.frame();
    // With no rows the range returns to its default, with no start.
    EXPECT_EQ(h.table.visible_range, VisibleRange{});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] column widths
// ---------------------------------------------------------------------------------------------

TEST(LogTableWidths, AutomaticColumnsGrowToTheirTextUntilTheUserSizesThem) {
    TableHarness h;
    // With 200000 rows the largest line number, "200000", is wider than the Line column's
    // suggested width.
    auto rows = numbered_rows(200000);
    h.rows = rows;
    // The automatic width grows over a few frames, so four are drawn before the fitted width is
    // read.
    for (int i = 0; i < 4; ++i) h.frame();
    ImGuiTableColumn& line = h.imgui_table->Columns[0];
    const float fitted = line.WidthRequest;
    EXPECT_GT(fitted, 20.0f);  // "200000" is wider than the suggested 20

    // Drag the border between Line and Content 100 points to the right.
    const ImVec2 border(line.MaxX, h.table.body_top() + 40);
    // Each input change (hover, press, move, release) gets its own frame, so ImGui sees the hover
    // before the press and the press before the drag.
    h.ui.mouse_move(border);
    h.frame();
    h.ui.mouse_down();
    h.frame();
    h.ui.mouse_move({border.x + 100, border.y});
    h.frame();
    h.ui.mouse_up();
    h.frame();
    h.frame();
    const float dragged = h.imgui_table->Columns[0].WidthRequest;
    // The check allows slack below the full 100 points, for layout limits on the drag.
    EXPECT_GT(dragged, fitted + 50);
    for (int i = 0; i < 3; ++i) h.frame();
    // Once sized by the user, the column stays at that width and automatic fitting no longer
    // changes it.
    EXPECT_EQ(h.imgui_table->Columns[0].WidthRequest, dragged);

    // Resetting the state is consumed by the table and returns Line to its fitted width within
    // half a point.
    h.table.reset_state = true;
    for (int i = 0; i < 4; ++i) h.frame();
    EXPECT_FALSE(h.table.reset_state);
    EXPECT_NEAR(h.imgui_table->Columns[0].WidthRequest, fitted, 0.5f);
}

// Each column keeps a width of its own whatever is shown, hidden or moved around it: after a change
// every automatic column is as wide as in a table drawn afresh with the new columns (its width
// rule, fitted to its text), or as wide as the user made it.
namespace widths {

// An automatic custom column suggesting 80 points. The last flag is false, so a row without the
// key shows an empty cell rather than the whole line.
ColumnDef custom(const char* name) {
    return ColumnDef::make(name, LogColumn::custom(name), ColumnWidth::automatic(80), true, false);
}
ColumnDef pod() {
    return ColumnDef::make("Pod", LogColumn::custom("Pod"), ColumnWidth::automatic(50), true, false);
}

// 120000 rows give wide line numbers. Timestamps 1 ms apart always show three fraction digits, and
// every custom key has a value, so every automatic column fits real text.
std::vector<LogDataPtr> rows_with_values() {
    std::vector<LogDataPtr> rows;
    for (std::size_t i = 0; i < 120000; ++i)
        rows.push_back(test::timed_row(1'700'000'000'123'000'000 + static_cast<std::int64_t>(i) * 1'000'000,
                                       "a line of some length " + std::to_string(i),
                                       ColumnMap{{"Pod", "checkout-api-7d9f"},
                                                 {"value", "v" + std::to_string(i)},
                                                 {"a", "alpha"},
                                                 {"b", "beta-beta"}}));
    return rows;
}

// The widths of the drawn automatic columns by header.
std::map<std::string, float> auto_widths(const TableHarness& h) {
    // Only columns ImGui lays out as fixed-width are compared. The stretch column takes what is
    // left, so its width depends on the others.
    std::map<std::string, float> out;
    for (int c = 0; c < h.imgui_table->ColumnsCount; ++c)
        if (h.imgui_table->Columns[c].Flags & ImGuiTableColumnFlags_WidthFixed)
            out[ImGui::TableGetColumnName(h.imgui_table, c)] = h.imgui_table->Columns[c].WidthRequest;
    return out;
}

void settle(TableHarness& h) {
    // Five frames give automatic widths time to settle; the first width test needed four.
    for (int i = 0; i < 5; ++i) h.frame();
}

// Drags the right border of drawn column c by dx.
void drag_border(TableHarness& h, int c, float dx) {
    // The same sequence as in the first width test, with each input change in its own frame,
    // ending with frames for widths to settle after release.
    const ImVec2 border(h.imgui_table->Columns[c].MaxX, h.table.body_top() + 40);
    h.ui.mouse_move(border);
    h.frame();
    h.ui.mouse_down();
    h.frame();
    h.ui.mouse_move({border.x + dx, border.y});
    h.frame();
    h.ui.mouse_up();
    settle(h);
}

}  // namespace widths

TEST(LogTableWidths, EachColumnKeepsItsOwnWidth) {
    using namespace widths;
    const std::vector<LogDataPtr> rows = rows_with_values();
    // `before` is drawn and settled, `change` acts on it, then the columns become `after` and are
    // compared with a fresh table drawn directly with `after`.
    struct Case {
        const char* what;
        std::vector<ColumnDef> before;
        std::function<void(TableHarness&)> change;
        std::vector<ColumnDef> after;
        // Columns the user sized in `change`, and by how much, from their width before.
        std::map<std::string, float> sized = {};
    };
    const std::vector<Case> cases{
        {"insert Timestamp before Content",
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::content(true)},
         nullptr,
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::timestamp(true),
          ColumnDef::content(true)}},
        {"insert Pod first",
         {ColumnDef::line(true), ColumnDef::content(true)},
         nullptr,
         {pod(), ColumnDef::line(true), ColumnDef::content(true)}},
        {"hide Matches and show it again",
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::content(true)},
         [](TableHarness& h) {
             // Matches stays hidden for five frames; it must come back at its own width, not one
             // recomputed from empty.
             h.columns[1].visible = false;
             settle(h);
             h.columns[1].visible = true;
         },
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::content(true)}},
        {"move value to second place",
         {ColumnDef::line(true), ColumnDef::matches(true), custom("value"), ColumnDef::content(true)},
         nullptr,
         {ColumnDef::line(true), custom("value"), ColumnDef::matches(true), ColumnDef::content(true)}},
        {"apply a set",
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::timestamp(true),
          ColumnDef::content(true)},
         nullptr,
         {custom("a"), custom("b"), ColumnDef::content(true)}},
        {"resize Line",
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::timestamp(true),
          ColumnDef::content(true)},
         [](TableHarness& h) { drag_border(h, 0, 100.0f); },
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::timestamp(true),
          ColumnDef::content(true)},
         {{"Line", 100.0f}}},
        // The border between a and b moves: b gives a the width, Content keeps its own.
        {"resize a column between others after Content",
         {ColumnDef::line(true), ColumnDef::content(true), custom("a"), custom("b")},
         [](TableHarness& h) { drag_border(h, 2, 60.0f); },
         {ColumnDef::line(true), ColumnDef::content(true), custom("a"), custom("b")},
         {{"a", 60.0f}, {"b", -60.0f}}},
        {"forget the widths after a resize",
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::content(true)},
         [](TableHarness& h) {
             // Line is column 0 and Matches column 1, so this drags Matches' right border. The
             // reset that follows must bring back the widths a fresh table gives.
             drag_border(h, 1, 80.0f);
             h.table.reset_state = true;
         },
         {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::content(true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fresh table defines the rule: the width each automatic column gets when drawn from
        // scratch with the new columns.
        TableHarness fresh;
        fresh.rows = rows;
        fresh.columns = c.after;
        settle(fresh);
        const std::map<std::string, float> rule = auto_widths(fresh);

        TableHarness h;
        h.rows = rows;
        h.columns = c.before;
        settle(h);
        const std::map<std::string, float> earlier = auto_widths(h);
        // Cases without a change switch straight from `before` to `after`.
        if (c.change) c.change(h);
        h.columns = c.after;
        settle(h);
        const std::map<std::string, float> now = auto_widths(h);
        // Both tables must draw the same set of fixed-width columns, so every name in `now` has a
        // rule.
        ASSERT_EQ(now.size(), rule.size());
        for (const auto& [name, width] : now) {
            SCOPED_TRACE(name);
            // A column the user sized must keep its earlier width plus the drag, within a point;
            // every other column must match the rule within half a point.
            if (auto it = c.sized.find(name); it != c.sized.end())
                EXPECT_NEAR(width, earlier.at(name) + it->second, 1.0f);
            else
                EXPECT_NEAR(width, rule.at(name), 0.5f);
        }
        // Nothing is pushed off to the right: the stretch column still fits in the window.
        const ImGuiTableColumn& last = h.imgui_table->Columns[h.imgui_table->ColumnsCount - 1];
        // The last drawn column must end within a point of the display's right edge.
        EXPECT_LE(last.MaxX, ImGui::GetIO().DisplaySize.x + 1.0f);
    }
}

// A border held down stays under the pointer, frame after frame, while it moves and while it rests:
// the column left of it takes the movement and the column right of it gives it up (Content, when it
// stands after the border; otherwise the fixed column after the border), and every other column
// keeps its width. Columns that are not drawn between them change nothing.
TEST(LogTableWidths, AHeldBorderStaysUnderThePointer) {
    using namespace widths;
    const std::vector<LogDataPtr> rows = rows_with_values();
    // Drawn as a column that is not visible, so b is not drawn. Together with Actions, hidden by
    // set below, it lies between a and value without being drawn.
    ColumnDef hidden_b = custom("b");
    hidden_b.visible = false;
    struct Case {
        const char* what;
        std::vector<ColumnDef> columns;
        const char* dragged;  // the header of the column whose right border is held
        const char* giver;    // the header of the column that gives the width up
        std::vector<float> moves;
        float zoom = 1.0f;
    };
    const std::vector<Case> cases{
        {"Content first, one fixed column after",
         {ColumnDef::content(true), custom("a"), custom("b")},
         "a",
         "b",
         {40.0f}},
        {"Content first, two fixed columns after",
         {ColumnDef::content(true), custom("a"), custom("value"), custom("b")},
         "a",
         "value",
         {30.0f, -50.0f}},
        {"Content above Line",
         {ColumnDef::actions(true), ColumnDef::content(true), ColumnDef::line(true), ColumnDef::matches(true),
          ColumnDef::timestamp(true)},
         "Line",
         "Matches",
         {25.0f, 10.0f}},
        {"Content in the middle",
         {ColumnDef::line(true), ColumnDef::content(true), custom("a"), custom("value"), custom("b")},
         "value",
         "b",
         {-20.0f, 45.0f}},
        {"Content first, its own border",
         {ColumnDef::content(true), custom("a"), custom("b")},
         "Content",
         "a",
         {60.0f}},
        {"Content first, its own border, the last column narrower than its text",
         {ColumnDef::content(true), custom("b")},
         "Content",
         "b",
         {60.0f}},
        {"Content in the middle, the border before it",
         {ColumnDef::line(true), ColumnDef::content(true), custom("a"), custom("b")},
         "Line",
         "Content",
         {70.0f}},
        {"Content last",
         {ColumnDef::line(true), ColumnDef::timestamp(true), ColumnDef::content(true)},
         "Line",
         "Content",
         {60.0f, -30.0f}},
        {"columns not drawn in between",
         {ColumnDef::content(true), custom("a"), ColumnDef::actions(true), hidden_b, custom("value")},
         "a",
         "value",
         {35.0f}},
        {"Content first, at zoom 2",
         {ColumnDef::content(true), custom("a"), custom("value"), custom("b")},
         "value",
         "b",
         {41.0f, -17.0f},
         2.0f},
    };
    // Each move is held for eight frames, which checks that the border rests under the pointer and
    // does not drift.
    constexpr int kHeld = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableHarness h;
        h.rows = rows;
        h.columns = c.columns;
        h.hidden = std::unordered_set<LogColumn>{LogColumn::actions()};
        // Zoom is set on the shared IO for every case, so a case never inherits the previous
        // case's scale.
        ImGui::GetIO().FontGlobalScale = c.zoom;
        settle(h);
        // Finds a drawn column by header. An absent name records a failure and returns 0, so the
        // case keeps running.
        const auto index_of = [&](const char* name) {
            for (int k = 0; k < h.imgui_table->ColumnsCount; ++k)
                if (std::string_view(ImGui::TableGetColumnName(h.imgui_table, k)) == name) return k;
            ADD_FAILURE() << name << " is not drawn";
            return 0;
        };
        const int dragged = index_of(c.dragged);
        const int giver = index_of(c.giver);
        // WidthGiven is what ImGui actually laid out this frame, which is what a user would see
        // move.
        const auto widths_now = [&] {
            std::vector<float> out;
            for (int k = 0; k < h.imgui_table->ColumnsCount; ++k)
                out.push_back(h.imgui_table->Columns[k].WidthGiven);
            return out;
        };
        const std::vector<float> before = widths_now();

        // The pointer starts on the dragged column's right border, 40 points into the body.
        ImVec2 pointer(h.imgui_table->Columns[dragged].MaxX, h.table.body_top() + 40);
        h.ui.mouse_move(pointer);
        h.frame();
        h.ui.mouse_down();
        h.frame();
        float moved = 0.0f;
        // The border stays within 1.5 points of the pointer, the dragged column has grown by the
        // total move, the giver has shrunk by the same, and every other drawn column is unchanged
        // within half a point. For example, with moves {30, -50}, the dragged column ends 20
        // narrower and the giver 20 wider.
        const auto expect_in_place = [&](const char* when, int frame) {
            SCOPED_TRACE(::testing::Message() << when << ", frame " << frame << ", moved " << moved);
            EXPECT_NEAR(h.imgui_table->Columns[dragged].MaxX, pointer.x, 1.5f);
            const std::vector<float> now = widths_now();
            for (int k = 0; k < static_cast<int>(now.size()); ++k) {
                SCOPED_TRACE(ImGui::TableGetColumnName(h.imgui_table, k));
                if (k == dragged)
                    EXPECT_NEAR(now[k], before[k] + moved, 1.5f);
                else if (k == giver)
                    EXPECT_NEAR(now[k], before[k] - moved, 1.5f);
                else
                    EXPECT_NEAR(now[k], before[k], 0.5f);
            }
        };
        for (float dx : c.moves) {
            pointer.x += dx;
            moved += dx;
            h.ui.mouse_move(pointer);
            for (int f = 0; f < kHeld; ++f) {
                h.frame();
                // Checks begin with the second frame after each move.
                if (f > 0) expect_in_place("held", f);
            }
        }
        h.ui.mouse_up();
        for (int f = 0; f < kHeld; ++f) h.frame();
        // After release the widths must stay where the drag left them.
        expect_in_place("released", kHeld);
    }
}

// Held past what the column after it can give, the border stops where that column is at its
// narrowest and stays there: nothing else changes width, in no frame.
TEST(LogTableWidths, AHeldBorderStopsWhereTheColumnAfterItCanGiveNoMore) {
    using namespace widths;
    TableHarness h;
    const std::vector<LogDataPtr> rows = rows_with_values();
    h.rows = rows;
    h.columns = {ColumnDef::content(true), custom("a"), custom("b")};
    settle(h);
    // With Content first, the pair a and b after it holds the only widths the drag may trade.
    const float content = h.imgui_table->Columns[0].WidthGiven;
    const float pair = h.imgui_table->Columns[1].WidthGiven + h.imgui_table->Columns[2].WidthGiven;
    const ImVec2 border(h.imgui_table->Columns[1].MaxX, h.table.body_top() + 40);
    h.ui.mouse_move(border);
    h.frame();
    h.ui.mouse_down();
    h.frame();
    // Three hundred points is more than b can give, so the border must stop before the pointer.
    h.ui.mouse_move({border.x + 300.0f, border.y});
    h.frame();
    h.frame();
    const float stopped = h.imgui_table->Columns[1].MaxX;
    // The border still moved at least 50 points before it stopped.
    EXPECT_GT(stopped, border.x + 50.0f);
    for (int f = 0; f < 8; ++f) {
        h.frame();
        SCOPED_TRACE(f);
        // Exact equality frame after frame: the stopped border does not creep, and Content and the
        // a+b total do not change.
        EXPECT_EQ(h.imgui_table->Columns[1].MaxX, stopped);
        EXPECT_EQ(h.imgui_table->Columns[0].WidthGiven, content);
        EXPECT_EQ(h.imgui_table->Columns[1].WidthGiven + h.imgui_table->Columns[2].WidthGiven, pair);
    }
    h.ui.mouse_up();
    settle(h);
    // Releasing keeps the stopped position rather than springing back.
    EXPECT_EQ(h.imgui_table->Columns[1].MaxX, stopped);
    EXPECT_EQ(h.imgui_table->Columns[0].WidthGiven, content);
}

// ImGui's tables hold 64 columns and stop the program beyond: the table draws the first 64 and
// says so once, for as long as the number of visible columns stays the same.
TEST(LogTableColumns, MoreThanSixtyFourVisibleColumnsDrawTheFirstSixtyFour) {
    TableHarness h;
    test::LogCapture log;
    ASSERT_TRUE(log.installed());
    auto rows = numbered_rows(3);
    h.rows = rows;
    h.columns.clear();
    // 65 custom columns plus Content make 66 visible columns, two past ImGui's limit of 64.
    for (int i = 0; i < 65; ++i)
        h.columns.push_back(ColumnDef::make("g" + std::to_string(i),
                                            LogColumn::custom("g" + std::to_string(i)),
                                            ColumnWidth::automatic(80.0f), true, false));
    h.columns.push_back(ColumnDef::content(true));
    h.frame();
    h.frame();
    ASSERT_NE(h.imgui_table, nullptr);
    EXPECT_EQ(h.imgui_table->ColumnsCount, 64);
    // The first 64 are drawn, g0 through g63, so g64 and Content are left out.
    EXPECT_EQ(h.headers().back(), "g63");
    // columns_cut records the number of visible columns, 66, not the number dropped.
    EXPECT_EQ(h.table.columns_cut, std::optional<std::size_t>(66));
    const std::string text = log.take();
    const std::string said = "Too many columns: only the first 64 of 66 visible columns are shown";
    EXPECT_NE(text.find("ERROR [veltra::components::log_data_table]"), std::string::npos) << text;
    const std::size_t first = text.find(said);
    EXPECT_NE(first, std::string::npos) << text;
    // Two frames were drawn with 66 columns, yet the warning appears only once.
    EXPECT_EQ(text.find(said, first + 1), std::string::npos) << "said more than once";

    // Back within the limit: every column is drawn, nothing more is said.
    h.table.columns_cut.reset();
    // Dropping g0 through g9 leaves 55 custom columns plus Content: 56 columns, all drawn.
    h.columns.erase(h.columns.begin(), h.columns.begin() + 10);
    h.frame();
    EXPECT_EQ(h.imgui_table->ColumnsCount, 56);
    EXPECT_FALSE(h.table.columns_cut);
    EXPECT_EQ(log.take().find("Too many columns"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] ten million rows
// ---------------------------------------------------------------------------------------------

TEST(LogTableExactness, TenMillionRowsLandOnTheirRow) {
    constexpr std::size_t n = 10'000'000;
    constexpr std::size_t deep = 7'654'321;
    // Only two stretches of the ten million rows are filled: around the deep target and the last
    // 60. Those are the only rows these steps draw.
    test::SparseRows sparse(n);
    sparse.fill(deep - 10, deep + 60);
    sparse.fill(n - 60, n);
    TableHarness h;
    h.rows = sparse.rows();
    h.frame();
    h.frame();

    // Sticking to the bottom shows the last row, whole, and a click on it is a click on it.
    ASSERT_TRUE(h.table.visible_range.start);
    EXPECT_EQ(h.table.visible_range.end, n - 1);
    // The count of rows from the drawn start through the last row, n - 1.
    const std::size_t fit = n - *h.table.visible_range.start;
    // The bottom of the last row lies inside the table's outer rectangle, so the last row is shown
    // whole.
    EXPECT_LE(h.table.body_top() + static_cast<float>(fit) * kPitch, h.imgui_table->OuterRect.Max.y);
    // Clicks use Line's width to find Content, so Line's growth must finish first.
    for (int i = 0; i < 4; ++i) h.frame();  // the Line column grows to fit "10000000" first
    // Position fit - 1 is the last drawn row; the click must resolve to row n - 1 exactly.
    h.ui.click(h.cell(1, fit - 1), h.body());
    EXPECT_EQ(h.table.clicked_row, n - 1);

    // A target deep in the list lands at the top exactly.
    h.table.scroll_request = ScrollRequest{deep, false};
    h.frame();
    h.table.scroll_request.reset();
    EXPECT_EQ(h.table.visible_range.start, deep);
    EXPECT_EQ(h.table.top_row(), deep);
    h.ui.click(h.cell(1, 0), h.body());
    EXPECT_EQ(h.table.clicked_row, deep);
    // Five rows down from the top must be row deep + 5, with no off-by-one from rounding.
    h.ui.click(h.cell(1, 5), h.body());
    EXPECT_EQ(h.table.clicked_row, deep + 5);

    // One wheel step up moves three rows, not "about" three.
    h.ui.wheel(1.0f);
    h.frame();
    EXPECT_EQ(h.table.top_row(), deep - 3);

    // Dragging the scroll bar's thumb to the bottom reaches the last row again.
    const float bar_x = h.imgui_table->OuterRect.Max.x - ImGui::GetStyle().ScrollbarSize / 2;
    const float track_h = h.imgui_table->OuterRect.Max.y - h.table.body_top();
    // The fraction of the scroll range now above the view: the top row over the largest possible
    // top row, n - fit.
    const double at = static_cast<double>(deep - 3) / static_cast<double>(n - fit);
    // Places the pointer on the thumb, assuming a thumb about 40 points long whose centre travels
    // the track shortened by 20 points at each end.
    const float thumb_y = h.table.body_top() + static_cast<float>((track_h - 40.0f) * at) + 20.0f;
    h.ui.mouse_move({bar_x, thumb_y});
    h.frame();
    h.ui.mouse_down();
    h.frame();
    // Pressing on the thumb only grabs it; the top row is unchanged.
    EXPECT_EQ(h.table.top_row(), deep - 3);  // pressing on the thumb moves nothing
    // Dragging far below the track clamps the view at the end, so the last row is drawn again and
    // the top row is n - fit.
    h.ui.mouse_move({bar_x, h.imgui_table->OuterRect.Max.y + 500});
    h.frame();
    h.ui.mouse_up();
    h.frame();
    EXPECT_EQ(h.table.visible_range.end, n - 1);
    EXPECT_EQ(h.table.top_row(), n - fit);
}

}  // namespace
}  // namespace veltra
