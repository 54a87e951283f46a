// Keys and clicks as fast typists, remote desktops and xdotool give them (a key's press and release
// together, several taps in one batch of events), with the real program under Xvfb: bursts of the
// same key in the search box, a tapped shortcut while the search box has the keyboard, a burst
// double click, and a close of the program (SIGTERM, the close button) while the open-file dialog
// is up. What the search box holds is read back through the clipboard (Ctrl+A, Ctrl+C), as a
// person would copy it.
#include "gui/gui_journeys_util.hpp"

// Last: its macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace veltra::test {
namespace {

// What a window manager sends when a person clicks a window's close button.
bool close_button(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    XCloseDisplay(dpy);
    return sent;
}

// The search box of a file tab, from the window's top-left corner.
struct SearchBox {
    static constexpr int kX = 160, kY = 64;
};

class GuiJourneysInput : public GuiJourney {
  protected:
    // What a person does while the program is busy (held as a busy machine holds it), so that
    // all of it reaches the program in one batch of events.
    template <class F>
    void while_busy(const App& app, F&& person) const {
        app.process.signal(SIGSTOP);
        person();
        app.process.signal(SIGCONT);
    }
    // A burst: every key pressed and released at once, one after the other as xdotool spaces
    // them (12 ms; SDL would take a release and a press of the same key within 2 ms for a key
    // repeat, as the X server's own repeat makes them), all in one batch.
    void burst(const App& app, const std::vector<std::string>& keys) const {
        run({"windowfocus", "--sync", app.window});
        std::vector<std::string> args{"key"};
        args.insert(args.end(), keys.begin(), keys.end());
        while_busy(app, [&] { run(args); });
    }
    void type(const std::string& text) const { run({"type", "--delay", "30", text}); }
    // What the search box holds, copied from it as a person copies text; nothing when the clipboard
    // did not get it.
    std::optional<std::string> search_text(const App& app) const {
        std::optional<std::string> got;
        for (int attempt = 0; attempt < 3 && !got; ++attempt) {
            run_command({"xclip", "-selection", "clipboard", "-i", "/dev/null"}, x().env());
            key(app, "ctrl+a");
            key(app, "ctrl+c");
            eventually(
                [&] {
                    CommandResult r = run_command({"xclip", "-selection", "clipboard", "-o"}, x().env(),
                                                  std::chrono::seconds(2));
                    if (r.status == 0 && !r.output.empty()) got = r.output;
                    return got.has_value();
                },
                3s);
        }
        if (got) key(app, "End");
        return got;
    }
    // A file tab with the keyboard in its search box.
    std::optional<App> tab_with_search_box(const Home& home, const EnvChanges& env = {}) const {
        const fs::path file = home.file("service.log", served_requests(30));
        auto app = start(home, {file.string()}, nullptr, env);
        if (!app) return app;
        std::optional<Image> s;
        const bool rows = eventually([&] {
            s = shot(home, "loaded");
            return s && content_rows(*s, *app).size() >= 10;
        });
        EXPECT_TRUE(rows) << "the rows did not show";
        key(*app, "ctrl+f");
        return app;
    }
    // A kubeconfig the program can read (it shows the side panel); its server is a closed port.
    static fs::path kubeconfig(const Home& home) {
        return home.file("kubeconfig", R"(apiVersion: v1
kind: Config
clusters:
- name: c
  cluster:
    server: https://127.0.0.1:9
contexts:
- name: ctx
  context:
    cluster: c
    user: u
current-context: ctx
users:
- name: u
  user:
    token: t
)");
    }
    // The file tab's title, drawn in the link colour, starts right of the side panel (400 points)
    // when the panel is shown, at the window's left edge when not.
    bool side_panel_shown(const Home& home, const App& app) const {
        auto s = shot(home, "side_panel");
        return s &&
               count_near(*s, app.g.x + 404, app.g.y + 22, app.g.x + 480, app.g.y + 38, kLightLink) > 300;
    }
};

TEST_F(GuiJourneysInput, BurstsOfTheSameKeyAreEachTakenInOrder) {
    Home home;
    auto app = tab_with_search_box(home);
    ASSERT_TRUE(app);
    type("abcdefgh");
    burst(*app, {"BackSpace", "BackSpace"});
    EXPECT_EQ(search_text(*app), "abcdef");

    key(*app, "ctrl+a");
    key(*app, "BackSpace");
    type("abcdefg");
    burst(*app, {"Left", "Left", "X"});
    EXPECT_EQ(search_text(*app), "abcdeXfg");

    end_journey(home, *app);
}

TEST_F(GuiJourneysInput, ATappedShortcutActsAndTypesNothingIntoTheFocusedField) {
    Home home;
    auto app = tab_with_search_box(home, {{"KUBECONFIG", kubeconfig(home).string()}});
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return side_panel_shown(home, *app); })) << "no side panel";
    type("abc");
    burst(*app, {"ctrl+1"});
    EXPECT_TRUE(eventually([&] { return !side_panel_shown(home, *app); })) << "Ctrl+1 left the side panel";
    burst(*app, {"ctrl+equal"});
    burst(*app, {"ctrl+minus"});
    EXPECT_EQ(search_text(*app), "abc");

    end_journey(home, *app);
}

TEST_F(GuiJourneysInput, ABurstDoubleClickIsADoubleClick) {
    Home home;
    auto app = tab_with_search_box(home);
    ASSERT_TRUE(app);
    type("hello");
    // A double click in a text field selects all of it; what is typed then replaces it.
    hover(app->g.x + SearchBox::kX, app->g.y + SearchBox::kY);
    while_busy(*app, [&] { run({"click", "--repeat", "2", "--delay", "1", "1"}); });
    std::this_thread::sleep_for(300ms);
    type("X");
    EXPECT_EQ(search_text(*app), "X");

    end_journey(home, *app);
}

// SIGTERM (a logout, `systemctl --user stop`) or the window's close button while the open-file
// dialog waits for an answer: the dialog ends unanswered and the program closes as it does
// otherwise, with its settings saved.
TEST_F(GuiJourneysInput, ClosingWhileTheOpenDialogIsUpEndsTheDialogAndSaves) {
    for (const bool by_signal : {true, false}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "close button");
        Home home;
        auto app = start(home);
        ASSERT_TRUE(app);
        key(*app, "ctrl+o");
        ASSERT_TRUE(dialog_window(*app)) << "no file dialog";
        std::error_code ec;
        fs::remove(home.store(), ec);  // what is there now was not written at the close
        if (by_signal)
            app->process.signal(SIGTERM);
        else
            ASSERT_TRUE(close_button(x().display(), std::stoul(app->window)));
        EXPECT_TRUE(exited_zero(app->process.wait(5s))) << app->process.output();
        EXPECT_TRUE(home.read_store().get_string("config").has_value()) << "the settings were not saved";
        EXPECT_NE(app->process.output().find("the file dialog ends unanswered"), std::string::npos);
    }
}

}  // namespace
}  // namespace veltra::test
