// eyeray.cpp - eye rays: the incident-ray globals ("unitI", "modI" and, for
// parallel views, "E") of a point seen from the eye, by the perspective or
// the parallel operation, and the per-image pixel steps and pixel origin
// that the parallel operation uses.
#include <cmath>
#include <cstring>

#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"

namespace {

// The view parameters the state caches, in the order of its cache.
const RtNat32 VIEW_PARAMS[14] = {4, 6, 9, 11, 12, 14, 15, 17, 19, 22, 24, 26, 27, 28};

const RtDouble ZERO[6] = {0, 0, 0, 0, 0, 0};
const RtNat32 ZERO_WORDS[4] = {0, 0, 0, 0};

const RtDouble *doubles(RtShadingState *s, RtNat32 number) {
    const void *p = shViewParam(s, number);
    return p ? static_cast<const RtDouble *>(p) : ZERO;
}
const RtNat32 *words(RtShadingState *s, RtNat32 number) {
    const void *p = shViewParam(s, number);
    return p ? static_cast<const RtNat32 *>(p) : ZERO_WORDS;
}

// The address of the "world" point of a vertex of the primitive; null
// without one. The globals' cached offsets answer for the contents they were
// read from.
const RtDouble *worldPointer(const RtShadingGlobals *g, RtPrim *prim, void *vertex) {
    if (!prim || !vertex) return nullptr;
    const RtInt32 off = g->contentsKey == prim->contents ? g->vertexOffsets[0]
                                                          : RiContentsFindOffset(prim->contents, RI_VERT_WORLD);
    return off < 0 ? nullptr : reinterpret_cast<const RtDouble *>(static_cast<char *>(vertex) + off);
}

// The "world" point of a vertex of the primitive, copied; false without one.
bool worldPoint(const RtShadingGlobals *g, RtPrim *prim, void *vertex, RtDouble out[3]) {
    const RtDouble *w = worldPointer(g, prim, vertex);
    if (!w) return false;
    std::memcpy(out, w, 3 * sizeof(RtDouble));
    return true;
}

RtDouble length3(const RtDouble *v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// "unitI" and "modI" of the perspective eye ray to the point (x, y, z): the
// unit direction from the eye (left as it was for a point on the eye) and
// the distance for a hit, 1e38 otherwise. The point is given as scalars: the
// callers' points are read where they lie, without a copy through memory.
__attribute__((always_inline)) inline void incident(RtShadingGlobals *g, const RtDouble eye[3], RtDouble x, RtDouble y,
                                                    RtDouble z, bool hit) {
    const RtDouble d[3] = {x - eye[0], y - eye[1], z - eye[2]};
    const RtDouble len = length3(d);
    if (len > 0)
        for (int i = 0; i < 3; ++i) g->unitI[i] = d[i] / len;
    g->modI = hit ? len : 1e38;
}

} // namespace

void *shViewParam(RtShadingState *s, RtNat32 number) {
    if (!s) return nullptr;
    for (int i = 0; i < 14; ++i)
        if (VIEW_PARAMS[i] == number) return s->viewParams[i];
    return nullptr;
}

void shViewParamsRefresh(RtShadingState *s) {
    using ParamGet = RtStatus (*)(RtNat32, RtData *);
    auto get = (ParamGet)RiCallBackGet(0x90401u);
    if (!s || !get) return;
    for (int i = 0; i < 14; ++i) {
        RtData d{};
        s->viewParams[i] = get(VIEW_PARAMS[i], &d) == 0 ? d.u.ptr : nullptr;
    }
}

void shEyeRayPerspective(RtPrim *prim, void *vertex) { shEyeRayPerspectiveIn(shState(), prim, vertex); }

void shEyeRayPerspectiveIn(RtShadingState *s, RtPrim *prim, void *vertex) {
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return;
    const RtDouble *eye = doubles(s, 4);
    if (prim) {
        // A hit: the direction is read from the vertex's own doubles (not
        // through a copy of them).
        const RtDouble *w = worldPointer(g, prim, vertex);
        if (!w) return;
        incident(g, eye, w[0], w[1], w[2], true);
    } else {
        const RtDouble *ab = doubles(s, 14), *k = doubles(s, 15);
        RtDouble w[3];
        for (int i = 0; i < 3; ++i) w[i] = g->xi * ab[i] + g->yi * ab[3 + i] + k[i];
        incident(g, eye, w[0], w[1], w[2], false);
    }
}

void shEyeRayParallel(RtPrim *prim, void *vertex) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return;
    const ShSetup &p = s->setup;
    std::memcpy(g->unitI, doubles(s, 19), sizeof g->unitI);
    const RtNat32 *window = words(s, 9);
    const RtDouble dx = g->xs - window[0], dy = g->ys - window[2];
    for (int i = 0; i < 3; ++i) g->E[i] = p.pixelOrigin[i] + dx * p.xStep[i] + dy * p.yStep[i];
    RtDouble w[3];
    if (prim && worldPoint(g, prim, vertex, w)) {
        const RtDouble d[3] = {w[0] - g->E[0], w[1] - g->E[1], w[2] - g->E[2]};
        g->modI = length3(d);
    } else {
        g->modI = 1e38;
    }
}

extern "C" {

void RiShadingEyeRay(RtPrim *prim, void *vertex) {
    RtShadingState *s = shState();
    if (s && s->setup.eyeRay) s->setup.eyeRay(prim, vertex);
}

RtStatus RiShadingEyeRayImageSetUp(void) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    ShSetup &p = s->setup;
    const RtNat32 *res = words(s, 12), *window = words(s, 9);
    const RtDouble *uv = doubles(s, 28), *o = doubles(s, 27);
    for (int i = 0; i < 3; ++i) {
        // A view without resolution has no pixels: its steps stay 0.
        p.xStep[i] = res[0] ? uv[i] / res[0] : 0;
        p.yStep[i] = res[1] ? uv[3 + i] / res[1] : 0;
    }
    const RtDouble *r = p.perspective ? doubles(s, 4) : doubles(s, 19);
    for (int i = 0; i < 3; ++i)
        p.pixelOrigin[i] = o[i] - r[i] + (window[0] + 0.5) * p.xStep[i] + (window[2] + 0.5) * p.yStep[i];
    return 0;
}

RtStatus RiShadingBumpListReset(void) {
    if (RtShadingState *s = shState()) s->setup.bumpList = nullptr;
    return 0;
}

} // extern "C"
