// stub_isect.cpp - placeholder hooks of the intersection until that area is
// built.
#include "rigeops/geopsint.h"

RtStatus geopsIntersectStart() { return 0; }
RtStatus geopsIntersectTerminate() { return 0; }
RtStatus geopsExecuteIntersect() { return RI_GEOPS_ERR_ARG; }
