// pattilearea.cpp - the tile pattern over the footprint of the current
// sample: the joint share of the footprint, the share left in the centre's
// tile with a point in its neighbour, and the blend of detail, area colour
// and average colour by footprint size.
#include <cmath>
#include <cstring>

#include "quarn/ripattern.h"
#include "quarn/ritexmisc.h"
#include "rishader/shadint.h"

namespace {

// Shape floor and fraction: an exact negative integer counts as the end of
// the unit below.
double fl(double x) {
    const double f = std::floor(x);
    return (x < 0 && f == x) ? f - 1 : f;
}
double fm(double x) { return x - fl(x); }
// Plain fraction for the splitting of the joint coverage.
double frac(double x) { return x - std::floor(x); }
double mod2(double x) {
    double g = std::fmod(x, 2);
    return g < 0 ? g + 2 : g;
}
double R(double a, double b, double w) { return RiRectWaveIntegration(a, b, w); }

// Height in the course and position across for layouts 0 to 3.
void inCourse(double cx, double cy, double *x, double *g) {
    *g = mod2(cy);
    double X = cx;
    if (*g >= 1) {
        if (*g > 1) *g -= 1;
        X = cx - 0.5;
    }
    *x = fm(X);
}

double fraction0(double cx, double cy, double wx, double wy, double, const ShTileData *, double *xn, double *yn) {
    double x, g, d;
    RtInt32 turn;
    inCourse(cx, cy, &x, &g);
    const double best = shTileNearestEdge(x, g, wx, wy, &turn, &d);
    if (best < 1) {
        *xn = turn ? cx : cx + d;
        *yn = turn ? cy + d : cy;
    }
    return best;
}

double fraction1(double cx, double cy, double wx, double wy, double, const ShTileData *t, double *xn, double *yn) {
    double x, g;
    inCourse(cx, cy, &x, &g);
    const double d0 = 1 - (t->roundCentre + t->jt);
    if (g >= d0) {
        const double w = std::fmax(wx, wy), ax = (x - 0.5) * t->aspect, ay = g - d0;
        const double r = std::sqrt(ax * ax + 2 * ay * ay);
        const double f = std::fmax(0.0, ((t->f12[1] + t->f34[1]) / 2 - r + w / 2) / w);
        if (f < 1) *xn = cx, *yn = cy + 0.4;
        return f;
    }
    RtInt32 turn;
    double d;
    const double best = shTileNearestEdge(x, g, wx, wy, &turn, &d);
    if (turn) return 1;
    if (best < 1) *xn = cx + d, *yn = cy;
    return best;
}

double fraction2(double cx, double cy, double wx, double wy, double, const ShTileData *t, double *xn, double *yn) {
    double x, g;
    inCourse(cx, cy, &x, &g);
    const double w = std::fmax(wx, wy), e = g - t->slope * std::fmin(x, 1 - x);
    if (std::fabs(e) >= w / 2) return 1;
    const double f = (std::fabs(e) + w / 2) / w;
    if (f < 1) {
        if (e >= 0) {
            *xn = cx - x + 0.5, *yn = cy - g;
        } else {
            *xn = cx - x + (x >= 0.5 ? 1 : 0), *yn = cy + 1 - g;
        }
    }
    return f;
}

double fraction3(double cx, double cy, double wx, double wy, double, const ShTileData *t, double *xn, double *yn) {
    double x, g;
    inCourse(cx, cy, &x, &g);
    const double w = std::fmax(wx, wy), xf = std::fmin(x, 1 - x), e = g - t->slope * xf;
    const double f1 = std::fabs(e) < w / 2 ? (std::fabs(e) + w / 2) / w : 1;
    const double f2 = e > 0 ? (0.5 - xf + w / 2) / w : 1;
    if (f2 <= f1 && f2 < 1) {
        *xn = cx - x + (x <= 0.5 ? 1 : 0), *yn = cy + 1 - g;
        return f2;
    }
    if (f2 > f1) {
        if (e < 0) *xn = cx - x + (x >= 0.5 ? 1 : 0), *yn = cy + 1 - g;
        else *xn = cx - x + 0.5, *yn = cy - g;
        return f1;
    }
    return 1;
}

// Profile offset (in rows) of layouts 4 to 7 at x across the tile, as
// their point shapes raise the row.
double profileOffset(int layout, double x) {
    switch (layout) {
    case 4: {
        double xp = x > 0.5 ? x - 0.5 : x;
        double p;
        if (xp <= 0.1 || xp >= 0.4) p = 1;
        else if (xp < 0.2) p = (0.2 - xp) * 10;
        else if (xp < 0.3) p = 0;
        else p = (xp - 0.3) * 10;
        return 0.05 * p;
    }
    case 5: {
        double p = 0;
        if (x < 0.5) p = x <= 1e-6 ? 0 : std::sin(5.1 * std::pow(x, 0.7));
        else p = -std::sin(5.1 * std::pow(1 - x, 0.7));
        return 0.065 * (p + 1);
    }
    case 6: return x >= 0.65 || x <= 1e-6 ? 0 : 0.5 * std::sqrt((0.65 - x) * x);
    default: {
        const double xf = std::fmin(x, 1 - x);
        if (xf >= 0.17 && xf <= 0.32999999999999996) return 0;
        const double u = xf < 0.17 ? xf : 0.5 - xf;
        return 0.35 * std::sqrt((0.17 - u) * (u + 0.17));
    }
    }
}

double fractionRows(double cx, double cy, double wx, double wy, double k, const ShTileData *t, double *xn,
                    double *yn) {
    const int layout = t->layout;
    double c0 = std::floor(cx);
    if (!(c0 > -2147483648.0 && c0 < 2147483648.0)) c0 = 0;
    const double x = cx - c0, Yp = cy + profileOffset(layout, x);
    RtInt32 turn;
    double d;
    const double best = shTileNearestEdge(x, fm(Yp), wx, wy, &turn, &d);
    const double h = wx / 2;
    static const double creases4[] = {0.5, 0.1, 0.2, 0.3, 0.4, 0.9, 0.8, 0.7, 0.6};
    static const double creases7[] = {0.5, 0.17, 0.83, 0.32999999999999996, 0.67};
    const double *creases = nullptr;
    int count = 0;
    double cap = 0.98;
    switch (layout) {
    case 4:
        creases = creases4, count = k > 0.1 ? 9 : 1, cap = k <= 0.1 ? 0.48 : 0.098;
        break;
    case 5:
        if (k > 0) creases = creases4, count = 1, cap = 0.48;
        break;
    case 6: {
        static const double c6[] = {0.65};
        if (k > 0) creases = c6, count = 1, cap = 0.348;
        break;
    }
    default: creases = creases7, count = k > 0 ? 5 : 1, cap = k <= 0 ? 0.48 : 0.158;
    }
    const double reach = std::fmin(h, cap);
    double smallest = 1, creaseX = 0;
    bool crease = false;
    for (int i = 0; i < count; ++i) {
        const double c = creases[i], dist = std::fabs(c - x);
        if (dist < h) {
            const double fc = (dist + h) / (2 * h);
            if (fc < smallest) {
                smallest = fc;
                creaseX = x < c ? c0 + c + reach : c0 + c - reach;
                crease = true;
            }
        }
    }
    *yn = Yp;
    if (crease && smallest < best) {
        *xn = creaseX;
        return smallest;
    }
    if (best < 1) {
        if (turn) *xn = cx, *yn = Yp + d;
        else *xn = d <= 0 ? c0 - reach : c0 + 1 + reach;
    }
    return best;
}

double coverage0(double x0, double x1, double y0, double y1, const ShTileData *t) {
    const double js = t->js, jt = t->jt;
    x0 += js / 2, x1 += js / 2, y0 += jt / 2, y1 += jt / 2;
    const double dx = x1 - x0, dy = y1 - y0;
    double J, E, H;
    if (dy <= 1e-6) {
        const double f = frac(y0);
        J = f < jt ? 1 : 0;
        E = f >= jt && mod2(y0) < 1 ? 1 : 0;
        H = 1;
    } else {
        J = R(y0, y1, jt);
        E = 2 * R((y0 - jt) / 2, (y1 - jt) / 2, (1 - jt) / 2);
        H = dy;
    }
    const double O = std::fmin(H, std::fmax(0.0, H - J - E));
    const bool point = dx <= 1e-6;
    double Ce = 0, Co = 0;
    if (E > 0) Ce = point ? (frac(x0) < js ? 1 : 0) : R(x0, x1, js);
    if (O > 0) Co = point ? (frac(x0 + 0.5) < js ? 1 : 0) : R(x0 + 0.5, x1 + 0.5, js);
    const double W = point ? 1 : dx;
    return (J * W + Ce * E + Co * O) / (H * W);
}

void mix(double *to, const double *from, double by, const double *towards) {
    for (int i = 0; i < 3; ++i) to[i] = from[i] + by * (towards[i] - from[i]);
}

} // namespace

const ShTileFraction shTileFractions[8] = {fraction0,    fraction1,    fraction2,    fraction3,
                                           fractionRows, fractionRows, fractionRows, fractionRows};
// The joint coverage is built for the square-ended layout; the other
// layouts hand their area sample to the point sample at the footprint's
// middle.
const ShTileCoverage shTileCoverages[8] = {coverage0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

RtDouble shTileNearestEdge(RtDouble x, RtDouble y, RtDouble wx, RtDouble wy, RtInt32 *turn, RtDouble *d) {
    double best = 1;
    *d = 0;
    *turn = 1;
    double f;
    if (y < wy / 2) best = (wy / 2 + y) / wy, *d = -best;
    if (y > 1 - wy / 2 && (f = (1 - y + wy / 2) / wy) < best) best = f, *d = f;
    if (x < wx / 2 && (f = (wx / 2 + x) / wx) < best) best = f, *d = -f, *turn = 0;
    if (x > 1 - wx / 2 && (f = (1 - x + wx / 2) / wx) < best) best = f, *d = f, *turn = 0;
    return best;
}

RtStatus shTileSampleArea(void *data, RtDouble colour[3]) {
    auto *t = static_cast<const ShTileData *>(data);
    if (!t || !colour) return RI_PATTERN_REFUSED;
    RtShadingGlobals *g = RiShaderGetGlobals();
    if (!g) return 0;
    double range[4];
    if (RiShadingSTRange(range) != 0) return shTilePointAt(t, g->s, g->t, colour);
    if (!t->coverage) return shTilePointAt(t, (range[0] + range[1]) / 2, (range[2] + range[3]) / 2, colour);
    double x0 = range[0] * t->invP1, x1 = range[1] * t->invP1, y0 = range[2] * t->invP0, y1 = range[3] * t->invP0;
    double wx = x1 - x0, wy = y1 - y0;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const auto around = [](double &lo, double &hi, double width, double centre) {
        lo = centre - width / 2;
        hi = centre + width / 2;
    };
    if (wx > 0.15) wx = 4 * wx - 0.44999999999999996, around(x0, x1, wx, cx);
    if (wy > 0.15) wy = 4 * wy - 0.44999999999999996, around(y0, y1, wy, cy);
    const double w = std::fmax(wx, wy);
    double k = 1;
    if (w > t->fadeStart) k = std::fmax(0.1, 1 - (w - t->fadeStart) * t->fadeSlope);
    double area[3] = {0, 0, 0};
    if (w > t->detailStart) {
        if (wx < t->minWidthS) wx = t->minWidthS, around(x0, x1, wx, cx);
        if (wy < t->minWidthT) wy = t->minWidthT, around(y0, y1, wy, cy);
        const double cov = std::fmax(0.0, t->coverage(x0, x1, y0, y1, t));
        if (cov >= 1) {
            std::memcpy(area, t->jointColour, sizeof area);
        } else {
            double T[3];
            if (w >= t->averageStart) {
                std::memcpy(T, t->average, sizeof T);
            } else {
                double xn = cx, yn = cy;
                const double f = t->fraction(cx, cy, wx, wy, k, t, &xn, &yn);
                t->shape(cx, cy, t, T, false, k);
                if (f < 1) {
                    double Tn[3];
                    t->shape(xn, yn, t, Tn, false, k);
                    mix(T, Tn, f, T);
                }
                const double a = std::fmin(1.0, std::fmax(0.0, (w - t->detailStart) * t->averageSlope));
                mix(T, T, a, t->average);
            }
            mix(area, T, cov, t->jointColour);
        }
    }
    if (w <= t->detailEnd) {
        shTilePointAt(t, (range[0] + range[1]) / 2, (range[2] + range[3]) / 2, colour);
        if (w > t->detailStart) mix(colour, colour, (w - t->detailStart) * t->detailSlope, area);
    } else {
        std::memcpy(colour, area, sizeof area);
    }
    return 0;
}
