// The layer's rasteriser: lines without their last pixel, dashed pens,
// wide pens, figures inside their bounding rectangles (ellipses, arcs
// running counter-clockwise from the first radial point to the second,
// chords, pies) and even-odd polygon fills sampled at pixel centres.
#include <cmath>

#include "gdi/gdiint.h"

namespace wn {

// Turns lines, ellipse figures and polygons into single pixels, which reach the surface through
// Canvas::plot and so stay inside the clip. A pen becomes a Pattern of dash lengths that a Stroke
// carries; rasterLine asks it at each step whether to draw and then moves it on, so lines drawn
// with one Stroke share a running dash position. Even entries are drawn and odd ones are gaps:
// with {18, 6}, position 20 leaves 2 after the first entry and falls in the gap. Figures test
// pixel centres against the ellipse, fill first, then outline, and use rasterLine for their
// straight sides.
bool Pattern::on() const {
    if (!total) return true;
    uint64_t p = pos;
    for (size_t i = 0; i < dashes.size(); ++i) {
        if (p < dashes[i]) return (i % 2) == 0;
        p -= dashes[i];
    }
    return true;
}

// A null pen or a style without dashes gives an empty pattern, which draws solid.
Pattern patternOf(const Pen *pen) {
    Pattern p;
    if (!pen) return p;
    switch (pen->style) {
    case WN_PS_DASH: p.dashes = {18, 6}; break;
    case WN_PS_DOT: p.dashes = {3, 3}; break;
    case WN_PS_DASHDOT: p.dashes = {9, 6, 3, 6}; break;
    case WN_PS_DASHDOTDOT: p.dashes = {9, 3, 3, 3, 3, 3}; break;
    case WN_PS_USERSTYLE: p.dashes = pen->dashes; break;
    default: break;
    }
    // Classic styles apply to one-pixel pens only.
    if (pen->style != WN_PS_USERSTYLE && pen->width > 1) p.dashes.clear();
    for (uint32_t d : p.dashes) p.total += d;
    // Dashes that add up to zero would leave no position to follow, so they count as solid.
    if (!p.total) p.dashes.clear();
    return p;
}

// Wide pens draw a disc of pixels around the point. With width 4 the offsets run from -2 to 1 and
// their centres from -1.5 to 1.5; a corner has 2.25 + 2.25 = 4.5 against r * r = 4 and is left
// out.
static void stamp(const Canvas &c, const Stroke &s, int x, int y) {
    if (s.width <= 1) {
        c.plot(x, y, s.rgb);
        return;
    }
    int w = s.width;
    double r = w / 2.0, centre = (w % 2) ? 0.0 : 0.5;
    int lo = -(w / 2), hi = (w - 1) / 2;
    for (int oy = lo; oy <= hi; ++oy)
        for (int ox = lo; ox <= hi; ++ox) {
            double dx = ox + centre, dy = oy + centre;
            if (dx * dx + dy * dy <= r * r) c.plot(x + ox, y + oy, s.rgb);
        }
}

void rasterLine(const Canvas &c, Stroke &s, int x0, int y0, int x1, int y1, bool last) {
    if (s.none) return;
    // The differences are taken in 64 bits because two int coordinates can lie further apart than
    // an int holds.
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    bool xMajor = adx >= ady;
    int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    int64_t steps = major + (last ? 1 : 0);
    // Error term of the rounded minor offset: (2 i minor + major) mod 2 major.
    int64_t err = major, offset = 0;
    // Very long lines are cut to what can reach a surface.
    if (steps > (int64_t)1 << 26) steps = (int64_t)1 << 26;
    // From (0, 0) to (4, 2) without the last pixel this visits (0, 0), (1, 1), (2, 1) and (3, 2):
    // at x = 1 the ideal y is 0.5, and starting err at major makes that half round up. The pattern
    // advances in gaps too, otherwise it would never leave one.
    for (int64_t i = 0; i < steps; ++i) {
        int x = xMajor ? (int)(x0 + sx * i) : (int)(x0 + sx * offset);
        int y = xMajor ? (int)(y0 + sy * offset) : (int)(y0 + sy * i);
        if (s.pattern.on()) stamp(c, s, x, y);
        s.pattern.step();
        err += 2 * minor;
        if (major && err >= 2 * major) {
            err -= 2 * major;
            ++offset;
        }
    }
}

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;

// fmod keeps the sign of its argument, so a negative remainder is moved up by a full turn.
double wrap(double a) {
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

struct Ellipse {
    double cx, cy, a, b;
    int64_t l, t, r, bt;
    // Pixel centres inside the ellipse of the bounding rectangle, in exact
    // integer arithmetic: (X / W)^2 + (Y / H)^2 <= 1 with doubled coordinates.
    bool inside(int x, int y) const {
        int64_t X = 2 * (int64_t)x + 1 - (l + r), Y = 2 * (int64_t)y + 1 - (t + bt);
        // Sides may be up to 2^20 long, so the products reach about 2^80 and need 128 bits.
        __int128 W = r - l, H = bt - t, XX = (__int128)X * X, YY = (__int128)Y * Y;
        return XX * H * H + YY * W * W <= W * W * H * H;
    }
    // The angle of a point in the ellipse's own frame, counter-clockwise on
    // the screen (y grows downwards).
    double angle(double px, double py) const { return std::atan2(-(py - cy) / b, (px - cx) / a); }
};
}   // namespace

void rasterFigure(const Canvas &c, Figure kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye,
                  bool clockwise, Stroke &stroke, bool fill, uint32_t fillRgb) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    if (r - l < 1 || b - t < 1) return;
    // This limit also keeps the products in Ellipse::inside within their 128 bits.
    if (r - l > (1 << 20) || b - t > (1 << 20)) return;
    Ellipse e{(l + r) / 2.0, (t + b) / 2.0, (r - l) / 2.0, (b - t) / 2.0, l, t, r, b};
    double a0 = e.angle(xs, ys), a1 = e.angle(xe, ye);
    // From 90 degrees to 0 the sweep is 270 degrees counter-clockwise but 90 clockwise. Equal
    // angles give 0, which is taken as the whole ellipse.
    double sweep = clockwise ? wrap(a0 - a1) : wrap(a1 - a0);
    bool full = kind == Figure::Ellipse || sweep == 0.0;
    if (full) sweep = kTwoPi;
    auto inSweep = [&](double ang) {
        if (full) return true;
        double d = clockwise ? wrap(a0 - ang) : wrap(ang - a0);
        return d <= sweep;
    };
    auto pixelAngle = [&](int x, int y) { return e.angle(x + 0.5, y + 0.5); };
    // End points of the arc on the ellipse, continuous and as pixels.
    double ps[2] = {e.cx + e.a * std::cos(a0), e.cy - e.b * std::sin(a0)};
    double pe[2] = {e.cx + e.a * std::cos(a1), e.cy - e.b * std::sin(a1)};
    double mid = clockwise ? a0 - sweep / 2 : a0 + sweep / 2;
    double pm[2] = {e.cx + e.a * std::cos(mid), e.cy - e.b * std::sin(mid)};
    // The sign of this cross product tells on which side of the chord a point lies. The middle of
    // the arc supplies the sign that a chord's fill must match.
    auto side = [&](double x, double y) { return (pe[0] - ps[0]) * (y - ps[1]) - (pe[1] - ps[1]) * (x - ps[0]); };
    double midSide = side(pm[0], pm[1]);

    // The scan reaches past the clip by the pen width, since a wide pen centred outside the clip
    // can still mark pixels inside it.
    int x0 = std::max(l, c.clip.left - stroke.width), x1 = std::min(r, c.clip.right + stroke.width);
    int y0 = std::max(t, c.clip.top - stroke.width), y1 = std::min(b, c.clip.bottom + stroke.width);
    if (fill && kind != Figure::Arc) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (!e.inside(x, y)) continue;
                bool in = true;
                if (kind == Figure::Pie) in = inSweep(pixelAngle(x, y));
                else if (kind == Figure::Chord && !full) {
                    double sd = side(x + 0.5, y + 0.5);
                    in = (midSide >= 0) ? sd >= 0 : sd <= 0;
                }
                if (in) c.plot(x, y, fillRgb);
            }
    }
    if (stroke.none) return;
    // Outline: pixels of the figure with a four-neighbour outside it.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!e.inside(x, y)) continue;
            bool edge = !e.inside(x - 1, y) || !e.inside(x + 1, y) || !e.inside(x, y - 1) || !e.inside(x, y + 1) ||
                        x == l || x == r - 1 || y == t || y == b - 1;
            if (!edge || !inSweep(pixelAngle(x, y))) continue;
            if (stroke.width <= 1) c.plot(x, y, stroke.rgb);
            else {
                // A line from a pixel to itself with last set makes one stamp. The pattern is
                // cleared in a copy, because a dash position inside a gap would suppress the
                // stamp.
                Stroke solid = stroke;
                solid.pattern = Pattern{};
                rasterLine(c, solid, x, y, x, y, true);
            }
        }
    if (full || kind == Figure::Arc || kind == Figure::Ellipse) return;
    Stroke s = stroke;
    int sx = (int)std::floor(ps[0]), sy = (int)std::floor(ps[1]);
    int ex = (int)std::floor(pe[0]), ey = (int)std::floor(pe[1]);
    // An end point at angle 0 lies on x = r, which the figure excludes; in a box from 0 to 10 it
    // moves from 10 to 9.
    sx = std::clamp(sx, l, r - 1), sy = std::clamp(sy, t, b - 1);
    ex = std::clamp(ex, l, r - 1), ey = std::clamp(ey, t, b - 1);
    if (kind == Figure::Chord) {
        rasterLine(c, s, ex, ey, sx, sy, true);
    } else {
        int mx = (int)std::floor(e.cx), my = (int)std::floor(e.cy);
        // Leaving out the last pixel keeps the centre from being drawn twice, and the dashes run
        // on from this side into the next.
        rasterLine(c, s, ex, ey, mx, my, false);
        rasterLine(c, s, mx, my, sx, sy, true);
    }
}

void rasterPolygonFill(const Canvas &c, const WnPoint *p, int n, uint32_t rgb) {
    if (n < 3) return;
    int top = p[0].y, bottom = p[0].y;
    for (int i = 1; i < n; ++i) top = std::min(top, p[i].y), bottom = std::max(bottom, p[i].y);
    top = std::max(top, c.clip.top), bottom = std::min(bottom, c.clip.bottom);
    std::vector<double> xs;
    for (int y = top; y < bottom; ++y) {
        double sy = y + 0.5;
        xs.clear();
        for (int i = 0; i < n; ++i) {
            const WnPoint &a = p[i], &b = p[(i + 1) % n];
            // Vertices have whole coordinates and sy ends in .5, so no vertex lies on the sample
            // line. Horizontal edges are skipped here, which also keeps the division below from
            // having a zero divisor.
            if ((a.y <= sy) == (b.y <= sy)) continue;
            xs.push_back(a.x + (sy - a.y) * (double)(b.x - a.x) / (double)(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // Sorted crossings pair up as entry and exit. A span from 2.0 to 5.0 fills pixels 2, 3 and
        // 4.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Pixels whose centre lies in [xa, xb).
            int xa = (int)std::ceil(xs[k] - 0.5), xb = (int)std::ceil(xs[k + 1] - 0.5);
            xa = std::max(xa, c.clip.left), xb = std::min(xb, c.clip.right);
            for (int x = xa; x < xb; ++x) c.plot(x, y, rgb);
        }
    }
}

}   // namespace wn
