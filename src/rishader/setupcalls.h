/*
 * setupcalls.h - the functions of the module's other parts that the set-up,
 * evaluation, baking and shade-context sources call, declared as their
 * owners publish them, and the shade-context part's own start and end.
 */
#ifndef QUARN_SH_SETUPCALLS_H
#define QUARN_SH_SETUPCALLS_H

#include "quarn/rishader.h"
#include "quarn/risysref.h"

struct RtShadingState;


/* The shade contexts' free lists, made at module start and destroyed at its end. */
RtStatus shShadeContextStart(RtShadingState *s);
RtStatus shShadeContextTerminate(RtShadingState *s);

#endif
