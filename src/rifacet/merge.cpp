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

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/risurf.h"
#include "rifacet/facetdrv.h"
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

// While a list merge runs, the polygon of each vertex pair of its facet
// primitives is looked up here instead of walking every polygon per sample.
struct PairHash {
    size_t operator()(const std::pair<void *, void *> &k) const {
        return std::hash<void *>()(k.first) * 31u ^ std::hash<void *>()(k.second);
    }
};
using EdgeIndex = std::unordered_map<std::pair<void *, void *>, void *, PairHash>;
std::unordered_map<RtPrim *, EdgeIndex> *g_edgeIndex = nullptr;

std::pair<void *, void *> edgeKey(void *a, void *b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// The index of a primitive, made at its first split in the merge.
EdgeIndex *edgeIndexOf(const Offsets &o, RtPrim *prim) {
    if (!g_edgeIndex || !prim) return nullptr;
    auto found = g_edgeIndex->find(prim);
    if (found != g_edgeIndex->end()) return &found->second;
    EdgeIndex &e = (*g_edgeIndex)[prim];
    void *first = loadPtr(prim->block, o.polys);
    size_t guard = 0;
    for (void *p = first; p && o.polyNext >= 0 && guard < (1u << 28); ++guard) {
        auto *r0 = static_cast<RtGeomReference *>(loadPtr(p, o.vrefs));
        for (RtGeomReference *r = r0; r && r->next;) {
            e[edgeKey(r->entity, r->next->entity)] = p;
            r = r->next;
            if (r == r0) break;
        }
        p = loadPtr(p, o.polyNext);
        if (p == first) break;
    }
    return &e;
}

// Inserts into the facet of side `s` holding the edge (current, next) a new
// vertex at fraction f from `current`, represented by `source`; answers it
// (null with *status set when it cannot be made).
void *insertOnEdge(const Offsets &o, RtPrim *prim, void *current, void *next, double f, void *source,
                   RtStatus *status) {
    EdgeIndex *index = edgeIndexOf(o, prim);
    void *poly = nullptr;
    bool reversed = false;
    RtGeomReference *at = nullptr;
    if (index) {
        auto it = index->find(edgeKey(current, next));
        if (it != index->end()) {
            poly = it->second;
            at = edgeIn(o, poly, current, next, &reversed);
        }
    }
    if (!at) {
        poly = findPolygon(o, primitivePtr(prim, P_POLYS), current, next);
        at = poly ? edgeIn(o, poly, current, next, &reversed) : nullptr;
    }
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
    if (index) {
        (*index)[edgeKey(current, w)] = poly;
        (*index)[edgeKey(w, next)] = poly;
    }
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

// Whether a facet of the primitive has an edge between the two vertices.
bool joined(const Offsets &o, RtPrim *prim, void *a, void *b) {
    if (!a || !b) return false;
    bool reversed = false;
    if (EdgeIndex *index = edgeIndexOf(o, prim)) {
        auto it = index->find(edgeKey(a, b));
        return it != index->end() && edgeIn(o, it->second, a, b, &reversed);
    }
    void *poly = findPolygon(o, primitivePtr(prim, P_POLYS), a, b);
    return poly && edgeIn(o, poly, a, b, &reversed);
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
        // A facet point at the same place as the sample before or after it
        // on its side (the covering may put one beside the entry of a model
        // vertex) is that point: it is welded there and passed, so that the
        // other side gets no copy of it. A side's last sample is never passed,
        // nor a point that a facet edge joins to the sample it coincides
        // with: welding the two would fold that facet onto itself.
        bool passed = false;
        for (int k = 0; k < 2; ++k) {
            const RtFacetMergeSample *x = side[k]->samples;
            const RtNat32 i = index[k];
            if (i + 2 >= side[k]->count) continue;
            const bool before = coincide(x[i + 1], x[i]);
            if (!before && !coincide(x[i + 1], x[i + 2])) continue;
            void *there = before ? current[k] : x[i + 2].vertex;
            if (joined(o, side[k]->primitive, x[i + 1].vertex, there)) continue;
            if (x[i + 1].vertex) weld(o, x[i + 1].vertex, there);
            ++index[k];
            passed = true;
        }
        if (passed) continue;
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

// ---- Merging the facets of a list of surfaces --------------------------------
//
// Every surface of the list with facets takes part. In copy form each facet
// primitive is copied first and the copy is welded and consumed, so that the
// surfaces' own facets are never touched. Shared model edges are welded once
// per call: a face edge's polyline carries the stamp of the last call that
// welded it. Corner vertices of model vertices live only as long as the
// call, so that a later call never meets vertices of an earlier result.

namespace {

RtNat32 g_mergeStamp = 0;

bool isSurfacePrim(RtPrim *p) { return p && (p->flags & RI_PRIM_TYPE_MASK) == RI_PRIM_SURFACE; }

RtPrim *facetsOf(RtPrim *surface) {
    return static_cast<RtPrim *>(RiFacetPropertyPointer(surface, RI_FACET_PROP_FACETS));
}

RtSfFace *faceRecord(RtPrim *surface) {
    return static_cast<RtSfFace *>(RiFacetPropertyPointer(surface, RI_SURF_PROP_FACE_LOOP));
}

struct Member {
    RtPrim *surface;
    RtPrim *facets; // the surface's own facet primitive
    RtPrim *work;   // what is welded and moved: the facets, or their copy
};

struct Corner {
    void *vertex;
    RtDouble P[3];
};

struct MergeCall {
    bool copy = false;
    RtNat32 stamp = 0;
    RtStatus status = 0;
    std::vector<Member> members;
    std::unordered_map<RtPrim *, size_t> memberOf;  // surface -> index
    std::unordered_map<void *, void *> copyOf;      // copy form: facet vertex -> its copy
    std::unordered_map<RtSfVertex *, Corner> corners;
    // Per surface: the loop segments at which some face edge has an entry.
    std::unordered_map<RtPrim *, std::unordered_set<RtSegment *>> entrySegments;
    // Loop points at model vertices that no facet of their face used: the
    // vertex the merge put into the facet edge passing over each.
    std::unordered_map<RtFacetSurfaceVertex *, void *> endVertices;
};

// The vertices of a circular vertex list, in ring order.
std::vector<void *> ringVertices(const Offsets &o, RtPrim *prim) {
    std::vector<void *> out;
    void *first = loadPtr(prim->block, o.verts);
    for (void *v = first; v && o.vertexNext >= 0 && out.size() < (1u << 28);) {
        out.push_back(v);
        v = loadPtr(v, o.vertexNext);
        if (v == first) break;
    }
    return out;
}

std::vector<void *> ringPolygons(const Offsets &o, RtPrim *prim) {
    std::vector<void *> out;
    void *first = loadPtr(prim->block, o.polys);
    for (void *p = first; p && o.polyNext >= 0 && out.size() < (1u << 28);) {
        out.push_back(p);
        p = loadPtr(p, o.polyNext);
        if (p == first) break;
    }
    return out;
}

// The kernel vertex a surface vertex was emitted as (following the surface
// vertices that stand for it), in the member's working primitive.
void *kernelVertexOf(MergeCall &m, RtFacetSurfaceVertex *sv) {
    if (sv && !m.endVertices.empty()) {
        auto it = m.endVertices.find(sv);
        if (it != m.endVertices.end()) return it->second;
    }
    for (int i = 0; sv && !sv->vertex && sv->share && i < 64; ++i) sv = sv->share;
    if (!sv || !sv->vertex) return nullptr;
    if (!m.copy) return sv->vertex;
    auto it = m.copyOf.find(sv->vertex);
    return it == m.copyOf.end() ? nullptr : it->second;
}

// The loop segments of a surface at which an entry of any of its face
// edges stands, gathered at the first call for the surface.
const std::unordered_set<RtSegment *> &entrySegmentsOf(MergeCall &m, RtPrim *surface) {
    auto found = m.entrySegments.find(surface);
    if (found != m.entrySegments.end()) return found->second;
    std::unordered_set<RtSegment *> &out = m.entrySegments[surface];
    RtSfFace *record = faceRecord(surface);
    for (RtFaceLoop *loop = record ? record->loops : nullptr; loop; loop = loop->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
        int guard = 0;
        for (RtFaceEdge *e = first; e && guard < (1 << 20); ++guard) {
            auto *l = static_cast<RtFacetEdgeUVList *>(e->word);
            size_t n = 0;
            for (RtFacetEdgeUV *q = l ? l->first : nullptr; q && n < (1u << 22); q = q->next, ++n) {
                if (q->segment) out.insert(q->segment);
                if (q == l->last) break;
            }
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
    }
    return out;
}

// The segments strictly between entry a's and entry b's, following a's
// chain; false (nothing) when the chain does not reach b's segment without
// leaving the box round the two entries or passing the segment of another
// entry (it runs the other way: round the rest of the loop, which may lie
// wholly inside the box, as beside a seam spanning the surface).
bool stretchBetween(const RtFacetEdgeUV *a, const RtFacetEdgeUV *b, const std::unordered_set<RtSegment *> &stops,
                    std::vector<RtSegment *> &out) {
    out.clear();
    const double du = std::fabs(b->u - a->u), dv = std::fabs(b->v - a->v);
    const double slack = 0.25 * std::max(du, dv) + 1e-12;
    const double umin = std::min(a->u, b->u) - slack, umax = std::max(a->u, b->u) + slack;
    const double vmin = std::min(a->v, b->v) - slack, vmax = std::max(a->v, b->v) + slack;
    for (RtSegment *s = a->segment->next; s; s = s->next) {
        if (s == b->segment) return true;
        if (s == a->segment || stops.count(s) || out.size() >= (1u << 20) || s->x < umin || s->x > umax || s->y < vmin || s->y > vmax) {
            out.clear();
            return false;
        }
        out.push_back(s);
    }
    out.clear();
    return false;
}

// The samples of a face edge's polyline in increasing model-edge parameter:
// its entries at their shared points, and the facet points its segment
// chain passes between them at positions interpolated by parameter-space
// distance.
std::vector<RtFacetMergeSample> edgeSamples(MergeCall &m, RtFacetEdgeUVList *list,
                                            const std::unordered_set<RtSegment *> &stops) {
    std::vector<RtFacetMergeSample> out;
    if (!list || !list->first) return out;
    struct Raw {
        RtFacetSurfaceVertex *sv;
        RtDouble u, v;
        RtFacetEdgeUV *entry; // null between entries
    };
    std::vector<Raw> raw;
    const size_t limit = 1u << 22;
    for (RtFacetEdgeUV *e = list->first; e && raw.size() < limit; e = e->next) {
        RtFacetEdgeUV *next = (e == list->last) ? nullptr : e->next;
        raw.push_back({e->segment ? static_cast<RtFacetSurfaceVertex *>(e->segment->data) : nullptr, e->u, e->v, e});
        if (next && e->segment && next->segment) {
            // The loop runs along the face edge or against it: the points
            // between two entries follow one entry's segment up to the
            // other's, staying near the stretch between them.
            std::vector<RtSegment *> between;
            if (!stretchBetween(e, next, stops, between) && stretchBetween(next, e, stops, between))
                std::reverse(between.begin(), between.end());
            for (RtSegment *s : between) {
                if (raw.size() >= limit) break;
                raw.push_back({static_cast<RtFacetSurfaceVertex *>(s->data), s->x, s->y, nullptr});
            }
        }
        if (!next) break;
    }
    // Parameters: entries carry their point's, points between two entries
    // are placed by distance in the parameter plane.
    std::vector<RtDouble> t(raw.size(), 0.0);
    size_t prev = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (!raw[i].entry) continue;
        t[i] = raw[i].entry->point ? raw[i].entry->point->t : 0.0;
        if (i > prev + 1) {
            const double du = raw[i].u - raw[prev].u, dv = raw[i].v - raw[prev].v;
            const double len = std::sqrt(du * du + dv * dv);
            for (size_t k = prev + 1; k < i; ++k) {
                const double a = std::hypot(raw[k].u - raw[prev].u, raw[k].v - raw[prev].v);
                t[k] = t[prev] + (len > 0 ? a / len : 0.5) * (t[i] - t[prev]);
            }
        }
        prev = i;
    }
    raw.resize(prev + 1); // points after the last entry lead nowhere
    t.resize(prev + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        RtFacetMergeSample s{};
        s.vertex = kernelVertexOf(m, raw[i].sv);
        if (raw[i].entry && raw[i].entry->point) std::memcpy(s.P, raw[i].entry->point->P, sizeof s.P);
        else if (raw[i].sv) std::memcpy(s.P, raw[i].sv->P, sizeof s.P);
        s.t = t[i];
        s.flags = raw[i].sv ? raw[i].sv->flags : 0;
        out.push_back(s);
    }
    if (out.size() >= 2 && out.front().t > out.back().t) std::reverse(out.begin(), out.end());
    // A point of the model edge's polyline that no facet of this face uses
    // (a coarser face passes over the points a finer neighbour put on the
    // shared edge) has no kernel vertex: it is no sample of this side, and
    // the neighbour's vertex there is inserted into this side's facet edge
    // instead. The ends stay: they are the edge's corners.
    if (out.size() > 2)
        out.erase(std::remove_if(out.begin() + 1, out.end() - 1,
                                 [](const RtFacetMergeSample &s) { return s.vertex == nullptr; }),
                  out.end() - 1);
    if (!out.empty()) {
        out.front().flags |= RI_FACET_VERTEX_EDGE_END;
        out.back().flags |= RI_FACET_VERTEX_EDGE_END;
    }
    return out;
}

bool samePoint(const RtDouble a[3], const RtDouble b[3]) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > (std::fabs(a[i]) + std::fabs(b[i]) + 1.0) * 1e-8) return false;
    return true;
}

// The nearest loop point that a facet uses next to the segment: after it
// along the loop, or (before) the last one met on the way round the loop
// back to it. Null when there is none.
RtFacetSurfaceVertex *usedBeyond(MergeCall &m, RtSegment *from, bool after) {
    RtFacetSurfaceVertex *found = nullptr;
    size_t guard = 0;
    for (RtSegment *s = from ? from->next : nullptr; s && guard < (1u << 22); s = s->next, ++guard) {
        if (s == from) return found;
        auto *sv = static_cast<RtFacetSurfaceVertex *>(s->data);
        if (sv && kernelVertexOf(m, sv)) {
            if (after) return sv;
            found = sv;
        }
    }
    return nullptr; // not round the loop: no way back to the point before
}

double distance3(const RtDouble a[3], const RtDouble b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// An end of one side's polyline that no facet of its face uses: the face's
// facets pass over the model vertex there (its loop runs along the side of
// an inside leaf, whose corners stand on either side of the vertex). A
// vertex represented by `source`, the other side's end, is put into the
// facet edge that passes over it, and stands for the loop point from then
// on, so that the face's other edge at that model vertex finds it too.
void fillSkippedEnd(MergeCall &m, const Offsets &o, const Member &s, RtFacetEdgeUVList *list,
                    std::vector<RtFacetMergeSample> &x, bool back, void *source) {
    if (x.size() < 2 || !source || !list || !list->first || !list->last) return;
    RtFacetMergeSample &end = back ? x.back() : x.front();
    const RtFacetMergeSample &near = back ? x[x.size() - 2] : x[1];
    if (end.vertex || !near.vertex) return;
    // The list runs along the model edge, the samples by increasing parameter.
    const bool reversed = list->first->point && list->last->point && list->first->point->t > list->last->point->t;
    RtFacetEdgeUV *entry = back != reversed ? list->last : list->first;
    auto *sv = entry->segment ? static_cast<RtFacetSurfaceVertex *>(entry->segment->data) : nullptr;
    if (!sv) return;
    // A vertex the facets use at the model vertex's point (another image
    // of it, as across a seam) is the end itself.
    if (samePoint(near.P, end.P)) {
        end.vertex = m.endVertices[sv] = near.vertex;
        if (x.size() > 2) x.erase(back ? x.end() - 2 : x.begin() + 1);
        return;
    }
    // The loop runs along the model edge or against it (a face edge against
    // its model edge, a left-handed surface): of the used points next to
    // the end along the loop, the one beyond is not the edge's own.
    RtFacetSurfaceVertex *ahead = usedBeyond(m, entry->segment, true), *behind = usedBeyond(m, entry->segment, false);
    RtFacetSurfaceVertex *far = entry == list->last ? ahead : behind;
    if (ahead && kernelVertexOf(m, ahead) == near.vertex) far = behind;
    else if (behind && kernelVertexOf(m, behind) == near.vertex) far = ahead;
    void *farVertex = far ? kernelVertexOf(m, far) : nullptr;
    if (!farVertex || farVertex == near.vertex) return;
    if (samePoint(far->P, end.P)) {
        end.vertex = m.endVertices[sv] = farVertex;
        return;
    }
    const double dn = distance3(near.P, end.P), df = distance3(end.P, far->P);
    const double f = dn + df > 0 ? dn / (dn + df) : 0.5;
    RtStatus st = 0;
    void *w = insertOnEdge(o, s.work, near.vertex, farVertex, f, source, &st);
    m.status |= st;
    if (!w) return;
    m.endVertices[sv] = w;
    end.vertex = w;
}

// The vertex every surface meeting at a model vertex welds to there: the
// first one offered, as long as the model vertex stays at its point.
void *cornerFor(MergeCall &m, const Offsets &o, RtSfVertex *mv, const RtFacetMergeSample &offer) {
    if (!mv || !offer.vertex) return nullptr;
    auto it = m.corners.find(mv);
    if (it == m.corners.end()) {
        Corner c{representative(o, offer.vertex), {offer.P[0], offer.P[1], offer.P[2]}};
        m.corners.emplace(mv, c);
        return c.vertex;
    }
    return samePoint(it->second.P, offer.P) ? it->second.vertex : nullptr;
}

void weldShared(MergeCall &m, const Offsets &o, RtFaceEdge *e1, const Member &s1, RtFaceEdge *e2, const Member &s2) {
    auto *l1 = static_cast<RtFacetEdgeUVList *>(e1->word);
    auto *l2 = static_cast<RtFacetEdgeUVList *>(e2->word);
    std::vector<RtFacetMergeSample> a = edgeSamples(m, l1, entrySegmentsOf(m, s1.surface));
    std::vector<RtFacetMergeSample> b = edgeSamples(m, l2, entrySegmentsOf(m, s2.surface));
    if (a.size() < 2 || b.size() < 2) return;
    // The two polylines stand for the same model edge: their ends agree.
    if (!samePoint(a.front().P, b.front().P) || !samePoint(a.back().P, b.back().P)) return;
    for (bool back : {false, true}) {
        fillSkippedEnd(m, o, s1, l1, a, back, back ? b.back().vertex : b.front().vertex);
        fillSkippedEnd(m, o, s2, l2, b, back, back ? a.back().vertex : a.front().vertex);
    }
    RtSfEdge *model = e1->link ? e1->link->edge : nullptr;
    RtSfVertex *startVertex = model ? model->start : nullptr, *endVertex = model ? model->end : nullptr;
    // Which model vertex lies at the low-parameter end.
    auto *points = model ? static_cast<RtFacetEdgePointList *>(model->word) : nullptr;
    if (points && points->first && !samePoint(points->first->P, b.front().P)) std::swap(startVertex, endVertex);
    void *startCorner = cornerFor(m, o, startVertex, b.front());
    void *endCorner = cornerFor(m, o, endVertex, b.back());
    RtFacetMergeSide sa{s1.work, a.data(), (RtNat32)a.size()};
    RtFacetMergeSide sb{s2.work, b.data(), (RtNat32)b.size()};
    RtStatus st = RiFacetMergeWeldEdge(&sa, &sb, startCorner, endCorner);
    if (st & RI_FACET_NO_MEMORY) m.status |= RI_FACET_NO_MEMORY;
}

void weldMember(MergeCall &m, const Offsets &o, const Member &s) {
    RtSfFace *record = faceRecord(s.surface);
    if (!record) return;
    for (RtFaceLoop *loop = record->loops; loop && !(m.status & 0x20000000u); loop = loop->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
        int guard = 0;
        for (RtFaceEdge *e = first; e && guard < (1 << 20); ++guard) {
            auto *l1 = static_cast<RtFacetEdgeUVList *>(e->word);
            RtFaceEdge *partner = (e->link && e->link->edge) ? RiFaceEdgeGetPartner(e) : nullptr;
            auto *l2 = partner ? static_cast<RtFacetEdgeUVList *>(partner->word) : nullptr;
            if (l1 && l2 && l1 != l2 && l1->mergeStamp != m.stamp && l2->mergeStamp != m.stamp) {
                // Only partners that take part: welding into facets that are
                // not merged would leave them pointing into the result.
                auto it = m.memberOf.find(RiSfEntityGetPrimitive(partner));
                if (it != m.memberOf.end()) {
                    weldShared(m, o, e, s, partner, m.members[it->second]);
                    l1->mergeStamp = l2->mergeStamp = m.stamp;
                }
            }
            if (m.status & 0x20000000u) break;
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
    }
}

// Splices a circular list (through the link at `next`) into another one.
void spliceRing(void *&into, void *ring, RtInt32 next) {
    if (!ring || next < 0) return;
    if (!into) {
        into = ring;
        return;
    }
    void *a = loadPtr(into, next), *b = loadPtr(ring, next);
    storePtr(into, next, b);
    storePtr(ring, next, a);
}

} // namespace

extern "C" {

RtPrim *RiPrimitiveMergeFacets(RtGeomReference *list, RtNat32 copy) {
    if (!list) return nullptr;
    MergeCall m;
    m.copy = copy != 0;
    m.stamp = ++g_mergeStamp;
    if (m.stamp == 0) m.stamp = ++g_mergeStamp; // 0 marks a polyline never welded

    // The members: surfaces with facets of the first one's contents.
    RtContents *contents = nullptr;
    RtPrimFlag flags = 0;
    int guard = 0;
    for (RtGeomReference *r = list; r && guard < (1 << 24); ++guard) {
        auto *p = static_cast<RtPrim *>(r->entity);
        RtPrim *f = isSurfacePrim(p) ? facetsOf(p) : nullptr;
        if (f && !m.memberOf.count(p)) {
            if (!contents && Offsets(f->contents).covert >= 0) {
                contents = f->contents;
                flags = f->flags & ~RtPrimFlag(0x200u | 0x400u | 0x1000u | 0x2000u);
            }
            if (contents && f->contents == contents) {
                m.memberOf[p] = m.members.size();
                m.members.push_back({p, f, f});
            }
        }
        r = r->next;
        if (r == list) break;
    }
    if (!contents) return nullptr;
    const Offsets o(contents);
    if (o.polys < 0 || o.verts < 0 || o.polyNext < 0 || o.vertexNext < 0) return nullptr;
    RtPrim *merged = RiPrimitiveCreate(contents, flags & RI_PRIM_TYPE_MASK);
    if (!merged) return nullptr;
    merged->flags = flags;

    // Copy form: every member is welded in a copy of its facets.
    if (m.copy) {
        size_t kept = 0;
        for (size_t i = 0; i < m.members.size(); ++i) {
            Member s = m.members[i];
            RtPrim *c = m.status ? nullptr : RiPrimitiveCopy(s.facets, nullptr);
            if (!c) {
                m.status |= RI_FACET_NO_MEMORY;
                break;
            }
            // The copy keeps the order of polygons and of their vertex rings.
            const std::vector<void *> from = ringPolygons(o, s.facets), to = ringPolygons(o, c);
            for (size_t k = 0; k < from.size() && k < to.size(); ++k) {
                auto *r0 = static_cast<RtGeomReference *>(loadPtr(from[k], o.vrefs));
                auto *r1 = static_cast<RtGeomReference *>(loadPtr(to[k], o.vrefs));
                for (RtGeomReference *x = r0, *y = r1; x && y;) {
                    m.copyOf[x->entity] = y->entity;
                    x = x->next, y = y->next;
                    if (x == r0 || y == r1) break;
                }
            }
            s.work = c;
            m.members[kept++] = s;
        }
        m.members.resize(kept);
        m.memberOf.clear();
        for (size_t i = 0; i < m.members.size(); ++i) m.memberOf[m.members[i].surface] = i;
    }

    // The polygon of every edge of a member's facets, for the splits.
    std::unordered_map<RtPrim *, EdgeIndex> index;
    g_edgeIndex = &index;
    for (const Member &s : m.members) {
        if (m.status & 0x20000000u) break;
        weldMember(m, o, s);
    }
    g_edgeIndex = nullptr;

    // Hand everything to the merged primitive: covert links point straight
    // at their representatives, rings are spliced, the members emptied.
    void *polys = nullptr, *verts = nullptr;
    for (const Member &s : m.members) {
        // Copy form: the copied polygons refer to the representatives
        // themselves, so that two neighbours' facets share the vertices of
        // their common edge outright and not only through covert links.
        if (m.copy)
            for (void *p : ringPolygons(o, s.work)) {
                auto *r0 = static_cast<RtGeomReference *>(loadPtr(p, o.vrefs));
                for (RtGeomReference *r = r0; r;) {
                    r->entity = representative(o, r->entity);
                    r = r->next;
                    if (r == r0) break;
                }
            }
        for (void *v : ringVertices(o, s.work)) {
            void *r = representative(o, v);
            if (r != v) storePtr(v, o.covert, r);
        }
        spliceRing(polys, loadPtr(s.work->block, o.polys), o.polyNext);
        spliceRing(verts, loadPtr(s.work->block, o.verts), o.vertexNext);
        storePtr(s.work->block, o.polys, nullptr);
        storePtr(s.work->block, o.verts, nullptr);
        if (m.copy) {
            RiPrimitiveDestroy(s.work);
        } else {
            RiFacetSurfaceRelease(faceRecord(s.surface), s.facets);
            s.facets->flags &= ~RtPrimFlag(RI_PRIM_NO_DESTROY);
            RiPrimitiveDestroy(s.facets);
            RiFacetPropertySetPointer(s.surface, RI_FACET_PROP_FACETS, nullptr);
        }
    }
    storePtr(merged->block, o.polys, polys);
    storePtr(merged->block, o.verts, verts);
    // Derived properties are worked out again by the geometry module, in one
    // walk over the polygon ring.
    static const RtPropertyId derived[] = {RI_POLY_PREV, RI_POLY_PRIM, RI_POLY_VREFSCLIP, RI_POLY_NVERTS, RI_POLY_PLANE};
    for (void *p = polys; p;) {
        for (RtPropertyId id : derived) RiPolygonResetProperty(merged, p, id);
        p = loadPtr(p, o.polyNext);
        if (p == polys) break;
    }
    for (RtPropertyId id : {RI_PROP_NPOLYS, RI_PROP_NEDGES, RI_PROP_NVERTS}) RiPrimitiveResetProperty(merged, id);
    return merged;
}

} // extern "C"
