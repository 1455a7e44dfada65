// The host's straight export of a full-HD view into a BMP file: the save
// dialog (answered by the scripted user), a copy of the 1920 x 1080 view
// rendered through the BMP driver in the calling thread, timed against
// writing the same picture, already rendered into an image, to a BMP file
// (RiImageWriteToFile). The "ratio" counter is the export / the write.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DerivedClasses/rcexmvsession.h"
#include "DerivedClasses/rcexmvsessionview.h"
#include "paired.h"
#include "quarn/ra.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ripoly.h"
#include "quarn/riview.h"

namespace {

constexpr int BHX_W = 1920, BHX_H = 1080;
std::string bhxPath;

WnResult bhxWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message >= RA_MSG_RENDER_STARTED && message <= RA_MSG_STATUS_TEXT) return 0;
    if (message == WN_WM_ERASEBKGND) return 1;
    return WnDefWindowProc(window, message, wParam, lParam);
}

void bhxDialogScript(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *) {
    // The file is replaced every iteration.
    answer->action = ask->prompt != WN_CDLG_PROMPT_NONE ? WN_CDLG_YES : WN_CDLG_OK;
    answer->files = bhxPath.c_str();
}

struct BhxHost {
    WnWindow window = nullptr;
    RcExMVSessionView *view = nullptr;
    RcExSession *session = nullptr;
};

// A session "BenchExport" holding a box and a 1920 x 1080 window with a
// view of it at the window's size; no window when a step fails.
BhxHost bhxHost() {
    BhxHost host;
    WcString name;
    auto *session = static_cast<RcExSession *>(RaCreateSession("BenchExport", name, WcString("")));
    if (!session) return host;
    const double p[8][3] = {{-.5, -.5, -.5}, {.5, -.5, -.5}, {.5, .5, -.5}, {-.5, .5, -.5},
                            {-.5, -.5, .5},  {.5, -.5, .5},  {.5, .5, .5},  {-.5, .5, .5}};
    const RtNat32 counts[6] = {4, 4, 4, 4, 4, 4};
    const RtNat32 indices[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions{};
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    RtPrim *box = RiPrimitiveCreateMesh(6, nullptr, counts, indices, 1, &world, &positions);
    if (!box) return host;
    RcExPrimTravTool(session, nullptr).AddPrimitives(RiPrimitiveReferenceAppend(nullptr, box));
    static bool registered = false;
    if (!registered) {
        WnWindowClass c{};
        c.proc = bhxWindowProc;
        c.className = "QuarnBenchHostExport";
        registered = WnRegisterClass(&c) != 0;
    }
    WnWindow w = WnCreateWindow(0, "QuarnBenchHostExport", "export", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, BHX_W, BHX_H,
                                nullptr, nullptr, nullptr, nullptr);
    if (!w) return host;
    host.window = w;
    auto *view = static_cast<RcExMVSessionView *>(RaCreateSessionView("BenchExport", w));
    if (!view) return host;
    const double cs = std::cos(0.5), sn = std::sin(0.5);
    const double model[16] = {cs, sn * sn, -sn * cs, 0, 0, cs, sn, 0, sn, -sn * cs, cs * cs, 0, 0, 0, -4, 1};
    const double f = 1.0 / std::tan(20.0 * 3.14159265358979 / 180.0), n = 1, far = 20;
    const double projection[16] = {f * BHX_H / BHX_W, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1,
                                   0, 0, 2 * far * n / (n - far), 0};
    RaSetView(w, model, projection);
    RaRender(w, 5);   // the view takes the window's size, nothing drawn
    host.view = view;
    host.session = session;
    return host;
}

// The view's standard picture rendered into an image through the in-memory
// image driver; null on failure.
RtImage *bhxRendered(const BhxHost &host) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    RtEntity *other = RiEntityCreateSessionView((RtConstGString) "BenchImage", host.session->GetRtEntity(),
                                                (void *)(intptr_t)9, image, nullptr);
    if (!other) {
        RiImageDestroy(image);
        return nullptr;
    }
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = RiViewCopy((RtView)host.view->GetView());
    RiEntitySetVariable(other, 0xB0800Du, &v);
    v.u.ptr = host.view->GetStandardRenderStyle();
    RiEntitySetVariable(other, 0xB08411u, &v);
    for (RtNat32 id : {0xB08015u, 0xB08016u}) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = id == 0xB08015u ? BHX_W : BHX_H;
        RiEntitySetVariable(other, id, &d);
    }
    RiEntityAction(other, 0xB08001u, (RtNat32)1);
    RiEntityDestroy(other);
    if (image->width != (RtNat32)BHX_W || image->height != (RtNat32)BHX_H) {
        RiImageDestroy(image);
        return nullptr;
    }
    return image;
}

long bhxFileSize(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size;
}

// The library started for the benchmark (unless another benchmark of the
// program left it running) and stopped again after it, so that the other
// host benchmarks start their own.
struct BhxStarted {
    bool started;
    BhxHost host;
    BhxStarted() : started((setenv("QT_QPA_PLATFORM", "offscreen", 0), RaInitialiseDLL() == 0)) { host = bhxHost(); }
    ~BhxStarted() {
        if (host.window) WnDestroyWindow(host.window);
        RaDestroySession("BenchExport");
        if (started) RaTerminateDLL();
    }
};

void BM_HostExportViewToBmpFullHD(benchmark::State &state) {
    BhxStarted library;
    const BhxHost &host = library.host;
    if (!host.view) {
        state.SkipWithError("the host library or its window could not be set up");
        return;
    }
    RtImage *image = bhxRendered(host);
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    if (!image || !bmp) {
        if (image) RiImageDestroy(image);
        state.SkipWithError("the picture could not be rendered into an image");
        return;
    }
    char folder[] = "/tmp/quarn-bench-export-XXXXXX";
    if (!mkdtemp(folder)) {
        RiImageDestroy(image);
        state.SkipWithError("no scratch folder");
        return;
    }
    bhxPath = std::string(folder) + "/view.bmp";
    const std::string written = std::string(folder) + "/image.bmp";
    WnTestSetCommonDialogScript(bhxDialogScript, nullptr);
    quarnbench::runPairedPrepared(
        state,
        [&] {
            unlink(bhxPath.c_str());
            unlink(written.c_str());
        },
        [&] {
            RaFileExportviewasimagetofileMsbitmapbmp(host.window);
            return bhxFileSize(bhxPath) > (long)BHX_W * BHX_H * 3;
        },
        [&] { return RiImageWriteToFile(bmp, image, written.c_str()) == 0 && bhxFileSize(written) > 0; },
        (double)BHX_W * BHX_H * 3);
    WnTestSetCommonDialogScript(nullptr, nullptr);
    RiImageDestroy(image);
    unlink(bhxPath.c_str());
    unlink(written.c_str());
    rmdir(folder);
}
BENCHMARK(BM_HostExportViewToBmpFullHD)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
