// curvature.cpp - Gaussian, mean and principal curvatures of a surface at a
// parameter point from its fundamental forms, with an average over nearby
// points where the first fundamental form degenerates (poles).
#include <algorithm>
#include <cmath>

#include "rifacet/facetint.h"

namespace {

// Computes surface curvatures in three stages. RiFacetCurvatureFromDerivs applies the closed
// formulas and returns 0 without writing when the first form is degenerate. RiFacetCurvature then
// averages the results at the corners of a box that grows around the point, and if that gives
// nothing it writes signed 1e20 values and returns NO_ANSWER. Results pass through put, which
// writes only what the flags request and the caller has room for.
constexpr RtStatus NO_ANSWER = 0x40000022u;
constexpr double EPS = 1e-10;

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// E, F, G are the first fundamental form, L, M, N the second, and D is the determinant E*G - F*F.
struct Forms {
    double E, F, G, D, L, M, N;
};

// The normal must have unit length, since L, M and N scale with it.
Forms formsOf(const double n[3], const double Su[3], const double Sv[3], const double Suu[3], const double Suv[3],
              const double Svv[3]) {
    Forms f;
    f.E = dot(Su, Su);
    f.F = dot(Su, Sv);
    f.G = dot(Sv, Sv);
    f.D = f.E * f.G - f.F * f.F;
    f.L = dot(n, Suu);
    f.M = dot(n, Suv);
    f.N = dot(n, Svv);
    return f;
}

void put(double *out, double value, RtNat32 flags, RtNat32 bit) {
    if ((flags & bit) && out) *out = value;
}


// 1e20 stands for infinity; values within EPS of zero count as flat, so noise does not pick a
// sign.
double signedInfinite(double x) {
    if (std::fabs(x) < EPS) return 0.0;
    return x > 0 ? 1e20 : -1e20;
}

} // namespace

extern "C" {

RtInt32 RiFacetCurvatureFromDerivs(const RtDouble n[3], const RtDouble Su[3], const RtDouble Sv[3],
                                   const RtDouble Suu[3], const RtDouble Suv[3], const RtDouble Svv[3], RtNat32 flags,
                                   RtDouble *K, RtDouble *H, RtDouble *sum, RtDouble *k1, RtDouble *k2) {
    Forms f = formsOf(n, Su, Sv, Suu, Suv, Svv);
    // D vanishes when Su and Sv are parallel or one is zero. The limit is absolute: perpendicular
    // derivatives of length 0.001 give D = 1e-12 and count as degenerate too.
    if (std::fabs(f.D) < EPS) return 0;
    double k = (f.L * f.N - f.M * f.M) / f.D;
    double T = (f.L * f.G + f.N * f.E - 2.0 * f.M * f.F) / f.D;
    // T^2 - 4K = (k1 - k2)^2 is never negative; rounding makes it slightly
    // so at umbilics (all of a sphere), where the root must be 0.
    double s = std::sqrt(std::max(0.0, T * T - 4.0 * k));
    put(K, k, flags, RI_FACET_CURV_GAUSSIAN);
    put(H, T / 2.0, flags, RI_FACET_CURV_MEAN);
    // This is |k1| + |k2|. With equal signs it is |T|; with opposite signs it is the difference s.
    // For k1 = -1 and k2 = 3, K is -3, T is 2 and s is sqrt(4 + 12) = 4.
    put(sum, (k > 0 || std::fabs(k) < EPS) ? std::fabs(T) : s, flags, RI_FACET_CURV_ABSOLUTE);
    put(k1, (T - s) / 2.0, flags, RI_FACET_CURV_MINIMUM);
    put(k2, (T + s) / 2.0, flags, RI_FACET_CURV_MAXIMUM);
    return 1;
}

RtStatus RiFacetCurvature(RtFacetCell *cell, const RtDouble uv[2], const RtDouble n[3], const RtDouble Su[3],
                          const RtDouble Sv[3], const RtDouble Suu[3], const RtDouble Suv[3], const RtDouble Svv[3],
                          RtNat32 flags, RtDouble *K, RtDouble *H, RtDouble *sum, RtDouble *k1, RtDouble *k2) {
    if (RiFacetCurvatureFromDerivs(n, Su, Sv, Suu, Suv, Svv, flags, K, H, sum, k1, k2)) return 0;

    RtSurfaceEvaluator *e = cell ? cell->surface : nullptr;
    if (e && e->methods && e->methods->derivs2) {
        const double u0 = cell->u0, u1 = cell->u1, v0 = cell->v0, v1 = cell->v1;
        const double du = 0.01 * (u1 - u0), dv = 0.01 * (v1 - v0);
        // Starts as the point itself and widens by 1 % of the domain per pass, so the nearest
        // usable corners win.
        double box[4] = {uv[0], uv[0], uv[1], uv[1]};
        const double bounds[4] = {u0, u1, v0, v1};
        for (;;) {
            if (box[0] <= u0 && box[1] >= u1 && box[2] <= v0 && box[3] >= v1) break;
            box[0] = std::max(u0, box[0] - du);
            box[1] = std::min(u1, box[1] + du);
            box[2] = std::max(v0, box[2] - dv);
            box[3] = std::min(v1, box[3] + dv);
            double accK = 0, accH = 0, accS = 0, acc1 = 0, acc2 = 0;
            int counted = 0, failed = 0;
            for (int c = 0; c < 4; ++c) {
                // The low bit of c picks the u side and the high bit the v side: c = 2 gives
                // (box[0], box[3]).
                double q[2] = {box[c & 1], box[2 + (c >> 1)]};
                double P[3], Pu[3], Pv[3], Puu[3], Puv[3], Pvv[3], N[3];
                if (e->methods->derivs2(e, q, P, Pu, Pv, Puu, Puv, Pvv) != 0 ||
                    RiSurfaceNormalFromDerivs(e, q, bounds, Pu, Pv, N) != 0) {
                    ++failed;
                    continue;
                }
                double cK = 0, cH = 0, cS = 0, c1 = 0, c2 = 0;
                if (RiFacetCurvatureFromDerivs(N, Pu, Pv, Puu, Puv, Pvv, 0x1Fu, &cK, &cH, &cS, &c1, &c2)) {
                    accK += cK;
                    accH += cH;
                    accS += cS;
                    acc1 += c1;
                    acc2 += c2;
                    ++counted;
                }
            }
            // Only usable corners enter the average, and one is enough to end the search.
            if (counted) {
                put(K, accK / counted, flags, RI_FACET_CURV_GAUSSIAN);
                put(H, accH / counted, flags, RI_FACET_CURV_MEAN);
                put(sum, accS / counted, flags, RI_FACET_CURV_ABSOLUTE);
                put(k1, acc1 / counted, flags, RI_FACET_CURV_MINIMUM);
                put(k2, acc2 / counted, flags, RI_FACET_CURV_MAXIMUM);
                return 0;
            }
            // Stops only when no corner could be evaluated; corners that evaluate but are
            // degenerate let the box grow further.
            if (failed == 4) break;
        }
    }

    // No usable point: infinite curvature by sign, from the point's data.
    Forms f = formsOf(n, Su, Sv, Suu, Suv, Svv);
    // D is too small to divide by, so the bare numerators supply just the signs.
    double kk = f.L * f.N - f.M * f.M;
    double T = f.L * f.G + f.N * f.E - 2.0 * f.M * f.F;
    double s = std::sqrt(std::max(0.0, T * T - 4.0 * kk));
    put(K, signedInfinite(kk), flags, RI_FACET_CURV_GAUSSIAN);
    put(H, signedInfinite(T), flags, RI_FACET_CURV_MEAN);
    put(sum, (kk >= -EPS && std::fabs(T) < EPS) ? 0.0 : 1e20, flags, RI_FACET_CURV_ABSOLUTE);
    put(k1, signedInfinite(T - s), flags, RI_FACET_CURV_MINIMUM);
    put(k2, signedInfinite(T + s), flags, RI_FACET_CURV_MAXIMUM);
    // The outputs have been written even though the status reports no answer.
    return NO_ANSWER;
}

} // extern "C"
