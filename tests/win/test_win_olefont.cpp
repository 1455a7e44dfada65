// The OLE start of a thread (counted starts, the injected failure) and the
// stock GUI font (a proportional sans-serif font that draws, and that
// deleting leaves alive).
#include <cstring>
#include <thread>

#include "winenv.h"

namespace {

// The count of starts outlives a test body, so one that stops early at a failed ASSERT could leave
// starts behind. TearDown ends the injected failure and stops until the count is zero, because the
// next test on this thread may begin by expecting zero.
struct OleStartTest : ::testing::Test {
    void TearDown() override {
        WnTestSetOleInitializeFailure(0);
        while (WnTestOleInitializeCount() > 0) WnOleUninitialize();
    }
};

// The mask drops the top byte, so 0xFFFFFFFF counts as white and even a light grey edge pixel
// counts as dark.
int olefontDarkPixels(const std::vector<uint32_t> &pixels) {
    int n = 0;
    for (uint32_t p : pixels) n += (p & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

}   // namespace

TEST_F(OleStartTest, StartsAreCountedPerThreadAndEachWantsItsStop) {
    ASSERT_EQ(WnTestOleInitializeCount(), 0);
    EXPECT_EQ(WnOleInitialize(), WN_S_OK);
    EXPECT_EQ(WnOleInitialize(), WN_S_FALSE);
    EXPECT_EQ(WnTestOleInitializeCount(), 2);

    // Another thread starts on its own.
    WnHResult other = WN_E_FAIL;
    // Neither -1 nor the failure code above is what the thread should bring back, so a result it
    // did not write shows up in the checks.
    int otherCount = -1;
    std::thread t([&] {
        other = WnOleInitialize();
        otherCount = WnTestOleInitializeCount();
        WnOleUninitialize();
    });
    // The thread writes the locals it captured by reference, so they may be read here only after
    // the join.
    t.join();
    EXPECT_EQ(other, WN_S_OK);
    EXPECT_EQ(otherCount, 1);

    WnOleUninitialize();
    EXPECT_EQ(WnTestOleInitializeCount(), 1);
    EXPECT_EQ(WnOleInitialize(), WN_S_FALSE);   // still started
    WnOleUninitialize();
    WnOleUninitialize();
    WnOleUninitialize();   // one stop too many does nothing
    EXPECT_EQ(WnTestOleInitializeCount(), 0);
    EXPECT_EQ(WnOleInitialize(), WN_S_OK);
}

TEST_F(OleStartTest, InjectedFailureFailsEveryStartUntilCleared) {
    ASSERT_EQ(WnOleInitialize(), WN_S_OK);
    // One start is still open here, so without the injection the next call would answer
    // WN_S_FALSE.
    WnTestSetOleInitializeFailure(1);
    EXPECT_EQ(WnOleInitialize(), WN_E_FAIL);
    EXPECT_EQ(WnOleInitialize(), WN_E_FAIL);
    EXPECT_EQ(WnTestOleInitializeCount(), 1);   // failed starts count nothing
    // A stop still works while starts fail: the count goes from 1 to 0.
    WnOleUninitialize();
    EXPECT_EQ(WnOleInitialize(), WN_E_FAIL);
    EXPECT_EQ(WnTestOleInitializeCount(), 0);
    WnTestSetOleInitializeFailure(0);
    EXPECT_EQ(WnOleInitialize(), WN_S_OK);
}

TEST(StockGuiFont, IsAProportionalSansSerifFontThatDraws) {
    WnObject font = WnGetStockObject(WN_DEFAULT_GUI_FONT);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(WnGetStockObject(WN_DEFAULT_GUI_FONT), font);
    EXPECT_NE(font, WnGetStockObject(WN_SYSTEM_FONT));
    EXPECT_EQ(WnGetObjectType(font), WN_OBJ_FONT);
    WnLogFont lf{};
    ASSERT_TRUE(WnGetLogFont((WnFont)font, &lf));
    EXPECT_STREQ(lf.faceName, "DejaVu Sans");
    // A negative height asks for the size of the characters without the internal leading, so the
    // cell height measured below may be larger: 13 up to 19 passes.
    EXPECT_EQ(lf.height, -13);
    EXPECT_EQ(lf.weight, WN_FW_NORMAL);
    EXPECT_EQ(lf.pitchAndFamily, WN_VARIABLE_PITCH | WN_FF_SWISS);

    wintest::MemoryCanvas canvas(120, 40);
    WnObject old = WnSelectObject(canvas.dc, font);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(WnGetCurrentObject(canvas.dc, WN_OBJ_FONT), font);
    WnTextMetrics tm{};
    ASSERT_TRUE(WnGetTextMetrics(canvas.dc, &tm));
    EXPECT_GE(tm.height, 13);
    EXPECT_LT(tm.height, 20);
    // Proportional: narrow letters take less room than wide ones.
    WnSize narrow{}, wide{};
    ASSERT_TRUE(WnGetTextExtentPoint32(canvas.dc, "iiii", 4, &narrow));
    ASSERT_TRUE(WnGetTextExtentPoint32(canvas.dc, "WWWW", 4, &wide));
    // In a fixed-pitch font both widths would be equal, so the factor of two leaves no doubt.
    EXPECT_LT(narrow.cx * 2, wide.cx);
    EXPECT_TRUE(WnTextOut(canvas.dc, 2, 2, "Wall", 4));
    EXPECT_GT(olefontDarkPixels(canvas.pixels()), 20);
    WnSelectObject(canvas.dc, old);
}

TEST(StockGuiFont, DeletingItLeavesItAliveAndTheCountAsItWas) {
    WnObject font = WnGetStockObject(WN_DEFAULT_GUI_FONT);
    ASSERT_NE(font, nullptr);
    // Counted after the font was fetched, so a font made at the first request would already be in
    // the number.
    const int live = WnTestLiveObjects();
    EXPECT_EQ(WnGetStockObject(WN_DEFAULT_GUI_FONT), font);
    EXPECT_EQ(WnDeleteObject(font), 1);
    EXPECT_EQ(WnDeleteObject(font), 1);
    EXPECT_EQ(WnGetObjectType(font), WN_OBJ_FONT);
    WnLogFont lf{};
    EXPECT_TRUE(WnGetLogFont((WnFont)font, &lf));
    EXPECT_STREQ(lf.faceName, "DejaVu Sans");
    EXPECT_EQ(WnTestLiveObjects(), live);
    EXPECT_EQ(WnGetStockObject(WN_DEFAULT_GUI_FONT), font);
}
