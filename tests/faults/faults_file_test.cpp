// Faults a file tab must survive, with real files and the real pipeline: the followed file
// truncated or deleted under it, a hundred megabytes of log in one tab, and a line of ten
// megabytes on its way from the file to the table, the details window and a saved file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "components/log_data_table.hpp"
#include "detail_log_view.hpp"
#include "kube/kube_svc_test_util.hpp"
#include "kube_svc.hpp"
#include "save_log_data_view.hpp"
#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"

using namespace veltra;
using namespace kube_svc_test;

namespace {

const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));

// The processor asks for a repaint after every batch; the tests wait for those.
struct Repaints {
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lk(mu);
            cv.notify_all();
        };
    }
    template <class F>
    bool wait_for(F cond, std::chrono::seconds limit = 20s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return cond(); });
    }
};

std::vector<std::string> lines_of(const SharedRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : *rows->read()) out.emplace_back(r->line());
    return out;
}

// A writer that keeps its file open, as a logging program does.
class Writer {
  public:
    explicit Writer(const fs::path& p)
        : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~Writer() { ::close(fd_); }
    bool write(std::string_view text) const {
        return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

  private:
    int fd_;
};

SavedSearch search_for(std::string pattern) {
    return SavedSearch{Uuid::new_v4(), "s", *Regex::compile(pattern), Color32::rgb(1, 2, 3), U'x', true};
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(FaultsFile, TruncatedWhileFollowedKeepsItsRowsAndReadsTheNewTextFromTheStart) {
    TempDir dir;
    const fs::path path = dir.path / "rotated.log";
    Writer writer(path);
    ASSERT_TRUE(writer.write("first before\nsecond before\nthird before\n"));
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 3; }));

    // Rotation by copy and truncate: the writer goes on at the new end of the emptied file.
    LogMark mark;
    fs::resize_file(path, 0);
    ASSERT_TRUE(writer.write("after\n"));
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 4; }));
    ASSERT_TRUE(writer.write("and on\n"));
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 5; }));
    EXPECT_EQ(lines_of(handle.data),
              (std::vector<std::string>{"first before", "second before", "third before", "after", "and on"}));
    const std::string text = mark.text();
    EXPECT_NE(text.find("WARN [veltra::kube_svc] "), std::string::npos) << text;
    EXPECT_NE(text.find("File truncated, reading it again from its start"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to read file"), std::string::npos);
}

TEST(FaultsFile, DeletedWhileFollowedKeepsItsRowsAndTheOpenFile) {
    TempDir dir;
    const fs::path path = dir.path / "deleted.log";
    Writer writer(path);
    ASSERT_TRUE(writer.write("written before\n"));
    KubeSvc svc;
    Repaints repaints;
    LogMark mark;
    {
        auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
        ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 1; }));

        // The name is gone; the file lives on while it is open, and the tab follows it there.
        fs::remove(path);
        ASSERT_TRUE(writer.write("written after the delete\n"));
        ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 2; }));
        // A new file under the old name is another file: the tab is not told about it.
        std::ofstream(path) << "a new file\n";
        ASSERT_TRUE(writer.write("still the old one\n"));
        ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 3; }));
        EXPECT_EQ(
            lines_of(handle.data),
            (std::vector<std::string>{"written before", "written after the delete", "still the old one"}));
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
    const std::string text = mark.text();
    EXPECT_EQ(count_of(text, "Closing file stream"), 1u);
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST(FaultsFile, HundredMegabytesInOneTab) {
    // Every line is about 100 bytes and one in a thousand matches the tab's search.
    constexpr std::size_t kBytes = 100u << 20;
    TempDir dir;
    const fs::path path = dir.path / "big.log";
    std::size_t lines = 0;
    {
        std::string chunk;
        std::ofstream out(path, std::ios::binary);
        std::size_t bytes = 0;
        while (bytes < kBytes) {
            chunk.clear();
            // One line a millisecond from 10:00:00, so every line has a time of its own.
            for (int k = 0; k < 4096; ++k, ++lines) {
                const std::size_t s = lines / 1000;
                fmt::format_to(
                    std::back_inserter(chunk),
                    "2024-05-01T{:02}:{:02}:{:02}.{:03}000000Z {} line {:08} GET /api/v1/items?page={} "
                    "200 OK served in {}ms\n",
                    10 + s / 3600, s / 60 % 60, s % 60, lines % 1000, lines % 1000 == 0 ? "marker" : "normal",
                    lines, lines % 97, lines % 1000);
            }
            out << chunk;
            bytes += chunk.size();
        }
    }
    ASSERT_GE(fs::file_size(path), kBytes);

    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {search_for(" marker ")});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == lines; }, 120s))
        << handle.data->read()->size() << " of " << lines;

    auto rows = handle.data->read();
    EXPECT_EQ(rows->size(), lines);
    EXPECT_EQ(rows->front()->line(),
              fmt::format("marker line {:08} GET /api/v1/items?page=0 200 OK served in 0ms", 0));
    EXPECT_TRUE(rows->back()->line().starts_with(fmt::format("normal line {:08} ", lines - 1)));
    std::int64_t last = INT64_MIN;
    std::size_t unparsed = 0;
    bool ordered = true;
    for (const auto& r : *rows) {
        if (!r->timestamp()) {
            ++unparsed;
            continue;
        }
        ordered = ordered && *r->timestamp() > last;
        last = *r->timestamp();
    }
    EXPECT_EQ(unparsed, 0u);
    EXPECT_TRUE(ordered);
    auto search = handle.search_svc->read();
    EXPECT_EQ(search->findings.begin()->second.size(), (lines + 999) / 1000);
}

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
    const std::string_view line = rows[0]->line();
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
    for (int i = 0; i < 3; ++i) ui.frame(body);
    ui.click(ImVec2(800, table.body_top() + 11.0f), body);
    ASSERT_TRUE(table.clicked_row);
    EXPECT_EQ(*table.clicked_row, 0u);
    details.open_at(0, rows);
    for (int i = 0; i < 3; ++i) ui.frame(body);
    EXPECT_TRUE(details.open);

    // Saved whole, with the line after it.
    const fs::path saved = dir.path / "saved.log";
    auto file = OutputFile::create(saved);
    ASSERT_TRUE(file);
    SaveLogDataView::write_rows(*file, saved, handle.data);
    EXPECT_EQ(file_text(saved), std::string(line) + "\nthe next line\n");
}
