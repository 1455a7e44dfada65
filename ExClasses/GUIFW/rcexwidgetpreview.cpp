// rcexwidgetpreview.cpp - the application's preview widget: a preview that
// is a render view and carries a drop zone.

#include "quarnfw/rcexpreview.h"

RcExWidgetPreview::RcExWidgetPreview() = default;
RcExWidgetPreview::~RcExWidgetPreview() = default;
RtStatus RcExWidgetPreview::Create(WcWnd *parent, const char *name, uint64_t style) {
    return RcWidget::Create(parent, name, style);
}
RtStatus RcExWidgetPreview::SetDropZone(RcExDropZone *) { return 0; }
RtStatus RcExWidgetPreview::ModifySessionViewStyle(uint32_t, int) { return 0; }
RtEntity *RcExWidgetPreview::GetRtSessionView() { return nullptr; }
RtStatus RcExWidgetPreview::refresh(uint32_t, uint32_t) { return 0; }
RtStatus RcExWidgetPreview::Repaint() { return 0; }
RtStatus RcExWidgetPreview::RedrawStandard() { return 0; }
RtStatus RcExWidgetPreview::RedrawRefresh() { return 0; }
RtStatus RcExWidgetPreview::RedrawAuto(int32_t) { return 0; }
RtStatus RcExWidgetPreview::RedrawActive() { return 0; }
unsigned RcExWidgetPreview::OnMouseMove(int, int) { return 0; }
unsigned RcExWidgetPreview::OnLButtonDown(int, int) { return 0; }
unsigned RcExWidgetPreview::OnLButtonUp(int, int) { return 0; }
int RcExWidgetPreview::OnClickEventWillHandleAll(int, int) { return 1; }
unsigned RcExWidgetPreview::OnClickEvent(int, int) { return 0; }
