// segments.h - the faceter's layer over the triangulator's parameter-space
// segments and segment loops: creation that survives the triangulator's
// pools running dry (records carved from the call's scratch block),
// destruction, copies, bounds, scaling, turn tests, partition by flags,
// joining holes to the loops around them, and a point-by-point loop builder
// that drops repeated points.
//
// Internal to the faceter module.
#ifndef QUARN_RIFACET_SEGMENTS_H
#define QUARN_RIFACET_SEGMENTS_H

#include "quarn/rigeops.h"
#include "rifacet/quadtree.h"

// Loop flags the faceter reads.
#define RI_FACET_LOOP_CLOSED 0x1u
#define RI_FACET_LOOP_REGION 0x8u     // a region boundary: holes are joined to it
#define RI_FACET_LOOP_TRIM 0x10u
#define RI_FACET_LOOP_OPEN 0x20u
#define RI_FACET_LOOP_REGION2 0x40u   // a region boundary too
#define RI_FACET_LOOP_POINT 0x100u    // a single isolated point
#define RI_FACET_LOOP_SHARED 0x800u   // segments belong to another loop

// Copy modes of RiFacetSegmentLoopListCopy.
#define RI_FACET_COPY_LOOPS 0x1u
#define RI_FACET_COPY_SEGMENTS 0x2u

// Maps a segment's data to the data of its copy.
typedef void *(*RtFacetSegmentDataMap)(void *data);

RI_EXTERN_C_BEGIN

// Handlers of the loop builder (0x20000012 when started twice / not started).
RI_API RtStatus RiFacetSegmentsStart(RtFacetTreeState *state);
RI_API RtStatus RiFacetSegmentsPurge(RtFacetTreeState *state);
RI_API RtStatus RiFacetSegmentsStop(RtFacetTreeState *state);
// A per-job copy starts with no builder array; its release frees its own.
RI_API RtStatus RiFacetSegmentsThreadSetup(RtFacetTreeState *copy);
RI_API RtStatus RiFacetSegmentsThreadRelease(RtFacetTreeState *copy);

RI_API RtSegment *RiFacetSegmentCreate(const RtDouble *point, void *data, RtSegment *next);
RI_API void RiFacetSegmentDestroy(RtSegment **slot, RtSegmentDataDestructor release);
RI_API RtSegment *RiFacetSegmentCopy(const RtSegment *segment, RtFacetSegmentDataMap map);
RI_API RtSegmentLoop *RiFacetSegmentLoopCreate(RtNat32 flags, RtSegment *first, RtSegmentLoop *next);
RI_API RtSegmentLoop *RiFacetSegmentLoopCreateWithLast(RtNat32 flags, RtSegment *first, RtSegment *last,
                                                       RtSegmentLoop *next);
RI_API RtStatus RiFacetSegmentLoopDestroy(RtSegmentLoop *loop, RtSegmentDataDestructor release);
RI_API RtStatus RiFacetSegmentLoopListDestroy(RtSegmentLoop **slot, RtInt32 withSegments,
                                              RtSegmentDataDestructor release);
RI_API RtSegment *RiFacetSegmentLastOf(RtSegment *first);
RI_API RtSegmentLoop *RiFacetSegmentLoopListCopy(RtSegmentLoop *list, RtNat32 flags, RtFacetSegmentDataMap map);
RI_API void RiFacetSegmentLoopListBounds(RtSegmentLoop *list, RtDouble *uMin, RtDouble *uMax, RtDouble *vMin,
                                         RtDouble *vMax);
RI_API void RiFacetSegmentLoopListScale(RtSegmentLoop *list, RtDouble su, RtDouble sv);
RI_API RtDouble RiFacetSegmentAngle(const RtSegment *a, const RtSegment *b, const RtSegment *c);
RI_API RtInt32 RiFacetSegmentIsLeftTurn(const RtSegment *a, const RtSegment *b, const RtSegment *c);
RI_API RtSegmentLoop *RiFacetSegmentLoopListTake(RtSegmentLoop **holder, RtNat32 mask);
RI_API RtSegmentLoop *RiFacetSegmentLoopListJoinHoles(RtSegmentLoop *list);

// The loop builder: one loop open at a time per faceter state.
RI_API RtStatus RiFacetLoopBegin(void);
RI_API RtSegment *RiFacetLoopAddPoint(const RtDouble *point, void *data);
RI_API RtSegment *RiFacetLoopAddPointClosing(const RtDouble *point, void *data);
RI_API RtSegment *RiFacetLoopPutPoint(const RtDouble *point, void *data);
RI_API RtSegmentLoop *RiFacetLoopEnd(RtNat32 flags, RtSegmentLoop *list);

RI_EXTERN_C_END

#endif
