// scanconv.cpp - polygon scan conversion and the one-row z-buffer of the
// standard modes: vertices to 24.8 fixed point, edges with exact integer
// stepping, the active polygon list and the even-odd span walk.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "quarn/risystem.h"
#include "rirenstd/scanint.h"
#include "rigeom/vertexget.h"

ScanSpanShader g_spanShader = nullptr;
std::vector<ScanPendingCursor> g_pendingCursors;

namespace {

constexpr int64_t ZMAX = 2147483647;

// Records of one size handed out and taken back by the rendering thread
// alone, so without a lock. Blocks are carved as needed and kept for the
// next render; scanReleasePools gives them back. The free records are
// held in a stack of addresses with room for every record carved, so that
// taking one reads no record and giving one back cannot fail.
struct RecordPool {
    size_t itemSize;
    // How much of a record is fetched ahead for the writes that fill it; 0:
    // the whole record.
    size_t aheadBytes = 0;
    // The bytes fetched ahead: aheadBytes, or the whole record.
    size_t aheadEnd = itemSize;
    // Whether the second line is left out of those fetched ahead.
    bool aheadSkipsSecond = false;
    void **free = nullptr;
    size_t freeCount = 0, carved = 0;
    void *blocks = nullptr;  // chained through their first word
};

constexpr size_t POOL_ITEMS_PER_BLOCK = 512;
// Items start on cache-line boundaries and take whole lines, so that the
// fields a record keeps together in its first line stay in one line.
constexpr size_t POOL_LINE = 64;
// How many takes ahead a record is fetched for the writes that fill it.
constexpr size_t POOL_AHEAD = 12;

// Sets how much of a record is fetched ahead (0: the whole record), or the
// record's size, keeping the bytes fetched ahead in step.
void poolSetAhead(RecordPool &pool, size_t aheadBytes) {
    pool.aheadBytes = aheadBytes;
    pool.aheadEnd = aheadBytes && aheadBytes < pool.itemSize ? aheadBytes : pool.itemSize;
}
void poolSetSize(RecordPool &pool, size_t itemSize) {
    pool.itemSize = itemSize;
    poolSetAhead(pool, pool.aheadBytes);
}

size_t poolStride(const RecordPool &pool) { return (pool.itemSize + POOL_LINE - 1) / POOL_LINE * POOL_LINE; }

bool poolCarve(RecordPool &pool) {
    const size_t stride = poolStride(pool);
    auto **bigger = static_cast<void **>(RiReallocate(pool.free, (pool.carved + POOL_ITEMS_PER_BLOCK) * sizeof(void *)));
    if (!bigger) return false;
    pool.free = bigger;
    const size_t bytes = POOL_LINE + sizeof(void *) + POOL_ITEMS_PER_BLOCK * stride;
    auto *block = static_cast<char *>(RiAllocate(bytes));
    if (!block) return false;
    std::memcpy(block, &pool.blocks, sizeof pool.blocks);
    pool.blocks = block;
    pool.carved += POOL_ITEMS_PER_BLOCK;
    const uintptr_t after = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
    char *first = block + ((after + POOL_LINE - 1) / POOL_LINE * POOL_LINE - reinterpret_cast<uintptr_t>(block));
    // Taken in address order.
    for (size_t k = POOL_ITEMS_PER_BLOCK; k-- > 0;) pool.free[pool.freeCount++] = first + k * stride;
    return true;
}

// Takes a record and hands fetch the one POOL_AHEAD takes ahead, if any.
template <class Fetch> inline __attribute__((always_inline)) void *poolTakeFetching(RecordPool &pool, Fetch fetch) {
    if (pool.freeCount == 0 && !poolCarve(pool)) return nullptr;
    void *item = pool.free[--pool.freeCount];
    if (pool.freeCount >= POOL_AHEAD) fetch(static_cast<const char *>(pool.free[pool.freeCount - POOL_AHEAD]));
    return item;
}

// Inline: the build takes a record for every edge.
inline __attribute__((always_inline)) void *poolTake(RecordPool &pool) {
    return poolTakeFetching(pool, [&pool](const char *ahead) __attribute__((always_inline)) {
        // The records of the engine take two to four lines: those without a
        // loop.
        const size_t end = pool.aheadEnd;
        __builtin_prefetch(ahead, 1);
        if (end > POOL_LINE && !pool.aheadSkipsSecond) __builtin_prefetch(ahead + POOL_LINE, 1);
        if (end > 2 * POOL_LINE) __builtin_prefetch(ahead + 2 * POOL_LINE, 1);
        if (end > 3 * POOL_LINE) {
            __builtin_prefetch(ahead + 3 * POOL_LINE, 1);
            for (size_t at = 4 * POOL_LINE; at < end; at += POOL_LINE) __builtin_prefetch(ahead + at, 1);
        }
    });
}

// poolTake for a pool whose caller knows it fetches ahead the first line
// and, without SkipsSecond, the second, then the third, and no more: the
// pool's settings are not read for every record.
template <bool SkipsSecond> inline __attribute__((always_inline)) void *poolTakeThreeLines(RecordPool &pool) {
    return poolTakeFetching(pool, [](const char *ahead) __attribute__((always_inline)) {
        __builtin_prefetch(ahead, 1);
        if constexpr (!SkipsSecond) __builtin_prefetch(ahead + POOL_LINE, 1);
        __builtin_prefetch(ahead + 2 * POOL_LINE, 1);
    });
}

void poolGive(RecordPool &pool, void *item) { pool.free[pool.freeCount++] = item; }

// With every record back, the free stack is put in address order again
// (the first block carved first, each block's records from its start), so
// that the records a render takes one after another lie side by side, as in
// the first render, instead of in the order the last render gave them back.
void poolRestack(RecordPool &pool) {
    if (pool.freeCount != pool.carved || pool.carved == 0) return;
    const size_t stride = poolStride(pool);
    size_t at = 0;
    // The chain runs from the newest block: the newest block's records go
    // to the bottom of the stack, taken last.
    for (void *block = pool.blocks; block;) {
        const uintptr_t after = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
        char *first = static_cast<char *>(block) +
                      ((after + POOL_LINE - 1) / POOL_LINE * POOL_LINE - reinterpret_cast<uintptr_t>(block));
        for (size_t k = POOL_ITEMS_PER_BLOCK; k-- > 0;) pool.free[at++] = first + k * stride;
        void *next = nullptr;
        std::memcpy(&next, block, sizeof next);
        block = next;
    }
}

void poolRelease(RecordPool &pool) {
    for (void *block = pool.blocks; block;) {
        void *next = nullptr;
        std::memcpy(&next, block, sizeof next);
        RiDeallocate(block);
        block = next;
    }
    RiDeallocate(pool.free);
    pool.blocks = nullptr;
    pool.free = nullptr;
    pool.freeCount = pool.carved = 0;
}

RecordPool g_edgePool{sizeof(RtScanEdge)};
RecordPool g_polygonPool{sizeof(RtScanPolygon)};
// Pools of a mode's own record sizes, and the pair the render uses.
RecordPool g_ownEdgePool{sizeof(RtScanEdge)};
RecordPool g_ownPolygonPool{sizeof(RtScanPolygon)};
RecordPool *g_edges = &g_edgePool, *g_polygons = &g_polygonPool;

// The active polygons in order of activation, kept between renders: an
// array, so that the walk over them can fetch records well ahead.
std::vector<RtScanPolygon *> g_active;
// The one-row depth buffer, kept between renders.
int32_t *g_zbuffer = nullptr;
size_t g_zbufferSize = 0;
// Beside the depth row, per pixel the number of the kept run that wrote it
// last, in the same block. The numbers grow over the rows of a render (-1:
// none), so that a pixel left from an earlier row never names a run of this
// one and the row need not be cleared.
int32_t *g_zbufferOwner = nullptr;
// The number the next kept run takes; the owner row is cleared and the
// numbers start again once they reach RUN_NUMBERS_RESTART.
uint32_t g_nextRun = 0;
constexpr uint32_t RUN_NUMBERS_RESTART = 1u << 31;
// A run of pixels one polygon won in the depth row, between a pair of its
// edges, kept until the row is complete.
struct ScanRun {
    RtScanPolygon *polygon;
    RtScanEdge *left, *right;
    RtInt32 i, j;
    int32_t number;
};
// The runs of the row in the order the walk made them, kept between renders.
std::vector<ScanRun> g_runs;
// Per line, the active polygons whose next pending edge starts on it;
// kept between renders.
std::vector<std::vector<RtScanPolygon *>> g_waiting;
// g_waiting.size(), kept beside it wherever its size changes: the walks
// compare a line with it for every polygon they file, where the vector's
// size is worked out from its ends and its elements' size each time.
size_t g_waitingLines = 0;
// Three words per vertex: X, Y, Z.
std::vector<int64_t> g_scratch;

// The pending polygons of a line, in chunks of entries taken from a pool;
// a line's chunks are chained from its newest, whose entries were filed
// last, the others full. Chunks go back to the pool at the line's start.
constexpr size_t PENDING_PER_CHUNK = 20;
// The link follows the entries, so that each entry (records start on cache
// lines) fills two whole lines.
struct PendingChunk {
    ScanPendingPolygon entries[PENDING_PER_CHUNK];
    PendingChunk *next;
};
// The chunk whose entries end where a line's cursor ends (the entries come
// first in a chunk).
PendingChunk *chunkEndingAt(ScanPendingPolygon *end) {
    static_assert(offsetof(PendingChunk, entries) == 0, "a chunk starts with its entries");
    return reinterpret_cast<PendingChunk *>(end - PENDING_PER_CHUNK);
}
// A chunk is filled an entry at a time, long after it is taken: only its
// first lines are fetched ahead.
RecordPool g_chunkPool{sizeof(PendingChunk), 2 * POOL_LINE, 2 * POOL_LINE};

RtGeomReference *clippedRing(RtPrim *prim, void *poly) {
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFSCLIP, &d) != 0 || !d.u.ptr) return nullptr;
    RtGeomReference *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

void freeEdge(RtScanMode *mode, RtScanPolygon *poly, RtScanEdge *e) {
    if (e->scratch) {
        RiVertexDestroy(poly->prim, e->scratch);
        e->scratch = nullptr;
    }
    scanEdgeGive(mode, e);
}

void freeEdgeList(RtScanMode *mode, RtScanPolygon *poly, RtScanEdge *head) {
    while (head) {
        RtScanEdge *n = head->next;
        freeEdge(mode, poly, head);
        head = n;
    }
}

// Offsets in a primitive's contents of the polygon properties the shading
// set-up of a polygon reads (its outline and plane), for fetching them
// ahead; -1 for one the contents lack.
struct PolygonOffsets {
    RtContents *contents = nullptr;
    RtInt32 outline = -1, plane = -1;
    // The last byte of a vertex of the contents, for fetching its third
    // line (0 where a vertex's lines are those of its first byte and the one
    // 64 on, or it is too large for three).
    RtNat32 vertexLast = 0;
};
PolygonOffsets g_polygonOffsets;

const PolygonOffsets &polygonOffsetsOf(const RtPrim *prim) {
    PolygonOffsets &o = g_polygonOffsets;
    if (prim && o.contents != prim->contents) {
        o.contents = prim->contents;
        o.outline = RiContentsFindOffset(o.contents, RI_POLY_VREFS);
        o.plane = RiContentsFindOffset(o.contents, RI_POLY_PLANE);
        const RtNat32 bytes = RiContentsGetEntitySize(o.contents, RI_KINDS_VERTEX);
        o.vertexLast = bytes > 65 && bytes <= 129 ? bytes - 1 : 0;
    }
    return o;
}

// Whether the build leaves an edge's inverse slope, |dx| and dw at 0: with
// the standard set-up, insertion and scan-line start nothing reads the last
// two, and nothing but the order of edges at equal x the first, which that
// works out from the edge's ends (the same quotient the build would have
// kept).
inline bool slopesOnDemand(const RtScanMode *mode) {
    return mode->edgeSetup == scanStandardEdgeSetup && mode->edgeInsert == scanStandardInsert &&
           mode->lineStart == scanStandardLineStart && scanState()->standard;
}

// The x difference of an edge's ends. Of an edge that is not level it is
// read back from the x step the build keeps in the first line: 256 dx is
// xq dy + xr exactly (see the build), so the fourth line, which the lean
// build leaves unwritten, is read only for a level edge.
inline int64_t edgeDx(const RtScanEdge *e) {
    if (e->dy == 0) return e->X1 - e->X0;
    return (e->xq * e->dy + (int64_t)e->xr) / 256;
}

// The edge's dx / dy, 1e20 for a level edge.
inline RtDouble slopeOf(const RtScanEdge *e, bool onDemand) {
    if (!onDemand || e->dy == 0) return e->inverseSlope;
    return (RtDouble)edgeDx(e) / (RtDouble)e->dy;
}

// Links edge e into the list from head to tail just before edge at (at its
// end when at is null).
inline void linkBefore(RtScanEdge *&head, RtScanEdge *&tail, RtScanEdge *at, RtScanEdge *e) {
    e->next = at;
    if (at) {
        e->prev = at->prev;
        if (at->prev) at->prev->next = e;
        else head = e;
        at->prev = e;
    } else {
        e->prev = tail;
        if (tail) tail->next = e;
        else head = e;
        tail = e;
    }
}

// Inserts an edge into the polygon's x-sorted active list: before the edges
// of equal x and slope, or with afterTies after them.
template <bool afterTies>
inline __attribute__((always_inline)) void activeEdgePlace(RtScanMode *mode, RtScanPolygon *p, RtScanEdge *e) {
    RtScanEdge *at = p->activeHead;
    // The new edge's slope, worked out at the first edge of equal x.
    bool known = false, onDemand = false;
    RtDouble slope = 0;
    auto before = [&](const RtScanEdge *a) {
        if (a->x != e->x) return a->x < e->x;
        if (!known) {
            onDemand = slopesOnDemand(mode);
            slope = slopeOf(e, onDemand);
            known = true;
        }
        return afterTies ? slopeOf(a, onDemand) <= slope : slopeOf(a, onDemand) < slope;
    };
    while (at && before(at)) at = at->next;
    linkBefore(p->activeHead, p->activeTail, at, e);
    ++p->activeCount;
}

// Inserts a pending edge into the polygon's x-sorted active list.
inline __attribute__((always_inline)) void activeEdgeInsert(RtScanMode *mode, RtScanPolygon *p, RtScanEdge *e) {
    activeEdgePlace<false>(mode, p, e);
}

// Inserts an edge of a polygon being built into its active list, after
// those of equal x and slope: the build makes the edges that start on the
// polygon's first line in ring order, and the pending list would have held
// them in the reverse order (each filed before those of its line), each
// activated before those it ties with. Placing each after its ties leaves
// the same order.
inline __attribute__((always_inline)) void activeEdgeAppendSorted(RtScanMode *mode, RtScanPolygon *p,
                                                                   RtScanEdge *e) {
    // Mostly the list is empty, or the edge goes last: past the last x.
    RtScanEdge *const tail = p->activeTail;
    if (!tail || tail->x < e->x) {
        e->next = nullptr;
        e->prev = tail;
        if (tail) tail->next = e;
        else p->activeHead = e;
        p->activeTail = e;
        ++p->activeCount;
        return;
    }
    activeEdgePlace<true>(mode, p, e);
}

// While the standard scan-line start builds a polygon's edges: the line the
// polygon starts on (relative to the window), whose edges go to the active
// list at once instead of through the pending list; unset otherwise.
bool g_activateNow = false;
RtInt32 g_activateLine = 0;

void activeEdgeRemove(RtScanPolygon *p, RtScanEdge *e) {
    if (e->prev) e->prev->next = e->next;
    else p->activeHead = e->next;
    if (e->next) e->next->prev = e->prev;
    else p->activeTail = e->prev;
    --p->activeCount;
}

// Re-sorts the active edges by x after a step (edges of one polygon may cross
// only where the polygon is not simple; the list stays short).
void activeEdgeSort(RtScanPolygon *p) {
    for (RtScanEdge *e = p->activeHead ? p->activeHead->next : nullptr; e;) {
        RtScanEdge *n = e->next;
        RtScanEdge *q = e->prev;
        if (q && q->x > e->x) {
            activeEdgeRemove(p, e);
            while (q && q->x > e->x) q = q->prev;
            e->prev = q;
            e->next = q ? q->next : p->activeHead;
            if (q) q->next = e;
            else p->activeHead = e;
            if (e->next) e->next->prev = e;
            else p->activeTail = e;
            ++p->activeCount;
        }
        e = n;
    }
}

} // namespace

void scanReleaseVertexScratch() { std::vector<int64_t>().swap(g_scratch); }

ScanPendingPolygon *scanPendingAppend(RtInt32 line) {
    if (line < 0 || (size_t)line >= g_pendingCursors.size()) return nullptr;
    ScanPendingCursor &at = g_pendingCursors[(size_t)line];
    if (at.next == at.end) {
        auto *c = static_cast<PendingChunk *>(poolTake(g_chunkPool));
        if (!c) return nullptr;
        c->next = at.end ? chunkEndingAt(at.end) : nullptr;
        at.next = c->entries;
        at.end = c->entries + PENDING_PER_CHUNK;
    }
    return scanPendingTakeAt(at);
}

void scanPendingDropAll() {
    for (ScanPendingCursor &at : g_pendingCursors) {
        for (PendingChunk *c = at.end ? chunkEndingAt(at.end) : nullptr; c;) {
            PendingChunk *n = c->next;
            poolGive(g_chunkPool, c);
            c = n;
        }
        at = ScanPendingCursor{nullptr, nullptr};
    }
}

void scanReleasePools() {
    poolRelease(g_edgePool);
    poolRelease(g_polygonPool);
    poolRelease(g_ownEdgePool);
    poolRelease(g_ownPolygonPool);
    scanPendingDropAll();
    std::vector<ScanPendingCursor>().swap(g_pendingCursors);
    poolRelease(g_chunkPool);
    if (g_zbuffer) RiDeallocate(g_zbuffer);
    g_zbuffer = nullptr;
    g_zbufferOwner = nullptr;
    g_zbufferSize = 0;
    std::vector<ScanRun>().swap(g_runs);
    std::vector<std::vector<RtScanPolygon *>>().swap(g_waiting);
    g_waitingLines = 0;
    std::vector<RtScanPolygon *>().swap(g_active);
    scanReleaseBucketArrays();
}

RtScanPolygon *scanPolygonTake(RtScanMode *mode) {
    void *p = scanState()->pooled ? poolTake(*g_polygons) : RiFreeListAllocate(mode->polygonList);
    return static_cast<RtScanPolygon *>(p);
}

void scanPolygonGive(RtScanMode *mode, RtScanPolygon *poly) {
    if (scanState()->pooled) poolGive(*g_polygons, poly);
    else RiFreeListDeallocate(mode->polygonList, poly);
}

void scanEdgeGive(RtScanMode *mode, RtScanEdge *edge) {
    if (scanState()->pooled) poolGive(*g_edges, edge);
    else RiFreeListDeallocate(mode->edgeList, edge);
}

void scanUseOwnPools(size_t polygonSize, size_t edgeSize) {
    // Every record of the last render went back: a pool of another size is
    // given up and made again for this one.
    if (g_ownPolygonPool.itemSize != polygonSize) {
        poolRelease(g_ownPolygonPool);
        poolSetSize(g_ownPolygonPool, polygonSize);
    }
    if (g_ownEdgePool.itemSize != edgeSize) {
        poolRelease(g_ownEdgePool);
        poolSetSize(g_ownEdgePool, edgeSize);
    }
    g_polygons = &g_ownPolygonPool;
    g_edges = &g_ownEdgePool;
    scanState()->pooled = 1;
}

void scanStandardPolygonNew(RtScanPolygon *poly) {
    poly->activeHead = poly->activeTail = nullptr;
    poly->activeCount = 0;
    poly->pendingHead = poly->pendingTail = nullptr;
}

namespace {

// The standard edge set-up: the edge's x, remainder, y, z and key at the
// first scan line centre below its upper end (line: the row of that end;
// Y0 and Z0: that end), where stepX(c) sets x and its remainder c / 256 of
// a line below the end.
template <class StepX>
inline __attribute__((always_inline)) void standardSetupWith(RtScanEdge *edge, RtInt32 line, int64_t Y0, int64_t Z0,
                                                             StepX stepX) {
    const ScanRenderState *r = scanState();
    // The remainder of Y0 by 256 (taken from the low bits where Y0 is not
    // negative).
    const int64_t f = Y0 >= 0 ? Y0 & 255 : Y0 % 256;
    int64_t c = 128 - f;
    if (c <= 0) {
        c = 384 - f;
        ++line;
    }
    stepX(c);
    edge->y = (int64_t)line * 256 + 128;
    int64_t z = Z0 + (edge->zstep * c) / 256;
    if (z < 0) z = Z0 > 0x3FFFFFFF ? ZMAX - edge->zstep : edge->zstep;
    edge->z = z;
    edge->key = line - r->y0;
}

// The set-up from the upper end X0 with whole and rest: the edge's whole
// pixels of x per line and what is left of dx, see the build.
inline void standardSetup(RtScanEdge *edge, RtInt32 line, int64_t X0, int64_t Y0, int64_t Z0, int64_t dy,
                          int64_t whole, int64_t rest) {
    standardSetupWith(edge, line, Y0, Z0, [&](int64_t c) __attribute__((always_inline)) {
        if (dy > 0) {
            edge->x = X0 + c * whole + (c * rest) / dy;
            edge->acc = (uint32_t)((c * rest) % dy);
        } else {
            edge->x = X0;
            edge->acc = 0;
        }
    });
}

// The same from the edge's dx, as the build has it: with whole the floor of
// dx / dy and rest in [0, dy), c whole + floor(c rest / dy) is the floor of
// c dx / dy, and c rest mod dy is c dx mod dy (c is positive): one
// division, its quotient and remainder taken to the floor.
inline __attribute__((always_inline)) void standardSetupFromDx(RtScanEdge *edge, RtInt32 line, int64_t X0, int64_t Y0,
                                                               int64_t Z0, int64_t dx, int64_t dy) {
    standardSetupWith(edge, line, Y0, Z0, [&](int64_t c) __attribute__((always_inline)) {
        if (dy > 0) {
            const int64_t n = c * dx;
            int64_t q = n / dy, m = n % dy;
            if (m < 0) --q, m += dy;
            edge->x = X0 + q;
            edge->acc = (uint32_t)m;
        } else {
            edge->x = X0;
            edge->acc = 0;
        }
    });
}

// Files the edge in the polygon's pending list, sorted by first line (an
// edge goes before those of its line filed earlier).
inline void pendingInsert(RtScanPolygon *poly, RtInt32 key, RtScanEdge *edge) {
    edge->key = key;
    RtScanEdge *at = poly->pendingHead;
    while (at && at->key < key) at = at->next;
    linkBefore(poly->pendingHead, poly->pendingTail, at, edge);
}

// The reciprocal a span reads of an edge (see edgeT in stdshade.cpp): of
// dy, or of dx for a level edge; worked out by the build, or with the vertex
// shading put off by that shading, which a polygon never shown never runs.
inline RtDouble edgeInverseDy(int64_t dx, int64_t dy) {
    if (dy == 0) return dx ? 1.0 / (RtDouble)dx : 0;
    return 1.0 / (RtDouble)dy;
}

// Builds the polygon's edges from its corners in ring order: the vertices,
// their fixed-point X, Y, Z (three words each) and w, with the last corner's
// projected x and y for the shading of the polygon's start.
// Whether the edge from corner u to corner v starts at u (runs down).
template <class Corner> bool edgeRunsDown(const Corner *fu, const Corner *fv) {
    return scanEdgeRunsDown(fu[0], fu[1], fv[0], fv[1]);
}

// Builds the polygon's edges from its corners; with defer the vertex
// shading (polygon begin and the edge-vertex callbacks) is left for
// scanShadeDeferred, the pixel globals it would have read kept. The corners
// are read as they are held: in 32 bits when kept by a record or an entry,
// in 64 when converted from the outline. With Known, knownShape holds which
// edges are dropped and which run down, as an entry keeps them
// (ScanPendingPolygon::shape), instead of their being worked out again.
// With Lean the caller vouches that the mode has the standard set-up,
// insertion, scan-line start and the default polygon end, that the records
// are pooled, the edges in the engine's own pool, and that the shading is
// put off: what those make of the build is known without reading the mode.
// With Corners (not 0) the caller vouches that count is Corners: the walk
// over the corners is written out.
template <class Corner, bool Known = false, bool Lean = false, size_t Corners = 0>
RtStatus buildFromCorners(RtScanPolygon *poly, void *const *verts, const Corner *fixed, const RtDouble *ws,
                          size_t count, RtDouble lastX, RtDouble lastY, bool defer, RtInt32 knownShape = 0) {
    if constexpr (Lean) defer = true;
    if constexpr (Corners != 0) count = Corners;
    ScanRenderState *r = scanState();
    RtScanMode *mode = r->mode;
    RtShadingGlobals *g = r->globals;
    if (defer) {
        poly->shadeLater = 0;
        if (g) {
            poly->shadeAt[0] = g->xi, poly->shadeAt[1] = g->yi, poly->shadeAt[2] = g->xs, poly->shadeAt[3] = g->ys;
            poly->shadePixel[0] = g->xp, poly->shadePixel[1] = g->yp;
        }
    } else {
        const RtDouble oldX = g ? g->xs : 0, oldY = g ? g->ys : 0;
        if (g) g->xs = lastX, g->ys = lastY;
        if (mode->polygonBegin) mode->polygonBegin(poly);
        if (g) g->xs = oldX, g->ys = oldY;
    }

    RtStatus st = 0;
    RtInt32 kept = 0;
    RtInt32 shape = 0;
    // The standard set-up and insertion are run in place, not through the
    // slots that hold them.
    const bool standardSetupSlot = Lean || mode->edgeSetup == scanStandardEdgeSetup;
    const bool standardInsertSlot = Lean || mode->edgeInsert == scanStandardInsert;
    const bool pooled = Lean || r->pooled != 0;
    const bool dropBands = mode->dropEdges != 0;
    const bool leanRecords = Lean || slopesOnDemand(mode);
    // Edges that start on the line the standard scan-line start builds the
    // polygon on become active at once (a mode's own polygon end still
    // finds every edge pending).
    const bool activateNow =
        g_activateNow && (Lean || (standardSetupSlot && standardInsertSlot && scanPolygonEndIsDefault(mode)));
    const RtInt32 activateLine = g_activateLine;
    // An edge is dropped when its ends coincide or, with the mode dropping
    // edges, lie in one row band; each corner's band is worked out once.
    int64_t bandU = !Known && count ? scanRowBand(fixed[3 * (count - 1) + 1]) : 0;
#pragma GCC unroll 4
    for (size_t k = 0; k < count; ++k) {
        const size_t ui = k == 0 ? count - 1 : k - 1;
        void *u = verts[ui], *v = verts[k];
        const int64_t Xu = fixed[3 * ui], Yu = fixed[3 * ui + 1], Zu = fixed[3 * ui + 2];
        const int64_t Xv = fixed[3 * k], Yv = fixed[3 * k + 1], Zv = fixed[3 * k + 2];
        bool dropped;
        if constexpr (Known) {
            dropped = (knownShape >> (2 * k)) & 1;
        } else {
            const int64_t bandV = scanRowBand(Yv);
            const bool oneBand = bandU == bandV;
            bandU = bandV;
            dropped = (dropBands && oneBand) || (Xu == Xv && Yu == Yv);
        }
        if (dropped) {
            if (defer) shape |= 1 << (2 * k);
            continue;
        }
        // The lean build's edges, from the engine's pool, are fetched ahead
        // in their first and third lines (see scanStandardLineStart).
        void *record;
        if constexpr (Lean) record = poolTakeThreeLines<true>(g_edgePool);
        else record = pooled ? poolTake(*g_edges) : RiFreeListAllocate(mode->edgeList);
        auto *e = static_cast<RtScanEdge *>(record);
        if (!e) {
            st = 0x20000006u;
            break;
        }
        if (standardSetupSlot && standardInsertSlot) {
            // The standard set-up and insertion write every field but the
            // colours, the scratch vertex, the pixel and those the standard
            // modes never read (the inverse slope, left to the order at
            // equal x, |dx| and dw): only those are cleared.
            static_assert(offsetof(RtScanEdge, lowerColour) == offsetof(RtScanEdge, upperColour) + 24 &&
                              offsetof(RtScanEdge, upperColour) % 16 == 0,
                          "the colours lie side by side in whole 16-byte words");
            // Put off, the vertex shading writes the colours of every edge
            // left before a span reads them.
            if (!defer) scanClearRecord(e->upperColour, 48);
            e->scratch = nullptr;
            // The lean build's edges have their slopes worked out on demand
            // (a level edge's set below) and leave the fourth line alone
            // (see below).
            if constexpr (!Lean) {
                e->inverseSlope = 0;
                e->adx = 0;
                e->dw = 0;
            }
        } else {
            // Cleared in 16-byte stores, the record's last word on its own.
            constexpr size_t CLEARED = sizeof *e / 16 * 16;
            static_assert(offsetof(RtScanEdge, pixel) >= CLEARED && sizeof *e - CLEARED <= sizeof(int64_t),
                          "only the last word is left to clear");
            scanClearRecord(e, CLEARED);
        }
        if constexpr (!Lean) e->pixel = 0;
        e->polygon = poly;
        e->corner = (RtInt32)k;
        bool down;
        if constexpr (Known) down = (knownShape >> (2 * k + 1)) & 1;
        else down = edgeRunsDown(&fixed[3 * ui], &fixed[3 * k]);
        if (down && defer) shape |= 2 << (2 * k);
        // The ends in order of y. The lean build writes only the lower end's
        // y, in the first line: the upper end's, in the second with the
        // colours, is written with them by the put-off shading (a polygon
        // never shown never touches that line), and the x and depth of the
        // ends stay out of the fourth line, which nothing of the standard
        // modes it serves reads but the x of a level edge's ends (edgeDx).
        const int64_t X0 = down ? Xu : Xv, Y0 = down ? Yu : Yv, Z0 = down ? Zu : Zv;
        const int64_t X1 = down ? Xv : Xu, Y1 = down ? Yv : Yu, Z1 = down ? Zv : Zu;
        e->Y1 = Y1;
        if constexpr (!Lean) e->X0 = X0, e->Y0 = Y0, e->Z0 = Z0, e->X1 = X1, e->Z1 = Z1;
        if (down) {
            e->upper = u, e->lower = v;
            if (!defer && mode->edgeVerticesDown) mode->edgeVerticesDown(e, u, v);
        } else {
            e->upper = v, e->lower = u;
            if (!defer && mode->edgeVerticesUp) mode->edgeVerticesUp(e, u, v);
        }
        const int64_t dx = X1 - X0, dy = Y1 - Y0, dz = Z1 - Z0;
        if (!leanRecords) e->adx = dx < 0 ? -dx : dx;
        e->dy = dy;
        if (dy == 0) {
            if constexpr (Lean) e->X0 = X0, e->X1 = X1;
            e->inverseSlope = 1e20;
            e->xq = 0x800000;
            e->xr = 0;
            e->zstep = 0;
            if (!defer) e->invDy = edgeInverseDy(dx, dy);
        } else {
            if (!defer) e->invDy = edgeInverseDy(dx, dy);
            if (!leanRecords) e->inverseSlope = (RtDouble)dx / (RtDouble)dy;
            // The floor of the quotient and its remainder, in [0, dy) (dy
            // is positive).
            int64_t xq = (256 * dx) / dy, xr = (256 * dx) % dy;
            if (xr < 0) --xq, xr += dy;
            e->xq = xq;
            e->xr = (uint32_t)xr;
            // The depth step is held to 2^23 per line (the rounded quotient
            // dz / dy beyond it). The corners' depths lie in [0, 2^31), so
            // the quotient passes 2^23 only for dy below 256, and then by at
            // least 1/256, far beyond the rounding: the comparison of
            // integers answers as the rounded quotient would.
            // Corners held in 32 bits keep |dz| and dy below 2^32, where
            // the integers' product cannot overflow.
            const int64_t adz = dz < 0 ? -dz : dz;
            bool steep;
            if constexpr (sizeof(Corner) <= sizeof(int32_t))
                steep = adz > (dy << 23);
            else
                steep = dy < ((int64_t)1 << 30) && adz < ((int64_t)1 << 32)
                            ? adz > (dy << 23)
                            : std::fabs((RtDouble)dz / (RtDouble)dy) > 8388608.0;
            e->zstep = steep ? (dz < 0 ? -8388608 : 8388608) : (256 * dz) / dy;
        }
        if (!leanRecords) e->dw = down ? ws[k] - ws[ui] : ws[ui] - ws[k];
        // The row of the upper end, an arithmetic shift.
        const RtInt32 upperRow = (RtInt32)(Y0 >> 8);
        if (standardSetupSlot) {
            standardSetupFromDx(e, upperRow, X0, Y0, Z0, dx, dy);
        } else if (mode->edgeSetup) {
            // The whole pixels of x per line: the floor of dx / dy is the
            // floor of the 1/256 steps' quotient over 256 (dy is positive),
            // an arithmetic shift.
            const int64_t whole = dy ? e->xq >> 8 : 0;
            const int64_t rest = dy ? dx - whole * dy : 0;
            const int64_t deltas[3] = {dx, dy, dz};
            const int64_t step[2] = {whole, rest};
            mode->edgeSetup(e, upperRow, deltas, step);
        }
        if (activateNow && e->key == activateLine) activeEdgeAppendSorted(mode, poly, e);
        else if (standardInsertSlot) pendingInsert(poly, e->key, e);
        else if (mode->edgeInsert) mode->edgeInsert(poly, e->key, e);
        ++kept;
    }
    poly->edgeCount = kept;
    poly->building = 0;
    if (defer) {
        poly->shadeLater = kept > 0 && !st;
        poly->keptEdges = shape;
    }
    if constexpr (!Lean)
        if (kept > 0 && mode->polygonEnd && !scanPolygonEndIsDefault(mode)) mode->polygonEnd(poly);
    return st;
}

// The polygon's live edge made towards ring corner k, or null once it ended.
RtScanEdge *edgeTowards(RtScanPolygon *poly, RtInt32 k) {
    for (RtScanEdge *e = poly->activeHead; e; e = e->next)
        if (e->corner == k) return e;
    for (RtScanEdge *e = poly->pendingHead; e; e = e->next)
        if (e->corner == k) return e;
    return nullptr;
}

} // namespace

void scanShadeDeferred(RtScanPolygon *poly) {
    ScanRenderState *r = scanState();
    RtScanMode *mode = r->mode;
    RtShadingGlobals *g = r->globals;
    poly->shadeLater = 0;
    RtDouble now[4] = {0, 0, 0, 0};
    RtInt32 nowPixel[2] = {0, 0};
    if (g) {
        now[0] = g->xi, now[1] = g->yi, now[2] = g->xs, now[3] = g->ys;
        nowPixel[0] = g->xp, nowPixel[1] = g->yp;
        g->xi = poly->shadeAt[0], g->yi = poly->shadeAt[1];
        g->xp = poly->shadePixel[0], g->yp = poly->shadePixel[1];
        g->xs = poly->keptLastX, g->ys = poly->keptLastY;
    }
    if (mode->polygonBegin) mode->polygonBegin(poly);
    if (g) g->xs = poly->shadeAt[2], g->ys = poly->shadeAt[3];
    const size_t count = (size_t)poly->keptCount;
    const RtInt32 shape = poly->keptEdges;
    for (size_t k = 0; k < count; ++k) {
        const size_t ui = k == 0 ? count - 1 : k - 1;
        if (shape & (1 << (2 * k))) continue;
        void *u = poly->keptVertex[ui], *v = poly->keptVertex[k];
        const bool down = (shape & (2 << (2 * k))) != 0;
        // An edge that ended before the first span is shaded all the same
        // (into a stand-in), so that every vertex is shaded as the build
        // would have shaded it.
        RtScanEdge standIn;
        RtScanEdge *e = edgeTowards(poly, (RtInt32)k);
        if (e) {
            e->invDy = edgeInverseDy(edgeDx(e), e->dy);
            // A lean build left the upper end's y to this shading.
            e->Y0 = e->Y1 - e->dy;
        }
        if (!e) {
            standIn = RtScanEdge{};
            standIn.polygon = poly;
            standIn.upper = down ? u : v;
            standIn.lower = down ? v : u;
            e = &standIn;
        }
        if (down) {
            if (mode->edgeVerticesDown) mode->edgeVerticesDown(e, u, v);
        } else if (mode->edgeVerticesUp) {
            mode->edgeVerticesUp(e, u, v);
        }
    }
    if (g) {
        g->xi = now[0], g->yi = now[1], g->xs = now[2], g->ys = now[3];
        g->xp = nowPixel[0], g->yp = nowPixel[1];
    }
}

RtStatus scanBuildEdges(RtScanPolygon *poly) {
    RtPrim *prim = poly->prim;
    poly->edgeCount = 0;
    poly->building = 0;
    if (poly->keptCount > 0 && poly->keptCount <= SCAN_KEPT_CORNERS) {
        return buildFromCorners(poly, poly->keptVertex, &poly->keptFixed[0][0], poly->keptW, (size_t)poly->keptCount,
                                poly->keptLastX, poly->keptLastY, scanState()->deferShading != 0);
    }
    RtGeomReference *ring = clippedRing(prim, poly->poly);
    if (!ring) return 0;
    // The ring's vertices, in a buffer kept between polygons.
    // The buffers grow on the C++ allocator: a buffer that cannot grow fails
    // the polygon with the memory status before any edge is made.
    static std::vector<void *> verts;
    static std::vector<RtDouble> ws;
    size_t count = 0;
    try {
        verts.clear();
        RtGeomReference *n = ring;
        do {
            n = n->next;
            verts.push_back(n->entity);
        } while (n != ring && verts.size() < (1u << 24));
        count = verts.size();
        if (g_scratch.size() < 6 * count) {
            size_t entries = g_scratch.size() / 3;
            while (entries < 2 * count) entries += 128;
            g_scratch.resize(3 * entries);
        }
        ws.resize(count);
    } catch (const std::bad_alloc &) {
        return 0x20000006u;
    }
    RtDouble lastX = 0, lastY = 0;
    for (size_t k = 0; k < count; ++k) {
        const RtDouble *s = geomVertexDoubles(prim, verts[k], RI_VERT_SCREEN);
        if (!s || s[3] == 0) return RI_STDREN_ERR_COORDINATE_RANGE;
        ws[k] = s[3];
        if (!scanFixedVertex(s, &g_scratch[3 * k])) {
            RiDiagnosticBegin(0x10000000u, RI_DIAG_STDREN_COORDINATE_RANGE, RI_MODULE_STANDARD_RENDERER);
            RiDiagnosticEnd();
            return RI_STDREN_ERR_COORDINATE_RANGE;
        }
        const RtDouble rw = 1.0 / s[3];
        lastX = rw * s[0];
        lastY = rw * s[1];
    }
    return buildFromCorners(poly, verts.data(), g_scratch.data(), ws.data(), count, lastX, lastY, false);
}

RtStatus scanBuildFromEntry(RtScanPolygon *poly, const ScanPendingPolygon &entry) {
    if (poly->keptCount <= 0 || poly->keptCount > SCAN_KEPT_CORNERS) return scanBuildEdges(poly);
    poly->edgeCount = 0;
    poly->building = 0;
    // Entries are filed only for modes whose edges keep no w difference
    // (slopesOnDemand): the corners' w are never read.
    static const RtDouble noW[SCAN_KEPT_CORNERS] = {0, 0, 0, 0};
    return buildFromCorners<int32_t, true>(poly, poly->keptVertex, &entry.fixed[0][0], noW, (size_t)poly->keptCount,
                                           poly->keptLastX, poly->keptLastY, scanState()->deferShading != 0, entry.shape);
}

namespace {

// scanBuildFromEntry for a render whose mode the scan-line start found to
// have every slot the lean build takes for granted (see buildFromCorners).
inline __attribute__((always_inline)) RtStatus buildFromEntryLean(RtScanPolygon *poly,
                                                                   const ScanPendingPolygon &entry) {
    if (poly->keptCount <= 0 || poly->keptCount > SCAN_KEPT_CORNERS) return scanBuildEdges(poly);
    poly->edgeCount = 0;
    poly->building = 0;
    static const RtDouble noW[SCAN_KEPT_CORNERS] = {0, 0, 0, 0};
    // Mostly a triangle.
    if (poly->keptCount == 3)
        return buildFromCorners<int32_t, true, true, 3>(poly, poly->keptVertex, &entry.fixed[0][0], noW, 3,
                                                        poly->keptLastX, poly->keptLastY, true, entry.shape);
    return buildFromCorners<int32_t, true, true>(poly, poly->keptVertex, &entry.fixed[0][0], noW,
                                                 (size_t)poly->keptCount, poly->keptLastX, poly->keptLastY, true,
                                                 entry.shape);
}

} // namespace

RtStatus scanStandardEdgeSetup(RtScanEdge *edge, RtInt32 line, const int64_t deltas[3], const int64_t step[2]) {
    standardSetup(edge, line, edge->X0, edge->Y0, edge->Z0, deltas[1], step[0], step[1]);
    return 0;
}

void scanStandardInsert(RtScanPolygon *poly, RtInt32 key, RtScanEdge *edge) { pendingInsert(poly, key, edge); }

namespace {

// Moves the polygon's pending edges that start on or above the line into its
// active list (those above it cannot occur with the standard set-up and are
// given up), then files the polygon under the line of its next pending edge;
// false when the polygon could not be filed.
// Inline in the scan-line start's walk over the polygons waiting for the
// line, which runs it for most of its calls.
inline __attribute__((always_inline)) bool activatePending(RtScanMode *mode, RtScanPolygon *p, RtInt32 line) {
    while (p->pendingHead && p->pendingHead->key <= line) {
        RtScanEdge *e = p->pendingHead;
        p->pendingHead = e->next;
        if (p->pendingHead) p->pendingHead->prev = nullptr;
        else p->pendingTail = nullptr;
        if (e->key < line) {
            freeEdge(mode, p, e);
            --p->edgeCount;
            continue;
        }
        activeEdgeInsert(mode, p, e);
    }
    // Edges starting below the image never become active.
    if (p->pendingHead && (size_t)p->pendingHead->key < g_waitingLines) {
        try {
            g_waiting[(size_t)p->pendingHead->key].push_back(p);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

// The same for the polygons just built, which seldom have an edge left on
// or above the line: kept out of the line.
__attribute__((noinline)) bool activatePendingApart(RtScanMode *mode, RtScanPolygon *p, RtInt32 line) {
    return activatePending(mode, p, line);
}

// Frees a polygon the scan-line start gives up, with the edges its build
// made, active or pending.
__attribute__((noinline)) void giveUpPolygon(RtScanMode *mode, RtScanPolygon *p) {
    freeEdgeList(mode, p, p->activeHead);
    p->activeHead = p->activeTail = nullptr;
    p->activeCount = 0;
    freeEdgeList(mode, p, p->pendingHead);
    p->pendingHead = p->pendingTail = nullptr;
    scanPolygonGive(mode, p);
}

} // namespace

RtStatus scanStandardLineStart(RtInt32 line, RtScanPolygon *bucket) {
    ScanRenderState *r = scanState();
    RtScanMode *mode = r->mode;
    RtStatus st = 0;
    // With the vertex shading put off, a build from the kept corners reads
    // neither the entity nor the corners' vertices (the shading, should it
    // come, fetches them itself): only a build that shades, or that reads
    // the outline again, fetches them ahead.
    const bool deferred = r->deferShading != 0;
    // Whether the records made from entries take the lean build: with the
    // shading put off and the mode's standard slots, no callback of the mode
    // runs while the line's records are made, so the slots stay as read here
    // (and the edges come from the engine's own pool).
    const bool lean = deferred && r->pooled && g_edges == &g_edgePool && r->standard &&
                      mode->edgeSetup == scanStandardEdgeSetup &&
                      mode->edgeInsert == scanStandardInsert && mode->lineStart == scanStandardLineStart &&
                      mode->polygonNew == scanStandardPolygonNew && scanPolygonEndIsDefault(mode);
    // The lean build writes an edge's first and third lines only: the rest
    // of the record is not fetched for it.
    if (g_edges == &g_edgePool) {
        static_assert(offsetof(RtScanEdge, Y0) == 64 && offsetof(RtScanEdge, next) == 128 &&
                          offsetof(RtScanEdge, X0) == 192,
                      "the lean build writes the first and third lines");
        poolSetAhead(g_edgePool, lean ? offsetof(RtScanEdge, X0) : 0);
        g_edgePool.aheadSkipsSecond = lean;
    }
    auto start = [&](RtScanPolygon *p, const ScanPendingPolygon *entry) __attribute__((always_inline)) {
        p->bucketNext = nullptr;
        // Shading this polygon reads its entity and its corners' vertices.
        if (!deferred || p->keptCount <= 0) __builtin_prefetch(p->poly);
        if (!deferred)
            for (RtInt32 k = 0; k < p->keptCount && k < SCAN_KEPT_CORNERS; ++k) {
                __builtin_prefetch(p->keptVertex[k]);
                __builtin_prefetch(static_cast<char *>(p->keptVertex[k]) + 64);
            }
        RtStatus b = 0;
        if (!st) {
            g_activateNow = true;
            g_activateLine = line;
            b = entry ? (lean ? buildFromEntryLean(p, *entry) : scanBuildFromEntry(p, *entry)) : scanBuildEdges(p);
            g_activateNow = false;
        }
        if (st || b || p->edgeCount == 0) {
            giveUpPolygon(mode, p);
        } else {
            // The active list is a C++ container: a polygon it cannot take
            // is freed and fails the line with the memory status.
            bool added = true;
            try {
                g_active.push_back(p);
            } catch (const std::bad_alloc &) {
                added = false;
            }
            if (added) {
                // Its edges of this line became active in the build: with no
                // pending edge left on or above the line, the polygon is
                // only filed under the line of its next one.
                RtScanEdge *const next = p->pendingHead;
                if (next && next->key <= line) {
                    if (!activatePendingApart(mode, p, line)) b = 0x20000006u;
                } else if (next && (size_t)next->key < g_waitingLines) {
                    try {
                        g_waiting[(size_t)next->key].push_back(p);
                    } catch (const std::bad_alloc &) {
                        b = 0x20000006u;
                    }
                }
            } else {
                giveUpPolygon(mode, p);
                b = 0x20000006u;
            }
        }
        st |= b;
    };
    // The polygons filed as entries get their records now, the newest
    // first (as a bucket's list runs); a record the pool cannot give fails
    // the line with the memory status.
    if (line >= 0 && (size_t)line < g_pendingCursors.size()) {
        static_assert(offsetof(RtScanPolygon, pendingTail) + sizeof(RtScanEdge *) <= offsetof(RtScanPolygon, keptFixed),
                      "a fill from an entry clears the edge lists");
        const bool standardNew = mode->polygonNew == scanStandardPolygonNew;
        // With the lean build no callback runs while the records are made:
        // the records from the engine's pool, fetched ahead in their first
        // three lines as the standard image begin set it, are taken without
        // reading the pool's settings each time.
        const bool polygonsThreeLines = lean && g_polygons == &g_polygonPool &&
                                        g_polygonPool.aheadEnd == 3 * POOL_LINE && !g_polygonPool.aheadSkipsSecond;
        ScanPendingCursor &at = g_pendingCursors[(size_t)line];
        PendingChunk *const newest = at.end ? chunkEndingAt(at.end) : nullptr;
        size_t filled = newest ? (size_t)(at.next - newest->entries) : 0;
        for (PendingChunk *c = newest; c; filled = PENDING_PER_CHUNK) {
            // The entry d places ahead of entry k of this chunk: in the
            // next (full) chunk once this one runs out.
            auto ahead = [c](size_t k, size_t d) -> const ScanPendingPolygon * {
                if (k >= d) return &c->entries[k - d];
                return c->next ? &c->next->entries[PENDING_PER_CHUNK - (d - k)] : nullptr;
            };
            for (size_t k = filled; k-- > 0;) {
                // The entries were filed lines ago: fetched a few places
                // ahead as their two lines (the chunks start on a line), and
                // the entity and corners of the nearer ones.
                if (const ScanPendingPolygon *far = ahead(k, 6)) {
                    const char *bytes = reinterpret_cast<const char *>(far);
                    for (size_t at = 0; at < sizeof *far; at += 64) __builtin_prefetch(bytes + at);
                }
                if (const ScanPendingPolygon *near = ahead(k, 2); near && (!deferred || near->count <= 0)) {
                    __builtin_prefetch(near->poly);
                    for (RtInt32 v = 0; v < near->count && v < SCAN_KEPT_CORNERS; ++v) __builtin_prefetch(near->vertex[v]);
                }
                RtScanPolygon *p = st                 ? nullptr
                                   : polygonsThreeLines ? static_cast<RtScanPolygon *>(poolTakeThreeLines<false>(g_polygonPool))
                                                        : scanPolygonTake(mode);
                if (!p) {
                    if (!st) st = 0x20000006u;
                    continue;
                }
                scanPolygonFill(p, c->entries[k], false, nullptr, nullptr);
                // The standard polygon-new only empties the edge lists, which
                // the fill cleared.
                if (mode->polygonNew && !standardNew) mode->polygonNew(p);
                start(p, &c->entries[k]);
            }
            PendingChunk *n = c->next;
            poolGive(g_chunkPool, c);
            c = n;
        }
        at = ScanPendingCursor{nullptr, nullptr};
    }
    // The bucket's records were made lines ago. With the engine's array of
    // them (filed first to last, the list's order reversed) the records a
    // few places ahead are fetched while this one is built; otherwise the
    // list is followed, fetching the next record.
    const size_t count = r->bucketArrayCount;
    if (r->bucketArray && (count ? r->bucketArray[count - 1] == bucket : bucket == nullptr)) {
        RtScanPolygon *const *filed = r->bucketArray;
        for (size_t k = count; k-- > 0;) {
            if (k >= 4)
                for (size_t at = 0; at < SCAN_POLYGON_BUILD_BYTES; at += 64)
                    __builtin_prefetch(reinterpret_cast<const char *>(filed[k - 4]) + at);
            start(filed[k], nullptr);
        }
    } else {
        for (RtScanPolygon *p = bucket; p;) {
            RtScanPolygon *next = p->bucketNext;
            if (next)
                for (size_t at = 0; at < sizeof *next; at += 64) __builtin_prefetch(reinterpret_cast<char *>(next) + at);
            start(p, nullptr);
            p = next;
        }
    }
    if (st) return st;
    // Only the polygons with an edge starting on this line are visited (each
    // files itself under a later line).
    if (line >= 0 && (size_t)line < g_waitingLines) {
        std::vector<RtScanPolygon *> &waiting = g_waiting[(size_t)line];
        const size_t n = waiting.size();
        for (size_t k = 0; k < n; ++k) {
            if (k + 8 < n) {
                __builtin_prefetch(waiting[k + 8]);
                __builtin_prefetch(reinterpret_cast<const char *>(waiting[k + 8]) + offsetof(RtScanPolygon, pendingHead));
            }
            if (k + 4 < n) {
                const RtScanPolygon *q = waiting[k + 4];
                // The activation reads the pending edge's key and x, and the
                // x of the active edges it is placed among.
                if (const RtScanEdge *e = q->pendingHead) {
                    __builtin_prefetch(reinterpret_cast<const char *>(e) + offsetof(RtScanEdge, key));
                    __builtin_prefetch(e);
                }
                if (const RtScanEdge *e = q->activeHead) __builtin_prefetch(e);
            }
            if (!activatePending(mode, waiting[k], line)) st |= 0x20000006u;
        }
        waiting.clear();
    }
    return st;
}

namespace {

// The active polygons' records are spread over the pools: asks early for
// the polygon sixteen ahead of `at` in the walk, and for the first `lines`
// cache lines of the first and last active edges (a triangle's pair) of the
// one eight ahead, which it answers (null near the end of the walk).
const RtScanPolygon *prefetchActiveAhead(size_t at, size_t count, int lines) {
    constexpr size_t far = 16, near = 8;
    if (at + far < count) __builtin_prefetch(g_active[at + far]);
    if (at + near >= count) return nullptr;
    const RtScanPolygon *ahead = g_active[at + near];
    for (const RtScanEdge *e : {ahead->activeHead, ahead->activeTail})
        if (e)
            for (int line = 0; line < lines; ++line) __builtin_prefetch(reinterpret_cast<const char *>(e) + 64 * line);
    return ahead;
}

// Fetches what shading the polygon (its vertex shading put off) reads: the
// corners in the record's second and third lines, the lists' links, its
// entity with its outline and plane, and its corners' vertices.
void prefetchShade(const RtScanPolygon *p) {
    __builtin_prefetch(reinterpret_cast<const char *>(p) + 64);
    __builtin_prefetch(reinterpret_cast<const char *>(p) + 128);
    for (const RtScanEdge *e : {p->activeHead, p->activeTail})
        if (e) __builtin_prefetch(reinterpret_cast<const char *>(e) + offsetof(RtScanEdge, next));
    const PolygonOffsets &o = polygonOffsetsOf(p->prim);
    __builtin_prefetch(p->poly);
    if (o.outline >= 0) __builtin_prefetch(static_cast<const char *>(p->poly) + o.outline);
    // The entities do not start on line boundaries: the plane's last word
    // may lie on the line after its first.
    if (o.plane >= 0) {
        __builtin_prefetch(static_cast<const char *>(p->poly) + o.plane);
        __builtin_prefetch(static_cast<const char *>(p->poly) + o.plane + 4 * sizeof(RtDouble) - 1);
    }
    for (RtInt32 k = 0; k < p->keptCount && k < SCAN_KEPT_CORNERS; ++k) {
        __builtin_prefetch(p->keptVertex[k]);
        __builtin_prefetch(static_cast<const char *>(p->keptVertex[k]) + 64);
        if (o.vertexLast) __builtin_prefetch(static_cast<const char *>(p->keptVertex[k]) + o.vertexLast);
    }
}

// Fetches the first node of the outline of a polygon whose entity's outline
// word prefetchShade asked for a few runs before: the shading walks the
// outline from it.
void prefetchOutline(const RtScanPolygon *p) {
    const PolygonOffsets &o = polygonOffsetsOf(p->prim);
    if (o.outline < 0) return;
    const void *ring = nullptr;
    std::memcpy(&ring, static_cast<const char *>(p->poly) + o.outline, sizeof ring);
    if (ring) __builtin_prefetch(ring);
    // A mesh's ring nodes lie side by side from the one the polygon holds:
    // the line of the last of a triangle's three too.
    if (ring) __builtin_prefetch(static_cast<const char *>(ring) + 2 * sizeof(RtGeomReference));
}

// Shades the kept runs that still own a pixel of the row (owner: per pixel
// from x0 on the number of the run that wrote it last), in the order they
// were made, then forgets all of them. A run all of whose pixels a later run
// took is never shaded: the later runs, shaded after it, would have written
// over all it wrote, so the row comes out the same. A polygon none of whose
// runs shows is not shaded on this row. Each run looks only at its own
// pixels.
void shadeRuns(const int32_t *owner, int64_t x0) {
    const size_t made = g_runs.size();
    if (made == 0) return;
    ScanRun *const runs = g_runs.data();
    // The runs that show are moved to the front, in their order.
    size_t count = 0;
    for (size_t k = 0; k < made; ++k) {
        const ScanRun &run = runs[k];
        const int32_t *at = owner + (run.i - x0), *const end = owner + (run.j - x0);
        while (at < end && *at != run.number) ++at;
        if (*at == run.number) runs[count++] = run;
    }
    for (size_t k = 0; k < count; ++k) {
        // A polygon still to be shaded reads its entity and corners: fetched
        // a few runs ahead.
        if (k + 3 < count && runs[k + 3].polygon->shadeLater) prefetchShade(runs[k + 3].polygon);
        if (k + 1 < count && runs[k + 1].polygon->shadeLater) prefetchOutline(runs[k + 1].polygon);
        const ScanRun &run = runs[k];
        RtScanPolygon *p = run.polygon;
        if (p->shadeLater) scanShadeDeferred(p);
        g_spanShader(p, run.left, run.right, run.i, run.j);
    }
    g_runs.clear();
}

} // namespace

RtStatus scanStandardLineOutput(RtInt32 row) {
    ScanRenderState *r = scanState();
    RtScanMode *mode = r->mode;
    // The standard set-up puts an edge on the centre of the row its key
    // names, and the standard scan-line start activates it on that row (one
    // with a key above the row is given up): every active edge lies on this
    // row's centre.
    const bool rowHeld = mode->edgeSetup == scanStandardEdgeSetup && mode->edgeInsert == scanStandardInsert &&
                         mode->lineStart == scanStandardLineStart && mode->polygonNew == scanStandardPolygonNew &&
                         scanPolygonEndIsDefault(mode);
    r->rowCentre = rowHeld ? (int64_t)row * 256 + 128 : SCAN_EDGES_HOLD_Y;
    r->filler(r->buffer, r->width);
    int32_t *const zb = g_zbuffer;
    const size_t width = (size_t)(r->width > 0 ? r->width : 0);
    const int64_t x0 = r->x0, x1 = r->x1;
    if (!g_active.empty()) std::fill(zb, zb + width, (int32_t)ZMAX);
    // With nothing but the pixels observing the shading (the Gouraud mode's
    // put-off vertex shading), the row's depths are settled first and only
    // the runs that still own a pixel are shaded; otherwise each run is
    // shaded as it is found. Should the list of runs not grow, the runs kept
    // so far are shaded and the rest of the row is shaded as found.
    bool keepRuns = r->deferShading && g_spanShader && g_zbufferOwner;
    int32_t *const owner = g_zbufferOwner;
    if (keepRuns && g_nextRun >= RUN_NUMBERS_RESTART) {
        std::fill(owner, owner + width, -1);
        g_nextRun = 0;
    }
    // The run numbers are counted in a register through the walk, as is the
    // room left in the list of runs (the row's runs start it empty).
    uint32_t nextRun = g_nextRun;
    size_t runRoom = (size_t)INT32_MAX - g_runs.size();
    // The walk over the active polygons: each one's spans go through the
    // depth row. A polygon's spans read only its own edges, which advance to
    // the next scan line once the row is complete.
    const size_t activeCount = g_active.size();
    for (size_t at = 0; at < activeCount; ++at) {
        RtScanPolygon *p = g_active[at];
        // The walk reads the first line of each active edge, a span the
        // second too.
        const RtScanPolygon *ahead = prefetchActiveAhead(at, activeCount, 2);
        // Shaded as found, a polygon still to be shaded may be shaded now:
        // its entity and corners too.
        if (ahead && !keepRuns && ahead->shadeLater) {
            prefetchShade(ahead);
            if (const RtScanEdge *e = ahead->pendingHead)
                __builtin_prefetch(reinterpret_cast<const char *>(e) + offsetof(RtScanEdge, next));
        }
        const int64_t dzdx = p->dzdx;
        // The spans between a pair of edges, through the depth row; made
        // part of the walk (a call of its own saves and restores most of the
        // walk's registers for every polygon).
        auto spans = [&](RtScanEdge *le, RtScanEdge *re) __attribute__((always_inline)) {
            const int64_t lx = le->x, rx = re->x;
            int64_t xl = scanSpanFirst(lx);
            int64_t xr = scanSpanLast(rx);
            if (xl < x0) xl = x0;
            if (xr > x1) xr = x1;
            if (xl > xr) return;
            int64_t z = le->z + (dzdx * (256 * xl + 128 - lx)) / 256;
            int64_t x = xl;
            while (x <= xr) {
                while (x <= xr && zb[x - x0] < z) {
                    ++x;
                    z += dzdx;
                }
                if (x > xr) break;
                const int64_t i = x;
                // A depth that passes is not above the one it replaces,
                // itself at most ZMAX: only a negative one is clamped.
                if (keepRuns) {
                    // The pixels are marked with the run's number as they
                    // are won; should the run not be kept, its number names
                    // no kept run and the earlier runs lose those pixels.
                    const int32_t number = (int32_t)nextRun++;
                    while (x <= xr && zb[x - x0] >= z) {
                        zb[x - x0] = (int32_t)(z < 0 ? 0 : z);
                        owner[x - x0] = number;
                        ++x;
                        z += dzdx;
                    }
                    bool kept = runRoom > 0;
                    if (kept) {
                        try {
                            g_runs.push_back(ScanRun{p, le, re, (RtInt32)i, (RtInt32)(x - 1), number});
                            --runRoom;
                        } catch (const std::bad_alloc &) {
                            kept = false;
                        }
                    }
                    if (kept) continue;
                    // The runs kept so far are shaded before this one.
                    shadeRuns(owner, x0);
                    keepRuns = false;
                } else {
                    while (x <= xr && zb[x - x0] >= z) {
                        zb[x - x0] = (int32_t)(z < 0 ? 0 : z);
                        ++x;
                        z += dzdx;
                    }
                }
                if (p->shadeLater) scanShadeDeferred(p);
                if (g_spanShader) g_spanShader(p, le, re, (RtInt32)i, (RtInt32)(x - 1));
            }
        };
        if (p->activeCount == 2) {
            spans(p->activeHead, p->activeTail);
        } else {
            for (RtScanEdge *le = p->activeHead; le && le->next; le = le->next->next) spans(le, le->next);
        }
    }
    g_nextRun = nextRun;
    if (keepRuns) shadeRuns(owner, x0);
    // Each polygon's edges advance to the next scan line, or leave past
    // their ends. The x remainder stays in [0, dy) and its step is below
    // dy, so one carry replaces the division; any other state falls back
    // to dividing.
    // With the row's centre held for every edge (rowCentre), an edge's own
    // y is not stepped: it leaves once its lower end lies above the next
    // row's centre.
    size_t keptCount = 0;
    auto advanceAll = [&](auto centreHeld) __attribute__((always_inline)) {
        const int64_t nextCentre = r->rowCentre + 256;
        for (size_t at = 0; at < activeCount; ++at) {
            RtScanPolygon *p = g_active[at];
            prefetchActiveAhead(at, activeCount, 1);
            // Steps an edge to the next scan line, or removes it past its end;
            // true when it stays.
            auto advance = [&](RtScanEdge *e) {
                int64_t y = nextCentre;
                if constexpr (!decltype(centreHeld)::value) y = e->y += 256;
                if (e->Y1 < y) {
                    activeEdgeRemove(p, e);
                    freeEdge(mode, p, e);
                    --p->edgeCount;
                    return false;
                }
                const int64_t s = (int64_t)e->acc + (int64_t)e->xr, dy = e->dy;
                if (s < dy) {
                    e->x += e->xq;
                    e->acc = (uint32_t)s;
                } else if (s - dy < dy) {
                    e->x += e->xq + 1;
                    e->acc = (uint32_t)(s - dy);
                } else {
                    e->x += e->xq + s / dy;
                    e->acc = (uint32_t)(s % dy);
                }
                e->z += e->zstep;
                return true;
            };
            if (p->activeCount == 2) {
                // The list's two ends are its pair; after the step they are
                // swapped when they crossed, as the sort would.
                RtScanEdge *le = p->activeHead, *re = p->activeTail;
                if constexpr (decltype(centreHeld)::value) {
                    // Mostly neither edge ends on this row: one test of
                    // both ends, and a carry of each x remainder taken
                    // without a branch. With the standard set-up and
                    // insertion every edge's remainders lie in [0, dy) (one
                    // carry at most; a level edge ends on its first row) and
                    // the polygon counts its active edges among its own.
                    if (!((le->Y1 < nextCentre) | (re->Y1 < nextCentre))) {
                        auto step = [](RtScanEdge *e) __attribute__((always_inline)) {
                            const int64_t s = (int64_t)e->acc + (int64_t)e->xr, dy = e->dy;
                            const int64_t carry = s >= dy;
                            e->x += e->xq + carry;
                            e->acc = (uint32_t)(s - (carry ? dy : 0));
                            e->z += e->zstep;
                        };
                        step(le);
                        step(re);
                        if (le->x > re->x) activeEdgeSort(p);
                        g_active[keptCount++] = p;
                        continue;
                    }
                }
                const bool leftStays = advance(le);
                const bool rightStays = advance(re);
                if (leftStays && rightStays && le->x > re->x) activeEdgeSort(p);
            } else {
                bool moved = false;
                for (RtScanEdge *e = p->activeHead; e;) {
                    RtScanEdge *n = e->next;
                    moved |= advance(e);
                    e = n;
                }
                if (moved) activeEdgeSort(p);
            }
            if (p->edgeCount <= 0) {
                freeEdgeList(mode, p, p->pendingHead);
                scanPolygonGive(mode, p);
            } else {
                g_active[keptCount++] = p;
            }
        }
    };
    if (r->rowCentre != SCAN_EDGES_HOLD_Y) advanceAll(std::true_type{});
    else advanceAll(std::false_type{});
    r->rowCentre = SCAN_EDGES_HOLD_Y;
    g_active.resize(keptCount);
    return 0;
}

RtStatus scanStandardImageBegin(RtScanMode *) {
    ScanRenderState *r = scanState();
    r->standard = 1;
    r->pooled = 1;
    g_polygonOffsets = PolygonOffsets{};
    g_polygons = &g_polygonPool;
    g_edges = &g_edgePool;
    poolRestack(g_polygonPool);
    poolRestack(g_edgePool);
    poolSetAhead(g_edgePool, 0);
    g_edgePool.aheadSkipsSecond = false;
    // Records made from pending entries are written in their first three
    // lines only.
    poolSetAhead(g_polygonPool, offsetof(RtScanPolygon, keptFixed));
    g_active.clear();
    const size_t width = (size_t)(r->width > 0 ? r->width : 1);
    if (g_zbufferSize < width) {
        if (g_zbuffer) RiDeallocate(g_zbuffer);
        g_zbufferSize = 0;
        g_zbufferOwner = nullptr;
        g_zbuffer = static_cast<int32_t *>(RiAllocate(2 * sizeof(int32_t) * width));
        if (!g_zbuffer) return 0x20000006u;
        g_zbufferSize = width;
        g_zbufferOwner = g_zbuffer + width;
    }
    std::fill(g_zbufferOwner, g_zbufferOwner + width, -1);
    g_nextRun = 0;
    g_runs.clear();
    try {
        g_waiting.resize((size_t)(r->lines > 0 ? r->lines : 0));
    } catch (const std::bad_alloc &) {
        g_waitingLines = g_waiting.size();
        return 0x20000006u;
    }
    g_waitingLines = g_waiting.size();
    for (auto &w : g_waiting) w.clear();
    scanPendingDropAll();
    poolRestack(g_chunkPool);
    try {
        g_pendingCursors.assign((size_t)(r->lines > 0 ? r->lines : 0), ScanPendingCursor{nullptr, nullptr});
    } catch (const std::bad_alloc &) {
        return 0x20000006u;
    }
    return 0;
}

RtStatus scanStandardImageEnd(RtScanMode *mode) {
    for (RtScanPolygon *p : g_active) {
        freeEdgeList(mode, p, p->activeHead);
        freeEdgeList(mode, p, p->pendingHead);
        scanPolygonGive(mode, p);
    }
    g_active.clear();
    for (auto &w : g_waiting) w.clear();
    scanPendingDropAll();
    return 0;
}
