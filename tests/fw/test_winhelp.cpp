// The window helpers: colour words, strings in kernel memory, message
// boxes, menu separators, child layout, and the bitmap helpers (images to
// device bitmaps, shrinking, copying, clearing, the reference mark and the
// badges from the library's resources), read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fw/fw_fixture.h"
#include "sesman/sesman_fixture.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace winhelptest {

// Holds the size of the latest request that reached the allocator. The test sets it to 0 first, so
// a value left from earlier cannot pass for a new one.
size_t lastAllocation = 0;
void *recordingAllocate(size_t size) {
    lastAllocation = size;
    return std::malloc(size);
}
// Sizes are not recorded here, but the kernel takes the allocating and the reallocating function
// as a pair, and both must work on the same heap.
void *recordingReallocate(void *memory, size_t size) { return std::realloc(memory, size); }

// Returns 0x00RRGGBB, while the colours passed to the drawing helpers are words with red in the
// lowest byte. The start value makes a failed read show up as 0xADBEEF, because the check does not
// end the test.
uint32_t bitmapPixel(WcBitmap &bitmap, int x, int y) {
    uint32_t p = 0xDEADBEEF;
    EXPECT_TRUE(WnTestReadBitmap(bitmap.m_hObject, x, y, 1, 1, &p)) << x << "," << y;
    return p & 0xFFFFFF;
}

// A resource bitmap of the library as 0x00RRGGBB pixels, rows from the top.
std::vector<uint32_t> resourcePixels(unsigned id, WnSize *size) {
    WnBitmap bitmap = WnLoadBitmap(RfGetHINSTANCE(), id);
    std::vector<uint32_t> pixels;
    *size = {0, 0};
    // An unknown id gives no pixels and a size of 0 by 0, so callers check the size before they
    // index the result.
    if (!bitmap) return pixels;
    WnGetBitmapSize(bitmap, size);
    // Pixel (x, y) ends up at index y * cx + x. The tests below use this layout with the widths
    // written as numbers.
    pixels.resize((size_t)size->cx * size->cy);
    WnTestReadBitmap(bitmap, 0, 0, size->cx, size->cy, pixels.data());
    for (uint32_t &p : pixels) p &= 0xFFFFFF;
    // The pixels have been copied by now, so the resource bitmap is not needed any longer.
    WnDeleteObject(bitmap);
    return pixels;
}

// Adds a visible window of 80 by 60 pixels to the kernel fixture. The helpers draw into it or take
// its pixel format for their bitmaps.
class Winhelp : public FwKernel {
protected:
    void SetUp() override {
        FwKernel::SetUp();
        ASSERT_TRUE(window.CreateEx(0, nullptr, "helpers", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 80, 60, nullptr, 0));
    }
    void TearDown() override {
        window.DestroyWindow();
        WcDeleteTempGdiMap();
        FwKernel::TearDown();
    }
    // A bitmap of the window's kind filled with one colour.
    void makeBitmap(WcBitmap &bitmap, int width, int height, WnColour colour) {
        // The bitmap is made to match the window's context, as the helpers under test are given
        // the same window.
        WcClientDC like(&window);
        ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&like, width, height));
        WcDC memory;
        ASSERT_TRUE(memory.CreateCompatibleDC(&like));
        WcBitmap *old = memory.SelectObject(&bitmap);
        memory.FillSolidRect(WnRect{0, 0, width, height}, colour);
        // The former bitmap is selected back so that the new one is free for a helper to select
        // into a context of its own.
        memory.SelectObject(old);
    }
    // Builds a kernel image by calling value for each pixel and each of the three channels. The
    // caller destroys the image with RiImageDestroy.
    RtImage *makeImage(int width, int height, RtNat8 (*value)(int x, int y, int c)) {
        RtImage *image = RiImageCreate();
        // Width and height have to be set before the data is allocated, because the allocation
        // gets its dimensions from the image. The loop then steps by rowSize and not by three
        // times the width, since a row may be longer than its pixels.
        image->width = width;
        image->height = height;
        EXPECT_EQ(RiImageAllocateData(image), RI_OK);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) image->data[(size_t)y * image->rowSize + 3 * x + c] = value(x, y, c);
        return image;
    }
    WcWnd window;
};

TEST_F(Winhelp, ColourWordsStringsAndMessageBoxes) {
    struct ToWord {
        double colour[3];
        WnColour word;
    } toWord[] = {{{1.0, 0.5, 0.0}, 0x00007FFFu}, {{0, 0, 1}, 0x00FF0000u}, {{0.2, 0.4, 0.6}, 0x00996633u}};
    // Red is in the lowest byte and fractions are cut off: 0.5 * 255 is 127.5 and becomes 0x7F.
    // For {0.2, 0.4, 0.6} the bytes are 0x33, 0x66 and 0x99, which gives 0x00996633.
    for (const ToWord &c : toWord) EXPECT_EQ(RfColourToCOLORREF(c.colour), c.word);
    double colour[3];
    RfCOLORREFToColour(0x00FF0000u, colour);
    EXPECT_EQ(colour[0], 0.0);
    EXPECT_EQ(colour[1], 0.0);
    EXPECT_EQ(colour[2], 1.0);
    RfCOLORREFToColour(0x00336699u, colour);
    // The lowest byte is the first component, so 0x00336699 starts with 0x99 / 255, which is 0.6,
    // and ends with 0x33 / 255, which is 0.2.
    EXPECT_DOUBLE_EQ(colour[0], 0x99 / 255.0);
    EXPECT_DOUBLE_EQ(colour[2], 0x33 / 255.0);

    // The kernel's own allocator is replaced for a moment so that the size it requests for the
    // copied string can be seen.
    RiSysMemorySetSystemAllocator(recordingAllocate, recordingReallocate);
    lastAllocation = 0;
    char *copy = RfNewString("abc");
    ASSERT_NE(copy, nullptr);
    // The text with its end mark takes 4 bytes, yet 16 are requested from the system.
    EXPECT_EQ(lastAllocation, 16u);
    EXPECT_STREQ(copy, "abc");
    RiDeallocate(copy);
    EXPECT_EQ(RfNewString(nullptr), nullptr);
    normalAllocations();

    // The answer is set beforehand, so no box waits for a user. At the end it is put back to 0 for
    // the tests that follow.
    WnTestSetMessageBoxAnswer(WN_IDOK);
    // The counter also holds boxes shown earlier, so the test compares the difference: one box for
    // each of the three cases.
    const int before = WnTestMessageBoxCount();
    struct Box {
        int taskModal;
        // The task-modal style is added for the flag 1 alone. The value 0x100 is non-zero and must
        // still leave the style as it was.
        uint32_t style;
    } boxes[] = {{1, (uint32_t)WN_MB_OK | (uint32_t)WN_MB_TASKMODAL}, {0x100, WN_MB_OK}, {0, WN_MB_OK}};
    for (const Box &b : boxes) {
        EXPECT_EQ(RfMessageBox(window.m_hWnd, "text", "caption", WN_MB_OK, b.taskModal), WN_IDOK);
        WnMessageBoxRecord record{};
        // Records are numbered from 0, so count - 1 is the box that was just shown.
        ASSERT_TRUE(WnTestMessageBox(WnTestMessageBoxCount() - 1, &record));
        EXPECT_EQ(record.style, b.style) << b.taskModal;
        EXPECT_STREQ(record.caption, "caption");
    }
    EXPECT_EQ(WnTestMessageBoxCount(), before + 3);
    WnTestSetMessageBoxAnswer(0);
}

// The colour dialog's scripted user: OK with a colour, or cancel.
struct ColourAnswer {
    int action;
    WnColour colour;
    WnColour shown;
};
// Called in place of a real user. The context is the ColourAnswer that was registered together
// with this function.
void answerColour(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    ColourAnswer *wanted = (ColourAnswer *)context;
    wanted->shown = ask->colour;
    answer->action = wanted->action;
    answer->colour = wanted->colour;
}

TEST_F(Winhelp, DrawingFillingAndChoosingColours) {
    WnUpdateWindow(window.m_hWnd); // the first paint, before drawing
    // The colour word has red in its lowest byte, while the surface is read with red on top, so
    // 0x0000FF comes back as 0xFF0000.
    RfFillWindow(&window, 0x0000FFu); // red
    uint32_t pixel = 0;
    // The last pixel of the 80 by 60 window is read because it would be missed if the fill stopped
    // one short on either side.
    ASSERT_TRUE(WnTestReadSurface(window.m_hWnd, 79, 59, 1, 1, &pixel));
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u);

    WcDC *dc = RfGetWindowDC(&window);
    ASSERT_NE(dc, nullptr);
    // The pen is remembered to check that the helper leaves the context as it found it.
    WnObject penBefore = WnGetCurrentObject(dc->m_hDC, WN_OBJ_PEN);
    // The right and bottom edges do not belong to the rectangle. It covers x from 10 to 19 and y
    // from 10 to 14, so (19, 14) turns green while (20, 14) and (15, 15) keep the red fill.
    WnRect rect{10, 10, 20, 15};
    EXPECT_EQ(RfDrawFilledRect(dc, &rect, 0x00FF00u), 0); // green, frame and inside
    EXPECT_EQ(WnGetCurrentObject(dc->m_hDC, WN_OBJ_PEN), penBefore);
    EXPECT_EQ(RfDrawFilledRect(nullptr, &rect, 0), (int)0x40000002);
    RfReleaseWindowDC(&window, dc);
    struct Pixel {
        int x, y;
        uint32_t colour;
    } pixels[] = {{10, 10, 0x00FF00}, {15, 12, 0x00FF00}, {19, 14, 0x00FF00}, {20, 14, 0xFF0000}, {15, 15, 0xFF0000}};
    for (const Pixel &p : pixels) {
        ASSERT_TRUE(WnTestReadSurface(window.m_hWnd, p.x, p.y, 1, 1, &pixel));
        EXPECT_EQ(pixel & 0xFFFFFF, p.colour) << p.x << "," << p.y;
    }

    struct Choice {
        int action;
        // The answer is what RfSelectColour must return. After a cancel that is the starting
        // colour, even though the script also supplies a chosen one.
        WnColour chosen, answer;
    } choices[] = {{WN_CDLG_OK, 0x00123456u, 0x00123456u}, {WN_CDLG_CANCEL, 0x00123456u, 0x00ABCDEFu}};
    for (const Choice &c : choices) {
        ColourAnswer answer{c.action, c.chosen, 0};
        WnTestSetCommonDialogScript(answerColour, &answer);
        EXPECT_EQ(RfSelectColour(&window, 0x00ABCDEFu), c.answer);
        EXPECT_EQ(answer.shown, 0x00ABCDEFu);
    }
    // The script was registered with the address of a local of the loop, so it is removed before
    // another dialog could use it.
    WnTestSetCommonDialogScript(nullptr, nullptr);
}

TEST_F(Winhelp, RedundantSeparatorsLeaveTheMenu) {
    // "-" a separator, ">" a pop-up, other texts plain items.
    struct Case {
        const char *what;
        std::vector<std::string> items, expected;
    } cases[] = {
        {"leading, doubled and trailing", {"-", "A", "-", "-", "B", "-"}, {"A", "-", "B"}},
        {"only separators", {"-", "-", "-"}, {}},
        {"a pop-up does not end a run", {"A", "-", ">", "-", "B"}, {"A", "-", ">", "B"}},
        {"nothing to remove", {"A", "-", "B"}, {"A", "-", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WnMenu menu = WnCreatePopupMenu();
        unsigned command = 100;
        for (const std::string &item : c.items) {
            if (item == "-")
                WnAppendMenu(menu, WN_MF_SEPARATOR, 0, nullptr);
            else if (item == ">")
                WnAppendMenu(menu, WN_MF_POPUP, (uintptr_t)WnCreatePopupMenu(), ">");
            else
                WnAppendMenu(menu, WN_MF_STRING, command++, item.c_str());
        }
        // In the first case "- A - - B -" loses the separators at both ends and one of the pair in
        // the middle. In the third, the pop-up between two separators does not count as an item
        // that parts them, so the second one goes and "A - > B" is left.
        EXPECT_EQ(RfMenuRemoveSeparators(menu), 0);
        std::vector<std::string> left;
        for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
            const uint32_t state = WnGetMenuState(menu, (uint32_t)i, WN_MF_BYPOSITION);
            char text[32] = {};
            WnGetMenuString(menu, (uint32_t)i, text, sizeof text, WN_MF_BYPOSITION);
            // The menu is turned back into the symbols the cases are written in, so a failure
            // prints two lists that can be compared directly.
            left.push_back((state & WN_MF_POPUP) ? ">" : (state & WN_MF_SEPARATOR) ? "-" : text);
        }
        EXPECT_EQ(left, c.expected);
        WnDestroyMenu(menu);
    }
}

TEST_F(Winhelp, ChildrenScaleVerticallyFromTheirPlaces) {
    WcWnd a, b;
    ASSERT_TRUE(a.CreateEx(0, nullptr, "a", WN_WS_CHILD | WN_WS_VISIBLE, 5, 10, 20, 10, window.m_hWnd, 1));
    ASSERT_TRUE(b.CreateEx(0, nullptr, "b", WN_WS_CHILD | WN_WS_VISIBLE, 0, 3, 7, 5, window.m_hWnd, 2));
    // Both edges are scaled, not just the position: a runs from 10 to 20 and must then run from 15
    // to 30. The x positions and the widths stay.
    EXPECT_EQ(RfScaleChildrenVertically(&window, 1.5), 0);
    struct Case {
        WcWnd *child;
        // The place is given by its edges in the window's client area.
        WnRect place;
    } cases[] = {{&a, {5, 15, 25, 30}}, {&b, {0, 4, 7, 11}}}; // b: y 4.5 -> 4, height 12 - 4.5 = 7.5 -> 7
    for (const Case &c : cases) {
        WnRect r;
        WnGetWindowRect(c.child->m_hWnd, &r);
        WnPoint corner{r.left, r.top};
        // Window rectangles are in screen coordinates. One corner is converted for the position,
        // while the size is the same in both systems.
        WnScreenToClient(window.m_hWnd, &corner);
        EXPECT_EQ(corner.x, c.place.left);
        EXPECT_EQ(corner.y, c.place.top);
        EXPECT_EQ(r.right - r.left, c.place.right - c.place.left);
        EXPECT_EQ(r.bottom - r.top, c.place.bottom - c.place.top);
    }
    EXPECT_EQ(RfFitChildrenToTextHeight(nullptr, &a, nullptr), 0x40000002u);

    // A control lower than its text: every child grows by (text height +
    // 8) / control height; a control as tall as its text changes nothing.
    WnDc dc = WnGetDC(window.m_hWnd);
    WnSize extent{};
    // The text is measured here as well because its height depends on the font; the expected
    // factor is calculated from it.
    WnGetTextExtentPoint32(dc, "Label", 5, &extent);
    WnReleaseDC(window.m_hWnd, dc);
    // The last part needs a control of height 4 that is lower than its text. With a font this
    // small the check would mean nothing.
    ASSERT_GT(extent.cy, 4);
    WcWnd label;
    // This control is exactly as tall as its text, so the first call must leave b at the height 7
    // it got from the scaling.
    ASSERT_TRUE(label.CreateEx(0, nullptr, "Label", WN_WS_CHILD | WN_WS_VISIBLE, 0, 40, 10, extent.cy, window.m_hWnd, 3));
    EXPECT_EQ(RfFitChildrenToTextHeight(&window, &label, nullptr), 0u);
    WnRect r;
    WnGetWindowRect(b.m_hWnd, &r);
    EXPECT_EQ(r.bottom - r.top, 7);
    label.MoveWindow(0, 40, 10, 4);
    EXPECT_EQ(RfFitChildrenToTextHeight(&window, &label, nullptr), 0u);
    const double factor = (extent.cy + 8) / 4.0;
    WnGetWindowRect(b.m_hWnd, &r);
    // At this point b runs from 4 to 11, and both edges are multiplied before the difference is
    // cut to a whole number. With a text 16 pixels high the factor would be 24 / 4 = 6 and the new
    // height 66 - 24 = 42.
    EXPECT_EQ(r.bottom - r.top, (int)(11 * factor - 4 * factor));
    label.DestroyWindow();
    a.DestroyWindow();
    b.DestroyWindow();
}

TEST_F(Winhelp, BitmapHelpersEdgeCases) {
    constexpr uint32_t GREY = 0x808080;
    WnSize markSize, colourSize, texSize;
    // The pixels are read straight from the resources, so the stamped bitmaps are compared with
    // the pictures themselves and not with numbers copied into the test.
    const std::vector<uint32_t> mark = resourcePixels(550, &markSize);
    const std::vector<uint32_t> colourBadge = resourcePixels(579, &colourSize);
    const std::vector<uint32_t> texBadge = resourcePixels(583, &texSize);
    // The checks below index the pixels with fixed widths, 11 for the mark and 10 for the badges,
    // so a picture of another size has to stop the test here.
    ASSERT_EQ(markSize.cx, 11);
    ASSERT_EQ(markSize.cy, 11);
    ASSERT_EQ(colourSize.cx, 10);
    ASSERT_EQ(colourSize.cy, 11);
    ASSERT_EQ(texSize.cy, 10);
    // Every resource of the table, at its size.
    struct Size {
        unsigned id;
        int cx, cy;
    } sizes[] = {{549, 7, 7},  {550, 11, 11}, {574, 3, 3},   {575, 3, 3},   {576, 3, 3},   {577, 3, 3},
                 {578, 3, 4},  {579, 10, 11}, {580, 10, 10}, {581, 10, 11}, {582, 10, 10}, {583, 10, 10}};
    for (const Size &s : sizes) {
        WnSize size;
        resourcePixels(s.id, &size);
        EXPECT_EQ(size.cx, s.cx) << s.id;
        EXPECT_EQ(size.cy, s.cy) << s.id;
    }

    // Badges on a large thumbnail (58 by 48): colour at (48, 0), texture
    // space at (48, 38); the rest stays.
    WcBitmap thumb;
    // The size leaves room for the badges exactly: one that is 10 wide at x 48 ends at 57, and one
    // that is 10 high at y 38 ends at 47.
    makeBitmap(thumb, 58, 48, GREY);
    EXPECT_EQ(RfBitmapStampBadge(&window, &thumb, 579, 48, 0), 0);
    EXPECT_EQ(RfBitmapStampBadge(&window, &thumb, 583, 48, 38), 0);
    EXPECT_EQ(RfBitmapStampBadge(&window, &thumb, 9999, 0, 0), 0x40000002);
    EXPECT_EQ(RfBitmapStampBadge(nullptr, &thumb, 579, 0, 0), 0);
    struct Pixel {
        const char *what;
        int x, y;
        // The expected colour sits at row * 10 + column of the badge. The point (52, 5) is column
        // 4 in row 5 of the badge at (48, 0), so it is entry 54.
        uint32_t colour;
    } pixels[] = {
        {"colour badge corner", 48, 0, colourBadge[0]},
        {"colour badge inside", 52, 5, colourBadge[5 * 10 + 4]},
        {"colour badge last row", 57, 10, colourBadge[10 * 10 + 9]},
        {"texture-space badge corner", 48, 38, texBadge[0]},
        {"texture-space badge inside", 53, 42, texBadge[4 * 10 + 5]},
        {"texture-space badge last", 57, 47, texBadge[9 * 10 + 9]},
        {"between the badges", 50, 20, GREY},
        {"the image part", 47, 0, GREY},
    };
    for (const Pixel &p : pixels) EXPECT_EQ(bitmapPixel(thumb, p.x, p.y), p.colour) << p.what;
    // If the badge were grey at this point, the check of its inside would pass even when nothing
    // had been stamped.
    EXPECT_NE(colourBadge[5 * 10 + 4], GREY);

    // The reference mark in the bottom-left corner, rows from the bottom.
    EXPECT_EQ(RfBitmapStampReferenceMarkLarge(&window, &thumb), 0);
    // Here k counts rows upwards: k = 0 compares y 47 with the mark's row 10, and k = 10 compares
    // y 37 with its row 0.
    for (int k = 0; k < 11; ++k)
        for (int i = 0; i < 11; ++i)
            ASSERT_EQ(bitmapPixel(thumb, i, 47 - k), mark[(size_t)(10 - k) * 11 + i]) << i << "," << k;
    // These two points lie just to the right of the mark and just above it, and must keep the
    // grey.
    EXPECT_EQ(bitmapPixel(thumb, 11, 47), GREY);
    EXPECT_EQ(bitmapPixel(thumb, 0, 36), GREY);
    // A thumbnail lower than the mark gets the mark's lowest rows.
    WcBitmap low;
    makeBitmap(low, 20, 4, GREY);
    EXPECT_EQ(RfBitmapStamp(&window, &low, 550), 0);
    // With four rows of space, y 3 down to y 0 hold the mark's rows 10 to 7, so its upper part is
    // cut off and its foot stays in the corner.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bitmapPixel(low, 3, 3 - k), mark[(size_t)(10 - k) * 11 + 3]);
    EXPECT_EQ(RfBitmapStamp(&window, &low, 9999), 0x40000002);

    // Copy with pixels falling outside; clear to the context's background.
    WcBitmap source, target;
    makeBitmap(source, 4, 4, 0x0000FF); // red as a word
    makeBitmap(target, 6, 6, GREY);
    // The source would cover x from 4 to 7 and y from -2 to 1. Within the 6 by 6 target that
    // leaves the four pixels with x 4 or 5 and y 0 or 1.
    EXPECT_EQ(RfBitmapCopyAt(&window, &target, &source, 4, -2), 0);
    EXPECT_EQ(bitmapPixel(target, 4, 0), 0xFF0000u);
    EXPECT_EQ(bitmapPixel(target, 5, 1), 0xFF0000u);
    EXPECT_EQ(bitmapPixel(target, 4, 2), GREY);
    EXPECT_EQ(bitmapPixel(target, 3, 0), GREY);
    EXPECT_EQ(RfBitmapCopyAt(&window, nullptr, &source, 0, 0), 0x40000012);
    EXPECT_EQ(RfBitmapClear(&window, &target), 0);
    // White is the background of a context whose background colour has not been changed.
    EXPECT_EQ(bitmapPixel(target, 4, 0), 0xFFFFFFu);
    EXPECT_EQ(RfBitmapClear(&window, nullptr), 0x40000012);
}

TEST_F(Winhelp, KernelImagesBecomeDeviceBitmaps) {
    // The same size: every pixel, red | green << 8 | blue << 16.
    RtImage *image = makeImage(3, 2, [](int x, int y, int c) { return (RtNat8)(40 * x + 100 * y + 7 * c); });
    WcBitmap bitmap;
    ASSERT_EQ(RfImageToBitmap(image, 3, 2, &window, 0, &bitmap), RI_OK);
    EXPECT_EQ(bitmap.GetSize().cx, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint32_t r = 40 * x + 100 * y, g = r + 7, b = r + 14;
            EXPECT_EQ(bitmapPixel(bitmap, x, y), r << 16 | g << 8 | b);
        }
    // Another requested size than the image's: a 48 by 48 image becomes the
    // 16 by 16 means of its 3 by 3 blocks; a smaller one cannot be shrunk and
    // is used whole.
    RtImage *large = makeImage(48, 48, [](int x, int y, int c) { return (RtNat8)((x * 5 + y * 3 + c) % 256); });
    // The same bitmap object is used again while it still holds the result of the previous call,
    // and must end up with the new size.
    ASSERT_EQ(RfImageToBitmap(large, 16, 16, &window, 0, &bitmap), RI_OK);
    EXPECT_EQ(bitmap.GetSize().cx, 16);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{7, 11}, std::pair{15, 15}}) {
        uint32_t expected = 0;
        for (int c = 0; c < 3; ++c) {
            unsigned sum = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) sum += ((3 * x + i) * 5 + (3 * y + j) * 3 + c) % 256;
            // The mean is a whole-number division. For the block at (0, 0) the nine red values add
            // up to 72 and give 8; green and blue follow with 9 and 10, so the pixel is 0x08090A.
            expected |= (sum / 9) << (16 - 8 * c);
        }
        EXPECT_EQ(bitmapPixel(bitmap, x, y), expected) << x << "," << y;
    }
    EXPECT_EQ(RfImageShrink(image), nullptr); // fewer than 48 pixels: nothing read
    ASSERT_EQ(RfImageToBitmap(image, 16, 16, &window, 0, &bitmap), RI_OK);
    // The request was for 16 by 16, but the bitmap keeps the image's own width of 3.
    EXPECT_EQ(bitmap.GetSize().cx, 3);

    // Each row spoils one argument of a call that otherwise works. A null image has a status of
    // its own; a zero width and a null window share another.
    struct Refused {
        const char *what;
        RtImage *image;
        int width;
        WcWnd *window;
        RtStatus status;
    } refused[] = {{"no image", nullptr, 3, &window, 0x40000012u},
                   {"a zero size", image, 0, &window, 0x40000022u},
                   {"no window", image, 3, nullptr, 0x40000022u}};
    for (const Refused &r : refused) EXPECT_EQ(RfImageToBitmap(r.image, r.width, 2, r.window, 0, &bitmap), r.status) << r.what;
    RiImageDestroy(image);
    RiImageDestroy(large);
}

// The New pop-up of an entity's right-click menu, inside a running session
// manager with its catalogue.
class WinhelpNewMenu : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        ASSERT_EQ(initialise(), RI_OK);
    }
    // A menu whose item 1 is the New pop-up with every command of the
    // table (item 0 and 2 plain items).
    WnMenu newMenu() {
        // The caller owns the menu and destroys it. The plain items with the ids 1 and 2 stand on
        // both sides of the pop-up, so a test can see that its neighbours were left alone.
        WnMenu menu = WnCreatePopupMenu();
        WnMenu popup = WnCreatePopupMenu();
        for (uint32_t command : {1049u, 1153u, 1050u, 1164u, 1051u, 1062u, 1063u, 1065u, 1064u, 1066u,
                                 1067u, 1069u, 1068u, 1052u, 1053u, 1054u, 1055u, 1056u, 1057u, 1098u,
                                 1100u, 1113u, 1058u, 1059u, 1060u, 1061u, 1154u, 1165u})
            WnAppendMenu(popup, WN_MF_STRING, command, ("command " + std::to_string(command)).c_str());
        WnAppendMenu(menu, WN_MF_STRING, 1, "before");
        WnAppendMenu(menu, WN_MF_POPUP, (uintptr_t)popup, "New");
        WnAppendMenu(menu, WN_MF_STRING, 2, "after");
        return menu;
    }
    // Takes the type numbers as a list and passes them on as an array with its length, so
    // maskOf({3, 4, 13}) hands over three types.
    RtEntityMask maskOf(std::initializer_list<RtInt32> types) {
        std::vector<RtInt32> ids(types);
        return RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)ids.size(), ids.data());
    }
};

TEST_F(WinhelpNewMenu, TheNewPopupKeepsTheCommandsOfTheTypesThatMayBeMade) {
    RtGString materialName = RiMessageIdGetGString(423);
    ASSERT_NE(materialName, nullptr);
    // Copied at once, because later calls into the session manager may write over its work string.
    const std::string expectedName = (const char *)materialName; // the session manager's work string
    RtGString folderName = RiGStringCreate("folder");
    RtEntity *materials = RiEntityCreateDirectory(folderName, maskOf({3}));
    RtEntity *mixed = RiEntityCreateDirectory(folderName, maskOf({3, 4, 13}));
    RiGStringDestroy(folderName);
    ASSERT_NE(materials, nullptr);
    ASSERT_NE(mixed, nullptr);
    // The two masks are named variables because the cases hold pointers to them, where null means
    // that nothing is narrowed.
    RtEntityMask onlyLights = maskOf({7});
    RtEntityMask onlyShaders = maskOf({4});

    struct Case {
        const char *what;
        RtEntity *parent;
        RtEntityMask *allowed;
        // The menu starts with three items. It keeps three when the pop-up stays or becomes a
        // plain item, and has two when the pop-up is removed.
        int items;            // items of the menu afterwards
        uint32_t plainCommand; // the single command as a plain item at 1, 0: none
        // The types 3, 4 and 13 of the mixed directory leave the commands 1050, 1051 and 1060.
        // Narrowed to type 4, just 1051 is left and becomes a plain item; type 7 has nothing in
        // common with them, so the whole entry disappears.
        std::vector<uint32_t> popupCommands;
    } cases[] = {
        {"materials only: one plain item", materials, nullptr, 3, 1050, {}},
        {"three kinds: a pop-up of three", mixed, nullptr, 3, 0, {1050, 1051, 1060}},
        {"narrowed to shaders", mixed, &onlyShaders, 3, 1051, {}},
        {"nothing allowed in common", mixed, &onlyLights, 2, 0, {}},
        {"no parent", nullptr, nullptr, 2, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The helper changes the menu it is given, so each case starts with a new one.
        WnMenu menu = newMenu();
        EXPECT_EQ(RfMenuPrepareNewSubMenu(menu, 1, c.parent, c.allowed), 0);
        // The checks after this one read items by position, so a wrong count has to end the test.
        ASSERT_EQ(WnGetMenuItemCount(menu), c.items);
        EXPECT_EQ(WnGetMenuItemID(menu, 0), 1u);
        // The last item must still be the one added as "after", whether it has stayed at position
        // 2 or moved up to 1.
        EXPECT_EQ(WnGetMenuItemID(menu, c.items - 1), 2u);
        if (c.plainCommand) {
            EXPECT_EQ(WnGetMenuItemID(menu, 1), c.plainCommand);
            // A pop-up that merely shrank to one command would still have a submenu here.
            EXPECT_EQ(WnGetSubMenu(menu, 1), nullptr);
            char text[128] = {};
            WnGetMenuString(menu, 1, text, sizeof text, WN_MF_BYPOSITION);
            // The plain item takes its text from the catalogue and no longer shows the "command
            // 1050" it was created with.
            if (c.plainCommand == 1050) EXPECT_EQ(std::string(text), expectedName);
            else EXPECT_STRNE(text, "command 1051"); // the catalogue's shader name
        }
        if (!c.popupCommands.empty()) {
            WnMenu popup = WnGetSubMenu(menu, 1);
            ASSERT_NE(popup, nullptr);
            std::vector<uint32_t> left;
            for (int i = 0; i < WnGetMenuItemCount(popup); ++i) left.push_back(WnGetMenuItemID(popup, i));
            // The commands that stay keep the order in which newMenu added them.
            EXPECT_EQ(left, c.popupCommands);
        }
        WnDestroyMenu(menu);
    }
    RiEntityDestroy(materials);
    RiEntityDestroy(mixed);
}

} // namespace winhelptest
