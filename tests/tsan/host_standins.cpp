// Stand-ins for what the host's progress handler needs beyond the window
// layer and the framework's render control: the callback handler's base
// with its default answers, the application layer's application object
// (no sessions; its render cancel goes to the framework's render control,
// as the layer's own does) and the host's application object around it.
#include "DerivedClasses/rcexmvapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"

// ------------------------------------------------------ the callback handler

RcCallBackHandler::~RcCallBackHandler() = default;
// The New... defaults down to NewSessionView ignore their arguments and answer null, so a handler
// that does not override one makes no entity and its caller has to test the pointer.
RtEntity *RcCallBackHandler::NewLight(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewRenderStyle(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewRadiosityRef(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewRadiosityCtrl(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewRPCObject(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewView(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewLightStudio(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewForeground(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewBackground(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewEnvironment(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewMaterial(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewDecal(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewShader(WcWnd *, RtEntityMask) { return nullptr; }
RtEntity *RcCallBackHandler::NewArchive(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewScheme(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewDirectory(WcWnd *, RtEntity *) { return nullptr; }
RtEntity *RcCallBackHandler::NewScenery() { return nullptr; }
RtEntity *RcCallBackHandler::NewTextureSpace(WcWnd *) { return nullptr; }
RtEntity *RcCallBackHandler::NewSessionView(WcWnd *) { return nullptr; }
// The colour array is left unwritten, so a caller must look at the status before it reads the
// result. GetEntityUsage and Pick3DPoint below leave their outputs alone in the same way.
RtStatus RcCallBackHandler::SelectColour(WcWnd *, const double *, double *) { return 2; }
// Answers 0, unlike the neighbouring defaults that answer 2.
RtStatus RcCallBackHandler::UpdateControls() { return 0; }
RtStatus RcCallBackHandler::ShowEntityUsage(RtEntity *) { return 2; }
RtStatus RcCallBackHandler::ApplyEntity(RtEntity *) { return 2; }
RtStatus RcCallBackHandler::RemoveEntity(RtEntity *) { return 2; }
RtStatus RcCallBackHandler::ProgressHandler(uint32_t, double) { return 2; }
RtStatus RcCallBackHandler::ProgressContext(const char *, int) { return 2; }
RtStatus RcCallBackHandler::GetEntityUsage(RtEntity **) { return 2; }
RtStatus RcCallBackHandler::Pick3DPoint(WcWnd *, double *, RcPickCallback) { return 2; }
RtStatus RcCallBackHandler::ConfigureAppPreview(RcFrameWindow *, RcWidget *, int) { return 2; }
int RcCallBackHandler::IsWindowsMessageHandled(uint32_t) { return 0; }
intptr_t RcCallBackHandler::ProcessWindowsMessage(int32_t, uintptr_t, intptr_t) { return 0; }
int RcCallBackHandler::RemoveTrailingWhiteSpacesFromEntityNames() { return 0; }
// The argument list is not read here, so it stays with the caller, who started it and has to end
// it.
int32_t RcCallBackHandler::SessionNotifyHandler(RtEntity *, uint32_t, int32_t, const char *, RtData *, va_list) {
    return 7;
}
int RcCallBackHandler::StringIDIsUserMesgOrResource(int) { return 0; }

// ------------------------------------------------- the application objects

RcExStdApp::~RcExStdApp() = default;
// Reaches no render control; only the RcExGUIFWApp version below passes a cancel on.
RtStatus RcExStdApp::RenderCancel() { return 0; }
RtStatus RcExStdApp::EntityChanged(RtEntity *, uint32_t) { return 0; }
RcExMFCApp::~RcExMFCApp() = default;
RcExGUIFWApp::~RcExGUIFWApp() = default;
// The answer is 0 whether or not RfApp() had an application to forward to, so the status does not
// tell a caller that a render was stopped.
RtStatus RcExGUIFWApp::RenderCancel() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
    return 0;
}
RtStatus RcExGUIFWApp::EntityChanged(RtEntity *, uint32_t) { return 0; }

// A plain pointer without a lock: build and destroy application objects while no other thread is
// reading it.
RcExApp *RcExApp::m_the_app = nullptr;
RcExApp::RcExApp() { m_the_app = this; }
// The test keeps a newer object registered. With A built and then B, the pointer names B;
// destroying A leaves it so, and destroying B sets it to null, not back to A.
RcExApp::~RcExApp() {
    if (m_the_app == this) m_the_app = nullptr;
}
RcExSession *RcExApp::NewSession(RcString, int32_t) { return nullptr; }
RcExSession *RcExApp::NewSession(RtEntity *) { return nullptr; }

RcExMVApp::~RcExMVApp() = default;
// Null both when no application exists and when the current one is of another class, since
// dynamic_cast passes null through and fails on a foreign type.
RcExMVApp *RcExMVApp::GetMVApp() { return dynamic_cast<RcExMVApp *>(RcExApp::GetRcExApp()); }
RcExSession *RcExMVApp::NewSession(RcString, int32_t) { return nullptr; }
RcExSession *RcExMVApp::NewSession(RtEntity *) { return nullptr; }
