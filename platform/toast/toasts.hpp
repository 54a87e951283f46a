#pragma once
// Toast notifications: a queue that views add to and the application root draws once per frame,
// above everything else, in a foreground layer of their own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace veltra {

enum class ToastLevel { Info, Error };

struct ToastOptions {
    std::optional<std::chrono::duration<double>> duration =
        std::chrono::duration<double>(3.5);  // none: stays
    bool closable = true;                    // a close button
    bool show_progress = true;               // a bar that shrinks with the remaining time
};

struct Toast {
    std::uint64_t id = 0;
    ToastLevel level = ToastLevel::Info;
    std::string text;
    ToastOptions options;
    double shown_at = -1.0;  // ImGui time of the first frame that drew it; -1 until drawn
};

class Toasts {
  public:
    // Adds a toast with the queue's defaults for its level (3.5 s, progress bar, close button);
    // the returned reference lets the caller change the options before the next frame.
    Toast& info(std::string text);
    Toast& error(std::string text);
    Toast& add(ToastLevel level, std::string text, ToastOptions options = {});

    // Draws every toast (bottom-right, stacked), drops expired and closed ones, and asks for a
    // repaint while any is shown. Call once per frame between NewFrame and Render.
    void show();

    const std::deque<Toast>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

    // Placement: bottom-right corner of the display, this far from its edges and from each other.
    static constexpr float kMargin = 8.0f;
    static constexpr float kSpacing = 8.0f;
    static constexpr float kMaxTextWidth = 360.0f;

  private:
    std::deque<Toast> items_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, float> heights_;  // measured last frame, for stacking
};

}  // namespace veltra
