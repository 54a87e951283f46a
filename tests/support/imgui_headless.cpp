/*
 * Runs Dear ImGui frames without any renderer so that view code can be driven by simulated input.
 * The constructor creates the context, makes it current and fills its IO as the SDL backend would.
 * The input methods write straight into the IO of whichever context is current at the moment, so
 * with two harnesses the input goes to the one that ran a frame last. frame() makes this context
 * current, hands the key presses queued since the last frame to the shell's shortcut matching,
 * runs NewFrame, the body and Render, and then clears the per-frame input. click() and press()
 * spread one gesture over several frames.
 */
#include "support/imgui_headless.hpp"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_scancode.h>

#include <utility>

namespace veltra::test {

HeadlessImGui::HeadlessImGui(ImVec2 display) {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    // With no ini file nothing is read from or written to disk, so window positions from earlier
    // runs cannot leak into a test.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    // KeyMap maps ImGui keys to SDL scancodes, so KeysDown is indexed by scancode, as in key_down
    // below.
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // NewFrame requires a built font atlas. Building it here is enough, and any non-zero texture
    // id will do because nothing is ever drawn.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
}

HeadlessImGui::~HeadlessImGui() {
    // The current context is cleared first, so ImGui is not left pointing at a destroyed context.
    if (ImGui::GetCurrentContext() == ctx_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(ctx_);
}

void HeadlessImGui::frame(const std::function<void()>& body, float dt) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().DeltaTime = dt;
    // std::exchange empties presses_ as it hands them over, so each press reaches exactly one
    // frame.
    shell::set_frame_presses(std::exchange(presses_, {}));
    ImGui::NewFrame();
    if (body) body();
    ImGui::Render();
    // Clearing the presses after Render means code that runs between frames sees no leftover
    // presses.
    shell::set_frame_presses({});
    // The backend delivers wheel steps once; ImGui leaves them in io.
    ImGui::GetIO().MouseWheel = 0.0f;
    ImGui::GetIO().MouseWheelH = 0.0f;
}

void HeadlessImGui::mouse_move(ImVec2 pos) {
    ImGui::GetIO().MousePos = pos;
}
void HeadlessImGui::mouse_down(int button) {
    ImGui::GetIO().MouseDown[button] = true;
}
void HeadlessImGui::mouse_up(int button) {
    ImGui::GetIO().MouseDown[button] = false;
}
void HeadlessImGui::wheel(float dy, float dx) {
    // The wheel amounts add up, so several calls before one frame combine, and frame() resets them
    // afterwards.
    ImGui::GetIO().MouseWheel += dy;
    ImGui::GetIO().MouseWheelH += dx;
}
void HeadlessImGui::key_down(int scancode) {
    ImGuiIO& io = ImGui::GetIO();
    // Only the change from up to down queues a press. Calling key_down again while the key is held
    // only keeps it down.
    if (!io.KeysDown[scancode]) {
        // The US layout, as SDL has it before a display is opened.
        const auto sc = static_cast<SDL_Scancode>(scancode);
        // Letters and digits are overridden with their characters. For example, SDL_SCANCODE_O
        // becomes 'o' and SDL_SCANCODE_3 becomes '1' + 2, which is '3'. SDL_SCANCODE_0 comes after
        // 9 in SDL, so it is handled on its own.
        int keycode = SDL_SCANCODE_TO_KEYCODE(sc);
        if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) keycode = 'a' + (sc - SDL_SCANCODE_A);
        if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) keycode = '1' + (sc - SDL_SCANCODE_1);
        if (sc == SDL_SCANCODE_0) keycode = '0';
        if (sc == SDL_SCANCODE_MINUS) keycode = '-';
        if (sc == SDL_SCANCODE_EQUALS) keycode = '=';
        // The modifiers are read at the moment the key goes down, so key_mods must be called
        // before key_down for a shortcut such as Ctrl+O.
        const Uint16 mod =
            (io.KeyCtrl ? KMOD_LCTRL : 0) | (io.KeyShift ? KMOD_LSHIFT : 0) | (io.KeyAlt ? KMOD_LALT : 0);
        // Presses are numbered from 1 in the order they went down since the last frame.
        presses_.push_back(shell::KeyPress{scancode, keycode, mod, {}, presses_.size() + 1, false});
    }
    io.KeysDown[scancode] = true;
}
void HeadlessImGui::key_up(int scancode) {
    ImGui::GetIO().KeysDown[scancode] = false;
}
void HeadlessImGui::key_mods(bool ctrl, bool shift, bool alt) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
}
void HeadlessImGui::text_input(const char* utf8) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

// Using three frames lets ImGui see the hover first, then the press, then the release. A widget
// needs that order to register a click.
void HeadlessImGui::click(ImVec2 pos, const std::function<void()>& body, int button) {
    mouse_move(pos);
    frame(body);
    mouse_down(button);
    frame(body);
    mouse_up(button);
    frame(body);
}

// The key is down for one frame and released in the next, so its single queued press is delivered
// with the first frame.
void HeadlessImGui::press(int scancode, const std::function<void()>& body) {
    key_down(scancode);
    frame(body);
    key_up(scancode);
    frame(body);
}

double HeadlessImGui::time() const {
    return ctx_ ? ImGui::GetTime() : 0.0;
}

}  // namespace veltra::test
