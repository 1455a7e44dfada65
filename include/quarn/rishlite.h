/*
 * rishlite.h - the pattern shader library (module 74, "rishlite"): the
 * module's query function and name bindings, the shared builders of shader
 * argument definitions, private values and GPU uniforms that the compiled
 * shader libraries use, the GPU noise-library item, the two checker
 * functions, and the definition functions of the library's shaders.
 *
 * Every builder takes one out-pointer to a parameter definition and answers
 * 0 or the status of the call that failed (*out null then). Definition
 * functions take nothing and answer the status of their prototype's commit;
 * the shader catalogue runs each once at start.
 *
 * The builder of parameter histories from index lists,
 * RiParameterHistoryCreateFromIndices, is shared with the core shader
 * library and declared in rishslte.h (included here).
 */
#ifndef QUARN_RISHLITE_H
#define QUARN_RISHLITE_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishslte.h"
#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_LITE_SHADERS 74u

/* ---- Module ------------------------------------------------------------------ */

RI_API RtStatus RiEntryLiteShaders(RtNat32 query, RtData *answer);
/* Update handler: binds "RiEntryLiteShaders" and "RiInitialiseLiteShaders"
 * in the bytecode machine once; 0 when the machine is absent or the names
 * are bound already. */
RI_API RtStatus RiLiteShadersBindNames(void);
/* Does nothing; 0. */
RI_API RtStatus RiInitialiseLiteShaders(void);

/* ---- Argument builders ------------------------------------------------------- */

/* Internal input arguments (kind 5) and user arguments (kind 1), version 5.6. */
RI_API RtStatus RiShaderArgWrappedXResolutionCreate(RtParameter **out);   /* "wrapped x resolution", Int32, id 7 */
RI_API RtStatus RiShaderArgWrappedYResolutionCreate(RtParameter **out);   /* "wrapped y resolution", Int32, id 8 */
RI_API RtStatus RiShaderArgShaderImagePtrCreate(RtParameter **out);       /* "shader image ptr", pointer, id 9 */
RI_API RtStatus RiShaderArgImage25Create(RtParameter **out);              /* "image", pointer, user, id 25 */
RI_API RtStatus RiShaderArgImage25FlaggedCreate(RtParameter **out);       /* the same, flags word 0x012663D0 */
RI_API RtStatus RiShaderArgTextureMapMaxSCreate(RtParameter **out);       /* "texture map max s", Float, id 3 */
RI_API RtStatus RiShaderArgTextureMapMaxTCreate(RtParameter **out);       /* "texture map max t", Float, id 4 */

/* Definitions of data dictionary 1: the dictionary's own one when its
 * version is at least the threshold, otherwise a user copy at the
 * threshold version with the same name, default and id. */
RI_API RtStatus RiShaderArgFromDictionaryScaleV71(RtParameter **out);       /* 10001, threshold 7.1 */
RI_API RtStatus RiShaderArgFromDictionaryAspectRatioV71(RtParameter **out); /* 10071, threshold 7.1 */
RI_API RtStatus RiShaderArgFromDictionaryImageV71(RtParameter **out);       /* 10062, threshold 7.1 */
RI_API RtStatus RiShaderArgFromDictionaryRoughness(RtParameter **out);      /* 10005, threshold 6.0 */
RI_API RtStatus RiShaderArgFromDictionaryDiffuseFactor(RtParameter **out);  /* 10007, threshold 6.0 */
RI_API RtStatus RiShaderArgFromDictionaryMirrorFactor(RtParameter **out);   /* 10009, threshold 6.0 */
/* Always a user copy at 6.0 with a new id and default. */
RI_API RtStatus RiShaderArgFromDictionarySpecularFactor24(RtParameter **out); /* 10008, id 24, 0.8 */
RI_API RtStatus RiShaderArgFromDictionaryRoughness26(RtParameter **out);      /* 10005, id 26, 0.0625 */

/* ---- Private-value builders (kind 0x100, "Unnamed", no default, version 0) ---- */

RI_API RtStatus RiShaderPrivatePointer2Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateVector4Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateVector5Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateBoolean4Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateBoolean18Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat5Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat6Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat7Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat8Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat17Create(RtParameter **out);
RI_API RtStatus RiShaderPrivateFloat18Create(RtParameter **out);

/* ---- GPU uniform builders (no default, version 0) ------------------------------ */

RI_API RtStatus RiShaderUniformTextureMapCreate(RtParameter **out);   /* "TextureMap", texture, id 4 */
RI_API RtStatus RiShaderUniformParams0Create(RtParameter **out);      /* "Params0", HPoint, id 2 */
RI_API RtStatus RiShaderUniformParam1Create(RtParameter **out);       /* "Param1", HPoint, id 3 */
RI_API RtStatus RiShaderUniformParams4Create(RtParameter **out);      /* "Params", HPoint, id 4 */
RI_API RtStatus RiShaderUniformParams6Create(RtParameter **out);      /* "Params", HPoint, id 6 */
RI_API RtStatus RiShaderUniformStripeColourCreate(RtParameter **out); /* "StripeColour", Colour, id 3 */
RI_API RtStatus RiShaderUniformBackColourCreate(RtParameter **out);   /* "BackColour", Colour, id 4 */
RI_API RtStatus RiShaderUniformSpotColourCreate(RtParameter **out);   /* "SpotColour", Colour, id 5 */
RI_API RtStatus RiShaderUniformSpecExpCreate(RtParameter **out);      /* "SpecExp", float-typed, id 3 */

/* ---- GPU libraries ------------------------------------------------------------- */

/* One item of a list of named GPU libraries a shader's program text needs. */
typedef struct RtShaderGpuLibrary {
    char *name;                      /* kernel-allocated */
    struct RtShaderGpuLibrary *next; /* null at the end */
} RtShaderGpuLibrary;

/* The record a prototype's entry 17 in language 2 takes: the GPU text of
 * auxiliary functions (or null) and the libraries needed (or null). */
typedef struct RtShaderGpuExtras {
    char *auxiliary;
    RtShaderGpuLibrary *libraries;
} RtShaderGpuExtras;

/* A new item naming "SMD noise" with no next item; null when memory runs out. */
RI_API RtShaderGpuLibrary *RiShaderGpuLibraryNoiseCreate(void);
/* Frees a list made of such items (null is ignored). */
RI_API void RiShaderGpuLibraryFree(RtShaderGpuLibrary *list);

/* ---- Checker functions ----------------------------------------------------------- */

/* The checker at (s, t) with `frequency` checks per unit and edges smoothed
 * over `fuzz` check widths: near 1 inside the checks where exactly one
 * coordinate lies in the upper half of its period, near 0 in the others,
 * 0.5 on an edge. */
RI_API RtDouble RiCheckerFilterPoint(RtDouble s, RtDouble t, RtDouble frequency, RtDouble fuzz);
/* The fraction of the footprint [s0, s1] x [t0, t1] (one period per unit)
 * lying in the checks where both coordinates are in the same half of their
 * period. */
RI_API RtDouble RiCheckerFilterArea(RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1);

/* ---- Definition functions ---------------------------------------------------- */

/* Backgrounds (0x50007) and foregrounds (0x50006). */
RI_API RtStatus RiShaderDefineBackgroundClouds(void);
RI_API RtStatus RiShaderDefineBackgroundMixed(void);
RI_API RtStatus RiShaderDefineBackgroundScaledImage(void);
RI_API RtStatus RiShaderDefineForegroundDepthCue(void);
RI_API RtStatus RiShaderDefineForegroundFog(void);
RI_API RtStatus RiShaderDefineForegroundSnow(void);

/* Colours (0x50001). */
RI_API RtStatus RiShaderDefineColourBase(void);
RI_API RtStatus RiShaderDefineColourBlueMarble(void);
RI_API RtStatus RiShaderDefineColourChrome(void);
RI_API RtStatus RiShaderDefineColourCubes(void);
RI_API RtStatus RiShaderDefineColourSimpleWood(void);
RI_API RtStatus RiShaderDefineColourSolidClouds(void);
RI_API RtStatus RiShaderDefineColourSolidPolka(void);
RI_API RtStatus RiShaderDefineColourWrappedBrick(void);
RI_API RtStatus RiShaderDefineColourWrappedChecker(void);
RI_API RtStatus RiShaderDefineColourWrappedGrid(void);
RI_API RtStatus RiShaderDefineColourWrappedDiagonal(void);
RI_API RtStatus RiShaderDefineColourWrappedPolka(void);
RI_API RtStatus RiShaderDefineColourWrappedSStripe(void);
RI_API RtStatus RiShaderDefineColourWrappedTStripe(void);

/* Displacements (0x50004). */
RI_API RtStatus RiShaderDefineDisplacementCasting(void);
RI_API RtStatus RiShaderDefineDisplacementRough(void);
RI_API RtStatus RiShaderDefineDisplacementWrappedBumpMap(void);
RI_API RtStatus RiShaderDefineDisplacementWrappedDimple(void);
RI_API RtStatus RiShaderDefineDisplacementWrappedRough(void);
RI_API RtStatus RiShaderDefineDisplacementWrappedTreadPlate(void);

/* Transparencies (0x50003). */
RI_API RtStatus RiShaderDefineTransparencyBase(void);
RI_API RtStatus RiShaderDefineTransparencyEroded(void);
RI_API RtStatus RiShaderDefineTransparencyWrappedChecker(void);
RI_API RtStatus RiShaderDefineTransparencyWrappedGrid(void);
RI_API RtStatus RiShaderDefineTransparencyWrappedImage(void);
RI_API RtStatus RiShaderDefineTransparencyWrappedMask(void);
RI_API RtStatus RiShaderDefineTransparencyWrappedSquare(void);

/* Reflectances (0x50002). */
RI_API RtStatus RiShaderDefineReflectanceBase(void);
RI_API RtStatus RiShaderDefineReflectanceChrome2D(void);

RI_EXTERN_C_END

#endif
