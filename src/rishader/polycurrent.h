// Whether a polygon's set-up on this thread would find it set up already and
// do nothing: the renderers that shade many samples of one polygon one after
// another then pass the set-up's call over.
#ifndef QUARN_POLYCURRENT_H
#define QUARN_POLYCURRENT_H

#include "quarn/rishader.h"

// True when RiShadingInitialisePolygon(prim, poly) on the calling thread
// would change nothing and signal no handler: the thread's state has the
// globals g, the set-up is the module's own, the globals hold prim (not
// null) and poly as current with the primitive's tag (not 0) read from the
// contents its tag offset was found for, and no handler listens to the
// polygon event. False when the call might do anything more (the call then
// decides).
bool riPolygonSetUpCurrent(const RtShadingGlobals *g, RtPrim *prim, void *poly);

#endif
