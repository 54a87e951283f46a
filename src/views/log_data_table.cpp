// The log table.
//
// [SECTION] Drawing helpers
// [SECTION] Text forms
// [SECTION] LogDataTable::show
// [SECTION] Cells
//
// The body is a window of whole rows starting at top_, laid out by an ImGui table that never
// scrolls itself. ImGui keeps positions in float: 10 million rows of 22 points put the last row
// 220 million points down, where a float steps by 16 points, so neither ImGui's scroll offset nor
// its list clipper can address a row exactly there. Rows are therefore chosen by index (exact at
// any count), only the rows that fit are built, and the scroll bar is our own, mapping its thumb
// to a row index in double precision.

#include "views/log_data_table.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipeline/search.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/text/utf8.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::components::log_data_table";
constexpr float kMinScrolledHeight = 200.0f;
constexpr float kWheelRowsPerStep = 3.0f;
constexpr float kScrollbarMinThumb = 40.0f;
// A highlight lasts 6 whole seconds; the frame that ends it comes just after.
constexpr std::chrono::milliseconds kHighlightEnds{6050};

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing helpers
// ---------------------------------------------------------------------------------------------

ImU32 to_u32(Color32 c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

FontFamily family_named(std::string_view family) {
    if (family == "phosphor") return FontFamily::Phosphor;
    if (family == "phosphor-fill") return FontFamily::PhosphorFill;
    if (family == "monospace") return FontFamily::Monospace;
    return FontFamily::Proportional;
}

float text_style_size(TextStyle which, float fallback) {
    if (const ImGuiContext* ctx = ImGui::GetCurrentContext())
        if (const Style* st = style_of(*ctx))
            if (auto it = st->text_styles.find(which); it != st->text_styles.end()) return it->second.size;
    return fallback;
}

// The pixel rows of one frame's body, worked out once the header is laid out.
struct BodyGeometry {
    float top = 0.0f;     // screen y of the first row
    float bottom = 0.0f;  // screen y of the table's bottom
    std::size_t fit = 1;  // whole rows that fit
};

// ImGui takes the font zoom at the start of a frame, the program's sizes (pt) when the zoom is laid
// over the style: in the frame of a change they differ, and text measured then is off by the step.
bool zoom_settled() {
    const ImFont* font = ImGui::GetFont();
    return !font || font->FontSize <= 0.0f ||
           std::abs(ImGui::GetFontSize() / font->FontSize - pt(1.0f)) < 0.01f;
}

BodyGeometry body_geometry(float top, float bottom, float pitch) {
    BodyGeometry g{top, bottom, 1};
    const float h = bottom - top;
    if (h > pitch) g.fit = static_cast<std::size_t>(std::floor(h / pitch));
    return g;
}

std::size_t max_top_for(std::size_t rows, std::size_t fit) {
    return rows > fit ? rows - fit : 0;
}

struct Thumb {
    float top = 0.0f;
    float height = 0.0f;
};

Thumb thumb_for(const ImRect& track, std::size_t rows, std::size_t fit, std::size_t top) {
    const float track_h = track.GetHeight();
    const double share = rows ? static_cast<double>(fit) / static_cast<double>(rows) : 1.0;
    const float h = std::min(track_h, std::max(pt(kScrollbarMinThumb), static_cast<float>(track_h * share)));
    const std::size_t max_top = max_top_for(rows, fit);
    const double frac = max_top ? static_cast<double>(top) / static_cast<double>(max_top) : 0.0;
    return {track.Min.y + static_cast<float>((track_h - h) * frac), h};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Text forms
// ---------------------------------------------------------------------------------------------

std::string columns_cut_message(std::size_t visible) {
    return fmt::format("Too many columns: only the first {} of {} visible columns are shown",
                       kMaxDrawnColumns, visible);
}

std::string format_datetime(DateTime t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> hms{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    const std::int64_t ns = hms.subseconds().count();
    if (ns != 0) {
        if (ns % 1'000'000 == 0)
            out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            out += fmt::format(".{:06}", ns / 1'000);
        else
            out += fmt::format(".{:09}", ns);
    }
    out += " UTC";
    return out;
}

void no_highlighter_icon(float size) {
    const bool dark = current_visuals().dark_mode;
    const TextRun run{"\u23FA", FontId{size, FontFamily::Proportional},
                      dark ? Color32::rgb(49, 49, 53) : Color32::rgb(200, 200, 200), 0.0f};
    if (text_runs(std::span<const TextRun>(&run, 1))) ImGui::SetTooltip("No match");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] LogDataTable::show
// ---------------------------------------------------------------------------------------------

// The sizes and place of one frame's table, in pixels (the style's spacing is already zoomed).
struct LogDataTable::FrameLayout {
    float header_height = 0.0f;
    float pitch = 0.0f;  // a body row and the spacing under it
    ImVec2 origin;
    float table_h = 0.0f;
    ImRect table_rect;
    // The part of the table in view: the vertical scroll bar stays at its right edge.
    float view_right = 0.0f;
};

// The scroll bar of one frame: where it is, and what the pointer did to it.
struct LogDataTable::ScrollBarInput {
    float predicted_top = 0.0f;  // the first row's screen y, with last frame's header height
    ImRect track;
    bool shown = false;
    bool hovered = false;
    bool held = false;
    std::optional<std::size_t> dragged_top;
};

void LogDataTable::show(std::span<const LogDataPtr> rows, std::span<const ColumnDef> columns,
                        const std::unordered_set<LogColumn>* hidden) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const Visuals& visuals = current_visuals();
    set_cell_look(visuals);
    const std::vector<const ColumnDef*> drawn = drawn_columns(columns, hidden);
    const std::size_t n = rows.size();
    const std::optional<std::size_t> offset_row = take_offset_row(n);
    visible_range = VisibleRange{};

    const ImGuiID table_id = table_id_for(window, drawn);
    imgui_table_id_ = table_id;
    reset_columns_if_asked(table_id);
    if (window->SkipItems || drawn.empty()) {
        top_ = std::min(top_, max_top_for(n, 1));
        return;
    }

    const FrameLayout frame = layout_frame(window);
    const ScrollBarInput bar = scroll_bar_input(window, frame, n);
    const std::int64_t wheel_step = wheel_input(frame.table_rect);
    if (!begin_table(table_id, frame, drawn, visuals.striped)) return;

    BodyGeometry body = body_geometry(bar.predicted_top, frame.table_rect.Max.y, frame.pitch);
    if (n > 0) {
        ImGuiTable* table = ImGui::GetCurrentTable();
        ImGui::TableNextRow(ImGuiTableRowFlags_None, frame.pitch);
        body = body_geometry(table->RowPosY1, frame.table_rect.Max.y, frame.pitch);
        body_top_ = table->RowPosY1;
        header_bottom_ = table->RowPosY1 - frame.origin.y;
    }
    const std::size_t max_top = max_top_for(n, body.fit);
    place_top(bar.dragged_top, wheel_step, offset_row, max_top);
    draw_rows(rows, drawn, body.fit, frame.pitch);
    ImGui::EndTable();
    at_bottom_ = top_ >= max_top;

    remember_widths(table_id, frame.origin.x, drawn);
    if (bar.shown) draw_scroll_bar(window, bar, body.top, n, body.fit);
}

void LogDataTable::set_cell_look(const Visuals& visuals) {
    dark_ = visuals.dark_mode;
    hover_text_color_ = dark_ ? IM_COL32(240, 240, 240, 255) : IM_COL32(110, 110, 110, 255);
    mono_size_ = text_style_size(TextStyle::Monospace, ImGui::GetFont()->FontSize);
    mono_font_ = font_for(FontId{mono_size_, FontFamily::Monospace});
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pitch = pt(kLogRowHeight) + style.ItemSpacing.y;
    cell_height_ = std::min(pt(kLogRowHeight), pitch - 2.0f * style.CellPadding.y);
}

std::vector<const ColumnDef*> LogDataTable::drawn_columns(std::span<const ColumnDef> columns,
                                                          const std::unordered_set<LogColumn>* hidden) {
    std::vector<const ColumnDef*> drawn;
    drawn.reserve(columns.size());
    for (const ColumnDef& def : columns) {
        if (!def.visible) continue;
        if (hidden && hidden->contains(def.column)) continue;
        drawn.push_back(&def);
    }
    // ImGui's tables hold at most 64 columns (more stops the program): the rest are left out.
    if (drawn.size() > kMaxDrawnColumns) {
        if (cut_reported_ != drawn.size()) {
            VLOG_ERROR(kTarget, "{}", columns_cut_message(drawn.size()));
            columns_cut = drawn.size();
            cut_reported_ = drawn.size();
        }
        drawn.resize(kMaxDrawnColumns);
    } else {
        cut_reported_ = 0;
    }
    return drawn;
}

// The one-frame offset, as a row index: the row to put at the top. Reads the rows drawn last
// frame, so it runs before visible_range is built anew.
std::optional<std::size_t> LogDataTable::take_offset_row(std::size_t n) {
    if (scroll_request) {
        const auto [r, with_highlight] = *scroll_request;
        stick_to_bottom = false;
        if (with_highlight) {
            highlight = RowHighlight{r, ImGui::GetTime()};
            // A frame when the highlight has run out, also in a quiet tab with the pointer still.
            shell::request_repaint_after(kHighlightEnds);
        }
        const std::size_t s = visible_range.start.value_or(0);
        const std::size_t e = visible_range.end;
        if (r < s || r > e || !with_highlight) {
            VLOG_DEBUG(kTarget, "Scroll to row: {}. Current range: {}-{}.", r, s, e);
            return r;
        }
    } else if (scroll_to_end) {
        scroll_to_end = false;
        return n;
    }
    return std::nullopt;
}

// ImGui keeps a table's column state by position: a column shown before another would take over
// that column's width. The id names the drawn columns in their order instead, so each list of
// columns has a toolkit table of its own, and our widths are kept by column (widths_).
ImGuiID LogDataTable::table_id_for(ImGuiWindow* window, std::span<const ColumnDef* const> drawn) const {
    ImGuiID id = window->GetID("log_table");
    for (const ColumnDef* def : drawn) {
        const std::size_t h = def->column.hash();
        id = ImHashData(&h, sizeof h, id);
    }
    return id;
}

void LogDataTable::reset_columns_if_asked(ImGuiID table_id) {
    if (!reset_state) return;
    if (ImGuiTable* t = ImGui::TableFindByID(table_id)) t->IsResetAllRequest = true;
    widths_.clear();
    reset_state = false;
}

// The space left in the window, at least the minimum scrolled height, and as wide as the cells
// drawn last frame reach, so a long line can be scrolled to sideways.
LogDataTable::FrameLayout LogDataTable::layout_frame(ImGuiWindow* window) const {
    FrameLayout f;
    f.header_height = pt(text_style_size(TextStyle::Heading, 20.0f));
    f.pitch = pt(kLogRowHeight) + ImGui::GetStyle().ItemSpacing.y;
    f.origin = window->DC.CursorPos;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    f.table_h = std::max(avail.y, pt(kMinScrolledHeight));
    const float table_w = std::max({avail.x, content_width_, 1.0f});
    f.table_rect = ImRect(f.origin, ImVec2(f.origin.x + table_w, f.origin.y + f.table_h));
    f.view_right = std::clamp(window->InnerClipRect.Max.x, f.origin.x + 1.0f, f.table_rect.Max.x);
    return f;
}

// The scroll bar claims the pointer before the cells beneath it, so it is submitted first, with
// last frame's header height; the header does not change height between frames.
LogDataTable::ScrollBarInput LogDataTable::scroll_bar_input(ImGuiWindow* window, const FrameLayout& frame,
                                                            std::size_t n) {
    const float bar_w = ImGui::GetStyle().ScrollbarSize;
    const BodyGeometry predicted =
        body_geometry(frame.origin.y + (header_bottom_ > 0.0f ? header_bottom_ : frame.header_height),
                      frame.table_rect.Max.y, frame.pitch);
    ScrollBarInput bar;
    bar.predicted_top = predicted.top;
    bar.track = ImRect(ImVec2(frame.view_right - bar_w, predicted.top),
                       ImVec2(frame.view_right, frame.table_rect.Max.y));
    const ImGuiID bar_id = window->GetID("log_table_scrollbar");
    bar.shown = n > predicted.fit;
    if (!bar.shown || !ImGui::ItemAdd(bar.track, bar_id)) return bar;

    const ImRect& track = bar.track;
    const bool pressed =
        ImGui::ButtonBehavior(track, bar_id, &bar.hovered, &bar.held, ImGuiButtonFlags_PressedOnClick);
    const std::size_t bar_max_top = max_top_for(n, predicted.fit);
    const Thumb thumb = thumb_for(track, n, predicted.fit, std::min(top_, bar_max_top));
    const float span = track.GetHeight() - thumb.height;
    const float mouse_y = ImGui::GetIO().MousePos.y;
    // Pointer movement is measured from where the drag began, so a press that does not move
    // leaves the top row where it was, however many rows there are.
    if (pressed) {
        grab_top_ = std::min(top_, bar_max_top);
        if (mouse_y < thumb.top || mouse_y >= thumb.top + thumb.height) {
            const float to =
                std::clamp(mouse_y - thumb.height / 2.0f - track.Min.y, 0.0f, std::max(span, 0.0f));
            grab_top_ =
                span > 0.0f
                    ? static_cast<std::size_t>(std::llround(to / span * static_cast<double>(bar_max_top)))
                    : 0;
        }
        grab_y_ = mouse_y;
        bar.dragged_top = grab_top_;
    } else if (bar.held && span > 0.0f) {
        const double moved = static_cast<double>(mouse_y - grab_y_) / span * static_cast<double>(bar_max_top);
        const double to =
            std::clamp(static_cast<double>(grab_top_) + moved, 0.0, static_cast<double>(bar_max_top));
        bar.dragged_top = static_cast<std::size_t>(std::llround(to));
    }
    return bar;
}

// The wheel over the table moves whole rows; a fraction waits for the next movement. With Shift
// the wheel scrolls sideways (ImGui moves the enclosing area), not through rows.
std::int64_t LogDataTable::wheel_input(const ImRect& table_rect) {
    const float wheel = ImGui::GetIO().KeyShift ? 0.0f : ImGui::GetIO().MouseWheel;
    if (wheel == 0.0f || !ImGui::IsWindowHovered() ||
        !ImGui::IsMouseHoveringRect(table_rect.Min, table_rect.Max))
        return 0;
    wheel_rows_ -= wheel * kWheelRowsPerStep;
    const auto step = static_cast<std::int64_t>(wheel_rows_);
    wheel_rows_ -= static_cast<float>(step);
    return step;
}

// The ImGui table with its columns and the header row; false when ImGui draws nothing of it.
bool LogDataTable::begin_table(ImGuiID table_id, const FrameLayout& frame,
                               std::span<const ColumnDef* const> drawn, bool striped) {
    // The widths are ours (widths_), so ImGui's saved settings would only bring back stale ones.
    ImGuiTableFlags flags =
        ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    if (striped) flags |= ImGuiTableFlags_RowBg;
    if (!ImGui::BeginTableEx("log_table", table_id, static_cast<int>(drawn.size()), flags,
                             ImVec2(frame.table_rect.GetWidth(), frame.table_h))) {
        return false;
    }
    for (const ColumnDef* def : drawn) {
        ImGuiTableColumnFlags cf = ImGuiTableColumnFlags_NoClip;
        float init = 0.0f;
        if (def->width.kind == ColumnWidth::Kind::Remainder) {
            cf |= ImGuiTableColumnFlags_WidthStretch;
            init = 1.0f;
        } else {
            cf |= ImGuiTableColumnFlags_WidthFixed;
            init = pt(def->width.initial);
        }
        ImGui::TableSetupColumn(def->name.c_str(), cf, init);
    }
    fit_columns(drawn);

    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, frame.header_height);
    for (std::size_t c = 0; c < drawn.size(); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        ImGui::TextUnformatted(drawn[c]->name.data(), drawn[c]->name.data() + drawn[c]->name.size());
    }
    return true;
}

// Where the body starts this frame: the user's own scrolling, then the owner's offset, then the
// stick to the bottom while the last frame ended there.
void LogDataTable::place_top(std::optional<std::size_t> dragged_top, std::int64_t wheel_step,
                             std::optional<std::size_t> offset_row, std::size_t max_top) {
    if (dragged_top) top_ = *dragged_top;
    if (wheel_step < 0) {
        const auto up = static_cast<std::size_t>(-wheel_step);
        top_ = std::min(top_, max_top);
        top_ = top_ > up ? top_ - up : 0;
        at_bottom_ = false;
    } else if (wheel_step > 0) {
        top_ += static_cast<std::size_t>(wheel_step);
    }
    if (dragged_top && *dragged_top < max_top) at_bottom_ = false;
    if (offset_row) top_ = *offset_row;
    if (stick_to_bottom && at_bottom_) top_ = max_top;
    top_ = std::min(top_, max_top);
}

// The rows that fit from top_, building visible_range. The first row's ImGui row is already begun.
void LogDataTable::draw_rows(std::span<const LogDataPtr> rows, std::span<const ColumnDef* const> drawn,
                             std::size_t fit, float pitch) {
    if (rows.empty()) return;
    const std::size_t end = std::min(rows.size(), top_ + fit);
    for (std::size_t i = top_; i < end; ++i) {
        if (i != top_) ImGui::TableNextRow(ImGuiTableRowFlags_None, pitch);
        visible_range.start = visible_range.start.value_or(i);
        visible_range.end = std::max(visible_range.end, i);
        ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i)));
        for (std::size_t c = 0; c < drawn.size(); ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            ImGui::PushID(static_cast<int>(c));
            draw_cell(*drawn[c], i, rows[i]);
            ImGui::PopID();
        }
        ImGui::PopID();
    }
}

// Learns the automatic columns' widths from what this frame drew, and how far right its cells
// reached (their widths are measured as they are drawn).
void LogDataTable::remember_widths(ImGuiID table_id, float origin_x,
                                   std::span<const ColumnDef* const> drawn) {
    ImGuiTable* t = ImGui::TableFindByID(table_id);
    if (!t) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    // An automatic column the user has not sized grows to what it drew in this frame; not in the
    // frame of a zoom change, whose text ImGui still draws at the old zoom.
    const float px = pt(1.0f);
    for (std::size_t c = 0;
         zoom_settled() && c < drawn.size() && c < static_cast<std::size_t>(t->ColumnsCount); ++c) {
        if (drawn[c]->width.kind != ColumnWidth::Kind::Auto) continue;
        const ImGuiTableColumn& col = t->Columns[static_cast<int>(c)];
        ColumnMemory& mem = widths_[drawn[c]->column];
        const float content = std::max(col.ContentMaxXUnfrozen, col.ContentMaxXFrozen) - col.WorkMinX;
        if (!mem.user_sized && content > 0.0f) mem.width_pt = std::max(mem.width_pt, std::ceil(content) / px);
    }
    // The stretch column's text decides how far the table reaches; a fixed column only when its
    // text runs past its own right edge and no stretch column stands before it: a wider table
    // widens that stretch column and moves the fixed column, text and all, just as far, so its
    // end would never come into reach and the table would grow frame after frame. Room for the
    // vertical scroll bar after the last character.
    float right = 0.0f;
    bool after_stretch = false;
    for (int c = 0; c < t->ColumnsCount; ++c) {
        const ImGuiTableColumn& col = t->Columns[c];
        const float end = col.ContentMaxXUnfrozen + style.CellPadding.x;
        const bool stretch = (col.Flags & ImGuiTableColumnFlags_WidthStretch) != 0;
        if (stretch || (end > col.MaxX && !after_stretch)) right = std::max(right, end + style.ScrollbarSize);
        after_stretch |= stretch;
    }
    const float reach = right > origin_x ? right - origin_x : 0.0f;
    // ImGui sizes the enclosing area from the frame before: a new width shows two frames on.
    if (std::abs(reach - content_width_) > 0.5f) {
        content_width_ = reach;
        width_frames_ = 2;
    }
    if (width_frames_ > 0) {
        --width_frames_;
        shell::request_repaint();
    }
}

void LogDataTable::draw_scroll_bar(ImGuiWindow* window, const ScrollBarInput& input, float body_top,
                                   std::size_t n, std::size_t fit) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImRect bar(ImVec2(input.track.Min.x, body_top), input.track.Max);
    const Thumb thumb = thumb_for(bar, n, fit, top_);
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bar.Min, bar.Max, ImGui::GetColorU32(ImGuiCol_ScrollbarBg), style.ScrollbarRounding);
    const ImGuiCol grab = input.held      ? ImGuiCol_ScrollbarGrabActive
                          : input.hovered ? ImGuiCol_ScrollbarGrabHovered
                                          : ImGuiCol_ScrollbarGrab;
    dl->AddRectFilled(ImVec2(bar.Min.x + 1.0f, thumb.top), ImVec2(bar.Max.x - 1.0f, thumb.top + thumb.height),
                      ImGui::GetColorU32(grab), style.ScrollbarRounding);
}

// Automatic columns start at their suggested width (and never narrower than their header) and grow
// to fit what they show, until the user gives one a width of their own; reset_state forgets that.
// The widths are kept by column, not by position, so a column keeps its own width whatever is
// shown, hidden or moved around it. They are kept in points and follow the zoom.
void LogDataTable::fit_columns(std::span<const ColumnDef* const> drawn) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    const float px = pt(1.0f);
    // The border the user dragged is applied by ImGui as the table begins. A drag on a stretch
    // column's right border sizes the fixed column after it. A fixed column's border with a stretch
    // column before it and another column after it moves the border between the two: ImGui takes
    // the width from the column after, which is the user's doing too. Learning only the dragged
    // column and handing the other its old width back would take the width from the stretch column
    // instead, moving the dragged column's left edge, and the next frame the held border would
    // measure it that much wider again. So every column ImGui changed in a resize becomes the user's.
    int user_col = table->LastResizedColumn;
    if (user_col >= 0 && (table->Columns[user_col].Flags & ImGuiTableColumnFlags_WidthStretch))
        user_col = table->Columns[user_col].NextEnabledColumn;
    const bool resized = user_col >= 0 && handed_table_ == table->ID;
    if (handed_table_ != table->ID) {
        handed_table_ = table->ID;
        handed_.clear();
    }
    handed_.resize(drawn.size(), -1.0f);
    for (std::size_t c = 0; c < drawn.size(); ++c) {
        const ColumnDef& def = *drawn[c];
        if (def.width.kind != ColumnWidth::Kind::Auto) continue;
        ImGuiTableColumn& col = table->Columns[static_cast<int>(c)];
        ColumnMemory& mem = widths_[def.column];
        const bool changed = static_cast<int>(c) == user_col || (resized && col.WidthRequest != handed_[c]);
        if (changed && col.WidthRequest > 0.0f) {
            mem.width_pt = col.WidthRequest / px;
            mem.user_sized = true;
        }
        if (!mem.user_sized && zoom_settled()) {
            const float header = ImGui::CalcTextSize(def.name.c_str()).x / px;
            mem.width_pt = std::max({mem.width_pt, def.width.initial, std::ceil(header)});
        }
        const float want = std::round(mem.width_pt * px);
        if (col.WidthRequest != want) {
            col.WidthRequest = want;
            col.AutoFitQueue = 0;
        }
        handed_[c] = want;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cells
// ---------------------------------------------------------------------------------------------

std::optional<std::string> cell_text(const ColumnDef& def, const LogData& row, std::size_t i) {
    switch (def.column.kind()) {
        case LogColumn::Kind::Line:
            return fmt::format_int(static_cast<unsigned long long>(i) + 1).str();
        case LogColumn::Kind::Timestamp:
            if (auto dt = row.datetime()) return format_datetime(*dt);
            return std::nullopt;
        case LogColumn::Kind::Content:
            return std::string(row.line());
        case LogColumn::Kind::Custom: {
            auto cols = row.columns.read();
            if (const std::string* v = cols->get(def.column.key())) return *v;
            return def.is_default ? std::string(row.line()) : std::string();
        }
        case LogColumn::Kind::Matches:
        case LogColumn::Kind::Actions:
            break;
    }
    return std::nullopt;
}

std::vector<MatchIcon> match_icons(const LogData& row) {
    std::vector<SearchPtr> live = row.matches.read()->live();
    std::vector<MatchIcon> out;
    out.reserve(live.size());
    for (const SearchPtr& s : live) {
        auto label = s->label.read();
        out.push_back(MatchIcon{label->icon, label->color});
    }
    return out;
}

std::string match_names(const LogData& row) {
    std::vector<SearchPtr> live = row.matches.read()->live();
    std::string names;
    for (std::size_t k = 0; k < live.size(); ++k) {
        if (k) names += " / ";
        names += live[k]->label.read()->name;
    }
    return names;
}

void LogDataTable::draw_cell(const ColumnDef& def, std::size_t i, const LogDataPtr& row) {
    switch (def.column.kind()) {
        case LogColumn::Kind::Line: {
            const std::string text = *cell_text(def, *row, i);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                                 std::max(0.0f, (cell_height_ - ImGui::GetFontSize()) / 2.0f));
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            break;
        }
        case LogColumn::Kind::Matches: {
            const float size = get_body_font_size() + 1.0f;
            const std::vector<MatchIcon> icons = match_icons(*row);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (cell_height_ - pt(size)) / 2.0f));
            if (icons.empty()) {
                no_highlighter_icon(size);
                break;
            }
            // Every icon after the first starts half an icon back, so they overlap.
            std::vector<TextRun> runs;
            runs.reserve(icons.size());
            for (std::size_t k = 0; k < icons.size(); ++k) {
                TextRun run{{},
                            FontId{size, FontFamily::Proportional},
                            icons[k].color,
                            k == 0 ? 0.0f : 1.0f - size / 2.0f};
                append_utf8(run.text, icons[k].icon);
                runs.push_back(std::move(run));
            }
            if (text_runs(runs)) {
                const std::string names = match_names(*row);
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(names.data(), names.data() + names.size());
                ImGui::EndTooltip();
            }
            break;
        }
        case LogColumn::Kind::Actions:
            draw_actions_button(*row);
            break;
        case LogColumn::Kind::Content:
            // The line is drawn where it lies, its block held for the whole statement: no copy,
            // which matters for long lines.
            detail_view_click_handler(highlight_text(row->line(), i), i, row->id(), row);
            break;
        case LogColumn::Kind::Timestamp:
        case LogColumn::Kind::Custom: {
            const std::optional<std::string> text = cell_text(def, *row, i);
            if (text) detail_view_click_handler(highlight_text(*text, i), i, row->id(), row);
            break;
        }
    }
}

void LogDataTable::draw_actions_button(const LogData& row) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const StyledText glyph = icon("\uEA77");
    const float points = glyph.size.value_or(14.0f);
    ImFont* font = font_for(FontId{points, family_named(glyph.family)});
    const float size = pt(points);
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* b = glyph.text.data();
    const char* e = b + glyph.text.size();
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + ts.x + style.FramePadding.x * 2.0f, pos.y + cell_height_));
    const ImGuiID id = window->GetID("show_in_log");
    ImGui::ItemSize(bb.GetSize());
    if (!ImGui::ItemAdd(bb, id)) return;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImGuiCol fill = held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button;
    ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(fill), false, style.FrameRounding);
    if (hovered)
        window->DrawList->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0,
                                  0.4f);
    const ImU32 text_col = hovered ? hover_text_color_ : ImGui::GetColorU32(ImGuiCol_Text);
    window->DrawList->AddText(font, size,
                              ImVec2(std::round(bb.Min.x + style.FramePadding.x),
                                     std::round(bb.Min.y + (bb.GetHeight() - ts.y) / 2.0f)),
                              text_col, b, e);
    if (hovered) ImGui::SetTooltip("Show in log");
    if (pressed) row_action = RowAction::show_in_log(row.id());
}

CellText LogDataTable::highlight_text(std::string_view text, std::size_t row) {
    CellText out{text, std::nullopt};
    if (highlight.since) {
        if (highlight.row == row)
            out.background = dark_ ? Color32::rgb(126, 124, 2) : Color32::rgb(226, 224, 102);
        // Whole seconds: the highlight ends in the first cell drawn 6 s or more after it began,
        // which still has the colour; the next frame shows the row without it.
        if (std::floor(ImGui::GetTime() - *highlight.since) > 5.0) {
            highlight.since.reset();
            shell::request_repaint();
        }
    }
    return out;
}

void add_visible_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, std::uint32_t col,
                      std::string_view text) {
    // The glyph walk below follows ImFont::RenderText step for step (pixel-aligned origin, '\r'
    // skipped, tab and missing glyphs through FindGlyph), so a short text gives the very same
    // vertices; only glyphs wholly outside the clip rectangle are never reserved.
    if ((col & IM_COL32_A_MASK) == 0 || text.empty()) return;
    if (!font) font = ImGui::GetFont();
    if (size == 0.0f) size = font->FontSize;
    const ImVec4 clip = dl->_CmdHeader.ClipRect;
    const float scale = size / font->FontSize;
    const float line_height = font->FontSize * scale;
    // No glyph reaches this far left of its pen position, so past it the rest of a line is hidden.
    const float overhang = line_height * 2.0f;
    const ImU32 col_untinted = col | ~IM_COL32_A_MASK;
    const float left = std::floor(pos.x);
    float y = std::floor(pos.y);
    const char* s = text.data();
    const char* const end = s + text.size();
    while (s < end && y <= clip.w) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        const char* line_end = nl ? nl : end;
        if (y + line_height >= clip.y) {
            float x = left;
            while (s < line_end && x <= clip.z + overhang) {
                unsigned int c = static_cast<unsigned char>(*s);
                if (c < 0x80) {
                    s += 1;
                } else {
                    s += ImTextCharFromUtf8(&c, s, line_end);
                    if (c == 0) return;
                }
                if (c == '\r') continue;
                const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
                if (!glyph) continue;
                if (glyph->Visible) {
                    const float x1 = x + glyph->X0 * scale;
                    const float x2 = x + glyph->X1 * scale;
                    if (x1 <= clip.z && x2 >= clip.x) {
                        dl->PrimReserve(6, 4);
                        dl->PrimRectUV(ImVec2(x1, y + glyph->Y0 * scale), ImVec2(x2, y + glyph->Y1 * scale),
                                       ImVec2(glyph->U0, glyph->V0), ImVec2(glyph->U1, glyph->V1),
                                       glyph->Colored ? col_untinted : col);
                    }
                }
                x += glyph->AdvanceX * scale;
            }
        }
        if (!nl) break;
        s = nl + 1;
        y += line_height;
    }
}

ImVec2 LogDataTable::cell_text_size(ImGuiID id, ImFont* font, float size, std::string_view text) {
    const char* b = text.data();
    const char* e = b + text.size();
    // A screen of normal cells is measured every frame; only texts this long are worth remembering.
    constexpr std::size_t kRemember = 4096;
    if (text.size() < kRemember) return font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
    const std::size_t fingerprint = std::hash<std::string_view>{}(text.substr(0, 256)) ^
                                    (std::hash<std::string_view>{}(text.substr(text.size() - 256)) << 1);
    auto it = measured_.find(id);
    if (it != measured_.end() && it->second.font == font && it->second.size == size &&
        it->second.length == text.size() && it->second.fingerprint == fingerprint)
        return it->second.extent;
    if (measured_.size() >= 512) measured_.clear();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
    measured_[id] = MeasuredText{font, size, text.size(), fingerprint, extent};
    return extent;
}

void LogDataTable::detail_view_click_handler(const CellText& text, std::size_t row, const Uuid& row_id,
                                             const LogDataPtr& shared_row) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImFont* font = mono_font_ ? mono_font_ : ImGui::GetFont();
    const float size = mono_font_ ? pt(mono_size_) : ImGui::GetFontSize();
    const char* b = text.text.data();
    const char* e = b + text.text.size();
    const ImGuiID id = window->GetID("cell");
    const ImVec2 ts = cell_text_size(id, font, size, text.text);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + ts.x, pos.y + cell_height_));
    ImGui::ItemSize(bb.GetSize());
    if (!ImGui::ItemAdd(bb, id)) return;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const ImVec2 text_pos(std::round(bb.Min.x), std::round(bb.Min.y + (bb.GetHeight() - ts.y) / 2.0f));
    if (text.background)
        window->DrawList->AddRectFilled(text_pos, ImVec2(text_pos.x + ts.x, text_pos.y + ts.y),
                                        to_u32(*text.background));
    const ImU32 col = hovered ? hover_text_color_ : ImGui::GetColorU32(ImGuiCol_Text);
    if (b != e) add_visible_text(window->DrawList, font, size, text_pos, col, text.text);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (pressed) {
        clicked_row = row;
        row_action = RowAction::clicked(row_id);
    }
    if (begin_popup_context_item()) {
        if (ImGui::Button("Configure custom columns")) {
            context_action = ContextMenuAction{ContextMenuAction::Kind::ConfigureCustomColumns, shared_row};
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

}  // namespace veltra
