// facetctx.h - faceting one untrimmed surface: the call's refinement record
// (what the faceting context keeps beyond RtFacetContext), the context
// set-up and release, the refinement decision, the silhouette pass, the
// leaf output, seam / neighbour / pole welding and the per-cell sequence.
//
// Internal to the faceter module. On an untrimmed cell the quadtree's vertex
// points are the cell's RtFacetSurfaceVertex records (u and v lead the record,
// so the tree's midpoint callback can read them as parameter pairs).
#ifndef QUARN_RIFACET_FACETCTX_H
#define QUARN_RIFACET_FACETCTX_H

#include "quarn/rifacet.h"
#include "rifacet/quadtree.h"

// Cell flags (RtFacetCell::flags) kept by the context set-up.
#define RI_FACET_CELL_POLES 0x000F0000u      // sides collapsing to a point, by side
#define RI_FACET_CELL_SEAM_U 0x00100000u     // weld sides 1 and 3
#define RI_FACET_CELL_SEAM_V 0x00200000u     // weld sides 0 and 2
#define RI_FACET_CELL_SHARE_MASK 0x003F0000u
#define RI_FACET_CELL_POLE_ALT 0x00400000u   // alternative merge at poles
#define RI_FACET_CELL_TRIANGLES 0x1000u      // leaves go out as triangles
#define RI_FACET_CELL_QUADS 0x2000u          // quadrilaterals where a pattern offers them
#define RI_FACET_CELL_REFINE 0x4000u         // refine (else the root alone)
#define RI_FACET_CELL_VIEW_CLASS_SHIFT 26u   // bits 26-27: view class
#define RI_FACET_CELL_VIEW_CLASS_MASK 0x0C000000u

// Context status bits.
#define RI_FACET_STATUS_FAILED 0x80000000u
#define RI_FACET_STATUS_INTERRUPTED 0x80000040u
#define RI_FACET_STATUS_NO_MEMORY 0x80000080u

// Main flags of the refinement record.
#define RI_FACET_MAIN_NONLINEAR 0x1u   // the object transform is not linear
#define RI_FACET_MAIN_SHARE 0x2u       // face-edge samples shared and kept
#define RI_FACET_MAIN_REVERSED 0x4u    // normals reversed

// The part of the faceting context that refinement keeps per call (one per
// faceter state, so a per-job copy of the state has its own).
typedef struct RtFacetRefineContext {
    RtFacetContext *context;   // the call's block, or null outside a call
    RtFacetCell *cell;         // cell being refined (the root cell or a grid cell)
    RtNat32 mainFlags;         // RI_FACET_MAIN_*
    RtNat32 criteriaFlags;     // effective criterion flags of the call
    RtDouble extra[2];         // the surface's u and v periods when periodic
    RtNat8 defaultSplit;       // 0x10, 0x15, 0x1A or 0x1F
    RtNat8 sampleCount;        // n: n x n interior samples per cell
    RtNat8 sampleLevel;        // levels above this skip the sample test
    RtDouble sampleTable[16];  // u fractions at 0, v fractions at 8
    RtInt32 uLevel, vLevel;    // levels of the cell being decided
    RtInt32 minU, minV;        // min_level in each direction
    RtInt32 highU, highV;      // highest levels reached (-1 at the start)
    RtNat32 pollCounter;
    RtNat32 pollMask;
    RtFacetPollFunc poll;
    RtInt32 cancel;            // a caller's cancel request
    RtInt32 inCall;            // set between set-up and release
} RtFacetRefineContext;

// Receives one facet: n surface vertices in counter-clockwise (u, v) order.
typedef void (*RtFacetPolygonSink)(RtNat32 n, RtFacetSurfaceVertex **vertices, void *state);
// Stands one vertex for two (null: leave them apart).
typedef RtFacetSurfaceVertex *(*RtFacetMergeFunc)(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
// Called before each pair of leaf vertices is merged.
typedef void (*RtFacetMergeNotify)(void *a, void *b);
// A side-split callback of the silhouette pass: the vertex to put between a and b, or null.
typedef RtFacetSurfaceVertex *(*RtFacetSideSplitFunc)(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);

RI_EXTERN_C_BEGIN

// ---- Context (context.cpp) ----
// The refinement record of the calling thread's faceter state (null without a state).
RI_API RtFacetRefineContext *RiFacetRefineContextGet(void);
// Sets up the block for one surface: root cell (evaluator, face, ranges, flags, corners), the grid
// cells of a surface with discontinuities (each with its corners), the evaluation options, the
// output begun with RiFacetVertexPropertyQuery. Answers 1 ready, 0 refused or failed (status bits
// left in ctx->status).
RI_API RtInt32 RiFacetContextSetUp(RtFacetContext *ctx, RtSfFace *face, RtPrim *surface, RtContents *contents,
                                   RtFacetViewContext *view, RtTransform *transform, RtFacetCriteria *criteria,
                                   const RtDouble rect[4], RtNat32 mode, RtNat32 shareFlags, RtNat32 viewClass,
                                   void *topoData, RtFacetPollFunc poll);
// Releases the cells (trees, corners; grid array freed) and marks the root released.
RI_API void RiFacetContextRelease(RtFacetContext *ctx);
// Creates and evaluates the four corner vertices of a cell (one reference each); 0 or 0x20000006.
RI_API RtStatus RiFacetContextCorners(RtFacetCell *cell);
// Level counters back to their start values before a cell is refined.
RI_API void RiFacetCellReset(RtFacetCell *cell);
RI_API void RiFacetResetLevels(RtFacetRefineContext *job);
// Normals where the surface's own degenerates, averaged around the vertex.
RI_API void RiFacetNormalAround(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]);
RI_API void RiFacetNormalFromDerivsAround(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]);
RI_API void RiFacetPoleNormal(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]);
RI_API void RiFacetPoleNormalFromClass(RtFacetCell *cell, RtFacetSurfaceVertex *v, RtDouble N[3]);
// Vertex property callback of the output: id 1043 second derivatives (three vectors), other ids
// through the evaluator's property method when it has one, else 0x20000012. data: the cell.
RI_API RtStatus RiFacetVertexPropertyQuery(void *data, RtDouble t, const RtDouble uv[2], RtNat32 id, void *value);

// ---- Refinement decision (decide.cpp) ----
// The decision callback of the main refinement (untrimmed): a split code.
RI_API RtNat8 RiFacetCellDecide(RtFacetQuad *quad, RtFacetQuad *parent);
RI_API RtNat8 RiFacetCellCriteria(RtFacetQuad *quad, RtFacetSurfaceVertex *corners[4]);
RI_API RtInt32 RiFacetCellConverged(RtFacetSurfaceVertex *corners[4], RtNat32 flags);
// Surface points at the n x n samples of a cell; answers the number written (n * n, at most 64).
RI_API RtInt32 RiFacetCellSampleGrid(RtFacetSurfaceVertex *corners[4], RtDouble (*points)[3]);
RI_API RtDouble RiFacetChordDeviation(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
RI_API RtDouble RiFacetScreenDeviation(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
RI_API RtNat8 RiFacetAspectAdjust(RtFacetSurfaceVertex *corners[4], RtNat8 code, RtDouble aspect);

// ---- Silhouette (silhouette.cpp) ----
RI_API RtNat32 RiFacetVertexClassifyView(RtFacetSurfaceVertex *v);
// 1 when the vertex lies on the silhouette (class 3); the near-vertex test of the culled output.
RI_API RtInt32 RiFacetVertexIsNear(void *vertex);
RI_API RtFacetSurfaceVertex *RiFacetSilhouetteFindPoint(RtFacetCell *cell, RtFacetSurfaceVertex *a,
                                                        RtFacetSurfaceVertex *b, RtInt32 chord);
// The silhouette pass over a refined untrimmed tree; 0 or a faceter status.
RI_API RtStatus RiFacetSilhouetteRefine(RtFacetCell *cell);
// The same pass over a refined trimmed tree.
RI_API RtStatus RiFacetSilhouetteRefineTrimmed(RtFacetCell *cell);
// Puts silhouette points (3-D point on the chord) between consecutive points
// of the loops; answers the number of points added.
RI_API RtInt32 RiFacetSilhouetteInsertLoopPoints(RtFacetCell *cell, RtSegmentLoop *loops);

// ---- Leaf output (leafout.cpp) ----
// Mode 0, 1 or 2: one polygon with every ring vertex; 3 triangles; 4 quads where a pattern allows.
RI_API RtStatus RiFacetQuadEmitPolygon(RtFacetQuad *leaf, RtNat32 mode, RtFacetPolygonSink emit);
RI_API void RiFacetQuadTreeEmit(RtFacetQuad *root, RtNat32 mode, RtFacetPolygonSink emit);
// Every leaf's ring triangulated, silhouette vertices kept as bridge corners.
RI_API RtStatus RiFacetQuadTreeEmitCulled(RtFacetQuad *root, RtNat32 mode, RtFacetPolygonSink emit);
RI_API RtStatus RiFacetQuadEmitTriangles(RtFacetQuad *leaf, RtSegmentTriangleFunc triangle,
                                         RtSegmentBridgeFunc predicate);

// ---- Seams, neighbours and poles (seams.cpp) ----
// The standard merge: b's references take a (a kept, b released when unused); null when the
// points do not coincide at the faceter's point tolerance.
RI_API RtFacetSurfaceVertex *RiFacetMergeCoincident(RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b);
// Welds the seams of a root by its tree's closure (1 across sides 1 and 3, 2 across 0 and 2).
// Where one side is halved and the other not, the whole side is halved at its parameter midpoint
// so the two still pair vertex for vertex; 1 done, 0 when that could not be had.
RI_API RtInt32 RiFacetTreeWeldSeams(RtFacetQuad *root, RtFacetMergeFunc merge);
RI_API RtInt32 RiFacetCellWeldNeighbours(RtFacetQuad *root, RtNat32 sideMask, RtFacetMergeNotify notify,
                                         RtFacetMergeFunc merge);
RI_API RtFacetSurfaceVertex *RiFacetCellCollapseSides(RtFacetQuad *root, RtNat32 sideMask, RtFacetMergeFunc merge);
// Halves a whole edge at a new tree vertex holding `point` (both halves keep the edge's cells);
// 1 done (or already halved), 0 out of memory.
RI_API RtInt32 RiFacetEdgeHalve(RtFacetQuadEdge *edge, void *point);
// The seam stage of a cell after its loop ends are joined.
RI_API RtStatus RiFacetSeamStage(RtFacetQuad *root, RtNat32 flags, RtStatus (*find)(RtSegment *));

// ---- Per-cell sequence (sequence.cpp) ----
// Builds and refines one cell's quadtree (untrimmed), silhouette pass, seams and poles.
// Answers the context status (0 when fine); trimmed cells are refused (0x20000012).
RI_API RtStatus RiFacetCellFacet(RtFacetCell *cell);
RI_API RtStatus RiFacetSurfaceRefine(RtFacetCell *cell);

RI_EXTERN_C_END

#endif
