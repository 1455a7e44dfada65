// Device-independent bitmap transfers in the three layouts (8-bit palette
// indices, 24-bit bottom-up BGR, 32-bit with masks), exact blits, raster
// operations, palettes and the emulated screen's capabilities.
#include <cstring>
#include <random>

#include "winenv.h"

namespace {

using wintest::MemoryCanvas;

// Draws bitmaps and blits into small in-memory canvases and compares the pixels read back, as
// 0xRRGGBB words indexed y * width + x, with values worked out by hand or from the source bytes.
// Pixels outside a drawn area are expected to stay white, 0xFFFFFF. Dib keeps a header and its
// table words back to back, so the whole object can be passed as one bitmap description. The
// screen setup is shared state: tests that change it save it first and put it back at the end.
struct Dib {
    WnBitmapInfoHeader header{};
    uint32_t table[256] = {};
    const WnBitmapInfo *info() const { return reinterpret_cast<const WnBitmapInfo *>(this); }
    // Nothing is checked here, so tests can build headers that must be refused. A negative h marks
    // rows stored top-down; table and clrUsed stay zero until a test fills them.
    Dib(int w, int h, int bits, uint32_t compression = WN_BI_RGB) {
        header.size = 40, header.width = w, header.height = h, header.planes = 1, header.bitCount = (uint16_t)bits;
        header.compression = compression;
    }
};

TEST(WinDib, TwentyFourBitRowsAreBottomUpBgr) {
    MemoryCanvas c(8, 4);
    Dib d(2, 2, 24);
    // Row 0 in memory is the bottom row of the picture; rows pad to 4 bytes.
    const uint8_t bits[16] = {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0, 0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0, 0};
    // A row is 2 * 3 = 6 bytes padded to 8, so the second row starts at bits[8]. Being the upper
    // row of the picture it lands at y = 1, and its bytes 0x03, 0x02, 0x01 read back as 0x010203.
    EXPECT_EQ(WnStretchDIBits(c.dc, 1, 1, 2, 2, 0, 0, 2, 2, bits, d.info(), WN_DIB_RGB_COLORS, WN_SRCCOPY), 2);
    auto p = c.pixels();
    EXPECT_EQ(p[1 * 8 + 1], 0x010203u);
    EXPECT_EQ(p[1 * 8 + 2], 0x040506u);
    EXPECT_EQ(p[2 * 8 + 1], 0x112233u);
    EXPECT_EQ(p[2 * 8 + 2], 0x445566u);
    EXPECT_EQ(p[0], 0xFFFFFFu);
}

TEST(WinDib, OneRowOfEachLayout) {
    // A palette whose entries the 8-bit rows index through 16-bit indices.
    WnLogPalette *lp = (WnLogPalette *)calloc(1, 4 + 4 * 4);
    lp->version = 0x300, lp->count = 4;
    const WnPaletteEntry entries[4] = {{0, 0, 0, 4}, {200, 10, 20, 4}, {30, 220, 40, 4}, {50, 60, 230, 4}};
    memcpy(lp->entries, entries, sizeof entries);
    WnPalette pal = WnCreatePalette(lp);
    free(lp);
    ASSERT_NE(pal, nullptr);
    // In the first case the table words hold 16-bit indices, low half first: 0x00030002 gives
    // palette entries 2 and 3. For masks the words are the red, green and blue mask in that order:
    // the bytes 0x33, 0x22, 0x11, 0 form 0x00112233, and a red mask of 0xFF makes 0x33 the red,
    // giving 0x332211.
    struct {
        const char *name;
        int bits;
        uint32_t compression, usage;
        std::vector<uint8_t> row;
        std::vector<uint32_t> table;
        std::vector<uint32_t> want;
    } cases[] = {
        {"8-bit palette indices", 8, WN_BI_RGB, WN_DIB_PAL_COLORS, {0, 1, 2, 3}, {0x00010000u, 0x00030002u}, {0x000000, 0xC80A14, 0x1EDC28, 0x323CE6}},
        {"8-bit colour table", 8, WN_BI_RGB, WN_DIB_RGB_COLORS, {1, 0, 1, 0}, {0x00ABCDEFu, 0x00102030u}, {0x102030, 0xABCDEF, 0x102030, 0xABCDEF}},
        {"24-bit", 24, WN_BI_RGB, WN_DIB_RGB_COLORS, {0x33, 0x22, 0x11, 1, 2, 3, 0xFF, 0, 0, 0, 0, 0}, {}, {0x112233, 0x030201, 0x0000FF, 0x000000}},
        {"32-bit masks", 32, WN_BI_BITFIELDS, WN_DIB_RGB_COLORS, {0x33, 0x22, 0x11, 0, 1, 2, 3, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0},
         {0xFF0000u, 0xFF00u, 0xFFu}, {0x112233, 0x030201, 0xFF0000, 0x0000FF}},
        {"32-bit reversed masks", 32, WN_BI_BITFIELDS, WN_DIB_RGB_COLORS, {0x33, 0x22, 0x11, 0, 1, 2, 3, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0},
         {0xFFu, 0xFF00u, 0xFF0000u}, {0x332211, 0x010203, 0x0000FF, 0xFF0000}},
    };
    for (auto &c : cases) {
        MemoryCanvas canvas(6, 3);
        WnPalette old = WnSelectPalette(canvas.dc, pal, 0);
        Dib d(4, 1, c.bits, c.compression);
        for (size_t i = 0; i < c.table.size(); ++i) d.table[i] = c.table[i];
        EXPECT_EQ(WnStretchDIBits(canvas.dc, 1, 2, 4, 1, 0, 0, 4, 1, c.row.data(), d.info(), c.usage, WN_SRCCOPY), 1) << c.name;
        auto p = canvas.pixels();
        for (int x = 0; x < 4; ++x) EXPECT_EQ(p[2 * 6 + 1 + x], c.want[x]) << c.name << " pixel " << x;
        EXPECT_EQ(p[2 * 6 + 5], 0xFFFFFFu) << c.name;
        EXPECT_EQ(p[1 * 6 + 1], 0xFFFFFFu) << c.name;
        // Put back in every round, so pal is no longer selected when it is deleted after the loop.
        WnSelectPalette(canvas.dc, old, 0);
    }
    WnDeleteObject(pal);
}

TEST(WinDib, StretchingRepeatsPixels) {
    MemoryCanvas c(8, 4);
    Dib d(3, 1, 24);
    const uint8_t row[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0};
    // Both directions double, so one source pixel covers a 2 by 2 block. The answer counts source
    // rows, 1, not the 2 rows painted.
    EXPECT_EQ(WnStretchDIBits(c.dc, 0, 0, 6, 2, 0, 0, 3, 1, row, d.info(), WN_DIB_RGB_COLORS, WN_SRCCOPY), 1);
    auto p = c.pixels();
    const uint32_t want[6] = {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF, 0x0000FF};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(p[y * 8 + x], want[x]) << x << "," << y;
    EXPECT_EQ(p[2 * 8], 0xFFFFFFu);
}

TEST(WinDib, BadHeadersAreRefused) {
    MemoryCanvas c(4, 4);
    uint8_t row[16] = {};
    // Three headers to refuse: a depth of 16 bits, a width of zero, and a masked layout whose
    // masks are left zero in the table.
    Dib bad16(2, 1, 16), zero(0, 1, 24), masks(2, 1, 32, WN_BI_BITFIELDS);
    EXPECT_EQ(WnStretchDIBits(c.dc, 0, 0, 2, 1, 0, 0, 2, 1, row, bad16.info(), 0, WN_SRCCOPY), 0);
    EXPECT_EQ(WnStretchDIBits(c.dc, 0, 0, 2, 1, 0, 0, 2, 1, row, zero.info(), 0, WN_SRCCOPY), 0);
    EXPECT_EQ(WnStretchDIBits(c.dc, 0, 0, 2, 1, 0, 0, 2, 1, row, masks.info(), 0, WN_SRCCOPY), 0);   // no masks
    EXPECT_EQ(WnStretchDIBits(c.dc, 0, 0, 2, 1, 0, 0, 2, 1, nullptr, zero.info(), 0, WN_SRCCOPY), 0);
}

TEST(WinDib, BlitsCopyExactlyAndApplyRasterOperations) {
    MemoryCanvas src(16, 16), dst(16, 16);
    std::mt19937 rng(7);
    std::vector<uint8_t> bits(16 * 16 * 4);
    for (auto &b : bits) b = (uint8_t)rng();
    // The negative height makes memory order match screen order, so pixel i comes from the bytes
    // at 4 * i. The fourth byte is noise too and must not show up in the pixel.
    Dib d(16, -16, 32);
    ASSERT_EQ(WnStretchDIBits(src.dc, 0, 0, 16, 16, 0, 0, 16, 16, bits.data(), d.info(), 0, WN_SRCCOPY), 16);
    // A copy, not a view: it stays the reference for later checks while src is overwritten in
    // place.
    auto s = src.pixels();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(s[i], (uint32_t)bits[4 * i] | (uint32_t)bits[4 * i + 1] << 8 | (uint32_t)bits[4 * i + 2] << 16);
    ASSERT_TRUE(WnBitBlt(dst.dc, 2, 3, 10, 9, src.dc, 4, 5, WN_SRCCOPY));
    auto p = dst.pixels();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Target columns 2..11 and rows 3..11. Source minus target is (4 - 2, 5 - 3) = (2, 2),
            // so target (2, 3) must show source (4, 5).
            bool in = x >= 2 && x < 12 && y >= 3 && y < 12;
            ASSERT_EQ(p[y * 16 + x], in ? s[(y + 2) * 16 + x + 2] : 0xFFFFFFu) << x << "," << y;
        }
    // XOR twice gives back the picture; DSTINVERT inverts; BLACKNESS clears.
    WnBitBlt(dst.dc, 0, 0, 16, 16, src.dc, 0, 0, WN_SRCINVERT);
    WnBitBlt(dst.dc, 0, 0, 16, 16, src.dc, 0, 0, WN_SRCINVERT);
    EXPECT_EQ(dst.pixels(), p);
    WnBitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, WN_DSTINVERT);
    EXPECT_EQ(dst.pixels()[0], (~p[0]) & 0xFFFFFF);
    WnBitBlt(dst.dc, 0, 0, 16, 16, nullptr, 0, 0, WN_BLACKNESS);
    for (uint32_t v : dst.pixels()) ASSERT_EQ(v, 0u);
    // An overlapping blit within one surface reads the pixels as they were.
    WnBitBlt(src.dc, 1, 0, 15, 16, src.dc, 0, 0, WN_SRCCOPY);
    // Shifted right by one: a plain left-to-right copy in place would read pixels it had just
    // written and smear column 0 over the row. Column 0 itself is no target and is not compared.
    auto moved = src.pixels();
    for (int y = 0; y < 16; ++y)
        for (int x = 1; x < 16; ++x) ASSERT_EQ(moved[y * 16 + x], s[y * 16 + x - 1]);
    // Downwards and upwards within one surface too.
    WnBitBlt(src.dc, 0, 2, 16, 14, src.dc, 0, 0, WN_SRCCOPY);
    // Moving down by two needs the lower rows copied first, since row 2 is both a target and the
    // source of row 4. The move back up needs the opposite order.
    auto down = src.pixels();
    for (int y = 2; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(down[y * 16 + x], moved[(y - 2) * 16 + x]);
    WnBitBlt(src.dc, 0, 0, 16, 14, src.dc, 0, 2, WN_SRCCOPY);
    auto up = src.pixels();
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(up[y * 16 + x], down[(y + 2) * 16 + x]);
    // Stretched copies take the general path and agree with unscaled ones.
    MemoryCanvas a(16, 16), b(16, 16);
    WnBitBlt(a.dc, 0, 0, 16, 16, src.dc, 0, 0, WN_SRCCOPY);
    // The top left 8 by 8 pixels are doubled, so target (5, 3) shows source (2, 1); a supplies the
    // unscaled picture to compare with.
    WnStretchBlt(b.dc, 0, 0, 16, 16, src.dc, 0, 0, 8, 8, WN_SRCCOPY);
    auto pa = a.pixels(), pb = b.pixels();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(pb[y * 16 + x], pa[(y / 2) * 16 + x / 2]);
}

TEST(WinDib, ScreenCapabilitiesAreSetByTests) {
    WnScreenSetup saved;
    WnTestGetScreen(&saved);
    struct {
        int bits, palette;
    } depths[] = {{8, 1}, {16, 0}, {24, 0}, {32, 0}};
    for (auto d : depths) {
        WnScreenSetup s{d.bits, d.palette, 256, 20, 1024, 768, 270, 203};
        WnTestSetScreen(&s);
        WnDc dc = WnGetDC(nullptr);
        // The product is compared, so a depth may be split over several planes. A failed EXPECT
        // carries on, and the saved screen is still put back.
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_BITSPIXEL) * WnGetDeviceCaps(dc, WN_PLANES), d.bits);
        EXPECT_EQ((WnGetDeviceCaps(dc, WN_RASTERCAPS) & WN_RC_PALETTE) != 0, d.palette != 0);
        // On the palette screen 256 entries less 20 reserved leave 236; without a palette the two
        // answers must cancel out.
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_SIZEPALETTE) - WnGetDeviceCaps(dc, WN_NUMRESERVED), d.palette ? 236 : 0);
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_HORZRES), 1024);
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_VERTSIZE), 203);
        EXPECT_EQ(WnGetSystemMetrics(WN_SM_CXSCREEN), 1024);
        WnReleaseDC(nullptr, dc);
    }
    WnTestSetScreen(&saved);
}

TEST(WinDib, PaletteColoursResolveThroughTheSelectedPalette) {
    WnScreenSetup saved;
    WnTestGetScreen(&saved);
    WnScreenSetup s{8, 1, 256, 20, 1024, 768, 270, 203};
    WnTestSetScreen(&s);
    WnLogPalette *lp = (WnLogPalette *)calloc(1, 4 + 3 * 4);
    lp->version = 0x300, lp->count = 3;
    // The no-collapse flag keeps an entry from being matched to a colour already in the system
    // palette, so three entries take three slots and the first realize answers 3.
    lp->entries[0] = {10, 20, 30, WN_PC_NOCOLLAPSE};
    lp->entries[1] = {200, 100, 50, WN_PC_NOCOLLAPSE};
    lp->entries[2] = {0, 0, 255, WN_PC_NOCOLLAPSE};
    WnPalette pal = WnCreatePalette(lp);
    free(lp);
    {
        MemoryCanvas c(4, 1);
        WnPalette old = WnSelectPalette(c.dc, pal, 0);
        EXPECT_EQ(WnRealizePalette(c.dc), 3u);
        EXPECT_EQ(WnRealizePalette(c.dc), 0u);   // nothing changes the second time
        WnPaletteEntry sys[3];
        // Of the 20 reserved colours ten sit at the low end, so the realized entries begin at slot
        // 10 and sys[1] is entry 1.
        ASSERT_EQ(WnGetSystemPaletteEntries(c.dc, 10, 3, sys), 3u);
        EXPECT_EQ(sys[1].red, 200);
        WnSetPixel(c.dc, 0, 0, WN_PALETTERGB(11, 21, 29));   // nearest entry: 0
        WnSetPixel(c.dc, 1, 0, WN_PALETTEINDEX(1));
        WnSetPixel(c.dc, 2, 0, WN_PALETTERGB(190, 90, 60));
        auto p = c.pixels();
        EXPECT_EQ(p[0], 0x0A141Eu);
        EXPECT_EQ(p[1], 0xC86432u);
        EXPECT_EQ(p[2], 0xC86432u);
        WnPaletteEntry e;
        EXPECT_EQ(WnGetPaletteEntries(pal, 2, 1, &e), 1u);
        EXPECT_EQ(e.blue, 255);
        EXPECT_EQ(WnGetPaletteEntries(pal, 3, 1, &e), 0u);
        WnSelectPalette(c.dc, old, 0);
    }
    WnDeleteObject(pal);
    WnTestSetScreen(&saved);
}

TEST(WinDib, StaleHandlesAnswerFailure) {
    WnPen pen = WnCreatePen(WN_PS_SOLID, 1, 0);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(WnGetObjectType(pen), WN_OBJ_PEN);
    EXPECT_TRUE(WnDeleteObject(pen));
    // The first delete ends the handle; from here on pen is a stale value that later calls must
    // recognise and refuse.
    EXPECT_FALSE(WnDeleteObject(pen));
    EXPECT_EQ(WnGetObjectType(pen), 0);
    WnPen again = WnCreatePen(WN_PS_SOLID, 1, 0);   // may reuse the slot, never the handle
    EXPECT_NE(again, pen);
    MemoryCanvas c(2, 2);
    EXPECT_EQ(WnSelectObject(c.dc, pen), nullptr);
    // A handle of one kind is not taken for another.
    EXPECT_EQ(WnSelectPalette(c.dc, (WnPalette)again, 0), nullptr);
    EXPECT_EQ(WnGetDeviceCaps((WnDc)again, WN_BITSPIXEL), 0);
    WnDeleteObject(again);
}

TEST(WinDib, DibSectionBitsBlitThroughTheirColourTable) {
    Dib d(4, -2, 8);
    // Table words are 0x00RRGGBB, so index 0 is blue, 1 green and 2 red. clrUsed limits the table
    // to these three, and the cells below stay within 0..2.
    d.table[0] = 0x000000FF, d.table[1] = 0x0000FF00, d.table[2] = 0x00FF0000;
    d.header.clrUsed = 3;
    void *bits = nullptr;
    MemoryCanvas target(4, 2);
    WnBitmap section = WnCreateDIBSection(target.dc, d.info(), WN_DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    uint8_t *b = (uint8_t *)bits;
    const uint8_t cells[8] = {0, 1, 2, 0, 2, 2, 1, 1};
    memcpy(b, cells, 8);
    WnDc mem = WnCreateCompatibleDC(target.dc);
    WnObject old = WnSelectObject(mem, section);
    WnBitBlt(target.dc, 0, 0, 4, 2, mem, 0, 0, WN_SRCCOPY);
    auto p = target.pixels();
    const uint32_t want[8] = {0xFF, 0xFF00, 0xFF0000, 0xFF, 0xFF0000, 0xFF0000, 0xFF00, 0xFF00};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], want[i]) << i;
    // The section leaves the DC before either is deleted. bits points into the section's own
    // memory, so it is not freed separately.
    WnSelectObject(mem, old);
    WnDeleteDC(mem);
    WnDeleteObject(section);
}

}   // namespace
