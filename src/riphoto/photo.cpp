// photo.cpp - colour handles, photometric and radiometric units, and the
// obsolete goniometric entries of the photometry module.
#include <cmath>
#include <cstring>

#include "quarn/ricolour.h"
#include "quarn/rimemman.h"
#include "quarn/riphoto.h"
#include "quarn/risystem.h"
#include "riphoto/photoint.h"

namespace {

// Weights of red, green and blue in a colour's photometric value.
constexpr RtDouble WEIGHT_R = 47.1, WEIGHT_G = 117.2, WEIGHT_B = 14.7;

// Chromaticity (x, y, z) to the RGB of a lamp colour: one row per output.
constexpr RtDouble XYZ_TO_RGB[3][3] = {
    {2.739, -1.145, -0.424},
    {-1.119, 2.029, 0.033},
    {0.138, -0.333, 1.105},
};

// Status of the obsolete entries that return one; those returning a number can only answer 0.0.
constexpr RtStatus NOT_OFFERED = 0x102;
constexpr RtStatus NULL_HANDLE = 0x40000012u;

// Both ends are included. The test is written as a negated "inside", so a NaN component is
// rejected too.
bool inUnitRange(const RtDouble c[3]) {
    for (int i = 0; i < 3; ++i)
        if (!(c[i] >= 0.0 && c[i] <= 1.0)) return false;
    return true;
}

void zero3(RtDouble *v) {
    if (v) v[0] = v[1] = v[2] = 0.0;
}

// Reports on every call, the obsolete name first and its replacement second.
void reportObsolete(const char *name, const char *replacement) {
    RiDiagnosticBegin(0x100, RI_DIAG_PHOTO_OBSOLETE, RI_MODULE_PHOTOMETRY);
    RiDiagnosticString(name);
    RiDiagnosticString(replacement);
    RiDiagnosticEnd();
}

} // namespace

extern "C" {

// Answers null for a filter outside 0..1, a module that is not started or a failed allocation. The
// handle belongs to the module's pool and goes back through RiPhotoFreeColourHandle.
RtPhotoColourHandle *RiPhotoColourHandle(RtDouble temperature, const RtDouble filter[3]) {
    if (filter && !inUnitRange(filter)) return nullptr;
    PhotoModule *m = photoModule();
    if (!m || !m->colourHandles) return nullptr;
    auto *h = static_cast<RtPhotoColourHandle *>(RiFreeListAllocate(m->colourHandles));
    if (!h) return nullptr;
    RtDouble *c = h->colour;
    // A temperature below the minimum, or NaN, fails this test and means "no temperature": the
    // filter alone, or white, becomes the colour.
    if (temperature >= RI_PHOTO_MIN_TEMPERATURE) {
        // Too high a temperature is capped with a warning, not refused. The diagnostic is sent
        // before the overwrite so that it shows the caller's value.
        if (temperature > RI_PHOTO_MAX_TEMPERATURE) {
            RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_PHOTO_TEMPERATURE_CAPPED, RI_MODULE_PHOTOMETRY);
            RiDiagnosticDouble(temperature);
            RiDiagnosticDouble(RI_PHOTO_MAX_TEMPERATURE);
            RiDiagnosticEnd();
            temperature = RI_PHOTO_MAX_TEMPERATURE;
        }
        RtDouble xyz[3];
        RiColourTemperatureToXYZ(temperature, xyz);
        for (int i = 0; i < 3; ++i)
            c[i] = XYZ_TO_RGB[i][0] * xyz[0] + XYZ_TO_RGB[i][1] * xyz[1] + XYZ_TO_RGB[i][2] * xyz[2];
        // The matrix has negative terms, so results can leave 0..1: x 0.6, y 0.38, z 0.02 gives
        // red about 1.2 and blue about -0.02.
        if (!inUnitRange(c)) RiColourClip(c);
        // Applied after clipping, so the filter dims the colour that was brought into range, not
        // the raw matrix result.
        if (filter)
            for (int i = 0; i < 3; ++i) c[i] *= filter[i];
    } else if (filter) {
        std::memcpy(c, filter, sizeof(RtColour));
    } else {
        c[0] = c[1] = c[2] = 1.0;
    }
    return h;
}

// Null is refused before the module is looked at, so it gives NULL_HANDLE even when nothing is
// started.
RtStatus RiPhotoFreeColourHandle(RtPhotoColourHandle *handle) {
    if (!handle) return NULL_HANDLE;
    PhotoModule *m = photoModule();
    // Handles live in the module's pool: once it is gone they are too.
    if (!m || !m->colourHandles) return RI_NOT_STARTED;
    return RiFreeListDeallocate(m->colourHandles, handle);
}

// White gives 47.1 + 117.2 + 14.7 = 179. The components are not range-checked, so values above 1
// simply scale the result.
RtDouble RiPhotoConvertToPhoto(const RtDouble colour[3]) {
    return WEIGHT_R * colour[0] + WEIGHT_G * colour[1] + WEIGHT_B * colour[2];
}

// Scales the colour so that RiPhotoConvertToPhoto of the result equals value. Only the hue counts:
// for value 358, white gives k = 358 / 179 = 2, and a grey of 0.5 gives k = 358 / 89.5 = 4; both
// yield 2, 2, 2.
RtStatus RiPhotoConvertToRadio(RtDouble value, const RtDouble colour[3], RtDouble out[3]) {
    // Tested before the colour, so a zero or negative value succeeds with black even when the
    // colour is out of range.
    if (value <= 0.0) {
        zero3(out);
        return 0;
    }
    if (colour && !inUnitRange(colour)) {
        zero3(out);
        return RI_NOTHING;
    }
    static const RtDouble WHITE[3] = {1.0, 1.0, 1.0};
    const RtDouble *c = colour ? colour : WHITE;
    const RtDouble photometric = RiPhotoConvertToPhoto(c);
    // A black colour has no hue that could carry a positive value.
    if (photometric <= 0.0) {
        zero3(out);
        return RI_NOTHING;
    }
    const RtDouble k = value / photometric;
    // Results may exceed 1. As k is already fixed and each component is read before it is written,
    // out may be the same array as colour.
    for (int i = 0; i < 3; ++i) out[i] = k * c[i];
    return 0;
}

// ---- Obsolete goniometric entries: the goniometric light's own arguments
// replaced them ----

RtDouble RiPhotoGetGonioIntensity(void *, RtDouble, RtDouble) {
    reportObsolete("RiPhotoGetGonioIntensity", "RiGonioRadiantIntensity");
    return 0.0;
}

// Zeroes the output so a caller that ignores the status still reads defined numbers; a null output
// is skipped.
RtStatus RiPhotoGetGonioRadIntensity(void *, RtDouble, RtDouble, RtDouble out[3]) {
    reportObsolete("RiPhotoGetGonioRadIntensity", "RiGonioRadiantIntensity");
    zero3(out);
    return NOT_OFFERED;
}

RtDouble RiPhotoGetGonioTemperature(void *) {
    reportObsolete("RiPhotoGetGonioTemperature", "RiGonioGetArg");
    return 0.0;
}

RtStatus RiPhotoGetGonioDirection(void *, RtDouble out[3]) {
    reportObsolete("RiPhotoGetGonioDirection", "RiGonioGetArg");
    zero3(out);
    return NOT_OFFERED;
}

RtStatus RiPhotoGetGonioEquator(void *, RtDouble out[3]) {
    reportObsolete("RiPhotoGetGonioEquator", "RiGonioGetArg");
    zero3(out);
    return NOT_OFFERED;
}

// Like the other two setters, it stores nothing, so the matching getter goes on answering zero.
RtStatus RiPhotoSetGonioTemperature(void *, RtDouble) {
    reportObsolete("RiPhotoSetGonioTemperature", "RiGonioSetArg");
    return NOT_OFFERED;
}

RtStatus RiPhotoSetGonioDirection(void *, const RtDouble[3]) {
    reportObsolete("RiPhotoSetGonioDirection", "RiGonioSetArg");
    return NOT_OFFERED;
}

RtStatus RiPhotoSetGonioEquator(void *, const RtDouble[3]) {
    reportObsolete("RiPhotoSetGonioEquator", "RiGonioSetArg");
    return NOT_OFFERED;
}

} // extern "C"
