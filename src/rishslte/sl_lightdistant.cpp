// sl_lightdistant.cpp - the core light shaders "distant" (parallel light
// along the direction from "location" to "to", with an orthographic shadow
// map), "eye" (a light at the viewer) and "ambient" (constant light without
// direction): their entries and the light methods they install.
#include <cmath>

#include "quarn/rimemman.h"
#include "quarn/rishader.h"
#include "quarn/rishslte.h"
#include "rishslte/sllight.h"

using namespace sllight;

namespace {

// The values index the argument block, so they must follow the rows of the "distant" table in
// sl_lightdefs.cpp. DISTANT_ARGS comes out as 15, which leaves out the old rows behind them.
enum DistantArg : RtNat32 {
    DISTANT_INTENSITY = 0,
    DISTANT_COLOUR,
    DISTANT_LOCATION,
    DISTANT_TO,
    DISTANT_SHADOWS,
    DISTANT_SHADOW_TYPE,
    DISTANT_SHADOW_TRANSPARENCY,
    DISTANT_SHADOW_ACCELERATION,
    DISTANT_SHADOW_RESOLUTION,
    DISTANT_SHADOW_QUALITY,
    DISTANT_SHADOW_SOFTNESS,
    DISTANT_SHADOW_TOLERANCE,
    DISTANT_UNITS,
    DISTANT_TEMPERATURE,
    DISTANT_SCATTERING,
    DISTANT_ARGS
};
enum DistantUniform : RtNat32 {
    DISTANT_U_DIRECTION = 0,
    DISTANT_U_RESOLUTION,
    DISTANT_U_COLOUR,
    DISTANT_U_GPU_DIRECTION,
    DISTANT_U_SHADOW_MAP,
    DISTANT_U_SHADOWS_ENABLED,
    DISTANT_UNIFORMS
};

enum EyeArg : RtNat32 { EYE_COLOUR = 0, EYE_INTENSITY };
enum AmbientArg : RtNat32 { AMBIENT_COLOUR = 0, AMBIENT_INTENSITY };

constexpr RtBitfield DISTANT_GLOBALS = 0x4d0003u;
constexpr RtBitfield EYE_GLOBALS = 0x8d8003u;
constexpr RtBitfield AMBIENT_GLOBALS = 0x20000u;
constexpr double MAX_TEMPERATURE = 50000;
// The validate call in the update and the create call both pass this size, so that they describe
// the same view.
constexpr double ORTHO_SIZE = 1e20;

// Stops at the first empty slot and leaves the remaining pointers unset, so the arrays may be used
// after a true result only. A null light fails on its first argument.
bool gather(RtLight *light, RtNat32 args, RtData **a, RtNat32 uniforms, RtData **u) {
    for (RtNat32 i = 0; i < args; ++i)
        if (!(a[i] = param(light, i))) return false;
    for (RtNat32 i = 0; i < uniforms; ++i)
        if (!(u[i] = uniform(light, i))) return false;
    return true;
}

// Light colour and "Colour" uniform of the eye and ambient lights:
// "intensity" times "colour".
void plainColour(RtLight *light, RtNat32 colourArg, RtNat32 intensityArg) {
    RtData *colour = param(light, colourArg), *intensity = param(light, intensityArg);
    if (!colour || !intensity) return;
    for (int k = 0; k < 3; ++k) light->colour[k] = intensity->u.d * colour->u.dv[k];
    // Slot 0 is "Colour" in both the eye and the ambient uniform table. With the ambient defaults
    // the value is 0.1 * 1 = 0.1 in each channel.
    setUniform3(light, 0, light->colour);
}

// Globals attached to the light take precedence over the current ones. The callers still test the
// result for null.
RtShadingGlobals *globalsOf(RtLight *light) { return light->globals ? light->globals : RiShaderGetGlobals(); }

} // namespace

extern "C" {

// ---- Distant ------------------------------------------------------------------------

void RiShaderLightDistantUpdate(RtLight *light) {
    // The update must run before the light methods: it stores the direction, the colour and the
    // prepared sample that they read. If a slot is missing it returns with the light unchanged.
    RtData *a[DISTANT_ARGS], *u[DISTANT_UNIFORMS];
    if (!gather(light, DISTANT_ARGS, a, DISTANT_UNIFORMS, u)) return;
    // 1, 2. The argument "shadow type" itself follows the resolution.
    const RtInt32 resolution = a[DISTANT_SHADOW_RESOLUTION]->u.i32;
    // The result is written into the argument, so this has to come before shadowKind is copied
    // from it below. The spot and point updates pass light->shadowKind instead and make the call
    // after their copy.
    RiLightCalculateShadowType(resolution, &u[DISTANT_U_RESOLUTION]->u.i32, &a[DISTANT_SHADOW_TYPE]->u.i32);
    light->castsShadows = a[DISTANT_SHADOWS]->u.i32;
    light->shadowKind = a[DISTANT_SHADOW_TYPE]->u.i32;
    light->shadowOptions = a[DISTANT_SHADOW_ACCELERATION]->u.n32;
    light->shadowFlags = a[DISTANT_SHADOW_TRANSPARENCY]->u.n32;
    // 3. Only the scattering flag.
    if (a[DISTANT_SCATTERING]->u.i32 != 0)
        light->capabilities |= FLAG_SCATTERING;
    else
        light->capabilities &= ~FLAG_SCATTERING;
    // 4, 5. Units of illuminance only; the temperature at most 50000.
    const RtNat32 units = a[DISTANT_UNITS]->u.n32;
    if (units != 0 && units != 5 && units != 6 && units != 8) {
        warnUnits(units, "distant");
        // The argument itself is reset, so the next update finds 0 and does not repeat the
        // warning.
        a[DISTANT_UNITS]->u.i32 = 0;
    }
    if (a[DISTANT_TEMPERATURE]->u.d > MAX_TEMPERATURE) a[DISTANT_TEMPERATURE]->u.d = MAX_TEMPERATURE;
    // 6. The light colour.
    RiLightDistantEvaluateColour(a[DISTANT_COLOUR]->u.dv, a[DISTANT_INTENSITY]->u.d, a[DISTANT_TEMPERATURE]->u.d,
                                 a[DISTANT_UNITS]->u.i32, light->colour);
    // 7 to 10. The beam direction and the shadow map's view.
    double direction[3], up[3];
    beamAxis(a[DISTANT_LOCATION]->u.dv, a[DISTANT_TO]->u.dv, direction);
    for (int k = 0; k < 3; ++k) u[DISTANT_U_DIRECTION]->u.dv[k] = direction[k];
    RiLightCalculateUpVector(direction, up);
    RiLightOrthoShadowMapValidate(light->shadowData, resolution, a[DISTANT_LOCATION]->u.dv, direction, up,
                                  ORTHO_SIZE);
    RiLightShadowMapSetSampling(light->shadowData, 0.01, a[DISTANT_SHADOW_QUALITY]->u.i32,
                                a[DISTANT_SHADOW_SOFTNESS]->u.d, a[DISTANT_SHADOW_TOLERANCE]->u.d);
    // 11, 12. The light's own sample, the same for every point.
    RiLightGenericLightInitialise(light);
    // RiShaderLightDistantIlluminate writes just the cosine and the colour and relies on the
    // direction and distances set here. The direction is negated because a sample points from the
    // surface to the light. The inverse distance 0 stands for a light infinitely far away.
    if (RtLightSample *s = light->context.sample) {
        for (int k = 0; k < 3; ++k) s->direction[k] = -direction[k];
        s->distance = LARGE;
        s->squaredDistance = LARGE;
        s->inverseDistance = 0;
    }
    // 13. GPU uniforms.
    for (int k = 0; k < 3; ++k) {
        u[DISTANT_U_COLOUR]->u.dv[k] = light->colour[k];
        u[DISTANT_U_GPU_DIRECTION]->u.dv[k] = direction[k];
    }
    u[DISTANT_U_SHADOW_MAP]->u.ptr = nullptr;
    // The switch is a float because the GPU body multiplies it by ShadowsOn and compares the
    // product with 0.5.
    u[DISTANT_U_SHADOWS_ENABLED]->u.d = a[DISTANT_SHADOWS]->u.i32 ? 1.0 : 0.0;
}

RtStatus RiShaderLightDistantIlluminate(RtLight *light, RtLightContext **context) {
    // Setting *context to null is how an illuminate method reports that no light arrives. The
    // status stays 0, since an unlit point is not an error.
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    RtData *direction = uniform(light, DISTANT_U_DIRECTION);
    if (!s || !direction) {
        *context = nullptr;
        return 0;
    }
    if (c->noNormal) {
        s->cosine = 1;
    } else {
        // The stored direction runs away from the light, hence the minus sign. A normal of (0,0,1)
        // under a beam of (0,0,-1) gives 1; surfaces edge-on or turned away give 0 or less and are
        // dropped.
        s->cosine = -dot(c->normal, direction->u.dv);
        if (s->cosine <= 0) {
            *context = nullptr;
            return 0;
        }
    }
    for (int k = 0; k < 3; ++k) s->colour[k] = light->colour[k];
    return 0;
}

RtStatus RiShaderLightDistantPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag) {
    // The flag is 1 here and 0 in the spot and radial power methods. They multiply the colour by a
    // solid angle, while this one hands it out unscaled.
    if (flag) *flag = 1;
    if (!light) {
        if (rgb) rgb[0] = rgb[1] = rgb[2] = 0;
        return NULL_LIGHT;
    }
    if (rgb)
        for (int k = 0; k < 3; ++k) rgb[k] = light->colour[k];
    return 0;
}

RtStatus RiShaderLightDistantShadowCreate(RtLight *light) {
    RtData *resolution = param(light, DISTANT_SHADOW_RESOLUTION), *location = param(light, DISTANT_LOCATION),
           *quality = param(light, DISTANT_SHADOW_QUALITY), *softness = param(light, DISTANT_SHADOW_SOFTNESS),
           *tolerance = param(light, DISTANT_SHADOW_TOLERANCE), *direction = uniform(light, DISTANT_U_DIRECTION);
    if (!resolution || !location || !quality || !softness || !tolerance || !direction) return NULL_LIGHT;
    // Resolution 0 means that no map is wanted: shadowData stays as it is and the call succeeds.
    if (resolution->u.i32 == 0) return 0;
    double up[3];
    // The direction comes from the uniform the update filled. The statuses are combined with "or",
    // so later steps run even after one has failed, and the result is nonzero if one of them
    // reported an error.
    RtStatus st = RiLightCalculateUpVector(direction->u.dv, up);
    st |= RiLightOrthoShadowMapCreate(resolution->u.i32, location->u.dv, direction->u.dv, up, ORTHO_SIZE,
                                      &light->shadowData);
    st |= RiLightShadowMapSetSampling(light->shadowData, 0.01, quality->u.i32, softness->u.d, tolerance->u.d);
    return st;
}

RtStatus RiShaderLightDistantIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                           RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                           RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                           RtDouble colour[3]) {
    // Parallel light needs no position or cone in the ray data: the samples
    // along the ray come from method 0.
    return RiLightDistantIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                       errorLimit, colour);
}

void RiShaderLightDistantInitialise(RtLight *light) {
    if (!light) return;
    setShadowedLightMethods(light, (RtFunc)RiShaderLightDistantIlluminate, (RtFunc)RiShaderLightDistantPower,
                            (RtFunc)RiShaderLightDistantShadowCreate, (RtFunc)RiShaderLightDistantIlluminateRay);
    if (RtBitfield *w = flagWord(light, 7)) *w |= DISTANT_GLOBALS;
}

// ---- Eye ----------------------------------------------------------------------------

void RiShaderLightEyeUpdate(RtLight *light) { plainColour(light, EYE_COLOUR, EYE_INTENSITY); }

void RiShaderLightEyePrerender(RtLight *light) {
    if (!light) return;
    // A position left from a render that never ended is replaced.
    RiDeallocate(light->position);
    // The eye position is copied so that illuminate keeps using the one from the start of the
    // render. If the allocation fails the pointer is null, and illuminate reads E from the globals
    // instead.
    light->position = static_cast<RtDouble *>(RiAllocate(3 * sizeof(RtDouble)));
    if (!light->position) return;
    const RtShadingGlobals *g = globalsOf(light);
    for (int k = 0; k < 3; ++k) light->position[k] = g ? g->E[k] : 0;
}

void RiShaderLightEyePostrender(RtLight *light) {
    if (!light) return;
    RiDeallocate(light->position);
    // Clearing the pointer keeps the next prerender from freeing the same block again and sends
    // illuminate back to the E of the globals.
    light->position = nullptr;
}

RtStatus RiShaderLightEyeIlluminate(RtLight *light, RtLightContext **context) {
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    const RtShadingGlobals *g = globalsOf(light);
    if (!s || !g) {
        *context = nullptr;
        return 0;
    }
    for (int k = 0; k < 3; ++k) s->colour[k] = light->colour[k];
    if (c->rayPass && c->primitive) {
        // An image sample: the eye lies back along the incident ray.
        for (int k = 0; k < 3; ++k) s->direction[k] = -g->unitI[k];
        s->distance = g->modI;
    } else {
        const double *eye = light->position ? light->position : g->E;
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = eye[k] - c->point[k];
        const double v2 = dot(v, v);
        s->squaredDistance = v2;
        // The limit is on the squared distance, so points within 0.001 of the eye get no light and
        // the division below cannot be by zero.
        if (v2 < 1e-6) {
            *context = nullptr;
            return 0;
        }
        const double length = std::sqrt(v2);
        s->distance = length;
        s->inverseDistance = 1 / length;
        for (int k = 0; k < 3; ++k) s->direction[k] = v[k] / length;
    }
    if (c->noNormal) {
        s->cosine = 1;
    } else {
        s->cosine = dot(c->normal, s->direction);
        // A cosine of exactly 0 passes here, whereas the distant light drops it.
        if (s->cosine < 0) {
            *context = nullptr;
            return 0;
        }
    }
    return 0;
}

void RiShaderLightEyeInitialise(RtLight *light) {
    if (!light) return;
    // Just these two methods are set: this light has no shadow map and no ray method. Its power is
    // the full-sphere formula it shares with the point light.
    RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)RiShaderLightEyeIlluminate);
    RiLightSetMethod(light, RI_LIGHT_METHOD_POWER, (RtFunc)RiShaderLightRadialPower);
    if (RtBitfield *w = flagWord(light, 7)) *w |= EYE_GLOBALS;
}

// ---- Ambient ------------------------------------------------------------------------

void RiShaderLightAmbientUpdate(RtLight *light) {
    plainColour(light, AMBIENT_COLOUR, AMBIENT_INTENSITY);
    // Done on each update because the ambient table names no initialise entry. Setting the same
    // bits again changes nothing.
    if (RtBitfield *w = flagWord(light, 7)) *w |= AMBIENT_GLOBALS;
}

} // extern "C"
