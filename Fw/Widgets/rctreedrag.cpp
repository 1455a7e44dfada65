// rctreedrag.cpp - entities leaving and entering the entity tree by
// drag-and-drop and through the clipboard, and the scroll while dragging.

#include "quarnfw/rftreectrl.h"

RtStatus RcTreeCtrl::DoADragDrop(uint32_t) { return 0; }
RtStatus RcTreeCtrl::InitOLE() { return 0; }
RtStatus RcTreeCtrl::CopyEntity(RtEntityRef *) { return 0x40000002; }
RtStatus RcTreeCtrl::CutEntity(RtEntityRef *) { return 0; }
RtStatus RcTreeCtrl::CutCancel(int) { return 0; }
RtStatus RcTreeCtrl::PasteEntity(RtEntityRef *) { return 0; }
void RcTreeCtrl::DragScrollTick() {}
void RcTreeCtrl::StartDragScroll() {}
void RcTreeCtrl::StopDragScroll() {}
RtEntity *RcTreeCtrl::ODTDragEnter(WnPoint) { return nullptr; }
RtStatus RcTreeCtrl::ODTDragLeave() { return 0; }
RtStatus RcTreeCtrl::ODTDragDrop() { return 0; }
RtEntity *RcTreeCtrl::ODTInDragDrop(WnPoint) { return nullptr; }
RtStatus RcTreeCtrl::ODTAddRcObjects(RtEntity *, RtEntity *, unsigned) { return 0; }
RtStatus RcTreeCtrl::RFM_CutEntity(RtEntity *) { return 0; }
WnResult RcTreeCtrl::OnClipboardUpdate(WnWParam, WnLParam) { return 0; }
WnResult RcTreeCtrl::OnBeginDrag(WnNmTreeView *) { return 0; }
