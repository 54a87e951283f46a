// The two themes and the fonts as ImGui gets them.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

#include "support/imgui_headless.hpp"
#include "views/style.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;

// Converts 0–255 channel values to the 0–1 floats that ImGuiStyle::Colors holds, always fully
// opaque; for example, 248 becomes 248/255 ≈ 0.9725.
ImVec4 rgb(int r, int g, int b) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

// The 1e-6 tolerance is far below one 8-bit step (1/255 ≈ 0.0039), so it only absorbs float
// rounding and a colour that is off by one step still fails; `what` names the colour in the
// failure message.
void expect_color(const ImVec4& got, const ImVec4& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-6) << what;
    EXPECT_NEAR(got.y, want.y, 1e-6) << what;
    EXPECT_NEAR(got.z, want.z, 1e-6) << what;
    EXPECT_NEAR(got.w, want.w, 1e-6) << what;
}

// Member by member: the struct has padding bytes that a byte comparison would read.
bool same_imgui_style(const ImGuiStyle& a, const ImGuiStyle& b) {
    // Exact float equality is used throughout, because a theme round trip must restore each value
    // exactly rather than approximately.
    auto v2 = [](ImVec2 x, ImVec2 y) { return x.x == y.x && x.y == y.y; };
    // All colour slots up to ImGuiCol_COUNT are checked first, and the first channel that differs
    // returns false.
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        const ImVec4 &x = a.Colors[i], &y = b.Colors[i];
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.w != y.w) return false;
    }
    // Only the fields named here take part; any ImGuiStyle field left out of this chain is ignored
    // by the comparison.
    return a.Alpha == b.Alpha && a.DisabledAlpha == b.DisabledAlpha && v2(a.WindowPadding, b.WindowPadding) &&
           a.WindowRounding == b.WindowRounding && a.WindowBorderSize == b.WindowBorderSize &&
           v2(a.WindowMinSize, b.WindowMinSize) && v2(a.WindowTitleAlign, b.WindowTitleAlign) &&
           a.WindowMenuButtonPosition == b.WindowMenuButtonPosition && a.ChildRounding == b.ChildRounding &&
           a.ChildBorderSize == b.ChildBorderSize && a.PopupRounding == b.PopupRounding &&
           a.PopupBorderSize == b.PopupBorderSize && v2(a.FramePadding, b.FramePadding) &&
           a.FrameRounding == b.FrameRounding && a.FrameBorderSize == b.FrameBorderSize &&
           v2(a.ItemSpacing, b.ItemSpacing) && v2(a.ItemInnerSpacing, b.ItemInnerSpacing) &&
           v2(a.CellPadding, b.CellPadding) && v2(a.TouchExtraPadding, b.TouchExtraPadding) &&
           a.IndentSpacing == b.IndentSpacing && a.ColumnsMinSpacing == b.ColumnsMinSpacing &&
           a.ScrollbarSize == b.ScrollbarSize && a.ScrollbarRounding == b.ScrollbarRounding &&
           a.GrabMinSize == b.GrabMinSize && a.GrabRounding == b.GrabRounding &&
           a.LogSliderDeadzone == b.LogSliderDeadzone && a.TabRounding == b.TabRounding &&
           a.TabBorderSize == b.TabBorderSize && a.TabMinWidthForCloseButton == b.TabMinWidthForCloseButton &&
           a.ColorButtonPosition == b.ColorButtonPosition && v2(a.ButtonTextAlign, b.ButtonTextAlign) &&
           v2(a.SelectableTextAlign, b.SelectableTextAlign) &&
           v2(a.DisplayWindowPadding, b.DisplayWindowPadding) &&
           v2(a.DisplaySafeAreaPadding, b.DisplaySafeAreaPadding) &&
           a.MouseCursorScale == b.MouseCursorScale && a.AntiAliasedLines == b.AntiAliasedLines &&
           a.AntiAliasedLinesUseTex == b.AntiAliasedLinesUseTex && a.AntiAliasedFill == b.AntiAliasedFill &&
           a.CurveTessellationTol == b.CurveTessellationTol &&
           a.CircleTessellationMaxError == b.CircleTessellationMaxError;
}

// Themes a fresh context light and checks two things: the veltra Style record attached to the
// context, and the colours and sizes written into ImGui's own style.
TEST(Style, FreshStartIsLight) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    // style_of yields null for a context that was never themed, so the ASSERT stops the test
    // before the pointer is dereferenced.
    const Style* st = style_of(*ui.context());
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->visuals.dark_mode);
    EXPECT_EQ(st->visuals.panel_fill, Color32::rgb(248, 248, 248));
    EXPECT_FALSE(st->visuals.collapsing_header_frame);
    // GetStyle reads the current context, so this relies on HeadlessImGui having made ui's context
    // current.
    const ImGuiStyle& s = ImGui::GetStyle();
    expect_color(s.Colors[ImGuiCol_Text], rgb(41, 41, 41), "text");
    expect_color(s.Colors[ImGuiCol_WindowBg], rgb(248, 248, 248), "window fill");
    expect_color(s.Colors[ImGuiCol_MenuBarBg], rgb(248, 248, 248), "panel fill");
    expect_color(s.Colors[ImGuiCol_Button], rgb(230, 230, 230), "inactive weak fill");
    expect_color(s.Colors[ImGuiCol_ButtonHovered], rgb(210, 210, 210), "hovered weak fill");
    expect_color(s.Colors[ImGuiCol_ButtonActive], rgb(165, 165, 165), "active weak fill");
    expect_color(s.Colors[ImGuiCol_Header], rgb(220, 220, 220), "open fill");
    expect_color(s.Colors[ImGuiCol_Border], rgb(190, 190, 190), "outline");
    // 253 sits just above the 248 panel fill, so alternate rows differ only faintly from the
    // panel.
    expect_color(s.Colors[ImGuiCol_TableRowBgAlt], rgb(253, 253, 253), "faint stripe over the panel");
    EXPECT_FLOAT_EQ(s.WindowRounding, 4.0f);
    EXPECT_FLOAT_EQ(s.PopupRounding, 4.0f);
    EXPECT_FLOAT_EQ(s.FrameRounding, 2.0f);
    EXPECT_FLOAT_EQ(s.WindowBorderSize, 0.5f);
    EXPECT_FLOAT_EQ(s.ScrollbarSize, 8.0f);
    // A zero alpha makes the resize grip invisible while leaving its RGB channels as they are.
    EXPECT_EQ(s.Colors[ImGuiCol_ResizeGrip].w, 0.0f);
    // Values that must stay at ImGui's defaults.
    const ImGuiStyle defaults;
    // A default-constructed ImGuiStyle holds ImGui's stock values, so these spacings must come
    // through the theme untouched.
    EXPECT_EQ(s.ItemSpacing.x, defaults.ItemSpacing.x);
    EXPECT_EQ(s.WindowPadding.y, defaults.WindowPadding.y);
    EXPECT_EQ(s.FramePadding.x, defaults.FramePadding.x);
}

// A selected entry (menu or combo) is the selection blue with white text, in both themes, so it
// reads as well as the rest of its menu.
TEST(Style, SelectedEntriesAreTheSelectionColours) {
    // Each theme gets its own HeadlessImGui, so nothing from the first iteration carries into the
    // second.
    for (VeltraTheme theme : {VeltraTheme::Light, VeltraTheme::Dark}) {
        HeadlessImGui ui;
        apply_theme(*ui.context(), theme);
        ImDrawList* dl = nullptr;
        ui.frame([&] {
            ImGui::Begin("host");
            // One selected entry and one unselected entry share a window, so both colour paths
            // land in the same draw list.
            selectable_entry("Light", true);
            selectable_entry("Dark", false);
            // The draw list is captured before End, and its vertices are read after the frame has
            // finished.
            dl = ImGui::GetWindowDrawList();
            ImGui::End();
        });
        ASSERT_NE(dl, nullptr);
        // Each filled rectangle or glyph contributes several vertices, so the counts are only
        // compared against zero and never against an exact number.
        int blue = 0, white = 0, other_text = 0;
        // GetColorU32 applies the style's alpha, which makes the value directly comparable with
        // the packed vertex colours.
        const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
        for (const ImDrawVert& v : dl->VtxBuffer) {
            // Each comparison adds 1 when the vertex colour matches and 0 when it does not.
            blue += v.col == IM_COL32(0, 71, 128, 255);
            white += v.col == IM_COL32(255, 255, 255, 255);
            other_text += v.col == text;
        }
        EXPECT_GT(blue, 0) << "the selected entry's fill";
        EXPECT_GT(white, 0) << "its text";
        EXPECT_GT(other_text, 0) << "the other entry keeps the text colour";
    }
}

TEST(Style, DarkTheme) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Dark);
    // current_visuals takes no context and reads the style of the current one.
    const Visuals& v = current_visuals();
    EXPECT_TRUE(v.dark_mode);
    EXPECT_EQ(v.panel_fill, Color32::rgb(22, 21, 21));
    EXPECT_EQ(v.extreme_bg, Color32::rgb(28, 27, 27));
    EXPECT_TRUE(v.collapsing_header_frame);
    const ImGuiStyle& s = ImGui::GetStyle();
    expect_color(s.Colors[ImGuiCol_Text], rgb(200, 200, 200), "text");
    expect_color(s.Colors[ImGuiCol_WindowBg], rgb(26, 26, 26), "window fill");
    expect_color(s.Colors[ImGuiCol_FrameBg], rgb(60, 60, 60), "inactive fill");
    expect_color(s.Colors[ImGuiCol_TableRowBgAlt], rgb(27, 26, 26), "faint stripe over the panel");
    // The dark theme has no window border, unlike the light theme's 0.5.
    EXPECT_FLOAT_EQ(s.WindowBorderSize, 0.0f);
}

// The reference values come from a separate context that was only ever themed light.
TEST(Style, DarkAndBackToLightIsAFreshStart) {
    HeadlessImGui fresh;
    apply_theme(*fresh.context(), VeltraTheme::Light);
    // Both values are copies, so later theme changes in the other context cannot alter the
    // expected values.
    const ImGuiStyle want = fresh.context()->Style;
    const Style want_st = *style_of(*fresh.context());

    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    apply_theme(*ui.context(), VeltraTheme::Dark);
    // Dark must actually differ from light; otherwise the equality checked after switching back
    // would prove nothing.
    EXPECT_FALSE(same_imgui_style(ui.context()->Style, want));
    apply_theme(*ui.context(), VeltraTheme::Light);
    EXPECT_TRUE(same_imgui_style(ui.context()->Style, want));
    // Visuals and text_styles are compared with their own operator==, and the ImGui style is
    // compared with same_imgui_style.
    EXPECT_EQ(style_of(*ui.context())->visuals, want_st.visuals);
    EXPECT_EQ(style_of(*ui.context())->text_styles, want_st.text_styles);
}

// The text sizes, label selection, menu margin and default font are expected to be the same in
// both themes.
TEST(Style, TextSizesAndLabelSelectionInBothThemes) {
    for (VeltraTheme theme : {VeltraTheme::Light, VeltraTheme::Dark}) {
        HeadlessImGui ui;
        apply_theme(*ui.context(), theme);
        const Style& st = *style_of(*ui.context());
        // The extra parentheses keep the comma inside the braced FontId from splitting the
        // EXPECT_EQ macro arguments.
        EXPECT_EQ(st.text_styles.at(TextStyle::Small), (FontId{9.0f, FontFamily::Proportional}));
        EXPECT_EQ(st.text_styles.at(TextStyle::Body), (FontId{12.0f, FontFamily::Proportional}));
        EXPECT_EQ(st.text_styles.at(TextStyle::Button), (FontId{12.0f, FontFamily::Proportional}));
        EXPECT_EQ(st.text_styles.at(TextStyle::Monospace), (FontId{13.0f, FontFamily::Monospace}));
        EXPECT_EQ(st.text_styles.at(TextStyle::Heading), (FontId{16.0f, FontFamily::Proportional}));
        EXPECT_FALSE(st.selectable_labels);
        EXPECT_FLOAT_EQ(st.menu_margin, 5.0f);
        // The default ImGui font is baked at 12, matching the Body style.
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 12.0f);
    }
}

// apply_fonts writes back into the map it is given: the Body entry requested as 20 monospace comes
// back as 12 proportional, and no other styles are added, so the size stays 1.
TEST(Style, ApplyFontsOnlySetsTheStylesItIsGiven) {
    HeadlessImGui ui;
    TextStyles styles{{TextStyle::Body, {20.0f, FontFamily::Monospace}}};
    apply_fonts(*ui.context(), styles);
    EXPECT_EQ(styles.size(), 1u);
    EXPECT_EQ(styles.at(TextStyle::Body), (FontId{12.0f, FontFamily::Proportional}));
}

TEST(Style, EmbeddedFontsAreThePinnedFiles) {
    // These are exact byte counts of the embedded blobs, so replacing any font file means updating
    // these numbers.
    EXPECT_EQ(regular_font().size, 269692u);
    EXPECT_EQ(mono_font().size, 86908u);
    EXPECT_EQ(phosphor_font().size, 351212u);
    EXPECT_EQ(phosphor_fill_font().size, 302548u);
    // OpenType with CFF outlines, and three TrueType files.
    EXPECT_EQ(std::memcmp(regular_font().data, "OTTO", 4), 0);
    for (FontBlob b : {mono_font(), phosphor_font(), phosphor_fill_font()}) {
        // memcmp compares all four bytes, including the leading NUL, which a string comparison
        // would stop at.
        EXPECT_EQ(std::memcmp(b.data, "\0\1\0\0", 4), 0);
    }
}

using test::coverage;

TEST(Style, IconFamiliesShowTextLettersAndTheirOwnIcons) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    constexpr ImWchar kX = 0xEDDB, kCrosshair = 0xEA77, kGear = 0xEB43;
    // font_for maps a FontId to one of the baked ImFont objects; the same pointer for two ids
    // means both ids share one font.
    ImFont* regular = font_for({14.0f, FontFamily::Phosphor});
    ImFont* fill = font_for({14.0f, FontFamily::PhosphorFill});
    ImFont* proportional = font_for({14.0f, FontFamily::Proportional});
    ASSERT_TRUE(regular && fill && proportional);
    EXPECT_EQ(regular, proportional);  // the regular icons live in every proportional text
    EXPECT_NE(fill, regular);
    for (ImWchar c : {kX, kCrosshair, kGear}) {
        // FindGlyphNoFallback returns null instead of the fallback glyph, so a missing icon fails
        // the ASSERT rather than two fallback glyphs being compared.
        const ImFontGlyph* r = regular->FindGlyphNoFallback(c);
        const ImFontGlyph* f = fill->FindGlyphNoFallback(c);
        ASSERT_TRUE(r && f) << std::hex << c;
        EXPECT_NE(coverage(*r), coverage(*f)) << std::hex << c;  // outline vs filled drawing
    }
    // Letters come from the text font in both families.
    const ImFontGlyph* a_regular = regular->FindGlyphNoFallback('A');
    const ImFontGlyph* a_fill = fill->FindGlyphNoFallback('A');
    ASSERT_TRUE(a_regular && a_fill);
    // Equal advance and equal coverage show that both families carry the same letter glyph from
    // the text font.
    EXPECT_EQ(a_regular->AdvanceX, a_fill->AdvanceX);
    EXPECT_EQ(coverage(*a_regular), coverage(*a_fill));
    // The monospace font has no icons of its own; its digits are all one width.
    ImFont* mono = font_for({13.0f, FontFamily::Monospace});
    ASSERT_TRUE(mono);
    // A null here means the monospace font really lacks the glyph; the fallback glyph is not
    // substituted.
    EXPECT_EQ(mono->FindGlyphNoFallback(kX), nullptr);
    EXPECT_EQ(mono->FindGlyphNoFallback('1')->AdvanceX, mono->FindGlyphNoFallback('W')->AdvanceX);
}

TEST(Style, FontForPicksTheBestBakedSize) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    // Each pair is a requested FontId and the FontSize expected on the returned font: exact sizes
    // 12 and 9 are kept, 10 goes up to 12 rather than down to 9, 40 is capped at 16, monospace 12
    // becomes 13, and PhosphorFill 30 becomes 14.
    const std::vector<std::pair<FontId, float>> cases = {
        {{12.0f, FontFamily::Proportional}, 12.0f}, {{9.0f, FontFamily::Proportional}, 9.0f},
        {{10.0f, FontFamily::Proportional}, 12.0f}, {{40.0f, FontFamily::Proportional}, 16.0f},
        {{12.0f, FontFamily::Monospace}, 13.0f},    {{30.0f, FontFamily::PhosphorFill}, 14.0f},
    };
    for (const auto& [id, size] : cases) {
        ImFont* f = font_for(id);
        ASSERT_NE(f, nullptr);
        // Streaming the requested size labels any failing case in the message.
        EXPECT_FLOAT_EQ(f->FontSize, size) << id.size;
    }
}

TEST(Style, ThemeChangeKeepsTheFontAtlas) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // A null TexID right after building means the atlas texture has not yet been handed to a
    // renderer.
    ASSERT_EQ(atlas->TexID, static_cast<ImTextureID>(nullptr));  // new fonts: to be uploaded
    // The non-null id is set before the theme changes, so a rebuilt atlas would show up as a lost
    // id.
    atlas->SetTexID(reinterpret_cast<ImTextureID>(7));           // as the shell does after uploading
    ImFont* before = font_for({12.0f, FontFamily::Proportional});
    apply_theme(*ui.context(), VeltraTheme::Dark);
    apply_theme(*ui.context(), VeltraTheme::Light);
    EXPECT_EQ(atlas->TexID, reinterpret_cast<ImTextureID>(7));
    // The same ImFont pointer after two theme changes shows the fonts were not rebuilt.
    EXPECT_EQ(font_for({12.0f, FontFamily::Proportional}), before);
    EXPECT_TRUE(atlas->IsBuilt());
    // A theme change inside a frame is fine too, since the fonts stay.
    ui.frame([&] { apply_theme(*ui.context(), VeltraTheme::Dark); });
    EXPECT_TRUE(current_visuals().dark_mode);
}

TEST(Style, UnthemedContextHasNoStyleEvenAtAReusedAddress) {
    // Each iteration themes its context dark before destroying it. A new context may occupy the
    // same address, so a lookup keyed on the address alone would hand the next iteration the old
    // dark style.
    for (int i = 0; i < 3; ++i) {
        HeadlessImGui ui;
        EXPECT_EQ(style_of(*ui.context()), nullptr);
        // With no style attached, current_visuals falls back to the light values.
        EXPECT_FALSE(current_visuals().dark_mode);  // light values when never themed
        apply_theme(*ui.context(), VeltraTheme::Dark);
        EXPECT_NE(style_of(*ui.context()), nullptr);
    }
}

TEST(Style, TextRunsLayOutSideBySideAndOnNewLines) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    ImFont* f12 = font_for({12.0f, FontFamily::Proportional});
    // The reference widths are measured with the same font and size and an FLT_MAX wrap width, so
    // they never wrap; these are the widths text_runs_size should add up.
    const float ab = f12->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, "ab").x;
    const float cd = f12->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, "cd").x;

    std::vector<TextRun> one_line = {
        {"ab", {12.0f, FontFamily::Proportional}, std::nullopt, 0.0f},
        {"cd", {12.0f, FontFamily::Proportional}, Color32::rgb(255, 0, 0), 2.0f}};
    ImVec2 s = text_runs_size(one_line);
    // Widths add along a line, ab + 2 leading + cd, and the line height is the 12 font size.
    EXPECT_FLOAT_EQ(s.x, ab + 2.0f + cd);
    EXPECT_FLOAT_EQ(s.y, 12.0f);

    // A negative leading space overlaps; a line break starts at the left edge with the run's own
    // leading space, and each line is as high as its tallest run.
    std::vector<TextRun> two_lines = {{"ab\n", {12.0f, FontFamily::Proportional}, std::nullopt, 0.0f},
                                      {"cd", {16.0f, FontFamily::Proportional}, std::nullopt, 6.0f}};
    s = text_runs_size(two_lines);
    ImFont* f16 = font_for({16.0f, FontFamily::Proportional});
    // The size is the wider of the two lines, ab alone or 6 leading plus the 16-point cd, and the
    // height is 12 + 16.
    EXPECT_FLOAT_EQ(s.x, std::max(ab, 6.0f + f16->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, "cd").x));
    EXPECT_FLOAT_EQ(s.y, 12.0f + 16.0f);

    std::vector<TextRun> overlap = {{"ab", {12.0f, FontFamily::Proportional}, std::nullopt, 0.0f},
                                    {"ab", {12.0f, FontFamily::Proportional}, std::nullopt, -5.0f}};
    // The second run starts 5 px before the first one ends, so the total is 2·ab − 5.
    EXPECT_FLOAT_EQ(text_runs_size(overlap).x, 2 * ab - 5.0f);
}

TEST(Style, TextRunsAreOneHoverableItem) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    std::vector<TextRun> runs = {{"hover me", {12.0f, FontFamily::Proportional}, std::nullopt, 0.0f}};
    bool hovered = false;
    ImVec2 min{}, max{};
    auto body = [&] {
        // A fixed window position and size keep the item's screen rectangle predictable for the
        // mouse positions below.
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({400, 200});
        ImGui::Begin("w");
        hovered = text_runs(runs);
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
        ImGui::End();
    };
    // (390, 190) is inside the window's bottom-right corner, well past the text, so the first
    // frame must not report hover.
    ui.mouse_move({390, 190});
    ui.frame(body);
    EXPECT_FALSE(hovered);
    // The item rectangle is exactly one 12-point line high.
    EXPECT_FLOAT_EQ(max.y - min.y, 12.0f);
    // The mouse moves to the centre of the rectangle recorded in the previous frame.
    ui.mouse_move({(min.x + max.x) / 2, (min.y + max.y) / 2});
    ui.frame(body);
    ui.frame(body);
    EXPECT_TRUE(hovered);
}

}  // namespace
}  // namespace veltra
