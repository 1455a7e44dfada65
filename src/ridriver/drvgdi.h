// drvgdi.h - what the window-layer drivers (display and printer) share: a
// zeroed control value of a type, the 32-bit coordinate of a scaled value, the scale of the logical units, and
// the box and end points of an elliptical arc.
#ifndef QUARN_RIDRIVER_DRVGDI_H
#define QUARN_RIDRIVER_DRVGDI_H

#include <cstring>

#include "quarn/ribase.h"
#include "quarn/rimemman.h"

// A control value of the type, everything else zero.
inline RtData drvTyped(RtType type) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

// Flags of an image-space primitive: its kind (the bits of the mask), filled
// or outlined, its points as pixels or as screen points to project, and an
// arc closed as a pie or a chord.
constexpr RtNat32 DRV_PRIM_KIND_MASK = 0xEE00u;
constexpr RtNat32 DRV_PRIM_FILLED = 0x200u;
constexpr RtNat32 DRV_PRIM_OUTLINE = 0x400u;
constexpr RtNat32 DRV_PRIM_PIXEL_POINTS = 0x2u;
constexpr RtNat32 DRV_PRIM_SCREEN_POINTS = 0x4u;
constexpr RtNat32 DRV_PRIM_PIE = 0x10000u;
constexpr RtNat32 DRV_PRIM_CLOSE_ARC = 0x20000u;
// More points than any picture holds.
constexpr RtInt32 DRV_PRIM_MAX_POINTS = 0x1000000;

// Grows two point buffers kept side by side (the same points in two
// coordinate systems) to hold count + 1 points each: 0, or 6 when memory
// fails (a buffer already grown is kept, the capacity left as it was).
template <class Point> RtStatus drvReservePoints(Point **first, Point **second, RtNat32 *capacity, RtInt32 count) {
    const RtNat32 need = (RtNat32)count + 1;
    if (need <= *capacity && *first && *second) return 0;
    Point *a = (Point *)RiReallocate(*first, need * sizeof(Point));
    if (!a) return 6;
    *first = a;
    Point *b = (Point *)RiReallocate(*second, need * sizeof(Point));
    if (!b) return 6;
    *second = b;
    *capacity = need;
    return 0;
}

// A value times the scale, truncated, kept within 32 bits.
RtInt32 drvScaled(double v, double scale);

// What drvLogicalUnits found besides setting the units and the scale.
enum DrvUnitsOutcome : RtInt32 {
    DRV_UNITS_SET = 0,     // as asked
    DRV_UNITS_UNKNOWN = 1, // not 0 to 4: units 0 at scale 1 instead
    DRV_UNITS_NO_SIZE = 2, // units 1 to 3 on a device reporting no size: a fallback scale
};

// Sets the logical units (0 pixels, 1 millimetres, 2 inches... 4 the scale
// as given) and, for 0 to 3, the scale from the device's vertical
// resolution in pixels and size in millimetres. Units 4 keep the scale.
DrvUnitsOutcome drvLogicalUnits(RtInt32 units, RtInt32 vertRes, RtInt32 vertSize, RtInt32 *logicalUnits,
                                RtDouble *scale);

// An elliptical arc of centre, radii and start and end angles in degrees
// (v[0..5]) at the scale: its bounding box, the points where it starts and
// ends, and its centre, all truncated.
struct DrvArc {
    RtInt32 left, top, right, bottom;
    RtInt32 startX, startY, endX, endY;
    RtInt32 centreX, centreY;
};
// 0, or 18 when a value is not finite.
RtStatus drvArcGeometry(const double *v, double scale, DrvArc *arc);

#endif
