// wn_prim.cpp - the display driver's points and image-space primitives:
// polygons and polylines (pixel points, or screen points projected to the
// image), circles, ellipses and elliptical arcs, drawn with the window
// layer's pens and brushes into the picture store (or the back buffer) and
// into the window.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/riview.h"
#include "ridriver/drvgdi.h"
#include "ridrvwin/wn_vars.h"

namespace {

// Grows both polygon buffers to hold count + 1 points; 6 when memory fails.
RtStatus reservePoints(RtWinDriverState *s, RtInt32 count) {
    return drvReservePoints(&s->storePolygon, &s->windowPolygon, &s->polygonCapacity, count);
}

// The integer points of a polygon or polyline in image coordinates, into
// the store buffer: pixel points as unsigned values, or screen points
// projected. 18 for a missing list or point.
RtStatus takePoints(RtWinDriverState *s, RtNat32 flags, RtInt32 count, void *data, bool scale) {
    // The argument is a pair of lists: the first holds pixel points, the second screen points.
    // Each list is an array of pointers, one per point, not a packed array of coordinates.
    void *const *lists = (void *const *)data;
    RtWinDriverDevice *d = s->device;
    for (RtInt32 k = 0; k < count; ++k) {
        double x, y;
        // Pixel points win when both point flags are set, and the screen list is then not looked
        // at.
        if (flags & DRV_PRIM_PIXEL_POINTS) {
            const RtInt32 *const *pixel = (const RtInt32 *const *)lists[0];
            if (!pixel || !pixel[k]) return 18;
            // Going through the unsigned type means a stored -1 is taken as 4294967295, not as a
            // place left of the image.
            x = (RtNat32)pixel[k][0];
            y = (RtNat32)pixel[k][1];
        } else {
            const RtFloat *const *screen = (const RtFloat *const *)lists[1];
            if (!screen || !screen[k]) return 18;
            // Zeroed first, so the point is defined even if the projection writes nothing.
            RtInt32 p[2] = {0, 0};
            RiViewProjectScreenToImage(screen[k], p);
            x = p[0];
            y = p[1];
        }
        // Only polygons are placed here. If drvScaled gives 100, with image origin 10 and window
        // offset 30, the store x is 90 and the window x is 120.
        if (scale) {
            s->storePolygon[k] = WnPoint{drvScaled(x, d->scale) - d->imageOriginX, drvScaled(y, d->scale) - d->imageOriginY};
            s->windowPolygon[k] = WnPoint{s->storePolygon[k].x + d->windowOffsetX, s->storePolygon[k].y + d->windowOffsetY};
        } else {
            // Polyline points stay unscaled because polyline() passes them on to winLine2. The
            // window buffer is not filled in this case and must not be used.
            s->storePolygon[k] = WnPoint{(RtInt32)x, (RtInt32)y};
        }
    }
    return 0;
}

// Expects takePoints to have filled both buffers with scaling on. Without the outline flag the
// null pen leaves only the filled interior, with no border.
RtStatus polygon(RtWinDriverState *s, RtNat32 flags, RtInt32 count) {
    RtWinDriverDevice *d = s->device;
    WnPen pen = (flags & DRV_PRIM_OUTLINE) ? d->insideFramePen : (WnPen)WnGetStockObject(WN_NULL_PEN);
    if (s->buffering) {
        if (d->backDC) {
            // The pen found in the DC is put back afterwards, so the next drawing into this
            // long-lived DC does not inherit the polygon's pen. The brush is the one the DC
            // already holds.
            WnPen old = WnSelectObject(d->backDC, pen);
            WnPolygon(d->backDC, s->storePolygon, count);
            if (old) WnSelectObject(d->backDC, old);
        }
        return 0;
    }
    WnDc dc = winTakeDC(d);
    if (d->storeDC) {
        WnPen old = WnSelectObject(d->storeDC, pen);
        WnPolygon(d->storeDC, s->storePolygon, count);
        if (old) WnSelectObject(d->storeDC, old);
    }
    if (dc) {
        // The clip region is set before drawing so that the polygon cannot spill outside the
        // image's part of the window. The store needs none here.
        if (d->windowClip) WnSelectClipRgn(dc, d->windowClip);
        WnSelectObject(dc, pen);
        if (d->foregroundBrush) WnSelectObject(dc, d->foregroundBrush);
        WnPolygon(dc, s->windowPolygon, count);
    }
    winPutDC(d, dc);
    return 0;
}

// Draws an open line: three points give the segments 0-1 and 1-2, and a single point draws nothing
// and returns 0. Statuses are ORed, so a failing segment does not stop the rest, and a nonzero
// result need not be one single error code.
RtStatus polyline(RtWinDriverState *s, RtInt32 count) {
    RtStatus status = 0;
    for (RtInt32 k = 0; k + 1 < count; ++k) {
        const RtInt32 a[2] = {s->storePolygon[k].x, s->storePolygon[k].y};
        const RtInt32 b[2] = {s->storePolygon[k + 1].x, s->storePolygon[k + 1].y};
        status |= winLine2(a, b);
    }
    return status;
}

// Draws one figure into the store (or back buffer) and, for the picture to
// show at once, into the window at the window offset.
template <typename Draw> void drawFigure(RtWinDriverState *s, bool filled, Draw draw) {
    RtWinDriverDevice *d = s->device;
    // One routine serves every target; only the offset differs, zero for the store and back
    // buffer. The pen is put back after drawing, but the brush stays selected.
    auto into = [&](WnDc dc, RtInt32 dx, RtInt32 dy) {
        WnPen oldPen = nullptr;
        // Filled figures get the inside-frame pen. Unfilled ones use the pen already in the DC.
        if (filled && d->insideFramePen) oldPen = WnSelectObject(dc, d->insideFramePen);
        if (d->foregroundBrush) WnSelectObject(dc, d->foregroundBrush);
        draw(dc, dx, dy);
        if (oldPen) WnSelectObject(dc, oldPen);
    };
    // While buffering, the figure goes to the back buffer alone; neither the store nor the window
    // is touched.
    if (s->buffering) {
        if (d->backDC) into(d->backDC, 0, 0);
        return;
    }
    WnDc dc = winTakeDC(d);
    if (d->storeDC) into(d->storeDC, 0, 0);
    if (dc) {
        if (d->windowClip) WnSelectClipRgn(dc, d->windowClip);
        // Must come before the call below, which draws unfilled figures with whatever pen the DC
        // holds at that moment.
        if (d->foregroundPen) WnSelectObject(dc, d->foregroundPen);
        into(dc, d->windowOffsetX, d->windowOffsetY);
    }
    winPutDC(d, dc);
}

// The values are centre x, centre y, x radius and y radius as unsigned integers. For a circle the
// fourth is not read, so the caller may pass only three.
RtStatus ellipse(RtWinDriverState *s, RtNat32 flags, const RtNat32 *v, bool circle) {
    const double scale = s->device->scale;
    const RtInt32 cx = drvScaled(v[0], scale), cy = drvScaled(v[1], scale);
    const RtInt32 rx = drvScaled(v[2], scale), ry = circle ? rx : drvScaled(v[3], scale);
    // The bounding box GDI wants: centre 100 and radius 20 give edges 80 and 120.
    const RtInt32 l = cx - rx, t = cy - ry, r = cx + rx, b = cy + ry;
    const bool filled = flags & DRV_PRIM_FILLED;
    drawFigure(s, filled, [&](WnDc dc, RtInt32 dx, RtInt32 dy) {
        // An unfilled figure is an arc whose start and end are the same point, the rightmost one.
        // GDI then draws the whole ellipse, and the interior stays untouched.
        if (filled)
            WnEllipse(dc, l + dx, t + dy, r + dx, b + dy);
        else
            WnArc(dc, l + dx, t + dy, r + dx, b + dy, cx + rx + dx, cy + dy, cx + rx + dx, cy + dy);
    });
    return 0;
}

RtStatus arc(RtWinDriverState *s, RtNat32 flags, const double *v) {
    DrvArc g;
    if (drvArcGeometry(v, s->device->scale, &g)) return 18;
    const RtInt32 l = g.left, t = g.top, r = g.right, b = g.bottom;
    const RtInt32 sx = g.startX, sy = g.startY, ex = g.endX, ey = g.endY, icx = g.centreX, icy = g.centreY;
    const bool filled = flags & DRV_PRIM_FILLED;
    drawFigure(s, filled, [&](WnDc dc, RtInt32 dx, RtInt32 dy) {
        if (filled) {
            // The end point is passed before the start point. GDI by default runs
            // counter-clockwise from the first to the second, so on screen the figure runs
            // clockwise from start to end.
            if (flags & DRV_PRIM_PIE)
                WnPie(dc, l + dx, t + dy, r + dx, b + dy, ex + dx, ey + dy, sx + dx, sy + dy);
            else
                WnChord(dc, l + dx, t + dy, r + dx, b + dy, ex + dx, ey + dy, sx + dx, sy + dy);
            return;
        }
        WnArc(dc, l + dx, t + dy, r + dx, b + dy, ex + dx, ey + dy, sx + dx, sy + dy);
        // WnArc draws only the curve. Closing it adds end to centre to start for a pie, or a
        // straight chord from end to start otherwise.
        if (flags & DRV_PRIM_CLOSE_ARC) {
            WnMoveToEx(dc, ex + dx, ey + dy, nullptr);
            if (flags & DRV_PRIM_PIE) WnLineTo(dc, icx + dx, icy + dy);
            WnLineTo(dc, sx + dx, sy + dy);
        }
    });
    return 0;
}

} // namespace

extern "C" {

// A point in image coordinates, placed like the ends of a line: scaled,
// less the image origin, and at the window offset in the window.
RtStatus winPoint2(const RtInt32 *point) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    if (!point) return RI_ERR_BAD_ARG;
    RtWinDriverDevice *d = s->device;
    const RtInt32 x = drvScaled((RtNat32)point[0], d->scale) - d->imageOriginX;
    const RtInt32 y = drvScaled((RtNat32)point[1], d->scale) - d->imageOriginY;
    if (s->buffering) {
        if (d->backDC) WnSetPixel(d->backDC, x, y, d->foregroundColour);
        return 0;
    }
    WnDc dc = winTakeDC(d);
    if (dc) {
        if (d->foregroundPen) WnSelectObject(dc, d->foregroundPen);
        if (d->windowClip) WnSelectClipRgn(dc, d->windowClip);
        WnSetPixel(dc, x + d->windowOffsetX, y + d->windowOffsetY, d->foregroundColour);
    }
    // The store gets the point without the window offset, and gets it even when no window DC could
    // be had.
    if (d->storeDC) WnSetPixel(d->storeDC, x, y, d->foregroundColour);
    winPutDC(d, dc);
    return 0;
}

RtStatus winImagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
    RtWinDriverState *s = winState();
    if (!s) return 2;
    // Tested before the kind, so even an unknown kind returns 18 while the image is not visible.
    if (!s->device->imageVisible) return 18;
    const RtNat32 kind = flags & DRV_PRIM_KIND_MASK;
    void *const *lists = (void *const *)data;
    switch (kind) {
    case 0x200u:
    case 0x600u:
    case 0x400u: {
        // Queued drawing is flushed first so that a polygon lands on top of what was drawn before
        // it. Kind 0x400 is the polyline, which goes through winLine2 and is left out here.
        if (kind != 0x400u && s->batchCount) winDrawBatch(1);
        if (!(flags & (DRV_PRIM_PIXEL_POINTS | DRV_PRIM_SCREEN_POINTS))) return RI_DRIVER_NOT_ACCEPTED;
        // The count is bounded before any memory is reserved for it.
        if (!lists || count < 1 || count > DRV_PRIM_MAX_POINTS) return 18;
        RtStatus st = reservePoints(s, count);
        if (st) return st;
        st = takePoints(s, flags, count, data, kind != 0x400u);
        if (st) return st;
        return kind == 0x400u ? polyline(s, count) : polygon(s, flags, count);
    }
    case 0x2000u:
    case 0x2200u:
    case 0x4000u:
    case 0x4200u:
    case 0x8000u:
    case 0x8200u: {
        // The shape sits behind two pointers: the first list's first entry. Both levels are
        // checked before use, and count plays no part for these kinds.
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return 18;
        const void *shape = ((void *const *)lists[0])[0];
        // The kind decides how the same pointer is read: arcs are doubles, circles and ellipses
        // unsigned integers.
        if (kind == 0x8000u || kind == 0x8200u) return arc(s, flags, (const double *)shape);
        return ellipse(s, flags, (const RtNat32 *)shape, kind == 0x2000u || kind == 0x2200u);
    }
    default: return RI_DRIVER_NOT_ACCEPTED;
    }
}

} // extern "C"
