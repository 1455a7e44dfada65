// segint.h - the ear clipper's corner record and the entry the primitive
// triangulation uses (internal to the geometry-operators module).
#ifndef QUARN_RIGEOPS_SEGINT_H
#define QUARN_RIGEOPS_SEGINT_H

#include "quarn/rigeops.h"

// One corner of a ring being clipped: corner k stands for the triangle
// (k, k.next, k.next.next), that is for the ring's corner at k.next.
struct RtEarCorner {
    RtDouble area2;          // doubled area of the triangle
    RtDouble quality;        // 2r/R: 1 equilateral, 0 degenerate
    RtDouble cx, cy;         // circumcentre
    RtDouble radius, radius2;
    RtInt32 convexity;       // +1 left turn, -1 right turn or fold, 0 straight
    RtEarCorner *next, *prev;
    RtSegment *segment;
    RtSegment *alias;        // segment whose datum replaces k's own, or null
    RtNat32 flags;           // 8 valid ear, 0x10 bridge corner
};

// Receives each triangle of an internal clipping with the caller's datum.
typedef RtStatus (*EarTriangleFunc)(void *user, void *data0, void *data1, void *data2);

// Clips the ring that starts at first. strict: every crossing of a
// diagonal invalidates it (public loops); otherwise crossings at shared
// ends are tolerated (primitive triangulation). Triangles go to internal
// (with user) when given, else to triangle. *incomplete (when given) is set
// when the ring had corners left that no ear could take. Answers 0,
// 0x40000006 when corners cannot be had, 0x40000012 when not started.
RtStatus geopsEarClip(RtSegment *first, RtInt32 strict, RtSegmentTriangleFunc triangle, EarTriangleFunc internal,
                      void *user, RtSegmentBridgeFunc bridge, RtBoolean *incomplete);

#endif
