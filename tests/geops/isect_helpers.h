// Shared helpers of the intersection tests: bodies and polygons to cut,
// reading back rings, edges and areas, lists and control settings.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "geops/geops_fixture.h"
#include "quarn/risysref.h"

namespace geops_isect {

using P3 = std::array<double, 3>;

// A box mesh [lo, hi] with outward-facing quadrilaterals, its corners moved
// by a rotation about the z axis through the box centre.
inline RtPrim *makeBox(P3 lo, P3 hi, double zRotation = 0) {
    std::vector<double> pts;
    const double cx = 0.5 * (lo[0] + hi[0]), cy = 0.5 * (lo[1] + hi[1]);
    const double c = std::cos(zRotation), s = std::sin(zRotation);
    for (int i = 0; i < 8; ++i) {
        const double x = (i & 1) ? hi[0] : lo[0], y = (i & 2) ? hi[1] : lo[1], z = (i & 4) ? hi[2] : lo[2];
        pts.push_back(cx + c * (x - cx) - s * (y - cy));
        pts.push_back(cy + s * (x - cx) + c * (y - cy));
        pts.push_back(z);
    }
    const std::vector<RtNat32> nverts(6, 4);
    const std::vector<RtNat32> idx = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    return RiPrimitiveCreateMesh(6, nullptr, nverts.data(), idx.data(), 1, &world, &data);
}

// A polygon primitive over the given corners.
inline RtPrim *makePolygon(const std::vector<P3> &corners) {
    std::vector<double> pts;
    for (const P3 &c : corners) pts.insert(pts.end(), c.begin(), c.end());
    RtPropertyId world = RI_VERT_WORLD;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = pts.data();
    return RiPrimitiveCreatePolygon(static_cast<RtNat32>(corners.size()), 1, &world, &data);
}

// The unit square in the plane z = 0, and an upright quadrilateral through
// the line from (x0, y0) to (x1, y1) reaching from z = -1 to z = 1.
inline RtPrim *unitSquare() { return makePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}); }
inline RtPrim *upright(double x0, double y0, double x1, double y1) {
    return makePolygon({{x0, y0, -1}, {x1, y1, -1}, {x1, y1, 1}, {x0, y0, 1}});
}

// Property gets answer the address of the stored value.
inline P3 position(RtPrim *prim, void *vertex) {
    RtData d{};
    RiVertexGetProperty(prim, vertex, RI_VERT_WORLD, &d);
    const double *q = static_cast<const double *>(d.u.ptr);
    return {q[0], q[1], q[2]};
}

inline void *deref(const RtData &d) { return d.u.ptr ? *static_cast<void *const *>(d.u.ptr) : nullptr; }

inline void *getPtr(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    RiPrimitiveGetProperty(prim, id, &d);
    return deref(d);
}

inline std::vector<std::vector<P3>> polygons(RtPrim *prim) {
    std::vector<std::vector<P3>> out;
    void *first = getPtr(prim, RI_PROP_POLYS), *poly = first;
    if (!poly) return out;
    do {
        RtData d{};
        RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d);
        std::vector<P3> ring;
        auto *r = static_cast<RtGeomReference *>(deref(d));
        if (r) {
            RtGeomReference *n = r->next;
            do {
                ring.push_back(position(prim, n->entity));
                n = n->next;
            } while (n != r->next);
        }
        out.push_back(ring);
        RiPolygonGetProperty(prim, poly, RI_POLY_NEXT, &d);
        poly = deref(d);
    } while (poly && poly != first);
    return out;
}

inline double ringArea(const std::vector<P3> &r) {
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < r.size(); ++i) {
        const P3 &a = r[i], &b = r[(i + 1) % r.size()];
        n[0] += a[1] * b[2] - a[2] * b[1];
        n[1] += a[2] * b[0] - a[0] * b[2];
        n[2] += a[0] * b[1] - a[1] * b[0];
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

inline double totalArea(RtPrim *prim) {
    double a = 0;
    for (const auto &r : polygons(prim)) a += ringArea(r);
    return a;
}

struct EdgeInfo {
    P3 a, b;
    RtNat32 flags;
};

inline std::vector<EdgeInfo> edges(RtPrim *prim) {
    std::vector<EdgeInfo> out;
    void *first = getPtr(prim, RI_PROP_EDGES), *e = first;
    if (!e) return out;
    do {
        RtData f{}, v{}, n{};
        RiEdgeGetProperty(prim, e, RI_EDGE_FLAGS, &f);
        RiEdgeGetProperty(prim, e, RI_EDGE_VREFS, &v);
        auto *node = static_cast<RtGeomReference *>(deref(v));
        out.push_back({position(prim, node->entity), position(prim, node->next->entity),
                       *static_cast<const RtNat32 *>(f.u.ptr)});
        RiEdgeGetProperty(prim, e, RI_EDGE_NEXT, &n);
        e = deref(n);
    } while (e && e != first);
    return out;
}

inline std::vector<EdgeInfo> intersectionEdges(RtPrim *prim) {
    std::vector<EdgeInfo> out;
    for (const EdgeInfo &e : edges(prim))
        if (e.flags & 0x200u) out.push_back(e);
    return out;
}

inline double length(const EdgeInfo &e) {
    return std::sqrt((e.a[0] - e.b[0]) * (e.a[0] - e.b[0]) + (e.a[1] - e.b[1]) * (e.a[1] - e.b[1]) +
                     (e.a[2] - e.b[2]) * (e.a[2] - e.b[2]));
}

// Whether the edges form exactly one closed loop (positions matched within
// 1e-9): every point meets two edges and all edges are connected.
inline bool oneClosedLoop(const std::vector<EdgeInfo> &es) {
    if (es.empty()) return false;
    std::vector<P3> pts;
    auto id = [&](const P3 &p) {
        for (size_t i = 0; i < pts.size(); ++i)
            if (std::fabs(pts[i][0] - p[0]) < 1e-9 && std::fabs(pts[i][1] - p[1]) < 1e-9 &&
                std::fabs(pts[i][2] - p[2]) < 1e-9)
                return i;
        pts.push_back(p);
        return pts.size() - 1;
    };
    std::vector<std::array<size_t, 2>> ends;
    for (const EdgeInfo &e : es) ends.push_back({id(e.a), id(e.b)});
    std::vector<int> degree(pts.size(), 0);
    for (auto &e : ends) ++degree[e[0]], ++degree[e[1]];
    if (std::any_of(degree.begin(), degree.end(), [](int d) { return d != 2; })) return false;
    std::vector<size_t> parent(pts.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i];
        return i;
    };
    for (auto &e : ends) parent[root(e[0])] = root(e[1]);
    for (size_t i = 0; i < pts.size(); ++i)
        if (root(i) != root(0)) return false;
    return true;
}

inline double loopLength(const std::vector<EdgeInfo> &es) {
    double l = 0;
    for (const EdgeInfo &e : es) l += length(e);
    return l;
}

inline RtGenericReference *list(std::initializer_list<RtPrim *> prims) {
    return reinterpret_cast<RtGenericReference *>(refs(prims));
}
inline void destroyList(RtGenericReference *l) { RiPrimitiveReferenceDestroy(reinterpret_cast<RtGeomReference *>(l), 0); }

// Intersects a with b as two one-entry lists.
inline RtStatus intersect(RtPrim *a, RtPrim *b) {
    RtGenericReference *l1 = list({a}), *l2 = list({b});
    const RtStatus st = RiPrimitiveReferenceIntersect(l1, l2);
    destroyList(l1);
    destroyList(l2);
    return st;
}

inline void setNat(RtControlId id, RtNat32 v, RtType type = RI_TYPE_BOOLEAN) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    ASSERT_EQ(RiControlSet(id, &d), 0u);
}
inline void setDouble(RtControlId id, double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    ASSERT_EQ(RiControlSet(id, &d), 0u);
}

}  // namespace geops_isect
