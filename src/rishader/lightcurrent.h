// The shading state's current light list as it stands, the default light
// list included (RiLightListGet answers null while the default list is
// current, and RiLightListSet with null leaves no list at all): what a
// caller saves to put back exactly the list it found.
#ifndef QUARN_LIGHTCURRENT_H
#define QUARN_LIGHTCURRENT_H

#include "quarn/ribase.h"

struct RtGenericReference;

#pragma GCC visibility push(default)
RtGenericReference *riLightListCurrent(void);
#pragma GCC visibility pop

#endif
