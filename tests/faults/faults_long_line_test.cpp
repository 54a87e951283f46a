// A line of ten megabytes on its way from a followed file to a row, its search and custom
// columns, the table, the details window and a saved file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"
#include "views/detail_log_view.hpp"
#include "views/log_data_table.hpp"
#include "views/save_log_data_view.hpp"

#include "faults/faults_file_util.hpp"

using namespace veltra;
using namespace kube_svc_test;
using namespace faults_test;

TEST(FaultsFile, TenMegabyteLineArrivesWholeAndIsDrawnFoundAndSaved) {
    TempDir dir;
    const fs::path path = dir.path / "long.log";
    std::string big = "2024-05-01T10:00:00.000000000Z head ";
    big.append(10u << 20, 'x');
    big += " needle é tail";
    const std::string after = "2024-05-01T10:00:01.000000000Z the next line";
    {
        std::ofstream out(path, std::ios::binary);
        out << big << "\n" << after << "\n";
    }

    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {search_for("needle")});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 2; }));
    // Custom columns over the long line: the pattern is matched against the whole of it.
    ASSERT_TRUE(handle.search_svc->read()->tx.send(
        WorkerMsg::SetColumnRegex{*Regex::compile(R"(^(?<first>\S+) x+ (?<word>\S+))")}));
    ASSERT_TRUE(eventually([&] {
        auto cols = (*handle.data->read())[0]->columns.read();
        return cols->get("word") != nullptr;
    }));

    const std::vector<LogDataPtr> rows(handle.data->read()->begin(), handle.data->read()->end());
    const RowString line = rows[0]->line();  // holds its block: a view alone dangles once it is packed
    EXPECT_EQ(line.size(), big.size() - 31);
    EXPECT_TRUE(line.starts_with("head xxx"));
    EXPECT_TRUE(line.ends_with(" needle é tail"));
    ASSERT_TRUE(rows[0]->timestamp());
    EXPECT_EQ(rows[1]->line(), "the next line");
    {
        auto cols = rows[0]->columns.read();
        EXPECT_EQ(*cols->get("first"), "head");
        EXPECT_EQ(*cols->get("word"), "needle");
    }
    {
        auto search = handle.search_svc->read();
        ASSERT_EQ(search->findings.begin()->second.size(), 1u);
        EXPECT_EQ(search->findings.begin()->second[0], rows[0]);
    }

    // The table draws it and takes a click on it; the details window shows it whole.
    test::HeadlessImGui ui;
    LogDataTable table;
    std::vector<ColumnDef> columns{ColumnDef::line(true), ColumnDef::timestamp(true),
                                   ColumnDef::content(true)};
    DetailLogView details(false);
    auto body = [&] {
        test::host_window([&] { table.show(rows, columns, nullptr); });
        if (details.open) details.show(rows.size());
    };
    for (int i = 0; i < 2; ++i) ui.frame(body);
    ui.click(ImVec2(800, table.body_top() + 11.0f), body);
    ASSERT_TRUE(table.clicked_row);
    EXPECT_EQ(*table.clicked_row, 0u);
    details.open_at(0, rows);
    for (int i = 0; i < 2; ++i) ui.frame(body);
    EXPECT_TRUE(details.open);

    // Saved whole, with the line after it.
    const fs::path saved = dir.path / "saved.log";
    auto file = OutputFile::create(saved);
    ASSERT_TRUE(file);
    SaveLogDataView::write_rows(*file, saved, handle.data);
    EXPECT_EQ(file_text(saved), std::string(line) + "\nthe next line\n");
}
