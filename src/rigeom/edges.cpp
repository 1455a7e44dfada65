// edges.cpp - the edges of a primitive: edge blocks (create, destroy,
// property set, get and reset), edge reference lists, and the generation of
// edges from the polygons of polygon and mesh primitives and from the vertex
// chains of polylines, which classifies every edge as a boundary, shared,
// doubled or crease edge.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rigeom/edgeint.h"
#include "rigeom/polyint.h"

namespace {

constexpr RtNat32 EDGE_UNMATCHED = 0x2, EDGE_SHARED = 0x10, EDGE_DOUBLED = 0x20, EDGE_CREASE = 0x1000;
constexpr RtNat32 PRIM_OPEN = 0x800; // polylines: no closing edge
constexpr RtPropertyId EDGE_POLYS = 772, EDGE_EDGES = 775;

bool isEdgeId(RtPropertyId id) { return RI_PROP_KIND(id) == RI_KIND_EDGE && RI_PROP_INDEX(id) < GEOM_INDICES; }

void *primPtr(RtPrim *p, RtPropertyId id) {
    const RtInt32 o = polyOff(p, id);
    return o >= 0 && p->block ? geomLoadPtr(p->block, o) : nullptr;
}
void setPrimPtr(RtPrim *p, RtPropertyId id, const void *v) {
    const RtInt32 o = polyOff(p, id);
    if (o >= 0 && p->block) geomStorePtr(p->block, o, v);
}
RtNat32 loadNat(const void *b, RtInt32 o) {
    RtNat32 v = 0;
    if (o >= 0) std::memcpy(&v, (const char *)b + o, sizeof v);
    return v;
}
void storeNat(void *b, RtInt32 o, RtNat32 v) {
    if (o >= 0) std::memcpy((char *)b + o, &v, sizeof v);
}

// ---- property callbacks ----
RtStatus edgesPairSelf(RtPrim *p, void *e) {
    const RtInt32 o = polyOff(p, EDGE_EDGES);
    if (o >= 0) {
        geomStorePtr(e, o, e);
        geomStorePtr(e, o + (RtInt32)sizeof(void *), e);
    }
    return 0;
}
RtStatus polysNull(RtPrim *p, void *e) {
    const RtInt32 o = polyOff(p, EDGE_POLYS);
    if (o >= 0) {
        geomStorePtr(e, o, nullptr);
        geomStorePtr(e, o + (RtInt32)sizeof(void *), nullptr);
    }
    return 0;
}

// Whether polygon poly's outline ring is the node itself.
bool outlineIs(RtPrim *p, void *poly, RtGeomReference *node) {
    const RtInt32 o = polyOff(p, RI_POLY_VREFS);
    return poly && o >= 0 && geomLoadPtr(poly, o) == node;
}

// Whether polygon poly's outline ring is entered at one of the nodes of a
// ring of at most two nodes.
bool outlineIn(RtPrim *p, void *poly, RtGeomReference *node) {
    return outlineIs(p, poly, node) || (node->next != node && outlineIs(p, poly, node->next));
}

// An edge's "vrefs" normally names a node of a polygon outline, which the
// polygon owns. A ring of its own belongs to the edge (an edge made on its
// own: a single node, or the two nodes of its start and end vertex), except
// when it is the whole outline of one of the edge's polygons: those are
// released with the polygon. A two-node ring is only taken as the edge's own
// when the edge's polygons are known. Edges go before their polygons (the
// primitive releases "edges" first).
RtStatus vrefsRelease(RtPrim *p, void *e) {
    const RtNat32 type = p->flags & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_POLYGON && type != RI_PRIM_MESH) return 0;
    const RtInt32 o = polyOff(p, RI_EDGE_VREFS);
    if (o < 0) return 0;
    auto *node = (RtGeomReference *)geomLoadPtr(e, o);
    if (!node || !node->next) return 0;
    const bool single = node->next == node;
    const bool pair = !single && node->next->next == node;
    if (!single && !pair) return 0;
    const RtInt32 po = polyOff(p, EDGE_POLYS);
    if (pair && po < 0) return 0;
    if (po >= 0 && (outlineIn(p, geomLoadPtr(e, po), node) ||
                    outlineIn(p, geomLoadPtr(e, po + (RtInt32)sizeof(void *)), node)))
        return 0;
    geomStorePtr(e, o, nullptr);
    return RiVertexReferenceDestroy(p, node, 0);
}

RtStatus edgesInitialise(RtPrim *p);

// ---- generation ----
struct Gen {
    RtPrim *prim;
    GeomState *s;
    RtInt32 pVrefs, pNext, pEdges;
    RtInt32 eNext, eFlags, eVrefs, ePolys, eEdges;
    RtInt32 vNext, vCovert, vNormal, vParam;
    std::unordered_map<void *, std::vector<void *>> table; // representative start vertex -> open edges
    void *last = nullptr;                                  // the ring being built (its last edge)
    RtStatus failure = 0;

    explicit Gen(RtPrim *p) : prim(p), s(geomState()) {
        pVrefs = polyOff(p, RI_POLY_VREFS);
        pNext = polyOff(p, RI_POLY_NEXT);
        pEdges = polyOff(p, RI_POLY_EDGES);
        eNext = polyOff(p, RI_EDGE_NEXT);
        eFlags = polyOff(p, RI_EDGE_FLAGS);
        eVrefs = polyOff(p, RI_EDGE_VREFS);
        ePolys = polyOff(p, EDGE_POLYS);
        eEdges = polyOff(p, EDGE_EDGES);
        vNext = polyOff(p, RI_VERT_NEXT);
        vCovert = polyOff(p, RI_VERT_COVERT);
        vNormal = polyOff(p, RI_VERT_NORMAL);
        vParam = polyOff(p, RI_VERT_PARAMCOORDS);
    }

    void *rep(void *v) const {
        if (!v || vCovert < 0) return v;
        void *r = geomLoadPtr(v, vCovert);
        return r ? r : v;
    }
    RtGeomReference *vrefs(void *e) const { return (RtGeomReference *)geomLoadPtr(e, eVrefs); }
    void *startOf(void *e) const { return vrefs(e) ? vrefs(e)->entity : nullptr; }
    void *endOf(void *e) const { return vrefs(e) && vrefs(e)->next ? vrefs(e)->next->entity : nullptr; }
    void *poly(void *e, int side) const {
        return ePolys >= 0 ? geomLoadPtr(e, ePolys + side * (RtInt32)sizeof(void *)) : nullptr;
    }
    void setPoly(void *e, int side, void *p) const {
        if (ePolys >= 0) geomStorePtr(e, ePolys + side * (RtInt32)sizeof(void *), p);
    }
    void *around(void *e, int side) const { return geomLoadPtr(e, eEdges + side * (RtInt32)sizeof(void *)); }
    void setAround(void *e, int side, void *to) const { geomStorePtr(e, eEdges + side * (RtInt32)sizeof(void *), to); }

    void append(void *e) {
        if (loadNat(e, eFlags) == 0) storeNat(e, eFlags, EDGE_UNMATCHED);
        if (!last) {
            geomStorePtr(e, eNext, e);
        } else {
            geomStorePtr(e, eNext, geomLoadPtr(last, eNext));
            geomStorePtr(last, eNext, e);
        }
        last = e;
    }
    void leaveTable(void *e) {
        auto it = table.find(rep(startOf(e)));
        if (it == table.end()) return;
        auto &v = it->second;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == e) {
                v.erase(v.begin() + (long)i);
                break;
            }
    }
    void *makeEdge(RtGeomReference *s0, void *p) {
        void *e = RiGeomEntityCreate(prim, RI_KIND_EDGE);
        if (!e) {
            failure = RI_ERR_NO_MEMORY;
            return nullptr;
        }
        geomStorePtr(e, eVrefs, s0);
        setPoly(e, 0, p);
        table[rep(s0->entity)].push_back(e);
        return e;
    }

    double paramCoord(void *v, int i) const {
        double d = 0;
        std::memcpy(&d, (const char *)v + vParam + i * (RtInt32)sizeof(double), sizeof d);
        return d;
    }
    double normalDrift(void *v) const {
        double a[3], b[3];
        std::memcpy(a, (const char *)rep(v) + vNormal, sizeof a);
        std::memcpy(b, (const char *)v + vNormal, sizeof b);
        return 1.0 - (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    }
    // The split-vertex test of a shared edge, seen from polygon p whose
    // vertices at the edge's start and end are a and b.
    bool isCrease(void *e, void *a, void *b) const {
        if (vCovert < 0 || vNormal < 0) return false;
        if (a == rep(a)) a = startOf(e);
        if (b == rep(b)) b = endOf(e);
        if (!a || !b || a == rep(a) || b == rep(b)) return false;
        if (vParam >= 0) {
            bool differ = true;
            for (int i = 0; i < 2; ++i) {
                const double x = paramCoord(a, i), y = paramCoord(b, i);
                if (std::fabs(x - y) < (std::fabs(x) + std::fabs(y) + 1) * 1e-10) differ = false;
            }
            if (differ) return false;
        }
        return normalDrift(a) >= s->tolerance2 && normalDrift(b) >= s->tolerance2;
    }
    // Whether the outline of p holds the pair (a, b) in either order at a
    // node other than at.
    bool pairAgain(void *p, RtGeomReference *at, void *a, void *b) const {
        auto *last = (RtGeomReference *)geomLoadPtr(p, pVrefs);
        RtGeomReference *r = last;
        do {
            r = r->next;
            if (r == at) continue;
            void *x = rep(r->entity), *y = rep(r->next->entity);
            if ((x == a && y == b) || (x == b && y == a)) return true;
        } while (r != last);
        return false;
    }
    // Links polygon p as side `side` of the found edge e; a and b are p's
    // vertices at the edge's start and end.
    void link(void *e, int side, void *p, RtGeomReference *at, void *a, void *b) {
        RtNat32 flags = loadNat(e, eFlags);
        if (ePolys >= 0) {
            setPoly(e, side, p);
            void *p0 = poly(e, 0), *p1 = poly(e, 1);
            if (!p0 || !p1) return;
            if (p0 == p1) flags |= EDGE_DOUBLED;
            else if (isCrease(e, a, b)) flags = (flags | EDGE_CREASE) & ~EDGE_SHARED;
            else flags |= EDGE_SHARED;
        } else {
            flags |= pairAgain(p, at, rep(a), rep(b)) ? EDGE_DOUBLED : EDGE_SHARED;
        }
        storeNat(e, eFlags, flags);
        leaveTable(e);
        append(e);
    }
    void *find(void *from, void *to, int side, void *p) {
        auto it = table.find(from);
        if (it == table.end()) return nullptr;
        for (void *e : it->second) {
            if (rep(endOf(e)) != to) continue;
            void *q = poly(e, side);
            if (!q || q == p) return e;
        }
        return nullptr;
    }

    // Threads e into polygon p's edge ring on the side it takes there.
    void thread(void *&prev, int &prevSide, void *&first, void *e, int side) {
        if (eEdges >= 0) {
            if (prev) {
                setAround(e, side, around(prev, prevSide));
                setAround(prev, prevSide, e);
            } else {
                setAround(e, side, e);
            }
        }
        if (!first) first = e;
        prev = e;
        prevSide = side;
    }

    void polygon(void *p) {
        auto *last = pVrefs >= 0 ? (RtGeomReference *)geomLoadPtr(p, pVrefs) : nullptr;
        if (!last) return;
        void *prev = nullptr, *first = nullptr;
        int prevSide = 0;
        RtGeomReference *r = last;
        do {
            r = r->next;
            RtGeomReference *t = r->next;
            void *vs = r->entity, *vt = t->entity;
            int side = 0;
            void *e = find(rep(vs), rep(vt), 0, p);
            if (e) {
                link(e, 0, p, r, vs, vt);
            } else if ((e = find(rep(vt), rep(vs), 1, p))) {
                side = 1;
                link(e, 1, p, r, vt, vs);
            } else if (!(e = makeEdge(r, p))) {
                return;
            }
            thread(prev, prevSide, first, e, side);
        } while (r != last);
        if (pEdges >= 0) geomStorePtr(p, pEdges, first);
    }

    // The chain runs from the reference the polygon names (its first
    // vertex) along the ring; the closing edge from the last reference back
    // to the first is left out of an open polyline.
    void chain(void *p) {
        auto *head = pVrefs >= 0 ? (RtGeomReference *)geomLoadPtr(p, pVrefs) : nullptr;
        if (!head || head->next == head) return; // a single point has no edge
        const bool open = (prim->flags & PRIM_OPEN) != 0;
        void *prev = nullptr, *first = nullptr;
        int prevSide = 0;
        for (RtGeomReference *r = head;; r = r->next) {
            const bool closing = r->next == head;
            if (closing && open) break;
            void *e = makeEdge(r, nullptr);
            if (!e) return;
            thread(prev, prevSide, first, e, 0);
            if (closing) break;
        }
        if (pEdges >= 0) geomStorePtr(p, pEdges, first);
    }

    // Appends every edge still in a table: the vertex list's order first,
    // then any start vertex outside the list.
    void collect() {
        void *firstVertex = primPtr(prim, RI_PROP_VERTS);
        for (void *v = firstVertex; v && !table.empty();) {
            auto it = table.find(v);
            if (it != table.end()) {
                for (void *e : it->second) append(e);
                table.erase(it);
            }
            if (vNext < 0) break;
            v = geomLoadPtr(v, vNext);
            if (v == firstVertex) break;
        }
        std::vector<std::pair<void *, void *>> rest; // (start, edge) in ring-independent order
        for (auto &[key, edges] : table)
            for (void *e : edges) rest.emplace_back(key, e);
        table.clear();
        for (auto &[key, e] : rest) append(e);
    }

    // Every polygon to link, in list order (the first only for polygon and
    // polyline primitives).
    std::vector<void *> polygons(bool all) const {
        std::vector<void *> out;
        void *first = primPtr(prim, RI_PROP_POLYS);
        for (void *p = first; p;) {
            out.push_back(p);
            if (!all || pNext < 0) break;
            p = geomLoadPtr(p, pNext);
            if (p == first) break;
        }
        return out;
    }
};

bool polygonal(RtNat32 type) { return type >= 1 && type <= 4; }

} // namespace

RtStatus geomEdgesGenerate(RtPrim *prim, void **ring) {
    if (ring) *ring = nullptr;
    if (!prim || !ring) return RI_ERR_BAD_ARG;
    const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
    if (type < 1 || type > 6) return 0;
    if (!primPtr(prim, RI_PROP_VERTS)) return 2;
    Gen g(prim);
    if (g.pVrefs < 0) return 2;
    const bool all = type == 3 || type == 4 || type == 6;
    for (void *p : g.polygons(all)) {
        if (polygonal(type)) g.polygon(p);
        else g.chain(p);
        if (g.failure) break;
    }
    g.collect();
    *ring = g.last;
    return g.failure;
}

RtStatus geomEdgesRegenerate(RtPrim *prim) {
    if (!prim || !geomState()) return 0;
    void *ring = primPtr(prim, RI_PROP_EDGES);
    Gen g(prim);
    if (!ring || g.ePolys < 0 || g.poly(ring, 0) || g.poly(ring, 1)) return 0;
    if (!polygonal(prim->flags & RI_PRIM_TYPE_MASK)) return 0;
    // Every existing edge goes back into its start vertex's table.
    std::vector<void *> edges;
    for (void *e = ring;;) {
        edges.push_back(e);
        e = geomLoadPtr(e, g.eNext);
        if (!e || e == ring) break;
    }
    for (void *e : edges) {
        geomStorePtr(e, g.eNext, e);
        g.table[g.rep(g.startOf(e))].push_back(e);
    }
    const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
    for (void *p : g.polygons(type == 3 || type == 4)) {
        g.polygon(p);
        if (g.failure) break;
    }
    g.collect();
    setPrimPtr(prim, RI_PROP_EDGES, g.last);
    if (g.last) prim->flags |= RI_PRIM_HAS_EDGES;
    return g.failure;
}

namespace {

// Initialise callback of primitive "edges": builds the edges once the
// primitive has polygons and vertices (a new primitive, or one moving to a
// contents with "edges", has nothing to build yet: answers 0).
RtStatus edgesInitialise(RtPrim *p) {
    GeomState *s = geomState();
    if (!s || s->settingContents) return 0;
    if (primPtr(p, RI_PROP_EDGES)) return 0;
    if (!primPtr(p, RI_PROP_VERTS) || !primPtr(p, RI_PROP_POLYS)) return 0;
    // Edged primitives carry vertex "screen" (the vertices' edge-table
    // storage in the stored forms and for the code drawing edges).
    if (polyOff(p, RI_VERT_SCREEN) < 0) {
        const RtPropertyId screen = RI_VERT_SCREEN;
        RtContents *u = RiContentsUnion(p->contents, 1, &screen);
        if (!u) return RI_ERR_NO_MEMORY;
        RtStatus st = geomMoveToContents(p, u, nullptr, 0);
        if (RI_STATUS_FAILED(st)) return st;
    }
    void *ring = nullptr;
    RtStatus st = geomEdgesGenerate(p, &ring);
    setPrimPtr(p, RI_PROP_EDGES, ring);
    if (ring) p->flags |= RI_PRIM_HAS_EDGES;
    return st;
}

struct EdgeDecl {
    RtPropertyId id;
    const char *name;
    RtType type;
    RtNat32 count;
    RtFunc reset;
};

} // namespace

RtStatus geomEdgesStart(GeomState *s) {
    if (!s) return RI_NOT_STARTED;
    static const EdgeDecl decls[] = {
        {EDGE_POLYS, "polys", RI_TYPE_GENERICPTR, 2, (RtFunc)polysNull},
        {773, "length", RI_TYPE_FLOAT, 1, nullptr},
        {774, "centre", RI_TYPE_FLOAT, 3, nullptr},
        {EDGE_EDGES, "edges", RI_TYPE_GENERICPTR, 2, (RtFunc)edgesPairSelf},
    };
    for (const EdgeDecl &d : decls) {
        if (geomDecl(RI_KIND_EDGE, RI_PROP_INDEX(d.id))) continue;
        char name[64];
        std::snprintf(name, sizeof name, "rigeom:%s:%u", d.name, (unsigned)d.id);
        if (RiEdgeDeclareProperty(name, d.type, d.count) != d.id) {
            geomDeclChanged();
            return RI_ERR_NO_MEMORY;
        }
        geomDecl(RI_KIND_EDGE, RI_PROP_INDEX(d.id))->initialise = d.reset;
    }
    if (RtPropertyDeclaration *r = geomDecl(RI_KIND_EDGE, RI_PROP_INDEX(RI_EDGE_VREFS))) r->release = (RtFunc)vrefsRelease;
    if (RtPropertyDeclaration *r = geomDecl(RI_KIND_PRIMITIVE, RI_PROP_INDEX(RI_PROP_EDGES)))
        r->initialise = (RtFunc)edgesInitialise;
    geomDeclChanged();
    return 0;
}

namespace {

// The edge entry points declare the edge properties on first use while the
// module start does not do it itself.
bool ensure() {
    GeomState *s = geomState();
    return s && geomEdgesStart(s) == 0;
}

} // namespace

extern "C" {

void *RiEdgeCreate(RtPrim *prim) {
    if (!ensure() || !prim) return nullptr;
    return RiGeomEntityCreate(prim, RI_KIND_EDGE);
}

RtStatus RiEdgeDestroy(RtPrim *prim, void *edge) {
    if (!geomState()) return prim ? RI_NOT_STARTED : 0;
    ensure();
    if (!prim) return 0;
    if (edge) return RiGeomEntityDestroy(prim, RI_KIND_EDGE, edge);
    void *ring = primPtr(prim, RI_PROP_EDGES);
    if (!ring) return 0;
    // Nothing keeps naming the freed edges: the primitive's "edges" and
    // flag 0x100, and the polygons' "edges", are cleared.
    const RtInt32 pe = polyOff(prim, RI_POLY_EDGES), pn = polyOff(prim, RI_POLY_NEXT);
    if (pe >= 0) {
        void *first = primPtr(prim, RI_PROP_POLYS);
        for (void *p = first; p;) {
            geomStorePtr(p, pe, nullptr);
            if (pn < 0) break;
            p = geomLoadPtr(p, pn);
            if (p == first) break;
        }
    }
    setPrimPtr(prim, RI_PROP_EDGES, nullptr);
    prim->flags &= ~RI_PRIM_HAS_EDGES;
    const RtInt32 no = polyOff(prim, RI_EDGE_NEXT);
    RtStatus st = 0;
    for (void *e = ring; e;) {
        void *next = no >= 0 ? geomLoadPtr(e, no) : nullptr;
        st |= RiGeomEntityDestroy(prim, RI_KIND_EDGE, e);
        if (next == ring) break;
        e = next;
    }
    return st;
}

RtStatus RiEdgeSetProperty(RtPrim *prim, void *edge, RtPropertyId id, const RtData *value) {
    if (!prim || !edge) return 0;
    if (!ensure()) return RI_NOT_STARTED;
    if (!isEdgeId(id)) return RI_ERR_BAD_ARG;
    return RiGeomEntitySetProperty(prim, &edge, id, value);
}

RtStatus RiEdgeGetProperty(RtPrim *prim, void *edge, RtPropertyId id, RtData *out) {
    if (!prim || !edge) return 0;
    if (!ensure()) return RI_NOT_STARTED;
    if (!out || !isEdgeId(id)) return RI_ERR_BAD_ARG;
    return RiGeomEntityGetProperty(prim, edge, id, out);
}

RtStatus RiEdgeResetProperty(RtPrim *prim, void *edge, RtPropertyId id) {
    if (!prim) return 0;
    if (!ensure()) return RI_NOT_STARTED;
    if (id && !isEdgeId(id)) return RI_ERR_BAD_ARG;
    if (edge) return geomEntityReset(prim, RI_KIND_EDGE, edge, id);
    void *ring = primPtr(prim, RI_PROP_EDGES);
    const RtInt32 no = polyOff(prim, RI_EDGE_NEXT);
    RtStatus st = 0;
    for (void *e = ring; e;) {
        void *next = no >= 0 ? geomLoadPtr(e, no) : nullptr; // a reset of "next" may unlink
        st |= geomEntityReset(prim, RI_KIND_EDGE, e, id);
        if (!next || next == ring) break;
        e = next;
    }
    return st;
}

RtStatus RiEdgeReferenceDestroy(RtPrim *prim, RtGeomReference *list, RtInt32 destroy) {
    if (!list) return 0;
    RtStatus st = 0;
    if (destroy && prim) {
        std::unordered_set<void *> done; // an edge named twice is destroyed once
        RtGeomReference *r = list;
        do {
            r = r->next;
            if (r->entity && done.insert(r->entity).second) st |= RiEdgeDestroy(prim, r->entity);
        } while (r != list);
    }
    geomRefRingDestroy(list);
    return st;
}

} // extern "C"
