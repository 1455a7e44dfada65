// The predefined controls: user input injected through the queue reaches
// the control's widget through its default processing, and the parent gets
// the classic notifications, sent during the dispatch of the input, in the
// classic order; the controls' messages answer as classic; a subclass that
// skips the default processing stops the change; a control's widget
// follows its window's rectangle.
#include <cstring>
#include <functional>
#include <string>

#include "winenv.h"

namespace {

// The parent records, for each notification, the control's state at that
// moment (the check state, the text or the selection).
std::string ctlTrace;

// Looks up class and code together, because different classes use the same numbers for different
// notifications. A code missing from the table is written as "code" and its number, so an
// unexpected notification still shows in the trace.
std::string ctlCodeName(const char *cls, int code) {
    struct Name { const char *cls; int code; const char *name; };
    static const Name names[] = {
        {"button", WN_BN_CLICKED, "BN_CLICKED"},     {"button", WN_BN_SETFOCUS, "BN_SETFOCUS"},
        {"button", WN_BN_KILLFOCUS, "BN_KILLFOCUS"}, {"edit", WN_EN_SETFOCUS, "EN_SETFOCUS"},
        {"edit", WN_EN_KILLFOCUS, "EN_KILLFOCUS"},   {"edit", WN_EN_CHANGE, "EN_CHANGE"},
        {"edit", WN_EN_UPDATE, "EN_UPDATE"},         {"edit", WN_EN_MAXTEXT, "EN_MAXTEXT"},
        {"listbox", WN_LBN_SELCHANGE, "LBN_SELCHANGE"}, {"listbox", WN_LBN_DBLCLK, "LBN_DBLCLK"},
        {"listbox", WN_LBN_SETFOCUS, "LBN_SETFOCUS"},   {"listbox", WN_LBN_KILLFOCUS, "LBN_KILLFOCUS"},
        {"combobox", WN_CBN_SELCHANGE, "CBN_SELCHANGE"},   {"combobox", WN_CBN_SETFOCUS, "CBN_SETFOCUS"},
        {"combobox", WN_CBN_KILLFOCUS, "CBN_KILLFOCUS"},   {"combobox", WN_CBN_EDITCHANGE, "CBN_EDITCHANGE"},
        {"combobox", WN_CBN_EDITUPDATE, "CBN_EDITUPDATE"}, {"combobox", WN_CBN_DROPDOWN, "CBN_DROPDOWN"},
        {"combobox", WN_CBN_CLOSEUP, "CBN_CLOSEUP"},       {"combobox", WN_CBN_SELENDOK, "CBN_SELENDOK"},
        {"combobox", WN_CBN_SELENDCANCEL, "CBN_SELENDCANCEL"},
    };
    // The tests write class names in different cases, such as "BUTTON" and "button", so the
    // comparison ignores case.
    for (const Name &n : names)
        if (!strcasecmp(n.cls, cls) && n.code == code) return n.name;
    return "code" + std::to_string(code);
}

std::string ctlClassOf(WnWindow w) {
    char name[32] = {};
    // Tests the function's address, since it may not be linked in. The name then stays empty and
    // ctlParentProc falls back on ctlClassFor.
    if (WnGetClassName) WnGetClassName(w, name, sizeof name);
    return name;
}

// What the control shows at the time of a notification.
std::string ctlStateOf(WnWindow c, const std::string &cls) {
    if (!strcasecmp(cls.c_str(), "button")) return std::to_string(WnSendMessage(c, WN_BM_GETCHECK, 0, 0));
    if (!strcasecmp(cls.c_str(), "listbox")) {
        // With multiple selection the number in the trace is how many items are selected, not an
        // index: "LBN_SELCHANGE:2" then means two items, and otherwise the item at index 2.
        if (WnGetWindowStyle(c) & WN_LBS_MULTIPLESEL) return std::to_string(WnSendMessage(c, WN_LB_GETSELCOUNT, 0, 0));
        return std::to_string(WnSendMessage(c, WN_LB_GETCURSEL, 0, 0));
    }
    // A combo box is shown by its selected index, so typing into its field gives 0 or -1 in the
    // trace and not the typed text.
    if (!strcasecmp(cls.c_str(), "combobox")) return std::to_string(WnSendMessage(c, WN_CB_GETCURSEL, 0, 0));
    char text[64] = {};
    WnSendMessage(c, WN_WM_GETTEXT, sizeof text, (WnLParam)text);
    return text;
}

std::string ctlClassFor;   // the class of the control under test (WnGetClassName may be absent)
// The id that CtlFixture gives its control. A test that uses another control has to change this
// for the time and put it back, as it is shared by all tests here.
int ctlExpectedId = 7;

// Appends "NAME:state" to ctlTrace, with a space between entries, for example "BN_SETFOCUS:0
// BN_CLICKED:0". The state is asked from the control while it is still sending, so the trace shows
// whether a change came before or after its notification.
WnResult ctlParentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    // lParam holds the control's window. It is zero for commands from menus and accelerators,
    // which are left to the default processing.
    if (m == WN_WM_COMMAND && lp) {
        WnWindow c = (WnWindow)lp;
        std::string cls = ctlClassOf(c);
        if (cls.empty()) cls = ctlClassFor;
        if (!ctlTrace.empty()) ctlTrace += ' ';
        // The high word of wParam is the notification code and the low word the control's id.
        ctlTrace += ctlCodeName(cls.c_str(), WN_HIWORD(wp)) + ":" + ctlStateOf(c, cls);
        EXPECT_EQ(WN_LOWORD(wp), ctlExpectedId) << "the control's id";
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

// Takes and dispatches every waiting message of the thread.
void ctlPump() {
    WnMessage m;
    // Runs until the queue is empty, so messages posted by a handler during the loop are
    // dispatched too.
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// One piece of user input, kept as plain data so that the tables can list it. b is used only by
// 'c'.
struct CtlStep {
    char kind;   // 'c' click at (a, b), 'i' click and 'd' double click on list item a, 'k' key a down and up, 'h' character a
    int a, b;
};

// A parent that records and one control in it. It is an ordinary object and not a test fixture
// class, so a test can make one per table row or hold two at a time. ctlTrace and ctlClassFor are
// shared, though: a new fixture clears the trace and sets the class for all of them.
struct CtlFixture {
    WnWindow parent = nullptr, control = nullptr;
    CtlFixture(const char *cls, uint32_t style, const char *title = "", int cx = 120, int cy = 24) {
        wintest::registerClass("test_controls_parent", ctlParentProc);
        parent = WnCreateWindow(0, "test_controls_parent", "controls", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 300, 240,
                                nullptr, nullptr, nullptr, nullptr);
        // For a child window the menu argument is its id, here the 7 that ctlExpectedId starts
        // with.
        control = WnCreateWindow(0, cls, title, WN_WS_CHILD | WN_WS_VISIBLE | style, 10, 10, cx, cy, parent, (void *)7,
                                 nullptr, nullptr);
        // An EXPECT, since the fatal ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_NE(control, nullptr) << cls;
        ctlClassFor = cls;
        // Messages from creating and showing the windows are served first and the trace cleared
        // after, so that a test sees just what it causes itself.
        ctlPump();
        ctlTrace.clear();
    }
    // Destroying the parent destroys its child windows too, the control among them.
    ~CtlFixture() { WnDestroyWindow(parent); }
    // Coordinates are relative to the control. The release carries no button flag, because the
    // left button is up by then. Both messages are in the queue before either is dispatched.
    void click(int x, int y) {
        WnTestInjectMouse(control, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
        WnTestInjectMouse(control, WN_WM_LBUTTONUP, x, y, 0);
        ctlPump();
    }
    // Plays one step and serves the queue before it returns, so the steps of a case never overlap.
    // It returns void because of the ASSERT in it.
    void run(const CtlStep &s) {
        switch (s.kind) {
        case 'c': click(s.a, s.b); break;
        case 'd': case 'i': {
            // The control is asked where the item lies, so that the tables need no pixel
            // positions. The click goes to the middle of that rectangle.
            WnRect r{};
            ASSERT_EQ(WnSendMessage(control, WN_LB_GETITEMRECT, (WnWParam)s.a, (WnLParam)&r), 1);
            int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
            click(x, y);
            // A double click arrives as press, release, double-click press, release, so the first
            // half has already selected the item: "LBN_SELCHANGE:1 LBN_DBLCLK:1".
            if (s.kind == 'd') {
                WnTestInjectMouse(control, WN_WM_LBUTTONDBLCLK, x, y, WN_MK_LBUTTON);
                WnTestInjectMouse(control, WN_WM_LBUTTONUP, x, y, 0);
                ctlPump();
            }
            break;
        }
        case 'k':
            // The key code goes in one argument and the character in the other, so 'k' injects no
            // character itself and 'h' no key.
            WnTestInjectKey(control, WN_WM_KEYDOWN, (uint32_t)s.a, 0);
            WnTestInjectKey(control, WN_WM_KEYUP, (uint32_t)s.a, 0);
            ctlPump();
            break;
        case 'h':
            WnTestInjectKey(control, WN_WM_CHAR, 0, (uint32_t)s.a);
            ctlPump();
            break;
        default: break;
        }
    }
    // The default message is the list box's. For a combo box WN_CB_ADDSTRING must be passed.
    void items(std::initializer_list<const char *> texts, uint32_t add = WN_LB_ADDSTRING) {
        for (const char *t : texts) WnSendMessage(control, add, 0, (WnLParam)t);
    }
};

// One 'h' step per character, with no click before, which is why the traces of typed text do not
// start with a focus notification. The cast keeps characters above 127 positive.
std::vector<CtlStep> ctlType(const char *text) {
    std::vector<CtlStep> steps;
    for (const char *p = text; *p; ++p) steps.push_back(CtlStep{'h', (unsigned char)*p, 0});
    return steps;
}

// One row of the table below. setup runs before the trace is cleared, so what it causes is not
// part of expected, which must match the whole trace, order included.
struct CtlCase {
    const char *name;
    const char *cls;
    uint32_t style;
    std::function<void(CtlFixture &)> setup;
    std::vector<CtlStep> steps;
    const char *expected;
};

TEST(WinControls, UserInputNotifiesTheParentInTheClassicOrder) {
    const auto none = [](CtlFixture &) {};
    const auto abc = [](CtlFixture &f) { f.items({"alpha", "beta", "gamma"}); };
    // Selects the first item, so the combo box traces start from 0. The list box set up by abc has
    // no selection and starts from -1.
    const auto abcCombo = [](CtlFixture &f) {
        f.items({"alpha", "beta", "gamma"}, WN_CB_ADDSTRING);
        WnSendMessage(f.control, WN_CB_SETCURSEL, 0, 0);
    };
    // Half the height of a control 24 pixels high, and near its left edge.
    const CtlStep click{'c', 20, 12};
    // Some rows need a second look. In "1x2" the x is refused and causes no notification at all.
    // At the text limit the third letter gives just EN_MAXTEXT, with the text still "ab". Without
    // LBS_NOTIFY the list box still reports the focus but not the selection. In the
    // multiple-selection row the third click takes item 0 out again, so the count goes 1, 2, 1.
    // After Escape the combo box keeps the item reached with the arrow key, 1, and does not go
    // back to 0.
    const CtlCase cases[] = {
        {"push button", "BUTTON", WN_BS_PUSHBUTTON, none, {click}, "BN_CLICKED:0"},
        {"push button with BS_NOTIFY", "BUTTON", WN_BS_PUSHBUTTON | WN_BS_NOTIFY, none, {click}, "BN_SETFOCUS:0 BN_CLICKED:0"},
        {"auto check box: the state changes before BN_CLICKED", "BUTTON", WN_BS_AUTOCHECKBOX, none, {click, click},
         "BN_CLICKED:1 BN_CLICKED:0"},
        {"check box: the parent decides", "BUTTON", WN_BS_CHECKBOX, none, {click}, "BN_CLICKED:0"},
        {"auto 3-state", "BUTTON", WN_BS_AUTO3STATE, none, {click, click, click},
         "BN_CLICKED:1 BN_CLICKED:2 BN_CLICKED:0"},
        {"3-state: the parent decides", "BUTTON", WN_BS_3STATE, none, {click}, "BN_CLICKED:0"},
        {"auto radio button", "BUTTON", WN_BS_AUTORADIOBUTTON, none, {click, click}, "BN_CLICKED:1 BN_CLICKED:1"},
        {"radio button: the parent decides", "BUTTON", WN_BS_RADIOBUTTON, none, {click}, "BN_CLICKED:0"},
        {"space bar on an auto check box", "BUTTON", WN_BS_AUTOCHECKBOX, none, {{'k', WN_VK_SPACE, 0}}, "BN_CLICKED:1"},
        {"group box", "BUTTON", WN_BS_GROUPBOX, none, {click}, ""},
        {"typing into an edit", "EDIT", 0, none, {click, {'h', 'a', 0}, {'h', 'b', 0}},
         "EN_SETFOCUS: EN_UPDATE:a EN_CHANGE:a EN_UPDATE:ab EN_CHANGE:ab"},
        {"a number edit refuses letters", "EDIT", WN_ES_NUMBER, none, ctlType("1x2"),
         "EN_UPDATE:1 EN_CHANGE:1 EN_UPDATE:12 EN_CHANGE:12"},
        {"the text limit", "EDIT", 0, [](CtlFixture &f) { WnSendMessage(f.control, WN_EM_LIMITTEXT, 2, 0); },
         ctlType("abc"), "EN_UPDATE:a EN_CHANGE:a EN_UPDATE:ab EN_CHANGE:ab EN_MAXTEXT:ab"},
        {"a read-only edit", "EDIT", WN_ES_READONLY, none, ctlType("a"), ""},
        {"a password edit", "EDIT", WN_ES_PASSWORD, none, ctlType("pw"), "EN_UPDATE:p EN_CHANGE:p EN_UPDATE:pw EN_CHANGE:pw"},
        {"backspace", "EDIT", 0, [](CtlFixture &f) { WnSendMessage(f.control, WN_EM_SETSEL, 2, 2); },
         {{'k', WN_VK_BACK, 0}}, "EN_UPDATE:x EN_CHANGE:x"},
        {"delete", "EDIT", 0, [](CtlFixture &f) { WnSendMessage(f.control, WN_EM_SETSEL, 0, 0); },
         {{'k', WN_VK_DELETE, 0}}, "EN_UPDATE:y EN_CHANGE:y"},
        {"a multi-line edit", "EDIT", WN_ES_MULTILINE, none, {{'h', 'a', 0}, {'h', '\r', 0}, {'h', 'b', 0}},
         "EN_UPDATE:a EN_CHANGE:a EN_UPDATE:a\r\n EN_CHANGE:a\r\n EN_UPDATE:a\r\nb EN_CHANGE:a\r\nb"},
        {"list box click", "LISTBOX", WN_LBS_NOTIFY, abc, {{'i', 1, 0}}, "LBN_SETFOCUS:-1 LBN_SELCHANGE:1"},
        {"list box click without LBS_NOTIFY", "LISTBOX", 0, abc, {{'i', 1, 0}}, "LBN_SETFOCUS:-1"},
        {"list box double click", "LISTBOX", WN_LBS_NOTIFY, abc, {{'d', 1, 0}},
         "LBN_SETFOCUS:-1 LBN_SELCHANGE:1 LBN_DBLCLK:1"},
        {"list box arrow keys", "LISTBOX", WN_LBS_NOTIFY,
         [](CtlFixture &f) { f.items({"alpha", "beta", "gamma"}); WnSendMessage(f.control, WN_LB_SETCURSEL, 0, 0); },
         {{'k', WN_VK_DOWN, 0}, {'k', WN_VK_DOWN, 0}}, "LBN_SELCHANGE:1 LBN_SELCHANGE:2"},
        {"list box typing finds an item", "LISTBOX", WN_LBS_NOTIFY, abc, ctlType("g"), "LBN_SELCHANGE:2"},
        {"multiple-selection list box", "LISTBOX", WN_LBS_NOTIFY | WN_LBS_MULTIPLESEL, abc,
         {{'i', 0, 0}, {'i', 2, 0}, {'i', 0, 0}}, "LBN_SETFOCUS:0 LBN_SELCHANGE:1 LBN_SELCHANGE:2 LBN_SELCHANGE:1"},
        {"drop-down list: open, arrow, Return", "COMBOBOX", WN_CBS_DROPDOWNLIST, abcCombo,
         {click, {'k', WN_VK_DOWN, 0}, {'k', WN_VK_RETURN, 0}},
         "CBN_SETFOCUS:0 CBN_DROPDOWN:0 CBN_SELCHANGE:1 CBN_SELENDOK:1 CBN_CLOSEUP:1"},
        {"drop-down list: F4, arrow, Escape", "COMBOBOX", WN_CBS_DROPDOWNLIST, abcCombo,
         {{'k', WN_VK_F4, 0}, {'k', WN_VK_DOWN, 0}, {'k', WN_VK_ESCAPE, 0}},
         "CBN_DROPDOWN:0 CBN_SELCHANGE:1 CBN_SELENDCANCEL:1 CBN_CLOSEUP:1"},
        {"closed drop-down list: arrow", "COMBOBOX", WN_CBS_DROPDOWNLIST, abcCombo, {{'k', WN_VK_DOWN, 0}},
         "CBN_SELCHANGE:1"},
        {"drop-down: typing", "COMBOBOX", WN_CBS_DROPDOWN, abcCombo, ctlType("x"), "CBN_EDITUPDATE:0 CBN_EDITCHANGE:0"},
        {"simple combo box: typing", "COMBOBOX", WN_CBS_SIMPLE, none, ctlType("x"), "CBN_EDITUPDATE:-1 CBN_EDITCHANGE:-1"},
    };
    for (const CtlCase &c : cases) {
        // These two rows need text to delete: with the caret at 2 Backspace leaves "x", and with
        // it at 0 Delete leaves "y". They are found by name, so renaming a row here means changing
        // this line.
        const char *title = !strcmp(c.name, "backspace") || !strcmp(c.name, "delete") ? "xy" : "";
        bool list = !strcasecmp(c.cls, "LISTBOX");
        // A list box gets more height so that its three items can be clicked.
        CtlFixture f(c.cls, c.style, title, 120, list ? 100 : 24);
        c.setup(f);
        ctlTrace.clear();
        // Started after the setup, so the log holds only what the steps caused.
        WnTestMessageLogStart();
        for (const CtlStep &s : c.steps) f.run(s);
        WnTestMessageLogStop();
        EXPECT_EQ(ctlTrace, c.expected) << c.name;
        // Every notification was sent while the control's input message was
        // dispatched: the last dispatched message before it is the
        // control's.
        std::vector<WnLoggedMessage> log((size_t)WnTestMessageLogGet(nullptr, nullptr, 0));
        // The call above, without a buffer, returns the number of entries, and this one fills the
        // vector of that size.
        WnTestMessageLogGet(nullptr, log.data(), (int)log.size());
        WnWindow lastDispatched = nullptr;
        for (const WnLoggedMessage &e : log) {
            // Entries that were not sent came from the queue. After a click the last of these is
            // the button release for the control, and the WM_COMMAND sent to the parent follows
            // it.
            if (!e.sent) lastDispatched = e.window;
            if (e.window == f.parent && e.message == WN_WM_COMMAND) {
                EXPECT_EQ(e.sent, 1u) << c.name;
                EXPECT_EQ(lastDispatched, f.control) << c.name;
                EXPECT_EQ((WnWindow)e.lParam, f.control) << c.name;
            }
        }
    }
}

TEST(WinControls, ClassesArePredefinedAndNamesIgnoreCase) {
    for (const char *name : {"static", "Button", "EDIT", "ListBox", "combobox"}) {
        // Zeroed, so that a procedure found in it can only have come from the call.
        WnWindowClass info{};
        EXPECT_TRUE(WnGetClassInfo(nullptr, name, &info)) << name;
        EXPECT_NE(info.proc, nullptr) << name;
        CtlFixture f(name, 0, "label");
        ASSERT_NE(f.control, nullptr) << name;
    }
    CtlFixture s("STATIC", WN_SS_CENTER, "caption");
    char text[32] = {};
    // The count leaves out the terminator: "caption" gives 7.
    EXPECT_EQ(WnSendMessage(s.control, WN_WM_GETTEXT, sizeof text, (WnLParam)text), 7);
    EXPECT_STREQ(text, "caption");
    EXPECT_EQ(WnSendMessage(s.control, WN_WM_SETTEXT, 0, (WnLParam)"new"), 1);
    EXPECT_EQ(WnSendMessage(s.control, WN_WM_GETTEXTLENGTH, 0, 0), 3);
}

// Walks one check box through its messages. The steps build on each other, as every check state
// follows from the one before, so a step cannot be moved or removed alone.
TEST(WinControls, ButtonMessages) {
    CtlFixture f("BUTTON", WN_BS_AUTOCHECKBOX, "check");
    WnTestMessageLogStart();
    WnSendMessage(f.control, WN_BM_SETCHECK, WN_BST_CHECKED, 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    WnSendMessage(f.control, WN_BM_SETCHECK, WN_BST_INDETERMINATE, 0);   // two states only: checked
    EXPECT_EQ(WnSendMessage(f.control, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    EXPECT_EQ(ctlTrace, "") << "BM_SETCHECK notifies nothing";
    // Pressed between the press and the release.
    WnTestInjectMouse(f.control, WN_WM_LBUTTONDOWN, 5, 5, WN_MK_LBUTTON);
    ctlPump();
    // Still checked while the button is held down, since the check state changes at the release.
    EXPECT_EQ(WnSendMessage(f.control, WN_BM_GETSTATE, 0, 0), WN_BST_CHECKED | WN_BST_PUSHED | WN_BST_FOCUS);
    WnTestInjectMouse(f.control, WN_WM_LBUTTONUP, 5, 5, 0);
    ctlPump();
    EXPECT_EQ(WnSendMessage(f.control, WN_BM_GETSTATE, 0, 0), WN_BST_UNCHECKED | WN_BST_FOCUS);
    // Taking the focus is not reported, because the control was made without WN_BS_NOTIFY.
    EXPECT_EQ(ctlTrace, "BN_CLICKED:0");
    // BM_CLICK: a press and a release, the notification before it returns.
    ctlTrace.clear();
    WnSendMessage(f.control, WN_BM_CLICK, 0, 0);
    // The box was unchecked by the release above, so this click checks it. No pump is needed, as
    // the notification is sent and not posted.
    EXPECT_EQ(ctlTrace, "BN_CLICKED:1");
    // BM_SETSTYLE makes a push button of it.
    WnSendMessage(f.control, WN_BM_SETSTYLE, WN_BS_DEFPUSHBUTTON, 1);
    // The type is a number in the low bits of the style and not a single flag, so it has to be
    // masked before it is compared.
    EXPECT_EQ(WnGetWindowStyle(f.control) & WN_BS_TYPEMASK, (uint32_t)WN_BS_DEFPUSHBUTTON);
    ctlTrace.clear();
    WnSendMessage(f.control, WN_BM_CLICK, 0, 0);
    EXPECT_EQ(ctlTrace, "BN_CLICKED:0") << "a push button has no check state";
    WnTestMessageLogStop();
}

// A group runs from a control with WN_WS_GROUP up to the next one that has it: radios 0 to 2 form
// the first group and radio 3 starts the second.
TEST(WinControls, AutoRadioButtonsClearTheirGroup) {
    CtlFixture f("BUTTON", WN_BS_AUTORADIOBUTTON | WN_WS_GROUP, "one");
    WnWindow radios[4] = {f.control};
    for (int i = 1; i < 4; ++i)
        radios[i] = WnCreateWindow(0, "button", "r", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_AUTORADIOBUTTON | (i == 3 ? WN_WS_GROUP : 0),
                                   10, 40 + 30 * i, 100, 24, f.parent, (void *)(intptr_t)(10 + i), nullptr, nullptr);
    WnSendMessage(radios[0], WN_BM_SETCHECK, 1, 0);
    WnSendMessage(radios[3], WN_BM_SETCHECK, 1, 0);
    // The click comes from radios[1], whose id is 10 + 1. The value is put back right after,
    // because later tests expect 7.
    ctlExpectedId = 11;
    WnSendMessage(radios[1], WN_BM_CLICK, 0, 0);
    ctlExpectedId = 7;
    // A single entry: radios[0] loses its check without a notification, and the two WN_BM_SETCHECK
    // messages before gave none either.
    EXPECT_EQ(ctlTrace, "BN_CLICKED:1");
    EXPECT_EQ(WnSendMessage(radios[0], WN_BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(WnSendMessage(radios[1], WN_BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(WnSendMessage(radios[2], WN_BM_GETCHECK, 0, 0), 0);
    EXPECT_EQ(WnSendMessage(radios[3], WN_BM_GETCHECK, 0, 0), 1) << "another group";
}

TEST(WinControls, EditMessages) {
    CtlFixture f("EDIT", 0, "hello");
    // Starts at 9, a value that the selection 1 to 3 does not contain, so that an unwritten result
    // is noticed.
    uint32_t a = 9, b = 9;
    WnSendMessage(f.control, WN_EM_SETSEL, 1, 3);
    // The selection comes back in two ways, through the pointers and packed into the result, with
    // the start in the low word. Null pointers are allowed, as the next calls show.
    EXPECT_EQ(WnSendMessage(f.control, WN_EM_GETSEL, (WnWParam)&a, (WnLParam)&b), WN_MAKELPARAM(1, 3));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);
    WnSendMessage(f.control, WN_EM_SETSEL, 0, -1);   // all
    EXPECT_EQ(WnSendMessage(f.control, WN_EM_GETSEL, 0, 0), WN_MAKELPARAM(0, 5));
    EXPECT_EQ(ctlTrace, "") << "EM_SETSEL notifies nothing";
    WnSendMessage(f.control, WN_EM_SETSEL, 1, 3);
    // Replaces characters 1 and 2, "el", and leaves the caret behind the new text, at 1 + 2 = 3.
    WnSendMessage(f.control, WN_EM_REPLACESEL, 0, (WnLParam) "EY");
    char text[32] = {};
    WnGetWindowText(f.control, text, sizeof text);
    EXPECT_STREQ(text, "hEYlo");
    EXPECT_EQ(WnSendMessage(f.control, WN_EM_GETSEL, 0, 0), WN_MAKELPARAM(3, 3));
    EXPECT_EQ(ctlTrace, "EN_UPDATE:hEYlo EN_CHANGE:hEYlo");
    // The limit holds for EM_REPLACESEL: what fits goes in.
    ctlTrace.clear();
    // The text has 5 characters, so there is room for 2 more. Of "123" the "12" goes in at the
    // caret, which gives "hEY12lo", and EN_MAXTEXT comes last.
    WnSendMessage(f.control, WN_EM_LIMITTEXT, 7, 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_EM_GETLIMITTEXT, 0, 0), 7);
    WnSendMessage(f.control, WN_EM_REPLACESEL, 0, (WnLParam) "123");
    EXPECT_EQ(ctlTrace, "EN_UPDATE:hEY12lo EN_CHANGE:hEY12lo EN_MAXTEXT:hEY12lo");
    // WM_SETTEXT: a single-line edit sends EN_UPDATE and EN_CHANGE.
    ctlTrace.clear();
    WnSetWindowText(f.control, "new");
    EXPECT_EQ(ctlTrace, "EN_UPDATE:new EN_CHANGE:new");
    EXPECT_EQ(WnSendMessage(f.control, WN_WM_GETTEXTLENGTH, 0, 0), 3);
    EXPECT_EQ(WnSendMessage(f.control, WN_EM_GETLINECOUNT, 0, 0), 1);
    // The result tells success, and the change can be read from the window's style afterwards.
    EXPECT_NE(WnSendMessage(f.control, WN_EM_SETREADONLY, 1, 0), 0);
    EXPECT_TRUE(WnGetWindowStyle(f.control) & WN_ES_READONLY);

    // A multi-line edit: "\r\n" line breaks, EN_UPDATE only for WM_SETTEXT.
    CtlFixture m("EDIT", WN_ES_MULTILINE, "", 120, 80);
    WnSetWindowText(m.control, "one\r\ntwo\r\nthree");
    EXPECT_EQ(ctlTrace, "EN_UPDATE:one\r\ntwo\r\nthree");
    EXPECT_EQ(WnSendMessage(m.control, WN_EM_GETLINECOUNT, 0, 0), 3);
    // A line break counts as two positions: "one\r\n" takes 0 to 4, so 5 to 8 is "two". Replacing
    // it with "2" leaves the caret at 6, and the typed x moves it to 7.
    WnSendMessage(m.control, WN_EM_SETSEL, 5, 8);
    ctlTrace.clear();
    WnSendMessage(m.control, WN_EM_REPLACESEL, 0, (WnLParam) "2");
    EXPECT_EQ(ctlTrace, "EN_UPDATE:one\r\n2\r\nthree EN_CHANGE:one\r\n2\r\nthree");
    WnTestInjectKey(m.control, WN_WM_CHAR, 0, 'x');
    ctlPump();
    char multi[64] = {};
    WnGetWindowText(m.control, multi, sizeof multi);
    EXPECT_STREQ(multi, "one\r\n2x\r\nthree") << "typing goes where the selection was";
    EXPECT_EQ(WnSendMessage(m.control, WN_EM_GETSEL, 0, 0), WN_MAKELPARAM(7, 7));
}

// The indexes in this test depend on all the calls before them. After the insertions the list is
// Apple, zz, banana, pear, end.
TEST(WinControls, ListBoxMessages) {
    CtlFixture f("LISTBOX", WN_LBS_SORT | WN_LBS_NOTIFY, "", 120, 100);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCURSEL, 0, 0), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_ADDSTRING, 0, (WnLParam) "pear"), 0);
    // Sorting ignores case, so "Apple" goes before "pear" to index 0, and "banana" then between
    // them to 1.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_ADDSTRING, 0, (WnLParam) "Apple"), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_ADDSTRING, 0, (WnLParam) "banana"), 1);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_INSERTSTRING, 1, (WnLParam) "zz"), 1) << "insertion does not sort";
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_INSERTSTRING, 9, (WnLParam) "x"), WN_LB_ERR);
    // -1 appends, while an index past the end, such as the 9 above, is refused.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_INSERTSTRING, (WnWParam)-1, (WnLParam) "end"), 4);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCOUNT, 0, 0), 5);
    char text[32] = {};
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETTEXT, 2, (WnLParam)text), 6);
    EXPECT_STREQ(text, "banana");
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETTEXTLEN, 0, 0), 5);
    // With five items the last index is 4, so 5 is the first one out of range.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETTEXTLEN, 5, 0), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETTEXT, 7, (WnLParam)text), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_FINDSTRING, (WnWParam)-1, (WnLParam) "BAN"), 2);
    // The search starts after the given index, so from 2 it looks at 3 and 4 and then goes on from
    // the top to find "Apple" at 0. With -1 it starts at the first item. It compares the beginning
    // of the item and ignores case.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_FINDSTRING, 2, (WnLParam) "ap"), 0) << "the search wraps round";
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_FINDSTRINGEXACT, (WnWParam)-1, (WnLParam) "ban"), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_FINDSTRINGEXACT, (WnWParam)-1, (WnLParam) "PEAR"), 3);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_SETITEMDATA, 3, 0x1234), 1);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETITEMDATA, 3, 0), 0x1234);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_SETITEMDATA, 8, 1), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETITEMDATA, 8, 0), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETSEL, 3, 0), 1);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETSEL, 2, 0), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETSEL, 9, 0), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETSELCOUNT, 0, 0), WN_LB_ERR) << "single selection";
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_SETSEL, 1, 0), WN_LB_ERR);
    // Returns the number of items left. With "zz" gone "pear" moves from 3 to 2, and its selection
    // and item data move with it.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_DELETESTRING, 1, 0), 4);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCURSEL, 0, 0), 2) << "the selection moves with its item";
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETITEMDATA, 2, 0), 0x1234);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_DELETESTRING, 4, 0), WN_LB_ERR);
    // A bad index does more than fail: it also removes the selection, as the next line shows.
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_SETCURSEL, 9, 0), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCURSEL, 0, 0), WN_LB_ERR);
    EXPECT_EQ(ctlTrace, "") << "messages notify nothing";
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_RESETCONTENT, 0, 0), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_LB_GETCOUNT, 0, 0), 0);

    CtlFixture m("LISTBOX", WN_LBS_EXTENDEDSEL, "", 120, 100);
    m.items({"a", "b", "c", "d"});
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_SETCURSEL, 1, 0), WN_LB_ERR) << "multiple selection";
    // wParam says whether to select and lParam which item, the other way round from most list box
    // messages here.
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_SETSEL, 1, 1), WN_LB_OKAY);
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_SETSEL, 1, 3), WN_LB_OKAY);
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_SETSEL, 1, 7), WN_LB_ERR);
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_GETSELCOUNT, 0, 0), 2);
    int sel[4] = {-1, -1, -1, -1};
    // The indexes are written in ascending order, up to the number given in wParam, and the result
    // is how many were written.
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_GETSELITEMS, 4, (WnLParam)sel), 2);
    EXPECT_EQ(sel[0], 1);
    EXPECT_EQ(sel[1], 3);
    // Item 3 was the last one changed with success. The refused call for item 7 did not move the
    // focus.
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_GETCURSEL, 0, 0), 3) << "the focus item";
    // An index of -1 stands for all items, here to deselect them.
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_SETSEL, 0, -1), WN_LB_OKAY);
    EXPECT_EQ(WnSendMessage(m.control, WN_LB_GETSELCOUNT, 0, 0), 0);
}

// Follows the list box test in its order of steps. After the four insertions the list is zz, Blue,
// green, red, which the indexes below refer to.
TEST(WinControls, ComboBoxMessages) {
    CtlFixture f("COMBOBOX", WN_CBS_DROPDOWNLIST | WN_CBS_SORT, "");
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_ADDSTRING, 0, (WnLParam) "red"), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_ADDSTRING, 0, (WnLParam) "Blue"), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_ADDSTRING, 0, (WnLParam) "green"), 1);
    // An insertion at a given index is not sorted, so "zz" stays at the top.
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_INSERTSTRING, 0, (WnLParam) "zz"), 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETCURSEL, 0, 0), WN_CB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_SETCURSEL, 2, 0), 2);
    char text[32] = {};
    WnGetWindowText(f.control, text, sizeof text);
    EXPECT_STREQ(text, "green") << "the window text is the selected item's";
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETLBTEXT, 3, (WnLParam)text), 3);
    EXPECT_STREQ(text, "red");
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETLBTEXTLEN, 1, 0), 4);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETLBTEXT, 4, (WnLParam)text), WN_CB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_FINDSTRING, (WnWParam)-1, (WnLParam) "GR"), 2);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_FINDSTRINGEXACT, (WnWParam)-1, (WnLParam) "gr"), WN_CB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_SETITEMDATA, 1, 77), 1);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETITEMDATA, 1, 0), 77);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETITEMDATA, 9, 0), WN_CB_ERR);
    // Clearing the selection with -1 returns the error value even though it works, so the result
    // alone cannot tell it from a bad index.
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_SETCURSEL, (WnWParam)-1, 0), WN_CB_ERR);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETCURSEL, 0, 0), WN_CB_ERR);
    // Three items are left, so index 3 on the next line is just out of range.
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_DELETESTRING, 3, 0), WN_CB_ERR);
    EXPECT_EQ(ctlTrace, "") << "messages notify nothing";
    // Dropping the list and closing it.
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETDROPPEDSTATE, 0, 0), 0);
    WnSendMessage(f.control, WN_CB_SHOWDROPDOWN, 1, 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETDROPPEDSTATE, 0, 0), 1);
    WnSendMessage(f.control, WN_CB_SHOWDROPDOWN, 0, 0);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETDROPPEDSTATE, 0, 0), 0);
    // Unlike the other messages, showing and hiding the list does notify. The -1 is there because
    // the selection was cleared above, and no CBN_SELENDOK or CBN_SELENDCANCEL comes in between.
    EXPECT_EQ(ctlTrace, "CBN_DROPDOWN:-1 CBN_CLOSEUP:-1");
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_RESETCONTENT, 0, 0), WN_CB_OKAY);
    EXPECT_EQ(WnSendMessage(f.control, WN_CB_GETCOUNT, 0, 0), 0);
}

// A subclass that swallows the input messages: no change, no notification.
WnWindowProc ctlOriginal = nullptr;
// Switches between the two runs of each case below, so that one subclass procedure serves for
// both.
bool ctlSwallow = true;
WnResult ctlSubclassProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    // Only these four are held back. Messages that ask for the state, such as WN_BM_GETCHECK or
    // WN_WM_GETTEXT, still reach the control, so ctlStateOf works with the subclass in place.
    bool input = m == WN_WM_LBUTTONDOWN || m == WN_WM_LBUTTONUP || m == WN_WM_CHAR || m == WN_WM_KEYDOWN;
    if (input && ctlSwallow) return 0;
    return WnCallWindowProc(ctlOriginal, w, m, wp, lp);
}

// A drop-down combo box is as high as its selection field: the height it
// is made with is its list's, so it does not cover what lies below it. A
// simple combo box keeps its height.
TEST(WinControls, DropDownComboBoxesAreAsHighAsTheirField) {
    for (uint32_t style : {(uint32_t)WN_CBS_DROPDOWNLIST, (uint32_t)WN_CBS_DROPDOWN, (uint32_t)WN_CBS_SIMPLE}) {
        SCOPED_TRACE(style);
        CtlFixture f("COMBOBOX", style, "", 120, 140);
        WnRect r{};
        ASSERT_NE(WnGetClientRect(f.control, &r), 0);
        if (style == WN_CBS_SIMPLE) {
            EXPECT_EQ(r.bottom - r.top, 140);
        } else {
            // Wide bounds, as the field's exact height is not the point: it must be visible and
            // far from the 140 asked for.
            EXPECT_GT(r.bottom - r.top, 8);
            EXPECT_LT(r.bottom - r.top, 40);
        }
        EXPECT_EQ(r.right - r.left, 120);
    }
}

// Plays the same input into a fresh control twice, first swallowed and then passed on. The second
// run proves that the input would have changed something, without which an unchanged state in the
// first would mean little.
TEST(WinControls, SubclassSkippingTheDefaultProcessingStopsTheChange) {
    struct Case {
        const char *cls;
        uint32_t style;
        CtlStep step;
        const char *changed;   // the state after the input with the default processing
    };
    const Case cases[] = {
        {"BUTTON", WN_BS_AUTOCHECKBOX, {'c', 10, 10}, "1"},
        {"EDIT", 0, {'h', 'q', 0}, "q"},
        {"LISTBOX", WN_LBS_NOTIFY, {'c', 10, 3}, "0"},
        {"COMBOBOX", WN_CBS_DROPDOWNLIST, {'k', WN_VK_DOWN, 0}, "0"},
    };
    for (const Case &c : cases) {
        for (bool swallow : {true, false}) {
            CtlFixture f(c.cls, c.style, "", 120, 60);
            if (!strcmp(c.cls, "LISTBOX")) f.items({"one", "two"});
            if (!strcmp(c.cls, "COMBOBOX")) f.items({"one", "two"}, WN_CB_ADDSTRING);
            // Taken before the subclass is installed and after the items are added, so it is the
            // state that a swallowed input must keep.
            std::string before = ctlStateOf(f.control, c.cls);
            // Returns the former procedure, which ctlSubclassProc needs for any message it passes
            // on, so no message may reach the control between the exchange and this assignment.
            // The fixture ends with the loop body, so the old window is gone before ctlOriginal is
            // set again.
            ctlOriginal = (WnWindowProc)WnSetWindowLongPtr(f.control, WN_GWL_WNDPROC, (intptr_t)ctlSubclassProc);
            ASSERT_NE(ctlOriginal, nullptr);
            ctlSwallow = swallow;
            ctlTrace.clear();
            f.run(c.step);
            std::string after = ctlStateOf(f.control, c.cls);
            if (swallow) {
                EXPECT_EQ(after, before) << c.cls;
                EXPECT_EQ(ctlTrace, "") << c.cls;
            } else {
                // The list box click at (10, 3) lands on the first item, and the Down key in a
                // combo box without a selection takes the first one too, so both end at "0".
                EXPECT_EQ(after, c.changed) << c.cls;
                EXPECT_NE(ctlTrace, "") << c.cls;
            }
        }
    }
}

TEST(WinControls, WidgetsFollowTheWindowRectangle) {
    CtlFixture f("LISTBOX", 0, "", 120, 100);
    f.items({"a", "b"});
    WnRect item{};
    ASSERT_EQ(WnSendMessage(f.control, WN_LB_GETITEMRECT, 1, (WnLParam)&item), 1);
    EXPECT_EQ(item.right - item.left, 120);
    int height = (int)WnSendMessage(f.control, WN_LB_GETITEMHEIGHT, 0, 0);
    EXPECT_GT(height, 0);
    // The second item starts exactly one item height down, so the first begins at 0 in the
    // control's coordinates.
    EXPECT_EQ(item.top, height);
    // With WN_SWP_NOZORDER the null window argument is ignored and the stacking order stays.
    ASSERT_TRUE(WnSetWindowPos(f.control, nullptr, 30, 50, 200, 80, WN_SWP_NOZORDER));
    WnRect r{}, p{};
    WnGetWindowRect(f.control, &r);
    WnGetWindowRect(f.parent, &p);
    WnPoint origin{0, 0};
    // WnGetWindowRect gives screen coordinates, while a child is placed relative to its parent's
    // client area. Subtracting the client origin on the screen brings back the 30 and 50 given
    // above.
    WnClientToScreen(f.parent, &origin);
    EXPECT_EQ(r.left - origin.x, 30);
    EXPECT_EQ(r.top - origin.y, 50);
    EXPECT_EQ(r.right - r.left, 200);
    ASSERT_EQ(WnSendMessage(f.control, WN_LB_GETITEMRECT, 1, (WnLParam)&item), 1);
    EXPECT_EQ(item.right - item.left, 200) << "the list's widget took the new width";
    // A click now lands where the item is after the move.
    WnSetWindowLongPtr(f.control, WN_GWL_STYLE, (intptr_t)(WnGetWindowStyle(f.control) | WN_LBS_NOTIFY));
    ctlTrace.clear();
    // x = 150 lies beyond the old width of 120 and within the new 200, so the click can select the
    // second item only if the widget was resized with its window.
    f.click(150, item.top + 2);
    EXPECT_EQ(ctlTrace, "LBN_SETFOCUS:-1 LBN_SELCHANGE:1");
}

}   // namespace
