// rccwnd.cpp - the control window wrapper and the create function of plain
// control windows.

#include "quarnfw/rfcwnd.h"

#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"

namespace {
// Both statuses have bit 0x2 set, the bit other code here tests for failure, so a caller that
// masks with 0x2 catches either of them.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint32_t ENABLE_TIMER = 0xB0000;
constexpr uintptr_t TIMER_ID = 1;

// Collects the child handles before anything is sent to them, so the loops over the result do not
// step on from a window that a message handler has just destroyed or moved. A window without
// children gives an empty list.
std::vector<WnWindow> childrenOf(WnWindow h) {
    std::vector<WnWindow> out;
    const WnWindow first = WnGetWindow(h, WN_GW_CHILD);
    for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        // Ends the walk if the sibling chain leads back to its first window. The empty test lets
        // that first child in on the opening pass.
        if (!out.empty() && c == first) break;
        out.push_back(c);
    }
    return out;
}
}   // namespace

WC_BEGIN_MESSAGE_MAP(RcCWnd, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnMouseMove)
    WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

RcCWnd::RcCWnd() = default;

// Covers an object deleted while its window still lives. After WM_DESTROY m_created is 0, so the
// widget is not taken from the application a second time.
RcCWnd::~RcCWnd() {
    if (m_created && m_hWnd)
        if (RcApplication *app = RfApp()) app->DestroyWidgetOfWindow(this);
    Revoke();
    if (m_dropParent) RiEntityDestroy(m_dropParent);
}

// Only the window creation decides the result. The drop target, the drop parent and the tool tip
// follow it because they work on an existing window.
bool RcCWnd::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                    uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    Register(this);
    RegenerateDragDropParent(RI_ENTITY_MASK_ENTITIES);
    m_toolTip.ToolTipCreate(this);
    m_created = 1;
    return true;
}

// The new directory is made before the old one is destroyed, so a failure leaves the previous drop
// parent in place.
RtStatus RcCWnd::RegenerateDragDropParent(RtEntityMask mask) {
    RtEntity *made = RiEntityCreateDirectory((RtConstGString) "dummy drag drop ", mask);
    if (!made) return REFUSED;
    if (m_dropParent) RiEntityDestroy(m_dropParent);
    m_dropParent = made;
    return 0;
}

RtEntity *RcCWnd::ODTDragEnter(WnPoint point) {
    RcResourceGuard guard;
    return ODTInDragDrop(point);
}

// The answer is the same at every point of the window: the drop parent while style bit 0x10000 has
// switched dropping on, otherwise null.
RtEntity *RcCWnd::ODTInDragDrop(WnPoint) {
    RcResourceGuard guard;
    return m_acceptDrop ? m_dropParent : nullptr;
}

RtStatus RcCWnd::ODTDragDrop() {
    RcResourceGuard guard;
    return 0;
}

RtStatus RcCWnd::ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) {
    RcResourceGuard guard;
    return 0;
}

WnResult RcCWnd::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) { return RFM_MsgMapTranslate(wParam, lParam); }

// Begin and end paint run even when no background is wanted, because they validate the update
// region. Without them Windows would keep sending WM_PAINT.
WnResult RcCWnd::OnPaintMessage(WnWParam, WnLParam) {
    WnPaint ps{};
    WnDc dc = WnBeginPaint(m_hWnd, &ps);
    if (m_paintBackground && dc) {
        WnRect r{};
        GetClientRect(&r);
        // Windows accepts a system colour index plus one in place of a brush; the one keeps index
        // 0 distinct from a null brush.
        WnFillRect(dc, &r, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    }
    WnEndPaint(m_hWnd, &ps);
    return 0;
}

WnResult RcCWnd::OnSizeMessage(WnWParam, WnLParam) {
    WnResult r = Default();
    // Auto-resizable children fit themselves into the window.
    RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    return r;
}

// The tool tip control has to see the window's mouse messages to time its tips. The coordinate
// macros keep the sign: lParam 0x0005FFFF gives x = -1, y = 5.
WnResult RcCWnd::relayMouse(uint32_t message, WnWParam wParam, WnLParam lParam) {
    const WnMessage m{m_hWnd, message, wParam, lParam, 0, {WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}};
    m_toolTip.ToolTipRelayEvent(&m);
    return DefWindowProc(message, wParam, lParam);
}
WnResult RcCWnd::OnButtonDown(WnWParam wParam, WnLParam lParam) { return relayMouse(WN_WM_LBUTTONDOWN, wParam, lParam); }
WnResult RcCWnd::OnButtonUp(WnWParam wParam, WnLParam lParam) { return relayMouse(WN_WM_LBUTTONUP, wParam, lParam); }
WnResult RcCWnd::OnMouseMove(WnWParam wParam, WnLParam lParam) { return relayMouse(WN_WM_MOUSEMOVE, wParam, lParam); }

// Only this window's own timer reaches the widget. OnTimer ends the handling by returning 0; any
// other result goes on to the default procedure.
WnResult RcCWnd::OnTimerMessage(WnWParam wParam, WnLParam lParam) {
    if (m_timer && wParam == m_timer) {
        RcApplication *app = RfApp();
        RcWidget *w = app ? app->WidgetFromWinObject(this) : nullptr;
        if (auto *timed = dynamic_cast<RcWidgetCWnd *>(w))
            if (timed->OnTimer() == 0) return 0;
    }
    return DefWindowProc(WN_WM_TIMER, wParam, lParam);
}

WnResult RcCWnd::OnDestroyMessage(WnWParam, WnLParam) {
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    // Inside a framework dialog, frame or container the parent removes and
    // destroys the widget; otherwise the widget goes here.
    RcApplication *app = RfApp();
    bool toParent = false;
    // Climbs through all ancestors until one qualifies; windows without a permanent wrapper are
    // passed over.
    for (WnWindow a = WnGetParent(m_hWnd); a && app && !toParent; a = WnGetParent(a)) {
        WcWnd *o = WcWnd::FromHandlePermanent(a);
        if (!o) continue;
        // A control inside a plain control (11) inside a container (12) passes the first ancestor
        // and settles on the second.
        if (app->DialogFromWinObject(o) || app->FrameFromWinObject(o)) toParent = true;
        else if (RcWidget *w = app->WidgetFromWinObject(o))
            toParent = w->GetBaseType() == 12 || w->GetBaseType() == 13;
    }
    if (toParent) RfSendGenMsgToParent(this, RFM_ID_DESTROYWIDGET, (RtMessageValue)this, 0, 0, 0);
    else if (app) app->DestroyWidgetOfWindow(this);
    m_created = 0;
    return Default();
}

// The window's end frees its wrapper, so the object must come from new and pointers to it end
// here.
void RcCWnd::PostNcDestroy() { delete this; }

bool RcCWnd::OnCommand(WnWParam wParam, WnLParam lParam) {
    // The high word is 0 for a menu command and 1 for an accelerator: 0x00010519 is accelerator
    // command 1305. Other control notifications are not passed down.
    const int code = WN_HIWORD(wParam);
    if (m_forwardCommands && (code == 0 || code == 1))
        for (WnWindow c : childrenOf(m_hWnd)) WnSendMessage(c, WN_WM_COMMAND, wParam, lParam);
    return WcWnd::OnCommand(wParam, lParam);
}

// A bit named in both masks ends up set. With remove 0x30000 and add 0x20000, dropping goes off
// and background painting on; the base class still receives both masks.
RtStatus RcCWnd::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if ((remove | add) & 0x10000) m_acceptDrop = (add & 0x10000) ? 1 : 0;
    if ((remove | add) & 0x20000) m_paintBackground = (add & 0x20000) ? 1 : 0;
    return RcMsgMap::RFM_ModifyStyle(remove, add);
}

RtStatus RcCWnd::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    if (controlId != ENABLE_TIMER) return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    // The pointer argument carries the interval in milliseconds: 500 starts a half-second timer,
    // while 0 or less just leaves the old one stopped.
    const intptr_t ms = (intptr_t)value;
    if (ms > 0 && m_hWnd) m_timer = SetTimer(TIMER_ID, (uint32_t)ms);
    return 0;
}

// The first child with a widget answers for the window, and its status is returned even if a later
// child could have done better.
RtStatus RcCWnd::RFM_GetValue(uint32_t id, RtData *value) {
    if (!m_forwardQueries || !m_hWnd) return 2;
    RcApplication *app = RfApp();
    for (WnWindow c : childrenOf(m_hWnd)) {
        WcWnd *o = WcWnd::FromHandlePermanent(c);
        if (RcWidget *w = o && app ? app->WidgetFromWinObject(o) : nullptr) return w->GetValue(id, value);
    }
    return 2;
}

RtStatus RcCWnd::RFM_GetControl(uint32_t id, void **control) {
    if (!m_forwardQueries || !m_hWnd) return 2;
    RcApplication *app = RfApp();
    for (WnWindow c : childrenOf(m_hWnd)) {
        WcWnd *o = WcWnd::FromHandlePermanent(c);
        if (RcWidget *w = o && app ? app->WidgetFromWinObject(o) : nullptr) return w->GetControl(id, control);
    }
    return 2;
}

RtStatus RfCreateControlWindow(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(11);
    auto *w = new RcCWnd;
    if (!w) return NO_MEMORY;
    if (!w->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete w;
        return REFUSED;
    }
    w->SetWindowText(name ? name : "");
    widget->SetWindow(w);
    return 0;
}
