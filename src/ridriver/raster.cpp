// raster.cpp - the integer raster algorithms of the in-memory image driver
// (see rasterint.h). All walks use integer arithmetic; only the reference
// points of an elliptical arc come from floating point.
#include "ridriver/rasterint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"

namespace {

inline RtNat8 *pixelAt(const RasterTarget &t, int64_t x, int64_t y) {
    return t.data + (size_t)y * t.rowSize + (size_t)x * (size_t)t.bytesPerPixel;
}

inline void put(const RasterTarget &t, int64_t x, int64_t y) {
    RtNat8 *p = pixelAt(t, x, y);
    for (RtInt32 i = 0; i < t.bytesPerPixel; ++i) p[i] = t.pixel[i];
}

// Plots (cx +- x, cy +- y) in the quadrants whose flag is set (1: +x +y,
// 2: -x +y, 3: -x -y, 4: +x -y).
inline void plotQuadrants(const RasterTarget &t, int64_t cx, int64_t cy, int64_t x, int64_t y, const bool on[5]) {
    if (on[1]) rasterPlot(t, cx + x, cy + y);
    if (on[2]) rasterPlot(t, cx - x, cy + y);
    if (on[3]) rasterPlot(t, cx - x, cy - y);
    if (on[4]) rasterPlot(t, cx + x, cy - y);
}

bool radiusOk(int64_t r) { return r >= -RASTER_MAX_RADIUS && r <= RASTER_MAX_RADIUS; }

// The walks below take a step per pixel of the radius however little of the
// shape the window shows. For radii of 0 or more, their pixels lie within
// the radii (and a pixel) of the centre: a window outside that box gets
// nothing from the shape.
bool boxMissesWindow(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (a < 0 || b < 0) return false;
    return cx + a + 1 < t.xmin || cx - a - 1 > t.xmax || cy + b + 1 < t.ymin || cy - b - 1 > t.ymax;
}

// Whether the window lies within half the radii (16 or more) of the centre,
// where an outline, within a pixel of (x/a)^2 + (y/b)^2 = 1, has no pixel:
// there (x/a)^2 + (y/b)^2 stays at or below a half.
bool windowInsideOutline(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (a < 16 || b < 16) return false;
    return t.xmin >= cx - a / 2 && t.xmax <= cx + a / 2 && t.ymin >= cy - b / 2 && t.ymax <= cy + b / 2;
}

// The walk of an ellipse from the y axis (x = 0, y = b) while the slope is
// above -1; calls step(x, y, steppedY, yBefore) after each step. Answers the
// last point in *endX, *endY.
template <class Step> void walkFromYAxis(int64_t a, int64_t b, Step step, int64_t *endX = nullptr,
                                         int64_t *endY = nullptr) {
    const int64_t a2 = a * a, b2 = b * b;
    int64_t x = 0, y = b;
    int64_t p = a2 / 4 - a2 * b;
    int64_t tx = 0, ty = 2 * a2 * b;
    // The walk ends where the slope reaches -1 (the terms meet); testing the
    // terms of the point reached so far keeps the pixel at the meeting
    // point, which a test of the next step's terms would drop.
    while (tx < ty) {
        int64_t txn = tx + 2 * b2;
        bool stepY = p + b2 + tx >= 0;
        int64_t tyn = stepY ? ty - 2 * a2 : ty;
        int64_t yBefore = y;
        x += 1;
        p += b2 + tx;
        if (stepY) {
            y -= 1;
            p += 2 * a2 - ty;
        }
        step(x, y, stepY, yBefore);
        tx = txn;
        ty = tyn;
    }
    if (endX) *endX = x;
    if (endY) *endY = y;
}

// The same walk from the x axis (x = a, y = 0) with the axes exchanged.
template <class Step> void walkFromXAxis(int64_t a, int64_t b, Step step, int64_t *endY = nullptr) {
    const int64_t a2 = a * a, b2 = b * b;
    int64_t x = a, y = 0;
    int64_t p = b2 / 4 - b2 * a;
    int64_t ty = 0, tx = 2 * b2 * a;
    while (ty < tx) {
        int64_t tyn = ty + 2 * a2;
        bool stepX = p + a2 + ty >= 0;
        int64_t txn = stepX ? tx - 2 * b2 : tx;
        y += 1;
        p += a2 + ty;
        if (stepX) {
            x -= 1;
            p += 2 * b2 - tx;
        }
        step(x, y, stepX);
        tx = txn;
        ty = tyn;
    }
    if (endY) *endY = y;
}

// Fills one (left, right) pair per row of an edge from (x0, y0) to (x1, y1)
// into column[row - firstRow], rows y0 .. y1 - 1 (less the first when
// skipping). Rows outside 0 .. rows - 1 of the table are not written.
void edgeWalk(int64_t *column, int64_t firstRow, int64_t rows, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              bool skip) {
    int64_t dy = y1 - y0;
    if (dy <= 0) return;
    // Rows past the table are never written: the walk ends there.
    const int64_t end = y1 < firstRow + rows ? y1 : firstRow + rows;
    int64_t s = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0);
    int64_t adx = x1 > x0 ? x1 - x0 : x0 - x1;
    int64_t e = x1 < x0 ? 1 - dy : 0;
    int64_t x = x0;
    int64_t y = y0;
    auto write = [&](int64_t row, int64_t value) {
        int64_t i = row - firstRow;
        if (i >= 0 && i < rows) column[i] = value;
    };
    // Rows above the table are passed over in one go: k rows add k x add
    // to the error and k x step to x, and the error wraps once per extra
    // step of s (the error stays in -dy + 1 .. 0 between rows).
    auto jump = [&](int64_t add, int64_t step) {
        if (y >= firstRow) return;
        const __int128 k = firstRow - y;
        const __int128 sum = (__int128)e + k * add;
        const __int128 wraps = sum > 0 ? (sum + dy - 1) / dy : 0;
        x = (int64_t)(x + k * step + wraps * s);
        e = (int64_t)(sum - wraps * dy);
        y = firstRow;
    };
    if (adx == 0) {
        for (y = std::max(skip ? y0 + 1 : y0, firstRow); y < end; ++y) write(y, x0);
        return;
    }
    if (adx == dy) {
        if (skip) {
            x += s;
            ++y;
        }
        if (y < firstRow) { // straight to the first row of the table
            x += s * (firstRow - y);
            y = firstRow;
        }
        for (; y < end; ++y, x += s) write(y, x);
        return;
    }
    if (adx < dy) {
        if (skip) {
            e += adx;
            if (e > 0) {
                x += s;
                e -= dy;
            }
            ++y;
        }
        jump(adx, 0);
        for (; y < end; ++y) {
            write(y, x);
            e += adx;
            if (e > 0) {
                x += s;
                e -= dy;
            }
        }
        return;
    }
    int64_t q = s * (adx / dy), r = adx % dy;
    auto advance = [&]() {
        e += r;
        x += q;
        if (e > 0) {
            x += s;
            e -= dy;
        }
    };
    if (skip) {
        advance();
        ++y;
    }
    jump(r, q);
    for (; y < end; ++y) {
        write(y, x);
        advance();
    }
}

} // namespace

void rasterPlot(const RasterTarget &t, int64_t x, int64_t y) {
    if (x < t.xmin || x > t.xmax || y < t.ymin || y > t.ymax) return;
    put(t, x, y);
}

void rasterSpan(const RasterTarget &t, int64_t y, int64_t x0, int64_t x1) {
    if (y < t.ymin || y > t.ymax) return;
    // The right end is exclusive: clipping it to one past the window keeps
    // every covered pixel of the window.
    if (x0 < t.xmin) x0 = t.xmin;
    if (x1 > t.xmax + 1) x1 = t.xmax + 1;
    if (x0 >= x1) return;
    RtNat8 *p = pixelAt(t, x0, y);
    size_t n = (size_t)(x1 - x0);
    if (t.bytesPerPixel == 1) {
        // Whole words with the byte replicated, then the rest byte by byte.
        uint32_t word = 0x01010101u * t.pixel[0];
        size_t i = 0;
        for (; i + 4 <= n; i += 4) memcpy(p + i, &word, 4);
        for (; i < n; ++i) p[i] = t.pixel[0];
        return;
    }
    // One pixel, then the filled part copied onto the rest in doubling
    // blocks.
    const size_t bpp = (size_t)t.bytesPerPixel, total = n * bpp;
    memcpy(p, t.pixel, bpp);
    for (size_t done = bpp; done < total;) {
        size_t chunk = done < total - done ? done : total - done;
        memcpy(p + done, p, chunk);
        done += chunk;
    }
}

void rasterLine(const RasterTarget &t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int64_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    int64_t x = x0, y = y0;
    rasterPlot(t, x, y);
    if (2 * dy < 2 * dx) {
        int64_t e = 2 * dy - dx;
        while (x != x1) {
            x += sx;
            if (e < 0) {
                e += 2 * dy;
            } else {
                y += sy;
                e += 2 * dy - 2 * dx;
            }
            rasterPlot(t, x, y);
        }
    } else {
        int64_t e = 2 * dx - dy;
        while (y != y1) {
            y += sy;
            if (e < 0) {
                e += 2 * dx;
            } else {
                x += sx;
                e += 2 * dx - 2 * dy;
            }
            rasterPlot(t, x, y);
        }
    }
}

RtStatus rasterConvexPolygon(const RasterTarget &t, const RtInt32 *xy, RtInt32 count) {
    if (!xy || count < 2) return 18;
    auto X = [&](RtInt32 k) { return (int64_t)xy[2 * ((k % count + count) % count)]; };
    auto Y = [&](RtInt32 k) { return (int64_t)xy[2 * ((k % count + count) % count) + 1]; };
    // The turn at every vertex, between the nearest vertices before and after
    // it that are not at the same point: a repeated vertex must not hide a
    // reflex turn (its own turn is zero, which collinear vertices may have).
    auto same = [&](RtInt32 a, RtInt32 b) { return X(a) == X(b) && Y(a) == Y(b); };
    for (RtInt32 k = 0; k < count; ++k) {
        RtInt32 p = k - 1, n = k + 1;
        for (RtInt32 i = 0; i < count && same(p, k); ++i) --p;
        for (RtInt32 i = 0; i < count && same(n, k); ++i) ++n;
        // 128 bits: differences of 32-bit coordinates multiply past 64.
        __int128 cross = (__int128)(X(k) - X(p)) * (Y(n) - Y(k)) - (__int128)(Y(k) - Y(p)) * (X(n) - X(k));
        if (cross < 0) return 2;
    }
    RtInt32 top = 0, bottom = 0;
    for (RtInt32 k = 1; k < count; ++k) {
        if (Y(k) < Y(top)) top = k;
        if (Y(k) > Y(bottom)) bottom = k;
    }
    if (Y(top) == Y(bottom)) return 2;
    // The two ends of the top edge.
    RtInt32 fwd = top, back = top;
    for (RtInt32 n = 0; n < count - 1 && Y(fwd + 1) == Y(top); ++n) fwd = (fwd + 1) % count;
    for (RtInt32 n = 0; n < count - 1 && Y(back - 1) == Y(top); ++n) back = (back - 1 + count) % count;
    RtInt32 leftStart, rightStart, leftDir;
    bool apex = X(fwd) == X(back);
    if (apex) {
        RtInt32 a = top;
        __int128 turn = (__int128)(X(a + 1) - X(a)) * (Y(a - 1) - Y(a)) - (__int128)(Y(a + 1) - Y(a)) * (X(a - 1) - X(a));
        leftStart = rightStart = a;
        leftDir = turn < 0 ? 1 : -1;
    } else if (X(fwd) < X(back)) {
        leftStart = fwd;
        leftDir = 1;
        rightStart = back;
    } else {
        leftStart = back;
        leftDir = -1;
        rightStart = fwd;
    }
    int64_t polygonFirst = apex ? Y(top) + 1 : Y(top);
    if (Y(bottom) - polygonFirst <= 0) return 2;
    // Only the rows inside the window get a span.
    int64_t firstRow = std::max(polygonFirst, t.ymin);
    int64_t rows = std::min(Y(bottom), t.ymax + 1) - firstRow;
    if (rows <= 0) return 0;
    int64_t *left = (int64_t *)RiAllocate(sizeof(int64_t) * 2 * (size_t)rows);
    if (!left) return 6;
    int64_t *right = left + rows;
    for (int64_t i = 0; i < rows; ++i) {
        left[i] = 1;
        right[i] = 0; // an empty span until an edge covers the row
    }
    auto chain = [&](int64_t *column, RtInt32 start, RtInt32 dir) {
        RtInt32 k = start;
        for (RtInt32 n = 0; n < count && k != bottom; ++n) {
            RtInt32 next = ((k + dir) % count + count) % count;
            edgeWalk(column, firstRow, rows, X(k), Y(k), X(next), Y(next), apex && n == 0);
            k = next;
        }
    };
    chain(left, leftStart, leftDir);
    chain(right, rightStart, -leftDir);
    for (int64_t i = 0; i < rows; ++i) rasterSpan(t, firstRow + i, left[i], right[i]);
    RiDeallocate(left);
    return 0;
}

RtStatus rasterCircle(const RasterTarget &t, int64_t cx, int64_t cy, int64_t r) {
    if (!radiusOk(r)) return 18;
    if (boxMissesWindow(t, cx, cy, r, r) || windowInsideOutline(t, cx, cy, r, r)) return 0;
    rasterPlot(t, cx, cy + r);
    rasterPlot(t, cx, cy - r);
    rasterPlot(t, cx + r, cy);
    rasterPlot(t, cx - r, cy);
    int64_t x = 0, y = r, d = 3 - 2 * r;
    while (y > x) {
        int64_t yn = d >= 0 ? y - 1 : y;
        const int64_t u = x + 1;
        rasterPlot(t, cx + u, cy + yn);
        rasterPlot(t, cx - u, cy + yn);
        rasterPlot(t, cx + u, cy - yn);
        rasterPlot(t, cx - u, cy - yn);
        rasterPlot(t, cx + yn, cy + u);
        rasterPlot(t, cx - yn, cy + u);
        rasterPlot(t, cx + yn, cy - u);
        rasterPlot(t, cx - yn, cy - u);
        d += d < 0 ? 4 * x + 6 : 4 * (x - y) + 10;
        x += 1;
        y = yn;
    }
    return 0;
}

RtStatus rasterDisc(const RasterTarget &t, int64_t cx, int64_t cy, int64_t r) {
    if (!radiusOk(r)) return 18;
    // A disc whose box misses the window draws nothing, and one that holds
    // the window within half its radius of the centre covers every pixel of
    // it (the walk's spans are at least that wide on those rows): neither
    // needs the walk, which takes a step per pixel of the radius however
    // little of the disc the window shows.
    if (r <= 0 || cx + r < t.xmin || cx - r > t.xmax || cy + r < t.ymin || cy - r > t.ymax) return 0;
    const int64_t half = r / 2;
    if (r >= 16 && t.xmin >= cx - half && t.xmax <= cx + half && t.ymin >= cy - half && t.ymax <= cy + half) {
        for (int64_t y = t.ymin; y <= t.ymax; ++y) rasterSpan(t, y, t.xmin, t.xmax + 1);
        return 0;
    }
    rasterSpan(t, cy, cx - r, cx + r);
    int64_t x = 0, y = r, d = 3 - 2 * r;
    while (y > x) {
        int64_t yn = d >= 0 ? y - 1 : y;
        const int64_t u = x + 1;
        rasterSpan(t, cy + yn, cx - u, cx + u);
        rasterSpan(t, cy - yn, cx - u, cx + u);
        rasterSpan(t, cy + u, cx - yn, cx + yn);
        rasterSpan(t, cy - u, cx - yn, cx + yn);
        d += d < 0 ? 4 * x + 6 : 4 * (x - y) + 10;
        x += 1;
        y = yn;
    }
    return 0;
}

RtStatus rasterEllipse(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (!radiusOk(a) || !radiusOk(b)) return 18;
    if (boxMissesWindow(t, cx, cy, a, b) || windowInsideOutline(t, cx, cy, a, b)) return 0;
    static const bool all[5] = {false, true, true, true, true};
    rasterPlot(t, cx, cy + b);
    rasterPlot(t, cx, cy - b);
    walkFromYAxis(a, b, [&](int64_t x, int64_t y, bool, int64_t) { plotQuadrants(t, cx, cy, x, y, all); });
    rasterPlot(t, cx + a, cy);
    rasterPlot(t, cx - a, cy);
    walkFromXAxis(a, b, [&](int64_t x, int64_t y, bool) { plotQuadrants(t, cx, cy, x, y, all); });
    return 0;
}

RtStatus rasterFilledEllipse(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b) {
    if (!radiusOk(a) || !radiusOk(b)) return 18;
    if (boxMissesWindow(t, cx, cy, a, b)) return 0;
    rasterPlot(t, cx, cy + b);
    rasterPlot(t, cx, cy - b);
    int64_t l = cx, m = cx;
    int64_t endX = 0, endY = b;
    walkFromYAxis(
        a, b,
        [&](int64_t, int64_t, bool steppedY, int64_t yBefore) {
            if (steppedY) {
                rasterSpan(t, cy + yBefore, l, m);
                rasterSpan(t, cy - yBefore, l, m);
            }
            l -= 1;
            m += 1;
        },
        &endX, &endY);
    rasterSpan(t, cy, cx - a, cx + a);
    l = cx - a;
    m = cx + a;
    int64_t reached = 0;
    walkFromXAxis(
        a, b,
        [&](int64_t, int64_t y, bool steppedX) {
            if (steppedX) {
                l += 1;
                m -= 1;
            }
            rasterSpan(t, cy + y, l, m);
            rasterSpan(t, cy - y, l, m);
        },
        &reached);
    // The rows where the two walks meet: the first walk fills a row only when
    // it leaves it, so its last row (and any row the second walk stops short
    // of) takes the span out to the first walk's last point.
    for (int64_t y = std::min(reached + 1, endY); y <= endY; ++y) {
        rasterSpan(t, cy + y, cx - endX, cx + endX);
        rasterSpan(t, cy - y, cx - endX, cx + endX);
    }
    return 0;
}

RtStatus rasterArc(const RasterTarget &t, const double *shape) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(shape[i]) || std::fabs(shape[i]) > 1e9) return 18;
    if (std::fabs(shape[0]) > 2e9 || std::fabs(shape[1]) > 2e9) return 18;
    const int64_t cx = (int64_t)shape[0], cy = (int64_t)shape[1];
    const int64_t a = (int64_t)shape[2], b = (int64_t)shape[3];
    if (!radiusOk(a) || !radiusOk(b)) return 18;
    // An arc is a part of its ellipse's outline.
    if (boxMissesWindow(t, cx, cy, a, b) || windowInsideOutline(t, cx, cy, a, b)) return 0;
    double S = shape[4], E = shape[5];
    if (S == E || (S == 0 && E == 360)) return rasterEllipse(t, cx, cy, a, b);
    auto quadrant = [](double angle, double *rest) {
        int q = 1;
        while (angle >= 90 && q < 1000) {
            angle -= 90;
            ++q;
        }
        if (q == 2 || q == 4) angle = 90 - angle;
        *rest = angle;
        return q;
    };
    double s1, e1;
    int qs = quadrant(S, &s1), qe = quadrant(E, &e1);
    const double toRad = 2 * M_PI / 360;
    auto round = [](double v) { return (int64_t)(v + 0.5); };
    int64_t xs = round(a * std::cos(s1 * toRad)), ys = round(b * std::sin(s1 * toRad));
    int64_t xe = round(a * std::cos(e1 * toRad)), ye = round(b * std::sin(e1 * toRad));
    if (qs == qe && (qs == 2 || qs == 4)) {
        int64_t sx = xs, sy = ys;
        xs = xe;
        ys = ye;
        xe = sx;
        ye = sy;
    }
    bool whole[5] = {false, false, false, false, false};
    if (qs != qe) {
        // Quadrants strictly after the start and before the end, counting on
        // round 1, 2, 3, 4, 1 ...; a quadrant above 4 is never reached.
        int q = qs;
        for (int n = 0; n < 3; ++n) {
            q = q % 4 + 1;
            if (q == qe) break;
            whole[q] = true;
        }
    } else if (xe >= xs) {
        for (int q = 1; q <= 4; ++q) whole[q] = q != qs;
    }
    if (whole[2] || (qe == 2 && (qs != qe || whole[1]))) rasterPlot(t, cx, cy + b);
    if (whole[4] || (qe == 4 && (qs != qe || whole[3]))) rasterPlot(t, cx, cy - b);
    bool on[5];
    auto inRange = [](int q) { return q >= 1 && q <= 4; };
    auto even = [](int q) { return q == 2 || q == 4; };
    auto switchBy = [&](int64_t v, bool firstWalk) {
        for (int q = 1; q <= 4; ++q) on[q] = whole[q];
        if (qs != qe) {
            if (inRange(qs)) on[qs] = firstWalk ? (even(qs) ? v >= xs : v <= xs) : (even(qs) ? v <= ys : v >= ys);
            if (inRange(qe)) on[qe] = firstWalk ? (even(qe) ? v <= xe : v >= xe) : (even(qe) ? v >= ye : v <= ye);
        } else if (inRange(qs)) {
            if (firstWalk)
                on[qs] = xs >= xe ? (xe <= v && v <= xs) : v <= xs;
            else
                on[qs] = ye >= ys ? (ys <= v && v <= ye) : v <= ye;
        }
    };
    int64_t current = 0;
    walkFromYAxis(a, b, [&](int64_t x, int64_t y, bool, int64_t) {
        switchBy(current, true);
        plotQuadrants(t, cx, cy, x, y, on);
        current = x;
    });
    if (whole[3] || (qe == 3 && (qs != 3 || whole[2]))) rasterPlot(t, cx - a, cy);
    if (whole[1] || (qe == 1 && (qs != 1 || whole[4]))) rasterPlot(t, cx + a, cy);
    current = 0;
    walkFromXAxis(a, b, [&](int64_t x, int64_t y, bool) {
        switchBy(current, false);
        plotQuadrants(t, cx, cy, x, y, on);
        current = y;
    });
    return 0;
}
