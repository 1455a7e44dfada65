// rclistmenu.cpp - the entity list's right-click menu, its edit commands and renaming.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RtStatus RcListCtrl::CreateMenu() { return 0; }
int RcListCtrl::MenuItemContainsID(WnMenu, unsigned) { return 0; }
RtStatus RcListCtrl::ModifySubMenuIDs(WnMenu, rclickmenu *, RtEntityRef *) { return 0; }
int RcListCtrl::RClickStatusMessage(int, char *, int) { return 0x40000002; }
RtStatus RcListCtrl::EditNew(int, RtEntityMask) { return 0; }
RtStatus RcListCtrl::EditSave(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::EditDelete(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::EditRename(RtEntity *) { return 0; }
RtStatus RcListCtrl::EditRename(int) { return 0; }
RtStatus RcListCtrl::RegenImage(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::Attach(RtEntityRef *) { return 0; }
RtStatus RcListCtrl::OnRClick() { return 0; }
WnResult RcListCtrl::OnEndLabelEdit(WnLvDispInfo *) { return 0; }
