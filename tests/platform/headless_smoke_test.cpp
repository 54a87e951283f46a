/*
 * Checks that the headless harness delivers a synthetic click: the first frame lays out a button
 * and records a point 5 pixels inside its top-left corner, then click targets that point.
 */
#include <gtest/gtest.h>

#include "support/imgui_headless.hpp"

using veltra::test::HeadlessImGui;

TEST(HeadlessImGui, ButtonClickIsSeen) {
    HeadlessImGui ui;
    int clicks = 0;
    ImVec2 center{};
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 300});
        ImGui::Begin("w");
        if (ImGui::Button("press me")) ++clicks;
        center = ImGui::GetItemRectMin();
        center.x += 5;
        center.y += 5;
        ImGui::End();
    };
    ui.frame(body);
    ui.click(center, body);
    EXPECT_EQ(clicks, 1);
}
