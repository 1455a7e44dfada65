// Start and stop of the host library: the kernel, OLE, the framework, the
// widget library, the host's application object, its progress handler and
// the GUI font, stopped again in the reverse order.
#include <new>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvsession.h"
#include "quarn/ristart.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwwidgetlib.h"
#include "rahostint.h"
#include "wcgdi.h"

namespace {

constexpr unsigned RA_OK = 0;
constexpr unsigned RA_FAILED = 2;
constexpr RtStatus FAILURE_BIT = 0x2;

// The widget library registers its kinds and menus with the framework.
RtStatus widgetLibRegisterDefault() { return RfWidgetLibRegister(); }

// Library-wide state of the host layer.
struct HostState {
    RcExMVApp *app = nullptr;
    RwMVCallBackHandler *handler = nullptr;
    WcFont *font = nullptr;
    bool kernel = false;
    bool ole = false;
    bool framework = false;
    RhWidgetLibRegisterFunc widgetLibRegister = widgetLibRegisterDefault;
};

HostState &host() {
    static HostState state;
    return state;
}

// Deletes every session wrapper (with its view wrappers, its kernel session
// and the meshes it owns) while the kernel still runs.
void destroySessions(RcExMVApp *app) {
    if (!app) return;
    while (RcExSession *session = app->GetSessionHead()) {
        while (RcExSessionView *view = session->GetSessionViewHead()) session->DestroySessionView(view, 0);
        if (app->DestroySession(session) != 0) break;
    }
}

// Stops whatever runs, in the reverse order of the start.
void stopAll() {
    HostState &s = host();
    if (s.font) {
        if (RcApplication *application = RfApp()) application->SetFont(nullptr);
        s.font->DeleteObject();
        delete s.font;
        s.font = nullptr;
    }
    destroySessions(s.app);
    if (s.framework) {
        // The handler the framework holds goes after the framework: it may
        // be called while the framework closes its windows.
        RfTerminate();
        s.framework = false;
    }
    delete s.handler;
    s.handler = nullptr;
    // The host's surface classes go after the sessions and the framework's
    // render thread, which may still use them, and while the kernel that
    // holds them still runs.
    if (s.kernel) RhSurfaceClassesRelease();
    if (s.ole) {
        WnOleUninitialize();
        s.ole = false;
    }
    if (s.kernel) {
        RiKernelTerminate();
        s.kernel = false;
    }
    delete s.app;
    s.app = nullptr;
}

} // namespace

void RhSetWidgetLibRegister(RhWidgetLibRegisterFunc registerFunc) {
    host().widgetLibRegister = registerFunc ? registerFunc : widgetLibRegisterDefault;
}

extern "C" unsigned RaInitialiseDLL(void) {
    HostState &s = host();
    if (s.kernel || s.app) return RA_FAILED;   // started already: nothing changes
    if (RiKernelInitialise() != 0) return RA_FAILED;
    s.kernel = true;
    if (WnOleInitialize() < 0) {
        WnMessageBox(nullptr, "OLE initialization failed", nullptr, WN_MB_OK);
        stopAll();
        return RA_FAILED;
    }
    s.ole = true;
    if (RfInitialise(6) & FAILURE_BIT) {
        // A framework application made half-way is stopped with the kernel.
        s.framework = RfApp() != nullptr;
        stopAll();
        return RA_FAILED;
    }
    s.framework = true;
    if (s.widgetLibRegister() & FAILURE_BIT) {
        stopAll();
        return RA_FAILED;
    }
    s.app = new RcExMVApp;   // kernel memory: null when there is none
    if (!s.app) {
        stopAll();
        return RA_FAILED;
    }
    if (RcExOptions *options = RcExApp::GetOptions()) options->SetSelectMode(0u);
    if (RwMVCallBackHandler::RwMVCallBackHandlerCreateAndSet() == 0) {
        RcApplication *application = RfApp();
        s.handler = application ? static_cast<RwMVCallBackHandler *>(application->GetCallBackHandler()) : nullptr;
    }
    // The GUI font: the stock GUI font, handed to every window of the
    // framework.
    s.font = new (std::nothrow) WcFont;
    if (s.font) {
        s.font->Attach(WnGetStockObject(WN_DEFAULT_GUI_FONT));
        if (RcApplication *application = RfApp()) application->SetFont(s.font);
    }
    return RA_OK;
}

extern "C" unsigned RaTerminateDLL(void) {
    stopAll();
    return RA_OK;
}
