// shadowtest.cpp - shadow tests and shadow-map filtering: the sampling
// parameters of a map, the filter window with its jittered sample grid and
// the default counting hook, the lookups of every map kind (spot,
// orthographic, omnidirectional with the strips of neighbouring faces, area
// with the penumbra estimate), the soft, hard and transparent tests with
// their caching in the light context, the approximation, the point-to-point
// functions and the search for the nearest occluder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "rishader/shadint.h"

namespace {

// Returned by shShadowFaceCoordinates for a face number outside 0 to 5; both output coordinates
// are then left unwritten.
constexpr RtStatus BAD_FACE = 0x40000002u;
// The one bit taken from the hook's interrupt word. It travels inside the returned status, so walk
// has to tell it apart from real failures.
constexpr RtNat32 INTERRUPT_BIT = 0x40u;
// Length of the jitter cycle. Any table installed as the jitter or random table needs at least
// this many entries, since nextJitter indexes it without a further check.
constexpr RtNat32 JITTER_COUNT = 512;

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Integer conversions kept within the 32-bit range (a wild softness or
// coordinate must not overflow the conversion).
RtInt32 toInt(RtDouble v) {
    // The comparison fails for NaN alone. std::clamp would pass NaN through, and converting it to
    // an integer is undefined, so it becomes 0 here; infinities are handled by the clamp, whose
    // limits fit in 32 bits.
    if (!(v == v)) return 0;
    return (RtInt32)std::clamp(v, -1.0e9, 1.0e9);
}
// Adds a half and truncates, which rounds to nearest for values from zero up, the range it is used
// for here: 3.5 gives 4 and 3.4 gives 3.
RtInt32 roundOf(RtDouble v) { return toInt(std::trunc(v + 0.5)); }
RtInt32 truncOf(RtDouble v) { return toInt(std::trunc(v)); }
RtInt32 ceilOf(RtDouble v) { return toInt(std::ceil(v)); }

// Hands out the next jitter value, preferring the shadow table to the general random table. The
// index lives in the shading state and carries on from one lookup to the next, so results depend
// on the order of lookups since shShadowJitterReset. With neither table the answer is the constant
// 0.5.
RtDouble nextJitter(RtShadingState *s) {
    ShShadows &sh = s->shadows;
    const RtDouble *table = sh.jitter ? sh.jitter : s->random;
    if (!table) return 0.5;
    const RtDouble j = table[sh.jitterIndex];
    sh.jitterIndex = (sh.jitterIndex + 1) % JITTER_COUNT;
    return j;
}

// Four zero bounds mark a face that has no stored window; sampleWindow then counts it as
// unoccluded without reading depths.
bool windowEmpty(const RtShadowMapFace &f) { return !f.xmin && !f.xmax && !f.ymin && !f.ymax; }

// Both ends of the stored window are inclusive. This must hold before storedDepth is called, as
// that function does no bounds check of its own.
bool inStored(const RtShadowMapFace &f, RtInt32 x, RtInt32 y) {
    return f.depths && x >= f.xmin && x <= f.xmax && y >= f.ymin && y <= f.ymax;
}

// Depths cover just the stored window, row by row, not the whole face. With xmin 10, xmax 19 and
// ymin 4 a row holds 10 values, so pixel (12, 5) is at index 1 * 10 + 2 = 12.
RtDouble storedDepth(const RtShadowMapFace &f, RtInt32 x, RtInt32 y) {
    const size_t w = (size_t)(f.xmax - f.xmin + 1);
    return f.depths[(size_t)(y - f.ymin) * w + (size_t)(x - f.xmin)];
}

// The default counting of one face (the filter-counting hook).
RtInt32 defaultCount(RtShadowMap *m, const RtShadowMapFace *face, RtDouble ns, RtDouble nt, RtDouble depth,
                     const RtInt32 window[4], RtInt32 *occluded, RtInt32 *total) {
    // The shading state is fetched here because the hook's signature has no room for it. Without
    // one each sample uses the jitter 0.5.
    RtShadingState *s = shState();
    RtInt32 occ = 0, tot = 0, answer = 1;
    const RtInt32 n = m->resolution;
    const bool skipOutside = (m->flags & RI_SHADOW_MAP_SKIP_OUTSIDE) != 0;
    // The grid starts at the centre of its first cell. Each sample is then moved by the jitter
    // times half a step, so values from 0 to 1 keep it inside its own cell.
    RtDouble x = ns - m->halfWidth[0] + m->halfStep[0];
    for (RtInt32 c = 0; c < m->columns; ++c, x += m->step[0]) {
        RtDouble y = nt - m->halfWidth[1] + m->halfStep[1];
        for (RtInt32 r = 0; r < m->rows; ++r, y += m->step[1]) {
            // The jitter is drawn before the window test, so a call uses up columns * rows values
            // however many samples are rejected.
            const RtDouble j = s ? nextJitter(s) : 0.5;
            const RtInt32 px = truncOf(x + j * m->halfStep[0]), py = truncOf(y + j * m->halfStep[1]);
            // This matters for the strips of an omnidirectional lookup: the grid is that of the
            // whole filter, while the window admits just the part belonging to this face.
            if (px < window[0] || px > window[1] || py < window[2] || py > window[3]) continue;
            if (inStored(*face, px, py)) {
                ++tot;
                // A pixel inside the face but outside the stored window counts in the total and
                // not as occluded, which makes it lit. Equal depths are lit too, since the
                // comparison is strict.
                if (depth > storedDepth(*face, px, py)) ++occ;
            } else if (px >= 0 && px < n && py >= 0 && py < n) {
                ++tot;
            } else {
                answer = 3;
                if (!skipOutside) ++tot;
            }
        }
    }
    // Without the skip flag the total is the full grid, so samples rejected by the window or lying
    // off the face count as lit. With the flag the total covers just the samples that landed on
    // this face, which lets omniLookup add up several faces.
    if (!skipOutside) tot = m->columns * m->rows;
    if (occluded) *occluded = occ;
    if (total) *total = tot;
    return answer;
}

// The filter window around the scaled coordinates.
void filterWindow(const RtShadowMap *m, RtDouble ns, RtDouble nt, RtInt32 w[4]) {
    w[0] = truncOf(ns - m->halfWidth[0]);
    w[1] = ceilOf(ns + m->halfWidth[0]);
    w[2] = truncOf(nt - m->halfWidth[1]);
    w[3] = ceilOf(nt + m->halfWidth[1]);
}

// Samples one face within the given window: occluded and total samples;
// answers 1, 2 (nothing stored, or the window wholly outside the face) or 3
// (partly outside).
RtInt32 sampleWindow(RtShadingState *s, RtShadowMap *m, RtInt32 face, RtDouble ns, RtDouble nt, RtDouble depth,
                     const RtInt32 w[4], RtInt32 *occ, RtInt32 *tot) {
    const RtShadowMapFace &f = m->faces[face];
    const RtInt32 n = m->resolution;
    const RtDouble g2 = 4.0 * m->halfWidth[0] * m->halfWidth[1];
    const RtDouble area = ((RtDouble)w[1] - w[0]) * ((RtDouble)w[3] - w[2]);
    // The number of samples this window would receive, from its share of the full filter area. For
    // a 4 by 4 grid with half widths of 2 the filter covers 16 square pixels, so a strip of 1 by 4
    // is worth 4 samples. This lets a face without depths keep its weight as lit area in the sum
    // of an omnidirectional lookup.
    const RtInt32 expected = g2 > 0 ? truncOf(area / g2 * m->columns * m->rows) : m->columns * m->rows;
    if (windowEmpty(f) || !f.depths) {
        *occ = 0;
        *tot = expected;
        return 2;
    }
    const RtInt32 hx = truncOf(m->halfStep[0]), hy = truncOf(m->halfStep[1]);
    // Early test for overlap with the stored depths, widened by the whole pixels in half a step to
    // allow for jitter. When it fails, the counting hook is not called and no jitter values are
    // used.
    const bool meets = f.xmax >= w[0] - hx && f.xmin <= w[1] + hx && f.ymax >= w[2] - hy && f.ymin <= w[3] + hy;
    if (!meets) {
        *occ = 0;
        *tot = expected;
        if (w[1] < 0 || w[0] >= n || w[3] < 0 || w[2] >= n) return 2;
        if (w[0] < 0 || w[1] > n || w[2] < 0 || w[3] > n) return 3;
        return 1;
    }
    // An installed hook replaces the default counter entirely. It gets the same arguments and must
    // fill both counts, because the callers ignore the answer and work from the counts.
    auto count = s && s->hooks.shadowFilterCount ? (RtShadowFilterCountFunc)s->hooks.shadowFilterCount
                                                 : defaultCount;
    return count(m, &f, ns, nt, depth, w, occ, tot);
}

// No samples means fully visible, which also avoids dividing by zero. With 4 of 16 samples
// occluded the result is 0.75.
RtDouble visibilityOf(RtInt32 occ, RtInt32 tot) { return tot > 0 ? 1.0 - (RtDouble)occ / (RtDouble)tot : 1.0; }

// Samples one face at (s, t) with its own filter window.
RtDouble sampleFace(RtShadingState *s, RtShadowMap *m, RtInt32 face, RtDouble sc, RtDouble tc, RtDouble depth) {
    const RtDouble ns = m->resolution * sc, nt = m->resolution * tc;
    RtInt32 w[4], occ = 0, tot = 0;
    filterWindow(m, ns, nt, w);
    sampleWindow(s, m, face, ns, nt, depth, w, &occ, &tot);
    return visibilityOf(occ, tot);
}

// The face of the largest component of v (positive components the even face).
RtInt32 mainFace(const RtDouble v[3]) {
    const RtDouble ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    if (ax >= ay && ax >= az) return v[0] >= 0 ? 0 : 1;
    if (ay >= az) return v[1] >= 0 ? 2 : 3;
    return v[2] >= 0 ? 4 : 5;
}

// The direction of the point (s, t) of a face (the inverse of the face table).
void faceDirection(RtInt32 face, RtDouble sc, RtDouble tc, RtDouble v[3]) {
    const RtDouble a = 2 * sc - 1, b = 2 * tc - 1;
    switch (face) {
    case 0: v[0] = 1, v[1] = -a, v[2] = -b; break;
    case 1: v[0] = -1, v[1] = a, v[2] = -b; break;
    case 2: v[0] = a, v[1] = 1, v[2] = -b; break;
    case 3: v[0] = -a, v[1] = -1, v[2] = -b; break;
    case 4: v[0] = -b, v[1] = a, v[2] = 1; break;
    default: v[0] = -b, v[1] = -a, v[2] = -1; break;
    }
}

// The strip of a window that passes one edge of a face, carried over to
// the adjacent face: alongS true for the edges s = 0 and s = 1 (the strip
// then spans columns), at1 for the edge at coordinate 1; k the pixels by
// which the window passes the edge, [lo, hi] its range along the edge.
// Answers the adjacent face and its strip.
RtInt32 edgeStrip(RtInt32 face, bool alongS, bool at1, RtInt32 k, RtInt32 lo, RtInt32 hi, RtInt32 n,
                  RtInt32 strip[4]) {
    // A point a quarter of a face past the edge has a sideways component of 1.5 against 1 on the
    // face's own axis, so mainFace picks the neighbour without a table of adjacent faces. For face
    // 0 past s = 1 the direction is (1, -1.5, 0), which is face 3.
    const RtDouble edge = at1 ? 1.0 : 0.0, beyond = at1 ? 1.25 : -0.25;
    RtDouble v[3];
    if (alongS) faceDirection(face, beyond, 0.5, v);
    else faceDirection(face, 0.5, beyond, v);
    const RtInt32 adjacent = mainFace(v);
    // Where the two ends of the range land on the adjacent face.
    RtDouble a[3], b[3], sa, ta, sb, tb;
    // The ends are taken on the edge itself, where the component on the neighbour's axis is 1 or
    // -1, so projecting them onto the neighbour cannot divide by zero.
    if (alongS) {
        faceDirection(face, edge, (RtDouble)lo / n, a);
        faceDirection(face, edge, (RtDouble)hi / n, b);
    } else {
        faceDirection(face, (RtDouble)lo / n, edge, a);
        faceDirection(face, (RtDouble)hi / n, edge, b);
    }
    shShadowFaceCoordinates(adjacent, a, &sa, &ta);
    shShadowFaceCoordinates(adjacent, b, &sb, &tb);
    // The adjacent face's coordinate that is fixed at the shared edge.
    const bool edgeIsS = std::fabs(sa - sb) < 1e-9 && (std::fabs(sa) < 1e-9 || std::fabs(sa - 1) < 1e-9);
    const RtDouble fixed = edgeIsS ? sa : ta;
    const bool fixedAt1 = fixed > 0.5;
    // The strip reaches k pixels inwards from the shared edge. Leaving face 0 past s = 1 with n
    // 256, k 3 and range 100 to 110, the fixed coordinate on face 3 is s = 0, so the strip is
    // columns 0 to 3 and rows 100 to 110.
    const RtInt32 p0 = fixedAt1 ? n - k : 0, p1 = fixedAt1 ? n : k;
    const RtDouble c0 = edgeIsS ? ta : sa, c1 = edgeIsS ? tb : sb;
    // The neighbour's coordinate may run the opposite way along the edge, so the two ends are
    // sorted before they become a range.
    const RtInt32 q0 = (RtInt32)std::lround(std::min(c0, c1) * n), q1 = (RtInt32)std::lround(std::max(c0, c1) * n);
    if (edgeIsS) strip[0] = p0, strip[1] = p1, strip[2] = q0, strip[3] = q1;
    else strip[0] = q0, strip[1] = q1, strip[2] = p0, strip[3] = p1;
    return adjacent;
}

// Omnidirectional lookup of the vector v from the light with the test depth.
RtDouble omniLookup(RtShadingState *s, RtShadowMap *m, const RtDouble v[3], RtDouble depth) {
    const RtInt32 n = m->resolution;
    const RtInt32 main = mainFace(v);
    RtDouble sc = 0, tc = 0;
    shShadowFaceCoordinates(main, v, &sc, &tc);
    const RtDouble ns = n * sc, nt = n * tc;
    RtInt32 w[4];
    filterWindow(m, ns, nt, w);
    // When the filter and half a step of margin fit strictly inside the main face, that face alone
    // is sampled. Otherwise the window may cross an edge and the neighbours are brought in.
    const bool inside = ns - (m->halfWidth[0] + m->halfStep[0]) > 0 && ns + (m->halfWidth[0] + m->halfStep[0]) < n &&
                        nt - (m->halfWidth[1] + m->halfStep[1]) > 0 && nt + (m->halfWidth[1] + m->halfStep[1]) < n;
    RtInt32 occ = 0, tot = 0;
    if (inside) {
        sampleWindow(s, m, main, ns, nt, depth, w, &occ, &tot);
        return visibilityOf(occ, tot);
    }
    RtInt32 faces[3] = {main, -1, -1};
    RtInt32 strips[3][4] = {{w[0], w[1], w[2], w[3]}};
    // The vector lies in one quarter of the face, so the nearer s edge and the nearer t edge are
    // considered. An edge the window does not pass gives a strip depth of 0.
    const bool sAt1 = sc > 0.5, tAt1 = tc > 0.5;
    const RtInt32 ks = sAt1 ? std::max(0, w[1] - n) : std::max(0, -w[0]);
    const RtInt32 kt = tAt1 ? std::max(0, w[3] - n) : std::max(0, -w[2]);
    faces[1] = edgeStrip(main, true, sAt1, ks, w[2], w[3], n, strips[1]);
    faces[2] = edgeStrip(main, false, tAt1, kt, w[0], w[1], n, strips[2]);
    RtInt32 sumOcc = 0, sumTot = 0;
    for (int i = 0; i < 3; ++i) {
        const RtInt32 f = faces[i];
        // The projection onto face f divides by this component, so a vector almost parallel to the
        // face is left out.
        if (std::fabs(v[f / 2]) < 1e-10) continue;
        RtDouble fs = 0, ft = 0;
        // The same vector is projected onto each face, usually landing outside 0 to 1 on a
        // neighbour. The grid around that point still reaches into the neighbour, and the strip
        // keeps just the samples that belong there.
        shShadowFaceCoordinates(f, v, &fs, &ft);
        RtInt32 strip[4];
        for (int j = 0; j < 4; ++j) strip[j] = std::clamp(strips[i][j], 0, n);
        sampleWindow(s, m, f, n * fs, n * ft, depth, strip, &occ, &tot);
        sumOcc += occ;
        sumTot += tot;
    }
    // The counts are summed before dividing, so each face weighs by the samples it received rather
    // than equally.
    return visibilityOf(sumOcc, sumTot);
}

// The soft lookup of a map at point P lit from direction L at distance d
// with normal N: 0 with the visibility, or 0x20000012 for an unknown kind.
RtStatus lookup(RtShadingState *s, RtShadowMap *map, const RtDouble P[3], const RtDouble L[3], const RtDouble N[3],
                RtDouble d, RtDouble *visibility) {
    *visibility = 1.0;
    // The kind is checked first, so the default case of the switch below can stand for area maps.
    if (map->type > RI_SHADOW_MAP_AREA || map->type < 0) return SH_REFUSED;
    if (!map->faces[0].depths || map->resolution <= 0) return 0;
    static const RtDouble NONE[3] = {0, 0, 0};
    const RtDouble *n = N ? N : NONE;
    switch (map->type) {
    case RI_SHADOW_MAP_SPOT: {
        RtDouble v[3];
        // The vector runs from the light to the point, pushed along the normal by the bias times
        // the distance, so the offset grows with the distance from the light.
        for (int i = 0; i < 3; ++i) v[i] = -d * L[i] + d * map->bias * n[i];
        const RtDouble vd = dot(v, map->viewDirection);
        if (vd == 0) return 0;
        const RtDouble sc = dot(v, map->screenX) / vd + 0.5, tc = dot(v, map->screenY) / vd + 0.5;
        *visibility = sampleFace(s, map, 0, sc, tc, dot(v, v) * map->depthFactor2);
        return 0;
    }
    case RI_SHADOW_MAP_ORTHO:
    case RI_SHADOW_MAP_ORTHO_MADE: {
        if (!(map->size > 0)) return 0;
        RtDouble v[3];
        for (int i = 0; i < 3; ++i) v[i] = P[i] - map->centre[i] + map->size * map->bias * n[i];
        const RtDouble sc = dot(v, map->screenX) / map->size + 0.5, tc = dot(v, map->screenY) / map->size + 0.5;
        // A parallel projection compares depth along the view direction from the near plane, not
        // squared, so the plain depth factor is used here.
        const RtDouble depth = (dot(v, map->viewDirection) - map->nearClip) * map->depthFactor;
        *visibility = sampleFace(s, map, 0, sc, tc, depth);
        return 0;
    }
    case RI_SHADOW_MAP_OMNI: {
        // The flag is set on a copy, leaving the shared map as it was for other lookups.
        RtShadowMap copy = *map;
        copy.flags |= RI_SHADOW_MAP_SKIP_OUTSIDE;
        RtDouble v[3];
        for (int i = 0; i < 3; ++i) v[i] = -d * L[i] + d * map->bias * n[i];
        *visibility = omniLookup(s, &copy, v, dot(v, v) * map->depthFactor2);
        return 0;
    }
    default: { // area
        RtShadowMap copy = *map;
        copy.flags |= RI_SHADOW_MAP_SKIP_OUTSIDE;
        RtDouble v[3];
        for (int i = 0; i < 3; ++i) v[i] = P[i] - map->centre[i];
        // The sum of the absolute components serves as a cheap measure of distance to scale the
        // bias. The true length is taken afterwards, from the shifted vector.
        const RtDouble spread = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
        for (int i = 0; i < 3; ++i) v[i] += spread * map->bias * n[i];
        const RtDouble lv2 = dot(v, v), lv = std::sqrt(lv2);
        if (!(lv > 0)) return 0;
        const RtDouble depth = lv2 * map->depthFactor2;
        const RtInt32 face = mainFace(v);
        RtDouble sc = 0, tc = 0;
        shShadowFaceCoordinates(face, v, &sc, &tc);
        // The radius of a disc (area = pi R squared) for a single-faced light, or of a sphere (4
        // pi R squared) otherwise.
        const RtDouble R = std::sqrt(map->area / (map->single ? M_PI : 4 * M_PI));
        RtDouble found = 0;
        // Looks for an occluder within a tenth of the face around the point. With none found the
        // point is fully visible and no filtering takes place. The depth returned is squared,
        // hence the root below.
        if (!RiLightGetShadowDistance(sc, tc, 0.1, &copy, face, lv2, &found)) return 0;
        const RtDouble o = std::sqrt(found);
        if (o < R * lv / (lv + R) || !(o > 0)) return 0;
        const RtDouble c = std::fabs(v[face / 2]) / lv;
        if (!(c > 0)) return 0;
        // Projects the light's radius through the point onto the occluder's distance, then
        // expresses it as softness in 256ths of the face. The 2 is the face's width at unit depth,
        // and c corrects for directions away from the face's axis. With lv 10, o 5, R 1 and c 1
        // this is 0.5 / 10 * 256 = 12.8.
        const RtDouble W = ((lv - o) * R / lv) / (2 * o * c) * 256;
        if (!(W > 0.1)) return 0;
        // Recomputes the filter of the copy for this point's penumbra. Passing 1 minus the depth
        // factor gives back the same factor, so the test depth computed above still matches the
        // map.
        RiLightShadowMapSetSampling(&copy, copy.bias, copy.sampleCount, W * map->softness, 1.0 - copy.depthFactor);
        *visibility = sampleFace(s, &copy, face, sc, tc, depth);
        return 0;
    }
    }
}

// Stands in when no ray callback is installed, so a ray test without one reports full visibility.
RtDouble noOcclusion(const RtDouble *, const RtDouble *, RtDouble, RtDouble, void *) { return 0.0; }

// The start of a shadow segment from the two words it comes in (the low
// word first, as a double is laid out in memory).
RtDouble startOf(RtNat32 w0, RtNat32 w1) {
    // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. The
    // words 0 and 0x3FF00000 give 1.0, and two zero words give 0.0.
    const uint64_t bits = (uint64_t)w1 << 32 | w0;
    RtDouble d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

RtShadowRayFunc shadowRayOf(RtShadingState *s) {
    return s && s->shadows.shadowRay ? s->shadows.shadowRay : noOcclusion;
}
RtShadowRayFunc transparentRayOf(RtShadingState *s) {
    return s && s->shadows.transparentShadowRay ? s->shadows.transparentShadowRay : noOcclusion;
}

// Answers the interrupt bit itself rather than an error, or 0 when no interrupt word is installed.
RtStatus interruptStatus(RtShadingState *s) {
    return s && s->hooks.interruptWord ? (*s->hooks.interruptWord & INTERRUPT_BIT) : 0;
}

// The transparent walk along a shadow ray (see the header of the file).
RtStatus walk(RtShadingState *s, RtBitfield flags, void *polygon, const RtDouble P[3], const RtDouble L[3],
              RtNat32 w0, RtNat32 w1, RtDouble d, RtShadowRayFunc fn, RtDouble *visibility, RtDouble colour[3],
              int depth) {
    // The shaders below overwrite the shading globals, so the walk works in an environment of its
    // own and takes its globals after the push. Each path runs down to the pop at the end.
    RtStatus st = RiShaderPushEnvironment();
    RtShadingGlobals *g = s->globals;
    const RtDouble e = fn(P, L, startOf(w0, w1), d, polygon);
    if (g) g->inside_shadow = 1;
    RtDouble vis = 1.0 - e;
    // The limit of 64 nested surfaces stops endless recursion, for instance when a ray keeps
    // hitting surfaces at no distance. At the limit the ray's own occlusion stands.
    if (vis < 1.0 && g && s->shadows.shadowHit && depth < 64) {
        RtPrim *prim = nullptr;
        void *hitPoly = nullptr;
        RtDouble hit[3] = {0, 0, 0};
        // The callback is given no ray, so it has to be asked directly after the ray function,
        // before another ray is cast.
        s->shadows.shadowHit(&prim, &hitPoly, hit);
        RtMaterial *mat = prim ? RiPrimitiveGetMaterial(prim) : nullptr;
        RtShader *refl = mat ? RiMaterialGetShader(mat, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
        RtBitfield reflFlags = 0;
        if (refl) RiShaderGetFlags(refl, 1, &reflFlags);
        const RtDouble kt = mat ? RiMaterialSpecularTransmission(mat) : 0.0;
        // An opaque material without transmission or reflectance flags cannot let light through,
        // so the ray's answer is kept and no shaders run.
        const bool passes = mat && (!RiMaterialIsOpaque(mat) || kt > 0 || reflFlags != 0);
        if (passes) {
            std::memcpy(g->PwStore, hit, sizeof hit);
            std::memcpy(g->PStore, hit, sizeof hit);
            g->Pw = g->PwStore;
            g->P = g->PStore;
            g->poly = nullptr;
            st |= RiShadingInitialisePolygon(prim, hitPoly);
            const RtDouble dh[3] = {hit[0] - P[0], hit[1] - P[1], hit[2] - P[2]};
            const RtDouble h = dot(dh, L);
            std::memcpy(g->unitI, L, sizeof g->unitI);
            RtDouble r = 1.0;
            // What lies beyond the hit is resolved first, so the shaders here are not run when
            // nothing gets through. The new segment starts at the hit and has the remaining
            // distance: a hit 4 along a ray of 10 leaves 6. It reuses the same start words and
            // passes the hit polygon to the ray function.
            st |= walk(s, flags, hitPoly, hit, L, w0, w1, d - h, transparentRayOf(s), &r, colour, depth + 1);
            // The nested walk pushed and popped its own environment, so the pointer is read again
            // before use.
            g = s->globals;
            if (r > 0) {
                RiPipelineExecuteTextureSpace(g);
                RiPipelineExecuteMaterialTextureSpace(g);
                if (flags & 0x4u) RiPipelineExecuteDisplacement(g);
                // Opacity and transparency are set to opaque defaults first, so a material whose
                // shaders leave them alone does not inherit values from an earlier surface.
                g->alpha = 1.0;
                g->To[0] = g->To[1] = g->To[2] = 0;
                RiPipelineExecuteTransparency(g);
                RiPipelineExecuteColour(g);
                if (reflFlags) RiPipelineExecuteReflectance(g);
                const RtDouble a = g->alpha;
                // With this flag the transmission is taken from the globals after the reflectance
                // shader has run; otherwise the material's own value applies. The reflectance call
                // must therefore come before this line.
                const RtDouble w = (reflFlags & 0x4u) ? g->glob_kt : kt;
                const bool anyTo = g->To[0] > 0 || g->To[1] > 0 || g->To[2] > 0;
                if (a < 1 || anyTo || g->glob_kt > 0 || kt > 0) {
                    if (colour)
                        for (int i = 0; i < 3; ++i)
                            colour[i] *= 1 - a + a * g->Co[i] * w + a * g->Co[i] * g->To[i];
                    const RtDouble co = (g->Co[0] + g->Co[1] + g->Co[2]) / 3;
                    const RtDouble coTo = (g->Co[0] * g->To[0] + g->Co[1] * g->To[1] + g->Co[2] * g->To[2]) / 3;
                    // The visibility beyond the hit scales what this surface passes, so layers
                    // multiply too. In the same example with r = 0.8 the result is 0.8 * 0.5 =
                    // 0.4.
                    vis = r * (1 - a + (w > 0 ? w * co : 0) + (anyTo ? a * coTo : 0));
                } else {
                    vis = 0;
                }
            }
        }
    }
    st |= RiShaderPopEnvironment();
    *visibility = std::min(vis, 1.0);
    // A status holding nothing but the interrupt bit is dropped and the bit is read afresh, so an
    // interrupt since cleared is not reported. Real failures are kept as they are.
    return (st & ~INTERRUPT_BIT ? st : 0) | interruptStatus(s);
}

// Both outputs are optional. Any visibility above zero counts as visible, however small.
void setVisible(RtLightSample *sample, RtInt32 *visible, RtDouble vis) {
    if (sample) sample->visibility = vis;
    if (visible) *visible = vis > 0;
}

// Runs a shadow-ray test with the sample as the anti-aliasing record's
// current light sample.
struct CurrentSample {
    RtAAState *aa;
    void *saved;
    CurrentSample(RtShadingState *s, RtLightSample *sample) : aa(s ? s->tone.aa : nullptr), saved(nullptr) {
        if (aa) saved = aa->lightSample, aa->lightSample = sample;
    }
    ~CurrentSample() {
        if (aa) aa->lightSample = saved;
    }
};

} // namespace

// Gives out the built-in counter as a generic function pointer. It must be cast back to
// RtShadowFilterCountFunc before it is called.
RtFunc shShadowDefaultFilterCount(void) { return (RtFunc)defaultCount; }

// Restarts the jitter at entry 0, so the same lookups in the same order give the same result
// again.
void shShadowJitterReset(RtShadingState *s) {
    if (s) s->shadows.jitterIndex = 0;
}

// Divides by the component on the face's axis, which the caller must know to be non-zero. Results
// outside 0 to 1 are not an error: omniLookup uses them for vectors that belong to another face.
// For face 0 and (2, 1, -1) the result is s 0.25 and t 0.75.
RtStatus shShadowFaceCoordinates(RtInt32 face, const RtDouble v[3], RtDouble *sc, RtDouble *tc) {
    if (!v || !sc || !tc) return SH_REFUSED;
    const RtDouble x = v[0], y = v[1], z = v[2];
    switch (face) {
    case 0: *sc = 0.5 - 0.5 * y / x, *tc = 0.5 - 0.5 * z / x; break;
    case 1: *sc = 0.5 - 0.5 * y / x, *tc = 0.5 + 0.5 * z / x; break;
    case 2: *sc = 0.5 + 0.5 * x / y, *tc = 0.5 - 0.5 * z / y; break;
    case 3: *sc = 0.5 + 0.5 * x / y, *tc = 0.5 + 0.5 * z / y; break;
    case 4: *sc = 0.5 + 0.5 * y / z, *tc = 0.5 - 0.5 * x / z; break;
    case 5: *sc = 0.5 + 0.5 * y / z, *tc = 0.5 + 0.5 * x / z; break;
    default: return BAD_FACE;
    }
    return 0;
}

// The hue is in degrees. The three channels read the same curve 120 degrees apart: hue 0 with
// lightness 0.5 and saturation 1 gives m1 = 0 and m2 = 1, and so red (1, 0, 0).
void shHlsToRgb(RtDouble hue, RtDouble lightness, RtDouble saturation, RtDouble rgb[3]) {
    if (saturation <= 0) {
        rgb[0] = rgb[1] = rgb[2] = lightness;
        return;
    }
    const RtDouble m2 = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const RtDouble m1 = 2 * lightness - m2;
    auto channel = [m1, m2](RtDouble h) {
        h = std::fmod(h, 360.0);
        // fmod keeps the sign of its input, so a negative angle such as -120 is moved to 240
        // before the ranges are tested.
        if (h < 0) h += 360.0;
        if (h < 60) return m1 + (m2 - m1) * h / 60;
        if (h < 180) return m2;
        if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
        return m1;
    };
    rgb[0] = channel(hue + 120);
    rgb[1] = channel(hue);
    rgb[2] = channel(hue - 120);
}

extern "C" {

// Derives the whole sample grid from the map's resolution, so it has to be called again if the
// resolution changes. A null map is accepted and ignored.
RtStatus RiLightShadowMapSetSampling(RtShadowMap *map, RtDouble bias, RtInt32 count, RtDouble softness,
                                     RtDouble depthOffset) {
    if (!map) return 0;
    map->softness = softness;
    map->bias = bias;
    map->sampleCount = count;
    map->depthFactor = std::clamp(1.0 - depthOffset, 0.0, 1.0);
    map->depthFactor2 = map->depthFactor * map->depthFactor;
    // The count is a lower limit for samples per side, not a total: 4 asks for at least a 4 by 4
    // grid. Below 2 both limits are 1, which gives a single sample.
    const RtInt32 lo = count < 2 ? 1 : std::min(count, 16), hi = count < 2 ? 1 : 16;
    // The softness is in 256ths of the map, with at least one such unit used for the width
    // although the given value is stored. A resolution of 512 with softness 1.5 gives a half width
    // of 3 pixels.
    const RtDouble g = map->resolution * 0.00390625 * std::max(softness, 1.0);
    map->halfWidth[0] = map->halfWidth[1] = g;
    // A small window gets about one sample per pixel. Otherwise the upper limit is shared out over
    // rows and columns: a half width of 3 covers 36 pixels, so with a count of 4 the grid is 4 by
    // 4 and the step 1.5.
    if (truncOf(4 * g * g) < hi) {
        map->columns = map->rows = std::clamp(roundOf(2 * g), lo, hi);
    } else {
        map->rows = std::clamp(roundOf(std::sqrt((RtDouble)hi)), lo, hi);
        map->columns = std::clamp(roundOf((RtDouble)hi / map->rows), lo, hi);
    }
    map->step[0] = 2 * g / map->columns;
    map->step[1] = 2 * g / map->rows;
    map->halfStep[0] = map->step[0] / 2;
    map->halfStep[1] = map->step[1] / 2;
    return 0;
}

// Samples one given face directly. The caller supplies the depth in the same terms as the stored
// values, with any bias already applied, since none is added here. Unusable arguments answer 1,
// fully visible.
RtDouble RiLightSampleShadow(RtDouble sc, RtDouble tc, RtDouble testDepth, RtShadowMap *map, RtInt32 face) {
    if (!map || face < 0 || face > 5 || map->resolution <= 0) return 1.0;
    return sampleFace(shState(), map, face, sc, tc, testDepth);
}

// Answers 1 and the first stored depth nearer than the test depth, searching outwards from the
// centre pixel. That is the occluder closest on the map, not the smallest depth in the area. When
// it answers 0, the output is left untouched.
RtInt32 RiLightGetShadowDistance(RtDouble sc, RtDouble tc, RtDouble searchFraction, RtShadowMap *map,
                                 RtInt32 face, RtDouble testDepth, RtDouble *depth) {
    if (!map || face < 0 || face > 5) return 0;
    const RtShadowMapFace &f = map->faces[face];
    if (!f.depths || f.xmax == f.xmin || f.ymax == f.ymin) return 0;
    const RtInt32 n = map->resolution;
    const RtInt32 r = truncOf(n * searchFraction);
    const RtInt32 cx = truncOf(n * sc), cy = truncOf(n * tc);
    if (cx + r < f.xmin || cx - r > f.xmax || cy + r < f.ymin || cy - r > f.ymax) return 0;
    auto at = [&f](RtInt32 x, RtInt32 y) { return inStored(f, x, y) ? storedDepth(f, x, y) : RI_SHADOW_NOTHING; };
    auto answer = [depth](RtDouble d) {
        if (depth) *depth = d;
        return 1;
    };
    const RtDouble centre = at(cx, cy);
    if (centre < testDepth) return answer(centre);
    // Walks square rings of growing size, stopping short of r. A resolution of 512 with a fraction
    // of 0.1 gives r = 51, so rings 1 to 50 are read.
    for (RtInt32 k = 1; k < r; ++k) {
        for (RtInt32 x = cx - k; x <= cx + k; ++x) {
            if (inStored(f, x, cy - k) && storedDepth(f, x, cy - k) < testDepth) return answer(storedDepth(f, x, cy - k));
            if (inStored(f, x, cy + k) && storedDepth(f, x, cy + k) < testDepth) return answer(storedDepth(f, x, cy + k));
        }
        // The corners were covered by the rows above, so the columns leave them out.
        for (RtInt32 y = cy - k + 1; y <= cy + k - 1; ++y) {
            if (inStored(f, cx - k, y) && storedDepth(f, cx - k, y) < testDepth) return answer(storedDepth(f, cx - k, y));
            if (inStored(f, cx + k, y) && storedDepth(f, cx + k, y) < testDepth) return answer(storedDepth(f, cx + k, y));
        }
    }
    return 0;
}

RtStatus RiLightEvaluateSoftShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                   RtInt32 *visible) {
    RtShadowMap *m = light ? light->shadowData : nullptr;
    if (!m || !m->valid || !context || !sample) {
        setVisible(sample, visible, 1.0);
        return 0;
    }
    // The context keeps one result for the point and light it describes. Nothing here clears it,
    // so whoever reuses the context for another point or light must reset shadowCache first.
    if (context->shadowCache) {
        setVisible(sample, visible, context->cachedVisibility);
        return 0;
    }
    RtDouble vis = 1.0;
    RtStatus st = lookup(shState(), m, context->point, sample->direction, context->noNormal ? nullptr : context->normal,
                         sample->distance, &vis);
    // A refused kind is neither cached nor written to the sample, so the caller must look at the
    // status before using the visibility.
    if (st) return st;
    context->shadowCache = 1;
    context->cachedVisibility = vis;
    setVisible(sample, visible, vis);
    return 0;
}

// Uses a softened lookup to decide whether a ray is needed. Mode 1 means the map settles the
// answer, 2 that it is taken as dark, and 3 that it is partial or that there is no usable map. The
// mode is kept in shadowCache, so a cached call returns it again.
RtStatus RiLightApproximateHardShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                      RtInt32 *visible, RtInt32 *mode) {
    RtShadowMap *m = light ? light->shadowData : nullptr;
    if (!m || !m->valid || !context || !sample) {
        if (mode) *mode = 3;
        setVisible(sample, visible, 1.0);
        return 0;
    }
    if (context->shadowCache) {
        if (mode) *mode = (RtInt32)context->shadowCache;
        setVisible(sample, visible, context->cachedVisibility);
        return 0;
    }
    RtShadowMap copy = *m;
    // The copy gets a fixed small bias, at least a 2 by 2 grid, a softness of at least 1.5 and a
    // depth offset of at most 0.05. The wider filter makes points near a shadow edge show up as
    // partial.
    RiLightShadowMapSetSampling(&copy, 0.001, std::max(copy.sampleCount, 2), std::max(copy.softness, 1.5),
                                std::min(1.0 - copy.depthFactor, 0.05));
    RtDouble vis = 1.0;
    RtStatus st = lookup(shState(), &copy, context->point, sample->direction,
                         context->noNormal ? nullptr : context->normal, sample->distance, &vis);
    if (st) return st;
    RtInt32 md;
    // For opaque shadows both 0 and 1 settle the matter. When shadows may be transparent, just 1
    // does: a fully dark result may come from a surface that lets light through, so it becomes
    // mode 2.
    if (!(context->shadowFlags & RI_SHADOW_FLAG_TRANSPARENT)) {
        if (vis == 0.0 || vis == 1.0) md = 1;
        else if (vis >= 0.01 && vis <= 0.99) md = 3;
        else vis = 0.0, md = 2;
    } else {
        if (vis == 1.0) md = 1;
        else if (vis >= 0.01) md = 3;
        else vis = 0.0, md = 2;
    }
    context->shadowCache = (RtNat32)md;
    context->cachedVisibility = vis;
    if (mode) *mode = md;
    setVisible(sample, visible, vis);
    return 0;
}

// Casts one ray from the point to the sample over the full distance. The light is not used and
// nothing is cached. On missing arguments the outputs say visible while the status reports the
// refusal.
RtStatus RiLightEvaluateHardShadow(RtLight *, RtLightContext *context, RtLightSample *sample, RtInt32 *visible) {
    RtShadingState *s = shState();
    if (!s || !context || !sample) {
        setVisible(sample, visible, 1.0);
        return s ? SH_REFUSED : RI_NOT_STARTED;
    }
    CurrentSample current(s, sample);
    RiShaderPushEnvironment();
    const RtDouble vis = 1.0 - shadowRayOf(s)(context->point, sample->direction, 0.0, sample->distance,
                                              context->polygon);
    RiShaderPopEnvironment();
    setVisible(sample, visible, vis);
    return interruptStatus(s);
}

RtStatus RiLightEvaluateTransparentHardShadow(RtLight *, RtLightContext *context, RtLightSample *sample,
                                              RtInt32 *visible) {
    RtShadingState *s = shState();
    if (!s || !context || !sample) {
        setVisible(sample, visible, 1.0);
        return s ? SH_REFUSED : RI_NOT_STARTED;
    }
    CurrentSample current(s, sample);
    RtDouble vis = 1.0;
    // The sample's colour is filtered in place, so a second call for the same sample would tint it
    // again. The two zero words make the ray start at 0.0.
    RtStatus st = walk(s, context->shadowFlags, context->polygon, context->point, sample->direction, 0, 0,
                       sample->distance, shadowRayOf(s), &vis, sample->colour, 0);
    setVisible(sample, visible, vis);
    return st;
}

RtStatus RiLightEvaluateTransparentSoftShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                              RtInt32 *visible) {
    RtInt32 mode = 0;
    RtStatus st = RiLightApproximateHardShadow(light, context, sample, visible, &mode);
    // Just a settled answer skips the ray walk. In the other cases, including a refused lookup,
    // which leaves the mode at 0, the walk replaces the approximate visibility.
    if (mode == 1) return st;
    return st | RiLightEvaluateTransparentHardShadow(light, context, sample, visible);
}

// Goes straight to the map without the cache or the validity check of the light-based tests.
// Missing inputs give visibility 1 and status 0, and the visibility is written even when the kind
// is refused.
RtStatus RiLightPointToPointSoftShadow(RtShadowMap *map, const RtDouble point[3], const RtDouble direction[3],
                                       const RtDouble normal[3], RtDouble distance, RtDouble *visibility) {
    RtDouble vis = 1.0;
    RtStatus st = 0;
    if (map && point && direction) st = lookup(shState(), map, point, direction, normal, distance, &vis);
    if (visibility) *visibility = vis;
    return st;
}

// The start of the segment comes as the two halves of a double, low word first. If the state or an
// input is missing, the visibility is left unwritten.
RtStatus RiLightPointToPointHardShadow(void *polygon, const RtDouble point[3], const RtDouble direction[3],
                                       RtNat32 word0, RtNat32 word1, RtDouble distance, RtDouble *visibility) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!point || !direction) return SH_REFUSED;
    RiShaderPushEnvironment();
    const RtDouble vis = 1.0 - shadowRayOf(s)(point, direction, startOf(word0, word1), distance, polygon);
    RiShaderPopEnvironment();
    if (visibility) *visibility = vis;
    return interruptStatus(s);
}

// Like the transparent test for a light sample, but with the start and flags given by the caller.
// The colour may be null, in which case just the visibility is computed.
RtStatus RiLightPointToPointTransparentHardShadow(RtBitfield flags, void *polygon, const RtDouble point[3],
                                                  const RtDouble direction[3], RtNat32 word0, RtNat32 word1,
                                                  RtDouble distance, RtDouble *visibility, RtDouble colour[3]) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!point || !direction) return SH_REFUSED;
    RtDouble vis = 1.0;
    RtStatus st = walk(s, flags, polygon, point, direction, word0, word1, distance, shadowRayOf(s), &vis, colour, 0);
    if (visibility) *visibility = vis;
    return st;
}

} // extern "C"

// ---- Function table and names ------------------------------------------------------------

#define F(f) ((RtFunc)(f))
// Pairs each function number with its entry point, in ascending order, and ends with a null entry.
// The cast drops the signatures, so a caller must know the right one for each number.
const ShFunction shShadowsFunctions[] = {
    {0x5043Fu, F(RiShadowMapToImage)},
    {0x5058Bu, F(RiShadowBoundsReset)},
    {0x5058Cu, F(RiShadowBoundsGet)},
    {0x5058Du, F(RiShadowBoundsSet)},
    {0x50591u, F(RiLightSampleShadow)},
    {0x50592u, F(RiLightListDestroyShadows)},
    {0x50593u, F(RiLightListCreateShadows)},
    {0x50594u, F(RiLightDestroyShadow)},
    {0x50595u, F(RiLightCreateShadow)},
    {0x505F1u, F(RiLightShadowMapDestroy)},
    {0x505F2u, F(RiLightOmniShadowMapCreate)},
    {0x505F4u, F(RiLightOmniShadowMapValidate)},
    {0x505F5u, F(RiLightShadowMapSetSampling)},
    {0x505F7u, F(RiLightCalculateShadowType)},
    {0x50655u, F(RiLightApproximateHardShadow)},
    {0x50656u, F(RiLightEvaluateTransparentHardShadow)},
    {0x50657u, F(RiLightEvaluateTransparentSoftShadow)},
    {0x50658u, F(RiLightEvaluateHardShadow)},
    {0x50659u, F(RiLightEvaluateSoftShadow)},
    {0x5065Au, F(RiLightPointToPointTransparentHardShadow)},
    {0x5065Bu, F(RiLightPointToPointHardShadow)},
    {0x5065Cu, F(RiLightGetShadowDistance)},
    {0x5065Du, F(RiLightPointToPointSoftShadow)},
    {0x5065Eu, F(RiLightAreaShadowMapValidate)},
    {0x5065Fu, F(RiLightAreaShadowMapCreate)},
    {0x50660u, F(RiLightOrthoShadowMapValidate)},
    {0x50661u, F(RiLightOrthoShadowMapCreate)},
    {0x50662u, F(RiLightDistantShadowMapValidate)},
    {0x50663u, F(RiLightDistantShadowMapCreate)},
    {0x50664u, F(RiLightSpotShadowMapValidate)},
    {0x50665u, F(RiLightSpotShadowMapCreate)},
    {0x50666u, F(RiLightShadowMapGetValid)},
    {0x50667u, F(RiLightShadowMapSetValid)},
    {0x50668u, F(RiLightCalculateUpVector)},
    {0x50669u, F(RiLightCalculateScreen)},
    {0x50708u, F(RiLightSpotShadowMapCreateClipped)},
    {0x50709u, F(RiLightSpotShadowMapValidateClipped)},
    {0, nullptr},
};
#undef F

// The same functions by name in alphabetical order, apart from the two clipped spot functions, and
// closed by a null pair.
const vmstub::Binding shShadowsNames[] = {
    VMSTUB_BIND(RiLightApproximateHardShadow),
    VMSTUB_BIND(RiLightAreaShadowMapCreate),
    VMSTUB_BIND(RiLightAreaShadowMapValidate),
    VMSTUB_BIND(RiLightCalculateScreen),
    VMSTUB_BIND(RiLightCalculateShadowType),
    VMSTUB_BIND(RiLightCalculateUpVector),
    VMSTUB_BIND(RiLightCreateShadow),
    VMSTUB_BIND(RiLightDestroyShadow),
    VMSTUB_BIND(RiLightDistantShadowMapCreate),
    VMSTUB_BIND(RiLightDistantShadowMapValidate),
    VMSTUB_BIND(RiLightEvaluateHardShadow),
    VMSTUB_BIND(RiLightEvaluateSoftShadow),
    VMSTUB_BIND(RiLightEvaluateTransparentHardShadow),
    VMSTUB_BIND(RiLightEvaluateTransparentSoftShadow),
    VMSTUB_BIND(RiLightGetShadowDistance),
    VMSTUB_BIND(RiLightListCreateShadows),
    VMSTUB_BIND(RiLightListDestroyShadows),
    VMSTUB_BIND(RiLightOmniShadowMapCreate),
    VMSTUB_BIND(RiLightOmniShadowMapValidate),
    VMSTUB_BIND(RiLightOrthoShadowMapCreate),
    VMSTUB_BIND(RiLightOrthoShadowMapValidate),
    VMSTUB_BIND(RiLightPointToPointHardShadow),
    VMSTUB_BIND(RiLightPointToPointSoftShadow),
    VMSTUB_BIND(RiLightPointToPointTransparentHardShadow),
    VMSTUB_BIND(RiLightSampleShadow),
    VMSTUB_BIND(RiLightShadowMapDestroy),
    VMSTUB_BIND(RiLightShadowMapGetValid),
    VMSTUB_BIND(RiLightShadowMapSetSampling),
    VMSTUB_BIND(RiLightShadowMapSetValid),
    VMSTUB_BIND(RiLightSpotShadowMapCreate),
    VMSTUB_BIND(RiLightSpotShadowMapValidate),
    VMSTUB_BIND(RiShadowBoundsGet),
    VMSTUB_BIND(RiShadowBoundsReset),
    VMSTUB_BIND(RiShadowBoundsSet),
    VMSTUB_BIND(RiShadowMapToImage),
    {nullptr, nullptr},
};
