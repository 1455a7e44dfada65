// emit.cpp - the last stage of faceting: a cell's leaves become facet
// polygons of the call's output. RiFacetCellEmit picks one of four emit
// functions (with or without model-edge bookkeeping, given or reversed
// vertex order) and hands the cell's quadtree to the leaf walks; each emit
// function turns a list of surface vertices into one output polygon,
// dropping repeated points and making each vertex's kernel vertex once.
#include <cmath>
#include <cstring>

#include "quarn/risystem.h"
#include "rifacet/facetctx.h"
#include "rifacet/facetdrv.h"
#include "rifacet/trimcover.h"

namespace {

constexpr RtNat32 INDEX_START = 50;
constexpr RtNat32 STATUS_FAILED = 0x80000000u;
constexpr RtNat32 STATUS_MEMORY = 0x80000080u;
constexpr RtNat32 STATUS_INTERRUPTED = 0x80000040u;
// Polygon "flags" bits of the model-edge bookkeeping.
constexpr RtNat32 POLY_MANY_SIDES = 0x200u;
constexpr RtNat32 POLY_ONE_EDGE_VERTEX = 0x60u;
constexpr RtNat32 POLY_ON_EDGE = 0x20u;
constexpr RtNat32 POLY_CORNER = 0x100u;

struct EmitState {
    RtFacetCell *cell = nullptr;
    RtFacetContext *context = nullptr;
    RtFacetOutput *output = nullptr;
    RtDouble tolerance = 1e-10;
    RtNat32 shareBits = 0;
    RtFacetEmitFunc emit = nullptr;
    RtInt32 *indices = nullptr; // the keep-edges emit's recorded positions
    RtNat32 capacity = 0;
};

EmitState g_emit;

bool differs(const RtFacetSurfaceVertex *a, const RtFacetSurfaceVertex *b, RtDouble t) {
    for (int i = 0; i < 3; ++i) {
        const RtDouble x = a->P[i], y = b->P[i];
        if (std::fabs(x) < t && std::fabs(y) < t) continue;
        if (std::fabs(x - y) >= t * (std::fabs(x) + std::fabs(y) + 1.0)) return true;
    }
    return false;
}

// The checks that run before (and, with edges, after) each polygon: a failed
// context stops every emit; memory exhaustion and interruption fail it.
bool mayEmit(RtFacetContext *c) {
    if (!c || (c->status & STATUS_FAILED)) return false;
    RtFacetOutput &o = c->output;
    if (o.runState && (*o.runState & 0x4u)) {
        c->status |= STATUS_MEMORY;
        return false;
    }
    if (o.poll) {
        const RtNat32 before = o.pollCounter++;
        if ((before & o.pollMask) == 0 && o.poll() != 0) {
            c->status |= STATUS_INTERRUPTED;
            return false;
        }
    }
    return true;
}

void *uvOf(const RtFacetSurfaceVertex *v, RtDouble uv[2]) {
    uv[0] = v->u;
    uv[1] = v->v;
    return uv;
}

void *makeKernelVertex(RtFacetOutput *o, RtFacetSurfaceVertex *v, void *covert) {
    RtDouble uv[2];
    uvOf(v, uv);
    v->vertex = RiFacetOutputVertex(o, 0.0, uv, v->P, v->N, v->dPdu, v->dPdv, v->screen, covert);
    return v->vertex;
}

// The kernel vertex of a surface vertex, made once. A vertex that another
// one stands for (a seam or pole partner) names that one's kernel vertex as
// its covert vertex, so that the output knows them as one point.
void *kernelVertex(RtFacetOutput *o, RtFacetSurfaceVertex *v) {
    if (v->vertex) return v->vertex;
    void *covert = nullptr;
    RtFacetSurfaceVertex *other = v->share;
    if (other && other != v) {
        if (!other->vertex && makeKernelVertex(o, other, nullptr)) RiFacetOutputAddVertex(o, other->P, other->vertex);
        covert = other->vertex;
    }
    return makeKernelVertex(o, v, covert);
}

bool growIndices(RtNat32 needed) {
    if (needed <= g_emit.capacity) return true;
    auto *grown = static_cast<RtInt32 *>(RiAllocate(needed * sizeof(RtInt32)));
    if (!grown) return false;
    RiDeallocate(g_emit.indices);
    g_emit.indices = grown;
    g_emit.capacity = needed;
    return true;
}

void setPolygonFlags(RtFacetOutput *o, void *polygon, RtNat32 bits) {
    if (!polygon || !o->primitive) return;
    RtData d{};
    RtNat32 flags = 0;
    if (RiGeomEntityGetProperty(o->primitive, polygon, RI_POLY_FLAGS, &d) == 0 && d.u.ptr)
        std::memcpy(&flags, d.u.ptr, sizeof flags);
    flags |= bits;
    RtData v{};
    v.type = RI_TYPE_BITFIELD;
    v.u.ptr = &flags;
    RiGeomEntitySetProperty(o->primitive, &polygon, RI_POLY_FLAGS, &v);
}

void recordIfEmpty(RtFacetSurfaceVertex *v, void *polygon) {
    if (!v->polygon) v->polygon = polygon;
}

// Marks the polygon and its vertices along model edges; positions are those
// of the vertex array as given, k of them recorded.
void markEdges(RtFacetOutput *o, void *polygon, RtInt32 n, RtFacetSurfaceVertex **v, RtInt32 k, bool reverse) {
    const RtInt32 *idx = g_emit.indices;
    if (k == 1) {
        setPolygonFlags(o, polygon, POLY_ONE_EDGE_VERTEX);
        return;
    }
    if (k == 2) {
        RtInt32 a = idx[0], b = idx[1];
        if (a > b) std::swap(a, b);
        recordIfEmpty(v[b == a + 1 ? a : b], polygon);
    } else if (k == 3 && n == 3) {
        bool any = false;
        for (RtInt32 j = 0; j < k; ++j) {
            const RtInt32 i = idx[j];
            if (!(v[i]->flags & RI_FACET_VERTEX_EDGE_END)) continue;
            v[i]->polygon = polygon;
            v[(i + n - 1) % n]->polygon = polygon;
            any = true;
            if (reverse) break;
        }
        if (!any) {
            setPolygonFlags(o, polygon, POLY_CORNER);
            for (RtInt32 j = 0; j < k; ++j) recordIfEmpty(v[idx[j]], polygon);
        }
    } else {
        for (RtInt32 j = 0; j < k; ++j) recordIfEmpty(v[idx[j]], polygon);
    }
    if (k >= 2) setPolygonFlags(o, polygon, POLY_ON_EDGE);
}

void emitPolygon(RtInt32 n, RtFacetSurfaceVertex **v, bool reverse, bool edges) {
    RtFacetContext *c = g_emit.context;
    if (!c || n <= 0 || !v) return;
    if (edges && !growIndices(RtNat32(n) + 1u)) {
        c->status |= STATUS_MEMORY;
        return;
    }
    if (!mayEmit(c)) return;
    RtFacetOutput *o = &c->output;
    const RtDouble t = g_emit.tolerance;
    // The position in the array of the k-th vertex put out, and its step.
    RtInt32 i, stop, step;
    if (!reverse) {
        i = n - 1;
        for (RtInt32 j = 0; j <= n - 2; ++j)
            if (differs(v[j], v[n - 1], t)) {
                i = j;
                break;
            }
        stop = n;
        step = 1;
    } else {
        i = 0;
        for (RtInt32 j = n - 1; j >= 1; --j)
            if (differs(v[j], v[0], t)) {
                i = j;
                break;
            }
        stop = -1;
        step = -1;
    }
    RtInt32 k = 0;
    auto record = [&](RtInt32 at) {
        if (edges && (v[at]->flags & RI_FACET_VERTEX_BOUNDARY)) g_emit.indices[k++] = at;
    };
    RtFacetSurfaceVertex *previous = v[i];
    void *polygon = RiFacetOutputPolygonBegin(o, v[i]->P, kernelVertex(o, v[i]));
    record(i);
    RtInt32 count = 1;
    for (RtInt32 j = i + step; j != stop; j += step) {
        if (!differs(v[j], previous, t)) continue;
        RiFacetOutputPolygonVertex(o, v[j]->P, kernelVertex(o, v[j]));
        record(j);
        previous = v[j];
        ++count;
    }
    RiFacetOutputPolygonEnd(o);
    if (!edges) return;
    if (!mayEmit(c)) return;
    if (!polygon || count <= 2) return;
    if (count > 3) setPolygonFlags(o, polygon, POLY_MANY_SIDES);
    if (k > 0) markEdges(o, polygon, n, v, k, reverse);
}

} // namespace

extern "C" {

void RiFacetEmitForward(RtNat32 n, RtFacetSurfaceVertex **v, void *) { emitPolygon(RtInt32(n), v, false, false); }
void RiFacetEmitReverse(RtNat32 n, RtFacetSurfaceVertex **v, void *) { emitPolygon(RtInt32(n), v, true, false); }
void RiFacetEmitEdgesForward(RtNat32 n, RtFacetSurfaceVertex **v, void *) { emitPolygon(RtInt32(n), v, false, true); }
void RiFacetEmitEdgesReverse(RtNat32 n, RtFacetSurfaceVertex **v, void *) { emitPolygon(RtInt32(n), v, true, true); }

RtFacetEmitFunc RiFacetEmitCurrent(void) { return g_emit.emit; }

RtInt32 RiFacetEmitPolygon(RtInt32 n, RtFacetSurfaceVertex **v, RtNat32 flags) {
    RtFacetEmitFunc emit = g_emit.emit;
    if (!emit) return 0;
    void *s = RiFacetState();
    if (flags == 0 && g_emit.cell && (g_emit.cell->flags & RI_FACET_CELL_TRIANGLES) && n == 4 && v) {
        RtFacetSurfaceVertex *first[3] = {v[0], v[1], v[2]};
        RtFacetSurfaceVertex *second[3] = {v[0], v[2], v[3]};
        emit(3, first, s);
        emit(3, second, s);
        return 0;
    }
    emit(n, v, s);
    return 0;
}

RtInt32 RiFacetCellEmit(RtFacetCell *cell) {
    if (!cell || !cell->context) return 0;
    RtFacetContext *c = cell->context;
    RtFacetState *s = RiFacetState();
    g_emit.cell = cell;
    g_emit.context = c;
    g_emit.output = &c->output;
    g_emit.tolerance = s ? s->controls.pointTolerance.value : 1e-10;
    g_emit.shareBits = (cell->flags >> 16) & 0xFu;
    c->currentCell = cell;
    const bool edges = s && s->controls.keepEdges;
    const bool reverse = ((c->options2 & 0x1u) != 0) != ((c->options2 & RI_FACET_OPTION_REVERSE) != 0);
    g_emit.emit = edges ? (reverse ? RiFacetEmitEdgesReverse : RiFacetEmitEdgesForward)
                        : (reverse ? RiFacetEmitReverse : RiFacetEmitForward);
    const RtNat32 mode = (cell->flags & RI_FACET_CELL_TRIANGLES) ? RI_FACET_EMIT_TRIANGLES
                         : (cell->flags & RI_FACET_CELL_QUADS)   ? RI_FACET_EMIT_QUADS
                                                                  : RI_FACET_EMIT_POLYGON;
    const bool culled = (c->criteria.r.flags & RI_FACET_USER_ALT_COVER) != 0;
    auto *face = static_cast<RtSfFace *>(cell->face);
    if (face && face->loops) {
        // A trimmed cell: its leaves are covered inside the trimming loops.
        if (cell->root && RiFacetQuadTreeGetCover(cell->root))
            RiFacetTrimCoverAll(cell->root, mode, RiFacetSurfaceVertexSplit, nullptr, RiFacetEmitPolygon,
                                culled ? RiFacetVertexIsNear : nullptr);
        return 0;
    }
    if (culled) RiFacetQuadTreeEmitCulled(cell->root, mode, g_emit.emit);
    else RiFacetQuadTreeEmit(cell->root, mode, g_emit.emit);
    return 0;
}

RtStatus RiFacetEmitStart(void) {
    if (g_emit.indices) return RI_FACET_REFUSED;
    g_emit = EmitState{};
    g_emit.indices = static_cast<RtInt32 *>(RiAllocate(INDEX_START * sizeof(RtInt32)));
    if (!g_emit.indices) return RI_FACET_NO_MEMORY;
    g_emit.capacity = INDEX_START;
    return 0;
}

RtStatus RiFacetEmitStop(void) {
    if (!g_emit.indices) return RI_FACET_REFUSED;
    RiDeallocate(g_emit.indices);
    g_emit = EmitState{};
    return 0;
}

} // extern "C"
