// sl_lightspot.cpp - the core light shaders "spot" (a cone of light from
// "location" towards "to" with a beam distribution and a soft edge) and
// "point" (light from "location" in all directions): their update and
// instance-initialise entries and the light methods they install.
#include <cmath>

#include "quarn/rishadexec.h"
#include "quarn/rishslte.h"
#include "rishslte/sllight.h"

using namespace sllight;

namespace {

// Current arguments of "spot".
enum SpotArg : RtNat32 {
    // The values are row numbers of the "spot" table in sl_lightdefs.cpp, so a row inserted there
    // needs a name at the same place here. The seven shadow settings occupy 9 to 15, and SPOT_ARGS
    // is 20, the number of current rows.
    SPOT_INTENSITY = 0,
    SPOT_COLOUR,
    SPOT_LOCATION,
    SPOT_TO,
    SPOT_FALL_OFF,
    SPOT_CONE_ANGLE,
    SPOT_CONE_DELTA,
    SPOT_BEAM,
    SPOT_SHADOWS,
    SPOT_SHADOW_TYPE,
    SPOT_SHADOW_TRANSPARENCY,
    SPOT_SHADOW_ACCELERATION,
    SPOT_SHADOW_RESOLUTION,
    SPOT_SHADOW_QUALITY,
    SPOT_SHADOW_SOFTNESS,
    SPOT_SHADOW_TOLERANCE,
    SPOT_TEMPERATURE,
    SPOT_UNITS,
    SPOT_SCATTERING,
    SPOT_FORWARDS,
    SPOT_ARGS
};
// Uniforms of "spot": private axis, cos_outer, cos_inner, last shadow
// resolution; GPU Colour, Direction, Position, ShadowMap, Params.
enum SpotUniform : RtNat32 {
    // The first four are how the update hands results to the other methods, which read them back
    // instead of working out the axis and cosines again. The rest feed the GPU body.
    SPOT_U_AXIS = 0,
    SPOT_U_COS_OUTER,
    SPOT_U_COS_INNER,
    SPOT_U_RESOLUTION,
    SPOT_U_COLOUR,
    SPOT_U_DIRECTION,
    SPOT_U_POSITION,
    SPOT_U_SHADOW_MAP,
    SPOT_U_PARAMS,
    SPOT_UNIFORMS
};

// Current arguments of "point".
enum PointArg : RtNat32 {
    // Rows of the "point" table in sl_lightdefs.cpp, in the same order. POINT_ARGS is 16, so
    // gather does not touch the old rows behind them.
    POINT_INTENSITY = 0,
    POINT_COLOUR,
    POINT_LOCATION,
    POINT_FALL_OFF,
    POINT_SHADOWS,
    POINT_SHADOW_TYPE,
    POINT_SHADOW_TRANSPARENCY,
    POINT_SHADOW_ACCELERATION,
    POINT_SHADOW_RESOLUTION,
    POINT_SHADOW_QUALITY,
    POINT_SHADOW_SOFTNESS,
    POINT_SHADOW_TOLERANCE,
    POINT_TEMPERATURE,
    POINT_UNITS,
    POINT_SCATTERING,
    POINT_FORWARDS,
    POINT_ARGS
};
enum PointUniform : RtNat32 { POINT_U_RESOLUTION = 0, POINT_U_COLOUR, POINT_U_POSITION, POINT_UNIFORMS };

constexpr RtBitfield SPOT_GLOBALS = 0x4d0003u;
constexpr RtBitfield POINT_GLOBALS = 0xd0003u;

// Every argument and uniform slot a light entry reads, or false when the
// block lacks one (an instance of some other prototype).
bool gather(RtLight *light, RtNat32 args, RtData **a, RtNat32 uniforms, RtData **u) {
    for (RtNat32 i = 0; i < args; ++i)
        if (!(a[i] = param(light, i))) return false;
    for (RtNat32 i = 0; i < uniforms; ++i)
        if (!(u[i] = uniform(light, i))) return false;
    return true;
}

// Light flags from "scattering" and "forwards", with bit 1 set.
void setRadialFlags(RtLight *light, const RtData *scattering, const RtData *forwards) {
    // Both bits are cleared first, so that turning an argument off takes effect on the next
    // update. Other capability bits keep their value.
    RtBitfield f = light->capabilities & ~(FLAG_SCATTERING | FLAG_FORWARDS);
    if (scattering->u.i32 != 0) f |= FLAG_SCATTERING;
    if (forwards->u.i32 != 0) f |= FLAG_FORWARDS;
    light->capabilities = f | FLAG_RADIAL;
}

// The shadow settings every light with a shadow map copies.
void copyShadows(RtLight *light, const RtData *shadows, const RtData *type, const RtData *acceleration,
                 const RtData *transparency) {
    light->castsShadows = shadows->u.i32;
    light->shadowKind = type->u.i32;
    light->shadowOptions = acceleration->u.n32;
    light->shadowFlags = transparency->u.n32;
}

void orGlobals(RtLight *light, RtBitfield mask) {
    if (RtBitfield *w = flagWord(light, 7)) *w |= mask;
}

// Where the ray methods of the participating-media code look for the
// light's position and, for a spot, its cone.
void setRayShape(RtLight *light, const double centre[3], const double *axis, double coneCosine) {
    RtLightRayData *rd = light->rayData;
    // A light without ray data is skipped. With a null axis the stored axis and cone cosine are
    // left untouched, which is how the point light passes its centre alone.
    if (!rd) return;
    for (int k = 0; k < 3; ++k) rd->centre[k] = centre[k];
    if (axis) {
        for (int k = 0; k < 3; ++k) rd->axis[k] = axis[k];
        rd->coneCosine = coneCosine;
    }
}

} // namespace

extern "C" {

// ---- Spot ---------------------------------------------------------------------------

void RiShaderLightSpotUpdate(RtLight *light) {
    // Illuminate, power, shadow creation and the ray method read the axis and cone cosines stored
    // here, so this has to run before them and after a change to the arguments. A missing slot
    // ends the update before it has changed the light.
    RtData *a[SPOT_ARGS], *u[SPOT_UNIFORMS];
    if (!gather(light, SPOT_ARGS, a, SPOT_UNIFORMS, u)) return;
    // 1, 2. Working fields and flags.
    copyShadows(light, a[SPOT_SHADOWS], a[SPOT_SHADOW_TYPE], a[SPOT_SHADOW_ACCELERATION],
                a[SPOT_SHADOW_TRANSPARENCY]);
    light->fallOffType = a[SPOT_FALL_OFF]->u.i32;
    setRadialFlags(light, a[SPOT_SCATTERING], a[SPOT_FORWARDS]);
    // 3. Unknown intensity units fall back to none.
    if (a[SPOT_UNITS]->u.n32 > 4) {
        // The test reads the value as unsigned, so a negative number turns into a large one and is
        // caught too. Resetting the argument below keeps the next update from warning again.
        warnUnits(a[SPOT_UNITS]->u.n32, "spot");
        a[SPOT_UNITS]->u.i32 = 0;
    }
    // 4, 5. Half the cone and its soft edge, in degrees.
    const double cone = a[SPOT_CONE_ANGLE]->u.d;
    // A cone of 200 counts as 179 and gives 89.5. Keeping half the angle below 90 degrees keeps
    // cosOuter above 0, and the squared cone test in illuminate depends on that.
    const double half = (cone >= 179 ? 179 : cone <= 0 ? 0 : cone) * 0.5;
    double delta = a[SPOT_CONE_DELTA]->u.d;
    // The soft edge lies inside the cone and cannot be wider than half of it. A cone of 60 with a
    // delta of 40 gives 30, so the edge begins at the axis; a negative delta gives a hard edge.
    if (delta > half) delta = half;
    if (delta < 0) delta = 0;
    // 6. The beam axis.
    double axis[3];
    beamAxis(a[SPOT_LOCATION]->u.dv, a[SPOT_TO]->u.dv, axis);
    for (int k = 0; k < 3; ++k) u[SPOT_U_AXIS]->u.dv[k] = axis[k];
    // 7, 8, 9. Cone cosines, flux factor and the light colour.
    const double cosOuter = std::cos(half * DEGREES), cosInner = std::cos((half - delta) * DEGREES);
    u[SPOT_U_COS_OUTER]->u.d = cosOuter;
    u[SPOT_U_COS_INNER]->u.d = cosInner;
    // This is the beam's weighted solid angle. It takes the place that FOUR_PI has in the point
    // light's call, so the colour conversion knows how widely the light is spread.
    const double flux = beamFluxFactor(cosOuter, cosInner, a[SPOT_BEAM]->u.d);
    RiLightPointEvaluateColour(a[SPOT_COLOUR]->u.dv, a[SPOT_INTENSITY]->u.d, a[SPOT_TEMPERATURE]->u.d, flux,
                               a[SPOT_UNITS]->u.i32, light->colour);
    // 10. Shadow type from the resolution's history.
    const RtInt32 resolution = a[SPOT_SHADOW_RESOLUTION]->u.i32;
    // Must follow copyShadows: the result goes straight into light->shadowKind, and a later copy
    // of the argument would overwrite it.
    RiLightCalculateShadowType(resolution, &u[SPOT_U_RESOLUTION]->u.i32, &light->shadowKind);
    // 11, 12, 13. The shadow map stays valid only for the same view.
    double up[3];
    RiLightCalculateUpVector(axis, up);
    // The cone is passed as the argument gives it, before the clamp above, just as
    // RiShaderLightSpotShadowCreate passes it. Both calls have to describe the same view for the
    // comparison to mean anything.
    RiLightSpotShadowMapValidate(light->shadowData, resolution, a[SPOT_LOCATION]->u.dv, axis, up, cone);
    RiLightShadowMapSetSampling(light->shadowData, 0.01, a[SPOT_SHADOW_QUALITY]->u.i32,
                                a[SPOT_SHADOW_SOFTNESS]->u.d, a[SPOT_SHADOW_TOLERANCE]->u.d);
    // 14. GPU uniforms; the fourth component of "Params" is left alone.
    for (int k = 0; k < 3; ++k) {
        u[SPOT_U_COLOUR]->u.dv[k] = light->colour[k];
        u[SPOT_U_DIRECTION]->u.dv[k] = axis[k];
        u[SPOT_U_POSITION]->u.dv[k] = a[SPOT_LOCATION]->u.dv[k];
    }
    u[SPOT_U_SHADOW_MAP]->u.ptr = nullptr;
    u[SPOT_U_PARAMS]->u.dv[0] = cosOuter;
    u[SPOT_U_PARAMS]->u.dv[1] = cosInner;
    // A float switch, since the GPU body multiplies Params.z by ShadowsOn and compares the product
    // with 0.5.
    u[SPOT_U_PARAMS]->u.dv[2] = a[SPOT_SHADOWS]->u.i32 ? 1.0 : 0.0;
}

RtStatus RiShaderLightSpotIlluminate(RtLight *light, RtLightContext **context) {
    // The tests run from cheap to costly, so a point that faces away or lies outside the cone is
    // dropped before the square root and the power. A null *context with status 0 means that no
    // light arrives.
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    RtData *location = param(light, SPOT_LOCATION), *beam = param(light, SPOT_BEAM);
    RtData *axisU = uniform(light, SPOT_U_AXIS), *outerU = uniform(light, SPOT_U_COS_OUTER),
           *innerU = uniform(light, SPOT_U_COS_INNER);
    if (!s || !location || !beam || !axisU || !outerU || !innerU) {
        *context = nullptr;
        return 0;
    }
    const double *axis = axisU->u.dv;
    const double cosOuter = outerU->u.d, cosInner = innerU->u.d;
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = location->u.dv[k] - c->point[k];
    // 2. Facing the light.
    if (c->noNormal) {
        s->cosine = 1;
    } else {
        // Here v still has its full length, so this is the cosine times the distance. The sign is
        // already right for the test, and the division follows once the length is known.
        s->cosine = dot(c->normal, v);
        if (s->cosine <= 0) {
            *context = nullptr;
            return 0;
        }
    }
    // 3, 4. In front of the spot and inside its cone (squared, no root yet).
    const double d = -dot(v, axis);
    if (d <= 0) {
        *context = nullptr;
        return 0;
    }
    const double v2 = dot(v, v);
    s->squaredDistance = v2;
    // Compares cosOuter with d / |v| without a root; squaring is valid because both sides are
    // positive. With a half angle of 30, cosOuter squared is 0.75. At depth 1, a point 1 off the
    // axis gives 0.75 * 2 = 1.5 against 1 and is outside, while 0.5 off gives 0.75 * 1.25 = 0.94
    // and is inside.
    if (cosOuter * cosOuter * v2 >= d * d) {
        *context = nullptr;
        return 0;
    }
    // 5, 6. The beam's distribution and soft edge.
    const double length = std::sqrt(v2);
    s->distance = length;
    const double inverse = 1 / length;
    const double cosAxis = d * inverse;
    // A beam distribution of 0 gives an even beam, and larger values draw the light towards the
    // axis. With the default 2, a point 0.5 off the axis at depth 1 has a cosine of about 0.894
    // and a factor of 0.8, before the soft edge reduces it.
    double f = std::pow(cosAxis, beam->u.d);
    if (cosAxis < cosInner) f *= RiSmoothStep(cosOuter, cosInner, cosAxis);
    // 7, 8, 9.
    s->inverseDistance = inverse;
    for (int k = 0; k < 3; ++k) s->direction[k] = v[k] * inverse;
    if (c->noNormal) {
        // Without a normal the context receives the light direction as one, which agrees with the
        // cosine of 1 set earlier.
        for (int k = 0; k < 3; ++k) c->normal[k] = s->direction[k];
    } else {
        s->cosine *= inverse;
    }
    // No fall-off with distance is applied here. The chosen law is in light->fallOffType and the
    // distances are in the sample.
    for (int k = 0; k < 3; ++k) s->colour[k] = f * light->colour[k];
    return 0;
}

RtStatus RiShaderLightSpotPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag) {
    if (flag) *flag = 0;
    // The lookups accept a null light, so they can come before the test for one.
    RtData *outer = uniform(light, SPOT_U_COS_OUTER), *inner = uniform(light, SPOT_U_COS_INNER),
           *beam = param(light, SPOT_BEAM);
    if (!light || !outer || !inner || !beam) {
        if (rgb) rgb[0] = rgb[1] = rgb[2] = 0;
        return NULL_LIGHT;
    }
    // Same formula as in the update, fed with the stored cosines, so colour and power rest on the
    // same solid angle.
    const double flux = beamFluxFactor(outer->u.d, inner->u.d, beam->u.d);
    if (rgb)
        for (int k = 0; k < 3; ++k) rgb[k] = flux * light->colour[k];
    return 0;
}

RtStatus RiShaderLightSpotShadowCreate(RtLight *light) {
    RtData *resolution = param(light, SPOT_SHADOW_RESOLUTION), *location = param(light, SPOT_LOCATION),
           *cone = param(light, SPOT_CONE_ANGLE), *quality = param(light, SPOT_SHADOW_QUALITY),
           *softness = param(light, SPOT_SHADOW_SOFTNESS), *tolerance = param(light, SPOT_SHADOW_TOLERANCE),
           *axis = uniform(light, SPOT_U_AXIS);
    if (!resolution || !location || !cone || !quality || !softness || !tolerance || !axis) return NULL_LIGHT;
    if (resolution->u.i32 == 0) return 0;
    double up[3];
    RtStatus st = RiLightCalculateUpVector(axis->u.dv, up);
    // Creation fills light->shadowData, which the sampling call then needs, so the two cannot be
    // swapped. The axis is the one stored by the last update.
    st |= RiLightSpotShadowMapCreate(resolution->u.i32, location->u.dv, axis->u.dv, up, cone->u.d,
                                     &light->shadowData);
    st |= RiLightShadowMapSetSampling(light->shadowData, 0.01, quality->u.i32, softness->u.d, tolerance->u.d);
    return st;
}

RtStatus RiShaderLightSpotIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                        RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                        RtDouble quality, RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    RtData *location = param(light, SPOT_LOCATION), *axis = uniform(light, SPOT_U_AXIS),
           *outer = uniform(light, SPOT_U_COS_OUTER);
    // The shape is written on each call, because the ray data has no other source for it here. If
    // a slot is missing, the ray call still runs with whatever the ray data held.
    if (location && axis && outer) setRayShape(light, location->u.dv, axis->u.dv, outer->u.d);
    return RiLightSpotIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                    errorLimit, colour);
}

void RiShaderLightSpotInitialise(RtLight *light) {
    if (!light) return;
    setShadowedLightMethods(light, (RtFunc)RiShaderLightSpotIlluminate, (RtFunc)RiShaderLightSpotPower,
                            (RtFunc)RiShaderLightSpotShadowCreate, (RtFunc)RiShaderLightSpotIlluminateRay);
    // The mask is added with "or", so bits already in the flag word survive.
    orGlobals(light, SPOT_GLOBALS);
}

// ---- Point --------------------------------------------------------------------------

void RiShaderLightPointUpdate(RtLight *light) {
    RtData *a[POINT_ARGS], *u[POINT_UNIFORMS];
    if (!gather(light, POINT_ARGS, a, POINT_UNIFORMS, u)) return;
    if (a[POINT_UNITS]->u.n32 > 4) {
        warnUnits(a[POINT_UNITS]->u.n32, "point");
        a[POINT_UNITS]->u.i32 = 0;
    }
    // Has to come before RiLightCalculateShadowType, which replaces the shadowKind copied here.
    copyShadows(light, a[POINT_SHADOWS], a[POINT_SHADOW_TYPE], a[POINT_SHADOW_ACCELERATION],
                a[POINT_SHADOW_TRANSPARENCY]);
    light->fallOffType = a[POINT_FALL_OFF]->u.i32;
    setRadialFlags(light, a[POINT_SCATTERING], a[POINT_FORWARDS]);
    // The light spreads over the whole sphere, so the solid angle is the constant 4 pi, the same
    // factor RiShaderLightRadialPower uses.
    RiLightPointEvaluateColour(a[POINT_COLOUR]->u.dv, a[POINT_INTENSITY]->u.d, a[POINT_TEMPERATURE]->u.d, FOUR_PI,
                               a[POINT_UNITS]->u.i32, light->colour);
    const RtInt32 resolution = a[POINT_SHADOW_RESOLUTION]->u.i32;
    RiLightCalculateShadowType(resolution, &u[POINT_U_RESOLUTION]->u.i32, &light->shadowKind);
    // A map covering all directions depends on the position alone, so there is no axis, up vector
    // or cone to compare.
    RiLightOmniShadowMapValidate(light->shadowData, resolution, a[POINT_LOCATION]->u.dv);
    RiLightShadowMapSetSampling(light->shadowData, 0.01, a[POINT_SHADOW_QUALITY]->u.i32,
                                a[POINT_SHADOW_SOFTNESS]->u.d, a[POINT_SHADOW_TOLERANCE]->u.d);
    for (int k = 0; k < 3; ++k) {
        u[POINT_U_COLOUR]->u.dv[k] = light->colour[k];
        u[POINT_U_POSITION]->u.dv[k] = a[POINT_LOCATION]->u.dv[k];
    }
}

RtStatus RiShaderLightPointIlluminate(RtLight *light, RtLightContext **context) {
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    RtData *location = param(light, POINT_LOCATION);
    if (!s || !location) {
        *context = nullptr;
        return 0;
    }
    double v[3];
    // The direction is stored at full length and scaled to unit length further down, when the
    // distance is known.
    for (int k = 0; k < 3; ++k) s->direction[k] = v[k] = location->u.dv[k] - c->point[k];
    const double v2 = dot(v, v);
    if (c->noNormal) {
        s->squaredDistance = v2;
        s->distance = std::sqrt(v2);
        // The distance stands in for the cosine so that the shared scaling below turns it into 1:
        // at distance 4 it is 4 * 0.25. With a normal, the same step divides the dot product by
        // the length.
        s->cosine = s->distance;
    } else {
        s->cosine = dot(c->normal, v);
        if (s->cosine <= 0) {
            *context = nullptr;
            return 0;
        }
        s->squaredDistance = v2;
        s->distance = std::sqrt(v2);
    }
    // A point at the light's own location (reachable only without a normal)
    // has no direction: it takes the kernel's large value instead of 1 / 0.
    if (s->distance > 0) {
        s->inverseDistance = 1 / s->distance;
        s->cosine *= s->inverseDistance;
        for (double &x : s->direction) x *= s->inverseDistance;
    } else {
        s->inverseDistance = LARGE;
        s->cosine = 1;
    }
    // Must follow the scaling, so that the normal receives the unit direction and not the full
    // offset to the light.
    if (c->noNormal)
        for (int k = 0; k < 3; ++k) c->normal[k] = s->direction[k];
    for (int k = 0; k < 3; ++k) s->colour[k] = light->colour[k];
    return 0;
}

RtStatus RiShaderLightPointShadowCreate(RtLight *light) {
    RtData *resolution = param(light, POINT_SHADOW_RESOLUTION), *location = param(light, POINT_LOCATION),
           *quality = param(light, POINT_SHADOW_QUALITY), *softness = param(light, POINT_SHADOW_SOFTNESS),
           *tolerance = param(light, POINT_SHADOW_TOLERANCE);
    if (!resolution || !location || !quality || !softness || !tolerance) return NULL_LIGHT;
    if (resolution->u.i32 == 0) return 0;
    // The map is made first because the sampling call works on the pointer it stores. With "or",
    // an error from either call reaches the caller.
    RtStatus st = RiLightOmniShadowMapCreate(resolution->u.i32, location->u.dv, &light->shadowData);
    st |= RiLightShadowMapSetSampling(light->shadowData, 0.01, quality->u.i32, softness->u.d, tolerance->u.d);
    return st;
}

RtStatus RiShaderLightPointIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                         RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                         RtDouble quality, RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    // The null axis says that there is no cone, and just the centre is written to the ray data.
    if (RtData *location = param(light, POINT_LOCATION)) setRayShape(light, location->u.dv, nullptr, 0);
    return RiLightOmniIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                    errorLimit, colour);
}

void RiShaderLightPointInitialise(RtLight *light) {
    if (!light) return;
    // Power comes from the method shared with the eye light: with no cone, the colour times 4 pi
    // is enough and nothing stored by the update but the colour is read.
    setShadowedLightMethods(light, (RtFunc)RiShaderLightPointIlluminate, (RtFunc)RiShaderLightRadialPower,
                            (RtFunc)RiShaderLightPointShadowCreate, (RtFunc)RiShaderLightPointIlluminateRay);
    orGlobals(light, POINT_GLOBALS);
}

} // extern "C"
