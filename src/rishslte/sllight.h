// sllight.h - what the core light shaders share: reaching the arguments and
// uniforms of a generic light's argument block, the vector helpers of the
// update and illuminate entries, the warning for an unknown intensity unit
// and the spot beam's flux factor.
#ifndef QUARN_SRC_RISHSLTE_SLLIGHT_H
#define QUARN_SRC_RISHSLTE_SLLIGHT_H

#include "quarn/rilight.h"
#include "quarn/rishslte.h"

namespace sllight {

constexpr RtNat32 MODULE_ID = RI_MODULE_SUPERLITE_SHADERS;
constexpr RtInt32 DIAG_BAD_UNITS = 943;
constexpr RtStatus WARNING = 0x20000000u;
constexpr RtStatus NULL_LIGHT = 16;
constexpr double TWO_PI = 6.283185307179586;
constexpr double FOUR_PI = 12.566370614359172;
constexpr double DEGREES = 0.017453292519943295;
// What the kernel answers where a distance is zero (as its fall-off laws do).
constexpr double LARGE = 1e20;

// The value of current argument i (uniform i, flag word i) of the light's
// argument block, or null when the block has no such slot.
RtData *param(RtLight *light, RtNat32 i);
RtData *uniform(RtLight *light, RtNat32 i);
RtBitfield *flagWord(RtLight *light, RtNat32 i);

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Writes a three-double value into a uniform slot, keeping the slot's type.
void setUniform3(RtLight *light, RtNat32 i, const double v[3]);
void setUniformDouble(RtLight *light, RtNat32 i, double v);

// The unit vector from `from` towards `to`; (0, 0, 1) when the two lie
// within 0.001 of each other.
void beamAxis(const double from[3], const double to[3], double axis[3]);

// Installs the methods of a spot, point or distant light: its evaluate,
// power, shadow-creation and ray-illumination entries, the shared shadow
// destroy and the generic ray data.
void setShadowedLightMethods(RtLight *light, RtFunc evaluate, RtFunc power, RtFunc createShadow,
                             RtFunc illuminateRay);

// Warning 943 of the library with the unit value and the shader's name.
void warnUnits(RtNat32 value, const char *shader);

// The solid-angle weight of a spot's emission (the integral of
// 2 pi cos^b t sin t over the beam, the soft edge weighted by the smooth
// step and integrated with a 20-step trapezoid).
double beamFluxFactor(double cosOuter, double cosInner, double b);

// Light flags: bit 0 scattering, bit 2 forwards; the spot and point updates
// also set bit 1.
constexpr RtBitfield FLAG_SCATTERING = 0x1u;
constexpr RtBitfield FLAG_RADIAL = 0x2u;
constexpr RtBitfield FLAG_FORWARDS = 0x4u;

} // namespace sllight

#endif
