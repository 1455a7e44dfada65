// Scroll windows of the split-tree layout: a widget whose scroll size does
// not fit its cell moves into a scroll window with the bars it needs and
// their ranges; the bars' codes scroll its window by the difference (the
// final thumb position does not), vertical scrolls are told to the
// children; the scroll window goes at the pass after the one that stopped
// needing it (fitting again, removal, replacement, activation) and tells
// its parent before and after its destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace scrollwndtest {

// A widget's window that records the framework messages it is told.
class ContentWindow : public WcWnd {
public:
    std::vector<std::string> heard;
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) {
        const auto *block = reinterpret_cast<const RtMessageGeneral *>(wp);
        if ((uint32_t)lp == RFM_ID_PARENTNOTIFY && block)
            heard.push_back(std::to_string(block->a) + ":" + std::to_string(block->b) + ":" + std::to_string(block->c));
        return 0;
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(ContentWindow, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

// The laid-out window: records the entity-changed updates of its children.
class Owner : public WcWnd, public RcMsgMap {
public:
    std::vector<uint32_t> updates;
    WcWnd *Window() override { return this; }
    RtStatus RFM_UpdateEntityChanged(RtEntity *, uint32_t code) override {
        updates.push_back(code);
        return 0;
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(Owner, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct Content {
    RcWidget widget{40};
    ContentWindow window;
    Content(WcWnd &owner, int id, int scrollWidth, int scrollHeight) {
        EXPECT_TRUE(window.Create(nullptr, "content", WN_WS_VISIBLE, WnRect{0, 0, 1, 1}, &owner, (uint32_t)id));
        widget.SetWindow(&window);
        widget.SetStyle(0x1 | 0x20);
        widget.SetScrollWindowSize(RcRect(0, 0, scrollWidth, scrollHeight));
        widget.SetScrollWindowStep(7);
    }
    ~Content() { widget.Reset(); }
    WnWindow parent() const { return WnGetParent(window.m_hWnd); }
    WnRect rect() const {   // in the parent's client coordinates
        WnRect r{};
        window.GetWindowRect(&r);
        WnPoint a{r.left, r.top}, b{r.right, r.bottom};
        WnScreenToClient(parent(), &a);
        WnScreenToClient(parent(), &b);
        return WnRect{a.x, a.y, b.x, b.y};
    }
};

class FwScrollWnd : public FwApplication {
protected:
    Owner owner;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr, 0));
    }
};

constexpr int kBar = 17;   // SM_CXVSCROLL, SM_CYHSCROLL

TEST_F(FwScrollWnd, AWidgetTooBigScrollsInItsCell) {
    struct Case {
        const char *name;
        int scrollWidth, scrollHeight;
        int bar;                   // the one bar needed
        int rangeMax;
        WnRect widget;             // in the scroll window
        WnRect client;             // of the scroll window
    } cases[] = {
        {"wider than the cell", 1000, 0, WN_SB_HORZ, 3 * kBar + 700, {0, 0, 1000, 200 - kBar}, {0, 0, 300, 200 - kBar}},
        {"higher than the cell", 0, 500, WN_SB_VERT, 3 * kBar + 300, {0, 0, 300 - kBar, 500}, {0, 0, 300 - kBar, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcWndMgr mgr;
        ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
        Content a(owner, 1, c.scrollWidth, c.scrollHeight);
        ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, RC_PLACE_SCROLL, 0), 0u);
        ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
        const WnWindow sw = a.parent();
        ASSERT_NE(sw, owner.m_hWnd);
        EXPECT_EQ(WnGetParent(sw), owner.m_hWnd);
        EXPECT_TRUE(a.window.heard.empty()) << "sizing the scroll window tells its children nothing";
        WnRect r{};
        WnGetClientRect(sw, &r);
        EXPECT_EQ(r.right, c.client.right);
        EXPECT_EQ(r.bottom, c.client.bottom);
        WnRect at = a.rect();
        EXPECT_EQ(at.left, 0);
        EXPECT_EQ(at.top, 0);
        EXPECT_EQ(at.right, c.widget.right);
        EXPECT_EQ(at.bottom, c.widget.bottom);
        WnScrollInfo si{sizeof(WnScrollInfo), WN_SIF_ALL, -1, -1, 0, -1, 0};
        ASSERT_NE(WnGetScrollInfo(sw, c.bar, &si), 0);
        EXPECT_EQ(si.nMin, 0);
        EXPECT_EQ(si.nMax, c.rangeMax);
        EXPECT_EQ(si.nPage, 40u);
        EXPECT_EQ(si.nPos, 0);
        const uint32_t other = c.bar == WN_SB_HORZ ? WN_WS_VSCROLL : WN_WS_HSCROLL;
        EXPECT_EQ(WnGetWindowStyle(sw) & other, 0u) << "the other bar is hidden";

        // Each code from the position before: lines by the step (7), pages
        // by 40, tracking to the thumb; the final thumb position moves
        // nothing; the range keeps the position inside.
        struct Step {
            int code, thumb, position;
        } steps[] = {
            {WN_SB_LINEDOWN, 0, 7}, {WN_SB_PAGEDOWN, 0, 47}, {WN_SB_THUMBTRACK, 300, 300},
            {WN_SB_THUMBPOSITION, 100, 300}, {WN_SB_LINEUP, 0, 293}, {WN_SB_PAGEUP, 0, 253},
            {WN_SB_ENDSCROLL, 0, 253}, {WN_SB_THUMBTRACK, 0, 0}, {WN_SB_LINEUP, 0, 0},
        };
        const uint32_t message = c.bar == WN_SB_HORZ ? WN_WM_HSCROLL : WN_WM_VSCROLL;
        for (const Step &s : steps) {
            SCOPED_TRACE(s.code);
            a.window.heard.clear();
            WnSendMessage(sw, message, WN_MAKEWPARAM(s.code, s.thumb), 0);
            EXPECT_EQ(WnGetScrollPos(sw, c.bar), s.position);
            at = a.rect();
            EXPECT_EQ(c.bar == WN_SB_HORZ ? at.left : at.top, -s.position);
            // Vertical scrolls are told to the children (type 2, the code
            // and the position); horizontal ones are not.
            if (c.bar == WN_SB_VERT) {
                ASSERT_EQ(a.window.heard.size(), 1u);
                EXPECT_EQ(a.window.heard[0], "2:" + std::to_string(s.code) + ":" + std::to_string(s.position));
            } else {
                EXPECT_TRUE(a.window.heard.empty());
            }
        }
        // A press on the bar's far arrow (the user, scripted: released at
        // once) scrolls by a line.
        WnTestSetDragScript([](const WnDragScriptInfo *, WnDragScriptStep *, void *) { return (int)WN_DRAG_DROP; },
                            nullptr);
        const WnPoint arrow = c.bar == WN_SB_HORZ ? WnPoint{300 - 5, 200 - kBar / 2} : WnPoint{300 - kBar / 2, 200 - 5};
        WnTestInjectMouse(sw, WN_WM_LBUTTONDOWN, arrow.x, arrow.y, WN_MK_LBUTTON);
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        WnTestSetDragScript(nullptr, nullptr);
        // The button comes up again, so that later tests do not find it held.
        WnTestInjectMouse(sw, WN_WM_LBUTTONUP, arrow.x, arrow.y, 0);
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        EXPECT_EQ(WnGetScrollPos(sw, c.bar), 7);
        at = a.rect();
        EXPECT_EQ(c.bar == WN_SB_HORZ ? at.left : at.top, -7);
        mgr.RemoveWidget(&a.widget, 0);
    }
}

TEST_F(FwScrollWnd, TheScrollWindowGoesAtThePassAfter) {
    enum Way { FITS, REMOVED, REPLACED, ACTIVATED };
    struct Case {
        const char *name;
        Way way;
    } cases[] = {{"the cell grows to fit", FITS}, {"the widget is removed", REMOVED},
                 {"the widget is replaced", REPLACED}, {"the window is activated", ACTIVATED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        owner.MoveWindow(0, 0, 300, 200, true);
        RcWndMgr mgr;
        ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
        Content a(owner, 1, 1000, 0), b(owner, 2, 0, 0);
        ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, RC_PLACE_SCROLL, 0), 0u);
        ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
        mgr.ReDraw(nullptr, 0);   // a pass that still needs it keeps it
        const WnWindow sw = a.parent();
        ASSERT_NE(sw, owner.m_hWnd);
        owner.updates.clear();
        switch (c.way) {
        case FITS:
            owner.MoveWindow(0, 0, 1100, 200, true);
            mgr.ReDraw(nullptr, 0);
            break;
        case REMOVED: mgr.RemoveWidget(&a.widget, 0); break;
        case REPLACED: mgr.ReplaceWidget(&b.widget, &a.widget); break;
        case ACTIVATED: mgr.PreSetActive(); break;
        }
        // Out of the scroll window at once; the scroll window stays,
        // hidden, until the next pass.
        EXPECT_EQ(a.parent(), owner.m_hWnd);
        EXPECT_EQ(b.parent(), owner.m_hWnd);
        EXPECT_TRUE(WnIsWindow(sw));
        EXPECT_FALSE(WnGetWindowStyle(sw) & WN_WS_VISIBLE);
        EXPECT_TRUE(owner.updates.empty());
        mgr.ReDraw(nullptr, 0);
        EXPECT_FALSE(WnIsWindow(sw));
        EXPECT_EQ(owner.updates, (std::vector<uint32_t>{0x20000000u, 0x40000000u}));
        if (c.way == FITS) EXPECT_EQ(a.rect().right, 1100);
        if (c.way == REPLACED) EXPECT_EQ(b.rect().right, 300);
        // Still too big after activation: a new scroll window holds it.
        if (c.way == ACTIVATED) EXPECT_NE(a.parent(), owner.m_hWnd);
        mgr.RemoveWidget(&a.widget, 0);
        mgr.RemoveWidget(&b.widget, 0);
    }
}

// A widget that is not shown takes its scroll window out of sight with it.
TEST_F(FwScrollWnd, AHiddenWidgetHidesItsScrollWindow) {
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
    Content a(owner, 1, 1000, 0);
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, RC_PLACE_SCROLL, 0), 0u);
    ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
    const WnWindow sw = a.parent();
    ASSERT_NE(sw, owner.m_hWnd);
    a.widget.SetStyle(0x20);   // not visible
    mgr.ReDraw(nullptr, 0);
    EXPECT_FALSE(WnGetWindowStyle(sw) & WN_WS_VISIBLE);
    a.widget.SetStyle(0x1 | 0x20);
    mgr.ReDraw(nullptr, 1);
    EXPECT_EQ(a.parent(), sw);
    EXPECT_TRUE(WnGetWindowStyle(sw) & WN_WS_VISIBLE);
    EXPECT_TRUE(WnGetWindowStyle(a.window.m_hWnd) & WN_WS_VISIBLE);
}

// The manager going takes its widgets out of their scroll windows.
TEST_F(FwScrollWnd, TheManagerGoingFreesItsScrollWindows) {
    Content a(owner, 1, 1000, 800);
    {
        RcWndMgr mgr;
        ASSERT_EQ(mgr.Initialise(&owner, 0, 0), 0u);
        ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, RC_PLACE_SCROLL, 0), 0u);
        ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
        const WnWindow sw = a.parent();
        ASSERT_NE(sw, owner.m_hWnd);
        // Both bars: each range has the fourth bar width.
        int lo = 0, hi = 0;
        WnGetScrollRange(sw, WN_SB_HORZ, &lo, &hi);
        EXPECT_EQ(hi, 4 * kBar + 700);
        WnGetScrollRange(sw, WN_SB_VERT, &lo, &hi);
        EXPECT_EQ(hi, 4 * kBar + 600);
        EXPECT_EQ(a.rect().right, 1000 - kBar);
        EXPECT_EQ(a.rect().bottom, 800 - kBar);
    }
    EXPECT_EQ(a.parent(), owner.m_hWnd);
    EXPECT_EQ(owner.updates, (std::vector<uint32_t>{0x20000000u, 0x40000000u}));
}

}   // namespace scrollwndtest
