// The host's image export: the modal export window around the widget
// library's render-to-file panel, and the four exports of a view straight
// into a TIFF, Targa, BMP or JPEG file chosen in a save dialog.
#include <cstdint>
#include <cstdio>

#include "../DerivedClasses/rcexmvapp.h"
#include "../DerivedClasses/rcexmvexport.h"
#include "quarn/risesman.h"
#include "quarn/risysfile.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"
#include "quarnwincls.h"

namespace {

constexpr uint16_t HX_FRAME_KIND = 800;
constexpr uint64_t HX_FRAME_STYLE = 0xA10020;
constexpr uint64_t HX_MANAGER_STYLE = 865;
constexpr uint32_t HX_NO_CLIENT_EDGE = 0x400;
constexpr int HX_WIDTH = 300, HX_HEIGHT = 240;
// Prompt before overwriting, no read-only box, the folder must exist. A
// file that must exist already would make every new export impossible.
constexpr uint32_t HX_SAVE_FLAGS = WN_OFN_OVERWRITEPROMPT | WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST;
constexpr unsigned HX_DONE = 2;

// The current session's view on the window, or null.
RcExSessionView *hxCurrentViewOn(WnWindow window) {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    return session ? session->FindSessionView(window) : nullptr;
}

struct HxDevice {
    int device;
    const char *extension;
    const char *filter;
};
const HxDevice hxDevices[] = {
    {RH_EXPORT_TIFF, ".tif", "Tiff (*.tif)|*.tif|All Files (*.*)|*.*||"},
    {RH_EXPORT_TARGA, ".tga", "Targa (*.tga)|*.tga|All Files (*.*)|*.*||"},
    {RH_EXPORT_BMP, ".bmp", "Bitmap (*.bitmap)|*.bmp|All Files (*.*)|*.*||"},
    {RH_EXPORT_JPEG, ".jpg", "JPeg (*.jpg)|*.jpg|All Files (*.*)|*.*||"},
};

const HxDevice *hxDevice(int device) {
    for (const HxDevice &d : hxDevices)
        if (d.device == device) return &d;
    return nullptr;
}

// Asks for the file in a save dialog; false on cancel.
bool hxChooseFile(int device, char *path, uint32_t size) {
    const char *extension = RhExportDefaultExtension(device);
    char filter[256] = {};
    const char *bars = RhExportFilter(device);
    const bool hasFilter = bars[0] && WnCommonFilterFromBars(bars, filter, sizeof filter) <= sizeof filter;
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    ofn.owner = nullptr;
    ofn.filter = hasFilter ? filter : nullptr;
    ofn.file = path;
    ofn.maxFile = size;
    ofn.flags = HX_SAVE_FLAGS;
    // The dialog record takes the extension without its dot.
    ofn.defExt = extension[0] == '.' ? extension + 1 : extension;
    return WnGetSaveFileName(&ofn) != 0 && path[0];
}

void hxExportCurrentView(WnWindow window, int device) {
    if (RcExSessionView *view = hxCurrentViewOn(window)) RhExportViewToFile(view, device, 0, 0);
}

} // namespace

const char *RhExportDefaultExtension(int device) {
    const HxDevice *d = hxDevice(device);
    return d ? d->extension : "";
}

const char *RhExportFilter(int device) {
    const HxDevice *d = hxDevice(device);
    return d ? d->filter : "";
}

unsigned RhExportViewToFile(RcExSessionView *view, int device, uint32_t width, uint32_t height) {
    RtEntity *entity = view ? view->GetRtSessionView() : nullptr;
    if (!entity) return HX_DONE;
    // Only the four file devices take an open file as their handle (another
    // device would read the file as its own kind of target).
    if (!hxDevice(device)) return HX_DONE;
    char path[1024] = {};
    if (!hxChooseFile(device, path, sizeof path)) return HX_DONE;
    void *file = RiFileOpen(path, 2);
    if (!file) return HX_DONE;
    RtEntity *copy = RiEntityCopy(entity, nullptr);
    if (!copy) {
        RiFileClose(file);
        return HX_DONE;
    }
    {
        RcExSessionView output(copy);
        output.SetDriver((void *)(intptr_t)device);
        output.SetFilePtr((FILE *)file);
        if (width && height) {
            output.SetWidth(width);
            output.SetHeight(height);
        }
        // The render runs in this thread: the file is complete after it.
        RcApplication *framework = RfApp();
        if (framework) framework->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        output.RedrawStandard();
        if (framework) {
            framework->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 0);
            // The render control forgets the copy, which goes now.
            framework->SetRenderSessionView(nullptr);
        }
    }
    RiEntityDestroy(copy);
    RiFileClose(file);
    return HX_DONE;
}

extern "C" void RaExportToFile(WnWindow window) {
    // One export window at a time: its state is process-wide and its frame
    // lives in the running call, so a call made from inside its loop (a
    // host function served while the window is open) returns at once.
    if (RhExportWindowRunning()) return;
    RcApplication *framework = RfApp();
    if (framework) framework->RenderCancel();
    RhSetExportWindowRunning(1);
    RcExSessionView *view = hxCurrentViewOn(window);
    RtEntity *sessionView = view ? view->GetRtSessionView() : nullptr;
    if (!sessionView) {
        RhSetExportWindowRunning(0);
        return;
    }
    int left = 0, top = 0;
    RhExportWindowLastPosition(&left, &top);

    RcIcOptionsEdit_FrameWindow frame(HX_FRAME_KIND, sessionView);
    frame.Create(WcWnd::FromHandle(window), "Marvane: Export Image to File", HX_FRAME_STYLE);
    WcWnd *frameObject = frame.GetWindow();
    const WnWindow frameWindow = frameObject ? frameObject->m_hWnd : nullptr;
    if (!frameWindow) {
        // No window that the user could close: no loop.
        RhSetExportWindowRunning(0);
        return;
    }
    if (auto *manager = new RcWidgetBasicOptionsManager(sessionView)) {
        frame.SetOptionsManager(manager);
        if (manager->Create(frameObject, "", HX_MANAGER_STYLE) == 0) frame.AddWidget(manager, nullptr, 0, 0, 0.0);
        if (!manager->GetWindow()) {
            // Without a window the manager is not deleted with one.
            frame.SetOptionsManager(nullptr);
            delete manager;
        } else {
            frame.ModifyWidgetPlacementStyle(manager, HX_NO_CLIENT_EDGE, 0);
            frame.MoveWindow(left, top, HX_WIDTH, HX_HEIGHT, 1);
            frame.EnableResizing(0);
            manager->SetEntity(sessionView, 1);
            manager->SetSessionView(sessionView, 1);
        }
    }
    frame.SetActive(1, 1);
    frame.ShowWindow(1);

    // Every message of the thread is served while the window is open. The
    // loop also ends when the window goes some other way (its owner
    // destroyed, the library stopped), as no close would come then.
    WnMessage message{};
    int got = 1;
    while (WnIsWindow(frameWindow) && (got = WnGetMessage(&message, nullptr, 0, 0)) > 0 &&
           RhExportWindowRunning()) {
        WnTranslateMessage(&message);
        WnDispatchMessage(&message);
    }
    // The host's own loop still has to see a quit.
    if (got == 0) WnPostQuitMessage((int)message.wParam);

    // The window goes with its widgets (the options manager with them).
    framework = RfApp();
    if (framework && frame.GetWindow() && framework->IsFrameValid(&frame)) framework->DestroyFrame(&frame);
    RhSetExportWindowRunning(0);
}

extern "C" void RaFileExportviewasimagetofileJpegjpg(WnWindow window) { hxExportCurrentView(window, RH_EXPORT_JPEG); }
extern "C" void RaFileExportviewasimagetofileMsbitmapbmp(WnWindow window) {
    hxExportCurrentView(window, RH_EXPORT_BMP);
}
extern "C" void RaFileExportviewasimagetofileTargatga(WnWindow window) { hxExportCurrentView(window, RH_EXPORT_TARGA); }
extern "C" void RaFileExportviewasimagetofileTifftif(WnWindow window) { hxExportCurrentView(window, RH_EXPORT_TIFF); }
