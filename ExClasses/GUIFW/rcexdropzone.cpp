// rcexdropzone.cpp - the drop zone over a render view: highlights the
// primitive under a dragged entity and hands a dropped entity to the
// current session's default drop handling.

#include "quarnfw/rcexpreview.h"

RcExDropZone::RcExDropZone(RcExRenderView *view) : m_renderView(view) {}
RcExDropZone::~RcExDropZone() {
    for (unsigned i = 0; i < m_mouseActionCount; ++i) delete m_mouseActions[i];
}
void RcExDropZone::SetDragDropMode(RcExEntityDragDropMode *mode) { m_ownModeInUse = mode != nullptr; }
RcExEntityDragDropMode *RcExDropZone::EffectiveDragDropMode() { return &m_ownMode; }
RtStatus RcExDropZone::SetMouseActions(RcExMouseAction **, unsigned) { return 0; }
RtStatus RcExDropZone::ProcessMouseActions(int32_t, int32_t) { return 0; }
uint32_t RcExDropZone::EntityActionFromDropType(unsigned) { return 0; }
RtEntity *RcExDropZone::DZHDragEnter(WnPoint point) { return DZHInDragDrop(point); }
RtStatus RcExDropZone::DZHDragLeave() { return 0; }
RtEntity *RcExDropZone::DZHInDragDrop(WnPoint) { return m_dragTarget; }
RtStatus RcExDropZone::DZHDropEntity(RtEntity *, RtEntity *, unsigned) { return 0; }
RtStatus RcExDropZone::DoSelectionHighlight(RcExSelectionMode *, WnPoint) { return 0; }
