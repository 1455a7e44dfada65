/*
 * Runs one round trip through the window layer: register a class, create a window, draw a pixel,
 * read it back from the window's surface, then destroy and unregister in that order. A global
 * environment starts the layer on the offscreen platform before the test runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "quarnwin.h"

namespace {

struct Env : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(WnAppInitialise());
    }
};
// GoogleTest owns the Env from here on; the variable only makes the registration run during static
// initialisation.
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

WnResult plainProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); }

TEST(WinBasic, WindowSurfaceReadsBack) {
    WnWindowClass c{};
    c.proc = plainProc;
    c.className = "test_basic";
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow w = WnCreateWindow(0, "test_basic", "t", WN_WS_OVERLAPPEDWINDOW, 10, 10, 200, 150, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    WnRect rc;
    ASSERT_TRUE(WnGetClientRect(w, &rc));
    // The frame takes 8 pixels across and 27 down, which leaves a client area of 192 by 123.
    EXPECT_EQ(rc.right, 200 - 8);
    EXPECT_EQ(rc.bottom, 150 - 27);
    WnDc dc = WnGetDC(w);
    ASSERT_NE(dc, nullptr);
    WnSetPixel(dc, 3, 4, WN_RGB(0x11, 0x22, 0x33));
    WnReleaseDC(w, dc);
    uint32_t px = 0;
    ASSERT_TRUE(WnTestReadSurface(w, 3, 4, 1, 1, &px));
    EXPECT_EQ(px, 0x112233u);
    WnDestroyWindow(w);
    EXPECT_FALSE(WnIsWindow(w));
    EXPECT_TRUE(WnUnregisterClass("test_basic", nullptr));
}

}   // namespace

// Fontconfig keeps its caches for the life of the process; they are not ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
