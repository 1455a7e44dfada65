// How windows stand to each other: enabling and the input it stops,
// parents, owners and the z-order walks, hit tests from the records,
// window words and style-change messages, control ids, properties and
// top-most order.
#include <thread>

#include "winenv.h"

namespace {

// relationsProc copies every style change here as it was proposed, before styleClear takes any
// bits out. There is one copy for all windows of the class, so it shows the latest change only.
WnStyleStruct styleSeen{};
// Shared by every window of the class, so it has to be 0 outside the one change under test; the
// style test sets it just before its call and resets it straight after.
uint32_t styleClear = 0;   // bits the procedure takes out of a style change

// The setter passes its record by address, and the procedure edits that record in place; this is
// how a window gets a say in its own style. With WN_WS_VSCROLL in styleClear, a proposed pop-up
// with border and scroll bar is stored as a pop-up with border. The other messages take the
// default path.
WnResult relationsProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_STYLECHANGING) {
        auto *s = (WnStyleStruct *)lp;
        // The copy comes before the masking, otherwise styleSeen would show the edited style and
        // not the proposed one.
        styleSeen = *s;
        s->styleNew &= ~styleClear;
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

// Ties a window to a scope. Locals are destroyed in reverse order, so children declared after
// their parent go first, and a failed assertion still cleans up.
struct RelWindow {
    WnWindow w;
    RelWindow(uint32_t style, WnWindow parent, int x, int y, int cx, int cy, intptr_t id = 0, uint32_t exStyle = 0) {
        WnWindowClass c{};
        // The first window made registers the class and later ones find it there, so the tests can
        // run alone or in any order.
        if (!WnGetClassInfo(nullptr, "test_relations", &c)) {
            c.proc = relationsProc;
            c.className = "test_relations";
            // Room for two eight-byte words, at offsets 0 and 8, which the style test fills. An
            // eight-byte word at offset 9 would already end at byte 17.
            c.windowExtra = 16;
            EXPECT_TRUE(WnRegisterClass(&c));
        }
        // The id travels in the menu argument, which for a child window is its control id.
        w = WnCreateWindow(exStyle, "test_relations", "", style, x, y, cx, cy, parent, (void *)id, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
    }
    ~RelWindow() {
        // A test may have destroyed this window already, directly or along with its parent or
        // owner, so the handle is checked first.
        if (WnIsWindow(w)) WnDestroyWindow(w);
    }
};

// Empties the queue by dispatching what is in it. Tests that expect an empty queue call it first,
// so that messages left from creating windows are not taken for a result.
void relDrain() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

// Asks for the number of entries with a null buffer, then fetches them for this one window. Only
// the message numbers are kept, in order, so comparing with a whole list also catches an extra
// message.
std::vector<uint32_t> relLogged(WnWindow w) {
    std::vector<WnLoggedMessage> e((size_t)WnTestMessageLogGet(w, nullptr, 0));
    WnTestMessageLogGet(w, e.data(), (int)e.size());
    std::vector<uint32_t> messages;
    for (const WnLoggedMessage &x : e) messages.push_back(x.message);
    return messages;
}

TEST(WinRelations, DisabledWindowsAndTheirChildrenGetNoInput) {
    RelWindow top(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 0, 0, 100, 100);
    RelWindow child(WN_WS_CHILD | WN_WS_VISIBLE, top.w, 10, 10, 40, 40);
    relDrain();
    EXPECT_TRUE(WnIsWindowEnabled(top.w));
    // The focus sits in the child and the capture in the parent, so disabling the parent has to
    // release one held by a descendant and one held by the window itself.
    WnSetFocus(child.w);
    WnSetCapture(top.w);
    WnTestMessageLogStart();
    // The answer tells the earlier state and not success: 0 for a window that was enabled, nonzero
    // for one that was disabled.
    EXPECT_EQ(WnEnableWindow(top.w, 0), 0);   // was enabled
    WnTestMessageLogStop();
    // The order counts: the window is told to cancel its modes, loses the capture while doing so,
    // and only then hears that it is disabled.
    EXPECT_EQ(relLogged(top.w), (std::vector<uint32_t>{WN_WM_CANCELMODE, WN_WM_CAPTURECHANGED, WN_WM_ENABLE}));
    EXPECT_FALSE(WnIsWindowEnabled(top.w));
    EXPECT_TRUE(WnIsWindowEnabled(child.w));   // its own state is kept
    EXPECT_EQ(WnGetFocus(), nullptr);
    EXPECT_EQ(WnGetCapture(), nullptr);
    EXPECT_NE(WnGetWindowLongPtr(top.w, WN_GWL_STYLE) & WN_WS_DISABLED, 0);
    EXPECT_NE(WnEnableWindow(top.w, 0), 0);    // already disabled: no messages
    struct Input {
        bool mouse;
        uint32_t message;
    } inputs[] = {{true, WN_WM_LBUTTONDOWN}, {true, WN_WM_MOUSEMOVE}, {true, WN_WM_RBUTTONUP}, {false, WN_WM_KEYDOWN}, {false, WN_WM_CHAR}};
    auto inject = [&](WnWindow w, const Input &k) {
        if (k.mouse) WnTestInjectMouse(w, k.message, 5, 5, 0);
        else WnTestInjectKey(w, k.message, 'A', 'a');
    };
    for (const Input &k : inputs) {
        // The child still has its own enabled state, so its input can only be stopped by looking
        // at the parent as well.
        for (WnWindow w : {top.w, child.w}) {
            inject(w, k);
            WnMessage m;
            // The filter is open to all messages, so neither the input nor anything put in its
            // place may be queued.
            EXPECT_FALSE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) << std::hex << k.message;
        }
    }
    WnTestMessageLogStart();
    EXPECT_NE(WnEnableWindow(top.w, 1), 0);   // was disabled
    WnTestMessageLogStop();
    EXPECT_EQ(relLogged(top.w), (std::vector<uint32_t>{WN_WM_ENABLE}));
    for (const Input &k : inputs) {
        inject(child.w, k);
        WnMessage m;
        // The message record has no initial value, so the test must stop here when nothing was
        // queued, before the fields are read.
        ASSERT_TRUE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) << std::hex << k.message;
        EXPECT_EQ(m.message, k.message);
        EXPECT_EQ(m.window, child.w);
    }
    RelWindow born(WN_WS_POPUP | WN_WS_DISABLED, nullptr, 0, 0, 10, 10);
    EXPECT_FALSE(WnIsWindowEnabled(born.w));
    relDrain();
}

TEST(WinRelations, ChildWalksOwnersAndNewParents) {
    RelWindow top(WN_WS_POPUP, nullptr, 0, 0, 200, 200);
    // Child windows are placed below their earlier siblings, which makes the order a, b, c from
    // the top. Top-level windows go the other way, as the top-most test shows.
    RelWindow a(WN_WS_CHILD, top.w, 0, 0, 10, 10, 101), b(WN_WS_CHILD, top.w, 0, 0, 10, 10, 102),
        c(WN_WS_CHILD, top.w, 0, 0, 10, 10, 103);
    RelWindow a1(WN_WS_CHILD, a.w, 0, 0, 5, 5, 104);
    RelWindow popup(WN_WS_POPUP, a1.w, 0, 0, 10, 10);   // owned by the top-level ancestor
    // One step of WnGetWindow and its answer. Null is expected past either end of the siblings,
    // below a window without children, and for the owner of a child, which has a parent but no
    // owner.
    struct Walk {
        WnWindow from;
        uint32_t command;
        WnWindow to;
    } walks[] = {
        {top.w, WN_GW_CHILD, a.w},   {a.w, WN_GW_HWNDNEXT, b.w},  {c.w, WN_GW_HWNDNEXT, nullptr},
        {a.w, WN_GW_HWNDPREV, nullptr}, {c.w, WN_GW_HWNDPREV, b.w}, {b.w, WN_GW_HWNDFIRST, a.w},
        {a.w, WN_GW_HWNDLAST, c.w},  {a.w, WN_GW_CHILD, a1.w},    {b.w, WN_GW_CHILD, nullptr},
        {popup.w, WN_GW_OWNER, top.w}, {a.w, WN_GW_OWNER, nullptr},
    };
    for (const Walk &k : walks) EXPECT_EQ(WnGetWindow(k.from, k.command), k.to) << k.command;
    EXPECT_EQ(WnGetParent(a1.w), a.w);
    EXPECT_EQ(WnGetParent(popup.w), top.w);   // a pop-up's owner
    EXPECT_EQ(WnGetParent(top.w), nullptr);
    EXPECT_EQ(WnGetDlgCtrlID(b.w), 102);
    EXPECT_EQ(WnGetDlgItem(top.w, 103), c.w);
    EXPECT_EQ(WnGetDlgItem(top.w, 104), nullptr);   // a grandchild is not the window's item
    // The callback captures nothing, as it has to convert to a plain function pointer; its state
    // goes through the LPARAM as the address of a local. A null stopAt matches no window, so the
    // whole tree is listed.
    auto enumerate = [](WnWindow parent, WnWindow stopAt) {
        struct Seen {
            std::vector<WnWindow> list;
            WnWindow stop;
        } seen{{}, stopAt};
        WnEnumChildWindows(parent, [](WnWindow w, WnLParam lp) {
            auto *s = (Seen *)lp;
            s->list.push_back(w);
            // The window is stored before the comparison, so the one that ends the walk is still
            // in the list: stopping at a1 gives a and a1.
            return w != s->stop ? 1 : 0;
        }, (WnLParam)&seen);
        return seen.list;
    };
    // The walk goes down before it goes on, so a1 comes between a and b. The pop-up is owned and
    // not a child, so it is not listed.
    EXPECT_EQ(enumerate(top.w, nullptr), (std::vector<WnWindow>{a.w, a1.w, b.w, c.w}));
    EXPECT_EQ(enumerate(top.w, a1.w), (std::vector<WnWindow>{a.w, a1.w}));
    // A new parent: on top of the new siblings, coordinates kept.
    EXPECT_EQ(WnSetParent(c.w, a.w), top.w);
    EXPECT_EQ(WnGetParent(c.w), a.w);
    EXPECT_EQ(WnGetWindow(a.w, WN_GW_CHILD), c.w);
    EXPECT_EQ(WnGetWindow(c.w, WN_GW_HWNDNEXT), a1.w);
    EXPECT_EQ(WnGetWindow(b.w, WN_GW_HWNDNEXT), nullptr);
    EXPECT_TRUE(WnIsChild(top.w, c.w));
    EXPECT_FALSE(WnIsChild(b.w, c.w));
    // At this point c lies below a and a below top, so accepting this would close a loop in the
    // tree. Null here means that the call was refused.
    EXPECT_EQ(WnSetParent(top.w, c.w), nullptr);   // never into its own descendant
    EXPECT_EQ(WnSetParent(a.w, a.w), nullptr);
    // To the desktop and back: a top-level window among the desktop's children.
    EXPECT_EQ(WnSetParent(c.w, nullptr), a.w);
    // A null parent stands for the desktop, and the moved window becomes the first of its
    // children. The way back therefore answers the desktop window as the former parent.
    EXPECT_EQ(WnGetWindow(WnGetDesktopWindow(), WN_GW_CHILD), c.w);
    EXPECT_FALSE(WnIsChild(top.w, c.w));
    EXPECT_EQ(WnSetParent(c.w, top.w), WnGetDesktopWindow());
    EXPECT_EQ(WnGetWindow(top.w, WN_GW_CHILD), c.w);
    // The owner goes, and its owned window with it.
    WnDestroyWindow(top.w);
    // The pop-up was created with a1 as parent but belongs to top, so it goes with top. The
    // destructors later find these handles dead and skip them.
    EXPECT_FALSE(WnIsWindow(popup.w));
    EXPECT_FALSE(WnIsWindow(a1.w));
}

TEST(WinRelations, HitTestsComeFromTheRecords) {
    // The window has no border, so a child's place on the screen is its own place plus 100. That
    // puts a at 110 to 159, b at 140 to 189 and a1 at 115 to 124 in both directions.
    RelWindow top(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 100, 100, 200, 150);
    RelWindow a(WN_WS_CHILD | WN_WS_VISIBLE, top.w, 10, 10, 50, 50);
    RelWindow b(WN_WS_CHILD | WN_WS_VISIBLE, top.w, 40, 40, 50, 50);   // below a where they overlap
    RelWindow hidden(WN_WS_CHILD, top.w, 150, 10, 30, 30);
    RelWindow off(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_DISABLED, top.w, 150, 100, 30, 30);
    RelWindow a1(WN_WS_CHILD | WN_WS_VISIBLE, a.w, 5, 5, 10, 10);
    relDrain();
    // Points on the screen and the window that should answer. Hidden and disabled children let the
    // point through to their parent. The right edge is exclusive: 100 + 200 = 300, so 299 hits and
    // 300 misses.
    struct Screen {
        WnPoint p;
        WnWindow want;
    } screen[] = {
        {{105, 105}, top.w}, {{111, 111}, a.w}, {{120, 120}, a1.w}, {{145, 145}, a.w}, {{175, 175}, b.w},
        {{255, 115}, top.w}, {{255, 205}, top.w}, {{299, 249}, top.w}, {{300, 249}, nullptr}, {{-500, -500}, nullptr},
    };
    for (const Screen &k : screen) EXPECT_EQ(WnWindowFromPoint(k.p), k.want) << k.p.x << "," << k.p.y;
    // Points in top's client area. The flags choose which children are passed over; a point in no
    // child answers the parent itself, and one outside the parent answers null.
    struct Client {
        WnPoint p;
        uint32_t flags;
        WnWindow want;
    } client[] = {
        {{15, 15}, WN_CWP_ALL, a.w},          {{20, 20}, WN_CWP_ALL, a.w},    // children only, not a1
        {{155, 15}, WN_CWP_ALL, hidden.w},    {{155, 15}, WN_CWP_SKIPINVISIBLE, top.w},
        {{155, 105}, WN_CWP_ALL, off.w},      {{155, 105}, WN_CWP_SKIPDISABLED, top.w},
        {{5, 5}, WN_CWP_ALL, top.w},          {{500, 5}, WN_CWP_ALL, nullptr},
    };
    for (const Client &k : client) EXPECT_EQ(WnChildWindowFromPointEx(top.w, k.p, k.flags), k.want) << k.p.x << "," << k.p.y;
    // The short form behaves like WN_CWP_ALL, so even the hidden child answers.
    EXPECT_EQ(WnChildWindowFromPoint(top.w, WnPoint{155, 15}), hidden.w);
    // Moving a window moves its hits.
    WnMoveWindow(a.w, 100, 10, 50, 50, 1);
    // The window now covers 200 to 249 across, so its former place belongs to top again.
    EXPECT_EQ(WnWindowFromPoint(WnPoint{111, 111}), top.w);
    EXPECT_EQ(WnWindowFromPoint(WnPoint{230, 150}), a.w);
}

TEST(WinRelations, TopMostWindowsStayAboveTheOthers) {
    // All the windows of this test share one rectangle, so a hit test at one point always answers
    // the highest of them.
    RelWindow x(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 2000, 2000, 50, 50);
    RelWindow y(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 2000, 2000, 50, 50);
    const WnPoint at{2010, 2010};
    // The order of the given windows in the desktop's walk, top first.
    auto order = [](std::vector<WnWindow> of) {
        // Windows that were not asked for are left out, so others on the desktop cannot disturb
        // the comparison.
        std::vector<WnWindow> seen;
        for (WnWindow w = WnGetWindow(WnGetDesktopWindow(), WN_GW_CHILD); w; w = WnGetWindow(w, WN_GW_HWNDNEXT))
            if (std::find(of.begin(), of.end(), w) != of.end()) seen.push_back(w);
        return seen;
    };
    EXPECT_EQ(WnWindowFromPoint(at), y.w);   // the newer on top
    const uint32_t keep = WN_SWP_NOMOVE | WN_SWP_NOSIZE;
    ASSERT_TRUE(WnSetWindowPos(x.w, WN_HWND_TOPMOST, 0, 0, 0, 0, keep));
    EXPECT_NE(WnGetWindowLongPtr(x.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    // Made while x is top-most, so it starts above y but below x. The next window is born top-most
    // and goes above x.
    RelWindow z(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 2000, 2000, 50, 50);
    RelWindow t(WN_WS_POPUP | WN_WS_VISIBLE, nullptr, 2000, 2000, 50, 50, 0, WN_WS_EX_TOPMOST);
    // The steps build on each other: each starts from the order the last one left, so they cannot
    // be rearranged. The first has no window and only checks the order after creation.
    struct Step {
        WnWindow window, after;
        uint32_t flags;
        std::vector<WnWindow> want;
    } steps[] = {
        {nullptr, nullptr, 0, {t.w, x.w, z.w, y.w}},   // as made
        {z.w, WN_HWND_TOP, keep, {t.w, x.w, z.w, y.w}},   // the top of its band is below the top-most ones
        {y.w, WN_HWND_TOP, keep | WN_SWP_NOZORDER, {t.w, x.w, z.w, y.w}},
        {y.w, WN_HWND_TOP, keep, {t.w, x.w, y.w, z.w}},
        {x.w, WN_HWND_NOTOPMOST, keep, {t.w, x.w, y.w, z.w}},   // first of the others
        {t.w, z.w, keep, {x.w, y.w, z.w, t.w}},   // after a window that is not top-most: no longer top-most
        {x.w, WN_HWND_BOTTOM, keep, {y.w, z.w, t.w, x.w}},
        {z.w, WN_HWND_TOPMOST, keep, {z.w, y.w, t.w, x.w}},
        {y.w, z.w, keep, {z.w, y.w, t.w, x.w}},   // a window after the top-most band's last stays below it
    };
    for (const Step &s : steps) {
        if (s.window) ASSERT_TRUE(WnSetWindowPos(s.window, s.after, 0, 0, 0, 0, s.flags));
        EXPECT_EQ(order({x.w, y.w, z.w, t.w}), s.want) << (&s - steps);
        EXPECT_EQ(WnWindowFromPoint(at), s.want.front()) << (&s - steps);
    }
    // The style bits must agree with the moves: x and t left the top-most band on the way, and z
    // joined it near the end.
    EXPECT_EQ(WnGetWindowLongPtr(x.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    EXPECT_EQ(WnGetWindowLongPtr(t.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    EXPECT_NE(WnGetWindowLongPtr(z.w, WN_GWL_EXSTYLE) & WN_WS_EX_TOPMOST, 0);
    relDrain();
}

TEST(WinRelations, StyleWordsSendTheirChangeMessages) {
    RelWindow w(WN_WS_POPUP, nullptr, 0, 0, 20, 20);
    // The value to set, the bits the procedure removes from it, and the value that should be
    // stored.
    struct Change {
        int index;
        uint32_t set, cleared, want;
    } changes[] = {
        {WN_GWL_STYLE, WN_WS_POPUP | WN_WS_BORDER | WN_WS_VSCROLL, 0, WN_WS_POPUP | WN_WS_BORDER | WN_WS_VSCROLL},
        {WN_GWL_STYLE, WN_WS_POPUP | WN_WS_BORDER | WN_WS_VSCROLL, WN_WS_VSCROLL, WN_WS_POPUP | WN_WS_BORDER},   // the procedure's say
        {WN_GWL_EXSTYLE, WN_WS_EX_CLIENTEDGE, 0, WN_WS_EX_CLIENTEDGE},
        {WN_GWL_EXSTYLE, WN_WS_EX_WINDOWEDGE | WN_WS_EX_TOPMOST, 0, WN_WS_EX_WINDOWEDGE},   // top-most only through SetWindowPos
    };
    for (const Change &k : changes) {
        uint32_t before = (uint32_t)WnGetWindowLongPtr(w.w, k.index);
        // This reset is a style change too, so it runs before styleClear is set and before the log
        // starts. The extended-style rows have no reset and go on from each other.
        if (k.index == WN_GWL_STYLE) WnSetWindowLongPtr(w.w, k.index, WN_WS_POPUP);   // a change each time
        before = (uint32_t)WnGetWindowLongPtr(w.w, k.index);
        styleClear = k.cleared;
        WnTestMessageLogStart();
        EXPECT_EQ((uint32_t)WnSetWindowLongPtr(w.w, k.index, (intptr_t)k.set), before);
        WnTestMessageLogStop();
        styleClear = 0;
        std::vector<WnLoggedMessage> log(2);
        ASSERT_EQ(WnTestMessageLogGet(w.w, log.data(), 2), 2);
        EXPECT_EQ(log[0].message, (uint32_t)WN_WM_STYLECHANGING);
        EXPECT_EQ(log[1].message, (uint32_t)WN_WM_STYLECHANGED);
        EXPECT_EQ((int)(intptr_t)log[0].wParam, k.index);
        EXPECT_EQ(styleSeen.styleOld, before);
        EXPECT_EQ((uint32_t)WnGetWindowLongPtr(w.w, k.index), k.want);
    }
    // Visibility through the style word.
    WnSetWindowLongPtr(w.w, WN_GWL_STYLE, (intptr_t)(WN_WS_POPUP | WN_WS_VISIBLE));
    // The window was created hidden and nothing shows it; the style bit alone has to.
    EXPECT_TRUE(WnIsWindowVisible(w.w));
    // The other words.
    struct Word {
        // Indexes 0 and 8 are the class's extra bytes. The value for 0 uses all eight bytes, so
        // one cut to 32 bits would not read back.
        int index;
        intptr_t value;
    } words[] = {{WN_GWL_ID, 77}, {WN_GWL_USERDATA, -5}, {0, 0x1122334455667788}, {8, 42}};
    for (const Word &k : words) {
        WnSetWindowLongPtr(w.w, k.index, k.value);
        EXPECT_EQ(WnGetWindowLongPtr(w.w, k.index), k.value) << k.index;
    }
    EXPECT_EQ(WnGetWindowUserData(w.w), -5);
    EXPECT_EQ(WnGetWindowLongPtr(w.w, WN_GWL_WNDPROC), (intptr_t)relationsProc);
    for (int bad : {9, 16, -100}) {
        // Zero can also be a valid word, so only the error tells a bad index apart. It is cleared
        // each time so that the previous round's error cannot pass for a new one.
        WnSetLastError(0);
        EXPECT_EQ(WnGetWindowLongPtr(w.w, bad), 0) << bad;
        EXPECT_EQ(WnGetLastError(), 1413u) << bad;
    }
    relDrain();
}

TEST(WinRelations, PropertiesByNameAndAtom) {
    RelWindow w(WN_WS_POPUP, nullptr, 0, 0, 20, 20);
    int a = 0, b = 0;
    // A pointer value this small stands for an atom and not for text, so it must not be read as a
    // string. The failure messages below print the step's index and not the name.
    const char *atom = (const char *)(uintptr_t)0x1234;
    // The steps run in order on one window's list. Names match in any case, so setting "alpha"
    // replaces the value stored as "Alpha". Removing answers the old value once, then null, and
    // leaves the atom's entry alone.
    struct Op {
        char op;   // s set, g get, r remove
        const char *name;
        void *data;     // set: the value; get and remove: the answer
    } ops[] = {
        {'s', "Alpha", &a}, {'g', "ALPHA", &a}, {'s', "alpha", &b}, {'g', "Alpha", &b}, {'s', atom, &a},
        {'g', atom, &a},    {'g', "beta", nullptr}, {'r', "alpha", &b}, {'g', "alpha", nullptr}, {'r', "alpha", nullptr},
        {'g', atom, &a},
    };
    for (const Op &k : ops) {
        size_t i = &k - ops;
        switch (k.op) {
        case 's': EXPECT_TRUE(WnSetProp(w.w, k.name, k.data)) << i; break;
        case 'g': EXPECT_EQ(WnGetProp(w.w, k.name), k.data) << i; break;
        default: EXPECT_EQ(WnRemoveProp(w.w, k.name), k.data) << i; break;
        }
    }
    // The handle is kept to show that a destroyed window takes no properties and has none.
    WnWindow gone = w.w;
    WnDestroyWindow(w.w);
    EXPECT_FALSE(WnSetProp(gone, "alpha", &a));
    EXPECT_EQ(WnGetProp(gone, atom), nullptr);
}

}   // namespace
