#include "platform/shell/input_queue.hpp"

#include <algorithm>

namespace veltra::shell {

namespace {

InputKind modifier_kind(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return InputKind::Shift;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_LGUI:
        case SDL_SCANCODE_RGUI:
        case SDL_SCANCODE_MODE:
            return InputKind::Modifier;
        default:
            return InputKind::Key;
    }
}

// A key that types a character, the space bar too, with no modifier that turns it into a command.
// (ImGui's keyboard navigation, where Space would press buttons, is not turned on.)
bool is_typing(const SDL_Keysym& k) {
    const bool character =
        (k.sym >= 32 && k.sym < 127) || (k.sym >= 160 && (k.sym & SDLK_SCANCODE_MASK) == 0);
    return character && (k.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI | KMOD_MODE)) == 0;
}

}  // namespace

int imgui_button(std::uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return -1;
    }
}

std::size_t frame_share(std::span<const InputChange> queue) {
    std::bitset<SDL_NUM_SCANCODES> keys;  // changed in this share
    unsigned buttons = 0;
    bool command = false;        // a key, Ctrl, Alt or the logo key changed
    bool key_or_button = false;  // a key other than a modifier, or a button, changed
    bool text = false;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const InputChange& c = queue[i];
        const bool known_key = c.code >= 0 && c.code < SDL_NUM_SCANCODES;
        const bool again = known_key && keys.test(c.code);
        switch (c.kind) {
            case InputKind::Key:
                if (again) return i;
                command = key_or_button = true;
                break;
            case InputKind::Shift:
                // Only keys and clicks read Shift: pressed and let go between typed text, it
                // needs no frame.
                if (key_or_button) return i;
                break;
            case InputKind::Modifier:
                if (again || key_or_button || text) return i;
                command = true;
                break;
            case InputKind::Text:
                if (command) return i;
                text = true;
                break;
            case InputKind::Button: {
                const unsigned bit = 1u << (c.code & 31);
                if (buttons & bit) return i;
                buttons |= bit;
                key_or_button = true;
                break;
            }
            case InputKind::Motion:
            case InputKind::Wheel:
                if (buttons != 0) return i;
                break;
            case InputKind::Typing:
            case InputKind::Other:
                break;
        }
        if (known_key &&
            (c.kind == InputKind::Key || c.kind == InputKind::Shift || c.kind == InputKind::Modifier))
            keys.set(c.code);
    }
    return queue.size();
}

InputChange InputQueue::classify(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_Scancode sc = ev.key.keysym.scancode;
            const bool down = ev.type == SDL_KEYDOWN;
            // A key repeat, or a release of a key pressed before the window had the keyboard,
            // changes nothing.
            if (sc <= SDL_SCANCODE_UNKNOWN || sc >= SDL_NUM_SCANCODES || keys_down_.test(sc) == down)
                return {};
            keys_down_.set(sc, down);
            InputKind kind = modifier_kind(sc);
            // A key is a typing key from its press to its release.
            if (kind == InputKind::Key && down) typing_.set(sc, is_typing(ev.key.keysym));
            if (kind == InputKind::Key && typing_.test(sc)) kind = InputKind::Typing;
            if (!down) typing_.reset(sc);
            return {kind, sc};
        }
        case SDL_TEXTINPUT:
            return {InputKind::Text, 0};
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int b = imgui_button(ev.button.button);
            const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
            if (b < 0 || ((buttons_down_ >> b) & 1u) == (down ? 1u : 0u)) return {};
            buttons_down_ = down ? (buttons_down_ | (1u << b)) : (buttons_down_ & ~(1u << b));
            return {InputKind::Button, b};
        }
        case SDL_MOUSEMOTION:
            return {InputKind::Motion, 0};
        case SDL_MOUSEWHEEL:
            return {InputKind::Wheel, 0};
        default:
            return {};
    }
}

void InputQueue::push(const SDL_Event& ev) {
    QueuedEvent q;
    q.event = ev;
    q.change = classify(ev);
    if (q.change.kind == InputKind::Text) {
        // SDL sends a key's text right after its press: remember it with both.
        q.press = last_press_;
        if (last_press_ != 0) {
            auto it = std::find_if(queue_.rbegin(), queue_.rend(),
                                   [&](const QueuedEvent& e) { return e.change.kind != InputKind::Text; });
            if (it != queue_.rend() && it->press == last_press_) it->typed += ev.text.text;
        }
    } else if (ev.type == SDL_KEYDOWN && q.change.kind != InputKind::Other) {
        q.press = last_press_ = ++presses_;
    } else {
        last_press_ = 0;
    }
    queue_.push_back(std::move(q));
}

std::vector<QueuedEvent> InputQueue::take_share() {
    std::vector<InputChange> changes;
    changes.reserve(queue_.size());
    for (const QueuedEvent& e : queue_) changes.push_back(e.change);
    const std::size_t n = frame_share(changes);
    std::vector<QueuedEvent> share(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    return share;
}

std::vector<QueuedEvent> InputQueue::take_all() {
    std::vector<QueuedEvent> all(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.end()));
    queue_.clear();
    return all;
}

void InputQueue::drop_text_of(std::uint64_t press) {
    if (press == 0) return;
    std::erase_if(queue_,
                  [&](const QueuedEvent& e) { return e.change.kind == InputKind::Text && e.press == press; });
}

}  // namespace veltra::shell
