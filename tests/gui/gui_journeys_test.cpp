// A file tab as a person works with it, with the real program under Xvfb: it follows the file as a
// service writes it, following is switched off by the wheel and on again by its button, and the
// rows are cleared while the file goes on growing.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

using L = FileTabLayout;

using GuiJourneys = GuiJourney;

TEST_F(GuiJourneys, AFileTabFollowsItsFileUntilScrolledAndIsCleared) {
    Home home;
    const fs::path file = home.file("service.log", served_requests(60));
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
    EXPECT_TRUE(eventually([&] {
        return bottom_row_right_edge(home, *app, "still_following").value_or(0) < 400;
    })) << "the table stayed where it was";

    // "Clear log data" empties the table; the file goes on and its next line is the only row.
    click(app->g.x + L::kClearX, app->g.y + L::kToolbarMiddle);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "cleared");
        return s && no_rows(*s, *app);
    })) << "the rows stayed";
    append(file, stamped(104, "info after the clear"));
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "after_clear");
        return s && content_rows(*s, *app).size() == 1;
    })) << "the new line did not arrive alone";

    end_state(home);
    app->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app->process.wait(10s)));
}

}  // namespace
}  // namespace veltra::test
