// rasterint.h - integer raster algorithms of the in-memory image driver:
// single pixels, lines, half-open spans, filled convex polygons, circles,
// discs, ellipses, filled ellipses and elliptical arcs, drawn straight into a
// pixel buffer.
//
// Every write is bounded by the target's window, which the caller has checked
// to lie inside the image, so no write leaves the image whatever the
// coordinates. Coordinates are 64-bit inside so that centre plus radius
// cannot overflow.
#ifndef QUARN_RIDRIVER_RASTERINT_H
#define QUARN_RIDRIVER_RASTERINT_H

#include <cstddef>
#include <cstdint>

#include "quarn/ribase.h"

// A pixel buffer with an inclusive window and the bytes written per pixel.
struct RasterTarget {
    RtNat8 *data = nullptr;
    size_t rowSize = 0;
    RtInt32 bytesPerPixel = 0; // 1, 3 or 4
    int64_t xmin = 0, xmax = -1, ymin = 0, ymax = -1;
    RtNat8 pixel[4] = {0, 0, 0, 0}; // the first bytesPerPixel bytes are written
};

// Largest radius the shape walks accept (18 beyond it): the decision terms
// stay far inside 64 bits.
constexpr int64_t RASTER_MAX_RADIUS = 1 << 20;

// One pixel, skipped outside the window.
void rasterPlot(const RasterTarget &t, int64_t x, int64_t y);
// The pixels x0 <= x < x1 of row y, clipped to the window.
void rasterSpan(const RasterTarget &t, int64_t y, int64_t x0, int64_t x1);
// Bresenham from (x0, y0) to (x1, y1), both end pixels included.
void rasterLine(const RasterTarget &t, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// Filled convex polygon of count vertices (x, y pairs, clockwise on screen):
// 0; 2 when not convex, flat or without a row to fill; 6 when memory fails.
RtStatus rasterConvexPolygon(const RasterTarget &t, const RtInt32 *xy, RtInt32 count);
// Shapes: 0, or 18 for a radius beyond RASTER_MAX_RADIUS.
RtStatus rasterCircle(const RasterTarget &t, int64_t cx, int64_t cy, int64_t r);
RtStatus rasterDisc(const RasterTarget &t, int64_t cx, int64_t cy, int64_t r);
RtStatus rasterEllipse(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b);
RtStatus rasterFilledEllipse(const RasterTarget &t, int64_t cx, int64_t cy, int64_t a, int64_t b);
// Arc of the ellipse from start to end degrees (from +x towards +y); 18 for
// values that are not finite or too large.
RtStatus rasterArc(const RasterTarget &t, const double *shape);

#endif
