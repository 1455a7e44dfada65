// Printing: the default printer writes a PDF that Ghostscript renders back
// to the picture drawn on the page; "no default printer" and a failing
// document start are injected; message boxes are recorded.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "pdfpages.h"
#include "winenv.h"

namespace {

// The process id in the name keeps test processes that run at the same time from sharing files.
std::string tempPath(const char *name) { return std::string("/tmp/quarn_win_") + std::to_string(getpid()) + "_" + name; }

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// The layer's printer, injected failures and recorded pages outlive a test, so each test starts by
// resetting them, and ends by clearing the failures and the default printer.
struct PrinterFixture : ::testing::Test {
    std::string pdf = tempPath("doc.pdf");
    void SetUp() override {
        // A PDF left by an earlier run would upset the tests that expect no file to be written.
        std::remove(pdf.c_str());
        WnTestPrinterFailures(0, 0, 0);
        WnTestClearPrintedPages();
        // The page is 100 by 80 mm with a 5 mm margin at 72 dpi. Divided by 25.4 and times 72 that
        // gives 283.5, 226.8 and 14.2, reported as 283, 227 and 14.
        WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 72};
        ASSERT_TRUE(WnSetDefaultPrinter(&s));
    }
    void TearDown() override {
        WnTestPrinterFailures(0, 0, 0);
        WnSetDefaultPrinter(nullptr);
        std::remove(pdf.c_str());
    }
    // Gives a DC for the default printer, or null when the dialog call fails. The caller deletes
    // the DC.
    WnDc printer() {
        WnPrintDialog d{};
        d.size = 66;
        d.flags = WN_PD_RETURNDEFAULT | WN_PD_RETURNDC;
        if (!WnPrintDlg(&d)) return nullptr;
        return d.dc;
    }
};

TEST_F(PrinterFixture, PagesRenderBackThroughGhostscript) {
    WnDc dc = printer();
    ASSERT_NE(dc, nullptr);
    // 100 x 80 mm at 72 dpi: 283 x 227 pixels with a 14-pixel margin.
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALWIDTH), 283);
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT), 227);
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX), 14);
    // The printable width is the sheet less a 14-pixel margin on both sides, 255 pixels.
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_HORZRES), 283 - 28);
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_LOGPIXELSY), 72);
    EXPECT_NE(WnGetDeviceCaps(dc, WN_RASTERCAPS), 0);
    EXPECT_EQ(WnGetDeviceCaps(dc, WN_TECHNOLOGY), WN_DT_RASPRINTER);
    // An abort procedure that returns non-zero lets the job go on.
    EXPECT_EQ(WnSetAbortProc(dc, [](WnDc, int) { return 1; }), 1);
    WnDocInfo doc{20, "layer test", nullptr, nullptr, 0};
    ASSERT_GT(WnStartDoc(dc, &doc), 0);
    // The second page swaps the two colours, so pages mixed up or printed twice show in the
    // comparison.
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(WnStartPage(dc), 0);
        WnBrush red = WnCreateSolidBrush(WN_RGB(220, 30, 40)), blue = WnCreateSolidBrush(WN_RGB(20, 40, 200));
        WnRect a{10, 10, 120, 90}, b{120, 10, 230, 90};
        WnFillRect(dc, &a, page ? blue : red);
        WnFillRect(dc, &b, page ? red : blue);
        // A row of pixels stretched two-fold, as printer drivers print rows.
        uint8_t row[3 * 40];
        // Bytes run blue, green, red. The largest product is 39 * 6 = 234, so nothing overflows,
        // and 120 bytes is already a multiple of four, so the row needs no padding.
        for (int i = 0; i < 40; ++i) row[3 * i] = (uint8_t)(i * 6), row[3 * i + 1] = 200, row[3 * i + 2] = (uint8_t)(255 - i * 6);
        WnBitmapInfo info{};
        info.header = WnBitmapInfoHeader{40, 40, 1, 1, 24, WN_BI_RGB, 0, 0, 0, 0, 0};
        // Each one-line source is drawn two pixels high, so the step of 2 makes ten rows meet
        // without gaps from 120 to 139. The call returns the one source line it used.
        for (int y = 120; y < 140; y += 2)
            EXPECT_EQ(WnStretchDIBits(dc, 20, y, 80, 2, 0, 0, 40, 1, row, &info, WN_DIB_RGB_COLORS, WN_SRCCOPY), 1);
        WnPen pen = WnCreatePen(WN_PS_SOLID, 1, WN_RGB(0, 0, 0));
        WnObject old = WnSelectObject(dc, pen);
        WnMoveToEx(dc, 150, 150, nullptr);
        WnLineTo(dc, 230, 190);
        // The pen must leave the DC before it is deleted.
        WnSelectObject(dc, old);
        WnDeleteObject(pen);
        WnDeleteObject(red);
        WnDeleteObject(blue);
        ASSERT_GT(WnEndPage(dc), 0);
    }
    ASSERT_GT(WnEndDoc(dc), 0);
    WnDeleteDC(dc);
    ASSERT_TRUE(exists(pdf));
    EXPECT_FALSE(exists(pdf + ".part"));
    ASSERT_EQ(WnTestPrintedPageCount(), 2);

    // The name doubles as a printf pattern: the renderer gets it whole, and the loop below fills
    // in page numbers counted from 1.
    std::string out = tempPath("page%d.ppm");
    ASSERT_TRUE(quarntest::renderPdfPages(pdf, out)) << "Ghostscript is installed by scripts/setup";
    for (int page = 0; page < 2; ++page) {
        char name[256];
        std::snprintf(name, sizeof name, out.c_str(), page + 1);
        int w, h;
        std::vector<uint32_t> got;
        ASSERT_TRUE(quarntest::readPpm(name, w, h, got)) << name;
        std::remove(name);
        ASSERT_EQ(w, 283);
        ASSERT_EQ(h, 227);
        int32_t pw, ph;
        const uint32_t *want;
        ASSERT_TRUE(WnTestPrintedPage(page, &pw, &ph, &want));
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The recorded page holds just the printable area, so sheet pixel (14,14) is its
                // pixel (0,0). Everything in the margin has to be white.
                int px = x - 14, py = y - 14;
                uint32_t expect = (px >= 0 && py >= 0 && px < pw && py < ph) ? want[(size_t)py * pw + px] & 0xFFFFFF : 0xFFFFFF;
                uint32_t g = got[(size_t)y * w + x];
                // Each colour channel may be off by one after the trip through the PDF. The break
                // counts a pixel once however many channels differ.
                for (int sh = 0; sh < 24; sh += 8)
                    if (std::abs((int)((g >> sh) & 0xFF) - (int)((expect >> sh) & 0xFF)) > 1) {
                        ++bad;
                        break;
                    }
            }
        EXPECT_EQ(bad, 0) << "page " << page;
    }
}

TEST_F(PrinterFixture, NoDefaultPrinterGivesNoDc) {
    WnTestPrinterFailures(1, 0, 0);
    EXPECT_EQ(printer(), nullptr);
    // The injected failure is lifted first, so the second null comes from the missing printer
    // alone.
    WnTestPrinterFailures(0, 0, 0);
    WnSetDefaultPrinter(nullptr);
    EXPECT_EQ(printer(), nullptr);
}

TEST_F(PrinterFixture, AFailingDocumentStartWritesNothing) {
    WnTestPrinterFailures(0, 1, 1804);
    WnDc dc = printer();
    ASSERT_NE(dc, nullptr);
    WnDocInfo doc{20, "failing", nullptr, nullptr, 0};
    EXPECT_LE(WnStartDoc(dc, &doc), 0);
    // Read straight after the failing call, before another call can change the last error.
    EXPECT_EQ(WnGetLastError(), 1804u);
    char *text = nullptr;
    EXPECT_GT(WnFormatMessage(WN_FORMAT_MESSAGE_ALLOCATE_BUFFER | WN_FORMAT_MESSAGE_FROM_SYSTEM, 1804, &text), 0u);
    ASSERT_NE(text, nullptr);
    // Message boxes from earlier tests may already be recorded, so the new one is found at the old
    // count.
    int before = WnTestMessageBoxCount();
    EXPECT_EQ(WnMessageBox(nullptr, text, "printing", WN_MB_ICONINFORMATION), WN_IDOK);
    WnLocalFree(text);
    ASSERT_EQ(WnTestMessageBoxCount(), before + 1);
    WnMessageBoxRecord rec;
    ASSERT_TRUE(WnTestMessageBox(before, &rec));
    EXPECT_STREQ(rec.caption, "printing");
    EXPECT_EQ(rec.style, (uint32_t)WN_MB_ICONINFORMATION);
    EXPECT_LE(WnStartPage(dc), 0);   // no document
    EXPECT_LE(WnEndDoc(dc), 0);
    WnDeleteDC(dc);
    EXPECT_FALSE(exists(pdf));
}

// The document and its page start and end normally; the missing folder is reported only when the
// document ends. No partial file may remain either.
TEST_F(PrinterFixture, AnUnwritableFileFailsTheDocumentEnd) {
    WnPrinterSetup s{"/nonexistent-folder/doc.pdf", 100.0, 80.0, 5.0, 72};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    WnDc dc = printer();
    ASSERT_NE(dc, nullptr);
    WnDocInfo doc{20, "nowhere", nullptr, nullptr, 0};
    ASSERT_GT(WnStartDoc(dc, &doc), 0);
    ASSERT_GT(WnStartPage(dc), 0);
    ASSERT_GT(WnEndPage(dc), 0);
    EXPECT_LE(WnEndDoc(dc), 0);
    WnDeleteDC(dc);
    EXPECT_FALSE(exists("/nonexistent-folder/doc.pdf.part"));
}

}   // namespace
