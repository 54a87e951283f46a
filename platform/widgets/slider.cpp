/*
 * Draws a slider and an editable value box as one ImGui group over an int64 value. The slider
 * changes the value directly, while the box shows format(value) and parses typed text back once it
 * loses focus. Typed text must outlive the frame, yet the box is otherwise rebuilt from the value.
 * A single static BoxEdit therefore keeps the text of the one box under edit, identified by ImGui
 * context and item id. Both paths go through snap_to_range, and the result says whether the value
 * differs from its value on entry.
 */
#include "platform/widgets/slider.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace veltra::widgets {

namespace {

// Only one item holds the keyboard focus at a time, so one edit buffer serves every value box:
// the text typed so far into the box being edited.
struct BoxEdit {
    // The context is part of the key, so boxes with the same id in different ImGui contexts never
    // share the buffer.
    ImGuiContext* ctx = nullptr;
    ImGuiID id = 0;
    std::array<char, 128> text{};
};

BoxEdit& box_edit() {
    static BoxEdit edit;
    return edit;
}

void copy_text(std::array<char, 128>& to, std::string_view text) {
    // Text longer than 127 bytes is cut so the terminator always fits.
    const std::size_t n = std::min(text.size(), to.size() - 1);
    std::memcpy(to.data(), text.data(), n);
    to[n] = '\0';
}

}  // namespace

// Rounds to the nearest step, halves upward; with min 0 and step 5, 12 gives offset remainder 2
// (2*2<5) so 10, and 13 gives 15.
std::int64_t snap_to_range(const SliderRange& range, std::int64_t v) {
    v = std::clamp(v, range.min, range.max);
    if (range.step > 1) {
        const std::int64_t offset = v - range.min;
        std::int64_t k = offset / range.step;
        if (offset % range.step * 2 >= range.step) ++k;
        v = range.min + k * range.step;
    }
    // Rounding up can pass max; with max 13 and step 5, 13 rounds to 15 and is clamped back to 13.
    return std::clamp(v, range.min, range.max);
}

bool slider_with_value_box(const char* id, std::int64_t& value, const SliderRange& range,
                           const std::function<std::string(std::int64_t)>& format,
                           const std::function<std::optional<std::int64_t>(std::string_view)>& parse,
                           float slider_width) {
    const std::int64_t before = value;
    ImGui::PushID(id);
    ImGui::BeginGroup();

    // The slider's own text is empty: the value box beside it shows the value.
    std::int64_t dragged = value;
    ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput;
    if (range.logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
    ImGui::SetNextItemWidth(slider_width > 0.0f ? slider_width : ImGui::CalcItemWidth());
    // NoInput turns off ImGui's own text entry on the slider, and the empty format leaves it
    // blank.
    if (ImGui::SliderScalar("##slider", ImGuiDataType_S64, &dragged, &range.min, &range.max, "", flags))
        value = snap_to_range(range, dragged);

    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    BoxEdit& edit = box_edit();
    const ImGuiID box_id = ImGui::GetID("##value");
    // While this box owns the buffer it shows the text typed so far, not a fresh format(value).
    const bool editing = edit.ctx == ImGui::GetCurrentContext() && edit.id == box_id;
    std::array<char, 128> text{};
    if (editing)
        text = edit.text;
    else
        copy_text(text, format(value));
    const std::string shown = format(value);
    const float box_width =
        std::max(ImGui::CalcTextSize("00d 00h 00m").x, ImGui::CalcTextSize(shown.c_str()).x) +
        ImGui::GetStyle().FramePadding.x * 2.0f;
    ImGui::SetNextItemWidth(box_width);
    ImGui::InputText("##value", text.data(), text.size(), ImGuiInputTextFlags_AutoSelectAll);
    // Each active frame copies the text back, so it survives until the next frame rebuilds the
    // box.
    if (ImGui::IsItemActivated() || ImGui::IsItemActive()) {
        edit.ctx = ImGui::GetCurrentContext();
        edit.id = box_id;
        edit.text = text;
    }
    // On losing focus the buffer is released, and a parse that returns none leaves the value
    // unchanged.
    if (ImGui::IsItemDeactivated()) {
        if (editing) edit = BoxEdit{};
        if (auto typed = parse(text.data())) value = snap_to_range(range, *typed);
    }

    ImGui::EndGroup();
    ImGui::PopID();
    return value != before;
}

}  // namespace veltra::widgets
