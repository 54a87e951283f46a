#pragma once
// A log tab's "Log Details" window: the full text of a run of rows from the row the user clicked,
// optionally with each row's pod, container and time stamp, loaded further in steps of 100 rows
// as the user scrolls to its end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pipeline/log_processor.hpp"

namespace veltra {

// Where the window is first placed: its size and top-left corner.
struct WindowPlacement {
    float width = 0.0f, height = 0.0f;
    float x = 0.0f, y = 0.0f;
};

class DetailLogView {
  public:
    // Rows put into the text when the window opens, and the step it grows by.
    static constexpr std::uint32_t kLineStep = 100;

    explicit DetailLogView(bool is_k8s);

    std::optional<std::size_t> start_row;
    std::optional<std::string> text;
    std::string id;  // the window's identity: a fresh random UUID's text
    std::optional<WindowPlacement> placement;
    std::uint32_t line_limit = kLineStep;
    bool scroll_to_top = false;
    bool open = false;
    bool show_pod = false;
    bool show_container = false;
    bool show_timestamp = false;
    bool is_k8s = false;

    // Rebuilds `text` from line_limit rows from start_row (fewer at the end of the list). Called
    // with the row list's read lock held.
    void set_detail_log_data(std::span<const LogDataPtr> rows);

    // Draws the window into the current frame (while `text` is present). `row_count` is the
    // number of rows of the tab. Returns true when the text must be rebuilt: an option changed,
    // or the "Loading" label came into view and line_limit grew.
    bool show(std::size_t row_count);

    // What the tab does when the user picks a row: the window opens there with 100 rows and
    // its text at the top.
    void open_at(std::size_t row, std::span<const LogDataPtr> rows);

  private:
    void scroll_sideways_on_wheel();

    bool shown_ = false;  // drawn in the last frame
};

}  // namespace veltra
