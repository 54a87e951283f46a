#pragma once
// Helpers shared by several modules.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/color.hpp"

#include <source_location>
#include <unordered_map>

#include "log_processor.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/time.hpp"
#include "platform/text/error.hpp"
#include "platform/text/regex.hpp"

struct ImVec2;

namespace veltra {

// ---- time, position and pattern helpers ----

// The same UTC date, hour and minute, with seconds and fraction zero.
DateTime timestamp_without_seconds(DateTime t);

// The minute key of a date-time: whole seconds since the epoch of its minute (a multiple of 60).
std::int64_t minute_key(DateTime t);

// Where a new row goes in a list ordered by timestamp: an index whose row has an equal timestamp,
// or the index of the first row greater than the new one (0 for an empty list, the length when
// the row is not less than the last row). The caller steps past equal rows itself.
std::size_t search_offset(const RowList& rows, const LogData& row);

// Compiles a pattern with default flags; the engine's error comes back as the Error.
Result<Regex> compile_regex(std::string_view pattern);

// For patterns fixed in the program: a compile error stops the program with "Invalid regex: "
// and the engine's description, reported at the caller's source location.
Regex expect_valid_regex(Result<Regex> compiled, std::source_location where = std::source_location::current());

// One colour per search pattern for the whole run, so that a pattern looks the same in every tab.
extern RwLock<std::unordered_map<std::string, Color32>> COLORS;

// ---- end of time, position and pattern helpers ----

// ---- UI helpers ----
// Small stateless helpers of the views, read from the current ImGui context on the UI thread. No
// ImGui header here: modules of the log pipeline include this file too.

// A run of text in a named font family at a size. The style module draws it with the ImGui font
// that it installed for the family.
struct StyledText {
    std::string text;
    std::string family;              // empty: the proportional family
    std::optional<float> size;       // points; none: the body size
    std::optional<Color32> color;    // none: the style's text colour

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

// (size, top-left position) of a w x h window centred on the display; not clamped.
std::pair<ImVec2, ImVec2> get_wnd_center_pos(float w, float h);
// (size, top-left position) of a w x 400 rectangle centred in the free part of the current window.
std::pair<ImVec2, ImVec2> get_rect_center_pos(float w);

// The glyph in the icon font family "phosphor" at size 14.
StyledText icon(std::string_view glyph);

// Whether the pointer is in the free part of the current window, as far as it is visible, and
// that window is the topmost one under the pointer.
bool ui_contains_pointer();

// ---- end of UI helpers ----

}  // namespace veltra
