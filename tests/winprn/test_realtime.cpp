// Real-time mode of the display driver: colour cells chosen by the caller,
// an 8-bit image of the window's size written with cell numbers, and
// rectangles of it copied to the window by BitBlt and Update, with both
// copy methods; blits kept in the store for repaints; the driver's own
// BitBlt and Update back after the mode ends.
#include "windrv/windrv_fixture.h"

namespace {

constexpr int W = 160, H = 120;

const RtNat8 CELL_COLOURS[4][3] = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {128, 64, 32}};

uint32_t rgbOf(const RtNat8 *c) { return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]; }

// The cell of pixel (x, y) of the test picture.
int cellAt(int x, int y) { return ((x / 7) + (y / 5)) % 4; }

struct Method {
    const char *name;
    uint32_t platformId; // 0: StretchDIBits; 2: a DIB section
};

class RealTimeTest : public WinDriverTest, public ::testing::WithParamInterface<Method> {
protected:
    void TearDown() override {
        WnOsVersion v{};
        v.size = 148;
        v.platformId = 2;
        WnTestSetVersion(&v);
        WinDriverTest::TearDown();
    }
    void useMethod(uint32_t platformId) {
        WnOsVersion v{};
        v.size = 148;
        v.major = 5;
        v.platformId = platformId;
        WnTestSetVersion(&v);
    }
    // Starts the mode with the four cell colours and returns the image with
    // every pixel set to its cell.
    RtImage *begin(RtNat32 **cells) {
        EXPECT_EQ(RiDriverRtInitialise(drv), 0u);
        EXPECT_EQ(RiDriverSetColourCells(drv, (void *)CELL_COLOURS, cells, 4), 0u);
        RtImage *image = (RtImage *)RiDriverBitBlt(drv, nullptr);
        if (!image) return nullptr;
        EXPECT_EQ(image->bitsPerPixel, 8u);
        EXPECT_EQ(image->xmax, (RtNat32)W - 1);
        EXPECT_EQ(image->ymax, (RtNat32)H - 1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) image->data[(size_t)y * image->rowSize + x] = (RtNat8)(*cells)[cellAt(x, y)];
        return image;
    }
    void fillWindow(uint32_t colourRef) {
        WnDc dc = WnGetDC(host);
        WnBrush b = WnCreateSolidBrush(colourRef);
        WnRect all{0, 0, W, H};
        WnFillRect(dc, &all, b);
        WnDeleteObject(b);
        WnReleaseDC(host, dc);
    }
    // Every pixel inside the rectangle shows its cell's colour; every other
    // one is still the fill.
    void expectRectangle(const std::vector<uint32_t> &px, int x0, int y0, int x1, int y1, uint32_t fill) {
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                const uint32_t want = inside ? rgbOf(CELL_COLOURS[cellAt(x, y)]) : fill;
                if ((px[(size_t)y * W + x] & 0xFFFFFF) != want && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << px[(size_t)y * W + x] << " want "
                                  << want;
            }
        EXPECT_EQ(bad, 0);
    }
};

TEST_P(RealTimeTest, BitBltAndUpdateCopyRectanglesOfCellsExactly) {
    useMethod(GetParam().platformId);
    start(32);
    attach(W, H);
    RtNat32 *cells = nullptr;
    RtImage *image = begin(&cells);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(cells, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[i], (RtNat32)i);
    RtData palCells = getControl(RI_CONTROL_DRIVER_PALETTE_CELLS);
    EXPECT_EQ(palCells.u.n32, 4u);

    fillWindow(WN_RGB(255, 255, 255));
    image->xmin = 10, image->xmax = 59, image->ymin = 20, image->ymax = 49;
    EXPECT_EQ(RiDriverBitBlt(drv, image), (intptr_t)image);
    expectRectangle(surface(host, W, H), 10, 20, 59, 49, 0xFFFFFF);

    fillWindow(WN_RGB(255, 255, 255));
    image->xmin = 100, image->xmax = 159, image->ymin = 0, image->ymax = 9;
    EXPECT_EQ(RiDriverUpdate(drv, image), 0u);
    expectRectangle(surface(host, W, H), 100, 0, 159, 9, 0xFFFFFF);

    EXPECT_EQ(RiDriverUpdate(drv, nullptr), 18u);
    EXPECT_EQ(RiDriverRtTerminate(drv), 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, RealTimeTest,
                         ::testing::Values(Method{"StretchDIBits", 0}, Method{"DibSection", 2}),
                         [](const ::testing::TestParamInfo<Method> &i) { return std::string(i.param.name); });

TEST_P(RealTimeTest, KeptBlitsShowAgainOnRepaintOthersDoNot) {
    useMethod(GetParam().platformId);
    start(32);
    attach(W, H);
    background(0, 0, 0);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, W - 1, 0, H - 1), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    RtNat32 *cells = nullptr;
    RtImage *image = begin(&cells);
    ASSERT_NE(image, nullptr);

    // Not kept: the store is not written and a repaint is refused.
    image->xmin = 0, image->xmax = W - 1, image->ymin = 0, image->ymax = H - 1;
    RiDriverBitBlt(drv, image);
    fillWindow(WN_RGB(9, 9, 9));
    EXPECT_EQ(RiDriverRefresh(drv), 18u);
    EXPECT_EQ(setPixels(surface(host, W, H), W, 0x090909).size(), 0u);

    // Kept: the blit goes into the store too, and the repaint shows it.
    setControl(RI_CONTROL_DRIVER_RT_KEEP, makeNat32(1, RI_TYPE_BOOLEAN));
    EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RT_KEEP).u.n32, 1u);
    image->xmin = 30, image->xmax = 89, image->ymin = 40, image->ymax = 79;
    RiDriverBitBlt(drv, image);
    fillWindow(WN_RGB(0, 0, 0));
    EXPECT_EQ(RiDriverRefresh(drv), 0u);
    expectRectangle(surface(host, W, H), 30, 40, 89, 79, 0x000000);
    EXPECT_EQ(RiDriverRtTerminate(drv), 0u);
}

TEST_F(WinDriverTest, RealTimeCellsOnAPaletteScreenFollowTheReservedEntries) {
    start(8, true);
    attach(W, H);
    ASSERT_EQ(RiDriverRtInitialise(drv), 0u);
    RtNat32 *cells = nullptr;
    const RtNat8 three[3][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
    ASSERT_EQ(RiDriverSetColourCells(drv, (void *)three, &cells, 3), 0u);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells[0], 10u);
    EXPECT_EQ(cells[1], 11u);
    EXPECT_EQ(cells[2], 12u);
    RtImage *image = (RtImage *)RiDriverBitBlt(drv, nullptr);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) image->data[(size_t)y * image->rowSize + x] = (RtNat8)cells[x * 3 / W];
    RiDriverBitBlt(drv, image);
    const std::vector<uint32_t> px = surface(host, W, H);
    for (int k = 0; k < 3; ++k) {
        const int x = (2 * k + 1) * W / 6;
        EXPECT_EQ(px[(size_t)(H / 2) * W + x] & 0xFFFFFF, rgbOf(three[k])) << k;
    }
    EXPECT_EQ(RiDriverRtTerminate(drv), 0u);
}

TEST_F(WinDriverTest, RealTimeRefusesMoreCellsThanItHas) {
    start(32);
    attach(W, H);
    ASSERT_EQ(RiDriverRtInitialise(drv), 0u);
    std::vector<RtNat8> many(3 * 257, 7);
    RtNat32 *cells = nullptr;
    EXPECT_EQ(RiDriverSetColourCells(drv, many.data(), &cells, 257), 18u);
    EXPECT_EQ(cells, nullptr);
    EXPECT_EQ(RiDriverSetColourCells(drv, many.data(), &cells, 256), 0u);
    EXPECT_EQ(RiDriverRtTerminate(drv), 0u);
}

// Ending the mode gives the driver its own BitBlt (nothing, 0) and Update
// (18) back and frees what the mode made; a second session, and a start
// while one runs, leave nothing behind either (the cell tables of earlier
// sessions are freed, which the leak check at exit sees).
TEST_F(WinDriverTest, RealTimeSessionsRestoreTheDriverAndLeaveNothingBehind) {
    start(32);
    attach(W, H);
    const int live = WnTestLiveObjects();
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(RiDriverRtInitialise(drv), 0u);
        if (session == 1) {
            ASSERT_EQ(RiDriverRtInitialise(drv), 0u);
        }
        RtNat32 *cells = nullptr;
        ASSERT_EQ(RiDriverSetColourCells(drv, (void *)CELL_COLOURS, &cells, 4), 0u);
        RtImage *image = (RtImage *)RiDriverBitBlt(drv, nullptr);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(RiDriverRtTerminate(drv), 0u);
        EXPECT_EQ(RiDriverBitBlt(drv, nullptr), 0);
        EXPECT_EQ(RiDriverUpdate(drv, nullptr), 18u);
        EXPECT_EQ(RiDriverUpdate(drv, (void *)&cells), 18u);
        EXPECT_EQ(getControl(RI_CONTROL_DRIVER_RT_KEEP).u.n32, 1u);
        EXPECT_EQ(WnTestLiveObjects(), live) << "session " << session;
    }
}

} // namespace
