/*
 * rireflect.h - reflectance of the shading module: reflectance classes
 * (the unit through which a reflectance model reaches the lights), the
 * reflectance terms that reflectance shaders build their colour from,
 * material comparison and the registry of named string tables.
 */
#ifndef QUARN_RIREFLECT_H
#define QUARN_RIREFLECT_H

#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/rishader.h"

RI_EXTERN_C_BEGIN

/* Ids of the built-in reflectance classes; 0 to 12 are the module's own. */
#define RI_REFLECTANCE_DIFFUSE 0u
#define RI_REFLECTANCE_SPECULAR 1u
#define RI_REFLECTANCE_SPECULAR_SOLID 2u
#define RI_REFLECTANCE_SPECULAR_SOLID_FRESNEL 3u
#define RI_REFLECTANCE_SPECULAR_FRESNEL 4u
#define RI_REFLECTANCE_PHONG 5u
#define RI_REFLECTANCE_SCHLICK 6u
#define RI_REFLECTANCE_DIFFUSE_NORMAL 7u
#define RI_REFLECTANCE_SPECULAR_NORMAL 8u
#define RI_REFLECTANCE_SHADOW 11u
#define RI_REFLECTANCE_TRANSLUCENT 12u
#define RI_REFLECTANCE_BUILT_IN 13u

/* Method slots of a reflectance class. */
#define RI_REFLECTANCE_METHOD_EVALUATE 0
#define RI_REFLECTANCE_METHOD_THREAD_BEGIN 1
#define RI_REFLECTANCE_METHOD_THREAD_END 2
#define RI_REFLECTANCE_METHOD_COPY_DATA 3
#define RI_REFLECTANCE_METHOD_FREE_DATA 4
#define RI_REFLECTANCE_METHOD_COMPARE_DATA 5
#define RI_REFLECTANCE_METHOD_EVALUATE_GROUP 6
#define RI_REFLECTANCE_METHODS 7

typedef struct RtReflectanceClass RtReflectanceClass;

/* Signatures of the method slots (stored as RtFunc). */
typedef RtStatus (*RtReflectanceEvaluate)(RtReflectanceClass *cls, RtShadingGlobals *globals,
                                          RtLightSample *samples, RtDouble colour[3]);
typedef RtStatus (*RtReflectanceThreadHook)(RtReflectanceClass *cls);
typedef RtStatus (*RtReflectanceCopyData)(RtReflectanceClass *cls, void **copy);
typedef RtStatus (*RtReflectanceFreeData)(RtReflectanceClass *cls, void *data);
typedef RtStatus (*RtReflectanceCompareData)(RtReflectanceClass *cls, void *a, void *b, RtInt32 *differ);
typedef RtStatus (*RtReflectanceEvaluateGroup)(RtReflectanceClass *cls, RtShadingGlobals *globals,
                                               RtLightGroup *group, RtBitfield mask, RtDouble colour[3],
                                               RtInt32 *evaluated);

struct RtReflectanceClass {
    RtNat32 id;
    void *data;  /* the term's arguments while a term is evaluated */
    RtFunc methods[RI_REFLECTANCE_METHODS];
};

/* ---- Reflectance classes ------------------------------------------------------ */
/* (declared by the reflectance class part below) */

/* ---- Reflectance terms -------------------------------------------------------- */
/* (declared by the reflectance term part below) */

/* ---- Material comparison and string tables ----------------------------------- */

/* Answers of the comparisons (RtData type 5). */
#define RI_COMPARE_EQUAL 0x50000u
#define RI_COMPARE_DIFFERENT 0x50001u
#define RI_COMPARE_UNDETERMINED 0x50005u

RI_API RtStatus RiMaterialCompare(RtMaterial *a, RtMaterial *b, RtEnum mode, RtData *answer);

RI_EXTERN_C_END

#endif
