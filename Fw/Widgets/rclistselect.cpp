// rclistselect.cpp - the entity list's selection reports, mouse, keyboard, tick boxes and navigation into and out of containers.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

void RcListCtrl::UpdateSelection(int) {}
RtEntity *RcListCtrl::FirstSelectedEntity() { return nullptr; }
RtEntityRef *RcListCtrl::SelectionList() { return nullptr; }
void RcListCtrl::ToggleCheckState(int, RtEntity *) {}
void RcListCtrl::Navigate(int) {}
RtStatus RcListCtrl::RFM_SelectEntity(RtEntityRef *, RtMessageValue) { return 0; }
RtStatus RcListCtrl::RFM_SelectEntity(RtEntity *, RtMessageValue) { return 0; }
WnResult RcListCtrl::OnLButtonDown(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnLButtonUp(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnLButtonDblClk(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnRButtonDown(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnMouseMoveMessage(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnKeyDownMessage(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnKeyUpMessage(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnGetDlgCode(WnWParam, WnLParam) { return 0; }
