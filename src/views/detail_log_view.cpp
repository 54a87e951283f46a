#include "views/detail_log_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/text/uuid.hpp"
#include "views/log_data_table.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

DetailLogView::DetailLogView(bool k8s) : id(Uuid::new_v4().to_string()), is_k8s(k8s) {}

void DetailLogView::set_detail_log_data(std::span<const LogDataPtr> rows) {
    if (!start_row) return;
    const bool any_option = show_pod || show_container || show_timestamp;
    std::string out;
    const std::size_t first = *start_row;
    const std::size_t end = std::min(rows.size(), first + static_cast<std::size_t>(line_limit));
    for (std::size_t i = first; i < end; ++i) {
        const LogData& row = *rows[i];
        if (show_pod || show_container) {
            auto cols = row.columns.read();
            if (show_pod)
                if (const std::string* pod = cols->get("Pod")) out.append(*pod).push_back(' ');
            if (show_container)
                if (const std::string* container = cols->get("Container"))
                    out.append(*container).push_back(' ');
        }
        if (show_timestamp)
            if (auto dt = row.datetime()) out.append(format_datetime(*dt)).push_back(' ');
        if (any_option) out.push_back(' ');
        out.append(row.line()).push_back('\n');
    }
    text = std::move(out);
}

void DetailLogView::open_at(std::size_t row, std::span<const LogDataPtr> rows) {
    start_row = row;
    line_limit = kLineStep;
    open = true;
    scroll_to_top = true;
    set_detail_log_data(rows);
}

// Shift with the wheel and the sideways wheel move the text area sideways, as over the table.
// ImGui gives them to the window under the pointer that can scroll sideways, which is the text
// field's own inner window (it always holds its padding more than it shows), so they never reach
// the area around it: the area is moved here and the field stays at its start.
void DetailLogView::scroll_sideways_on_wheel() {
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    const ImGuiIO& io = ImGui::GetIO();
    const float wheel = io.KeyShift ? io.MouseWheel : io.MouseWheelH;
    if (wheel == 0.0f || io.KeyCtrl || !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) return;
    const float step = std::floor(std::min(2.0f * area->CalcFontSize(), area->InnerRect.GetWidth() * 0.67f));
    ImGui::SetScrollX(area, area->Scroll.x - wheel * step);
    if (ImGuiWindow* field = ImGui::GetCurrentContext()->HoveredWindow; field && field->ParentWindow == area)
        ImGui::SetScrollX(field, 0.0f);
}

bool DetailLogView::show(std::size_t row_count) {
    if (!open || !text) {
        shown_ = false;
        return false;
    }
    const std::string name = "Log Details###" + id;
    // Each opening puts the window inside the program's window: where the tab placed it the first
    // time, and where the user left it later, moved in as far as needed (the program's window may
    // have become smaller meanwhile).
    if (!std::exchange(shown_, true)) {
        const ImGuiWindow* before = ImGui::FindWindowByName(name.c_str());
        std::optional<ImRect> want;
        if (before)
            want =
                ImRect(before->Pos, ImVec2(before->Pos.x + before->Size.x, before->Pos.y + before->Size.y));
        else if (placement)
            want = ImRect(ImVec2(placement->x, placement->y),
                          ImVec2(placement->x + placement->width, placement->y + placement->height));
        if (want) {
            const auto [size, pos] = inside_main_window(want->GetSize(), want->Min);
            ImGui::SetNextWindowPos(pos);
            ImGui::SetNextWindowSize(size);
        }
    }

    bool rebuild = false;
    if (ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_HorizontalScrollbar)) {
        if (is_k8s) {
            rebuild |= ImGui::Checkbox("Show pod", &show_pod);
            ImGui::SameLine();
            rebuild |= ImGui::Checkbox("Show container", &show_container);
            ImGui::SameLine();
            rebuild |= ImGui::Checkbox("Show timestamp", &show_timestamp);
            ImGui::SameLine();
            ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        }

        if (scroll_to_top) {
            ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
            scroll_to_top = false;
        }
        if (ImGui::BeginChild("detail_scroll", ImVec2(0.0f, 0.0f), false,
                              ImGuiWindowFlags_HorizontalScrollbar)) {
            const std::size_t first = start_row.value_or(0);
            const std::size_t remaining = first <= row_count ? row_count - first : 0;
            const bool more = remaining > line_limit;
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const float area_h = avail.y - (more ? pt(20.0f) : 0.0f);

            // The field is as large as its text, so this area scrolls, not the field, and the
            // "Loading" label below it comes into view only at the end of the text.
            const float mono_size = [] {
                if (const Style* st = style_of(*ImGui::GetCurrentContext()))
                    if (auto it = st->text_styles.find(TextStyle::Monospace); it != st->text_styles.end())
                        return it->second.size;
                return ImGui::GetFontSize();
            }();
            ImGui::PushFont(font_for(FontId{mono_size, FontFamily::Monospace}));
            const ImGuiStyle& style = ImGui::GetStyle();
            const ImVec2 ts = ImGui::CalcTextSize(text->data(), text->data() + text->size());
            const float line = ImGui::GetTextLineHeight();
            const ImVec2 size(std::max(avail.x, ts.x + style.FramePadding.x * 2.0f + line),
                              std::max(area_h, ts.y + style.FramePadding.y * 2.0f + line));
            ImGui::InputTextMultiline("##detail_text", &*text, size);
            ImGui::PopFont();
            scroll_sideways_on_wheel();

            if (more) {
                ImGui::TextUnformatted("Loading");
                if (ImGui::IsItemVisible()) {
                    line_limit += kLineStep;
                    rebuild = true;
                }
            }
        }
        ImGui::EndChild();
    }
    ImGui::End();
    return rebuild;
}

}  // namespace veltra
