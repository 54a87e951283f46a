// The parts of a log tab that the toolbar brings: the toolbar row itself, the findings windows,
// the timeline and the custom-column editor.
//
// [SECTION] Search patterns
// [SECTION] Toolbar controls, left to right
// [SECTION] The tab's hooks

#include "views/log_view_toolbar.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <map>
#include <string_view>

#include "platform/dialog/file_dialog.hpp"
#include "platform/dnd/dnd_list.hpp"
#include "platform/runtime/log.hpp"
#include "views/log_view.hpp"
#include "views/saved_searches_view.hpp"
#include "views/style.hpp"
#include "views/timeline_view.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::log_view";
constexpr const char* kSaveTarget = "veltra::save_log_data_view";
// ImGui gives a text field in a row no width of its own; this fits a typed search with room.
constexpr float kSearchBoxWidth = 280.0f;
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Search patterns
// ---------------------------------------------------------------------------------------------

std::string literal_search_pattern(std::string_view text) {
    constexpr std::string_view kSpecial = "\\+*?^$()[]{}|.";
    std::string out = "(?i)";
    out.reserve(out.size() + text.size() * 2);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string search_pattern(std::string_view text, int mode) {
    return mode == 1 ? std::string(text) : literal_search_pattern(text);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Toolbar controls, left to right
// ---------------------------------------------------------------------------------------------

namespace {

std::uint64_t column_identity(const ColumnDef& c) {
    std::uint64_t h = std::hash<std::string>{}(c.name);
    h = h * 0x100000001B3ull ^ c.column.hash();
    return h * 0x100000001B3ull ^ (c.visible ? 1u : 2u);
}

}  // namespace

void LogView::column_menu(AppCtx& ctx, ToolbarRequests& out) {
    if (icon_button("columns", icon("\uEB43"), "Select columns")) ImGui::OpenPopup("select_columns");
    if (!begin_popup("select_columns")) return;
    settle_auto_size();

    // Edits start from the current columns and end by replacing them.
    std::vector<ColumnDef>& list = column_menu_copy();
    bool ticked = false;
    const dnd::DndResponse moved = dnd::show(
        "colcfg", list.size(), [&](std::size_t i) { return column_identity(list[i]); },
        [&](dnd::DndItem& item, std::size_t i) {
            ColumnDef& c = list[i];
            if (hidden_columns_.contains(c.column)) return;
            item.handle([] { icon_label(icon("\uEAAE")); });
            ImGui::SameLine();
            ticked |= ImGui::Checkbox(c.name.c_str(), &c.visible);
        });
    if (moved.update) dnd::apply_move(list, *moved.update);
    if (moved.finished || ticked) {
        columns_ = std::move(*menu_columns_);
        menu_columns_.reset();
        table_.reset_state = true;
    }

    std::map<std::string, CustomColumnConfig> sets;
    {
        auto config = ctx.config->borrow();
        if (config->custom_column_config) sets = *config->custom_column_config;
    }
    if (!sets.empty() && begin_menu("Custom columns")) {
        for (auto& [key, set] : sets) {
            ImGui::PushID(key.c_str());
            if (icon_button("edit", icon("\uEC56"), nullptr, true)) {
                out.custom_column_action = CustomColumnAction{CustomColumnAction::EditConfig{key, set}};
                ImGui::CloseCurrentPopup();
            }
            hand_cursor_on_hover();
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            const bool apply = ImGui::Button(set.name.c_str());
            ImGui::PopStyleColor();
            hand_cursor_on_hover();
            if (apply) {
                out.custom_column_action = CustomColumnAction{CustomColumnAction::ApplyConfig{set}};
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

// The native dialog is modal: no frame is drawn until it closes.
void LogView::save_button() {
    if (!icon_button("save", icon("\uEB1A"), "Save log to disk")) return;
    SaveDialogOptions options;
    options.filter = FileFilter{"Logfile", {"log"}};
    options.confirm_overwrite = true;
    const std::optional<std::filesystem::path> path = file_dialog().save_file(options);
    if (!path || !log_stream_) return;
    Result<OutputFile> file = SaveLogDataView::create_file(*path);
    if (!file) {
        VLOG_ERROR(kSaveTarget, "Failed to write file: {}", file.error().message);
        save_log_data_view_.tell_failure(
            fmt::format("Could not save to {}: {}", path->string(), file.error().message));
        return;
    }
    save_log_data_view_.save(std::move(*file), *path, log_stream_->data);
}

void LogView::search_box(AppCtx& ctx, const SharedSearchSvc& svc) {
    if (std::exchange(focus_search_box_, false)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(pt(kSearchBoxWidth));
    const std::string id = "##" + search_box_id();
    ImGui::InputTextWithHint(id.c_str(), "Search", &search_text_);
    // Clicking in starts a new search, except right after a failed one: the person comes back to
    // mend the pattern, which must still be there.
    if (ImGui::IsItemActivated() && !std::exchange(keep_failed_search_text_, false))
        clear_on_focus(search_text_);
    if (!enter_ended_edit() || search_text_.empty() || !svc) return;

    const std::string pattern = search_pattern(search_text_, search_mode_);
    Result<void> started;
    {
        // The send inside never waits for room in the queue, so the processor, which needs this
        // lock to drain it, is never stalled by it.
        auto state = svc->write();
        started = state->search(std::nullopt, search_text_, pattern, std::nullopt);
    }
    if (started) {
        search_text_.clear();
        return;
    }
    // The text stays in the box to be mended, also when the box is focused again; the toast says
    // what is wrong with it.
    keep_failed_search_text_ = true;
    const std::string message = "Failed to search: " + started.error().message;
    VLOG_ERROR(kTarget, "{}", message);
    ctx.toasts.error(message);
}

void LogView::search_modes() {
    if (icon_selectable("mode_text", icon("\uED57"), search_mode_ == 0, "Search case insensitive"))
        search_mode_ = 0;
    ImGui::SameLine();
    if (icon_selectable("mode_regex", icon("\uE987"), search_mode_ == 1, "Regex search")) search_mode_ = 1;
}

// The tab's active searches with their counts, after the toolbar's controls: a label that does not
// fit in what is left of the row starts a new row under it, so every label can be seen and clicked
// at any window width. A click picks one (its findings window opens, the others close), a middle
// click removes it.
void LogView::active_searches() {
    const SharedSearchSvc& svc = findings_view_.search_svc;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The toolbar's row is this high, also with no search, and later rows are one label high.
    const float first_row = ImGui::GetFrameHeight() + style.ScrollbarSize;
    ImGui::SameLine();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::NewLine();  // the labels are placed by hand from here
    const float left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    ImVec2 at = start;
    float height = first_row;
    bool changed = false;
    SearchPtr to_remove;
    if (svc) {
        auto state = svc->read();
        const float s = get_body_font_size();
        const Visuals& visuals = current_visuals();
        for (const SearchPtr& search : state->searches) {
            const auto found = state->findings.find(search);
            if (found == state->findings.end()) continue;
            const bool selected = findings_view_.selected == search->id;
            std::vector<TextRun> runs;
            {
                auto label = search->label.read();
                runs.push_back(
                    TextRun{utf8_of(label->icon), FontId{s, FontFamily::Proportional}, label->color, 0.0f});
                runs.push_back(TextRun{label->name + ": " + std::to_string(found->second.size()),
                                       FontId{s, FontFamily::Proportional},
                                       selected ? visuals.selection_stroke.color : visuals.text_color(),
                                       2.0f});
            }
            const ImVec2 size = text_runs_size(runs);
            if (at.x > left && at.x + size.x > right) {
                at = ImVec2(left, at.y + (at.y == start.y ? first_row : size.y + style.ItemSpacing.y));
                height = at.y - start.y + size.y;
            }
            ImGui::PushID(search.get());
            ImGui::SetCursorScreenPos(at);
            const bool clicked = selectable_entry("##search", selected, 0, size);
            const bool middle = ImGui::IsItemClicked(ImGuiMouseButton_Middle);
            ImGui::SetCursorScreenPos(at);
            text_runs(runs);
            ImGui::PopID();
            at.x += size.x + style.ItemSpacing.x;
            if (clicked && !selected) {
                findings_view_.selected = search->id;
                // A search that became active after the findings windows were drawn in this
                // frame has no window state yet; it gets it now, so that it opens.
                findings_view_.windows.try_emplace(search->id, WndState::from_search(*search));
                changed = true;
            }
            if (middle) to_remove = search;
        }
    }
    // What comes after the toolbar starts under its last row.
    ImGui::SetCursorScreenPos(ImVec2(left, start.y));
    ImGui::Dummy(ImVec2(0.0f, height));
    if (changed) findings_view_.open_only(findings_view_.selected);
    if (to_remove) svc->write()->remove_search(to_remove);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The tab's hooks
// ---------------------------------------------------------------------------------------------

void LogView::toolbar(AppCtx& ctx, const SharedSearchSvc& svc, ToolbarRequests& out) {
    column_menu(ctx, out);
    ImGui::SameLine();
    if (is_k8s_) {
        icon_toggle("timeline", icon("\uEA17"), show_timeline_, "Toggle timeline");
        ImGui::SameLine();
        save_button();
        ImGui::SameLine();
    }
    if (icon_button("clear", icon("\uE9D7"), "Clear log data")) out.clear = true;
    ImGui::SameLine();
    // Switching following on jumps to the last row at once; switching it off only stops there.
    if (bool on = follow_; icon_toggle("follow", icon("\uE947"), on, "Scroll to bottom")) set_follow(on);
    ImGui::SameLine();
    if (icon_button("saved_searches", icon("\uEBDD"), "Saved searches"))
        ImGui::OpenPopup("saved_searches_menu");
    if (begin_popup("saved_searches_menu")) {
        settle_auto_size();
        saved_searches_view::show(saved_search_filter_, ctx, out.saved_search);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    search_box(ctx, svc);
    ImGui::SameLine();
    search_modes();
    active_searches();
}

void LogView::show_custom_column_editor(AppCtx& ctx) {
    if (std::optional<CustomColumnConfig> set = custom_columns_view_.show(ctx))
        apply_column_config(ctx, *set);
}

std::optional<RowAction> LogView::show_findings(AppCtx& ctx) {
    findings_view_.show(ctx, columns_);
    return findings_view_.row_action;
}

std::optional<DateTime> LogView::show_timeline_view(const SearchSvc& svc) {
    return timeline_view::show(svc);
}

void LogView::open_custom_column_editor(std::string test_text) {
    custom_columns_view_.open_new(std::move(test_text));
}

void LogView::edit_custom_column_config(std::string key, CustomColumnConfig config) {
    custom_columns_view_.open_stored(std::move(key), std::move(config));
}

void LogView::set_findings_search_svc(SharedSearchSvc svc) {
    findings_view_.set_data(std::move(svc));
}

}  // namespace veltra
