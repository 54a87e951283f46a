#pragma once
// Asking the window shell for another frame. Any thread may call request_repaint(): it wakes the
// event loop at once, and many requests before the next frame still give one frame. Outside a
// running shell (tests, start-up, shut-down) it does nothing.

#include <chrono>
#include <cstdint>
#include <optional>

namespace veltra::shell {

void request_repaint();
// Asks for a frame once `delay` has passed, without input (the end of an animation or of a
// highlight). Requests are kept by their earliest moment; a frame drawn after it fulfils it.
void request_repaint_after(std::chrono::milliseconds delay);

namespace detail {
// The running shell installs the SDL event type it waits for, and removes it before it stops.
void bind_repaint_event(std::uint32_t sdl_event_type);
void unbind_repaint_event();
// The shell's loop calls this when it takes a repaint event, so the next request sends a new one.
void repaint_event_taken();
// How many repaint events were sent since start (for tests of the coalescing).
std::uint64_t repaint_events_sent();
// The loop's side of request_repaint_after: how long until the earliest asked-for frame (zero
// when it is due), or nothing when none is asked for; and that a frame was drawn at `now`.
std::optional<std::chrono::milliseconds> time_to_timed_repaint(std::chrono::steady_clock::time_point now);
void timed_repaint_drawn(std::chrono::steady_clock::time_point now);
}  // namespace detail

}  // namespace veltra::shell
