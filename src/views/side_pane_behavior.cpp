/*
 * Computes the side panel's slide step and the linear-light colour scaling, and implements the
 * tile behaviour that draws each side pane, titles its tab and colours the tab bar and active tab.
 */
#include "views/side_pane_behavior.hpp"

#include <algorithm>
#include <cmath>

#include "views/style.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

// The standard sRGB transfer curve and its inverse, so scaling happens on light intensity rather
// than on encoded values.
float to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

float side_slide_step(float openness, float target, float dt, bool moving) {
    constexpr float kFirstStep = 1.0f / 60.0f, kLongestStep = 1.0f / 30.0f;
    // Example: a 0.5 s frame while moving clamps to 1/30 s, so step = (1/30)/(1/12) = 0.4; a
    // slide's first frame uses 1/60 s, giving 0.2.
    const float t = moving ? std::clamp(dt, 0.0f, kLongestStep) : kFirstStep;
    const float step = t / kSideSlideSeconds;
    // The min/max stops the step at `target`, so openness never overshoots 0 or 1.
    return target > openness ? std::min(target, openness + step) : std::max(target, openness - step);
}

ImU32 scale_linear_rgb(ImU32 color, float factor) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    c.x = to_srgb(to_linear(c.x) * factor);
    c.y = to_srgb(to_linear(c.y) * factor);
    c.z = to_srgb(to_linear(c.z) * factor);
    return ImGui::ColorConvertFloat4ToU32(c);
}

tiles::PaneResponse SidePaneBehavior::pane_ui(const ImRect& rect, tiles::TileId, SidePane& pane) {
    show_in_pane(rect, 4.0f, pane.view.get(), app_ctx);
    return tiles::PaneResponse::None;
}

std::string SidePaneBehavior::tab_title_for_pane(tiles::TileId, SidePane& pane) {
    // A pane without a view gets an empty title.
    return pane.view ? pane.view->title().text : std::string();
}

ImU32 SidePaneBehavior::tab_bar_color(const ImGuiStyle&) {
    const Visuals& v = current_visuals();
    // Light mode darkens the panel fill to 80% of its light.
    if (v.dark_mode) return to_imgui_u32(v.extreme_bg);
    return scale_linear_rgb(to_imgui_u32(v.panel_fill), 0.8f);
}

ImU32 SidePaneBehavior::tab_bg_color(const ImGuiStyle&, SideTiles&, tiles::TileId,
                                     const tiles::TabState& state) {
    // The active tab takes the selection blue; other tabs get 0, which is fully transparent.
    return state.active ? IM_COL32(0, 71, 128, 255) : 0;
}

}  // namespace veltra
