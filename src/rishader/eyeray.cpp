// eyeray.cpp - eye rays: the incident-ray globals ("unitI", "modI" and, for
// parallel views, "E") of a point seen from the eye, by the perspective or
// the parallel operation, and the per-image pixel steps and pixel origin
// that the parallel operation uses.
#include <cmath>
#include <cstring>

#include "quarn/rishadesetup.h"
#include "rishader/shadint.h"
#include "rishader/eyerayint.h"

namespace {

using sheye::VIEW_PARAMS;
using sheye::ZERO;
using sheye::length3;
using sheye::worldPointer;

const RtNat32 ZERO_WORDS[4] = {0, 0, 0, 0};

const RtDouble *doubles(RtShadingState *s, RtNat32 number) {
    const void *p = shViewParam(s, number);
    return p ? static_cast<const RtDouble *>(p) : ZERO;
}
const RtNat32 *words(RtShadingState *s, RtNat32 number) {
    const void *p = shViewParam(s, number);
    return p ? static_cast<const RtNat32 *>(p) : ZERO_WORDS;
}

// The "world" point of a vertex of the primitive, copied; false without one.
bool worldPoint(const RtShadingGlobals *g, RtPrim *prim, void *vertex, RtDouble out[3]) {
    const RtDouble *w = worldPointer(g, prim, vertex);
    if (!w) return false;
    std::memcpy(out, w, 3 * sizeof(RtDouble));
    return true;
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
    sheye::perspective(s, g, prim, vertex);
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
