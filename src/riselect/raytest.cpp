// raytest.cpp - the geometry of picking: the test of one primitive against
// the ray of the picking state. Polygons and meshes are tested polygon by
// polygon; every other primitive, and any primitive with a transform, is
// expanded and tested component by component. A box test guards each test.
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rishadesetup.h"
#include "quarn/rixform.h"
#include "riselect/selint.h"

namespace {

constexpr RtDouble FAR_AWAY = 1e20;
// Expansions nest through groups, instances and transforms; a cycle in the
// scene must not recurse without end.
constexpr int MAX_NESTING = 64;

template <class T> T loadAt(const void *block, RtInt32 offset) {
    T v;
    std::memcpy(&v, (const char *)block + offset, sizeof v);
    return v;
}

const RtDouble *doublesAt(const void *block, RtInt32 offset) {
    return (const RtDouble *)((const char *)block + offset);
}

// The value of a pointer-valued primitive property (null when absent).
void *primPointer(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != 0 || !d.u.ptr) return nullptr;
    void *p;
    std::memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

// A box through the primitive's transform (false when it has none or the
// transform fails).
bool transformedBox(RtPrim *prim, const RtDouble in[6], RtDouble out[6]) {
    auto *t = (RtTransform *)primPointer(prim, RI_PROP_TRANSFORM);
    if (!t) return false;
    return !RI_STATUS_FAILED(RiTransformBounds(out, in, t));
}

// The hit kept by a walk over polygons or components.
struct Kept {
    bool hit = false;
    RtDouble distance = FAR_AWAY;
    RtDouble normal[3] = {0, 0, 0};
    void *vertex = nullptr;
};

void refreshCache(PickState *s, RtContents *c) {
    if (c == s->cacheContents) return;
    s->cacheContents = c;
    s->offVrefs = RiContentsFindOffset(c, RI_POLY_VREFS);
    s->offPlane = RiContentsFindOffset(c, RI_POLY_PLANE);
    s->offNext = RiContentsFindOffset(c, RI_POLY_NEXT);
    s->offWorld = RiContentsFindOffset(c, RI_VERT_WORLD);
}

// The two axes that remain when the plane's dominant axis is dropped: u is
// the axis the crossing count runs along.
void projectionAxes(RtDouble a, RtDouble b, RtDouble c, int *u, int *v) {
    a = std::fabs(a), b = std::fabs(b), c = std::fabs(c);
    if (a < b) {
        if (b >= c) {
            if (a >= c) *u = 2, *v = 0;
            else *u = 0, *v = 2;
        } else {
            *u = 0, *v = 1;
        }
    } else if (a < c) {
        *u = 1, *v = 0;
    } else if (b >= c) {
        *u = 2, *v = 1;
    } else {
        *u = 1, *v = 2;
    }
}

// The world position of a vertex reference's vertex.
bool worldOf(PickState *s, RtPrim *prim, void *vertex, RtDouble out[3]) {
    if (!vertex) return false;
    if (s->offWorld >= 0) {
        std::memcpy(out, doublesAt(vertex, s->offWorld), 3 * sizeof(RtDouble));
        return true;
    }
    RtData d{};
    if (RiVertexGetProperty(prim, vertex, RI_VERT_WORLD, &d) != 0 || !d.u.ptr) return false;
    std::memcpy(out, d.u.ptr, 3 * sizeof(RtDouble));
    return true;
}

// The polygon's vertex reference ring (named by its last node).
RtGeomReference *vrefsOf(PickState *s, RtPrim *prim, void *poly) {
    if (s->offVrefs >= 0) return loadAt<RtGeomReference *>(poly, s->offVrefs);
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d) != 0 || !d.u.ptr) return nullptr;
    return *(RtGeomReference **)d.u.ptr;
}

// Fills a new vertex of the primitive with its vertex properties at P.
void *hitVertex(RtPrim *prim, void *poly, const RtDouble P[3], const RtDouble N[3], RtGeomReference *ring) {
    void *v = RiVertexCreate(prim);
    if (!v) return nullptr;
    void *corners[4] = {nullptr, nullptr, nullptr, nullptr};
    RtDouble span[2] = {0.5, 0.5}, low[2] = {0, 0}, high[2] = {0, 0};
    RiPolygonContainsPoint(P, prim, poly, N, corners, span, low, high);
    RtContents *contents = RiPrimitiveGetContents(prim);
    if (corners[0] && corners[2]) {
        const RtFloat w[4] = {span[0] * low[0], span[0] * low[1], span[1] * high[0], span[1] * high[1]};
        RiVertexInterpolate(prim, contents, 4, corners, w, v);
    } else if (corners[0]) {
        RiVertexInterpolate(prim, contents, 2, corners, low, v);
    } else if (corners[2]) {
        RiVertexInterpolate(prim, contents, 2, corners + 2, high, v);
    } else if (ring && ring->next && ring->next->entity) {
        RiVertexAssign(prim, v, ring->next->entity);
    }
    return v;
}

// The ray against one polygon: true on a hit with t, the normal and the hit
// vertex (the caller's to release).
bool polygonTest(PickState *s, RtPrim *prim, void *poly, bool twoSided, RtDouble *t, RtDouble normal[3],
                 void **vertex) {
    RtDouble plane[4];
    if (s->offPlane >= 0) {
        std::memcpy(plane, doublesAt(poly, s->offPlane), sizeof plane);
    } else {
        RtData d{};
        if (RiPolygonGetProperty(prim, poly, RI_POLY_PLANE, &d) != 0 || !d.u.ptr) return false;
        std::memcpy(plane, d.u.ptr, sizeof plane);
    }
    const RtDouble *o = s->origin, *dir = s->direction;
    const RtDouble side = plane[0] * o[0] + plane[1] * o[1] + plane[2] * o[2] + plane[3];
    if (!twoSided && !(side > 0)) return false;
    const RtDouble denom = plane[0] * dir[0] + plane[1] * dir[1] + plane[2] * dir[2];
    if (!(std::fabs(denom) >= 0.0001)) return false;
    const RtDouble tt = -side / denom;
    RtDouble P[3] = {o[0] + tt * dir[0], o[1] + tt * dir[1], o[2] + tt * dir[2]};
    int u, v;
    projectionAxes(plane[0], plane[1], plane[2], &u, &v);

    RtGeomReference *ring = vrefsOf(s, prim, poly);
    if (!ring) return false;
    bool inside = false, onEdge = false;
    RtGeomReference *first = ring->next, *r = first;
    RtDouble V[3];
    if (!worldOf(s, prim, r->entity, V)) return false;
    do {
        RtGeomReference *nx = r->next;
        RtDouble W[3];
        if (!worldOf(s, prim, nx->entity, W)) return false;
        const bool aboveV = V[u] > P[u], aboveW = W[u] > P[u];
        if (aboveV != aboveW) {
            const RtDouble x = V[v] - (V[v] - W[v]) * (V[u] - P[u]) / (V[u] - W[u]);
            if (std::fabs(x - P[v]) < (std::fabs(x) + std::fabs(P[v]) + 1) * 1e-5) {
                onEdge = true;
                break;
            }
            if (x < P[v]) inside = !inside;
        }
        std::memcpy(V, W, sizeof V);
        r = nx;
    } while (r != first);
    if (!onEdge && !inside) return false;

    *t = tt;
    // The point again from the ray as stored, for the hit vertex.
    for (int a = 0; a < 3; ++a) P[a] = s->origin[a] + tt * s->direction[a];
    const RtDouble N[3] = {plane[0], plane[1], plane[2]};
    *vertex = hitVertex(prim, poly, P, N, ring);
    bool fromVertex = false;
    if (*vertex && RiContentsFindOffset(RiPrimitiveGetContents(prim), RI_VERT_NORMAL) >= 0) {
        RtData d{};
        if (RiVertexGetProperty(prim, *vertex, RI_VERT_NORMAL, &d) == 0 && d.u.ptr) {
            std::memcpy(normal, d.u.ptr, 3 * sizeof(RtDouble));
            fromVertex = true;
        }
    }
    if (!fromVertex) std::memcpy(normal, N, sizeof N);
    return true;
}

// Keeps a hit that is not farther than the kept one (a later one wins a
// tie); the hit vertex of the hit that is not kept is released.
void keepPolygonHit(RtPrim *prim, Kept &kept, RtDouble t, const RtDouble normal[3], void *vertex) {
    if (t <= kept.distance) {
        if (kept.vertex) RiVertexDestroy(prim, kept.vertex);
        kept.hit = true;
        kept.distance = t;
        std::memcpy(kept.normal, normal, sizeof kept.normal);
        kept.vertex = vertex;
    } else if (vertex) {
        RiVertexDestroy(prim, vertex);
    }
}

PickHit polygonListTest(PickState *s, RtPrim *prim, RtPickResult *record) {
    const bool twoSided = (RiPrimitiveGetFlags(prim) & RI_PRIM_TWO_SIDED) != 0;
    refreshCache(s, RiPrimitiveGetContents(prim));
    Kept kept;
    void *firstPoly = primPointer(prim, RI_PROP_POLYS);
    auto testOne = [&](void *poly) {
        RtDouble t = 0, n[3];
        void *vertex = nullptr;
        if (!polygonTest(s, prim, poly, twoSided, &t, n, &vertex)) return;
        if (t < s->lo || t > s->hi) {
            if (vertex) RiVertexDestroy(prim, vertex);
            return;
        }
        keepPolygonHit(prim, kept, t, n, vertex);
    };
    if (firstPoly) {
        if (s->offNext < 0) {
            testOne(firstPoly);
        } else {
            void *poly = firstPoly;
            do {
                testOne(poly);
                if (pickPollInterrupt(s) || pickInterrupted(s)) break;
                poly = loadAt<void *>(poly, s->offNext);
            } while (poly && poly != firstPoly);
        }
    }
    PickHit out;
    if (kept.hit) {
        out.hit = true;
        out.distance = kept.distance;
        std::memcpy(out.normal, kept.normal, sizeof out.normal);
        if (record && record->hitCallBack)
            record->hitCallBack(record, s->origin, s->direction, prim, kept.vertex);
    }
    if (kept.vertex) RiVertexDestroy(prim, kept.vertex);
    return out;
}

PickHit expansionTest(PickState *s, RtPrim *prim, RtPickResult *record, int depth);

// The test of one component of an expansion, by its kind.
PickHit componentTest(PickState *s, RtPrim *comp, RtPickResult *record, int depth) {
    PickHit none;
    const RtPrimFlag flags = RiPrimitiveGetFlags(comp);
    RtDouble box[6];
    RtData d{};
    if (RiPrimitiveGetProperty(comp, RI_PROP_BOUNDS, &d) != 0 || !d.u.ptr) return none;
    std::memcpy(box, d.u.ptr, sizeof box);
    const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
    const bool polygonal = type == RI_PRIM_POLYGON || type == RI_PRIM_MESH;
    if (flags & RI_PRIM_HAS_TRANSFORM) {
        RtDouble moved[6];
        if (!transformedBox(comp, box, moved) || !pickBoxTest(s, moved)) return none;
        return expansionTest(s, comp, record, depth + 1);
    }
    if (!pickBoxTest(s, box)) return none;
    if (polygonal) return polygonListTest(s, comp, record);
    return expansionTest(s, comp, record, depth + 1);
}

PickHit expansionTest(PickState *s, RtPrim *prim, RtPickResult *record, int depth) {
    PickHit best;
    if (depth > MAX_NESTING) return best;
    RtGeomReference *list = RiPrimitiveExpand(prim, s->contents, 2);
    if (!list) return best;
    RtGeomReference *r = list;
    do {
        r = r->next;
        if (!r->entity) continue;
        PickHit h = componentTest(s, (RtPrim *)r->entity, record, depth);
        if (h.hit && h.distance <= best.distance) {
            best.hit = true;
            best.distance = h.distance;
            std::memcpy(best.normal, h.normal, sizeof best.normal);
        }
        if (pickPollInterrupt(s) || pickInterrupted(s)) break;
    } while (r != list);
    RiPrimitiveReferenceContract(list);
    return best;
}

} // namespace

bool pickBoxTest(const PickState *s, const RtDouble box[6]) {
    RtDouble tmin = -FAR_AWAY, tmax = FAR_AWAY;
    for (int a = 0; a < 3; ++a) {
        const RtDouble mn = box[2 * a], mx = box[2 * a + 1], o = s->origin[a], i = s->inverse[a];
        RtDouble nearT, farT;
        if (s->sign[a] == 0) {
            if (o < mn || o > mx) return false;
            continue;
        }
        if (s->sign[a] > 0) nearT = (mn - o) * i, farT = (mx - o) * i;
        else nearT = (mx - o) * i, farT = (mn - o) * i;
        if (nearT > tmin) tmin = nearT;
        if (farT < tmax) tmax = farT;
        if (tmin > tmax) return false;
    }
    return true;
}

PickHit pickTestPrimitive(PickState *s, RtPrim *prim, RtPickResult *record) {
    PickHit out;
    if (!prim) return out;
    const RtPrimFlag flags = RiPrimitiveGetFlags(prim);
    RtDouble box[6];
    if (RI_STATUS_FAILED(RiPrimitiveGetBounds(prim, box))) return out;
    if (flags & RI_PRIM_HAS_TRANSFORM) {
        RtDouble moved[6];
        if (transformedBox(prim, box, moved) && pickBoxTest(s, moved)) out = expansionTest(s, prim, record, 0);
    } else if (pickBoxTest(s, box)) {
        const RtNat32 type = flags & RI_PRIM_TYPE_MASK;
        out = (type == RI_PRIM_POLYGON || type == RI_PRIM_MESH) ? polygonListTest(s, prim, record)
                                                                 : expansionTest(s, prim, record, 0);
    }
    if (out.distance > FAR_AWAY) out.distance = FAR_AWAY;
    return out;
}
