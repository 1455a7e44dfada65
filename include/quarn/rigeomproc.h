/*
 * rigeomproc.h - procedural primitives of the geometry module: primitives
 * (type 15) whose geometry a procedural class makes on demand, and the
 * classes that do it. A procedural primitive holds its class in "procclass"
 * (295) and the class's private data in "procdata" (296); the class's
 * callbacks attach, release, expand, bound, copy, print and archive that data.
 *
 * The module itself defines one class, "SMD:PROCEDURAL_PROXY": a deferred
 * proxy that stands for primitives kept in an archive and brings them in at
 * its first expansion.
 */
#ifndef QUARN_RIGEOMPROC_H
#define QUARN_RIGEOMPROC_H

#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

typedef struct RtProceduralClass RtProceduralClass;

/* Callback slots of a procedural class and the forms they are called in. */
enum {
    RI_PROC_ATTACH = 1,       /* RtProcDataFunc, right after RiPrimitiveCreateProcedural; answer ignored */
    RI_PROC_RELEASE = 2,      /* RtProcDataFunc, when "procdata" is released */
    RI_PROC_EXPAND = 3,       /* RtProcExpandFunc */
    RI_PROC_BOUNDS = 4,       /* RtProcDataFunc; its presence makes bounds queries refresh through it */
    RI_PROC_COPY = 5,         /* RtProcCopyFunc, when the primitive is copied */
    RI_PROC_PRINT = 6,        /* RtProcDataFunc */
    RI_PROC_READ = 7,         /* RtProcReadFunc */
    RI_PROC_WRITE = 8,        /* RtProcStreamFunc */
    RI_PROC_BEGIN_READ = 9,   /* RtProcBeginReadFunc: deferred data of an archive object */
    RI_PROC_TAKE_OBJECT = 10, /* RtProcStreamFunc with a read sub-object (or null); 0 marks it taken */
    RI_PROC_WRITE_OBJECTS = 11 /* RtProcStreamFunc: writes the sub-objects */
};
typedef RtStatus (*RtProcDataFunc)(RtPrim *prim, void *data);
/* Answers a ring of primitive references (owned by the caller) or null. */
typedef RtGeomReference *(*RtProcExpandFunc)(RtPrim *prim, void *data, RtContents *contents, RtNat32 flags);
/* Answers the data the copy holds. */
typedef void *(*RtProcCopyFunc)(RtPrim *prim, void *data);
typedef RtStatus (*RtProcReadFunc)(RtPrim *prim, void **data, void *stream);
typedef RtStatus (*RtProcStreamFunc)(RtPrim *prim, void *data, void *stream);
typedef RtStatus (*RtProcBeginReadFunc)(void *archiveObject, void *unused, void **data);

/* A zeroed class at the head of the module's class list; null when none can
 * be had. */
RI_API RtProceduralClass *RiProceduralClassCreate(void);
/* Unlinks the class (when listed), frees its name and the record; 0 (also
 * for null). */
RI_API RtStatus RiProceduralClassDestroy(RtProceduralClass *cls);
/* Stores a copy of name: 0x12 for a null class or a null or empty name, 6
 * when the copy cannot be made. */
RI_API RtStatus RiProceduralClassSetName(RtProceduralClass *cls, const char *name);
/* The class's name (owned by the class), null for a null class or none set. */
RI_API const char *RiProceduralClassGetName(RtProceduralClass *cls);
/* Stores function in slot 1 to 11; other slots and a null class change
 * nothing. Always 0. */
RI_API RtStatus RiProceduralClassSetCallBack(RtProceduralClass *cls, RtNat32 slot, RtFunc function);
/* A new procedural primitive (type 15) of class cls holding data; the
 * class's attach callback is called with (primitive, data). Null for a null
 * class or when the primitive cannot be made. */
RI_API RtPrim *RiPrimitiveCreateProcedural(RtProceduralClass *cls, void *data);

RI_EXTERN_C_END

#endif
