// shrays.cpp - the ray-tracing calls of shaders (a plain ray, the reflected
// and refracted rays and the ray through a transparent surface), bound to
// whichever ray tracer is installed at every image set-up, and the pixel
// queries with which shaders ask the renderer for the pixel's coverage
// polygon and primitive.
#include <algorithm>
#include <cstring>

#include "rishader/shadint.h"

namespace {

constexpr RtControlId CB_RAY_PRESENT = 0x880001u;
constexpr RtControlId CB_RAY_BEGIN = 0x880002u;
constexpr RtControlId CB_RAY_TRACE = 0x880004u;
constexpr RtControlId CB_RAY_ENTRY6 = 0x880006u;
constexpr RtControlId CB_RAY_ENTRY7 = 0x880007u;
constexpr RtControlId CB_RAY_SHADOW[2] = {0x8A0001u, 0x8A0002u};
constexpr RtControlId CONTROL_RAY_STATUS = 0x880008u;

// A ray-traced shadow entry without a ray tracer: nothing.
RtStatus shadowNothing(void *, void *, void *, void *, void *, void *) { return 0; }

RtRayTraceFunction traceOf(const RtShadingState *s) {
    return s->hooks.rayTrace ? reinterpret_cast<RtRayTraceFunction>(s->hooks.rayTrace) : RiRayTraceNone;
}

// The events around a plain, reflected and refracted ray.
struct RayKind {
    RtInt32 kind;
    RtNat32 before, after;
};
constexpr RayKind PLAIN{RI_RAY_PLAIN, RI_EVENT_SECONDARY_RAY_BEGIN, RI_EVENT_SECONDARY_RAY_END};
constexpr RayKind REFLECTED{RI_RAY_REFLECTED, RI_EVENT_REFLECTED_RAY_BEGIN, RI_EVENT_REFLECTED_RAY_END};
constexpr RayKind REFRACTED{RI_RAY_REFRACTED, RI_EVENT_REFRACTED_RAY_BEGIN, RI_EVENT_REFRACTED_RAY_END};

// Whether refracted rays follow the solids they pass: "inside_solid" is
// then kept by the rays, not by "reverse" (solid mode control 0x50016).
bool tracksSolids(const RtShadingState *s) { return s->controls.solidMode != 0; }

// Fires one of the events around a ray, as RiEventHandlersFire would (its
// status is not used), compiled in: most rays have no handler listening,
// and an empty list then costs a load. The list is read when the event
// fires, so a handler registered by the ray's own shading is still called.
inline void fireRayEvent(RtShadingState *s, RtNat32 event, void *datum) {
    if (ShEventTable *t = s->events.table) shEventsFire(t, s, event, datum);
}

RtStatus traceRay(const RayKind &k, RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                  RtDouble weight) {
    RtShadingState *s = shStateInPlace(); // once per secondary ray
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    if (!colour || !origin || !direction) return SH_REFUSED;
    const void *datum[2] = {direction, origin};
    fireRayEvent(s, k.before, datum);
    const bool refracted = k.kind == RI_RAY_REFRACTED && tracksSolids(s);
    void *interior = g->currentInterior;
    if (refracted) {
        if (!g->inside_solid) {
            // The ray enters the surface's solid.
            g->currentInterior = g->surfaceInterior;
        } else {
            // The ray leaves into the enclosing solid: the nearest enclosing
            // record in another solid.
            void *outer = nullptr;
            for (RtShadingGlobals *e = g->savedEnvironment; e; e = e->savedEnvironment)
                if (e->currentInterior != interior) {
                    outer = e->currentInterior;
                    break;
                }
            g->currentInterior = outer;
        }
    }
    RtStatus st = RiShadingPushEnvironmentContext(s);
    if (RI_STATUS_FAILED(st)) {
        if (refracted) g->currentInterior = interior;
        fireRayEvent(s, k.after, nullptr);
        return st;
    }
    g->sample_type = k.kind;
    const RtBoolean filterSampling = s->controls.filterSampling;
    s->controls.filterSampling = 0;
    st = traceOf(s)(colour, k.kind, origin, direction, weight);
    s->controls.filterSampling = filterSampling;
    RiShadingPopEnvironmentContext(s);
    if (refracted) g->currentInterior = interior;
    fireRayEvent(s, k.after, nullptr);
    return st;
}

} // namespace

bool shTexMiscPixelPolygonAvailable(const RtShadingState *s) {
    return s && s->globals && s->globals->sample_type == RI_SAMPLE_IMAGE && s->controls.filterSampling &&
           s->hooks.filterSampling[1];
}

extern "C" {

RtStatus RiRayTraceNone(RtDouble *colour, RtInt32, const RtDouble *, const RtDouble *, RtDouble) {
    if (colour) colour[0] = colour[1] = colour[2] = 0;
    return 0;
}

RtStatus RiRayTraceBind(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    ShTexMisc &m = s->texMisc;
    m.rayPresent = RiCallBackGet(CB_RAY_PRESENT);
    m.rayBegin = RiCallBackGet(CB_RAY_BEGIN);
    RtFunc trace = RiCallBackGet(CB_RAY_TRACE);
    s->hooks.rayTrace = trace ? trace : (RtFunc)RiRayTraceNone;
    for (int i = 0; i < 2; ++i) {
        RtFunc f = RiCallBackGet(CB_RAY_SHADOW[i]);
        m.rayShadow[i] = f ? f : (RtFunc)shadowNothing;
    }
    m.rayEntry6 = RiCallBackGet(CB_RAY_ENTRY6);
    m.rayEntry7 = RiCallBackGet(CB_RAY_ENTRY7);
    if (m.rayBegin) reinterpret_cast<RtStatus (*)(void)>(m.rayBegin)();
    m.rayActive = s->controls.rayTracing && m.rayPresent ? 1 : 0;
    if (m.rayActive) {
        // The core's status control has the status type: any other type is
        // refused, and a stop request of the last image would stay set.
        const RtData zero = shDataNumber(RI_TYPE_STATUS, 0);
        RiControlSet(CONTROL_RAY_STATUS, &zero);
    }
    return 0;
}

RtStatus RiRayTrace(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3], RtDouble weight) {
    return traceRay(PLAIN, colour, origin, direction, weight);
}

RtStatus RiRayTraceReflected(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                             RtDouble weight) {
    return traceRay(REFLECTED, colour, origin, direction, weight);
}

RtStatus RiRayTraceRefracted(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                             RtDouble weight) {
    return traceRay(REFRACTED, colour, origin, direction, weight);
}

RtStatus RiRayTraceAlpha(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3]) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    if (!colour || !origin || !direction) return SH_REFUSED;
    const RtDouble T = std::max({g->To[0], g->To[1], g->To[2]});
    const RtDouble alpha = g->alpha;
    RtStatus st = 0;
    if (!(alpha >= 1 && T <= 0)) {
        const RtDouble weight = std::min(T * alpha + (1 - alpha), 1.0);
        const bool primary = g->rayNesting == 0;
        const void *datum[2] = {direction, origin};
        if (primary) fireRayEvent(s, RI_EVENT_ALPHA_RAY_BEGIN, datum);
        st = RiShadingPushEnvironmentContext(s);
        if (!RI_STATUS_FAILED(st)) {
            const RtBoolean filterSampling = s->controls.filterSampling;
            s->controls.filterSampling = 0;
            const RtInt32 kind = primary || g->sample_type == RI_SAMPLE_IMAGE ? RI_RAY_ALPHA : g->sample_type;
            g->sample_type = kind;
            RtDouble K[3] = {0, 0, 0};
            st = traceOf(s)(K, kind, origin, direction, weight);
            // What the traced shading found behind the surface.
            const RtDouble behindAlpha = g->alpha, depth = g->rayLength;
            s->controls.filterSampling = filterSampling;
            RiShadingPopEnvironmentContext(s);
            g->rayLength = depth;
            for (int i = 0; i < 3; ++i) {
                const RtDouble k = alpha < 1 ? K[i] * (g->To[i] + (1 - alpha)) : K[i] * g->To[i];
                g->Co[i] = alpha > 0 ? g->Co[i] + k : k;
            }
            const RtDouble a = (1 - T) * alpha;
            g->alpha = a + (1 - a) * behindAlpha;
        }
        if (primary) fireRayEvent(s, RI_EVENT_ALPHA_RAY_END, nullptr);
    }
    std::memcpy(colour, g->Co, sizeof g->Co);
    return st;
}

RtInt32 RiPixelPolygonAvailable(void) { return shTexMiscPixelPolygonAvailable(shState()) ? 1 : 0; }

void *RiPixelPolygonGet(void) {
    RtShadingState *s = shState();
    if (!shTexMiscPixelPolygonAvailable(s) || s->texMisc.polygonRequest || !s->setup.advanced[0]) return nullptr;
    s->texMisc.polygonRequest = 1;
    void *polygon = reinterpret_cast<void *(*)(void)>(s->setup.advanced[0])();
    s->texMisc.polygonRequest = 0;
    return polygon;
}

RtPrim *RiPixelPrimitiveGet(void) {
    RtShadingState *s = shState();
    if (!s || !s->controls.filterSampling || !s->setup.advanced[1]) return nullptr;
    return reinterpret_cast<RtPrim *(*)(void)>(s->setup.advanced[1])();
}

RtStatus RiShadingImageStateReset(void) {
    if (RtShadingState *s = shState()) s->setup.imageBegun = 0;
    return 0;
}

} // extern "C"
