// The render-to-file panel (widget kind 75, RcRenderToFile) writing a
// 1920 x 1080 TIFF of the CAD-like scene (the file QUARN_BENCH_SCENE names,
// else the synthetic field of boxes) seen through a session view:
//
//   - ours: the panel, given the session view and set to TIFF with a custom
//     size of 1920 x 1080, renders (RcRenderToFile::Render): it copies the
//     view, opens a temporary file beside the chosen path, renders the copy
//     through the render control straight into the TIFF driver, and gives
//     the finished file its name;
//   - peer: a copy of the same view, with the same output flags and size,
//     renders through the render control into an image in memory (the
//     in-memory image driver), which RiImageWriteToFile then writes with the
//     TIFF driver.
//
// Both sides render the same scene from the same camera by the view's own
// method, so the difference is the way the picture reaches the file.
// "ratio" is panel / peer; "ours_ms" and "peer_ms" the mean times. After the
// run both files are read back: "width" and "height" are the panel file's
// size (the run fails unless both files are 1920 x 1080 and the panel's
// picture is more than one flat colour) and "same_picture" is 1 when the two
// files hold the same pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "cadsession.h"
#include "fwstart.h"
#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riview.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rwrendertofile.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

constexpr int BRF_W = 1920, BRF_H = 1080;
// The panel's output-type row of TIFF and its custom-size resolution entry.
constexpr int BRF_ROW_TIFF = 1, BRF_RESOLUTION_CUSTOM = 0;
// Session-view variables: the camera, the output flags, driver, target and
// size.
constexpr RtNat32 BRF_VIEW = 0xB0800Du, BRF_FLAGS = 0xB0800Bu, BRF_DRIVER = 0xB08017u, BRF_TARGET = 0xB08018u,
                  BRF_WIDTH = 0xB08015u, BRF_HEIGHT = 0xB08016u;

void brfPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

bool brfSetWord(RtEntity *view, RtNat32 id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiEntitySetVariable(view, id, &d) == 0;
}

bool brfSetPointer(RtEntity *view, RtNat32 id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = value;
    return RiEntitySetVariable(view, id, &d) == 0;
}

struct BrfScene {
    RcExApp *app = nullptr;
    RcExSession *session = nullptr;
    RtEntity *view = nullptr;
    WnWindow viewWindow = nullptr;
    WcWnd host;
    RcWidgetRenderToFile *widget = nullptr;
    RcRenderToFile *panel = nullptr;
    RtDriver *tiff = nullptr;
    RtDriver *memory = nullptr;
    std::string panelPath, peerPath;
    size_t triangles = 0;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        tiff = RiDriverFindFromName("ridrvtif");
        memory = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        if (!tiff || !memory) return "no TIFF or in-memory image driver";
        app = new RcExApp();
        session = app->CreateSession(RcString("Render to file bench"), 0);
        if (!session || !session->GetRtEntity()) return "no session";
        if (RI_STATUS_FAILED(session->SetSessionCurrent())) return "the session did not become current";
        if (!quarnbench::setCadSessionGeometry(session, &triangles)) return "the scene's geometry was refused";
        viewWindow = WnCreateWindow(0, "STATIC", "view", WN_WS_POPUP, 0, 0, 320, 180, nullptr, nullptr, nullptr,
                                    nullptr);
        if (!viewWindow) return "no window for the session view";
        RcExSessionView *sv = session->CreateSessionView(viewWindow);
        if (!sv || !sv->GetRtEntity()) return "no session view";
        view = sv->GetRtEntity();
        RtView camera = RiViewCreate();
        if (!camera || RiViewSetPinhole(camera, quarnbench::CAD_EYE, quarnbench::CAD_TARGET, quarnbench::CAD_UP,
                                        RI_VIEW_PERSPECTIVE, quarnbench::CAD_ANGLE) != 0)
            return "no camera";
        RiViewSetClipping(camera, 1, 500);
        if (!brfSetPointer(view, BRF_VIEW, camera)) {   // the view owns the camera once taken
            RiViewDestroy(camera);
            return "the session view took no camera";
        }
        if (sv->SetSessionViewCurrent() != 0) return "the session view did not become current";

        RfApp()->RegisterObject(RC_KIND_WIDGET, RC_KIND_RENDER_TO_FILE, RfCreateRenderToFile, "Render To File");
        if (!host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr, 0))
            return "no host window";
        widget = new RcWidgetRenderToFile;
        if (widget->Create(&host, "render to file", 0x261) != 0) return "the render-to-file panel was not made";
        panel = dynamic_cast<RcRenderToFile *>(widget->GetWindow());
        if (!panel) return "the widget holds no render-to-file panel";
        RfSendGenMsgToWindow(panel, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 1, 0, 0);
        brfPump();
        if (panel->SessionView() != view) return "the panel did not take the session view";

        const std::string dir = std::filesystem::temp_directory_path().string();
        const std::string stem = dir + "/bench_rendertofile_" + std::to_string((long)getpid());
        panelPath = stem + "_panel.tif";
        peerPath = stem + "_peer.tif";
        RcRenderToFileSettings &s = RfRenderToFileSettings();
        s.fileName = panelPath;
        s.outputType = BRF_ROW_TIFF;
        s.resolution = BRF_RESOLUTION_CUSTOM;
        s.customWidth = BRF_W;
        s.customHeight = BRF_H;
        panel->Refresh();
        if (!RfRenderToFileRowAvailability(BRF_ROW_TIFF)) return "the panel offers no TIFF output";
        return nullptr;
    }

    // The panel's render into its file.
    bool panelRender() { return panel->Render() == 0; }

    // The same copy rendered into an image in memory and written as TIFF.
    bool peerRender() {
        RtEntity *copy = RiEntityCopy(view, nullptr);
        if (!copy) return false;
        RtImage *image = RiImageCreate();
        bool ok = image && brfSetWord(copy, BRF_FLAGS, RI_TYPE_BITFIELD, 0x8000000Cu) &&
                  brfSetPointer(copy, BRF_DRIVER, memory) && brfSetPointer(copy, BRF_TARGET, image) &&
                  brfSetWord(copy, BRF_WIDTH, RI_TYPE_NAT32, BRF_W) && brfSetWord(copy, BRF_HEIGHT, RI_TYPE_NAT32, BRF_H);
        if (ok) ok = RfRenderViewAndWait(copy) == 0;
        RfApp()->SetRenderSessionView(nullptr);
        if (ok) ok = RiImageWriteToFile(tiff, image, peerPath.c_str()) == 0;
        if (image) RiImageDestroy(image);
        RiEntityDestroy(copy);
        return ok;
    }
};

// False when every pixel of the image equals its first one (a picture
// without the scene).
bool brfHasDetail(const RtImage *image) {
    if (!image->data || !image->width || !image->height) return false;
    const size_t pixelBytes = (image->bitsPerPixel + 7) / 8;
    const RtNat8 *first = image->data;
    for (RtNat32 y = 0; y < image->height; ++y) {
        const RtNat8 *row = image->data + (size_t)y * image->rowSize;
        for (RtNat32 x = 0; x < image->width; ++x)
            for (size_t b = 0; b < pixelBytes; ++b)
                if (row[x * pixelBytes + b] != first[b]) return true;
    }
    return false;
}

BrfScene *brfScene(const char **why) {
    static BrfScene *scene = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        scene = new BrfScene;
        failed = scene->build();
    }
    *why = failed;
    return failed ? nullptr : scene;
}

void BM_RenderToFilePanelTiffAgainstMemoryImageWrite(benchmark::State &state) {
    const char *why = nullptr;
    BrfScene *s = brfScene(&why);
    if (!s) return state.SkipWithError(why);
    std::remove(s->panelPath.c_str());
    std::remove(s->peerPath.c_str());
    quarnbench::runPaired(
        state, [&] { return s->panelRender(); }, [&] { return s->peerRender(); });
    brfPump();
    if (state.iterations() == 0) return;
    // Both files as an image-file driver reads them back.
    RtImage *mine = RiImageReadFromFile(nullptr, s->panelPath.c_str());
    RtImage *theirs = RiImageReadFromFile(nullptr, s->peerPath.c_str());
    if (!mine || !theirs) {
        state.SkipWithError(mine ? "the peer's file cannot be read" : "the panel's file cannot be read");
    } else if (mine->width != (RtNat32)BRF_W || mine->height != (RtNat32)BRF_H) {
        state.SkipWithError("the panel's file is not 1920 x 1080");
    } else if (theirs->width != (RtNat32)BRF_W || theirs->height != (RtNat32)BRF_H) {
        state.SkipWithError("the peer's file is not 1920 x 1080");
    } else if (!brfHasDetail(mine)) {
        state.SkipWithError("the panel's file holds one flat colour");
    } else {
        RtInt32 equal = 0;
        state.counters["width"] = mine->width;
        state.counters["height"] = mine->height;
        state.counters["same_picture"] = RiImageCompare(mine, theirs, &equal) == 0 && equal ? 1 : 0;
        state.counters["triangles"] = (double)s->triangles;
    }
    if (mine) RiImageDestroy(mine);
    if (theirs) RiImageDestroy(theirs);
    std::remove(s->panelPath.c_str());
    std::remove(s->peerPath.c_str());
}

}   // namespace

// One full-HD render per side per iteration (well under a second on the
// synthetic scene): a fixed count keeps the run short with a larger scene.
BENCHMARK(BM_RenderToFilePanelTiffAgainstMemoryImageWrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
