// stub_orient.cpp - placeholder hooks of consistent orientation until that
// area is built.
#include "rigeops/geopsint.h"

RtStatus geopsOrientStart() { return 0; }
RtStatus geopsOrientTerminate() { return 0; }
