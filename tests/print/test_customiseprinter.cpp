// The print options dialog on a working print context.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rwprint.h"

namespace {

// What the scripted user does: one step per call of the script, each
// answering the control to press (or WN_DIALOG_ANSWER_WAIT).
struct PoptUser {
    std::vector<std::function<int(WnWindow)>> steps;
    // Index of the step to run next. run() does not reset it, so a test that replays the same user
    // has to set it back to 0 first.
    size_t next = 0;
};

// Waits while there is no dialog yet and again once the steps are used up, so the last step has to
// press a button that closes the dialog. The index moves on before the step runs, so a script call
// made from inside a step would get the following step.
int poptScript(const WnDialogScriptInfo *info, void *context) {
    auto *user = static_cast<PoptUser *>(context);
    if (!info->dialog || user->next >= user->steps.size()) return WN_DIALOG_ANSWER_WAIT;
    return user->steps[user->next++](info->dialog);
}

std::string poptText(WnWindow dialog, int id) {
    char text[128] = {0};
    WnGetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

// Types text into the edit and leaves it.
void poptType(WnWindow dialog, int id, const char *text) {
    WnSetDlgItemText(dialog, id, text);
    // Setting the text does not report that the user left the edit, so the notice is sent by hand:
    // notification code in the high word, control id in the low word.
    WnSendMessage(dialog, WN_WM_COMMAND, (WnWParam)((WN_EN_KILLFOCUS << 16) | id),
                  (WnLParam)WnGetDlgItem(dialog, id));
}

// An A4 default printer at 300 dpi with 5 mm margins: the context's page is
// 2362 x 3390 pixels with offsets of 59.
class PrintOptionsTest : public FwApplication {
protected:
    // 210 x 297 mm at 300 dpi is 2480 x 3508 pixels and 5 mm is 59, so two margins leave 2362 x
    // 3390. The settings must be taken before MeasurePage, which changes nothing without them.
    void SetUp() override {
        FwApplication::SetUp();
        pdf = testing::TempDir() + "popt_default.pdf";
        WnPrinterSetup s{pdf.c_str(), 210.0, 297.0, 5.0, 300};
        ASSERT_TRUE(WnSetDefaultPrinter(&s));
        ASSERT_EQ(context.TakeDefaultPrinter(), 1);
        context.MeasurePage();
        ASSERT_EQ(context.GetPageWidth(), 2362);
        // Differs from a new context's scale of 1, so a restored scale can be told from a reset
        // one.
        context.SetScale(2);
        // The choice is static and outlives the dialog, so it is set before and after each test. 0
        // shows inches, 1 millimetres.
        RcCustomisePrinter::SetUnitsChoice(0);
    }
    // Printers and scripts are shared by the whole process and would reach the next test. The
    // landscape printer is removed here so that it goes even when the test adding it stops at a
    // failed assertion.
    void TearDown() override {
        RcCustomisePrinter::SetUnitsChoice(0);
        WnTestSetPrintSetupScript(nullptr, nullptr);
        WnTestAddPrinter("A4 Landscape", nullptr);
        WnSetDefaultPrinter(nullptr);
        FwApplication::TearDown();
    }
    // Opens a new dialog on the fixture's context; button 50030 ends it with WN_IDOK and 50031
    // with WN_IDCANCEL. The script is removed afterwards because it points at the caller's local
    // user.
    intptr_t run(PoptUser &user, int qualityHidden = 0) {
        WnTestSetDialogScript(poptScript, &user);
        RcCustomisePrinter dialog(nullptr, nullptr);
        const intptr_t result = dialog.DoModal(&context, qualityHidden);
        WnTestSetDialogScript(nullptr, nullptr);
        return result;
    }
    std::string pdf;
    RcPrintContext context;
};

// A positive dmYResolution wins. Otherwise the page height is divided by the paper's length in
// inches: 3300 / 11 = 300 for paper 1, 2100 / 14 = 150 for paper 5. Height 7016 gives 600 for
// paper 9 but 300 for papers 10, 42 and 256, which take the fallback, as does a height of 0.
TEST(PrintOptionsResolution, FromTheSettings) {
    struct Case {
        int16_t yResolution, paper;
        double pageHeight;
        int ppi;
    } cases[] = {
        {600, 9, 3508, 600},  {0, 9, 3508, 300},    {0, 9, 7016, 600}, {0, 1, 3300, 300},
        {0, 8, 4961, 300},    {0, 10, 7016, 300},   {0, 9, 0, 300},    {0, 256, 7016, 300},
        {0, 42, 7016, 300},   {-2, 5, 2100, 150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paper);
        WnDevMode mode{};
        mode.dmSize = sizeof mode;
        mode.dmYResolution = c.yResolution;
        mode.dmPaperSize = c.paper;
        EXPECT_EQ(RcCustomisePrinter::PrinterResolution(&mode, c.pageHeight), c.ppi);
    }
    EXPECT_EQ(RcCustomisePrinter::PrinterResolution(nullptr, 3508), 300);
}

TEST_F(PrintOptionsTest, UnplacedImageIsHalfThePrintableAreaCentred) {
    PoptUser user;
    WnRect page{}, printable{}, image{};
    // The preview rectangles are read while the dialog is open, since the object exists only
    // inside run(). If it is not found they stay zero and the strict comparisons below fail.
    user.steps.push_back([&](WnWindow d) {
        auto *dialog = static_cast<RcCustomisePrinter *>(WcWnd::FromHandlePermanent(d));
        if (dialog) page = dialog->GetPagePreview(), printable = dialog->GetPrintablePreview(),
                    image = dialog->GetImagePreview();
        return 50030;
    });
    ASSERT_EQ(run(user), WN_IDOK);
    // Half of 2362 x 3390 is 1181 x 1695; centring leaves a quarter of the page on each side,
    // 590.5 and 847.5, with the fractions kept.
    EXPECT_NEAR(context.GetImageWidth(), 1181, 1e-6);
    EXPECT_NEAR(context.GetImageHeight(), 1695, 1e-6);
    EXPECT_NEAR(context.GetImageX(), 590.5, 1e-6);
    EXPECT_NEAR(context.GetImageY(), 847.5, 1e-6);
    EXPECT_EQ(context.GetScale(), 2);
    // The sheet holds the printable area, which holds the image.
    EXPECT_LT(page.left, printable.left);
    EXPECT_GT(page.bottom, printable.bottom);
    EXPECT_LT(printable.left, image.left);
    EXPECT_GT(printable.right, image.right);
    // An image collapsed to no width could still lie inside the printable area, so its width is
    // checked as well.
    EXPECT_GT(image.right - image.left, 0);
}

TEST_F(PrintOptionsTest, PlacementShowsInTheChosenUnits) {
    context.SetImageSize(600, 300);
    context.SetImagePosition(300, 150);   // 300 pixels at 300 ppi: 0.0254 m
    struct Case {
        int units;
        const char *left, *top, *width;
    } cases[] = {{1, "25.4", "12.7", "50.8"}, {0, "1", "0.5", "2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        RcCustomisePrinter::SetUnitsChoice(c.units);
        std::string left, top, width, resolution;
        PoptUser user;
        user.steps.push_back([&](WnWindow d) {
            left = poptText(d, 50039), top = poptText(d, 50034), width = poptText(d, 50042);
            resolution = poptText(d, 50033);
            return 50031;
        });
        EXPECT_EQ(run(user), WN_IDCANCEL);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(width, c.width);
        // dmPrintQuality 300 over 2 inches and enlargement 2.
        EXPECT_NE(resolution.find("300x150"), std::string::npos) << resolution;
    }
}

TEST_F(PrintOptionsTest, EditsKeepTheImageInsideThePrintableArea) {
    context.SetImageSize(600, 300);
    context.SetImagePosition(300, 150);
    RcCustomisePrinter::SetUnitsChoice(1);
    std::string leftAfter;
    PoptUser user;
    user.steps.push_back([&](WnWindow d) {
        poptType(d, 50042, "0");        // width 0: four device pixels
        poptType(d, 50039, "5000");     // left beyond the page: nothing changes
        // Read back before the next edit: the refused 5000 has been replaced by the old value, 300
        // pixels or 25.4 mm.
        leftAfter = poptText(d, 50039);
        poptType(d, 50034, "-25.4");    // top counts by its absolute value
        return 50030;
    });
    ASSERT_EQ(run(user), WN_IDOK);
    EXPECT_EQ(leftAfter, "25.4");
    EXPECT_NEAR(context.GetImageWidth(), 4, 1e-6);
    EXPECT_NEAR(context.GetImageX(), 300, 1e-6);
    // 25.4 mm is one inch, so 300 pixels at 300 ppi; the minus sign is dropped.
    EXPECT_NEAR(context.GetImageY(), 300, 1e-6);
    // Narrowing the image to 4 pixels does not pull the height along.
    EXPECT_NEAR(context.GetImageHeight(), 300, 1e-6);
}

TEST_F(PrintOptionsTest, CancelRestoresTheScale) {
    int scaleMeanwhile = 0;
    PoptUser user;
    user.steps.push_back([&](WnWindow d) {
        // The position is set first because the end-of-scroll notice carries none. Position 0
        // means scale 4, and the dialog writes it to the context at once, so cancelling has to put
        // the 2 back.
        WnSendDlgItemMessage(d, 50048, WN_TBM_SETPOS, 1, 0);
        WnSendMessage(d, WN_WM_HSCROLL, WN_SB_ENDSCROLL, (WnLParam)WnGetDlgItem(d, 50048));
        scaleMeanwhile = context.GetScale();
        return 50031;
    });
    EXPECT_EQ(run(user), WN_IDCANCEL);
    EXPECT_EQ(scaleMeanwhile, 4);
    EXPECT_EQ(context.GetScale(), 2);
    // The same move confirmed keeps the new scale.
    user.next = 0;
    user.steps[0] = [&](WnWindow d) {
        // A thumb notice carries its position in the high word, so the slider itself need not be
        // moved; position 2 means scale 1.
        WnSendMessage(d, WN_WM_HSCROLL, (WnWParam)(WN_SB_THUMBPOSITION | (2 << 16)), (WnLParam)WnGetDlgItem(d, 50048));
        return 50030;
    };
    EXPECT_EQ(run(user), WN_IDOK);
    EXPECT_EQ(context.GetScale(), 1);
}

TEST_F(PrintOptionsTest, RotatedPageMovesOnlyTheCentre) {
    const std::string landscape = testing::TempDir() + "popt_landscape.pdf";
    WnPrinterSetup s{landscape.c_str(), 297.0, 210.0, 5.0, 300};
    ASSERT_TRUE(WnTestAddPrinter("A4 Landscape", &s));
    WnTestSetPrintSetupScript([](WnWindow, const char *, void *) -> const char * { return "A4 Landscape"; },
                              nullptr);
    context.SetImageSize(600, 400);
    context.SetImagePosition(100, 200);
    PoptUser user;
    // Button 50032 opens the printer set-up, answered by the script above, and leaves the dialog
    // open, so a second step is needed to confirm.
    user.steps.push_back([](WnWindow) { return 50032; });
    user.steps.push_back([](WnWindow) { return 50030; });
    ASSERT_EQ(run(user), WN_IDOK);
    EXPECT_EQ(context.GetPrinterName(), "A4 Landscape");
    EXPECT_EQ(context.GetPageWidth(), 3390);
    EXPECT_EQ(context.GetPageHeight(), 2362);
    EXPECT_NEAR(context.GetImageWidth(), 600, 1e-6);
    EXPECT_NEAR(context.GetImageHeight(), 400, 1e-6);
    // The centre (400, 400) scales with each side of the page: 400 * 3390 / 2362 is about 574.1,
    // so x is about 274.1, and 400 * 2362 / 3390 is about 278.7, so y is about 78.7. The size
    // stays 600 x 400.
    EXPECT_NEAR(context.GetImageX(), (100 + 300) * 3390.0 / 2362 - 300, 1e-6);
    EXPECT_NEAR(context.GetImageY(), (200 + 200) * 2362.0 / 3390 - 200, 1e-6);
}

TEST_F(PrintOptionsTest, HiddenQualityAndNoContext) {
    // Starts true so that the check also fails if the step never runs.
    bool visible = true;
    PoptUser user;
    user.steps.push_back([&](WnWindow d) {
        visible = WnIsWindowVisible(WnGetDlgItem(d, 50048)) != 0;
        return 50030;
    });
    EXPECT_EQ(run(user, 1), WN_IDOK);
    EXPECT_FALSE(visible);
    RcCustomisePrinter dialog(nullptr, nullptr);
    // Without a context DoModal returns -1, which neither closing button gives.
    EXPECT_EQ(dialog.DoModal(nullptr, 0), -1);
}

}   // namespace

namespace {

class PrintOptionsPrinterTest : public PrintOptionsTest {
protected:
    void SetUp() override {
        PrintOptionsTest::SetUp();
        a3 = testing::TempDir() + "popt_a3.pdf";
        WnPrinterSetup s{a3.c_str(), 297.0, 420.0, 5.0, 300};
        ASSERT_TRUE(WnTestAddPrinter("A3 Portrait", &s));
        // The script returns its context pointer as the name of the chosen printer.
        WnTestSetPrintSetupScript(
            [](WnWindow, const char *, void *context) -> const char * { return static_cast<const char *>(context); },
            (void *)"A3 Portrait");
        context.SetImageSize(600, 300);
        context.SetImagePosition(100, 200);
    }
    // Removes this fixture's own printer before the base class clears the default one.
    void TearDown() override {
        WnTestAddPrinter("A3 Portrait", nullptr);
        PrintOptionsTest::TearDown();
    }
    std::string a3;
};

// A bigger page scales the image by the width's ratio (it grew less than
// the height's), keeps the image's own shape and its relative centre.
TEST_F(PrintOptionsPrinterTest, OtherPageRescalesTheImage) {
    PoptUser user;
    user.steps.push_back([](WnWindow) { return 50032; });
    user.steps.push_back([](WnWindow) { return 50030; });
    ASSERT_EQ(run(user), WN_IDOK);
    EXPECT_EQ(context.GetPrinterName(), "A3 Portrait");
    ASSERT_EQ(context.GetPageWidth(), 3390);
    ASSERT_EQ(context.GetPageHeight(), 4843);
    // About 1.435 and 1.429. The width's ratio is the larger and scales both sides; the assertion
    // below keeps that premise should the page sizes change.
    const double rx = 3390.0 / 2362, ry = 4843.0 / 3390;
    ASSERT_GE(rx - 1, ry - 1);
    // About 861.1 x 430.6, keeping the 2:1 shape. The centre (400, 350) moves by each side's own
    // ratio to about (574.1, 500.0), which puts the corner near (143.5, 284.7).
    const double width = 600 * rx, height = width / 2;
    EXPECT_NEAR(context.GetImageWidth(), width, 1e-6);
    EXPECT_NEAR(context.GetImageHeight(), height, 1e-6);
    EXPECT_NEAR(context.GetImageX(), (100 + 300) * rx - width / 2, 1e-6);
    EXPECT_NEAR(context.GetImageY(), (200 + 150) * ry - height / 2, 1e-6);
}

TEST_F(PrintOptionsPrinterTest, CancelledOrUnusablePrinterChoice) {
    WnGlobal settings = context.GetSettings();
    // The set-up dialog cancelled: nothing changes.
    WnTestSetPrintSetupScript([](WnWindow, const char *, void *) -> const char * { return nullptr; }, nullptr);
    PoptUser user;
    user.steps.push_back([](WnWindow) { return 50032; });
    user.steps.push_back([](WnWindow) { return 50030; });
    ASSERT_EQ(run(user), WN_IDOK);
    // Compares the handle itself, so settings replaced by an equal copy would fail too.
    EXPECT_EQ(context.GetSettings(), settings);
    EXPECT_EQ(context.GetPrinterName(), WN_DEFAULT_PRINTER_NAME);
    EXPECT_NEAR(context.GetImageWidth(), 600, 1e-6);
    // No DC for the chosen printer: its settings and name are taken, the
    // page stays and so does the image.
    WnTestSetPrintSetupScript(
        [](WnWindow, const char *, void *) -> const char * { return "A3 Portrait"; }, nullptr);
    // Printer DCs need the default printer, so the A3 page cannot be measured and the width stays
    // 2362 instead of becoming 3390.
    WnSetDefaultPrinter(nullptr);
    user.next = 0;
    ASSERT_EQ(run(user), WN_IDOK);
    EXPECT_EQ(context.GetPrinterName(), "A3 Portrait");
    EXPECT_NE(context.GetSettings(), nullptr);
    EXPECT_EQ(context.GetPageWidth(), 2362);
    EXPECT_NEAR(context.GetImageWidth(), 600, 1e-6);
    EXPECT_NEAR(context.GetImageX(), 100, 1e-6);
}

// A print quality that is a draft-to-high code counts as the printer's
// resolution in the label.
TEST_F(PrintOptionsTest, QualityCodeLabelUsesTheResolution) {
    context.SetImageSize(600, 300);
    auto *mode = (WnDevMode *)WnGlobalLock(context.GetSettings());
    ASSERT_NE(mode, nullptr);
    // Changed in place in the context's own settings, so the dialog finds the code where it would
    // expect dots per inch.
    mode->dmPrintQuality = WN_DMRES_HIGH;
    WnGlobalUnlock(context.GetSettings());
    std::string resolution;
    PoptUser user;
    user.steps.push_back([&](WnWindow d) {
        resolution = poptText(d, 50033);
        return 50031;
    });
    run(user);
    EXPECT_NE(resolution.find("300x150"), std::string::npos) << resolution;
    // The code is a negative number, so a minus sign would show that it had been used as a
    // resolution.
    EXPECT_EQ(resolution.find('-'), std::string::npos) << resolution;
}

}   // namespace

namespace {

TEST_F(PrintOptionsTest, CentreButtons) {
    context.SetImageSize(600, 300);
    context.SetImagePosition(100, 200);
    struct Case {
        int button;
        double width, height, x, y;
    } cases[] = {
        {50040, 2362 - 200, 300, 100, 200},   // beside left: as wide as the margins allow
        {50035, 600, 3390 - 400, 100, 200},   // beside top
        {50043, 600, 300, (2362 - 600) / 2.0, 200},
        {50046, 600, 300, 100, (3390 - 300) / 2.0},
    };
    // From (100, 200), 50040 widens to 2362 - 2 * 100 = 2162 and 50035 heightens to 3390 - 2 * 200
    // = 2990. 50043 and 50046 keep the size and centre one axis each, at x 881 and y 1545.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // Each case starts from the same placement on its own copy. Copying leaves settings and
        // page behind, so the settings are duplicated and the page measured again.
        RcPrintContext copy(context);
        copy.SetSettings(WnGlobalDuplicate(context.GetSettings()), context.GetSettingsSize());
        copy.MeasurePage();
        PoptUser user;
        user.steps.push_back([&](WnWindow) { return c.button; });
        user.steps.push_back([](WnWindow) { return 50030; });
        // Set up by hand because run() would open the dialog on the fixture's context, not on the
        // copy.
        WnTestSetDialogScript(poptScript, &user);
        RcCustomisePrinter dialog(nullptr, nullptr);
        ASSERT_EQ(dialog.DoModal(&copy, 0), WN_IDOK);
        WnTestSetDialogScript(nullptr, nullptr);
        EXPECT_NEAR(copy.GetImageWidth(), c.width, 1e-6);
        EXPECT_NEAR(copy.GetImageHeight(), c.height, 1e-6);
        EXPECT_NEAR(copy.GetImageX(), c.x, 1e-6);
        EXPECT_NEAR(copy.GetImageY(), c.y, 1e-6);
    }
}

TEST_F(PrintOptionsTest, PreviewIsPainted) {
    struct Seen {
        // 1 is none of the expected colours, not even the frame's black, so a pixel that was never
        // read fails its check.
        uint32_t margin = 1, printable = 1, frame = 1, shadow = 1;
        std::string caption;
    } seen;
    PoptUser user;
    user.steps.push_back([&](WnWindow d) {
        auto *dialog = static_cast<RcCustomisePrinter *>(WcWnd::FromHandlePermanent(d));
        if (!dialog) return 50031;
        const WnRect page = dialog->GetPagePreview(), printable = dialog->GetPrintablePreview();
        const WnRect image = dialog->GetImagePreview();
        WnTestReadSurface(d, page.left, page.top, 1, 1, &seen.margin);
        // One pixel inside the corner; the unplaced image is centred and does not reach it.
        WnTestReadSurface(d, printable.left + 1, printable.top + 1, 1, 1, &seen.printable);
        WnTestReadSurface(d, image.left, image.top + 2, 1, 1, &seen.frame);
        // The shadow lies outside the sheet, so it is read 3 pixels past the right edge.
        WnTestReadSurface(d, page.right + 3, page.bottom - 2, 1, 1, &seen.shadow);
        char caption[64] = {0};
        WnGetWindowText(d, caption, sizeof caption);
        seen.caption = caption;
        return 50031;
    });
    run(user);
    // The mask drops the top byte, leaving only the colour.
    EXPECT_EQ(seen.margin & 0xFFFFFF, 0xC8C8C8u);
    EXPECT_EQ(seen.printable & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(seen.frame & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(seen.shadow & 0xFFFFFF, 0xAFAFAFu);
    EXPECT_EQ(seen.caption, "Print Options");
}

}   // namespace
