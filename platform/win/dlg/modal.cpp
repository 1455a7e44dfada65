// The modal loop of dialogs and message boxes: our own message loop on the
// calling thread around a dialog window (made for the loop, or an existing
// window that the loop leaves alone) or a Qt message box opened without
// blocking, with the owner disabled meanwhile; the scripted user of tests
// (a script asked inside the loop, and a time limit for loops nobody
// answers); message boxes and their records.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/scripted.h"
#include "core/wncore.h"
#include "dlg/dlgint.h"

namespace wn {
namespace dlg {

// Runs a nested message loop until a dialog is ended, a message box is answered, a quit message
// arrives or the time limit passes. runLoop does the work for all entry points; modalEnd and
// boxAnswered set the end flag from outside and wake the loop's thread, and readyNow reads that
// flag. Dialog flags are guarded by the lock in scripted(), box flags by the box's own mutex.
// Whenever the queue is empty, the loop may ask a script for an answer and turns it into a button
// press. Calls on the Qt side go through guiCall.
struct Box {
    uint32_t thread = 0;
    std::mutex m;
    bool answered = false;
    int answer = 0;
};

namespace {

Backend &backendStore() {
    static Backend b;
    return b;
}
// Set after the backend is stored, so a thread that sees true also sees the stored functions.
std::atomic<bool> backendSet{false};

// A modal dialog's loop state.
struct Modal {
    uintptr_t dialog = 0;
    uint32_t thread = 0;
    // This flag and the result are guarded by scripted().m, since WnEndDialog may come from
    // another thread.
    bool ended = false;
    intptr_t result = 0;
};

struct Scripted : ScriptedUser<WnDialogScriptProc, WnDialogRecord> {
    // Loops now running around windows; modalEnd and loopRunning search it by handle.
    std::vector<std::shared_ptr<Modal>> open;
    std::vector<WnMessageBoxRecord> boxes;
    // 0 means no fixed answer, and the box's default button is used.
    int fixedAnswer = 0;
};
Scripted &scripted() {
    static Scripted s;
    return s;
}

// Number of loops nested on this thread; the outermost one counts as 1.
thread_local int depth = 0;

uint32_t timeLimit() {
    Backend &b = backendStore();
    return scripted().timeLimit(backendSet.load() && b.headless && b.headless());
}

// The buttons of a box's style, left to right.
std::vector<int> buttonsOf(uint32_t style) {
    switch (style & WN_MB_TYPEMASK) {
    case WN_MB_OKCANCEL: return {WN_IDOK, WN_IDCANCEL};
    case WN_MB_ABORTRETRYIGNORE: return {WN_IDABORT, WN_IDRETRY, WN_IDIGNORE};
    case WN_MB_YESNOCANCEL: return {WN_IDYES, WN_IDNO, WN_IDCANCEL};
    case WN_MB_YESNO: return {WN_IDYES, WN_IDNO};
    case WN_MB_RETRYCANCEL: return {WN_IDRETRY, WN_IDCANCEL};
    // Also covers style values not listed above, so the list is never empty and defaultButton can
    // index it.
    default: return {WN_IDOK};
    }
}

int defaultButton(uint32_t style) {
    std::vector<int> b = buttonsOf(style);
    // The masked bits shifted down are a zero-based button index. For a Yes/No box, 0x100 gives 1,
    // so No; 0x200 gives 2, past the end, and falls back to the first button, Yes.
    size_t i = (style & WN_MB_DEFMASK) >> 8;
    return b[i < b.size() ? i : 0];
}

// Holds what the loop waits on: modal for a window, box for a message box, and the other stays
// null.
struct Ready {
    std::shared_ptr<Modal> modal;
    std::shared_ptr<Box> box;
};
// Serves both as the loop's own test and as the callback of WnWaitServing, hence the untyped
// argument and int result.
int readyNow(void *arg) {
    Ready *r = static_cast<Ready *>(arg);
    if (r->modal) {
        std::lock_guard<std::mutex> g(scripted().m);
        return r->modal->ended ? 1 : 0;
    }
    std::lock_guard<std::mutex> g(r->box->m);
    return r->box->answered ? 1 : 0;
}

}   // namespace

void setBackend(const Backend &backend) {
    backendStore() = backend;
    backendSet = true;
}

void boxAnswered(const std::shared_ptr<Box> &box, int id) {
    {
        std::lock_guard<std::mutex> g(box->m);
        // The first answer wins; later reports change nothing and wake no one.
        if (box->answered) return;
        box->answered = true;
        box->answer = id;
    }
    // Wakes after the lock is released, since the woken thread takes the same mutex in readyNow.
    wakeThread(box->thread);
}

// Ends the first loop on this window that has not been ended yet and returns false if there is
// none, which WnEndDialog uses to tell modal from modeless dialogs.
bool modalEnd(WnWindow dialog, intptr_t result) {
    uint32_t thread = 0;
    {
        std::lock_guard<std::mutex> g(scripted().m);
        for (auto &m : scripted().open)
            if (m->dialog == (uintptr_t)dialog && !m->ended) {
                m->ended = true;
                m->result = result;
                thread = m->thread;
                break;
            }
    }
    if (!thread) return false;
    wakeThread(thread);
    return true;
}

namespace {

// How a loop around a window treats it: a modal dialog's window is shown at
// once and destroyed at the end; an existing window's loop leaves it as it
// is, showing it only when asked.
enum LoopKind { DIALOG_LOOP, EXISTING_WINDOW, EXISTING_WINDOW_SHOWN };

intptr_t runLoop(WnWindow dialog, const std::shared_ptr<Box> &box, const char *caption, const char *text,
                 uint32_t style, WnWindow owner, LoopKind kind);

}   // namespace

intptr_t runModal(WnWindow dialog, const std::shared_ptr<Box> &box, const char *caption, const char *text, uint32_t style,
                  WnWindow owner) {
    return runLoop(dialog, box, caption, text, style, owner, DIALOG_LOOP);
}

namespace {

intptr_t runLoop(WnWindow dialog, const std::shared_ptr<Box> &box, const char *caption, const char *text,
                 uint32_t style, WnWindow owner, LoopKind kind) {
    Ready ready;
    void *token = nullptr;
    if (dialog) {
        ready.modal = std::make_shared<Modal>();
        ready.modal->dialog = (uintptr_t)dialog;
        ready.modal->thread = currentThread();
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().open.push_back(ready.modal);
    } else {
        ready.box = box;
        // Stored before the box opens, because an answer can arrive as soon as it is shown and
        // needs the thread to wake.
        box->thread = currentThread();
        guiCall([&] { token = backendStore().open(box, caption, text, style); });
        // The box could not be shown. Leaving here is simple because neither the depth nor the
        // owner has been changed yet.
        if (!token) return 0;
    }
    ++depth;
    // The owner (its top-level window) takes no input while the loop runs.
    while (owner && (WnGetWindowStyle(owner) & WN_WS_CHILD) && WnGetParent(owner)) owner = WnGetParent(owner);
    // Only an owner that was enabled is enabled again, so an inner loop with the same owner leaves
    // it disabled for the outer one.
    bool reenable = owner && WnIsWindow(owner) && WnIsWindowEnabled(owner);
    if (reenable) WnEnableWindow(owner, 0);
    if (dialog && kind != EXISTING_WINDOW) {
        WnShowWindow(dialog, WN_SW_SHOWNORMAL);
        WnUpdateWindow(dialog);
    }

    WnDialogRecord record{dialog, dialog ? 0 : 1, 0, 0, 0, depth};
    std::string cap = caption ? caption : "", txt = text ? text : "";
    using Clock = std::chrono::steady_clock;
    uint32_t limit = timeLimit();
    auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    bool quit = false;
    int quitCode = 0;
    intptr_t result = 0;
    for (;;) {
        // Tested before a message is taken, so messages still queued when the loop ends stay there
        // for the outer loop.
        if (readyNow(&ready)) break;
        // The window can be destroyed without the loop being ended; the result is then 0.
        if (dialog && !WnIsWindow(dialog)) break;
        WnMessage msg;
        if (WnPeekMessage(&msg, nullptr, 0, 0, WN_PM_REMOVE)) {
            if (msg.message == WN_WM_QUIT) {
                // The quit message is already out of the queue, so it is remembered and posted
                // again after the cleanup, where the enclosing loop can find it.
                quit = true;
                quitCode = (int)msg.wParam;
                break;
            }
            // Real input restarts the time limit, so it measures idle time rather than the total
            // time the dialog is open.
            if (isUserInput(msg.message)) deadline = Clock::now() + std::chrono::milliseconds(limit);
            if (filterModalMessage(dialog ? WN_MSGF_DIALOGBOX : WN_MSGF_MESSAGEBOX, &msg)) continue;
            // WnIsDialogMessage dispatches what it accepts; messages for other windows of the
            // thread come back as 0 and are dispatched here.
            if (!dialog || !WnIsDialogMessage(dialog, &msg)) {
                WnTranslateMessage(&msg);
                WnDispatchMessage(&msg);
            }
            continue;
        }
        // Everything waiting is served: the scripted user may answer.
        WnDialogScriptProc script;
        void *context;
        int fixed;
        {
            // The settings are copied so that the script runs without the lock; it may call
            // functions that take the same non-recursive mutex.
            std::lock_guard<std::mutex> g(scripted().m);
            script = scripted().script;
            context = scripted().context;
            fixed = scripted().fixedAnswer;
        }
        int answer = WN_DIALOG_ANSWER_WAIT;
        if (script) {
            // Caption and text are passed for message boxes only. The call counter starts at 0 and
            // goes up each time, so a script can wait for some calls before it answers.
            WnDialogScriptInfo info{dialog, dialog ? nullptr : cap.c_str(), dialog ? nullptr : txt.c_str(), style,
                                    record.answerCalls++, depth};
            answer = script(&info, context);
        } else if (!dialog && !record.answerCalls++) {
            // Without a script a box gets the fixed answer or its default button.
            answer = fixed ? fixed : defaultButton(style);
        }
        // Checked again because the script may have ended the loop itself, and a click then would
        // come too late.
        if (answer != WN_DIALOG_ANSWER_WAIT && !readyNow(&ready)) {
            if (dialog) {
                // The answer is a control id: the control is clicked if it exists, otherwise the
                // bare command is sent, which suits ids the dialog handles without a button.
                WnWindow c = WnGetDlgItem(dialog, answer);
                if (c) WnSendMessage(c, WN_BM_CLICK, 0, 0);
                else WnSendMessage(dialog, WN_WM_COMMAND, WN_MAKEWPARAM(answer, 0), 0);
            } else {
                guiCall([&] { backendStore().press(token, answer); });
            }
            continue;
        }
        // 0xFFFFFFFF means no limit, and the deadline computed from it is ignored.
        if (limit != 0xFFFFFFFFu && Clock::now() >= deadline) {
            record.timedOut = 1;
            break;
        }
        WnWaitServing(readyNow, &ready, 10);
    }
    // The entry is found by pointer and removed before the window is destroyed, so a late
    // WnEndDialog no longer finds this loop.
    if (dialog) {
        std::lock_guard<std::mutex> g(scripted().m);
        auto &open = scripted().open;
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i] == ready.modal) {
                open.erase(open.begin() + (long)i);
                break;
            }
        // A timeout gives -1 here and 0 for a message box; a loop left by a quit or a destroyed
        // window gives 0.
        result = record.timedOut ? -1 : ready.modal->ended ? ready.modal->result : 0;
    } else {
        std::lock_guard<std::mutex> g(box->m);
        result = record.timedOut ? 0 : box->answered ? box->answer : 0;
    }
    // Done before the dialog goes away, so that the owner can take the activation back; a disabled
    // window could not.
    if (reenable && WnIsWindow(owner)) WnEnableWindow(owner, 1);
    // Loops on an existing window skip this, and the caller keeps the window.
    if (dialog && kind == DIALOG_LOOP && WnIsWindow(dialog)) WnDestroyWindow(dialog);
    if (token) guiCall([&] { backendStore().close(token); });
    --depth;
    record.result = result;
    {
        scripted().record(record);
    }
    if (record.timedOut)
        std::fprintf(stderr, "%s: no answer within %u ms; the modal loop ended\n", dialog ? "dialog" : "message box", limit);
    // Posted last, when owner, window and record are settled, so the enclosing loop quits too.
    if (quit) WnPostQuitMessage(quitCode);
    return result;
}

// A loop runs on the window and has not been ended.
bool loopRunning(WnWindow window) {
    std::lock_guard<std::mutex> g(scripted().m);
    for (auto &m : scripted().open)
        if (m->dialog == (uintptr_t)window && !m->ended) return true;
    return false;
}

}   // namespace

}   // namespace dlg
}   // namespace wn

using namespace wn;
using namespace wn::dlg;

extern "C" {

// Records each box before showing it, so tests can read boxes that were answered without a loop.
// Caption and text are cut to the record's fields, and the cut versions are also what is shown.
int WnMessageBox(WnWindow owner, const char *text, const char *caption, uint32_t style) {
    WnMessageBoxRecord rec{};
    std::snprintf(rec.caption, sizeof rec.caption, "%s", caption ? caption : "Error");
    std::snprintf(rec.text, sizeof rec.text, "%s", text ? text : "");
    rec.style = style;
    int fixed;
    {
        std::lock_guard<std::mutex> g(scripted().m);
        scripted().boxes.push_back(rec);
        fixed = scripted().fixedAnswer;
    }
    // With nothing to show the box on, the answer comes at once: the fixed one if set, otherwise
    // the style's default button.
    if (!haveBackend() || !backendSet.load() || !backendStore().open)
        return fixed ? fixed : defaultButton(style);
    auto box = std::make_shared<Box>();
    return (int)runModal(nullptr, box, rec.caption, rec.text, style, owner);
}

// The window must belong to the calling thread and have no loop of its own yet; otherwise -1. A
// timeout also returns -1. No owner is passed, so no window is disabled.
intptr_t WnRunModalLoop(WnWindow window, uint32_t flags) {
    if (!WnIsWindow(window) || WnGetWindowThreadId(window) != WnGetCurrentThreadId() || loopRunning(window)) return -1;
    return runLoop(window, nullptr, nullptr, nullptr, WnGetWindowStyle(window), nullptr,
                   (flags & WN_MLF_SHOWONIDLE) ? EXISTING_WINDOW_SHOWN : EXISTING_WINDOW);
}

// Returns 0 when no loop is running on the window or it was already ended.
int WnEndModalLoop(WnWindow window, intptr_t result) { return window && modalEnd(window, result) ? 1 : 0; }

int WnIsModalLoopRunning(WnWindow window) { return window && loopRunning(window) ? 1 : 0; }

int WnTestMessageBoxCount(void) {
    std::lock_guard<std::mutex> g(scripted().m);
    return (int)scripted().boxes.size();
}

int WnTestMessageBox(int index, WnMessageBoxRecord *record) {
    std::lock_guard<std::mutex> g(scripted().m);
    if (index < 0 || index >= (int)scripted().boxes.size() || !record) return 0;
    *record = scripted().boxes[(size_t)index];
    return 1;
}

// Applies to boxes without a script, including those already open that have not been answered; 0
// restores the default button.
void WnTestSetMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> g(scripted().m);
    scripted().fixedAnswer = answer;
}

void WnTestSetDialogScript(WnDialogScriptProc script, void *context) { scripted().set(script, context); }

void WnTestSetDialogTimeLimit(uint32_t ms) { scripted().limitSetting = ms; }

int WnTestDialogRecordCount(void) { return scripted().count(); }

int WnTestDialogRecordGet(int index, WnDialogRecord *record) { return scripted().get(index, record); }

void WnTestDialogRecordClear(void) { scripted().clear(); }

int WnTestGrabWindowToPng(WnWindow window, const char *path) {
    if (!path || !*path || !WnIsWindow(window) || !haveBackend() || !backendSet.load() || !backendStore().grabPng) return 0;
    bool ok = false;
    guiCall([&] {
        // Runs the GUI side's queued tasks first, in the same GUI call, so the picture includes
        // their effects.
        runGuiTasks();
        ok = backendStore().grabPng(window, path);
    });
    return ok ? 1 : 0;
}

}   // extern "C"
