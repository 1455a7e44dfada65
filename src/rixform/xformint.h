/*
 * xformint.h - internal interface of the transforms module's sources: the
 * transform record, class records with their operation slots, the class data
 * records (linear blocks, procedural data, list nodes, motion records) and
 * the module's state record.
 */
#ifndef QUARN_XFORMINT_H
#define QUARN_XFORMINT_H

#include "quarn/rimemman.h"
#include "quarn/rixform.h"

struct XfState;

/* Operation slots, in slot order. */
typedef RtStatus (*XfFreeOp)(RtTransform *t);
typedef void *(*XfCopyOp)(RtTransform *t);
typedef RtStatus (*XfWriteOp)(RtTransform *t, void *stream);
typedef void *(*XfReadOp)(RtTransform *t, void *stream);
typedef RtStatus (*XfGetMatrixOp)(RtTransform *t, const RtMatrix **matrix, const RtMatrix **inverse);
typedef RtStatus (*XfStatusOp)(RtTransform *t);
typedef RtNat32 (*XfUpdateOp)(RtTransform *t, RtNat32 *count);
typedef RtStatus (*XfValueOp)(RtDouble *dst, const RtDouble *src, RtTransform *t);
typedef RtStatus (*XfNormalOp)(RtDouble *dst, const RtDouble *point, const RtDouble *normal, RtTransform *t);

struct XfOps {
    XfFreeOp freeData;      /* 1 */
    XfCopyOp copyData;      /* 2 */
    XfWriteOp write;        /* 3 */
    XfReadOp read;          /* 4 */
    XfGetMatrixOp getMatrix; /* 5 */
    XfStatusOp invert;      /* 6 */
    XfStatusOp reserved7;   /* 7 */
    XfUpdateOp update;      /* 8 */
    XfStatusOp reserved9;   /* 9 */
    XfStatusOp debug;       /* 10 */
    XfValueOp point;        /* 11 */
    XfValueOp vector;       /* 12 */
    XfNormalOp normal;      /* 13 */
    XfValueOp planeEquation; /* 14 */
    XfValueOp hpoint;       /* 15 */
    XfValueOp bounds;       /* 16 */
    XfValueOp inversePoint; /* 17 */
    XfNormalOp inverseNormal; /* 18 */
    XfValueOp doublePoint;  /* 19 */
    XfValueOp doubleVector; /* 20 */
    XfNormalOp doubleNormal; /* 21 */
    XfValueOp doublePlaneEquation; /* 22 */
    XfValueOp doubleHPoint; /* 23 */
    XfValueOp inverseDoublePoint; /* 24 */
    XfNormalOp inverseDoubleNormal; /* 25 */
};

struct RtTransformClass {
    char name[32];
    XfOps ops;
    RtInt32 kind;
    RtInt32 archiveChildType; /* -1 when the data is not archived */
    XfState *state;           /* the module state that owns the class's records */
    /* Procedural classes only. */
    RtTransformDestroyFunc destroyCb;
    RtTransformCopyFunc copyCb;
    RtStatus (*writeCb)(void *datum, void *stream); /* no callback type sets it */
    void *(*readCb)(void *stream);                   /* no callback type sets it */
    RtTransformGetMatrixFunc getMatrixCb;
    RtTransformUpdateFunc updateCb;
    RtTransformDebugFunc debugCb;
    RtTransformPointFunc pointCb;
    RtTransformNormalFunc normalCb;
    RtTransformPointFunc inversePointCb;
    RtTransformNormalFunc inverseNormalCb;
    RtNat32 users; /* procedural data records of the class still alive */
    RtTransformClass *next;
};

struct RtTransform {
    RtTransformClass *cls;
    void *data;
    RtInt32 references;
    RtNat16 flags;
    void *archiveElement; /* kept while read from an archive; released with the transform */
};

struct XfLinear {
    RtMatrix matrix;
    RtMatrix inverse;
    RtDouble scale;
};

struct XfProcData {
    void *datum;
    RtTransform *cached;
    RtNat16 updateCount;
    RtNat16 references;
};

struct XfListNode {
    RtTransform *element;
    XfListNode *next;
};

struct XfMotion {
    RtVector velocity;
    RtDouble time;
    RtMatrix matrix;
    RtMatrix inverse;
    RtFreeList *home; /* the free list the record came from */
};

struct XfState {
    RtFreeList *transforms, *linears, *classes, *procData, *listNodes, *motions;
    RtTransformClass identityClass, linearClass, generalClass, listClass;
    RtTransformClass *motionClass;
    RtTransformClass *proceduralClasses; /* newest first */
    RtTransform identityTemp, linearTemp;
    XfLinear linearTempData;
    RtMatrix product, inverseProduct; /* the list's matrix accumulators */
    RtNat32 groupControl;
    RtNat32 live;     /* transforms taken from the transform free list and not returned */
    RtNat32 retired;  /* terminated while transforms were still held */
    /* Archive and data-object functions, fetched at update. */
    RtFunc sma[16];
    RtFunc dataWrite, dataRead;
    void *archiveType; /* the "Transform" archive type, once registered */
    RtNat32 propertyId; /* 291 once declared, 0 without the geometry module */
};

/* Flags. */
constexpr RtNat32 XF_CLASSIFY_MASK = 0x0FF0u;
constexpr RtStatus XF_REFUSED = 0x40000012u;
constexpr RtStatus XF_NO_MEMORY = 0x20000006u;
constexpr RtNat32 XF_TYPE_TRANSFORM = 0xF0001u;
constexpr RtNat32 XF_TYPE_LINEAR = 0xF0002u;
constexpr RtNat32 XF_TYPE_LIST = 0xF0003u;
constexpr RtNat32 XF_BY_REFERENCE = 0x1000000u;

/* Indexes of the archive functions in XfState::sma. */
enum {
    XF_SMA_DEFINE, XF_SMA_DEFINE_VERSION, XF_SMA_ADD_ATTRIBUTE, XF_SMA_ELEMENT_RELEASE, XF_SMA_WRITE_ATTRIBUTES,
    XF_SMA_ELEMENT_END, XF_SMA_SET_OBJECT, XF_SMA_GET_USER_DATA, XF_SMA_SET_USER_DATA, XF_SMA_GET_CHILDREN,
    XF_SMA_GET_ATTRIBUTE, XF_SMA_GET_TYPE, XF_SMA_GET_PARENT, XF_SMA_OBJECT_WRITE, XF_SMA_TYPE_MAP_ADD,
    XF_SMA_SET_VALUE
};

// The test program reaches the module's internals through these.
#pragma GCC visibility push(default)
/* The running module's state; null while the module is stopped. */
XfState *xfState();
/* A motion record of the running module (velocity set, time -1), or null. */
XfMotion *xfMotionNew(const RtVector velocity);
#pragma GCC visibility pop
void xfStateFree(XfState *s);

/* Transform records (transform.cpp). */
RtTransform *xfNew(XfState *s);       /* identity, reference count 1 */
RtStatus xfRelease(RtTransform *t);    /* one reference */
void xfAddReference(RtTransform *t);
/* Concatenation of other onto t without the class update. */
RtStatus xfConcatenate(RtTransform *t, RtTransform *other);
/* Makes t an identity transform, keeping 0x4000 (the reset operation). */
RtStatus xfReset(RtTransform *t);
inline bool xfIsIdentity(const RtTransform *t) { return !t || t->cls->kind == RI_XFORM_KIND_IDENTITY; }
inline bool xfIsLinear(const RtTransform *t) { return t && t->cls->kind == RI_XFORM_KIND_LINEAR; }

/* Classification (transform.cpp): flags 0, 0x20, 0x40, 0x80 or 0x100 with the
 * inverse (left unspecified for 0x100), the scale and, for 4x4 matrices, the
 * mirror indication. */
#pragma GCC visibility push(default)
RtNat32 xfClassify3(const RtMatrix m, RtDouble inverse[3][3], RtDouble *det, RtDouble *scale);
RtNat32 xfClassify4(const RtMatrix m, RtMatrix inverse, RtDouble *scale, bool *mirror);
#pragma GCC visibility pop
/* Fills the module's linear temporary from a matrix; answers the identity
 * temporary for the identity, the linear one otherwise. */
RtTransform *xfClassifyIntoTemp(XfState *s, const RtMatrix m);

/* Class set-up (classes.cpp). */
void xfIdentityClassInit(XfState *s, RtTransformClass *c);
void xfLinearClassInit(XfState *s, RtTransformClass *c);
void xfGeneralClassInit(XfState *s, RtTransformClass *c);
void xfListClassInit(XfState *s, RtTransformClass *c);
RtStatus xfMotionClassCreate(XfState *s);
void xfProceduralOpsInit(XfOps *ops);
XfLinear *xfLinearNew(XfState *s);
#pragma GCC visibility push(default)
/* Appends a copy of other (or of its elements) to t, making t a list. */
RtStatus xfListConcatenate(RtTransform *t, RtTransform *other);
#pragma GCC visibility pop
RtStatus xfRefuseValue(RtDouble *, const RtDouble *, RtTransform *);
RtStatus xfRefuseNormal(RtDouble *, const RtDouble *, const RtDouble *, RtTransform *);

/* Stored forms (persist.cpp). */
RtStatus xfRegisterStoredForms(XfState *s);
RtStatus xfDataWrite(XfState *s, RtNat32 type, void *value, void *stream);
RtStatus xfDataRead(XfState *s, RtNat32 type, void *value, void *stream);
void xfArchiveElementRelease(XfState *s, void *element);

/* The "transform" property (property.cpp). */
RtStatus xfPropertyDeclare(XfState *s);

/* Name bindings (names.cpp). */
RtStatus xfBindNames(void);

/* Debug diagnostics. */
constexpr RtStatus XF_DEBUG = 0x10000000u;

#endif
