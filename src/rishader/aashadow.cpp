// aashadow.cpp - the light-evaluation (shadow) footprint method of the
// kind-5 anti-aliasing context: while the lights of a point are evaluated,
// footprint queries answer the footprint of the receiving point, taken from
// the context that was current when the light loop began and carried over
// onto a transparent occluder along the shadow ray.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rixform.h"
#include "rishader/shadint.h"

namespace {

RtDouble dot(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void copy3(RtDouble *out, const RtDouble *a) { std::memcpy(out, a, 3 * sizeof(RtDouble)); }

const RtAAShadowRecord *shadowRecord(RtAAAnalyticData *d) {
    const RtAAState *as = fpState(d);
    return as ? static_cast<const RtAAShadowRecord *>(as->shadowRecord) : nullptr;
}

// Points the globals at the receiving point for the length of a query and
// puts everything back afterwards.
class ReceivingPoint {
public:
    ReceivingPoint(RtShadingGlobals *g, RtAAAnalyticData *d) : g_(g) {
        Pw_ = g->Pw, N_ = g->N;
        copy3(Ng_, g->Ng), copy3(unitI_, g->unitI);
        modI_ = g->modI, rayLength_ = g->accumulatedRayLength;
        displacement_ = g->stageExecutor[RI_STAGE_DISPLACEMENT];
        poly_ = g->poly, prim_ = g->prim;
        g->Pw = d->recvPw, g->N = d->recvN;
        copy3(g->Ng, d->recvNg), copy3(g->unitI, d->recvUnitI);
        g->modI = d->recvModI, g->accumulatedRayLength = d->recvRayLength;
        g->stageExecutor[RI_STAGE_DISPLACEMENT] = d->recvDisplacement;
        g->poly = d->recvPoly, g->prim = d->recvPrim;
    }
    ~ReceivingPoint() {
        g_->Pw = Pw_, g_->N = N_;
        copy3(g_->Ng, Ng_), copy3(g_->unitI, unitI_);
        g_->modI = modI_, g_->accumulatedRayLength = rayLength_;
        g_->stageExecutor[RI_STAGE_DISPLACEMENT] = displacement_;
        g_->poly = poly_, g_->prim = prim_;
    }
    ReceivingPoint(const ReceivingPoint &) = delete;
    ReceivingPoint &operator=(const ReceivingPoint &) = delete;

private:
    RtShadingGlobals *g_;
    RtDouble *Pw_, *N_;
    RtDouble Ng_[3], unitI_[3];
    RtDouble modI_, rayLength_;
    RtFunc displacement_;
    void *poly_;
    RtPrim *prim_;
};

// The enclosing context's queries, refused like the public calls when the
// context is missing, disabled or lacks the slot.
RtAAContext *enclosing(RtAAAnalyticData *d) {
    RtAAContext *e = d->enclosing;
    return e && e->enabled ? e : nullptr;
}

RtStatus enclosingPw(RtAAAnalyticData *d, RtInt32 *count, RtDouble **points) {
    RtAAContext *e = enclosing(d);
    auto q = e ? reinterpret_cast<RtAACoordsMethod>(e->getSPPCoordsPw) : nullptr;
    if (!q) return FP_NO_FOOTPRINT;
    return q(e, count, points);
}

// The light-side point of the current shadow ray.
void lightPoint(RtAAAnalyticData *d, const RtAAShadowRecord *r, RtDouble L[3]) {
    for (int i = 0; i < 3; ++i) L[i] = d->recvPw[i] + r->distance * r->direction[i];
}

// Moves the corners returned for the receiving point onto the occluder's
// plane along their lines towards the light-side point. Without a shadow
// ray the corners stay those of the receiving point.
RtStatus ontoOccluder(RtAAAnalyticData *d, const RtShadingGlobals *g, RtInt32 n, RtDouble (*X)[3]) {
    const RtAAShadowRecord *r = shadowRecord(d);
    if (!r || !g->Pw) return 0;
    RtDouble L[3];
    lightPoint(d, r, L);
    const RtDouble plane = dot(g->Ng, g->Pw);
    for (RtInt32 k = 0; k < n; ++k) {
        const RtDouble toL[3] = {L[0] - X[k][0], L[1] - X[k][1], L[2] - X[k][2]};
        const RtDouble den = dot(g->Ng, toL);
        if (std::fabs(den) < 1e-12) {
            shDiagnostic(FP_NO_FOOTPRINT, FP_DIAG_EDGE_ON);
            return FP_NO_FOOTPRINT;
        }
        const RtDouble o = (plane - dot(g->Ng, X[k])) / den;
        for (int i = 0; i < 3; ++i) X[k][i] += o * toL[i];
    }
    return 0;
}

// The enclosing corners for the receiving point, carried onto the occluder,
// in the record's points.
RtStatus occluderCorners(RtAAAnalyticData *d, RtShadingGlobals *g, RtInt32 *count) {
    RtInt32 n = 0;
    RtDouble *pts = nullptr;
    RtStatus st;
    {
        ReceivingPoint switched(g, d);
        st = enclosingPw(d, &n, &pts);
    }
    if (st) return st;
    n = std::max(0, std::min(n, static_cast<RtInt32>(RI_AA_MAX_POINTS)));
    if (!pts) n = 0;
    if (n > 0 && pts != &d->points[0][0]) std::memmove(d->points, pts, sizeof(RtDouble) * 3 * static_cast<size_t>(n));
    st = ontoOccluder(d, g, n, d->points);
    if (st) return st;
    *count = n;
    return 0;
}

// Re-expresses the occluder's texture derivatives on the receiving surface:
// steps along dPds and dPdt are projected from the light-side point onto
// the receiving plane.
RtStatus transferDerivatives(RtAAAnalyticData *d, RtShadingGlobals *g) {
    const RtAAShadowRecord *r = shadowRecord(d);
    if (!r || !g->Pw) return 0;
    RtDouble L[3];
    lightPoint(d, r, L);
    copy3(d->lightPoint, L);
    d->lightPointSet = 1;
    auto project = [&](const RtDouble X[3], RtDouble out[3]) {
        const RtDouble dir[3] = {X[0] - L[0], X[1] - L[1], X[2] - L[2]};
        return fpPlaneHit(d->recvNg, d->recvPlaneConstant, L, dir, out);
    };
    struct Axis {
        RtDouble *dP;
        RtDouble *scale;
    } axes[2] = {{g->dPds, &g->ds}, {g->dPdt, &g->dt}};
    for (const Axis &a : axes) {
        if (!a.dP) continue;
        RtDouble step[3], p0[3], p1[3];
        for (int i = 0; i < 3; ++i) step[i] = g->Pw[i] + 0.001 * a.dP[i];
        if (!project(g->Pw, p0) || !project(step, p1)) return FP_NO_FOOTPRINT;
        RtDouble diff[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const RtDouble len = std::sqrt(dot(diff, diff));
        if (len > 0)
            for (int i = 0; i < 3; ++i) a.dP[i] = diff[i] / len;
        *a.scale *= len * 1000;
    }
    return 0;
}

RtShadingGlobals *globalsNow() {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// ---- Queries ------------------------------------------------------------------------------

RtStatus shadowPw(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (!d || !g || !count || !points) return SH_REFUSED;
    *count = 0;
    RtInt32 n = 0;
    const RtStatus st = occluderCorners(d, g, &n);
    if (st) return st;
    *count = n;
    *points = &d->points[0][0];
    return 0;
}

RtStatus shadowP(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    const RtStatus st = shadowPw(c, count, points);
    RtShadingGlobals *g = globalsNow();
    if (st || !g->transform) return st;
    RtAAAnalyticData *d = fpData(c);
    for (RtInt32 k = 0; k < *count; ++k) {
        RtDouble w[3];
        copy3(w, d->points[k]);
        RiTransformPoint(d->points[k], w, static_cast<RtTransform *>(g->transform));
    }
    return 0;
}

RtGenericReference *shadowPolygon(RtAAContext *c, RtInt32 mode) {
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (mode != 3 || !d || !g) return nullptr;
    RtInt32 n = 0;
    if (occluderCorners(d, g, &n) != 0 || n < (d->twoPoint ? 2 : 4)) return nullptr;
    if (!fpBuffersSize(d, g->prim)) return nullptr;
    RtDouble corners[4][3];
    for (int k = 0; k < 4; ++k) copy3(corners[k], d->points[std::min(k, n - 1)]);
    // The centre of the corners stands for the point between them.
    RtDouble centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = (corners[0][i] + corners[2][i]) / 2;
    return fpRingOf(d, fpRingFill(d, g, corners, centre, g->P));
}

RtStatus shadowPwN(RtAAContext *c, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !points || !normals) return SH_REFUSED;
    *count = 0;
    return fpRingPwN(c, d, count, points, normals);
}

RtStatus shadowSTPolygon(RtAAContext *c, RtInt32 mode, RtInt32 *count, RtDouble **points) {
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (!d || !g || !count || !points) return SH_REFUSED;
    *count = 0;
    RtStatus st = transferDerivatives(d, g);
    if (st) return st;
    RtAAContext *e = enclosing(d);
    auto q = e ? reinterpret_cast<RtAASTPolyMethod>(e->getSTAreaPoly) : nullptr;
    if (!q) return FP_NO_FOOTPRINT;
    ReceivingPoint switched(g, d);
    return q(e, mode, count, points);
}

RtStatus shadowRects(RtAAContext *c, RtInt32 mode, RtDouble m, RtInt32 clamp, RtInt32 *count, RtDouble **rects) {
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (!d || !g || !count || !rects) return SH_REFUSED;
    RtAAContext *e = enclosing(d);
    auto q = e ? reinterpret_cast<RtAASTRectsMethod>(e->getDecomposedSTArea) : nullptr;
    if (!q) {
        *count = 0;
        return FP_NO_FOOTPRINT;
    }
    if (!shadowRecord(d)) return q(e, mode, m, clamp, count, rects);
    const RtStatus st = transferDerivatives(d, g);
    if (st) {
        *count = 0;
        return st;
    }
    ReceivingPoint switched(g, d);
    return q(e, mode, m, clamp, count, rects);
}

RtStatus shadowEvent(RtShadingState *s, RtAAContext *c, RtNat32 event, void *, RtInt32) {
    RtAAAnalyticData *d = fpData(c);
    if (!d) return SH_REFUSED;
    switch (event) {
    case 1: {
        c->savedPP[0] = c->getPPAreaPoly;
        c->savedPP[1] = c->getSPPCoordsPw;
        c->savedPP[2] = c->getSPPCoordsPwN;
        c->savedPP[3] = c->getSPPCoordsP;
        if (!(s && (s->controls.aaFlags & 0x400))) {
            c->getPPAreaPoly = (RtFunc)fpNoPolygon;
            c->getSPPCoordsPw = (RtFunc)fpNotAvailable;
            c->getSPPCoordsP = (RtFunc)fpNotAvailable;
        }
        return fpRingCreate(d);
    }
    case 2:
        c->getPPAreaPoly = c->savedPP[0];
        c->getSPPCoordsPw = c->savedPP[1];
        c->getSPPCoordsPwN = c->savedPP[2];
        c->getSPPCoordsP = c->savedPP[3];
        fpRingDestroy(d);
        return 0;
    case 7: {
        const RtShadingGlobals *g = s ? s->globals : nullptr;
        if (!g) return SH_REFUSED;
        if (g->Pw) copy3(d->recvPw, g->Pw);
        if (g->N) copy3(d->recvN, g->N);
        copy3(d->recvNg, g->Ng);
        copy3(d->recvUnitI, g->unitI);
        d->recvModI = g->modI;
        d->recvRayLength = g->accumulatedRayLength;
        d->recvDisplacement = g->stageExecutor[RI_STAGE_DISPLACEMENT];
        d->recvPoly = g->poly;
        d->recvPrim = g->prim;
        d->recvPlaneConstant = dot(d->recvN, d->recvPw);
        // The light loop pushed the kind that was current when it began.
        const RtAAState *as = fpState(d);
        d->enclosing = nullptr;
        if (as && as->kindStack && as->kindStackDepth > 0) {
            const RtInt32 kind = as->kindStack[as->kindStackDepth - 1];
            if (kind > 0 && kind < RI_AA_KINDS) d->enclosing = as->contexts[kind];
        }
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" RtStatus RiAAShadowConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    RtAAAnalyticData *d = fpData(c);
    if (!d) {
        // The method lives in the analytic record: make one first (which
        // comes back here for kind 5).
        if (kind == RI_AA_KIND_LIGHTS) return RiAASTAnalyticConfigure(c, kind);
        const RtStatus st = RiAASTAnalyticConfigure(c, kind);
        if (st) return st;
        d = fpData(c);
        if (!d) return SH_NO_MEMORY;
    }
    c->getPPAreaPoly = (RtFunc)shadowPolygon;
    c->getSPPCoordsPwN = (RtFunc)shadowPwN;
    c->getSPPCoordsPw = (RtFunc)shadowPw;
    c->getSPPCoordsP = (RtFunc)shadowP;
    c->getSTAreaPoly = (RtFunc)shadowSTPolygon;
    c->getDecomposedSTArea = (RtFunc)shadowRects;
    c->handleEvent = (RtFunc)shadowEvent;
    if (d->rectangles) RiDeallocate(d->rectangles);
    d->rectangles = nullptr;
    d->rectangleCapacity = d->rectangleCount = 0;
    // The hit stack and the ring go with their references.
    if (d->hits) {
        for (RtInt32 i = 0; i < d->hitCapacity; ++i)
            if (d->hits[i].transform) RiTransformDestroy(d->hits[i].transform);
        RiDeallocate(d->hits);
    }
    d->hits = nullptr;
    d->hitDepth = d->hitCapacity = d->hitOverflow = 0;
    fpRingDestroy(d);
    return 0;
}
