// The shortcuts on keyboards that are not US ones, with the real program under Xvfb: a Russian
// layout has no key for a Latin letter (Ctrl+W and Ctrl+O are the keys at the US places of W and
// O), and on a French AZERTY layout the minus is a key of the digit row and Z sits where W is on
// QWERTY. Escape closes the File menu on each of these layouts. Each test puts its layout on this
// suite's display and the US one back afterwards.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

class GuiJourneysLayouts : public GuiJourney {
  protected:
    struct Layout {
        const Xvfb& x;
        ~Layout() { run_command({"setxkbmap", "us"}, x.env()); }
    };
    [[nodiscard]] Layout use_layout(const std::string& name) const {
        EXPECT_EQ(run_command({"setxkbmap", name}, x().env()).status, 0) << "setxkbmap " << name;
        return Layout{x()};
    }
    // A tap: pressed and released at once.
    void tap(const App& app, const std::string& keys) const {
        hover(app.g.x + app.g.width / 2, app.g.y + app.g.height - 40);
        run({"windowfocus", "--sync", app.window});
        run({"key", keys});
        std::this_thread::sleep_for(150ms);
    }
    bool rows_shown(const Home& home, const App& app) const {
        return eventually([&] {
            auto s = shot(home, "loaded");
            return s && content_rows(*s, app).size() >= 10;
        });
    }
};

// X keycodes of the keys at the US places of W and O (xdotool takes a number as a keycode, so the
// key is the one a person presses, not a letter xdotool would map onto a spare key).
constexpr const char* kKeyW = "25";
constexpr const char* kKeyO = "32";

TEST_F(GuiJourneysLayouts, OnARussianLayoutCtrlWClosesTheTabAndCtrlOOpensTheDialog) {
    auto layout = use_layout("ru");
    Home home;
    const fs::path file = home.file("service.log", served_requests(30));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(rows_shown(home, *app)) << "the rows did not show";

    tap(*app, std::string("ctrl+") + kKeyO);
    EXPECT_TRUE(dialog_window(*app)) << "Ctrl+O opened no dialog";
    answer_file_dialog(*app, std::nullopt);

    tap(*app, std::string("ctrl+") + kKeyW);
    EXPECT_TRUE(eventually([&] { return tabs_closed(home) == 1; })) << "Ctrl+W closed no tab";

    end_journey(home, *app);
}

TEST_F(GuiJourneysLayouts, OnAnAzertyLayoutCtrlMinusZoomsOutAndCtrlZClosesNothing) {
    auto layout = use_layout("fr");
    Home home;
    const fs::path file = home.file("service.log", served_requests(30));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(rows_shown(home, *app)) << "the rows did not show";

    // The key marked Z is where QWERTY has W; the key marked W closes the tab.
    tap(*app, "ctrl+z");
    tap(*app, "ctrl+w");
    ASSERT_TRUE(eventually([&] { return tabs_closed(home) >= 1; })) << "Ctrl+W closed no tab";
    EXPECT_EQ(tabs_closed(home), 1);

    std::optional<int> before;
    ASSERT_TRUE(eventually([&] {
        auto s = shot(home, "zoom_1_0");
        return s && (before = placeholder_width(*s, *app, kLightPanel)).has_value();
    }));
    // On AZERTY the minus shares its key with the 6; SDL calls that key 6.
    tap(*app, "ctrl+minus");
    std::optional<int> after;
    EXPECT_TRUE(eventually([&] {
        auto s = shot(home, "zoom_0_9");
        after = s ? placeholder_width(*s, *app, kLightPanel) : std::nullopt;
        return after && *after < *before * 0.95;
    })) << "Ctrl+Minus did not zoom out: "
        << *before << " -> " << after.value_or(-1);

    end_journey(home, *app);
}

// Escape closes the open File menu, on a US, a Russian and a French keyboard, and changes nothing
// else: the screen under the menu is again what it was before the menu opened, the tab is still
// there and the program runs on.
TEST_F(GuiJourneysLayouts, EscapeClosesTheFileMenuOnEveryLayout) {
    Home home;
    const fs::path file = home.file("service.log", served_requests(30));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(rows_shown(home, *app)) << "the rows did not show";
    const auto titles = menu_titles(home, *app, kLightPanel);
    ASSERT_EQ(titles.size(), 3u);
    // Where the open File menu lies, over the tab bar, the toolbar and the first rows.
    const int x0 = app->g.x + titles[0].begin, x1 = x0 + 160, y0 = app->g.y + 20, y1 = app->g.y + 110;
    const auto differing = [&](const Image& a, const Image& b) {
        int n = 0;
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) n += a.at(px, py) == b.at(px, py) ? 0 : 1;
        return n;
    };
    for (const char* name : {"us", "ru", "fr"}) {
        SCOPED_TRACE(name);
        auto layout = use_layout(name);
        // The pointer where tap() leaves it, so both screens show the same hover.
        hover(app->g.x + app->g.width / 2, app->g.y + app->g.height - 40);
        const auto before = shot(home, std::string("before_") + name);
        ASSERT_TRUE(before);
        const auto rows = open_menu(home, *app, titles[0], 3);
        ASSERT_EQ(rows.size(), 3u) << "the File menu did not open";
        const auto open = shot(home, std::string("open_") + name);
        ASSERT_TRUE(open);
        EXPECT_GT(differing(*before, *open), 500) << "the File menu is not on the screen";

        tap(*app, "Escape");
        std::optional<Image> after;
        EXPECT_TRUE(eventually(
            [&] {
                after = shot(home, std::string("escaped_") + name);
                return after && differing(*before, *after) == 0;
            },
            5s))
            << "the File menu stayed open: " << (after ? differing(*before, *after) : -1)
            << " pixels differ from the screen before it opened";
        EXPECT_TRUE(app->process.running());
    }
    EXPECT_EQ(tabs_closed(home), 0);
    EXPECT_EQ(file_streams(home), 1);

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
