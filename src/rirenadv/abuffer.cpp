// abuffer.cpp - the full mode: an A-buffer with 32-sample coverage masks
// (4 rows of 8 samples) taken from a precomputed table of lattice
// segments, fragment lists sorted front to back, merged or trimmed where
// they belong to one surface, and resolved recursively with transparency.
#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadexec.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "rirenadv/advint.h"
#include "rigeom/vertexplan.h"
#include "rishader/emptypixel.h"
#include "rishader/polycurrent.h"

namespace {

constexpr int LATTICE = 45;
constexpr RtNat32 FULL_MASK = 0xFFFFFFFFu;
// An empty pixel's shade: the globals reset, the eye ray where the
// background asks for it, the result toned.
constexpr RtBitfield EMPTY_PIXEL_FLAGS = RI_EMPTY_PIXEL_RESET | RI_EMPTY_PIXEL_EYE_RAY | RI_EMPTY_PIXEL_TONED;

// An edge record of the scan-line engine's build, made only for a polygon
// whose corners the record does not keep (its outline is read again): its
// edges are copied into the active lists at once and given back.
struct FullEdge {
    RtScanEdge base;
    FullEdge *nextInPolygon;
};

// What shading asks of an active polygon's sloping edge: its upper and
// lower vertex, the y of its upper end and the reciprocal of its height,
// and its scratch vertex with the y it was last interpolated at and the
// homogeneous w of its "screen" then.
struct EdgeShade {
    void *upper, *lower;
    void *scratch;
    int64_t Y0;
    RtDouble invDy;
    int64_t interpolatedAt;
    RtDouble screenW;
};

struct FullPolygon {
    RtScanPolygon base;
    FullEdge *edges;      // the engine's edges of an outline read again, until copied
    int64_t lowest;       // largest Y1 of its edges
    RtInt32 order;        // fixed order of the records
    void *scratch;
    RtNat32 flags;        // 1 opaque, 0x20 varies over the surface
    void *rowPiece;       // the polygon clipped to the row of rowPieceRow
    RtInt32 rowPieceRow;
    void *pixelPiece;     // the row piece clipped to the last pixel asked for
    const RtDouble *plane; // its world plane, once asked for
    bool planeAsked;
};

struct PolygonConstants;

// The row's polygons: each one's pieces (a range of the piece arena) and
// the pixels they may cover.
struct RowPolygon {
    FullPolygon *poly;
    RtNat32 pieceBegin, pieceEnd;
    RtInt32 first, last;
    // Copies of what nearly every pixel asks of the record: its material
    // flags, whether it takes the facing test, its order, primitive and
    // world plane.
    // The rest of what the polygon keeps for all its rows (its planes,
    // whether the scan-space one is seen edge-on and the depth then, its
    // entity) is read where its active entry holds it, which does not move
    // while the row is made.
    RtNat32 flags;
    bool facing;
    RtInt32 order;
    RtPrim *prim;
    const RtDouble *world;  // its world plane, null when it has none
    const PolygonConstants *c;
    // Its sloping edges' ends (a range of the active edge copies), the two
    // edges crossing the sample row crossY and where, when exactly two do
    // (the pixels of a row sample the polygon on a few rows only), and its
    // scratch vertex once a fragment of it has been shaded in the row.
    RtNat32 edgeBegin, edgeCount, active;
    RtDouble crossY;
    EdgeShade *crossLeft, *crossRight;
    RtDouble crossXl, crossXr;
    void *scratch;
    // The pixels the polygon certainly covers whole (innerFirst > innerLast:
    // none known) and bounds below the nearest and above the farthest depth
    // any pixel's range in the row can have, rounding included (the nearest
    // is NaN until first asked for, the farthest set with it).
    RtInt32 innerFirst, innerLast;
    RtDouble rowZmin, rowZmax;
    // Its mask and depth range over the pixel maskAt and depthAt, kept for
    // the pixel's other questions.
    RtInt32 maskAt, depthAt;
    RtNat32 mask;
    RtDouble zlo, zhi;
    // The plane's terms of the row's top and bottom side, and its depths at
    // the corners of the pixel side at cornerX (the right side of the pixel
    // last asked for, the left side of the next one).
    // (Each pair is read and written as one, see pixelDepth.)
    RtDouble rowY0, rowY1;
    int64_t cornerX;
    RtDouble cornerTop, cornerBottom;
    // Whether its world plane is the plane of the row polygon coplanarWith
    // (an index in the row's list, -1: not asked yet), as the pixels one
    // polygon covers in front ask of every other polygon open there.
    RtInt32 coplanarWith;
    bool coplanarAnswer;
    // Made by the row, which sets every field but those read only once
    // the field guarding them says they are set: the crossing edges' other
    // fields (crossLeft), the mask (maskAt), the depth range (depthAt), the
    // corner depths (cornerX) and the row's farthest depth (rowZmin). The
    // record is large: the list's new entries are not cleared first.
    RowPolygon() {}
};

struct Fragment {
    FullPolygon *poly;    // null: the background fragment
    RowPolygon *row;      // the polygon's entry in the row's list
    RtNat32 mask;         // its samples (their count is its coverage)
    // The mask it was made with, whose sample point sx, sy is, worked out
    // when it is shaded (flag 4): most fragments of a partly covered pixel
    // are merged away or lie behind, and are never shaded.
    RtNat32 sampleMask;
    RtDouble zmin, zmax;
    RtDouble sx, sy;
    // 2 shaded, 4 sample point to be found, 8 facing, 0x40 facing test to be
    // made (see faces), 0x80 background, 0x100 mask to be found (see present)
    RtNat32 flags;
    RtDouble Co[3], To[3], alpha;
    // What sorting and merging ask of the polygon, copied with the row: its
    // world plane (or null), primitive, material flags and record order.
    const RtDouble *world;
    RtPrim *prim;
    RtNat32 polyFlags;
    RtInt32 order;
};

RtFreeList *g_polygons = nullptr, *g_edges = nullptr;
// The active polygons, each with a copy of its sloping edges' ends kept
// side by side in one array, so that a row finds its pieces walking
// memory in order rather than the polygon and edge records.
// Each row's pieces also take the edge's x step per unit of y, worked out
// once for all its rows. What shading asks of the same edge is kept at the
// same index of another array (g_edgeShade), which the rows' pieces never
// walk.
struct EdgeEnds {
    int64_t X0, Y0, X1, Y1;
    RtDouble slope;
};
// What every row asks of an active polygon is copied here once, when the
// polygon becomes active, so that a row, its shading included, reads the
// records only to make a polygon's scratch vertex.
struct PolygonConstants {
    RtNat32 flags;          // material flags
    bool facing, hasWorld;  // takes the facing test; has a world plane
    bool flat;              // its scan-space plane is seen edge-on
    RtInt32 order;
    RtPrim *prim;
    void *entity;           // the polygon entity
    RtDouble scan[4], flatZ, world[4];
};
struct ActivePolygon {
    FullPolygon *poly;
    int64_t lowest;
    RtNat32 edgeBegin, edgeCount;
    PolygonConstants c;
    void *scratch;          // the record's scratch vertex, once made
    // Made in place at the end of the list, which sets every field: the
    // record is large, and is not cleared first.
    ActivePolygon() {}
};
std::vector<ActivePolygon> g_active;
size_t g_leftEntries = 0;  // entries of polygons that have left (no poly)
// The two edge arrays are only grown, together: their sizes are their room,
// and the first g_edgeCount entries are the active edges'.
std::vector<EdgeEnds> g_activeEdges;
std::vector<EdgeShade> g_edgeShade;
size_t g_edgeCount = 0;
RtInt32 g_order = 0;
// Whether an edge of the image so far has an end at 2^40 or more from x 0
// (see piecesMask).
bool g_wideX = false;
bool g_merge = false;
RtNat32 g_depthLimit[2] = {10, 10};   // ray kinds 0 and 3
RtDouble g_threshold3 = 0.05;
Fragment *g_current = nullptr;
RtNat32 g_row = 0;
RtMaterial *g_lastMaterial = nullptr;
RtNat32 g_lastFlags = 0;
// The module's table of lattice segment masks, taken at the image's start
// (the module keeps it from its start to its end). Without one every entry
// is empty: the table of empty entries stands in, so that no look-up asks
// whether there is a table.
const RtNat32 g_emptyMaskTable[LATTICE * LATTICE] = {};
const RtNat32 *g_maskTable = g_emptyMaskTable;

// An edge of a polygon crossing a sample's row, and where.
struct Cross {
    EdgeShade *e;
    RtDouble x;
};
std::vector<Cross> g_crossing;

ScanRenderState *rs() { return scanState(); }

// The offset of one property in the contents last asked about: the
// polygons and vertices of a frame have few contents, one after the other.
// Forgotten at every image begin.
struct ContentsOffset {
    RtContents *contents = nullptr;
    RtInt32 offset = -1;
    RtInt32 of(RtContents *c, RtPropertyId id) {
        if (c != contents) {
            offset = RiContentsFindOffset(c, id);
            contents = c;
        }
        return offset;
    }
};

ContentsOffset g_materialOffset;

// Where the contents hold the material, the primitive's block keeps it at
// its offset, as asking the primitive would answer; otherwise it is asked.
RtMaterial *materialOf(RtPrim *prim) {
    RtMaterial *m = nullptr;
    if (const RtInt32 at = prim ? g_materialOffset.of(prim->contents, RI_PROP_MATERIAL) : -1; at >= 0) {
        std::memcpy(&m, static_cast<const char *>(prim->block) + at, sizeof m);
        return m;
    }
    RtData d{};
    if (RiPrimitiveGetProperty(prim, RI_PROP_MATERIAL, &d) == 0 && d.u.ptr) std::memcpy(&m, d.u.ptr, sizeof m);
    return m;
}

// Does the shader vary over a surface (flag word 4 bit 1; for a shader of
// flag word 0 == 1 only while shading control 0x5001C has no bit 8)?
bool varies(RtShader *shader, RtNat32 control1C) {
    if (!shader) return false;
    RtBitfield f0 = 0, f4 = 0;
    RiShaderGetFlags(shader, 0, &f0);
    RiShaderGetFlags(shader, 4, &f4);
    if (!(f4 & 1u)) return false;
    return f0 != 1 || !(control1C & 8u);
}

RtNat32 materialFlags(RtPrim *prim) {
    RtMaterial *m = materialOf(prim);
    if (m && m == g_lastMaterial) return g_lastFlags;
    RtNat32 flags = 0;
    if (!m || RiMaterialIsOpaque(m)) flags |= 1u;
    if (g_merge && m) {
        RtData c{};
        const RtNat32 c1C = RiControlGet(0x5001Cu, &c) == 0 ? c.u.n32 : 0;
        const RtShaderClass classes[4] = {RI_SHADER_CLASS_DISPLACEMENT, RI_SHADER_CLASS_TRANSPARENCY,
                                          RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE};
        for (RtShaderClass k : classes)
            if (varies(RiMaterialGetShader(m, k), c1C)) {
                flags |= 0x20u;
                break;
            }
    }
    g_lastMaterial = m;
    g_lastFlags = flags;
    return flags;
}

// ---- Mode callbacks ----
void polygonNew(RtScanPolygon *poly) {
    auto *p = reinterpret_cast<FullPolygon *>(poly);
    p->edges = nullptr;
    p->lowest = 0;
    p->order = g_order++;
    // Its scratch vertex is made when a fragment of it is first shaded:
    // most polygons of a large scene are never seen.
    p->scratch = nullptr;
    p->flags = materialFlags(poly->prim);
    p->rowPiece = p->pixelPiece = nullptr;
    p->rowPieceRow = -1;
    p->plane = nullptr;
    p->planeAsked = false;
}

void releasePieces(FullPolygon *p, bool row) {
    RtPrim *prim = p->base.prim;
    if (p->pixelPiece) RiPolygonClipRelease(prim, p->pixelPiece, p->rowPiece);
    p->pixelPiece = nullptr;
    if (row && p->rowPiece) RiPolygonClipRelease(prim, p->rowPiece, p->base.poly);
    if (row) p->rowPiece = nullptr, p->rowPieceRow = -1;
}

void polygonDiscard(RtScanPolygon *poly) {
    auto *p = reinterpret_cast<FullPolygon *>(poly);
    releasePieces(p, true);
    if (p->scratch) RiVertexDestroy(poly->prim, p->scratch);
    p->scratch = nullptr;
}

RtStatus edgeSetup(RtScanEdge *edge, RtInt32 line, const int64_t deltas[3], const int64_t step[2]) {
    scanStandardEdgeSetup(edge, line, deltas, step);
    edge->key = (RtInt32)(edge->Y0 / 256) - rs()->y0;
    return 0;
}

void edgeInsert(RtScanPolygon *poly, RtInt32, RtScanEdge *edge) {
    auto *p = reinterpret_cast<FullPolygon *>(poly);
    auto *e = reinterpret_cast<FullEdge *>(edge);
    e->nextInPolygon = p->edges;
    p->edges = e;
    if (edge->Y1 > p->lowest) p->lowest = edge->Y1;
}

// Frees the polygon's record with the engine's edges it still holds.
void freePolygon(FullPolygon *p) {
    for (FullEdge *e = p->edges; e;) {
        FullEdge *n = e->nextInPolygon;
        if (e->base.scratch) RiVertexDestroy(p->base.prim, e->base.scratch);
        scanEdgeGive(rs()->mode, &e->base);
        e = n;
    }
    p->edges = nullptr;
    polygonDiscard(&p->base);
    scanPolygonGive(rs()->mode, &p->base);
}

ContentsOffset g_planeOffset;

// The polygon's world plane, asked of the polygon once and then kept with
// the record (the plane stays where the polygon keeps it while it lives).
// Where the contents hold the plane, the polygon keeps it at its offset, as
// asking the polygon would answer; otherwise the polygon is asked.
const RtDouble *worldPlane(FullPolygon *p) {
    if (!p->planeAsked) {
        RtPrim *prim = p->base.prim;
        void *poly = p->base.poly;
        const RtInt32 at = g_planeOffset.of(prim->contents, RI_POLY_PLANE);
        if (poly && at >= 0) {
            p->plane = reinterpret_cast<const RtDouble *>(static_cast<const char *>(poly) + at);
        } else {
            RtData d{};
            p->plane = RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) == 0
                           ? static_cast<const RtDouble *>(d.u.ptr) : nullptr;
        }
        p->planeAsked = true;
    }
    return p->plane;
}

// Destroys the scratch vertices of an active polygon's sloping edges.
void releaseEdgeScratch(const ActivePolygon &ap) {
    for (RtNat32 k = ap.edgeBegin; k < ap.edgeBegin + ap.edgeCount; ++k)
        if (void *v = g_edgeShade[k].scratch) RiVertexDestroy(ap.c.prim, v);
}

// flatZ: the depth of the upper end of the polygon's last edge in its edge
// list's order (the first one the list holds). Written into c, the active
// entry's own copy.
void polygonConstants(FullPolygon *p, RtDouble flatZ, PolygonConstants &c) {
    c.flags = p->flags;
    c.prim = p->base.prim;
    c.entity = p->base.poly;
    std::memcpy(c.scan, p->base.plane, sizeof c.scan);
    c.flat = std::fabs(c.scan[2]) < 1e-12;
    c.flatZ = c.flat ? flatZ : 0;
    c.facing = g_merge && advState() && !(p->flags & 0x20u);
    c.order = p->order;
    const RtDouble *world = worldPlane(p);
    c.hasWorld = world != nullptr;
    if (world) std::memcpy(c.world, world, sizeof c.world);
    else std::memset(c.world, 0, sizeof c.world);
}

// An edge as the polygon's build makes it: its ends in order of y, and its
// vertices there.
struct BuiltEdge {
    int64_t X0, Y0, Z0, X1, Y1;
    void *upper, *lower;
};

// The edges of a polygon whose record keeps its corners, as the engine's
// build makes them for this mode (no edge within one row band dropped): one
// from each corner's predecessor in the ring to it, but where the two
// coincide, its ends in order of y (level: in order of x). The build makes
// them in order of their corners; its edge list runs the other way.
// The corner k's predecessor, and whether the two coincide (no edge).
inline RtInt32 keptPredecessor(const RtScanPolygon *p, RtInt32 k) { return k == 0 ? p->keptCount - 1 : k - 1; }
inline bool keptCoincide(const RtScanPolygon *p, RtInt32 k) {
    const RtInt32 ui = keptPredecessor(p, k);
    return p->keptFixed[ui][0] == p->keptFixed[k][0] && p->keptFixed[ui][1] == p->keptFixed[k][1];
}
// The edge ending at corner k, which does not coincide with its predecessor.
inline BuiltEdge keptEdge(const RtScanPolygon *p, RtInt32 k) {
    const RtInt32 ui = keptPredecessor(p, k);
    const int64_t Xu = p->keptFixed[ui][0], Yu = p->keptFixed[ui][1], Zu = p->keptFixed[ui][2];
    const int64_t Xv = p->keptFixed[k][0], Yv = p->keptFixed[k][1], Zv = p->keptFixed[k][2];
    void *u = p->keptVertex[ui], *v = p->keptVertex[k];
    if (scanEdgeRunsDown(Xu, Yu, Xv, Yv)) return {Xu, Yu, Zu, Xv, Yv, u, v};
    return {Xv, Yv, Zv, Xu, Yu, v, u};
}

// Gives the edge arrays room for need entries in all: a polygon makes
// room for all its edges at once, which are then filed with no check each.
void edgeRoom(size_t need) {
    if (need <= g_activeEdges.size()) return;
    const size_t room = std::max(need, 2 * g_activeEdges.size());
    g_edgeShade.resize(room);
    g_activeEdges.resize(room);
}

// Files a polygon's edge at entry at of the active lists, ends and shade
// (the sloping ones only: no row samples a level edge), in the order of its
// edge list, and notes how far the polygon reaches and whether the edge's x
// ends lie far out; answers the next entry. (Corners a record keeps are
// held in 32 bits, so that their edges' x ends lie within 2^31: only Wide
// edges are checked.)
template <bool Wide>
inline size_t activeEdge(const BuiltEdge &b, EdgeEnds *ends, EdgeShade *shade, size_t at, int64_t *lowest) {
    if (b.Y1 > b.Y0) {
        ends[at] = {b.X0, b.Y0, b.X1, b.Y1, (RtDouble)(b.X1 - b.X0) / (RtDouble)(b.Y1 - b.Y0)};
        shade[at] = {b.upper, b.lower, nullptr, b.Y0, 1.0 / (RtDouble)(b.Y1 - b.Y0), INT64_MIN, 1};
        ++at;
    }
    if (b.Y1 > *lowest) *lowest = b.Y1;
    constexpr int64_t FAR = (int64_t)1 << 40;
    if (Wide && !(b.X0 > -FAR && b.X0 < FAR && b.X1 > -FAR && b.X1 < FAR)) g_wideX = true;
    return at;
}

// The line's new polygons become active. A polygon whose record keeps its
// corners has its edges made here, straight into the active lists, with
// what the rows and shading read of them; one whose outline is read again
// has the engine build its edges, which are copied and given back.
RtStatus lineStart(RtInt32, RtScanPolygon *bucket) {
    RtStatus st = 0;
    for (RtScanPolygon *p = bucket; p;) {
        RtScanPolygon *next = p->bucketNext;
        p->bucketNext = nullptr;
        // The bucket's records were made lines ago: fetch the next one while
        // this one is built.
        if (next)
            for (size_t at = 0; at < sizeof(FullPolygon); at += 64) __builtin_prefetch(reinterpret_cast<char *>(next) + at);
        // Its constants read the polygon entity.
        __builtin_prefetch(p->poly);
        auto *f = reinterpret_cast<FullPolygon *>(p);
        if (st) {
            freePolygon(f);
            p = next;
            continue;
        }
        const bool kept = p->keptCount > 0 && p->keptCount <= SCAN_KEPT_CORNERS;
        // A kept polygon's edges are counted as they are made (below).
        if (kept) {
            p->building = 0;
        } else {
            const RtStatus b = scanBuildEdges(p);
            st |= b;
            if (b || p->edgeCount == 0) {
                freePolygon(f);
                p = next;
                continue;
            }
        }
        // The active list is a C++ container: a polygon it cannot take
        // is freed and fails the line with the memory status.
        const size_t begin = g_edgeCount;
        try {
            int64_t lowest = 0;
            RtDouble flatZ = 0;
            // Room for all its edges: one at most for each kept corner, or
            // the engine's list's length.
            size_t built = kept ? (size_t)p->keptCount : 0;
            if (!kept)
                for (FullEdge *e = f->edges; e; e = e->nextInPolygon) ++built;
            edgeRoom(begin + built);
            EdgeEnds *const ends = g_activeEdges.data();
            EdgeShade *const shade = g_edgeShade.data();
            size_t at = begin;
            if (kept) {
                // The edge list runs from the last edge built to the first,
                // made here in that order, straight into the lists.
                // The build makes an edge for each corner that does not
                // coincide with its predecessor: a polygon with none (all
                // its corners one point) is freed.
                RtInt32 made = 0;
                for (RtInt32 k = p->keptCount - 1; k >= 0; --k) {
                    if (keptCoincide(p, k)) continue;
                    const BuiltEdge e = keptEdge(p, k);
                    if (made++ == 0) flatZ = (RtDouble)e.Z0;
                    at = activeEdge<false>(e, ends, shade, at, &lowest);
                }
                p->edgeCount = made;
                if (made == 0) {
                    freePolygon(f);
                    p = next;
                    continue;
                }
            } else {
                flatZ = (RtDouble)f->edges->base.Z0;
                for (FullEdge *e = f->edges; e; e = e->nextInPolygon) {
                    const RtScanEdge &b = e->base;
                    at = activeEdge<true>({b.X0, b.Y0, b.Z0, b.X1, b.Y1, b.upper, b.lower}, ends, shade, at, &lowest);
                }
                // Nothing reads the engine's records from here on.
                for (FullEdge *e = f->edges; e;) {
                    FullEdge *n = e->nextInPolygon;
                    scanEdgeGive(rs()->mode, &e->base);
                    e = n;
                }
                f->edges = nullptr;
            }
            f->lowest = lowest;
            ActivePolygon &ap = g_active.emplace_back();
            ap.poly = f;
            ap.lowest = lowest;
            ap.edgeBegin = (RtNat32)begin, ap.edgeCount = (RtNat32)(at - begin);
            polygonConstants(f, flatZ, ap.c);
            ap.scratch = nullptr;
            g_edgeCount = at;
        } catch (const std::bad_alloc &) {
            freePolygon(f);
            st |= 0x20000006u;
        }
        p = next;
    }
    return st;
}

// ---- Coverage masks ----
RtNat32 tableEntry(int q, int p) { return g_maskTable[q * LATTICE + p]; }

// The lattice column (0 to 8) and row (0 to 4) nearest a point. The floor
// of a quotient in [0, 2^31) is its truncation; below 0 the index is 0, as
// it is for NaN and quotients too large for an int (whose conversion gives
// the smallest int). The processor's truncating conversion answers the
// smallest int for NaN and for quotients out of an int's range, and a
// quotient in (-1, 0) truncates to 0: clamping its answer to [0, most]
// gives all of these at once.
inline int latticeIndex(RtDouble q, int most) {
    const int i = _mm_cvttsd_si32(_mm_set_sd(q));
    return i < 0 ? 0 : i > most ? most : i;
}
// The floor of q as an int, as (RtInt32)std::floor(q) compiles: the
// processor's truncating conversion, one less where that rounded up (q
// negative and not whole); NaN and a q whose floor lies outside an int's
// range give the smallest int, as that conversion answers for them.
inline RtInt32 floorInt(RtDouble q) {
    const int i = _mm_cvttsd_si32(_mm_set_sd(q));
    return i != INT32_MIN && (RtDouble)i > q ? i - 1 : i;
}
int quantX(RtDouble x, int64_t left) { return latticeIndex((x - (RtDouble)left + 16) / 32, 8); }
// The same indices where the quotient is known to lie in [0, most + 1):
// its truncation is then the index, with nothing to clamp. L and T are the
// pixel's left side and the row's top as doubles. A point of a piece at a
// parameter in (0, 1) has a y between the piece's ends (each rounding step
// keeps it there), which lie in the row: its row's quotient lies in
// [0.5, 4.5]. An x within a unit of the pixel's sides gives a column's
// quotient in (0.46, 8.54).
inline int latticeWithin(RtDouble q) { return _mm_cvttsd_si32(_mm_set_sd(q)); }
inline int columnNear(RtDouble x, RtDouble L) { return latticeWithin((x - L + 16) / 32); }
inline int cutRow(RtDouble y, RtDouble T) { return latticeWithin((y - T + 32) / 64); }

struct Piece {
    RtDouble xa, ya, xb, yb;  // ya < yb, inside the pixel row
    RtDouble lo, hi;          // its x extent
    // The x of its end as a pixel's last segment of it reaches it (the start
    // plus once the difference, which need not give the end back exactly),
    // and the lattice rows (times 9) of its start and of that end.
    RtDouble xe;
    RtInt32 rowA, rowE;
    // Its mask in a pixel wholly to its right, and (uncut) as part of a
    // pixel's left side.
    RtNat32 leftEntry;
};

// A piece's x extent, its table entry as part of a pixel's left side, and
// what every pixel it crosses uncut works out the same way.
// A piece's ys are whole numbers of the row, held as their offsets da and db
// (0 to 256) below its top: the lattice row of such a y is (d + 32) / 64
// in whole numbers (the difference, sum and quotient by a power of two are
// exact, and no offset reaches the clamp), and its end as worked out with it
// is its end itself (a whole difference added back to a whole start), so
// one lattice row and one table entry serve for both.
Piece makePiece(RtDouble xa, RtDouble ya, RtDouble xb, RtDouble yb, RtInt32 da, RtInt32 db) {
    const RtDouble t1 = 1;
    const RtDouble xe = xa + t1 * (xb - xa);
    const RtInt32 rowA = 9 * ((da + 32) >> 6), rowB = 9 * ((db + 32) >> 6);
    const RtNat32 leftEntry = tableEntry(rowB, rowA);
    return {xa, ya, xb, yb, std::min(xa, xb), std::max(xa, xb), xe, rowA, rowB, leftEntry};
}

// What every polygon's mask over one pixel reads of the pixel: its sides
// and top as doubles and the margins of the clear tests, worked out once for
// all the polygons asked of it.
// (mask: the polygons' mask for the image's kind, narrow or not, chosen
// once for the pixel.)
struct MaskPixel {
    const RtNat32 *table;
    int64_t left;
    RtDouble L, R, T, clearLeft, clearRight;
    RtNat32 (*mask)(const Piece *pieces, RtNat32 count, const MaskPixel &px);
};

// The XOR of the table entries of a polygon's pieces over one pixel: parts
// left of the pixel count as the pixel's left side, parts right of it count
// for nothing, so the mask is the even-odd coverage of the samples.
// Narrow: every edge end lies within 2^40 of x 0, so that every piece end
// lies within 2^42 (a point of its edge, a few roundings included) and the
// pixel's sides within 2^39. A point worked out where a piece crosses a side
// is then within 2^-8 of that side (a few roundings of magnitudes below
// 2^43), whose lattice column it takes: 0 for the left side, 8 for the
// right, which are not worked out again.
template <bool Narrow>
inline __attribute__((always_inline)) RtNat32 piecesMask(const Piece *pieces, RtNat32 count, const MaskPixel &px) {
    const RtNat32 *const table = px.table;
    const int64_t left = px.left;
    const RtDouble L = px.L, R = px.R, T = px.T;
    // The column of a piece end counted inside the pixel. In a narrow image
    // such an end lies within a unit of the pixel: an end beyond a side by
    // more puts the piece's extent across that side (a cut there) or, the
    // piece not crossing it, the segment's midpoint beyond it too.
    auto column = [&](RtDouble x) __attribute__((always_inline)) {
        return Narrow ? columnNear(x, L) : quantX(x, left);
    };
    // The margins of the clear tests.
    const RtDouble clearLeft = px.clearLeft, clearRight = px.clearRight;
    RtNat32 mask = 0;
    for (RtNat32 idx = 0; idx < count; ++idx) {
        const Piece &pc = pieces[idx];
        // Pieces clear of the pixel (by more than rounding could move them):
        // a whole band of its left side, or nothing.
        if (pc.hi < clearLeft) {
            mask ^= pc.leftEntry;
            continue;
        }
        if (pc.lo > clearRight) continue;
        // A side cuts the piece only where it lies strictly within the
        // piece's x extent: elsewhere the side's parameter, rounding and all,
        // is at most 0 or at least 1 (or not a number, for an infinite end),
        // so that it is worked out only for a side within. An uncut piece is
        // one segment, from its start to its end as worked out with the
        // piece.
        const bool withinL = pc.lo < L && L < pc.hi, withinR = pc.lo < R && R < pc.hi;
        if (!withinL && !withinR) {
            const RtDouble xm = 0.5 * (pc.xa + pc.xe);
            if (xm < L) mask ^= pc.leftEntry;
            else if (xm <= R) mask ^= table[(pc.rowE + column(pc.xe)) * LATTICE + pc.rowA + column(pc.xa)];
            continue;
        }
        // The piece's parameters where it crosses the pixel's sides, in
        // order between its ends 0 and 1 (the cuts strictly inside (0, 1)),
        // and the segments between consecutive ones; a segment's start is
        // the end of the one before, worked out by the same operations
        // once. The first starts at the piece's start (the point at cut 0:
        // adding 0 times a finite difference leaves the coordinate as it
        // is, but for the sign of a zero, which neither the lattice nor the
        // side tests see); the last ends at the piece's end as worked out
        // with it. A segment left of the pixel is a band of its left side,
        // one right of it counts for nothing.
        // c0 and c1: the lattice columns of a segment's ends where they are
        // known (cut points of a narrow piece), -1 where they are worked out.
        auto segment = [&](RtDouble x0, int q0, int c0, RtDouble x1, int q1, int c1) __attribute__((always_inline)) {
            const RtDouble xm = 0.5 * (x0 + x1);
            if (xm < L) mask ^= table[q1 * LATTICE + q0];
            else if (xm <= R)
                mask ^= table[(q1 + (c1 >= 0 ? c1 : column(x1))) * LATTICE + q0 + (c0 >= 0 ? c0 : column(x0))];
        };
        constexpr int CL = Narrow ? 0 : -1, CR = Narrow ? 8 : -1;
        // (A side within the extent leaves the ends apart: dx is not 0.)
        const RtDouble dx = pc.xb - pc.xa;
        // One cut at t1 (a parameter in (0, 1)) on the side of column c1.
        auto oneCut = [&](RtDouble t1, int c1) __attribute__((always_inline)) {
            const RtDouble x1 = pc.xa + t1 * dx;
            const int q1 = 9 * cutRow(pc.ya + t1 * (pc.yb - pc.ya), T);
            segment(pc.xa, pc.rowA, -1, x1, q1, c1);
            segment(x1, q1, c1, pc.xe, pc.rowE, -1);
        };
        if (withinL && withinR) {
            const RtDouble tl = (L - pc.xa) / dx;
            const RtDouble tr = (R - pc.xa) / dx;
            const bool inl = tl > 0 && tl < 1, inr = tr > 0 && tr < 1;
            if (inl && inr) {
                const bool swap = tr < tl;
                const RtDouble t1 = swap ? tr : tl, t2 = swap ? tl : tr;
                const RtDouble dy = pc.yb - pc.ya;
                const RtDouble x1 = pc.xa + t1 * dx, x2 = pc.xa + t2 * dx;
                const int q1 = 9 * cutRow(pc.ya + t1 * dy, T), q2 = 9 * cutRow(pc.ya + t2 * dy, T);
                const int c1 = swap ? CR : CL, c2 = swap ? CL : CR;
                segment(pc.xa, pc.rowA, -1, x1, q1, c1);
                // Between cuts on the two sides of a narrow piece (each within
                // 2^-8 of its side) the segment's midpoint is inside.
                if (Narrow) mask ^= table[(q2 + c2) * LATTICE + q1 + c1];
                else segment(x1, q1, c1, x2, q2, c2);
                segment(x2, q2, c2, pc.xe, pc.rowE, -1);
            } else if (inl || inr) {
                oneCut(inl ? tl : tr, inl ? CL : CR);
            } else {
                segment(pc.xa, pc.rowA, -1, pc.xe, pc.rowE, -1);
            }
            continue;
        }
        const RtDouble t = ((withinL ? L : R) - pc.xa) / dx;
        if (t > 0 && t < 1) oneCut(t, withinL ? CL : CR);
        else segment(pc.xa, pc.rowA, -1, pc.xe, pc.rowE, -1);
    }
    return mask;
}
template <bool Narrow> RtNat32 pixelMaskOf(const Piece *pieces, RtNat32 count, const MaskPixel &px) {
    return piecesMask<Narrow>(pieces, count, px);
}
inline MaskPixel maskPixel(int64_t left, int64_t top) {
    const RtDouble L = (RtDouble)left, R = (RtDouble)(left + 256);
    return {g_maskTable, left, L, R, (RtDouble)top, L - 1, R + 1, g_wideX ? pixelMaskOf<false> : pixelMaskOf<true>};
}
// One polygon's mask over the pixel at left, top; and the mask over a pixel
// whose part is worked out already, as the pixel's open polygons are asked
// for theirs one after the other.
RtNat32 pixelMask(const Piece *pieces, RtNat32 count, int64_t left, int64_t top) {
    const MaskPixel px = maskPixel(left, top);
    return g_wideX ? piecesMask<false>(pieces, count, px) : piecesMask<true>(pieces, count, px);
}
inline RtNat32 pixelMaskAt(const Piece *pieces, RtNat32 count, const MaskPixel &px) { return px.mask(pieces, count, px); }

// A depth fraction held to [0, 1] as z < 0 ? 0 : z > 1 ? 1 : z holds it,
// NaN and a negative zero passing through unchanged: the processor's max
// and min answer their second operand whenever their comparison fails,
// which is that expression's choice at each step, in two instructions
// rather than two compares and branches.
inline RtDouble clampUnit(RtDouble z) {
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(1.0), _mm_max_sd(_mm_set_sd(0.0), _mm_set_sd(z))));
}

// The plane's depth range over the pixel at (left, top): its depth (0 to
// 2^31 - 1) at the four corners, each term worked out once for the two
// corners sharing it.
// pl is the polygon's scan-space plane, flatZ its depth when the plane is
// seen edge-on, sx and sy 256 times the picture's width and height.
// right is the pixel's right side (left + 256); a wider span gives the
// range over the whole rectangle, the plane being linear.
void planeRange(const RtDouble pl[4], RtDouble flatZ, RtDouble sx, RtDouble sy, RtDouble left, RtDouble right,
                RtDouble top, RtDouble *zmin, RtDouble *zmax) {
    RtDouble c[4];
    if (std::fabs(pl[2]) < 1e-12) {
        c[0] = c[1] = c[2] = c[3] = flatZ;
    } else {
        const RtDouble x0 = pl[0] * left / sx, x1 = pl[0] * right / sx;
        const RtDouble y0 = pl[1] * top / sy, y1 = pl[1] * (top + 256) / sy;
        const RtDouble xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        for (int k = 0; k < 4; ++k) {
            c[k] = clampUnit(-(xs[k] + ys[k] + pl[3]) / pl[2]) * 2147483647.0;
        }
    }
    *zmin = std::min(std::min(c[0], c[1]), std::min(c[2], c[3]));
    *zmax = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
}

// The sample point: the centroid of the set samples of the first 2 x 2 block
// holding any, middle rows first, column pairs from the centre outwards.
// The blocks in that order, each as the shifts bringing its upper and lower
// pair of samples to the mask's two lowest bits, and the centroids of its
// sixteen patterns (lower pair in bits 2-3, the left sample of a pair the
// higher bit), summed in the order of rows, then columns.
// firstPair answers, for the OR of a row pair's two rows (the left sample
// the highest bit), the first column pair in that order holding a set
// sample (7: none).
struct SampleBlocks {
    RtNat8 upper[21], lower[21];
    RtNat8 firstPair[256];
    RtDouble x[21][16], y[21][16];
    SampleBlocks() {
        static const int ROWS[3] = {1, 0, 2};
        static const int COLS[7] = {3, 2, 4, 1, 5, 0, 6};
        for (int v = 0; v < 256; ++v) {
            firstPair[v] = 7;
            for (int k = 0; k < 7; ++k)
                if (v & ((0x80 | 0x40) >> COLS[k])) {
                    firstPair[v] = (RtNat8)k;
                    break;
                }
        }
        int b = 0;
        for (int rp : ROWS)
            for (int cp : COLS) {
                upper[b] = (RtNat8)(30 - 8 * rp - cp), lower[b] = (RtNat8)(22 - 8 * rp - cp);
                for (int pattern = 1; pattern < 16; ++pattern) {
                    RtDouble sx = 0, sy = 0;
                    int n = 0;
                    for (int j = rp; j < rp + 2; ++j)
                        for (int i = cp; i < cp + 2; ++i) {
                            const int bit = (j == rp ? 0 : 2) + (i == cp ? 1 : 0);
                            if (pattern & (1 << bit)) sx += 0.0625 + 0.125 * i, sy += 0.125 + 0.25 * j, ++n;
                        }
                    x[b][pattern] = sx / n, y[b][pattern] = sy / n;
                }
                ++b;
            }
    }
};
const SampleBlocks g_sampleBlocks;

inline __attribute__((always_inline)) void samplePoint(RtNat32 mask, RtDouble *sx, RtDouble *sy) {
    // The first block holding a set sample: the row pairs in their order,
    // and in the first pair with any, its first column pair with any.
    const SampleBlocks &t = g_sampleBlocks;
    static const int ROWS[3] = {1, 0, 2};
    for (int r = 0; r < 3; ++r) {
        const int rp = ROWS[r];
        const RtNat32 rows = ((mask >> (24 - 8 * rp)) | (mask >> (16 - 8 * rp))) & 0xFFu;
        const int k = t.firstPair[rows];
        if (k == 7) continue;
        const int b = 7 * r + k;
        const RtNat32 pattern = ((mask >> t.upper[b]) & 3u) | ((mask >> t.lower[b]) & 3u) << 2;
        *sx = t.x[b][pattern], *sy = t.y[b][pattern];
        return;
    }
    *sx = *sy = 0.5;
}

// Sorts a short list as the standard sort does (so equal elements end in
// the same order): up to SORT_FEW elements by insertion, the way that sort
// itself orders them (one less than the first goes first, any other moves
// back past those it is less than), without its set-up; longer ones with it.
// Sorting by insertion keeps equal elements in the order they came in.
constexpr size_t SORT_FEW = 16;
// The insertion pass of sortFew, over count elements from list.
template <typename T, typename Less> void insertionSort(T *list, size_t count, Less less) {
    for (size_t i = 1; i < count; ++i) {
        T item = list[i];
        size_t j = i;
        if (less(item, list[0])) {
            for (; j > 0; --j) list[j] = list[j - 1];
        } else {
            for (; less(item, list[j - 1]); --j) list[j] = list[j - 1];
        }
        list[j] = item;
    }
}
template <typename T, typename Less> void sortFew(std::vector<T> &list, Less less) {
    if (list.size() > SORT_FEW) {
        std::sort(list.begin(), list.end(), less);
        return;
    }
    insertionSort(list.data(), list.size(), less);
}

// ---- Shading ----
// The vertex's "screen" (advVertexDoubles) with the offset of the
// primitive's vertices' "screen" found already.
const RtDouble *screenOf(RtPrim *prim, void *v, RtInt32 offset) {
    if (v && offset >= 0) return reinterpret_cast<const RtDouble *>(static_cast<const char *>(v) + offset);
    RtData d{};
    return v && RiVertexGetProperty(prim, v, RI_VERT_SCREEN, &d) == 0 ? static_cast<const RtDouble *>(d.u.ptr) : nullptr;
}

// The vertex interpolation plan of the contents last asked for: the
// samples of a frame interpolate vertices of few contents, one after the
// other.
RtContents *g_planContents = nullptr;
const RtVertexInterpolator *g_plan = nullptr;

const RtVertexInterpolator *planOf(RtPrim *prim) {
    if (prim->contents != g_planContents) {
        g_plan = geomVertexPlan(prim);
        g_planContents = prim->contents;
    }
    return g_plan;
}

// The offset of the vertices' "screen".
ContentsOffset g_screenOffset;

RtInt32 screenOffsetOf(RtPrim *prim) { return g_screenOffset.of(prim->contents, RI_VERT_SCREEN); }

// The edge's vertex at y as advEdgeInterpolate makes it (perspective-correct
// between its upper and lower vertex), with the offset of "screen" found
// once for its three reads.
__attribute__((noinline)) void edgeVertexAt(RtPrim *prim, EdgeShade *e, int64_t y) {
    EdgeShade &b = *e;
    if (!b.scratch) b.scratch = RiVertexCreate(prim);
    const RtInt32 offset = screenOffsetOf(prim);
    const RtDouble *su = screenOf(prim, b.upper, offset), *sl = screenOf(prim, b.lower, offset);
    const RtDouble w0 = su ? su[3] : 1.0, w1 = sl ? sl[3] : 1.0;
    // (A sloping edge's height is not 0.)
    const RtDouble t = (RtDouble)(y - b.Y0) * b.invDy;
    const RtDouble d = w1 - t * (w1 - w0);
    const RtDouble u = d != 0 ? t * w0 / d : t;
    if (b.scratch && b.upper && b.lower) {
        void *const verts[2] = {b.upper, b.lower};
        const RtFloat weights[2] = {1.0 - u, u};
        geomVertexInterpolateTwo(planOf(prim), verts, weights, b.scratch);
    }
    e->interpolatedAt = y;
    const RtDouble *s = screenOf(prim, b.scratch, offset);
    e->screenW = s ? s[3] : 1;
}

// The edge's scratch vertex at scan line y; pixels of one row ask for the
// same line over and over, so it is interpolated only when y changes.
// The w of its "screen" is kept with it, read once per interpolation.
inline void interpolateEdge(RtPrim *prim, EdgeShade *e, int64_t y) {
    if (!e->scratch || e->interpolatedAt != y) edgeVertexAt(prim, e, y);
}

// The crossings of a row sorted by x, and the pair (left, right) nearest X:
// the index of its left crossing, or the number of crossings when there is
// no pair.
// (The pairing, of count sorted crossings.)
inline size_t pairNearest(const Cross *crossing, size_t count, RtDouble X) {
    size_t pair = count;
    RtDouble best = 1e300;
    for (size_t k = 0; k + 1 < count; k += 2) {
        const RtDouble d = X < crossing[k].x ? crossing[k].x - X : X > crossing[k + 1].x ? X - crossing[k + 1].x : 0;
        if (d < best) best = d, pair = k;
    }
    return pair;
}

inline size_t nearestPair(std::vector<Cross> &crossing, RtDouble X) {
    sortFew(crossing, [](const Cross &a, const Cross &b) { return a.x < b.x; });
    return pairNearest(crossing.data(), crossing.size(), X);
}

// The crossings of a polygon of at most FEW_EDGES edges, count of them in
// few: sorted and paired as nearestPair does it (by insertion, as sortFew
// sorts; two are swapped or not).
constexpr RtNat32 FEW_EDGES = 8;
inline size_t nearestPairFew(Cross *few, size_t count, RtDouble X) {
    if (count == 2) {
        if (few[1].x < few[0].x) std::swap(few[0], few[1]);
    } else {
        insertionSort(few, count, [](const Cross &a, const Cross &b) { return a.x < b.x; });
    }
    return pairNearest(few, count, X);
}

// No edge pair of the polygon spans the sample's row Y: the sample lies on
// the polygon's lowest row (where its edges end, outside their half-open
// spans) or past its rows. The crossings are then found on its nearest row,
// its edges' ends included, so that the fragment is shaded from its own
// polygon; that row goes to *edgeY. The pair nearest X, or the number of
// crossings when there is none.
__attribute__((noinline, cold)) size_t pairOnNearestRow(const RowPolygon &rp, RtDouble X, RtDouble Y, RtDouble *edgeY) {
    RtDouble top = 1e300, bottom = -1e300;
    for (RtNat32 k = rp.edgeBegin; k < rp.edgeBegin + rp.edgeCount; ++k) {
        const EdgeEnds &b = g_activeEdges[k];
        top = std::min(top, (RtDouble)b.Y0), bottom = std::max(bottom, (RtDouble)b.Y1);
    }
    const RtDouble at = Y < top ? top : Y > bottom ? bottom : Y;
    *edgeY = at;
    std::vector<Cross> &crossing = g_crossing;
    crossing.clear();
    for (RtNat32 k = rp.edgeBegin; k < rp.edgeBegin + rp.edgeCount; ++k) {
        const EdgeEnds &b = g_activeEdges[k];
        if (at < (RtDouble)b.Y0 || at > (RtDouble)b.Y1) continue;
        const RtDouble t = (at - (RtDouble)b.Y0) / (RtDouble)(b.Y1 - b.Y0);
        crossing.push_back({&g_edgeShade[k], (RtDouble)b.X0 + t * (RtDouble)(b.X1 - b.X0)});
    }
    return nearestPair(crossing, X);
}

void shadeFragment(Fragment &f, RtInt32 px, RtNat32 depth, RtDouble weight) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    if (f.flags & 4u) samplePoint(f.sampleMask, &f.sx, &f.sy);
    f.flags = (f.flags & ~4u) | 2u;
    if (!g) {
        // Nothing shades it: black and clear.
        f.Co[0] = f.Co[1] = f.Co[2] = 0, f.To[0] = f.To[1] = f.To[2] = 0, f.alpha = 0;
        return;
    }
    const RtDouble savedXs = g->xs, savedYs = g->ys, savedXi = g->xi, savedYi = g->yi;
    // The sample's position in the picture, held for the edge search below
    // (the stores into the globals would make it read the fragment again).
    const RtDouble xi = px + f.sx, yi = (RtDouble)g_row + f.sy;
    g->xp = px;
    g->xi = xi;
    g->yi = yi;
    g->xs = xi / r->xres;
    g->ys = yi / r->yres;
    Fragment *saved = g_current;
    g_current = &f;
    if (!f.poly) {
        RtPrim *prim = g->prim;
        g->prim = nullptr;
        g->poly = nullptr;
        g->modI = 1e38;
        // Background shaders read "xi", "yi" as fractions of the picture;
        // the saved pixel values come back at the end of the fragment.
        g->xi = g->xs;
        g->yi = g->ys;
        RiEmptyPixelShade(6);
        g->prim = prim;
    } else {
        // What shading asks of the polygon is read from its row entry (the
        // record, long out of the cache, is written only when its scratch
        // vertex is made; the active list keeps a copy of it).
        FullPolygon *p = f.poly;
        RowPolygon &rp = *f.row;
        bool shaded = false;
        RtPrim *prim = rp.prim;
        const RtDouble X = xi * 256.0, Y = yi * 256.0;
        bool found;
        EdgeShade *le, *re;
        RtDouble xl, xr;
        // The row the edges are interpolated on: the sample's, unless no
        // edge pair spans it.
        RtDouble edgeY = Y;
        if (rp.crossLeft && rp.crossY == Y) {
            found = true;
            le = rp.crossLeft, re = rp.crossRight;
            xl = rp.crossXl, xr = rp.crossXr;
        } else {
            // The two edges around the sample on its row (a list kept from
            // one fragment to the next; only read before any shader runs),
            // from the copies of its sloping edges' ends, in the order of
            // its edge list.
            // A polygon of few edges (nearly all) has its crossings listed
            // on the stack, without the list's checks of its room.
            Cross few[FEW_EDGES];
            const Cross *crossing;
            size_t count, pair;
            auto eachCrossing = [&](auto put) __attribute__((always_inline)) {
                for (RtNat32 k = rp.edgeBegin; k < rp.edgeBegin + rp.edgeCount; ++k) {
                    const EdgeEnds &b = g_activeEdges[k];
                    if (Y < (RtDouble)b.Y0 || Y >= (RtDouble)b.Y1) continue;
                    const RtDouble t = (Y - (RtDouble)b.Y0) / (RtDouble)(b.Y1 - b.Y0);
                    put(Cross{&g_edgeShade[k], (RtDouble)b.X0 + t * (RtDouble)(b.X1 - b.X0)});
                }
            };
            if (rp.edgeCount <= FEW_EDGES) {
                count = 0;
                eachCrossing([&](const Cross &x) __attribute__((always_inline)) { few[count++] = x; });
                pair = nearestPairFew(few, count, X);
                crossing = few;
            } else {
                std::vector<Cross> &list = g_crossing;
                list.clear();
                eachCrossing([&](const Cross &x) { list.push_back(x); });
                pair = nearestPair(list, X);
                crossing = list.data(), count = list.size();
            }
            found = pair < count;
            bool fromEnds = false;
            if (!found) {
                fromEnds = true;
                pair = pairOnNearestRow(rp, X, Y, &edgeY);
                crossing = g_crossing.data(), count = g_crossing.size();
                found = pair < count;
            }
            le = found ? crossing[pair].e : nullptr, re = found ? crossing[pair + 1].e : nullptr;
            xl = found ? crossing[pair].x : 0, xr = found ? crossing[pair + 1].x : 0;
            // With one pair only, every sample of the row takes it (a pair
            // found on another row is not kept: the cache knows one row).
            rp.crossY = Y;
            rp.crossLeft = count == 2 && !fromEnds ? le : nullptr;
            rp.crossRight = re;
            rp.crossXl = xl, rp.crossXr = xr;
        }
        // The fragments of a polygon mostly follow one another: where its
        // set-up would find it current and do nothing, the call is passed
        // over. (The renderer's globals not holding it as current, the
        // set-up is called without asking.)
        void *const entity = rp.c->entity;
        if (!(g->poly == entity && g->prim == prim && riPolygonSetUpCurrent(g, prim, entity))) {
            RiShadingInitialisePolygon(prim, entity);
            // Setting a new polygon up clears the screen position: the
            // fragment's is set again for what its shading reads (the eye ray
            // of a parallel view, the texture filters).
            g->xs = g->xi / r->xres;
            g->ys = g->yi / r->yres;
        }
        advSetKindState(0, depth + 1, weight);
        advSetKindState(3, depth, weight);
        if (found && !rp.scratch) {
            p->scratch = RiVertexCreate(prim);
            rp.scratch = g_active[rp.active].scratch = p->scratch;
        }
        void *const scratch = rp.scratch;
        if (found && scratch) {
            interpolateEdge(prim, le, (int64_t)edgeY);
            interpolateEdge(prim, re, (int64_t)edgeY);
            if (le->scratch && re->scratch) {
                RtDouble s = xr > xl ? (X - xl) / (xr - xl) : 0;
                s = s < 0 ? 0 : s > 1 ? 1 : s;
                const RtDouble wl = le->screenW, wr = re->screenW;
                const RtDouble d = wr - s * (wr - wl);
                const RtDouble u = d != 0 ? s * wl / d : s;
                void *const verts[2] = {le->scratch, re->scratch};
                const RtFloat weights[2] = {1 - u, u};
                geomVertexInterpolateTwo(planOf(prim), verts, weights, scratch);
                stdEyeVertexShade(prim, scratch);
                shaded = true;
            }
        }
        if (!shaded) {
            // Nothing could be shaded (no edge pair, or no scratch vertex):
            // the fragment is clear, rather than taking the colour the last
            // shade left in the globals, which is another fragment's.
            g->Co[0] = g->Co[1] = g->Co[2] = 0, g->To[0] = g->To[1] = g->To[2] = 0, g->alpha = 0;
        }
    }
    std::memcpy(f.Co, g->Co, sizeof f.Co);
    std::memcpy(f.To, g->To, sizeof f.To);
    f.alpha = f.poly ? g->alpha : 1.0;
    if (!f.poly) f.To[0] = f.To[1] = f.To[2] = 0;
    g_current = saved;
    g->xs = savedXs, g->ys = savedYs, g->xi = savedXi, g->yi = savedYi;
}

// The set bits of a mask, counted in the word (the library is built for
// processors that may lack a population-count instruction, where the
// builtin becomes a call).
inline RtNat32 bits(RtNat32 m) {
    // Most masks of a frame are full: those are answered at once.
    if (m == FULL_MASK) return 32;
    m = m - ((m >> 1) & 0x55555555u);
    m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0Fu;
    return (m * 0x01010101u) >> 24;
}

// Whether mask a has more set bits than mask b: both counted at once, each
// in its half of one word, whose low byte holds the half's count (at most
// 32, so that no byte's sum carries into the next).
inline bool moreBits(RtNat32 a, RtNat32 b) {
    uint64_t m = (uint64_t)a << 32 | b;
    m = m - ((m >> 1) & 0x5555555555555555u);
    m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    m += m >> 8;
    m += m >> 16;
    return ((m >> 32) & 0xFFu) > (m & 0xFFu);
}

void fallbackColour(RtDouble out[3]) {
    out[0] = out[1] = out[2] = 0;
    AdvancedRendererState *s = advState();
    if (s && s->fallback) reinterpret_cast<RtStatus (*)(RtDouble *)>(s->fallback)(out);
}

// Resolves fragments [i, n) for the samples of m, total of them (each call
// knows their count from its caller's): colour (weighted by the opacity)
// and opacity.
void resolve(std::vector<Fragment *> &list, size_t i, RtNat32 m, RtNat32 total, RtDouble weight, RtNat32 depth,
             RtInt32 px, RtDouble colour[3], RtDouble *opacity) {
    colour[0] = colour[1] = colour[2] = 0;
    *opacity = 0;
    if (!total || i >= list.size()) return;
    Fragment &f = *list[i];
    // A fragment holding none of the samples gives them nothing of its own:
    // what they show is resolved from the fragments after it, and it is not
    // shaded for them (it is shaded where it holds samples, if anywhere).
    // Where a ray tracer takes the depth and weight of each shade, the
    // fragment is shaded at its first call, as the rest of the list is.
    if (!(m & f.mask) && !advKindStateSet()) {
        resolve(list, i + 1, m, total, weight, depth, px, colour, opacity);
        return;
    }
    if (!(f.flags & 2u)) shadeFragment(f, px, depth, weight);
    const RtDouble t = std::max(f.To[0], std::max(f.To[1], f.To[2]));
    const RtDouble a = (1 - t) * f.alpha;
    const bool opaque = a >= 0.99;
    const RtDouble behindWeight = (t * f.alpha + 1 - f.alpha) * weight;
    const RtNat32 covered = m & f.mask, uncovered = m & ~f.mask;
    // The samples covered and those not make up m: the count of the ones is
    // the total less that of the others.
    const RtNat32 coveredBits = bits(covered);
    RtDouble cc[3] = {0, 0, 0}, ca = 0;
    if (depth < g_depthLimit[0] && depth < g_depthLimit[1] && (behindWeight > g_threshold3 || opaque)) {
        Fragment *n = i + 1 < list.size() ? list[i + 1] : nullptr;
        const bool crossing = n && n->poly && (n->zmin < f.zmin || n->zmax < f.zmax);
        const RtNat32 both = crossing ? covered & n->mask : 0, own = covered & ~both;
        // own and both make up the covered samples.
        const RtNat32 bothBits = both ? bits(both) : 0, ownBits = coveredBits - bothBits;
        if (!n) {
            std::memcpy(cc, f.Co, sizeof cc);
            ca = 1;
        } else {
            RtDouble oc[3] = {0, 0, 0}, oa = 0;
            if (own) {
                if (opaque) {
                    std::memcpy(oc, f.Co, sizeof oc);
                    oa = 1;
                } else {
                    RtDouble bc[3], ba;
                    resolve(list, i + 1, own, ownBits, behindWeight, depth + 1, px, bc, &ba);
                    for (int k = 0; k < 3; ++k) oc[k] = f.Co[k] + (1 - a) * bc[k];
                    oa = a + (1 - a) * ba;
                }
            }
            RtDouble xc[3] = {0, 0, 0}, xa = 0;
            if (both) {
                // Interpenetrating surfaces: f over n and n over f, weighted
                // by how far each reaches past the other in depth.
                if (!(n->flags & 2u)) shadeFragment(*n, px, depth, behindWeight);
                const RtDouble tn = std::max(n->To[0], std::max(n->To[1], n->To[2]));
                const RtDouble an = (1 - tn) * n->alpha;
                RtDouble rc[3], ra;
                resolve(list, i + 2, both, bothBits, behindWeight, depth + 1, px, rc, &ra);
                const RtDouble fa = opaque ? 1 : a, na = an >= 0.99 ? 1 : an;
                const RtDouble num = n->zmax - f.zmin, den = (n->zmax - f.zmin) + (f.zmax - n->zmin);
                const RtDouble lambda = den != 0 ? num / den : 0.5;
                for (int k = 0; k < 3; ++k) {
                    const RtDouble A = f.Co[k] + (1 - fa) * (n->Co[k] + (1 - na) * rc[k]);
                    const RtDouble B = n->Co[k] + (1 - na) * (f.Co[k] + (1 - fa) * rc[k]);
                    xc[k] = lambda * A + (1 - lambda) * B;
                }
                xa = fa + (1 - fa) * (na + (1 - na) * ra);
            }
            const RtNat32 cn = coveredBits;
            const RtDouble wo = cn ? (RtDouble)ownBits / cn : 0, wx = cn ? (RtDouble)bothBits / cn : 0;
            for (int k = 0; k < 3; ++k) cc[k] = oc[k] * wo + xc[k] * wx;
            ca = oa * wo + xa * wx;
        }
    } else {
        // An opaque fragment needs no ray behind it: at a depth limit it keeps
        // its own colour, as the run of one opaque surface does. Only what a
        // transparent fragment lets through falls back to the untraced colour.
        RtDouble fb[3];
        const bool limit = !(depth < g_depthLimit[0] && depth < g_depthLimit[1]);
        if (opaque) fb[0] = fb[1] = fb[2] = 0;
        else fallbackColour(fb);
        for (int k = 0; k < 3; ++k) cc[k] = opaque ? f.Co[k] : limit ? fb[k] : f.Co[k] + (1 - a) * fb[k];
        ca = 1;
    }
    RtDouble uc[3] = {0, 0, 0}, ua = 0;
    if (uncovered) resolve(list, i + 1, uncovered, total - coveredBits, weight, depth, px, uc, &ua);
    const RtDouble nc = (RtDouble)coveredBits / total, nu = (RtDouble)(total - coveredBits) / total;
    for (int k = 0; k < 3; ++k) colour[k] = cc[k] * nc + uc[k] * nu;
    *opacity = ca * nc + ua * nu;
}

// A pixel's list resolved for all its samples (resolve from the first
// fragment, at depth 1 with weight 1). Most pixels' first fragment covers
// them whole, is opaque and crosses no polygon behind it: the pixel is then
// its colour, which resolve's sums give back plus 0 (weights 1 and 0), and
// opacity 1.
void resolvePixel(std::vector<Fragment *> &list, RtInt32 px, RtDouble colour[3], RtDouble *opacity) {
    Fragment &f = *list[0];
    if (f.mask == FULL_MASK && 1 < g_depthLimit[0] && 1 < g_depthLimit[1]) {
        if (!(f.flags & 2u)) shadeFragment(f, px, 1, 1.0);
        const RtDouble t = std::max(f.To[0], std::max(f.To[1], f.To[2]));
        const Fragment *n = list.size() > 1 ? list[1] : nullptr;
        if ((1 - t) * f.alpha >= 0.99 && !(n && n->poly && (n->zmin < f.zmin || n->zmax < f.zmax))) {
            for (int k = 0; k < 3; ++k) colour[k] = f.Co[k] + 0.0;
            *opacity = 1;
            return;
        }
    }
    resolve(list, 0, FULL_MASK, 32, 1.0, 1, px, colour, opacity);
}

RtDouble dot3(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The view ray through the centre of pixel (x, y): from the eye through the
// pixel in a perspective view, the view direction in a parallel one.
void viewRay(RtInt32 x, RtInt32 y, RtDouble ray[3]) {
    const ScanRenderState *r = rs();
    std::memcpy(ray, r->direction, 3 * sizeof(RtDouble));
    if (!r->perspective) return;
    const RtDouble screen[4] = {(x + 0.5) / r->xres, (y + 0.5) / r->yres, 0.5, 1};
    RtDouble h[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int row = 0; row < 4; ++row) h[k] += screen[row] * r->screenToWorld[4 * row + k];
    if (h[3] == 0) return;
    for (int k = 0; k < 3; ++k) ray[k] = h[k] / h[3] - r->eye[k];
}

// (Inlined at its calls: most pairs are far from parallel, answered after
// one product, which costs less than a call.)
inline __attribute__((always_inline)) bool coplanarPlanes(const RtDouble *pa, const RtDouble *pb) {
    const RtDouble d = dot3(pa, pb);
    // Planes far from parallel are not one plane: only the others compare offsets.
    if (!(d >= 0.99) && !(d <= -0.99)) return false;
    const RtDouble tol = (std::fabs(pa[3]) + std::fabs(pb[3]) + 1) * 1e-6;
    return (d >= 0.99 && std::fabs(pa[3] - pb[3]) < tol) || (d <= -0.99 && std::fabs(pa[3] + pb[3]) < tol);
}

// The view ray through pixel (x, y) and its length, found when a facing test
// of the pixel first asks for them.
struct PixelRay {
    RtInt32 x, y;
    bool found;
    RtDouble ray[3], length;
};

// Whether the fragment faces the view (flag 8): the view ray through the
// pixel against its plane normal, beyond the threshold. The test is made
// when merging first asks (flag 0x40), only of fragments of one primitive:
// most of a pixel's fragments are never asked.
inline bool faces(Fragment &f, PixelRay &r, RtDouble threshold) {
    if (f.flags & 0x40u) {
        f.flags &= ~0x40u;
        if (!r.found) {
            viewRay(r.x, r.y, r.ray);
            r.length = std::sqrt(dot3(r.ray, r.ray));
            r.found = true;
        }
        const RtDouble *pl = f.world;
        const RtDouble d = pl && r.length > 0 ? dot3(r.ray, pl) / r.length : 0;
        if (std::fabs(d) > threshold) f.flags |= 8u;
    }
    return f.flags & 8u;
}

// An empty pixel: the background's shade of it. cleared says that the pixel
// before was an empty one whose shade only reset the globals and cleared
// the colours, with nothing touching the globals since: this one's shade
// would leave them as that one did, so only its position is set and the
// same colour written. Answers whether the next empty pixel may do so.
bool backgroundPixel(RtInt32 x, void *at, bool cleared) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    if (!g) {
        r->filler(at, 1);
        return false;
    }
    if (cleared) {
        g->xp = x;
        g->xi = x + 0.5;
        g->xs = g->xi / r->xres;
        r->writer(at, g->Co);
        return true;
    }
    RtPrim *prim = g->prim;
    g->prim = nullptr;
    g->poly = nullptr;
    g->modI = 1e38;
    g->xp = x;
    g->xi = x + 0.5;
    g->xs = g->xi / r->xres;
    // The background sees the image coordinates as fractions of the
    // picture; the row keeps its pixel values.
    const RtDouble rowXi = g->xi, rowYi = g->yi;
    g->xi = g->xs;
    g->yi = g->ys;
    RiEmptyPixelShade(EMPTY_PIXEL_FLAGS);
    g->xi = rowXi;
    g->yi = rowYi;
    r->writer(at, g->Co);
    g->prim = prim;
    return riEmptyPixelOnlyClears(EMPTY_PIXEL_FLAGS);
}


// The pixels the polygon's pieces certainly leave fully covered: the
// pieces sorted by their left ends, a gap between those ending on its left
// and those starting on its right (clear of its pixels by the margins the
// pixel masks use) is covered where the left ones' bands make up a full
// mask. The first such gap is answered; first > last when there is none.
void innerPixels(const Piece *pieces, RtNat32 count, RtInt32 first, RtInt32 last, RtInt32 *innerFirst,
                 RtInt32 *innerLast) {
    *innerFirst = 1, *innerLast = 0;
    constexpr RtNat32 MOST = 8;
    if (count < 2 || count > MOST) return;
    RtNat32 order[MOST];
    for (RtNat32 k = 0; k < count; ++k) order[k] = k;
    for (RtNat32 i = 1; i < count; ++i)
        for (RtNat32 j = i; j > 0 && pieces[order[j]].lo < pieces[order[j - 1]].lo; --j) std::swap(order[j], order[j - 1]);
    RtNat32 mask = 0;
    RtDouble reach = -1e300;
    for (RtNat32 k = 0; k + 1 < count; ++k) {
        mask ^= pieces[order[k]].leftEntry;
        reach = std::max(reach, pieces[order[k]].hi);
        if (mask != FULL_MASK) continue;
        const RtDouble next = pieces[order[k + 1]].lo;
        // A pixel between them is clear of both by the margins only where
        // the gap is wider than the pixel and both margins (the difference
        // rounds to no less than that).
        if (!(next - reach >= 258)) continue;
        RtInt32 a = std::max(first, floorInt((reach + 1) / 256));
        while (a <= last && !(reach < (RtDouble)((int64_t)a * 256) - 1)) ++a;
        RtInt32 b = std::min(last, floorInt((next - 1) / 256));
        while (b >= a && !(next > (RtDouble)((int64_t)b * 256 + 256) + 1)) --b;
        if (a <= b) {
            *innerFirst = a, *innerLast = b;
            return;
        }
    }
}

// Per-row working storage, kept for the whole render and from one render
// to the next so that rows allocate nothing once it has grown: the pieces of
// every polygon of the row, the row's polygons, their order by first pixel,
// the polygons open at the current pixel (in row order), and the pixel's
// fragments.
struct RowArena {
    std::vector<Piece> pieces;
    std::vector<RowPolygon> polygons;
    std::vector<uint64_t> byFirst;  // first pixel (from the window's left) above, index below
    std::vector<RtNat32> firstStart; // where each first pixel's keys start in byFirst (cleared between rows)
    std::vector<RtNat32> open;
    std::vector<RtNat32> spare;     // the open list's other room, for merges that move it whole
    std::vector<RtNat32> entering;  // the polygons entering at the pixel, in row order
    std::vector<RtInt32> lastOf;    // each polygon's last pixel, side by side
    // Each polygon's pixels it certainly covers whole when it is opaque
    // (first > last: none), side by side: what every pixel asks first.
    struct OpaqueInner {
        RtInt32 first, last;
    };
    std::vector<OpaqueInner> opaqueInner;
    std::vector<Fragment> store;
    std::vector<Fragment *> list;
    // Per open polygon of the pixel (in open order): its depth range, whether
    // it is in the near group, and its mask once worked out.
    std::vector<RtDouble> zlo, zhi;
    std::vector<RtNat8> near;
    std::vector<RtNat32> nearMask;
    std::vector<const RtDouble *> nearWorld;
    // The nearest start of the depth ranges of the polygons left out.
    RtDouble behindNearest;
};
RowArena g_arena;

// The row's arrays as the sweep reads them, their starts held once (the
// arrays do not change while the row's pixels are made, but for the open
// list, set again for each pixel): a store through any pointer of the
// pixel's work could otherwise be the arrays' own, to be read again.
struct RowView {
    RowPolygon *polygons;
    const Piece *pieces;
    const RowArena::OpaqueInner *opaqueInner;
    const RtNat32 *open;  // the pixel's open polygons
    size_t openCount;
};

// A fragment of a row polygon with the given mask, every field set but
// the shade (the pixel's store is reused from pixel to pixel; colour,
// transparency and alpha are written by its shading, which every reader of
// them waits for: flag 2); depth, sample point and the sample and facing
// flags are the caller's.
inline __attribute__((always_inline)) void fragmentOf(Fragment &f, RowPolygon &a, RtNat32 mask) {
    f.flags = 0;
    f.poly = a.poly;
    f.row = &a;
    f.world = a.world;
    f.prim = a.prim;
    f.polyFlags = a.flags;
    f.order = a.order;
    f.mask = mask;
}

// A row polygon's mask over pixel x (at left, top): full where it is known
// to be, else from its pieces.
// (Inlined where it is called, so that a known answer costs no call; only a
// new pixel's mask leaves for pixelMask.)
// pieces(a) works the mask out from a's pieces.
template <typename Pieces>
inline __attribute__((always_inline)) RtNat32 knownMask(RowPolygon &a, RtInt32 x, Pieces pieces) {
    if (x >= a.innerFirst && x <= a.innerLast) return FULL_MASK;
    if (a.maskAt != x) {
        a.mask = pieces(a);
        a.maskAt = x;
    }
    return a.mask;
}
inline __attribute__((always_inline)) RtNat32 polygonMask(const RowView &A, RowPolygon &a, RtInt32 x, int64_t left,
                                                          int64_t top) {
    return knownMask(a, x, [&](const RowPolygon &p) {
        return pixelMask(A.pieces + p.pieceBegin, p.pieceEnd - p.pieceBegin, left, top);
    });
}
// The same where the pixel's part is worked out already, for all its open
// polygons.
inline __attribute__((always_inline)) RtNat32 polygonMask(const RowView &A, RowPolygon &a, RtInt32 x,
                                                          const MaskPixel &px) {
    return knownMask(a, x, [&](const RowPolygon &p) {
        return pixelMaskAt(A.pieces + p.pieceBegin, p.pieceEnd - p.pieceBegin, px);
    });
}

// The pixel whose fragments were made before their masks, as polygonMask
// asks for it.
struct PixelMasks {
    const RowView *view;
    RtInt32 x;
    int64_t left, top;
};

// A fragment's sample point as its mask sets it: the pixel's centre for a
// full mask, else found from the mask when the fragment is shaded.
inline void fragmentSamples(Fragment &f, RtNat32 mask) {
    if (mask == FULL_MASK) {
        f.sx = f.sy = 0.5;
    } else {
        f.flags |= 4u;
        f.sampleMask = mask;
    }
}

// Whether the fragment holds samples of the pixel. One made before its mask
// (flag 0x100) has it found now, with its sample point's flags: one holding
// none stands for no fragment, as if it had never been made.
inline bool present(Fragment &f, const PixelMasks *masks) {
    if (!(f.flags & 0x100u)) return true;
    const RtNat32 mask = polygonMask(*masks->view, *f.row, masks->x, masks->left, masks->top);
    f.flags &= ~0x100u;
    f.mask = mask;
    fragmentSamples(f, mask);
    return mask != 0;
}

// Sort, merge one surface's fragments and trim shared samples of coplanar
// ones; answers whether the list was cut behind an opaque full fragment.
// ray: the pixel's view ray for the facing tests; masks: where the pixel's
// fragments wait for their masks (see present), what finds them.
bool sortTrimMerge(std::vector<Fragment *> &list, PixelRay &ray, const PixelMasks *masks) {
    sortFew(list, [](const Fragment *a, const Fragment *b) {
        return a->zmin != b->zmin ? a->zmin < b->zmin : a->zmax < b->zmax;
    });
    const AdvancedRendererState *state = advState();
    const RtDouble threshold = state ? state->mergeThreshold : 0.99;
    // (Only fragments of a renderer state take the facing test.)
    const RtDouble facingThreshold = state ? state->facingThreshold : 0;
    // Each fragment against every one after it, in list order. A fragment
    // merged away or trimmed to nothing is marked (null) where it stands and
    // passed over from then on, and the list closed up once at the end: the
    // same pairs meet in the same order as if it were taken out at once.
    // Nothing behind an opaque full fragment whose depth range ends before
    // the next one's starts is kept. Once the pass of fragment i is over,
    // nothing changes the fragments up to i again (a pass changes only its
    // own fragment and those after it): where the one left before i is
    // opaque and full and its range ends before i's starts, the cut falls
    // there, whatever the later passes do to the fragments behind it, and
    // the list is closed up at once.
    Fragment **const at = list.data();
    const size_t count = list.size();
    size_t gone = 0;
    const Fragment *before = nullptr;  // the last fragment left before i
    size_t beforeAt = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!at[i]) continue;
        if (!present(*at[i], masks)) {
            at[i] = nullptr, ++gone;
            continue;
        }
        // The cut can be known before i's pass: that pass leaves at i a
        // fragment (or the union of fragments) from i on, whose depth range
        // starts no nearer than the nearest start among them now, and the
        // passes after it keep to the same bound. Where the one left before
        // i ends no deeper than that, the cut falls at i or, should all from
        // i on be trimmed away, the list ends with it all the same. (A depth
        // that is not a number could be carried to i by a merge and stop
        // the cut: with one, the passes decide.) Each start is asked only
        // whether it lies no nearer than the end before, which one that is
        // not a number fails too: the first to fail settles it.
        if (before && (before->polyFlags & 1u) && before->mask == FULL_MASK) {
            const RtDouble end = before->zmax;
            bool behind = at[i]->zmin >= end;
            for (size_t k = i + 1; behind && k < count; ++k)
                if (Fragment *const q = at[k]; q && !(q->zmin >= end)) {
                    if (present(*q, masks)) behind = false;
                    else at[k] = nullptr, ++gone;
                }
            if (behind) {
                size_t kept = 0;
                for (size_t k = 0; k <= beforeAt; ++k)
                    if (at[k]) at[kept++] = at[k];
                list.resize(kept);
                return true;
            }
        }
        // The fragment at i, and its world plane (or null), held through
        // the pass: only a merge changes it, to the one kept.
        Fragment *p = at[i];
        const RtDouble *pw = p->world;
        for (size_t j = i + 1; j < count; ++j) {
            Fragment *const n = at[j];
            if (!n) continue;
            // (The facing tests last: most pairs fail the others.)
            // A fragment still waiting for its mask (see present) is asked
            // for it only where the pair is merged or, sharing a plane, may
            // be trimmed: nothing else reads it.
            const bool later = n->flags & 0x100u;
            if (g_merge && p->prim == n->prim && p->zmax > n->zmin && faces(*p, ray, facingThreshold) &&
                faces(*n, ray, facingThreshold)) {
                const RtDouble *pp = p->world, *pn = n->world;
                const RtDouble d = pp && pn ? dot3(pp, pn) : 0;
                if (d >= threshold) {
                    if (later && !present(*n, masks)) {
                        at[j] = nullptr, ++gone;
                        continue;
                    }
                    Fragment *keep = moreBits(n->mask, p->mask) ? n : p;
                    Fragment *drop = keep == p ? n : p;
                    keep->mask |= drop->mask;
                    keep->zmin = std::min(keep->zmin, drop->zmin);
                    keep->zmax = std::max(keep->zmax, drop->zmax);
                    at[i] = keep;
                    at[j] = nullptr, ++gone;
                    p = keep, pw = keep->world;
                }
            } else if ((later || (p->mask & n->mask)) && pw && n->world && coplanarPlanes(pw, n->world)) {
                if (later) {
                    if (!present(*n, masks)) {
                        at[j] = nullptr, ++gone;
                        continue;
                    }
                    if (!(p->mask & n->mask)) continue;
                }
                Fragment *loser = p->order > n->order ? p : n;
                loser->mask &= ~(p == loser ? n->mask : p->mask);
                if (!loser->mask) {
                    ++gone;
                    if (loser == p) {
                        at[i] = nullptr;
                        break;
                    }
                    at[j] = nullptr;
                }
            }
        }
        const Fragment *const f = at[i];
        if (!f) continue;
        if (before && (before->polyFlags & 1u) && before->mask == FULL_MASK && before->zmax <= f->zmin) {
            size_t kept = 0;
            for (size_t k = 0; k <= beforeAt; ++k)
                if (at[k]) at[kept++] = at[k];
            list.resize(kept);
            return true;
        }
        before = f, beforeAt = i;
    }
    if (gone) {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i)
            if (at[i]) at[kept++] = at[i];
        list.resize(kept);
    }
    return false;
}


// The plane's depths at the top and bottom corners (low and high lane) of
// the pixel side whose x term (planeRange's) both lanes of xTerm hold: each
// lane does the operations of the one corner in their order, so that the
// pair is what the corners worked out one by one would be.
inline __m128d sideDepths(const RtDouble pl[4], __m128d rowY, __m128d xTerm) {
    const __m128d sum = _mm_add_pd(_mm_add_pd(xTerm, rowY), _mm_set1_pd(pl[3]));
    const __m128d z = _mm_div_pd(_mm_xor_pd(sum, _mm_set1_pd(-0.0)), _mm_set1_pd(pl[2]));
    // clampUnit's steps, lane by lane.
    const __m128d unit = _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_setzero_pd(), z));
    return _mm_mul_pd(unit, _mm_set1_pd(2147483647.0));
}

static_assert(offsetof(RowPolygon, rowY1) == offsetof(RowPolygon, rowY0) + sizeof(RtDouble));
static_assert(offsetof(RowPolygon, cornerBottom) == offsetof(RowPolygon, cornerTop) + sizeof(RtDouble));
// A row polygon's depth range over pixel x (at left, top), worked out once
// per pixel: planeRange's corners, those of the pixel's left side kept from
// the pixel before when that was asked for. The range is the least and the
// greatest of the corners as std::min and std::max pair them (the left
// side's top with the right side's, the bottoms likewise, then the two),
// their operands in the same order, so that NaNs and zeros of either sign
// give what they would.
// (Inlined where polygonDepth is: a call costs a fair part of its work.)
inline __attribute__((always_inline)) void pixelDepth(RowPolygon &a, RtInt32 x, int64_t left, RtDouble sx) {
    const PolygonConstants &c = *a.c;
    if (c.flat) {
        a.zlo = a.zhi = c.flatZ;
    } else {
        const RtDouble *pl = c.scan;
        const __m128d rowY = _mm_loadu_pd(&a.rowY0);
        // A pixel's sides lie far within a double's whole numbers: the
        // right one's x is the left one's plus 256 exactly.
        const RtDouble L = (RtDouble)left, R = L + 256;
        __m128d leftSide, rightSide;
        if (a.cornerX == left) {
            leftSide = _mm_loadu_pd(&a.cornerTop);
            rightSide = sideDepths(pl, rowY, _mm_set1_pd(pl[0] * R / sx));
        } else {
            const __m128d terms = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(pl[0]), _mm_set_pd(R, L)), _mm_set1_pd(sx));
            leftSide = sideDepths(pl, rowY, _mm_unpacklo_pd(terms, terms));
            rightSide = sideDepths(pl, rowY, _mm_unpackhi_pd(terms, terms));
        }
        a.cornerX = left + 256;
        _mm_storeu_pd(&a.cornerTop, rightSide);
        // std::min(p, q) is q < p ? q : p, which _mm_min_pd(q, p) answers;
        // std::max(p, q) is p < q ? q : p, which _mm_max_pd(q, p) answers.
        const __m128d lo = _mm_min_pd(rightSide, leftSide), hi = _mm_max_pd(rightSide, leftSide);
        a.zlo = _mm_cvtsd_f64(_mm_min_sd(_mm_unpackhi_pd(lo, lo), lo));
        a.zhi = _mm_cvtsd_f64(_mm_max_sd(_mm_unpackhi_pd(hi, hi), hi));
    }
    a.depthAt = x;
}
// (Inlined where it is called, so that a range known already costs no call.)
inline __attribute__((always_inline)) void polygonDepth(RowPolygon &a, RtInt32 x, int64_t left, int64_t, RtDouble sx,
                                                        RtDouble, RtDouble *zmin, RtDouble *zmax) {
    if (a.depthAt != x) pixelDepth(a, x, left, sx);
    *zmin = a.zlo, *zmax = a.zhi;
}

// Splits the pixel's open polygons into a near group, whose fragments alone
// are made, and those behind it, left out; answers false when no split is
// known to be sound (all are then made). The group is first the polygons
// whose range starts no deeper than the end of the nearest opaque polygon
// covering the pixel whole: the rest start behind all of them, so that
// sorting puts them after the group. Where none of the rest can be merged
// with a fragment of the group (another primitive, no facing test, no
// parallel plane, or starting behind the deepest end of the group's
// fragments) nor trimmed with one (no plane in common), the group's passes
// over the full list do what they do over the group alone, and the full
// list is cut where the group's is, or right after the group where that
// ends in an opaque full fragment ending no deeper than the rest start
// (the caller checks that, against behindNearest). Otherwise the group
// takes in every polygon whose range starts before the deepest end of its
// fragments, until none is left out that does, and the rest must share no
// plane with it. (The caller makes all fragments where two near ones have
// equal ranges and the full list could be too long to be sorted by
// insertion: a longer list's sort need not keep equal elements in their
// order.)
// (Inlined into the row's sweep, its one caller.)
inline __attribute__((always_inline)) bool nearGroup(RowArena &A, const RowView &v, RtInt32 x, int64_t left, int64_t top, RtDouble sx,
                                                     RtDouble sy) {
    const size_t n = v.openCount;
    if (n < 2) return false;
    // The arrays only grow: their first n entries are the pixel's.
    if (A.zlo.size() < n) A.zlo.resize(n), A.zhi.resize(n), A.near.resize(n), A.nearMask.resize(n);
    RtDouble *const zlo = A.zlo.data(), *const zhi = A.zhi.data();
    RtNat8 *const near = A.near.data();
    RtNat32 *const nearMask = A.nearMask.data();
    const RtNat32 *const open = v.open;
    RtDouble cover = 0;
    bool found = false;
    // (The group's flags and masks are cleared in the depth loop: a few
    // stores each, where clearing them apart costs two calls.)
    for (size_t i = 0; i < n; ++i) {
        near[i] = 0, nearMask[i] = 0;
        const RowPolygon &a = v.polygons[open[i]];
        polygonDepth(v.polygons[open[i]], x, left, top, sx, sy, &zlo[i], &zhi[i]);
        if ((a.flags & 1u) && x >= a.innerFirst && x <= a.innerLast && (!found || zhi[i] < cover))
            cover = zhi[i], found = true;
    }
    if (!found) return false;
    // The polygons starting no deeper than the cover's end, and the deepest
    // end of their fragments (a merge of them ends no deeper).
    // (A start that is not a number sorts against the others in no fixed
    // way: with one, the group is grown as below.)
    RtDouble reach = cover;
    size_t behind = 0;
    bool numbers = true;
    for (size_t i = 0; i < n; ++i) {
        if (zlo[i] > cover) {
            ++behind;
            continue;
        }
        numbers = numbers && zlo[i] == zlo[i];
        near[i] = 1;
        nearMask[i] = polygonMask(v, v.polygons[open[i]], x, left, top);
        if (nearMask[i] && zhi[i] > reach) reach = zhi[i];
    }
    if (!behind) return false;
    // The near polygons reaching the pixel that have a world plane, in open
    // order, listed once for the comparisons with each one left out.
    const auto listNearWorld = [&] {
        A.nearWorld.clear();
        for (size_t j = 0; j < n; ++j) {
            const RowPolygon &a = v.polygons[open[j]];
            if (near[j] && nearMask[j] && a.world) A.nearWorld.push_back(a.world);
        }
    };
    listNearWorld();
    // Whether any of those left out may be merged with or trimmed by a
    // fragment of the group.
    bool joined = !numbers;
    RtDouble behindNearest = DBL_MAX;
    for (size_t i = 0; i < n && !joined; ++i) {
        if (near[i]) continue;
        const RowPolygon &o = v.polygons[open[i]];
        behindNearest = std::min(behindNearest, zlo[i]);
        if (o.world)
            for (const RtDouble *w : A.nearWorld)
                if (coplanarPlanes(w, o.world)) {
                    joined = true;
                    break;
                }
        if (joined || !g_merge || !o.facing || !(zlo[i] < reach)) continue;
        const AdvancedRendererState *state = advState();
        const RtDouble threshold = state ? state->mergeThreshold : 0.99;
        for (size_t j = 0; j < n; ++j) {
            const RowPolygon &a = v.polygons[open[j]];
            if (!near[j] || !nearMask[j] || !a.facing || a.prim != o.prim) continue;
            const RtDouble d = a.world && o.world ? dot3(a.world, o.world) : 0;
            if (d >= threshold) {
                joined = true;
                break;
            }
        }
    }
    if (!joined) {
        A.behindNearest = behindNearest;
        return true;
    }
    // Grow the group until no polygon outside it starts before its end.
    bool grown = true;
    while (grown) {
        grown = false;
        for (size_t i = 0; i < n; ++i) {
            if (near[i] || zlo[i] > reach) continue;
            near[i] = 1;
            nearMask[i] = polygonMask(v, v.polygons[open[i]], x, left, top);
            if (nearMask[i] && zhi[i] > reach) reach = zhi[i];
            grown = true;
        }
    }
    // Nothing left out: no split. Only those left out that have a world
    // plane are compared with the near ones.
    behind = 0;
    behindNearest = DBL_MAX;
    bool behindWorld = false;
    for (size_t i = 0; i < n; ++i)
        if (!near[i])
            ++behind, behindWorld = behindWorld || v.polygons[open[i]].world,
                      behindNearest = std::min(behindNearest, zlo[i]);
    if (!behind) return false;
    A.behindNearest = behindNearest;
    if (!behindWorld) return true;
    listNearWorld();
    for (size_t i = 0; i < n; ++i) {
        if (near[i]) continue;
        const RowPolygon &o = v.polygons[open[i]];
        if (!o.world) continue;
        for (const RtDouble *w : A.nearWorld)
            if (coplanarPlanes(w, o.world)) return false;
    }
    return true;
}

// Whether two of the first used fragments have the same depth range.
bool equalRanges(const Fragment *store, size_t used) {
    for (size_t i = 0; i < used; ++i)
        for (size_t j = i + 1; j < used; ++j)
            if (store[i].zmin == store[j].zmin && store[i].zmax == store[j].zmax) return true;
    return false;
}

// The pixels' store of fragments, which grows as needed and is reused from
// pixel to pixel (the list takes pointers into it only once the pixel's
// fragments are all made). Its start and size are held here, as the row
// holds its arrays' (see RowView): a store into a fragment could otherwise
// be the vector's own, to be read again for the next one.
struct FragmentStore {
    std::vector<Fragment> &all;
    Fragment *start;
    size_t size;
    explicit FragmentStore(std::vector<Fragment> &v) : all(v), start(v.data()), size(v.size()) {}
    // The next fragment, used counting those of the pixel so far.
    inline __attribute__((always_inline)) Fragment &next(size_t &used) {
        if (used == size) {
            all.resize(size + 16);
            start = all.data(), size = all.size();
        }
        return start[used++];
    }
};

// The addresses of a run of fragments, one after the other, as a list is
// given them all at once: assigned from such a range, the list takes its
// length once and stores each address, rather than growing by one at each.
struct FragmentAddress {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Fragment *;
    using difference_type = std::ptrdiff_t;
    using pointer = Fragment *const *;
    using reference = Fragment *;
    Fragment *at;
    Fragment *operator*() const { return at; }
    Fragment *operator[](difference_type k) const { return at + k; }
    FragmentAddress &operator++() { return ++at, *this; }
    FragmentAddress operator++(int) { return {at++}; }
    FragmentAddress &operator--() { return --at, *this; }
    FragmentAddress operator--(int) { return {at--}; }
    FragmentAddress &operator+=(difference_type k) { return at += k, *this; }
    FragmentAddress &operator-=(difference_type k) { return at -= k, *this; }
    FragmentAddress operator+(difference_type k) const { return {at + k}; }
    FragmentAddress operator-(difference_type k) const { return {at - k}; }
    difference_type operator-(FragmentAddress o) const { return at - o.at; }
    bool operator==(FragmentAddress o) const { return at == o.at; }
    bool operator!=(FragmentAddress o) const { return at != o.at; }
    bool operator<(FragmentAddress o) const { return at < o.at; }
    bool operator>(FragmentAddress o) const { return at > o.at; }
    bool operator<=(FragmentAddress o) const { return at <= o.at; }
    bool operator>=(FragmentAddress o) const { return at >= o.at; }
};

// The row polygon's bounds on the nearest and the farthest depth of its
// pixels in the row (see RowPolygon), both worked out when either is first
// asked for.
void rowBounds(RowPolygon &a, int64_t top, RtDouble sx, RtDouble sy) {
    RtDouble zmin, zmax;
    planeRange(a.c->scan, a.c->flatZ, sx, sy, (RtDouble)((int64_t)a.first * 256), (RtDouble)((int64_t)a.last * 256 + 256),
               (RtDouble)top, &zmin, &zmax);
    // A pixel's corners are worked out at other points than the row's: the
    // rounding of the plane's terms may take them a little nearer or
    // farther, the more the steeper the plane.
    const RtDouble *pl = a.c->scan;
    if (std::fabs(pl[2]) >= 1e-12) {
        const RtDouble margin =
            1 + 16 * DBL_EPSILON * (std::fabs(pl[0]) + std::fabs(pl[1]) + std::fabs(pl[3])) / std::fabs(pl[2]) *
                    2147483647.0;
        zmin -= margin;
        zmax += margin;
    }
    a.rowZmin = zmin, a.rowZmax = zmax;
}
RtDouble rowNearest(RowPolygon &a, int64_t top, RtDouble sx, RtDouble sy) {
    if (std::isnan(a.rowZmin)) rowBounds(a, top, sx, sy);
    return a.rowZmin;
}
RtDouble rowFarthest(RowPolygon &a, int64_t top, RtDouble sx, RtDouble sy) {
    if (std::isnan(a.rowZmin)) rowBounds(a, top, sx, sy);
    return a.rowZmax;
}

// The open polygon (its index in the row's list) whose fragment alone makes
// pixel x, or -1: an opaque polygon covering the pixel whole, nearer there
// than every other open polygon reaching the pixel, and coplanar with none
// of them. The pixel's full list would sort it first, trim and merge nothing
// of it and cut all behind it. Its depth range over the pixel is answered
// (0 to 0 for a polygon open alone, whose range nothing reads). -2 says
// that no open opaque polygon covers the pixel whole (no near group can be
// split off either).
// (Inlined into the row's sweep, its one caller, with the mask look-ups.)
inline __attribute__((always_inline)) RtInt32 frontCover(const RowView &A, RtInt32 x, int64_t left, int64_t top,
                                                         RtDouble sx, RtDouble sy, RtDouble *zmin, RtDouble *zmax) {
    RtInt32 front = -1;
    RtDouble fmin = 0, fmax = 0;
    const RtNat32 *const open = A.open, *const openEnd = A.open + A.openCount;
    // A polygon open alone is compared with nothing: its fragment makes the
    // pixel alone, and nothing reads that fragment's depth range (the list
    // holds no other polygon's fragment, and the background's takes part in
    // no depth test), so it is not worked out.
    if (A.openCount == 1) {
        const RtNat32 k = open[0];
        if (x < A.opaqueInner[k].first || x > A.opaqueInner[k].last) return -2;
        *zmin = *zmax = 0;
        return (RtInt32)k;
    }
    for (const RtNat32 *at = open; at != openEnd; ++at) {
        const RtNat32 k = *at;
        if (x < A.opaqueInner[k].first || x > A.opaqueInner[k].last) continue;
        RowPolygon &a = A.polygons[k];
        RtDouble lo, hi;
        polygonDepth(a, x, left, top, sx, sy, &lo, &hi);
        if (front < 0 || hi < fmax) front = (RtInt32)k, fmin = lo, fmax = hi;
    }
    if (front < 0) return -2;
    const RowPolygon &f = A.polygons[(RtNat32)front];
    const RtDouble *fw = f.world;
    for (const RtNat32 *at = open; at != openEnd; ++at) {
        const RtNat32 k = *at;
        if ((RtInt32)k == front) continue;
        RowPolygon &o = A.polygons[k];
        // The row's bound on the nearest depth: only a polygon that may come
        // nearer is looked at.
        if (rowNearest(o, top, sx, sy) <= fmax) {
            RtDouble lo, hi;
            polygonDepth(o, x, left, top, sx, sy, &lo, &hi);
            if (lo <= fmax) {
                if (polygonMask(A, o, x, left, top)) return -1;
                continue;
            }
        }
        if (fw && o.world) {
            if (o.coplanarWith != front) o.coplanarWith = front, o.coplanarAnswer = coplanarPlanes(fw, o.world);
            if (o.coplanarAnswer && polygonMask(A, o, x, left, top)) return -1;
        }
    }
    *zmin = fmin, *zmax = fmax;
    return front;
}

// The last pixel, from x up to last (where the open list next changes),
// whose front cover is front again, as frontCover found it at x: front
// covers the pixels whole, and every other open polygon stays behind it
// (the row's bound on its nearest depth beyond that on front's farthest)
// with no plane in common with it, so that frontCover would pass over each
// of them at every such pixel and answer front. (The front fragment's depth
// range is not read: see frontCover.)
RtInt32 frontRun(const RowView &A, RtInt32 front, RtInt32 x, RtInt32 last, int64_t top, RtDouble sx, RtDouble sy) {
    last = std::min(last, A.opaqueInner[(RtNat32)front].last);
    if (last <= x || A.openCount == 1) return last;
    RowPolygon &f = A.polygons[(RtNat32)front];
    const RtDouble far = rowFarthest(f, top, sx, sy);
    const RtDouble *fw = f.world;
    for (const RtNat32 *at = A.open, *end = A.open + A.openCount; at != end; ++at) {
        const RtNat32 k = *at;
        if ((RtInt32)k == front) continue;
        RowPolygon &o = A.polygons[k];
        if (!(rowNearest(o, top, sx, sy) > far)) return x;
        if (fw && o.world) {
            if (o.coplanarWith != front) o.coplanarWith = front, o.coplanarAnswer = coplanarPlanes(fw, o.world);
            if (o.coplanarAnswer) return x;
        }
    }
    return last;
}

// The open list's pass where polygons leave at pixel x: those of the count
// in open whose last pixel (in lastOf) is below x leave, the rest are kept in
// their order, in place or into to, with the entering (batch, in row order,
// ended by a key above every index) merged in; the count kept is answered,
// the least last pixel of those kept and enterLast in *least. The list is
// given an end above every index (its rooms hold one more than all the
// row's polygons), where the pass stops once the entering are all placed:
// no count is checked per polygon. (Out of the row's sweep, whose registers
// it would otherwise share.)
__attribute__((noinline)) size_t leavePass(RtNat32 *open, size_t openCount, RtNat32 *to, const RtNat32 *batch,
                                           const RtInt32 *lastOf, RtInt32 x, RtInt32 *least, RtInt32 enterLast) {
    size_t kept = 0, j = 0;
    RtInt32 openLast = enterLast;
    open[openCount] = UINT32_MAX;
    RtNat32 b = batch[0];
    for (size_t i = 0;; ++i) {
        const RtNat32 k = open[i];
        if (k >= b) {
            for (; b < k; b = batch[++j]) to[kept++] = b;
            if (k == UINT32_MAX) break;
        }
        if (const RtInt32 l = lastOf[k]; l >= x) to[kept++] = k, openLast = std::min(openLast, l);
    }
    *least = openLast;
    return kept;
}

// The open list's pass where polygons enter at a pixel and none leaves: the
// m entering (batch, in row order) are merged into the count in open, from
// the back. From the last entering, each open polygon after it moves up by
// the number entering up to it: four at a time while all four come after it
// (a deep pixel's list is long), then one at a time. (The indices, of a
// row's polygons, lie far below 2^31: compared as signed words they keep
// their order.) (Out of the row's sweep, as leavePass.)
__attribute__((noinline)) void enterPass(RtNat32 *o, size_t openCount, const RtNat32 *batch, size_t m) {
    size_t i = openCount;
    for (size_t j = m; j > 0; --j) {
        const RtNat32 k = batch[j - 1];
        const __m128i key = _mm_set1_epi32((int)k);
        while (i >= 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o + i - 4));
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(four, key)) != 0xFFFF) break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i - 4 + j), four);
            i -= 4;
        }
        for (; i > 0 && o[i - 1] > k; --i) o[i - 1 + j] = o[i - 1];
        o[i + j - 1] = k;
    }
}

RtStatus lineOutputRow(RtInt32 row) {
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    AdvancedRendererState *s = advState();
    g_row = (RtNat32)row;
    const int64_t top = (int64_t)row * 256, bottom = top + 256;
    const RtInt32 width = r->width;
    RowArena &A = g_arena;
    const RtDouble sx = 256.0 * r->xres, sy = 256.0 * r->yres;
    const size_t activeCount = g_active.size();
    // Each active polygon makes at most one row polygon, each active edge at
    // most one piece: the arrays are grown to that once (they are kept from
    // row to row, and only grow) and filled through their starts, with no
    // check of their room per entry.
    if (A.pieces.size() < g_edgeCount) A.pieces.resize(g_edgeCount);
    if (A.polygons.size() < activeCount) {
        A.polygons.resize(activeCount);
        A.lastOf.resize(activeCount);
        A.open.resize(activeCount + 1);
        A.spare.resize(activeCount + 1);
        A.entering.resize(activeCount + 1);
        A.opaqueInner.resize(activeCount);
    }
    // The keys by first pixel get their room now too: the starts counted
    // below are cleared only once the keys are placed, so nothing may fail
    // in between.
    if (A.byFirst.capacity() < activeCount) A.byFirst.reserve(activeCount);
    Piece *const pieces = A.pieces.data();
    RowPolygon *const polygons = A.polygons.data();
    RtInt32 *const lastOf = A.lastOf.data();
    RowArena::OpaqueInner *const opaqueInner = A.opaqueInner.data();
    const EdgeEnds *const activeEdges = g_activeEdges.data();
    RtNat32 pieceCount = 0, polygonCount = 0;
    const RtInt32 windowX0 = r->x0, windowX1 = r->x1;
    // The polygons are counted by first pixel (from the window's left, one
    // place up) as they are made, into starts left cleared by the row before.
    const size_t firstRoom = (size_t)std::max(windowX1 - windowX0, 0) + 2;
    if (A.firstStart.size() < firstRoom) A.firstStart.resize(firstRoom, 0);
    RtNat32 *const firstStart = A.firstStart.data();
    RtNat32 lastFirst = 0;
    const RtDouble topY = (RtDouble)top, bottomY = (RtDouble)bottom;
    const bool farWindow = windowX0 < INT32_MIN + 2;
    for (size_t i = 0; i < activeCount; ++i) {
        const ActivePolygon &ap = g_active[i];
        // An entry left by a polygon that has gone has no edges.
        if (!ap.edgeCount) continue;
        FullPolygon *p = ap.poly;
        const RtNat32 begin = pieceCount;
        RtNat32 end = begin;
        RtDouble lo = 1e300, hi = -1e300;
        for (const EdgeEnds *e = activeEdges + ap.edgeBegin, *eEnd = e + ap.edgeCount; e != eEnd; ++e) {
            const EdgeEnds &b = *e;
            if (b.Y0 >= bottom || b.Y1 <= top) continue;
            // The piece from xa, ya to xb, yb (ya and yb da and db below the
            // top), both in the row, whose ys a double holds exactly.
            auto add = [&](RtDouble xa, RtDouble ya, RtDouble xb, RtDouble yb, RtInt32 da, RtInt32 db)
                __attribute__((always_inline)) {
                pieces[end++] = makePiece(xa, ya, xb, yb, da, db);
                lo = std::min(lo, std::min(xa, xb));
                hi = std::max(hi, std::max(xa, xb));
            };
            const RtDouble x0 = (RtDouble)b.X0, y0 = (RtDouble)b.Y0;
            const auto xAt = [&](RtDouble y) __attribute__((always_inline)) { return x0 + (y - y0) * b.slope; };
            // Many edges cross the row whole: their piece's lattice rows and
            // left entry are then those of the row's full height, known
            // here. An edge starting within the row starts its piece: there
            // the edge's x is its upper end's own (the slope, a quotient of
            // whole numbers of which the lower is at least 1, is finite, so
            // that nought times it added to the end leaves the end as it is).
            if (b.Y0 > top) {
                const int64_t ib = std::min(b.Y1, bottom);
                add(x0, y0, xAt((RtDouble)ib), (RtDouble)ib, (RtInt32)(b.Y0 - top), (RtInt32)(ib - top));
            } else if (b.Y1 >= bottom) {
                add(xAt(topY), topY, xAt(bottomY), bottomY, 0, 256);
            } else {
                const RtDouble yb = (RtDouble)b.Y1;
                add(xAt(topY), topY, xAt(yb), yb, 0, (RtInt32)(b.Y1 - top));
            }
        }
        if (end == begin) continue;
        pieceCount = end;
        const RtInt32 lowPixel = floorInt(lo / 256), highPixel = floorInt(hi / 256);
        const RtInt32 first = std::max(windowX0, lowPixel);
        const RtInt32 last = std::min(windowX1, highPixel);
        if (first > last) {
            pieceCount = begin;
            continue;
        }
        const RtNat32 index = polygonCount++;
        const RtNat32 firstAt = (RtNat32)(first - windowX0);
        lastFirst = std::max(lastFirst, firstAt);
        ++firstStart[firstAt + 1];
        RowPolygon &rp = polygons[index];
        rp.poly = p;
        rp.pieceBegin = begin, rp.pieceEnd = end;
        rp.first = first, rp.last = last;
        const PolygonConstants &c = ap.c;
        rp.c = &c;
        rp.flags = c.flags;
        rp.prim = c.prim;
        rp.edgeBegin = ap.edgeBegin, rp.edgeCount = ap.edgeCount;
        rp.crossLeft = nullptr;
        rp.active = (RtNat32)i;
        rp.scratch = ap.scratch;
        lastOf[index] = last;
        rp.facing = c.facing;
        rp.order = c.order;
        rp.world = c.hasWorld ? c.world : nullptr;
        // A pixel is certainly covered only between pieces more than 258
        // apart (a pixel and the margins on either side): most polygons of a
        // large scene span less. Such a pixel's left side lies more than a
        // unit right of a piece's right end, so of lo, and its right side
        // more than a unit left of a piece's left end, so of hi: it lies
        // strictly between the pixels of lo and hi, which need another
        // between them (where both are whole pixels: the floor of an
        // extent out of range, or not a number, answers the smallest int).
        // Within a window starting at least two pixels above that int, the
        // difference alone answers: a polygon kept has a last pixel in the
        // window, so that its high pixel is not the smallest int and lies at
        // least two above a low pixel that is.
        const bool between = (int64_t)highPixel - lowPixel >= 2 ||
                             (farWindow && (lowPixel == INT32_MIN || highPixel == INT32_MIN));
        if (hi - lo < 258 || !between) rp.innerFirst = 1, rp.innerLast = 0;
        else innerPixels(pieces + begin, end - begin, first, last, &rp.innerFirst, &rp.innerLast);
        rp.rowZmin = std::nan("");
        rp.maskAt = rp.depthAt = INT32_MIN;
        rp.rowY0 = c.scan[1] * (RtDouble)top / sy;
        rp.rowY1 = c.scan[1] * (RtDouble)(top + 256) / sy;
        rp.cornerX = INT64_MIN;
        rp.coplanarWith = -1;
        if (rp.flags & 1u) opaqueInner[index] = {rp.innerFirst, rp.innerLast};
        else opaqueInner[index] = {1, 0};
    }
    // The sweep enters the polygons by their first pixel; those open at a
    // pixel are kept in row order, so its fragments come in the same order
    // whichever way the row is walked.
    // Each key holds the first pixel above the index, in the order of the
    // keys: by first pixel, then by row order. The first pixels lie in the
    // window, so the keys are counted into place by first pixel, each
    // pixel's in row order, rather than sorted.
    A.byFirst.resize(polygonCount);
    const size_t starts = polygonCount ? (size_t)lastFirst + 2 : 1;
    for (size_t b = 1; b < starts; ++b) firstStart[b] += firstStart[b - 1];
    for (RtNat32 k = 0; k < polygonCount; ++k) {
        const RtNat32 b = (RtNat32)(polygons[k].first - windowX0);
        A.byFirst[firstStart[b]++] = (uint64_t)b << 32 | k;
    }
    std::fill(firstStart, firstStart + starts, 0);
    // The open polygons are the first openCount of open; spare takes them
    // when a merge moves them all (both are sized for all, and the end the
    // leave pass puts after them).
    RtNat32 *open = A.open.data(), *spare = A.spare.data();
    size_t openCount = 0;
    RowView v{A.polygons.data(), A.pieces.data(), A.opaqueInner.data(), nullptr, 0};
    size_t entering = 0;
    // The smallest last pixel of the open polygons (none leaves before the
    // pixel after it), and the first pixel of the next polygon to enter.
    RtInt32 openLast = INT32_MAX;
    const uint64_t *const enterKeys = A.byFirst.data();
    const size_t enterCount = A.byFirst.size();
    auto enterPixel = [&](size_t at) {
        return at < enterCount ? (RtInt32)(enterKeys[at] >> 32) + r->x0 : INT32_MAX;
    };
    RtInt32 nextEnter = enterPixel(0);
    const bool hasBackground = s && (s->background || s->foreground);
    FragmentStore fragments(A.store);
    Fragment background{};
    background.mask = FULL_MASK;
    background.sx = background.sy = 0.5;
    background.zmin = background.zmax = 1e300;
    std::vector<Fragment *> &list = A.list;
    // Whether the pixel before was empty and its shade only cleared.
    bool cleared = false;
    // The polygon whose fragment alone makes the pixels up to runLast.
    RtInt32 runFront = -1, runLast = INT32_MIN;
    // The format's own writer makes a pixel's bytes from its colour and the
    // globals' opacity alone; a writer set by the host is called for each.
    RtScanPixelWriter ownWriter = nullptr;
    RtScanBackgroundFiller ownFiller = nullptr;
    stdSelectWriters(r->format, &ownWriter, &ownFiller);
    const bool builtinWriter = g && r->writer == ownWriter && r->bytesPerPixel > 0;
    for (RtInt32 x = r->x0; x < r->x0 + width; ++x) {
        void *at = advPixelAt(x);
        size_t used = 0;
        list.clear();
        // Polygons past their last pixel leave, those starting here enter.
        // (Each last pixel is read once: a store into the open list could
        // otherwise be one into the last pixels, to be read again.)
        // The polygons entering here are gathered first, in row order, then
        // merged into the open list in one pass: each open polygon after
        // the first of them moves once, rather than once for each. (The
        // keys of one first pixel come in row order already; those of
        // several are sorted.) The gathered list ends in a key above every
        // index, where the merge stops.
        size_t m = 0;
        RtInt32 enterLast = INT32_MAX;
        RtNat32 *const batch = A.entering.data();
        if (nextEnter <= x) {
            const RtInt32 enterAt = x - r->x0;
            const size_t enterBegin = entering;
            for (; entering < enterCount && (RtInt32)(enterKeys[entering] >> 32) <= enterAt; ++entering) {
                const RtNat32 k = (RtNat32)enterKeys[entering];
                const RtInt32 l = A.lastOf[k];
                if (l < x) continue;
                batch[m++] = k;
                enterLast = std::min(enterLast, l);
            }
            if (m > 1 && enterKeys[enterBegin] >> 32 != enterKeys[entering - 1] >> 32) std::sort(batch, batch + m);
            nextEnter = enterPixel(entering);
        }
        if (openLast < x) {
            // Those past their last pixel leave: the rest close up in
            // place or, where polygons enter too, are merged forward with
            // them into the other room, in the same pass.
            batch[m] = UINT32_MAX;
            openCount = leavePass(open, openCount, m ? spare : open, batch, lastOf, x, &openLast, enterLast);
            if (m) std::swap(open, spare);
        } else if (m) {
            openLast = std::min(openLast, enterLast);
            enterPass(open, openCount, batch, m);
            openCount += m;
        }
        // No polygon open: the background's pixel. None opens before the
        // next polygon's first pixel, so the pixels up to it are empty too;
        // once a shade only clears, every such pixel is the one before
        // again (see backgroundPixel): a built-in writer gives it the same
        // bytes, which are copied, and the globals are left as the last of
        // them would leave them.
        if (!openCount) {
            cleared = backgroundPixel(x, at, cleared);
            const RtInt32 runLast = std::min(nextEnter - 1, r->x0 + width - 1);
            if (cleared && builtinWriter && x < runLast) {
                // The pixels made so far are copied after themselves, doubling
                // the run at each copy.
                auto *const from = static_cast<RtNat8 *>(at);
                const size_t total = (size_t)(runLast - x + 1) * r->bytesPerPixel;
                for (size_t made = r->bytesPerPixel; made < total;) {
                    const size_t n = std::min(made, total - made);
                    std::memcpy(from + made, from, n);
                    made += n;
                }
                x = runLast;
                g->xp = x;
                g->xi = x + 0.5;
                g->xs = g->xi / r->xres;
            }
            continue;
        }
        const int64_t left = (int64_t)x * 256;
        v.open = open, v.openCount = openCount;
        // A pixel one opaque polygon covers in front of all else is that
        // polygon's fragment alone: no masks, sorting or merging.
        RtDouble frontMin = 0, frontMax = 0;
        RtInt32 front = runFront;
        if (x > runLast) {
            front = frontCover(v, x, left, top, sx, sy, &frontMin, &frontMax);
            if (front >= 0) {
                const RtInt32 changes = std::min(std::min(openLast, nextEnter - 1), r->x0 + width - 1);
                runFront = front;
                runLast = frontRun(v, front, x, changes, top, sx, sy);
            }
        }
        if (front >= 0) {
            RowPolygon &a = v.polygons[(RtNat32)front];
            Fragment &f = fragments.next(used);
            fragmentOf(f, a, FULL_MASK);
            f.zmin = frontMin, f.zmax = frontMax;
            f.sx = f.sy = 0.5;
            list.push_back(&f);
        }
        // Otherwise every polygon reaching the pixel makes a fragment, save
        // those wholly behind the nearest opaque polygon covering it whole
        // (see nearGroup).
        // (Inlined at each use: a call would cost as much as a full-mask
        // fragment's own work.)
        // laterMask: the fragment is made before its mask (see present).
        auto addFragment = [&](RtNat32 k, RtNat32 mask, bool laterMask) __attribute__((always_inline)) {
            RowPolygon &a = v.polygons[k];
            Fragment &f = fragments.next(used);
            fragmentOf(f, a, mask);
            polygonDepth(a, x, left, top, sx, sy, &f.zmin, &f.zmax);
            if (laterMask) f.flags |= 0x100u;
            else fragmentSamples(f, mask);
            // Its facing test waits for merging to ask (see faces).
            if (a.facing) f.flags |= 0x40u;
        };
        // Every open polygon reaching the pixel makes a fragment.
        // (The pixel's part of the masks is worked out once for all.)
        auto addAll = [&]() __attribute__((always_inline)) {
            const MaskPixel px = maskPixel(left, top);
            for (size_t i = 0; i < v.openCount; ++i)
                if (const RtNat32 mask = polygonMask(v, v.polygons[v.open[i]], x, px))
                    addFragment(v.open[i], mask, false);
        };
        bool culled = false;
        // Where an opaque polygon covers the pixel whole but may not make it
        // alone, and no more polygons are open than are sorted by insertion,
        // every open polygon makes a fragment, its mask found only where
        // merging asks for it (see present): most of those behind the cut
        // are never asked. Insertion keeps equal ranges in their order, so
        // that the fragments holding samples come out of the sort in the
        // order they would have without the others (their ranges being
        // numbers, in which the order is strict): the passes meet the same
        // pairs as the list of those alone. (Equal ranges are common: the
        // triangles of one flat face share their plane exactly.)
        bool later = front == -1 && v.openCount <= SORT_FEW;
        if (later) {
            for (size_t i = 0; i < v.openCount && later; ++i) {
                addFragment(v.open[i], 0, true);
                const Fragment &f = fragments.start[used - 1];
                later = f.zmin == f.zmin && f.zmax == f.zmax;
            }
            if (!later) used = 0;
        }
        if (front < 0 && !later) {
            // The near group starts with an opaque polygon covering the
            // pixel whole, the one frontCover looks for.
            culled = front == -1 && nearGroup(A, v, x, left, top, sx, sy);
            if (culled) {
                for (size_t i = 0; i < v.openCount; ++i)
                    if (A.near[i] && A.nearMask[i]) addFragment(v.open[i], A.nearMask[i], false);
            } else {
                addAll();
            }
            // Near fragments of equal depth ranges could be sorted in
            // another order without the rest, where the list of all would be
            // too long to be sorted by insertion (which keeps equal ones in
            // their order, the near ones' keys all less than the rest's):
            // then all are made.
            if (culled && v.openCount > SORT_FEW && equalRanges(fragments.start, used)) {
                culled = false;
                used = 0;
                addAll();
            }
        }
        if (!used) {
            cleared = backgroundPixel(x, at, cleared);
            continue;
        }
        if (front < 0) {
            // The view ray through the pixel, for the facing tests, found
            // once when the first of them asks.
            PixelRay ray{x, row, false, {0, 0, 0}, 0};
            list.assign(FragmentAddress{fragments.start}, FragmentAddress{fragments.start + used});
            const PixelMasks masks{&v, x, left, top};
            const bool cut = sortTrimMerge(list, ray, later ? &masks : nullptr);
            // Fragments made before their masks may all hold none: the
            // pixel is then the background's, as one with no fragments.
            if (list.empty()) {
                cleared = backgroundPixel(x, at, cleared);
                continue;
            }
            // The polygons left out can matter only where the near ones'
            // list is neither cut nor ends in an opaque full fragment ending
            // no deeper than they start: then the pixel is made again from
            // all of them.
            const Fragment *last = list.empty() ? nullptr : list.back();
            if (culled && !cut &&
                !(last && (last->polyFlags & 1u) && last->mask == FULL_MASK && last->zmax <= A.behindNearest)) {
                used = 0;
                list.clear();
                addAll();
                list.assign(FragmentAddress{fragments.start}, FragmentAddress{fragments.start + used});
                sortTrimMerge(list, ray, nullptr);
            }
        }
        cleared = false;
        // Only shading changes the background fragment: each pixel shades
        // it afresh.
        background.flags = 0x80u;
        if (hasBackground) list.push_back(&background);
        RtDouble colour[3], opacity;
        resolvePixel(list, x, colour, &opacity);
        if (g) {
            std::memcpy(g->Co, colour, sizeof colour);
            g->alpha = opacity;
            g->xp = x;
        }
        r->writer(at, colour);
    }
    if (g) g->xs = (r->x0 + 0.5) / r->xres;
    // Polygons whose edges all end above the next row leave: each is freed
    // and its entry left in place with no edges (which every row passes
    // over) and no end, until the left entries are as many as the others.
    // The lists are then closed up in place (the kept ones and their edges
    // move only towards the front), so nothing is allocated.
    const size_t count = g_active.size();
    ActivePolygon *const active = g_active.data();
    const auto leave = [](ActivePolygon &ap) {
        releaseEdgeScratch(ap);
        freePolygon(ap.poly);
        ap.poly = nullptr, ap.scratch = nullptr;
        ap.edgeCount = 0;
        ap.lowest = INT64_MAX;
        ++g_leftEntries;
    };
    // Freeing walks the leaving polygons' records, long out of the cache:
    // each is fetched AHEAD entries before it is reached. The last AHEAD
    // entries have none ahead of them, and are passed in a loop of their own
    // so that the others take no test of the list's end for the fetch.
    constexpr size_t AHEAD = 8;
    const size_t fetching = count > AHEAD ? count - AHEAD : 0;
    size_t i = 0;
    for (; i < fetching; ++i) {
        if (active[i + AHEAD].lowest <= bottom) __builtin_prefetch(active[i + AHEAD].poly);
        if (active[i].lowest <= bottom) leave(active[i]);
    }
    for (; i < count; ++i)
        if (active[i].lowest <= bottom) leave(active[i]);
    if (2 * g_leftEntries <= count) return 0;
    g_leftEntries = 0;
    size_t keptCount = 0, keptEdges = 0;
    for (size_t i = 0; i < count; ++i) {
        const ActivePolygon &ap = g_active[i];
        if (!ap.poly) continue;
        const RtNat32 begin = (RtNat32)keptEdges, edges = ap.edgeCount;
        if (begin != ap.edgeBegin) {
            std::copy(g_activeEdges.begin() + ap.edgeBegin, g_activeEdges.begin() + ap.edgeBegin + edges,
                      g_activeEdges.begin() + begin);
            std::copy(g_edgeShade.begin() + ap.edgeBegin, g_edgeShade.begin() + ap.edgeBegin + edges,
                      g_edgeShade.begin() + begin);
        }
        keptEdges += edges;
        if (keptCount != i) g_active[keptCount] = ap;
        g_active[keptCount++].edgeBegin = begin;
    }
    g_active.resize(keptCount);
    g_edgeCount = keptEdges;
    return 0;
}

RtStatus imageBegin(RtScanMode *) {
    AdvancedRendererState *s = advState();
    scanUseOwnPools(sizeof(FullPolygon), sizeof(FullEdge));
    // The polygon callbacks read the material and release what the row and
    // shading made: no vertex the expansion converts is touched.
    rs()->modeKeepsVertices = 1;
    // Its edges are made from the kept corners' fixed point and vertices
    // (see lineStart); its pixels' depths from the polygon's plane.
    rs()->modeBuildsOwnEdges = 1;
    g_active.clear();
    g_leftEntries = 0;
    g_edgeCount = 0;
    g_order = 0;
    g_wideX = false;
    g_lastMaterial = nullptr;
    g_current = nullptr;
    g_planContents = nullptr;
    g_plan = nullptr;
    g_planeOffset = {};
    g_materialOffset = {};
    g_screenOffset = {};
    RtData d{};
    g_merge = s && s->mergeThreshold >= 0;
    g_maskTable = s && s->maskTable ? s->maskTable : g_emptyMaskTable;
    if (s) {
        s->rayDepth[0] = RiControlGet(RI_CONTROL_STDREN_RAY_DEPTH_GENERAL, &d) == 0 ? d.u.n32 : 10;
        s->rayThreshold[0] = RiControlGet(RI_CONTROL_STDREN_RAY_THRESHOLD_GENERAL, &d) == 0 ? d.u.d : 0.05;
        s->rayDepth[3] = RiControlGet(RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY, &d) == 0 ? d.u.n32 : 10;
        s->rayThreshold[3] = RiControlGet(RI_CONTROL_STDREN_RAY_THRESHOLD_TRANSPARENCY, &d) == 0 ? d.u.d : 0.05;
        s->shadingMode = RiControlGet(0x50014u, &d) == 0 ? d.u.n32 : 2;
        g_depthLimit[0] = s->rayDepth[0];
        g_depthLimit[1] = s->rayDepth[3];
        g_threshold3 = s->rayThreshold[3];
    }
    return 0;
}

RtStatus imageEnd(RtScanMode *) {
    g_maskTable = g_emptyMaskTable;
    for (const ActivePolygon &ap : g_active)
        if (ap.poly) releaseEdgeScratch(ap), freePolygon(ap.poly);
    g_active.clear();
    g_leftEntries = 0;
    g_edgeCount = 0;
    g_current = nullptr;
    return 0;
}

void progress(RtDouble percent) {
    AdvancedRendererState *s = advState();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = percent;
    RiProgress(0x200005u | ((s ? s->progressMode : 3) << 8), &v);
}

// The first run of set samples of row j (0 top): start and end x.
bool rowRun(RtNat32 mask, int j, RtDouble p1[2], RtDouble p2[2]) {
    const RtNat32 row = (mask >> (24 - 8 * j)) & 0xFFu;
    if (!row) return false;
    int i = 0;
    while (!(row & (0x80u >> i))) ++i;
    int e = i;
    while (e < 8 && (row & (0x80u >> e))) ++e;
    const RtDouble y = 0.125 + 0.25 * j;
    p1[0] = 0.125 * i + 0.0625, p1[1] = y;
    p2[0] = 0.125 * e - 0.0625, p2[1] = y;
    return true;
}

} // namespace

RtNat32 advMaskBits(RtNat32 m) { return bits(m); }

RtNat32 *advMaskTableBuild() {
    auto *t = static_cast<RtNat32 *>(RiAllocate(sizeof(RtNat32) * LATTICE * LATTICE));
    if (!t) return nullptr;
    for (int q = 0; q < LATTICE; ++q)
        for (int p = 0; p < LATTICE; ++p) {
            RtDouble xa = (p % 9) / 8.0, ya = (p / 9) / 4.0, xb = (q % 9) / 8.0, yb = (q / 9) / 4.0;
            if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
            RtNat32 m = 0;
            if (ya < yb)
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 8; ++i) {
                        const RtDouble xs = 0.0625 + 0.125 * i, ys = 0.125 + 0.25 * j;
                        if (ya <= ys && ys < yb && (xs - xa) * (ya - yb) + (ys - ya) * (xb - xa) < 0)
                            m |= 1u << (31 - 8 * j - i);
                    }
            t[q * LATTICE + p] = m;
        }
    return t;
}

// A row's fragment lists are C++ containers: a failed allocation there fails
// the row (and the render) instead of leaving through the C interface.
RtStatus lineOutput(RtInt32 row) {
    try {
        return lineOutputRow(row);
    } catch (const std::bad_alloc &) {
        return 0x20000006u;
    }
}

RtStatus advFullInstall(RtScanMode *mode) {
    g_polygons = RiFreeListCreate(0x200001u, sizeof(FullPolygon));
    g_edges = RiFreeListCreate(0x200002u, sizeof(FullEdge));
    if (!g_polygons || !g_edges) return 0x20000006u;
    mode->polygonNew = polygonNew;
    mode->polygonDiscard = polygonDiscard;
    mode->edgeSetup = edgeSetup;
    mode->edgeInsert = edgeInsert;
    mode->lineStart = lineStart;
    mode->lineOutput = lineOutput;
    mode->imageBegin = imageBegin;
    mode->imageEnd = imageEnd;
    mode->progress = progress;
    mode->dropEdges = 0;
    mode->modeFlag = 1;
    mode->shadingPass = 3;
    mode->polygonList = g_polygons;
    mode->edgeList = g_edges;
    return 0;
}

void advFullRelease() {
    if (g_polygons) RiFreeListDestroy(g_polygons);
    if (g_edges) RiFreeListDestroy(g_edges);
    g_polygons = g_edges = nullptr;
    g_arena = RowArena{};
    std::vector<ActivePolygon>().swap(g_active);
    g_leftEntries = 0;
    std::vector<EdgeEnds>().swap(g_activeEdges);
    std::vector<EdgeShade>().swap(g_edgeShade);
    g_edgeCount = 0;
    std::vector<Cross>().swap(g_crossing);
}

void advFullResetFragment() { g_current = nullptr; }

void *advFragmentPolygon() {
    AdvancedRendererState *s = advState();
    if (!s || s->modeIndex != 1 || !g_current || !g_current->poly) return nullptr;
    FullPolygon *p = g_current->poly;
    RtPrim *prim = p->base.prim;
    ScanRenderState *r = rs();
    RtShadingGlobals *g = r->globals;
    if (!g || !r->xres || !r->yres) return nullptr;
    if (p->rowPiece && p->rowPieceRow != (RtInt32)g_row) releasePieces(p, true);
    if (!p->rowPiece) {
        const RtInt32 planes[2] = {2, 3};
        const RtFloat values[2] = {(RtDouble)g_row / r->yres, ((RtDouble)g_row + 1) / r->yres};
        p->rowPiece = RiPolygonClipCreate(prim, p->base.poly, planes, values, 2);
        p->rowPieceRow = (RtInt32)g_row;
    }
    releasePieces(p, false);
    if (!p->rowPiece) return nullptr;
    const RtInt32 planes[2] = {0, 1};
    const RtFloat values[2] = {(RtDouble)g->xp / r->xres, ((RtDouble)g->xp + 1) / r->xres};
    p->pixelPiece = RiPolygonClipCreate(prim, p->rowPiece, planes, values, 2);
    if (!p->pixelPiece) return nullptr;
    // The piece takes the polygon's plane.
    RtData from{}, to{};
    if (RiPolygonGetProperty(prim, p->base.poly, RI_POLY_PLANE, &from) == 0 && from.u.ptr &&
        RiPolygonGetProperty(prim, p->pixelPiece, RI_POLY_PLANE, &to) == 0 && to.u.ptr && to.u.ptr != from.u.ptr)
        std::memcpy(to.u.ptr, from.u.ptr, 4 * sizeof(RtDouble));
    return p->pixelPiece;
}
RtPrim *advFragmentPrimitive() {
    AdvancedRendererState *s = advState();
    return s && s->modeIndex == 1 && g_current && g_current->poly ? g_current->poly->base.prim : nullptr;
}
RtDouble advFragmentCoverage() { return g_current ? advMaskBits(g_current->mask) / 32.0 : 0.0; }

void advFragmentRuns(RtDouble a1[2], RtDouble a2[2], RtDouble b1[2], RtDouble b2[2]) {
    if (!g_current || !a1 || !a2 || !b1 || !b2) return;
    const RtNat32 m = g_current->mask;
    static const int ORDER[4][3] = {{3, 2, 1}, {3, 2, -1}, {3, -1, -1}, {-1, -1, -1}};
    for (int a = 0; a < 4; ++a) {
        if (!rowRun(m, a, a1, a2)) continue;
        for (int k = 0; k < 3; ++k)
            if (ORDER[a][k] >= 0 && rowRun(m, ORDER[a][k], b1, b2)) return;
        b1[0] = a1[0], b1[1] = a1[1], b2[0] = a2[0], b2[1] = a2[1];
        return;
    }
}
