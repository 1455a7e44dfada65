// facetint.h - the faceter's private module state and its memory layer.
//
// Every faceter pool is a kernel free list made through
// RiFacetFreeListCreate, which records the list's item size so that, once
// the kernel runs out of memory inside a bracketed call, items can be carved
// from the call's 16384-byte scratch block instead. The state record holds
// one sub-record per faceter object; a sub-record's `started` word is 0 until
// its start handler has run.
#ifndef QUARN_RIFACET_FACETINT_H
#define QUARN_RIFACET_FACETINT_H

#include "quarn/rifacet.h"
#include "quarn/rimemman.h"
#include "quarn/risyshash.h"
#include "quarn/risysthread.h"
#include "rifacet/facetctx.h"

RI_EXTERN_C_BEGIN

// Statuses used throughout the faceter.
#define RI_FACET_OK 0u
#define RI_FACET_REFUSED 0x20000012u     // wrong state or argument
#define RI_FACET_NO_MEMORY 0x20000006u   // kernel memory failed
#define RI_FACET_INTERRUPT 0x20000042u   // run interrupted

// Bits of the kernel's run-state word.
#define RI_RUN_STATE_MEMORY 0x4u
#define RI_RUN_STATE_INTERRUPTED 0x40u

#define RI_FACET_SCRATCH_SIZE 16384u
#define RI_FACET_REGISTRY_BUCKETS 11u

// Free-list ids of the faceter's pools.
#define RI_FACET_LIST_REFINEMENT 0xD0001u
#define RI_FACET_LIST_CURVE_POINTS 0xD0013u
#define RI_FACET_LIST_QUAD_VERTICES 0xD0021u
#define RI_FACET_LIST_QUAD_EDGES 0xD0022u
#define RI_FACET_LIST_QUADS 0xD0023u
#define RI_FACET_LIST_QUAD_TREES 0xD0024u
#define RI_FACET_LIST_SURFACE_VERTICES 0xD0041u
#define RI_FACET_LIST_EDGE_POINTS 0xD0051u
#define RI_FACET_LIST_EDGE_POINT_LISTS 0xD0052u
#define RI_FACET_LIST_EDGE_UVS 0xD0053u
#define RI_FACET_LIST_EDGE_UV_LISTS 0xD0054u

// The memory bracket of a public faceter call.
typedef struct RtFacetMemory {
    RtHashTable **current;        // registry receiving new lists: module or call
    RtHashTable *moduleRegistry;  // list -> item size, from module start
    RtHashTable *callRegistry;    // list -> item size, for the running call
    RtNat32 fallbackSize;         // largest item size that could not be recorded
    unsigned char *scratch;       // 16384 bytes while a call runs, else null
    RtNat32 scratchUsed;
    RtInt32 interrupted;          // latched answer of the interrupt poll
    RtNat32 *runState;            // the kernel's run-state word
    void *object;                 // primitive of the running call
    const char *name;             // public function of the running call
    RtInt32 depth;                // bracketed calls running (an inner call joins the outer one)
    RtNat32 priorRunState;        // memory bit of the run-state word before the outer call
    RtInt32 started;
} RtFacetMemory;

typedef struct RtFacetTolerance {
    RtDouble value, defaultValue, minimum, maximum;
} RtFacetTolerance;

// Control values (handlers with the module frame).
typedef struct RtFacetControls {
    RtFacetRefinement *defaultRefinement;  // null: the built-in default serves
    RtInt32 viewIndependent;
    RtBoolean keepEdges;
    RtBitfield shareFlags;
    RtFacetTolerance pointTolerance;
    RtFacetTolerance paramTolerance;
    RtNat8 surfaceSamples, surfaceLevel, curveSamples, curveLevel;
    RtDouble *sampleTable;                 // 16 fractions
    RtBoolean clipGenerators;
    RtEnum trimMethod;
    RtBitfield reportMask;
} RtFacetControls;

typedef struct RtFacetRefinementStore {
    RtFreeList *list;                      // 0xD0001
    RtFacetRefinement builtin;
    void *archiveType;
    void *streamType;
} RtFacetRefinementStore;

typedef struct RtFacetVertexState {
    RtDouble tolerance;         // T
    RtDouble tolerance10;       // 10 x T
    RtFreeList *moduleList;     // 0xD0041
    RtFreeList *allocList;      // module list, or a thread's child list
    RtFacetCell *current;
    RtFacetCell *saved;
    RtInt32 started;
} RtFacetVertexState;

typedef struct RtFacetEdgeLists {
    RtFreeList *points, *pointLists, *uvs, *uvLists;  // 0xD0051 to 0xD0054
    RtInt32 started;
} RtFacetEdgeLists;

typedef struct RtFacetPropertyIds {
    RtNat32 polys, verts, polyNext, polyVrefs, vertexNext, vertexWorld, vertexCovert;
} RtFacetPropertyIds;

typedef struct RtFacetOutputState {
    RtFacetPropertyIds ids;
    RtFreeList *refList;        // child of the kernel's generic references
    RtFreeList *refParent;
    RtInt32 started;
} RtFacetOutputState;

// Pools of the parameter-domain quadtree, segments and covering.
typedef struct RtFacetQuadPools {
    RtFreeList *vertices;       // 0xD0021
    RtFreeList *edges;          // 0xD0022
    RtFreeList *quads;          // 0xD0023
    RtFreeList *trees;          // 0xD0024
    RtFreeList *segments[4];    // segment and loop pools
    RtFreeList *cover[4];       // coverage pools
    RtFreeList *callbacks;      // facet-output callback pool
    RtInt32 started;
    RtInt32 segmentsStarted;
    RtInt32 coverStarted;
} RtFacetQuadPools;

typedef struct RtFacetCurveState {
    RtInt32 pending;            // a point of a previous piece still to be emitted
    RtInt32 reserved;
    RtInt32 started;
} RtFacetCurveState;

typedef struct RtFacetGeneratorState {
    RtFacetOutput *output;
    void *curveMethods[2];
    RtFreeList *curveList;
    RtInt32 started;
} RtFacetGeneratorState;

typedef struct RtFacetDriverState {
    RtFacetContext *context;
    RtInt32 busy;
    RtInt32 started;
} RtFacetDriverState;

typedef struct RtFacetMergeState {
    void *data;
    RtNat32 stamp;
    RtInt32 started;
} RtFacetMergeState;

typedef struct RtFacetView {
    RtInt32 started;
} RtFacetView;

typedef struct RtFacetState {
    RtDouble paramEpsilon;      // 1e-8
    RtRecursiveLock *lock;
    RtInt32 isThreadCopy;
    RtFacetControls controls;
    RtInt32 controlsStarted;
    RtFacetRefinementStore refinements;
    RtFacetMemory memory;
    RtFacetGeneratorState generators;
    RtFacetDriverState driver;
    RtFacetVertexState vertices;
    RtFacetEdgeLists edges;
    RtFacetOutputState output;
    RtFacetQuadPools quad;
    RtFacetCurveState curve;
    RtFacetMergeState merge;
    RtFacetView view;
    RtFacetRefineContext refine;  // the running surface call's refinement record
} RtFacetState;

// The faceter's module-state pointer (null before state create); a thread
// working under execute 0xE0001 sees its own copy.
RI_API RtFacetState *RiFacetState(void);

// Module-state life cycle.
RI_API RtStatus RiFacetStateCreate(void);
RI_API RtStatus RiFacetStateDestroy(void);
RI_API RtStatus RiFacetMemoryStart(RtFacetMemory *memory);
RI_API RtStatus RiFacetMemoryPurge(RtFacetMemory *memory);
RI_API RtStatus RiFacetMemoryStop(RtFacetMemory *memory);

// Memory layer.
RI_API RtFreeList *RiFacetFreeListCreate(RtControlId id, RtNat32 itemSize);
RI_API RtFreeList *RiFacetFreeListChildCreate(RtFreeList *parent, RtNat32 itemSize);
RI_API void *RiFacetFreeListAllocate(RtFreeList *list);
RI_API void RiFacetFreeListDeallocate(RtFreeList *list, void *item);
RI_API void *RiFacetScratchAllocate(RtNat32 size);
RI_API RtInt32 RiFacetIsScratch(const void *address);
RI_API RtStatus RiFacetMemoryExhausted(void);
RI_API RtStatus RiFacetMemoryBegin(RtFacetMemory *memory, void *object, const char *name);
RI_API RtStatus RiFacetMemoryEnd(RtFacetMemory *memory);

// The report of an outcome code under the report mask.
RI_API RtStatus RiFacetReportStatus(RtNat32 code, void *object);

// Starts and stops of the parts built here (called by the module handlers).
RI_API RtStatus RiFacetControlsStart(void);
RI_API RtStatus RiFacetControlsStop(void);
RI_API RtStatus RiFacetRefinementStart(void);
RI_API RtStatus RiFacetRefinementPurge(void);
RI_API RtStatus RiFacetRefinementStop(void);
// Registers the refinement's archive and object-stream types (update handler).
RI_API RtStatus RiFacetRefinementIoUpdate(void);
RI_API RtStatus RiFacetViewStart(void);
RI_API RtStatus RiFacetViewPurge(void);
RI_API RtStatus RiFacetViewStop(void);
RI_API RtStatus RiFacetSurfaceVertexStart(void);
RI_API RtStatus RiFacetSurfaceVertexPurge(void);
RI_API RtStatus RiFacetSurfaceVertexStop(void);
RI_API RtStatus RiFacetEdgeStart(void);
RI_API RtStatus RiFacetEdgePurge(void);
RI_API RtStatus RiFacetEdgeStop(void);
RI_API RtStatus RiFacetOutputStart(void);
RI_API RtStatus RiFacetOutputPurge(void);
RI_API RtStatus RiFacetOutputStop(void);

// Per-thread copy hooks of the quadtree (quadtree.cpp).
RI_API RtStatus RiFacetQuadThreadSetUp(RtFacetState *copy);
RI_API RtStatus RiFacetQuadThreadRelease(RtFacetState *copy);

RI_EXTERN_C_END

#endif
