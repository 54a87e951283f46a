#pragma once
// What the end-to-end journeys add to the application helpers: a folder that keeps each journey's
// last screen for a person to look at, the native file dialog played by a person, a file that
// grows as a service writes it, and where a file tab draws its toolbar and rows (the window is
// 1600 x 800 and the fonts are built in, so the layout is the same on every machine).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "gui/gui_app_util.hpp"

namespace veltra::test {

// Where a file tab of the light theme draws its parts, from the window's top-left corner.
struct FileTabLayout {
    static constexpr int kToolbarTop = 56;  // above the icons, inside the buttons
    static constexpr int kToolbarMiddle = 64;
    static constexpr int kClearX = 45;
    static constexpr int kFollowX = 70;
    static constexpr int kRegexModeX = 433;  // the toggle of regex search, right of the search box
    static constexpr int kContentX = 90;     // the Content column's left edge
    static constexpr int kRowsTop = 105;     // under the header row
};

class GuiJourney : public GuiApp {
  protected:
    // ---- a file tab ----
    // The rows of text in the Content column, top to bottom.
    std::vector<Span> content_rows(const Image& img, const App& app) const {
        return spans(img, app.g.x + FileTabLayout::kContentX, app.g.y + FileTabLayout::kRowsTop,
                     app.g.x + 1560, app.g.y + app.g.height - 4, kLightPanel, false, 2);
    }
    // The screen once the tab shows at least `rows` rows; none if it never does.
    std::optional<Image> rows_shown(const Home& home, const App& app, std::size_t rows) const {
        std::optional<Image> s;
        const bool shown = eventually([&] {
            s = shot(home, "loaded");
            return s && content_rows(*s, app).size() >= rows;
        });
        if (!shown) s.reset();
        return s;
    }
    // No row of text left of the spinner that an empty tab shows.
    bool no_rows(const Image& img, const App& app) const {
        return spans(img, app.g.x + FileTabLayout::kContentX, app.g.y + FileTabLayout::kRowsTop,
                     app.g.x + 600, app.g.y + app.g.height - 4, kLightPanel, false, 2)
            .empty();
    }
    // How far right the text of the row at `row` reaches.
    int row_right_edge(const Image& img, const App& app, const Span& row) const {
        auto cols = spans(img, app.g.x + FileTabLayout::kContentX, row.begin, app.g.x + 1560, row.end,
                          kLightPanel, true, 12);
        return cols.empty() ? 0 : cols.back().end - app.g.x;
    }
    std::optional<int> bottom_row_right_edge(const Home& home, const App& app,
                                             const std::string& name) const {
        auto s = shot(home, name);
        if (!s) return std::nullopt;
        auto rows = content_rows(*s, app);
        if (rows.empty()) return std::nullopt;
        return row_right_edge(*s, app, rows.back());
    }
    bool following(const Image& img, const App& app) const {
        return near(img.at(app.g.x + FileTabLayout::kFollowX, app.g.y + FileTabLayout::kToolbarTop),
                    kLightLink, 3);
    }
    // The Log Details window: its text field, grey on the panel, in the middle of the tab.
    bool details_open(const Image& img, const App& app) const {
        return near(img.at(app.g.x + 800, app.g.y + 450), kLightButton, 2);
    }
    // Clusters of text right of the search box: one icon and label per active search.
    int active_search_marks(const Image& img, const App& app) const {
        return static_cast<int>(spans(img, app.g.x + 440, app.g.y + FileTabLayout::kToolbarMiddle - 8,
                                      app.g.x + 1200, app.g.y + FileTabLayout::kToolbarMiddle + 6,
                                      kLightPanel, true, 6)
                                    .size());
    }

    // File streams started and tabs closed so far, from the program's log. A file picked in the
    // dialog opens without the command line's record: its stream's start is the sign.
    static int file_streams(const Home& home) { return count(home.log_text(), "Starting file stream"); }
    static int tabs_closed(const Home& home) { return count(home.log_text(), "Closing log view"); }

    // The screen at the end of a journey, kept as <suite>.<test>.end_state.png.
    void end_state(const Home& home) const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto s = shot(home, "end_state");
        ASSERT_TRUE(s);
        const fs::path to = journey_screenshot_dir() /
                            (std::string(info->test_suite_name()) + "." + info->name() + ".end_state.png");
        EXPECT_TRUE(fs::exists(to)) << to;
        RecordProperty("screenshot", to.string());
    }

    // A journey's end: its last screen kept, then SIGTERM, which the program answers by closing as
    // usual and exiting with status 0.
    void end_journey(const Home& home, App& app) const {
        end_state(home);
        app.process.signal(SIGTERM);
        EXPECT_TRUE(exited_zero(app.process.wait(std::chrono::seconds(10))));
    }

    // The program's visible windows other than its main one: a dialog and what it opens (GTK
    // names them after the program).
    std::vector<std::string> other_windows(const App& app) const {
        auto found = visible_windows(x(), app.process.pid());
        std::erase(found, app.window);
        return found;
    }
    std::optional<std::string> dialog_window(const App& app) const {
        std::optional<std::string> found;
        eventually(
            [&] {
                auto windows = other_windows(app);
                if (!windows.empty()) found = windows.back();
                return found.has_value();
            },
            15s);
        return found;
    }
    // A person types the path into the open or save dialog (Ctrl+L gives the open dialog's
    // location field and the save dialog's name field), or, without a path, cancels it.
    void answer_file_dialog(const App& app, const std::optional<fs::path>& path) const {
        auto dialog = dialog_window(app);
        ASSERT_TRUE(dialog) << "no file dialog";
        auto gone = [&](std::chrono::milliseconds within) {
            return eventually(
                [&] {
                    auto windows = other_windows(app);
                    return std::find(windows.begin(), windows.end(), *dialog) == windows.end();
                },
                within);
        };
        // A dialog still building its widgets on a busy machine can miss the first keys: like a
        // person, try again when it is still there.
        bool closed = false;
        for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
            run({"windowfocus", "--sync", *dialog});
            std::this_thread::sleep_for(250ms * (attempt + 1));
            if (path) {
                run({"key", "ctrl+l"});
                std::this_thread::sleep_for(200ms);
                run({"key", "ctrl+a"});
                run({"type", "--delay", "8", path->string()});
                std::this_thread::sleep_for(200ms);
                run({"key", "Return"});
            } else {
                run({"key", "Escape"});
            }
            // Modal: the program draws again only once the dialog is gone.
            closed = gone(attempt < 2 ? 4s : 10s);
        }
        std::string left;
        for (const std::string& id : other_windows(app))
            left += " " + id + " '" + run_command({"xdotool", "getwindowname", id}, x().env()).output + "'";
        EXPECT_TRUE(closed) << "the dialog " << *dialog << " stayed open; still on the screen:" << left;
    }

    // Right-clicks the tab whose title spans `tab` and picks entry `entry` (0 "Close all",
    // 1 "Close others") of its context menu.
    void tab_menu(const Home& home, const App& app, const Span& tab, int entry) const {
        const int px = tab.centre(), py = app.g.y + 31;
        hover(px, py);
        run({"click", "3"});
        std::vector<Span> rows;
        ASSERT_TRUE(eventually(
            [&] {
                auto s = shot(home, "tab_menu");
                rows = s ? spans(*s, px + 6, py + 4, px + 90, py + 60, kLightPanel, false, 2)
                         : std::vector<Span>{};
                return rows.size() >= 2;
            },
            5s))
            << "no context menu";
        click(px + 20, rows[entry].centre());
    }
    // The titles in the tab bar, left to right.
    std::vector<Span> tab_titles(const Home& home, const App& app) const {
        auto s = shot(home, "tabs");
        if (!s) return {};
        const int bar_y = app.g.y + 31;
        return spans(*s, app.g.x, bar_y - 5, app.g.x + 1200, bar_y + 6, Image::Pixel{239, 239, 239}, true,
                     14);
    }
};

// A log file that a service appends to.
inline void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

// "2026-12-15T10:MM:SS.000000000Z <text>": a Kubernetes time stamp `second` seconds after 10:00.
inline std::string stamped(int second, const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "2026-12-15T%02d:%02d:%02d.000000000Z ", 10 + second / 3600,
                  second / 60 % 60, second % 60);
    return buf + text + "\n";
}

// `n` stamped lines of a service's requests, one a second, every seventh from the fourth an error:
// "info request 0 served", ..., "error request 3 served", ...
inline std::string served_requests(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += stamped(
            i, (i % 7 == 3 ? "error" : "info") + std::string(" request ") + std::to_string(i) + " served");
    return text;
}

}  // namespace veltra::test
