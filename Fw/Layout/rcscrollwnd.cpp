// rcscrollwnd.cpp - the scroll window of the split-tree layout: a control
// window holding a widget larger than its cell, whose scroll bars move the
// widget's window inside it.

#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"

namespace {
constexpr int kPage = 40;
constexpr int kHorizontal = 0x1, kVertical = 0x2;
constexpr RtMessageValue kDestroying = 0x20000000, kDestroyed = 0x40000000;
}   // namespace

WC_BEGIN_MESSAGE_MAP(RcScrollWindow, RcCWnd)
    WC_ON_MESSAGE(WN_WM_HSCROLL, OnHScrollMessage)
    WC_ON_MESSAGE(WN_WM_VSCROLL, OnVScrollMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnScrollSizeMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnScrollDestroyMessage)
WC_END_MESSAGE_MAP()

RcScrollWindow::RcScrollWindow() = default;

void RcScrollWindow::SetUp(int bars, WcWnd *, const WnRect &cell, RcWidget *widget) {
    m_bars = bars;
    m_widget = widget;
    if (!m_hWnd) return;
    const RcRect size = widget ? widget->GetScrollWindowSize() : RcRect();
    const int w = cell.right - cell.left, h = cell.bottom - cell.top;
    // The range runs past the content by three bar widths (four when the
    // other bar takes room too).
    WnScrollInfo info{sizeof(WnScrollInfo), WN_SIF_RANGE | WN_SIF_PAGE | WN_SIF_POS | WN_SIF_DISABLENOSCROLL, 0, 0,
                      kPage, 0, 0};
    if (bars & kHorizontal) {
        info.nMax = ((bars & kVertical) ? 4 : 3) * WnGetSystemMetrics(WN_SM_CXVSCROLL) + size.Width() - w;
        WnShowScrollBar(m_hWnd, WN_SB_HORZ, 1);
        WnSetScrollInfo(m_hWnd, WN_SB_HORZ, &info, 1);
    } else {
        WnShowScrollBar(m_hWnd, WN_SB_HORZ, 0);
    }
    if (bars & kVertical) {
        info.nMax = ((bars & kHorizontal) ? 4 : 3) * WnGetSystemMetrics(WN_SM_CYHSCROLL) + size.Height() - h;
        WnShowScrollBar(m_hWnd, WN_SB_VERT, 1);
        WnSetScrollInfo(m_hWnd, WN_SB_VERT, &info, 1);
    } else {
        WnShowScrollBar(m_hWnd, WN_SB_VERT, 0);
    }
}

// The message map's own activation: no special handling of this window.
RtStatus RcScrollWindow::RFM_SetActive(int active, int second) { return RcMsgMap::RFM_SetActive(active, second); }

int RcScrollWindow::scroll(int bar, WnWParam wParam) {
    const int before = WnGetScrollPos(m_hWnd, bar);
    const int step = m_widget ? m_widget->GetScrollWindowStep() : 0;
    int wanted = before;
    switch (WN_LOWORD(wParam)) {
    case WN_SB_LINEUP: wanted = before - step; break;
    case WN_SB_LINEDOWN: wanted = before + step; break;
    case WN_SB_PAGEUP: wanted = before - kPage; break;
    case WN_SB_PAGEDOWN: wanted = before + kPage; break;
    // Tracking moves the content; the final thumb position does not.
    case WN_SB_THUMBTRACK: wanted = (int)WN_HIWORD(wParam); break;
    default: break;
    }
    if (wanted == before) return before;
    WnSetScrollPos(m_hWnd, bar, wanted, 1);
    const int after = WnGetScrollPos(m_hWnd, bar);
    // The widget's window is a child: the content moves with the client
    // area.
    if (after != before)
        WnScrollWindow(m_hWnd, bar == WN_SB_HORZ ? before - after : 0, bar == WN_SB_VERT ? before - after : 0, nullptr,
                       nullptr);
    return after;
}

WnResult RcScrollWindow::OnHScrollMessage(WnWParam wParam, WnLParam) {
    scroll(WN_SB_HORZ, wParam);
    return 0;
}

WnResult RcScrollWindow::OnVScrollMessage(WnWParam wParam, WnLParam) {
    const int position = scroll(WN_SB_VERT, wParam);
    // The children hear of every vertical scroll (type 2: passed on down).
    RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 2, (RtMessageValue)WN_LOWORD(wParam), (RtMessageValue)position,
                           0);
    return 0;
}

// The content keeps its size: no auto-resize of the children here.
WnResult RcScrollWindow::OnScrollSizeMessage(WnWParam, WnLParam) { return Default(); }

WnResult RcScrollWindow::OnScrollDestroyMessage(WnWParam wParam, WnLParam lParam) {
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, 0, kDestroying, 0, 0);
    const WnResult r = RcCWnd::OnDestroyMessage(wParam, lParam);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, 0, kDestroyed, 0, 0);
    return r;
}
