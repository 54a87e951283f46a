// Frame time of a log tab: a file tab over N rows with two searches active, following its end
// while 10,000 new rows a second are appended to the file, drawn through the real LogView::show
// in an ImGui context without a renderer. Prints, per row count:
//   rows: N frame_ms_median: M frame_ms_p99: P rows_at_end: R
// The goal is a median of 2 ms and a p99 of 8 ms at 1,000,000 rows, the same as at 10,000.
// Then the loading case: a file tab loads a file of 5,000,000 lines at full speed while frames
// are drawn, following the end, until every line is a row:
//   loading_rows: N loading_s: S loading_frames: F loading_frame_ms_median: M loading_frame_ms_p99: P
//   loading_frame_ms_max: X
// The goal is a p99 of 16 ms and no frame above 50 ms.

#include <imgui.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/k8s_lines.hpp"
#include "pipeline/config.hpp"
#include "views/app_view.hpp"
#include "views/log_view.hpp"
#include "views/style.hpp"

namespace fs = std::filesystem;
using namespace veltra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRowsPerSecond = 10'000;
constexpr int kFrames = 400;
constexpr auto kFramePause = std::chrono::milliseconds(20);  // the program's own pause per frame

// A Kubernetes-style line: its time stamp, then text; every 50th an error, every 70th a warning.
std::string make_line(std::int64_t i) {
    const std::int64_t ms = 1'714'558'830'000 + i;  // rows a millisecond apart, in time order
    const std::int64_t secs = ms / 1000;
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const char* level = i % 50 == 0 ? "error" : i % 70 == 0 ? "warn" : "info";
    return fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}000000Z request {} took {} ms status {} {} "
        "path=/api/v1/items/{}\n",
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, i, i % 997,
        200 + i % 5, level, i * 7919 % 100000);
}

// One frame of the tab, as the program draws it; its time in milliseconds.
double draw_frame(LogView& view, AppCtx& ctx) {
    const auto t0 = Clock::now();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 0.02f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    view.show(ctx);
    ImGui::End();
    ImGui::Render();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> ms, double q) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(static_cast<double>(ms.size()) * q))];
}

struct Figures {
    std::size_t rows = 0;         // when the measured frames began
    std::size_t rows_at_end = 0;  // after the rows that arrived meanwhile
    double median_ms = 0, p99_ms = 0;
};

Figures run(std::size_t preload, const fs::path& dir) {
    const fs::path path = dir / fmt::format("frame_{}.log", preload);
    {
        std::ofstream out(path, std::ios::binary);
        std::string chunk;
        for (std::size_t i = 0; i < preload; ++i) {
            chunk += make_line(static_cast<std::int64_t>(i));
            if (chunk.size() > (1 << 20)) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
    }

    AppCtx ctx(std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh()));
    LogView view(ctx, false);
    view.load(path, default_saved_searches(), *ctx.kube_svc);

    // Wait for the file to be read in, then start appending.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (view.get_row_count() < preload && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::atomic<bool> stop{false};
    std::thread appender([&] {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::int64_t next = static_cast<std::int64_t>(preload);
        const auto start = Clock::now();
        while (!stop.load()) {
            const auto due = static_cast<std::int64_t>(
                std::chrono::duration<double>(Clock::now() - start).count() * kRowsPerSecond);
            std::string chunk;
            for (; next < static_cast<std::int64_t>(preload) + due; ++next) chunk += make_line(next);
            out << chunk;
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<double> ms;
    ms.reserve(kFrames);
    for (int f = 0; f < kFrames + 20; ++f) {
        const double t = draw_frame(view, ctx);
        if (f >= 20) ms.push_back(t);
        std::this_thread::sleep_for(kFramePause);
    }
    stop = true;
    appender.join();

    Figures fig;
    fig.rows = preload;
    fig.rows_at_end = view.get_row_count();
    fig.median_ms = percentile(ms, 0.5);
    fig.p99_ms = percentile(ms, 0.99);
    if (!view.follow() || view.visible_range().second + 1 != view.get_row_count())
        std::fprintf(stderr, "warning: the tab did not follow its newest rows\n");
    fs::remove(path);
    return fig;
}

// A file tab loads the 5,000,000-line file of the benchmarks at full speed; frames are drawn
// through the tab, following its end, with the program's pause between them, until every line
// is a row.
void loading(std::size_t lines) {
    const fs::path path =
        bench::input_file(std::to_string(lines), fs::path(VELTRA_BINARY_DIR) / "bench-data");
    const std::size_t n = bench::file_stats(path).lines;
    AppCtx ctx(std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh()));
    LogView view(ctx, false);
    std::vector<double> ms;
    const auto t0 = Clock::now();
    view.load(path, default_saved_searches(), *ctx.kube_svc);
    const auto deadline = t0 + std::chrono::minutes(5);
    while (view.get_row_count() < n && Clock::now() < deadline) {
        ms.push_back(draw_frame(view, ctx));
        std::this_thread::sleep_for(kFramePause);
    }
    const double load_s = std::chrono::duration<double>(Clock::now() - t0).count();
    ms.push_back(draw_frame(view, ctx));  // the frame that shows the last rows
    if (!view.follow() || view.visible_range().second + 1 != view.get_row_count())
        std::fprintf(stderr, "warning: the tab did not follow its newest rows\n");
    std::printf(
        "loading_rows: %zu loading_s: %.3f loading_frames: %zu loading_frame_ms_median: %.3f "
        "loading_frame_ms_p99: %.3f loading_frame_ms_max: %.3f\n",
        view.get_row_count(), load_s, ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
        *std::max_element(ms.begin(), ms.end()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool only_loading = argc > 1 && std::string_view(argv[1]) == "loading";
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 800);
    io.IniFilename = nullptr;
    apply_theme(*ctx, VeltraTheme::Light);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));

    const fs::path dir = fs::temp_directory_path() / fmt::format("veltra_bench_frame_{}", ::getpid());
    fs::create_directories(dir);
    for (std::size_t n : {std::size_t{10'000}, std::size_t{1'000'000}}) {
        if (only_loading) break;
        const Figures f = run(n, dir);
        std::printf("rows: %zu frame_ms_median: %.3f frame_ms_p99: %.3f rows_at_end: %zu\n", f.rows,
                    f.median_ms, f.p99_ms, f.rows_at_end);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    loading(5'000'000);
    ImGui::DestroyContext(ctx);
    return 0;
}
