// A window with WS_EX_TRANSPARENT lies over its siblings without hiding
// them: what it paints of its own never shows, so a drop zone laid over a
// rendered picture leaves the picture visible.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "winenv.h"

namespace {

// A child that fills itself with the colour kept in its user data.
intptr_t seeThroughFillProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == WN_WM_PAINT) {
        WnPaint ps{};
        WnDc dc = WnBeginPaint(w, &ps);
        WnBrush brush = WnCreateSolidBrush((WnColour)WnGetWindowLongPtr(w, WN_GWL_USERDATA));
        WnRect all{};
        WnGetClientRect(w, &all);
        WnFillRect(dc, &all, brush);
        WnDeleteObject(brush);
        WnEndPaint(w, &ps);
        return 0;
    }
    return WnDefWindowProc(w, message, wParam, lParam);
}

WnWindow seeThroughChild(WnWindow parent, WnColour colour, uint32_t exStyle) {
    WnWindow w = WnCreateWindow(exStyle, "test_seethrough_fill", "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 120, 80,
                                parent, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    WnSetWindowLongPtr(w, WN_GWL_USERDATA, (intptr_t)colour);
    WnInvalidateRect(w, nullptr, 1);
    return w;
}

uint32_t seeThroughCentre(WnWindow top) {
    wintest::pumpAll();
    std::vector<uint32_t> px(120 * 80, 0);
    EXPECT_TRUE(WnTestGrabWindow(top, 120, 80, px.data()));
    return px[40 * 120 + 60] & 0xFFFFFFu;
}

}   // namespace

TEST(WinSeeThrough, ATransparentChildShowsTheSiblingBeneathWhateverItPaints) {
    wintest::registerClass("test_seethrough_fill", seeThroughFillProc);
    WnWindow top = WnCreateWindow(0, "test_seethrough_fill", "top", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 120, 80,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    WnSetWindowLongPtr(top, WN_GWL_USERDATA, (intptr_t)0x00FF00);   // green (as 0x00BBGGRR)
    seeThroughChild(top, 0x0000FF, 0);                               // red beneath
    WnWindow over = seeThroughChild(top, 0xFFFFFF, 0);               // white over it
    EXPECT_EQ(seeThroughCentre(top), 0xFFFFFFu);
    // Made see-through after its creation, as a drop zone is: the red shows.
    WnSetWindowLongPtr(over, WN_GWL_EXSTYLE, WnGetWindowLongPtr(over, WN_GWL_EXSTYLE) | WN_WS_EX_TRANSPARENT);
    EXPECT_EQ(seeThroughCentre(top), 0xFF0000u);
    // And opaque again.
    WnSetWindowLongPtr(over, WN_GWL_EXSTYLE, WnGetWindowLongPtr(over, WN_GWL_EXSTYLE) & ~(intptr_t)WN_WS_EX_TRANSPARENT);
    WnInvalidateRect(over, nullptr, 1);
    EXPECT_EQ(seeThroughCentre(top), 0xFFFFFFu);
    // Transparent from its creation on.
    seeThroughChild(top, 0x00FFFF, WN_WS_EX_TRANSPARENT);   // yellow, never seen
    EXPECT_EQ(seeThroughCentre(top), 0xFFFFFFu);
    WnDestroyWindow(top);
}
