// Control bars: the strip a bar takes off its parent's client rectangle
// (WM_SIZEPARENT from RepositionBars), its borders and bar style, the
// show and hide that wait for the next layout (DelayShow), and the end of a
// bar's window.
#include "wcbars.h"

#include <algorithm>

WC_IMPLEMENT_DYNAMIC(WcControlBar, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcControlBar, WcWnd)
WC_ON_MESSAGE(WC_WM_SIZEPARENT, OnSizeParent)
WC_ON_MESSAGE(WC_WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
WC_END_MESSAGE_MAP()

WcControlBar::WcControlBar()
    : m_dwStyle(0), m_dwDockStyle(0), m_pDockSite(nullptr), m_pDockBar(nullptr), m_bAutoDelete(false),
      m_cxLeftBorder(6), m_cxRightBorder(6), m_cyTopBorder(2), m_cyBottomBorder(2), m_nDelayedShow(0) {}

WcControlBar::~WcControlBar() {
    // A frame that docked the bar forgets it.
    if (m_pDockSite) {
        WcPosition at = m_pDockSite->m_listControlBars.Find(this);
        if (at) m_pDockSite->m_listControlBars.RemoveAt(at);
        m_pDockSite = nullptr;
    }
}

WnSize WcControlBar::CalcFixedLayout(bool stretch, bool horz) {
    WnSize size{0, 0};
    WcWnd *parent = GetParent();
    WnRect rect{0, 0, 0, 0};
    if (stretch && parent) parent->GetClientRect(&rect);
    // A stretched bar takes its parent's whole length; the base bar's
    // thickness is its borders.
    if (horz) {
        size.cx = stretch ? rect.right - rect.left : m_cxLeftBorder + m_cxRightBorder;
        size.cy = m_cyTopBorder + m_cyBottomBorder;
    } else {
        size.cx = m_cxLeftBorder + m_cxRightBorder;
        size.cy = stretch ? rect.bottom - rect.top : m_cyTopBorder + m_cyBottomBorder;
    }
    return size;
}

WnSize WcControlBar::CalcDynamicLayout(int, uint32_t mode) {
    return CalcFixedLayout((mode & WC_LM_STRETCH) != 0, (mode & WC_LM_HORZ) != 0);
}

void WcControlBar::OnUpdateCmdUI(WcFrameWnd *, bool) {}

void WcControlBar::DoPaint(WcDC *) {}

bool WcControlBar::PreTranslateMessage(WnMessage *msg) { return WcWnd::PreTranslateMessage(msg); }

void WcControlBar::PostNcDestroy() {
    if (m_bAutoDelete) delete this;
}

void WcControlBar::SetBarStyle(uint32_t style) {
    style &= WC_CBRS_ALL;
    if (m_dwStyle == style) return;
    m_dwStyle = style;
    if (m_hWnd) Invalidate();
}

void WcControlBar::EnableDocking(uint32_t dockStyle) {
    m_dwDockStyle = dockStyle & (WC_CBRS_ALIGN_ANY | WC_CBRS_FLOAT_MULTI);
}

bool WcControlBar::IsFloating() const { return m_pDockBar && m_pDockBar->m_bFloating; }

WcFrameWnd *WcControlBar::GetDockingFrame() const { return m_pDockSite; }

void WcControlBar::DelayShow(bool show) {
    m_nDelayedShow = 0;
    bool visible = (GetStyle() & WN_WS_VISIBLE) != 0;
    if (show && !visible) m_nDelayedShow = 1;
    else if (!show && visible) m_nDelayedShow = 2;
}

bool WcControlBar::IsVisible() const {
    if (m_nDelayedShow == 2) return false;
    return m_nDelayedShow == 1 || (GetStyle() & WN_WS_VISIBLE) != 0;
}

void WcControlBar::SetBorders(int left, int top, int right, int bottom) {
    m_cxLeftBorder = left;
    m_cyTopBorder = top;
    m_cxRightBorder = right;
    m_cyBottomBorder = bottom;
}

WnResult WcControlBar::OnSizeParent(WnWParam, WnLParam lParam) {
    auto *layout = reinterpret_cast<WcSizeParentParams *>(lParam);
    if (!layout || !m_hWnd) return 0;
    // The bar's style with its visibility as it will be once a pending
    // DelayShow has run; a real layout runs it now.
    uint32_t style = (m_dwStyle & WC_CBRS_ALL) | (GetStyle() & WN_WS_VISIBLE);
    if (m_nDelayedShow) {
        bool show = m_nDelayedShow == 1;
        if (layout->hdwp) {
            SetWindowPos(nullptr, 0, 0, 0, 0,
                         WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE |
                             (show ? WN_SWP_SHOWWINDOW : WN_SWP_HIDEWINDOW));
            m_nDelayedShow = 0;
        }
        style = show ? style | WN_WS_VISIBLE : style & ~(uint32_t)WN_WS_VISIBLE;
    }
    if (!(style & WN_WS_VISIBLE) || !(style & WC_CBRS_ALIGN_ANY)) return 0;

    WnRect rect = layout->rect;
    WnSize avail{rect.right - rect.left, rect.bottom - rect.top};
    uint32_t mode = layout->stretch ? (uint32_t)WC_LM_STRETCH : 0u;
    if ((m_dwStyle & WC_CBRS_SIZE_DYNAMIC) && (m_dwStyle & WC_CBRS_FLOATING)) mode |= WC_LM_HORZ | WC_LM_MRUWIDTH;
    else if (style & WC_CBRS_ORIENT_HORZ) mode |= WC_LM_HORZ | WC_LM_HORZDOCK;
    else mode |= WC_LM_VERTDOCK;
    WnSize size = CalcDynamicLayout(-1, mode);
    size.cx = std::max(0, std::min(size.cx, avail.cx));
    size.cy = std::max(0, std::min(size.cy, avail.cy));
    if (style & WC_CBRS_ORIENT_HORZ) {
        layout->sizeTotal.cy += size.cy;
        layout->sizeTotal.cx = std::max(layout->sizeTotal.cx, size.cx);
        if (style & WC_CBRS_ALIGN_TOP) {
            layout->rect.top += size.cy;
        } else {
            rect.top = rect.bottom - size.cy;
            layout->rect.bottom -= size.cy;
        }
    } else {
        layout->sizeTotal.cx += size.cx;
        layout->sizeTotal.cy = std::max(layout->sizeTotal.cy, size.cy);
        if (style & WC_CBRS_ALIGN_LEFT) {
            layout->rect.left += size.cx;
        } else {
            rect.left = rect.right - size.cx;
            layout->rect.right -= size.cx;
        }
    }
    rect.right = rect.left + size.cx;
    rect.bottom = rect.top + size.cy;
    if (layout->hdwp)
        SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    return 0;
}

WnResult WcControlBar::OnIdleUpdateCmdUI(WnWParam wParam, WnLParam) {
    if (!m_hWnd || !(GetStyle() & WN_WS_VISIBLE)) return 0;
    // The commands' states come from the bar's frame when it has one,
    // else (null) through the bar's parents.
    OnUpdateCmdUI(m_pDockSite, wParam != 0);
    return 0;
}
