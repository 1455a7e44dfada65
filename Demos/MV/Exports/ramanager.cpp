// The host's Rendering Manager: opening the frame on one of its pages.
#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvmainmgr.h"

namespace {

// Cancels the running render, opens or raises the frame and shows the
// page; the status of opening the frame.
unsigned raOpenRenderManagerPage(WnWindow window, int page) {
    if (RcExMVApp *app = RcExMVApp::GetMVApp()) app->RenderCancel();
    const RtStatus status = RcExMVMainManager::RenderManager(window);
    RcExMVMainManager *frame = RcExMVMainManager::GetRenderManager();
    if (frame && frame->GetWindow()) frame->Initialise(page);
    return status;
}

} // namespace

extern "C" unsigned RaArchives(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_ARCHIVES);
}

extern "C" unsigned RaBasicEditors(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_BASIC_EDITORS);
}

extern "C" unsigned RaMaterialManager(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_MATERIAL);
}

extern "C" unsigned RaLightStudioManager(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_LIGHT_STUDIO);
}

extern "C" unsigned RaSceneryManager(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_SCENERY);
}

extern "C" unsigned RaBackgroundManager(WnWindow window) {
    return raOpenRenderManagerPage(window, RcExMVMainManager::PAGE_BACKGROUND);
}
