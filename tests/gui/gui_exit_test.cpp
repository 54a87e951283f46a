// The real program ends at once and saves its settings whatever is in flight when it is closed: a
// cluster and a web site that accept connections and never answer, a credential plugin that sleeps
// for a minute, a standard output whose reader has gone, or a window destroyed from outside.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include "gui/gui_app_util.hpp"
#include "gui/gui_window_util.hpp"
#include "support/hanging.hpp"

namespace veltra::test {
namespace {

using GuiExit = GuiApp;

// A kubeconfig with one context, "c", whose API server is `server`; with a plugin, its user's
// credential comes from that program.
std::string kubeconfig(const std::string& server, const std::string& plugin = "") {
    const std::string user = plugin.empty()
                                 ? std::string("{token: t0ken}")
                                 : fmt::format(
                                       "{{exec: {{apiVersion: client.authentication.k8s.io/v1beta1, "
                                       "command: \"{}\"}}}}",
                                       plugin);
    return fmt::format(
        "clusters: [{{name: k, cluster: {{server: \"{}\", insecure-skip-tls-verify: true}}}}]\n"
        "users: [{{name: u, user: {}}}]\n"
        "contexts: [{{name: c, context: {{cluster: k, user: u}}}}]\n"
        "current-context: c\n",
        server, user);
}

TEST_F(GuiExit, ClosingWhileTheClusterTheSiteOrAPluginHangsEndsAtOnceAndSaves) {
    struct Case {
        const char* what;
        bool hung_plugin;
        bool by_menu;  // else SIGTERM
    } cases[] = {
        {"SIGTERM while the cluster and the site never answer", false, false},
        {"Exit while the cluster and the site never answer", false, true},
        {"SIGTERM while the credential plugin sleeps", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Home home;
        SilentServer silent;
        std::string plugin;
        if (c.hung_plugin) {
            plugin = home.file("plugin", hung_plugin_script(home.dir.path() / "pids")).string();
            ::chmod(plugin.c_str(), 0755);
        }
        const fs::path config = home.file("kubeconfig", kubeconfig(silent.url(), plugin));
        auto app = start(home, {}, nullptr,
                         {{"KUBECONFIG", config.string()},
                          {"VELTRA_TEST_VERSION_URL", silent.url("/static/version.toml")}});
        ASSERT_TRUE(app);
        // The side panel asks for the namespaces at once; the version check went out at the start.
        ASSERT_TRUE(eventually([&] {
            return count(home.log_text(), "Loading namespaces in context 'c'") == 1;
        })) << home.log_text();
        std::vector<int> pids;
        if (c.hung_plugin) {
            pids = wait_for_plugin(home.dir.path() / "pids");
            ASSERT_EQ(pids.size(), 2u);
            ASSERT_TRUE(eventually([&] { return silent.accepted() >= 1; }));  // the version check
        } else {
            ASSERT_TRUE(eventually([&] { return silent.accepted() >= 2; }));  // and the listing
        }
        std::this_thread::sleep_for(200ms);  // inside the waits

        std::optional<int> status;
        std::chrono::milliseconds took{};
        if (c.by_menu) {
            auto titles = menu_titles(home, *app, kLightPanel);
            ASSERT_EQ(titles.size(), 3u);
            auto rows = open_menu(home, *app, titles[0], 3);
            ASSERT_EQ(rows.size(), 3u);
            hover(titles[0].begin + 10, rows[2].centre());  // over "Exit"
            took = time_of([&] {
                run({"click", "1"});
                status = app->process.wait(10s);
            });
        } else {
            took = time_of([&] {
                app->process.signal(SIGTERM);
                status = app->process.wait(10s);
            });
        }
        EXPECT_TRUE(exited_zero(status)) << app->process.output();
        EXPECT_LT(took, 5s);  // the listing's time-out is 10 s, the plugin sleeps 60 s, the site forever
        EXPECT_TRUE(home.read_store().get_string("config").has_value());
        EXPECT_TRUE(all_end(pids));
        std::printf("[ measured ] %s: the process ended %lld ms after the close\n", c.what,
                    static_cast<long long>(took.count()));
    }
}

// `veltra app.log | head -1`: once head has its line, every later write to standard output fails.
// The program carries on, logs to its file, closes normally and keeps its settings.
TEST_F(GuiExit, ClosedStandardOutputLosesNothingAndTheSettingsAreSaved) {
    Home home;
    const fs::path file = home.file("app.log", "2024-05-01T10:00:00.000000000Z one\n");
    const fs::path head_out = home.dir.path() / "head.txt", status_file = home.dir.path() / "status.txt";
    App app{Process::spawn(
                {"bash", "-c", "\"$1\" \"$2\" | head -1 > \"$3\"; echo \"${PIPESTATUS[0]}\" > \"$4\"", "bash",
                 veltra_binary().string(), file.string(), head_out.string(), status_file.string()},
                app_env(home), home.dir.path()),
            {},
            {}};
    auto win = wait_for_window(x(), "Veltra");
    ASSERT_TRUE(win) << app.process.output();
    app.window = *win;
    app.g = window_geometry(x(), *win).value_or(WindowGeometry{});
    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Starting file stream") == 1; }));
    // head has its line and is gone.
    ASSERT_TRUE(eventually([&] { return !read_file(head_out).empty(); }));
    std::this_thread::sleep_for(300ms);

    key(app, "ctrl+w");  // closing the tab logs a record: the first write to nobody
    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Closing log view") == 1; }))
        << home.log_text();
    exit_by_menu(home, app);

    EXPECT_EQ(read_file(status_file), "0\n") << app.process.output();  // not 141, SIGPIPE's death
    EXPECT_EQ(count(read_file(head_out), "\n"), 1);
    EXPECT_TRUE(home.read_store().get_string("config").has_value());
    EXPECT_EQ(count(app.process.output(), "Failed to write log to standard output"), 1)
        << app.process.output();
}

// A window taken away from outside (xdotool windowclose, as a window manager's clean-up does) ends
// the run as a close does: what the run changed, the theme and the window's place, is saved, and
// the exit status is 0.
TEST_F(GuiExit, AWindowDestroyedFromOutsideEndsTheRunAsACloseDoes) {
    Home home;
    auto app = start(home, {home.file("app.log", "2024-05-01T10:00:00.000000000Z one\n").string()});
    ASSERT_TRUE(app);
    ASSERT_NO_FATAL_FAILURE(switch_to_dark(home, *app));
    run({"windowsize", app->window, "1000", "600"});
    run({"windowmove", app->window, "120", "80"});
    ASSERT_TRUE(eventually([&] { return inner_place(x(), app->window) == shell::Rect{120, 80, 1000, 600}; }));
    std::this_thread::sleep_for(300ms);  // the program hears of the move

    std::optional<int> status;
    const auto took = time_of([&] {
        run({"windowclose", app->window});
        status = app->process.wait(10s);
    });
    EXPECT_TRUE(exited_zero(status)) << app->process.output();
    EXPECT_EQ(count(app->process.output(), "The window is gone ("), 1) << app->process.output();
    const shell::KeyValueStore store = home.read_store();
    auto config = read_config(store.get_string("config").value_or(""));
    ASSERT_TRUE(config) << read_file(home.store());
    EXPECT_EQ(config->theme, VeltraTheme::Dark);
    EXPECT_EQ(store.get_string("window"), "120,80,1000,600");
    std::printf("[ measured ] the process ended %lld ms after the window was destroyed\n",
                static_cast<long long>(took.count()));
}

// The X server itself goes away under an idle program: the run ends as a close does, the settings
// are saved, and the exit status is 0.
TEST(GuiExitDisplay, ADisplayThatGoesAwayEndsTheRunAsACloseDoes) {
    std::optional<Xvfb> x = Xvfb::start(1280, 720);
    if (!x) GTEST_SKIP() << "Xvfb could not be started";
    Home home;
    EnvChanges env = x->env();
    env["HOME"] = home.dir.path().string();
    env["XDG_DATA_HOME"] = (home.dir.path() / "data").string();
    env["KUBECONFIG"] = (home.dir.path() / "no-kubeconfig").string();
    Process app = Process::spawn({veltra_binary().string()}, env, home.dir.path());
    auto win = wait_for_window(*x, "Veltra");
    ASSERT_TRUE(win) << app.output();
    ASSERT_TRUE(eventually([&] {
        auto s = screenshot(*x, home.dir.path() / "first.png");
        return s && s->at(640, 360) == kLightPanel;
    }));
    x.reset();
    EXPECT_TRUE(exited_zero(app.wait(10s))) << app.output();
    EXPECT_EQ(count(app.output(), "The window is gone (the connection to the display was lost)"), 1)
        << app.output();
    EXPECT_TRUE(home.read_store().get_string("config").has_value());
}

}  // namespace
}  // namespace veltra::test
