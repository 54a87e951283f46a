#pragma once
// Small stateless helpers of the views, read from the current ImGui context on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/time.hpp"
#include "platform/text/color.hpp"

struct ImVec2;
struct ImGuiContext;

namespace veltra {

// A run of text in a named font family at a size. The style module draws it with the ImGui font
// that it installed for the family.
struct StyledText {
    std::string text;
    std::string family;            // empty: the proportional family
    std::optional<float> size;     // points; none: the body size
    std::optional<Color32> color;  // none: the style's text colour

    bool operator==(const StyledText&) const = default;
};

// The UTC date and time of secs seconds since 1970-01-01 00:00:00 UTC, to the whole second; none
// outside the range of DateTime (about 1677-09-21 to 2262-04-11).
std::optional<DateTime> datetime_from_timestamp(std::int64_t secs);

// Size of the body text: the style module installs the body font as ImGui's default font; a
// context without one has no body text style and gives 14.
float get_body_font_size();
// get_body_font_size() * 1.4.
float get_row_height();

// Sizes are points: those above, the text styles' and the views' own constants. At a GUI zoom of z a
// point is z pixels. ImGui's style and fonts are zoomed already; a size the program hands to ImGui
// itself (text drawn at a size, a row height, a fixed width) goes through pt() where it is handed
// over, and nowhere else. At zoom 1 it is exactly the identity.
float pt(float points);

// (size, top-left position) of a w x h window centred on the display; not clamped. w and h are
// pixels: callers hand their points over through pt().
std::pair<ImVec2, ImVec2> get_wnd_center_pos(float w, float h);
// (size, top-left position) of a w x 400-point rectangle centred in the free part of the current
// window. As for get_wnd_center_pos, w is handed over in pixels (pt() of the width in points).
std::pair<ImVec2, ImVec2> get_rect_center_pos(float w);

// (size, top-left position) of a window moved, and if need be shrunk, so that it lies inside the
// program's window: a window of a fixed size in points that is larger than the program's window
// (at a high zoom, or in a small window) keeps its title bar and close button in reach.
std::pair<ImVec2, ImVec2> inside_main_window(ImVec2 size, ImVec2 pos);

// ImGui keeps the floating windows' places and sizes in pixels. When the zoom changes by `ratio`,
// each is scaled about its centre as its content is, and kept inside the program's window, so
// that it keeps its size in points.
void rescale_windows(ImGuiContext& ctx, float ratio);

// The glyph in the icon font family "phosphor" at size 14.
StyledText icon(std::string_view glyph);

// Whether the pointer is in the free part of the current window, as far as it is visible, and
// that window is the topmost one under the pointer.
bool ui_contains_pointer();

}  // namespace veltra
