// The print context, the process-wide context and the printers of the
// window layer behind them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwprint.h"

namespace {

// An A4 default printer at 300 dpi with 5 mm margins: physical page
// 2480 x 3508, offsets 59, so the page is 2362 x 3390 pixels.
class PrintContextTest : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        pdf = testing::TempDir() + "pctx_default.pdf";
        WnPrinterSetup s{pdf.c_str(), 210.0, 297.0, 5.0, 300};
        ASSERT_TRUE(WnSetDefaultPrinter(&s));
        boxesBefore = WnTestMessageBoxCount();
    }
    void TearDown() override {
        RfPrintContextReplace(nullptr);
        WnTestSetProfileString("windows", "device", nullptr);
        WnTestSetPrintSetupScript(nullptr, nullptr);
        WnSetDefaultPrinter(nullptr);
        FwApplication::TearDown();
    }
    // Whether a box showing message 8625 was asked since SetUp.
    bool toldNoPrinter() {
        WcString text;
        RfGetNotifyResourceString(8625, text);
        for (int i = boxesBefore; i < WnTestMessageBoxCount(); ++i) {
            WnMessageBoxRecord r{};
            if (WnTestMessageBox(i, &r) && std::strcmp(r.text, text) == 0 && (r.style & WN_MB_TASKMODAL)) return true;
        }
        return false;
    }
    std::string pdf;
    int boxesBefore = 0;
};

TEST_F(PrintContextTest, DefaultPrinterGivesSettingsAndPage) {
    RcPrintContext context;
    EXPECT_EQ(context.GetScale(), 1);
    ASSERT_EQ(context.TakeDefaultPrinter(), 1);
    EXPECT_EQ(context.GetPrinterName(), WN_DEFAULT_PRINTER_NAME);
    ASSERT_NE(context.GetSettings(), nullptr);
    const auto *mode = (const WnDevMode *)WnGlobalLock(context.GetSettings());
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(context.GetSettingsSize(), mode->dmSize + mode->dmDriverExtra);
    EXPECT_EQ(mode->dmPaperSize, WN_DMPAPER_A4);
    EXPECT_EQ(mode->dmYResolution, 300);
    WnGlobalUnlock(context.GetSettings());
    context.MeasurePage();
    EXPECT_EQ(context.GetPageWidth(), 2362);
    EXPECT_EQ(context.GetPageHeight(), 3390);
    EXPECT_EQ(context.GetOffsetX(), 59);
    EXPECT_EQ(context.GetOffsetY(), 59);
    EXPECT_FALSE(toldNoPrinter());
}

TEST_F(PrintContextTest, CopyLeavesSettingsAndPageBehind) {
    RcPrintContext context;
    ASSERT_EQ(context.TakeDefaultPrinter(), 1);
    context.MeasurePage();
    context.SetImageSize(800, 600);
    context.SetImagePosition(10, 20);
    context.SetScale(4);
    RcPrintContext copy(context);
    EXPECT_EQ(copy.GetSettings(), nullptr);
    EXPECT_EQ(copy.GetPageWidth(), 0);
    EXPECT_EQ(copy.GetSettingsSize(), context.GetSettingsSize());
    EXPECT_EQ(copy.GetPrinterName(), context.GetPrinterName());
    EXPECT_EQ(copy.GetOffsetX(), 59);
    EXPECT_EQ(copy.GetImageWidth(), 800);
    EXPECT_EQ(copy.GetImageY(), 20);
    EXPECT_EQ(copy.GetScale(), 4);
    copy.MeasurePage();   // without settings nothing changes
    EXPECT_EQ(copy.GetPageWidth(), 0);
}

TEST_F(PrintContextTest, NoDefaultPrinterTellsTheUser) {
    for (const char *answer : {",,,", ""}) {
        SCOPED_TRACE(answer);
        boxesBefore = WnTestMessageBoxCount();
        WnTestSetProfileString("windows", "device", answer);
        RcPrintContext context;
        EXPECT_EQ(context.TakeDefaultPrinter(), 0);
        EXPECT_EQ(context.GetSettings(), nullptr);
        EXPECT_TRUE(toldNoPrinter());
    }
    // A profile naming a printer that does not exist fails the same way.
    boxesBefore = WnTestMessageBoxCount();
    WnTestSetProfileString("windows", "device", "Nowhere,winspool,LPT1:");
    EXPECT_EQ(RfPrintContextMakeReady(), 0x40000002u);
    EXPECT_TRUE(toldNoPrinter());
    ASSERT_NE(RfPrintContextGet(), nullptr);
    EXPECT_EQ(RfPrintContextGet()->GetSettings(), nullptr);
}

TEST_F(PrintContextTest, ImageRectangleOfTheStoredContext) {
    int w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0x40000002u);
    ASSERT_EQ(RfPrintContextMakeReady(), 0u);
    RcPrintContext *context = RfPrintContextGet();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetPageWidth(), 2362);
    // Not placed: half of the printable page (the page itself, which
    // already lacks the margins), a quarter of it from the origin.
    ASSERT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0u);
    EXPECT_EQ(w, 1181);
    EXPECT_EQ(h, 1695);
    EXPECT_EQ(x, 590);
    EXPECT_EQ(y, 847);
    EXPECT_EQ(RfPrintContextImageRect(&w, nullptr, &x, &y), 0x40000002u);
    // A width alone is no placement.
    context->SetImageSize(500.9, 0);
    ASSERT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0u);
    EXPECT_EQ(w, 1181);
    context->SetImageSize(500.9, 300.7);
    context->SetImagePosition(12.9, 7.2);
    ASSERT_EQ(RfPrintContextImageRect(&w, &h, &x, &y), 0u);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 7);
    // A ready context is not asked for the printer again.
    WnTestSetProfileString("windows", "device", ",,,");
    EXPECT_EQ(RfPrintContextMakeReady(), 0u);
    EXPECT_EQ(RfPrintContextGet(), context);
}

// A printer named by the profile whose page cannot be measured (no printer
// DC): the context is not ready.
TEST_F(PrintContextTest, UnmeasurablePageIsNotReady) {
    const std::string other = testing::TempDir() + "pctx_other.pdf";
    WnPrinterSetup s{other.c_str(), 210.0, 297.0, 5.0, 300};
    ASSERT_TRUE(WnTestAddPrinter("Other", &s));
    WnTestSetProfileString("windows", "device", "Other,winspool,PDF:");
    WnSetDefaultPrinter(nullptr);   // printer DCs need the default printer
    EXPECT_EQ(RfPrintContextMakeReady(), 0x40000002u);
    ASSERT_NE(RfPrintContextGet(), nullptr);
    EXPECT_EQ(RfPrintContextGet()->GetPrinterName(), "Other");
    EXPECT_EQ(RfPrintContextGet()->GetPageWidth(), 0);
    WnTestAddPrinter("Other", nullptr);
}

}   // namespace

// Fontconfig keeps its caches to the end of the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
