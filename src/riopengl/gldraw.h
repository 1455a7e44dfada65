// gldraw.h - primitive drawing of the OpenGL renderer: the per-primitive
// cache (RtOpenGLPrimProps) and its procedural classes, the render context
// that every pass of a material fills (RtOpenGLProcRenContext), the
// converted lights (RtOpenGLLight) with the software
// lighting and light snapshots, the instance transform stack and the
// operations that send a primitive's geometry to GL.
//
// What the material side uses from here: the render context's operations
// (a fixed-function begin pass resets it), the primitive being drawn, the
// shading point, the instance transform stack and the lighting evaluation.
// The render context record, its texture units and the material record are
// glmaterial.h's.
#ifndef QUARN_RIOPENGL_GLDRAW_H
#define QUARN_RIOPENGL_GLDRAW_H

#include "quarn/rigeom.h"
#include "quarn/riopengl.h"
#include "quarn/rixform.h"
#include "riopengl/glmaterial.h"

extern "C" {

/* ---- Procedural classes ------------------------------------------------------ */

/* Slot 0: draws the primitive instead of the renderer (its status is the
 * primitive's); slot 2: frees the caller's data; slot 3: answers the
 * pass-request flags handed to the material's begin pass. */
typedef RtStatus (*RtOpenGLProcDrawFunc)(RtPrim *primitive, void *data, RtBitfield passFlags,
                                         RtOpenGLProcRenContext *context);
typedef RtStatus (*RtOpenGLProcFreeFunc)(RtPrim *primitive, void *data);
typedef RtBitfield (*RtOpenGLProcFlagsFunc)(RtPrim *primitive, void *data);
typedef RtStatus (*RtOpenGLProcInvalidateFunc)(RtPrim *primitive, void *data, RtBitfield bits);

typedef struct RtOpenGLProceduralClass {
    RtFunc slots[4];
} RtOpenGLProceduralClass;

/* ---- Light snapshots --------------------------------------------------------- */
typedef struct RtOpenGLLightSnapshotEntry {
    RtShader *shader;
    RtNat32 revision;
} RtOpenGLLightSnapshotEntry;

typedef struct RtOpenGLLightSnapshot {
    RtOpenGLLightSnapshotEntry *entries;
    RtNat32 count, capacity;
} RtOpenGLLightSnapshot;

/* ---- The per-primitive cache (primitive property 322) ------------------------ */
/* Array flags. */
#define RI_OPENGL_ARRAY_VERTEX 0x01u
#define RI_OPENGL_ARRAY_NORMAL 0x02u
#define RI_OPENGL_ARRAY_TEXCOORD 0x04u
#define RI_OPENGL_ARRAY_COLOUR_SOURCE 0x08u
#define RI_OPENGL_ARRAY_COLOUR 0x40u
/* Data flags. */
#define RI_OPENGL_DATA_NORMALS 0x01u
#define RI_OPENGL_DATA_TEXCOORDS 0x02u
#define RI_OPENGL_DATA_COLOURS 0x04u
#define RI_OPENGL_DATA_SCALED_TEXCOORDS 0x10u

typedef struct RtOpenGLPrimProps {
    RtPrim *owner;
    RtNat32 displayList;
    RtInt32 displayListGroup; /* -1 when none */
    RtBitfield arrayFlags;
    RtNat32 arrayMode; /* GL_TRIANGLE_STRIP, GL_TRIANGLES or GL_POLYGON */
    RtNat32 vertexCount;
    RtNat32 runCount;
    RtNat32 *runLengths;
    double *vertices;   /* 3 per vertex */
    double *normals;    /* 3 per vertex */
    double **texCoords; /* per unit, 4 per vertex (s, t, 0, 1) */
    RtNat32 texCoordUnits;
    double *colourSource; /* 4 per vertex */
    double *colours;      /* 4 per vertex, computed at every draw */
    RtOpenGLLightSnapshot baked;
    RtOpenGLMaterial *material;
    RtInt32 prepared;
    RtGeomReference *expansion;
    RtGeomReference *released;
    RtPrim *copy;
    RtInt32 inverseDone;
    RtTransform *inverse;
    RtOpenGLProceduralClass *procClass;
    void *procData;
    RtBitfield dataFlags;
    RtNat32 references;
    void *owned;
} RtOpenGLPrimProps;

#define RI_PROP_OPENGL_PRIM_PROPS 322u

/* ---- The render context of a pass -------------------------------------------- */
/* Pass flags. */
#define RI_OPENGL_PASS_NORMALS 0x01u
#define RI_OPENGL_PASS_VERTEX_COLOUR 0x02u
#define RI_OPENGL_PASS_MATERIAL_COLOUR 0x04u
#define RI_OPENGL_PASS_TEXCOORDS 0x08u
#define RI_OPENGL_PASS_EVAL_TEXCOORDS 0x10u
#define RI_OPENGL_PASS_SOFTWARE_LIGHTS 0x20u
#define RI_OPENGL_PASS_PRELIT_BLACK 0x40u
#define RI_OPENGL_PASS_PRELIT 0x80u

/* ---- Converted lights ------------------------------------------------------------ */
typedef struct RtOpenGLShadowMap RtOpenGLShadowMap;

typedef struct RtOpenGLLight {
    RtShader *shader;
    RtInt32 valid;
    RtNat32 revision;
    RtInt32 enabled;
    RtInt32 bound;
    RtNat32 glIndex;
    RtNat32 type; /* 1 distant, 2 eye, 3 point, 4 spot, 5 sun */
    double peak;
    double normalised[3];
    double colour[3];
    double location[3];
    double target[3];
    double direction[3];
    RtNat32 fallOff;
    double halfCone;
    double cosHalfCone;
    double beam;
    RtOpenGLShadowMap *shadowMap;
} RtOpenGLLight;

/* ---- Primitive rendering ---------------------------------------------------------- */
RI_API RtStatus RiOpenGLPrimitiveRenderRecursive(RtPrim *primitive, RtOpenGLMaterial *material, RtShader *textureSpace,
                                                 RtInt32 materialFixed, RtInt32 textureSpaceFixed,
                                                 RtInt32 scaledTextures);
RI_API RtStatus RiOpenGLPrimitivePrepare(RtPrim *primitive);
RI_API RtStatus RiOpenGLPrimitiveDrawPasses(RtPrim *primitive, RtOpenGLMaterial *material, RtShader *textureSpace,
                                            RtOpenGLPrimProps *props);
RI_API RtStatus RiOpenGLPrimitiveDraw(RtPrim *primitive, RtOpenGLPrimProps *props, RtOpenGLProcRenContext *context);
RI_API RtStatus RiOpenGLShadeContextSetPoint(const double point[3], const double *normal, RtTransform *transform,
                                             RtInt32 keepObjectPoint);
RI_API RtStatus RiOpenGLTransformStackFlatten(void);
/* The instance transforms pushed, and the concatenation of all of them (the
 * primitive's object space to world space; flattened first), or null when
 * none is pushed. */
RI_API RtNat32 RiOpenGLTransformStackDepth(void);
RI_API RtTransform *RiOpenGLTransformStackDeepest(void);
/* The primitive being drawn and its cache (null outside a draw). */
RI_API RtPrim *RiOpenGLCurrentPrimitive(RtOpenGLPrimProps **props);
/* Draws the deferred blended primitives (the image end) and releases every
 * transform the stack still holds. */
RI_API RtStatus RiOpenGLTransparencyListDraw(void);

/* ---- Geometry submission ----------------------------------------------------------- */
RI_API RtStatus RiOpenGLPrimitiveDrawImmediate(RtPrim *primitive, RtOpenGLPrimProps *props,
                                               RtOpenGLProcRenContext *context, RtBitfield passFlags);
RI_API RtStatus RiOpenGLPrimitiveDrawArrays(RtPrim *primitive, RtOpenGLPrimProps *props,
                                            RtOpenGLProcRenContext *context, RtBitfield passFlags);
RI_API RtStatus RiOpenGLPrimitiveDrawProgrammable(RtPrim *primitive, RtOpenGLPrimProps *props,
                                                  RtOpenGLProcRenContext *context, RtBitfield passFlags);
RI_API RtStatus RiOpenGLPrimitiveDrawEdges(RtPrim *primitive, RtOpenGLPrimProps *props,
                                           RtOpenGLProcRenContext *context);
RI_API RtStatus RiOpenGLPrimitiveCount(RtPrim *primitive, RtOpenGLPrimProps *props);
/* Frees every array of the cache and clears the array flags and counts. */
RI_API void RiOpenGLPrimPropsFreeArrays(RtOpenGLPrimProps *props);

/* ---- The procedural render context ------------------------------------------------ */
RI_API RtOpenGLProcRenContext *RiOpenGLProcRenContextCurrent(void);
RI_API RtStatus RiOpenGLProcRenContextGetPass(RtOpenGLProcRenContext *context, RtNat32 *pass);
RI_API RtStatus RiOpenGLProcRenContextGetColour(RtOpenGLProcRenContext *context, double colour[4]);
RI_API RtStatus RiOpenGLProcRenEvalTexCoords(RtOpenGLProcRenContext *context, const double point[3],
                                             const double normal[3], double out[4], RtNat32 *kind);
RI_API RtStatus RiOpenGLEvaluateTexCoords(RtOpenGLProcRenContext *context, const double point[3],
                                          const double normal[3], RtNat32 *count, double *values, RtNat32 *kinds);
RI_API RtStatus RiOpenGLSetTexCoords(RtOpenGLProcRenContext *context, RtNat32 mode, const double *values,
                                     const RtNat32 *flags);
RI_API RtStatus RiOpenGLProcRenEvalColour(void *unused, const double point[3], const double *normal,
                                          double colour[3], double *opacity);
RI_API RtStatus RiOpenGLProcRenEvalLighting(RtOpenGLProcRenContext *context, const double point[3],
                                            const double normal[3], const double colour[3], double out[3]);
RI_API RtStatus RiOpenGLProcRenEvalLightingElements(RtOpenGLProcRenContext *context, const double point[3],
                                                    const double normal[3], double ambient[3], double diffuse[3],
                                                    double specular[3]);
RI_API RtStatus RiOpenGLProcRenContextReset(RtOpenGLProcRenContext *context);
RI_API RtStatus RiOpenGLProcRenContextCreate(RtOpenGLProcRenContext **slot);
RI_API RtStatus RiOpenGLProcRenContextDestroy(RtOpenGLProcRenContext *context);
/* The module's context goes at module end. */
RI_API RtStatus RiOpenGLProcRenContextRelease(void);

/* ---- Lights ---------------------------------------------------------------------------- */
RI_API RtOpenGLLight *RiOpenGLLightGet(RtShader *light);
RI_API RtStatus RiOpenGLLightConvert(RtShader *light, RtOpenGLLight *record, RtInt32 checkShadow);
RI_API RtStatus RiOpenGLLightingEvaluate(const double point[3], const double normal[3], RtNat32 selection,
                                         RtInt32 twoSided, double ambient[3], double diffuse[3], double specular[3]);
RI_API void RiOpenGLLightSnapshotTake(RtOpenGLLightSnapshot *snapshot, RtNat32 selection);
RI_API RtInt32 RiOpenGLLightSnapshotIsStale(RtOpenGLPrimProps *props);
RI_API void RiOpenGLLightSnapshotFree(RtOpenGLLightSnapshot *snapshot);
/* The active lights of the frame: how many, bound to GL lights, left to software. */
RI_API RtNat32 RiOpenGLLightsActive(RtOpenGLLight ***lights);
RI_API RtNat32 RiOpenGLLightsBound(void);
RI_API RtNat32 RiOpenGLLightsUnbound(void);

/* ---- The per-primitive property and procedural classes ------------------------------ */
RI_API RtOpenGLPrimProps *RiOpenGLPrimPropsCreate(RtPrim *primitive);
RI_API RtOpenGLPrimProps *RiOpenGLPrimPropsGet(RtPrim *primitive);
RI_API RtStatus RiOpenGLPrimPropsRelease(RtPrim *primitive);
RI_API RtStatus RiOpenGLPrimPropsCopy(RtPrim *source, RtPrim *destination);
RI_API RtStatus RiOpenGLPrimPropsDefault(RtData *value);
RI_API RtStatus RiOpenGLPrimPropsReport(RtPrim *primitive);
RI_API RtOpenGLProceduralClass *RiOpenGLProceduralClassCreate(void);
RI_API RtStatus RiOpenGLProceduralClassDestroy(RtOpenGLProceduralClass *cls);
RI_API RtStatus RiOpenGLProceduralClassSetCallback(RtOpenGLProceduralClass *cls, RtNat32 slot, RtFunc function);
RI_API RtStatus RiOpenGLPrimitiveSetProceduralClass(RtPrim *primitive, RtOpenGLProceduralClass *cls, void *data);

}

#endif
