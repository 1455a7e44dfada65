// The entity tree's own multiple selection: clicks with and without Shift
// and Control, arrow and page keys over a tree holding items that may not
// be selected, what the parent hears, collapsing, the delayed rename and
// the double click, dragging a selection, tick boxes, the selection value
// and the keys the control passes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace treeselecttest {

using treefixture::FwTree;
using Labels = std::vector<std::string>;

// Injected input and due timers are handled only while this loop runs, so a helper or test pumps
// before it looks at the result.
void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The tree below, with Root and A open (rows in this order):
//   Root, A, A1, A2 (material), A3, B (closed, holds B1), C, D (material)
// Only directories may be selected; multiple selection is on.
class FwTreeSelect : public FwTree {
protected:
    RcTreeCtrl *t = nullptr;
    // Maps each label to the path that the fixture's lookup takes. The labels are unique in this
    // tree, so the tests can use the short names alone.
    std::map<std::string, std::string> paths{{"Root", "Root"},     {"A", "Root/A"},   {"A1", "Root/A/A1"},
                                             {"A2", "Root/A/A2"},  {"A3", "Root/A/A3"}, {"B", "Root/B"},
                                             {"B1", "Root/B/B1"}, {"C", "Root/C"},     {"D", "Root/D"}};

    void SetUp() override {
        FwTree::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the tree would be built on a half-made fixture.
        if (HasFatalFailure()) return;
        RtEntity *a = dir("A", root());
        dir("A1", a);
        material("A2", a);
        dir("A3", a);
        dir("B1", dir("B", root()));
        dir("C", root());
        material("D", root());
        t = makeTree();
        ASSERT_NE(t, nullptr);
        // B is left closed, so B1 exists but has no visible row; the double click test relies on B
        // starting closed.
        ASSERT_TRUE(expand("Root/A"));
        ASSERT_EQ(visibleLabels(), (Labels{"Root", "A", "A1", "A2", "A3", "B", "C", "D"}));
        // The type to allow is read from the root entity, which is itself a directory, rather than
        // written as a number.
        const RtEntityMask dirs =
            RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)RcTreeCtrl::EntityType(root()));
        // The mask itself travels in the pointer argument, not the address of a variable, so dirs
        // need not outlive the call.
        t->RFM_ModifyControl(0x60007, (void *)(uintptr_t)dirs, 0);
        // The first argument holds the style bits to remove and the second those to add.
        t->RFM_ModifyStyle(0, RC_TREE_MULTIPLE_SELECTION);
        // Drags end at the begin-drag notice (no drag-and-drop loop).
        t->RFM_ModifyStyle(RC_TREE_DRAG_LEAVE, 0);
        // Messages left over from building the tree are handled first and their notices then
        // dropped, so a test sees only what it caused itself.
        pump();
        parent.clear();
    }
    // Key states and the clock are set through free functions, not through the fixture, so they
    // are put back here even when a test stops early on an ASSERT.
    void TearDown() override {
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        WnTestRealClock();
        FwTree::TearDown();
    }

    // A label missing from the map throws std::out_of_range here instead of yielding a null item
    // that a test might take for a result.
    WnTreeItem at(const std::string &name) { return item(paths.at(name)); }
    // A null item reads as "-", so a missing caret shows up in a comparison and label is not
    // called without an item.
    std::string name(WnTreeItem i) { return i ? label(i) : "-"; }
    RtEntity *entity(const std::string &n) { return t->ItemEntity(at(n)); }
    // The caret is asked of the tree view and kept apart from selected(), because the two can
    // differ: the caret may rest on an item that is not selected.
    WnTreeItem caret() { return (WnTreeItem)t->SendMessage(WN_TVM_GETNEXTITEM, WN_TVGN_CARET, 0); }

    // The items the tree view shows selected, in row order.
    Labels selected() {
        Labels out;
        // The walk follows visible rows only, so a selected item beneath a closed parent would not
        // be listed. The state comes from the tree view, which lets the tests compare it with the
        // control's own count.
        for (WnTreeItem i = t->GetNextItem(nullptr, WN_TVGN_ROOT); i; i = t->GetNextItem(i, WN_TVGN_NEXTVISIBLE)) {
            WnTvItem tv{};
            tv.mask = WN_TVIF_HANDLE | WN_TVIF_STATE;
            tv.hItem = i;
            tv.stateMask = WN_TVIS_SELECTED;
            if (t->SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&tv) && (tv.state & WN_TVIS_SELECTED)) out.push_back(label(i));
        }
        return out;
    }

    // The selection notices that reached the parent: "code/action item",
    // key notices "-412/key".
    Labels notices() {
        // Keeps the order of arrival and leaves out other notice codes. Selection changing reads
        // as -401 and selection changed as -402, so a plain click on A1 gives "-401/0 A1" and then
        // "-402/0 A1".
        Labels out;
        for (const treefixture::Notice &n : parent.notices) {
            if (n.code == WN_TVN_KEYDOWN) out.push_back("-412/" + std::to_string(n.action));
            else if (n.code == WN_TVN_SELCHANGING || n.code == WN_TVN_SELCHANGED || n.code == WN_TVN_BEGINDRAG)
                out.push_back(std::to_string(n.code) + "/" + std::to_string(n.action) + " " + name(n.newItem));
        }
        return out;
    }

    WnPoint labelPoint(const std::string &n) {
        WnRect r{};
        WnTreeItem i = at(n);
        // The message expects the item handle in the first bytes of the rectangle that it then
        // overwrites with its answer, so the handle is copied in before the call.
        std::memcpy(&r, &i, sizeof i);
        // The 1 asks for the rectangle of the label text alone. With the whole row, the centre
        // could lie beside the label, where a click need not count as one on the item.
        EXPECT_TRUE(t->SendMessage(WN_TVM_GETITEMRECT, 1, (WnLParam)&r)) << n;
        return WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Press and release are both queued before pumping, so the release is already waiting when the
    // control handles the press. Shift and Control travel in the mouse message's key flags here,
    // not in the key state.
    void click(const std::string &n, uint32_t keys = 0) {
        const WnPoint p = labelPoint(n);
        WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONDOWN, p.x, p.y, WN_MK_LBUTTON | keys);
        WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONUP, p.x, p.y, keys);
        pump();
    }
    // A key message carries no modifiers, so Shift and Control are set as key states. They must
    // stay set until pump has handled the messages, and are cleared afterwards so that the next
    // input starts without them.
    void key(uint32_t vk, bool shift = false, bool control = false) {
        WnTestSetKeyState(WN_VK_SHIFT, shift);
        WnTestSetKeyState(WN_VK_CONTROL, control);
        WnTestInjectKey(t->m_hWnd, WN_WM_KEYDOWN, vk, 0);
        WnTestInjectKey(t->m_hWnd, WN_WM_KEYUP, vk, 0);
        pump();
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        WnTestSetKeyState(WN_VK_CONTROL, 0);
    }
    // Null while no label is being edited, which is how the tests tell whether a rename has begun.
    WnWindow editControl() { return (WnWindow)t->SendMessage(WN_TVM_GETEDITCONTROL); }
    // Keeps the order of the names, since the entity lists it is compared with are ordered.
    std::vector<RtEntity *> entities(const Labels &names) {
        std::vector<RtEntity *> out;
        for (const std::string &n : names) out.push_back(entity(n));
        return out;
    }
};

// SINGLE_SELECTION is no input but a change of style in the middle of the table; the steps after
// it run without multiple selection.
enum Input { CLICK, SHIFT_CLICK, CONTROL_CLICK, KEY, SHIFT_KEY, SINGLE_SELECTION };

// One input and the state expected after it. The selection is given in row order, the notices in
// order of arrival; key steps leave item null and click steps leave vk at 0.
struct Step {
    const char *what;
    Input input;
    const char *item;   // clicks
    uint32_t vk;        // keys
    Labels selected;
    // Need not be among the selected items: after the shifted page down it is D, a material that
    // is left out of the selection.
    const char *caret;
    Labels notices;
};

// The steps form one sequence, each starting from the selection and caret the one before left, so
// inserting or moving a step changes what later ones should expect.
TEST_F(FwTreeSelect, ClicksAndKeysMoveTheSelection) {
    // For example, the shift click on B spans A1, A2, A3 and B from the earlier click on A1, and
    // A2 falls out as a material. The control click on A3 then leaves A1 and B, with the caret
    // still on B because removing an item does not move it.
    const Step steps[] = {
        {"click", CLICK, "A1", 0, {"A1"}, "A1", {"-401/0 A1", "-402/0 A1"}},
        {"a material changes nothing", CLICK, "A2", 0, {"A1"}, "A1", {}},
        {"shift: the range without the material", SHIFT_CLICK, "B", 0, {"A1", "A3", "B"}, "B",
         {"-401/0 B", "-402/0 B"}},
        {"control on a selected item drops it", CONTROL_CLICK, "A3", 0, {"A1", "B"}, "B",
         {"-401/1 A3", "-402/0 A3"}},
        {"control adds, the caret moves", CONTROL_CLICK, "C", 0, {"A1", "B", "C"}, "C",
         {"-401/1 C", "-401/0 C", "-402/0 C"}},
        {"press and release on a selected item selects it alone", CLICK, "A1", 0, {"A1"}, "A1",
         {"-401/0 A1", "-402/0 A1"}},
        {"down skips the material", KEY, nullptr, WN_VK_DOWN, {"A3"}, "A3", {"-401/0 A3", "-402/2 A3", "-412/40"}},
        {"shift down", SHIFT_KEY, nullptr, WN_VK_DOWN, {"A3", "B"}, "B", {"-401/0 B", "-402/2 B", "-412/40"}},
        {"shift up onto a selected item keeps the selection", SHIFT_KEY, nullptr, WN_VK_UP, {"A3", "B"}, "A3",
         {"-401/0 A3", "-402/2 A3", "-412/38"}},
        {"up clears and skips the material", KEY, nullptr, WN_VK_UP, {"A1"}, "A1",
         {"-401/0 A1", "-402/2 A1", "-412/38"}},
        {"up", KEY, nullptr, WN_VK_UP, {"A"}, "A", {"-401/0 A", "-402/2 A", "-412/38"}},
        {"up to the top", KEY, nullptr, WN_VK_UP, {"Root"}, "Root", {"-401/0 Root", "-402/2 Root", "-412/38"}},
        {"up at the top", KEY, nullptr, WN_VK_UP, {"Root"}, "Root", {"-412/38"}},
        {"page down stops at the last selectable item", KEY, nullptr, WN_VK_NEXT, {"C"}, "C",
         {"-412/34", "-401/2 D", "-401/0 C", "-402/2 C"}},
        {"page up", KEY, nullptr, WN_VK_PRIOR, {"Root"}, "Root", {"-412/33", "-401/2 Root", "-402/2 Root"}},
        {"shift page down", SHIFT_KEY, nullptr, WN_VK_NEXT, {"Root", "A", "A1", "A3", "B", "C"}, "D",
         {"-412/34", "-401/2 D", "-402/2 D"}},
        {"down below the last row clears a multiple selection", KEY, nullptr, WN_VK_DOWN, {}, "D", {"-412/40"}},
        {"up from a material", KEY, nullptr, WN_VK_UP, {"C"}, "C", {"-401/0 C", "-402/2 C", "-412/38"}},
        {"control on the only selected item: none, the caret stays", CONTROL_CLICK, "C", 0, {}, "C",
         {"-401/1 C", "-402/0 C"}},
        {"single selection", SINGLE_SELECTION, nullptr, 0, {}, "C", {}},
        {"shift without multiple selection is a click", SHIFT_CLICK, "A1", 0, {"A1"}, "A1",
         {"-401/0 A1", "-402/0 A1"}},
        {"control without multiple selection is a click", CONTROL_CLICK, "B", 0, {"B"}, "B",
         {"-401/0 B", "-402/0 B"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Cleared for every step, so that the notices and updates compared below belong to this
        // input alone.
        parent.clear();
        switch (s.input) {
        case CLICK: click(s.item); break;
        case SHIFT_CLICK: click(s.item, WN_MK_SHIFT); break;
        case CONTROL_CLICK: click(s.item, WN_MK_CONTROL); break;
        case KEY: key(s.vk); break;
        case SHIFT_KEY: key(s.vk, true); break;
        // The continue belongs to the loop, so this step skips the checks below, among them the
        // demand for an update to the parent.
        case SINGLE_SELECTION: t->RFM_ModifyStyle(RC_TREE_MULTIPLE_SELECTION, 0); continue;
        }
        EXPECT_EQ(selected(), s.selected);
        EXPECT_EQ(name(caret()), s.caret);
        EXPECT_EQ(notices(), s.notices);
        // Compares the control's own count with the states read from the tree view, so the two
        // records cannot drift apart unnoticed.
        EXPECT_EQ(t->GetSelectedCount(), (int)s.selected.size());
        // The parent was told the selection: the last selected first, the
        // root entity for none.
        const auto told = parent.updatesOf(RFM_ID_UPDATESELECTENTITY);
        // Holds for steps that change nothing too: the click on a material and Up at the top must
        // still send the parent the current selection.
        ASSERT_FALSE(told.empty());
        Labels expected = s.selected;
        std::reverse(expected.begin(), expected.end());
        // A selection of A1, A3, B is therefore expected as B, A3, A1, and an empty one as a list
        // holding just the root entity.
        EXPECT_EQ(told.back().list, s.selected.empty() ? std::vector<RtEntity *>{root()} : entities(expected));
        // The sender arrives as an integer, so the control is cast to WcWnd first; a base class
        // pointer can differ in address from that of the whole object.
        EXPECT_EQ(told.back().value, (intptr_t) static_cast<WcWnd *>(t));
    }
}

// Works on A1, A3 and B, where collapsing A hides the first two and leaves B in view.
TEST_F(FwTreeSelect, CollapsingDropsTheHiddenItemsFromTheSelection) {
    click("A1");
    click("A3", WN_MK_CONTROL);
    click("B", WN_MK_CONTROL);
    // The caller owns this list and destroys it after use, unlike the one RFM_GetValue hands out.
    RtEntityRef *list = t->GetSelectedEntityRef();
    EXPECT_EQ(treefixture::entitiesOf(list), entities({"B", "A3", "A1"}));
    RiEntityRefDestroy(list);
    EXPECT_EQ(t->GetFirstSelectedItem(), at("A1"));
    // These calls step through the selection in row order, whatever the order of the clicks; the
    // unselected A2 between the two is passed over.
    EXPECT_EQ(t->GetNextSelectedItem(at("A1")), at("A3"));
    EXPECT_EQ(t->GetPrevSelectedItem(at("B")), at("A3"));
    EXPECT_EQ(t->GetNextSelectedItem(at("B")), nullptr);

    // Sent straight to the tree view, so the control has to drop the hidden items without any
    // mouse or key input of its own.
    t->SendMessage(WN_TVM_EXPAND, WN_TVE_COLLAPSE, (WnLParam)at("A"));
    list = t->GetSelectedEntityRef();
    EXPECT_EQ(treefixture::entitiesOf(list), entities({"B"}));
    RiEntityRefDestroy(list);
    // Opened again, the items come back unselected.
    t->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)at("A"));
    EXPECT_EQ(selected(), Labels{"B"});
    EXPECT_EQ(t->GetSelectedCount(), 1);
}

// The clock stands still unless the test advances it, so the delay can be checked to the
// millisecond.
TEST_F(FwTreeSelect, ASecondClickOnTheSelectedLabelRenamesAfterTheDoubleClickTime) {
    WnTestSetClock(1000);
    click("A1");
    ASSERT_EQ(name(caret()), "A1");
    // Sent as a plain press, not as a double click message, so it counts as a second single click
    // although no time has passed.
    click("A1");
    EXPECT_TRUE(t->IsRenamePending());
    EXPECT_EQ(editControl(), nullptr);
    // With a double click time of 500, for example, the clock now reads 1499 and nothing may open;
    // the next step to 1500 opens the editor.
    WnTestAdvanceClock(WnGetDoubleClickTime() - 1);
    pump();
    EXPECT_EQ(editControl(), nullptr);
    WnTestAdvanceClock(1);
    pump();
    EXPECT_NE(editControl(), nullptr);
    EXPECT_FALSE(t->IsRenamePending());
    // The 1 cancels the edit, so A1 keeps its label and later lookups by path still find it.
    t->SendMessage(WN_TVM_ENDEDITLABELNOW, 1, 0);

    // A click on the caret's label within a multiple selection leaves the
    // caret alone selected while the rename waits.
    click("C");
    // Adding A1 with Control moves the caret to it, which the next plain click needs in order to
    // count as a click on the caret's label.
    click("A1", WN_MK_CONTROL);
    ASSERT_EQ(selected(), (Labels{"A1", "C"}));
    ASSERT_EQ(name(caret()), "A1");
    parent.clear();
    click("A1");
    EXPECT_EQ(selected(), Labels{"A1"});
    EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATESELECTENTITY).back().list, entities({"A1"}));
    WnTestAdvanceClock(WnGetDoubleClickTime());
    pump();
    EXPECT_NE(editControl(), nullptr);
    t->SendMessage(WN_TVM_ENDEDITLABELNOW, 1, 0);
}

// The first press lands on B while it is already selected, which alone would start the rename
// wait; the double click that follows has to call it off.
TEST_F(FwTreeSelect, ADoubleClickOpensAndSetsInsteadOfRenaming) {
    WnTestSetClock(1000);
    click("B");
    parent.clear();
    const WnPoint p = labelPoint("B");
    WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONDOWN, p.x, p.y, WN_MK_LBUTTON);
    WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONUP, p.x, p.y, 0);
    WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONDBLCLK, p.x, p.y, WN_MK_LBUTTON);
    WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONUP, p.x, p.y, 0);
    pump();
    EXPECT_FALSE(t->IsRenamePending());
    // Twice the delay, so a rename timer still running would have fired by now and shown its edit
    // box.
    WnTestAdvanceClock(2 * WnGetDoubleClickTime());
    pump();
    EXPECT_EQ(editControl(), nullptr);
    EXPECT_NE(t->ItemState(at("B"), WN_TVIS_EXPANDED), 0u);
    const auto set = parent.updatesOf(RFM_ID_UPDATESETENTITY);
    // Exactly one, since a double click brings two releases and the entity must not be set for
    // each of them.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].list, entities({"B"}));
    EXPECT_EQ(set[0].value, (intptr_t) static_cast<WcWnd *>(t));
}

// Timers of one window are told apart by id alone: setting a second timer with the same id would
// replace the first, so the two ids must differ.
TEST_F(FwTreeSelect, TheRenameTimerAndTheDragScrollTimerRunSideBySide) {
    EXPECT_NE(RC_TREE_TIMER_RENAME, RC_TREE_TIMER_DRAG_SCROLL);
    WnTestSetClock(1000);
    click("A1");
    WnTestMessageLogStart();
    ASSERT_EQ(WnSetTimer(t->m_hWnd, RC_TREE_TIMER_DRAG_SCROLL, 100, nullptr), RC_TREE_TIMER_DRAG_SCROLL);
    click("A1");   // starts the rename timer
    // Pumping after each 100 ms gives each scroll tick its own message, hence seven in 700 ms. The
    // rename delay runs out within the same span and is expected to fire once.
    for (int i = 0; i < 7; ++i) {
        WnTestAdvanceClock(100);
        pump();
    }
    WnTestMessageLogStop();
    WnKillTimer(t->m_hWnd, RC_TREE_TIMER_DRAG_SCROLL);
    std::vector<WnLoggedMessage> log(4096);
    // The count is held to the buffer's size, so the vector keeps only entries that fit even if
    // more messages are reported.
    log.resize((size_t)std::min(WnTestMessageLogGet(t->m_hWnd, log.data(), (int)log.size()), (int)log.size()));
    std::vector<uintptr_t> timers;
    for (const WnLoggedMessage &m : log)
        if (m.message == WN_WM_TIMER) timers.push_back((uintptr_t)m.wParam);
    EXPECT_EQ(std::count(timers.begin(), timers.end(), RC_TREE_TIMER_RENAME), 1);
    EXPECT_EQ(std::count(timers.begin(), timers.end(), RC_TREE_TIMER_DRAG_SCROLL), 7);
    EXPECT_NE(editControl(), nullptr);
    t->SendMessage(WN_TVM_ENDEDITLABELNOW, 1, 0);
}

// Pressing a selected item must not reduce the selection at once, because only the movement before
// the release tells a click from a drag.
TEST_F(FwTreeSelect, DraggingAPressedItemKeepsTheSelection) {
    struct Case {
        const char *what;
        // The distances are judged per axis: a move of 4 and 4 is more than five pixels along the
        // diagonal and still a click, while 5 on one axis alone is a drag.
        int dx, dy;
        bool noDrags;
        bool drag;
        Labels selected;
    };
    const Case cases[] = {
        {"four pixels is still a click", 4, 4, false, false, {"A1"}},
        {"five pixels across drags the selection", 5, 0, false, true, {"A1", "A3"}},
        {"five pixels down drags the selection", 0, -5, false, true, {"A1", "A3"}},
        {"no drags in the tree style: the selection still stays", 5, 0, true, false, {"A1", "A3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t style = (uint32_t)WnGetWindowLongPtr(t->m_hWnd, WN_GWL_STYLE);
        // The style is set both ways, because the cases share one window and the bit would
        // otherwise carry over into the next case.
        WnSetWindowLongPtr(t->m_hWnd, WN_GWL_STYLE,
                           c.noDrags ? style | WN_TVS_DISABLEDRAGDROP : style & ~(uint32_t)WN_TVS_DISABLEDRAGDROP);
        click("A1");
        click("A3", WN_MK_CONTROL);
        ASSERT_EQ(selected(), (Labels{"A1", "A3"}));
        parent.clear();
        const WnPoint p = labelPoint("A1");
        WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONDOWN, p.x, p.y, WN_MK_LBUTTON);
        // Queued together with the press, so the control meets the movement before it sees the
        // release.
        WnTestInjectMouse(t->m_hWnd, WN_WM_MOUSEMOVE, p.x + c.dx, p.y + c.dy, WN_MK_LBUTTON);
        WnTestInjectMouse(t->m_hWnd, WN_WM_LBUTTONUP, p.x + c.dx, p.y + c.dy, 0);
        pump();
        const auto drags = parent.noticesOf(WN_TVN_BEGINDRAG);
        ASSERT_EQ(drags.size(), c.drag ? 1u : 0u);
        if (c.drag) {
            // The notice names the pressed item, not A3, which was clicked last and holds the
            // caret.
            EXPECT_EQ(drags[0].newItem, at("A1"));
            EXPECT_EQ(drags[0].newEntity, entity("A1"));
            EXPECT_NE(drags[0].newState & WN_TVIS_SELECTED, 0u);
        }
        EXPECT_EQ(selected(), c.selected);
    }
}

// Value 6 is the list of selected entities. The other value asked for here, and a null place for
// the answer, each give an error status.
TEST_F(FwTreeSelect, SelectionValueTickBoxesAndDialogKeys) {
    RtData v{};
    EXPECT_EQ(t->RFM_GetValue(5, &v), 2u);
    EXPECT_EQ(t->RFM_GetValue(6, nullptr), 0x40000002u);
    click("A1");
    click("B", WN_MK_CONTROL);
    for (int round = 0; round < 2; ++round) {   // the second frees the first list
        // The control keeps ownership of this list, so the test must not destroy it, and the
        // pointer is good only until the next call.
        ASSERT_EQ(t->RFM_GetValue(6, &v), 0u);
        EXPECT_EQ(v.type, (RtType)RI_TYPE_GENERICPTR);
        EXPECT_EQ(treefixture::entitiesOf((RtEntityRef *)v.u.ptr), entities({"B", "A1"}));
    }

    // The dialog code: the tree view's and every key.
    const WnResult code = t->SendMessage(WN_WM_GETDLGCODE);
    // Only these two bits are compared, as the tree view may report others of its own.
    EXPECT_EQ(code & (WN_DLGC_WANTALLKEYS | WN_DLGC_WANTARROWS), (WnResult)(WN_DLGC_WANTALLKEYS | WN_DLGC_WANTARROWS));

    // Tick boxes: the toggle function's answer picks the state image, its
    // notify flag the preview update; without one the wrapper answers.
    struct Toggle {
        int answer, notify;
        uint32_t image;
        size_t previews;
    };
    // The state image index sits in bits 12 to 15, so 0x1000 is image 1 and 0x2000 image 2. The
    // answer 7 shows that a nonzero answer other than 1 also picks image 1.
    const Toggle toggles[] = {{1, 1, 0x1000, 1}, {0, 0, 0x2000, 0}, {7, 0, 0x1000, 0}};
    // The lambda below captures nothing, so it can reach the current case and report the entity
    // only through static variables.
    static const Toggle *current = nullptr;
    static RtEntity *asked = nullptr;
    t->m_tickToggleFunc = [](RtEntity *e, int *notify) {
        asked = e;
        *notify = current->notify;
        return current->answer;
    };
    for (const Toggle &tg : toggles) {
        current = &tg;
        parent.clear();
        t->ToggleCheckState(at("A1"), entity("A1"));
        EXPECT_EQ(asked, entity("A1"));
        EXPECT_EQ(t->ItemState(at("A1"), WN_TVIS_STATEIMAGEMASK), tg.image);
        EXPECT_EQ(parent.updatesOf(RFM_ID_UPDATEPREVIEW).size(), tg.previews);
    }
    // Taken away before the test ends, since it reads through current, which points into the local
    // toggles array.
    t->m_tickToggleFunc = nullptr;
    t->ToggleCheckState(at("A1"), entity("A1"));   // the wrapper: not ticked
    EXPECT_EQ(t->ItemState(at("A1"), WN_TVIS_STATEIMAGEMASK), 0x2000u);
}

// A1 stays the selected entity throughout; only the mask of what may be copied changes from case
// to case.
TEST_F(FwTreeSelect, KeysGoUpExceptCopyAndPasteOfWhatMayNotBeCopied) {
    click("A1");
    // Built like the mask in SetUp but from a material's type, so the selected directory falls
    // outside it.
    const RtEntityMask materials =
        RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)RcTreeCtrl::EntityType(entity("A2")));
    struct Case {
        const char *what;
        bool directoriesCopy;
        uint32_t vk;
        bool control;
        // Concerns the key down only; the key up is expected to reach the parent in every case,
        // even when the press was held back.
        bool told;
    };
    const Case cases[] = {
        {"copy of a directory", true, 'C', true, true},
        {"copy of what may not be copied", false, 'C', true, false},
        {"paste onto what may not be copied", false, 'V', true, false},
        {"another control key", false, 'X', true, true},
        {"C alone", false, 'C', false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t->m_cutCopyMask = c.directoriesCopy ? RI_ENTITY_MASK_ENTITIES : materials;
        parent.clear();
        key(c.vk, false, c.control);
        bool down = false, up = false;
        for (const treefixture::Update &u : parent.updatesOf(RFM_ID_UPDATEMESSAGE)) {
            // The key code is compared as well, so a message for some other key cannot pass for
            // the one under test.
            down = down || (u.code == WN_WM_KEYDOWN && u.value == (intptr_t)c.vk);
            up = up || (u.code == WN_WM_KEYUP && u.value == (intptr_t)c.vk);
        }
        EXPECT_EQ(down, c.told);
        EXPECT_TRUE(up);
    }
}

// PreTranslateMessage answers true when it has dealt with a message itself and false when normal
// dispatch should go on.
TEST_F(FwTreeSelect, EditingKeysGoStraightToTheLabelEditor) {
    click("A1");
    struct Case {
        const char *what;
        uint32_t vk;
        bool control;
        bool taken;
    };
    const Case cases[] = {
        {"escape", WN_VK_ESCAPE, false, true},
        {"enter", WN_VK_RETURN, false, true},
        {"delete", WN_VK_DELETE, false, true},
        {"control and a letter", 'A', true, true},
        {"a letter", 'A', false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand and never queued, because the test is about the answer of
        // PreTranslateMessage and not about dispatch.
        WnMessage m{};
        m.message = WN_WM_KEYDOWN;
        m.wParam = c.vk;
        m.window = t->m_hWnd;
        EXPECT_FALSE(t->PreTranslateMessage(&m));   // no label being edited
        const WnWindow edit = (WnWindow)t->SendMessage(WN_TVM_EDITLABEL, 0, (WnLParam)at("A1"));
        ASSERT_NE(edit, nullptr);
        // The same message now names the edit box as its target, as a key typed during a rename
        // would.
        m.window = edit;
        WnTestSetKeyState(WN_VK_CONTROL, c.control);
        EXPECT_EQ(t->PreTranslateMessage(&m), c.taken);
        WnTestSetKeyState(WN_VK_CONTROL, 0);
        // Enter and Escape end the edit in the edit box itself.
        EXPECT_EQ(editControl() == nullptr, c.vk == WN_VK_ESCAPE || c.vk == WN_VK_RETURN);
        // Delete, Control with A and the plain letter leave the editor open. It is cancelled here
        // so that the next case again starts without one.
        t->SendMessage(WN_TVM_ENDEDITLABELNOW, 1, 0);
        pump();
    }
}

}   // namespace treeselecttest
