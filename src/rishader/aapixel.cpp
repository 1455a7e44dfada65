// aapixel.cpp - pixel-plane footprint methods 2 (analytic) and 1 (pixel
// coverage) of anti-aliasing contexts: the sample's corner rays bent
// through the ray bounces, their corners on the tangent plane of the point,
// the normals there, and the footprint polygon of four shade contexts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "quarn/rixform.h"
#include "rishader/shadint.h"

namespace {

RtDouble dot(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const RtDouble *a, const RtDouble *b, RtDouble *out) {
    const RtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x, out[1] = y, out[2] = z;
}
void copy3(RtDouble *out, const RtDouble *a) { std::memcpy(out, a, 3 * sizeof(RtDouble)); }
// Scales the vector to unit length in place; a zero vector is left as it is, so no division by
// zero can occur.
void normalise(RtDouble *v) {
    const RtDouble l = std::sqrt(dot(v, v));
    if (l > 0)
        for (int i = 0; i < 3; ++i) v[i] /= l;
}

constexpr RtPropertyId VERT_POSITION = RI_VERT_WORLD;
constexpr RtPropertyId VERT_NORMAL = RI_VERT_NORMAL;

// The offset is in bytes from the start of the vertex block. Nothing checks it here, so callers
// must first reject the negative offset that stands for a property the primitive's contents lack.
const RtDouble *vec(void *vertex, RtInt32 offset) {
    return reinterpret_cast<const RtDouble *>(static_cast<char *>(vertex) + offset);
}

// The normal at X interpolated across the two bracketing edges (a to b,
// c to d) in the (u, v) projection, normalised.
void edgeNormal(void *const corners[4], RtInt32 position, RtInt32 normal, RtInt32 u, RtInt32 v, const RtDouble X[3],
                RtDouble out[3]) {
    // Bilinear weighting: f1 and f2 are the fractions along the two edges at which they reach X's
    // v, p1 and p2 the u values there, and g is X's place between them. With a=(0,0), b=(0,2),
    // c=(4,0), d=(4,2) and X=(1,1), f1=f2=0.5, p1=0, p2=4 and g=0.25, so the weights are 0.375,
    // 0.375, 0.125 and 0.125. Nothing is clamped, so a footprint corner outside the polygon
    // extrapolates the normals.
    const RtDouble *a = vec(corners[0], position), *b = vec(corners[1], position);
    const RtDouble *c = vec(corners[2], position), *d = vec(corners[3], position);
    const RtDouble e1 = b[v] - a[v], e2 = d[v] - c[v];
    // An edge with no extent in v has no single crossing at X's v, so its midpoint is taken
    // instead of dividing by zero.
    const RtDouble f1 = e1 != 0 ? (X[v] - a[v]) / e1 : 0.5;
    const RtDouble f2 = e2 != 0 ? (X[v] - c[v]) / e2 : 0.5;
    const RtDouble p1 = a[u] + f1 * (b[u] - a[u]), p2 = c[u] + f2 * (d[u] - c[u]);
    RtDouble den = p2 - p1;
    // Keeps g finite when both edges cross X's v at nearly the same u, as happens close to a
    // shared vertex.
    if (std::fabs(den) < 1e-6) den = 1e-6;
    const RtDouble g = (X[u] - p1) / den;
    const RtDouble *na = vec(corners[0], normal), *nb = vec(corners[1], normal);
    const RtDouble *nc = vec(corners[2], normal), *nd = vec(corners[3], normal);
    for (int i = 0; i < 3; ++i)
        out[i] = (1 - g) * (1 - f1) * na[i] + (1 - g) * f1 * nb[i] + g * (1 - f2) * nc[i] + g * f2 * nd[i];
    normalise(out);
}

// Refraction of the unit direction about the normal with the relative index;
// false on total internal reflection.
bool refract(RtDouble out[3], const RtDouble I[3], const RtDouble N[3], RtDouble eta) {
    const RtDouble c = dot(I, N);
    RtDouble e, d, scale;
    if (c <= 0) e = -c, d = eta, scale = 1 / eta;
    else e = c, d = 1 / eta, scale = eta;
    const RtDouble disc = d * d - 1 + e * e;
    // With eta of at least 1, only the side along the normal can get here: for eta 1.5 and a
    // cosine of 0.5, disc is 0.444 - 1 + 0.25, below zero. out is then left unwritten, so the
    // caller has to supply a direction.
    if (disc < 0) return false;
    const RtDouble m = c <= 0 ? e - std::sqrt(disc) : std::sqrt(disc) - e;
    for (int i = 0; i < 3; ++i) out[i] = scale * (I[i] + m * N[i]);
    return true;
}

// ---- Queries --------------------------------------------------------------------------

RtShadingGlobals *globalsNow() {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

// The world corners through the eye rays from E (no ray bounces).
RtStatus eyeRayCorners(RtAAAnalyticData *d, const RtShadingGlobals *g, RtDouble corners[4][3], RtDouble X0[3]) {
    // Casts three rays from g->E, through the sample's centre and two of its corners, and meets
    // them with the tangent plane through Pw. The other two corners come from symmetry. Any ray
    // that misses the plane fails the whole query, leaving the outputs unwritten.
    RtShadingState *s = shState();
    if (!s || !g->Pw || !g->N) return FP_NO_FOOTPRINT;
    const RtAAState *as = fpState(d);
    const auto *U = static_cast<const RtDouble *>(shViewParam(s, 14));
    if (!U) return FP_NO_FOOTPRINT;
    // View parameter 14 is read as six consecutive doubles, U followed by V.
    const RtDouble *V = U + 3;
    RtDouble toCentre[3];
    if (as) copy3(toCentre, as->eyeToScreenCentre);
    else {
        const auto *M = static_cast<const RtDouble *>(shViewParam(s, 15));
        const auto *E = static_cast<const RtDouble *>(shViewParam(s, 4));
        for (int i = 0; i < 3; ++i) toCentre[i] = M && E ? M[i] - E[i] : 0;
    }
    // Without an anti-aliasing state the half sizes are zero, so all four corners fall on the
    // centre hit.
    const RtDouble hw = as ? as->sampleHalfWidth : 0, hh = as ? as->sampleHalfHeight : 0;
    RtDouble D[3][3];
    for (int i = 0; i < 3; ++i) {
        D[0][i] = g->xi * U[i] + g->yi * V[i] + toCentre[i];
        D[1][i] = D[0][i] + hw * U[i] + hh * V[i];
        D[2][i] = D[0][i] + hw * U[i] - hh * V[i];
    }
    const RtDouble plane = dot(g->N, g->Pw);
    RtDouble X[3][3];
    for (int r = 0; r < 3; ++r)
        if (!fpPlaneHit(g->N, plane, g->E, D[r], X[r])) return FP_NO_FOOTPRINT;
    for (int i = 0; i < 3; ++i) {
        corners[0][i] = X[1][i], corners[1][i] = X[2][i];
        // The opposite corners are the first two mirrored through the centre hit, which makes the
        // footprint a parallelogram and saves two intersections. A centre at x=5 with corner 0 at
        // x=6 puts corner 2 at x=4. The order runs (+,+), (+,-), (-,-), (-,+) in U and V, so
        // neighbouring entries are neighbouring corners of the polygon.
        corners[2][i] = 2 * X[0][i] - X[1][i], corners[3][i] = 2 * X[0][i] - X[2][i];
        X0[i] = X[0][i];
    }
    return 0;
}

// Corner normals (into the record's corner outputs) across the edges of the
// globals' polygon that bracket the point; false when none were found.
bool cornerNormals(RtAAAnalyticData *d, const RtShadingGlobals *g, const RtDouble corners[4][3],
                   const RtDouble X0[3], const RtDouble at[3]) {
    // On false nothing has been written to d->cornerNormals, and the callers here then fill all
    // four entries with the state's shading normal, or with Ng when there is no state.
    RtPrim *prim = g->prim;
    if (!prim || !prim->contents || !g->poly || !at) return false;
    // The projection axes and vertex offsets are kept per polygon, keyed by its address alone.
    // fpBuffersSize() clears cachePoly when the primitive or its tag changes, so that offsets from
    // another vertex layout are not reused.
    if (g->poly != d->cachePoly) {
        d->cachePoly = g->poly;
        const RtInt32 k = fpDominantAxis(g->Ng);
        // u and v are the two axes other than k, in cyclic order: k=2 gives u=0, v=1, and k=1
        // gives u=2, v=0.
        d->cacheU = (k + 1) % 3;
        d->cacheV = (d->cacheU + 1) % 3;
        d->normalOffset = RiContentsFindOffset(prim->contents, VERT_NORMAL);
        d->positionOffset = RiContentsFindOffset(prim->contents, VERT_POSITION);
    }
    if (d->normalOffset < 0 || d->positionOffset < 0) return false;
    void *edges[4] = {nullptr, nullptr, nullptr, nullptr};
    if (RiPolygonFindBracketingEdges(at, prim, g->poly, d->cacheU, d->cacheV, edges) != 0) return false;
    for (void *e : edges)
        if (!e) return false;
    edgeNormal(edges, d->positionOffset, d->normalOffset, d->cacheU, d->cacheV, corners[0], d->cornerNormals[0]);
    edgeNormal(edges, d->positionOffset, d->normalOffset, d->cacheU, d->cacheV, corners[1], d->cornerNormals[1]);
    // Corners 2 and 3 are mirror images of 0 and 1, so their normals are mirrored too, about the
    // normal at the centre, without another interpolation. In two-point mode they are not
    // computed.
    if (!d->twoPoint) {
        RtDouble nX[3];
        edgeNormal(edges, d->positionOffset, d->normalOffset, d->cacheU, d->cacheV, X0, nX);
        for (int i = 0; i < 3; ++i) {
            d->cornerNormals[2][i] = 2 * nX[i] - d->cornerNormals[0][i];
            d->cornerNormals[3][i] = 2 * nX[i] - d->cornerNormals[1][i];
        }
    }
    return true;
}

// The polygon from the corners (analytic or eye-ray).
RtGenericReference *polygonFrom(RtAAContext *c, RtInt32 mode, bool eyeRays) {
    // The order matters: fpBuffersSize() must have fitted the buffers to the primitive before
    // fpRingFill() writes through its offsets. The result is the record's own ring, refilled by
    // the next query and freed by fpRingDestroy(), not by the receiver. Modes other than 3 get
    // null.
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (mode != 3 || !d || !g || !g->prim) return nullptr;
    if (!fpBuffersSize(d, g->prim)) return nullptr;
    RtDouble corners[4][3], X0[3];
    if ((eyeRays ? eyeRayCorners(d, g, corners, X0) : fpCorners(d, g, corners, X0)) != 0) return nullptr;
    return fpRingOf(d, fpRingFill(d, g, corners, X0, g->P));
}

RtGenericReference *analyticPolygon(RtAAContext *c, RtInt32 mode) { return polygonFrom(c, mode, false); }
RtGenericReference *eyeRayPolygon(RtAAContext *c, RtInt32 mode) { return polygonFrom(c, mode, true); }

RtStatus analyticPw(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    // The points handed out lie in the record's own array, so they last only until the next query
    // that writes d->points. On failure the count is zeroed and the points pointer is left alone.
    RtAAAnalyticData *d = fpData(c);
    RtShadingGlobals *g = globalsNow();
    if (!d || !g || !count || !points) return SH_REFUSED;
    RtDouble corners[4][3], X0[3];
    const RtStatus st = fpCorners(d, g, corners, X0);
    if (st) {
        *count = 0;
        return st;
    }
    for (int k = 0; k < 4; ++k) copy3(d->points[k], corners[k]);
    *count = 4;
    *points = &d->points[0][0];
    return 0;
}

RtStatus analyticP(RtAAContext *c, RtInt32 *count, RtDouble **points) {
    // Gets the world corners first, then transforms them in place in d->points. Success there
    // already proves the globals and record non-null. Without a transform the world points are
    // answered unchanged.
    const RtStatus st = analyticPw(c, count, points);
    RtShadingGlobals *g = globalsNow();
    if (st || !g->transform) return st;
    RtAAAnalyticData *d = fpData(c);
    for (int k = 0; k < 4; ++k) {
        RtDouble w[3];
        // The source is copied out because the transformed point is written over it.
        copy3(w, d->points[k]);
        RiTransformPoint(d->points[k], w, static_cast<RtTransform *>(g->transform));
    }
    return 0;
}


RtStatus analyticPwN(RtAAContext *c, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    RtAAAnalyticData *d = fpData(c);
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!d || !g || !count || !points || !normals) return SH_REFUSED;
    const RtFunc displacement = g->stageExecutor[RI_STAGE_DISPLACEMENT];
    // The direct route needs a perspective view and a surface whose normals displacement does not
    // alter: either no displacement function or the "none" one that fpPPImageBegin() recorded. It
    // uses eye rays only and skips the ring. In other cases fpRingPwN() asks each shade context
    // for its displaced normal.
    if ((!displacement || displacement == d->noneDisplacement) && s->setup.perspective) {
        RtDouble corners[4][3], X0[3];
        const RtStatus st = eyeRayCorners(d, g, corners, X0);
        if (st) {
            *count = 0;
            return st;
        }
        if (!cornerNormals(d, g, corners, X0, g->P)) {
            const RtAAState *as = fpState(d);
            for (auto &n : d->cornerNormals) copy3(n, as ? as->shadingNormal : g->Ng);
        }
        for (int k = 0; k < 4; ++k) copy3(d->cornerPoints[k], corners[k]);
        *count = 4;
        *points = &d->cornerPoints[0][0];
        *normals = &d->cornerNormals[0][0];
        return 0;
    }
    return fpRingPwN(c, d, count, points, normals);
}

// ---- Pixel-coverage queries ---------------------------------------------------------------

RtGenericReference *pixelPolygon(RtAAContext *c, RtInt32 mode) {
    RtAAAnalyticData *d = fpData(c);
    if (mode != 3 || !d) return nullptr;
    // The previous ring is released before a new one is made, so a ring returned earlier is dead
    // after this call. The record owns the new one until the next call or fpPPImageEnd().
    fpPixelRingDestroy(d);
    void *poly = RiPixelPolygonGet();
    if (!poly) return nullptr;
    d->pixelRing = RiShadeContextPolygonCreate(RiPixelPrimitiveGet(), poly);
    return d->pixelRing;
}

RtStatus pixelCorners(RtAAContext *c, RtInt32 *count, RtDouble **points, bool world) {
    RtAAAnalyticData *d = fpData(c);
    if (!d || !count || !points) return SH_REFUSED;
    *count = 0;
    // Builds a temporary ring, separate from d->pixelRing, copies each corner into d->points and
    // destroys the ring before returning. A ring handed out by pixelPolygon() therefore stays
    // valid.
    void *poly = RiPixelPolygonGet();
    RtGenericReference *ring = poly ? RiShadeContextPolygonCreate(RiPixelPrimitiveGet(), poly) : nullptr;
    if (!ring) return FP_NO_FOOTPRINT;
    RtInt32 n = 0;
    // Stops at a null link, on return to the first node, or when d->points is full; corners beyond
    // RI_AA_MAX_POINTS are dropped.
    for (RtGenericReference *r = ring; r && n < RI_AA_MAX_POINTS;) {
        auto *sc = static_cast<RtShadeContext *>(r->datum);
        if (world) RiShadeContextGetPw(sc, d->points[n]);
        else RiShadeContextGetP(sc, d->points[n]);
        ++n;
        r = r->next;
        if (r == ring) break;
    }
    RiShadeContextPolygonDestroy(ring);
    *count = n;
    *points = &d->points[0][0];
    return 0;
}

RtStatus pixelPw(RtAAContext *c, RtInt32 *count, RtDouble **points) { return pixelCorners(c, count, points, true); }
RtStatus pixelP(RtAAContext *c, RtInt32 *count, RtDouble **points) { return pixelCorners(c, count, points, false); }

} // namespace

// Each ring member's displaced normal and Pw (at most two in two-point mode).
RtStatus fpRingPwN(RtAAContext *c, RtAAAnalyticData *d, RtInt32 *count, RtDouble **points, RtDouble **normals) {
    // Goes through whichever polygon method the context has installed at the moment, so the points
    // follow the pixel, eye-ray or analytic choice made for the image. An empty slot or a null
    // polygon gives a zero count and FP_NO_FOOTPRINT.
    auto poly = reinterpret_cast<RtAAPPPolyMethod>(c->getPPAreaPoly);
    RtGenericReference *ring = poly ? poly(c, 3) : nullptr;
    if (!ring) {
        *count = 0;
        return FP_NO_FOOTPRINT;
    }
    const RtInt32 most = d->twoPoint ? 2 : RI_AA_MAX_POINTS;
    RtInt32 n = 0;
    for (RtGenericReference *r = ring; r && n < most;) {
        auto *sc = static_cast<RtShadeContext *>(r->datum);
        RiShadeContextGetDisplacedN(sc, d->ringNormals[n]);
        RiShadeContextGetPw(sc, d->points[n]);
        ++n;
        r = r->next;
        if (r == ring) break;
    }
    *count = n;
    *points = &d->points[0][0];
    *normals = &d->ringNormals[0][0];
    return 0;
}

// ---- Shared with the other methods ---------------------------------------------------------

RtGenericReference *fpNoPolygon(RtAAContext *, RtInt32) { return nullptr; }
// Stands in the point query slots when footprints are switched off; zeroing the count keeps a
// caller that ignores the status from reading old points.
RtStatus fpNotAvailable(RtAAContext *, RtInt32 *count, RtDouble **) {
    if (count) *count = 0;
    return FP_NO_FOOTPRINT;
}

RtStatus fpCorners(RtAAAnalyticData *d, const RtShadingGlobals *g, RtDouble corners[4][3], RtDouble centre[3]) {
    if (!g->Pw || !g->N) return FP_NO_FOOTPRINT;
    // Same construction as eyeRayCorners(), but each ray has its own origin and direction from
    // fpSampleRays(), since after a bounce the rays no longer share one starting point.
    RtDouble o[3][3], dir[3][3];
    const RtStatus st = fpSampleRays(d, g, o, dir);
    if (st) return st;
    const RtDouble plane = dot(g->N, g->Pw);
    RtDouble X[3][3];
    for (int r = 0; r < 3; ++r)
        if (!fpPlaneHit(g->N, plane, o[r], dir[r], X[r])) return FP_NO_FOOTPRINT;
    for (int i = 0; i < 3; ++i) {
        corners[0][i] = X[1][i], corners[1][i] = X[2][i];
        corners[2][i] = 2 * X[0][i] - X[1][i], corners[3][i] = 2 * X[0][i] - X[2][i];
        centre[i] = X[0][i];
    }
    return 0;
}

RtStatus fpRingCreate(RtAAAnalyticData *d) {
    // An existing ring is kept, so repeated calls are harmless. The new contexts have no primitive
    // or vertex set here; fpRingFill() binds them.
    if (d->ring) {
        d->ringExists = 1;
        return 0;
    }
    RtGenericReference *first = nullptr, *last = nullptr;
    for (int k = 0; k < 4; ++k) {
        RtGenericReference *node = RiShadeContextReferenceCreate();
        RtShadeContext *sc = node ? RiShadeContextCreate() : nullptr;
        if (!sc) {
            // This node never received a context, so it is destroyed with 0, while the finished
            // nodes below, which hold one, are destroyed with 1.
            if (node) RiShadeContextReferenceDestroy(node, 0);
            // The chain is not yet closed into a ring; ending it explicitly lets the clean-up loop
            // stop at null. d->ring has not been set, so the record stays as it was.
            if (last) last->next = nullptr;
            for (RtGenericReference *r = first; r;) {
                RtGenericReference *next = r->next;
                RiShadeContextReferenceDestroy(r, 1);
                r = next;
            }
            return SH_NO_MEMORY;
        }
        node->datum = sc;
        if (last) last->next = node;
        else first = node;
        last = node;
    }
    // Closing the chain comes last, once all four nodes exist; the walkers of this ring stop when
    // they are back at the first node.
    last->next = first;
    d->ring = first;
    d->ringExists = 1;
    return 0;
}

void fpRingDestroy(RtAAAnalyticData *d) {
    if (d->ring) RiShadeContextPolygonDestroy(d->ring);
    d->ring = nullptr;
    d->ringExists = 0;
}

void fpPixelRingDestroy(RtAAAnalyticData *d) {
    if (d->pixelRing) RiShadeContextPolygonDestroy(d->pixelRing);
    d->pixelRing = nullptr;
}

void fpBuffersFree(RtAAAnalyticData *d) {
    // Also forgets the primitive, size and tag, so the next fpBuffersSize() cannot mistake the
    // record for one already fitted and will allocate again.
    for (void *&b : d->buffers) {
        if (b) RiDeallocate(b);
        b = nullptr;
    }
    d->bufferPrim = nullptr;
    d->bufferSize = d->bufferTag = 0;
}

bool fpBuffersSize(RtAAAnalyticData *d, RtPrim *prim) {
    if (!prim || !prim->contents) return false;
    const RtNat32 tag = RiPrimitiveGetTag(prim);
    // Both address and tag must match for the buffers to be reused. The vertices are about to
    // change even so, hence the contexts' cached texture and incident values are marked invalid.
    if (prim == d->bufferPrim && tag == d->bufferTag && d->buffers[0]) {
        if (d->ring)
            for (RtGenericReference *r = d->ring;;) {
                auto *sc = static_cast<RtShadeContext *>(r->datum);
                sc->texValid = sc->incidentValid = 0;
                r = r->next;
                if (!r || r == d->ring) break;
            }
        return true;
    }
    const RtNat32 size = RiContentsGetEntitySize(prim->contents, 8);
    // Buffers only grow: after a primitive needing 64 bytes, one needing 48 keeps the same blocks.
    if (size > d->bufferSize || !d->buffers[0]) {
        void *fresh[4] = {nullptr, nullptr, nullptr, nullptr};
        // At least one byte is requested, so that an empty vertex layout still yields non-null
        // buffers, which the tests on buffers[0] rely on.
        const size_t bytes = std::max<size_t>(size, 1);
        for (void *&b : fresh)
            if ((b = RiAllocate(bytes))) std::memset(b, 0, bytes);
        // All four or none: a partial set is released, and the old buffers go with it, leaving the
        // record empty so that a later call starts afresh.
        if (!fresh[0] || !fresh[1] || !fresh[2] || !fresh[3]) {
            for (void *b : fresh)
                if (b) RiDeallocate(b);
            fpBuffersFree(d);
            d->cachePoly = nullptr;
            return false;
        }
        fpBuffersFree(d);
        for (int k = 0; k < 4; ++k) d->buffers[k] = fresh[k];
        d->bufferSize = size;
    }
    // Must follow fpBuffersFree(), which clears these fields. Dropping cachePoly makes
    // cornerNormals() look up the offsets for the new primitive.
    d->bufferPrim = prim;
    d->bufferTag = tag;
    d->cachePoly = nullptr;
    return true;
}

RtShadeContext *fpRingFill(RtAAAnalyticData *d, const RtShadingGlobals *g, const RtDouble corners[4][3],
                           const RtDouble centre[3], const RtDouble at[3]) {
    // Expects fpBuffersSize() to have succeeded for this same primitive, because the offsets are
    // written without a bounds check. Creates the ring on first use, writes corner positions and
    // normals into the vertex buffers, binds them to the contexts and returns the first context,
    // or null on failure.
    RtPrim *prim = g->prim;
    if (!prim || !d->buffers[0]) return nullptr;
    if (!d->ring && fpRingCreate(d) != 0) return nullptr;
    const RtInt32 position = RiContentsFindOffset(prim->contents, VERT_POSITION);
    const RtInt32 normal = RiContentsFindOffset(prim->contents, VERT_NORMAL);
    // A position is essential, while a layout without normals is accepted and merely skips the
    // normal copy below.
    if (position < 0) return nullptr;
    const int used = d->twoPoint ? 2 : 4;
    for (int k = 0; k < used; ++k) {
        std::memcpy(static_cast<char *>(d->buffers[k]) + position, corners[k], 3 * sizeof(RtDouble));
        copy3(d->cornerPoints[k], corners[k]);
    }
    const bool found = cornerNormals(d, g, corners, centre, at);
    if (!found) {
        const RtAAState *as = fpState(d);
        for (auto &n : d->cornerNormals) copy3(n, as ? as->shadingNormal : g->Ng);
    }
    if (normal >= 0)
        for (int k = 0; k < 4; ++k)
            std::memcpy(static_cast<char *>(d->buffers[k]) + normal, d->cornerNormals[k], 3 * sizeof(RtDouble));
    int k = 0;
    for (RtGenericReference *r = d->ring; r && k < 4; ++k) {
        auto *sc = static_cast<RtShadeContext *>(r->datum);
        sc->prim = prim;
        // Bound again at every fill, since fpBuffersSize() may have replaced the buffers since the
        // last one.
        RiShadeContextSetVert(sc, d->buffers[k]);
        sc->texValid = sc->incidentValid = 0;
        r = r->next;
        if (r == d->ring) break;
    }
    return static_cast<RtShadeContext *>(d->ring->datum);
}

RtGenericReference *fpRingOf(RtAAAnalyticData *d, RtShadeContext *first) {
    // Turns the first context back into its ring node by comparing addresses; a null from a failed
    // fpRingFill() matches no filled ring and so comes back as null.
    if (d->ring && d->ring->datum == first) return d->ring;
    if (d->pixelRing && d->pixelRing->datum == first) return d->pixelRing;
    return nullptr;
}

RtStatus fpPPImageBegin(RtShadingState *s, RtAAContext *c, RtInt32 kind) {
    RtAAAnalyticData *d = fpData(c);
    if (!d) return SH_REFUSED;
    RtShaderPrototype *none =
        RiShaderPrototypeExists(0x50004u, "none") ? RiShaderPrototypeFindFromName(0x50004u, "none") : nullptr;
    if (none) {
        RtData e{};
        // Remembered so that analyticPwN() can treat the "none" displacement like having no
        // displacement at all. If the lookup fails, the earlier value stays.
        if (RiShaderPrototypeGetEntryCode(none, 3, 0, &e) == 0) d->noneDisplacement = e.u.func;
    }
    if (kind == RI_AA_KIND_LIGHTS) return 0;
    // There is one set of saved slots, so the calls must not nest: a second begin would save the
    // replacements. fpPPImageEnd() belongs only after a begin that returned 0, with the same kind,
    // as a refusal returns before anything is saved.
    c->savedPP[0] = c->getPPAreaPoly;
    c->savedPP[1] = c->getSPPCoordsPw;
    c->savedPP[2] = c->getSPPCoordsPwN;
    c->savedPP[3] = c->getSPPCoordsP;
    const RtBitfield flags = s ? s->controls.aaFlags : 0;
    if (kind == RI_AA_KIND_SCREEN) {
        c->getPPAreaPoly = s && s->setup.perspective ? (RtFunc)eyeRayPolygon : (RtFunc)analyticPolygon;
        // Flag 0x20 keeps the ray-based methods for screen contexts; without it the pixel's
        // coverage polygon replaces them. The PwN slot is untouched in both cases.
        if (!(flags & 0x20)) {
            c->getPPAreaPoly = (RtFunc)pixelPolygon;
            c->getSPPCoordsPw = (RtFunc)pixelPw;
            c->getSPPCoordsP = (RtFunc)pixelP;
        }
    } else if (!(flags & 0x40)) {
        c->getPPAreaPoly = (RtFunc)fpNoPolygon;
        c->getSPPCoordsPw = (RtFunc)fpNotAvailable;
        c->getSPPCoordsP = (RtFunc)fpNotAvailable;
    }
    return 0;
}

void fpPPImageEnd(RtAAContext *c, RtInt32 kind) {
    // Light contexts had no slots saved, so restoring them would overwrite valid methods.
    if (!c || kind == RI_AA_KIND_LIGHTS) return;
    c->getPPAreaPoly = c->savedPP[0];
    c->getSPPCoordsPw = c->savedPP[1];
    c->getSPPCoordsPwN = c->savedPP[2];
    c->getSPPCoordsP = c->savedPP[3];
    if (RtAAAnalyticData *d = fpData(c)) fpPixelRingDestroy(d);
}

extern "C" {

RtStatus RiAAFootprintRaysBend(const RtAAHitRecord *h, RtDouble origins[3][3], RtDouble directions[3][3]) {
    if (!h || !origins || !directions) return SH_REFUSED;
    // Moves each ray to the hit plane, in place, so successive hits can be applied one after
    // another in path order. For normal (0,0,1), plane constant 2, origin z=5 and direction
    // (0,0,-1), nd=-1 and t=3, giving z=2. A ray nearly parallel to the plane keeps its origin.
    for (int r = 0; r < 3; ++r) {
        const RtDouble nd = dot(h->normal, directions[r]);
        const RtDouble t = std::fabs(nd) < 1e-6 ? 0 : (h->planeConstant - dot(h->normal, origins[r])) / nd;
        for (int i = 0; i < 3; ++i) origins[r][i] += t * directions[r][i];
    }
    // The normals at the three new origins: across the hit polygon's edges
    // that bracket the hit point when its vertices carry normals.
    RtDouble normals[3][3];
    // The hit's own normal serves all three rays unless the polygon lookup below succeeds.
    for (auto &n : normals) copy3(n, h->normal);
    RtPrim *prim = h->prim;
    if (prim && prim->contents && h->poly) {
        const RtInt32 normal = RiContentsFindOffset(prim->contents, VERT_NORMAL);
        const RtInt32 position = RiContentsFindOffset(prim->contents, VERT_POSITION);
        const RtInt32 k = fpDominantAxis(h->normal), u = (k + 1) % 3, v = (u + 1) % 3;
        void *edges[4] = {nullptr, nullptr, nullptr, nullptr};
        if (normal >= 0 && position >= 0 &&
            RiPolygonFindBracketingEdges(h->hitPoint, prim, h->poly, u, v, edges) == 0 && edges[0] && edges[1] &&
            edges[2] && edges[3])
            for (int r = 0; r < 3; ++r) edgeNormal(edges, position, normal, u, v, origins[r], normals[r]);
    }
    if (h->reflection) {
        for (int r = 0; r < 3; ++r) {
            RtDouble out[3];
            RiReflect(out, directions[r], normals[r]);
            copy3(directions[r], out);
        }
        return 0;
    }
    // Snell's law recovers the index from the hit itself: for unit vectors the cross products'
    // lengths are the sines of the two angles. Sines 0.6 and 0.4 give 1.5.
    RtDouble a[3], b[3];
    cross(h->incident, h->normal, a);
    cross(h->direction, h->normal, b);
    const RtDouble bb = dot(b, b);
    RtDouble ratio = bb > 0 ? std::sqrt(dot(a, a) / bb) : 1.0;
    // refract() picks the side from the cosine's sign and wants the index as at least 1, so a
    // ratio from leaving the denser side, such as 0.4/0.6, is inverted to 1.5. A zero sine on
    // either side gives 1, with which refract() returns the direction unchanged.
    if (ratio < 1 && ratio > 0) ratio = 1 / ratio;
    if (ratio <= 0) ratio = 1.0;
    for (int r = 0; r < 3; ++r) {
        RtDouble unit[3], out[3];
        copy3(unit, directions[r]);
        normalise(unit);
        // On total internal reflection a corner ray has no refracted direction of its own, so it
        // follows the direction the sample itself took.
        if (refract(out, unit, normals[r], ratio)) copy3(directions[r], out);
        else copy3(directions[r], h->direction);
    }
    return 0;
}

RtStatus RiAAPPPixelConfigure(RtAAContext *c, RtInt32) {
    RtAAAnalyticData *d = fpData(c);
    // Over a fixed or explicit footprint the record keeps the pixel polygon.
    if (!d && c && c->methodData &&
        (c->methodDataKind == RI_AA_DATA_FIXED || c->methodDataKind == RI_AA_DATA_POINTS))
        return shAAFixedPixelConfigure(c);
    if (!d) {
        RtData a = shDataNumber(RI_TYPE_INT32, c ? static_cast<RtNat32>(c->methodDataKind) : 0);
        shDiagnostic(SH_REFUSED, FP_DIAG_NO_RECORD, 1, &a);
        return SH_REFUSED;
    }
    // Only the polygon slot changes; the point queries keep the methods they had. Dropping the old
    // ring avoids holding a polygon from an earlier pixel.
    fpPixelRingDestroy(d);
    c->getPPAreaPoly = (RtFunc)pixelPolygon;
    return 0;
}

RtStatus RiAAPPAnalyticConfigure(RtAAContext *c, RtInt32 kind) {
    if (!c) return SH_REFUSED;
    RtStatus st = 0;
    // The methods installed below work on the analytic record, so a context without one is first
    // configured by the analytic ST method, whose failure is returned before any slot is set here.
    if (c->methodDataKind != RI_AA_DATA_ANALYTIC || !c->methodData) {
        st = RiAASTAnalyticConfigure(c, kind);
        if (st) return st;
    }
    // Light contexts take their methods from the shadow configuration instead, with the record
    // already in place.
    if (kind == RI_AA_KIND_LIGHTS) return RiAAShadowConfigure(c, kind);
    c->getPPAreaPoly = (RtFunc)analyticPolygon;
    c->getSPPCoordsPwN = (RtFunc)analyticPwN;
    c->getSPPCoordsPw = (RtFunc)analyticPw;
    c->getSPPCoordsP = (RtFunc)analyticP;
    return st;
}

} // extern "C"
