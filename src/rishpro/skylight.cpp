// skylight.cpp - sky lights: the render data, its arguments, preparation
// (frame, colour, zenith luminance, levels, initial mesh and power), the
// power and radiance queries and destruction.
#include <cmath>
#include <cstring>
#include <utility>

#include "lightsint.h"
#include "quarn/rigeom.h"
#include "quarn/riphoto.h"
#include "quarn/risky.h"
#include "quarn/risystem.h"
#include "skyint.h"

using namespace shpro;

namespace {

// Keeps the settings of a sky light and turns them into what the dome mesh is sampled from.
// Arguments arrive one at a time by code and are stored, most of them clamped. Prerender then
// derives the dome distance, frame, colour, zenith luminance, sun direction and levels, and builds
// the mesh and its power last because both read those results. The products stay in the render
// data between calls, so a new prerender first releases the earlier ones. The vertex and patch
// pools live in the shaders' context instead and must exist before a mesh can be built.
constexpr double DEG = 0.017453292519943295;
constexpr RtModuleId MODULE = RI_MODULE_PRO_SHADERS;

// Reports an out-of-range value beside the one used in its place. Both go out as doubles, so the
// integer sky type reports itself separately.
void debugDiagnostic(RtInt32 number, double given, double used) {
    RiDiagnosticBegin(0x10000000u, number, MODULE);
    RiDiagnosticDouble(given);
    RiDiagnosticDouble(used);
    RiDiagnosticEnd();
}

// Subdivision level of a quality.
RtNat32 levelOf(double quality) { return (RtNat32)((std::pow(1.4142135623730951, quality) - 1) * 14.4855); }

// The frame: unit north, zenith and east = north x zenith, perpendicular.
void buildFrame(RtLightSkyRenderData *d) {
    // A vector too short to hold a direction falls back to a default: y for north, z for the
    // zenith.
    if (normalise(d->north) < 0.001) d->north[0] = 0, d->north[1] = 1, d->north[2] = 0;
    if (normalise(d->zenith) < 0.001) d->zenith[0] = 0, d->zenith[1] = 0, d->zenith[2] = 1;
    cross(d->north, d->zenith, d->east);
    const double e = norm(d->east);
    // For unit vectors e is the sine of the angle between them, so a pair whose sine is within
    // about 0.003 of 1 passes as perpendicular.
    if (std::fabs(e - 1) >= (e + 2) * 0.001) {
        if (e >= 0.001) {
            normalise(d->east);
            // North is kept and the zenith bends to it: north (0,1,0) with zenith (0,0.6,0.8)
            // gives east (1,0,0) and zenith (0,0,1).
            cross(d->east, d->north, d->zenith);
        } else {
            const double z[3] = {0, 0, 1}, y[3] = {0, 1, 0};
            cross(d->north, d->north[2] >= 0.5 ? y : z, d->zenith);
            normalise(d->zenith);
            cross(d->north, d->zenith, d->east);
        }
    }
}

// Releases what a prerender made, so that a second prerender starts afresh.
RtStatus releasePrepared(RtLightSkyRenderData *d) {
    // Statuses are ORed so that one failed release does not stop those after it. Freshly zeroed
    // data has nothing to release.
    RtStatus status = 0;
    if (d->ownsColourHandle && d->colourHandle)
        status |= RiPhotoFreeColourHandle(static_cast<RtPhotoColourHandle *>(d->colourHandle));
    d->colourHandle = nullptr;
    d->ownsColourHandle = 0;
    // The colour may point into the handle freed above, so it must not outlive it.
    d->skyColour = nullptr;
    if (d->skyTransform) status |= RiTransformDestroy(d->skyTransform);
    d->skyTransform = nullptr;
    status |= skyMeshDestroy(d);
    return status;
}

} // namespace

extern "C" {

// Angles are in degrees, the azimuth turning from north towards east: zenith angle 0 gives the
// zenith, azimuth 90 with zenith angle 90 gives east. It reads the frame, so it is useful after
// prerender has built one.
RtStatus RiLightSkyDirection(const RtLightSkyRenderData *d, RtDouble azimuth, RtDouble zenithAngle,
                             RtDouble out[3]) {
    if (!d || !out) return REFUSED;
    const double z = zenithAngle * DEG, a = azimuth * DEG;
    for (int k = 0; k < 3; ++k)
        out[k] = std::cos(z) * d->zenith[k] + std::sin(z) * (std::cos(a) * d->north[k] + std::sin(a) * d->east[k]);
    return 0;
}

RtLightSkyRenderData *RiLightSkyRenderDataCreate(void) {
    auto *d = static_cast<RtLightSkyRenderData *>(RiAllocate(sizeof(RtLightSkyRenderData)));
    // Zeroed pointers and flags are what lets the first prerender run its release step on data
    // that holds nothing yet.
    if (d) std::memset((void *)d, 0, sizeof *d);
    return d;
}

RtStatus RiLightSkyRenderDataSetArg(RtLightSkyRenderData *d, RtInt32 code, const RtData *argument) {
    if (!d) return REFUSED;
    // A null argument is taken as a value-initialised one, not refused.
    const RtData value = argument ? *argument : RtData{};
    const double v = value.u.d;
    switch (code) {
    case 0:
        // Each channel is held to 0..1; a NaN comes out of fmax as 0.
        for (int k = 0; k < 3; ++k) d->filterColour[k] = std::fmin(1.0, std::fmax(0.0, value.u.dv[k]));
        break;
    case 1:
        // Temperatures of 150 or less are ignored and the earlier value stays.
        if (v > 150) d->temperature = v;
        break;
    // Zero means no override: prerender then computes the zenith luminance from the sky model.
    case 2: d->zenithOverride = v > 0 ? v : 0; break;
    // The unit is stored unchecked; prerender refuses values other than 0 and 7, and only when an
    // override is set.
    case 3: d->overrideUnit = value.u.i32; break;
    case 4:
        if (v < 0) {
            debugDiagnostic(647, v, 0);
            d->minimumQuality = 0;
        } else {
            d->minimumQuality = v;
        }
        break;
    case 5: d->storedInteger = value.u.i32; break;
    case 6: {
        double a = v;
        if (a < 0) {
            debugDiagnostic(644, v, 0);
            a = 0;
        } else if (a > 90) {
            debugDiagnostic(644, v, 90);
            a = 90;
        }
        d->solarAltitude = a * DEG;
        break;
    }
    case 7: {
        double a = v;
        // Out-of-range azimuths become 0 and are not wrapped: 370 gives 0, not 10. Written this
        // way round, the test catches NaN as well.
        if (!(a >= 0 && a < 360)) {
            debugDiagnostic(645, v, 0);
            a = 0;
        }
        d->solarAzimuth = a * DEG;
        break;
    }
    case 8: {
        RtInt32 t = value.u.i32;
        if (t < 1 || t > 6) {
            RiDiagnosticBegin(0x10000000u, 646, MODULE);
            RiDiagnosticNat32((RtNat32)t);
            RiDiagnosticNat32(1);
            RiDiagnosticEnd();
            t = 1;
        }
        d->skyType = t;
        break;
    }
    case 9: copy3(d->north, value.u.dv); break;
    case 10: copy3(d->zenith, value.u.dv); break;
    case 11: {
        RtInt32 flags = value.u.i32;
        // With bit 8 set the whole flag word is replaced by the control's value. If the control
        // cannot be read, the stored flags stay as they were.
        if (flags & 8) {
            RtData control{};
            RtStatus status = RiControlGet(0x50007u, &control);
            if (status) return status;
            flags = control.u.i32;
        }
        d->flags = flags;
        break;
    }
    case 12: d->maximumQuality = v < 0 ? 0 : v; break;
    case 13: d->threshold = v < 0.001 ? 0.001 : v; break;
    case 14:
        d->jitter = std::fmin(1.0, std::fmax(0.0, v));
        // The pointer doubles as the on/off switch for jitter and points into this same record, so
        // a bytewise copy of the data would still refer to the original.
        d->jitterPointer = d->jitter >= 0.0001 ? &d->jitter : nullptr;
        break;
    default: break;
    }
    return 0;
}

RtStatus RiLightSkyRenderDataPrerender(RtLightSkyRenderData *d, RtLight *light) {
    if (!d) return REFUSED;
    // The model is looked up before anything is released, so an unknown sky type leaves the
    // earlier mesh in place.
    if (RiSkyModelGet(d->skyType, &d->zenithFunction, &d->distribution)) return REFUSED;
    // A second prerender replaces what the first made: release it first.
    RtStatus status = releasePrepared(d);
    if (RI_STATUS_FAILED(status)) return status;

    double bounds[6] = {0, 0, 0, 0, 0, 0};
    RiBoundsGet(bounds);
    const double dx = bounds[1] - bounds[0], dy = bounds[3] - bounds[2], dz = bounds[5] - bounds[4];
    // The dome lies just beyond the diagonal of the bounds, further than two points inside can be
    // apart: sides 3, 4 and 12 give 13, hence 13.13.
    d->skyDistance = 1.01 * std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(d->skyDistance > 0)) d->skyDistance = 1.0; // no bounds: any finite dome will do
    d->skyDistanceSquared = d->skyDistance * d->skyDistance;
    d->inverseSkyDistance = 1 / d->skyDistance;

    buildFrame(d);
    d->skyTransform = RiTransformCreate();
    if (!d->skyTransform) return NO_MEMORY;
    const RtPoint origin = {0, 0, 0};
    const RtVector zAxis = {0, 0, 1};
    // The azimuth runs clockwise seen from the zenith, hence the minus sign; the angle goes from
    // radians back to degrees.
    RiTransformRotateAxis(d->skyTransform, origin, zAxis, -(d->solarAzimuth * 57.29577951308232));
    RtMatrix m = {{d->east[0], d->east[1], d->east[2], 0},
                  {d->north[0], d->north[1], d->north[2], 0},
                  {d->zenith[0], d->zenith[1], d->zenith[2], 0},
                  {0, 0, 0, 1}};
    RtTransform *frame = RiTransformDefine(m);
    if (!frame) return 2;
    status = RiTransformConcatenate(d->skyTransform, frame);
    // The frame is needed only for the concatenation. On failure the sky transform stays in the
    // data, where the next release finds it.
    RiTransformDestroy(frame);
    if (RI_STATUS_FAILED(status)) return status;

    auto *handle = RiPhotoColourHandle(d->temperature, d->filterColour);
    if (handle) {
        d->colourHandle = handle;
        d->ownsColourHandle = 1;
        d->skyColour = handle->colour;
    } else {
        // Without a handle the filter colour stands in, and there is nothing to own or free.
        d->skyColour = d->filterColour;
    }

    // The sky colour must be settled by now, since an override in unit 0 is scaled by its
    // photometric value.
    if (d->zenithOverride == 0)
        d->zenithLuminance = d->zenithFunction(d->solarAltitude);
    else if (d->overrideUnit == 0)
        d->zenithLuminance = d->zenithOverride * RiPhotoConvertToPhoto(d->skyColour);
    else if (d->overrideUnit == 7)
        d->zenithLuminance = d->zenithOverride;
    else
        return REFUSED;

    const double hs = d->solarAltitude, az = d->solarAzimuth;
    // Altitude 0 and azimuth 0 give north, altitude 90 degrees gives the zenith. The mesh reads
    // this for each vertex, so it has to come before the build.
    for (int k = 0; k < 3; ++k)
        d->sunDirection[k] =
            std::cos(hs) * std::sin(az) * d->east[k] + std::cos(hs) * std::cos(az) * d->north[k] + std::sin(hs) * d->zenith[k];

    // Swapping lets the two qualities be set in either order, or just one of them: minimum 0.5
    // with maximum 0 becomes 0 and 0.5.
    if (d->minimumQuality > d->maximumQuality) std::swap(d->minimumQuality, d->maximumQuality);
    // Every point subdivides the whole dome to the minimum level and
    // shadow-tests every leaf; beyond level 6 (16384 leaves, quality 1) that
    // costs millions of tests and vertices kept for the render, so the
    // minimum quality is held at 1.
    if (d->minimumQuality > 1.0) {
        debugDiagnostic(647, d->minimumQuality, 1.0);
        d->minimumQuality = 1.0;
        if (d->maximumQuality < 1.0) d->maximumQuality = 1.0;
    }
    // The level is truncated: quality 0 gives 0, 0.5 gives 2 (from 2.74) and 1 gives 6.
    d->minimumLevel = levelOf(d->minimumQuality);
    d->maximumLevel = levelOf(d->maximumQuality);
    if (d->maximumLevel > 9) d->maximumLevel = 9;
    // Levels are compared, not qualities: 0.9 and 0.95 both give level 5, so such a sky is not
    // adaptive.
    d->adaptive = d->maximumLevel > d->minimumLevel;

    status = skyMeshBuild(d);
    if (RI_STATUS_FAILED(status)) return status;

    RtLightContext *context = nullptr;
    status = RiLightContextCreate(light, &context);
    if (!context) return status ? status : NO_MEMORY;
    // Without shadows no rays are traced, and the normal along the zenith makes the whole dome
    // count.
    context->shadowsOn = 0;
    context->noNormal = 0;
    copy3(context->normal, d->zenith);
    status = skyEvaluatePower(d, light, context, d->power);
    RtStatus destroyed = RiLightContextDestroy(context);
    // A failure to destroy the context takes precedence over the power's own status.
    return destroyed ? destroyed : status;
}

// Answers the power stored by the last prerender; a light without render data gives zero.
void RiLightSkyEvaluatePower(RtLight *light, RtDouble out[3]) {
    if (!out) return;
    auto *d = light ? static_cast<RtLightSkyRenderData *>(light->renderData) : nullptr;
    if (!d) {
        set3(out, 0);
        return;
    }
    copy3(out, d->power);
}

RtStatus RiSkyRadiance(RtShader *shader, RtDouble altitude, RtDouble azimuth, RtDouble out[3]) {
    if (!shader) return REFUSED;
    RtStatus status = RiShaderReset(shader);
    if (status || !out) return status | REFUSED;
    if (altitude < 0 || altitude > 90) {
        altitude = altitude < 0 ? 0 : 90;
        RiDiagnosticBegin(0x20000000u, 1118, MODULE);
        RiDiagnosticDouble(altitude);
        RiDiagnosticEnd();
    }
    if (azimuth > 360 || azimuth < 0) {
        // The remainder keeps its sign, so -30 becomes 330. Exactly 360 is left alone, and the
        // diagnostic shows the corrected angle.
        azimuth = std::fmod(azimuth, 360.0);
        if (azimuth < 0) azimuth += 360;
        RiDiagnosticBegin(0x20000000u, 1119, MODULE);
        RiDiagnosticDouble(azimuth);
        RiDiagnosticEnd();
    }
    set3(out, 0);
    RtLight *light = RiLightAliasGetLight(shader);
    if (!light) return NOT_FOUND;
    // From here on each return must pass through the matching postrender.
    RiShaderAliasPrerender(shader, light);
    auto *d = static_cast<RtLightSkyRenderData *>(light->renderData);
    if (!d || !d->distribution || !d->zenithFunction) {
        RiShaderAliasPostrender(shader, light);
        return NOT_FOUND;
    }
    const double lz = d->zenithLuminance > 0 ? d->zenithLuminance : d->zenithFunction(d->solarAltitude);
    double dir[3];
    RiLightSkyDirection(d, azimuth, 90 - altitude, dir);
    const double hs = d->solarAltitude, az = d->solarAzimuth;
    double sun[3];
    for (int k = 0; k < 3; ++k)
        sun[k] = std::cos(hs) * std::sin(az) * d->east[k] + std::cos(hs) * std::cos(az) * d->north[k] + std::sin(hs) * d->zenith[k];
    // Rounding can push the dot product just past 1, where acos would give NaN.
    const double g = std::acos(std::fmin(1.0, std::fmax(-1.0, dot(dir, sun))));
    const double L = d->distribution(altitude * DEG, hs, g) * lz;
    status = RiPhotoConvertToRadio(L, d->skyColour ? d->skyColour : d->filterColour, out);
    RiShaderAliasPostrender(shader, light);
    return status;
}

RtStatus RiLightSkyRenderDataDestroy(RtLightSkyRenderData *d) {
    if (!d) return 0;
    // The mesh must return its vertices and patches to the pools before these are purged and the
    // record is freed.
    RtStatus status = releasePrepared(d);
    RtProShadersContext *c = RiProShadersContextGet();
    if (c && c->skyPools.ready)
        for (RtFreeList *list : c->skyPools.lists)
            if (list) status |= RiFreeListPurge(list);
    RiDeallocate(d);
    return status;
}

RtStatus RiLightSkyPoolsCreate(RtLightSkyPools *pools) {
    if (!pools || pools->ready) return REFUSED;
    if (pools->lists[0] || pools->lists[1]) return NOT_FOUND;
    // The order is fixed: the mesh code takes vertices from list 0 and patches from list 1.
    pools->lists[0] = RiFreeListCreate(RI_FREELIST_SHPRO_SKY_VERTICES, skyVertexSize());
    pools->lists[1] = RiFreeListCreate(RI_FREELIST_SHPRO_SKY_PATCHES, (RtNat32)sizeof(RtSkyPatch));
    if (!pools->lists[0] || !pools->lists[1]) {
        // Both lists or neither: a half-made pair is taken down so that a later call can start
        // again.
        for (RtFreeList *&list : pools->lists) {
            if (list) RiFreeListDestroy(list);
            list = nullptr;
        }
        return NO_MEMORY;
    }
    pools->ready = 1;
    return 0;
}

// Refuses pools that are not ready, so a second destroy call is turned away once the flag is
// cleared.
RtStatus RiLightSkyPoolsDestroy(RtLightSkyPools *pools) {
    if (!pools || !pools->ready) return REFUSED;
    return destroyPoolLists(pools->ready, pools->lists);
}

} // extern "C"
