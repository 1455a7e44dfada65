// Set-up shared by the tests of connected surfaces and their merged facets:
// small vector sums, the bilinear quad and cylinder surfaces, lists of
// primitives, the face edges of a surface's loops, the polygons of a mesh,
// the signed volume of planar faces and the connection's report.
#ifndef QUARN_TESTS_FMERGE_SHARED_H
#define QUARN_TESTS_FMERGE_SHARED_H

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rifacet.h"
#include "quarn/risurfprop.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "surf/surf_fixture.h"

namespace fmergetest {

using V3 = std::array<double, 3>;

// A refinement by chord deviation 0.01 alone, with the least level of
// subdivision given (no view-dependent criterion).
inline RtFacetRefinement *chordRefinement(int level) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.01;
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v);
    RtData l{};
    l.type = RI_TYPE_NAT32;
    l.u.n32 = (RtNat32)level;
    RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MIN_LEVEL, &l);
    return r;
}

inline V3 cross(const V3 &a, const V3 &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Bilinear quad through four corners: P(u, v) over [0, 1]^2.
struct Quad {
    V3 p00, p10, p01, p11;
};

inline RtStatus quadDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *q = (Quad *)d;
    const double u = uv[0], v = uv[1];
    for (int i = 0; i < 3; ++i) {
        P[i] = (1 - u) * (1 - v) * q->p00[i] + u * (1 - v) * q->p10[i] + (1 - u) * v * q->p01[i] + u * v * q->p11[i];
        Pu[i] = (1 - v) * (q->p10[i] - q->p00[i]) + v * (q->p11[i] - q->p01[i]);
        Pv[i] = (1 - u) * (q->p01[i] - q->p00[i]) + u * (q->p11[i] - q->p10[i]);
    }
    return 0;
}
inline RtStatus quadPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return quadDerivs1(d, uv, P, Pu, Pv);
}

// Cylinder of radius 1 around z: u a whole turn over [0, 1], v the height.
inline RtStatus cylinderDerivs1(void *, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    const double a = 2 * M_PI * uv[0];
    P[0] = std::cos(a);
    P[1] = std::sin(a);
    P[2] = uv[1];
    Pu[0] = -2 * M_PI * std::sin(a);
    Pu[1] = 2 * M_PI * std::cos(a);
    Pu[2] = 0;
    Pv[0] = Pv[1] = 0;
    Pv[2] = 1;
    return 0;
}
inline RtStatus cylinderPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return cylinderDerivs1(d, uv, P, Pu, Pv);
}

inline RtGenericReference *listOf(const std::vector<RtPrim *> &prims) {
    RtGenericReference *list = nullptr;
    for (RtPrim *p : prims) list = RiGenericReferenceAppend(list, RiGenericReferenceCreate(p));
    return list;
}

// Face edges of every loop of a surface, pieces counted singly.
inline std::vector<RtFaceEdge *> walkedEdges(RtPrim *p) {
    std::vector<RtFaceEdge *> out;
    RtSfFace *r = surftest::recordOf(p);
    for (RtFaceLoop *l = r ? r->loops : nullptr; l; l = l->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(l);
        for (RtFaceEdge *e = first; e;) {
            out.push_back(e);
            e = RiFaceEdgeNext(e);
            if (e == first) break;
        }
    }
    return out;
}

// +1 when the face's loop runs counter-clockwise on a surface not turned.
inline double sense(RtPrim *p) {
    double area = 0;
    for (RtFaceEdge *fe : walkedEdges(p)) {
        double a[2], b[2];
        fe->curve->methods->uvPoint(fe->curve, fe->start, a);
        fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), b);
        area += a[0] * b[1] - a[1] * b[0];
    }
    double s = area > 0 ? 1.0 : -1.0;
    if (RiPrimitiveGetSurfaceFlags(p, RI_SURF_REVERSED)) s = -s;
    if (RiPrimitiveGetSurfaceFlags(p, RI_SURF_LEFT_HANDED)) s = -s;
    return s;
}

// Signed volume of planar faces about `centre` by the divergence theorem.
inline double faceVolume(const std::vector<RtPrim *> &faces, const V3 &centre = {0, 0, 0}) {
    double v = 0;
    for (RtPrim *p : faces) {
        double uv[2] = {0.5, 0.5}, P[3], Pu[3], Pv[3];
        RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
        const V3 n = cross({Pu[0], Pu[1], Pu[2]}, {Pv[0], Pv[1], Pv[2]});
        v += sense(p) * dot({P[0] - centre[0], P[1] - centre[1], P[2] - centre[2]}, n) / 3.0;
    }
    return v;
}

// The faces the inside-out test of the orientation measures (its callback
// takes no context).
inline std::vector<RtPrim *> *&volumeFaces() {
    static std::vector<RtPrim *> *faces = nullptr;
    return faces;
}
inline RtInt32 flipWhenInsideOut(RtPrim *) { return volumeFaces() && faceVolume(*volumeFaces()) < 0 ? 1 : 0; }

// Turns `faces`, the surfaces of `list`, consistently and outward by the
// sign of the volume they enclose.
inline void orientOutward(RtGenericReference *list, std::vector<RtPrim *> &faces) {
    volumeFaces() = &faces;
    RiCallBackSet(0xE0002u, (RtFunc)flipWhenInsideOut);
    RiPrimitiveConsistentSurfaces(list, nullptr);
    volumeFaces() = nullptr;
    RiCallBackSet(0xE0002u, nullptr);
}

// The share of connected edges the last connection reported (-1 when none).
inline double lastConnectReport() {
    double v = -1;
    for (auto &d : capturedDiagnostics())
        if (d.number == 825 && d.module == 14 && !d.args.empty()) v = d.args[0].u.d;
    return v;
}

// The pointer an answer of the property functions holds.
inline void *ptrOf(const RtData &d) {
    void *p = nullptr;
    if (d.u.ptr) std::memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

inline V3 worldOf(RtPrim *prim, void *v) {
    RtData d{};
    V3 p{0, 0, 0};
    if (RiVertexGetProperty(prim, v, RI_VERT_WORLD, &d) == 0 && d.u.ptr) std::memcpy(p.data(), d.u.ptr, sizeof p);
    return p;
}

// The polygons of a primitive as rings of vertices.
inline std::vector<std::vector<void *>> polygonsOf(RtPrim *prim) {
    std::vector<std::vector<void *>> all;
    RtData d{};
    if (!prim || RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &d) != 0) return all;
    void *first = ptrOf(d), *p = first;
    while (p && all.size() < 1000000) {
        std::vector<void *> ring;
        RtData r{};
        RiPolygonGetProperty(prim, p, RI_POLY_VREFS, &r);
        auto *ref0 = static_cast<RtGeomReference *>(ptrOf(r));
        for (const RtGeomReference *ref = ref0; ref && ring.size() < 1000;) {
            ring.push_back(ref->entity);
            ref = ref->next;
            if (ref == ref0) break;
        }
        all.push_back(ring);
        RtData n{};
        RiPolygonGetProperty(prim, p, RI_POLY_NEXT, &n);
        p = ptrOf(n);
        if (p == first) break;
    }
    return all;
}

} // namespace fmergetest

#endif
