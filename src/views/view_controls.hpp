#pragma once
// Small controls the log tab's toolbar and windows share: icon buttons and toggles in the icon
// font, colour buttons, headings, and the "Enter ended the edit" test of text fields.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "platform/text/color.hpp"
#include "platform/text/utf8.hpp"
#include "views/style.hpp"
#include "views/ui_helpers.hpp"

namespace veltra {

struct AppCtx;
class AppView;

// A hosted view drawn in a tile pane's rectangle: a child window without background or scroll bar
// whose inner margin is `padding` points on every side; nothing is drawn for a pane without a view.
void show_in_pane(const ImRect& rect, float padding, AppView* view, AppCtx& ctx);

// The font of a styled text's family and size.
FontId font_id_of(const StyledText& text);

// Width of an icon button showing `glyph`.
float icon_button_width(const StyledText& glyph);

// A button showing the glyph in its font (and colour, when the text has one); `id` keeps equal
// glyphs apart. The tooltip shows while hovered. True when clicked.
bool icon_button(const char* id, const StyledText& glyph, const char* tooltip = nullptr,
                 bool frameless = false);

// A selectable label showing the glyph, highlighted while `selected`. True when clicked.
bool icon_selectable(const char* id, const StyledText& glyph, bool selected, const char* tooltip = nullptr);

// A selectable label bound to `value`, which a click flips. True when it flipped.
bool icon_toggle(const char* id, const StyledText& glyph, bool& value, const char* tooltip = nullptr);

// A colour button (sRGBA with alpha) that opens a picker. True in every frame the colour changed.
bool color_button(const char* id, Color32& color);

// The glyph as a label in its font.
void icon_label(const StyledText& glyph);

// A line of text in the heading size.
void heading(std::string_view text);

// After a single-line text field: it lost the keyboard focus in this frame, and Enter was pressed.
bool enter_ended_edit();

// After a text field: it gained the keyboard focus in this frame. Empties `text` and the field's
// own edit buffer along with it, so the user starts typing into an empty field.
bool clear_on_focus(std::string& text);

// The pointing hand while the last item is hovered.
void hand_cursor_on_hover();

// Inside a popup or window that sizes itself to its content: asks for the few frames ImGui needs
// to settle that size after it appears (the window shell draws only on input otherwise).
void settle_auto_size();

// A rotating arc in the middle of the free part of the window, for work still on its way. It
// asks for its next frames itself, a few a second, as nothing else would draw them.
void centred_spinner();

// A label in the middle of the free part of the window (a list's empty state).
void centred_label(const char* text);

}  // namespace veltra
