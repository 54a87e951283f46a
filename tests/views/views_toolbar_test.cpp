// The log tab's toolbar: literal and regular-expression searches from the search box, the box
// emptied on focus, the list of active searches (picking opens one findings window, a middle
// click removes), following, clearing, the column menu and the save button.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <SDL2/SDL_scancode.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/dialog/file_dialog.hpp"
#include "platform/runtime/watch.hpp"
#include "support/imgui_headless.hpp"
#include "views/app_view.hpp"
#include "views/log_view.hpp"
#include "views/log_view_toolbar.hpp"
#include "views/style.hpp"
#include "views/timeline_view.hpp"
#include "views/view_controls.hpp"
#include "views/views_test_util.hpp"

namespace veltra {
namespace {

TEST(ToolbarPattern, LiteralTextIsEscapedAndCaseInsensitive) {
    struct Case {
        const char* text;
        const char* pattern;
    };
    const Case cases[] = {
        {"a.b", "(?i)a\\.b"},
        {"a\\b", "(?i)a\\\\b"},
        {"\\.", "(?i)\\\\\\."},  // the backslash added for the dot is not doubled again
        {"+*?^$()[]{}|.", "(?i)\\+\\*\\?\\^\\$\\(\\)\\[\\]\\{\\}\\|\\."},
        {"plain words", "(?i)plain words"},
        {"", "(?i)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(literal_search_pattern(c.text), c.pattern) << c.text;
        EXPECT_TRUE(Regex::compile(c.pattern)) << c.pattern;
    }
    const Regex dot = *Regex::compile(literal_search_pattern("a.b"));
    EXPECT_TRUE(dot.is_match("A.B"));
    EXPECT_FALSE(dot.is_match("axb"));
    const Regex slash = *Regex::compile(literal_search_pattern("a\\b"));
    EXPECT_TRUE(slash.is_match("xA\\By"));
    EXPECT_FALSE(slash.is_match("a b"));
    // Every special character stands for itself.
    EXPECT_TRUE(Regex::compile(literal_search_pattern("(x|y)+?"))->is_match("(X|Y)+?"));

    EXPECT_EQ(search_pattern("a.b", 1), "a.b");
    EXPECT_EQ(search_pattern("a.b", 0), "(?i)a\\.b");
}

// A tab with a stream of our own: the test holds the processor's end of the queue.
struct Tab {
    test::HeadlessImGui gui;
    AppCtx ctx{nullptr, make_shared_config(AppConfig::fresh())};
    // Both outlive the view, whose stream handle signals and sends Stop when released.
    test::TabState state;
    std::optional<WatchReceiver<bool>> stop_rx;
    std::unique_ptr<LogView> view;
    ToolbarRequests requests;

    explicit Tab(bool is_k8s = false) : view(std::make_unique<LogView>(ctx, is_k8s)) {
        auto [stop_tx, stop] = make_watch(false);
        stop_rx.emplace(std::move(stop));
        view->attach(
            LogStreamData(std::move(stop_tx), std::make_shared<RwLock<bool>>(false), state.rows, state.svc));
        state.rows->write()->push_back(test::views_row("one row"));
    }

    std::function<void()> body = [this] {
        test::views_host([this] {
            requests = ToolbarRequests{};
            auto rows = view->log_stream()->data->read();
            view->toolbar(ctx, state.svc, requests);
        });
    };
    void frame() { gui.frame(body); }
    void click(ImVec2 at, int button = 0) { gui.click(at, body, button); }
    void press(int key) { gui.press(key, body); }

    // The controls of the row, left to right, and where each one is.
    struct Control {
        std::string what;
        float width;
    };
    std::vector<Control> controls() const {
        const auto selectable = [](const char* glyph) {
            const StyledText g = icon(glyph);
            ImFont* f = font_for(font_id_of(g));
            return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, g.text.c_str()).x;
        };
        std::vector<Control> out{{"columns", icon_button_width(icon("\uEB43"))}};
        if (view->is_k8s()) {
            out.push_back({"timeline", selectable("\uEA17")});
            out.push_back({"save", icon_button_width(icon("\uEB1A"))});
        }
        out.push_back({"clear", icon_button_width(icon("\uE9D7"))});
        out.push_back({"follow", selectable("\uE947")});
        out.push_back({"saved", icon_button_width(icon("\uEBDD"))});
        out.push_back({"search", 280.0f});
        out.push_back({"mode0", selectable("\uED57")});
        out.push_back({"mode1", selectable("\uE987")});
        return out;
    }
    ImVec2 control(std::string_view what) {
        ImVec2 at;
        gui.frame([&] {
            body();
            ImGuiWindow* host = ImGui::FindWindowByName("views_host");
            float x = host->DC.CursorStartPos.x;
            for (const Control& c : controls()) {
                if (c.what == what) {
                    at = {x + c.width / 2.0f, host->DC.CursorStartPos.y + 6.0f};
                    return;
                }
                x += c.width + ImGui::GetStyle().ItemSpacing.x;
            }
            ADD_FAILURE() << "no control " << what;
        });
        return at;
    }

    // The labels of the active searches: their texts as the toolbar writes them.
    ImVec2 search_label(const std::vector<std::string>& texts, std::size_t which) {
        ImVec2 at;
        gui.frame([&] {
            body();
            // They follow the controls in the toolbar's row.
            ImGuiWindow* host = ImGui::FindWindowByName("views_host");
            float x = host->DC.CursorStartPos.x;
            for (const Control& c : controls()) x += c.width + ImGui::GetStyle().ItemSpacing.x;
            const float s = get_body_font_size();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const TextRun runs[] = {
                    TextRun{"\u23FA", FontId{s, FontFamily::Proportional}, std::nullopt, 0.0f},
                    TextRun{texts[i], FontId{s, FontFamily::Proportional}, std::nullopt, 2.0f}};
                const ImVec2 size = text_runs_size(runs);
                if (i == which) {
                    at = {x + size.x / 2.0f, host->DC.CursorStartPos.y + size.y / 2.0f};
                    return;
                }
                x += size.x + ImGui::GetStyle().ItemSpacing.x;
            }
        });
        return at;
    }

    void type_search(const char* text) {
        click(control("search"));
        gui.text_input(text);
        frame();
        press(SDL_SCANCODE_RETURN);
    }
};

TEST(Toolbar, LiteralSearchIsQueuedUnderItsTypedNameAndEmptiesTheBox) {
    Tab t;
    t.type_search("a.b");
    auto msg = t.state.rx.try_recv();
    ASSERT_TRUE(msg);
    auto* add = std::get_if<WorkerMsg::AddSearch>(&msg->value);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->search->regex.pattern(), "(?i)a\\.b");
    EXPECT_EQ(add->search->label.read()->name, "a.b");
    EXPECT_EQ(add->search->label.read()->icon, U'\u23FA');
    EXPECT_EQ(t.view->search_text(), "");

    t.type_search("a\\b");
    msg = t.state.rx.try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<WorkerMsg::AddSearch>(msg->value).search->regex.pattern(), "(?i)a\\\\b");
}

TEST(Toolbar, BadRegexStaysInTheBoxWithItsRecord) {
    test::ViewsLog log;
    ASSERT_TRUE(log.installed());
    Tab t;
    t.click(t.control("mode1"));
    EXPECT_EQ(t.view->search_mode(), 1);
    t.type_search("a(");
    EXPECT_FALSE(t.state.rx.try_recv());
    EXPECT_EQ(t.view->search_text(), "a(");
    const std::string records = log.take();
    EXPECT_NE(records.find("ERROR [veltra::log_view]"), std::string::npos) << records;
    EXPECT_NE(records.find("Failed to search: missing ): a("), std::string::npos) << records;
    ASSERT_EQ(t.ctx.toasts.items().size(), 1u);
    EXPECT_EQ(t.ctx.toasts.items()[0].level, ToastLevel::Error);
    EXPECT_EQ(t.ctx.toasts.items()[0].text, "Failed to search: missing ): a(");

    // In mode 0 the same text is a literal search: the box keeps it when it is clicked again.
    t.click(t.control("mode0"));
    EXPECT_EQ(t.view->search_mode(), 0);
    t.click(t.control("search"));
    EXPECT_EQ(t.view->search_text(), "a(");
    t.press(SDL_SCANCODE_RETURN);
    auto msg = t.state.rx.try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<WorkerMsg::AddSearch>(msg->value).search->regex.pattern(), "(?i)a\\(");
    EXPECT_EQ(t.view->search_text(), "");
}

// The person clicks back into the box after a failed pattern and mends it there. Only that one
// focus keeps the text: a text left unsubmitted is emptied by the next focus as always.
TEST(Toolbar, AFailedPatternIsMendedInTheBoxAfterAClick) {
    Tab t;
    t.click(t.control("mode1"));
    t.type_search("level=(error");
    EXPECT_FALSE(t.state.rx.try_recv());
    ASSERT_EQ(t.view->search_text(), "level=(error");

    t.click(t.control("search"));
    EXPECT_EQ(t.view->search_text(), "level=(error");
    t.press(SDL_SCANCODE_END);
    t.gui.text_input(")");
    t.frame();
    EXPECT_EQ(t.view->search_text(), "level=(error)");
    t.click(t.control("clear"));  // away without Enter
    t.click(t.control("search"));
    EXPECT_EQ(t.view->search_text(), "") << "an unsubmitted text outlived the focus";

    // Failing twice keeps it twice; the mended pattern is searched and the box empties.
    t.gui.text_input("level=(error");
    t.frame();
    t.press(SDL_SCANCODE_RETURN);
    t.click(t.control("search"));
    t.press(SDL_SCANCODE_END);
    t.gui.text_input("|warn");
    t.frame();
    t.press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(t.state.rx.try_recv());
    ASSERT_EQ(t.view->search_text(), "level=(error|warn");
    t.click(t.control("search"));
    t.press(SDL_SCANCODE_END);
    t.gui.text_input(")");
    t.frame();
    t.press(SDL_SCANCODE_RETURN);
    auto msg = t.state.rx.try_recv();
    ASSERT_TRUE(msg);
    EXPECT_EQ(std::get<WorkerMsg::AddSearch>(msg->value).search->regex.pattern(), "level=(error|warn)");
    EXPECT_EQ(t.view->search_text(), "");
    EXPECT_EQ(t.ctx.toasts.items().size(), 3u);
}

TEST(Toolbar, FocusEmptiesAnUnsubmittedTextAndEnterWithAnEmptyBoxStartsNothing) {
    Tab t;
    t.view->set_search_text("typed earlier");
    t.view->focus_search_box();  // Ctrl+F over the tab
    t.frame();
    EXPECT_FALSE(t.view->search_box_focus_pending());
    t.frame();  // ImGui hands the focus over in the frame after the request
    EXPECT_EQ(t.view->search_text(), "");
    t.gui.text_input("x");
    t.frame();
    EXPECT_EQ(t.view->search_text(), "x");  // typed into the emptied box, not appended
    t.press(SDL_SCANCODE_BACKSPACE);
    t.press(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(t.state.rx.try_recv());
}

// The search box is 280 points wide: twice as many pixels at zoom 2.
TEST(Toolbar, TheSearchBoxKeepsItsWidthInPoints) {
    Tab t;
    for (const float zoom : {1.0f, 2.0f}) {
        ImGui::GetIO().FontGlobalScale = zoom;
        t.frame();
        ImGuiWindow* host = ImGui::FindWindowByName("views_host");
        ASSERT_NE(host, nullptr);
        const ImGuiID box = host->GetID(("##" + t.view->search_box_id()).c_str());
        const float y = host->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2.0f;
        EXPECT_NEAR(test::hover_width(t.gui, t.body, box, y, host->Pos.x, host->Pos.x + 1200.0f),
                    280.0f * zoom, 3.0f)
            << zoom;
    }
    ImGui::GetIO().FontGlobalScale = 1.0f;
}

TEST(Toolbar, PickingASearchOpensItsWindowAndAMiddleClickRemovesOne) {
    Tab t;
    auto errors = test::views_search("Errors", "error");
    auto warnings = test::views_search("Warnings", "warn");
    {
        auto s = t.state.svc->write();
        std::vector<LogDataPtr> e(12, test::views_row("error")), w(3, test::views_row("warn"));
        s->add_search_with_findings(errors, e);
        s->add_search_with_findings(warnings, w);
    }
    t.frame();
    t.view->findings_view().windows[errors->id].open = true;  // as if picked before
    const std::vector<std::string> labels{"Errors: 12", "Warnings: 3"};

    t.click(t.search_label(labels, 1));
    EXPECT_EQ(t.view->findings_view().selected, warnings->id);
    EXPECT_TRUE(t.view->findings_view().windows[warnings->id].open);
    EXPECT_FALSE(t.view->findings_view().windows[errors->id].open);

    // Again: nothing changes, also not a window the user opened meanwhile.
    t.view->findings_view().windows[errors->id].open = true;
    t.click(t.search_label(labels, 1));
    EXPECT_TRUE(t.view->findings_view().windows[errors->id].open);

    t.click(t.search_label(labels, 0), ImGuiMouseButton_Middle);
    EXPECT_EQ(t.state.search_names(), (std::vector<std::string>{"Warnings"}));
    EXPECT_EQ(t.state.svc->read()->findings.size(), 1u);
}

TEST(Toolbar, FollowingOnRequestsAJumpAndClearIsRequested) {
    Tab t;
    t.view->set_follow(false);
    t.click(t.control("follow"));
    EXPECT_TRUE(t.view->follow());
    EXPECT_EQ(t.view->scroll_to_bottom_request(), true);
    t.click(t.control("follow"));
    EXPECT_FALSE(t.view->follow());
    EXPECT_FALSE(t.view->scroll_to_bottom_request());

    t.click(t.control("clear"));  // the requests of the click's last frame
    EXPECT_TRUE(t.requests.clear);
    t.frame();
    EXPECT_FALSE(t.requests.clear);
}

TEST(Toolbar, ColumnMenuTicksReplaceTheColumnsAndForgetTheWidths) {
    Tab t(true);
    t.click(t.control("columns"));
    ASSERT_TRUE(t.view->menu_columns());
    // Drawn rows: Line, Matches, Timestamp, Pod, Container, Content (Actions is kept, not drawn).
    ImVec2 box;
    t.gui.frame([&] {
        t.body();
        ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
        const ImGuiStyle& st = ImGui::GetStyle();
        const float row = ImGui::GetFrameHeight() + st.ItemSpacing.y;
        const StyledText handle = icon("\uEAAE");
        ImFont* f = font_for(font_id_of(handle));
        const float handle_w = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, handle.text.c_str()).x;
        box = {popup->DC.CursorStartPos.x + handle_w + st.ItemSpacing.x + ImGui::GetFrameHeight() / 2.0f,
               popup->DC.CursorStartPos.y + 2 * row + ImGui::GetFrameHeight() / 2.0f};
    });
    ASSERT_FALSE(t.view->columns()[3].visible);  // Timestamp
    t.view->table().reset_state = false;
    t.click(box);
    EXPECT_EQ(t.view->columns()[3].name, "Timestamp");
    EXPECT_TRUE(t.view->columns()[3].visible);
    EXPECT_EQ(t.view->columns()[0].name, "Actions");
    EXPECT_FALSE(t.view->menu_columns());  // the next opening copies the columns again
    EXPECT_TRUE(t.view->table().reset_state);
}

// The column menu's "Custom columns" submenu: absent without stored sets; with sets, one row per
// set in the order of their keys, whose edit icon asks to edit the set and whose name applies it.
TEST(Toolbar, CustomColumnsSubmenuListsTheSetsByKeyToEditOrApply) {
    Tab t(false);
    // Where the pointer hovers item `id` of `window`, probed down the middle and across.
    auto locate = [&](ImGuiWindow* window, ImGuiID id) -> std::optional<ImVec2> {
        const ImRect r = window->Rect();
        for (float y = r.Min.y + 2; y < r.Max.y; y += 3)
            for (float x = r.Min.x + 2; x < r.Max.x; x += 6) {
                t.gui.mouse_move({x, y});
                t.frame();
                if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2{x, y};
            }
        return std::nullopt;
    };
    auto column_popup = [] { return ImGui::GetCurrentContext()->OpenPopupStack[0].Window; };
    // A popup sizes itself in the frames after it opens.
    auto open_columns = [&] {
        t.click(t.control("columns"));
        t.frame();
        t.frame();
        ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
        ASSERT_GT(column_popup()->Rect().GetHeight(), 60.0f);
    };

    open_columns();
    EXPECT_FALSE(locate(column_popup(), column_popup()->GetID("Custom columns"))) << "a submenu without sets";
    t.gui.mouse_move({1500, 700});
    t.click({1500, 700});  // closes the menu

    CustomColumnConfig b{"beta", "(?<b>.*)", {}}, a{"alpha", "(?<a>.*)", {}};
    t.ctx.config->borrow_mut()->custom_column_config =
        std::map<std::string, CustomColumnConfig>{{"k2", a}, {"k1", b}};
    open_columns();
    const auto entry = locate(column_popup(), column_popup()->GetID("Custom columns"));
    ASSERT_TRUE(entry);
    t.frame();
    ImGuiWindow* sub = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(sub && sub->Active);
    auto id_in = [&](const char* key, const char* label) {
        return ImHashStr(label, 0, ImHashStr(key, 0, sub->ID));
    };
    // Key order: k1 ("beta") above k2 ("alpha").
    const auto beta = locate(sub, id_in("k1", "beta"));
    const auto alpha = locate(sub, id_in("k2", "alpha"));
    ASSERT_TRUE(beta && alpha);
    EXPECT_LT(beta->y, alpha->y);

    t.click(*alpha);
    ASSERT_TRUE(t.requests.custom_column_action);
    auto* apply = std::get_if<CustomColumnAction::ApplyConfig>(&t.requests.custom_column_action->value);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->config.name, "alpha");

    open_columns();
    ASSERT_TRUE(locate(column_popup(), column_popup()->GetID("Custom columns")));
    t.frame();
    sub = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(sub && sub->Active);
    const auto edit = locate(sub, id_in("k1", "\uEC56##edit"));
    ASSERT_TRUE(edit);
    t.click(*edit);
    ASSERT_TRUE(t.requests.custom_column_action);
    auto* editing = std::get_if<CustomColumnAction::EditConfig>(&t.requests.custom_column_action->value);
    ASSERT_NE(editing, nullptr);
    EXPECT_EQ(editing->key, "k1");
    EXPECT_EQ(editing->config.name, "beta");
}

// Escape, handled before the toolbar draws as the frame loop does, closes the column menu, and its
// "Custom columns" submenu together with it, and changes nothing else: the columns stay as they were
// and no set is applied or edited.
TEST(Toolbar, EscapeClosesTheColumnMenuAndItsSubmenu) {
    Tab t(true);
    const std::function<void()> toolbar = t.body;
    t.body = [toolbar] {
        close_popup_on_escape();
        toolbar();
    };
    t.ctx.config->borrow_mut()->custom_column_config =
        std::map<std::string, CustomColumnConfig>{{"k1", CustomColumnConfig{"levels", "(?<a>.*)", {}}}};
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const std::vector<ColumnDef> columns = t.view->columns();
    const auto nothing_else_changed = [&] {
        EXPECT_EQ(g.OpenPopupStack.Size, 0);
        ASSERT_EQ(t.view->columns().size(), columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) {
            EXPECT_EQ(t.view->columns()[k].column, columns[k].column);
            EXPECT_EQ(t.view->columns()[k].visible, columns[k].visible);
        }
        EXPECT_FALSE(t.view->table().reset_state);
        EXPECT_FALSE(t.requests.custom_column_action);
    };
    const auto open_columns = [&] {
        t.click(t.control("columns"));
        t.frame();
        t.frame();
        ASSERT_EQ(g.OpenPopupStack.Size, 1);
    };

    open_columns();
    t.press(SDL_SCANCODE_ESCAPE);
    nothing_else_changed();

    // With the submenu open under the pointer; the pointer stays on its entry afterwards.
    open_columns();
    ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    const ImGuiID entry = menu->GetID("Custom columns");
    const ImRect r = menu->Rect();
    for (float y = r.Min.y + 2; y < r.Max.y && g.HoveredId != entry; y += 3) {
        t.gui.mouse_move({r.Min.x + 30.0f, y});
        t.frame();
    }
    t.frame();
    ASSERT_EQ(g.OpenPopupStack.Size, 2);
    t.press(SDL_SCANCODE_ESCAPE);
    nothing_else_changed();
    for (int i = 0; i < 3; ++i) t.frame();
    nothing_else_changed();
}

TEST(Toolbar, DraggingContentAboveLineMovesItThereAndKeepsTheHiddenEntryFirst) {
    Tab t(true);
    t.click(t.control("columns"));
    // Handles of the drawn rows: Line (0) ... Content (5).
    auto handle = [&](int row) {
        ImVec2 at;
        t.gui.frame([&] {
            t.body();
            ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
            const float pitch = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y;
            at = {popup->DC.CursorStartPos.x + 3.0f, popup->DC.CursorStartPos.y +
                                                         pitch * static_cast<float>(row) +
                                                         ImGui::GetFrameHeight() / 2.0f};
        });
        return at;
    };
    const ImVec2 from = handle(5), to = handle(0);
    t.gui.mouse_move(from);
    t.frame();
    t.gui.mouse_down();
    t.frame();
    for (int step = 1; step <= 12; ++step) {
        const float f = static_cast<float>(step) / 12.0f;
        t.gui.mouse_move({from.x, from.y + (to.y - 6.0f - from.y) * f});
        t.frame();
    }
    t.gui.mouse_up();
    t.frame();
    std::vector<std::string> names;
    for (const auto& c : t.view->columns()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Actions", "Content", "Line", "Matches", "Timestamp", "Pod",
                                               "Container"}));
    EXPECT_FALSE(t.view->menu_columns());
    EXPECT_TRUE(t.view->table().reset_state);
}

// The whole tab frame with the toolbar's parts in it: the timeline switched on shows the chart, and
// a click on it jumps the table to the first row of that minute and stops following.
TEST(ToolbarInTab, TimelineClickJumpsToTheFirstRowOfThatMinute) {
    Tab t(true);
    constexpr std::int64_t kMinute = 1714572300;  // 14:05 UTC
    auto errors = test::views_search("Errors", "error");
    {
        auto rows = t.state.rows->write();
        rows->clear();
        for (int i = 0; i < 300; ++i) {
            const std::int64_t secs = kMinute - 600 + i * 4;  // 13:55 to 14:15, one row every 4 s
            rows->push_back(test::views_timed_row(secs * 1'000'000'000, "error " + std::to_string(i)));
        }
        auto s = t.state.svc->write();
        for (int m = 0; m < 20; ++m) s->minutes.insert(kMinute - 600 + m * 60);
        s->timeline[errors] = {{kMinute, 15}};
        s->add_search_with_findings(errors, {});
    }
    t.click(t.control("timeline"));  // switches the timeline on
    plot::PlotResult drawn;
    bool have_plot = false;
    auto body = [&] { test::views_host([&] { t.view->show(t.ctx); }); };
    t.gui.frame(body);
    t.gui.frame(body);
    // Where the chart is: a frame that lays out the tab's first steps as show() does and draws the
    // chart in its place, under the same id scope, so it reports the geometry and view of the
    // tab's own chart.
    t.gui.frame([&] {
        test::views_host([&] {
            t.view->show_custom_column_editor(t.ctx);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 7.0f);
            (void)t.view->show_findings(t.ctx);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
            ToolbarRequests ignored;
            t.view->toolbar(t.ctx, t.state.svc, ignored);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
            timeline_view::show(*t.state.svc->read(), &drawn);
            have_plot = true;
        });
    });
    ASSERT_TRUE(have_plot);
    const plot::PlotTransform tr(drawn.frame, drawn.bounds);
    ASSERT_TRUE(t.view->follow());
    // The right half of the bar of 14:05.
    t.gui.click({static_cast<float>(tr.screen_x(kMinute + 10.0)), static_cast<float>(tr.screen_y(1.0))},
                body);
    EXPECT_FALSE(t.view->follow());
    // Rows come every 4 s from 13:55: the first of 14:05 is row 150, now at the table's top.
    EXPECT_EQ(t.view->table().top_row(), 150u);
}

// A dialog that answers with a chosen path and remembers what it was asked.
class ScriptedDialog : public FileDialog {
  public:
    explicit ScriptedDialog(std::optional<std::filesystem::path> answer, SaveDialogOptions* asked)
        : answer_(std::move(answer)), asked_(asked) {}
    std::optional<std::filesystem::path> pick_file() override { return std::nullopt; }
    std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override {
        *asked_ = options;
        return answer_;
    }

  private:
    std::optional<std::filesystem::path> answer_;
    SaveDialogOptions* asked_;
};

TEST(Toolbar, SaveAsksForALogfileAndWritesTheRowsOrLogsWhyNot) {
    test::ViewsLog log;
    const auto dir =
        std::filesystem::temp_directory_path() / ("veltra_views_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "out.log";
    {
        std::ofstream old(target);
        old << "old content that is longer than the rows\n";
    }
    SaveDialogOptions asked;
    auto previous = replace_file_dialog(std::make_unique<ScriptedDialog>(target, &asked));
    {
        Tab t(true);
        t.click(t.control("save"));
        EXPECT_EQ(asked.title, "Save File");
        ASSERT_TRUE(asked.filter);
        EXPECT_EQ(asked.filter->name, "Logfile");
        EXPECT_EQ(asked.filter->extensions, (std::vector<std::string>{"log"}));
        EXPECT_TRUE(asked.confirm_overwrite);
    }
    // The writer runs on a detached thread of its own; its last record says it is done.
    std::string records;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (records.find("Done saving to file") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
        records += log.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(records.find("Done saving to file"), std::string::npos) << records;
    std::ifstream in(target);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "one row\n");  // the old, longer content is gone

    // A path that cannot be created: logged, nothing saved.
    replace_file_dialog(std::make_unique<ScriptedDialog>(dir / "missing" / "x.log", &asked));
    {
        Tab t(true);
        t.click(t.control("save"));
    }
    const std::string failed = log.take();
    EXPECT_NE(failed.find("ERROR [veltra::save_log_data_view]"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Failed to write file: "), std::string::npos) << failed;
    replace_file_dialog(std::move(previous));
    std::filesystem::remove_all(dir);
}

TEST(Toolbar, FileTabHasNoTimelineSwitchOrSaveButton) {
    // The search box sits where a row without those two puts it: clicking there focuses it. In a
    // Kubernetes tab that spot is further left than the box.
    Tab file;
    file.view->set_search_text("x");
    file.click(file.control("search"));
    EXPECT_EQ(file.view->search_text(), "");

    Tab k8s(true);
    const ImVec2 file_spot = file.control("search");
    const ImVec2 k8s_spot = k8s.control("search");
    EXPECT_LT(file_spot.x, k8s_spot.x);
    k8s.view->set_search_text("x");
    k8s.click(k8s_spot);
    EXPECT_EQ(k8s.view->search_text(), "");
}

}  // namespace
}  // namespace veltra
