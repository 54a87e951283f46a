// A Kubernetes tab saved to a file as a person does it, with the real program under Xvfb and the
// fake API server on 127.0.0.1: the pods of a namespace loaded from the side panel, then "Save log
// to disk" in the tab's toolbar and the native save dialog. The file holds the rows' text in time
// order across both containers, without the time stamps.
#include "gui/gui_journeys_kube_util.hpp"

namespace veltra::test {
namespace {

constexpr const char* kScenario = R"(
namespaces:
  - {name: default, created_ago: 2592000}
  - {name: shop, created_ago: 604800}
pods:
  - name: cart-api-5b7c9d7f4-qm8zt
    namespace: shop
    created_ago: 7200
    containers:
      - name: api
        lines:
          - {ago: 60, text: "api starting"}
          - {ago: 40, text: "api order 1042 placed"}
          - {ago: 20, text: "api order 1043 placed"}
      - name: sidecar
        lines:
          - {ago: 50, text: "sidecar ready"}
          - {ago: 30, text: "sidecar flushed 2 spans"}
)";

using GuiJourneysSave = GuiKubeJourney;

TEST_F(GuiJourneysSave, AKubernetesTabIsSavedThroughTheSaveDialog) {
    Home home;
    ASSERT_NO_FATAL_FAILURE(serve_kube(home, kScenario));
    auto app = start(home);
    ASSERT_TRUE(app);

    // The tab: five rows from two containers.
    auto s = load_shop(home, *app, 5, false);
    ASSERT_TRUE(s);
    const fs::path target = home.dir.path() / "saved.log";
    save_to(*app, *s, target);

    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Done saving to file") == 1; }))
        << home.log_text();
    EXPECT_EQ(count(home.log_text(), "Saving 5 lines to file " + target.string()), 1) << home.log_text();
    EXPECT_EQ(read_file(target),
              "api starting\nsidecar ready\napi order 1042 placed\nsidecar flushed 2 spans\napi order 1043 "
              "placed\n");

    hover(app->g.x + 900, app->g.y + 500);
    end_journey(home, *app);
}

// The window is closed (SIGTERM) the moment a save of 300,000 rows has begun, over a file that
// was there: the program ends once the save is done, and the file is whole; a save that could not
// finish in the program's wait would leave the file as it was. No partial file stays either way.
TEST_F(GuiJourneysSave, ClosingDuringASaveLeavesTheWholeFileOrTheOldOne) {
    constexpr int kLines = 300000;
    Home home;
    ASSERT_NO_FATAL_FAILURE(serve_kube(home, big_scenario(kLines)));
    auto app = start(home);
    ASSERT_TRUE(app);
    auto s = load_shop(home, *app, 30, true);
    ASSERT_TRUE(s);
    // Every row is in once the table, which follows the newest row, stops changing.
    ASSERT_TRUE(wait_until_still(home, *app)) << "the rows kept coming";
    const std::string original = "what the file held before\n";
    const fs::path target = home.file("orders.log", original);
    save_to(*app, *s, target);
    const std::regex saving_record("Saving ([0-9]+) lines to file");
    std::string before_close;
    std::smatch saving;
    ASSERT_TRUE(eventually(
        [&] {
            before_close = app->process.output();
            return std::regex_search(before_close, saving, saving_record);
        },
        10s))
        << before_close;
    const long rows = std::stol(saving[1]);
    EXPECT_EQ(rows, kLines);
    app->process.signal(SIGTERM);
    ASSERT_TRUE(exited_zero(app->process.wait(60s))) << app->process.output();

    const std::string out = app->process.output();
    const std::string saved = read_file(target);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home.dir.path()))
        names.push_back(e.path().filename().string());
    for (const std::string& name : names) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    if (count(out, "Done saving to file") == 1) {
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), rows);
        EXPECT_TRUE(saved.starts_with("api order 1 placed")) << saved.substr(0, 80);
    } else {
        EXPECT_EQ(saved, original);
        EXPECT_EQ(count(out, target.string() + " is left as it was"), 1) << out;
    }
}

}  // namespace
}  // namespace veltra::test
