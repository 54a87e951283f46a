// Input without bounds: lines that never end reach the line cutters and the file tail from pods,
// files, FIFOs, sparse files and devices. A line is kept up to the cap and the rest of it is
// skipped, the memory held stays near the cap, and the record says what was cut. The cap is
// chosen small here; the program's own is kMaxLineBytes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "faults/faults_file_util.hpp"
#include "pipeline/container_stream.hpp"

using namespace veltra;
using namespace kube_svc_test;
using namespace faults_test;

namespace {

constexpr std::size_t kCap = 64 * 1024;

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A file tail run by hand with a small cap: its lines as texts, as they arrive.
class Tail {
  public:
    explicit Tail(fs::path path, std::size_t cap = kCap) {
        auto [stop_tx, stop_rx] = make_watch(false);
        stop_tx_ = std::move(stop_tx);
        auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
        rx_ = std::move(rx);
        thread_ = std::jthread([path = std::move(path), stop_rx = std::move(stop_rx), tx = std::move(tx), cap,
                                this](std::stop_token st) mutable {
            file_stream_task(path, std::move(stop_rx), std::move(tx), st, notices_, cap);
            done_ = true;
        });
    }
    ~Tail() { stop(); }

    // Every line received so far, waiting until at least n are in (or the wait gives up).
    const std::vector<std::string>& lines(std::size_t n) {
        eventually([&] {
            take();
            return got_.size() >= n;
        });
        return got_;
    }
    void stop() {
        if (stop_tx_) (void)stop_tx_->send(true);
        stop_tx_.reset();
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    SharedNotices notices() const { return notices_; }

  private:
    void take() {
        while (auto m = rx_.try_recv()) {
            auto* run = std::get_if<WorkerMsg::LogLines>(&m->value);
            if (!run) continue;
            std::string_view text = run->text;
            for (std::size_t i = 0; i < run->count; ++i) {
                const std::size_t nl = i + 1 < run->count ? text.find('\n') : text.size();
                got_.emplace_back(text.substr(0, nl));
                text.remove_prefix(std::min(text.size(), nl + 1));
            }
        }
    }
    std::optional<WatchSender<bool>> stop_tx_;
    WorkerReceiver rx_;
    SharedNotices notices_ = std::make_shared<StreamNotices>();
    std::vector<std::string> got_;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

}  // namespace

TEST(HostileInput, TheLineCutterKeepsALineUpToTheCapAndSkipsTheRest) {
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        std::vector<std::string> want;
    };
    const std::string cap_a(kCap, 'a');
    const std::vector<Case> cases = {
        // Three times the cap without a line feed, in pieces as a connection delivers them.
        {"no line feed for 3x the cap",
         std::vector<std::string>(3 * kCap / 4096, std::string(4096, 'a')),
         {cap_a}},
        {"long line then more lines in one piece",
         {std::string(3 * kCap, 'a') + "\nnext\nlast\n"},
         {cap_a, "next", "last"}},
        {"the line feed in the piece after the cut",
         {std::string(kCap + 10, 'a'), "bbb\nnext\n"},
         {cap_a, "next"}},
        {"a line of exactly the cap stays whole", {cap_a, "\n", "x\n"}, {cap_a, "x"}},
    };
    for (const auto& c : cases) {
        LineCutter cutter(kCap);
        std::vector<std::string> got;
        std::size_t cut = 0;
        for (const auto& piece : c.pieces) {
            cutter.append(piece);
            while (auto line = cutter.next()) {
                got.emplace_back(*line);
                cut += cutter.last_was_cut();
            }
            EXPECT_LE(cutter.held(), kCap + 1) << c.label;
        }
        EXPECT_EQ(got, c.want) << c.label;
        EXPECT_EQ(cut, std::string_view(c.label).starts_with("a line of exactly") ? 0u : 1u) << c.label;
    }
}

TEST(HostileInput, TheFileTailCutsEndlessLinesFromFilesFifosSparseFilesAndDevices) {
    TempDir dir;
    const std::string cap_a(kCap, 'a');
    LogMark mark;
    {
        // A regular file: three times the cap without a line feed, then two short lines.
        const fs::path p = dir.path / "long.log";
        std::ofstream(p, std::ios::binary) << std::string(3 * kCap, 'a') << "\nnext\nlast\n";
        Tail tail(p);
        EXPECT_EQ(tail.lines(3), (std::vector<std::string>{cap_a, "next", "last"}));
    }
    {
        // A sparse file of 256 MiB of zeros and a line at its end.
        const fs::path p = dir.path / "sparse.log";
        { std::ofstream(p, std::ios::binary) << ""; }
        fs::resize_file(p, std::size_t{256} << 20);
        std::ofstream(p, std::ios::binary | std::ios::app) << "\nthe end\n";
        const std::size_t before = resident_bytes();
        Tail tail(p);
        const auto& got = tail.lines(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], std::string(kCap, '\0'));
        EXPECT_EQ(got[1], "the end");
        const std::size_t after = resident_bytes();
        EXPECT_LT(after, before + (std::size_t{64} << 20)) << "the tail held far more than its cap";
    }
    {
        // A FIFO whose writer sends three times the cap before its first line feed.
        const fs::path p = dir.path / "fifo";
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        Tail tail(p);
        std::jthread writer([&] {
            const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string text = std::string(3 * kCap, 'a') + "\nafter\n";
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        });
        EXPECT_EQ(tail.lines(2), (std::vector<std::string>{cap_a, "after"}));
    }
    {
        // A device that never ends and never sends a line feed: one cut line, memory bounded,
        // and closing the tab ends the tail.
        if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
        const std::size_t before = resident_bytes();
        Tail tail("/dev/zero");
        const auto& got = tail.lines(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::string(kCap, '\0'));
        std::this_thread::sleep_for(200ms);  // let it skip for a while
        EXPECT_LT(resident_bytes(), before + (std::size_t{64} << 20));
        tail.stop();
        EXPECT_TRUE(tail.done());
    }
    const std::string text = mark.text();
    EXPECT_GE(count_of(text, fmt::format("bytes: it is cut there and the rest of it is skipped")), 4u)
        << text;
    EXPECT_NE(text.find(fmt::format("is longer than {} bytes", kCap)), std::string::npos);
}

TEST(HostileInput, ATailWhoseRowsAreNoLongerTakenStopsAfterOneRecord) {
    TempDir dir;
    const fs::path p = dir.path / "many.log";
    {
        std::ofstream out(p);
        for (int i = 0; i < 50000; ++i) out << "line " << i << "\n";
    }
    LogMark mark;
    auto [stop_tx, stop_rx] = make_watch(false);
    auto [tx, rx] = make_worker_queue(kWorkerQueueCapacity);
    { [[maybe_unused]] WorkerReceiver gone = std::move(rx); }  // the processor has ended
    auto notices = std::make_shared<StreamNotices>();
    file_stream_task(p, std::move(stop_rx), std::move(tx), {}, notices);
    const std::string text = mark.text();
    EXPECT_EQ(count_of(text, "Could not send data: "), 1u);
    ASSERT_TRUE(notices->ended());
    EXPECT_NE(notices->ended()->find(p.string()), std::string::npos) << *notices->ended();
}

TEST(HostileInput, AFileThatCannotBeOpenedIsToldToTheTab) {
    TempDir dir;
    KubeSvc svc;
    Repaints repaints;
    LogMark mark;
    const fs::path missing = dir.path / "missing.log";
    auto handle = svc.get_file_log_stream(repaints.callback(), missing, {});
    ASSERT_TRUE(handle.notices);
    ASSERT_TRUE(eventually([&] { return handle.notices->ended().has_value(); }));
    const std::string told = *handle.notices->ended();
    EXPECT_EQ(told, "Could not open " + missing.string() + ": No such file or directory");
    EXPECT_EQ(handle.notices->take_new(), std::vector<std::string>{told});
    EXPECT_NE(mark.text().find("ERROR [veltra::kube_svc] "), std::string::npos);
    EXPECT_NE(mark.text().find(told), std::string::npos);
}
