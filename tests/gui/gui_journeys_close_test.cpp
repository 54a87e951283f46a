// Tabs closed from their context menu as a person does it, with the real program under Xvfb:
// "Close others" on the middle one of three tabs, then "Close all".
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

using GuiJourneysClose = GuiJourney;

TEST_F(GuiJourneysClose, TheTabMenuClosesTheOthersAndThenAll) {
    Home home;
    const fs::path a = home.file("a.log", "alpha\n"), b = home.file("bravo-service.log", "bravo\n"),
                   c = home.file("c.log", "charlie\n");
    auto app = start(home, {a.string()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return file_streams(home) == 1; }));

    // Two more from the dialog: three tabs.
    for (const fs::path& p : {b, c}) {
        key(*app, "ctrl+o");
        answer_file_dialog(*app, p);
    }
    ASSERT_TRUE(eventually([&] { return file_streams(home) == 3; })) << home.log_text();

    std::vector<Span> tabs;
    hover(app->g.x + 800, app->g.y + 400);
    ASSERT_TRUE(eventually([&] { return (tabs = tab_titles(home, *app)).size() == 3; })) << tabs.size();

    // "Close others" on the middle one leaves it alone: the tab with the long title, now active.
    const Span middle = tabs[1];
    tab_menu(home, *app, middle, 1);
    EXPECT_TRUE(eventually([&] { return tabs_closed(home) == 2; })) << home.log_text();
    hover(app->g.x + 800, app->g.y + 400);
    ASSERT_TRUE(eventually([&] { return (tabs = tab_titles(home, *app)).size() == 1; })) << tabs.size();
    EXPECT_GE(tabs[0].size(), middle.size()) << "another tab was kept";

    // "Close all": the placeholder.
    tab_menu(home, *app, tabs[0], 0);
    EXPECT_TRUE(eventually([&] { return tabs_closed(home) == 3; })) << home.log_text();
    EXPECT_TRUE(eventually([&] {
        hover(app->g.x + 700, app->g.y + 300);
        auto s = shot(home, "all_closed");
        return s && placeholder_width(*s, *app, kLightPanel).has_value();
    }));

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
