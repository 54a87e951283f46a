#include "platform/dnd/dnd_list.hpp"

#include <imgui_internal.h>

namespace veltra::dnd {
namespace {

struct Row {
    std::size_t index = 0;
    float top = 0.0f;
    float bottom = 0.0f;
    float left = 0.0f;
};

// The drag lives in the window's state storage under the list's id: a flag and the dragged identity.
struct DragState {
    ImGuiStorage* storage;
    ImGuiID active_key;
    ImGuiID identity_key;

    bool active() const { return storage->GetBool(active_key); }
    std::uint64_t identity() const {
        return static_cast<std::uint64_t>(
            reinterpret_cast<std::uintptr_t>(storage->GetVoidPtr(identity_key)));
    }
    void start(std::uint64_t identity) {
        storage->SetBool(active_key, true);
        storage->SetVoidPtr(identity_key, reinterpret_cast<void*>(static_cast<std::uintptr_t>(identity)));
    }
    void stop() {
        storage->SetBool(active_key, false);
        storage->SetVoidPtr(identity_key, nullptr);
    }
};

// Where the dragged entry belongs for a pointer at height y: before the first other drawn entry whose
// middle lies below the pointer, else after the last drawn entry. Crossing a neighbour's middle is what
// moves the entry, so the new order is stable while the pointer rests.
std::size_t target_for(const std::vector<Row>& rows, std::size_t from, float y) {
    for (const Row& r : rows) {
        if (r.index != from && (r.top + r.bottom) / 2.0f > y) return r.index;
    }
    return rows.back().index + 1;
}

}  // namespace

void DndItem::handle(const std::function<void()>& content) {
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImGuiID id = ImGui::GetID("##dnd_handle");
    if (!ImGui::ItemAdd(bb, id)) return;
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) drag_started_ = true;
}

DndResponse show(const char* id, std::size_t count, const std::function<std::uint64_t(std::size_t)>& identity,
                 const std::function<void(DndItem&, std::size_t)>& draw_item) {
    DndResponse response;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID list_id = window->GetID(id);
    DragState drag{ImGui::GetStateStorage(), list_id, ImHashStr("identity", 0, list_id)};
    const bool was_active = drag.active();

    std::vector<Row> rows;
    std::optional<std::size_t> from;
    ImGui::PushID(id);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t ident = identity(i);
        ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(ident)));
        const ImVec2 before = ImGui::GetCursorScreenPos();
        DndItem item;
        draw_item(item, i);
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImGui::PopID();
        if (after.y != before.y) {
            rows.push_back({i, before.y, after.y - ImGui::GetStyle().ItemSpacing.y, before.x});
        }
        if (!drag.active() && item.drag_started_) drag.start(ident);
        if (drag.active() && !from && ident == drag.identity()) from = i;
    }
    ImGui::PopID();

    if (!drag.active()) return response;
    const ImGuiIO& io = ImGui::GetIO();
    const bool released = !io.MouseDown[ImGuiMouseButton_Left];
    if (!from) {
        // The caller's list no longer holds the dragged entry.
        drag.stop();
        response.finished = was_active;
        return response;
    }
    if (!rows.empty() && ImGui::IsMousePosValid()) {
        const std::size_t to = target_for(rows, *from, io.MousePos.y);
        if (to != *from && to != *from + 1) response.update = DragUpdate{*from, to};
    }
    for (const Row& r : rows) {
        if (r.index != *from) continue;
        const ImVec4 tint = ImGui::GetStyleColorVec4(ImGuiCol_HeaderActive);
        window->DrawList->AddRectFilled({r.left, r.top}, {window->WorkRect.Max.x, r.bottom},
                                        ImGui::GetColorU32({tint.x, tint.y, tint.z, tint.w * 0.35f}));
    }
    if (released) {
        drag.stop();
        response.finished = true;
    } else {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return response;
}

}  // namespace veltra::dnd
