// Message maps: dispatch of window messages, commands, command ranges,
// control notifications and WM_NOTIFY through a class and its bases; the
// command route (window, parents, application) and command-state updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnwincls.h"

namespace maptest {

// The log shared by the handlers of this file. Each case clears it before sending, and an empty
// log means that no handler ran.
std::vector<std::string> calls;
void note(const std::string &s) { calls.push_back(s); }
std::string joined() {
    std::string r;
    for (const auto &c : calls) r += (r.empty() ? "" : " ") + c;
    return r;
}

// Handles 100 and 101, while DerivedWnd repeats only 101: that separates falling back to a base
// from being overridden.
class BaseWnd : public WcWnd {
public:
    void OnSize(uint32_t, int cx, int cy) { note("base-size:" + std::to_string(cx) + "x" + std::to_string(cy)); }
    void On100() { note("base-100"); }
    void On101() { note("base-101"); }
    // The sum shows that both parameters arrive and that the handler's result gets back to the
    // sender: 2 and 3 give 5.
    WnResult OnUser1(WnWParam wp, WnLParam lp) {
        note("base-user1");
        return (WnResult)wp + lp;
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(BaseWnd, WcWnd)
    WC_ON_WM_SIZE()
    WC_ON_COMMAND(100, On100)
    WC_ON_COMMAND(101, On101)
    WC_ON_MESSAGE(WN_WM_USER + 1, OnUser1)
WC_END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    void OnDerived101() { note("derived-101"); }
    void OnRange(uint32_t id) { note("range-" + std::to_string(id)); }
    bool OnEx(uint32_t id) {
        note("ex-" + std::to_string(id));
        return true;
    }
    void OnControl() { note("control"); }
    // The value stored in result becomes the answer of SendMessage, 7 here. OnClickRange stores
    // nothing and its case expects 0.
    void OnClick(WcNmHdr *hdr, WnResult *result) {
        note("notify-" + std::to_string(hdr->idFrom));
        *result = 7;
    }
    void OnClickRange(uint32_t id, WcNmHdr *, WnResult *) { note("notify-range-" + std::to_string(id)); }
    WC_DECLARE_MESSAGE_MAP()
};
// The search starts in this map, so 101 ends at OnDerived101 and never reaches On101; 100 and the
// size message have no entry here and go on to BaseWnd. Ranges include both ends: 200 and 209
// match, 210 does not.
WC_BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
    WC_ON_COMMAND(101, OnDerived101)
    WC_ON_COMMAND_RANGE(200, 209, OnRange)
    WC_ON_COMMAND_EX(150, OnEx)
    WC_ON_CONTROL(5, 300, OnControl)
    WC_ON_NOTIFY(-2, 400, OnClick)
    WC_ON_NOTIFY_RANGE(-5, 410, 419, OnClickRange)
WC_END_MESSAGE_MAP()

TEST(WinclsMessageMap, DispatchSearchesTheClassThenItsBases) {
    DerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "map", WN_WS_OVERLAPPED, 10, 10, 100, 80, nullptr, 0));
    // A notification has to match in both code and id: otherId has the right code -2 but id 401,
    // so it finds no handler, while 412 lies within 410 to 419.
    WcNmHdr click{nullptr, 400, (uint32_t)-2}, otherId{nullptr, 401, (uint32_t)-2}, inRange{nullptr, 412, (uint32_t)-5};
    struct Case {
        uint32_t message;
        // For a command the low word is the id and the high word the notification code: (300, 5)
        // reaches OnControl, (300, 6) nobody. Plain commands have code 0.
        WnWParam wParam;
        WnLParam lParam;
        const char *expected;
        WnResult result;
    } cases[] = {
        {WN_WM_SIZE, 0, WN_MAKELPARAM(30, 40), "base-size:30x40", 0},
        {WN_WM_COMMAND, 100, 0, "base-100", 0},
        {WN_WM_COMMAND, 101, 0, "derived-101", 0},
        {WN_WM_COMMAND, 200, 0, "range-200", 0},
        {WN_WM_COMMAND, 209, 0, "range-209", 0},
        {WN_WM_COMMAND, 210, 0, "", 0},
        {WN_WM_COMMAND, 150, 0, "ex-150", 0},
        {WN_WM_COMMAND, (WnWParam)WN_MAKELPARAM(300, 5), 0, "control", 0},
        {WN_WM_COMMAND, (WnWParam)WN_MAKELPARAM(300, 6), 0, "", 0},
        {WN_WM_USER + 1, 2, 3, "base-user1", 5},
        {WN_WM_USER + 2, 2, 3, "", 0},
        {WC_WM_NOTIFY, 400, (WnLParam)&click, "notify-400", 7},
        {WC_WM_NOTIFY, 401, (WnLParam)&otherId, "", 0},
        {WC_WM_NOTIFY, 412, (WnLParam)&inRange, "notify-range-412", 0},
    };
    for (const Case &c : cases) {
        // Also drops whatever the handlers noted while the window was created, such as a size
        // message.
        calls.clear();
        WnResult r = wnd.SendMessage(c.message, c.wParam, c.lParam);
        EXPECT_EQ(joined(), c.expected) << "message 0x" << std::hex << c.message << " wParam " << c.wParam;
        EXPECT_EQ(r, c.result) << "message 0x" << std::hex << c.message << " wParam " << c.wParam;
    }
}

// The route: a child window inside a window without object inside a
// framework window, then the application.
class RouteApp : public WcWinApp {
public:
    void On1() { note("app-1"); }
    // RouteParent handles 4 too and comes earlier on the route, so this note must not turn up for
    // a command sent to the child.
    void On4() { note("app-4"); }
    void OnUpdate8(WcCmdUI *ui) { ui->SetText("app"); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(RouteApp, WcWinApp)
    WC_ON_COMMAND(1, On1)
    WC_ON_COMMAND(4, On4)
    WC_ON_UPDATE_COMMAND_UI(8, OnUpdate8)
WC_END_MESSAGE_MAP()

class RouteParent : public WcWnd {
public:
    void On2() { note("parent-2"); }
    void On4() { note("parent-4"); }
    void OnUpdate5(WcCmdUI *ui) {
        ui->Enable(false);
        ui->SetCheck(1);
    }
    // Notes that it was asked and then passes the update on, so the application's handler for 8
    // still gets its turn and sets the text.
    void OnUpdate8(WcCmdUI *ui) {
        note("parent-update-8");
        ui->ContinueRouting();
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(RouteParent, WcWnd)
    WC_ON_COMMAND(2, On2)
    WC_ON_COMMAND(4, On4)
    WC_ON_UPDATE_COMMAND_UI(5, OnUpdate5)
    WC_ON_UPDATE_COMMAND_UI(8, OnUpdate8)
WC_END_MESSAGE_MAP()

class RouteChild : public WcWnd {
public:
    void On3() { note("child-3"); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(RouteChild, WcWnd)
    WC_ON_COMMAND(3, On3)
WC_END_MESSAGE_MAP()

WnResult plainProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); }

// Members are built in this order and destroyed in reverse: the application exists before the
// windows and outlasts them, and the child goes before its parent.
struct RouteTree {
    RouteApp app;
    RouteParent parent;
    WnWindow middle = nullptr;
    RouteChild child;
    RouteTree() {
        WnWindowClass c{};
        // More than one test builds a tree in the same process, so the class is registered only if
        // it is not there yet.
        if (!WnGetClassInfo(nullptr, "wincls_plain", &c)) {
            c.proc = plainProc;
            c.className = "wincls_plain";
            WnRegisterClass(&c);
        }
        EXPECT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
        // Created directly in the window layer, this window has a handle but no wrapper object, so
        // a route that followed only wrapped parents would stop here.
        middle = WnCreateWindow(0, "wincls_plain", "middle", WN_WS_CHILD, 0, 0, 100, 100, parent.m_hWnd,
                                (void *)(uintptr_t)9, nullptr, nullptr);
        EXPECT_NE(middle, nullptr);
        EXPECT_TRUE(child.CreateEx(0, nullptr, "child", WN_WS_CHILD, 0, 0, 50, 50, middle, 10));
    }
};

TEST(WinclsMessageMap, CommandsGoFromTheWindowUpItsParentsToTheApplication) {
    RouteTree tree;
    // Each row expects at most one note, since the first handler found ends the route. Nobody
    // handles 6, which leaves the log empty.
    struct Case { WcWnd *target; uint32_t id; const char *expected; } cases[] = {
        {&tree.child, 3, "child-3"},
        {&tree.child, 2, "parent-2"},   // past the window without object
        {&tree.child, 1, "app-1"},
        {&tree.child, 4, "parent-4"},   // the parent before the application
        {&tree.child, 6, ""},
        {&tree.parent, 3, ""},          // commands never go down
        {&tree.parent, 1, "app-1"},
    };
    for (const Case &c : cases) {
        calls.clear();
        c.target->SendMessage(WN_WM_COMMAND, c.id, 0);
        EXPECT_EQ(joined(), c.expected) << "id " << c.id;
    }
}

// Writes down the calls made on it in order, so a handler that disables and checks gives "enable0
// check1 ". Only Enable is also passed to the base class.
struct RecordingCmdUI : WcCmdUI {
    std::string seen;
    void Enable(bool on) override {
        seen += on ? "enable1 " : "enable0 ";
        WcCmdUI::Enable(on);
    }
    void SetCheck(int check) override { seen += "check" + std::to_string(check) + " "; }
    void SetText(const char *text) override { seen += std::string("text:") + text + " "; }
};

TEST(WinclsMessageMap, UpdatesAskTheRouteAndDisableCommandsWithoutHandler) {
    RouteTree tree;
    // Here seen holds the calls made on the update object and calls the notes of the handlers. For
    // 1 and 3 a command handler is looked for but not run: the command is enabled, calls stays
    // empty, and DoUpdate answers false because no update handler took it.
    struct Case { uint32_t id; bool disableIfNoHandler; const char *seen; bool handled; const char *calls; } cases[] = {
        {5, true, "enable0 check1 ", true, ""},
        {1, true, "enable1 ", false, ""},    // a command handler in the application
        {3, true, "enable1 ", false, ""},    // a command handler in the window itself
        {9, true, "enable0 ", false, ""},
        {9, false, "", false, ""},
        {8, true, "text:app ", true, "parent-update-8"},   // the parent routes on
    };
    for (const Case &c : cases) {
        calls.clear();
        // A new object for each case, so neither the recorded text nor any state of an earlier
        // update carries over.
        RecordingCmdUI ui;
        ui.m_nID = c.id;
        EXPECT_EQ(ui.DoUpdate(&tree.child, c.disableIfNoHandler), c.handled) << "id " << c.id;
        EXPECT_EQ(ui.seen, c.seen) << "id " << c.id;
        EXPECT_EQ(joined(), c.calls) << "id " << c.id;
    }
    // The base class enables the window it stands for.
    WcCmdUI forWindow;
    // The id asked about is that of a command, not the child's own control id 10. Nobody handles
    // 9, so the child is disabled; 3 has a handler in the child, so the second update has to
    // enable it again.
    forWindow.m_nID = 9;
    forWindow.m_pOther = &tree.child;
    forWindow.DoUpdate(&tree.child, true);
    EXPECT_FALSE(tree.child.IsWindowEnabled());
    forWindow.m_nID = 3;
    forWindow.DoUpdate(&tree.child, true);
    EXPECT_TRUE(tree.child.IsWindowEnabled());
}

}   // namespace maptest
