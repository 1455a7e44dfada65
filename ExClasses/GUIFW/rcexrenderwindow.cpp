// rcexrenderwindow.cpp - the render window: a container holding one
// application preview with its drop zone, and the view's tool bars.

#include "quarnfw/rcexpreview.h"

RcExRenderWindow::RcExRenderWindow() = default;
RcExRenderWindow::~RcExRenderWindow() = default;
RtStatus RcExRenderWindow::Create(WcWnd *parent, const char *name, uint64_t style) {
    return RcWidgetCWndContainer::Create(parent, name, style);
}
RtStatus RcExRenderWindow::CreatePreview() { return 0x40000002; }
RtStatus RcExRenderWindow::CustomiseWidgets() { return 0; }
RcExWidgetPreview *RcExRenderWindow::NewPreview() { return nullptr; }
RtEntity *RcExRenderWindow::GetRtSessionView() { return nullptr; }
RtStatus RcExRenderWindow::refresh(uint32_t, uint32_t) { return 0; }
RtStatus RcExRenderWindow::Repaint() { return 0; }
RtStatus RcExRenderWindow::RedrawStandard() { return 0; }
RtStatus RcExRenderWindow::RedrawRefresh() { return 0; }
RtStatus RcExRenderWindow::RedrawAuto(int32_t) { return 0; }
RtStatus RcExRenderWindow::RedrawActive() { return 0; }
RtStatus RcExRenderWindow::ReSizeToParent() { return 2; }
RtStatus RcExRenderWindow::SetDropZone(RcExDropZone *) { return 0; }
RtStatus RcExRenderWindow::toolBar(int) { return 0x40000002; }
RtStatus RcExRenderWindow::CreateStandardPreviewToolBar() { return toolBar(558); }
RtStatus RcExRenderWindow::CreateFullViewToolBar() { return toolBar(562); }
RtStatus RcExRenderWindow::CreateCutdownViewToolBar() { return toolBar(562); }
RtStatus RcExRenderWindow::CreatePercentSizeToolBar() { return toolBar(570); }
RtStatus RcExRenderWindow::CreateViewGeomToolBar() { return toolBar(573); }
RtStatus RcExRenderWindow::CreateRadiosityToolBar() { return toolBar(584); }
