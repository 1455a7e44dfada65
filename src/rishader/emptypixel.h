// Whether an empty-pixel shade on this thread would only reset the shading
// globals and clear the colours: the renderers that shade a run of empty
// pixels one after another, with nothing else touching the globals between
// them, then know that every shade of the run after the first leaves the
// globals as the first one did and answers the same colour.
#ifndef QUARN_EMPTYPIXEL_H
#define QUARN_EMPTYPIXEL_H

#include "quarn/ribase.h"

// True when RiEmptyPixelShade(flags) resets the globals first and runs no
// shader, takes no eye ray and chooses no dispatcher: the flags hold the
// reset and not the choice, the state's method is the module's own and its
// dispatcher the clearing one, and no eye ray is asked for.
RI_API bool riEmptyPixelOnlyClears(RtBitfield flags);

#endif
