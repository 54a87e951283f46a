/*
 * Shows the context selector and a filterable, tickable list of the chosen context's namespaces. A
 * KubeContextSelected message on the subscription starts a namespace listing through kube_svc, and
 * so does Refresh. namespace_area polls that listing each frame: it shows a spinner while it runs,
 * a toast on failure, and otherwise a clipped one-column table of the entries that pass the
 * filter. When a tick changes, the selection is settled so "All" and named namespaces exclude each
 * other. It is then stored in the pane and in ctx.namespaces and announced with
 * NamespacesSelected.
 */
#include "views/namespace_list_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <chrono>

#include "platform/runtime/log.hpp"
#include "views/cluster_selector.hpp"
#include "views/ui_helpers.hpp"
#include "views/view_controls.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::namespace_list_view";
constexpr std::chrono::duration<double> kListingErrorToastTime{3.5};

// Lowers byte by byte with std::tolower, so only single-byte letters change: "Kube-System" becomes
// "kube-system".
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "All" has an empty namespace, so any filter text hides it.
bool passes(const NamespaceData& entry, const std::string& lowered_filter) {
    return lower(entry.namespace_).find(lowered_filter) != std::string::npos;
}

// "All" and named namespaces exclude each other. Entries the filter hides count too: a hidden
// "All" left ticked would make the Pods pane list every namespace.
void settle_ticks(std::vector<NamespaceData>& list, bool changed_is_all) {
    // Only entries of the other kind are cleared; those of the changed kind keep their ticks, so
    // several named namespaces can stay ticked together.
    for (NamespaceData& entry : list)
        if (entry.is_all != changed_is_all) entry.selected = false;
}

// No ticked entry yields nullopt rather than an empty list.
std::optional<std::vector<NamespaceData>> ticked(const std::vector<NamespaceData>& list) {
    std::vector<NamespaceData> out;
    for (const NamespaceData& entry : list)
        if (entry.selected) out.push_back(entry);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

StyledText NamespaceListView::title() const {
    return StyledText{"Context", {}, {}, {}};
}

void NamespaceListView::on_close(AppCtx& ctx) {
    // Ends the bus subscription so no further messages are queued for this closed pane.
    ctx.unsubscribe(subscription.id);
}

void NamespaceListView::show(AppCtx& ctx) {
    show_cluster_selector(contexts, selected_context, ctx);

    // Also the message this pane published itself: the listing starts in the same place for an
    // automatic choice and a user's pick.
    if (auto msg = subscription.poll()) {
        if (const auto* selected = msg->get<AppMsg::KubeContextSelected>())
            namespaces_result = ctx.kube_svc->get_namespaces(selected->context);
    }

    ImGui::Separator();

    ImGui::BeginDisabled(!ctx.kube_ctx.has_value());
    // The kube_ctx test guards the dereference; the disabled block alone only greys the button.
    if (icon_button("refresh", icon("\uE95D"), "Refresh") && ctx.kube_ctx)
        namespaces_result = ctx.kube_svc->get_namespaces(*ctx.kube_ctx);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##filter", "Filter namespaces", &filter);
    ImGui::EndDisabled();

    ImGui::Separator();

    namespace_area(ctx);
}

void NamespaceListView::namespace_area(AppCtx& ctx) {
    if (!namespaces_result) return;
    // Null while the listing is still running, so the spinner shows frame after frame until it
    // ends.
    Result<std::vector<NamespaceData>>* result = namespaces_result->poll_mut();
    if (result == nullptr) {
        centred_spinner();
        return;
    }
    if (!*result) {
        VLOG_ERROR(kTarget, "Failed to load namespaces: {}", result->error().full());
        ctx.toasts.add(ToastLevel::Error, "Failed to load namespaces",
                       ToastOptions{kListingErrorToastTime, false, true});
        // Once per failed listing: the next frame shows an empty table.
        *result = std::vector<NamespaceData>{};
        return;
    }
    std::vector<NamespaceData>& list = **result;

    const std::string lowered_filter = lower(filter);
    // Indices into list rather than copies, so a checkbox writes its tick into the listing itself,
    // and the row's ImGui id stays the same while the filter changes.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (passes(list[i], lowered_filter)) shown.push_back(i);

    const float row_height = pt(get_row_height());
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    bool changed = false;
    bool changed_is_all = false;
    // No vertical cell padding: rows are exactly one row height, as the clipper counts them.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY;
    // At least one row high, so the table still has room when little space is left.
    if (ImGui::BeginTable("namespaces", 1, flags, ImVec2(0.0f, std::max(avail.y, row_height)))) {
        ImGui::TableSetupColumn("namespace", ImGuiTableColumnFlags_WidthStretch);
        // Centres the checkbox in the taller row: a row height of 30 and a frame height of 22 give
        // an offset of 4.
        const float centre_offset = std::max(0.0f, (row_height - ImGui::GetFrameHeight()) / 2.0f);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shown.size()), row_height);
        while (clipper.Step()) {
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                NamespaceData& entry = list[shown[static_cast<std::size_t>(r)]];
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                ImGui::TableSetColumnIndex(0);
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre_offset);
                ImGui::PushID(static_cast<int>(shown[static_cast<std::size_t>(r)]));
                if (ImGui::Checkbox(entry.name.c_str(), &entry.selected)) {
                    changed = true;
                    changed_is_all = entry.is_all;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    // changed_is_all holds the kind of the last box changed in this frame, and that kind decides
    // which ticks are cleared.
    if (!changed) return;
    settle_ticks(list, changed_is_all);
    namespaces = ticked(list);
    // ctx is updated before the message goes out, so a handler that reads ctx.namespaces finds the
    // new selection.
    ctx.namespaces = namespaces;
    ctx.publish(AppMsg::NamespacesSelected{});
}

}  // namespace veltra
