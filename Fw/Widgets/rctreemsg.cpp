// rctreemsg.cpp - the entity tree following the framework's entity
// broadcasts and requests: selection, activation, additions, removals,
// deletions, exchanges and changes.

#include "quarnfw/rftreectrl.h"

RtStatus RcTreeCtrl::RFM_SetActive(int, int) { return 0; }
RtStatus RcTreeCtrl::RFM_SelectEntity(RtEntityRef *, RtMessageValue) { return 0; }
RtStatus RcTreeCtrl::RFM_SelectEntity(RtEntity *, RtMessageValue) { return 0; }
RtStatus RcTreeCtrl::RFM_SetEntity(RtEntity *, int) { return 0; }
RtStatus RcTreeCtrl::RFM_DeleteEntity(RtEntity *, const char *) { return 0; }
RtStatus RcTreeCtrl::RFM_AddEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcTreeCtrl::RFM_ExchangeEntity(RtEntity *, RtEntity *, uint32_t) { return 0; }
RtStatus RcTreeCtrl::RFM_RemoveEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcTreeCtrl::RFM_EntityChanged(RtEntity *, uint32_t) { return 0; }
void RcTreeCtrl::RemoveItem(WnTreeItem, int) {}
