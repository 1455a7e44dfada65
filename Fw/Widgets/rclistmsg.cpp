// rclistmsg.cpp - the entity list's framework message handlers.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RtStatus RcListCtrl::RFM_SetActive(int, int) { return 0; }
RtStatus RcListCtrl::RFM_SetEntity(RtEntityRef *, int) { return 0; }
RtStatus RcListCtrl::RFM_SetEntity(RtEntity *, int) { return 0; }
RtStatus RcListCtrl::RFM_DeleteEntity(RtEntity *, const char *) { return 0; }
RtStatus RcListCtrl::RFM_ModifyStyle(uint64_t, uint64_t) { return 0; }
RtStatus RcListCtrl::RFM_ModifyControl(uint32_t, void *, int) { return 0; }
RtStatus RcListCtrl::RFM_AddEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcListCtrl::RFM_ExchangeEntity(RtEntity *, RtEntity *, uint32_t) { return 0; }
RtStatus RcListCtrl::RFM_RemoveEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcListCtrl::RFM_EntityChanged(RtEntity *, uint32_t) { return 0; }
RtStatus RcListCtrl::RFM_ParentNotify(uint32_t) { return 0; }
RtStatus RcListCtrl::RFM_GetValue(uint32_t, RtData *) { return 2; }
