// Window objects and the message loop: temporary objects, attaching without
// subclassing, subclassing, self-deleting objects however their window
// ends, the pre-translation chain, the loop's idle calls and the module
// state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnwincls.h"

namespace wndtest {

// Exercises how window objects are tied to windows and how messages reach them. The first tests
// put objects on a window whose plain procedure is defined here, and tell by its answers and its
// counter which path a message took. The next counts destructor and PostNcDestroy calls over
// several ways for a window to end. The later ones give an application object a small tree of
// windows, and the hooks and handlers of both append to this shared log. The counters and the log
// are globals, so a test resets them just before the part it measures.
std::vector<std::string> log;
// Puts one space between entries, so "edit" and "panel" become "edit panel"; an empty log gives an
// empty string.
std::string joined() {
    std::string r;
    for (const auto &c : log) r += (r.empty() ? "" : " ") + c;
    return r;
}

int foreignMessages = 0;
// Answers 22 to one user message, so a test can tell this procedure from the message map, which
// answers 11, and from default processing. The counter rises before any message is handled, so it
// includes those passed on.
WnResult foreignProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    ++foreignMessages;
    if (m == WN_WM_USER + 2) return 22;
    return WnDefWindowProc(w, m, wp, lp);
}

// Registers the class only when it is not yet known, because it outlasts a single test and later
// calls find it again. With a parent the window is a child, and the menu argument carries its
// control id, 5. The caller must destroy the window.
WnWindow foreignWindow(WnWindow parent = nullptr) {
    WnWindowClass c{};
    if (!WnGetClassInfo(nullptr, "wincls_foreign", &c)) {
        c.proc = foreignProc;
        c.className = "wincls_foreign";
        EXPECT_TRUE(WnRegisterClass(&c));
    }
    return WnCreateWindow(0, "wincls_foreign", "foreign", parent ? WN_WS_CHILD : WN_WS_OVERLAPPED, 0, 0, 60, 40,
                          parent, (void *)(uintptr_t)(parent ? 5 : 0), nullptr, nullptr);
}

// Removes messages without dispatching them, so leftovers cannot reach a handler or be taken for
// messages of the test that follows.
void drainQueue() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {}
}

// Its map has an entry for WN_WM_USER + 1 but none for WN_WM_USER + 2, so the first shows whether
// the map is in use and the second what happens to messages it does not handle.
class UserWnd : public WcWnd {
public:
    WnResult OnUser1(WnWParam, WnLParam) { return 11; }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(UserWnd, WcWnd)
    WC_ON_MESSAGE(WN_WM_USER + 1, OnUser1)
WC_END_MESSAGE_MAP()

TEST(WinclsWnd, FromHandleGivesPermanentObjectsOrOneTemporaryPerWindow) {
    UserWnd own;
    ASSERT_TRUE(own.CreateEx(0, nullptr, "own", WN_WS_OVERLAPPED, 0, 0, 80, 60, nullptr, 0));
    WnWindow foreign = foreignWindow();
    ASSERT_NE(foreign, nullptr);
    // Temporaries left by earlier lookups would upset the exact counts below.
    WcDeleteTempMap();
    EXPECT_EQ(WcWnd::FromHandle(own.m_hWnd), &own);
    EXPECT_EQ(WcWnd::FromHandlePermanent(own.m_hWnd), &own);
    EXPECT_EQ(WcWnd::FromHandle(nullptr), nullptr);
    // Neither finding a permanent object nor looking up null adds a temporary.
    EXPECT_EQ(WcGetTemporaryCount(), 0);
    WcWnd *temporary = WcWnd::FromHandle(foreign);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, foreign);
    EXPECT_EQ(WcWnd::FromHandle(foreign), temporary);
    EXPECT_EQ(WcWnd::FromHandlePermanent(foreign), nullptr);
    EXPECT_EQ(WcGetTemporaryCount(), 1);
    WcString text;
    temporary->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "foreign");
    WcDeleteTempMap();
    EXPECT_EQ(WcGetTemporaryCount(), 0);
    // A temporary detached before idle leaves the map, the window stays,
    // and the object is still freed at idle (the leak checker sees it).
    WcWnd *detached = WcWnd::FromHandle(foreign);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->Detach(), foreign);
    EXPECT_EQ(WcGetTemporaryCount(), 0);
    // The map no longer knows the window, so this lookup makes a second object. The detached one
    // is still allocated, so the new one cannot have the same address.
    EXPECT_NE(WcWnd::FromHandle(foreign), detached);
    WcDeleteTempMap();
    EXPECT_TRUE(WnIsWindow(foreign));
    WnDestroyWindow(foreign);
}

TEST(WinclsWnd, AttachLeavesTheForeignWindowsProcedureAndWindowAlone) {
    WnWindow foreign = foreignWindow();
    ASSERT_NE(foreign, nullptr);
    // On the heap, so that the object can be deleted while the window lives on.
    auto *wnd = new UserWnd;
    ASSERT_TRUE(wnd->Attach(foreign));
    EXPECT_EQ(WnGetWindowProc(foreign), &foreignProc);
    EXPECT_EQ(WcWnd::FromHandlePermanent(foreign), wnd);
    UserWnd second;
    EXPECT_FALSE(second.Attach(foreign));   // one object per window
    // Messages still go to the window's own procedure, not the map.
    foreignMessages = 0;
    EXPECT_EQ(wnd->SendMessage(WN_WM_USER + 1), 0);
    EXPECT_EQ(foreignMessages, 1);
    wnd->SetWindowText("renamed");
    char buffer[32];
    WnGetWindowText(foreign, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "renamed");
    // Deleting an attached object only ends the tie: the window and its procedure stay, and the
    // handle can be attached again below.
    delete wnd;
    EXPECT_TRUE(WnIsWindow(foreign));
    EXPECT_EQ(WnGetWindowProc(foreign), &foreignProc);
    EXPECT_EQ(WcWnd::FromHandlePermanent(foreign), nullptr);
    // An attached window destroyed from outside: the object outlives it.
    UserWnd late;
    ASSERT_TRUE(late.Attach(foreign));
    WnDestroyWindow(foreign);
    // The object still holds the old handle value after the window has gone, and Detach gives that
    // value back.
    EXPECT_FALSE(late.IsWindow());
    EXPECT_EQ(late.Detach(), foreign);
}

TEST(WinclsWnd, SubclassingRoutesIntoTheMapAndBackToTheOldProcedure) {
    WnWindow foreign = foreignWindow();
    ASSERT_NE(foreign, nullptr);
    UserWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(foreign));
    // Unlike Attach, subclassing replaces the window's procedure, which is what lets the map see
    // messages sent straight to the handle.
    EXPECT_EQ(WnGetWindowProc(foreign), &WcWndProc);
    EXPECT_EQ(WnSendMessage(foreign, WN_WM_USER + 1, 0, 0), 11);   // the map
    EXPECT_EQ(WnSendMessage(foreign, WN_WM_USER + 2, 0, 0), 22);   // the old procedure
    EXPECT_EQ(wnd.UnsubclassWindow(), foreign);
    EXPECT_EQ(WnGetWindowProc(foreign), &foreignProc);
    // The same message gave 11 while subclassed; 0 shows that the map is out of the path again.
    EXPECT_EQ(WnSendMessage(foreign, WN_WM_USER + 1, 0, 0), 0);
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    WnDestroyWindow(foreign);
}

// A heap object that deletes itself once its window has ended.
int deletions = 0;
// Counted apart from deletions, because deleting the object directly gives a deletion without this
// call.
int postNcDestroys = 0;
// Must be made with new, since PostNcDestroy ends in delete this. Once the window has ended, the
// caller's pointer is dead.
class SelfDeleting : public WcWnd {
public:
    bool failCreate = false;
    ~SelfDeleting() override { ++deletions; }
    // The delete comes last: no member may be touched after it.
    void PostNcDestroy() override {
        ++postNcDestroys;
        delete this;
    }
    // Answering -1 to the create message makes the creation fail; 0 lets it go on.
    int OnCreate(WnCreateParams *) { return failCreate ? -1 : 0; }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(SelfDeleting, WcWnd)
    WC_ON_WM_CREATE()
WC_END_MESSAGE_MAP()

TEST(WinclsWnd, SelfDeletingObjectsAreFreedExactlyOnceHoweverTheWindowEnds) {
    enum Way { ParentDestroyed, OwnDestroyWindow, DestroyedFromOutside, ObjectDeleted, CreationFails };
    struct Case { Way way; const char *name; int postNcDestroys; } cases[] = {
        {ParentDestroyed, "parent destroyed", 1},
        {OwnDestroyWindow, "DestroyWindow on the object", 1},
        {DestroyedFromOutside, "WnDestroyWindow from outside", 1},
        {ObjectDeleted, "object deleted first", 0},
        {CreationFails, "creation fails", 1},
    };
    for (const Case &c : cases) {
        WcWnd parent;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0));
        deletions = postNcDestroys = 0;
        auto *child = new SelfDeleting;
        child->failCreate = c.way == CreationFails;
        // If creation fails, the object has already deleted itself when Create returns, so child
        // may be used afterwards only when created is true.
        bool created = child->Create(nullptr, "child", 0, WnRect{0, 0, 20, 20}, &parent, 7);
        EXPECT_EQ(created, c.way != CreationFails) << c.name;
        // The handle is copied now because the object that holds it is gone after the switch.
        WnWindow h = created ? child->m_hWnd : nullptr;
        switch (c.way) {
        case ParentDestroyed: parent.DestroyWindow(); break;
        // The object is freed during this call, yet the call must still report success.
        case OwnDestroyWindow: EXPECT_TRUE(child->DestroyWindow()) << c.name; break;
        case DestroyedFromOutside: WnDestroyWindow(h); break;
        case ObjectDeleted: delete child; break;
        case CreationFails: break;
        }
        // One deletion is right for every row. Only the row that deletes the object first expects
        // no PostNcDestroy, as a call there would run delete this on an object already being
        // destroyed.
        EXPECT_EQ(deletions, 1) << c.name;
        EXPECT_EQ(postNcDestroys, c.postNcDestroys) << c.name;
        if (h) {
            EXPECT_FALSE(WnIsWindow(h)) << c.name;
            EXPECT_EQ(WcWnd::FromHandlePermanent(h), nullptr) << c.name;
        }
    }
}

// Pre-translation: the message's window, its parents, then the main window.
class PreWnd : public WcWnd {
public:
    std::string name;
    uint32_t eats = 0;
    // Logs each time it is asked, even when it lets the message pass, so the log shows the order
    // of the walk and where it stopped.
    bool PreTranslateMessage(WnMessage *msg) override {
        log.push_back(name);
        return msg->message == WN_WM_KEYDOWN && msg->wParam == eats;
    }
    // Runs only if the message is dispatched. Handler entries contain a hyphen and window names do
    // not, which lets the loop test separate the two.
    void OnKeyDown(uint32_t ch, uint32_t, uint32_t) { log.push_back(name + "-keydown-" + std::to_string(ch)); }
    WnResult OnUser5(WnWParam, WnLParam) {
        log.push_back(name + "-user5");
        return 0;
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(PreWnd, WcWnd)
    WC_ON_WM_KEYDOWN()
    WC_ON_MESSAGE(WN_WM_USER + 5, OnUser5)
WC_END_MESSAGE_MAP()

class LoopApp : public WcWinApp {
public:
    std::vector<long> idleCounts;
    std::vector<int> temporariesAtIdle;
    void OnThreadPing(WnWParam wp, WnLParam) { log.push_back("thread-" + std::to_string(wp)); }
    // Returning true asks for another idle call, so the counts run 0, 1, 2 before the main window
    // is destroyed. The temporaries are counted after the base call, which is what frees them.
    bool OnIdle(long count) override {
        idleCounts.push_back(count);
        WcWinApp::OnIdle(count);
        temporariesAtIdle.push_back(WcGetTemporaryCount());
        if (count < 2) return true;
        if (m_pMainWnd) m_pMainWnd->DestroyWindow();   // the loop ends with its main window
        return false;
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(LoopApp, WcWinApp)
    WC_ON_THREAD_MESSAGE(WN_WM_APP + 1, OnThreadPing)
WC_END_MESSAGE_MAP()

struct PreTree {
    // Members are destroyed in reverse order, so edit goes before its parent panel, and panel
    // before main.
    PreWnd main, panel, edit, tool;
    PreTree() {
        main.name = "main", main.eats = WN_VK_ESCAPE;
        panel.name = "panel", panel.eats = WN_VK_RETURN;
        edit.name = "edit", edit.eats = 'A';
        tool.name = "tool";
        EXPECT_TRUE(main.CreateEx(0, nullptr, "main", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
        EXPECT_TRUE(panel.Create(nullptr, "panel", 0, WnRect{0, 0, 100, 100}, &main, 1));
        EXPECT_TRUE(edit.Create(nullptr, "edit", 0, WnRect{0, 0, 50, 20}, &panel, 2));
        // The tool window has no parent, so a walk from it can reach main only as the
        // application's main window. Its eats stays 0, which matches none of the keys used.
        EXPECT_TRUE(tool.CreateEx(0, nullptr, "tool", WN_WS_OVERLAPPED, 300, 0, 50, 50, nullptr, 0));
    }
};

TEST(WinclsWnd, PreTranslationWalksFromTheWindowUpThenTheMainWindow) {
    drainQueue();
    LoopApp app;
    PreTree tree;
    app.m_pMainWnd = &tree.main;
    // The asked column is the whole expected log. For Return on edit, edit logs and declines, then
    // panel logs and eats it, so main is not asked. For 'B' nobody eats it, and main appears once
    // although it is both a parent and the main window.
    struct Case { WcWnd *window; uint32_t message; WnWParam wParam; bool eaten; const char *asked; } cases[] = {
        {&tree.edit, WN_WM_KEYDOWN, 'A', true, "edit"},
        {&tree.edit, WN_WM_KEYDOWN, WN_VK_RETURN, true, "edit panel"},
        {&tree.edit, WN_WM_KEYDOWN, WN_VK_ESCAPE, true, "edit panel main"},
        {&tree.edit, WN_WM_KEYDOWN, 'B', false, "edit panel main"},
        {&tree.tool, WN_WM_KEYDOWN, WN_VK_ESCAPE, true, "tool main"},
        {&tree.tool, WN_WM_KEYDOWN, 'B', false, "tool main"},
        {nullptr, WN_WM_APP + 1, 3, true, "thread-3"},
        {nullptr, WN_WM_APP + 2, 3, false, ""},
    };
    for (const Case &c : cases) {
        log.clear();
        // A null window makes this a thread message, which goes to the application's own map: it
        // counts as eaten when an entry exists, and passes when none does.
        WnMessage msg{WcGetSafeHwnd(c.window), c.message, c.wParam, 0, 0, {0, 0}};
        EXPECT_EQ(app.PreTranslateMessage(&msg), c.eaten) << c.asked;
        EXPECT_EQ(joined(), c.asked);
    }
    // The tree was declared after app and is destroyed first, so the pointer is cleared before its
    // target goes.
    app.m_pMainWnd = nullptr;
}

TEST(WinclsWnd, RunPreTranslatesDispatchesAndCountsIdleCallsUntilTheMainWindowEnds) {
    drainQueue();
    LoopApp app;
    PreTree tree;
    app.m_pMainWnd = &tree.main;
    WnWindow foreign = foreignWindow();
    // Makes the one temporary whose release by the first idle call is checked below.
    ASSERT_NE(WcWnd::FromHandle(foreign), nullptr);
    ASSERT_EQ(WcGetTemporaryCount(), 1);
    log.clear();
    // All four messages are queued before Run starts, so they are handled before the idle call
    // that ends the loop.
    WnPostThreadMessage(WnGetCurrentThreadId(), WN_WM_APP + 1, 4, 0);
    WnPostMessage(tree.edit.m_hWnd, WN_WM_KEYDOWN, WN_VK_ESCAPE, 0);   // eaten by the main window
    WnPostMessage(tree.edit.m_hWnd, WN_WM_KEYDOWN, 'B', 0);            // eaten by nobody
    WnPostMessage(tree.main.m_hWnd, WN_WM_USER + 5, 0, 0);
    EXPECT_EQ(app.Run(), 0);
    // Drops the plain names logged by pre-translation and keeps what handlers wrote. Escape leaves
    // no entry because main ate it; 'B' reaches edit as key code 66.
    std::vector<std::string> handled;
    for (const auto &entry : log)
        if (entry.find('-') != std::string::npos) handled.push_back(entry);
    EXPECT_EQ(handled, (std::vector<std::string>{"thread-4", "edit-keydown-66", "main-user5"}));
    EXPECT_EQ(app.idleCounts, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(app.temporariesAtIdle, (std::vector<int>{0, 0, 0}));
    // The pointer is cleared when the main window ends, without help from the test.
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(tree.main.IsWindow());
    WnDestroyWindow(foreign);
    drainQueue();
}

TEST(WinclsWnd, ModuleStateKeepsTheApplicationAndTheResourceHandle) {
    // The resource handle is shared by the whole process, so it is saved here and put back at the
    // end.
    WnInstance saved = WcGetResourceHandle();
    EXPECT_EQ(WcGetApp(), nullptr);
    EXPECT_EQ(WcWinMain(nullptr), -1);   // no application object
    {
        LoopApp app;
        EXPECT_EQ(WcGetApp(), &app);
        EXPECT_EQ(WcGetThread(), &app);
        WcSetResourceHandle(nullptr);
        // Made-up values that differ from each other; the test only compares them.
        WnInstance instance = reinterpret_cast<WnInstance>(0x1234);
        // InitInstance fails: WcWinMain answers ExitInstance's code.
        EXPECT_EQ(WcWinMain(instance), 0);
        EXPECT_EQ(WcGetInstanceHandle(), instance);
        EXPECT_EQ(app.m_hInstance, instance);
        EXPECT_EQ(WcGetResourceHandle(), instance);   // set when unset
        WnInstance other = reinterpret_cast<WnInstance>(0x5678);
        WcSetResourceHandle(other);
        // Initialising again with 0x1234 must not replace the 0x5678 set just before, as only a
        // null handle is filled in.
        EXPECT_TRUE(WcWinInit(instance));
        EXPECT_EQ(WcGetResourceHandle(), other);      // kept when set
    }
    // Leaving the block destroyed the application object, which must withdraw itself as both
    // application and thread.
    EXPECT_EQ(WcGetApp(), nullptr);
    EXPECT_EQ(WcGetThread(), nullptr);
    WcSetResourceHandle(saved);
}

}   // namespace wndtest

// Fontconfig (under the off-screen widgets) keeps its caches for the life of
// the process; they are not ours.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
