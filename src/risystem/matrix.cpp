// The kernel's 4x4 matrix operations in the row-vector convention (p' = p M,
// translation in the last row): assignment, products, determinant, inverse,
// transpose and the constructors of scales, translations, axis rotations,
// shears and mirrors.
//
// Every function computes into locals before writing its outputs, so a result
// may be one of the operands. Refusals set the outputs to identity and emit
// diagnostic 1206 with the function's name.

#include <math.h>
#include <string.h>

#include "quarn/rimatrix.h"
#include "quarn/risystem.h"

namespace {

constexpr RtInt32 DIAG_MATRIX_REFUSED = 1206;
constexpr double SHEAR_TOLERANCE = 1e-10;
constexpr double PI = 3.14159265358979323846;

typedef RtDouble Mat[4][4];

void report(const char *function, RtStatus status) {
    RiDiagnosticBegin(status, DIAG_MATRIX_REFUSED, RI_MODULE_SYSTEM);
    RiDiagnosticString(function);
    RiDiagnosticEnd();
}

RtStatus badArgument(const char *function) {
    report(function, RI_ERR_BAD_ARG);
    return RI_ERR_BAD_ARG;
}

void identity(RtMatrix m) {
    if (!m) return;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = i == j ? 1.0 : 0.0;
}

// Sets both outputs (either may be null) to identity and reports the refusal.
RtStatus refuse(const char *function, RtMatrix m, RtMatrix other) {
    identity(m);
    identity(other);
    report(function, RI_ERR_THREAD);
    return RI_ERR_THREAD;
}

void store(RtMatrix to, const Mat from) { memcpy(to, from, sizeof(Mat)); }

// Translation row of a matrix whose upper block is already in m so that the
// point c stays fixed: [3][j] = c_j - sum_i c_i m[i][j].
void fixPoint(Mat m, const RtPoint c) {
    for (int j = 0; j < 3; j++) m[3][j] = c[j] - (c[0] * m[0][j] + c[1] * m[1][j] + c[2] * m[2][j]);
}

} // namespace

extern "C" {

RtStatus RiMatrixSetZero(RtMatrix m) {
    if (!m) return badArgument("RiMatrixSetZero");
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = 0.0;
    return RI_OK;
}

RtStatus RiMatrixSetIdentity(RtMatrix m) {
    if (!m) return badArgument("RiMatrixSetIdentity");
    identity(m);
    return RI_OK;
}

RtStatus RiMatrixAssign(RtMatrix to, const RtMatrix from) {
    if (!to || !from) return badArgument("RiMatrixAssign");
    memmove(to, from, sizeof(Mat));
    return RI_OK;
}

RtStatus RiMatrixMultiply(RtMatrix result, const RtMatrix a, const RtMatrix b) {
    if (!result || !a || !b) return badArgument("RiMatrixMultiply");
    Mat r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    store(result, r);
    return RI_OK;
}

// Expansion along the first row; the 3x3 cofactors are built from the 2x2
// minors of the last two rows.
RtDouble RiMatrixDeterminant(const RtMatrix m) {
    if (!m) {
        badArgument("RiMatrixDeterminant");
        return 0.0;
    }
    const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    return m[0][0] * (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) -
           m[0][1] * (m[1][0] * c5 - m[1][2] * c2 + m[1][3] * c1) +
           m[0][2] * (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) -
           m[0][3] * (m[1][0] * c3 - m[1][1] * c1 + m[1][2] * c0);
}

// result = adjugate(m) x (1 / determinant). The cofactors come from the 2x2
// minors of the first two rows (s) and of the last two rows (c).
RtStatus RiMatrixInverse(const RtMatrix m, RtDouble determinant, RtMatrix result) {
    if (!m || !result) return badArgument("RiMatrixInverse");
    const double k = 1.0 / determinant;
    // Zero and NaN have no inverse; a determinant so small (or large) that its
    // reciprocal is not finite would give infinities (or an all-zero matrix).
    if (determinant == 0.0 || !isfinite(determinant) || !isfinite(k))
        return refuse("RiMatrixInverse", result, nullptr);
    const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    const double s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    const double s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    const double s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    Mat r;
    r[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * k;
    r[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * k;
    r[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * k;
    r[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * k;
    r[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * k;
    r[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * k;
    r[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * k;
    r[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * k;
    r[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * k;
    r[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * k;
    r[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * k;
    r[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * k;
    r[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * k;
    r[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * k;
    r[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * k;
    r[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * k;
    store(result, r);
    return RI_OK;
}

RtStatus RiMatrixTranspose(const RtMatrix m, RtMatrix result) {
    if (!m || !result) return badArgument("RiMatrixTranspose");
    Mat r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r[i][j] = m[j][i];
    store(result, r);
    return RI_OK;
}

RtStatus RiMatrixCreateScale(RtMatrix m, RtMatrix inverse, const RtPoint centre, RtDouble sx, RtDouble sy,
                             RtDouble sz) {
    if (!m) return badArgument("RiMatrixCreateScale");
    const double s[3] = {sx, sy, sz};
    double inv[3];
    for (int i = 0; i < 3; i++) {
        inv[i] = 1.0 / s[i];
        // Zero and NaN have no inverse; an infinite factor (or one whose
        // reciprocal overflows) would give a matrix and inverse that do not
        // undo each other.
        if (s[i] == 0.0 || !isfinite(s[i]) || !isfinite(inv[i])) return refuse("RiMatrixCreateScale", m, inverse);
    }
    Mat r, ri;
    identity(r);
    identity(ri);
    for (int i = 0; i < 3; i++) {
        r[i][i] = s[i];
        ri[i][i] = inv[i];
    }
    if (centre) {
        for (int j = 0; j < 3; j++) {
            r[3][j] = (1.0 - s[j]) * centre[j];
            ri[3][j] = -inv[j] * r[3][j];
        }
    }
    store(m, r);
    if (inverse) store(inverse, ri);
    return RI_OK;
}

RtStatus RiMatrixCreateTranslation(RtMatrix m, RtMatrix inverse, const RtVector t) {
    if (!m || !t) return badArgument("RiMatrixCreateTranslation");
    Mat r, ri;
    identity(r);
    identity(ri);
    for (int j = 0; j < 3; j++) {
        r[3][j] = t[j];
        ri[3][j] = -t[j];
    }
    store(m, r);
    if (inverse) store(inverse, ri);
    return RI_OK;
}

RtStatus RiMatrixCreateAxisRotation(RtMatrix m, RtMatrix inverse, const RtPoint centre, const RtVector axis,
                                    RtDouble angle) {
    if (!m || !axis) return badArgument("RiMatrixCreateAxisRotation");
    const double c = cos(angle), s = sin(angle), t = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    Mat r, ri;
    identity(r);
    r[0][0] = x * x * t + c;
    r[0][1] = x * y * t + z * s;
    r[0][2] = x * z * t - y * s;
    r[1][0] = x * y * t - z * s;
    r[1][1] = y * y * t + c;
    r[1][2] = y * z * t + x * s;
    r[2][0] = x * z * t + y * s;
    r[2][1] = y * z * t - x * s;
    r[2][2] = z * z * t + c;
    identity(ri);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) ri[i][j] = r[j][i];
    if (centre) {
        fixPoint(r, centre);
        fixPoint(ri, centre);
    }
    store(m, r);
    if (inverse) store(inverse, ri);
    return RI_OK;
}

// m = I + k w b^T in the upper block, so p' = p + k (p . w) b; the inverse is
// I - k w b^T (w is perpendicular to b).
RtStatus RiMatrixCreateShear(RtMatrix m, RtMatrix inverse, const RtVector a, const RtVector b, RtDouble angle) {
    if (!m || !a || !b) return badArgument("RiMatrixCreateShear");
    const char *const name = "RiMatrixCreateShear";
    const double tol = SHEAR_TOLERANCE;
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    // a must not point against b.
    if (!(d >= -1.0) || !(fabs(d + 1.0) >= (fabs(d) + 2.0) * tol)) return refuse(name, m, inverse);
    const double phi = acos(d);
    // The angle must stay strictly between phi - pi and phi.
    if (angle < 0.0) {
        if (!(angle >= phi - PI) || !(fabs(angle - (phi - PI)) >= (fabs(phi - PI) + fabs(angle) + 1.0) * tol))
            return refuse(name, m, inverse);
    } else {
        if (!(angle <= phi) || !(fabs(angle - phi) >= (fabs(phi) + fabs(angle) + 1.0) * tol))
            return refuse(name, m, inverse);
    }
    double w[3], k;
    if (fabs(d) >= tol) {
        // w = b x (a x b), normalised: the part of a perpendicular to b.
        const double ab[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        w[0] = b[1] * ab[2] - b[2] * ab[1];
        w[1] = b[2] * ab[0] - b[0] * ab[2];
        w[2] = b[0] * ab[1] - b[1] * ab[0];
        const double len = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // a parallel to b leaves no direction to shear along.
        if (!(len >= tol)) return refuse(name, m, inverse);
        for (double &v : w) v /= len;
        k = sin(angle) / ((w[0] * a[0] + w[1] * a[1] + w[2] * a[2]) * sin(phi - angle));
    } else {
        w[0] = a[0];
        w[1] = a[1];
        w[2] = a[2];
        k = tan(angle);
    }
    if (!isfinite(k) || !isfinite(w[0]) || !isfinite(w[1]) || !isfinite(w[2])) return refuse(name, m, inverse);
    Mat r, ri;
    identity(r);
    identity(ri);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            r[i][j] += k * w[i] * b[j];
            ri[i][j] -= k * w[i] * b[j];
        }
    store(m, r);
    if (inverse) store(inverse, ri);
    return RI_OK;
}

RtStatus RiMatrixCreateMirror(RtMatrix m, RtMatrix copy, const RtPoint point, const RtVector normal) {
    if (!m || !point || !normal) return badArgument("RiMatrixCreateMirror");
    const double pn = point[0] * normal[0] + point[1] * normal[1] + point[2] * normal[2];
    Mat r;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) r[i][j] = (i == j ? 1.0 : 0.0) - 2.0 * normal[i] * normal[j];
        r[i][3] = 0.0;
        r[3][i] = 2.0 * pn * normal[i];
    }
    r[3][3] = 1.0;
    store(m, r);
    if (copy) store(copy, r);
    return RI_OK;
}

RtStatus RiMatrixMultiplyDoubleHPoint(RtHPoint result, const RtHPoint point, const RtMatrix m) {
    if (!result || !point || !m) return badArgument("RiMatrixMultiplyDoubleHPoint");
    double r[4];
    for (int j = 0; j < 4; j++)
        r[j] = point[0] * m[0][j] + point[1] * m[1][j] + point[2] * m[2][j] + point[3] * m[3][j];
    memcpy(result, r, sizeof r);
    return RI_OK;
}

} // extern "C"
