// builders_checker.cpp - the checker of the wrapped checker shaders: a point
// evaluation with edges smoothed over a fuzz width, and the exact
// box-filtered coverage of a footprint.
#include <cmath>

#include "quarn/rishadexec.h"
#include "quarn/rishlite.h"

namespace {

// The fractional part folded into [0, 1): negative values count from the
// period below (frac(-0.25) = 0.75).
double frac(double x) {
    double f = std::fmod(x, 1.0);
    if (f < 0) f += 1.0;
    return f;
}

// One axis of a footprint from a0 to a1: how much of it lies in the low and
// in the high halves of the checks, and the width they are measured over. A
// footprint narrower than 1e-6 counts as the point a0, over width 1.
void axisCoverage(double a0, double a1, double &lo, double &hi, double &width) {
    const double d = a1 - a0;
    if (d > 1e-6) {
        lo = RiRectWaveIntegration(a0, a1, 0.5);
        hi = RiRectWaveIntegration(a0 - 0.5, a1 - 0.5, 0.5);
        width = d;
    } else {
        lo = frac(a0) < 0.5 ? 1 : 0;
        hi = 1 - lo;
        width = 1;
    }
}

// Distance from the position to the nearest check edge, in check widths.
double edgeDistance(double e) {
    double u = 2 * e;
    if (u > 1) u -= 1;
    if (u > 0.5) u = 1 - u;
    return u;
}

} // namespace

extern "C" {

RtDouble RiCheckerFilterPoint(RtDouble s, RtDouble t, RtDouble frequency, RtDouble fuzz) {
    const double e = frac(s * frequency), f = frac(t * frequency);
    const double u = edgeDistance(e), v = edgeDistance(f);
    auto S = [fuzz](double x) { return RiSmoothStep(-fuzz, fuzz, x); };
    double g;
    if (u <= fuzz && v <= fuzz) g = 0.5 + (0.5 - S(v)) * (1 - 2 * S(u));
    else if (u <= fuzz) g = S(u);
    else if (v <= fuzz) g = S(v);
    else g = 1;
    return ((e > 0.5) == (f > 0.5)) ? 1 - g : g;
}

RtDouble RiCheckerFilterArea(RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1) {
    double loS, hiS, widthS, loT, hiT, widthT;
    axisCoverage(s0, s1, loS, hiS, widthS);
    axisCoverage(t0, t1, loT, hiT, widthT);
    return (hiS * hiT + loS * loT) / (widthS * widthT);
}

} // extern "C"
