// The printer driver "ridrvwpp" on the window layer's virtual printer: a
// picture printed to a PDF that Ghostscript renders back to the same picture
// at the page's scale; scan lines stretched by the scale; documents refused
// without a printer or a document start; line patterns, filled figures and
// embedded mode with the caller's printer DC.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drivermode.h"
#include "kernel/kernel_fixture.h"
#include "pdfpages.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvwpp.h"
#include "quarn/riimage.h"
#include "quarnwin.h"

// Qt's font set-up keeps its fontconfig objects to the end of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// 100 x 80 mm at 72 dpi: a page of 283 x 227 printer pixels with an
// unprintable margin of 14 pixels; the printer DC covers the printable part.
constexpr int PAGE_W = 283, PAGE_H = 227, MARGIN = 14;

std::string tempPath(const char *name) { return std::string("/tmp/quarn_winprn_") + std::to_string(getpid()) + "_" + name; }

// A picture with every channel varying.
constexpr int PW = 60, PH = 40;
uint32_t pictureAt(int x, int y) {
    const uint32_t r = (uint32_t)(x * 255 / (PW - 1)), g = (uint32_t)(y * 255 / (PH - 1)), b = (uint32_t)((x * 13 + y * 7) & 0xFF);
    return r << 16 | g << 8 | b;
}
std::vector<RtNat8> pictureRow(int y) {
    std::vector<RtNat8> row(3 * PW);
    for (int x = 0; x < PW; ++x) {
        const uint32_t c = pictureAt(x, y);
        row[3 * x] = (RtNat8)(c >> 16), row[3 * x + 1] = (RtNat8)(c >> 8), row[3 * x + 2] = (RtNat8)c;
    }
    return row;
}

class PrinterTest : public KernelTest {
protected:
    std::string pdf = tempPath("print.pdf");

    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        KernelTest::SetUp();
        ASSERT_NE(WnAppInitialise(), 0);
        std::remove(pdf.c_str());
        WnTestPrinterFailures(0, 0, 0);
        WnTestClearPrintedPages();
        WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 72};
        ASSERT_TRUE(WnSetDefaultPrinter(&s));
    }
    void TearDown() override {
        KernelTest::TearDown();
        WnTestPrinterFailures(0, 0, 0);
        WnSetDefaultPrinter(nullptr);
        WnTestClearPrintedPages();
        std::remove(pdf.c_str());
    }

    // Starts the driver module with MODE, then the printer driver.
    void start(RtNat32 mode) {
        ASSERT_NO_FATAL_FAILURE(quarntest::startDriverInMode(mode, RiEntryDriverWpp, "ridrvwpp", &drv));
        capturedDiagnostics().clear();
    }
    void set(RtControlId id, RtData v) { ASSERT_EQ(RiDriverSetControl(drv, id, &v), 0u); }
    void colour(RtNat8 r, RtNat8 g, RtNat8 b) {
        const RtNat8 rgb[3] = {r, g, b};
        ASSERT_EQ(RiDriverColourRGBNat8(drv, rgb), 0u);
    }
    // The last printed page's pixel (printer DC coordinates).
    static uint32_t pagePixel(int x, int y) {
        int32_t w = 0, h = 0;
        const uint32_t *px = nullptr;
        const int n = WnTestPrintedPageCount();
        if (n < 1 || !WnTestPrintedPage(n - 1, &w, &h, &px) || x < 0 || y < 0 || x >= w || y >= h) return 0xBADBAD;
        return px[(size_t)y * w + x] & 0xFFFFFF;
    }
    // A stand-alone page of the given size, with lines drawn by draw().
    template <typename Draw> void printPage(int w, int h, Draw draw) {
        ASSERT_EQ(RiDriverDisplayBegin(drv), 0u);
        set(RI_CONTROL_DRIVER_WIDTH, makeNat32((RtNat32)w));
        set(RI_CONTROL_DRIVER_HEIGHT, makeNat32((RtNat32)h));
        ASSERT_EQ(RiDriverImageBegin(drv, 0, w - 1, 0, h - 1), 0u);
        draw();
        ASSERT_EQ(RiDriverImageEnd(drv), 0u);
        ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
        ASSERT_GE(WnTestPrintedPageCount(), 1);
    }

    RtDriver *drv = nullptr;
};

TEST_F(PrinterTest, PrintedPictureRendersBackThroughGhostscriptAtThePageScale) {
    start(0);
    constexpr double SCALE = 2.0;
    set(RI_CONTROL_DRIVER_PRINT_SCALE, makeDouble(SCALE, RI_TYPE_FLOAT));
    ASSERT_EQ(RiDriverDisplayBegin(drv), 0u);
    set(RI_CONTROL_DRIVER_WIDTH, makeNat32(PW));
    set(RI_CONTROL_DRIVER_HEIGHT, makeNat32(PH));
    ASSERT_EQ(RiDriverImageBegin(drv, 0, PW - 1, 0, PH - 1), 0u);
    for (int y = 0; y < PH; ++y) ASSERT_EQ(RiDriverScanRGBNat8(drv, y, pictureRow(y).data()), 0u) << y;
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    ASSERT_EQ(access(pdf.c_str(), F_OK), 0) << "no PDF written";

    const std::string out = tempPath("page.ppm");
    ASSERT_TRUE(quarntest::renderPdfPages(pdf, out)) << "Ghostscript is installed by scripts/setup";
    int w = 0, h = 0;
    std::vector<uint32_t> got;
    ASSERT_TRUE(quarntest::readPpm(out, w, h, got));
    std::remove(out.c_str());
    ASSERT_EQ(w, PAGE_W);
    ASSERT_EQ(h, PAGE_H);

    // The picture starts at the printer's physical offset inside the
    // printable area, which itself starts at the margin of the sheet.
    const int left = MARGIN + MARGIN, top = MARGIN + MARGIN;
    const int sw = (int)(PW * SCALE), sh = (int)(PH * SCALE);
    int bad = 0, compared = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = x - left, py = y - top;
            // One pixel around the picture's edge and around each scaled
            // pixel's edge may be resampled by the renderer.
            if (px >= -1 && px <= sw && py >= -1 && py <= sh &&
                (px <= 0 || py <= 0 || px >= sw - 1 || py >= sh - 1))
                continue;
            const bool inside = px >= 0 && py >= 0 && px < sw && py < sh;
            const uint32_t want = inside ? pictureAt((int)(px / SCALE), (int)(py / SCALE)) : 0xFFFFFF;
            const uint32_t g = got[(size_t)y * w + x];
            ++compared;
            for (int s = 0; s < 24; s += 8)
                if (std::abs((int)((g >> s) & 0xFF) - (int)((want >> s) & 0xFF)) > 1) {
                    if (bad++ < 5) ADD_FAILURE() << "at " << x << "," << y << std::hex << " got " << g << " want " << want;
                    break;
                }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(compared, sw * sh / 2);
}

// A row of 100 pixels at scale 2 covers 200 printer pixels and 2 printer
// rows; red stays red on the page, and the caller's row keeps its RGB order
// (other drivers of a multiple driver get the same row).
TEST_F(PrinterTest, ScanLinesStretchByTheScaleAndLeaveTheRowAlone) {
    start(0);
    set(RI_CONTROL_DRIVER_PRINT_SCALE, makeDouble(2.0, RI_TYPE_FLOAT));
    std::vector<RtNat8> row(3 * 100);
    for (int i = 0; i < 100; ++i) row[3 * i] = 255, row[3 * i + 1] = 0, row[3 * i + 2] = 0;
    const std::vector<RtNat8> before = row;
    printPage(100, 10, [&] { ASSERT_EQ(RiDriverScanRGBNat8(drv, 3, row.data()), 0u); });
    EXPECT_EQ(row, before);
    const int x0 = MARGIN, y0 = MARGIN + 6;
    for (int x : {x0, x0 + 100, x0 + 199}) {
        EXPECT_EQ(pagePixel(x, y0), 0xFF0000u) << x;
        EXPECT_EQ(pagePixel(x, y0 + 1), 0xFF0000u) << x;
    }
    EXPECT_EQ(pagePixel(x0 + 200, y0), 0xFFFFFFu);
    EXPECT_EQ(pagePixel(x0 - 1, y0), 0xFFFFFFu);
    EXPECT_EQ(pagePixel(x0, y0 - 1), 0xFFFFFFu);
    EXPECT_EQ(pagePixel(x0, y0 + 2), 0xFFFFFFu);
}

// Driven together with the in-memory image driver, both get the rows as
// the renderer gave them.
TEST_F(PrinterTest, ADriverDrivenTogetherWithThePrinterGetsRgbRows) {
    start(0);
    RtDriver *img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(RiDriverEnable(img), 0u);
    RtImage *m = RiImageCreate();
    ASSERT_NE(m, nullptr);
    m->width = PW;
    m->height = PH;
    ASSERT_EQ(RiImageAllocateData(m), 0u);
    RtData v = makePointer(m);
    ASSERT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
    set(RI_CONTROL_DRIVER_WIDTH, makeNat32(PW));
    set(RI_CONTROL_DRIVER_HEIGHT, makeNat32(PH));
    ASSERT_EQ(RiDriverImageBegin(nullptr, 0, PW - 1, 0, PH - 1) & RI_FAILED_BIT, 0u);
    for (int y = 0; y < PH; ++y) ASSERT_EQ(RiDriverScanRGBNat8(nullptr, y, pictureRow(y).data()), 0u) << y;
    RiDriverImageEnd(nullptr);
    int bad = 0;
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) {
            const RtNat8 *p = m->data + (size_t)y * m->rowSize + (size_t)x * 3;
            const uint32_t got = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            if (got != pictureAt(x, y) && bad++ < 3) ADD_FAILURE() << x << "," << y << std::hex << " " << got;
        }
    EXPECT_EQ(bad, 0);
    ASSERT_GE(WnTestPrintedPageCount(), 1);
    EXPECT_EQ(pagePixel(MARGIN + 10, MARGIN + 20), pictureAt(10, 20));
    RiImageDestroy(m);
}

// Stand-alone, the driver is made current at the start, which opens its
// display (and a document); these tests close it first.
TEST_F(PrinterTest, WithoutADefaultPrinterTheDisplayStaysClosed) {
    start(0);
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    WnTestPrinterFailures(1, 0, 0);
    EXPECT_EQ(RiDriverDisplayBegin(drv), 2u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 9, 0, 9), 18u);
    EXPECT_TRUE(sawDiagnostic(491));
}

// A refused document start shows one message box captioned "ridrvwpp",
// answers 2 and gives the printer DC back.
TEST_F(PrinterTest, ARefusedDocumentStartIsShownOnceAndReleasesThePrinter) {
    start(0);
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    std::remove(pdf.c_str());
    const int boxes = WnTestMessageBoxCount();
    const int live = WnTestLiveObjects();
    WnTestPrinterFailures(0, 1, 1804);
    EXPECT_EQ(RiDriverDisplayBegin(drv), 2u);
    ASSERT_EQ(WnTestMessageBoxCount(), boxes + 1);
    WnMessageBoxRecord box;
    ASSERT_TRUE(WnTestMessageBox(boxes, &box));
    EXPECT_STREQ(box.caption, "ridrvwpp");
    EXPECT_EQ(box.style, (uint32_t)WN_MB_ICONINFORMATION);
    // The printer DC is given back; the pens and brush of the drawing colour
    // are made anew in place of the old ones.
    EXPECT_EQ(WnTestLiveObjects(), live);
    EXPECT_EQ(access(pdf.c_str(), F_OK), -1);
}

// Line patterns: none makes lines vanish, -1 draws solid, a dash that
// scales to nothing is refused and keeps the pen; a later colour keeps the
// dashes.
TEST_F(PrinterTest, LinePatternsAndColoursMakeTheExpectedLines) {
    start(0);
    const int y = 20;
    struct Case {
        const char *name;
        int pairs;
        bool recolour;
        int expectLit; // -1: every pixel, 0: none, 1: some but not all
        double thickness;
    };
    const Case cases[] = {{"none", 0, false, 0, 1},
                          {"solid", -1, false, -1, 1},
                          {"dashed", 2, false, 1, 1},
                          {"dashed recoloured", 2, true, 1, 1},
                          {"dashed wide", 2, false, 1, 3}};
    for (const Case &c : cases) {
        WnTestClearPrintedPages();
        printPage(120, 40, [&] {
            colour(0, 0, 255);
            if (c.thickness > 1) {
                ASSERT_EQ(RiDriverLineThickness(drv, c.thickness), 0u);
            }
            const RtFloat dashes[4] = {4, 4, 4, 4};
            ASSERT_EQ(RiDriverLinePattern(drv, dashes, c.pairs), 0u) << c.name;
            if (c.recolour) colour(255, 0, 0);
            const RtInt32 a[2] = {0, y}, b[2] = {99, y};
            ASSERT_EQ(RiDriverLine2(drv, a, b), 0u);
        });
        const uint32_t ink = c.recolour ? 0xFF0000u : 0x0000FFu;
        int lit = 0, other = 0;
        for (int x = MARGIN + 1; x < MARGIN + 98; ++x) {
            const uint32_t p = pagePixel(x, MARGIN + y);
            if (p == ink) ++lit;
            else if (p != 0xFFFFFFu) ++other;
        }
        EXPECT_EQ(other, 0) << c.name;
        if (c.expectLit == 0) {
            EXPECT_EQ(lit, 0) << c.name;
        }
        if (c.expectLit == -1) {
            EXPECT_EQ(lit, 97) << c.name;
        }
        if (c.expectLit == 1) {
            EXPECT_GT(lit, 20) << c.name;
            EXPECT_LT(lit, 80) << c.name;
        }
    }

    ASSERT_EQ(RiDriverDisplayBegin(drv), 0u);
    const RtFloat tiny[2] = {0.2, 4};
    capturedDiagnostics().clear();
    EXPECT_EQ(RiDriverLinePattern(drv, tiny, 1), 18u);
    EXPECT_TRUE(sawDiagnostic(597));
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
}

// Filled circles and ellipses are printed (the printer reports raster
// capabilities); their outlines too.
TEST_F(PrinterTest, FilledAndOutlinedCirclesArePrinted) {
    start(0);
    printPage(200, 120, [&] {
        colour(0, 128, 0);
        const RtNat32 filled[3] = {60, 60, 20};
        const void *shape[1] = {filled};
        void *lists[2] = {(void *)shape, nullptr};
        capturedDiagnostics().clear();
        EXPECT_EQ(RiDriverImagePrimitive(drv, 0x2200u, 1, lists), 0u);
        EXPECT_FALSE(sawDiagnostic(596));
        const RtNat32 outline[3] = {150, 60, 20};
        const void *shape2[1] = {outline};
        void *lists2[2] = {(void *)shape2, nullptr};
        EXPECT_EQ(RiDriverImagePrimitive(drv, 0x2000u, 1, lists2), 0u);
    });
    EXPECT_EQ(pagePixel(60, 60), 0x008000u);
    EXPECT_EQ(pagePixel(60 + 15, 60), 0x008000u);
    EXPECT_EQ(pagePixel(60 + 25, 60), 0xFFFFFFu);
    EXPECT_EQ(pagePixel(150, 60), 0xFFFFFFu);
    int ring = 0;
    for (int x = 125; x < 175; ++x) ring += pagePixel(x, 60) == 0x008000u;
    EXPECT_GE(ring, 2);
}

// Embedded: the caller's printer DC, document and pages; without a DC the
// image is refused with 492. Units other than 4 refuse SCALE (592) while
// PRINT_SCALE sets the scale whatever the units.
TEST_F(PrinterTest, EmbeddedModeDrawsIntoTheCallersPrinter) {
    start(1);
    ASSERT_EQ(RiDriverDisplayBegin(drv), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiDriverImageBegin(drv, 0, 9, 0, 9), 18u);
    EXPECT_TRUE(sawDiagnostic(492));

    set(RI_CONTROL_DRIVER_SCALE, makeDouble(3.0, RI_TYPE_FLOAT));
    EXPECT_TRUE(sawDiagnostic(592));
    RtData v{};
    ASSERT_EQ(RiDriverGetControl(drv, RI_CONTROL_DRIVER_SCALE, &v), 0u);
    EXPECT_EQ(v.u.d, 1.0);
    set(RI_CONTROL_DRIVER_PRINT_SCALE, makeDouble(2.5, RI_TYPE_FLOAT));
    ASSERT_EQ(RiDriverGetControl(drv, RI_CONTROL_DRIVER_SCALE, &v), 0u);
    EXPECT_EQ(v.u.d, 2.5);
    set(RI_CONTROL_DRIVER_PRINT_SCALE, makeDouble(1.0, RI_TYPE_FLOAT));

    WnPrintDialog d{};
    d.size = 66;
    d.flags = WN_PD_RETURNDEFAULT | WN_PD_RETURNDC;
    ASSERT_TRUE(WnPrintDlg(&d));
    WnDocInfo doc{20, "embedded", nullptr, nullptr, 0};
    ASSERT_GT(WnStartDoc(d.dc, &doc), 0);
    ASSERT_GT(WnStartPage(d.dc), 0);
    set(RI_CONTROL_DRIVER_PRINTER_DC, makePointer(d.dc));
    set(RI_CONTROL_DRIVER_PAGE_XOFFSET, makeInt32(10));
    set(RI_CONTROL_DRIVER_WIDTH, makeNat32(50));
    set(RI_CONTROL_DRIVER_HEIGHT, makeNat32(20));
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 49, 0, 19), 0u);
    ASSERT_EQ(RiDriverGetControl(drv, RI_CONTROL_DRIVER_PRINTABLE_WIDTH, &v), 0u);
    EXPECT_EQ(v.u.n32, (RtNat32)(PAGE_W - 2 * MARGIN));
    std::vector<RtNat8> row(3 * 50, 0);
    for (int i = 0; i < 50; ++i) row[3 * i + 2] = 200;
    ASSERT_EQ(RiDriverScanRGBNat8(drv, 0, row.data()), 0u);
    ASSERT_EQ(RiDriverImageEnd(drv), 0u);
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    // The driver ended no page: the caller does.
    const int before = WnTestPrintedPageCount();
    ASSERT_GT(WnEndPage(d.dc), 0);
    EXPECT_EQ(WnTestPrintedPageCount(), before + 1);
    EXPECT_EQ(pagePixel(MARGIN + 10, MARGIN), 0x0000C8u);
    EXPECT_EQ(pagePixel(MARGIN + 59, MARGIN), 0x0000C8u);
    EXPECT_EQ(pagePixel(MARGIN + 9, MARGIN), 0xFFFFFFu);
    ASSERT_GT(WnEndDoc(d.dc), 0);
    WnDeleteDC(d.dc);
}

} // namespace
