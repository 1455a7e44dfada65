// rcbar.cpp - the framework's tool bar: a click on a button becomes a call
// of the handled window's handler, and the bar runs its tool tips and
// fly-by status texts itself, since the windows it sits in (dialogs,
// widgets, frames inside a host program) have no message loop that would
// pre-translate its messages.
//
// Every mouse, non-client mouse and key message of a bar is handled and
// then pre-translated by the bar (ProcessMessage). The pre-translation
// ends in dialog-message processing, which delivers the message to the bar
// a second time; that second delivery is recognised by m_in_pretranslate
// and dropped.
#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"

namespace {

constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus REFUSED = 0x40000002;

constexpr uintptr_t TIMER_SHOW_STATUS = 0xE000;   // fly-by text after a rest
constexpr uintptr_t TIMER_CLEAR_STATUS = 0xE001;  // fly-by text cleared once the mouse left
constexpr uint32_t SHOW_DELAY_MS = 300;
constexpr uint32_t CLEAR_DELAY_MS = 200;
constexpr int VK_LEFT_BUTTON = 0x01;
// Sent with WC_WM_POPMESSAGESTRING to bring back the idle text; it shares its number with
// TIMER_CLEAR_STATUS but has nothing to do with the timer.
constexpr uint32_t IDLE_PROMPT = 0xE001;

// The non-client messages come in threes (down, up, double click) for the left, right and middle
// button, so adding 3 or 6 to a left-button message gives the right or middle one.
bool isInput(uint32_t m) {
    return (m >= WN_WM_MOUSEMOVE && m <= WN_WM_MBUTTONDBLCLK) ||
           (m >= WN_WM_NCMOUSEMOVE && m <= WN_WM_NCLBUTTONDBLCLK + 6) || m == WN_WM_KEYDOWN || m == WN_WM_KEYUP;
}

// Double clicks count as presses, since Windows sends them in place of the second button-down.
bool isButtonDown(uint32_t m) {
    return m == WN_WM_LBUTTONDOWN || m == WN_WM_RBUTTONDOWN || m == WN_WM_MBUTTONDOWN ||
           m == WN_WM_LBUTTONDBLCLK || m == WN_WM_RBUTTONDBLCLK || m == WN_WM_MBUTTONDBLCLK ||
           m == WN_WM_NCLBUTTONDOWN || m == WN_WM_NCLBUTTONDBLCLK || m == WN_WM_NCLBUTTONDOWN + 3 ||
           m == WN_WM_NCLBUTTONDBLCLK + 3 || m == WN_WM_NCLBUTTONDOWN + 6 || m == WN_WM_NCLBUTTONDBLCLK + 6;
}

bool isButtonUp(uint32_t m) {
    return m == WN_WM_LBUTTONUP || m == WN_WM_RBUTTONUP || m == WN_WM_MBUTTONUP || m == WN_WM_NCLBUTTONUP ||
           m == WN_WM_NCLBUTTONUP + 3 || m == WN_WM_NCLBUTTONUP + 6;
}

bool isMouse(uint32_t m) {
    return (m >= WN_WM_MOUSEMOVE && m <= WN_WM_MBUTTONDBLCLK) || (m >= WN_WM_NCMOUSEMOVE && m <= WN_WM_NCLBUTTONDBLCLK + 6);
}

bool isClientMouse(uint32_t m) { return m >= WN_WM_MOUSEMOVE && m <= WN_WM_MBUTTONDBLCLK; }

// A negative key state means the key is down; the three codes are the left, right and middle mouse
// buttons.
bool anyButtonDown() {
    return (WnGetKeyState(0x01) < 0) || (WnGetKeyState(0x02) < 0) || (WnGetKeyState(0x04) < 0);
}

// The part of a command's text after its first newline (the tool tip),
// or all of it.
const char *tipOf(const char *text) {
    // "Open a file\nOpen" gives "Open"; a text without a newline is returned whole.
    const char *nl = std::strchr(text, '\n');
    return nl ? nl + 1 : text;
}

// Shared by all bars. ToolHitTest stores its address in the tool info, so it has to outlive the
// call that fills it.
char g_tipText[128];

RtStatus startBars() { return RcBar::InitialiseToolBars(); }
RtStatus stopBars() { return RcBar::TerminateToolBars(); }

// The tool bars' hidden window is made while the application starts and
// destroyed when it ends.
const RcStartupStep g_barStep{"tool bars", startBars, stopBars};
// The constructor registers the step while static objects are being initialised. It stands after
// g_barStep because it passes on that object's address.
const struct BarStepRegistration {
    BarStepRegistration() { RfAddStartupStep(&g_barStep); }
} g_barStepRegistration;

}   // namespace

WcWnd *RcBar::m_frame_wnd = nullptr;
WnWindow RcBar::m_old_owner = nullptr;
WnWindow RcBar::m_old_parent = nullptr;
// Set to 1 by ProcessMessage around the pre-translation and put back to 0 by WindowProc when the
// second delivery arrives.
int RcBar::m_in_pretranslate = 0;
// One tips window serves all bars. It is made on first need and destroyed together with whichever
// bar goes first.
WnWindow RcBar::m_tooltip_ctrl = nullptr;
// Together with m_nLastHit this names the button last under the mouse; both parts are needed
// because different bars may use the same command id.
WnWindow RcBar::m_pLastHit = nullptr;
int RcBar::m_nLastHit = -1;
// The one tool currently registered with the tips window; a cbSize of 0 means there is none.
WnToolInfo RcBar::m_lastInfo{};
int RcBar::m_nLastStatus = -1;

// Mouse and key input has no entries here because WindowProc takes it before the map is consulted.
WC_BEGIN_MESSAGE_MAP(RcBar, CToolBarEx)
WC_ON_MESSAGE(WN_WM_TIMER, OnBarTimerMessage)
WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
WC_ON_MESSAGE(WN_WM_MOVE, OnMoveMessage)
WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnGetDlgCodeMessage)
WC_END_MESSAGE_MAP()

RcBar::RcBar(WcWnd *window, uint32_t type, const WcString *name, RcToolBarMgr *manager)
    : m_window(window), m_type(type), m_name(name ? name->GetString() : ""), m_manager(manager) {}

RcBar::~RcBar() {
    if (m_pLastHit && m_pLastHit == m_hWnd) {
        m_pLastHit = nullptr;
        m_nLastHit = -1;
    }
}

// ----------------------------------------------------------- hidden frame

RtStatus RcBar::InitialiseToolBars() {
    RcResourceGuard guard;
    // A repeated call keeps the window that is already there.
    if (m_frame_wnd) return 0;
    m_frame_wnd = new (std::nothrow) WcWnd;
    if (!m_frame_wnd) return NO_MEMORY;
    if (!m_frame_wnd->CreateEx(0x40000, nullptr, "Bar Window", WN_WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, 0)) {
        delete m_frame_wnd;
        m_frame_wnd = nullptr;
        return REFUSED;
    }
    return 0;
}

RtStatus RcBar::TerminateToolBars() {
    RcResourceGuard guard;
    if (!m_frame_wnd) return 0;
    m_frame_wnd->DestroyWindow();
    // A plain WcWnd does not delete itself with its window as an RcBar does, so the object is
    // freed by hand.
    delete m_frame_wnd;
    m_frame_wnd = nullptr;
    return 0;
}

WcWnd *RcBar::GetHandledWindow() {
    // A bar made for a window answers with that window; otherwise the RcToolBar object it belongs
    // to is asked.
    if (m_window) return m_window;
    return m_toolBar ? m_toolBar->GetHandledWindow() : nullptr;
}

void RcBar::StartFrameWnd() {
    m_old_owner = nullptr;
    if (m_type != RC_BAR_FRAME && m_type != RC_BAR_WIDGET && m_type != RC_BAR_DIALOG) return;
    if (!m_window || !m_window->m_hWnd || !m_frame_wnd) return;
    // The handled window's owner is remembered; the hidden window stands
    // in for it while the bar pre-translates.
    WnWindow owner = WnGetWindow(m_window->m_hWnd, WN_GW_OWNER);
    m_old_owner = owner ? owner : WnGetParent(m_window->m_hWnd);
    m_old_parent = m_frame_wnd->m_hWnd;
}

void RcBar::EndFrameWnd() {
    m_old_parent = nullptr;
    m_old_owner = nullptr;
}

// -------------------------------------------------------------- messages

WnResult RcBar::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!isInput(message)) return CToolBarEx::WindowProc(message, wParam, lParam);
    // This test has to precede the dispatch below. Otherwise the control would act on the same
    // input twice and ProcessMessage would be entered again from within itself.
    if (m_in_pretranslate) {
        // The second delivery of a message the bar pre-translates.
        m_in_pretranslate = 0;
        return 0;
    }
    // These three call the default handling themselves, because they have work to do before or
    // after it.
    switch (message) {
    case WN_WM_LBUTTONDOWN: return OnLButtonDown(wParam, lParam);
    case WN_WM_LBUTTONUP: return OnLButtonUp(wParam, lParam);
    case WN_WM_LBUTTONDBLCLK: return OnLButtonDblClk(wParam, lParam);
    default: break;
    }
    // Hot tracking for mouse moves, the default for the rest.
    const WnResult r = CToolBarEx::WindowProc(message, wParam, lParam);
    if (m_hWnd) ProcessMessage(message, wParam, lParam);
    return r;
}

WnResult RcBar::OnLButtonDown(WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    const int hit = ButtonAt(point, true);
    // The button is noted before the default handling runs; OnLButtonUp later needs the id to
    // decide whether the release completes a press.
    if (hit >= 0) {
        m_pressedId = GetItemID(hit);
        m_pressed = 1;
    }
    // On a bar that is not dynamic, a press beside the buttons ends here and reaches neither the
    // control nor the status texts.
    if (!m_dynamic && hit < 0) return 0;
    // OnMoveMessage sets this again if the bar is moved while the press is being handled; the bar
    // and the handled window are then redrawn.
    m_moved = 0;
    const WnResult r = Default();
    if (!m_hWnd) return r;
    ProcessMessage(WN_WM_LBUTTONDOWN, wParam, lParam);
    if (m_moved && m_hWnd) {
        Invalidate();
        if (RcBaseWnd *base = RfBaseWndFromWinObject(GetHandledWindow())) base->ReDraw(1);
    }
    return r;
}

// A press is delivered when the button went down on a tool bar button, that button is still
// enabled, and the release falls inside its rectangle.
WnResult RcBar::OnLButtonUp(WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    const WnResult r = Default();
    if (!m_hWnd) return r;
    ProcessMessage(WN_WM_LBUTTONUP, wParam, lParam);
    if (!m_pressed || !m_hWnd) return r;
    const uint32_t id = m_pressedId;
    // Cleared before the checks, so a release that fails them does not leave a press pending for
    // the next one.
    m_pressed = 0;
    if (!SendMessage(WN_TB_ISBUTTONENABLED, id, 0)) return r;
    WnRect rect{0, 0, 0, 0};
    if (!SendMessage(WN_TB_GETRECT, id, (WnLParam)&rect)) return r;
    // The right and bottom edges are outside: for a button from 0 to 23, x = 22 counts and x = 23
    // does not.
    if (point.x < rect.left || point.x >= rect.right || point.y < rect.top || point.y >= rect.bottom) return r;
    // The handler may destroy the bar: nothing of it is touched after.
    DeliverPress(id);
    return r;
}

// No press is recorded here, so the release that follows a double click delivers nothing and a
// quick double click yields a single press.
WnResult RcBar::OnLButtonDblClk(WnWParam wParam, WnLParam lParam) {
    WnResult r = 0;
    if (m_dynamic) r = Default();
    if (m_hWnd) ProcessMessage(WN_WM_LBUTTONDBLCLK, wParam, lParam);
    return r;
}

RtStatus RcBar::DeliverPress(uint32_t id) {
    RcResourceGuard guard;
    WcWnd *handled = GetHandledWindow();
    // A press function replaces the handler route altogether and is called even when there is no
    // handled window, with null in its place.
    if (m_pressFunc) return m_pressFunc(handled, this, id);
    if (!handled) return 0;
    // Frames, dialogs and widgets alike: the handler of the handled
    // window's container part gets the press.
    RcBaseWnd *base = RfBaseWndFromWinObject(handled);
    RcHandler *handler = base ? base->GetHandler() : nullptr;
    if (!handler) return 0;
    if (m_toolBar) return handler->OnButtonPress(*m_toolBar, id);
    // Without an RcToolBar of its own the bar is wrapped for the length of this call, so the
    // handler must not keep a reference to the wrapper.
    RcToolBar wrapper(static_cast<void *>(this));
    return handler->OnButtonPress(wrapper, id);
}

// Rebuilds the message structure that a message loop would have supplied, with the present tick
// count and cursor position, and runs the pre-translation on it.
RtStatus RcBar::ProcessMessage(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!m_hWnd) return 0;
    StartFrameWnd();
    WnMessage msg{};
    msg.window = m_hWnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = WnGetTickCount();
    WnGetCursorPos(&msg.pt);
    // Goes from 0 to 1. If the message is sent back, WindowProc resets it to 0 and the test below
    // leaves it; if not, the test takes it back to 0.
    ++m_in_pretranslate;
    PreTranslateMessage(&msg);
    // A message that did not come back leaves nothing behind to drop.
    if (m_in_pretranslate > 0) --m_in_pretranslate;
    if (isButtonDown(message)) CancelToolTips(false);
    else if (isButtonUp(message) || message == WN_WM_KEYDOWN || message == WN_WM_KEYUP) CancelToolTips(true);
    EndFrameWnd();
    return 0;
}

// ------------------------------------------------------ tool tips, fly-by

WnWindow RcBar::ToolTipOwner(WnWindow window) {
    // Climbs from the window towards its outermost parent and stops at the nearest bar that has
    // tool tips on; the depth limit bounds the climb.
    for (int depth = 0; window && depth < 256; ++depth, window = WnGetParent(window)) {
        auto *bar = dynamic_cast<RcBar *>(WcWnd::FromHandlePermanent(window));
        if (bar && (bar->m_dwStyle & WC_CBRS_TOOLTIPS)) return window;
    }
    return nullptr;
}

// Returns the command id of the button, not its position, or -1. A button with id 0 counts as no
// hit, and info is written on a hit alone.
int RcBar::ToolHitTest(WnPoint point, WnToolInfo *info) const {
    const int hit = ButtonAt(point, false);
    if (hit < 0) return -1;
    const uint32_t id = GetItemID(hit);
    if (!id) return -1;
    if (info) {
        *info = WnToolInfo{};
        info->cbSize = sizeof(WnToolInfo);
        info->hwnd = m_hWnd;
        info->uId = id;
        GetItemRect(hit, &info->rect);
        info->lpszText = g_tipText;
    }
    return (int)id;
}

void RcBar::RelayToolTip(const WnMessage &msg) {
    if (!m_tooltip_ctrl) return;
    WnMessage copy = msg;
    WnPoint screen = msg.pt;
    WnWindow under = (WnWindow)WnSendMessage(m_tooltip_ctrl, WN_TTM_WINDOWFROMPOINT, 0, (WnLParam)&screen);
    if (under) copy.window = under;
    // The position has to be relative to the window the message now names. With client origins at
    // (100,50) and (110,60), the point (15,12) becomes (115,62) on screen and then (5,2).
    // Non-client messages already carry screen positions and are left as they are.
    if (isClientMouse(msg.message) && under && under != msg.window) {
        WnPoint p{WN_GET_X_LPARAM(msg.lParam), WN_GET_Y_LPARAM(msg.lParam)};
        WnClientToScreen(msg.window, &p);
        WnScreenToClient(under, &p);
        copy.lParam = WN_MAKELPARAM(p.x, p.y);
    }
    WnSendMessage(m_tooltip_ctrl, WN_TTM_RELAYEVENT, 0, (WnLParam)&copy);
}

// Hides the tip. With keys set the control is also switched off, and it stays off until the mouse
// reaches a different button, because PreTranslateMessage activates it when a tool is added.
void RcBar::CancelToolTips(bool keys) {
    if (!m_tooltip_ctrl) return;
    WnSendMessage(m_tooltip_ctrl, WN_TTM_POP, 0, 0);
    if (keys) WnSendMessage(m_tooltip_ctrl, WN_TTM_ACTIVATE, 0, 0);
}

void RcBar::SetStatusText(int hit) {
    WcWnd *owner = GetHandledWindow();
    // Without a handled window the text goes to the bar's parent.
    WnWindow target = owner && owner->m_hWnd ? owner->m_hWnd : (m_hWnd ? WnGetParent(m_hWnd) : nullptr);
    if (!target) return;
    if (hit < 0) WnSendMessage(target, WC_WM_POPMESSAGESTRING, IDLE_PROMPT, 0);
    else WnSendMessage(target, WC_WM_SETMESSAGESTRING, (WnWParam)hit, 0);
}

bool RcBar::PreTranslateMessage(WnMessage *msg) {
    if (!msg || !m_hWnd) return false;
    const uint32_t message = msg->message;
    WnPoint point{WN_GET_X_LPARAM(msg->lParam), WN_GET_Y_LPARAM(msg->lParam)};
    // Key and non-client messages hold no client position in lParam, so the cursor position in the
    // message is converted instead.
    if (!isClientMouse(message)) {
        point = msg->pt;
        WnScreenToClient(m_hWnd, &point);
    }

    // Tool tips of mouse moves and of releases with no button down.
    if (message == WN_WM_MOUSEMOVE || message == WN_WM_NCMOUSEMOVE ||
        (isButtonUp(message) && !anyButtonDown())) {
        WnWindow owner = ToolTipOwner(msg->window);
        if (owner == m_hWnd) {
            // Made on first need and left inactive, so nothing shows before a tool has been added.
            if (!m_tooltip_ctrl) {
                m_tooltip_ctrl = WnCreateWindow(0, WN_TOOLTIPS_CLASS, nullptr, WN_WS_POPUP | WN_TTS_ALWAYSTIP, 0, 0, 0, 0,
                                                WnGetParent(m_hWnd), nullptr, nullptr, nullptr);
                if (m_tooltip_ctrl) WnSendMessage(m_tooltip_ctrl, WN_TTM_ACTIVATE, 0, 0);
            }
            WnToolInfo info{};
            const int hit = ToolHitTest(point, &info);
            // Still on the same button: the tool stays registered and the control just needs the
            // message for its own timing.
            if (hit == m_nLastHit && m_pLastHit == m_hWnd) {
                RelayToolTip(*msg);
            } else if (m_tooltip_ctrl) {
                // The previous button's tool is removed first, so the control holds one tool at a
                // time.
                if (m_pLastHit && m_lastInfo.cbSize) WnSendMessage(m_tooltip_ctrl, WN_TTM_DELTOOL, 0, (WnLParam)&m_lastInfo);
                m_lastInfo = WnToolInfo{};
                if (hit < 0) {
                    WnSendMessage(m_tooltip_ctrl, WN_TTM_ACTIVATE, 0, 0);
                } else {
                    char text[256] = {};
                    // The command id doubles as the number of the string that holds the status
                    // text and the tip.
                    RfAfxLoadString(hit, text, (int)sizeof text);
                    // The text is put in place before the tool is added, since info points at this
                    // buffer. A tip is cut at 127 characters, and strncpy would then leave it
                    // without a terminator.
                    std::strncpy(g_tipText, tipOf(text), sizeof g_tipText - 1);
                    g_tipText[sizeof g_tipText - 1] = '\0';
                    WnSendMessage(m_tooltip_ctrl, WN_TTM_ADDTOOL, 0, (WnLParam)&info);
                    WnSendMessage(m_tooltip_ctrl, WN_TTM_ACTIVATE, 1, 0);
                    RelayToolTip(*msg);
                    // Raises the tip above other windows without moving, resizing or activating
                    // it.
                    WnSetWindowPos(m_tooltip_ctrl, WN_HWND_TOP, 0, 0, 0, 0,
                                   WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
                    m_lastInfo = info;
                }
            }
            m_pLastHit = m_hWnd;
            m_nLastHit = hit;
        } else if (!owner) {
            m_pLastHit = nullptr;
            m_nLastHit = -1;
        }
    } else if (m_dwStyle & WC_CBRS_TOOLTIPS) {
        // Other messages: a key or a press ends the tip.
        if (message == WN_WM_KEYDOWN || message == WN_WM_KEYUP) CancelToolTips(true);
        else if (isButtonDown(message)) CancelToolTips(false);
    }

    // Fly-by status texts.
    if (((m_dwStyle & WC_CBRS_FLYBY) || message == WN_WM_LBUTTONDOWN || message == WN_WM_LBUTTONUP) && isMouse(message)) {
        int hit = ToolHitTest(point, nullptr);
        const bool leftDown = WnGetKeyState(VK_LEFT_BUTTON) < 0;
        if (message == WN_WM_LBUTTONDOWN && hit >= 0) {
            const int index = CommandToIndex((uint32_t)hit);
            if (index < 0 || (GetButtonStyle(index) & WN_BTNS_SEP)) hit = -1;
        }
        // While the left button is held, the text stays with the button that was pressed: press
        // 101, drag onto 102, and hit remains 101.
        if (leftDown && message != WN_WM_LBUTTONDOWN) hit = m_nLastStatus;
        if (hit >= 0) {
            if (message == WN_WM_LBUTTONUP) {
                // A release brings back the idle text, and the clear timer keeps watching where
                // the mouse goes.
                SetStatusText(-1);
                SetTimer(TIMER_CLEAR_STATUS, CLEAR_DELAY_MS);
            } else if (leftDown || message == WN_WM_LBUTTONDOWN || m_nLastStatus >= 0) {
                SetStatusText(hit);
                SetTimer(TIMER_CLEAR_STATUS, CLEAR_DELAY_MS);
            } else if (hit != m_nLastStatus) {
                SetTimer(TIMER_SHOW_STATUS, SHOW_DELAY_MS);
            }
        } else if (!leftDown) {
            if (m_nLastStatus >= 0) SetStatusText(-1);
            KillTimer(TIMER_CLEAR_STATUS);
        }
        // A release resets this to -1, so the next button under the mouse is treated as newly
        // reached.
        m_nLastStatus = (message == WN_WM_LBUTTONUP) ? -1 : hit;
    }

    // Dialog-message processing hands the bar's input back to it.
    if (isInput(message) && msg->window == m_hWnd) {
        // Sent, not posted: it has to arrive while m_in_pretranslate is still set, or WindowProc
        // would take it for new input.
        WnSendMessage(m_hWnd, message, msg->wParam, msg->lParam);
        return true;
    }
    return false;
}

WnResult RcBar::OnBarTimerMessage(WnWParam wParam, WnLParam lParam) {
    const uintptr_t id = (uintptr_t)wParam;
    // Timers with other ids belong to the base class.
    if (id != TIMER_SHOW_STATUS && id != TIMER_CLEAR_STATUS) return CToolBarEx::OnTimerMessage(wParam, lParam);
    // The status text is left alone while the left button is down.
    if (WnGetKeyState(VK_LEFT_BUTTON) < 0) return 0;
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    WnPoint client = cursor;
    WnScreenToClient(m_hWnd, &client);
    const int hit = ToolHitTest(client, nullptr);
    WnWindow under = WnWindowFromPoint(cursor);
    bool over = under && under == m_tooltip_ctrl;
    // The mouse counts as over the bar when it is on the tips window, on the bar, or on a window
    // nested inside the bar.
    for (WnWindow w = under; w && !over; w = WnGetParent(w)) over = w == m_hWnd;
    WnWindow capture = WnGetCapture();
    // The text is also cleared while another window has captured the mouse, even if the cursor is
    // over the bar.
    if ((capture && capture != m_hWnd) || !over) {
        SetStatusText(-1);
        m_nLastStatus = -1;
        KillTimer(TIMER_CLEAR_STATUS);
    }
    if (id == TIMER_SHOW_STATUS) {
        // Window timers repeat, so the show timer is stopped at its first tick. The clear timer
        // goes on ticking until the mouse has left.
        KillTimer(TIMER_SHOW_STATUS);
        if (over && hit >= 0) {
            SetStatusText(hit);
            m_nLastStatus = hit;
        }
    }
    return 0;
}

// ---------------------------------------------------------- other messages

void RcBar::RemoveCloseBox() {
    // A floating bar sits in a dock bar whose parent is the small frame around it; that frame
    // carries the close box.
    if (!IsFloating() || !m_pDockBar || !m_pDockBar->m_hWnd) return;
    WnWindow mini = WnGetParent(m_pDockBar->m_hWnd);
    if (!mini) return;
    const uint32_t style = WnGetWindowStyle(mini);
    // Taking away the system menu style removes the close box too. The style is written just when
    // the bit is set, so the repeated calls from size and move messages change nothing further.
    if (style & WN_WS_SYSMENU) WnSetWindowLongPtr(mini, WN_GWL_STYLE, (intptr_t)(style & ~WN_WS_SYSMENU));
}

WnResult RcBar::OnSizeMessage(WnWParam, WnLParam) {
    const WnResult r = Default();
    RemoveCloseBox();
    return r;
}

WnResult RcBar::OnMoveMessage(WnWParam, WnLParam) {
    const WnResult r = Default();
    RemoveCloseBox();
    // Tells OnLButtonDown that the bar moved during the press it is handling.
    m_moved = 1;
    return r;
}

WnResult RcBar::OnDestroyMessage(WnWParam, WnLParam) {
    if (m_tooltip_ctrl) {
        WnDestroyWindow(m_tooltip_ctrl);
        m_tooltip_ctrl = nullptr;
    }
    // The handle is forgotten here, so a later window given the same value is not mistaken for the
    // bar last hit.
    if (m_pLastHit == m_hWnd) {
        m_pLastHit = nullptr;
        m_nLastHit = -1;
        m_lastInfo = WnToolInfo{};
    }
    return Default();
}

// Asks dialog-message processing to leave the keys to the bar instead of using them for
// navigation.
WnResult RcBar::OnGetDlgCodeMessage(WnWParam, WnLParam) { return Default() | WN_DLGC_WANTALLKEYS; }

// Bars must therefore be created with new, and a pointer to one is invalid once its window has
// been destroyed.
void RcBar::PostNcDestroy() { delete this; }

void RcBar::OnUpdateCmdUI(WcFrameWnd *, bool) {
    // Only a stand-alone bar keeps its buttons in step itself; the others
    // are brought up to date by their window's handler.
    if (!m_toolBar || m_window || !m_hWnd) return;
    WcWnd *handled = m_toolBar->GetHandledWindow();
    const int count = GetCount();
    // Enables the buttons when there is a handled window and disables them when there is none;
    // UpdateToolBars runs afterwards, so its changes are not overwritten.
    for (int i = 0; i < count; ++i)
        if (const uint32_t id = GetItemID(i)) SendMessage(WN_TB_ENABLEBUTTON, id, handled ? 1 : 0);
    if (!handled) return;
    if (RcBaseWnd *base = RfBaseWndFromWinObject(handled)) base->UpdateToolBars(m_toolBar);
}
