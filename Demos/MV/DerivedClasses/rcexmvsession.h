/*
 * rcexmvsession.h - the host's session wrapper: an application-layer
 * session with two primitive lists. The complete list holds every mesh the
 * host made for the session and owns those primitives (they go with the
 * wrapper); the views list holds references to what the host wants shown
 * (meshes of the complete list and instances over them), which becomes the
 * kernel session's geometry when the host updates it.
 *
 * It also remembers a session file it found but could not read, so that a
 * later save keeps that file aside instead of replacing it unseen.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVSESSION_H
#define QUARN_DEMOS_MV_RCEXMVSESSION_H

#include <string>

#include "quarn/ra.h"
#include "quarn/rigeom.h"
#include "quarnfw/rcexsession.h"

class RA_API RcExMVSession : public RcExSession {
public:
    explicit RcExMVSession(RtEntity *session) : RcExSession(session) {}
    RcExMVSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    // Destroys the views list's references (not their primitives), the
    // instance list with its instances, then the complete list with every
    // primitive on it.
    ~RcExMVSession() override;

    // Down-cast; null for a null pointer or another class.
    static RcExMVSession *AsMVSession(RcExStdSession *session);

    RtGeomReference *GetCompletePrimitiveList() const { return m_complete; }
    RtGeomReference *GetViewsPrimitiveList() const { return m_views; }
    void SetViewsPrimitiveList(RtGeomReference *list) { m_views = list; }
    // The instances the host made in the session, which the wrapper owns
    // (they are shown through the views list).
    // Appends a reference to the primitive to one of the lists; false (and
    // the list unchanged) when no node could be had.
    enum PrimitiveList { COMPLETE_LIST, VIEWS_LIST, INSTANCE_LIST };
    bool AppendPrimitive(PrimitiveList which, RtPrim *prim);

    RtGeomReference *GetInstancePrimitiveList() const { return m_instances; }

    // The session file found at creation that held no readable session
    // ("" when there was none).
    const std::string &GetUnreadSessionFile() const { return m_unreadFile; }
    void SetUnreadSessionFile(const std::string &path) { m_unreadFile = path; }

protected:
    // The session-view factory: the host's view wrapper around the kernel
    // session view; null when it cannot be allocated.
    RcExSessionView *NewSessionView(RtEntity *sessionView) override;

private:
    RtGeomReference *m_complete = nullptr;
    RtGeomReference *m_views = nullptr;
    RtGeomReference *m_instances = nullptr;
    std::string m_unreadFile;
};

#endif
