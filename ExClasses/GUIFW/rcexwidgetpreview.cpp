// rcexwidgetpreview.cpp - the application's preview widget: a preview that
// is a render view and carries a drop zone lying over it.
//
// The zone in use is the embedded one until a zone is set from outside; the
// embedded zone is a member, so it goes with the preview object (and takes
// its window with it), while an outside zone stays its owner's. Every
// redraw is a refresh request to the preview control's window.

#include "quarn/risesman.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus PREVIEW_REFUSED = 0x40000002;
// Child widgets of a widget are made with this style (visible, splittable,
// set-entity allowed, set-entity-indirectly allowed).
constexpr uint64_t PREVIEW_CHILD_STYLE = 0x261;
// Session-view style: the bits 2 and 3 added.
constexpr unsigned PREVIEW_SESSION_VIEW_STYLE = 0x4000000C;
// A preview geometry (preview object 1 to 252).
constexpr unsigned PREVIEW_GEOMETRY = 11;
constexpr uint32_t PREVIEW_VIEW_FLAGS = 0xB0800Bu;
constexpr uint32_t PREVIEW_FLAGS_ADD = 0x40000000u, PREVIEW_FLAGS_CLEAR = 0x80000000u;

// Refresh flags of the preview control.
constexpr uint32_t PREVIEW_REFRESH_STANDARD = 0x1, PREVIEW_REFRESH_REPAINT = 0x4, PREVIEW_REFRESH_ACTIVE = 0x8,
                   PREVIEW_REFRESH_AUTO = 0x10, PREVIEW_REFRESH_REFRESH = 0x12;

// The parent of the window, as a class-framework window (null when none).
WcWnd *previewParentOf(WcWnd *window) {
    if (!window || !window->m_hWnd) return nullptr;
    WnWindow parent = WnGetParent(window->m_hWnd);
    return parent ? WcWnd::FromHandle(parent) : nullptr;
}

}   // namespace

RcExWidgetPreview::RcExWidgetPreview() : RcBaseWindow(11), m_embeddedZone(nullptr) {}

RcExWidgetPreview::~RcExWidgetPreview() {
    // A live zone from outside must not keep serving a view that is going.
    // Only a registered zone is looked at: the registry answers from the
    // pointer alone, so a zone its owner deleted already is never touched.
    RcApplication *app = RfApp();
    if (m_externalZone && m_externalZone != &m_embeddedZone && app && app->IsWidgetValid(m_externalZone) &&
        m_externalZone->GetRenderView() == static_cast<RcExRenderView *>(this))
        m_externalZone->SetRenderView(nullptr);
    m_externalZone = nullptr;
    // The embedded zone (a member) goes next, its window with it, then the
    // render-view part and the preview with its window.
}

RtStatus RcExWidgetPreview::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    const RtStatus status = RcWidget::Create(parent, name, style);
    if (status & 0x2) return status;
    SetSessionViewStyle(PREVIEW_SESSION_VIEW_STYLE);
    EnableMenu(1);
    SetPreviewObject(PREVIEW_GEOMETRY);
    EnableActiveUpdate(1);
    SetShiftMouseAction(1);
    UseModelView(0);
    FitToWindow(1);
    SetProgressStyle((RtProgressStyle)0);
    RcExDropZone *zone = GetDropZone();
    const RtStatus zoneStatus = zone->Create(parent, "", PREVIEW_CHILD_STYLE);
    zone->SetRenderView(this);
    return zoneStatus;
}

RtStatus RcExWidgetPreview::SetDropZone(RcExDropZone *zone) {
    RcResourceGuard guard;
    if (!zone) return 0;
    RcApplication *app = RfApp();
    // The embedded zone's window goes (it leaves the container's layout
    // with it); the object stays, a member of this preview.
    if (zone != &m_embeddedZone && m_embeddedZone.GetWindow() && app) app->DestroyWidget(&m_embeddedZone);
    m_externalZone = zone;
    if (m_window && m_window->m_hWnd) {
        zone->Create(previewParentOf(m_window), "", PREVIEW_CHILD_STYLE);
        zone->SetRenderView(this);
    }
    return 0;
}

RtStatus RcExWidgetPreview::ModifySessionViewStyle(uint32_t bits, int on) {
    RcResourceGuard guard;
    // Without a session view of its own the kernel would take the current
    // one: nothing is written.
    RtEntity *view = GetRtSessionView();
    if (!view) return PREVIEW_REFUSED;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits | (on ? PREVIEW_FLAGS_ADD : PREVIEW_FLAGS_CLEAR);
    return RiEntitySetVariable(view, PREVIEW_VIEW_FLAGS, &value);
}

RtEntity *RcExWidgetPreview::GetRtSessionView() {
    RcResourceGuard guard;
    return m_window ? GetSessionView() : nullptr;
}

RtStatus RcExWidgetPreview::refresh(uint32_t flags, uint32_t value) {
    RcResourceGuard guard;
    if (!m_window) return 0;
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_REFRESH, (RtMessageValue)flags, (RtMessageValue)value, 0,
                                          0);
}

RtStatus RcExWidgetPreview::Repaint() {
    refresh(PREVIEW_REFRESH_REPAINT, 0);
    return 0;
}

RtStatus RcExWidgetPreview::RedrawStandard() { return refresh(PREVIEW_REFRESH_STANDARD, 0); }
RtStatus RcExWidgetPreview::RedrawRefresh() { return refresh(PREVIEW_REFRESH_REFRESH, 0); }
RtStatus RcExWidgetPreview::RedrawAuto(int32_t argument) { return refresh(PREVIEW_REFRESH_AUTO, (uint32_t)argument); }
RtStatus RcExWidgetPreview::RedrawActive() { return refresh(PREVIEW_REFRESH_ACTIVE, 0); }

// The control's own mouse handling applies to presses and moves.
unsigned RcExWidgetPreview::OnMouseMove(int, int) { return 0; }
unsigned RcExWidgetPreview::OnLButtonDown(int, int) { return 0; }
unsigned RcExWidgetPreview::OnLButtonUp(int, int) { return 0; }

// Every click is this widget's: the control's click detection stays off
// for the engine, and a click runs the render view's mouse actions.
int RcExWidgetPreview::OnClickEventWillHandleAll(int, int) { return 1; }
unsigned RcExWidgetPreview::OnClickEvent(int x, int y) { return ProcessMouseActions(x, y); }
