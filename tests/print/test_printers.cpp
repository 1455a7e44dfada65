// The window layer's printers: profile entry, level-2 information, printer
// DCs from settings blocks and the scripted printer set-up dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarnwin.h"

namespace {

// Two printers of different shape, resolution and margin are set up for each test, so that a
// result taken from the wrong one shows. The printers and the set-up script live outside the
// fixture object, so TearDown has to reset them.
class PrintersTest : public ::testing::Test {
protected:
    void SetUp() override {
        pdf = testing::TempDir() + "prn_default.pdf";
        // As the DC sizes further down show, the numbers are paper width, paper height and margin
        // in millimetres, then dots per inch.
        WnPrinterSetup s{pdf.c_str(), 210.0, 297.0, 5.0, 300};
        ASSERT_TRUE(WnSetDefaultPrinter(&s));
        wide = testing::TempDir() + "prn_wide.pdf";
        WnPrinterSetup w{wide.c_str(), 297.0, 210.0, 10.0, 100};
        ASSERT_TRUE(WnTestAddPrinter("Wide", &w));
        // The baseline is taken after the printers are added, so later differences come from the
        // test itself.
        globals = WnTestLiveGlobals();
    }
    void TearDown() override {
        WnTestAddPrinter("Wide", nullptr);
        // The script's context may point to a local of the finished test, so it must not stay
        // installed.
        WnTestSetPrintSetupScript(nullptr, nullptr);
        WnSetDefaultPrinter(nullptr);
    }
    // The printer's settings block as level 2 gives it.
    WnDevMode settingsOf(const char *name) {
        WnPrinter p = nullptr;
        WnDevMode mode{};
        // A printer that does not open gives the zeroed block, which then fails the caller's
        // comparisons.
        if (!WnOpenPrinter(name, &p, nullptr)) return mode;
        uint32_t needed = 0;
        // The first call passes no buffer. It must fail with error 122 and still report the size
        // that the second call needs.
        EXPECT_FALSE(WnGetPrinter(p, 2, nullptr, 0, &needed));
        EXPECT_EQ(WnGetLastError(), 122u);
        std::vector<uint8_t> buffer(needed);
        EXPECT_TRUE(WnGetPrinter(p, 2, buffer.data(), needed, &needed));
        const auto *info = (const WnPrinterInfo2 *)buffer.data();
        EXPECT_STREQ(info->pPrinterName, name);
        // The block is copied by value because the buffer behind info ends with this function.
        mode = *info->pDevMode;
        EXPECT_TRUE(WnClosePrinter(p));
        return mode;
    }
    std::string pdf, wide;
    int globals = 0;
};

TEST_F(PrintersTest, ProfileNamesTheDefaultPrinter) {
    char device[64];
    WnGetProfileString("windows", "device", ",,,", device, sizeof device);
    // Only the name and the comma after it are compared, as the rest of the entry is not fixed
    // here.
    EXPECT_EQ(std::string(device).substr(0, std::strlen(WN_DEFAULT_PRINTER_NAME) + 1),
              std::string(WN_DEFAULT_PRINTER_NAME) + ",");
    // Without a default printer the lookup falls back to the default text that the caller passed.
    WnSetDefaultPrinter(nullptr);
    WnGetProfileString("windows", "device", ",,,", device, sizeof device);
    EXPECT_STREQ(device, ",,,");
    // Stored under capitalised names and read back under lower-case ones, so the lookup must
    // ignore case.
    WnTestSetProfileString("Windows", "Device", "X,y,z");
    // A size of 4 leaves room for three characters and the terminator, so X,y,z is cut to X,y.
    WnGetProfileString("windows", "device", ",,,", device, 4);
    EXPECT_STREQ(device, "X,y");
    // TearDown does not touch this entry, so the test removes it itself.
    WnTestSetProfileString("windows", "device", nullptr);
}

TEST_F(PrintersTest, SettingsAndDcsFollowThePrinter) {
    const WnDevMode a4 = settingsOf(WN_DEFAULT_PRINTER_NAME);
    EXPECT_EQ(a4.dmSize, sizeof(WnDevMode));
    EXPECT_EQ(a4.dmPaperSize, WN_DMPAPER_A4);
    EXPECT_EQ(a4.dmOrientation, WN_DMORIENT_PORTRAIT);
    EXPECT_EQ(a4.dmYResolution, 300);
    const WnDevMode wideMode = settingsOf("Wide");
    // The paper was given as 297 wide and 210 high, and wider than high is reported as landscape.
    EXPECT_EQ(wideMode.dmOrientation, WN_DMORIENT_LANDSCAPE);
    EXPECT_EQ(wideMode.dmYResolution, 100);
    WnPrinter p = nullptr;
    EXPECT_FALSE(WnOpenPrinter("Nowhere", &p, nullptr));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(WnClosePrinter(p));

    // Sizes are millimetres / 25.4 x dots per inch, rounded. At 300 dpi, 210 mm gives 2480.3, so
    // 2480, and the 5 mm margin gives 59.06, so 59. At 100 dpi, 297 mm gives 1169.3, so 1169, and
    // 10 mm gives 39.4, so 39. Turning A4 to landscape swaps width and height and leaves the
    // offset alone.
    struct Case {
        const char *device;
        WnDevMode mode;
        bool landscape;
        int width, height, offset;
    } cases[] = {
        {WN_DEFAULT_PRINTER_NAME, a4, false, 2480, 3508, 59},
        {WN_DEFAULT_PRINTER_NAME, a4, true, 3508, 2480, 59},
        {"Wide", wideMode, false, 1169, 827, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        WnDevMode mode = c.mode;
        if (c.landscape) mode.dmOrientation = WN_DMORIENT_LANDSCAPE;
        WnDc dc = WnCreateDC(nullptr, c.device, nullptr, &mode);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALWIDTH), c.width);
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT), c.height);
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX), c.offset);
        // The printable width loses the margin on both sides: 2480 - 2 x 59 = 2362 for upright A4.
        EXPECT_EQ(WnGetDeviceCaps(dc, WN_HORZRES), c.width - 2 * c.offset);
        WnDeleteDC(dc);
    }
    WnDevMode broken = a4;
    // A block whose stated size is too small must be refused, even though its other fields are
    // still good.
    broken.dmSize = 8;
    EXPECT_EQ(WnCreateDC(nullptr, WN_DEFAULT_PRINTER_NAME, nullptr, &broken), nullptr);
    EXPECT_EQ(WnCreateDC(nullptr, "Nowhere", nullptr, nullptr), nullptr);
}

TEST_F(PrintersTest, SetupDialogTakesTheScriptedChoice) {
    // Carries data both ways: the script stores the printer it was started with in start and
    // returns answer as the user's choice. The lambda captures nothing, so this travels as its
    // context pointer.
    struct Seen {
        std::string start;
        const char *answer;
    } seen{"", nullptr};
    WnTestSetPrintSetupScript(
        [](WnWindow, const char *start, void *context) -> const char * {
            auto *s = static_cast<Seen *>(context);
            s->start = start;
            return s->answer;
        },
        &seen);
    const WnDevMode a4 = settingsOf(WN_DEFAULT_PRINTER_NAME);
    WnPrintSetupDialog d{};
    d.size = sizeof d;
    d.flags = WN_PD_PRINTSETUP;
    d.devMode = WnGlobalAlloc(WN_GHND, sizeof a4);
    std::memcpy(WnGlobalLock(d.devMode), &a4, sizeof a4);
    WnGlobalUnlock(d.devMode);
    // Kept to show that a cancelled dialog leaves the caller's block in place.
    WnGlobal start = d.devMode;
    // A null answer and the name of an unknown printer both count as cancelling, and neither may
    // allocate device names.
    for (const char *cancel : {(const char *)nullptr, "Nowhere"}) {
        seen.answer = cancel;
        EXPECT_FALSE(WnPrintSetupDlg(&d));
        EXPECT_EQ(seen.start, WN_DEFAULT_PRINTER_NAME);
        EXPECT_EQ(d.devMode, start);
        EXPECT_EQ(d.devNames, nullptr);
    }
    seen.answer = "Wide";
    ASSERT_TRUE(WnPrintSetupDlg(&d));
    ASSERT_NE(d.devNames, nullptr);
    const auto *names = (const WnDevNames *)WnGlobalLock(d.devNames);
    // The offset counts from the start of the block, not from the end of its header.
    EXPECT_STREQ((const char *)names + names->wDeviceOffset, "Wide");
    WnGlobalUnlock(d.devNames);
    // Locked through d.devMode and not through start, since the dialog may have put another block
    // there.
    const auto *mode = (const WnDevMode *)WnGlobalLock(d.devMode);
    EXPECT_STREQ(mode->dmDeviceName, "Wide");
    EXPECT_EQ(mode->dmYResolution, 100);
    WnGlobalUnlock(d.devMode);
    // Exactly two blocks more than the baseline, the settings and the names, so a replaced
    // settings block must not be left behind. Both are the caller's to free.
    EXPECT_EQ(WnTestLiveGlobals(), globals + 2);
    WnGlobalFree(d.devMode);
    WnGlobalFree(d.devNames);
    // The script would still answer Wide, so the refusal comes from the missing set-up flag.
    d.flags = 0;
    EXPECT_FALSE(WnPrintSetupDlg(&d));
}

}   // namespace
