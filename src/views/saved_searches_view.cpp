#include "views/saved_searches_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <re2/re2.h>

#include <algorithm>
#include <cfloat>

#include "views/app_view.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra::saved_searches_view {

namespace {

// The list's own scroll area: as wide as this, and at most this high, so the filter box above it
// stays in sight however many searches are saved.
constexpr float kListWidth = 340.0f;
constexpr float kListMaxHeight = 300.0f;
// The buttons column starts this wide and grows to its four buttons.
constexpr float kButtonsWidth = 100.0f;

StyledText default_glyph(bool is_default) {
    if (!is_default) return icon("\uED28");
    return StyledText{"\uED29", "phosphor-fill", 14.0f, Color32::rgb(226, 224, 102)};
}

}  // namespace

bool filter_matches(std::string_view name, std::string_view filter) {
    if (filter.empty()) return true;
    // RE2 folds case by Unicode's rules, so "ÉCHEC" finds "échec" and "ΣΟΦΊΑ" finds "σοφία".
    const RE2 re("(?i)" + RE2::QuoteMeta(re2::StringPiece(filter.data(), filter.size())), RE2::Quiet);
    return re.ok() && RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), re);
}

void show(std::string& filter, AppCtx& ctx, std::optional<SavedSearch>& apply) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##saved_search_filter", "Filter", &filter);
    ImGui::Dummy(ImVec2(0.0f, pt(2.0f)));

    const float body = get_body_font_size();
    const float row_height = pt(get_row_height());
    std::optional<SavedSearch> to_apply;
    std::optional<SavedSearch> to_delete;

    std::size_t shown = 0;
    for (const SavedSearch& entry : ctx.config->borrow()->saved_searches)
        if (filter_matches(entry.name, filter)) ++shown;
    // As high as its rows were in the last frame (a first guess before that), up to the most.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pitch = std::max(row_height, ImGui::GetFrameHeight()) + style.CellPadding.y * 2.0f;
    const ImGuiID pitch_id = ImGui::GetID("saved_searches_pitch");
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const float measured = memory->GetFloat(pitch_id, pitch);
    const ImVec2 outer(pt(kListWidth),
                       std::clamp(measured * static_cast<float>(shown) + 1.0f, measured, pt(kListMaxHeight)));

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    if (ImGui::BeginTable("saved_searches", 2, flags, outer)) {
        ImGui::TableSetupColumn("search", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("actions", ImGuiTableColumnFlags_WidthFixed, pt(kButtonsWidth));
        // The buttons column grows to its four buttons, which its starting width may clip.
        ImGuiTableColumn& buttons = ImGui::GetCurrentTable()->Columns[1];
        if (buttons.WidthAuto > buttons.WidthRequest) buttons.WidthRequest = buttons.WidthAuto;
        auto config = ctx.config->borrow_mut();
        const Color32 text_color = current_visuals().text_color();
        for (std::size_t i = 0; i < config->saved_searches.size(); ++i) {
            SavedSearch& entry = config->saved_searches[i];
            if (!filter_matches(entry.name, filter)) continue;
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow(0, row_height);

            ImGui::TableNextColumn();
            if (entry.editing) {
                color_button("##color", entry.color);
                ImGui::SameLine();
                ImGui::SetNextItemWidth(-FLT_MIN);
                ImGui::InputText("##name", &entry.name);
                if (enter_ended_edit()) entry.editing = false;
            } else {
                const TextRun runs[] = {
                    TextRun{utf8_of(entry.icon), FontId{body, FontFamily::Proportional}, entry.color, 0.0f},
                    TextRun{entry.name, FontId{body, FontFamily::Proportional}, text_color, 2.0f},
                };
                if (text_runs(runs))
                    ImGui::SetTooltip("%s: %s", entry.name.c_str(), entry.query.pattern().c_str());
            }

            ImGui::TableNextColumn();
            if (icon_button("search", icon("\uEBDD"), "Search")) to_apply = entry.clone();
            ImGui::SameLine();
            const bool editing = entry.editing;
            if (icon_button("edit", icon("\uEC56"), editing ? "Save" : "Edit")) entry.editing = !editing;
            ImGui::SameLine();
            if (icon_button("default", default_glyph(entry.default_), "Search by default in every log"))
                entry.default_ = !entry.default_;
            ImGui::SameLine();
            if (icon_button("delete", icon("\uED8B"), "Delete saved search")) to_delete = entry.clone();
            ImGui::PopID();
        }
        const ImGuiTable* table = ImGui::GetCurrentTable();
        ImGui::EndTable();
        // Rows follow each other without a gap: the last row's height, now that it has ended, is
        // the pitch.
        if (shown > 0 && table->RowPosY2 > table->RowPosY1)
            memory->SetFloat(pitch_id, table->RowPosY2 - table->RowPosY1);
    }

    // Deleted by id, not by row: the filter may hide the rows between.
    if (to_delete) {
        std::optional<std::size_t> at;
        {
            auto config = ctx.config->borrow();
            const auto& list = config->saved_searches;
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const SavedSearch& s) { return s.id == to_delete->id; });
            if (it != list.end()) at = static_cast<std::size_t>(it - list.begin());
        }
        if (at) {
            auto config = ctx.config->borrow_mut();
            config->saved_searches.erase(config->saved_searches.begin() + static_cast<std::ptrdiff_t>(*at));
        }
    }
    if (to_apply) apply = std::move(to_apply);
}

}  // namespace veltra::saved_searches_view
