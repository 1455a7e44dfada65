// pattilearea.cpp - the tile pattern over the footprint of the current
// sample: the joint share of the footprint, the share left in the centre's
// tile with a point in its neighbour, and the blend of detail, area colour
// and average colour by footprint size.
#include <algorithm>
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

// ---- Joint coverage of layouts 1 to 7 ----------------------------------------
//
// The joints of these layouts are bounded by slanted lines, ellipse arcs
// and profile curves, so their share of a box is integrated along X: the
// joint length across the box at each X is exact, and the X integral uses
// the tile period (whole tiles measured once and multiplied) with Gauss
// points between the places where the joint outline has a corner or an end.

// Joint intervals in v (height in the course, 0 to 1) at x (across the
// tile, 0 to 1) for the course-based layouts 1 to 3; at most three.
struct Spans {
    double lo[3], hi[3];
    int n = 0;
    void add(double a, double b) {
        a = std::fmax(a, 0.0), b = std::fmin(b, 1.0);
        if (b > a) lo[n] = a, hi[n] = b, ++n;
    }
    double length(double va, double vb) const {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += std::fmax(0.0, std::fmin(hi[i], vb) - std::fmax(lo[i], va));
        return sum;
    }
    bool holds(double v) const {
        for (int i = 0; i < n; ++i)
            if (v >= lo[i] && v < hi[i]) return true;
        return false;
    }
};

// Height of the round-end ellipse d < r at x (layout 1), 0 where none.
double roundHeight(const ShTileData *t, double x, double r) {
    const double ax = (x - 0.5) * t->aspect, q = (r * r - ax * ax) / 2;
    return q > 0 ? std::sqrt(q) : 0;
}

void spans1(const ShTileData *t, double x, Spans *s) {
    const double js = t->js, rc = t->roundCentre, c0 = rc + t->jt, foot = 1 - c0;
    // Below the round end: the joints between tiles of the course.
    if (x < js / 2 || x > 1 - js / 2) s->add(0, foot);
    // The ring around the round end, then the joint between the next
    // course's tiles where the ring has ended.
    const double inner = roundHeight(t, x, rc), outer = roundHeight(t, x, c0);
    s->add(foot + inner, foot + outer);
    if (std::fabs(x - 0.5) < js / 2) s->add(foot + outer, 1);
}

void spans2(const ShTileData *t, double x, Spans *s) {
    const double e = t->slope * std::fmin(x, 1 - x), g = t->f34[1];
    s->add(e - g, e + g);
}

void spans3(const ShTileData *t, double x, Spans *s) {
    const double xf = std::fmin(x, 1 - x), e = t->slope * xf, g = t->f34[1];
    s->add(e - g, e + g);
    // Above the slanted joints: the joint down the middle of the tile.
    if (xf > t->e[2]) s->add(e + g, 1);
}

using SpanFn = void (*)(const ShTileData *, double, Spans *);
const SpanFn spanFns[4] = {nullptr, spans1, spans2, spans3};

// The joint length across the box at x (in the tile, 0 to 1): the joint
// height within [va, vb] for layouts 1 to 3 (for a box without height, 1
// when va lies in a joint), the joint height within [y0, y1] for layouts 4
// to 7 (whose joints run along the rows, raised by the profile).
struct Across {
    const ShTileData *t;
    double va, vb;
    bool flat;
    double at(double x) const {
        if (t->layout <= 3) {
            Spans s;
            spanFns[t->layout](t, x, &s);
            return flat ? (s.holds(va) ? 1 : 0) : s.length(va, vb);
        }
        const double o = profileOffset(t->layout, x) + t->jt / 2;
        return flat ? (frac(va + o) < t->jt ? 1 : 0) : R(va + o, vb + o, t->jt);
    }
};

// Places in the tile (0 to 1) where the joint outline of the layout has a
// corner or an end; at most 16.
int corners(const ShTileData *t, double *at) {
    int n = 0;
    const auto put = [&](double x) {
        if (x > 0 && x < 1 && n < 16) at[n++] = x;
    };
    switch (t->layout) {
    case 1: {
        const double js = t->js, a = t->aspect > 0 ? t->aspect : 1;
        put(js / 2), put(1 - js / 2), put(0.5 - js / 2), put(0.5 + js / 2);
        for (double r : {t->roundCentre, t->roundCentre + t->jt}) put(0.5 - r / a), put(0.5 + r / a);
        break;
    }
    case 2:
    case 3:
        // Where the slanted joint meets the foot or the top of the course.
        if (t->slope > 0) {
            const double g = t->f34[1];
            for (double v : {-g, g, 1 - g, 1 + g}) put(v / t->slope), put(1 - v / t->slope);
        }
        put(0.5);
        if (t->layout == 3) put(t->e[2]), put(1 - t->e[2]);
        break;
    case 4:
        for (int i = 1; i < 10; ++i) put(i / 10.0);
        break;
    case 5: put(0.5); break;
    case 6: put(0.65); break;
    default:
        for (double x : {0.17, 0.32999999999999996, 0.5, 0.67, 0.83}) put(x);
    }
    std::sort(at, at + n);
    return n;
}

// Integral of the joint length over [u0, u1] within one tile (0 to 1):
// three Gauss points on each of up to 96 steps per tile, split at corners.
// For a box without height the joint length is 0 or 1: the line is
// stepped finely and each change between steps is found by bisection.
double alongLine(const Across &a, double from, double to) {
    const int steps = (int)std::ceil((to - from) * 512);
    const double h = (to - from) / steps;
    double sum = 0, x = from, v = a.at(from + 1e-12 * h);
    for (int k = 1; k <= steps; ++k) {
        const double next = k == steps ? to : from + k * h;
        const double w = a.at(k == steps ? to - 1e-12 * h : next);
        if (w == v) {
            sum += v * (next - x);
        } else {
            double lo = x, hi = next;
            for (int i = 0; i < 40; ++i) {
                const double mid = (lo + hi) / 2;
                (a.at(mid) == v ? lo : hi) = mid;
            }
            sum += v * (lo - x) + w * (next - lo);
        }
        x = next, v = w;
    }
    return sum;
}

double gauss(const Across &a, double from, double to) {
    if (a.flat) return alongLine(a, from, to);
    static const double gx[3] = {-0.7745966692414834, 0, 0.7745966692414834};
    static const double gw[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    const int steps = (int)std::ceil((to - from) * 96);
    const double h = (to - from) / steps;
    double sum = 0;
    for (int k = 0; k < steps; ++k) {
        const double mid = from + (k + 0.5) * h;
        for (int g = 0; g < 3; ++g) sum += gw[g] * a.at(mid + gx[g] * h / 2);
    }
    return sum * h / 2;
}

double tileIntegral(const Across &a, double u0, double u1, const double *at, int n) {
    double sum = 0, from = u0;
    for (int i = 0; i < n && at[i] < u1; ++i) {
        if (at[i] <= from) continue;
        sum += gauss(a, from, at[i]);
        from = at[i];
    }
    if (u1 > from) sum += gauss(a, from, u1);
    return sum;
}

// Integral of the joint length over [x0, x1] (cell units; the tile
// repeats every unit): the partial tiles at the ends plus the whole tiles
// between, measured once. A range without width gives the length at x0.
double alongX(const Across &a, double x0, double x1) {
    if (x1 - x0 <= 1e-6) return a.at(frac(x0));
    double at[16];
    const int n = corners(a.t, at);
    const double f0 = std::floor(x0), f1 = std::floor(x1);
    const double u0 = x0 - f0, u1 = x1 - f1;
    if (f0 == f1) return tileIntegral(a, u0, u1, at, n);
    double sum = tileIntegral(a, u0, 1, at, n) + tileIntegral(a, 0, u1, at, n);
    if (f1 - f0 > 1) sum += (f1 - f0 - 1) * tileIntegral(a, 0, 1, at, n);
    return sum;
}

// Layouts 1 to 3: the box is cut at whole courses; odd courses are
// shifted by half a tile, and the whole courses between the first and the
// last count their even and odd courses separately.
double coverageCourses(double x0, double x1, double y0, double y1, const ShTileData *t) {
    const double dx = x1 - x0, dy = y1 - y0, W = dx <= 1e-6 ? 1 : dx;
    const auto part = [&](double course, double va, double vb, bool flat) {
        const double shift = mod2(course) >= 1 ? 0.5 : 0;
        return alongX(Across{t, va, vb, flat}, x0 - shift, x1 - shift);
    };
    if (dy <= 1e-6) {
        const double r = std::floor(y0);
        return part(r, y0 - r, y0 - r, true) / W;
    }
    const double r0 = std::floor(y0), r1 = std::floor(y1);
    double sum;
    if (r0 == r1) {
        sum = part(r0, y0 - r0, y1 - r0, false);
    } else {
        sum = part(r0, y0 - r0, 1, false) + part(r1, 0, y1 - r1, false);
        const double between = r1 - r0 - 1;
        if (between > 0) {
            // Courses r0 + 1 ... r1 - 1: the first of them and every second
            // one share its shift.
            const double first = std::ceil(between / 2), second = between - first;
            sum += first * part(r0 + 1, 0, 1, false);
            if (second > 0) sum += second * part(r0 + 2, 0, 1, false);
        }
    }
    return sum / (dy * W);
}

// Layouts 4 to 7: rows raised across each tile by the profile, joints
// only along the rows.
double coverageRows(double x0, double x1, double y0, double y1, const ShTileData *t) {
    const double dx = x1 - x0, dy = y1 - y0, W = dx <= 1e-6 ? 1 : dx;
    const bool flat = dy <= 1e-6;
    const double sum = alongX(Across{t, y0, y1, flat}, x0, x1);
    return sum / ((flat ? 1 : dy) * W);
}

double coverageShaped(double x0, double x1, double y0, double y1, const ShTileData *t) {
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return 0;
    // Beyond 2^52 cells a double no longer resolves the tile.
    const double big = 4503599627370496.0;
    if (std::fabs(x0) > big || std::fabs(x1) > big || std::fabs(y0) > big || std::fabs(y1) > big) return 0;
    const double c = t->layout <= 3 ? coverageCourses(x0, x1, y0, y1, t) : coverageRows(x0, x1, y0, y1, t);
    return std::fmin(1.0, std::fmax(0.0, c));
}

void mix(double *to, const double *from, double by, const double *towards) {
    for (int i = 0; i < 3; ++i) to[i] = from[i] + by * (towards[i] - from[i]);
}

} // namespace

const ShTileFraction shTileFractions[8] = {fraction0,    fraction1,    fraction2,    fraction3,
                                           fractionRows, fractionRows, fractionRows, fractionRows};
const ShTileCoverage shTileCoverages[8] = {coverage0,      coverageShaped, coverageShaped, coverageShaped,
                                           coverageShaped, coverageShaped, coverageShaped, coverageShaped};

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
