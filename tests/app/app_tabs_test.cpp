// The log tab area as the central panel draws it: the custom tab's size and colours, its close
// button and context menu, adding and closing tabs, and the placeholder of an empty area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>

#include "app_test_util.hpp"
#include "pipeline/util.hpp"
#include "views/log_main_view.hpp"
#include "views/log_view.hpp"
#include "views/side_pane_behavior.hpp"

namespace veltra::test {
namespace {

// Clicks and hovers aim at this height; with the 12-point font the bar is 22 high, the height
// draw_tab's bar has and the first test checks, so 11 is its middle.
constexpr float kBarCentreY = 11.0f;  // the tab bar is the font size plus 10 high, at the top

// Drives the central panel of a LogMainView against an AppCtx with a KubeSvc and a fresh config;
// tests add FakeViews, run frames through body() and read what each view's shared ViewRecord
// noted.
class AppTabs : public ::testing::Test {
  protected:
    // The log tree starts with an empty tab container as its root, so add_log_pane has a container
    // to put panes under; AddingUnderAPaneRootWarnsAndShowsNothing swaps in a pane root to see the
    // other case.
    AppTabs() : ctx_(std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh())) {
        theme(gui_, VeltraTheme::Light);
        LogTiles tiles;
        const tiles::TileId root = tiles.insert_tab_tile({});
        main_.emplace(SideTree("sidebar", SideTiles{}), LogTree("logs", root, std::move(tiles)),
                      ctx_.subscribe_updates(), false);
    }

    // The record is shared with the FakeView, so the test can still read its close count and
    // release after the tree has taken and perhaps destroyed the view.
    std::shared_ptr<ViewRecord> add(std::string title, std::optional<std::string> details = {}) {
        auto rec = std::make_shared<ViewRecord>();
        main_->add_log_pane(std::make_unique<FakeView>(std::move(title), rec, std::move(details)));
        return rec;
    }

    // The same lambda serves plain frames and the click and hover helpers, so the input lands on a
    // frame that draws the central panel inside the application's host window.
    std::function<void()> body() {
        return [this] { app_host([this] { main_->default_central_panel(ctx_); }); };
    }
    void frame() { gui_.frame(body()); }

    // Widths as the tab lays them out: the title in the button font, 8 points either side, the
    // close button and 8 points beside it, and the item spacing.
    static ImFont* font() { return font_for(FontId{12.0f, FontFamily::Proportional}); }
    // The close button's side, a fraction of the font size: with a 12-point font about 9.23
    // points.
    static float side() { return font()->FontSize / 1.3f; }
    // For example a title 40 pixels wide after rounding gives 40 + 16 + 8 + side() + the item
    // spacing.
    static float tab_width(const std::string& title) {
        // ImGui rounds a laid-out text's width up to whole pixels.
        const float w = std::ceil(font()->CalcTextSizeA(font()->FontSize, FLT_MAX, 0.0f, title.c_str()).x);
        return w + 16.0f + 8.0f + side() + ImGui::GetStyle().ItemSpacing.x;
    }
    // Measured back from tab_left + tab_width, which includes the item spacing: half the button
    // and the 8 points beside it.
    static ImVec2 close_centre(float tab_left, const std::string& title) {
        return ImVec2(tab_left + tab_width(title) - (8.0f + side() / 2.0f), kBarCentreY);
    }

    // The active path runs from the root down; when a tab is active it ends at that pane,
    // otherwise (empty path, or a container at its end) there is no active pane.
    std::optional<tiles::TileId> active_pane() const {
        auto path = main_->log_tree.active_path();
        if (path.empty() || !main_->log_tree.tiles.is_pane(path.back())) return std::nullopt;
        return path.back();
    }
    // Null while the tree has no root, as after the last tab and its group are gone.
    const tiles::Container* root() const {
        return main_->log_tree.root ? main_->log_tree.tiles.container(*main_->log_tree.root) : nullptr;
    }
    // The placeholder is drawn when the tiles are empty, so the tests check that emptiness rather
    // than the drawn text.
    bool placeholder_shown() const { return main_->log_tree.tiles.empty(); }

    HeadlessImGui gui_{ImVec2(1600, 800)};
    AppCtx ctx_;
    std::optional<LogMainView> main_;
    LogCapture log_;
};

// Draws one tab straight into a bar and returns its rectangle and the colours of what it drew.
struct DrawnTab {
    ImRect rect;
    std::set<ImU32> colours;
};

// Each call builds its own one-pane LogTiles and draws the tab alone with TabBehavior::tab_ui into
// a 1600 x 22 bar at the origin, outside any LogMainView.
DrawnTab draw_tab(HeadlessImGui& gui, AppCtx& ctx, const std::string& title, bool active) {
    LogTiles tiles;
    auto rec = std::make_shared<ViewRecord>();
    const tiles::TileId tile = tiles.insert_pane(LogPane{std::make_unique<FakeView>(title, rec)});
    DrawnTab out;
    gui.frame([&] {
        app_host([&] {
            TabBehavior behavior(ctx);
            tiles::TabBar bar(ImRect(0, 0, 1600, 22), 0.0f);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // Only vertices added after this index are counted, so the host window's own fills
            // never enter the colour set.
            const int before = dl->VtxBuffer.Size;
            out.rect =
                behavior.tab_ui(tiles, bar, ImGui::GetID("tab"), tile, tiles::TabState{active, false}).rect;
            for (int i = before; i < dl->VtxBuffer.Size; ++i) out.colours.insert(dl->VtxBuffer[i].col);
        });
    });
    return out;
}

// 232 + side() matches tab_width with the title part held at 200 points and an item spacing of 8;
// the elision itself is checked under the button font, which elide_to_width measures with, inside
// a frame.
TEST_F(AppTabs, TabIsSizedByItsTitleAndCutAt200Points) {
    const std::string short_title = "app.log";
    EXPECT_FLOAT_EQ(draw_tab(gui_, ctx_, short_title, false).rect.GetWidth(), tab_width(short_title));
    EXPECT_FLOAT_EQ(draw_tab(gui_, ctx_, short_title, false).rect.GetHeight(), 22.0f);

    const std::string long_title(80, 'w');
    EXPECT_FLOAT_EQ(draw_tab(gui_, ctx_, long_title, false).rect.GetWidth(), 232.0f + side());
    bool cut = false;
    std::string shown;
    gui_.frame([&] {
        ImGui::PushFont(font());
        shown = elide_to_width(long_title, kMaxTabTitleWidth, &cut);
        ImGui::PopFont();
    });
    EXPECT_TRUE(cut);
    EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6"));
}

// A view that notes where it is drawn: its window's inner margin and nothing else.
class MarginProbe final : public AppView {
  public:
    // The probe keeps a reference to the test's ImVec2, which therefore has to outlive it; in the
    // test the vector is declared before the pane that owns the probe.
    explicit MarginProbe(ImVec2& padding) : padding_(padding) {}
    // The current window here is the child window the pane behaviour opened for the pane, so its
    // padding is the pane's inner margin.
    void show(AppCtx&) override { padding_ = ImGui::GetCurrentWindow()->WindowPadding; }
    StyledText title() const override { return StyledText{"probe", {}, {}, {}}; }
    std::optional<std::string> details() const override { return std::nullopt; }
    void on_close(AppCtx&) override {}

  private:
    ImVec2& padding_;
};

// The panes' inner margins, 2 points in the log area and 4 in the side panel, grow with the zoom.
TEST_F(AppTabs, PaneMarginsAreInPoints) {
    // FontGlobalScale is set directly and reset to 1 after the loop so later tests start unzoomed;
    // at 2 the margins are expected to be 4 and 8.
    for (const float zoom : {1.0f, 2.0f}) {
        ImGui::GetIO().FontGlobalScale = zoom;
        ImVec2 log_margin, side_margin;
        LogPane log_pane{std::make_unique<MarginProbe>(log_margin)};
        SidePane side_pane{std::make_unique<MarginProbe>(side_margin)};
        gui_.frame([&] {
            app_host([&] {
                // Each pane in an ID scope of its own, as the tiles container draws them.
                ImGui::PushID("log");
                TabBehavior tabs(ctx_);
                // Two side-by-side rects with distinct tile ids, each behaviour given its own pane
                // type.
                tabs.pane_ui(ImRect(0, 0, 400, 300), tiles::TileId{1}, log_pane);
                ImGui::PopID();
                ImGui::PushID("side");
                SidePaneBehavior side(ctx_);
                side.pane_ui(ImRect(400, 0, 800, 300), tiles::TileId{2}, side_pane);
                ImGui::PopID();
            });
        });
        EXPECT_EQ(log_margin.x, 2.0f * zoom);
        EXPECT_EQ(log_margin.y, 2.0f * zoom);
        EXPECT_EQ(side_margin.x, 4.0f * zoom);
        EXPECT_EQ(side_margin.y, 4.0f * zoom);
    }
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

// A light inactive tab draws the grey and neither white nor the selection blue; an active one
// draws white on the selection blue; a dark inactive one draws white.
TEST_F(AppTabs, TabColoursFollowThemeAndState) {
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const ImU32 grey = IM_COL32(41, 41, 41, 255);
    const ImU32 selection = IM_COL32(0, 71, 128, 255);

    const DrawnTab light_inactive = draw_tab(gui_, ctx_, "web", false);
    EXPECT_TRUE(light_inactive.colours.contains(grey));
    EXPECT_FALSE(light_inactive.colours.contains(white));
    EXPECT_FALSE(light_inactive.colours.contains(selection));

    const DrawnTab light_active = draw_tab(gui_, ctx_, "web", true);
    EXPECT_TRUE(light_active.colours.contains(white));
    EXPECT_TRUE(light_active.colours.contains(selection));
    EXPECT_FALSE(light_active.colours.contains(grey));

    theme(gui_, VeltraTheme::Dark);
    const DrawnTab dark_inactive = draw_tab(gui_, ctx_, "web", false);
    EXPECT_TRUE(dark_inactive.colours.contains(white));
    EXPECT_FALSE(dark_inactive.colours.contains(grey));
}

// The last added tab, c.log, is the active one; closing a.log through its button must leave it
// active and call a's on_close once, which the extra frame confirms is not repeated.
TEST_F(AppTabs, CloseButtonOfAnInactiveTabClosesThatTab) {
    auto a = add("a.log", "a.log");
    auto b = add("b.log");
    auto c = add("c.log");
    frame();
    const tiles::TileId c_tile = *active_pane();
    const tiles::TileId a_tile = main_->log_tree.tiles.pane_ids().front();
    gui_.click(close_centre(0.0f, "a.log"), body());
    EXPECT_EQ(a->closes, 1);
    EXPECT_TRUE(a->released);
    EXPECT_EQ(b->closes + c->closes, 0);
    EXPECT_EQ(active_pane(), c_tile);
    EXPECT_TRUE(contains(log_.take(), "Close tab: " + tiles::to_string(a_tile)));
    frame();
    EXPECT_EQ(a->closes, 1);  // once only
}

// A third of the way in keeps the pointer on the title, away from the close button at the tab's
// right end; the tooltip is looked for after two frames.
TEST_F(AppTabs, HoveringATabShowsItsDetails) {
    add("a.log", "/var/log/a.log");
    frame();
    gui_.mouse_move(ImVec2(tab_width("a.log") / 3.0f, kBarCentreY));
    frame();
    frame();
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->WasActive);
}

// A Kubernetes tab's hover text is drawn as its runs: the context line small and grey, the pods
// indented by half the body size under their namespace, the containers by one and a half.
TEST_F(AppTabs, HoveringAKubernetesTabDrawsItsRichText) {
    // One pod with two containers in context "prod": the tooltip should come out as five lines.
    auto view = std::make_unique<LogView>(ctx_, true);
    view->set_source(
        LoadPodsData{{PodData{std::nullopt, "web-1", "default", false, {"app", "proxy"}, PodState::Running}},
                     60,
                     "prod",
                     false});
    main_->add_log_pane(std::move(view));
    frame();
    gui_.mouse_move(ImVec2(tab_width("web-1") / 3.0f, kBarCentreY));
    frame();
    frame();
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(tip->WasActive);

    // Glyph quads (textured, four vertices each) by their centre; a gap in y starts a new line.
    struct Quad {
        float y, left;
        bool grey;
    };
    std::vector<Quad> quads;
    const ImU32 grey = IM_COL32(160, 160, 160, 255);
    const ImDrawList* dl = tip->DrawList;
    const ImVec2 white = dl->_Data->TexUvWhitePixel;
    // Each textured glyph is a quad of four vertices; quads whose uv is the white pixel are
    // untextured fills and are skipped, and vertex i + 2 is the corner opposite vertex i.
    for (int i = 0; i + 3 < dl->VtxBuffer.Size; i += 4) {
        const ImDrawVert& a = dl->VtxBuffer[i];
        // Text only: the grey context line or the theme's text colour (not the window's frame).
        const bool text = a.col == grey || a.col == ImGui::GetColorU32(ImGuiCol_Text);
        if (!text || (a.uv.x == white.x && a.uv.y == white.y)) continue;
        const ImDrawVert& c = dl->VtxBuffer[i + 2];
        quads.push_back({(a.pos.y + c.pos.y) / 2.0f, std::min(a.pos.x, c.pos.x), a.col == grey});
    }
    // Sorted by height, then grouped: a jump of more than 5 points opens a new line, and last
    // starts at -100 so the first quad always opens one.
    std::sort(quads.begin(), quads.end(), [](const Quad& l, const Quad& r) { return l.y < r.y; });
    struct Line {
        float left = FLT_MAX;
        bool grey = false;
    };
    std::vector<Line> rows;
    float last = -100.0f;
    for (const Quad& q : quads) {
        if (q.y - last > 5.0f) rows.emplace_back();
        rows.back().left = std::min(rows.back().left, q.left);
        rows.back().grey = rows.back().grey || q.grey;
        last = q.y;
    }
    ASSERT_EQ(rows.size(), 5u) << "context, namespace, pod, two containers";
    EXPECT_TRUE(rows[0].grey);
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_FALSE(rows[r].grey) << r;
    const float body = get_body_font_size();
    // The 2.5-point tolerance leaves room for the side bearing of each line's first glyph.
    EXPECT_NEAR(rows[2].left - rows[1].left, body / 2.0f, 2.5f);
    EXPECT_NEAR(rows[3].left - rows[1].left, body * 1.5f, 2.5f);
    EXPECT_NEAR(rows[4].left - rows[1].left, body * 1.5f, 2.5f);
}

// Right-clicks the middle tab; the menu opens at the pointer, so entry row r is found
// WindowPadding.y plus half a font size plus r rows below the click, each row a font size plus the
// vertical item spacing.
TEST_F(AppTabs, ContextMenuClosesAllOrOthers) {
    struct Case {
        const char* entry;
        int row;
    };
    for (const Case& c : {Case{"Close all", 0}, Case{"Close others", 1}}) {
        SCOPED_TRACE(c.entry);
        // A fresh empty tree for each case, so both start from the same three tabs.
        main_->log_tree = LogTree("logs", LogTiles{});
        std::vector<std::shared_ptr<ViewRecord>> recs{add("one"), add("two"), add("three")};
        frame();
        const tiles::TileId second = main_->log_tree.tiles.pane_ids()[1];
        const ImVec2 at(tab_width("one") + tab_width("two") / 2.0f, kBarCentreY);
        gui_.click(at, body(), 1);
        frame();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float row_h = ImGui::GetFontSize() + style.ItemSpacing.y;
        gui_.click(ImVec2(at.x + style.WindowPadding.x + 10.0f,
                          at.y + style.WindowPadding.y + ImGui::GetFontSize() / 2.0f + row_h * c.row),
                   body());
        // Close all closes every view and empties the area; Close others keeps the clicked second
        // tab, which is active after one frame and is the root's only child.
        if (c.row == 0) {
            for (auto& r : recs) EXPECT_EQ(r->closes, 1);
            EXPECT_TRUE(placeholder_shown());
        } else {
            EXPECT_EQ(recs[0]->closes, 1);
            EXPECT_EQ(recs[1]->closes, 0);
            EXPECT_EQ(recs[2]->closes, 1);
            frame();
            EXPECT_EQ(active_pane(), second);
            ASSERT_NE(root(), nullptr);
            EXPECT_EQ(root()->children().size(), 1u);
        }
        frame();
    }
}

// With nothing open, closing the active log does nothing and the placeholder stays.
TEST_F(AppTabs, ClosingTheLastTabBringsThePlaceholderBack) {
    main_->close_active_log(ctx_);  // nothing open: nothing happens
    frame();
    frame();
    EXPECT_TRUE(placeholder_shown());

    auto only = add("only.log");
    // Compared below: after the area has emptied, a new tab gets a new tab container as root, not
    // the old one.
    const auto first_root = main_->log_tree.root;
    frame();
    main_->close_active_log(ctx_);
    EXPECT_EQ(only->closes, 1);
    frame();  // the empty group goes in this drawing
    EXPECT_TRUE(placeholder_shown());
    frame();

    add("next.log");
    ASSERT_TRUE(main_->log_tree.root.has_value());
    EXPECT_NE(main_->log_tree.root, first_root);
    ASSERT_NE(root(), nullptr);
    EXPECT_TRUE(root()->is_tabs());
}

// The tab added last is active; closing it closes only b, and a becomes active once the next frame
// has run.
TEST_F(AppTabs, NewTabsBecomeActiveAndCloseActiveActivatesAnother) {
    auto a = add("a");
    auto b = add("b");
    frame();
    const auto panes = main_->log_tree.tiles.pane_ids();
    EXPECT_EQ(active_pane(), panes.back());
    main_->close_active_log(ctx_);
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(a->closes, 0);
    frame();
    EXPECT_EQ(active_pane(), panes.front());
}

// With a pane as root, adding logs the warning and drops the new view without calling its
// on_close, leaving the root pane's view unreleased.
TEST_F(AppTabs, AddingUnderAPaneRootWarnsAndShowsNothing) {
    LogTiles tiles;
    auto first = std::make_shared<ViewRecord>();
    const tiles::TileId pane = tiles.insert_pane(LogPane{std::make_unique<FakeView>("root", first)});
    main_->log_tree = LogTree("logs", pane, std::move(tiles));
    auto stray = add("stray");
    EXPECT_TRUE(contains(log_.take(), "Expected root tile to be a container"));
    frame();
    EXPECT_TRUE(stray->released);
    EXPECT_EQ(stray->closes, 0);
    EXPECT_FALSE(first->released);
}

// From the cases: a name whose last two dash-separated parts follow the shape shown becomes its
// head with the last part in brackets, other names stay whole, pods are joined by " / ", and no
// pods give an empty title.
TEST(AppPodTitle, ShortensEachPodAndJoinsThem) {
    struct Case {
        std::vector<std::string> pods;
        const char* title;
    } cases[] = {
        {{"my-app-7dbkx9m5p-x2k4p"}, "my-app (x2k4p)"},
        {{"web-7dbkx9m5p-x2k4p", "db-0"}, "web (x2k4p) / db-0"},
        {{"redis-0", "nginx"}, "redis-0 / nginx"},
        {{"a--b"}, "a (b)"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        LoadPodsData req;
        for (const auto& name : c.pods)
            req.pods.push_back(PodData{std::nullopt, name, "default", true, {"app"}, {}});
        EXPECT_EQ(pod_title(req), c.title);
    }
}

// Only searches flagged default_ are taken, in the config's order, keeping each one's name and id.
TEST(AppDefaultSearches, TakesOnlyTheDefaultOnesInOrder) {
    AppConfig config = AppConfig::fresh();
    ASSERT_EQ(config.saved_searches.size(), 2u);
    config.saved_searches[0].default_ = true;
    config.saved_searches[1].default_ = false;
    const auto picked = default_searches(config);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].name, config.saved_searches[0].name);
    EXPECT_EQ(picked[0].id, config.saved_searches[0].id);
}

}  // namespace
}  // namespace veltra::test
