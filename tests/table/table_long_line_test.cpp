// A cell whose text is megabytes long: only its visible glyphs reach the draw list, the glyphs
// that are drawn are exactly the ones ImGui's own text drawing gives, and the cell still works.

#include <gtest/gtest.h>

#include <cstring>

#include "support/imgui_headless.hpp"
#include "table/table_test_util.hpp"
#include "views/log_data_table.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;
using test::host_window;

struct Drawn {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;  // relative to the first vertex drawn
};

// What one draw call appended to the current window's draw list.
Drawn capture(const std::function<void(ImDrawList*)>& draw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int v0 = dl->VtxBuffer.Size;
    const int i0 = dl->IdxBuffer.Size;
    const unsigned base = dl->_VtxCurrentIdx;
    draw(dl);
    Drawn out;
    out.vtx.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    for (int k = i0; k < dl->IdxBuffer.Size; ++k)
        out.idx.push_back(static_cast<ImDrawIdx>(dl->IdxBuffer[k] - base));
    return out;
}

bool same(const Drawn& a, const Drawn& b) {
    return a.idx == b.idx && a.vtx.size() == b.vtx.size() &&
           (a.vtx.empty() || std::memcmp(a.vtx.data(), b.vtx.data(), a.vtx.size() * sizeof(ImDrawVert)) == 0);
}

TEST(LogTableLongLine, VisibleGlyphsMatchImGuiTextDrawing) {
    struct Case {
        const char* name;
        std::string text;
        ImVec2 pos;
        float size;
    };
    std::string wide(600, 'w');
    const std::vector<Case> cases{
        {"plain", "2024-05-01 10:00:00 hello world", {10.0f, 20.0f}, 0.0f},
        {"tab, cr and utf-8", "a\tb\r\nnext é ü ✓ \xEF\xBF\xBD end", {10.3f, 40.7f}, 0.0f},
        {"scaled", "Scaled {text} [with] punctuation;", {5.5f, 60.2f}, 17.3f},
        {"starts left of the clip", "left edge text that begins off screen", {-60.0f, 90.0f}, 0.0f},
        {"overflows the right edge", wide, {30.0f, 110.0f}, 0.0f},
        {"lines above and below the clip", "above\nabove\nshown\nshown\nbelow\nbelow", {10.0f, 120.0f}, 0.0f},
    };
    HeadlessImGui ui;
    ui.frame([&] {
        host_window([&] {
            // A clip rectangle smaller than the window, as a table cell has.
            ImGui::PushClipRect(ImVec2(0.0f, 130.0f), ImVec2(400.0f, 160.0f), false);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                ImFont* font = ImGui::GetFont();
                const float size = c.size == 0.0f ? ImGui::GetFontSize() : c.size;
                Drawn whole = capture([&](ImDrawList* dl) {
                    dl->AddText(font, size, c.pos, IM_COL32(200, 100, 50, 255), c.text.data(),
                                c.text.data() + c.text.size());
                });
                Drawn visible = capture([&](ImDrawList* dl) {
                    add_visible_text(dl, font, size, c.pos, IM_COL32(200, 100, 50, 255), c.text);
                });
                EXPECT_TRUE(same(whole, visible)) << whole.vtx.size() << " vs " << visible.vtx.size();
            }
            ImGui::PopClipRect();
            // Inside the full window clip as well.
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                Drawn whole = capture([&](ImDrawList* dl) {
                    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), c.pos, IM_COL32_WHITE, c.text.data(),
                                c.text.data() + c.text.size());
                });
                Drawn visible = capture([&](ImDrawList* dl) {
                    add_visible_text(dl, ImGui::GetFont(), ImGui::GetFontSize(), c.pos, IM_COL32_WHITE,
                                     c.text);
                });
                EXPECT_TRUE(same(whole, visible)) << whole.vtx.size() << " vs " << visible.vtx.size();
                EXPECT_FALSE(whole.vtx.empty());
            }
        });
    });
}

TEST(LogTableLongLine, TenMegabyteCellDrawsItsStartWithFewVerticesAndTakesClicks) {
    std::string big = "head of the line ";
    big.append(10u << 20, 'x');
    big += " tail";
    std::vector<LogDataPtr> rows{test::plain_row("short row"), test::plain_row(big)};

    HeadlessImGui ui;
    LogDataTable table;
    std::vector<ColumnDef> columns{ColumnDef::line(true), ColumnDef::content(true)};
    auto body = [&] { host_window([&] { table.show(rows, columns, nullptr); }); };
    for (int i = 0; i < 3; ++i) ui.frame(body);

    ImGuiWindow* host = ImGui::FindWindowByName("host");
    ASSERT_NE(host, nullptr);
    // A screen of glyphs, not four vertices per byte of the line.
    EXPECT_LT(host->DrawList->VtxBuffer.Capacity, 200000);

    // The drawn part is the start of the line: the same glyphs as a few kilobytes of its start.
    // The very cell's own clip rectangle is not reachable from here, so the helper is measured
    // against a copy of the start under the window's clip.
    ui.frame([&] {
        host_window([&] {
            const std::string_view start(big.data(), 4096);
            Drawn head = capture([&](ImDrawList* dl) {
                dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(3.0f, 300.0f), IM_COL32_WHITE,
                            start.data(), start.data() + start.size());
            });
            Drawn all = capture([&](ImDrawList* dl) {
                add_visible_text(dl, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(3.0f, 300.0f),
                                 IM_COL32_WHITE, big);
            });
            EXPECT_FALSE(all.vtx.empty());
            EXPECT_TRUE(same(head, all)) << head.vtx.size() << " vs " << all.vtx.size();
        });
    });

    // The cell keeps its full width and still selects its row.
    ImGuiTable* t = ImGui::TableFindByID(table.imgui_table_id());
    ASSERT_NE(t, nullptr);
    const float pitch = kLogRowHeight + ImGui::GetStyle().ItemSpacing.y;
    ui.click(ImVec2(t->Columns[1].MinX + 20.0f, table.body_top() + pitch * 1.5f), body);
    ASSERT_TRUE(table.clicked_row);
    EXPECT_EQ(*table.clicked_row, 1u);
    EXPECT_LT(host->DrawList->VtxBuffer.Capacity, 200000);
}

}  // namespace
}  // namespace veltra
