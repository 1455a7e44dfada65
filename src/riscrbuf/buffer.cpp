// buffer.cpp - screen buffers: the buffer list and record free list, create,
// copy and destroy, the buffer controls with the selection of the per-pixel
// functions, the standard planes (allocation, release, element kinds,
// precision, clearing), the window with its two addressing modes, and the
// plane access helpers the row and pixel operations share.
//
// Every plane records the row length and row count its storage was made
// with; every access is checked against those, so that a window or size
// that no longer matches the storage can never reach outside it.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "quarn/ricolour.h"
#include "quarn/rimemman.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "riscrbuf/sbint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_SCREEN_BUFFER;
// Serves as the record size of the free list and as the base of each buffer's memory count, so a
// buffer without planes still counts its own record.
constexpr RtNat32 RECORD_SIZE = (RtNat32)sizeof(RtScreenBuffer);
constexpr RtDouble EMPTY_DEPTH = 1e20;

// Diagnostics of the buffer operations.
enum : RtInt32 {
    DIAG_GET_WINDOW = 687,
    DIAG_SET_WINDOW = 688,
    DIAG_GET_CONTROL = 689,
    DIAG_SET_CONTROL = 690,
    DIAG_DESTROY = 693,
    DIAG_COPY = 694,
    DIAG_COPY_CONTENTS = 695,
    DIAG_ALLOCATE = 696,
    DIAG_RELEASE = 697,
    DIAG_RESIZE_FAILED = 699,
    DIAG_NO_RECORD = 701,
    DIAG_COPY_FAILED = 702,
    DIAG_COPY_PLANES = 703,
    DIAG_ALLOCATE_FAILED = 704,
    DIAG_CLEAR = 707,
    DIAG_CLEAR_TYPE = 714,
    DIAG_WINDOW_OUTSIDE = 716,
    DIAG_WINDOW_X = 717,
    DIAG_WINDOW_Y = 718,
    DIAG_HEIGHT_ZERO = 719,
    DIAG_WIDTH_ZERO = 720,
    DIAG_NO_DEPTH = 721,
    DIAG_NO_ALPHA = 722,
    DIAG_NO_STENCIL = 723,
    DIAG_UNKNOWN_CONTROL = 725,
    DIAG_CLEAR_FAILED = 730,
    DIAG_SET_PRECISION = 829,
    DIAG_GET_PRECISION = 830,
    DIAG_PRECISION_MEMORY = 831,
    DIAG_ALPHA_RGBE = 832,
    DIAG_DEPTH_KIND = 833,
    DIAG_STENCIL_PRECISION = 834,
    DIAG_NOT_STARTED = 854,
    DIAG_READ_ONLY = 1164,
};

// The process-wide buffer list (newest first) and record free list.
RtScreenBuffer *g_buffers = nullptr;
RtFreeList *g_records = nullptr;

// Hands back the result of sbReport, so that a caller can report and return in one statement.
RtStatus report(RtStatus status, RtInt32 number) { return sbReport(status, number); }

// The values go out in list order as the arguments of the diagnostic, so callers must keep to the
// order that the number's message expects. Nothing is returned, so the caller supplies its own
// status.
void reportWindow(RtInt32 number, std::initializer_list<RtNat32> values) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, number, MODULE);
    for (RtNat32 v : values) RiDiagnosticNat32(v);
    RiDiagnosticEnd();
}

// ---- Per-pixel functions chosen by the selection step ----
void accAddWeighted(const RtScreenBuffer *b, RtDouble *stored, const RtDouble *in, RtNat32) {
    // With weight 0.5, a stored 0.2 and an incoming 0.6 give 0.2 + 0.3 = 0.5. The stored value is
    // not scaled down, so repeated samples can grow past 1.
    for (int c = 0; c < 3; ++c) stored[c] += b->weight * in[c];
}
// Running mean, where k is the number of samples already in the stored value. With k = 3, stored
// 0.5 and incoming 1.0 the result is (1.5 + 1.0) / 4 = 0.625. With k = 0 the old value drops out
// entirely.
void accAverage(const RtScreenBuffer *, RtDouble *stored, const RtDouble *in, RtNat32 k) {
    for (int c = 0; c < 3; ++c) stored[c] = ((RtDouble)k * stored[c] + in[c]) / ((RtDouble)k + 1.0);
}
void accAdd(const RtScreenBuffer *, RtDouble *stored, const RtDouble *in, RtNat32) {
    for (int c = 0; c < 3; ++c) stored[c] += in[c];
}
RtNat8 opReplace(RtNat8, RtNat8 reference) { return reference; }
// Wraps in eight bits: 255 becomes 0, it does not stay at 255.
RtNat8 opIncrement(RtNat8 stencil, RtNat8) { return (RtNat8)(stencil + 1u); }
RtBoolean testNever(RtNat8, RtNat8) { return RI_FALSE; }
RtBoolean testEqual(RtNat8 stencil, RtNat8 reference) { return stencil == reference; }

// Turns the function enums of the buffer into the pointers used per pixel, so it must run after
// each change of those enums. An unknown value selects null and gives RI_ERR_UNSUPPORTED, but the
// other selections are still made. The enum itself stays stored, so later calls keep returning
// that status until a known value replaces it.
RtStatus selectFunctions(RtScreenBuffer *b) {
    RtStatus status = 0;
    switch (b->accumulateFunc) {
    case RI_SCREEN_BUFFER_NONE: b->selAccumulate = nullptr; break;
    case RI_SCREEN_BUFFER_ADD_WEIGHTED: b->selAccumulate = accAddWeighted; break;
    case RI_SCREEN_BUFFER_AVERAGE: b->selAccumulate = accAverage; break;
    case RI_SCREEN_BUFFER_ADD: b->selAccumulate = accAdd; break;
    default: b->selAccumulate = nullptr; status = RI_ERR_UNSUPPORTED; break;
    }
    switch (b->stencilPassOp) {
    case RI_SCREEN_BUFFER_NONE: b->selPassOp = nullptr; break;
    case RI_SCREEN_BUFFER_REPLACE: b->selPassOp = opReplace; break;
    case RI_SCREEN_BUFFER_INCREMENT: b->selPassOp = opIncrement; break;
    default: b->selPassOp = nullptr; status = RI_ERR_UNSUPPORTED; break;
    }
    b->selFailOp = nullptr;
    switch (b->stencilFunc) {
    case RI_SCREEN_BUFFER_NONE: b->selStencilTest = nullptr; break;
    case RI_SCREEN_BUFFER_NEVER: b->selStencilTest = testNever; break;
    case RI_SCREEN_BUFFER_EQUAL: b->selStencilTest = testEqual; break;
    default: b->selStencilTest = nullptr; status = RI_ERR_UNSUPPORTED; break;
    }
    return status;
}

// The window bounds are inclusive: a width of 20 gives x0 = 0 and x1 = 19. Width and height must
// be at least 1, since 0 - 1 would wrap to the largest unsigned value; the size controls refuse
// zero for that reason.
void resetWindow(RtScreenBuffer *b) {
    b->x0 = 0;
    b->x1 = b->width - 1;
    b->y0 = 0;
    b->y1 = b->height - 1;
}

// Wipes the descriptor, including its data pointer, so it may be used only on a plane that owns no
// storage.
void setDescriptor(RtScreenBufferStandardPlane *p, RtNat32 components, RtEnum kind) {
    std::memset(p, 0, sizeof *p);
    p->components = components;
    p->kind = kind;
}

void link(RtScreenBuffer *b) {
    b->next = g_buffers;
    g_buffers = b;
}

// Walks the links themselves and not the records, so removing the head needs no special case. A
// buffer that is not on the list leaves the list unchanged.
void unlink(RtScreenBuffer *b) {
    for (RtScreenBuffer **at = &g_buffers; *at; at = &(*at)->next) {
        if (*at == b) {
            *at = b->next;
            b->next = nullptr;
            return;
        }
    }
}

// The order in which planes are allocated, released, copied and cleared. It decides which planes
// have already been handled when a loop stops at an error.
const RtBitfield PLANE_ORDER[4] = {RI_SCREEN_BUFFER_PLANE_COLOUR, RI_SCREEN_BUFFER_PLANE_ALPHA,
                                   RI_SCREEN_BUFFER_PLANE_DEPTH, RI_SCREEN_BUFFER_PLANE_STENCIL};

// Fills the plane's pixels of the window (in the plane's own addressing,
// clipped to its storage) with one value of doubles.
RtStatus fillWindow(const RtScreenBuffer *b, RtScreenBufferStandardPlane *p, const RtDouble *value) {
    if (!p->data) return RI_ERR_BAD_ARG;
    // In full-size addressing the window starts at (y0, x0) of the plane. Otherwise the plane
    // holds just the window, so the window's first pixel is the plane's pixel (0, 0).
    const bool full = sbFullSize(b);
    size_t r0 = full ? b->y0 : 0, c0 = full ? b->x0 : 0;
    size_t rows = (size_t)b->y1 - b->y0 + 1, cols = (size_t)b->x1 - b->x0 + 1;
    // An inverted window has nothing to fill. This must come before the counts above are used,
    // because they have wrapped by then.
    if (b->y1 < b->y0 || b->x1 < b->x0) return 0;
    // The start is checked before the subtractions below, which would wrap if it lay past the
    // storage. For example, y0 = 5 and y1 = 14 ask for 10 rows; a plane of 12 rows leaves 12 - 5 =
    // 7.
    if (r0 >= p->rows || c0 >= p->rowLength) return 0;
    if (rows > p->rows - r0) rows = p->rows - r0;
    if (cols > p->rowLength - c0) cols = p->rowLength - c0;
    const size_t bytes = sbPixelBytes(p);
    // One pixel in the plane's kind, then copied along the first row, then
    // that row copied to the others.
    RtStatus status = sbWritePixels(p, r0, c0, 1, value, 0);
    const auto *first = static_cast<const RtNat8 *>(sbPixelAddress(p, r0, c0));
    // Copying stored bytes means the value is converted to the plane's kind just once. The row
    // copy below can take cols * bytes in one piece because the pixels of a row lie next to each
    // other.
    for (size_t i = 1; i < cols; ++i) std::memcpy(static_cast<RtNat8 *>(sbPixelAddress(p, r0, c0 + i)), first, bytes);
    for (size_t r = 1; r < rows; ++r) std::memcpy(sbPixelAddress(p, r0 + r, c0), first, cols * bytes);
    return status;
}

const RtDouble INITIAL_COLOUR[3] = {0.0, 0.0, 0.0};
const RtDouble INITIAL_ALPHA = 1.0;
const RtDouble INITIAL_DEPTH = EMPTY_DEPTH;
const RtDouble INITIAL_STENCIL = 0.0;

const RtDouble *initialValue(RtBitfield flag) {
    switch (flag) {
    case RI_SCREEN_BUFFER_PLANE_COLOUR: return INITIAL_COLOUR;
    case RI_SCREEN_BUFFER_PLANE_ALPHA: return &INITIAL_ALPHA;
    case RI_SCREEN_BUFFER_PLANE_DEPTH: return &INITIAL_DEPTH;
    default: return &INITIAL_STENCIL;
    }
}

// Frees the planes of the mask and keeps their kind and component count, so a later allocation
// makes them in the same precision. Planes without data are allowed in the mask.
void release(RtScreenBuffer *b, RtBitfield mask) {
    for (RtBitfield flag : PLANE_ORDER) {
        if (!(mask & flag)) continue;
        RtScreenBufferStandardPlane *p = sbPlane(b, flag);
        // Must come before the fields are cleared, since the byte count is worked out again from
        // pixels and kind. It matches what allocatePlane added only while both still describe the
        // storage.
        if (p->data) b->memory -= (RtNat32)((size_t)p->pixels * sbPixelBytes(p));
        RiDeallocate(p->data);
        p->data = nullptr;
        p->pixels = 0;
        p->rowLength = 0;
        p->rows = 0;
        p->stride = 0;
    }
    // Keeps the rule that a test or compositing is on only while its plane has storage. Allocation
    // does not turn these back on, so they must be set again after planes have been remade.
    if (mask & RI_SCREEN_BUFFER_PLANE_ALPHA) b->alphaComposite = RI_FALSE;
    if (mask & RI_SCREEN_BUFFER_PLANE_DEPTH) b->depthTest = RI_FALSE;
    if (mask & RI_SCREEN_BUFFER_PLANE_STENCIL) b->stencilTest = RI_FALSE;
    b->planes &= ~mask;
}

// Gives one plane storage of width x height pixels. 0 or 0x20000006.
RtStatus allocatePlane(RtScreenBuffer *b, RtScreenBufferStandardPlane *p, size_t width, size_t height) {
    const size_t pixels = width * height;
    const size_t bytes = pixels * sbPixelBytes(p);
    // The pixel count must fit its 32-bit field, and one plane may take at most 0x7FFFFFFF bytes.
    // A colour plane of doubles with 10000 x 10000 pixels needs 2,400,000,000 bytes and is refused
    // here, before anything is requested.
    if (pixels > 0xFFFFFFFFu || bytes > 0x7FFFFFFFu) return RI_ERR_NO_MEMORY;
    // At least one byte is asked for, so a null result can only mean that memory ran out.
    void *data = RiAllocate(bytes ? bytes : 1);
    if (!data) return RI_ERR_NO_MEMORY;
    p->data = data;
    p->pixels = (RtNat32)pixels;
    p->rowLength = (RtNat32)width;
    p->rows = (RtNat32)height;
    // The stride counts elements of the plane's kind, not bytes: 20 colour pixels give 60 doubles
    // or 60 bytes, but 20 words in RGBE, where one word holds the whole pixel.
    p->stride = (RtNat32)(width * (p->kind == RI_SCREEN_BUFFER_RGBE ? 1 : p->components));
    b->memory += (RtNat32)bytes;
    return 0;
}

// Allocation steps 2 to 4: the planes of the mask with the buffer's
// dimensions, the window filled with the initial values. 0 or 0x20000006
// with every plane of the mask released.
RtStatus allocate(RtScreenBuffer *b, RtBitfield mask) {
    size_t width = b->width, height = b->height;
    // In window-sized addressing the storage covers just the window: x0 = 10 and x1 = 19 make
    // planes 10 pixels wide. The planes of the mask must have been released beforehand, because
    // their data pointers are overwritten.
    if (!sbFullSize(b)) {
        width = (size_t)b->x1 - b->x0 + 1;
        height = (size_t)b->y1 - b->y0 + 1;
    }
    RtStatus status = 0;
    for (RtBitfield flag : PLANE_ORDER) {
        // After a failure the remaining planes are skipped. The release below may then cover
        // planes that were never reached, which is fine because they hold no data.
        if (!(mask & flag) || status) continue;
        RtScreenBufferStandardPlane *p = sbPlane(b, flag);
        status = allocatePlane(b, p, width, height);
        if (!status) fillWindow(b, p, initialValue(flag));
    }
    if (status) {
        release(b, mask);
        return status;
    }
    // Set only when the whole mask succeeded, so a bit in planes stands for a plane that has
    // storage.
    b->planes |= mask;
    return 0;
}

// Converts one plane to kind k (precision change). 0, or 0x20000006 with the
// plane unchanged.
RtStatus convertPlane(RtScreenBuffer *b, RtScreenBufferStandardPlane *p, RtEnum k) {
    if (p->kind == k) return 0;
    RtNat32 components = p->components;
    // RGBE packs three colour values into one word, so the plane counts one component; leaving
    // RGBE restores three. Between doubles and bytes the count stays as it is.
    if (k == RI_SCREEN_BUFFER_RGBE) components = 1;
    else if (p->kind == RI_SCREEN_BUFFER_RGBE) components = 3;
    // Without storage only the description changes, and the next allocation uses the new kind.
    if (!p->data) {
        p->kind = k;
        p->components = components;
        return 0;
    }
    // The copy carries over the pixel count and the dimensions. The plane itself is not touched
    // until the new storage is filled, so both out-of-memory returns leave it as it was.
    RtScreenBufferStandardPlane n = *p;
    n.kind = k;
    n.components = components;
    n.data = nullptr;
    const size_t oldBytes = (size_t)p->pixels * sbPixelBytes(p);
    const size_t newBytes = (size_t)p->pixels * sbPixelBytes(&n);
    n.data = RiAllocate(newBytes ? newBytes : 1);
    if (!n.data) return RI_ERR_NO_MEMORY;
    n.stride = p->rowLength * (k == RI_SCREEN_BUFFER_RGBE ? 1 : components);
    // Counted from the old kind, since the scratch row holds what sbReadPixels unpacks. Going
    // through doubles lets each kind be converted to each other one with the same two calls.
    const size_t values = sbValuesPerPixel(p);
    auto *row = static_cast<RtDouble *>(sbScratchTake((size_t)p->rowLength * values * sizeof(RtDouble)));
    if (!row) {
        RiDeallocate(n.data);
        return RI_ERR_NO_MEMORY;
    }
    RtStatus status = 0;
    for (size_t r = 0; r < p->rows; ++r) {
        // Conversion status bits are gathered over the rows and do not stop the loop; the new
        // storage is installed either way.
        status |= sbReadPixels(p, r, 0, p->rowLength, row, values);
        status |= sbWritePixels(&n, r, 0, p->rowLength, row, values);
    }
    sbScratchGive(row);
    RiDeallocate(p->data);
    *p = n;
    // Swaps the plane's share of the count. A 20 x 20 colour plane going from doubles to RGBE
    // drops from 9600 to 1600 bytes, so the buffer's memory falls by 8000.
    b->memory = b->memory - (RtNat32)oldBytes + (RtNat32)newBytes;
    return status;
}

RtBoolean readBoolean(const RtData *v) { return v->u.n32 ? RI_TRUE : RI_FALSE; }

// Stores a new size; answers whether it changed.
bool storeSize(RtScreenBuffer *b, RtNat32 width, RtNat32 height) {
    const bool changed = width != b->width || height != b->height;
    b->width = width;
    b->height = height;
    return changed;
}

// Both buffers must be valid and distinct: the copy starts by releasing the destination's planes,
// which would destroy the source if they were the same.
RtStatus checkedCopy(RtScreenBuffer *d, RtScreenBuffer *s);

} // namespace

extern "C" {

// ---- Shared helpers ----

// Only a buffer on the live list is looked at: the record of a destroyed one
// is back in the free list (its tag word is the list's link by then).
RtScreenBuffer *sbValid(RtScreenBuffer *buffer) {
    if (!buffer) return nullptr;
    // The argument is compared by address only. Its tag is read after it has been found on the
    // list, so a stale pointer is never followed.
    for (RtScreenBuffer *b = g_buffers; b; b = b->next)
        if (b == buffer) return b->tag == RI_SCREEN_BUFFER_TAG ? b : nullptr;
    return nullptr;
}

// Bytes of one stored pixel: 24 for a colour pixel of doubles, 3 for one of bytes, 4 for RGBE. The
// memory counts and the raw copies depend on it.
size_t sbPixelBytes(const RtScreenBufferStandardPlane *p) {
    switch (p->kind) {
    case RI_SCREEN_BUFFER_RGBE: return 4;
    case RI_SCREEN_BUFFER_NAT8: return p->components;
    default: return (size_t)p->components * sizeof(RtDouble);
    }
}

// Expects exactly one plane bit; everything other than colour, alpha and depth gives the stencil
// plane.
RtScreenBufferStandardPlane *sbPlane(RtScreenBuffer *b, RtBitfield flag) {
    switch (flag) {
    case RI_SCREEN_BUFFER_PLANE_COLOUR: return &b->colour;
    case RI_SCREEN_BUFFER_PLANE_ALPHA: return &b->alpha;
    case RI_SCREEN_BUFFER_PLANE_DEPTH: return &b->depth;
    default: return &b->stencil;
    }
}

// Finds where row r of the window starts in the plane. Answers 0, with *row and *column left
// unwritten, when the plane has no data or the row does not fit completely; rows are not clipped
// here.
int sbRowPlace(const RtScreenBuffer *b, const RtScreenBufferStandardPlane *p, RtNat32 r, size_t *row,
               size_t *column) {
    const bool full = sbFullSize(b);
    const size_t planeRow = full ? (size_t)b->y0 + r : (size_t)r;
    const size_t first = full ? (size_t)b->x0 : 0;
    if (b->x1 < b->x0 || !p->data) return 0;
    const size_t n = (size_t)b->x1 - b->x0 + 1;
    // Testing first against the row length before subtracting keeps the difference from wrapping.
    // With x0 = 5, x1 = 14 and full-size rows of 12 pixels, 10 pixels are wanted but 12 - 5 = 7
    // remain, so the row is refused.
    if (planeRow >= p->rows || first > p->rowLength || n > p->rowLength - first) return 0;
    *row = planeRow;
    *column = first;
    return 1;
}

// Makes no range check; callers clip or use sbRowPlace first. The pointer type scales the offset:
// in a colour plane of doubles 20 pixels wide, row 2 and column 3 lie at element 2 * 60 + 3 * 3 =
// 129.
void *sbPixelAddress(const RtScreenBufferStandardPlane *p, size_t row, size_t column) {
    const size_t stride = p->stride;
    switch (p->kind) {
    case RI_SCREEN_BUFFER_RGBE: return static_cast<RtNat32 *>(p->data) + row * stride + column;
    case RI_SCREEN_BUFFER_NAT8: return static_cast<RtNat8 *>(p->data) + row * stride + column * p->components;
    default: return static_cast<RtDouble *>(p->data) + row * stride + column * p->components;
    }
}

// Unpacks n pixels of one row into doubles. outStride is the distance in doubles between output
// pixels, so values can be spread into a wider layout; bytes come out scaled to 0..1. The pixels
// must lie inside the storage.
RtStatus sbReadPixels(const RtScreenBufferStandardPlane *p, size_t row, size_t column, size_t n, RtDouble *out,
                      size_t outStride) {
    const size_t c = p->components;
    switch (p->kind) {
    case RI_SCREEN_BUFFER_RGBE: {
        const auto *w = static_cast<const RtNat32 *>(sbPixelAddress(p, row, column));
        RtStatus status = 0;
        for (size_t i = 0; i < n; ++i) status |= RiColourRGBEInt32ToRGBFloat(w[i], out + i * outStride);
        return status;
    }
    case RI_SCREEN_BUFFER_NAT8: {
        const auto *s = static_cast<const RtNat8 *>(sbPixelAddress(p, row, column));
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < c; ++k) out[i * outStride + k] = s[i * c + k] * (1.0 / 255.0);
        return 0;
    }
    default: {
        const auto *s = static_cast<const RtDouble *>(sbPixelAddress(p, row, column));
        // When the output is packed as tightly as the plane, the whole run is one block copy.
        if (outStride == c) {
            std::memcpy(out, s, n * c * sizeof(RtDouble));
            return 0;
        }
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < c; ++k) out[i * outStride + k] = s[i * c + k];
        return 0;
    }
    }
}

// The reverse of sbReadPixels, with inStride counted in doubles. A stride of 0 would read the same
// input pixel each time.
RtStatus sbWritePixels(RtScreenBufferStandardPlane *p, size_t row, size_t column, size_t n, const RtDouble *in,
                       size_t inStride) {
    const size_t c = p->components;
    switch (p->kind) {
    case RI_SCREEN_BUFFER_RGBE: {
        auto *w = static_cast<RtNat32 *>(sbPixelAddress(p, row, column));
        RtStatus status = 0;
        for (size_t i = 0; i < n; ++i) status |= RiColourRGBFloatToRGBEInt32(in + i * inStride, &w[i]);
        return status;
    }
    case RI_SCREEN_BUFFER_NAT8: {
        auto *d = static_cast<RtNat8 *>(sbPixelAddress(p, row, column));
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < c; ++k) {
                const RtDouble v = in[i * inStride + k];
                // Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. A
                // NaN fails both comparisons and is stored as 0.
                d[i * c + k] = v > 1.0 ? 255 : v >= 0.0 ? (RtNat8)(v * 255.0 + 0.5) : 0;
            }
        return 0;
    }
    default: {
        auto *d = static_cast<RtDouble *>(sbPixelAddress(p, row, column));
        if (inStride == c) {
            std::memcpy(d, in, n * c * sizeof(RtDouble));
            return 0;
        }
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < c; ++k) d[i * c + k] = in[i * inStride + k];
        return 0;
    }
    }
}

void sbCountPlaneMemory(RtScreenBuffer *buffer, RtInt32 delta) {
    // A null buffer means the current render target; a pointer that is not a live buffer is
    // ignored.
    RtScreenBuffer *b = buffer ? sbValid(buffer) : sbTarget();
    if (!b) return;
    // The sum is taken in 64 bits so that a negative delta subtracts properly. Both counts move
    // together because memory includes planeMemory.
    b->memory = (RtNat32)((int64_t)b->memory + delta);
    b->planeMemory = (RtNat32)((int64_t)b->planeMemory + delta);
}

RtStatus sbBuffersStart(void) {
    g_buffers = nullptr;
    // An existing free list is kept when start is called again, so a second one is not created
    // over it.
    if (!g_records) g_records = RiFreeListCreate(RI_FREELIST_SCREEN_BUFFER, RECORD_SIZE);
    return g_records ? 0 : RI_ERR_NO_MEMORY;
}

RtStatus sbBuffersStop(void) {
    // The records stay in place during the walk, so b->next can still be read after the release.
    // They are given up together when the free list is destroyed, which is why the planes must go
    // first.
    for (RtScreenBuffer *b = g_buffers; b; b = b->next) {
        release(b, RI_SCREEN_BUFFER_PLANE_ALL);
        b->tag = 0;
    }
    g_buffers = nullptr;
    RtStatus status = 0;
    if (g_records) status = RiFreeListDestroy(g_records);
    // With this null, RiScreenBufferCreate refuses to make buffers until the next start.
    g_records = nullptr;
    return status;
}

RtStatus sbSetWindow(RtScreenBuffer *b, const RtScreenBufferWindow *w) {
    // An x1 or y1 of zero asks for the whole buffer. A window made only of column 0 or row 0
    // therefore cannot be set this way: {0, 0, 0, 5} resets it.
    if (w->x1 == 0 || w->y1 == 0) {
        resetWindow(b);
        return 0;
    }
    bool refused = false;
    if (b->windowInside && (w->x1 > b->width - 1 || w->y1 > b->height - 1)) {
        reportWindow(DIAG_WINDOW_OUTSIDE, {w->x0, w->x1, w->y0, w->y1, b->width, b->height});
        // Remembered and not returned at once, so that a window wrong in several ways gets a
        // diagnostic for each.
        refused = true;
    }
    if (w->x1 < w->x0) {
        reportWindow(DIAG_WINDOW_X, {w->x0, w->x1});
        refused = true;
    }
    if (w->y1 < w->y0) {
        reportWindow(DIAG_WINDOW_Y, {w->y0, w->y1});
        return RI_ERR_BAD_ARG;
    }
    if (refused) return RI_ERR_BAD_ARG;
    RtScreenBufferModuleState *s = sbState();
    // While threads are active a one-row window is accepted but not stored, so the shared window
    // stays as it is.
    if (s && s->threadActive && s->threadActive() && w->y0 == w->y1) return 0;
    const RtNat32 width = w->x1 - w->x0 + 1, height = w->y1 - w->y0 + 1;
    if (!b->windowInside) {
        // Window-sized addressing: the planes hold only the window, so a
        // window larger than the storage already made is refused.
        for (RtBitfield flag : PLANE_ORDER) {
            const RtScreenBufferStandardPlane *p = sbPlane(b, flag);
            if (!p->data || (width <= p->rowLength && height <= p->rows)) continue;
            reportWindow(DIAG_WINDOW_OUTSIDE, {w->x0, w->x1, w->y0, w->y1, p->rowLength, p->rows});
            return RI_ERR_BAD_ARG;
        }
    }
    b->x0 = w->x0;
    b->x1 = w->x1;
    b->y0 = w->y0;
    b->y1 = w->y1;
    b->windowSet = RI_TRUE;
    // In window-sized addressing the buffer's size follows the window: x0 = 10 and x1 = 19 make
    // the width 10. The storage keeps its own recorded dimensions.
    if (!b->windowInside) {
        b->width = width;
        b->height = height;
    }
    return 0;
}

// ---- Buffers ----

RtScreenBuffer *RiScreenBufferCreate(void) {
    if (!sbState() || !g_records) {
        report(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
        return nullptr;
    }
    auto *b = static_cast<RtScreenBuffer *>(RiFreeListAllocate(g_records));
    if (!b) {
        report(RI_ERR_NO_MEMORY, DIAG_NO_RECORD);
        return nullptr;
    }
    // Records are reused, so the old contents must be wiped before the nonzero defaults are set.
    std::memset(b, 0, sizeof *b);
    b->tag = RI_SCREEN_BUFFER_TAG;
    b->width = 20;
    b->height = 20;
    b->stencilFunc = RI_SCREEN_BUFFER_NONE;
    b->stencilFailOp = RI_SCREEN_BUFFER_NONE;
    b->stencilPassOp = RI_SCREEN_BUFFER_REPLACE;
    b->stencilRef = 1;
    b->stencilMask = 255;
    b->weight = 0.5;
    b->accumulateFunc = RI_SCREEN_BUFFER_ADD_WEIGHTED;
    b->memory = RECORD_SIZE;
    // Both calls read fields set above: the function enums here, the width and height for the
    // window next. A 20 x 20 buffer starts with the window 0..19 in both directions.
    selectFunctions(b);
    resetWindow(b);
    // Only the descriptions are set. The buffer has no pixel storage until
    // RiScreenBufferAllocateData is called.
    setDescriptor(&b->colour, 3, RI_SCREEN_BUFFER_DOUBLE);
    setDescriptor(&b->alpha, 1, RI_SCREEN_BUFFER_DOUBLE);
    setDescriptor(&b->depth, 1, RI_SCREEN_BUFFER_DOUBLE);
    setDescriptor(&b->stencil, 1, RI_SCREEN_BUFFER_NAT8);
    link(b);
    return b;
}

RtStatus RiScreenBufferDestroy(RtScreenBuffer *buffer) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_DESTROY);
    // A buffer that is still the render target stops being it first, so that
    // the driver's own operations come back and no operation of this module
    // writes into a freed record.
    RtScreenBufferModuleState *s = sbState();
    if (s && s->target == b) RiScreenBufferSet(nullptr);
    // Planes first, while the record still describes them; then off the list, so that sbValid
    // refuses the pointer before the free list can reuse the record.
    release(b, RI_SCREEN_BUFFER_PLANE_ALL);
    unlink(b);
    b->tag = 0;
    if (g_records) RiFreeListDeallocate(g_records, b);
    return 0;
}

RtStatus RiScreenBufferCopyContents(RtScreenBuffer *destination, RtScreenBuffer *source) {
    RtScreenBuffer *d = sbValid(destination), *s = sbValid(source);
    if (!d || !s) return report(RI_ERR_BAD_ARG, DIAG_COPY_CONTENTS);
    // Copying a buffer onto itself is a success with nothing to do, and must not reach
    // checkedCopy.
    if (d == s) return 0;
    return checkedCopy(d, s);
}

RtScreenBuffer *RiScreenBufferCopy(RtScreenBuffer *source) {
    RtScreenBuffer *s = sbValid(source);
    if (!s) {
        report(RI_ERR_BAD_ARG, DIAG_COPY);
        return nullptr;
    }
    if (!sbState()) {
        report(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
        return nullptr;
    }
    RtScreenBuffer *d = RiScreenBufferCreate();
    if (!d) {
        report(RI_ERR_NO_MEMORY, DIAG_COPY_FAILED);
        return nullptr;
    }
    if (checkedCopy(d, s) != 0) {
        // The new buffer is already on the list, so a failed copy has to destroy it to leave
        // nothing behind.
        RiScreenBufferDestroy(d);
        report(RI_ERR_NO_MEMORY, DIAG_COPY_FAILED);
        return nullptr;
    }
    return d;
}

RtStatus RiScreenBufferAllocateData(RtScreenBuffer *buffer, RtBitfield mask) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_ALLOCATE);
    mask &= RI_SCREEN_BUFFER_PLANE_ALL;
    // Frees existing storage before allocate overwrites the pointers. The planes therefore lose
    // their contents, and their tests are switched off, even when the size is unchanged. If the
    // allocation fails, the planes of the mask stay without storage and the others are unaffected.
    release(b, mask);
    const RtStatus status = allocate(b, mask);
    if (status) return report(status, DIAG_ALLOCATE_FAILED);
    return 0;
}

RtStatus RiScreenBufferDeallocateData(RtScreenBuffer *buffer, RtBitfield mask) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_RELEASE);
    release(b, mask & RI_SCREEN_BUFFER_PLANE_ALL);
    return 0;
}

RtStatus RiScreenBufferCheckContents(RtScreenBuffer *buffer, RtBitfield *mask) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_RELEASE);
    if (!mask) return RI_ERR_BAD_ARG;
    *mask = b->planes;
    return 0;
}

RtStatus RiScreenBufferSetControl(RtScreenBuffer *buffer, RtControlId id, const RtData *value) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_SET_CONTROL);
    // Taken before the switch, because the size cases overwrite the dimensions while the window
    // check and the failure path below need the earlier values.
    const RtNat32 oldWidth = b->width, oldHeight = b->height;
    const RtScreenBufferWindow oldWindow = {b->x0, b->x1, b->y0, b->y1};
    RtStatus status = 0;
    bool sizeChanged = false;
    if (!value) {
        status = report(RI_ERR_BAD_ARG, DIAG_UNKNOWN_CONTROL);
    } else {
        switch (id) {
        case RI_CONTROL_SCREEN_BUFFER_WIDTH:
            if (value->u.n32 == 0) status = report(RI_ERR_BAD_ARG, DIAG_WIDTH_ZERO);
            else sizeChanged = storeSize(b, value->u.n32, b->height);
            break;
        case RI_CONTROL_SCREEN_BUFFER_HEIGHT:
            if (value->u.n32 == 0) status = report(RI_ERR_BAD_ARG, DIAG_HEIGHT_ZERO);
            else sizeChanged = storeSize(b, b->width, value->u.n32);
            break;
        case RI_CONTROL_SCREEN_BUFFER_SIZE: {
            // The pointer leads to two values, width and then height.
            const auto *size = static_cast<const RtNat32 *>(value->u.ptr);
            if (!size) {
                status = report(RI_ERR_BAD_ARG, DIAG_UNKNOWN_CONTROL);
            } else if (size[0] == 0 || size[1] == 0) {
                // One zero is enough to refuse both dimensions; the buffer keeps its size.
                report(RI_ERR_BAD_ARG, DIAG_HEIGHT_ZERO);
                status = report(RI_ERR_BAD_ARG, DIAG_WIDTH_ZERO);
            } else {
                sizeChanged = storeSize(b, size[0], size[1]);
            }
            break;
        }
        case RI_CONTROL_SCREEN_BUFFER_ACCUMULATE: b->accumulate = readBoolean(value); break;
        case RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST:
            // Switching the test on needs a depth plane with data; switching it off is always
            // accepted. Alpha compositing and the stencil test follow the same rule.
            if (value->u.n32 && !b->depth.data) status = report(RI_ERR_BAD_ARG, DIAG_NO_DEPTH);
            else b->depthTest = readBoolean(value);
            break;
        case RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE:
            if (value->u.n32 && !b->alpha.data) status = report(RI_ERR_BAD_ARG, DIAG_NO_ALPHA);
            else b->alphaComposite = readBoolean(value);
            break;
        case RI_CONTROL_SCREEN_BUFFER_WEIGHT: b->weight = value->u.d; break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST:
            if (value->u.n32 && !b->stencil.data) status = report(RI_ERR_BAD_ARG, DIAG_NO_STENCIL);
            else b->stencilTest = readBoolean(value);
            break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_REF: b->stencilRef = value->u.n8; break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: b->stencilMask = value->u.n8; break;
        case RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC:
            b->accumulateFunc = value->u.n32;
            status = selectFunctions(b);
            break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC:
            b->stencilFunc = value->u.n32;
            status = selectFunctions(b);
            break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP:
            b->stencilPassOp = value->u.n32;
            status = selectFunctions(b);
            break;
        case RI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP:
            b->stencilFailOp = value->u.n32;
            status = selectFunctions(b);
            break;
        case RI_CONTROL_SCREEN_BUFFER_MEMORY:
        case RI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY: report(RI_ERR_BAD_ARG, DIAG_READ_ONLY); break;
        default: status = report(RI_ERR_BAD_ARG, DIAG_UNKNOWN_CONTROL); break;
        }
    }
    // Window inside, with the window as it stood before any reset below.
    b->windowInside = (oldWindow.x1 < b->width && oldWindow.y1 < b->height) ? RI_TRUE : RI_FALSE;
    // Setting the size the buffer already has ends here, so its pixels and window survive.
    if (status || !sizeChanged) return status;
    if (b->planes) {
        // Kept in a local because release clears these bits in b->planes.
        const RtBitfield mask = b->planes;
        release(b, mask);
        // The old window receives the initial values of the new storage.
        const RtStatus r = allocate(b, mask);
        if (r) {
            // The old size comes back, but the planes were released above and are not restored.
            b->width = oldWidth;
            b->height = oldHeight;
            return report(r, DIAG_RESIZE_FAILED);
        }
    }
    // Comes after the allocation, which still works with the old window.
    resetWindow(b);
    return 0;
}

RtStatus RiScreenBufferGetControl(RtScreenBuffer *buffer, RtControlId id, RtData *value) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_GET_CONTROL);
    if (!value) return report(RI_ERR_BAD_ARG, DIAG_UNKNOWN_CONTROL);
    // Filled completely before it is copied out, so *value keeps its contents when the control is
    // unknown. The combined size can be set but not read; width and height are asked for
    // separately.
    RtData d{};
    switch (id) {
    case RI_CONTROL_SCREEN_BUFFER_WIDTH: d.type = RI_TYPE_NAT32; d.u.n32 = b->width; break;
    case RI_CONTROL_SCREEN_BUFFER_HEIGHT: d.type = RI_TYPE_NAT32; d.u.n32 = b->height; break;
    case RI_CONTROL_SCREEN_BUFFER_ACCUMULATE: d.type = RI_TYPE_BOOLEAN; d.u.n32 = b->accumulate; break;
    case RI_CONTROL_SCREEN_BUFFER_DEPTH_TEST: d.type = RI_TYPE_BOOLEAN; d.u.n32 = b->depthTest; break;
    case RI_CONTROL_SCREEN_BUFFER_ALPHA_COMPOSITE: d.type = RI_TYPE_BOOLEAN; d.u.n32 = b->alphaComposite; break;
    case RI_CONTROL_SCREEN_BUFFER_WEIGHT: d.type = RI_TYPE_FLOAT; d.u.d = b->weight; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_TEST: d.type = RI_TYPE_BOOLEAN; d.u.n32 = b->stencilTest; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_REF: d.type = RI_TYPE_NAT8; d.u.n8 = b->stencilRef; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: d.type = RI_TYPE_NAT8; d.u.n8 = b->stencilMask; break;
    case RI_CONTROL_SCREEN_BUFFER_ACCUMULATE_FUNC: d.type = RI_TYPE_ENUM; d.u.n32 = b->accumulateFunc; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC: d.type = RI_TYPE_ENUM; d.u.n32 = b->stencilFunc; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP: d.type = RI_TYPE_ENUM; d.u.n32 = b->stencilPassOp; break;
    case RI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP: d.type = RI_TYPE_ENUM; d.u.n32 = b->stencilFailOp; break;
    case RI_CONTROL_SCREEN_BUFFER_MEMORY: d.type = RI_TYPE_NAT32; d.u.n32 = b->memory; break;
    case RI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY: d.type = RI_TYPE_NAT32; d.u.n32 = b->planeMemory; break;
    default: return report(RI_ERR_BAD_ARG, DIAG_UNKNOWN_CONTROL);
    }
    *value = d;
    return 0;
}

RtStatus RiScreenBufferSetSubImage(RtScreenBuffer *buffer, const RtScreenBufferWindow *window) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_SET_WINDOW);
    // A refused window leaves the current one in force.
    if (!window) return report(RI_ERR_BAD_ARG, DIAG_SET_WINDOW);
    return sbSetWindow(b, window);
}

RtStatus RiScreenBufferGetSubImage(RtScreenBuffer *buffer, RtScreenBufferWindow *window) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b || !window) return report(RI_ERR_BAD_ARG, DIAG_GET_WINDOW);
    window->x0 = b->x0;
    window->x1 = b->x1;
    window->y0 = b->y0;
    window->y1 = b->y1;
    return 0;
}

RtStatus RiScreenBufferSetPrecision(RtScreenBuffer *buffer, RtBitfield mask, RtEnum kind) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_SET_PRECISION);
    if (kind != RI_SCREEN_BUFFER_DOUBLE && kind != RI_SCREEN_BUFFER_RGBE && kind != RI_SCREEN_BUFFER_NAT8)
        return report(RI_ERR_BAD_ARG, DIAG_SET_PRECISION);
    // The planes are handled independently and their statuses combined, so a refusal for one plane
    // does not stop the conversion of another.
    RtStatus status = 0;
    if (mask & RI_SCREEN_BUFFER_PLANE_COLOUR) status |= convertPlane(b, &b->colour, kind);
    if (mask & RI_SCREEN_BUFFER_PLANE_ALPHA) {
        if (kind == RI_SCREEN_BUFFER_RGBE) status |= report(RI_ERR_BAD_ARG, DIAG_ALPHA_RGBE);
        else status |= convertPlane(b, &b->alpha, kind);
    }
    if ((mask & RI_SCREEN_BUFFER_PLANE_DEPTH) && kind != RI_SCREEN_BUFFER_RGBE)
        status |= report(RI_ERR_BAD_ARG, DIAG_DEPTH_KIND);
    if (mask & RI_SCREEN_BUFFER_PLANE_STENCIL) status |= report(RI_ERR_BAD_ARG, DIAG_STENCIL_PRECISION);
    // The combined status can no longer be compared for equality. The out-of-memory status
    // 0x20000006 contains bit 0x4, which survives the combination.
    if (status & 0x4u) report(RI_ERR_NO_MEMORY, DIAG_PRECISION_MEMORY);
    return status;
}

RtStatus RiScreenBufferGetPrecision(RtScreenBuffer *buffer, RtBitfield mask, RtEnum *kind) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b) return report(RI_ERR_BAD_ARG, DIAG_GET_PRECISION);
    if (!kind) return RI_ERR_BAD_ARG;
    // The selected planes all write to the same *kind, so with several flags the last one wins in
    // the order colour, alpha, depth. Ask for one plane at a time to get a clear answer.
    if (mask & RI_SCREEN_BUFFER_PLANE_COLOUR) *kind = b->colour.kind;
    if (mask & RI_SCREEN_BUFFER_PLANE_ALPHA) *kind = b->alpha.kind;
    if (mask & RI_SCREEN_BUFFER_PLANE_DEPTH) *kind = b->depth.kind;
    if (mask & RI_SCREEN_BUFFER_PLANE_STENCIL) return report(RI_ERR_BAD_ARG, DIAG_STENCIL_PRECISION);
    return 0;
}

RtStatus RiScreenBufferClear(RtScreenBuffer *buffer, RtBitfield mask, const RtData *value) {
    RtScreenBuffer *b = sbValid(buffer);
    if (!b || !value) return report(RI_ERR_BAD_ARG, DIAG_CLEAR);
    RtStatus status = 0;
    for (RtBitfield flag : PLANE_ORDER) {
        if (!(mask & flag)) continue;
        RtScreenBufferStandardPlane *p = sbPlane(b, flag);
        // Planes earlier in PLANE_ORDER have already been cleared when this returns.
        if (!p->data) return report(RI_ERR_BAD_ARG, DIAG_CLEAR);
        // The single value must have the type of each selected plane. Alpha and depth can be
        // cleared together, but colour with depth cannot: colour is filled first, then depth
        // refuses the type.
        const RtType want = flag == RI_SCREEN_BUFFER_PLANE_COLOUR  ? RI_TYPE_COLOUR
                            : flag == RI_SCREEN_BUFFER_PLANE_STENCIL ? RI_TYPE_NAT32
                                                                     : RI_TYPE_FLOAT;
        if (value->type != want) return report(RI_ERR_BAD_ARG, DIAG_CLEAR_TYPE);
        RtDouble v[3] = {value->u.dv[0], 0.0, 0.0};
        if (flag == RI_SCREEN_BUFFER_PLANE_COLOUR) {
            v[1] = value->u.dv[1];
            v[2] = value->u.dv[2];
        }
        // Stencil does not go through fillWindow, whose conversion scales 0..1 to 0..255 and would
        // turn a value of 1 into 255. Here 0x1FF is stored as 0xFF.
        if (flag == RI_SCREEN_BUFFER_PLANE_STENCIL) {
            // The low byte, stored as it is.
            const RtNat8 byte = (RtNat8)(value->u.n32 & 0xFFu);
            RtNat8 *first = nullptr;
            const bool full = sbFullSize(b);
            const size_t r0 = full ? b->y0 : 0, c0 = full ? b->x0 : 0;
            for (size_t r = r0; r <= r0 + (b->y1 - b->y0) && r < p->rows; ++r) {
                if (c0 >= p->rowLength) break;
                first = static_cast<RtNat8 *>(sbPixelAddress(p, r, c0));
                size_t n = (size_t)b->x1 - b->x0 + 1;
                // Clips the run to the row. One stencil pixel is one byte, so the pixel count is
                // also the byte count for memset.
                if (n > p->rowLength - c0) n = p->rowLength - c0;
                std::memset(first, byte, n);
            }
            continue;
        }
        status |= fillWindow(b, p, v);
    }
    if (status) {
        RiDiagnosticBegin(status, DIAG_CLEAR_FAILED, MODULE);
        RiDiagnosticEnd();
    }
    return status;
}

} // extern "C"

namespace {

// Copy steps 1 to 5. The destination's planes are made with the source's
// storage dimensions, so the byte copy of each plane is exact even when the
// source's window no longer matches its storage.
RtStatus checkedCopy(RtScreenBuffer *d, RtScreenBuffer *s) {
    // The planes must be freed before the record copy overwrites their pointers.
    release(d, RI_SCREEN_BUFFER_PLANE_ALL);
    // Off the list during the copy, because memcpy also overwrites next with the source's link.
    // Linking again afterwards sets a proper one and makes the destination the newest buffer.
    unlink(d);
    std::memcpy(d, s, sizeof *d);
    link(d);
    for (RtBitfield flag : PLANE_ORDER) {
        RtScreenBufferStandardPlane *p = sbPlane(d, flag);
        // The copied pointer still belongs to the source; left in place, it would be freed twice.
        // Kind and components stay, so the new storage gets the source's precision.
        p->data = nullptr;
        p->pixels = 0;
        p->rowLength = 0;
        p->rows = 0;
        p->stride = 0;
    }
    // Starts again from the record and the copied planeMemory; allocatePlane then adds each
    // standard plane as it is made.
    d->memory = RECORD_SIZE + s->planeMemory;
    d->planes = 0;
    if (!s->planes) return 0;
    RtStatus status = 0;
    for (RtBitfield flag : PLANE_ORDER) {
        // The destination owns only the planes the source has, and a failure skips the rest.
        if (!(s->planes & flag) || status) continue;
        const RtScreenBufferStandardPlane *from = sbPlane(s, flag);
        RtScreenBufferStandardPlane *to = sbPlane(d, flag);
        status = allocatePlane(d, to, from->rowLength, from->rows);
        if (!status && from->data && from->kind == to->kind)
            std::memcpy(to->data, from->data, (size_t)from->pixels * sbPixelBytes(from));
    }
    if (status) {
        release(d, RI_SCREEN_BUFFER_PLANE_ALL);
        d->alphaComposite = d->depthTest = d->stencilTest = RI_FALSE;
        return report(RI_ERR_NO_MEMORY, DIAG_COPY_PLANES);
    }
    // Set after all planes are in place, so a failed copy leaves planes at 0.
    d->planes = s->planes;
    d->x0 = s->x0;
    d->x1 = s->x1;
    d->y0 = s->y0;
    d->y1 = s->y1;
    return 0;
}

} // namespace
