/*
 * Finds, for an SDL key code, the scancode ImGui reads, asking the active layout when SDL video is
 * up and a built-in US table otherwise, and matches shortcuts against the frame's key presses. The
 * shell stores the presses with set_frame_presses before the application draws. shortcut_pressed
 * and take_shortcut search them for an untaken press with Ctrl held. taken_presses then reports
 * the ids marked taken. All of these share one function-local static vector.
 */
#include "platform/shell/keys.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>

namespace veltra::shell {

namespace {

// The US layout, the one SDL falls back to itself: letters, digits and a few signs.
int us_scancode(int keycode) {
    // A key code with the scancode bit set already holds its scancode, so SDLK_F1 becomes
    // SDL_SCANCODE_F1 by clearing the bit.
    if (keycode & SDLK_SCANCODE_MASK) return keycode & ~SDLK_SCANCODE_MASK;
    if (keycode >= SDLK_a && keycode <= SDLK_z) return SDL_SCANCODE_A + (keycode - SDLK_a);
    // SDLK_0 comes before SDLK_1 among key codes but after 9 among scancodes, so the switch below
    // handles it on its own.
    if (keycode >= SDLK_1 && keycode <= SDLK_9) return SDL_SCANCODE_1 + (keycode - SDLK_1);
    switch (keycode) {
        case SDLK_0:
            return SDL_SCANCODE_0;
        case SDLK_EQUALS:
            return SDL_SCANCODE_EQUALS;
        case SDLK_MINUS:
            return SDL_SCANCODE_MINUS;
        case SDLK_RETURN:
            return SDL_SCANCODE_RETURN;
        case SDLK_ESCAPE:
            return SDL_SCANCODE_ESCAPE;
        case SDLK_TAB:
            return SDL_SCANCODE_TAB;
        case SDLK_SPACE:
            return SDL_SCANCODE_SPACE;
        case SDLK_BACKSPACE:
            return SDL_SCANCODE_BACKSPACE;
        case SDLK_DELETE:
            return SDL_SCANCODE_DELETE;
        default:
            return SDL_SCANCODE_UNKNOWN;
    }
}

bool is_letter(int keycode) {
    return keycode >= SDLK_a && keycode <= SDLK_z;
}

// The key of the layout in use, without the US stand-in.
int layout_scancode(int keycode) {
    // Without SDL video there is no layout to ask, so the US table answers.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return us_scancode(keycode);
    return SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(keycode));
}

std::vector<KeyPress>& frame_presses() {
    static std::vector<KeyPress> presses;
    return presses;
}

KeyPress* find_shortcut(int keycode) {
    const int layout = layout_scancode(keycode);
    for (KeyPress& p : frame_presses()) {
        // A press made without Ctrl, or one already taken, is skipped, so take_shortcut succeeds
        // at most once per press, and the earliest matching press wins.
        if (p.taken || (p.mod & KMOD_CTRL) == 0) continue;
        if (press_matches(p, keycode, layout)) return &p;
    }
    return nullptr;
}

}  // namespace

int scancode_for_key(int keycode) {
    const int sc = layout_scancode(keycode);
    if (sc == SDL_SCANCODE_UNKNOWN && is_letter(keycode)) return us_scancode(keycode);
    return sc;
}

bool press_matches(const KeyPress& press, int keycode, int layout_scancode) {
    if (press.keycode == keycode) return true;
    // What the key types: one character, compared without case.
    if (keycode > 32 && keycode < 127 && press.text.size() == 1) {
        const auto lower = [](int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (lower(static_cast<unsigned char>(press.text[0])) == lower(keycode)) return true;
    }
    // The US place counts only when the layout has no key for the letter, so on a layout that puts
    // the letter elsewhere, the US position does not match as well.
    return is_letter(keycode) && layout_scancode == SDL_SCANCODE_UNKNOWN &&
           press.scancode == us_scancode(keycode);
}

void set_frame_presses(std::vector<KeyPress> presses) {
    frame_presses() = std::move(presses);
}

std::vector<std::uint64_t> taken_presses() {
    std::vector<std::uint64_t> ids;
    for (const KeyPress& p : frame_presses())
        if (p.taken) ids.push_back(p.id);
    return ids;
}

bool shortcut_pressed(int keycode) {
    return find_shortcut(keycode) != nullptr;
}

bool take_shortcut(int keycode) {
    KeyPress* p = find_shortcut(keycode);
    if (!p) return false;
    p->taken = true;
    // Out of the frame: widgets drawn later see neither the press nor a held key.
    ImGuiIO& io = ImGui::GetIO();
    // The bounds check keeps the writes inside io.KeysDown, and scancode 0 is skipped.
    if (p->scancode > 0 && p->scancode < IM_ARRAYSIZE(io.KeysDown)) {
        io.KeysDown[p->scancode] = false;
        io.KeysDownDuration[p->scancode] = -1.0f;
    }
    return true;
}

void map_imgui_letter_keys() {
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        ImGuiKey key;
        SDL_Keycode letter;
    } letters[] = {{ImGuiKey_A, SDLK_a}, {ImGuiKey_C, SDLK_c}, {ImGuiKey_V, SDLK_v},
                   {ImGuiKey_X, SDLK_x}, {ImGuiKey_Y, SDLK_y}, {ImGuiKey_Z, SDLK_z}};
    for (const auto& l : letters) {
        if (const int sc = scancode_for_key(l.letter); sc != SDL_SCANCODE_UNKNOWN) io.KeyMap[l.key] = sc;
    }
}

}  // namespace veltra::shell
