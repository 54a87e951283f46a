#pragma once
// What the benchmark line generators share: a fast random source for shaping data and the
// Kubernetes time stamp as the API server writes it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <fmt/format.h>

namespace veltra::bench {

// xorshift64*: fast and good enough for shaping test data.
inline std::uint64_t xorshift_draw(std::uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

// RFC 3339 with nine fraction digits and a Z, the form of a timestamped log line.
inline void append_k8s_time(std::string& out, std::int64_t ns) {
    using namespace std::chrono;
    auto tp = sys_time<nanoseconds>(nanoseconds(ns));
    auto day = floor<days>(tp);
    year_month_day ymd{day};
    hh_mm_ss hms{floor<nanoseconds>(tp - day)};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z",
                   static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                   hms.seconds().count(), hms.subseconds().count());
}

// Writes `lines` lines of a generator (each with a line feed) to path, a megabyte at a time; a file
// that cannot be made ends the benchmark.
template <class Gen>
void write_generated(const std::filesystem::path& path, std::size_t lines, Gen& gen) {
    std::string buf;
    buf.reserve(1 << 20);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (std::size_t i = 0; i < lines; ++i) {
        buf += gen.next();
        buf += '\n';
        if (buf.size() > (1 << 20) - 4096) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::fclose(f);
}

}  // namespace veltra::bench
