// The About window. Its version line comes from its own fetch, started by Help > "About"; the
// start-up fetch belongs to the update notice and is never looked at here.
#include "views/about_view.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "platform/runtime/log.hpp"
#include "platform/shell/open_url.hpp"
#include "views/log_main_view.hpp"
#include "views/style.hpp"

namespace veltra {

namespace {

constexpr const char* kTarget = "veltra::about_view";

ImFont* text_style_font(TextStyle ts) {
    if (const Style* st = style_of(*ImGui::GetCurrentContext())) {
        if (auto it = st->text_styles.find(ts); it != st->text_styles.end()) return font_for(it->second);
    }
    return ImGui::GetFont();
}

// One line of the column: a text in a font, or an empty space.
struct Item {
    enum Kind { Label, Link, Space } kind = Label;
    std::string text;
    ImFont* font = nullptr;
    float space = 0.0f;

    ImVec2 size() const {
        if (kind == Space) return ImVec2(0.0f, space);
        ImGui::PushFont(font ? font : ImGui::GetFont());
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        ImGui::PopFont();
        return size;
    }
};

// Lays the items out top-down, each centred horizontally, the whole column centred vertically in
// the free part of the window.
void centered_column(const std::vector<Item>& items) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    float total = 0.0f;
    for (std::size_t i = 0; i < items.size(); ++i)
        total += items[i].size().y + (i + 1 < items.size() ? spacing : 0);
    float y = origin.y + std::max(0.0f, (avail.y - total) / 2.0f);
    for (const Item& item : items) {
        const ImVec2 size = item.size();
        ImGui::SetCursorScreenPos(ImVec2(origin.x + std::max(0.0f, (avail.x - size.x) / 2.0f), y));
        switch (item.kind) {
            case Item::Space:
                ImGui::Dummy(size);
                break;
            case Item::Label:
                if (item.font) ImGui::PushFont(item.font);
                ImGui::TextUnformatted(item.text.c_str());
                if (item.font) ImGui::PopFont();
                break;
            case Item::Link:
                download_link(item.text, DOWNLOAD_PAGE_URL);
                break;
        }
        y += size.y + spacing;
    }
}

}  // namespace

bool download_link(std::string_view text, std::string_view url) {
    const std::string label(text);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(label.c_str());
    const bool clicked = ImGui::InvisibleButton("link", size);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImU32 color = to_imgui_u32(current_visuals().hyperlink);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(pos, color, label.c_str());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine(ImVec2(pos.x, pos.y + size.y), ImVec2(pos.x + size.x, pos.y + size.y), color, 1.0f);
    }
    if (clicked) {
        if (auto opened = shell::open_url(url); !opened) {
            VLOG_WARN(kTarget, "Failed to open {}: {}", url, opened.error().full());
        }
    }
    return clicked;
}

void show_about_window(AboutView& about) {
    if (!about.placement || !about.open) return;
    // The placement is the room for the content: ImGui's window size also holds the title bar and
    // the padding around the content, so the window grows by those about its centre.
    const auto& [size, pos] = *about.placement;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 extra(style.WindowPadding.x * 2.0f, style.WindowPadding.y * 2.0f + ImGui::GetFrameHeight());
    ImGui::SetNextWindowPos(ImVec2(pos.x - extra.x / 2.0f, pos.y - extra.y / 2.0f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(size.x + extra.x, size.y + extra.y), ImGuiCond_FirstUseEver);
    const bool visible = ImGui::Begin(
        "About", &about.open,
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoSavedSettings);
    if (visible) {
        std::vector<Item> items;
        items.push_back({Item::Label, "Veltra", text_style_font(TextStyle::Heading)});
        items.push_back({Item::Space, {}, nullptr, pt(5.0f)});
        items.push_back({Item::Label, "Version: " + std::string(APP_VERSION)});
        if (about.promise) {
            if (const Result<VersionInfo>* got = about.promise->poll(); got && got->has_value()) {
                if ((*got)->current != APP_VERSION) {
                    items.push_back({Item::Link, "Download version: " + (*got)->current});
                } else {
                    items.push_back({Item::Label, "Veltra is up to date"});
                }
            }
        }
        items.push_back({Item::Space, {}, nullptr, pt(10.0f)});
        centered_column(items);
        const ImVec2 rest = ImGui::GetContentRegionAvail();
        if (rest.x > 0.0f && rest.y > 0.0f) ImGui::Dummy(rest);
    }
    ImGui::End();
}

}  // namespace veltra
