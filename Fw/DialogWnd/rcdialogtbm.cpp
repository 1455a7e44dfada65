// rcdialogtbm.cpp - the tool bars of a dialog window: all of them shown as
// one bar of fixed size along the top.
#include "quarnfw/rftoolbar.h"

namespace {

constexpr uint32_t DIALOG_BAR_STYLE = 0x50002800;   // child, visible, top, bottom border
constexpr uint32_t DIALOG_BAR_EXTRA = WC_CBRS_TOOLTIPS | WC_CBRS_FLYBY | WC_CBRS_SIZE_FIXED;

}   // namespace

RcDialogTBM::RcDialogTBM() = default;

RcDialogTBM::~RcDialogTBM() = default;

RcBar *RcDialogTBM::NewToolBar(int id) { return MakeBar(id, RC_BAR_DIALOG, DIALOG_BAR_STYLE, DIALOG_BAR_EXTRA); }

RtStatus RcDialogTBM::ArrangeToolBars(WnRect *client, int flag) {
    if (m_window && m_window->m_hWnd) m_window->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0);
    return RcToolBarMgr::ArrangeToolBars(client, flag);
}
