// rcframetbm.cpp - the tool-bar manager of a frame window: its bars are
// the frame's dockable control bars, docked at the top in one row in list
// order unless docking flags say otherwise, and shown or hidden through
// the frame's docking.

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"

namespace {

constexpr uint32_t FRAME_BAR_STYLE = 0x50002034;   // child, visible, top, tool tips, fly-by, dynamic
constexpr uint32_t DOCK_LEFT = 0x1, DOCK_RIGHT = 0x2, DOCK_TOP = 0x4, DOCK_BOTTOM = 0x8, DOCK_DYNAMIC = 0x10;
constexpr unsigned SLOT_BAR = 1, SLOT_SHOWN = 2;

// The bar sides that the docking flags name; the top when they name none.
uint32_t dockingSides(uint32_t flags) {
    uint32_t sides = 0;
    if (flags & DOCK_LEFT) sides |= WC_CBRS_ALIGN_LEFT;
    if (flags & DOCK_RIGHT) sides |= WC_CBRS_ALIGN_RIGHT;
    if (flags & DOCK_TOP) sides |= WC_CBRS_ALIGN_TOP;
    if (flags & DOCK_BOTTOM) sides |= WC_CBRS_ALIGN_BOTTOM;
    return sides ? sides : (uint32_t)WC_CBRS_ALIGN_TOP;
}

// The dock bar of a bar's alignment.
uint32_t dockBarOf(uint32_t barStyle) {
    if (barStyle & WC_CBRS_ALIGN_TOP) return WC_IDW_DOCKBAR_TOP;
    if (barStyle & WC_CBRS_ALIGN_BOTTOM) return WC_IDW_DOCKBAR_BOTTOM;
    if (barStyle & WC_CBRS_ALIGN_LEFT) return WC_IDW_DOCKBAR_LEFT;
    return WC_IDW_DOCKBAR_RIGHT;
}

// The live bar of a record, or null.
RcBar *barOf(const RcGenListEntry *e) {
    auto *bar = reinterpret_cast<RcBar *>(e->data[SLOT_BAR]);
    if (!bar || !bar->m_hWnd || !WnIsWindow(bar->m_hWnd)) return nullptr;
    return bar;
}

}   // namespace

RcFrameTBM::RcFrameTBM() = default;

RcFrameTBM::~RcFrameTBM() = default;

RcBar *RcFrameTBM::NewToolBar(int id) {
    RcResourceGuard guard;
    auto *frame = WC_DYNAMIC_DOWNCAST(WcFrameWnd, m_window);
    if (!frame || !frame->m_hWnd) return nullptr;
    RcBar *bar = MakeBar(id, RC_BAR_FRAME, FRAME_BAR_STYLE, 0);
    if (!bar) return nullptr;
    bar->EnableDocking(dockingSides(m_docking));
    bar->SetDynamic((m_docking & DOCK_DYNAMIC) ? 1 : 0);
    frame->EnableDocking(WC_CBRS_ALIGN_ANY);
    frame->DockControlBar(bar, WC_IDW_DOCKBAR_TOP);
    return bar;
}

RtStatus RcFrameTBM::ShowControlBar(RcBar *bar, int show) {
    RcResourceGuard guard;
    if (!bar || !bar->m_hWnd) return 0;
    bar->SetWindowPos(nullptr, 0, 0, 0, 0,
                      WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE |
                          (show ? WN_SWP_SHOWWINDOW : WN_SWP_HIDEWINDOW));
    bar->DelayShow(show != 0);
    WcFrameWnd *frame = bar->GetDockingFrame();
    if (show || !bar->IsFloating()) {
        if (frame && frame->m_hWnd) {
            frame->RecalcLayout();
            if (auto *framework = dynamic_cast<RcBaseWnd *>(frame)) framework->ReDraw(1);
        }
    }
    if (bar->IsFloating() && bar->m_pDockBar) {
        if (auto *mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd,
                                             WcWnd::FromHandlePermanent(WnGetParent(bar->m_pDockBar->m_hWnd)))) {
            mini->m_nPendingShow = 0;
            mini->RecalcLayout();
            mini->ShowWindow(show ? (int)WN_SW_SHOWNA : (int)WN_SW_HIDE);
        }
    }
    return 0;
}

RtStatus RcFrameTBM::ArrangeToolBars(WnRect *client, int flag) {
    RcResourceGuard guard;
    auto *frame = WC_DYNAMIC_DOWNCAST(WcFrameWnd, m_window);
    if (frame && frame->m_hWnd && m_docking == 0 && Head()) {
        // One row in list order (newest first): each bar docked beside the
        // one before it, in that one's dock bar.
        RcBar *previous = nullptr;
        RcGenListEntry *e = Head();
        do {
            RcBar *bar = barOf(e);
            if (bar) {
                frame->RecalcLayout();
                if (previous) {
                    WnRect before{}, own{};
                    previous->GetWindowRect(&before);
                    bar->GetWindowRect(&own);
                    const WnRect at{before.right, before.top, before.right + (own.right - own.left), before.bottom};
                    frame->DockControlBar(bar, dockBarOf(previous->GetBarStyle()), &at);
                }
                if (flag) ShowControlBar(bar, e->data[SLOT_SHOWN] ? 1 : 0);
                previous = bar;
            }
            e = e->next;
        } while (e && e != Head());
    }
    if (frame && frame->m_hWnd) frame->RecalcLayout();
    return RcToolBarMgr::ArrangeToolBars(client, flag);
}

RtStatus RcFrameTBM::SetToolBarDocking(uint32_t flags) {
    RcResourceGuard guard;
    if (flags == m_docking) return 0;
    m_docking = flags;
    RcGenListEntry *e = Head();
    if (!e) return 0;
    do {
        if (RcBar *bar = barOf(e)) {
            bar->EnableDocking(dockingSides(flags));
            bar->SetDynamic((flags & DOCK_DYNAMIC) ? 1 : 0);
        }
        e = e->next;
    } while (e && e != Head());
    return 0;
}
