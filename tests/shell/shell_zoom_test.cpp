// The GUI zoom reaches what the program sizes itself: text drawn at a size of its own (table cells,
// styled text runs) and row heights taken from the shared helpers grow with the zoom factor, and stay
// exactly as they were at zoom 1.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <vector>

#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/log_data_table.hpp"
#include "views/log_main_view.hpp"
#include "views/pod_list_view.hpp"
#include "views/style.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;
using test::host_window;

// As the frame loop runs a frame: the zoom laid over the style before anything is drawn.
void zoomed_frames(HeadlessImGui& ui, const std::function<void()>& body, int frames = 3) {
    for (int i = 0; i < frames; ++i) {
        ui.frame([&] {
            apply_zoom(*ui.context());
            host_window(body);
        });
    }
}

struct TableMeasure {
    float timestamp_width = 0.0f;  // the widest text of the column, in the monospace cell font
    float row_pitch = 0.0f;
};

TableMeasure measure_table(HeadlessImGui& ui) {
    LogDataTable table;
    std::vector<LogDataPtr> rows{test::timed_row(1'700'000'000'000'000'000, "alpha"),
                                 test::timed_row(1'700'000'001'250'000'000, "beta")};
    const std::vector<ColumnDef> columns{ColumnDef::timestamp(true), ColumnDef::content(true)};
    ImGuiTable* t = nullptr;
    zoomed_frames(ui, [&] {
        table.show(rows, columns, nullptr);
        t = ImGui::TableFindByID(table.imgui_table_id());
    });
    if (!t) return {};
    return {t->Columns[0].WidthAuto, t->RowPosY2 - t->RowPosY1};
}

float styled_text_width(HeadlessImGui& ui) {
    const std::vector<TextRun> runs{
        TextRun{"\u23FA", FontId{12.0f, FontFamily::Proportional}, Color32::rgb(200, 10, 10), 0.0f},
        TextRun{"Errors: 3", FontId{12.0f, FontFamily::Proportional}, std::nullopt, 2.0f},
        TextRun{" icons \uEA77", FontId{14.0f, FontFamily::Phosphor}, std::nullopt, 0.0f},
    };
    float w = 0.0f;
    zoomed_frames(
        ui, [&] { w = text_runs_size(runs).x; }, 1);
    return w;
}

float pod_row_height(HeadlessImGui& ui) {
    AppCtx ctx{std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh())};
    ctx.namespaces = std::vector<NamespaceData>{NamespaceData{"default", "default", true, false}};
    PodListView view(ctx.subscribe_updates());
    view.first_show = false;
    auto [slot, filler] = make_pending<Result<std::vector<PodData>>>();
    filler.deliver(
        std::vector<PodData>{PodData{std::nullopt, "api-1", "default", false, {"app"}, PodState::Running},
                             PodData{std::nullopt, "web", "default", false, {"app"}, PodState::Pending}});
    view.pods.emplace(std::move(slot));
    ImGuiTable* t = nullptr;
    zoomed_frames(ui, [&] {
        view.show(ctx);
        t = ImGui::TableFindByID(ImGui::GetID("pods"));
    });
    const float h = t ? t->RowPosY2 - t->RowPosY1 : 0.0f;
    view.on_close(ctx);
    return h;
}

TEST(Zoom, SizedTextAndRowsGrowByTheFactor) {
    struct Case {
        const char* what;
        std::function<float(HeadlessImGui&)> measure;
        std::optional<float> at_1;  // where the unzoomed size is fixed by the program itself
    };
    const Case cases[] = {
        {"log table cell text width", [](HeadlessImGui& ui) { return measure_table(ui).timestamp_width; },
         std::nullopt},
        // 18 points plus ImGui's vertical item spacing of 4.
        {"log table row pitch", [](HeadlessImGui& ui) { return measure_table(ui).row_pitch; }, 22.0f},
        {"styled text width", styled_text_width, std::nullopt},
        // The body size 12 times 1.4.
        {"pod row height", pod_row_height, 16.8f},
    };
    for (const Case& c : cases) {
        float at[2] = {};
        const float zooms[2] = {1.0f, 1.3f};
        for (int k = 0; k < 2; ++k) {
            HeadlessImGui ui;
            apply_theme(*ui.context(), VeltraTheme::Light);
            set_zoom_factor(*ui.context(), zooms[k]);
            at[k] = c.measure(ui);
        }
        ASSERT_GT(at[0], 0.0f) << c.what;
        if (c.at_1) {
            EXPECT_NEAR(at[0], *c.at_1, 1e-4f) << c.what;
        }
        // Within a pixel: ImGui rounds its own zoomed spacing down to whole pixels.
        EXPECT_NEAR(at[1], 1.3f * at[0], 1.0f) << c.what << " at 1.0: " << at[0] << ", at 1.3: " << at[1];
    }
}

// A findings table (Actions, Line, Matches, Content) drawn at zoom 1.0 and then at 1.5 keeps every
// header inside its own column, and back at 1.0 its columns are as wide as in a table never zoomed.
TEST(ShellZoom, TableHeadersFitAtAnyZoomAndTheWidthsComeBack) {
    const std::vector<ColumnDef> columns{ColumnDef::actions(true), ColumnDef::line(true),
                                         ColumnDef::matches(true), ColumnDef::content(true)};
    std::vector<LogDataPtr> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(test::plain_row("row " + std::to_string(i)));
    auto widths = [&](HeadlessImGui& ui, LogDataTable& table, float zoom) {
        set_zoom_factor(*ui.context(), zoom);
        std::vector<float> out;
        ImGuiTable* t = nullptr;
        zoomed_frames(
            ui,
            [&] {
                table.show(rows, columns, nullptr);
                t = ImGui::TableFindByID(table.imgui_table_id());
            },
            5);
        if (!t) return out;
        ui.frame([&] {
            apply_zoom(*ui.context());
            for (int c = 0; c + 1 < t->ColumnsCount; ++c) {
                const float header = ImGui::CalcTextSize(columns[static_cast<std::size_t>(c)].name.c_str()).x;
                EXPECT_GE(t->Columns[c].WidthGiven + 0.5f, header) << columns[c].name << " at zoom " << zoom;
                out.push_back(t->Columns[c].WidthGiven);
            }
        });
        return out;
    };
    HeadlessImGui plain_ui;
    apply_theme(*plain_ui.context(), VeltraTheme::Light);
    LogDataTable plain;
    const std::vector<float> at_1 = widths(plain_ui, plain, 1.0f);

    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    LogDataTable table;
    (void)widths(ui, table, 1.0f);
    (void)widths(ui, table, 1.5f);
    const std::vector<float> back = widths(ui, table, 1.0f);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t c = 0; c < back.size(); ++c) EXPECT_NEAR(back[c], at_1[c], 1.0f) << columns[c].name;
}

}  // namespace
}  // namespace veltra
