// convert.cpp - the colour conversions: RGB to and from HLS and HSV, the
// chromaticity of a black body, bringing colours into range, and packing and
// unpacking shared-exponent (RGBE) colour words.
//
// Every function is called per pixel or per shading sample: none allocates,
// none keeps state and none checks its pointers.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quarn/ricolour.h"
#include "quarn/risystem.h"
#include "ricolour/cietable.h"

namespace {

constexpr RtStatus FAILED = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus ACHROMATIC = 2;
constexpr RtDouble UNDEFINED_HUE = -1.0;
constexpr RtInt32 DIAG_BAD_ARGUMENTS = 1877; // "%s was given missing or bad arguments"

// Reports a temperature without a black-body chromaticity; answers null.
RtDouble *refuseTemperature() {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_BAD_ARGUMENTS, RI_MODULE_COLOUR);
    RiDiagnosticString("RiColourTemperatureToXYZ");
    RiDiagnosticEnd();
    return nullptr;
}

// Hue in degrees of a chromatic colour whose largest component is mx and
// whose spread d = max - min is positive.
RtDouble hueOf(const RtDouble c[3], RtDouble mx, RtDouble d) {
    RtDouble h;
    if (c[0] == mx) h = (c[1] - c[2]) / d;
    else if (c[1] == mx) h = 2.0 + (c[2] - c[0]) / d;
    else h = 4.0 + (c[0] - c[1]) / d;
    h *= 60.0;
    if (h < 0.0) h += 360.0;
    return h;
}

// Plain comparisons: these run per pixel, and the NaN rules of fmax and
// fmin cost more than they give here.
RtDouble maxOf(const RtDouble c[3]) {
    const RtDouble m = c[0] > c[1] ? c[0] : c[1];
    return m > c[2] ? m : c[2];
}
RtDouble minOf(const RtDouble c[3]) {
    const RtDouble m = c[0] < c[1] ? c[0] : c[1];
    return m < c[2] ? m : c[2];
}

// One component of an HLS colour: h brought into range once, then the
// piecewise ramp between m1 and m2.
RtDouble hlsValue(RtDouble m1, RtDouble m2, RtDouble h) {
    if (h > 360.0) h -= 360.0;
    else if (h < 0.0) h += 360.0;
    if (h < 60.0) return m1 + (m2 - m1) * h / 60.0;
    if (h < 180.0) return m2;
    if (h < 240.0) return m1 + (m2 - m1) * (240.0 - h) / 60.0;
    return m1;
}

// The mean of the colour as the clipping operations take it.
RtDouble clipMean(const RtDouble c[3]) { return (c[0] + c[1] + c[2]) * 0.3333333333; }

void setAll(RtDouble c[3], RtDouble v) { c[0] = c[1] = c[2] = v; }

// Exponents a word can hold: E is a signed byte, and -128 marks zero.
constexpr int EXP_MIN = -128;
constexpr int EXP_MAX = 127;

} // namespace

extern "C" {

RtStatus RiColourRGBFloatToHLS(const RtDouble rgb[3], RtDouble hls[3]) {
    const RtDouble mx = maxOf(rgb), mn = minOf(rgb);
    const RtDouble l = (mx + mn) / 2.0;
    hls[1] = l;
    if (mx == mn) {
        hls[0] = UNDEFINED_HUE;
        hls[2] = 0.0;
        return 0;
    }
    const RtDouble d = mx - mn;
    hls[2] = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    hls[0] = hueOf(rgb, mx, d);
    return 0;
}

RtStatus RiColourHLSToRGBFloat(const RtDouble hls[3], RtDouble rgb[3]) {
    const RtDouble h = hls[0], l = hls[1], s = hls[2];
    if (s == 0.0) {
        setAll(rgb, l);
        return h == UNDEFINED_HUE ? 0 : FAILED;
    }
    const RtDouble m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const RtDouble m1 = 2.0 * l - m2;
    rgb[0] = hlsValue(m1, m2, h + 120.0);
    rgb[1] = hlsValue(m1, m2, h);
    rgb[2] = hlsValue(m1, m2, h - 120.0);
    return 0;
}

RtStatus RiColourRGBFloatToHSV(const RtDouble rgb[3], RtDouble hsv[3]) {
    const RtDouble mx = maxOf(rgb), mn = minOf(rgb);
    hsv[2] = mx;
    hsv[1] = mx != 0.0 ? (mx - mn) / mx : 0.0;
    if (hsv[1] == 0.0) {
        hsv[0] = UNDEFINED_HUE;
        return ACHROMATIC;
    }
    hsv[0] = hueOf(rgb, mx, mx - mn);
    return 0;
}

RtStatus RiColourHSVToRGBFloat(const RtDouble hsv[3], RtDouble rgb[3]) {
    RtDouble h = hsv[0];
    const RtDouble s = hsv[1], v = hsv[2];
    if (s == 0.0) {
        setAll(rgb, v);
        return h == UNDEFINED_HUE ? 0 : FAILED;
    }
    if (h == 360.0) h = 0.0;
    h /= 60.0;
    const RtDouble fl = std::floor(h);
    // A hue outside [0, 360) lands outside the six sectors; so does NaN.
    if (!(fl >= 0.0 && fl <= 5.0)) {
        setAll(rgb, -1.0);
        return FAILED;
    }
    const int i = (int)fl;
    const RtDouble f = h - fl;
    const RtDouble p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
    switch (i) {
    case 0: rgb[0] = v, rgb[1] = t, rgb[2] = p; break;
    case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
    case 2: rgb[0] = p, rgb[1] = v, rgb[2] = t; break;
    case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
    case 4: rgb[0] = t, rgb[1] = p, rgb[2] = v; break;
    default: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
    }
    return 0;
}

RtDouble *RiColourTemperatureToXYZ(RtDouble temperature, RtDouble xyz[3]) {
    // Planck's law needs a positive temperature: at 0 K and below (and for
    // NaN) every term is 0 or NaN and the chromaticity would be 0/0. Such a
    // temperature is refused with the bad-argument diagnostic, the answer is
    // null and xyz is left as it was. A positive temperature so low that
    // every term underflows to 0 has no chromaticity either.
    if (!(temperature > 0.0)) return refuseTemperature();
    RtDouble sx = 0.0, sy = 0.0, sz = 0.0;
    for (int row = 0; row < colour_cie::ROWS; ++row) {
        const RtDouble lambda = colour_cie::FIRST_NM + colour_cie::STEP_NM * row;
        const RtDouble l5 = lambda * lambda * lambda * lambda * lambda;
        const RtDouble m = 3.74183e-16 / (l5 * (std::exp(14387690.0 / (lambda * temperature)) - 1.0));
        sx += m * colour_cie::TABLE[row][0];
        sy += m * colour_cie::TABLE[row][1];
        sz += m * colour_cie::TABLE[row][2];
    }
    const RtDouble sum = sx + sy + sz;
    if (!(sum > 0.0) || !std::isfinite(sum)) return refuseTemperature();
    xyz[0] = sx / sum;
    xyz[1] = sy / sum;
    xyz[2] = sz / sum;
    return xyz;
}

void RiColourClipNonNegative(RtDouble rgb[3]) {
    const RtDouble m = clipMean(rgb);
    if (m <= 0.0001) {
        setAll(rgb, 0.0);
        return;
    }
    RtDouble f = 1.0;
    for (int i = 0; i < 3; ++i)
        if (rgb[i] < 0.0) f = std::fmin(f, (0.0001 - m) / (rgb[i] - m));
    for (int i = 0; i < 3; ++i) rgb[i] = m + (rgb[i] - m) * f;
}

void RiColourClip(RtDouble rgb[3]) {
    const RtDouble m = clipMean(rgb);
    if (m <= 0.0001) {
        setAll(rgb, 0.0);
        return;
    }
    if (m >= 0.9999) {
        setAll(rgb, 1.0);
        return;
    }
    RtDouble f = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (rgb[i] > 1.0) f = std::fmin(f, (0.9999 - m) / (rgb[i] - m));
        if (rgb[i] < 0.0) f = std::fmin(f, (0.0001 - m) / (rgb[i] - m));
    }
    for (int i = 0; i < 3; ++i) rgb[i] = m + (rgb[i] - m) * f;
}

RtStatus RiColourRGBFloatToRGBEInt32(const RtDouble rgb[3], RtNat32 *word) {
    RtNat32 q[3];
    int e[3];
    for (int i = 0; i < 3; ++i) {
        const RtDouble x = rgb[i];
        int ex = EXP_MIN;
        RtNat32 mant = 0;
        if (x > 0.0) {
            if (std::isinf(x)) {
                mant = 65535, ex = EXP_MAX;
            } else {
                const RtDouble m = std::frexp(x, &ex);
                mant = (RtNat32)(m * 65536.0);
            }
        }
        mant += 128; // round to the eight bits kept
        if (mant >= 65536) {
            mant >>= 1;
            ++ex;
        }
        // The exponent byte holds -128..127: a smaller value is stored as
        // zero, a larger one as the largest value a word can hold, rather
        // than letting the exponent wrap round to an unrelated value.
        if (ex < EXP_MIN) mant = 0, ex = EXP_MIN;
        else if (ex > EXP_MAX) mant = 65535, ex = EXP_MAX;
        q[i] = mant;
        e[i] = ex;
    }
    int E = e[0];
    if (e[1] > E) E = e[1];
    if (e[2] > E) E = e[2];
    RtNat32 out = (RtNat32)(E & 0xFF) << 24;
    for (int i = 0; i < 3; ++i) {
        const int shift = E + 8 - e[i];
        const RtNat32 byte = shift >= 32 ? 0u : (q[i] >> shift);
        out |= (byte & 0xFFu) << (8 * i);
    }
    *word = out;
    return 0;
}

RtStatus RiColourRGBEInt32ToRGBFloat(RtNat32 word, RtDouble rgb[3]) {
    const int E = (int)(int8_t)(RtNat8)(word >> 24);
    for (int i = 0; i < 3; ++i) rgb[i] = std::ldexp((RtDouble)((word >> (8 * i)) & 0xFFu), E - 8);
    return 0;
}

RtStatus RiColourRGBNat8ToRGBEInt32(const RtNat8 bytes[3], RtNat32 *word) {
    *word = (RtNat32)bytes[0] | (RtNat32)bytes[1] << 8 | (RtNat32)bytes[2] << 16;
    return 0;
}

RtStatus RiColourRGBEInt32ToRGBNat8(RtNat32 word, RtNat8 bytes[3]) {
    const int E = (int)(int8_t)(RtNat8)(word >> 24);
    for (int i = 0; i < 3; ++i) {
        const RtNat32 m = (word >> (8 * i)) & 0xFFu;
        RtNat32 b;
        if (E == 0) b = m;
        else if (E > 0) b = m == 0 ? 0u : (E >= 8 ? 255u : std::min<RtNat32>(255u, m << E));
        else b = -E >= 8 ? 0u : m >> -E;
        bytes[i] = (RtNat8)b;
    }
    return 0;
}

} // extern "C"
