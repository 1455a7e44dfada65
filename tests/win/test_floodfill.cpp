// Flood fills on a memory DC: the border fill stops at the border colour,
// the surface fill covers only the colour, both stay inside the clip and
// work through areas far too large for recursion.
#include <string>

#include "winenv.h"

namespace {

using wintest::MemoryCanvas;

// Draws black shapes on a white canvas, fills from a start point with a red brush and judges the
// result by counting red pixels. Red appears in no scene, so the count shows both a leak and a
// fill that fell short. countOf looks at a kSide by kSide square, so the large test counts from
// its own pixel copy instead. Pens and brushes that were selected are swapped out again before
// they are deleted.
constexpr int kSide = 32;
constexpr WnColour kFillBlack = WN_RGB(0, 0, 0), kFillWhite = WN_RGB(255, 255, 255);
constexpr WnColour kFillRed = WN_RGB(255, 0, 0), kFillBlue = WN_RGB(0, 0, 255);

// The type of a case that goes through the plain border fill entry.
constexpr uint32_t kPlainFill = 99;

enum class Scene { Blank, Ring, RingWithGap, RingAroundBlue };

// A black one-pixel ring over (8, 8)..(23, 23); with a white gap in its
// left side, or with a blue 4 by 4 square inside it.
void drawScene(WnDc dc, Scene scene) {
    if (scene == Scene::Blank) return;
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, kFillBlack);
    // The null brush leaves the inside as it was. The rectangle's right and bottom edges are
    // excluded, so 8 to 24 draws on 8..23.
    WnObject oldPen = WnSelectObject(dc, pen), oldBrush = WnSelectObject(dc, WnGetStockObject(WN_NULL_BRUSH));
    WnRectangle(dc, 8, 8, 24, 24);
    WnSelectObject(dc, oldBrush);
    WnSelectObject(dc, oldPen);
    WnDeleteObject(pen);
    if (scene == Scene::RingWithGap) WnSetPixel(dc, 8, 16, kFillWhite);
    if (scene == Scene::RingAroundBlue) {
        WnBrush blue = WnCreateSolidBrush(kFillBlue);
        WnRect r{12, 12, 16, 16};
        WnFillRect(dc, &r, blue);
        WnDeleteObject(blue);
    }
}

int countOf(WnDc dc, WnColour colour) {
    int n = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) n += WnGetPixel(dc, x, y) == colour;
    return n;
}

struct FillCase {
    const char *name;
    Scene scene;
    int x, y;
    // The border colour for a border fill, but the colour to be replaced for a surface fill; the
    // paint comes from the selected brush.
    WnColour colour;
    uint32_t type;
    int red;                    // pixels painted
    WnPoint untouched;          // a pixel that keeps its colour
    WnColour untouchedColour;
};

TEST(WinFloodFill, FillsTheBoundedOrSameColouredArea) {
    // The four corners are counted once: 60 ring pixels and 196 inside, 256 together. Opening one
    // ring pixel leaves 59, so a fill through the gap paints 1024 - 59 = 965. A surface fill
    // around the blue square paints 196 - 16 = 180, while the border fill runs over the blue and
    // paints 196.
    const int ring = 4 * 16 - 4, inside = 14 * 14;
    const FillCase cases[] = {
        {"border inside ring", Scene::Ring, 16, 16, kFillBlack, WN_FLOODFILLBORDER, inside, {2, 2}, kFillWhite},
        {"border outside ring", Scene::Ring, 2, 2, kFillBlack, WN_FLOODFILLBORDER, kSide * kSide - 256, {16, 16},
         kFillWhite},
        {"border through gap", Scene::RingWithGap, 16, 16, kFillBlack, WN_FLOODFILLBORDER,
         kSide * kSide - (ring - 1), {8, 8}, kFillBlack},
        {"border over blue", Scene::RingAroundBlue, 10, 10, kFillBlack, WN_FLOODFILLBORDER, inside, {2, 2},
         kFillWhite},
        {"surface leaves blue", Scene::RingAroundBlue, 10, 10, kFillWhite, WN_FLOODFILLSURFACE, inside - 16,
         {13, 13}, kFillBlue},
        {"surface of blue", Scene::RingAroundBlue, 13, 14, kFillBlue, WN_FLOODFILLSURFACE, 16, {10, 10}, kFillWhite},
        {"surface through gap", Scene::RingWithGap, 16, 16, kFillWhite, WN_FLOODFILLSURFACE,
         kSide * kSide - (ring - 1), {23, 23}, kFillBlack},
        {"plain fill entry", Scene::Ring, 16, 16, kFillBlack, kPlainFill, inside, {2, 2}, kFillWhite},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCanvas canvas(kSide, kSide);
        drawScene(canvas.dc, c.scene);
        WnBrush red = WnCreateSolidBrush(kFillRed);
        WnObject old = WnSelectObject(canvas.dc, red);
        if (c.type == kPlainFill) EXPECT_EQ(WnFloodFill(canvas.dc, c.x, c.y, c.colour), 1);
        else EXPECT_EQ(WnExtFloodFill(canvas.dc, c.x, c.y, c.colour, c.type), 1);
        EXPECT_EQ(countOf(canvas.dc, kFillRed), c.red);
        EXPECT_EQ(WnGetPixel(canvas.dc, c.untouched.x, c.untouched.y), c.untouchedColour);
        WnSelectObject(canvas.dc, old);
        WnDeleteObject(red);
    }
}

TEST(WinFloodFill, StaysInsideTheClip) {
    MemoryCanvas canvas(kSide, kSide);
    WnBrush red = WnCreateSolidBrush(kFillRed);
    WnObject old = WnSelectObject(canvas.dc, red);
    WnRegion clip = WnCreateRectRgn(0, 0, 16, kSide);
    WnSelectClipRgn(canvas.dc, clip);
    // The start is on the surface but outside the clip's columns 0..15, so the fill must fail. The
    // next one meets no black and is held by the clip alone: 16 * 32 = 512 pixels.
    EXPECT_EQ(WnExtFloodFill(canvas.dc, 20, 2, kFillBlack, WN_FLOODFILLBORDER), 0);
    EXPECT_EQ(WnExtFloodFill(canvas.dc, 2, 2, kFillBlack, WN_FLOODFILLBORDER), 1);
    // Lifted before counting, so that pixels right of column 15 can be read too.
    WnSelectClipRgn(canvas.dc, nullptr);
    EXPECT_EQ(countOf(canvas.dc, kFillRed), 16 * kSide);
    EXPECT_EQ(WnGetPixel(canvas.dc, 16, 0), kFillWhite);
    WnSelectObject(canvas.dc, old);
    WnDeleteObject(red);
    WnDeleteObject(clip);
}

TEST(WinFloodFill, BadInputAnswersZeroAndPaintsNothing) {
    MemoryCanvas canvas(kSide, kSide);
    drawScene(canvas.dc, Scene::Ring);
    WnBrush red = WnCreateSolidBrush(kFillRed);
    WnObject old = WnSelectObject(canvas.dc, red);
    struct Bad {
        const char *name;
        WnDc dc;
        int x, y;
        WnColour colour;
        uint32_t type;
    } cases[] = {
        {"no DC", nullptr, 16, 16, kFillBlack, WN_FLOODFILLBORDER},
        {"left of the surface", canvas.dc, -1, 16, kFillBlack, WN_FLOODFILLBORDER},
        {"below the surface", canvas.dc, 16, kSide, kFillBlack, WN_FLOODFILLBORDER},
        {"start on the border", canvas.dc, 8, 8, kFillBlack, WN_FLOODFILLBORDER},
        {"start not of the colour", canvas.dc, 16, 16, kFillBlack, WN_FLOODFILLSURFACE},
        {"unknown type", canvas.dc, 16, 16, kFillBlack, 2},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WnExtFloodFill(c.dc, c.x, c.y, c.colour, c.type), 0);
    }
    EXPECT_EQ(WnFloodFill(nullptr, 16, 16, kFillBlack), 0);
    // One count serves the whole table, as the cases share a canvas: a stray fill in one of them
    // would leave red here.
    EXPECT_EQ(countOf(canvas.dc, kFillRed), 0);
    WnSelectObject(canvas.dc, old);
    WnDeleteObject(red);
}

// A serpentine corridor one pixel wide across a large surface: a fill that
// recursed per pixel would go hundreds of thousands of calls deep.
TEST(WinFloodFill, LargeWindingAreaIsFilled) {
    const int side = 1000;
    MemoryCanvas canvas(side, side);
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, kFillBlack);
    WnObject oldPen = WnSelectObject(canvas.dc, pen);
    for (int x = 1; x < side; x += 2) {
        // Walls stand on odd columns and leave the even ones open. The wall at x = 1 leaves y =
        // 999 open and the one at x = 3 leaves y = 0 open, so the corridor runs down one column
        // and up the next.
        bool fromTop = (x / 2) % 2 == 0;
        WnMoveToEx(canvas.dc, x, fromTop ? 0 : 1, nullptr);
        // The end point of a line is not drawn: stopping at side - 1 keeps the bottom row open,
        // stopping at side fills it. Either way a wall is 999 pixels long.
        WnLineTo(canvas.dc, x, fromTop ? side - 1 : side);
    }
    WnBrush red = WnCreateSolidBrush(kFillRed);
    WnObject oldBrush = WnSelectObject(canvas.dc, red);
    EXPECT_EQ(WnFloodFill(canvas.dc, 0, 0, kFillBlack), 1);
    std::vector<uint32_t> px = canvas.pixels();
    size_t painted = 0, black = 0;
    for (uint32_t p : px) painted += p == 0xFF0000, black += p == 0x000000;
    // No pixel may stay white, and the 500 walls must keep their 500 * 999 = 499500 black pixels.
    EXPECT_EQ(painted + black, px.size());
    EXPECT_EQ(black, (size_t)(side / 2) * (side - 1));
    WnSelectObject(canvas.dc, oldBrush);
    WnSelectObject(canvas.dc, oldPen);
    WnDeleteObject(red);
    WnDeleteObject(pen);
}

}   // namespace
