// ffaa.cpp - feature-following anti-aliasing: the Halton sequence, the seed
// pass (3 x 3 colour variance marked in the stencil plane), the propagation
// pass (marked pixels re-shaded with ray-traced samples, the marked area
// grown along the feature), the compiled shaders "ffaa seed" and "ffaa
// propagator" and the "Feature Following" operation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/ricolour.h"
#include "quarn/rimultit.h"
#include "quarn/riraycast.h"
#include "quarn/rishadesetup.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishpost/postint.h"
#include "rishslte/slpattern.h"

namespace post {

namespace {

// Key under which showPlane asks RiCallBackGet for the driver's 8-bit scan-line function. No
// function under this key means nothing is shown.
constexpr RtControlId DRIVER_SCAN_RGB_NAT8 = 0x1A000Fu;
// Channel weights of the squared colour norm. They sum to 2.414969, so pure white has a squared
// norm of about 2.415 rather than 1 or 3; the thresholds of both passes are compared with values
// on this scale.
constexpr double WR = 0.887364, WG = 1.456849, WB = 0.070756;

double norm2(const double *c) { return WR * c[0] * c[0] + WG * c[1] * c[1] + WB * c[2] * c[2]; }

// Clamps before rounding, so values outside 0..1 cannot wrap in the 8-bit result. 0.5 gives 127.5,
// which rounds away from zero to 128.
RtNat8 toByte(double v) {
    if (v <= 0) return 0;
    if (v >= 1) return 255;
    return (RtNat8)std::lround(v * 255);
}

// The 256-colour palette of the stencil display.
void buildPalette(RtNat8 palette[256][3]) {
    // Entry 0 is black, so pixels with no mark stay apart from the fully saturated colours of the
    // other 255 values.
    palette[0][0] = palette[0][1] = palette[0][2] = 0;
    for (int i = 1; i < 256; ++i) {
        // 1.40625 is 360 / 256, so the byte walks once round the hue circle: 128 gives 180 degrees
        // and 255 about 358.6, just short of the red where the circle closes.
        const RtDouble hsv[3] = {i * 1.40625, 1.0, 1.0};
        RtDouble rgb[3] = {0, 0, 0};
        RiColourHSVToRGBFloat(hsv, rgb);
        for (int c = 0; c < 3; ++c) palette[i][c] = toByte(rgb[c]);
    }
}

// Shows the colour or the stencil plane of the buffer's window through the
// current driver's 8-bit scan-line operation.
void showPlane(RtScreenBuffer *b, bool stencil) {
    // The callback comes back as a generic function pointer and is cast to the scan-line
    // signature. The display is optional, so a missing driver function or window just ends the
    // call.
    auto write = reinterpret_cast<RtStatus (*)(RtInt32, void *)>(RiCallBackGet(DRIVER_SCAN_RGB_NAT8));
    RtScreenBufferWindow w{};
    if (!write || RiScreenBufferGetSubImage(b, &w) != 0) return;
    // The window bounds are inclusive: x0 = 0 and x1 = 639 make 640 columns.
    const RtNat32 n = w.x1 - w.x0 + 1;
    std::vector<RtNat8> bytes((size_t)n * 3);
    std::vector<RtDouble> colour((size_t)n * 3);
    RtNat8 palette[256][3];
    if (stencil) buildPalette(palette);
    for (RtNat32 y = w.y0; y <= w.y1; ++y) {
        if (stencil) {
            for (RtNat32 x = 0; x < n; ++x) {
                RtData d{};
                RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, w.x0 + x, y, &d);
                // The mask keeps the index inside the 256 palette entries whatever the upper bits
                // of the value hold.
                std::memcpy(&bytes[(size_t)x * 3], palette[d.u.n32 & 0xFF], 3);
            }
        } else {
            // Scan lines are addressed relative to the window, hence y - w.y0, while the pixel
            // calls take image coordinates. A row that cannot be read is left out and the rest are
            // still shown.
            if (RiScreenBufferGetScanRGBFloat(b, y - w.y0, colour.data()) != 0) continue;
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = toByte(colour[k]);
        }
        RiMultiThreadScanLineWrite((RtInt32)y, bytes.data(), write);
    }
}

// Reads the mark byte of a pixel given in image coordinates. A failed read is reported and
// answered as 0, which callers take as a pixel without marks.
RtNat32 stencilAt(RtScreenBuffer *b, RtNat32 x, RtNat32 y) {
    RtData d{};
    if (RiScreenBufferGetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &d) != 0) {
        error(684);
        return 0;
    }
    return d.u.n32 & 0xFF;
}

// Replaces the whole mark byte, so a caller that wants to keep older bits has to read them first
// and OR its own in.
void setStencil(RtScreenBuffer *b, RtNat32 x, RtNat32 y, RtNat32 value) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = value & 0xFF;
    if (RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_STENCIL, x, y, &d) != 0) error(685);
}

} // namespace

} // namespace post

using namespace post;

extern "C" {

// Steps from one element of the radical-inverse sequence to the next without keeping an index. In
// base 2, starting at 0, the results are 0.5, 0.25, 0.75, 0.125. A base below 2 has no digits to
// step through and returns x unchanged, so the sequence stands still.
RtDouble RiHaltonNext(RtNat32 base, RtDouble x) {
    if (base < 2) return x;
    const double inverse = 1.0 / base;
    // The room left below 1. The 1e-10 keeps rounding from letting a step of exactly 1 - x pass as
    // fitting, which would return 1 instead of carrying. The loop below ends only when h falls
    // under r, so x must be less than 1 - 1e-10.
    const double r = 1.0 - x - 1e-10;
    double h = inverse;
    if (h < r) return x + h;
    double previous = h;
    // The carry: look for the first power of the inverse base that fits. For base 2 and x = 0.75,
    // r is just under 0.25, so h goes 0.5, 0.25, 0.125 and previous ends at 0.25; the result is
    // 0.75 + 0.25 + 0.125 - 1 = 0.125.
    while (h >= r) {
        previous = h;
        h *= inverse;
    }
    return x + previous + h - 1.0;
}

// Computes the variance of each pixel's 3 x 3 neighbourhood and uses it to mark the stencil, to
// recolour the picture, or both. A stencil plane is required even when only the colours are to be
// updated. Failed row or pixel accesses go to error() and the pass carries on.
RtStatus RiFfaaSeedPass(RtDouble threshold, RtBoolean updateRgb, RtBoolean updateStencil) {
    RtPostprocessState *s = state();
    RtScreenBuffer *b = RiScreenBufferGet();
    if (!b || !(bufferPlanes(b) & RI_SCREEN_BUFFER_PLANE_STENCIL)) return RI_NO_HANDLER;
    // The threshold is a standard deviation; squaring it once lets the loop compare variances
    // without a square root per pixel.
    const double limit = threshold * threshold;
    RtScreenBufferWindow w{};
    if (RiScreenBufferGetSubImage(b, &w) != 0) return REFUSED;
    const RtNat32 n = w.x1 - w.x0 + 1, rows = w.y1 - w.y0 + 1;
    // Three rows of the colours as they were before the pass, one row ahead.
    std::vector<RtDouble> ring[3], out((size_t)n * 3);
    for (auto &r : ring) r.assign((size_t)n * 3, 0.0);
    // Rows are numbered from the top of the window, and row r lives in slot r % 3. Three
    // consecutive rows therefore never share a slot.
    auto load = [&](RtNat32 r) {
        if (RiScreenBufferGetScanRGBFloat(b, r, ring[r % 3].data()) != 0) error(684);
    };
    RtStatus st = 0;
    load(0);
    if (rows > 1) load(1);
    for (RtNat32 r = 0; r < rows; ++r) {
        // Neighbours are clipped at the window edge, not repeated: a corner pixel averages 4
        // colours, an edge pixel 6 and an inner one 9. This is why count is accumulated rather
        // than fixed.
        const RtNat32 ra = r > 0 ? r - 1 : 0, rb = r + 1 < rows ? r + 1 : r;
        const std::vector<RtDouble> &cur = ring[r % 3];
        for (RtNat32 x = 0; x < n; ++x) {
            const RtNat32 xa = x > 0 ? x - 1 : 0, xb = x + 1 < n ? x + 1 : x;
            // S is the sum of the colours and E the sum of their squared norms, which is enough to
            // get the variance without a second walk over the neighbours.
            double S[3] = {0, 0, 0}, E = 0;
            double count = 0;
            for (RtNat32 yy = ra; yy <= rb; ++yy) {
                const std::vector<RtDouble> &row = ring[yy % 3];
                for (RtNat32 xx = xa; xx <= xb; ++xx) {
                    const double *c = &row[(size_t)xx * 3];
                    S[0] += c[0], S[1] += c[1], S[2] += c[2];
                    E += norm2(c);
                    count += 1;
                }
            }
            // Variance as (n E - |S|^2) / n^2. With three white and six black neighbours this is
            // (9 * 3 - 9) * 2.415 / 81, about 0.537. For the default threshold of 0.1 the limit is
            // 0.01, so the same edge is marked once its step exceeds about 0.137 of white.
            const double variance = (count * E - norm2(S)) / (count * count);
            if (updateStencil && variance > limit) {
                const RtNat32 byte = stencilAt(b, w.x0 + x, w.y0 + r);
                // The bits are ORed in, so marks already present in the byte survive a second seed
                // pass.
                setStencil(b, w.x0 + x, w.y0 + r, byte | 0xB0u);
            }
            double *o = &out[(size_t)x * 3];
            // Start from the old colour: the conversion to HSV below reads it from o and
            // overwrites it there.
            std::memcpy(o, &cur[(size_t)x * 3], 3 * sizeof(double));
            if (updateRgb) {
                // Rounding can push the variance of a flat area slightly below zero, and the
                // square root of that would be NaN.
                const double sd = std::sqrt(std::max(variance, 0.0));
                RtDouble hsv[3];
                if (RI_STATUS_FAILED(RiColourRGBFloatToHSV(o, hsv))) {
                    // Without a hue and saturation to keep, the deviation is shown as a plain
                    // grey.
                    o[0] = o[1] = o[2] = sd;
                } else {
                    // Hue and saturation stay and only the brightness becomes the deviation, so
                    // edges light up in their own colour and flat areas go black.
                    hsv[2] = sd;
                    RiColourHSVToRGBFloat(hsv, o);
                }
            }
        }
        // Row r can be overwritten now because the ring still holds its old colours for row r + 1.
        // Reading the buffer again instead would mix results into the next variance.
        if (updateRgb && RiScreenBufferSetScanRGBFloat(b, r, out.data()) != 0) error(685);
        // The row two ahead replaces row r - 1, which no later pixel needs.
        if (r + 2 < rows) load(r + 2);
    }
    // The result is displayed only when the module state exists and is not quiet; the pass itself
    // also works without that state.
    if (s && !s->quiet) {
        if (updateRgb) showPlane(b, false);
        if (updateStencil) showPlane(b, true);
    }
    return st;
}

} // extern "C"

// ---- Propagation -----------------------------------------------------------------------

namespace post {

namespace {

// One entry of the sample pattern. The offsets, count and threshold are worked out once in setUp
// and shared by all pixels; colour, row and column are overwritten each time reshade uses the
// entry.
struct Sample {
    RtDouble colour[3];
    RtInt32 row, column;
    RtDouble offsetY, offsetX;
    RtNat32 count;
    RtDouble threshold;
    RtDouble world[3];
};

// Fetches a view parameter as an untyped pointer, or null when it is not available. The caller
// must cast it to the type that belongs to the number.
const void *viewParameter(RtNat32 number) {
    RtData d{};
    return RiViewParamGet(number, &d) == 0 ? d.u.ptr : nullptr;
}

// State and steps of the propagation. After setUp, job scans the window for starting pixels, flood
// grows a run from each one through reshade, and queueRow marks pixels for the scan to find later.
// The stencil byte carries all progress between these steps, so its bits decide what is shaded
// again and when the work ends.
struct Propagation {
    RtPostprocessState *s;
    RtScreenBuffer *b;
    FfaaParams p;
    RtScreenBufferWindow w{};
    // The row job is currently scanning. flood compares its own row with it to decide how far it
    // may spread.
    RtInt32 scanRow = 0;
    // Cleared at the start of each job and set by queueRow; RiFfaaPropagate runs another pass for
    // as long as it comes back true.
    bool anotherPass = false;
    // View values.
    bool perspective = false;
    // H and V span the whole image, so H / width and V / height are the steps from one pixel to
    // the next. base is the first pixel's position, relative to the eye in perspective.
    RtDouble eye[3]{}, origin[3]{}, H[3]{}, V[3]{}, dir[3]{}, base[3]{};
    // width and height are the view's resolution, while imageHeight is the height of the buffer,
    // filled in by RiFfaaPropagate as the row limit for queueRow.
    RtNat32 width = 1, height = 1, imageHeight = 1;
    RtDouble nearD = -1e20, farD = 1e20, t = 0;
    std::vector<Sample> samples;
    // Addresses of shader globals, looked up in setUp. A lookup may give null, so reshade tests
    // each pointer before using it.
    RtInt32 *gxp = nullptr, *gyp = nullptr;
    RtDouble *gxi = nullptr, *gyi = nullptr, *gunitI = nullptr;
    void **gpoly = nullptr;

    // Gathers the view and builds the sample pattern. It answers false when a needed parameter is
    // missing or the resolution has a zero side, which would be divided by below. Parameter 41 is
    // optional.
    bool setUp() {
        const auto *res = static_cast<const RtNat32 *>(viewParameter(12));
        const auto *kind = static_cast<const RtEnum *>(viewParameter(11));
        const auto *p27 = static_cast<const RtDouble *>(viewParameter(27));
        const auto *p28 = static_cast<const RtDouble *>(viewParameter(28));
        const auto *p36 = static_cast<const RtDouble *>(viewParameter(36));
        const auto *p39 = static_cast<const RtDouble *>(viewParameter(39));
        const auto *p41 = static_cast<const RtDouble *>(viewParameter(41));
        if (!res || !kind || !p27 || !p28 || !p36 || !p39 || !res[0] || !res[1]) return false;
        width = res[0], height = res[1];
        perspective = *kind == 2;
        for (int k = 0; k < 3; ++k) {
            origin[k] = p27[k], H[k] = p28[k], V[k] = p28[3 + k], eye[k] = p36[k], dir[k] = p39[k];
            // In perspective, base is a vector from the eye, ready to be normalised into a ray
            // direction. Otherwise dir is subtracted here and added back to the start point in
            // reshade, so those rays start on the image plane.
            base[k] = perspective ? origin[k] - eye[k] : origin[k] - dir[k];
        }
        if (perspective) {
            // The far limit must reach past the image plane, so the largest distance from the eye
            // to its four corners sets the minimum. Parameter 41 can raise it, and without that
            // parameter it becomes practically unlimited.
            nearD = 0.001;
            double far = 0;
            for (int cy = 0; cy < 2; ++cy)
                for (int cx = 0; cx < 2; ++cx) {
                    double d2 = 0;
                    for (int k = 0; k < 3; ++k) {
                        const double c = origin[k] + cx * H[k] + cy * V[k] - eye[k];
                        d2 += c * c;
                    }
                    far = std::max(far, std::sqrt(d2));
                }
            farD = 0.001 + std::max(far, p41 ? *p41 : 1e20);
        }
        RtData threshold{};
        // A missing control counts as threshold 0. The first sample then already meets its limit
        // of 0, so each pixel that is shaded again is taken as differing.
        t = controlGet(CONTROL_RAY_THRESHOLD, &threshold) ? threshold.u.d : 0;
        // Higher sensitivity lowers the threshold: 0.2 with the default 4 becomes 0.05. A
        // sensitivity of 0 leaves it undivided.
        if (p.sensitivity > 0) t /= p.sensitivity;
        gxp = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("xp"));
        gyp = static_cast<RtInt32 *>(RiShaderFindGlobalAddress("yp"));
        gxi = static_cast<RtDouble *>(RiShaderFindGlobalAddress("xi"));
        gyi = static_cast<RtDouble *>(RiShaderFindGlobalAddress("yi"));
        gunitI = static_cast<RtDouble *>(RiShaderFindGlobalAddress("unitI"));
        gpoly = static_cast<void **>(RiShaderFindGlobalAddress("poly"));
        samples.assign((size_t)p.samples, Sample{});
        // The pattern starts with no offset. With radices 2 and 3 the (x, y) offsets in pixels are
        // (0, 0), (1/2, 1/3), (1/4, 2/3), (3/4, 1/9) and so on.
        double hx = 0, hy = 0;
        for (RtInt32 k = 0; k < p.samples; ++k) {
            Sample &e = samples[(size_t)k];
            e.offsetY = hy / height, e.offsetX = hx / width;
            e.count = (RtNat32)k + 1;
            // reshade compares n E - |S|^2, which is n^2 times the variance, so the limit is
            // scaled by n^2 too and no division is needed there. For n = 4 and t = 0.05 it is 0.2
            // squared, or 0.04.
            e.threshold = ((k + 1) * t) * ((k + 1) * t);
            // The same offset as a world-space vector along the image axes, so that placing a
            // sample costs one addition per coordinate.
            for (int c = 0; c < 3; ++c) e.world[c] = hy * V[c] / height + hx * H[c] / width;
            hx = RiHaltonNext((RtNat32)p.xRadix, hx);
            hy = RiHaltonNext((RtNat32)p.yRadix, hy);
        }
        return true;
    }

    // Shades a pixel at most once and tells whether its samples differ. The return value is the
    // byte from before the call, with only the differs bit added: a missing done bit tells flood
    // that the pixel was new. Returning the stored byte instead would make each new pixel look
    // visited.
    RtNat32 reshade(RtNat32 x, RtNat32 y) {
        const RtNat32 byte = stencilAt(b, x, y);
        if (byte & RI_FFAA_DONE) return byte;
        bool differs = false;
        // With keepSeed, seed pixels keep their present colour. They skip the sampling but are
        // still stamped done below.
        if (!(p.keepSeed && (byte & RI_FFAA_SEED))) {
            if (gyp) *gyp = (RtInt32)y;
            if (gxp) *gxp = (RtInt32)x;
            const double cy = (y + 0.5) / height, cx = (x + 0.5) / width;
            double pixelBase[3];
            for (int k = 0; k < 3; ++k) pixelBase[k] = base[k] + y * V[k] / height + x * H[k] / width;
            double S[3] = {0, 0, 0}, E = 0;
            RtInt32 taken = 0;
            for (RtInt32 k = 0; k < p.samples; ++k) {
                const RtInt32 remaining = p.samples - k;
                // Stops once no difference has shown and no more than earlyOut samples remain.
                // With 32 samples and earlyOut 24, a uniform pixel ends after 8; a pixel that has
                // differed takes all 32. earlyOut must be below the sample count or nothing is
                // sampled.
                if (!(p.earlyOut < remaining || differs)) break;
                Sample &e = samples[(size_t)k];
                if (gyi) *gyi = cy + e.offsetY;
                if (gxi) *gxi = cx + e.offsetX;
                double point[3], start[3], direction[3];
                for (int c = 0; c < 3; ++c) point[c] = pixelBase[c] + e.world[c];
                if (perspective) {
                    const double len = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
                    // The guard avoids dividing by zero when the sample point coincides with the
                    // eye.
                    for (int c = 0; c < 3; ++c) direction[c] = len > 0 ? point[c] / len : 0, start[c] = eye[c];
                } else {
                    for (int c = 0; c < 3; ++c) direction[c] = dir[c], start[c] = point[c] + dir[c];
                }
                if (gunitI) std::memcpy(gunitI, direction, sizeof direction);
                // The current polygon is put aside while the ray is shaded, so the trace starts
                // without one, and is put back afterwards.
                void *poly = gpoly ? *gpoly : nullptr;
                if (gpoly) *gpoly = nullptr;
                // Cleared first, so a ray that leaves the colour untouched adds black and not the
                // sample of an earlier pixel.
                e.colour[0] = e.colour[1] = e.colour[2] = 0;
                RiRayTraceShadeSegment(e.colour, 5, start, direction, nearD, farD, 1.0);
                if (gpoly) *gpoly = poly;
                e.row = (RtInt32)y, e.column = (RtInt32)x;
                for (int c = 0; c < 3; ++c) S[c] += e.colour[c];
                E += norm2(e.colour);
                taken = k + 1;
                // Tested after every sample against the limit for that many samples, and once true
                // it stays true. For t above 0 a single sample cannot trigger it, since E - |S|^2
                // is then 0.
                if (!differs && taken * E - norm2(S) >= e.threshold) differs = true;
            }
            // The mean of the samples replaces the old colour. When none were taken the pixel
            // keeps what it had, and there is no division by zero.
            if (taken > 0) {
                RtData c{};
                c.type = RI_TYPE_COLOUR;
                for (int k = 0; k < 3; ++k) c.u.dv[k] = S[k] / taken;
                if (RiScreenBufferSetPixel(b, RI_SCREEN_BUFFER_PLANE_COLOUR, x, y, &c) != 0) error(685);
            }
        }
        RtNat32 now = byte | RI_FFAA_DONE;
        if (differs) now |= RI_FFAA_DIFFERS;
        setStencil(b, x, y, now);
        return differs ? byte | RI_FFAA_DIFFERS : byte;
    }

    // Marks the columns a to c of a row for the scan to pick up, instead of flooding into that row
    // at once.
    void queueRow(RtInt32 row, RtInt32 a, RtInt32 c) {
        if (row <= 0 || row >= (RtInt32)imageHeight) return;
        for (RtInt32 x = a; x <= c; ++x) {
            const RtNat32 byte = stencilAt(b, (RtNat32)x, (RtNat32)row);
            // Pixels that are seeds, already shaded or known to differ are left alone, since the
            // write below replaces the whole byte and would wipe those marks.
            if (byte & (RI_FFAA_SEED | RI_FFAA_DONE | RI_FFAA_DIFFERS)) continue;
            // In a thread's copy of the state, the shared busy word is raised just for the
            // duration of the stencil write.
            if (s->threadCopy && s->stencilBusy) *s->stencilBusy = 1;
            setStencil(b, (RtNat32)x, (RtNat32)row, RI_FFAA_QUEUED);
            if (s->threadCopy && s->stencilBusy) *s->stencilBusy = 0;
            anotherPass = true;
        }
    }

    // Floods a row one column at a time, each as its own span, because the row may hold several
    // separate runs. It stops at the first failure or interrupt.
    RtStatus floodRow(RtInt32 row, RtInt32 a, RtInt32 c, RtInt32 parentRow, RtInt32 pa, RtInt32 pc) {
        RtStatus st = 0;
        for (RtInt32 x = a; x <= c && !RI_STATUS_FAILED(st) && !(st & RI_INTERRUPTED); ++x)
            st |= flood(row, x, x, parentRow, pa, pc);
        return st;
    }

    // Floods from the span [a, b] of row r; the parent span lies on parentRow.
    RtStatus flood(RtInt32 r, RtInt32 a, RtInt32 c, RtInt32 parentRow, RtInt32, RtInt32) {
        const RtInt32 x0 = (RtInt32)w.x0, x1 = (RtInt32)w.x1;
        // 1. The run: right from c, then left from a. Growth to the right
        // reaches the region's last column as growth to the left reaches
        // its first.
        RtNat32 flags = reshade((RtNat32)c, (RtNat32)r);
        const RtNat32 first = flags;
        // Stays true only if every pixel touched, including the ones that end the run, had been
        // shaded before this call.
        bool visitedBefore = (first & RI_FFAA_DONE) != 0;
        RtNat32 last = first;
        RtInt32 right = c;
        // The pixel that stops the growth is shaded as well and belongs to the span. If columns 10
        // to 12 differ and 13 does not, a start at 10 ends with right = 13, so the neighbouring
        // rows are tried one column beyond the feature.
        while ((last & RI_FFAA_DIFFERS) && right < x1) {
            ++right;
            last = reshade((RtNat32)right, (RtNat32)r);
            // Combining only the differing pixels means the done bit survives in flags only when
            // all of them were already done.
            if (last & RI_FFAA_DIFFERS) flags &= last;
            if (!(last & RI_FFAA_DONE)) visitedBefore = false;
        }
        RtInt32 left = a;
        // For a one-pixel span the first answer is reused. A second reshade would find the done
        // bit just stored and report the pixel as visited.
        last = a == c ? first : reshade((RtNat32)a, (RtNat32)r);
        if (a != c && (last & RI_FFAA_DIFFERS)) flags &= last;
        while ((last & RI_FFAA_DIFFERS) && left > x0) {
            --left;
            last = reshade((RtNat32)left, (RtNat32)r);
            if (last & RI_FFAA_DIFFERS) flags &= last;
            if (!(last & RI_FFAA_DONE)) visitedBefore = false;
        }
        // 2. Interrupts.
        if (!(flags & RI_FFAA_DONE)) {
            // Polled when the run contains newly shaded work; runs that are merely revisited skip
            // the cost.
            if (interrupted(s) || (s->interruptWord && (*s->interruptWord & RI_INTERRUPTED))) return RI_INTERRUPTED;
        }
        // 3. A run that does not differ ends here.
        if (!(flags & RI_FFAA_DIFFERS)) return 0;
        // 4. Neighbouring rows.
        const bool onScan = r == scanRow;
        // A run spreads from the scan row itself, or from an earlier row if it brought something
        // new. Rows after the scan row are shaded but do not spread further, and already visited
        // earlier rows end here, which keeps the recursion from bouncing between two rows for
        // ever.
        if (!onScan && !(r < scanRow && !visitedBefore)) return 0;
        const RtInt32 y0 = (RtInt32)w.y0, y1 = (RtInt32)w.y1;
        RtStatus st = 0;
        // The row the flood came from is tried first, as this run may reach past the ends of the
        // parent's span. A start from job names its own row as parent and takes the other branch,
        // going to r + 1 first.
        if (parentRow == r - 1) {
            if (r - 1 >= y0) st |= floodRow(r - 1, left, right, r, left, right);
            else queueRow(r - 1, left, right);
            // Rows that are not flooded directly are queued. If the scan has yet to reach them it
            // finds the marks in this same pass; otherwise they wait for the next one.
            if (r > scanRow || r + 1 >= y1) queueRow(r + 1, left, right);
            else st |= floodRow(r + 1, left, right, r, left, right);
        } else {
            if (r + 1 < y1) st |= floodRow(r + 1, left, right, r, left, right);
            else queueRow(r + 1, left, right);
            if (r - 1 >= y0) st |= floodRow(r - 1, left, right, r, left, right);
            else queueRow(r - 1, left, right);
        }
        return st;
    }

    // One pass over the window in scan order. The stencil is read afresh at each pixel, so marks
    // set by floods earlier in the pass take effect ahead of the scan. A failure or interrupt
    // leaves at once, without the closing display.
    RtStatus job() {
        RtStatus st = 0;
        anotherPass = false;
        progressPercent(7, 0);
        if (!p.quiet) {
            showPlane(b, true);
            showPlane(b, false);
        }
        double percent = 0;
        for (RtNat32 y = w.y0; y <= w.y1; ++y) {
            scanRow = (RtInt32)y;
            for (RtNat32 x = w.x0; x <= w.x1; ++x) {
                const RtNat32 byte = stencilAt(b, x, y);
                // A flood starts from a queued pixel, or from a seed that also carries the differs
                // bit; other marked pixels are passed over.
                if ((byte & RI_FFAA_QUEUED) || ((byte & RI_FFAA_SEED) && (byte & RI_FFAA_DIFFERS))) {
                    st |= flood((RtInt32)y, (RtInt32)x, (RtInt32)x, (RtInt32)y, (RtInt32)x, (RtInt32)x);
                    if (p.dumpEachStage && !p.quiet) {
                        showPlane(b, true);
                        showPlane(b, false);
                    }
                    if (RI_STATUS_FAILED(st) || (st & RI_INTERRUPTED)) return st;
                }
            }
            // Without a dump after each flood, the planes are shown when the row number is a
            // multiple of the feedback rate: 0, 16, 32 for a rate of 16.
            if (!p.dumpEachStage && p.feedback > 0 && y % (RtNat32)p.feedback == 0 && !p.quiet) {
                showPlane(b, true);
                showPlane(b, false);
            }
            // Each row adds an equal share, 0.5 percent in a window of 200 rows.
            percent += 100.0 / (w.y1 - w.y0 + 1);
            progressPercent(7, percent);
            if (interrupted(s)) return st | RI_INTERRUPTED;
        }
        if (!p.quiet) {
            showPlane(b, true);
            showPlane(b, false);
        }
        return st;
    }
};

} // namespace

} // namespace post

// Runs the propagation on the current buffer, on the calling thread. The y radix comes before the
// x radix here, whereas FfaaParams takes x first, so the two must be swapped when the structure is
// filled.
extern "C" RtStatus RiFfaaPropagate(RtInt32 samples, RtInt32 earlyOut, RtDouble relativeSensitivity, RtInt32 yRadix,
                                    RtInt32 xRadix, RtBoolean keepSeed, RtBoolean quiet, RtBoolean dumpEachStage,
                                    RtInt32 feedback) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    RtScreenBuffer *b = RiScreenBufferGet();
    // Values that would break the loops are replaced: at least 1 sample, radix 0 becomes 2 for x
    // and 3 for y, and the feedback rate is at least 1 because job uses it as a divisor. A radix
    // of 1 leaves that axis without offsets.
    Propagation prop{s, b, FfaaParams{samples < 1 ? 1 : samples, earlyOut, relativeSensitivity,
                                      xRadix == 0 ? 2 : xRadix, yRadix == 0 ? 3 : yRadix, keepSeed, quiet,
                                      dumpEachStage, feedback < 1 ? 1 : feedback}};
    // 1. Window, multithreading off, job source.
    if (!b || RiScreenBufferGetSubImage(b, &prop.w) != 0) {
        error(687);
        prop.w = {1, 0, 1, 0};
        return REFUSED;
    }
    RtData enabled{};
    // The control is changed and later put back only if its old value could be read.
    const bool haveEnabled = controlGet(CONTROL_MT_ENABLED, &enabled);
    if (haveEnabled) controlSet(CONTROL_MT_ENABLED, word(RI_TYPE_BOOLEAN, 0));
    RtData kind{};
    const RtNat32 regionKind = controlGet(CONTROL_MT_REGION_KIND, &kind) ? kind.u.n32 : 0;
    RtMultiThreadJobSource *source =
        regionKind == 1 ? RiMultiThreadRegionJobsCreateAlt(prop.w.x0, prop.w.x1, prop.w.y0, prop.w.y1)
                        : RiMultiThreadRegionJobsCreate(prop.w.x0, prop.w.x1, prop.w.y0, prop.w.y1);
    // Only the multithreading control has been changed so far, so it is all that has to be undone
    // here.
    if (!source) {
        if (haveEnabled) controlSet(CONTROL_MT_ENABLED, enabled);
        return NO_MEMORY;
    }
    // 2. Execute id, shading, dispatch.
    RtNat32 executing = 0;
    RiExecuteGet(&executing);
    RiExecuteSet(RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING);
    RtStatus st = RiShadingInitialiseImage(2);
    st |= RiMultiThreadBegin(source);
    // Publishes the cleaned-up parameters in the module state, not the values as passed in.
    s->ffaa = prop.p;
    // 3. and 4. The worker on the calling thread, pass after pass while
    // pixels were queued.
    RtNat32 w = 0, h = 0;
    bufferSize(b, &w, &h);
    prop.imageHeight = h;
    // A missing stencil plane or a failed start skips the work but not the closing steps, which
    // have to undo the beginning in either case.
    if ((bufferPlanes(b) & RI_SCREEN_BUFFER_PLANE_STENCIL) && !RI_STATUS_FAILED(st)) {
        st |= RiShadingInitialiseThread(nullptr);
        if (prop.setUp()) {
            do {
                st |= prop.job();
            } while (prop.anotherPass && !RI_STATUS_FAILED(st) && !(st & RI_INTERRUPTED));
        }
        RiShadingTerminateThread();
    }
    // 5. Close.
    RiMultiThreadEnd();
    RiShadingTerminateImage();
    RiExecuteSet(executing);
    // Destroyed only after RiMultiThreadEnd, since RiMultiThreadBegin was given this source.
    RiMultiThreadJobSourceDestroy(source);
    if (haveEnabled) controlSet(CONTROL_MT_ENABLED, enabled);
    return st;
}

// ---- The compiled shaders and "Feature Following" -------------------------------------------

namespace post {

namespace {

RtData *argument(RtShaderArgBlock *b, RtNat32 position) { return sl::parameter(b, position); }

// A missing argument reads as 0, which the callers then raise or clamp into range.
RtInt32 intArg(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = argument(b, position);
    return d ? d->u.i32 : 0;
}

void setUniform(RtShaderArgBlock *b, RtNat32 position, RtInt32 value) {
    if (RtData *u = sl::uniformValue(b, position)) {
        u->type = RI_TYPE_INT32;
        u->u.i32 = value;
    }
}

// The uniforms both entries derive from "Bi" and "Bo": width, height and the
// plane mask (at positions first .. first + 2).
RtStatus bufferUniforms(RtShadingGlobals *, RtShaderArgBlock *b, RtNat32 first) {
    // Both globals must exist, as their addresses are followed without a test; FFAA_GLOBALS
    // declares them for both shaders.
    auto *bi = static_cast<RtScreenBuffer *>(*static_cast<void **>(RiShaderFindGlobalAddress("Bi")));
    auto *bo = static_cast<RtScreenBuffer *>(*static_cast<void **>(RiShaderFindGlobalAddress("Bo")));
    RtStatus st = 0;
    RtNat32 width = 0, height = 0;
    if (!bufferSize(bi, &width, &height)) {
        error(753);
        st |= REFUSED;
    }
    setUniform(b, first, (RtInt32)width);
    setUniform(b, first + 1, (RtInt32)height);
    RtBitfield mask = 0;
    if (RiScreenBufferCheckContents(bi, &mask) != 0) {
        error(753);
        // Problems are collected rather than returned at once, so the uniforms are set on every
        // path and one call can report faults of both buffers.
        st |= REFUSED;
    } else if (!(mask & 9u)) {
        error(695);
        st |= REFUSED;
    }
    RtBitfield outMask = 0;
    if (RiScreenBufferCheckContents(bo, &outMask) != 0) {
        error(753);
        st |= REFUSED;
    } else {
        // Only planes present in both buffers count. Mask 9 is colour and stencil, and at least
        // one of them must be shared.
        mask &= outMask;
        if (!(mask & 9u)) {
            error(695);
            st |= REFUSED;
        }
    }
    setUniform(b, first + 2, (RtInt32)mask);
    return st;
}

// Statuses are gathered in passStatus while the entry itself returns 0. The fallbacks for missing
// arguments repeat the declared defaults: 0.1, colours off, stencil on.
RtStatus seedEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    RtPostprocessState *s = state();
    if (!s) return 0;
    s->passStatus |= bufferUniforms(g, b, 0);
    const RtData *threshold = argument(b, 0), *rgb = argument(b, 1), *stencil = argument(b, 2);
    s->passStatus |= RiFfaaSeedPass(threshold ? threshold->u.d : 0.1, rgb ? rgb->u.n32 : 0,
                                    stencil ? stencil->u.n32 : 1);
    return 0;
}

RtStatus propagatorEntry(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    RtPostprocessState *s = state();
    if (!s) return 0;
    const RtInt32 samples = std::max(intArg(b, 0), 1);
    const RtInt32 feedback = std::max(intArg(b, 7), 1);
    // Keeping early out below the sample count guarantees one sample per shaded pixel. With 32
    // samples, a value of 40 becomes 31 and a uniform pixel takes exactly one.
    const RtInt32 early = std::clamp(intArg(b, 1), 0, samples - 1);
    setUniform(b, 0, samples);
    setUniform(b, 1, feedback);
    setUniform(b, 2, early);
    s->passStatus |= bufferUniforms(g, b, 3);
    // Both callbacks are needed, since the propagation is bracketed by them; with one missing,
    // nothing is started and the status says so.
    const RtFunc initialise = RiCallBackGet(0x880001u), terminate = RiCallBackGet(0x880002u);
    RtStatus st;
    if (initialise && terminate) {
        reinterpret_cast<RtStatus (*)(void)>(initialise)();
        const RtData *sens = argument(b, 2), *keep = argument(b, 5), *dump = argument(b, 6);
        // Positions 3 and 4 are y radix and x radix, in the order the parameters of
        // RiFfaaPropagate expect.
        st = RiFfaaPropagate(samples, early, sens ? sens->u.d : 4.0, intArg(b, 3), intArg(b, 4),
                             keep ? keep->u.n32 : 0, s->quiet, dump ? dump->u.n32 : 0, feedback);
        reinterpret_cast<RtStatus (*)(void)>(terminate)();
    } else {
        st = RI_NO_HANDLER;
    }
    s->passStatus |= st;
    return 0;
}

RtStatus emptyUpdate(RtShaderArgBlock *) { return 0; }

const RtBitfield FFAA_FLAGS[8] = {0, 0, 4, 0x440013u, 0, 0, 0, 0};
const char *const FFAA_GLOBALS[] = {"Bi", "Bo"};

// Fills the descriptor common to both shaders, with the same entry in the first two slots. The
// default mode is then set on the registered prototype, so it is skipped if the definition left
// none to be found.
RtStatus defineFfaa(RtShaderVersionHeader *identity, const char *name, const sl::Arg *args, RtNat32 argCount,
                    const sl::Arg *uniforms, RtNat32 uniformCount, sl::ShadeSlot entry) {
    sl::Shader d{};
    d.identity = identity;
    d.shaderClass = RI_SHADER_CLASS_POSTPROCESS;
    d.name = name;
    d.args = args;
    d.argCount = argCount;
    d.uniforms = uniforms;
    d.uniformCount = uniformCount;
    d.globals = FFAA_GLOBALS;
    d.globalCount = 2;
    d.defaultFlags = FFAA_FLAGS;
    d.entries = sl::Entries{entry, entry, nullptr, nullptr, (RtFunc)emptyUpdate, nullptr, nullptr, nullptr, nullptr};
    d.shadeSlots = true;
    const RtStatus st = sl::define(d);
    if (RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_POSTPROCESS, name)) {
        RtData mode{};
        mode.type = RI_TYPE_INT32;
        mode.u.i32 = 0x440013;
        RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &mode);
    }
    return st;
}

} // namespace

} // namespace post

extern "C" {

RtStatus RiShaderDefinePostprocessFfaaSeed(void) {
    using namespace sl;
    // These are static because the descriptor holds pointers to the identity and the tables, which
    // have to outlive this call.
    static RtShaderVersionHeader identity;
    // The order is fixed: seedEntry reads threshold, update rgb and update stencil by position.
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_FLOAT, "threshold", real(0.1), 22, atLeast(0)),
        own(KIND_USER, RI_TYPE_BOOLEAN, "update rgb", integer(RI_TYPE_BOOLEAN, 0), 23),
        own(KIND_USER, RI_TYPE_BOOLEAN, "update stencil", integer(RI_TYPE_BOOLEAN, 1), 24),
    };
    static const Arg uniforms[] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 0),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 2),
    };
    return defineFfaa(&identity, "ffaa seed", args, 3, uniforms, 3, seedEntry);
}

RtStatus RiShaderDefinePostprocessFfaaPropagator(void) {
    using namespace sl;
    // Takes the argument by value, so it returns a changed copy whose flags are replaced, not
    // combined.
    auto withExtra = [](Arg a, RtEnum extra) {
        a.flags = extra;
        return a;
    };
    static RtShaderVersionHeader identity;
    // propagatorEntry reads these by position, so a new argument belongs at the end. Zero is
    // accepted for the counts and radices and is replaced later by a usable value.
    static const Arg args[] = {
        own(KIND_USER, RI_TYPE_INT32, "halton samples", integer(RI_TYPE_INT32, 32), 22, between(0, 1000000)),
        own(KIND_USER, RI_TYPE_INT32, "early out", integer(RI_TYPE_INT32, 1), 23, between(0, 1000000)),
        own(KIND_USER, RI_TYPE_FLOAT, "relative sensitivity", real(4.0), 24, atLeast(0)),
        own(KIND_USER, RI_TYPE_INT32, "y radix", integer(RI_TYPE_INT32, 3), 25, between(0, 1000000)),
        withExtra(own(KIND_USER, RI_TYPE_INT32, "x radix", integer(RI_TYPE_INT32, 2), 26, between(0, 1000000)), 128),
        own(KIND_USER, RI_TYPE_BOOLEAN, "keep seed", integer(RI_TYPE_BOOLEAN, 0), 27),
        own(KIND_USER, RI_TYPE_BOOLEAN, "dump each stage", integer(RI_TYPE_BOOLEAN, 0), 28),
        own(KIND_USER, RI_TYPE_INT32, "feedback rate", integer(RI_TYPE_INT32, 16), 29, between(0, 1000000)),
    };
    // The first three take samples, feedback rate and early out; the last three are width, height
    // and plane mask from bufferUniforms.
    static Arg uniforms[6] = {
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 0, 23000464),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 1),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 2),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 3),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 4),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_INT32, "Unnamed", 5),
    };
    return defineFfaa(&identity, "ffaa propagator", args, 8, uniforms, 6, propagatorEntry);
}

// Ray traces the picture and then runs the seed and propagation shaders over it as a temporary
// post-process list. Everything it borrows (state, target, ray flags, added planes) is recorded
// first, and after step 2 there is no early return, so the restoring steps at the end run on
// failure too.
RtStatus RiPostprocessFeatureFollowing(void) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    // 1. Keep the buffer, the list and the context.
    progress(7, 3);
    RtScreenBuffer *kept = RiScreenBufferGet();
    RtGenericReference *keptList = s->list;
    // A copy of the whole state, so the execute ids and the list changed below come back with one
    // assignment.
    const RtPostprocessState keptState = *s;
    RtData keptRayFlags{};
    const bool haveRayFlags = controlGet(CONTROL_RAY_FLAGS, &keptRayFlags);
    // 2. The buffer with colour and stencil planes.
    RtStatus st = 0;
    RtScreenBuffer *buffer = kept;
    bool created = false, stencilAdded = false;
    if (!buffer) {
        buffer = RiScreenBufferCreate();
        if (!buffer || RI_STATUS_FAILED(RiScreenBufferAllocateData(buffer, 9u))) {
            if (buffer) RiScreenBufferDestroy(buffer);
            buffer = nullptr;
            st |= NO_MEMORY;
        } else {
            created = true;
        }
    } else {
        const RtBitfield planes = bufferPlanes(buffer);
        if (!(planes & RI_SCREEN_BUFFER_PLANE_COLOUR))
            st |= RiScreenBufferAllocateData(buffer, RI_SCREEN_BUFFER_PLANE_COLOUR);
        if (!(planes & RI_SCREEN_BUFFER_PLANE_STENCIL)) {
            const RtStatus a = RiScreenBufferAllocateData(buffer, RI_SCREEN_BUFFER_PLANE_STENCIL);
            st |= a;
            // Remembered so that only a stencil plane added here is removed at the end; a plane
            // the caller already had stays with its contents.
            stencilAdded = !RI_STATUS_FAILED(a);
        }
    }
    // 3. The two passes as the post-process list.
    RtGenericReference *list = nullptr;
    RtShader *seed = nullptr, *propagator = nullptr;
    if (!RI_STATUS_FAILED(st)) {
        st |= RiScreenBufferSet(buffer);
        propagator = RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "ffaa propagator");
        seed = propagator ? RiShaderCreate(RI_SHADER_CLASS_POSTPROCESS, "ffaa seed") : nullptr;
        if (seed && propagator) {
            RtGenericReference *first = RiShaderReferenceCreate(seed);
            RtGenericReference *second = first ? RiShaderReferenceCreate(propagator) : nullptr;
            if (second) {
                // The seed comes first in the list, because the propagation starts from the marks
                // it leaves in the stencil.
                list = RiShaderReferenceAppend(first, second);
            } else if (first) {
                // Only the reference goes here; the shaders are destroyed below, where the case of
                // no list is handled as a whole.
                RiShaderReferenceDestroy(first, 0);
            }
        }
        if (!list) {
            if (seed) RiShaderDestroy(seed);
            if (propagator) RiShaderDestroy(propagator);
            st |= NO_MEMORY;
        } else {
            s->list = list;
        }
    }
    if (!RI_STATUS_FAILED(st)) {
        // 4. The full ray tracer's flags for the pass; multithreading off.
        controlSet(CONTROL_RAY_FLAGS, word(RI_TYPE_BITFIELD, 8));
        RtData enabled{};
        const bool haveEnabled = controlGet(CONTROL_MT_ENABLED, &enabled);
        // Put back right after the run, and only if the old value could be read.
        if (haveEnabled) controlSet(CONTROL_MT_ENABLED, word(RI_TYPE_BOOLEAN, 0));
        // 5. Ray trace, then the two passes.
        s->renderExecute = EXECUTE_FULL_RAY_TRACE;
        s->postExecute = RI_EXECUTE_POSTPROCESS_FULL;
        st |= RiPostprocessRenderAndPostprocess();
        // 6. Multithreading back; the list and its shaders go.
        if (haveEnabled) controlSet(CONTROL_MT_ENABLED, enabled);
    }
    // The second argument is 1 here, unlike above, because the list now owns the only use of both
    // shaders and they go with it.
    if (list) RiShaderReferenceDestroy(list, 1);
    // 7. The context, the target and the list as they were; the ray
    // tracer's flags too.
    *s = keptState;
    if (haveRayFlags) controlSet(CONTROL_RAY_FLAGS, keptRayFlags);
    // The old target, possibly null, must be current again before a buffer created here is
    // destroyed.
    RiScreenBufferSet(kept);
    s->list = keptList;
    // 8. What step 2 added goes.
    if (stencilAdded) RiScreenBufferDeallocateData(buffer, RI_SCREEN_BUFFER_PLANE_STENCIL);
    if (created) RiScreenBufferDestroy(buffer);
    progress(7, 9);
    return st;
}

} // extern "C"
