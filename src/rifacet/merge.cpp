// merge.cpp - welding facets of neighbouring surfaces along a shared edge.
//
// Vertices are joined through their "covert" link: a vertex whose covert
// points to another is represented by that one. Where one side has a sample
// that the other lacks, a vertex interpolated on the other side's facet edge
// is inserted into that facet's vertex ring and represented by the missing
// sample's vertex, so that both sides end as one chain of shared vertices.
// Runs of several consecutive missing samples are handled by letting every
// inserted vertex become the side's current vertex: the next insertion goes
// into the remaining part of the same facet edge.
#include "rifacet/merge.h"

#include <cmath>
#include <cstring>

#include "rifacet/facetint.h"

namespace {

enum : RtPropertyId { P_POLYS = 262, P_VERTS = 266, G_VREFS = 514, G_NEXT = 516, G_NVERTS = 517, G_FLAGS = 523,
                      V_NEXT = 1026, V_COVERT = 1029 };

constexpr RtNat32 POLYGON_GENERAL = 0x200u;
constexpr int CHAIN_LIMIT = 1 << 16; // a covert chain longer than this is a cycle

void *loadPtr(const void *block, RtInt32 offset) {
    void *p = nullptr;
    if (block && offset >= 0) std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
    return p;
}

void storePtr(void *block, RtInt32 offset, void *p) {
    if (block && offset >= 0) std::memcpy(static_cast<char *>(block) + offset, &p, sizeof p);
}

struct Offsets {
    RtInt32 polys = -1, verts = -1, vrefs = -1, polyNext = -1, nverts = -1, flags = -1, vertexNext = -1, covert = -1;
    explicit Offsets(RtContents *c) {
        if (!c) return;
        polys = RiContentsFindOffset(c, P_POLYS);
        verts = RiContentsFindOffset(c, P_VERTS);
        vrefs = RiContentsFindOffset(c, G_VREFS);
        polyNext = RiContentsFindOffset(c, G_NEXT);
        nverts = RiContentsFindOffset(c, G_NVERTS);
        flags = RiContentsFindOffset(c, G_FLAGS);
        vertexNext = RiContentsFindOffset(c, V_NEXT);
        covert = RiContentsFindOffset(c, V_COVERT);
    }
};

void *representative(const Offsets &o, void *v) {
    if (!v || o.covert < 0) return v;
    for (int i = 0; i < CHAIN_LIMIT; ++i) {
        void *c = loadPtr(v, o.covert);
        if (!c || c == v) return v;
        v = c;
    }
    return v;
}

// Joins two vertices: the representative of the first is then represented
// by that of the second.
void weld(const Offsets &o, void *a, void *b) {
    void *ra = representative(o, a), *rb = representative(o, b);
    if (ra && rb && ra != rb) storePtr(ra, o.covert, rb);
}

// Welds a pair of samples; an end of the edge goes to the corner given.
void weldPair(const Offsets &o, const RtFacetMergeSample &a, const RtFacetMergeSample &b, void *corner) {
    if (!a.vertex || !b.vertex) return;
    if (corner && ((a.flags | b.flags) & RI_FACET_VERTEX_EDGE_END)) {
        weld(o, a.vertex, corner);
        weld(o, b.vertex, corner);
        return;
    }
    weld(o, a.vertex, b.vertex);
}

bool sameVertex(const Offsets &o, void *x, void *v, void *rv) { return x == v || representative(o, x) == rv; }

// The reference in the polygon's ring whose vertex is `a` and whose
// successor's is `b`, or whose vertex is `b` and successor's `a` (then
// *reversed is set); null when the polygon has no such edge.
RtGeomReference *edgeIn(const Offsets &o, void *poly, void *a, void *b, bool *reversed) {
    auto *first = static_cast<RtGeomReference *>(loadPtr(poly, o.vrefs));
    if (!first) return nullptr;
    void *ra = representative(o, a), *rb = representative(o, b);
    RtGeomReference *r = first;
    for (int i = 0; i < CHAIN_LIMIT && r && r->next; ++i) {
        if (sameVertex(o, r->entity, a, ra) && sameVertex(o, r->next->entity, b, rb)) {
            *reversed = false;
            return r;
        }
        if (sameVertex(o, r->entity, b, rb) && sameVertex(o, r->next->entity, a, ra)) {
            *reversed = true;
            return r;
        }
        r = r->next;
        if (r == first) break;
    }
    return nullptr;
}

void *findPolygon(const Offsets &o, void *start, void *a, void *b) {
    if (!start || !a || !b || o.polyNext < 0) return start;
    void *p = start;
    for (int i = 0; p; ++i) {
        bool reversed = false;
        if (edgeIn(o, p, a, b, &reversed)) return p;
        p = loadPtr(p, o.polyNext);
        if (p == start || i > (1 << 28)) break;
    }
    return start;
}

void *primitivePtr(RtPrim *prim, RtPropertyId id);

// Inserts into the facet of side `s` holding the edge (current, next) a new
// vertex at fraction f from `current`, represented by `source`; answers it
// (null with *status set when it cannot be made).
void *insertOnEdge(const Offsets &o, RtPrim *prim, void *current, void *next, double f, void *source,
                   RtStatus *status) {
    void *polys = primitivePtr(prim, P_POLYS);
    void *poly = findPolygon(o, polys, current, next);
    bool reversed = false;
    RtGeomReference *at = poly ? edgeIn(o, poly, current, next, &reversed) : nullptr;
    if (!at) return nullptr; // no facet on this edge: nothing to split
    void *w = RiVertexCopy(prim, source);
    if (!w) {
        *status |= RI_FACET_NO_MEMORY;
        return nullptr;
    }
    void *ends[2] = {current, next};
    const RtFloat weights[2] = {(RtFloat)(1.0 - f), (RtFloat)f};
    RiVertexInterpolate(prim, prim->contents, 2, ends, weights, w);
    RtGeomReference *ref = RiVertexReferenceCreate(w);
    if (!ref) {
        RiVertexDestroy(prim, w);
        *status |= RI_FACET_NO_MEMORY;
        return nullptr;
    }
    ref->entity = w;
    ref->next = at->next;
    at->next = ref;
    (void)reversed; // the new vertex lies between the two whichever way the ring runs
    storePtr(w, o.covert, representative(o, source));
    // The vertex joins the primitive's vertex ring after its first vertex.
    void *first = primitivePtr(prim, P_VERTS);
    if (first && o.vertexNext >= 0) {
        void *after = loadPtr(first, o.vertexNext);
        storePtr(w, o.vertexNext, after ? after : first);
        storePtr(first, o.vertexNext, w);
    } else if (o.vertexNext >= 0) {
        storePtr(w, o.vertexNext, w);
    }
    // The polygon is no longer a triangle.
    if (o.flags >= 0) {
        RtNat32 flags = 0;
        std::memcpy(&flags, static_cast<char *>(poly) + o.flags, sizeof flags);
        flags |= POLYGON_GENERAL;
        std::memcpy(static_cast<char *>(poly) + o.flags, &flags, sizeof flags);
    }
    if (o.nverts >= 0) {
        RtInt32 n = 0;
        std::memcpy(&n, static_cast<char *>(poly) + o.nverts, sizeof n);
        ++n;
        std::memcpy(static_cast<char *>(poly) + o.nverts, &n, sizeof n);
    }
    return w;
}

// A pointer-valued property of the primitive itself, or null.
void *primitivePtr(RtPrim *prim, RtPropertyId id) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    void *p = nullptr;
    if (RiPrimitiveGetProperty(prim, id, &d) == 0 && d.u.ptr) std::memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

bool coincide(const RtFacetMergeSample &a, const RtFacetMergeSample &b) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a.P[i] - b.P[i]) > (std::fabs(a.P[i]) + std::fabs(b.P[i]) + 1.0) * 1e-8) return false;
    return true;
}

} // namespace

extern "C" {

void *RiFacetMergeRepresentative(RtPrim *primitive, void *vertex) {
    if (!primitive) return vertex;
    return representative(Offsets(primitive->contents), vertex);
}

void *RiFacetMergeFindPolygon(RtPrim *primitive, void *start, void *a, void *b) {
    if (!primitive) return start;
    return findPolygon(Offsets(primitive->contents), start, a, b);
}

RtStatus RiFacetMergeWeldEdge(RtFacetMergeSide *a, RtFacetMergeSide *b, void *startCorner, void *endCorner) {
    if (!a || !b || !a->primitive || !b->primitive || (a->count && !a->samples) || (b->count && !b->samples))
        return RI_FACET_REFUSED;
    if (a->primitive->contents != b->primitive->contents) return RI_FACET_REFUSED;
    const Offsets o(a->primitive->contents);
    if (o.covert < 0 || o.vrefs < 0) return RI_FACET_REFUSED;
    // A polyline of a single sample has no edge to weld.
    if (a->count < 2 || b->count < 2) return 0;

    RtStatus status = 0;
    RtFacetMergeSide *side[2] = {a, b};
    weldPair(o, a->samples[0], b->samples[0], startCorner);
    // Current vertex and position on each side: both stand at the same
    // point of the edge between steps.
    void *current[2] = {a->samples[0].vertex, b->samples[0].vertex};
    RtNat32 index[2] = {0, 0};
    double t = a->samples[0].t;
    while (index[0] + 1 < a->count && index[1] + 1 < b->count && status == 0) {
        const RtFacetMergeSample &na = a->samples[index[0] + 1];
        const RtFacetMergeSample &nb = b->samples[index[1] + 1];
        const bool last = index[0] + 2 == a->count && index[1] + 2 == b->count;
        if (na.t == nb.t || coincide(na, nb) || last) {
            weldPair(o, na, nb, last ? endCorner : nullptr);
            current[0] = na.vertex, current[1] = nb.vertex;
            ++index[0], ++index[1];
            t = std::fmin(na.t, nb.t);
            continue;
        }
        // The nearer next sample is missing on the other side; a tie takes
        // the second side's.
        const int missing = (na.t - t) < (nb.t - t) ? 0 : 1;
        const int other = 1 - missing;
        const RtFacetMergeSample &s = side[missing]->samples[index[missing] + 1];
        const RtFacetMergeSample &to = side[other]->samples[index[other] + 1];
        const double span = to.t - t;
        double f = span != 0 ? (s.t - t) / span : 0.5;
        if (f < 0) f = 0;
        if (f > 1) f = 1;
        void *w = nullptr;
        if (s.vertex && current[other] && to.vertex)
            w = insertOnEdge(o, side[other]->primitive, current[other], to.vertex, f, s.vertex, &status);
        if (w) current[other] = w;
        current[missing] = s.vertex;
        ++index[missing];
        t = s.t;
    }
    return status;
}

} // extern "C"
