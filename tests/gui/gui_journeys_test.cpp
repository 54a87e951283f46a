// A file tab as a person works with it, with the real program under Xvfb: it follows the file as a
// service writes it, a search from the search box, a row's details, following switched off by the
// wheel and on again by its button, and the rows cleared while the file goes on growing.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

using L = FileTabLayout;

class GuiJourneys : public GuiJourney {
  protected:
    // The rows of text in the Content column, top to bottom.
    std::vector<Span> content_rows(const Image& img, const App& app) const {
        return spans(img, app.g.x + L::kContentX, app.g.y + L::kRowsTop, app.g.x + 1560,
                     app.g.y + app.g.height - 4, kLightPanel, false, 2);
    }
    // How far right the text of the row at `row` reaches.
    int row_right_edge(const Image& img, const App& app, const Span& row) const {
        auto cols = spans(img, app.g.x + L::kContentX, row.begin, app.g.x + 1560, row.end, kLightPanel, true, 12);
        return cols.empty() ? 0 : cols.back().end - app.g.x;
    }
    std::optional<int> bottom_row_right_edge(const Home& home, const App& app, const std::string& name) const {
        auto s = shot(home, name);
        if (!s) return std::nullopt;
        auto rows = content_rows(*s, app);
        if (rows.empty()) return std::nullopt;
        return row_right_edge(*s, app, rows.back());
    }
    bool following(const Image& img, const App& app) const {
        return near(img.at(app.g.x + L::kFollowX, app.g.y + L::kToolbarTop), kLightLink, 3);
    }
    // The Log Details window: its text field, grey on the panel, in the middle of the tab.
    bool details_open(const Image& img, const App& app) const {
        return near(img.at(app.g.x + 800, app.g.y + 450), kLightButton, 2);
    }
    // Clusters of text right of the search box: one icon and label per active search.
    int active_search_marks(const Image& img, const App& app) const {
        return static_cast<int>(spans(img, app.g.x + 440, app.g.y + L::kToolbarMiddle - 8, app.g.x + 1200,
                                      app.g.y + L::kToolbarMiddle + 6, kLightPanel, true, 6)
                                    .size());
    }
};

TEST_F(GuiJourneys, AFollowedFileTabIsSearchedInspectedAndCleared) {
    Home home;
    std::string text;
    for (int i = 0; i < 60; ++i) text += stamped(i, (i % 7 == 3 ? "error" : "info") + std::string(" request ") +
                                                       std::to_string(i) + " served");
    const fs::path file = home.file("service.log", text);
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);

    // Sixty rows: more than the table shows, and following keeps the newest one in view.
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "loaded");
        return s && content_rows(*s, *app).size() >= 25 && following(*s, *app);
    })) << "the rows did not show";
    const int short_edge = row_right_edge(*s, *app, content_rows(*s, *app).back());
    EXPECT_LT(short_edge, 400);

    // The service writes a long line: the tail reads it and the table scrolls to it.
    const std::string wide(170, 'w');
    append(file, stamped(100, "info request 100 served " + wide));
    EXPECT_TRUE(eventually([&] { return bottom_row_right_edge(home, *app, "followed").value_or(0) > 900; }))
        << "the new row did not come into view";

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
    click(app->g.x + L::kContentX + 30, rows[rows.size() - 3].centre());
    std::vector<Span> detail_lines;
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details");
        if (!s || !details_open(*s, *app)) return false;
        detail_lines = spans(*s, app->g.x + 305, app->g.y + 250, app->g.x + 1290, app->g.y + 610, kLightButton,
                             false, 2);
        return detail_lines.size() == 3;
    })) << detail_lines.size() << " lines in Log Details";
    key(*app, "Escape");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details_closed");
        return s && !details_open(*s, *app);
    }));

    // The wheel stops following: a new line stays out of view until the button turns it back on.
    hover(app->g.x + 600, app->g.y + 400);
    for (int i = 0; i < 3; ++i) run({"click", "4"});
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "scrolled");
        return s && !following(*s, *app);
    })) << "the wheel did not stop following";
    const int scrolled_edge = bottom_row_right_edge(home, *app, "scrolled").value_or(0);
    EXPECT_LT(scrolled_edge, 400);
    append(file, stamped(101, "info request 101 served " + wide + wide.substr(0, 20)));
    for (int i = 0; i < 5; ++i) hover(app->g.x + 600 + i * 5, app->g.y + 400);  // frames go by
    EXPECT_EQ(bottom_row_right_edge(home, *app, "not_following").value_or(0), scrolled_edge);
    click(app->g.x + L::kFollowX, app->g.y + L::kToolbarMiddle);
    EXPECT_TRUE(eventually([&] {
        return bottom_row_right_edge(home, *app, "following_again").value_or(0) > 1000;
    })) << "following did not jump to the newest row";
    // And it sticks to the end as more arrives.
    append(file, stamped(103, "info request 103 served"));
    EXPECT_TRUE(eventually([&] { return bottom_row_right_edge(home, *app, "still_following").value_or(0) < 400; }))
        << "the table stayed where it was";

    // "Clear log data" empties the table; the file goes on and its next line is the only row.
    click(app->g.x + L::kClearX, app->g.y + L::kToolbarMiddle);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "cleared");
        return s && spans(*s, app->g.x + L::kContentX, app->g.y + L::kRowsTop, app->g.x + 600,
                          app->g.y + app->g.height - 4, kLightPanel, false, 2)
                        .empty();
    })) << "the rows stayed";
    append(file, stamped(104, "info after the clear"));
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "after_clear");
        return s && content_rows(*s, *app).size() == 1;
    })) << "the new line did not arrive alone";

    end_state(home);
    exit_by_menu(home, *app);
    EXPECT_EQ(count(home.log_text(), "Loading log from path: " + file.string()), 1);
}

}  // namespace
}  // namespace veltra::test
