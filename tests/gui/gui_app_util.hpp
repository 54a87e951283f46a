#pragma once
// The application journeys' helpers: the program started in a home of its own under a private
// X server, a person's clicks and keys through xdotool, and the screen read back as pixels. Text
// is "ink" (far from the background colour); menu titles and entries are clusters of ink
// separated by empty space.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include "fake_kube.hpp"
#include "pipeline/config.hpp"
#include "platform/shell/storage.hpp"
#include "support/gui_harness.hpp"
#include "support/xvfb_suite.hpp"

namespace veltra::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr Image::Pixel kLightPanel{248, 248, 248};
inline constexpr Image::Pixel kDarkPanel{22, 21, 21};
inline constexpr Image::Pixel kLightLink{0, 71, 128};
inline constexpr Image::Pixel kLightButton{230, 230, 230};

inline bool exited_zero(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] reading the screen
// ---------------------------------------------------------------------------------------------

struct Span {
    int begin = 0, end = 0;  // [begin, end)
    int centre() const { return (begin + end) / 2; }
    int size() const { return end - begin; }
};

inline bool ink(Image::Pixel p, Image::Pixel bg) {
    return std::abs(p.r - bg.r) + std::abs(p.g - bg.g) + std::abs(p.b - bg.b) > 200;
}
// Link text: blue clearly above red, whatever the anti-aliasing did to it.
inline bool link_like(Image::Pixel p) {
    return p.b - p.r > 50 && p.b > p.g + 20;
}
inline bool near(Image::Pixel p, Image::Pixel want, int tolerance = 12) {
    return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
           std::abs(p.b - want.b) <= tolerance;
}

// Runs of columns (or rows) of the rectangle that hold ink, joined across gaps narrower than `gap`.
inline std::vector<Span> spans(const Image& img, int x0, int y0, int x1, int y1, Image::Pixel bg,
                               bool columns, int gap) {
    std::vector<Span> out;
    const int from = columns ? x0 : y0, to = columns ? x1 : y1;
    int last_ink = -1000;
    for (int i = from; i < to; ++i) {
        bool any = false;
        for (int j = columns ? y0 : x0; j < (columns ? y1 : x1) && !any; ++j)
            any = columns ? ink(img.at(i, j), bg) : ink(img.at(j, i), bg);
        if (!any) continue;
        if (!out.empty() && i - last_ink <= gap)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
        last_ink = i;
    }
    return out;
}

inline int count_near(const Image& img, int x0, int y0, int x1, int y1, Image::Pixel want) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += near(img.at(x, y), want, 20);
    return n;
}
inline int count_link(const Image& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += link_like(img.at(x, y));
    return n;
}

// One person's machine: a home, its data folder, no kubeconfig, and the version check pointed at
// the fake server (or at a closed port on 127.0.0.1).
struct Home {
    TempDir dir;
    fs::path data() const { return dir.path() / "data" / "veltra"; }
    fs::path store() const { return data() / "app_store.json"; }
    fs::path file(const std::string& name, const std::string& text) const {
        write_file(dir.path() / name, text);
        return dir.path() / name;
    }
    std::string log_text() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data() / "logs", ec)) all += read_file(e.path());
        return all;
    }
    shell::KeyValueStore read_store() const {
        return shell::KeyValueStore::from_json(read_file(store())).value_or(shell::KeyValueStore{});
    }
};

// Where the journeys keep the screens they end on, for a person to look at afterwards:
// VELTRA_JOURNEY_SCREENSHOTS, else gui-journeys/ in the build folder.
inline fs::path journey_screenshot_dir() {
    if (const char* dir = std::getenv("VELTRA_JOURNEY_SCREENSHOTS"); dir && *dir) return dir;
    return fs::path(VELTRA_BINARY_DIR) / "gui-journeys";
}

// The screen is the window's size: screenshots are read back faster.
class GuiApp : public XvfbSuite<1600, 800> {
  protected:
    static void SetUpTestSuite() {
        XvfbSuite::SetUpTestSuite();
        std::error_code ec;
        fs::create_directories(journey_screenshot_dir(), ec);
        std::printf("journey screenshots: %s\n", journey_screenshot_dir().c_str());
        std::fflush(stdout);
    }

    // The running program and where its window is.
    struct App {
        Process process;
        std::string window;
        WindowGeometry g;
    };

    // The environment the program runs in: the home's folders, no kubeconfig, the default level, and
    // the version check pointed at `site` or at a closed port; `extra` changes it further.
    EnvChanges app_env(const Home& home, fake_kube::FakeKube* site = nullptr,
                       const EnvChanges& extra = {}) const {
        EnvChanges env = x().env();
        env["HOME"] = home.dir.path().string();
        env["XDG_DATA_HOME"] = (home.dir.path() / "data").string();
        env["KUBECONFIG"] = (home.dir.path() / "no-kubeconfig").string();
        env["VELTRA_LOG"] = std::nullopt;
        env["VELTRA_TEST_VERSION_URL"] = "https://127.0.0.1:9/static/version.toml";
        if (site) {
            write_file(home.dir.path() / "site-ca.pem", site->ca_pem());
            env["VELTRA_TEST_VERSION_URL"] = site->server_url() + "/static/version.toml";
            env["VELTRA_TEST_VERSION_CA"] = (home.dir.path() / "site-ca.pem").string();
        }
        for (const auto& [name, value] : extra) env[name] = value;
        return env;
    }

    std::optional<App> start(const Home& home, std::vector<std::string> args = {},
                             fake_kube::FakeKube* site = nullptr, const EnvChanges& extra = {}) const {
        std::vector<std::string> argv{veltra_binary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        App app{Process::spawn(argv, app_env(home, site, extra), home.dir.path()), {}, {}};
        auto win = wait_for_window(x(), "Veltra");
        if (!win) {
            ADD_FAILURE() << app.process.output();
            return std::nullopt;
        }
        app.window = *win;
        app.g = window_geometry(x(), *win).value_or(WindowGeometry{});
        // Until the first frames are drawn the window shows nothing.
        eventually([&] {
            auto s = shot(home, "first");
            if (!s) return false;
            const Image::Pixel corner = s->at(app.g.x + 5, app.g.y + app.g.height - 5);
            return near(corner, kLightPanel, 0) || near(corner, kDarkPanel, 0);
        });
        return app;
    }

    std::optional<Image> shot(const Home& home, const std::string& name) const {
        const fs::path file = home.dir.path() / (name + ".png");
        auto img = screenshot(x(), file);
        // Every screen a test looked at is kept, the last one being where its journey ended.
        if (img) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string prefix =
                info ? std::string(info->test_suite_name()) + "." + info->name() + "." : std::string();
            std::error_code ec;
            fs::copy_file(file, journey_screenshot_dir() / (prefix + name + ".png"),
                          fs::copy_options::overwrite_existing, ec);
        }
        return img;
    }

    void run(std::vector<std::string> args) const {
        args.insert(args.begin(), "xdotool");
        run_command(args, x().env());
    }
    // Without --sync: xdotool waits for a movement that never comes when the pointer is there.
    void click(int px, int py) const {
        run({"mousemove", std::to_string(px), std::to_string(py)});
        std::this_thread::sleep_for(60ms);
        run({"click", "1"});
        std::this_thread::sleep_for(150ms);  // a person's pace: the program draws in between
    }
    void hover(int px, int py) const {
        run({"mousemove", std::to_string(px), std::to_string(py)});
        std::this_thread::sleep_for(150ms);
    }
    // There is no window manager on this display: the test gives the window the keyboard.
    void key(const App& app, const std::string& keys) const {
        hover(app.g.x + app.g.width / 2, app.g.y + app.g.height - 40);
        run({"windowfocus", "--sync", app.window});
        // Held for a moment, as fingers do (keys tapped in one batch of events are the input
        // journeys' own subject).
        run({"keydown", keys});
        std::this_thread::sleep_for(100ms);
        run({"keyup", keys});
        std::this_thread::sleep_for(150ms);
    }

    // The menu bar's titles, "File", "View", "Help", left to right.
    std::vector<Span> menu_titles(const Home& home, const App& app, Image::Pixel bg) const {
        auto s = shot(home, "menu");
        if (!s) return {};
        return spans(*s, app.g.x, app.g.y + 2, app.g.x + 400, app.g.y + 16, bg, true, 6);
    }
    // Opens the menu under `title` and returns the rows of its entries' labels, top to bottom.
    std::vector<Span> open_menu(const Home& home, const App& app, const Span& title, int entries,
                                Image::Pixel bg = kLightPanel) const {
        click(title.centre(), app.g.y + 9);
        std::vector<Span> rows;
        eventually(
            [&] {
                auto s = shot(home, "open_menu");
                if (!s) return false;
                rows = spans(*s, title.begin, app.g.y + 20, title.begin + 60, app.g.y + 200, bg, false, 2);
                return static_cast<int>(rows.size()) >= entries;
            },
            5s);
        rows.resize(std::min<std::size_t>(rows.size(), entries));
        return rows;
    }

    // The heading "No logs loaded": its width, when it is shown in the middle of the window.
    std::optional<int> placeholder_width(const Image& img, const App& app, Image::Pixel bg) const {
        const int cy = app.g.y + app.g.height / 2 + 10;
        auto cols = spans(img, app.g.x + 500, cy - 25, app.g.x + app.g.width - 500, cy + 25, bg, true, 12);
        if (cols.size() != 1) return std::nullopt;
        return cols[0].size();
    }

    // View > "Theme" > "Dark": the submenu opens beside "Theme"; its first entry is "Dark".
    void switch_to_dark(const Home& home, const App& app) const {
        auto titles = menu_titles(home, app, kLightPanel);
        ASSERT_EQ(titles.size(), 3u);
        auto rows = open_menu(home, app, titles[1], 3);
        ASSERT_EQ(rows.size(), 3u);
        click(titles[1].begin + 10, rows[2].centre());  // "Theme"
        std::vector<Span> beside;
        ASSERT_TRUE(eventually([&] {
            auto s = shot(home, "theme_menu");
            beside = s ? spans(*s, titles[1].begin, rows[2].begin - 2, titles[1].begin + 500, rows[2].end + 2,
                               kLightPanel, true, 5)
                       : std::vector<Span>{};
            return beside.size() >= 3;  // "Theme", the arrow, "Dark"
        }));
        click(beside[2].centre(), rows[2].centre());
        ASSERT_TRUE(eventually([&] {
            auto s = shot(home, "dark");
            return s && near(s->at(app.g.x + 5, app.g.y + app.g.height - 5), kDarkPanel, 0);
        }));
    }

    void exit_by_menu(const Home& home, App& app) const {
        auto titles = menu_titles(home, app, kLightPanel);
        ASSERT_EQ(titles.size(), 3u);
        auto rows = open_menu(home, app, titles[0], 3);
        ASSERT_EQ(rows.size(), 3u);
        click(titles[0].begin + 10, rows[2].centre());  // "Exit"
        EXPECT_TRUE(exited_zero(app.process.wait(10s))) << app.process.output();
    }
};

inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace veltra::test
