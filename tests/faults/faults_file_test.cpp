// A followed log file truncated or deleted under its tab, with real files and the real pipeline:
// rows already received stay, and the tab goes on reading what the writer adds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "faults/faults_file_util.hpp"

using namespace veltra;
using namespace kube_svc_test;
using namespace faults_test;

namespace {
const auto* g_logger = testing::AddGlobalTestEnvironment(new LoggerEnv("info"));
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
