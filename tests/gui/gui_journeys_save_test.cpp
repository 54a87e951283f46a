// A Kubernetes tab saved to a file as a person does it, with the real program under Xvfb and the
// fake API server on 127.0.0.1: the pods of a namespace loaded from the side panel, then "Save log
// to disk" in the tab's toolbar and the native save dialog. The file holds the rows' text in time
// order across both containers, without the time stamps.
#include "gui/gui_journeys_util.hpp"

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

// Where the side panel draws what the journey clicks, from the window's top-left corner.
struct SidePanel {
    static constexpr int kTickX = 12;
    static constexpr int kShopY = 121;       // "All", "default", "shop"
    static constexpr int kSelectAllY = 452;  // the pods' "Select all pods" box
    static constexpr int kLoadLogsX = 61, kLoadLogsY = 424;
    static constexpr int kCentralX = 395;  // right of the panel: the tab's toolbar starts here
};

// The same shop with one pod whose container has written `lines` lines: a tab whose save takes
// a while.
std::string big_scenario(int lines) {
    return R"(
namespaces:
  - {name: default, created_ago: 2592000}
  - {name: shop, created_ago: 604800}
pods:
  - name: cart-api-5b7c9d7f4-qm8zt
    namespace: shop
    created_ago: 7200
    containers:
      - name: api
        prewritten: {count: )" +
           std::to_string(lines) +
           R"(, text: "api order {n} placed for a customer, paid by card", interval_ms: 1}
)";
}

class GuiJourneysSave : public GuiJourney {
  protected:
    void start_kube(const std::string& scenario) {
        auto started = fake_kube::FakeKube::start_yaml(scenario);
        ASSERT_TRUE(started.has_value()) << started.error().full();
        kube_ = std::move(*started);
    }

    // Ticks "shop", then every pod, then "Load logs"; returns the screen once the tab shows
    // `rows` rows (at least, when `at_least`).
    std::optional<Image> load_shop(const Home& home, const App& app, std::size_t rows, bool at_least) {
        const int gx = app.g.x, gy = app.g.y;
        int step = 0;
        auto nudge = [&](int px, int py) { hover(px + (++step % 2) * 5, py); };  // frames are drawn for input
        if (!eventually([&] {
                nudge(gx + 200, gy + 300);
                auto s = shot(home, "namespaces");
                return s && !spans(*s, gx + 24, gy + SidePanel::kShopY - 6, gx + 80,
                                   gy + SidePanel::kShopY + 6, kLightPanel, true, 4)
                                 .empty();
            })) {
            ADD_FAILURE() << "no namespaces listed";
            return std::nullopt;
        }
        click(gx + SidePanel::kTickX, gy + SidePanel::kShopY);
        if (!eventually([&] {
                nudge(gx + 200, gy + 600);
                auto s = shot(home, "pods");
                return s && !spans(*s, gx + 24, gy + 470, gx + 300, gy + 490, kLightPanel, false, 2).empty();
            })) {
            ADD_FAILURE() << "no pods listed";
            return std::nullopt;
        }
        click(gx + SidePanel::kTickX, gy + SidePanel::kSelectAllY);
        click(gx + SidePanel::kLoadLogsX, gy + SidePanel::kLoadLogsY);

        std::optional<Image> s;
        if (!eventually(
                [&] {
                    nudge(gx + 900, gy + 500);
                    s = shot(home, "k8s_tab");
                    const std::size_t shown =
                        s ? spans(*s, gx + 500, gy + 105, gx + 1200, gy + 795, kLightPanel, false, 2).size()
                          : 0;
                    return at_least ? shown >= rows : shown == rows;
                },
                60s)) {
            ADD_FAILURE() << "the Kubernetes tab did not show its rows";
            return std::nullopt;
        }
        return s;
    }

    // Clicks "Save log to disk", the toolbar's third button after the columns button and the
    // timeline switch, and answers the dialog with `target`.
    void save_to(const App& app, const Image& s, const fs::path& target) {
        int toolbar = -1;
        for (int px = app.g.x + SidePanel::kCentralX; px < app.g.x + 600 && toolbar < 0; ++px)
            if (near(s.at(px, app.g.y + FileTabLayout::kToolbarTop), kLightButton, 4)) toolbar = px;
        ASSERT_GT(toolbar, 0) << "no toolbar";
        click(toolbar + 63, app.g.y + FileTabLayout::kToolbarMiddle);
        answer_file_dialog(app, target);
    }

    std::unique_ptr<fake_kube::FakeKube> kube_;
};

TEST_F(GuiJourneysSave, AKubernetesTabIsSavedThroughTheSaveDialog) {
    start_kube(kScenario);
    Home home;
    // The program reads the kubeconfig named by KUBECONFIG, which the journeys point into the home.
    ASSERT_TRUE(kube_->write_kubeconfig(home.dir.path() / "no-kubeconfig"));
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
    start_kube(big_scenario(kLines));
    Home home;
    ASSERT_TRUE(kube_->write_kubeconfig(home.dir.path() / "no-kubeconfig"));
    auto app = start(home);
    ASSERT_TRUE(app);
    auto s = load_shop(home, *app, 30, true);
    ASSERT_TRUE(s);
    // Every row is in once the table, which follows the newest row, stops changing.
    std::vector<std::uint8_t> last;
    ASSERT_TRUE(eventually(
        [&] {
            std::this_thread::sleep_for(500ms);
            hover(app->g.x + 900 + static_cast<int>(last.size() % 2), app->g.y + 500);
            auto now = shot(home, "loading");
            if (!now) return false;
            const bool same = now->rgb == last;
            last = now->rgb;
            return same;
        },
        60s))
        << "the rows kept coming";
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
