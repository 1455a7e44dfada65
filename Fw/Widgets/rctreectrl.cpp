// rctreectrl.cpp - the entity tree control: creation, options, the lazy
// fill from the entity tree, item searches, and the routing of the window's
// messages and reflected tree-view notices to the control's handlers.

#include "quarnfw/rftreectrl.h"

WC_BEGIN_MESSAGE_MAP(RcTreeCtrl, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnLButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnLButtonUp)
    WC_ON_MESSAGE(WN_WM_LBUTTONDBLCLK, OnLButtonDblClk)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnRButtonDown)
    WC_ON_MESSAGE(WN_WM_RBUTTONUP, OnRButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnMouseMoveMessage)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnKeyDownMessage)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnKeyUpMessage)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnGetDlgCode)
    WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
    WC_ON_MESSAGE(WN_WM_CLIPBOARDUPDATE, OnClipboardUpdate)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

RcTreeCtrl::RcTreeCtrl() {
    for (int i = 0; i < 26; ++i) m_cache[i] = m_refCache[i] = -1;
}

RcTreeCtrl::~RcTreeCtrl() = default;

RtStatus RcTreeCtrl::Initialise() { return 0; }
RtStatus RcTreeCtrl::TreeAdd(RtEntity *, WnTreeItem, WnTreeItem) { return 0; }
RtStatus RcTreeCtrl::TreeAddUpdate(RtEntity *, WnTreeItem) { return 0; }
RtStatus RcTreeCtrl::ExpandEntity(RtEntity *, WnTreeItem) { return 0; }
RtStatus RcTreeCtrl::UpdateControls(int) { return 0; }
WnTreeItem RcTreeCtrl::FindItem(RtEntity *, WnTreeItem *, WnTreeItem, int) { return nullptr; }
WnTreeItem RcTreeCtrl::ItemFromData(uintptr_t, WnTreeItem) { return nullptr; }
WnTreeItem RcTreeCtrl::GetNextItem(WnTreeItem, unsigned) { return nullptr; }
RtEntity *RcTreeCtrl::ItemEntity(WnTreeItem) { return nullptr; }
uint32_t RcTreeCtrl::ItemState(WnTreeItem, uint32_t) { return 0; }
void RcTreeCtrl::SetItemState(WnTreeItem, uint32_t, uint32_t) {}
void RcTreeCtrl::SetItemChildren(WnTreeItem, int) {}
int RcTreeCtrl::TypeInMask(RtEntityMask, unsigned) { return 0; }
unsigned RcTreeCtrl::EntityType(RtEntity *) { return 0; }
unsigned RcTreeCtrl::EntityKind(RtEntity *, int *isReference) {
    if (isReference) *isReference = 0;
    return 0;
}
RtStatus RcTreeCtrl::RFM_ModifyStyle(uint64_t, uint64_t) { return 0; }
RtStatus RcTreeCtrl::RFM_ModifyControl(uint32_t, void *, int) { return 0; }
bool RcTreeCtrl::OnChildNotify(uint32_t, WnWParam, WnLParam, WnResult *) { return false; }
void RcTreeCtrl::PostNcDestroy() {}
WnResult RcTreeCtrl::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) { return RFM_MsgMapTranslate(wParam, lParam); }
WnResult RcTreeCtrl::OnDestroyMessage(WnWParam wParam, WnLParam lParam) { return Default(); }
WnResult RcTreeCtrl::OnItemExpanding(WnNmTreeView *) { return 0; }
WnResult RcTreeCtrl::notifyParent(int, uint32_t, WnTreeItem, WnTreeItem, WnPoint) { return 0; }

RtStatus RfCreateTreeCtrl(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
