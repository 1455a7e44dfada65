// The tree list (widget kind 10): its columns and their layout, the
// columns following a selection, the row's shifts left and back, the depth
// changes and the options passed on to every column.
#include <gtest/gtest.h>

#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/tree_fixture.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rftreelist.h"
#include "quarnfw/rfwidgets.h"

namespace treelisttest {

using treefixture::RecordingParent;
using treefixture::Update;

// Bits looked up in the style of the columns' lists by showsParentEntry and listStyle.
constexpr uint64_t LIST_SHOW_PARENT = 0x20000, LIST_TICK_BOXES = 0x10000, LIST_ENTITY_IMAGES = 0x400000,
                   LIST_DRAG_SCROLL = 0x1000000;
constexpr unsigned TYPE_DIRECTORY = 1, TYPE_MATERIAL = 3;

// Starts from the empty mask and puts in a single type, so maskOf(TYPE_MATERIAL) covers materials
// and leaves directories out. The tests use both sides of that split.
RtEntityMask maskOf(unsigned type) {
    RtInt32 kinds[] = {(RtInt32)type};
    return RiEntityMaskOperation(RI_ENTITY_MASK_NONE, 0, 1, kinds);
}

// Root: A (A1 (A1a), A2 material), B, M material.
class FwTreeList : public FwApplication {
protected:
    RecordingParent parent;
    // Tests that loop over cases delete it and put a new one in its place, so TearDown frees
    // whichever widget is current.
    RcWidgetTreeList *widget = nullptr;   // owned
    RtEntity *root = nullptr, *a = nullptr, *a1 = nullptr, *a1a = nullptr, *a2 = nullptr, *b = nullptr, *m = nullptr;

    void SetUp() override {
        FwApplication::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before anything is built on the application.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "tree list parent", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 400, 300,
                                    nullptr, 0));
        root = dir("Root", nullptr);
        a = dir("A", root);
        a1 = dir("A1", a);
        a1a = dir("A1a", a1);
        a2 = material("A2", a);
        b = dir("B", root);
        m = material("M", root);
        ASSERT_TRUE(root && a && a1 && a1a && a2 && b && m);
        widget = new RcWidgetTreeList;
    }
    // The widget goes first, while the parent window it was created in and the application still
    // exist. SetUp may have stopped early: deleting a null widget does nothing, and the window
    // handle is checked before it is destroyed.
    void TearDown() override {
        delete widget;
        widget = nullptr;
        if (parent.m_hWnd) parent.DestroyWindow();
        FwApplication::TearDown();
    }

    static RtEntity *dir(const char *name, RtEntity *under) { return treefixture::namedDirectory(name, under); }
    static RtEntity *material(const char *name, RtEntity *under) { return treefixture::namedMaterial(name, under); }
    // An entity without children (of a class of the test's own), in no
    // container.
    RtEntity *leaf() {
        // The class is made on first use and shared by later calls in the same test. Each test
        // gets a fixture of its own, so the pointer starts at null again.
        if (!leafClass) leafClass = RiEntityClassCreate((RtConstGString) "tree list test leaf");
        RtEntity *e = leafClass ? RiEntityCreate((RtConstGString) "Leaf", leafClass, nullptr) : nullptr;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. Tests that select or open this entity depend on it counting as a leaf.
        EXPECT_TRUE(e && RiEntityIsLeaf(e));
        return e;
    }
    RtEntityClass *leafClass = nullptr;

    // Looked up through the widget at each call, so it stays right after a test has replaced the
    // widget. Null without a widget, without a window, or for a window of another class. The row
    // and sender helpers use the result unchecked and need a successful make() first.
    RcTreeList *tl() const { return widget ? dynamic_cast<RcTreeList *>(widget->GetWindow()) : nullptr; }

    // The tree list through the application, 201 by 150 pixels, active,
    // watching the root.
    RcTreeList *make(unsigned depth = 1) {
        // A depth of N means columns 0 to N, so the default of 1 gives two. The depth is set
        // before the size and the entity, so all columns exist when the width is shared out and
        // the root is shown.
        if (widget->Create(&parent, "tree list", 1) != 0 || !tl()) return nullptr;
        if (depth != 1 && widget->SetTreeDepth(depth) != 0) return nullptr;
        widget->MoveWindow(0, 0, 201, 150, 1);
        widget->SetActive(1, 1);
        widget->SetEntity(root, 1);
        return tl();
    }

    // The tests call this with column numbers up to 9 whatever the depth. A column past the depth
    // still has its widget object but no window, and then the answer is null.
    WnWindow columnWindow(unsigned k) const {
        WcWnd *w = tl() ? tl()->Column(k)->GetWindow() : nullptr;
        return w ? w->m_hWnd : nullptr;
    }
    // The column's window, passed as a message value, is how the tree list can tell which column
    // is reporting.
    RtMessageValue sender(unsigned k) const { return (RtMessageValue)tl()->Column(k)->GetWindow(); }

    // The column's rectangle in the tree list's client coordinates.
    WnRect columnRect(unsigned k) const {
        // Both rectangles are in screen coordinates, so subtracting the tree list's corner makes
        // the result independent of where the parent window stands. It equals client coordinates
        // as long as the tree list has no frame of its own.
        WnRect outer{}, r{};
        WnGetWindowRect(tl()->m_hWnd, &outer);
        WnGetWindowRect(columnWindow(k), &r);
        return WnRect{r.left - outer.left, r.top - outer.top, r.right - outer.left, r.bottom - outer.top};
    }

    // What a column reports: its selection, or a request to open.
    RtStatus select(unsigned k, RtEntity *entity) {
        // The report goes straight to the tree list in the column's name, with no item really
        // selected in the list. The entity therefore need not be listed in that column, and some
        // tests use one that is not.
        return (RtStatus)RfSendEntityMsgToWindow(tl(), RFM_ID_UPDATESELECTENTITY, nullptr, entity, sender(k), 0, 0);
    }
    RtStatus open(unsigned k, RtEntity *entity) {
        return (RtStatus)RfSendEntityMsgToWindow(tl(), RFM_ID_UPDATESETENTITY, nullptr, entity, sender(k), 0, 0);
    }
    // The entity is the container whose ".." was chosen, which is what column 0 shows, and not the
    // one to return to. With A on top of the stack, goToParent(a1) brings back the row A, A1. No
    // sending column is passed.
    RtStatus goToParent(RtEntity *entity) {
        return (RtStatus)RfSendGenMsgToWindow(tl(), RFM_ID_UPDATESELECTPARENT, (RtMessageValue)entity, 0, 0, 0);
    }

    // The bound is inclusive, so the result has one more element than the depth. An empty column
    // gives a null pointer and keeps its place.
    std::vector<RtEntity *> row() const {
        std::vector<RtEntity *> out;
        for (unsigned k = 0; k <= tl()->GetTreeDepth(); ++k) out.push_back(tl()->ColumnEntity(k));
        return out;
    }
    RcListCtrl *list(unsigned k) const { return tl() ? dynamic_cast<RcListCtrl *>(tl()->Column(k)->GetWindow()) : nullptr; }
    // The column's list has its parent entry on, and shows it first when it
    // shows a container.
    bool showsParentEntry(unsigned k) const {
        RcListCtrl *l = list(k);
        if (!l || !(l->GetStyle() & LIST_SHOW_PARENT)) return false;
        // The ".." item carries the container itself as its entity, which is how it is told from
        // the children. A list without a container has no such item to look at, so there the style
        // bit alone decides.
        return !l->GetContainer() || (l->GetItemCount() > 0 && l->ItemEntity(0) == l->GetContainer());
    }
    // Where the ".." entry is shown, the container comes first in the result, ahead of its
    // children.
    std::vector<RtEntity *> items(unsigned k) const {
        std::vector<RtEntity *> out;
        RcListCtrl *l = list(k);
        for (int i = 0; l && i < l->GetItemCount(); ++i) out.push_back(l->ItemEntity(i));
        return out;
    }
    // Also false for a column that has no list.
    bool listStyle(unsigned k, uint64_t bit) const { return list(k) && (list(k)->GetStyle() & bit) != 0; }
};

TEST_F(FwTreeList, TheCreateFunctionMakesTwoBorderedColumnsAndSetsTheResources) {
    // A null first argument is refused with a failure status; the tree list used below is made
    // separately by make().
    EXPECT_EQ(RfCreateTreeList(nullptr, &parent, "x", 0, 1), 0x40000002u);
    RcTreeList *t = make();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 11);
    EXPECT_EQ(widget->GetToolBarResource(), 511);
    EXPECT_EQ(widget->GetMenuResource(), 3);
    char text[32] = {};
    t->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "tree list");
    EXPECT_TRUE(t->IsInitialised());
    EXPECT_EQ(t->GetTreeDepth(), 1u);
    for (unsigned k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        if (k <= 1) {
            ASSERT_NE(columnWindow(k), nullptr);
            EXPECT_EQ(WnGetParent(columnWindow(k)), t->m_hWnd);
            EXPECT_NE(WnGetWindowLongPtr(columnWindow(k), WN_GWL_STYLE) & WN_WS_BORDER, 0);
            ASSERT_NE(list(k), nullptr);
            EXPECT_FALSE(listStyle(k, LIST_ENTITY_IMAGES));
            EXPECT_EQ(list(k)->GetViewType(), 2u);
            // Only the first column takes entities set indirectly.
            EXPECT_EQ((t->Column(k)->GetStyle() & 0x200) != 0, k == 0);
            // GetListCtrl counts columns from 1 and Column from 0, so number 1 is Column(0).
            EXPECT_EQ(widget->GetListCtrl(k + 1), t->Column(k));
        } else {
            EXPECT_EQ(columnWindow(k), nullptr);
            // Beyond the depth: a null pointer, answered.
            RtData value{};
            // Starts as a non-null pointer, so finding null afterwards proves that GetValue wrote
            // the answer and did not just leave the field alone.
            value.u.ptr = &value;
            // The columns' values start at 12: column 2, the first one past a depth of 1, is asked
            // for as 14.
            EXPECT_EQ(widget->GetValue(12 + k, &value), 0u);
            EXPECT_EQ(value.u.ptr, nullptr);
            EXPECT_EQ(widget->GetListCtrl(k + 1), nullptr);
        }
    }
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, nullptr}));
}

// 201 pixels over two columns give 201 / 2 = 100 for the first, and the last takes the remaining
// 101. The second starts at 100, directly where the first ends.
TEST_F(FwTreeList, ColumnsShareTheWidthTheLastTakingTheRest) {
    ASSERT_NE(make(), nullptr);
    const WnRect first = columnRect(0), second = columnRect(1);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.right - first.left, 100);
    EXPECT_EQ(second.left, 100);
    EXPECT_EQ(second.right - second.left, 101);
    EXPECT_EQ(first.bottom - first.top, 150);
    EXPECT_EQ(second.bottom - second.top, 150);
}

TEST_F(FwTreeList, DepthChangesMakeAndDestroyColumns) {
    ASSERT_NE(make(), nullptr);
    // The cases run on one tree list, each starting from the depth the one before left: growing,
    // growing to the limit, no change, shrinking, then a single column. Ten columns get 201 / 10 =
    // 20 pixels each, and the last gets 201 - 9 * 20 = 21.
    const struct {
        unsigned asked, depth;
        std::vector<int> widths;
    } cases[] = {
        {3, 3, {50, 50, 50, 51}},
        {12, 9, {20, 20, 20, 20, 20, 20, 20, 20, 20, 21}},
        {9, 9, {20, 20, 20, 20, 20, 20, 20, 20, 20, 21}},
        {1, 1, {100, 101}},
        {0, 0, {201}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // Window handles taken before the change, so that a column which has lost its window can
        // be checked for a destroyed window and not only for a cleared pointer.
        std::vector<WnWindow> before;
        for (unsigned k = 0; k < 10; ++k) before.push_back(columnWindow(k));
        ASSERT_EQ(widget->SetTreeDepth(c.asked), 0u);
        EXPECT_EQ(tl()->GetTreeDepth(), c.depth);
        for (unsigned k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            if (k <= c.depth) {
                ASSERT_NE(columnWindow(k), nullptr);
                EXPECT_NE(WnGetWindowLongPtr(columnWindow(k), WN_GWL_STYLE) & WN_WS_BORDER, 0);
                EXPECT_FALSE(listStyle(k, LIST_ENTITY_IMAGES));
                const WnRect r = columnRect(k);
                EXPECT_EQ(r.right - r.left, c.widths[k]);
            } else {
                // The surplus columns' windows are gone; the widgets know it.
                EXPECT_EQ(columnWindow(k), nullptr);
                if (before[k]) EXPECT_FALSE(WnIsWindow(before[k]));
            }
        }
    }
}

TEST_F(FwTreeList, AColumnAddedToAShownRowFillsLikeTheOthers) {
    ASSERT_NE(make(), nullptr);
    // Here the depth grows after the root is already shown, unlike make(2), which adds the column
    // before the entity is set. Column 2 must still take A1 when it is selected in column 1.
    ASSERT_EQ(widget->SetTreeDepth(2), 0u);
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a, a1}));
    EXPECT_EQ(items(2), std::vector<RtEntity *>{a1a});
}

TEST_F(FwTreeList, ADepthAboveNineIsNine) {
    // Built directly, with no window, so the limit is shown to hold in the constructor as well as
    // in SetTreeDepth.
    RcTreeList list(25);
    EXPECT_EQ(list.GetTreeDepth(), 9u);
    RcTreeList plain;
    EXPECT_EQ(plain.GetTreeDepth(), 1u);
}

TEST_F(FwTreeList, ASelectionFillsTheNextColumnAndClearsTheRest) {
    ASSERT_NE(make(3), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(select(2, a1a), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a, a1, a1a}));
    EXPECT_EQ(items(0), (std::vector<RtEntity *>{a, b, m}));
    EXPECT_EQ(items(1), (std::vector<RtEntity *>{a1, a2}));
    EXPECT_EQ(items(2), std::vector<RtEntity *>{a1a});
    // A leaf chosen: the next column shows nothing rather than what it had.
    RtEntity *alone = leaf();
    ASSERT_EQ(select(1, alone), 0u);
    // The leaf does become column 2's entity; its list is empty because a leaf has no children.
    // Column 3 is different: it has no entity at all.
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a, alone, nullptr}));
    EXPECT_EQ(items(2), std::vector<RtEntity *>{});
    // A selection in column 0 fills column 1 and clears the others.
    parent.clear();
    ASSERT_EQ(select(0, b), 0u);
    // B is a directory without children, so column 1 holds B and lists nothing, while columns 2
    // and 3 lose their entities. That is why the container of column 2 is checked below as well as
    // its items.
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, b, nullptr, nullptr}));
    EXPECT_EQ(items(1), std::vector<RtEntity *>{});
    ASSERT_NE(list(2), nullptr);
    EXPECT_EQ(list(2)->GetContainer(), nullptr);
    EXPECT_EQ(items(2), std::vector<RtEntity *>{});
    // The selection goes on to the parent, from the column.
    const std::vector<Update> ups = parent.updatesOf(RFM_ID_UPDATESELECTENTITY);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].list, std::vector<RtEntity *>{b});
    EXPECT_EQ(ups[0].value, (intptr_t)sender(0));
    // The column's own entity (its container reported) empties the next.
    ASSERT_EQ(select(0, root), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, nullptr, nullptr, nullptr}));
    // Selecting in the last column changes nothing in the row.
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(select(2, a1a), 0u);
    // Column 3 is the last at this depth, so there is no next column for B to fill.
    ASSERT_EQ(select(3, b), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a, a1, a1a}));
}

// This mask names the types that do not expand: with directories in it, selecting A leaves column
// 1 empty, and with only materials in it, A fills the column. The mask set by
// SetExpandableEntityMask works the other way round, naming the types that may be opened.
TEST_F(FwTreeList, AnExpandMaskLeavesTheNextColumnEmpty) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(widget->ModifyControl(0x1000A, (void *)maskOf(TYPE_DIRECTORY), 0), 0u);
    ASSERT_EQ(select(0, a), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, nullptr}));
    ASSERT_EQ(widget->ModifyControl(0x1000A, (void *)maskOf(TYPE_MATERIAL), 0), 0u);
    ASSERT_EQ(select(0, a), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a}));
}

TEST_F(FwTreeList, OpeningAContainerInTheLastColumnShiftsTheRowAndTheParentShiftsBack) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    // A selection in the last column leaves the row as it is. Opening A1 is what moves it: Root
    // goes onto the stack, A moves to column 0 and A1 fills column 1.
    ASSERT_EQ(select(1, a1), 0u);
    parent.clear();
    ASSERT_EQ(open(1, a1), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{a, a1}));
    EXPECT_EQ(tl()->GetParentCount(), 1);
    EXPECT_EQ(tl()->TopParent(), root);
    EXPECT_TRUE(showsParentEntry(0));
    EXPECT_FALSE(showsParentEntry(1));
    // The first column: "..", then A's children; the last: A1's.
    EXPECT_EQ(items(0), (std::vector<RtEntity *>{a, a1, a2}));
    EXPECT_EQ(items(1), std::vector<RtEntity *>{a1a});
    // The request still reaches the parent.
    EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATESETENTITY).size(), 1u);

    // Once more: two parents stacked.
    ASSERT_EQ(select(1, a1a), 0u);
    // The stack now holds Root with A above it, so TopParent is the entity that last left column
    // 0.
    ASSERT_EQ(open(1, a1a), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{a1, a1a}));
    EXPECT_EQ(tl()->GetParentCount(), 2);
    EXPECT_EQ(tl()->TopParent(), a);

    // Back: the entry stays while parents remain.
    ASSERT_EQ(goToParent(a1), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{a, a1}));
    EXPECT_EQ(tl()->GetParentCount(), 1);
    EXPECT_TRUE(showsParentEntry(0));
    ASSERT_EQ(goToParent(a), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a}));
    EXPECT_EQ(tl()->GetParentCount(), 0);
    EXPECT_EQ(tl()->TopParent(), nullptr);
    EXPECT_FALSE(showsParentEntry(0));
    EXPECT_EQ(items(0), (std::vector<RtEntity *>{a, b, m}));
    EXPECT_EQ(items(1), (std::vector<RtEntity *>{a1, a2}));
}

TEST_F(FwTreeList, AParentRequestWithNothingStackedChangesNothing) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    // Column 0 still shows the watched entity here. The count must stay at 0 and not drop below
    // it, or the opening tested further down would start from a wrong stack.
    ASSERT_EQ(goToParent(root), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a}));
    EXPECT_EQ(tl()->GetParentCount(), 0);
    EXPECT_FALSE(showsParentEntry(0));
    // Nothing shifted back: the next opening of a container still shifts.
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(open(1, a1), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{a, a1}));
}

// A shift needs four things at once: a container, of a type in the expandable mask, with shuffling
// on, opened in the last column. Each case takes away one of them and keeps the other three.
TEST_F(FwTreeList, OpeningWithoutAShiftLeavesTheRow) {
    struct Case {
        const char *what;
        bool leaf;             // open a leaf instead of A1
        RtEntityMask expandable;
        bool shuffle;
        unsigned column;       // the column that asks
    };
    const Case cases[] = {
        {"a leaf", true, RI_ENTITY_MASK_ENTITIES, true, 1},
        {"a type outside the expandable mask", false, maskOf(TYPE_MATERIAL), true, 1},
        {"shuffling off", false, RI_ENTITY_MASK_ENTITIES, false, 1},
        {"not the last column", false, RI_ENTITY_MASK_ENTITIES, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new widget for each case, so that the mask and the shuffle setting of the last one do
        // not carry over.
        delete widget;
        widget = new RcWidgetTreeList;
        ASSERT_NE(make(), nullptr);
        ASSERT_EQ(widget->SetExpandableEntityMask(c.expandable), 0u);
        ASSERT_EQ(widget->EnableShuffleControls(c.shuffle ? 1 : 0), 0u);
        ASSERT_EQ(select(0, a), 0u);
        RtEntity *chosen = c.column == 0 ? a : c.leaf ? leaf() : a1;
        ASSERT_EQ(select(c.column, chosen), 0u);
        // Taken after the selection, so that a difference can only come from the request to open.
        const std::vector<RtEntity *> before = row();
        ASSERT_EQ(open(c.column, chosen), 0u);
        EXPECT_EQ(row(), before);
        EXPECT_EQ(tl()->GetParentCount(), 0);
        EXPECT_FALSE(showsParentEntry(0));
    }
}

TEST_F(FwTreeList, SettingTheEntityStartsTheRowAgain) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(open(1, a1), 0u);
    ASSERT_EQ(tl()->GetParentCount(), 1);
    ASSERT_EQ(widget->SetEntity(b, 1), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{b, nullptr}));
    // The parents of the old row are gone with it.
    EXPECT_EQ(tl()->GetParentCount(), 0);
    EXPECT_FALSE(showsParentEntry(0));
    // Asking for the parent again shows that the stack is really empty: with Root still on it, the
    // row would go back to Root.
    ASSERT_EQ(goToParent(b), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{b, nullptr}));
}

TEST_F(FwTreeList, AStackedParentThatIsRemovedCannotBeGoneBackTo) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(open(1, a1), 0u);
    ASSERT_EQ(select(1, a1a), 0u);
    ASSERT_EQ(open(1, a1a), 0u);
    ASSERT_EQ(tl()->TopParent(), a);
    // A (stacked) leaves the root.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_REMOVEENTITY, (RtMessageValue)root, (RtMessageValue)a, 0, 0), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, nullptr}));
    EXPECT_EQ(tl()->GetParentCount(), 0);
    // The watched entity itself removed: the row is empty.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_REMOVEENTITY, (RtMessageValue)nullptr, (RtMessageValue)root, 0, 0), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{nullptr, nullptr}));
}

TEST_F(FwTreeList, StyleOptionsReachEveryColumn) {
    ASSERT_NE(make(2), nullptr);
    const struct {
        RtStatus (RcWidgetTreeList::*set)(int);
        uint64_t columnBit;
    } cases[] = {
        {&RcWidgetTreeList::ShowTickBoxes, LIST_TICK_BOXES},
        {&RcWidgetTreeList::ShowEntityImages, LIST_ENTITY_IMAGES},
        {&RcWidgetTreeList::EnableDragScroll, LIST_DRAG_SCROLL},
    };
    for (const auto &c : cases) {
        // On comes before off, so the second round shows a set bit being cleared and not one that
        // was never set.
        for (int on : {1, 0}) {
            // The style bits have a zero lowest bit, so adding the switch keeps the rounds apart
            // in a failure message: for tick boxes, 65537 is on and 65536 is off.
            SCOPED_TRACE(c.columnBit + (uint64_t)on);
            ASSERT_EQ((widget->*c.set)(on), 0u);
            for (unsigned k = 0; k <= 2; ++k) EXPECT_EQ(listStyle(k, c.columnBit), on == 1);
        }
    }
}

TEST_F(FwTreeList, ASetRefusedWithSetIsAddOffersACopy) {
    ASSERT_NE(make(), nullptr);
    ASSERT_EQ(widget->AllowSetEntity(0), 0u);
    parent.clear();
    // A refused set still answers 0, so the refusal shows only in the watched entity staying Root
    // and in no add message being sent.
    ASSERT_EQ(widget->SetEntity(b, 1), 0u);
    EXPECT_TRUE(parent.updatesOf(RFM_ID_UPDATEADDENTITY).empty());
    EXPECT_EQ(tl()->m_pEntity, root);
    ASSERT_EQ(widget->EnableSetEntityIsAdd(1), 0u);
    // Neither this set nor the next replaces the watched entity. Only the one for B may send an
    // add message, hence the count of exactly one below.
    ASSERT_EQ(widget->SetEntity(leaf(), 1), 0u);   // a leaf: nothing
    ASSERT_EQ(widget->SetEntity(b, 1), 0u);
    const std::vector<Update> adds = parent.updatesOf(RFM_ID_UPDATEADDENTITY);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].entity, root);
    ASSERT_NE(adds[0].other, nullptr);
    // Only the pointer values are compared. The copy no longer exists at this point, so it must
    // not be read.
    EXPECT_NE(adds[0].other, b);
    // The copy nobody attached went again; the watch stays.
    EXPECT_EQ(tl()->m_pEntity, root);
}

TEST_F(FwTreeList, OwnControlsAreKeptOthersPassedOn) {
    ASSERT_NE(make(2), nullptr);
    const RtEntityMask mask = maskOf(TYPE_MATERIAL);
    ASSERT_EQ(widget->SetEntityFilter(mask), 0u);
    ASSERT_EQ(widget->SetCutCopyMask(mask), 0u);
    ASSERT_EQ(widget->SetNewEntityMask(mask), 0u);
    ASSERT_EQ(widget->SetRefImageMask(mask), 0u);
    ASSERT_EQ(widget->SetRClickMenuConf(0x12u), 0u);
    ASSERT_EQ(widget->SetEntityDragLeaveType(3u), 0u);
    ASSERT_EQ(widget->SetEntityDragAcceptType(1u), 0u);
    for (unsigned k = 0; k <= 2; ++k) {
        SCOPED_TRACE(k);
        RcListCtrl *l = list(k);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->m_filterMask, mask);
        EXPECT_EQ(l->m_cutCopyMask, mask);
        EXPECT_EQ(l->m_newMask, mask);
        EXPECT_EQ(l->m_refImageMask, mask);
        EXPECT_EQ(l->m_menuConf, 0x12u);
        EXPECT_EQ(l->m_dragLeaveType, 3u);
        EXPECT_EQ(l->m_dragAcceptType, 1u);
    }
    // The monitored variable and the expandable mask are read back from the tree list itself,
    // which acts on them, where the settings above were read from the lists.
    ASSERT_EQ(widget->MonitorEntityVarType(0x8001), 0u);
    EXPECT_EQ(tl()->m_monitoredVariable, 0x8001u);
    const RtEntityMask expandable = maskOf(TYPE_DIRECTORY);
    ASSERT_EQ(widget->SetExpandableEntityMask(expandable), 0u);
    EXPECT_EQ(tl()->m_expandableMask, expandable);
}

TEST_F(FwTreeList, AnExchangeOfTheWatchedEntityRebuildsTheRow) {
    // The row follows an exchange when the old entity is the watched one, or when the code is the
    // monitored variable, whatever the old entity is. A standing in column 1 is not enough in the
    // second case, and in the third the code 0x805 keeps the row although the old entity is Root.
    const struct {
        const char *what;
        bool oldIsRoot;   // else A goes
        uint32_t code;
        bool follows;
    } cases[] = {
        {"the watched entity", true, 0x100, true},
        {"another entity", false, 0x100, false},
        {"a session current-entity code", true, 0x805, false},
        {"the monitored variable", false, 0x8123, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        delete widget;
        widget = new RcWidgetTreeList;
        ASSERT_NE(make(), nullptr);
        // Set for all four cases, so that only the code sent decides whether the monitored
        // variable is meant.
        ASSERT_EQ(widget->MonitorEntityVarType(0x8123), 0u);
        ASSERT_EQ(select(0, a), 0u);
        ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_EXCHANGEENTITY, (RtMessageValue)(c.oldIsRoot ? root : a),
                                       (RtMessageValue)b, c.code, 0),
                  0u);
        EXPECT_EQ(row(), c.follows ? (std::vector<RtEntity *>{b, nullptr}) : (std::vector<RtEntity *>{root, a}));
        EXPECT_EQ(tl()->m_pEntity, c.follows ? b : root);
    }
}

TEST_F(FwTreeList, AnEntityOfTheRowThatGoesIsNotKept) {
    ASSERT_NE(make(2), nullptr);
    ASSERT_EQ(select(0, a), 0u);
    ASSERT_EQ(select(1, a1), 0u);
    // A column's entity: that column and the ones after it empty.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_DELETEENTITY, (RtMessageValue)a1, 0, 0, 0), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, a, nullptr}));
    // A stacked parent: the row starts again from the watched entity.
    ASSERT_EQ(select(1, a1), 0u);
    ASSERT_EQ(select(2, a1a), 0u);
    ASSERT_EQ(open(2, a1a), 0u);
    ASSERT_EQ(row(), (std::vector<RtEntity *>{a, a1, a1a}));
    ASSERT_EQ(tl()->TopParent(), root);
    // B is neither in the row nor on the stack, so its deletion must leave both alone.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_DELETEENTITY, (RtMessageValue)b, 0, 0, 0), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{a, a1, a1a}));
    ASSERT_EQ(open(2, a1a), 0u);   // once more: A stacked too
    ASSERT_EQ(tl()->GetParentCount(), 2);
    // A is on top of the stack with Root below it. Losing any stacked parent breaks the way back,
    // so the whole stack goes and not just A.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_DELETEENTITY, (RtMessageValue)a, 0, 0, 0), 0u);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{root, nullptr, nullptr}));
    EXPECT_EQ(tl()->GetParentCount(), 0);
    // The watched entity: nothing is shown.
    ASSERT_EQ(RfSendGenMsgToWindow(tl(), RFM_ID_DELETEENTITY, (RtMessageValue)root, 0, 0, 0), 0u);
    EXPECT_EQ(tl()->m_pEntity, nullptr);
    EXPECT_EQ(row(), (std::vector<RtEntity *>{nullptr, nullptr, nullptr}));
}

}   // namespace treelisttest
