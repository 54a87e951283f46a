// A file tab worked as a person works it: a search typed into the toolbar marks its rows and lists
// them in its findings window; "Show in log" there moves the table to the row; the search is stored
// from its window and applied again from the saved-searches menu; a custom column made in the
// editor from a row's text shows its values in the table; the stored search made default in that
// menu is active in the next tab opened, after the program starts again. A Kubernetes tab opened
// from the side panel against the fake cluster shows its timeline, and a click on a bar moves the
// table to the first row of that minute. The table's jumps are read from the diagnostic log (its
// debug record of every scroll), stored searches and column sets from the settings the program
// leaves behind, everything else from the screen. The end state of every step is kept as a
// screenshot in the journeys' folder: VELTRA_JOURNEY_SCREENSHOTS, else gui-journeys/ in the build
// folder.
#include <fmt/format.h>

#include <iostream>

#include "gui/gui_app_util.hpp"
#include "pipeline/config.hpp"

namespace veltra::test {
namespace {

// 200 rows, 20 s apart from 14:00:00 UTC, so the file's order is the time order; rows 12 and 15
// (indexes 11 and 14) hold the word the journey searches for.
std::string fixture() {
    std::string text;
    for (int i = 1; i <= 200; ++i) {
        const int s = (i - 1) * 20;
        const bool needle = i == 12 || i == 15;
        text += fmt::format("2024-05-01T{:02}:{:02}:{:02}.000000000Z worker {} {} level={} msg={}\n",
                            14 + s / 3600, s / 60 % 60, s % 60, i, needle ? "found the needle" : "idle",
                            needle ? "info" : "debug", needle ? "ok" : "tick");
    }
    return text;
}

// Anything but the greys of the background and of the "no match" dot.
bool coloured(Image::Pixel p) {
    return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 10;
}

class GuiViews : public GuiApp {
  protected:
    // A screenshot kept as the end state of one step of the journey (every shot is kept).
    std::optional<Image> end_state(const Home& home, const std::string& name) const {
        return shot(home, name);
    }

    void type_text(const App& app, const std::string& text) const {
        run({"windowfocus", "--sync", app.window});
        run({"type", "--delay", "12", text});
        std::this_thread::sleep_for(100ms);
    }
    void enter(const App& app) const {
        run({"windowfocus", "--sync", app.window});
        run({"keydown", "Return"});
        std::this_thread::sleep_for(100ms);
        run({"keyup", "Return"});
        std::this_thread::sleep_for(150ms);
    }
    // A click with `button` (1 primary, 3 secondary, 5 wheel down), `times` in a row; the program
    // draws a few frames before the next step.
    void press_at(int px, int py, const char* button = "1", int times = 1) const {
        run({"mousemove", std::to_string(px), std::to_string(py)});
        std::this_thread::sleep_for(40ms);
        run({"click", "--repeat", std::to_string(times), "--delay", "30", button});
        std::this_thread::sleep_for(100ms);
    }

    // Rows of the main table, top to bottom, found by the ink of their line numbers.
    std::vector<Span> table_rows(const Image& img, const App& app) const {
        return spans(img, app.g.x + 2, app.g.y + 106, app.g.x + 26, app.g.y + app.g.height - 6, kLightPanel,
                     false, 3);
    }
    // Rows of the table whose match cell holds a pixel for which `mark` holds.
    template <class F>
    int marked_rows(const Image& img, const App& app, F&& mark) const {
        int n = 0;
        for (const Span& row : table_rows(img, app)) {
            bool any = false;
            for (int y = row.begin; y < row.end && !any; ++y)
                for (int x = app.g.x + 30; x < app.g.x + 85 && !any; ++x) any = mark(img.at(x, y));
            n += any;
        }
        return n;
    }
    // The right end of the ink of the toolbar's list of active searches: it moves right with
    // every label added.
    int searches_end(const Image& img, const App& app) const {
        auto cols =
            spans(img, app.g.x + 440, app.g.y + 55, app.g.x + 1500, app.g.y + 73, kLightPanel, true, 12);
        return cols.empty() ? 0 : cols.back().end;
    }
    int scrolls_to(const Home& home, std::size_t row) const {
        return count(home.log_text(), fmt::format("Scroll to row: {}. ", row));
    }
};

TEST_F(GuiViews, SearchFindingsJumpSavedSearchAndCustomColumn) {
    Home home;
    const fs::path log = home.file("app.log", fixture());
    auto app = start(home, {log.string()}, nullptr,
                     {{"VELTRA_LOG", "info,veltra::components::log_data_table=debug"}});
    ASSERT_TRUE(app);
    const int gx = app->g.x, gy = app->g.y;
    const int toolbar_y = gy + 64;

    // The tab follows its rows: the last rows are on screen, the follow switch is on, and no row
    // carries a search's colour (the built-in "Errors" search matches nothing here).
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "loaded");
        return s && table_rows(*s, *app).size() >= 25 && searches_end(*s, *app) > 0;
    })) << app->process.output();
    EXPECT_TRUE(near(s->at(gx + 71, toolbar_y), kLightLink, 30)) << "following is on";
    EXPECT_EQ(marked_rows(*s, *app, coloured), 0);
    const int end_before = searches_end(*s, *app);

    // 1. A search from the toolbar: click into the box, type, Enter. Its label appears after
    //    "Errors"; its findings window is not open yet.
    press_at(gx + 250, toolbar_y);
    type_text(*app, "NEEDLE");
    enter(*app);
    int end_after_search = 0;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "search_added");
        end_after_search = s ? searches_end(*s, *app) : 0;
        return end_after_search > end_before + 40;
    })) << "no label for the new search";

    // 2. Picking the label opens the findings window with the two matching rows.
    press_at(end_after_search - 8, toolbar_y - 2);
    const int fx0 = gx + 500, fx1 = gx + 900, fy0 = gy + 294, fy1 = gy + 600;
    std::vector<Span> findings;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "findings_window");
        findings = s ? spans(*s, fx0, fy0, fx1, fy1, kLightPanel, false, 3) : std::vector<Span>{};
        return findings.size() == 2;
    })) << findings.size()
        << " rows in the findings window";

    // 3. "Show in log" on the first finding: the table leaves the bottom for row index 11, which
    //    is highlighted at the top; following is off; both found rows in view carry the mark.
    press_at(gx + 368, findings[0].centre());
    ASSERT_TRUE(eventually([&] { return scrolls_to(home, 11) == 1; })) << home.log_text();
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "jumped");
        if (!s) return false;
        auto rows = table_rows(*s, *app);
        return !rows.empty() && count_near(*s, gx + 90, rows[0].begin, gx + 300, rows[0].end,
                                           Image::Pixel{226, 224, 102}) > 100;
    })) << "the row the table jumped to is not highlighted at the top";
    EXPECT_FALSE(near(s->at(gx + 71, toolbar_y), kLightLink, 30)) << "following is still on";
    // The search's colour (random) is the fill of the window's "Color:" button.
    const Image::Pixel colour = s->at(gx + 600, gy + 258);
    EXPECT_EQ(marked_rows(*s, *app, [&](Image::Pixel p) { return near(p, colour, 8); }), 2)
        << colour.r << "," << colour.g << "," << colour.b;

    // 4. "Add to saved searches" in the window, then the saved-searches menu: the new entry is the
    //    third row; its "Search" button applies it as one more active search.
    press_at(gx + 1200, gy + 258);
    press_at(gx + 98, toolbar_y);
    std::vector<Span> saved;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "saved_searches_menu");
        saved =
            s ? spans(*s, gx + 105, gy + 95, gx + 165, gy + 170, kLightPanel, false, 3) : std::vector<Span>{};
        return saved.size() == 3;
    })) << saved.size()
        << " saved searches listed";
    press_at(gx + 343, saved[2].centre());  // its "Search" button, right of the names' column
    press_at(gx + 1550, toolbar_y);         // closes the menu
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "saved_search_applied");
        return s && searches_end(*s, *app) > end_after_search + 40;
    })) << "the saved search was not applied";

    // 5. A custom column from a row's text: the row's context menu opens the editor with that
    //    text; a set named "levels" with two named groups, "level" shown and "msg" the default.
    auto rows = table_rows(*s, *app);
    ASSERT_GE(rows.size(), 6u);
    press_at(gx + 200, rows[4].centre(), "3");
    press_at(gx + 275, rows[4].centre() + 17);  // "Configure custom columns"
    press_at(gx + 700, gy + 255);               // Name
    type_text(*app, "levels");
    press_at(gx + 700, gy + 308);  // Regex
    type_text(*app, "level=(?<level>\\w+) msg=(?<msg>\\w+)");
    press_at(gx + 439, gy + 572);  // "level" shown
    press_at(gx + 663, gy + 457);  // the default column's drop-down
    press_at(gx + 420, gy + 496);  // "msg"
    end_state(home, "custom_column_editor");
    press_at(gx + 800, gy + 520, "5", 3);
    press_at(gx + 425, gy + 583);  // Apply

    // The table gets the "level" column at its right end: "info" on the found rows (the first and
    // the fourth on screen), the longer "debug" on the others.
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "custom_column");
        if (!s) return false;
        rows = table_rows(*s, *app);
        if (rows.size() < 5) return false;
        auto width = [&](const Span& row) {
            auto c = spans(*s, gx + 1460, row.begin, gx + 1580, row.end, kLightPanel, true, 10);
            return c.size() == 1 ? c[0].size() : 0;
        };
        const int info = width(rows[0]), debug = width(rows[1]);
        return info > 0 && debug > info + 3 && width(rows[3]) == info && width(rows[2]) == debug;
    })) << "no level values in the table";

    // 6. The saved-searches menu again: the stored search's default toggle, a hollow star until
    //    it is clicked, turns into the filled yellow one.
    press_at(gx + 98, toolbar_y);
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "saved_searches_menu_again");
        saved =
            s ? spans(*s, gx + 105, gy + 95, gx + 165, gy + 170, kLightPanel, false, 3) : std::vector<Span>{};
        return saved.size() == 3;
    })) << saved.size()
        << " saved searches listed";
    const Image::Pixel star_fill{226, 224, 102};
    auto star = [&](const Image& img, const Span& row) {
        return count_near(img, gx + 391, row.begin - 3, gx + 413, row.end + 3, star_fill);
    };
    EXPECT_GT(star(*s, saved[0]), 10) << "\"Errors\" is not marked default";
    EXPECT_EQ(star(*s, saved[2]), 0) << "the new search is already default";
    press_at(gx + 402, saved[2].centre());
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "made_default");
        return s && star(*s, saved[2]) > 10;
    })) << "the default toggle did not turn on";
    EXPECT_EQ(star(*s, saved[1]), 0) << "\"Warnings\" turned default";
    press_at(gx + 1550, toolbar_y);  // closes the menu

    // The settings the program leaves: the stored search, now default, and the column set.
    app->process.signal(SIGTERM);
    ASSERT_TRUE(exited_zero(app->process.wait(10s))) << app->process.output();
    auto config = read_config(home.read_store().get_string("config").value_or(""));
    ASSERT_TRUE(config);
    ASSERT_EQ(config->saved_searches.size(), 3u);
    EXPECT_EQ(config->saved_searches[2].name, "NEEDLE");
    EXPECT_EQ(config->saved_searches[2].query.pattern(), "(?i)NEEDLE");
    EXPECT_TRUE(config->saved_searches[2].default_);
    EXPECT_TRUE(config->saved_searches[0].default_);
    EXPECT_FALSE(config->saved_searches[1].default_);
    ASSERT_TRUE(config->custom_column_config);
    ASSERT_EQ(config->custom_column_config->size(), 1u);
    const CustomColumnConfig& set = config->custom_column_config->begin()->second;
    EXPECT_EQ(set.name, "levels");
    EXPECT_EQ(set.regex, "level=(?<level>\\w+) msg=(?<msg>\\w+)");
    std::vector<std::string> shown, defaults;
    for (const CustomColumnData& d : set.column_data) {
        if (d.visible && d.ty != LogColumn::actions()) shown.push_back(d.name);
        if (d.is_default) defaults.push_back(d.name);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Line", "Matches", "Content", "level"}));
    EXPECT_EQ(defaults, std::vector<std::string>{"msg"});
    EXPECT_EQ(scrolls_to(home, 11), 1);

    // 7. The next tab opened, here another file given to the program started again with the
    //    settings it kept: "NEEDLE" is active from the start, its label after "Errors" as in the
    //    first tab after step 1, and its colour marks exactly the two rows that hold the word.
    std::string next_text;
    for (int i = 1; i <= 6; ++i)
        next_text += fmt::format("2024-05-02T09:00:0{}.000000000Z job {} {}\n", i, i,
                                 i == 2 || i == 5 ? "hit a needle" : "quiet");
    const fs::path next = home.file("next.log", next_text);
    auto again = start(home, {next.string()});
    ASSERT_TRUE(again);
    // The search keeps the colour it was given in step 3 (random, and so at times nearly grey).
    auto needle_colour = [&](Image::Pixel p) { return near(p, colour, 8); };
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "default_search_in_next_tab");
        return s && table_rows(*s, *again).size() == 6 && marked_rows(*s, *again, needle_colour) == 2 &&
               std::abs(searches_end(*s, *again) - end_after_search) <= 4;
    })) << "labels end at "
        << (s ? searches_end(*s, *again) : 0) << ", after the first search at " << end_after_search << "; "
        << (s ? marked_rows(*s, *again, needle_colour) : 0) << " rows marked";
    // Which rows: one at a time, in the search's own colour.
    rows = table_rows(*s, *again);
    std::vector<int> marked;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        bool any = false;
        for (int y = rows[i].begin; y < rows[i].end && !any; ++y)
            for (int px = again->g.x + 30; px < again->g.x + 85 && !any; ++px)
                any = near(s->at(px, y), colour, 8);
        if (any) marked.push_back(i);
    }
    EXPECT_EQ(marked, (std::vector<int>{1, 4}));
    again->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(again->process.wait(10s))) << again->process.output();
}

// One pod whose six lines fall in six minutes in a row (60 s or more apart, so no two share one);
// the second, fourth and fifth are errors, which the built-in "Errors" search of every new tab
// finds.
constexpr const char* kClockScenario = R"(
namespaces: [default]
pods:
  - name: clock-5d8f
    namespace: default
    containers:
      - name: app
        lines:
          - {ago: 430, text: "boot"}
          - {ago: 360, text: "job error one"}
          - {ago: 290, text: "tick"}
          - {ago: 220, text: "job error two"}
          - {ago: 150, text: "job error three"}
          - {ago: 80, text: "tick"}
)";

// Fixed places of the side panel (400 wide; the log tab starts right of it).
constexpr int kNamespaceCheckboxX = 12, kPodsToolbarY = 424, kLoadLogsX = 60;

TEST_F(GuiViews, TimelineOfAKubernetesTabMovesTheTableToTheClickedMinute) {
    auto kube = fake_kube::FakeKube::start_yaml(kClockScenario);
    ASSERT_TRUE(kube) << kube.error().full();
    Home home;
    const fs::path kubeconfig = home.dir.path() / "kubeconfig";
    ASSERT_TRUE((*kube)->write_kubeconfig(kubeconfig));
    AppConfig stored = AppConfig::fresh();
    stored.context = fake_kube::Contexts::cert;
    shell::KeyValueStore store;
    store.set_string("config", write_config(stored));
    write_file(home.store(), store.to_json());
    auto app = start(home, {}, nullptr,
                     {{"KUBECONFIG", kubeconfig.string()},
                      {"VELTRA_LOG", "info,veltra::components::log_data_table=debug"}});
    ASSERT_TRUE(app);
    const int gx = app->g.x, gy = app->g.y;

    // Tick the namespace "default" (the row below "All"), then its one pod, then "Load logs". Rows
    // are read from the ink of their names, left of where a list shows its loading spinner (which
    // is one span too, and taller than a row).
    std::vector<Span> ns;
    ASSERT_TRUE(eventually([&] {
        auto s = shot(home, "namespaces");
        ns = s ? spans(*s, gx + 24, gy + 72, gx + 150, gy + 390, kLightPanel, false, 2) : std::vector<Span>{};
        return ns.size() == 2 && ns[1].size() < 24;
    })) << app->process.output();
    press_at(gx + kNamespaceCheckboxX, ns[1].centre());
    std::vector<Span> pods;
    ASSERT_TRUE(eventually([&] {
        auto s = shot(home, "pods");
        pods =
            s ? spans(*s, gx + 28, gy + 486, gx + 150, gy + 790, kLightPanel, false, 2) : std::vector<Span>{};
        return pods.size() == 1 && pods[0].size() < 24;
    }));
    // On a busy machine a click can come before the frame that shows its target: each step waits
    // for its effect, and a click that had none is given again.
    auto pod_ticked = [&](const Image& img) {
        return !spans(img, gx + 4, pods[0].begin, gx + 16, pods[0].end, kLightButton, true, 1).empty();
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        press_at(gx + 10, pods[0].centre());
        if (eventually(
                [&] {
                    auto s = end_state(home, "pod_ticked");
                    return s && pod_ticked(*s);
                },
                3s))
            break;
    }
    // "Load logs" clears the ticks once it has sent the request.
    for (int attempt = 0; attempt < 3; ++attempt) {
        press_at(gx + kLoadLogsX, gy + kPodsToolbarY);
        if (eventually(
                [&] {
                    auto s = end_state(home, "load_logs");
                    return s && !pod_ticked(*s);
                },
                3s))
            break;
    }
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "k8s_tab");
        return s && spans(*s, gx + 490, gy + 106, gx + 1590, gy + 790, kLightPanel, false, 3).size() == 6;
    })) << app->process.output();

    EXPECT_TRUE(near(s->at(gx + 522, gy + 64), kLightLink, 30)) << "following is on";

    // "Toggle timeline": above the table, one bar per minute that holds rows, in the colour of
    // "Errors" where it matched (three tall bars), flat elsewhere.
    press_at(gx + 441, gy + 64);
    const Image::Pixel errors{233, 64, 64};
    std::vector<Span> bars;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "timeline");
        bars.clear();
        if (!s) return false;
        // Columns of the chart's middle line that hold the search's colour.
        int begin = -1;
        for (int px = gx + 400; px <= gx + 1595; ++px) {
            const bool on = px < gx + 1595 && near(s->at(px, gy + 160), errors, 12);
            if (on && begin < 0) begin = px;
            if (!on && begin >= 0) {
                if (px - begin > 20) bars.push_back({begin, px});
                begin = -1;
            }
        }
        return bars.size() == 3;
    })) << bars.size()
        << " bars";

    // A click on the right half of a bar picks its own minute: the table goes to the first row of
    // that minute (the fourth row for the second bar, the fifth for the third) and stops following.
    press_at(bars[1].begin + bars[1].size() * 3 / 4, gy + 160);
    EXPECT_TRUE(eventually([&] { return scrolls_to(home, 3) == 1; })) << home.log_text();
    press_at(bars[2].begin + bars[2].size() * 3 / 4, gy + 160);
    EXPECT_TRUE(eventually([&] { return scrolls_to(home, 4) == 1; })) << home.log_text();
    s = end_state(home, "timeline_clicked");
    ASSERT_TRUE(s);
    EXPECT_FALSE(near(s->at(gx + 522, gy + 64), kLightLink, 30)) << "following is still on";
    EXPECT_EQ(scrolls_to(home, 1), 0);
    app->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app->process.wait(10s))) << app->process.output();
}

// "Warnings" from the saved-searches menu, applied to a file whose rows are in already, finds the
// rows whose message begins with WARN, as it does when it is active from the start: every search
// sees the line as received, time stamp and the blank behind it included.
TEST_F(GuiViews, SavedWarningsAppliedOverLoadedRowsFindsTheWarnLines) {
    Home home;
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += fmt::format("2024-05-01T14:00:{:02}.000000000Z {}\n", i,
                            i % 13 == 0 ? "WARN disk nearly full" : "INFO tick");
    auto app = start(home, {home.file("warn.log", text).string()});
    ASSERT_TRUE(app);
    const int gx = app->g.x, gy = app->g.y;
    const int toolbar_y = gy + 64;
    std::optional<Image> s;
    int end_before = 0;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "warn_loaded");
        end_before = s ? searches_end(*s, *app) : 0;
        return s && table_rows(*s, *app).size() >= 25 && end_before > 0;
    })) << app->process.output();

    std::vector<Span> saved;
    press_at(gx + 98, toolbar_y);
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "warn_saved_searches_menu");
        // The two built-in entries, then (below the menu) a row of the table.
        saved =
            s ? spans(*s, gx + 105, gy + 95, gx + 165, gy + 170, kLightPanel, false, 3) : std::vector<Span>{};
        return saved.size() >= 2;
    })) << saved.size()
        << " saved searches listed";
    press_at(gx + 343, saved[1].centre());  // "Warnings": its "Search" button
    press_at(gx + 1550, toolbar_y);         // closes the menu
    int end_after = 0;
    ASSERT_TRUE(eventually([&] {
        s = end_state(home, "warn_applied");
        end_after = s ? searches_end(*s, *app) : 0;
        return end_after > end_before + 40;
    })) << "\"Warnings\" was not applied";

    // Its label opens its findings window: the three WARN rows.
    const int fx0 = gx + 500, fx1 = gx + 900, fy0 = gy + 294, fy1 = gy + 600;
    std::vector<Span> findings;
    ASSERT_TRUE(eventually([&] {
        if (findings.empty()) press_at(end_after - 8, toolbar_y - 2);
        s = end_state(home, "warn_findings_window");
        findings = s ? spans(*s, fx0, fy0, fx1, fy1, kLightPanel, false, 3) : std::vector<Span>{};
        return findings.size() == 3;
    })) << findings.size()
        << " rows in the findings window of \"Warnings\"";
    app->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app->process.wait(10s))) << app->process.output();
}

}  // namespace
}  // namespace veltra::test
