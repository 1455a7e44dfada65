// The background editor's image preview (widget kind 70, RcBackGroundEditor)
// on a 4000 x 3000 JPEG made once by ImageMagick in a temporary folder:
//
//   - ours: a refresh of the editor on a scaled-image background naming the
//     file (RcBackGroundEditor::Refresh): it reads the file as a kernel image,
//     samples it by nearest pixel into the preview box and hands the bitmap
//     to the preview control;
//   - peer: ImageMagick's `convert <file> -sample WxH! <out.ppm>` of the same
//     file to the same size, run as a process and timed here (process start
//     included, which is the peer's price of use).
//
// "ratio" is ours / peer; "ours_ms" and "peer_ms" the mean times; "width"
// and "height" the preview's size, which the run checks against the box the
// image must fit.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fwstart.h"
#include "paired.h"
#include "quarn/risesman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwbackground.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

extern char **environ;

namespace {

constexpr int BBG_W = 4000, BBG_H = 3000;

void bbgPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// Runs the program with the arguments and waits for it; true on exit 0.
bool bbgRun(const char *const *argv) {
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct BbgSetup {
    WcWnd host;
    RcWidgetBackgroundEditor *widget = nullptr;
    RcBackGroundEditor *editor = nullptr;
    RtEntity *background = nullptr;
    std::string folder, jpeg, peerOut, size;
    int width = 0, height = 0;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        folder = (std::filesystem::temp_directory_path() / ("bench_background_" + std::to_string((long)getpid())))
                     .string();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return "no temporary folder";
        jpeg = folder + "/picture.jpg";
        peerOut = folder + "/peer.ppm";
        // A picture with detail in both directions, so that the decoder has
        // real work in every block.
        const std::string geometry = std::to_string(BBG_W) + "x" + std::to_string(BBG_H);
        const char *make[] = {"convert",     "-size",     geometry.c_str(), "gradient:#2050e0-#f0c020",
                              "(",           "-size",     geometry.c_str(), "pattern:checkerboard",
                              ")",           "-compose",  "multiply",       "-composite",
                              "-quality",    "90",        jpeg.c_str(),     nullptr};
        if (!bbgRun(make)) return "ImageMagick did not make the JPEG";

        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, 70, RfCreateBackgroundEditor, "Background Editor");
        if (!host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr, 0))
            return "no host window";
        widget = new RcWidgetBackgroundEditor;
        if (widget->Create(&host, "background", 0x261) != 0) return "the background editor was not made";
        editor = dynamic_cast<RcBackGroundEditor *>(widget->GetWindow());
        if (!editor) return "the widget holds no background editor";
        widget->SetActive(1, 0);
        editor->MoveWindow(0, 0, 600, 400, true);
        bbgPump();
        background = RiEntityCreateBackground(
            (RtConstGString) "Picture",
            (void *)(uintptr_t)editor->GetShaderIndex(RcBackGroundEditor::KIND_IMAGE));
        if (!background) return "no scaled-image background";
        RtData name{};
        name.type = RI_TYPE_STRING;
        name.u.str = const_cast<char *>(jpeg.c_str());
        if (RI_STATUS_FAILED(
                RiEntityAction(background, 0x8009u, editor->GetArgIndex(RcBackGroundEditor::ARG_FILE_NAME), &name)))
            return "the background did not take the file";
        if (editor->RFM_SetEntity(background, 0) != 0) return "the editor did not take the background";
        bbgPump();
        if (editor->GetValues().fileName != jpeg) return "the editor does not name the file";
        WnRect r{};
        if (!RfChildRectInParent(editor->GetSafeHwnd(), editor->GetDlgItem(50010)->GetSafeHwnd(), &r))
            return "no preview control";
        width = r.right - r.left;
        height = r.bottom - r.top;
        const WnSize box = editor->GetPreviewBox();
        if (width <= 0 || height <= 0 || width > box.cx || height > box.cy || (width != box.cx && height != box.cy))
            return "the preview does not fit the box";
        size = std::to_string(width) + "x" + std::to_string(height) + "!";
        return nullptr;
    }

    // A refresh answers nothing: the preview it leaves is checked after the
    // run.
    bool ours() {
        editor->Refresh(0);
        return true;
    }

    bool peer() {
        const char *argv[] = {"convert", jpeg.c_str(), "-sample", size.c_str(), peerOut.c_str(), nullptr};
        return bbgRun(argv);
    }
};

BbgSetup *bbgSetup(const char **why) {
    static BbgSetup *setup = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        setup = new BbgSetup;
        failed = setup->build();
    }
    *why = failed;
    return failed ? nullptr : setup;
}

void BM_BackgroundPreviewRefreshAgainstConvertSample(benchmark::State &state) {
    const char *why = nullptr;
    BbgSetup *s = bbgSetup(&why);
    if (!s) return state.SkipWithError(why);
    quarnbench::runPaired(
        state, [&] { return s->ours(); }, [&] { return s->peer(); });
    bbgPump();
    WnRect r{};
    RfChildRectInParent(s->editor->GetSafeHwnd(), s->editor->GetDlgItem(50010)->GetSafeHwnd(), &r);
    if (r.right - r.left != s->width || r.bottom - r.top != s->height)
        state.SkipWithError("the refreshed preview lost its size");
    state.counters["width"] = s->width;
    state.counters["height"] = s->height;
    std::error_code ignored;
    std::filesystem::remove_all(s->folder, ignored);
}

}   // namespace

// A refresh reads the whole 12-megapixel file: a fixed count keeps the run
// short.
BENCHMARK(BM_BackgroundPreviewRefreshAgainstConvertSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
