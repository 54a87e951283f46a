/*
 * Checks the tile store's simplification and bookkeeping on trees written in the compact notation.
 * Each test parses a tree into a fresh store, runs simplify, remove, remove_unreachable or
 * make_active, and compares the dumped tree, shares, focus and the log of released panes with what
 * it expects. The table of cases runs each simplification option twice to show that the result is
 * stable.
 */
#include <gtest/gtest.h>

#include "tiles/tiles_test_util.hpp"

namespace veltra::tiles::test {
namespace {

// Members are declared in the order they must be built: the log comes before the notation that
// hands it to panes, and the store comes before the notation that keeps a reference to it. Panes
// push their names into the log when they are destroyed, and the shared pointer keeps the log
// alive for them.
struct Fixture {
    std::shared_ptr<std::vector<std::string>> released = std::make_shared<std::vector<std::string>>();
    TestTiles tiles;
    Notation notation{tiles, released};
};

// Builds the default options with one change applied. The captureless lambdas in the cases convert
// to this plain function pointer.
SimplificationOptions with(void (*change)(SimplificationOptions&)) {
    SimplificationOptions o;
    change(o);
    return o;
}

struct SimplifyCase {
    const char* input;
    SimplificationOptions options;
    const char* expected;
};

class Simplify : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(Simplify, GivesTheExpectedTree) {
    const SimplifyCase& c = GetParam();
    Fixture f;
    std::optional<TileId> root = f.notation.parse(c.input);
    f.tiles.simplify(root, c.options);
    EXPECT_EQ(dump(f.tiles, root), c.expected);
    // Whatever was pruned or replaced is gone from the store; nothing else is.
    f.tiles.remove_unreachable(root);
    // The second run starts from a store with nothing unreachable, so an unchanged size means it
    // neither added nor dropped any tile.
    const std::size_t before = f.tiles.size();
    f.tiles.simplify(root, c.options);
    EXPECT_EQ(dump(f.tiles, root), c.expected) << "simplification is not stable";
    EXPECT_EQ(f.tiles.size(), before);
    // This also covers the remove_unreachable call above: no case may leave a pane outside the
    // tree, because that call would release it.
    EXPECT_TRUE(f.released->empty()) << "simplification never releases a pane";
}

// An empty option set means the defaults, where every pruning and joining is on. For example,
// H(T(),T(a)) loses its empty group, then T(a) and H(a) each collapse into their only child,
// leaving a. With all_options, any pane left outside a tab group is wrapped in one, so a becomes
// T(a*).
INSTANTIATE_TEST_SUITE_P(
    Options, Simplify,
    ::testing::Values(
        // empty tab groups
        SimplifyCase{"T()", {}, ""},
        SimplifyCase{"T()", with([](auto& o) { o.prune_empty_tabs = false; }), "T()"},
        SimplifyCase{"H(T(),T(a))", {}, "a"}, SimplifyCase{"H(T(T()),b)", {}, "b"},
        // empty splits and grids; prune_empty_tabs does not govern them
        SimplifyCase{"H()", {}, ""}, SimplifyCase{"G(H(),a,b)", {}, "G(a,b)"},
        SimplifyCase{"H()", with([](auto& o) { o.prune_empty_containers = false; }), "H()"},
        SimplifyCase{"V(H(),a,b)", with([](auto& o) { o.prune_empty_containers = false; }), "V(H(),a,b)"},
        // single children
        SimplifyCase{"T(a)", {}, "a"}, SimplifyCase{"T(a,T(b))", {}, "T(a*,b)"},
        SimplifyCase{"T(a)", with([](auto& o) { o.prune_single_child_tabs = false; }), "T(a*)"},
        SimplifyCase{"H(a)", {}, "a"}, SimplifyCase{"G(a)", {}, "a"},
        SimplifyCase{"H(a)", with([](auto& o) { o.prune_single_child_containers = false; }), "H(a)"},
        SimplifyCase{"H(T(a),T(b))", {}, "H(a,b)"},
        // every pane in a tab group
        SimplifyCase{"a", all_options(), "T(a*)"}, SimplifyCase{"T(a)", all_options(), "T(a*)"},
        SimplifyCase{"H(a,b)", all_options(), "H(T(a*),T(b*))"},
        SimplifyCase{"G(a,T(b,c*))", all_options(), "G(T(a*),T(b,c*))"},
        SimplifyCase{"H(T(),a)", all_options(), "T(a*)"}, SimplifyCase{"T(H(a))", all_options(), "T(a*)"},
        // nested splits
        SimplifyCase{"H(a,H(b,c))", {}, "H(a,b,c)"},
        SimplifyCase{"H(a,H(b,c))", with([](auto& o) { o.join_nested_linear_containers = false; }),
                     "H(a,H(b,c))"},
        SimplifyCase{"H(a,V(b,c))", {}, "H(a,V(b,c))"}, SimplifyCase{"V(H(a,H(b)),c)", {}, "V(H(a,b),c)"},
        SimplifyCase{"H(T(H(a,b)),c)", {}, "H(a,b,c)"},
        SimplifyCase{"H(a,T(),H(b,T(c)))", all_options(), "H(T(a*),T(b*),T(c*))"},
        // nothing to do
        SimplifyCase{"G(a,b)", {}, "G(a,b)"}, SimplifyCase{"T(a,b*,c)", all_options(), "T(a,b*,c)"}));

// Pins the defaults that the empty option sets in the table rely on.
TEST(TilesStore, DefaultOptionsKeepPanesOutOfTabGroups) {
    const SimplificationOptions d;
    EXPECT_TRUE(d.prune_empty_tabs && d.prune_empty_containers && d.prune_single_child_tabs &&
                d.prune_single_child_containers && d.join_nested_linear_containers);
    EXPECT_FALSE(d.all_panes_must_have_tabs);
}

// The inner split's share of 2 is divided among its children in proportion to their own shares. b
// holds 3 of 4 inner units, so it gets 2*3/4 = 1.5. c, at the default of 1, gets 2*1/4 = 0.5, and
// a keeps its 1.
TEST(TilesStore, JoiningSplitsKeepsEverySize) {
    Fixture f;
    std::optional<TileId> root = f.notation.parse("H(a,H(b,c))");
    Linear& outer = *f.tiles.container(*root)->as_linear();
    const TileId inner_id = outer.children[1];
    outer.shares[inner_id] = 2.0f;
    Linear& inner = *f.tiles.container(inner_id)->as_linear();
    inner.shares[inner.children[0]] = 3.0f;  // b takes 3/4 of the inner split

    f.tiles.simplify(root, {});
    ASSERT_EQ(dump(f.tiles, root), "H(a,b,c)");
    const Linear& joined = *f.tiles.container(*root)->as_linear();
    EXPECT_FLOAT_EQ(joined.share(f.notation.pane("a")), 1.0f);
    EXPECT_FLOAT_EQ(joined.share(f.notation.pane("b")), 1.5f);
    EXPECT_FLOAT_EQ(joined.share(f.notation.pane("c")), 0.5f);
    EXPECT_FALSE(f.tiles.contains(inner_id));
}

// When simplify swaps T(b) for b, b inherits the group's share of 3 and its place as the split's
// active child.
TEST(TilesStore, ReplacingAChildKeepsItsShareAndFocus) {
    Fixture f;
    std::optional<TileId> root = f.notation.parse("H(a,T(b))");
    Linear& split = *f.tiles.container(*root)->as_linear();
    const TileId group = split.children[1];
    split.shares[group] = 3.0f;
    split.active = group;
    f.tiles.simplify(root, {});
    const Linear& after = *f.tiles.container(*root)->as_linear();
    EXPECT_FLOAT_EQ(after.share(f.notation.pane("b")), 3.0f);
    EXPECT_EQ(after.active, f.notation.pane("b"));
}

// The parsed T(x,y) is never placed under the root, so it is unreachable just like the loose pane.
// After clean-up only the root group, a and b remain, which is 3 tiles, and the panes are released
// in the order they were inserted.
TEST(TilesStore, UnreachableTilesAreReleasedAndReachableOnesStay) {
    Fixture f;
    std::optional<TileId> root = f.notation.parse("T(a,b)");
    f.tiles.insert_pane(TestPane("loose", f.released));
    const TileId detached_group = f.notation.parse("T(x,y)");
    f.tiles.remove_unreachable(root);
    EXPECT_EQ(dump(f.tiles, root), "T(a*,b)");
    EXPECT_EQ(f.tiles.size(), 3u);
    EXPECT_FALSE(f.tiles.contains(detached_group));
    EXPECT_EQ(*f.released, (std::vector<std::string>{"loose", "x", "y"}));

    // A removed root leaves nothing reachable.
    f.tiles.remove(*root);
    f.tiles.remove_unreachable(root);
    EXPECT_TRUE(f.tiles.empty());
    f.tiles.remove_unreachable(std::nullopt);
    EXPECT_TRUE(f.tiles.empty());
}

// The removed pane lives on in the returned tile until this block ends, so its release is logged
// only once the scope closes.
TEST(TilesStore, RemoveHandsOverThePaneAndMovesTheActiveTab) {
    Fixture f;
    std::optional<TileId> root = f.notation.parse("T(a,b*,c)");
    const TileId b = f.notation.pane("b");
    {
        std::optional<Tile<TestPane>> removed = f.tiles.remove(b);
        ASSERT_TRUE(removed);
        ASSERT_TRUE(std::holds_alternative<TestPane>(*removed));
        EXPECT_EQ(std::get<TestPane>(*removed).name, "b");
        EXPECT_TRUE(f.released->empty()) << "the caller owns the pane until it lets go";
    }
    EXPECT_EQ(*f.released, std::vector<std::string>{"b"});
    EXPECT_EQ(dump(f.tiles, root), "T(a,c*)");  // the right neighbour takes over
    f.tiles.remove(f.notation.pane("c"));
    EXPECT_EQ(dump(f.tiles, root), "T(a*)");  // at the end, the left one
    EXPECT_FALSE(f.tiles.remove(b)) << "a tile already gone is left alone";
}

TEST(TilesStore, ActivePathAndActivation) {
    Fixture f;
    std::optional<TileId> root = f.notation.parse("H(T(a,b),V(T(c,d),e))");
    const TileId a = f.notation.pane("a"), b = f.notation.pane("b"), d = f.notation.pane("d");
    const TileId left = *f.tiles.parent_of(a);
    const TileId right = *f.tiles.parent_of(*f.tiles.parent_of(d));

    // No focus yet: the first child of each split, the shown tab of each group.
    EXPECT_EQ(f.tiles.active_path(root), (std::vector<TileId>{*root, left, a}));

    // Activating d also points the V split and the outer H at the branch that holds it, so the
    // path now goes right.
    ASSERT_TRUE(f.tiles.make_active(d));
    EXPECT_EQ(f.tiles.active_path(root), (std::vector<TileId>{*root, right, *f.tiles.parent_of(d), d}));
    EXPECT_EQ(dump(f.tiles, root), "H(T(a*,b),V(T(c,d*),e))");

    // Activating b switches the outer split back to the left, while d stays the shown tab of its
    // own group.
    ASSERT_TRUE(f.tiles.make_active(b));
    EXPECT_EQ(f.tiles.active_path(root), (std::vector<TileId>{*root, left, b}));
    EXPECT_EQ(dump(f.tiles, root), "H(T(a,b*),V(T(c,d*),e))");

    // An id that was never issued is refused, no root gives an empty path, and a path may start at
    // any subtree.
    EXPECT_FALSE(f.tiles.make_active(TileId{999}));
    EXPECT_TRUE(f.tiles.active_path(std::nullopt).empty());
    EXPECT_EQ(f.tiles.active_path(left), (std::vector<TileId>{left, b}));
}

// The id of the removed first pane is not handed out again, and both listings keep insertion order
// without removed tiles. A TileId prints as a hash mark and its number, through to_string and
// through fmt alike.
TEST(TilesStore, IdsAreNeverReusedAndStoreOrderIsInsertionOrder) {
    Fixture f;
    const TileId first = f.tiles.insert_pane(TestPane("a", f.released));
    f.tiles.remove(first);
    const TileId second = f.tiles.insert_pane(TestPane("b", f.released));
    const TileId group = f.tiles.insert_tab_tile({second});
    EXPECT_GT(second, first);
    EXPECT_EQ(f.tiles.tile_ids(), (std::vector<TileId>{second, group}));
    EXPECT_EQ(f.tiles.pane_ids(), std::vector<TileId>{second});
    EXPECT_EQ(to_string(TileId{42}), "#42");
    EXPECT_EQ(fmt::format("Close tab: {}", TileId{7}), "Close tab: #7");
}

}  // namespace
}  // namespace veltra::tiles::test
