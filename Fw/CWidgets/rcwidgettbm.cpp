// rcwidgettbm.cpp - the tool bars of a container widget's window: all of
// them shown as one bar along the top.
#include "quarnfw/rftoolbar.h"

namespace {

constexpr uint32_t WIDGET_BAR_STYLE = 0x50002800;   // child, visible, top, bottom border
constexpr uint32_t WIDGET_BAR_EXTRA = WC_CBRS_TOOLTIPS | WC_CBRS_FLYBY | WC_CBRS_SIZE_DYNAMIC;

}   // namespace

RcWidgetTBM::RcWidgetTBM() = default;

RcWidgetTBM::~RcWidgetTBM() = default;

RcBar *RcWidgetTBM::NewToolBar(int id) { return MakeBar(id, RC_BAR_WIDGET, WIDGET_BAR_STYLE, WIDGET_BAR_EXTRA); }

RtStatus RcWidgetTBM::ArrangeToolBars(WnRect *client, int flag) {
    if (m_window && m_window->m_hWnd) m_window->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0);
    return RcToolBarMgr::ArrangeToolBars(client, flag);
}
