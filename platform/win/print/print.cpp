// Printing: the default printer is a PDF file the host names. A printer DC
// draws pages at the virtual printer's resolution into a page surface; each
// ended page is kept (for the document and for tests) and the document is
// written when it ends, under a temporary name that is renamed into place,
// so that a failing document never leaves a half-written file.
#include <cmath>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "print/printint.h"

namespace wn {

namespace {
// 1 when the file's data reached the disk.
int syncFile(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const bool synced = fsync(fd) == 0;
    // The close comes first in the test, so the descriptor is closed even when fsync failed.
    return (close(fd) == 0 && synced) ? 1 : 0;
}
struct Setup {
    // Empty means that there is no default printer.
    std::string path;
    double widthMm = 210, heightMm = 297, marginMm = 5;
    int dpi = 150;
};
Setup &setup() {
    static Setup s;
    return s;
}
bool failNoDefault = false, failStartDoc = false;
uint32_t startDocError = 1804;
int jobCounter = 0;
// Every ended page of every document, in order, until WnTestClearPrintedPages. The surfaces are
// shared with the job's own page list.
std::vector<std::shared_ptr<Surface>> &printed() {
    static std::vector<std::shared_ptr<Surface>> list;
    return list;
}

// Null for an unknown handle, for another type of DC and for a DC without a job, so callers may
// use dc->job unchecked. Call it with the layer lock held.
Dc *printerDc(WnDc h) {
    Dc *dc = dcGet(h);
    return (dc && dc->type == Dc::PrinterDc && dc->job) ? dc : nullptr;
}

// Rounds to the nearest pixel: at 150 dpi, 210 mm gives 1240, 297 mm gives 1754 and 5 mm gives 30.
int px(double mm, int dpi) { return (int)std::lround(mm / 25.4 * dpi); }
}   // namespace

int printerCaps(Dc *dc, int index) {
    const PrintJob &j = *dc->job;
    switch (index) {
    case WN_DRIVERVERSION: return 0x4000;
    case WN_TECHNOLOGY: return WN_DT_RASPRINTER;
    // The size in millimetres is that of the printable area, not of the paper: 1180 pixels at 150
    // dpi are 199.8 mm, answered as 200.
    case WN_HORZSIZE: return (int)std::lround(j.resW * 25.4 / j.dpi);
    case WN_VERTSIZE: return (int)std::lround(j.resH * 25.4 / j.dpi);
    case WN_HORZRES: return j.resW;
    case WN_VERTRES: return j.resH;
    case WN_BITSPIXEL: return 24;
    case WN_PLANES: return 1;
    case WN_NUMBRUSHES: case WN_NUMPENS: case WN_NUMCOLORS: return -1;
    case WN_NUMMARKERS: case WN_NUMFONTS: return 0;
    case WN_CURVECAPS: return 0xFF;
    case WN_LINECAPS: return 0xFE;
    case WN_POLYGONALCAPS: return 0xFF;
    case WN_TEXTCAPS: return 0x7E07;
    case WN_CLIPCAPS: return 1;
    case WN_RASTERCAPS:
        return WN_RC_BITBLT | WN_RC_BITMAP64 | WN_RC_DI_BITMAP | WN_RC_DIBTODEV | WN_RC_STRETCHBLT | WN_RC_STRETCHDIB;
    case WN_ASPECTX: case WN_ASPECTY: return j.dpi;
    // The diagonal of a square pixel grid, dpi times the square root of 2: 212 for 150 dpi.
    case WN_ASPECTXY: return (int)std::lround(j.dpi * 1.4142135623730951);
    case WN_LOGPIXELSX: case WN_LOGPIXELSY: return j.dpi;
    case WN_PHYSICALWIDTH: return j.physW;
    case WN_PHYSICALHEIGHT: return j.physH;
    case WN_PHYSICALOFFSETX: return j.offX;
    case WN_PHYSICALOFFSETY: return j.offY;
    default: return 0;
    }
}

void printerDcDeleted(Dc *dc) {
    // Closes the job rather than destroying it, since WnEndDoc may still hold it through its own
    // shared pointer.
    if (dc->job) dc->job->docOpen = false, dc->job->pageOpen = false;
}

}   // namespace wn

using namespace wn;

extern "C" {

int WnSetDefaultPrinter(const WnPrinterSetup *s) {
    Guard g(wnLock());
    Setup &d = setup();
    if (!s || !s->outputPath || !*s->outputPath) {
        // No output path means no default printer: the whole setup returns to its initial values,
        // and that counts as success.
        d = Setup{};
        return 1;
    }
    // The margins of both sides must leave some page on the shorter edge: for a width of 210 mm
    // the margin must stay below 105. A refused setup leaves the previous one in force.
    if (s->widthMm <= 0 || s->heightMm <= 0 || s->marginMm < 0 || 2 * s->marginMm >= std::min(s->widthMm, s->heightMm) ||
        s->dpi < 0 || s->dpi > 1200)
        return 0;
    d.path = s->outputPath;
    d.widthMm = s->widthMm, d.heightMm = s->heightMm, d.marginMm = s->marginMm;
    d.dpi = s->dpi ? s->dpi : 150;
    return 1;
}

int WnPrintDlg(WnPrintDialog *dialog) {
    Guard g(wnLock());
    if (!dialog) return 0;
    dialog->dc = nullptr;
    if (!(dialog->flags & WN_PD_RETURNDEFAULT)) {
        // Only the default printer is offered; the dialog form is not built.
        WnSetLastError(120);
        return 0;
    }
    const Setup &s = setup();
    if (failNoDefault || s.path.empty()) {
        WnSetLastError(3012);
        return 0;
    }
    // Without WN_PD_RETURNDC the call just tells whether there is a default printer.
    if (!(dialog->flags & WN_PD_RETURNDC)) return 1;
    auto job = std::make_shared<PrintJob>();
    // The job copies the setup, so a later WnSetDefaultPrinter does not change a DC that already
    // exists.
    job->path = s.path;
    job->widthMm = s.widthMm, job->heightMm = s.heightMm, job->marginMm = s.marginMm, job->dpi = s.dpi;
    job->physW = px(s.widthMm, s.dpi), job->physH = px(s.heightMm, s.dpi);
    job->offX = job->offY = px(s.marginMm, s.dpi);
    // The margin is taken off both sides. A4 at 150 dpi with 5 mm margins has 1240 x 1754 physical
    // pixels and 1180 x 1694 printable ones.
    job->resW = job->physW - 2 * job->offX, job->resH = job->physH - 2 * job->offY;
    Dc *dc = new Dc;
    dc->kind = Kind::Dc;
    dc->type = Dc::PrinterDc;
    dc->job = job;
    dc->s.pen = WnGetStockObject(WN_BLACK_PEN) ? (uintptr_t)WnGetStockObject(WN_BLACK_PEN) : 0;
    dc->s.brush = (uintptr_t)WnGetStockObject(WN_WHITE_BRUSH);
    dc->s.palette = (uintptr_t)WnGetStockObject(WN_DEFAULT_PALETTE);
    dc->s.font = (uintptr_t)WnGetStockObject(WN_SYSTEM_FONT);
    dc->s.target = std::make_shared<Surface>();
    try {
        // The surface covers the printable area alone, so pixel 0,0 lies at the offset from the
        // paper's corner.
        dc->s.target->allocate(job->resW, job->resH, 32, 0xFFFFFF);
    } catch (const std::bad_alloc &) {
        delete dc;
        WnSetLastError(8);
        return 0;
    }
    // Until the handle is added, this function owns the DC and must delete it on failure.
    if (!handleAdd(dc)) {
        delete dc;
        return 0;
    }
    dialog->dc = (WnDc)dc->handle;
    return 1;
}

int WnSetAbortProc(WnDc h, WnAbortProc proc) {
    Guard g(wnLock());
    Dc *dc = printerDc(h);
    if (!dc) return WN_SP_ERROR;
    // Asked after each ended page; null removes it.
    dc->job->abort = proc;
    return 1;
}

int WnStartDoc(WnDc h, const WnDocInfo *doc) {
    Guard g(wnLock());
    Dc *dc = printerDc(h);
    if (!dc || dc->job->docOpen) {
        WnSetLastError(87);
        return WN_SP_ERROR;
    }
    if (failStartDoc) {
        WnSetLastError(startDocError);
        return WN_SP_ERROR;
    }
    dc->job->docOpen = true;
    dc->job->pageOpen = false;
    // Drops the pages of the DC's previous document, which would otherwise be written into this
    // one.
    dc->job->pages.clear();
    dc->job->docName = (doc && doc->docName) ? doc->docName : "";
    // Incremented before it is returned, so the first job is 1.
    return ++jobCounter;
}

int WnStartPage(WnDc h) {
    Guard g(wnLock());
    Dc *dc = printerDc(h);
    if (!dc || !dc->job->docOpen || dc->job->pageOpen) return WN_SP_ERROR;
    Surface *s = dc->s.target.get();
    // The DC draws all its pages on one surface, so what the last page left must be painted over.
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x) s->set(x, y, 0xFFFFFF);
    dc->job->pageOpen = true;
    return 1;
}

int WnEndPage(WnDc h) {
    WnAbortProc abort;
    {
        Guard g(wnLock());
        Dc *dc = printerDc(h);
        if (!dc || !dc->job->pageOpen) return WN_SP_ERROR;
        auto copy = std::make_shared<Surface>(*dc->s.target);
        // The copied bits pointer would still refer to the DC's surface, which the next page
        // overwrites; it must point at the copy's own pixels.
        copy->bits = copy->own.data();
        dc->job->pages.push_back(copy);
        printed().push_back(copy);
        dc->job->pageOpen = false;
        abort = dc->job->abort;
    }
    // The abort procedure may pump messages: called without the layer lock.
    if (abort && !abort(h, 0)) {
        WnAbortDoc(h);
        return WN_SP_ERROR;
    }
    return 1;
}

int WnEndDoc(WnDc h) {
    std::shared_ptr<PrintJob> job;
    {
        Guard g(wnLock());
        Dc *dc = printerDc(h);
        if (!dc || !dc->job->docOpen) return WN_SP_ERROR;
        // Sharing the job keeps it alive if the DC is deleted while the document is written
        // without the lock.
        job = dc->job;
    }
    // A page left open is ended here, so that its drawing enters the document.
    if (job->pageOpen) WnEndPage(h);
    if (!haveBackend() && WnAppInitialise) WnAppInitialise();
    int ok = 0;
    // The temporary file lies beside the target, so the rename stays within one directory and
    // replaces the old document in one step.
    std::string part = job->path + ".part";
    if (haveBackend() && backend().writePdf) {
        std::vector<std::shared_ptr<Surface>> pages;
        {
            Guard g(wnLock());
            // A copy of the list, so the slow writing needs no lock while the job's own list may
            // change.
            pages = job->pages;
        }
        ok = backend().writePdf(part.c_str(), job->docName.c_str(), job->widthMm, job->heightMm, job->dpi, job->offX,
                                job->offY, pages);
    }
    // The document must be on the disk before it takes the name.
    if (ok) ok = syncFile(part.c_str());
    Guard g(wnLock());
    // Cleared on failure too, so the DC can start another document.
    job->docOpen = false;
    // The rename is tried only after a successful write and sync. Error 5 therefore means that the
    // rename failed, and 1804 that writing or syncing did.
    if (!ok || std::rename(part.c_str(), job->path.c_str()) != 0) {
        std::remove(part.c_str());
        WnSetLastError(ok ? 5 : 1804);
        return WN_SP_ERROR;
    }
    return 1;
}

int WnAbortDoc(WnDc h) {
    Guard g(wnLock());
    Dc *dc = printerDc(h);
    if (!dc) return WN_SP_ERROR;
    // No file needs removing, because output is first written in WnEndDoc.
    dc->job->docOpen = false;
    dc->job->pageOpen = false;
    dc->job->pages.clear();
    return 1;
}

void WnTestPrinterFailures(int noDefaultPrinter, int failStart, uint32_t error) {
    Guard g(wnLock());
    failNoDefault = noDefaultPrinter != 0;
    failStartDoc = failStart != 0;
    startDocError = error;
}

int WnTestPrintedPageCount(void) {
    Guard g(wnLock());
    return (int)printed().size();
}

int WnTestPrintedPage(int index, int32_t *width, int32_t *height, const uint32_t **pixels) {
    Guard g(wnLock());
    if (index < 0 || index >= (int)printed().size()) return 0;
    Surface *s = printed()[index].get();
    if (width) *width = s->width;
    if (height) *height = s->height;
    // The pixels still belong to the kept surface: the pointer must not be used after
    // WnTestClearPrintedPages.
    if (pixels) *pixels = (const uint32_t *)s->bits;
    return 1;
}

void WnTestClearPrintedPages(void) {
    Guard g(wnLock());
    printed().clear();
}

}   // extern "C"
