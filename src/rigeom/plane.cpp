// plane.cpp - the plane (a, b, c, d with a x + b y + c z + d = 0) of a
// polygon of a polygon or mesh primitive, computed from its outline, and
// the reset and default callbacks of the "plane" polygon property.
#include <cmath>
#include <cstring>

#include "rigeom/polyint.h"

extern "C" RtStatus RiPolygonComputePlane(RtPrim *prim, void *poly, RtFloat *plane) {
    GeomState *s = geomState();
    if (!s) return RI_NOT_STARTED;
    if (!prim || !poly || !plane) return RI_ERR_BAD_ARG;
    const RtNat32 type = prim->flags & RI_PRIM_TYPE_MASK;
    if (type < 1 || type > 4) return 0; // not a polygon or mesh primitive: nothing computed
    const RtInt32 ro = polyOff(prim, RI_POLY_VREFS), wo = polyOff(prim, RI_VERT_WORLD);
    if (ro < 0 || wo < 0) return 0;
    auto *start = (RtGeomReference *)geomLoadPtr(poly, ro);
    if (!start) return 0;
    auto world = [wo](const RtGeomReference *r, double w[3]) {
        if (r->entity) std::memcpy(w, (const char *)r->entity + wo, 3 * sizeof(double));
        else w[0] = w[1] = w[2] = 0;
    };
    // Centroid of the outline.
    double c[3] = {0, 0, 0};
    RtNat32 count = 0;
    const RtGeomReference *r = start;
    do {
        double w[3];
        world(r, w);
        for (int a = 0; a < 3; ++a) c[a] += w[a];
        ++count;
        r = r->next;
    } while (r && r != start);
    if (!r) return RI_ERR_BAD_ARG; // a broken ring
    for (double &x : c) x /= count;
    // Sum of (p_k - c) x (p_k+1 - c) around the ring, from the held reference.
    double n[3] = {0, 0, 0};
    r = start;
    do {
        double p[3], q[3];
        world(r, p);
        world(r->next, q);
        for (int a = 0; a < 3; ++a) p[a] -= c[a], q[a] -= c[a];
        n[0] += p[1] * q[2] - p[2] * q[1];
        n[1] += p[2] * q[0] - p[0] * q[2];
        n[2] += p[0] * q[1] - p[1] * q[0];
        r = r->next;
    } while (r != start);
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > s->tolerance1)) return 2; // degenerate outline: output left as it was
    for (double &x : n) x /= len;
    plane[0] = n[0], plane[1] = n[1], plane[2] = n[2];
    plane[3] = -(n[0] * c[0] + n[1] * c[1] + n[2] * c[2]);
    return 0;
}

RtStatus geomPlaneInitialise(RtPrim *prim, void *poly) {
    const RtInt32 o = polyOff(prim, RI_POLY_PLANE);
    if (o < 0) return 0;
    double plane[4];
    std::memcpy(plane, (char *)poly + o, sizeof plane);
    RtStatus st = RiPolygonComputePlane(prim, poly, plane);
    std::memcpy((char *)poly + o, plane, sizeof plane);
    return st;
}

RtStatus geomPlaneDefault(RtPrim *prim, void *poly, RtData *out) {
    GeomState *s = geomState();
    if (!s || !out) return RI_ERR_BAD_ARG;
    *out = RtData{};
    out->type = 14; // "RtFloat *"
    const RtInt32 pp = polyOff(prim, RI_POLY_PLANEPTR);
    if (pp >= 0 && poly) {
        out->u.ptr = geomLoadPtr(poly, pp);
        return 0;
    }
    for (int i = 0; i < 4; ++i) s->scratch[i] = 0; // a degenerate outline answers zeros
    out->u.ptr = s->scratch;
    return poly ? RiPolygonComputePlane(prim, poly, s->scratch) : 0;
}
