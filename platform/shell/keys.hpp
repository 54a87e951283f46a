#pragma once
// Keys by the character they type, not by where they sit. ImGui 1.86 reads the keyboard by
// position (SDL scancodes): these find the key that types a character in the keyboard layout in
// use, so Ctrl+W is the key marked W on any layout. Where the layout has no key for a Latin letter
// (Russian, Greek, Hebrew, ...), the letter's place on the US layout stands in for it, as desktop
// programs do.
//
// Shortcuts are matched against the key presses of the frame, which the shell hands over before
// each frame: a press matches by the key code the layout gives its key, by the text it types (on
// AZERTY the minus sits on a key that SDL names after the digit 6), or, for a letter the layout
// lacks, by its place on the US layout.

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::shell {

// The scancode of the key that types `keycode` (an SDL key code such as SDLK_w or SDLK_KP_PLUS)
// in the current layout; for a letter the layout has no key for, its US place; otherwise 0
// (SDL_SCANCODE_UNKNOWN). Outside a running shell (no display) the US layout's position.
int scancode_for_key(int keycode);

// Points ImGui's own shortcut keys (Ctrl+A, C, V, X, Y, Z in text fields) at the keys marked with
// those letters in the current layout. The shell calls it before every frame.
void map_imgui_letter_keys();

// A key that went down in this frame.
struct KeyPress {
    int scancode = 0;
    int keycode = 0;        // the SDL key code the layout gives the key
    std::uint16_t mod = 0;  // the modifiers (SDL's KMOD_ bits) held at the press
    std::string text;       // what the press typed ("1", "-", "ц"), empty when nothing
    std::uint64_t id = 0;   // the shell's number of the press
    bool taken = false;     // a shortcut took it
};

// Whether `press` is a press of `keycode`. `layout_scancode` is scancode_for_key(keycode) as the
// layout in use has it, before the US stand-in (0 when the layout has no key for it).
bool press_matches(const KeyPress& press, int keycode, int layout_scancode);

// The shell's side: this frame's presses before it is drawn, the ids of those taken after.
void set_frame_presses(std::vector<KeyPress> presses);
std::vector<std::uint64_t> taken_presses();

// Ctrl with `keycode` went down in this frame (Shift or Alt may be held as well).
bool shortcut_pressed(int keycode);
// The same, and the press is then taken out of the frame: widgets drawn later see neither the
// key nor the text it typed. True at most once per press.
bool take_shortcut(int keycode);

}  // namespace veltra::shell
