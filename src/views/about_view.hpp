#pragma once
// The About window: the product name, the built-in version and, once the window's own version
// fetch has answered, a link to the download page or the words that the program is up to date.
// Also the version texts and the download address that the update notice shares.

#include <imgui.h>

#include <optional>
#include <string_view>
#include <utility>

#include "pipeline/version_file.hpp"

namespace veltra {

// Compared with VersionInfo::current as text only: any other published text is "newer".
inline constexpr std::string_view APP_VERSION = VELTRA_APP_VERSION;
inline constexpr std::string_view DOWNLOAD_PAGE_URL = VELTRA_SITE_URL "/download/";

struct AboutView {
    // Started by the first Help > "About" of the run and kept; later openings reuse it.
    std::optional<VersionResult> promise;
    // (size, top-left position) where the window first shows; set by every Help > "About".
    std::optional<std::pair<ImVec2, ImVec2>> placement;
    bool open = false;
};

// Draws the window while it is placed and open.
void show_about_window(AboutView& about);

// A label in the hyperlink colour, underlined while hovered; opens `url` in the browser when
// clicked. Returns whether it was clicked.
bool download_link(std::string_view text, std::string_view url);

}  // namespace veltra
