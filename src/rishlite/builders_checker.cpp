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
    const double ds = s1 - s0, dt = t1 - t0;
    double loS, hiS, widthS, loT, hiT, widthT;
    if (ds > 1e-6) {
        loS = RiRectWaveIntegration(s0, s1, 0.5);
        hiS = RiRectWaveIntegration(s0 - 0.5, s1 - 0.5, 0.5);
        widthS = ds;
    } else {
        loS = frac(s0) < 0.5 ? 1 : 0;
        hiS = 1 - loS;
        widthS = 1;
    }
    if (dt > 1e-6) {
        loT = RiRectWaveIntegration(t0, t1, 0.5);
        hiT = RiRectWaveIntegration(t0 - 0.5, t1 - 0.5, 0.5);
        widthT = dt;
    } else {
        loT = frac(t0) < 0.5 ? 1 : 0;
        hiT = 1 - loT;
        widthT = 1;
    }
    return (hiS * hiT + loS * loT) / (widthS * widthT);
}

} // extern "C"
