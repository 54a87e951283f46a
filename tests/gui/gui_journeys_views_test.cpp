// The views as a person uses them, with the real program under Xvfb: a findings window scrolled
// with the wheel and its "Show in log" highlight running out in a quiet tab, a line wider than
// the window scrolled to its end, the theme switched at zoom 1.0 and a floating window opened
// afterwards, and keys tapped (pressed and released at once) as fast typists and remote desktops
// do, also on an AZERTY keyboard. The pointer is moved the way remote desktops and xdotool move it
// (XTEST, which gives the X server no raw device events): a scroll bar dragged follows it.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

// Where a findings window of a file tab opens (900 x 400, centred in the tab) and where its parts
// are, in a 1600 x 800 window with the built-in fonts.
struct FindingsLayout {
    static constexpr int kTitleX = 800, kTitleY = 232;              // on the title bar
    static constexpr int kFirstActionX = 368, kFirstActionY = 304;  // first row's "Show in log"
    static constexpr int kBodyLeft = 500, kBodyTop = 290, kBodyRight = 1200, kBodyBottom = 600;
};

inline constexpr Image::Pixel kHighlight{226, 224, 102};

class Views : public GuiJourney {
  protected:
    // A tap: press and release at once, so both arrive between two frames.
    void tap(const App& app, const std::string& keys) const {
        hover(app.g.x + app.g.width / 2, app.g.y + app.g.height - 40);
        run({"windowfocus", "--sync", app.window});
        run({"key", keys});
        std::this_thread::sleep_for(100ms);
    }
    // The pixels of a rectangle, to tell whether what it shows changed.
    static std::vector<Image::Pixel> area(const Image& img, int x0, int y0, int x1, int y1) {
        std::vector<Image::Pixel> out;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2) out.push_back(img.at(x, y));
        return out;
    }
    bool findings_open(const Image& img, const App& app) const {
        return near(img.at(app.g.x + FindingsLayout::kTitleX, app.g.y + FindingsLayout::kTitleY),
                    kLightButton, 3);
    }
    std::vector<Image::Pixel> findings_body(const Image& img, const App& app) const {
        return area(img, app.g.x + FindingsLayout::kBodyLeft, app.g.y + FindingsLayout::kBodyTop,
                    app.g.x + FindingsLayout::kBodyRight, app.g.y + FindingsLayout::kBodyBottom);
    }
    int highlighted(const Image& img, const App& app) const {
        return count_near(img, app.g.x + FileTabLayout::kContentX, app.g.y + FileTabLayout::kRowsTop,
                          app.g.x + 340, app.g.y + app.g.height - 10, kHighlight);
    }
    // The screen once a screen of rows and the built-in Errors search show; none if they never do.
    std::optional<Image> loaded(const Home& home, const App& app) const {
        std::optional<Image> s;
        const bool shown = eventually([&] {
            s = shot(home, "loaded");
            return s && content_rows(*s, app).size() >= 25 && active_search_marks(*s, app) == 1;
        });
        return shown ? s : std::nullopt;
    }
    // The rows of the table: every second one an error, which the built-in "Errors" search finds.
    static std::string rows(int n, int long_row = -1) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string line = i % 2 == 0 ? "[svc] ERROR request " + std::to_string(i) + " failed"
                                          : "[svc] INFO request " + std::to_string(i) + " served";
            if (i == long_row) line += " " + std::string(330, 'x') + " END";
            text += stamped(i, line);
        }
        return text;
    }
};

TEST_F(Views, AFindingsWindowScrollsWithTheWheelAndItsHighlightRunsOut) {
    Home home;
    const fs::path file = home.file("service.log", rows(600));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = loaded(home, *app);
    ASSERT_TRUE(s) << "the rows and the Errors search did not show";

    // Picking "Errors: 300" in the toolbar opens its findings window.
    auto marks = spans(*s, app->g.x + 440, app->g.y + FileTabLayout::kToolbarMiddle - 8, app->g.x + 1200,
                       app->g.y + FileTabLayout::kToolbarMiddle + 6, kLightPanel, true, 6);
    ASSERT_EQ(marks.size(), 1u);
    click(marks[0].centre(), app->g.y + FileTabLayout::kToolbarMiddle - 2);
    ASSERT_TRUE(eventually([&] {
        hover(app->g.x + 800, app->g.y + 450);
        s = shot(home, "findings_open");
        return s && findings_open(*s, *app);
    })) << "no findings window";
    const auto at_bottom = findings_body(*s, *app);

    // The wheel over the window moves its rows, and they stay where the wheel left them.
    for (int i = 0; i < 5; ++i) run({"click", "4"});
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "findings_scrolled");
        return s && findings_body(*s, *app) != at_bottom;
    })) << "the wheel did not move the findings";
    hover(app->g.x + 810, app->g.y + 455);  // frames go on; the rows must not snap back
    hover(app->g.x + 800, app->g.y + 450);
    s = shot(home, "findings_still_scrolled");
    ASSERT_TRUE(s);
    EXPECT_NE(findings_body(*s, *app), at_bottom) << "the findings snapped back to the bottom";

    // "Show in log" on the first row shown: the tab's row is highlighted, and with the pointer
    // left where it is and nothing else happening the highlight ends after about 6 s.
    click(app->g.x + FindingsLayout::kFirstActionX, app->g.y + FindingsLayout::kFirstActionY);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "highlighted");
        return s && highlighted(*s, *app) > 50;
    })) << "no highlighted row";
    EXPECT_TRUE(eventually(
        [&] {
            s = shot(home, "highlight_over");
            return s && highlighted(*s, *app) == 0;
        },
        12s))
        << "the highlight stayed on without input";

    end_journey(home, *app);
}

TEST_F(Views, ALineWiderThanTheWindowScrollsSidewaysToItsEnd) {
    Home home;
    const fs::path file = home.file("wide.log", rows(30, 28));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    // Ink this near the window's edge runs on beyond it (the measure stops 4 pixels short).
    const int right_edge = app->g.width - 10;
    // How far right the widest row reaches; at first the long row runs past the window's edge.
    auto long_row_reach = [&](const std::string& name) -> int {
        auto s = shot(home, name);
        if (!s) return -1;
        int reach = -1;
        for (const Span& row : content_rows(*s, *app)) {
            if (row.end > app->g.y + app->g.height - 14) continue;  // the horizontal scroll bar
            auto cols =
                spans(*s, app->g.x, row.begin, app->g.x + app->g.width - 4, row.end, kLightPanel, true, 12);
            if (!cols.empty() && cols.back().size() > 400)
                reach = std::max(reach, cols.back().end - app->g.x);
        }
        return reach;
    };
    ASSERT_TRUE(eventually([&] { return long_row_reach("wide") >= right_edge; })) << "no long row";

    // The horizontal wheel over the table brings the line's end into view.
    hover(app->g.x + 800, app->g.y + 400);
    int reach = -1;
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < 10; ++i) run({"click", "7"});
        reach = long_row_reach("scrolled_right");
        return reach > 0 && reach < right_edge;
    })) << "the end of the line never came into view: "
        << reach;

    // Shift with the vertical wheel goes back to the start of the rows.
    run({"keydown", "shift"});
    for (int i = 0; i < 60; ++i) run({"click", "4"});
    run({"keyup", "shift"});
    EXPECT_TRUE(eventually([&] {
        auto s = shot(home, "scrolled_back");
        auto r = s ? content_rows(*s, *app) : std::vector<Span>{};
        // The Line column is in view again: digits at the left edge.
        return !r.empty() &&
               !spans(*s, app->g.x + 2, r.back().begin, app->g.x + 26, r.back().end, kLightPanel, true, 4)
                    .empty();
    })) << "Shift and the wheel did not scroll back";

    end_journey(home, *app);
}

TEST_F(Views, TheTablesScrollBarFollowsThePointerWhileDragged) {
    Home home;
    const fs::path file = home.file("many.log", rows(3000));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    // The handle of the table's vertical scroll bar, at the window's right edge under the header.
    auto handle = [&](const Image& img) {
        auto found = spans(img, app->g.x + app->g.width - 7, app->g.y + FileTabLayout::kRowsTop,
                           app->g.x + app->g.width - 2, app->g.y + app->g.height - 4, kLightPanel, false, 2);
        return found.size() == 1 ? std::optional<Span>(found[0]) : std::nullopt;
    };
    std::optional<Span> at_end;
    ASSERT_TRUE(eventually([&] {
        auto s = shot(home, "at_end");
        at_end = s && following(*s, *app) ? handle(*s) : std::nullopt;
        return at_end && at_end->end > app->g.y + app->g.height - 60;
    })) << "the table did not follow the file to its end";

    // Press on the handle, move up in steps, let go: the handle goes with the pointer.
    const int x = app->g.x + app->g.width - 5;
    hover(x, at_end->centre());
    run({"mousedown", "1"});
    for (int y = at_end->centre(); y > app->g.y + 300; y -= 60) {
        std::this_thread::sleep_for(40ms);
        run({"mousemove", std::to_string(x), std::to_string(y)});
    }
    run({"mousemove", std::to_string(x), std::to_string(app->g.y + 300)});
    std::this_thread::sleep_for(150ms);
    run({"mouseup", "1"});
    std::optional<Span> dragged;
    std::optional<Image> s;
    EXPECT_TRUE(eventually([&] {
        hover(app->g.x + 800, app->g.y + 450);
        s = shot(home, "dragged");
        dragged = s ? handle(*s) : std::nullopt;
        return dragged && std::abs(dragged->centre() - (app->g.y + 300)) < 30;
    })) << "the handle stayed at "
        << (dragged ? dragged->centre() - app->g.y : -1) << ", not at 300";
    // Frames go on (the pointer moves over the rows): the table stays where it was dragged.
    hover(app->g.x + 810, app->g.y + 455);
    hover(app->g.x + 800, app->g.y + 450);
    s = shot(home, "stayed");
    ASSERT_TRUE(s);
    dragged = handle(*s);
    EXPECT_TRUE(dragged && std::abs(dragged->centre() - (app->g.y + 300)) < 30) << "the table snapped back";

    end_journey(home, *app);
}

TEST_F(Views, AThemeChangeAtZoomOneReachesTheFloatingWindows) {
    Home home;
    auto app = start(home);
    ASSERT_TRUE(app);
    auto titles = menu_titles(home, *app, kLightPanel);
    ASSERT_EQ(titles.size(), 3u);

    // View open: its title has the open fill under the dark text, not the selection blue.
    auto rows = open_menu(home, *app, titles[1], 3);
    ASSERT_EQ(rows.size(), 3u);
    auto s = shot(home, "view_open");
    ASSERT_TRUE(s);
    const int title_x0 = titles[1].begin - 4, title_x1 = titles[1].end + 4;
    EXPECT_GT(count_near(*s, title_x0, app->g.y + 3, title_x1, app->g.y + 16, Image::Pixel{220, 220, 220}),
              40);
    EXPECT_EQ(count_link(*s, title_x0, app->g.y + 3, title_x1, app->g.y + 16), 0);

    // View > Theme: "Dark" beside "Theme", and below it "Light", selected: white on the blue.
    click(titles[1].begin + 10, rows[2].centre());
    std::vector<Span> beside;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "theme_menu");
        beside = s ? spans(*s, titles[1].begin, rows[2].begin - 2, titles[1].begin + 500, rows[2].end + 2,
                           kLightPanel, true, 5)
                   : std::vector<Span>{};
        return beside.size() >= 3;  // "Theme", the arrow, "Dark"
    }));
    const int light_top = rows[2].end + 4, light_bottom = rows[2].end + 22;
    EXPECT_GT(count_near(*s, beside[2].begin, light_top, beside[2].begin + 60, light_bottom, kLightLink),
              100);
    EXPECT_GT(count_near(*s, beside[2].begin, light_top, beside[2].begin + 60, light_bottom,
                         Image::Pixel{255, 255, 255}),
              5);

    // "Dark", at zoom 1.0; then Help > About: a floating window in the dark theme's fill with
    // light text on it.
    click(beside[2].centre(), rows[2].centre());
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "dark");
        return s && near(s->at(app->g.x + 800, app->g.y + 600), kDarkPanel, 0);
    }));
    titles = menu_titles(home, *app, kDarkPanel);
    ASSERT_EQ(titles.size(), 3u);
    rows = open_menu(home, *app, titles[2], 1, kDarkPanel);
    ASSERT_EQ(rows.size(), 1u);
    click(titles[2].begin + 10, rows[0].centre());
    // The About window is 400 x 100, centred in the window.
    const int left = app->g.x + 600, top = app->g.y + 350;
    EXPECT_TRUE(eventually([&] {
        hover(app->g.x + 100, app->g.y + 700);
        s = shot(home, "about_dark");
        return s && near(s->at(left + 8, top + 92), Image::Pixel{26, 26, 26}, 3);
    })) << "the About window is not in the dark fill";
    ASSERT_TRUE(s);
    int light_text = 0;
    for (int y = top + 22; y < top + 95; ++y)
        for (int x = left + 4; x < left + 396; ++x) light_text += s->at(x, y).r > 150;
    EXPECT_GT(light_text, 30) << "no light text in the About window";

    end_journey(home, *app);
}

// On an AZERTY keyboard the key marked Z sits where W is on QWERTY: Ctrl with it must not close a
// tab, Ctrl with the key marked W must.
TEST_F(Views, TappedKeysReachTheProgramAlsoOnAnAzertyKeyboard) {
    struct Layout {
        const Xvfb& x;
        ~Layout() { run_command({"setxkbmap", "us"}, x.env()); }
    } restore{x()};
    ASSERT_EQ(run_command({"setxkbmap", "fr"}, x().env()).status, 0);
    Home home;
    const fs::path a = home.file("a.log", rows(40)), b = home.file("b.log", rows(10));
    auto app = start(home, {a.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = loaded(home, *app);
    ASSERT_TRUE(s) << "the rows and the Errors search did not show";

    // Ctrl+F, the text, Enter: every key a tap. The search is started.
    tap(*app, "ctrl+f");
    run({"type", "--delay", "20", "request 1"});
    tap(*app, "Return");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "searched");
        return s && active_search_marks(*s, *app) == 2;
    })) << "Enter started no search";

    // Ctrl+O as a tap opens the dialog: a second tab.
    tap(*app, "ctrl+o");
    answer_file_dialog(*app, b);
    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Starting file stream") == 2; }))
        << home.log_text();

    // Ctrl+Z closes nothing; Ctrl+W closes one tab, the other stays.
    tap(*app, "ctrl+z");
    tap(*app, "ctrl+w");
    EXPECT_TRUE(eventually([&] { return count(home.log_text(), "Closing log view") >= 1; }))
        << "Ctrl+W closed no tab";
    std::vector<Span> tabs;
    EXPECT_TRUE(eventually([&] {
        hover(app->g.x + 800, app->g.y + 400);
        return (tabs = tab_titles(home, *app)).size() == 1;
    })) << tabs.size()
        << " tabs";
    EXPECT_EQ(count(home.log_text(), "Closing log view"), 1) << "Ctrl+Z closed a tab";

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
