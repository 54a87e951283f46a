// Tabs as a person opens them with the real program under Xvfb: the native open dialog from
// File > "Open file" and from Ctrl+O (also cancelled), and File > "Close active tab".
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

using GuiJourneysTabs = GuiJourney;

TEST_F(GuiJourneysTabs, FilesPickedInTheOpenDialogBecomeTabs) {
    Home home;
    const fs::path a = home.file("a.log", "alpha\n"), b = home.file("b.log", "bravo\n"),
                   c = home.file("c.log", "charlie\n");
    auto app = start(home, {a.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return file_streams(home) == 1; }));

    // File > "Open file": the dialog, and the picked file's tab.
    auto titles = menu_titles(home, *app, kLightPanel);
    ASSERT_EQ(titles.size(), 3u);
    auto rows = open_menu(home, *app, titles[0], 3);
    ASSERT_EQ(rows.size(), 3u);
    click(titles[0].begin + 10, rows[0].centre());
    answer_file_dialog(*app, b);
    EXPECT_TRUE(eventually([&] { return file_streams(home) == 2; })) << home.log_text();

    // Ctrl+O, cancelled: nothing opens. Then Ctrl+O again for a third file.
    key(*app, "ctrl+o");
    answer_file_dialog(*app, std::nullopt);
    key(*app, "ctrl+o");
    answer_file_dialog(*app, c);
    ASSERT_TRUE(eventually([&] { return file_streams(home) == 3; })) << home.log_text();

    std::vector<Span> tabs;
    hover(app->g.x + 800, app->g.y + 400);
    ASSERT_TRUE(eventually([&] { return (tabs = tab_titles(home, *app)).size() == 3; })) << tabs.size();

    // File > "Close active tab": the newest one goes.
    titles = menu_titles(home, *app, kLightPanel);
    ASSERT_EQ(titles.size(), 3u);
    rows = open_menu(home, *app, titles[0], 3);
    ASSERT_EQ(rows.size(), 3u);
    click(titles[0].begin + 10, rows[1].centre());
    EXPECT_TRUE(eventually([&] { return tabs_closed(home) == 1; })) << home.log_text();
    hover(app->g.x + 800, app->g.y + 400);
    EXPECT_TRUE(eventually([&] { return (tabs = tab_titles(home, *app)).size() == 2; })) << tabs.size();

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
