// The explorer (widget kind 15): a tree and a list in a container window's
// layout, the list showing the tree's selection, the list's move to the
// parent of the directory it shows, the vertical option and the fit into
// the parent window.
#include <gtest/gtest.h>

#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/tree_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rftreelist.h"
#include "quarnfw/rfwidgets.h"

namespace explorertest {

using treefixture::RecordingParent;

// Root: Materials (Brass, Steel), Scenes (Studio).
class FwExplorer : public FwApplication {
protected:
    RecordingParent parent;
    RcWidgetEntityExplorer *widget = nullptr;   // owned
    // Raw handles that the tests compare by address; the fixture itself releases none of them.
    // SetUp fills them from the top down, because each parent must exist before its children.
    RtEntity *root = nullptr, *materials = nullptr, *brass = nullptr, *steel = nullptr, *scenes = nullptr,
             *studio = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the code below would run without a working application.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "explorer parent", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 500, 400,
                                    nullptr, 0));
        root = dir("Root", nullptr);
        materials = dir("Materials", root);
        brass = material("Brass", materials);
        steel = material("Steel", materials);
        scenes = dir("Scenes", root);
        studio = dir("Studio", scenes);
        ASSERT_TRUE(root && materials && brass && steel && scenes && studio);
        // Made last and still without a window; make() or the test creates one. If an assertion
        // above returns early, the pointer stays null and TearDown can still delete it.
        widget = new RcWidgetEntityExplorer;
    }
    void TearDown() override {
        // The widget goes before the parent window it was created in, and before the base class
        // ends the application.
        delete widget;
        widget = nullptr;
        // The handle is null when CreateEx failed in SetUp, which leaves nothing to destroy.
        if (parent.m_hWnd) parent.DestroyWindow();
        FwApplication::TearDown();
    }

    static RtEntity *dir(const char *name, RtEntity *under) { return treefixture::namedDirectory(name, under); }
    static RtEntity *material(const char *name, RtEntity *under) { return treefixture::namedMaterial(name, under); }

    // Looked up anew on each call, so it follows the widget when its window is made again or
    // destroyed. It gives null without a widget, without a window, or with a window of another
    // type.
    RcEntityExplorer *ex() const { return widget ? dynamic_cast<RcEntityExplorer *>(widget->GetWindow()) : nullptr; }

    // The explorer through the application, 400 by 300, active, showing
    // the root in its tree.
    RcEntityExplorer *make(uint64_t style = 1) {
        // Null tells the caller that creation failed. The helpers below use ex() unchecked, so a
        // test must assert on this result before calling them.
        if (widget->Create(&parent, "explorer", style) != 0 || !ex()) return nullptr;
        widget->MoveWindow(0, 0, 400, 300, 1);
        widget->SetActive(1, 1);
        widget->SetEntity(root, 1);
        return ex();
    }

    WcWnd *treeWindow() const { return ex()->GetTree()->GetWindow(); }
    WcWnd *listWindow() const { return ex()->GetList()->GetWindow(); }
    RcTreeCtrl *treeCtrl() const { return dynamic_cast<RcTreeCtrl *>(treeWindow()); }
    RcListCtrl *listCtrl() const { return dynamic_cast<RcListCtrl *>(listWindow()); }

    // A window's rectangle in the explorer's client coordinates.
    WnRect rectOf(WcWnd *w) const {
        // Both rectangles are on the screen, and the explorer's outer corner is subtracted. That
        // equals client coordinates only while the explorer has no border or caption: a list moved
        // to (7, 9) then reads back as left 7, top 9.
        WnRect outer{}, r{};
        WnGetWindowRect(ex()->m_hWnd, &outer);
        WnGetWindowRect(w->m_hWnd, &r);
        return WnRect{r.left - outer.left, r.top - outer.top, r.right - outer.left, r.bottom - outer.top};
    }
    bool sideBySide() const {
        const WnRect t = rectOf(treeWindow()), l = rectOf(listWindow());
        // The edges may touch or leave a gap. The width checks matter because two empty rectangles
        // at the same place would otherwise pass as side by side.
        return t.right <= l.left && t.top == l.top && t.right - t.left > 0 && l.right - l.left > 0;
    }
    bool oneAboveTheOther() const {
        const WnRect t = rectOf(treeWindow()), l = rectOf(listWindow());
        return t.bottom <= l.top && t.left == l.left && t.bottom - t.top > 0 && l.bottom - l.top > 0;
    }

    // What the tree or the list reports to the explorer.
    RtStatus report(uint32_t id, WcWnd *from, RtEntity *entity) {
        // The sending window travels as a message value, and the explorer's reaction depends on
        // it: the same message id has different effects for treeWindow() and listWindow().
        return (RtStatus)RfSendEntityMsgToWindow(ex(), id, nullptr, entity, (RtMessageValue)from, 0, 0);
    }

    std::vector<RtEntity *> listed() const {
        std::vector<RtEntity *> out;
        RcListCtrl *l = listCtrl();
        // Without a list control the loop ends at once and the result is empty; otherwise the
        // entities come in row order.
        for (int i = 0; l && i < l->GetItemCount(); ++i) out.push_back(l->ItemEntity(i));
        return out;
    }
};

TEST_F(FwExplorer, TheCreateFunctionMakesATreeBesideAList) {
    // A null first argument is refused with an error status, before the test makes its explorer.
    EXPECT_EQ(RfCreateEntityExplorer(nullptr, &parent, "x", 0, 1), 0x40000002u);
    RcEntityExplorer *e = make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 12);
    EXPECT_EQ(widget->GetTreeCtrl(), e->GetTree());
    EXPECT_EQ(widget->GetListCtrl(), e->GetList());
    ASSERT_NE(e->GetTree(), nullptr);
    ASSERT_NE(e->GetList(), nullptr);
    EXPECT_EQ(WnGetParent(treeWindow()->m_hWnd), e->m_hWnd);
    EXPECT_EQ(WnGetParent(listWindow()->m_hWnd), e->m_hWnd);
    // 0x361 is 0x240 and 0x121 together. The tree must have all of these bits, while the list
    // below must have the 0x121 part and lack both bits of 0x240.
    EXPECT_EQ(e->GetTree()->GetStyle() & 0x361, 0x361u);
    // The list takes entities from the explorer only.
    EXPECT_EQ(e->GetList()->GetStyle() & 0x240, 0u);
    EXPECT_EQ(e->GetList()->GetStyle() & 0x121, 0x121u);
    EXPECT_NE(e->Style() & 0x10000, 0u);
    char text[32] = {};
    e->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "explorer");
    EXPECT_TRUE(sideBySide());
    // make() passes style 1 by default, so bit 19 (0x80000) is clear and no status bar is made.
    EXPECT_EQ(e->GetStatusBar(), nullptr);
}

TEST_F(FwExplorer, StyleBitNineteenShowsTheStatusBar) {
    RcEntityExplorer *e = make(1 | 0x80000);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->GetStatusBar(), nullptr);
}

// Moving the list by hand leaves a marker: a new layout would take it away from (7, 9), so finding
// it there shows that none ran.
TEST_F(FwExplorer, TheVerticalControlMovesTheListOnlyWhenItChanges) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(widget->SetExplorerVertical(1), 0u);
    EXPECT_EQ(ex()->GetVertical(), 1);
    EXPECT_TRUE(oneAboveTheOther());
    // The same value again: no new layout (the list stays where it was put).
    listWindow()->MoveWindow(7, 9, 30, 40, true);
    ASSERT_EQ(widget->SetExplorerVertical(1), 0u);
    EXPECT_EQ(rectOf(listWindow()).left, 7);
    EXPECT_EQ(rectOf(listWindow()).top, 9);
    // A real change does lay out again, which also brings the displaced list back level with the
    // tree.
    ASSERT_EQ(widget->SetExplorerVertical(0), 0u);
    EXPECT_EQ(ex()->GetVertical(), 0);
    EXPECT_TRUE(sideBySide());
    // The list is still the explorer's.
    EXPECT_EQ(widget->GetListCtrl(), ex()->GetList());
}

TEST_F(FwExplorer, ControlsBeforeBothWidgetsExistAreIgnoredAndNoParentIsNoFit) {
    // Only constructed, never created: it has no window, tree, list or parent. The control and the
    // notice still return 0, while CalcSize reports an error for either argument.
    RcEntityExplorer bare;
    EXPECT_EQ(bare.RFM_ModifyControl(0xF0000, (void *)1, 0), 0u);
    EXPECT_EQ(bare.GetVertical(), 0);
    EXPECT_EQ(bare.RFM_ParentNotify(0), 0u);
    EXPECT_EQ(bare.CalcSize(1), 0x40000000u);
    EXPECT_EQ(bare.CalcSize(0), 0x40000000u);
    EXPECT_NE(bare.Style() & 0x10000, 0u);
    EXPECT_EQ(bare.Style() & 0xFFFF, 0x261u);
}

TEST_F(FwExplorer, NoticeZeroFitsAnAutoResizingExplorerIntoItsParent) {
    ASSERT_NE(make(), nullptr);
    RcApplication *app = RfApp();
    // The margins are read from the application, so the expected size follows its metrics. They
    // count on both sides: a space 480 wide with a margin of 5 would give 470.
    const int mx = app->GetMetrics(RC_METRIC_MARGIN_X), my = app->GetMetrics(RC_METRIC_MARGIN_Y);
    WnRect space{};
    WnGetClientRect(parent.m_hWnd, &space);
    // Without auto resize the notice leaves the window.
    ASSERT_EQ(RfSendGenMsgToWindow(ex(), RFM_ID_PARENTNOTIFY, 0, 0, 0, 0), 0u);
    WnRect r{};
    WnGetClientRect(ex()->m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, 400);
    ASSERT_EQ(widget->EnableAutoResize(1), 0u);
    ASSERT_EQ(RfSendGenMsgToWindow(ex(), RFM_ID_PARENTNOTIFY, 0, 0, 0, 0), 0u);
    WnGetClientRect(ex()->m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, (space.right - space.left) - 2 * mx);
    EXPECT_EQ(r.bottom - r.top, (space.bottom - space.top) - 2 * my);
    EXPECT_EQ(ex()->CalcSize(1), 0u);
}

TEST_F(FwExplorer, ATreeSelectionShowsInTheListButTheListsOwnDoesNotFeedBack) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(report(RFM_ID_UPDATESELECTENTITY, treeWindow(), materials), 0u);
    EXPECT_EQ(ex()->GetDirectory(), materials);
    ASSERT_NE(listCtrl(), nullptr);
    EXPECT_EQ(listCtrl()->GetContainer(), materials);
    // The order is part of the check: Brass was added to Materials before Steel in SetUp.
    EXPECT_EQ(listed(), (std::vector<RtEntity *>{brass, steel}));
    // The list keeps refusing sets of its own.
    EXPECT_EQ(ex()->GetList()->GetStyle() & 0x40, 0u);
    // A selection in the list goes up but leaves the list as it is.
    ASSERT_EQ(report(RFM_ID_UPDATESELECTENTITY, listWindow(), scenes), 0u);
    EXPECT_EQ(listCtrl()->GetContainer(), materials);
    EXPECT_EQ(ex()->GetDirectory(), materials);
    // The directory going: no handle of it stays.
    ASSERT_EQ(RfSendGenMsgToWindow(ex(), RFM_ID_DELETEENTITY, (RtMessageValue)materials, 0, 0, 0), 0u);
    EXPECT_EQ(ex()->GetDirectory(), nullptr);
}

TEST_F(FwExplorer, TheListsOwnNavigationMovesTheListButNeverTheTree) {
    ASSERT_NE(make(), nullptr);
    ASSERT_NE(treeCtrl(), nullptr);
    // The starting point for the later checks: as the tree holds root here, finding root again
    // means that the list's requests did not move it.
    ASSERT_EQ(treeCtrl()->m_pEntity, root);
    ASSERT_EQ(report(RFM_ID_UPDATESELECTENTITY, treeWindow(), materials), 0u);
    // The list names the directory it already shows, which the explorer takes as a request to go
    // up, here from Materials to Root.
    ASSERT_EQ(report(RFM_ID_UPDATESETENTITY, listWindow(), materials), 0u);
    EXPECT_EQ(ex()->GetDirectory(), root);
    EXPECT_EQ(listCtrl()->GetContainer(), root);
    EXPECT_EQ(treeCtrl()->m_pEntity, root);
    EXPECT_EQ(ex()->GetList()->GetStyle() & 0x40, 0u);
    // The top of the tree has no parent: the list stays.
    ASSERT_EQ(report(RFM_ID_UPDATESETENTITY, listWindow(), root), 0u);
    EXPECT_EQ(listCtrl()->GetContainer(), root);
    // Another directory: the list goes into it, the tree stays.
    ASSERT_EQ(report(RFM_ID_UPDATESETENTITY, listWindow(), scenes), 0u);
    EXPECT_EQ(ex()->GetDirectory(), scenes);
    EXPECT_EQ(listCtrl()->GetContainer(), scenes);
    EXPECT_EQ(listed(), std::vector<RtEntity *>{studio});
    EXPECT_EQ(treeCtrl()->m_pEntity, root);
    // Not a directory: neither moves; the request still goes up.
    parent.clear();
    ASSERT_EQ(report(RFM_ID_UPDATESETENTITY, listWindow(), brass), 0u);
    EXPECT_EQ(listCtrl()->GetContainer(), scenes);
    EXPECT_EQ(treeCtrl()->m_pEntity, root);
    const std::vector<treefixture::Update> up = parent.updatesOf(RFM_ID_UPDATESETENTITY);
    // The parent's record was cleared just before the request, so the single update can only come
    // from it.
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].list, std::vector<RtEntity *>{brass});
    // A set asked by the tree does reach the tree.
    ASSERT_EQ(report(RFM_ID_UPDATESETENTITY, treeWindow(), scenes), 0u);
    EXPECT_EQ(treeCtrl()->m_pEntity, scenes);
    EXPECT_EQ(ex()->GetDirectory(), scenes);
}

TEST_F(FwExplorer, ASelectionGivenToTheExplorerShowsInTreeAndList) {
    RcEntityExplorer *e = make();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(widget->SelectEntity(materials, nullptr), 0u);
    EXPECT_TRUE(sideBySide());
    EXPECT_TRUE(treeWindow()->IsWindowVisible());
    EXPECT_TRUE(listWindow()->IsWindowVisible());
    // The list alone could be filled while the tree stayed empty, so the tree's item count is
    // checked too.
    EXPECT_GT((int)treeCtrl()->SendMessage(WN_TVM_GETCOUNT), 0);
    EXPECT_EQ(listed(), (std::vector<RtEntity *>{brass, steel}));
    EXPECT_EQ(e->GetDirectory(), materials);
}

TEST_F(FwExplorer, InAFrameASelectionGivenBeforeActivationFillsTheListWhenShown) {
    RcFrameWindow frame;
    ASSERT_EQ(frame.Create(nullptr, "Library", 0x1u | RcFrameWindow::STYLE_RESIZABLE | RC_BWSTYLE_PROPORTIONAL), 0u);
    WcWnd *fw = frame.GetWindow();
    ASSERT_TRUE(fw && fw->m_hWnd);
    fw->MoveWindow(0, 0, 480, 360, true);
    // The explorer's parent is the frame's window here, not the fixture's parent, and it must
    // exist before AddWidget hands it to the frame.
    ASSERT_EQ(widget->Create(fw, "Library", 0x261), 0u);
    ASSERT_NE(ex(), nullptr);
    ASSERT_EQ(frame.AddWidget(widget, nullptr, 0, 1, 0.0), 0u);
    ASSERT_EQ(widget->SetEntity(root, 1), 0u);
    ASSERT_EQ(widget->SelectEntity(materials, nullptr), 0u);
    // Root and selection were both set while the frame was inactive, so the checks below show that
    // activation does not lose them.
    ASSERT_EQ(frame.SetActive(1, 1), 0u);
    EXPECT_TRUE(sideBySide());
    EXPECT_GT((int)treeCtrl()->SendMessage(WN_TVM_GETCOUNT), 0);
    EXPECT_EQ(listed(), (std::vector<RtEntity *>{brass, steel}));
    // The explorer fills the frame; the split leaves the tree about 0.35 of
    // the width.
    WnRect client{};
    WnGetClientRect(ex()->m_hWnd, &client);
    const int width = client.right - client.left;
    EXPECT_GT(width, 300);
    const WnRect l = rectOf(listWindow());
    // The bounds leave room around 0.35 for rounding and the gap between the windows: at a width
    // of 400 the list must start between 120 and 160, both excluded.
    EXPECT_GT(l.left, width * 3 / 10);
    EXPECT_LT(l.left, width * 4 / 10);
    // The frame is local and ends before TearDown deletes the widget. Destroying its window here
    // shows that the widget forgets its own window, so no stale pointer is left for that delete.
    fw->DestroyWindow();
    EXPECT_EQ(widget->GetWindow(), nullptr);
}

}   // namespace explorertest
