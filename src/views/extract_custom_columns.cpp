#include "views/extract_custom_columns.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "pipeline/constants.hpp"
#include "pipeline/util.hpp"
#include "platform/dnd/dnd_list.hpp"
#include "platform/highlight/regex_highlight.hpp"
#include "views/app_view.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

// Points, as every size of the window.
constexpr float kGap = 7.0f;
constexpr float kWidth = 800.0f, kHeight = 400.0f;  // where it opens, and its least size
constexpr float kCopyButtonRoom = 48.0f;
constexpr float kColumnNameWidth = 200.0f;
constexpr const char* kRegexHint =
    "Use named capture groups like to following to create columns: ^(?<date>.*)\\t(?<level>.*)\\t(?<msg>.*)$";

void gap() {
    ImGui::Dummy(ImVec2(0.0f, pt(kGap)));
}

// The first line of a sample, so that a column's row in the list stays one line high.
std::string_view first_line(std::string_view s) {
    return s.substr(0, s.find_first_of("\r\n"));
}

// ImGui 1.86's multi-line field has no hint text of its own: drawn over the empty field.
void multiline_hint(const std::string& text, const char* hint) {
    if (!text.empty() || ImGui::IsItemActive()) return;
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
}

}  // namespace

ExtractCustomColumnsView::ExtractCustomColumnsView(bool k8s)
    : config{std::string(), std::string(), init_column_data(k8s)},
      hidden_columns(veltra::hidden_columns()),
      is_k8s(k8s),
      window_id_(Uuid::new_v4().to_string()) {}

void ExtractCustomColumnsView::open_new(std::string line) {
    open = true;
    config = CustomColumnConfig{std::string(), std::string(), init_column_data(is_k8s)};
    editing_key.reset();
    test_data = std::move(line);
}

void ExtractCustomColumnsView::open_stored(std::string key, CustomColumnConfig stored) {
    config = std::move(stored);
    editing_key = std::move(key);
    open = true;
}

void ExtractCustomColumnsView::rebuild_columns() {
    auto compiled = Regex::compile(config.regex);
    if (!compiled) {
        regex.reset();
        return;
    }
    regex = std::move(*compiled);
    config.column_data = init_column_data(false);
    const auto caps = regex->captures(test_data);
    if (!caps) return;
    for (const auto& [index, name] : regex->named_groups()) {
        const auto i = static_cast<std::size_t>(index);
        if (i >= caps->size() || !(*caps)[i]) continue;  // the group took no part in the match
        config.column_data.push_back(CustomColumnData{Uuid::new_v4(), LogColumn::custom(name), false, false,
                                                      name, std::string(*(*caps)[i])});
    }
}

bool ExtractCustomColumnsView::can_apply() const {
    return !config.name.empty() &&
           std::any_of(config.column_data.begin(), config.column_data.end(),
                       [](const CustomColumnData& d) { return d.is_default; }) &&
           pattern_compiles();
}

// A stored set's pattern is locked, so a set stored with a pattern that does not compile could
// never be mended, only deleted: such a set is not stored at all.
bool ExtractCustomColumnsView::pattern_compiles() const {
    if (regex && regex->pattern() == config.regex) return true;
    return compile_regex(config.regex).has_value();
}

CustomColumnConfig ExtractCustomColumnsView::apply(AppCtx& ctx) {
    {
        auto settings = ctx.config->borrow_mut();
        if (!settings->custom_column_config) settings->custom_column_config.emplace();
        const std::string key = editing_key ? *editing_key : Uuid::new_v4().to_string();
        (*settings->custom_column_config)[key] = config;
    }
    open = false;
    return config;
}

void ExtractCustomColumnsView::delete_stored(AppCtx& ctx) {
    if (editing_key) {
        auto settings = ctx.config->borrow_mut();
        if (!settings->custom_column_config) settings->custom_column_config.emplace();
        settings->custom_column_config->erase(*editing_key);
    }
    open = false;
}

void ExtractCustomColumnsView::choose_default(const Uuid& id) {
    for (auto& d : config.column_data) d.is_default = d.id == id;
}

std::optional<CustomColumnConfig> ExtractCustomColumnsView::show(AppCtx& ctx) {
    if (!open) return std::nullopt;
    const auto [centred_size, centred_pos] = get_wnd_center_pos(pt(kWidth), pt(kHeight));
    // Its least size too is the program's window at most, at a zoom that makes it larger.
    const auto [size, pos] = inside_main_window(centred_size, centred_pos);
    ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(size, ImVec2(FLT_MAX, FLT_MAX));

    std::optional<CustomColumnConfig> applied;
    bool close = false;
    const std::string title = "Configure custom columns##" + window_id_;
    if (ImGui::Begin(title.c_str(), &open)) {
        show_name_and_pattern(ctx);
        show_default_column_choice();
        gap();
        show_column_list();
        gap();
        close = show_buttons(ctx, applied);
    }
    ImGui::End();
    if (close) open = false;
    return applied;
}

// The set's name, its pattern (locked for a stored set) with the copy button, and for a new set
// the test text; a changed pattern or text makes the column list anew.
void ExtractCustomColumnsView::show_name_and_pattern(AppCtx& ctx) {
    heading("Name");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##set_name", "The name of the column set", &config.name);
    gap();

    heading("Regex");
    const bool locked = editing_key.has_value();
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - pt(kCopyButtonRoom)));
    ImGui::BeginDisabled(locked);
    const bool pattern_changed =
        highlight::regex_input("##set_regex", kRegexHint, config.regex,
                               highlight::CodeTheme::for_dark_mode(current_visuals().dark_mode),
                               locked ? ImGuiInputTextFlags_ReadOnly : 0);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (icon_button("copy_regex", icon("\uEA6B"), "Copy to clipboard")) {
        ImGui::SetClipboardText(config.regex.c_str());
        ctx.toasts.info("Regex copied to clipboard");
    }

    bool test_changed = false;
    if (!locked) {
        gap();
        heading("Test data");
        const float h = ImGui::GetTextLineHeight() * 4.0f + ImGui::GetStyle().FramePadding.y * 2.0f;
        test_changed = ImGui::InputTextMultiline("##test_data", &test_data, ImVec2(-FLT_MIN, h));
        multiline_hint(test_data, "Text to test your regex");
    }
    if (pattern_changed || test_changed) rebuild_columns();
}

// The drop-down of the column that shows a row's whole text where the pattern does not match.
void ExtractCustomColumnsView::show_default_column_choice() {
    heading("Columns");
    ImGui::TextUnformatted(
        "Select the column which will show the row content if the regex does not match (usually your log "
        "message column).");
    auto& columns = config.column_data;
    const auto def = std::find_if(columns.begin(), columns.end(), [](const auto& d) { return d.is_default; });
    std::optional<Uuid> chosen;
    if (begin_combo("##default_column", def != columns.end() ? def->name.c_str() : "No selection")) {
        settle_auto_size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!columns[i].ty.is_custom()) continue;
            ImGui::PushID(static_cast<int>(i));
            if (selectable_entry(columns[i].name.c_str(), columns[i].is_default)) chosen = columns[i].id;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (chosen) choose_default(*chosen);
}

// The columns to order by dragging, show or hide, and name, each with its sample.
void ExtractCustomColumnsView::show_column_list() {
    ImGui::TextUnformatted("Use the checkbox to mark columns which should be visible by default.");
    auto& columns = config.column_data;
    const dnd::DndResponse moved = dnd::show(
        "custom_col_dnd", columns.size(), [&](std::size_t i) { return columns[i].ty.hash(); },
        [&](dnd::DndItem& item, std::size_t i) {
            CustomColumnData& d = columns[i];
            if (hidden_columns.contains(d.ty)) return;
            item.handle([] { icon_label(icon("\uEAAE")); });
            ImGui::SameLine();
            ImGui::Checkbox("##visible", &d.visible);
            ImGui::SameLine();
            ImGui::SetNextItemWidth(pt(kColumnNameWidth));
            ImGui::InputText("##column_name", &d.name);
            ImGui::SameLine();
            const std::string_view sample = first_line(d.sample);
            ImGui::TextUnformatted(sample.data(), sample.data() + sample.size());
        });
    if (moved.update) dnd::apply_move(columns, *moved.update);
}

// "Apply" and, for a stored set, "Delete"; true when either was pressed and the window closes.
bool ExtractCustomColumnsView::show_buttons(AppCtx& ctx, std::optional<CustomColumnConfig>& applied) {
    bool close = false;
    ImGui::BeginDisabled(!can_apply());
    const bool apply_clicked = ImGui::Button("Apply");
    ImGui::EndDisabled();
    if (apply_clicked) {
        applied = apply(ctx);
        close = true;
    }
    if (editing_key) {
        const float w = ImGui::CalcTextSize("Delete").x + ImGui::GetStyle().FramePadding.x * 2.0f;
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
        if (ImGui::Button("Delete")) {
            delete_stored(ctx);
            close = true;
        }
    }
    return close;
}

}  // namespace veltra
