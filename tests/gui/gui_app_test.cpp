// The program as a person uses it: files from the command line and dropped on the window (a real
// XDND drop from a small source window of this test), closing tabs, the menus, themes and zoom,
// and Exit.
#include "gui/gui_app_util.hpp"

// Last: its macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace veltra::test {
namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] a drop as a file manager makes it (XDND version 5)
// ---------------------------------------------------------------------------------------------

// Drops `paths` on the window at the screen position (x, y); true when the program took the drop.
bool xdnd_drop(const std::string& display, unsigned long target, int x, int y,
               const std::vector<fs::path>& paths) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
               drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
               copy = atom("XdndActionCopy"), uri_list = atom("text/uri-list");
    std::string payload;
    for (const auto& p : paths) payload += "file://" + p.string() + "\r\n";
    XSetSelectionOwner(dpy, selection, source, CurrentTime);
    auto send = [&](Atom message, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = message;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(source);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &ev);
        XFlush(dpy);
    };
    send(enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
    send(position, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));

    bool accepted = false, done = false, dropped = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < end) {
        if (!XPending(dpy)) {
            sleep_briefly();
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == status && !dropped) {
            accepted = (ev.xclient.data.l[1] & 1) != 0;
            dropped = true;
            if (!accepted) break;
            send(drop, 0, CurrentTime, 0, 0);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
            done = true;
        } else if (ev.type == SelectionRequest) {
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            reply.xselection.property = None;
            if (req.target == uri_list) {
                const Atom into = req.property != None ? req.property : req.target;
                XChangeProperty(dpy, req.requestor, into, uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(payload.data()),
                                static_cast<int>(payload.size()));
                reply.xselection.property = into;
            }
            XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
            XFlush(dpy);
        }
    }
    XDestroyWindow(dpy, source);
    XCloseDisplay(dpy);
    return accepted && done;
}

TEST_F(GuiApp, FilesFromTheCommandLineAndADropOpenAsTabsAndCloseAgain) {
    Home home;
    const fs::path app_log = home.file("app.log", "first row\nsecond row\nthird row\n");
    auto app = start(home, {app_log.string(), home.file("ignored.log", "x\n").string()});
    ASSERT_TRUE(app);
    const int bar_y = app->g.y + 31;  // the middle of the tab bar under the menu bar

    // One tab, titled with the file name, and its rows.
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "file_argument");
        return s &&
               spans(*s, app->g.x + 95, app->g.y + 108, app->g.x + 400, app->g.y + 175, kLightPanel, false, 2)
                       .size() >= 3;
    })) << "the rows did not show";
    // The active tab: the selection colour behind the title.
    EXPECT_GT(count_near(*s, app->g.x, bar_y - 8, app->g.x + 120, bar_y + 8, kLightLink), 200);
    // The log file is written out once a second.
    std::string log;
    EXPECT_TRUE(eventually([&] {
        log = home.log_text();
        return count(log, "Loading log from path: " + app_log.string()) == 1;
    })) << log;
    EXPECT_EQ(count(log, "ignored.log"), 0);

    // Three files dropped at once: three tabs, opened in the order of the drop.
    std::vector<fs::path> dropped{home.file("one.log", "1\n"), home.file("two.log", "2\n"),
                                  home.file("three.log", "3\n")};
    ASSERT_TRUE(xdnd_drop(x().display(), std::stoul(app->window), app->g.x + 800, app->g.y + 400, dropped));
    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Loading log from path: ") == 4; }));
    log = home.log_text();
    const auto at = [&](const fs::path& p) { return log.find("Loading log from path: " + p.string()); };
    EXPECT_LT(at(dropped[0]), at(dropped[1]));
    EXPECT_LT(at(dropped[1]), at(dropped[2]));
    hover(app->g.x + 800, app->g.y + 400);
    // Four titles in the tab bar; the last one opened is the active one, with its close glyph:
    // the last white mark on its blue.
    std::vector<Span> tabs, on_tab;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "dropped");
        if (!s) return false;
        tabs =
            spans(*s, app->g.x, bar_y - 5, app->g.x + 800, bar_y + 6, Image::Pixel{239, 239, 239}, true, 14);
        if (tabs.size() < 4) return false;
        on_tab = spans(*s, tabs.back().begin, bar_y - 5, tabs.back().end, bar_y + 6, kLightLink, true, 4);
        return on_tab.size() >= 2;
    })) << tabs.size()
        << " tabs";
    click(on_tab.back().centre(), bar_y);
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(home.log_text(), std::regex("Close tab: #\\d+"));
    })) << home.log_text();
    EXPECT_TRUE(eventually([&] { return count(home.log_text(), "Closing log view") == 1; }));

    // Ctrl+W closes the others one by one; then "No logs loaded".
    for (int i = 0; i < 3; ++i) key(*app, "ctrl+w");
    EXPECT_TRUE(eventually([&] { return count(home.log_text(), "Closing log view") == 4; }))
        << home.log_text();
    EXPECT_TRUE(eventually([&] {
        auto p = shot(home, "no_logs");
        return p && placeholder_width(*p, *app, kLightPanel).has_value();
    }));

    // File > Exit closes the window and leaves the settings in the store.
    exit_by_menu(home, *app);
    auto config = read_config(home.read_store().get_string("config").value_or(""));
    EXPECT_TRUE(config.has_value());
}

TEST_F(GuiApp, DarkThemeIsAppliedAtOnceAndRememberedAndZoomGrowsTheText) {
    Home home;
    {
        auto app = start(home);
        ASSERT_TRUE(app);
        auto titles = menu_titles(home, *app, kLightPanel);
        ASSERT_EQ(titles.size(), 3u);

        // View > "Zoom in" three times: the menu stays open, the text grows by 1.3.
        auto before = shot(home, "zoom_1_0");
        ASSERT_TRUE(before);
        const auto w1 = placeholder_width(*before, *app, kLightPanel);
        ASSERT_TRUE(w1);
        auto rows = open_menu(home, *app, titles[1], 3);  // no kubeconfig: no "Sidebar"
        ASSERT_EQ(rows.size(), 3u);
        for (int i = 0; i < 3; ++i) click(titles[1].begin + 10, rows[0].centre());
        click(app->g.x + 100, app->g.y + app->g.height - 100);  // closes the menu
        std::optional<int> w13;
        eventually([&] {
            auto s = shot(home, "zoom_1_3");
            w13 = s ? placeholder_width(*s, *app, kLightPanel) : std::nullopt;
            return w13 && *w13 >= *w1 * 1.25;  // all three steps drawn
        });
        ASSERT_TRUE(w13);
        EXPECT_NEAR(static_cast<double>(*w13) / *w1, 1.3, 0.06) << *w1 << " -> " << *w13;

        // View > "Theme" > "Dark". The submenu opens beside "Theme"; its first entry is "Dark".
        titles = menu_titles(home, *app, kLightPanel);
        ASSERT_EQ(titles.size(), 3u);
        rows = open_menu(home, *app, titles[1], 3);
        ASSERT_EQ(rows.size(), 3u);
        click(titles[1].begin + 10, rows[2].centre());
        std::vector<Span> beside;
        eventually([&] {
            auto s = shot(home, "theme_menu");
            beside = s ? spans(*s, titles[1].begin, rows[2].begin - 2, titles[1].begin + 500, rows[2].end + 2,
                               kLightPanel, true, 5)
                       : std::vector<Span>{};
            return beside.size() >= 3;  // "Theme", the arrow, "Dark"
        });
        ASSERT_GE(beside.size(), 3u);
        click(beside[2].centre(), rows[2].centre());
        auto dark = shot(home, "dark");
        EXPECT_TRUE(eventually([&] {
            dark = shot(home, "dark");
            return dark && near(dark->at(app->g.x + 800, app->g.y + 600), kDarkPanel, 0);
        }));
        app->process.signal(SIGTERM);
        EXPECT_TRUE(exited_zero(app->process.wait(10s)));
    }
    auto stored = read_config(home.read_store().get_string("config").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->theme, VeltraTheme::Dark);

    auto again = start(home);
    ASSERT_TRUE(again);
    auto s = shot(home, "dark_again");
    ASSERT_TRUE(s);
    EXPECT_TRUE(near(s->at(again->g.x + 800, again->g.y + 600), kDarkPanel, 0));
    // The zoom is not kept between runs.
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "dark_again");
        auto w = s ? placeholder_width(*s, *again, kDarkPanel) : std::nullopt;
        return w && *w < 140;
    }));
    again->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(again->process.wait(10s)));
}

}  // namespace
}  // namespace veltra::test
