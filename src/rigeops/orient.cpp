// orient.cpp - consistent orientation and reversal: the polygons of a mesh
// are given a common orientation (neighbours run their shared edge in
// opposite directions), a mesh is split into its connected parts, a mesh is
// oriented so that a chosen polygon faces a chosen way, and primitives are
// turned inside out.
//
// The orientation decides either by the vertex normals (criterion 7 of the
// primitive's own meshing refinement set to 1) or by the adjacency of the
// polygons in the mesh topology: a flood from the first face carries a
// reverse decision from face to face across the edges.
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/ripoly.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "rigeops/meshint.h"
#include "rigeops/topology.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtStatus ERROR = 0x40000000u, WARNING = 0x20000000u;
constexpr RtStatus FAILED = 0x40000002u, WRONG_TYPE = 0x40000102u;
constexpr RtPrimFlag CONSISTENT = 0x1000000u;
constexpr RtNat32 SURFACE_REVERSED = 0x400u;
constexpr RtPropertyId SURFACE_FLAGS = 279;
constexpr RtNat32 FL_LIST = 0x160012u, FL_RING = 0x160013u, FL_COINCIDENT = 0x160014u;

// Inconsistent faces are listed as copies of their face nodes; coincident
// edges are held in rings of edge nodes.
struct FaceNode {
    RtMeshFace *face;
    FaceNode *next;
};
struct EdgeNode {
    RtMeshEdge *edge;
    EdgeNode *next;
};
// One edge of an inconsistent face and the other edges of the topology that
// join the same two vertices.
struct CoincidentEdges {
    RtNat32 count;
    RtMeshEdge *edge;
    EdgeNode *others; // last node of the ring
    CoincidentEdges *next;
};

struct OrientState {
    RtFreeList *list = nullptr, *ring = nullptr, *coincident = nullptr;
};
OrientState g_orient;

RtInt32 offsetOf(RtPrim *prim, RtPropertyId id) { return RiContentsFindOffset(RiPrimitiveGetContents(prim), id); }

void diagnosticCount(RtStatus status, RtInt32 number, RtNat32 count, const void *prim = nullptr) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticNat32(count);
    if (prim) RiDiagnosticGenericPtr(prim);
    RiDiagnosticEnd();
}

// Turns a reference ring round in place: every node then names its former
// predecessor; the ring keeps its first node.
RtGeomReference *reverseRing(RtGeomReference *last) {
    if (!last || last->next == last) return last;
    RtGeomReference *first = last->next, *second = first->next;
    RtGeomReference *prev = last, *r = first;
    do {
        RtGeomReference *next = r->next;
        r->next = prev;
        prev = r;
        r = next;
    } while (r != first);
    return second; // its next is now the first node
}

void negateDoubles(void *block, RtInt32 o, int n) {
    if (o < 0 || !block) return;
    RtDouble v[4];
    std::memcpy(v, static_cast<char *>(block) + o, sizeof(RtDouble) * n);
    for (int i = 0; i < n; ++i) v[i] = -v[i];
    std::memcpy(static_cast<char *>(block) + o, v, sizeof(RtDouble) * n);
}

// Reverses one polygon: plane negated, outline (and a separate clip
// outline) turned round.
RtStatus reversePolygon(RtPrim *prim, void *poly) {
    const RtInt32 vo = offsetOf(prim, RI_POLY_VREFS);
    if (vo < 0 || !poly) return RI_GEOPS_ERR_ARG;
    negateDoubles(poly, offsetOf(prim, RI_POLY_PLANE), 4);
    auto *ring = static_cast<RtGeomReference *>(geopsLoadPtr(poly, vo));
    const RtInt32 co = offsetOf(prim, RI_POLY_VREFSCLIP);
    auto *clip = co >= 0 ? static_cast<RtGeomReference *>(geopsLoadPtr(poly, co)) : nullptr;
    RtGeomReference *turned = reverseRing(ring);
    geopsStorePtr(poly, vo, turned);
    if (clip == ring) geopsStorePtr(poly, co, turned);
    else if (clip) geopsStorePtr(poly, co, reverseRing(clip));
    return 0;
}

// The polygons of a primitive in list order; *open is set when the list
// ends before returning to its start.
std::vector<void *> polygonsOf(RtPrim *prim, bool *open = nullptr) {
    std::vector<void *> out;
    if (open) *open = false;
    const RtInt32 po = offsetOf(prim, RI_PROP_POLYS), no = offsetOf(prim, RI_POLY_NEXT);
    if (po < 0 || !prim->block) return out;
    void *first = geopsLoadPtr(prim->block, po);
    for (void *p = first; p;) {
        out.push_back(p);
        if (no < 0) break;
        p = geopsLoadPtr(p, no);
        if (!p && open) *open = true;
        if (p == first) break;
    }
    return out;
}

std::vector<void *> verticesOf(RtPrim *prim) {
    std::vector<void *> out;
    const RtInt32 ho = offsetOf(prim, RI_PROP_VERTS), no = offsetOf(prim, RI_VERT_NEXT);
    if (ho < 0 || no < 0 || !prim->block) return out;
    void *first = geopsLoadPtr(prim->block, ho);
    for (void *v = first; v;) {
        out.push_back(v);
        v = geopsLoadPtr(v, no);
        if (v == first) break;
    }
    return out;
}

std::vector<void *> outlineOf(RtPrim *prim, void *poly) {
    std::vector<void *> out;
    const RtInt32 vo = offsetOf(prim, RI_POLY_VREFS);
    if (vo < 0) return out;
    auto *last = static_cast<RtGeomReference *>(geopsLoadPtr(poly, vo));
    if (!last) return out;
    RtGeomReference *r = last;
    do {
        r = r->next;
        out.push_back(r->entity);
    } while (r != last);
    return out;
}

// Drops the primitive's edges (when its contents store them) before its
// outlines change; rebuildEdges builds them again afterwards.
void dropEdges(RtPrim *prim) {
    const RtInt32 eo = offsetOf(prim, RI_PROP_EDGES);
    if (eo >= 0 && prim->block && geopsLoadPtr(prim->block, eo)) RiEdgeDestroy(prim, nullptr);
}
void rebuildEdges(RtPrim *prim) {
    if (offsetOf(prim, RI_PROP_EDGES) >= 0) RiPrimitiveResetProperty(prim, RI_PROP_EDGES);
}

void reportReverseFailures(RtNat32 failures, RtPrim *prim) {
    if (failures) diagnosticCount(WARNING, 1123, failures, prim);
}

// Criterion 7 of the primitive's own meshing refinement: *normals is set
// when it is 1. False when it cannot be read.
bool orientationByNormals(RtPrim *prim, bool *normals) {
    *normals = false;
    RtMeshingRefinement *own = RiPrimitiveGetMeshingRefinement(prim);
    if (!own) return true;
    RtData d{};
    if (RiMeshingRefinementGetCriterion(own, RI_MESHING_ORIENTATION, &d) != 0) return false;
    *normals = d.u.n32 == 1;
    return true;
}

// The normals rule: a polygon whose plane points away from the sum of its
// vertex normals is reversed.
RtStatus normalsRule(RtPrim *prim) {
    const RtInt32 no = offsetOf(prim, RI_VERT_NORMAL), po = offsetOf(prim, RI_POLY_PLANE);
    if (no < 0 || po < 0) {
        RiDiagnosticBegin(WARNING, 1124, MODULE);
        RiDiagnosticEnd();
        return FAILED;
    }
    dropEdges(prim);
    RtNat32 failures = 0;
    for (void *poly : polygonsOf(prim)) {
        RtDouble sum[3] = {0, 0, 0};
        for (void *v : outlineOf(prim, poly)) {
            RtDouble n[3];
            std::memcpy(n, static_cast<char *>(v) + no, sizeof n);
            for (int i = 0; i < 3; ++i) sum[i] += n[i];
        }
        const RtDouble len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        if (len < 1e-6) continue;
        RtDouble plane[4];
        std::memcpy(plane, static_cast<char *>(poly) + po, sizeof plane);
        if ((plane[0] * sum[0] + plane[1] * sum[1] + plane[2] * sum[2]) / len < 0 &&
            reversePolygon(prim, poly) != 0)
            ++failures;
    }
    rebuildEdges(prim);
    reportReverseFailures(failures, prim);
    return 0;
}

// ---- The adjacency rule ----

struct Flood {
    RtMeshTopology *topo = nullptr;
    FaceNode *listed = nullptr, *listedTail = nullptr; // inconsistent faces in list order
    std::vector<std::pair<RtMeshFace *, CoincidentEdges *>> records;
    RtStatus status = 0;

    ~Flood() {
        for (auto &[face, c] : records) {
            (void)face;
            while (c) {
                CoincidentEdges *next = c->next;
                if (EdgeNode *last = c->others) {
                    EdgeNode *n = last->next;
                    while (true) {
                        EdgeNode *after = n->next;
                        RiFreeListDeallocate(g_orient.ring, n);
                        if (n == last) break;
                        n = after;
                    }
                }
                RiFreeListDeallocate(g_orient.coincident, c);
                c = next;
            }
        }
        for (FaceNode *n = listed; n;) {
            FaceNode *next = n->next;
            RiFreeListDeallocate(g_orient.list, n);
            n = next;
        }
    }

    bool list(RtMeshFace *f) {
        auto *n = static_cast<FaceNode *>(RiFreeListAllocate(g_orient.list));
        if (!n) return false;
        n->face = f;
        n->next = nullptr;
        if (listedTail) listedTail->next = n;
        else listed = n;
        listedTail = n;
        f->flags |= MESH_FACE_UNSHARED;
        return true;
    }

    CoincidentEdges *recordsOf(RtMeshFace *f) const {
        for (auto &[face, c] : records)
            if (face == f) return c;
        return nullptr;
    }
    CoincidentEdges *recordOf(RtMeshFace *f, RtMeshEdge *e) const {
        for (CoincidentEdges *c = recordsOf(f); c; c = c->next)
            if (c->edge == e) return c;
        return nullptr;
    }

    std::vector<RtMeshEdge *> edgesOf(RtMeshFace *f) const {
        std::vector<RtMeshEdge *> out;
        if (RtMeshEdgeUse *u = f->uses) do {
                out.push_back(u->edge);
                u = u->next;
            } while (u != f->uses);
        return out;
    }

    // Steps 1 and 2: the inconsistent faces, and for each of their edges the
    // other edges joining the same vertices, whose faces become listed too.
    bool collect() {
        if (!topo->faces) return true;
        RtMeshFace *f = topo->faces->next;
        do {
            if ((f->flags & MESH_FACE_UNSHARED) && !list(f)) return false;
            f = f->next;
        } while (f != topo->faces->next);
        for (FaceNode *n = listed; n; n = n->next) {
            CoincidentEdges *head = nullptr, *tail = nullptr;
            for (RtMeshEdge *e : edgesOf(n->face)) {
                CoincidentEdges *c = nullptr;
                for (RtMeshEdge *o = topo->edges->next;; o = o->next) {
                    const bool same = o != e && ((o->v0 == e->v0 && o->v1 == e->v1) || (o->v0 == e->v1 && o->v1 == e->v0));
                    if (same) {
                        if (!c) {
                            c = static_cast<CoincidentEdges *>(RiFreeListAllocate(g_orient.coincident));
                            if (!c) return false;
                            *c = CoincidentEdges{0, e, nullptr, nullptr};
                            if (tail) tail->next = c;
                            else head = c;
                            tail = c;
                        }
                        auto *node = static_cast<EdgeNode *>(RiFreeListAllocate(g_orient.ring));
                        if (!node) return false;
                        node->edge = o;
                        if (c->others) {
                            node->next = c->others->next;
                            c->others->next = node;
                        } else {
                            node->next = node;
                        }
                        c->others = node;
                        ++c->count;
                        for (RtMeshFace *g : {o->f0, o->f1})
                            if (g && !(g->flags & MESH_FACE_UNSHARED) && !list(g)) return false;
                    }
                    if (o == topo->edges) break;
                }
            }
            if (head) records.emplace_back(n->face, head);
        }
        return true;
    }

    // Step 3: depth first from the first face, with an explicit stack that
    // visits the faces in the order the recursion would.
    void run() {
        if (!topo->faces) return;
        RtMeshFace *first = topo->faces->next;
        struct Frame {
            RtMeshFace *face;
            bool reverse;
            std::vector<RtMeshEdge *> edges;
            size_t at;
        };
        std::vector<Frame> stack;
        auto visit = [&](RtMeshFace *f, bool reverse) {
            f->flags |= MESH_FACE_VISITED;
            if (reverse) f->flags |= MESH_FACE_REVERSE;
            const bool stops = (f->flags & MESH_FACE_UNSHARED) && !recordsOf(f);
            stack.push_back(Frame{f, reverse, stops ? std::vector<RtMeshEdge *>{} : edgesOf(f), 0});
        };
        visit(first, false);
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.at >= top.edges.size()) {
                stack.pop_back();
                continue;
            }
            RtMeshEdge *e = top.edges[top.at++];
            RtMeshFace *f = top.face;
            RtMeshFace *next = nullptr;
            bool reverse = top.reverse;
            CoincidentEdges *c = (f->flags & MESH_FACE_UNSHARED) ? recordOf(f, e) : nullptr;
            if (c && c->count == 1) {
                RtMeshEdge *o = c->others->edge;
                next = o->f0 ? o->f0 : o->f1;
                reverse = !reverse;
            } else {
                next = e->f0 == f ? e->f1 : e->f0;
            }
            if (next && !(next->flags & MESH_FACE_VISITED)) visit(next, reverse);
        }
    }
};

// Orients a mesh by adjacency. unreached (when given) receives the
// polygons of the faces the flood did not reach.
RtStatus adjacencyRule(RtPrim *prim, std::vector<void *> *unreached) {
    RtMeshTopology *topo = nullptr;
    RtStatus st = geopsTopologyBuild(prim, &topo);
    if (st || !topo) return st ? st : FAILED;
    RtNat32 failures = 0;
    {
        Flood flood;
        flood.topo = topo;
        if (!flood.collect()) {
            geopsTopologyDestroy(topo);
            return 0x40000006u;
        }
        flood.run();
        if (topo->faces) {
            RtMeshFace *f = topo->faces->next;
            do {
                if ((f->flags & MESH_FACE_REVERSE) && reversePolygon(prim, f->polygon) != 0) ++failures;
                if (!(f->flags & MESH_FACE_VISITED) && unreached) unreached->push_back(f->polygon);
                f = f->next;
            } while (f != topo->faces->next);
        }
    }
    geopsTopologyDestroy(topo);
    rebuildEdges(prim);
    reportReverseFailures(failures, prim);
    return 0;
}

// Primitive-level properties that describe the primitive's own structure
// and never pass to a split-off part.
bool structural(RtPropertyId id) {
    switch (id) {
    case RI_PROP_CONTENTS: case RI_PROP_FLAGS: case RI_PROP_ID: case RI_PROP_NEXT: case RI_PROP_POLYS:
    case RI_PROP_PARENT: case RI_PROP_NPOLYS: case RI_PROP_VERTS: case RI_PROP_BOUNDS: case RI_PROP_EDGES:
    case RI_PROP_NVERTS: case RI_PROP_NEDGES: case RI_PROP_PREFS: case RI_PROP_NPREFS: case RI_PROP_RETAINED:
    case RI_PROP_ANCESTORS: case RI_PROP_TAG:
        return true;
    default:
        return false;
    }
}

// Moves the polygons into a new mesh primitive built over copies of the
// vertices they use; the source loses them and the vertices no remaining
// polygon uses. Null when the new primitive cannot be built (the source is
// then left as it was).
RtPrim *moveIntoNewPrimitive(RtPrim *src, const std::vector<void *> &moved) {
    RtData saved{};
    const bool haveSaved = RiControlGet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &saved) == 0;
    RtData fifteen{};
    fifteen.type = RI_TYPE_BITFIELD;
    fifteen.u.n32 = 15;
    if (haveSaved) RiControlSet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &fifteen);

    // The distinct vertices in the order the outlines name them.
    std::vector<void *> vertices;
    std::unordered_set<void *> seen;
    for (void *poly : moved)
        for (void *v : outlineOf(src, poly))
            if (seen.insert(v).second) vertices.push_back(v);

    RtContents *c = RiPrimitiveGetContents(src);
    const RtInt32 wo = offsetOf(src, RI_VERT_WORLD), no = offsetOf(src, RI_VERT_NORMAL);
    std::vector<std::pair<RtPropertyId, RtInt32>> declared;
    RtNat32 count = 0;
    const RtPropertyId *ids = nullptr;
    if (RiPropertiesMatch(c, &count, &ids) == 0)
        for (RtNat32 i = 0; i < count; ++i) {
            const RtPropertyId id = ids[i];
            if (RI_PROP_KIND(id) != RI_KIND_VERTEX || id == RI_VERT_WORLD || id == RI_VERT_NEXT ||
                id == RI_VERT_COVERT || id == RI_VERT_NORMAL)
                continue;
            declared.emplace_back(id, RiContentsFindOffset(c, id));
        }

    RtPrim *part = nullptr;
    bool ok = wo >= 0 && RiPrimitiveBeginPolygonal(RI_POLYGONAL_MESH) == 0;
    if (ok && !declared.empty()) {
        std::vector<RtPropertyId> list;
        for (auto &[id, o] : declared) list.push_back(id);
        ok = RiPolygonalSetProperties((RtNat32)list.size(), list.data()) == 0;
    }
    ok = ok && RiPolygonalBeginAddVertices() == 0;
    for (size_t i = 0; ok && i < vertices.size(); ++i) {
        char *v = static_cast<char *>(vertices[i]);
        ok = RiPolygonalAddNewVertex(v, reinterpret_cast<const RtDouble *>(v + wo),
                                     no >= 0 ? reinterpret_cast<const RtDouble *>(v + no) : nullptr) == 0;
        for (size_t k = 0; ok && k < declared.size(); ++k) {
            RtData d{};
            d.type = RI_TYPE_GENERICPTR;
            d.u.ptr = v + declared[k].second;
            ok = RiPolygonalAddVertexData(v, declared[k].first, &d) == 0;
        }
    }
    ok = ok && RiPolygonalEndAddVertices() == 0;
    for (size_t i = 0; ok && i < moved.size(); ++i) {
        ok = RiPolygonalBeginPolygon() == 0;
        for (void *v : outlineOf(src, moved[i]))
            if (ok) ok = RiPolygonalAddVertexRef(v) == 0;
        ok = ok && RiPolygonalEndPolygon() == 0;
    }
    part = RiPrimitiveEndPolygonal();
    if (haveSaved) RiControlSet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &saved);
    if (!ok || !part) {
        if (part) RiPrimitiveDestroy(part);
        return nullptr;
    }

    // The source loses the moved polygons and the vertices nothing else uses.
    dropEdges(src);
    std::unordered_set<void *> gone(moved.begin(), moved.end());
    std::vector<void *> kept;
    for (void *p : polygonsOf(src))
        if (!gone.count(p)) kept.push_back(p);
    const RtInt32 po = offsetOf(src, RI_PROP_POLYS), pn = offsetOf(src, RI_POLY_NEXT), pp = offsetOf(src, RI_POLY_PREV);
    for (size_t i = 0; i < kept.size(); ++i) {
        geopsStorePtr(kept[i], pn, kept[(i + 1) % kept.size()]);
        if (pp >= 0) geopsStorePtr(kept[i], pp, kept[(i + kept.size() - 1) % kept.size()]);
    }
    geopsStorePtr(src->block, po, kept.empty() ? nullptr : kept[0]);
    for (void *p : moved) {
        geopsStorePtr(p, pn, p);
        if (pp >= 0) geopsStorePtr(p, pp, p);
        RiPolygonDestroy(src, p);
    }
    std::unordered_set<void *> used;
    for (void *p : kept)
        for (void *v : outlineOf(src, p)) used.insert(v);
    const RtInt32 co = offsetOf(src, RI_VERT_COVERT);
    std::vector<void *> all = verticesOf(src), stay, drop;
    if (co >= 0)
        for (void *v : all)
            if (used.count(v)) {
                void *canon = geopsLoadPtr(v, co);
                if (canon) used.insert(canon);
            }
    for (void *v : all) (used.count(v) ? stay : drop).push_back(v);
    const RtInt32 ho = offsetOf(src, RI_PROP_VERTS), vn = offsetOf(src, RI_VERT_NEXT);
    for (size_t i = 0; i < stay.size(); ++i) geopsStorePtr(stay[i], vn, stay[(i + 1) % stay.size()]);
    geopsStorePtr(src->block, ho, stay.empty() ? nullptr : stay[0]);
    for (void *v : drop) {
        geopsStorePtr(v, vn, v);
        RiVertexDestroy(src, v);
    }
    rebuildEdges(src);
    RiPrimitiveResetProperty(src, RI_PROP_NVERTS);
    RiPrimitiveResetProperty(src, RI_PROP_NPOLYS);

    // The part takes over the source's primitive-level properties that its
    // own contents do not store (values addressed by pointers only where
    // the set counts its own reference: material and texture space).
    RtContents *pc = RiPrimitiveGetContents(part);
    if (RiPropertiesMatch(RiPrimitiveGetContents(src), &count, &ids) == 0) {
        std::vector<RtPropertyId> take;
        for (RtNat32 i = 0; i < count; ++i)
            if (RI_PROP_KIND(ids[i]) == RI_KIND_PRIMITIVE && !structural(ids[i]) &&
                RiContentsFindOffset(pc, ids[i]) < 0)
                take.push_back(ids[i]);
        for (RtPropertyId id : take) {
            RtType type = 0;
            if (RiPropertyEnquire(id, nullptr, &type, nullptr, nullptr) != 0) continue;
            if (type == RI_TYPE_GENERICPTR && id != RI_PROP_MATERIAL && id != RI_PROP_TEXSPACE) continue;
            RtData d{};
            if (RiPrimitiveGetProperty(src, id, &d) == 0) RiPrimitiveSetProperty(part, id, &d);
        }
    }
    return part;
}

RtGeomReference *consistentParts(RtPrim *prim) {
    if (!prim) return nullptr;
    const RtPrimFlag flags = RiPrimitiveGetFlags(prim);
    if (flags & CONSISTENT) return RiPrimitiveReferenceCreate(prim);
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_MESH && type != 4) return nullptr;
    bool normals = false;
    if (!orientationByNormals(prim, &normals)) return nullptr;
    if (normals) {
        if (normalsRule(prim) != 0) return nullptr;
        RtGeomReference *list = RiPrimitiveReferenceCreate(prim);
        if (list) RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | CONSISTENT);
        return list;
    }
    // The faces the flood does not reach form further parts: each is moved
    // into a new primitive, which is processed the same way in turn (a loop
    // in place of the recursion, in the same order).
    std::vector<RtPrim *> parts;
    auto fail = [&]() -> RtGeomReference * {
        for (size_t i = 1; i < parts.size(); ++i) RiPrimitiveDestroy(parts[i]);
        return nullptr;
    };
    for (RtPrim *current = prim; current;) {
        parts.push_back(current);
        std::vector<void *> unreached;
        if (adjacencyRule(current, &unreached) != 0) return fail();
        current = nullptr;
        if (!unreached.empty() && !(current = moveIntoNewPrimitive(parts.back(), unreached))) return fail();
    }
    RtGeomReference *list = nullptr;
    for (RtPrim *p : parts) {
        RtGeomReference *node = RiPrimitiveReferenceCreate(p);
        if (!node) {
            RiPrimitiveReferenceDestroy(list, 0);
            return fail();
        }
        list = RiVertexReferenceAppend(list, node);
    }
    for (RtPrim *p : parts) RiPrimitiveSetFlags(p, RiPrimitiveGetFlags(p) | CONSISTENT);
    return list;
}

} // namespace

RtStatus geopsOrientStart() {
    if (g_orient.list) return RI_GEOPS_ERR_ARG;
    g_orient.list = RiFreeListCreate(FL_LIST, sizeof(FaceNode));
    g_orient.ring = RiFreeListCreate(FL_RING, sizeof(EdgeNode));
    g_orient.coincident = RiFreeListCreate(FL_COINCIDENT, sizeof(CoincidentEdges));
    return g_orient.list && g_orient.ring && g_orient.coincident ? 0 : 0x40000006u;
}

RtStatus geopsOrientTerminate() {
    RtStatus st = 0;
    for (RtFreeList *l : {g_orient.list, g_orient.ring, g_orient.coincident})
        if (l) st |= RiFreeListDestroy(l);
    g_orient = OrientState{};
    return st;
}

extern "C" {

RtStatus RiPrimitiveReverse(RtPrim *prim) {
    if (!prim) return RI_GEOPS_ERR_ARG;
    const RtNat32 type = RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK;
    if (type == RI_PRIM_SURFACE) {
        const RtInt32 o = offsetOf(prim, SURFACE_FLAGS);
        if (o < 0 || !prim->block) return 2;
        RtNat32 word = 0;
        std::memcpy(&word, static_cast<char *>(prim->block) + o, sizeof word);
        word ^= SURFACE_REVERSED;
        std::memcpy(static_cast<char *>(prim->block) + o, &word, sizeof word);
        return 0;
    }
    if (type < 1 || type > 4) return WRONG_TYPE;
    dropEdges(prim);
    RtStatus st = 0;
    bool open = false;
    std::vector<void *> polys = polygonsOf(prim, &open);
    if (type == RI_PRIM_POLYGON && polys.size() > 1) polys.erase(polys.begin() + 1, polys.end());
    for (void *poly : polys) st |= reversePolygon(prim, poly);
    if (open && type != RI_PRIM_POLYGON) st |= FAILED;
    const RtInt32 no = offsetOf(prim, RI_VERT_NORMAL);
    if (no >= 0)
        for (void *v : verticesOf(prim)) negateDoubles(v, no, 3);
    rebuildEdges(prim);
    return st;
}

RtStatus RiPrimitiveReferenceReverse(RtGeomReference *list) {
    if (!list) return RI_GEOPS_ERR_ARG;
    RtNat32 failures = 0;
    RtStatus st = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        if (!r) {
            st = 0x40000000u;
            break;
        }
        auto *prim = static_cast<RtPrim *>(r->entity);
        if (!prim || RiPrimitiveReverse(prim) != 0) ++failures;
    } while (r != list);
    if (failures) {
        diagnosticCount(WARNING, 1115, failures);
        // Entries that could not be reversed make the answer a failure.
        if (!st) st = FAILED;
    }
    return st;
}

RtGeomReference *RiPrimitiveConsistentParts(RtPrim *prim) { return consistentParts(prim); }

RtGeomReference *RiPrimitiveReferenceConsistentParts(RtGeomReference *list) {
    if (!list) return nullptr;
    RtGeomReference *answer = nullptr;
    RtNat32 failures = 0;
    RtGeomReference *r = list;
    do {
        r = r->next;
        RtGeomReference *parts = r->entity ? consistentParts(static_cast<RtPrim *>(r->entity)) : nullptr;
        if (!parts) ++failures;
        else answer = RiVertexReferenceAppend(answer, parts);
    } while (r != list);
    if (failures) diagnosticCount(WARNING, 1117, failures);
    return answer;
}

RtStatus RiPrimitiveConsistentPolygon(RtPrim *prim, void *poly, RtBoolean keep) {
    if (!prim || !poly) {
        RiDiagnosticBegin(ERROR, 1128, MODULE);
        RiDiagnosticEnd();
        return RI_GEOPS_ERR_ARG;
    }
    const RtPrimFlag flags = RiPrimitiveGetFlags(prim);
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    if (type != RI_PRIM_MESH && type != 4) {
        RiDiagnosticBegin(ERROR, 1130, MODULE);
        RiDiagnosticEnd();
        return RI_GEOPS_ERR_ARG;
    }
    if (flags & CONSISTENT) return keep ? 0 : RiPrimitiveReverse(prim);
    // The polygon is found again by its place in the list: a change of the
    // primitive's contents moves the blocks.
    std::vector<void *> polys = polygonsOf(prim);
    size_t index = polys.size();
    for (size_t i = 0; i < polys.size(); ++i)
        if (polys[i] == poly) index = i;
    if (index == polys.size()) {
        RiDiagnosticBegin(ERROR, 1129, MODULE);
        RiDiagnosticGenericPtr(poly);
        RiDiagnosticGenericPtr(prim);
        RiDiagnosticEnd();
        return RI_GEOPS_ERR_ARG;
    }
    RtInt32 po = offsetOf(prim, RI_POLY_PLANE);
    if (po < 0) return FAILED;
    RtDouble before[4];
    std::memcpy(before, static_cast<char *>(poly) + po, sizeof before);

    bool normals = false;
    if (!orientationByNormals(prim, &normals)) return FAILED;
    if (normals) {
        if (normalsRule(prim) != 0) return FAILED;
    } else {
        // A mesh of more than one part is not split here: it fails. Which
        // faces the flood reaches does not depend on their orientation, so
        // the parts are counted on the topology before anything changes.
        RtMeshTopology *topo = nullptr;
        if (geopsTopologyBuild(prim, &topo) != 0 || !topo) return FAILED;
        bool onePart = true;
        {
            Flood flood;
            flood.topo = topo;
            onePart = flood.collect();
            if (onePart) {
                flood.run();
                if (topo->faces) {
                    RtMeshFace *f = topo->faces->next;
                    do {
                        if (!(f->flags & MESH_FACE_VISITED)) onePart = false;
                        f = f->next;
                    } while (f != topo->faces->next);
                }
            }
        }
        geopsTopologyDestroy(topo);
        if (!onePart || adjacencyRule(prim, nullptr) != 0) return FAILED;
    }
    polys = polygonsOf(prim);
    if (index >= polys.size()) return FAILED;
    po = offsetOf(prim, RI_POLY_PLANE);
    RtDouble after[4];
    std::memcpy(after, static_cast<char *>(polys[index]) + po, sizeof after);
    const bool kept = before[0] * after[0] + before[1] * after[1] + before[2] * after[2] > 0;
    if (kept != (keep != 0)) return RiPrimitiveReverse(prim);
    return 0;
}

} // extern "C"
