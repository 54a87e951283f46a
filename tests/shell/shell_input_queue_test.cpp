// Where the shell ends a frame's share of the queued input, for the event sequences that bursts of
// keys and clicks give (xdotool, remote desktops, a busy machine), and how a shortcut's key is
// told in any keyboard layout.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/input_queue.hpp"
#include "platform/shell/keys.hpp"

namespace veltra::shell {
namespace {

// Builds a key event with the US layout's key codes; the type, repeat flag and modifier state come
// from the arguments.
SDL_Event key(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    // The US layout's key codes: letters and digits are their characters.
    e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
    // SDL_SCANCODE_TO_KEYCODE gives each scancode a masked code, so letters, 1 to 9 and space are
    // overwritten with their characters; B, for example, gives 'a' + 1, which is 'b'.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) e.key.keysym.sym = 'a' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) e.key.keysym.sym = '1' + (sc - SDL_SCANCODE_1);
    if (sc == SDL_SCANCODE_SPACE) e.key.keysym.sym = ' ';
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}
SDL_Event down(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    return key(sc, true, mod);
}
SDL_Event up(SDL_Scancode sc, Uint16 mod = KMOD_NONE) {
    return key(sc, false, mod);
}
// A held key's auto-repeat: a key-down with the repeat flag set, which the cases below expect to
// change nothing.
SDL_Event repeat(SDL_Scancode sc) {
    return key(sc, true, KMOD_NONE, true);
}
SDL_Event text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy cuts the text to the event's fixed buffer and always ends it with a NUL.
    SDL_strlcpy(e.text.text, t, sizeof e.text.text);
    return e;
}
SDL_Event button(bool pressed, Uint8 b = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = b;
    return e;
}
SDL_Event motion() {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    return e;
}
SDL_Event wheel() {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    return e;
}
SDL_Event window_event() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    return e;
}

constexpr SDL_Scancode A = SDL_SCANCODE_A, B = SDL_SCANCODE_B, X = SDL_SCANCODE_X, W = SDL_SCANCODE_W,
                       K1 = SDL_SCANCODE_1, BS = SDL_SCANCODE_BACKSPACE, LEFT = SDL_SCANCODE_LEFT,
                       CTRL = SDL_SCANCODE_LCTRL, SHIFT = SDL_SCANCODE_LSHIFT;

// Fills a fresh queue and drains it one share at a time, giving how many events each frame takes;
// four Backspace events, for example, give 1, 1, 1, 1.
std::vector<std::size_t> shares(const std::vector<SDL_Event>& events) {
    InputQueue q;
    for (const SDL_Event& e : events) q.push(e);
    std::vector<std::size_t> sizes;
    while (!q.empty()) sizes.push_back(q.take_share().size());
    return sizes;
}

TEST(InputQueue, EachFrameEndsWhereItCouldNotTellTwoChangesApart) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<std::size_t> frames;  // events per frame
    };
    // For a letter, Backspace and a letter the shares are the A press, its text, its release and
    // the Backspace press; then the Backspace release and the B press; then the text b and the B
    // release, which gives 4, 2, 2.
    const Case cases[] = {
        {"Backspace Backspace", {down(BS), up(BS), down(BS), up(BS)}, {1, 1, 1, 1}},
        {"Left Left X: the capital waits for the arrow's release",
         {down(LEFT), up(LEFT), down(LEFT), up(LEFT), down(SHIFT, KMOD_LSHIFT), down(X, KMOD_LSHIFT),
          text("X"), up(X, KMOD_LSHIFT), up(SHIFT)},
         {1, 1, 1, 1, 5}},
        {"typing: letters and spaces only type, in one frame",
         {down(A), text("a"), up(A), down(SDL_SCANCODE_SPACE), text(" "), up(SDL_SCANCODE_SPACE), down(A),
          text("a"), up(A)},
         {9}},
        {"a letter, Backspace, a letter: each Backspace change a frame, the text after it later",
         {down(A), text("a"), up(A), down(BS), up(BS), down(B), text("b"), up(B)},
         {4, 2, 2}},
        {"Ctrl+1: the press under Ctrl, then its text, then Ctrl let go",
         {down(CTRL, KMOD_LCTRL), down(K1, KMOD_LCTRL), text("1"), up(K1, KMOD_LCTRL), up(CTRL)},
         {2, 2, 1}},
        {"Ctrl+W", {down(CTRL, KMOD_LCTRL), down(W, KMOD_LCTRL), up(W, KMOD_LCTRL), up(CTRL)}, {2, 1, 1}},
        {"text, then Ctrl: a text field would read the text under Ctrl",
         {down(A), text("a"), up(A), down(CTRL, KMOD_LCTRL)},
         {3, 1}},
        {"text after Shift goes on: Shift changes nothing text is read with",
         {down(SHIFT, KMOD_LSHIFT), text("X"), up(SHIFT), down(SHIFT, KMOD_LSHIFT), text("Y"), up(SHIFT)},
         {6}},
        {"Shift let go after an arrow waits",
         {down(SHIFT, KMOD_LSHIFT), down(LEFT, KMOD_LSHIFT), up(SHIFT)},
         {2, 1}},
        {"two keys down together", {down(LEFT), down(BS), up(LEFT), up(BS)}, {2, 2}},
        {"text before a key stays with it", {text("a"), down(BS), up(BS)}, {2, 1}},
        {"key repeats change nothing", {down(BS), repeat(BS), repeat(BS), up(BS), down(LEFT)}, {3, 2}},
        {"a release of a key pressed elsewhere changes nothing", {up(BS), text("x")}, {2}},
        {"window events never end a frame", {window_event(), down(BS), window_event(), up(BS)}, {3, 1}},
        {"a click", {button(true), button(false)}, {1, 1}},
        {"burst double click", {button(true), button(false), button(true), button(false)}, {1, 1, 1, 1}},
        {"the pointer goes there, then clicks; moving on waits",
         {motion(), motion(), button(true), motion(), button(false)},
         {3, 2}},
        {"a wheel turn after a press waits", {button(true), wheel(), wheel()}, {1, 2}},
        {"two buttons at once", {button(true), button(true, SDL_BUTTON_RIGHT), button(false)}, {2, 1}},
        {"Ctrl+click: Ctrl let go after the click waits",
         {down(CTRL, KMOD_LCTRL), button(true), button(false), up(CTRL)},
         {2, 1, 1}},
    };
    // The case name is printed with a failure, since many cases share one test.
    for (const Case& c : cases) EXPECT_EQ(shares(c.events), c.frames) << c.name;
}

TEST(InputQueue, TheTextOfATakenPressIsDroppedAndStaysWithItsPress) {
    InputQueue q;
    for (const SDL_Event& e :
         {down(CTRL, KMOD_LCTRL), down(K1, KMOD_LCTRL), text("1"), up(K1, KMOD_LCTRL), up(CTRL), text("z")})
        q.push(e);
    // The first share holds the Ctrl press and the 1 press; the text event itself stays queued for
    // the next share.
    auto first = q.take_share();
    ASSERT_EQ(first.size(), 2u);
    // The press already carries the text it typed, and press is a nonzero id through which that
    // text can be found again.
    EXPECT_EQ(first[1].typed, "1");
    ASSERT_NE(first[1].press, 0u);
    // Only text tied to that press is removed: the queued 1 goes, the later z stays, and the
    // release of 1 is now alone in its share.
    q.drop_text_of(first[1].press);
    auto second = q.take_share();
    ASSERT_EQ(second.size(), 1u);  // the release of 1; the text "1" is gone
    EXPECT_EQ(second[0].event.type, SDL_KEYUP);
    EXPECT_EQ(q.take_share().size(), 1u);  // Ctrl let go
    auto fourth = q.take_share();          // text typed later stays
    ASSERT_EQ(fourth.size(), 1u);
    EXPECT_EQ(std::string(fourth[0].event.text.text), "z");
}

// A press matches the wanted key code by its own key code, by the text it typed, or, when the
// layout has no key for the code (layout scancode 0), by sitting at the US place of a letter.
TEST(Shortcuts, APressMatchesByItsKeyItsTextOrTheUsPlaceOfAMissingLetter) {
    struct Case {
        const char* name;
        KeyPress press;
        int keycode;
        int layout_scancode;  // where the layout has the key, 0 when it has none
        bool matches;
    };
    // The key marked Z at the US place of W does not match, because the layout has W elsewhere.
    // The US place counts for letters only: the press at SDL_SCANCODE_MINUS typing ) does not
    // match minus although the layout has no minus key. Shift with = matches plus through its
    // typed +, and the AZERTY key typing - matches minus the same way.
    const Case cases[] = {
        {"US Ctrl+W", {SDL_SCANCODE_W, SDLK_w, 0, ""}, SDLK_w, SDL_SCANCODE_W, true},
        {"AZERTY: the key marked Z is not W", {SDL_SCANCODE_W, SDLK_z, 0, ""}, SDLK_w, SDL_SCANCODE_Z, false},
        {"AZERTY: the key marked W is", {SDL_SCANCODE_Z, SDLK_w, 0, ""}, SDLK_w, SDL_SCANCODE_Z, true},
        {"Russian: the key at the US place of W", {SDL_SCANCODE_W, 0x446, 0, ""}, SDLK_w, 0, true},
        {"Russian: another key is not W", {SDL_SCANCODE_Q, 0x439, 0, ""}, SDLK_w, 0, false},
        {"AZERTY: the minus on the key SDL calls 6", {SDL_SCANCODE_6, SDLK_6, 0, "-"}, SDLK_MINUS, 0, true},
        {"AZERTY: the key at the US place of minus types )",
         {SDL_SCANCODE_MINUS, ')', 0, ")"},
         SDLK_MINUS,
         0,
         false},
        {"AZERTY: the key marked 1", {SDL_SCANCODE_1, SDLK_1, 0, "1"}, SDLK_1, SDL_SCANCODE_1, true},
        {"the keypad minus",
         {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, "-"},
         SDLK_KP_MINUS,
         SDL_SCANCODE_KP_MINUS,
         true},
        {"Shift+= types +", {SDL_SCANCODE_EQUALS, SDLK_EQUALS, 0, "+"}, SDLK_PLUS, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(press_matches(c.press, c.keycode, c.layout_scancode), c.matches) << c.name;
}

}  // namespace
}  // namespace veltra::shell
