/*
 * Draws one log tab per frame and applies what its toolbar asked for. show() reads the row list
 * under its read lock and picks one scroll target for the table. A timeline click beats a findings
 * action, which beats a navigation key. It passes rows and target to the table, then reads back
 * the table's clicks, context action and visible range. carry_out runs after that read lock is
 * gone, because clearing takes the row list's write lock. The stream handle, search state and
 * findings windows are all reached through log_stream.
 */
#include "log_view.hpp"

#include <SDL2/SDL_keycode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "constants.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/keys.hpp"
#include "platform/shell/repaint.hpp"
#include "platform/text/utf8.hpp"
#include "util.hpp"
#include "ui_helpers.hpp"
#include "view_controls.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::log_view";

// Moves the cursor down by h points: space between the parts of the tab.
void add_space(float h) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(h));
}

bool key_pressed(ImGuiKey key) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key));
}

// A linear scan that returns the first index whose row has this id. It returns nothing when the
// row has left the list, for example after a clear.
std::optional<std::size_t> find_row(std::span<const LogDataPtr> rows, const Uuid& id) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->id() == id) return i;
    return std::nullopt;
}

}  // namespace

// Example: "/var/log/app.log/" loses its trailing slash and gives "app.log". "/" stays one
// character long, so its last component is empty and the result is "File".
std::string file_tab_title(const std::filesystem::path& path) {
    // The last component, with trailing separators ignored; "." and ".." name no file.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "File";
    return last;
}

LogView::LogView(AppCtx& ctx, bool k8s)
    : detail_view(k8s),
      columns(default_columns(k8s)),
      custom_columns_view(k8s),
      hidden_columns(veltra::hidden_columns()),
      is_k8s(k8s) {
    // Pre-increment, so each tab gets a number one above the counter's previous value;
    // search_box_id uses it to keep ImGui ids apart between tabs.
    view_number = ++ctx.next_id;
    subscription = ctx.subscribe_updates();
}

void LogView::load_file_logs(std::filesystem::path path, std::vector<SavedSearch> searches,
                             KubeSvc& kube_svc) {
    tab_title = file_tab_title(path);
    LogStreamData stream =
        kube_svc.get_file_log_stream([] { shell::request_repaint(); }, std::move(path), std::move(searches));
    // The findings windows switch to the new search state before the old stream is released below.
    set_findings_search_svc(stream.search_svc);
    if (log_stream)
        *log_stream = std::move(stream);  // the old stream stops after the new one is in place
    else
        log_stream.emplace(std::move(stream));
}

std::size_t LogView::get_row_count() const {
    // Takes the row list's read lock only for this call, so callers must not already hold the
    // write lock.
    return log_stream ? log_stream->data->read()->size() : 0;
}

void LogView::apply_column_config(AppCtx& ctx, const CustomColumnConfig& config) {
    if (!log_stream) return;
    // The search state's write lock is held for the whole call, including the refusal path, and is
    // released on return.
    auto svc = log_stream->search_svc->write();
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
            // Custom columns start at an automatic width of 80; the built-in kinds use their own
            // definitions.
            case LogColumn::Kind::Custom:
                next.push_back(
                    ColumnDef::make(d.name, d.ty, ColumnWidth::automatic(80.0f), d.visible, d.is_default));
                break;
        }
    }
    columns = std::move(next);
    // The menu's copy is refreshed only when the menu currently holds one.
    if (menu_columns) menu_columns = columns;
    // Tells the table to drop its stored column layout, since the column set has changed.
    table.reset_state = true;
    // Control messages never wait for room in the queue, so sending under the lock is safe.
    if (auto sent = svc->tx.send(WorkerMsg::SetColumnRegex{std::move(*regex)}); !sent)
        VLOG_ERROR(kTarget, "Failed to extract column data: {}", sent.error().message);
}

StyledText LogView::title() const {
    return StyledText{tab_title, {}, std::nullopt, std::nullopt};
}

std::optional<std::vector<TextRun>> LogView::details_runs() const {
    if (!is_k8s) return std::vector<TextRun>{TextRun{tab_title, FontId{}, std::nullopt, 0.0f}};
    if (!load_pods_data) return std::nullopt;
    const float body = get_body_font_size();
    const FontId font{body, FontFamily::Proportional};
    const Color32 text_color = current_visuals().text_color();
    std::vector<TextRun> runs;
    runs.push_back(TextRun{load_pods_data->kube_context + "\n", FontId{14.0f, FontFamily::Proportional},
                           Color32::rgb(160, 160, 160), 0.0f});
    std::string namespace_before;
    const auto& pods = load_pods_data->pods;
    for (std::size_t p = 0; p < pods.size(); ++p) {
        const PodData& pod = pods[p];
        // A namespace line is written whenever it differs from the previous pod's, so pods must
        // arrive grouped by namespace. For example, namespaces a, a, b give two headers, while a,
        // b, a gives three.
        if (pod.namespace_ != namespace_before) {
            runs.push_back(TextRun{pod.namespace_ + "\n", font, text_color, 0.0f});
            namespace_before = pod.namespace_;
        }
        runs.push_back(TextRun{"\u2630 " + pod.name + "\n", font, text_color, body / 2.0f});
        for (std::size_t c = 0; c < pod.containers.size(); ++c) {
            // The final container of the final pod gets no line feed, so the text does not end
            // with an empty line.
            const bool last = p + 1 == pods.size() && c + 1 == pod.containers.size();
            runs.push_back(
                TextRun{"\u26ED " + pod.containers[c] + (last ? "" : "\n"), font, text_color, body * 1.5f});
        }
    }
    return runs;
}

std::optional<std::string> LogView::details() const {
    auto runs = details_runs();
    if (!runs) return std::nullopt;
    std::string text;
    // The plain text is just the runs' texts joined, with their line feeds.
    for (const TextRun& r : *runs) text += r.text;
    return text;
}

void LogView::on_close(AppCtx& ctx) {
    VLOG_INFO(kTarget, "Closing log view");
    ctx.unsubscribe(subscription.id);
}

std::string LogView::search_box_id() const {
    return "search_box_" + std::to_string(view_number);
}

std::optional<std::size_t> LogView::keyboard_target() {
    // The range is the one the table reported last frame; keys are checked in order, so a later
    // key in the same frame overrides an earlier one (Up wins over all).
    const auto [s, e] = visible_range;
    const std::size_t n = get_row_count();
    std::optional<std::size_t> target;
    if (ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(shell::scancode_for_key(SDLK_f)))
        focus_search_box = true;
    if (key_pressed(ImGuiKey_PageDown) && (n == 0 || n - 1 > e)) {
        target = e;
        follow = false;
    }
    if (key_pressed(ImGuiKey_PageUp) && e > s) {
        // Example: s=100, e=130 moves the top up one page to 70; s=10, e=40 would go below zero,
        // so it stops at 0.
        target = s >= e - s ? s - (e - s) : 0;
        follow = false;
    }
    // Only moves when rows exist past the last visible one, so the last page cannot scroll into
    // empty space.
    if (key_pressed(ImGuiKey_DownArrow) && n > 0 && n - 1 > e) {
        target = s + 1;
        follow = false;
    }
    if (key_pressed(ImGuiKey_UpArrow) && s > 0) {
        target = s - 1;
        follow = false;
    }
    return target;
}

void LogView::show(AppCtx& ctx) {
    // 1. The custom-column editor, then the tab's top margin.
    show_custom_column_editor(ctx);
    add_space(7.0f);

    // 2. Wheel over the tab: the user reads, the table stops following.
    if (ui_contains_pointer() && ImGui::GetIO().MouseWheel != 0.0f) follow = false;

    // 3. The tab reacts to no bus message; it still takes its one per frame.
    (void)subscription.poll();

    // 4. The Log Details window.
    if (log_stream) {
        // This read lock ends with the block, before keyboard_target and step 9 lock the list
        // again.
        auto rows = log_stream->data->read();
        if (!detail_view.placement) {
            const auto [size, pos] = get_rect_center_pos(1000.0f);
            detail_view.placement = WindowPlacement{size.x, size.y, pos.x, pos.y};
        }
        if (detail_view.text) {
            if (key_pressed(ImGuiKey_Escape)) detail_view.open = false;
            // When show reports true, the detail view is handed the whole row list.
            if (detail_view.show(rows->size())) detail_view.set_detail_log_data(*rows);
        }
    }

    // 5. Findings windows.
    const std::optional<RowAction> findings_action = show_findings(ctx);

    // 6.
    const SharedSearchSvc svc = log_stream ? log_stream->search_svc : nullptr;

    // 7. Navigation keys, only for the tab under the pointer.
    std::optional<ScrollRequest> target;
    if (ui_contains_pointer())
        if (auto row = keyboard_target()) target = ScrollRequest{*row, false};

    ToolbarRequests requests;
    if (!log_stream) {
        // 8.
        ImGui::TextUnformatted("Please select a pod");
    } else {
        // 9. Toolbar, timeline and table under the row list's read lock.
        auto guard = log_stream->data->read();
        const std::span<const LogDataPtr> rows(*guard);

        // Showing a findings row in the log turns following off, so the table does not jump back
        // to the end.
        if (findings_action && findings_action->kind == RowAction::Kind::ShowInLog) follow = false;

        add_space(4.0f);
        toolbar(ctx, svc, requests);

        if (rows.empty()) {
            centred_spinner();
        } else {
            std::optional<DateTime> picked;
            if (show_timeline) {
                add_space(4.0f);
                if (svc) {
                    auto state = svc->read();
                    picked = show_timeline_view(*state);
                }
            } else {
                ImGui::Separator();
            }

            // Jump targets.
            std::optional<std::size_t> clicked_in_findings;
            bool timeline_hit = false;
            if (picked) {
                // A timeline click drops any key target even if no row falls in its minute.
                target.reset();
                const DateTime minute = timestamp_without_seconds(*picked);
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    // datetime() is present only for a row with its own parsed time stamp, so rows
                    // that merely inherited a time are skipped; the first row of the minute wins.
                    const auto dt = rows[i]->datetime();
                    if (dt && timestamp_without_seconds(*dt) == minute) {
                        target = ScrollRequest{i, false};
                        follow = false;
                        timeline_hit = true;
                        break;
                    }
                }
            }
            if (!timeline_hit && findings_action) {
                const std::optional<std::size_t> found = find_row(rows, findings_action->row_id);
                if (findings_action->kind == RowAction::Kind::ShowInLog) {
                    target.reset();
                    // The true flag marks this jump as coming from the findings windows, unlike
                    // key and timeline jumps.
                    if (found) target = ScrollRequest{*found, true};
                } else {
                    // Other findings actions only open the detail view, further down, unless the
                    // table itself was clicked this frame.
                    clicked_in_findings = found;
                }
            }

            // Following: switching it on scrolls once to the end, then the table sticks there.
            if (scroll_to_bottom_request.value_or(false)) {
                // scroll_to_end is a one-time jump; stick_to_bottom keeps the table at the end
                // while new rows arrive.
                if (!table.stick_to_bottom) table.scroll_to_end = true;
                table.stick_to_bottom = true;
            } else {
                if (follow && !table.stick_to_bottom) table.scroll_to_end = true;
                table.stick_to_bottom = follow;
            }
            scroll_to_bottom_request.reset();

            // The table.
            if (ImGui::BeginChild("log_view_scroll", ImVec2(0.0f, 0.0f), false,
                                  ImGuiWindowFlags_HorizontalScrollbar)) {
                ImGui::PushID("log_view_content");
                table.scroll_request = target;
                table.show(rows, columns, &hidden_columns);
                ImGui::PopID();
            }
            ImGui::EndChild();
            // exchange takes the report out of the table, so each cut produces one toast.
            if (auto cut = std::exchange(table.columns_cut, std::nullopt))
                ctx.toasts.error(columns_cut_message(*cut));
            // Only "Configure custom columns" on a row is acted on; any other context action of
            // this frame is dropped.
            if (auto action = std::exchange(table.context_action, std::nullopt);
                action && action->kind == ContextMenuAction::Kind::ConfigureCustomColumns && action->row) {
                open_custom_column_editor(std::string(action->row->line()));
            }

            // Saved for the next frame's keyboard_target; a missing start counts as row 0.
            visible_range = {table.visible_range.start.value_or(0), table.visible_range.end};
            std::optional<std::size_t> open_at = std::exchange(table.clicked_row, std::nullopt);
            // A click in the main table takes precedence over a click in the findings windows.
            if (!open_at) open_at = clicked_in_findings;
            if (open_at) detail_view.open_at(*open_at, rows);
        }
        // Also drops a request made while the list was empty, so it does not carry over to the
        // first rows.
        scroll_to_bottom_request.reset();
    }

    carry_out(ctx, std::move(requests));
}

void LogView::carry_out(AppCtx& ctx, ToolbarRequests requests) {
    // 10. Clear: the rows go, the searches stay with empty findings and no counts.
    if (requests.clear && log_stream) {
        // Each of the three clearing steps takes and releases its own write lock in turn; rows go
        // first, then findings, then the timeline.
        log_stream->data->write()->clear();
        {
            auto state = log_stream->search_svc->write();
            // Keys are kept and only their finding lists are emptied, so every search survives the
            // clear.
            for (auto& [search, found] : state->findings) found.clear();
        }
        log_stream->search_svc->write()->timeline.clear();
    }

    // 11. The "Custom columns" submenu.
    if (requests.custom_column_action) {
        if (auto* apply = std::get_if<CustomColumnAction::ApplyConfig>(&requests.custom_column_action->value))
            apply_column_config(ctx, apply->config);
        else if (auto* edit =
                     std::get_if<CustomColumnAction::EditConfig>(&requests.custom_column_action->value))
            edit_custom_column_config(std::move(edit->key), std::move(edit->config));
    }

    // 12. A saved search picked in its menu becomes an active search with an id of its own.
    if (requests.saved_search && log_stream) {
        auto state = log_stream->search_svc->write();
        // A search that cannot be added is only logged; the user gets no toast here.
        if (auto added = state->add_search(Search::from_saved_search(*requests.saved_search)); !added)
            VLOG_ERROR(kTarget, "Failed to add search: {}", added.error().message);
    }
}

}  // namespace veltra
