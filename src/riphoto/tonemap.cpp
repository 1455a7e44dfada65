// tonemap.cpp - the "contrast" tone map: one scale factor from rendered
// radiometric colours to display values, chosen so that a display of
// limited luminance keeps the contrasts visible to a viewer adapted to the
// scene. The scene's adaptation luminance is the log average over a
// rendered image: one the caller supplies in a screen buffer, or a quick
// Gouraud render made into a buffer of the tone map's own.
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/riphoto.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riphoto/photoint.h"

namespace {

constexpr RtStatus BAD = RI_NOTHING;        // 18: missing tone map, argument or name
constexpr RtStatus NO_BUFFER = 6;           // the measuring buffer cannot be made
constexpr RtControlId SHADING_RAY_TRACE = 0x50008u;
constexpr RtNat32 EXECUTE_GOURAUD = 0xC0002u;
constexpr RtDouble DEFAULT_MAX_DISPLAY_LUMINANCE = 100.0;
constexpr RtDouble LOWEST_LUMINANCE = 0.00001;
constexpr RtDouble TWO_PI = 6.283185307179586;
constexpr RtBitfield COLOUR_PLANE = RI_SCREEN_BUFFER_PLANE_COLOUR;

RtData natValue(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return d;
}

// A buffer of the current view's size with a colour plane; null when
// any step fails (nothing is left over).
RtScreenBuffer *makeMeasuringBuffer() {
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1.0;
    RiViewGetResolution(nullptr, &width, &height, &aspect);
    RtScreenBuffer *b = RiScreenBufferCreate();
    if (!b) return nullptr;
    // A buffer judges whether its window lies inside it from the window as
    // it stood before each size change: after width and height, a new
    // buffer's 20 x 20 window leaves a view narrower or lower than that
    // without a window inside, and a render target without one takes no
    // image. Giving the width once more, now that the window is the whole
    // buffer, settles it for every size.
    const RtData w = natValue(width), h = natValue(height);
    if (RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0 ||
        RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) != 0 ||
        RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0 ||
        RiScreenBufferAllocateData(b, COLOUR_PLANE) != 0) {
        RiScreenBufferDestroy(b);
        return nullptr;
    }
    return b;
}

// What the measuring render changes in the kernel's global state, and which
// of those changes have been made: undone in reverse order on every path.
struct MeasuringState {
    RtShader *background = nullptr, *foreground = nullptr;
    RtData rayTrace{};
    bool rayTraceRead = false;
    RtScreenBuffer *target = nullptr;
    RtGenericReference *primitives = nullptr;
    bool backgroundSet = false, foregroundSet = false, rayTraceSet = false, targetSet = false,
         primitivesSet = false;

    void save() {
        background = RiBackgroundGet();
        foreground = RiForegroundGet();
        rayTraceRead = RiControlGet(SHADING_RAY_TRACE, &rayTrace) == 0;
        target = RiScreenBufferGet();
        primitives = RiPrimitiveListGet();
    }

    void restore() {
        if (primitivesSet) RiPrimitiveListSet(primitives);
        if (targetSet) RiScreenBufferSet(target);
        if (rayTraceSet) {
            RtData value{};
            value.type = RI_TYPE_BOOLEAN;
            value.u.n32 = rayTrace.u.n32;
            RiControlSet(SHADING_RAY_TRACE, &value);
        }
        if (foregroundSet) RiForegroundSet(foreground);
        if (backgroundSet) RiBackgroundSet(background);
        primitivesSet = targetSet = rayTraceSet = foregroundSet = backgroundSet = false;
    }
};

bool renderFailed(RtStatus st) { return RI_STATUS_FAILED(st) || (st & RI_INTERRUPTED) != 0; }

// Renders the scene (the tone map's primitive list when it has one) with
// the Gouraud renderer into the buffer, without background, foreground or
// ray tracing; 0 or the status of the step that failed. The kernel's state
// is as before on return.
RtStatus measuringRender(const RtToneMap *tm, RtScreenBuffer *buffer) {
    MeasuringState s;
    s.save();
    RtStatus st = 0;
    s.backgroundSet = true;
    st = RiBackgroundSet(nullptr);
    if (st == 0) {
        s.foregroundSet = true;
        st = RiForegroundSet(nullptr);
    }
    if (st == 0 && s.rayTraceRead) {
        RtData off{};
        off.type = RI_TYPE_BOOLEAN;
        off.u.n32 = RI_FALSE;
        s.rayTraceSet = true;
        st = RiControlSet(SHADING_RAY_TRACE, &off);
    }
    if (st == 0) {
        s.targetSet = true;
        st = RiScreenBufferSet(buffer);
    }
    if (st == 0 && tm->primitiveList) {
        s.primitivesSet = true;
        st = RiPrimitiveListSet(tm->primitiveList);
    }
    if (st == 0) {
        PhotoModule *m = photoModule();
        if (m) m->measuring = 1;
        st = RiExecute(EXECUTE_GOURAUD);
        if (m) m->measuring = 0;
        if (!renderFailed(st)) st = 0;
    }
    s.restore();
    return st;
}

bool readSize(RtScreenBuffer *b, RtNat32 *width, RtNat32 *height) {
    RtData w{}, h{};
    if (RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0 ||
        RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) != 0)
        return false;
    *width = w.u.n32;
    *height = h.u.n32;
    return true;
}

// The log10 average of the luminance of the pixels of the area that are
// brighter than LOWEST_LUMINANCE (0 when none is); false when a pixel cannot
// be read (no colour plane, or the area outside the buffer).
bool logAverage(RtScreenBuffer *b, RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1, RtDouble *average) {
    RtDouble sum = 0.0;
    RtNat32 count = 0;
    for (RtNat32 y = y0; y < y1; ++y) {
        for (RtNat32 x = x0; x < x1; ++x) {
            RtData d{};
            if (RiScreenBufferGetPixel(b, COLOUR_PLANE, x, y, &d) != 0) return false;
            const RtDouble l = RiPhotoConvertToPhoto(d.u.dv) / TWO_PI;
            if (l > LOWEST_LUMINANCE) {
                sum += std::log10(l);
                ++count;
            }
        }
    }
    *average = count ? sum / count : 0.0;
    return true;
}

// Ward's contrast-based scale factor for a log-average adaptation luminance
// A (log10) and a display of maximum luminance ld.
RtDouble contrastScale(RtDouble a, RtDouble ld) {
    const RtDouble display = 1.219 + std::pow(ld / 2.0, 0.4);
    const RtDouble world = 1.219 + std::pow(std::pow(10.0, a + 0.84), 0.4);
    return std::pow(display / world, 2.5) / ld;
}

RtStatus measure(RtToneMap *tm, RtScreenBuffer *b) {
    RtNat32 width = 0, height = 0;
    if (!readSize(b, &width, &height)) return BAD;
    RtNat32 x0 = 0, x1 = width ? width - 1 : 0, y0 = 0, y1 = height ? height - 1 : 0;
    const RtNat32 *s = tm->subImage;
    if (s[1] > s[0] && s[3] > s[2]) x0 = s[0], x1 = s[1], y0 = s[2], y1 = s[3];
    RtDouble a = 0.0;
    if (!logAverage(b, x0, x1, y0, y1, &a)) return BAD;
    const RtDouble sf = contrastScale(a, tm->maxDisplayLuminance);
    const RtDouble white[3] = {1.0, 1.0, 1.0};
    tm->scaleFactor = RiPhotoConvertToPhoto(white) * sf / TWO_PI;
    return 0;
}

} // namespace

extern "C" {

RtToneMap *RiToneMapCreate(const char *method) {
    if (!method || std::strcmp(method, "contrast") != 0) return nullptr;
    auto *tm = static_cast<RtToneMap *>(RiAllocate(sizeof(RtToneMap)));
    if (!tm) return nullptr;
    std::memset(tm, 0, sizeof *tm);
    tm->method = RI_TONE_MAP_CONTRAST;
    tm->maxDisplayLuminance = DEFAULT_MAX_DISPLAY_LUMINANCE;
    return tm;
}

RtStatus RiToneMapDestroy(RtToneMap *toneMap) {
    if (!toneMap) return BAD;
    RiDeallocate(toneMap);
    return 0;
}

RtToneMap *RiToneMapCopy(const RtToneMap *toneMap) {
    if (!toneMap) return nullptr;
    auto *tm = static_cast<RtToneMap *>(RiAllocate(sizeof(RtToneMap)));
    if (tm) *tm = *toneMap;
    return tm;
}

RtStatus RiToneMapSetArg(RtToneMap *toneMap, const char *name, const RtData *value) {
    if (!toneMap || !name || !value) return BAD;
    if (std::strcmp(name, "subimage") == 0) {
        const auto *words = static_cast<const RtNat32 *>(value->u.ptr);
        if (!words) return BAD;
        std::memcpy(toneMap->subImage, words, sizeof toneMap->subImage);
    } else if (std::strcmp(name, "prim list") == 0) {
        toneMap->primitiveList = static_cast<RtGenericReference *>(value->u.ptr);
    } else if (std::strcmp(name, "max display luminance") == 0) {
        toneMap->maxDisplayLuminance = value->u.d;
    } else {
        return BAD;
    }
    return 0;
}

RtStatus RiToneMapGetArg(RtToneMap *toneMap, const char *name, RtData *out) {
    if (!toneMap || !name || !out) return BAD;
    RtData d{};
    if (std::strcmp(name, "subimage") == 0) {
        d.type = RI_TONE_MAP_SUBIMAGE_TYPE;
        d.u.ptr = toneMap->subImage;
    } else if (std::strcmp(name, "prim list") == 0) {
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = toneMap->primitiveList;
    } else if (std::strcmp(name, "max display luminance") == 0) {
        d.type = RI_TYPE_FLOAT;
        d.u.d = toneMap->maxDisplayLuminance;
    } else {
        return BAD;
    }
    *out = d;
    return 0;
}

RtStatus RiToneMapInitialise(RtToneMap *toneMap, RtScreenBuffer *buffer) {
    if (!toneMap) return BAD;
    if (buffer) return measure(toneMap, buffer);
    RtScreenBuffer *own = makeMeasuringBuffer();
    if (!own) return NO_BUFFER;
    RtStatus st = measuringRender(toneMap, own);
    if (st == 0) st = measure(toneMap, own);
    RiScreenBufferDestroy(own);
    return st;
}

RtStatus RiToneMapApply(const RtToneMap *toneMap, const RtDouble colour[3], RtDouble out[3]) {
    if (!toneMap) return BAD;
    const PhotoModule *m = photoModule();
    if (m && m->measuring) return 0;
    for (int i = 0; i < 3; ++i) out[i] = toneMap->scaleFactor * colour[i];
    return 0;
}

} // extern "C"
