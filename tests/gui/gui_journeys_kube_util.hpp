#pragma once
// What the journeys of a Kubernetes tab share: a shop of the fake API server on 127.0.0.1, its
// pods loaded from the side panel as a person does it, and "Save log to disk" through the save
// dialog.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {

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
inline std::string big_scenario(int lines) {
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

class GuiKubeJourney : public GuiJourney {
  protected:
    // The fake API server of `scenario`, with its kubeconfig where the program of the journey reads
    // it: KUBECONFIG names a file in the home.
    void serve_kube(const Home& home, const std::string& scenario) {
        auto started = fake_kube::FakeKube::start_yaml(scenario);
        ASSERT_TRUE(started.has_value()) << started.error().full();
        kube_ = std::move(*started);
        ASSERT_TRUE(kube_->write_kubeconfig(home.dir.path() / "no-kubeconfig"));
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

    // Waits until the screen stops changing (a tab that follows its newest row shows no more
    // arriving), moving the pointer a little so that frames are drawn.
    bool wait_until_still(const Home& home, const App& app, std::chrono::milliseconds within = 60s) const {
        std::vector<std::uint8_t> last;
        int step = 0;
        return eventually(
            [&] {
                std::this_thread::sleep_for(500ms);
                hover(app.g.x + 900 + (++step % 2), app.g.y + 500);
                auto now = shot(home, "settling");
                if (!now) return false;
                const bool same = now->rgb == last;
                last = std::move(now->rgb);
                return same;
            },
            within);
    }

    std::unique_ptr<fake_kube::FakeKube> kube_;
};

}  // namespace veltra::test
