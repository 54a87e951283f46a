// A file tab searched and inspected as a person does it, with the real program under Xvfb: a
// search typed into the search box after Ctrl+F, and a click on a row that opens Log Details with
// that row and the ones after it, closed again with Escape; a pattern that does not compile,
// told in an error toast and mended in the box; Log Details at zoom 2, at its size in points.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

using GuiJourneysSearch = GuiJourney;

TEST_F(GuiJourneysSearch, AFileTabIsSearchedAndARowInspected) {
    Home home;
    const fs::path file = home.file("service.log", served_requests(60));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = rows_shown(home, *app, 25);
    ASSERT_TRUE(s) << "the rows did not show";

    // Ctrl+F puts the keyboard into the search box; Enter starts the search.
    s = shot(home, "before_search");
    ASSERT_TRUE(s);
    const int marks = active_search_marks(*s, *app);
    key(*app, "ctrl+f");
    run({"type", "--delay", "20", "request 10"});
    key(*app, "Return");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "searched");
        return s && active_search_marks(*s, *app) > marks;
    })) << "no new search next to the built-in one";

    // A click on the third row from the end opens Log Details with that row and the two after it.
    s = shot(home, "rows");
    ASSERT_TRUE(s);
    auto rows = content_rows(*s, *app);
    ASSERT_GE(rows.size(), 3u);
    click(app->g.x + FileTabLayout::kContentX + 30, rows[rows.size() - 3].centre());
    std::vector<Span> detail_lines;
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details");
        if (!s || !details_open(*s, *app)) return false;
        detail_lines = spans(*s, app->g.x + 305, app->g.y + 250, app->g.x + 1290, app->g.y + 610,
                             kLightButton, false, 2);
        return detail_lines.size() == 3;
    })) << detail_lines.size()
        << " lines in Log Details";
    key(*app, "Escape");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details_closed");
        return s && !details_open(*s, *app);
    }));

    end_journey(home, *app);
}

// Regex mode, a pattern that does not compile, Enter: no search starts, and the person is told
// why in an error toast (its red bar at the bottom right), in the words of the diagnostic log.
TEST_F(GuiJourneysSearch, APatternThatDoesNotCompileIsToldInAToast) {
    Home home;
    const fs::path file = home.file("service.log", served_requests(20));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = rows_shown(home, *app, 20);
    ASSERT_TRUE(s) << "the rows did not show";
    const int marks = active_search_marks(*s, *app);
    const int toast_x0 = app->g.x + 1000, toast_y0 = app->g.y + 600;
    const int toast_x1 = app->g.x + 1595, toast_y1 = app->g.y + 795;
    const Image::Pixel toast_red{233, 64, 64};
    EXPECT_LT(count_near(*s, toast_x0, toast_y0, toast_x1, toast_y1, toast_red), 10);

    // The toggle turns blue once regex mode is on (seen with the pointer away from it, which
    // would show its hover colour); a click lost on a busy machine is given again.
    const int mode_x = app->g.x + FileTabLayout::kRegexModeX;
    auto regex_mode = [&] {
        s = shot(home, "regex_mode");
        return s && near(s->at(mode_x, app->g.y + FileTabLayout::kToolbarTop), kLightLink, 3);
    };
    for (int attempt = 0; attempt < 3 && !regex_mode(); ++attempt) {
        click(mode_x, app->g.y + FileTabLayout::kToolbarMiddle);
        hover(app->g.x + 800, app->g.y + 600);
        eventually(regex_mode, 3s);
    }
    ASSERT_TRUE(regex_mode()) << "regex mode did not turn on";

    key(*app, "ctrl+f");
    run({"type", "--delay", "20", "([a-"});
    key(*app, "Return");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "toast");
        return s && count_near(*s, toast_x0, toast_y0, toast_x1, toast_y1, toast_red) > 40;
    })) << "no error toast";
    // The record reaches the file when the log's flush thread comes by.
    EXPECT_TRUE(eventually([&] { return count(home.log_text(), "Failed to search: missing ]: [a-") == 1; }))
        << home.log_text();
    ASSERT_TRUE(s);
    EXPECT_EQ(active_search_marks(*s, *app), marks) << "a search was added";

    // A click back into the box finds the pattern there to be mended; the mended one is searched.
    click(app->g.x + FileTabLayout::kRegexModeX - 60, app->g.y + FileTabLayout::kToolbarMiddle);
    run({"key", "End"});
    run({"type", "--delay", "20", "z])"});
    key(*app, "Return");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "mended");
        return s && active_search_marks(*s, *app) == marks + 1;
    })) << "the mended pattern was not searched";

    end_journey(home, *app);
}

// At zoom 2 the window of 1000 x 400 points is 2000 x 800 pixels: larger than the program's window
// of 1600 x 800, so it fills it (at zoom 1 it leaves the table around it to be seen).
TEST_F(GuiJourneysSearch, AtZoomTwoLogDetailsOpensAtItsSizeInPoints) {
    Home home;
    const fs::path file = home.file("service.log", served_requests(60));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = rows_shown(home, *app, 25);
    ASSERT_TRUE(s) << "the rows did not show";
    const auto titles = menu_titles(home, *app, kLightPanel);
    ASSERT_FALSE(titles.empty());
    const int file_width = titles[0].size();

    for (int i = 0; i < 10; ++i) key(*app, "ctrl+plus");
    ASSERT_TRUE(eventually([&] {
        const auto zoomed = menu_titles(home, *app, kLightPanel);
        return !zoomed.empty() && zoomed[0].size() >= file_width * 19 / 10;
    })) << "Ctrl+Plus did not zoom to 2";

    // A click on the text of a row in the middle of the table.
    s = shot(home, "zoomed");
    ASSERT_TRUE(s);
    auto rows =
        spans(*s, app->g.x + 220, app->g.y + 300, app->g.x + 420, app->g.y + 700, kLightPanel, false, 2);
    ASSERT_GE(rows.size(), 3u);
    click(app->g.x + 320, rows[1].centre());

    // The text field of Log Details, grey: how far it reaches across and down the window.
    auto field = [&](int x0, int y0, int dx, int dy, int n) {
        int found = 0;
        for (int i = 0; i < n; ++i) found += near(s->at(x0 + i * dx, y0 + i * dy), kLightButton, 2);
        return found;
    };
    int across = 0, down = 0;
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details_zoomed");
        if (!s) return false;
        across = field(app->g.x, app->g.y + 450, 1, 0, app->g.width);
        down = field(app->g.x + 800, app->g.y, 0, 1, app->g.height);
        return across >= 1500 && down >= 650;
    })) << "Log Details is "
        << across << " x " << down << " pixels of text field";

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
