// Construction of a view's world-to-screen and screen-to-world matrices from
// camera parameters, and the camera parameters of a view given by matrices.
#include <cmath>
#include <cstring>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"
#include "riview/viewint.h"

using namespace vmath;

namespace vmath {
double length(const double *a) { return std::sqrt(dot(a, a)); }
// The former length is returned and a zero vector is left as it is, so callers detect a degenerate
// direction by testing the result.
double normalise(double *a) {
    const double l = length(a);
    if (l > 0) a[0] /= l, a[1] /= l, a[2] /= l;
    return l;
}
// The tolerance grows with the operands but never falls below its plain value: 1000 and
// 1000.0000001 are near at 1e-10, since 1e-7 is under 2001 * 1e-10.
bool near(double a, double b, double tolerance) {
    return std::fabs(a - b) < (std::fabs(a) + std::fabs(b) + 1) * tolerance;
}
// The point is a row vector with w taken as 1. Four values are stored, w last and not divided out,
// so the output needs room for four doubles.
void mapAffine(const double *p, const RtMatrix m, double *out) {
    // The whole result is made before any of it is stored, so that the
    // columns go two at a time without a test of the buffers' overlap.
    const double x = p[0], y = p[1], z = p[2];
    double r[4];
    for (int j = 0; j < 4; ++j) r[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j];
    std::memcpy(out, r, sizeof r);
}
} // namespace vmath

namespace {

double angleBetween(const double *a, const double *b) {
    const double la = length(a), lb = length(b);
    if (la <= 0 || lb <= 0) return 0;
    double c = dot(a, b) / (la * lb);
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
    c = c > 1 ? 1 : c < -1 ? -1 : c;
    return std::acos(c);
}

// World point of screen point (x, y, z, 1); false when its w vanishes.
bool screenToWorld(const RtMatrix s2w, double x, double y, double z, double out[3]) {
    const double p[4] = {x, y, z, 1};
    return RiViewMapPoint(p, s2w, out) != 0;
}

} // namespace

// Divides by w and returns 1; when w is practically zero the output is the origin and the result
// 0, so callers must test the result rather than the point.
extern "C" RtInt32 RiViewMapPoint(const RtHPoint point, const RtMatrix m, RtPoint out) {
    double r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = point[0] * m[0][j] + point[1] * m[1][j] + point[2] * m[2][j] + point[3] * m[3][j];
    if (std::fabs(r[3]) < 1e-20) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    for (int j = 0; j < 3; ++j) out[j] = r[j] / r[3];
    return 1;
}

// Bit 1 of the result means failure, 0x10000 an oblique shear and 0x20000 a skewed screen. A and B
// must be unit vectors, because their dot product is used directly as a cosine. A failure leaves
// both matrices and the centre unwritten, though vprOut and down may already be set.
extern "C" RtNat32 RiViewBuildMatrices(const RtPoint from, const RtVector A, const RtVector up, const RtVector B,
                                       const RtVector vpr, RtDouble window, RtDouble aspect, RtInt32 perspective,
                                       RtDouble nearD, RtDouble farD, RtPoint centre, RtDouble *distance,
                                       RtVector vprOut, RtVector down, RtMatrix w2s, RtMatrix s2w) {
    RtNat32 flags = 0;
    bool oblique = false;
    // 1-2. Distance along the view direction to the near plane and the window centre.
    const double c = dot(A, B);
    double dist = nearD;
    // Off the normal, the path along A to the near plane is longer than nearD: with c = 0.5 and
    // nearD = 2 it is 4, which still gives a depth of 2 along B.
    if (std::fabs(c - 1) >= (std::fabs(c) + 2) * 1e-10) {
        oblique = std::acos(c > 1 ? 1 : c < -1 ? -1 : c) >= 1e-10;
        if (std::fabs(c) < 1e-300) return 1; // view direction in the screen plane
        dist = nearD / c;
    }
    double E[3];
    addScaled(from, A, dist, E);
    // 3. Screen right and down.
    double R[3], D[3];
    cross(B, up, R);
    // An up vector that is zero or parallel to the normal gives no screen right, so the build
    // fails.
    if (normalise(R) < 1e-10) return 1;
    cross(B, R, D);
    // 4. Skew between the screen's right and the given vpr.
    double cosv = 1;
    RtMatrix skew, skewInv;
    bool skewed = false;
    bool skewFound = false;
    if (vpr) {
        const double rv = dot(R, vpr);
        if (std::fabs(rv - 1) >= (std::fabs(rv) + 2) * 1e-10) {
            double angle = std::acos(rv > 1 ? 1 : rv < -1 ? -1 : rv);
            // acos loses the side of the lean; a vpr tilted towards screen down takes the negative
            // angle.
            if (dot(vpr, D) > 0) angle = -angle;
            skewFound = true;
            if (std::fabs(angle) >= 1e-10) {
                const RtVector ax = {1, 0, 0}, ay = {0, 1, 0};
                if (RiMatrixCreateShear(skew, skewInv, ax, ay, angle) == 0) {
                    skewed = true;
                    cosv = rv;
                    flags |= 0x20000;
                }
            }
        }
    }
    if (skewFound) copy(vprOut, vpr);
    else copy(vprOut, R);
    copy(down, D);
    // 5. Oblique shear turning the view direction onto the view-plane normal.
    RtMatrix obl, oblInv;
    bool obliqueMade = false;
    if (oblique) {
        double t[3] = {dot(A, R), dot(A, D), 0};
        if (normalise(t) >= 1e-300) {
            const RtVector z = {0, 0, 1};
            if (RiMatrixCreateShear(obl, oblInv, z, t, -angleBetween(A, B)) == 0) {
                obliqueMade = true;
                flags |= 0x10000;
            }
        }
    }
    // 6-7. Scales, depth and the centring offset.
    double sx, sy;
    // The window size belongs to the shorter side. A window of 2 with aspect 1.5 spans 3 by 2, and
    // with aspect 0.5 it spans 2 by 4.
    if (aspect >= 1) sx = 1 / (window * aspect * cosv), sy = 1 / window;
    else sx = 1 / (window * cosv), sy = aspect / window;
    double zs;
    // The scale puts the far plane at depth 1 after the division by w. With near 1 and far 5 it is
    // 1.25, and a point 4 beyond the near plane gives 4 * 1.25 / (1 + 4) = 1. A far distance of 0
    // means infinity, which depth 1 is then only approached by.
    if (perspective) zs = std::fabs(farD) < 1e-10 ? 1 / nearD : farD / (nearD * (farD - nearD));
    else {
        // No depth scale for a far distance of 0: the build fails (the
        // matrices and the centre would be left unwritten).
        if (std::fabs(farD) < 1e-10) return flags | 1;
        zs = 1 / (farD - nearD);
    }
    // Catches a zero window or near distance and equal near and far distances; a zero scale is
    // refused too, because the inverse divides by each one.
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(zs) || sx == 0 || sy == 0 || zs == 0)
        return flags | 1;
    // 8. Compose: translate(-E), rotation, shears, projective step, scales.
    RtMatrix M, Minv, T, Tinv, rot, rotInv, tmp;
    const RtVector negE = {-E[0], -E[1], -E[2]};
    RiMatrixCreateTranslation(T, Tinv, negE);
    RiMatrixSetIdentity(rot);
    // Row vectors multiply from the left, so these columns yield the components along right, down
    // and normal. The transpose is the inverse only while the three are unit and perpendicular.
    for (int i = 0; i < 3; ++i) rot[i][0] = R[i], rot[i][1] = D[i], rot[i][2] = B[i];
    RiMatrixTranspose(rot, rotInv);
    RiMatrixMultiply(M, T, rot);
    RiMatrixMultiply(Minv, rotInv, Tinv);
    // Each further step goes on the right of M and its inverse on the left of Minv, which keeps
    // the two exact opposites.
    if (skewed) {
        RiMatrixMultiply(tmp, M, skew), RiMatrixAssign(M, tmp);
        RiMatrixMultiply(tmp, skewInv, Minv), RiMatrixAssign(Minv, tmp);
    }
    if (obliqueMade) {
        RiMatrixMultiply(tmp, M, obl), RiMatrixAssign(M, tmp);
        RiMatrixMultiply(tmp, oblInv, Minv), RiMatrixAssign(Minv, tmp);
    }
    if (perspective) {
        RtMatrix P, Pinv;
        RiMatrixSetIdentity(P);
        RiMatrixSetIdentity(Pinv);
        // w becomes 1 + z / nearD: 1 on the near plane, so sizes there are unchanged, and 0 at the
        // eye.
        P[2][3] = 1 / nearD;
        Pinv[2][3] = -1 / nearD;
        RiMatrixMultiply(tmp, M, P), RiMatrixAssign(M, tmp);
        RiMatrixMultiply(tmp, Pinv, Minv), RiMatrixAssign(Minv, tmp);
    }
    RtMatrix S, Sinv;
    RiMatrixSetZero(S);
    RiMatrixSetZero(Sinv);
    // The offset of 0.5 moves the window centre from 0 to the middle of the 0 to 1 screen range.
    S[0][0] = sx, S[1][1] = sy, S[2][2] = zs, S[3][0] = 0.5, S[3][1] = 0.5, S[3][3] = 1;
    Sinv[0][0] = 1 / sx, Sinv[1][1] = 1 / sy, Sinv[2][2] = 1 / zs, Sinv[3][0] = -0.5 / sx, Sinv[3][1] = -0.5 / sy,
    Sinv[3][3] = 1;
    RiMatrixMultiply(w2s, M, S);
    RiMatrixMultiply(s2w, Sinv, Minv);
    copy(centre, E);
    if (distance) *distance = dist;
    return flags;
}

// The from and to already in the record are inputs as well: they guide where the new ones go. A
// result of 1 can leave the record partly updated.
extern "C" RtNat32 RiViewDecomposeMatrices(RtViewEvaluation *e, RtPoint E, RtDouble *distance, RtDouble *window,
                                           RtVector down) {
    const RtMatrix &s2w = e->screenToWorld;
    RtNat32 flags = 0;
    double c[3], b[3], r[3];
    // Three corners of the near window and its centre; screen y grows downwards, so the step from
    // (0,0) to (0,1) gives down.
    if (!screenToWorld(s2w, 0, 0, 0, c) || !screenToWorld(s2w, 0, 1, 0, b) || !screenToWorld(s2w, 1, 0, 0, r) ||
        !screenToWorld(s2w, 0.5, 0.5, 0, E))
        return 1;
    double bc[3], rc[3];
    sub(b, c, bc);
    sub(r, c, rc);
    const double lb = length(bc), lr = length(rc);
    if (lb < 1e-300 || lr < 1e-300) return 1;
    copy(down, bc);
    normalise(down);
    set(e->up, -down[0], -down[1], -down[2]);
    copy(e->vpr, rc);
    normalise(e->vpr);
    cross(e->vpr, down, e->vpn);
    // The length of this cross product is the sine of the angle between the screen axes, so
    // anything but 1 means a skewed screen.
    const double ln = normalise(e->vpn);
    if (ln < 1e-300) return 1;
    if (std::fabs(ln - 1) >= (std::fabs(1 / ln) + 2) * 1e-10) flags |= 0x20000;
    e->aspect = lr / lb;
    const bool persp = std::fabs(s2w[3][3]) >= 1e-10 &&
                       (std::fabs(s2w[0][3]) >= 1e-10 || std::fabs(s2w[1][3]) >= 1e-10 || std::fabs(s2w[2][3]) >= 1e-10);
    e->perspective = persp;
    double F[3];
    bool useFar = !persp;
    // Taken before from is overwritten, so that the new target keeps its old distance from the
    // eye.
    const double prevDist = [&] {
        double d[3];
        sub(e->to, e->from, d);
        return length(d);
    }();
    if (persp) {
        if (std::fabs(s2w[2][3]) < 1e-300) return 1;
        // The eye is the image of the screen point at infinity in depth, (0, 0, 1, 0), which is
        // row 2 divided by its w.
        for (int i = 0; i < 3; ++i) e->from[i] = s2w[2][i] / s2w[2][3];
        double p0[3], p1[3];
        // Measures across the shorter side, matching the window size that RiViewBuildMatrices
        // takes.
        bool ok = e->aspect <= 1 ? screenToWorld(s2w, 0, 0.5, 0, p0) && screenToWorld(s2w, 1, 0.5, 0, p1)
                                 : screenToWorld(s2w, 0.5, 0, 0, p0) && screenToWorld(s2w, 0.5, 1, 0, p1);
        if (!ok) return 1;
        double d0[3], d1[3], w[3];
        sub(p0, e->from, d0);
        sub(p1, e->from, d1);
        sub(p1, p0, w);
        *window = length(w);
        e->angle = angleBetween(d0, d1);
        bool reported = false;
        auto report = [&](RtNat32 which) {
            RiDiagnosticBegin(RI_ERR_BAD_ARG, 1204, RI_MODULE_VIEW);
            RiDiagnosticNat32(which);
            RiDiagnosticEnd();
            reported = true;
        };
        if (std::fabs(s2w[0][3]) > std::fabs(s2w[3][3])) report(0);
        else if (std::fabs(s2w[1][3]) > std::fabs(s2w[3][3])) report(1);
        // The screen depth at which w vanishes, that is, infinity. Near 1 and far 5 give 1.25,
        // beyond 1, so the far plane is finite; an infinite far distance gives exactly 1 and
        // leaves useFar false.
        const double z = -s2w[3][3] / s2w[2][3];
        if (!(z > 0) && !reported) report(2);
        if (std::fabs(s2w[2][3]) < 1e-10 || (z > 1 && std::fabs(z - 1) >= (z + 2) * 1e-10)) useFar = true;
        if (useFar && !screenToWorld(s2w, 0.5, 0.5, 1, F)) return 1;
        sub(E, e->from, e->direction);
        if (normalise(e->direction) < 1e-300) return 1;
        addScaled(e->from, e->direction, prevDist, e->to);
    } else {
        if (!screenToWorld(s2w, 0.5, 0.5, 1, F)) return 1;
        *window = e->aspect > 1 ? lb : lr;
        e->angle = *window;
        sub(F, E, e->direction);
        if (normalise(e->direction) < 1e-300) return 1;
        // A point is on the view line when its distance from E equals the length of its projection
        // on the direction.
        auto onLine = [&](const double *p) {
            double d[3];
            sub(p, E, d);
            const double along = dot(d, e->direction);
            return vmath::near(length(d), std::fabs(along), 1e-10);
        };
        const bool fromOn = onLine(e->from), toOn = onLine(e->to);
        double ft[3];
        sub(e->to, e->from, ft);
        const double span = length(ft);
        // Both points already fit the line in the right order, so they stay. If just one is on it,
        // the other is rebuilt at the old span.
        if (fromOn && toOn && dot(ft, e->direction) >= 0) {
        } else if (toOn && !fromOn) {
            addScaled(e->to, e->direction, -span, e->from);
        } else if (fromOn && !toOn) {
            addScaled(e->from, e->direction, span, e->to);
        } else {
            // Neither point is usable, or they run backwards. With E at 0 and F at 10 along the
            // line, to becomes 5 and from -10.
            for (int i = 0; i < 3; ++i) e->to[i] = (E[i] + F[i]) / 2, e->from[i] = 2 * E[i] - F[i];
        }
    }
    double ef[3];
    sub(E, e->from, ef);
    e->nearDistance = dot(ef, e->vpn);
    const double lef = length(ef);
    // The straight distance to the window centre exceeds the distance along the normal only when
    // the view is oblique.
    if (std::fabs(lef - e->nearDistance) >= (std::fabs(e->nearDistance) + lef + 1) * 1e-10) flags |= 0x10000;
    if (useFar) {
        double ff[3];
        sub(F, e->from, ff);
        e->farDistance = dot(ff, e->vpn);
    } else {
        // Stands in for an infinite far plane: a near distance of 3 gives 3e10, and one of 0.5
        // gives 1e10.
        e->farDistance = e->nearDistance > 1 ? e->nearDistance * 1e10 : 1e10;
    }
    if (distance) *distance = lef;
    return flags;
}
