// Minimised and maximised windows: ShowWindow's changes of state with
// their WM_SIZE kinds, the normal position kept meanwhile and read back
// through the placement with the minimised and maximised positions, the
// placement set while minimised; WM_GETMINMAXINFO asked before sizing, its
// tracking sizes keeping a top-level window's size, its maximised
// rectangle; bringing a window to the top below the top-most band.
#include <string>
#include <vector>

#include "winenv.h"

namespace placement_state_test {

void drain() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

// What the test window was told, and the tracking sizes it answers.
struct Told {
    std::string trace;
    bool limit = false;
    WnMinMaxInfo answer{};
};
Told told;

WnResult placementProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    auto add = [](const std::string &s) {
        if (!told.trace.empty()) told.trace += ' ';
        told.trace += s;
    };
    switch (m) {
    case WN_WM_GETMINMAXINFO:
        add("minmax");
        if (told.limit) *(WnMinMaxInfo *)lp = told.answer;
        return 0;
    case WN_WM_WINDOWPOSCHANGING: add("changing"); break;
    case WN_WM_SIZE: add("size" + std::to_string(wp)); break;
    default: break;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

struct TestWindow {
    WnWindow w = nullptr;
    TestWindow(uint32_t style, int x, int y, int cx, int cy, WnWindow parent = nullptr) {
        wintest::registerClass("test_placement_state", placementProc);
        w = WnCreateWindow(0, "test_placement_state", "placement", style, x, y, cx, cy, parent, nullptr, nullptr,
                           nullptr);
        EXPECT_NE(w, nullptr);
        told = Told{};
    }
    ~TestWindow() {
        WnDestroyWindow(w);
        drain();
    }
};

bool operator==(const WnRect &a, const WnRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string str(const WnRect &r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}
WnRect windowRect(WnWindow w) {
    WnRect r{};
    WnGetWindowRect(w, &r);
    return r;
}
WnWindowPlacement placementOf(WnWindow w) {
    WnWindowPlacement p{};
    p.length = sizeof p;
    EXPECT_TRUE(WnGetWindowPlacement(w, &p));
    return p;
}
WnRect workArea() {
    WnRect r{};
    EXPECT_TRUE(WnSystemParametersInfo(WN_SPI_GETWORKAREA, 0, &r, 0));
    return r;
}

TEST(WinPlacementState, ShowCommandsMinimiseMaximiseAndRestore) {
    const WnRect work = workArea();
    EXPECT_EQ(str(work), "0,0," + std::to_string(WnGetSystemMetrics(WN_SM_CXSCREEN)) + "," +
                             std::to_string(WnGetSystemMetrics(WN_SM_CYSCREEN)));
    TestWindow t(WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 100, 80, 300, 200);
    const WnRect normal{100, 80, 400, 280};
    const WnRect away{-32000, -32000, -32000 + WnGetSystemMetrics(WN_SM_CXMINIMIZED),
                      -32000 + WnGetSystemMetrics(WN_SM_CYMINIMIZED)};
    struct Step {
        int command;
        const char *trace;   // what the window was told
        int iconic, zoomed;
        WnRect rect;
        uint32_t showCmd, flags;
    } steps[] = {
        {WN_SW_MAXIMIZE, "minmax changing size2", 0, 1, work, WN_SW_SHOWMAXIMIZED, 0},
        {WN_SW_MINIMIZE, "changing size1", 1, 0, away, WN_SW_SHOWMINIMIZED, WN_WPF_RESTORETOMAXIMIZED},
        {WN_SW_RESTORE, "minmax changing size2", 0, 1, work, WN_SW_SHOWMAXIMIZED, 0},   // maximised again
        {WN_SW_SHOWMAXIMIZED, "", 0, 1, work, WN_SW_SHOWMAXIMIZED, 0},               // no change
        {WN_SW_RESTORE, "changing size0", 0, 0, normal, WN_SW_SHOWNORMAL, 0},
        {WN_SW_SHOWMINIMIZED, "changing size1", 1, 0, away, WN_SW_SHOWMINIMIZED, 0},
        {WN_SW_SHOWNORMAL, "changing size0", 0, 0, normal, WN_SW_SHOWNORMAL, 0},
    };
    for (const Step &s : steps) {
        told.trace.clear();
        WnShowWindow(t.w, s.command);
        SCOPED_TRACE(s.command);
        EXPECT_EQ(told.trace, s.trace);
        EXPECT_EQ(WnIsIconic(t.w), s.iconic);
        EXPECT_EQ(WnIsZoomed(t.w), s.zoomed);
        uint32_t style = WnGetWindowStyle(t.w);
        EXPECT_EQ((style & WN_WS_MINIMIZE) != 0, s.iconic != 0);
        EXPECT_EQ((style & WN_WS_MAXIMIZE) != 0, s.zoomed != 0);
        EXPECT_NE(style & WN_WS_VISIBLE, 0u);
        EXPECT_EQ(str(windowRect(t.w)), str(s.rect));
        WnRect client{};
        WnGetClientRect(t.w, &client);
        EXPECT_EQ(client.right == 0 && client.bottom == 0, s.iconic != 0) << str(client);
        WnWindowPlacement p = placementOf(t.w);
        EXPECT_EQ(p.showCmd, s.showCmd);
        EXPECT_EQ(p.flags, s.flags);
        EXPECT_EQ(str(p.rcNormalPosition), str(normal));   // kept while minimised or maximised
        EXPECT_EQ(p.ptMaxPosition.x, work.left);
        EXPECT_EQ(p.ptMaxPosition.y, work.top);
        if (s.iconic) EXPECT_EQ(p.ptMinPosition.x, -32000);
    }
    // A hidden window is minimised and shown by the same command; the style
    // cannot change the state.
    WnShowWindow(t.w, WN_SW_HIDE);
    WnShowWindow(t.w, WN_SW_MINIMIZE);
    EXPECT_TRUE(WnIsIconic(t.w));
    EXPECT_TRUE(WnIsWindowVisible(t.w));
    WnSetWindowLongPtr(t.w, WN_GWL_STYLE, (intptr_t)(WnGetWindowStyle(t.w) & ~WN_WS_MINIMIZE));
    EXPECT_TRUE(WnIsIconic(t.w));
    // Made maximised.
    TestWindow made(WN_WS_OVERLAPPEDWINDOW | WN_WS_MAXIMIZE | WN_WS_VISIBLE, 10, 10, 50, 50);
    EXPECT_TRUE(WnIsZoomed(made.w));
    EXPECT_EQ(str(windowRect(made.w)), str(work));
    EXPECT_EQ(str(placementOf(made.w).rcNormalPosition), "10,10,60,60");
}

TEST(WinPlacementState, PlacementSetWhileMinimisedAppliesOnRestore) {
    TestWindow t(WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 100, 80, 300, 200);
    WnWindowPlacement p = placementOf(t.w);
    EXPECT_EQ(p.ptMinPosition.x, -1);
    EXPECT_EQ(p.ptMaxPosition.y, -1);
    // Maximised from the placement, with a new normal position.
    p.showCmd = WN_SW_SHOWMAXIMIZED;
    p.rcNormalPosition = WnRect{20, 30, 220, 130};
    ASSERT_TRUE(WnSetWindowPlacement(t.w, &p));
    EXPECT_TRUE(WnIsZoomed(t.w));
    EXPECT_EQ(str(placementOf(t.w).rcNormalPosition), "20,30,220,130");
    // Minimised at a position of its own, restoring to maximised, and a
    // normal position taken only when it is restored.
    p.flags = WN_WPF_SETMINPOSITION | WN_WPF_RESTORETOMAXIMIZED;
    p.showCmd = WN_SW_SHOWMINIMIZED;
    p.ptMinPosition = WnPoint{50, 60};
    p.rcNormalPosition = WnRect{40, 50, 140, 150};
    ASSERT_TRUE(WnSetWindowPlacement(t.w, &p));
    EXPECT_TRUE(WnIsIconic(t.w));
    WnRect r = windowRect(t.w);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    WnWindowPlacement q = placementOf(t.w);
    EXPECT_EQ(q.flags, (uint32_t)WN_WPF_RESTORETOMAXIMIZED);
    EXPECT_EQ(q.ptMinPosition.x, 50);
    EXPECT_EQ(str(q.rcNormalPosition), "40,50,140,150");
    WnShowWindow(t.w, WN_SW_RESTORE);
    EXPECT_TRUE(WnIsZoomed(t.w));
    WnShowWindow(t.w, WN_SW_RESTORE);
    EXPECT_EQ(str(windowRect(t.w)), "40,50,140,150");
    // A child's placement is in its parent's client coordinates; maximised
    // it fills the parent's client area.
    TestWindow child(WN_WS_CHILD | WN_WS_VISIBLE, 5, 6, 30, 20, t.w);
    WnShowWindow(child.w, WN_SW_SHOWMAXIMIZED);
    WnRect parentClient{};
    WnGetClientRect(t.w, &parentClient);
    EXPECT_EQ(str(placementOf(child.w).rcNormalPosition), "5,6,35,26");
    WnRect childRect = windowRect(child.w);
    WnPoint origin{0, 0};
    WnClientToScreen(t.w, &origin);
    EXPECT_EQ(str(childRect), str(WnRect{origin.x, origin.y, origin.x + parentClient.right, origin.y + parentClient.bottom}));
}

TEST(WinPlacementState, TrackingSizesKeepATopLevelWindowsSize) {
    TestWindow t(WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 100, 80, 300, 200);
    told.limit = true;
    told.answer.minTrackSize = WnPoint{200, 150};
    told.answer.maxTrackSize = WnPoint{400, 300};
    told.answer.maxPosition = WnPoint{10, 20};
    told.answer.maxSize = WnPoint{500, 500};
    struct Case {
        int cx, cy, wantX, wantY;
    } cases[] = {{100, 100, 200, 150}, {1000, 1000, 400, 300}, {300, 250, 300, 250}, {50, 280, 200, 280}};
    for (const Case &c : cases) {
        told.trace.clear();
        ASSERT_TRUE(WnMoveWindow(t.w, 100, 80, c.cx, c.cy, 1));
        WnRect r = windowRect(t.w);
        EXPECT_EQ(r.right - r.left, c.wantX) << c.cx;
        EXPECT_EQ(r.bottom - r.top, c.wantY) << c.cy;
        EXPECT_EQ(told.trace.rfind("changing minmax", 0), 0u) << told.trace;   // asked before the change
    }
    // A move alone asks nothing; a child is not kept.
    told.trace.clear();
    WnSetWindowPos(t.w, nullptr, 120, 90, 0, 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER);
    EXPECT_EQ(told.trace, "changing");
    TestWindow child(WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 10, 10, t.w);
    told.limit = true;
    told.answer = WnMinMaxInfo{{0, 0}, {500, 500}, {10, 20}, {200, 150}, {400, 300}};
    WnMoveWindow(child.w, 0, 0, 20, 20, 1);
    WnRect cr = windowRect(child.w);
    EXPECT_EQ(cr.right - cr.left, 20);
    // Maximised: at the answer's position with its size within the tracking sizes.
    WnShowWindow(t.w, WN_SW_MAXIMIZE);
    EXPECT_EQ(str(windowRect(t.w)), "10,20,410,320");
}

TEST(WinPlacementState, BringToTopStaysBelowTheTopMostBand) {
    TestWindow a(WN_WS_POPUP | WN_WS_VISIBLE, 3000, 3000, 40, 40);
    TestWindow b(WN_WS_POPUP | WN_WS_VISIBLE, 3000, 3000, 40, 40);
    TestWindow c(WN_WS_POPUP | WN_WS_VISIBLE, 3000, 3000, 40, 40);
    const WnPoint at{3010, 3010};
    const uint32_t keep = WN_SWP_NOMOVE | WN_SWP_NOSIZE;
    // Top-most without moving or sizing.
    ASSERT_TRUE(WnSetWindowPos(c.w, WN_HWND_TOPMOST, 0, 0, 0, 0, keep));
    EXPECT_EQ(str(windowRect(c.w)), "3000,3000,3040,3040");
    EXPECT_NE(WnGetWindowLongPtr(c.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    ASSERT_TRUE(WnBringWindowToTop(a.w));
    EXPECT_EQ(WnWindowFromPoint(at), c.w);   // the top-most one stays above
    EXPECT_EQ(WnGetWindow(c.w, WN_GW_HWNDNEXT), a.w);
    ASSERT_TRUE(WnSetWindowPos(c.w, WN_HWND_NOTOPMOST, 0, 0, 0, 0, keep));
    EXPECT_EQ(WnGetWindowLongPtr(c.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    EXPECT_EQ(str(windowRect(c.w)), "3000,3000,3040,3040");
    ASSERT_TRUE(WnBringWindowToTop(b.w));
    EXPECT_EQ(WnWindowFromPoint(at), b.w);
    // A child comes on top of its siblings.
    TestWindow k1(WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 10, 10, a.w), k2(WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 10, 10, a.w);
    EXPECT_EQ(WnGetWindow(a.w, WN_GW_CHILD), k1.w);
    ASSERT_TRUE(WnBringWindowToTop(k2.w));
    EXPECT_EQ(WnGetWindow(a.w, WN_GW_CHILD), k2.w);
    EXPECT_FALSE(WnBringWindowToTop(nullptr));
}

}   // namespace placement_state_test
