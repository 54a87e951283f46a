// Window placement, the kept geometry entry, the store's folder name and the embedded icon.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "platform/shell/shell.hpp"

extern "C" {
// The icon's PNG bytes and their count, linked into the program under C names.
extern const std::uint8_t veltra_app_icon_png[];
extern const std::uint64_t veltra_app_icon_png_size;
}

namespace veltra::shell {
namespace {

// One place_window call and the rectangle it should give; rectangles read x, y, width, height.
struct PlaceCase {
    const char* what;
    int w, h;
    std::optional<Rect> kept;
    std::vector<Rect> monitors;
    bool centered;
    Rect want;
};

TEST(ShellWindow, Placement) {
    const Rect full_hd{0, 0, 1920, 1080};
    const Rect small{0, 0, 1280, 720};
    // Centring puts 1600 by 800 on 1920 by 1080 at (1920 - 1600) / 2 = 160 and (1080 - 800) / 2 =
    // 140. With two monitors the size is checked against the largest but centred on the first,
    // giving -160 and -40. A position of -1 leaves the placement to the windowing system.
    const std::vector<PlaceCase> cases = {
        {"centred on the first monitor", 1600, 800, std::nullopt, {full_hd}, true, {160, 140, 1600, 800}},
        {"reduced to the only monitor", 1600, 800, std::nullopt, {small}, true, {0, 0, 1280, 720}},
        {"reduced to the largest, centred on the first",
         1600,
         800,
         std::nullopt,
         {small, {1280, 0, 1920, 1080}},
         true,
         {-160, -40, 1600, 800}},
        {"kept size and position win",
         1600,
         800,
         Rect{100, 50, 1200, 700},
         {full_hd},
         true,
         {100, 50, 1200, 700}},
        {"kept size is reduced too", 1600, 800, Rect{0, 0, 3000, 2000}, {full_hd}, true, {0, 0, 1920, 1080}},
        {"kept position off every monitor is centred",
         1600,
         800,
         Rect{5000, 5000, 800, 600},
         {full_hd},
         false,
         {560, 240, 800, 600}},
        {"not centred: the windowing system decides",
         800,
         600,
         std::nullopt,
         {full_hd},
         false,
         {-1, -1, 800, 600}},
        {"no monitors known", 1600, 800, std::nullopt, {}, true, {-1, -1, 1600, 800}},
    };
    // A kept position off every monitor is centred even when centring is off: 800 by 600 lands at
    // 560, 240.
    for (const auto& c : cases) {
        EXPECT_EQ(place_window(c.w, c.h, c.kept, c.monitors, c.centered), c.want) << c.what;
    }
}

struct FitCase {
    const char* what;
    Rect placed;
    FrameExtents frame;
    std::vector<Rect> areas;
    Rect want;
};

TEST(ShellWindow, KeptOnScreenWithItsFrame) {
    const FrameExtents framed{1, 1, 20, 5};
    const Rect full_hd{0, 0, 1920, 1080};
    // The first two frame extents add to the width and the last two to the height, so a
    // full-screen 1920 by 1080 window shrinks to 1918 by 1055; a frame bigger than the screen
    // still leaves a 1 by 1 window.
    const std::vector<FitCase> cases = {
        {"fits with its frame: stays", {160, 140, 1600, 800}, framed, {full_hd}, {160, 140, 1600, 800}},
        {"as big as the screen, no frame: stays", {0, 0, 1920, 1080}, {}, {full_hd}, {0, 0, 1920, 1080}},
        {"as big as the screen: the frame fits, the window shrinks",
         {0, 0, 1920, 1080},
         framed,
         {full_hd},
         {0, 0, 1918, 1055}},
        {"wider than the screen by its frame: narrower, at the left edge",
         {0, 50, 1600, 800},
         framed,
         {{0, 0, 1600, 900}},
         {0, 50, 1598, 800}},
        {"too big and low: smaller, at the top left",
         {10, 40, 1600, 900},
         framed,
         {{0, 0, 1600, 900}},
         {0, 0, 1598, 875}},
        {"fits but partly off the edge: the person's place stays",
         {1500, 700, 800, 600},
         framed,
         {full_hd},
         {1500, 700, 800, 600}},
        {"on the monitor it covers most",
         {1300, 10, 1920, 1080},
         framed,
         {{0, 0, 1280, 720}, {1280, 0, 1920, 1080}},
         {1280, 0, 1918, 1055}},
        {"a panel takes part of the screen",
         {0, 0, 1920, 1080},
         framed,
         {{0, 30, 1920, 1050}},
         {0, 30, 1918, 1025}},
        {"on no monitor: left to the placement",
         {5000, 5000, 800, 600},
         framed,
         {full_hd},
         {5000, 5000, 800, 600}},
        {"no monitors known", {0, 0, 3000, 2000}, framed, {}, {0, 0, 3000, 2000}},
        {"a frame bigger than the screen still leaves a window",
         {0, 0, 100, 100},
         {60, 60, 60, 60},
         {{0, 0, 100, 100}},
         {0, 0, 1, 1}},
    };
    // A window that fits with its frame keeps its place even partly off the edge; one on no
    // monitor, or with no monitors known, is returned untouched.
    for (const auto& c : cases) EXPECT_EQ(keep_on_screen(c.placed, c.frame, c.areas), c.want) << c.what;
}

TEST(ShellWindow, GeometryEntry) {
    const Rect r{-10, 20, 1600, 800};
    EXPECT_EQ(format_window_geometry(r), "-10,20,1600,800");
    EXPECT_EQ(parse_window_geometry("-10,20,1600,800"), r);
    // Refused: the wrong count of fields, a zero or negative size, non-numbers, and any space; a
    // negative position, as above, is accepted.
    for (const char* bad :
         {"", "1,2,3", "1,2,3,4,5", "1,2,0,4", "1,2,3,-4", "a,b,c,d", "1, 2,3,4", "1,2,3,4 "}) {
        EXPECT_EQ(parse_window_geometry(bad), std::nullopt) << bad;
    }
}

TEST(ShellWindow, StoreFolderNameIsLowerCaseWithoutWhiteSpace) {
    EXPECT_EQ(store_folder_name("Veltra"), "veltra");
    // White space inside the name is removed too, not only at its ends.
    EXPECT_EQ(store_folder_name(" My\tLog App "), "mylogapp");
}

TEST(ShellWindow, EmbeddedIconIs128SquareRgba) {
    auto icon = decode_icon(std::span<const std::uint8_t>(
        veltra_app_icon_png, static_cast<std::size_t>(veltra_app_icon_png_size)));
    ASSERT_TRUE(icon) << icon.error().message;
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->height, 128);
    EXPECT_EQ(icon->rgba.size(), 128u * 128u * 4u);
    // Transparent corners, an opaque middle.
    EXPECT_EQ(icon->rgba[3], 0);
    // The pixel at row 64, column 64 starts at (64 * 128 + 64) * 4 = 33024, and the + 3 picks its
    // alpha; index 3 is the top-left pixel's alpha.
    EXPECT_EQ(icon->rgba[(64 * 128 + 64) * 4 + 3], 255);
}

TEST(ShellWindow, UndecodableIconFails) {
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    // Bytes that begin like a PNG but end after seven, and an empty span, both fail to decode.
    EXPECT_FALSE(decode_icon(junk));
    EXPECT_FALSE(decode_icon({}));
}

}  // namespace
}  // namespace veltra::shell
