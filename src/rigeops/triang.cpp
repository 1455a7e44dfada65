// triang.cpp - the mesh topology of a primitive, triangulation of polygon
// and mesh primitives through the ear clipper, splitting of long edges,
// edge swapping towards larger smallest angles, longest-edge refinement,
// hierarchical triangulation and execute 0x160001.
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "rigeops/meshint.h"
#include "rigeops/segint.h"
#include "rigeops/topology.h"

// Edges by their two vertices (either order): each key holds a chain of the
// edges joining the two, oldest first, linked through sameEnds.
struct MeshEdgeIndex {
    // The two addresses come in already ordered by key(), so the hash need not be symmetric. The
    // shifts and the multiplier spread pointer bits that aligned addresses leave equal.
    struct Hash {
        size_t operator()(const std::pair<void *, void *> &k) const {
            const auto a = reinterpret_cast<uintptr_t>(k.first), b = reinterpret_cast<uintptr_t>(k.second);
            return std::hash<uintptr_t>()(a * 0x9E3779B97F4A7C15ull ^ (b + (a << 6) + (a >> 2)));
        }
    };
    // Each value is the head of a sameEnds chain, which is the edge with the lowest serial among
    // those joining the two vertices.
    std::unordered_map<std::pair<void *, void *>, RtMeshEdge *, Hash> map;
    // The lower address goes first, so an edge from a to b and one from b to a share one entry.
    static std::pair<void *, void *> key(void *a, void *b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }
    // Inserts by serial rather than at the end, because swapping and splitting put old edges back
    // under new vertices. With serials 2 and 9 in the chain, re-adding 5 gives 2, 5, 9, and find()
    // still answers the oldest.
    void add(RtMeshEdge *e) {
        RtMeshEdge *&head = map[key(e->v0, e->v1)];
        RtMeshEdge **link = &head;
        while (*link && (*link)->serial < e->serial) link = &(*link)->sameEnds;
        e->sameEnds = *link;
        *link = e;
    }
    // The key comes from the edge's present v0 and v1, so this has to run before either is
    // changed; afterwards the edge would be looked for in the wrong chain. An unknown key changes
    // nothing.
    void remove(RtMeshEdge *e) {
        auto it = map.find(key(e->v0, e->v1));
        if (it == map.end()) return;
        for (RtMeshEdge **link = &it->second; *link; link = &(*link)->sameEnds)
            if (*link == e) {
                *link = e->sameEnds;
                break;
            }
        e->sameEnds = nullptr;
        // An emptied chain loses its entry, so a pair without edges is simply missing from the
        // map.
        if (!it->second) map.erase(it);
    }
    // Answers the chain's head in whichever direction it runs; the caller compares v0 and v1 to
    // learn the direction. Younger edges between the same vertices are reached through sameEnds.
    RtMeshEdge *find(void *a, void *b) const {
        auto it = map.find(key(a, b));
        return it == map.end() ? nullptr : it->second;
    }
};

namespace {

constexpr RtControlId FL_TOPOLOGY = 0x16000Bu, FL_FACES = 0x16000Cu, FL_EDGES = 0x16000Du, FL_USES = 0x16000Eu;
constexpr RtStatus ERR_MAKE = 0x40000002u;
constexpr RtStatus ERR_MEMORY = 0x40000006u;
constexpr RtPrimFlag TRIANGULATED = 0x80u;
// Cosine of a tenth of a degree: two faces whose normals differ by more than that are not treated
// as coplanar, and the edge between them is not swapped.
constexpr double NORMALS_COSINE = 0.9999984769132877;

// Bits of TopologyState::phase, which tell RiPrimitiveTriangulate what to do around one run: flag
// the primitive as triangulated, start from the kept topology, keep the topology for the next run,
// or free it.
constexpr RtNat32 PHASE_MARK = 1, PHASE_REUSE = 2, PHASE_KEEP = 4, PHASE_DESTROY = 8;
// PHASE_MARK and PHASE_DESTROY together (1 + 8): a run on its own marks the primitive and leaves
// no topology behind.
constexpr RtNat32 PHASE_IDLE = 9;

// Shared state of the whole area: the free lists the records come from, plus the topology in work.
// RiPrimitiveTriangulate sets current at its start and clears it at its end, while kept carries a
// topology from one hierarchical level to the next. Both may point at the same topology, which is
// why geopsTopologyDestroy clears both.
struct TopologyState {
    RtFreeList *topologies = nullptr, *faces = nullptr, *edges = nullptr, *uses = nullptr;
    RtNat32 phase = PHASE_IDLE;
    RtMeshTopology *kept = nullptr;    // between hierarchical levels
    RtMeshTopology *current = nullptr; // the one the triangle callbacks extend
    // Source number stamped on the faces made from the polygon in work. Triangles cut from one
    // polygon share it, and this is how RI_EDGE_SWAP_NEW recognises an edge inside a source
    // polygon.
    RtNat32 polygonCounter = 0;
    // Set when geopsTopologyCreate removes the primitive's own edges; the next
    // geopsTopologyDestroy clears it and resets the edge property.
    bool edgesDropped = false;
    bool started = false;
};
TopologyState g_topo;

// A negative answer means the contents lack the property; callers test for that before using the
// offset.
RtInt32 offsetIn(RtPrim *prim, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(prim), id); }

// The stored pointer is the last reference of a circular ring, so the polygon's first vertex is at
// ->next.
RtGeomReference *vrefsOf(const RtMeshTopology *t, void *poly) {
    return static_cast<RtGeomReference *>(geopsLoadPtr(poly, t->vrefsOffset));
}

void *firstPolygon(RtPrim *prim) {
    const RtInt32 o = offsetIn(prim, RI_PROP_POLYS);
    return o >= 0 ? geopsLoadPtr(prim->block, o) : nullptr;
}

// Takes a snapshot of the list, because callers relink and destroy polygons while they go through
// it. The walk ends at a null link or on returning to the first polygon, so it copes with open and
// circular lists; without a "next" property just the first polygon is answered.
std::vector<void *> polygonsOf(RtPrim *prim) {
    std::vector<void *> out;
    void *first = firstPolygon(prim);
    const RtInt32 no = offsetIn(prim, RI_POLY_NEXT);
    for (void *p = first; p;) {
        out.push_back(p);
        if (no < 0) break;
        p = geopsLoadPtr(p, no);
        if (p == first) break;
    }
    return out;
}

double distance(const RtMeshTopology *t, void *a, void *b) {
    double pa[3], pb[3];
    geopsVertexWorld(t, a, pa);
    geopsVertexWorld(t, b, pb);
    return std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]) +
                     (pa[2] - pb[2]) * (pa[2] - pb[2]));
}

// Creates an edge from a to b, appends it to the ring and enters it in the index. Both face slots
// stay null for the caller to fill, and the direction matters: the face put in f0 must run from a
// to b. Null when the free list gives no record, with the topology unchanged.
RtMeshEdge *newEdge(RtMeshTopology *t, void *a, void *b) {
    auto *e = static_cast<RtMeshEdge *>(RiFreeListAllocate(g_topo.edges));
    if (!e) return nullptr;
    *e = RtMeshEdge{};
    e->v0 = a;
    e->v1 = b;
    e->length = distance(t, a, b);
    e->serial = t->serial++;
    if (t->edges) {
        // t->edges points at the newest edge and its next at the oldest, so appending takes one
        // step and the ring still reads in creation order.
        e->next = t->edges->next;
        t->edges->next = e;
    } else {
        e->next = e;
    }
    t->edges = e;
    t->index->add(e);
    return e;
}

// Appends a use of edge e to face f's ring.
bool addUse(RtMeshFace *f, RtMeshEdge *e, RtMeshEdgeUse *&last) {
    auto *u = static_cast<RtMeshEdgeUse *>(RiFreeListAllocate(g_topo.uses));
    if (!u) return false;
    u->edge = e;
    // The caller passes last as null to begin a ring; the first use then becomes f->uses and later
    // ones follow in call order.
    if (last) {
        u->next = last->next;
        last->next = u;
    } else {
        u->next = u;
        f->uses = u;
    }
    last = u;
    return true;
}

// Frees the ring but leaves the edges' f0 and f1 alone; callers that need those cleared do it
// themselves. The successor is read before the record goes back, and f->uses keeps its value until
// the end because it marks where to stop.
void freeUses(RtMeshFace *f) {
    if (!f->uses) return;
    RtMeshEdgeUse *u = f->uses;
    do {
        RtMeshEdgeUse *n = u->next;
        RiFreeListDeallocate(g_topo.uses, u);
        u = n;
    } while (u != f->uses);
    f->uses = nullptr;
}

// Links poly as the last of the circular output ring. This overwrites its "next", so the old
// polygon list cannot be followed through it any more. The count also grows for polygons passed
// through whole, not just for new triangles.
void appendOutput(RtMeshTopology *t, void *poly) {
    const RtInt32 no = t->nextOffset, po = t->prevOffset;
    void *tail = t->outputTail;
    if (tail) {
        // The tail's next is the ring's first polygon; it has to be read before the tail is
        // relinked to poly.
        void *head = geopsLoadPtr(tail, no);
        geopsStorePtr(poly, no, head);
        geopsStorePtr(tail, no, poly);
        if (po >= 0) {
            geopsStorePtr(poly, po, tail);
            geopsStorePtr(head, po, poly);
        }
    } else {
        geopsStorePtr(poly, no, poly);
        if (po >= 0) geopsStorePtr(poly, po, poly);
    }
    t->outputTail = poly;
    ++t->outputCount;
}

// ---- Triangles from the ear clipper ----
struct TriangleSink {
    RtMeshTopology *topo;
    // True when the output is also registered as faces and edges, which swapping, refinement and
    // keeping a topology need.
    bool build;
    RtMeshingTriPropertiesFunc triProperties;
    RtStatus status = 0;
};

// Creates one output triangle from three vertices. The polygon joins the output ring and the
// topology only after its references and properties are in place, so a failure up to then can
// destroy it without unlinking it from anything.
RtStatus makeTriangle(TriangleSink *sink, void *v0, void *v1, void *v2) {
    RtMeshTopology *t = sink->topo;
    RtPrim *prim = t->prim;
    if (!v0 || !v1 || !v2) return 16;
    void *poly = RiPolygonCreate(prim);
    if (!poly) return ERR_MAKE;
    RtGeomReference *ring = nullptr;
    for (void *v : {v0, v1, v2}) {
        RtGeomReference *r = RiVertexReferenceCreate(v);
        if (!r) {
            // The ring is not attached to the polygon yet, so it has to be destroyed separately
            // here.
            if (ring) RiVertexReferenceDestroy(prim, ring, 0);
            RiPolygonDestroy(prim, poly);
            return ERR_MAKE;
        }
        ring = RiVertexReferenceAppend(ring, r);
    }
    geopsStorePtr(poly, t->vrefsOffset, ring);
    if (RtStatus st = sink->triProperties(prim, poly)) {
        RiPolygonDestroy(prim, poly);
        return st;
    }
    appendOutput(t, poly);
    // The triangle takes the number of the polygon it was cut from, limited to the low 24 bits,
    // with the flag that tells it from a polygon kept as it was.
    if (sink->build) return geopsTopologyAddFace(t, poly, (g_topo.polygonCounter & MESH_FACE_SOURCE) | MESH_FACE_MADE, nullptr);
    return 0;
}

// The clipper's triangles are gathered first, so that a polygon the
// clipper cannot finish is kept whole instead of losing a part.
struct Gathered {
    std::vector<void *> vertices;
};
// Stores the corners as consecutive triples; triangulatePolygon reads them back three at a time.
RtStatus gather(void *user, void *a, void *b, void *c) {
    auto *g = static_cast<Gathered *>(user);
    g->vertices.insert(g->vertices.end(), {a, b, c});
    return 0;
}

// Drops a vertex whose world position equals that of its predecessor to within 1e-15 on each axis.
// The first comparison is last against first, so a repeat across the ring's closure is found too.
// The loop makes one comparison per original reference and stops early if a single reference
// remains.
void removeRepeatedVertices(RtMeshTopology *t, void *poly) {
    RtGeomReference *last = vrefsOf(t, poly);
    if (!last) return;
    RtGeomReference *prev = last, *r = last->next;
    size_t n = 1;
    for (RtGeomReference *q = last->next; q != last; q = q->next) ++n;
    for (size_t i = 0; i < n && prev->next != prev; ++i) {
        r = prev->next;
        double a[3], b[3];
        geopsVertexWorld(t, prev->entity, a);
        geopsVertexWorld(t, r->entity, b);
        if (r != prev && std::fabs(a[0] - b[0]) <= 1e-15 && std::fabs(a[1] - b[1]) <= 1e-15 &&
            std::fabs(a[2] - b[2]) <= 1e-15) {
            // prev stays where it is after a removal, so a run of repeats collapses onto its first
            // member: A, A, A, B becomes A, B.
            prev->next = r->next;
            // The polygon points at its last reference, so when that one is removed the pointer
            // must move back to prev.
            if (r == last) {
                last = prev;
                geopsStorePtr(poly, t->vrefsOffset, last);
            }
            // Closed onto itself first, so that the destroyed reference no longer leads into the
            // polygon's remaining ring.
            r->next = r;
            RiVertexReferenceDestroy(t->prim, r, 0);
        } else {
            prev = r;
        }
    }
}

// Projects the polygon onto its plane, gathers the ear clipper's triangles, and replaces the
// polygon by them only if the clipper finished. Otherwise the polygon goes to the output whole and
// a failure status is answered.
RtStatus triangulatePolygon(TriangleSink &sink, void *poly) {
    RtMeshTopology *t = sink.topo;
    RtPrim *prim = t->prim;
    RtGeomReference *last = vrefsOf(t, poly);
    double plane[4] = {0, 0, 0, 0};
    if (t->planeOffset >= 0) std::memcpy(plane, static_cast<char *>(poly) + t->planeOffset, sizeof plane);
    const double nx = plane[0], ny = plane[1], nz = plane[2];
    // The helper axis is the one along which the normal is smallest, so for a nonzero normal the
    // cross product below cannot vanish.
    double ax[3];
    if (std::fabs(nz) <= std::fmin(std::fabs(nx), std::fabs(ny))) ax[0] = 0, ax[1] = 0, ax[2] = 1;
    else if (std::fabs(nx) >= std::fabs(ny)) ax[0] = 0, ax[1] = 1, ax[2] = 0;
    else ax[0] = 1, ax[1] = 0, ax[2] = 0;
    // u and v span the plane. For the normal (0, 0, 1) the helper is y, giving u = (-1, 0, 0) and
    // v = (0, -1, 0): the point (2, 3) maps to (-2, -3), a half turn that keeps the vertex order's
    // sense.
    double u[3] = {ny * ax[2] - nz * ax[1], nz * ax[0] - nx * ax[2], nx * ax[1] - ny * ax[0]};
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (ul > 0)
        for (double &c : u) c /= ul;
    const double v[3] = {ny * u[2] - nz * u[1], nz * u[0] - nx * u[2], nx * u[1] - ny * u[0]};
    // Holds each segment created, for the mirroring below and for freeing them singly if no loop
    // can be made.
    std::vector<RtSegment *> segs;
    double p0[3];
    // Positions are taken relative to the first vertex, which therefore projects to (0, 0).
    geopsVertexWorld(t, last->next->entity, p0);
    RtSegment *first = nullptr, *prevSeg = nullptr;
    RtStatus st = 0;
    double area = 0;
    for (RtGeomReference *r = last->next;; r = r->next) {
        double p[3];
        geopsVertexWorld(t, r->entity, p);
        const double d[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
        const RtDouble xy[2] = {u[0] * d[0] + u[1] * d[1] + u[2] * d[2], v[0] * d[0] + v[1] * d[1] + v[2] * d[2]};
        RtSegment *s = RiSegmentCreate(xy, r->entity, nullptr);
        if (!s) {
            // Leaving the loop early still falls through to the closing and freeing code, so the
            // segments made so far are released.
            st = ERR_MEMORY;
            break;
        }
        if (prevSeg) {
            prevSeg->next = s;
            // Sums twice the signed area, one edge at a time; the closing edge is added after the
            // loop. The unit square run counter-clockwise gives 2, run clockwise -2.
            area += prevSeg->x * s->y - s->x * prevSeg->y;
        } else {
            first = s;
        }
        prevSeg = s;
        segs.push_back(s);
        if (r == last) break;
    }
    if (prevSeg) {
        // The clipper takes a closed chain, so the last segment is linked back to the first.
        prevSeg->next = first;
        area += prevSeg->x * first->y - first->x * prevSeg->y;
    }
    // A plane normal that disagrees with the vertex order would project
    // the outline clockwise, where no ear is convex: mirror the projection
    // so that the outline runs counter-clockwise and keeps its triangles.
    if (area < 0)
        for (RtSegment *s : segs) s->y = -s->y;
    Gathered g;
    RtBoolean incomplete = 0;
    if (!st && first) st = geopsEarClip(first, 0, nullptr, gather, &g, nullptr, &incomplete);
    // The loop is made only so that one call can release the whole chain. The gathered corners are
    // the polygon's vertices, not the segments, and stay usable afterwards.
    RtSegmentLoop *loop = first ? RiSegmentLoopCreate(1, first, prevSeg, nullptr) : nullptr;
    if (loop)
        RiSegmentLoopDestroy(loop, nullptr);
    else
        for (RtSegment *s : segs) RiSegmentDestroy(s, nullptr);
    if (st || incomplete) {
        // The polygon stays as it was: nothing of it is lost.
        appendOutput(t, poly);
        // Registered without MESH_FACE_MADE, since this is still the source polygon.
        if (sink.build) geopsTopologyAddFace(t, poly, g_topo.polygonCounter & MESH_FACE_SOURCE, nullptr);
        // A clipper that reports an incomplete result without a failure status still counts as a
        // failure here.
        return st ? st : ERR_MAKE;
    }
    RtStatus out = 0;
    // Nine gathered corners, as from a pentagon, make three triangles. The statuses are combined,
    // so one failed triangle does not keep the others from being made.
    for (size_t i = 0; i + 2 < g.vertices.size(); i += 3)
        out |= makeTriangle(&sink, g.vertices[i], g.vertices[i + 1], g.vertices[i + 2]);
    geopsStorePtr(poly, t->vrefsOffset, last);
    // The source polygon is destroyed after the triangles have been created, so their references
    // exist before its own are given up.
    RiPolygonDestroy(prim, poly);
    return out;
}

// Triangulates every polygon of the primitive into the current topology.
RtStatus triangulatePolygons(RtPrim *prim, bool build, RtMeshingRefinement *w) {
    RtMeshTopology *t = g_topo.current;
    // Faces are already there when an earlier hierarchical level left its topology: the polygons
    // are triangles by then and need no second pass. After splitLongEdges the faces are gone, so
    // that case goes on below.
    if (t && t->faces) {
        if (w->flags & REFINE_RENUMBER) {
            RtNat32 n = 0;
            RtMeshFace *f = t->faces->next;
            do {
                // Gives each triangle a number of its own. A swap limited to one source polygon
                // will then leave the edges between the present triangles alone, and later
                // triangles count as belonging to the triangle they came from.
                f->flags = (f->flags & ~MESH_FACE_SOURCE) | (n++ & MESH_FACE_SOURCE);
                f = f->next;
            } while (f != t->faces->next);
        }
        return 0;
    }
    // Tells a topology made here from one prepared by splitLongEdges, which has already removed
    // the repeated vertices.
    bool fresh = false;
    if (!t) {
        t = geopsTopologyCreate(prim);
        if (!t) return ERR_MEMORY;
        g_topo.current = t;
        g_topo.polygonCounter = 0;
        fresh = true;
    }
    TriangleSink sink{t, build, geopsTriPropertiesOf(w->callbacks)};
    RtStatus st = 0;
    // The list is copied up front because appendOutput and RiPolygonDestroy alter the links while
    // the loop runs.
    const std::vector<void *> polys = polygonsOf(prim);
    if (build && fresh) t->index->map.reserve(polys.size() * 3);
    for (void *poly : polys) {
        if (fresh) removeRepeatedVertices(t, poly);
        RtGeomReference *last = vrefsOf(t, poly);
        if (!last) {
            // A polygon without vertices cannot be output; it is dropped and shows up in the
            // status.
            st |= ERR_MAKE;
            RiPolygonDestroy(prim, poly);
        } else if (last->next->next->next == last) {
            // A triangle is passed through as it stands: it gets its properties and joins the
            // output without being rebuilt. It is kept even when the property callback fails, and
            // the failure is only recorded.
            RtStatus s = sink.triProperties(prim, poly);
            st |= s;
            appendOutput(t, poly);
            if (build) st |= geopsTopologyAddFace(t, poly, g_topo.polygonCounter & MESH_FACE_SOURCE, nullptr);
        } else {
            st |= triangulatePolygon(sink, poly);
        }
        ++g_topo.polygonCounter;
    }
    const RtInt32 po = offsetIn(prim, RI_PROP_POLYS);
    // The output ring now replaces the primitive's polygon list. Its head is the tail's next, or
    // null when nothing was produced.
    void *head = t->outputTail ? geopsLoadPtr(t->outputTail, t->nextOffset) : nullptr;
    geopsStorePtr(prim->block, po, head);
    return st;
}

// ---- Edge swapping ----
void push(RtMeshTopology *t, RtMeshEdge *e) {
    // An edge with a face on one side only has nothing to swap with, and the mark keeps an edge
    // from being on the stack twice.
    if (e->stacked || !e->f0 || !e->f1) return;
    if (t->top + 1 >= t->capacity) {
        const RtInt32 cap = t->capacity + 15;
        auto **s = static_cast<RtMeshEdge **>(RiReallocate(t->stack, sizeof(RtMeshEdge *) * (size_t)cap));
        // When the stack cannot grow, the edge is left out. The mesh stays valid and just misses a
        // possible improvement; the old stack remains in use.
        if (!s) return;
        t->stack = s;
        t->capacity = cap;
    }
    t->stack[++t->top] = e;
    e->stacked = 1;
}

// Finds the corner of triangle f that is not on e, by looking at its other edges for an end that e
// lacks. In triangle P, Q, R with e joining P and Q, the edge from Q to R yields R. Null when each
// vertex of the face lies on e.
void *otherVertex(RtMeshFace *f, RtMeshEdge *e) {
    for (RtMeshEdgeUse *u = f->uses;; u = u->next) {
        RtMeshEdge *x = u->edge;
        if (x != e) {
            if (x->v0 != e->v0 && x->v0 != e->v1) return x->v0;
            if (x->v1 != e->v0 && x->v1 != e->v1) return x->v1;
        }
        if (u->next == f->uses) break;
    }
    return nullptr;
}

// Finds the reference to "from" whose successor is "to". Direction counts: a polygon that runs to
// -> from answers null.
RtGeomReference *refAt(const RtMeshTopology *t, void *poly, void *from, void *to) {
    RtGeomReference *last = vrefsOf(t, poly);
    if (!last) return nullptr;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (r->entity == from && r->next->entity == to) return r;
    } while (r != last);
    return nullptr;
}

void replaceFace(RtMeshEdge *e, RtMeshFace *from, RtMeshFace *to) {
    if (e->f0 == from) e->f0 = to;
    else if (e->f1 == from) e->f1 = to;
}

// The largest cosine belongs to the smallest angle, so a lower result means a better shaped
// triangle: 0.5 for an equilateral one, about 0.707 for a right isosceles one. A side of length
// zero counts as 1, the worst value.
double maxCosine(const double *a, const double *b, const double *c) {
    const double *p[3] = {a, b, c};
    double best = -2;
    for (int i = 0; i < 3; ++i) {
        const double *o = p[i], *x = p[(i + 1) % 3], *y = p[(i + 2) % 3];
        double d1[3], d2[3];
        for (int k = 0; k < 3; ++k) d1[k] = x[k] - o[k], d2[k] = y[k] - o[k];
        const double l = std::sqrt((d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]) * (d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]));
        const double c2 = l > 0 ? (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / l : 1;
        best = std::fmax(best, c2);
    }
    return best;
}

// Points into the polygon's own data, so it follows changes to the polygon and ends with it. Null
// when the contents hold no plane.
const double *planeOf(const RtMeshTopology *t, const RtMeshFace *f) {
    return t->planeOffset >= 0 ? reinterpret_cast<const double *>(static_cast<const char *>(f->polygon) + t->planeOffset) : nullptr;
}

// Tries to swap edge e; answers the swap function's failure.
RtStatus trySwap(RtMeshTopology *t, RtMeshEdge *e, RtNat32 mode, RtMeshingEdgeSwapFunc swap) {
    // A runs the edge from v0 to v1 and B from v1 to v0; the references looked up below and the
    // rebuilt use rings depend on this.
    RtMeshFace *A = e->f0, *B = e->f1;
    if (!A || !B || A == B) return 0;
    // In this mode only edges inside one source polygon may move, so the outlines of the original
    // polygons survive.
    if (mode == RI_EDGE_SWAP_NEW && (A->flags & MESH_FACE_SOURCE) != (B->flags & MESH_FACE_SOURCE)) return 0;
    const double *na = planeOf(t, A), *nb = planeOf(t, B);
    if (!na || !nb || na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] < NORMALS_COSINE) return 0;
    // The quadrilateral has the present diagonal P-Q and the candidate R-S, with R the far corner
    // of A and S that of B.
    void *P = e->v0, *Q = e->v1, *R = otherVertex(A, e), *S = otherVertex(B, e);
    if (!R || !S || R == S) return 0;
    double p[3], q[3], r[3], s[3];
    geopsVertexWorld(t, P, p);
    geopsVertexWorld(t, Q, q);
    geopsVertexWorld(t, R, r);
    geopsVertexWorld(t, S, s);
    // Strict convexity in the projection dropping A's dominant axis.
    int drop = 0;
    // Dropping the axis where the normal is largest keeps the projection from collapsing. The
    // normal (0.1, 0.9, 0.2) drops y and leaves x and z as i0 and i1.
    if (std::fabs(na[1]) > std::fabs(na[drop])) drop = 1;
    if (std::fabs(na[2]) > std::fabs(na[drop])) drop = 2;
    const int i0 = drop == 0 ? 1 : 0, i1 = drop == 2 ? 1 : 2;
    const double lx = s[i0] - r[i0], ly = s[i1] - r[i1], ll = std::hypot(lx, ly);
    if (ll <= 0) return 0;
    // dp and dq are the signed distances of P and Q from the line through R and S. Unless they lie
    // clearly on opposite sides, the new diagonal would run outside the quadrilateral or along its
    // border.
    const double dp = (lx * (p[i1] - r[i1]) - ly * (p[i0] - r[i0])) / ll;
    const double dq = (lx * (q[i1] - r[i1]) - ly * (q[i0] - r[i0])) / ll;
    if (!((dp > 1e-6 && dq < -1e-6) || (dp < -1e-6 && dq > 1e-6))) return 0;
    auto len = [](const double *a, const double *b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    if (len(p, q) <= 1e-15 || len(q, r) <= 1e-15 || len(r, p) <= 1e-15 || len(p, s) <= 1e-15 || len(s, q) <= 1e-15 ||
        len(r, s) <= 1e-15)
        return 0;
    // Compares the worst angle of the two pairs. For P (0,0), Q (4,0), R (2,1), S (2,-1) the
    // present pair gives about 0.894 and the other 0.6, so the edge is swapped.
    const double now = std::fmax(maxCosine(p, q, r), maxCosine(q, p, s));
    const double other = std::fmax(maxCosine(r, s, q), maxCosine(s, r, p));
    // Strictly smaller is required: a tie leaves the edge alone, otherwise two equal diagonals
    // could replace each other for ever.
    if (!(other < now)) return 0;
    RtGeomReference *ra = refAt(t, A->polygon, P, Q), *rb = refAt(t, B->polygon, Q, P);
    if (!ra || !rb) return 0;
    // The edges around the quadrilateral.
    RtMeshEdge *qr = geopsTopologyFindEdge(t, Q, R), *rp = geopsTopologyFindEdge(t, R, P);
    RtMeshEdge *ps = geopsTopologyFindEdge(t, P, S), *sq = geopsTopologyFindEdge(t, S, Q);
    // The four outer edges are looked up before anything is altered, so a missing one gives up
    // with polygons and topology still in agreement.
    if (!qr || !rp || !ps || !sq) return 0;
    // The callback changes the polygons first; if it fails, the topology has not been touched.
    if (RtStatus st = swap(t->prim, A->polygon, ra, B->polygon, rb)) return st;
    t->index->remove(e);
    e->v0 = R;
    e->v1 = S;
    e->length = len(r, s);
    t->index->add(e);
    // A was P, Q, R and B was Q, P, S. Afterwards R-P borders B and S-Q borders A, while Q-R stays
    // with A and P-S with B.
    replaceFace(rp, A, B);
    replaceFace(sq, B, A);
    // The old uses go back to the free list before the same number is taken for the new rings.
    freeUses(A);
    freeUses(B);
    RtMeshEdgeUse *la = nullptr, *lb = nullptr;
    // A runs R, S, Q; B runs S, R, P (rings start there after the swap).
    addUse(A, e, la), addUse(A, sq, la), addUse(A, qr, la);
    addUse(B, e, lb), addUse(B, rp, lb), addUse(B, ps, lb);
    // The triangles beside these four edges have changed shape, so edges that were fine before may
    // now be worth swapping.
    for (RtMeshEdge *x : {qr, rp, ps, sq}) push(t, x);
    return 0;
}

RtStatus swapStack(RtMeshTopology *t, RtNat32 mode, RtMeshingEdgeSwapFunc swap) {
    while (t->top >= 0) {
        RtMeshEdge *e = t->stack[t->top--];
        // Cleared before the attempt, so that a swap nearby can put this edge on the stack again.
        e->stacked = 0;
        // On failure the stack is emptied and the marks are cleared; an edge left marked would be
        // refused by push from then on.
        if (RtStatus st = trySwap(t, e, mode, swap)) {
            while (t->top >= 0) t->stack[t->top--]->stacked = 0;
            return st;
        }
    }
    return 0;
}

RtStatus swapEdges(RtMeshTopology *t, RtNat32 mode, RtMeshingEdgeSwapFunc swap) {
    if (!t->edges) return 0;
    RtMeshEdge *e = t->edges->next;
    do {
        // push filters out border edges. Edges go on oldest first, so the newest are tried first.
        push(t, e);
        e = e->next;
    } while (e != t->edges->next);
    return swapStack(t, mode, swap);
}

// ---- Splitting and refinement ----
RtMeshEdgeUse *useOf(RtMeshFace *f, RtMeshEdge *e) {
    RtMeshEdgeUse *u = f->uses;
    do {
        if (u->edge == e) return u;
        u = u->next;
    } while (u != f->uses);
    return nullptr;
}

// Splits edge e at fraction tt through the split function; the new vertex
// goes into both faces' polygons, e ends at it and a new edge joins it to
// the former end. Answers the new edge or null.
RtMeshEdge *splitEdge(RtMeshTopology *t, RtMeshEdge *e, double tt, RtMeshingEdgeSplitFunc split, void **vertexOut) {
    RtMeshFace *A = e->f0, *B = e->f1;
    if (!A) return nullptr;
    RtGeomReference *r = refAt(t, A->polygon, e->v0, e->v1);
    // B may be missing, as on the border of a mesh; the split function then gets null for the
    // second polygon and its reference.
    RtGeomReference *s = B ? refAt(t, B->polygon, e->v1, e->v0) : nullptr;
    if (!r) return nullptr;
    // The split function puts the new vertex into the polygons; the edges and uses are adjusted
    // only once that has succeeded.
    void *v = split(t->prim, A->polygon, r, B ? B->polygon : nullptr, s, tt);
    if (!v) return nullptr;
    void *end = e->v1;
    const double full = e->length;
    // Taken out of the index while v1 is still the old end, then entered again under the new pair
    // with its old serial.
    t->index->remove(e);
    e->v1 = v;
    e->length = full * tt;
    t->index->add(e);
    RtMeshEdge *n = newEdge(t, v, end);
    if (!n) return nullptr;
    n->f0 = A;
    n->f1 = B;
    // The new edge follows e in A's ring and precedes it in B's.
    RtMeshEdgeUse *ua = useOf(A, e);
    auto *u = static_cast<RtMeshEdgeUse *>(RiFreeListAllocate(g_topo.uses));
    if (!u || !ua) return nullptr;
    u->edge = n;
    u->next = ua->next;
    ua->next = u;
    if (B) {
        // The ring is singly linked, so the use before e's is found by going all the way round.
        RtMeshEdgeUse *ub = useOf(B, e);
        RtMeshEdgeUse *pb = ub;
        while (pb && pb->next != ub) pb = pb->next;
        auto *w = static_cast<RtMeshEdgeUse *>(RiFreeListAllocate(g_topo.uses));
        if (!w || !pb) return nullptr;
        w->edge = n;
        w->next = ub;
        pb->next = w;
    }
    if (vertexOut) *vertexOut = v;
    return n;
}

RtStatus splitLongEdges(RtPrim *prim, RtMeshingRefinement *w, bool build) {
    RtMeshTopology *t = g_topo.kept;
    if (!t) {
        t = geopsTopologyCreate(prim);
        if (!t) return ERR_MAKE;
        // Repeated vertices go before the faces are registered, so they do not give rise to
        // zero-length edges.
        for (void *poly : polygonsOf(prim)) removeRepeatedVertices(t, poly);
        RtNat32 n = 0;
        for (void *poly : polygonsOf(prim))
            if (RtStatus st = geopsTopologyAddFace(t, poly, n++ & MESH_FACE_SOURCE, nullptr)) {
                geopsTopologyDestroy(t);
                return ERR_MAKE | st;
            }
    }
    // triangulatePolygons picks the topology up from here.
    g_topo.current = t;
    const double x = w->maxEdgeLength;
    RtMeshingEdgeSplitFunc split = geopsEdgeSplitOf(w->callbacks);
    if (t->faces) {
        RtMeshFace *f = t->faces->next;
        do {
            // The edges are copied first, because splitting inserts uses into the very ring being
            // walked.
            std::vector<RtMeshEdge *> own;
            RtMeshEdgeUse *u = f->uses;
            if (u) do {
                    own.push_back(u->edge);
                    u = u->next;
                } while (u != f->uses);
            for (RtMeshEdge *e : own) {
                // Only the face in f0 splits an edge, so a shared edge is divided once. An edge
                // with this face on both sides is skipped.
                if (e->f0 != f || e->f1 == f || !(e->length > x)) continue;
                // Length 10 with a limit of 3 gives 4 pieces of 2.5. The factor just below 1 keeps
                // exact multiples from gaining a piece: length 6 gives 2 pieces, not 3. An edge
                // barely over the limit would come out as 1 and is raised to 2 on the next line.
                int pieces = (int)std::trunc(e->length * 0.999999 / x) + 1;
                if (pieces < 2) pieces = 2;
                RtMeshEdge *cur = e;
                for (int b = pieces; b > 1; --b) {
                    // Each step cuts one piece off the remainder: for four pieces the fractions
                    // are 1/4, 1/3 and 1/2, which for length 10 is 2.5 each time.
                    RtMeshEdge *n = splitEdge(t, cur, 1.0 / b, split, nullptr);
                    if (!n) return ERR_MAKE;
                    cur = n;
                }
            }
            f = f->next;
        } while (f != t->faces->next);
    }
    // The faces go; the edges stay only for a triangulation that builds.
    while (t->faces) {
        // With no faces left, triangulatePolygons does not take its shortcut for a finished
        // topology and triangulates the polygons with their new vertices.
        RtMeshFace *f = t->faces->next;
        freeUses(f);
        if (f == t->faces) t->faces = nullptr;
        else t->faces->next = f->next;
        RiFreeListDeallocate(g_topo.faces, f);
    }
    if (!build) {
        while (t->edges) {
            RtMeshEdge *e = t->edges->next;
            if (e == t->edges) t->edges = nullptr;
            else t->edges->next = e->next;
            RiFreeListDeallocate(g_topo.edges, e);
        }
        // The index would otherwise still lead to the edges just freed.
        t->index->map.clear();
    } else {
        // Goes once round the ring, ending when the next edge is the first again. The empty face
        // slots let the coming triangles claim these edges in either direction.
        for (RtMeshEdge *e = t->edges ? t->edges->next : nullptr; e; e = e->next == t->edges->next ? nullptr : e->next)
            e->f0 = e->f1 = nullptr;
    }
    return 0;
}

RtMeshEdge *longestEdge(RtMeshTopology *t) {
    if (!t->edges) return nullptr;
    RtMeshEdge *best = nullptr;
    RtMeshEdge *e = t->edges;
    do {
        // Edges without a first face are passed over. A later edge must be more than 0.1 percent
        // longer to win, so lengths that differ by rounding do not change the choice: 1.0005 does
        // not displace 1.
        if (e->f0 && (!best || e->length > best->length * 1.001)) best = e;
        e = e->next;
    } while (e != t->edges);
    return best;
}

// Bisects edge e and bridges each of its faces to its opposite vertex.
RtStatus bisect(RtMeshTopology *t, RtMeshEdge *e, RtMeshingRefinement *w) {
    RtMeshingEdgeSplitFunc split = geopsEdgeSplitOf(w->callbacks);
    RtMeshingInsertBridgeFunc bridge = geopsInsertBridgeOf(w->callbacks);
    // Faces and opposite corners are noted before the split, because afterwards the faces have
    // four corners and e ends at the new vertex.
    RtMeshFace *faces[2] = {e->f0, e->f1};
    void *opposite[2] = {faces[0] ? otherVertex(faces[0], e) : nullptr, faces[1] ? otherVertex(faces[1], e) : nullptr};
    void *v = nullptr;
    RtMeshEdge *n = splitEdge(t, e, 0.5, split, &v);
    if (!n) return ERR_MAKE;
    std::vector<RtMeshEdge *> touched = {e, n};
    for (int i = 0; i < 2; ++i) {
        RtMeshFace *f = faces[i];
        if (!f || !opposite[i]) continue;
        void *poly = f->polygon;
        RtGeomReference *last = vrefsOf(t, poly), *ra = nullptr, *rb = nullptr;
        RtGeomReference *r = last;
        do {
            r = r->next;
            if (r->entity == v) ra = r;
            if (r->entity == opposite[i]) rb = r;
        } while (r != last);
        // Both ends of the bridge must be in the polygon: the new vertex at ra and the far corner
        // at rb.
        if (!ra || !rb) return ERR_MAKE;
        // The bridge function divides the polygon in two: poly keeps one part and the returned
        // polygon holds the other.
        void *made = bridge(t->prim, poly, ra, rb);
        if (!made) return ERR_MAKE;
        // Rebuild the two faces from their polygons.
        auto *nf = static_cast<RtMeshFace *>(RiFreeListAllocate(g_topo.faces));
        if (!nf) return ERR_MAKE;
        *nf = RtMeshFace{};
        // The new half inherits the source number, so swaps limited to one source polygon remain
        // possible between the two halves.
        nf->flags = (f->flags & MESH_FACE_SOURCE) | MESH_FACE_MADE;
        nf->polygon = made;
        nf->next = f->next;
        f->next = nf;
        // If f was the last face, the one inserted after it takes over as the last.
        if (t->faces == f) t->faces = nf;
        f->flags = (f->flags & ~MESH_FACE_UNSHARED) | MESH_FACE_MADE;
        for (RtMeshFace *g : {f, nf}) {
            std::vector<RtMeshEdge *> old;
            RtGeomReference *gl = vrefsOf(t, g->polygon);
            freeUses(g);
            RtMeshEdgeUse *lu = nullptr;
            RtGeomReference *q = gl;
            do {
                q = q->next;
                void *a = q->entity, *b = q->next->entity;
                // The first half to get here creates the edge for the bridge; the second finds it,
                // runs it the other way and takes f1.
                RtMeshEdge *x = geopsTopologyFindEdge(t, a, b);
                if (!x) {
                    x = newEdge(t, a, b);
                    if (!x) return ERR_MAKE;
                }
                // Overwrites the slot for this direction, which hands an outer edge over from f to
                // the new face when that half now owns it.
                if (x->v0 == a) x->f0 = g;
                else x->f1 = g;
                addUse(g, x, lu);
                touched.push_back(x);
            } while (q != gl);
        }
        // One more triangle per bridged face: an inner edge adds two, a border edge one.
        ++t->outputCount;
    }
    if (w->edgeSwap) {
        // Only edges around the bisected place go on the stack; swapStack spreads further by
        // itself where a swap succeeds.
        for (RtMeshEdge *x : touched) push(t, x);
        return swapStack(t, w->edgeSwap, geopsEdgeSwapOf(w->callbacks));
    }
    return 0;
}

// Bisects the longest edge again and again: mode 1 until the triangle count reaches maxTriangles,
// mode 2 until the chosen edge is no longer than maxEdgeLength. Other modes would stop only when
// no edge with a face is left or a step fails.
RtStatus refine(RtMeshTopology *t, RtNat32 mode, RtMeshingRefinement *w) {
    for (;;) {
        // Tested between bisections, each of which may add two triangles: with a limit of 10, a
        // mesh of 9 can end at 11.
        if (mode == 1 && t->outputCount >= w->maxTriangles) return 0;
        RtMeshEdge *e = longestEdge(t);
        if (!e) return 0;
        if (mode == 2 && !(w->maxEdgeLength < e->length)) return 0;
        if (RtStatus st = bisect(t, e, w)) return st;
    }
}

} // namespace

// ---- Topology ----
void geopsVertexWorld(const RtMeshTopology *t, const void *vertex, RtDouble out[3]) {
    // A null vertex or contents without world positions give the origin, so edge lengths then come
    // out as zero.
    out[0] = out[1] = out[2] = 0;
    if (vertex && t->worldOffset >= 0) std::memcpy(out, static_cast<const char *>(vertex) + t->worldOffset, 3 * sizeof(double));
}

RtMeshTopology *geopsTopologyCreate(RtPrim *prim) {
    if (!g_topo.started || !prim) return nullptr;
    const RtPropertyId ids[] = {RI_POLY_NEXT, RI_POLY_PLANE};
    // The contents are extended before any offset is read, since the offsets stored below must be
    // those of the new contents.
    RtContents *c = RiContentsUnion(RiPrimitiveGetContents(prim), 2, ids);
    if (!c || RI_STATUS_FAILED(RiPrimitiveSetContents(prim, c))) return nullptr;
    const RtInt32 eo = offsetIn(prim, RI_PROP_EDGES);
    if (eo >= 0 && geopsLoadPtr(prim->block, eo)) {
        // Edges held by the primitive describe the polygons as they were; the flag has
        // geopsTopologyDestroy ask for new ones.
        RiEdgeDestroy(prim, nullptr);
        geopsStorePtr(prim->block, eo, nullptr);
        g_topo.edgesDropped = true;
    }
    auto *t = static_cast<RtMeshTopology *>(RiFreeListAllocate(g_topo.topologies));
    if (!t) return nullptr;
    *t = RtMeshTopology{};
    t->prim = prim;
    t->polysOffset = offsetIn(prim, RI_PROP_POLYS);
    t->vrefsOffset = offsetIn(prim, RI_POLY_VREFS);
    t->nextOffset = offsetIn(prim, RI_POLY_NEXT);
    t->planeOffset = offsetIn(prim, RI_POLY_PLANE);
    t->worldOffset = offsetIn(prim, RI_VERT_WORLD);
    t->prevOffset = offsetIn(prim, RI_POLY_PREV);
    t->top = -1;
    t->capacity = 15;
    t->stack = static_cast<RtMeshEdge **>(RiAllocate(sizeof(RtMeshEdge *) * 15));
    t->index = new (std::nothrow) MeshEdgeIndex;
    if (!t->stack || !t->index) {
        RiDeallocate(t->stack);
        delete t->index;
        RiFreeListDeallocate(g_topo.topologies, t);
        return nullptr;
    }
    return t;
}

RtMeshEdge *geopsTopologyFindEdge(RtMeshTopology *t, void *a, void *b) { return t && t->index ? t->index->find(a, b) : nullptr; }

RtStatus geopsTopologyAddFace(RtMeshTopology *t, void *poly, RtNat32 flags, RtMeshFace **out) {
    if (out) *out = nullptr;
    auto *f = static_cast<RtMeshFace *>(RiFreeListAllocate(g_topo.faces));
    if (!f) return ERR_MEMORY;
    *f = RtMeshFace{};
    f->flags = flags;
    f->polygon = poly;
    // The face joins the ring before its edges are registered. On a later failure it stays there
    // with the uses made so far, and destroying the topology frees them.
    if (t->faces) {
        f->next = t->faces->next;
        t->faces->next = f;
    } else {
        f->next = f;
    }
    t->faces = f;
    RtGeomReference *last = vrefsOf(t, poly);
    if (last) {
        RtMeshEdgeUse *lu = nullptr;
        RtGeomReference *r = last;
        do {
            r = r->next;
            void *a = r->entity, *b = r->next->entity;
            RtMeshEdge *e = geopsTopologyFindEdge(t, a, b);
            if (!e) {
                e = newEdge(t, a, b);
                if (!e) return ERR_MEMORY;
                // The new edge was created in this face's direction, so the face belongs in f0.
                e->f0 = f;
            } else if (e->v0 == a && e->v1 == b && !e->f0) {
                e->f0 = f;
            } else if (e->v0 == b && e->v1 == a && !e->f1) {
                e->f1 = f;
            } else {
                // Already taken in this direction: a separate edge.
                RtMeshEdge *x = newEdge(t, a, b);
                if (!x) return ERR_MEMORY;
                // If two faces both run a to b, the second gets its own edge here and is flagged.
                // A third face running b to a then joins the oldest edge, provided its f1 is still
                // free.
                x->f0 = f;
                f->flags |= MESH_FACE_UNSHARED;
                e = x;
            }
            if (!addUse(f, e, lu)) return ERR_MEMORY;
        } while (r != last);
    }
    if (out) *out = f;
    return 0;
}

void geopsTopologyRemoveFace(RtMeshTopology *t, RtMeshFace *face) {
    (void)t;
    // A face without uses has nothing to detach, so a second call does nothing.
    if (!face || !face->uses) return;
    RtMeshEdgeUse *u = face->uses;
    do {
        // The uses are the way to the edges, so the edges are cleared before the uses are freed.
        // The face record stays in the ring and edges left without faces stay in the topology.
        if (u->edge->f0 == face) u->edge->f0 = nullptr;
        if (u->edge->f1 == face) u->edge->f1 = nullptr;
        u = u->next;
    } while (u != face->uses);
    freeUses(face);
}

RtStatus geopsTopologyBuild(RtPrim *prim, RtMeshTopology **out) {
    if (out) *out = nullptr;
    if (!prim || !out) return RI_GEOPS_ERR_ARG;
    const RtPrimFlag type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) return RI_GEOPS_ERR_ARG;
    RtMeshTopology *t = geopsTopologyCreate(prim);
    if (!t) return ERR_MEMORY;
    RtNat32 n = 0;
    for (void *poly : polygonsOf(prim))
        if (RtStatus st = geopsTopologyAddFace(t, poly, n++ & MESH_FACE_SOURCE, nullptr)) {
            geopsTopologyDestroy(t);
            return st;
        }
    *out = t;
    return 0;
}

void geopsTopologyDestroy(RtMeshTopology *t) {
    if (!t) return;
    while (t->faces) {
        RtMeshFace *f = t->faces->next;
        freeUses(f);
        if (f == t->faces) t->faces = nullptr;
        else t->faces->next = f->next;
        RiFreeListDeallocate(g_topo.faces, f);
    }
    while (t->edges) {
        RtMeshEdge *e = t->edges->next;
        if (e == t->edges) t->edges = nullptr;
        else t->edges->next = e->next;
        RiFreeListDeallocate(g_topo.edges, e);
    }
    // Read before the record is freed, because the edge property is reset at the very end.
    RtPrim *prim = t->prim;
    RiDeallocate(t->stack);
    delete t->index;
    // The global pointers must not outlast the topology; geopsTopologyTerminate relies on this
    // when kept and current are the same.
    if (g_topo.current == t) g_topo.current = nullptr;
    if (g_topo.kept == t) g_topo.kept = nullptr;
    RiFreeListDeallocate(g_topo.topologies, t);
    if (g_topo.edgesDropped && prim) {
        g_topo.edgesDropped = false;
        RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
    }
}

RtStatus geopsTopologyStart() {
    if (g_topo.started) return RI_GEOPS_ERR_ARG;
    g_topo = TopologyState{};
    g_topo.topologies = RiFreeListCreate(FL_TOPOLOGY, sizeof(RtMeshTopology));
    g_topo.faces = RiFreeListCreate(FL_FACES, sizeof(RtMeshFace));
    g_topo.edges = RiFreeListCreate(FL_EDGES, sizeof(RtMeshEdge));
    g_topo.uses = RiFreeListCreate(FL_USES, sizeof(RtMeshEdgeUse));
    // Set before the lists are checked, so that geopsTopologyTerminate can still release those
    // that were created when one is missing.
    g_topo.started = true;
    if (!g_topo.topologies || !g_topo.faces || !g_topo.edges || !g_topo.uses) return 0x40000006u;
    return 0;
}

RtStatus geopsTopologyTerminate() {
    if (!g_topo.started) return RI_GEOPS_ERR_ARG;
    // Topologies go before the free lists, because destroying them hands their records back to
    // those lists.
    if (g_topo.kept) geopsTopologyDestroy(g_topo.kept);
    if (g_topo.current) geopsTopologyDestroy(g_topo.current);
    RtStatus st = 0;
    for (RtFreeList *l : {g_topo.topologies, g_topo.faces, g_topo.edges, g_topo.uses})
        if (l) st |= RiFreeListDestroy(l);
    g_topo = TopologyState{};
    return st;
}

RtStatus geopsExecuteTriangulate() {
    RtGenericReference *list = RiPrimitiveListGet();
    if (!list) return RI_GEOPS_ERR_ARG;
    // The list pointer is the last entry of a ring, so the walk begins at its next and ends after
    // the last. The first primitive with a nonzero status stops it.
    RtGenericReference *n = list->next;
    for (;;) {
        // Mode 3 takes the refinement mode from each primitive's working refinement.
        if (RtStatus st = RiPrimitiveTriangulate(static_cast<RtPrim *>(n->datum), 3)) return st;
        if (n == list || !n->next) break;
        n = n->next;
    }
    return 0;
}

extern "C" {

RtStatus RiPrimitiveTriangulate(RtPrim *prim, RtNat32 mode) {
    if (!prim || !g_topo.started) return RI_GEOPS_ERR_ARG;
    const RtPrimFlag type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) return RI_GEOPS_ERR_ARG;
    const bool done = (RiPrimitiveGetFlags(prim) & TRIANGULATED) != 0;
    RtStatus st = 0;
    RtMeshingRefinement *w = geopsWorkingRefinement(prim, &st);
    if (!w) return st ? st : RI_GEOPS_ERR_ARG;
    if (mode == 3) mode = w->refine;
    const RtNat32 swap = w->edgeSwap, phase = g_topo.phase;
    // A later hierarchical level goes on with the topology of the level before; otherwise current
    // starts empty and one is created on demand.
    g_topo.current = (phase & PHASE_REUSE) ? g_topo.kept : nullptr;
    bool build;
    if (w->flags & REFINE_SPLIT_LONG) {
        // Swapping and refining work on faces and edges, so they need a built topology; one
        // carried over from an earlier level is kept up as well.
        build = swap || mode || g_topo.kept;
        if (RtStatus s = splitLongEdges(prim, w, build)) return s;
    } else if (!swap && !mode && done) {
        // Nothing is left to do for this primitive, but the next level expects a topology, so one
        // is built from the triangles as they stand.
        if ((phase & PHASE_KEEP) && !g_topo.kept) {
            RtMeshTopology *t = nullptr;
            if (geopsTopologyBuild(prim, &t) == 0) g_topo.kept = t;
        }
        return 0;
    } else {
        build = swap || mode || (!done && (phase & PHASE_KEEP));
    }
    st = triangulatePolygons(prim, build, w);
    RtMeshTopology *t = g_topo.current;
    if (!RI_STATUS_FAILED(st) && build && t) {
        RtStatus s = 0;
        if (swap) s = swapEdges(t, swap, geopsEdgeSwapOf(w->callbacks));
        // The swaps come first and leave the count as it is, so refinement starts from the number
        // of triangles triangulation produced.
        if (!s && mode == 1 && w->maxTriangles > t->outputCount) s = refine(t, 1, w);
        if (!s && mode == 2) s = refine(t, 2, w);
        st |= s;
    }
    // A failure answers its status without marking the primitive; the
    // topology is still released as the phase says.
    if ((phase & PHASE_MARK) && !RI_STATUS_FAILED(st)) RiPrimitiveSetFlags(prim, (RiPrimitiveGetFlags(prim) & ~RI_PRIM_TYPE_MASK) | RI_PRIM_MESH | TRIANGULATED);
    // Kept even after a failure; the hierarchical caller releases it when it leaves its loop.
    if (phase & PHASE_KEEP) g_topo.kept = t;
    if ((phase & PHASE_DESTROY) && t) {
        g_topo.kept = nullptr;
        geopsTopologyDestroy(t);
    }
    g_topo.current = nullptr;
    return st;
}

RtStatus RiPrimitiveHierarchicalTriangulate(RtPrim *prim, RtGeomReference *refinements) {
    // The ring must hold at least two refinements; a single one is refused.
    if (!prim || !refinements || refinements->next == refinements) return RI_GEOPS_ERR_ARG;
    RtMeshingRefinement *own = RiPrimitiveGetMeshingRefinement(prim);
    geopsRefinementRetain(own); // held while the levels replace it
    RtGeomReference *n = refinements->next;
    // 5 is mark plus keep: the first level triangulates, flags the primitive and leaves its
    // topology for the next.
    g_topo.phase = 5;
    RtStatus st = 0;
    for (;;) {
        st = RiPrimitiveSetMeshingRefinement(prim, static_cast<RtMeshingRefinement *>(n->entity));
        if (!st) st = RiPrimitiveTriangulate(prim, 3);
        if (st) break;
        if (n == refinements) break;
        n = n->next;
        // Middle levels use 6, reuse plus keep; the last uses 10, reuse plus destroy. Three
        // refinements therefore run with 5, 6, 10 and two with 5, 10.
        g_topo.phase = n == refinements ? 10 : 6;
    }
    // Restored after a failed level too, otherwise the next separate triangulation would run with
    // a level's phase.
    g_topo.phase = PHASE_IDLE;
    // A last level that had nothing to do leaves the kept topology behind:
    // it must not outlive the operation and be taken for another primitive.
    if (g_topo.kept) geopsTopologyDestroy(g_topo.kept);
    if (!st && own) {
        st = RiPrimitiveSetMeshingRefinement(prim, own);
    }
    geopsRefinementRelease(own);
    return st;
}

} // extern "C"
