#pragma once
// The window as the X server has it, with or without a window manager that frames it: openbox
// started on a private server, the window's inner area where it really is on the screen (xdotool
// counts a frame's offset twice, so xwininfo's absolute corner is read), and the frame's extents.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "platform/shell/shell.hpp"
#include "support/gui_harness.hpp"

namespace veltra::test {

// The inner area of `window` on the screen: its absolute corner and its size.
inline std::optional<shell::Rect> inner_place(const Xvfb& x, const std::string& window) {
    auto r = run_command({"xwininfo", "-id", window}, x.env());
    std::smatch m;
    const std::regex pattern(
        R"(Absolute upper-left X:\s+(-?\d+)[\s\S]*Absolute upper-left Y:\s+(-?\d+)[\s\S]*Width:\s+(\d+)[\s\S]*Height:\s+(\d+))");
    if (r.status != 0 || !std::regex_search(r.output, m, pattern)) return std::nullopt;
    return shell::Rect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// What the window manager says it put around `window`; all 0 without one.
inline shell::FrameExtents frame_extents_of(const Xvfb& x, const std::string& window) {
    auto r = run_command({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}, x.env());
    std::smatch m;
    const std::regex pattern(R"(= (\d+), (\d+), (\d+), (\d+))");
    if (r.status != 0 || !std::regex_search(r.output, m, pattern)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The place the shell keeps for a window whose inner area is at `inner` with frame `frame`.
inline std::string kept_place(const shell::Rect& inner, const shell::FrameExtents& frame) {
    return shell::format_window_geometry({inner.x - frame.left, inner.y - frame.top, inner.w, inner.h});
}

// openbox managing the screen of `x`, with its configuration looked for in `home`.
inline std::optional<Process> start_openbox(const Xvfb& x, const std::filesystem::path& home) {
    EnvChanges env = x.env();
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    Process wm = Process::spawn({"openbox"}, env, home);
    const bool managing = eventually(
        [&] {
            auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x.env());
            return r.output.find("window id") != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!managing) {
        ADD_FAILURE() << "openbox does not manage the screen (scripts/setup installs it): " << wm.output();
        return std::nullopt;
    }
    return wm;
}

}  // namespace veltra::test
