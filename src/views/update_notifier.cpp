// The update notice. Versions are compared as text: a published "1.1.2" is offered to a 1.1.3
// build just as "1.2.0" is, since the site decides what the current release is.
#include "views/update_notifier.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "views/log_main_view.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

// Delegates to the other constructor, with the fetch started through kube_svc.
UpdateNotifier::UpdateNotifier(KubeSvc& kube_svc, SharedConfig cfg)
    : UpdateNotifier(kube_svc.get_version([] {}), std::move(cfg)) {}

UpdateNotifier::UpdateNotifier(VersionResult p, SharedConfig cfg)
    : promise(std::move(p)), config(std::move(cfg)) {}

void UpdateNotifier::show() {
    // Returns without drawing while the fetch is pending or when it failed; poll is asked again on
    // every call.
    const Result<VersionInfo>* got = promise.poll();
    if (!got || !got->has_value()) return;
    const VersionInfo& info = **got;
    {
        // The read borrow lives only in this block, so it is released before the borrow_mut taken
        // by the skip button below.
        auto cfg = config->borrow();
        if (cfg->suppress_version_check && cfg->suppress_version_check->contains(info.current)) return;
    }
    // An identical version string means the running build is the published one, and no notice
    // appears.
    if (info.current == APP_VERSION) return;
    if (!open) return;

    const auto [size, pos] = get_wnd_center_pos(pt(300.0f), pt(80.0f));
    // With saved settings off, FirstUseEver applies the position and width when the window is
    // first shown in the run; after that the user may move and resize it.
    ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
    // Height 0: as tall as the content on first show; the user may resize it from there.
    ImGui::SetNextWindowSize(ImVec2(size.x, 0.0f), ImGuiCond_FirstUseEver);
    bool close = false;
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
    // The title bar's close button clears open through the pointer.
    if (ImGui::Begin("New version available", &open, flags)) {
        ImGui::Dummy(ImVec2(size.x, pt(2.0f)));
        const float left = ImGui::GetCursorPosX();
        const float width = ImGui::GetContentRegionAvail().x;
        auto centre = [&](float w) { ImGui::SetCursorPosX(left + std::max(0.0f, (width - w) / 2.0f)); };

        if (info.msg) {
            centre(ImGui::CalcTextSize(info.msg->c_str()).x);
            ImGui::TextUnformatted(info.msg->c_str());
        }
        const std::string link = "Download version: " + info.current;
        centre(ImGui::CalcTextSize(link.c_str()).x);
        download_link(link, DOWNLOAD_PAGE_URL);

        const std::string yours = "(Your current version is: " + std::string(APP_VERSION) + ")";
        // Falls back to the current font when no style is installed or the style has no Small text
        // style.
        ImFont* small = ImGui::GetFont();
        if (const Style* st = style_of(*ImGui::GetCurrentContext())) {
            if (auto it = st->text_styles.find(TextStyle::Small); it != st->text_styles.end())
                small = font_for(it->second);
        }
        ImGui::PushFont(small);
        centre(ImGui::CalcTextSize(yours.c_str()).x);
        ImGui::TextUnformatted(yours.c_str());
        ImGui::PopFont();
        ImGui::Dummy(ImVec2(0.0f, pt(5.0f)));

        // Right to left: "Skip this version" rightmost, "Remind me later" beside it, the pair centred.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float skip_w = ImGui::CalcTextSize("Skip this version").x + style.FramePadding.x * 2.0f;
        const float later_w = ImGui::CalcTextSize("Remind me later").x + style.FramePadding.x * 2.0f;
        centre(skip_w + style.ItemSpacing.x + later_w);
        if (ImGui::Button("Remind me later")) close = true;
        ImGui::SameLine();
        if (ImGui::Button("Skip this version")) {
            auto cfg = config->borrow_mut();
            // The set is created on the first skip, so the config holds one only once something
            // has been skipped.
            if (!cfg->suppress_version_check) cfg->suppress_version_check.emplace();
            cfg->suppress_version_check->insert(info.current);
            close = true;
        }
    }
    // End is called whether or not Begin returned true, as ImGui requires.
    ImGui::End();
    // Closing is applied only after End, so the window is still ended in the frame the button was
    // pressed.
    if (close) open = false;
}

}  // namespace veltra
