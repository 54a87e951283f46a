// The log tab: its title and loading, then one frame phase by phase, then what the toolbar asked
// for in the frame.
//
// [SECTION] The tab
// [SECTION] The frame
// [SECTION] What the toolbar asked for

#include "views/log_view.hpp"

#include <SDL2/SDL_keycode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "pipeline/constants.hpp"
#include "pipeline/util.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/keys.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/text/utf8.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::log_view";

// Moves the cursor down by h points: space between the parts of the tab.
void add_space(float h) {
    // Scaled by pt(), so spacing follows the UI scale.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(h));
}

bool key_pressed(ImGuiKey key) {
    // IsKeyPressed repeats by default, so holding a navigation key keeps moving.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key));
}

// Linear search by row id. It gives nullopt when the row is not among the current rows, for
// example after a clear.
std::optional<std::size_t> find_row(std::span<const LogDataPtr> rows, const Uuid& id) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->id() == id) return i;
    return std::nullopt;
}

// The first row whose date-time falls in the minute of `picked`.
std::optional<std::size_t> first_row_of_minute(std::span<const LogDataPtr> rows, DateTime picked) {
    // Both sides are cut to the minute, so a pick at 12:34:56 matches the first row stamped
    // anywhere in 12:34. Rows without a date-time are skipped.
    const DateTime minute = timestamp_without_seconds(picked);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto dt = rows[i]->datetime();
        if (dt && timestamp_without_seconds(*dt) == minute) return i;
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The tab
// ---------------------------------------------------------------------------------------------

std::string file_tab_title(const std::filesystem::path& path) {
    // The last component, with trailing separators ignored; "." and ".." name no file.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // "/var/log/app.log/" loses its trailing slash and gives "app.log". A bare "/" is kept by the
    // size > 1 guard, its last component is empty, and the title becomes "File".
    const std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    // Names that are not valid UTF-8 also fall back to "File", so the tab never draws broken text.
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "File";
    return last;
}

// Each pod name is split at every dash. With three or more pieces the last two are dropped from
// the main part and the very last is put in brackets: "web-api-5d8f7-x2k9q" gives "web-api
// (x2k9q)". Names with fewer pieces stay whole, and several pods are joined with " / ".
std::string pod_title(const LoadPodsData& request) {
    std::string title;
    for (std::size_t i = 0; i < request.pods.size(); ++i) {
        const std::string& name = request.pods[i].name;
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        for (;;) {
            const std::size_t dash = name.find('-', start);
            pieces.emplace_back(
                std::string_view(name).substr(start, dash == std::string::npos ? dash : dash - start));
            if (dash == std::string::npos) break;
            start = dash + 1;
        }
        std::string short_name;
        if (pieces.size() < 3) {
            short_name = name;
        } else {
            for (std::size_t p = 0; p + 2 < pieces.size(); ++p) {
                if (p > 0) short_name += '-';
                short_name += pieces[p];
            }
            short_name += " (";
            short_name += pieces.back();
            short_name += ')';
        }
        if (i > 0) title += " / ";
        title += short_name;
    }
    return title;
}

LogView::LogView(AppCtx& ctx, bool k8s)
    : detail_view_(k8s),
      columns_(default_columns(k8s)),
      custom_columns_view_(k8s),
      hidden_columns_(veltra::hidden_columns()),
      is_k8s_(k8s) {
    // Each view takes a fresh number from ctx.next_id for its search box id and subscribes to the
    // update bus. The subscription is given back in on_close.
    view_number_ = ++ctx.next_id;
    subscription_ = ctx.subscribe_updates();
}

void LogView::load(LogSource source, std::vector<SavedSearch> searches, KubeSvc& kube_svc) {
    // Sets the title before the stream starts. The stream is given a callback that asks the shell
    // for a repaint.
    set_source(source);
    auto repaint = [] { shell::request_repaint(); };
    if (auto* request = std::get_if<LoadPodsData>(&source))
        attach(kube_svc.get_k8s_log_stream(repaint, *request, std::move(searches)));
    else
        attach(kube_svc.get_file_log_stream(repaint, std::get<std::filesystem::path>(std::move(source)),
                                            std::move(searches)));
}

void LogView::set_source(LogSource source) {
    // Only a pod source stores its request, which details_runs lists later.
    if (auto* request = std::get_if<LoadPodsData>(&source)) {
        tab_title_ = pod_title(*request);
        load_pods_data_ = std::move(*request);
    } else {
        tab_title_ = file_tab_title(std::get<std::filesystem::path>(source));
    }
}

void LogView::attach(LogStreamData stream) {
    // The search service is handed on before the stream is stored.
    set_findings_search_svc(stream.search_svc);
    if (log_stream_)
        *log_stream_ = std::move(stream);  // the old stream stops after the new one is in place
    else
        log_stream_.emplace(std::move(stream));
}

std::size_t LogView::get_row_count() const {
    // Takes the row list's read lock just to count; 0 before any stream is attached.
    return log_stream_ ? log_stream_->data->read()->size() : 0;
}

void LogView::apply_column_config(AppCtx& ctx, const CustomColumnConfig& config) {
    if (!log_stream_) return;
    // The search service's write lock is held for the whole call. An invalid regex leaves the
    // columns untouched and is reported in both the log and a toast.
    auto svc = log_stream_->search_svc->write();
    auto regex = compile_regex(config.regex);
    if (!regex) {
        VLOG_ERROR(kTarget, "Failed to apply custom columns: {}", regex.error().message);
        ctx.toasts.error("Failed to apply custom columns: " + regex.error().message);
        return;
    }
    std::vector<ColumnDef> next;
    next.reserve(config.column_data.size());
    for (const CustomColumnData& d : config.column_data) {
        switch (d.ty.kind()) {
            case LogColumn::Kind::Line:
                next.push_back(ColumnDef::line(d.visible));
                break;
            case LogColumn::Kind::Matches:
                next.push_back(ColumnDef::matches(d.visible));
                break;
            case LogColumn::Kind::Timestamp:
                next.push_back(ColumnDef::timestamp(d.visible));
                break;
            case LogColumn::Kind::Actions:
                next.push_back(ColumnDef::actions(d.visible));
                break;
            case LogColumn::Kind::Content:
                next.push_back(ColumnDef::content(d.visible));
                break;
            case LogColumn::Kind::Custom:
                // Only custom columns keep their own name and default flag; they get an automatic
                // width starting at 80.
                next.push_back(
                    ColumnDef::make(d.name, d.ty, ColumnWidth::automatic(80.0f), d.visible, d.is_default));
                break;
        }
    }
    columns_ = std::move(next);
    // The menu's working copy is refreshed only if one exists; otherwise column_menu_copy builds
    // it from the new columns when it is next asked for.
    if (menu_columns_) menu_columns_ = columns_;
    table_.reset_state = true;
    // Control messages never wait for room in the queue, so sending under the lock is safe.
    if (auto sent = svc->tx.send(WorkerMsg::SetColumnRegex{std::move(*regex)}); !sent)
        VLOG_ERROR(kTarget, "Failed to extract column data: {}", sent.error().message);
}

StyledText LogView::title() const {
    return StyledText{tab_title_, {}, std::nullopt, std::nullopt};
}

std::optional<std::vector<TextRun>> LogView::details_runs() const {
    // File views get a single unstyled run holding the title. K8s views without a pod request show
    // no hover text.
    if (!is_k8s_) return std::vector<TextRun>{TextRun{tab_title_, FontId{}, std::nullopt, 0.0f}};
    if (!load_pods_data_) return std::nullopt;
    const float body = get_body_font_size();
    const FontId font{body, FontFamily::Proportional};
    const Color32 text_color = current_visuals().text_color();
    std::vector<TextRun> runs;
    // The context line uses a fixed 14-point grey font, whatever the body size.
    runs.push_back(TextRun{load_pods_data_->kube_context + "\n", FontId{14.0f, FontFamily::Proportional},
                           Color32::rgb(160, 160, 160), 0.0f});
    std::string namespace_before;
    const auto& pods = load_pods_data_->pods;
    for (std::size_t p = 0; p < pods.size(); ++p) {
        const PodData& pod = pods[p];
        // A heading is added whenever the namespace differs from the previous pod's, so pods of
        // one namespace that are not adjacent get the heading again.
        if (pod.namespace_ != namespace_before) {
            runs.push_back(TextRun{pod.namespace_ + "\n", font, text_color, 0.0f});
            namespace_before = pod.namespace_;
        }
        // Pods are indented by half the body size and containers by one and a half times it.
        runs.push_back(TextRun{"\u2630 " + pod.name + "\n", font, text_color, body / 2.0f});
        for (std::size_t c = 0; c < pod.containers.size(); ++c) {
            // The last container of the last pod gets no trailing newline, so the tooltip does not
            // end with an empty line.
            const bool last = p + 1 == pods.size() && c + 1 == pod.containers.size();
            runs.push_back(
                TextRun{"\u26ED " + pod.containers[c] + (last ? "" : "\n"), font, text_color, body * 1.5f});
        }
    }
    return runs;
}

std::optional<std::string> LogView::details() const {
    // The same runs joined as plain text, without fonts, colours or indents.
    auto runs = details_runs();
    if (!runs) return std::nullopt;
    std::string text;
    for (const TextRun& r : *runs) text += r.text;
    return text;
}

void LogView::on_close(AppCtx& ctx) {
    VLOG_INFO(kTarget, "Closing log view");
    // Only the bus subscription is given back here; nothing else is released.
    ctx.unsubscribe(subscription_.id);
}

std::string LogView::search_box_id() const {
    // view_number_ keeps the ImGui id distinct when several tabs each have a search box.
    return "search_box_" + std::to_string(view_number_);
}

void LogView::set_follow(bool on) {
    follow_ = on;
    // Turning follow on also asks for one scroll to the bottom; turning it off drops any pending
    // request.
    if (on)
        scroll_to_bottom_request_ = true;
    else
        scroll_to_bottom_request_.reset();
}

std::vector<ColumnDef>& LogView::column_menu_copy() {
    // Built from the current columns on first use and kept across frames, so the column menu edits
    // a copy.
    if (!menu_columns_) menu_columns_ = columns_;
    return *menu_columns_;
}

std::pair<std::size_t, std::size_t> LogView::visible_range() const {
    // A missing start counts as row 0.
    return {table_.visible_range.start.value_or(0), table_.visible_range.end};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The frame
// ---------------------------------------------------------------------------------------------

void LogView::show(AppCtx& ctx) {
    // The order is fixed: the editor and detail windows first, then findings and keyboard
    // navigation, whose results feed show_stream, and the toolbar's requests last.
    show_custom_column_editor(ctx);
    add_space(7.0f);  // the tab's top margin
    stop_following_on_wheel();
    (void)subscription_.poll();  // the tab reacts to no bus message; it still takes its one per frame
    show_detail_window();
    // Findings are drawn before the table, so a click there can move to a row or open it in the
    // same frame.
    const std::optional<RowAction> findings_action = show_findings(ctx);
    const std::optional<ScrollRequest> target = navigation_target();
    ToolbarRequests requests;
    if (log_stream_)
        show_stream(ctx, findings_action, target, requests);
    else
        ImGui::TextUnformatted("Please select a pod");
    // The row list's read lock is released by now: clearing takes its write lock.
    carry_out(ctx, std::move(requests));
}

// The wheel over the tab: the user reads, the table stops following.
void LogView::stop_following_on_wheel() {
    // Only the wheel turns following off here; keys do it in keyboard_target.
    if (ui_contains_pointer() && ImGui::GetIO().MouseWheel != 0.0f) follow_ = false;
}

void LogView::show_detail_window() {
    if (!log_stream_) return;
    // The read lock is held while the detail window is drawn.
    auto rows = log_stream_->data->read();
    // Placed in the tab's area as it is when the window opens.
    if (!detail_view_.placement || !detail_view_.open) {
        // Recomputed every frame while the window is closed, so it opens over wherever the tab is
        // now.
        const auto [size, pos] = get_rect_center_pos(pt(1000.0f));
        detail_view_.placement = WindowPlacement{size.x, size.y, pos.x, pos.y};
    }
    if (detail_view_.text) {
        if (key_pressed(ImGuiKey_Escape)) detail_view_.open = false;
        // Escape closes the window only while it has text. When show returns true, the detail data
        // is read again from the rows.
        if (detail_view_.show(rows->size())) detail_view_.set_detail_log_data(*rows);
    }
}

// Every key that acts turns following off. Each check overwrites target, so with several keys down
// in one frame the arrow keys win over the page keys. Visible rows 40..60 with PageUp give 40 - 20
// = 20; rows 10..60 give 0, because the page is taller than what lies above it.
std::optional<std::size_t> LogView::keyboard_target() {
    const auto [s, e] = visible_range();
    const std::size_t n = get_row_count();
    std::optional<std::size_t> target;
    // The shortcut only asks for focus; the search box takes it when it is drawn.
    if (shell::shortcut_pressed(SDLK_f)) focus_search_box_ = true;
    if (key_pressed(ImGuiKey_PageDown) && (n == 0 || n - 1 > e)) {
        target = e;
        follow_ = false;
    }
    if (key_pressed(ImGuiKey_PageUp) && e > s) {
        target = s >= e - s ? s - (e - s) : 0;
        follow_ = false;
    }
    // Down moves the first visible row one step, only while rows remain past the visible end.
    if (key_pressed(ImGuiKey_DownArrow) && n > 0 && n - 1 > e) {
        target = s + 1;
        follow_ = false;
    }
    if (key_pressed(ImGuiKey_UpArrow) && s > 0) {
        target = s - 1;
        follow_ = false;
    }
    return target;
}

// The navigation keys act only for the tab under the pointer.
std::optional<ScrollRequest> LogView::navigation_target() {
    if (!ui_contains_pointer()) return std::nullopt;
    if (auto row = keyboard_target()) return ScrollRequest{*row, false};
    return std::nullopt;
}

void LogView::show_stream(AppCtx& ctx, const std::optional<RowAction>& findings_action,
                          std::optional<ScrollRequest> target, ToolbarRequests& requests) {
    const SharedSearchSvc svc = log_stream_->search_svc;
    // rows views the guarded list and stays valid only while guard lives, which is why carry_out
    // runs after show_stream returns.
    auto guard = log_stream_->data->read();
    const std::span<const LogDataPtr> rows(*guard);

    // Following stops before stick_to_bottom reads follow_, so the table stays on the row being
    // shown.
    if (findings_action && findings_action->kind == RowAction::Kind::ShowInLog) follow_ = false;

    add_space(4.0f);
    // The toolbar only fills requests; none of them is acted on until carry_out.
    toolbar(ctx, svc, requests);

    // What the streams told since the last frame; the one that ended them stays in the tab's area
    // while it has no rows.
    for (std::string& text : save_log_data_view_.take_failures()) ctx.toasts.error(std::move(text));
    std::optional<std::string> ended;
    if (log_stream_->notices) {
        for (std::string& text : log_stream_->notices->take_new()) ctx.toasts.error(std::move(text));
        ended = log_stream_->notices->ended();
    }
    // Three states: an ended stream with no rows shows its notice, no rows yet shows a spinner,
    // and otherwise the timeline and table are drawn.
    if (rows.empty() && ended) {
        centred_label(ended->c_str());
    } else if (rows.empty()) {
        centred_spinner();
    } else {
        const std::optional<DateTime> picked = show_timeline_or_separator(svc);
        const std::optional<std::size_t> clicked_in_findings =
            jump_targets(rows, picked, findings_action, target);
        stick_to_bottom();
        show_table(ctx, rows, target, clicked_in_findings);
    }
    // Reset even when no table was drawn, so a request made while there are no rows is dropped and
    // not kept for later.
    scroll_to_bottom_request_.reset();
}

std::optional<DateTime> LogView::show_timeline_or_separator(const SharedSearchSvc& svc) {
    // With the timeline hidden, a separator takes its place and nothing can be picked. Without a
    // search service there is only the space.
    if (!show_timeline_) {
        ImGui::Separator();
        return std::nullopt;
    }
    add_space(4.0f);
    if (!svc) return std::nullopt;
    // The search state's read lock is held while the timeline is drawn.
    auto state = svc->read();
    return show_timeline_view(*state);
}

std::optional<std::size_t> LogView::jump_targets(std::span<const LogDataPtr> rows,
                                                 std::optional<DateTime> picked,
                                                 const std::optional<RowAction>& findings_action,
                                                 std::optional<ScrollRequest>& target) {
    // Decides where the table scrolls and which row, if any, opens in the detail view. A timeline
    // pick replaces any keyboard target and, when it finds a row, wins over the findings action
    // for this frame. A pick in a minute with no rows clears the target yet lets the findings
    // action apply.
    bool timeline_hit = false;
    if (picked) {
        target.reset();
        if (const std::optional<std::size_t> row = first_row_of_minute(rows, *picked)) {
            target = ScrollRequest{*row, false};
            follow_ = false;
            timeline_hit = true;
        }
    }
    if (timeline_hit || !findings_action) return std::nullopt;
    const std::optional<std::size_t> found = find_row(rows, findings_action->row_id);
    // A plain findings click returns its row for the detail view and leaves the target alone.
    if (findings_action->kind != RowAction::Kind::ShowInLog) return found;
    target.reset();
    // Show in log replaces the target and opens nothing. If the row is gone, the target stays
    // empty and the table does not move.
    if (found) target = ScrollRequest{*found, true};
    return std::nullopt;
}

void LogView::stick_to_bottom() {
    // scroll_to_end is set only on the frame when sticking turns on, so a table that already
    // sticks is not pushed again. A pending request forces sticking even when follow_ is false;
    // otherwise sticking mirrors follow_.
    if (scroll_to_bottom_request_.value_or(false)) {
        if (!table_.stick_to_bottom) table_.scroll_to_end = true;
        table_.stick_to_bottom = true;
    } else {
        if (follow_ && !table_.stick_to_bottom) table_.scroll_to_end = true;
        table_.stick_to_bottom = follow_;
    }
    scroll_to_bottom_request_.reset();
}

void LogView::show_table(AppCtx& ctx, std::span<const LogDataPtr> rows, std::optional<ScrollRequest> target,
                         std::optional<std::size_t> clicked_in_findings) {
    if (ImGui::BeginChild("log_view_scroll", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        ImGui::PushID("log_view_content");
        // Assigned every frame, so nullopt means no scroll this frame.
        table_.scroll_request = target;
        table_.show(rows, columns_, &hidden_columns_);
        ImGui::PopID();
    }
    // Called outside the if, because ImGui needs EndChild whatever BeginChild returned.
    ImGui::EndChild();
    // Table outputs are taken with std::exchange, so each is acted on once: a column-cut notice
    // becomes a toast, and a configure-columns action on a row opens the editor on that row's
    // line.
    if (auto cut = std::exchange(table_.columns_cut, std::nullopt))
        ctx.toasts.error(columns_cut_message(*cut));
    if (auto action = std::exchange(table_.context_action, std::nullopt);
        action && action->kind == ContextMenuAction::Kind::ConfigureCustomColumns && action->row) {
        open_custom_column_editor(std::string(action->row->line()));
    }

    std::optional<std::size_t> open_at = std::exchange(table_.clicked_row, std::nullopt);
    // A click in the table wins over a click in the findings for opening the detail view.
    if (!open_at) open_at = clicked_in_findings;
    if (open_at) detail_view_.open_at(*open_at, rows);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] What the toolbar asked for
// ---------------------------------------------------------------------------------------------

void LogView::carry_out(AppCtx& ctx, ToolbarRequests requests) {
    // Clear and saved search need a stream. The custom column action does not, though applying a
    // config without a stream does nothing.
    if (requests.clear && log_stream_) clear_rows();
    if (requests.custom_column_action)
        carry_out_custom_column_action(ctx, std::move(*requests.custom_column_action));
    if (requests.saved_search && log_stream_) add_saved_search(*requests.saved_search);
}

// Clear: the rows go, the searches stay with empty findings and no counts.
void LogView::clear_rows() {
    clear_log_data(log_stream_->data, log_stream_->search_svc);
}

// The "Custom columns" submenu: a set applied, or opened in the editor.
void LogView::carry_out_custom_column_action(AppCtx& ctx, CustomColumnAction action) {
    // Any other alternative of the action is ignored.
    if (auto* apply = std::get_if<CustomColumnAction::ApplyConfig>(&action.value))
        apply_column_config(ctx, apply->config);
    else if (auto* edit = std::get_if<CustomColumnAction::EditConfig>(&action.value))
        edit_custom_column_config(std::move(edit->key), std::move(edit->config));
}

// A saved search picked in its menu becomes an active search with an id of its own.
void LogView::add_saved_search(const SavedSearch& saved) {
    // Added under the search state's write lock. A failure is only logged, with no toast.
    auto state = log_stream_->search_svc->write();
    if (auto added = state->add_search(Search::from_saved_search(saved)); !added)
        VLOG_ERROR(kTarget, "Failed to add search: {}", added.error().message);
}

}  // namespace veltra
