// cast.cpp - the ray-tracing core's ray kinds and ray caster: the admission
// gate that counts the rays of each kind in flight and refuses a ray nested
// too deep or weighing too little (the fallback colours it), the caster that
// finds the nearest hit and has the shading core shade it (or the
// background), continuing through transparent surfaces, and the Phong-lobe
// direction sampler of glossy shaders.
#include <cmath>
#include <cstring>

#include "quarn/rireflect.h"
#include "quarn/rishader.h"
#include "quarn/rishadexec.h"
#include "quarn/risysrandom.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "riraycor/raycast.h"

namespace {

constexpr RtDouble NO_HIT_LENGTH = 1e40;
constexpr RtDouble SHADE_FAR = 1e38;
constexpr RtDouble TWO_PI = 6.283185307179586;

inline RtDouble dot3(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline bool validKind(RtInt32 kind) { return kind >= 0 && kind < RAY_KINDS; }

// Whether the current view is a perspective one, and for any other view its
// view direction.
bool viewPerspective(RtDouble direction[3]) {
    RtData d{};
    bool perspective = false;
    if (RiViewParamGet(11, &d) == 0 && d.u.ptr) perspective = *static_cast<const RtEnum *>(d.u.ptr) == 2;
    // A perspective view places the hit from the ray itself: its direction
    // is not read.
    if (perspective) return true;
    d = RtData{};
    if (direction && RiViewParamGet(39, &d) == 0 && d.u.ptr)
        std::memcpy(direction, d.u.ptr, 3 * sizeof(RtDouble));
    else if (direction)
        direction[0] = direction[1] = 0, direction[2] = 1;
    return perspective;
}

// The colour of a refused ray: the standard renderer's fallback. Its default
// is the shading core's ambient term, which takes the colour alone.
void fallbackColour(RayTraceContext *c, RtInt32 kind, RtNat32 depth, RtDouble weight, RtDouble colour[3]) {
    colour[0] = colour[1] = colour[2] = 0;
    RtFunc f = c->fallback;
    if (!f) return;
    if (f == reinterpret_cast<RtFunc>(RiAmbientTerm)) {
        RiAmbientTerm(colour);
        return;
    }
    reinterpret_cast<RtRayTraceFallback>(f)(kind, depth, weight, colour);
}

// The caster on the calling thread's ray-tracing record c and shading
// globals g, looked up by the caller.
RtBoolean castRay(RayTraceContext *c, RtShadingGlobals *g, RtDouble colour[3], const RtDouble origin[3],
                  const RtDouble direction[3], RtDouble t0, RtDouble t1, RtPrim *originPrimitive,
                  void *excludedPolygon, const RtRayEyeRecord *eye) {
    if (!colour) return 0;
    colour[0] = colour[1] = colour[2] = 0;
    if (!c || !g || !origin || !direction) return 0;
    const bool eyeShade = eye && eye->eyeFlag;

    RayQuery q;
    rayQueryInit(&q, origin, direction, t0, t1, excludedPolygon, RiRayTraceFrontFilter, c);
    q.originPrimitive = originPrimitive;
    const OctreeItemHandle h = RiRayTraceQuery(&q);
    ++c->depth[0];

    if (!h) {
        g->rayLength = NO_HIT_LENGTH;
        g->prim = nullptr;
        g->poly = excludedPolygon;
        std::memcpy(g->unitI, direction, sizeof g->unitI);
        std::memcpy(g->E, origin, sizeof g->E);
        RiEmptyPixelShade(eyeShade ? 5u : 0u);
        std::memcpy(colour, g->Co, sizeof g->Co);
        g->alpha = 0.0;
        --c->depth[0];
        return 0;
    }

    const OctreeItem *item = rayItem(c, h);
    // The shading set-up reads the hit polygon's plane and vertex ring first:
    // asked for now, so that their misses overlap the work below.
    const bool bound = item->primitive && item->primitive->contents == c->boundContents;
    if (bound && c->offPlane >= 0) {
        const char *plane = static_cast<const char *>(item->polygon) + c->offPlane;
        __builtin_prefetch(plane);
        __builtin_prefetch(plane + 4 * sizeof(RtDouble) - 1);
    }
    // Its vertex ring's node (read from the polygon's line, which the hit's
    // query asked for) is asked for too.
    const RtGeomReference *ring = bound && c->offVertices >= 0 ? rayVertexRing(c, item->polygon) : nullptr;
    if (ring) __builtin_prefetch(ring);
    const RtDouble t = c->hitDistance, at = std::fabs(t);
    // The unit direction along which the shading core places the hit.
    RtDouble unit[3];
    const RtDouble length = std::sqrt(dot3(direction, direction));
    for (int k = 0; k < 3; ++k) unit[k] = length > 0 ? direction[k] / length : 0;
    if (at >= 1e-20) {
        g->rayLength = at;
        RtDouble viewDirection[3];
        if (viewPerspective(viewDirection)) {
            for (int k = 0; k < 3; ++k) g->I[k] = c->hitPoint[k] - origin[k];
            for (int k = 0; k < 3; ++k) g->unitI[k] = g->I[k] / at;
        } else {
            std::memcpy(g->I, viewDirection, sizeof g->I);
            const RtDouble n = std::sqrt(dot3(g->I, g->I));
            for (int k = 0; k < 3; ++k) g->unitI[k] = n > 0 ? g->I[k] / n : 0;
        }
    } else {
        g->rayLength = 1e-10;
        for (int k = 0; k < 3; ++k) g->I[k] = g->unitI[k] * 1e-10;
    }
    g->modI = at * length;
    g->P = c->hitPoint;

    RtPrim *prim = item->primitive;
    void *poly = item->polygon;
    // Then the normals (else the positions) of a triangle's vertices, which
    // the set-up reads after the plane: the ring's nodes have had the work
    // since to arrive.
    if (ring) {
        const RtInt32 field = c->offNormal >= 0 ? c->offNormal : c->offPosition;
        const RtGeomReference *r = ring;
        for (int n = 0; field >= 0 && r && n < 3; ++n) {
            if (r->entity) __builtin_prefetch(static_cast<const char *>(r->entity) + field);
            r = r->next;
            if (r == ring) break;
        }
    }
    if (eyeShade)
        RiEyeRayShade(origin, unit, prim, poly, eye->eye, eye->words[0], eye->words[1], eye->words[2],
                      eye->words[3]);
    else
        RiRayShade(origin, unit, prim, poly);

    if (g->alpha >= 1.0 && !(g->To[0] > 0 || g->To[1] > 0 || g->To[2] > 0)) {
        std::memcpy(colour, g->Co, sizeof g->Co);
        --c->depth[0];
        return 1;
    }
    // The ray continues through the surface.
    g->prim = prim;
    g->poly = poly;
    RtDouble beyond[3], along[3];
    std::memcpy(along, g->unitI, sizeof along);
    const RtDouble step = 2 * c->epsilon + t;
    for (int k = 0; k < 3; ++k) beyond[k] = origin[k] + step * along[k];
    RiRayTraceAlpha(colour, beyond, along);
    --c->depth[0];
    return 1;
}

// The admission gate on the calling thread's record c, looked up by the
// caller.
RtBoolean shadeKind(RayTraceContext *c, RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                    RtDouble weight, RtDouble t0, RtDouble t1, const RtRayEyeRecord *eye) {
    if (!colour) return 0;
    if (!c || !validKind(c->kind)) {
        colour[0] = colour[1] = colour[2] = 0;
        return 0;
    }
    const RtInt32 k = c->kind;
    const RtDouble W = c->weight;
    const RtNat32 count = c->depth[k];
    c->depth[k] = count + 1;
    const RtDouble w = W * weight;
    const bool admitted = c->enabled && c->status == 0 && c->depth[0] < c->maxDepth[0] &&
                          count + 1 < c->maxDepth[k] && w > c->threshold[k];
    RtBoolean hit = 0;
    if (admitted) {
        c->weight = w;
        RtShadingGlobals *g = RiShaderGetGlobals();
        hit = castRay(c, g, colour, origin, direction, t0, t1, g ? g->prim : nullptr, g ? g->poly : nullptr, eye);
        c->weight = W;
    } else {
        fallbackColour(c, k, count, w, colour);
    }
    --c->depth[k];
    return hit;
}

// Shades one ray of a kind over [t0, t1] with the shading window of
// self-hits in force.
RtBoolean shadeRay(RayTraceContext *c, RtDouble colour[3], RtInt32 kind, const RtDouble origin[3],
                   const RtDouble direction[3], RtDouble t0, RtDouble t1, RtDouble weight) {
    if (!colour) return 0;
    colour[0] = colour[1] = colour[2] = 0;
    if (!c || !origin || !direction || !validKind(kind)) return 0;
    c->kind = kind;
    const bool eye = kind == RI_RAYKIND_EYE ||
                     (kind == RI_RAYKIND_TRANSPARENCY && c->depth[RI_RAYKIND_REFLECTED] == 0 &&
                      c->depth[RI_RAYKIND_REFRACTED] == 0);
    RtRayEyeRecord record{};
    record.eyeFlag = eye ? 1 : 0;
    record.eye = kind == RI_RAYKIND_EYE ? 1 : 0;
    const RtDouble factor = c->selfHitFactor;
    c->selfHitFactor = c->shadeSelfHitFactor;
    const RtBoolean hit = shadeKind(c, colour, origin, direction, weight, t0, t1, &record);
    c->selfHitFactor = factor;
    return hit;
}

} // namespace

extern "C" {

RtBoolean RiRayTraceCastRay(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3], RtDouble t0,
                            RtDouble t1, RtPrim *originPrimitive, void *excludedPolygon, RtDouble weight,
                            const RtRayEyeRecord *eye) {
    (void)weight;  // the continuation through a surface weighs itself
    RayTraceContext *c = rayContextInPlace();
    RtShadingGlobals *g = RiShaderGetGlobals();
    return castRay(c, g, colour, origin, direction, t0, t1, originPrimitive, excludedPolygon, eye);
}

RtBoolean RiRayTraceShadeKind(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                              RtDouble weight, RtDouble t0, RtDouble t1, const RtRayEyeRecord *eye) {
    return shadeKind(rayContextInPlace(), colour, origin, direction, weight, t0, t1, eye);
}

RtStatus RiRayTraceShade(RtDouble colour[3], RtInt32 kind, const RtDouble origin[3], const RtDouble direction[3],
                         RtDouble weight) {
    RayTraceContext *c = rayContextInPlace();
    const RtDouble t0 = 2 * (c ? c->epsilon : 0) + 1e-10;
    return shadeRay(c, colour, kind, origin, direction, t0, SHADE_FAR, weight);
}

RtBoolean RiRayTraceShadeSegment(RtDouble colour[3], RtInt32 kind, const RtDouble origin[3],
                                 const RtDouble direction[3], RtDouble t0, RtDouble t1, RtDouble weight) {
    return shadeRay(rayContextInPlace(), colour, kind, origin, direction, t0, t1, weight);
}

RtStatus RiRayTraceSetKindState(RtInt32 kind, RtNat32 depth, RtDouble weight) {
    RayTraceContext *c = rayContextInPlace();
    if (!c) return RI_NOT_STARTED;
    if (!validKind(kind)) return 0x20000012u;
    c->depth[kind] = depth;
    c->weight = weight;
    return 0;
}

RtDouble *RwRayTracePhongDirection(const RtDouble axis[3], RtDouble exponent, RtDouble out[3]) {
    if (!axis || !out) return out;
    const RtDouble phi = TWO_PI * RiRandomFloat();
    const RtDouble cosTheta = std::pow(RiRandomDouble(), 1.0 / (exponent + 1.0));
    const RtDouble theta = std::acos(cosTheta);
    // The coordinate axis of the axis's smallest component.
    int e = std::fabs(axis[0]) >= std::fabs(axis[1]) ? 1 : 0;
    if (std::fabs(axis[e]) >= std::fabs(axis[2])) e = 2;
    const RtDouble E[3] = {e == 0 ? 1.0 : 0.0, e == 1 ? 1.0 : 0.0, e == 2 ? 1.0 : 0.0};
    RtDouble u[3] = {axis[1] * E[2] - axis[2] * E[1], axis[2] * E[0] - axis[0] * E[2],
                     axis[0] * E[1] - axis[1] * E[0]};
    const RtDouble un = std::sqrt(dot3(u, u));
    for (RtDouble &x : u) x = un > 0 ? x / un : 0;
    const RtDouble v[3] = {u[1] * axis[2] - u[2] * axis[1], u[2] * axis[0] - u[0] * axis[2],
                           u[0] * axis[1] - u[1] * axis[0]};
    const RtDouble s = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    for (int k = 0; k < 3; ++k) out[k] = cosTheta * axis[k] + s * cp * u[k] + s * sp * v[k];
    const RtDouble n = std::sqrt(dot3(out, out));
    if (n > 0)
        for (int k = 0; k < 3; ++k) out[k] /= n;
    return out;
}

} // extern "C"
