/*
 * ritexmisc.h - texturing services of the shading module that shaders and
 * renderers call directly: the s,t range of the current sample, the colour
 * of a material over a small patch, the footprint and anti-aliasing method
 * controls, texture descriptions for the real-time renderer, the shading
 * mode control and scan-sampling queries, s,t derivatives of polygons, the
 * shading maths library (splines, reflection, refraction, Fresnel terms,
 * perturbed normals, shadeable colours), the ray-tracing calls of shaders
 * and the pixel queries.
 */
#ifndef QUARN_RITEXMISC_H
#define QUARN_RITEXMISC_H

#include "quarn/rishaddb.h"
#include "quarn/rishader.h"

RI_EXTERN_C_BEGIN

/* ---- s,t ranges, patch colour and footprint controls -------------------------- */

/* range: s minimum, s maximum, t minimum, t maximum. 0x20000102 while
 * shading is not set up for an image, without an anti-aliasing state or
 * when the state has no provider for the current situation. */
RI_API RtStatus RiShadingSTRange(RtDouble range[4]);
/* As RiShadingSTRange; diagonal receives the extremes of t - s and t + s. */
RI_API RtStatus RiShadingSTRangeExtended(RtDouble range[4], RtDouble diagonal[4]);
/* The material's colour over a patch of count vertices of the primitive
 * (the colour shader's output "Co"); answers the colour shader's status,
 * 0x20000012 for a null vertex among the first count. */
RI_API RtStatus RiShadingEvalPatchColour(RtMaterial *material, RtPrim *prim, RtInt32 count, void **vertices,
                                         const RtDouble normal[3], RtDouble colour[3]);
/* Control 0x50015: a positive scale is stored, anything else as 0. */
RI_API RtStatus RiShadingSetFootprintScale(RtDouble scale);
RI_API RtDouble RiShadingGetFootprintScale(void);
/* Control 0x5001B: any value is stored (default 2). */
RI_API RtStatus RiShadingSetAAMethod(RtInt32 method);
RI_API RtInt32 RiShadingGetAAMethod(void);

/* ---- Texture descriptions and shading controls -------------------------------- */

/* Fifteen numbered slots describing a texture for the real-time renderer:
 * 0 the texel data (a pointer), 1 width, 2 height, 3 to 14 options. */
typedef struct RtTextureDescription RtTextureDescription;
#define RI_TEXTURE_DESCRIPTION_SLOTS 15

RI_API RtTextureDescription *RiTextureDescriptionCreate(void);
/* With freeData non-zero the data of slot 0 is freed (RiDeallocate) too. */
RI_API RtStatus RiTextureDescriptionDestroy(RtTextureDescription *description, RtInt32 freeData);
/* 0x20000012 for a null description or value or a selector above 14. The
 * value's type is not checked: slot 0 takes its pointer, the others its
 * 32-bit word. */
RI_API RtStatus RiTextureDescriptionSetArg(RtTextureDescription *description, RtInt32 selector,
                                           const RtData *value);
/* The slot with the slot's own type. */
RI_API RtStatus RiTextureDescriptionGetArg(RtTextureDescription *description, RtInt32 selector, RtData *value);
/* Control 0x50014 (default 2, any value). */
RI_API RtStatus RiShadingSetModeControl(RtEnum mode);
RI_API RtEnum RiShadingGetModeControl(void);
/* 1 when the primitive must be sampled by scan conversion because its
 * material or one of the material's shaders asks for it, else 0. */
RI_API RtInt32 RiScanSampleMethod(RtPrim *prim);
RI_API RtInt32 RiShaderNeedsScanSampling(RtShader *shader);

/* ---- s,t derivatives of polygons --------------------------------------------- */

/* Arrays of three points are row-major (nine doubles); texture records are
 * (s, t, 1) per vertex. Failures answer 0x2000000A. */
RI_API RtStatus RiShadingComputeSTDerivatives(RtPrim *prim, void *poly, const RtDouble N[3], RtDouble dPds[3],
                                              RtDouble dPdt[3], RtDouble *dsLength, RtDouble *dtLength,
                                              RtInt32 *flip);
/* The first three vertices of the polygon's loop that are not collinear. */
RI_API RtStatus RiSTTriangleGather(RtPrim *prim, void *poly, RtDouble positions[9], RtDouble texture[9]);
RI_API RtInt32 RiSTTriangleNotCollinear(const RtDouble P0[3], const RtDouble P1[3], const RtDouble P2[3]);
/* which: 0 for s, 1 for t; direction receives the unit gradient in the
 * plane, length its magnitude. */
RI_API RtStatus RiSTGradientInPlane(RtInt32 which, const RtDouble positions[9], const RtDouble texture[9],
                                    const RtDouble N[3], RtDouble direction[3], RtDouble *length);
/* 1 when two vertices share s and t: a is the opposite vertex, b the foot of
 * its perpendicular on that edge, stA and stB their s and t; else 0. */
RI_API RtInt32 RiSTDegenerateEdgeSplit(const RtDouble positions[9], const RtDouble texture[9], RtDouble a[3],
                                       RtDouble b[3], RtDouble stA[2], RtDouble stB[2]);
/* positions may be moved by (1, 1, 1) when their plane passes the origin. */
RI_API RtStatus RiSTDerivativesFromTriangle(RtDouble positions[9], const RtDouble texture[9], RtDouble gradS[3],
                                            RtDouble gradT[3]);
RI_API RtStatus RiSTDerivativesSolve(const RtDouble gradients[6], const RtDouble P[3], RtDouble s, RtDouble t,
                                     const RtDouble N[3], RtDouble dPds[3], RtDouble dPdt[3], RtDouble *dsLength,
                                     RtDouble *dtLength);
/* x = M^-1 b by Cramer's rule with M's determinant det (0x2000000A for 0). */
RI_API RtStatus RiSolve3x3(const RtDouble M[9], const RtDouble b[3], RtDouble det, RtDouble x[3]);

/* ---- Shading maths ------------------------------------------------------------ */

/* Splines through count knots (t in 0..1): 1, or 0 with value untouched. */
RI_API RtInt32 RiSplineFloat(RtDouble *value, RtDouble t, RtInt32 count, const RtDouble *knots);
RI_API RtInt32 RiSplineColour(RtDouble value[3], RtDouble t, RtInt32 count, const RtDouble *knots);
RI_API RtInt32 RiSplinePoint(RtDouble value[3], RtDouble t, RtInt32 count, const RtDouble *knots);
/* out = incident - 2 (incident . normal) normal (not normalised). */
RI_API void RiReflect(RtDouble out[3], const RtDouble incident[3], const RtDouble normal[3]);
/* The refracted direction for the relative index eta: 1, or 0 under total
 * internal reflection (out untouched). */
RI_API RtInt32 RiRefract(RtDouble out[3], const RtDouble incident[3], const RtDouble normal[3], RtDouble eta);
/* Negates "N" and "Ng" when "inside_solid" is set. */
RI_API void RiReverseNormals(void);
/* Keeps the normal within the cone about r that the view direction v allows. */
RI_API void RiClampNormal(RtDouble normal[3], const RtDouble r[3], const RtDouble v[3]);
/* The Fresnel terms at the current point ("unitI", "N"). */
RI_API RtInt32 RiFresnelSolidReflect(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble eta);
RI_API void RiFresnelReflect(RtDouble colour[3], RtDouble reflected[3], const RtDouble index[3],
                             const RtDouble extinction[3]);
RI_API RtInt32 RiFresnelReflectCoeff(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                     RtDouble eta, RtDouble impedance, RtDouble *first, RtDouble *second);
/* Per channel the conductor reflectance of the complex index (index,
 * -extinction); reflected (when given) receives the mirror direction. */
RI_API void RiFresnelReflectCompute(RtDouble colour[3], RtDouble reflected[3], const RtDouble index[3],
                                    const RtDouble extinction[3], const RtDouble incident[3],
                                    const RtDouble normal[3]);
/* The dielectric reflectance: 1, or 0 with reflectance 1 under total
 * internal reflection. */
RI_API RtInt32 RiFresnelSolidReflectCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                            RtDouble index, const RtDouble incident[3], const RtDouble normal[3]);
/* The reflectance from wave impedances at the current point ("unitI" and
 * the normal "N" refers to, which is normalised in place): 1, or 0 with
 * reflectance 1 under total internal reflection. */
RI_API RtInt32 RiFresnelReflectCoeffCompute(RtDouble *reflectance, RtDouble reflected[3], RtDouble transmitted[3],
                                            RtDouble index, RtDouble impedance, RtDouble *first,
                                            RtDouble *second);
typedef RtDouble (*RtHeightFunction3D)(const RtDouble point[3], void *data);
typedef RtDouble (*RtHeightFunction2D)(RtDouble s, RtDouble t, void *data);
/* Normals of the surface displaced by the height function; answer out. */
RI_API RtDouble *RiCalculateNormal3D(RtDouble out[3], const RtDouble P[3], RtHeightFunction3D f, void *data);
RI_API RtDouble *RiCalculateNormal2D(RtDouble out[3], RtDouble s, RtDouble t, RtHeightFunction2D f, void *data);
/* Runs the shader and copies its result by class ("To", "N", "Cb" or
 * "Co"); a null shader answers *flag and does nothing else. */
RI_API RtStatus RiShaderEvaluateShadeableColour(RtDouble value[3], RtShader *shader, RtInt32 *flag);
typedef void (*RtShadeableCompletion)(RtInt32 *flag);
/* Evaluates the shader held once and empties the holder; answers value. */
RI_API RtDouble *RiShaderLazyEvaluateShadeableColour(RtDouble value[3], RtShader **holder,
                                                     RtShadeableCompletion completion, RtInt32 *flag);

/* ---- Ray-tracing calls and pixel queries --------------------------------------- */

/* The trace the ray tracer installs: (colour out, kind, origin, direction,
 * weight). Kinds: 0 plain, 1 reflected, 2 refracted, 3 transparency, 5 the
 * sample kind of ordinary shading. */
typedef RtStatus (*RtRayTraceFunction)(RtDouble *colour, RtInt32 kind, const RtDouble *origin,
                                       const RtDouble *direction, RtDouble weight);
#define RI_RAY_PLAIN 0
#define RI_RAY_REFLECTED 1
#define RI_RAY_REFRACTED 2
#define RI_RAY_ALPHA 3
#define RI_SAMPLE_IMAGE 5

RI_API RtStatus RiRayTrace(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                           RtDouble weight);
RI_API RtStatus RiRayTraceReflected(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                                    RtDouble weight);
RI_API RtStatus RiRayTraceRefracted(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3],
                                    RtDouble weight);
RI_API RtStatus RiRayTraceAlpha(RtDouble colour[3], const RtDouble origin[3], const RtDouble direction[3]);
/* Binds the ray tracer's callbacks (at every image set-up). */
RI_API RtStatus RiRayTraceBind(void);
/* The trace without a ray tracer: black, 0. */
RI_API RtStatus RiRayTraceNone(RtDouble *colour, RtInt32 kind, const RtDouble *origin, const RtDouble *direction,
                               RtDouble weight);
RI_API RtInt32 RiPixelPolygonAvailable(void);
RI_API void *RiPixelPolygonGet(void);
RI_API RtPrim *RiPixelPrimitiveGet(void);
/* Lets the next image run its per-image set-up again. */
RI_API RtStatus RiShadingImageStateReset(void);

RI_EXTERN_C_END

#endif
