// Pictures through the display driver: scan lines into the host window
// against the same picture through the in-memory image driver, at every
// emulated screen depth; repaints from the picture store; the one-row
// transfer's byte order; buffering.
#include <cmath>

#include "windrv/windrv_fixture.h"

namespace {

constexpr int W = 320, H = 240;

// A picture with every channel varying: gradients and a pattern.
std::vector<RtNat8> testRow(int y) {
    std::vector<RtNat8> row(3 * W);
    for (int x = 0; x < W; ++x) {
        row[3 * x] = (RtNat8)(x * 255 / (W - 1));
        row[3 * x + 1] = (RtNat8)(y * 255 / (H - 1));
        row[3 * x + 2] = (RtNat8)((x ^ y) * 7);
    }
    return row;
}

struct Depth {
    const char *name;
    int bits;
    bool palette;
};

class PictureTest : public WinDriverTest, public ::testing::WithParamInterface<Depth> {};

// The colour a palette index shows, from the cube and gamma the display
// driver's palette is defined by: 6 levels of step 51 on 236 free cells,
// index = 36 r + 6 g + b, value trunc(255 (k step / 255)^(1 / 1.5) + 0.5).
uint32_t cubeColour(uint32_t index) {
    auto level = [](uint32_t k) { return (uint32_t)(255.0 * std::pow(k * 51 / 255.0, 1.0 / 1.5) + 0.5); };
    return level(index / 36 % 6) << 16 | level(index / 6 % 6) << 8 | level(index % 6);
}

TEST_P(PictureTest, WindowMatchesTheInMemoryDriverPixelForPixel) {
    const Depth depth = GetParam();
    start(depth.bits, depth.palette);
    attach(W, H);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, W - 1, 0, H - 1), 0u);
    for (int y = 0; y < H; ++y) ASSERT_EQ(RiDriverScanRGBNat8(drv, y, testRow(y).data()), 0u) << y;
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> shown = surface(host, W, H);

    // The same rows through the in-memory image driver into an image of the
    // display's pixel format.
    RtImage *m = RiImageCreate();
    ASSERT_NE(m, nullptr);
    m->width = W;
    m->height = H;
    m->format = RI_IMAGE_FORMAT_DISPLAY;
    m->bitsPerPixel = depth.bits == 8 ? 8 : 32;
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    ASSERT_EQ(RiDriverDisplayBegin(img), 0u);
    RtData v = makePointer(m);
    ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    ASSERT_EQ(RiDriverImageBegin(img, 0, W - 1, 0, H - 1) & RI_FAILED_BIT, 0u);
    for (int y = 0; y < H; ++y) ASSERT_EQ(RiDriverScanRGBNat8(img, y, testRow(y).data()), 0u);
    RiDriverImageEnd(img);
    RiDriverDisplayEnd(img);

    std::set<uint32_t> distinct;
    int mismatches = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * (m->bitsPerPixel / 8);
            uint32_t expected;
            if (depth.bits == 8)
                expected = cubeColour(p[0]);
            else
                expected = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            distinct.insert(expected);
            const uint32_t got = shown[(size_t)y * W + x] & 0xFFFFFFu;
            if (got != expected && ++mismatches <= 5)
                ADD_FAILURE() << depth.name << " pixel (" << x << ", " << y << "): window " << std::hex << got
                              << ", in-memory driver " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(distinct.size(), 100u); // a picture, not a flat fill
    RiImageDestroy(m);
}

INSTANTIATE_TEST_SUITE_P(Depths, PictureTest,
                         ::testing::Values(Depth{"palette8", 8, true}, Depth{"bits16", 16, false},
                                           Depth{"bits24", 24, false}, Depth{"bits32", 32, false}),
                         [](const ::testing::TestParamInfo<Depth> &i) { return std::string(i.param.name); });

class RepaintTest : public WinDriverTest {};

// Another window painting over the host spoils its surface; the host's
// repaint calls Refresh, which copies the store back unchanged.
TEST_F(RepaintTest, CoveredWindowIsRepaintedFromTheStore) {
    start(32);
    attach(W, H);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, W - 1, 0, H - 1), 0u);
    for (int y = 0; y < H; ++y) ASSERT_EQ(RiDriverScanRGBNat8(drv, y, testRow(y).data()), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> before = surface(host, W, H);

    WnDc dc = WnGetDC(host);
    ASSERT_NE(dc, nullptr);
    WnBrush magenta = WnCreateSolidBrush(WN_RGB(255, 0, 255));
    WnRect cover{40, 30, 300, 200};
    WnFillRect(dc, &cover, magenta);
    WnReleaseDC(host, dc);
    WnDeleteObject(magenta);
    ASSERT_NE(surface(host, W, H), before);

    const int paints = hostLog().paints;
    WnInvalidateRect(host, nullptr, 1);
    WnUpdateWindow(host);
    pump();
    EXPECT_GT(hostLog().paints, paints);
    EXPECT_EQ(surface(host, W, H), before);
}

// Hiding and showing the host loses nothing either.
TEST_F(RepaintTest, HiddenAndShownWindowKeepsThePicture) {
    start(24);
    attach(W, H);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, W - 1, 0, H - 1), 0u);
    for (int y = 0; y < H; ++y) ASSERT_EQ(RiDriverScanRGBNat8(drv, y, testRow(y).data()), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> before = surface(host, W, H);
    WnShowWindow(host, WN_SW_HIDE);
    pump();
    WnShowWindow(host, WN_SW_SHOW);
    WnInvalidateRect(host, nullptr, 1);
    WnUpdateWindow(host);
    pump();
    EXPECT_EQ(surface(host, W, H), before);
}

// On a 24-bit screen the pixel value 0x112233 is the colour red 0x11,
// green 0x22, blue 0x33 in the window (the row's bytes 0x33, 0x22, 0x11).
TEST_F(RepaintTest, ScanIndexPacksTrueColourValues) {
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        start(bits);
        attach(16, 4);
        moduleFlag(RI_CONTROL_DRIVER_CLEAR, true);
        ASSERT_EQ(RiDriverImageBegin(drv, 0, 15, 0, 3), 0u);
        moduleFlag(RI_CONTROL_DRIVER_CLEAR, false);
        std::vector<RtInt32> row(16, 0x112233);
        row[5] = 0xABCDEF;
        ASSERT_EQ(RiDriverScanIndex(drv, 2, row.data()), 0u);
        const std::vector<uint32_t> px = surface(host, 16, 4);
        EXPECT_EQ(px[2 * 16 + 0] & 0xFFFFFF, 0x112233u);
        EXPECT_EQ(px[2 * 16 + 5] & 0xFFFFFF, 0xABCDEFu);
        EXPECT_EQ(px[1 * 16 + 0] & 0xFFFFFF, 0xFFFFFFu); // the white background
        restart();
    }
}

// With buffering the rows reach only the back buffer; the window changes at
// ImageEnd, in one copy.
TEST_F(RepaintTest, BufferingShowsThePictureAtImageEnd) {
    start(32);
    attach(64, 48);
    moduleFlag(RI_CONTROL_DRIVER_BUFFERING, true);
    const std::vector<uint32_t> before = surface(host, 64, 48);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 63, 0, 47), 0u);
    std::vector<RtInt32> row(64, 0x204080);
    for (int y = 0; y < 48; ++y) ASSERT_EQ(RiDriverScanIndex(drv, y, row.data()), 0u);
    EXPECT_EQ(surface(host, 64, 48), before);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    const std::vector<uint32_t> after = surface(host, 64, 48);
    EXPECT_EQ(after[10 * 64 + 10] & 0xFFFFFF, 0x204080u);
    EXPECT_EQ(after[47 * 64 + 63] & 0xFFFFFF, 0x204080u);
    moduleFlag(RI_CONTROL_DRIVER_BUFFERING, false);
}

// Offsets: the picture lands at the x and y offsets of the host's client
// area; an image window larger than the client area is cut, and rows below
// it are dropped with 0.
TEST_F(RepaintTest, OffsetsPlaceAndCutTheImage) {
    start(32);
    host = makeHost(100, 80);
    setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
    setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(100));
    setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32(80));
    setControl(RI_CONTROL_DRIVER_XOFFSET, makeNat32(30));
    setControl(RI_CONTROL_DRIVER_YOFFSET, makeNat32(20));
    ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    const std::vector<uint32_t> before = surface(host, 100, 80);
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 99, 0, 79), 0u);
    std::vector<RtInt32> row(100, 0x00FF00);
    for (int y = 0; y < 80; ++y) ASSERT_EQ(RiDriverScanIndex(drv, y, row.data()), 0u);
    const std::vector<uint32_t> px = surface(host, 100, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 30 && y >= 20;
            const uint32_t want = inside ? 0x00FF00u : before[y * 100 + x] & 0xFFFFFF;
            ASSERT_EQ(px[y * 100 + x] & 0xFFFFFF, want) << x << ", " << y;
        }
}

// With SET_AT_ORIGIN the image window (100, 199, 50, 149) is drawn from the
// window offset: row 50 lands on store row 0.
TEST_F(RepaintTest, SetAtOriginDrawsFromTheWindowOffset) {
    start(32);
    attach(W, H);
    moduleFlag(RI_CONTROL_DRIVER_SET_AT_ORIGIN, true);
    ASSERT_EQ(RiDriverImageBegin(drv, 100, 199, 50, 149), 0u);
    std::vector<RtInt32> row(100, 0x0000FF);
    ASSERT_EQ(RiDriverScanIndex(drv, 50, row.data()), 0u);
    ASSERT_EQ(RiDriverScanIndex(drv, 149, row.data()), 0u);
    moduleFlag(RI_CONTROL_DRIVER_SET_AT_ORIGIN, false);
    const std::vector<uint32_t> px = surface(host, W, H);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[99] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[99 * W + 0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_NE(px[50 * W + 100] & 0xFFFFFF, 0x0000FFu);
}

} // namespace
