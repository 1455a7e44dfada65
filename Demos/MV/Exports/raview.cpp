// The host's session views on its windows: made and destroyed by session
// name, and, in the current session, rendered, given the host's camera
// and picked in.
#include <cstring>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvmainmgr.h"
#include "../DerivedClasses/rcexmvsession.h"
#include "../DerivedClasses/rcexmvsessionview.h"
#include "quarn/riview.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr unsigned RA_OK = 0;
constexpr unsigned RA_FAILED = 2;

RcExSession *viewSessionNamed(RcExMVApp *app, const char *name) { return app->FindSession(RcString(name ? name : "")); }

// The current session's view on the window, or null.
RcExSessionView *currentSessionViewOn(WnWindow window) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    return session ? session->FindSessionView(window) : nullptr;
}

} // namespace

extern "C" RaSessionView RaCreateSessionView(const char *name, WnWindow window) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    // A view without a window could never be found again by the host.
    if (!app || !window) return nullptr;
    RcExSession *session = viewSessionNamed(app, name);
    if (!session) return nullptr;
    RcExMVSessionView *view = RcExMVSessionView::AsMVSessionView(session->CreateSessionView(window));
    if (!view) return nullptr;
    view->CreateRenderStyles();
    view->CreateDropZone();   // a view without drop zone still renders
    return view;
}

extern "C" unsigned RaDestroySessionView(const char *name, WnWindow window) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    if (!app) return RA_OK;
    RcExSession *session = viewSessionNamed(app, name);
    if (!session) return RA_OK;
    app->RenderCancel();
    if (RcExSessionView *view = session->FindSessionView(window)) session->DestroySessionView(view, 1);
    return RA_OK;
}

extern "C" unsigned RaRender(WnWindow window, int mode) {
    RcExSessionView *view = currentSessionViewOn(window);
    if (!view) return RA_OK;
    // Progress of renders goes to this window from now on.
    RcExMVApp::GetMVApp()->SethWndToSessionView(window);
    view->ResizeSessionView();
    if (RcExMVSessionView *mv = RcExMVSessionView::AsMVSessionView(view)) mv->ResizeDropZone();
    switch (mode) {
    case RA_RENDER_AUTOMATIC:
    case RA_RENDER_AUTOMATIC_TOO: view->RedrawAuto(0); break;
    case RA_RENDER_ACTIVE: view->RedrawActive(); break;
    case RA_RENDER_STANDARD: view->RedrawStandard(); break;
    case RA_RENDER_REPAINT: {
        // The kept picture is left alone while a render works on it.
        RcApplication *framework = RfApp();
        if (!(framework && framework->IsRendererBusy())) view->Repaint();
        break;
    }
    default: break;
    }
    return RA_OK;
}

extern "C" void RaStopRendering(void) {
    if (RcExMVApp *app = RcExMVApp::GetMVApp()) app->RenderCancel();
}

extern "C" unsigned RaSetView(WnWindow window, const double *model, const double *projection) {
    if (!RfApp()) return RA_FAILED;
    if (!model || !projection) return RA_FAILED;
    if (RcExMVApp *app = RcExMVApp::GetMVApp()) app->RenderCancel();
    RtMatrix modelMatrix, projectionMatrix;
    std::memcpy(modelMatrix, model, sizeof modelMatrix);
    std::memcpy(projectionMatrix, projection, sizeof projectionMatrix);
    RcExSessionView *view = currentSessionViewOn(window);
    if (!view) return RA_OK;
    RtView camera = RiViewCreate();
    if (!camera) return RA_OK;
    if (RiViewSetOpenGLMatrices(camera, modelMatrix, projectionMatrix) == 0) view->SetView(camera);
    else RiViewDestroy(camera);
    return RA_OK;
}

extern "C" unsigned RaPick(WnWindow window, int x, int y, int clear) {
    RcExSessionView *view = currentSessionViewOn(window);
    if (!view) return RA_OK;
    RcExOptions *options = RcExApp::GetOptions();
    RcExSelect select(options ? options->GetSelectMode() : nullptr, view);
    if (clear) {
        select.SelectionClear(1);
    } else {
        select.SelectionClickEvent(x, y, 1);
        select.SetCurrentEntitiesFromSelection();
        // The Rendering Manager's material editor shows the picked material.
        RcExMVMainManager::UpdatePickedMaterial();
    }
    return RA_OK;
}
