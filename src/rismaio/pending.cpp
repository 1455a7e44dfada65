// pending.cpp - weak stand-ins for the archive tags that later modules own:
// the shader and view tags. Each answers "not available" (the tag is left out
// of the tag table) until its strong definition is linked in.
#include "rismaio/smaint.h"

#define WEAK __attribute__((weak))

extern "C" {

WEAK RcTagIntBase *smaNewShaderTag(RtNat32) { return nullptr; }
WEAK RcTagIntBase *smaNewViewTag(RtNat32) { return nullptr; }

} // extern "C"
