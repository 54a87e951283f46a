// The program entry: the diagnostic log, the window icon, the window description, and the window
// shell's run. The process ends with status 0 whatever the shell reports.
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>

#include "config.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/shell.hpp"
#include "style.hpp"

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

// The shell's store as the settings loader sees it.
class ShellSettingsStore final : public SettingsStore {
  public:
    explicit ShellSettingsStore(shell::Storage& storage) : storage_(storage) {}
    std::optional<std::string> get_string(std::string_view key) const override {
        return storage_.get_string(key);
    }
    void set_string(std::string_view key, std::string value) override {
        storage_.set_string(key, std::move(value));
    }

  private:
    shell::Storage& storage_;
};

// Stands in for the application root until it exists: it loads and saves the settings record,
// applies its theme, and draws the frame loop's panels empty.
class StartupApp final : public shell::App {
  public:
    explicit StartupApp(shell::CreationContext& cc) {
        std::unique_ptr<ShellSettingsStore> adapter;
        if (cc.storage) adapter = std::make_unique<ShellSettingsStore>(*cc.storage);
        config_ = load_config(adapter.get());
        apply_theme(*cc.imgui, config_.theme);
    }

    void update(ImGuiContext&, shell::Frame&) override {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        const ImVec4 panel = to_imgui_vec4(current_visuals().panel_fill);
        const ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings |
                                             ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, panel);

        const float menu_h = ImGui::GetFrameHeight();
        ImGui::SetNextWindowPos(vp->WorkPos);
        ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, menu_h));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::Begin("menu", nullptr, panel_flags | ImGuiWindowFlags_MenuBar);
        if (ImGui::BeginMenuBar()) ImGui::EndMenuBar();
        ImGui::End();
        ImGui::PopStyleVar();

        ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + menu_h));
        ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, vp->WorkSize.y - menu_h));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2.0f, 2.0f));
        ImGui::Begin("central", nullptr, panel_flags);
        ImGui::End();
        ImGui::PopStyleVar();

        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void save(shell::Storage& storage) override {
        ShellSettingsStore adapter(storage);
        save_config(config_, adapter);
    }

    bool persist_memory() const override { return false; }

  private:
    AppConfig config_;
};

std::unique_ptr<shell::App> create_app(shell::CreationContext& cc) {
    return std::make_unique<StartupApp>(cc);
}

}  // namespace
}  // namespace veltra

int main() {
    using namespace veltra;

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
    flush_logger();
    return 0;
}
