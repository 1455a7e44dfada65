/*
 * rishadesetup.h - the shading module's per-image and per-thread set-up,
 * shader evaluation and baking, the shade context, eye rays and the
 * single-image environment maps.
 *
 * A shade context (RtShadeContext) is one point of one primitive held apart
 * from the shading globals, so that a renderer can keep several points at
 * once (the corners of a polygon, a sample inside it) and load any of them
 * into the current shading globals before a shader runs. Most of its values
 * are derived lazily from its vertex, in four groups (point, incident,
 * parametric, texture), each behind a validity flag: a flag of 0 means the
 * group is derived on its next read. Setters store their value and leave
 * the flags alone (except where noted), so an owner that fills a context by
 * hand starts from RiShadeContextClear (every flag 1) or marks the texture
 * group valid with RiShadeContextSetTexValid.
 *
 * Accessors write the value to an out argument (Get) or take it (Set): a
 * scalar by value, three doubles by address. Get of a derived value derives
 * its group first when its flag is 0. The accessors of Ci, Ti, Cb, To, E,
 * xi, yi, the curvatures, xp, yp, reverse, the powers, xf, yf, Fwidth,
 * Fheight, Bo and Bi act on the current shading globals and do not use the
 * context. Every accessor answers 0.
 */
#ifndef QUARN_RISHADESETUP_H
#define QUARN_RISHADESETUP_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

/* One point of one primitive. */
typedef struct RtShadeContext {
    RtDouble Xo, Yo;  /* pixels from the tile origin; fractions of the ring's extent in the world and texture queries */
    RtPrim *prim;     /* the primitive (set by the owner) */
    void *vert;       /* the vertex whose properties describe the point (set by the owner) */
    RtDouble P[3];    /* point in shading space (point group) */
    RtDouble Pw[3];   /* point in world space (point group) */
    RtDouble alpha;   /* coverage, valid with alphaValid */
    RtDouble Cb[3];   /* base colour of the last background evaluation */
    RtDouble Co[3];   /* output colour */
    RtDouble ds, dt;  /* texture group */
    RtDouble dPds[3], dPdt[3];         /* texture group */
    RtDouble dPdu[3], dPdv[3];         /* parametric group */
    RtDouble du, dv;                   /* parametric group */
    RtDouble I[3];    /* eye to point */
    RtDouble modI;    /* length of I */
    RtDouble N[3];    /* shading normal (point group) */
    RtDouble Ng[3];   /* geometric normal */
    RtDouble s, t;    /* texture group */
    RtDouble To[3];   /* transparency of the last transparency evaluation */
    RtDouble u;       /* parametric group */
    RtDouble unitI[3]; /* incident group */
    RtDouble v;       /* parametric group */
    RtDouble xi, yi;  /* image position handed to a background evaluation */
    RtInt32 xp, yp;   /* pixel handed to a background evaluation */
    RtInt32 texValid;
    RtInt32 incidentValid;
    RtInt32 paramValid;
    RtInt32 alphaValid;
    RtInt32 pointValid;
} RtShadeContext;

/* ---- Shade contexts ------------------------------------------------------------- */

/* A new context with its five flags 0 (its other fields are not set); null
 * when none can be had or the module has not started. */
RI_API RtShadeContext *RiShadeContextCreate(void);
/* Returns the context to the module; null is accepted. */
RI_API RtStatus RiShadeContextDestroy(RtShadeContext *context);
/* A reference node {next null, context null}; null when none can be had. */
RI_API RtGenericReference *RiShadeContextReferenceCreate(void);
/* Frees the node and, when destroyContext is set, its context; null accepted. */
RI_API RtStatus RiShadeContextReferenceDestroy(RtGenericReference *node, RtInt32 destroyContext);
/* A circular ring of one context per corner of the polygon, entered by the
 * polygon's first corner; null for a null polygon, a polygon without corners
 * or when memory runs out (nothing is left allocated then). */
RI_API RtGenericReference *RiShadeContextPolygonCreate(RtPrim *prim, void *poly);
/* Frees every node of the ring and its context; null accepted. */
RI_API RtStatus RiShadeContextPolygonDestroy(RtGenericReference *ring);
/* Every field 0 and all five flags 1; null accepted. */
RI_API RtStatus RiShadeContextClear(RtShadeContext *context);
RI_API RtStatus RiShadeContextSetTexValid(RtShadeContext *context, RtInt32 value);
/* 1 when the context's point lies inside the ring (then the context's
 * vertex is interpolated from the ring's corners), else 0. Offset: (Xo, Yo)
 * in pixel space; world and texture: (Xo, Yo) as fractions of the ring's
 * extent in world space (on the plane of its first corner) or in (s, t). */
RI_API RtInt32 RiShadeContextPointInOffsetPolygon(RtShadeContext *context, RtGenericReference *ring);
RI_API RtInt32 RiShadeContextPointInWorldPolygon(RtShadeContext *context, RtGenericReference *ring);
RI_API RtInt32 RiShadeContextPointInTexturePolygon(RtShadeContext *context, RtGenericReference *ring);
RI_API RtStatus RiShadeContextGetPrim(RtShadeContext *context, RtPrim **out);
RI_API RtStatus RiShadeContextSetPrim(RtShadeContext *context, RtPrim *prim);
RI_API RtStatus RiShadeContextGetVert(RtShadeContext *context, void **out);
/* Stores the vertex and takes Pw, P (through the current primitive's
 * transform) and, when the layout has one, N from it; clears the texture flag. */
RI_API RtStatus RiShadeContextSetVert(RtShadeContext *context, void *vertex);
/* The normal after the current displacement stage ran at the point (the
 * context's own N when no displacement stage is wired); N is not changed. */
RI_API RtStatus RiShadeContextGetDisplacedN(RtShadeContext *context, RtDouble out[3]);
/* SetPw writes Pw and P; SetPw and SetP clear the texture flag; SetAlpha
 * sets the alpha flag, and GetAlpha without it answers the globals' "alpha". */
RI_API RtStatus RiShadeContextGetPw(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetPw(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetP(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetP(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetUnitI(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetUnitI(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetNg(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetNg(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetN(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetN(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetCo(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetCo(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetI(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetI(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetdPds(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetdPds(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetdPdt(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetdPdt(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetdPdu(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetdPdu(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetdPdv(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetdPdv(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetCi(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetCi(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetTi(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetTi(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetCb(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetCb(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetTo(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetTo(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetE(RtShadeContext *context, RtDouble out[3]);
RI_API RtStatus RiShadeContextSetE(RtShadeContext *context, const RtDouble value[3]);
RI_API RtStatus RiShadeContextGetXo(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetXo(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetYo(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetYo(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetModI(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetModI(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetS(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetS(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetT(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetT(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetDs(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetDs(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetDt(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetDt(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetU(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetU(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetV(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetV(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetDu(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetDu(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetDv(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetDv(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetAlpha(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetAlpha(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetXi(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetXi(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetYi(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetYi(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetKGauss(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetKGauss(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetKMean(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetKMean(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetKAbs(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetKAbs(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetKMin(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetKMin(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetKMax(RtShadeContext *context, RtDouble *out);
RI_API RtStatus RiShadeContextSetKMax(RtShadeContext *context, RtDouble value);
RI_API RtStatus RiShadeContextGetXp(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetXp(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetYp(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetYp(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetReverse(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetReverse(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetPhongPower(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetPhongPower(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetSpecularPower(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetSpecularPower(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetXf(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetXf(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetYf(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetYf(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetFWidth(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetFWidth(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetFHeight(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetFHeight(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetBo(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetBo(RtShadeContext *context, RtInt32 value);
RI_API RtStatus RiShadeContextGetBi(RtShadeContext *context, RtInt32 *out);
RI_API RtStatus RiShadeContextSetBi(RtShadeContext *context, RtInt32 value);

/* Copies the context into the globals record (null: the current one):
 * "Pw", "P", "I", "unitI", "modI", "Ng", "N", "s", "t", "u", "v", "Co", and
 * "To" from the current globals; the groups are derived as needed. */
RI_API RtStatus RiShadeContextLoadGlobals(RtShadeContext *context, RtShadingGlobals *globals);
/* The group derivations (each sets its flag). */
RI_API RtStatus RiShadeContextDerivePoint(RtShadeContext *context);
RI_API RtStatus RiShadeContextDeriveIncident(RtShadeContext *context);
RI_API RtStatus RiShadeContextDeriveParametric(RtShadeContext *context);
RI_API RtStatus RiShadeContextDeriveTexture(RtShadeContext *context);

/* ---- Locating a point in a primitive's polygon --------------------------------- */

/* Scan-line bracketing of the point in the polygon's "world" corners,
 * projected along the normal's largest axis. Answers 1 inside, else 0; the
 * four corners (lower edge, then upper edge) are zeroed first. */
RI_API RtInt32 RiPolygonContainsPoint(const RtDouble point[3], RtPrim *prim, void *poly, const RtDouble normal[3],
                                      void *corners[4], RtDouble edgeWeights[2], RtDouble lowerWeights[2],
                                      RtDouble upperWeights[2]);
/* The edges that bracket the point on the scan axis: 0 when both a lower and
 * an upper edge were found (corners filled), else 2. */
RI_API RtStatus RiPolygonFindBracketingEdges(const RtDouble point[3], RtPrim *prim, void *poly, RtInt32 scanAxis,
                                             RtInt32 sideAxis, void *corners[4]);
/* Four corners and their weights for interpolating the point; a null
 * polygon gives four null corners and weights of 0.25. Answers the inside
 * flag. */
RI_API RtInt32 RiPolygonInterpolationWeights(const RtDouble point[3], RtPrim *prim, void *poly,
                                             const RtDouble normal[3], void *corners[4], RtDouble weights[4]);

/* ---- Per-image and per-thread set-up ------------------------------------------- */

RI_API RtStatus RiShadingInitialiseImage(RtInt32 mode);
RI_API RtStatus RiShadingTerminateImage(void);
RI_API RtStatus RiShadingInitialiseThread(void *unused);
RI_API RtStatus RiShadingTerminateThread(void);
/* 0, 2 or 3; anything else 0x20000012 and no change. */
RI_API RtStatus RiShadingSetMethod(RtInt32 method);

/* ---- Shader evaluation at a shade context ---------------------------------------- */

RI_API RtStatus RiShaderEvaluateColour(RtShadeContext *context, RtMaterial *material, RtDouble colour[3]);
RI_API RtStatus RiShaderEvaluateTransparency(RtShadeContext *context, RtMaterial *material,
                                             RtDouble transparency[3], RtDouble *alpha);
RI_API RtStatus RiShaderEvaluateTextureCoordinates(RtShadeContext *context, RtShader *textureSpace, RtDouble *s,
                                                   RtDouble *t);
RI_API RtStatus RiShaderEvaluateTextureCoordinatesExtended(RtShadeContext *context, RtShader *textureSpace,
                                                           RtDouble *s, RtDouble *t, RtDouble *ds, RtDouble *dt,
                                                           RtDouble dPds[3], RtDouble dPdt[3]);
RI_API RtStatus RiShaderEvaluateBackground(RtShadeContext *context, RtShader *background, RtDouble colour[3]);
/* Does nothing; 0. */
RI_API RtStatus RiShaderEvaluateAll(void);

/* ---- Baking and averages ----------------------------------------------------------
 * The shader must depend on s and t only (its flag word 0 is 1): else, and
 * for a missing shader, 0x20000012; 0x20000006 when an image or the context
 * cannot be made. Baked colour components are clamped to 0..1 and written
 * as component x 255 truncated. */

RI_API RtStatus RiShaderCreateColourTextureMap(RtMaterial *material, RtInt32 width, RtInt32 height,
                                               RtInt32 samples, RtImage **image);
RI_API RtStatus RiShaderCreateTransparencyTextureMap(RtMaterial *material, RtInt32 width, RtInt32 height,
                                                     RtInt32 samples, RtImage **colour, RtImage **alpha);
RI_API RtStatus RiShaderCreateBackgroundTextureMap(RtShader *background, RtInt32 width, RtInt32 height,
                                                   RtInt32 samples, RtImage **image);
RI_API RtStatus RiShaderCreateWrappedImage(RtShader *shader, RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1,
                                           RtInt32 mirrored, RtInt32 width, RtInt32 height, RtImage **image);
RI_API RtStatus RiShaderGetAverageColour(RtMaterial *material, RtDouble colour[3]);
RI_API RtStatus RiShaderGetAverageTransparency(RtMaterial *material, RtDouble transparency[3], RtDouble *alpha);
RI_API RtStatus RiShaderGetAverageBackground(RtShader *background, RtDouble colour[3]);
RI_API RtStatus RiMaterialGetFlags(RtMaterial *material, RtInt32 index, RtBitfield *out);
RI_API RtImage *RiShaderGetImage(RtShader *shader);
RI_API RtStatus RiShaderGetWrappedResolution(RtShader *shader, RtInt32 *x, RtInt32 *y, RtInt32 *found);
RI_API RtStatus RiMaterialGetWrappedResolution(RtMaterial *material, RtInt32 *x, RtInt32 *y, RtInt32 *found);

/* ---- Eye rays ------------------------------------------------------------------------ */

/* Sets the current globals' "unitI", "modI" and (parallel views) "E" for the
 * vertex of the primitive, or for the current image sample when the
 * primitive is null. */
RI_API void RiShadingEyeRay(RtPrim *prim, void *vertex);
/* Computes the pixel steps and the pixel origin of the current view. */
RI_API RtStatus RiShadingEyeRayImageSetUp(void);
/* Empties the head of the shading state's bump-map list; 0. */
RI_API RtStatus RiShadingBumpListReset(void);

/* ---- Angular and latitude-longitude environment maps --------------------------------- */

/* An environment map: the colour seen in a direction. Map types
 * (RtEnvironmentMapType): 0 none, 1 cube, 2 sphere, 3 latitude-longitude,
 * 4 angular, 5 cross (a cube cut from one image; such records report 1). */
typedef RtNat32 RtEnvironmentMapType;
typedef struct RtEnvironment {
    RtDouble size;          /* edge of the box of a fixed map (1.0 when not positive) */
    RtDouble inverseSize;   /* 1 / size */
    RtDouble texelAngle;    /* (pi/2) / maximum face size: no filtering at or below it */
    RtDouble lastFootprint; /* footprint of the last filtered sample */
    RtDouble lastLevel;     /* pyramid level of that footprint */
    RtDouble box[6];        /* min x, max x, min y, max y, min z, max z of a fixed map */
    RtDouble centre[3];     /* centre of a fixed map */
    RtInt32 maxFaceSize;    /* largest map dimension over the maps */
    RtInt32 fixed;          /* 1: a finite cube with centre and size */
    RtEnvironmentMapType mapType;
    union {
        struct RtTexture *maps[6]; /* cube faces in face order; the single map first */
        void *textureMap;          /* the single map */
    };
    /* Words the shading core's single-image fill clears. */
    RtNat32 leading;
    RtNat32 cube[3];
} RtEnvironment;

/* The map size of an image: the smallest power of two at least its larger side. */
RI_API RtNat32 RiEnvironmentMapSize(RtNat32 width, RtNat32 height);
/* Fill the record from the image: 0, or 2 when no texture map could be built. */
RI_API RtStatus RiEnvironmentInitAngular(RtEnvironment *environment, RtImage *image);
RI_API RtStatus RiEnvironmentInitLatLong(RtEnvironment *environment, RtImage *image);
/* Normalises the direction in place and turns it into map coordinates. */
RI_API RtStatus RiEnvironmentLatLongCoordinates(RtDouble direction[3], RtDouble *u, RtDouble *v);
/* Samples the map at the direction (normalised in place); the status of the
 * texture sampling, 2 when the map cannot be sampled. */
RI_API RtStatus RiEnvironmentSampleLatLong(RtDouble colour[3], RtEnvironment *environment, void *word,
                                           RtDouble direction[3], RtDouble width, void *sampling);

RI_EXTERN_C_END

#endif
