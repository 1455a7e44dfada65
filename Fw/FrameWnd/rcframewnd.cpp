// rcframewnd.cpp - the window of a framework frame: the frame states of
// its style, the routing of commands and tool-bar clicks to its handler,
// status-bar prompts and tool tips, the order of closing and destruction,
// and the create function of the basic frame kind.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint64_t STYLE_TOP_MOST = 0x10, STYLE_RESIZABLE = 0x20, STYLE_NO_MOVE = 0x80;
constexpr uint64_t STYLE_CHILD = 0x8, STYLE_STATUS_BAR = 0x80000, STYLE_MENUS = 0x400000;
constexpr uint32_t CONTROL_TOOLBAR_DOCKING = 0x30000;
constexpr uint32_t FRAME_RESOURCE = 500;
constexpr uint32_t LOADED_FRAME_STYLE = 0xCF8000;
// The buffer for a prompt starts zeroed and the load is told one character fewer than it holds, so
// the last byte stays a terminator.
constexpr int TEXT_CAPACITY = 256;

}   // namespace

// Made by class, a frame takes the framework style 0xA10021.
WcObject *RcFrameWnd::CreateObject() { return new RcFrameWnd; }
WC_IMPLEMENT_RUNTIMECLASS(RcFrameWnd, WcFrameWnd, 0xFFFFu, &RcFrameWnd::CreateObject)

WC_BEGIN_MESSAGE_MAP(RcFrameWnd, WcFrameWnd)
    WC_ON_MESSAGE(WN_WM_WINDOWPOSCHANGING, OnWindowPosChangingMessage)
    WC_ON_MESSAGE(WN_WM_MOVE, OnMoveMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnFrameSizeMessage)
    WC_ON_MESSAGE(WN_WM_MENUSELECT, OnFrameMenuSelectMessage)
    WC_ON_MESSAGE(WN_WM_INITMENU, OnInitMenuMessage)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_PARENTNOTIFY, OnParentNotifyMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnFrameDestroyMessage)
    WC_ON_MESSAGE(WN_WM_CREATE, OnCreateMessage)
    WC_ON_MESSAGE(WN_WM_SETFOCUS, OnSetFocusMessage)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnRButtonDownMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnFrameCloseMessage)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WC_WM_SETMESSAGESTRING, OnFrameSetMessageString)
    WC_ON_MESSAGE(WC_WM_POPMESSAGESTRING, OnFramePopMessageString)
    WC_ON_MESSAGE(WN_WM_ERASEBKGND, OnEraseBkgndMessage)
WC_END_MESSAGE_MAP()

RcFrameWnd::RcFrameWnd(uint64_t style) : RcBaseWnd(style, 1) {}

RcFrameWnd::~RcFrameWnd() = default;

// Does nothing until the frame has a layout manager, is active and has a window. The tool bars are
// arranged first and get the client rectangle by pointer, so a change they make to it reaches the
// layout. The two statuses are or-ed: the result is 0 only when both calls returned 0.
RtStatus RcFrameWnd::ReDraw(int flag) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive() || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    const RtStatus status = ArrangeToolBars(&client, flag);
    return status | m_wndMgr->ReDraw(&client, flag);
}

// A bit in both masks counts as added, since each branch tests add alone. For example, remove 0x80
// and add 0x80 leaves movement disabled. Without a window only m_movementDisabled and the base
// class's own handling take effect.
RtStatus RcFrameWnd::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    const uint64_t changed = remove | add;
    if (changed & STYLE_NO_MOVE) m_movementDisabled = (add & STYLE_NO_MOVE) ? 1 : 0;
    if ((changed & STYLE_RESIZABLE) && m_hWnd) {
        if (add & STYLE_RESIZABLE) {
            // A change to the border style shows only once the frame is recalculated, hence the
            // frame-changed flag on each call.
            WcWnd::ModifyStyle(0, WN_WS_THICKFRAME, WN_SWP_FRAMECHANGED);
            WcWnd::ModifyStyle(0, WN_WS_MAXIMIZEBOX, WN_SWP_FRAMECHANGED);
        } else {
            WcWnd::ModifyStyle(WN_WS_THICKFRAME, 0, WN_SWP_FRAMECHANGED);
            WcWnd::ModifyStyle(WN_WS_MAXIMIZEBOX, 0, WN_SWP_FRAMECHANGED);
        }
        // Comes after both style changes, so that the new status bar is made for a frame that
        // already has its final border.
        if (m_statusBar) ReCreateStatusBar();
    }
    if ((changed & STYLE_TOP_MOST) && m_hWnd) {
        // Only the place in the z-order changes: the frame keeps both its
        // position and its size.
        SetWindowPos((add & STYLE_TOP_MOST) ? WN_HWND_TOPMOST : WN_HWND_NOTOPMOST, 0, 0, 0, 0,
                     WN_SWP_NOMOVE | WN_SWP_NOSIZE);
    }
    return RcBaseWnd::RFM_ModifyStyle(remove, add);
}

RtStatus RcFrameWnd::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    RcResourceGuard guard;
    // For this control the value pointer carries the docking flags themselves and is not
    // dereferenced. Without a tool-bar manager the request is answered with 0 and does not go on
    // to the base class.
    if (id == CONTROL_TOOLBAR_DOCKING)
        return m_toolBarMgr ? m_toolBarMgr->SetToolBarDocking((uint32_t)(uintptr_t)value) : 0;
    return RcBaseWnd::RFM_ModifyControl(id, value, passOn);
}

RtStatus RcFrameWnd::OnButtonPress(RcBar *bar, uint32_t command) {
    RcResourceGuard guard;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    // The wrapper lives on the stack for this one call, so a handler must not keep its address.
    RcToolBar wrapper(bar);
    return handler->OnButtonPress(wrapper, command);
}

WnResult RcFrameWnd::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

WnResult RcFrameWnd::OnCreateMessage(WnWParam, WnLParam) {
    // The base creation runs first, and either failure returns -1, which makes the system abandon
    // the window. The tool tip is made last because it needs the finished frame as its owner.
    if (Default() == -1) return -1;
    if (InitBase() & 0x2) return -1;
    // Commands without a handler stay enabled: the frame's handler takes
    // them (OnMenuPress).
    m_bAutoMenuEnable = false;
    m_toolTip.ToolTipCreate(this);
    return 0;
}

WnResult RcFrameWnd::OnWindowPosChangingMessage(WnWParam, WnLParam lParam) {
    // The system reads the structure back after this message, so adding the no-move flag before
    // the default handling stops the move while a size change in the same request still goes
    // through.
    if (m_movementDisabled)
        if (auto *pos = reinterpret_cast<WnWindowPos *>(lParam)) pos->flags |= WN_SWP_NOMOVE;
    return Default();
}

WnResult RcFrameWnd::OnMoveMessage(WnWParam, WnLParam lParam) {
    const WnResult r = Default();
    // The coordinates are taken as signed words: a frame partly left of the screen has a low word
    // such as 0xFFF0, which must reach the handler as -16 and not as 65520.
    if (RcHandler *handler = GetHandler())
        handler->OnWindowMove(this, WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam));
    return r;
}

WnResult RcFrameWnd::OnFrameSizeMessage(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // The layout runs before the handler is told, so OnWindowSize finds the panes already placed
    // for the new size. The handler hears of it only while the frame is active.
    ReDraw(1);
    if (IsActive())
        if (RcHandler *handler = GetHandler()) handler->OnWindowSize(this, WN_LOWORD(lParam), WN_HIWORD(lParam));
    return r;
}

WnResult RcFrameWnd::OnFrameMenuSelectMessage(WnWParam wParam, WnLParam lParam) {
    // The class framework's prompt tracking, then the handler.
    const WnResult r = OnMenuSelectMessage(wParam, lParam);
    if (RcHandler *handler = GetHandler()) {
        RcMenu menu(WcMenu::FromHandle(reinterpret_cast<WnMenu>(lParam)));
        handler->OnMenuSelect(WN_LOWORD(wParam), WN_HIWORD(wParam), menu);
    }
    return r;
}

WnResult RcFrameWnd::OnInitMenuMessage(WnWParam wParam, WnLParam) {
    auto handle = reinterpret_cast<WnMenu>(wParam);
    if (!handle) return 0;
    // The handler may end the frame: nothing of it is read after that.
    const WnWindow self = m_hWnd;
    if (RcHandler *handler = GetHandler()) {
        RcMenu menu(WcMenu::FromHandle(handle));
        handler->OnInitMenu(menu);
        if (!WnIsWindow(self) || WcWnd::FromHandlePermanent(self) != this) return 0;
    }
    // A frame that cannot move offers no Move.
    if (m_movementDisabled) WnEnableMenuItem(handle, WN_SC_MOVE, WN_MF_BYCOMMAND | WN_MF_GRAYED);
    return 0;
}

WnResult RcFrameWnd::OnParentNotifyMessage(WnWParam wParam, WnLParam lParam) {
    BaseWndOnParentNotify(wParam, lParam);
    return 0;
}

WnResult RcFrameWnd::OnFrameDestroyMessage(WnWParam wParam, WnLParam lParam) {
    // The handler is told before the base class tears anything down, while the frame and its
    // children still exist. PostNcDestroy tells it a second time through OnDestroyFrame, when the
    // window is gone.
    if (RcHandler *handler = GetHandler()) handler->OnPreDestroyWindow();
    return OnDestroyMessage(wParam, lParam);
}

WnResult RcFrameWnd::OnSetFocusMessage(WnWParam, WnLParam) {
    const WnResult r = Default();
    if (RcApplication *app = RfApp()) app->UpdateControls();
    return r;
}

WnResult RcFrameWnd::OnRButtonDownMessage(WnWParam, WnLParam) {
    // The default handling comes first, because the tool-bar menu may run its own message loop
    // before it returns.
    const WnResult r = Default();
    if (m_toolBarMgr) m_toolBarMgr->OnToolBarMenu();
    return r;
}

WnResult RcFrameWnd::OnFrameCloseMessage(WnWParam wParam, WnLParam lParam) {
    // Closed, the frame lays out and updates nothing more.
    PrepareClose();
    RcApplication *app = RfApp();
    // The frame object, where the application knows one for this window, hears of the close before
    // the base class acts on it. Without an application only the base class's closing runs.
    if (RcFrameWindow *frame = app ? app->FrameFromWinObject(this) : nullptr) frame->OnClose();
    return OnCloseMessage(wParam, lParam);
}

WnResult RcFrameWnd::OnPaintMessage(WnWParam, WnLParam) {
    return PaintContainer(false);
}

WnResult RcFrameWnd::OnEraseBkgndMessage(WnWParam, WnLParam) {
    // The paint covers the whole client area.
    return 1;
}

WnResult RcFrameWnd::OnFrameSetMessageString(WnWParam wParam, WnLParam) {
    const uint32_t id = (uint32_t)wParam;
    const uint32_t previous = m_nIDLastMessage;
    WcWnd *bar = GetMessageBar();
    // An id of 0 leaves the text on the bar as it is but is still recorded below as the last
    // message.
    if (id && bar) {
        char text[TEXT_CAPACITY] = {};
        RfAfxLoadString((int)id, text, TEXT_CAPACITY - 1);
        // A command's string holds the prompt, a newline and then the tool-tip text. From "Open a
        // file\nOpen" only "Open a file" goes to the status bar.
        if (char *nl = std::strchr(text, '\n')) *nl = '\0';
        bar->SetWindowText(text);
    }
    // Both ids are set together, and the id from before is returned, as callers of this message
    // expect.
    m_nIDTracking = m_nIDLastMessage = id;
    return (WnResult)previous;
}

WnResult RcFrameWnd::OnFramePopMessageString(WnWParam wParam, WnLParam lParam) {
    return OnFrameSetMessageString(wParam, lParam);
}

bool RcFrameWnd::OnCommand(WnWParam wParam, WnLParam lParam) {
    // The handler may end the frame: only locals after the routing.
    WnWindow self = m_hWnd;
    const bool routed = WcFrameWnd::OnCommand(wParam, lParam);
    // Only menu commands reach OnMenuPress: an accelerator has 1 in the high word and a control
    // passes its window in lParam. The result of the routing does not matter here, so a command
    // that the routing took is still reported to the handler.
    if (WN_HIWORD(wParam) == 0 && lParam == 0 && WnIsWindow(self) && WcWnd::FromHandlePermanent(self) == this)
        if (RcHandler *handler = GetHandler()) handler->OnMenuPress(WN_LOWORD(wParam));
    return routed;
}

bool RcFrameWnd::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    const auto *header = reinterpret_cast<const WnNmHdr *>(lParam);
    if (!header) return WcFrameWnd::OnNotify(wParam, lParam, result);
    // A press on a button's drop-down arrow goes to the handler as an ordinary button press with
    // the button's command id. Without a handler the answer is 0, and the notification still
    // counts as handled.
    if ((int32_t)header->code == WN_TBN_DROPDOWN) {
        RcHandler *handler = GetHandler();
        WnResult r = 0;
        if (handler) {
            const auto *info = reinterpret_cast<const WnNmToolbar *>(lParam);
            auto *bar = dynamic_cast<RcBar *>(WcWnd::FromHandlePermanent(header->hwndFrom));
            RcToolBar wrapper(bar);
            r = (WnResult)handler->OnButtonPress(wrapper, (uint32_t)info->iItem);
        }
        if (result) *result = r;
        return true;
    }
    // idFrom can hold a window handle instead of a command id. Values too large for an id go to
    // the base class.
    if ((int32_t)header->code == WN_TTN_NEEDTEXT && header->idFrom <= 0xFFFF) {
        const WnResult r = ToolTipText(lParam);
        if (result) *result = r;
        return true;
    }
    return WcFrameWnd::OnNotify(wParam, lParam, result);
}

void RcFrameWnd::PostNcDestroy() {
    // The handler is told even when creation failed, because the test for that guards only the
    // base call, which may delete the object.
    if (RcHandler *handler = GetHandler()) handler->OnDestroyFrame();
    // A window that failed its creation leaves the object to its creator.
    if (!m_inCreate) WcFrameWnd::PostNcDestroy();
}

RtStatus RfCreateFrameBasic(RcBaseWindow *frame, WcWnd *parent, const char *title, uint64_t style, uint32_t) {
    RcResourceGuard guard;
    if (!frame) return REFUSED;
    auto *w = new RcFrameWnd(style);
    if (!w) return NO_MEMORY;
    // Set before any window exists: if creation fails halfway, PostNcDestroy then leaves the
    // object alone, and the delete below is the only one.
    w->SetInCreate(1);
    bool made;
    if (style & STYLE_MENUS) {
        made = w->LoadFrame(FRAME_RESOURCE, LOADED_FRAME_STYLE, nullptr);
        if (made) w->SetWindowText(title ? title : "");
    } else {
        // The window starts with an empty rectangle, so its real place and size have to be set
        // later by whoever shows it.
        const uint32_t windowStyle = (style & STYLE_CHILD) ? (WN_WS_CHILD | WN_WS_OVERLAPPEDWINDOW) : WN_WS_OVERLAPPEDWINDOW;
        made = w->Create(title ? title : "", windowStyle, WnRect{0, 0, 0, 0}, parent, 0, WN_WS_EX_APPWINDOW);
    }
    w->SetInCreate(0);
    if (!made) {
        delete w;
        return REFUSED;
    }
    if (style & STYLE_STATUS_BAR) w->ShowStatusBar(1);
    // The window is handed over last, so a refused creation leaves the caller's frame without a
    // pointer to a deleted object.
    frame->SetWindow(w);
    return 0;
}
