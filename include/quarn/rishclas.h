/*
 * rishclas.h - the classic shader library (module 75, "rishclas"): the
 * module's query function, the daylight model it publishes (sky types, the
 * sun's position for a place and a time, the illuminance and colour of
 * direct sunlight), and the definition functions and entries of its
 * shaders: the reflectances "wrapped mirror map" and "environment", the
 * light "projector", the foregrounds "fog light" and "ground fog" and the
 * backgrounds "environment", "two planes" and "ray cube".
 *
 * The daylight operations are also handed out as callbacks (get only):
 * RI_CALLBACK_SHCLAS_* below.
 */
#ifndef QUARN_RISHCLAS_H
#define QUARN_RISHCLAS_H

#include "quarn/ribase.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysclock.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_CLASSIC_SHADERS 75u

#define RI_CALLBACK_SHCLAS_SUN_INTENSITY 0x4B0400u
#define RI_CALLBACK_SHCLAS_SUN_POSITION 0x4B0401u
#define RI_CALLBACK_SHCLAS_SKY_TYPE_SET_DEFAULT 0x4B0402u
#define RI_CALLBACK_SHCLAS_SKY_TYPE_GET_ARG 0x4B0403u
#define RI_CALLBACK_SHCLAS_SKY_TYPE_SET_ARG 0x4B0404u
#define RI_CALLBACK_SHCLAS_SKY_TYPE_DESTROY 0x4B0405u
#define RI_CALLBACK_SHCLAS_SKY_TYPE_CREATE 0x4B0406u

/* Codes of the sky type's fields (RiSkyTypeSetArg, RiSkyTypeGetArg). */
#define RI_SKY_CLOUDINESS 1
#define RI_SKY_AEROSOL 2
#define RI_SKY_ALPHA 3
#define RI_SKY_PRESSURE 4

/* Illuminance units of RiSunIntensity. */
#define RI_SUN_LUX 5
#define RI_SUN_KILOLUX 6
#define RI_SUN_FOOT_CANDLES 8

/* The atmosphere of a sky: pressure in millibars (0 to 2000, default 1013),
 * the aerosol optical depth at 0.5 micrometres (0 or more, 0.2), its
 * wavelength exponent alpha (0 or more, 1.14) and the cloudiness, the
 * fraction of the direct sun blocked (0 to 1, 0). */
typedef struct RtSkyType {
    RtDouble pressure;
    RtDouble aerosol;
    RtDouble alpha;
    RtDouble cloudiness;
} RtSkyType;

/* ---- Module ------------------------------------------------------------------- */
RI_API RtStatus RiEntryClassicShaders(RtNat32 query, RtData *answer);
RI_API RtStatus RiInitialiseClassicShaders(void);
RI_API RtStatus RiClassicShadersTerminate(void);
RI_API RtStatus RiClassicShadersCallBack(RtInt32 set, RtControlId id, RtFunc *function);
/* Binds the module's public functions by name in the bytecode machine, once. */
RI_API RtStatus RiClassicShadersVMRegister(void);
/* The module's private record (null while the module is not started). */
RI_API void *RiClassicShadersContextGet(void);

/* ---- Sky types ------------------------------------------------------------------ */
RI_API RtSkyType *RiSkyTypeCreate(void);
RI_API RtSkyType *RiSkyTypeCopy(const RtSkyType *sky);
RI_API RtStatus RiSkyTypeDestroy(RtSkyType *sky);
RI_API RtStatus RiSkyTypeSetDefault(RtSkyType *sky);
/* value must be an RtFloat within the field's range; else 0x20000012 and
 * the record is unchanged. */
RI_API RtStatus RiSkyTypeSetArg(RtSkyType *sky, RtInt32 code, const RtData *value);
RI_API RtStatus RiSkyTypeGetArg(RtSkyType *sky, RtInt32 code, RtData *out);

/* ---- Sun ------------------------------------------------------------------------- */
/* Elevation (degrees above the horizon) and azimuth (degrees from north
 * through east) of the sun seen from a place at a local date and time (null:
 * 1 January 2000, 00:00 universal time); outputs written on success only. */
RI_API RtStatus RiSunPosition(RtDouble latitude, RtDouble longitude, const RtTimeDate *date, RtDouble *elevation,
                              RtDouble *azimuth);
/* Illuminance of direct sunlight on a surface facing the sun, in the units
 * given (5 lux, 6 kilolux, 8 foot-candles), and its colour (hue only). */
RI_API RtStatus RiSunIntensity(RtDouble elevation, const RtTimeDate *date, const RtSkyType *sky, RtInt32 units,
                               RtDouble *illuminance, RtDouble colour[3]);

/* ---- Shader definitions -------------------------------------------------------------- */
RI_API RtStatus RiShaderDefineBackgroundRayCube(void);
RI_API RtStatus RiShaderDefineBackgroundTwoPlanes(void);
RI_API RtStatus RiShaderDefineBackgroundEnvironment(void);
RI_API RtStatus RiShaderDefineForegroundFogLight(void);
RI_API RtStatus RiShaderDefineForegroundGroundFog(void);
RI_API RtStatus RiShaderDefineLightProjector(void);
RI_API RtStatus RiShaderDefineReflectanceEnvironment(void);
RI_API RtStatus RiShaderDefineReflectanceWrappedMirrorMap(void);

/* ---- Shader entries ------------------------------------------------------------------- */
RI_API void RiProjectorUpdate(RtLight *light);
RI_API void RiProjectorInitialise(RtLight *light);
RI_API void RiProjectorFree(RtLight *light);
RI_API RtStatus RiProjectorIlluminate(RtLight *light, RtLightContext **context);
RI_API RtStatus RiProjectorPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag);
RI_API RtStatus RiProjectorShadowMapCreate(RtLight *light);
RI_API RtStatus RiProjectorIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                         RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                         RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                         RtDouble colour[3]);
/* The solid angle of a square frustum of half-angle h (radians). */
RI_API RtDouble RiProjectorSolidAngle(RtDouble halfAngle);

RI_API RtStatus RiGroundFogShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiGroundFogUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiFogLightShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiFogLightUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiFogLightPrerender(RtShaderArgBlock *block);
RI_API void RiFogLightFree(RtShaderArgBlock *block);

RI_API RtStatus RiEnvironmentBackgroundShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                             RtShaderArgBlock *block);
RI_API void RiEnvironmentBackgroundUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiTwoPlanesShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiTwoPlanesUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiTwoPlanesPrerender(RtShaderArgBlock *block);
RI_API RtStatus RiTwoPlanesUpgrade(RtShaderArgBlock *block);
RI_API RtStatus RiRayCubeShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);
RI_API void RiRayCubeUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiRayCubePrerender(RtShaderArgBlock *block);

RI_API RtStatus RiWrappedMirrorMapShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                        RtShaderArgBlock *block);
RI_API RtStatus RiWrappedMirrorMapUpdate(RtShaderArgBlock *block);
RI_API void RiWrappedMirrorMapInitialise(RtShaderArgBlock *block);
RI_API void RiWrappedMirrorMapFree(RtShaderArgBlock *block);
RI_API RtStatus RiEnvironmentReflectanceShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                              RtShaderArgBlock *block);
RI_API void RiEnvironmentReflectanceUpdate(RtShaderArgBlock *block);
/* Sets flag word 7 of the block to 0x10E0022 (shared with the ray-traced
 * library's "mirror"). */
RI_API void RiEnvironmentReflectanceInitialise(RtShaderArgBlock *block);

RI_EXTERN_C_END

#endif
