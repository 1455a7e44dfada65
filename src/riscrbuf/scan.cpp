// scan.cpp - rows and pixels of screen buffers: the five row writers with
// accumulation, stencil, depth test and alpha compositing, the five row
// readers, single pixels, and conversion between the colour plane and 24-bit
// kernel images.
//
// A row covers the window's columns; its place in each plane comes from
// sbRowPlace, which also refuses rows that do not lie in the plane's storage.
// A double plane is combined in place; other kinds go through a scratch row
// of doubles and back.
#include <algorithm>
#include <cstring>

#include "quarn/ricolour.h"
#include "quarn/rimemman.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "riscrbuf/sbint.h"

namespace {

// Moves window rows, single pixels and whole images between callers and a buffer's standard
// planes. The public row functions check the buffer, the pointer, the row and the planes, then
// hand over to the sb writers and readers, which report nothing and answer a status that is turned
// into a diagnostic on the way out. A writer stores directly when nothing has to be combined;
// otherwise it takes the rows it needs, blends into them and puts them back. Of the writers, only
// sbSetRGB consults the chosen accumulation function; the others add weight times the incoming
// value.
constexpr RtModuleId MODULE = RI_MODULE_SCREEN_BUFFER;
// A stored depth of exactly this value marks a pixel nothing has been drawn to, so depthPasses
// accepts every incoming depth there, even a larger one.
constexpr RtDouble EMPTY_DEPTH = 1e20;
constexpr RtDouble BYTE_SCALE = 1.0 / 255.0;

// Message numbers within MODULE. The byte rows share one number for get and set, as do the four
// row functions that carry depth; the other row functions have one each for a bad buffer or
// pointer.
enum : RtInt32 {
    DIAG_CREATE_IMAGE = 674,
    DIAG_COPY_IMAGE = 675,
    DIAG_NAT8 = 677,
    DIAG_Z = 679,
    DIAG_GET_RGBA = 680,
    DIAG_SET_RGBA = 681,
    DIAG_GET_RGB = 682,
    DIAG_SET_RGB = 683,
    DIAG_GET_PIXEL = 684,
    DIAG_SET_PIXEL = 685,
    DIAG_IMAGE_NOT_MADE = 698,
    DIAG_CREATE_NO_COLOUR = 705,
    DIAG_COPY_NO_COLOUR = 706,
    DIAG_GET_PIXEL_PLANE = 708,
    DIAG_SET_PIXEL_PLANE = 709,
    DIAG_SET_PIXEL_TYPE = 713,
    DIAG_IMAGE_BITS = 715,
    DIAG_ROW_GET = 726,
    DIAG_ROW_SET = 727,
    DIAG_GET_PIXEL_FAILED = 728,
    DIAG_SET_PIXEL_FAILED = 729,
    DIAG_NO_IMAGE = 750,
    DIAG_NO_NAME = 751,
    DIAG_READ_FAILED = 752,
    DIAG_READ_SETUP = 753,
    DIAG_ROW_PAST = 759,
};

RtStatus report(RtStatus status, RtInt32 number) { return sbReport(status, number); }

// For callers that already hold the status and go on to answer it themselves, so nothing is
// returned here.
void reportStatus(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticEnd();
}

// A stored row of one plane as doubles: in place for a double plane, else a
// scratch row filled from the plane and written back by put().
struct Row {
    // take() remembers the plane and the place so that put() writes back to exactly the pixels
    // that were loaded.
    RtScreenBufferStandardPlane *plane = nullptr;
    // n counts pixels and values the doubles of each, so data holds n * values doubles and pixel i
    // begins at data + i * values.
    size_t row = 0, column = 0, n = 0, values = 0;
    RtDouble *data = nullptr;
    // True once data is a borrowed block. It decides both whether put() has anything to write and
    // whether the destructor gives a block back.
    bool scratch = false;

    // 0, 0x20000012 when the row does not lie in the storage, 0x20000006
    // without a scratch row.
    RtStatus take(RtScreenBuffer *b, RtScreenBufferStandardPlane *p, RtNat32 r, bool load = true) {
        plane = p;
        if (!sbRowPlace(b, p, r, &row, &column)) return RI_ERR_BAD_ARG;
        // Both window ends are inclusive: x0 = 10 and x1 = 19 give 10 pixels. The cast comes first
        // so that the sum is formed in size_t.
        n = (size_t)b->x1 - b->x0 + 1;
        values = sbValuesPerPixel(p);
        if (p->kind == RI_SCREEN_BUFFER_DOUBLE) {
            // The pointer leads straight into the plane, so every change the caller makes is
            // stored at once and put() has nothing left to do.
            data = static_cast<RtDouble *>(sbPixelAddress(p, row, column));
            return 0;
        }
        data = static_cast<RtDouble *>(sbScratchTake(n * values * sizeof(RtDouble)));
        if (!data) return RI_ERR_NO_MEMORY;
        // Set before the load, so that a failing read still returns the block through the
        // destructor.
        scratch = true;
        return load ? sbReadPixels(p, row, column, n, data, values) : 0;
    }
    // Must be called explicitly after the changes: the destructor only releases the block, and a
    // scratch row that was not put is lost.
    RtStatus put() { return scratch ? sbWritePixels(plane, row, column, n, data, values) : 0; }
    ~Row() {
        if (scratch) sbScratchGive(data);
    }
};

// Whether window row r lies below the window (y0 + r > y1, without wrapping).
bool pastWindow(const RtScreenBuffer *b, RtNat32 r) { return (uint64_t)b->y0 + r > b->y1; }

// The message receives the operation's name, the row as the caller gave it (relative to the
// window) and the window's first and last buffer rows, in this order.
void reportPast(const char *operation, const RtScreenBuffer *b, RtNat32 r) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_ROW_PAST, MODULE);
    RiDiagnosticString(operation);
    RiDiagnosticNat32(r);
    RiDiagnosticNat32(b->y0);
    RiDiagnosticNat32(b->y1);
    RiDiagnosticEnd();
}

// Stores a row of n pixels of `values` doubles from `in` (stride per pixel)
// into the plane's row, directly.
RtStatus storeRow(RtScreenBuffer *b, RtScreenBufferStandardPlane *p, RtNat32 r, const RtDouble *in, size_t stride) {
    size_t row, column;
    if (!sbRowPlace(b, p, r, &row, &column)) return RI_ERR_BAD_ARG;
    // The stride lets one interleaved row feed several planes: with stride 4 the colour plane
    // takes doubles 0 to 2 of each pixel and steps over the fourth, which a second call starting
    // at in + 3 stores elsewhere.
    return sbWritePixels(p, row, column, (size_t)b->x1 - b->x0 + 1, in, stride);
}

// Reads window row r of the plane into out (stride per pixel).
RtStatus loadRow(RtScreenBuffer *b, RtScreenBufferStandardPlane *p, RtNat32 r, RtDouble *out, size_t stride) {
    size_t row, column;
    if (!sbRowPlace(b, p, r, &row, &column)) return RI_ERR_BAD_ARG;
    return sbReadPixels(p, row, column, (size_t)b->x1 - b->x0 + 1, out, stride);
}

// The stencil bytes of window row r, or null when the stencil plane has no
// storage there.
RtNat8 *stencilRow(RtScreenBuffer *b, RtNat32 r) {
    size_t row, column;
    // sbSetRGB relies on the null answer to fall back to writing the row without a stencil test.
    if (!sbRowPlace(b, &b->stencil, r, &row, &column)) return nullptr;
    return static_cast<RtNat8 *>(sbPixelAddress(&b->stencil, row, column));
}

// Combines one stored colour with an incoming one.
inline void combine(const RtScreenBuffer *b, RtDouble *stored, const RtDouble *in, RtNat32 k) {
    // Without accumulation, or before a function has been selected, the incoming colour simply
    // replaces the stored one. k is the sample count handed to the function.
    if (b->accumulate && b->selAccumulate) b->selAccumulate(b, stored, in, k);
    else {
        stored[0] = in[0];
        stored[1] = in[1];
        stored[2] = in[2];
    }
}

// Plain accumulation loops of a whole row (no stencil test), per function.
void accumulateRow(const RtScreenBuffer *b, RtDouble *stored, size_t sStride, const RtDouble *in, size_t iStride,
                   size_t n, RtNat32 k) {
    // The same rule as in combine(), applied once for the whole row instead of per pixel.
    if (!b->accumulate || !b->selAccumulate) {
        for (size_t i = 0; i < n; ++i) std::memcpy(stored + i * sStride, in + i * iStride, 3 * sizeof(RtDouble));
        return;
    }
    if (b->accumulateFunc == RI_SCREEN_BUFFER_ADD_WEIGHTED) {
        const RtDouble w = b->weight;
        // With both rows tightly packed the pixel structure does not matter, so the row is treated
        // as one flat run of 3 * n doubles.
        if (sStride == 3 && iStride == 3) {
            for (size_t i = 0; i < 3 * n; ++i) stored[i] += w * in[i];
            return;
        }
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) stored[i * sStride + c] += w * in[i * iStride + c];
        return;
    }
    if (b->accumulateFunc == RI_SCREEN_BUFFER_ADD) {
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) stored[i * sStride + c] += in[i * iStride + c];
        return;
    }
    // Any other function is a running average in which k samples are already in the stored value.
    // With k = 3, stored 2.0 and incoming 6.0 the result is (3 * 2.0 + 6.0) * 0.25 = 3.0; with k =
    // 0 the incoming value replaces the stored one.
    const RtDouble kk = (RtDouble)k, scale = 1.0 / ((RtDouble)k + 1.0);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            stored[i * sStride + c] = (kk * stored[i * sStride + c] + in[i * iStride + c]) * scale;
}

// Smaller is nearer and a tie passes: over a stored 5.0, a depth of 5.0 is drawn and 5.1 is not.
// Without the depth test every pixel passes.
bool depthPasses(const RtScreenBuffer *b, RtDouble z, RtDouble stored) {
    return !b->depthTest || stored == EMPTY_DEPTH || z <= stored;
}

} // namespace

extern "C" {

// ---- Writers without diagnostics ----

RtStatus sbSetNat8Span(RtScreenBuffer *b, RtNat32 r, RtNat32 offset, RtNat32 count, const RtNat8 *pixels) {
    if (!b->colour.data) return RI_ERR_BAD_ARG;
    if (pastWindow(b, r)) return RI_ERR_BAD_ARG;
    RtScreenBufferStandardPlane *p = &b->colour;
    size_t row, column;
    if (!sbRowPlace(b, p, r, &row, &column)) return RI_ERR_BAD_ARG;
    const size_t width = (size_t)b->x1 - b->x0 + 1;
    // offset is tested first so that width - offset cannot wrap. For a width of 10, offset 8 with
    // count 3 is refused because only 2 pixels remain.
    if (offset > width || count > width - offset) return RI_ERR_BAD_ARG;
    // sbRowPlace answered the place of the window's first column, and its check covers the whole
    // window row, so the shifted span still lies in the storage.
    column += offset;
    const size_t n = count;
    if (!b->accumulate) {
        switch (p->kind) {
        case RI_SCREEN_BUFFER_NAT8:
            std::memcpy(sbPixelAddress(p, row, column), pixels, 3 * n);
            return 0;
        case RI_SCREEN_BUFFER_RGBE: {
            auto *w = static_cast<RtNat32 *>(sbPixelAddress(p, row, column));
            RtStatus status = 0;
            // Conversion statuses are gathered with OR, so one bad pixel does not stop the rest of
            // the row and the caller still sees a nonzero status.
            for (size_t i = 0; i < n; ++i) status |= RiColourRGBNat8ToRGBEInt32(pixels + 3 * i, &w[i]);
            return status;
        }
        default: {
            auto *d = static_cast<RtDouble *>(sbPixelAddress(p, row, column));
            // Bytes become doubles in the range 0 to 1: 0 gives 0.0 and 128 gives about 0.502.
            for (size_t i = 0; i < 3 * n; ++i) d[i] = pixels[i] * BYTE_SCALE;
            return 0;
        }
        }
    }
    // Accumulate: stored + weight x incoming, whatever the function.
    auto *stored = static_cast<RtDouble *>(sbScratchTake(n * 3 * sizeof(RtDouble)));
    if (!stored) return RI_ERR_NO_MEMORY;
    // Read as three doubles per pixel whatever the plane's kind, so one loop serves byte, RGBE and
    // double planes.
    RtStatus status = sbReadPixels(p, row, column, n, stored, 3);
    // With weight 0.25 and a stored 0.5, an incoming byte of 255 gives about 0.75. The sum is not
    // clamped here.
    for (size_t i = 0; i < 3 * n; ++i) stored[i] += b->weight * (pixels[i] * BYTE_SCALE);
    status |= sbWritePixels(p, row, column, n, stored, 3);
    sbScratchGive(stored);
    return status;
}

RtStatus sbSetRGB(RtScreenBuffer *b, RtNat32 r, const RtDouble *in) {
    if (!b->colour.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    // Nothing depends on the stored colours in this case, so the row is converted and stored
    // without taking a scratch row.
    if (!b->accumulate && !b->stencilTest) return storeRow(b, &b->colour, r, in, 3);
    Row colour;
    RtStatus status = colour.take(b, &b->colour, r);
    if (status) return status;
    // Only the reference is masked; the stored stencil bytes are passed to the test and the
    // operation whole. Reference 0x13 with mask 0x0F gives 3.
    const RtNat8 s = (RtNat8)(b->stencilRef & b->stencilMask);
    RtNat8 *st = b->stencilTest ? stencilRow(b, r) : nullptr;
    if (st) {
        for (size_t i = 0; i < colour.n; ++i) {
            // The stencil byte as it was before this pixel. It serves the test, the accumulation
            // function as its sample count, and the pass operation, so a counting operation takes
            // effect from the next sample on.
            const RtNat8 k = st[i];
            if (b->selStencilTest && !b->selStencilTest(k, s)) continue; // the fail operation does nothing
            combine(b, colour.data + 3 * i, in + 3 * i, k);
            if (b->selPassOp) st[i] = b->selPassOp(k, s);
        }
    } else {
        // With no stencil bytes to count samples per pixel, the masked reference stands in as the
        // count for the whole row, which matters only to the averaging function.
        accumulateRow(b, colour.data, 3, in, 3, colour.n, s);
    }
    return status | colour.put();
}

// Each incoming pixel is four doubles: red, green, blue, alpha. Colour and alpha go to separate
// planes, and both must have storage.
RtStatus sbSetRGBA(RtScreenBuffer *b, RtNat32 r, const RtDouble *in) {
    if (!b->colour.data || !b->alpha.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    if (!b->accumulate && !b->alphaComposite) {
        RtStatus status = storeRow(b, &b->colour, r, in, 4);
        // A refused colour row ends the write. Other statuses, such as those of a colour
        // conversion, are kept and the alpha row is still stored.
        if (status == RI_ERR_BAD_ARG) return status;
        return status | storeRow(b, &b->alpha, r, in + 3, 4);
    }
    Row colour, alpha;
    // Both rows are taken before anything is blended, so a refused alpha row or a lack of scratch
    // memory leaves the colour plane untouched.
    RtStatus status = colour.take(b, &b->colour, r);
    if (!status) status = alpha.take(b, &b->alpha, r);
    if (status) return status;
    RtDouble t = 1.0;
    const RtDouble w = b->weight;
    for (size_t i = 0; i < colour.n; ++i) {
        const RtDouble *p = in + 4 * i;
        RtDouble *C = colour.data + 3 * i;
        RtDouble &A = alpha.data[i];
        const RtDouble a = p[3];
        if (!b->accumulate) {
            // Moves the stored colour towards the incoming one by alpha: stored 0.2, incoming 1.0
            // and alpha 0.5 give 0.6. Alpha 0 keeps the stored colour and alpha 1 replaces it.
            for (int c = 0; c < 3; ++c) C[c] += (p[c] - C[c]) * a;
            // Coverage adds up and stops at full: 0.7 plus 0.5 is stored as 1.0.
            A = std::min(A + a, 1.0);
            continue;
        }
        RtDouble contribution[3] = {p[0], p[1], p[2]};
        RtDouble alphaContribution = a;
        if (b->alphaComposite) {
            // The blend with the stored colour is computed first and then added with the weight,
            // not stored in its place. Stored 1.0, incoming 3.0, alpha 0.5 and weight 0.5 give a
            // contribution of 2.0 and a result of 2.0.
            for (int c = 0; c < 3; ++c) contribution[c] = C[c] + (p[c] - C[c]) * a;
            t = std::min(t + a, 1.0);
            alphaContribution = t;
        }
        for (int c = 0; c < 3; ++c) C[c] += w * contribution[c];
        A += w * alphaContribution;
    }
    status |= colour.put();
    return status | alpha.put();
}

// Each incoming pixel is red, green, blue, depth. The depth plane is needed even when the depth
// test is off, because the direct path stores the fourth value there.
RtStatus sbSetRGBZ(RtScreenBuffer *b, RtNat32 r, const RtDouble *in) {
    if (!b->colour.data || !b->depth.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    if (!b->accumulate && !b->depthTest) {
        RtStatus status = storeRow(b, &b->colour, r, in, 4);
        if (status == RI_ERR_BAD_ARG) return status;
        return status | storeRow(b, &b->depth, r, in + 3, 4);
    }
    Row colour, depth;
    RtStatus status = colour.take(b, &b->colour, r);
    if (!status) status = depth.take(b, &b->depth, r);
    if (status) return status;
    for (size_t i = 0; i < colour.n; ++i) {
        const RtDouble *p = in + 4 * i;
        // A pixel that fails the test leaves its stored colour as it was, with or without
        // accumulation.
        if (!depthPasses(b, p[3], depth.data[i])) continue;
        RtDouble *C = colour.data + 3 * i;
        if (b->accumulate)
            for (int c = 0; c < 3; ++c) C[c] += b->weight * p[c];
        else
            for (int c = 0; c < 3; ++c) C[c] = p[c];
    }
    // The stored depths stay as they were.
    return status | colour.put();
}

// Each incoming pixel is five doubles: red, green, blue, alpha, depth. All three planes must have
// storage, and the direct path is used only when accumulation, compositing and depth test are all
// off.
RtStatus sbSetRGBAZ(RtScreenBuffer *b, RtNat32 r, const RtDouble *in) {
    if (!b->colour.data || !b->alpha.data || !b->depth.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    if (!b->accumulate && !b->alphaComposite && !b->depthTest) {
        RtStatus status = storeRow(b, &b->colour, r, in, 5);
        if (status == RI_ERR_BAD_ARG) return status;
        status |= storeRow(b, &b->alpha, r, in + 3, 5);
        return status | storeRow(b, &b->depth, r, in + 4, 5);
    }
    // When none of the planes holds doubles, this takes three scratch rows at once, out of the
    // four that the private record keeps.
    Row colour, alpha, depth;
    RtStatus status = colour.take(b, &b->colour, r);
    if (!status) status = alpha.take(b, &b->alpha, r);
    if (!status) status = depth.take(b, &b->depth, r);
    if (status) return status;
    for (size_t i = 0; i < colour.n; ++i) {
        const RtDouble *p = in + 5 * i;
        RtDouble *C = colour.data + 3 * i;
        RtDouble &A = alpha.data[i];
        const RtDouble a = p[3], z = p[4];
        if (depthPasses(b, z, depth.data[i])) {
            RtDouble contribution[3] = {p[0], p[1], p[2]};
            // Compositing forms the colour to be used from the stored one before accumulation is
            // considered, so the branches below either store that colour or add it with the
            // weight.
            if (b->alphaComposite)
                for (int c = 0; c < 3; ++c) contribution[c] = C[c] + (p[c] - C[c]) * a;
            if (!b->accumulate) {
                for (int c = 0; c < 3; ++c) C[c] = contribution[c];
                A = b->alphaComposite ? std::min(A + a, 1.0) : a;
            } else {
                A = b->alphaComposite ? std::min(A + a, 1.0) : a;
                for (int c = 0; c < 3; ++c) C[c] += b->weight * contribution[c];
            }
        }
        depth.data[i] = z;
    }
    status |= colour.put();
    status |= alpha.put();
    return status | depth.put();
}

// ---- Readers without diagnostics ----

RtStatus sbGetRGB(RtScreenBuffer *b, RtNat32 r, RtDouble *out) {
    if (!b->colour.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    return loadRow(b, &b->colour, r, out, 3);
}

// Interleaves two planes into four doubles per pixel: the colour pass fills places 0 to 2 and
// leaves the fourth for the alpha pass, which starts at out + 3.
RtStatus sbGetRGBA(RtScreenBuffer *b, RtNat32 r, RtDouble *out) {
    if (!b->colour.data || !b->alpha.data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    RtStatus status = loadRow(b, &b->colour, r, out, 4);
    if (status == RI_ERR_BAD_ARG) return status;
    return status | loadRow(b, &b->alpha, r, out + 3, 4);
}

// Answers three bytes per pixel. A byte plane is copied as it stands, RGBE words are converted one
// by one, and doubles are clamped and rounded.
RtStatus sbGetNat8(RtScreenBuffer *b, RtNat32 r, RtNat8 *out) {
    RtScreenBufferStandardPlane *p = &b->colour;
    if (!p->data || pastWindow(b, r)) return RI_ERR_BAD_ARG;
    size_t row, column;
    if (!sbRowPlace(b, p, r, &row, &column)) return RI_ERR_BAD_ARG;
    const size_t n = (size_t)b->x1 - b->x0 + 1;
    switch (p->kind) {
    case RI_SCREEN_BUFFER_NAT8: std::memcpy(out, sbPixelAddress(p, row, column), 3 * n); return 0;
    case RI_SCREEN_BUFFER_RGBE: {
        const auto *w = static_cast<const RtNat32 *>(sbPixelAddress(p, row, column));
        RtStatus status = 0;
        for (size_t i = 0; i < n; ++i) status |= RiColourRGBEInt32ToRGBNat8(w[i], out + 3 * i);
        return status;
    }
    default: {
        const auto *d = static_cast<const RtDouble *>(sbPixelAddress(p, row, column));
        for (size_t i = 0; i < 3 * n; ++i) {
            const RtDouble v = d[i];
            // Values are clamped before the cast, since converting a double outside a byte's range
            // is undefined. Adding 0.5 rounds to nearest: 0.5 becomes 128 and 1.0 becomes 255. A
            // NaN fails both comparisons and gives 0.
            out[i] = v > 1.0 ? 255 : v >= 0.0 ? (RtNat8)(v * 255.0 + 0.5) : 0;
        }
        return 0;
    }
    }
}

// ---- Public rows ----

#define SB_ROW_CHECKS(name, diagNotBuffer)                                                                   \
    RtScreenBuffer *b = sbValid(buffer);                                                                     \
    if (!b) return report(RI_ERR_BAD_ARG, diagNotBuffer);                                                   \
    if (!pixels) return report(RI_ERR_BAD_ARG, diagNotBuffer);                                              \
    if (pastWindow(b, row)) {                                                                                \
        reportPast(name, b, row);                                                                            \
        return RI_ERR_BAD_ARG;                                                                               \
    }

// The writer's or reader's failure as the row operation's diagnostic.
static RtStatus rowResult(RtStatus status, RtInt32 number) {
    // Zero passes through silently. Any other status is reported once here and answered unchanged,
    // which is why the sb functions need not report.
    if (status) reportStatus(status, number);
    return status;
}

RtStatus RiScreenBufferSetScanRGBNat8(RtScreenBuffer *buffer, RtNat32 row, const RtNat8 *pixels) {
    // The macro declares b and returns early for a dead buffer, null pixels or a row past the
    // window. It refers to the parameters by name, so each function using it must call them
    // buffer, row and pixels.
    SB_ROW_CHECKS("SetScanRGBNat8", DIAG_NAT8)
    if (!b->colour.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_SET);
    // The whole window row: offset 0 and the full window width.
    return rowResult(sbSetNat8Span(b, row, 0, b->x1 - b->x0 + 1, pixels), DIAG_ROW_SET);
}

RtStatus RiScreenBufferGetScanRGBNat8(RtScreenBuffer *buffer, RtNat32 row, RtNat8 *pixels) {
    SB_ROW_CHECKS("GetScanRGBNat8", DIAG_NAT8)
    if (!b->colour.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_GET);
    return rowResult(sbGetNat8(b, row, pixels), DIAG_ROW_GET);
}

RtStatus RiScreenBufferSetScanRGBFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels) {
    SB_ROW_CHECKS("SetScanRGBFloat", DIAG_SET_RGB)
    if (!b->colour.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_SET);
    return rowResult(sbSetRGB(b, row, pixels), DIAG_ROW_SET);
}

RtStatus RiScreenBufferGetScanRGBFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels) {
    SB_ROW_CHECKS("GetScanRGBFloat", DIAG_GET_RGB)
    if (!b->colour.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_GET);
    return rowResult(sbGetRGB(b, row, pixels), DIAG_ROW_GET);
}

RtStatus RiScreenBufferSetScanRGBAFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels) {
    SB_ROW_CHECKS("SetScanRGBAFloat", DIAG_SET_RGBA)
    if (!b->colour.data || !b->alpha.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_SET);
    return rowResult(sbSetRGBA(b, row, pixels), DIAG_ROW_SET);
}

RtStatus RiScreenBufferGetScanRGBAFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels) {
    SB_ROW_CHECKS("GetScanRGBAFloat", DIAG_GET_RGBA)
    if (!b->colour.data || !b->alpha.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_GET);
    return rowResult(sbGetRGBA(b, row, pixels), DIAG_ROW_GET);
}

RtStatus RiScreenBufferSetScanRGBZFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels) {
    SB_ROW_CHECKS("SetScanRGBZFloat", DIAG_Z)
    if (!b->colour.data || !b->depth.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_SET);
    return rowResult(sbSetRGBZ(b, row, pixels), DIAG_ROW_SET);
}

RtStatus RiScreenBufferGetScanRGBZFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels) {
    SB_ROW_CHECKS("GetScanRGBZFloat", DIAG_Z)
    if (!b->colour.data || !b->depth.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_GET);
    // Reads the two planes directly with a stride of 4, colour into places 0 to 2 and depth into
    // place 3. A colour row that is refused skips the depth read.
    RtStatus status = loadRow(b, &b->colour, row, pixels, 4);
    if (status != RI_ERR_BAD_ARG) status |= loadRow(b, &b->depth, row, pixels + 3, 4);
    return rowResult(status, DIAG_ROW_GET);
}

RtStatus RiScreenBufferSetScanRGBAZFloat(RtScreenBuffer *buffer, RtNat32 row, const RtDouble *pixels) {
    SB_ROW_CHECKS("SetScanRGBAZFloat", DIAG_Z)
    if (!b->colour.data || !b->alpha.data || !b->depth.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_SET);
    return rowResult(sbSetRGBAZ(b, row, pixels), DIAG_ROW_SET);
}

RtStatus RiScreenBufferGetScanRGBAZFloat(RtScreenBuffer *buffer, RtNat32 row, RtDouble *pixels) {
    SB_ROW_CHECKS("GetScanRGBAZFloat", DIAG_Z)
    if (!b->colour.data || !b->alpha.data || !b->depth.data) return report(RI_ERR_BAD_ARG, DIAG_ROW_GET);
    // The same interleaving with five doubles per pixel: colour at 0, alpha at 3 and depth at 4.
    RtStatus status = loadRow(b, &b->colour, row, pixels, 5);
    if (status != RI_ERR_BAD_ARG) status |= loadRow(b, &b->alpha, row, pixels + 3, 5);
    if (status != RI_ERR_BAD_ARG) status |= loadRow(b, &b->depth, row, pixels + 4, 5);
    return rowResult(status, DIAG_ROW_GET);
}

#undef SB_ROW_CHECKS

// ---- Pixels ----

static const RtBitfield PIXEL_ORDER[4] = {RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_PLANE_ALPHA,
                                          RI_SCREEN_BUFFER_PLANE_DEPTH, RI_SCREEN_BUFFER_PLANE_STENCIL};

// Whether (column, row) is a pixel of the buffer and of the plane's storage.
static bool pixelInside(const RtScreenBuffer *b, const RtScreenBufferStandardPlane *p, RtNat32 column, RtNat32 row) {
    // Column and row count from the buffer's corner, not the window's. The plane's own row length
    // and row count are tested too, because they come from the size it was allocated with and the
    // address is computed from them.
    return column < b->width && row < b->height && column < p->rowLength && row < p->rows;
}

// Stores one value in each plane named by the mask, in the order of PIXEL_ORDER. The value has a
// single type, so alpha and depth, both floats, can be set together, while colour and stencil each
// need a call of their own. An early return leaves planes already written as they are.
RtStatus RiScreenBufferSetPixel(RtScreenBuffer *buffer, RtBitfield mask, RtNat32 column, RtNat32 row,
                                const RtData *value) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b || !value) return report(RI_ERR_BAD_ARG, DIAG_SET_PIXEL);
    RtStatus status = 0;
    for (RtBitfield flag : PIXEL_ORDER) {
        if (!(mask & flag)) continue;
        RtScreenBufferStandardPlane *p = sbPlane(b, flag);
        if (!p->data) return report(RI_ERR_BAD_ARG, DIAG_SET_PIXEL_PLANE);
        const RtType want = flag == RI_SCREEN_BUFFER_PLANE_COLOUR    ? RI_TYPE_COLOUR
                            : flag == RI_SCREEN_BUFFER_PLANE_STENCIL ? RI_TYPE_NAT32
                                                                     : RI_TYPE_FLOAT;
        if (value->type != want) return report(RI_ERR_BAD_ARG, DIAG_SET_PIXEL_TYPE);
        if (!pixelInside(b, p, column, row)) {
            // A pixel outside is noted and the remaining planes are still tried; the failure is
            // reported once after the loop.
            status |= RI_ERR_BAD_ARG;
            continue;
        }
        if (flag == RI_SCREEN_BUFFER_PLANE_STENCIL) {
            *static_cast<RtNat8 *>(sbPixelAddress(p, row, column)) = (RtNat8)(value->u.n32 & 0xFFu);
            // Stencil bytes are replaced, never accumulated, and only the low 8 bits count: 0x1FF
            // stores 0xFF.
            continue;
        }
        const size_t values = sbValuesPerPixel(p);
        // Alpha and depth use only the first value. The other two are filled for colour alone,
        // where they are part of the value.
        RtDouble v[3] = {value->u.dv[0], 0.0, 0.0};
        if (flag == RI_SCREEN_BUFFER_PLANE_COLOUR) {
            v[1] = value->u.dv[1];
            v[2] = value->u.dv[2];
        }
        // A depth is a position, not an amount, so it is overwritten even while accumulating.
        if (b->accumulate && flag != RI_SCREEN_BUFFER_PLANE_DEPTH) {
            RtDouble stored[3] = {0.0, 0.0, 0.0};
            status |= sbReadPixels(p, row, column, 1, stored, values);
            for (size_t c = 0; c < values; ++c) stored[c] += b->weight * v[c];
            status |= sbWritePixels(p, row, column, 1, stored, values);
        } else {
            status |= sbWritePixels(p, row, column, 1, v, values);
        }
    }
    if (status) reportStatus(status, DIAG_SET_PIXEL_FAILED);
    return status;
}

RtStatus RiScreenBufferGetPixel(RtScreenBuffer *buffer, RtBitfield mask, RtNat32 column, RtNat32 row,
                                RtData *value) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b || !value) return report(RI_ERR_BAD_ARG, DIAG_GET_PIXEL);
    RtStatus status = 0;
    // Every plane in the mask writes the same result record, so the last one in PIXEL_ORDER is
    // what the caller receives: colour with depth answers the depth. Asking for one plane per call
    // gives each value.
    for (RtBitfield flag : PIXEL_ORDER) {
        if (!(mask & flag)) continue;
        RtScreenBufferStandardPlane *p = sbPlane(b, flag);
        if (!p->data) return report(RI_ERR_BAD_ARG, DIAG_GET_PIXEL_PLANE);
        if (!pixelInside(b, p, column, row)) {
            status |= RI_ERR_BAD_ARG;
            continue;
        }
        RtData d{};
        if (flag == RI_SCREEN_BUFFER_PLANE_STENCIL) {
            d.type = RI_TYPE_NAT32;
            d.u.n32 = *static_cast<const RtNat8 *>(sbPixelAddress(p, row, column));
        } else {
            RtDouble v[3] = {0.0, 0.0, 0.0};
            status |= sbReadPixels(p, row, column, 1, v, sbValuesPerPixel(p));
            d.type = flag == RI_SCREEN_BUFFER_PLANE_COLOUR ? RI_TYPE_COLOUR : RI_TYPE_FLOAT;
            d.u.dv[0] = v[0];
            if (flag == RI_SCREEN_BUFFER_PLANE_COLOUR) {
                d.u.dv[1] = v[1];
                d.u.dv[2] = v[2];
            }
        }
        *value = d;
    }
    if (status) reportStatus(status, DIAG_GET_PIXEL_FAILED);
    return status;
}

// ---- Kernel images ----

RtStatus RiScreenBufferCopyImage(RtScreenBuffer *buffer, RtImage *image) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_COPY_IMAGE);
    if (!image) return report(RI_ERR_BAD_ARG, DIAG_NO_IMAGE);
    if (!b->colour.data) return report(RI_ERR_BAD_ARG, DIAG_COPY_NO_COLOUR);
    if (image->bitsPerPixel != 24) {
        // The diagnostic carries the unsupported status, but the caller gets the bad-argument one.
        report(RI_ERR_UNSUPPORTED, DIAG_IMAGE_BITS);
        return RI_ERR_BAD_ARG;
    }
    // The image's valid window, kept inside its pixels.
    if (!image->data || image->width == 0 || image->height == 0) return RI_ERR_BAD_ARG;
    const int64_t xmax = std::min<int64_t>(image->xmax, (int64_t)image->width - 1);
    const int64_t ymax = std::min<int64_t>(image->ymax, (int64_t)image->height - 1);
    if ((uint64_t)image->rowSize < 3 * (uint64_t)image->width) return RI_ERR_BAD_ARG;
    // Read as signed, so an image may begin left of or above the buffer. All the clipping below is
    // done in 64 bits so that differences can go negative without wrapping.
    const int64_t ox = (RtInt32)image->xoffset, oy = (RtInt32)image->yoffset;
    if (ox > (int64_t)b->x1 || oy > (int64_t)b->y1) return RI_ERR_BAD_ARG;
    // sx and sy are the first image pixel to copy; dx and dy are the buffer pixel it lands on.
    int64_t sx = image->xmin, sy = image->ymin, dx = ox, dy = oy;
    if (ox < (int64_t)b->x0) {
        // Skips the image columns left of the window. With x0 = 10, offset 5 and xmin 0, the copy
        // starts at image column 5 and buffer column 10.
        sx += (int64_t)b->x0 - ox;
        dx = b->x0;
    }
    if (oy < (int64_t)b->y0) {
        sy += (int64_t)b->y0 - oy;
        dy = b->y0;
    }
    // The smaller of what the image has left and what the window has room for. Continuing that
    // example with xmax = 11 and x1 = 19: min(11 - 5 + 1, 19 - 10 + 1) = 7 columns.
    const int64_t cols = std::min(xmax - sx + 1, (int64_t)b->x1 - dx + 1);
    const int64_t rows = std::min(ymax - sy + 1, (int64_t)b->y1 - dy + 1);
    // An image that ends before the window begins shows up here as a count of zero or less.
    if (cols <= 0 || rows <= 0) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    for (int64_t j = 0; j < rows; ++j) {
        const RtNat8 *source = image->data + (size_t)(sy + j) * image->rowSize + 3 * (size_t)sx;
        // Buffer positions are turned back into window-relative ones, as sbSetNat8Span expects.
        status |= sbSetNat8Span(b, (RtNat32)(dy - b->y0 + j), (RtNat32)(dx - b->x0), (RtNat32)cols, source);
    }
    return status;
}

// Makes a 24-bit image of the window's colours, its first pixel being the window's corner. The
// caller owns the image; null is answered when there is no colour plane or no memory.
RtImage *RiScreenBufferCreateImage(RtScreenBuffer *buffer) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) {
        report(RI_ERR_BAD_ARG, DIAG_CREATE_IMAGE);
        return nullptr;
    }
    if (!b->colour.data) {
        report(RI_ERR_BAD_ARG, DIAG_CREATE_NO_COLOUR);
        return nullptr;
    }
    RtImage *image = RiImageCreate();
    if (!image) {
        report(RI_ERR_NO_MEMORY, DIAG_IMAGE_NOT_MADE);
        return nullptr;
    }
    // The size and depth must be set before RiImageAllocateData, which is given nothing but the
    // image.
    image->width = b->x1 - b->x0 + 1;
    image->height = b->y1 - b->y0 + 1;
    image->bitsPerPixel = 24;
    image->xoffset = 0;
    image->yoffset = 0;
    if (RiImageAllocateData(image) != 0) {
        RiImageDestroy(image);
        report(RI_ERR_NO_MEMORY, DIAG_IMAGE_NOT_MADE);
        return nullptr;
    }
    image->xmin = 0;
    image->xmax = image->width - 1;
    image->ymin = 0;
    image->ymax = image->height - 1;
    // j is a window row, so image row 0 receives buffer row y0. Rows are placed by rowSize, which
    // need not equal three times the width.
    for (RtNat32 j = 0; j < image->height; ++j) sbGetNat8(b, j, image->data + (size_t)j * image->rowSize);
    return image;
}

// Reads a named image into a new buffer with only a colour plane. The caller owns the buffer; the
// image is released before returning, whether or not the setup succeeded.
RtScreenBuffer *RiScreenBufferReadImage(const char *name) {
    if (!name) {
        report(RI_ERR_BAD_ARG, DIAG_NO_NAME);
        return nullptr;
    }
    RtImage *image = RiImageRead(name);
    if (!image) {
        report(RI_ERR_BAD_ARG, DIAG_READ_FAILED);
        return nullptr;
    }
    RtScreenBuffer *b = RiScreenBufferCreate();
    if (b) {
        // The size control takes a pointer to the width and height pair, which lives on this stack
        // frame for the length of the call.
        const RtNat32 size[2] = {image->width, image->height};
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = (void *)size;
        RtStatus status = RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_SIZE, &v);
        // Each step runs only if the one before succeeded, and the order matters: the plane is
        // allocated for the size just set, and the copy refuses a buffer without colour storage.
        if (!status) status |= RiScreenBufferAllocateData(b, RI_SCREEN_BUFFER_PLANE_COLOUR);
        if (!status) status |= RiScreenBufferCopyImage(b, image);
        if (status) {
            // A half-prepared buffer is never handed out: any failure, including an image that is
            // not 24 bits deep, destroys it and answers null.
            RiScreenBufferDestroy(b);
            reportStatus(status, DIAG_READ_SETUP);
            b = nullptr;
        }
    }
    RiImageDestroy(image);
    return b;
}

} // extern "C"
