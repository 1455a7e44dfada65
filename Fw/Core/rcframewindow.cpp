// rcframewindow.cpp - the framework frame window object: its creation
// through the create function of its kind, its registration, and the
// layout operations it hands to its window's RcBaseWnd part.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// Lacks the bit 0x2 that marks failure in Create, so it is returned at once and never tested
// there.
constexpr RtStatus UNREGISTERED = 0x40000100;
constexpr int NOTICE_NOT_MADE = 8001, NOTICE_UNREGISTERED = 8020, NOTICE_NO_WINDOW = 8027;
constexpr int TEXT_UNTITLED = 8108;

}   // namespace

RcFrameWindow::RcFrameWindow(uint16_t kind) : RcBaseWindow(kind), RcContainerWindow(kind) {
    m_kind = m_baseKind = kind;
}

RcFrameWindow::~RcFrameWindow() {
    // A frame that has no window, because it was never created or was already reset, has nothing
    // to unregister.
    if (!m_window) return;
    // The registration goes; the window stays (its handler is no longer
    // found, so it tells nobody when it ends).
    if (RcApplication *app = RfApp()) app->FrameWindowDestroyed(this);
    Reset();
}

void RcFrameWindow::Reset() { RcBaseWindow::Reset(); }

RcBaseWnd *RcFrameWindow::framePart(const char *operation) const {
    // The cast goes sideways from the window to its RcBaseWnd part, so it can fail for a window
    // that exists. Both cases send the same notice, and callers answer NOT_INITIALISED.
    RcBaseWnd *part = m_window ? dynamic_cast<RcBaseWnd *>(m_window) : nullptr;
    if (!part) {
        if (RcApplication *app = RfApp()) app->Notify(NOTICE_NO_WINDOW, (uintptr_t)this, (uintptr_t)operation);
    }
    return part;
}

RtStatus RcFrameWindow::Create(WcWnd *parent, const char *title, uint64_t style) {
    RcResourceGuard guard;
    // Calling Create on a frame that already has a window only updates the stored name and returns
    // 0; neither the style nor the window is touched.
    if (m_name) *m_name = title ? title : "";
    if (m_window) return 0;
    if (m_name && m_name->IsEmpty()) RfGetNotifyResourceString(TEXT_UNTITLED, *m_name);
    // Added to the bits already held, so styles set on the object before creation reach the create
    // function too.
    m_style |= style;
    RcApplication *app = RfApp();
    if (!app) return NOT_INITIALISED;
    RcCreateObjectFunc create = app->GetCreateObjectFunc(RC_KIND_FRAME, m_kind);
    if (!create) {
        app->Notify(NOTICE_UNREGISTERED, m_kind);
        return UNREGISTERED;
    }
    // Frames get no control id.
    RtStatus status = create(this, parent, m_name ? (const char *)*m_name : "", m_style, 0);
    if (status & 0x2) Reset();
    // A create function that reports success but leaves no window is turned into a failure.
    // REFUSED has bit 0x2, so the notice below is still sent, and no window is there to destroy.
    if (status == 0 && !m_window) status = REFUSED;
    if (status == 0) {
        RtEntity *e = RfFrameEntityCreate(m_window);
        // The missing entity is recorded in the status, which keeps the frame from being
        // registered and sends it to the clean-up.
        if (!e) status |= NO_MEMORY;
        SetEntityRep(e);
    }
    if (status == 0) {
        // The font goes out before the style step that shows the frame, so the frame does not
        // first appear in another font. The reply is ignored: a refused font does not undo the
        // creation.
        if (app->GetFont())
            RfSendGenMsgToWindow(m_window, RFM_ID_SETFONT, (RtMessageValue)app->GetFont(), 0, 0, 0);
        status = app->AddFrame(this);
        // The whole style once more: shows the frame with bit 0 and sets its
        // resizable, top-most and movement states.
        if (status == 0) status |= ModifyStyle(0, m_style);
    }
    // Only bit 0x2 undoes the frame. Any other non-zero status is returned to the caller while the
    // window stays in place.
    if (status & 0x2) {
        app->Notify(NOTICE_NOT_MADE, (uintptr_t)app->GetObjectClassName(RC_KIND_FRAME, m_kind));
        if (m_window) {
            WcWnd *w = m_window;
            // The application forgets the frame and this object lets go of the window before it is
            // destroyed, so its ending no longer leads back to this object. The local copy is
            // needed because Reset comes first.
            app->FrameWindowDestroyed(this);
            Reset();
            if (w->m_hWnd) w->DestroyWindow();
        }
    }
    return status;
}

// Does nothing and reports 0, as do CustomiseWidgets and UpdateWidgets below.
RtStatus RcFrameWindow::OnClose() { return 0; }

RtStatus RcFrameWindow::CustomiseWidgets() { return 0; }

RtStatus RcFrameWindow::UpdateWidgets() { return 0; }

RtStatus RcFrameWindow::ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::ReplaceWidget");
    // The layout calls return the part's own status. A frame without a part gives NOT_INITIALISED,
    // where a dialog whose window is no RcDialogWnd gives 0.
    return part ? part->ReplaceWidget(oldWidget, newWidget, redraw) : NOT_INITIALISED;
}

RtStatus RcFrameWindow::RemoveWidget(RcWidget *widget, int redraw, int hideOnly) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::RemoveWidget");
    return part ? part->RemoveWidget(widget, redraw, hideOnly) : NOT_INITIALISED;
}

RtStatus RcFrameWindow::RemoveAllWidgets(int mode, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::RemoveAllWidgets");
    return part ? part->RemoveAllWidgets(mode, redraw) : NOT_INITIALISED;
}

RtStatus RcFrameWindow::SetDropZone(RcWidget *widget, RcWidget *dropZone) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::SetDropZone");
    return part ? part->SetDropZone(widget, dropZone) : NOT_INITIALISED;
}

RtStatus RcFrameWindow::ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::ModifyWidgetPlacementStyle");
    return part ? part->ModifyWidgetPlacementStyle(widget, remove, add) : NOT_INITIALISED;
}

RtStatus RcFrameWindow::AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::AddWidget");
    if (!part) return NOT_INITIALISED;
    // The window is checked first, so NOT_INITIALISED takes precedence over REFUSED. Refusing here
    // keeps the toolbar and menu from being changed for a widget that will not be added.
    if (!m_canAddWidgets || !widget) return REFUSED;
    if (m_style & STYLE_WIDGET_TOOLBARS) {
        // Only the bar matters here: the handle around it goes at once.
        RcToolBar *bar = ToolBar(widget->GetToolBarResource(), 1, (m_style & STYLE_FLAT_TOOLBARS) ? 1 : 0);
        delete bar;
    }
    // Neither a missing toolbar nor a failed menu stops the widget from being added; the returned
    // status is that of the layout step alone.
    if (m_style & STYLE_WIDGET_MENUS) Menu(widget->GetMenuResource(), 1);
    return part->AddWidget(widget, beside, placement, redraw, split);
}

void RcFrameWindow::SetOwnerWnd(WcWnd *owner) {
    RcResourceGuard guard;
    // The part is not used; the call only checks for it and sends the notice. As nothing is
    // returned, that notice is the only sign of failure, and a window that is not an RcFrameWnd is
    // left unchanged without one.
    if (!framePart("RcFrameWindow::SetOwnerWnd")) return;
    if (RcFrameWnd *frame = WC_DYNAMIC_DOWNCAST(RcFrameWnd, m_window)) frame->SetOwnerWnd(owner);
}

RtStatus RcFrameWindow::ReDraw(int flag) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::Redraw");
    return part ? part->ReDraw(flag) : NOT_INITIALISED;
}

// Redraws through the part for a single widget, which is passed on unchecked, while ReDraw names
// no widget.
RtStatus RcFrameWindow::ReDrawWidget(RcWidget *widget, int flag) {
    RcResourceGuard guard;
    RcBaseWnd *part = framePart("RcFrameWindow::RedrawWidget");
    return part ? part->ReDrawWidget(widget, flag) : NOT_INITIALISED;
}
