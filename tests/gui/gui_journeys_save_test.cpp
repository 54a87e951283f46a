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

class GuiJourneysSave : public GuiJourney {
  protected:
    void SetUp() override {
        GuiJourney::SetUp();
        if (IsSkipped()) return;
        auto started = fake_kube::FakeKube::start_yaml(kScenario);
        ASSERT_TRUE(started.has_value()) << started.error().full();
        kube_ = std::move(*started);
    }
    std::unique_ptr<fake_kube::FakeKube> kube_;
};

TEST_F(GuiJourneysSave, AKubernetesTabIsSavedThroughTheSaveDialog) {
    Home home;
    // The program reads the kubeconfig named by KUBECONFIG, which the journeys point into the home.
    ASSERT_TRUE(kube_->write_kubeconfig(home.dir.path() / "no-kubeconfig"));
    auto app = start(home);
    ASSERT_TRUE(app);
    const int gx = app->g.x, gy = app->g.y;

    // Tick "shop", then every pod, then "Load logs".
    int step = 0;
    auto nudge = [&](int px, int py) { hover(px + (++step % 2) * 5, py); };  // frames are drawn for input
    ASSERT_TRUE(eventually([&] {
        nudge(gx + 200, gy + 300);
        auto s = shot(home, "namespaces");
        return s && !spans(*s, gx + 24, gy + SidePanel::kShopY - 6, gx + 80, gy + SidePanel::kShopY + 6,
                           kLightPanel, true, 4)
                         .empty();
    })) << "no namespaces listed";
    click(gx + SidePanel::kTickX, gy + SidePanel::kShopY);
    ASSERT_TRUE(eventually([&] {
        nudge(gx + 200, gy + 600);
        auto s = shot(home, "pods");
        return s && !spans(*s, gx + 24, gy + 470, gx + 300, gy + 490, kLightPanel, false, 2).empty();
    })) << "no pods listed";
    click(gx + SidePanel::kTickX, gy + SidePanel::kSelectAllY);
    click(gx + SidePanel::kLoadLogsX, gy + SidePanel::kLoadLogsY);

    // The tab: five rows from two containers.
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        nudge(gx + 900, gy + 500);
        s = shot(home, "k8s_tab");
        return s && spans(*s, gx + 500, gy + 105, gx + 1200, gy + 300, kLightPanel, false, 2).size() == 5;
    })) << "the Kubernetes tab did not show its rows";

    // The toolbar's third button, after the columns button and the timeline switch.
    int toolbar = -1;
    for (int px = gx + SidePanel::kCentralX; px < gx + 600 && toolbar < 0; ++px)
        if (near(s->at(px, gy + FileTabLayout::kToolbarTop), kLightButton, 4)) toolbar = px;
    ASSERT_GT(toolbar, 0) << "no toolbar";
    const fs::path target = home.dir.path() / "saved.log";
    click(toolbar + 63, gy + FileTabLayout::kToolbarMiddle);
    answer_file_dialog(*app, target);

    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Done saving to file") == 1; }))
        << home.log_text();
    EXPECT_EQ(count(home.log_text(), "Saving 5 lines to file " + target.string()), 1) << home.log_text();
    EXPECT_EQ(read_file(target),
              "api starting\nsidecar ready\napi order 1042 placed\nsidecar flushed 2 spans\napi order 1043 "
              "placed\n");

    hover(gx + 900, gy + 500);
    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
