// rclistdrag.cpp - the entity list's drag-and-drop, drag scroll and clipboard.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RtStatus RcListCtrl::InitOLE() { return 0; }
RtStatus RcListCtrl::DoADragDrop(RtEntity *, uint32_t) { return 0; }
RtStatus RcListCtrl::EditCopy(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::CopyEntity(RtEntity *) { return 0; }
RtStatus RcListCtrl::EditCut(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::CutEntity(RtEntity *) { return 0; }
RtStatus RcListCtrl::RFM_CutEntity(RtEntity *) { return 0; }
RtStatus RcListCtrl::CutCancel(RtEntity *, int) { return 0; }
RtStatus RcListCtrl::PasteEntity(RtEntity *) { return 0; }
RtStatus RcListCtrl::EditPaste(int) { return 0; }
void RcListCtrl::DragScrollTick() {}
void RcListCtrl::StartDragScroll() {}
void RcListCtrl::StopDragScroll() {}
RtEntity *RcListCtrl::ODTDragEnter(WnPoint) { return nullptr; }
RtStatus RcListCtrl::ODTDragLeave() { return 0; }
RtStatus RcListCtrl::ODTDragDrop() { return 0; }
RtEntity *RcListCtrl::ODTInDragDrop(WnPoint) { return nullptr; }
RtStatus RcListCtrl::ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) { return 0; }
WnResult RcListCtrl::OnTimerMessage(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnClipboardUpdate(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnBeginDrag(WnNmListView *) { return 0; }
