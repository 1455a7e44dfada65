// rcexdropzone.cpp - the drop zone over a render view: highlights the
// primitive under a dragged entity and hands a dropped entity to the
// current session's default drop handling.

#include "quarnfw/rcexpreview.h"

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"

namespace {

constexpr RtStatus DZ_REFUSED = 0x40000002u;
constexpr const char *DZ_TARGET_NAME = "Dummy Directory";
// An action bit of the drag-drop mode: no highlighting during the drag.
constexpr uint32_t DZ_NO_HIGHLIGHT = 0x200u;
// Drop effects of the drop-target layer.
constexpr unsigned DZ_EFFECT_COPY = 0x1u, DZ_EFFECT_MOVE = 0x2u, DZ_EFFECT_LINK = 0x4u;

// Kinds that primitives carry: dragging one of them highlights the
// primitive under the cursor, and the drop repaints the cleared selection.
bool dzCarriedByPrimitives(unsigned kind) {
    return kind == RC_EX_KIND_MATERIAL || kind == RC_EX_KIND_TEXTURE_SPACE || kind == RC_EX_KIND_LIGHT ||
           kind == RC_EX_KIND_RADIOSITY_REF;
}

void dzCancelRender() {
    if (RcExApp *app = RcExApp::GetRcExApp()) app->RenderCancel();
}

bool dzListed(RcExMouseAction *action, RcExMouseAction *const *list, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (list[i] == action) return true;
    return false;
}

// Deletes every held action once (the same action may be listed twice),
// except those that the next list holds again.
void dzDeleteActions(RcExMouseAction **held, unsigned count, RcExMouseAction *const *next, unsigned nextCount) {
    for (unsigned i = 0; i < count; ++i) {
        RcExMouseAction *action = held[i];
        held[i] = nullptr;
        if (!action || dzListed(action, held + i + 1, count - i - 1) || dzListed(action, next, nextCount)) continue;
        delete action;
    }
}

}   // namespace

RcExDropZone::RcExDropZone(RcExRenderView *view) : RcBaseWindow(11), m_renderView(view) {
    // Null when the kernel makes none: the zone then answers no drag target.
    m_dragTarget = RiEntityCreateDirectory(DZ_TARGET_NAME, RI_ENTITY_MASK_ENTITIES);
}

RcExDropZone::~RcExDropZone() {
    if (m_dragTarget) RiEntityDestroy(m_dragTarget);
    m_dragTarget = nullptr;
    dzDeleteActions(m_mouseActions, m_mouseActionCount, nullptr, 0);
    m_mouseActionCount = 0;
}

void RcExDropZone::SetDragDropMode(RcExEntityDragDropMode *mode) {
    if (!mode) {
        m_ownModeInUse = 0;
        return;
    }
    if (mode != &m_ownMode) {
        m_ownMode.SetHightlighting(mode->IsHighLighting());
        m_ownMode.SetDragDropAction(mode->GetDragDropAction());
    }
    m_ownModeInUse = 1;
}

RcExEntityDragDropMode *RcExDropZone::EffectiveDragDropMode() {
    if (!m_ownModeInUse)
        if (RcExOptions *options = RcExApp::GetOptions()) return options->GetEntityDragDropMode();
    // Without an application there are no options: the zone's own mode.
    return &m_ownMode;
}

RtStatus RcExDropZone::SetMouseActions(RcExMouseAction **actions, unsigned count) {
    if (!actions || count == 0) return 0;
    // Ten fit; more are refused, the held actions are kept and the given
    // ones stay the caller's.
    if (count > MAX_MOUSE_ACTIONS) return DZ_REFUSED;
    dzDeleteActions(m_mouseActions, m_mouseActionCount, actions, count);
    for (unsigned i = 0; i < count; ++i) m_mouseActions[i] = actions[i];
    m_mouseActionCount = count;
    return 0;
}

RtStatus RcExDropZone::ProcessMouseActions(int32_t x, int32_t y) {
    for (unsigned i = 0; i < m_mouseActionCount; ++i)
        if (m_mouseActions[i]) m_mouseActions[i]->ClickAction(m_renderView, x, y);
    return 0;
}

uint32_t RcExDropZone::EntityActionFromDropType(unsigned dropType) {
    if (dropType & DZ_EFFECT_LINK) return RC_EX_DROP_LINK;
    if (dropType & DZ_EFFECT_MOVE) return RC_EX_DROP_MOVE;
    if (dropType & DZ_EFFECT_COPY) return RC_EX_DROP_COPY;
    return 0;
}

RtEntity *RcExDropZone::DZHDragEnter(WnPoint point) {
    // The window records the kind of what is dragged only after it asked
    // for the target: the kind read now is the previous drag's. The point is
    // kept, and the actions run at the first move over the zone even when
    // it is at the same point, or at the drop when it comes first.
    m_lastPoint = point;
    m_enterPending = 1;
    return m_dragTarget;
}

RtEntity *RcExDropZone::DZHInDragDrop(WnPoint point) {
    if (point.x == m_lastPoint.x && point.y == m_lastPoint.y && !m_enterPending) return m_dragTarget;
    m_enterPending = 0;
    m_lastPoint = point;
    RcExEntityDragDropMode *mode = EffectiveDragDropMode();
    if ((mode->GetDragDropAction() & DZ_NO_HIGHLIGHT) || !mode->IsHighLighting()) return m_dragTarget;
    // Nothing to highlight in without a view.
    if (!m_renderView) return m_dragTarget;
    dzCancelRender();
    if (dzCarriedByPrimitives(GetDropEntityType())) ProcessMouseActions(point.x, point.y);
    return m_dragTarget;
}

RtStatus RcExDropZone::DZHDragLeave() {
    m_enterPending = 0;
    if (m_renderView) RcExSelect(nullptr, m_renderView).SelectionClear(1);
    return 0;
}

RtStatus RcExDropZone::DZHDropEntity(RtEntity *, RtEntity *entity, unsigned dropType) {
    const int enterPending = m_enterPending;
    m_enterPending = 0;
    if (!entity) {
        if (m_renderView) RcExSelect(nullptr, m_renderView).SelectionClear(1);
        return 0;
    }
    // The drop point means something only in a view: without one the
    // session is not asked.
    if (!m_renderView) return DZ_REFUSED;
    // Asked before the drop: the session may use the entity up.
    int32_t redrawType = RcExRenderView::GetRedrawTypeFromEntity(entity);
    if (redrawType == RcExRenderView::REDRAW_NONE) redrawType = RcExRenderView::REDRAW_AUTO;
    RcExEntityDragDropMode *mode = EffectiveDragDropMode();
    if (!mode->IsHighLighting()) {
        // Nothing was highlighted during the drag: select at the drop now.
        dzCancelRender();
        ProcessMouseActions(m_lastPoint.x, m_lastPoint.y);
    } else if (enterPending && !(mode->GetDragDropAction() & DZ_NO_HIGHLIGHT) &&
               dzCarriedByPrimitives(GetDropEntityType())) {
        // Dropped where the drag entered, before any move over the zone.
        dzCancelRender();
        ProcessMouseActions(m_lastPoint.x, m_lastPoint.y);
    }
    const uint32_t flags = mode->GetDragDropAction() | EntityActionFromDropType(dropType);
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    // Without a current session there is nobody to take the entity; the
    // highlighted selection still goes.
    const RtStatus status = session ? session->DefaultAction(m_renderView, entity, flags, m_lastPoint) : DZ_REFUSED;
    RcExSelect(nullptr, m_renderView).SelectionClear(dzCarriedByPrimitives(GetDropEntityType()) ? 1 : 0);
    m_renderView->Redraw(redrawType, nullptr);
    return status;
}

RtStatus RcExDropZone::DoSelectionHighlight(RcExSelectionMode *mode, WnPoint point) {
    if (m_renderView) RcExSelect(mode, m_renderView).SelectionClickEvent(point.x, point.y, 1);
    return 0;
}
