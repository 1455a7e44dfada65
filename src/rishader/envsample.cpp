// envsample.cpp - sampling environment maps: the mapping of a direction onto
// the maps of each type, the footprint-to-level rule with its cache, the
// bilinear level reads of bordered pyramids, summed-area boxes, fixed cubes
// seen from a point, the anti-aliased variants that measure the footprint
// from the neighbouring sub-pixel samples, and the curvature estimate that
// widens a reflected ray's footprint.
#include <cmath>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/rigeom.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritexture.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rishader/shadint.h"

namespace {

// Turns a direction, and for some maps a point, into a colour read from an environment record.
// RiEnvironmentSampleDirection chooses by map type; cube and single-image maps project the
// direction to (s, t) and end in readMap, where the footprint angle selects a pyramid level or the
// size of a summed box, while sphere maps go through the texturing service and the shading
// globals. The anti-aliased entry points derive the footprint from surface curvature or from two
// neighbouring samples. A null environment is replaced by the global one in the entry points that
// call orGlobal. Several early returns leave the colour untouched, so a caller that needs a
// defined result sets it beforehand.
constexpr RtDouble HALF_PI = M_PI / 2;
constexpr RtDouble BYTE_SCALE = 0.00392156862745098;
// This is 1 / ln 2, which turns a natural logarithm into a base-2 one.
constexpr RtDouble LOG2_E = 1.442695040889;
constexpr RtPropertyId PROPERTY_SQRTAREA = 533;
constexpr RtPropertyId PROPERTY_ANGLE = 534;

void black(RtDouble c[3]) { c[0] = c[1] = c[2] = 0; }
RtDouble dot3(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
RtDouble clamp01(RtDouble v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The unit direction; false for a null (or not finite) one.
bool unit(const RtDouble d[3], RtDouble out[3]) {
    if (!d) return false;
    const RtDouble len = std::sqrt(dot3(d, d));
    // Written as a negated comparison so that a NaN length is refused along with zero.
    if (!(len > 0) || !std::isfinite(len)) return false;
    for (int i = 0; i < 3; ++i) out[i] = d[i] / len;
    return true;
}

// Bilinear read of level L of a bordered square pyramid (or of its top
// level, which has no border). T is the texel type.
template <class T> void levelBilinear(RtDouble c[3], const RtTexture *t, RtInt32 L, RtDouble s, RtDouble tt) {
    // Valid level indices run from 0 to levelCount inclusive; anything higher is read as the top
    // level. Negative values are not caught here, so readMap clamps its level at 0 first.
    const bool top = L >= t->levelCount;
    if (top) L = t->levelCount;
    const RtInt32 w = t->levelWidths[L], h = t->levelHeights[L];
    const T *texels = static_cast<const T *>(t->levels[L]);
    if (!texels || w < 1 || h < 1) return;
    s = clamp01(s), tt = clamp01(tt);
    RtDouble x, y;
    RtInt32 row, maxX, maxY;
    if (top) {
        x = s * (w - 2), y = tt * (h - 2), row = w, maxX = w - 1, maxY = h - 1;
    } else {
        // A bordered row stores w + 2 texels, so interior texel k sits at index k + 1, and the 0.5
        // puts its centre exactly there. With w = 4, s = 0.125 gives x = 1, the first interior
        // texel alone; s = 0 gives 0.5, an even blend of border and first texel.
        x = s * w + 0.5, y = tt * h + 0.5, row = w + 2, maxX = w + 1, maxY = h + 1;
    }
    // A top level one texel wide makes w - 2 negative, and this brings the position back to its
    // only texel.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    RtInt32 i = (RtInt32)x, j = (RtInt32)y;
    const RtDouble fx = x - i, fy = y - j;
    // A one-texel top level has no neighbour to blend with.
    const RtInt32 i1 = i + 1 > maxX ? maxX : i + 1, j1 = j + 1 > maxY ? maxY : j + 1;
    if (i > maxX) i = maxX;
    if (j > maxY) j = maxY;
    auto at = [&](RtInt32 a, RtInt32 b) { return texels + ((size_t)b * row + a) * 3; };
    const T *p00 = at(i, j), *p10 = at(i1, j), *p01 = at(i, j1), *p11 = at(i1, j1);
    for (int k = 0; k < 3; ++k)
        c[k] = (1 - fy) * ((1 - fx) * p00[k] + fx * p10[k]) + fy * ((1 - fx) * p01[k] + fx * p11[k]);
}

void readLevel(RtDouble c[3], const RtTexture *t, RtInt32 L, RtDouble s, RtDouble tt) {
    if (t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID) {
        levelBilinear<RtSingle>(c, t, L, s, tt);
    } else {
        levelBilinear<RtNat8>(c, t, L, s, tt);
        for (int k = 0; k < 3; ++k) c[k] *= BYTE_SCALE;
    }
}

void tableBox(RtDouble c[3], RtTexture *t, RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1, RtInt32 threshold) {
    // The texture carries its own integration function, which returns the channel sums and the
    // area they cover; their quotient is the mean colour of the box.
    auto integral = (RtTextureRectIntegral)t->integral3;
    if (!integral) return;
    const RtDouble rect[4] = {s0, s1, t0, t1};
    RtDouble sum[3] = {0, 0, 0}, area = 0;
    integral(t, rect, threshold, sum, &area);
    if (!(area > 0)) {
        black(c);
        return;
    }
    // Byte tables also need scaling to 0..1: a sum of 5100 over an area of 40 is a mean of 127.5
    // and comes out as 0.5.
    const RtDouble scale = t->mapKind == RI_TEXTURE_MAP_TABLE ? BYTE_SCALE / area : 1 / area;
    for (int k = 0; k < 3; ++k) c[k] = sum[k] * scale;
}

RtInt32 filteredThreshold() {
    const RtAAState *aa = RiAAStateGet();
    return aa ? 2 * aa->texelThreshold : 0;
}

// The read of one map at (s, t) with footprint f.
void readMap(RtDouble c[3], RtEnvironment *e, RtTexture *t, RtDouble s, RtDouble tt, RtDouble f) {
    if (!t || t->detached) return;
    const bool pyramid = t->mapKind == RI_TEXTURE_MAP_PYRAMID || t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID;
    const bool table = t->mapKind == RI_TEXTURE_MAP_TABLE || t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
    // Footprints not above the texel angle, and NaN ones, read the finest data: the top pyramid
    // level, or a table box one texel wide, half a texel to each side.
    if (!(f > e->texelAngle)) {
        if (pyramid) {
            readLevel(c, t, t->levelCount, s, tt);
        } else if (table) {
            const RtDouble hs = 0.5 / t->width, ht = 0.5 / t->height;
            tableBox(c, t, clamp01(s - hs), clamp01(s + hs), clamp01(tt - ht), clamp01(tt + ht), 3);
        }
        return;
    }
    if (pyramid) {
        // One footprint and its level are remembered in the environment record, so sampling writes
        // to it. The level depends on the footprint alone, which lets the six faces of a cube
        // share the entry.
        if (f != e->lastFootprint) {
            e->lastLevel = f < HALF_PI ? std::log(HALF_PI / f) * LOG2_E : 0;
            e->lastFootprint = f;
        }
        const RtDouble L = e->lastLevel;
        RtDouble g = std::fmod(L, 1.0);
        if (g < 0) g += 1;
        RtInt32 base = (RtInt32)std::floor(L);
        if (base < 0) base = 0;
        if (base > t->levelCount) base = t->levelCount;
        // Blends two adjacent levels by the fractional part. A footprint of π/12 gives log2(6) =
        // 2.585, so level 2 gets weight 0.415 and level 3 gets 0.585. A fraction under 0.001 or a
        // base already at the top needs only one read.
        if (g >= 0.001 && base < t->levelCount) {
            RtDouble a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            readLevel(a, t, base, s, tt);
            readLevel(b, t, base + 1, s, tt);
            for (int k = 0; k < 3; ++k) c[k] = (1 - g) * a[k] + g * b[k];
        } else {
            readLevel(c, t, base, s, tt);
        }
    } else if (table) {
        // The factor is 1/π, so a footprint of π/2 gives h = 0.5, and a box centred at 0.5 then
        // spans the whole map.
        const RtDouble h = 0.3183098861837907 * f;
        tableBox(c, t, clamp01(s - h), clamp01(s + h), clamp01(tt - h), clamp01(tt + h), filteredThreshold());
    }
}

// Face coordinates of a direction on a given face.
void faceST(RtInt32 face, const RtDouble d[3], RtDouble *s, RtDouble *t) {
    // The component along the face's axis must not be zero. Dividing by it with its sign makes the
    // length of d irrelevant: on face 0, (2, 1, 0) gives s = 0.25 and t = 0.5. If another axis
    // dominates, the results can fall outside 0..1.
    const RtDouble x = d[0], y = d[1], z = d[2];
    switch (face) {
    case 0: *s = 0.5 - 0.5 * y / x, *t = 0.5 - 0.5 * z / x; break;
    case 1: *s = 0.5 - 0.5 * y / x, *t = 0.5 + 0.5 * z / x; break;
    case 2: *s = 0.5 + 0.5 * x / y, *t = 0.5 - 0.5 * z / y; break;
    case 3: *s = 0.5 + 0.5 * x / y, *t = 0.5 + 0.5 * z / y; break;
    case 4: *s = 0.5 - 0.5 * y / z, *t = 0.5 + 0.5 * x / z; break;
    default: *s = 0.5 + 0.5 * y / z, *t = 0.5 + 0.5 * x / z; break;
    }
}

// Face coordinates of a point q on a face of the unit box around the centre.
void boxST(RtInt32 face, const RtDouble q[3], RtDouble *s, RtDouble *t) {
    // These are the faceST formulas with the axis component fixed at +0.5 or -0.5, so both give
    // the same place for a ray from the centre. On face 1, x = -0.5 turns 0.5 - 0.5 * y / x into
    // 0.5 + y.
    switch (face) {
    case 0: *s = 0.5 - q[1], *t = 0.5 - q[2]; break;
    case 1: *s = 0.5 + q[1], *t = 0.5 - q[2]; break;
    case 2: *s = 0.5 + q[0], *t = 0.5 - q[2]; break;
    case 3: *s = 0.5 - q[0], *t = 0.5 - q[2]; break;
    case 4: *s = 0.5 - q[1], *t = 0.5 + q[0]; break;
    default: *s = 0.5 - q[1], *t = 0.5 - q[0]; break;
    }
}

// λ of the exit through a face from p (in box units) along d; false when
// the ray does not leave through that face's plane.
bool exitLambda(RtInt32 face, const RtDouble p[3], const RtDouble d[3], RtDouble *lambda) {
    // Even faces lie on the positive side of their axis, odd ones on the negative side. For odd
    // faces the result is negative, since a positive distance is divided by a negative component;
    // callers take its absolute value to move along the ray, and sampleCube relies on the sign.
    const int axis = face / 2;
    if (face % 2 == 0) {
        if (d[axis] > 0 && p[axis] < 0.5) return *lambda = (0.5 - p[axis]) / d[axis], true;
    } else if (d[axis] < 0 && p[axis] > -0.5) {
        return *lambda = (p[axis] + 0.5) / d[axis], true;
    }
    return false;
}

// The point in box units of a fixed map.
void boxPoint(const RtEnvironment *e, const RtDouble point[3], RtDouble p[3]) {
    // Points inside the box end up between -0.5 and 0.5 on each axis; a null point is treated as
    // the origin.
    for (int i = 0; i < 3; ++i) p[i] = ((point ? point[i] : 0) - e->centre[i]) * e->inverseSize;
}

// The exit face of a fixed map and its coordinates; -1 when the box is missed.
RtInt32 fixedFace(const RtEnvironment *e, const RtDouble point[3], const RtDouble d[3], RtDouble *s, RtDouble *t,
                  RtDouble *lambda) {
    RtDouble p[3];
    boxPoint(e, point, p);
    // Tries at most one face per axis, the one the direction heads for, and accepts the first
    // whose exit point lies within it. From the centre along (0.6, 0.8, 0), face 0 gives s =
    // -0.167 and is rejected, then face 2 gives s = 0.875, t = 0.5. After a rejection s and t hold
    // leftovers, so they count only when the result is not -1.
    for (int axis = 0; axis < 3; ++axis) {
        const RtInt32 face = d[axis] > 0 ? 2 * axis : d[axis] < 0 ? 2 * axis + 1 : -1;
        RtDouble l = 0;
        if (face < 0 || !exitLambda(face, p, d, &l)) continue;
        const RtDouble q[3] = {p[0] + std::fabs(l) * d[0], p[1] + std::fabs(l) * d[1], p[2] + std::fabs(l) * d[2]};
        boxST(face, q, s, t);
        if (*s >= 0 && *s <= 1 && *t >= 0 && *t <= 1) {
            *lambda = l;
            return face;
        }
    }
    return -1;
}

void sampleCube(RtDouble c[3], RtEnvironment *e, const RtDouble point[3], const RtDouble d[3], RtDouble f) {
    RtDouble s = 0, t = 0;
    RtInt32 face;
    if (e->fixed) {
        RtDouble lambda = 0;
        face = fixedFace(e, point, d, &s, &t, &lambda);
        if (face < 0) {
            black(c);
            return;
        }
        // Scales the footprint by the distance to the wall. Looking straight along an axis from
        // the centre, lambda is 0.5 and f is unchanged; halfway to the wall it is 0.25 and f is
        // halved. On odd faces lambda and the component are both negative, so the quotient stays
        // positive.
        f = 2 * f * lambda / d[face / 2];
    } else {
        face = RiEnvironmentCubeFace(d, &s, &t);
        if (face < 0) {
            black(c);
            return;
        }
    }
    readMap(c, e, e->maps[face], s, t, f);
}

void sampleSphere(RtDouble c[3], RtEnvironment *e, const RtDouble point[3]) {
    // Reflects the eye ray in eye space and applies the OpenGL sphere-map formula. The normal
    // comes from the shading globals, so the direction and footprint given to
    // RiEnvironmentSampleDirection play no part for this type.
    RtShadingState *st = shState();
    RtShadingGlobals *g = st ? st->globals : nullptr;
    if (!g || !g->N || !point) return;
    RtMatrix model, projection;
    if (RiViewGetOpenGLMatrices(RiViewGet(), model, projection) != 0) return;
    RtTransform *x = RiTransformDefine(model);
    if (!x) return;
    RtDoublePoint pw = {point[0], point[1], point[2]}, P;
    RtDoubleVector nw = {g->N[0], g->N[1], g->N[2]}, n;
    const bool ok = RiTransformDoublePoint(P, pw, x) == 0 && RiTransformDoubleNormal(n, pw, nw, x) == 0;
    // Destroyed before the result is tested, so a failed transformation does not leak it.
    RiTransformDestroy(x);
    if (!ok) return;
    RtDouble un[3], I[3];
    // The eye is the origin of eye space, so the transformed point, normalised, is itself the
    // incident direction.
    if (!unit(n, un) || !unit(P, I)) return;
    RtDouble R[3];
    RiReflect(R, I, un);
    const RtDouble m = 2 * std::sqrt(R[0] * R[0] + R[1] * R[1] + (R[2] + 1) * (R[2] + 1));
    if (!(m > 0)) return;
    // The texture sampler takes its coordinates from the globals, so they are replaced for the one
    // call and then put back for the rest of the shading.
    const RtDouble savedS = g->s, savedT = g->t;
    g->s = 0.5 + R[0] / m;
    g->t = -(0.5 + R[1] / m);
    RiTextureSamplePoint(c, 3, e->maps[0]);
    g->s = savedS, g->t = savedT;
}

void sampleSingle(RtDouble c[3], RtEnvironment *e, const RtDouble d[3], RtDouble f, bool angular) {
    RtDouble s = 0, t = 0;
    const RtStatus st = angular ? RiEnvironmentAngularST(d, &s, &t) : RiEnvironmentLatLongST(d, &s, &t);
    if (st != 0) {
        black(c);
        return;
    }
    readMap(c, e, e->maps[0], s, t, f);
}

// The reflected eye ray of the shading point; false without globals.
bool reflected(RtShadingGlobals *g, const RtDouble *normal, RtDouble R[3]) {
    if (!g || !normal) return false;
    RiReflect(R, g->unitI, normal);
    return true;
}

RtEnvironment *orGlobal(RtEnvironment *e) {
    if (e) return e;
    RtShadingState *s = shState();
    return s ? s->environments.global : nullptr;
}

// The anti-aliased cube sampler.
void aaSampleCube(RtDouble c[3], RtEnvironment *e, RtDouble k) {
    RtShadingState *st = shState();
    RtShadingGlobals *g = st ? st->globals : nullptr;
    RtAAContext *ctx = e->fixed ? RiAAContextGetFromShading(st) : RiAAContextGet();
    if (!g || !ctx || !g->N) {
        black(c);
        return;
    }
    RtInt32 count = 0;
    RtDouble *points = nullptr, *normals = nullptr;
    // The arrays hold three numbers per sample, and the first two samples serve as the neighbours,
    // hence the minimum of 2.
    if (RiAAContextGetSPPCoordsPwN(ctx, &count, &points, &normals) != 0 || count < 2 || !points || !normals) {
        black(c);
        return;
    }
    RtDouble R[3];
    reflected(g, g->N, R);
    RtDouble s = 0, t = 0, lambda = 0;
    const RtInt32 face = e->fixed ? fixedFace(e, g->Pw, R, &s, &t, &lambda) : RiEnvironmentCubeFace(R, &s, &t);
    if (face < 0) {
        black(c);
        return;
    }
    RtDouble ws = 0, wt = 0;
    for (int i = 0; i < 2; ++i) {
        // Starting from the centre's own coordinates means a neighbour that cannot be projected
        // onto this face adds no width. Neighbours are measured on the centre's face even if their
        // own reflection would pick another, since coordinates of different faces cannot be
        // compared.
        RtDouble Ri[3], si = s, ti = t;
        RiReflect(Ri, g->unitI, normals + 3 * i);
        if (e->fixed) {
            RtDouble p[3], l = 0;
            boxPoint(e, points + 3 * i, p);
            if (exitLambda(face, p, Ri, &l)) {
                const RtDouble q[3] = {p[0] + std::fabs(l) * Ri[0], p[1] + std::fabs(l) * Ri[1],
                                       p[2] + std::fabs(l) * Ri[2]};
                boxST(face, q, &si, &ti);
            }
        } else if (Ri[face / 2] != 0) {
            faceST(face, Ri, &si, &ti);
        }
        ws = std::fmax(ws, std::fabs(s - si));
        wt = std::fmax(wt, std::fabs(t - ti));
    }
    // These are half widths, scaled by k and kept at 0.0005 or more so that the box never
    // collapses to nothing.
    ws = std::fmax(k * ws, 0.0005);
    wt = std::fmax(k * wt, 0.0005);
    RtTexture *map = e->maps[face];
    if (!map) return;
    if (map->mapKind == RI_TEXTURE_MAP_TABLE || map->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE) {
        tableBox(c, map, clamp01(s - ws), clamp01(s + ws), clamp01(t - wt), clamp01(t + wt), filteredThreshold());
        return;
    }
    // A pyramid has one footprint for both directions, so the wider one counts; a face spans π/2,
    // which converts width to angle. With ws = 0.02 as the larger, the angle is 0.04 * π/2 and
    // readMap arrives at level log2(25), about 4.64.
    readMap(c, e, map, s, t, std::fmax(2 * ws, 2 * wt) * HALF_PI);
}

} // namespace

extern "C" {

RtInt32 RiEnvironmentCubeFace(const RtDouble d[3], RtDouble *s, RtDouble *t) {
    if (!d || !s || !t) return -1;
    const RtDouble a = std::fabs(d[0]), b = std::fabs(d[1]), c = std::fabs(d[2]);
    if (!(a > 0 || b > 0 || c > 0)) return -1;
    RtInt32 face;
    // Ties go to x before y before z, so (1, 1, 0) lands on face 0. The chosen component is the
    // largest and not zero, which keeps faceST within 0..1.
    if (a >= b && a >= c) face = d[0] > 0 ? 0 : 1;
    else if (b >= c) face = d[1] > 0 ? 2 : 3;
    else face = d[2] > 0 ? 4 : 5;
    faceST(face, d, s, t);
    return face;
}

RtStatus RiEnvironmentLatLongST(const RtDouble direction[3], RtDouble *s, RtDouble *t) {
    RtDouble d[3];
    if (!s || !t || !unit(direction, d)) return SH_REFUSED;
    // Rounding can push a normalised component just past 1, where asin would return NaN. The +x
    // direction maps to (0.5, 0.5) and +z to t = 0. Unlike RiEnvironmentLatLongCoordinates, this
    // leaves the caller's vector unchanged.
    const RtDouble z = d[2] > 1 ? 1 : d[2] < -1 ? -1 : d[2];
    *s = 1 - (std::atan2(d[1], d[0]) + M_PI) / (2 * M_PI);
    *t = 1 - (std::asin(z) + HALF_PI) / M_PI;
    return 0;
}

RtStatus RiEnvironmentAngularST(const RtDouble direction[3], RtDouble *s, RtDouble *t) {
    RtDouble d[3];
    if (!s || !t || !unit(direction, d)) return SH_REFUSED;
    // The +x axis is the centre of the disc, and the distance from it is the angle to +x divided
    // by 2π. For (0, 1, 0) the angle is π/2, h is 0.25 and the result is (0.25, 0.5). Dividing by
    // r removes the length of the (y, z) part.
    const RtDouble r = std::sqrt(d[1] * d[1] + d[2] * d[2]);
    const RtDouble x = d[0] > 1 ? 1 : d[0] < -1 ? -1 : d[0];
    const RtDouble h = r > 0 ? std::acos(x) / (2 * M_PI) / r : 0;
    *s = 0.5 - h * d[1];
    *t = 0.5 - h * d[2];
    return 0;
}

void RiEnvironmentSampleDirection(RtDouble colour[3], RtEnvironment *e, const RtDouble point[3],
                                  const RtDouble direction[3], RtDouble footprint) {
    if (!colour) return;
    if (!e) {
        black(colour);
        return;
    }
    RtDouble d[3];
    switch (e->mapType) {
    case RI_ENV_CUBE:
    case RI_ENV_CROSS:
        if (!unit(direction, d)) black(colour);
        else sampleCube(colour, e, point, direction, footprint);
        break;
    case RI_ENV_SPHERE: sampleSphere(colour, e, point); break;
    case RI_ENV_LATLONG: sampleSingle(colour, e, direction, footprint, false); break;
    case RI_ENV_ANGULAR: sampleSingle(colour, e, direction, footprint, true); break;
    default: break;
    }
}

void RiEnvironmentSample(RtDouble colour[3], RtEnvironment *e, const RtDouble point[3], const RtDouble direction[3],
                         RtDouble footprint) {
    RiEnvironmentSampleDirection(colour, orGlobal(e), point, direction, footprint);
}

void RiSampleGlobalEnvironment(RtDouble colour[3], const RtDouble direction[3], RtDouble footprint) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    RiEnvironmentSampleDirection(colour, orGlobal(nullptr), g ? g->Pw : nullptr, direction, footprint);
}

void RiAAEnvironmentSample(RtDouble colour[3], RtEnvironment *e, RtDouble k) {
    if (!colour) return;
    e = orGlobal(e);
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    RtDouble R[3];
    const bool cubeFilter = s && (s->controls.aaFlags & RI_AA_FLAG_ENV_CUBE) != 0;
    // Without the cube filter flag, and for sphere maps in either case, sampling takes the plain
    // route with a footprint estimated from curvature.
    if (!cubeFilter || (e && e->mapType == RI_ENV_SPHERE)) {
        if (!e) {
            black(colour);
            return;
        }
        // Returning here when the globals are missing is also what makes the use of g->Pw below
        // valid.
        if (!reflected(g, g ? g->N : nullptr, R)) return;
        RiEnvironmentSampleDirection(colour, e, g->Pw, R, RiSurfaceCurvature() * k);
        return;
    }
    if (!e) {
        black(colour);
        return;
    }
    switch (e->mapType) {
    case RI_ENV_CUBE:
    case RI_ENV_CROSS: aaSampleCube(colour, e, k); break;
    case RI_ENV_LATLONG:
    case RI_ENV_ANGULAR:
        if (reflected(g, g ? g->N : nullptr, R))
            sampleSingle(colour, e, R, RiSurfaceCurvature() * k, e->mapType == RI_ENV_ANGULAR);
        break;
    default: break;
    }
}

void RiAASampleGlobalEnvironment(RtDouble colour[3], RtDouble k) { RiAAEnvironmentSample(colour, nullptr, k); }

RtDouble RiSurfaceCurvature(void) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g || !g->prim || !g->poly) return 0;
    RtData angle{}, root{};
    if (RiPolygonGetProperty(g->prim, g->poly, PROPERTY_ANGLE, &angle) != 0) return 0;
    const RtDouble A = angle.u.d;
    if (!(A > 0)) return 0;
    if (RiPolygonGetProperty(g->prim, g->poly, PROPERTY_SQRTAREA, &root) != 0) return 0;
    const RtDouble S = root.u.d;
    const RtDouble step = std::sqrt(dot3(s->setup.xStep, s->setup.xStep));
    // In perspective the spacing between neighbouring rays grows with the distance travelled;
    // otherwise it stays constant.
    const RtDouble W = s->setup.perspective ? step * g->accumulatedRayLength : step;
    // The minus sign makes the result positive when the surface faces the ray, as the dot product
    // is then negative. With A = 0.2, W = 0.1, S = 2 and a dot product of -0.5 it is 0.02. Grazing
    // angles make it grow, which the cap at π below bounds.
    const RtDouble c = -(A * W) / (dot3(g->unitI, g->Ng) * S);
    if (std::isnan(c)) return 0;
    return c > M_PI ? M_PI : c;
}

} // extern "C"
