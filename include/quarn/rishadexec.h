/*
 * rishadexec.h - shader execution: running a shader on the current shading
 * globals, wiring a primitive's material into the globals as pipeline
 * stages, polygon set-up, the shading of vertices and ray hits, the pixel
 * saturation, the pipeline stage operations that pipeline shaders are built
 * from, the small numeric helpers of the shading module (smooth step,
 * square-wave integral, fall-offs) and the built-in pipeline and vertex
 * shaders.
 */
#ifndef QUARN_RISHADEXEC_H
#define QUARN_RISHADEXEC_H

#include "quarn/rigeom.h"
#include "quarn/rishader.h"
#include "quarn/rixform.h"

RI_EXTERN_C_BEGIN

/* RiShaderExecute's answer for a vertex shader (which it does not run). */
#define RI_SHADER_EXECUTE_VERTEX 256u

/* Bits of RiShadingRequiresUVGlobals. */
#define RI_SHADING_NEEDS_UV 0x80u
#define RI_SHADING_NEEDS_UV_DERIVATIVES 0x100u

/* Fall-off types of the light fall-off functions. */
#define RI_FALLOFF_LINEAR 2
#define RI_FALLOFF_LINEAR_SQUARED 3
#define RI_FALLOFF_INVERSE 4
#define RI_FALLOFF_INVERSE_SQUARED 5

/* Data of an extended light fall-off. */
typedef struct RtFallOffData {
    RtDouble k;      /* scale of the distance */
    RtDouble cutOff; /* distance beyond which nothing arrives; 0 or less: none */
} RtFallOffData;

/* The derivative state a pipeline saves around its stages. */
typedef struct RtPipelineSaved {
    RtDouble dPds[3];
    RtDouble dPdt[3];
    RtDouble ds;
    RtDouble dt;
    RtInt32 orientation;
} RtPipelineSaved;

/* ---- Running shaders ------------------------------------------------------ */

/* Runs one shader on the current globals; null answers 0, a vertex shader
 * answers 256 without running. */
RI_API RtStatus RiShaderExecute(RtShader *shader);
/* A vertex shader runs its filtered entry with (prototype, vertex, argument
 * block, datum); any other class goes to RiShaderExecute. */
RI_API RtStatus RiShaderExecuteExtended(RtShader *shader, void *vertex, void *datum);
/* Runs the state's default vertex shader on a vertex. */
RI_API RtStatus RiShadingRunDefaultVertexShader(RtShadingGlobals *globals, void *vertex);
/* Projects the s,t derivatives onto the plane normal to N (see the source
 * for the steps); ds and dt become the new lengths, dPds and dPdt unit. */
RI_API RtStatus RiShadingProjectSTDerivatives(RtShader *textureSpace, RtTransform *transform, const RtDouble N[3],
                                              RtDouble dPds[3], RtDouble dPdt[3], RtDouble *ds, RtDouble *dt);

/* ---- Wiring, polygons, vertices and rays ------------------------------------- */

/* Wires the material (none: the primitive's) into the state's globals. */
RI_API RtStatus RiShadingWireMaterial(RtPrim *prim, RtMaterial *material, RtShader *textureSpace,
                                      RtShadingState *state, RtInt32 allowZPlane);
/* Caches the vertex property offsets of the contents in the globals. */
RI_API RtStatus RiShadingCacheVertexOffsets(RtShadingGlobals *globals, RtContents *contents);
RI_API RtStatus RiShadingInitialisePolygon(RtPrim *prim, void *poly);
RI_API RtStatus RiShadingSetPolygonDefault(RtPrim *prim, void *poly);
RI_API RtStatus RiShadingSetPrimitive(RtPrim *prim, RtMaterial *material, RtShader *textureSpace, RtNat32 flags);
/* Shades a vertex of the current primitive: vertex stage, then pipeline. */
RI_API RtStatus RiShadingShadeVertex(RtPrim *prim, void *vertex);
RI_API RtStatus RiVertexShade(RtPrim *prim, void *vertex);
RI_API RtStatus RiEyeVertexShade(RtPrim *prim, void *vertex, RtInt32 eye, void *e0, void *e1, void *e2, void *e3);
RI_API RtStatus RiRayShade(const RtDouble origin[3], const RtDouble direction[3], RtPrim *prim, void *poly);
RI_API RtStatus RiEyeRayShade(const RtDouble origin[3], const RtDouble direction[3], RtPrim *prim, void *poly,
                              RtInt32 eye, void *e0, void *e1, void *e2, void *e3);
RI_API RtMaterial *RiApplyVertexShading(RtDouble scale);
RI_API RtNat32 RiShadingRequiresUVGlobals(RtPrim *prim);
RI_API RtDouble RiShadingGetRayLength(void);
RI_API RtStatus RiShadingEvaluateReflectanceUnlit(RtShader *shader, void *unused, RtDouble colour[3],
                                                  RtDouble transparency[3], RtDouble *alpha);

/* ---- Pixel saturation --------------------------------------------------------- */

RI_API RtStatus RiPixelSaturationValue(RtDouble colour[3]);
RI_API RtStatus RiShadingLightSaturation(RtDouble colour[3]);

/* ---- Default pipeline and vertex shaders (controls 0x50023, 0x50024) ---------- */

/* Only a shader of class 0x5000E (0x5000F) is taken, without a reference:
 * the caller keeps it alive while it is the default. */
RI_API RtStatus RiShadingSetDefaultPipeline(RtShader *shader);
RI_API RtStatus RiShadingSetDefaultVertex(RtShader *shader);

/* ---- Pipeline stages ---------------------------------------------------------- */

RI_API void RiPipelineBegin(RtShadingGlobals *globals, RtPipelineSaved *saved);
RI_API void RiPipelineEnd(RtShadingGlobals *globals, RtPipelineSaved saved);
RI_API RtInt32 RiPipelineHasTransparency(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteColour(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteTransparency(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteDisplacement(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteTextureSpace(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteMaterialTextureSpace(RtShadingGlobals *globals);
RI_API RtStatus RiPipelineExecuteReflectance(RtShadingGlobals *globals);
RI_API void RiPipelineExecuteForeground(RtShadingGlobals *globals);
RI_API RtShadingGlobals *RiPipelineInitialiseTransparency(RtShadingGlobals *globals);
RI_API void *RiPipelineSetVertexData(RtShadingGlobals *globals, void *data);
RI_API void *RiPipelineGetVertexData(RtShadingGlobals *globals);

/* ---- Small shading functions -------------------------------------------------- */

/* lengths: ds, dt; vectors: dPds then dPdt. */
RI_API RtStatus RiShadingGetPolygonSTDerivatives(RtPrim *prim, void *poly, const RtDouble normal[3],
                                                 RtDouble lengths[2], RtDouble vectors[6]);
RI_API RtStatus RiShadingGetLoopSTDerivatives(RtGeomReference *first, const RtDouble normal[3],
                                              RtInt32 positionOffset, RtInt32 texCoordOffset, RtGeomReference *node,
                                              RtDouble lengths[2], RtDouble vectors[6], RtInt32 *found);
RI_API RtStatus RiShadingCheckInterrupt(void);
RI_API RtShaderClass RiShaderGetClass(RtShader *shader);
RI_API const char *RiShaderGetPrototypeName(RtShader *shader);
RI_API RtNat32 RiShaderGetArgCount(RtShader *shader);
RI_API RtDouble RiSmoothStep(RtDouble edge0, RtDouble edge1, RtDouble x);
RI_API RtDouble RiRectWaveIntegration(RtDouble x0, RtDouble x1, RtDouble width);
RI_API RtDouble RiNoise2Perturb(RtDouble value, RtDouble x, RtDouble y, RtDouble frequency, RtDouble amplitude);
RI_API RtDouble RiLightFallOff(RtInt32 type, void *unused, RtDouble distance, RtDouble squaredDistance);
RI_API RtDouble RiLightInverseFallOff(RtInt32 type, void *unused, RtDouble factor);
RI_API RtDouble RiLightExtendedFallOff(RtInt32 type, const RtFallOffData *data, RtDouble distance,
                                      RtDouble squaredDistance);
RI_API RtDouble RiLightExtendedInverseFallOff(RtInt32 type, const RtFallOffData *data, RtDouble factor);

/* ---- Built-in prototypes -------------------------------------------------------- */

/* Define the pipeline shaders "default" and "simple", the pipeline shader
 * "shadow map" and the vertex shader "default". */
RI_API void RiShadingDefineDefaultPipelines(void);
RI_API void RiShadingDefineShadowPipeline(void);
RI_API void RiShadingDefineDefaultVertex(void);

RI_EXTERN_C_END

#endif
