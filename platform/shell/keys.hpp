#pragma once
// Keys by the character they type, not by where they sit. ImGui 1.86 reads the keyboard by
// position (SDL scancodes): these find the position of the key that types a character in the
// keyboard layout in use, so Ctrl+W is the key marked W on any layout.

namespace veltra::shell {

// The scancode of the key that types `keycode` (an SDL key code such as SDLK_w or SDLK_KP_PLUS)
// in the current layout; 0 (SDL_SCANCODE_UNKNOWN) when no key of the layout types it. Outside a
// running shell (no display) the US layout's position.
int scancode_for_key(int keycode);

// Points ImGui's own shortcut keys (Ctrl+A, C, V, X, Y, Z in text fields) at the keys marked with
// those letters in the current layout. The shell calls it before every frame.
void map_imgui_letter_keys();

}  // namespace veltra::shell
