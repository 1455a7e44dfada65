// The in-memory image driver: image windows (origin, clipping, rejection),
// clearing, scan lines of each kind, controls, nested displays and the
// real-time operations; never a write outside the image.
#include "driver/test_image_fixture.h"

namespace {

using MemDriverTest = ImageDriverTest;

// Drives the in-memory image driver through the public driver calls, then reads the image's bytes
// directly to see what was written. The usual order is: set CLEAR, begin a display, attach the
// image, begin a window, draw, end the display; the fixture's open covers the steps before
// drawing. The display only points at an attached image, which stays the test's to destroy. Rows
// come from rgbRow, whose bytes count up so that a shifted or swapped pixel shows, and drawScene
// sends one mixed drawing to whichever driver it is given.
std::vector<RtNat8> rgbRow(int count, int first) {
    std::vector<RtNat8> row;
    // With first = 1, pixel 0 is 1, 2, 3 and pixel 1 is 4, 5, 6; values past 255 wrap.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) row.push_back((RtNat8)(first + i * 3 + c));
    return row;
}

TEST_F(MemDriverTest, ImageBeginAtTheOriginMovesTheWindow) {
    RtImage *m = makeImage(16, 8);
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    RiControlSet(RI_CONTROL_DRIVER_SET_AT_ORIGIN, &on);
    setClear(false);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    setImage(m);
    // With the control on, the window's corner (10, 20 by 5, 8 starts at x 10, y 5) maps to pixel
    // (0, 0), so the window kept in the image is 0..10 by 0..3.
    ASSERT_EQ(RiDriverImageBegin(img, 10, 20, 5, 8), 0u);
    EXPECT_EQ((std::vector<RtNat32>{m->xmin, m->xmax, m->ymin, m->ymax}), (std::vector<RtNat32>{0, 10, 0, 3}));
    auto row = rgbRow(11, 1);
    // Drawing still uses the caller's coordinates: row 5 is image row 0. The 11 pixels for x =
    // 10..20 take 33 bytes.
    EXPECT_EQ(RiDriverScanRGBNat8(img, 5, row.data()), 0u);
    EXPECT_EQ(memcmp(pixel(m, 0, 0), row.data(), 33), 0);
    close();
    RiImageDestroy(m);
}

TEST_F(MemDriverTest, WindowsAreClippedToTheImageOrRejected) {
    RtImage *m = makeImage(8, 6);
    setClear(false);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    EXPECT_EQ(RiDriverImageBegin(img, 0, 3, 0, 3), 18u); // no image yet
    EXPECT_EQ(lastDiagnostic(588)->status, RI_SEVERITY_ERROR);
    setImage(m);
    struct Case {
        RtInt32 x0, x1, y0, y1;
        RtStatus status;
        // 0 means that no diagnostic is looked for, and an empty window below means that the
        // window fields are not compared.
        RtInt32 diagnostic;
        std::vector<RtNat32> window;
    };
    // Ends are inclusive and the image is 8 x 6. 4..20 by 2..9 is cut to 4..7 by 2..5, which
    // reports 590 but still answers 0. 9..12 begins past column 7 and -9..-1 ends before column 0,
    // so nothing remains and they are refused with 589.
    const Case cases[] = {
        {2, 5, 1, 3, 0, 0, {2, 5, 1, 3}},
        {4, 20, 2, 9, 0, 590, {4, 7, 2, 5}},
        {9, 12, 0, 3, 18, 589, {}},
        {0, 3, 6, 9, 18, 589, {}},
        {-3, 4, -2, 2, 0, 590, {0, 4, 0, 2}},
        {-9, -1, 0, 2, 18, 589, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << ".." << c.x1 << " x " << c.y0 << ".." << c.y1);
        // Cleared for each case, or a diagnostic left by an earlier one would satisfy the check.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiDriverImageBegin(img, c.x0, c.x1, c.y0, c.y1), c.status);
        if (c.diagnostic) { EXPECT_TRUE(sawDiagnostic(c.diagnostic)); }
        if (!c.window.empty()) {
            EXPECT_EQ((std::vector<RtNat32>{m->xmin, m->xmax, m->ymin, m->ymax}), c.window);
        }
    }
    close();
    RiImageDestroy(m);
}

TEST_F(MemDriverTest, AWindowLeftOfTheImageSkipsTheColumnsCutOff) {
    RtImage *m = makeImage(6, 3);
    setClear(false);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    setImage(m);
    ASSERT_EQ(RiDriverImageBegin(img, -3, 2, -1, 1), 0u);
    auto row = rgbRow(6, 10); // pixels for x = -3 .. 2
    EXPECT_EQ(RiDriverScanRGBNat8(img, -1, row.data()), 0u); // above the image: ignored
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 0u);
    // The row starts at x = -3, so its first three pixels (9 bytes) are cut off and column 0
    // receives the fourth, whose first byte is 10 + 9 = 19.
    EXPECT_EQ(memcmp(pixel(m, 0, 0), row.data() + 9, 9), 0);
    // Column 3 is inside the image but past the window's right end, 2.
    EXPECT_EQ(pixel(m, 3, 0)[0], 0);
    // Float rows go through the same window.
    std::vector<RtFloat> f(18, 1.0);
    EXPECT_EQ(RiDriverScanRGBFloat(img, 1, f.data()), 0u);
    EXPECT_EQ(pixel(m, 2, 1)[2], 255);
    EXPECT_EQ(pixel(m, 3, 1)[0], 0);
    close();
    RiImageDestroy(m);
}

TEST_F(MemDriverTest, ClearFillsTheWindowWithTheBackground) {
    for (RtNat32 bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        RtImage *m = makeImage(5, 4, bits);
        setClear(true);
        ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
        setImage(m);
        ASSERT_EQ(RiDriverImageBegin(img, 1, 3, 1, 2), 0u);
        // With CLEAR on, beginning the window already fills it, in white as no background has been
        // set yet. The checks on 0 below sample pixels left, right and below the window, which
        // must stay as they were.
        EXPECT_EQ(pixel(m, 1, 1)[0], 255);
        if (bits == 32) { EXPECT_EQ(pixel(m, 3, 2)[3], 255); }
        EXPECT_EQ(pixel(m, 0, 1)[0], 0);
        EXPECT_EQ(pixel(m, 4, 2)[0], 0);
        EXPECT_EQ(pixel(m, 1, 3)[0], 0);
        const RtNat8 bg[3] = {1, 2, 3};
        ASSERT_EQ(RiDriverBGColourRGBNat8(img, bg), 0u);
        // An explicit clear repaints the same window in the new colour; (3, 2) is its last corner.
        ASSERT_EQ(RiDriverClear(img), 0u);
        EXPECT_EQ((std::vector<int>{pixel(m, 3, 2)[0], pixel(m, 3, 2)[1], pixel(m, 3, 2)[2]}),
                  (std::vector<int>{1, 2, 3}));
        close();
        RiImageDestroy(m);
    }
}

TEST_F(MemDriverTest, ScanLinesOfEachKind) {
    RtImage *rgb = makeImage(3, 2, 24), *rgba = makeImage(3, 2, 32);
    open(rgb);
    auto row = rgbRow(3, 1);
    const RtNat8 four[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // In a 24-bit image the fourth byte of each pixel is dropped, so 4, 8 and 12 do not appear.
    EXPECT_EQ(RiDriverScanRGBANat8(img, 1, four), 0u);
    EXPECT_EQ((std::vector<int>(pixel(rgb, 0, 1), pixel(rgb, 0, 1) + 9)),
              (std::vector<int>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
    EXPECT_EQ(RiDriverScanRGBNat8(img, 2, row.data()), 0u); // beyond the last row: ignored
    const RtInt32 values[3] = {0x010203, 0, 0};
    EXPECT_EQ(RiDriverScanIndex(img, 0, values), 258u); // no colour map
    setImage(rgba);
    // A newly attached image needs its own window before it is drawn on. In this 32-bit image RGB
    // rows get alpha 255, while RGBA rows are copied with the alpha they bring.
    ASSERT_EQ(RiDriverImageBegin(img, 0, 2, 0, 1), 0u);
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 0u);
    EXPECT_EQ((std::vector<int>(pixel(rgba, 0, 0), pixel(rgba, 0, 0) + 8)),
              (std::vector<int>{1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(RiDriverScanRGBANat8(img, 1, four), 0u);
    EXPECT_EQ(memcmp(pixel(rgba, 0, 1), four, 12), 0);
    close();
    RiImageDestroy(rgb);
    RiImageDestroy(rgba);
}

// RGB rows into 32-bit images of every width around the lengths the wide
// copy steps take (4 and 8 pixels, reading a little past each step): every
// pixel gets its colour and full alpha, and nothing past the row changes.
TEST_F(MemDriverTest, RGBRowsIntoRGBAImagesOfEveryWidth) {
    for (int width = 1; width <= 40; ++width) {
        RtImage *rgba = makeImage(width, 2, 32);
        // Row 1 lies directly behind row 0, so a copy step that writes too far would replace some
        // of these 7s. The marker survives open because that leaves CLEAR off.
        memset(rgba->data, 7, (size_t)width * 2 * 4);
        open(rgba);
        auto row = rgbRow(width, 1);
        ASSERT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 0u);
        for (int x = 0; x < width; ++x) {
            const RtNat8 *p = pixel(rgba, x, 0);
            ASSERT_EQ((std::vector<int>(p, p + 4)), (std::vector<int>{row[3 * x], row[3 * x + 1], row[3 * x + 2], 255}))
                << "width " << width << " pixel " << x;
        }
        for (int x = 0; x < width; ++x) ASSERT_EQ(pixel(rgba, x, 1)[0], 7) << "width " << width;
        close();
        RiImageDestroy(rgba);
    }
}

TEST_F(MemDriverTest, WritesStopWhenTheTargetIsNotAccepted) {
    RtImage *m = makeImage(4, 4);
    // The image is changed after its window was accepted, so the later calls must check it again
    // instead of relying on what the window begin found.
    open(m);
    auto row = rgbRow(4, 1);
    m->xmax = 4; // beyond the image
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 2u);
    // Each field is put back before the next one is changed, so that a refusal has a single cause.
    m->xmax = 3;
    m->width = 64; // beyond the pixel block the image owns
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 2u);
    m->width = 4;
    RiImageDestroy(m); // the display still points at it
    // The display's pointer is stale now; the driver has to recognise that the image is gone
    // before it uses any field of it.
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 2u);
    EXPECT_EQ(RiDriverClear(img), 2u);
    close();
    EXPECT_EQ(RiDriverDisplayEnd(img), 2u); // no display left
    EXPECT_EQ(RiDriverScanRGBNat8(img, 0, row.data()), 2u);
}

TEST_F(MemDriverTest, Controls) {
    RtData v;
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(v.u.n32, 0x1E2Au);
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_NAME, &v), 0u);
    EXPECT_STREQ(v.u.str, "ridrvimg");
    // The width belongs to a display and cannot be read without one, whereas the palette cells and
    // RGB size below are answered at any time.
    EXPECT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 18u); // no display
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_PALETTE_CELLS, &v), 0u);
    EXPECT_EQ(v.u.n32, 0u);
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_RGB_SIZE, &v), 0u);
    EXPECT_EQ(v.u.i32, 256);
    EXPECT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_RGB_R_MASK, &v), 258u);
    EXPECT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_FILE, &v), 18u);
    v = makeDouble(2.0, RI_TYPE_FLOAT);
    EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_GAMMA, &v), 258u);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    // With no image attached the value is simply stored and read back. Once the 5 pixel wide image
    // is attached, a width has to match it: 6 is refused and 5 accepted.
    v = makeNat32(12);
    EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 0u); // no image: kept
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 0u);
    EXPECT_EQ(v.u.n32, 12u);
    RtImage *m = makeImage(5, 4);
    setImage(m);
    v = makeNat32(6);
    EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 18u);
    v = makeNat32(5);
    EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 0u);
    // The module routes the image control to this driver whatever is current.
    v = makePointer(nullptr);
    EXPECT_EQ(RiControlGet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    EXPECT_EQ(v.u.ptr, m);
    v = makePointer(nullptr);
    // A null pointer detaches the image, so the next window begin fails as it would before one was
    // attached.
    EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    EXPECT_EQ(RiDriverImageBegin(img, 0, 1, 0, 1), 18u);
    close();
    RiImageDestroy(m);
}

TEST_F(MemDriverTest, NestedDisplaysRestoreTheOuterWindow) {
    RtImage *outer = makeImage(8, 8, 8, 2), *inner = makeImage(8, 8, 8, 2);
    setClear(false);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    setImage(outer);
    ASSERT_EQ(RiDriverImageBegin(img, 2, 4, 2, 4), 0u);
    colour(9, 9, 9);
    // This begins a second display on top of the first, and close ends just that one; drawing
    // afterwards must go to the outer image and its window again.
    open(inner);
    close();
    // The line runs across the full row 3, x = 0..7, so whatever is missing was cut by the
    // restored window 2..4.
    const RtInt32 a[2] = {0, 3}, b[2] = {7, 3};
    EXPECT_EQ(RiDriverLine2(img, a, b), 0u);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(set(outer, x, 3), x >= 2 && x <= 4) << x;
    EXPECT_TRUE(setPixels(inner).empty());
    close();
    RiImageDestroy(outer);
    RiImageDestroy(inner);
}

// The same drawing sent straight to the image driver and through the
// multiple driver (the image driver a child beside the null driver).
void drawScene(RtDriver *d) {
    const RtNat8 red[3] = {200, 10, 20}, blue[3] = {5, 6, 250};
    // When d is null these calls go to the current driver. The order of the shapes matters, as
    // later ones paint over earlier ones.
    RiDriverImageBegin(d, 0, 15, 0, 11);
    std::vector<RtNat8> row = rgbRow(16, 3);
    for (RtInt32 y = 0; y < 12; y += 3) RiDriverScanRGBNat8(d, y, row.data());
    RiDriverColourRGBNat8(d, red);
    const RtInt32 a[2] = {-4, 1}, b[2] = {20, 9};
    RiDriverLine2(d, a, b);
    RtInt32 tri[6] = {2, 2, 12, 4, 3, 10};
    // The primitive takes a list of lists: points has one pointer per vertex, and lists holds the
    // address of that array followed by null.
    const RtInt32 *points[3] = {tri, tri + 2, tri + 4};
    const void *lists[2] = {points, nullptr};
    RiDriverImagePrimitive(d, 0x600, 3, (void *)lists);
    RiDriverColourRGBNat8(d, blue);
    // Centre (11, 7) and radius 3, passed through the same two levels of pointers as the vertices.
    RtInt32 disc[3] = {11, 7, 3};
    const void *shape = disc;
    const void *discLists[2] = {&shape, nullptr};
    RiDriverImagePrimitive(d, 0x2200, 1, (void *)discLists);
    std::vector<RtFloat> f(16 * 3, 0.25);
    // Row 11 is the last one, and it is drawn last so that it stays whole for the check on its
    // first pixel.
    RiDriverScanRGBFloat(d, 11, f.data());
    RiDriverImageEnd(d);
}

TEST_F(MemDriverTest, DrawingThroughTheMultipleDriverGivesTheSameImage) {
    RtImage *direct = makeImage(16, 12), *fanned = makeImage(16, 12);
    setClear(true);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    setImage(direct);
    drawScene(img);
    RiDriverDisplayEnd(img);
    // From here on drawing reaches the image driver as a child of the multiple driver, so the
    // second image is attached through the general control and the scene drawn with a null driver.
    ASSERT_EQ(RiDriverEnable(img), 0u); // the multiple driver is current now
    RtData name;
    ASSERT_EQ(RiControlGet(RI_CONTROL_DRIVER_NAME, &name), 0u);
    EXPECT_STREQ(name.u.str, "ridrvmul");
    RtData target = makePointer(fanned);
    ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &target), 0u);
    drawScene(nullptr);
    // These two checks keep a pair of equally empty images from passing the comparison below.
    EXPECT_EQ(pixel(direct, 11, 7)[2], 250); // the disc
    EXPECT_EQ(pixel(direct, 0, 11)[0], 64);  // the float row
    EXPECT_EQ(memcmp(direct->data, fanned->data, 16 * 12 * 3), 0);
    RiImageDestroy(direct);
    RiImageDestroy(fanned);
}

TEST_F(MemDriverTest, RealTimeOperations) {
    // Starts as its own address, a value that is not null, so the null below shows that the
    // failing call wrote to it.
    RtNat32 *cells = (RtNat32 *)&cells;
    EXPECT_EQ(RiDriverSetColourCells(img, nullptr, &cells, 4), 256u);
    EXPECT_EQ(cells, nullptr);
    EXPECT_EQ(RiDriverBitBlt(img, nullptr), 0);
    EXPECT_EQ(RiDriverUpdate(img, nullptr), 16u);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    ASSERT_EQ(RiDriverRtInitialise(img), 0u);
    // One more than the 256 cells the driver reports below.
    EXPECT_EQ(RiDriverSetColourCells(img, nullptr, &cells, 257), 18u);
    ASSERT_EQ(RiDriverSetColourCells(img, nullptr, &cells, 4), 0u);
    EXPECT_EQ((std::vector<RtNat32>(cells, cells + 4)), (std::vector<RtNat32>{0, 1, 2, 3}));
    RtData v;
    ASSERT_EQ(RiDriverGetControl(img, RI_CONTROL_DRIVER_PALETTE_CELLS, &v), 0u);
    EXPECT_EQ(v.u.n32, 256u);
    EXPECT_EQ(RiDriverBitBlt(img, nullptr), 0); // no size and no image
    v = makeNat32(7);
    // With no image attached, the blit needs a height and a width before it can make an image of
    // its own. The next call returns that same image instead of making another.
    ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_HEIGHT, &v), 0u);
    ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_WIDTH, &v), 0u);
    RtImage *blit = (RtImage *)RiDriverBitBlt(img, nullptr);
    ASSERT_NE(blit, nullptr);
    EXPECT_EQ(blit->format, 2u);
    EXPECT_EQ(blit->width, 7u);
    EXPECT_EQ((RtImage *)RiDriverBitBlt(img, nullptr), blit);
    EXPECT_EQ(RiDriverUpdate(img, nullptr), 0u);
    EXPECT_EQ(RiDriverClear(img), 258u);
    EXPECT_EQ(RiDriverRtTerminate(img), 0u); // destroys the image it made
    // Status 16 shows that the image is already gone: it belonged to the driver, and the test must
    // not destroy it as it does its own.
    EXPECT_EQ(RiImageDestroy(blit), 16u);
    close();
    EXPECT_EQ(RiDriverRtTerminate(img), 0u); // without a display
}

} // namespace
