// stub_strips.cpp - placeholder hooks of triangle meshes and strips until
// that area is built.
#include "rigeops/geopsint.h"

RtStatus geopsStripsStart() { return 0; }
RtStatus geopsStripsUpdate() { return 0; }
RtStatus geopsStripsTerminate() { return 0; }
