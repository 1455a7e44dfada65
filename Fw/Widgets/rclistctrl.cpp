// rclistctrl.cpp - the entity list control: creation, options, the fill from a container's children, sorting, item access and the routing of the window's messages.
// (stub: filled in by its owner)

#include "quarnfw/rflistctrl.h"

RcListCtrl::RcListCtrl() {}
RcListCtrl::~RcListCtrl() {}
RtStatus RcListCtrl::Initialise() { return 0; }
RtStatus RcListCtrl::InitList(RtEntity *, int) { return 0; }
RtStatus RcListCtrl::UpdateControls() { return 0; }
int RcListCtrl::FindItem(RtEntity *) { return -1; }
int RcListCtrl::SetViewType(unsigned) { return 0; }
unsigned RcListCtrl::GetViewType() { return 0; }
int RcListCtrl::SetFullRowSel(int) { return 0; }
RtStatus RcListCtrl::CalcSize(int) { return 0; }
void RcListCtrl::RemoveItemOf(RtEntity *, int) {}
int RcListCtrl::GetItemCount() { return 0; }
RtEntity *RcListCtrl::ItemEntity(int) { return nullptr; }
uint32_t RcListCtrl::ItemState(int, uint32_t) { return 0; }
void RcListCtrl::SetItemState(int, uint32_t, uint32_t) {}
int RcListCtrl::TypeInMask(RtEntityMask, unsigned) { return 0; }
unsigned RcListCtrl::EntityType(RtEntity *) { return 0; }
int RcListCtrl::CompareItems(WnLParam, WnLParam, WnLParam) { return 0; }
bool RcListCtrl::OnChildNotify(uint32_t, WnWParam, WnLParam, WnResult *) { return false; }
bool RcListCtrl::PreTranslateMessage(WnMessage *msg) { return WcWnd::PreTranslateMessage(msg); }
void RcListCtrl::PostNcDestroy() {}
WnResult RcListCtrl::OnFrameworkMessage(WnWParam, WnLParam) { return 0; }
WnResult RcListCtrl::OnDestroyMessage(WnWParam, WnLParam) { return 0; }
WC_BEGIN_MESSAGE_MAP(RcListCtrl, WcWnd)
WC_END_MESSAGE_MAP()
RtStatus RfCreateListCtrl(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
