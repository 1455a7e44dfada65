// The host's session wrapper and its primitive lists.
#include "rcexmvsession.h"

#include "rcexmvsessionview.h"

RcExMVSession::~RcExMVSession() {
    // The view wrappers the session made go with it; their kernel session
    // views go with the kernel session.
    while (RcExSessionView *view = GetSessionViewHead()) DestroySessionView(view, 0);
    // The views list refers to primitives it does not own: its nodes go
    // first, then the complete list with the meshes themselves.
    if (m_views) RiPrimitiveReferenceDestroy(m_views, 0);
    m_views = nullptr;
    // Instances only name their components: they go before the meshes.
    if (m_instances) RiPrimitiveReferenceDestroy(m_instances, 1);
    m_instances = nullptr;
    if (m_complete) RiPrimitiveReferenceDestroy(m_complete, 1);
    m_complete = nullptr;
}

bool RcExMVSession::AppendPrimitive(PrimitiveList which, RtPrim *prim) {
    RtGeomReference *&list = which == COMPLETE_LIST ? m_complete : which == VIEWS_LIST ? m_views : m_instances;
    RtGeomReference *grown = RiPrimitiveReferenceAppend(list, prim);
    if (grown == list) return false;
    list = grown;
    return true;
}

RcExMVSession *RcExMVSession::AsMVSession(RcExStdSession *session) { return dynamic_cast<RcExMVSession *>(session); }

RcExSessionView *RcExMVSession::NewSessionView(RtEntity *sessionView) { return new RcExMVSessionView(sessionView); }
