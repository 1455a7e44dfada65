// quadtree.h - the faceter's parameter-domain quadtree: quads, the side
// edges neighbouring quads share, corner vertices and the tree header; the
// subdivider that grows the tree under a caller's test and keeps neighbouring
// leaves within one halving of each other; and the read-only walks over it
// (side lookup, leaf visits, vertices along sides and around a vertex).
//
// Internal to the faceter module. Every record comes from a faceter free
// list of the running state (RtFacetTreeState below); nothing here locks.
#ifndef QUARN_RIFACET_QUADTREE_H
#define QUARN_RIFACET_QUADTREE_H

#include "quarn/ribase.h"
#include "quarn/rimemman.h"

// Free-list ids of the four quadtree pools.
#define RI_FACET_LIST_QUAD_VERTEX 0xD0021u
#define RI_FACET_LIST_QUAD_EDGE 0xD0022u
#define RI_FACET_LIST_QUAD 0xD0023u
#define RI_FACET_LIST_QUAD_TREE 0xD0024u

// Split codes of a quad.
#define RI_FACET_SPLIT_DROPPED 0x00u // no facets
#define RI_FACET_SPLIT_LEAF 0x10u    // fresh or kept leaf
#define RI_FACET_SPLIT_U 0x15u       // two children by a u-cut (left, right)
#define RI_FACET_SPLIT_V 0x1Au       // two children by a v-cut (lower, upper)
#define RI_FACET_SPLIT_FOUR 0x1Fu    // four children

// Tree header flags.
#define RI_FACET_TREE_CLOSED_U 0x1u    // left and right root sides are one seam
#define RI_FACET_TREE_CLOSED_V 0x2u    // bottom and top root sides are one seam
#define RI_FACET_TREE_SUBDIVIDING 0x400u

// Vertex flag: the point is the caller's and is not released with the vertex.
#define RI_FACET_QUAD_VERTEX_NOT_OWNED 0x1u

typedef struct RtFacetQuad RtFacetQuad;
typedef struct RtFacetQuadEdge RtFacetQuadEdge;
typedef struct RtFacetQuadVertex RtFacetQuadVertex;
typedef struct RtFacetQuadTree RtFacetQuadTree;
typedef struct RtFacetQuadOps RtFacetQuadOps;

// Reference counts are kept 32 bits wide: a vertex gains one count from each
// halving level of every edge tree that starts or ends at it, and trees may
// be 255 levels deep, so an 8-bit count would wrap and free a vertex in use.
struct RtFacetQuad {
    void *data;                 // trim-coverage record or null
    RtFacetQuadTree *tree;      // header shared by every quad of the tree
    RtFacetQuad *children[4];   // creation order; slot 3 of a three-way split: the intermediate quad
    RtFacetQuadEdge *sides[4];  // 0 bottom, 1 right, 2 top, 3 left; null once handed to children
    RtNat8 u_level;             // splits across u above this quad
    RtNat8 v_level;             // splits across v above this quad
    RtNat8 split;               // split code
    RtNat8 child_count;         // 0, 2, 3 or 4
    RtNat32 refcount;           // edges and parents referring to the quad
};

struct RtFacetQuadEdge {
    RtFacetQuad *left;              // quad left of start->end, null on the root boundary
    RtFacetQuad *right;             // quad right of start->end, null on the root boundary
    RtFacetQuadVertex *start;
    RtFacetQuadVertex *end;
    RtFacetQuadEdge *first_half;    // start->middle once split
    RtFacetQuadEdge *second_half;   // middle->end once split
    RtNat32 refcount;               // side slots holding the edge
    RtNat8 flags;                   // free for the rest of the faceter
};

struct RtFacetQuadVertex {
    void *point;      // the caller's point (in the faceter a segment holding (u, v) and its surface vertex)
    RtNat8 flags;     // RI_FACET_QUAD_VERTEX_NOT_OWNED
    RtNat32 refcount; // edges holding the vertex
};

// The caller's subdivision callbacks, held on the subdivider's stack.
typedef RtNat8 (*RtFacetQuadTestFunc)(RtFacetQuad *quad, RtFacetQuad *parent);
typedef void *(*RtFacetQuadMidpointFunc)(void *a, void *b);
typedef void (*RtFacetQuadNotifyFunc)(RtFacetQuad *quad, RtFacetQuad **children, RtNat32 decision);
struct RtFacetQuadOps {
    RtFacetQuadTestFunc test;
    RtFacetQuadMidpointFunc midpoint;
    RtFacetQuadNotifyFunc notify; // or null
};

struct RtFacetQuadTree {
    RtFacetQuad *root;
    RtFacetQuad *neighbours[4]; // root quads of the adjacent trees across the root sides
    RtNat32 flags;              // RI_FACET_TREE_*
    RtNat32 user;               // kept for the caller
    RtNat8 pole_sides;          // 1 bottom, 2 right, 4 top, 8 left
    RtFacetQuadOps *ops;        // callbacks of the running subdivision
    void *cover;                // root trim-coverage record
};

// Releases a point or a quad's data record when a tree is destroyed.
typedef void (*RtFacetReleaseFunc)(void *item);
// Callback of the leaf and pre-order visits.
typedef RtInt32 (*RtFacetQuadVisitFunc)(RtFacetQuad *quad);
// Callback on the vertices along a side or round a quad: a non-null answer
// replaces the vertex's point.
typedef void *(*RtFacetQuadVertexFunc)(RtFacetQuadVertex *vertex, RtNat32 side_bit);
// Predicate of the walks around a vertex.
typedef RtInt32 (*RtFacetQuadEdgePredicate)(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge);

// The quadtree's part of the faceter state: its pools, the subdivider's
// settings and the current quad of the output. A per-job copy of the faceter
// state has its own.
struct RtFacetTreeState {
    RtFreeList *vertices;
    RtFreeList *edges;
    RtFreeList *quads;
    RtFreeList *trees;
    RtInt32 pools_started;
    RtInt32 subdivider_started;
    RtInt32 balance;  // -1, 0 or 1
    RtInt32 busy;     // one subdivision at a time
    RtNat8 side_bits[4];
    RtFacetQuad *current; // set by leaf visits and the polygon output
    // The point-by-point loop builder of the segment layer (segments.cpp).
    struct RtSegment **loop_entries; // growable array of the open loop's segments
    RtNat32 loop_capacity;
    RtNat32 loop_count;
    RtInt32 loop_open;
    RtInt32 loop_failed; // an entry could not be stored: the loop is abandoned at its end
    RtInt32 segments_started;
};

RI_EXTERN_C_BEGIN

// ---- State ----
// The state the calls on this thread use: the one made current on the
// thread (a per-job copy), else the module-wide one.
RI_API RtFacetTreeState *RiFacetTreeStateGet(void);
// Makes state current on the calling thread (null: back to the module-wide one).
RI_API void RiFacetTreeStateSetCurrent(RtFacetTreeState *state);
// The faceter module's handlers for the whole quadtree part (pools,
// subdivider, segment layer) on the module-wide state.
RI_API RtStatus RiFacetTreeStart(void);
RI_API RtStatus RiFacetTreePurge(void);
RI_API RtStatus RiFacetTreeStop(void);
// Handlers of the pools (0x20000012 when started twice or not started).
RI_API RtStatus RiFacetQuadPoolsStart(RtFacetTreeState *state);
RI_API RtStatus RiFacetQuadPoolsPurge(RtFacetTreeState *state);
RI_API RtStatus RiFacetQuadPoolsStop(RtFacetTreeState *state);
// A per-job copy: four pools of its own, thread-safe; and their release.
RI_API RtStatus RiFacetQuadPoolsThreadSetup(RtFacetTreeState *copy);
RI_API RtStatus RiFacetQuadPoolsThreadRelease(RtFacetTreeState *copy);
// Handlers of the subdivider.
RI_API RtStatus RiFacetSubdividerStart(RtFacetTreeState *state);
RI_API RtStatus RiFacetSubdividerPurge(RtFacetTreeState *state);
RI_API RtStatus RiFacetSubdividerStop(RtFacetTreeState *state);

// ---- Records ----
RI_API RtFacetQuad *RiFacetQuadTreeCreate(void *c0, void *c1, void *c2, void *c3);
RI_API RtFacetQuad *RiFacetQuadCreate(void);
RI_API RtFacetQuadVertex *RiFacetQuadVertexCreate(void *point);
RI_API RtFacetQuadEdge *RiFacetQuadEdgeCreate(RtFacetQuadVertex *start, RtFacetQuadVertex *end, RtFacetQuad *left,
                                              RtFacetQuad *right);
RI_API void RiFacetQuadTreeDestroy(RtFacetQuad *quad, RtFacetReleaseFunc point_release,
                                   RtFacetReleaseFunc data_release);

// ---- Tree header ----
RI_API RtFacetQuadTree *RiFacetQuadTreeSetUser(RtFacetQuad *quad, RtNat32 word);
RI_API RtNat32 RiFacetQuadTreeGetUser(RtFacetQuad *quad);
RI_API void RiFacetQuadTreeSetPoleSides(RtFacetQuad *quad, RtNat32 mask);
RI_API RtFacetQuadOps *RiFacetQuadTreeSetOps(RtFacetQuad *quad, RtFacetQuadOps *ops);
RI_API void RiFacetQuadTreeSetCover(RtFacetQuad *quad, void *record);
RI_API void *RiFacetQuadTreeGetCover(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadGetPoleSides(RtFacetQuad *quad, RtNat32 *mask);

// ---- Quad queries ----
RI_API RtFacetQuad *RiFacetQuadSetData(RtFacetQuad *quad, void *data);
RI_API RtInt32 RiFacetQuadChildCount(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadSplitCode(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadULevel(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadVLevel(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadIsLeaf(RtFacetQuad *quad);
RI_API void RiFacetQuadCorners(RtFacetQuad *quad, void *corners[4]);
RI_API RtInt32 RiFacetQuadTouchesBoundary(RtFacetQuad *quad);
RI_API RtInt32 RiFacetQuadSideOnBoundary(RtFacetQuad *quad, RtInt32 side);

// ---- Subdivision and balancing ----
RI_API RtInt32 RiFacetQuadSubdivide(RtFacetQuad *root, RtInt32 balance, RtInt32 depth, RtFacetQuadTestFunc test,
                                    RtFacetQuadMidpointFunc midpoint, RtFacetQuadNotifyFunc notify);
RI_API RtInt32 RiFacetQuadBalanceNeighbours(RtFacetQuad *root, RtNat32 side_mask, RtInt32 balance,
                                            RtFacetQuadMidpointFunc midpoint, RtFacetQuadNotifyFunc notify);
RI_API void RiFacetQuadSplitAcrossEdge(RtFacetQuadEdge *edge, RtInt32 side, RtFacetTreeState *state);

// ---- Walks and lookups ----
RI_API RtInt32 RiFacetEdgeDepth(RtFacetQuadEdge *edge, RtFacetQuadEdge *root);
RI_API RtFacetQuadEdge *RiFacetQuadFindSide(RtFacetQuad *quad, RtInt32 side);
RI_API RtInt32 RiFacetQuadVisitLeaves(RtFacetQuad *quad, RtFacetQuadVisitFunc callback, RtInt32 mode);
RI_API RtFacetQuad *RiFacetCellForSideVertices(RtFacetQuad *quad, RtNat32 side_mask, RtFacetQuadVertexFunc callback);
RI_API void RiFacetCellForRingVertices(RtFacetQuad *quad, RtFacetQuadVertexFunc callback);
RI_API RtFacetQuad *RiFacetCurrentCell(void);
RI_API RtFacetQuadEdge *RiFacetVertexNextEdgeCCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop);
RI_API RtFacetQuadEdge *RiFacetVertexNextEdgeCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop);
RI_API RtFacetQuadEdge *RiFacetVertexFindEdgeCCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop,
                                                 RtFacetQuadEdgePredicate predicate);
RI_API RtFacetQuadEdge *RiFacetVertexFindEdgeCW(RtFacetQuadVertex *vertex, RtFacetQuadEdge *edge, RtInt32 stop,
                                                RtFacetQuadEdgePredicate predicate);

RI_EXTERN_C_END

// ---- Memory of the faceter's pools (quadtree.cpp) ----
// Items come from the faceter's memory layer (which falls back on the
// call's scratch block) when it is part of the build, else straight from the
// kernel free list.
RtFreeList *facetPoolCreate(RtNat32 id, RtNat32 item_size);
void *facetPoolAllocate(RtFreeList *list);
void facetPoolDeallocate(RtFreeList *list, void *item);
void *facetScratchAllocate(RtNat32 size);
RtInt32 facetIsScratch(const void *address);
// Marks the running call out of memory; answers 0x20000006.
RtStatus facetMemoryExhausted(void);

#endif
