// rcwidgetcontainer.cpp - container widgets: their layout operations on the
// container half of their window, the tool bar shown for an added widget,
// and their placement by the parent's layout.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {
// Passes layout requests on a container widget to the RcBaseWnd part of its window, which does the
// work. The layout operations first set the library's module with a resource guard, then get that
// part from mixin; without it the caller receives NOT_INITIALISED. AddWidget can also bring up the
// added widget's tool bar beforehand. MoveWindow and Reset act on the widget itself and do not
// need the RcBaseWnd part.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr uint16_t KIND_WINDOW_CONTAINER = 12;
constexpr uint16_t KIND_PAGE_CONTAINER = 13;
constexpr uint64_t STYLE_TOOLBARS = 0x40000;
constexpr uint64_t STYLE_FLAT_TOOLBARS = 0x4000000;
}   // namespace

// The cast goes across from WcWnd to another base of the same window object, so it gives null for
// a window without an RcBaseWnd part as well as for no window. Both cases are reported with the
// operation's name, so callers only test the pointer.
RcBaseWnd *RcWidgetContainer::mixin(const char *operation) const {
    RcBaseWnd *part = m_window ? dynamic_cast<RcBaseWnd *>(m_window) : nullptr;
    if (!part)
        if (RcApplication *app = RfApp()) app->Notify(8026, (uintptr_t)this, (uintptr_t)operation);
    return part;
}

RtStatus RcWidgetContainer::ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::ReplaceWidget");
    if (!part) return NOT_INITIALISED;
    RcApplication *app = RfApp();
    // Null is ruled out before IsWidgetValid is asked, and both widgets must pass before the
    // layout is touched.
    if (!oldWidget || !newWidget || !app || !app->IsWidgetValid(oldWidget) || !app->IsWidgetValid(newWidget))
        return NOT_INITIALISED;
    return part->ReplaceWidget(oldWidget, newWidget, redraw);
}

RtStatus RcWidgetContainer::RemoveWidget(RcWidget *widget, int redraw, int hideOnly) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::RemoveWidget");
    return part ? part->RemoveWidget(widget, redraw, hideOnly) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::RemoveAllWidgets(int mode, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::RemoveAllWidgets");
    return part ? part->RemoveAllWidgets(mode, redraw) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::SetDropZone(RcWidget *widget, RcWidget *dropZone) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::SetDropZone");
    return part ? part->SetDropZone(widget, dropZone) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::ModifyWidgetPlacementStyle");
    return part ? part->ModifyWidgetPlacementStyle(widget, remove, add) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw,
                                      double split) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::AddWidget");
    // A container with m_canAddWidgets unset returns the same status as one without a window, but
    // sends no notice.
    if (!part || !m_canAddWidgets) return NOT_INITIALISED;
    if ((m_style & STYLE_TOOLBARS) && widget) {
        // Only a window container's tool bars take the flat look. Only the
        // bar matters here: the handle around it goes at once.
        const int flat = m_baseKind == KIND_WINDOW_CONTAINER && (m_style & STYLE_FLAT_TOOLBARS) ? 1 : 0;
        // For example, style 0x4040000 gives flat 1 in a container of kind 12 and 0 in one of kind
        // 13.
        delete ToolBar(widget->GetToolBarResource(), 1, flat);
    }
    return part->AddWidget(widget, beside, placement, redraw, split);
}

RtStatus RcWidgetContainer::ReDraw(int repaint) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::Redraw");
    return part ? part->ReDraw(repaint) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::ReDrawWidget(RcWidget *widget, int redraw) {
    RcResourceGuard guard;
    RcBaseWnd *part = mixin("RcWidgetContainer::RedrawWidget");
    return part ? part->ReDrawWidget(widget, redraw) : NOT_INITIALISED;
}

RtStatus RcWidgetContainer::MoveWindow(int x, int y, int width, int height, int repaint) const {
    RcResourceGuard guard;
    if (!m_window) return NOT_INITIALISED;
    // A page container stays where it is and the call still returns 0, as RcWidget does for a
    // property page.
    if (m_baseKind != KIND_PAGE_CONTAINER) m_window->MoveWindow(x, y, width, height, repaint != 0);
    return 0;
}

// RcWidget::Reset goes on to RcBaseWindow::Reset, so the shared base part is cleared too.
void RcWidgetContainer::Reset() { RcWidget::Reset(); }
