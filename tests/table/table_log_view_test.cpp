// The log tab in headless frames: numbering and subscription, navigation keys, following, the
// spinner, opening the Log Details window, custom-column sets, clearing, saved searches, titles
// and hover texts.
//
// [SECTION] what the toolbar asks for
// [SECTION] titles and hover texts

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <chrono>
#include <thread>

#include "pipeline/constants.hpp"
#include "platform/runtime/watch.hpp"
#include "support/imgui_headless.hpp"
#include "table/table_test_util.hpp"
#include "views/log_view.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;
using test::host_window;

// The tab's main table, as the toolkit holds it; none before the table was first drawn.
ImGuiTable* main_table(LogView& view) {
    return ImGui::TableFindByID(view.table().imgui_table_id());
}

struct TabHarness {
    HeadlessImGui ui;
    // Declared ahead of view on purpose: members are built in declaration order, and the view's
    // constructor in the initializer list reads ctx.
    AppCtx ctx{std::make_unique<KubeSvc>(), make_shared_config(AppConfig::fresh())};
    std::unique_ptr<LogView> view;
    // Optional so that attach_stream can fill it in later and a test can reset it to drop the
    // processor's end of the queue, which makes the tab's later sends fail.
    std::optional<WorkerReceiver> rx;
    std::optional<WatchReceiver<bool>> stop_rx;
    // These are the same lists the attached stream holds, so add_rows and direct writes to svc
    // reach what the tab draws and searches.
    SharedRows rows;
    SharedSearchSvc svc;

    // is_k8s picks the kind of tab; a Kubernetes tab is expected to start with
    // default_columns(true).
    explicit TabHarness(bool is_k8s = false) : view(std::make_unique<LogView>(ctx, is_k8s)) {}

    // A stream of our own: rows the test adds, and the processor's end of the queue to read.
    void attach_stream(std::size_t n = 0, SharedNotices notices = {}) {
        // tx goes into the search service that the tab sends through; the receiving end is kept in
        // rx for next_msg.
        auto [tx, queue_rx] = make_worker_queue();
        auto [stop_tx, stop] = make_watch(false);
        rx.emplace(std::move(queue_rx));
        stop_rx.emplace(std::move(stop));
        rows = make_shared_rows();
        svc = make_shared_search_svc(tx, {});
        // The stream takes the stop sender and shares rows and svc with the harness.
        LogStreamData stream(std::move(stop_tx), std::make_shared<RwLock<bool>>(false), rows, svc);
        stream.notices = std::move(notices);
        view->attach(std::move(stream));
        // Rows are added after attaching, so the tab only ever sees them through the shared list.
        add_rows(n);
    }
    void add_rows(std::size_t n) {
        auto list = rows->write();
        for (std::size_t i = 0; i < n; ++i)
            list->push_back(test::plain_row("line " + std::to_string(list->size())));
    }
    // Capturing this lets ui.click replay the very frame body the other frames draw.
    std::function<void()> body() {
        return [this] { host_window([this] { view->show(ctx); }); };
    }
    void frame() { ui.frame(body()); }
    // Down in one frame, up in the next; the top row is read after the first.
    std::size_t press(int scancode) {
        // The top row is taken from the key-down frame; the key-up frame leaves no key held for
        // the next press.
        ui.key_down(scancode);
        frame();
        const std::size_t top = view->table().top_row();
        ui.key_up(scancode);
        frame();
        return top;
    }
    // try_recv does not wait; an empty result means the tab sent nothing, which the refusal tests
    // rely on.
    std::optional<WorkerMsg> next_msg() { return rx->try_recv(); }
};

TEST(LogTab, TabNumberAndSubscriptionAreConsecutive) {
    TabHarness h;
    // Views and subscriptions take numbers from one counter: the first tab gets 1 and 2, the next
    // 3 and 4, and its search box id is built from its view number.
    EXPECT_EQ(h.view->view_number(), 1u);
    EXPECT_EQ(h.view->subscription().id, 2u);
    LogView second(h.ctx, true);
    EXPECT_EQ(second.view_number(), 3u);
    EXPECT_EQ(second.subscription().id, 4u);
    EXPECT_EQ(second.search_box_id(), "search_box_3");
    // A new tab starts following, with its table stuck to the bottom.
    EXPECT_EQ(second.columns(), default_columns(true));
    EXPECT_TRUE(second.follow());
    EXPECT_TRUE(second.table().stick_to_bottom);
}

TEST(LogTab, WithoutStreamItAsksForAPodAndWithoutRowsItWaits) {
    TabHarness h;
    // The last thing the tab draws: the label, or the spinner filling the free space.
    ImVec2 last{}, label{};
    // The body records the last item's size, so the test can tell the label from the spinner.
    auto body = [&] {
        host_window([&] {
            h.view->show(h.ctx);
            last = ImGui::GetItemRectSize();
            label = ImGui::CalcTextSize("Please select a pod");
        });
    };
    h.ui.frame(body);
    // Equal width and height mean the last item drawn is the "Please select a pod" label.
    EXPECT_EQ(last.x, label.x);
    EXPECT_EQ(last.y, label.y);
    EXPECT_EQ(h.view->get_row_count(), 0u);

    h.attach_stream(0);
    h.ui.frame(body);
    // With a stream but no rows, the last item is a spinner taller than 500 px, and no table has
    // been created yet.
    EXPECT_GT(last.y, 500.0f);
    EXPECT_EQ(main_table(*h.view), nullptr);
    EXPECT_EQ(h.view->table().visible_range, VisibleRange{});

    h.add_rows(5);
    h.frame();
    EXPECT_EQ(h.view->get_row_count(), 5u);
    // All five rows fit, so the inclusive range is 0 to 4.
    EXPECT_EQ(h.view->visible_range(), (std::pair<std::size_t, std::size_t>{0, 4}));
}

// A file that cannot be opened: the tab says so in its area, where the spinner would turn for
// ever, and once in an error toast; a notice of a stream that goes on is a toast alone.
TEST(LogTab, WhatTheStreamsTellIsShownInTheTabAndAsAToast) {
    TabHarness h;
    const std::filesystem::path missing = "/nonexistent/folder/app.log";
    // The file is opened outside the frame loop, so the failure shows up only after some frames
    // have been drawn.
    h.view->load(missing, {}, *h.ctx.kube_svc);
    const std::string told = "Could not open " + missing.string() + ": No such file or directory";
    ImVec2 last{};
    auto body = [&] {
        host_window([&] {
            h.view->show(h.ctx);
            last = ImGui::GetItemRectSize();
        });
    };
    // Frames are drawn until a toast appears, or for at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.ctx.toasts.empty() && std::chrono::steady_clock::now() < deadline) {
        h.ui.frame(body);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(h.ctx.toasts.items().size(), 1u);
    EXPECT_EQ(h.ctx.toasts.items()[0].level, ToastLevel::Error);
    EXPECT_EQ(h.ctx.toasts.items()[0].text, told);
    // The label, not the spinner that fills the free space.
    h.ui.frame(body);
    // The last item now has the height of one line of the error text, not of the spinner.
    EXPECT_EQ(last.y, ImGui::CalcTextSize(told.c_str()).y);
    EXPECT_EQ(h.ctx.toasts.items().size(), 1u) << "told once";

    // A notice of a stream that reads on: a toast, and the rows stay in view.
    auto notices = std::make_shared<StreamNotices>();
    h.attach_stream(3, notices);
    // The text is passed through unchanged, as the next check shows.
    notices->tell("The log stream of pod/container web/app was cut: reset; attaching again", false);
    h.frame();
    ASSERT_EQ(h.ctx.toasts.items().size(), 2u);
    EXPECT_EQ(h.ctx.toasts.items()[1].text,
              "The log stream of pod/container web/app was cut: reset; attaching again");
    // The three rows of the new stream stay drawn, 0 to 2.
    EXPECT_EQ(h.view->visible_range(), (std::pair<std::size_t, std::size_t>{0, 2}));
}

struct NavigationTest : ::testing::Test {
    TabHarness h;
    void SetUp() override {
        // The pointer sits inside the tab because keys count only while it is there; the two
        // frames end with row 999 drawn, that is, following at the end.
        h.attach_stream(1000);
        h.ui.mouse_move({400, 400});
        h.frame();
        h.frame();
        ASSERT_EQ(h.view->visible_range().second, 999u);
    }
    // The top row after a press, with the given rows drawn in the frame before.
    std::size_t top_after(int scancode, std::size_t s, std::size_t e) {
        // Overwrites the range the last frame recorded, so the key steps from the given rows.
        h.view->table().visible_range = VisibleRange{s, e};
        return h.press(scancode);
    }
};

TEST_F(NavigationTest, PagesAndArrowsStepFromTheRowsDrawnLastFrame) {
    // Page Down puts the last drawn row, 140, at the top.
    EXPECT_EQ(top_after(SDL_SCANCODE_PAGEDOWN, 100, 140), 140u);
    EXPECT_FALSE(h.view->follow());
    // Page Up moves back by the drawn span: 140 - 100 = 40, so the new top is 100 - 40 = 60.
    EXPECT_EQ(top_after(SDL_SCANCODE_PAGEUP, 100, 140), 60u);
    // From rows 10 to 40, 10 - 30 would go below zero, so the top clamps to 0.
    EXPECT_EQ(top_after(SDL_SCANCODE_PAGEUP, 10, 40), 0u);
    // The arrows step a single row from the top of the drawn range.
    EXPECT_EQ(top_after(SDL_SCANCODE_DOWN, 100, 140), 101u);
    EXPECT_EQ(top_after(SDL_SCANCODE_UP, 100, 140), 99u);
}

TEST_F(NavigationTest, KeysWithNothingToDoLeaveFollowingOn) {
    // At the end of the list Page Down and Down have nowhere to go; at the top Up has none.
    const std::size_t top = h.view->table().top_row();
    for (int key : {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_DOWN}) {
        // The range already ends at row 999, so the top stays where it was and following stays on.
        EXPECT_EQ(top_after(key, top, 999), top);
        EXPECT_TRUE(h.view->follow());
    }
    h.view->table().visible_range = VisibleRange{0, 30};
    // Up from a top of 0 has nowhere to go; the request is checked after the key-down frame,
    // before the key is released.
    h.ui.key_down(SDL_SCANCODE_UP);
    h.frame();
    EXPECT_FALSE(h.view->table().scroll_request);
    h.ui.key_up(SDL_SCANCODE_UP);
    EXPECT_TRUE(h.view->follow());
}

TEST_F(NavigationTest, KeysAreIgnoredWhileThePointerIsOutsideTheTab) {
    // The pointer moves outside the host window before the press frames are drawn.
    h.ui.mouse_move({-50, -50});
    const std::size_t top = h.view->table().top_row();
    EXPECT_EQ(top_after(SDL_SCANCODE_PAGEUP, 100, 140), top);
    EXPECT_TRUE(h.view->follow());
}

TEST_F(NavigationTest, CtrlFAsksForTheSearchBox) {
    // Ctrl is held for both frames of the F press.
    h.ui.key_mods(true);
    h.press(SDL_SCANCODE_F);
    h.ui.key_mods(false);
    // The toolbar drawn in the same frame took the request: the search box has the focus.
    EXPECT_FALSE(h.view->search_box_focus_pending());
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // A nonzero text-input id that is also the active id means a text field, the search box, is
    // being edited.
    EXPECT_NE(g.InputTextState.ID, 0u);
    EXPECT_EQ(g.ActiveId, g.InputTextState.ID);
}

TEST_F(NavigationTest, TheWheelStopsFollowingAndTheSwitchResumesIt) {
    // One notch up scrolls away from the bottom, and from then on 50 new rows leave the top where
    // it was.
    h.ui.wheel(1.0f);
    h.frame();
    EXPECT_FALSE(h.view->follow());
    const std::size_t top = h.view->table().top_row();
    h.add_rows(50);
    h.frame();
    EXPECT_EQ(h.view->table().top_row(), top);

    // "Scroll to bottom" switched on: one jump to the last row, then new rows stay in view.
    h.view->set_follow(true);
    // One frame after switching following back on, the last row, 1000 + 50 - 1 = 1049, is drawn
    // and the request has been used up.
    h.frame();
    EXPECT_EQ(h.view->visible_range().second, 1049u);
    EXPECT_FALSE(h.view->scroll_to_bottom_request());
    h.add_rows(10);
    h.frame();
    // Ten more rows keep the end in view: 1059.
    EXPECT_EQ(h.view->visible_range().second, 1059u);
}

TEST_F(NavigationTest, ClickingARowOpensItsDetailsAndEscapeClosesThem) {
    h.view->table().visible_range = VisibleRange{500, 530};
    // Page Down from rows 500 to 530 puts row 530 at the top.
    ASSERT_EQ(h.press(SDL_SCANCODE_PAGEDOWN), 530u);  // row 530 at the top
    // Middle of the third visible row: two 22 px rows plus half a row below the body top, so row
    // 530 + 2 = 532.
    const float y = h.view->table().body_top() + 22.0f * 2 + 11.0f;
    ImGuiTable* t = main_table(*h.view);
    ASSERT_NE(t, nullptr);
    const float content_x = t->Columns[t->ColumnsCount - 1].MinX + 6;  // Line, Matches, Content
    // The click is delivered through frames of the same body.
    h.ui.click({content_x, y}, h.body());
    EXPECT_TRUE(h.view->detail_view().open);
    EXPECT_EQ(h.view->detail_view().start_row, 532u);
    ASSERT_TRUE(h.view->detail_view().text);
    EXPECT_EQ(h.view->detail_view().text->substr(0, 9), "line 532\n");
    // The tab consumes the clicked row once it has opened the details.
    EXPECT_FALSE(h.view->table().clicked_row);
    ASSERT_TRUE(h.view->detail_view().placement);
    EXPECT_EQ(h.view->detail_view().placement->width, 1000.0f);
    EXPECT_EQ(h.view->detail_view().placement->height, 400.0f);

    // Escape closes the window but keeps its text.
    h.press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(h.view->detail_view().open);
    EXPECT_TRUE(h.view->detail_view().text);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] what the toolbar asks for
// ---------------------------------------------------------------------------------------------

CustomColumnConfig column_set(std::string pattern) {
    // Each entry's two flags come back in the expected ColumnDefs of the next test, and the Line
    // entry's own name is not used there.
    CustomColumnConfig set{"levels", std::move(pattern), {}};
    set.column_data.push_back(
        CustomColumnData{Uuid::new_v4(), LogColumn::line(), true, false, "ignored name", {}});
    set.column_data.push_back(CustomColumnData{Uuid::new_v4(), LogColumn::custom("A"), true, true, "A", {}});
    set.column_data.push_back(
        CustomColumnData{Uuid::new_v4(), LogColumn::custom("B"), false, false, "B", {}});
    set.column_data.push_back(
        CustomColumnData{Uuid::new_v4(), LogColumn::content(), false, false, "Content", {}});
    return set;
}

TEST(LogTabColumns, ASetBecomesTheColumnsAndGoesToTheProcessor) {
    TabHarness h;
    h.attach_stream(3);
    // The menu keeps a copy of the columns, which is expected to follow the applied set as well.
    h.view->column_menu_copy();  // the column menu is open
    // The named groups A and B match the two custom entries.
    h.view->apply_column_config(h.ctx, column_set("(?<A>\\w+) (?<B>\\w+)"));
    const std::vector<ColumnDef> expected{
        ColumnDef::line(true),
        ColumnDef::make("A", LogColumn::custom("A"), ColumnWidth::automatic(80.0f), true, true),
        ColumnDef::make("B", LogColumn::custom("B"), ColumnWidth::automatic(80.0f), false, false),
        ColumnDef::content(false),
    };
    EXPECT_EQ(h.view->columns(), expected);
    EXPECT_EQ(h.view->menu_columns(), expected);
    // Applying a set raises reset_state on the table.
    EXPECT_TRUE(h.view->table().reset_state);
    // Exactly one message, a SetColumnRegex carrying the pattern unchanged.
    auto msg = h.next_msg();
    ASSERT_TRUE(msg);
    auto* set = std::get_if<WorkerMsg::SetColumnRegex>(&msg->value);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->regex.pattern(), "(?<A>\\w+) (?<B>\\w+)");
    EXPECT_TRUE(h.ctx.toasts.empty());
}

TEST(LogTabColumns, ASetWhosePatternDoesNotCompileIsRefused) {
    TabHarness h;
    h.attach_stream(3);
    test::LogCapture log;
    const auto before = h.view->columns();
    // The group is never closed, so the pattern fails to compile.
    h.view->apply_column_config(h.ctx, column_set("(?<A>\\w+"));
    EXPECT_EQ(h.view->columns(), before);
    // A refused set leaves the columns, the table state and the queue untouched, and reports once
    // as a toast and once in the log.
    EXPECT_FALSE(h.view->table().reset_state);
    EXPECT_FALSE(h.next_msg());
    ASSERT_EQ(h.ctx.toasts.items().size(), 1u);
    EXPECT_EQ(h.ctx.toasts.items()[0].level, ToastLevel::Error);
    EXPECT_NE(h.ctx.toasts.items()[0].text.find("Failed to apply custom columns: "), std::string::npos);
    EXPECT_NE(log.take().find("ERROR [veltra::log_view]"), std::string::npos);
    h.frame();  // and the tab goes on
}

// A set of 65 named groups, as from the editor or a hand-edited settings file: the tab shows the
// first 64 columns, says so in one error toast, and goes on.
TEST(LogTabColumns, ASetOfMoreColumnsThanATableHoldsShowsTheFirstSixtyFour) {
    TabHarness h;
    h.attach_stream(3);
    std::string pattern;
    CustomColumnConfig set{"wide", "", {}};
    // 65 groups, each matching an entry; only the first entry has the second flag set.
    for (int i = 0; i < 65; ++i) {
        const std::string g = "g" + std::to_string(i);
        pattern += "(?<" + g + ">\\w*)";
        set.column_data.push_back(
            CustomColumnData{Uuid::new_v4(), LogColumn::custom(g), true, i == 0, g, {}});
    }
    set.regex = pattern;
    test::LogCapture log;
    h.view->apply_column_config(h.ctx, set);
    // The tab keeps all 65 definitions, while the drawn table holds 64.
    EXPECT_EQ(h.view->columns().size(), 65u);
    // Two frames: the table exists once it has been drawn, and the warning is still told only
    // once.
    h.frame();
    h.frame();
    ASSERT_NE(main_table(*h.view), nullptr);
    EXPECT_EQ(main_table(*h.view)->ColumnsCount, 64);
    ASSERT_EQ(h.ctx.toasts.items().size(), 1u);
    EXPECT_EQ(h.ctx.toasts.items()[0].level, ToastLevel::Error);
    EXPECT_NE(h.ctx.toasts.items()[0].text.find("only the first 64 of 65"), std::string::npos);
    EXPECT_NE(log.take().find("Too many columns"), std::string::npos);
}

TEST(LogTabColumns, AGoneProcessorIsLoggedAndTheColumnsChangeAllTheSame) {
    TabHarness h;
    h.attach_stream(1);
    // Dropping the receiver makes the send of the new regex fail.
    h.rx.reset();
    test::LogCapture log;
    h.view->apply_column_config(h.ctx, column_set("(?<A>\\w+)"));
    // The four columns are applied even though the send failed.
    EXPECT_EQ(h.view->columns().size(), 4u);
    EXPECT_NE(log.take().find("Failed to extract column data: "), std::string::npos);
}

TEST(LogTabRequests, ClearEmptiesRowsAndFindingsAndKeepsTheSearches) {
    TabHarness h;
    h.attach_stream(20);
    auto search = test::make_search("Errors", Color32::rgb(200, 0, 0));
    {
        auto state = h.svc->write();
        // The search gets the first row as its single finding, and minute 60 gets a count of 1.
        state->add_search_with_findings(search, {h.rows->read()->front()});
        state->timeline[search][60] = 1;
        state->minutes.insert(60);
    }
    // The first field asks for the clear.
    h.view->carry_out(h.ctx, ToolbarRequests{true, std::nullopt, std::nullopt});
    EXPECT_EQ(h.view->get_row_count(), 0u);
    auto state = h.svc->read();
    ASSERT_EQ(state->searches.size(), 1u);
    ASSERT_EQ(state->findings.size(), 1u);
    // The search and its findings entry stay, with the entry emptied; the timeline goes and the
    // minute set is kept.
    EXPECT_TRUE(state->findings.begin()->second.empty());
    EXPECT_TRUE(state->timeline.empty());
    EXPECT_EQ(state->minutes.size(), 1u);
}

TEST(LogTabRequests, APickedSavedSearchIsSentWithANewId) {
    TabHarness h;
    h.attach_stream(1);
    SavedSearch saved{Uuid::new_v4(), "Errors", *Regex::compile("(?i)error"), Color32::rgb(1, 2, 3), U'!',
                      true,           false};
    // The third field carries the picked saved search.
    h.view->carry_out(h.ctx, ToolbarRequests{false, std::nullopt, saved});
    auto msg = h.next_msg();
    ASSERT_TRUE(msg);
    auto* add = std::get_if<WorkerMsg::AddSearch>(&msg->value);
    ASSERT_NE(add, nullptr);
    // The search is sent as a new one with a new id, keeping the saved name, icon and colour.
    EXPECT_NE(add->search->id, saved.id);
    EXPECT_EQ(add->search->label.read()->name, "Errors");
    EXPECT_EQ(add->search->label.read()->icon, U'!');
    EXPECT_EQ(add->search->label.read()->color, Color32::rgb(1, 2, 3));

    // Without a stream the pick is dropped.
    TabHarness none;
    // Nothing is asserted here: the call only has to return without a stream.
    none.view->carry_out(none.ctx, ToolbarRequests{false, std::nullopt, saved});
}

TEST(LogTabRequests, ApplyingASetFromTheMenuGoesThroughApplyColumnConfig) {
    TabHarness h;
    h.attach_stream(1);
    // A menu ApplyConfig action goes the same way as a direct apply: four columns and one message
    // to the processor.
    h.view->carry_out(
        h.ctx,
        ToolbarRequests{false, CustomColumnAction{CustomColumnAction::ApplyConfig{column_set("(?<A>x)")}},
                        std::nullopt});
    EXPECT_EQ(h.view->columns().size(), 4u);
    EXPECT_TRUE(h.next_msg());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] titles and hover texts
// ---------------------------------------------------------------------------------------------

TEST(LogTabTitle, FileTabsAreTitledAfterTheFile) {
    // The title is the last path component: with a trailing slash that is the folder name, while a
    // name that is not valid UTF-8, the root and ".." give "File".
    EXPECT_EQ(file_tab_title("/var/log/app.log"), "app.log");
    EXPECT_EQ(file_tab_title("app.log"), "app.log");
    EXPECT_EQ(file_tab_title("/var/log/"), "log");
    EXPECT_EQ(file_tab_title("/tmp/\xff\xfe.log"), "File");
    EXPECT_EQ(file_tab_title("/"), "File");
    EXPECT_EQ(file_tab_title("/tmp/.."), "File");
}

TEST(LogTabTitle, LoadingAFileStartsItsStreamAndTitlesTheTab) {
    TabHarness h;
    // The folder is named after the process id, so parallel test processes do not share it.
    const auto dir = std::filesystem::temp_directory_path() / ("veltra_tab_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "app.log";
    std::ofstream(path) << "first\nsecond\nthird\n";
    // Loading sets the title and the hover text at once, before any row has been read.
    h.view->load(path, {}, *h.ctx.kube_svc);
    EXPECT_EQ(h.view->title().text, "app.log");
    EXPECT_EQ(h.view->title().text, "app.log");
    EXPECT_EQ(h.view->details(), "app.log");
    // Rows arrive from the stream outside this thread, so the test waits up to 20 seconds for
    // three of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.view->get_row_count() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(h.view->get_row_count(), 3u);
    // The view is reset before the folder is removed.
    h.view.reset();  // stops the stream
    std::filesystem::remove_all(dir);
}

TEST(LogTabTitle, KubernetesHoverTextListsPodsByNamespace) {
    TabHarness h(true);
    // A Kubernetes tab has no hover text until it has a source.
    EXPECT_EQ(h.view->details(), std::nullopt);
    LoadPodsData data;
    data.kube_context = "kind-dev";
    data.pods.push_back(PodData{std::nullopt, "web-1", "shop", false, {"app", "proxy"}, PodState::Running});
    data.pods.push_back(PodData{std::nullopt, "web-2", "shop", false, {"app"}, PodState::Running});
    data.pods.push_back(PodData{std::nullopt, "db-0", "data", false, {"postgres"}, PodState::Running});
    // The text lists the context, then each namespace in the order it first appears, each pod
    // under it and each container under its pod, with pods and containers marked by different
    // symbols.
    h.view->set_source(data);
    std::optional<std::vector<TextRun>> runs;
    // The runs are built inside a frame because they need the current font.
    h.ui.frame([&] { runs = h.view->details_runs(); });
    EXPECT_EQ(h.view->details(),
              "kind-dev\nshop\n\u2630 web-1\n\u26ED app\n\u26ED proxy\n\u2630 web-2\n\u26ED app\n"
              "data\n\u2630 db-0\n\u26ED postgres");
    ASSERT_TRUE(runs);
    // 1 context + 2 namespaces + 3 pods + 4 containers = 10 runs.
    ASSERT_EQ(runs->size(), 10u);
    const float body = 14.0f;  // a context without the program's fonts
    EXPECT_EQ((*runs)[0].font.size, 14.0f);
    EXPECT_EQ((*runs)[0].color, Color32::rgb(160, 160, 160));
    // Indents step by level: namespace 0, pod 14 / 2 = 7, container 14 × 1.5 = 21.
    EXPECT_EQ((*runs)[1].leading_space, 0.0f);         // shop
    EXPECT_EQ((*runs)[2].leading_space, body / 2);     // web-1
    EXPECT_EQ((*runs)[3].leading_space, body * 1.5f);  // app
    EXPECT_EQ((*runs)[9].font.size, body);
}

TEST(LogTabClose, OnCloseForgetsTheSubscription) {
    TabHarness h;
    test::LogCapture log;
    const auto id = h.view->subscription().id;
    // The tab registered its subscription with the app context when it was built.
    ASSERT_TRUE(h.ctx.subscribers.contains(id));
    // Closing removes that id from the subscribers and writes a log record.
    h.view->on_close(h.ctx);
    EXPECT_FALSE(h.ctx.subscribers.contains(id));
    EXPECT_NE(log.take().find("Closing log view"), std::string::npos);
}

}  // namespace
}  // namespace veltra
