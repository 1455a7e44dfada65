// stub_simp.cpp - placeholder hook of duplicate sides until that area is
// built.
#include "rigeops/geopsint.h"

RtStatus geopsExecuteDuplicateSides() { return RI_GEOPS_ERR_ARG; }
