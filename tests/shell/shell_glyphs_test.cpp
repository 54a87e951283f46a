// Every character the program writes into its own texts has a glyph of its own in the font it is
// drawn with, so none of them shows up as the atlas's "?".
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

#include "support/imgui_headless.hpp"
#include "views/style.hpp"

namespace veltra {
namespace {

using test::HeadlessImGui;

using test::coverage;

struct Drawn {
    ImWchar c;
    const char* where;
};

// Symbols in proportional text: labels, rich texts and the table's match column.
const std::vector<Drawn> kTextSymbols = {
    {0x23FA, "search mark, no-match mark, pod state dot"},
    {0x2630, "pod line of a Kubernetes tab's title"},
    {0x26ED, "container line of a Kubernetes tab's title"},
    {0x2714, "finished pod"},
    {0xFFFD, "invalid UTF-8 in a row shown in proportional text"},
};

// Icons of the regular icon font, reached through the proportional and "phosphor" families.
const std::vector<Drawn> kIcons = {
    {0xE947, "scroll to bottom"},
    {0xE95D, "pod list"},
    {0xE987, "regex search"},
    {0xE9D7, "clear log data"},
    {0xEA17, "toggle timeline"},
    {0xEA6B, "copy to clipboard"},
    {0xEA77, "crosshair"},
    {0xEAAE, "drag handle"},
    {0xEB1A, "save log to disk"},
    {0xEB43, "select columns"},
    {0xEBDD, "saved searches"},
    {0xEBDF, "add to saved searches"},
    {0xEC56, "edit"},
    {0xED28, "search by default"},
    {0xED57, "search case insensitive"},
    {0xED8B, "delete saved search"},
    {0xED8C, "load previous logs"},
    {0xEDDB, "close tab"},
    {0xEDDC, "remove search"},
};

TEST(ShellGlyphs, EveryProgramSymbolHasAVisibleGlyphAtEveryProportionalSize) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    for (float size : {9.0f, 12.0f, 13.0f, 14.0f, 16.0f}) {
        for (FontFamily family : {FontFamily::Proportional, FontFamily::Phosphor}) {
            ImFont* f = font_for({size, family});
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(f->FontSize, size);
            for (const auto* list : {&kTextSymbols, &kIcons}) {
                for (const Drawn& d : *list) {
                    const ImFontGlyph* g = f->FindGlyphNoFallback(d.c);
                    ASSERT_NE(g, nullptr) << std::hex << "U+" << d.c << " (" << d.where << ") at " << size;
                    EXPECT_TRUE(g->Visible) << std::hex << "U+" << d.c;
                    EXPECT_GT(coverage(*g), 0) << std::hex << "U+" << d.c << " at " << size;
                    EXPECT_GT(g->AdvanceX, 0.0f);
                }
            }
        }
    }
    // The filled star of a default saved search.
    ImFont* fill = font_for({14.0f, FontFamily::PhosphorFill});
    ASSERT_NE(fill, nullptr);
    EXPECT_NE(fill->FindGlyphNoFallback(0xED29), nullptr);
}

TEST(ShellGlyphs, FallbackAddsOnlyTheNeededSymbolsAndLeavesTheTextFontsGlyphsAlone) {
    HeadlessImGui ui;
    apply_theme(*ui.context(), VeltraTheme::Light);
    ImFont* f = font_for({12.0f, FontFamily::Proportional});
    ASSERT_NE(f, nullptr);
    // Symbols the fallback font has but the program never writes stay out of the atlas.
    for (ImWchar c : {0x2615 /* hot beverage */, 0x2602 /* umbrella */, 0x23F0 /* alarm clock */})
        EXPECT_EQ(f->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    // Characters of the text font keep its drawing: the check mark Inter has is Inter's, the same
    // glyph as in the filled-icon family's Inter, which has no fallback merged in.
    ImFont* fill = font_for({14.0f, FontFamily::PhosphorFill});
    ImFont* p14 = font_for({14.0f, FontFamily::Proportional});
    ASSERT_TRUE(fill && p14);
    for (ImWchar c : {ImWchar('A'), ImWchar(0x2713), ImWchar(0x2192)}) {
        const ImFontGlyph* a = p14->FindGlyphNoFallback(c);
        const ImFontGlyph* b = fill->FindGlyphNoFallback(c);
        ASSERT_TRUE(a && b) << std::hex << c;
        EXPECT_EQ(a->AdvanceX, b->AdvanceX) << std::hex << c;
        EXPECT_EQ(coverage(*a), coverage(*b)) << std::hex << c;
    }
}

TEST(ShellGlyphs, FallbackFontIsASmallCutOfTrueType) {
    const FontBlob b = symbol_font();
    ASSERT_GT(b.size, 12u);
    EXPECT_EQ(std::memcmp(b.data, "\0\1\0\0", 4), 0);
    // Only the few glyphs are embedded, not the 3 MB font they come from.
    EXPECT_LT(b.size, 16u * 1024u);
}

}  // namespace
}  // namespace veltra
