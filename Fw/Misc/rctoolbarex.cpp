// rctoolbarex.cpp - the flat tool bar: buttons without borders until the
// mouse is over them (the hot button, dropped 250 ms after the mouse left
// the bar), image offsets inside the buttons, the button face colours, and
// a repaint of exactly the buttons whose state a command update changed.
#include <algorithm>

#include "quarnfw/rftoolbar.h"

namespace {

// OnTimerMessage compares ids with this one, so ticks of other timers still reach the control
// through Default().
constexpr uintptr_t HOT_TIMER = 0xE0F1;
constexpr uint32_t HOT_DELAY_MS = 250;

// Only the low byte is compared, because GetButtonStyle packs the button's state into the upper 16
// bits. The match is exact, so a separator or a style with extra bits in that byte is not
// pressable.
bool pressableStyle(uint32_t style) {
    const uint32_t s = style & 0xFF;
    return s == WN_BTNS_BUTTON || s == WN_BTNS_CHECK || s == WN_BTNS_CHECKGROUP || s == WN_BTNS_DROPDOWN;
}

}   // namespace

WC_IMPLEMENT_DYNAMIC(CToolBarEx, WcToolBar)

WC_BEGIN_MESSAGE_MAP(CToolBarEx, WcToolBar)
WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnMouseMoveMessage)
WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
WC_ON_MESSAGE(WN_WM_SYSCOLORCHANGE, OnSysColorChangeMessage)
WC_ON_MESSAGE(WN_TB_SETBUTTONSIZE, OnSizesMessage)
WC_ON_MESSAGE(WN_TB_SETBITMAPSIZE, OnSizesMessage)
WC_ON_MESSAGE(WN_WM_NCPAINT, OnNcPaintMessage)
WC_END_MESSAGE_MAP()

CToolBarEx::CToolBarEx() {
    ReadColours();
    CalculateOffset();
}

CToolBarEx::~CToolBarEx() = default;

void CToolBarEx::ReadColours() {
    m_faceColour = WnGetSysColor(WN_COLOR_BTNFACE);
    m_highlightColour = WnGetSysColor(WN_COLOR_BTNHIGHLIGHT);
    m_shadowColour = WnGetSysColor(WN_COLOR_BTNSHADOW);
    // The light colour (of pressed buttons' backgrounds) must differ from
    // the face.
    const WnColour light = WnGetSysColor(22 /* 3-D light */);
    m_lightColour = light == m_faceColour ? m_highlightColour : light;
}

// Reducing the argument to 0 or 1 first makes 5 after 1 count as no change. Without a window only
// the flag is stored.
void CToolBarEx::SetFlatLook(int on) {
    on = on ? 1 : 0;
    if (on == m_flatLook) return;
    m_flatLook = on;
    if (!m_hWnd) return;
    ModifyStyle(on ? 0 : WN_TBSTYLE_FLAT, on ? WN_TBSTYLE_FLAT : 0);
    if (!on && m_hotButton >= 0) m_hotButton = -1;
    Invalidate();
    // Invalidate covers just the client area; the frame change makes the system recalculate and
    // repaint the border, which OnNcPaintMessage then leaves out or lets through.
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | WN_SWP_FRAMECHANGED);
}

void CToolBarEx::GetSizes(WnSize &button, WnSize &image) const {
    button = m_sizeButton;
    image = m_sizeImage;
}

int CToolBarEx::HasButtonText() const {
    // The layer's tool bar shows no button texts.
    return 0;
}

// The parent is looked up on the first call that has a window and is kept from then on. A parent
// destroyed since gives null.
WcWnd *CToolBarEx::GetParentFrame() const {
    if (!m_parentFrame && m_hWnd) m_parentFrame = WnGetParent(m_hWnd);
    return m_parentFrame && WnIsWindow(m_parentFrame) ? WcWnd::FromHandle(m_parentFrame) : nullptr;
}

// Centres the image with integer division: a 24 x 22 button with a 16 x 15 image gets offsets 4
// and 3.
void CToolBarEx::CalculateOffset() {
    m_xOffset = (m_sizeButton.cx - m_sizeImage.cx) / 2;
    m_yOffset = HasButtonText() ? m_cyTopBorder : (m_sizeButton.cy - m_sizeImage.cy) / 2;
}

// Returns the first visible button containing the point, or -1. Right and bottom edges are
// exclusive, so a point on the border of two adjoining buttons belongs to one of them only.
int CToolBarEx::ButtonAt(WnPoint point, bool pressableOnly) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const uint32_t style = GetButtonStyle(i);
        if (style & ((uint32_t)WN_TBSTATE_HIDDEN << 16)) continue;
        if (pressableOnly ? !pressableStyle(style) : (style & WN_BTNS_SEP) != 0) continue;
        WnRect r;
        GetItemRect(i, &r);
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return i;
    }
    return -1;
}

void CToolBarEx::TrackHot(WnPoint point) {
    if (!m_flatLook || !m_hWnd) return;
    int hit = ButtonAt(point, true);
    // A disabled button counts as no hit, so moving onto it also clears the previous hot button.
    if (hit >= 0 && !(GetButtonStyle(hit) & ((uint32_t)WN_TBSTATE_ENABLED << 16))) hit = -1;
    if (hit != m_hotButton) {
        WnRect r;
        if (m_hotButton >= 0) {
            GetItemRect(m_hotButton, &r);
            WnInvalidateRect(m_hWnd, &r, 1);
        }
        if (hit >= 0) {
            GetItemRect(hit, &r);
            WnInvalidateRect(m_hWnd, &r, 1);
        }
        m_hotButton = hit;
    }
    // Setting the same id again restarts the countdown, so the first tick comes after the last
    // mouse move, not the first.
    m_hotTimer = SetTimer(HOT_TIMER, HOT_DELAY_MS);
}

void CToolBarEx::HotTimer() {
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    WnWindow under = WnWindowFromPoint(cursor);
    // The timer keeps running while the cursor is over the bar, so a mouse that leaves without a
    // further move message is noticed at a later tick.
    if (under == m_hWnd) return;
    if (m_hotButton >= 0) {
        WnRect r;
        GetItemRect(m_hotButton, &r);
        WnInvalidateRect(m_hWnd, &r, 1);
    }
    m_hotButton = -1;
    KillTimer(HOT_TIMER);
    m_hotTimer = 0;
}

WnResult CToolBarEx::OnMouseMoveMessage(WnWParam, WnLParam lParam) {
    WnResult r = Default();
    TrackHot(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
    return r;
}

WnResult CToolBarEx::OnTimerMessage(WnWParam wParam, WnLParam) {
    if ((uintptr_t)wParam != HOT_TIMER) return Default();
    HotTimer();
    return 0;
}

WnResult CToolBarEx::OnSysColorChangeMessage(WnWParam, WnLParam) {
    ReadColours();
    return Default();
}

WnResult CToolBarEx::OnSizesMessage(WnWParam, WnLParam) {
    // The control has to process the new size first, or the query below would return the old one.
    const WnResult r = Default();
    // The button size as the control took it.
    const WnResult button = SendMessage(WN_TB_GETBUTTONSIZE, 0, 0);
    // Width is in the low word and height in the high word: 0x00160018 means 24 x 22. A zero
    // answer keeps the previous size.
    if (button) m_sizeButton = WnSize{WN_LOWORD(button), WN_HIWORD(button)};
    CalculateOffset();
    return r;
}

WnResult CToolBarEx::OnNcPaintMessage(WnWParam, WnLParam) {
    // A flat bar has no border to paint.
    if (m_flatLook) return 0;
    return Default();
}

// Takes a snapshot of each button's style and state, lets the base class update them, then
// invalidates those that differ.
void CToolBarEx::OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) {
    if (!m_flatLook || !m_hWnd) {
        WcToolBar::OnUpdateCmdUI(target, disableIfNoHandler);
        return;
    }
    const int count = GetCount();
    m_styleCopy.SetSize(count);
    for (int i = 0; i < count; ++i) m_styleCopy.SetAt(i, GetButtonStyle(i));
    WcToolBar::OnUpdateCmdUI(target, disableIfNoHandler);
    // The second bound covers command handlers that remove buttons during the update.
    for (int i = 0; i < count && i < GetCount(); ++i) {
        if (GetButtonStyle(i) == m_styleCopy.GetAt(i)) continue;
        WnRect r;
        GetItemRect(i, &r);
        WnInvalidateRect(m_hWnd, &r, 1);
    }
}
