#include "util.hpp"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace veltra {

// ---- time, position and pattern helpers ----

DateTime timestamp_without_seconds(DateTime t) {
    // Calendar date plus the seconds of the day, less their remainder modulo 60; floor keeps
    // instants before 1970 in their own minute.
    return std::chrono::floor<std::chrono::minutes>(t);
}

std::int64_t minute_key(DateTime t) {
    return std::chrono::floor<std::chrono::seconds>(timestamp_without_seconds(t)).time_since_epoch().count();
}

std::size_t search_offset(const RowList& rows, const LogData& row) {
    const std::size_t len = rows.size();
    if (len == 0) return 0;
    if (!(row > *rows.front())) return 0;
    if (row >= *rows.back()) return len;
    std::size_t lo = 0, hi = len, mid = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const LogData& at = *rows[mid];
        if (at.timestamp() == row.timestamp()) return mid;
        if (row > at) {
            lo = mid + 1;
            if (mid < len - 1 && row < *rows[lo]) return lo;
        } else {
            if (mid > 0 && row > *rows[mid - 1]) return mid;
            hi = mid;
        }
    }
    return mid;
}

Result<Regex> compile_regex(std::string_view pattern) { return Regex::compile(pattern); }

Regex expect_valid_regex(Result<Regex> compiled, std::source_location where) {
    if (!compiled) {
        std::fprintf(stderr, "Invalid regex: %s at %s:%u\n", compiled.error().message.c_str(), where.file_name(),
                     static_cast<unsigned>(where.line()));
        std::fflush(stderr);
        std::abort();
    }
    return std::move(*compiled);
}

RwLock<std::unordered_map<std::string, Color32>> COLORS;

// ---- end of time, position and pattern helpers ----

// ---- UI helpers ----

std::optional<DateTime> datetime_from_timestamp(std::int64_t secs) {
    using namespace std::chrono;
    // Day number 1 is 0001-01-01; 1970-01-01 is day 719163.
    constexpr std::int64_t kEpochDay = 719163;
    std::int64_t day = secs / 86400;
    std::int64_t second_of_day = secs % 86400;
    if (second_of_day < 0) {
        --day;
        second_of_day += 86400;
    }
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

float get_row_height() { return get_body_font_size() * 1.4f; }

// The factor ImGui scales its own fonts by (the zoom that apply_zoom laid over this frame), so text
// drawn at a size of the program's and text drawn by ImGui always agree.
float pt(float points) {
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
    return {ImVec2(w, 400.0f), ImVec2(cx - w / 2.0f, cy - 200.0f)};
}

StyledText icon(std::string_view glyph) { return StyledText{std::string(glyph), "phosphor", 14.0f, std::nullopt}; }

bool ui_contains_pointer() {
    const auto [min, max] = free_rect();
    return ImGui::IsMouseHoveringRect(min, max, true) &&
           ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                  ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

// ---- end of UI helpers ----

}  // namespace veltra
