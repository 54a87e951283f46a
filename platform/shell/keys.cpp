#include "platform/shell/keys.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>

namespace veltra::shell {

namespace {

// The US layout, the one SDL falls back to itself: letters, digits and a few signs.
int us_scancode(int keycode) {
    if (keycode & SDLK_SCANCODE_MASK) return keycode & ~SDLK_SCANCODE_MASK;
    if (keycode >= SDLK_a && keycode <= SDLK_z) return SDL_SCANCODE_A + (keycode - SDLK_a);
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

}  // namespace

int scancode_for_key(int keycode) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return us_scancode(keycode);
    return SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(keycode));
}

void map_imgui_letter_keys() {
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        ImGuiKey key;
        SDL_Keycode letter;
    } letters[] = {{ImGuiKey_A, SDLK_a}, {ImGuiKey_C, SDLK_c}, {ImGuiKey_V, SDLK_v},
                   {ImGuiKey_X, SDLK_x}, {ImGuiKey_Y, SDLK_y}, {ImGuiKey_Z, SDLK_z}};
    for (const auto& l : letters) {
        // A layout without the letter keeps the key where it is.
        if (const int sc = scancode_for_key(l.letter); sc != SDL_SCANCODE_UNKNOWN) io.KeyMap[l.key] = sc;
    }
}

}  // namespace veltra::shell
