// trimresolve.h - the second cleaning of repaired trimming loops and the
// dropping of single-point pieces outside the region (trimresolve.cpp).
// Internal to the faceter module.
#ifndef QUARN_RIFACET_TRIMRESOLVE_H
#define QUARN_RIFACET_TRIMRESOLVE_H

#include "rifacet/trimloops.h"

RI_EXTERN_C_BEGIN

// Cleans each loop marked repaired (0x4) again from a deep copy, keeping a
// point on the segment between its neighbours only when it lies on the
// region's side: with listFlag 0 of the loop's own cleaned copy (the
// parallel entry of copies: inside an outer copy 0x48, outside a hole),
// else inside the copies list by parity of its closed, non-degenerate
// loops. *resolved gets one loop per loop: the new one, or a shallow copy
// when the second cleaning changed nothing (the loop then loses its mark).
// 1 when something changed.
RI_API RtInt32 RiFacetLoopsResolve(RtSegmentLoop *loops, RtSegmentLoop *copies, RtInt32 listFlag,
                                   RtSegmentLoop **resolved);
// Releases the working list's single-point and degenerate loops; when the
// loops run reversed (reversed 1), drops every single-point piece whose
// point lies inside an odd number of the remaining closed loops and marks
// the loop of loops it came from discarded (0x2).
RI_API void RiFacetLoopsDropPieces(RtSegmentLoop *loops, RtSegmentLoop **pieces, RtSegmentLoop **working,
                                   RtInt32 reversed);
// The second cleaning inside the preparation: replaces the prepared loop
// *copy of a repaired input loop by the resolved one (against working when
// given, for an open loop; against *copy otherwise).
RI_API void RiFacetLoopResolvePrepared(RtSegmentLoop *input, RtSegmentLoop **copy, RtSegmentLoop *working);

RI_EXTERN_C_END

#endif
