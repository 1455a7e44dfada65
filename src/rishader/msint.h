/*
 * msint.h - model states and the model-state classes of the shading core, with the material shader trees.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_MSINT_H
#define QUARN_SH_MSINT_H

#include <cstdint>

#include "quarn/rilight.h"
#include "quarn/rimodelstate.h"
#include "quarn/risystree.h"
#include "quarn/rireflect.h"

/* Answers and statuses of the model states. */
#define MS_NULL_RECORD 0x40000012u   /* null state, instance or object; refused id */
#define MS_NO_MEMORY 0x40000006u     /* memory exhausted */
#define MS_NOT_MADE 0x40000022u      /* an object or instance that could not be made */
#define MS_DID_NOTHING 0x28000000u   /* a request that did nothing */
#define MS_UNSUPPORTED 0x100u        /* unknown slot, mode or operation */

/* Key under which object id 0 is kept, so that it comes last. */
#define MS_KEY_OF_ZERO 2000000000u

/* Statuses of states and class instances. */
#define MS_CREATED 0x50001u
#define MS_STORED 0x50002u
#define MS_STORE_FAILED 0x50003u

/* Model-state classes of the shading core. */
#define MS_CLASS_MATERIALS 0x50001u
#define MS_CLASS_GEOMETRY 0x50002u
#define MS_CLASS_TONE 0x50003u
#define MS_CLASS_LIGHTS 0x50004u
#define MS_CLASS_LIGHT_GROUPS 0x50005u
#define MS_CLASS_VIEW 0x50006u
#define MS_CLASS_FOREGROUND 0x50007u
#define MS_CLASS_BACKGROUND 0x50008u
#define MS_CLASS_CONTROLS 0x50009u
#define MS_CLASS_TEXTURE_SPACES 0x5000Au

/* Typed callbacks of the three levels (x is a state, instance or object). */
typedef RtStatus (*MsCompareFunc)(void *a, void *b, RtNat32 classId, RtNat32 objectId, const RtData *mode,
                                  RtData *answer);
typedef RtStatus (*MsUpdateFunc)(void *x, RtNat32 classId, RtNat32 objectId, const RtData *value);
typedef RtStatus (*MsStoreFunc)(void *x, RtEnum mode, const RtData *flags);
typedef RtStatus (*MsEnquireFunc)(void *x, RtNat32 classId, RtNat32 objectId, void *argument, RtData *answer);
typedef RtStatus (*MsDestroyFunc)(void *x);

struct RtModelStateCallBacks {
    RtFunc compare;
    RtFunc update;
    RtFunc store;
    RtFunc enquire;
    RtFunc destroy;
};

/* A registered class: one per class id, linked in order of registration. */
struct RtModelStateClass {
    RtNat32 id;
    RtNat32 instances;
    RtNat32 objectSize;
    RtModelStateCallBacks *classCallBacks;
    RtModelStateCallBacks *objectCallBacks;
    RtModelStateClass *next;
};

/* The three records begin with their two id words. */
struct RtModelState {
    RtNat32 id;
    RtNat32 status;
    RtGenericReference *answerList;
    RtModelStateCallBacks *callBacks;
    RtGenericReference *classes; /* the most recently added instance */
};

struct RtModelStateClassInstance {
    RtNat32 classId;
    RtNat32 instanceId;
    RtNat32 status;
    RtModelStateCallBacks *callBacks;
    void *classData;
    RtBinaryTree *objects;
    RtModelState *owner;
};

struct RtModelStateObject {
    RtNat32 id;
    RtNat32 classId;
    RtNat32 status;
    RtModelStateCallBacks *callBacks;
    void *item;
    RtModelStateClassInstance *owner;
};

/* Records of the shading classes, each taken from its free list. */
struct MsShaderItem {         /* foreground, background, lights, tone shaders */
    RtShader *copy;
    RtGenericReference *arguments; /* copies of the shader-valued arguments */
};
struct MsMaterialItem {
    RtNat32 materialId;
    RtNat32 tag;
    RtModelStateClassInstance *instance;
};
struct MsShaderTree;
struct MsMaterialCopy {
    RtNat32 materialId;
    RtNat32 references;
    RtMaterial *copy;
    MsShaderTree *trees[5]; /* transparency, displacement, colour, texture space, reflectance */
};
struct MsTexSpaceItem {
    RtNat32 shaderId;
    RtNat32 tag;
    RtModelStateClassInstance *instance;
};
struct MsTexSpaceCopy {
    RtNat32 shaderId;
    RtNat32 references;
    RtShader *copy;
};
/* What the geometry item keeps of the primitive's shape at store time, so
 * that an edit of its vertices is seen even where the copy keeps none. */
struct MsGeometryDigest {
    RtNat32 vertexCount;
    RtNat32 valid;
    uint64_t positions;   /* digest of the vertex positions in ring order */
    RtDouble bounds[6];
    RtNat32 hasMatrix;    /* the primitive had a transform */
    RtMatrix matrix;      /* its matrix at store time */
};
struct MsGeometryItem {
    RtPrim *copy;
    RtShader *texSpace;
    MsGeometryDigest digest;
};
struct MsLightGroupItem {
    RtDouble intensity;
    RtDouble colour[3];
    RtModelState *nested;
    void *spare;
};
struct MsControlItem {
    RtNat32 controlId;
    RtNat32 spare;
    RtData value;
};

/* One shader of a material copy with the copies of the shaders it takes as
 * arguments, by class index. */
struct MsShaderTree {
    RtShader *shader;
    RtGenericReference *lists[5];
};

enum {
    MS_LIST_CONTROL,
    MS_LIST_SHADER,
    MS_LIST_LIGHT_GROUP,
    MS_LIST_TEXSPACE_ITEM,
    MS_LIST_MATERIAL_ITEM,
    MS_LIST_GEOMETRY_ITEM,
    MS_LIST_MATERIAL_COPY,
    MS_LIST_TEXSPACE_COPY,
    MS_LISTS
};

struct ShModelStates {
    RtInt32 started;
    RtNat32 counter;               /* next model-state id */
    RtModelStateClass *registry;   /* registered classes, oldest first */
    RtFreeList *lists[MS_LISTS];   /* records of the shading classes */
    RtLightGroup *storingGroup;    /* the group whose nested state is stored */
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shModelStatesStart(RtShadingState *s);
RtStatus shModelStatesUpdate(RtShadingState *s);
RtStatus shModelStatesTerminate(RtShadingState *s);
RtStatus shModelStatesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shModelStatesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shModelStatesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shModelStatesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shModelStatesFunctions[];
extern const vmstub::Binding shModelStatesNames[];

/* ---- Inside the part ------------------------------------------------------ */

/* The registered class of an id in the calling thread's state, or null. */
RtModelStateClass *msClassFind(RtNat32 id);
/* The default class callbacks (modelstate.cpp). */
RtStatus msDefaultClassCompare(void *a, void *b, RtNat32 classId, RtNat32 objectId, const RtData *mode,
                               RtData *answer);
RtStatus msDefaultClassDestroy(void *instance);
/* Diagnostic 1172 of an object that cannot be removed. */
void msDiagnoseRemove(RtNat32 classId, RtNat32 objectId);

/* Registers the ten shading classes and their free lists; releases them
 * (msclasses.cpp). */
RtStatus msClassesStart(RtShadingState *s);
RtStatus msClassesTerminate(RtShadingState *s);
/* Memory estimate of one object beyond its class's object size. */
RtNat32 msObjectMemory(RtModelStateObject *object);

/* Material shader trees (mstrees.cpp). */
RtStatus msTreesBuild(MsMaterialCopy *record);
RtStatus msTreeRelease(MsShaderTree *tree, bool releaseShader);
/* Releases a record's trees without their own shaders and clears the slots. */
RtStatus msTreesClear(MsMaterialCopy *record);
RtStatus msMaterialObjectCompare(void *a, void *b, RtNat32 classId, RtNat32 objectId, const RtData *mode,
                                 RtData *answer);
/* Finds a materials copy record in an instance's class data. */
MsMaterialCopy *msMaterialRecord(RtModelStateClassInstance *instance, RtNat32 id);

#endif
