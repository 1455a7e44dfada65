// rcpreviewctl.cpp - the preview control: the window of the preview widget,
// with its engine, progress strip, context menu and message routing.

#include "quarnfw/rfpreviewctl.h"

WC_BEGIN_MESSAGE_MAP(RcPreview, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnPreviewSize)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPreviewPaint)
    WC_ON_MESSAGE(WN_WM_TIMER, OnPreviewTimer)
    WC_ON_MESSAGE(WN_WM_LBUTTONDOWN, OnPreviewLButtonDown)
    WC_ON_MESSAGE(WN_WM_LBUTTONUP, OnPreviewLButtonUp)
    WC_ON_MESSAGE(WN_WM_MOUSEMOVE, OnPreviewMouseMove)
    WC_ON_MESSAGE(WN_WM_RBUTTONDOWN, OnPreviewRButtonDown)
    WC_ON_MESSAGE(WN_WM_RBUTTONUP, OnPreviewRButtonUp)
    WC_ON_MESSAGE(WN_WM_KEYDOWN, OnPreviewKeyDown)
    WC_ON_MESSAGE(WN_WM_KEYUP, OnPreviewKeyUp)
    WC_ON_MESSAGE(WN_WM_MOUSEWHEEL, OnPreviewMouseWheel)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnPreviewDestroy)
    WC_ON_MESSAGE(WN_WM_GETDLGCODE, OnPreviewGetDlgCode)
WC_END_MESSAGE_MAP()

RcPreview::RcPreview() = default;
RcPreview::~RcPreview() = default;
RtStatus RcPreview::Initialise(int, int) { return 0x40000002; }
RtStatus RcPreview::CalcSize(int, int) { return 0; }
RtStatus RcPreview::RFM_SetActive(int active, int update) { return RcCWnd::RFM_SetActive(active, update); }
RtStatus RcPreview::RFM_DeleteEntity(RtEntity *e, const char *n) { return RcCWnd::RFM_DeleteEntity(e, n); }
RtStatus RcPreview::RFM_ModifyStyle(uint64_t r, uint64_t a) { return RcCWnd::RFM_ModifyStyle(r, a); }
RtStatus RcPreview::RFM_ModifyControl(uint32_t id, void *v, int f) { return RcCWnd::RFM_ModifyControl(id, v, f); }
RtStatus RcPreview::RFM_SetSessionView(RtEntity *v, int r) { return RcCWnd::RFM_SetSessionView(v, r); }
RtStatus RcPreview::RFM_SetFont(WcFont *f) { return RcCWnd::RFM_SetFont(f); }
RtStatus RcPreview::RFM_ExchangeEntity(RtEntity *a, RtEntity *b, uint32_t c) { return RcCWnd::RFM_ExchangeEntity(a, b, c); }
RtStatus RcPreview::RFM_EntityChanged(RtEntity *e, uint32_t f) { return RcCWnd::RFM_EntityChanged(e, f); }
RtStatus RcPreview::RFM_ParentNotify(uint32_t f) { return RcCWnd::RFM_ParentNotify(f); }
RtStatus RcPreview::RFM_GetValue(uint32_t id, RtData *v) { return RcCWnd::RFM_GetValue(id, v); }
RtStatus RcPreview::RFM_GetControl(uint32_t id, void **c) { return RcCWnd::RFM_GetControl(id, c); }
RtStatus RcPreview::RFM_Refresh(uint32_t f, uint32_t v) { return RcCWnd::RFM_Refresh(f, v); }
bool RcPreview::OnCommand(WnWParam w, WnLParam l) { return RcCWnd::OnCommand(w, l); }

WnResult RcPreview::OnPreviewSize(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewPaint(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewTimer(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewLButtonDown(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewLButtonUp(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewMouseMove(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewRButtonDown(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewRButtonUp(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewKeyDown(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewKeyUp(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewMouseWheel(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewDestroy(WnWParam w, WnLParam l) { return Default(); }
WnResult RcPreview::OnPreviewGetDlgCode(WnWParam w, WnLParam l) { return Default(); }

RtStatus RfCreatePreview(RcBaseWindow *, WcWnd *, const char *, uint64_t, uint32_t) { return 0x40000002; }
