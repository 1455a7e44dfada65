// Input through the display driver: the interrupt check (Ctrl+C in the
// window stops a render once; other messages are dispatched), and the
// pointing-device operations with injected pointer states.
#include "windrv/windrv_fixture.h"

namespace {

class InputTest : public WinDriverTest {};

TEST_F(InputTest, CtrlCRaisesTheInterruptOnce) {
    start(32);
    attach(64, 48);
    ASSERT_NE(WnTestInjectKey(host, WN_WM_CHAR, 'A', 'a'), 0);
    ASSERT_NE(WnTestInjectKey(host, WN_WM_CHAR, 'C', 3), 0);
    EXPECT_EQ(RiDriverCheckInterrupt(drv), RI_DRIVER_STOP);
    EXPECT_EQ(hostLog().chars, std::vector<uint32_t>{'a'}); // dispatched before; Ctrl+C is not
    EXPECT_EQ(RiDriverCheckInterrupt(drv), 0u);
    EXPECT_EQ(hostLog().chars, std::vector<uint32_t>{'a'});
}

TEST_F(InputTest, CtrlCTypedOnTheKeyboardRaisesTheInterruptOnce) {
    start(32);
    attach(64, 48);
    WnSetFocus(host);
    // Qt key C with the control modifier, as a user types it.
    ASSERT_NE(WnTestQtKey(host, 0x43, "\x03", 0x04000000, 0), 0);
    ASSERT_NE(WnTestQtKey(host, 0x43, "\x03", 0x04000000, 1), 0);
    EXPECT_EQ(RiDriverCheckInterrupt(drv), RI_DRIVER_STOP);
    EXPECT_EQ(RiDriverCheckInterrupt(drv), 0u);
}

TEST_F(InputTest, QuitMessageStaysForTheApplication) {
    start(32);
    attach(64, 48);
    WnPostQuitMessage(0);
    EXPECT_EQ(RiDriverCheckInterrupt(drv), 0u);
    WnMessage m;
    ASSERT_NE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE), 0);
    EXPECT_EQ(m.message, (uint32_t)WN_WM_QUIT);
}

// In the library's own mode the driver has no window of its own: the
// pointer query answers 16, state 0 and the cursor's screen position.
TEST_F(InputTest, PointerQueryInEmbeddedModeGivesTheScreenPosition) {
    start(32);
    attach(64, 48);
    WnTestSetCursorPos(123, 45);
    RtNat32 state = 99;
    RtInt32 x = 0, y = 0;
    EXPECT_EQ(RiDriverGetPointingDevice(drv, &state, &x, &y), 16u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
    RtNat32 changed = 99;
    EXPECT_EQ(RiDriverNextPointingDevice(drv, &state, &x, &y, &changed), 16u);
    EXPECT_EQ(changed, 0u);
}

// Stand-alone mode: the driver makes its own image window, whose procedure
// keeps the button state.
class OwnWindowTest : public WinDriverTest {
protected:
    void SetUp() override {
        WinDriverTest::SetUp();
        start(32, false, 0);
        setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(160));
        setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32(120));
        ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
        ASSERT_EQ(RiDriverImageBegin(drv, 0, 159, 0, 119), 0u);
        own = (WnWindow)getControl(RI_CONTROL_DRIVER_WINDOW).u.ptr;
        ASSERT_NE(own, nullptr);
        pump();
    }
    void TearDown() override {
        RiDriverDisplayEnd(drv);
        WinDriverTest::TearDown();
    }
    WnWindow own = nullptr;
};

TEST_F(OwnWindowTest, WindowHasTheImageSizeAndThePicture) {
    WnRect r{};
    ASSERT_NE(WnGetClientRect(own, &r), 0);
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 120);
    std::vector<RtInt32> row(160, 0x3366CC);
    for (int y = 0; y < 120; ++y) ASSERT_EQ(RiDriverScanIndex(drv, y, row.data()), 0u);
    EXPECT_EQ(surface(own, 160, 120)[60 * 160 + 80] & 0xFFFFFF, 0x3366CCu);
}

TEST_F(OwnWindowTest, LeftButtonPressInsideIsReported) {
    ASSERT_NE(WnTestInjectMouse(own, WN_WM_LBUTTONDOWN, 5, 7, WN_MK_LBUTTON), 0);
    RtNat32 state = 0;
    RtInt32 x = -1, y = -1;
    ASSERT_EQ(RiDriverGetPointingDevice(drv, &state, &x, &y), 0u);
    EXPECT_EQ(state, 0x222221u);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
    ASSERT_NE(WnTestInjectMouse(own, WN_WM_LBUTTONUP, 5, 7, 0), 0);
    ASSERT_EQ(RiDriverGetPointingDevice(drv, &state, nullptr, nullptr), 0u);
    EXPECT_EQ(state, 0x222222u);
}

TEST_F(OwnWindowTest, DoubleClickReplacesDownAndUp) {
    ASSERT_NE(WnTestInjectMouse(own, WN_WM_LBUTTONDBLCLK, 10, 10, WN_MK_LBUTTON), 0);
    RtNat32 state = 0;
    ASSERT_EQ(RiDriverGetPointingDevice(drv, &state, nullptr, nullptr), 0u);
    EXPECT_TRUE(state & 0x4);
    EXPECT_FALSE(state & 0x3);
}

TEST_F(OwnWindowTest, NextPointingDeviceWaitsForAChange) {
    RtNat32 state = 0, changed = 0;
    RtInt32 x = 0, y = 0;
    ASSERT_NE(WnTestInjectMouse(own, WN_WM_MOUSEMOVE, 20, 30, 0), 0);
    ASSERT_EQ(RiDriverGetPointingDevice(drv, &state, &x, &y), 0u);
    ASSERT_NE(WnTestInjectMouse(own, WN_WM_RBUTTONDOWN, 40, 50, WN_MK_RBUTTON), 0);
    ASSERT_EQ(RiDriverNextPointingDevice(drv, &state, &x, &y, &changed), 0u);
    EXPECT_TRUE(state & 0x100) << std::hex << state;
    EXPECT_NE(changed, 0u);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 50);
}

// The wait ends when the window goes away instead of waiting on it forever.
TEST_F(OwnWindowTest, NextPointingDeviceEndsWhenTheWindowCloses) {
    WnPostMessage(own, WN_WM_CLOSE, 0, 0);
    RtNat32 state = 0, changed = 0;
    RtInt32 x = 0, y = 0;
    EXPECT_EQ(RiDriverNextPointingDevice(drv, &state, &x, &y, &changed), 16u);
    EXPECT_FALSE(WnIsWindow(own));
    // The next image makes a new window of the same size.
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 159, 0, 119), 0u);
    WnWindow again = (WnWindow)getControl(RI_CONTROL_DRIVER_WINDOW).u.ptr;
    ASSERT_NE(again, nullptr);
    WnRect r{};
    WnGetClientRect(again, &r);
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 120);
}

} // namespace

namespace {

// Child mode: the driver makes a child window inside the host at the
// offsets and draws into it; the display end destroys it, the host stays.
TEST_F(InputTest, ChildModeDrawsIntoAChildOfTheHost) {
    start(32);
    host = makeHost(320, 240);
    setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
    setControl(RI_CONTROL_DRIVER_MAKE_CHILD, makeNat32(1, RI_TYPE_BOOLEAN));
    setControl(RI_CONTROL_DRIVER_XOFFSET, makeNat32(20));
    setControl(RI_CONTROL_DRIVER_YOFFSET, makeNat32(10));
    setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32(100));
    setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32(80));
    ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
    ASSERT_EQ(RiDriverImageBegin(drv, 0, 99, 0, 79), 0u);
    WnWindow child = (WnWindow)getControl(RI_CONTROL_DRIVER_WINDOW).u.ptr;
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child, host);
    EXPECT_EQ(WnGetParent(child), host);
    WnRect r{};
    ASSERT_NE(WnGetClientRect(child, &r), 0);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 80);
    std::vector<RtInt32> row(100, 0x80FF40);
    for (int y = 0; y < 80; ++y) ASSERT_EQ(RiDriverScanIndex(drv, y, row.data()), 0u);
    const std::vector<uint32_t> px = surface(child, 100, 80);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0x80FF40u);
    EXPECT_EQ(px[79 * 100 + 99] & 0xFFFFFF, 0x80FF40u);
    ASSERT_EQ(RiDriverDisplayEnd(drv), 0u);
    EXPECT_FALSE(WnIsWindow(child));
    EXPECT_TRUE(WnIsWindow(host));
}

// Dragging the right border of the own window to a smaller width changes
// its height in proportion.
TEST_F(OwnWindowTest, RightBorderDragKeepsTheAspectRatio) {
    WnRect outer{};
    ASSERT_NE(WnGetWindowRect(own, &outer), 0);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    WnSendMessage(own, WN_WM_NCLBUTTONDOWN, WN_HTRIGHT, 0);
    WnWindowPos pos{own, nullptr, outer.left, outer.top, w - 80, h, 0};
    WnSendMessage(own, WN_WM_WINDOWPOSCHANGING, 0, (WnLParam)&pos);
    WnRect client{};
    WnGetClientRect(own, &client);
    const int frameW = w - 160, frameH = h - 120;
    EXPECT_EQ(pos.cx, w - 80);
    EXPECT_EQ(pos.cy, (w - 80 - frameW) * 120 / 160 + frameH);
    WnSendMessage(own, WN_WM_NCLBUTTONUP, WN_HTRIGHT, 0);
    // Dragging by the caption moves the window without sizing it.
    WnSendMessage(own, WN_WM_NCLBUTTONDOWN, WN_HTCAPTION, 0);
    WnWindowPos move{own, nullptr, outer.left + 5, outer.top, w - 10, h, 0};
    WnSendMessage(own, WN_WM_WINDOWPOSCHANGING, 0, (WnLParam)&move);
    EXPECT_TRUE(move.flags & WN_SWP_NOSIZE);
}

} // namespace
