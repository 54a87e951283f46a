/*
 * Helpers shared by the views. They convert Unix seconds to DateTime, read the font size and the
 * point-to-pixel scale from ImGui's IO, and compute rectangles centred on the display or in the
 * current window. inside() clamps a rectangle into the main viewport's work area; it serves both a
 * single window and the rescaling of every top-level window after a zoom change.
 */
#include "views/ui_helpers.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>

namespace veltra {

std::optional<DateTime> datetime_from_timestamp(std::int64_t secs) {
    using namespace std::chrono;
    // Day number 1 is 0001-01-01; 1970-01-01 is day 719163.
    constexpr std::int64_t kEpochDay = 719163;
    // Integer division truncates towards zero, so a negative secs leaves a negative remainder,
    // which the step below moves into the previous day. Example: secs of -1 gives day 0 and
    // remainder -1, then day -1 and second 86399.
    std::int64_t day = secs / 86400;
    std::int64_t second_of_day = secs % 86400;
    if (second_of_day < 0) {
        --day;
        second_of_day += 86400;
    }
    // The day number, counted from 0001-01-01, must fit in a signed 32-bit value.
    if (day + kEpochDay < INT32_MIN || day + kEpochDay > INT32_MAX) return std::nullopt;
    // The whole seconds that DateTime's signed 64-bit nanoseconds can hold (1677 to 2262).
    constexpr std::int64_t kMaxSecs = std::numeric_limits<DateTime::rep>::max() / 1'000'000'000;
    if (secs < -kMaxSecs || secs > kMaxSecs) return std::nullopt;
    return DateTime{seconds{day * 86400 + second_of_day}};
}

float get_body_font_size() {
    const ImFont* body = ImGui::GetIO().FontDefault;
    return body ? body->FontSize : 14.0f;
}

float get_row_height() {
    return get_body_font_size() * 1.4f;
}

// The factor ImGui scales its own fonts by (the zoom that apply_zoom laid over this frame), so text
// drawn at a size of the program's and text drawn by ImGui always agree.
float pt(float points) {
    // Without a current context there is no zoom to apply, and the points are returned unchanged.
    return ImGui::GetCurrentContext() ? points * ImGui::GetIO().FontGlobalScale : points;
}

std::pair<ImVec2, ImVec2> get_wnd_center_pos(float w, float h) {
    const ImGuiViewport* screen = ImGui::GetMainViewport();
    const float cx = screen->Pos.x + screen->Size.x / 2.0f;
    const float cy = screen->Pos.y + screen->Size.y / 2.0f;
    return {ImVec2(w, h), ImVec2(cx - w / 2.0f, cy - h / 2.0f)};
}

namespace {

std::pair<ImVec2, ImVec2> free_rect() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    return {min, ImVec2(min.x + avail.x, min.y + avail.y)};
}

}  // namespace

std::pair<ImVec2, ImVec2> get_rect_center_pos(float w) {
    const auto [min, max] = free_rect();
    const float cx = (min.x + max.x) / 2.0f;
    const float cy = (min.y + max.y) / 2.0f;
    // The height is fixed at 400 points whatever space is free, so the rectangle can reach past
    // the free region.
    const float h = pt(400.0f);
    return {ImVec2(w, h), ImVec2(cx - w / 2.0f, cy - h / 2.0f)};
}

namespace {

std::pair<ImVec2, ImVec2> inside(const ImGuiViewport& screen, ImVec2 size, ImVec2 pos) {
    const ImVec2 min = screen.WorkPos;
    const ImVec2 max(min.x + screen.WorkSize.x, min.y + screen.WorkSize.y);
    // Shrinking first keeps max minus size at or above min, which std::clamp needs, since its
    // lower bound must not exceed its upper bound.
    size = ImVec2(std::min(size.x, max.x - min.x), std::min(size.y, max.y - min.y));
    pos = ImVec2(std::clamp(pos.x, min.x, max.x - size.x), std::clamp(pos.y, min.y, max.y - size.y));
    return {size, pos};
}

}  // namespace

std::pair<ImVec2, ImVec2> inside_main_window(ImVec2 size, ImVec2 pos) {
    return inside(*ImGui::GetMainViewport(), size, pos);
}

void rescale_windows(ImGuiContext& ctx, float ratio) {
    // A ratio of 1 changes nothing, and a ratio at or below zero would give empty or negative
    // sizes, so both return early; without viewports there is no screen to clamp to.
    if (ratio == 1.0f || ratio <= 0.0f || ctx.Viewports.empty()) return;
    const ImGuiViewport& screen = *ctx.Viewports[0];
    for (ImGuiWindow* w : ctx.Windows) {
        // Child windows, popups and tooltips are laid out anew by their parents in every frame.
        if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip))
            continue;
        // Example: a window at (100, 100) of 200 by 100 with ratio 2 has its centre at (200, 150),
        // becomes 400 by 200 at (0, 50), and is then clamped to the work area.
        const ImVec2 centre(w->Pos.x + w->SizeFull.x / 2.0f, w->Pos.y + w->SizeFull.y / 2.0f);
        const ImVec2 scaled(w->SizeFull.x * ratio, w->SizeFull.y * ratio);
        const auto [size, pos] =
            inside(screen, scaled, ImVec2(centre.x - scaled.x / 2.0f, centre.y - scaled.y / 2.0f));
        w->Pos = pos;
        w->Size = w->SizeFull = size;
    }
}

StyledText icon(std::string_view glyph) {
    return StyledText{std::string(glyph), "phosphor", 14.0f, std::nullopt};
}

bool ui_contains_pointer() {
    const auto [min, max] = free_rect();
    // Passing true clips the free rectangle to the current clip rect. The hovered flags let the
    // pointer count over a child window or while an item of this window is active.
    return ImGui::IsMouseHoveringRect(min, max, true) &&
           ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                  ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

}  // namespace veltra
