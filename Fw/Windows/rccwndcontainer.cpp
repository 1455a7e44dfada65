// rccwndcontainer.cpp - the window of a container widget (base kind 12): a
// child window that lays out its widgets while it is active, tells its
// handler when it is sized and when it goes, and its create function.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint16_t KIND_CONTAINER = 12;
constexpr uint32_t WM_SETMESSAGESTRING = 0x0362, WM_POPMESSAGESTRING = 0x0375, WM_ENTERIDLE = 0x0121;
constexpr uint32_t MSGF_MENU = 2;
constexpr uint64_t STYLE_AUTO_PAINT = 0x40000000;

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcCWndContainer, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_CREATE, OnCreateMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WN_WM_ERASEBKGND, OnEraseBkgndMessage)
    WC_ON_MESSAGE(WN_WM_PARENTNOTIFY, OnParentNotifyMessage)
    WC_ON_MESSAGE(WN_WM_SETFOCUS, OnSetFocusMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnCloseMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
    WC_ON_MESSAGE(WM_SETMESSAGESTRING, OnSetMessageString)
    WC_ON_MESSAGE(WM_POPMESSAGESTRING, OnPopMessageString)
    WC_ON_MESSAGE(WM_ENTERIDLE, OnEnterIdleMessage)
WC_END_MESSAGE_MAP()

RcCWndContainer::RcCWndContainer(uint64_t style) : RcBaseWnd(style, 2) {}

RcCWndContainer::~RcCWndContainer() = default;

RtStatus RcCWndContainer::InitWidget() { return InitBase(); }

// The tool bars are arranged first because the layout gets only the rectangle they leave. The two
// statuses are combined with OR, so a failure bit from either survives. Without a manager or
// window, or while inactive, nothing is done and 0 is returned.
RtStatus RcCWndContainer::ReDraw(int repaint) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive() || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    RtStatus status = ArrangeToolBars(&client, 0);
    return status | m_wndMgr->ReDraw(&client, repaint);
}

// The flag is a copy of the style bit that OnPaintMessage reads. When both masks name the bit,
// adding wins; the base class gets the masks unchanged.
RtStatus RcCWndContainer::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if ((remove | add) & STYLE_AUTO_PAINT) m_autoPaint = (add & STYLE_AUTO_PAINT) ? 1 : 0;
    return RcBaseWnd::RFM_ModifyStyle(remove, add);
}

WnResult RcCWndContainer::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

// Returning -1 from WM_CREATE makes Windows destroy the new window and fail the creation, so
// Create reports false to RfCreateContainerWindow. A status without bit 0x2 does not stop the
// window.
WnResult RcCWndContainer::OnCreateMessage(WnWParam, WnLParam) {
    if (Default() == -1) return -1;
    // Without its layout the window cannot be.
    if (InitWidget() & 0x2) return -1;
    m_toolTip.ToolTipCreate(this);
    return 0;
}

// The layout runs before the handler is told, so the handler finds the children already placed.
// The low word is the width and the high word the height: 0x01E00280 reports 640 by 480.
WnResult RcCWndContainer::OnSizeMessage(WnWParam, WnLParam lParam) {
    WnResult r = Default();
    ReDraw(1);
    if (IsActive())
        if (RcHandler *handler = GetHandler()) handler->OnWindowSize(this, WN_LOWORD(lParam), WN_HIWORD(lParam));
    return r;
}

// With auto paint the client area is filled with the face colour; then the
// layout draws its decorations in what the tool bars leave, on the paint
// context (so clipped to the update region and validating it).
WnResult RcCWndContainer::OnPaintMessage(WnWParam, WnLParam) {
    return PaintContainer(m_autoPaint != 0);
}

// For this message wParam holds the device context. A result of 1 tells Windows that the
// background is done; otherwise the default erasing takes place.
WnResult RcCWndContainer::OnEraseBkgndMessage(WnWParam wParam, WnLParam) {
    if (OnEraseBkgnd(WcDC::FromHandle(reinterpret_cast<WnDc>(wParam)))) return 1;
    return Default();
}

WnResult RcCWndContainer::OnParentNotifyMessage(WnWParam wParam, WnLParam lParam) {
    BaseWndOnParentNotify(wParam, lParam);
    return 0;
}

WnResult RcCWndContainer::OnSetFocusMessage(WnWParam, WnLParam) {
    WnResult r = Default();
    if (RcApplication *app = RfApp()) app->UpdateControls();
    return r;
}

// PrepareClose has to come first, since the default handling of WM_CLOSE destroys the window.
WnResult RcCWndContainer::OnCloseMessage(WnWParam, WnLParam) {
    PrepareClose();
    return Default();
}

// The handler hears of the end here while the handle and the child windows still exist;
// PostNcDestroy calls it again once they are gone.
WnResult RcCWndContainer::OnDestroyMessage(WnWParam, WnLParam) {
    if (RcHandler *handler = GetHandler()) handler->OnPreDestroyWindow();
    return Default();
}

// With a handler, taking leave of the widget is the handler's task; otherwise the application is
// asked to drop the binding. The delete must stay last, as both paths still use this object.
void RcCWndContainer::PostNcDestroy() {
    if (RcHandler *handler = GetHandler()) {
        handler->OnDestroyWidget(this);
    } else if (RcApplication *app = RfApp()) {
        // A widget still bound to the window forgets it.
        if (app->WidgetFromWinObject(this)) app->DestroyWidgetOfWindow(this);
    }
    // A window that failed its creation leaves the object to its creator.
    if (!m_inCreate) delete this;
}

// The children get menu and accelerator commands before the container's own handling, and only the
// latter decides the result.
bool RcCWndContainer::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int code = WN_HIWORD(wParam);
    if (m_forwardCommands && (code == 0 || code == 1) && m_hWnd) {
        const WnWindow first = WnGetWindow(m_hWnd, WN_GW_CHILD);
        for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) WnSendMessage(c, WN_WM_COMMAND, wParam, lParam);
    }
    return WcWnd::OnCommand(wParam, lParam);
}

bool RcCWndContainer::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    const auto *header = reinterpret_cast<const WnNmHdr *>(lParam);
    // Notification codes are negative numbers kept in an unsigned field, hence the signed cast.
    // Command ids fit in 16 bits; a larger idFrom can be a window handle, which has no command
    // text.
    if (header && (int32_t)header->code == WN_TTN_NEEDTEXT && header->idFrom <= 0xFFFF) {
        const WnResult r = OnNotifyMessage(wParam, lParam);
        if (result) *result = r;
        return true;
    }
    if (header && (int32_t)header->code == WN_TBN_DROPDOWN) {
        // A drop-down button of a tool bar: the handler gets the press.
        const auto *tb = reinterpret_cast<const WnNmToolbar *>(lParam);
        RtStatus status = 0;
        if (RcHandler *handler = GetHandler()) {
            // A sender that has no permanent wrapper or is not an RcBar gives a null bar here.
            auto *bar = dynamic_cast<RcBar *>(WcWnd::FromHandlePermanent(header->hwndFrom));
            RcToolBar wrapper(static_cast<void *>(bar));
            status = handler->OnButtonPress(wrapper, (uint32_t)tb->iItem);
        }
        if (result) *result = (WnResult)status;
        return true;
    }
    return WcWnd::OnNotify(wParam, lParam, result);
}

WnResult RcCWndContainer::OnNotifyMessage(WnWParam, WnLParam lParam) { return ToolTipText(lParam); }

// The sender gets back the id shown before: with 5 on display, a request for 7 returns 5 and
// leaves both members at 7.
WnResult RcCWndContainer::OnSetMessageString(WnWParam wParam, WnLParam) {
    const uint32_t id = (uint32_t)wParam;
    ShowPromptText(id);
    const uint32_t previous = m_shownMessage;
    m_trackedMessage = m_shownMessage = id;
    return (WnResult)previous;
}

WnResult RcCWndContainer::OnPopMessageString(WnWParam wParam, WnLParam lParam) {
    return OnSetMessageString(wParam, lParam);
}

// Catches up when the tracked id has moved away from the shown one while a menu is open.
// Afterwards the two are equal, so further idle messages do not redraw the text.
WnResult RcCWndContainer::OnEnterIdleMessage(WnWParam wParam, WnLParam lParam) {
    if (wParam == MSGF_MENU && m_trackedMessage != m_shownMessage) OnSetMessageString(m_trackedMessage, 0);
    return Default();
}

RtStatus RfCreateContainerWindow(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTAINER);
    // The style is read from the widget at this moment, so options set on it before the create
    // call reach the window's constructor.
    auto *w = new RcCWndContainer(widget->GetStyle());
    if (!w) return NO_MEMORY;
    // While this is set, PostNcDestroy does not delete the object. Otherwise a creation refused in
    // WM_CREATE would free it there, and the delete below would free it again.
    w->SetInCreate(1);
    const bool made =
        w->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId);
    w->SetInCreate(0);
    if (!made) {
        delete w;
        return REFUSED;
    }
    if (widget->GetStyle() & RC_BWSTYLE_STATUSBAR) w->ShowStatusBar(1);
    w->SetWindowText(name ? name : "");
    widget->SetWindow(w);
    return 0;
}
