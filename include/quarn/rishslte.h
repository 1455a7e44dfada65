/*
 * rishslte.h - the core shader library (module 73, "rishslte"): the module's
 * query function and name bindings, the data dictionary of standard shader
 * arguments, the definition functions of the core shaders and the entry
 * functions they install.
 *
 * Definition functions take no arguments and answer the status of their
 * prototype's commit; the shader catalogue runs each once at start.
 * Shade entries take (prototype, shading globals, argument block); update,
 * initialise and free entries take the argument block.
 */
#ifndef QUARN_RISHSLTE_H
#define QUARN_RISHSLTE_H

#include "quarn/ribase.h"
#include "quarn/rilight.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SUPERLITE_SHADERS 73u

/* ---- Module ------------------------------------------------------------------ */

RI_API RtStatus RiEntrySuperLiteShaders(RtNat32 query, RtData *answer);
/* Update handler: binds "RiEntrySuperLiteShaders" and
 * "RiInitialiseSuperLiteShaders" in the bytecode machine once. */
RI_API RtStatus RiSuperLiteShadersBindNames(void);
/* Does nothing; 0. */
RI_API RtStatus RiInitialiseSuperLiteShaders(void);

/* The shared entry that does nothing. */
RI_API void RiShaderNoOp(void);
/* The shared shade entry (slots 2 and 3) of the shaders that change nothing;
 * answers 0. */
RI_API RtStatus RiShaderNoOpShade(RtShaderPrototype *prototype, RtShadingGlobals *globals, RtShaderArgBlock *block);

/* A parameter history of the definitions at the `count` listed positions of
 * `definitions`, added in list order (newest first), stopping at the first
 * failure (whose status is answered); 0x20000006 (*out null) when the
 * history cannot be made. */
RI_API RtStatus RiParameterHistoryCreateFromIndices(RtParameter *const *definitions, RtNat32 count,
                                                    const RtNat32 *positions, RtParameterHistory **out);

/* ---- Data dictionary --------------------------------------------------------- */

RI_API RtStatus RiDataDictionaryDefineShaderArguments(void);

/* ---- Reflectance shaders (class 0x50002) --------------------------------------- */

RI_API RtStatus RiShaderDefineReflectancePlastic(void);
RI_API RtStatus RiShaderDefineReflectancePhong(void);
RI_API RtStatus RiShaderDefineReflectanceMetal(void);
RI_API RtStatus RiShaderDefineReflectanceMatte(void);
RI_API RtStatus RiShaderDefineReflectanceConstant(void);

RI_API RtStatus RiShaderReflectancePlasticShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                                RtShaderArgBlock *block);
RI_API void RiShaderReflectancePlasticUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectancePlasticInitialise(RtShaderArgBlock *block);
RI_API RtStatus RiShaderReflectancePhongShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                              RtShaderArgBlock *block);
RI_API void RiShaderReflectancePhongUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiShaderReflectanceMetalShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                              RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMetalUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMetalInitialise(RtShaderArgBlock *block);
RI_API RtStatus RiShaderReflectanceMatteShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                              RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMatteUpdate(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceMatteInitialise(RtShaderArgBlock *block);
RI_API void RiShaderReflectanceConstantInitialise(RtShaderArgBlock *block);

/* ---- Transparency shaders (class 0x50003) -------------------------------------- */

RI_API RtStatus RiShaderDefineTransparencyNone(void);
RI_API RtStatus RiShaderDefineTransparencyPlain(void);
RI_API RtStatus RiShaderDefineTransparencyPlainCoverage(void);

RI_API RtStatus RiShaderTransparencyPlainShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                               RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainUpdate(RtShaderArgBlock *block);
RI_API RtStatus RiShaderTransparencyPlainCoverageShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                                       RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainCoverageUpdate(RtShaderArgBlock *block);
RI_API void RiShaderTransparencyPlainCoverageInitialise(RtShaderArgBlock *block);

/* ---- Colour shaders (class 0x50001) -------------------------------------------- */

RI_API RtStatus RiShaderDefineColourPlain(void);
RI_API RtStatus RiShaderDefineColourWrappedImage(void);
RI_API RtStatus RiShaderDefineColourWrappedFilteredImage(void);

/* The update of "wrapped image"; other libraries' shaders with the same
 * argument and uniform layout share it. */
RI_API RtStatus RiShaderImageMapUpdate(RtShaderArgBlock *block);

/* ---- Light shaders (class 0x50008) --------------------------------------------- */

/* Their update, initialise, prerender and postrender entries take the
 * shader's generic light; the light methods they install take the light as
 * rilight.h gives their slots. */

RI_API RtStatus RiShaderDefineLightSpot(void);
RI_API RtStatus RiShaderDefineLightPoint(void);
RI_API RtStatus RiShaderDefineLightDistant(void);
RI_API RtStatus RiShaderDefineLightEye(void);
RI_API RtStatus RiShaderDefineLightAmbient(void);

RI_API void RiShaderLightSpotUpdate(RtLight *light);
RI_API void RiShaderLightSpotInitialise(RtLight *light);
RI_API RtStatus RiShaderLightSpotIlluminate(RtLight *light, RtLightContext **context);
/* Method 3: the beam's flux factor times the light colour; *flag 0. */
RI_API RtStatus RiShaderLightSpotPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag);
RI_API RtStatus RiShaderLightSpotShadowCreate(RtLight *light);
RI_API RtStatus RiShaderLightSpotIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                               RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                               RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                               RtDouble colour[3]);

RI_API void RiShaderLightPointUpdate(RtLight *light);
RI_API void RiShaderLightPointInitialise(RtLight *light);
RI_API RtStatus RiShaderLightPointIlluminate(RtLight *light, RtLightContext **context);
RI_API RtStatus RiShaderLightPointShadowCreate(RtLight *light);
RI_API RtStatus RiShaderLightPointIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                                RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                                RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                                RtDouble colour[3]);

/* Method 3 of "point" and "eye": 4 pi times the light colour; *flag 0. */
RI_API RtStatus RiShaderLightRadialPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag);
/* Method 6 of "spot", "point" and "distant": frees the shadow map. */
RI_API RtStatus RiShaderLightShadowDestroy(RtLight *light);

RI_API void RiShaderLightDistantUpdate(RtLight *light);
RI_API void RiShaderLightDistantInitialise(RtLight *light);
RI_API RtStatus RiShaderLightDistantIlluminate(RtLight *light, RtLightContext **context);
/* Method 3: the light colour; *flag 1. */
RI_API RtStatus RiShaderLightDistantPower(RtLight *light, RtDouble rgb[3], RtInt32 *flag);
RI_API RtStatus RiShaderLightDistantShadowCreate(RtLight *light);
RI_API RtStatus RiShaderLightDistantIlluminateRay(RtLight *light, const RtDouble origin[3],
                                                  const RtDouble direction[3], RtDouble nearParam, RtDouble farParam,
                                                  RtLightMedium *medium, RtDouble quality, RtDouble budget,
                                                  RtDouble errorLimit, RtDouble colour[3]);

RI_API void RiShaderLightEyeUpdate(RtLight *light);
RI_API void RiShaderLightEyeInitialise(RtLight *light);
/* Entry 11 saves the current eye point for the render, entry 13 drops it. */
RI_API void RiShaderLightEyePrerender(RtLight *light);
RI_API void RiShaderLightEyePostrender(RtLight *light);
RI_API RtStatus RiShaderLightEyeIlluminate(RtLight *light, RtLightContext **context);

RI_API void RiShaderLightAmbientUpdate(RtLight *light);

/* ---- Texture spaces (class 0x50005) -------------------------------------------- */

RI_API RtStatus RiShaderDefineTextureSpaceZPlane(void);
RI_API RtStatus RiShaderDefineTextureSpaceYPlane(void);
RI_API RtStatus RiShaderDefineTextureSpaceXPlane(void);
RI_API RtStatus RiShaderDefineTextureSpaceUV(void);
RI_API RtStatus RiShaderDefineTextureSpaceTransformation(void);
RI_API RtStatus RiShaderDefineTextureSpaceLayout(void);
RI_API RtStatus RiShaderDefineTextureSpaceSpherical(void);
RI_API RtStatus RiShaderDefineTextureSpaceCylindrical(void);
RI_API RtStatus RiShaderDefineTextureSpaceAutoAxis(void);
RI_API RtStatus RiShaderDefineTextureSpaceLocalAutoAxis(void);
RI_API RtStatus RiShaderDefineTextureSpaceArbitraryPlane(void);

/* The update of the axis-plane texture spaces: from argument 0 "scale",
 * uniform 1 the scale and uniform 0 its reciprocal (both 1 for a zero
 * scale). */
RI_API void RiTextureSpaceScaleUpdate(RtShaderArgBlock *block);
/* The shade of "transformation" and "layout": maps "s", "t", "ds", "dt",
 * "dPds" and "dPdt" in place through the 2-D texture space held in uniform
 * 0; answers the mapping's status (2 without a texture space). */
RI_API RtStatus RiTextureSpaceTransform2DShade(RtShaderPrototype *prototype, RtShadingGlobals *globals,
                                                   RtShaderArgBlock *block);

/* ---- Backgrounds (0x50007), foreground (0x50006) and displacement (0x50004) ---- */

RI_API RtStatus RiShaderDefineBackgroundGraduated(void);
RI_API RtStatus RiShaderDefineBackgroundImage(void);
RI_API RtStatus RiShaderDefineBackgroundPlain(void);
RI_API RtStatus RiShaderDefineBackgroundNone(void);
RI_API RtStatus RiShaderDefineForegroundNone(void);
RI_API RtStatus RiShaderDefineDisplacementNone(void);
/* The render styles "photorealistic", "simple shaded" and "vector". */
RI_API RtStatus RiShaderDefineRenderStylePhotorealistic(void);
RI_API RtStatus RiShaderDefineRenderStyleSimpleShaded(void);
RI_API RtStatus RiShaderDefineRenderStyleVector(void);

RI_EXTERN_C_END

#endif
