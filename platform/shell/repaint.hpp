#pragma once
// Asking the window shell for another frame. Any thread may call request_repaint(): it wakes the
// event loop at once, and many requests before the next frame still give one frame. Outside a
// running shell (tests, start-up, shut-down) it does nothing.

#include <cstdint>

namespace veltra::shell {

void request_repaint();

namespace detail {
// The running shell installs the SDL event type it waits for, and removes it before it stops.
void bind_repaint_event(std::uint32_t sdl_event_type);
void unbind_repaint_event();
// The shell's loop calls this when it takes a repaint event, so the next request sends a new one.
void repaint_event_taken();
// How many repaint events were sent since start (for tests of the coalescing).
std::uint64_t repaint_events_sent();
}  // namespace detail

}  // namespace veltra::shell
