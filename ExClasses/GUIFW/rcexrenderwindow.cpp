// rcexrenderwindow.cpp - the render window: a container holding one
// application preview with its drop zone, and the view's tool bars.
//
// The preview is a child widget made with the auto-delete option: the
// framework deletes it when its window goes (with the container's window,
// or on its own). The render window therefore uses the pointer it holds
// only while the application still lists that preview as a live widget; a
// preview it made whose window never came is its own to delete.

#include <cstdio>

#include "quarn/risesman.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus RENDERWND_REFUSED = 0x40000002;
// Container style bits 16 and 18 (the widgets' tool bars are shown).
constexpr uint64_t RENDERWND_CONTAINER_STYLE = 0x50000;
// The preview: visible, splittable, auto-delete, set-entity allowed,
// set-entity-indirectly allowed.
constexpr uint64_t RENDERWND_PREVIEW_STYLE = 0x361;
// Placement style bits cleared for the preview: border and sunken edge.
constexpr uint32_t RENDERWND_PREVIEW_EDGES = 0x440;
// The session's scene rather than a preview geometry.
constexpr unsigned RENDERWND_SCENE = 253;
// Session-view action: the locator mode.
constexpr uint32_t RENDERWND_LOCATOR_MODE = 0xB08006u;
constexpr uint32_t RENDERWND_LOCATOR_OFF = 6;

// Tool-bar resources of the view.
constexpr int RENDERWND_BAR_STANDARD_PREVIEW = 558, RENDERWND_BAR_VIEW = 562, RENDERWND_BAR_PERCENT_SIZE = 570,
              RENDERWND_BAR_VIEW_GEOMETRY = 573, RENDERWND_BAR_RADIOSITY = 584;
// The buttons the cut-down view bar goes without, removed in this order.
constexpr int RENDERWND_CUTDOWN_REMOVED[] = {1133, 1125, 1126, 1111};

}   // namespace

RcExRenderWindow::RcExRenderWindow() : RcBaseWindow(12) {}

RcExRenderWindow::~RcExRenderWindow() {
    // A preview whose window never came is nobody else's; one with a window
    // goes with the container's window.
    if (m_preview && !m_previewCreated) delete m_preview;
    m_preview = nullptr;
}

RcExWidgetPreview *RcExRenderWindow::livePreview() {
    if (!m_preview) return nullptr;
    if (!m_previewCreated) return m_preview;
    RcApplication *app = RfApp();
    if (app && app->IsWidgetValid(m_preview)) return m_preview;
    // Its window went and the framework deleted it.
    m_preview = nullptr;
    m_previewCreated = 0;
    return nullptr;
}

RcExWidgetPreview *RcExRenderWindow::GetPreview() const {
    if (!m_preview || !m_previewCreated) return m_preview;
    RcApplication *app = RfApp();
    return app && app->IsWidgetValid(m_preview) ? m_preview : nullptr;
}

RtStatus RcExRenderWindow::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    RtStatus status = RcWidgetCWndContainer::Create(parent, name, style | RENDERWND_CONTAINER_STYLE);
    if (status & 0x2) return status;
    status = CreatePreview();
    if (status & 0x2) return status;
    RcExWidgetPreview *preview = m_preview;
    // The preview shows no tool bar of its own.
    preview->SetToolBarResource(-1);
    RtStatus answer = RcWidgetContainer::AddWidget(preview, nullptr, 0, 0, 0.0);
    answer |= ModifyWidgetPlacementStyle(preview, RENDERWND_PREVIEW_EDGES, 0);
    RcExDropZone *zone = preview->GetDropZone();
    zone->SetRenderView(static_cast<RcExRenderView *>(preview));
    RcWidgetContainer::SetDropZone(preview, zone);
    answer |= CustomiseWidgets();
    return answer;
}

RcExWidgetPreview *RcExRenderWindow::NewPreview() { return new RcExWidgetPreview(); }

RtStatus RcExRenderWindow::CreatePreview() {
    RcResourceGuard guard;
    // A preview made earlier whose window never came is still this render
    // window's and is used again (with whatever was set on it).
    if (!livePreview()) m_preview = NewPreview();
    RcExWidgetPreview *preview = m_preview;
    if (!preview || preview->GetWindow()) return RENDERWND_REFUSED;
    // The preview is a child of this window: none without it.
    if (!m_window || !m_window->m_hWnd) return RENDERWND_REFUSED;
    const RtStatus status = preview->Create(GetWindow(), "", RENDERWND_PREVIEW_STYLE);
    if (preview->GetWindow()) m_previewCreated = 1;
    return status;
}

RtStatus RcExRenderWindow::CustomiseWidgets() {
    RcResourceGuard guard;
    RcExWidgetPreview *preview = livePreview();
    if (!preview) return 0;
    RtStatus status = preview->SetPreviewObject(RENDERWND_SCENE);
    // Without a session view of its own the kernel would take the current
    // one: the action is not run.
    RtEntity *view = preview->GetSessionView();
    status |= view ? RiEntityAction(view, RENDERWND_LOCATOR_MODE, RENDERWND_LOCATOR_OFF, (void *)nullptr)
                   : RENDERWND_REFUSED;
    return status;
}

RtEntity *RcExRenderWindow::GetRtSessionView() {
    RcResourceGuard guard;
    RcExWidgetPreview *preview = livePreview();
    return preview ? preview->GetSessionView() : nullptr;
}

RtStatus RcExRenderWindow::refresh(uint32_t flags, uint32_t value) {
    RcResourceGuard guard;
    RcExWidgetPreview *preview = livePreview();
    WcWnd *window = preview ? preview->GetWindow() : nullptr;
    if (!window) return 0;
    return (RtStatus)RfSendGenMsgToWindow(window, RFM_ID_REFRESH, (RtMessageValue)flags, (RtMessageValue)value, 0, 0);
}

RtStatus RcExRenderWindow::Repaint() { return refresh(0x4, 0); }
RtStatus RcExRenderWindow::RedrawStandard() { return refresh(0x1, 0); }
RtStatus RcExRenderWindow::RedrawRefresh() { return refresh(0x12, 0); }
RtStatus RcExRenderWindow::RedrawAuto(int32_t argument) { return refresh(0x10, (uint32_t)argument); }
RtStatus RcExRenderWindow::RedrawActive() { return refresh(0x8, 0); }

RtStatus RcExRenderWindow::ReSizeToParent() {
    RcResourceGuard guard;
    if (!m_window || !m_window->m_hWnd) return 2;
    WnWindow parent = WnGetParent(m_window->m_hWnd);
    WnRect r{0, 0, 0, 0};
    if (parent) WnGetWindowRect(parent, &r);
    MoveWindow(0, 0, r.right - r.left, r.bottom - r.top, 1);
    return 0;
}

RtStatus RcExRenderWindow::SetDropZone(RcExDropZone *zone) {
    RcResourceGuard guard;
    RcExWidgetPreview *preview = livePreview();
    if (!preview) return 0;
    preview->SetDropZone(zone);
    if (preview->GetWindow()) RcWidgetContainer::SetDropZone(preview, preview->GetDropZone());
    return 0;
}

RtStatus RcExRenderWindow::toolBar(int id) {
    RcResourceGuard guard;
    RcToolBar *bar = ToolBar(id, 1, 0);
    if (!bar) return RENDERWND_REFUSED;
    delete bar;
    return 0;
}

RtStatus RcExRenderWindow::CreateStandardPreviewToolBar() { return toolBar(RENDERWND_BAR_STANDARD_PREVIEW); }
RtStatus RcExRenderWindow::CreateFullViewToolBar() { return toolBar(RENDERWND_BAR_VIEW); }

RtStatus RcExRenderWindow::CreateCutdownViewToolBar() {
    RcResourceGuard guard;
    const RtStatus status = toolBar(RENDERWND_BAR_VIEW);
    if (status) return status;
    // A second request answers the same bar.
    RcToolBar *bar = ToolBar(RENDERWND_BAR_VIEW, 1, 0);
    if (!bar) return RENDERWND_REFUSED;
    for (int command : RENDERWND_CUTDOWN_REMOVED) RfToolBarRemoveButton(bar, command);
    delete bar;
    return 0;
}

RtStatus RcExRenderWindow::CreatePercentSizeToolBar() { return toolBar(RENDERWND_BAR_PERCENT_SIZE); }
RtStatus RcExRenderWindow::CreateViewGeomToolBar() { return toolBar(RENDERWND_BAR_VIEW_GEOMETRY); }
RtStatus RcExRenderWindow::CreateRadiosityToolBar() { return toolBar(RENDERWND_BAR_RADIOSITY); }

void RcExShowPreviewResolution(RcExRenderWindow *window, RcStatusBar *bar, unsigned pane) {
    if (!window || !bar || !bar->m_hWnd) return;
    RcExWidgetPreview *preview = window->GetPreview();
    RtEntity *view = preview ? preview->GetRtSessionView() : nullptr;
    RtData width{}, height{};
    if (!view || RiEntityGetVariable(view, 0xB08015u, &width) != 0) width.u.n32 = 0;
    if (!view || RiEntityGetVariable(view, 0xB08016u, &height) != 0) height.u.n32 = 0;
    char text[64];
    std::snprintf(text, sizeof text, "Image Resolution = (%dx%d)", (int)width.u.n32, (int)height.u.n32);
    WnSendMessage(bar->m_hWnd, WN_SB_SETTEXT, (WnWParam)pane, (WnLParam)text);
}
