// vertices.cpp - vertex blocks of a primitive (create, destroy, property
// set, get and reset), interpolation and increment of vertices through the
// contents' interpolation plan, and the generation of vertex normals of
// polygon and mesh primitives (averaged, or split by crease angle).
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rigeom/polyint.h"
#include "rigeom/vertexplan.h"

namespace {

bool isVertexId(RtPropertyId id) { return RI_PROP_KIND(id) == RI_KIND_VERTEX && RI_PROP_INDEX(id) < GEOM_INDICES; }

RtInt32 entryOffset(uintptr_t e) { return (RtInt32)((e >> 16) & 0xFFFFu); }
RtNat32 entryCount(uintptr_t e) { return (RtNat32)(e & 0xFFFFu); }

double loadD(const void *b, RtInt32 o) {
    double x;
    std::memcpy(&x, (const char *)b + o, sizeof x);
    return x;
}
void storeD(void *b, RtInt32 o, double x) { std::memcpy((char *)b + o, &x, sizeof x); }

// Scales the 3-vector at offset o to unit length; a zero vector is left as it is.
void normaliseAt(void *b, RtInt32 o) {
    double v[3];
    std::memcpy(v, (char *)b + o, sizeof v);
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0) {
        for (double &x : v) x /= len;
        std::memcpy((char *)b + o, v, sizeof v);
    }
}

// Index of the largest weight, the first on equal weights.
RtNat32 nearest(RtNat32 n, const double *w) {
    RtNat32 best = 0;
    for (RtNat32 i = 1; i < n; ++i)
        if (w[i] > w[best]) best = i;
    return best;
}

// Interpolation between two layouts: the properties stored in both, read at
// the source layout's offsets and written at the target layout's. Function
// entries work on one layout and are not applied.
RtStatus applyPair(const RtPropertyLayout *from, const RtPropertyLayout *to, RtNat32 n, void *const *v,
                   const double *w, void *t) {
    const RtNat32 src = nearest(n, w);
    for (RtNat32 i = 0; i < GEOM_INDICES; ++i) {
        const RtInt32 fo = from->slots[i].offset, to_ = to->slots[i].offset;
        if (fo < 0 || to_ < 0) continue;
        RtPropertyDeclaration *d = geomDecl(RI_KIND_VERTEX, i);
        if (!d) continue;
        const RtNat32 size = to->slots[i].size;
        // The derivatives' own function works on one layout: across two they
        // are interpolated linearly and normalised, as when alone.
        const uintptr_t mode =
            i == RI_PROP_INDEX(RI_VERT_PARAMDERIVS) && d->interpolation > 3 ? 3 : d->interpolation;
        if (mode == 1) {
            std::memcpy((char *)t + to_, (const char *)v[src] + fo, size);
        } else if (mode == 2 || mode == 3) {
            for (RtNat32 k = 0; k < size / 8; ++k) {
                double sum = 0;
                for (RtNat32 j = 0; j < n; ++j) sum += w[j] * loadD(v[j], fo + 8 * (RtInt32)k);
                storeD(t, to_ + 8 * (RtInt32)k, sum);
            }
            if (mode == 3)
                for (RtNat32 k = 0; k < size / 24; ++k) normaliseAt(t, to_ + 24 * (RtInt32)k);
        }
    }
    return 0;
}

// ---- vertex normals ----
struct NormalCtx {
    RtPrim *prim;
    RtInt32 pNext, pPlane, pVrefs, vNext, vNormal;
};

void planeNormal(const NormalCtx &c, void *poly, double n[3]) {
    std::memcpy(n, (char *)poly + c.pPlane, 3 * sizeof(double));
}

template <class F> void eachPolygon(const NormalCtx &c, F f) {
    void *first = geomLoadPtr(c.prim->block, polyOff(c.prim, RI_PROP_POLYS));
    for (void *p = first; p;) {
        void *next = geomLoadPtr(p, c.pNext);
        f(p);
        if (next == first) break;
        p = next;
    }
}

template <class F> void eachRef(void *ringLast, F f) {
    auto *last = (RtGeomReference *)ringLast;
    if (!last) return;
    RtGeomReference *r = last;
    do {
        r = r->next;
        if (!r) return;
        f(r);
    } while (r != last);
}

template <class F> void eachVertex(const NormalCtx &c, F f) {
    void *first = geomLoadPtr(c.prim->block, polyOff(c.prim, RI_PROP_VERTS));
    for (void *v = first; v;) {
        void *next = geomLoadPtr(v, c.vNext);
        f(v);
        if (next == first) break;
        v = next;
    }
}

void unitOrUp(void *v, RtInt32 o) {
    double n[3];
    std::memcpy(n, (char *)v + o, sizeof n);
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.001) for (double &x : n) x /= len;
    else n[0] = 0, n[1] = 0, n[2] = 1;
    std::memcpy((char *)v + o, n, sizeof n);
}

void addTo(void *v, RtInt32 o, const double a[3]) {
    for (int k = 0; k < 3; ++k) storeD(v, o + 8 * k, loadD(v, o + 8 * k) + a[k]);
}

// Calls f on every vertex of the list and of every outline (some more than once).
template <class F> void eachNormalVertex(const NormalCtx &c, F f) {
    eachVertex(c, f);
    eachPolygon(c, [&](void *p) {
        eachRef(geomLoadPtr(p, c.pVrefs), [&](RtGeomReference *r) {
            if (r->entity) f(r->entity);
        });
    });
}

void zeroNormal(const NormalCtx &c, void *v) { std::memset((char *)v + c.vNormal, 0, 3 * sizeof(double)); }

// Every vertex of the outlines gets the sum of its polygons' plane normals.
void averageNormals(const NormalCtx &c) {
    eachNormalVertex(c, [&](void *v) { zeroNormal(c, v); });
    eachPolygon(c, [&](void *p) {
        double n[3];
        planeNormal(c, p, n);
        eachRef(geomLoadPtr(p, c.pVrefs), [&](RtGeomReference *r) {
            if (r->entity) addTo(r->entity, c.vNormal, n);
        });
    });
    eachNormalVertex(c, [&](void *v) { unitOrUp(v, c.vNormal); });
}

// Links a new vertex into the primitive's vertex list right after the
// "verts" vertex (it becomes the list when there is none).
void linkAfterHead(const NormalCtx &c, void *v) {
    const RtInt32 ho = polyOff(c.prim, RI_PROP_VERTS);
    void *head = geomLoadPtr(c.prim->block, ho);
    if (!head) {
        geomStorePtr(v, c.vNext, v);
        geomStorePtr(c.prim->block, ho, v);
        return;
    }
    geomStorePtr(v, c.vNext, geomLoadPtr(head, c.vNext));
    geomStorePtr(head, c.vNext, v);
}

// Copy of a vertex linked right after the "verts" vertex; null on failure.
void *linkedCopy(const NormalCtx &c, void *v) {
    void *copy = RiVertexCopy(c.prim, v);
    if (!copy) return nullptr;
    linkAfterHead(c, copy);
    return copy;
}

// Splits vertices whose normal so far differs from a polygon's plane normal
// by more than the crease angle.
void angleSplitNormals(const NormalCtx &c, double creaseDegrees) {
    const double cosC = std::cos(creaseDegrees * 0.017453292519943295);
    eachNormalVertex(c, [&](void *v) { zeroNormal(c, v); });
    eachPolygon(c, [&](void *p) {
        double n[3];
        planeNormal(c, p, n);
        eachRef(geomLoadPtr(p, c.pVrefs), [&](RtGeomReference *r) {
            void *v = r->entity;
            if (!v) return;
            double vn[3];
            std::memcpy(vn, (char *)v + c.vNormal, sizeof vn);
            if (vn[0] == 0 && vn[1] == 0 && vn[2] == 0) return addTo(v, c.vNormal, n);
            unitOrUp(v, c.vNormal);
            std::memcpy(vn, (char *)v + c.vNormal, sizeof vn);
            if (vn[0] * n[0] + vn[1] * n[1] + vn[2] * n[2] >= cosC) return addTo(v, c.vNormal, n);
            void *copy = linkedCopy(c, v);
            if (!copy) return addTo(v, c.vNormal, n);
            std::memcpy((char *)copy + c.vNormal, n, sizeof n);
            r->entity = copy;
        });
    });
    eachNormalVertex(c, [&](void *v) { unitOrUp(v, c.vNormal); });
}

// Edge bookkeeping of the crease split: every polygon's edges in outline
// order, each with the side the polygon takes, and the edge of each outline
// node (the edge from that node's vertex to the next node's).
struct EdgeSides {
    RtPrim *prim;
    RtInt32 eNext, eFlags, eVrefs, ePolys, eEdges, pEdges, vCovert;
    struct At {
        void *edge;
        int side;
    };
    std::unordered_map<RtGeomReference *, At> byNode;
    std::unordered_map<void *, std::vector<At>> byPolygon;
    std::unordered_map<void *, RtGeomReference *> sideOneNode; // where side 1 starts its pass

    explicit EdgeSides(RtPrim *p) : prim(p) {
        eNext = polyOff(p, RI_EDGE_NEXT);
        eFlags = polyOff(p, RI_EDGE_FLAGS);
        eVrefs = polyOff(p, RI_EDGE_VREFS);
        ePolys = polyOff(p, 772);
        eEdges = polyOff(p, 775);
        pEdges = polyOff(p, RI_POLY_EDGES);
        vCovert = polyOff(p, RI_VERT_COVERT);
    }
    bool usable() const { return eNext >= 0 && eFlags >= 0 && eVrefs >= 0 && ePolys >= 0 && eEdges >= 0 && pEdges >= 0; }
    void *rep(void *v) const {
        if (!v || vCovert < 0) return v;
        void *r = geomLoadPtr(v, vCovert);
        return r ? r : v;
    }
    void *poly(void *e, int side) const { return geomLoadPtr(e, ePolys + side * (RtInt32)sizeof(void *)); }
    void setPoly(void *e, int side, void *p) const { geomStorePtr(e, ePolys + side * (RtInt32)sizeof(void *), p); }
    void *around(void *e, int side) const { return geomLoadPtr(e, eEdges + side * (RtInt32)sizeof(void *)); }
    void setAround(void *e, int side, void *to) const { geomStorePtr(e, eEdges + side * (RtInt32)sizeof(void *), to); }
    RtNat32 flags(void *e) const {
        RtNat32 f;
        std::memcpy(&f, (char *)e + eFlags, sizeof f);
        return f;
    }
    void setFlags(void *e, RtNat32 f) const { std::memcpy((char *)e + eFlags, &f, sizeof f); }

    // Walks polygon p's edge ring beside its outline; a polygon whose ring
    // does not follow its outline is left out (its edges are not split).
    void addPolygon(void *p, RtGeomReference *outline) {
        void *e = geomLoadPtr(p, pEdges);
        if (!e || !outline) return;
        std::vector<At> ring;
        std::vector<RtGeomReference *> nodes;
        RtGeomReference *r = outline;
        do {
            r = r->next;
            if (!e) return;
            const bool both = poly(e, 0) == p && poly(e, 1) == p;
            int side;
            if (both) side = geomLoadPtr(e, eVrefs) == r ? 0 : 1;
            else if (poly(e, 0) == p) side = 0;
            else if (poly(e, 1) == p) side = 1;
            else return;
            auto *start = (RtGeomReference *)geomLoadPtr(e, eVrefs);
            if (!start || !start->next) return;
            void *a = rep(start->entity), *b = rep(start->next->entity);
            if (side == 1) std::swap(a, b);
            if (a != rep(r->entity) || b != rep(r->next->entity)) return;
            ring.push_back({e, side});
            nodes.push_back(r);
            e = around(e, side);
        } while (r != outline);
        if (e != ring.front().edge) return; // the ring is longer than the outline
        for (size_t i = 0; i < ring.size(); ++i) {
            byNode[nodes[i]] = ring[i];
            if (ring[i].side == 1) sideOneNode[ring[i].edge] = nodes[i];
        }
        byPolygon[p] = std::move(ring);
    }

    // Gives the side-1 polygon of a shared edge an edge of its own: both
    // become unmatched (boundary) edges. The new edge, or null when none can
    // be had (the edge is then left shared).
    void *split(void *e) {
        void *p0 = poly(e, 0), *p1 = poly(e, 1);
        auto node = sideOneNode.find(e);
        auto ring = byPolygon.find(p1);
        if (!p0 || !p1 || p0 == p1 || node == sideOneNode.end() || ring == byPolygon.end()) return nullptr;
        std::vector<At> &r = ring->second;
        size_t i = 0;
        while (i < r.size() && !(r[i].edge == e && r[i].side == 1)) ++i;
        if (i == r.size()) return nullptr;
        // A copy through the properties' copy callbacks (its clip ring starts
        // empty), then made the side-1 polygon's own edge.
        void *copy = RiEdgeCopy(prim, e);
        if (!copy) return nullptr;
        geomStorePtr(copy, eVrefs, node->second);
        geomStorePtr(copy, eNext, copy);
        setPoly(copy, 0, p1);
        setPoly(copy, 1, nullptr);
        const At &prev = r[(i + r.size() - 1) % r.size()];
        void *after = around(e, 1);
        setAround(copy, 0, after == e ? copy : after);
        if (prev.edge != e) setAround(prev.edge, prev.side, copy);
        setPoly(e, 1, nullptr);
        setAround(e, 1, e);
        const RtNat32 f = (flags(e) | 0x2u) & ~0x10u;
        setFlags(e, f);
        setFlags(copy, f);
        if (geomLoadPtr(p1, pEdges) == e) geomStorePtr(p1, pEdges, copy);
        r[i] = {copy, 0};
        sideOneNode.erase(node);
        return copy;
    }
};

// Splits vertices at crease edges: about each vertex, the polygon corners
// are joined across the edges they share when the two plane normals differ
// by less than the crease angle; an edge with one polygon is a border, one
// whose planes differ by more is a crease. Each resulting part of a vertex's
// fan beyond the first gets its own copy of the vertex (its references
// redirected), so that a closed fan with one crease stays whole, a fan cut
// by two creases (or by a crease and a border) falls apart, and fans that
// only touch at the vertex separate. A crease edge whose two polygons end up
// in different parts at either end becomes two unmatched edges, one per
// polygon. Copies of vertices and edges are linked after the "verts" vertex
// and the "edges" edge once every vertex has been visited. 0, or 0x20000006
// when a copy could not be had (the vertex or edge is then left shared).
RtStatus creaseSplit(const NormalCtx &c, double creaseDegrees) {
    const double cosC = std::cos(creaseDegrees * 0.017453292519943295);
    struct Corner {
        void *poly;
        RtGeomReference *ref, *prevRef;
        void *prev, *next;
        double n[3];
    };
    std::vector<Corner> corners;
    std::unordered_map<void *, std::vector<size_t>> byVertex;
    std::vector<void *> order; // vertices in first-seen order
    EdgeSides edges(c.prim);
    const bool withEdges = edges.usable();
    eachPolygon(c, [&](void *p) {
        double n[3];
        planeNormal(c, p, n);
        auto *last = (RtGeomReference *)geomLoadPtr(p, c.pVrefs);
        if (!last) return;
        if (withEdges) edges.addPolygon(p, last);
        std::vector<RtGeomReference *> ring;
        eachRef(last, [&](RtGeomReference *r) { ring.push_back(r); });
        const size_t m = ring.size();
        for (size_t i = 0; i < m; ++i) {
            if (!ring[i]->entity) continue;
            RtGeomReference *before = ring[(i + m - 1) % m];
            Corner k{p, ring[i], before, before->entity, ring[(i + 1) % m]->entity, {n[0], n[1], n[2]}};
            auto &list = byVertex[k.ref->entity];
            if (list.empty()) order.push_back(k.ref->entity);
            list.push_back(corners.size());
            corners.push_back(k);
        }
    });
    RtStatus st = 0;
    std::vector<void *> copies, creases;
    std::unordered_set<void *> creaseSeen;
    for (void *v : order) {
        const std::vector<size_t> &list = byVertex[v];
        // Union-find over the vertex's corners.
        std::vector<size_t> parent(list.size());
        for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
        auto find = [&](size_t i) {
            while (parent[i] != i) i = parent[i] = parent[parent[i]];
            return i;
        };
        // Corners sharing an edge (v, w), by w.
        std::unordered_map<void *, std::vector<size_t>> byNeighbour;
        for (size_t i = 0; i < list.size(); ++i) {
            const Corner &k = corners[list[i]];
            if (k.prev && k.prev != v) byNeighbour[k.prev].push_back(i);
            if (k.next && k.next != v && k.next != k.prev) byNeighbour[k.next].push_back(i);
        }
        std::vector<std::pair<size_t, void *>> creaseSides; // (corner, neighbour) across a crease
        for (auto &[w, sides] : byNeighbour) {
            if (sides.size() != 2 || sides[0] == sides[1]) continue; // a border (or more than two polygons)
            const double *a = corners[list[sides[0]]].n, *b = corners[list[sides[1]]].n;
            if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] > cosC) parent[find(sides[0])] = find(sides[1]);
            else creaseSides.emplace_back(sides[0], w);
        }
        // A crease between corners that stay apart is split.
        if (withEdges)
            for (auto &[i, w] : creaseSides) {
                const auto &nb = byNeighbour[w];
                const size_t j = nb[0] == i ? nb[1] : nb[0];
                if (find(i) == find(j)) continue;
                const Corner &k = corners[list[i]];
                auto at = edges.byNode.find(k.next == w ? k.ref : k.prevRef);
                if (at != edges.byNode.end() && creaseSeen.insert(at->second.edge).second)
                    creases.push_back(at->second.edge);
            }
        // The part of the first corner keeps the vertex; every other part gets a copy.
        std::unordered_map<size_t, void *> partVertex;
        partVertex[find(0)] = v;
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t root = find(i);
            auto it = partVertex.find(root);
            if (it == partVertex.end()) {
                void *copy = RiVertexCopy(c.prim, v);
                if (copy) {
                    copies.push_back(copy);
                } else {
                    st |= RI_ERR_NO_MEMORY;
                }
                it = partVertex.emplace(root, copy ? copy : v).first;
            }
            corners[list[i]].ref->entity = it->second;
        }
    }
    for (void *copy : copies) linkAfterHead(c, copy);
    if (creases.empty()) return st;
    const RtInt32 ho = polyOff(c.prim, RI_PROP_EDGES);
    void *head = ho >= 0 ? geomLoadPtr(c.prim->block, ho) : nullptr;
    for (void *e : creases) {
        void *copy = edges.split(e);
        if (!copy) {
            st |= edges.poly(e, 1) ? RI_ERR_NO_MEMORY : 0;
            continue;
        }
        if (!head) { // cannot happen with edges built; kept whole anyway
            head = copy;
            geomStorePtr(c.prim->block, ho, copy);
            continue;
        }
        geomStorePtr(copy, edges.eNext, geomLoadPtr(head, edges.eNext));
        geomStorePtr(head, edges.eNext, copy);
    }
    return st;
}

// Gives the primitive what splitting at crease edges works on: polygon
// "flags" and "edges", the edge properties, primitive "edges", vertex
// "screen" and "next"; then builds its edges (kept when it has them).
RtStatus prepareCreaseEdges(RtPrim *prim) {
    static const RtPropertyId need[] = {RI_POLY_FLAGS, RI_POLY_EDGES, 775,           772,           RI_EDGE_VREFS,
                                        RI_EDGE_FLAGS, RI_EDGE_NEXT,  RI_PROP_EDGES, RI_VERT_SCREEN, RI_VERT_NEXT};
    RtContents *u = RiContentsUnion(prim->contents, sizeof need / sizeof *need, need);
    if (!u) return RI_ERR_NO_MEMORY;
    RtStatus st = u == prim->contents ? 0 : RiPrimitiveSetContents(prim, u);
    if (RI_STATUS_FAILED(st)) return st;
    return st | RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
}

RtStatus generateNormals(RtPrim *prim) {
    GeomState *s = geomState();
    const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) return 2;
    NormalCtx c{prim, polyOff(prim, RI_POLY_NEXT), polyOff(prim, RI_POLY_PLANE), polyOff(prim, RI_POLY_VREFS),
                polyOff(prim, RI_VERT_NEXT), polyOff(prim, RI_VERT_NORMAL)};
    RtData d{};
    RtStatus st = RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d);
    void *first = nullptr;
    if (st == 0 && d.u.ptr) std::memcpy(&first, d.u.ptr, sizeof first);
    if (!first) return type == RI_PRIM_MESH ? st : 0;
    if (c.vNormal < 0) return 0;
    // A polygon without a stored "next" is its own next (the get answers it).
    if (type == RI_PRIM_POLYGON || c.pNext < 0 || geomLoadPtr(first, c.pNext) == first) {
        // One polygon: every vertex takes its plane normal.
        RtData pd{};
        RtStatus ps = RiPolygonGetProperty(prim, first, RI_POLY_PLANE, &pd);
        if (ps != 0 || !pd.u.ptr) return ps;
        double n[3];
        std::memcpy(n, pd.u.ptr, sizeof n);
        if (c.vNext >= 0 && polyOff(prim, RI_PROP_VERTS) >= 0)
            eachVertex(c, [&](void *v) { std::memcpy((char *)v + c.vNormal, n, sizeof n); });
        else if (c.pVrefs >= 0)
            eachRef(geomLoadPtr(first, c.pVrefs), [&](RtGeomReference *r) {
                if (r->entity) std::memcpy((char *)r->entity + c.vNormal, n, sizeof n);
            });
        return 0;
    }
    if (c.pNext < 0 || c.vNext < 0 || c.pPlane < 0 || c.pVrefs < 0 || polyOff(prim, RI_PROP_VERTS) < 0) return 0;
    if (s->normalFlags & 4) {
        // The contents gain the edge properties: entities may move, so the
        // offsets are taken again afterwards.
        RtStatus rs = prepareCreaseEdges(prim);
        if (RI_STATUS_FAILED(rs)) return rs;
        c = NormalCtx{prim, polyOff(prim, RI_POLY_NEXT), polyOff(prim, RI_POLY_PLANE), polyOff(prim, RI_POLY_VREFS),
                      polyOff(prim, RI_VERT_NEXT), polyOff(prim, RI_VERT_NORMAL)};
        rs |= creaseSplit(c, s->creaseAngle);
        averageNormals(c);
        for (RtPropertyId id : {RI_PROP_NVERTS, RI_PROP_NEDGES, RI_PROP_NPOLYS})
            rs |= RiPrimitiveResetProperty(prim, id);
        return rs;
    }
    if (s->normalFlags & 2) angleSplitNormals(c, s->creaseAngle);
    else averageNormals(c);
    return 0;
}

} // namespace

extern "C" {

void *RiVertexCreate(RtPrim *prim) {
    if (!prim) return nullptr;
    return RiGeomEntityCreate(prim, RI_KIND_VERTEX);
}

RtStatus RiVertexDestroy(RtPrim *prim, void *vertex) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (vertex) return RiGeomEntityDestroy(prim, RI_KIND_VERTEX, vertex);
    const RtInt32 ho = polyOff(prim, RI_PROP_VERTS), no = polyOff(prim, RI_VERT_NEXT);
    void *first = ho >= 0 && prim->block ? geomLoadPtr(prim->block, ho) : nullptr;
    RtStatus st = 0;
    for (void *v = first; v;) {
        void *next = no >= 0 ? geomLoadPtr(v, no) : nullptr;
        st |= RiGeomEntityDestroy(prim, RI_KIND_VERTEX, v);
        if (next == first) break;
        v = next;
    }
    return st;
}

RtStatus RiVertexSetProperty(RtPrim *prim, void *vertex, RtPropertyId id, const RtData *value) {
    if (!prim || !vertex) return 0;
    if (!isVertexId(id)) return RI_ERR_BAD_ARG;
    return RiGeomEntitySetProperty(prim, &vertex, id, value);
}

RtStatus RiVertexGetProperty(RtPrim *prim, void *vertex, RtPropertyId id, RtData *out) {
    if (!prim || !vertex) return 0;
    if (!out || !isVertexId(id)) return RI_ERR_BAD_ARG;
    return RiGeomEntityGetProperty(prim, vertex, id, out);
}

RtStatus RiVertexResetProperty(RtPrim *prim, void *vertex, RtPropertyId id) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (id && !isVertexId(id)) return RI_ERR_BAD_ARG;
    if (vertex) return geomEntityReset(prim, RI_KIND_VERTEX, vertex, id);
    if (id == RI_VERT_NORMAL) return generateNormals(prim);
    const RtInt32 ho = polyOff(prim, RI_PROP_VERTS), no = polyOff(prim, RI_VERT_NEXT);
    void *first = ho >= 0 && prim->block ? geomLoadPtr(prim->block, ho) : nullptr;
    RtStatus st = 0;
    for (void *v = first; v;) {
        st |= geomEntityReset(prim, RI_KIND_VERTEX, v, id);
        if (no < 0) break;
        v = geomLoadPtr(v, no);
        if (v == first) break;
    }
    return st;
}

RtStatus RiVertexInterpolate(RtPrim *prim, RtContents *contents, RtNat32 n, void *const *vertices,
                             const RtFloat *weights, void *target) {
    if (!prim) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    if (!target || (n && (!vertices || !weights))) return RI_ERR_BAD_ARG;
    for (RtNat32 i = 0; i < n; ++i)
        if (!vertices[i]) return RI_ERR_BAD_ARG;
    if (n == 0) return 0;
    RtPropertyLayout *from = geomLayout(prim->contents, RI_KIND_VERTEX);
    if (contents && geomLayout(contents, RI_KIND_VERTEX) != from)
        return applyPair(from, geomLayout(contents, RI_KIND_VERTEX), n, vertices, weights, target);
    // The contents keep the plan made with them; the list is searched
    // only for those that have none.
    const RtVertexInterpolator *plan = prim->contents->plan ? prim->contents->plan : geomPlanFor(prim->contents);
    if (!plan) return from->blockSize ? RI_ERR_NO_MEMORY : 0;
    return plan->routine ? plan->routine(plan, n, vertices, weights, target) : RI_ERR_FAILURE;
}

} // extern "C"

const RtVertexInterpolator *geomVertexPlan(RtPrim *prim) {
    if (!prim || !prim->contents || !geomState()) return nullptr;
    // The contents keep the plan made when they were made; others are
    // looked up in the list.
    if (const RtVertexInterpolator *p = prim->contents->plan) return p;
    return geomPlanFor(prim->contents);
}

RtStatus geomVertexInterpolateTwo(const RtVertexInterpolator *plan, void *const vertices[2], const RtFloat weights[2],
                                  void *target) {
    if (!plan) return 0;
    return geomPlanApplyTwo(plan, vertices, weights, target);
}

RtStatus geomVertexInterpolatePlan(const RtVertexInterpolator *plan, RtNat32 n, void *const *vertices,
                                   const RtFloat *weights, void *target) {
    if (!plan) return 0;
    return plan->routine ? plan->routine(plan, n, vertices, weights, target) : RI_ERR_FAILURE;
}

extern "C" {

RtStatus RiVertexAssign(RtPrim *prim, void *target, const void *source) {
    if (prim && target && source && target != source)
        std::memcpy(target, source, geomLayout(prim->contents, RI_KIND_VERTEX)->blockSize);
    return 0;
}

RtStatus RiVertexIncrement(RtPrim *prim, void *target, RtFloat step, const void *delta) {
    if (!prim || !target || !delta) return 0;
    if (!geomState()) return RI_NOT_STARTED;
    const RtVertexInterpolator *plan = geomPlanFor(prim->contents);
    if (!plan) return 0;
    const RtNat32 size = geomLayout(prim->contents, RI_KIND_VERTEX)->blockSize;
    const uintptr_t *e = plan->entries;
    RtStatus st = 0;
    if (plan->functionCount) {
        void *copy = RiAllocate(size);
        if (!copy) return RI_ERR_NO_MEMORY;
        std::memcpy(copy, target, size);
        void *const verts[2] = {copy, const_cast<void *>(delta)};
        const double w[2] = {1.0, step};
        for (RtNat32 i = 0; i < plan->functionCount; ++i)
            st |= ((RtPropInterpolateFunc)e[i])(plan->contents, 2, verts, w, target);
        RiDeallocate(copy);
    }
    e += plan->functionCount;
    for (RtNat32 i = 0; i < plan->linearCount; ++i, ++e)
        for (RtNat32 d = 0; d < entryCount(*e); ++d) {
            const RtInt32 o = entryOffset(*e) + 8 * (RtInt32)d;
            storeD(target, o, loadD(target, o) + step * loadD(delta, o));
        }
    e += plan->copyCount; // nearest entries are left alone
    for (RtNat32 i = 0; i < plan->normaliseCount; ++i, ++e)
        for (RtNat32 k = 0; k < entryCount(*e); ++k) normaliseAt(target, entryOffset(*e) + 24 * (RtInt32)k);
    return st;
}

} // extern "C"
