// The tab control: items inserted, read, changed and deleted with the
// selection following them; TCM_SETCURSEL without notifications; the tabs'
// rectangles, rows that wrap with TCS_MULTILINE, the display area of
// TCM_ADJUSTRECT both ways, hit tests; the user's clicks and keys asking
// the parent TCN_SELCHANGING (which may refuse) before TCN_SELCHANGE, a
// subclass stopping them; the tab bars drawn.
#include <set>
#include <string>
#include <vector>

#include "winenv.h"

namespace tabctl_test {

// Drives a tab control with window messages and injected input and compares its answers,
// rectangles and pixels with fixed expectations. A test builds a TabWindows, which creates an
// owner window with the control in it and points the global parent at its own Parent record.
// parentProc, the owner's procedure, writes the selection notifications into that record's trace
// with the selection at that moment, so order and timing are both checked. After injecting input a
// test calls pumpTabs and only then reads the trace. One TabWindows may live at a time, since its
// constructor sets the global and its destructor clears it.
void pumpTabs() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// Shared by a test and parentProc through the global pointer: the test sets refuse and clears
// trace between steps, the procedure reads refuse and appends to trace.
struct Parent {
    std::string trace;
    WnResult refuse = 0;   // the answer to TCN_SELCHANGING
    WnWindow tab = nullptr;
};
// Null outside the life of a TabWindows; parentProc then leaves WM_NOTIFY to the default
// procedure.
Parent *parent = nullptr;

WnResult parentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NOTIFY && parent && lp) {
        auto *hdr = (WnNmHdr *)lp;
        // The tab field is filled only after the control's creation returns, so a notification
        // sent during creation would fail here.
        EXPECT_EQ(hdr->hwndFrom, parent->tab);
        EXPECT_EQ(hdr->idFrom, 7u);
        EXPECT_EQ((uintptr_t)wp, hdr->idFrom);
        // The selection has not moved yet when the parent is asked.
        int selected = (int)WnSendMessage(hdr->hwndFrom, WN_TCM_GETCURSEL, 0, 0);
        std::string name = hdr->code == (uint32_t)WN_TCN_SELCHANGING ? "changing" : hdr->code == (uint32_t)WN_TCN_SELCHANGE ? "change" : "other";
        if (!parent->trace.empty()) parent->trace += ' ';
        // A choice of tab 2 from tab 0 gives "changing:0 change:2": the first entry shows the old
        // selection, the second the new one.
        parent->trace += name + ":" + std::to_string(selected);
        // Only the asking notification has an answer that counts; non-zero keeps the selection
        // where it is.
        return hdr->code == (uint32_t)WN_TCN_SELCHANGING ? parent->refuse : 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

struct TabWindows {
    Parent state;
    WnWindow owner = nullptr, tab = nullptr;
    explicit TabWindows(uint32_t tabStyle = 0, int cx = 300, int cy = 200) {
        wintest::registerClass("test_tabctl_parent", parentProc);
        // Set before the owner is created, so that messages sent during creation already find the
        // record.
        parent = &state;
        owner = WnCreateWindow(0, "test_tabctl_parent", "tabs", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 500, 400,
                               nullptr, nullptr, nullptr, nullptr);
        // For a child window the menu argument carries the control's id; this 7 is what parentProc
        // expects in idFrom and in wParam.
        tab = WnCreateWindow(0, WN_WC_TABCONTROL, "", WN_WS_CHILD | WN_WS_VISIBLE | tabStyle, 10, 10, cx, cy, owner,
                             (void *)(intptr_t)7, nullptr, nullptr);
        EXPECT_NE(tab, nullptr);
        state.tab = tab;
    }
    // Destroying the owner takes the tab control with it. The queue is drained while state still
    // exists, and the global is cleared last, so parentProc never sees a pointer to a record that
    // is gone.
    ~TabWindows() {
        WnDestroyWindow(owner);
        pumpTabs();
        parent = nullptr;
    }
    WnResult send(uint32_t m, WnWParam wp = 0, WnLParam lp = 0) { return WnSendMessage(tab, m, wp, lp); }
    // Answers the index the item got, or -1 when the control refuses it. An index past the end
    // appends, which is why the tests pass 99 to add at the end.
    int insert(int at, const char *text, WnLParam param = 0) {
        WnTcItem item{};
        item.mask = WN_TCIF_TEXT | WN_TCIF_PARAM;
        item.pszText = (char *)text;
        item.lParam = param;
        return (int)send(WN_TCM_INSERTITEM, (WnWParam)at, (WnLParam)&item);
    }
    // Joins the titles with commas, as in "One,Mid,Two", so that one comparison checks count,
    // order and text together.
    std::string texts() {
        std::string all;
        int n = (int)send(WN_TCM_GETITEMCOUNT);
        for (int i = 0; i < n; ++i) {
            // The "?" shows up in the result if the control answers without writing a text.
            char buffer[64] = "?";
            WnTcItem item{};
            item.mask = WN_TCIF_TEXT;
            item.pszText = buffer;
            item.cchTextMax = sizeof buffer;
            EXPECT_TRUE(send(WN_TCM_GETITEM, (WnWParam)i, (WnLParam)&item));
            all += (i ? "," : "") + std::string(buffer);
        }
        return all;
    }
    // A refused index records a test failure but does not stop the test; the caller then gets an
    // all-zero rectangle.
    WnRect itemRect(int i) {
        WnRect r{};
        EXPECT_TRUE(send(WN_TCM_GETITEMRECT, (WnWParam)i, (WnLParam)&r));
        return r;
    }
};

TEST(WinTabControl, ItemsAndTheSelectionFollowingThem) {
    TabWindows t;
    EXPECT_EQ(t.send(WN_TCM_GETCURSEL), -1);
    EXPECT_EQ(t.insert(0, "One", 11), 0);
    EXPECT_EQ(t.send(WN_TCM_GETCURSEL), 0);   // the first item becomes the selection
    EXPECT_EQ(t.insert(9, "Two", 22), 1);     // past the end: appended
    EXPECT_EQ(t.insert(1, "Mid", 33), 1);
    // The -1 travels through WnWParam, yet it is refused, whereas the 9 above was appended.
    EXPECT_EQ(t.insert(-1, "Bad"), -1);
    EXPECT_EQ(t.send(WN_TCM_INSERTITEM, 0, 0), -1);
    EXPECT_EQ(t.texts(), "One,Mid,Two");
    EXPECT_EQ(t.send(WN_TCM_GETITEMCOUNT), 3);

    // Text, parameter and image, each by its mask; a short buffer cuts the text.
    WnTcItem set{};
    // Only the image is named, so the text and the parameter of item 2 must survive, as the reads
    // below check.
    set.mask = WN_TCIF_IMAGE;
    set.iImage = 4;
    EXPECT_TRUE(t.send(WN_TCM_SETITEM, 2, (WnLParam)&set));
    // Index 3 equals the count; setting, unlike inserting, does not take it as the end.
    EXPECT_FALSE(t.send(WN_TCM_SETITEM, 3, (WnLParam)&set));
    // Three bytes hold two characters and the terminator, so "Two" comes back as "Tw".
    char small[3];
    WnTcItem got{};
    got.mask = WN_TCIF_TEXT | WN_TCIF_PARAM | WN_TCIF_IMAGE;
    got.pszText = small;
    got.cchTextMax = sizeof small;
    // An assertion that ends the test, because small has no contents until the control fills it.
    ASSERT_TRUE(t.send(WN_TCM_GETITEM, 2, (WnLParam)&got));
    EXPECT_EQ(std::string(small), "Tw");
    EXPECT_EQ(got.lParam, 22);
    EXPECT_EQ(got.iImage, 4);
    ASSERT_TRUE(t.send(WN_TCM_GETITEM, 1, (WnLParam)&got));
    EXPECT_EQ(got.lParam, 33);
    // An item that was never given an image answers -1.
    EXPECT_EQ(got.iImage, -1);
    EXPECT_FALSE(t.send(WN_TCM_GETITEM, 3, (WnLParam)&got));
    set.mask = WN_TCIF_TEXT;
    set.pszText = (char *)"Second";
    EXPECT_TRUE(t.send(WN_TCM_SETITEM, 1, (WnLParam)&set));
    EXPECT_EQ(t.texts(), "One,Second,Two");

    // The selection: set without notifications, moved by inserts and deletes.
    struct Step {
        const char *what;
        int arg;
        // For a select this is the previous selection, 0 in the first row. A -1 means either a
        // refused index or that nothing was selected before; the selected column tells the two
        // apart.
        WnResult answer;
        int selected;
        const char *texts;
    } steps[] = {
        {"select", 2, 0, 2, "One,Second,Two"},
        {"select", 3, -1, 2, "One,Second,Two"},
        {"select", -1, -1, 2, "One,Second,Two"},
        {"insert", 0, 0, 3, "New,One,Second,Two"},
        {"delete", 1, 1, 2, "New,Second,Two"},
        {"delete", 5, 0, 2, "New,Second,Two"},
        {"delete", 2, 1, -1, "New,Second"},   // the selected item: no selection
        {"select", 1, -1, 1, "New,Second"},
        {"clear", 0, 1, -1, ""},
    };
    // The steps build on each other. With item 2 selected, the insert at 0 moves the selection to
    // 3, and deleting item 1 brings it back to 2, so the same tab stays selected throughout.
    for (const Step &s : steps) {
        std::string what = s.what;
        WnResult answer = what == "select"   ? t.send(WN_TCM_SETCURSEL, (WnWParam)s.arg)
                          : what == "insert" ? t.insert(s.arg, "New")
                          : what == "delete" ? t.send(WN_TCM_DELETEITEM, (WnWParam)s.arg)
                                             : t.send(WN_TCM_DELETEALLITEMS);
        SCOPED_TRACE(what + " " + std::to_string(s.arg));
        EXPECT_EQ(answer, s.answer);
        EXPECT_EQ(t.send(WN_TCM_GETCURSEL), s.selected);
        EXPECT_EQ(t.texts(), s.texts);
    }
    // Covers the whole test: none of the inserts, deletes or selections made by message notified
    // the parent.
    EXPECT_EQ(t.state.trace, "");
    WnLParam list = 0x5150;
    // The answer is the previous list, none here. The number is no created list; the test checks
    // only that it comes back unchanged.
    EXPECT_EQ(t.send(WN_TCM_SETIMAGELIST, 0, list), 0);
    EXPECT_EQ(t.send(WN_TCM_GETIMAGELIST), list);
}

TEST(WinTabControl, TabRectanglesRowsAndTheDisplayArea) {
    // The width of 160 is too small for the five tabs in one row, so one style has to run past the
    // edge and the other has to wrap.
    for (uint32_t style : {0u, (uint32_t)WN_TCS_MULTILINE}) {
        TabWindows t(style, 160, 120);
        const char *names[] = {"A", "Bbbbbb", "Ccc", "Dddddddd", "E"};
        for (const char *n : names) t.insert(99, n);
        std::vector<WnRect> rects;
        for (int i = 0; i < 5; ++i) rects.push_back(t.itemRect(i));
        SCOPED_TRACE(style);
        EXPECT_EQ(rects[0].left, 2);
        EXPECT_EQ(rects[0].top, 2);
        int height = rects[0].bottom - rects[0].top;
        EXPECT_GT(height, 8);
        EXPECT_GT(rects[1].right - rects[1].left, rects[2].right - rects[2].left);   // wider for a longer text
        // Rows are counted from the rectangles alone and then compared with the control's own
        // count.
        int rows = 1;
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(rects[i].bottom - rects[i].top, height);
            if (rects[i].top == rects[i - 1].top) {
                EXPECT_EQ(rects[i].left, rects[i - 1].right) << i;   // side by side
            } else {
                ++rows;
                EXPECT_EQ(rects[i].left, 2) << i;   // a new row
                EXPECT_EQ(rects[i].top, rects[i - 1].bottom) << i;
            }
            if (style) EXPECT_LE(rects[i].right, 160 - 2) << i;
        }
        EXPECT_EQ(t.send(WN_TCM_GETROWCOUNT), rows);
        if (style) EXPECT_GT(rows, 1);
        else EXPECT_GT(rects[4].right, 160);   // one row, on past the edge

        // The display area of the window rectangle, and back.
        WnRect r{0, 0, 160, 120};
        EXPECT_EQ(t.send(WN_TCM_ADJUSTRECT, 0, (WnLParam)&r), 0);
        EXPECT_EQ(r.left, 4);
        // The tab rows start 2 pixels down and the display area 4 pixels below them: two rows of
        // 20 would give 2 + 40 + 4 = 46. The other three edges move in by 4.
        EXPECT_EQ(r.top, 2 + rows * height + 4);
        EXPECT_EQ(r.right, 156);
        EXPECT_EQ(r.bottom, 116);
        // r still holds the display area from the first call, so the reverse direction must give
        // back exactly the rectangle the test began with.
        t.send(WN_TCM_ADJUSTRECT, 1, (WnLParam)&r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 160);
        EXPECT_EQ(r.bottom, 120);

        // Hit tests.
        WnTcHitTestInfo hit{{rects[3].left + 1, rects[3].bottom - 1}, 0};
        EXPECT_EQ(t.send(WN_TCM_HITTEST, 0, (WnLParam)&hit), 3);
        EXPECT_EQ(hit.flags, (uint32_t)WN_TCHT_ONITEM);
        // A point in the display area below the tabs; flags still holds the earlier answer and has
        // to be overwritten.
        hit.pt = WnPoint{80, 110};
        EXPECT_EQ(t.send(WN_TCM_HITTEST, 0, (WnLParam)&hit), -1);
        EXPECT_EQ(hit.flags, (uint32_t)WN_TCHT_NOWHERE);
        EXPECT_FALSE(t.send(WN_TCM_GETITEMRECT, 5, (WnLParam)&r));
    }
}

// The tab row is drawn in the layer's control font whatever font the
// control is given, so its tabs are measured in that font too: a smaller
// font must not narrow them below the drawn titles.
TEST(WinTabControl, TabsKeepTheirWidthWithAnotherFont) {
    TabWindows t(0, 300, 120);
    t.insert(0, "General");
    t.insert(1, "Lighting");
    const WnRect before = t.itemRect(0), second = t.itemRect(1);
    // Far smaller than a usual control font, so tabs measured in it would come out visibly
    // narrower.
    WnFont narrow = WnCreateFont(-6, 2, 0, 0, WN_FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial Narrow");
    ASSERT_NE(narrow, nullptr);
    t.send(WN_WM_SETFONT, (WnWParam)narrow, 1);
    EXPECT_EQ(t.send(WN_WM_GETFONT), (WnResult)narrow);
    const WnRect after = t.itemRect(0), secondAfter = t.itemRect(1);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(secondAfter.right - secondAfter.left, second.right - second.left);
    // The control lets go of the font before it is deleted, so it is not left holding a dead
    // handle.
    t.send(WN_WM_SETFONT, 0, 0);
    WnDeleteObject(narrow);
}

// The procedure the control had before, as returned by WnSetWindowProc; swallowClicks hands
// everything but the press on to it.
WnWindowProc tabClassProc = nullptr;
WnResult swallowClicks(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_LBUTTONDOWN) return 0;
    return WnCallWindowProc(tabClassProc, w, m, wp, lp);
}

TEST(WinTabControl, TheUsersChoiceAsksTheParentFirst) {
    TabWindows t;
    for (const char *n : {"First", "Second", "Third"}) t.insert(99, n);
    auto centre = [&](int i) {
        WnRect r = t.itemRect(i);
        return WnPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    auto click = [&](WnPoint p) {
        WnTestInjectMouse(t.tab, WN_WM_LBUTTONDOWN, p.x, p.y, WN_MK_LBUTTON);
        WnTestInjectMouse(t.tab, WN_WM_LBUTTONUP, p.x, p.y, 0);
        pumpTabs();
    };
    // The steps build on each other: the selection one leaves behind is the number after
    // "changing" in the next trace.
    struct Step {
        WnPoint at;
        WnResult refuse;
        const char *trace;
        int selected;
    } steps[] = {
        {centre(2), 0, "changing:0 change:2", 2},
        {centre(1), 1, "changing:2", 2},   // refused
        {centre(2), 0, "", 2},             // the selected tab
        {WnPoint{150, 150}, 0, "", 2},     // no tab
        {centre(0), 0, "changing:2 change:0", 0},
    };
    for (const Step &s : steps) {
        t.state.trace.clear();
        t.state.refuse = s.refuse;
        click(s.at);
        SCOPED_TRACE(s.trace);
        EXPECT_EQ(t.state.trace, s.trace);
        EXPECT_EQ(t.send(WN_TCM_GETCURSEL), s.selected);
    }
    // Keys move the selection the same way.
    t.state.trace.clear();
    // refuse is still 0 from the last step, so the selection goes from 0 to 1 and back. The third
    // key finds no tab to move to, and the parent is not even asked.
    WnTestInjectKey(t.tab, WN_WM_KEYDOWN, WN_VK_RIGHT, 0);
    WnTestInjectKey(t.tab, WN_WM_KEYDOWN, WN_VK_LEFT, 0);
    WnTestInjectKey(t.tab, WN_WM_KEYDOWN, WN_VK_LEFT, 0);   // nothing before the first
    pumpTabs();
    EXPECT_EQ(t.state.trace, "changing:0 change:1 changing:1 change:0");
    // A press through Qt reaches the control past its tab bars.
    t.state.trace.clear();
    WnPoint p = centre(1);
    ASSERT_TRUE(WnTestQtMouse(t.tab, 0, p.x, p.y, 1));
    ASSERT_TRUE(WnTestQtMouse(t.tab, 1, p.x, p.y, 1));
    pumpTabs();
    EXPECT_EQ(t.state.trace, "changing:0 change:1");
    // A subclass that keeps the press stops the change.
    tabClassProc = WnSetWindowProc(t.tab, swallowClicks);
    t.state.trace.clear();
    click(centre(2));
    EXPECT_EQ(t.state.trace, "");
    // The press through Qt left tab 1 selected, and the swallowed click on tab 2 does not change
    // that.
    EXPECT_EQ(t.send(WN_TCM_GETCURSEL), 1);
    WnSetWindowProc(t.tab, tabClassProc);
}

TEST(WinTabControl, TabBarsAreDrawnInTheirRow) {
    TabWindows t(0, 240, 120);
    for (const char *n : {"Alpha", "Beta"}) t.insert(99, n);
    // Lets waiting paints run before the pixels are taken.
    pumpTabs();
    WnRect tab0 = t.itemRect(0);
    std::vector<uint32_t> pixels(240 * 120);
    ASSERT_TRUE(WnTestGrabWindow(t.tab, 240, 120, pixels.data()));
    std::set<uint32_t> inRow, belowRows;
    for (int y = tab0.top; y < tab0.bottom; ++y)
        for (int x = tab0.left; x < tab0.right; ++x) inRow.insert(pixels[(size_t)y * 240 + x]);
    // Sampled well below the single row of tabs and away from the control's edges.
    for (int y = 60; y < 100; ++y)
        for (int x = 20; x < 200; ++x) belowRows.insert(pixels[(size_t)y * 240 + x]);
    // A plain background with text in one colour would give just two colours.
    EXPECT_GT(inRow.size(), 2u);      // the tab's edges and text
    EXPECT_EQ(belowRows.size(), 1u);  // the display area is plain
}

}   // namespace tabctl_test
