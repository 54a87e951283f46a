#pragma once
// The log table widget: virtual rows of a tab, its columns (log_columns.hpp) and what the user did.

#include <imgui.h>

#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/log_columns.hpp"
#include "pipeline/log_processor.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/color.hpp"
#include "platform/text/uuid.hpp"

struct ImFont;
struct ImGuiWindow;
struct ImRect;

namespace veltra {

struct Visuals;

// What the user did to one row, by the row's id.
struct RowAction {
    enum class Kind : std::uint8_t {
        ShowInLog,  // the Actions button
        Clicked,    // a click on a text cell
    };
    Kind kind = Kind::Clicked;
    Uuid row_id;

    static RowAction show_in_log(Uuid id) { return {Kind::ShowInLog, id}; }
    static RowAction clicked(Uuid id) { return {Kind::Clicked, id}; }
    bool operator==(const RowAction&) const = default;
};

// Chosen in a row's context menu.
struct ContextMenuAction {
    enum class Kind : std::uint8_t { ConfigureCustomColumns };
    Kind kind = Kind::ConfigureCustomColumns;
    LogDataPtr row;
};

// The rows the body built in the last frame; no start and end 0 when it built none.
struct VisibleRange {
    std::optional<std::size_t> start;
    std::size_t end = 0;
    bool operator==(const VisibleRange&) const = default;
};

// A row to bring into view in this frame; with highlight it scrolls only when the row is outside
// the rows drawn last frame, without it always puts the row at the top.
struct ScrollRequest {
    std::size_t row = 0;
    bool highlight = false;
    bool operator==(const ScrollRequest&) const = default;
};

struct RowHighlight {
    std::size_t row = 0;
    std::optional<double> since;  // ImGui time in seconds; cleared when the highlight ends
};

// A cell's text, drawn in the monospace font, with a background while its row is highlighted.
struct CellText {
    std::string_view text;
    std::optional<Color32> background;
};

// The Timestamp cell text: 2024-05-01 10:20:30.123456789 UTC, with the fewest of 3, 6 or 9
// fraction digits that show the value exactly, and no fraction for whole seconds.
std::string format_datetime(DateTime t);

// The text of a Line, Timestamp, Content or Custom cell of row i. None: the cell stays empty and
// is not clickable (a Timestamp cell of a row without a parsed date-time, and the other kinds).
std::optional<std::string> cell_text(const ColumnDef& def, const LogData& row, std::size_t i);

// One marker of the Matches cell: a live search's icon in its colour.
struct MatchIcon {
    char32_t icon = U'\u23FA';
    Color32 color;
    bool operator==(const MatchIcon&) const = default;
};
// The markers of the searches that match the row and still exist, in the row's order; empty
// when there are none (the cell then shows the no-match marker).
std::vector<MatchIcon> match_icons(const LogData& row);
// The Matches tooltip: the names of those searches joined with " / ".
std::string match_names(const LogData& row);

// Draws the text as ImDrawList::AddText would, but emits and reserves only the glyphs inside the
// draw list's clip rectangle, so a line of many megabytes costs a screen's width of vertices.
void add_visible_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, std::uint32_t col,
                      std::string_view text);

// Inner height of a body row, and the rows' pitch is this plus the style's vertical item spacing.
inline constexpr float kLogRowHeight = 18.0f;
// The most columns a table draws (ImGui's own limit); further visible columns are left out.
inline constexpr std::size_t kMaxDrawnColumns = 64;
// What the user is told when `visible` columns were more than a table draws.
std::string columns_cut_message(std::size_t visible);

// A log table's state between frames.
//
// Rows are addressed by index everywhere, never by pixel offset: ImGui keeps positions in float,
// which cannot tell neighbouring rows apart a few million rows down. The body is a window of the
// rows that fit, starting at top_row(), with a scroll bar of our own over the whole list.
class LogDataTable {
  public:
    // Owner protocol: set scroll_request (and, as needed, stick_to_bottom, scroll_to_end,
    // reset_state) before show(); afterwards read visible_range, take clicked_row and
    // context_action, or read row_action.
    std::optional<std::size_t> clicked_row;
    VisibleRange visible_range;
    RowHighlight highlight;
    std::optional<ScrollRequest> scroll_request;
    bool stick_to_bottom = true;
    bool scroll_to_end = false;  // one-shot, acts only in a frame without a scroll request
    bool reset_state = false;    // one-shot: forget the column widths the user gave
    std::optional<RowAction> row_action;
    std::optional<ContextMenuAction> context_action;
    // Set when show() first left columns out for a new number of visible columns: how many
    // were visible. The owner takes it to tell the user.
    std::optional<std::size_t> columns_cut;

    // Draws the table into the current window, filling the space left (at least 200 high). The
    // caller holds the row list's read lock for the whole call. `hidden` columns are never drawn.
    void show(std::span<const LogDataPtr> rows, std::span<const ColumnDef> columns,
              const std::unordered_set<LogColumn>* hidden = nullptr);

    // The cell text with the highlight background when `row` is the highlighted row; the first
    // such call 6 s or more after the highlight began ends it.
    CellText highlight_text(std::string_view text, std::size_t row);

    // Draws the text as a frameless clickable cell with the row's context menu.
    void detail_view_click_handler(const CellText& text, std::size_t row, const Uuid& row_id,
                                   const LogDataPtr& shared_row);

    // The row drawn at the top of the body, and the screen y of its top edge, in the last frame.
    std::size_t top_row() const { return top_; }
    float body_top() const { return body_top_; }
    // The toolkit's id of the table drawn last: one for each list of drawn columns, so that each
    // column's toolkit state is its own and never the state of a column that stood at its place.
    ImGuiID imgui_table_id() const { return imgui_table_id_; }

  private:
    // What an automatic column keeps of its own, whatever is shown, hidden or moved around it.
    struct ColumnMemory {
        float width_pt = 0.0f;  // in points, so a zoom change resizes it with the text
        bool user_sized = false;
    };

    struct FrameLayout;
    struct ScrollBarInput;

    // The steps of show(), in the order it runs them.
    void set_cell_look(const Visuals& visuals);
    std::vector<const ColumnDef*> drawn_columns(std::span<const ColumnDef> columns,
                                                const std::unordered_set<LogColumn>* hidden);
    std::optional<std::size_t> take_offset_row(std::size_t n);
    ImGuiID table_id_for(ImGuiWindow* window, std::span<const ColumnDef* const> drawn) const;
    void reset_columns_if_asked(ImGuiID table_id);
    FrameLayout layout_frame(ImGuiWindow* window) const;
    ScrollBarInput scroll_bar_input(ImGuiWindow* window, const FrameLayout& frame, std::size_t n);
    std::int64_t wheel_input(const ImRect& table_rect);
    bool begin_table(ImGuiID table_id, const FrameLayout& frame, std::span<const ColumnDef* const> drawn,
                     bool striped);
    void place_top(std::optional<std::size_t> dragged_top, std::int64_t wheel_step,
                   std::optional<std::size_t> offset_row, std::size_t max_top);
    void draw_rows(std::span<const LogDataPtr> rows, std::span<const ColumnDef* const> drawn, std::size_t fit,
                   float pitch);
    void remember_widths(ImGuiID table_id, float origin_x, std::span<const ColumnDef* const> drawn);
    void draw_scroll_bar(ImGuiWindow* window, const ScrollBarInput& input, float body_top, std::size_t n,
                         std::size_t fit);

    void fit_columns(std::span<const ColumnDef* const> drawn);
    void draw_cell(const ColumnDef& def, std::size_t i, const LogDataPtr& row);
    void draw_actions_button(const LogData& row);
    ImVec2 cell_text_size(ImGuiID id, ImFont* font, float size, std::string_view text);

    std::size_t top_ = 0;
    bool at_bottom_ = true;  // the last frame ended showing the last row
    // How wide the cells drawn last frame reach, from the table's left edge: the table is made
    // at least this wide, so its area scrolls sideways to the end of the longest line in view.
    float content_width_ = 0.0f;
    int width_frames_ = 0;          // frames still to draw until a new content width has taken effect
    std::size_t cut_reported_ = 0;  // the visible-column count last reported in columns_cut
    float wheel_rows_ = 0.0f;       // wheel movement not yet turned into whole rows
    float header_bottom_ = 0.0f;    // last frame: distance from the table's top to the first row
    float grab_y_ = 0.0f;           // pointer y where the scroll bar drag began
    std::size_t grab_top_ = 0;      // top row when it began
    float body_top_ = 0.0f;
    std::unordered_map<LogColumn, ColumnMemory> widths_;
    // The widths in pixels handed to the toolkit's table last frame, by drawn column, and which
    // table: a width the toolkit changed since then, in a frame of a dragged border, was the drag's.
    std::vector<float> handed_;
    ImGuiID handed_table_ = 0;
    ImGuiID imgui_table_id_ = 0;

    // Set at the start of show() from the current style.
    ImFont* mono_font_ = nullptr;
    float mono_size_ = 13.0f;
    float cell_height_ = kLogRowHeight;
    std::uint32_t hover_text_color_ = 0;
    bool dark_ = false;

    // Measured sizes of long cell texts, so a huge line is not measured again every frame.
    struct MeasuredText {
        ImFont* font = nullptr;
        float size = 0.0f;
        std::size_t length = 0;
        std::size_t fingerprint = 0;
        ImVec2 extent;
    };
    std::unordered_map<ImGuiID, MeasuredText> measured_;
};

// The no-match marker of the Matches column.
void no_highlighter_icon(float size);

}  // namespace veltra
