#pragma once
// Helpers shared by the headless view tests: a full-screen host window, rows and searches made in
// one line, and the diagnostic log captured record by record.

#include <imgui.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "pipeline/kube_svc.hpp"
#include "pipeline/log_processor.hpp"
#include "platform/runtime/log.hpp"

namespace veltra::test {

// Draws body inside a window covering the whole display, without decoration or scrolling. With a
// padding the window's own padding is replaced, so a hosted view can fill it edge to edge.
inline void host_window(const std::function<void()>& body, const char* name = "host",
                        std::optional<ImVec2> padding = std::nullopt) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    if (padding) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, *padding);
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (padding) ImGui::PopStyleVar();
    body();
    ImGui::End();
}

inline LogDataPtr plain_row(std::string_view line, ColumnMap columns = {}) {
    return LogData::make(std::nullopt, false, line, std::move(columns));
}

// A row with its own parsed time stamp, nanoseconds since the epoch.
inline LogDataPtr timed_row(std::int64_t ns, std::string_view line, ColumnMap columns = {}) {
    return LogData::make(ns, true, line, std::move(columns));
}

inline SearchPtr make_search(std::string name, Color32 color, std::string_view pattern = "x") {
    return std::make_shared<Search>(*Regex::compile(pattern), Uuid::new_v4(), std::move(name), U'\u23FA',
                                    color);
}

// Records written to the diagnostic log since the last call. The logger is installed once per
// test program, at debug level, into a temporary folder.
class LogCapture {
  public:
    LogCapture() {
        static const bool installed = [] {
            auto dir =
                std::filesystem::temp_directory_path() / ("veltra_test_logs_" + std::to_string(::getpid()));
            return init_logger_in(dir, "debug").has_value();
        }();
        installed_ = installed;
        (void)take();
    }
    bool installed() const { return installed_; }
    std::string take() {
        flush_logger();
        auto path = log_file_path();
        if (!path) return {};
        std::ifstream in(*path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

  private:
    bool installed_ = false;
    std::size_t seen_ = 0;
};

}  // namespace veltra::test
