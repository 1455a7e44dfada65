// rctreemenu.cpp - the entity tree's right-click menu and the edit commands
// it carries out itself or asks its parent window for.

#include "quarnfw/rftreectrl.h"

RtStatus RcTreeCtrl::CreateMenu() { return 0x40000006; }
int RcTreeCtrl::MenuItemContainsID(WnMenu, unsigned) { return 0; }
RtStatus RcTreeCtrl::ModifySubMenuIDs(WnMenu, rclickmenu *, RtEntityRef *) { return 0; }
int RcTreeCtrl::RClickStatusMessage(int, char *, int) { return 0x40000002; }
RtStatus RcTreeCtrl::EditNew(RtEntityRef *, RtEntityMask) { return 0; }
RtStatus RcTreeCtrl::EditSave(RtEntityRef *) { return 0; }
RtStatus RcTreeCtrl::EditDelete(RtEntityRef *) { return 0x40000002; }
RtStatus RcTreeCtrl::EditRename(RtEntity *) { return 0x40000002; }
RtStatus RcTreeCtrl::EditRename(WnTreeItem) { return 0x40000002; }
RtStatus RcTreeCtrl::RegenImage(RtEntityRef *) { return 0; }
RtStatus RcTreeCtrl::Attach(RtEntity *) { return 0; }
RtStatus RcTreeCtrl::OnRClick() { return 0; }
WnResult RcTreeCtrl::OnEndLabelEdit(WnTvDispInfo *) { return 0; }
