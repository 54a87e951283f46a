#pragma once
// Helpers of the application tests: a themed headless ImGui, a hosted view that records what the
// tile areas do with it, a captured diagnostic log, and the environment every test process needs
// (the version check kept on the loopback address).

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app_view.hpp"
#include "log_main_view.hpp"
#include "platform/runtime/log.hpp"
#include "style.hpp"
#include "support/imgui_headless.hpp"

namespace veltra::test {

// Nothing in these tests may reach the maker's site: the version check goes to a closed port on
// 127.0.0.1 unless a test points it at the fake server.
inline void keep_version_check_local() {
    if (!std::getenv("VELTRA_TEST_VERSION_URL"))
        setenv("VELTRA_TEST_VERSION_URL", "https://127.0.0.1:9/none", 1);
}

// A headless context with the program's fonts and theme.
inline void theme(HeadlessImGui& gui, VeltraTheme t) {
    ImGui::SetCurrentContext(gui.context());
    apply_theme(*gui.context(), t);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
}

inline void host_window(const std::function<void()>& body, const char* name = "host") {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

// What happened to one hosted view.
struct ViewRecord {
    int shows = 0;
    int closes = 0;
    bool released = false;
};

class FakeView final : public AppView {
  public:
    FakeView(std::string title, std::shared_ptr<ViewRecord> rec, std::optional<std::string> details = {})
        : title_(std::move(title)), details_(std::move(details)), rec_(std::move(rec)) {}
    ~FakeView() override { rec_->released = true; }
    void show(AppCtx&) override { ++rec_->shows; }
    StyledText title() const override { return StyledText{title_, {}, {}, {}}; }
    std::optional<std::string> details() const override { return details_; }
    void on_close(AppCtx&) override { ++rec_->closes; }

  private:
    std::string title_;
    std::optional<std::string> details_;
    std::shared_ptr<ViewRecord> rec_;
};

// Records written to the diagnostic log since the last call. Installed once per test program.
class LogCapture {
  public:
    LogCapture() {
        static const bool installed = [] {
            auto dir =
                std::filesystem::temp_directory_path() / ("veltra_app_logs_" + std::to_string(::getpid()));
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

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace veltra::test
