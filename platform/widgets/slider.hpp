#pragma once
// A horizontal slider over whole numbers with a value box beside it. ImGui's own slider prints
// its value with a printf format and reads typed text as a plain number; this one lets the caller
// show the value in words ("1h 30m") and read such words back, and it snaps to a step.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::widgets {

struct SliderRange {
    std::int64_t min = 0;
    std::int64_t max = 100;
    std::int64_t step = 1;  // values are min + k * step
    bool logarithmic = false;
};

// v snapped to the nearest min + k * step (halves away from min) and kept inside the range.
std::int64_t snap_to_range(const SliderRange& range, std::int64_t v);

// Shows `value` with format in the box; typed text is read with parse when the box loses the
// keyboard focus (Enter, a click elsewhere). A parse result of none refuses the text and the
// value stays. Dragged and typed values are both snapped with snap_to_range. `slider_width` <= 0
// takes the style's default width. The parts are drawn as one group, so the caller's
// IsItemHovered() and tooltips cover them both. True when value changed in this frame.
bool slider_with_value_box(const char* id, std::int64_t& value, const SliderRange& range,
                           const std::function<std::string(std::int64_t)>& format,
                           const std::function<std::optional<std::int64_t>(std::string_view)>& parse,
                           float slider_width = 0.0f);

}  // namespace veltra::widgets
