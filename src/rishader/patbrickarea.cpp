// patbrickarea.cpp - the brick pattern averaged over the footprint of the
// current sample: the exact mortar share from wave integrals of the joints,
// the footprint's brick blended with its nearest neighbour, the fade to the
// wall's average colour and the hand-over to the point sample.
#include <cmath>
#include <cstring>

#include "quarn/rinoise.h"
#include "quarn/ripattern.h"
#include "quarn/ritexmisc.h"
#include "rishader/shadint.h"

void shBrickColour(const ShBrickData *d, double u, double v, double colour[3]);

namespace {

double frac(double x) { return x - std::floor(x); }
double modPositive(double x, double m) {
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}
double wave(double a, double b, double w) { return RiRectWaveIntegration(a, b, w); }

bool flemish(const ShBrickData *d) { return d->bond == 3 || d->bond == 6; }

// Head joints of a stretcher course over [a0, a1] (already shifted by half
// a joint); a point when the box has no width.
double stretcherJoints(const ShBrickData *d, double a0, double a1, bool point) {
    if (flemish(d)) {
        const double j = d->jF, b = 1 - d->q;
        if (point) return frac(a0) < j || frac(a0 + b) < j ? 1 : 0;
        return wave(a0, a1, j) + wave(a0 + b, a1 + b, j);
    }
    if (point) return frac(a0) < d->jU ? 1 : 0;
    return wave(a0, a1, d->jU);
}

// Head joints of a header course over [U0, U1], in stretcher units.
double headerJoints(const ShBrickData *d, double U0, double U1, bool point) {
    const double r = d->P1 / d->P3, h = 0.5 + d->jH / 2;
    if (point) return frac(U0 * r + h) < d->jH ? 1 : 0;
    return wave(U0 * r + h, U1 * r + h, d->jH) / r;
}

void blend(double *to, const double *from, double by, const double *towards) {
    for (int i = 0; i < 3; ++i) to[i] = from[i] + by * (towards[i] - from[i]);
}

// The edge test of the footprint centre against its own brick: the share
// that stays in the brick and, below 1, a point in the neighbour it reaches.
double edgeTest(const ShBrickData *d, double Uc, double Vc, double dU, double dV, double *nU, double *nV) {
    double x = modPositive(Vc, 2);
    const bool odd = x >= 1;
    if (odd && x > 1) x -= 1;
    const double r = d->P1 / d->P3;
    double fu = frac(odd ? Uc - d->shift : Uc), across = Uc;
    const bool headerCourse = (d->bond == 2 && modPositive(Vc, 5) >= 4) || (d->bond == 4 && odd);
    if (headerCourse) {
        fu = frac(Uc * r - 0.5);
        dU *= r;
        across = Uc * r;
    } else if (flemish(d)) {
        const double unit = d->P1 + d->P3;
        if (fu <= d->q) {
            fu *= unit / d->P1;
            dU *= unit / d->P1;
        } else {
            fu = (fu - d->q) * unit / d->P3;
            dU *= unit / d->P3;
        }
    }
    const double hu = dU / 2, hv = dV / 2;
    double e = 1, step = 0;
    bool up = false;
    if (x < hv) e = (hv + x) / dV, step = -e, up = true;
    if (1 - hv < x && (1 - x + hv) / dV < e) e = (1 - x + hv) / dV, step = e, up = true;
    if (fu < hu && (hu + fu) / dU < e) e = (hu + fu) / dU, step = -e, up = false;
    if (1 - hu < fu && (1 - fu + hu) / dU < e) e = (1 - fu + hu) / dU, step = e, up = false;
    *nU = up ? across : across + step;
    *nV = up ? Vc + step : Vc;
    return e;
}

} // namespace

RtDouble shBrickMortarCoverage(const ShBrickData *d, RtDouble U0, RtDouble U1, RtDouble V0, RtDouble V1) {
    const double dU = U1 - U0, dV = V1 - V0, jV = d->jV;
    const double jA = flemish(d) ? d->jF : d->jU;
    const double a0 = U0 + jA / 2, a1 = U1 + jA / 2, b0 = V0 + jV / 2, b1 = V1 + jV / 2;
    double H, bed = 0, even = 0, headers = 0;
    if (dV > 1e-6) {
        H = dV;
        bed = wave(b0, b1, jV);
        even = 2 * wave((b0 - jV) / 2, (b1 - jV) / 2, (1 - jV) / 2);
        if (d->bond == 2) {
            // Course 4 of every five is a header course: take its brick
            // height out of the even courses and count it, with course 9,
            // as header height.
            even -= 10 * wave(0.1 * (b0 - jV) + 0.6, 0.1 * (b1 - jV) + 0.6, 0.1 * (1 - jV));
            headers = 5 * wave(0.2 * (b0 - jV) + 0.2, 0.2 * (b1 - jV) + 0.2, 0.2 * (1 - jV));
        }
    } else {
        H = 1;
        if (frac(b0) < jV) bed = 1;
        else if (d->bond != 2) even = modPositive(b0, 2) < 1 ? 1 : 0;
        else if (modPositive(b0, 10) >= 9) headers = 1;
        else if (modPositive(b0, 2) >= 1) even = 0;
        else if (modPositive(b0, 5) >= 4) headers = 1;
        else even = 1;
    }
    const double odd = std::fmin(H, std::fmax(0.0, H - bed - even - headers));
    const bool point = !(dU > 1e-6);
    const double W = point ? 1 : dU;
    const double je = even > 0 ? stretcherJoints(d, a0, a1, point) : 0;
    double jo = 0;
    if (odd > 0) {
        jo = d->bond == 4 ? headerJoints(d, U0, U1, point)
                          : stretcherJoints(d, a0 + d->shift, a1 + d->shift, point);
    }
    const double jh = headers > 0 ? headerJoints(d, U0, U1, point) : 0;
    return (bed * W + je * even + jo * odd + jh * headers) / (H * W);
}

RtStatus shBrickSampleArea(void *data, RtDouble *) {
    auto *d = static_cast<const ShBrickData *>(data);
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!d) return RI_PATTERN_REFUSED;
    if (!g || d->bond == 0) return 0;
    double *Co = g->Co;
    double range[4];
    if (RiShadingSTRange(range) != 0) {
        shBrickPointAt(d, g->s, g->t, Co);
        return 0;
    }
    const double su = flemish(d) ? d->invP13 : d->invP1;
    double U0 = range[0] * su, U1 = range[1] * su, V0 = range[2] * d->invP2, V1 = range[3] * d->invP2;
    double dU = U1 - U0, dV = V1 - V0, Uc = (U0 + U1) / 2, Vc = (V0 + V1) / 2;
    // The point sample's wobble, in course units up the wall (two courses
    // to its unit), so that both samples put every joint in one place.
    const double w = (RiNoise2(d->frequency * Uc, d->frequency * Vc * 0.5) - 0.5) * d->amplitude;
    U0 += w, U1 += w, Uc += w;
    V0 += 2 * w, V1 += 2 * w, Vc += 2 * w;
    const auto around = [](double &lo, double &hi, double &width, double centre) {
        lo = centre - width / 2;
        hi = centre + width / 2;
    };
    if (dU > 0.15) dU = 4 * dU - 0.44999999999999996, around(U0, U1, dU, Uc);
    if (dV > 0.15) dV = 4 * dV - 0.44999999999999996, around(V0, V1, dV, Vc);
    const double m = std::fmax(dU, dV);
    if (m < d->high) shBrickPointAt(d, g->s, g->t, Co);
    if (m <= d->low) return 0;

    if (dU < d->minU) dU = d->minU, around(U0, U1, dU, Uc);
    if (dV < d->minV) dV = d->minV, around(V0, V1, dV, Vc);
    double area[3];
    const double c = shBrickMortarCoverage(d, U0, U1, V0, V1);
    if (c >= 1) {
        std::memcpy(area, d->mortar, sizeof area);
    } else {
        double B[3];
        if (m >= 7.5) {
            std::memcpy(B, d->average, sizeof B);
        } else {
            shBrickColour(d, Uc, Vc / 2, B);
            double nU, nV;
            const double e = edgeTest(d, Uc, Vc, dU, dV, &nU, &nV);
            if (e < 1) {
                double Bn[3];
                shBrickColour(d, nU, nV / 2, Bn);
                blend(B, Bn, e, B);
            }
            blend(B, B, (m - d->low) * d->ra, d->average);
        }
        blend(area, B, c, d->mortar);
    }
    if (m >= d->high) std::memcpy(Co, area, sizeof area);
    else blend(Co, Co, (m - d->low) * d->rb, area);
    return 0;
}
