// rctreeselect.cpp - the entity tree's own multiple selection and the
// mouse, keyboard and timer input that drives it.

#include "quarnfw/rftreectrl.h"

int RcTreeCtrl::GetSelectedCount() { return 0; }
WnTreeItem RcTreeCtrl::GetFirstSelectedItem() { return nullptr; }
WnTreeItem RcTreeCtrl::GetNextSelectedItem(WnTreeItem) { return nullptr; }
WnTreeItem RcTreeCtrl::GetPrevSelectedItem(WnTreeItem) { return nullptr; }
RtEntityRef *RcTreeCtrl::GetSelectedEntityRef() { return nullptr; }
void RcTreeCtrl::ClearSelection(int) {}
int RcTreeCtrl::SelectItemEx(WnTreeItem, int) { return 0; }
int RcTreeCtrl::SelectItems(WnTreeItem, WnTreeItem) { return 0; }
void RcTreeCtrl::SelectMultiple(WnTreeItem, unsigned, int, int) {}
void RcTreeCtrl::UpdateSelection() {}
void RcTreeCtrl::UpdateSetEntity() {}
WnTreeItem RcTreeCtrl::GetNextSelectableItem(WnTreeItem) { return nullptr; }
WnTreeItem RcTreeCtrl::GetPrevSelectableItem(WnTreeItem) { return nullptr; }
WnTreeItem RcTreeCtrl::GetNextVisibleSiblingItem(WnTreeItem) { return nullptr; }
WnTreeItem RcTreeCtrl::GetPrevVisibleSiblingItem(WnTreeItem) { return nullptr; }
void RcTreeCtrl::ToggleCheckState(WnTreeItem, RtEntity *) {}
int RcTreeCtrl::IsSelectable(WnTreeItem) { return 0; }
WnTreeItem RcTreeCtrl::GetCaretItem() { return nullptr; }
RtStatus RcTreeCtrl::RFM_GetValue(uint32_t, RtData *) { return 2; }
bool RcTreeCtrl::PreTranslateMessage(WnMessage *msg) { return WcWnd::PreTranslateMessage(msg); }
WnResult RcTreeCtrl::OnLButtonDown(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnLButtonUp(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnLButtonDblClk(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnRButtonDown(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnRButtonUp(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnMouseMoveMessage(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnKeyDownMessage(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnKeyUpMessage(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnGetDlgCode(WnWParam, WnLParam) { return Default(); }
WnResult RcTreeCtrl::OnTimerMessage(WnWParam, WnLParam) { return Default(); }
