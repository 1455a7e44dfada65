/*
 * setupint.h - per-thread and per-image shading set-up, shader evaluation
 * and baking, the shade context, eye rays and environment maps.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_SETUPINT_H
#define QUARN_SH_SETUPINT_H

/* The eye-ray operation: (primitive or null, vertex data). */
typedef void (*ShEyeRayFunc)(RtPrim *prim, void *vertex);

struct ShSetup {
    RtInt32 started;
    /* Shade contexts and their reference nodes (shared by the copies). */
    RtFreeList *contexts;
    RtFreeList *references;
    /* Per image: 1/footprint scale (0 below 0.001), the image and thread
     * flags, the view's projection, the eye-ray operation and whether
     * renderers use it. */
    RtDouble footprintReciprocal;
    RtInt32 imageBegun;
    RtInt32 threadBegun;
    RtInt32 perspective;
    ShEyeRayFunc eyeRay;
    RtInt32 eyeRayUse;
    RtInt32 threadHookEnable;
    RtInt32 normalsFacingEye;
    RtInt32 incremental;
    /* The ray tracer's per-thread begin and end, when it published them. */
    RtFunc rayThreadBegin;
    RtFunc rayThreadEnd;
    /* The advanced renderer's callbacks 0x200001 and 0x200002. */
    RtFunc advanced[2];
    RtInt32 advancedFetched;
    RtDouble saturation[3];
    /* Eye rays of parallel views: pixel steps and the origin of pixel (0, 0). */
    RtDouble xStep[3], yStep[3], pixelOrigin[3];
    /* First bump map of the state (the texturing services keep the list). */
    void *bumpList;
    /* Non-zero while a shadow map is rendered on this thread. */
    RtInt32 shadowThread;
    /* Whether the polygon plane and the polygon's vertex references, where
     * a polygon block holds them, are answered at their offset in the block
     * (1), are not (-1) or are not known yet (0): the polygon set-up reads
     * them there without asking the property. Found again every image. */
    RtInt32 polygonHeld[2];
    /* The offsets of the primitive properties "tag", "material" and
     * "transform" in the contents named (null: none yet), which the polygon
     * set-up reads a primitive's tag, material and transform at (-1: not in
     * the block, asked of the property). Found again every image. */
    RtContents *tagContents;
    RtInt32 tagOffset;
    RtInt32 materialOffset;
    RtInt32 transformOffset;
};

/* The eye-ray operations (eyeray.cpp). */
void shEyeRayPerspective(RtPrim *prim, void *vertex);
/* shEyeRayPerspective with the calling thread's state already at hand. */
void shEyeRayPerspectiveIn(RtShadingState *s, RtPrim *prim, void *vertex);
void shEyeRayParallel(RtPrim *prim, void *vertex);
/* The address of a cached view parameter (by parameter number), or null. */
void *shViewParam(RtShadingState *s, RtNat32 number);
/* Reads the current view's parameter addresses into the state. */
void shViewParamsRefresh(RtShadingState *s);

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shSetupStart(RtShadingState *s);
RtStatus shSetupTerminate(RtShadingState *s);
RtStatus shSetupCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shSetupFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shSetupControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shSetupControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shSetupFunctions[];
extern const vmstub::Binding shSetupNames[];

#endif
