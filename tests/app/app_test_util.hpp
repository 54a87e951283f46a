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

#include "platform/runtime/log.hpp"
#include "support/headless_views.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/log_main_view.hpp"
#include "views/style.hpp"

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

// The application's views fill their host edge to edge.
inline void app_host(const std::function<void()>& body) {
    host_window(body, "host", ImVec2(0, 0));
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

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace veltra::test
