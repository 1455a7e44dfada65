// polyderiv.cpp - the surface directions along which s and t grow at a
// polygon (dPds, dPdt and their lengths), from three of its vertices and
// its normal, with the fall-backs for constant s or t, for texture
// mappings that collapse an edge to a point and for nearly singular
// systems; and the 3x3 solver they use.
#include <cmath>
#include <cstring>

#include "quarn/rigeom.h"
#include "rishader/shadint.h"

namespace {

// From a polygon's vertices and normal, this code derives two directions in its surface, one along
// which s grows and one along which t grows, and a length for each. RiShadingComputeSTDerivatives
// drives the work: it gathers three vertices, looks for constant coordinates, then for an edge
// collapsed to one texture point, and otherwise fits linear gradients to the triangle and inverts
// them. Results travel in caller-supplied arrays with three values per vertex, and no state is
// kept between calls. The order matters, because the gradient fit may move the gathered positions
// and the inversion after it must read the moved ones.
constexpr RtStatus DEGENERATE = 0x2000000Au;
// This limit is absolute, not relative to the size of the polygon, so a small but well-shaped
// system can fall below it. That is why RiSTDerivativesSolve rescales and tries again before it
// gives up.
constexpr RtDouble SINGULAR = 1e-12;
constexpr RtDouble SHORT = 1e-6;
constexpr RtDouble LONG = 1e6;

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
RtDouble length(const RtDouble a[3]) { return std::sqrt(dot(a, a)); }
void cross(RtDouble out[3], const RtDouble a[3], const RtDouble b[3]) {
    // The result is built in a local array first, so out may be the same array as a or b.
    const RtDouble r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}
void subtract(RtDouble out[3], const RtDouble a[3], const RtDouble b[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

// Texture coordinates closer than a relative 0.0001 are the same.
bool sameCoordinate(RtDouble a, RtDouble b) { return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * 0.0001; }

// The determinant of a row-major 3x3 matrix by the rule of Sarrus.
RtDouble sarrus(const RtDouble m[9]) {
    return m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[2] * m[4] * m[6] - m[0] * m[5] * m[7] -
           m[1] * m[3] * m[8];
}

// The vertex position and texture-coordinate offsets of a primitive.
bool vertexOffsets(RtPrim *prim, RtInt32 *position, RtInt32 *texture) {
    // Without contents, or with either offset negative, the caller gets false and must not use the
    // offsets.
    RtContents *c = RiPrimitiveGetContents(prim);
    if (!c) return false;
    *position = RiContentsFindOffset(c, RI_VERT_WORLD);
    *texture = RiContentsFindOffset(c, RI_VERT_TEXCOORDS);
    return *position >= 0 && *texture >= 0;
}

void loadVertex(const void *vertex, RtInt32 position, RtInt32 texture, RtDouble p[3], RtDouble st[3]) {
    const char *v = static_cast<const char *>(vertex);
    std::memcpy(p, v + position, 3 * sizeof(RtDouble));
    std::memcpy(st, v + texture, 2 * sizeof(RtDouble));
    // The third value only fills the slot, so that texture data has the same stride of three as
    // positions: vertex i has s at 3 * i and t at 3 * i + 1.
    st[2] = 1.0;
}

// dPds and dPdt along a segment from a to b whose texture coordinates
// differ (the opposite vertex of a collapsed edge and the foot of its
// perpendicular on that edge).
RtStatus alongSegment(const RtDouble a[3], const RtDouble b[3], const RtDouble stA[2], const RtDouble stB[2],
                      const RtDouble N[3], RtDouble dPds[3], RtDouble dPdt[3], RtDouble *ls, RtDouble *lt) {
    RtDouble D[3];
    subtract(D, b, a);
    const RtDouble len = length(D), Ds = stB[0] - stA[0], Dt = stB[1] - stA[1];
    if (len <= SINGULAR) return DEGENERATE;
    if (std::fabs(Ds) > std::fabs(Dt)) {
        // The sign of k makes dPds point towards growing s. With s going from 0.8 at a to 0.2 at
        // b, Ds is -0.6 and D points towards falling s, so the negative k turns it round.
        const RtDouble k = Ds < 0 ? -1 / len : 1 / len;
        for (int i = 0; i < 3; ++i) dPds[i] = D[i] * k;
        cross(dPdt, dPds, N);
        *ls = LONG;
        *lt = len / std::fabs(Ds);
    } else {
        // This branch has |Ds| <= |Dt|, so a zero Dt means that neither coordinate changes and no
        // direction can be chosen.
        if (Dt == 0) return DEGENERATE;
        const RtDouble k = Dt < 0 ? -1 / len : 1 / len;
        for (int i = 0; i < 3; ++i) dPdt[i] = D[i] * k;
        cross(dPds, N, dPdt);
        *lt = LONG;
        *ls = len / std::fabs(Dt);
    }
    return 0;
}

} // namespace

extern "C" {

// Cramer's rule: x[k] is the determinant of M with column k replaced by b, divided by det. The
// caller passes det because it has already computed it for its own test; only an exact zero is
// refused here, so near-singular systems must be caught before the call. For M with 2 on the
// diagonal, det 8 and b = (2, 4, 6), the result is (1, 2, 3).
RtStatus RiSolve3x3(const RtDouble M[9], const RtDouble b[3], RtDouble det, RtDouble x[3]) {
    if (!M || !b || !x) return SH_REFUSED;
    if (det == 0) return DEGENERATE;
    RtDouble r[3];
    for (int k = 0; k < 3; ++k) {
        RtDouble m[9];
        std::memcpy(m, M, sizeof m);
        for (int i = 0; i < 3; ++i) m[3 * i + k] = b[i];
        r[k] = sarrus(m) / det;
    }
    // Copying at the end lets x be the same array as b or lie within M.
    std::memcpy(x, r, sizeof r);
    return 0;
}

// Compares the unit directions P1 to P0 and P2 to P1 component by component. For (0,0,0), (1,0,0),
// (3,0,0) both are (-1,0,0), so the answer is 0; with (1,1,0) as third point the second becomes
// (0,-1,0) and the answer is 1. When P0 and P2 coincide the directions are opposite, which also
// gives 0.
RtInt32 RiSTTriangleNotCollinear(const RtDouble P0[3], const RtDouble P1[3], const RtDouble P2[3]) {
    if (!P0 || !P1 || !P2) return 0;
    RtDouble u[3], w[3];
    subtract(u, P0, P1);
    subtract(w, P1, P2);
    const RtDouble lu = length(u), lw = length(w);
    // Coinciding points span no triangle.
    if (lu == 0 || lw == 0) return 0;
    bool same = true, opposite = true;
    for (int k = 0; k < 3; ++k) {
        u[k] /= lu;
        w[k] /= lw;
        const RtDouble tolerance = (std::fabs(u[k]) + std::fabs(w[k]) + 1) * 1e-6;
        if (std::fabs(u[k] - w[k]) >= tolerance) same = false;
        // A loop that turns back along the same line is collinear too.
        if (std::fabs(u[k] + w[k]) >= tolerance) opposite = false;
    }
    return same || opposite ? 0 : 1;
}

RtStatus RiSTTriangleGather(RtPrim *prim, void *poly, RtDouble positions[9], RtDouble texture[9]) {
    if (!prim || !poly || !positions || !texture) return SH_REFUSED;
    RtInt32 position = -1, tex = -1;
    if (!vertexOffsets(prim, &position, &tex)) return SH_REFUSED;
    RtData d{};
    if (RiPolygonGetProperty(prim, poly, RI_POLY_VREFS, &d) != 0 || !d.u.ptr) return SH_REFUSED;
    // The property's address holds a pointer to the loop's last reference, and the references form
    // a ring, so the first vertex is the one after it.
    RtGeomReference *last = nullptr;
    std::memcpy(&last, d.u.ptr, sizeof last);
    if (!last || !last->next) return SH_REFUSED;
    // The loop's first three vertices; while they are collinear the third
    // is replaced by the next vertex of the loop.
    RtGeomReference *first = last->next, *second = first->next;
    // Loops of one or two references are refused, since they have no third vertex to start from.
    if (!second || second == first || !second->next || second->next == first) return SH_REFUSED;
    RtGeomReference *third = second->next;
    if (!first->entity || !second->entity) return SH_REFUSED;
    loadVertex(first->entity, position, tex, positions, texture);
    loadVertex(second->entity, position, tex, positions + 3, texture + 3);
    for (;;) {
        if (!third->entity) return SH_REFUSED;
        loadVertex(third->entity, position, tex, positions + 6, texture + 6);
        if (RiSTTriangleNotCollinear(positions, positions + 3, positions + 6)) break;
        // Once the ring is exhausted the last vertex tried stays in place and the call still
        // succeeds. Callers can therefore receive a collinear triangle and rely on the later
        // determinant tests.
        if (!third->next || third->next == first) break;
        third = third->next;
    }
    return 0;
}

// Finds the gradient g of one coordinate (which 0 is s, 1 is t) from three equations: its products
// with the two edges equal the coordinate differences, and its product with N is 0, which keeps it
// in the plane. For (0,0,0), (2,0,0), (0,1,0) with s = 0, 1, 0 and N = (0,0,1), g is (0.5,0,0),
// giving direction (1,0,0) and len 0.5. On failure the outputs are untouched.
RtStatus RiSTGradientInPlane(RtInt32 which, const RtDouble positions[9], const RtDouble texture[9],
                             const RtDouble N[3], RtDouble direction[3], RtDouble *len) {
    if (which < 0 || which > 1 || !positions || !texture || !N || !direction || !len) return SH_REFUSED;
    RtDouble M[9];
    subtract(M, positions, positions + 3);
    subtract(M + 3, positions, positions + 6);
    std::memcpy(M + 6, N, 3 * sizeof(RtDouble));
    const RtDouble c0 = texture[which], c1 = texture[3 + which], c2 = texture[6 + which];
    const RtDouble b[3] = {c0 - c1, c0 - c2, 0};
    const RtDouble det = sarrus(M);
    if (std::fabs(det) < SINGULAR) return DEGENERATE;
    RtDouble g[3];
    RiSolve3x3(M, b, det, g);
    const RtDouble lg = length(g);
    if (lg < SHORT) return DEGENERATE;
    for (int i = 0; i < 3; ++i) direction[i] = g[i] / lg;
    *len = lg;
    return 0;
}

RtInt32 RiSTDegenerateEdgeSplit(const RtDouble positions[9], const RtDouble texture[9], RtDouble a[3], RtDouble b[3],
                                RtDouble stA[2], RtDouble stB[2]) {
    if (!positions || !texture || !a || !b || !stA || !stB) return 0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        if (!sameCoordinate(texture[3 * i], texture[3 * j]) || !sameCoordinate(texture[3 * i + 1], texture[3 * j + 1]))
            continue;
        // The edge i-j is one texture point: split the triangle by the
        // perpendicular from the opposite vertex k.
        const RtDouble *Pi = positions + 3 * i, *Pj = positions + 3 * j, *Pk = positions + 3 * k;
        RtDouble e[3], v[3];
        subtract(e, Pj, Pi);
        subtract(v, Pk, Pi);
        const RtDouble ee = dot(e, e);
        // f is the position of the foot along the edge and is not clamped, so the foot can lie
        // beyond either end. With Pi = (0,0,0), Pj = (4,0,0) and Pk = (1,3,0), f is 4 / 16 = 0.25
        // and the foot is (1,0,0). An edge of zero length uses Pi itself.
        const RtDouble f = ee > 0 ? dot(v, e) / ee : 0;
        for (int c = 0; c < 3; ++c) {
            a[c] = Pk[c];
            b[c] = Pi[c] + f * e[c];
        }
        stA[0] = texture[3 * k];
        stA[1] = texture[3 * k + 1];
        stB[0] = texture[3 * i];
        stB[1] = texture[3 * i + 1];
        return 1;
    }
    return 0;
}

// Fits s = gradS . P and t = gradT . P through the three vertices, each vertex being one row of
// the matrix. The form has no constant term, so it cannot describe a plane through the origin. The
// shift used then is written into the caller's positions, and any point used with these gradients
// afterwards must be shifted too.
RtStatus RiSTDerivativesFromTriangle(RtDouble positions[9], const RtDouble texture[9], RtDouble gradS[3],
                                     RtDouble gradT[3]) {
    if (!positions || !texture || !gradS || !gradT) return SH_REFUSED;
    RtDouble det = sarrus(positions);
    if (std::fabs(det) < SINGULAR) {
        // A plane through the origin: move the triangle by (1, 1, 1).
        for (int i = 0; i < 9; ++i) positions[i] += 1;
        det = sarrus(positions);
        if (std::fabs(det) < SINGULAR) return DEGENERATE;
    }
    const RtDouble s[3] = {texture[0], texture[3], texture[6]}, t[3] = {texture[1], texture[4], texture[7]};
    RiSolve3x3(positions, s, det, gradS);
    RiSolve3x3(positions, t, det, gradT);
    return 0;
}

// Finds the points of the plane through P where the coordinates are (s + 1, t) and (s, t + 1);
// their offsets from P give the directions and the distance per unit of s or t. P must have the
// coordinates s and t under the given gradients.
RtStatus RiSTDerivativesSolve(const RtDouble gradients[6], const RtDouble P[3], RtDouble s, RtDouble t,
                              const RtDouble N[3], RtDouble dPds[3], RtDouble dPdt[3], RtDouble *dsLength,
                              RtDouble *dtLength) {
    if (!gradients || !P || !N || !dPds || !dPdt || !dsLength || !dtLength) return SH_REFUSED;
    RtDouble M[9];
    std::memcpy(M, gradients, 6 * sizeof(RtDouble));
    std::memcpy(M + 6, N, 3 * sizeof(RtDouble));
    RtDouble ref[3] = {P[0], P[1], P[2]};
    RtDouble p = 1;
    RtDouble det = sarrus(M);
    if (std::fabs(det) < SINGULAR) {
        // Scale the gradients up and the reference point down.
        p = 1000;
        const RtDouble st = std::fabs(s) + std::fabs(t);
        // The sum must exceed 0.01 so that a tiny divisor does not produce a huge scale. P =
        // (3000, 0, 0) with s + t = 0.5 gives a ratio of 6000, which replaces the default 1000.
        if (st > 0.01) {
            const RtDouble ratio = (std::fabs(P[0]) + std::fabs(P[1]) + std::fabs(P[2])) / st;
            if (ratio >= 1000) p = ratio;
        }
        // Scaling six entries by p multiplies the determinant by p squared, and dividing the
        // reference point by p keeps the equations consistent. The offsets found below are then p
        // times too short, hence the factor p on both lengths.
        for (int i = 0; i < 6; ++i) M[i] *= p;
        for (RtDouble &c : ref) c /= p;
        det = sarrus(M);
        if (std::fabs(det) < SINGULAR) return DEGENERATE;
    }
    const RtDouble e = dot(ref, N);
    const RtDouble b1[3] = {s + 1, t, e}, b2[3] = {s, t + 1, e};
    RtDouble Q1[3], Q2[3], d1[3], d2[3];
    RiSolve3x3(M, b1, det, Q1);
    RiSolve3x3(M, b2, det, Q2);
    subtract(d1, Q1, ref);
    subtract(d2, Q2, ref);
    const RtDouble l1 = length(d1), l2 = length(d2);
    if (l1 < SHORT || l2 < SHORT) return DEGENERATE;
    for (int i = 0; i < 3; ++i) {
        dPds[i] = d1[i] / l1;
        dPdt[i] = d2[i] / l2;
    }
    *dsLength = l1 * p;
    *dtLength = l2 * p;
    return 0;
}

RtStatus RiShadingComputeSTDerivatives(RtPrim *prim, void *poly, const RtDouble N[3], RtDouble dPds[3],
                                       RtDouble dPdt[3], RtDouble *dsLength, RtDouble *dtLength, RtInt32 *flip) {
    if (!prim || !poly || !N || !dPds || !dPdt || !dsLength || !dtLength || !flip) return SH_REFUSED;
    RtDouble positions[9], texture[9];
    RtStatus st = RiSTTriangleGather(prim, poly, positions, texture);
    if (RI_STATUS_FAILED(st)) return st;
    const bool sConstant = sameCoordinate(texture[0], texture[3]) && sameCoordinate(texture[0], texture[6]);
    const bool tConstant = sameCoordinate(texture[1], texture[4]) && sameCoordinate(texture[1], texture[7]);
    RtStatus r;
    RtDouble a[3], b[3], stA[2], stB[2];
    if (sConstant && tConstant) {
        r = DEGENERATE;
    } else if (sConstant) {
        r = RiSTGradientInPlane(1, positions, texture, N, dPdt, dtLength);
        if (!r) {
            cross(dPds, dPdt, N);
            *dsLength = LONG;
        }
    } else if (tConstant) {
        r = RiSTGradientInPlane(0, positions, texture, N, dPds, dsLength);
        if (!r) {
            cross(dPdt, dPds, N);
            *dtLength = LONG;
        }
    } else if (RiSTDegenerateEdgeSplit(positions, texture, a, b, stA, stB)) {
        r = alongSegment(a, b, stA, stB, N, dPds, dPdt, dsLength, dtLength);
    } else {
        RtDouble gradients[6];
        r = RiSTDerivativesFromTriangle(positions, texture, gradients, gradients + 3);
        // The second vertex is the reference point. It is read from positions after the fit, so it
        // includes any shift made there.
        if (!r)
            r = RiSTDerivativesSolve(gradients, positions + 3, texture[3], texture[4], N, dPds, dPdt, dsLength,
                                     dtLength);
    }
    if (!r) {
        const RtDouble d = dot(dPds, dPdt);
        // For unit vectors a product near 1 or -1 means that s and t run along the same line and
        // span no surface. The directions and lengths have been written by then, but flip has not,
        // so callers must check the status.
        if (std::fabs(std::fabs(d) - 1) <= 1e-6 * (std::fabs(d) + 2)) {
            r = DEGENERATE;
        } else {
            RtDouble k[3];
            cross(k, dPds, dPdt);
            *flip = dot(k, N) < 0 ? 1 : 0;
        }
    }
    return st | r;
}

} // extern "C"
