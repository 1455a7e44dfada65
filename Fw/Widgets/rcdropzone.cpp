// rcdropzone.cpp - the drop-zone widget: a control window that takes kernel
// entities dragged onto it on behalf of another window. The defaults here
// receive dropped entities into the window's own directory entity and
// leave every decision to the window's standard rules; editors derive
// their own drop zones and override the handlers.

#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rftooltip.h"
#include "quarnwincls.h"

namespace {

constexpr uint16_t KIND_DROP_ZONE = 16;
constexpr RtStatus REFUSED = 0x40000002, NOT_HANDLED = 2;
constexpr uint32_t CURSOR_CHANGES = 0x2000;

}   // namespace

RcWidgetDropZone::RcWidgetDropZone() : RcBaseWindow(11) { SetType(KIND_DROP_ZONE); }

RcWidgetDropZone::~RcWidgetDropZone() = default;

RtStatus RcWidgetDropZone::SetToolTipText(const char *text) {
    RcResourceGuard guard;
    const RtStatus status = RcWidget::SetToolTipText(text);
    if (!m_window || !m_window->m_hWnd) return status;
    // The window is its own tool: changed when it has one already, else added.
    if (auto *map = dynamic_cast<RcMsgMap *>(m_window)) {
        RcToolTip &tip = map->ToolTip();
        const char *shown = GetToolTipText() ? GetToolTipText() : "";
        if (WcWnd *control = tip.ToolTipGetWindow();
            control && WnSendMessage(control->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0) > 0)
            tip.ToolTipUpdateText(m_window, shown);
        else
            tip.ToolTipAddTool(m_window, shown);
    }
    return status;
}

RtEntity *RcWidgetDropZone::DZHDragEnter(WnPoint point) { return DZHInDragDrop(point); }

RtStatus RcWidgetDropZone::DZHDragLeave() { return GetType() == KIND_DROP_ZONE ? 0 : REFUSED; }

RtStatus RcWidgetDropZone::DZHDragDrop() { return GetType() == KIND_DROP_ZONE ? 0 : REFUSED; }

RtEntity *RcWidgetDropZone::DZHInDragDrop(WnPoint) {
    if (GetType() != KIND_DROP_ZONE) return nullptr;
    auto *window = dynamic_cast<RcCWnd *>(m_window);
    return window ? window->DragDropParent() : nullptr;
}

RtStatus RcWidgetDropZone::DZHDropEntity(RtEntity *, RtEntity *, unsigned) {
    return GetType() == KIND_DROP_ZONE ? 0 : REFUSED;
}

RtStatus RcWidgetDropZone::DZHInDragDropOverride(WnPoint, unsigned *, int) { return NOT_HANDLED; }
RtStatus RcWidgetDropZone::DZHDragEnterOverride(WnPoint, unsigned *, int) { return NOT_HANDLED; }
RtStatus RcWidgetDropZone::DZHOverrideStandardDrop(RtEntity *, RtEntity *, RtEntity *, unsigned, int) {
    return NOT_HANDLED;
}

RtStatus RcWidgetDropZone::SetDZWindow(void *window) {
    RcResourceGuard guard;
    return ModifyControl(0x100000, window, 0);
}

RtStatus RcWidgetDropZone::SetDZEntityFilter(RtEntityMask *mask) {
    RcResourceGuard guard;
    // The zone reads the control's value as the mask itself (as every
    // entity view does), so the mask goes, not where it is kept.
    if (!mask) return REFUSED;
    return ModifyControl(0x10002, (void *)*mask, 0);
}

RtStatus RcWidgetDropZone::SetEntityDragAcceptType(unsigned type) {
    RcResourceGuard guard;
    return ModifyControl(0x10009, reinterpret_cast<void *>((uintptr_t)type), 0);
}

unsigned RcWidgetDropZone::GetDropEntityType() const {
    RcResourceGuard guard;
    auto *target = dynamic_cast<RcOLEDT *>(m_window);
    return target ? target->GetDraggedEntityType() : 0;
}

RtStatus RcWidgetDropZone::AllowCursorModification(int allow) {
    RcResourceGuard guard;
    if (!m_window || !m_window->m_hWnd) return 0;
    const WnWindow hwnd = m_window->m_hWnd;
    const uint32_t ex = (uint32_t)WnGetWindowLongPtr(hwnd, WN_GWL_EXSTYLE);
    const uint32_t changed = allow ? ex | CURSOR_CHANGES : ex & ~CURSOR_CHANGES;
    if (changed != ex) WnSetWindowLongPtr(hwnd, WN_GWL_EXSTYLE, (intptr_t)changed);
    return 0;
}
