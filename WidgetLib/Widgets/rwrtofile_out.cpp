// rwrtofile_out.cpp - the output files of the render-to-file panels and the
// synchronous render through the application's render control.
//
// A render writes a temporary file beside the chosen path; the chosen path
// is replaced only when the render ran and left something in it, so that a
// render that is refused or fails leaves an existing file intact.

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "quarn/risysfile.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwrendertofile.h"

namespace {
constexpr RtNat32 RTO_MOVIE_OUTPUT = 0xB08028u;
}   // namespace

RtStatus RfRenderOutputOpen(RcRenderOutput *output, const char *path) {
    if (!output || !path || !*path) return 0x40000002u;
    output->path = path;
    output->temporary = output->path + ".~render";
    output->file = RiFileOpen(output->temporary.c_str(), RI_FILE_WRITE | RI_FILE_UPDATE | RI_FILE_QUIET);
    if (!output->file) {
        std::remove(output->temporary.c_str());
        output->temporary.clear();
        return 0x40000002u;
    }
    return 0;
}

RtStatus RfRenderOutputFinish(RcRenderOutput *output, RtEntity *view, int movie, int rendered) {
    if (!output || !output->file) return 2;
    bool taken = false;
    if (movie && view) {
        RtData held{};
        if (RiEntityGetVariable(view, RTO_MOVIE_OUTPUT, &held) == RI_OK) {
            taken = held.u.ptr != output->file;
            if (!taken) {
                // The view still holds the stream: it must not hand a
                // closed stream to a later movie.
                RtData none{};
                none.type = RI_TYPE_GENERICPTR;
                none.u.ptr = nullptr;
                RiEntitySetVariable(view, RTO_MOVIE_OUTPUT, &none);
            }
        }
    }
    if (!taken) RiFileClose(output->file);
    output->file = nullptr;
    struct stat info {};
    const bool filled = stat(output->temporary.c_str(), &info) == 0 && info.st_size > 0;
    RtStatus status = 2;
    if (rendered && filled && std::rename(output->temporary.c_str(), output->path.c_str()) == 0)
        status = 0;
    else
        std::remove(output->temporary.c_str());
    output->temporary.clear();
    return status;
}

RtStatus RfRenderViewAndWait(RtEntity *view) {
    RcApplication *app = RfApp();
    if (!app || !view) return 2;
    app->RenderCancel();
    if (app->IsRendererBusy()) return 2;
    app->SetRenderProgressStyle(RI_PROGRESS_POPUP);
    app->SetRenderSessionView(view);
    app->RenderExecute(5);
    app->WaitForRenderer();
    return 0;
}

// ------------------------------------------------------------ number edits

RcNumberEditOwner::~RcNumberEditOwner() = default;

WnResult RcNumberEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == WN_WM_CHAR && wParam < 256 && std::isalpha((int)wParam)) return 0;
    const WnResult result = WcEdit::WindowProc(message, wParam, lParam);
    if (message == WN_WM_KILLFOCUS && m_owner) m_owner->OnNumberEditLeave();
    return result;
}
