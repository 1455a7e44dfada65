// panorama.cpp - panoramic movies: the strip sizing rule, the ring of rolled
// perspective strips rendered through the in-memory image driver into one
// rotated panorama image (its width the vertical extent, its height the full
// turn), and the media data of 24 JPEG tiles cut from it with the panorama
// sample after the first tile.
#include <cmath>
#include <cstring>

#include "qtvrint.h"
#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace qtvr {
namespace {

constexpr RtDouble PI = 3.14159265358979323846;
constexpr RtNat32 JPEG_MAX_SIDE = 65535;

RtDouble radians(RtDouble degrees) { return degrees * PI / 180.0; }

// The strip width and height for the module's panorama width and strip count.
void stripSize(RtDouble fov, bool fit, RtNat32 *height, RtNat32 *width) {
    const RtNat32 q = g->panoramaWidth / g->stripCount;
    const RtDouble exact = q * std::tan(radians(fov / 2)) / std::tan(radians(180.0 / g->stripCount));
    RtDouble p = std::floor(exact + 0.5);
    if (!(p >= 0)) p = 0;
    if (p > 4294967295.0) p = 4294967295.0;
    RtNat32 h = (RtNat32)p, w = q;
    if (fit && q >= h && q > 0) {
        w = h;
        h = (RtNat32)std::floor((RtDouble)h * h / q + 0.5);
    }
    *height = h;
    *width = w;
}

// Restricts the current view to the window [a, c] x [b, d] of its
// normalised screen: the picture keeps the window's proportions and the
// matrices map the window onto the whole screen.
RtStatus viewWindow(RtDouble a, RtDouble c, RtDouble b, RtDouble d) {
    RtView v = RiViewGet();
    RiViewEvaluate(v);
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1.0;
    RtStatus s = RiViewGetResolution(v, &width, &height, &aspect);
    RtMatrix toScreen, toWorld;
    s |= RiViewGetMatrices(v, toScreen, toWorld);
    if (RI_STATUS_FAILED(s)) return s;
    const RtDouble du = c - a, dv = d - b;
    if (std::fabs(du) > std::fabs(dv))
        height = (RtNat32)std::lround(height * std::fabs(dv) / std::fabs(du));
    else
        width = (RtNat32)std::lround(width * std::fabs(du) / std::fabs(dv));
    s = RiViewSetResolution(v, width, height, aspect);
    // Row-vector matrices: x -> (x - a) / du, y -> (y - b) / dv and back.
    const RtMatrix into = {{1 / du, 0, 0, 0}, {0, 1 / dv, 0, 0}, {0, 0, 1, 0}, {-a / du, -b / dv, 0, 1}};
    const RtMatrix back = {{du, 0, 0, 0}, {0, dv, 0, 0}, {0, 0, 1, 0}, {a, b, 0, 1}};
    RtMatrix newScreen, newWorld;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            RtDouble x = 0, y = 0;
            for (int k = 0; k < 4; ++k) {
                x += toScreen[i][k] * into[k][j];
                y += back[i][k] * toWorld[k][j];
            }
            newScreen[i][j] = x;
            newWorld[i][j] = y;
        }
    s |= RiViewSetMatrices(v, newScreen, newWorld);
    return s;
}

// Resets the scene bounds when the control asks for it and sets the view's
// clipping from them when the scene has primitives.
void clipToScene() {
    if (g->resetBounds) RiBoundsReset();
    if (RiPrimitiveListGet()) RiViewAutoClipping(nullptr);
}

// Pans by the angle and pushes a rolled copy of the view for the next strip.
void nextStripView(RtDouble pan) {
    RiViewPan(nullptr, pan, 0);
    RiViewPush();
    RiViewRoll(nullptr, 90);
}

RtImage *makeImage(RtNat32 width, RtNat32 height, RtStatus *status) {
    RtImage *m = RiImageCreate();
    if (!m) {
        *status = 6;
        return nullptr;
    }
    m->width = width;
    m->height = height;
    const RtStatus s = RiImageAllocateData(m);
    if (s != 0) {
        RiImageDestroy(m);
        *status = s | 2;
        return nullptr;
    }
    return m;
}

// The media data: tile 0, the panorama sample, tiles 1 to 23, each drawn
// through the JPEG driver from the tile's rows of the panorama image.
RtStatus writeMedia(Writer &w, RtImage *pano, RtDouble fov, JpegControls *jc, bool *finished) {
    *finished = false;
    RtDriver *current = RiDriverGet();
    RtDriver *jpeg = jpegTakeOver(w.file(), jc);
    if (!jpeg) return 0x80;
    RtStatus status = RiDriverEnable(jpeg);
    if (RI_STATUS_FAILED(status)) return status;
    const RtNat32 rows = pano->height / TILE_COUNT;
    const RtNat32 x0 = pano->xmin, x1 = pano->xmax, y0 = pano->ymin, y1 = pano->ymax;
    const int64_t mdat = w.begin("mdat");
    for (RtNat32 t = 0; t < TILE_COUNT && w.ok(); ++t) {
        const int64_t before = w.tell();
        pano->xmin = 0;
        pano->xmax = pano->width - 1;
        pano->ymin = t * rows;
        pano->ymax = t * rows + rows - 1;
        const RtStatus drawn = RiDriverCopyImage(jpeg, pano);
        const int64_t after = w.tell();
        if (RI_STATUS_FAILED(drawn)) {
            status |= drawn;
            break;
        }
        if (!w.ok()) break;
        const RtStatus added = addSample((RtNat32)(after - before));
        if (added) {
            status |= added;
            break;
        }
        if (t == 0) writePanoramaSample(w, fov);
    }
    pano->xmin = x0, pano->xmax = x1, pano->ymin = y0, pano->ymax = y1;
    const RtStatus back = current ? RiDriverSet(current) : 0;
    status |= back;
    if (back == 0 && !RI_STATUS_FAILED(status)) {
        w.finish(mdat);
        *finished = w.ok();
    }
    return status;
}

// Steps 3 to 12 of a panoramic movie on the working view; the stream is
// closed and the view restored by the caller.
RtStatus panorama(FILE *stream) {
    State *s = g;
    Writer w(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0) return writeFailed();
    RtView v = s->workView;
    RiViewEvaluate(v);
    RtPoint from, to;
    RtVector up;
    RtEnum projection = RI_VIEW_PERSPECTIVE;
    RtDouble fov = 0;
    RiViewGetPinhole(v, from, to, up, &projection, &fov);
    RiViewSetPinhole(v, from, to, up, projection, fov);
    RiViewEvaluate(v);
    RtNat32 viewWidth = 0, viewHeight = 0;
    RtDouble aspect = 1.0;
    RiViewGetResolution(v, &viewWidth, &viewHeight, &aspect);

    RtNat32 p = 0, q = 0;
    stripSize(fov, false, &p, &q);
    s->stripHeight = p;
    s->fov = fov;
    const RtNat32 W = s->panoramaWidth;

    // The tilt window of the first axis.
    const RtDouble h = fov / 2;
    RtDouble T = s->panoramaTilt;
    if (T > 0 && T > 80 - h) T = 80 - h;
    if (T < 0 && T < h - 80) T = h - 80;
    RtDouble a0 = 0, a1 = 1;
    RtNat32 pPrime = p;
    if (T != 0) {
        const RtDouble th = std::tan(radians(h));
        a0 = (th - std::tan(radians(T + h))) / (2 * th);
        a1 = (th - std::tan(radians(T - h))) / (2 * th);
        const RtDouble scaled = p * (a1 - a0);
        pPrime = scaled > 0 && scaled < 4294967295.0 ? (RtNat32)scaled : 0;
    }
    s->stripHeight = pPrime;

    // The panorama image must fit the memory budget and its tiles the JPEG
    // format; refused before anything is rendered.
    if ((uint64_t)pPrime * W * 3 > RI_QTVR_PANORAMA_BUDGET || pPrime > JPEG_MAX_SIDE) {
        RiDiagnosticBegin(RI_ERR_NO_MEMORY, RI_DIAG_QTVR_TOO_LARGE, MODULE);
        RiDiagnosticNat32(pPrime);
        RiDiagnosticNat32(W);
        RiDiagnosticEnd();
        return RI_ERR_NO_MEMORY;
    }

    RtStatus status = 0;
    RtImage *pano = makeImage(pPrime, W, &status);
    if (!pano) return status;
    RtImage *strip = makeImage(pPrime, q, &status);
    if (!strip) {
        RiImageDestroy(pano);
        return status;
    }

    RtDriver *saved = RiDriverGet();
    RtDriver *image = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    void *imageTarget = nullptr;
    status = image ? RiDriverSet(image) : 0x80;
    if (status == 0) imageTarget = imageDriverTarget(image, strip, &status);
    if (status != 0) {
        // The strip image is going: the image driver must not keep it.
        if (image) imageDriverRestore(image, imageTarget);
        if (image && saved) RiDriverSet(saved);
        RiImageDestroy(strip);
        RiImageDestroy(pano);
        return status;
    }

    RiViewSetResolution(nullptr, pPrime, pPrime, 1.0);
    clipToScene();
    const RtDouble A = 360.0 / s->stripCount;
    nextStripView(-A / 2);
    const RtDouble b0 = p ? (RtDouble)((RtInt32)p - (RtInt32)q) / (2.0 * p) : 0;
    const RtDouble b1 = p ? (RtDouble)(p + q) / (2.0 * p) : 1;
    s->expected = q ? (W + q - 1) / q : 0;
    s->written = 0;
    for (RtNat32 i = 0; q && (uint64_t)i * q < W; ++i) {
        RtStatus r = viewWindow(a0, a1, b0, b1);
        if (!RI_STATUS_FAILED(r)) {
            if (RiPrimitiveListGet()) RiViewAutoClipping(nullptr);
            r = renderFrame(strip, i + 1, s->stripCount);
        }
        if (!RI_STATUS_FAILED(r)) {
            ++s->written;
            const RtNat32 rows = W - i * q < q ? W - i * q : q;
            if (!strip->data || strip->width != pPrime || strip->height < rows || strip->rowSize < pPrime * 3)
                r = 2;
            else
                for (RtNat32 y = 0; y < rows; ++y)
                    std::memcpy(pano->data + (size_t)(i * q + y) * pano->rowSize,
                                strip->data + (size_t)y * strip->rowSize, (size_t)pPrime * 3);
        }
        if (RI_STATUS_FAILED(r)) {
            imageDriverRestore(image, imageTarget);
            RiImageDestroy(strip);
            RiImageDestroy(pano);
            if (saved) RiDriverSet(saved);
            RiViewPop();
            return r;
        }
        RiViewPop();
        nextStripView(-A);
        clipToScene();
    }
    RiViewPop();
    imageDriverRestore(image, imageTarget);
    status = saved ? RiDriverSet(saved) : 0;
    RiImageDestroy(strip);
    s->written = 0;

    if (!RI_STATUS_FAILED(status)) {
        JpegControls jc;
        bool finished = false;
        status |= writeMedia(w, pano, fov, &jc, &finished);
        if (finished) writePanoramaHeader(w, pPrime, W, fov, s->panoramaTilt, jpegQuality(jc.driver));
        jpegRestore(&jc);
        if (!w.ok() || fflush(stream) != 0 || ferror(stream)) status |= writeFailed();
    }
    RiImageDestroy(pano);
    return status;
}

} // namespace
} // namespace qtvr

using namespace qtvr;

extern "C" {

RtStatus RiQuickTimeVRCalcPanoramicMovieStripSize(RtNat32 viewWidth, RtNat32 viewHeight, RtFloat fov, RtBoolean fit,
                                                  RtNat32 *stripHeight, RtNat32 *stripWidth) {
    (void)viewWidth;
    (void)viewHeight;
    if (!stripHeight || !stripWidth) return 2;
    if (!g) return RI_NOT_STARTED;
    stripSize(fov, fit != 0, stripHeight, stripWidth);
    return 0;
}

RtStatus RiQuickTimeVRPanoramicMovie(void *streamArg) {
    FILE *stream = static_cast<FILE *>(streamArg);
    if (!stream) return 2;
    if (!g) return RI_NOT_STARTED;
    RtPoint from, to;
    RtVector up;
    RtEnum projection = RI_VIEW_PERSPECTIVE;
    RtDouble fov = 0;
    RiViewGetPinhole(nullptr, from, to, up, &projection, &fov);
    if (projection == RI_VIEW_PARALLEL) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, RI_DIAG_QTVR_PARALLEL, MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    // Atom sizes are written by seeking back: a stream that cannot seek is
    // refused before anything is written.
    if (!seekable(stream)) return 2;
    RtStatus status = prepareWorkingView();
    if (status == 0) status = panorama(stream);
    status |= closeStream(stream);
    restoreView();
    return status;
}

} // extern "C"
