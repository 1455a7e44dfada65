// projector.cpp - the classic library's light "projector": a square frustum
// of light from "location" towards "to" carrying an image (a kernel image or
// an image file) stretched over its cross-section, like a slide projector.
// The update turns the arguments into a projection frame (direction, plane
// constant and the scaled image axes), the light colour, the shadow-map
// settings and the texture; the illuminate method maps a point into the
// image and looks its colour up. Shadows come from a spot shadow map and
// scattering from the spot light's ray illumination.
#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishadexec.h"
#include "quarn/rishclas.h"
#include "quarn/risystem.h"
#include "quarn/ritexture.h"
#include "rishclas/clshared.h"

using namespace sl;
using namespace cl;

namespace {

// The cast drops the signature, so the compiler can't tell whether a function suits the method or
// entry slot it is given to. Check the parameters by hand when changing one.
#define F(f) ((RtFunc)(f))

constexpr RtModuleId MODULE = RI_MODULE_CLASSIC_SHADERS;
constexpr RtStatus WARNING = 0x20000000u;
constexpr RtInt32 DIAG_BAD_UNITS = 943;
constexpr RtInt32 DIAG_UP_REPLACED = 1270;
constexpr double DEGREES = 0.017453292519943295;
constexpr double HALF_PI = 1.5707963267948966;

// These values index the argument block and follow the order of the first 24 entries of args in
// RiShaderDefineLightProjector. The eight entries after those are further definitions of earlier
// arguments, tied to them by histories, and have no name here. Inserting an entry means changing
// both lists.
enum Arg_ : RtNat32 {
    A_INTENSITY = 0,
    A_COLOUR,
    A_LOCATION,
    A_TO,
    A_UP,
    A_ANGLE,
    A_FILE_NAME,
    A_IMAGE,
    A_SOFTNESS,
    A_FALL_OFF,
    A_SHADOWS,
    A_SHADOW_TYPE,
    A_SHADOW_TRANSPARENCY,
    A_SHADOW_ACCELERATION,
    A_SHADOW_RESOLUTION,
    A_SHADOW_QUALITY,
    A_SHADOW_SOFTNESS,
    A_SHADOW_TOLERANCE,
    A_TEMPERATURE,
    A_UNITS,
    A_SCATTERING,
    A_FORWARDS,
    A_IMAGE_PTR,
    A_IMAGE_FILE,
    A_COUNT
};
// Values worked out by the update and kept between calls for the light methods. The order must
// match the uniforms table in RiShaderDefineLightProjector, whose ids run from 0 to 12.
enum Private : RtNat32 {
    P_DIRECTION = 0,
    P_D0,
    P_INVERSE_D0,
    P_U,
    P_V,
    P_UP,
    P_FILE,
    P_IMAGE,
    P_TEXTURE,
    P_VALID,
    P_RESOLUTION,
    P_CONE_COSINE,
    P_SOFTNESS,
    P_COUNT
};

constexpr RtBitfield FLAG_SCATTERING = 0x1u;
constexpr RtBitfield FLAG_RADIAL = 0x2u;
constexpr RtBitfield FLAG_FORWARDS = 0x4u;

// A null light gives a null result, as does a missing entry in priv, so callers can test just the
// returned pointers.
RtData *arg(RtLight *light, RtNat32 i) { return light ? parameter(light->argBlock, i) : nullptr; }
RtData *priv(RtLight *light, RtNat32 i) { return light ? uniformValue(light->argBlock, i) : nullptr; }

// Succeeds only if every slot is present, which lets the update dereference all of them without
// further tests. On failure the arrays are only partly filled and must not be used.
bool gather(RtLight *light, RtData **a, RtData **p) {
    for (RtNat32 i = 0; i < A_COUNT; ++i)
        if (!(a[i] = arg(light, i))) return false;
    for (RtNat32 i = 0; i < P_COUNT; ++i)
        if (!(p[i] = priv(light, i))) return false;
    return true;
}

// The result must not share storage with a or b, because out[0] is written before a[0] and b[0]
// are read for the other components.
void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double length(const double v[3]) { return std::sqrt(dot(v, v)); }

// A zero vector is left as it is rather than divided by zero, so callers that need a unit vector
// must deal with tiny lengths first.
void normalise(double v[3]) {
    const double l = length(v);
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

// A string value owned by the block: freed and replaced by a copy of text
// (or emptied for null).
void setText(RtData *d, const char *text) {
    if (!d) return;
    // The old string is freed before text is read, so text must not point into the string that d
    // already holds.
    if (d->type == RI_TYPE_STRING && d->u.str) RiDeallocate(d->u.str);
    d->type = RI_TYPE_STRING;
    // Cleared before the allocation, so that running out of memory leaves a null string and not a
    // pointer to freed storage. Empty text also ends up as null, so readers must treat null and ""
    // alike.
    d->u.str = nullptr;
    if (text && *text) {
        const size_t n = std::strlen(text) + 1;
        if (char *copy = static_cast<char *>(RiAllocate(n))) {
            std::memcpy(copy, text, n);
            d->u.str = copy;
        }
    }
}

// Clearing the pointer makes a second call harmless, and the null is also what tells the update to
// make a new texture. Unlike setText, this needs a non-null argument.
void releaseTexture(RtData *texture) {
    if (texture->u.ptr) RiTextureDestroy(static_cast<RtTexture *>(texture->u.ptr));
    texture->u.ptr = nullptr;
}

// The half-angle of the frustum in radians: half of "angle", within 0 to 89
// degrees.
double halfAngle(double angle) {
    // An "angle" of 60 gives 30 degrees, returned as 0.5236. The negated test also turns a NaN
    // into 0, and the upper limit keeps the tangent finite: an angle of 179 is treated as 178.
    double h = angle / 2;
    if (!(h > 0)) h = 0;
    if (h > 89) h = 89;
    return h * DEGREES;
}

} // namespace

extern "C" {

// Solid angle of a square pyramid whose sides lean h radians from the axis. For h of 45 degrees, s
// * s is 0.5, its arcsine is pi/6 and the result is 2 pi/3, one sixth of the sphere, as for one
// face of a cube seen from its centre.
RtDouble RiProjectorSolidAngle(RtDouble h) {
    const double s = std::sin(h);
    return 4 * std::asin(s * s);
}

// ---- Update -------------------------------------------------------------------------

void RiProjectorUpdate(RtLight *light) {
    // The steps build on each other: the direction and half-angle feed the image axes, the colour
    // and the shadow map, so their order matters. If any slot is missing the light is left as it
    // was.
    RtData *a[A_COUNT], *p[P_COUNT];
    if (!gather(light, a, p)) return;
    // 1. The up vector in use starts as "up".
    double up[3];
    // Work is done on a copy, so the user's argument keeps its value even when the vector is
    // normalised or replaced. The result goes to P_UP.
    std::memcpy(up, a[A_UP]->u.dv, sizeof up);
    // 2. Unknown intensity units.
    if (a[A_UNITS]->u.n32 > 4) {
        // The argument itself is corrected, so step 9 uses units 0 and the next update doesn't
        // warn again. The test reads the value as unsigned, which also catches negative numbers.
        a[A_UNITS]->u.i32 = 0;
        RiDiagnosticBegin(WARNING, DIAG_BAD_UNITS, MODULE);
        RiDiagnosticNat32(0);
        RiDiagnosticString("projector");
        RiDiagnosticEnd();
    }
    // 3. Shadow settings, fall-off and flags.
    light->castsShadows = a[A_SHADOWS]->u.i32;
    light->shadowKind = a[A_SHADOW_TYPE]->u.i32;
    light->shadowFlags = a[A_SHADOW_TRANSPARENCY]->u.n32;
    light->shadowOptions = a[A_SHADOW_ACCELERATION]->u.n32;
    light->fallOffType = a[A_FALL_OFF]->u.i32;
    // Both optional bits are cleared first, so that turning an argument off takes effect on the
    // next update. Other capability bits are kept.
    RtBitfield f = light->capabilities & ~(FLAG_SCATTERING | FLAG_FORWARDS);
    if (a[A_SCATTERING]->u.i32) f |= FLAG_SCATTERING;
    if (a[A_FORWARDS]->u.i32) f |= FLAG_FORWARDS;
    light->capabilities = f | FLAG_RADIAL;
    // 4. Direction of projection.
    const double *location = a[A_LOCATION]->u.dv, *to = a[A_TO]->u.dv;
    double direction[3] = {to[0] - location[0], to[1] - location[1], to[2] - location[2]};
    if (length(direction) < 0.0001) {
        // When "location" and "to" practically coincide there is no direction to normalise, so the
        // light points along negative x.
        direction[0] = -1, direction[1] = 0, direction[2] = 0;
    } else {
        normalise(direction);
    }
    // 5. Half-angle and the scattering cone around the frustum's corners.
    // The corner of a square frustum lies at atan(sqrt 2 tan h) from its
    // axis; sqrt 2 h bounds it from above until that passes a right angle
    // (h above about 63.6 degrees), where the cone would turn behind the
    // projector: there the corner angle itself is used.
    const double h = halfAngle(a[A_ANGLE]->u.d);
    const double coneAngle = 1.4142135623730951 * h;
    // With "angle" 60, h is 0.5236 and the bound 0.7405, giving a cosine of about 0.738; the exact
    // corner would give 0.775. With "angle" 140 the bound would be 99 degrees, so the second form
    // is used and gives about 0.249.
    p[P_CONE_COSINE]->u.d =
        coneAngle < HALF_PI ? std::cos(coneAngle) : std::cos(std::atan(1.4142135623730951 * std::tan(h)));
    // 6. The up vector in use.
    if (length(up) < 0.0001) {
        up[0] = 0, up[1] = 0, up[2] = 1;
    } else {
        normalise(up);
    }
    double side[3];
    // Both vectors have unit length here, so the length of side is the sine of the angle between
    // them. Near zero, "up" runs along the projection and can't tell which way the image's right
    // lies.
    cross(up, direction, side);
    if (length(side) < 0.0001) {
        const double ax = std::fabs(direction[0]), ay = std::fabs(direction[1]), az = std::fabs(direction[2]);
        // Picks the coordinate axis along which the direction has its smallest component, which
        // can't be parallel to it. For direction (0, 0, 1) x and y tie and y is chosen; for (0, 1,
        // 0) it is x.
        int axis = ay <= ax ? 1 : 0;
        if ((axis == 1 ? ay : ax) > az) axis = 2;
        up[0] = up[1] = up[2] = 0;
        up[axis] = 1;
        RiDiagnosticBegin(WARNING, DIAG_UP_REPLACED, MODULE);
        RiDiagnosticDouble(up[0]);
        RiDiagnosticDouble(up[1]);
        RiDiagnosticDouble(up[2]);
        RiDiagnosticEnd();
    }
    // The stored vector has unit length but need not be perpendicular to the direction.
    // RiProjectorShadowMapCreate reads it later, so a replaced "up" applies there too.
    std::memcpy(p[P_UP]->u.dv, up, sizeof up);
    std::memcpy(p[P_DIRECTION]->u.dv, direction, sizeof direction);
    // 7. Image axes: U to the image's right, V down it, scaled so that the
    // frustum's sides lie at -0.5 and 0.5.
    double U[3], V[3];
    // For direction (1, 0, 0) and up (0, 0, 1), U becomes (0, -1, 0) and V becomes (0, 0, -1).
    // Swapping the operands of either product would mirror the image.
    cross(direction, up, U);
    normalise(U);
    cross(direction, U, V);
    normalise(V);
    // At 30 degrees k is 0.866, so a point one unit ahead and 0.577 to the right lands on 0.5, the
    // edge. A zero half-angle gives zero axes instead of a division by zero.
    const double k = h < 0.0001 ? 0 : 0.5 / std::tan(h);
    for (int i = 0; i < 3; ++i) {
        p[P_U]->u.dv[i] = U[i] * k;
        p[P_V]->u.dv[i] = V[i] * k;
    }
    // 8. The plane constant.
    const double d0 = -dot(direction, location);
    // With this constant, the dot product of the direction and a point, plus d0, is the point's
    // depth in front of "location". RiProjectorIlluminate divides by that depth.
    p[P_D0]->u.d = d0;
    p[P_INVERSE_D0]->u.d = 1 / d0;
    // 9. Light colour over the frustum's solid angle.
    RiLightPointEvaluateColour(a[A_COLOUR]->u.dv, a[A_INTENSITY]->u.d, a[A_TEMPERATURE]->u.d,
                               RiProjectorSolidAngle(h), a[A_UNITS]->u.i32, light->colour);
    // 10. Shadow state.
    const RtInt32 resolution = a[A_SHADOW_RESOLUTION]->u.i32;
    // Must follow step 3: it receives the address of shadowKind, which step 3 sets from the
    // argument.
    RiLightCalculateShadowType(resolution, &p[P_RESOLUTION]->u.i32, &light->shadowKind);
    // This takes the whole "angle" in degrees, not the half-angle h in radians.
    RiLightSpotShadowMapValidate(light->shadowData, resolution, location, direction, up, a[A_ANGLE]->u.d);
    RiLightShadowMapSetSampling(light->shadowData, 0.01, a[A_SHADOW_QUALITY]->u.i32, a[A_SHADOW_SOFTNESS]->u.d,
                                a[A_SHADOW_TOLERANCE]->u.d);
    // 11. The texture, kept while the same source stays selected.
    RtData *texture = p[P_TEXTURE];
    if (RtImage *image = static_cast<RtImage *>(a[A_IMAGE]->u.ptr)) {
        // An image takes precedence over a file name. The two internal arguments record the source
        // in use, so one is set while the other is cleared.
        a[A_IMAGE_PTR]->u.ptr = image;
        setText(a[A_IMAGE_FILE], nullptr);
        // After a file name P_IMAGE is null, so this test also drops the file's texture when an
        // image is first selected.
        if (image != p[P_IMAGE]->u.ptr) releaseTexture(texture);
        if (!texture->u.ptr) texture->u.ptr = RiTextureCreate(image, 3);
        if (p[P_FILE]->u.str) {
            setText(p[P_FILE], nullptr); // a switch from a file name to an image
        }
        // Only the pointer is remembered for the next comparison; this light never frees the
        // image.
        p[P_IMAGE]->u.ptr = image;
    } else {
        const char *name = a[A_FILE_NAME]->u.str ? a[A_FILE_NAME]->u.str : "";
        if (p[P_IMAGE]->u.ptr) {
            releaseTexture(texture); // a switch from an image to a file name
            p[P_IMAGE]->u.ptr = nullptr;
        }
        // The same name keeps the texture, so a file whose contents change under an unchanged name
        // is not read again. An empty name is stored as null and comes through here at each
        // update, with nothing left to release after the first.
        if (!p[P_FILE]->u.str || std::strcmp(p[P_FILE]->u.str, name) != 0) {
            setText(p[P_FILE], name);
            releaseTexture(texture);
        }
        setText(a[A_IMAGE_FILE], name);
        a[A_IMAGE_PTR]->u.ptr = nullptr;
        // Also reached when an earlier read yielded no texture, so the read is tried again at the
        // next update.
        if (!texture->u.ptr && *name) texture->u.ptr = RiTextureRead(name, 3);
    }
    p[P_VALID]->u.i32 = texture->u.ptr != nullptr;
    // 12. Reciprocal softness.
    const double softness = a[A_SOFTNESS]->u.d;
    // Zero tells RiProjectorIlluminate to take a point sample. Values very near 1 are snapped to
    // exactly 1 so that its comparison with 1 can skip the scaling; a softness of 2 is stored as
    // 0.5.
    p[P_SOFTNESS]->u.d = softness < 0.0001                        ? 0
                         : (softness > 0.9999 && softness < 1.0001) ? 1
                                                                    : 1 / softness;
}

// ---- Light methods ------------------------------------------------------------------------

RtStatus RiProjectorIlluminate(RtLight *light, RtLightContext **context) {
    // Setting *context to null and returning 0 is how this method says that no light arrives. The
    // pointer context itself must be valid.
    RtLightContext *c = *context;
    RtLightSample *s = c ? c->sample : nullptr;
    RtData *location = arg(light, A_LOCATION), *direction = priv(light, P_DIRECTION), *d0 = priv(light, P_D0),
           *Ud = priv(light, P_U), *Vd = priv(light, P_V), *texture = priv(light, P_TEXTURE),
           *softness = priv(light, P_SOFTNESS);
    if (!s || !location || !direction || !d0 || !Ud || !Vd || !texture || !softness) {
        *context = nullptr;
        return 0;
    }
    const double *from = location->u.dv, *axis = direction->u.dv, *U = Ud->u.dv, *V = Vd->u.dv;
    const double *P = c->point;
    // 1. Towards the light, and facing it.
    double L[3] = {from[0] - P[0], from[1] - P[1], from[2] - P[2]};
    // L still has its full length here, so this is the cosine times the distance. Only its sign
    // matters for the facing test; the division by the distance comes at the end.
    double cosine = 1;
    if (!c->noNormal) {
        cosine = dot(c->normal, L);
        if (cosine <= 0) {
            *context = nullptr;
            return 0;
        }
    }
    const double r2 = dot(L, L), r = std::sqrt(r2);
    // 2. In front of the projector.
    const double offset[3] = {-L[0], -L[1], -L[2]};
    // This is the same depth as z below, so rejecting zero and negative values also protects the
    // divisions by z. A point exactly at "location" is turned away here.
    if (dot(offset, axis) <= 0) {
        *context = nullptr;
        return 0;
    }
    // 3. Inside the square frustum.
    const double z = dot(axis, P) + d0->u.d;
    // With "angle" 60, location (0, 0, 1), direction (1, 0, 0) and up (0, 0, 1), the point (2,
    // -0.5, 1) has depth 2 and offset dot U of 0.433, so sp is about 0.217 and tp is 0.
    const double sp = dot(offset, U) / z, tp = dot(offset, V) / z;
    // Written as a negated range test so that a NaN coordinate is rejected as well.
    if (!(sp >= -0.5 && sp <= 0.5 && tp >= -0.5 && tp <= 0.5)) {
        *context = nullptr;
        return 0;
    }
    // 4 to 6. The image's colour at the point.
    double lookup[3] = {0, 0, 0};
    // Without a texture the lookup stays black, yet the sample is still filled in and the context
    // is kept.
    RtTexture *map = static_cast<RtTexture *>(texture->u.ptr);
    if (map) {
        // The lookup overwrites shading globals, so it works in a pushed environment to spare the
        // calling shader's values. Don't return before the matching pop.
        RiShaderPushEnvironment();
        RtShadingGlobals *g = RiShaderGetGlobals();
        if (g) {
            // V runs down the image while the kernel's textures count t
            // from the picture's bottom row: the image's row (t' + 0.5) from
            // the top is the texture's t = 0.5 - t'.
            g->s = sp + 0.5;
            g->t = 0.5 - tp;
            g->ds = g->dt = z;
            // An area sample needs a surface to lay the image axes on, so points without a normal
            // are sampled as points whatever the softness.
            if (c->noNormal || softness->u.d == 0) {
                RiTextureSamplePoint(lookup, 3, map);
            } else {
                const double *N = c->normal;
                const double nu = dot(N, U), nv = dot(N, V);
                if (g->dPds && g->dPdt)
                    for (int k = 0; k < 3; ++k) {
                        // Removes the part of each image axis along the normal, leaving its
                        // projection onto the surface's tangent plane. This relies on N having
                        // unit length.
                        g->dPds[k] = U[k] - nu * N[k];
                        g->dPdt[k] = V[k] - nv * N[k];
                    }
                if (softness->u.d != 1) {
                    g->ds *= softness->u.d;
                    g->dt *= softness->u.d;
                }
                RiTextureSampleArea(lookup, 3, map);
            }
        }
        RiShaderPopEnvironment();
    }
    for (int k = 0; k < 3; ++k) s->colour[k] = lookup[k] * light->colour[k];
    // 7. The sample's geometry.
    s->squaredDistance = r2;
    s->distance = r;
    s->inverseDistance = r > 0 ? 1 / r : 0;
    for (int k = 0; k < 3; ++k) s->direction[k] = L[k] * s->inverseDistance;
    // Without a normal there is no cosine to apply. The context's normal is overwritten with the
    // direction to the light, which the caller will see.
    if (c->noNormal) {
        s->cosine = 1;
        for (int k = 0; k < 3; ++k) c->normal[k] = s->direction[k];
    } else {
        s->cosine = cosine * s->inverseDistance;
    }
    return 0;
}

RtStatus RiProjectorPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag) {
    if (flag) *flag = 0;
    RtData *angle = arg(light, A_ANGLE);
    if (!light || !angle) {
        if (rgb) rgb[0] = rgb[1] = rgb[2] = 0;
        return RI_ERR_BAD_ARG;
    }
    // Uses the same clamped half-angle as the update and the colour the update stored, so an
    // update must come first. The projected image is not taken into account.
    const double omega = RiProjectorSolidAngle(halfAngle(angle->u.d));
    if (rgb)
        for (int k = 0; k < 3; ++k) rgb[k] = omega * light->colour[k];
    return 0;
}

RtStatus RiProjectorShadowMapCreate(RtLight *light) {
    RtData *resolution = arg(light, A_SHADOW_RESOLUTION), *location = arg(light, A_LOCATION),
           *angle = arg(light, A_ANGLE), *quality = arg(light, A_SHADOW_QUALITY),
           *softness = arg(light, A_SHADOW_SOFTNESS), *tolerance = arg(light, A_SHADOW_TOLERANCE),
           *direction = priv(light, P_DIRECTION), *up = priv(light, P_UP);
    // The direction and up vector come from the last update, so the light must have been updated
    // before its map is created.
    if (!resolution || !location || !angle || !quality || !softness || !tolerance || !direction || !up)
        return RI_ERR_BAD_ARG;
    // A resolution of 0 asks for no shadow map, which counts as success and leaves shadowData
    // alone.
    if (resolution->u.i32 == 0) return 0;
    const RtStatus st = RiLightSpotShadowMapCreate(resolution->u.i32, location->u.dv, direction->u.dv, up->u.dv,
                                                   angle->u.d, &light->shadowData);
    // The update can only set the sampling of a map that exists at that time, so a new map gets
    // its settings here, with the same arguments.
    RiLightShadowMapSetSampling(light->shadowData, 0.01, quality->u.i32, softness->u.d, tolerance->u.d);
    return st;
}

RtStatus RiProjectorShadowMapRelease(RtLight *light) {
    if (!light || !light->shadowData) return 0;
    const RtStatus st = RiLightShadowMapDestroy(light->shadowData);
    // Cleared even if the destroy call reports an error, so a repeated release does nothing.
    light->shadowData = nullptr;
    return st;
}

RtStatus RiProjectorIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                  RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                  RtDouble budget, RtDouble errorLimit, RtDouble colour[3]) {
    RtData *location = arg(light, A_LOCATION), *axis = priv(light, P_DIRECTION),
           *cone = priv(light, P_CONE_COSINE);
    // Copies the projector's frame into the ray data that the spot light's function is then called
    // with. If something is missing the copy is skipped, but the call still goes ahead.
    if (location && axis && cone && light->rayData) {
        RtLightRayData *rd = light->rayData;
        for (int k = 0; k < 3; ++k) {
            rd->centre[k] = location->u.dv[k];
            rd->axis[k] = axis->u.dv[k];
        }
        // The square frustum is represented by the cone around its corners, so the cone also takes
        // in some space beyond the flat sides.
        rd->coneCosine = cone->u.d;
    }
    return RiLightSpotIlluminateRay(light, origin, direction, nearParam, farParam, medium, quality, budget,
                                    errorLimit, colour);
}

// ---- Instance entries --------------------------------------------------------------------

void RiProjectorInitialise(RtLight *light) {
    if (!light) return;
    RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, F(RiProjectorIlluminate));
    RiLightSetMethod(light, RI_LIGHT_METHOD_POWER, F(RiProjectorPower));
    RiLightSetMethod(light, RI_LIGHT_METHOD_CREATE_SHADOW, F(RiProjectorShadowMapCreate));
    RiLightSetMethod(light, RI_LIGHT_METHOD_DESTROY_SHADOW, F(RiProjectorShadowMapRelease));
    RiLightSetMethod(light, RI_LIGHT_METHOD_ILLUMINATE_RAY, F(RiProjectorIlluminateRay));
    RiLightSetMethod(light, RI_LIGHT_METHOD_CREATE_RAY_DATA, F(RiLightGenericRayDataCreate));
    RiLightSetMethod(light, RI_LIGHT_METHOD_DESTROY_RAY_DATA, F(RiLightGenericRayDataDestroy));
    // The first update compares the image pointer and may release the texture, so both must start
    // as null.
    if (RtData *image = priv(light, P_IMAGE)) image->u.ptr = nullptr;
    if (RtData *texture = priv(light, P_TEXTURE)) texture->u.ptr = nullptr;
}

void RiProjectorFree(RtLight *light) {
    if (!light) return;
    // The texture and the two strings belong to the light and are freed; the image pointers below
    // are only cleared, because the image is not the light's to free.
    if (RtData *texture = priv(light, P_TEXTURE)) releaseTexture(texture);
    setText(priv(light, P_FILE), nullptr);
    setText(arg(light, A_IMAGE_FILE), nullptr);
    if (RtData *d = arg(light, A_IMAGE_PTR)) d->u.ptr = nullptr;
    if (RtData *d = priv(light, P_IMAGE)) d->u.ptr = nullptr;
}

// ---- Definition ------------------------------------------------------------------------------

RtStatus RiShaderDefineLightProjector(void) {
    // This and the tables below are static, so the pointers placed in s stay valid after the
    // function returns.
    static RtShaderVersionHeader identity;
    static const RtNat32 fallOffs[] = {1, 2, 3, 4, 5};
    static const RtNat32 shadowTypes[] = {1, 2};
    // The upper limit of 4 is also tested in RiProjectorUpdate; change both together.
    static const RtNat32 units[] = {0, 1, 2, 3, 4};
    static const RtNat32 transparencyMask[] = {0x0F};
    static const RtNat32 accelerationMask[] = {0x1F};
    static const RtNat32 booleans[] = {0, 1};
    constexpr RtBitfield KIND_POINT = 0x81;
    static const Arg args[] = {
        take(10017),
        own(KIND_USER, RI_TYPE_COLOUR, "colour", colour(1, 1, 1), 23, atLeast(0), between(0, 1)),
        withFlags(own(KIND_POINT, RI_TYPE_POINT, "location", point(RI_TYPE_POINT, 0, 0, 1), 24, unbounded(), none(),
                      V72),
                  0x1AC8250),
        withFlags(own(KIND_POINT, RI_TYPE_POINT, "to", point(RI_TYPE_POINT, 1, 0, 1), 25, unbounded(), none(), V72),
                  0x1AC8090),
        take(10002),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "angle", real(60), 27, between(0, 179), between(1, 179)), 0x1AC8400),
        withFlags(own(KIND_USER, RI_TYPE_STRING, "file name", text(""), 28), 0xA0),
        own(KIND_USER, RI_TYPE_GENERICPTR, "image", pointer(nullptr), 29),
        own(KIND_USER, RI_TYPE_FLOAT, "softness", real(1), 30, atLeast(0)),
        own(KIND_USER, RI_TYPE_ENUM, "fall off", integer(RI_TYPE_ENUM, 1), 31, oneOf(5, fallOffs)),
        take(10024),
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "shadow type", integer(RI_TYPE_ENUM, 1), 33, oneOf(2, shadowTypes)),
                  0x1ACA890),
        withFlags(own(KIND_USER, RI_TYPE_BITFIELD, "shadow transparency", integer(RI_TYPE_BITFIELD, 8), 34,
                      withinMask(transparencyMask)),
                  0x100),
        withFlags(own(KIND_USER, RI_TYPE_BITFIELD, "shadow acceleration", integer(RI_TYPE_BITFIELD, 0), 35,
                      withinMask(accelerationMask)),
                  0x400),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "shadow resolution", integer(RI_TYPE_INT32, 256), 36,
                      between(0, 8000), between(128, 1024)),
                  0x210),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "shadow quality", integer(RI_TYPE_INT32, 4), 37, between(1, 16),
                      between(4, 9), V60),
                  0xF0),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "shadow softness", real(1), 38, between(0.1, 20), between(1, 4)),
                  0x190),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "shadow tolerance", real(0), 39, between(0, 1), between(0, 0.1), V60),
                  0xA0),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "colour temperature", real(0), 40, between(0, 50000),
                      between(150, 50000)),
                  0xC0),
        withFlags(own(KIND_USER, RI_TYPE_ENUM, "intensity units", integer(RI_TYPE_ENUM, 0), 41, oneOf(5, units)),
                  0x90),
        withFlags(own(KIND_USER, RI_TYPE_BOOLEAN, "scattering", integer(RI_TYPE_BOOLEAN, 0), 42), 0x40),
        withFlags(own(KIND_USER, RI_TYPE_BOOLEAN, "forwards", integer(RI_TYPE_BOOLEAN, 0), 43), 0x180),
        own(KIND_INTERNAL, RI_TYPE_GENERICPTR, "shader image ptr", pointer(nullptr), 9),
        own(KIND_INTERNAL, RI_TYPE_STRING, "shader image file", text(""), 10),
        own(KIND_USER, RI_TYPE_POINT, "location", point(RI_TYPE_POINT, 0, 0, 1), 44, unbounded()),
        withFlags(own(KIND_USER, RI_TYPE_POINT, "to", point(RI_TYPE_POINT, 1, 0, 1), 45, unbounded(), none(), V60),
                  0x150),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "intensity", real(1), 46, atLeast(0), atLeast(0)), 0x1ACD540),
        withFlags(own(KIND_USER, RI_TYPE_VECTOR, "up vector", point(RI_TYPE_VECTOR, 0, 1, 0), 47, between(-1, 1)),
                  0x1B0),
        withFlags(own(KIND_USER, RI_TYPE_POINT, "to", point(RI_TYPE_POINT, 0, 0, 0), 48, unbounded()), 0x1ACE3B0),
        withFlags(own(KIND_USER, RI_TYPE_BOOLEAN, "shadows", integer(RI_TYPE_BOOLEAN, 0), 49, none(),
                      oneOf(2, booleans)),
                  0x1ACFED0),
        withFlags(own(KIND_USER, RI_TYPE_INT32, "shadow quality", integer(RI_TYPE_INT32, 4), 50, between(1, 16)),
                  0x1ACFD20),
        withFlags(own(KIND_USER, RI_TYPE_FLOAT, "shadow tolerance", real(0), 51, between(0, 1)), 0x150),
    };
    // Guards the entry count, which is repeated as argCount below. It doesn't notice a changed
    // order, which would upset Arg_ and histories.
    static_assert(sizeof args / sizeof args[0] == 32, "32 definitions");
    // Each record holds a count and that many positions in args that define the same argument: {3,
    // {3, 25, 28}} links the three definitions of "to". Inserting an entry in args shifts these
    // positions.
    static const History histories[] = {{2, {0, 26}},  {2, {2, 24}},  {3, {3, 25, 28}}, {2, {4, 27}},
                                        {2, {10, 29}}, {2, {15, 30}}, {2, {17, 31}}};
    auto priv = [](RtType type, RtNat32 id, RtData def = RtData{}) {
        return own(KIND_PRIVATE_UNIFORM, type, "Unnamed", def, id, none(), none(), 0);
    };
    static const Arg uniforms[] = {
        priv(RI_TYPE_VECTOR, 0),     priv(RI_TYPE_FLOAT, 1),      priv(RI_TYPE_FLOAT, 2),
        priv(RI_TYPE_VECTOR, 3),     priv(RI_TYPE_VECTOR, 4),     priv(RI_TYPE_VECTOR, 5),
        priv(RI_TYPE_STRING, 6),     priv(RI_TYPE_GENERICPTR, 7), priv(RI_TYPE_GENERICPTR, 8),
        priv(RI_TYPE_BOOLEAN, 9, integer(RI_TYPE_BOOLEAN, 0)),    priv(RI_TYPE_INT32, 10, integer(RI_TYPE_INT32, 256)),
        priv(RI_TYPE_FLOAT, 11),     priv(RI_TYPE_FLOAT, 12),
    };
    static const char *const globals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};
    static const RtBitfield defaultFlags[8] = {3, 0, 4, 0x440023u, 0, 0, 0, 0};
    static const RtNat32 lightData[3] = {2, 128, 1};
    Shader s{};
    s.identity = &identity;
    s.shaderClass = RI_SHADER_CLASS_LIGHT;
    s.name = "projector";
    s.args = args;
    s.argCount = 32;
    s.histories = histories;
    s.historyCount = 7;
    s.uniforms = uniforms;
    s.uniformCount = 13;
    s.globals = globals;
    s.globalCount = 7;
    s.defaultFlags = defaultFlags;
    s.lightData = lightData;
    // The fifth, eighth and ninth places hold the update, initialise and free functions. Their
    // casts hide any mix-up, so keep the positions exact.
    s.entries = Entries{nullptr, nullptr, nullptr, nullptr, F(RiProjectorUpdate), nullptr, nullptr,
                        F(RiProjectorInitialise), F(RiProjectorFree)};
    s.shadeSlots = false;
    return define(s);
}

} // extern "C"
