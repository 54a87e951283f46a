// The program entry: the diagnostic log, the window icon, the window description, the window
// shell's run, and the saves still writing when the window closed. The process ends with status 0
// whatever the shell reports.
#include <imgui.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>

#include "pipeline/config.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/shell.hpp"
#include "views/ostrel.hpp"
#include "views/save_log_data_view.hpp"
#include "views/style.hpp"

extern "C" {
extern const std::uint8_t veltra_app_icon_png[];
extern const std::uint64_t veltra_app_icon_png_size;
}

namespace veltra {
namespace {

constexpr const char* kTarget = "veltra";

// A failure that a correct build cannot have.
[[noreturn]] void stop_program(const char* message) {
    VLOG_ERROR(kTarget, "{}", message);
    flush_logger();
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

std::unique_ptr<shell::App> create_app(shell::CreationContext& cc) {
    return Ostrel::create(cc, process_arguments());
}

}  // namespace
}  // namespace veltra

int main() {
    using namespace veltra;

    // A write to a pipe whose reader is gone (`veltra app.log | head -1`) fails with an error the
    // writer handles instead of ending the process before it could save the settings.
    std::signal(SIGPIPE, SIG_IGN);

    if (auto logger = init_logger(); !logger) {
        std::fprintf(stderr, "Failed to init logger: %s\n", logger.error().full().c_str());
    }

    auto icon = shell::decode_icon(std::span<const std::uint8_t>(
        veltra_app_icon_png, static_cast<std::size_t>(veltra_app_icon_png_size)));
    if (!icon) stop_program("Failed to load app icon");

    shell::NativeOptions options;
    options.inner_width = 1600.0f;
    options.inner_height = 800.0f;
    options.icon = std::move(*icon);
    options.centered = true;

    if (auto ran = shell::run_native("Veltra", std::move(options), create_app); !ran) {
        VLOG_ERROR(kTarget, "Failed to run: {}", ran.error().full());
    }
    // The window is gone; a save of a tab's rows still writing its file gets a while to finish,
    // and is ended after it with its partial file removed.
    SaveLogDataView::finish_running(SaveLogDataView::kCloseWait);
    flush_logger();
    return 0;
}
