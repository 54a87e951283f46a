/*
 * Keeps a queue of toasts and draws each one every frame as its own auto-sized ImGui window,
 * stacked upwards from the bottom-right corner of the main viewport's work area. show() first
 * drops toasts whose duration has run out, then walks the queue from newest to oldest. A running
 * bottom edge moves up by each window's height from the previous frame plus kSpacing. Close clicks
 * are gathered during that walk and removed only after it, so the reverse iterators stay valid.
 * heights_ is keyed by toast id and is erased together with each toast it removes.
 */
#include "platform/toast/toasts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shell/repaint.hpp"

namespace veltra {

namespace {

constexpr ImU32 kInfoColor = IM_COL32(70, 141, 198, 255);
constexpr ImU32 kErrorColor = IM_COL32(233, 64, 64, 255);
constexpr float kMarkerWidth = 3.0f;
constexpr float kProgressHeight = 2.0f;

// A toast without a duration, or one never drawn (shown_at still -1), never expires; e.g. 3.5 s
// shown at time 10.0 expires from 13.5 on.
bool expired(const Toast& t, double now) {
    return t.options.duration && t.shown_at >= 0.0 && now - t.shown_at >= t.options.duration->count();
}

}  // namespace

Toast& Toasts::info(std::string text) {
    return add(ToastLevel::Info, std::move(text));
}
Toast& Toasts::error(std::string text) {
    return add(ToastLevel::Error, std::move(text));
}

// Ids come from a counter starting at 1, so each toast gets a distinct id that names its window
// and keys heights_; push_back on the deque keeps references to older toasts valid, but the erases
// in show() can invalidate the returned one.
Toast& Toasts::add(ToastLevel level, std::string text, ToastOptions options) {
    Toast t;
    t.id = next_id_++;
    t.level = level;
    t.text = std::move(text);
    t.options = options;
    items_.push_back(std::move(t));
    return items_.back();
}

void Toasts::show() {
    const double now = ImGui::GetTime();
    std::erase_if(items_, [&](const Toast& t) {
        if (!expired(t, now)) return false;
        heights_.erase(t.id);
        return true;
    });
    if (items_.empty()) return;

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    float bottom = vp->WorkPos.y + vp->WorkSize.y - kMargin;
    const float right = vp->WorkPos.x + vp->WorkSize.x - kMargin;
    std::vector<std::uint64_t> closed;

    // Newest at the bottom; older ones stack upwards.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        Toast& t = *it;
        // The timeout counts from the first frame that draws the toast, not from when it was
        // added.
        if (t.shown_at < 0.0) t.shown_at = now;
        const std::string name = "##toast" + std::to_string(t.id);
        // Pivot (1,1) puts the window's bottom-right corner at (right, bottom), so auto-resizing
        // grows it up and to the left.
        ImGui::SetNextWindowPos(ImVec2(right, bottom), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
        ImGui::SetNextWindowBgAlpha(1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 8.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoMove;
        if (ImGui::Begin(name.c_str(), nullptr, flags)) {
            ImGuiWindow* win = ImGui::GetCurrentWindow();
            // Above every other window of the frame, without taking the keyboard focus.
            ImGui::BringWindowToDisplayFront(win);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImU32 level_color = t.level == ToastLevel::Error ? kErrorColor : kInfoColor;

            ImGui::Dummy(ImVec2(kMarkerWidth, 0.0f));
            ImGui::SameLine();
            // The wrap position is measured from the cursor after the marker, so the text wraps
            // kMaxTextWidth past its own start.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kMaxTextWidth);
            ImGui::TextUnformatted(t.text.c_str());
            ImGui::PopTextWrapPos();
            const float text_bottom = ImGui::GetItemRectMax().y;
            if (t.options.closable) {
                ImGui::SameLine();
                const float sz = ImGui::GetFontSize();
                const ImVec2 at = ImGui::GetCursorScreenPos();
                // CloseButton draws at a position without taking layout space; the Dummy reserves
                // it so the auto-resized window includes the button.
                ImGui::Dummy(ImVec2(sz, sz));
                if (ImGui::CloseButton(ImGui::GetID("close"), at)) closed.push_back(t.id);
            }
            const ImVec2 wmin = win->Pos;
            const ImVec2 wmax(win->Pos.x + win->Size.x, win->Pos.y + win->Size.y);
            // The level marker runs from half the top padding down to the text's bottom, and is at
            // least 4 px tall.
            const float inner_top = wmin.y + style.WindowPadding.y * 0.5f;
            dl->AddRectFilled(ImVec2(wmin.x + 5.0f, inner_top),
                              ImVec2(wmin.x + 5.0f + kMarkerWidth, std::max(text_bottom, inner_top + 4.0f)),
                              level_color, 1.0f);
            if (t.options.show_progress && t.options.duration && t.options.duration->count() > 0.0) {
                // Fraction of time left; e.g. 3.5 s with 1.4 s elapsed gives 0.6, a bar 60% of the
                // inner width; the clamp covers frames past the end.
                const double left = 1.0 - (now - t.shown_at) / t.options.duration->count();
                const float frac = static_cast<float>(std::clamp(left, 0.0, 1.0));
                const float y1 = wmax.y - 1.0f;
                dl->AddRectFilled(ImVec2(wmin.x + 1.0f, y1 - kProgressHeight),
                                  ImVec2(wmin.x + 1.0f + (wmax.x - wmin.x - 2.0f) * frac, y1), level_color);
            }
            heights_[t.id] = win->Size.y;
        }
        ImGui::End();
        ImGui::PopStyleVar(2);
        // Heights come from the previous frame; a toast not measured yet counts as 0 here through
        // operator[].
        bottom -= heights_[t.id] + kSpacing;
    }

    // A time-limited toast or a progress bar needs frames even without input, hence the repaint
    // request while any toast remains.
    for (std::uint64_t id : closed) {
        std::erase_if(items_, [&](const Toast& t) { return t.id == id; });
        heights_.erase(id);
    }
    // Time-limited toasts must go away on time and their bars must move, input or not.
    if (!items_.empty()) shell::request_repaint();
}

}  // namespace veltra
