// The real program as a person works with it, built to run under AddressSanitizer and
// UndefinedBehaviorSanitizer too (the sanitizer build runs this journey): a followed file of two
// full chunks of rows, scrolled, searched after its rows are in, cleared at the chunk's edge and
// grown again; then a Kubernetes tab saved through the save dialog, and the window closed. Any
// sanitizer report in the program's own code fails it; leaks of the libraries it loads do not.
#include <regex>
#include <sstream>

#include "gui/gui_journeys_kube_util.hpp"

namespace veltra::test {
namespace {

using L = FileTabLayout;

constexpr int kChunkRows = 65536;  // the rows of one chunk of the row store

// `n` lines of a service, a tenth of a second apart from 10:00, every seventh an error.
std::string requests(int from, int n) {
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 64);
    char buf[128];
    for (int i = from; i < from + n; ++i) {
        const int ms = i * 100, s = ms / 1000;
        std::snprintf(buf, sizeof buf, "2026-12-15T%02d:%02d:%02d.%03d000000Z %s request %d served\n",
                      10 + s / 3600, s / 60 % 60, s % 60, ms % 1000, i % 7 == 3 ? "error" : "info", i);
        text += buf;
    }
    return text;
}

// The sanitizers' reports in the program's output that concern its own code: every report of
// AddressSanitizer and UndefinedBehaviorSanitizer (the libraries are not built with them), and the
// leaks whose stacks pass through the program. Leaks of the libraries it loads are theirs: Mesa's
// driver is unloaded before the report, so its stacks end in an unknown module.
std::vector<std::string> reports_of_ours(const std::string& out) {
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string para, line;
    auto judge = [&] {
        const bool leak = para.find("Direct leak of") != std::string::npos ||
                          para.find("Indirect leak of") != std::string::npos;
        const bool error = para.find("ERROR: AddressSanitizer") != std::string::npos ||
                           para.find("runtime error:") != std::string::npos;
        static const std::regex ours(R"((veltra::| \.\./src/| \.\./platform/|/veltra\+0x))");
        if (error || (leak && std::regex_search(para, ours))) found.push_back(para);
        para.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            judge();
            continue;
        }
        para += line + "\n";
    }
    judge();
    return found;
}

using GuiJourneysSanitized = GuiKubeJourney;

TEST_F(GuiJourneysSanitized, AFollowedFileAndASavedKubernetesTab) {
    constexpr int kPodLines = 3000;
    Home home;
    ASSERT_NO_FATAL_FAILURE(serve_kube(home, big_scenario(kPodLines)));
    // Two full chunks: the tab's newest chunk holds its last row when the rows are cleared.
    const fs::path file = home.file("service.log", requests(0, 2 * kChunkRows));
    // The journey judges the leaks itself, from the report.
    std::string lsan = "exitcode=0";
    if (const char* given = std::getenv("LSAN_OPTIONS"); given && *given)
        lsan = std::string(given) + ":" + lsan;
    auto app = start(home, {file.string()}, nullptr, {{"LSAN_OPTIONS", lsan}});
    ASSERT_TRUE(app);

    // Whatever happens below, the program's reports are judged once it has ended.
    struct Judge {
        App& app;
        ~Judge() {
            if (auto st = app.process.wait(0ms); st && WIFSIGNALED(*st))
                ADD_FAILURE() << "the program was ended by signal " << WTERMSIG(*st);
            for (const std::string& report : reports_of_ours(app.process.output())) ADD_FAILURE() << report;
        }
    } judge{*app};

    // The side panel goes (Ctrl+1): the file tab takes the window, following its newest row (its
    // switch is then where a file tab without the panel has it).
    std::optional<Image> s;
    auto file_tab_alone = [&] {
        s = shot(home, "file_tab");
        return s && following(*s, *app);
    };
    for (int attempt = 0; attempt < 3 && !file_tab_alone(); ++attempt) {
        key(*app, "ctrl+1");
        eventually(file_tab_alone, 10s);
    }
    ASSERT_TRUE(file_tab_alone()) << app->process.output();
    ASSERT_TRUE(eventually(
        [&] {
            s = shot(home, "file_tab");
            return s && content_rows(*s, *app).size() >= 25;
        },
        60s))
        << app->process.output();
    ASSERT_TRUE(wait_until_still(home, *app)) << "the rows kept coming";

    // Scrolled back by the wheel and a few pages; following stops.
    hover(app->g.x + 600, app->g.y + 400);
    for (int i = 0; i < 10; ++i) run({"click", "4"});
    for (int i = 0; i < 3; ++i) key(*app, "Prior");
    key(*app, "Next");
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "scrolled");
        return s && !following(*s, *app);
    })) << "the wheel did not stop following";

    // A search added over the rows that are in.
    const int marks = active_search_marks(*s, *app);
    key(*app, "ctrl+f");
    run({"type", "--delay", "20", "request 1000"});
    key(*app, "Return");
    EXPECT_TRUE(eventually(
        [&] {
            s = shot(home, "searched");
            return s && active_search_marks(*s, *app) > marks;
        },
        30s))
        << "the search did not come";

    // Cleared at the chunk's edge, then the file grows again: the new lines are the only rows.
    click(app->g.x + L::kClearX, app->g.y + L::kToolbarMiddle);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "cleared");
        return s && no_rows(*s, *app);
    })) << "the rows stayed";
    append(file, requests(2 * kChunkRows, 3));
    EXPECT_TRUE(eventually(
        [&] {
            s = shot(home, "grown");
            return s && content_rows(*s, *app).size() == 3;
        },
        20s))
        << app->process.output();

    // The side panel again, a Kubernetes tab of the shop's pod, saved through the dialog.
    key(*app, "ctrl+1");
    s = load_shop(home, *app, 30, true);
    ASSERT_TRUE(s) << app->process.output();
    ASSERT_TRUE(wait_until_still(home, *app)) << "the pod's rows kept coming";
    s = shot(home, "k8s_tab");
    ASSERT_TRUE(s);
    const fs::path target = home.dir.path() / "orders.log";
    save_to(*app, *s, target);
    EXPECT_TRUE(eventually([&] { return count(app->process.output(), "Done saving to file") == 1; }, 30s))
        << app->process.output();
    const std::string saved = read_file(target);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), kPodLines);

    end_state(home);
    app->process.signal(SIGTERM);
    EXPECT_TRUE(exited_zero(app->process.wait(60s))) << app->process.output();
}

}  // namespace
}  // namespace veltra::test
