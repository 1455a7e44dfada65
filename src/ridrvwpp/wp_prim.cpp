// wp_prim.cpp - the printer driver's colours, pens and vector output: lines
// gathered into polylines (the line batch), polylines, circles, ellipses and
// elliptical arcs drawn with the printer DC's pens and brush.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/riview.h"
#include "ridriver/drvgdi.h"
#include "ridrvwpp/wp_vars.h"

namespace {

// A pen of the driver's style, the width and the colour. A style of dashes
// keeps its dashes: it is made with the stored pattern (a cosmetic pen at
// width 1, a geometric one when wider), since a plain pen has no user style.
WnPen makePen(RtPrinterDriverDevice *d, RtInt32 width, WnColour colour) {
    // penStyle, not an argument, decides the kind of pen, so wppColourRGBNat8 and wppLineThickness
    // can rebuild the pen without knowing the dashes.
    if (d->penStyle == WN_PS_USERSTYLE) {
        // penStyle can say user style while no dashes are stored, since wppLinePattern sets it
        // before it enlarges the buffer; a solid pen then takes the place of a dashed one.
        if (!d->pattern || d->patternCount == 0) return WnCreatePen(WN_PS_SOLID, width, colour);
        const WnLogBrush brush{WN_BS_SOLID, colour, 0};
        // GDI accepts a cosmetic pen only at width 1, so a stored width of 0 or 1 is passed as 1,
        // while a width of 6 gives a geometric pen 6 wide.
        const bool wide = width > 1;
        return WnExtCreatePen(WN_PS_USERSTYLE | (wide ? WN_PS_GEOMETRIC : 0), wide ? (uint32_t)width : 1u, &brush,
                              d->patternCount, d->pattern);
    }
    return WnCreatePen(d->penStyle, width, colour);
}

// Makes pen the foreground pen: selected into the printer DC, the old one
// deleted.
void setForegroundPen(RtPrinterDriverDevice *d, WnPen pen) {
    // The new pen has to be selected before the old one is deleted: the old pen is often still
    // selected in the DC, and GDI does not delete a selected object.
    if (d->printerDC) WnSelectObject(d->printerDC, pen);
    if (d->foregroundPen) WnDeleteObject(d->foregroundPen);
    d->foregroundPen = pen;
}

// The page and window arrays share one capacity and grow together. A nonzero status means that no
// point may be stored yet.
RtStatus reservePolyline(RtPrinterDriverState *s, RtInt32 count) {
    return drvReservePoints(&s->polylinePage, &s->polylineWindow, &s->polylineCapacity, count);
}

// Draws a filled figure (inside-frame pen, foreground brush) or an outline
// (foreground pen) into the printer DC. A printer that reports no raster
// capabilities cannot fill: debug 596 and 2.
template <typename Draw> RtStatus drawFigure(RtPrinterDriverDevice *d, bool filled, Draw draw) {
    if (!d->printerDC) return 2;
    if (filled) {
        if (d->rasterCaps == 0) {
            wppDiag(RI_SEVERITY_DEBUG, WPP_DIAG_NO_FILL, nullptr, nullptr, 0);
            return 2;
        }
        // The pen and brush are selected for this one figure only. Putting the previous ones back
        // leaves ours unselected, so wppColourRGBNat8 can delete them later without touching the
        // DC.
        WnPen oldPen = d->insideFramePen ? WnSelectObject(d->printerDC, d->insideFramePen) : nullptr;
        WnBrush oldBrush = d->foregroundBrush ? WnSelectObject(d->printerDC, d->foregroundBrush) : nullptr;
        draw(d->printerDC);
        if (oldBrush) WnSelectObject(d->printerDC, oldBrush);
        if (oldPen) WnSelectObject(d->printerDC, oldPen);
        return 0;
    }
    // The foreground pen stays selected after the drawing; setForegroundPen allows for that when
    // it replaces the pen.
    if (d->foregroundPen) WnSelectObject(d->printerDC, d->foregroundPen);
    draw(d->printerDC);
    return 0;
}

// v holds centre x, centre y, then the radii, in image units. A circle takes its one radius for
// both axes and never reads v[3]. With v = 100, 50, 20, 10 and scale 2, the ellipse's box runs
// from 160 to 240 across and from 80 to 120 down.
RtStatus ellipse(RtPrinterDriverDevice *d, RtNat32 flags, const RtNat32 *v, bool circle) {
    const double scale = d->scale;
    const RtInt32 cx = drvScaled(v[0], scale), cy = drvScaled(v[1], scale);
    const RtInt32 rx = drvScaled(v[2], scale), ry = circle ? rx : drvScaled(v[3], scale);
    const bool filled = flags & DRV_PRIM_FILLED;
    return drawFigure(d, filled, [&](WnDc dc) {
        // An outline is drawn as an arc because an ellipse call would also fill the inside with
        // the DC's current brush. Start and end are the same point, the rightmost one, which GDI
        // takes as the complete ellipse.
        if (filled)
            WnEllipse(dc, cx - rx, cy - ry, cx + rx, cy + ry);
        else
            WnArc(dc, cx - rx, cy - ry, cx + rx, cy + ry, cx + rx, cy, cx + rx, cy);
    });
}

RtStatus arc(RtPrinterDriverDevice *d, RtNat32 flags, const double *v) {
    DrvArc g;
    // Geometry that cannot be worked out is refused before anything is selected or drawn.
    if (drvArcGeometry(v, d->scale, &g)) return 18;
    const RtInt32 l = g.left, t = g.top, r = g.right, b = g.bottom;
    const RtInt32 sx = g.startX, sy = g.startY, ex = g.endX, ey = g.endY, icx = g.centreX, icy = g.centreY;
    const bool filled = flags & DRV_PRIM_FILLED;
    // The end point is passed ahead of the start point in each call: GDI by default runs
    // counterclockwise from the first to the second, so the swap selects the part of the ellipse
    // that runs clockwise from start to end.
    return drawFigure(d, filled, [&](WnDc dc) {
        if (filled) {
            if (flags & DRV_PRIM_PIE)
                WnPie(dc, l, t, r, b, ex, ey, sx, sy);
            else
                WnChord(dc, l, t, r, b, ex, ey, sx, sy);
            return;
        }
        WnArc(dc, l, t, r, b, ex, ey, sx, sy);
        // Pie and chord close themselves, so this flag matters only for outlines. An arc call
        // neither uses nor moves the current position, hence the explicit move to the end point;
        // from there the line goes by way of the centre for a pie, or straight to the start for a
        // chord.
        if (flags & DRV_PRIM_CLOSE_ARC) {
            WnMoveToEx(dc, ex, ey, nullptr);
            if (flags & DRV_PRIM_PIE) WnLineTo(dc, icx, icy);
            WnLineTo(dc, sx, sy);
        }
    });
}

} // namespace

extern "C" {

// Draws the gathered lines as one polyline with the present foreground pen, then empties the
// batch. An empty batch counts as success, so callers can flush without checking first. After a
// failure the points and the count stay as they were.
RtStatus wppDrawBatch(RtNat32 lastPixel) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device || s->batchCount == 0) return 0;
    RtPrinterDriverDevice *d = s->device;
    if (!d->printerDC) return 2;
    if (d->foregroundPen) WnSelectObject(d->printerDC, d->foregroundPen);
    if (d->clip) WnSelectClipRgn(d->printerDC, d->clip);
    const RtInt32 n = s->batchCount;
    if (!WnPolyline(d->printerDC, s->windowBatch, n)) return 2;
    if (lastPixel) {
        const WnPoint last = s->pageBatch[n - 1];
        WnSetPixel(d->printerDC, last.x, last.y, d->foregroundColour);
    }
    WnGdiFlush();
    // The last point is not carried over: wppLine2 puts its own start point into an empty batch,
    // so a line that continues the old one still connects.
    s->batchCount = 0;
    s->pageCursor = s->pageBatch;
    s->windowCursor = s->windowBatch;
    return 0;
}

// The batch is flushed first because its points carry no colour: lines already gathered would
// otherwise come out in the new one. Both pens and the brush are then remade, since a GDI object's
// colour is fixed when it is created.
RtStatus wppColourRGBNat8(const RtNat8 *rgb) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    if (!rgb) return RI_ERR_BAD_ARG;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    wppDrawBatch(1);
    d->foregroundColour = WN_RGB(rgb[0], rgb[1], rgb[2]);
    memcpy(d->foreground, rgb, 3);
    setForegroundPen(d, makePen(d, d->lineWidth, d->foregroundColour));
    if (d->insideFramePen) WnDeleteObject(d->insideFramePen);
    d->insideFramePen = WnCreatePen(WN_PS_INSIDEFRAME, 1, d->foregroundColour);
    if (d->foregroundBrush) WnDeleteObject(d->foregroundBrush);
    d->foregroundBrush = WnCreateSolidBrush(d->foregroundColour);
    wppFpuRestore(&fpu);
    return 0;
}

// Waiting lines are flushed with the old pen before the width changes.
RtStatus wppLineThickness(RtFloat width) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    wppDrawBatch(1);
    // Widths up to 1 are stored as 0, which GDI draws one pixel wide whatever the scale; a width
    // of 3 at scale 2 is stored as 6.
    d->lineWidth = width > 1.0 ? drvScaled(width, d->scale) : 0;
    setForegroundPen(d, makePen(d, d->lineWidth, d->foregroundColour));
    wppFpuRestore(&fpu);
    return 0;
}

// The count of pairs chooses the pen: zero gives the null pen, which draws nothing, a negative
// count a solid pen, and a positive one a pen made from that many dash and gap pairs. The dashes
// are read only in the last case.
RtStatus wppLinePattern(const RtFloat *dashes, RtInt32 pairs) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    auto done = [&](RtStatus st) {
        wppFpuRestore(&fpu);
        return st;
    };
    RtPrinterDriverDevice *d = s->device;
    wppDrawBatch(1);
    WnPen pen = nullptr;
    if (pairs == 0) {
        pen = WnCreatePen(WN_PS_NULL, d->lineWidth, d->foregroundColour);
    } else if (pairs < 0) {
        pen = WnCreatePen(WN_PS_SOLID, d->lineWidth, d->foregroundColour);
    } else {
        // The upper limit keeps the sizes below within 32 bits: 0x100000 pairs are 2097152 values,
        // or 8 MB.
        if (!dashes || pairs > 0x100000) return done(18);
        const RtNat32 values = 2u * (RtNat32)pairs;
        // All values are tested before any is stored, so a refused pattern leaves the previous
        // dashes, style and pen in force.
        for (RtNat32 i = 0; i < values; ++i)
            if (drvScaled(dashes[i], d->scale) == 0) {
                wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_DASH_ZERO, nullptr, nullptr, 0);
                return done(18);
            }
        d->penStyle = WN_PS_USERSTYLE;
        // Capacity is counted in pairs but patternCount in single values: three pairs give a
        // capacity of 3, a count of 6 and 24 bytes. The buffer is never made smaller, and the old
        // pointer is kept until the new one is known to be good.
        if (d->patternCapacity < (RtNat32)pairs) {
            RtNat32 *grown = (RtNat32 *)RiReallocate(d->pattern, values * sizeof(RtNat32));
            if (!grown) return done(6);
            d->pattern = grown;
            d->patternCapacity = (RtNat32)pairs;
        }
        for (RtNat32 i = 0; i < values; ++i) d->pattern[i] = (RtNat32)drvScaled(dashes[i], d->scale);
        d->patternCount = values;
        pen = makePen(d, d->lineWidth, d->foregroundColour);
    }
    // Without a new pen the current foreground pen stays selected and owned by the device.
    if (!pen) {
        wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_NO_PEN, nullptr, nullptr, 0);
        return done(2);
    }
    setForegroundPen(d, pen);
    return done(0);
}

// Adds a line to the batch, where lines that meet end to end share a point: (0,0)-(10,0) followed
// by (10,0)-(10,5) is held as three points, not four. The line may reach the page only at a later
// flush, so the status can also report on earlier lines.
RtStatus wppLine2(const RtInt32 *p0, const RtInt32 *p1) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    RtPrinterDriverDevice *d = s->device;
    if (d->lineCaps == 0) return RI_DRIVER_NOT_PERFORMED;
    if (!d->imageVisible) return 18;
    if (!p0 || !p1) return RI_ERR_BAD_ARG;
    if (!s->pageBatch || !s->windowBatch) return 6;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    auto toPage = [&](const RtInt32 *p, int k) {
        const RtInt32 offset = k == 0 ? d->physicalOffsetX + s->pageXOffset : d->physicalOffsetY + s->pageYOffset;
        const RtInt32 origin = k == 0 ? d->imageOriginX : d->imageOriginY;
        // The offsets are page pixels: only the image point is scaled, as
        // the scan lines are, so lines and rows meet at any scale.
        return offset + drvScaled((double)(RtNat32)p[k], d->scale) - origin;
    };
    const RtInt32 x0 = toPage(p0, 0), y0 = toPage(p0, 1);
    const RtInt32 x1 = toPage(p1, 0), y1 = toPage(p1, 1);
    RtStatus status = 0;
    // A line that does not start at the last gathered point cannot extend the polyline, so the
    // batch is drawn and a new one begun.
    if (s->batchCount) {
        const WnPoint &lastPoint = s->pageBatch[s->batchCount - 1];
        if (lastPoint.x != x0 || lastPoint.y != y0) status |= wppDrawBatch(s->pageBatch[0].x != lastPoint.x ? 1 : 0);
    }
    auto append = [&](RtInt32 x, RtInt32 y) {
        // A flush that fails leaves the batch full; this test then keeps the index inside the
        // arrays.
        if (s->batchCount >= WPP_BATCH_POINTS) return;
        s->pageBatch[s->batchCount] = WnPoint{x, y};
        s->windowBatch[s->batchCount] = WnPoint{x + d->windowOffsetX, y + d->windowOffsetY};
        ++s->batchCount;
        // Both cursors point at the newest point, not at the next free place.
        s->pageCursor = s->pageBatch + s->batchCount - 1;
        s->windowCursor = s->windowBatch + s->batchCount - 1;
    };
    if (s->batchCount == 0) append(x0, y0);
    append(x1, y1);
    // Flushing as soon as the batch is full leaves room for the next line's points.
    if (s->batchCount >= WPP_BATCH_POINTS) status |= wppDrawBatch(1);
    wppFpuRestore(&fpu);
    return status;
}

RtStatus wppImagePrimitive(RtNat32 flags, RtInt32 count, void *data) {
    RtPrinterDriverState *s = wppState();
    if (!s || !s->device) return 2;
    RtPrinterDriverDevice *d = s->device;
    if (!d->imageVisible) return 18;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    // Each return after the save has to pass through here, or the caller would get back a changed
    // floating-point state.
    auto done = [&](RtStatus st) {
        wppFpuRestore(&fpu);
        return st;
    };
    void *const *lists = (void *const *)data;
    switch (flags & DRV_PRIM_KIND_MASK) {
    // Gathered lines are put on the page before the primitive is handed back as not accepted.
    case 0x200u: wppDrawBatch(1); return done(RI_DRIVER_NOT_ACCEPTED);
    case 0x600u: return done(RI_DRIVER_NOT_ACCEPTED); // filled polygons are not printed
    case 0x400u: {
        if (!(flags & (DRV_PRIM_PIXEL_POINTS | DRV_PRIM_SCREEN_POINTS))) return done(RI_DRIVER_NOT_ACCEPTED);
        if (!lists || count < 1 || count > DRV_PRIM_MAX_POINTS) return done(18);
        RtStatus st = reservePolyline(s, count);
        if (st) return done(st);
        // All points are gathered before the first line is drawn, so a null point refuses the
        // whole polyline instead of leaving part of it. Pixel points win if both flags are set.
        for (RtInt32 k = 0; k < count; ++k) {
            if (flags & DRV_PRIM_PIXEL_POINTS) {
                const RtInt32 *const *pixel = (const RtInt32 *const *)lists[0];
                if (!pixel || !pixel[k]) return done(18);
                s->polylinePage[k] = WnPoint{pixel[k][0], pixel[k][1]};
            } else {
                const RtFloat *const *screen = (const RtFloat *const *)lists[1];
                if (!screen || !screen[k]) return done(18);
                RtInt32 p[2] = {0, 0};
                RiViewProjectScreenToImage(screen[k], p);
                s->polylinePage[k] = WnPoint{p[0], p[1]};
            }
        }
        // Neighbouring segments share an end, so wppLine2 joins them in one batch. A single point
        // gives no segment and succeeds; the statuses are combined, so one failed segment does not
        // stop the rest.
        for (RtInt32 k = 0; k + 1 < count; ++k) {
            const RtInt32 a[2] = {s->polylinePage[k].x, s->polylinePage[k].y};
            const RtInt32 b[2] = {s->polylinePage[k + 1].x, s->polylinePage[k + 1].y};
            st |= wppLine2(a, b);
        }
        return done(st);
    }
    case 0x2000u:
    case 0x2200u:
    case 0x4000u:
    case 0x4200u:
    case 0x8000u:
    case 0x8200u: {
        // The shape lies behind two pointers: the first list, then its first entry. One shape is
        // drawn per call and count is not consulted. Arcs are read as doubles, circles and
        // ellipses as unsigned integers.
        if (!lists || !lists[0] || !((void *const *)lists[0])[0]) return done(18);
        const void *shape = ((void *const *)lists[0])[0];
        const RtNat32 kind = flags & DRV_PRIM_KIND_MASK;
        if (kind == 0x8000u || kind == 0x8200u) return done(arc(d, flags, (const double *)shape));
        return done(ellipse(d, flags, (const RtNat32 *)shape, kind == 0x2000u || kind == 0x2200u));
    }
    default: return done(RI_DRIVER_NOT_ACCEPTED);
    }
}

} // extern "C"
