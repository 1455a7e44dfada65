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
#include "quarn/ritexmisc.h"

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

/* Creates the class under an id: a free built-in id (below 13), the next
 * free id (RiReflectanceClassGetNextId) or an emptied entry; null otherwise
 * (diagnostics 1156, 1157) or when memory runs out. */
RI_API RtReflectanceClass *RiReflectanceClassCreate(RtNat32 id);
/* Frees the class and empties its entry (the next free id stays). */
RI_API RtStatus RiReflectanceClassDestroy(RtReflectanceClass *cls);
RI_API RtStatus RiReflectanceClassGetNextId(RtNat32 *id);
RI_API RtReflectanceClass *RiReflectanceClassFindById(RtNat32 id);
/* With set non-zero stores value as the data of the class *id and answers
 * it; otherwise answers that class's data. */
RI_API void *RiReflectanceClassThreadData(RtNat32 *id, void *value, RtInt32 set);
RI_API RtNat32 RiReflectanceClassGetId(RtReflectanceClass *cls);
RI_API RtStatus RiReflectanceClassSetMethod(RtReflectanceClass *cls, RtInt32 slot, RtFunc function);
RI_API RtFunc RiReflectanceClassGetMethod(RtReflectanceClass *cls, RtInt32 slot);
RI_API RtStatus RiReflectanceClassSetData(RtReflectanceClass *cls, void *data);
RI_API void *RiReflectanceClassGetData(RtReflectanceClass *cls);

/* ---- Reflectance terms -------------------------------------------------------- */

/* The data the built-in classes see while their term is evaluated. */
typedef struct RtReflectanceSpecularData {      /* classes 1 and 5 */
    RtDouble exponent;
} RtReflectanceSpecularData;
typedef struct RtReflectanceSolidData {         /* classes 2 and 3 */
    RtDouble index;
    RtDouble exponent;
} RtReflectanceSolidData;
typedef struct RtReflectanceFresnelData {       /* class 4 */
    const RtDouble *index;                      /* colour */
    const RtDouble *extinction;                 /* colour */
    RtDouble exponent;
} RtReflectanceFresnelData;
typedef struct RtReflectanceSchlickData {       /* class 6 */
    RtDouble f1, f2, roughness;
    RtDouble *f3, *f4;                          /* the two transfer values */
} RtReflectanceSchlickData;
typedef struct RtReflectanceNormalData {        /* class 7 */
    RtDouble normal[3];
} RtReflectanceNormalData;
typedef struct RtReflectanceSpecularNormalData { /* class 8 */
    RtDouble exponent;
    const RtDouble *normal;
} RtReflectanceSpecularNormalData;
typedef struct RtReflectanceShadowData {        /* class 11 */
    RtInt32 mode;
    RtNat32 pad0;                               /* 0 */
    RtDouble floor;
    RtBitfield mask;
    RtNat32 pad1;                               /* 0 */
} RtReflectanceShadowData;

/* Each term writes its colour to out and answers the status of the
 * illumination of the point. */
RI_API RtStatus RiGenericReflectanceTerm(RtReflectanceClass *cls, RtDouble out[3]);
RI_API RtStatus RiAmbientTerm(RtDouble out[3]);
RI_API RtStatus RiDiffuseTerm(RtDouble out[3]);
RI_API RtStatus RiSpecularTerm(RtDouble out[3], RtDouble exponent);
RI_API RtStatus RiPhongTerm(RtDouble out[3], RtDouble exponent);
RI_API RtStatus RiSpecularDiffuseSchlickTerm(RtDouble out[3], RtDouble f1, RtDouble f2, RtDouble roughness,
                                             RtDouble *f3, RtDouble *f4);
RI_API RtStatus RiSpecularFresnelTerm(RtDouble out[3], const RtDouble index[3], const RtDouble extinction[3],
                                      RtDouble exponent);
RI_API RtStatus RiSpecularSolidFresnelTerm(RtDouble out[3], RtDouble index, RtDouble exponent);
RI_API RtStatus RiSpecularSolidTerm(RtDouble out[3], RtDouble index, RtDouble exponent);
RI_API RtStatus RiDiffuseTermWithNormal(RtDouble out[3], const RtDouble normal[3]);
RI_API RtStatus RiSpecularTermWithNormal(RtDouble out[3], RtDouble exponent, const RtDouble normal[3]);
/* mode 0: (1, 1, 1) without evaluation; mode 2: (1, 1, 1) also when no
 * light reaches the point; floor: the least largest component. */
RI_API RtStatus RiShadowTerm(RtDouble out[3], RtInt32 mode, RtDouble floor, RtBitfield lightModelMask);
RI_API RtStatus RiTranslucentTerm(RtDouble out[3]);
RI_API RtDouble RiMicroFacetSchlick(const RtDouble normal[3], const RtDouble a[3], const RtDouble b[3], RtDouble r);

/* Reflection and the Fresnel reflectances are declared in ritexmisc.h. */

/* ---- Material comparison and string tables ----------------------------------- */

/* Answers of the comparisons (RtData type 5). */
#define RI_COMPARE_EQUAL 0x50000u
#define RI_COMPARE_DIFFERENT 0x50001u
#define RI_COMPARE_UNDETERMINED 0x50005u
/* The type of list answers: 32-bit values ended by 0x50000. */
#define RI_COMPARE_LIST_TYPE 16

/* Modes of RiMaterialCompare (0 means the whole comparison). */
#define RI_COMPARE_WHOLE 0x50000u
#define RI_COMPARE_WHOLE_ALT 0x50005u
#define RI_COMPARE_CLASS_BITS 0x50087u
#define RI_COMPARE_TERMS_ONLY_SECOND 0x50088u
#define RI_COMPARE_TERMS_ONLY_FIRST 0x50089u
#define RI_COMPARE_TERMS_BOTH_DIFFERENT 0x5008Au
#define RI_COMPARE_TERMS_FIRST_CHANGED 0x5008Bu
#define RI_COMPARE_RAYS_ONLY_SECOND 0x5008Cu
#define RI_COMPARE_RAYS_ONLY_FIRST 0x5008Du
#define RI_COMPARE_RAYS_BOTH_DIFFERENT 0x5008Eu
#define RI_COMPARE_RAYS_FIRST_CHANGED 0x5008Fu

/* Class-difference bits. */
#define RI_COMPARE_BIT_TRANSPARENCY 0x1u
#define RI_COMPARE_BIT_DISPLACEMENT 0x2u
#define RI_COMPARE_BIT_COLOUR 0x4u
#define RI_COMPARE_BIT_TEXTURE_SPACE 0x8u
#define RI_COMPARE_BIT_REFLECTANCE 0x10u
#define RI_COMPARE_BITS_ALL 0x1Fu

RI_API RtStatus RiMaterialCompare(RtMaterial *a, RtMaterial *b, RtEnum mode, RtData *answer);

/* Registers a named table of count strings (names are compared exactly). */
RI_API RtStatus RiStringTableCreate(const char *name, RtNat32 count, const char *const *strings);
/* Bound for interpreted code: does nothing and answers 0. */
RI_API RtStatus RiStringTableRead(void);
/* A copy of text in a new kernel allocation, or null. */
RI_API char *RiStringDuplicate(const char *text);

RI_EXTERN_C_END

#endif
