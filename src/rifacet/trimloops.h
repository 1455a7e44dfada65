// trimloops.h - trimming loops in a surface's parameter domain: point in
// loop, nesting depth, outer/hole codes by nesting parity, cleaning of
// spikes and collinear points, clipping of loops to cell rectangles, seam
// images, and the preparation that turns a face's loops into the trimming
// loops and inside-test loops of its trimmed quadtree.
//
// A loop is an RtSegmentLoop whose segments hold (u, v) in x, y and a surface
// vertex (or any caller datum) as data; a closed loop's last segment points
// back to its first. Internal to the faceter module.
#ifndef QUARN_RIFACET_TRIMLOOPS_H
#define QUARN_RIFACET_TRIMLOOPS_H

#include <vector>

#include "quarn/rifacet.h"
#include "quarn/rigeops.h"
#include "rifacet/quadtree.h"

// Loop flags.
#define RI_TRIM_LOOP_CLOSED 0x1u
#define RI_TRIM_LOOP_DISCARDED 0x2u
#define RI_TRIM_LOOP_REPAIRED 0x4u
#define RI_TRIM_LOOP_CCW 0x8u       // part of the outer code 0xB
#define RI_TRIM_LOOP_CW 0x10u       // part of the hole code 0x11
#define RI_TRIM_LOOP_OPEN 0x20u     // ends on the domain boundary, or a run inside a rectangle
#define RI_TRIM_LOOP_DOMAIN 0x40u   // the domain rectangle added as a loop (made with 0x43)
#define RI_TRIM_LOOP_UNDECIDED 0x80u
#define RI_TRIM_LOOP_POINT 0x100u   // a single point
#define RI_TRIM_LOOP_DEGENERATE 0x200u
#define RI_TRIM_LOOP_SHARED 0x800u  // segments belong to another loop

// Orientation codes (low bits) and the bits kept when a code is replaced.
#define RI_TRIM_CODE_OUTER 0xBu     // counter-clockwise: outer boundary at even depth
#define RI_TRIM_CODE_HOLE 0x11u     // clockwise: hole at odd depth
#define RI_TRIM_CODE_MASK 0x1Bu
#define RI_TRIM_KEEP_BITS 0x807u

// Answers of RiFacetPointClassifyLoop.
#define RI_TRIM_INSIDE 0
#define RI_TRIM_ON 1
#define RI_TRIM_OUTSIDE 2

// Status of a preparation whose copies could not all be made: the result
// would lack loops (a dropped hole would be covered), so it is refused.
#define RI_TRIM_ERR_MEMORY 0x20000006u

// Makes the datum of a new point between segments a and b at a + t (b - a)
// (u and v are set on the new segment by the caller); snap asks that the
// point be put exactly on the cell boundary it was cut at.
typedef void *(*RtFacetLoopPointFunc)(RtSegment *a, RtSegment *b, RtDouble t, RtInt32 snap);
// Keeps (non-zero) or lets go a collinear point while a loop is cleaned.
typedef RtInt32 (*RtFacetTrimKeepFunc)(RtSegment *point, void *data);

// A rectangle: umin, umax, vmin, vmax.
typedef struct RtFacetTrimRect {
    RtDouble umin, umax, vmin, vmax;
} RtFacetTrimRect;

// The arguments of RiFacetLoopsPrepare.
typedef struct RtFacetTrimPrepare {
    RtSegmentLoop **loops;        // in/out: the face loops; reordered closed, then open, and given codes
    RtFacetQuad *root;            // the root quad of the trimmed tree (may be null)
    RtFacetTrimRect box;          // the domain; umax < umin: the loops' bounding box is taken
    RtInt32 clip;                 // resolve repaired loops against their copies
    RtInt32 strict;               // refuse (answer 0) when the domain boundary is needed
    RtInt32 kind;                 // in: repair (non-zero); out: 1, or 2 when something was repaired
    RtInt32 outerNeeded;          // out: the caller must add the domain rectangle (0x43) to the boundary
    RtFacetLoopPointFunc point;   // makes the data of new points (clipping, seams)
    RtSegmentLoop *pieces;        // out: the prepared trimming loops, one per loop that takes part
    RtSegmentLoop *boundary;      // out: the closed loops used for inside tests
    RtStatus status;              // out: 0, or RI_TRIM_ERR_MEMORY when a copy failed
} RtFacetTrimPrepare;

RI_EXTERN_C_BEGIN

// Two parameters coincide: |x - y| < 1e-10 (|x| + |y| + 1).
RI_API RtInt32 RiFacetParamEqual(RtDouble x, RtDouble y);

// 1 when (u, v) is inside the closed loop (crossing parity), 0 outside or on it.
RI_API RtInt32 RiFacetPointInLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop);
// RI_TRIM_INSIDE, RI_TRIM_ON or RI_TRIM_OUTSIDE.
RI_API RtInt32 RiFacetPointClassifyLoop(RtDouble u, RtDouble v, RtSegmentLoop *loop);
// The number of other loops of the list containing the loop; -1 when every
// point of it lies on another loop.
RI_API RtInt32 RiFacetLoopNestingDepth(RtSegmentLoop *loop, RtSegmentLoop *list);

// Parametric clipping of the segment (u0, v0)-(u1, v1) by the rectangle: 1
// and the entry/exit parameters when it meets it, 0 when it misses.
// boundary: the rectangle's sides count as inside; touch (in/out): in, a
// segment only touching may be accepted; out, 1 when entry equals exit.
RI_API RtInt32 RiFacetSegmentClipRect(RtDouble u0, RtDouble v0, RtDouble u1, RtDouble v1, const RtFacetTrimRect *rect,
                                      RtInt32 boundary, RtDouble *tIn, RtDouble *tOut, RtInt32 *touch);
// Which sides (bit i: side i = vmin, umax, vmax, umin) the point lies on;
// answers 0 inside, the side mask on the boundary, -1 outside.
RI_API RtInt32 RiFacetPointClassifyRect(RtDouble u, RtDouble v, const RtFacetTrimRect *rect, RtNat32 *sides,
                                        RtNat32 *corners);

// Removes spikes and duplicates (no keep function) or collinear points the
// keep function does not keep; sums turn values. 1 when it changed the loop.
// Removed segments' data go through release (may be null).
RI_API RtInt32 RiFacetLoopClean(RtSegmentLoop *loop, RtFacetTrimKeepFunc keep, void *keepData,
                                RtSegmentDataDestructor release, RtInt32 *turns, RtDouble *angleSum);
// Sets the orientation code of a closed loop, or marks it degenerate.
RI_API void RiFacetLoopOrient(RtSegmentLoop *loop);
// Outer/hole codes by nesting parity; *reversed = 1 when the loops run the
// other way round than the usual reading. 0 when there is no reference loop.
RI_API RtInt32 RiFacetLoopsAssignOrientation(RtSegmentLoop *list, RtInt32 *reversed);

// Appends the runs of the loop inside the box to *pieces (open pieces 0x20
// sharing the loop's segments through new cut points, or a copy of the whole
// loop when it lies inside); 1 when the loop crosses the box.
RI_API RtInt32 RiFacetLoopClipToBox(const RtFacetTrimRect *box, RtSegmentLoop *loop, RtFacetLoopPointFunc point,
                                    RtSegmentLoop **pieces, RtInt32 keepTouching, RtInt32 snap);

// Adds images on the opposite side of points lying on a closed surface's seam.
RI_API void RiFacetLoopsWrapSeams(const RtFacetTrimRect *rect, RtInt32 uClosed, RtInt32 vClosed,
                                  RtSegmentLoop *loops, RtFacetLoopPointFunc point, RtSegmentLoop **holder);

// The whole preparation: 1 done, 0 failed (args->status says why).
RI_API RtInt32 RiFacetLoopsPrepare(RtFacetTrimPrepare *args);

// The trimming loops of the current cell (the one made current for surface
// vertices) from its face loops: the face edges are sampled (the edge stage,
// unless the cell already holds its loops) and the loops prepared for the
// box. kind: in 1, out 1 (2 when something was repaired); outer: 1 when the
// caller must add the box as a loop (0x43) in front of the boundary list;
// point makes the vertex of a point cut between two segments. The loops
// own their segments and one reference to each vertex (destroy them with
// their segments, releasing the vertices); the boundary loops share the
// loops' vertices (destroy them with their segments, releasing nothing).
// 1 done; 0 failed (nothing left behind; the context's status says why).
RI_API RtInt32 RiFacetTrimLoopsPrepare(void *faceLoops, RtFacetQuad *root, const RtDouble box[4], RtInt32 one,
                                       RtNat32 mode, RtNat32 *kind, RtInt32 *outer,
                                       RtFacetSurfaceVertex *(*point)(RtSegment *a, RtSegment *b, RtDouble t,
                                                                      RtInt32 flag),
                                       RtSegmentLoop **loops, RtSegmentLoop **boundary);
// Destroys a list of prepared loops: segments of loops not flagged 0x800
// with them (their data are not released).
RI_API void RiFacetTrimLoopsFree(RtSegmentLoop **list);

// Makes a closed loop that owns its segments run the way its code says
// (outer counter-clockwise, hole clockwise), so the region lies on its left
// whatever direction the face loop was given in; 1 when it was reversed.
RI_API RtInt32 RiFacetLoopMatchCode(RtSegmentLoop *loop);

RI_API RtSegmentLoop *RiFacetLoopListAppend(RtSegmentLoop *a, RtSegmentLoop *b);

RI_EXTERN_C_END

// The segments of a loop in order: a closed loop's ring up to the segment
// before its first (its last field may be stale after cuts); an open loop's
// chain up to its last segment.
void trimLoopSegments(const RtSegmentLoop *l, std::vector<RtSegment *> &out);
// A copy with segments of its own (data shared), a copy sharing the
// segments, and the destruction of a loop record with its segments unless
// they are shared; the copies are null when memory fails.
RtSegmentLoop *trimLoopDeepCopy(RtSegmentLoop *l);
RtSegmentLoop *trimLoopShallowCopy(RtSegmentLoop *l);
void trimLoopDestroy(RtSegmentLoop *l);

#endif
