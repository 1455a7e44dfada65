/*
 * rayint.h - the ray-tracing core's internal records: the module record of
 * each rendering thread (RayTraceContext), the traced primitives and octree
 * items, the octree's nodes, the ray query with the integers of the octree
 * walk, and the octree and walk functions the ray queries build on.
 *
 * The functions below are exported (RI_API) so that the test programs can
 * reach them; they are not part of the public interface.
 */
#ifndef QUARN_RAYINT_H
#define QUARN_RAYINT_H

#include <stdint.h>
#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/riraycor.h"

RI_EXTERN_C_BEGIN

struct RtShadingGlobals;

#define RAY_MODULE 136u
#define RAY_ITEMS_PER_BLOCK 32768u
#define RAY_MAX_BLOCKS 16384u
#define RAY_KINDS 6
/* The large blocks of a compact layout that a record keeps between layouts:
 * the triangle records' room and the hierarchy's nodes. */
#define RAY_ROOM_TRIS 0
#define RAY_ROOM_NODES 1
#define RAY_ROOMS 2
/* Free-list ids of the octree's records. */
#define RAY_FREELIST_INTERIORS 0x880001u
#define RAY_FREELIST_LEAVES 0x880002u
#define RAY_FREELIST_LINKS 0x880003u
/* Bytes charged to the octree's budget per record. */
#define RAY_CHARGE_LEAF 16u
#define RAY_CHARGE_INTERIOR 36u
#define RAY_CHARGE_HANDLE 4u
#define RAY_CHARGE_LINK 8u
/* The mark of an interior node (a leaf's first word is RAY_NODE_LEAF). */
#define RAY_NODE_LEAF 0
#define RAY_NODE_INTERIOR (-1)

/* ---- Primitives and items --------------------------------------------------- */

/* One primitive of the render list (groups excluded). A backdrop primitive's
 * record holds only primitive, tag and diagonal. */
typedef struct TracedPrimitive {
    RtPrim *primitive;
    RtNat32 tag;
    RtInt32 state;          /* -1 expanded; else not expanded (the mirror mask of the anchoring ray once anchored) */
    RtDouble bounds[6];     /* xmin, xmax, ymin, ymax, zmin, zmax (world) */
    RtDouble diagonal;
    struct OctreeInterior *anchor; /* the node its items go below; null: the root */
    RtInt32 anchorX, anchorY, anchorZ, anchorSize;
} TracedPrimitive;

/* One polygon known to the ray tracer. */
typedef struct OctreeItem {
    void *polygon;             /* the polygon's property block */
    RtPrim *primitive;         /* the base primitive holding it */
    TracedPrimitive *traced;   /* the record it came from */
    RtNat32 rayId;             /* the last ray that tested it; 0 none */
    /* The box of its corners as the splits read it, rounded outwards to
     * single precision (xmin, xmax, ymin, ymax, zmin, zmax); box[0] NaN while
     * not yet read, box[1] then 1 when the item has no corners to read. */
    float box[6];
} OctreeItem;

/* ---- Octree nodes ------------------------------------------------------------- */

/* A link of a leaf to a primitive not yet expanded (or expanded since). */
typedef struct OctreeLink {
    TracedPrimitive *traced;
    struct OctreeLink *next;
} OctreeLink;

/* The first word tells leaves (RAY_NODE_LEAF) from interiors (RAY_NODE_INTERIOR). */
typedef struct OctreeNode {
    RtInt32 kind;
} OctreeNode;

typedef struct OctreeLeaf {
    RtInt32 kind;           /* RAY_NODE_LEAF */
    RtInt32 itemCount;
    RtInt32 itemCapacity;
    RtInt32 linkCount;      /* negative: every link's box strictly contains the leaf (magnitude = links) */
    OctreeItemHandle *items; /* in the order they were added */
    OctreeLink *links;      /* newest first */
} OctreeLeaf;

/* Child index bit 0: upper half in x, bit 1 in y, bit 2 in z (world axes). */
typedef struct OctreeInterior {
    RtInt32 kind;           /* RAY_NODE_INTERIOR */
    OctreeNode *child[8];
} OctreeInterior;

/* ---- The ray query and the walk ------------------------------------------------- */

typedef struct RayTraceContext RayTraceContext;
typedef struct RayQuery RayQuery;
typedef struct OctreeTraversal OctreeTraversal;

/* A filter answers non-zero to skip a polygon; dn = direction . normal. */
typedef RtInt32 (*RayQueryFilter)(RayQuery *query, RtPrim *primitive, void *polygon, RtDouble dn);
/* Tests the items of one leaf against the query; answers the hits recorded.
 * Queries use RiRayTraceLeafTest; a visitor that records hits lowers the
 * query's t1 and calls RiRayTraceExitCountdownsSet with the hit point. */
typedef RtInt32 (*RayLeafVisitor)(RayQuery *query, OctreeLeaf *leaf);

/* Built on the caller's stack for each query. */
struct RayQuery {
    RtDouble origin[3];
    RtDouble direction[3];     /* need not be unit length */
    RtDouble t0, t1;           /* the segment origin + t * direction, t0 <= t <= t1 */
    RtPrim *originPrimitive;   /* the primitive the ray leaves (self-hit rule) */
    void *excludedPolygon;     /* never reported */
    RayQueryFilter filter;
    RayTraceContext *context;
    RtNat32 rayId;             /* 0 asks for a new id */
    /* The ray integers of the walk (set by RiRayTraceWalk). */
    RtInt32 D[3];              /* scaled directions, 2^15 * the integer direction */
    RtNat32 exit[3];           /* exit countdowns */
    RtNat32 mirror;            /* bit 0 x, bit 1 y, bit 2 z: that direction component is negative */
    /* What tests a visited leaf, and a word for it. */
    RayLeafVisitor visitLeaf;
    void *user;
    /* 0 during the first walk of the octree, 1 during the walk after a rebuild. */
    RtInt32 attempt;
    /* The traversal state of the leaf being visited (valid inside visitLeaf). */
    const OctreeTraversal *cell;
};

/* A query of the segment origin + t * direction, t0 <= t <= t1, every other
 * field cleared. Each field is stored on its own: a query is made per ray,
 * and clearing the record as one block first costs more than these stores. */
static inline void rayQueryInit(RayQuery *q, const RtDouble origin[3], const RtDouble direction[3], RtDouble t0,
                                RtDouble t1, void *excluded, RayQueryFilter filter, RayTraceContext *context) {
    for (int k = 0; k < 3; ++k) {
        q->origin[k] = origin[k];
        q->direction[k] = direction[k];
        q->D[k] = 0;
        q->exit[k] = 0;
    }
    q->t0 = t0;
    q->t1 = t1;
    q->originPrimitive = NULL;
    q->excludedPolygon = excluded;
    q->filter = filter;
    q->context = context;
    q->rayId = 0;
    q->mirror = 0;
    q->visitLeaf = NULL;
    q->user = NULL;
    q->attempt = 0;
    q->cell = NULL;
}

/* The traversal state of one node (on the caller's stack). */
struct OctreeTraversal {
    OctreeNode **slot;         /* where the node is held (a split replaces it there) */
    RtInt32 X, Y, Z, size;     /* countdown coordinates and size, in cells */
    RtInt32 w;                 /* common denominator */
    RtInt32 cx, cy, cz;        /* remaining distances to the far faces */
    RtInt32 kyz, kzx, kxy;     /* cross terms */
};

/* ---- The module record ---------------------------------------------------------- */

/* Shared by every per-thread copy. */
typedef struct PrimitiveListRecord {
    RtInt32 inUse;
    RtGeomReference *renderList;
    RtGeomReference *retained;  /* retained expansions handed over by other threads */
    void *spare;
    RtThreadLock *lock;         /* held while a thread hands over its retained expansions */
    struct RayTraceContext *shared; /* the main thread's record when its octree and compact layout
                                       are there for the workers of this render to read; else null */
} PrimitiveListRecord;

/* View parameters the image renderers read (pointers into the current view). */
enum {
    RAY_VIEW_RESOLUTION,   /* 12: width, height */
    RAY_VIEW_SUBIMAGE,     /* 9: x0, x1, y0, y1 */
    RAY_VIEW_P28,          /* 28: two vectors */
    RAY_VIEW_P27,
    RAY_VIEW_P40,
    RAY_VIEW_P41,
    RAY_VIEW_P36,
    RAY_VIEW_DIRECTION,    /* 39 */
    RAY_VIEW_P42,
    RAY_VIEW_PROJECTION,   /* 11: 2 perspective */
    RAY_VIEW_COUNT
};

struct RayTraceContext {
    RtInt32 processNumber;             /* 2 */
    RtInt32 initialised;
    RtNat32 depth[RAY_KINDS];          /* rays of each kind in flight; [0] also counts every cast */
    RtNat32 maxDepth[RAY_KINDS];       /* 16 */
    RtDouble threshold[RAY_KINDS];     /* 0.05 */
    RtDouble weight;                   /* 1.0 */
    RtBoolean enabled;                 /* control 0x880004 */
    RtDouble hitPoint[3];
    OctreeItemHandle hitHandle;        /* 0 none */

    /* Items: blocks of RAY_ITEMS_PER_BLOCK, addressed by handle. */
    OctreeItem *itemBlocks[RAY_MAX_BLOCKS];
    RtNat32 itemsUsed;
    RtNat32 itemCapacity;
    RtNat32 blocksAllocated;
    TracedPrimitive *traced;
    RtInt32 tracedCount;

    RtInt32 kind;                      /* current ray kind, 5 after start */
    RtDouble hitDistance;
    RtDouble epsilon;                  /* control 0x880009 */
    RtDouble bestFacing;               /* 2.0 at the start of each query */
    RtDouble edgeTolerance;            /* control 0x880005 */

    RtContents *layout;                /* the 14-property layout expansions are asked for */
    /* The property layout last bound and its offsets (-1: not stored). */
    RtContents *boundContents;
    RtInt32 offPlane;                  /* 0x206: nx, ny, nz, d */
    RtInt32 offVertices;               /* 0x202: ring of vertex references */
    RtInt32 off203;
    RtInt32 offPosition;               /* 0x401: x, y, z */
    RtInt32 off403;
    RtInt32 offNormal;                 /* 0x406: the vertex normal (x, y, z) */

    RtDouble selfHitCosine;            /* control 0x88000B, 0.99 */
    RtDouble selfHitFactor;            /* 0.01 */
    RtDouble shadeSelfHitFactor;       /* control 0x88000A, 0.0001 */

    RtDouble pixelStart[2];            /* pixel-centre origin, normalised */
    RtDouble pixelSize[2];
    void *view[RAY_VIEW_COUNT];

    /* Image-render state. */
    void *savedView;
    void *scaledView;
    RtNat32 outputWidth;
    RtNat32 oversample;
    RtFunc scanWriter;

    RtNat32 *statusWord;               /* the kernel status word (system control 0x10007) */
    RtStatus status;                   /* control 0x880008 */
    RtNat32 rowsFinished;              /* the budget may grow while below 5 */
    RtData facetSaved;                 /* the faceter's control 0xD0002 before the render */

    /* Octree. */
    RtFreeList *interiors, *leaves, *links;
    OctreeItemHandle *scratch;
    RtNat32 scratchCapacity;
    RtNat32 octreeDepth;               /* control 0x880001 */
    RtNat32 leafItems;                 /* control 0x880002 */
    RtDouble rootBox[6];
    RtDouble *split[3];                /* N + 1 grid-plane positions per axis */
    RtNat32 memoryBudget;              /* control 0x880003 */
    uint64_t currentBudget;
    uint64_t bytesUsed;
    RtInt32 cells;                     /* N = 2^depth */
    OctreeItemHandle *backdrop;        /* the backdrop's item handles */
    RtInt32 backdropCount;
    OctreeLeaf empty;                  /* the empty-leaf sentinel */
    OctreeNode *root;                  /* null: not built */
    OctreeTraversal rootState;
    RtDouble rootExtent[3];
    RtDouble rootInverse[3];

    RtBoolean flagC;                   /* control 0x88000C */
    RtNat32 rayIdCounter;

    struct RtShadingGlobals *globals;  /* the calling thread's current shading globals */

    RtGeomReference *renderList;       /* the render primitive list */
    RtGeomReference *retained;         /* primitives whose expansions are retained for this render */
    RtGeomReference *spareList;

    /* Driver operations and the fallback for rays not traced. */
    RtFunc driverInterrupt;            /* 0x1A001A */
    RtFunc driverImageBegin;           /* 0x1A0003 */
    RtFunc driverImageEnd;             /* 0x1A0004 */
    RtFunc driverAccept;               /* 0x1A0020 */
    RtFunc driverRowRGB8;              /* 0x1A000F */
    RtFunc driverRowRGB;               /* 0x1A0010 */
    RtFunc driverRowRGBA;              /* 0x1A0032 */
    RtFunc fallback;                   /* the standard renderer's 0xC0011 */

    void *rowBuffer;
    void *accumulation;

    RtNat32 firstCheck;                /* control 0x880006 */
    RtNat32 checkInterval;             /* control 0x880007 */

    RtFunc jobFunction;
    RtNat32 jobRegion[4];

    RtMultiThreadOnce *buildOnce;
    PrimitiveListRecord *listRecord;

    /* ---- compact layout ---- */
    struct RayCompact *compact;        /* the triangles' records and hierarchy; null: none */
    RtNat32 compactQueries;            /* nearest-hit queries since the octree was built */
    RtInt32 compactState;              /* 0 not tried, 1 built, -1 not to be tried for this octree */
    RayTraceContext *compactOwner;     /* the record the layout above belongs to: a byte copy of a
                                          record does not own it and neither uses nor frees it */
    /* While the items of one expansion are inserted: their handles, the
     * boxes of their corners (six doubles each) and whether each box is
     * known; null otherwise. */
    const OctreeItemHandle *insertHandles;
    const RtDouble *insertBoxes;
    const unsigned char *insertBoxed;
    /* A worker's record that reads the main thread's octree: that record
     * (whose octree, items, primitive records, backdrop and compact layout
     * this one refers to, never freeing them; its walks split the octree's
     * leaves under the owner's walk lock) and this thread's own ray ids of
     * the items (itemsUsed entries). Null both when the octree is its own. */
    struct RayTraceContext *sharedFrom;
    RtNat32 *itemStamps;
    /* The last query the hierarchy answered, as the walk would have been
     * given it (its ray id, t1 clipped to the root box), and the layout it
     * read; answered.rayId 0: none since. The walk would have left the ray
     * id on the items it tested: a later query with that ray id first makes
     * that walk, so that it skips what it would have skipped. */
    RayQuery answered;
    RtInt32 answeredKind;              /* the ray kind it was asked with */
    const struct RayCompact *answeredLayout;
    RtNat32 answeredHit;               /* its hit's item handle; 0 none */
    /* Set by the occluder queries around their query: any blocking hit the
     * hierarchy finds well inside the segment answers it (the walk would
     * find a hit too). The current hit is then that one, not necessarily
     * the nearest: hitUnsettled says so until rayHitSettle has found the
     * nearest (as the query would have) for whoever reads the hit. */
    RtBoolean anyHitQuery;
    RtBoolean hitUnsettled;
    /* ---- end compact layout ---- */
    /* While the record's octree is read by the workers of a render: a mutex
     * (std::mutex) held for every walk of it by any thread, since a walk may
     * split its leaves (let go while a split shares out a leaf's items);
     * else null. Only the owner's is used (rayWalkLock). */
    void *walkLock;
    /* The leaves the workers' splits replaced in that octree: other walks
     * may still be reading them (a walk of a shared octree holds no lock),
     * so they are kept, linked through RayRetiredLeaf records, until the
     * octree is freed. Only the owner's is used; null when none. */
    void *retiredLeaves;
    /* The rooms of a compact layout freed since (RAY_ROOM_*), kept by the
     * main record for the next layout while they fit (their bytes are not
     * read before they are written), and their sizes in bytes; null: none.
     * A copy of a record never holds them; freed with the record. */
    void *keptRoom[RAY_ROOMS];
    size_t keptRoomBytes[RAY_ROOMS];
};

/* The record whose octree the record's walks go through: its own, or the
 * one it reads (whose free lists, budget and empty-leaf sentinel the splits
 * of that octree then use). */
static inline RayTraceContext *rayOctreeOwner(RayTraceContext *c) { return c->sharedFrom ? c->sharedFrom : c; }

/* The walk lock (a std::mutex) every walk of the record's octree holds while
 * workers read it: the owner's, whether the record owns the octree or reads
 * it; null when the octree is the record's own alone. */
static inline void *rayWalkLock(const RayTraceContext *c) {
    if (c->sharedFrom) return c->sharedFrom->walkLock;
    return c->listRecord && c->listRecord->shared == c ? c->walkLock : NULL;
}

/* The kernel status word is shared by every thread of a render (workers mark
 * an interrupt or a failure in it while others read it): it is read and
 * marked atomically. */
static inline RtNat32 rayStatusWord(const RayTraceContext *c) {
    return c->statusWord ? __atomic_load_n(c->statusWord, __ATOMIC_RELAXED) : 0u;
}
static inline void rayStatusWordMark(const RayTraceContext *c, RtNat32 bits) {
    if (c->statusWord) __atomic_fetch_or(c->statusWord, bits, __ATOMIC_RELAXED);
}
static inline void rayStatusWordSet(const RayTraceContext *c, RtNat32 word) {
    if (c->statusWord) __atomic_store_n(c->statusWord, word, __ATOMIC_RELAXED);
}

/* ---- Compact layout -------------------------------------------------------------- */

/* One triangle (an octree item) in the compact layout, one cache line: its plane, and for
 * a triangle its three vertices in the projection of its polygon code (first
 * and second coordinate each), in the order the point-in-polygon test takes
 * them. The vertices are held in single precision when that holds them
 * exactly (as it does for positions read from single-precision meshes);
 * else RAY_COMPACT_DOUBLE is set and RayCompact.corners holds them. */
typedef struct RayCompactTri {
    OctreeItemHandle handle;
    RtNat32 flags;                     /* RAY_COMPACT_* */
    RtDouble plane[4];
    float v[6];
} RayCompactTri;

#define RAY_COMPACT_SKIP 1u            /* its layout lacks the plane, vertices or positions */
#define RAY_COMPACT_GENERAL 2u         /* not a triangle: the ring test decides */
#define RAY_COMPACT_TWO_SIDED 4u       /* its primitive's flags, for the two filters */
#define RAY_COMPACT_NO_CAST 8u
#define RAY_COMPACT_NO_PRIMITIVE 16u
#define RAY_COMPACT_DOUBLE 32u         /* its vertices are in corners, six doubles per triangle */

/* The records of the triangles the octree's leaves hold (each once) and
 * their hierarchy, read-only while rays use it; made once every primitive
 * is expanded, from the items of the octree's leaves as they are then (the
 * walks split leaves later, which adds no items). The triangles are
 * numbered by the hierarchy, leaf by leaf. A query the hierarchy does not
 * decide goes through the pointer octree. */
typedef struct RayCompact {
    RayCompactTri *tris;               /* aligned to a cache line */
    void *trisBlock;                   /* the allocation holding tris */
    size_t trisBytes;                  /* its size in bytes */
    RtDouble *corners;                 /* null unless a triangle needs it */
    RtNat32 triCount;
    struct RayBvh *bvh;                /* the hierarchy of its triangles for nearest hits; null: none */
    void *bvhBlock;                    /* the allocation holding bvh's nodes (before the build: room
                                          offered for them, taken when it fits; null: none) */
    size_t bvhBytes;                   /* its size in bytes */
} RayCompact;

/* Whether a kept block of `have` bytes serves for `need` bytes: it holds
 * them and is not more than twice as large. */
static inline int rayRoomFits(size_t have, size_t need) { return have >= need && have / 2 <= need; }

/* The compact layout the record's rays walk: its own, or the one of the
 * record whose octree it reads; null when it has none. */
static inline RayCompact *rayCompact(const RayTraceContext *c) {
    return c->compactOwner == c || (c->sharedFrom && c->compactOwner == c->sharedFrom) ? c->compact : NULL;
}

/* Where the record keeps the ray id of an item for its queries. */
static inline RtNat32 *rayItemStamp(RayTraceContext *c, OctreeItemHandle h, OctreeItem *item) {
    return c->itemStamps ? &c->itemStamps[h >> 3] : &item->rayId;
}

/* Nearest-hit queries on one octree after which the compact layout is made. */
#define RAY_COMPACT_AFTER 1024u

/* Expands every primitive of the octree (with workers, also splits its
 * largest leaves on the kernel's threads) and makes the compact layout of
 * its triangles, whose hierarchy then answers most nearest-hit queries.
 * 0, 1 when there is no octree, it was made already or the hierarchy cannot
 * be made, or 0x20000006 when memory ran out (when the octree ran out, it
 * is then built afresh; either way no layout is tried again for it). */
RI_API RtStatus RiRayTraceCompactPrepare(RayTraceContext *c);
/* Frees the compact layout (of a record reading another's octree: only
 * forgets it). */
RI_API void RiRayTraceCompactFree(RayTraceContext *c);
/* On the main thread of a render with workers, before they start: builds
 * the record's octree, expands it and makes its compact layout, which the
 * workers' records then read instead of building their own (its walk lock
 * made for their walks). 0 when it is there to share; else non-zero (the
 * workers build their own octrees). */
RI_API RtStatus RiRayTraceSharePrepare(void);
/* The record's free lists of interiors, leaves and links (made safe for
 * threads when threadSafe): 0, or 0x20000006 when one cannot be made. The
 * destroy frees every record they hold and leaves them null. */
RI_API RtStatus RiRayTraceFreeListsCreate(RayTraceContext *c, RtInt32 threadSafe);
RI_API RtStatus RiRayTraceFreeListsDestroy(RayTraceContext *c);
/* Makes a worker's record read the octree of record `from` (allocating
 * only its own ray ids): 0, or non-zero when it cannot (from
 * has no compact layout, or memory ran out), the record then unchanged. */
RI_API RtStatus RiRayTraceShareAttach(RayTraceContext *c, RayTraceContext *from);
/* Drops a record's references to another's octree (frees its own ray ids);
 * nothing when it reads no other's. */
RI_API void RiRayTraceShareDetach(RayTraceContext *c);
/* Frees the rooms the record keeps for its next compact layout (nothing
 * when it keeps none). */
void RiRayTraceKeptFree(RayTraceContext *c);
// Forgets the record's compact layout and what it reads from another record,
// without freeing anything: the state of a record that has neither.
void RiRayTraceCompactForget(RayTraceContext *c);
/* Runs fn(fnData, unit) for every unit below count on up to `threads`
 * threads, each unit once. */
typedef void (*RayBvhThreads)(RtInt32 threads, size_t count, void (*fn)(void *fnData, size_t unit), void *fnData);
/* Makes the compact layout's bounding volume hierarchy from the boxes of its
 * triangles (six floats each, rounded outwards, as the items keep them; NaN
 * first: none, the triangle left out), its subtrees made on `threads`
 * threads through run, and numbers the layout's triangles anew, leaf by
 * leaf (those left out after the tree's): order[i] (triCount entries) is
 * the number before of the triangle numbered i, whose record and corners
 * the caller then writes. k->tris, when not null, is the room of triCount
 * records, which the build uses as its working room (it is not read first
 * and is left undefined); triBoxes may lie in it past its first
 * 32 * triCount bytes (every box is read before the build writes there).
 * 0; 0x20000006 when memory ran out, or 1 when it cannot be made: k->bvh is
 * then null, order unchanged, and the octree walk answers. */
RtStatus rayBvhBuild(RayCompact *k, const float *triBoxes, RtNat32 *order, RtInt32 threads, RayBvhThreads run);
/* Frees the compact layout's hierarchy and its nodes' block (nothing when
 * it has neither). */
void rayBvhFree(RayCompact *k);
/* The nearest hit of a nearest-hit query with a ray id of its own, from the
 * hierarchy: 1 when it is decided (and recorded as the octree walk would
 * record it: hit handle, distance, facing, point and the query's t1; nothing
 * when there is no hit), 0 when the walk must decide (no hierarchy, a kind
 * of query it does not answer, or hits the order of the walk would choose
 * between). */
RI_API RtInt32 RiRayTraceBvhNearest(RayQuery *query);

/* ---- Access ------------------------------------------------------------------------ */

/* The calling thread's record; null before the module started. */
RI_API RayTraceContext *RiRayTraceContext(void);
/* On the main thread: takes the render primitive list for the render into
 * the record shared with the per-thread copies (once per render), so that
 * worker threads can build their octrees before the main thread queries
 * anything. */
RI_API RtStatus RiRayTraceRenderListTake(void);

/* The item of a handle (not 0). */
static inline OctreeItem *rayItem(RayTraceContext *c, OctreeItemHandle h) {
    return &c->itemBlocks[h >> 18][(h >> 3) & 0x7FFFu];
}

/* Binds the property offsets of a contents record when it differs from the
 * one bound last. */
RI_API void RiRayTraceLayoutBind(RayTraceContext *c, RtContents *contents);
static inline void rayBindPrimitive(RayTraceContext *c, RtPrim *p) {
    if (p && p->contents != c->boundContents) RiRayTraceLayoutBind(c, p->contents);
}
/* With the primitive's layout bound: the polygon's plane (nx, ny, nz, d),
 * its vertex ring (last node; null when empty) and a vertex's position. */
static inline const RtDouble *rayPlane(const RayTraceContext *c, const void *polygon) {
    return (const RtDouble *)((const char *)polygon + c->offPlane);
}
static inline RtGeomReference *rayVertexRing(const RayTraceContext *c, const void *polygon) {
    RtGeomReference *ring;
    memcpy(&ring, (const char *)polygon + c->offVertices, sizeof ring);
    return ring;
}
static inline const RtDouble *rayPosition(const RayTraceContext *c, const void *vertex) {
    return (const RtDouble *)((const char *)vertex + c->offPosition);
}

/* The float next above f (towards +infinity) when up, else next below it,
 * by its bits: what nextafterf answers, for f not NaN, without the call. */
static inline float rayFloatStep(float f, int up) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    if ((u & 0x7FFFFFFFu) == 0) {
        u = up ? 1u : 0x80000001u; /* either zero: the least subnormal */
    } else if (u == (up ? 0x7F800000u : 0xFF800000u)) {
        return f; /* already the infinity it steps towards */
    } else {
        u = (((u >> 31) == 0) == (up != 0)) ? u + 1 : u - 1;
    }
    memcpy(&f, &u, sizeof f);
    return f;
}
/* A double rounded to the float no greater than it (below) or no less than
 * it (above): single-precision boxes rounded outwards. */
static inline float rayFloatBelow(RtDouble x) {
    const float f = (float)x;
    return (RtDouble)f > x ? rayFloatStep(f, 0) : f;
}
static inline float rayFloatAbove(RtDouble x) {
    const float f = (float)x;
    return (RtDouble)f < x ? rayFloatStep(f, 1) : f;
}

/* ---- Octree -------------------------------------------------------------------------- */

/* Builds the primitive records, the backdrop list and the root from the
 * record's render list. */
RI_API RtStatus RiRayTraceOctreeBuild(void);
/* Frees every node, item block, primitive record and the scratch array and
 * marks the root not built. */
RI_API void RiRayTraceOctreeFree(void);
/* Also frees the split planes and the backdrop list and clears the bytes used
 * (the release at the end of a render or before a rebuild). */
RI_API void RiRayTraceOctreeRelease(RayTraceContext *c);
/* Visits one node for a query: 0, or non-zero when memory ran out. */
RI_API RtInt32 RiRayTraceOctreeTraverse(RayQuery *query, OctreeTraversal *state);
/* Adds the items of one record to every leaf below node (at countdown
 * coordinates X, Y, Z and size in the frame of mirror) that they overlap. */
RI_API RtStatus RiRayTraceOctreeInsert(RayTraceContext *c, OctreeNode *node, RtNat32 mirror, RtInt32 X, RtInt32 Y,
                                       RtInt32 Z, RtInt32 size, const OctreeItemHandle *handles, RtInt32 count,
                                       TracedPrimitive *record);
/* 1 or 3 when the item's polygon overlaps the closed box, 2 when it does not. */
RI_API RtInt32 RiRayTracePolygonBoxTest(const RtDouble box[6], OctreeItemHandle handle, RayTraceContext *c);
/* Expands one primitive into base primitives appended to *out. */
RI_API RtStatus RiRayTracePrimitiveExpand(RtPrim *primitive, RtGeomReference **out, RayTraceContext *c);
/* Makes items of every polygon of a list of base primitives; their handles
 * are appended to *handles (grown as needed, *count and *capacity updated). */
RI_API RtStatus RiRayTracePolygonItemsAdd(RtGeomReference *list, RayTraceContext *c, TracedPrimitive *record,
                                          OctreeItemHandle **handles, RtInt32 *count, RtNat32 *capacity);
/* The leaf part of RiRayTraceOctreeTraverse: expands, splits (the slot then
 * holds the new node) or tests the leaf in state->slot. 0, or non-zero when
 * memory ran out. */
RtInt32 rayOctreeLeafVisit(RayQuery *query, OctreeTraversal *state);
/* The box of a traversal state's node: xmin, xmax, ymin, ymax, zmin, zmax. */
RI_API void RiRayTraceNodeBox(const RayTraceContext *c, RtNat32 mirror, RtInt32 X, RtInt32 Y, RtInt32 Z,
                              RtInt32 size, RtDouble box[6]);
/* Charges bytes to the octree's budget: 0, or 1 when the budget is exceeded
 * (nothing is charged then). */
RI_API RtInt32 RiRayTraceCharge(RayTraceContext *c, uint64_t bytes);

/* ---- Walk ------------------------------------------------------------------------------- */

/* How a query uses the walk: fill origin, direction, t0, t1, the filter,
 * the context and the ray id, set visitLeaf (the leaf test), and call
 * RiRayTraceWalk. It answers 1 when nothing was walked (no root, t0 > t1, or
 * the segment misses the root box), 0 after a walk, 0x20000006 when the
 * octree could not be had even after a rebuild (the current hit is cleared,
 * the failure latched: the query finds nothing). The backdrop list is tested
 * like a leaf: an OctreeLeaf on the stack whose items are context->backdrop
 * and whose item count is context->backdropCount. Items live in
 * itemBlocks[0 .. blocksAllocated - 1], itemsUsed of them in all (in handle
 * order), for clearing their ray ids. */

/* Sets up the ray integers of a query and walks the octree from the root,
 * calling query->visitLeaf on each leaf the segment enters, nearest first.
 * A segment with t0 > t1, or that misses the root box, is not walked (1).
 * On a memory failure the octree is rebuilt and the walk made once more;
 * when that fails too, 0x20000006 is latched into the ray-tracing status and
 * the kernel status word and answered. Else 0. The root must be built. */
RI_API RtStatus RiRayTraceWalk(RayQuery *query);
/* Lowers the exit countdowns of a walk to the cell that holds point (a hit). */
RI_API void RiRayTraceExitCountdownsSet(RayQuery *query, const RtDouble point[3]);

RI_EXTERN_C_END

#ifdef __cplusplus
#include "risystem/contextlook.h"

/* The main record (the one start made), or null while the module is
 * stopped: module.cpp sets it, RiRayTraceContext and rayContextInPlace read
 * it. */
extern RayTraceContext *rayMainRecord;
/* RiRayTraceContext compiled into the caller, for the queries made for
 * every ray: the same look-up of the calling thread's record (its copy on a
 * worker thread) without the calls. */
__attribute__((always_inline)) inline RayTraceContext *rayContextInPlace(void) {
    RayTraceContext *main = rayMainRecord;
    if (!main) return nullptr;
    void *r = syscontext::fixedSlot<RAY_MODULE>();
    return r ? static_cast<RayTraceContext *>(r) : main;
}
#endif

#endif
