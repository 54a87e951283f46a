#pragma once
// The application root: built once by the window shell's creator, then drawn every frame.

#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "views/app_view.hpp"
#include "views/log_main_view.hpp"
#include "views/update_notifier.hpp"

namespace veltra {

class Ostrel final : public shell::App {
  public:
    // The creator: settings (or fresh defaults), theme, the cluster service, the bus with the
    // root's, the side views' and the central panel's subscriptions in that order, the update
    // check, both tile trees, the kubeconfig probe, and OpenFile for the first argument when it is
    // valid UTF-8. `args` excludes the program name.
    static std::unique_ptr<Ostrel> create(shell::CreationContext& cc, std::vector<std::string> args);

    Ostrel(shell::CreationContext& cc, std::vector<std::string> args);
    ~Ostrel() override;

    void update(ImGuiContext& ctx, shell::Frame& frame) override;
    // Stores the settings record under "config".
    void save(shell::Storage& storage) override;
    // Every run starts from the toolkit's defaults: window positions, widths, scroll offsets.
    bool persist_memory() const override { return false; }

    // Declared so that the views and the update check are released before the context, whose
    // cluster service shuts the runtime down last.
    AppCtx app_ctx;
    Subscription subscription;  // the root's own: polled for Quit
    UpdateNotifier update_notifier;
    LogMainView log_main_view;

    // Ends every frame; caps drawing at about 50 frames a second. Tests set it to zero.
    std::chrono::milliseconds frame_pause{20};

  private:
    void side_panel();
    void central_panel();

    // Kept for the run only, as the toolkit keeps a resizable panel's width.
    float side_width_ = 400.0f;
    float side_openness_ = 1.0f;  // 0 closed .. 1 open; animated towards sidebar_visible
    bool side_moving_ = false;    // the last frame moved the side panel
};

// This process's command-line arguments without the program name, as raw bytes.
std::vector<std::string> process_arguments();

}  // namespace veltra
