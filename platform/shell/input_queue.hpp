#pragma once
// The window's input as a queue that each frame takes its share of. ImGui 1.86 keeps the state of
// keys and mouse buttons, not their events: a key pressed twice between two frames, or a press
// and its release, would cancel out before any frame saw them. So the shell hands a frame the
// events up to the first one the frame could not tell apart from an earlier one, where ImGui
// 1.87 and later end a frame's share of their own event queue ("trickle" input):
//   - at the second change of the same key (Shift aside, which only keys and clicks read) or
//     mouse button;
//   - at text that follows a key or a Ctrl, Alt or logo key change (a frame takes its text before
//     its keys, and a text field takes no text while Ctrl is held);
//   - at a modifier change after a key or button change (the frame reads the modifiers once), and
//     at a Ctrl, Alt or logo key change after text;
//   - at pointer motion or a wheel turn after a button change (the click stays where it was).
// A character key pressed without Ctrl, Alt or the logo key only types: what it types arrives as
// text, which a frame takes in order, so typing (capitals too) costs no frames of its own. The rest waits for
// the next frame, which the shell draws without waiting for new input.

#include <SDL2/SDL.h>

#include <bitset>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace veltra::shell {

enum class InputKind {
    Key,       // a key other than a modifier went down or up (and not a typing key)
    Typing,    // a character key without Ctrl, Alt or the logo key went down or up
    Shift,     // a Shift key went down or up
    Modifier,  // Ctrl, Alt, AltGr or the logo key went down or up
    Text,      // typed text
    Button,    // a mouse button went down or up
    Motion,    // the pointer moved
    Wheel,     // the wheel turned
    Other,     // anything that changes no key or button: window events, drops, key repeats
};

struct InputChange {
    InputKind kind = InputKind::Other;
    int code = 0;  // the key's scancode, or the mouse button (ImGui's numbering)
};

// How many of the queue's first changes one frame takes: all of them, or up to the first cut
// point above. At least one when the queue holds any.
std::size_t frame_share(std::span<const InputChange> queue);

// One event of the queue, with what the queue learnt about it.
struct QueuedEvent {
    SDL_Event event{};
    InputChange change;
    // A key press: its number (from 1 on). Text: the number of the key press that typed it
    // (the text event that follows the press), 0 when none did.
    std::uint64_t press = 0;
    std::string typed;  // a key press: the text it typed, as far as the queue has seen it
};

class InputQueue {
  public:
    // Takes an event in, after all the earlier ones.
    void push(const SDL_Event& event);
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    // The events of the next frame, taken out of the queue in their order.
    std::vector<QueuedEvent> take_share();
    // Drops the text still queued that key press `press` typed (a shortcut took the press).
    void drop_text_of(std::uint64_t press);
    // Everything still queued, taken out.
    std::vector<QueuedEvent> take_all();

  private:
    InputChange classify(const SDL_Event& event);

    std::deque<QueuedEvent> queue_;
    std::bitset<SDL_NUM_SCANCODES> keys_down_;  // as of the newest event taken in
    std::bitset<SDL_NUM_SCANCODES> typing_;     // held keys that went down as typing keys
    unsigned buttons_down_ = 0;
    std::uint64_t presses_ = 0;
    std::uint64_t last_press_ = 0;  // the press the next text event would come from
};

// ImGui's number of an SDL mouse button (left 0, right 1, middle 2); -1 for the others.
int imgui_button(std::uint8_t sdl_button);

}  // namespace veltra::shell
