// The split-tree layout: cells, splits and cuts read back as window
// geometry through the window layer, splitter drags, removal, hidden cells,
// histories and caption markers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace wndmgrtest {

// A widget with a child window of the owner.
struct Cell {
    RcWidget widget{40};
    WcWnd window;
    Cell(WcWnd &owner, int id) {
        EXPECT_TRUE(window.Create(nullptr, "cell", WN_WS_VISIBLE, WnRect{0, 0, 1, 1}, &owner, (uint32_t)id));
        widget.SetWindow(&window);
        widget.SetStyle(0x1 | 0x20);   // visible, splitable
    }
    ~Cell() { widget.Reset(); }
    WnRect rect(WcWnd &owner) const {
        WnRect r{};
        window.GetWindowRect(&r);
        WnPoint a{r.left, r.top}, b{r.right, r.bottom};
        WnScreenToClient(owner.m_hWnd, &a);
        WnScreenToClient(owner.m_hWnd, &b);
        return WnRect{a.x, a.y, b.x, b.y};
    }
};

class FwWndMgr : public FwApplication {
protected:
    WcWnd owner;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 201, 100, nullptr, 0));
    }
};

TEST_F(FwWndMgr, CutsFollowTheSplitRules) {
    struct Case {
        const char *name;
        bool proportional;
        double split;
        int minWidth;   // of the first widget
        int cut;        // expected right edge of the first widget
        int second;     // expected left edge of the second
    } cases[] = {
        {"pixels, default split", false, 0, 0, 50 - 1, 50 + 1},
        {"half of 201", true, 0.5, 0, 99, 101},
        {"minimum wider than the area", true, 0.5, 300, 201 - 2, 201},
        {"minimum 120", true, 0.5, 120, 120, 122},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcWndMgr mgr;
        ASSERT_EQ(mgr.Initialise(&owner, c.proportional ? 0x10000 : 0, 0), 0u);
        Cell a(owner, 1), b(owner, 2);
        a.widget.SetMinMaxSizes(RcRect(c.minWidth, 0, 0, 0));
        EXPECT_EQ(mgr.AddWidget(&a.widget, &b.widget, RC_PLACE_RIGHT, 0), 0x40000002u);   // relative not in the tree
        ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
        EXPECT_EQ(mgr.AddWidget(&b.widget, nullptr, 0, 0), 0x40000002u);   // the root is taken
        ASSERT_EQ(mgr.AddWidget(&b.widget, &a.widget, RC_PLACE_RIGHT, c.split), 0u);
        ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
        EXPECT_EQ(a.rect(owner).left, 0);
        EXPECT_EQ(a.rect(owner).right, c.cut);
        EXPECT_EQ(b.rect(owner).left, c.second);
        EXPECT_EQ(b.rect(owner).right, 201);
        EXPECT_EQ(b.rect(owner).bottom, 100);
    }
}

TEST_F(FwWndMgr, DragsRemovalHiddenCellsAndHistories) {
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&owner, 0x10000, 0), 0u);
    Cell a(owner, 1), b(owner, 2), c(owner, 3);
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    EXPECT_EQ(mgr.CreateHistory(), nullptr);   // a single cell
    ASSERT_EQ(mgr.AddWidget(&b.widget, &a.widget, RC_PLACE_RIGHT, 0.5), 0u);
    ASSERT_EQ(mgr.AddWidget(&c.widget, &b.widget, RC_PLACE_BOTTOM, 0.25), 0u);
    ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
    EXPECT_EQ(c.rect(owner).top, 25 + 1);   // 0.25 of 100, then the bar
    // Drags beyond either end of the first bar (id 0, over 201 pixels).
    mgr.OnSplitter(0, 1000);
    std::unique_ptr<RcContainerHistory> h(mgr.CreateHistory());
    ASSERT_NE(h, nullptr);
    EXPECT_DOUBLE_EQ(h->GetSplitVal(), (201.0 - 2) / 201);
    mgr.OnSplitter(0, -1000);
    h.reset(mgr.CreateHistory());
    EXPECT_DOUBLE_EQ(h->GetSplitVal(), 2.0 / 201);
    EXPECT_EQ(h->GetLeft(), nullptr);
    ASSERT_NE(h->GetRight(), nullptr);
    EXPECT_DOUBLE_EQ(h->GetRight()->GetSplitVal(), 0.25);
    // A history of another shape copies only the common part.
    RcContainerHistory other(0.6);
    other.NewLeftRight(0.9, 1);
    mgr.ApplyHistory(&other);
    h.reset(mgr.CreateHistory());
    EXPECT_DOUBLE_EQ(h->GetSplitVal(), 0.6);
    EXPECT_DOUBLE_EQ(h->GetRight()->GetSplitVal(), 0.25);
    // Removing one side of a split removes the split: the other fills it.
    ASSERT_EQ(mgr.RemoveWidget(&c.widget, 0), 0u);
    mgr.ReDraw(nullptr, 0);
    EXPECT_EQ(b.rect(owner).bottom, 100);
    EXPECT_EQ(b.rect(owner).top, 0);
    ASSERT_EQ(mgr.RemoveWidget(&b.widget, 0), 0u);
    mgr.ReDraw(nullptr, 0);
    EXPECT_EQ(a.rect(owner).right, 201);
    EXPECT_EQ(mgr.CreateHistory(), nullptr);
    // Hide only keeps the cell; a widget added without relative takes it.
    ASSERT_EQ(mgr.RemoveWidget(&a.widget, 1), 0u);
    ASSERT_EQ(mgr.AddWidget(&b.widget, nullptr, 0, 0), 0u);
    mgr.ReDraw(nullptr, 0);
    EXPECT_EQ(b.rect(owner).right, 201);
}

// Without an entity the marker is blanked; with a named one it becomes
// the name.
TEST_F(FwWndMgr, CaptionMarkerBecomesTheEntitysName) {
    RtEntity *red = RiEntityCreateMaterial((RtConstGString) "Red", nullptr);
    ASSERT_NE(red, nullptr);
    struct Case {
        const char *text;
        RtEntity *entity;
        const char *expected;
    } cases[] = {
        {"Colour #z", nullptr, "Colour   "}, {"Colour", red, "Colour"}, {"#z x", nullptr, "   x"},
        {"Colour #z", red, "Colour : Red"}, {"#z", red, " Red "},
    };
    for (const Case &c : cases) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.text);
        RcWndMgr::ExpandCaption(text, sizeof text, c.entity);
        EXPECT_STREQ(text, c.expected) << c.text;
    }
    RiEntityDestroy(red);
}

// The owner hears of a dragged bar: its id and the distance, measured at
// the limit when the drag goes past the area's end; a press without a move
// posts nothing.
class SplitOwner : public WcWnd, public RcMsgMap {
public:
    std::vector<std::pair<RtMessageValue, intptr_t>> moves;
    WcWnd *Window() override { return this; }
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue) override {
        if (id == 0xC005E) moves.emplace_back(a, (intptr_t)b);
        return 0;
    }
    WnResult OnFrameworkMessage(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(SplitOwner, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

struct DragTo {
    WnWindow window;
    WnPoint point;
    bool move;
};
int dragScript(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const DragTo *to = static_cast<const DragTo *>(context);
    if (info->call == 0 && to->move) {
        step->window = to->window;
        step->point = to->point;
        return WN_DRAG_MOVE;
    }
    return WN_DRAG_DROP;
}

TEST_F(FwWndMgr, DraggedBarsTellTheOwner) {
    SplitOwner host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 201, 100, nullptr, 0));
    RcWndMgr mgr;
    ASSERT_EQ(mgr.Initialise(&host, 0x10000, 0), 0u);
    Cell a(host, 1), b(host, 2);
    ASSERT_EQ(mgr.AddWidget(&a.widget, nullptr, 0, 0), 0u);
    ASSERT_EQ(mgr.AddWidget(&b.widget, &a.widget, RC_PLACE_RIGHT, 0.5), 0u);
    ASSERT_EQ(mgr.ReDraw(nullptr, 0), 0u);
    WnPoint probe{100, 50};   // on the bar, which covers [99, 101)
    WnClientToScreen(host.m_hWnd, &probe);
    WnWindow bar = WnWindowFromPoint(probe);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar, host.m_hWnd);
    struct Case {
        const char *name;
        DragTo to;
        bool posts;
        intptr_t delta;
    } cases[] = {
        {"no move", {host.m_hWnd, {0, 0}, false}, false, 0},
        // The drawn rectangle starts one pixel into the tracked one, which
        // stops at the area's right edge less 4 (197): drawn from 194.
        {"past the right end", {host.m_hWnd, {400, 50}, true}, true, 194 - 99 - 4},
        // The track starts at x 103 (4 into the bar); 47 pixels on, drawn from 149.
        {"to x 150", {host.m_hWnd, {150, 50}, true}, true, 149 - 99 - 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.moves.clear();
        WnTestSetDragScript(dragScript, (void *)&c.to);
        WnSendMessage(bar, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(1, 50));
        WnTestSetDragScript(nullptr, nullptr);
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        ASSERT_EQ(host.moves.size(), c.posts ? 1u : 0u);
        if (c.posts) {
            EXPECT_EQ(host.moves[0].first, 0u);
            EXPECT_EQ(host.moves[0].second, c.delta);
        }
    }
}

}   // namespace wndmgrtest
