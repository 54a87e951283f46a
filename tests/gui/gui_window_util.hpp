#pragma once
// The window as the X server has it: its inner area where it really is on the screen (xdotool
// counts a window manager's frame twice, so xwininfo's absolute corner is read).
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

}  // namespace veltra::test
