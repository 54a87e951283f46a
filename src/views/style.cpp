// [SECTION] embedded fonts and the font set
// [SECTION] theme values
// [SECTION] mapping onto ImGui's style
// [SECTION] apply_theme and the style of each context
// [SECTION] text runs
//
// How the theme values land in Dear ImGui 1.86. ImGui has one colour per role where the theme has
// one value per widget state and property, no shadows, no frame expansion, no per-state stroke
// widths and no floating scroll bars; where it lacks a property the nearest one takes the value,
// and values with no home at all are kept in Visuals for the views that draw them themselves.
//
// | theme value                               | ImGui                                                   |
// |-------------------------------------------|---------------------------------------------------------|
// | non-interactive foreground                | Colors[Text]                                            |
// | (derived) half-way text / window fill      | Colors[TextDisabled]                                    |
// | window fill                               | Colors[WindowBg], Colors[PopupBg]                       |
// | window outline width                      | WindowBorderSize                                        |
// | non-interactive outline colour            | Colors[Border], Colors[Separator], table borders        |
// | hovered / active outline colour           | Colors[SeparatorHovered] / Colors[SeparatorActive]      |
// | inactive / hovered / active fill          | Colors[FrameBg] / [FrameBgHovered] / [FrameBgActive]    |
// |                                           | (check boxes, radio buttons, slider rails, text fields) |
// | inactive / hovered / active weak fill     | Colors[Button] / [ButtonHovered] / [ButtonActive],      |
// |                                           | Colors[Tab] / [TabHovered]; hovered / active weak fill  |
// |                                           | also Colors[HeaderHovered] / [HeaderActive]             |
// | open weak fill                            | Colors[Header] (open menus and combo boxes)             |
// | selection background                      | Colors[TextSelectedBg], [NavHighlight], [DragDropTarget]|
// |   + selection stroke                      |   selected entries (selectable_entry) push it as Header |
// |                                           |   with the stroke colour as their text                  |
// | inactive foreground                       | Colors[CheckMark], Colors[SliderGrab]                   |
// | active foreground                         | Colors[SliderGrabActive]                                |
// | inactive corner radius                    | FrameRounding, TabRounding                              |
// | inactive outline width                    | FrameBorderSize                                         |
// | open outline width                        | PopupBorderSize                                         |
// | non-interactive / inactive fill           | Colors[TitleBg], [TitleBgCollapsed] / [TitleBgActive]:  |
// |   + "highlight the topmost window"        |   the focused window's title bar stands out             |
// | non-interactive weak fill                 | Colors[TableHeaderBg]                                   |
// | panel fill                                | Colors[MenuBarBg]; panels draw it themselves            |
// | window fill                               | Colors[TabActive], Colors[TabUnfocusedActive]           |
// | faint background over the panel fill      | Colors[TableRowBgAlt] (ImGui cannot add; see below)     |
// | window corner radius                      | WindowRounding, ChildRounding                           |
// | menu corner radius                        | PopupRounding                                           |
// | slider handle: circle                     | GrabRounding 12 (ImGui clamps it to a round grab)       |
// | resize grip size 0                        | Colors[ResizeGrip*] transparent (nothing drawn)         |
// | scroll bar width 8                        | ScrollbarSize                                           |
// | scroll handle in the foreground colour at | Colors[ScrollbarGrab] = inactive fg at 0.6,             |
// |   0.6 near / 0.7 on it                    |   [ScrollbarGrabHovered], [ScrollbarGrabActive] at 0.7  |
// | scroll track opacity 0 / 0.4 / 0          | Colors[ScrollbarBg] transparent (ImGui's bar is never   |
// |                                           |   dormant, so the handle takes the "near" opacity)      |
// | text cursor blinking                      | io.ConfigInputTextCursorBlink (ImGui's own 1.2 s cycle) |
// | numbers in colour editors: 8-bit          | ImGui's default colour-edit options (Uint8)             |
// | selecting label text: off                 | ImGui labels are never selectable                       |
//
// Kept in Visuals only (no ImGui field): the dark-mode flag, text cursor width and colour (ImGui
// draws a 1-pixel cursor in the text colour), every shadow, expansions, stroke widths per state,
// the outlines of inactive/hovered/active/open widgets, hyperlink, code, warning and error colours,
// the extreme background (ImGui's text fields share FrameBg with check boxes, and the check
// boxes' inactive fill wins so they stay visible), the clip margin, the collapsing-header frame
// flag (ImGui's CollapsingHeader always draws a frame; a view that honours the flag uses TreeNode),
// the indent line, the slider's trailing fill, the scroll bars' floating layout and margins (ImGui
// always reserves the bar's width), and the menus' inner margin (ImGui's popups use WindowPadding,
// which must stay at its default for windows; menus and popups are opened through begin_menu and
// its siblings, which push Style::menu_margin).
// Unlisted colours (plots, modal dimming, window switcher) keep ImGui's defaults.
//
// Premultiplied colours: every theme colour is opaque or black except the faint background
// (5, 5, 5, 0), which adds 5 to what lies beneath. ImGui's renderer only blends, so that colour is
// laid over the panel fill once and used as the opaque result.
//
// Fonts: ImGui bakes each font at fixed pixel sizes. The proportional family is Inter with the
// regular icons merged in, baked at the sizes the program draws (9, 12, 13, 14, 16); the filled
// icons are merged into their own Inter font (14); Roboto Mono at 13. The "phosphor" family holds
// the same glyphs as the proportional one, so it shares its fonts. The few symbols of the program's
// own texts that Inter lacks (U+23FA, U+2630, U+26ED, U+2714, U+FFFD) come from Symbola, cut down to
// those glyphs at build time and merged last into each proportional font with exactly those code
// points: the atlas grows by a handful of glyphs and Inter keeps every glyph it has. Glyph offsets
// are rounded to whole pixels (a fractional offset would blur every glyph on a 1:1 display). ImGui
// 1.86 copies every font file it is given into its atlas (once per baked size), so the embedded
// files are not used in place.
#include "views/style.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/runtime/log.hpp"
#include "views/ui_helpers.hpp"

extern "C" {
extern const std::uint8_t veltra_font_regular[];
extern const std::uint64_t veltra_font_regular_size;
extern const std::uint8_t veltra_font_mono[];
extern const std::uint64_t veltra_font_mono_size;
extern const std::uint8_t veltra_font_phosphor[];
extern const std::uint64_t veltra_font_phosphor_size;
extern const std::uint8_t veltra_font_phosphor_fill[];
extern const std::uint64_t veltra_font_phosphor_fill_size;
extern const std::uint8_t veltra_font_symbols[];
extern const std::uint64_t veltra_font_symbols_size;
}

namespace veltra {

namespace {
constexpr const char* kTarget = "veltra::style";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] embedded fonts and the font set
// ---------------------------------------------------------------------------------------------

FontBlob regular_font() {
    return {veltra_font_regular, static_cast<std::size_t>(veltra_font_regular_size)};
}
FontBlob mono_font() {
    return {veltra_font_mono, static_cast<std::size_t>(veltra_font_mono_size)};
}
FontBlob phosphor_font() {
    return {veltra_font_phosphor, static_cast<std::size_t>(veltra_font_phosphor_size)};
}
FontBlob phosphor_fill_font() {
    return {veltra_font_phosphor_fill, static_cast<std::size_t>(veltra_font_phosphor_fill_size)};
}
FontBlob symbol_font() {
    return {veltra_font_symbols, static_cast<std::size_t>(veltra_font_symbols_size)};
}

namespace {

// Latin, Greek, Cyrillic, punctuation, currency, letter-like symbols, arrows, maths and shapes, and
// the replacement character that invalid UTF-8 in log lines turns into.
const ImWchar kTextRanges[] = {0x0020, 0x052F, 0x1D00, 0x1FFF, 0x2000, 0x2BFF, 0xFFFD, 0xFFFD, 0};
const ImWchar kIconRanges[] = {0xE000, 0xF8FF, 0};
// ⏺ search and pod-state mark, ☰ pod, ⛭ container, ✔ finished pod, U+FFFD for invalid UTF-8. The
// embedded cut of Symbola holds just these (src/CMakeLists.txt names them too).
const ImWchar kSymbolRanges[] = {0x23FA, 0x23FA, 0x2630, 0x2630, 0x26ED, 0x26ED,
                                 0x2714, 0x2714, 0xFFFD, 0xFFFD, 0};

constexpr float kProportionalSizes[] = {9.0f, 12.0f, 13.0f, 14.0f, 16.0f};
constexpr float kMonoSizes[] = {13.0f};
constexpr float kFillSizes[] = {14.0f};

constexpr float kBaselineOffset = -0.0333f;  // of the font size, every font
constexpr float kIconShiftDown = 0.1f;       // of the font size, the icon fonts

enum class FontKind : std::uint8_t { Text, Icons, Symbols };

// One entry of the atlas's input: which font, at what size, merged into the font before or not.
struct FontInput {
    const char* name;  // the program's font name, kept in ImFontConfig::Name
    FontBlob blob;
    float size;
    bool merge;
    FontKind kind;
};

constexpr const char* kRegularName = "RegularFont";
constexpr const char* kMonoName = "MonoFont";
constexpr const char* kPhosphorName = "phosphor";
constexpr const char* kPhosphorFillName = "phosphor-fill";
constexpr const char* kSymbolsName = "symbols";

std::vector<FontInput> wanted_inputs() {
    std::vector<FontInput> v;
    for (float s : kProportionalSizes) {
        v.push_back({kRegularName, regular_font(), s, false, FontKind::Text});
        v.push_back({kPhosphorName, phosphor_font(), s, true, FontKind::Icons});
        v.push_back({kSymbolsName, symbol_font(), s, true, FontKind::Symbols});
    }
    for (float s : kMonoSizes) v.push_back({kMonoName, mono_font(), s, false, FontKind::Text});
    for (float s : kFillSizes) {
        v.push_back({kRegularName, regular_font(), s, false, FontKind::Text});
        v.push_back({kPhosphorFillName, phosphor_fill_font(), s, true, FontKind::Icons});
    }
    return v;
}

// ImGui 1.86 keeps its own copy of every font file it is given, so "the same set" is decided by
// the names, sizes and the font data itself.
bool atlas_holds(const ImFontAtlas& atlas, const std::vector<FontInput>& want) {
    if (atlas.ConfigData.Size != static_cast<int>(want.size())) return false;
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        const ImFontConfig& c = atlas.ConfigData[i];
        const FontInput& w = want[i];
        if (std::strcmp(c.Name, w.name) != 0 || c.SizePixels != w.size || c.MergeMode != w.merge ||
            c.FontDataSize != static_cast<int>(w.blob.size) ||
            (c.FontData != w.blob.data && std::memcmp(c.FontData, w.blob.data, w.blob.size) != 0)) {
            return false;
        }
    }
    return true;
}

ImFont* add_font(ImFontAtlas& atlas, const FontInput& in) {
    const bool icon = in.kind == FontKind::Icons;
    const ImWchar* ranges = icon ? kIconRanges : in.kind == FontKind::Symbols ? kSymbolRanges : kTextRanges;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the data is part of the program's file
    cfg.MergeMode = in.merge;
    cfg.OversampleH = icon ? 1 : 2;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = icon;
    cfg.GlyphOffset.y = std::round(in.size * (kBaselineOffset + (icon ? kIconShiftDown : 0.0f)));
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", in.name);
    return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(in.blob.data), static_cast<int>(in.blob.size),
                                      in.size, &cfg, ranges);
}

bool named(const ImFontConfig& c, const char* name) {
    return std::strcmp(c.Name, name) == 0;
}

// Nothing for fonts that are not the program's.
std::optional<FontFamily> family_of(const ImFont& font) {
    if (font.ConfigDataCount < 1 || !font.ConfigData) return std::nullopt;
    if (named(font.ConfigData[0], kMonoName)) return FontFamily::Monospace;
    if (!named(font.ConfigData[0], kRegularName) || font.ConfigDataCount < 2) return std::nullopt;
    if (named(font.ConfigData[1], kPhosphorFillName)) return FontFamily::PhosphorFill;
    if (named(font.ConfigData[1], kPhosphorName)) return FontFamily::Proportional;
    return std::nullopt;
}

}  // namespace

void apply_fonts(ImGuiContext& ctx, TextStyles& text_styles) {
    ImFontAtlas& atlas = *ctx.IO.Fonts;
    const std::vector<FontInput> want = wanted_inputs();
    if (!atlas_holds(atlas, want)) {
        if (atlas.Locked) {
            VLOG_ERROR(kTarget, "Fonts cannot change during a frame; keeping the current ones");
        } else {
            atlas.Clear();
            ImFont* body = nullptr;
            for (const FontInput& in : want) {
                ImFont* f = add_font(atlas, in);
                if (!in.merge && !body && in.size == 12.0f) body = f;
            }
            atlas.Build();
            // A texture id of 0 tells the window shell to upload the new atlas before its next frame.
            atlas.SetTexID(static_cast<ImTextureID>(nullptr));
            ctx.IO.FontDefault = body;
        }
    }
    auto set = [&](TextStyle s, FontId id) {
        if (auto it = text_styles.find(s); it != text_styles.end()) it->second = id;
    };
    set(TextStyle::Body, {12.0f, FontFamily::Proportional});
    set(TextStyle::Button, {12.0f, FontFamily::Proportional});
    set(TextStyle::Monospace, {13.0f, FontFamily::Monospace});
    set(TextStyle::Heading, {16.0f, FontFamily::Proportional});
}

ImFont* font_for(FontId id) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    const FontFamily family = id.family == FontFamily::Phosphor ? FontFamily::Proportional : id.family;
    ImFont* exact = nullptr;
    ImFont* larger = nullptr;
    ImFont* largest = nullptr;
    for (ImFont* f : ctx->IO.Fonts->Fonts) {
        if (family_of(*f) != family) continue;
        if (f->FontSize == id.size) exact = f;
        if (f->FontSize > id.size && (!larger || f->FontSize < larger->FontSize)) larger = f;
        if (!largest || f->FontSize > largest->FontSize) largest = f;
    }
    if (exact) return exact;
    if (larger) return larger;
    if (largest) return largest;
    ImFontAtlas* atlas = ctx->IO.Fonts;
    if (ctx->IO.FontDefault) return ctx->IO.FontDefault;
    return atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
}

// ---------------------------------------------------------------------------------------------
// [SECTION] theme values
// ---------------------------------------------------------------------------------------------

namespace {

constexpr Color32 gray(std::uint8_t v) {
    return Color32::rgb(v, v, v);
}

Visuals make_dark() {
    Visuals v;
    v.dark_mode = true;
    v.text_cursor = {1.5f, gray(255)};
    v.noninteractive = {gray(27), gray(27), {1.0f, gray(60)}, 2.0f, {1.0f, gray(200)}, 0.0f};
    v.inactive = {gray(60), Color32::rgb(28, 27, 27), {0.0f, Color32::rgba(0, 0, 0, 0)},
                  2.0f,     {1.0f, gray(200)},        0.0f};
    v.hovered = {gray(71), gray(71), {0.0f, gray(90)}, 3.0f, {1.5f, gray(200)}, 1.0f};
    v.active = {gray(55), gray(30), {1.0f, gray(90)}, 2.0f, {2.0f, gray(200)}, 1.0f};
    v.open = {gray(27), gray(45), {1.0f, gray(60)}, 2.0f, {1.0f, gray(200)}, 0.0f};
    v.selection_bg = Color32::rgb(0, 71, 128);
    v.selection_stroke = {1.0f, gray(255)};
    v.hyperlink = Color32::rgb(70, 141, 198);
    v.faint_bg = Color32::rgba(5, 5, 5, 0);
    v.extreme_bg = Color32::rgb(28, 27, 27);
    v.code_bg = gray(64);
    v.warn_fg = Color32::rgb(255, 143, 0);
    v.error_fg = Color32::rgb(255, 0, 0);
    v.window_rounding = 4.0f;
    v.window_shadow = {1.0f, 2.0f, 10.0f, 0.0f, Color32::rgba(0, 0, 0, 96)};
    v.window_fill = gray(26);
    v.window_stroke = {0.0f, gray(60)};
    v.window_highlight_topmost = true;
    v.menu_rounding = 4.0f;
    v.panel_fill = Color32::rgb(22, 21, 21);
    v.popup_shadow = {1.0f, 2.0f, 4.0f, 0.0f, Color32::rgba(0, 0, 0, 96)};
    v.resize_corner_size = 0.0f;
    v.clip_rect_margin = 3.0f;
    v.button_frame = true;
    v.collapsing_header_frame = true;
    v.indent_has_left_vline = true;
    v.striped = false;
    v.slider_trailing_fill = true;
    v.handle_shape = HandleShape::Circle;
    return v;
}

Visuals make_light() {
    Visuals v;
    v.dark_mode = false;
    v.text_cursor = {1.5f, gray(0)};
    v.noninteractive = {gray(248), gray(248), {1.0f, gray(190)}, 2.0f, {1.0f, gray(41)}, 0.0f};
    v.inactive = {gray(230), gray(230), {0.0f, Color32::rgba(0, 0, 0, 0)}, 2.0f, {1.0f, gray(41)}, 0.0f};
    v.hovered = {gray(210), gray(210), {0.0f, gray(105)}, 3.0f, {1.5f, gray(41)}, 1.0f};
    v.active = {gray(165), gray(165), {1.0f, gray(0)}, 2.0f, {2.0f, gray(41)}, 1.0f};
    v.open = {gray(220), gray(220), {1.0f, gray(160)}, 2.0f, {1.0f, gray(41)}, 0.0f};
    v.selection_bg = Color32::rgb(0, 71, 128);
    v.selection_stroke = {1.0f, gray(255)};
    v.hyperlink = Color32::rgb(0, 71, 128);
    v.faint_bg = Color32::rgba(5, 5, 5, 0);
    v.extreme_bg = gray(239);
    v.code_bg = gray(230);
    v.warn_fg = Color32::rgb(255, 100, 0);
    v.error_fg = Color32::rgb(255, 0, 0);
    v.window_rounding = 4.0f;
    v.window_shadow = {1.0f, 2.0f, 10.0f, 0.0f, Color32::rgba(0, 0, 0, 25)};
    v.window_fill = gray(248);
    v.window_stroke = {0.5f, gray(190)};
    v.window_highlight_topmost = true;
    v.menu_rounding = 4.0f;
    v.panel_fill = gray(248);
    v.popup_shadow = {1.0f, 2.0f, 4.0f, 0.0f, Color32::rgba(0, 0, 0, 25)};
    v.resize_corner_size = 0.0f;
    v.clip_rect_margin = 3.0f;
    v.button_frame = true;
    v.collapsing_header_frame = false;
    v.indent_has_left_vline = true;
    v.striped = false;
    v.slider_trailing_fill = true;
    v.handle_shape = HandleShape::Circle;
    return v;
}

}  // namespace

Color32 Visuals::faint_bg_over(Color32 under) const {
    auto add = [](std::uint8_t a, std::uint8_t b, std::uint8_t alpha) {
        // premultiplied "over": result = src + dst * (1 - src_alpha)
        const int v = a + b * (255 - alpha) / 255;
        return static_cast<std::uint8_t>(std::min(v, 255));
    };
    return Color32::rgb(add(faint_bg.r, under.r, faint_bg.a), add(faint_bg.g, under.g, faint_bg.a),
                        add(faint_bg.b, under.b, faint_bg.a));
}

const Visuals& visuals_for(VeltraTheme theme) {
    static const Visuals dark = make_dark();
    static const Visuals light = make_light();
    return theme == VeltraTheme::Dark ? dark : light;
}

ImVec4 to_imgui_vec4(Color32 c) {
    if (c.a == 0) return ImVec4(0, 0, 0, 0);
    const float a = c.a / 255.0f;
    auto un = [&](std::uint8_t v) { return std::min(1.0f, v / 255.0f / a); };
    return ImVec4(un(c.r), un(c.g), un(c.b), a);
}

// ---------------------------------------------------------------------------------------------
// Menus, popups and selected entries
// ---------------------------------------------------------------------------------------------

namespace {

// The menu margin for the popup window about to begin; popped once it began.
class MenuMargin {
  public:
    MenuMargin() {
        const Style* st = ImGui::GetCurrentContext() ? style_of(*ImGui::GetCurrentContext()) : nullptr;
        const float m =
            (st ? st->menu_margin : ImGui::GetStyle().WindowPadding.x) * ImGui::GetIO().FontGlobalScale;
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m, m));
    }
    ~MenuMargin() { ImGui::PopStyleVar(); }
    MenuMargin(const MenuMargin&) = delete;
    MenuMargin& operator=(const MenuMargin&) = delete;
};

}  // namespace

bool begin_menu(const char* label) {
    MenuMargin m;
    return ImGui::BeginMenu(label);
}

bool begin_popup(const char* id) {
    MenuMargin m;
    return ImGui::BeginPopup(id);
}

bool begin_popup_ex(ImGuiID id, ImGuiWindowFlags flags) {
    MenuMargin m;
    return ImGui::BeginPopupEx(id, flags);
}

bool begin_popup_context_item() {
    MenuMargin m;
    return ImGui::BeginPopupContextItem();
}

bool begin_combo(const char* label, const char* preview) {
    MenuMargin m;
    return ImGui::BeginCombo(label, preview);
}

bool close_popup_on_escape() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiIO& io = g.IO;
    const int key = io.KeyMap[ImGuiKey_Escape];
    if (g.OpenPopupStack.Size == 0 || key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) ||
        !ImGui::IsKeyPressed(key, false))
        return false;
    const auto window_of = [&](int level) { return g.OpenPopupStack[level].Window; };
    const auto is_menu = [&](int level) {
        const ImGuiWindow* w = window_of(level);
        return w && (w->Flags & ImGuiWindowFlags_ChildMenu);
    };
    int level = g.OpenPopupStack.Size - 1;
    if (window_of(level) && (window_of(level)->Flags & ImGuiWindowFlags_Modal)) return false;
    // A submenu left open over its parent would open again at once under a pointer resting on its
    // entry: the whole menu goes, with the popup it was opened from.
    if (is_menu(level))
        while (level > 0 && is_menu(level)) --level;
    ImGui::ClosePopupToLevel(level, true);
    io.KeysDown[key] = false;
    io.KeysDownDuration[key] = -1.0f;
    return true;
}

static Color32 selection_bg_hovered(Color32 bg) {
    auto up = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255, c + 20)); };
    return Color32{up(bg.r), up(bg.g), up(bg.b), bg.a};
}

static Color32 selection_bg_active(Color32 bg) {
    auto down = [](std::uint8_t c) { return static_cast<std::uint8_t>(c * 4 / 5); };
    return Color32{down(bg.r), down(bg.g), down(bg.b), bg.a};
}

bool selectable_entry(const char* label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
    if (!selected) return ImGui::Selectable(label, false, flags, size);
    const Visuals& v = current_visuals();
    // Under the pointer and while pressed the entry keeps the selection fill, a little lighter and
    // darker: ImGui's hover fill would put the selection stroke's white on a light grey.
    const Color32 bg = v.selection_bg;
    ImGui::PushStyleColor(ImGuiCol_Header, to_imgui_vec4(bg));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_imgui_vec4(selection_bg_hovered(bg)));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_imgui_vec4(selection_bg_active(bg)));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(v.selection_stroke.color));
    const bool clicked = ImGui::Selectable(label, true, flags, size);
    ImGui::PopStyleColor(4);
    return clicked;
}

ImU32 to_imgui_u32(Color32 c) {
    return ImGui::ColorConvertFloat4ToU32(to_imgui_vec4(c));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] mapping onto ImGui's style
// ---------------------------------------------------------------------------------------------

namespace {

ImVec4 with_alpha(Color32 c, float alpha) {
    ImVec4 v = to_imgui_vec4(c);
    v.w *= alpha;
    return v;
}

ImVec4 mix(Color32 a, Color32 b, float t) {
    const ImVec4 x = to_imgui_vec4(a), y = to_imgui_vec4(b);
    return ImVec4(x.x + (y.x - x.x) * t, x.y + (y.y - x.y) * t, x.z + (y.z - x.z) * t, 1.0f);
}

TextStyles default_text_styles() {
    // ImGui's own font is 13 pixels; the small style is 9.
    return {{TextStyle::Small, {9.0f, FontFamily::Proportional}},
            {TextStyle::Body, {13.0f, FontFamily::Proportional}},
            {TextStyle::Button, {13.0f, FontFamily::Proportional}},
            {TextStyle::Monospace, {13.0f, FontFamily::Monospace}},
            {TextStyle::Heading, {13.0f, FontFamily::Proportional}}};
}

void map_onto_imgui(const Visuals& v, const ScrollStyle& scroll, ImGuiStyle& s) {
    ImVec4* c = s.Colors;
    const auto col = [](Color32 x) { return to_imgui_vec4(x); };
    const ImVec4 clear(0, 0, 0, 0);

    c[ImGuiCol_Text] = col(v.text_color());
    c[ImGuiCol_TextDisabled] = mix(v.text_color(), v.window_fill, 0.5f);
    c[ImGuiCol_WindowBg] = col(v.window_fill);
    c[ImGuiCol_ChildBg] = clear;
    c[ImGuiCol_PopupBg] = col(v.window_fill);
    c[ImGuiCol_Border] = col(v.noninteractive.bg_stroke.color);
    c[ImGuiCol_BorderShadow] = clear;
    c[ImGuiCol_FrameBg] = col(v.inactive.bg_fill);
    c[ImGuiCol_FrameBgHovered] = col(v.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = col(v.active.bg_fill);
    c[ImGuiCol_TitleBg] = col(v.noninteractive.bg_fill);
    c[ImGuiCol_TitleBgActive] =
        col(v.window_highlight_topmost ? v.inactive.bg_fill : v.noninteractive.bg_fill);
    c[ImGuiCol_TitleBgCollapsed] = col(v.noninteractive.bg_fill);
    c[ImGuiCol_MenuBarBg] = col(v.panel_fill);
    c[ImGuiCol_ScrollbarBg] = with_alpha(v.extreme_bg, scroll.dormant_background_opacity);
    c[ImGuiCol_ScrollbarGrab] = with_alpha(v.inactive.fg_stroke.color, scroll.active_handle_opacity);
    c[ImGuiCol_ScrollbarGrabHovered] = with_alpha(v.inactive.fg_stroke.color, scroll.interact_handle_opacity);
    c[ImGuiCol_ScrollbarGrabActive] = with_alpha(v.inactive.fg_stroke.color, scroll.interact_handle_opacity);
    c[ImGuiCol_CheckMark] = col(v.inactive.fg_stroke.color);
    c[ImGuiCol_SliderGrab] = col(v.inactive.fg_stroke.color);
    c[ImGuiCol_SliderGrabActive] = col(v.active.fg_stroke.color);
    c[ImGuiCol_Button] = col(v.inactive.weak_bg_fill);
    c[ImGuiCol_ButtonHovered] = col(v.hovered.weak_bg_fill);
    c[ImGuiCol_ButtonActive] = col(v.active.weak_bg_fill);
    c[ImGuiCol_Header] = col(v.open.weak_bg_fill);
    c[ImGuiCol_HeaderHovered] = col(v.hovered.weak_bg_fill);
    c[ImGuiCol_HeaderActive] = col(v.active.weak_bg_fill);
    c[ImGuiCol_Separator] = col(v.noninteractive.bg_stroke.color);
    c[ImGuiCol_SeparatorHovered] = col(v.hovered.bg_stroke.color);
    c[ImGuiCol_SeparatorActive] = col(v.active.bg_stroke.color);
    c[ImGuiCol_ResizeGrip] = clear;
    c[ImGuiCol_ResizeGripHovered] = clear;
    c[ImGuiCol_ResizeGripActive] = clear;
    c[ImGuiCol_Tab] = col(v.inactive.weak_bg_fill);
    c[ImGuiCol_TabHovered] = col(v.hovered.weak_bg_fill);
    c[ImGuiCol_TabActive] = col(v.window_fill);
    c[ImGuiCol_TabUnfocused] = col(v.inactive.weak_bg_fill);
    c[ImGuiCol_TabUnfocusedActive] = col(v.window_fill);
    c[ImGuiCol_TableHeaderBg] = col(v.noninteractive.weak_bg_fill);
    c[ImGuiCol_TableBorderStrong] = col(v.noninteractive.bg_stroke.color);
    c[ImGuiCol_TableBorderLight] = col(v.noninteractive.bg_stroke.color);
    c[ImGuiCol_TableRowBg] = clear;
    c[ImGuiCol_TableRowBgAlt] = col(v.faint_bg_over(v.panel_fill));
    c[ImGuiCol_TextSelectedBg] = col(v.selection_bg);
    c[ImGuiCol_DragDropTarget] = col(v.selection_bg);
    c[ImGuiCol_NavHighlight] = col(v.selection_bg);

    s.WindowRounding = v.window_rounding;
    s.ChildRounding = v.window_rounding;
    s.WindowBorderSize = v.window_stroke.width;
    s.PopupRounding = v.menu_rounding;
    s.PopupBorderSize = v.open.bg_stroke.width;
    s.FrameRounding = v.inactive.rounding;
    s.FrameBorderSize = v.inactive.bg_stroke.width;
    s.TabRounding = v.inactive.rounding;
    s.GrabRounding = v.handle_shape == HandleShape::Circle ? 12.0f : v.inactive.rounding;
    s.ScrollbarSize = scroll.bar_width;
}

struct ContextStyles {
    std::mutex mutex;
    std::unordered_map<const ImGuiContext*, std::unique_ptr<Style>> by_context;
};

ContextStyles& context_styles() {
    static ContextStyles styles;
    return styles;
}

}  // namespace

Style build_style(VeltraTheme theme) {
    Style st;
    st.imgui = ImGuiStyle();
    st.text_styles = default_text_styles();
    st.visuals = visuals_for(theme);
    st.selectable_labels = false;
    st.menu_margin = 5.0f;
    st.scroll = ScrollStyle{};
    map_onto_imgui(st.visuals, st.scroll, st.imgui);
    return st;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] apply_theme and the style of each context
// ---------------------------------------------------------------------------------------------

void apply_theme(ImGuiContext& ctx, VeltraTheme theme) {
    Style st;
    st.imgui = ImGuiStyle();
    st.text_styles = default_text_styles();
    apply_fonts(ctx, st.text_styles);
    const Style built = build_style(theme);
    st.imgui = built.imgui;
    st.visuals = built.visuals;
    st.selectable_labels = built.selectable_labels;
    st.menu_margin = built.menu_margin;
    st.scroll = built.scroll;

    ctx.Style = st.imgui;
    ctx.IO.ConfigInputTextCursorBlink = st.visuals.text_cursor_blink;

    ContextStyles& all = context_styles();
    std::lock_guard lock(all.mutex);
    auto [it, fresh] = all.by_context.try_emplace(&ctx);
    it->second = std::make_unique<Style>(std::move(st));
    if (fresh) {
        // Forget the style with its context, so a later context at the same address starts unthemed.
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = [](ImGuiContext* dying, ImGuiContextHook*) {
            ContextStyles& styles = context_styles();
            std::lock_guard l(styles.mutex);
            styles.by_context.erase(dying);
        };
        ImGui::AddContextHook(&ctx, &hook);
    }
}

const Style* style_of(const ImGuiContext& ctx) {
    ContextStyles& all = context_styles();
    std::lock_guard lock(all.mutex);
    auto it = all.by_context.find(&ctx);
    return it == all.by_context.end() ? nullptr : it->second.get();
}

const Visuals& current_visuals() {
    if (const ImGuiContext* ctx = ImGui::GetCurrentContext()) {
        if (const Style* st = style_of(*ctx)) return st->visuals;
    }
    return visuals_for(VeltraTheme::Light);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] text runs
// ---------------------------------------------------------------------------------------------

namespace {

struct Piece {
    ImFont* font;
    float size;
    ImU32 color;
    std::string_view text;
    float x;
    float width;
    int line;
};

struct Layout {
    std::vector<Piece> pieces;
    std::vector<float> line_heights;
    float width = 0.0f;
    float height = 0.0f;
};

Layout layout_runs(std::span<const TextRun> runs) {
    Layout out;
    out.line_heights.push_back(0.0f);
    float x = 0.0f;
    const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    for (const TextRun& run : runs) {
        ImFont* font = font_for(run.font);
        const float size = pt(run.font.size);
        const ImU32 color =
            run.color ? ImGui::ColorConvertFloat4ToU32(ImVec4(run.color->r / 255.0f, run.color->g / 255.0f,
                                                              run.color->b / 255.0f, run.color->a / 255.0f))
                      : text_col;
        x += pt(run.leading_space);
        std::string_view rest = run.text;
        for (;;) {
            const std::size_t nl = rest.find('\n');
            const std::string_view seg = rest.substr(0, nl);
            const float w =
                font ? font->CalcTextSizeA(size, FLT_MAX, 0.0f, seg.data(), seg.data() + seg.size()).x : 0.0f;
            const int line = static_cast<int>(out.line_heights.size()) - 1;
            out.pieces.push_back({font, size, color, seg, x, w, line});
            out.line_heights.back() = std::max(out.line_heights.back(), size);
            x += w;
            out.width = std::max(out.width, x);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
            x = 0.0f;
            out.line_heights.push_back(size);
        }
    }
    for (float h : out.line_heights) out.height += h;
    return out;
}

}  // namespace

ImVec2 text_runs_size(std::span<const TextRun> runs) {
    const Layout l = layout_runs(runs);
    return {l.width, l.height};
}

bool text_runs(std::span<const TextRun> runs) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const Layout l = layout_runs(runs);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + l.width, pos.y + l.height));
    ImGui::ItemSize(bb.GetSize());
    if (!ImGui::ItemAdd(bb, 0)) return false;
    std::vector<float> line_top(l.line_heights.size(), pos.y);
    for (std::size_t i = 1; i < line_top.size(); ++i) line_top[i] = line_top[i - 1] + l.line_heights[i - 1];
    ImDrawList* dl = window->DrawList;
    for (const Piece& p : l.pieces) {
        if (!p.font || p.text.empty()) continue;
        // Whole pixels: the atlas is sampled 1:1, a fractional start blurs every glyph.
        const ImVec2 at(std::round(pos.x + p.x),
                        std::round(line_top[p.line] + l.line_heights[p.line] - p.size));
        dl->AddText(p.font, p.size, at, p.color, p.text.data(), p.text.data() + p.text.size());
    }
    return ImGui::IsItemHovered();
}

}  // namespace veltra
