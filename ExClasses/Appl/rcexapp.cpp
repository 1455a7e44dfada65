// The application object in its four layers: the list of session wrappers
// (newest first), the current session, the application path, and the render
// cancel and entity-change broadcast through the window framework.
#include "quarnfw/rcexapp.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002u;
constexpr RtStatus NOTHING_TO_DO = 18;
constexpr RtStatus NOT_FOUND = 2;

} // namespace

// ---------------------------------------------------------------- Std layer

RcExStdApp::~RcExStdApp() = default;

RtStatus RcExStdApp::RenderCancel() { return 0; }

RtStatus RcExStdApp::EntityChanged(RtEntity *, uint32_t) { return 0; }

// The result is the folder of the running executable with its trailing slash kept, so a file name
// can be appended directly: "/opt/demo/bin/tool" gives "/opt/demo/bin/". On failure the caller's
// path is left unchanged.
RtStatus RcExStdApp::GetApplicationPath(RcString &path) {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return NOT_FOUND;
    buffer[n] = '\0';
    char *slash = std::strrchr(buffer, '/');
    if (!slash) return NOT_FOUND;
    slash[1] = '\0';
    path = RcString(buffer);
    return 0;
}

RcExSession *RcExStdApp::CreateSession(RcString name, int32_t fromFile) {
    if (name.empty()) return nullptr;
    // NewSession comes from the RcExApp layer at the end of this file; the list handling here
    // needs only the wrapper it returns.
    RcExSession *session = NewSession(name, fromFile);
    if (!session) return nullptr;
    session->SetNext(m_sessions);
    m_sessions = session;
    return session;
}

RcExSession *RcExStdApp::CreateSession(RtEntity *entity) {
    if (!entity) return nullptr;
    RcExSession *session = NewSession(entity);
    if (!session) return nullptr;
    session->SetNext(m_sessions);
    m_sessions = session;
    return session;
}

// The wrapper is deleted whether or not the list held it, and only the status tells the two cases
// apart. The caller's pointer is therefore dead after a call with a non-null session.
RtStatus RcExStdApp::DestroySession(RcExSession *session) {
    if (!session) return REFUSED;
    RtStatus status = REFUSED;
    RcExSession *previous = nullptr;
    for (RcExSession *s = m_sessions; s; previous = s, s = s->GetNext()) {
        if (s != session) continue;
        // Without a previous wrapper the match is the head, so the list start itself has to move
        // on.
        if (previous) previous->SetNext(s->GetNext());
        else m_sessions = s->GetNext();
        status = 0;
        break;
    }
    session->SetNext(nullptr);
    delete session;
    return status;
}

RcExSession *RcExStdApp::FindSession(RtEntity *entity) {
    for (RcExSession *s = m_sessions; s; s = s->GetNext())
        if (s->GetRtEntity() == entity) return s;
    return nullptr;
}

RcExSession *RcExStdApp::FindSession(RcString name) {
    RtEntity *entity = RiSessionLookup(name.c_str());
    // An unknown name stops here, because a null entity passed on would match a wrapper that has
    // no entity.
    return entity ? FindSession(entity) : nullptr;
}

RcExSession *RcExStdApp::FindSessionFromFileName(RcString path) {
    for (RcExSession *s = m_sessions; s; s = s->GetNext()) {
        if (!s->GetRtEntity()) continue;
        char *file = s->GetFileName();
        // A session without a file name compares as the empty string, so an empty path finds the
        // newest such session. The result is kept in a bool because the name is released before it
        // is used.
        const bool same = std::strcmp(file ? file : "", path.c_str()) == 0;
        if (file) RiGStringDestroy(file);
        if (same) return s;
    }
    return nullptr;
}

RtStatus RcExStdApp::SetCurrentSession(RcExSession *session) {
    if (!session) return NOTHING_TO_DO;
    // The comparison is with the kernel's current session, as no copy of it is kept here that
    // could go stale.
    if (session->GetRtEntity() == RiSessionGet()) return NOTHING_TO_DO;
    // The running render is cancelled before the switch, and only once the switch is known to be
    // needed.
    RenderCancel();
    return RiSessionSet(session->GetRtEntity());
}

// Null also when the kernel's current session has no wrapper in the list.
RcExSession *RcExStdApp::GetCurrentSession() { return FindSession(RiSessionGet()); }

// ---------------------------------------------------------------- MFC layer

RcExMFCApp::~RcExMFCApp() = default;

// ---------------------------------------------------------------- GUIFW layer

RcExGUIFWApp::~RcExGUIFWApp() = default;

RtStatus RcExGUIFWApp::RenderCancel() {
    // Without a framework application the request is dropped and still reported as done.
    if (RcApplication *app = RfApp()) app->RenderCancel();
    return 0;
}

RtStatus RcExGUIFWApp::EntityChanged(RtEntity *entity, uint32_t changes) {
    if (RcApplication *app = RfApp()) app->EntityChanged(entity, changes);
    return 0;
}

// ---------------------------------------------------------------- the application

RcExApp *RcExApp::m_the_app = nullptr;

RcExApp::RcExApp() { m_the_app = this; }

RcExApp::~RcExApp() {
    // Only the registered instance clears the pointer. If a second application was constructed
    // later, destroying the first leaves the second registered.
    if (m_the_app == this) m_the_app = nullptr;
}

RcExSession *RcExApp::NewSession(RcString name, int32_t fromFile) { return new RcExSession(name, fromFile); }

RcExSession *RcExApp::NewSession(RtEntity *session) { return new RcExSession(session); }
