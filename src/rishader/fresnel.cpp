// fresnel.cpp - mirror reflection and the three Fresnel reflectances that
// the reflectance terms use: dielectric, conductor (complex index per
// colour channel) and the coefficient from wave impedances.
#include <cmath>

#include "rishader/shadint.h"

namespace {

// The impedance of the space outside a surface, as the coefficient uses it
// when the viewer is on the side of the normal.
constexpr RtDouble OUTER_IMPEDANCE_FRONT = 376.70001220703125;
// The front value is 376.7 rounded to single precision and this one is the double, so the two
// sides differ by about 0.000012.
constexpr RtDouble OUTER_IMPEDANCE_BACK = 376.7;

RtDouble dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

extern "C" {

void RiReflect(RtDouble out[3], const RtDouble incident[3], const RtDouble normal[3]) {
    if (!out || !incident || !normal) return;
    // The normal must have unit length, since nothing here scales it. All three components are
    // worked out before the first is stored, so out may be the same array as incident or normal.
    const RtDouble d = 2 * dot(incident, normal);
    const RtDouble r[3] = {incident[0] - d * normal[0], incident[1] - d * normal[1], incident[2] - d * normal[2]};
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// Returns 1 when a transmitted ray exists and 0 on total reflection, where the reflectance is 1
// and transmitted is left unwritten. Both directions are optional, and incident and normal must be
// unit vectors.
RtInt32 RiFresnelSolidReflectCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble index, const RtDouble incident[3], const RtDouble normal[3]) {
    if (!reflectance || !incident || !normal) return 0;
    RtDouble b = dot(incident, normal);
    // This is stored before incident is read again for the transmitted ray, so reflected must not
    // share its array.
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = incident[i] - 2 * b * normal[i];
    // A positive product means that the ray runs along the normal, out of the solid. Then q is the
    // inverted index and p the index itself: for 1.5, q is 0.667 and p is 1.5, and on entering
    // they swap.
    const bool leaving = b > 0;
    RtDouble q, p;
    if (leaving) {
        q = index != 0 ? 1 / index : 0;
        p = index;
    } else {
        b = -b;
        q = index;
        p = index != 0 ? 1 / index : 0;
    }
    // Negative beyond the critical angle. Leaving index 1.5 at 60 degrees gives 0.444 - 1 + 0.25 =
    // -0.306, so everything is reflected.
    const RtDouble e = q * q - 1 + b * b;
    if (e < 0) {
        *reflectance = 1.0;
        return 0;
    }
    const RtDouble g = std::sqrt(e);
    if (transmitted) {
        // The sign of m keeps the ray going through the surface on either side. The bracketed
        // vector below has length q for unit input, and p brings it back to 1.
        const RtDouble m = leaving ? g - b : b - g;
        for (int i = 0; i < 3; ++i) transmitted[i] = p * (incident[i] + m * normal[i]);
    }
    const RtDouble sum = g + b;
    if (sum == 0) {
        *reflectance = 1.0;
        return 1;
    }
    // Head on into index 1.5, b is 1 and g is 1.5, so r is 0.2, t is 1 and the reflectance is
    // 0.04.
    const RtDouble r = (g - b) / sum;
    const RtDouble num = b * sum - 1, den = b * (g - b) + 1;
    const RtDouble t = den != 0 ? num / den : 0;
    *reflectance = 0.5 * r * r * (1 + t * t);
    return 1;
}

void RiFresnelReflectCompute(RtDouble colour[3], RtDouble reflected[3], const RtDouble index[3],
                             const RtDouble extinction[3], const RtDouble incident[3], const RtDouble normal[3]) {
    if (!colour || !index || !extinction || !incident || !normal) return;
    RtDouble c = dot(incident, normal);
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = incident[i] - 2 * c * normal[i];
    // The mirror direction needed the signed cosine; the reflectance is the same from both sides.
    c = std::fabs(c);
    const RtDouble sigma = 1 - c * c;
    for (int i = 0; i < 3; ++i) {
        const RtDouble n = index[i], k = extinction[i];
        const RtDouble v = -2 * n * k, u = n * n - k * k - sigma;
        // a and beta are the real and imaginary parts of the square root of (n - ik) squared less
        // sigma, and A is the square of a. A is zero when v is zero and u is not positive; the
        // root is then purely imaginary, and dividing by a must be avoided.
        const RtDouble A = (std::sqrt(v * v + u * u) + u) / 2;
        RtDouble a, beta;
        if (A > 0) {
            a = std::sqrt(A);
            beta = (v / 2) / a;
        } else {
            a = A;
            beta = std::sqrt(u < 0 ? -u : 0);
        }
        const RtDouble bc = beta * c;
        const RtDouble lowF1 = (a + c) * (a + c) + beta * beta;
        const RtDouble f1 = lowF1 != 0 ? 0.5 * ((a - c) * (a - c) + beta * beta) / lowF1 : 0;
        const RtDouble up = bc * bc + (c * (a + c) - 1) * (c * (a + c) - 1);
        const RtDouble low = bc * bc + (c * (a - c) + 1) * (c * (a - c) + 1);
        // With index 1.5, no extinction and c = 1, f1 is 0.02 and up equals low, giving 0.04 as in
        // the dielectric case.
        colour[i] = f1 + (low != 0 ? f1 * up / low : 0);
    }
}

RtInt32 RiFresnelReflectCoeffCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble index, RtDouble impedance, RtDouble *first, RtDouble *second) {
    if (!reflectance) return 0;
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g || !g->N) {
        *reflectance = 1.0;
        return 0;
    }
    // N points into the shading globals, so the scaling below changes the normal that later
    // shading reads.
    RtDouble *N = g->N;
    RtDouble V[3] = {-g->unitI[0], -g->unitI[1], -g->unitI[2]};
    const RtDouble lv = std::sqrt(dot(V, V));
    if (lv > 0)
        for (RtDouble &x : V) x /= lv;
    RtDouble c = dot(V, N);
    const RtDouble ln = std::sqrt(dot(N, N));
    if (ln > 0)
        for (int i = 0; i < 3; ++i) N[i] /= ln;
    if (reflected)
        for (int i = 0; i < 3; ++i) reflected[i] = 2 * c * N[i] - V[i];
    RtDouble w, e, D[3], z1, z2;
    if (c >= 0) {
        w = index != 0 ? 1 / index : 0;
        e = index;
        for (int i = 0; i < 3; ++i) D[i] = -N[i];
        z1 = OUTER_IMPEDANCE_FRONT;
        z2 = impedance;
    } else {
        c = -c;
        w = index;
        e = index != 0 ? 1 / index : 0;
        for (int i = 0; i < 3; ++i) D[i] = N[i];
        z1 = impedance;
        z2 = OUTER_IMPEDANCE_BACK;
        if (first && second) {
            *first = *second;
            *second = 0;
        }
    }
    // G is the squared sine of the refracted angle by Snell's law. From behind with index 1.5 and
    // c = 0.5, G is 1.6875 and H is negative, which is total reflection.
    const RtDouble G = (1 - c * c) * w * w, H = 1 - G;
    if (H < 0 || H > 1) {
        *reflectance = 1.0;
        return 0;
    }
    const RtDouble ct = std::sqrt(H);
    if (transmitted)
        for (int i = 0; i < 3; ++i) transmitted[i] = ct * e * D[i] + g->unitI[i];
    // Head on with z1 = 376.7 and z2 half of it, both ratios are -1/3 and the reflectance is 1/9.
    const RtDouble sDen = ct * z2 + c * z1, pDen = c * z2 + ct * z1;
    const RtDouble rs = sDen != 0 ? (ct * z2 - c * z1) / sDen : 1;
    const RtDouble rp = pDen != 0 ? (c * z2 - ct * z1) / pDen : 1;
    *reflectance = (rs * rs + rp * rp) / 2;
    return 1;
}

} // extern "C"
