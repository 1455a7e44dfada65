// stub_tri.cpp - placeholder hooks of segment loops, meshing callbacks,
// refinements and the mesh topology until those areas are built.
#include "rigeops/geopsint.h"

RtStatus geopsSegmentsStart() { return 0; }
RtStatus geopsSegmentsPurge() { return 0; }
RtStatus geopsSegmentsTerminate() { return 0; }
RtStatus geopsCallBacksStart() { return 0; }
RtStatus geopsCallBacksTerminate() { return 0; }
RtStatus geopsRefinementStart() { return 0; }
RtStatus geopsRefinementTerminate() { return 0; }
RtStatus geopsTopologyStart() { return 0; }
RtStatus geopsTopologyTerminate() { return 0; }
RtStatus geopsRefinementSetOverride(void *) { return RI_GEOPS_ERR_ARG; }
void *geopsRefinementGetOverride() { return nullptr; }
RtStatus geopsExecuteTriangulate() { return RI_GEOPS_ERR_ARG; }
