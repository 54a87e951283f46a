// A hundred megabytes of log in one file tab, through the real file tail and processor: every
// line becomes a row, in time order, and the tab's search finds every match.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "faults/faults_file_util.hpp"

using namespace veltra;
using namespace kube_svc_test;
using namespace faults_test;

TEST(FaultsFile, HundredMegabytesInOneTab) {
    // Every line is about 100 bytes and one in a thousand matches the tab's search. The address
    // sanitizer's unoptimised build takes about 16 s for the whole of it, too long beside the
    // other tests on a small machine: there the same lines, a quarter of them.
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t kBytes = 25u << 20;
#else
    constexpr std::size_t kBytes = 100u << 20;
#endif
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
