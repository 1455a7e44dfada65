// scanrender.cpp - the scan-line engine: scan modes and their slots, and
// the render loop that walks the image once from the top scan line to the
// bottom, expanding primitives only when the scan reaches them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/risysprogress.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "rirenstd/scanint.h"
#include "riview/viewint.h"

namespace {

constexpr RtNat32 GEOMETRY_RENDER_CONTROL = 0x20009u;
constexpr RtNat32 BOUNDS_TRANSFORM_CALLBACK = 0xF0002u;

ScanRenderState g_render{};

RtStatus noImage(RtScanMode *) { return 0; }
void noPolygon(RtScanPolygon *) {}
void noVertices(RtScanEdge *, void *, void *) {}
void noInsert(RtScanPolygon *, RtInt32, RtScanEdge *) {}
RtStatus noLineStart(RtInt32, RtScanPolygon *) { return 0; }
RtStatus noLineOutput(RtInt32) { return 0; }

void defaultProgress(RtDouble percent) {
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = percent;
    RiProgress(0xC0005u | (stdModeNumber() << 8), &v);
}

template <class T> T *ptrAt(const void *at) {
    T *p = nullptr;
    if (at) std::memcpy(&p, at, sizeof p);
    return p;
}

void *primPtr(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 ? ptrAt<void>(d.u.ptr) : nullptr;
}
void *polyPtr(RtPrim *prim, void *poly, RtPropertyId id, bool *present = nullptr) {
    RtData d{};
    const bool ok = RiPolygonGetProperty(prim, poly, id, &d) == 0 && d.u.ptr;
    if (present) *present = ok;
    return ok ? ptrAt<void>(d.u.ptr) : nullptr;
}

// Offsets of the properties the expansion reads for every polygon and
// vertex, in the contents they were found in: a property the contents
// store is read at its offset, as the property call would answer it (the
// address of the value); one they lack goes through the call.
struct EntityOffsets {
    RtContents *contents = nullptr;
    RtInt32 screen = -1, vertNext = -1, clipRing = -1, polyNext = -1, plane = -1;
};
EntityOffsets g_offsets;

__attribute__((noinline)) void offsetsFind(RtPrim *prim) {
    EntityOffsets &o = g_offsets;
    RtContents *c = prim->contents;
    o.contents = c;
    o.screen = RiContentsFindOffset(c, RI_VERT_SCREEN);
    o.vertNext = RiContentsFindOffset(c, RI_VERT_NEXT);
    o.clipRing = RiContentsFindOffset(c, RI_POLY_VREFSCLIP);
    o.polyNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    o.plane = RiContentsFindOffset(c, RI_POLY_PLANE);
}

// Inline: read for every polygon and for every vertex the expansion meets,
// the offsets are looked up again only when the contents change.
inline __attribute__((always_inline)) const EntityOffsets &offsetsOf(RtPrim *prim) {
    const EntityOffsets &o = g_offsets;
    if (o.contents != prim->contents || !o.contents) offsetsFind(prim);
    return o;
}

// The vertex's "screen" position, or null: read at the offset off of the
// contents (see EntityOffsets), or through the property call.
const RtDouble *screenAt(RtPrim *prim, void *v, RtInt32 off) {
    if (off >= 0 && v) return reinterpret_cast<const RtDouble *>(static_cast<char *>(v) + off);
    RtData d{};
    return RiVertexGetProperty(prim, v, RI_VERT_SCREEN, &d) == 0 ? static_cast<const RtDouble *>(d.u.ptr) : nullptr;
}
const RtDouble *vertexScreen(RtPrim *prim, void *v) { return screenAt(prim, v, offsetsOf(prim).screen); }

// The view's parameter as an address, or null.
const void *viewParam(RtNat32 number) {
    RtData d{};
    return RiViewParamGet(number, &d) == 0 ? d.u.ptr : nullptr;
}

struct Buckets {
    std::vector<RtGeomReference *> prims, release;
    std::vector<RtScanPolygon *> polygons;
};

// Beside each polygon bucket, its records in the order they were filed (the
// bucket's list runs the other way), so that the standard scan-line start
// can fetch records ahead instead of following the list's links; a line
// whose array could not grow is marked and read through its list. Kept
// between renders.
std::vector<std::vector<RtScanPolygon *>> g_bucketArrays;
std::vector<char> g_bucketArrayBroken;

void fileInArray(RtInt32 line, RtScanPolygon *p) {
    if (g_bucketArrayBroken[(size_t)line]) return;
    try {
        g_bucketArrays[(size_t)line].push_back(p);
    } catch (const std::bad_alloc &) {
        g_bucketArrayBroken[(size_t)line] = 1;
    }
}

// What the outline walk finds of a vertex: its row, its corner in the
// edges' fixed point with the corner's row band (scanRowBand), and its
// projected x and y (its w, read only by records made at once, is read from
// the vertex again). The polygons of a mesh
// share their vertices (each is a corner of about five), so these are
// worked out once per vertex of the primitive being expanded and looked up
// by the vertex's address; a vertex whose slot another holds is worked out
// again. Only vertices whose corner converts are held. The generation
// stamps the primitive the slot was filled for.
struct CornerSlot {
    const void *vertex;
    uint32_t generation;
    RtInt32 row;
    int64_t fixed[3];
    int64_t band;
    RtDouble x, y;
};
static_assert(sizeof(CornerSlot) == 64, "a slot takes one cache line");

// The rows the clipped outline covers, as createPolygon buckets by them,
// and the corners in the edges' fixed point, kept in the record for
// building the edges (count 0 when there are too many or one is faulty: the
// build then reads the outline again and reports the fault). In the
// standard modes also empty: whether the polygon covers no pixel centre.
// The kept corners are read where the outline walk found them: a
// triangle's in their slots (a slot a later corner of the triangle takes
// over is copied out first), the other outlines' in copies.
struct PolygonRows {
    RtInt32 first, last;
    bool empty;
    RtInt32 count;
    const CornerSlot *corner[SCAN_KEPT_CORNERS];
    RtDouble lastX, lastY;
    CornerSlot copies[SCAN_KEPT_CORNERS];
};

// Whether some pixel centre (256 k + 128) lies in [lo, hi]: the first at
// or beyond lo, k = ceil((lo - 128) / 256), is at most hi when k is at most
// floor((hi - 128) / 256) (arithmetic shifts take the floors).
bool centreWithin(int64_t lo, int64_t hi) { return (lo + 127) >> 8 <= (hi - 128) >> 8; }

// Whether a triangle (corners in the edges' fixed point, y not negative)
// over a few scan lines draws no pixel. Its edges are the standard build's
// (those within one row band dropped); an edge is active on the scan lines
// from the first centre below its upper end down to its lower end, where
// the stepping puts x at X0 + floor((y - Y0) dx / dy). On each line the two
// active edges bound the span, trimmed as the scan-line output trims it;
// an edge the engine gives up only takes spans away, so the answer holds.
// With the corners a, b, c in order of y, the edge from a to c is active on
// every centre line the triangle crosses (the caller asks only of a
// triangle whose corners do not all lie in one band, so a and c lie in two),
// and of the other two the one from a to b on the lines down to b, the one
// from b to c below: an edge dropped within one band crosses no centre
// line, so the other one is the kept edge there.
inline __attribute__((always_inline)) bool triangleShowsNothing(const CornerSlot *const *c) {
    const ScanRenderState *r = &g_render;
    constexpr int64_t MOST_LINES = 4;
    // The corners in order of y, as values (the swaps of a sort of three).
    int64_t Xa = c[0]->fixed[0], Ya = c[0]->fixed[1], Xb = c[1]->fixed[0], Yb = c[1]->fixed[1], Xc = c[2]->fixed[0],
            Yc = c[2]->fixed[1];
    if (Yb < Ya) std::swap(Xa, Xb), std::swap(Ya, Yb);
    if (Yc < Yb) std::swap(Xb, Xc), std::swap(Yb, Yc);
    if (Yb < Ya) std::swap(Xa, Xb), std::swap(Ya, Yb);
    // The first centre below Ya: 256 floor((Ya + 128) / 256) + 128.
    int64_t y = ((Ya + 128) & ~int64_t(255)) + 128;
    if (Yc - y > MOST_LINES * 256) return false;
    // The floor of the quotient (d is positive).
    auto along = [](int64_t X0, int64_t t, int64_t d) {
        int64_t q = t / d;
        if (t % d < 0) --q;
        return X0 + q;
    };
    // Whether the span on the centre line yy holds a pixel.
    auto shows = [&](int64_t yy) __attribute__((always_inline)) {
        const int64_t xLong = along(Xa, (yy - Ya) * (Xc - Xa), Yc - Ya);
        const int64_t xShort =
            yy <= Yb ? along(Xa, (yy - Ya) * (Xb - Xa), Yb - Ya) : along(Xb, (yy - Yb) * (Xc - Xb), Yc - Yb);
        const int64_t lx = xLong < xShort ? xLong : xShort, rx = xLong < xShort ? xShort : xLong;
        int64_t xl = scanSpanFirst(lx);
        int64_t xr = scanSpanLast(rx);
        if (xl < r->x0) xl = r->x0;
        if (xr > r->x1) xr = r->x1;
        return xl <= xr;
    };
    // The spans are widest near the middle corner's y: its nearest centre
    // lines are asked first (the answer does not depend on the order), the
    // others after.
    // The centre at or above the middle corner: 256 floor((Yb - 128) / 256)
    // + 128.
    int64_t yMid = ((Yb - 128) & ~int64_t(255)) + 128;
    if (yMid < y) yMid = y;
    if (yMid > Yc) return true;
    if (shows(yMid)) return false;
    const int64_t yNext = yMid + 256;
    if (yNext <= Yc && shows(yNext)) return false;
    for (; y <= Yc; y += 256)
        if (y != yMid && y != yNext && shows(y)) return false;
    return true;
}

// 256 slots (16 KB): twice as many convert fewer of the fine meshes'
// vertices anew, but take two thirds of the first-level data cache, and the
// misses they bring to the rest of the expansion cost more than the
// conversions they save.
constexpr unsigned CORNER_SLOT_BITS = 8;
constexpr size_t CORNER_SLOTS = size_t(1) << CORNER_SLOT_BITS;
CornerSlot *g_corners = nullptr;
uint32_t g_cornerGeneration = 0;

// Starts a primitive's expansion: the slots of the last one are forgotten.
void cornersForget() {
    if (!g_corners) {
        g_corners = static_cast<CornerSlot *>(RiAllocate(CORNER_SLOTS * sizeof(CornerSlot)));
        if (!g_corners) return;
        // The new block holds whatever it held before (the slots of an
        // earlier render, perhaps, with their generations): the counter's
        // wrap just below clears every slot.
        g_cornerGeneration = UINT32_MAX;
    }
    if (++g_cornerGeneration == 0) {
        for (size_t k = 0; k < CORNER_SLOTS; ++k) g_corners[k] = CornerSlot{nullptr, 0, 0, {0, 0, 0}, 0, 0, 0};
        g_cornerGeneration = 1;
    }
}

// The row the outline walk files a screen position under.
RtInt32 screenRow(const ScanRenderState *r, const RtDouble *s) {
    const RtDouble ys = s[1] / s[3];
    if (!(ys > r->normalLow)) return r->y0;
    if (ys >= r->normalHigh) return r->y1;
    return (RtInt32)(ys * r->yres);
}

// The slot a vertex's corner is looked up in.
inline CornerSlot *slotOf(CornerSlot *slots, const void *vertex) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(vertex);
    return &slots[(size_t)((a * 0x9E3779B97F4A7C15ull) >> (64 - CORNER_SLOT_BITS))];
}

// Fills the slot with the vertex's corner from its screen position s and
// row; false (the slot left as it was) when the corner does not convert.
inline bool fillSlot(CornerSlot *slot, const void *vertex, uint32_t generation, RtInt32 row, const RtDouble *s) {
    int64_t fixed[3];
    if (!scanFixedVertex(s, fixed)) return false;
    const RtDouble rw = 1.0 / s[3];
    *slot = CornerSlot{vertex, generation, row, {fixed[0], fixed[1], fixed[2]},
                       scanRowBand(fixed[1]), rw * s[0], rw * s[1]};
    return true;
}

// The outline walk of a triangle whose three corners all convert, written
// out corner by corner: the rows, the kept corners and their x and y range
// and whether they lie in one band, as the general walk finds them; false
// (rows.first and last left to the general walk) when a corner has no
// screen position or does not convert.
inline __attribute__((always_inline)) bool triangleCorners(RtPrim *prim, RtInt32 screenOff, RtGeomReference *ring, PolygonRows &rows, int64_t &minX,
                     int64_t &maxX, int64_t &minY, bool &oneBand) {
    const ScanRenderState *r = &g_render;
    CornerSlot *const slots = g_corners;
    const uint32_t generation = g_cornerGeneration;
    // Corner k from the ring's node n: its slot, filled when it holds
    // another vertex (an earlier corner held in it is copied out first);
    // null when the corner has no screen position or does not convert.
    auto corner = [&](RtGeomReference *n, int k) __attribute__((always_inline)) -> const CornerSlot * {
        void *const vertex = n->entity;
        CornerSlot *slot = slotOf(slots, vertex);
        if (slot->vertex != vertex || slot->generation != generation) {
            const RtDouble *s = screenAt(prim, vertex, screenOff);
            if (!s) return nullptr;
            for (int j = 0; j < k; ++j)
                if (rows.corner[j] == slot) {
                    rows.copies[j] = *slot;
                    rows.corner[j] = &rows.copies[j];
                }
            if (!fillSlot(slot, vertex, generation, screenRow(r, s), s)) return nullptr;
        }
        rows.corner[k] = slot;
        return slot;
    };
    RtGeomReference *const n0 = ring->next, *const n1 = n0->next, *const n2 = n1->next;
    const CornerSlot *s0 = corner(n0, 0);
    if (!s0) return false;
    const RtInt32 row0 = s0->row;
    const CornerSlot *s1 = corner(n1, 1);
    if (!s1) return false;
    const RtInt32 row1 = s1->row;
    const CornerSlot *s2 = corner(n2, 2);
    if (!s2) return false;
    const RtInt32 row2 = s2->row;
    rows.lastX = s2->x;
    rows.lastY = s2->y;
    rows.first = std::min(r->y1, std::min(row0, std::min(row1, row2)));
    rows.last = std::max(r->y0, std::max(row0, std::max(row1, row2)));
    const int64_t *const f0 = rows.corner[0]->fixed, *const f1 = rows.corner[1]->fixed, *const f2 = rows.corner[2]->fixed;
    minY = std::min(f0[1], std::min(f1[1], f2[1]));
    minX = std::min(f0[0], std::min(f1[0], f2[0]));
    maxX = std::max(f0[0], std::max(f1[0], f2[0]));
    const int64_t b0 = rows.corner[0]->band;
    oneBand = b0 == rows.corner[1]->band && b0 == rows.corner[2]->band;
    return true;
}

// With Lean the caller vouches that the corner slots are at hand, that the
// mode is a standard one and that it drops the edges within one row band.
template <bool Lean>
inline __attribute__((always_inline)) void polygonRows(RtPrim *prim, RtInt32 screenOff, RtGeomReference *ring,
                                                       PolygonRows &rows) {
    ScanRenderState *r = &g_render;
    rows.first = r->y1;
    rows.last = r->y0;
    rows.count = 0;
    rows.empty = false;
    bool keep = true;
    if (!ring) return;
    RtInt32 count = 0;
    bool oneBand = true;
    int64_t minX = 0, maxX = 0, minY = 0, firstBand = 0;
    RtGeomReference *n = ring;
    size_t guard = 0;
    CornerSlot *const slots = g_corners;
    const uint32_t generation = g_cornerGeneration;
    CornerSlot local;
    // A ring of three (a ring of one also comes back to itself in three
    // steps).
    const bool three = ring->next != ring && ring->next->next->next == ring;
    if ((Lean || slots) && three && triangleCorners(prim, screenOff, ring, rows, minX, maxX, minY, oneBand)) {
        count = 3;
    } else {
        do {
            n = n->next;
            void *const vertex = n->entity;
            // Without the slots (their memory could not be had) a stand-in
            // is filled for each corner.
            CornerSlot *slot = slots ? slotOf(slots, vertex) : &local;
            if (!slots || slot->vertex != vertex || slot->generation != generation) {
                const RtDouble *s = screenAt(prim, vertex, screenOff);
                if (!s) {
                    keep = false;
                    continue;
                }
                const RtInt32 row = screenRow(r, s);
                if (!fillSlot(slot, vertex, generation, row, s)) {
                    if (row < rows.first) rows.first = row;
                    if (row > rows.last) rows.last = row;
                    keep = false;
                    continue;
                }
            }
            const RtInt32 row = slot->row;
            if (row < rows.first) rows.first = row;
            if (row > rows.last) rows.last = row;
            if (!keep) continue;
            const int64_t *fixed = slot->fixed;
            const int64_t band = slot->band;
            minY = count == 0 || fixed[1] < minY ? fixed[1] : minY;
            if (count == 0) {
                minX = maxX = fixed[0];
                firstBand = band;
            } else {
                if (band != firstBand) oneBand = false;
                minX = fixed[0] < minX ? fixed[0] : minX;
                maxX = fixed[0] > maxX ? fixed[0] : maxX;
            }
            if (count < SCAN_KEPT_CORNERS) {
                rows.copies[count] = *slot;
                rows.corner[count] = &rows.copies[count];
                rows.lastX = slot->x;
                rows.lastY = slot->y;
            }
            ++count;
        } while (n != ring && ++guard < (1u << 24));
        if (!keep || count == 0) return;
    }
    rows.count = count <= SCAN_KEPT_CORNERS ? count : 0;
    if (minY < 0 || (!Lean && !r->standard)) return;
    // With edges within one row band dropped, every edge left is active only
    // on rows its y range holds, where its x lies between its ends: the
    // spans stay within the corners' x range. A polygon all in one band, or
    // whose x range holds no pixel centre, shows nothing.
    const bool dropEdges = Lean || r->mode->dropEdges;
    if (dropEdges && minX >= 0) rows.empty = oneBand || !centreWithin(minX, maxX);
    // A triangle over a few lines is checked line by line.
    // (All three corners in one band, every edge is dropped: the answer
    // would be the empty outline's, and is left to the scan.)
    if (dropEdges && !rows.empty && count == 3 && !oneBand) rows.empty = triangleShowsNothing(rows.corner);
}

// The plane matrix's first two rows by columns, (m[j], m[4 + j]), its last
// two, (m[8 + j], m[12 + j]), and the image resolution (xres, yres), for the
// depth steps of the entries; set when the render starts, with the
// constants the steps are worked out with, each in both halves (held in
// memory, they are read as operands rather than built in registers for
// every polygon).
__m128d g_planeColumns[4];
__m128d g_planeLowerColumns[4];
__m128d g_planeResolution;
__m128d g_planeNegative, g_planeLeast, g_planeMost, g_planeDepthScale;

// Creates the polygon record of one polygon; false when it was refused or,
// in the standard modes, when it covers no pixel centre: such a polygon gets
// no record at all. held: the contents' offsets as the caller read them, or
// null when they are to be looked up again. Inline in the expansion's walk
// over the polygons, its one caller, which runs it for every polygon. With
// Lean the caller vouches that the render files entries, with the offsets
// held, that its corners fit 32 bits, and what polygonRows takes for
// granted with Lean.
template <bool Lean>
inline __attribute__((always_inline)) bool createPolygon(Buckets &b, RtInt32 line, RtPrim *prim, void *poly, RtGeomReference *ring, RtInt32 *lowest,
                   const EntityOffsets *held) {
    ScanRenderState *r = &g_render;
    RtScanMode *mode = r->mode;
    // A mode's own discard callback may make or free vertices too.
    auto discard = [mode](RtScanPolygon *p) {
        if (!mode->polygonDiscard) return;
        mode->polygonDiscard(p);
        if (mode->polygonDiscard != noPolygon && !g_render.modeKeepsVertices) cornersForget();
    };
    // The contents' offsets, read once: nothing before the record is made
    // changes the primitive's contents.
    const EntityOffsets &o = Lean ? *held : held ? *held : offsetsOf(prim);
    const RtInt32 planeOff = o.plane;
    PolygonRows rows;
    polygonRows<Lean>(prim, o.screen, ring, rows);
    RtInt32 firstLine = rows.first - r->y0;
    if (firstLine < 0) firstLine = 0;
    if (rows.empty && firstLine >= line) return false;
    // The standard modes file an entry, written in place; the record is
    // made at the first line.
    const bool pending = (Lean || r->pendingEntries) && firstLine >= line;
    if (pending && firstLine >= r->lines) {
        if (rows.last > *lowest) *lowest = rows.last;
        return true;
    }
    ScanPendingPolygon local;
    ScanPendingPolygon *slot = pending ? scanPendingFile(firstLine) : &local;
    if (!slot) return false;
    ScanPendingPolygon &e = *slot;
    e.prim = prim;
    e.poly = poly;
    e.count = 0;
    e.shape = 0;
    e.dzdx = e.dzdy = 0;
    // The kept corners are held in 32 bits: a window so wide that its
    // clamp bounds leave that range keeps none (the build reads the outline).
    if (rows.count > 0 && (Lean || r->narrowCorners)) {
        e.count = rows.count;
        auto keep = [&](RtInt32 k, bool kept) __attribute__((always_inline)) {
            e.vertex[k] = kept ? const_cast<void *>(rows.corner[k]->vertex) : nullptr;
            for (int c = 0; c < 3; ++c) e.fixed[k][c] = kept ? (int32_t)rows.corner[k]->fixed[c] : 0;
        };
        if (rows.count == 3) {
            // A triangle, the most of them: its three corners and an empty
            // fourth.
            keep(0, true), keep(1, true), keep(2, true), keep(3, false);
        } else {
            for (RtInt32 k = 0; k < SCAN_KEPT_CORNERS; ++k) keep(k, k < rows.count);
        }
        e.lastX = rows.lastX;
        e.lastY = rows.lastY;
        // Which edges the build drops and which way the others run, from the
        // corners' bands at hand.
        // The edge into corner k from corner ui. With the mode dropping
        // edges, an edge is dropped when its ends lie in one band (as they
        // do when they coincide), and a kept one's ends differ in y.
        auto edge = [&](RtInt32 ui, RtInt32 k) __attribute__((always_inline)) {
            const CornerSlot *const cu = rows.corner[ui], *const cv = rows.corner[k];
            const int64_t yu = cu->fixed[1], yv = cv->fixed[1];
            return (cu->band == cv->band ? 1 : (RtInt32)(yu < yv) << 1) << (2 * k);
        };
        auto edgeKept = [&](RtInt32 ui, RtInt32 k) __attribute__((always_inline)) {
            const int64_t *const fu = rows.corner[ui]->fixed, *const fv = rows.corner[k]->fixed;
            const int64_t xu = fu[0], yu = fu[1], xv = fv[0], yv = fv[1];
            return (xu == xv && yu == yv ? 1 : (RtInt32)scanEdgeRunsDown(xu, yu, xv, yv) << 1) << (2 * k);
        };
        const RtInt32 count = rows.count;
        RtInt32 shape = 0;
        const bool dropEdges = Lean || mode->dropEdges;
        // (A mode building its own edges reads no shape.)
        if (Lean || !r->modeBuildsOwnEdges) {
            if (dropEdges && count == 3) {
                shape = edge(2, 0) | edge(0, 1) | edge(1, 2);
            } else {
                for (RtInt32 k = 0, ui = count - 1; k < count; ui = k++)
                    shape |= dropEdges ? edge(ui, k) : edgeKept(ui, k);
            }
        }
        e.shape = shape;
    }
    const RtDouble *plane = nullptr;
    if (planeOff >= 0 && poly) {
        plane = reinterpret_cast<const RtDouble *>(static_cast<char *>(poly) + planeOff);
    } else {
        RtData d{};
        plane = RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) == 0 ? static_cast<const RtDouble *>(d.u.ptr)
                                                                          : nullptr;
    }
    RtDouble screenPlane[4];
    if (plane && pending) {
        // An entry keeps only the depth steps, of the plane's first three
        // terms: the first two side by side in one register (the same
        // products and sums, in the same order, as one at a time).
        // C (and D) beside A and B: the same products and sums, in the same
        // order, as one term at a time.
        const __m128d p0 = _mm_set1_pd(plane[0]), p1 = _mm_set1_pd(plane[1]), p2 = _mm_set1_pd(plane[2]),
                      p3 = _mm_set1_pd(plane[3]);
        __m128d ab = _mm_mul_pd(g_planeColumns[0], p0);
        ab = _mm_add_pd(ab, _mm_mul_pd(g_planeColumns[1], p1));
        ab = _mm_add_pd(ab, _mm_mul_pd(g_planeColumns[2], p2));
        ab = _mm_add_pd(ab, _mm_mul_pd(g_planeColumns[3], p3));
        __m128d cd = _mm_mul_pd(g_planeLowerColumns[0], p0);
        cd = _mm_add_pd(cd, _mm_mul_pd(g_planeLowerColumns[1], p1));
        cd = _mm_add_pd(cd, _mm_mul_pd(g_planeLowerColumns[2], p2));
        cd = _mm_add_pd(cd, _mm_mul_pd(g_planeLowerColumns[3], p3));
        const RtDouble C = _mm_cvtsd_f64(cd);
        if (std::fabs(C) >= 1e-5) {
            // -A / (C xres) and -B / (C yres), each held to [-1, 1] (a NaN
            // passes through, as the scalar comparisons leave it).
            const __m128d q = _mm_div_pd(_mm_xor_pd(ab, g_planeNegative),
                                         _mm_mul_pd(_mm_unpacklo_pd(cd, cd), g_planeResolution));
            const __m128d held = _mm_min_pd(g_planeMost, _mm_max_pd(g_planeLeast, q));
            const __m128i steps = _mm_cvttpd_epi32(_mm_mul_pd(held, g_planeDepthScale));
            e.dzdx = _mm_cvtsi128_si32(steps);
            e.dzdy = _mm_cvtsi128_si32(_mm_srli_si128(steps, 4));
        }
    } else if (plane) {
        const RtDouble *m = r->screenToWorld;
        for (int row = 0; row < 4; ++row)
            screenPlane[row] = m[4 * row] * plane[0] + m[4 * row + 1] * plane[1] + m[4 * row + 2] * plane[2] +
                               m[4 * row + 3] * plane[3];
        const RtDouble A = screenPlane[0], B = screenPlane[1], C = screenPlane[2];
        if (std::fabs(C) >= 1e-5 && !r->modeBuildsOwnEdges) {
            auto slope = [](RtDouble v) { return v < -1 ? -1.0 : v > 1 ? 1.0 : v; };
            e.dzdx = (int32_t)(slope(-A / (C * r->xres)) * 2147483647.0);
            e.dzdy = (int32_t)(slope(-B / (C * r->yres)) * 2147483647.0);
        }
    }
    if (pending) {
        if (rows.last > *lowest) *lowest = rows.last;
        return true;
    }
    auto *p = scanPolygonTake(mode);
    if (!p) return false;
    // The kept corners' w, as their screen positions hold them.
    RtDouble w[SCAN_KEPT_CORNERS] = {0, 0, 0, 0};
    for (RtInt32 k = 0; k < e.count && k < SCAN_KEPT_CORNERS && !r->modeBuildsOwnEdges; ++k)
        if (const RtDouble *s = vertexScreen(prim, const_cast<void *>(rows.corner[k]->vertex))) w[k] = s[3];
    scanPolygonFill(p, e, true, plane ? screenPlane : nullptr, e.count > 0 ? w : nullptr);
    if (mode->polygonNew) {
        mode->polygonNew(p);
        // A mode's own callback may make or free vertices: what the slots
        // hold is worked out again.
        if (mode->polygonNew != scanStandardPolygonNew && !r->modeKeepsVertices) cornersForget();
    }
    if (firstLine >= line) {
        if (firstLine < r->lines) {
            p->bucketNext = b.polygons[firstLine];
            b.polygons[firstLine] = p;
            fileInArray(firstLine, p);
        } else {
            discard(p);
            scanPolygonGive(mode, p);
        }
        if (rows.last > *lowest) *lowest = rows.last;
        return true;
    }
    discard(p);
    scanPolygonGive(mode, p);
    RiDiagnosticBegin(0x20000010u, RI_DIAG_STDREN_POLYGON_ABOVE, RI_MODULE_STANDARD_RENDERER);
    RiDiagnosticGenericPtr(poly);
    RiDiagnosticGenericPtr(prim);
    RiDiagnosticEnd();
    return false;
}

// Adds the properties the scan needs to a base primitive's contents.
void ensureScanContents(RtPrim *prim) {
    static const RtPropertyId ids[3] = {RI_VERT_SCREEN, RI_POLY_VREFSCLIP, RI_POLY_PLANE};
    RtContents *c = prim->contents;
    bool missingPlane = RiContentsFindOffset(c, RI_POLY_PLANE) < 0;
    if (RiContentsFindOffset(c, RI_VERT_SCREEN) < 0 || RiContentsFindOffset(c, RI_POLY_VREFSCLIP) < 0 || missingPlane) {
        RtContents *u = RiContentsUnion(c, 3, ids);
        if (u && u != c) RiPrimitiveSetContents(prim, u);
        if (missingPlane) RiPolygonResetProperty(prim, nullptr, RI_POLY_PLANE);
    }
}

// Whether every vertex of the primitive has its screen position strictly
// inside the clipping volume (the test clipping applies to each corner),
// classified a batch at a time.
bool verticesInside(RtPrim *prim) {
    constexpr int BATCH = 256;
    RtHPoint points[BATCH];
    void *first = primPtr(prim, RI_PROP_VERTS);
    if (!first) return false;
    int count = 0;
    size_t guard = 0;
    void *v = first;
    // The walk only reads the vertices: the contents' offsets stay as found.
    const EntityOffsets &o = offsetsOf(prim);
    const RtInt32 screenOff = o.screen, nextOff = o.vertNext;
    do {
        const RtDouble *screen = screenAt(prim, v, screenOff);
        if (!screen) return false;
        std::memcpy(points[count++], screen, sizeof points[0]);
        if (const RtInt32 off = nextOff; off >= 0) {
            v = ptrAt<void>(static_cast<char *>(v) + off);
        } else {
            RtData n{};
            v = RiVertexGetProperty(prim, v, RI_VERT_NEXT, &n) == 0 ? ptrAt<void>(n.u.ptr) : nullptr;
        }
        const bool last = !v || v == first || ++guard >= (1u << 24);
        if (count == BATCH || last) {
            if (RiViewClassifyScreenPoints(count, points) != 2) return false;
            count = 0;
        }
        if (last) break;
    } while (true);
    return true;
}

// Projects the primitive and clips its polygons to the view; false when
// nothing of it shows. With every vertex strictly inside the clipping
// volume the clip would copy each outline as it is, so the outlines the
// projection leaves are used unclipped. The projection mostly finds that
// out as it goes; otherwise the vertices are classified after it.
bool projectAndClip(RtPrim *prim) {
    RtInt32 inside = -1;
    if (!viewProjectPrimitive(prim, &inside)) return false;
    if (inside > 0 || (inside < 0 && verticesInside(prim))) return true;
    return RiPolygonClip(prim, nullptr) != 0;
}

RtStatus expandBucket(Buckets &b, RtInt32 line) {
    ScanRenderState *r = &g_render;
    RtGeomReference *list = b.prims[line];
    b.prims[line] = nullptr;
    if (!list) return 0;
    RtShadingGlobals *g = r->globals;
    const RtDouble oldX = g ? g->xs : 0, oldY = g ? g->ys : 0;
    RtNat32 *word = stdStatusWord();
    RtStatus st = 0;
    RtGeomReference *n = list;
    do {
        n = n->next;
        auto *source = static_cast<RtPrim *>(n->entity);
        if (!source) continue;
        const bool wasRetained = (source->flags & RI_PRIM_RETAINED) != 0;
        RtGeomReference *base = RiPrimitiveExpandBase(source, r->contents, 0x76u);
        if (word && *word) {
            st |= *word;
            if (base) RiPrimitiveReferenceDestroy(base, 0);
            if (!wasRetained && (source->flags & RI_PRIM_RETAINED)) RiPrimitiveContractRetained(source);
            continue;
        }
        if (!base) continue;
        RtInt32 lowest = -1;
        bool accepted = false;
        RtGeomReference *m = base;
        do {
            m = m->next;
            auto *prim = static_cast<RtPrim *>(m->entity);
            if (!prim) continue;
            const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
            if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) continue;
            ensureScanContents(prim);
            if (!projectAndClip(prim)) continue;
            cornersForget();
            // What shows is shaded with up-to-date shaders: an image
            // shader, for one, reads its texture only when reset.
            if (RtMaterial *material = RiPrimitiveGetMaterial(prim)) RiMaterialReset(material);
            if (RtShader *space = RiPrimitiveGetTextureSpace(prim)) RiShaderReset(space);
            void *first = primPtr(prim, RI_PROP_POLYS);
            size_t guard = 0;
            // Filing entries, the expansion runs no callback of the mode that
            // could change the contents: their offsets are read once.
            const bool contentsHeld = r->pendingEntries != 0;
            const EntityOffsets held = offsetsOf(prim);
            // Nothing the expansion runs changes what the lean making of
            // the entries takes for granted (see createPolygon).
            const bool lean = contentsHeld && g_corners && r->narrowCorners && r->standard && r->mode->dropEdges;
            // The polygons' outline nodes are first read here, long after
            // the mesh was made, and mostly miss: the walk asks for the
            // nodes of the polygon RING_AHEAD places ahead (whose record
            // the projection just read) while this one is made.
            constexpr size_t RING_AHEAD = 3;
            const bool ringsAhead = contentsHeld && held.clipRing >= 0 && held.polyNext >= 0 && type == RI_PRIM_MESH;
            char *ahead = static_cast<char *>(first);
            if (ringsAhead)
                for (size_t k = 0; k < RING_AHEAD && ahead; ++k) {
                    char *next = ptrAt<char>(ahead + held.polyNext);
                    ahead = next == first ? nullptr : next;
                }
            // The walk over the polygons, written out for the lean making of
            // the entries, which holds the contents' offsets.
            auto walk = [&](auto leanWalk) __attribute__((always_inline)) {
                constexpr bool Lean = decltype(leanWalk)::value;
                const bool offsetsHeld = Lean || contentsHeld;
                for (void *poly = first; poly && guard < (1u << 24); ++guard) {
                    if (ringsAhead && ahead) {
                        const char *node = ptrAt<const char>(ahead + held.clipRing);
                        if (node) {
                            // A ring's nodes are made one after another: the
                            // last (the ring's handle) and the two before it.
                            __builtin_prefetch(node);
                            __builtin_prefetch(node - 2 * sizeof(RtGeomReference));
                        }
                        char *next = ptrAt<char>(ahead + held.polyNext);
                        ahead = next == first ? nullptr : next;
                    }
                    const EntityOffsets &o = offsetsHeld ? held : offsetsOf(prim);
                    auto *ring = static_cast<RtGeomReference *>(
                        o.clipRing >= 0 ? ptrAt<void>(static_cast<char *>(poly) + o.clipRing)
                                        : polyPtr(prim, poly, RI_POLY_VREFSCLIP));
                    if (ring) {
                        if constexpr (Lean)
                            accepted |= createPolygon<true>(b, line, prim, poly, ring, &lowest, &held);
                        else
                            accepted |= createPolygon<false>(b, line, prim, poly, ring, &lowest,
                                                             contentsHeld ? &held : nullptr);
                    }
                    if (type != RI_PRIM_MESH) break;
                    bool present = false;
                    void *next = nullptr;
                    if (const RtInt32 off = (offsetsHeld ? held : offsetsOf(prim)).polyNext; off >= 0) {
                        next = ptrAt<void>(static_cast<char *>(poly) + off);
                        present = next != nullptr;
                    } else {
                        next = polyPtr(prim, poly, RI_POLY_NEXT, &present);
                    }
                    if (!present || next == first) break;
                    poly = next;
                }
            };
            if (lean) walk(std::true_type{});
            else walk(std::false_type{});
        } while (m != base);
        if (accepted) {
            RtInt32 at = lowest - r->y0;
            if (at < line) at = line;
            if (at > r->lines - 1) at = r->lines - 1;
            RtGeomReference *ref = RiPrimitiveReferenceAppend(b.release[at], source);
            if (ref == b.release[at]) st |= 0x20000006u;
            else b.release[at] = ref;
        } else if (!wasRetained && (source->flags & RI_PRIM_RETAINED)) {
            RiPrimitiveContractRetained(source);
        }
        RiPrimitiveReferenceDestroy(base, 0);
    } while (n != list);
    RiPrimitiveReferenceDestroy(list, 0);
    if (g) g->xs = oldX, g->ys = oldY;
    return st;
}

void releaseLine(Buckets &b, RtInt32 line) {
    RtGeomReference *list = b.release[line];
    b.release[line] = nullptr;
    if (!list) return;
    RiPrimitiveReferenceContractRetained(list);
    RiPrimitiveReferenceDestroy(list, 0);
}

// Sorts the render list into the bucket of the first line each primitive's
// projected bounds touch.
RtStatus bucketList(Buckets &b, RtGeomReference *list, RtGeomReference **adjusted) {
    ScanRenderState *r = &g_render;
    if (!list) return 0;
    typedef void (*BoundsTransform)(RtDouble *, const RtDouble *, void *);
    auto xform = reinterpret_cast<BoundsTransform>(RiCallBackGet(BOUNDS_TRANSFORM_CALLBACK));
    RtStatus st = 0;
    RtGeomReference *n = list;
    do {
        n = n->next;
        auto *prim = static_cast<RtPrim *>(n->entity);
        if (!prim) continue;
        const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
        if (type == RI_PRIM_POLYLINE || type == RI_PRIM_POLYLINESET) {
            RtGeomReference *parts = RiPrimitiveExpand(prim, r->contents, 0x42u);
            if (!parts) continue;
            RtGeomReference *m = parts;
            do {
                m = m->next;
                auto *c = static_cast<RtPrim *>(m->entity);
                if (c && (c->flags & RI_PRIM_EXPANDED)) {
                    c->flags &= ~RI_PRIM_EXPANDED;
                    *adjusted = RiPrimitiveReferenceAppend(*adjusted, c);
                }
            } while (m != parts);
            st |= bucketList(b, parts, adjusted);
            RiPrimitiveReferenceDestroy(parts, 0);
            continue;
        }
        RtDouble bounds[6];
        if (RiPrimitiveGetBounds(prim, bounds) != 0) continue;
        if (prim->flags & RI_PRIM_HAS_TRANSFORM) {
            void *t = primPtr(prim, RI_PROP_TRANSFORM);
            RtDouble out[6];
            if (xform && t) {
                xform(out, bounds, t);
                std::memcpy(bounds, out, sizeof bounds);
            }
        }
        RtInt32 rect[4];
        if (RiViewProjectBoundsToImage(bounds, rect) == 0) continue;
        RtInt32 at = rect[2] - r->y0 - 1;
        if (at < 0) at = 0;
        if (at >= r->lines) continue;
        RtGeomReference *ref = RiPrimitiveReferenceAppend(b.prims[at], prim);
        if (ref == b.prims[at]) st |= 0x20000006u;
        else b.prims[at] = ref;
    } while (n != list);
    return st;
}

// ---- Accumulating outputs of super-sampled renders ----
struct Accumulator {
    RtNat32 s = 1, channels = 3, outWidth = 0, format = 0;
    std::vector<RtDouble> sums;
    std::vector<RtNat8> out;
};
Accumulator g_acc;

RtStatus accumulate(RtInt32 row, void *buffer) {
    Accumulator &a = g_acc;
    const RtNat32 s = a.s, ch = a.channels;
    if (a.format == RI_STDREN_FORMAT_RGB8) {
        const RtNat8 *in = static_cast<const RtNat8 *>(buffer);
        for (RtNat32 k = 0; k < a.outWidth; ++k)
            for (RtNat32 i = 0; i < s; ++i)
                for (RtNat32 c = 0; c < 3; ++c) a.sums[3 * k + c] += in[3 * (k * s + i) + c];
    } else {
        const RtDouble *in = static_cast<const RtDouble *>(buffer);
        for (RtNat32 k = 0; k < a.outWidth; ++k)
            for (RtNat32 i = 0; i < s; ++i)
                for (RtNat32 c = 0; c < ch; ++c) a.sums[ch * k + c] += in[ch * (k * s + i) + c];
    }
    if ((RtNat32)row % s != s - 1) return 0;
    RtNat32 op;
    if (a.format == RI_STDREN_FORMAT_RGB8) {
        for (size_t k = 0; k < a.sums.size(); ++k) a.out[k] = (RtNat8)((RtNat32)a.sums[k] / (s * s));
        op = 0x1A000Fu;
    } else {
        RtDouble *o = reinterpret_cast<RtDouble *>(a.out.data());
        const RtDouble f = 1.0 / (s * s);
        const bool clamp = a.format == RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED || a.format == RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED;
        for (size_t k = 0; k < a.sums.size(); ++k) {
            RtDouble v = a.sums[k] * f;
            o[k] = clamp && v > 1.0 ? 1.0 : v;
        }
        op = ch == 4 ? 0x1A0032u : 0x1A0010u;
    }
    std::fill(a.sums.begin(), a.sums.end(), 0.0);
    auto fn = reinterpret_cast<RtStatus (*)(RtInt32, void *)>(stdDriverOp(op));
    return fn ? fn(row / (RtInt32)s, a.out.data()) : 0;
}

} // namespace

void scanPolygonFill(RtScanPolygon *p, const ScanPendingPolygon &e, bool whole, const RtDouble *plane,
                     const RtDouble *keptW) {
    // The flat mode's colour sum and bytes, last in the record, are set by
    // its polygon begin and end before anything reads them: the record's
    // last line, which only they fill, is left alone here (the Gouraud and
    // Phong modes never touch it).
    constexpr size_t CLEARED = (offsetof(RtScanPolygon, sum) + 15) / 16 * 16;
    static_assert(CLEARED <= 5 * 64 && CLEARED <= sizeof(RtScanPolygon), "the last line is left alone");
    // What the build alone reads starts the fourth line.
    constexpr size_t FIRST_LINES = offsetof(RtScanPolygon, keptFixed);
    static_assert(FIRST_LINES == 3 * 64 && offsetof(RtScanPolygon, keptW) > FIRST_LINES &&
                      offsetof(RtScanPolygon, plane) > FIRST_LINES && offsetof(RtScanPolygon, dzdy) < FIRST_LINES &&
                      offsetof(RtScanPolygon, activeCount) < 64,
                  "the first three lines hold what outlives the build");
    scanClearRecord(p, whole ? CLEARED : FIRST_LINES);
    p->prim = e.prim;
    p->poly = e.poly;
    p->filled = 1;
    p->building = 1;
    if (e.count > 0) {
        p->keptCount = e.count;
        std::memcpy(p->keptVertex, e.vertex, sizeof e.vertex);
        p->keptLastX = e.lastX;
        p->keptLastY = e.lastY;
        if (whole) {
            std::memcpy(p->keptFixed, e.fixed, sizeof e.fixed);
            for (RtInt32 k = 0; k < SCAN_KEPT_CORNERS; ++k) p->keptW[k] = keptW && k < e.count ? keptW[k] : 0;
        }
    }
    // Without a plane the steps are 0, as the cleared record holds them.
    p->dzdx = e.dzdx;
    p->dzdy = e.dzdy;
    if (whole && plane) std::memcpy(p->plane, plane, sizeof p->plane);
}

ScanRenderState *scanState() { return &g_render; }

void scanReleaseBucketArrays() {
    if (g_corners) RiDeallocate(g_corners);
    g_corners = nullptr;
    std::vector<std::vector<RtScanPolygon *>>().swap(g_bucketArrays);
    std::vector<char>().swap(g_bucketArrayBroken);
}

bool scanPolygonEndIsDefault(const RtScanMode *mode) { return mode->polygonEnd == noPolygon; }

// ---- Scan modes ----
RtScanMode *RiScanModeCreate() {
    extern RtFreeList *stdModeList();
    RtFreeList *list = stdModeList();
    auto *m = static_cast<RtScanMode *>(list ? RiFreeListAllocate(list) : nullptr);
    if (!m) return nullptr;
    std::memset(m, 0, sizeof *m);
    m->imageBegin = noImage;
    m->imageEnd = noImage;
    m->polygonNew = noPolygon;
    m->polygonDiscard = noPolygon;
    m->edgeSetup = scanStandardEdgeSetup;
    m->polygonBegin = noPolygon;
    m->polygonEnd = noPolygon;
    m->edgeVerticesUp = noVertices;
    m->edgeVerticesDown = noVertices;
    m->edgeInsert = noInsert;
    m->lineStart = noLineStart;
    m->lineOutput = noLineOutput;
    m->progress = defaultProgress;
    m->dropEdges = 1;
    m->normals = 1;
    m->firstCheck = 1;
    m->checkInterval = 1;
    return m;
}

RtStatus RiScanModeDestroy(RtScanMode *mode) {
    extern RtFreeList *stdModeList();
    if (!mode) return 2;
    RtFreeList *list = stdModeList();
    return list ? RiFreeListDeallocate(list, mode) : 2;
}

RtStatus RiScanModeSetCallBack(RtScanMode *m, RtNat32 slot, RtFunc f) {
    if (!m) return 0;
    switch (slot) {
    case RI_SCAN_CB_IMAGE_BEGIN: m->imageBegin = f ? (ScanImageFn)f : noImage; break;
    case RI_SCAN_CB_IMAGE_END: m->imageEnd = f ? (ScanImageFn)f : noImage; break;
    case RI_SCAN_CB_POLYGON_NEW: m->polygonNew = f ? (ScanPolygonFn)f : noPolygon; break;
    case RI_SCAN_CB_POLYGON_DISCARD: m->polygonDiscard = f ? (ScanPolygonFn)f : noPolygon; break;
    case RI_SCAN_CB_EDGE_SETUP: m->edgeSetup = f ? (ScanEdgeSetupFn)f : scanStandardEdgeSetup; break;
    case RI_SCAN_CB_POLYGON_BEGIN: m->polygonBegin = f ? (ScanPolygonFn)f : noPolygon; break;
    case RI_SCAN_CB_POLYGON_END: m->polygonEnd = f ? (ScanPolygonFn)f : noPolygon; break;
    case RI_SCAN_CB_EDGE_VERTICES_UP: m->edgeVerticesUp = f ? (ScanEdgeVerticesFn)f : noVertices; break;
    case RI_SCAN_CB_EDGE_VERTICES_DOWN: m->edgeVerticesDown = f ? (ScanEdgeVerticesFn)f : noVertices; break;
    case RI_SCAN_CB_EDGE_INSERT: m->edgeInsert = f ? (ScanEdgeInsertFn)f : noInsert; break;
    case RI_SCAN_CB_LINE_START: m->lineStart = f ? (ScanLineStartFn)f : noLineStart; break;
    case RI_SCAN_CB_LINE_OUTPUT: m->lineOutput = f ? (ScanLineOutputFn)f : noLineOutput; break;
    case RI_SCAN_CB_PROGRESS: m->progress = f ? (ScanProgressFn)f : defaultProgress; break;
    default: return 0x20000012u;
    }
    return 0;
}

RtStatus RiScanModeSetValue(RtScanMode *m, RtNat32 slot, const RtData *v) {
    if (!m) return 0;
    if (!v) return 0x20000012u;
    switch (slot) {
    case RI_SCAN_VAL_DROP_EDGES: m->dropEdges = v->u.n32 ? 1 : 0; break;
    case RI_SCAN_VAL_NORMALS: m->normals = v->u.n32 ? 1 : 0; break;
    case RI_SCAN_VAL_MODE_FLAG: m->modeFlag = v->u.n32 ? 1 : 0; break;
    case RI_SCAN_VAL_FIRST_CHECK: m->firstCheck = v->u.n32; break;
    case RI_SCAN_VAL_CHECK_INTERVAL: m->checkInterval = v->u.n32; break;
    case RI_SCAN_VAL_POLYGON_LIST: m->polygonList = static_cast<RtFreeList *>(v->u.ptr); break;
    case RI_SCAN_VAL_EDGE_LIST: m->edgeList = static_cast<RtFreeList *>(v->u.ptr); break;
    case RI_SCAN_VAL_BUFFER_WORD: m->bufferWord = static_cast<void **>(v->u.ptr); break;
    case RI_SCAN_VAL_SHADING_PASS: m->shadingPass = v->u.n32; break;
    default: return 0x20000012u;
    }
    return 0;
}

RtStatus RiScanModeGetValue(RtScanMode *m, RtNat32 slot, RtData *v) {
    if (!m) return 0;
    if (!v) return 0x20000012u;
    RtData d{};
    switch (slot) {
    case RI_SCAN_VAL_DROP_EDGES: d.type = RI_TYPE_BOOLEAN, d.u.n32 = (RtNat32)m->dropEdges; break;
    case RI_SCAN_VAL_NORMALS: d.type = RI_TYPE_BOOLEAN, d.u.n32 = (RtNat32)m->normals; break;
    case RI_SCAN_VAL_MODE_FLAG: d.type = RI_TYPE_BOOLEAN, d.u.n32 = (RtNat32)m->modeFlag; break;
    case RI_SCAN_VAL_FIRST_CHECK: d.type = RI_TYPE_NAT32, d.u.n32 = m->firstCheck; break;
    case RI_SCAN_VAL_CHECK_INTERVAL: d.type = RI_TYPE_NAT32, d.u.n32 = m->checkInterval; break;
    case RI_SCAN_VAL_POLYGON_LIST: d.type = RI_TYPE_GENERICPTR, d.u.ptr = m->polygonList; break;
    case RI_SCAN_VAL_EDGE_LIST: d.type = RI_TYPE_GENERICPTR, d.u.ptr = m->edgeList; break;
    case RI_SCAN_VAL_BUFFER_WORD: d.type = RI_TYPE_GENERICPTR, d.u.ptr = m->bufferWord; break;
    case RI_SCAN_VAL_SHADING_PASS: d.type = RI_TYPE_ENUM, d.u.n32 = m->shadingPass; break;
    default: return 0x20000012u;
    }
    *v = d;
    return 0;
}

// ---- The render ----
RtStatus RiScanRender(RtScanMode *mode) {
    if (!mode || !mode->polygonList || !mode->edgeList) return 0x20000012u;
    ScanRenderState *r = &g_render;
    RtScanLineOutput override = stdOverride();
    RtNat32 s = override ? 1 : stdSuperSample();
    if (s < 1) s = 1;
    RtShader *backgroundShader = RiBackgroundGet();
    RtView remembered = nullptr, copy = nullptr;
    auto restoreView = [&]() {
        if (copy) {
            RiViewSet(remembered);
            RiViewDestroy(copy);
            copy = nullptr;
        }
    };
    if (s > 1) {
        remembered = RiViewGet();
        copy = RiViewCopy(remembered);
        if (!copy) return 0x20000006u;
        RiViewScaleImage(copy, (RtInt32)s);
        RiViewSet(copy);
    }
    RtStatus st = RiViewEvaluate(nullptr);
    if (st & 0x2u) {
        restoreView();
        return st;
    }
    std::memset(r, 0, sizeof *r);
    r->rowCentre = SCAN_EDGES_HOLD_Y;
    g_offsets = EntityOffsets{};
    r->mode = mode;
    r->format = stdOutputFormat();
    r->bytesPerPixel = stdBytesPerPixel(r->format);
    stdSelectWriters(r->format, &r->writer, &r->filler);
    if (RtScanPixelWriter w = stdWriterOverride()) r->writer = w;
    if (RtScanBackgroundFiller f = stdFillerOverride()) r->filler = f;
    RtNat32 countdown = mode->firstCheck;
    const RtNat32 interval = mode->checkInterval;
    if (st) {
        restoreView();
        return st;
    }
    const RtInt32 *window = static_cast<const RtInt32 *>(viewParam(9));
    const RtNat32 *res = static_cast<const RtNat32 *>(viewParam(12));
    const RtDouble *normal = static_cast<const RtDouble *>(viewParam(1));
    const RtDouble *s2w = static_cast<const RtDouble *>(viewParam(32));
    const RtDouble *eye = static_cast<const RtDouble *>(viewParam(4));
    const RtDouble *dir = static_cast<const RtDouble *>(viewParam(19));
    const RtEnum *projection = static_cast<const RtEnum *>(viewParam(11));
    if (!window || !res || !normal || !s2w || !eye || !dir) {
        restoreView();
        return 0x20000012u;
    }
    r->x0 = window[0], r->x1 = window[1], r->y0 = window[2], r->y1 = window[3];
    r->width = r->x1 - r->x0 + 1;
    r->lines = r->y1 - r->y0 + 1;
    r->xres = res[0], r->yres = res[1];
    g_planeResolution = _mm_set_pd((RtDouble)r->yres, (RtDouble)r->xres);
    r->normalLow = normal[2], r->normalHigh = normal[3];
    std::memcpy(r->screenToWorld, s2w, sizeof r->screenToWorld);
    for (int j = 0; j < 4; ++j) {
        g_planeColumns[j] = _mm_set_pd(r->screenToWorld[4 + j], r->screenToWorld[j]);
        g_planeLowerColumns[j] = _mm_set_pd(r->screenToWorld[12 + j], r->screenToWorld[8 + j]);
    }
    g_planeNegative = _mm_set1_pd(-0.0);
    g_planeLeast = _mm_set1_pd(-1.0);
    g_planeMost = _mm_set1_pd(1.0);
    g_planeDepthScale = _mm_set1_pd(2147483647.0);
    std::memcpy(r->eye, eye, sizeof r->eye);
    std::memcpy(r->direction, dir, sizeof r->direction);
    r->perspective = projection && *projection == RI_VIEW_PERSPECTIVE;
    // A window taller than the edges' remainders allow is refused.
    if (r->width <= 0 || r->lines <= 0 || r->lines > SCAN_MOST_LINES || r->xres == 0 || r->yres == 0) {
        restoreView();
        return 0x20000012u;
    }

    // Output set-up.
    auto driverScan = reinterpret_cast<RtStatus (*)(RtInt32, void *)>(
        stdDriverOp(r->format == RI_STDREN_FORMAT_RGB8 ? 0x1A000Fu
                    : (r->format == RI_STDREN_FORMAT_RGBA_DOUBLE || r->format == RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED)
                        ? 0x1A0032u : 0x1A0010u));
    RtStatus (*scanOut)(RtInt32, void *) = override;
    if (!override) {
        auto imageType = reinterpret_cast<RtStatus (*)(RtInt32)>(stdDriverOp(0x1A0020u));
        auto imageBegin = reinterpret_cast<RtStatus (*)(RtInt32, RtInt32, RtInt32, RtInt32)>(stdDriverOp(0x1A0003u));
        if (imageType) imageType(2);
        const RtInt32 si = (RtInt32)s;
        const RtStatus b = imageBegin ? imageBegin(r->x0 / si, r->x1 / si, r->y0 / si, r->y1 / si) : 0;
        if (b) {
            restoreView();
            return b;
        }
        if (s == 1) {
            scanOut = driverScan;
        } else {
            g_acc.s = s;
            g_acc.format = r->format;
            g_acc.channels = r->bytesPerPixel == 32 ? 4 : 3;
            g_acc.outWidth = (RtNat32)r->width / s;
            g_acc.sums.assign((size_t)g_acc.outWidth * g_acc.channels, 0.0);
            g_acc.out.assign((size_t)g_acc.outWidth * (r->format == RI_STDREN_FORMAT_RGB8 ? 3 : 8 * g_acc.channels), 0);
            scanOut = accumulate;
        }
    }

    const RtDouble progressStep = 100.0 / r->lines;
    extern RtContents *stdContents(RtInt32 full);
    r->contents = stdContents(mode->normals);

    Buckets b;
    r->buffer = static_cast<RtNat8 *>(RiAllocate((size_t)r->width * r->bytesPerPixel));
    if (!r->buffer) st |= 0x20000006u;
    if (mode->bufferWord) *mode->bufferWord = r->buffer;
    // The per-line lists come from the C++ allocator: lists that cannot be
    // made fail the render with the memory status, and the clean-up below
    // walks only the lines they hold.
    try {
        b.prims.assign((size_t)r->lines + 1, nullptr);
        b.release.assign((size_t)r->lines + 1, nullptr);
        b.polygons.assign((size_t)r->lines + 1, nullptr);
        if (g_bucketArrays.size() < (size_t)r->lines + 1) g_bucketArrays.resize((size_t)r->lines + 1);
        for (auto &a : g_bucketArrays) a.clear();
        g_bucketArrayBroken.assign((size_t)r->lines + 1, 0);
    } catch (const std::bad_alloc &) {
        b.prims.clear();
        b.release.clear();
        b.polygons.clear();
        st |= 0x20000006u;
    }
    r->xmin = (int64_t)r->x0 * 256 + 1;
    r->xmax = ((int64_t)r->x0 + r->width) * 256 - 1;
    r->ymin = (int64_t)r->y0 * 256 + 1;
    r->ymax = ((int64_t)r->y0 + r->lines) * 256 - 1;
    // A converted corner's x and y lie within the clamp bounds (see
    // scanFixedVertex), its depth in [0, 2^31 - 1].
    r->narrowCorners = r->xmin >= INT32_MIN && r->xmax <= INT32_MAX && r->ymin >= INT32_MIN && r->ymax <= INT32_MAX;
    if (!st) st |= mode->imageBegin(mode);
    // Entries keep no w: only a mode with the standard edge set-up and
    // insertion, whose edges keep no w difference, files them.
    r->pendingEntries = !st && r->standard && mode->lineStart == scanStandardLineStart &&
                        mode->polygonNew == scanStandardPolygonNew && mode->polygonDiscard == noPolygon &&
                        mode->edgeSetup == scanStandardEdgeSetup && mode->edgeInsert == scanStandardInsert;

    RtGeomReference *adjusted = nullptr;
    RtData geometryBits{};
    bool geometrySaved = false;
    bool listTaken = false;
    if (!st) {
        RiShadingInitialiseImage((RtInt32)mode->shadingPass);
        r->globals = RiShaderGetGlobals();
        if (RtShadingGlobals *g = r->globals) {
            std::memcpy(g->E, r->eye, sizeof g->E);
            RtDouble len = std::sqrt(r->direction[0] * r->direction[0] + r->direction[1] * r->direction[1] +
                                     r->direction[2] * r->direction[2]);
            for (int k = 0; k < 3; ++k) g->unitI[k] = len > 0 ? r->direction[k] / len : 0;
        }
        RtGeomReference *list = RiRenderPrimitiveListGet();
        listTaken = true;
        RtData gc{};
        if (RiControlGet(GEOMETRY_RENDER_CONTROL, &gc) == 0) {
            geometryBits = gc;
            geometrySaved = true;
            RtData set = gc;
            set.u.n32 |= 0x2800u;
            RiControlSet(GEOMETRY_RENDER_CONTROL, &set);
        }
        st |= bucketList(b, list, &adjusted);
        (void)backgroundShader;
        stdBackgroundColour(backgroundShader);
        if (RtShadingGlobals *g = r->globals) {
            g->ys = (r->y0 + 0.5) / r->yres;
            g->yi = r->y0 + 0.5;
        }
        mode->progress(0.0);
        RtNat32 *word = stdStatusWord();
        RtDouble done = 0;
        for (RtInt32 line = 0; line < r->lines && !st; ++line) {
            r->line = line;
            if (countdown-- == 0) {
                auto check = reinterpret_cast<RtInt32 (*)(void)>(stdDriverOp(0x1A001Au));
                const RtInt32 answer = check ? check() : 0;
                if (answer && word) *word |= 0x40u;
                countdown = interval;
                if (answer || (word && (*word & 0x40u))) {
                    st |= 64;
                    break;
                }
            } else if (word && (*word & 0x40u)) {
                st |= 64;
                break;
            }
            if (r->globals) r->globals->yp = r->y0 + line;
            RtStatus ls = expandBucket(b, line);
            if (!ls) {
                const std::vector<RtScanPolygon *> &filed = g_bucketArrays[(size_t)line];
                r->bucketArray = g_bucketArrayBroken[(size_t)line] ? nullptr : filed.data();
                r->bucketArrayCount = filed.size();
                ls = mode->lineStart(line, b.polygons[line]);
                r->bucketArray = nullptr;
                r->bucketArrayCount = 0;
                b.polygons[line] = nullptr;
                if (!ls) {
                    ls = mode->lineOutput(r->y0 + line);
                    if (!ls && scanOut) ls = scanOut(r->y0 + line, r->buffer);
                }
            }
            releaseLine(b, line);
            if (RtShadingGlobals *g = r->globals) {
                g->ys += 1.0 / r->yres;
                g->yi += 1.0;
            }
            done += progressStep;
            mode->progress(done);
            st |= ls;
            if (ls) break;
        }
    }
    mode->imageEnd(mode);
    if (r->pendingEntries) scanPendingDropAll();
    // Give up what the buckets still hold.
    for (RtInt32 line = 0; line <= r->lines && (size_t)line < b.polygons.size(); ++line) {
        for (RtScanPolygon *p = b.polygons[line]; p;) {
            RtScanPolygon *n = p->bucketNext;
            mode->polygonDiscard(p);
            scanPolygonGive(mode, p);
            p = n;
        }
        if (b.prims[line]) RiPrimitiveReferenceDestroy(b.prims[line], 0);
        releaseLine(b, line);
    }
    if (r->buffer) RiDeallocate(r->buffer);
    if (mode->bufferWord) *mode->bufferWord = nullptr;
    r->buffer = nullptr;
    if (geometrySaved) RiControlSet(GEOMETRY_RENDER_CONTROL, &geometryBits);
    if (listTaken) {
        RiRenderPrimitiveListRelease();
        RiShadingTerminateImage();
    }
    restoreView();
    r->globals = nullptr;
    g_acc.sums.clear();
    g_acc.out.clear();
    if (!override) {
        auto imageEnd = reinterpret_cast<RtStatus (*)(void)>(stdDriverOp(0x1A0004u));
        if (imageEnd) st |= imageEnd();
    }
    if (adjusted) RiPrimitiveReferenceDestroy(adjusted, 1);
    st |= RiSystemPurge();
    return st;
}
