/*
 * Draws one window per search in the shared search service's findings, each with fields for the
 * search's name, colour and pattern, buttons to save or remove it, and a table of its found rows.
 * Drawing happens under the service's read lock, so the changes asked for in a frame are gathered
 * into Requests and carried out by carry_out after that lock is released. Each window's state
 * lives in `windows`, keyed by search id and made the first time a search is drawn. A row clicked
 * in any table is offered as row_action for that frame only.
 */
#include "views/findings_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "platform/runtime/log.hpp"
#include "views/app_view.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::findings_view";
constexpr float kWindowWidth = 900.0f;
constexpr float kFieldWidth = 150.0f;

}  // namespace

WndState WndState::from_search(const Search& search) {
    const auto label = search.label.read();
    WndState w;
    w.name = label->name;
    w.pattern = search.regex.pattern();
    // applied_pattern starts equal to pattern, so pressing Enter on unchanged text sends no
    // update.
    w.applied_pattern = w.pattern;
    w.id = "findings_" + search.id.to_string();
    w.color = label->color;
    return w;
}

void FindingsView::set_data(SharedSearchSvc svc) {
    search_svc = std::move(svc);
}

void FindingsView::open_only(const Uuid& id) {
    // Every window but the one with this id is closed; an id with no window closes them all.
    for (auto& [key, w] : windows) w.open = key == id;
}

void FindingsView::show(AppCtx& ctx, std::span<const ColumnDef> columns) {
    // A row action lives for the frame in which it was made; left standing, it would make the tab
    // jump to the same row in every later frame.
    row_action.reset();
    Requests req;
    if (search_svc) {
        auto state = search_svc->read();
        for (const auto& [search, rows] : state->findings) draw_window(search, rows, columns, req);
    }
    carry_out(ctx, std::move(req));
}

void FindingsView::draw_window(const SearchPtr& search, std::span<const LogDataPtr> rows,
                               std::span<const ColumnDef> columns, Requests& req) {
    auto it = windows.find(search->id);
    // Only made when missing, so edits in the fields survive while the window is closed and
    // reopened.
    if (it == windows.end()) it = windows.emplace(search->id, WndState::from_search(*search)).first;
    WndState& w = it->second;
    if (!w.open) return;

    auto label = search->label.read();
    const auto [centred_size, centred_pos] = get_rect_center_pos(pt(kWindowWidth));
    const auto [size, pos] = inside_main_window(centred_size, centred_pos);
    ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    // The part after ### is the ImGui id, so a renamed window keeps its place and size.
    const std::string title = label->name + "###" + w.id;
    if (ImGui::Begin(title.c_str(), &w.open)) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Name:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(pt(kFieldWidth));
        ImGui::InputText("##name", &w.name);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Update the name and press enter to apply");
        if (enter_ended_edit()) req.rename = std::pair{search, w.name};

        ImGui::SameLine();
        ImGui::TextUnformatted("Color:");
        ImGui::SameLine();
        if (color_button("##color", w.color)) req.recolour = std::pair{search, w.color};

        ImGui::SameLine();
        ImGui::TextUnformatted("Search:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(pt(kFieldWidth));
        ImGui::InputText("##pattern", &w.pattern);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Update the search and press enter to apply");
        // Comparing with the applied pattern keeps Enter on the same text from replacing the
        // search anew.
        if (enter_ended_edit() && w.pattern != w.applied_pattern) {
            w.applied_pattern = w.pattern;
            req.update = std::pair{search, w.pattern};
        }

        // From the right edge leftwards: remove, then add to saved searches.
        const StyledText remove_glyph = icon("\uEDDC");
        const StyledText save_glyph = icon("\uEBDF");
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float right = ImGui::GetWindowContentRegionMax().x;
        const float both = icon_button_width(save_glyph) + spacing + icon_button_width(remove_glyph);
        // Right-aligns both buttons, but never over the fields already on the line: in a narrow
        // window they just follow them.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - both));
        // Kept in a member rather than in `req`, and taken by carry_out in the same frame.
        if (icon_button("save", save_glyph, "Add to saved searches")) save_request = search;
        ImGui::SameLine();
        if (icon_button("remove", remove_glyph, "Remove search")) req.remove = search;

        ImGui::Separator();
        if (ImGui::BeginChild("findings_body", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
            if (rows.empty()) {
                centred_label("No data");
            } else {
                w.table.show(rows, columns, nullptr);
                // Only what was clicked in this frame: the table keeps its last action.
                if (auto action = std::exchange(w.table.row_action, std::nullopt)) row_action = action;
                // Taken out of the table, so the error toast is shown once per cut.
                if (auto cut = std::exchange(w.table.columns_cut, std::nullopt)) req.columns_cut = cut;
            }
        }
        ImGui::EndChild();
    }
    ImGui::End();
    // Reached only in the frame the window is closed, since a closed window returns early above.
    if (!w.open) selected = Uuid{};
}

void FindingsView::carry_out(AppCtx& ctx, Requests req) {
    if (req.columns_cut) ctx.toasts.error(columns_cut_message(*req.columns_cut));
    if (req.recolour) req.recolour->first->label.write()->color = req.recolour->second;
    if (req.rename) req.rename->first->label.write()->name = std::move(req.rename->second);
    if (req.remove && search_svc) search_svc->write()->remove_search(req.remove);
    if (req.update && search_svc) {
        const SearchPtr& old = req.update->first;
        std::string name;
        Color32 color;
        {
            auto label = old->label.read();
            name = label->name;
            color = label->color;
        }
        auto state = search_svc->write();
        // The new search keeps the id, so the same window serves it. Sending it never waits for
        // room in the queue, so holding the lock here cannot stall the processor's drain.
        if (auto added = state->search(old->id, name, req.update->second, color); !added) {
            const std::string message = "Failed to add: " + added.error().message;
            VLOG_ERROR(kTarget, "{}", message);
            ctx.toasts.error(message);
            // The old search stays active, and the field says so: what it shows is what is searched.
            if (auto w = windows.find(old->id); w != windows.end())
                w->second.pattern = w->second.applied_pattern = old->regex.pattern();
        } else {
            state->remove_search(old);
        }
    }
    // Exchanging with null makes each press save exactly one entry.
    if (SearchPtr search = std::exchange(save_request, nullptr)) {
        SavedSearch saved;
        {
            auto label = search->label.read();
            // The saved search gets its own new id, apart from the live search's id.
            saved = SavedSearch{Uuid::new_v4(), label->name, search->regex, label->color,
                                label->icon,    false,       false};
        }
        ctx.toasts.info("Added to saved searches");
        ctx.config->borrow_mut()->saved_searches.push_back(std::move(saved));
    }
}

}  // namespace veltra
