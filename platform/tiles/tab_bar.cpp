/*
 * Senses and draws tab-bar items through ImGui's internal item API. interact registers a rectangle
 * as an item and turns ImGui's button behaviour into an ItemResponse. TabBar::allocate hands out
 * rectangles from left to right. draw_default_tab sizes a tab from its title, takes and senses its
 * rectangle, then paints it. The close button is sensed as a second item overlapping the tab. The
 * macro must precede the ImGui headers so that the ImVec2 + and - used below are defined.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>

#include "platform/tiles/behavior.hpp"

namespace veltra::tiles {

ItemResponse interact(const ImRect& rect, ImGuiID id, Sense sense) {
    ItemResponse r;
    r.rect = rect;
    r.id = id;
    // ItemAdd alone does not keep a held item active in the next frame.
    ImGui::KeepAliveID(id);
    // False when the rectangle is clipped, yet the behaviour below still runs so a held tab keeps
    // responding.
    r.visible = ImGui::ItemAdd(rect, id);
    bool hovered = false;
    bool held = false;
    // Overlap is allowed so that a button drawn on top of this area (a tab's close button) can be
    // hovered and clicked without the area under it reacting as well.
    r.clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    r.hovered = hovered;
    r.held = held;
    // IsItemHovered refers to the last item added, which is this one.
    r.secondary_clicked = ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    r.dragged = sense == Sense::ClickAndDrag && held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    return r;
}

ImRect TabBar::allocate(float width) {
    // x_ starts at rect.Min.x - scroll, so with scroll 30 the first tab begins 30 px left of the
    // strip; each call continues exactly where the previous tab ended.
    ImRect r(x_, rect_.Min.y, x_ + width, rect_.Max.y);
    x_ += width;
    return r;
}

DefaultTabResult draw_default_tab(TabBar& bar, ImGuiID id, const TabState& state,
                                  const DefaultTabLook& look) {
    constexpr float kPad = 8.0f;
    const ImVec2 text = ImGui::CalcTextSize(look.title.c_str());
    const float close_side = look.closable ? text.y : 0.0f;
    // A title 60 px wide and 14 px tall gives 60+16 = 76 px; closable it adds 14+4, for 94 px.
    const float width = text.x + 2.0f * kPad + (look.closable ? close_side + kPad * 0.5f : 0.0f);

    DefaultTabResult out;
    // The rectangle is taken even for a hidden or dragged tab, so the tabs after it keep their
    // positions.
    out.response = interact(bar.allocate(width), id, Sense::ClickAndDrag);
    const ImRect rect = out.response.rect;
    // A dragged tab is sensed but left unpainted, which leaves the gap; its close button is then
    // neither drawn nor sensed.
    if (!out.response.visible || state.is_being_dragged) return out;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(rect.Min, rect.Max, look.background);
    if (look.outline) {
        dl->AddRect(rect.Min + ImVec2(0.5f, 0.5f), rect.Max - ImVec2(0.5f, 0.5f), look.outline->color, 0.0f,
                    0, look.outline->width);
    }
    const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
    // The close button reuses this y and is as tall as the text, so it stays square and in line
    // with the title.
    const float y = rect.Min.y + (rect.GetHeight() - text.y) * 0.5f;
    dl->AddText(ImVec2(rect.Min.x + kPad, y), text_color, look.title.c_str());

    if (look.closable) {
        const float x = rect.Max.x - kPad - close_side;
        const ImRect button(x, y, x + close_side, y + close_side);
        // Its id is hashed from the tab's id, giving each tab its own button; being added after
        // the tab, it takes the hover.
        ItemResponse close = interact(button, ImHashStr("close_button", 0, id), Sense::Click);
        if (close.hovered) {
            dl->AddRectFilled(button.Min, button.Max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 2.0f);
        }
        // Each end is inset by 30%, so the cross spans the middle 40% of the button.
        const float inset = close_side * 0.3f;
        const ImVec2 a = button.Min + ImVec2(inset, inset);
        const ImVec2 b = button.Max - ImVec2(inset, inset);
        dl->AddLine(a, b, text_color, 1.0f);
        dl->AddLine(ImVec2(a.x, b.y), ImVec2(b.x, a.y), text_color, 1.0f);
        out.close_clicked = close.clicked;
    }
    return out;
}

}  // namespace veltra::tiles
