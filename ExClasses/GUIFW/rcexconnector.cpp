// rcexconnector.cpp - the link from the managers to the render view on
// which their changes show. The connector holds back while the manager in
// charge shows its own preview and that preview renders an update, so that
// two views do not render at once.
#include "quarnfw/rcexmanager.h"

namespace {

constexpr RtStatus CONNECTOR_REFUSED = 2;

}   // namespace

RcExConnector::RcExConnector(RcExRenderView *view, RcExManagerBase *manager) : m_renderView(view), m_manager(manager) {}
RcExConnector::~RcExConnector() = default;

RcExRenderView *RcExConnector::GetRenderView() { return m_renderView; }
RcExManagerBase *RcExConnector::GetManagerBase() { return m_manager; }

RcExRenderView *RcExConnector::gate(RcExManagerBase *manager, int withoutManager) {
    RcExManagerBase *inCharge = m_manager ? m_manager : manager;
    RcExRenderView *view = GetRenderView();
    if (!view) return nullptr;
    if (!inCharge) return withoutManager ? view : nullptr;
    if (inCharge->GetManagerMode()->IsPreviewShown() && inCharge->IsUpdateRendering()) return nullptr;
    return view;
}

RtStatus RcExConnector::Repaint(RcExManagerBase *manager) {
    RcExRenderView *view = gate(manager, 0);
    return view ? view->Repaint() : CONNECTOR_REFUSED;
}

RtStatus RcExConnector::RedrawStandard(RcExManagerBase *manager) {
    RcExRenderView *view = gate(manager, 0);
    return view ? view->RedrawStandard() : CONNECTOR_REFUSED;
}

RtStatus RcExConnector::RedrawRefresh(RcExManagerBase *manager) {
    RcExRenderView *view = gate(manager, 0);
    return view ? view->RedrawRefresh() : CONNECTOR_REFUSED;
}

RtStatus RcExConnector::RedrawAuto(unsigned value, RcExManagerBase *manager) {
    RcExRenderView *view = gate(manager, 1);
    return view ? view->RedrawAuto(static_cast<int32_t>(value)) : CONNECTOR_REFUSED;
}

RtStatus RcExConnector::RedrawActive(RcExManagerBase *manager) {
    RcExRenderView *view = gate(manager, 0);
    return view ? view->RedrawActive() : CONNECTOR_REFUSED;
}
