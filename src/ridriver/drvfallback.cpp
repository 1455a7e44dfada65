// drvfallback.cpp - operations built from other operations for drivers that
// do not perform them natively: float colours and rows become bytes, RGBA
// rows become RGB rows, world and screen points are projected to pixels,
// points become one-pixel lines, polylines and lines stand in for each
// other, a reset restarts the display, and extended images (blocks of rows
// of a declared layout, possibly out of order and for several drivers at
// once) are buffered and released as scan lines.
//
// A fallback gets no driver argument: it acts for the active driver (the top
// of the driver stack) and calls that driver's slots directly.
#include <cstring>
#include <initializer_list>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "quarn/riview.h"

namespace {

constexpr RtStatus NO_MEMORY_SHORT = 6;

template <class Fn> Fn slotOf(const RtDriver *d, RtNat32 code) { return (Fn)d->slot[RI_DRIVER_SLOT(code)]; }

// Applies a change to the active record and, when that is the current-driver
// copy, to the current driver's own record.
template <class F> void onBoth(RtDriver *active, F change) {
    change(active);
    RtDriver *own = drvOwnRecord(active);
    if (own != active) change(own);
}

RtNat8 toByte(double c) {
    if (!(c > 0)) return 0; // negative, zero and not-a-number
    if (c >= 1) return 255;
    return (RtNat8)(RtInt32)(c * 255 + 0.5);
}

// Grows the conversion buffer to at least size bytes; false when memory
// fails (the old buffer stays).
bool growConversion(RtDriverModuleState *s, size_t size) {
    if (s->conversionSize >= size) return true;
    RtNat8 *b = (RtNat8 *)RiAllocate(size);
    if (!b) return false;
    RiDeallocate(s->conversion);
    s->conversion = b;
    s->conversionSize = size;
    return true;
}

bool growPoints(RtDriverModuleState *s, RtInt32 count) {
    if (s->pointCapacity >= count) return true;
    RtInt32 *b = (RtInt32 *)RiAllocate((size_t)count * 2 * sizeof(RtInt32));
    if (!b) return false;
    RiDeallocate(s->points);
    s->points = b;
    s->pointCapacity = count;
    return true;
}

// ---- Colours ----

// A colour of doubles handed to the driver's byte colour slot `code`.
RtStatus colourFloat(const RtFloat *rgb, RtNat32 code) {
    RtDriver *a = drvActive();
    if (!a || !rgb) return RI_ERR_BAD_ARG;
    const RtNat8 b[3] = {toByte(rgb[0]), toByte(rgb[1]), toByte(rgb[2])};
    return slotOf<RtDrvOpRGBNat8>(a, code)(b);
}

RtStatus colourRGBFloat(const RtFloat *rgb) { return colourFloat(rgb, RI_DRIVER_COLOUR_RGB_NAT8); }
RtStatus bgColourRGBFloat(const RtFloat *rgb) { return colourFloat(rgb, RI_DRIVER_BG_COLOUR_RGB_NAT8); }

RtStatus edgeFlag(RtNat32 flags) {
    RtDriver *a = drvActive();
    if (!a) return RI_ERR_BAD_ARG;
    const RtNat8 black[3] = {0, 0, 0}, grey[3] = {128, 128, 128};
    return slotOf<RtDrvOpRGBNat8>(a, RI_DRIVER_COLOUR_RGB_NAT8)((flags & 6) ? black : grey);
}

// ---- Scan lines ----

// The pixel count of the active driver's image window; false (with the
// status) when no image is begun.
bool windowCount(RtDriver *a, RtInt32 *count, RtStatus *status) {
    if (!a->imageBegun) {
        *status = RI_DRIVER_NOT_ACCEPTED;
        return false;
    }
    const long long n = (long long)a->imageX1 - a->imageX0 + 1;
    *count = n > 0 && n <= 0x7FFFFFFF ? (RtInt32)n : 0;
    return true;
}

// A scan line converted into the conversion buffer (`bytes` a pixel, the
// window's n pixels written by put(buffer, row, n)) and handed to the
// driver's byte scan slot `code`. 18 without a driver or a row, 256 before
// an image is begun, `empty` for an empty window, the short no-memory status
// when the buffer cannot grow.
template <class Row, class Put>
RtStatus convertScan(RtInt32 y, const Row *row, RtInt32 bytes, RtStatus empty, RtNat32 code, Put put) {
    RtDriver *a = drvActive();
    RtDriverModuleState *s = drvState();
    if (!a || !s) return RI_ERR_BAD_ARG;
    RtInt32 n;
    RtStatus status;
    if (!windowCount(a, &n, &status)) return status;
    if (n == 0) return empty;
    if (!row) return RI_ERR_BAD_ARG;
    if (!growConversion(s, (size_t)n * bytes)) return NO_MEMORY_SHORT;
    put(s->conversion, row, n);
    return slotOf<RtDrvOpScanNat8>(a, code)(y, s->conversion);
}

// Doubles to bytes, every channel kept.
void floatBytes(RtNat8 *to, const RtFloat *row, RtInt32 count) {
    for (RtInt32 i = 0; i < count; ++i) to[i] = toByte(row[i]);
}

RtStatus scanRGBFloat(RtInt32 y, const RtFloat *row) {
    return convertScan(y, row, 3, 2, RI_DRIVER_SCAN_RGB_NAT8,
                       [](RtNat8 *to, const RtFloat *from, RtInt32 n) { floatBytes(to, from, 3 * n); });
}

// RGBA doubles to RGBA bytes (the driver gives ScanRGBANat8).
RtStatus scanRGBAFloatToRGBA(RtInt32 y, const RtFloat *row) {
    return convertScan(y, row, 4, RI_DRIVER_NOT_PERFORMED, RI_DRIVER_SCAN_RGBA_NAT8,
                       [](RtNat8 *to, const RtFloat *from, RtInt32 n) { floatBytes(to, from, 4 * n); });
}

// RGBA doubles to RGB bytes, alpha dropped.
RtStatus scanRGBAFloatToRGB(RtInt32 y, const RtFloat *row) {
    return convertScan(y, row, 3, RI_DRIVER_NOT_PERFORMED, RI_DRIVER_SCAN_RGB_NAT8,
                       [](RtNat8 *to, const RtFloat *from, RtInt32 n) {
                           for (RtInt32 i = 0; i < n; ++i)
                               for (int c = 0; c < 3; ++c) to[3 * i + c] = toByte(from[4 * i + c]);
                       });
}

RtStatus scanRGBANat8(RtInt32 y, const RtNat8 *row) {
    return convertScan(y, row, 3, RI_DRIVER_NOT_PERFORMED, RI_DRIVER_SCAN_RGB_NAT8,
                       [](RtNat8 *to, const RtNat8 *from, RtInt32 n) {
                           for (RtInt32 i = 0; i < n; ++i) memcpy(to + 3 * i, from + 4 * i, 3);
                       });
}

// ---- Points and lines ----

RtStatus worldToPixel(const RtFloat *world, RtInt32 *pixel) {
    RtFloat screen[4] = {0, 0, 0, 0};
    RtStatus r = RiViewProjectWorldToScreen(world, screen);
    if (r != 0) return r;
    return RiViewProjectScreenToImage(screen, pixel);
}

RtStatus screenToPixel(const RtFloat *screen, RtInt32 *pixel) {
    return RiViewProjectScreenToImage(screen, pixel);
}

// A point is a line from the point to itself. The line's status is the
// point's: a refused or failed line is not reported as a drawn point.
RtStatus point2(const RtInt32 *p) {
    RtDriver *a = drvActive();
    if (!a || !p) return RI_ERR_BAD_ARG;
    return slotOf<RtDrvOpLine2>(a, RI_DRIVER_LINE2)(p, p);
}

// A point projected to a pixel by `project` and drawn through Point2.
RtStatus projectedPoint(const RtFloat *at, RtStatus (*project)(const RtFloat *, RtInt32 *)) {
    RtDriver *a = drvActive();
    if (!a || !at) return RI_ERR_BAD_ARG;
    RtInt32 px[2] = {0, 0};
    RtStatus r = project(at, px);
    if (r != 0) return r;
    return slotOf<RtDrvOpPoint2>(a, RI_DRIVER_POINT2)(px);
}

// A line whose ends are projected to pixels by `project`, drawn through Line2.
RtStatus projectedLine(const RtFloat *p0, const RtFloat *p1, RtStatus (*project)(const RtFloat *, RtInt32 *)) {
    RtDriver *a = drvActive();
    if (!a || !p0 || !p1) return RI_ERR_BAD_ARG;
    RtInt32 q0[2] = {0, 0}, q1[2] = {0, 0};
    RtStatus r = project(p0, q0);
    if (r == 0) r = project(p1, q1);
    if (r != 0) return r;
    return slotOf<RtDrvOpLine2>(a, RI_DRIVER_LINE2)(q0, q1);
}

RtStatus point3(const RtFloat *world) { return projectedPoint(world, worldToPixel); }
RtStatus point4(const RtFloat *screen) { return projectedPoint(screen, screenToPixel); }
RtStatus line3(const RtFloat *p0, const RtFloat *p1) { return projectedLine(p0, p1, worldToPixel); }
RtStatus line4(const RtFloat *p0, const RtFloat *p1) { return projectedLine(p0, p1, screenToPixel); }

// Line2 through ImagePrimitive: a two-point polyline.
RtStatus line2AsPolyline(const RtInt32 *p0, const RtInt32 *p1) {
    RtDriver *a = drvActive();
    if (!a) return RI_ERR_BAD_ARG;
    const RtInt32 *points[2] = {p0, p1};
    void *data[2] = {(void *)points, nullptr};
    return slotOf<RtDrvOpPrimitive>(a, RI_DRIVER_IMAGE_PRIMITIVE)(0x402, 2, data);
}

// ImagePrimitive through Line2: polylines only.
RtStatus polylineAsLines(RtNat32 flags, RtInt32 count, void *data) {
    RtDriver *a = drvActive();
    RtDriverModuleState *s = drvState();
    if (!a || !s) return RI_ERR_BAD_ARG;
    if (((flags >> 9) & 7) != 2) return RI_DRIVER_NOT_PERFORMED;
    if (count < 0 || count == 0x7FFFFFFF) return RI_ERR_BAD_ARG;
    if (!growPoints(s, count + 1)) return NO_MEMORY_SHORT;
    void *const *words = (void *const *)data;
    if (count > 0 && !words) return RI_ERR_BAD_ARG;
    if (flags & 2) {
        const RtInt32 *const *src = count > 0 ? (const RtInt32 *const *)words[0] : nullptr;
        if (count > 0 && !src) return RI_ERR_BAD_ARG;
        for (RtInt32 i = 0; i < count; ++i) {
            if (!src[i]) return RI_ERR_BAD_ARG;
            s->points[2 * i] = src[i][0];
            s->points[2 * i + 1] = src[i][1];
        }
    } else if (flags & 4) {
        const RtFloat *const *src = count > 0 ? (const RtFloat *const *)words[1] : nullptr;
        if (count > 0 && !src) return RI_ERR_BAD_ARG;
        for (RtInt32 i = 0; i < count; ++i) {
            if (!src[i]) return RI_ERR_BAD_ARG;
            RtStatus r = screenToPixel(src[i], s->points + 2 * i);
            if (r != 0) return r;
        }
    } else {
        return RI_DRIVER_NOT_PERFORMED;
    }
    RtStatus r = 0;
    RtDrvOpLine2 line = slotOf<RtDrvOpLine2>(a, RI_DRIVER_LINE2);
    for (RtInt32 i = 0; i + 1 < count; ++i) r |= line(s->points + 2 * i, s->points + 2 * i + 2);
    return r;
}

RtStatus reserved5Wrapper(void *arg) {
    RtDriver *a = drvActive();
    if (!a) return RI_ERR_BAD_ARG;
    onBoth(a, [](RtDriver *d) { d->pointMode = 1; });
    RtDrvOpPointer saved = (RtDrvOpPointer)a->savedReserved5;
    return saved ? saved(arg) : 0;
}

// ---- Reset and channels ----

RtStatus reset() {
    RtDriver *a = drvActive();
    if (!a) return RI_ERR_BAD_ARG;
    if (drvPush(a) != 0) return 2;
    RtStatus r = slotOf<RtDrvOpVoid>(a, RI_DRIVER_DISPLAY_END)();
    r |= slotOf<RtDrvOpVoid>(a, RI_DRIVER_DISPLAY_BEGIN)();
    drvPop();
    return r;
}

RtInt32 bytesPerPixel(RtInt32 pixelType) {
    switch (pixelType) {
    case RI_PIXEL_RGB_NAT8: return 3;
    case RI_PIXEL_RGB_FLOAT: return 24;
    case RI_PIXEL_RGBA_FLOAT: return 32;
    case RI_PIXEL_RGBA_NAT8: return 4;
    default: return 0;
    }
}

RtInt32 channelSupported(RtInt32 pixelType) { return bytesPerPixel(pixelType) != 0 ? 1 : 0; }

// ---- Extended images ----

// Writes one row through the scan-line call of the pixel type.
RtStatus writeRow(RtDriver *a, RtInt32 pixelType, RtInt32 y, const void *row) {
    switch (pixelType) {
    case RI_PIXEL_RGB_NAT8: return slotOf<RtDrvOpScanNat8>(a, RI_DRIVER_SCAN_RGB_NAT8)(y, (const RtNat8 *)row);
    case RI_PIXEL_RGB_FLOAT: return slotOf<RtDrvOpScanFloat>(a, RI_DRIVER_SCAN_RGB_FLOAT)(y, (const RtFloat *)row);
    case RI_PIXEL_RGBA_FLOAT:
        return slotOf<RtDrvOpScanFloat>(a, RI_DRIVER_SCAN_RGBA_FLOAT)(y, (const RtFloat *)row);
    case RI_PIXEL_RGBA_NAT8: return slotOf<RtDrvOpScanNat8>(a, RI_DRIVER_SCAN_RGBA_NAT8)(y, (const RtNat8 *)row);
    default: return RI_DRIVER_NOT_PERFORMED;
    }
}

bool sameBuffer(const RtImageLayout &a, const RtImageLayout &b) {
    return a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax &&
           a.pixelType == b.pixelType;
}

void setMode(RtDriver *a, RtNat32 mode) {
    onBoth(a, [mode](RtDriver *d) { d->extMode = mode; });
}

RtStatus releaseRows(RtDriverModuleState *s, RtDriver *a, bool final) {
    RtDriverExtState &x = s->ext;
    if (++x.passCounter >= x.nesting) x.passCounter = 0;
    if (!x.rows) return 0;
    const bool freeing = x.passCounter == 0;
    RtStatus r = 0;
    RtInt32 last = x.lastReleased;
    const RtInt32 end = final ? x.rowsTouched : x.rowCount;
    for (RtInt32 i = x.lastReleased + 1; i < end && i < x.rowCount; ++i) {
        if (!x.rows[i]) {
            if (final) continue;
            break;
        }
        r |= writeRow(a, x.layout.pixelType, x.layout.ymin + i, x.rows[i]);
        if (freeing) {
            RiDeallocate(x.rows[i]);
            x.rows[i] = nullptr;
        }
        last = i;
    }
    if (freeing) x.lastReleased = last;
    return r;
}

void freeRowBuffer(RtDriverExtState &x) {
    if (x.rows) {
        for (RtInt32 i = 0; i < x.rowCount; ++i) RiDeallocate(x.rows[i]);
        RiDeallocate(x.rows);
    }
    x.rows = nullptr;
}

RtStatus imageBeginExt(const RtImageLayout *layout, RtInt32 check) {
    RtDriver *a = drvActive();
    RtDriverModuleState *s = drvState();
    if (!a || !s || !layout) return RI_ERR_BAD_ARG;
    RtDriverExtState &x = s->ext;
    RtStatus status = a->extMode != 0 ? 0x20000010u : 0;
    // While other drivers share a buffered image, its window and pixel type
    // are fixed: a different layout would address rows the buffer lacks.
    if (x.nesting > 0 && !sameBuffer(x.layout, *layout)) {
        setMode(a, 2);
        return status | RI_ERR_BAD_ARG;
    }
    x.layout = *layout;
    if (bytesPerPixel(layout->pixelType) == 0) {
        setMode(a, 2);
        return status;
    }
    if (a->capability & RI_DRIVER_CAP_SIZE_BY_EXT) {
        if (s->mode == 0 && a->setControl) {
            RtData v;
            memset(&v, 0, sizeof v);
            v.type = RI_TYPE_NAT32;
            v.u.n32 = (RtNat32)layout->xmax + 1;
            a->setControl(RI_CONTROL_DRIVER_WIDTH, &v);
            v.u.n32 = (RtNat32)layout->ymax + 1;
            a->setControl(RI_CONTROL_DRIVER_HEIGHT, &v);
        }
        RtInt32 conversion = -1;
        if (a->colourMap) conversion = RiDriverImageUtilsConversion(a->colourMap);
        if (conversion != 2 && conversion != 3) {
            setMode(a, 1);
            return status;
        }
    }
    setMode(a, 3);
    if (x.nesting++ == 0) {
        const long long rows = (long long)layout->ymax - layout->ymin + 1;
        const long long width = (long long)layout->xmax - layout->xmin + 1;
        x.rowCount = rows > 0 && rows <= 0x7FFFFFFF ? (RtInt32)rows : 0;
        x.rowWidth = width > 0 && width <= 0x7FFFFFFF ? (RtInt32)width : 0;
        x.lastReleased = -1;
        x.rowsTouched = 0;
        x.passCounter = 0;
        x.bytesPerPixel = bytesPerPixel(layout->pixelType);
        x.rows = nullptr;
        if (x.rowCount > 0) {
            x.rows = (RtNat8 **)RiAllocate((size_t)x.rowCount * sizeof(RtNat8 *));
            if (!x.rows) {
                x.rowCount = 0;
                return RI_ERR_NO_MEMORY;
            }
            memset(x.rows, 0, (size_t)x.rowCount * sizeof(RtNat8 *));
        }
    }
    if (status == 0) onBoth(a, [](RtDriver *d) { d->extBuffering = 1; });
    return status;
}

RtStatus imageExt(const RtImageLayout *, RtInt32 xPos, RtInt32 yPos, RtInt32 w, RtInt32 h, const void *data) {
    RtDriver *a = drvActive();
    RtDriverModuleState *s = drvState();
    if (!a || !s) return RI_ERR_BAD_ARG;
    RtDriverExtState &x = s->ext;
    switch (a->extMode) {
    case 0: return RI_NOTHING;
    case 2: return 0;
    case 1: {
        if (h <= 0) return 0;
        if (!data || w < 0) return RI_ERR_BAD_ARG;
        const size_t stride = (size_t)w * (size_t)bytesPerPixel(x.layout.pixelType);
        RtStatus r = 0;
        for (RtInt32 i = 0; i < h; ++i) r |= writeRow(a, x.layout.pixelType, yPos + i, (const RtNat8 *)data + i * stride);
        return r;
    }
    default: break;
    }
    RtStatus status = 0;
    if (a->extBuffering) {
        const RtImageLayout &L = x.layout;
        if (w < 0 || h < 0 || (long long)xPos < L.xmin || (long long)yPos < L.ymin ||
            (long long)xPos + w - 1 > L.xmax || (long long)yPos + h - 1 > L.ymax)
            return RI_ERR_BAD_ARG;
        if (w > 0 && h > 0 && !data) return RI_ERR_BAD_ARG;
        const RtInt32 bpp = x.bytesPerPixel;
        const size_t rowBytes = (size_t)x.rowWidth * bpp;
        const size_t blockRow = (size_t)w * bpp;
        if (w > 0) {
            for (RtInt32 i = 0; i < h; ++i) {
                const RtInt32 index = yPos + i - L.ymin;
                if (!x.rows || index >= x.rowCount) return RI_ERR_BAD_ARG;
                if (!x.rows[index]) {
                    x.rows[index] = (RtNat8 *)RiAllocate(rowBytes);
                    if (!x.rows[index]) {
                        status = RI_ERR_NO_MEMORY;
                        break;
                    }
                    memset(x.rows[index], 0, rowBytes);
                }
                memcpy(x.rows[index] + (size_t)(xPos - L.xmin) * bpp, (const RtNat8 *)data + i * blockRow,
                       blockRow);
                if (index + 1 > x.rowsTouched) x.rowsTouched = index + 1;
            }
        }
    }
    if (status == 0 && x.layout.flush) status |= releaseRows(s, a, false);
    return status;
}

RtStatus imageEndExt(const RtImageLayout *) {
    RtDriver *a = drvActive();
    RtDriverModuleState *s = drvState();
    if (!a || !s) return RI_ERR_BAD_ARG;
    switch (a->extMode) {
    case 0: return 0x20000010u;
    case 1:
    case 2: setMode(a, 0); return 0;
    default: break;
    }
    RtDriverExtState &x = s->ext;
    RtStatus r = releaseRows(s, a, true);
    if (x.nesting > 0 && --x.nesting == 0) freeRowBuffer(x);
    onBoth(a, [](RtDriver *d) {
        d->extMode = 0;
        d->extBuffering = 0;
    });
    return r;
}

RtStatus answerZero(void *) { return 0; }
RtStatus answerZeroVoid() { return 0; }

// The null driver's slot of a code, or its own function before that driver exists.
RtFunc nullSlot(RtNat32 code) {
    RtDriverModuleState *s = drvState();
    if (s && s->nullDriver && s->nullDriver->slot[RI_DRIVER_SLOT(code)]) return s->nullDriver->slot[RI_DRIVER_SLOT(code)];
    return drvNullFunction(code);
}

} // namespace

extern "C" {

RtStatus drvFillFallbacks(RtDriver *d) {
    auto fill = [d](RtNat32 code, RtFunc f) {
        RtFunc &slot = d->slot[RI_DRIVER_SLOT(code)];
        if (!slot) slot = f;
    };
    auto fillNull = [&](RtNat32 code) { fill(code, nullSlot(code)); };
    auto missing = [d](RtNat32 code) { return d->slot[RI_DRIVER_SLOT(code)] == nullptr; };

    for (RtNat32 code : {RI_DRIVER_DISPLAY_BEGIN, RI_DRIVER_DISPLAY_END, RI_DRIVER_IMAGE_BEGIN, RI_DRIVER_IMAGE_END,
                         RI_DRIVER_GET_COLOUR_CELL, RI_DRIVER_CHECK_INTERRUPT, RI_DRIVER_CLEAR,
                         RI_DRIVER_COLOUR_INDEX, RI_DRIVER_BG_COLOUR_INDEX, RI_DRIVER_COLOUR_RGB_NAT8,
                         RI_DRIVER_BG_COLOUR_RGB_NAT8})
        fillNull(code);
    fill(RI_DRIVER_COLOUR_RGB_FLOAT, (RtFunc)colourRGBFloat);
    fill(RI_DRIVER_BG_COLOUR_RGB_FLOAT, (RtFunc)bgColourRGBFloat);
    for (RtNat32 code : {RI_DRIVER_GEOMETRY, RI_DRIVER_INPUT_DATA, RI_DRIVER_INPUT_TEST}) fillNull(code);

    const bool haveLine = !missing(RI_DRIVER_LINE2), havePrimitive = !missing(RI_DRIVER_IMAGE_PRIMITIVE);
    if (haveLine && !havePrimitive) {
        fill(RI_DRIVER_IMAGE_PRIMITIVE, (RtFunc)polylineAsLines);
    } else if (!haveLine && havePrimitive) {
        fill(RI_DRIVER_LINE2, (RtFunc)line2AsPolyline);
    } else if (!haveLine) {
        fillNull(RI_DRIVER_LINE2);
        fillNull(RI_DRIVER_IMAGE_PRIMITIVE);
    }
    fill(RI_DRIVER_LINE3, (RtFunc)line3);
    fill(RI_DRIVER_LINE4, (RtFunc)line4);
    fill(RI_DRIVER_RESERVED_5, (RtFunc)answerZero);
    fill(RI_DRIVER_PATH_END, (RtFunc)answerZeroVoid);
    if (missing(RI_DRIVER_POINT2)) {
        fill(RI_DRIVER_POINT2, (RtFunc)point2);
        d->savedReserved5 = d->slot[RI_DRIVER_SLOT(RI_DRIVER_RESERVED_5)];
        d->slot[RI_DRIVER_SLOT(RI_DRIVER_RESERVED_5)] = (RtFunc)reserved5Wrapper;
    }
    fill(RI_DRIVER_POINT3, (RtFunc)point3);
    fill(RI_DRIVER_POINT4, (RtFunc)point4);
    fillNull(RI_DRIVER_SCAN_INDEX);
    fillNull(RI_DRIVER_SCAN_RGB_NAT8);
    fill(RI_DRIVER_SCAN_RGB_FLOAT, (RtFunc)scanRGBFloat);
    fill(RI_DRIVER_SCAN_RGBA_FLOAT,
         missing(RI_DRIVER_SCAN_RGBA_NAT8) ? (RtFunc)scanRGBAFloatToRGB : (RtFunc)scanRGBAFloatToRGBA);
    fill(RI_DRIVER_SCAN_RGBA_NAT8, (RtFunc)scanRGBANat8);
    for (RtNat32 code : {RI_DRIVER_TEXT_INPUT, RI_DRIVER_TEXT_OUTPUT, RI_DRIVER_IMAGE_TYPE}) fillNull(code);
    fill(RI_DRIVER_EDGE_FLAG, (RtFunc)edgeFlag);
    for (RtNat32 code : {RI_DRIVER_POLYGON3, RI_DRIVER_REFRESH, RI_DRIVER_GET_POINTING_DEVICE,
                         RI_DRIVER_NEXT_POINTING_DEVICE})
        fillNull(code);
    fill(RI_DRIVER_RESET, (RtFunc)reset);
    for (RtNat32 code : {RI_DRIVER_RT_INITIALISE, RI_DRIVER_RT_TERMINATE, RI_DRIVER_SET_COLOUR_CELLS,
                         RI_DRIVER_BIT_BLT, RI_DRIVER_PRIM_GEOMETRY, RI_DRIVER_EDGE_GEOMETRY, RI_DRIVER_UPDATE,
                         RI_DRIVER_LINE_THICKNESS, RI_DRIVER_LINE_PATTERN})
        fillNull(code);
    fill(RI_DRIVER_IMAGE_BEGIN_EXT, (RtFunc)imageBeginExt);
    fill(RI_DRIVER_IMAGE_END_EXT, (RtFunc)imageEndExt);
    fill(RI_DRIVER_IMAGE_EXT, (RtFunc)imageExt);
    fill(RI_DRIVER_CHANNEL_SUPPORTED, (RtFunc)channelSupported);
    return 0;
}

void drvFallbackRelease(RtDriverModuleState *s) {
    if (!s) return;
    RiDeallocate(s->points);
    s->points = nullptr;
    s->pointCapacity = 0;
    RiDeallocate(s->conversion);
    s->conversion = nullptr;
    s->conversionSize = 0;
    freeRowBuffer(s->ext);
    s->ext.nesting = 0;
}

} // extern "C"
