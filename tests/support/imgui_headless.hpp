#pragma once
// Headless Dear ImGui frames for view tests: a context with no renderer, a fixed display size,
// an injectable clock and simulated mouse and keyboard input.
// Keys are native key codes as the SDL backend delivers them: SDL scancodes (SDL_SCANCODE_PAGEDOWN,
// SDL_SCANCODE_O, ...), with io.KeyMap set up exactly as the SDL backend sets it. A key that goes
// down is handed to the frame's shortcut matching as the shell hands it, with the US layout's key
// code and the modifiers set at that moment.

#include <imgui.h>

#include <functional>
#include <vector>

#include "platform/shell/keys.hpp"

namespace veltra::test {

class HeadlessImGui {
  public:
    explicit HeadlessImGui(ImVec2 display = {1600, 800});
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Runs one frame: NewFrame, body, Render. `dt` is the simulated time step in seconds.
    void frame(const std::function<void()>& body, float dt = 1.0f / 60.0f);

    // Input for the next frame(s).
    void mouse_move(ImVec2 pos);
    void mouse_down(int button = 0);
    void mouse_up(int button = 0);
    void wheel(float dy, float dx = 0.0f);
    void key_down(int scancode);
    void key_up(int scancode);
    void key_mods(bool ctrl, bool shift = false, bool alt = false);
    void text_input(const char* utf8);

    // A click at pos spread over frames as a person does it: move, press, release.
    void click(ImVec2 pos, const std::function<void()>& body, int button = 0);
    // A key press (down in one frame, up in the next).
    void press(int scancode, const std::function<void()>& body);

    ImGuiContext* context() const { return ctx_; }
    double time() const;

  private:
    ImGuiContext* ctx_ = nullptr;
    std::vector<shell::KeyPress> presses_;  // keys that went down since the last frame
};

// Alpha coverage of a glyph in the current atlas: zero for a glyph that draws nothing, and it tells
// apart two drawings of one code point.
inline long coverage(const ImFontGlyph& g) {
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    long sum = 0;
    for (int y = static_cast<int>(g.V0 * h); y < static_cast<int>(g.V1 * h); ++y)
        for (int x = static_cast<int>(g.U0 * w); x < static_cast<int>(g.U1 * w); ++x) sum += px[y * w + x];
    return sum;
}

}  // namespace veltra::test
