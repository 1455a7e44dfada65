/*
 * rcexint.h - helpers the application model's sources share (not
 * exported).
 */
#ifndef QUARN_RCEXINT_H
#define QUARN_RCEXINT_H

#include "quarn/rigeom.h"
#include "quarn/risesman.h"

// Cancels the running render through the application object, when there is
// one, and waits until the render thread is idle.
void RcExCancelRender();

// The session's list edit (session action 0xC08007), which takes its
// operation bits, the geometry id to give the changed geometry (0 a new
// one) and the primitive reference list as one record. The session takes
// the list when the edit succeeds.
RtStatus RcExEditSessionLists(RtEntity *session, RtNat32 operation, RtNat32 geometryId, RtGeomReference *list);

// The primitive's box (x min, x max, y min, y max, z min, z max), moved by
// its transform when it has one; false when the primitive has none.
bool RcExPrimitiveBox(RtPrim *prim, double box[6]);

#endif
