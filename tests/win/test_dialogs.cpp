// Dialogs from templates and message boxes: dialog units with the pinned
// font, modal loops on the GUI thread and on a worker thread (posts, sends
// from a third thread, timers), nesting, the time limit, the dialog
// manager's keys, scripted answers of message boxes, and the grab as PNG.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "winenv.h"

namespace {

const char *kDlgFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

enum { kEdit = 100, kRadio1 = 101, kRadio2 = 102, kRadio3 = 103, kCheck = 104 };

const WnDialogItemTemplate kItems[] = {
    {"Edit", "", kEdit, WN_WS_TABSTOP | WN_WS_GROUP, 0, 7, 7, 120, 12},
    {"Button", "One", kRadio1, WN_BS_AUTORADIOBUTTON | WN_WS_GROUP | WN_WS_TABSTOP, 0, 7, 24, 50, 10},
    {"Button", "Two", kRadio2, WN_BS_AUTORADIOBUTTON, 0, 7, 36, 50, 10},
    {"Button", "Three", kRadio3, WN_BS_AUTORADIOBUTTON, 0, 7, 48, 50, 10},
    {"Button", "Check", kCheck, WN_BS_AUTOCHECKBOX | WN_WS_GROUP | WN_WS_TABSTOP, 0, 70, 24, 50, 10},
    {"Button", "OK", WN_IDOK, WN_BS_DEFPUSHBUTTON | WN_WS_GROUP | WN_WS_TABSTOP, 0, 33, 70, 50, 14},
    {"Button", "Cancel", WN_IDCANCEL, WN_BS_PUSHBUTTON | WN_WS_TABSTOP, 0, 89, 70, 50, 14},
};

WnDialogTemplate makeTemplate(uint32_t extraStyle = 0) {
    WnDialogTemplate t{};
    t.style = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_SETFONT | WN_DS_MODALFRAME | extraStyle;
    t.x = 10, t.y = 10, t.cx = 150, t.cy = 90;
    t.caption = "Settings";
    t.className = "";
    t.pointSize = 8;
    t.weight = WN_FW_NORMAL;
    t.faceName = "Any Face";
    t.itemCount = (int32_t)(sizeof kItems / sizeof kItems[0]);
    t.items = kItems;
    return t;
}

// What a dialog procedure saw.
struct DlgSeen {
    std::atomic<int> posted{0}, sent{0}, timers{0};
    std::atomic<int> ownerEnabledInside{-1};
    WnWindow owner = nullptr;
    std::vector<int> commands;
    intptr_t endWith = 42;
};

intptr_t CALLBACK_dlg(WnWindow d, uint32_t m, WnWParam wp, WnLParam lp) {
    DlgSeen *s = (DlgSeen *)WnGetWindowLongPtr(d, WN_DWLP_USER);
    switch (m) {
    case WN_WM_INITDIALOG:
        WnSetWindowLongPtr(d, WN_DWLP_USER, lp);
        s = (DlgSeen *)lp;
        WnPostMessage(d, WN_WM_APP, 0, 0);
        WnSetTimer(d, 7, 10, nullptr);
        return 1;
    case WN_WM_APP:
        if (s->owner) s->ownerEnabledInside = WnIsWindowEnabled(s->owner);
        ++s->posted;
        return 1;
    case WN_WM_APP + 1: ++s->sent; WnSetWindowLongPtr(d, WN_DWLP_MSGRESULT, 99); return 1;
    case WN_WM_TIMER: ++s->timers; return 1;
    case WN_WM_COMMAND:
        // The commands of the dialog's buttons (not the controls' notifications).
        if (s && (WN_LOWORD(wp) == WN_IDOK || WN_LOWORD(wp) == WN_IDCANCEL)) s->commands.push_back(WN_LOWORD(wp));
        if (WN_LOWORD(wp) == WN_IDOK || WN_LOWORD(wp) == WN_IDCANCEL) WnEndDialog(d, WN_LOWORD(wp) == WN_IDOK ? s->endWith : 0);
        return 1;
    default: return 0;
    }
}

// The script: waits until the dialog saw a post, a send and a timer, then presses OK.
struct Waiter {
    DlgSeen *seen;
    std::thread sender;
    int calls = 0;
};
int waitThenOk(const WnDialogScriptInfo *info, void *context) {
    Waiter *w = (Waiter *)context;
    ++w->calls;
    if (info->call == 0) {
        WnWindow d = info->dialog;
        w->sender = std::thread([d] { EXPECT_EQ(WnSendMessage(d, WN_WM_APP + 1, 0, 0), 99); });
    }
    if (w->seen->posted && w->seen->sent && w->seen->timers) return WN_IDOK;
    return WN_DIALOG_ANSWER_WAIT;
}

class WinDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WnTestPinFont(kDlgFontFile));
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
        WnTestSetMessageBoxAnswer(0);
        WnTestPinFont(nullptr);
    }
};

// Control rectangles equal the dialog-unit conversion with the font's
// base units computed by hand from its metrics.
TEST_F(WinDialogs, ControlRectanglesFollowDialogUnits) {
    WnDc dc = WnGetDC(nullptr);
    WnFont f = WnCreateFont(-11, 0, 0, 0, WN_FW_NORMAL, 0, 0, 0, WN_DEFAULT_CHARSET, 0, 0, 0, 0, "Any Face");   // 8 pt at 96 dpi
    WnObject old = WnSelectObject(dc, f);
    WnTextMetrics tm{};
    WnGetTextMetrics(dc, &tm);
    WnSize sz{};
    WnGetTextExtentPoint32(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &sz);
    WnSelectObject(dc, old);
    WnDeleteObject(f);
    WnReleaseDC(nullptr, dc);
    const int bx = (sz.cx / 26 + 1) / 2, by = tm.height;
    ASSERT_GT(bx, 0);

    WnDialogTemplate t = makeTemplate();
    WnWindow d = WnCreateDialogIndirectParam(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    auto round = [](int v, int b, int q) { return (v * b + q / 2) / q; };
    WnRect client;
    WnGetClientRect(d, &client);
    EXPECT_EQ(client.right, round(150, bx, 4));
    EXPECT_EQ(client.bottom, round(90, by, 8));
    for (const WnDialogItemTemplate &it : kItems) {
        SCOPED_TRACE(it.id);
        WnWindow c = WnGetDlgItem(d, it.id);
        ASSERT_NE(c, nullptr);
        WnRect r;
        WnGetWindowRect(c, &r);
        WnPoint p{r.left, r.top};
        WnScreenToClient(d, &p);
        EXPECT_EQ(p.x, round(it.x, bx, 4));
        EXPECT_EQ(p.y, round(it.y, by, 8));
        EXPECT_EQ(r.right - r.left, round(it.cx, bx, 4));
        EXPECT_EQ(r.bottom - r.top, round(it.cy, by, 8));
        WnRect m{it.x, it.y, it.x + it.cx, it.y + it.cy};
        ASSERT_TRUE(WnMapDialogRect(d, &m));
        EXPECT_EQ(m.left, p.x);
    }
    WnDestroyWindow(d);
}

// A modal dialog serves posts, sends from another thread and timers, with
// its owner disabled, on the GUI thread and on a worker thread that owns it.
TEST_F(WinDialogs, ModalLoopServesPostsSendsAndTimers) {
    wintest::registerClass("test_dialogs", WnDefWindowProc);
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker" : "gui");
        DlgSeen seen;
        Waiter waiter{&seen, {}, 0};
        WnTestSetDialogScript(waitThenOk, &waiter);
        intptr_t result = 0;
        auto run = [&] {
            WnWindow owner = WnCreateWindow(0, "test_dialogs", "owner", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 20, 20, 300,
                                            200, nullptr, nullptr, nullptr, nullptr);
            seen.owner = owner;
            WnDialogTemplate t = makeTemplate();
            result = WnDialogBoxIndirectParam(nullptr, &t, owner, CALLBACK_dlg, (WnLParam)&seen);
            EXPECT_TRUE(WnIsWindowEnabled(owner));
            WnDestroyWindow(owner);
        };
        if (worker) {
            // The GUI thread serves the worker's widget work while it waits.
            std::atomic<int> done{0};
            std::thread th([&] {
                run();
                done = 1;
                WnWakeWaiters();
            });
            WnWaitServing([](void *a) { return static_cast<std::atomic<int> *>(a)->load(); }, &done, 20000);
            th.join();
        } else {
            run();
        }
        if (waiter.sender.joinable()) waiter.sender.join();
        EXPECT_EQ(result, 42);
        EXPECT_EQ(seen.ownerEnabledInside.load(), 0);
        EXPECT_GE(seen.posted.load(), 1);
        EXPECT_EQ(seen.sent.load(), 1);
        EXPECT_GE(seen.timers.load(), 1);
        ASSERT_EQ(seen.commands, std::vector<int>{WN_IDOK});
    }
}

// An inner dialog opened inside an outer one ends first, even when the
// outer one is ended while the inner runs; no answer ends a loop after
// the limit with -1.
struct NestState {
    WnWindow outer = nullptr;
    DlgSeen inner;
    intptr_t innerResult = 0;
};
intptr_t outerProc(WnWindow d, uint32_t m, WnWParam, WnLParam lp) {
    static NestState *s;
    if (m == WN_WM_INITDIALOG) {
        s = (NestState *)lp;
        s->outer = d;
        WnPostMessage(d, WN_WM_APP + 5, 0, 0);
        return 1;
    }
    if (m == WN_WM_APP + 5) {
        WnDialogTemplate t = makeTemplate();
        s->inner.endWith = 7;
        s->innerResult = WnDialogBoxIndirectParam(nullptr, &t, d, CALLBACK_dlg, (WnLParam)&s->inner);
        return 1;
    }
    return 0;
}
int nestScript(const WnDialogScriptInfo *info, void *context) {
    NestState *s = (NestState *)context;
    if (info->depth == 2) {
        if (info->call == 0) WnEndDialog(s->outer, 5);
        return WN_IDOK;
    }
    return WN_DIALOG_ANSWER_WAIT;
}

TEST_F(WinDialogs, NestedLoopsEndInnerFirstAndSilenceTimesOut) {
    NestState s;
    WnTestSetDialogScript(nestScript, &s);
    WnDialogTemplate t = makeTemplate();
    EXPECT_EQ(WnDialogBoxIndirectParam(nullptr, &t, nullptr, outerProc, (WnLParam)&s), 5);
    EXPECT_EQ(s.innerResult, 7);
    ASSERT_EQ(WnTestDialogRecordCount(), 2);
    WnDialogRecord inner, outer;
    WnTestDialogRecordGet(0, &inner);
    WnTestDialogRecordGet(1, &outer);
    EXPECT_EQ(inner.depth, 2);
    EXPECT_EQ(inner.result, 7);
    EXPECT_EQ(outer.depth, 1);
    EXPECT_EQ(outer.result, 5);

    WnTestSetDialogScript(nullptr, nullptr);
    WnTestSetDialogTimeLimit(150);
    DlgSeen seen;
    EXPECT_EQ(WnDialogBoxIndirectParam(nullptr, &t, nullptr, CALLBACK_dlg, (WnLParam)&seen), -1);
    WnDialogRecord late;
    ASSERT_TRUE(WnTestDialogRecordGet(2, &late));
    EXPECT_TRUE(late.timedOut);
}

// The dialog manager's keys in a modeless dialog driven by a host loop.
TEST_F(WinDialogs, DialogManagerKeys) {
    struct Case {
        int from;
        uint32_t vk;
        bool shift;
        int focus;      // the control with the focus after the key
        int command;    // the WM_COMMAND the dialog got, 0: none
        int checked;    // the radio checked after the key, 0: not looked at
    };
    const Case cases[] = {
        {kEdit, WN_VK_TAB, false, kRadio1, 0, 0},
        {kRadio1, WN_VK_TAB, false, kCheck, 0, 0},
        {kEdit, WN_VK_TAB, true, WN_IDCANCEL, 0, 0},
        {WN_IDCANCEL, WN_VK_TAB, false, kEdit, 0, 0},
        {kRadio1, WN_VK_DOWN, false, kRadio2, 0, kRadio2},
        {kRadio3, WN_VK_DOWN, false, kRadio1, 0, kRadio1},
        {kRadio1, WN_VK_UP, false, kRadio3, 0, kRadio3},
        {kEdit, WN_VK_RETURN, false, kEdit, WN_IDOK, 0},
        {WN_IDCANCEL, WN_VK_RETURN, false, WN_IDCANCEL, WN_IDCANCEL, 0},
        {kEdit, WN_VK_ESCAPE, false, kEdit, WN_IDCANCEL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " vk " << c.vk);
        DlgSeen seen;
        seen.endWith = 1;
        WnDialogTemplate t = makeTemplate(WN_WS_VISIBLE);
        WnWindow d = WnCreateDialogIndirectParam(nullptr, &t, nullptr, CALLBACK_dlg, (WnLParam)&seen);
        ASSERT_NE(d, nullptr);
        WnWindow from = WnGetDlgItem(d, c.from);
        WnSetFocus(from);
        WnTestSetKeyState(WN_VK_SHIFT, c.shift);
        WnMessage msg{from, WN_WM_KEYDOWN, c.vk, 1, 0, {0, 0}};
        EXPECT_TRUE(WnIsDialogMessage(d, &msg));
        WnTestSetKeyState(WN_VK_SHIFT, 0);
        // The host loop passes what follows through the dialog manager.
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE))
            if (!WnIsDialogMessage(d, &m)) WnDispatchMessage(&m);
        EXPECT_EQ(WnGetDlgCtrlID(WnGetFocus()), c.focus);
        std::vector<int> want;
        if (c.command) want.push_back(c.command);
        EXPECT_EQ(seen.commands, want);
        if (c.checked) {
            EXPECT_EQ(WnIsDlgButtonChecked(d, c.checked), (uint32_t)WN_BST_CHECKED);
        }
        EXPECT_TRUE(WnIsWindow(d));
        EXPECT_FALSE(WnIsWindowVisible(d) && c.command);   // EndDialog hides a modeless dialog
        WnDestroyWindow(d);
    }
}

// Message boxes: what they ask is recorded and the scripted answer returned.
struct BoxScript {
    int answer;
    std::string caption, text;
    uint32_t style = 0;
};
int boxScript(const WnDialogScriptInfo *info, void *context) {
    BoxScript *b = (BoxScript *)context;
    if (info->dialog) return WN_DIALOG_ANSWER_WAIT;
    b->caption = info->caption;
    b->text = info->text;
    b->style = info->style;
    return b->answer;
}

TEST_F(WinDialogs, MessageBoxesAnsweredByScript) {
    struct Case {
        uint32_t style;
        int answer;     // the script's answer, 0: no script
        int expected;
    };
    const Case cases[] = {
        {WN_MB_YESNO | WN_MB_ICONQUESTION, WN_IDNO, WN_IDNO},
        {WN_MB_OKCANCEL | WN_MB_ICONEXCLAMATION, WN_IDCANCEL, WN_IDCANCEL},
        {(uint32_t)WN_MB_ABORTRETRYIGNORE | WN_MB_ICONHAND, WN_IDIGNORE, WN_IDIGNORE},
        {WN_MB_YESNOCANCEL | WN_MB_DEFBUTTON2, 0, WN_IDNO},
        {WN_MB_OK | WN_MB_ICONINFORMATION, 0, WN_IDOK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        BoxScript b{c.answer, "", ""};
        WnTestSetDialogScript(c.answer ? boxScript : nullptr, &b);
        int before = WnTestMessageBoxCount();
        EXPECT_EQ(WnMessageBox(nullptr, "Save changes?", "Editor", c.style), c.expected);
        if (c.answer) {
            EXPECT_EQ(b.caption, "Editor");
            EXPECT_EQ(b.text, "Save changes?");
            EXPECT_EQ(b.style, c.style);
        }
        ASSERT_EQ(WnTestMessageBoxCount(), before + 1);
        WnMessageBoxRecord rec;
        ASSERT_TRUE(WnTestMessageBox(before, &rec));
        EXPECT_STREQ(rec.text, "Save changes?");
        EXPECT_EQ(rec.style, c.style);
    }
    WnDialogRecord last;
    ASSERT_TRUE(WnTestDialogRecordGet(WnTestDialogRecordCount() - 1, &last));
    EXPECT_TRUE(last.messageBox);
    EXPECT_EQ(last.result, WN_IDOK);
}

// The grab of a dialog, read back by ImageMagick, has the dialog's size.
TEST_F(WinDialogs, GrabPngHasTheDialogsSize) {
    WnDialogTemplate t = makeTemplate(WN_WS_VISIBLE);
    WnWindow d = WnCreateDialogIndirectParam(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    std::string path = testing::TempDir() + "quarn_dialog_grab.png";
    ASSERT_TRUE(WnTestGrabWindowToPng(d, path.c_str()));
    WnRect client;
    WnGetClientRect(d, &client);
    std::string cmd = "identify -format '%w %h' '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(out), std::to_string(client.right) + " " + std::to_string(client.bottom));
    std::remove(path.c_str());
    WnDestroyWindow(d);
}

// A template from a resource module (by its instance and, with NULL, through
// the chain): the script works the controls by id as a user would and
// presses OK; the dialog ends with what it read from them. A missing
// template or control class fails cleanly.
const char kDialogResources[] = "dialog 20 0 0 160 60\n"
                                "  caption \"Count\"\n"
                                "  font 8 \"Any Face\"\n"
                                "  control \"\" 100 \"Edit\" WS_TABSTOP 7 7 60 12\n"
                                "  control \"Twice\" 104 \"Button\" BS_AUTOCHECKBOX | WS_TABSTOP 7 24 60 10\n"
                                "  control \"OK\" 1 \"Button\" BS_DEFPUSHBUTTON | WS_TABSTOP 100 40 50 14\n"
                                "end\n"
                                "dialog 21 0 0 60 30\n"
                                "  control \"\" 5 \"NoSuchClass\" 0 0 0 10 10\n"
                                "end\n";

intptr_t countProc(WnWindow d, uint32_t m, WnWParam wp, WnLParam) {
    if (m == WN_WM_INITDIALOG) return 1;
    if (m == WN_WM_COMMAND && WN_LOWORD(wp) == WN_IDOK) {
        int ok = 0;
        uint32_t v = WnGetDlgItemInt(d, kEdit, &ok, 1);
        WnEndDialog(d, ok ? (intptr_t)(int32_t)v * (WnIsDlgButtonChecked(d, kCheck) == WN_BST_CHECKED ? 2 : 1) : -2);
        return 1;
    }
    return 0;
}

int fillAndOk(const WnDialogScriptInfo *info, void *context) {
    char caption[32] = {};
    WnGetWindowText(info->dialog, caption, sizeof caption);
    *(std::string *)context = caption;
    WnSetDlgItemInt(info->dialog, kEdit, (uint32_t)-21, 1);
    WnTestDialogClick(info->dialog, kCheck);
    return WN_IDOK;
}

TEST_F(WinDialogs, ResourceTemplateWorkedByScript) {
    WnInstance module = WnLoadResourceModuleFromText(kDialogResources, (size_t)-1, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    std::string caption;
    WnTestSetDialogScript(fillAndOk, &caption);
    EXPECT_EQ(WnDialogBoxParam(module, 20, nullptr, countProc, 0), -42);
    EXPECT_EQ(caption, "Count");
    WnRegisterResourceModule(module);
    EXPECT_EQ(WnDialogBoxParam(nullptr, 20, nullptr, countProc, 0), -42);
    EXPECT_EQ(WnDialogBoxParam(module, 99, nullptr, countProc, 0), -1);
    EXPECT_EQ(WnCreateDialogParam(module, 21, nullptr, countProc, 0), nullptr);
    WnUnregisterResourceModule(module);
    WnFreeResourceModule(module);
}

}   // namespace
