// The tree-view control: items inserted, read, changed and deleted (each
// deletion told to the parent), the next-item codes, expansion with its
// notices and the button of an item whose children come later, rectangles
// and hit tests by part, the selection asking the parent first, the rows
// painted, clicks, keys, label editing that ends synchronously, scrolling
// and the begin-drag notice.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "winenv.h"

namespace treeview_test {

using wintest::pumpAll;

// What a test and treeParentProc share. The test sets the answers before it sends a message, the
// procedure returns them from the notices and writes down what it was told, and the test reads
// that afterwards.
struct TreeParent {
    // Notices in order of arrival, parted by one space, with the item's parameter or the key after
    // a colon, as in "key:40 selchanging:12 selchanged:12".
    std::string trace;
    // These go back unchanged as the result of the notice: nonzero refuses a selection or an
    // expansion, while for the end of an edit nonzero accepts the text.
    WnResult refuseSelect = 0, refuseExpand = 0, acceptEdit = 1;
    std::string editedText;
    // -1 means no such notice has come yet, and 0 that one came without an old item.
    WnLParam changedFrom = -1;   // TVN_SELCHANGED's old item
    bool editCancelled = false;
    WnWindow tree = nullptr;
    // The filling runs at each expanding notice of this item whose action is expand, so the item
    // must be empty again, as after a collapse with reset, before it is expanded a second time.
    WnTreeItem fillOnExpand = nullptr;   // gets two children when it first expands
};
// The window procedure finds its state through this one pointer, so just one TreeWindows may live
// at a time. While it is null, messages go to the default procedure.
TreeParent *treeParent = nullptr;

// A code without a name here leaves no trace and is answered with 0, so further notices do not
// upset the exact comparisons of the trace.
const char *codeName(int code) {
    switch (code) {
    case WN_TVN_SELCHANGING: return "selchanging";
    case WN_TVN_SELCHANGED: return "selchanged";
    case WN_TVN_ITEMEXPANDING: return "expanding";
    case WN_TVN_ITEMEXPANDED: return "expanded";
    case WN_TVN_DELETEITEM: return "delete";
    case WN_TVN_BEGINLABELEDIT: return "beginedit";
    case WN_TVN_ENDLABELEDIT: return "endedit";
    case WN_TVN_KEYDOWN: return "key";
    case WN_TVN_BEGINDRAG: return "drag";
    case WN_NM_CLICK: return "click";
    case WN_NM_DBLCLK: return "dblclick";
    case WN_NM_RCLICK: return "rclick";
    default: return nullptr;
    }
}

// Declared ahead because the parent's procedure inserts items while it answers a notice. The
// default arguments stand here and may not be repeated at the definition.
WnTreeItem insertItem(WnWindow tree, WnTreeItem parent, const char *text, WnLParam param = 0,
                      WnTreeItem after = WN_TVI_LAST, int children = 0);

// Requests for item data are answered first and stay out of the trace. Named notices are written
// down before they are answered, so a refused one is in the trace as well.
WnResult treeParentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m != WN_WM_NOTIFY || !treeParent || !lp) return WnDefWindowProc(w, m, wp, lp);
    auto *hdr = (WnNmHdr *)lp;
    // The fixture stores the tree's handle once its creation has returned, so a notice sent during
    // the creation would fail this check.
    EXPECT_EQ(hdr->hwndFrom, treeParent->tree);
    EXPECT_EQ(hdr->idFrom, 9u);
    int code = (int)hdr->code;
    if (code == WN_TVN_GETDISPINFO) {
        auto *info = (WnTvDispInfo *)lp;
        // Parameter 7 stands for an item with children and all other parameters for one without,
        // which the expansion test uses for its two callback items.
        if (info->item.mask & WN_TVIF_CHILDREN) info->item.cChildren = info->item.lParam == 7 ? 1 : 0;
        if ((info->item.mask & WN_TVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 9)
            std::snprintf(info->item.pszText, (size_t)info->item.cchTextMax, "asked %d", (int)info->item.lParam);
        return 0;
    }
    const char *name = codeName(code);
    if (!name) return 0;
    std::string entry = name;
    // The cast is made for every named notice, but nm is read only under the selection, expansion,
    // drag and delete codes. Keys and label edits bring other structures.
    auto *nm = (WnNmTreeView *)lp;
    if (code == WN_TVN_SELCHANGING || code == WN_TVN_SELCHANGED || code == WN_TVN_ITEMEXPANDING ||
        code == WN_TVN_ITEMEXPANDED || code == WN_TVN_BEGINDRAG)
        entry += ":" + std::to_string(nm->itemNew.lParam);
    if (code == WN_TVN_DELETEITEM) entry += ":" + std::to_string(nm->itemOld.lParam);
    if (code == WN_TVN_KEYDOWN) entry += ":" + std::to_string(((WnNmTvKeyDown *)lp)->wVKey);
    if (!treeParent->trace.empty()) treeParent->trace += ' ';
    treeParent->trace += entry;
    if (code == WN_TVN_SELCHANGED) treeParent->changedFrom = nm->itemOld.hItem ? nm->itemOld.lParam : 0;
    if (code == WN_TVN_SELCHANGING) {
        // The selection has not moved yet.
        EXPECT_EQ(WnSendMessage(hdr->hwndFrom, WN_TVM_GETNEXTITEM, WN_TVGN_CARET, 0) == (WnResult)nm->itemNew.hItem,
                  nm->itemNew.hItem == nullptr);
        return treeParent->refuseSelect;
    }
    if (code == WN_TVN_ITEMEXPANDING) {
        // The children go in before the notice returns, so the control finds them when it carries
        // on with the expansion. A refusal or a collapse inserts nothing.
        if (!treeParent->refuseExpand && nm->itemNew.hItem == treeParent->fillOnExpand && nm->action == WN_TVE_EXPAND) {
            insertItem(hdr->hwndFrom, nm->itemNew.hItem, "late one", 91);
            insertItem(hdr->hwndFrom, nm->itemNew.hItem, "late two", 92);
        }
        return treeParent->refuseExpand;
    }
    if (code == WN_TVN_ENDLABELEDIT) {
        auto *info = (WnTvDispInfo *)lp;
        // A null text means the edit was cancelled. The flag keeps that apart from an accepted
        // empty text, since editedText is empty in both cases.
        treeParent->editCancelled = info->item.pszText == nullptr;
        treeParent->editedText = info->item.pszText ? info->item.pszText : "";
        return treeParent->acceptEdit;
    }
    return 0;
}

WnTreeItem insertItem(WnWindow tree, WnTreeItem parent, const char *text, WnLParam param, WnTreeItem after,
                      int children) {
    WnTvInsertStruct in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    // The children count is passed every time: 0 for none, 1 for children that are promised but
    // not inserted, or the callback value that makes the control ask the parent.
    in.item.mask = WN_TVIF_TEXT | WN_TVIF_PARAM | WN_TVIF_CHILDREN;
    in.item.pszText = const_cast<char *>(text);
    in.item.lParam = param;
    in.item.cChildren = children;
    return (WnTreeItem)WnSendMessage(tree, WN_TVM_INSERTITEM, 0, (WnLParam)&in);
}

// Owns the parent window, the tree in it and the state their notices go to. A test makes one on
// its stack, and the tree's default size of 200 by 100 is what the pixel and scroll numbers in the
// tests count on.
struct TreeWindows {
    TreeParent state;
    WnWindow owner = nullptr, tree = nullptr;
    explicit TreeWindows(uint32_t style = WN_TVS_HASBUTTONS | WN_TVS_LINESATROOT | WN_TVS_SHOWSELALWAYS, int cx = 200,
                         int cy = 100) {
        // Set before the windows exist, so that the procedure has its state from the first notice
        // on.
        treeParent = &state;
        owner = wintest::createParent("test_treeview_parent", treeParentProc, "tree", 400, 300);
        // The 9 in the menu argument is the child's identifier, which treeParentProc expects back
        // in idFrom.
        tree = WnCreateWindow(0, WN_WC_TREEVIEW, "", WN_WS_CHILD | WN_WS_VISIBLE | style, 0, 0, cx, cy, owner,
                              (void *)(intptr_t)9, nullptr, nullptr);
        EXPECT_NE(tree, nullptr);
        state.tree = tree;
    }
    // The pointer stays set until the windows are gone and the queue is drained, so notices sent
    // on the way down still find the state. It is cleared last because the state dies with this
    // object.
    ~TreeWindows() {
        WnDestroyWindow(owner);
        pumpAll();
        treeParent = nullptr;
    }
    WnResult send(uint32_t m, WnWParam wp = 0, WnLParam lp = 0) { return WnSendMessage(tree, m, wp, lp); }
    WnTreeItem add(WnTreeItem parent, const char *text, WnLParam param, int children = 0) {
        return insertItem(tree, parent, text, param, WN_TVI_LAST, children);
    }
    WnTreeItem next(uint32_t code, WnTreeItem item = nullptr) {
        return (WnTreeItem)send(WN_TVM_GETNEXTITEM, code, (WnLParam)item);
    }
    // Answers -1 when the item cannot be read, which tests also use to show that a deleted item's
    // handle no longer works.
    WnLParam paramOf(WnTreeItem item) {
        WnTvItem it{};
        it.mask = WN_TVIF_PARAM;
        it.hItem = item;
        if (!send(WN_TVM_GETITEM, 0, (WnLParam)&it)) return -1;
        return it.lParam;
    }
    uint32_t stateOf(WnTreeItem item) {
        WnTvItem it{};
        it.mask = WN_TVIF_STATE;
        it.hItem = item;
        // Asks for the low sixteen state bits at once, so a test can compare the whole value and
        // notice a bit that should not be there.
        it.stateMask = 0xFFFF;
        send(WN_TVM_GETITEM, 0, (WnLParam)&it);
        return it.state;
    }
    WnRect rect(WnTreeItem item, bool label) {
        // The message takes the item's handle in the first bytes of the rectangle and overwrites
        // them with its answer, so the handle must be written just before the call. A failure,
        // such as a row hidden in a collapsed branch, gives -1 on all sides.
        WnRect r{};
        *(WnTreeItem *)&r = item;
        if (!send(WN_TVM_GETITEMRECT, label ? 1 : 0, (WnLParam)&r)) return WnRect{-1, -1, -1, -1};
        return r;
    }
    WnTvHitTestInfo hit(int x, int y) {
        WnTvHitTestInfo info{};
        info.pt = WnPoint{x, y};
        send(WN_TVM_HITTEST, 0, (WnLParam)&info);
        return info;
    }
    // Empties the trace alone; the answers set for the parent stay in force.
    void clear() { state.trace.clear(); }
};

WnPoint centreOf(const WnRect &r) { return WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A tree of A (A1, A2 (A21)), B, C with parameters 1, 11, 12, 121, 2, 3.
struct Sample {
    WnTreeItem a, a1, a2, a21, b, c;
    // The digits of a parameter spell the path: 121 is the first child of the second child of 1. C
    // is added with a null parent, which must mean the root just as WN_TVI_ROOT does.
    explicit Sample(TreeWindows &t) {
        a = t.add(WN_TVI_ROOT, "A", 1);
        b = t.add(WN_TVI_ROOT, "B", 2);
        c = t.add(nullptr, "C", 3);
        a1 = t.add(a, "A1", 11);
        a2 = t.add(a, "A2", 12);
        a21 = t.add(a2, "A21", 121);
    }
};

TEST(WinTreeView, ItemsAnswerTheNextItemCodes) {
    TreeWindows t;
    Sample s(t);
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 6);
    // With A open and A2 closed the visible rows are A, A1, A2, B, C, the order that the visible
    // codes below are checked against.
    EXPECT_TRUE(t.send(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)s.a));
    struct Case {
        uint32_t code;
        WnTreeItem from;
        WnLParam param;   // of the answer, 0: none
    } cases[] = {
        {WN_TVGN_ROOT, nullptr, 1},          {WN_TVGN_NEXT, s.a, 2},          {WN_TVGN_NEXT, s.c, 0},
        {WN_TVGN_PREVIOUS, s.b, 1},          {WN_TVGN_PREVIOUS, s.a, 0},      {WN_TVGN_PARENT, s.a21, 12},
        {WN_TVGN_PARENT, s.a, 0},            {WN_TVGN_CHILD, s.a, 11},        {WN_TVGN_CHILD, s.b, 0},
        {WN_TVGN_CHILD, WN_TVI_ROOT, 1},     {WN_TVGN_FIRSTVISIBLE, nullptr, 1},
        {WN_TVGN_NEXTVISIBLE, s.a, 11},      {WN_TVGN_NEXTVISIBLE, s.a2, 2},  // A2 is collapsed
        {WN_TVGN_PREVIOUSVISIBLE, s.b, 12},  {WN_TVGN_NEXTVISIBLE, s.a21, 0}, // not visible
        {WN_TVGN_LASTVISIBLE, nullptr, 3},   {WN_TVGN_CARET, nullptr, 0},     {WN_TVGN_DROPHILITE, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.param));
        WnTreeItem got = t.next(c.code, c.from);
        // No item of the sample has the parameter 0, so 0 can stand for no answer.
        EXPECT_EQ(got ? t.paramOf(got) : 0, c.param);
    }
    // Insertion places: first, after an item, sorted; a foreign "after" fails.
    WnTreeItem first = insertItem(t.tree, WN_TVI_ROOT, "Z", 4, WN_TVI_FIRST);
    WnTreeItem afterB = insertItem(t.tree, WN_TVI_ROOT, "Y", 5, s.b);
    WnTreeItem sorted = insertItem(t.tree, s.a, "A15", 13, WN_TVI_SORT);
    // A1 is a child of A and not of the root, so it cannot be the place to insert after.
    EXPECT_EQ(insertItem(t.tree, WN_TVI_ROOT, "bad", 6, s.a1), nullptr);
    EXPECT_EQ(insertItem(t.tree, (WnTreeItem)(intptr_t)0x1234, "bad", 6), nullptr);
    EXPECT_EQ(t.next(WN_TVGN_ROOT), first);
    EXPECT_EQ(t.next(WN_TVGN_NEXT, s.b), afterB);
    EXPECT_EQ(t.next(WN_TVGN_NEXT, s.a1), sorted);
    // Reading and changing an item.
    WnTvItem set{};
    set.mask = WN_TVIF_TEXT | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE | WN_TVIF_STATE;
    set.hItem = s.b;
    set.pszText = const_cast<char *>("Bee");
    set.iImage = 3;
    set.iSelectedImage = 4;
    set.state = WN_TVIS_BOLD | WN_TVIS_CUT;
    set.stateMask = WN_TVIS_BOLD | WN_TVIS_CUT;
    EXPECT_TRUE(t.send(WN_TVM_SETITEM, 0, (WnLParam)&set));
    // Room for two characters and the terminator, so "Bee" has to be cut.
    char text[3];
    WnTvItem get{};
    get.mask = WN_TVIF_TEXT | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE | WN_TVIF_STATE | WN_TVIF_CHILDREN;
    get.hItem = s.b;
    get.pszText = text;
    get.cchTextMax = (int)sizeof text;
    get.stateMask = 0xFFFF;
    EXPECT_TRUE(t.send(WN_TVM_GETITEM, 0, (WnLParam)&get));
    EXPECT_STREQ(text, "Be");   // cut to the buffer
    EXPECT_EQ(get.iImage, 3);
    EXPECT_EQ(get.iSelectedImage, 4);
    EXPECT_EQ(get.state, (uint32_t)(WN_TVIS_BOLD | WN_TVIS_CUT));
    EXPECT_EQ(get.cChildren, 0);
    // A callback text is the parent's answer.
    WnTreeItem asked = insertItem(t.tree, WN_TVI_ROOT, WN_LPSTR_TEXTCALLBACK, 42);
    char askedText[16];
    WnTvItem read{};
    read.mask = WN_TVIF_TEXT;
    read.hItem = asked;
    read.pszText = askedText;
    read.cchTextMax = (int)sizeof askedText;
    EXPECT_TRUE(t.send(WN_TVM_GETITEM, 0, (WnLParam)&read));
    EXPECT_STREQ(askedText, "asked 42");
    // Removed again so that the counts below see just the nine items.
    t.send(WN_TVM_DELETEITEM, 0, (WnLParam)asked);
    get.hItem = s.a;
    EXPECT_TRUE(t.send(WN_TVM_GETITEM, 0, (WnLParam)&get));
    // A was inserted with a children count of 0, yet it answers 1 because it now has real
    // children.
    EXPECT_EQ(get.cChildren, 1);
    EXPECT_EQ(get.state & WN_TVIS_EXPANDED, (uint32_t)WN_TVIS_EXPANDED);
    // Deleting an item takes its subtree, each item told to the parent.
    t.clear();
    EXPECT_TRUE(t.send(WN_TVM_DELETEITEM, 0, (WnLParam)s.a2));
    // The subtree goes from the bottom up, so the parent hears of A21 before A2.
    EXPECT_EQ(t.state.trace, "delete:121 delete:12");
    EXPECT_EQ(t.paramOf(s.a2), -1);
    EXPECT_FALSE(t.send(WN_TVM_DELETEITEM, 0, (WnLParam)s.a2));
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 7);
    t.clear();
    EXPECT_TRUE(t.send(WN_TVM_DELETEITEM, 0, (WnLParam)WN_TVI_ROOT));
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 0);
    // Each delete entry holds one colon, so seven colons are seven items told.
    EXPECT_EQ(std::count(t.state.trace.begin(), t.state.trace.end(), ':'), 7);
}

TEST(WinTreeView, ExpansionAsksTheParentAndChildrenMayComeLate) {
    TreeWindows t;
    WnTreeItem lazy = t.add(WN_TVI_ROOT, "lazy", 1, 1);
    WnTreeItem plain = t.add(WN_TVI_ROOT, "plain", 2);
    WnTreeItem askYes = t.add(WN_TVI_ROOT, "ask yes", 7, WN_I_CHILDRENCALLBACK);
    WnTreeItem askNo = t.add(WN_TVI_ROOT, "ask no", 8, WN_I_CHILDRENCALLBACK);
    t.state.fillOnExpand = lazy;
    // A childless item with a children count shows a button, one with a
    // callback count as the parent answers; the others none.
    struct Case {
        WnTreeItem item;
        uint32_t flags;
    } cases[] = {{lazy, WN_TVHT_ONITEMBUTTON}, {plain, WN_TVHT_ONITEMINDENT}, {askYes, WN_TVHT_ONITEMBUTTON},
                 {askNo, WN_TVHT_ONITEMINDENT}};
    // The x of 5 lies in the first indent column, where a root's button is drawn, so an item
    // without a button reports the indent there.
    for (const Case &c : cases) EXPECT_EQ(t.hit(5, centreOf(t.rect(c.item, false)).y).flags, c.flags);
    t.send(WN_TVM_DELETEITEM, 0, (WnLParam)askYes);
    t.send(WN_TVM_DELETEITEM, 0, (WnLParam)askNo);
    t.clear();
    EXPECT_FALSE(t.send(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)plain));
    // A refusal keeps the item collapsed.
    t.state.refuseExpand = 1;
    EXPECT_FALSE(t.send(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)lazy));
    // The trace was cleared before the attempt on the plain item, so this also shows that
    // expanding an item without children asks nobody.
    EXPECT_EQ(t.state.trace, "expanding:1");
    EXPECT_EQ(t.stateOf(lazy) & WN_TVIS_EXPANDED, 0u);
    // Otherwise the parent fills it while it is asked.
    t.state.refuseExpand = 0;
    t.clear();
    EXPECT_TRUE(t.send(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)lazy));
    EXPECT_EQ(t.state.trace, "expanding:1 expanded:1");
    EXPECT_EQ(t.paramOf(t.next(WN_TVGN_NEXTVISIBLE, lazy)), 91);
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 4);
    // A selection inside a collapsed branch moves up to it; a reset
    // collapse deletes the children.
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)t.next(WN_TVGN_CHILD, lazy)));
    t.clear();
    EXPECT_TRUE(t.send(WN_TVM_EXPAND, WN_TVE_COLLAPSE | WN_TVE_COLLAPSERESET, (WnLParam)lazy));
    // The caret moves up to the parent before the children are deleted, so the selection does not
    // sit on an item that is going away. The closing notice comes when all is done.
    EXPECT_EQ(t.state.trace, "expanding:1 selchanging:1 selchanged:1 delete:91 delete:92 expanded:1");
    EXPECT_EQ(t.next(WN_TVGN_CARET), lazy);
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 2);
    // The reset item asks again; the toggle flips it.
    t.clear();
    EXPECT_TRUE(t.send(WN_TVM_EXPAND, WN_TVE_TOGGLE, (WnLParam)lazy));
    // The first toggle opened the item and had it filled again. This one closes it without a
    // reset, so the two children stay and the count is 4.
    EXPECT_TRUE(t.send(WN_TVM_EXPAND, WN_TVE_TOGGLE, (WnLParam)lazy));
    EXPECT_EQ(t.state.trace, "expanding:1 expanded:1 expanding:1 expanded:1");
    EXPECT_EQ(t.send(WN_TVM_GETCOUNT), 4);
}

TEST(WinTreeView, RectanglesAndHitTestsByPart) {
    TreeWindows t;
    Sample s(t);
    t.send(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)s.a);
    int height = (int)t.send(WN_TVM_GETITEMHEIGHT);
    ASSERT_GT(height, 8);
    WnRect a1Row = t.rect(s.a1, false), a1Label = t.rect(s.a1, true);
    EXPECT_EQ(a1Row.top, height);   // the second row
    EXPECT_EQ(a1Row.bottom, 2 * height);
    EXPECT_EQ(a1Row.left, 0);
    // With buttons and lines at the root, a root's label starts one indent in, so the label of its
    // child starts two indents in.
    EXPECT_EQ(a1Label.left, 2 * (int)t.send(WN_TVM_GETINDENT));   // one level below the root's
    EXPECT_GT(a1Label.right, a1Label.left + 8);
    EXPECT_EQ(t.rect(s.a21, false).left, -1);   // in a collapsed branch
    int y = a1Row.top + height / 2;
    // A1 has no children, so the column left of its label is plain indent, while the same column
    // in A2's row holds a button. Five rows are visible, so a point just under the fifth is inside
    // the control but on no item.
    struct Case {
        int x, y;
        uint32_t flags;
        WnTreeItem item;
    } cases[] = {
        {centreOf(a1Label).x, y, WN_TVHT_ONITEMLABEL, s.a1},
        {a1Label.left - 3, y, WN_TVHT_ONITEMINDENT, s.a1},
        {a1Label.right + 5, y, WN_TVHT_ONITEMRIGHT, s.a1},
        {a1Label.left - (int)t.send(WN_TVM_GETINDENT) / 2, t.rect(s.a2, true).top + height / 2, WN_TVHT_ONITEMBUTTON, s.a2},
        {10, 5 * height + 2, WN_TVHT_NOWHERE, nullptr},
        {-1, 5, WN_TVHT_TOLEFT, nullptr},
        {10, 500, WN_TVHT_BELOW, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        WnTvHitTestInfo info = t.hit(c.x, c.y);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.hItem, c.item);
    }
}

TEST(WinTreeView, SelectionAsksTheParentAndKeepsTheStateBits) {
    TreeWindows t;
    Sample s(t);
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)s.a21));   // shows it: A and A2 expand
    // The parent is asked first, then the ancestors open from the root down, and the change is
    // told last.
    EXPECT_EQ(t.state.trace, "selchanging:121 expanding:1 expanded:1 expanding:12 expanded:12 selchanged:121");
    EXPECT_EQ(t.stateOf(s.a21) & WN_TVIS_SELECTED, (uint32_t)WN_TVIS_SELECTED);
    t.clear();
    t.state.refuseSelect = 1;
    EXPECT_FALSE(t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)s.b));
    EXPECT_EQ(t.state.trace, "selchanging:2");
    // After a refusal the caret is where it was and no changed notice has come.
    EXPECT_EQ(t.next(WN_TVGN_CARET), s.a21);
    t.state.refuseSelect = 0;
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)s.b));
    EXPECT_EQ(t.state.changedFrom, 121);
    EXPECT_EQ(t.stateOf(s.a21) & WN_TVIS_SELECTED, 0u);
    // SETITEM marks an item selected without moving the caret; the drop
    // highlight stays with SELECTITEM.
    WnTvItem set{};
    set.mask = WN_TVIF_STATE;
    set.hItem = s.c;
    set.state = WN_TVIS_SELECTED | WN_TVIS_DROPHILITED | WN_TVIS_BOLD;
    set.stateMask = WN_TVIS_SELECTED | WN_TVIS_DROPHILITED | WN_TVIS_BOLD;
    t.send(WN_TVM_SETITEM, 0, (WnLParam)&set);
    EXPECT_EQ(t.stateOf(s.c), (uint32_t)(WN_TVIS_BOLD | WN_TVIS_SELECTED));
    EXPECT_EQ(t.next(WN_TVGN_CARET), s.b);
    // The mask still names all three bits, so leaving the selected bit out of the state clears it.
    set.state = WN_TVIS_BOLD;
    t.send(WN_TVM_SETITEM, 0, (WnLParam)&set);
    EXPECT_EQ(t.stateOf(s.c), (uint32_t)WN_TVIS_BOLD);
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_DROPHILITE, (WnLParam)s.c));
    EXPECT_EQ(t.next(WN_TVGN_DROPHILITE), s.c);
    EXPECT_EQ(t.stateOf(s.c), (uint32_t)(WN_TVIS_BOLD | WN_TVIS_DROPHILITED));
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_DROPHILITE, 0));
    EXPECT_EQ(t.stateOf(s.c), (uint32_t)WN_TVIS_BOLD);
    // Deleting the selected item leaves no selection.
    t.send(WN_TVM_DELETEITEM, 0, (WnLParam)s.b);
    EXPECT_EQ(t.next(WN_TVGN_CARET), nullptr);
}

TEST(WinTreeView, TheSelectedRowIsHighlighted) {
    TreeWindows t(WN_TVS_HASBUTTONS | WN_TVS_LINESATROOT | WN_TVS_SHOWSELALWAYS, 200, 100);
    Sample s(t);
    t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)s.b);
    pumpAll();
    std::vector<uint32_t> px(200 * 100);
    ASSERT_TRUE(WnTestGrabWindow(t.tree, 200, 100, px.data()));
    // Reads the pixels by reference, so it sees the second grab too. The right and bottom edges
    // are left out, and a rectangle must lie within the 200 by 100 grab, as the index is not
    // checked.
    auto count = [&](const WnRect &r, uint32_t colour) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += (px[(size_t)y * 200 + x] & 0xFFFFFF) == colour;
        return n;
    };
    // Grabbed pixels hold red in the high byte, the reverse of a WN_RGB value: the brush of
    // WN_RGB(255, 0, 0) is looked for below as 0xFF0000.
    const uint32_t highlight = 0x0078D7;
    WnRect b = t.rect(s.b, true), c = t.rect(s.c, true);
    // The label's text covers part of the highlight, so more than half of the area is enough.
    EXPECT_GT(count(b, highlight), (b.right - b.left) * (b.bottom - b.top) / 2);
    EXPECT_EQ(count(c, highlight), 0);
    EXPECT_GT(count(c, 0x000000), 0);   // C's text
    // A's button shows.
    WnRect aRow = t.rect(s.a, false);
    WnRect button{0, aRow.top, t.rect(s.a, true).left, aRow.bottom};
    EXPECT_GT(count(button, 0x808080), 8);
    // With an image list each row shows its image before the label: the
    // selected image for the selected item.
    WnImageList list = WnImageList_Create(8, 8, WN_ILC_COLOR24, 2, 0);
    wintest::MemoryCanvas strip(16, 8);
    WnBrush red = WnCreateSolidBrush(WN_RGB(255, 0, 0)), green = WnCreateSolidBrush(WN_RGB(0, 255, 0));
    WnRect left{0, 0, 8, 8}, right{8, 0, 16, 8};
    WnFillRect(strip.dc, &left, red);
    WnFillRect(strip.dc, &right, green);
    // A bitmap should not be selected into a device context while it is added to an image list, so
    // it is taken out here and put back afterwards.
    WnSelectObject(strip.dc, strip.old);
    EXPECT_EQ(WnImageList_Add(list, strip.bitmap, nullptr), 0);
    WnSelectObject(strip.dc, strip.bitmap);
    t.send(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, (WnLParam)list);
    EXPECT_EQ(t.send(WN_TVM_GETIMAGELIST, WN_TVSIL_NORMAL), (WnResult)list);
    WnTvItem images{};
    images.mask = WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
    images.iImage = 0;
    images.iSelectedImage = 1;
    // Both items get the same pair of images, so the difference in colour below comes from the
    // selection alone: green for B, red for C.
    for (WnTreeItem item : {s.b, s.c}) {
        images.hItem = item;
        t.send(WN_TVM_SETITEM, 0, (WnLParam)&images);
    }
    pumpAll();
    ASSERT_TRUE(WnTestGrabWindow(t.tree, 200, 100, px.data()));
    WnRect bLabel = t.rect(s.b, true), cLabel = t.rect(s.c, true);
    EXPECT_EQ(bLabel.left, b.left + 8);
    // The image takes the place where the label began before, so each icon lies between the old
    // and the new left edge of the label.
    WnRect bIcon{b.left, bLabel.top, bLabel.left, bLabel.bottom}, cIcon{c.left, cLabel.top, cLabel.left, cLabel.bottom};
    // 8 by 8 pixels are 64, so the image is drawn whole and unscaled.
    EXPECT_EQ(count(bIcon, 0x00FF00), 64);
    EXPECT_EQ(count(cIcon, 0xFF0000), 64);
    EXPECT_GT(count(bLabel, highlight), 0);
    // The tree lets go of the list before it is destroyed, so it has no dead list to paint from.
    t.send(WN_TVM_SETIMAGELIST, WN_TVSIL_NORMAL, 0);
    WnImageList_Destroy(list);
    WnDeleteObject(red);
    WnDeleteObject(green);
}

TEST(WinTreeView, ClicksAndKeys) {
    TreeWindows t;
    Sample s(t);
    // Pumps after each injected message, so its notices are in the trace before the test compares
    // it.
    auto inject = [&](uint32_t m, WnPoint p, uint32_t keys) {
        WnTestInjectMouse(t.tree, m, p.x, p.y, keys);
        pumpAll();
    };
    int height = (int)t.send(WN_TVM_GETITEMHEIGHT);
    // The button toggles without selecting.
    inject(WN_WM_LBUTTONDOWN, WnPoint{9, height / 2}, WN_MK_LBUTTON);
    inject(WN_WM_LBUTTONUP, WnPoint{9, height / 2}, 0);
    EXPECT_EQ(t.state.trace, "expanding:1 expanded:1");
    // The label: the click, then the selection.
    t.clear();
    // Taken after the button has opened A, since A1 has no rectangle before that.
    WnPoint a1 = centreOf(t.rect(s.a1, true));
    inject(WN_WM_LBUTTONDOWN, a1, WN_MK_LBUTTON);
    inject(WN_WM_LBUTTONUP, a1, 0);
    EXPECT_EQ(t.state.trace, "click selchanging:11 selchanged:11");
    t.clear();
    inject(WN_WM_RBUTTONDOWN, a1, WN_MK_RBUTTON);
    EXPECT_EQ(t.state.trace, "rclick");
    // A press through Qt reaches the control past its widget.
    t.clear();
    WnPoint b = centreOf(t.rect(s.b, true));
    ASSERT_TRUE(WnTestQtMouse(t.tree, 0, b.x, b.y, 1));
    ASSERT_TRUE(WnTestQtMouse(t.tree, 1, b.x, b.y, 1));
    pumpAll();
    EXPECT_EQ(t.state.trace, "click selchanging:2 selchanged:2");
    t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)s.a1);
    // Keys: each told first, then the move.
    struct Step {
        uint32_t key;
        const char *trace;
    } steps[] = {
        {WN_VK_DOWN, "key:40 selchanging:12 selchanged:12"},
        {WN_VK_RIGHT, "key:39 expanding:12 expanded:12"},
        {WN_VK_RIGHT, "key:39 selchanging:121 selchanged:121"},
        {WN_VK_LEFT, "key:37 selchanging:12 selchanged:12"},
        {WN_VK_LEFT, "key:37 expanding:12 expanded:12"},
        {0x6B, "key:107 expanding:12 expanded:12"},   // the keypad's plus and minus
        {0x6D, "key:109 expanding:12 expanded:12"},
        {WN_VK_BACK, "key:8 selchanging:1 selchanged:1"},
        {WN_VK_DOWN, "key:40 selchanging:11 selchanged:11"},
        {WN_VK_END, "key:35 selchanging:3 selchanged:3"},
        {WN_VK_DOWN, "key:40"},
        {WN_VK_HOME, "key:36 selchanging:1 selchanged:1"},
        {WN_VK_UP, "key:38"},
    };
    for (const Step &st : steps) {
        t.clear();
        WnTestInjectKey(t.tree, WN_WM_KEYDOWN, st.key, 0);
        pumpAll();
        EXPECT_EQ(t.state.trace, st.trace);
    }
}

TEST(WinTreeView, LabelEditingEndsWithTheTypedText) {
    TreeWindows t(WN_TVS_HASBUTTONS | WN_TVS_EDITLABELS);
    WnTreeItem item = t.add(WN_TVI_ROOT, "old", 1);
    // Reads the text back from the control, so it shows what was kept and not what the parent was
    // told.
    auto label = [&] {
        char text[32] = {0};
        WnTvItem it{};
        it.mask = WN_TVIF_TEXT;
        it.hItem = item;
        it.pszText = text;
        it.cchTextMax = (int)sizeof text;
        t.send(WN_TVM_GETITEM, 0, (WnLParam)&it);
        return std::string(text);
    };
    // Each case starts from the label the one before has left, which is why the refused and the
    // cancelled text expect "new".
    struct Case {
        WnResult accept;
        bool byKey, cancel;
        const char *typed, *label;
    } cases[] = {
        {1, false, false, "new", "new"},
        {0, false, false, "refused", "new"},
        {1, false, true, "cancelled", "new"},
        {1, true, false, "by enter", "by enter"},
        {1, true, true, "by escape", "by enter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        t.clear();
        t.state.acceptEdit = c.accept;
        auto edit = (WnWindow)t.send(WN_TVM_EDITLABEL, 0, (WnLParam)item);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ((WnWindow)t.send(WN_TVM_GETEDITCONTROL), edit);
        WnSetWindowText(edit, c.typed);
        if (c.byKey) WnSendMessage(edit, WN_WM_KEYDOWN, c.cancel ? WN_VK_ESCAPE : WN_VK_RETURN, 0);
        else EXPECT_TRUE(t.send(WN_TVM_ENDEDITLABELNOW, c.cancel ? 1 : 0));
        // Synchronously: the answer has decided by the time the end returns.
        EXPECT_EQ(t.state.trace, "beginedit endedit");
        EXPECT_EQ(t.state.editCancelled, c.cancel);
        if (!c.cancel) EXPECT_EQ(t.state.editedText, c.typed);
        EXPECT_EQ(label(), c.label);
        EXPECT_EQ((WnWindow)t.send(WN_TVM_GETEDITCONTROL), nullptr);
        EXPECT_FALSE(WnIsWindow(edit));
    }
    // Keys typed into the edit: the text the parent gets is the one typed
    // up to the Return that ends the edit.
    t.state.acceptEdit = 1;
    auto edit = (WnWindow)t.send(WN_TVM_EDITLABEL, 0, (WnLParam)item);
    ASSERT_NE(edit, nullptr);
    // Selects the whole old label, so the first typed letter replaces it.
    WnSendMessage(edit, WN_EM_SETSEL, 0, -1);
    for (char ch : std::string("typed")) {
        // The key code of a letter is its capital: for 't' it is 116 - 97 + 65 = 84, which is 'T'.
        // The character itself goes along as the last argument.
        WnTestInjectKey(edit, WN_WM_KEYDOWN, (uint32_t)(ch - 'a' + 'A'), (uint32_t)ch);
        WnTestInjectKey(edit, WN_WM_KEYUP, (uint32_t)(ch - 'a' + 'A'), 0);
    }
    WnTestInjectKey(edit, WN_WM_KEYDOWN, WN_VK_RETURN, '\r');
    pumpAll();
    EXPECT_EQ(t.state.editedText, "typed");
    EXPECT_EQ(label(), "typed");
    EXPECT_FALSE(WnIsWindow(edit));
    // A click on the selected item's label edits it; on another item it selects.
    WnTreeItem other = t.add(WN_TVI_ROOT, "other", 2);
    t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
    // The other item comes first, while the first is selected, so its click selects. Each round
    // ends by selecting the first item again, which makes its own click in the second round start
    // an edit.
    for (WnTreeItem clicked : {other, item}) {
        t.clear();
        WnPoint p = centreOf(t.rect(clicked, true));
        t.send(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(p.x, p.y));
        t.send(WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(p.x, p.y));
        EXPECT_EQ(t.state.trace, clicked == item ? "click beginedit" : "click selchanging:2 selchanged:2");
        EXPECT_EQ(t.send(WN_TVM_GETEDITCONTROL) != 0, clicked == item);
        t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
    }
    // The last round left an edit open, and the 1 cancels it.
    t.send(WN_TVM_ENDEDITLABELNOW, 1);
}

TEST(WinTreeView, ScrollingAndItemHeight) {
    TreeWindows t(WN_TVS_HASBUTTONS, 200, 100);
    std::vector<WnTreeItem> items;
    for (int i = 0; i < 20; ++i) items.push_back(t.add(WN_TVI_ROOT, ("item " + std::to_string(i)).c_str(), i));
    WnResult fontLine = t.send(WN_TVM_GETITEMHEIGHT);
    // Setting the height answers the one before. At 20 pixels a row the 100 pixel control shows
    // five rows.
    EXPECT_EQ(t.send(WN_TVM_SETITEMHEIGHT, 20), fontLine);
    EXPECT_EQ(t.send(WN_TVM_GETITEMHEIGHT), 20);
    EXPECT_EQ(t.send(WN_TVM_GETVISIBLECOUNT), 5);
    EXPECT_EQ(t.next(WN_TVGN_FIRSTVISIBLE), items[0]);
    EXPECT_TRUE(t.send(WN_TVM_ENSUREVISIBLE, 0, (WnLParam)items[9]));
    // The scroll goes just far enough to make item 9 the last of five rows, so the first is 9 - 4
    // = 5 and its top is (9 - 5) * 20 = 80.
    EXPECT_EQ(t.next(WN_TVGN_FIRSTVISIBLE), items[5]);
    EXPECT_EQ(t.rect(items[9], false).top, 80);
    EXPECT_EQ(t.hit(10, 85).hItem, items[9]);
    // Starting from row 5: a line up gives 4, a page of five rows gives 9, and the end is 20 - 5 =
    // 15, where a further line down changes nothing.
    struct Step {
        int code;
        int first;
    } steps[] = {{WN_SB_LINEUP, 4}, {WN_SB_PAGEDOWN, 9}, {WN_SB_BOTTOM, 15}, {WN_SB_LINEDOWN, 15}, {WN_SB_TOP, 0}};
    for (const Step &st : steps) {
        t.send(WN_WM_VSCROLL, (WnWParam)st.code);
        EXPECT_EQ(t.next(WN_TVGN_FIRSTVISIBLE), items[(size_t)st.first]);
    }
    t.send(WN_WM_VSCROLL, WN_MAKEWPARAM(WN_SB_THUMBPOSITION, 7));
    EXPECT_EQ(t.next(WN_TVGN_FIRSTVISIBLE), items[7]);
    // With this code the message scrolls the item to the top. Item 12 can get there because it is
    // not past the last possible first row, 15.
    EXPECT_TRUE(t.send(WN_TVM_SELECTITEM, WN_TVGN_FIRSTVISIBLE, (WnLParam)items[12]));
    EXPECT_EQ(t.next(WN_TVGN_FIRSTVISIBLE), items[12]);
    // Sideways: the rows move left as far as the widest label needs.
    WnTreeItem wide = t.add(WN_TVI_ROOT, "a label far wider than the control is wide", 99);
    t.send(WN_TVM_ENSUREVISIBLE, 0, (WnLParam)wide);
    WnRect before = t.rect(wide, true);
    // The checks below need a label that runs past the right edge, or there would be nothing to
    // scroll sideways.
    ASSERT_GT(before.right, 200);
    t.send(WN_WM_HSCROLL, WN_SB_LINEDOWN);
    EXPECT_EQ(t.rect(wide, true).left, before.left - 9);
    t.send(WN_WM_HSCROLL, WN_SB_BOTTOM);
    // The end of the range puts the right edge of the widest label at the control's edge, and the
    // page after it moves no further.
    EXPECT_EQ(t.rect(wide, true).right, 200);
    EXPECT_EQ(t.hit(195, t.rect(wide, true).top + 2).flags, (uint32_t)WN_TVHT_ONITEMLABEL);
    t.send(WN_WM_HSCROLL, WN_SB_PAGEDOWN);
    EXPECT_EQ(t.rect(wide, true).right, 200);
    t.send(WN_WM_HSCROLL, WN_SB_TOP);
    EXPECT_EQ(t.rect(wide, true).left, before.left);
    t.send(WN_TVM_DELETEITEM, 0, (WnLParam)wide);
    // Sorting the roots by their texts.
    EXPECT_TRUE(t.send(WN_TVM_SORTCHILDREN, 0, 0));
    // The order is by characters and not by number, so "item 10" follows "item 1" where counting
    // would put "item 2".
    EXPECT_EQ(t.paramOf(t.next(WN_TVGN_NEXT, items[1])), 10);   // "item 1" < "item 10"
}

TEST(WinTreeView, APressedItemThatMovesBeginsADrag) {
    // Each round builds its own windows, once with dragging allowed and once with the style that
    // turns it off.
    for (uint32_t style : {0u, (uint32_t)WN_TVS_DISABLEDRAGDROP}) {
        TreeWindows t(style);
        WnTreeItem item = t.add(WN_TVI_ROOT, "drag me", 5);
        // Selected beforehand, so that the press brings the click notice without any selection
        // notices.
        t.send(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
        WnPoint p = centreOf(t.rect(item, true));
        t.clear();
        t.send(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(p.x, p.y));
        // One pixel is too little to begin a drag, ten pixels are enough, and the move to twenty
        // must not begin a second one.
        t.send(WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(p.x + 1, p.y));
        t.send(WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(p.x + 10, p.y));
        t.send(WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(p.x + 20, p.y));
        EXPECT_EQ(t.state.trace, style ? "click" : "click drag:5");
    }
}

}   // namespace treeview_test
