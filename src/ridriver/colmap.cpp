// colmap.cpp - colour maps for devices that take pixel values: tables built
// once per map from the driver's own controls (multipliers, cube size, masks,
// gamma, conversion, dither amplitude), single-colour lookup, and the row
// converters (nearest, random dither, ordered dither, error diffusion with
// and without noise, grey ramp). While a map is set up the driver's
// ScanRGBNat8 slot is a converter that reduces each RGB row and hands it to
// the driver's ScanIndex.
//
// Everything acts for the driver whose operation is running (the active
// driver; its own record when the active one is the working copy).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "ridriver/imageint.h"

namespace {

// Used only for diagnostics. The three mask controls are reported by number instead of by name,
// and a control without a case gives "?", so the text passed on is not null.
const char *controlName(RtControlId id) {
    switch (id) {
    case RI_CONTROL_DRIVER_GAMMA: return "RI_CONTROL_DRIVER_GAMMA";
    case RI_CONTROL_DRIVER_CONVERSION: return "RI_CONTROL_DRIVER_CONVERSION";
    case RI_CONTROL_DRIVER_RGB_BASE: return "RI_CONTROL_DRIVER_RGB_BASE";
    case RI_CONTROL_DRIVER_RGB_SIZE: return "RI_CONTROL_DRIVER_RGB_SIZE";
    case RI_CONTROL_DRIVER_RGB_R_MULT: return "RI_CONTROL_DRIVER_RGB_R_MULT";
    case RI_CONTROL_DRIVER_RGB_G_MULT: return "RI_CONTROL_DRIVER_RGB_G_MULT";
    case RI_CONTROL_DRIVER_RGB_B_MULT: return "RI_CONTROL_DRIVER_RGB_B_MULT";
    case RI_CONTROL_DRIVER_DITHER_AMP: return "RI_CONTROL_DRIVER_DITHER_AMP";
    case RI_CONTROL_DRIVER_RGB_R_MASK: return "0x1a0023";
    case RI_CONTROL_DRIVER_RGB_G_MASK: return "0x1a0024";
    case RI_CONTROL_DRIVER_RGB_B_MASK: return "0x1a0025";
    default: return "?";
    }
}

void reportDefault(const RtDriver *d, RtControlId id, const char *text) {
    imgDiag(RI_SEVERITY_DEBUG, DIAG_COLMAP_DEFAULT, controlName(id), d->name ? d->name : "", text);
}

// The driver's answer for an integer control; false when it does not answer.
bool askInt(const RtDriver *d, RtControlId id, RtInt32 *out) {
    // The answer is zeroed first and its type checked, so a procedure that returns 0 without
    // filling it in does not pass stale stack bytes on as a value. On false *out keeps what the
    // caller put there; callers therefore preset it to their own default.
    RtData v;
    memset(&v, 0, sizeof v);
    if (!d->getControl || d->getControl(id, &v) != 0) return false;
    switch (v.type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BITFIELD:
    case RI_TYPE_BOOLEAN: *out = v.u.i32; return true;
    default: return false;
    }
}

// Both floating types are read through the double member. Infinities and NaN count as no answer,
// because they would otherwise reach the gamma and dither arithmetic and the casts to integer. As
// with askInt, *out is left alone on false.
bool askDouble(const RtDriver *d, RtControlId id, RtDouble *out) {
    RtData v;
    memset(&v, 0, sizeof v);
    if (!d->getControl || d->getControl(id, &v) != 0) return false;
    if (v.type != RI_TYPE_FLOAT && v.type != RI_TYPE_DOUBLE) return false;
    if (!std::isfinite(v.u.d)) return false;
    *out = v.u.d;
    return true;
}

// Gamma-corrected byte: (i / 255) ^ (1 / gamma) x 255 + 0.5, truncated.
RtInt32 gammaByte(RtInt32 i, double gamma) {
    // Needs gamma above 0, which gammaOrDefault ensures. With gamma 1.5 an input of 128 gives
    // 0.502 ^ 0.667 = 0.6316, times 255 is 161.06, and adding 0.5 and truncating gives 161. 0
    // stays 0 and 255 stays 255.
    double v = std::pow(i / 255.0, 1.0 / gamma) * 255.0 + 0.5;
    return v >= 255 ? 255 : (RtInt32)v;
}

inline RtInt32 clampByte(RtInt32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The integer part of a value, clamped to a byte (any amplitude is safe).
inline RtInt32 byteOf(double v) { return v <= 0 ? 0 : (v >= 255 ? 255 : (RtInt32)v); }

// ---- Lookups -------------------------------------------------------------------------------

RtNat32 lookupInt(const RtDriverImageUtils *m, const RtNat8 *rgb) {
    // Each table entry already holds gamma and multiplier, so a pixel costs three reads and two
    // additions. convertNearest repeats this sum inline; change both together.
    return (RtNat32)(m->intTable[0][rgb[0]] + m->intTable[1][rgb[1]] + m->intTable[2][rgb[2]]);
}

// Same idea for the cube, grey and mask kinds, with the base added once per pixel and not stored
// in the tables. In a cube of size 6 with multipliers 36, 6, 1 and base 0, the colour (100, 0,
// 255) gives 72 + 0 + 5 = 77.
RtNat32 lookupByte(const RtDriverImageUtils *m, const RtNat8 *rgb) {
    return (RtNat32)(m->base + m->byteTable[0][rgb[0]] + m->byteTable[1][rgb[1]] + m->byteTable[2][rgb[2]]);
}

// For channel values that a converter has already altered. They index 256-entry tables directly,
// so the caller must clamp them to 0..255 first, as convertRandom does with byteOf.
RtNat32 lookupAt(const RtDriverImageUtils *m, RtInt32 r, RtInt32 g, RtInt32 b) {
    if (m->kind == 1) return (RtNat32)(m->intTable[0][r] + m->intTable[1][g] + m->intTable[2][b]);
    return (RtNat32)(m->base + m->byteTable[0][r] + m->byteTable[1][g] + m->byteTable[2][b]);
}

// ---- Methods ---------------------------------------------------------------------------------

RtStatus rowBeginPlain(RtDriverImageUtils *m, RtInt32 length, RtInt32) {
    // Nothing is carried between rows, so noting the length is enough. The height is not used.
    m->rowLength = length;
    return 0;
}

// Also serves methods without data, whose methodData is still null from setUp's memset. The map
// itself stays allocated; release and setUp free it afterwards through freeMap.
RtStatus destroyPlain(RtDriverImageUtils *m) {
    RiDeallocate(m->methodData);
    m->methodData = nullptr;
    return 0;
}

RtStatus convertNearest(RtDriverImageUtils *m, const RtNat8 *rgb, RtInt32 *out) {
    // Comparing the function pointer picks out the maps made by buildTrueColour; the others go
    // through the pointer for each pixel.
    if (m->lookup == lookupInt) {
        // The usual table of a true-colour device, without a call a pixel.
        for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3)
            out[x] = (RtInt32)(m->intTable[0][rgb[0]] + m->intTable[1][rgb[1]] + m->intTable[2][rgb[2]]);
        return 0;
    }
    for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3) out[x] = (RtInt32)m->lookup(m, rgb);
    return 0;
}

// Grey ramp: each pixel's luminance from all three channels, as the
// single-colour lookup gives it.
RtStatus convertGrey(RtDriverImageUtils *m, const RtNat8 *rgb, RtInt32 *out) {
    for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3) out[x] = (RtInt32)lookupByte(m, rgb);
    return 0;
}

struct RandomData {
    RtDouble amplitude;
};

// One random number is drawn per pixel and shared by the three channels, so they move up or down
// together, each in proportion to its own step. With n = 0.5, step 51 and amplitude 0.375, a
// channel of 100 becomes 9.56 + 100 + 0.5 = 110.06, truncated to 110. The plain table lookup then
// picks the level.
RtStatus convertRandom(RtDriverImageUtils *m, const RtNat8 *rgb, RtInt32 *out) {
    const RandomData *d = (const RandomData *)m->methodData;
    RiSimpleRandomFloatReset();
    for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3) {
        double n = 2.0 * RiSimpleRandomFloat() - 1.0;
        RtInt32 c[3];
        for (int k = 0; k < 3; ++k) c[k] = byteOf(n * m->step[k] * d->amplitude + rgb[k] + 0.5);
        out[x] = (RtInt32)lookupAt(m, c[0], c[1], c[2]);
    }
    return 0;
}

// Tables for a 16 x 16 threshold tile, filled by installOrdered. For each channel value,
// contribution is the pixel value of the level at or below it and remainder is how far it lies
// above that level. limit is the contribution of the top level, past which a channel is not
// raised.
struct OrderedData {
    RtInt32 threshold[3][256];
    RtInt32 contribution[3][256];
    RtInt32 remainder[3][256];
    RtInt32 limit[3];
};

RtStatus convertOrdered(RtDriverImageUtils *m, const RtNat8 *rgb, RtInt32 *out) {
    const OrderedData *d = (const OrderedData *)m->methodData;
    // currentY is set by converter before each row. Masking with 15 repeats the tile vertically
    // and keeps the index within 0..15 for a negative y as well.
    const RtInt32 row = m->currentY & 15;
    for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3) {
        const RtInt32 cell = (x & 15) * 16 + row;
        RtInt32 value = m->base;
        for (int k = 0; k < 3; ++k) {
            RtInt32 c = d->contribution[k][rgb[k]];
            // A channel goes up one level where its remainder exceeds the threshold of the cell,
            // so the share of raised pixels follows the remainder. With step 51 and multiplier 6,
            // green 100 has contribution 6 and remainder 49; at cell x = 1, y = 0 the threshold is
            // 34, so the channel adds 12.
            if (d->threshold[k][cell] < d->remainder[k][rgb[k]] && c < d->limit[k]) c += m->mult[k];
            value += c;
        }
        out[x] = value;
    }
    return 0;
}

// Working state of error diffusion. The map owns this record through methodData, and the record
// owns both rows and the weights; destroyDiffusion frees all of them. The spare entry at each end
// of a row lets pixel x write to x - 1 and x + 1 without testing for the edges.
struct DiffusionData {
    RtInt32 *rows[2]; // current and next, (length + 2) x 3 each, pixel x at entry x + 1
    RtInt32 length;
    RtDouble amplitude; // noise; 0 without
    RtInt32 *weights;   // per channel: w7, w5, w3, w1 over -step .. step
    RtInt32 span[3];    // step of each channel
    RtInt32 offset[3];  // where each channel's tables start in weights
};

// Starts an image, not a row: setSize calls it once per size change or repeat. The buffers are
// kept when the length is unchanged, but the current row is cleared either way so that errors left
// by the previous image do not leak into the first row of this one.
RtStatus rowBeginDiffusion(RtDriverImageUtils *m, RtInt32 length, RtInt32) {
    m->rowLength = length;
    DiffusionData *d = (DiffusionData *)m->methodData;
    if (!d->rows[0] || d->length != length) {
        RiDeallocate(d->rows[0]);
        RiDeallocate(d->rows[1]);
        d->rows[0] = d->rows[1] = nullptr;
        d->length = 0;
        // A negative length is counted as 0, and the two extra pixels are the borders, so a width
        // of 100 allocates 102 x 3 integers per row.
        size_t n = (size_t)(length > 0 ? length : 0) + 2;
        d->rows[0] = (RtInt32 *)RiAllocate(n * 3 * sizeof(RtInt32));
        d->rows[1] = (RtInt32 *)RiAllocate(n * 3 * sizeof(RtInt32));
        if (!d->rows[0] || !d->rows[1]) {
            // Either allocation may have failed, so both pointers are released and nulled, leaving
            // no half-built pair. A rowLength of 0 makes converter refuse rows until a size is set
            // successfully.
            RiDeallocate(d->rows[0]);
            RiDeallocate(d->rows[1]);
            d->rows[0] = d->rows[1] = nullptr;
            m->rowLength = 0;
            return RI_ERR_NO_MEMORY;
        }
        memset(d->rows[1], 0, n * 3 * sizeof(RtInt32));
        d->length = length;
    }
    memset(d->rows[0], 0, ((size_t)d->length + 2) * 3 * sizeof(RtInt32));
    return 0;
}

RtStatus destroyDiffusion(RtDriverImageUtils *m) {
    // The rows and weights must go before destroyPlain, which frees the record that points to
    // them.
    DiffusionData *d = (DiffusionData *)m->methodData;
    if (d) {
        RiDeallocate(d->rows[0]);
        RiDeallocate(d->rows[1]);
        RiDeallocate(d->weights);
    }
    return destroyPlain(m);
}

// Floyd-Steinberg diffusion, left to right on every row. Each pixel is the input plus the error
// gathered for it in cur; its own error is then spread to the right neighbour in cur and to three
// pixels in next. It reads byteTable and error, which the cube and mask builders fill, so it does
// not suit a true-colour map.
RtStatus convertDiffusion(RtDriverImageUtils *m, const RtNat8 *rgb, RtInt32 *out) {
    DiffusionData *d = (DiffusionData *)m->methodData;
    // Guards the indexing below: the rows must exist and hold at least rowLength pixels plus the
    // borders.
    if (!d->rows[0] || d->length < m->rowLength) return 2;
    if (d->amplitude != 0) RiSimpleRandomFloatReset();
    RtInt32 *cur = d->rows[0], *next = d->rows[1];
    // Two entries suffice, because each pixel assigns rather than adds to the entry below right of
    // it. That store overwrites what was left from two rows earlier before any later pixel adds to
    // it.
    memset(next, 0, 6 * sizeof(RtInt32)); // pixels -1 and 0 of the next row
    for (RtInt32 x = 0; x < m->rowLength; ++x, rgb += 3) {
        RtInt32 c[3];
        double n = d->amplitude != 0 ? 2.0 * RiSimpleRandomFloat() - 1.0 : 0.0;
        for (int k = 0; k < 3; ++k) {
            RtInt32 v = rgb[k] + cur[(x + 1) * 3 + k];
            // The sum of input and carried error can fall outside 0..255, so it is clamped before
            // it indexes the tables. What the clamp cuts off is dropped, not passed on to the
            // neighbours.
            c[k] = d->amplitude != 0 ? byteOf(v + n * m->step[k] * d->amplitude + 0.5) : clampByte(v);
        }
        out[x] = (RtInt32)(m->base + m->byteTable[0][c[0]] + m->byteTable[1][c[1]] + m->byteTable[2][c[2]]);
        for (int k = 0; k < 3; ++k) {
            RtInt32 s = d->span[k];
            RtInt32 e = m->error[k][c[k]];
            // The weight table covers -s..s only. When the step does not divide 255 evenly the
            // table error can be larger: with 200 levels the step is 1, and an input of 255 maps
            // to level 198 with error 57, which is cut to 1 here.
            e = e < -s ? -s : (e > s ? s : e);
            const RtInt32 *w = d->weights + d->offset[k] + (e + s) * 4;
            // w[0] goes to the right, w[2] below left, w[1] straight below and w[3] below right.
            // With one border entry in front, pixel x sits at x + 1, so these are entries x + 2,
            // x, x + 1 and x + 2.
            cur[(x + 2) * 3 + k] += w[0];
            next[x * 3 + k] += w[2];
            next[(x + 1) * 3 + k] += w[1];
            // This must stay an assignment: it is the first write to that entry for this row, and
            // the buffer still holds old errors.
            next[(x + 2) * 3 + k] = w[3];
        }
    }
    // The rows change places, so the errors just gathered become the input of the next call. Rows
    // must therefore arrive in image order for the diffusion to make sense.
    d->rows[0] = next;
    d->rows[1] = cur;
    return 0;
}

// ---- Installing a method -------------------------------------------------------------------

// A method that converts each row on its own (no state from row to row):
// the plain row start and release with convert as the conversion. Answers 0.
RtStatus usePlainMethod(RtDriverImageUtils *m, RtColMapConvert convert, decltype(m->conversion) conversion) {
    m->rowBegin = rowBeginPlain;
    m->convertRow = convert;
    m->destroy = destroyPlain;
    m->conversion = conversion;
    return 0;
}

RtStatus installNearest(RtDriverImageUtils *m) {
    return usePlainMethod(m, convertNearest, RI_CONVERSION_NEAREST_RGB);
}

RtStatus installRandom(RtDriverImageUtils *m, double amplitude) {
    // methodData is set only once the allocation has succeeded. On failure nothing is installed,
    // and setUp finds a null destroy and frees just the map.
    RandomData *d = (RandomData *)RiAllocate(sizeof(RandomData));
    if (!d) return RI_ERR_NO_MEMORY;
    d->amplitude = amplitude;
    m->methodData = d;
    RiSimpleRandomFloatInitialise(200);
    return usePlainMethod(m, convertRandom, RI_CONVERSION_RANDOM_RGB);
}

RtStatus installOrdered(RtDriverImageUtils *m) {
    static const RtInt32 M[4][4] = {{0, 14, 3, 13}, {11, 5, 8, 6}, {12, 2, 15, 1}, {7, 9, 4, 10}};
    OrderedData *d = (OrderedData *)RiAllocate(sizeof(OrderedData));
    if (!d) return RI_ERR_NO_MEMORY;
    for (int k = 0; k < 3; ++k) {
        // A step of 0 would divide by zero below, so it is raised to 1.
        const RtInt32 step = m->step[k] > 0 ? m->step[k] : 1;
        const double factor = k == 0 ? (double)((step - 1) / 16) : (step - 1) / 16.0;
        // The 4 x 4 matrix is nested in itself: the position within a block of four gives the main
        // rank, the block's own position adds sixteenths of it. For green with step 51 the factor
        // is 50 / 16 = 3.125, so cell x = 1, y = 0 gets 3.125 * 11 + 0.5 = 34.875, stored as 34.
        // The index x * 16 + y must match convertOrdered.
        for (RtInt32 x = 0; x < 16; ++x)
            for (RtInt32 y = 0; y < 16; ++y)
                d->threshold[k][x * 16 + y] =
                    (RtInt32)(factor * (M[x % 4][y % 4] + M[(x / 4) % 4][(y / 4) % 4] / 16.0) + 0.5);
        for (RtInt32 i = 0; i < 256; ++i) {
            d->contribution[k][i] = (i / step) * m->mult[k];
            d->remainder[k][i] = i % step;
        }
        // Keeps full intensity from being raised by the pattern when the step does not divide 255.
        // With 8 levels the step is 36 and 255 % 36 would leave 3.
        d->remainder[k][255] = 0;
        d->limit[k] = m->maxLevel[k] * m->mult[k];
    }
    m->methodData = d;
    return usePlainMethod(m, convertOrdered, RI_CONVERSION_ORDERED_RGB);
}

RtStatus installDiffusion(RtDriverImageUtils *m, double amplitude) {
    DiffusionData *d = (DiffusionData *)RiAllocate(sizeof(DiffusionData));
    if (!d) return RI_ERR_NO_MEMORY;
    // Null rows and a length of 0 tell rowBeginDiffusion that it has yet to allocate; an amplitude
    // of 0 tells convertDiffusion to draw no noise.
    memset(d, 0, sizeof *d);
    d->amplitude = amplitude;
    size_t total = 0;
    // The channels may differ in step, as with masks, so their weight tables have different sizes
    // and lie one after another in a single block. A step of 51 takes 103 errors of four weights,
    // 412 integers.
    for (int k = 0; k < 3; ++k) {
        d->span[k] = m->step[k] > 0 ? m->step[k] : 0;
        d->offset[k] = (RtInt32)total;
        total += (size_t)(2 * d->span[k] + 1) * 4;
    }
    d->weights = (RtInt32 *)RiAllocate(total * sizeof(RtInt32));
    if (!d->weights) {
        // methodData is not set yet, so nobody else could free the record.
        RiDeallocate(d);
        return RI_ERR_NO_MEMORY;
    }
    for (int k = 0; k < 3; ++k)
        for (RtInt32 e = -d->span[k]; e <= d->span[k]; ++e) {
            // The error is shifted by the span to make the index start at 0; convertDiffusion uses
            // the same formula.
            RtInt32 *w = d->weights + d->offset[k] + (e + d->span[k]) * 4;
            w[0] = (7 * e + 8) / 16;
            w[1] = (5 * e + 8) / 16;
            w[2] = (3 * e + 8) / 16;
            // The last share is the rest and not a rounded 1/16, so the four always add up to e
            // and rounding loses no brightness. For e = 18 the shares are 8, 6, 3 and 18 - 17 = 1.
            w[3] = e - w[0] - w[1] - w[2];
        }
    m->methodData = d;
    if (amplitude != 0) RiSimpleRandomFloatInitialise(100);
    m->rowBegin = rowBeginDiffusion;
    m->convertRow = convertDiffusion;
    m->destroy = destroyDiffusion;
    m->conversion = amplitude != 0 ? RI_CONVERSION_FS_RANDOM_RGB : RI_CONVERSION_FS_RGB;
    return 0;
}

// The conversion methods of the cube and mask kinds.
RtStatus installIndexedConversion(const RtDriver *d, RtDriverImageUtils *m, double *amplitudeOut) {
    // The amplitude handed back is recorded with the map. It includes a default put in for 0, but
    // for the methods without noise it is simply the driver's answer, or 0 if there was none.
    // RI_CONVERSION_DEFAULT selects plain diffusion silently, while a missing or unsupported
    // answer selects it with a report.
    RtInt32 conversion = -1;
    bool answered = askInt(d, RI_CONTROL_DRIVER_CONVERSION, &conversion);
    double amplitude = 0;
    askDouble(d, RI_CONTROL_DRIVER_DITHER_AMP, &amplitude);
    switch (answered ? conversion : -1) {
    case RI_CONVERSION_DEFAULT:
    case RI_CONVERSION_FS_RGB: *amplitudeOut = amplitude; return installDiffusion(m, 0);
    case RI_CONVERSION_RANDOM_RGB:
        // An amplitude of 0 would switch the noise off, so it is taken as not set. In the
        // diffusion case below it would also make installDiffusion choose the variant without
        // noise.
        if (amplitude == 0) amplitude = 0.375;
        *amplitudeOut = amplitude;
        return installRandom(m, amplitude);
    case RI_CONVERSION_FS_RANDOM_RGB:
        if (amplitude == 0) amplitude = (double)0.15f;
        *amplitudeOut = amplitude;
        return installDiffusion(m, amplitude);
    case RI_CONVERSION_NEAREST_RGB: *amplitudeOut = amplitude; return installNearest(m);
    case RI_CONVERSION_ORDERED_RGB: *amplitudeOut = amplitude; return installOrdered(m);
    default:
        reportDefault(d, RI_CONTROL_DRIVER_CONVERSION, "\"RI_CONVERSION_FS_RGB\"");
        *amplitudeOut = amplitude;
        return installDiffusion(m, 0);
    }
}

// ---- Building a map of each kind --------------------------------------------------------------

RtInt32 lowestBit(RtNat32 mask) { return (RtInt32)(mask & (~mask + 1)); }

bool nonZero(RtInt32 v) { return v != 0; }
// At least two levels are needed because the builders divide 255 by the count minus one.
bool levelCount(RtInt32 v) { return v >= 2 && v <= 256; } // above 256 levels a step would be 0

// The driver's integer control `id`, or `fallback` (reported as `text`)
// when the driver gives none or one `usable` refuses.
RtInt32 intOrDefault(const RtDriver *d, RtControlId id, RtInt32 fallback, const char *text,
                     bool (*usable)(RtInt32) = nullptr) {
    RtInt32 v = 0;
    if (!askInt(d, id, &v) || (usable && !usable(v))) {
        v = fallback;
        reportDefault(d, id, text);
    }
    return v;
}

// The driver's gamma, or 1.5 (reported) when it gives none; a gamma at or
// below 0 cannot be used either.
double gammaOrDefault(const RtDriver *d) {
    double gamma = 0;
    if (!askDouble(d, RI_CONTROL_DRIVER_GAMMA, &gamma) || gamma <= 0) {
        gamma = 1.5;
        reportDefault(d, RI_CONTROL_DRIVER_GAMMA, "1.5");
    }
    return gamma;
}

// Builds whole-integer tables with gamma and multiplier folded in. Each channel has 256 levels, so
// the step is 1 and dithering is optional: random when the driver asks for it, otherwise nearest.
// byteTable and error stay zero.
RtStatus buildTrueColour(const RtDriver *d, RtDriverImageUtils *m, RtDriverRecordedMap *rec) {
    static const RtControlId ids[3] = {RI_CONTROL_DRIVER_RGB_R_MULT, RI_CONTROL_DRIVER_RGB_G_MULT,
                                       RI_CONTROL_DRIVER_RGB_B_MULT};
    static const RtInt32 defaults[3] = {65536, 256, 1};
    static const char *texts[3] = {"256 * 256", "256", "1"};
    for (int k = 0; k < 3; ++k) {
        m->mult[k] = intOrDefault(d, ids[k], defaults[k], texts[k], nonZero);
        m->step[k] = 1;
        m->maxLevel[k] = 255;
    }
    const double gamma = gammaOrDefault(d);
    m->gamma = gamma;
    for (RtInt32 i = 0; i < 256; ++i) {
        RtInt32 g = gammaByte(i, gamma);
        // The product is formed in unsigned arithmetic because a multiplier that moves a channel
        // into the top byte, such as 16777216, takes 255 times itself past the signed range.
        for (int k = 0; k < 3; ++k) m->intTable[k][i] = (RtInt32)((RtNat32)g * (RtNat32)m->mult[k]);
    }
    m->lookup = lookupInt;
    RtInt32 conversion = -1;
    bool answered = askInt(d, RI_CONTROL_DRIVER_CONVERSION, &conversion);
    double amplitude = 0;
    askDouble(d, RI_CONTROL_DRIVER_DITHER_AMP, &amplitude);
    RtStatus s;
    if (answered && conversion == RI_CONVERSION_RANDOM_RGB) {
        if (amplitude == 0) amplitude = 2.0;
        s = installRandom(m, amplitude);
    } else {
        if (!answered || (conversion != RI_CONVERSION_DEFAULT && conversion != RI_CONVERSION_NEAREST_RGB))
            reportDefault(d, RI_CONTROL_DRIVER_CONVERSION, "\"RI_CONVERSION_NEAREST_RGB\"");
        s = installNearest(m);
    }
    // rec is filled whether or not the installation worked; setUp copies it to the display record
    // only on success.
    if (rec) {
        rec->rMult = m->mult[0];
        rec->gMult = m->mult[1];
        rec->bMult = m->mult[2];
        rec->rMask = rec->gMask = rec->bMask = 0;
        rec->gamma = gamma;
        rec->ditherAmp = amplitude;
    }
    return s;
}

// Builds a cube with the same number of levels on each axis, without gamma. The tables must be
// complete before installIndexedConversion, since ordered dither and diffusion derive their own
// tables from mult, step and maxLevel.
RtStatus buildCube(const RtDriver *d, RtDriverImageUtils *m, RtDriverRecordedMap *rec) {
    const RtInt32 size = intOrDefault(d, RI_CONTROL_DRIVER_RGB_SIZE, 6, "6", levelCount);
    static const RtControlId ids[3] = {RI_CONTROL_DRIVER_RGB_R_MULT, RI_CONTROL_DRIVER_RGB_G_MULT,
                                       RI_CONTROL_DRIVER_RGB_B_MULT};
    static const RtInt32 defaults[3] = {36, 6, 1};
    static const char *texts[3] = {"6 * 6", "6", "1"};
    for (int k = 0; k < 3; ++k) {
        m->mult[k] = intOrDefault(d, ids[k], defaults[k], texts[k], nonZero);
        m->maxLevel[k] = size - 1;
        m->step[k] = 255 / (size - 1);
    }
    const RtInt32 base = intOrDefault(d, RI_CONTROL_DRIVER_RGB_BASE, 0, "0");
    m->base = base;
    for (RtInt32 i = 0; i < 256; ++i) {
        // Rounds to the nearest level with a shift in place of a division by 255. For size 6, an
        // input of 100 gives (500 + 128) >> 8 = 2, and 255 gives 1403 >> 8 = 5, the top level.
        RtInt32 level = (i * (size - 1) + 128) >> 8;
        for (int k = 0; k < 3; ++k) {
            m->byteTable[k][i] = (RtNat8)((RtNat32)m->mult[k] * (RtNat32)level);
            // What diffusion passes on: the input less the value the chosen level stands for. For
            // size 6 the step is 51, so 100 on level 2 has error 100 - 102 = -2.
            m->error[k][i] = i - level * m->step[k];
        }
    }
    m->lookup = lookupByte;
    double amplitude = 0;
    RtStatus s = installIndexedConversion(d, m, &amplitude);
    if (rec) {
        rec->size = size;
        rec->rMult = m->mult[0];
        rec->gMult = m->mult[1];
        rec->bMult = m->mult[2];
        rec->base = base;
        rec->ditherAmp = amplitude;
    }
    return s;
}

// Each channel's table holds its weighted share of the grey level, so lookupByte's sum is the grey
// index. mult and error stay zero here, which is why the only conversion offered is convertGrey,
// whatever the driver answers.
RtStatus buildGrey(const RtDriver *d, RtDriverImageUtils *m, RtDriverRecordedMap *rec) {
    const RtInt32 size = intOrDefault(d, RI_CONTROL_DRIVER_RGB_SIZE, 256, "256", levelCount);
    const RtInt32 base = intOrDefault(d, RI_CONTROL_DRIVER_RGB_BASE, 0, "0");
    m->base = base;
    const RtInt32 L = size - 1;
    for (int k = 0; k < 3; ++k) {
        m->maxLevel[k] = L;
        m->step[k] = 255 / L;
    }
    for (RtInt32 i = 0; i < 256; ++i) {
        // Each share is rounded by itself, before the sum. With 256 levels a green of 255 weighs
        // floor(149.685) = 149 and is stored as (128 + 255 * 149) >> 8 = 148.
        m->byteTable[0][i] = (RtNat8)((128 + L * (RtInt32)std::floor(0.299 * i)) >> 8);
        m->byteTable[1][i] = (RtNat8)((128 + L * (RtInt32)std::floor(0.587 * i)) >> 8);
        m->byteTable[2][i] = (RtNat8)((128 + L * (RtInt32)std::floor(0.114 * i)) >> 8);
    }
    m->lookup = lookupByte;
    RtInt32 conversion = -1;
    if (!askInt(d, RI_CONTROL_DRIVER_CONVERSION, &conversion) ||
        (conversion != RI_CONVERSION_DEFAULT && conversion != RI_CONVERSION_GREYSCALE))
        reportDefault(d, RI_CONTROL_DRIVER_CONVERSION, "\"RI_CONVERSION_GREYSCALE\"");
    usePlainMethod(m, convertGrey, RI_CONVERSION_GREYSCALE);
    if (rec) {
        rec->size = size;
        rec->base = base;
    }
    return 0;
}

RtStatus buildMasks(const RtDriver *d, RtDriverImageUtils *m, RtDriverRecordedMap *rec) {
    static const RtControlId maskIds[3] = {RI_CONTROL_DRIVER_RGB_R_MASK, RI_CONTROL_DRIVER_RGB_G_MASK,
                                           RI_CONTROL_DRIVER_RGB_B_MASK};
    static const RtControlId multIds[3] = {RI_CONTROL_DRIVER_RGB_R_MULT, RI_CONTROL_DRIVER_RGB_G_MULT,
                                           RI_CONTROL_DRIVER_RGB_B_MULT};
    static const RtNat32 defaults[3] = {0xE0, 0x1C, 0x03};
    static const char *texts[3] = {"0xe0", "0x1c", "0x03"};
    for (int k = 0; k < 3; ++k) {
        RtInt32 v = 0;
        RtNat32 mask = askInt(d, maskIds[k], &v) ? (RtNat32)v : 0;
        // Dividing by the lowest bit shifts the mask down to its highest level: 0xE0 / 0x20 = 7,
        // so red has levels 0..7 and a step of 255 / 7 = 36. The test for 0 avoids a division by
        // zero.
        RtNat32 levels = mask ? mask / (RtNat32)lowestBit(mask) : 0;
        // More than 256 levels would make a step of 0.
        if (!mask || levels > 255) {
            mask = defaults[k];
            reportDefault(d, maskIds[k], texts[k]);
            levels = mask / (RtNat32)lowestBit(mask);
        }
        m->mask[k] = mask;
        m->maxLevel[k] = (RtInt32)levels;
        m->step[k] = 255 / (RtInt32)levels;
        RtInt32 mult = 0;
        // Unlike the other kinds, a multiplier of 0 is accepted if the driver answers it; only a
        // missing answer falls back to the mask's lowest bit.
        if (!askInt(d, multIds[k], &mult)) {
            mult = lowestBit(mask);
            char text[16];
            snprintf(text, sizeof text, "%x", (unsigned)mult);
            reportDefault(d, multIds[k], text);
        }
        m->mult[k] = mult;
    }
    const double gamma = gammaOrDefault(d);
    m->gamma = gamma;
    m->base = 0;
    for (RtInt32 i = 0; i < 256; ++i) {
        RtInt32 p = gammaByte(i, gamma);
        for (int k = 0; k < 3; ++k) {
            // The level and the error come from the gamma-corrected value. With gamma 1.5 and mask
            // 0xE0, an input of 128 becomes 161, level (1127 + 128) >> 8 = 4, table entry 4 * 32 =
            // 128 and error 161 - 144 = 17.
            RtInt32 level = (p * m->maxLevel[k] + 128) >> 8;
            m->byteTable[k][i] = (RtNat8)((RtNat32)m->mult[k] * (RtNat32)level);
            m->error[k][i] = p - level * m->step[k];
        }
    }
    m->lookup = lookupByte;
    double amplitude = 0;
    RtStatus s = installIndexedConversion(d, m, &amplitude);
    if (rec) {
        rec->rMult = m->mult[0];
        rec->gMult = m->mult[1];
        rec->bMult = m->mult[2];
        rec->rMask = m->mask[0];
        rec->gMask = m->mask[1];
        rec->bMask = m->mask[2];
        rec->gamma = gamma;
        rec->ditherAmp = amplitude;
    }
    return s;
}

// Attaches (or detaches, map null) the map on the driver's own record and,
// when it is the current driver, on the working copy.
void attach(RtDriver *own, RtDriverImageUtils *map, RtNat32 active) {
    // The working copy is a separate record, so a pointer changed in one place only would leave
    // the other pointing at a freed map.
    RtDriverModuleState *s = drvState();
    own->colourMap = map;
    own->colourMapActive = active;
    if (s && s->copy && s->current == own) {
        s->copy->colourMap = map;
        s->copy->colourMapActive = active;
    }
}

// Kept in step on both records for the same reason as the map pointer in attach.
void setSaved(RtDriver *own, RtFunc saved) {
    RtDriverModuleState *s = drvState();
    own->savedScanRGBNat8 = saved;
    if (s && s->copy && s->current == own) s->copy->savedScanRGBNat8 = saved;
}

// Does not free methodData, so the method's destroy has to run first.
void freeMap(RtDriverImageUtils *m) {
    if (!m) return;
    RiDeallocate(m->indexRow);
    RiDeallocate(m);
}

// The replacement ScanRGBNat8: reduces the row and writes it through the
// driver's ScanIndex.
RtStatus converter(RtInt32 y, const RtNat8 *row) {
    // The map is taken from the driver's own record, but ScanIndex from the active one, whose
    // slots may differ from the record's.
    RtDriver *active = drvActive();
    RtDriver *own = drvOwnRecord(active);
    RtDriverImageUtils *m = own ? own->colourMap : nullptr;
    if (!m || !own->colourMapActive) return RI_DRIVER_NOT_PERFORMED;
    // A map exists from setUp on, but has no row until setSize gives it a width. Until then rows
    // are refused with a warning.
    if (m->rowLength <= 0 || !m->indexRow) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NO_ROW, own->name ? own->name : "");
        return 16;
    }
    if (!row) return RI_ERR_BAD_ARG;
    m->currentY = y;
    RtStatus s = m->convertRow(m, row, m->indexRow);
    RtDrvOpScanIndex scan = (RtDrvOpScanIndex)active->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_INDEX)];
    // ScanIndex gets the map's own buffer, which the next row overwrites. The two statuses are
    // merged, so a failure of either step reaches the caller.
    return s | (scan ? scan(y, m->indexRow) : RI_DRIVER_NOT_PERFORMED);
}

// Sets the map up on the driver's own record (without touching its slots).
RtStatus setUp(RtDriver *own, RtInt32 kind) {
    RtDriverModuleState *s = drvState();
    // A driver holds one map at a time. The check comes before anything is allocated or recorded,
    // so a refused call leaves the existing map as it was.
    if (own->colourMapActive) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_ACTIVE);
        return 16;
    }
    if (kind != 1 && kind != 3 && kind != 4 && kind != 6) return RI_DRIVER_NOT_ACCEPTED;
    const bool display = (own->capability & RI_DRIVER_CAP_DISPLAY) != 0 && s;
    RtDriverRecordedMap rec;
    memset(&rec, 0, sizeof rec);
    if (display) {
        // The display record is marked as not recorded before the build and replaced as a whole
        // after it, so a failed build cannot leave an older map's values looking current.
        s->displayMap.recorded = 0;
        s->displayMap.kind = kind;
    }
    RtDriverImageUtils *m = (RtDriverImageUtils *)RiAllocate(sizeof(RtDriverImageUtils));
    if (!m) return RI_ERR_NO_MEMORY;
    // The zeroed map is what makes the failure path below work: a null destroy means that no
    // method was installed, and a null indexRow is what freeMap then gets.
    memset(m, 0, sizeof *m);
    m->kind = kind;
    RtStatus status;
    switch (kind) {
    case 1: status = buildTrueColour(own, m, &rec); break;
    case 3: status = buildCube(own, m, &rec); break;
    case 4: status = buildGrey(own, m, &rec); break;
    default: status = buildMasks(own, m, &rec); break;
    }
    if (status) {
        if (m->destroy) m->destroy(m);
        freeMap(m);
        return status;
    }
    if (display) {
        rec.kind = kind;
        rec.conversion = m->conversion;
        rec.recorded = 1;
        s->displayMap = rec;
    }
    // Attached last, so the driver does not see a map that is only partly built.
    attach(own, m, 1);
    return 0;
}

RtStatus release(RtDriver *own) {
    RtDriverImageUtils *m = own->colourMap;
    if (!own->colourMapActive || !m) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NONE);
        return 16;
    }
    // The order matters: destroy reads methodData through the map, so it precedes freeMap. The map
    // is detached even when destroy reports an error.
    RtStatus s = m->destroy ? m->destroy(m) : 0;
    freeMap(m);
    attach(own, nullptr, 0);
    return s;
}

// Gives the map its row buffer and lets the method prepare for the length. It must follow setUp
// and come before the first row; calling it again starts a new image.
RtStatus setSize(RtDriver *own, RtInt32 width, RtInt32 height) {
    RtDriverImageUtils *m = own->colourMap;
    if (!own->colourMapActive || !m) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NO_MAP, own->name ? own->name : "");
        return 16;
    }
    RiDeallocate(m->indexRow);
    m->indexRow = nullptr;
    RtStatus s = 0;
    RtInt32 length = width;
    if (width > 0) {
        m->indexRow = (RtInt32 *)RiAllocate(sizeof(RtInt32) * (size_t)width);
        if (!m->indexRow) {
            s = RI_ERR_NO_MEMORY;
            length = 0;
        }
    } else {
        length = 0;
    }
    // Called for a width of 0 or a failed allocation too, with length 0, so that rowLength does
    // not outlive the buffer it described.
    return s | m->rowBegin(m, length, height);
}

} // namespace

RtDriver *imgActiveOwn(void) { return drvOwnRecord(drvActive()); }

extern "C" {

RtInt32 RiDriverImageUtilsConversion(const RtDriverImageUtils *map) { return map ? map->conversion : 0; }

RtStatus RiDriverInitialiseImageUtils(RtInt32 kind) {
    RtDriver *own = imgActiveOwn();
    if (!own) return RI_ERR_BAD_ARG;
    // Done before the slot is touched, so a failure leaves the driver's ScanRGBNat8 in place. A
    // second call while a map is active also stops here, which keeps converter from being saved as
    // the function to restore.
    RtStatus s = setUp(own, kind);
    if (s) return s;
    // The converter takes the driver's RGB scan-line slot.
    RtFunc saved = own->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)];
    setSaved(own, saved);
    RiDriverSetCallBack(own, RI_DRIVER_SCAN_RGB_NAT8, (RtFunc)converter);
    RtDriver *active = drvActive();
    // The working copy has slots of its own, and rows sent through it would otherwise still reach
    // the driver's former function.
    if (active && active != own) active->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)] = (RtFunc)converter;
    return 0;
}

RtStatus RiDriverTerminateImageUtils(void) {
    RtDriver *own = imgActiveOwn();
    if (!own) return RI_ERR_BAD_ARG;
    if (!own->colourMapActive) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NONE);
        return 16;
    }
    RtFunc saved = own->savedScanRGBNat8;
    // A map set up through RiDriverUpdateImageUtils alone took over no slot and saved nothing, so
    // there is nothing to put back.
    if (saved) {
        RiDriverSetCallBack(own, RI_DRIVER_SCAN_RGB_NAT8, saved);
        RtDriver *active = drvActive();
        if (active && active != own) active->slot[RI_DRIVER_SLOT(RI_DRIVER_SCAN_RGB_NAT8)] = saved;
    }
    setSaved(own, nullptr);
    return release(own);
}

// Swaps the map without touching the slots: converter and the saved function stay where they are,
// and converter finds the new map at its next row. If the new map cannot be set up, the old one is
// already gone and 16 is merged into the status.
RtStatus RiDriverUpdateImageUtils(RtInt32 kind, RtInt32 width, RtInt32 height) {
    RtDriver *own = imgActiveOwn();
    if (!own) return RI_ERR_BAD_ARG;
    RtStatus s = 0;
    if (own->colourMapActive) s |= release(own);
    s |= setUp(own, kind);
    if (!own->colourMapActive) {
        imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NO_MAP, own->name ? own->name : "");
        return s | 16;
    }
    return s | setSize(own, width, height);
}

RtStatus RiDriverSetImageSize(RtInt32 width, RtInt32 height) {
    RtDriver *own = imgActiveOwn();
    if (!own) return RI_ERR_BAD_ARG;
    return setSize(own, width, height);
}

// Uses the tables directly, so it needs no image size and the colour is not dithered.
RtNat32 RiDriverIndexFromRGBNat8(const RtNat8 *rgb) {
    RtDriver *own = imgActiveOwn();
    if (!own || !own->colourMapActive || !own->colourMap || !rgb) {
        if (own) imgDiag(RI_SEVERITY_WARNING, DIAG_COLMAP_NO_MAP, own->name ? own->name : "");
        return 16;
    }
    return own->colourMap->lookup(own->colourMap, rgb);
}

} // extern "C"
