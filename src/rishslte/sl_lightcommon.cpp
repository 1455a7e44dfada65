// sl_lightcommon.cpp - helpers shared by the core light shaders, the shadow
// destroy method of the spot, point and distant lights and the radial
// power method of the point and eye lights.
#include <cmath>

#include "quarn/rishaddb.h"
#include "quarn/rishadexec.h"
#include "quarn/rishslte.h"
#include "quarn/risystem.h"
#include "rishslte/sllight.h"
#include "rishslte/slpattern.h"

namespace sllight {

// A null light gives a null slot from these three lookups instead of a dereference, so a caller
// such as a shadow-create method can test its slot pointers and needs no separate check of the
// light.
RtData *param(RtLight *light, RtNat32 i) { return light ? sl::parameter(light->argBlock, i) : nullptr; }
RtData *uniform(RtLight *light, RtNat32 i) { return light ? sl::uniformValue(light->argBlock, i) : nullptr; }
RtBitfield *flagWord(RtLight *light, RtNat32 i) { return light ? sl::flagWord(light->argBlock, i) : nullptr; }

void setUniform3(RtLight *light, RtNat32 i, const double v[3]) {
    if (RtData *u = uniform(light, i))
        for (int k = 0; k < 3; ++k) u->u.dv[k] = v[k];
}

void setUniformDouble(RtLight *light, RtNat32 i, double v) {
    if (RtData *u = uniform(light, i)) u->u.d = v;
}

// Points closer than 0.001 have no usable direction, and the axis falls back to +z instead of
// dividing by a length near zero. From (0,0,1) to (0,0,0) the result is (0,0,-1).
void beamAxis(const double from[3], const double to[3], double axis[3]) {
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = to[k] - from[k];
    const double length = std::sqrt(dot(v, v));
    if (length < 0.001) {
        axis[0] = 0, axis[1] = 0, axis[2] = 1;
        return;
    }
    for (int k = 0; k < 3; ++k) axis[k] = v[k] / length;
}

void warnUnits(RtNat32 value, const char *shader) {
    RiDiagnosticBegin(WARNING, DIAG_BAD_UNITS, MODULE_ID);
    RiDiagnosticNat32(value);
    RiDiagnosticString(shader);
    RiDiagnosticEnd();
}

// Integrates cos^b over the cone's solid angle. The part inside the inner angle has a closed form:
// with b = 0 and cosInner = 0.5 it is 0.5 * 2 pi = pi. The soft edge is added numerically, and is
// skipped when both cosines are equal.
double beamFluxFactor(double cosOuter, double cosInner, double b) {
    double f = (1 - std::pow(cosInner, b + 1)) * (TWO_PI / (b + 1));
    if (cosInner > cosOuter) {
        const double ai = std::acos(cosInner), ao = std::acos(cosOuter);
        const double h = (ao - ai) * 0.05;
        // The edge weight is 1 at the inner angle, so the first ordinate is written without it.
        double previous = std::pow(cosInner, b) * std::sin(ai);
        double sum = 0;
        for (int k = 1; k <= 20; ++k) {
            const double a = ai + k * h, c = std::cos(a);
            const double g = RiSmoothStep(cosOuter, cosInner, c) * std::pow(c, b) * std::sin(a);
            sum += g + previous;
            previous = g;
        }
        // The loop adds both ordinates of a step without halving them, so h / 2 * 2 pi becomes h *
        // pi here.
        f += sum * h * 3.141592653589793;
    }
    return f;
}

void setShadowedLightMethods(RtLight *light, RtFunc evaluate, RtFunc power, RtFunc createShadow,
                             RtFunc illuminateRay) {
    RiLightSetMethod(light, RI_LIGHT_METHOD_CREATE_SHADOW, createShadow);
    RiLightSetMethod(light, RI_LIGHT_METHOD_DESTROY_SHADOW, (RtFunc)RiShaderLightShadowDestroy);
    RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, evaluate);
    RiLightSetMethod(light, RI_LIGHT_METHOD_POWER, power);
    RiLightSetMethod(light, RI_LIGHT_METHOD_ILLUMINATE_RAY, illuminateRay);
    RiLightSetMethod(light, RI_LIGHT_METHOD_CREATE_RAY_DATA, (RtFunc)RiLightGenericRayDataCreate);
    RiLightSetMethod(light, RI_LIGHT_METHOD_DESTROY_RAY_DATA, (RtFunc)RiLightGenericRayDataDestroy);
}

} // namespace sllight

using namespace sllight;

extern "C" {

// With no map there is nothing to do and the status is 0. The pointer is cleared even when the
// destroy call reports an error, so a second call cannot reach the old map.
RtStatus RiShaderLightShadowDestroy(RtLight *light) {
    if (!light || !light->shadowData) return 0;
    const RtStatus st = RiLightShadowMapDestroy(light->shadowData);
    light->shadowData = nullptr;
    return st;
}

RtStatus RiShaderLightRadialPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag) {
    if (flag) *flag = 0;
    if (!light) {
        if (rgb) rgb[0] = rgb[1] = rgb[2] = 0;
        return NULL_LIGHT;
    }
    if (rgb)
        for (int k = 0; k < 3; ++k) rgb[k] = FOUR_PI * light->colour[k];
    return 0;
}

} // extern "C"
