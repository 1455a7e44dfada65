// Drag-and-drop inside the process: drop targets registered per window,
// and the drag loop of WnDoDragDrop on the calling thread (capture, the
// cursor and the key state, targets by hit test, enter/over/leave/drop,
// feedback cursors, Esc), with the scripted user of tests.
#include <chrono>
#include <cstdio>

#include "core/scripted.h"
#include "core/wncore.h"
#include "ole/oleint.h"

namespace wn {
namespace ole {
namespace {

// Lets windows take drops, and runs a modal drag for WnDoDragDrop or plain mouse tracking for
// WnTrackMouse through the same loop, runDrag. Each pass drains the thread's messages, reads the
// cursor and keys, asks the source or a default rule whether to go on, and has Drag::track call
// the target or tracker when something changed. Registrations live in one table under a mutex and
// are copied out first, so target callbacks run without that lock. A test script can move the
// cursor and set keys between passes, and each finished run is stored as a record.
struct Targets {
    std::mutex m;
    std::unordered_map<uintptr_t, WnDropTarget> byWindow;
};
Targets &targets() {
    static Targets *t = new Targets;
    return *t;
}

using Scripted = ScriptedUser<WnDragScriptProc, WnDragRecord>;
Scripted &scripted() {
    static Scripted *s = new Scripted;
    return *s;
}

constexpr int kButtons[3] = {0x01, 0x02, 0x04};   // the mouse buttons' virtual keys
constexpr uint32_t kButtonBits[3] = {WN_MK_LBUTTON, WN_MK_RBUTTON, WN_MK_MBUTTON};

// Builds the button and modifier mask; bit 0x8000 of WnGetKeyState means the key is down.
uint32_t keyState() {
    uint32_t k = 0;
    for (int i = 0; i < 3; ++i)
        if (WnGetKeyState(kButtons[i]) & 0x8000) k |= kButtonBits[i];
    if (WnGetKeyState(WN_VK_SHIFT) & 0x8000) k |= WN_MK_SHIFT;
    if (WnGetKeyState(WN_VK_CONTROL) & 0x8000) k |= WN_MK_CONTROL;
    if (WnGetKeyState(WN_VK_MENU) & 0x8000) k |= WN_MK_ALT;
    return k;
}

// Sets the key state the script asks for (the keys the drag looks at).
void setKeys(uint32_t k) {
    for (int i = 0; i < 3; ++i) WnTestSetKeyState(kButtons[i], (k & kButtonBits[i]) != 0);
    WnTestSetKeyState(WN_VK_SHIFT, (k & WN_MK_SHIFT) != 0);
    WnTestSetKeyState(WN_VK_CONTROL, (k & WN_MK_CONTROL) != 0);
    WnTestSetKeyState(WN_VK_MENU, (k & WN_MK_ALT) != 0);
}

// A null out only asks whether the window is registered, as hitTarget does.
bool targetOf(uintptr_t window, WnDropTarget *out) {
    std::lock_guard<std::mutex> g(targets().m);
    auto it = targets().byWindow.find(window);
    if (it == targets().byWindow.end()) return false;
    if (out) *out = it->second;
    return true;
}

// The window with a target under the screen point: the window there or its
// nearest ancestor (or owner) that has one.
uintptr_t hitTarget(WnPoint p) {
    WnWindow w = WnWindowFromPoint(p);
    // The depth limit ends the walk even on a very long or circular parent chain.
    for (int depth = 0; w && depth < 256; ++depth, w = WnGetParent(w))
        if (targetOf((uintptr_t)w, nullptr)) return (uintptr_t)w;
    return 0;
}

// State of one run, local to the function that starts it. target is 0 while no target is entered,
// and effect is what the current target last accepted, within allowed.
struct Drag {
    WnDataObject data = nullptr;
    // A tracker follows the mouse for its caller instead of finding targets.
    WnTrackProc trackProc = nullptr;
    void *trackContext = nullptr;
    WnWindow trackWindow = nullptr;
    WnDropSource source{};
    bool hasSource = false;
    uint32_t allowed = 0;
    uintptr_t target = 0;
    uint32_t effect = 0;
    WnPoint point{};
    uint32_t keys = 0;
    WnDragRecord record{};

    void event(int kind, uintptr_t window, uint32_t eff) {
        // Later events are counted but not stored: after 40 events eventCount is 40 and the array
        // holds the first 32.
        if (record.eventCount < 32) record.events[record.eventCount] = WnDragEvent{kind, (WnWindow)window, keys, eff};
        ++record.eventCount;
    }

    void leave() {
        if (!target) return;
        WnDropTarget t;
        // A target revoked meanwhile gets no call, but the event is still recorded and the state
        // cleared.
        if (targetOf(target, &t) && t.dragLeave) t.dragLeave(t.context, (WnWindow)target);
        event(WN_DRAG_EVENT_LEAVE, target, 0);
        target = 0;
        effect = 0;
    }

    // Follows the cursor: leave and enter when the target changes, over
    // while it stays.
    void track() {
        // A tracker gets the point in client coordinates of its window; no target is entered and
        // no feedback cursor is set.
        if (trackProc) {
            WnPoint c = point;
            WnScreenToClient(trackWindow, &c);
            trackProc(trackContext, c, keys);
            return;
        }
        uintptr_t now = hitTarget(point);
        if (now != target) {
            // The old target is left before a new one is entered, so at most one is entered at a
            // time. The effect is then 0 and stays so if nothing new is entered.
            leave();
            WnDropTarget t;
            if (now && targetOf(now, &t)) {
                target = now;
                // The callback starts from the full allowed set. A missing or failing callback
                // means no effect, and bits outside allowed are cut: if only copy is allowed, an
                // answer of copy and move becomes copy.
                uint32_t e = allowed;
                if (!t.dragEnter || t.dragEnter(t.context, (WnWindow)now, data, keys, point, &e) < 0) e = 0;
                effect = e & allowed;
                event(WN_DRAG_EVENT_ENTER, now, effect);
            }
        } else if (target) {
            WnDropTarget t;
            if (targetOf(target, &t)) {
                uint32_t e = allowed;
                if (!t.dragOver || t.dragOver(t.context, (WnWindow)target, keys, point, &e) < 0) e = 0;
                effect = e & allowed;
                event(WN_DRAG_EVENT_OVER, target, effect);
            } else {
                // The target was revoked meanwhile.
                target = 0;
                effect = 0;
            }
        }
        feedback();
    }

    // With any other answer from the source the default cursor is not set, and lastCursor keeps
    // its earlier value.
    void feedback() {
        if (hasSource && source.giveFeedback &&
            source.giveFeedback(source.context, effect) != WN_DRAGDROP_S_USEDEFAULTCURSORS)
            return;
        uintptr_t id = effect ? (uintptr_t)WN_IDC_ARROW : (uintptr_t)WN_IDC_NO;
        WnSetCursor(WnLoadCursor(nullptr, id));
        record.lastCursor = id;
    }
};

int readySoon(void *) { return 0; }

// The loop of a drag or a tracker on the calling thread.
WnHResult runDrag(Drag &d, uint32_t *effect) {
    d.record.allowed = d.allowed;

    void *context = nullptr;
    WnDragScriptProc script = scripted().current(&context);
    // A script drives the keys; the states it changes are put back at the end.
    uint32_t savedKeys = keyState();
    d.keys = savedKeys;
    // One button governs the drag: left before right before middle. If left and right are both
    // down, releasing the right one does not drop.
    uint32_t button = d.keys & (WN_MK_LBUTTON | WN_MK_RBUTTON | WN_MK_MBUTTON);
    if (button & WN_MK_LBUTTON) button = WN_MK_LBUTTON;
    else if (button & WN_MK_RBUTTON) button = WN_MK_RBUTTON;
    // Without a pressed button the default rule would drop on the first pass, so a script starts
    // with the left one down.
    if (!button && script) {
        button = WN_MK_LBUTTON;
        setKeys(d.keys | button);
    }

    WnGetCursorPos(&d.point);
    WnWindow captured = nullptr;
    WnWindow under = d.trackWindow ? d.trackWindow : WnWindowFromPoint(d.point);
    // Capture goes only to a window of this thread: the tracked one or the one under the cursor,
    // else the thread's present capture window.
    if (under && WnGetWindowThreadId(under) == WnGetCurrentThreadId()) captured = under;
    else if (WnGetCapture() && WnGetWindowThreadId(WnGetCapture()) == WnGetCurrentThreadId()) captured = WnGetCapture();
    if (captured) WnSetCapture(captured);

    using Clock = std::chrono::steady_clock;
    uint32_t limit = scripted().timeLimit(headless());
    auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    bool quit = false, escape = false, first = true;
    int quitCode = 0, calls = 0;
    WnHResult ending = WN_S_OK;
    for (;;) {
        WnMessage msg;
        bool served = false;
        while (WnPeekMessage(&msg, nullptr, 0, 0, WN_PM_REMOVE)) {
            served = true;
            // The quit message is taken out here and posted again after the loop, so that the
            // caller's message loop still sees it. Setting escape asks the drag to end.
            if (msg.message == WN_WM_QUIT) {
                quit = true;
                quitCode = (int)msg.wParam;
                escape = true;
                break;
            }
            if (isUserInput(msg.message)) {
                deadline = Clock::now() + std::chrono::milliseconds(limit);
                // The drag takes the mouse and the keys; Esc ends it.
                if ((msg.message == WN_WM_KEYDOWN || msg.message == WN_WM_SYSKEYDOWN) && msg.wParam == WN_VK_ESCAPE)
                    escape = true;
                if (msg.message < WN_WM_KEYDOWN || msg.message > WN_WM_SYSKEYUP) {
                    // Mouse messages in this range are swallowed like the keys; other user input
                    // still reaches its window.
                    if (msg.message < WN_WM_MOUSEMOVE || msg.message > 0x020E) {
                        WnTranslateMessage(&msg);
                        WnDispatchMessage(&msg);
                    }
                }
                continue;
            }
            WnTranslateMessage(&msg);
            WnDispatchMessage(&msg);
        }
        WnPoint p;
        WnGetCursorPos(&p);
        uint32_t k = keyState();
        // A source with queryContinueDrag decides alone. Otherwise Esc is tested first, so it wins
        // over a button released in the same pass.
        ending = d.hasSource && d.source.queryContinueDrag
                     ? d.source.queryContinueDrag(d.source.context, escape ? 1 : 0, k)
                     : escape ? WN_DRAGDROP_S_CANCEL : !(k & button) ? WN_DRAGDROP_S_DROP : WN_S_OK;
        // Any other answer, failure codes included, counts as a cancel.
        if (ending != WN_S_OK && ending != WN_DRAGDROP_S_DROP) ending = WN_DRAGDROP_S_CANCEL;
        if (first || p.x != d.point.x || p.y != d.point.y || k != d.keys) {
            d.point = p;
            d.keys = k;
            // On an ending pass the point and keys are updated for the drop, but the target stays
            // the one last tracked. The first pass tracks regardless, so even an immediate drop
            // has looked for a target.
            if (ending == WN_S_OK || first) d.track();
            first = false;
        }
        if (ending != WN_S_OK) break;
        // The script acts only after a pass without messages, so the messages caused by its last
        // step are handled first.
        if (served) continue;
        if (script) {
            WnDragScriptInfo info{calls++, d.point, d.keys, (WnWindow)d.target, d.effect};
            WnDragScriptStep step{};
            int action = script(&info, &step, context);
            if (action == WN_DRAG_MOVE) {
                WnPoint q = step.point;
                // With a window given, the step's point is in that window's client coordinates.
                if (step.window) WnClientToScreen(step.window, &q);
                WnTestSetCursorPos(q.x, q.y);
                deadline = Clock::now() + std::chrono::milliseconds(limit);
                continue;
            }
            if (action == WN_DRAG_KEYS) {
                // Button bits in the step are ignored and the drag's button stays down; only
                // WN_DRAG_DROP releases it.
                setKeys((step.keyState & ~(WN_MK_LBUTTON | WN_MK_RBUTTON | WN_MK_MBUTTON)) | button);
                continue;
            }
            if (action == WN_DRAG_DROP) {
                setKeys(d.keys & ~button);
                continue;
            }
            if (action == WN_DRAG_CANCEL) {
                // Acts like Esc on the next pass, so a source's queryContinueDrag is still asked.
                escape = true;
                continue;
            }
        }
        // 0xFFFFFFFF means no limit. A timeout cancels without asking the source.
        if (limit != 0xFFFFFFFFu && Clock::now() >= deadline) {
            d.record.timedOut = 1;
            ending = WN_DRAGDROP_S_CANCEL;
            break;
        }
        WnWaitServing(readySoon, nullptr, 10);
    }

    uint32_t final = WN_DROPEFFECT_NONE;
    // A drop needs an entered target with a nonzero effect; otherwise the target gets a leave. The
    // result can thus be WN_DRAGDROP_S_DROP with no effect.
    if (ending == WN_DRAGDROP_S_DROP && d.target && d.effect) {
        WnDropTarget t;
        if (targetOf(d.target, &t)) {
            uint32_t e = d.effect;
            if (!t.drop || t.drop(t.context, (WnWindow)d.target, d.data, d.keys, d.point, &e) < 0) e = 0;
            final = e & d.allowed;
            d.event(WN_DRAG_EVENT_DROP, d.target, final);
        }
    } else {
        d.leave();
    }
    // A callback may have moved the capture, so it is released only if it is still the one set
    // here.
    if (captured && WnGetCapture() == captured) WnReleaseCapture();
    if (script) setKeys(savedKeys);

    *effect = ending == WN_DRAGDROP_S_DROP ? final : (uint32_t)WN_DROPEFFECT_NONE;
    d.record.effect = *effect;
    d.record.result = ending;
    scripted().record(d.record);
    if (d.record.timedOut) std::fprintf(stderr, "drag: no answer within %u ms; the drag was cancelled\n", limit);
    if (quit) WnPostQuitMessage(quitCode);
    return ending;
}

}   // namespace
}   // namespace ole
}   // namespace wn

using namespace wn;
using namespace wn::ole;

extern "C" {

WnHResult WnRegisterDragDrop(WnWindow window, const WnDropTarget *target) {
    if (!target || !WnIsWindow(window)) return WN_E_INVALIDARG;
    std::lock_guard<std::mutex> g(targets().m);
    auto &m = targets().byWindow;
    // Registrations of windows that are gone are dropped here.
    for (auto it = m.begin(); it != m.end();) it = WnIsWindow((WnWindow)it->first) ? std::next(it) : m.erase(it);
    // A second registration is refused, not replaced; the window must be revoked first.
    if (m.count((uintptr_t)window)) return WN_DRAGDROP_E_ALREADYREGISTERED;
    // The structure is copied, so the caller's may go, but what its context points to must last as
    // long as the callbacks can run.
    m[(uintptr_t)window] = *target;
    return WN_S_OK;
}

// Revoking does not call dragLeave; a running drag finds the entry gone at its next lookup.
WnHResult WnRevokeDragDrop(WnWindow window) {
    std::lock_guard<std::mutex> g(targets().m);
    return targets().byWindow.erase((uintptr_t)window) ? WN_S_OK : WN_DRAGDROP_E_NOTREGISTERED;
}

WnHResult WnDoDragDrop(WnDataObject data, const WnDropSource *source, uint32_t allowedEffects, uint32_t *effect) {
    if (!effect) return WN_E_INVALIDARG;
    *effect = WN_DROPEFFECT_NONE;
    // Checks the handle and also keeps the object alive if a callback releases the caller's
    // reference.
    if (!WnDataObjectAddRef(data)) return WN_E_INVALIDARG;
    Drag d;
    d.data = data;
    if (source) d.source = *source, d.hasSource = true;
    d.allowed = allowedEffects & (WN_DROPEFFECT_COPY | WN_DROPEFFECT_MOVE | WN_DROPEFFECT_LINK);
    WnHResult r = runDrag(d, effect);
    WnDataObjectRelease(data);
    return r;
}

// Returns 1 when the button was released, and 0 on Esc, on the time limit or for a window that is
// not this thread's.
int WnTrackMouse(WnWindow window, WnTrackProc move, void *context) {
    if (!WnIsWindow(window) || WnGetWindowThreadId(window) != WnGetCurrentThreadId()) return 0;
    Drag d;
    d.trackProc = move;
    d.trackContext = context;
    d.trackWindow = window;
    uint32_t effect;
    return runDrag(d, &effect) == WN_DRAGDROP_S_DROP ? 1 : 0;
}

void WnTestSetDragScript(WnDragScriptProc script, void *context) { scripted().set(script, context); }
void WnTestSetDragTimeLimit(uint32_t ms) { scripted().limitSetting = ms; }
int WnTestDragRecordCount(void) { return scripted().count(); }
int WnTestDragRecordGet(int index, WnDragRecord *record) { return scripted().get(index, record); }
void WnTestDragRecordClear(void) { scripted().clear(); }

}   // extern "C"
