/*
 * Tests a drag-and-drop list that reports moves by index, and apply_move, which turns each move
 * into a reordering. The fixture draws the list once per frame and records what show returns. It
 * applies any reported move at once, so the next frame draws the new order. drag() runs a whole
 * gesture: hover, press, evenly spaced moves and release, each in a frame of its own. handle_at is
 * filled while drawing, so a frame must run before the first drag.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dnd/dnd_list.hpp"
#include "support/imgui_headless.hpp"

using namespace veltra::dnd;
using veltra::test::HeadlessImGui;

namespace {

using List = std::vector<std::string>;

// A list like the column menu's: the first entry is kept but not drawn; each other entry is a handle
// and a label. Every reported move is applied at once, as the callers do.
struct DndFixture : ::testing::Test {
    HeadlessImGui ui{{600, 400}};
    List list{"Actions", "Line", "Matches", "Timestamp", "Content"};
    // Centre of each drawn entry's handle, rewritten every frame. The hidden entry never gets one,
    // so at() throws for it.
    std::map<std::string, ImVec2> handle_at;
    std::vector<DndResponse> responses;

    std::function<void()> body() {
        return [this] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({600, 400});
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            // Keys are hashes of the labels, so an entry keeps its key when a move shifts its
            // index.
            const DndResponse r = show(
                "colcfg", list.size(), [&](std::size_t i) { return std::hash<std::string>{}(list[i]); },
                [&](DndItem& item, std::size_t i) {
                    // Returning before item.handle leaves this entry without a handle to grab.
                    if (list[i] == "Actions") return;
                    item.handle([] { ImGui::TextUnformatted("::"); });
                    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
                    handle_at[list[i]] = {(a.x + b.x) / 2, (a.y + b.y) / 2};
                    ImGui::SameLine();
                    ImGui::TextUnformatted(list[i].c_str());
                });
            ImGui::End();
            responses.push_back(r);
            // Applied inside the frame, so the following frame's indices already count from the
            // moved list.
            if (r.update) apply_move(list, *r.update);
        };
    }
    void frame() { ui.frame(body()); }

    // The offset is split evenly over the steps: dy 40 with 8 steps moves the pointer 5 points per
    // frame.
    void drag(const std::string& name, float dy, int steps = 8) {
        const ImVec2 from = handle_at.at(name);
        ui.mouse_move(from);
        frame();
        ui.mouse_down();
        frame();
        for (int i = 1; i <= steps; ++i) {
            ui.mouse_move({from.x, from.y + dy * static_cast<float>(i) / static_cast<float>(steps)});
            frame();
        }
        ui.mouse_up();
        frame();
    }
    int finished_count() const {
        int n = 0;
        for (const auto& r : responses) n += r.finished ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(DndApplyMove, RotatesTheEntriesBetweenSourceAndTarget) {
    struct Case {
        DragUpdate u;
        List want;
    };
    // `to` is the original index the entry lands before. {0,4} puts "a" after "d"; {1,2} lands "b"
    // before its own successor, which changes nothing.
    const std::vector<Case> cases{
        {{0, 2}, {"b", "a", "c", "d"}}, {{0, 4}, {"b", "c", "d", "a"}}, {{3, 0}, {"d", "a", "b", "c"}},
        {{2, 1}, {"a", "c", "b", "d"}}, {{1, 1}, {"a", "b", "c", "d"}}, {{1, 2}, {"a", "b", "c", "d"}},
        {{4, 0}, {"a", "b", "c", "d"}},  // out of range: ignored
    };
    for (const Case& c : cases) {
        List l{"a", "b", "c", "d"};
        apply_move(l, c.u);
        EXPECT_EQ(l, c.want) << c.u.from << "->" << c.u.to;
    }
}

TEST_F(DndFixture, DraggingUpAboveTheFirstShownEntryLeavesTheHiddenOneFirst) {
    frame();
    // Stops 6 points above Line's handle centre, so the pointer ends inside Line's row, on its
    // upper half.
    const float up = handle_at["Line"].y - handle_at["Content"].y - 6.0f;
    responses.clear();
    drag("Content", up);
    EXPECT_EQ(list, (List{"Actions", "Content", "Line", "Matches", "Timestamp"}));
    // Moves were reported step by step, the first from the entry's own place.
    ASSERT_TRUE(
        std::any_of(responses.begin(), responses.end(), [](auto& r) { return r.update.has_value(); }));
    const auto first =
        std::find_if(responses.begin(), responses.end(), [](auto& r) { return r.update.has_value(); });
    EXPECT_EQ(first->update->from, 4u);
    for (const auto& r : responses) {
        if (r.update) {
            EXPECT_GE(r.update->to, 1u) << "never before the hidden entry";
        }
    }
    EXPECT_EQ(finished_count(), 1);
    EXPECT_TRUE(responses.back().finished);
}

TEST_F(DndFixture, DraggingDownPastTheLastEntryMovesItToTheEnd) {
    frame();
    // Ends 12 points below Content's handle centre, past the last entry.
    const float down = handle_at["Content"].y - handle_at["Line"].y + 12.0f;
    responses.clear();
    drag("Line", down);
    EXPECT_EQ(list, (List{"Actions", "Matches", "Timestamp", "Content", "Line"}));
    EXPECT_TRUE(responses.back().finished);
    EXPECT_EQ(finished_count(), 1);
    // Once released, nothing more is reported.
    responses.clear();
    frame();
    EXPECT_FALSE(responses.back().update);
    EXPECT_FALSE(responses.back().finished);
}

TEST_F(DndFixture, ASmallMoveWithinTheEntryNeitherMovesNorFinishes) {
    frame();
    responses.clear();
    // A click on its own, with no movement, must neither move the entry nor finish a drag.
    ui.click(handle_at["Matches"], body());
    drag("Matches", 3.0f, 1);  // below the drag threshold
    EXPECT_EQ(list, (List{"Actions", "Line", "Matches", "Timestamp", "Content"}));
    EXPECT_EQ(finished_count(), 0);
}

TEST_F(DndFixture, ADragThatStaysOnItsOwnRowFinishesWithoutAMove) {
    frame();
    responses.clear();
    drag("Timestamp", 7.0f, 1);  // past the threshold, still before the next entry's middle
    EXPECT_EQ(list, (List{"Actions", "Line", "Matches", "Timestamp", "Content"}));
    for (const auto& r : responses) EXPECT_FALSE(r.update);
    EXPECT_EQ(finished_count(), 1);
}
