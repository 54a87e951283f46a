/*
 * Drives whole tile trees through headless ImGui frames and checks what gets drawn and how input
 * changes the tree. RecordingBehavior logs each Behavior hook it receives in a frame and can run
 * injected actions after a tab or inside a pane. Host owns the tree, parses its notation and draws
 * it in a window covering the display, and its click and drag helpers spread mouse input over
 * several frames. Each test then reads back the recorded rects and states, dumps the tree, or
 * checks the log of released panes.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/imgui_headless.hpp"
#include "tiles/tiles_test_util.hpp"

namespace veltra::tiles::test {
namespace {

using veltra::test::HeadlessImGui;

// One tab_ui call as seen in a frame, with the rect that the drawn tab reported.
struct TabCall {
    TileId tile;
    ImGuiID id;
    TabState state;
    ImRect rect;
    bool existed;  // the tile was in the store when its tab was drawn
};

struct PaneCall {
    TileId tile;
    std::string name;
    ImRect rect;
};

// Records every hook call and leaves the real drawing and colours to the base Behavior, so tests
// see the stock tabs and also know which tiles each hook was asked about. after_tab and in_pane
// let a test change the store in the middle of a frame.
class RecordingBehavior : public Behavior<TestPane> {
  public:
    SimplificationOptions options;
    std::set<TileId> closable;
    bool allow_close = true;
    std::function<void(TestTiles&, TileId)> after_tab;  // runs after each tab is drawn
    std::function<PaneResponse(TileId)> in_pane;

    std::vector<TabCall> tabs;
    std::vector<PaneCall> panes;
    std::vector<TileId> hover_asked;
    std::vector<TileId> close_asked;  // kept across frames
    std::vector<std::pair<TileId, bool>> bg_asked;
    int bar_color_calls = 0;

    // Runs at the start of each Host frame, so the records describe only the latest frame.
    // close_asked is left alone so that a test can count closes over several clicks.
    void clear_records() {
        tabs.clear();
        panes.clear();
        hover_asked.clear();
        bg_asked.clear();
        bar_color_calls = 0;
    }

    // Returns whatever in_pane decides, which lets a test make one pane report a drag start.
    PaneResponse pane_ui(const ImRect& rect, TileId tile, TestPane& pane) override {
        panes.push_back({tile, pane.name, rect});
        return in_pane ? in_pane(tile) : PaneResponse::None;
    }
    std::string tab_title_for_pane(TileId, TestPane& pane) override { return pane.name; }
    ItemResponse tab_ui(TestTiles& tiles, TabBar& bar, ImGuiID id, TileId tile,
                        const TabState& state) override {
        // Taken before the base draws the tab, so RemovalWhileDrawing can tell whether a tile
        // removed earlier in the frame was still given a tab.
        const bool existed = tiles.contains(tile);
        ItemResponse r = Behavior::tab_ui(tiles, bar, id, tile, state);
        tabs.push_back({tile, id, state, r.rect, existed});
        // Runs after the call is recorded, so a tab whose hook removes tiles still appears in the
        // records itself.
        if (after_tab) after_tab(tiles, tile);
        return r;
    }
    std::optional<std::string> tab_hover_text(TestTiles& tiles, TileId tile, const ImRect&) override {
        hover_asked.push_back(tile);
        return "about " + tiles.pane(tile)->name;
    }
    bool is_tab_closable(TestTiles&, TileId tile) override { return closable.contains(tile); }
    bool on_tab_close(TestTiles&, TileId tile) override {
        close_asked.push_back(tile);
        return allow_close;
    }
    SimplificationOptions simplification_options() override { return options; }
    ImU32 tab_bar_color(const ImGuiStyle& style) override {
        ++bar_color_calls;
        return Behavior::tab_bar_color(style);
    }
    ImU32 tab_bg_color(const ImGuiStyle& style, TestTiles& tiles, TileId tile,
                       const TabState& state) override {
        bg_asked.emplace_back(tile, state.active);
        return Behavior::tab_bg_color(style, tiles, tile, state);
    }
};

// A tree drawn into a window that covers the whole display.
class Host {
  public:
    // Defaults to all_options, which wraps every pane in a tab group. Tests that want bare panes,
    // splits or grids pass SimplificationOptions{} instead.
    explicit Host(const char* notation, ImVec2 display = {800, 600},
                  SimplificationOptions options = all_options())
        : ui(display), display_(display) {
        tree.root = parse.parse(notation);
        behavior.options = options;
    }

    // Declared before parse, which hands this log to every pane it creates. tree also comes before
    // parse, which keeps a reference to the tree's store.
    std::shared_ptr<std::vector<std::string>> released = std::make_shared<std::vector<std::string>>();
    HeadlessImGui ui;
    TestTree tree{"tree", TestTiles{}};
    Notation parse{tree.tiles, released};
    RecordingBehavior behavior;
    // The behaviour that frame() draws with. A test may point it at another behaviour, whose
    // options and records it must then manage itself.
    Behavior<TestPane>* drawn_with = &behavior;

    // Clears the default behaviour's records, then draws the tree in a fixed, undecorated window
    // at the origin that is the size of the display, so the tree gets the whole area.
    void frame() {
        behavior.clear_records();
        ui.frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(display_);
            ImGui::Begin(
                "host", nullptr,
                ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            tree.ui(*drawn_with);
            ImGui::End();
        });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // id is shorthand for pane_named. A missing pane adds a test failure and yields a
    // default-constructed id, so the test goes on.
    TileId id(const std::string& name) const { return pane_named(name); }
    TileId pane_named(const std::string& name) const {
        for (TileId t : tree.tiles.pane_ids()) {
            if (tree.tiles.pane(t)->name == name) return t;
        }
        ADD_FAILURE() << "no pane " << name;
        return {};
    }
    // Finds the recorded tab of a pane, by its id, in the last frame, or returns null when that
    // pane got no tab.
    const TabCall* tab(const std::string& name) const {
        for (const TabCall& c : behavior.tabs) {
            if (c.tile == id(name)) return &c;
        }
        return nullptr;
    }
    const PaneCall* pane(const std::string& name) const {
        for (const PaneCall& c : behavior.panes) {
            if (c.name == name) return &c;
        }
        return nullptr;
    }
    std::vector<std::string> panes_drawn() const {
        std::vector<std::string> out;
        for (const PaneCall& c : behavior.panes) out.push_back(c.name);
        return out;
    }
    std::vector<TileId> tabs_drawn() const {
        std::vector<TileId> out;
        for (const TabCall& c : behavior.tabs) out.push_back(c.tile);
        return out;
    }

    // Uses one frame per step: ImGui first sees the hover at the new position, then the press,
    // then the release, each in its own frame.
    void click(ImVec2 at, int button = 0) {
        ui.mouse_move(at);
        frame();
        ui.mouse_down(button);
        frame();
        ui.mouse_up(button);
        frame();
    }
    // Press, move in two steps (past the drag threshold), release at `to`.
    void drag(ImVec2 from, ImVec2 to) {
        ui.mouse_move(from);
        frame();
        ui.mouse_down();
        frame();
        ui.mouse_move(from + (to - from) * 0.5f);
        frame();
        ui.mouse_move(to);
        frame();
        ui.mouse_up();
        frame();
    }

  private:
    ImVec2 display_;
};

TEST(TilesTree, PanesInATabGroupShowTabsAndOnlyTheActivePane) {
    Host h("T(a,b*,c)");
    h.frame();
    EXPECT_EQ(h.tabs_drawn(), (std::vector<TileId>{h.id("a"), h.id("b"), h.id("c")}));
    EXPECT_FALSE(h.tab("a")->state.active);
    EXPECT_TRUE(h.tab("b")->state.active);
    EXPECT_EQ(h.panes_drawn(), std::vector<std::string>{"b"});
    // Tabs sit side by side in the bar; the pane fills the area below it.
    EXPECT_FLOAT_EQ(h.tab("a")->rect.Max.x, h.tab("b")->rect.Min.x);
    EXPECT_FLOAT_EQ(h.pane("b")->rect.Min.y, h.tab("b")->rect.Max.y);
    std::set<ImGuiID> ids;
    for (const TabCall& c : h.behavior.tabs) ids.insert(c.id);
    EXPECT_EQ(ids.size(), 3u) << "every tab has its own widget id";

    // A pane added to the group and made active is shown from the next frame on.
    const TileId d = h.tree.tiles.insert_pane(TestPane("d", h.released));
    Container* group = h.tree.tiles.container(*h.tree.root);
    group->add_child(d);
    group->set_active(d);
    h.frame();
    EXPECT_EQ(h.tabs_drawn().back(), d);
    EXPECT_TRUE(h.tab("d")->state.active);
    EXPECT_EQ(h.panes_drawn(), std::vector<std::string>{"d"});
}

// With all_options the tree starts as H(T(a*,b),T(c*,d)). Clicking b's tab makes it the shown tab
// and the focus, and each group still draws only its shown pane.
TEST(TilesTree, ClickingATabActivatesItAndClickingAPaneFocusesIt) {
    Host h("H(T(a,b),T(c,d))");
    h.frame();
    h.click(h.tab("b")->rect.GetCenter());
    EXPECT_EQ(dump(h.tree), "H(T(a,b*),T(c*,d))");
    EXPECT_EQ(h.tree.active_path().back(), h.id("b"));
    EXPECT_EQ(h.panes_drawn(), (std::vector<std::string>{"b", "c"}));

    // A click into the other group's pane moves the focus there, without changing any tab.
    h.click(h.pane("c")->rect.GetCenter());
    // dump stars only tab groups, so the unchanged text shows that no tab moved, while the active
    // path now ends at c.
    EXPECT_EQ(dump(h.tree), "H(T(a,b*),T(c*,d))");
    EXPECT_EQ(h.tree.active_path().back(), h.id("c"));
}

// A tab drawn the way an application draws its own: a fixed width and a close button of its own
// on top of the tab's area.
class CustomTabBehavior : public RecordingBehavior {
  public:
    std::vector<TileId> close_clicked;
    std::vector<ImGuiID> close_ids;

    // Takes a fixed 80 pixels from the bar and senses clicks and drags on that rect directly
    // instead of calling the base tab. The close button is 12 pixels wide, ends 8 pixels before
    // the tab's right edge and sits 2 pixels inside its top and bottom. Its id is hashed from the
    // tab's id, so each tab's button has its own id. Hidden tabs and a tab being dragged get no
    // button.
    ItemResponse tab_ui(TestTiles&, TabBar& bar, ImGuiID id, TileId tile, const TabState& state) override {
        const ImRect rect = bar.allocate(80.0f);
        ItemResponse r = interact(rect, id, Sense::ClickAndDrag);
        // existed is written as true because this override does not check the store.
        tabs.push_back({tile, id, state, rect, true});
        if (!r.visible || state.is_being_dragged) return r;
        const ImRect button(rect.Max.x - 20.0f, rect.Min.y + 2.0f, rect.Max.x - 8.0f, rect.Max.y - 2.0f);
        const ImGuiID close_id = ImHashStr("close_button", 0, id);
        close_ids.push_back(close_id);
        if (interact(button, close_id, Sense::Click).clicked) close_clicked.push_back(tile);
        return r;
    }
};

// Host sets options and clears records only for its own behaviour, so this test does both for the
// custom one itself. Its records then pile up over the later frames, which is why the tab rect is
// read before the clicks.
TEST(TilesTree, ACustomTabDrivesActivationAndItsOwnCloseButton) {
    Host h("T(a*,b,c)");
    CustomTabBehavior custom;
    custom.options = all_options();
    h.drawn_with = &custom;
    custom.clear_records();
    h.frame();
    ASSERT_EQ(custom.tabs.size(), 3u);
    EXPECT_FLOAT_EQ(custom.tabs[1].rect.GetWidth(), 80.0f);
    EXPECT_EQ(std::set<ImGuiID>(custom.close_ids.begin(), custom.close_ids.end()).size(), 3u);

    // The close button of the inactive tab "c": the tab reports it, and "c" is not activated.
    const ImRect c_tab = custom.tabs[2].rect;
    // 14 pixels left of the right edge falls inside the button, which spans from 20 to 8 pixels
    // left of that edge.
    h.click(ImVec2(c_tab.Max.x - 14.0f, c_tab.GetCenter().y));
    EXPECT_EQ(custom.close_clicked, std::vector<TileId>{h.id("c")});
    EXPECT_EQ(dump(h.tree), "T(a*,b,c)");

    // Anywhere else on the tab activates it.
    h.click(ImVec2(c_tab.Min.x + 10.0f, c_tab.GetCenter().y));
    EXPECT_EQ(dump(h.tree), "T(a,b,c*)");
    EXPECT_EQ(custom.close_clicked.size(), 1u);
}

struct RemovalCase {
    const char* name;
    const char* tree;
    // Returns the panes to remove when the tab of `trigger` has been drawn ("*" removes everything).
    const char* trigger;
    std::vector<const char*> remove;
    std::vector<std::string> tabs_after_trigger;  // tabs drawn in the frame, in order
    std::vector<std::string> panes_drawn;
    const char* next_frame;  // the tree in the frame after
};

class RemovalWhileDrawing : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalWhileDrawing, SkipsWhatVanished) {
    const RemovalCase& rc = GetParam();
    Host h(rc.tree);
    h.frame();
    std::vector<TileId> victims;
    // A single "*" stands for every tile id in the store, containers included.
    const bool everything = rc.remove.size() == 1 && std::string(rc.remove[0]) == "*";
    if (everything) {
        victims = h.tree.tiles.tile_ids();
    } else {
        for (const char* n : rc.remove) victims.push_back(h.id(n));
    }
    // Names are taken before anything is removed, because removed panes can no longer be looked
    // up.
    std::map<TileId, std::string> names;
    for (TileId t : h.tree.tiles.pane_ids()) names[t] = h.tree.tiles.pane(t)->name;
    const TileId trigger = h.id(rc.trigger);
    // done makes the removal happen once, even if the trigger's tab were drawn again in the frame.
    bool done = false;
    h.behavior.after_tab = [&](TestTiles& tiles, TileId tile) {
        if (tile != trigger || done) return;
        done = true;
        for (TileId v : victims) tiles.remove(v);
    };
    h.frame();
    std::vector<std::string> tabs;
    // Every recorded tab must have been in the store when it was drawn, so removed tiles get no
    // tab for the rest of the frame.
    for (const TabCall& c : h.behavior.tabs) {
        EXPECT_TRUE(c.existed) << "a tab was drawn for a removed tile";
        tabs.push_back(names[c.tile]);
    }
    EXPECT_EQ(tabs, rc.tabs_after_trigger);
    EXPECT_EQ(h.panes_drawn(), rc.panes_drawn);
    // The frame after the removal shows the tree after clean-up and pruning.
    h.behavior.after_tab = nullptr;
    h.frame();
    EXPECT_EQ(dump(h.tree), rc.next_frame);
}

// In TheActiveTab, a's tab is already drawn when a is removed, so all three tabs appear, and the
// shown pane moves to b, its right neighbour. In AGroupDrawnLater, b's emptied group is skipped;
// on the next frame that group is pruned and the split collapses to T(a*). Everything removes all
// tiles, leaving no panes and an empty dump.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalWhileDrawing,
    ::testing::Values(RemovalCase{"LaterSibling", "T(a*,b,c)", "a", {"b"}, {"a", "c"}, {"a"}, "T(a*,c)"},
                      RemovalCase{"TheActiveTab", "T(a*,b,c)", "b", {"a"}, {"a", "b", "c"}, {"b"}, "T(b*,c)"},
                      RemovalCase{"AllButOne", "T(a,b*,c)", "b", {"a", "c"}, {"a", "b"}, {"b"}, "T(b*)"},
                      RemovalCase{"Everything", "T(a*,b,c)", "a", {"*"}, {"a"}, {}, ""},
                      RemovalCase{"AGroupDrawnLater", "H(T(a),T(b))", "a", {"b"}, {"a"}, {"a"}, "T(a*)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TilesTree, APaneMayRemoveItsOwnGroupWhileItIsDrawn) {
    Host h("H(T(a),T(b))");
    h.frame();
    const TileId a = h.id("a");
    h.behavior.in_pane = [&](TileId tile) {
        // The removed group is returned and dropped at once, but a stays in the store with no
        // parent. The next frame's clean-up releases a, and the split, left with one child,
        // collapses to b's group.
        if (tile == a) h.tree.tiles.remove(*h.tree.tiles.parent_of(a));
        return PaneResponse::None;
    };
    h.frame();
    EXPECT_EQ(h.panes_drawn(), (std::vector<std::string>{"a", "b"}));
    h.behavior.in_pane = nullptr;
    h.frame();
    EXPECT_EQ(dump(h.tree), "T(b*)");
    EXPECT_EQ(*h.released, std::vector<std::string>{"a"}) << "the orphaned pane is dropped by the clean-up";
}

TEST(TilesTree, AnEmptiedTabGroupDisappearsWithTheNextDrawing) {
    Host h("T(a*)");
    h.frame();
    // Removing the only pane leaves its group in the store. The next drawing prunes that group and
    // clears the root.
    h.tree.tiles.remove(h.id("a"));
    EXPECT_EQ(h.tree.tiles.size(), 1u);
    h.frame();
    EXPECT_TRUE(h.tree.tiles.empty());
    EXPECT_FALSE(h.tree.root);
}

TEST(TilesTree, TilesTheRootCannotReachAreReleasedBeforeDrawing) {
    Host h("T(a*)");
    // Inserted into the store but never attached under the root.
    const TileId loose = h.tree.tiles.insert_pane(TestPane("loose", h.released));
    h.frame();
    EXPECT_FALSE(h.tree.tiles.contains(loose));
    EXPECT_EQ(*h.released, std::vector<std::string>{"loose"});
    EXPECT_EQ(h.panes_drawn(), std::vector<std::string>{"a"});

    // A root that is a pane cannot take children: a pane put beside it is dropped the same way.
    Host p("a", {800, 600}, SimplificationOptions{});
    p.tree.tiles.insert_pane(TestPane("extra", p.released));
    p.frame();
    EXPECT_EQ(dump(p.tree), "a");
    EXPECT_EQ(*p.released, std::vector<std::string>{"extra"});
}

struct DropCase {
    const char* name;
    const char* tree;
    const char* dragged;
    const char* onto;  // the pane whose area (or tab) is the target
    // Bar targets the target's tab; every other value is a point on the target pane's area.
    enum Where { Bar, Center, Left, Right, Top, Bottom } where;
    const char* expected;
};

class DragTab : public ::testing::TestWithParam<DropCase> {};

TEST_P(DragTab, LandsWhereItIsDropped) {
    const DropCase& dc = GetParam();
    Host h(dc.tree);
    h.frame();
    h.frame();
    const ImVec2 from = h.tab(dc.dragged)->rect.GetCenter();
    ImVec2 to;
    if (dc.where == DropCase::Bar) {
        // Just right of the target's tab: after it.
        const ImRect t = h.tab(dc.onto)->rect;
        to = ImVec2(t.Max.x - 2.0f, t.GetCenter().y);
    } else {
        ASSERT_NE(h.pane(dc.onto), nullptr) << "the target pane must be shown";
        const ImRect r = h.pane(dc.onto)->rect;
        const ImVec2 c = r.GetCenter();
        // Edge targets sit 5 pixels inside the pane's rect; the centre target is its middle.
        switch (dc.where) {
            case DropCase::Center:
                to = c;
                break;
            case DropCase::Left:
                to = ImVec2(r.Min.x + 5.0f, c.y);
                break;
            case DropCase::Right:
                to = ImVec2(r.Max.x - 5.0f, c.y);
                break;
            case DropCase::Top:
                to = ImVec2(c.x, r.Min.y + 5.0f);
                break;
            case DropCase::Bottom:
                to = ImVec2(c.x, r.Max.y - 5.0f);
                break;
            case DropCase::Bar:
                break;
        }
    }
    h.drag(from, to);
    // Once the mouse is released, no tile is still being dragged. One more frame is drawn before
    // the tree is checked.
    EXPECT_FALSE(h.tree.dragged_tile());
    h.frame();
    EXPECT_EQ(dump(h.tree), dc.expected);
    // A drop that leaves the tree as it was, as in LoneTabOntoItsOwnGroup, is not checked for
    // focus.
    if (std::string(dc.expected) != dc.tree) {
        EXPECT_EQ(h.tree.active_path().back(), h.id(dc.dragged)) << "the dropped tab has the focus";
    }
    // Nothing was lost on the way.
    EXPECT_TRUE(h.released->empty());
}

// In LastTabLeavesItsGroup, a's emptied group is pruned and the split, left with one child,
// collapses into T(c,a*). In RightEdgeSplits, b leaves its group for a new group to the right of
// a's in a new horizontal split. In SplitJoinsTheOuterSplit, the new split is joined into the
// outer one, giving three groups side by side. A Bar drop lands after the target tab, so in
// WithinItsOwnBar a moves behind b.
INSTANTIATE_TEST_SUITE_P(
    Drops, DragTab,
    ::testing::Values(
        DropCase{"IntoAnotherGroupsBar", "H(T(a*,b),T(c*))", "b", "c", DropCase::Bar, "H(T(a*),T(c,b*))"},
        DropCase{"IntoAnotherGroupsMiddle", "H(T(a*,b),T(c*))", "a", "c", DropCase::Center,
                 "H(T(b*),T(c,a*))"},
        DropCase{"LastTabLeavesItsGroup", "H(T(a*),T(c*))", "a", "c", DropCase::Center, "T(c,a*)"},
        DropCase{"WithinItsOwnBar", "T(a*,b,c)", "a", "b", DropCase::Bar, "T(b,a*,c)"},
        DropCase{"RightEdgeSplits", "T(a*,b)", "b", "a", DropCase::Right, "H(T(a*),T(b*))"},
        DropCase{"LeftEdgeSplits", "T(a*,b)", "b", "a", DropCase::Left, "H(T(b*),T(a*))"},
        DropCase{"BottomEdgeSplits", "T(a*,b)", "b", "a", DropCase::Bottom, "V(T(a*),T(b*))"},
        DropCase{"TopEdgeSplits", "T(a*,b)", "b", "a", DropCase::Top, "V(T(b*),T(a*))"},
        DropCase{"SplitJoinsTheOuterSplit", "H(T(a*),T(c*,d))", "d", "c", DropCase::Right,
                 "H(T(a*),T(c*),T(d*))"},
        DropCase{"LoneTabOntoItsOwnGroup", "H(T(a*),T(c*))", "a", "a", DropCase::Right, "H(T(a*),T(c*))"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the mouse has moved 40 pixels with the button down, the tree reports b as dragged. The
// frame after that draws b's tab with is_being_dragged, and the release ends the drag.
TEST(TilesTree, ADraggedTabLeavesAGapAndShowsWhereItWouldLand) {
    Host h("H(T(a*,b),T(c*))");
    h.frame();
    const ImVec2 from = h.tab("b")->rect.GetCenter();
    h.ui.mouse_move(from);
    h.frame();
    h.ui.mouse_down();
    h.frame();
    h.ui.mouse_move(from + ImVec2(40, 0));
    h.frame();
    EXPECT_EQ(h.tree.dragged_tile(), h.id("b"));
    h.frame();
    EXPECT_TRUE(h.tab("b")->state.is_being_dragged);
    EXPECT_FALSE(h.tab("a")->state.is_being_dragged);
    h.ui.mouse_up();
    h.frame();
    EXPECT_FALSE(h.tree.dragged_tile());
}

// Without tab groups, a pane starts a drag by returning DragStarted while the button is down.
// After a is dropped on b's centre, the expected tree holds b and a in one tab group in place of
// the grid.
TEST(TilesTree, APaneCanStartADragOfItsOwn) {
    Host h("G(a,b)", {800, 600}, SimplificationOptions{});
    h.frame();
    const ImVec2 a_center = h.pane("a")->rect.GetCenter();
    const ImVec2 b_center = h.pane("b")->rect.GetCenter();
    const TileId a = h.id("a");
    h.ui.mouse_move(a_center);
    h.ui.mouse_down();
    h.behavior.in_pane = [&](TileId tile) {
        return tile == a ? PaneResponse::DragStarted : PaneResponse::None;
    };
    h.frame();
    h.behavior.in_pane = nullptr;
    EXPECT_EQ(h.tree.dragged_tile(), a);
    h.ui.mouse_move(b_center);
    h.frame();
    h.ui.mouse_up();
    h.frame();
    h.frame();
    EXPECT_EQ(dump(h.tree), "T(b,a*)");
}

// The grip is the midpoint of the gap between the two panes. Dragging it 100 pixels right widens a
// by about that much, keeps b's right edge in place and gives a the larger share. The second drag
// pulls the divider to the display's right edge, and the expectation keeps b at least 23 pixels
// wide.
TEST(TilesTree, DraggingADividerMovesTheBoundary) {
    Host h("H(a,b)", {800, 600}, SimplificationOptions{});
    h.frame();
    const ImRect a = h.pane("a")->rect;
    const ImRect b = h.pane("b")->rect;
    EXPECT_NEAR(a.GetWidth(), b.GetWidth(), 0.5f);
    const ImVec2 grip((a.Max.x + b.Min.x) * 0.5f, a.GetCenter().y);
    h.drag(grip, grip + ImVec2(100, 0));
    h.frame();
    EXPECT_NEAR(h.pane("a")->rect.GetWidth(), a.GetWidth() + 100.0f, 1.0f);
    EXPECT_NEAR(h.pane("b")->rect.Max.x, b.Max.x, 0.01f);
    const Linear& split = *h.tree.tiles.container(*h.tree.root)->as_linear();
    EXPECT_GT(split.share(h.id("a")), split.share(h.id("b")));

    // Never below the minimum size, however far the divider is pulled.
    const ImVec2 grip2(h.pane("a")->rect.Max.x + 2.0f, a.GetCenter().y);
    h.drag(grip2, ImVec2(799, grip2.y));
    h.frame();
    EXPECT_GE(h.pane("b")->rect.GetWidth(), 23.0f);
}

// A tall 400 by 800 area stacks the two cells, and a wide 1600 by 400 area puts them side by side.
TEST(TilesTree, AnAutomaticGridKeepsItsCellsCloseToSquare) {
    struct Case {
        ImVec2 display;
        bool side_by_side;
    };
    for (const Case& c : {Case{{400, 800}, false}, Case{{1600, 400}, true}}) {
        Host h("G(a,b)", c.display, SimplificationOptions{});
        h.frame();
        ASSERT_EQ(h.panes_drawn(), (std::vector<std::string>{"a", "b"}));
        const ImRect a = h.pane("a")->rect;
        const ImRect b = h.pane("b")->rect;
        if (c.side_by_side) {
            EXPECT_LT(a.Max.x, b.Min.x);
            EXPECT_FLOAT_EQ(a.Min.y, b.Min.y);
        } else {
            EXPECT_LT(a.Max.y, b.Min.y);
            EXPECT_FLOAT_EQ(a.Min.x, b.Min.x);
        }
    }
}

// The bar colour hook is asked once per bar and the background hook once per tab, with that tab's
// active state: two bars and three tabs here. Hover text is not asked for while nothing is
// hovered.
TEST(TilesTree, BehaviourHooksGetTheTilesTheyAreAbout) {
    Host h("H(T(a*,b),T(c*))");
    h.behavior.closable = {h.id("b")};
    h.frame();
    EXPECT_EQ(h.behavior.bar_color_calls, 2) << "once per tab bar";
    EXPECT_EQ(h.behavior.bg_asked, (std::vector<std::pair<TileId, bool>>{
                                       {h.id("a"), true}, {h.id("b"), false}, {h.id("c"), true}}));
    EXPECT_TRUE(h.behavior.hover_asked.empty());

    // Hover text is asked for the hovered tab only.
    h.ui.mouse_move(h.tab("c")->rect.GetCenter());
    h.frames(2);
    EXPECT_EQ(h.behavior.hover_asked, std::vector<TileId>{h.id("c")});

    // Only the closable tab has a close button; the behaviour decides whether it closes.
    const ImRect b = h.tab("b")->rect;
    // The point the test takes for the stock close button: half a font size left of a spot 8
    // pixels inside the tab's right edge.
    const ImVec2 close(b.Max.x - 8.0f - ImGui::GetFontSize() * 0.5f, b.GetCenter().y);
    h.behavior.allow_close = false;
    h.click(close);
    EXPECT_EQ(h.behavior.close_asked, std::vector<TileId>{h.id("b")});
    EXPECT_EQ(dump(h.tree), "H(T(a*,b),T(c*))") << "refused: kept, and not activated either";
    EXPECT_TRUE(h.released->empty());

    // b's id is read while b still exists, because id() fails once the pane is gone.
    const TileId b_id = h.id("b");
    h.behavior.allow_close = true;
    h.click(close);
    // close_asked survives clear_records, so both the refused close and the accepted close are
    // listed.
    EXPECT_EQ(h.behavior.close_asked, (std::vector<TileId>{b_id, b_id}));
    EXPECT_EQ(dump(h.tree), "H(T(a*),T(c*))");
    EXPECT_EQ(*h.released, std::vector<std::string>{"b"});
}

// Thirty tabs overflow the bar of a 400 pixel wide area. Two frames after the last tab becomes
// active, it lies fully inside the area and the first tab lies left of it.
TEST(TilesTree, ANewlyActiveTabIsScrolledIntoView) {
    Host h("T(a0*)", {400, 300});
    for (int i = 1; i < 30; ++i) {
        const TileId t = h.tree.tiles.insert_pane(TestPane("a" + std::to_string(i), h.released));
        h.tree.tiles.container(*h.tree.root)->add_child(t);
    }
    const TileId last = h.tree.tiles.container(*h.tree.root)->children().back();
    h.frame();
    h.tree.tiles.container(*h.tree.root)->set_active(last);
    h.frames(2);
    const ImRect r = h.tab("a29")->rect;
    EXPECT_LE(r.Max.x, 400.0f);
    EXPECT_GE(r.Min.x, 0.0f);
    EXPECT_LT(h.tab("a0")->rect.Max.x, 0.0f) << "the first tabs scrolled out to the left";
}

}  // namespace
}  // namespace veltra::tiles::test
