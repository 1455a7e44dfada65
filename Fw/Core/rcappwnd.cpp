// rcappwnd.cpp - the application window: the hidden top-level window that
// runs the what's-this help mode and completes moves cut in this process;
// and the start-up steps that make it and the preview manager.

#include "quarnfw/rfappwnd.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwindows.h"
#include "rcappint.h"

using namespace rcapp;

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr WnColour MARK_COLOUR = 0x0000FFu;   // red

// The point is in screen coordinates. Right and bottom edges lie outside: with left 10 and right
// 20, x = 19 is inside and x = 20 is not, so adjoining windows never both claim a point.
bool contains(WnWindow window, const WnPoint &p) {
    WnRect r{};
    if (!window || !WnIsWindow(window) || !WnGetWindowRect(window, &r)) return false;
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

WnWindow handleOf(RcGenListEntry *e, int slot) {
    // A record without a window object gives a null handle, which contains() rejects.
    auto *w = reinterpret_cast<WcWnd *>(e->data[slot]);
    return w ? w->m_hWnd : nullptr;
}

// Invalidates the window and repaints it at once.
void repaint(WnWindow window) {
    if (!window || !WnIsWindow(window)) return;
    WnInvalidateRect(window, nullptr, 1);
    WnUpdateWindow(window);
}

// The objects the start-up steps made (the application keeps its own
// pointers, which a program may replace).
RcApplicationWindow *g_window = nullptr;
RcPreviewManager *g_manager = nullptr;

RtStatus startWindow() {
    RcApplication *app = RfApp();
    if (!app) return REFUSED;
    auto *w = new RcApplicationWindow;
    if (!w) return NO_MEMORY;
    // A window that fails to be made has deleted its object.
    if (!w->CreateApplicationWindow()) return REFUSED;
    g_window = w;
    app->SetApplicationWindow(w);
    return 0;
}

RtStatus stopWindow() {
    RcApplicationWindow *w = g_window;
    // Cleared first, so a second stop, or one without a start, does nothing.
    g_window = nullptr;
    if (!w) return 0;
    RcApplication *app = RfApp();
    // The application's pointer is cleared only if it still names this window; a replacement set
    // by the program is left alone.
    if (app && app->GetApplicationWindow() == w) app->SetApplicationWindow(nullptr);
    // The window's end deletes its object.
    if (w->m_hWnd) w->DestroyWindow();
    else delete w;
    return 0;
}

RtStatus startManager() {
    RcApplication *app = RfApp();
    if (!app) return REFUSED;
    auto *m = new RcPreviewManager;
    if (!m) return NO_MEMORY;
    g_manager = m;
    app->SetPreviewManager(m);
    return 0;
}

RtStatus stopManager() {
    RcPreviewManager *m = g_manager;
    g_manager = nullptr;
    if (!m) return 0;
    RcApplication *app = RfApp();
    if (app && app->GetPreviewManager() == m) app->SetPreviewManager(nullptr);
    // The manager is deleted after the application has let go of it, so GetPreviewManager does not
    // hand out a deleted object.
    delete m;
    return 0;
}

// The application window first, then the preview manager (stopped in the
// reverse order).
const RcStartupStep g_windowStep{"application window", startWindow, stopWindow};
const RcStartupStep g_managerStep{"preview manager", startManager, stopManager};
// Runs during static initialisation, so both steps are known before main calls RfInitialise. The
// order of the two calls is the order of starting.
const struct AppWindowStepRegistration {
    AppWindowStepRegistration() {
        RfAddStartupStep(&g_windowStep);
        RfAddStartupStep(&g_managerStep);
    }
} g_appWindowStepRegistration;

}   // namespace

RcPreviewManager *RfGetPreviewManager(void) {
    RcApplication *app = RfApp();
    // Gives null once the program has put its own manager in place, even though g_manager still
    // exists to be deleted later.
    if (!app || !g_manager || app->GetPreviewManager() != g_manager) return nullptr;
    return g_manager;
}

RcApplicationWindow *RfGetApplicationWindow(void) {
    RcApplication *app = RfApp();
    return app ? dynamic_cast<RcApplicationWindow *>(app->GetApplicationWindow()) : nullptr;
}

// Goes down one level per call: the first child that is a registered widget and contains the
// screen point is searched in turn. Where no child qualifies, the window itself is the answer, so
// the result is the innermost widget.
WcWnd *RfFindWidgetWindowAt(WcWnd *window, int x, int y) {
    RcResourceGuard guard;
    if (!window || !window->m_hWnd) return window;
    RcApplication *app = RfApp();
    const WnPoint p{x, y};
    const WnWindow first = WnGetWindow(window->m_hWnd, WN_GW_CHILD);
    for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        WcWnd *o = WcWnd::FromHandlePermanent(c);
        if (o && app && app->WidgetFromWinObject(o) && contains(c, p)) return RfFindWidgetWindowAt(o, x, y);
        // Ends the walk if the siblings lead round to the first child again, which would otherwise
        // loop forever.
        if (WnGetWindow(c, WN_GW_HWNDNEXT) == first) break;
    }
    return window;
}

// ------------------------------------------------------- application window

WC_BEGIN_MESSAGE_MAP(RcApplicationWindow, RcCWnd)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnHelpMouseMove)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnHelpButtonDown)
WC_END_MESSAGE_MAP()

RcApplicationWindow::RcApplicationWindow() = default;

RcApplicationWindow::~RcApplicationWindow() {
    // If the window goes away in the middle of help mode, the cursor and the mouse must be given
    // back here, as no button press will do it.
    if (m_helpMode) {
        WnSetCursor(m_savedCursor);
        if (m_hWnd && WnGetCapture() == m_hWnd) WnReleaseCapture();
    }
}

bool RcApplicationWindow::CreateApplicationWindow() {
    RcResourceGuard guard;
    return CreateEx(0, WcRegisterWndClass(0), "", 0, 0, 0, 0, 0, nullptr, 0);
}

WcWnd *RcApplicationWindow::GetMarkedWindow() const {
    // The marked window may have been destroyed since the last mouse move, so the handle is
    // checked before use.
    return m_marked && WnIsWindow(m_marked) ? WcWnd::FromHandle(m_marked) : nullptr;
}

RtStatus RcApplicationWindow::StartHelpMode() {
    RcResourceGuard guard;
    // The capture brings mouse moves and clicks over other windows to this one; without it neither
    // handler below would see them.
    if (m_hWnd) WnSetCapture(m_hWnd);
    m_foundContainer = m_foundWidget = m_marked = nullptr;
    const WnCursor previous = WnSetCursor(WnLoadCursor(nullptr, WN_IDC_HELP));
    // Started again while running: the cursor of before the first start
    // stays the one to restore.
    if (!m_helpMode) m_savedCursor = previous;
    m_helpMode = 1;
    return 0;
}

WnResult RcApplicationWindow::OnHelpMouseMove(WnWParam wParam, WnLParam lParam) {
    RcApplication *app = RfApp();
    if (m_helpMode && app) {
        RcResourceGuard guard;
        WnPoint p{};
        WnGetCursorPos(&p);
        // The walk does not stop at a hit, so the last match counts. Dialogs come after frames, so
        // a dialog over a frame is the one found.
        for (RcGenListHdlr *list : {app->Frames(), app->Dialogs()})
            eachEntry(list, [&](RcGenListEntry *e) {
                if (contains(handleOf(e, WIN_WINDOW), p)) m_foundContainer = handleOf(e, WIN_WINDOW);
                return true;
            });
        eachEntry(app->Widgets(), [&](RcGenListEntry *e) {
            // A widget already being destroyed stays in the list for a while and must not be
            // picked.
            if (e->data[WIDGET_STATE] != STATE_LIVE) return true;
            if (contains(handleOf(e, WIDGET_WINDOW), p)) {
                WcWnd *found = RfFindWidgetWindowAt(reinterpret_cast<WcWnd *>(e->data[WIDGET_WINDOW]), p.x, p.y);
                if (found) m_foundWidget = found->m_hWnd;
            }
            return true;
        });
        // A handle kept from an earlier move may name a window that has since been destroyed.
        if (m_foundWidget && !WnIsWindow(m_foundWidget)) m_foundWidget = nullptr;
        if (m_foundContainer && !WnIsWindow(m_foundContainer)) m_foundContainer = nullptr;
        const WnWindow mark = m_foundWidget ? m_foundWidget : m_foundContainer;
        // Painting happens only when the target changes. The old window is repainted first to wipe
        // its red fill, then the new one is filled.
        if (mark != m_marked) {
            repaint(m_marked);
            if (mark) RfFillWindow(WcWnd::FromHandle(mark), MARK_COLOUR);
            m_marked = mark;
        }
    }
    return RcCWnd::OnMouseMove(wParam, lParam);
}

WnResult RcApplicationWindow::OnHelpButtonDown(WnWParam wParam, WnLParam lParam) {
    if (m_helpMode) {
        RcResourceGuard guard;
        WnSetCursor(m_savedCursor);
        WnReleaseCapture();
        // Cursor, capture and mode are all restored before the help message goes out, so a
        // receiver that opens a window finds the mouse working normally.
        m_helpMode = 0;
        if (m_marked && WnIsWindow(m_marked)) {
            repaint(m_marked);
            WnPoint p{};
            WnGetCursorPos(&p);
            // The point is a local variable passed by address, so the receiver has to read it
            // during the call and must not keep the pointer.
            RfSendGenMsgToWindow(WcWnd::FromHandle(m_marked), RFM_ID_ONLINEHELP, (RtMessageValue)&p, 0, 0, 0);
        }
    }
    return RcCWnd::OnButtonDown(wParam, lParam);
}

RtStatus RcApplicationWindow::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue) {
    RcResourceGuard guard;
    if (id != RF_MSG_CUT_PASTED) return REFUSED;
    // Only a zero in a destroys the clipboard entity numbered in b; another value leaves it in
    // place and still answers 0.
    if (a == 0) RfOleDestroyClipboardEntity((int)b);
    return 0;
}
