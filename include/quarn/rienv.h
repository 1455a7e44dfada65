/*
 * rienv.h - environment maps of the shading module: cube, cross, sphere,
 * latitude-longitude and angular maps made from images and shaders, sampled
 * by direction with footprints, recognised by their layout, and cube maps
 * of the scene; and the environment interface shaders.
 *
 * Cube faces in map order: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z. Colours are
 * three doubles (0..1 for byte maps); footprints are cone angles in radians.
 */
#ifndef QUARN_RIENV_H
#define QUARN_RIENV_H

#include "quarn/riimage.h"
#include "quarn/rishadesetup.h"

RI_EXTERN_C_BEGIN

typedef struct RtShader RtShader;

/* Map types. */
#define RI_ENV_NONE 0u
#define RI_ENV_CUBE 1u
#define RI_ENV_SPHERE 2u
#define RI_ENV_LATLONG 3u
#define RI_ENV_ANGULAR 4u
#define RI_ENV_CROSS 5u

/* The interface class of the environment interface shaders. */
#define RI_ENV_INTERFACE_CLASS 0x8C000Au

/* ---- Creation, conversion, destruction ------------------------------------ */

/* A new environment of the type from the images (six for cubes, else the
 * first), or null. */
RI_API RtEnvironment *RiEnvironmentCreate(RtImage **images, RtEnvironmentMapType type);
RI_API RtEnvironment *RiEnvironmentCreateCube(RtImage **images);
RI_API RtEnvironment *RiEnvironmentCreateCross(RtImage *image);
RI_API RtEnvironment *RiEnvironmentCreateFixedCube(RtImage **images, const RtDouble centre[3], RtDouble size);
RI_API RtEnvironment *RiEnvironmentCreateFixedCross(RtImage *image, const RtDouble centre[3], RtDouble size);
RI_API RtEnvironment *RiEnvironmentCreateSphere(RtImage *image);
/* Images of width x height of the maps (six for cubes, one otherwise): 0, or
 * 2 on failure or a null output array. */
RI_API RtStatus RiEnvironmentToImages(RtEnvironment *environment, RtInt32 width, RtInt32 height, RtImage **images);
/* The global environment of the shading state; setting takes no reference. */
RI_API RtEnvironment *RiEnvironmentGet(void);
RI_API RtStatus RiEnvironmentSet(RtEnvironment *environment);
/* Releases the maps and returns the record; 0 (null accepted). */
RI_API RtStatus RiEnvironmentDestroy(RtEnvironment *environment);
RI_API RtEnvironmentMapType RiEnvironmentGetMapType(RtEnvironment *environment);
/* A cleared record (type 0, not fixed, no maps, size 1), or null. */
RI_API RtEnvironment *RiEnvironmentAllocate(void);
/* The environment free list (module start and end). */
RI_API RtStatus RiEnvironmentInitialise(void);
RI_API RtStatus RiEnvironmentTerminate(void);

/* ---- Sampling ----------------------------------------------------------------- */

/* The colour seen from point in direction (environment null: the global one). */
RI_API void RiEnvironmentSample(RtDouble colour[3], RtEnvironment *environment, const RtDouble point[3],
                                const RtDouble direction[3], RtDouble footprint);
/* The global environment seen from the shading point "Pw". */
RI_API void RiSampleGlobalEnvironment(RtDouble colour[3], const RtDouble direction[3], RtDouble footprint);
/* The reflected eye ray of the shading point, anti-aliased. */
RI_API void RiAAEnvironmentSample(RtDouble colour[3], RtEnvironment *environment, RtDouble scale);
RI_API void RiAASampleGlobalEnvironment(RtDouble colour[3], RtDouble scale);
/* Curvature estimate of the current polygon at the shading point (0..pi). */
RI_API RtDouble RiSurfaceCurvature(void);
/* Sampling by map type; a null environment gives black. */
RI_API void RiEnvironmentSampleDirection(RtDouble colour[3], RtEnvironment *environment, const RtDouble point[3],
                                         const RtDouble direction[3], RtDouble footprint);
/* The cube face of a direction and its face coordinates; -1 for a null direction. */
RI_API RtInt32 RiEnvironmentCubeFace(const RtDouble direction[3], RtDouble *s, RtDouble *t);
/* The map coordinates of a direction: latitude-longitude and angular maps;
 * 0, or 0x20000012 for a null direction. */
RI_API RtStatus RiEnvironmentLatLongST(const RtDouble direction[3], RtDouble *s, RtDouble *t);
RI_API RtStatus RiEnvironmentAngularST(const RtDouble direction[3], RtDouble *s, RtDouble *t);

/* ---- Layout detection and cube rendering ---------------------------------------- */

/* 5 cross, 4 angular, 3 latitude-longitude; 0 for a null image or an
 * unsupported pixel format. */
RI_API RtEnvironmentMapType RiEnvironmentDetectMapType(RtImage *image);
/* A fixed cube map of the scene seen from centre, or null. */
RI_API RtEnvironment *RiEnvironmentRenderCube(RtNat32 size, const RtDouble centre[3]);

/* ---- Environment interface shaders -------------------------------------------------- */

RI_API RtStatus RiShaderDefineEnvironmentNone(void);
RI_API RtStatus RiShaderDefineEnvironmentFixedCrossMap(void);
RI_API RtStatus RiShaderDefineEnvironmentInfiniteCrossMap(void);
RI_API RtStatus RiShaderDefineEnvironmentSphereMap(void);
RI_API RtStatus RiShaderDefineEnvironmentFixedCubeMap(void);
RI_API RtStatus RiShaderDefineEnvironmentInfiniteCubeMap(void);
/* Fills the record from an environment interface shader: 0, 0x20000012. */
RI_API RtStatus RiEnvironmentInitFromShader(RtEnvironment *environment, RtShader *shader);

RI_EXTERN_C_END

#endif
