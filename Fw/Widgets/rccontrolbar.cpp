// rccontrolbar.cpp - the framework's resizable control bar: its docked and
// floating sizes, the widgets it stretches over itself when it is resized,
// docked or floated, the end of its window, and the control-bar widget with
// its create function.

#include "quarnfw/rfcontrolbar.h"

#include <algorithm>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint64_t STYLE_STRETCH = 0x80;
constexpr uint16_t KIND_CONTROL_BAR = 21;
// The two masks share no bit and split the style word between the bar and its window: 0x50402834
// gives 0x402834 for the bar and 0x50000000 for the window.
constexpr uint32_t BAR_STYLE_MASK = 0x40FFFF, WINDOW_STYLE_MASK = 0xFFBF0000;
constexpr int STRETCH_LENGTH = 32767;
// Where a docked bar puts its stretched widgets, and what it keeps free
// around them (left and right together, top and bottom together).
constexpr int DOCKED_LEFT = 3, DOCKED_TOP = 10, DOCKED_SPARE_X = 9, DOCKED_SPARE_Y = 16;

// Returns a fixed list of the direct children, so that moving or ending one of them cannot disturb
// the caller's loop.
std::vector<WnWindow> childrenOf(WnWindow h) {
    std::vector<WnWindow> out;
    const WnWindow first = WnGetWindow(h, WN_GW_CHILD);
    for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        if (!out.empty() && c == first) break;
        out.push_back(c);
    }
    return out;
}

// The nearest window above h that takes framework messages, or null.
WcWnd *frameworkAncestor(WnWindow h) {
    // The search starts at the parent, so h itself is not returned. Windows without a permanent
    // object are passed over.
    for (WnWindow a = h ? WnGetParent(h) : nullptr; a; a = WnGetParent(a)) {
        WcWnd *o = WcWnd::FromHandlePermanent(a);
        if (o && dynamic_cast<RcMsgMap *>(o)) return o;
    }
    return nullptr;
}

}   // namespace

// ------------------------------------------------------------- RcControlBar

WC_IMPLEMENT_DYNAMIC(RcControlBar, WcControlBar)

WC_BEGIN_MESSAGE_MAP(RcControlBar, WcControlBar)
    WC_ON_MESSAGE(WN_WM_WINDOWPOSCHANGED, OnWindowPosChangedMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnBarDestroyMessage)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
WC_END_MESSAGE_MAP()

RcControlBar::RcControlBar() = default;

RcControlBar::~RcControlBar() = default;

// Both sizes start at 250 by 600 until a resize or a size control changes them. The bar's style is
// stored before the window is made, so it is in place for messages sent during creation.
bool RcControlBar::Create(WcWnd *parent, uint32_t style, uint32_t id) {
    RcResourceGuard guard;
    m_floatingSize = WnSize{250, 600};
    m_dockedSize = WnSize{250, 600};
    m_dwStyle = style & BAR_STYLE_MASK;
    // The class is registered on the first call and its name kept for later bars. Adding 1 to the
    // colour number is how Windows takes a system colour as a class brush.
    static const char *className =
        WcRegisterWndClass(WN_CS_DBLCLKS, WnLoadCursor(nullptr, WN_IDC_ARROW),
                           (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1), nullptr);
    return WcWnd::Create(className, "", (style & WINDOW_STYLE_MASK) | WN_WS_CLIPCHILDREN, WnRect{0, 0, 80, 80},
                         parent, id);
}

// A bar without a dock bar counts as floating. The result is 0 or 1, which
// OnWindowPosChangedMessage compares with m_lastFloating.
int RcControlBar::IsProbablyFloating() const {
    if (!m_pDockBar) return 1;
    return (m_dwStyle & WC_CBRS_FLOATING) ? 1 : 0;
}

// The docked questions are answered from m_dockedSize without changing it. The last two branches
// are resizes while floating, and these store the new length.
WnSize RcControlBar::CalcDynamicLayout(int length, uint32_t mode) {
    if (mode & (WC_LM_HORZDOCK | WC_LM_VERTDOCK)) {
        if (!(mode & WC_LM_STRETCH)) return m_dockedSize;
        // A stretching bar keeps its thickness and answers with a very large length: 32767 by 600
        // when horizontal, 250 by 32767 otherwise, for a docked size of 250 by 600.
        return (mode & WC_LM_HORZ) ? WnSize{STRETCH_LENGTH, m_dockedSize.cy} : WnSize{m_dockedSize.cx, STRETCH_LENGTH};
    }
    if (mode & WC_LM_MRUWIDTH) return m_floatingSize;
    if (mode & WC_LM_LENGTHY) {
        // Here length is the height: 400 turns a floating size of 250 by 600 into 250 by 400. The
        // flag below carries the same height over to the docked size.
        m_floatingSize.cy = length;
        if (m_flags & FLAG_FLOAT_HEIGHT_DOCKS) m_dockedSize.cy = length;
        return WnSize{m_floatingSize.cx, length};
    }
    // Otherwise length is the width: 400 turns 250 by 600 into 400 by 600.
    m_floatingSize.cx = length;
    if (m_flags & FLAG_FLOAT_WIDTH_DOCKS) m_dockedSize.cx = length;
    return WnSize{length, m_floatingSize.cy};
}

void RcControlBar::OnUpdateCmdUI(WcFrameWnd *, bool) {}

// Resizes the widgets that have STYLE_STRETCH and then tells the bar's own widget whether it
// floats. Floating, a widget fills the bar; docked, it is inset by the DOCKED_ constants and takes
// its height from the docking frame.
void RcControlBar::OnSizedOrDocked(int cx, int cy, int floating, int) {
    if (!m_hWnd) return;
    RcApplication *app = RfApp();
    if (!app) return;
    // Moving windows sends messages that can end this bar and, with m_bAutoDelete set, delete the
    // object. The later tests therefore use this local handle and not a member.
    const WnWindow self = m_hWnd;
    bool asked = false;
    // Stays at cy when there is no docking frame to ask.
    int height = cy;
    for (WnWindow child : childrenOf(self)) {
        WcWnd *o = WcWnd::FromHandlePermanent(child);
        RcWidget *widget = o ? app->WidgetFromWinObject(o) : nullptr;
        // Plain child windows and widgets without the stretch style keep their place.
        if (!widget || !(widget->GetStyle() & STYLE_STRETCH)) continue;
        if (floating) {
            o->MoveWindow(0, 0, cx, cy, true);
            continue;
        }
        if (!asked) {
            // What the docking frame leaves after its bars up to this one
            // (asked once: each question lays the dock bars out again).
            asked = true;
            WcFrameWnd *frame = GetDockingFrame();
            if (frame && frame->m_hWnd) {
                WnRect left{};
                // WC_REPOS_QUERY asks for the rectangle that would remain, which comes back in
                // left, instead of filling it with a pane.
                frame->RepositionBars(WC_IDW_CONTROLBAR_FIRST, (uint32_t)GetDlgCtrlID(), WC_IDW_PANE_FIRST,
                                      WC_REPOS_QUERY, &left, nullptr, true);
                height = left.bottom - left.top;
                // Remembered so that the next CalcDynamicLayout answers with the height the
                // widgets were given.
                m_dockedSize.cy = height;
            }
            if (!WnIsWindow(self)) return;
        }
        // A bar 250 wide with a height of 600 gives a widget of 241 by 584 at (3,10). A bar
        // smaller than the spare gives 0, not a negative size.
        o->MoveWindow(DOCKED_LEFT, DOCKED_TOP, std::max(0, cx - DOCKED_SPARE_X), std::max(0, height - DOCKED_SPARE_Y),
                      true);
    }
    // The last move may have ended the window, so it is checked again before this is used.
    if (!WnIsWindow(self)) return;
    if (auto *bar = dynamic_cast<RcWidgetControlBar *>(app->WidgetFromWinObject(this)))
        bar->BarFloated(IsProbablyFloating());
}

void RcControlBar::ResizeToWindow() {
    // IsProbablyFloating returns 0 or 1, so 3 cannot be mistaken for a state that was seen.
    if (m_lastFloating == 3) return;   // no position seen yet
    OnSizedOrDocked(m_lastSize.cx, m_lastSize.cy, m_lastFloating, 0);
}

// Filters the position messages down to real changes of size or docking state, so that a plain
// move does not lay the widgets out again.
WnResult RcControlBar::OnWindowPosChangedMessage(WnWParam, WnLParam lParam) {
    const WnResult r = Default();
    const auto *pos = reinterpret_cast<const WnWindowPos *>(lParam);
    if (!pos || !m_hWnd) return r;
    WnSize size{pos->cx, pos->cy};
    // With this flag the size in the structure does not count, so the window is measured instead.
    if (pos->flags & WN_SWP_NOSIZE) {
        WnRect now{};
        GetWindowRect(&now);
        size = WnSize{now.right - now.left, now.bottom - now.top};
    }
    const int floating = IsProbablyFloating();
    // Bit 1 stands for a new size and bit 2 for a change between docked and floating: docking at
    // the same size gives 2, both together give 3, and 0 ends the work here.
    const int how =
        (size.cx != m_lastSize.cx || size.cy != m_lastSize.cy ? 1 : 0) | (floating != m_lastFloating ? 2 : 0);
    if (!how) return r;
    // Stored before the layout runs, so a position message arriving from inside it with the same
    // size and state stops at the test above.
    m_lastSize = size;
    m_lastFloating = floating;
    // The bar may be gone after this call, so nothing but the local result is used from here on.
    OnSizedOrDocked(size.cx, size.cy, floating, how);
    return r;
}

// The lookups need the window's parents, so they run before Default().
WnResult RcControlBar::OnBarDestroyMessage(WnWParam, WnLParam) {
    // Inside a framework dialog or frame, or below a container widget, the
    // framework window above takes the widget out of its layout and forgets
    // it; otherwise the application forgets it here.
    RcApplication *app = RfApp();
    bool toParent = false;
    // Climbs until a parent that manages widgets is found. Parents without a permanent object are
    // skipped and do not end the search.
    for (WnWindow a = WnGetParent(m_hWnd); a && app && !toParent; a = WnGetParent(a)) {
        WcWnd *o = WcWnd::FromHandlePermanent(a);
        if (!o) continue;
        if (app->DialogFromWinObject(o) || app->FrameFromWinObject(o)) toParent = true;
        else if (RcWidget *w = app->WidgetFromWinObject(o))
            toParent = w->GetBaseType() == 12 || w->GetBaseType() == 13;
    }
    // A docked or floating bar's parent is a dock bar of the class
    // framework: the message goes to the nearest framework window instead.
    WcWnd *receiver = toParent ? frameworkAncestor(m_hWnd) : nullptr;
    // If no framework window is found above, the application is told directly, even when toParent
    // is true.
    if (receiver) RfSendGenMsgToWindow(receiver, RFM_ID_DESTROYWIDGET, (RtMessageValue)this, 0, 0, 0);
    else if (app) app->DestroyWidgetOfWindow(this);
    return Default();
}

WnResult RcControlBar::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

RtStatus RcControlBar::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    switch (controlId) {
    case RcWidgetControlBar::CONTROL_RESIZE_TO_WINDOW:
        ResizeToWindow();
        return 0;
    case RcWidgetControlBar::CONTROL_BAR_FLAGS:
        // The flags are carried in the pointer value itself. CalcDynamicLayout reads them when a
        // floating bar is resized.
        m_flags = (uint32_t)(uintptr_t)value;
        return 0;
    // The size is copied, so the caller's object need not outlive the call. Nothing is moved here;
    // the new size is used when the layout is next asked for.
    case RcWidgetControlBar::CONTROL_DOCKING_SIZE:
    case RcWidgetControlBar::CONTROL_FLOATING_SIZE: {
        const auto *size = static_cast<const RcSize *>(value);
        if (!size) return REFUSED;
        const WnSize s{size->width, size->height};
        if (controlId == RcWidgetControlBar::CONTROL_DOCKING_SIZE) m_dockedSize = s;
        else m_floatingSize = s;
        return 0;
    }
    default:
        return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
    }
}

// A request to destroy a widget inside the bar is passed up to the nearest framework window; with
// none above, the bar handles it through its base class.
RtStatus RcControlBar::RFM_DestroyWidget(void *widgetWindow) {
    WcWnd *receiver = frameworkAncestor(m_hWnd);
    if (!receiver) return RcMsgMap::RFM_DestroyWidget(widgetWindow);
    return (RtStatus)RfSendGenMsgToWindow(receiver, RFM_ID_DESTROYWIDGET, (RtMessageValue)widgetWindow, 0, 0, 0);
}

// ------------------------------------------------------- RcWidgetControlBar

RcWidgetControlBar::RcWidgetControlBar() : RcBaseWindow(KIND_CONTROL_BAR), RcWidget(KIND_CONTROL_BAR) {}

RcWidgetControlBar::~RcWidgetControlBar() = default;

// This and the three setters below wrap ModifyControl; their numbers are the cases of
// RcControlBar::RFM_ModifyControl.
RtStatus RcWidgetControlBar::ResizeToWindow() {
    RcResourceGuard guard;
    return ModifyControl(CONTROL_RESIZE_TO_WINDOW, nullptr, 0);
}

RtStatus RcWidgetControlBar::SetControlBarFlags(unsigned flags) {
    RcResourceGuard guard;
    return ModifyControl(CONTROL_BAR_FLAGS, (void *)(uintptr_t)flags, 0);
}

RtStatus RcWidgetControlBar::SetDockingSize(RcSize &size) {
    // The address of size is passed, unlike the flags above, which travel as the value itself.
    RcResourceGuard guard;
    return ModifyControl(CONTROL_DOCKING_SIZE, &size, 0);
}

RtStatus RcWidgetControlBar::SetFloatingSize(RcSize &size) {
    RcResourceGuard guard;
    return ModifyControl(CONTROL_FLOATING_SIZE, &size, 0);
}

// An empty hook for derived widgets. OnSizedOrDocked calls it after resizes too, so an override
// can get the same state several times: 1 for floating, 0 for docked.
void RcWidgetControlBar::BarFloated(int) {}

// ------------------------------------------------------------ create function

RtStatus RfCreateControlBar(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTROL_BAR);
    auto *bar = new RcControlBar;
    if (!bar) return NO_MEMORY;
    // A widget of another class is accepted and gets the default style and number.
    auto *owner = dynamic_cast<RcWidgetControlBar *>(widget);
    const uint32_t style = (uint32_t)(owner ? owner->GetControlBarStyle() : RcWidgetControlBar::DEFAULT_BAR_STYLE);
    const uint32_t id = (uint32_t)(owner ? owner->GetControlBarID() : RcWidgetControlBar::DEFAULT_BAR_ID);
    if (!bar->Create(parent, style, id)) {
        // m_bAutoDelete is not set yet, so ending a half-made window does not delete the bar, and
        // the delete below is the single one.
        if (bar->m_hWnd) bar->DestroyWindow();
        delete bar;
        return REFUSED;
    }
    // From here on the window's end deletes the bar.
    bar->m_bAutoDelete = true;
    bar->SetWindowText(name ? name : "");
    widget->SetWindow(bar);
    return 0;
}
