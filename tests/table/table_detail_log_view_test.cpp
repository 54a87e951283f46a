// The Log Details window: its text with and without the options, and its growth by 100 rows as
// the "Loading" label comes into view.

#include <gtest/gtest.h>

#include "platform/runtime/watch.hpp"
#include "support/imgui_headless.hpp"
#include "table/table_test_util.hpp"
#include "views/detail_log_view.hpp"
#include "views/log_view.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;

constexpr std::int64_t kT = 1'714'558'830'123'000'000;  // 2024-05-01 10:20:30.123 UTC

std::vector<LogDataPtr> pod_rows() {
    return {
        test::timed_row(kT, "parsed", ColumnMap{{"Container", "app"}, {"Pod", "web-1"}}),
        test::plain_row("inherited", ColumnMap{{"Container", "app"}, {"Pod", "web-1"}}),
        test::plain_row("from a file"),
    };
}

std::string text_with(bool pod, bool container, bool timestamp, std::size_t start = 0) {
    DetailLogView v(true);
    v.show_pod = pod;
    v.show_container = container;
    v.show_timestamp = timestamp;
    auto rows = pod_rows();
    v.open_at(start, rows);
    return v.text.value_or("<none>");
}

TEST(DetailText, OptionsPrefixEachRowWithWhatItHas) {
    EXPECT_EQ(text_with(false, false, false), "parsed\ninherited\nfrom a file\n");
    EXPECT_EQ(text_with(true, false, false), "web-1  parsed\nweb-1  inherited\n from a file\n");
    EXPECT_EQ(text_with(true, true, false), "web-1 app  parsed\nweb-1 app  inherited\n from a file\n");
    // Rows without a parsed time stamp get only the extra space.
    EXPECT_EQ(text_with(false, false, true),
              "2024-05-01 10:20:30.123 UTC  parsed\n inherited\n from a file\n");
    EXPECT_EQ(text_with(true, true, true, 2), " from a file\n");
}

TEST(DetailText, StartsAtTheRowAndHoldsAtMostTheLimit) {
    std::vector<LogDataPtr> rows;
    for (int i = 0; i < 250; ++i) rows.push_back(test::plain_row(std::to_string(i)));
    DetailLogView v(false);
    v.open_at(120, rows);
    const std::string& t = *v.text;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 100);
    EXPECT_EQ(t.substr(0, 4), "120\n");
    EXPECT_TRUE(v.open);
    EXPECT_TRUE(v.scroll_to_top);
    EXPECT_EQ(v.line_limit, 100u);

    v.open_at(249, rows);
    EXPECT_EQ(*v.text, "249\n");

    // The tab's rows were cleared under an open window: an empty text.
    v.open_at(120, {});
    EXPECT_EQ(*v.text, "");
}

struct WindowHarness {
    HeadlessImGui ui;
    std::vector<LogDataPtr> rows;
    DetailLogView view{true};
    int rebuilds = 0;

    explicit WindowHarness(std::size_t n, bool is_k8s = true) : view(is_k8s) {
        for (std::size_t i = 0; i < n; ++i) rows.push_back(test::plain_row("row " + std::to_string(i)));
        view.placement = WindowPlacement{1000, 400, 100, 100};
    }
    void frame() {
        ui.frame([this] {
            if (view.show(rows.size())) {
                view.set_detail_log_data(rows);
                ++rebuilds;
            }
        });
    }
    ImGuiWindow* scroll_area() const {
        ImGuiWindow* window = ImGui::FindWindowByName(("Log Details###" + view.id).c_str());
        if (!window) return nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->ParentWindow == window &&
                std::string_view(w->Name).find("detail_scroll") != std::string_view::npos)
                return w;
        return nullptr;
    }
    void scroll_to_end() {
        ImGuiWindow* area = scroll_area();
        ASSERT_NE(area, nullptr);
        ImGui::SetScrollY(area, area->ScrollMax.y);
    }
};

TEST(DetailWindow, LoadingGrowsTheTextWhileItIsInView) {
    WindowHarness h(450);
    h.view.open_at(0, h.rows);
    h.frame();
    h.frame();
    EXPECT_EQ(h.rebuilds, 0);  // "Loading" is below 100 rows of text, out of view
    EXPECT_EQ(h.view.line_limit, 100u);

    // Kept at the end, the text grows by 100 rows in the frames that show the label, until it
    // holds every row and the label is gone.
    for (int i = 0; i < 40 && h.view.line_limit < 500; ++i) {
        h.scroll_to_end();
        const std::uint32_t before = h.view.line_limit;
        const int rebuilds = h.rebuilds;
        h.frame();
        EXPECT_TRUE(h.view.line_limit == before || h.view.line_limit == before + 100);
        EXPECT_EQ(h.rebuilds - rebuilds, h.view.line_limit == before ? 0 : 1);
    }
    EXPECT_EQ(h.view.line_limit, 500u);
    EXPECT_EQ(h.rebuilds, 4);
    EXPECT_EQ(std::count(h.view.text->begin(), h.view.text->end(), '\n'), 450);
    for (int i = 0; i < 5; ++i) {
        h.scroll_to_end();
        h.frame();
    }
    EXPECT_EQ(h.view.line_limit, 500u);
}

TEST(DetailWindow, TheLastRowShowsOneLineAndNoLoading) {
    WindowHarness h(450);
    h.view.open_at(449, h.rows);
    h.frame();
    for (int i = 0; i < 3; ++i) {
        h.scroll_to_end();
        h.frame();
    }
    EXPECT_EQ(*h.view.text, "row 449\n");
    EXPECT_EQ(h.view.line_limit, 100u);
    EXPECT_EQ(h.rebuilds, 0);
}

// The first check box, "Show pod", is at the top left of the window's content.
void click_first_option(WindowHarness& h) {
    ImGuiWindow* window = ImGui::FindWindowByName(("Log Details###" + h.view.id).c_str());
    ASSERT_NE(window, nullptr);
    const ImVec2 box(window->ContentRegionRect.Min.x + 6, window->ContentRegionRect.Min.y + 6);
    h.ui.mouse_move(box);
    h.frame();
    h.ui.mouse_down();
    h.frame();
    h.ui.mouse_up();
    h.frame();
}

TEST(DetailWindow, TickingAnOptionAsksForARebuild) {
    WindowHarness h(3);
    h.view.open_at(0, h.rows);
    h.frame();
    h.frame();
    click_first_option(h);
    EXPECT_TRUE(h.view.show_pod);
    EXPECT_EQ(h.rebuilds, 1);
}

TEST(DetailWindow, FileTabsOfferNoOptions) {
    WindowHarness h(3, false);
    h.view.open_at(0, h.rows);
    h.frame();
    h.frame();
    click_first_option(h);
    EXPECT_FALSE(h.view.show_pod);
    EXPECT_EQ(h.rebuilds, 0);
    EXPECT_EQ(*h.view.text, "row 0\nrow 1\nrow 2\n");
}

TEST(DetailWindow, TheCloseButtonClosesItAndKeepsTheText) {
    WindowHarness h(3);
    h.view.open_at(1, h.rows);
    h.frame();
    ImGuiWindow* window = ImGui::FindWindowByName(("Log Details###" + h.view.id).c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    EXPECT_EQ(window->Pos.x, 100.0f);  // the placement, on first use
    EXPECT_EQ(window->Size.x, 1000.0f);
    h.view.open = false;  // as the close button or Escape leave it
    h.frame();
    EXPECT_FALSE(window->Active);
    EXPECT_EQ(h.view.start_row, 1u);
    EXPECT_EQ(*h.view.text, "row 1\nrow 2\n");
}

// A tab places its window 1000 x 400 points centred in its area: at zoom 2 that is twice as many
// pixels, about the same centre.
TEST(DetailWindow, TheTabPlacesItInPointsAtEveryZoom) {
    HeadlessImGui ui(ImVec2(2400, 1200));
    AppCtx ctx{nullptr, make_shared_config(AppConfig::fresh())};
    auto [tx, rx] = make_worker_queue();
    auto [stop_tx, stop_rx] = make_watch(false);
    LogView view(ctx, false);
    view.attach(LogStreamData(std::move(stop_tx), std::make_shared<RwLock<bool>>(false), make_shared_rows(),
                              make_shared_search_svc(tx, {})));
    std::optional<WindowPlacement> at_one;
    for (const float zoom : {1.0f, 2.0f}) {
        ImGui::GetIO().FontGlobalScale = zoom;
        ui.frame([&] { test::host_window([&] { view.show(ctx); }); });
        const std::optional<WindowPlacement>& p = view.detail_view().placement;
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, 1000.0f * zoom);
        EXPECT_EQ(p->height, 400.0f * zoom);
        if (!at_one) at_one = p;
        // The tab's own margins above grow with the zoom too, so the centre moves down a little.
        EXPECT_EQ(p->x + p->width / 2.0f, at_one->x + at_one->width / 2.0f);
        EXPECT_NEAR(p->y + p->height / 2.0f, at_one->y + at_one->height / 2.0f, 20.0f);
    }
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

}  // namespace
}  // namespace veltra
