// rcstatusbar.cpp - a framework window's status bar: the class
// framework's status bar with the window's pane configuration and a window
// that may be shown in the message pane after its text.
#include <algorithm>
#include <cstring>

#include "quarnfw/rftoolbar.h"

namespace {

// The configuration bits that add panes, in pane order (bit 0x8 adds two).
constexpr uint32_t PANE_BITS[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400};
constexpr int EMBEDDED_GAP = 10;

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcStatusBar, WcStatusBar)
WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnLButtonDownMessage)
WC_END_MESSAGE_MAP()

RcStatusBar::RcStatusBar(int embeddedWidth, uint32_t config) : m_embeddedWidth(embeddedWidth), m_config(config) {}

RcStatusBar::~RcStatusBar() = default;

int RcStatusBar::PaneOfBit(uint32_t config, uint32_t bit) {
    int pane = 1;
    for (uint32_t b : PANE_BITS) {
        if (b == bit) return (config & bit) ? pane : 0;
        if (config & b) pane += b == 0x8 ? 2 : 1;
    }
    return 0;
}

void RcStatusBar::SetEmbeddedWindow(WcWnd *window, int show) {
    m_embedded = window;
    m_embeddedShown = window && show ? 1 : 0;
    if (window && window->m_hWnd) window->ShowWindow(m_embeddedShown ? (int)WN_SW_SHOWNA : (int)WN_SW_HIDE);
    PlaceEmbedded();
}

void RcStatusBar::PlaceEmbedded() {
    if (!m_embeddedShown || !m_embedded || !m_embedded->m_hWnd || !m_hWnd || m_panes.empty()) return;
    WnRect pane{0, 0, 0, 0};
    GetItemRect(0, &pane);
    int textWidth = 0;
    const char *text = m_panes[0].text.GetString();
    if (text && *text) {
        if (WnDc dc = WnGetDC(m_hWnd)) {
            WnObject old = nullptr;
            if (WnFont font = (WnFont)SendMessage(WN_WM_GETFONT, 0, 0)) old = WnSelectObject(dc, font);
            WnSize size{0, 0};
            WnGetTextExtentPoint32(dc, text, (int)std::strlen(text), &size);
            textWidth = size.cx;
            if (old) WnSelectObject(dc, old);
            WnReleaseDC(m_hWnd, dc);
        }
    }
    m_embedded->SetWindowPos(nullptr, pane.left + textWidth + EMBEDDED_GAP, pane.top, m_embeddedWidth,
                             std::max(0, pane.bottom - pane.top), WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

WnResult RcStatusBar::OnSizeMessage(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeBar(wParam, lParam);
    PlaceEmbedded();
    return r;
}

WnResult RcStatusBar::OnLButtonDownMessage(WnWParam, WnLParam) { return Default(); }
