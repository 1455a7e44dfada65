// geopsint.h - what the parts of the geometry-operators module share: the
// module record with the control values, the interrupt poll and progress
// report, and the start, purge and terminate hooks of each area.
#ifndef QUARN_RIGEOPS_GEOPSINT_H
#define QUARN_RIGEOPS_GEOPSINT_H

#include "quarn/rigeops.h"
#include "quarn/risystem.h"

// The module's private record (null while the module is not started). The
// areas keep their own free lists and scratch in their own files.
struct GeometryOperatorsState {
    // Control values.
    RtNat32 interruptInterval = 20;        // 0x160001 (0 is stored as 1)
    RtBoolean selfIntersect = 0;           // 0x160002
    RtBoolean cutBoth = 0;                 // 0x160003
    RtDouble relativeTolerance = 1e-5;     // 0x160005
    RtDouble snapFraction = 0.005;         // 0x160006
    RtDouble snapComplement = 0.995;       //   1 - snapFraction
    RtDouble minAngle = 0.5 * 0.017453292519943295; // 0x160007, radians
    RtDouble minAngleSine = 0.008726535498373935;   //   its sine
    RtBoolean stripFast = 0;               // 0x160008
    RtBoolean stitch = 1;                  // 0x160009
    RtNat32 imprint = 0;                   // 0x16000A
    RtNat32 fastEarLimit = 150;            // 0x16000B
    RtDouble minSegmentLength = 0.0;       // 0x16000C
    RtBoolean segmentsOnly = 0;            // 0x16000D
    RtNat32 stripOptions = 13;             // 0x16000E
    RtNat32 progressInterval = 100;        // 0x160010
    RtDouble coplanarCosine = 0.9950041652780258; // 0x160011, kept as cos
    // The current driver's interrupt check and the kernel status word.
    RtFunc interruptCheck = nullptr;
    RtNat32 *statusWord = nullptr;
    RtNat32 processNumber = 1;
};

// The module record; null while the module is not started.
GeometryOperatorsState *geopsState();

// Polls the cached driver interrupt check: on a non-zero answer sets 0x40 in
// the kernel status word and answers 64; otherwise 0.
RtStatus RiGeopsCheckInterrupt();
// Reports a percentage under progress id (process << 8) | 0x160005.
void RiGeopsReportProgress(RtDouble percent);

// The callback handler (ids 0x160400 to 0x16042A; gets only).
RtStatus geopsCallBack(RtInt32 mode, RtControlId id, RtFunc *function);
// Binds the module's public functions to their names in the bytecode
// machine's native registry; nothing when they are bound already.
RtStatus RiGeopsVMRegister();

// ---- Area hooks, called by the module frame ----
// Segment loops, ear corners and the segment workspace (start steps 2-3 and
// the workspace's context registration).
RtStatus geopsSegmentsStart();
RtStatus geopsSegmentsPurge();
RtStatus geopsSegmentsTerminate();
// Meshing callbacks (start step 7), meshing refinements (step 8) and the
// mesh topology (step 9).
RtStatus geopsCallBacksStart();
RtStatus geopsCallBacksTerminate();
RtStatus geopsRefinementStart();
RtStatus geopsRefinementTerminate();
RtStatus geopsTopologyStart();
RtStatus geopsTopologyTerminate();
// Control 0x16000F: the meshing refinement used instead of the module
// default (reference-counted replace; null clears it).
RtStatus geopsRefinementSetOverride(void *refinement);
void *geopsRefinementGetOverride();
// Execute 0x160001: triangulation of the current primitive list.
RtStatus geopsExecuteTriangulate();

// Triangle meshes and strips (start step 6; the object-stream and archive
// types are registered from the update handler).
RtStatus geopsStripsStart();
RtStatus geopsStripsUpdate();
RtStatus geopsStripsTerminate();

// Consistent orientation (start step 10).
RtStatus geopsOrientStart();
RtStatus geopsOrientTerminate();

// Intersection: its scratch (start step 1), counter head (step 4), polygon
// property and free lists (step 5); execute 0x160002.
RtStatus geopsIntersectStart();
RtStatus geopsIntersectTerminate();
RtStatus geopsExecuteIntersect();

// Execute 0x160003: duplicate sides of the current list.
RtStatus geopsExecuteDuplicateSides();

#endif
