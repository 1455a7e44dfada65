// memdrv.cpp - the in-memory image driver "ridrvimg": draws scan lines,
// points, lines and image-space primitives into a kernel image. Display
// contexts nest (DisplayBegin pushes, DisplayEnd pops); every operation acts
// on the top one. Display-format images get the display's pixel values
// through a colour map built like the display's own.
//
// Before anything is written the target is checked once per call (image
// listed, pixels present, the valid window inside the image and its pixel
// block); rows are then written without per-pixel checks.
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>

#include "quarn/riview.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/imageint.h"
#include "ridriver/rasterint.h"


namespace {

constexpr RtBitfield IMAGE_DRIVER_CAPABILITY = 0x1E2A;

RtDriverModuleState *state() { return drvState(); }

// The checked target of a write: the image, its bytes per pixel and window.
struct Target {
    // These three are filled together by accepted(), and just on success; after a refusal they
    // keep the null and zero they start with, so a caller must return before using them.
    RtDriverImageContext *c = nullptr;
    RtImage *m = nullptr;
    RtInt32 bpp = 0;
};

// Checks the top context and the image bound to it, and fills the target only when every test
// passes. Each drawing operation calls it afresh, because the image record is shared with callers
// and its fields or pixel block may have changed since ImageBegin.
bool accepted(Target *t) {
    RtDriverModuleState *s = state();
    RtDriverImageContext *c = s ? s->imageContexts : nullptr;
    if (!c || !c->image) return false;
    // The bound pointer is looked up in the image lists before any field of the image is read, so
    // a pointer that is no longer listed is refused rather than followed.
    RtDriverImageNode *node = imgFindNode(c->image);
    RtImage *m = c->image;
    if (!node || !m->data) return false;
    RtNat32 bpp = imgBytesPerPixel(m);
    // Format and depth must agree, which limits the byte width seen by the writers to 1, 3 or 4.
    // The copy loops and packed() depend on that.
    switch (m->format) {
    case RI_IMAGE_FORMAT_RGB8:
        if (m->bitsPerPixel != 24 && m->bitsPerPixel != 32) return false;
        break;
    case RI_IMAGE_FORMAT_BYTE:
        if (m->bitsPerPixel != 8) return false;
        break;
    case RI_IMAGE_FORMAT_DISPLAY:
        if (m->bitsPerPixel != 8 && m->bitsPerPixel != 24 && m->bitsPerPixel != 32) return false;
        break;
    default: return false;
    }
    // The window is inclusive at both ends, so an image 640 wide allows xmax up to 639. The sums
    // are made in 64 bits because xmax + 1 would wrap to 0 at the largest 32-bit value and pass
    // the test.
    if (m->xmin > m->xmax || m->ymin > m->ymax) return false;
    if ((uint64_t)m->xmax + 1 > m->width || (uint64_t)m->ymax + 1 > m->height) return false;
    if ((uint64_t)m->rowSize < (uint64_t)m->width * bpp) return false;
    // Pixels the image owns: every row of the image must lie in the block.
    if (m->data == node->ownedData && (uint64_t)m->height * m->rowSize > node->ownedSize) return false;
    t->c = c;
    t->m = m;
    t->bpp = (RtInt32)bpp;
    return true;
}

// The row offset is multiplied as size_t, so a large image does not overflow 32 bits. The row
// number is not checked here; callers pass one already known to lie in the image.
RtNat8 *rowAt(const Target &t, int64_t row) { return t.m->data + (size_t)row * t.m->rowSize; }

// Copies the geometry of a checked target for the raster routines. The pixel bytes are not set
// here: each caller must fill r.pixel before it draws.
RasterTarget rasterOf(const Target &t) {
    RasterTarget r;
    r.data = t.m->data;
    r.rowSize = t.m->rowSize;
    r.bytesPerPixel = t.bpp;
    r.xmin = t.m->xmin;
    r.xmax = t.m->xmax;
    r.ymin = t.m->ymin;
    r.ymax = t.m->ymax;
    return r;
}

// A packed display value, high byte first (and 255 as a fourth byte).
void packed(RtNat8 *out, RtNat32 v, RtInt32 bpp) {
    // A one-byte image keeps just the low byte: 0x123456 is stored as 0x56, while three bytes a
    // pixel give 0x12, 0x34, 0x56.
    if (bpp == 1) {
        out[0] = (RtNat8)v;
        return;
    }
    out[0] = (RtNat8)(v >> 16);
    out[1] = (RtNat8)(v >> 8);
    out[2] = (RtNat8)v;
    if (bpp == 4) out[3] = 255;
}

// The whole record is zeroed before the type is set, so a reader of another union member finds
// zero and not leftover stack bytes.
RtData typed(RtType type) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

// ---- Display colour map -----------------------------------------------------------------

// Releases the image driver's own colour map (the image driver is the
// active driver).
RtStatus releaseImageMap() {
    RtDriverModuleState *s = state();
    if (!s || !s->imageMapActive) return 0;
    // The flag drops before the map is released, so a second call returns 0 at once and the map is
    // not terminated twice.
    s->imageMapActive = 0;
    return RiDriverTerminateImageUtils();
}

// The cached pixel values depend on the map that produced them. They are derived again from the
// stored RGB bytes whenever displayMap() builds a new map, which also picks up colours set while
// no map was active.
void recomputePixels(RtDriverImageContext *c) {
    c->pixel = RiDriverIndexFromRGBNat8(c->colour);
    c->backgroundPixel = RiDriverIndexFromRGBNat8(c->background);
}

RtStatus windowSize(const RtDriverImageContext *c, RtInt32 *w, RtInt32 *h) {
    if (!c->image || !imgFindNode(c->image)) {
        *w = *h = 0;
        return 0;
    }
    // The converter reduces the whole incoming row: the columns skipped
    // left of the image count too.
    *w = (RtInt32)(c->image->xmax - c->image->xmin + 1) + c->skipX;
    *h = (RtInt32)(c->image->ymax - c->image->ymin + 1);
    return 0;
}

// Brings the image driver's colour map into step with the display's present settings. The map is
// rebuilt when the conversion or dither amplitude differs from the recorded one, or when no map is
// active; otherwise the existing map stays and just its image size is renewed.
RtStatus displayMap() {
    RtDriverModuleState *s = state();
    RtDriverImageContext *c = s ? s->imageContexts : nullptr;
    if (!c) return 2;
    bool change = false;
    RtDriver *display = s->displayDriver;
    RtData v = typed(RI_TYPE_NULL);
    // A display that is absent, lacks the control or fails to answer leaves the recorded
    // conversion in force. In that case the map is built only if none is active yet.
    if (display && display->getControl && display->getControl(RI_CONTROL_DRIVER_CONVERSION, &v) == 0 &&
        v.u.i32 != s->displayMap.conversion) {
        s->displayMap.conversion = v.u.i32;
        change = true;
    } else if (!s->imageMapActive) {
        change = true;
    }
    // The record is reset so that the answer to the first query cannot pass for an answer to this
    // one.
    v = typed(RI_TYPE_NULL);
    // Both floating types are read from the double member, the same convention control() follows
    // when it answers with RI_TYPE_FLOAT.
    if (display && display->getControl && display->getControl(RI_CONTROL_DRIVER_DITHER_AMP, &v) == 0 &&
        (v.type == RI_TYPE_FLOAT || v.type == RI_TYPE_DOUBLE) && v.u.d != s->displayMap.ditherAmp) {
        s->displayMap.ditherAmp = v.u.d;
        change = true;
    }
    RtInt32 w, h;
    windowSize(c, &w, &h);
    RtStatus status = 0;
    if (change) {
        status |= releaseImageMap();
        // The flag must be up before the map is built, because control() answers with the recorded
        // display settings only while it is set, and with plain RGB defaults otherwise. If the
        // build fails the flag is taken back, so nothing later treats the map as present.
        s->imageMapActive = 1;
        RtStatus r = RiDriverInitialiseImageUtils(s->displayMap.kind);
        status |= r;
        if (r) {
            s->imageMapActive = 0;
            return status;
        }
        recomputePixels(c);
    }
    // The size is passed on even when the map was kept, since a new ImageBegin may have changed
    // the window while the display's settings stayed the same.
    return status | RiDriverSetImageSize(w, h);
}

// ---- Operations ------------------------------------------------------------------------------

RtStatus memClear() {
    RtDriverModuleState *s = state();
    if (!s || !s->imageContexts) return 2;
    if (s->realTime) return RI_DRIVER_NOT_PERFORMED;
    Target t;
    if (!accepted(&t)) return 2;
    const RtImage *m = t.m;
    const RtDriverImageContext *c = t.c;
    RasterTarget r = rasterOf(t);
    // A one-byte image takes the cached background pixel, which is 0 from DisplayBegin until a map
    // computes it. RGB images take the background bytes directly.
    if (t.bpp == 1) {
        r.pixel[0] = (RtNat8)c->backgroundPixel;
    } else if (m->format == RI_IMAGE_FORMAT_RGB8) {
        memcpy(r.pixel, c->background, 4);
        if (t.bpp == 3) r.pixel[3] = 0;
    } else if (m->format == RI_IMAGE_FORMAT_DISPLAY) {
        packed(r.pixel, c->backgroundPixel, t.bpp);
    } else {
        return 2;
    }
    // The span's end is exclusive while xmax is inclusive, hence the + 1, made in 64 bits. The row
    // counter is 64-bit too, so the loop ends even for the largest possible ymax.
    for (int64_t y = m->ymin; y <= (int64_t)m->ymax; ++y) rasterSpan(r, y, m->xmin, (int64_t)m->xmax + 1);
    return 0;
}

// Pushes a new context. The driver record has one clip window and one map flag for all contexts,
// so their present values are parked in the context below for DisplayEnd to restore. Allocation
// comes first, so that a failure leaves the stack untouched.
RtStatus memDisplayBegin() {
    RtDriverModuleState *s = state();
    if (!s) return 2;
    RtDriverImageContext *c = (RtDriverImageContext *)RiAllocate(sizeof(RtDriverImageContext));
    if (!c) return RI_ERR_NO_MEMORY;
    if (RtDriverImageContext *below = s->imageContexts) {
        const RtDriver *d = s->imageDriver;
        if (d) {
            below->savedWindow[0] = d->clipXmin;
            below->savedWindow[1] = d->clipXmax;
            below->savedWindow[2] = d->clipYmin;
            below->savedWindow[3] = d->clipYmax;
        }
        below->savedMap = s->imageMapActive;
    }
    // Zeroing gives no image, no origin shift and no skipped columns. The drawing colour then
    // becomes opaque black and the background opaque white.
    memset(c, 0, sizeof *c);
    c->colour[3] = 255;
    memset(c->background, 255, 4);
    c->next = s->imageContexts;
    s->imageContexts = c;
    return 0;
}

// Pops the top context and puts back the clip window and map state that the one below had when it
// was covered. With no context to pop it still releases the map and then reports 2.
RtStatus memDisplayEnd() {
    RtDriverModuleState *s = state();
    if (!s) return 2;
    RtDriverImageContext *c = s->imageContexts;
    if (!c) {
        releaseImageMap();
        return 2;
    }
    // The context is unlinked before anything is restored, because displayMap() works on the top
    // of the stack and must find the uncovered context there.
    s->imageContexts = c->next;
    RiDeallocate(c);
    RtDriverImageContext *below = s->imageContexts;
    if (below) {
        RtDriver *d = s->imageDriver;
        if (d) {
            d->clipXmin = below->savedWindow[0];
            d->clipXmax = below->savedWindow[1];
            d->clipYmin = below->savedWindow[2];
            d->clipYmax = below->savedWindow[3];
        }
        // The map is touched only when its present state differs from the saved one: a map the
        // inner context built is released, and one it released is built again. When both agree the
        // map stays as it is.
        if (s->imageMapActive && !below->savedMap)
            releaseImageMap();
        else if (!s->imageMapActive && below->savedMap)
            displayMap();
    } else {
        releaseImageMap();
    }
    return 0;
}

// Turns the caller's window into a checked, clipped window in the image record, which the later
// drawing calls read from there. It must follow DisplayBegin and the binding of a listed image;
// without these it returns 2 or 18 and leaves the window alone.
RtStatus memImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    RtDriverModuleState *s = state();
    RtDriverImageContext *c = s ? s->imageContexts : nullptr;
    if (!c) return 2;
    c->setAtOrigin = s->setAtOrigin;
    RtImage *m = c->image;
    if (!m || !imgFindNode(m)) {
        imgDiag(RI_SEVERITY_ERROR, DIAG_IMG_NO_IMAGE);
        return 18;
    }
    // Edges are held in 64 bits because the width of a window can exceed 32: x0 = -2000000000 and
    // x1 = 2000000000 are 4000000000 apart.
    int64_t xmin = x0, xmax = x1, ymin = y0, ymax = y1;
    if (c->setAtOrigin) {
        xmin = 0;
        xmax = (int64_t)x1 - x0;
        ymin = 0;
        ymax = (int64_t)y1 - y0;
        c->originX = x0;
        c->originY = y0;
    } else {
        c->originX = c->originY = 0;
    }
    const uint64_t W = m->width, H = m->height;
    // As unsigned numbers, a negative edge lies beyond the image.
    auto below = [](int64_t v, uint64_t limit) { return v >= 0 && (uint64_t)v < limit; };
    // On each axis at least one of the two edges must fall inside the image, otherwise the call is
    // refused before the image's window is changed.
    if ((!below(xmax, W) && !below(xmin, W)) || (!below(ymax, H) && !below(ymin, H))) {
        imgDiag(RI_SEVERITY_ERROR, DIAG_IMG_OUTSIDE);
        return 18;
    }
    // A window that starts left of column 0 or above row 0 is clipped there
    // like one that ends beyond the image: nothing is written before the
    // image's first pixel. The columns cut off the left are skipped in
    // every incoming row.
    bool clipped = false;
    c->skipX = 0;
    if (xmin < 0) {
        // For a window from -10 to 99 the skip is 10 and xmin becomes 0: an RGB row is then read
        // from byte 30 on, and 100 pixels are written. Rows need no such count, because scanRow()
        // drops those above the image one by one.
        c->skipX = (RtInt32)-xmin;
        xmin = 0;
        clipped = true;
    }
    if (ymin < 0) {
        ymin = 0;
        clipped = true;
    }
    if (xmax < 0 || (uint64_t)xmax >= W) {
        xmax = (int64_t)W - 1;
        clipped = true;
    }
    if (ymax < 0 || (uint64_t)ymax >= H) {
        ymax = (int64_t)H - 1;
        clipped = true;
    }
    if (clipped) imgDiag(RI_SEVERITY_WARNING, DIAG_IMG_CLIPPED);
    m->xmin = (RtNat32)xmin;
    m->xmax = (RtNat32)xmax;
    m->ymin = (RtNat32)ymin;
    m->ymax = (RtNat32)ymax;
    // Line clipping gets the clipped window in image coordinates, the same ones lineOn() shifts
    // its end points into.
    RtStatus status = RiDriverInitLineClip((RtInt32)xmin, (RtInt32)xmax, (RtInt32)ymin, (RtInt32)ymax);
    // Only display-format images use a map, and only once the display's settings have been
    // recorded. For other formats a map left from an earlier image is released, as it would
    // otherwise make memPoint2() and linePixel() store mapped values.
    if (m->format == RI_IMAGE_FORMAT_DISPLAY) {
        if (s->displayMap.recorded) status |= displayMap();
    } else {
        status |= releaseImageMap();
    }
    // Clearing comes last because it fills the window just set and may need the background pixel
    // that displayMap() has just recomputed.
    if (s->clear) status |= memClear();
    return status;
}

RtStatus memImageEnd() { return 0; }

// Takes three bytes and sets alpha to full. The pixel value is derived at once only while a map is
// active; without one it stays as it was until displayMap() builds a map and recomputes both
// colours.
RtStatus setColour(const RtNat8 *rgb, bool background) {
    RtDriverModuleState *s = state();
    RtDriverImageContext *c = s ? s->imageContexts : nullptr;
    if (!c) return 2;
    if (!rgb) return RI_ERR_BAD_ARG;
    RtNat8 *to = background ? c->background : c->colour;
    memcpy(to, rgb, 3);
    to[3] = 255;
    if (s->imageMapActive) (background ? c->backgroundPixel : c->pixel) = RiDriverIndexFromRGBNat8(to);
    return 0;
}

RtStatus memColour(const RtNat8 *rgb) { return setColour(rgb, false); }
RtStatus memBGColour(const RtNat8 *rgb) { return setColour(rgb, true); }

// The row of a scan line, or null when it lies outside the image.
RtNat8 *scanRow(const Target &t, RtInt32 y) {
    // The origin is subtracted in 64 bits, so extreme line numbers cannot wrap into a valid row.
    // The result points at the window's first column, not at column 0.
    int64_t r = (int64_t)y - t.c->originY;
    if (r < 0 || (uint64_t)r >= t.m->height) return nullptr;
    return rowAt(t, r) + (size_t)t.m->xmin * t.bpp;
}

// Stores ready pixel values, so it needs an active map and declines without one. A line outside
// the image returns 0 before the row pointer is tested, so a null row is an error only for a line
// that would be written.
RtStatus memScanIndex(RtInt32 y, const RtInt32 *row) {
    Target t;
    if (!accepted(&t)) return 2;
    if (!state()->imageMapActive) return RI_DRIVER_NOT_PERFORMED;
    RtNat8 *p = scanRow(t, y);
    if (!p) return 0;
    if (!row) return RI_ERR_BAD_ARG;
    // This skips whole values, not bytes, since the row holds one 32-bit value per pixel.
    row += t.c->skipX;
    const RtNat32 n = t.m->xmax - t.m->xmin + 1;
    for (RtNat32 i = 0; i < n; ++i, p += t.bpp) packed(p, (RtNat32)row[i], t.bpp);
    return 0;
}

// RGB pixels widened to RGBA with full alpha. Where the processor can
// shuffle bytes, four pixels go in one step; the rest pixel by pixel.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) RtNat32 widenRGBFour(RtNat8 *to, const RtNat8 *from, RtNat32 n) {
    // The shuffle moves each three-byte pixel into the low three bytes of a four-byte group; an
    // index of -1 yields zero there, and the OR with the mask then sets that byte to 255.
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
    RtNat32 i = 0;
    // Each step reads 16 bytes for its 12: the loop stops while that stays
    // inside the row.
    for (; i + 10 <= n; i += 8, to += 32, from += 24) {
        const __m128i a = _mm_loadu_si128((const __m128i *)from);
        const __m128i b = _mm_loadu_si128((const __m128i *)(from + 12));
        _mm_storeu_si128((__m128i *)to, _mm_or_si128(_mm_shuffle_epi8(a, order), alpha));
        _mm_storeu_si128((__m128i *)(to + 16), _mm_or_si128(_mm_shuffle_epi8(b, order), alpha));
    }
    // One load reads 16 bytes for four pixels, so six pixels, 18 bytes, must remain; five would be
    // only 15. The return value is the number of pixels done, and the caller finishes the others.
    for (; i + 6 <= n; i += 4, to += 16, from += 12) {
        const __m128i v = _mm_loadu_si128((const __m128i *)from);
        _mm_storeu_si128((__m128i *)to, _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return i;
}
#endif

__attribute__((target("avx2"))) RtNat32 widenRGBEight(RtNat8 *to, const RtNat8 *from, RtNat32 n) {
    // The 32-byte shuffle works on each 16-byte half separately, so the pattern is given twice,
    // and each half is loaded with its own four pixels at its start.
    const __m256i order = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                           5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32((int)0xFF000000u);
    RtNat32 i = 0;
    // Each step reads 28 bytes for its 24 (two 16-byte loads 12 apart).
    for (; i + 10 <= n; i += 8, to += 32, from += 24) {
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)from)),
                                                  _mm_loadu_si128((const __m128i *)(from + 12)), 1);
        _mm256_storeu_si256((__m256i *)to, _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    return i;
}

void widenRGB(RtNat8 *to, const RtNat8 *from, RtNat32 n) {
    RtNat32 i = 0;
#if defined(__x86_64__)
    // The processor is asked once, at the first call, and the answer is kept for later rows.
    static const int width = __builtin_cpu_supports("avx2") ? 8 : __builtin_cpu_supports("ssse3") ? 4 : 1;
    if (width == 8) i = widenRGBEight(to, from, n);
    // The four-pixel routine also runs after the eight-pixel one and shortens its tail. With 17
    // pixels and AVX2, the first does 8, the second gets 9 and does 4, and the plain loop writes
    // the last 5.
    if (width >= 4) {
        const RtNat32 done = i;
        i = done + widenRGBFour(to + 4 * (size_t)done, from + 3 * (size_t)done, n - done);
    }
#endif
    for (to += 4 * (size_t)i, from += 3 * (size_t)i; i < n; ++i, to += 4, from += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 255;
    }
}

// Writes a scan line of RGB (3 bytes a pixel) or RGBA (4) pixels into an
// image of 3 or 4 bytes a pixel: the same layout is copied as it stands,
// RGB into RGBA gets full alpha, RGBA into RGB drops the alpha. 2 without
// an accepted image, 258 for a 1-byte image, 18 for a missing row.
RtStatus scanBytes(RtInt32 y, const RtNat8 *row, RtInt32 rowBpp) {
    Target t;
    if (!accepted(&t)) return 2;
    if (t.bpp == 1) return RI_DRIVER_NOT_PERFORMED;
    RtNat8 *p = scanRow(t, y);
    // A line outside the image is skipped with success, so a caller may send every row of a
    // clipped window without working out which ones survive.
    if (!p) return 0;
    if (!row) return RI_ERR_BAD_ARG;
    row += (size_t)t.c->skipX * rowBpp;
    const RtNat32 n = t.m->xmax - t.m->xmin + 1;
    if (t.bpp == rowBpp) {
        memcpy(p, row, (size_t)n * rowBpp);
        return 0;
    }
    if (t.bpp == 4 && rowBpp == 3) {
        widenRGB(p, row, n);
        return 0;
    }
    // What remains is a four-byte row going into a three-byte image: the source advances by 4 and
    // the target by 3, which passes over the alpha.
    for (RtNat32 i = 0; i < n; ++i, p += t.bpp, row += rowBpp) {
        p[0] = row[0];
        p[1] = row[1];
        p[2] = row[2];
        if (t.bpp == 4) p[3] = 255;
    }
    return 0;
}

RtStatus memScanRGBNat8(RtInt32 y, const RtNat8 *row) { return scanBytes(y, row, 3); }
RtStatus memScanRGBANat8(RtInt32 y, const RtNat8 *row) { return scanBytes(y, row, 4); }

RtStatus memPoint2(const RtInt32 *point) {
    Target t;
    if (!accepted(&t)) return 2;
    if (!point) return RI_ERR_BAD_ARG;
    RtDriverImageContext *c = t.c;
    RasterTarget r = rasterOf(t);
    // With a map active the pixel is derived again from the colour bytes on each call, and a
    // four-byte pixel takes the colour's own alpha. Without a map the bytes are used directly, so
    // a one-byte image gets the red byte.
    if (state()->imageMapActive) {
        c->pixel = RiDriverIndexFromRGBNat8(c->colour);
        packed(r.pixel, c->pixel, t.bpp);
        if (t.bpp == 4) r.pixel[3] = c->colour[3];
    } else {
        memcpy(r.pixel, c->colour, 4);
    }
    rasterPlot(r, (int64_t)point[0] - c->originX, (int64_t)point[1] - c->originY);
    return 0;
}

// Pixel bytes of Line2 by depth and format; false for a format it does not
// draw.
bool linePixel(const Target &t, RasterTarget *r) {
    const RtDriverImageContext *c = t.c;
    const bool mapped = state()->imageMapActive != 0;
    if (t.bpp == 1) {
        // The drawing pixel value while a map gives one, else the red byte
        // as single points have it.
        r->pixel[0] = mapped ? (RtNat8)c->pixel : c->colour[0];
        return true;
    }
    if (t.m->format == RI_IMAGE_FORMAT_RGB8) {
        memcpy(r->pixel, c->colour, 4);
        return true;
    }
    if (t.m->format == RI_IMAGE_FORMAT_DISPLAY) {
        // Lines take the cached pixel as it stands, so setColour() and displayMap() have to keep
        // it current.
        packed(r->pixel, c->pixel, t.bpp);
        return true;
    }
    return false;
}

// Draws one segment on a target that is already checked, which lets a polyline run the checks once
// for all its segments. A segment that misses the window counts as success.
RtStatus lineOn(const Target &t, const RtInt32 *p0, const RtInt32 *p1) {
    RasterTarget r = rasterOf(t);
    if (!linePixel(t, &r)) return RI_DRIVER_NOT_PERFORMED;
    // Coordinates stay 32-bit through the clipping; an origin shift that
    // would leave them is clamped (the point is outside every window then).
    auto shift = [](RtInt32 v, RtInt32 origin) {
        // For example, -2000000000 with an origin of 1000000000 gives -3000000000, which is held
        // at INT32_MIN instead of wrapping to a positive column.
        int64_t w = (int64_t)v - origin;
        return (RtInt32)(w < INT32_MIN ? INT32_MIN : (w > INT32_MAX ? INT32_MAX : w));
    };
    RtInt32 a[2] = {shift(p0[0], t.c->originX), shift(p0[1], t.c->originY)};
    RtInt32 b[2] = {shift(p1[0], t.c->originX), shift(p1[1], t.c->originY)};
    if (!RiDriverLineClip(a, b)) return 0;
    // Every pixel is checked against the window too: clipped end points are
    // truncated and may fall a pixel outside it.
    rasterLine(r, a[0], a[1], b[0], b[1]);
    return 0;
}

RtStatus memImageType(RtInt32) { return 0; }

// Points of a primitive: through the pixel-point list, or projected from the
// screen-point list (flag 0x4). 0, 18 for a missing list or point, 258 when
// screen points cannot be projected, 6 when memory fails.
RtStatus primitivePoints(RtNat32 flags, RtInt32 count, void *data, RtInt32 **out) {
    *out = nullptr;
    // The first entry is a list of pointers to pixel points, the second a list of pointers to
    // screen points, and flag 4 selects between them. The result is one flat array with point k at
    // xy[2k] and xy[2k + 1]. On success the caller must free it; on failure it is freed here and
    // the output stays null.
    void *const *lists = (void *const *)data;
    // The caller has already refused counts below 2, so the size is positive, and the product is
    // formed as size_t.
    RtInt32 *xy = (RtInt32 *)RiAllocate(sizeof(RtInt32) * 2 * (size_t)count);
    if (!xy) return 6;
    for (RtInt32 k = 0; k < count; ++k) {
        if (flags & 4) {
            const RtFloat *const *screen = (const RtFloat *const *)lists[1];
            if (!screen || !screen[k]) {
                RiDeallocate(xy);
                return 18;
            }
            RiViewProjectScreenToImage(screen[k], xy + 2 * k);
        } else {
            const RtInt32 *const *pixel = (const RtInt32 *const *)lists[0];
            if (!pixel || !pixel[k]) {
                RiDeallocate(xy);
                return 18;
            }
            xy[2 * k] = pixel[k][0];
            xy[2 * k + 1] = pixel[k][1];
        }
    }
    *out = xy;
    return 0;
}

RtStatus memImagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
    Target t;
    if (!accepted(&t)) return 2;
    // The mask keeps the bits that select the shape and drops modifiers such as 4 and 8: 0x2204
    // becomes 0x2200, a filled circle. A combination with no case of its own, such as 0xA00, is
    // not accepted.
    const RtNat32 kind = flags & 0xEE00u;
    void *const *lists = (void *const *)data;
    RasterTarget r = rasterOf(t);
    // The drawing colour as bytes whatever the format.
    memcpy(r.pixel, t.c->colour, 4);
    switch (kind) {
    case 0x400u:
    case 0x200u:
    case 0x600u: {
        if (flags & 0x8u) return RI_DRIVER_NOT_PERFORMED;
        if (count < 2) return 18;
        if (!lists) return 18;
        RtInt32 *xy;
        RtStatus s = primitivePoints(flags, count, data, &xy);
        if (s) return s;
        if (kind == 0x400u) {
            // A run of count points gives count - 1 segments; four points draw 0-1, 1-2 and 2-3,
            // and the last is not joined to the first. lineOn() works out its own pixel, so the
            // colour bytes set above serve the filled polygon and the other shapes.
            for (RtInt32 k = 0; k + 1 < count; ++k) s |= lineOn(t, xy + 2 * k, xy + 2 * k + 2);
        } else {
            s = rasterConvexPolygon(r, xy, count);
        }
        RiDeallocate(xy);
        return s;
    }
    case 0x2000u:
    case 0x2200u:
    case 0x4000u:
    case 0x4200u:
    case 0x8000u: {
        // These shapes do not use count: the first pointer of the first list leads to one packed
        // parameter block, read as doubles for the arc and as 32-bit integers for the rest. Each
        // pointer on the way is tested before it is followed.
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return 18;
        const void *shape = ((void *const *)lists[0])[0];
        if (kind == 0x8000u) return rasterArc(r, (const double *)shape);
        const RtInt32 *v = (const RtInt32 *)shape;
        if (kind == 0x2000u) return rasterCircle(r, v[0], v[1], v[2]);
        if (kind == 0x2200u) return rasterDisc(r, v[0], v[1], v[2]);
        if (kind == 0x4000u) return rasterEllipse(r, v[0], v[1], v[2], v[3]);
        return rasterFilledEllipse(r, v[0], v[1], v[2], v[3]);
    }
    default: return RI_DRIVER_NOT_ACCEPTED;
    }
}

RtStatus memRefresh() {
    RtDriverModuleState *s = state();
    return s && s->realTimeKeep ? 0 : RI_DRIVER_NOT_PERFORMED;
}

RtStatus memRtInitialise() {
    RtDriverModuleState *s = state();
    if (!s) return 2;
    s->realTime = 1;
    s->realTimeKeep = 0;
    return 0;
}

RtStatus memRtTerminate() {
    RtDriverModuleState *s = state();
    if (!s) return 2;
    RiDeallocate(s->colourCells);
    s->colourCells = nullptr;
    // Only the top context's real-time image is dropped, and it is destroyed only if memBitBlt()
    // created it. A borrowed image is merely forgotten, since it is still the context's drawing
    // image.
    if (RtDriverImageContext *c = s->imageContexts) {
        if (c->ownsRealTimeImage && c->realTimeImage) RiImageDestroy(c->realTimeImage);
        c->realTimeImage = nullptr;
        c->ownsRealTimeImage = 0;
    }
    s->realTime = 0;
    return 0;
}

// Hands out a table of cells that the module continues to own: the caller may use it until the
// next successful call, the end of real-time mode or the driver's termination, and must not free
// it. Entry i starts as i, so three cells hold 0, 1, 2.
RtStatus memSetColourCells(void *, RtNat32 **out, RtInt32 count) {
    RtDriverModuleState *s = state();
    if (out) *out = nullptr;
    if (count > 256) return 18;
    if (!s || !s->realTime) return RI_DRIVER_NOT_ACCEPTED;
    if (!out || count < 0) return RI_ERR_BAD_ARG;
    // At least one cell is allocated so that a count of 0 still yields a table. The old table is
    // released only after this succeeds, so a failed request leaves it in place.
    RtNat32 *cells = (RtNat32 *)RiAllocate(sizeof(RtNat32) * (size_t)(count > 0 ? count : 1));
    if (!cells) return 2;
    for (RtInt32 i = 0; i < count; ++i) cells[i] = (RtNat32)i;
    RiDeallocate(s->colourCells);
    s->colourCells = cells;
    *out = cells;
    return 0;
}

// Returns the image used for real-time drawing as an integer, or 0 when there is none. The choice
// runs from the image already chosen, through the context's own byte image, to a new image of the
// context's width and height.
intptr_t memBitBlt(void *) {
    RtDriverModuleState *s = state();
    RtDriverImageContext *c = s ? s->imageContexts : nullptr;
    if (!s || !s->realTime || !c) return 0;
    // The remembered image is reused only while it is still listed; otherwise both the pointer and
    // the ownership mark are cleared before another is chosen.
    if (c->realTimeImage && imgFindNode(c->realTimeImage)) return (intptr_t)c->realTimeImage;
    c->realTimeImage = nullptr;
    c->ownsRealTimeImage = 0;
    if (c->image && imgFindNode(c->image) && c->image->format == RI_IMAGE_FORMAT_BYTE) {
        c->realTimeImage = c->image;
        return (intptr_t)c->image;
    }
    if (!c->width || !c->height) return 0;
    RtImage *m = RiRirtImageCreate();
    if (!m) return 0;
    m->width = c->width;
    m->height = c->height;
    if (RiImageAllocateData(m)) {
        RiImageDestroy(m);
        return 0;
    }
    c->realTimeImage = m;
    c->ownsRealTimeImage = 1;
    return (intptr_t)m;
}

RtStatus memUpdate(void *) {
    RtDriverModuleState *s = state();
    return s && s->realTime ? 0 : 16;
}

// ---- Controls --------------------------------------------------------------------------------

RtStatus control(bool set, RtControlId id, RtData *value) {
    RtDriverModuleState *s = state();
    if (!value || !s) return 18;
    RtDriverImageContext *c = s->imageContexts;
    const bool active = s->imageMapActive != 0;
    const RtDriverRecordedMap &rec = s->displayMap;
    // An answer replaces the whole record, so the value must be stored after this call and not
    // before it.
    auto answer = [&](RtType type) { *value = typed(type); };
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        if (set) return 18;
        answer(RI_TYPE_STRING);
        value->u.str = (char *)RI_DRIVER_NAME_IMAGE;
        return 0;
    case RI_CONTROL_DRIVER_BUFFER:
        if (set) return 18;
        answer(RI_TYPE_GENERICPTR);
        return 0;
    case RI_CONTROL_DRIVER_WIDTH:
    case RI_CONTROL_DRIVER_HEIGHT: {
        if (!c) return 18;
        RtNat32 *field = id == RI_CONTROL_DRIVER_WIDTH ? &c->width : &c->height;
        if (!set) {
            answer(RI_TYPE_NAT32);
            value->u.n32 = *field;
            return 0;
        }
        // A bound image fixes the size, so setting it is then only a comparison: for an image 640
        // wide, 640 returns 0 and 800 returns 18. Without a listed image the value is stored, and
        // memBitBlt() uses it for the image it creates.
        if (c->image && imgFindNode(c->image)) {
            RtNat32 size = id == RI_CONTROL_DRIVER_WIDTH ? c->image->width : c->image->height;
            return value->u.n32 == size ? 0 : 18;
        }
        *field = value->u.n32;
        return 0;
    }
    case RI_CONTROL_DRIVER_IMAGE:
        if (!c) return 18;
        if (!set) {
            answer(RI_TYPE_GENERICPTR);
            value->u.ptr = c->image;
            return 0;
        }
        // The pointer is stored even when it is null or not listed, and the size then keeps its
        // earlier value. The later calls look the image up themselves before using it.
        c->image = (RtImage *)value->u.ptr;
        if (c->image && imgFindNode(c->image)) {
            c->width = c->image->width;
            c->height = c->image->height;
        }
        return 0;
    case RI_CONTROL_DRIVER_RT_KEEP:
        if (set) {
            if (s->realTime) {
                s->realTimeKeep = value->u.n32;
            } else {
                answer(RI_TYPE_BOOLEAN);
            }
            return 0;
        }
        answer(RI_TYPE_BOOLEAN);
        value->u.n32 = s->realTime ? s->realTimeKeep : 0;
        return 0;
    default: break;
    }
    // Read-only controls.
    switch (id) {
    case RI_CONTROL_DRIVER_GAMMA:
    case RI_CONTROL_DRIVER_CONVERSION:
    case RI_CONTROL_DRIVER_RGB_BASE:
    case RI_CONTROL_DRIVER_RGB_SIZE:
    case RI_CONTROL_DRIVER_RGB_R_MULT:
    case RI_CONTROL_DRIVER_RGB_G_MULT:
    case RI_CONTROL_DRIVER_RGB_B_MULT:
    case RI_CONTROL_DRIVER_DITHER_AMP:
    case RI_CONTROL_DRIVER_PALETTE_CELLS:
    case RI_CONTROL_DRIVER_CAPABILITY:
    case RI_CONTROL_DRIVER_RGB_R_MASK:
    case RI_CONTROL_DRIVER_RGB_G_MASK:
    case RI_CONTROL_DRIVER_RGB_B_MASK:
        // Setting a known read-only control reports that it was not performed, while an unknown
        // control gives 18 for both set and get.
        if (set) return RI_DRIVER_NOT_PERFORMED;
        break;
    default: return 18;
    }
    switch (id) {
    case RI_CONTROL_DRIVER_GAMMA:
        answer(RI_TYPE_FLOAT);
        value->u.d = active ? rec.gamma : 1.0;
        return 0;
    case RI_CONTROL_DRIVER_CONVERSION:
        answer(RI_TYPE_ENUM);
        value->u.i32 = active ? rec.conversion : RI_CONVERSION_NEAREST_RGB;
        return 0;
    case RI_CONTROL_DRIVER_RGB_BASE:
        answer(RI_TYPE_INT32);
        value->u.i32 = active ? rec.base : 0;
        return 0;
    case RI_CONTROL_DRIVER_RGB_SIZE:
        answer(RI_TYPE_INT32);
        value->u.i32 = active ? rec.size : 256;
        return 0;
    case RI_CONTROL_DRIVER_RGB_R_MULT:
        answer(RI_TYPE_NAT32);
        // Without a map the multipliers place red, green and blue in separate bytes: 255, 128, 0
        // gives 255 * 65536 + 128 * 256 = 0xFF8000, the byte order packed() writes.
        value->u.i32 = active ? rec.rMult : 65536;
        return 0;
    case RI_CONTROL_DRIVER_RGB_G_MULT:
        answer(RI_TYPE_NAT32);
        value->u.i32 = active ? rec.gMult : 256;
        return 0;
    case RI_CONTROL_DRIVER_RGB_B_MULT:
        answer(RI_TYPE_NAT32);
        value->u.i32 = active ? rec.bMult : 1;
        return 0;
    case RI_CONTROL_DRIVER_DITHER_AMP:
        answer(RI_TYPE_FLOAT);
        value->u.d = active ? rec.ditherAmp : 0.0;
        return 0;
    case RI_CONTROL_DRIVER_PALETTE_CELLS:
        answer(RI_TYPE_NAT32);
        // The count agrees with memSetColourCells(), which refuses more than 256 cells and works
        // only in real-time mode.
        value->u.n32 = s->realTime ? 256 : 0;
        return 0;
    case RI_CONTROL_DRIVER_CAPABILITY:
        answer(RI_TYPE_BITFIELD);
        value->u.n32 = IMAGE_DRIVER_CAPABILITY;
        return 0;
    default: // the masks
        // The masks have no plain RGB default, so without a map they are declined instead of
        // answered.
        if (!active) return RI_DRIVER_NOT_PERFORMED;
        answer(RI_TYPE_NAT32);
        value->u.n32 = id == RI_CONTROL_DRIVER_RGB_R_MASK   ? rec.rMask
                       : id == RI_CONTROL_DRIVER_RGB_G_MASK ? rec.gMask
                                                            : rec.bMask;
        return 0;
    }
}

RtStatus controlSet(RtControlId id, const RtData *value) { return control(true, id, (RtData *)value); }
RtStatus controlGet(RtControlId id, RtData *value) { return control(false, id, value); }

// Looks up the driver's function for a call-back code. A code without one still returns 0 but
// yields a null function, so the caller must test the pointer as well as the status, and must cast
// it back to its true signature before calling it.
RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *out) {
    if (set) return RI_ERR_BAD_ARG;
    if (!out) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)memDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)memDisplayEnd; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)memImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)memImageEnd; break;
    case RI_DRIVER_CLEAR: f = (RtFunc)memClear; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: f = (RtFunc)memColour; break;
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)memBGColour; break;
    case RI_DRIVER_SCAN_INDEX: f = (RtFunc)memScanIndex; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)memScanRGBNat8; break;
    case RI_DRIVER_POINT2: f = (RtFunc)memPoint2; break;
    case RI_DRIVER_LINE2: f = (RtFunc)memLine2; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)memImageType; break;
    case RI_DRIVER_IMAGE_PRIMITIVE: f = (RtFunc)memImagePrimitive; break;
    case RI_DRIVER_REFRESH: {
        RtDriverModuleState *s = state();
        // Refresh is offered only in real-time mode, so the answer for this code can change
        // between two look-ups.
        if (s && s->realTime) f = (RtFunc)memRefresh;
        break;
    }
    case RI_DRIVER_RT_INITIALISE: f = (RtFunc)memRtInitialise; break;
    case RI_DRIVER_RT_TERMINATE: f = (RtFunc)memRtTerminate; break;
    case RI_DRIVER_SET_COLOUR_CELLS: f = (RtFunc)memSetColourCells; break;
    case RI_DRIVER_BIT_BLT: f = (RtFunc)memBitBlt; break;
    case RI_DRIVER_UPDATE: f = (RtFunc)memUpdate; break;
    case RI_DRIVER_SCAN_RGBA_NAT8: f = (RtFunc)memScanRGBANat8; break;
    default: break;
    }
    *out = f;
    return 0;
}

RtStatus start() {
    RtDriverModuleState *s = state();
    if (!s) return 2;
    // The record made here is kept in the module state because DisplayBegin and DisplayEnd read
    // and restore its clip window, and terminate() needs it to release the map.
    RtDriver *d = RiDriverCreate(RiDriverImageQuery);
    if (!d) return 2;
    s->imageDriver = d;
    return 0;
}

RtStatus terminate() {
    RtDriverModuleState *s = state();
    if (!s) return 0;
    // The contexts are freed without restoring clip windows or maps on the way, as nothing will be
    // drawn afterwards; the one map is released once, below.
    while (RtDriverImageContext *c = s->imageContexts) {
        s->imageContexts = c->next;
        RiDeallocate(c);
    }
    RtStatus status = 0;
    if (s->imageMapActive && s->imageDriver) {
        // The map belongs to the image driver: release it as that driver.
        if (drvPush(s->imageDriver) == 0) {
            status = releaseImageMap();
            drvPop();
        }
    }
    // The flag is cleared here as well, for the case where the driver could not be pushed and
    // releaseImageMap() did not run.
    s->imageMapActive = 0;
    RiDeallocate(s->colourCells);
    s->colourCells = nullptr;
    return status;
}

} // namespace

// Checks the target on each call and then shares lineOn() with the polyline primitive, so single
// lines and polylines clip and colour alike.
RtStatus memLine2(const RtInt32 *p0, const RtInt32 *p1) {
    Target t;
    if (!accepted(&t)) return 2;
    if (!p0 || !p1) return RI_ERR_BAD_ARG;
    return lineOn(t, p0, p1);
}

RtDriverImageContext *imgTopContext(void) {
    RtDriverModuleState *s = state();
    return s ? s->imageContexts : nullptr;
}

// The driver's entry point: it answers each query with a typed value or a function pointer,
// through which the functions above become reachable. Queries it does not handle itself go on to
// RiEntryDriver().
extern "C" RtStatus RiDriverImageQuery(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    switch (query) {
    case RI_QUERY_CONTROL_SET:
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)controlSet;
        return 0;
    case RI_QUERY_CONTROL_GET:
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)controlGet;
        return 0;
    case RI_QUERY_START:
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)start;
        return 0;
    case RI_QUERY_NAME:
        *answer = typed(RI_TYPE_STRING);
        answer->u.str = (char *)RI_DRIVER_NAME_IMAGE;
        return 0;
    case RI_QUERY_TERMINATE:
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)terminate;
        return 0;
    case RI_QUERY_CALLBACK:
        *answer = typed(RI_TYPE_FUNC);
        answer->u.func = (RtFunc)getFunction;
        return 0;
    default: return RiEntryDriver(query, answer);
    }
}
