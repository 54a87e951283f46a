// The version windows as a person meets them, against the fake server, which serves the version
// file on 127.0.0.1 in place of the maker's site: the update notice and "Skip this version", and
// Help > "About".
#include "gui/gui_app_util.hpp"

namespace veltra::test {
namespace {

// The fake API server doubles as the maker's web site.
class GuiAppVersion : public GuiApp {
  protected:
    void SetUp() override {
        GuiApp::SetUp();
        if (IsSkipped()) return;
        auto started = fake_kube::FakeKube::start_yaml("namespaces: [default]\n");
        ASSERT_TRUE(started.has_value());
        site_ = std::move(*started);
    }
    int version_requests() const {
        int n = 0;
        for (const auto& r : site_->requests()) n += r.path == "/static/version.toml";
        return n;
    }
    // The notice: the link colour in the middle of the window, where it is placed.
    bool notice_shown(const Image& img, const App& app) const {
        const int cx = app.g.x + app.g.width / 2, cy = app.g.y + app.g.height / 2;
        return count_link(img, cx - 150, cy - 60, cx + 150, cy + 60) > 30;
    }
    std::unique_ptr<fake_kube::FakeKube> site_;
};

TEST_F(GuiAppVersion, UpdateNoticeOffersThePublishedVersionUntilItIsSkipped) {
    site_->set_static("/static/version.toml",
                      "current = \"1.2.0\"\nmsg = \"Faster tables and a new look\"\n");
    Home home;
    auto app = start(home, {}, site_.get());
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return version_requests() == 1; }));
    // The answer asks for no repaint: the notice comes with the next frame drawn for input.
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        static int step = 0;
        hover(app->g.x + 100 + (++step % 2) * 9, app->g.y + app->g.height - 100);
        s = shot(home, "update_notice");
        return s && notice_shown(*s, *app);
    }));
    // Its two buttons sit side by side at its bottom; "Skip this version" is the right one.
    const int cx = app->g.x + app->g.width / 2, cy = app->g.y + app->g.height / 2;
    std::optional<std::pair<Span, int>> skip;
    for (int y = cy + 70; y > cy - 20 && !skip; --y) {
        std::vector<Span> runs;
        for (int px = cx - 150; px < cx + 150; ++px) {
            if (!near(s->at(px, y), kLightButton, 2)) continue;
            if (!runs.empty() && px - runs.back().end <= 1)
                runs.back().end = px + 1;
            else
                runs.push_back({px, px + 1});
        }
        std::erase_if(runs, [](const Span& r) { return r.size() < 40; });
        if (runs.size() == 2) skip = std::pair{runs[1], y};
    }
    ASSERT_TRUE(skip) << "no buttons found";
    click(skip->first.centre(), skip->second);
    hover(app->g.x + 100, app->g.y + app->g.height - 100);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "skipped");
        return s && !notice_shown(*s, *app);
    }));
    exit_by_menu(home, *app);
    auto stored = read_config(home.read_store().get_string("config").value_or(""));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->suppress_version_check.has_value());
    EXPECT_TRUE(stored->suppress_version_check->contains("1.2.0"));

    // The next run fetches again and stays quiet.
    auto next = start(home, {}, site_.get());
    ASSERT_TRUE(next);
    ASSERT_TRUE(eventually([&] { return version_requests() == 2; }));
    for (int i = 0; i < 5; ++i) hover(next->g.x + 100 + i * 7, next->g.y + next->g.height - 100);
    s = shot(home, "next_run");
    ASSERT_TRUE(s);
    EXPECT_FALSE(notice_shown(*s, *next));
    next->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(next->process.wait(10s)));
}

TEST_F(GuiAppVersion, AboutSaysUpToDateForTheSameVersionAndFetchesOnce) {
    site_->set_static("/static/version.toml", "current = \"1.1.3\"\n");
    Home home;
    auto app = start(home, {}, site_.get());
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return version_requests() == 1; }));
    auto titles = menu_titles(home, *app, kLightPanel);
    ASSERT_EQ(titles.size(), 3u);

    for (int round = 0; round < 2; ++round) {
        auto rows = open_menu(home, *app, titles[2], 1);
        ASSERT_EQ(rows.size(), 1u);
        click(titles[2].begin + 10, rows[0].centre());  // "About"
        // Heading, version line and "Veltra is up to date" in the window's middle: three rows of
        // text under its title bar, none of them a link.
        const int cx = app->g.x + app->g.width / 2, cy = app->g.y + app->g.height / 2;
        std::optional<Image> s;
        std::vector<Span> rows_in_window;
        EXPECT_TRUE(eventually([&] {
            s = shot(home, "about_" + std::to_string(round));
            rows_in_window = s ? spans(*s, cx - 120, cy - 28, cx + 120, cy + 50, kLightPanel, false, 2)
                               : std::vector<Span>{};
            return rows_in_window.size() == 3;
        })) << rows_in_window.size();
        ASSERT_TRUE(s);
        EXPECT_EQ(count_link(*s, cx - 200, cy - 50, cx + 200, cy + 50), 0);
        // Closed with its close button in the title bar's right corner.
        click(cx + 200 - 12, cy - 50 + 10);
    }
    EXPECT_EQ(version_requests(), 2);  // the start-up check and one for the About window
    app->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app->process.wait(10s)));
}

}  // namespace
}  // namespace veltra::test
