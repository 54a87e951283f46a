// Saving a tab's rows to a file: the file's content, its records, write failures, the writing
// going on without the row list's lock, the program closing while a save runs, and a file saved
// in a folder that takes no new file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/gui_harness.hpp"
#include "table/table_test_util.hpp"
#include "views/save_log_data_view.hpp"

namespace veltra {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

struct SaveTest : ::testing::Test {
    test::LogCapture log;
    fs::path dir;
    SharedRows rows = make_shared_rows();

    void SetUp() override {
        dir = fs::temp_directory_path() /
              fmt::format("veltra_save_{}_{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        log.take();
    }
    void TearDown() override { fs::remove_all(dir); }

    void add(LogDataPtr row) { rows->write()->push_back(std::move(row)); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_to(const fs::path& p) {
        auto file = OutputFile::create(p);
        ASSERT_TRUE(file) << file.error().message;
        SaveLogDataView::write_rows(*file, p, rows);
    }
    // The records written until `what` is among them; empty if it never comes.
    std::string records_until(std::string_view what) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen.find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            seen += log.take();
        }
        return seen;
    }
};

TEST_F(SaveTest, NoRowsGiveAnEmptyFileAndBothRecords) {
    const fs::path p = dir / "empty.log";
    write_to(p);
    EXPECT_EQ(read(p), "");
    const std::string records = log.take();
    EXPECT_NE(records.find("Saving 0 lines to file " + p.string()), std::string::npos) << records;
    EXPECT_NE(records.find("Done saving to file"), std::string::npos);
    EXPECT_NE(records.find("[veltra::save_log_data_view]"), std::string::npos);
}

TEST_F(SaveTest, RecordsAreTheLineTextsInRowOrder) {
    add(test::plain_row("a raw line without a time stamp"));
    add(test::timed_row(1'714'558'830'000'000'000, "the text after the time stamp"));
    add(test::plain_row(""));
    const fs::path p = dir / "rows.log";
    write_to(p);
    EXPECT_EQ(read(p), "a raw line without a time stamp\nthe text after the time stamp\n\n");
    EXPECT_NE(log.take().find("Saving 3 lines to file"), std::string::npos);
}

TEST_F(SaveTest, AnExistingFileIsReplaced) {
    const fs::path p = dir / "old.log";
    std::ofstream(p) << "an older and much longer content\nwith two lines\n";
    add(test::plain_row("new"));
    write_to(p);
    EXPECT_EQ(read(p), "new\n");
}

TEST_F(SaveTest, AFullDeviceIsToldOnceAndTheWritingStops) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    add(test::plain_row("one"));
    add(test::plain_row("two"));
    auto file = OutputFile::create("/dev/full");
    ASSERT_TRUE(file) << file.error().message;
    auto done = SaveLogDataView::write_rows(*file, "/dev/full", rows);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "No space left on device");
    const std::string records = log.take();
    EXPECT_EQ(count_of(records, "Failed to write data: No space left on device"), 1u) << records;
    EXPECT_EQ(records.find("Done saving to file"), std::string::npos);
}

// A disk that fills up during the save (here: a file size limit of the process, which refuses
// writes the same way) keeps the file that was there; the partial text goes, and the failure is
// told once, in the record and to the tab.
TEST_F(SaveTest, AFailedSaveKeepsTheOriginalAndRemovesWhatItWrote) {
    const fs::path p = dir / "kept.log";
    const std::string original = "the original content\nof 2 lines\n";
    std::ofstream(p) << original;
    ::chmod(p.c_str(), 0640);
    // The limit lies above the size of the diagnostic log, which goes on being written.
    const std::uintmax_t log_size = log_file_path() ? fs::file_size(*log_file_path()) : 0;
    const std::size_t limit = static_cast<std::size_t>(log_size) + 256 * 1024;
    const std::string line(1000, 'x');
    const std::size_t rows_n = limit / 1001 + 50;
    for (std::size_t i = 0; i < rows_n; ++i) add(test::plain_row(line));

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveLogDataView view;
    {
        auto file = OutputFile::create(p);
        ASSERT_TRUE(file) << file.error().message;
        view.save(std::move(*file), p, rows);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> told;
    while (told.empty() && std::chrono::steady_clock::now() < deadline) {
        told = view.take_failures();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Could not save to " + p.string() + ": File too large; the file is left as it was");
    EXPECT_EQ(read(p), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1)
        << "the partial file stayed";
    const std::string records = log.take();
    EXPECT_EQ(count_of(records, "Failed to write data: "), 1u) << records;
    EXPECT_EQ(records.find("Done saving to file"), std::string::npos);

    // With room, the same save replaces the file and keeps its permissions.
    write_to(p);
    EXPECT_EQ(read(p).size(), rows_n * 1001u);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(SaveTest, FailureToCreateTheFileCarriesTheSystemMessage) {
    auto file = OutputFile::create(dir / "no" / "such" / "folder.log");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "No such file or directory");
}

// The writer takes its rows under a short hold and writes without the lock: while it is stuck
// on a full pipe, the processor could insert and the tab could draw.
TEST_F(SaveTest, WritingDoesNotHoldTheRowListLock) {
    const std::string line(1000, 'x');
    for (int i = 0; i < 300; ++i) add(test::plain_row(line));
    const fs::path p = dir / "pipe";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto file = OutputFile::create(p);
    ASSERT_TRUE(file);
    // One page of pipe: the writer blocks once it holds a few records.
    const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(capacity, 300 * 1001);

    SaveLogDataView().save(std::move(*file), p, rows);

    // Wait until the pipe has no room for another line: the writer is stuck in the middle of
    // the writing.
    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queued <= capacity - 1001) {
        ASSERT_EQ(::ioctl(reader, FIONREAD, &queued), 0);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never filled the pipe";
        std::this_thread::yield();
    }
    {
        RwMutex& mu = rows->mutex();
        ASSERT_TRUE(mu.try_lock()) << "the writer holds the row list while it writes";
        mu.unlock();
    }
    {
        auto list = rows->write();
        list->insert(list->begin(), test::plain_row("arrived during the writing"));
    }

    // Drain the pipe; the file holds the 300 rows that were there when the writing began.
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;  // the writer closed the pipe
        } else if (errno == EAGAIN) {
            std::this_thread::yield();
        } else {
            FAIL() << std::strerror(errno);
        }
    }
    ::close(reader);
    EXPECT_EQ(got.size(), 300u * 1001u);
    EXPECT_EQ(got.find("arrived"), std::string::npos);
    while (rows.use_count() > 1) std::this_thread::yield();  // the thread let its rows go
}

// The program closes while a save runs: within its wait the save finishes and the file is whole;
// past it the save is ended, its partial file removed and the file that was there kept. Either
// way the save lets its rows go before the close returns, and says what it did. The save is held
// at its start by the row list's lock, so the close surely finds it running.
TEST_F(SaveTest, TheCloseLetsARunningSaveFinishOrEndsItLeavingTheFileAsItWas) {
    struct Case {
        std::chrono::milliseconds wait;
        bool whole;
    };
    for (const Case c : {Case{std::chrono::seconds(60), true}, Case{std::chrono::milliseconds(0), false}}) {
        SCOPED_TRACE(c.whole ? "finished" : "ended");
        rows = make_shared_rows();
        for (int i = 0; i < 3; ++i) add(test::plain_row("line " + std::to_string(i)));
        const fs::path p = dir / "closing.log";
        std::ofstream(p) << "what the file held\n";
        log.take();

        auto& mu = rows->mutex();
        mu.lock();
        SaveLogDataView view;
        {
            auto file = SaveLogDataView::create_file(p);
            ASSERT_TRUE(file) << file.error().message;
            view.save(std::move(*file), p, rows);
        }
        std::thread close([&] { SaveLogDataView::finish_running(c.wait); });
        const std::string waited = records_until(
            c.whole ? "Waiting up to 60 s for 1 save still running: " + p.string()
                    : "Saving to " + p.string() + " did not finish within 0 s of the close; ending it");
        mu.unlock();
        close.join();
        ASSERT_FALSE(waited.empty()) << "the close did not say it waited";
        const std::string records = waited + log.take();

        EXPECT_EQ(entries(dir), std::vector<std::string>{"closing.log"}) << "a partial file stayed";
        EXPECT_EQ(rows.use_count(), 1) << "the save still holds the rows";
        EXPECT_TRUE(view.take_failures().empty());
        if (c.whole) {
            EXPECT_EQ(read(p), "line 0\nline 1\nline 2\n");
            EXPECT_EQ(count_of(records, "Done saving to file"), 1u) << records;
        } else {
            EXPECT_EQ(read(p), "what the file held\n");
            EXPECT_EQ(count_of(records, "Stopped saving to " + p.string() +
                                            " after 0 of 3 lines as the program "
                                            "closes; " +
                                            p.string() + " is left as it was"),
                      1u)
                << records;
            EXPECT_EQ(records.find("Done saving to file"), std::string::npos) << records;
        }
    }
}

// A save into a pipe that nobody reads waits for room for ever; the close still ends it.
TEST_F(SaveTest, TheCloseEndsASaveWaitingOnAPipe) {
    RowArena arena;
    for (int i = 0; i < 2000; ++i) add(arena.make(std::nullopt, false, std::string(1000, 'p'), {}, {}));
    const fs::path p = dir / "pipe";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto file = SaveLogDataView::create_file(p);
    ASSERT_TRUE(file);
    SaveLogDataView().save(std::move(*file), p, rows);
    ASSERT_FALSE(records_until("Saving 2000 lines to file").empty());

    SaveLogDataView::finish_running(std::chrono::milliseconds(0));
    const std::string records = log.take();
    EXPECT_NE(records.find("Stopped saving to " + p.string() + " after "), std::string::npos) << records;
    EXPECT_NE(records.find(" of the 2000 lines"), std::string::npos) << records;
    EXPECT_EQ(rows.use_count(), 1);
    ::close(reader);
}

// A file the person may write, in a folder where they may add none: the save writes the file
// itself, as a truncating write would, and says so; the settings store's way (whole or not at
// all) still refuses, and a new file there cannot be made. Run as the person, not as root (whom
// folder permissions do not stop).
void save_in_a_folder_that_takes_no_file(const fs::path& target, test::LogCapture& log) {
    const std::string before = [&] {
        std::ifstream in(target);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto whole = OutputFile::create(target, 0600);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, "Permission denied");
    auto fresh = SaveLogDataView::create_file(target.parent_path() / "new.log");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message, "Permission denied");

    SharedRows rows = make_shared_rows();
    rows->write()->push_back(test::plain_row("first"));
    rows->write()->push_back(test::timed_row(1'714'558'830'000'000'000, "second"));
    auto file = SaveLogDataView::create_file(target);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_FALSE(file->whole_or_nothing());
    ASSERT_TRUE(SaveLogDataView::write_rows(*file, target, rows));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first\nsecond\n") << "before: " << before;
    const std::string records = log.take();
    EXPECT_NE(records.find("Writing " + target.string() +
                           " in place: its folder takes no new file (Permission denied)"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("Done saving to file"), std::string::npos) << records;
}

// The part of the test above that runs as another user: started by it alone.
TEST(SaveAsAPerson, DISABLED_InAFolderThatTakesNoFile) {
    const char* target = std::getenv("VELTRA_SAVE_TARGET");
    ASSERT_TRUE(target);
    test::LogCapture log;
    save_in_a_folder_that_takes_no_file(target, log);
}

TEST_F(SaveTest, AFolderThatTakesNoFileGetsTheFileWrittenInPlace) {
    const fs::path folder = dir / "read-only";
    fs::create_directories(folder);
    const fs::path target = folder / "kept.log";
    std::ofstream(target) << "an older and longer content\nof two lines\n";
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        save_in_a_folder_that_takes_no_file(target, log);
        ::chmod(folder.c_str(), 0755);
    } else {
        // As root: the same steps in a child that runs as the unprivileged user nobody, who owns
        // the file but not its folder.
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        const fs::path self = fs::read_symlink("/proc/self/exe");
        const test::CommandResult child =
            test::run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                               self.string(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=SaveAsAPerson.DISABLED_InAFolderThatTakesNoFile"},
                              {{"VELTRA_SAVE_TARGET", target.string()}}, std::chrono::seconds(60));
        EXPECT_EQ(child.status, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
    EXPECT_EQ(read(target), "first\nsecond\n");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"kept.log"});
}

}  // namespace
}  // namespace veltra
