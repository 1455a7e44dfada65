// Frame windows: bars docked in rows along the frame's edges, a bar
// floated into a small frame of its own and docked back, a bar dragged
// with scripted mouse input, and the status-bar prompts of commands.
#include <gtest/gtest.h>

#include <string>

#include "quarnwincls.h"
#include "wcbars.h"

namespace frametest {

// A bar of a fixed size along a horizontal edge (turned on a vertical one).
class SizedBar : public WcControlBar {
public:
    SizedBar(int length, int thickness) : m_length(length), m_thickness(thickness) {}
    bool Make(WcWnd *parent, uint32_t id) {
        m_dwStyle = WC_CBRS_ALIGN_TOP;
        if (!WcWnd::Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 10, 10}, parent, id)) return false;
        EnableDocking(WC_CBRS_ALIGN_ANY);
        return true;
    }
    WnSize CalcFixedLayout(bool, bool horz) override {
        return horz ? WnSize{m_length, m_thickness} : WnSize{m_thickness, m_length};
    }

private:
    int m_length, m_thickness;
};

// The window rectangle of w in the frame's client coordinates.
WnRect inFrame(WcWnd *frame, WcWnd *w) {
    WnRect r{};
    w->GetWindowRect(&r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(frame->m_hWnd, &a);
    WnScreenToClient(frame->m_hWnd, &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

// The top of the client area the bars leave.
int freeTop(WcFrameWnd *frame) {
    WnRect left{};
    frame->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST, WC_REPOS_QUERY, &left);
    return left.top;
}

struct FrameFixture : ::testing::Test {
    WcFrameWnd *frame = nullptr;
    WnWindow frameWindow = nullptr;
    void SetUp() override {
        frame = new WcFrameWnd;
        ASSERT_TRUE(frame->Create("frame", WN_WS_OVERLAPPEDWINDOW, WnRect{20, 20, 420, 320}, nullptr, 0, 0));
        frameWindow = frame->m_hWnd;
        frame->EnableDocking(WC_CBRS_ALIGN_ANY);
    }
    void TearDown() override {
        // The frame deletes itself with its window, and its bars with it.
        if (WnIsWindow(frameWindow)) WnDestroyWindow(frameWindow);
    }
    SizedBar *bar(int length, int thickness, uint32_t id) {
        auto *b = new SizedBar(length, thickness);
        b->m_bAutoDelete = true;
        EXPECT_TRUE(b->Make(frame, id));
        return b;
    }
};

TEST_F(FrameFixture, BarsDockedBesideEachOtherShareOneRow) {
    SizedBar *a = bar(60, 20, 0xE880), *b = bar(80, 20, 0xE881), *c = bar(40, 24, 0xE882);
    frame->DockControlBar(a, WC_IDW_DOCKBAR_TOP);
    // Each next bar at a rectangle that starts where the one before ends.
    WcControlBar *order[] = {a, b, c};
    for (int i = 1; i < 3; ++i) {
        WnRect prev{};
        order[i - 1]->GetWindowRect(&prev);
        WnRect at{prev.right, prev.top, prev.right + 10, prev.bottom};
        frame->DockControlBar(order[i], WC_IDW_DOCKBAR_TOP, &at);
    }
    frame->RecalcLayout();
    struct Case { WcControlBar *bar; WnRect rect; } cases[] = {
        {a, {0, 0, 60, 20}}, {b, {60, 0, 140, 20}}, {c, {140, 0, 180, 24}},
    };
    for (const Case &k : cases) {
        WnRect r = inFrame(frame, k.bar);
        EXPECT_EQ(r.left, k.rect.left);
        EXPECT_EQ(r.top, k.rect.top);
        EXPECT_EQ(r.right, k.rect.right);
        EXPECT_EQ(r.bottom, k.rect.bottom);
        EXPECT_EQ(k.bar->m_pDockBar, frame->GetDockBar(WC_IDW_DOCKBAR_TOP));
        EXPECT_EQ(k.bar->GetBarStyle() & WC_CBRS_ALIGN_ANY, (uint32_t)WC_CBRS_ALIGN_TOP);
    }
    EXPECT_EQ(frame->GetDockBar(WC_IDW_DOCKBAR_TOP)->GetDockedCount(), 3);
    EXPECT_EQ(freeTop(frame), 24);   // one row, as thick as its thickest bar
    EXPECT_EQ(frame->GetControlBar(0xE881), b);

    // Docked without a rectangle a bar opens a row of its own.
    SizedBar *d = bar(30, 16, 0xE883);
    frame->DockControlBar(d, WC_IDW_DOCKBAR_TOP);
    EXPECT_EQ(freeTop(frame), 40);
    EXPECT_EQ(inFrame(frame, d).top, 24);
}

TEST_F(FrameFixture, AFloatedBarLivesInASmallFrameAndGivesTheClientAreaBack) {
    SizedBar *a = bar(60, 20, 0xE880);
    frame->DockControlBar(a, WC_IDW_DOCKBAR_TOP);
    frame->RecalcLayout();
    EXPECT_EQ(freeTop(frame), 20);

    frame->FloatControlBar(a, WnPoint{300, 200});
    ASSERT_NE(a->m_pDockBar, nullptr);
    EXPECT_TRUE(a->IsFloating());
    WnWindow miniWindow = WnGetParent(a->m_pDockBar->m_hWnd);
    auto *mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd, WcWnd::FromHandlePermanent(miniWindow));
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(WnGetWindow(miniWindow, WN_GW_OWNER), frameWindow);
    WnRect r{}, client{};
    mini->GetWindowRect(&r);
    mini->GetClientRect(&client);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(client.right, 60);
    EXPECT_EQ(client.bottom, 20);
    EXPECT_EQ(freeTop(frame), 0);
    EXPECT_EQ(frame->GetDockBar(WC_IDW_DOCKBAR_TOP)->GetDockedCount(), 0);

    // Docked again, the small frame goes.
    frame->DockControlBar(a, WC_IDW_DOCKBAR_TOP);
    EXPECT_FALSE(WnIsWindow(miniWindow));
    EXPECT_FALSE(a->IsFloating());
    EXPECT_EQ(freeTop(frame), 20);
}

TEST_F(FrameFixture, DraggingABarFloatsItAndDraggingItBackDocksIt) {
    frame->ShowWindow(WN_SW_SHOW);
    SizedBar *a = bar(60, 20, 0xE880);
    frame->DockControlBar(a, WC_IDW_DOCKBAR_TOP);
    frame->RecalcLayout();
    // Pressed at (5, 5) of the bar, released in the middle of the frame's
    // client area: away from every edge, so it floats.
    WnPoint start{5, 5};
    WnClientToScreen(a->m_hWnd, &start);
    WnTestInjectMouse(a->m_hWnd, WN_WM_MOUSEMOVE, 100, 100, WN_MK_LBUTTON);
    WnTestInjectMouse(a->m_hWnd, WN_WM_LBUTTONUP, 150, 150, 0);
    EXPECT_TRUE(a->StartDrag(start));
    EXPECT_TRUE(a->IsFloating());
    EXPECT_EQ(WnGetCapture(), nullptr);
    EXPECT_EQ(freeTop(frame), 0);

    // From the small frame back to the frame's top edge.
    WnPoint from{5, 5};
    WnClientToScreen(a->m_hWnd, &from);
    WnPoint top{40, 2};
    WnClientToScreen(frameWindow, &top);
    WnPoint inBar = top;
    WnScreenToClient(a->m_hWnd, &inBar);
    WnTestInjectMouse(a->m_hWnd, WN_WM_LBUTTONUP, inBar.x, inBar.y, 0);
    EXPECT_TRUE(a->StartDrag(from));
    EXPECT_FALSE(a->IsFloating());
    EXPECT_EQ(a->m_pDockBar, frame->GetDockBar(WC_IDW_DOCKBAR_TOP));
    EXPECT_EQ(freeTop(frame), 20);

    // Escape leaves the bar where it is.
    WnTestInjectKey(a->m_hWnd, WN_WM_KEYDOWN, WN_VK_ESCAPE, 0);
    EXPECT_FALSE(a->StartDrag(from));
    EXPECT_FALSE(a->IsFloating());
}

TEST_F(FrameFixture, PromptsShowTheCommandTextUpToItsNewlineInTheStatusBar) {
    static const char text[] = "string 4001 \"Opens a file\\nOpen\"\nstring 4002 \"Saves\"\n";
    WnInstance module = WnLoadResourceModuleFromText(text, (size_t)-1, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    WnInstance saved = WcGetResourceHandle();
    WcSetResourceHandle(module);
    WnWindow status = WnCreateWindow(0, "msctls_statusbar32", "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 0, 0,
                                     frameWindow, (void *)(uintptr_t)WC_IDW_STATUS_BAR, nullptr, nullptr);
    ASSERT_NE(status, nullptr);
    auto pane0 = [&]() {
        char buffer[256] = {};
        WnSendMessage(status, WN_SB_GETTEXT, 0, (WnLParam)buffer);
        return std::string(buffer);
    };
    EXPECT_EQ(frame->SendMessage(WC_WM_SETMESSAGESTRING, 4001, 0), 0);
    EXPECT_EQ(pane0(), "Opens a file");
    EXPECT_EQ(frame->m_nIDLastMessage, 4001u);
    EXPECT_EQ(frame->SendMessage(WC_WM_SETMESSAGESTRING, 4002, 0), 4001);
    EXPECT_EQ(pane0(), "Saves");
    // A text given with the message is shown as it is.
    frame->SendMessage(WC_WM_SETMESSAGESTRING, 0, (WnLParam) "as given");
    EXPECT_EQ(pane0(), "as given");

    // Menu selection follows the highlighted item; a pop-up clears it,
    // the closed menu goes back to the idle prompt.
    frame->SendMessage(WN_WM_MENUSELECT, WN_MAKELPARAM(4001, WN_MF_HILITE), 1);
    EXPECT_EQ(frame->m_nIDTracking, 4001u);
    EXPECT_EQ(pane0(), "Opens a file");
    frame->SendMessage(WN_WM_MENUSELECT, WN_MAKELPARAM(0, WN_MF_POPUP), 1);
    EXPECT_EQ(frame->m_nIDTracking, 0u);
    frame->SendMessage(WN_WM_MENUSELECT, WN_MAKELPARAM(WN_SC_MOVE, WN_MF_HILITE), 1);
    EXPECT_EQ(frame->m_nIDTracking, (uint32_t)WC_IDS_SCFIRST + 1);
    frame->SendMessage(WN_WM_MENUSELECT, WN_MAKELPARAM(0, 0xFFFF), 0);
    EXPECT_EQ(frame->m_nIDLastMessage, (uint32_t)WC_IDS_IDLEMESSAGE);
    EXPECT_EQ(pane0(), "Ready");

    WcSetResourceHandle(saved);
    WnFreeResourceModule(module);
}

// A frame whose update handler disables a command does not carry it out.
class CommandFrame : public WcFrameWnd {
public:
    int runs = 0;
    bool enabled = true;
    void OnRun() { ++runs; }
    void OnUpdateRun(WcCmdUI *ui) { ui->Enable(enabled); }
    WC_DECLARE_MESSAGE_MAP()
};

WC_BEGIN_MESSAGE_MAP(CommandFrame, WcFrameWnd)
    WC_ON_COMMAND(4100, OnRun)
    WC_ON_UPDATE_COMMAND_UI(4100, OnUpdateRun)
WC_END_MESSAGE_MAP()

TEST(WinclsFrame, ADisabledMenuCommandIsNotCarriedOutAndTheFrameGoesWithItsWindow) {
    auto *frame = new CommandFrame;
    ASSERT_TRUE(frame->Create("commands", WN_WS_OVERLAPPEDWINDOW, WnRect{0, 0, 200, 100}, nullptr, 0, 0));
    WnWindow h = frame->m_hWnd;
    frame->SendMessage(WN_WM_COMMAND, 4100, 0);
    EXPECT_EQ(frame->runs, 1);
    frame->enabled = false;
    frame->SendMessage(WN_WM_COMMAND, 4100, 0);
    EXPECT_EQ(frame->runs, 1);
    // WM_CLOSE destroys the window and the object (ASan sees a leak or a
    // double free otherwise).
    WnSendMessage(h, WN_WM_CLOSE, 0, 0);
    EXPECT_FALSE(WnIsWindow(h));
    EXPECT_EQ(WcWnd::FromHandlePermanent(h), nullptr);
}

}   // namespace frametest
