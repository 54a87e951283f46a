/*
 * Draws an arc centred in the window's remaining content region, then takes that region as one
 * item. Its radius is half the smaller side minus 2, kept between 4 and 20 px. The arc spans 4.5
 * rad from 6×time, one turn about every 1.05 s, and each call requests another frame.
 */
#include "platform/widgets/spinner.hpp"

#include <imgui.h>

#include <algorithm>

#include "platform/shell/repaint.hpp"

namespace veltra::widgets {

void spinner() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float radius = std::max(4.0f, std::min(20.0f, std::min(avail.x, avail.y) / 2.0f - 2.0f));
    const ImVec2 centre(min.x + avail.x / 2.0f, min.y + avail.y / 2.0f);
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, t, t + 4.5f, 32);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    ImGui::Dummy(ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
    shell::request_repaint();
}

}  // namespace veltra::widgets
