// The host's application object.
#include "rcexmvapp.h"

#include "rcexmvsession.h"

// ------------------------------------------------------------ RcExMVApp

RcExMVApp::~RcExMVApp() = default;

RcExMVApp *RcExMVApp::GetMVApp() { return dynamic_cast<RcExMVApp *>(RcExApp::GetRcExApp()); }

// Both factories answer a new RcExMVSession typed as the base RcExSession, so sessions the
// application layer makes through these overrides are host wrappers.
RcExSession *RcExMVApp::NewSession(RcString name, int32_t fromFile) { return new RcExMVSession(name, fromFile); }

RcExSession *RcExMVApp::NewSession(RtEntity *session) { return new RcExMVSession(session); }
