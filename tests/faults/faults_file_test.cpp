// A followed log file truncated or deleted under its tab, with real files and the real pipeline:
// rows already received stay, and the tab goes on reading what the writer adds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "faults/faults_file_util.hpp"

using namespace veltra;
using namespace kube_svc_test;
using namespace faults_test;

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

TEST(FaultsFile, FilesThatTellNoTrueSizeAreNotReadAgain) {
    // /proc files tell a size of 0 however much they hold: their end is no truncation.
    if (!fs::exists("/proc/self/mounts")) GTEST_SKIP() << "no /proc";
    KubeSvc svc;
    Repaints repaints;
    LogMark mark;
    auto handle = svc.get_file_log_stream(repaints.callback(), "/proc/self/mounts", {});
    std::size_t read_once = 0;
    {
        std::ifstream in("/proc/self/mounts");
        for (std::string line; std::getline(in, line);) ++read_once;
    }
    ASSERT_GT(read_once, 0u);
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() >= read_once; }));
    // The end-of-file wait is the tail's own 500 ms: after two of them the rows are still those
    // of one reading.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(handle.data->read()->size(), read_once);
    EXPECT_EQ(mark.text().find("File truncated"), std::string::npos);
}

// Pipes and FIFOs: a tail that waits for a writer, or for a writer's next line, waits for the stop
// as well, so closing the tab or the program never waits on the writer. The bounds below are
// generous (a hang is what they catch); the times taken are printed.
namespace {

struct Fifo {
    TempDir dir;
    fs::path path = dir.path / "pipe";
    Fifo() { EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(FaultsFile, PipesWithoutAWriterOrWithASilentOneStopAtOnce) {
    for (bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "silent writer" : "no writer yet");
        Fifo fifo;
        KubeSvc svc;
        Repaints repaints;
        LogMark mark;
        int fd = -1;
        {
            std::optional<LogStreamData> handle(svc.get_file_log_stream(repaints.callback(), fifo.path, {}));
            if (writer) {
                // Read-write: an open that does not wait for the reader (either order works).
                fd = ::open(fifo.path.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "first\nsec", 9), 9);
                ASSERT_EQ(::write(fd, "ond\n", 4), 4);
                ASSERT_TRUE(repaints.wait_for([&] { return handle->data->read()->size() == 2; }));
                EXPECT_EQ(lines_of(handle->data), (std::vector<std::string>{"first", "second"}));
            } else {
                ASSERT_TRUE(eventually(
                    [&] { return mark.text().find("Starting file stream") != std::string::npos; }));
                std::this_thread::sleep_for(50ms);
            }
            const auto t0 = std::chrono::steady_clock::now();
            handle.reset();
            ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
            const double took = seconds_since(t0);
            std::printf("[ closing a tab on a FIFO (%s) took %.3f s ]\n",
                        writer ? "silent writer" : "no writer", took);
            EXPECT_LT(took, 5.0);
        }
        if (fd >= 0) ::close(fd);
        const std::string text = mark.text();
        EXPECT_EQ(count_of(text, "Closing file stream"), 1u) << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
}

TEST(FaultsFile, ShuttingDownWithATailOnASilentPipe) {
    Fifo fifo;
    std::optional<LogStreamData> handle;
    Repaints repaints;
    std::optional<KubeSvc> svc(std::in_place);
    handle.emplace(svc->get_file_log_stream(repaints.callback(), fifo.path, {}));
    ASSERT_TRUE(eventually([&] { return svc->runtime().running_loops() == 2; }));
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    svc.reset();  // stops and joins the tail that waits in the pipe
    const double took = seconds_since(t0);
    std::printf("[ shutting down with a tail on a silent FIFO took %.3f s ]\n", took);
    EXPECT_LT(took, 5.0);
    handle.reset();  // a release after the shutdown only logs
}

TEST(FaultsFile, AReadErrorIsLoggedAndReadAgainAfterAPause) {
    // A directory opens but every read of it fails.
    TempDir dir;
    KubeSvc svc;
    Repaints repaints;
    LogMark mark;
    {
        auto handle = svc.get_file_log_stream(repaints.callback(), dir.path, {});
        ASSERT_TRUE(
            eventually([&] { return count_of(mark.text(), "Failed to read file: Is a directory") >= 2; }));
        // Read again after a pause, not in a loop: a second later the records are still few.
        const std::size_t seen = count_of(mark.text(), "Failed to read file");
        std::this_thread::sleep_for(1s);
        EXPECT_LE(count_of(mark.text(), "Failed to read file"), seen + 3);
        EXPECT_TRUE(handle.data->read()->empty());
    }
    ASSERT_TRUE(eventually([&] { return svc.runtime().running_loops() == 0; }));
    const std::string text = mark.text();
    EXPECT_NE(text.find("ERROR [veltra::kube_svc] "), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "Closing file stream"), 1u) << text;
}

// Truncated and written again before the tail looks (within one wait at the end of the file),
// with more text than before: the size alone does not tell, the bytes before the position do.
TEST(FaultsFile, TruncatedAndRewrittenWithinOneWaitIsReadAgainFromItsStart) {
    TempDir dir;
    const fs::path path = dir.path / "rewritten.log";
    Writer writer(path);
    ASSERT_TRUE(writer.write("old one\nold two\n"));
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 2; }));

    LogMark mark;
    fs::resize_file(path, 0);
    ASSERT_TRUE(writer.write("a new first line, longer than all the old text\nnew second\n"));
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == 4; }));
    EXPECT_EQ(lines_of(handle.data),
              (std::vector<std::string>{"old one", "old two",
                                        "a new first line, longer than all the old text", "new second"}));
    EXPECT_NE(mark.text().find("File truncated, reading it again from its start"), std::string::npos);
}

// A file of many packed blocks of text truncated and filled again with other lines: the rows kept
// from before hold their own text (none of it is read from the file again), and the new lines come.
TEST(FaultsFile, RowsFromBeforeATruncationKeepTheirTextWhenTheFileIsFilledAgain) {
    TempDir dir;
    const fs::path path = dir.path / "refilled.log";
    auto line_at = [](int minute, int i, std::string_view what) {
        return fmt::format("2024-05-01T10:{:02}:{:02}.{:09}Z {} line {} {:x}", minute, i / 1000 % 60,
                           i % 1000, what, i, i * 2654435761u);
    };
    std::vector<std::string> old_lines;
    std::string text;
    for (int i = 0; i < 20'000; ++i) {
        old_lines.push_back(line_at(i / 60'000, i, i == 777 ? std::string(300'000, 'L') : "old"));
        text += old_lines.back() + "\n";
    }
    Writer writer(path);
    ASSERT_TRUE(writer.write(text));
    KubeSvc svc;
    Repaints repaints;
    auto handle = svc.get_file_log_stream(repaints.callback(), path, {});
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == old_lines.size(); }));
    const std::vector<LogDataPtr> old_rows(handle.data->read()->begin(), handle.data->read()->end());
    ASSERT_TRUE(eventually([&] { return old_rows[0]->text_block()->sealed(); }));  // packed on the pool

    LogMark mark;
    fs::resize_file(path, 0);
    std::vector<std::string> new_lines;
    text.clear();
    for (int i = 0; i < 3'000; ++i) {
        new_lines.push_back(line_at(30, i, "NEW"));
        text += new_lines.back() + "\n";
    }
    ASSERT_TRUE(writer.write(text));
    const std::size_t all = old_lines.size() + new_lines.size();
    ASSERT_TRUE(repaints.wait_for([&] { return handle.data->read()->size() == all; }));
    EXPECT_NE(mark.text().find("File truncated, reading it again from its start"), std::string::npos);

    // Read with nothing unpacked at hand; the file holds other text now.
    text_cache::clear();
    const std::vector<LogDataPtr> rows(handle.data->read()->begin(), handle.data->read()->end());
    for (std::size_t i = 0; i < all; ++i) {
        const std::string& want = i < old_lines.size() ? old_lines[i] : new_lines[i - old_lines.size()];
        const std::string_view shown = std::string_view(want).substr(31);  // after the time stamp
        ASSERT_EQ(rows[i]->received(), want) << i;
        ASSERT_EQ(rows[i]->line(), shown) << i;
        if (i < old_lines.size()) {
            ASSERT_EQ(rows[i], old_rows[i]) << i;
        }
    }
}
