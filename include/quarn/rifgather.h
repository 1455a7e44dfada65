/*
 * rifgather.h - final gather of the photometric shader library (module 76,
 * "rishpro"): a registry of named final-gather classes, each six callbacks
 * supplied by a client, and data records through which a caller asks a class
 * for irradiance in a direction and for samples. The module defines no class
 * of its own; it keeps the registry, checks the calls and dispatches them.
 *
 * A class key is a pointer-sized value compared by value (not as text): a
 * client that names its class with a string passes the same string each time.
 * Nothing here takes a lock: callers serialise registration and the use of
 * each data record.
 */
#ifndef QUARN_RIFGATHER_H
#define QUARN_RIFGATHER_H

#include <stdint.h>

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Free-list ids of the registry's records. */
#define RI_FREELIST_FINAL_GATHER_CLASSES 0x4C000Du
#define RI_FREELIST_FINAL_GATHER_DATA 0x4C000Eu

/* Callback codes of a class. */
#define RI_FINAL_GATHER_BEGIN 0u
#define RI_FINAL_GATHER_END 1u
#define RI_FINAL_GATHER_SET_ARG 2u
#define RI_FINAL_GATHER_GET_ARG 3u
#define RI_FINAL_GATHER_SAMPLES 4u
#define RI_FINAL_GATHER_IRRADIANCE 5u

/* Argument numbers kept by the data record itself. */
#define RI_FINAL_GATHER_ARG_CONTEXT 0u
#define RI_FINAL_GATHER_ARG_WORD 1u

/* Warnings of module 76. */
#define RI_DIAG_FINAL_GATHER_BAD_CODE 1273  /* unknown callback code (the code) */
#define RI_DIAG_FINAL_GATHER_NO_CLASS 1274  /* unknown class (the key) */
#define RI_DIAG_FINAL_GATHER_ARG 1275       /* argument refused (function name, number) */
#define RI_DIAG_FINAL_GATHER_ZERO_DIR 1276  /* zero direction */

typedef uintptr_t RtFinalGatherKey;

typedef struct RtFinalGatherClass RtFinalGatherClass;

/* A final-gather data record. */
typedef struct RtFinalGatherData {
    RtGenericPtr context;       /* the caller's context (argument 0) */
    RtGenericPtr argument;      /* one argument word (argument 1) */
    RtNat32 active;             /* 1 once the record is usable */
    RtFinalGatherClass *gatherClass;
} RtFinalGatherData;

/* The class callbacks. begin gets the address of the data record's handle. */
typedef RtStatus (*RtFinalGatherBeginFunc)(RtGenericPtr context, RtFinalGatherKey key, RtFinalGatherData **data);
typedef RtStatus (*RtFinalGatherEndFunc)(RtFinalGatherData *data);
typedef RtStatus (*RtFinalGatherIrradianceFunc)(RtFinalGatherData *data, RtGenericPtr a, const RtDouble direction[3],
                                                RtGenericPtr b, RtGenericPtr c);
typedef RtStatus (*RtFinalGatherSamplesFunc)(RtFinalGatherData *data, RtGenericPtr a, RtGenericPtr b, RtGenericPtr c);
typedef RtStatus (*RtFinalGatherSetArgFunc)(RtFinalGatherData *data, RtNat32 number, const RtData *value);
typedef RtStatus (*RtFinalGatherGetArgFunc)(RtFinalGatherData *data, RtNat32 number, RtData *value);

/* The registry, kept in the module's private record. */
typedef struct RtFinalGatherRegistry {
    void *classes;     /* RtBinaryTree of class records by key */
    void *classPool;   /* free list RI_FREELIST_FINAL_GATHER_CLASSES */
    void *dataPool;    /* free list RI_FREELIST_FINAL_GATHER_DATA */
} RtFinalGatherRegistry;

/* Makes the tree and the two free lists in *registry and makes it the
 * module's registry: 0, or 0x40000006 when any of them cannot be made
 * (nothing is kept), 0x40000012 for null. */
RI_API RtStatus RiFinalGatherRegistryCreate(RtFinalGatherRegistry *registry);
/* Destroys the tree and the two free lists (0x40000022 added for a missing
 * free list); the module then has no registry. Class records still in the
 * tree go with their free list. 0x40000012 for null. */
RI_API RtStatus RiFinalGatherRegistryDestroy(RtFinalGatherRegistry *registry);

/* Registers a class with all six slots empty. 0x40000012 without a registry,
 * for key 0 or for a key already registered, 0x40000006 when no record can
 * be had. */
RI_API RtStatus RiFinalGatherClassCreate(RtFinalGatherKey key);
/* Removes a class: 0, 2 for a key not registered, 0x40000012 (the class
 * stays) while data records of the class are open. */
RI_API RtStatus RiFinalGatherClassDestroy(RtFinalGatherKey key);
/* Set and read callback `code` (0-5) of a class: 0, or 0x40000012 with
 * warning 1274 (unknown key) or 1273 (code above 5). */
RI_API RtStatus RiFinalGatherClassSetCallBack(RtFinalGatherKey key, RtNat32 code, RtFunc function);
RI_API RtStatus RiFinalGatherClassGetCallBack(RtFinalGatherKey key, RtNat32 code, RtFunc *function);

/* Opens a data record of a class (*data; null after a failure): 0x40000012
 * with warning 1274 for an unknown key, 0x40000006 when no record can be
 * had, or the begin callback's refusal. */
RI_API RtStatus RiFinalGatherBegin(RtGenericPtr context, RtFinalGatherKey key, RtFinalGatherData **data);
/* Closes an active data record through the class's end callback (whose
 * status is ORed in). 0x40000012, keeping the record, for null, inactive or
 * a class without an end callback. */
RI_API RtStatus RiFinalGatherEnd(RtFinalGatherData *data);
/* Irradiance for a direction (normalised before the call); a, b and c are
 * passed through. 0x40000012 for a null or inactive record, a direction
 * shorter than 1e-6 (warning 1276) or a class without the callback. */
RI_API RtStatus RiFinalGatherIrradiance(RtFinalGatherData *data, RtGenericPtr a, const RtDouble direction[3],
                                        RtGenericPtr b, RtGenericPtr c);
/* The samples callback's status; 0x40000012 for null or no callback. */
RI_API RtStatus RiFinalGatherSamples(RtFinalGatherData *data, RtGenericPtr a, RtGenericPtr b, RtGenericPtr c);
/* Argument 0 (context) and 1 (argument word) are kept by the record; other
 * numbers go to the class's set/get callback. A missing callback or its
 * refusal emits warning 1275. 0x40000012 for a null record. Arguments 0 and
 * 1 read back as type RtGenericPtr. */
RI_API RtStatus RiFinalGatherDataSetArg(RtFinalGatherData *data, RtNat32 number, const RtData *value);
RI_API RtStatus RiFinalGatherDataGetArg(RtFinalGatherData *data, RtNat32 number, RtData *value);

RI_EXTERN_C_END

#endif
