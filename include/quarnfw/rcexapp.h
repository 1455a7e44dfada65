/*
 * rcexapp.h - the application object of the application layer: one per
 * process. It keeps the host's session wrappers (newest first), makes
 * sessions current in the kernel, embeds the options, and is the one place
 * through which every operation of the layer cancels a running render
 * before it changes the scene.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCEXAPP_H
#define QUARN_RCEXAPP_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rcexoptions.h"
#include "quarnfw/rfvalues.h"

class RcExSession;

class RC_API RcExStdApp : public RcExBase {
public:
    ~RcExStdApp() override;

    virtual RtStatus RenderCancel();
    virtual RtStatus EntityChanged(RtEntity *entity, uint32_t changes);

    RcExSession *GetSessionHead() const { return m_sessions; }
    // The executable's folder with its trailing separator; 2 when unknown.
    RtStatus GetApplicationPath(RcString &path);
    RcExSession *CreateSession(RcString name, int32_t fromFile);
    RcExSession *CreateSession(RtEntity *session);
    RtStatus DestroySession(RcExSession *session);
    RcExSession *FindSession(RtEntity *session);
    RcExSession *FindSession(RcString name);
    RcExSession *FindSessionFromFileName(RcString path);
    RtStatus SetCurrentSession(RcExSession *session);
    RcExSession *GetCurrentSession();

protected:
    RcExStdApp() = default;
    RcExStdApp(const RcExStdApp &) = delete;
    RcExStdApp &operator=(const RcExStdApp &) = delete;

    // The session factories; the object answered belongs to the caller.
    virtual RcExSession *NewSession(RcString name, int32_t fromFile) = 0;
    virtual RcExSession *NewSession(RtEntity *session) = 0;

private:
    RcExSession *m_sessions = nullptr;
};

class RC_API RcExMFCApp : public RcExStdApp {
public:
    ~RcExMFCApp() override;

protected:
    RcExMFCApp() = default;
};

class RC_API RcExGUIFWApp : public RcExMFCApp {
public:
    ~RcExGUIFWApp() override;
    // Through the framework's render control: waits until its render thread
    // is idle; 0 whatever it answers.
    RtStatus RenderCancel() override;
    // Broadcasts the change to the framework's windows; 0.
    RtStatus EntityChanged(RtEntity *entity, uint32_t changes) override;

protected:
    RcExGUIFWApp() = default;
};

class RC_API RcExApp : public RcExGUIFWApp {
public:
    RcExApp();
    ~RcExApp() override;

    static RcExApp *GetRcExApp() { return m_the_app; }
    static RcExOptions *GetOptions() { return m_the_app ? &m_the_app->m_options : nullptr; }

protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override;
    RcExSession *NewSession(RtEntity *session) override;

private:
    RcExOptions m_options;
    static RcExApp *m_the_app;
};

#endif
