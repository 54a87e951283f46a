#pragma once
// The look of the window: one style built in full for the chosen theme (apply_theme), the embedded
// fonts with their families and text sizes (apply_fonts), the theme values that views read when
// they draw colours of their own (Visuals), and text runs in a given font, size and colour.
//
// [SECTION] fonts
// [SECTION] theme values
// [SECTION] menus, popups and selected entries
// [SECTION] text runs

#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/config.hpp"
#include "platform/text/color.hpp"

namespace veltra {

// ---------------------------------------------------------------------------------------------
// [SECTION] fonts
// ---------------------------------------------------------------------------------------------

enum class FontFamily : std::uint8_t {
    Proportional,  // Inter Medium, then the regular icons
    Monospace,     // Roboto Mono
    Phosphor,      // Inter Medium, then the regular icons (the same glyphs as Proportional)
    PhosphorFill,  // Inter Medium, then the filled icons
};

struct FontId {
    float size = 12.0f;  // points
    FontFamily family = FontFamily::Proportional;
    bool operator==(const FontId&) const = default;
};

enum class TextStyle : std::uint8_t { Small, Body, Button, Monospace, Heading };
using TextStyles = std::map<TextStyle, FontId>;

// The embedded font files.
struct FontBlob {
    const std::uint8_t* data;
    std::size_t size;
};
FontBlob regular_font();        // "RegularFont": Inter Medium (OpenType, CFF outlines)
FontBlob mono_font();           // "MonoFont": Roboto Mono Regular
FontBlob phosphor_font();       // "phosphor": the regular icon font
FontBlob phosphor_fill_font();  // "phosphor-fill": the filled icon font
// Symbola cut down to the few symbols the program writes into its texts that Inter lacks (the search
// and pod-state marks, the pod and container glyphs, the replacement character), baked behind Inter.
FontBlob symbol_font();

// Registers the program's fonts in the context's atlas under their font names ("RegularFont",
// "MonoFont", "phosphor", "phosphor-fill"), makes body text the default font, and sets body 12, button 12,
// monospace 13 and heading 16 in `text_styles` (styles missing from the map are not added). An atlas that
// already holds exactly this font set is left alone. Must be called outside a frame when the set changes; the
// window shell uploads a changed atlas before its next frame.
void apply_fonts(ImGuiContext& ctx, TextStyles& text_styles);

// The baked font of `family` that suits `size` best: the exact size, else the next larger one
// (scaled down when drawn), else the largest. Falls back to the context's default font when the
// program's fonts are not installed.
ImFont* font_for(FontId id);

// ---------------------------------------------------------------------------------------------
// [SECTION] theme values
// ---------------------------------------------------------------------------------------------

// Colours are premultiplied by alpha, as written in the theme tables: (5, 5, 5, 0) brightens what
// lies beneath it.
struct Stroke {
    float width = 0.0f;
    Color32 color{0, 0, 0, 0};
    bool operator==(const Stroke&) const = default;
};

struct Shadow {
    float offset_x = 0.0f, offset_y = 0.0f, blur = 0.0f, spread = 0.0f;
    Color32 color{0, 0, 0, 0};
    bool operator==(const Shadow&) const = default;
};

// One widget state: non-interactive, inactive, hovered, active or open.
struct WidgetVisuals {
    Color32 bg_fill;       // background of widgets that always have one (check boxes, slider rails)
    Color32 weak_bg_fill;  // background of widgets that may have one (buttons)
    Stroke bg_stroke;      // outline of the frame
    float rounding = 0.0f;
    Stroke fg_stroke;  // text, check marks, handles
    float expansion = 0.0f;
    bool operator==(const WidgetVisuals&) const = default;
};

enum class HandleShape : std::uint8_t { Circle, Rect };

struct Visuals {
    bool dark_mode = false;
    Stroke text_cursor;
    bool text_cursor_blink = true;
    float text_cursor_on_s = 0.5f, text_cursor_off_s = 0.5f;
    bool text_cursor_preview = false;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    Color32 selection_bg;
    Stroke selection_stroke;
    Color32 hyperlink;
    Color32 faint_bg;
    Color32 extreme_bg;
    Color32 code_bg;
    Color32 warn_fg;
    Color32 error_fg;
    float window_rounding = 0.0f;
    Shadow window_shadow;
    Color32 window_fill;
    Stroke window_stroke;
    bool window_highlight_topmost = true;
    float menu_rounding = 0.0f;
    Color32 panel_fill;
    Shadow popup_shadow;
    float resize_corner_size = 0.0f;
    float clip_rect_margin = 0.0f;
    std::optional<Color32> override_text_color;
    bool button_frame = true;
    bool collapsing_header_frame = false;
    bool indent_has_left_vline = true;
    bool striped = false;
    bool slider_trailing_fill = true;
    HandleShape handle_shape = HandleShape::Circle;
    bool interact_cursor_override = false;
    bool image_loading_spinners = true;
    bool color_editor_bytes = true;  // colour editors show 8-bit gamma values

    // The normal text colour: the override when set, else the non-interactive foreground.
    Color32 text_color() const { return override_text_color.value_or(noninteractive.fg_stroke.color); }
    // faint_bg laid over an opaque colour, as an opaque colour.
    Color32 faint_bg_over(Color32 under) const;

    bool operator==(const Visuals&) const = default;
};

const Visuals& visuals_for(VeltraTheme theme);

// Values the same for both themes that ImGui's style has no field for.
struct ScrollStyle {
    bool floating = true;
    float bar_width = 8.0f;
    float handle_min_length = 40.0f;
    float bar_inner_margin = 4.0f;
    float bar_outer_margin = 0.0f;
    float floating_width = 4.0f;
    float floating_allocated_width = 0.0f;
    bool foreground_color = true;
    float dormant_background_opacity = 0.0f, active_background_opacity = 0.4f,
          interact_background_opacity = 0.0f;
    float dormant_handle_opacity = 0.0f, active_handle_opacity = 0.6f, interact_handle_opacity = 0.7f;
};

// What apply_theme builds: ImGui's style plus the values ImGui cannot hold.
struct Style {
    ImGuiStyle imgui;
    Visuals visuals;
    TextStyles text_styles;
    bool selectable_labels = true;
    float menu_margin = 8.0f;  // inner margin of menus and popups, on each side
    ScrollStyle scroll;
};

// The style apply_theme would hand over for `theme`, fonts aside (pure; for tests and apply_theme).
Style build_style(VeltraTheme theme);

// Rebuilds the whole style of `ctx` for `theme` from the toolkit's defaults, with the program's
// fonts; takes effect from the next frame. Zoom, window size and the settings are not touched.
void apply_theme(ImGuiContext& ctx, VeltraTheme theme);

// The style last applied to `ctx`, or null when apply_theme never ran for it.
const Style* style_of(const ImGuiContext& ctx);
// The current context's visuals; the light theme's when it was never themed.
const Visuals& current_visuals();

ImU32 to_imgui_u32(Color32 premultiplied);
ImVec4 to_imgui_vec4(Color32 premultiplied);

// ---------------------------------------------------------------------------------------------
// [SECTION] menus, popups and selected entries
// ---------------------------------------------------------------------------------------------

// ImGui gives every window, menus included, the one WindowPadding; menus and popups get the
// style's menu margin through these, which stand for the ImGui calls of the same names.
bool begin_menu(const char* label);
bool begin_popup(const char* id);
bool begin_popup_ex(ImGuiID id, ImGuiWindowFlags flags);
bool begin_popup_context_item();
bool begin_combo(const char* label, const char* preview);
// Escape closes the popup opened last, as it closes a desktop menu; a menu closes together with
// the menus and the popup it hangs from. The press is then taken out of the frame: nothing drawn
// later sees it (a field in the popup keeps what was typed, a window that Escape closes stays).
// A modal popup is left alone. Called once a frame before anything is drawn; true when it closed.
bool close_popup_on_escape();
// A selectable entry: selected, it is filled with the selection background and its text drawn
// in the selection stroke colour, also under the pointer (a little lighter) and while pressed (a
// little darker); an entry that is not selected has the toolkit's hover and open fills.
bool selectable_entry(const char* label, bool selected, ImGuiSelectableFlags flags = 0,
                      ImVec2 size = ImVec2(0.0f, 0.0f));

// ---------------------------------------------------------------------------------------------
// [SECTION] text runs
// ---------------------------------------------------------------------------------------------

// A piece of text in one font, size and colour. leading_space moves it right (or, negative, left)
// of where the run before it ended; a line break inside a run starts a new line at the left edge.
struct TextRun {
    std::string text;
    FontId font;
    std::optional<Color32> color;  // none: the style's text colour; not premultiplied
    float leading_space = 0.0f;
};

// Size of the runs as text_runs would lay them out.
ImVec2 text_runs_size(std::span<const TextRun> runs);
// Lays out the runs at the cursor as one item (so IsItemHovered and tooltips work on it).
// Lines keep the height of their tallest run; runs of a line sit on its bottom. Returns hovered.
bool text_runs(std::span<const TextRun> runs);

}  // namespace veltra
