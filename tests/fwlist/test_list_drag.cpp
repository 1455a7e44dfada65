// The entity list as drag source and drop target, and its clipboard: right
// drags offer copy and link only, left drags take the selection, a drop on
// a leaf item goes into the list's container, cut marks and the cut record,
// and pasting. Drags run in the layer's scripted drag loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw/drag_helpers.h"
#include "list_fixture.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfoledt.h"

namespace listdragtest {

using listfixture::FwList;
using treefixture::Update;

constexpr uint32_t CTRL = WN_MK_CONTROL;
constexpr uint64_t DRAG_AND_DROP = 1 | RC_LIST_DRAG_LEAVE | RC_LIST_ACCEPT_DROPS;

using namespace draghelp;   // the drag script, the other-process target, names and lists

// Closes every dialog and box that opens.
int closeDialogs(const WnDialogScriptInfo *info, void *) {
    return info->call == 0 ? (int)WN_IDCANCEL : (int)WN_DIALOG_ANSWER_WAIT;
}

class FwListDrag : public FwList {
protected:
    // Root holds D and the materials M and N; Other (shown by the second
    // list) holds the directory Inside and the material Mo.
    RtEntity *d = nullptr, *m = nullptr, *n = nullptr;
    RtEntity *other = nullptr, *inside = nullptr, *mo = nullptr;
    listfixture::ListWidget *widget2 = nullptr;

    void SetUp() override {
        FwList::SetUp();
        if (HasFatalFailure()) return;
        d = dir("D", root());
        m = material("M", root());
        n = material("N", root());
        other = dir("Other", nullptr);
        inside = dir("Inside", other);
        mo = material("Mo", other);
        ASSERT_TRUE(d && m && n && other && inside && mo);
        widget2 = new listfixture::ListWidget;
        WnTestSetDragTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetDragScript(nullptr, nullptr);
        delete widget2;
        widget2 = nullptr;
        FwList::TearDown();
    }

    // The source list on the left half of the parent.
    RcListCtrl *source(uint64_t style = DRAG_AND_DROP) {
        RcListCtrl *l = makeList(style);
        if (l) l->MoveWindow(0, 0, 150, 380);
        return l;
    }
    // The second list, showing Other, on the right half.
    RcListCtrl *second() {
        if (widget2->Create(&parent, "list2", DRAG_AND_DROP) != 0) return nullptr;
        auto *l = dynamic_cast<RcListCtrl *>(widget2->GetWindow());
        if (!l) return nullptr;
        l->MoveWindow(160, 0, 150, 380);
        l->RFM_SetActive(1, 0);
        l->RcEntityManager::SetEntity(other);
        l->m_topEntity = other;
        l->UpdateControls();
        return l;
    }
    std::vector<Update> adds() { return parent.updatesOf(RFM_ID_UPDATEADDENTITY); }
};

// A right press and a move of more than 4 pixels across (or 5 down) drags
// the pressed entity offering copy and link only; a smaller move drags
// nothing. The left drag offers everything the entities allow.
TEST_F(FwListDrag, RightDragsOfferCopyAndLinkOnly) {
    RcListCtrl *l = source();
    ASSERT_NE(l, nullptr);
    struct Case {
        bool right;
        WnPoint by;
        int drags;
        uint32_t allowed;
    } cases[] = {
        {true, {5, 0}, 1, WN_DROPEFFECT_COPY | WN_DROPEFFECT_LINK},
        {true, {0, 5}, 1, WN_DROPEFFECT_COPY | WN_DROPEFFECT_LINK},
        {true, {4, 4}, 0, 0},
        {false, {20, 0}, 1, WN_DROPEFFECT_COPY | WN_DROPEFFECT_MOVE | WN_DROPEFFECT_LINK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.right) + " " + std::to_string(k.by.x) + "," + std::to_string(k.by.y));
        const WnPoint from = middleOf(l, m);
        cursorTo(l, from);
        // Dropped on the parent window, which takes nothing.
        Plan plan{parent.m_hWnd, WnPoint{315, 395}, 0};
        WnTestSetDragScript(planStep, &plan);
        WnTestDragRecordClear();
        const WnPoint to{from.x + k.by.x, from.y + k.by.y};
        l->SendMessage(k.right ? WN_WM_RBUTTONDOWN : WN_WM_LBUTTONDOWN, k.right ? WN_MK_RBUTTON : WN_MK_LBUTTON,
                       lp(from));
        l->SendMessage(WN_WM_MOUSEMOVE, k.right ? WN_MK_RBUTTON : WN_MK_LBUTTON, lp(to));
        // (The drag loop takes the button's release.)
        WnTestSetDragScript(nullptr, nullptr);
        ASSERT_EQ(WnTestDragRecordCount(), k.drags);
        if (k.drags) {
            WnDragRecord record{};
            ASSERT_TRUE(WnTestDragRecordGet(0, &record));
            EXPECT_EQ(record.allowed, k.allowed);
        }
        EXPECT_EQ(l->IsDragSource(), 0);
        EXPECT_EQ(parentOf(m), root());
    }
}

// A left drag of a selection moves every selected entity onto the other
// list's container; the same process moved them, so the source keeps them.
// A drag with drag leave off does nothing.
TEST_F(FwListDrag, LeftDragsTakeTheSelection) {
    RcListCtrl *from = source(DRAG_AND_DROP | RC_LIST_MULTIPLE_SELECTION);
    RcListCtrl *to = second();
    ASSERT_TRUE(from && to);
    select(from, {m, n});
    ASSERT_EQ((int)from->SendMessage(WN_LVM_GETSELECTEDCOUNT), 2);
    Plan plan{to->m_hWnd, WnPoint{140, 370}, 0};
    WnTestSetDragScript(planStep, &plan);
    WnTestDragRecordClear();
    RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
    EXPECT_EQ(from->DoADragDrop(n, from->m_dragLeaveType & 7), 0u);
    WnTestSetDragScript(nullptr, nullptr);
    ASSERT_EQ(WnTestDragRecordCount(), 1);
    EXPECT_EQ(parentOf(m), other);
    EXPECT_EQ(parentOf(n), other);
    EXPECT_EQ(parentOf(d), root());
    EXPECT_EQ(from->IsDragSource(), 0);

    // Drag leave off.
    from->m_style &= ~RC_LIST_DRAG_LEAVE;
    WnTestSetDragScript(planStep, &plan);
    WnTestDragRecordClear();
    EXPECT_EQ(from->DoADragDrop(d, 7), 0u);
    WnTestSetDragScript(nullptr, nullptr);
    EXPECT_EQ(WnTestDragRecordCount(), 0);
    EXPECT_EQ(parentOf(d), root());
}

// A drop onto a leaf item adds to the list's container; onto a directory
// item under that directory. Moves attach, copies go to the parent.
TEST_F(FwListDrag, ADropOnALeafGoesIntoTheContainer) {
    RcListCtrl *to = second();
    ASSERT_NE(to, nullptr);
    struct Case {
        RtEntity *target;
        unsigned effect;
        RtEntity *lands;
    } cases[] = {
        {mo, RC_DROP_MOVE, other},
        {inside, RC_DROP_MOVE, inside},
        {mo, RC_DROP_COPY, other},
        {inside, RC_DROP_LINK, inside},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(nameOf(k.target) + " " + std::to_string(k.effect));
        RtEntity *x = material("X", nullptr);
        ASSERT_NE(x, nullptr);
        parent.clear();
        EXPECT_EQ(to->ODTAddRcObjects(k.target, x, k.effect), 0u);
        if (k.effect == RC_DROP_MOVE) {
            EXPECT_EQ(parentOf(x), k.lands);
            EXPECT_TRUE(adds().empty());
        } else {
            ASSERT_EQ(adds().size(), 1u);
            EXPECT_EQ(adds()[0].entity, k.lands);
            EXPECT_EQ(adds()[0].other, x);
        }
    }

    // The same through a real drag onto the material's item (a copy).
    RcListCtrl *from = source();
    ASSERT_NE(from, nullptr);
    select(from, {m});
    Plan plan{to->m_hWnd, middleOf(to, mo), CTRL};
    parent.clear();
    WnTestSetDragScript(planStep, &plan);
    EXPECT_EQ(from->DoADragDrop(m, 7), 0u);
    WnTestSetDragScript(nullptr, nullptr);
    ASSERT_EQ(adds().size(), 1u);
    EXPECT_EQ(adds()[0].entity, other);
    EXPECT_EQ(nameOf(adds()[0].other), "M");
    EXPECT_EQ(parentOf(m), root());
}

// Over the list the item under the cursor becomes the current item and,
// when it takes drops (a directory), is drop-highlighted and the target;
// a material, like empty space, stands for the container. The selection is
// left alone; leaving and dropping take the highlight away.
TEST_F(FwListDrag, DragOverHighlightsWithoutSelecting) {
    RcListCtrl *l = source();
    ASSERT_NE(l, nullptr);
    const int im = l->FindItem(m), id = l->FindItem(d);
    ASSERT_TRUE(im >= 0 && id >= 0);
    struct Case {
        WnPoint point;
        RtEntity *target;
        int current;
        int highlighted;
    } cases[] = {
        {middleOf(l, d), d, id, id},
        {middleOf(l, m), root(), im, -1},
        {middleOf(l, d), d, id, id},
        {WnPoint{140, 370}, root(), -1, -1},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(l->ODTInDragDrop(k.point), k.target);
        EXPECT_EQ(l->m_currentItem, k.current);
        for (int i = 0; i < count(); ++i)
            EXPECT_EQ(l->ItemState(i, WN_LVIS_DROPHILITED) != 0, i == k.highlighted) << i;
        EXPECT_EQ((int)l->SendMessage(WN_LVM_GETSELECTEDCOUNT), 0);
    }

    EXPECT_EQ(l->ODTInDragDrop(middleOf(l, d)), d);
    EXPECT_EQ(l->ODTDragLeave(), 0u);
    EXPECT_EQ(l->ItemState(id, WN_LVIS_DROPHILITED), 0u);
    EXPECT_EQ(l->m_currentItem, -1);
    EXPECT_EQ(l->ODTInDragDrop(middleOf(l, d)), d);
    EXPECT_EQ(l->ODTDragDrop(), 0u);
    EXPECT_EQ(l->ItemState(id, WN_LVIS_DROPHILITED), 0u);

    // Without drop acceptance nothing is a target.
    l->m_style &= ~RC_LIST_ACCEPT_DROPS;
    EXPECT_EQ(l->ODTInDragDrop(middleOf(l, d)), nullptr);
}

// The drag scroll waits two ticks, then scrolls while the cursor is within
// the margin of an edge and drop-highlights the directory now under it.
TEST_F(FwListDrag, DragScrollWaitsTwoTicks) {
    for (int i = 0; i < 40; ++i) dir(("Z" + std::to_string(100 + i)).c_str(), root());
    RcListCtrl *l = source(DRAG_AND_DROP | RC_LIST_DRAG_SCROLL);
    ASSERT_NE(l, nullptr);
    l->MoveWindow(0, 0, 150, 120);
    WnRect client{};
    l->GetClientRect(&client);
    cursorTo(l, WnPoint{client.right / 2, client.bottom - 3});
    // Some item drop-highlighted before: the scroll moves the highlight.
    l->ODTInDragDrop(middleOf(l, d));
    l->StartDragScroll();
    EXPECT_NE(l->m_scrollTimer, 0u);
    const int top = (int)l->SendMessage(WN_LVM_GETTOPINDEX);
    l->DragScrollTick();
    l->DragScrollTick();
    EXPECT_EQ((int)l->SendMessage(WN_LVM_GETTOPINDEX), top);
    l->DragScrollTick();
    EXPECT_GT((int)l->SendMessage(WN_LVM_GETTOPINDEX), top);
    // The item now under the cursor (all are directories) is the current,
    // highlighted one.
    WnLvHitTestInfo hit{};
    hit.pt = WnPoint{client.right / 2, client.bottom - 3};
    const int under = (int)l->SendMessage(WN_LVM_HITTEST, 0, (WnLParam)&hit);
    EXPECT_EQ(l->m_currentItem, under);
    for (int i = 0; i < count(); ++i)
        EXPECT_EQ(l->ItemState(i, WN_LVIS_DROPHILITED) != 0, i == under) << i;
    // Away from the edges nothing scrolls.
    cursorTo(l, WnPoint{client.right / 2, client.bottom / 2});
    const int now = (int)l->SendMessage(WN_LVM_GETTOPINDEX);
    l->DragScrollTick();
    EXPECT_EQ((int)l->SendMessage(WN_LVM_GETTOPINDEX), now);
    l->StopDragScroll();
    EXPECT_EQ(l->m_scrollTimer, 0u);
}

// A move that no target of this process completed (a window of another
// process took it) is completed by destroying the entity at the source;
// the clipboard, whose references the drag replaced, is emptied.
TEST_F(FwListDrag, AMoveElsewhereDestroysAtTheSource) {
    RcListCtrl *l = source();
    ASSERT_NE(l, nullptr);
    WcWnd elsewhere;
    ASSERT_TRUE(elsewhere.CreateEx(0, nullptr, "elsewhere", WN_WS_POPUP | WN_WS_VISIBLE, 400, 0, 200, 200, nullptr, 0));
    ElsewhereTarget target;
    ASSERT_TRUE(target.Register(&elsewhere));
    RtEntityRef *copied = listOf({d});
    ASSERT_EQ(l->EditCopy(copied), 0u);
    RiEntityRefDestroy(copied);
    ASSERT_TRUE(RfClipboardHasFormat(RF_CF_SMA_OBJECT));
    select(l, {n});
    RfApp()->SetMetrics(RC_METRIC_DROP_HANDLED, 0);
    Plan plan{elsewhere.m_hWnd, WnPoint{50, 50}, 0};
    WnTestSetDragScript(planStep, &plan);
    WnTestDragRecordClear();
    EXPECT_EQ(l->DoADragDrop(n, 7), 0u);
    WnTestSetDragScript(nullptr, nullptr);
    WnDragRecord record{};
    ASSERT_TRUE(WnTestDragRecordGet(0, &record));
    EXPECT_EQ(record.effect, (uint32_t)WN_DROPEFFECT_MOVE);
    std::vector<std::string> left = listfixture::FwList::childNames(root());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"D", "M"}));
    EXPECT_EQ(l->GetDraggedEntity(), nullptr);
    EXPECT_FALSE(RfClipboardHasFormat(RF_CF_SMA_OBJECT));
    target.Revoke();
    elsewhere.DestroyWindow();
}

// Cutting twice replaces the cut record and its marks; a cancel names an
// entity of the record or does nothing; deleting any entity of a pending
// cut cancels every mark; a copy elsewhere takes the marks away.
TEST_F(FwListDrag, CutMarksFollowTheCutRecord) {
    RcListCtrl *l = source();
    ASSERT_NE(l, nullptr);
    auto cut = [&](RtEntity *e) { return l->ItemState(l->FindItem(e), WN_LVIS_CUT) != 0; };
    RtEntityRef *first = listOf({d, m});
    ASSERT_EQ(l->EditCut(first), 0u);
    RiEntityRefDestroy(first);
    serve();   // the cut's own clipboard notice keeps the marks
    EXPECT_TRUE(cut(d) && cut(m));
    ASSERT_EQ(l->CutEntity(n), 0u);
    serve();
    EXPECT_FALSE(cut(d) || cut(m));
    EXPECT_TRUE(cut(n));
    EXPECT_EQ(treefixture::entitiesOf(l->m_cutList), (std::vector<RtEntity *>{n}));

    EXPECT_EQ(l->CutCancel(d, 1), 0u);   // not cut: nothing happens
    EXPECT_TRUE(cut(n));
    EXPECT_TRUE(RfOleIsCutPending());
    EXPECT_EQ(l->CutCancel(n, 0), 0u);
    EXPECT_FALSE(cut(n));
    EXPECT_EQ(l->m_cutList, nullptr);

    // Deleting the second entity of a cut.
    RtEntityRef *again = listOf({d, m});
    ASSERT_EQ(l->EditCut(again), 0u);
    RiEntityRefDestroy(again);
    serve();
    EXPECT_EQ(l->RFM_DeleteEntity(m, "M"), 0u);
    EXPECT_FALSE(cut(d));
    EXPECT_EQ(l->m_cutList, nullptr);

    // Another view's copy.
    ASSERT_EQ(l->RFM_CutEntity(d), 0u);
    serve();
    ASSERT_TRUE(cut(d));
    RtEntityRef *copy = listOf({n});
    ASSERT_EQ(l->EditCopy(copy), 0u);
    RiEntityRefDestroy(copy);
    serve();
    EXPECT_FALSE(cut(d));
    EXPECT_EQ(l->m_cutList, nullptr);
}

// Pasting a cut of this process moves the entities and empties the
// clipboard (so the cut cannot be pasted twice); pasting a copy offers
// copies to the parent, into the item's entity or the container.
TEST_F(FwListDrag, PasteMovesACutOnceAndOffersCopies) {
    RcListCtrl *l = source();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->CutEntity(n), 0u);
    parent.clear();
    EXPECT_EQ(l->PasteEntity(d), 0u);
    EXPECT_EQ(parentOf(n), d);
    EXPECT_TRUE(adds().empty());
    EXPECT_FALSE(RfClipboardHasFormat(RF_CF_SMA_OBJECT));
    // Nothing left to paste: the notice (closed by the user), nothing moves.
    WnTestSetDialogScript(closeDialogs, nullptr);
    EXPECT_EQ(l->PasteEntity(other), 0u);
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(parentOf(n), d);
    EXPECT_TRUE(adds().empty());

    ASSERT_EQ(l->CopyEntity(m), 0u);
    struct Case {
        int item;
        RtEntity *target;
    } cases[] = {{l->FindItem(d), d}, {-1, root()}};
    for (const Case &k : cases) {
        parent.clear();
        EXPECT_EQ(l->EditPaste(k.item), 0u);
        ASSERT_EQ(adds().size(), 1u);
        EXPECT_EQ(adds()[0].entity, k.target);
        EXPECT_NE(adds()[0].other, m);
        EXPECT_EQ(nameOf(adds()[0].other), "M");
        RiEntityDestroy(adds()[0].other);
    }
    EXPECT_EQ(parentOf(m), root());
}

}   // namespace listdragtest
