/*
 * Small ImGui widgets in the program's own style: icon buttons, selectable and toggle icons, a
 * colour swatch editor, headings, a centred spinner and label, and helpers that inspect the last
 * item. Glyphs arrive as StyledText, whose family name and size become a FontId and then an ImGui
 * font through font_for. GlyphFont pushes that font for one scope, so measuring and drawing use
 * the same font. Functions that inspect the last item, such as tooltip, enter_ended_edit and
 * clear_on_focus, must be called right after the widget they refer to.
 */
#include "views/view_controls.hpp"

#include <imgui_internal.h>

#include <chrono>
#include <cmath>

#include "platform/shell/repaint.hpp"
#include "views/app_view.hpp"

namespace veltra {

namespace {

// Any name not listed, the empty one included, falls back to the proportional family.
FontFamily family_named(std::string_view family) {
    if (family == "phosphor") return FontFamily::Phosphor;
    if (family == "phosphor-fill") return FontFamily::PhosphorFill;
    if (family == "monospace") return FontFamily::Monospace;
    return FontFamily::Proportional;
}

ImVec4 to_vec4(Color32 c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

std::uint8_t to_byte(float v) {
    // Clamping before scaling makes out-of-range floats saturate; 0.5 becomes 127.5 and rounds to
    // 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The glyph's font is pushed for the length of the scope.
class GlyphFont {
  public:
    // A family without a loaded font gives null; the current font then stays in use and nothing is
    // popped.
    explicit GlyphFont(const StyledText& glyph) : font_(font_for(font_id_of(glyph))) {
        if (font_) ImGui::PushFont(font_);
    }
    ~GlyphFont() {
        if (font_) ImGui::PopFont();
    }
    // Copying would pop the font twice, so it is not allowed.
    GlyphFont(const GlyphFont&) = delete;
    GlyphFont& operator=(const GlyphFont&) = delete;

  private:
    ImFont* font_;
};

std::string label_of(const StyledText& glyph, const char* id) {
    // ImGui hides the text after ## but uses it in the ID, so two buttons with the same glyph stay
    // apart by id.
    return glyph.text + "##" + id;
}

void tooltip(const char* text) {
    if (text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

FontId font_id_of(const StyledText& text) {
    return FontId{text.size.value_or(get_body_font_size()), family_named(text.family)};
}

float icon_button_width(const StyledText& glyph) {
    GlyphFont font(glyph);
    return ImGui::CalcTextSize(glyph.text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

bool icon_button(const char* id, const StyledText& glyph, const char* tip, bool frameless) {
    bool clicked = false;
    {
        GlyphFont font(glyph);
        // Counts the pushed colours so that exactly those are popped.
        int colours = 0;
        if (glyph.color) {
            ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*glyph.color));
            ++colours;
        }
        if (frameless) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            ++colours;
        }
        clicked = ImGui::Button(label_of(glyph, id).c_str());
        ImGui::PopStyleColor(colours);
    }
    // Called after the font scope has ended; the button is still the last item, so the hover test
    // refers to it.
    tooltip(tip);
    return clicked;
}

bool icon_selectable(const char* id, const StyledText& glyph, bool selected, const char* tip) {
    bool clicked = false;
    {
        GlyphFont font(glyph);
        const ImVec2 size = ImGui::CalcTextSize(glyph.text.c_str());
        clicked = selectable_entry(label_of(glyph, id).c_str(), selected, 0, size);
    }
    tooltip(tip);
    return clicked;
}

bool icon_toggle(const char* id, const StyledText& glyph, bool& value, const char* tip) {
    // The value flips only on a click, and the selectable is drawn with its state from before the
    // flip.
    if (!icon_selectable(id, glyph, value, tip)) return false;
    value = !value;
    return true;
}

bool color_button(const char* id, Color32& color) {
    float c[4] = {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f};
    const ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                      ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf |
                                      ImGuiColorEditFlags_Uint8;
    // Returns false on frames without an edit. A change too small to alter any byte also returns
    // false and leaves color as it was.
    if (!ImGui::ColorEdit4(id, c, flags)) return false;
    const Color32 next{to_byte(c[0]), to_byte(c[1]), to_byte(c[2]), to_byte(c[3])};
    if (next == color) return false;
    color = next;
    return true;
}

void icon_label(const StyledText& glyph) {
    GlyphFont font(glyph);
    if (glyph.color) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*glyph.color));
    ImGui::TextUnformatted(glyph.text.c_str());
    if (glyph.color) ImGui::PopStyleColor();
}

void heading(std::string_view text) {
    ImFont* font = font_for(FontId{16.0f, FontFamily::Proportional});
    if (font) ImGui::PushFont(font);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (font) ImGui::PopFont();
}

bool enter_ended_edit() {
    // True only in the frame the field lost focus with Enter or keypad Enter pressed, so leaving
    // by clicking elsewhere does not count.
    return ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
}

bool clear_on_focus(std::string& text) {
    if (!ImGui::IsItemActivated()) return false;
    text.clear();
    // While a field is active ImGui edits its own copy of the text, so that copy is cleared too;
    // otherwise the old text would stay in the field.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID())) state->ClearText();
    return true;
}

void settle_auto_size() {
    // An auto-fitting window measures its content one frame and takes that size the next; a
    // table inside measures its columns a frame later again.
    constexpr int kFrames = 4;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##settle_frames");
    // The count lives in the current window's storage. It is reset to 4 when the window appears,
    // and each frame asks for one repaint until the count reaches 0, so frames keep coming while
    // sizes settle, even without input.
    int left = ImGui::IsWindowAppearing() ? kFrames : storage->GetInt(key, 0);
    if (left > 0) {
        shell::request_repaint();
        --left;
    }
    storage->SetInt(key, left);
}

void centred_spinner() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float radius =
        std::max(pt(4.0f), std::min(pt(20.0f), std::min(avail.x, avail.y) / 2.0f - pt(2.0f)));
    const ImVec2 c(min.x + avail.x / 2.0f, min.y + avail.y / 2.0f);
    // The arc's start turns 6 radians a second, and the arc spans 4.5 radians.
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, radius, t, t + 4.5f, 32);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, pt(2.0f));
    // Claims the whole free area, at least 1 pixel each way, so the layout moves on past the
    // spinner.
    ImGui::Dummy(ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
    // A few frames a second keep it turning; waiting for a first row costs next to nothing, and
    // the row that ends the wait asks for its frame itself.
    shell::request_repaint_after(std::chrono::milliseconds(125));
}

void centred_label(const char* text) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at = ImGui::GetCursorPos();
    // Centres the text both ways within the free area; text wider or taller than that area starts
    // at the cursor.
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (avail.x - size.x) / 2.0f),
                               at.y + std::max(0.0f, (avail.y - size.y) / 2.0f)));
    ImGui::TextUnformatted(text);
}

void hand_cursor_on_hover() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

void show_in_pane(const ImRect& rect, float padding, AppView* view, AppCtx& ctx) {
    // The padding is read when the child begins, so it is popped right after BeginChild.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(padding), pt(padding)));
    const bool open =
        ImGui::BeginChild("content", rect.GetSize(), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (open && view) view->show(ctx);
    // EndChild is called even when BeginChild returned false, as ImGui requires; a null view
    // leaves the pane empty.
    ImGui::EndChild();
}

}  // namespace veltra
