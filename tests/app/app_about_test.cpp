// The About window: its 400 x 100 placement is the room for its content, so the version line that
// comes with the fetch's answer fits without a scroll bar.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "pipeline/kube_svc.hpp"
#include "support/imgui_headless.hpp"
#include "views/about_view.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {
namespace {

TEST(AppAbout, TheVersionLineFitsWithoutAScrollBar) {
    for (const std::string& published : {std::string("1.2.0"), std::string(APP_VERSION)}) {
        SCOPED_TRACE(published);
        test::HeadlessImGui ui;
        apply_theme(*ui.context(), VeltraTheme::Light);
        AboutView about;
        auto [slot, filler] = make_pending<Result<VersionInfo>>();
        filler.deliver(VersionInfo{published, std::nullopt});
        about.promise.emplace(std::move(slot));
        about.open = true;
        ImGuiWindow* w = nullptr;
        for (int i = 0; i < 4; ++i) {
            ui.frame([&] {
                about.placement = get_wnd_center_pos(pt(400.0f), pt(100.0f));
                show_about_window(about);
                w = ImGui::FindWindowByName("About");
            });
        }
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->ScrollbarY);
        EXPECT_FALSE(w->ScrollbarX);
        EXPECT_EQ(w->ScrollMax.y, 0.0f);
        // The content area is the placement's size, centred where the placement put it.
        EXPECT_NEAR(w->ContentRegionRect.GetWidth(), 400.0f, 1.0f);
        EXPECT_NEAR(w->ContentRegionRect.GetHeight(), 100.0f, 1.0f);
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2.0f, ImGui::GetIO().DisplaySize.x / 2.0f, 1.0f);
    }
}

}  // namespace
}  // namespace veltra
