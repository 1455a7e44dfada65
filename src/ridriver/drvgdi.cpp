// drvgdi.cpp - coordinates, logical units and arc geometry shared by the
// window-layer drivers.
#include "ridriver/drvgdi.h"

#include <cmath>
#include <cstdint>

namespace {

// Pixels per logical unit for the units 1 to 3 when the device reports no
// size (a 96-pixel screen of 25.92 mm per 96 pixels), and the factor from
// millimetres to each unit.
constexpr RtDouble FALLBACK_SCALE[4] = {1.0, 3.703703703704, 0.09407407407407, 1.3017029759799925};
constexpr RtDouble UNIT_FACTOR[4] = {1.0, 1.0, 0.0254, 0.35145980351459805};

} // namespace

RtInt32 drvScaled(double v, double scale) {
    double r = v * scale;
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return (RtInt32)r;
}

DrvUnitsOutcome drvLogicalUnits(RtInt32 units, RtInt32 vertRes, RtInt32 vertSize, RtInt32 *logicalUnits,
                                RtDouble *scale) {
    if (units < 0 || units > 4) {
        *logicalUnits = 0;
        *scale = 1.0;
        return DRV_UNITS_UNKNOWN;
    }
    *logicalUnits = units;
    if (units == 0) {
        *scale = 1.0;
    } else if (units <= 3) {
        if (vertSize == 0) {
            *scale = FALLBACK_SCALE[units];
            return DRV_UNITS_NO_SIZE;
        }
        *scale = (RtDouble)vertRes / (RtDouble)vertSize * UNIT_FACTOR[units];
    }
    return DRV_UNITS_SET;
}

RtStatus drvArcGeometry(const double *v, double scale, DrvArc *arc) {
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(v[k])) return 18;
    const double cx = v[0] * scale, cy = v[1] * scale, rx = v[2] * scale, ry = v[3] * scale;
    arc->left = drvScaled(cx - rx, 1);
    arc->top = drvScaled(cy - ry, 1);
    arc->right = drvScaled(cx + rx, 1);
    arc->bottom = drvScaled(cy + ry, 1);
    auto at = [&](double degrees, RtInt32 *x, RtInt32 *y) {
        const double a = degrees / 360.0 * 2.0 * M_PI;
        *x = drvScaled(cx + rx * std::cos(a), 1);
        *y = drvScaled(cy + ry * std::sin(a), 1);
    };
    at(v[4], &arc->startX, &arc->startY);
    at(v[5], &arc->endX, &arc->endY);
    arc->centreX = drvScaled(cx, 1);
    arc->centreY = drvScaled(cy, 1);
    return 0;
}
