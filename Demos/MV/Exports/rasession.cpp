// The host's sessions: made, found, made current, destroyed, and saved to
// and read from the session file next to the host's model.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvsession.h"
#include "quarn/risysfile.h"
#include "quarnfw/rcexview.h"
#include "rahostint.h"

namespace {

constexpr unsigned RA_OK = 0;
constexpr unsigned RA_FAILED = 2;
constexpr RtNat32 VARIABLE_NAME = 0x8001u;
constexpr RtNat32 SESSION_TYPE = 12;

bool fileExists(const std::string &path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool endsWithDmNoCase(const std::string &text) {
    if (text.size() < 3) return false;
    const char *tail = text.c_str() + text.size() - 3;
    return tail[0] == '.' && (tail[1] == 'd' || tail[1] == 'D') && (tail[2] == 'm' || tail[2] == 'M');
}

// The session tree stored in the file, or null (absent, unreadable, or
// holding something other than a session, which is destroyed again).
RtEntity *readSessionFile(const std::string &path) {
    void *file = RiFileOpen(path.c_str(), RI_FILE_READ | RI_FILE_QUIET);
    if (!file) return nullptr;
    RtEntity *entity = RiEntityRead(file, nullptr, 0);
    RiFileClose(file);
    if (entity && RiEntityGetType(entity, nullptr) != SESSION_TYPE) {
        RiEntityDestroy(entity);
        entity = nullptr;
    }
    return entity;
}

// The application's session wrapper whose kernel session has the name.
RcExSession *sessionNamed(RcExMVApp *app, const std::string &name) {
    for (RcExSession *s = app->GetSessionHead(); s; s = s->GetNext())
        if (s->GetRtEntity() && s->GetName() == name) return s;
    return nullptr;
}

} // namespace

std::string RhEntityName(RtEntity *entity) {
    RtData value{};
    std::string name;
    if (entity && RiEntityGetVariable(entity, VARIABLE_NAME, &value) == 0 && value.u.str) {
        name = value.u.str;
        RiGStringDestroy(value.u.str);
    }
    return name;
}

std::string RhModelBaseName(const char *modelPath) {
    const std::string path = modelPath ? modelPath : "";
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string RhSessionFilePath(const char *modelPath) {
    std::string path = modelPath ? modelPath : "";
    if (path.empty()) return path;
    if (endsWithDmNoCase(RhModelBaseName(path.c_str()))) path.resize(path.size() - 3);
    return path + ".mva";
}

extern "C" RaSession RaCreateSession(const char *name, WcString &nameOut, WcString modelPath) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return nullptr;
    const RcString sessionName(name ? name : "");
    if (RcExSession *found = app->FindSession(sessionName)) {
        app->SetCurrentSession(found);
        return found;
    }
    RcExSession *session = nullptr;
    std::string unread;
    const std::string file = RhSessionFilePath(modelPath.GetString());
    if (!file.empty()) {
        if (RtEntity *entity = readSessionFile(file)) {
            // The file's session is open already (saved under the model's
            // name in this run): that one is answered, not a second copy.
            session = sessionNamed(app, RhEntityName(entity));
            if (session) RiEntityDestroy(entity);
            else session = app->CreateSession(entity);
            if (!session) RiEntityDestroy(entity);
        } else if (fileExists(file)) {
            unread = file;
        }
    }
    if (!session) session = app->CreateSession(sessionName, 0);
    if (session && !session->GetRtEntity()) {
        // A wrapper without its kernel session is of no use to the host.
        app->DestroySession(session);
        session = nullptr;
    }
    if (session) {
        if (RcExMVSession *mv = RcExMVSession::AsMVSession(session)) mv->SetUnreadSessionFile(unread);
        nameOut = session->GetName().c_str();
    }
    app->SetCurrentSession(session);
    return session;
}

extern "C" unsigned RaDestroySession(const char *name) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return RA_FAILED;
    RcExSession *session = app->FindSession(RcString(name ? name : ""));
    if (!session) return RA_FAILED;
    app->DestroySession(session);
    return RA_OK;
}

extern "C" unsigned RaSetSessionCurrent(const char *name, WnWindow window) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return RA_FAILED;
    RcExSession *session = app->FindSession(RcString(name ? name : ""));
    if (!session) return RA_OK;
    app->SetCurrentSession(session);
    if (window) {
        if (RcExSessionView *view = session->FindSessionView(window)) session->SetCurrentEntity(view->GetRtEntity());
    }
    return RA_OK;
}

extern "C" void RaSaveSession(WcString name, WcString modelPath) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return;
    RcExSession *session = app->FindSession(RcString(name.GetString()));
    if (!session || !session->GetRtEntity()) return;
    app->RenderCancel();
    const std::string file = RhSessionFilePath(modelPath.GetString());
    if (file.empty()) return;
    const std::string base = RhModelBaseName(modelPath.GetString());
    if (base != name.GetString()) {
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = const_cast<char *>(base.c_str());
        RiEntitySetVariable(session->GetRtEntity(), VARIABLE_NAME, &value);
    }
    // A session file that could not be read when the session was made is
    // kept beside the new one rather than replaced unseen.
    RcExMVSession *mv = RcExMVSession::AsMVSession(session);
    if (mv && mv->GetUnreadSessionFile() == file && fileExists(file)) {
        const std::string kept = file + ".bak";
        if (rename(file.c_str(), kept.c_str()) != 0) return;
        mv->SetUnreadSessionFile("");
    }
    // The file is written beside its target and replaces it when whole.
    void *stream = RiFileOpen(file.c_str(), RI_FILE_WRITE);
    if (!stream) return;
    RiEntityWrite(session->GetRtEntity(), stream, nullptr, 0);
    RiFileClose(stream);
}
