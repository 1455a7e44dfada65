// The render-to-file panel's printer path and the printer-page size: a
// page printed on the default printer, no printing without one, and files
// rendered at the default half-page rectangle of the print context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "quarnfw/rfnotify.h"
#include "quarnfw/rwprint.h"
#include "rendertofile/rtf_fixture.h"

namespace {

// Adds to the panel fixture a PDF path for the printer to write to and a starting count of message
// boxes, so that each test can tell its own pages and boxes from earlier ones.
class RenderToPrinter : public rtffix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(rtffix::Fixture::SetUp());
        RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_RENDER_TO_FILE, RfCreateRenderToFile, "Render To File");
        RfRenderToFileSettings() = RcRenderToFileSettings{};
        pdf = dir + "rtp_page.pdf";
        WnTestClearPrintedPages();
        // The box records pile up over the whole run, so the count at the start marks where this
        // test's boxes begin.
        boxes = WnTestMessageBoxCount();
    }
    // The print context and the default printer are shared by the whole program. Both are dropped,
    // or a later test that expects no printer would find one.
    void TearDown() override {
        widget.reset();
        pump();
        RfPrintContextReplace(nullptr);
        WnSetDefaultPrinter(nullptr);
        std::remove(pdf.c_str());
        rtffix::Fixture::TearDown();
    }
    RcRenderToFile *open() {
        widget = std::make_unique<RcWidgetRenderToFile>();
        EXPECT_EQ(widget->Create(&host, "render to file", 0x261), 0u);
        auto *panel = dynamic_cast<RcRenderToFile *>(widget->GetWindow());
        EXPECT_NE(panel, nullptr);
        if (panel) RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
        pump();
        return panel;
    }
    // Looks only at boxes shown since SetUp and compares them with the text loaded from the
    // resources, so the check does not depend on the wording. A different message does not count
    // as the refusal.
    bool toldRefusal() {
        WcString text;
        RfGetNotifyResourceString(8625, text);
        for (int i = boxes; i < WnTestMessageBoxCount(); ++i) {
            WnMessageBoxRecord r{};
            if (WnTestMessageBox(i, &r) && std::strcmp(r.text, text) == 0) return true;
        }
        return false;
    }
    std::unique_ptr<RcWidgetRenderToFile> widget;
    std::string pdf;
    int boxes = 0;
};

TEST_F(RenderToPrinter, WithoutADefaultPrinterNothingIsPrinted) {
    // Cleared explicitly, so the result does not depend on a printer set up elsewhere.
    WnSetDefaultPrinter(nullptr);
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().outputType = RC_RTF_PRINTER;
    const rtffix::Output before = rtffix::outputOf(view);
    EXPECT_NE(panel->Render(), 0u);
    EXPECT_TRUE(toldRefusal());
    EXPECT_EQ(WnTestPrintedPageCount(), 0);
    EXPECT_TRUE(rtffix::outputOf(view) == before);
}

TEST_F(RenderToPrinter, APageIsPrintedWithTheImageAtTheOrigin) {
    // The sheet is 100 by 80 mm with 5 mm offsets at 100 dpi. The printable width is therefore
    // (100 - 10) / 25.4 * 100, about 354 dots, which leaves plenty of paper around a 64 by 48
    // image.
    WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 100};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().outputType = RC_RTF_PRINTER;
    // Resolution 0 stands for the custom size, so the two values below decide the size of the
    // image.
    RfRenderToFileSettings().resolution = 0;
    RfRenderToFileSettings().customWidth = 64;
    RfRenderToFileSettings().customHeight = 48;
    panel->Refresh();
    // The printer leaves the file name alone and the render button enabled.
    EXPECT_FALSE(WnIsWindowEnabled(item(panel, 50007)));
    EXPECT_TRUE(WnIsWindowEnabled(item(panel, 50010)));
    const rtffix::Output before = rtffix::outputOf(view);
    EXPECT_EQ(panel->Render(), 0u);
    ASSERT_EQ(WnTestPrintedPageCount(), 1);
    int32_t width = 0, height = 0;
    const uint32_t *pixels = nullptr;
    ASSERT_TRUE(WnTestPrintedPage(0, &width, &height, &pixels));
    // The page must be larger than the image, or there would be no outside to check.
    ASSERT_GT(width, 64);
    ASSERT_GT(height, 48);
    // Something other than paper inside the image, only paper outside it
    // (the image at the page position 0, 0, which the page shows at most
    // the printer's physical offsets further on).
    RcPrintContext *context = RfPrintContextGet();
    ASSERT_NE(context, nullptr);
    // The image may lie up to the physical offsets further in, so the limit is its size plus the
    // offsets. A dot beyond that counts as outside.
    const int right = 64 + context->GetOffsetX(), bottom = 48 + context->GetOffsetY();
    // The box starts inside out, with the minimum at the page size and the maximum at -1, so the
    // first drawn dot sets all four. It is used only in the failure message.
    int inside = 0, outside = 0, x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((pixels[(size_t)y * width + x] & 0xFFFFFFu) != 0xFFFFFFu) {
                // The conditional picks one of the two counters itself, and the increment applies
                // to that one.
                ++(x < right && y < bottom ? inside : outside);
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0) << x0 << "," << y0 << " - " << x1 << "," << y1 << " of " << width << "x" << height;
    EXPECT_TRUE(rtffix::outputOf(view) == before);
}

// A virtual A4 printer at 300 dpi: the PDF holds one image, the printable
// area of the page (the sheet less its offsets), and is titled with text
// 8629 and the session's name.
TEST_F(RenderToPrinter, AnA4PageIsOneImageOfThePrintableAreaTitledWithTheSession) {
    WnPrinterSetup s{pdf.c_str(), 210.0, 297.0, 5.0, 300};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().outputType = RC_RTF_PRINTER;
    RfRenderToFileSettings().resolution = 1;
    panel->Refresh();
    ASSERT_EQ(panel->Render(), 0u);
    RcPrintContext *context = RfPrintContextGet();
    ASSERT_NE(context, nullptr);
    const int width = (int)context->GetPageWidth(), height = (int)context->GetPageHeight();
    // 200 mm at 300 dpi is 2362.2 dots and 287 mm is 3389.8. The tolerance of 1 allows for
    // rounding to whole dots.
    EXPECT_NEAR(width, (210.0 - 10.0) / 25.4 * 300.0, 1.0);
    EXPECT_NEAR(height, (297.0 - 10.0) / 25.4 * 300.0, 1.0);
    const std::string list = rtffix::run("pdfimages -list '" + pdf + "' 2>&1");
    const std::string row = " " + std::to_string(width) + " " + std::to_string(height) + " ";
    std::string squeezed;
    // The tool pads its columns with a varying number of spaces. Runs are reduced to one, so that
    // a row can be searched for as "1 0 image" followed by the width and height.
    for (char c : list) {
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    EXPECT_NE(squeezed.find("1 0 image" + row), std::string::npos) << list;
    EXPECT_EQ(squeezed.find("2 1 image"), std::string::npos) << list;
    WcString prefix;
    RfGetNotifyResourceString(8629, prefix);
    std::string title = (const char *)prefix;
    RtData name{};
    // The name is handed over as a string of our own, so it is destroyed after copying. A session
    // without a name leaves the title as the prefix alone.
    if (RiEntityGetVariable(RiSessionGet(), 0x8001u, &name) == RI_OK && name.u.ptr) {
        title += static_cast<const char *>(name.u.ptr);
        RiGStringDestroy(name.u.ptr);
    }
    const std::string info = rtffix::run("pdfinfo '" + pdf + "' 2>&1");
    const size_t at = info.find("Title:");
    ASSERT_NE(at, std::string::npos) << info;
    // "Title:" is six characters long; the value runs from there to the end of the line, and the
    // padding before it is removed next.
    std::string shown = info.substr(at + 6, info.find('\n', at) - at - 6);
    shown.erase(0, shown.find_first_not_of(' '));
    EXPECT_EQ(shown, title);
}

TEST_F(RenderToPrinter, APrinterPageFileIsHalfThePrintablePage) {
    WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 100};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    // Without a print context the printer page has no size.
    const std::string path = dir + "rtp_page.tga";
    RfRenderToFileSettings().fileName = path;
    RfRenderToFileSettings().outputType = 0;
    RfRenderToFileSettings().resolution = 3;
    // A default printer exists, but nobody has made a print context yet, so the render is refused.
    EXPECT_NE(panel->Render(), 0u);
    EXPECT_TRUE(toldRefusal());
    // Makes the context from the default printer. Nothing else changes, so the same settings that
    // were refused above must now work.
    ASSERT_EQ(RfPrintContextMakeReady(), 0u);
    RcPrintContext *context = RfPrintContextGet();
    ASSERT_NE(context, nullptr);
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0u);
    // Nothing placed yet: the default rectangle, about half the page.
    ASSERT_GT(w, 0);
    // The page is about 354 dots wide, so the limit is about 178; the extra 1 allows for rounding.
    EXPECT_LE(w, (int)context->GetPageWidth() / 2 + 1);
    EXPECT_LE(h, (int)context->GetPageHeight() / 2 + 1);
    EXPECT_EQ(panel->Render(), 0u);
    // The file must have exactly the size the context reported, not just something near half a
    // page.
    EXPECT_EQ(rtffix::run("identify -format '%wx%h' '" + path + "' 2>&1"),
              std::to_string(w) + "x" + std::to_string(h));
    std::remove(path.c_str());
}

} // namespace

namespace {

// The texts to type and the control number or answer that closes the dialog.
struct RtpSize {
    const char *width, *height;
    int answer;
};

// Control 50023 takes the width and 50022 the height. The context must stay alive while the script
// is installed, since the texts are read when the dialog opens.
int rtpSizeScript(const WnDialogScriptInfo *info, void *context) {
    auto *t = static_cast<RtpSize *>(context);
    if (!info->dialog) return 1;
    WnSetWindowText(WnGetDlgItem(info->dialog, 50023), t->width);
    WnSetWindowText(WnGetDlgItem(info->dialog, 50022), t->height);
    return t->answer;
}

TEST_F(RenderToPrinter, TheCustomSizeDialogStoresCorrectedSizesOnOkOnly) {
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().resolution = 0;
    panel->Refresh();
    struct Case {
        // The cases build on each other: Cancel in the third must leave the 1 by 480 stored by the
        // second. A minus sign is dropped (-640 gives 640), 0 is raised to 1, and 9000 is lowered
        // to 8912.
        RtpSize typed;
        int width, height;
    } cases[] = {
        {{"-640", "9000", 50020}, 640, 8912},
        {{"0", "480", 50020}, 1, 480},
        {{"100", "100", 50021}, 1, 480},   // Cancel keeps the size
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.width);
        // The script takes a pointer that is not const, so it is given a copy.
        RtpSize typed = c.typed;
        WnTestSetDialogScript(rtpSizeScript, &typed);
        click(panel, 50003);
        WnTestSetDialogScript(nullptr, nullptr);
        EXPECT_EQ(RfRenderToFileSettings().customWidth, c.width);
        EXPECT_EQ(RfRenderToFileSettings().customHeight, c.height);
    }
    // The first resolution entry shows the custom size.
    char entry[128] = "";
    WnSendMessage(item(panel, 50002), WN_CB_GETLBTEXT, 0, (WnLParam)entry);
    EXPECT_NE(std::string(entry).find("(1*480)"), std::string::npos) << entry;
}

TEST_F(RenderToPrinter, ConfirmedPrintOptionsReplaceTheStoredContext) {
    WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 100};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    RcRenderToFile *panel = open();
    ASSERT_NE(panel, nullptr);
    RfRenderToFileSettings().resolution = 3;
    // Cancel (2) runs first and must keep the context; OK (1) must replace it with a new one.
    for (int answer : {2, 1}) {
        ASSERT_EQ(RfPrintContextMakeReady(), 0u);
        RcPrintContext *before = RfPrintContextGet();
        RtpSize none{"", "", answer};
        WnTestSetDialogScript([](const WnDialogScriptInfo *info, void *context) -> int {
            return info->dialog ? static_cast<RtpSize *>(context)->answer : 1;
        }, &none);
        // At resolution 3 the size button's action leads to the print options instead of the
        // custom size dialog. Both answers count as success.
        EXPECT_EQ(panel->CustomSize(), 0u);
        WnTestSetDialogScript(nullptr, nullptr);
        // Only the addresses are compared. The old context may already be gone after OK, so before
        // must not be used for anything else.
        EXPECT_EQ(RfPrintContextGet() != before, answer == 1) << answer;
        ASSERT_NE(RfPrintContextGet(), nullptr);
        EXPECT_NE(RfPrintContextGet()->GetSettings(), nullptr);
    }
}

} // namespace
namespace {

// One record for each scale, so that the two printed pages can be compared after the loop.
struct RtpInk {
    int width = 0, height = 0;        // the size the driver rendered
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the drawn part of the page
};

// The print context's scale divides the page rectangle the view is
// rendered at, and the driver stretches the picture back over the same
// rectangle: at scale 2 half the size is rendered and the drawing lands
// where it does at scale 1. (Scaling the page offsets with the lines put
// them outside the clip, and the page came out blank.)
TEST_F(RenderToPrinter, AtScaleTwoHalfTheSizeIsRenderedOverTheSamePlace) {
    WnPrinterSetup s{pdf.c_str(), 100.0, 80.0, 5.0, 100};
    ASSERT_TRUE(WnSetDefaultPrinter(&s));
    RfRenderToFileSettings().outputType = RC_RTF_PRINTER;
    RfRenderToFileSettings().resolution = 3;
    // The same driver that prints the page is asked afterwards for the size it rendered, which the
    // page itself does not show because the picture is stretched.
    RtDriver *driver = RiDriverFindFromName("ridrvwpp");
    ASSERT_NE(driver, nullptr);
    int w = 0, h = 0;
    RtpInk ink[2];
    for (int scale : {1, 2}) {
        // Page 0 is read below, so the page of the previous scale has to be cleared first.
        WnTestClearPrintedPages();
        RcRenderToFile *panel = open();
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(RfPrintContextMakeReady(), 0u);
        // The scale belongs to the context, so it can be set only after the context is ready and
        // must be set before the render.
        RfPrintContextGet()->SetScale(scale);
        int x = 0, y = 0;
        ASSERT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0u);
        ASSERT_EQ(panel->Render(), 0u);
        RtpInk &out = ink[scale - 1];
        RtData v{};
        ASSERT_EQ(RiDriverGetControl(driver, RI_CONTROL_DRIVER_WIDTH, &v), 0u);
        out.width = (int)v.u.n32;
        ASSERT_EQ(RiDriverGetControl(driver, RI_CONTROL_DRIVER_HEIGHT, &v), 0u);
        out.height = (int)v.u.n32;
        int32_t width = 0, height = 0;
        const uint32_t *pixels = nullptr;
        ASSERT_TRUE(WnTestPrintedPage(0, &width, &height, &pixels));
        // An inside-out box: if no dot is drawn, x1 stays at -1, below x0, and the check after the
        // loop reports an empty page.
        out.x0 = width, out.y0 = height, out.x1 = out.y1 = -1;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if ((pixels[(size_t)py * width + px] & 0xFFFFFFu) != 0xFFFFFFu) {
                    out.x0 = std::min(out.x0, px), out.y0 = std::min(out.y0, py);
                    out.x1 = std::max(out.x1, px), out.y1 = std::max(out.y1, py);
                }
        ASSERT_GE(out.x1, out.x0) << "nothing printed at scale " << scale;
        widget.reset();
        pump();
    }
    // w and h hold the rectangle read in the second round, at scale 2, yet must equal the size
    // rendered at scale 1. So the rectangle itself does not change with the scale.
    EXPECT_EQ(ink[0].width, w);
    EXPECT_EQ(ink[0].height, h);
    // The division is in whole numbers: a rectangle 177 wide is rendered 88 wide.
    EXPECT_EQ(ink[1].width, w / 2);
    EXPECT_EQ(ink[1].height, h / 2);
    // Stretching a half-size picture shifts its edges by a dot or so, hence the tolerances of 2 at
    // the top left and 3 at the bottom right.
    EXPECT_NEAR(ink[1].x0, ink[0].x0, 2);
    EXPECT_NEAR(ink[1].y0, ink[0].y0, 2);
    EXPECT_NEAR(ink[1].x1, ink[0].x1, 3);
    EXPECT_NEAR(ink[1].y1, ink[0].y1, 3);
}

} // namespace
