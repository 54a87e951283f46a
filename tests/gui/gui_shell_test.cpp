// The window as a person meets it: started under a private X server with a fresh data folder,
// looked at, closed with SIGTERM / SIGINT, started again; with a window manager that frames it
// and without one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <regex>
#include <thread>

#include "gui/gui_window_util.hpp"
#include "pipeline/config.hpp"
#include "platform/shell/storage.hpp"
#include "support/gui_harness.hpp"
#include "support/xvfb_suite.hpp"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Image::Pixel kLightPanel{248, 248, 248};
constexpr Image::Pixel kDarkPanel{22, 21, 21};

// An empty status, as when the wait gave none back, counts as failure, and so does a process ended
// by a signal: only a normal exit with status 0 passes.
bool exited_zero(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// One person's machine: a home folder, its data folder, no kubeconfig, no level variable.
struct Home {
    // Everything the program writes during a test lands under this temporary folder; data()
    // mirrors the XDG_DATA_HOME set in env() with the program's own folder below it.
    TempDir dir;
    fs::path data() const { return dir.path() / "data" / "veltra"; }
    fs::path store() const { return data() / "app_store.json"; }
    // Takes the display's environment as the base and overrides it: the kubeconfig path is never
    // created, and a nullopt entry removes VELTRA_LOG so that a level variable from the machine
    // running the tests cannot change what is logged.
    EnvChanges env(EnvChanges base) const {
        base["HOME"] = dir.path().string();
        base["XDG_DATA_HOME"] = (dir.path() / "data").string();
        base["KUBECONFIG"] = (dir.path() / "no-kubeconfig").string();
        base["VELTRA_LOG"] = std::nullopt;
        return base;
    }
    std::vector<fs::path> log_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error_code overload makes a missing logs folder give an empty list instead of
        // throwing, so the size checks in the tests report it.
        for (const auto& e : fs::directory_iterator(data() / "logs", ec)) out.push_back(e.path());
        return out;
    }
    // On unparsable contents the failure is recorded with the text and an empty store is returned,
    // so the callers' own get_string checks fail instead of the test crashing.
    shell::KeyValueStore read_store() const {
        auto parsed = shell::KeyValueStore::from_json(read_file(store()));
        EXPECT_TRUE(parsed.has_value()) << read_file(store());
        return parsed.value_or(shell::KeyValueStore{});
    }
    // Seeds the store before the program starts, in the same JSON form the program reads back.
    void write_store(const std::map<std::string, std::string, std::less<>>& entries) const {
        write_file(store(), shell::KeyValueStore(entries).to_json());
    }
};

class GuiShell : public XvfbSuite<1920, 1080> {
  protected:
    // Entries in `extra` override those from `home.env`, and the program runs with the home folder
    // as its working directory.
    Process start(const Home& home, EnvChanges extra = {}) const {
        EnvChanges env = home.env(x().env());
        for (auto& [k, v] : extra) env[k] = v;
        return Process::spawn({veltra_binary().string()}, env, home.dir.path());
    }

    // Waits until the pixel at (px, py) of the screen has `want`; returns the last screenshot.
    std::optional<Image> wait_for_pixel(int px, int py, Image::Pixel want, const fs::path& file) const {
        // The last screenshot is returned even when the pixel never matched within 10 s, so
        // callers must check the pixel again themselves.
        std::optional<Image> shot;
        eventually(
            [&] {
                shot = screenshot(x(), file);
                return shot && shot->at(px, py) == want;
            },
            10s);
        return shot;
    }
};

// 1600 x 800 centred on 1920 x 1080 puts the corner at (1920-1600)/2 = 160 and (1080-800)/2 = 140,
// which is also the place expected in the store below.
TEST_F(GuiShell, FirstRunShowsCentredLightWindowLogsAndStoresAtExit) {
    Home home;
    Process app = start(home);
    auto win = wait_for_window(x(), "Veltra");
    ASSERT_TRUE(win) << app.output();

    auto g = window_geometry(x(), *win);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1600);
    EXPECT_EQ(g->height, 800);
    EXPECT_EQ(g->x, (1920 - 1600) / 2);
    EXPECT_EQ(g->y, (1080 - 800) / 2);

    // xprop prints the size of each icon set on the window; the program must have set one of 128 x
    // 128.
    auto icon = run_command({"xprop", "-id", *win, "_NET_WM_ICON"}, x().env());
    EXPECT_NE(icon.output.find("Icon (128 x 128)"), std::string::npos) << icon.output.substr(0, 200);

    auto shot = wait_for_pixel(g->x + 800, g->y + 400, kLightPanel, home.dir.path() / "light.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(g->x + 800, g->y + 400), kLightPanel);
    EXPECT_EQ(shot->at(g->x + 20, g->y + g->height - 20), kLightPanel);

    // SIGTERM must lead to a normal exit with status 0, just as the close button does.
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();

    // One log file, named by the start time, in the line layout; the same lines on standard output.
    auto logs = home.log_files();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(),
                                 std::regex(R"(veltra_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
        << logs[0];
    const std::string log = read_file(logs[0]);
    // A timestamp with microseconds and a UTC offset in brackets, one of five levels, the target
    // in brackets, then source file, a colon and a line number before the message.
    const std::regex line_layout(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] (ERROR|WARN|INFO|DEBUG|TRACE) \[[^\]]+\] [^:]+:\d+: .*)");
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, line_layout)) << line;
    }
    EXPECT_GT(count, 0);
    EXPECT_NE(log.find("INFO [veltra::shell]"), std::string::npos) << log;
    EXPECT_NE(log.find("closing the window"), std::string::npos) << log;
    EXPECT_NE(app.output().find("closing the window"), std::string::npos);

    // The store: the window's place and the settings record, written whole.
    shell::KeyValueStore store = home.read_store();
    // The place is kept as x,y,width,height; with no window manager it is the centred place
    // computed above.
    EXPECT_EQ(store.get_string("window"), "160,140,1600,800");
    auto config_text = store.get_string("config");
    ASSERT_TRUE(config_text);
    auto config = read_config(*config_text);
    ASSERT_TRUE(config) << *config_text;
    EXPECT_EQ(config->theme, VeltraTheme::Light);
    // No temporary file may be left beside the store once the program has exited.
    EXPECT_FALSE(fs::exists(home.store().string() + ".tmp"));
}

TEST_F(GuiShell, LaterRunStartsWhereTheWindowWasAndSigintClosesIt) {
    Home home;
    AppConfig config = AppConfig::fresh();
    // A store as an earlier run would leave it; the program must open the window at exactly this
    // place.
    home.write_store({{"window", "100,50,1200,700"}, {"config", write_config(config)}});

    Process app = start(home);
    auto win = wait_for_window(x(), "Veltra");
    ASSERT_TRUE(win) << app.output();
    auto g = window_geometry(x(), *win);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 100);
    EXPECT_EQ(g->y, 50);
    EXPECT_EQ(g->width, 1200);
    EXPECT_EQ(g->height, 700);

    app.signal(SIGINT);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
    shell::KeyValueStore store = home.read_store();
    EXPECT_EQ(store.get_string("window"), "100,50,1200,700");
    // The settings record comes back exactly as written, since this run changes nothing.
    EXPECT_EQ(store.get_string("config"), write_config(config));
}

TEST_F(GuiShell, StoredDarkThemeDrawsTheFirstFramesDark) {
    Home home;
    AppConfig config = AppConfig::fresh();
    config.theme = VeltraTheme::Dark;
    home.write_store({{"config", write_config(config)}});

    Process app = start(home);
    auto win = wait_for_window(x(), "Veltra");
    ASSERT_TRUE(win) << app.output();
    auto g = window_geometry(x(), *win);
    ASSERT_TRUE(g);
    auto shot = wait_for_pixel(g->x + 800, g->y + 400, kDarkPanel, home.dir.path() / "dark.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->at(g->x + 800, g->y + 400), kDarkPanel);
    if (const char* keep = std::getenv("VELTRA_KEEP_SCREENSHOTS")) {
        fs::copy_file(home.dir.path() / "dark.png", fs::path(keep) / "gui_shell_dark.png",
                      fs::copy_options::overwrite_existing);
    }
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
    auto stored = read_config(home.read_store().get_string("config").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->theme, VeltraTheme::Dark);
}

TEST_F(GuiShell, UnreadableStoreIsSetAsideNotOverwritten) {
    Home home;
    // Truncated JSON, as a crash in the middle of a write would leave it.
    const std::string garbage = "{\"config\": \"(theme:Dark";  // cut off mid-write
    write_file(home.store(), garbage);

    Process app = start(home);
    ASSERT_TRUE(wait_for_window(x(), "Veltra")) << app.output();
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();

    // The bad store is moved aside to ".unreadable" with its bytes intact, a fresh store with a
    // settings record is written in its place, and a warning goes to standard output.
    EXPECT_EQ(read_file(home.store().string() + ".unreadable"), garbage);
    shell::KeyValueStore store = home.read_store();
    EXPECT_TRUE(store.get_string("config"));
    EXPECT_NE(app.output().find("WARN [veltra::shell]"), std::string::npos) << app.output();
}

TEST_F(GuiShell, LevelVariableWithOneBadPartIsIgnoredAsAWhole) {
    // "debug" alone lets the shell's debug record through; with one bad entry beside it the
    // whole variable is ignored and info applies.
    for (const auto& [spec, debug_expected] :
         std::vector<std::pair<std::string, bool>>{{"debug", true}, {"debug,veltra::shell=loud", false}}) {
        // Each spec gets its own home folder and process, so the first run's log and store cannot
        // affect the second.
        Home home;
        Process app = start(home, {{"VELTRA_LOG", spec}});
        ASSERT_TRUE(wait_for_window(x(), "Veltra")) << app.output();
        app.signal(SIGTERM);
        EXPECT_TRUE(exited_zero(app.wait(10s)));
        const std::string out = app.output();
        EXPECT_EQ(out.find("DEBUG [veltra::shell]") != std::string::npos, debug_expected) << spec << "\n"
                                                                                          << out;
        EXPECT_NE(out.find("INFO [veltra::shell]"), std::string::npos) << spec;
    }
}

TEST_F(GuiShell, FailedLoggerSetUpStillOpensTheWindow) {
    Home home;
    // A plain file where the data folder belongs makes creating the logs folder fail; the window
    // must still open and the failure must appear on standard output.
    write_file(home.data(), "a file where the data folder should be");
    Process app = start(home);
    ASSERT_TRUE(wait_for_window(x(), "Veltra")) << app.output();
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
    EXPECT_NE(app.output().find("Failed to init logger: "), std::string::npos) << app.output();
}

TEST(GuiShellScreens, WindowIsReducedToASmallMonitor) {
    // A screen smaller than the 1600 x 800 default: with no window manager the window is cut down
    // to the whole screen and placed at its origin.
    auto x = Xvfb::start(1280, 720);
    if (!x) GTEST_SKIP() << "Xvfb could not be started";
    Home home;
    Process app = Process::spawn({veltra_binary().string()}, home.env(x->env()), home.dir.path());
    auto win = wait_for_window(*x, "Veltra");
    ASSERT_TRUE(win) << app.output();
    auto g = window_geometry(*x, *win);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1280);
    EXPECT_EQ(g->height, 720);
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s)));
}

// A screen a test ended on, kept for a person to look at when VELTRA_KEEP_SCREENSHOTS names a
// folder, once the window at `inner` shows its first frames.
void keep_screen(const Xvfb& x, const Home& home, const std::string& name, const shell::Rect& inner) {
    const char* keep = std::getenv("VELTRA_KEEP_SCREENSHOTS");
    // An unset or empty variable means nothing is kept.
    if (!keep || !*keep) return;
    const fs::path file = home.dir.path() / (name + ".png");
    eventually(
        [&] {
            auto shot = screenshot(x, file);
            // Waits at most 5 s for the light panel at the centre of the inner area, but the
            // result is not checked: the file is copied either way.
            return shot && shot->at(inner.x + inner.w / 2, inner.y + inner.h / 2) == kLightPanel;
        },
        5s);
    fs::copy_file(file, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
}

std::string text_of(const std::optional<shell::Rect>& r) {
    // Used only to word failure messages, with "no window" when no place was read.
    return r ? shell::format_window_geometry(*r) : std::string("no window");
}

// Three runs, each closed, on a screen of the size the window walked down on: every run starts
// where the last one ended, with a window manager that frames the window and without one. The
// second run's window is resized and moved (through the window manager, when there is one); the
// third is destroyed from outside, and still keeps its place.
TEST(GuiShellPlaces, EachRunStartsWhereTheLastEnded) {
    // Each pass starts its own X server and home folder, so the runs under openbox never share a
    // store with the bare runs.
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        auto x = Xvfb::start(1920, 1080);
        if (!x) GTEST_SKIP() << "Xvfb could not be started";
        Home home;
        std::optional<Process> wm = managed ? start_openbox(*x, home.dir.path()) : std::nullopt;
        if (managed) {
            ASSERT_TRUE(wm);
        }
        std::optional<shell::Rect> last;  // the inner area as the previous run left it
        // Runs 2 and 3 expect the place the previous run stored, so the three runs depend on their
        // order.
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            Process app = Process::spawn({veltra_binary().string()}, home.env(x->env()), home.dir.path());
            auto win = wait_for_window(*x, "Veltra");
            ASSERT_TRUE(win) << app.output();
            shell::FrameExtents frame;
            // Waits until the window manager has framed the window; without one, `frame` is never
            // filled and keeps the values it was constructed with.
            if (managed) {
                ASSERT_TRUE(eventually([&] {
                    frame = frame_extents_of(*x, *win);
                    return frame.top > 0;
                }));
            }
            // The first run centres the window by its inner size: the frame's corner at 160,140.
            const shell::Rect want = last.value_or(shell::Rect{160 + frame.left, 140 + frame.top, 1600, 800});
            std::optional<shell::Rect> at;
            EXPECT_TRUE(eventually([&] {
                at = inner_place(*x, *win);
                return at == want;
            })) << text_of(at)
                << " instead of " << text_of(want);

            if (run == 2) {
                run_command({"xdotool", "windowsize", *win, "900", "500"}, x->env());
                run_command({"xdotool", "windowmove", *win, "300", "200"}, x->env());
                EXPECT_TRUE(eventually([&] {
                    at = inner_place(*x, *win);
                    // The inner area may land up to 9 pixels to the right of the 300 asked for, so
                    // only the width, the height and a narrow range of x are required.
                    return at && at->w == 900 && at->h == 500 && at->x >= 300 && at->x < 310;
                })) << text_of(at);
                // The program is given time to receive the new place before it is closed, or it
                // would store the old one.
                std::this_thread::sleep_for(300ms);  // the program hears of the move
            }
            at = inner_place(*x, *win);
            ASSERT_TRUE(at);
            // There are three ways to end a run: run 3 closes the window from outside; otherwise
            // Alt+F4 goes through openbox, and without a window manager SIGTERM is sent.
            if (run == 3) {
                keep_screen(*x, home, std::string("gui_shell_places_") + (managed ? "openbox" : "bare"), *at);
                run_command({"xdotool", "windowclose", *win}, x->env());
            } else if (managed) {
                run_command({"xdotool", "windowactivate", "--sync", *win, "key", "alt+F4"}, x->env());
            } else {
                app.signal(SIGTERM);
            }
            EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
            // kept_place turns the inner area and the frame into the string the program must have
            // stored; the next run must then open at `at`.
            EXPECT_EQ(home.read_store().get_string("window"), kept_place(*at, frame));
            last = at;
        }
    }
}

// A window kept at a size that leaves no room for its frame is made smaller and moved until the
// whole frame shows; the smaller place is what the run keeps.
TEST(GuiShellPlaces, AWindowTooBigForTheScreenIsKeptOnItWithItsFrame) {
    auto x = Xvfb::start(1920, 1080);
    if (!x) GTEST_SKIP() << "Xvfb could not be started";
    Home home;
    auto wm = start_openbox(*x, home.dir.path());
    ASSERT_TRUE(wm);
    // A stored size equal to the whole screen, placed 100 pixels in, can never show together with
    // its frame on a 1920 x 1080 screen.
    home.write_store({{"window", "100,100,1920,1080"}});
    Process app = Process::spawn({veltra_binary().string()}, home.env(x->env()), home.dir.path());
    auto win = wait_for_window(*x, "Veltra");
    ASSERT_TRUE(win) << app.output();
    shell::FrameExtents frame;
    ASSERT_TRUE(eventually([&] {
        frame = frame_extents_of(*x, *win);
        return frame.top > 0;
    }));
    // The expected result is the frame pressed into the screen's corner, with the inner area as
    // large as the screen minus the frame's four borders.
    const shell::Rect want{frame.left, frame.top, 1920 - frame.left - frame.right,
                           1080 - frame.top - frame.bottom};
    std::optional<shell::Rect> at;
    EXPECT_TRUE(eventually([&] {
        at = inner_place(*x, *win);
        return at == want;
    })) << text_of(at)
        << " instead of " << text_of(want);
    keep_screen(*x, home, "gui_shell_too_big_openbox", want);
    app.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
    // The reduced place, not the one stored before, is what the run keeps.
    EXPECT_EQ(home.read_store().get_string("window"), kept_place(want, frame));
}

TEST(GuiShellScreens, WithoutADisplayTheFailureIsLoggedAndTheExitStatusIsZero) {
    Home home;
    // With both display variables removed there is nowhere to open a window.
    EnvChanges env = home.env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    Process app = Process::spawn({veltra_binary().string()}, env, home.dir.path());
    // Failing to open a window still gives exit status 0; the wait is longer here because startup
    // ends in a failure.
    EXPECT_TRUE(exited_zero(app.wait(15s))) << app.output();
    // An ERROR record from the veltra target with its file:line, and a reason after "Failed to
    // run: " that ends in a non-space character.
    const std::regex failure(R"(\] ERROR \[veltra\] [^:]+:\d+: Failed to run: .+\S)");
    EXPECT_TRUE(std::regex_search(app.output(), failure)) << app.output();
    auto logs = home.log_files();
    ASSERT_EQ(logs.size(), 1u);
    // The same failure must be in the single log file as well as on standard output.
    EXPECT_TRUE(std::regex_search(read_file(logs[0]), failure)) << read_file(logs[0]);
}

}  // namespace
}  // namespace veltra::test
