// stub_textures.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shTexturesStart(RtShadingState *) { return 0; }
RtStatus shTexturesUpdate(RtShadingState *) { return 0; }
RtStatus shTexturesTerminate(RtShadingState *) { return 0; }
RtStatus shTexturesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shTexturesFree(RtShadingState *) { return 0; }
RtStatus shTexturesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shTexturesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shTexturesFunctions[] = {{0, nullptr}};
const vmstub::Binding shTexturesNames[] = {{nullptr, nullptr}};

// Minimal texture filter selection until the textures part lands: the
// anti-aliasing state's filter slots stay as they are.
extern "C" RtStatus RiTextureFiltersInstall(void) { return 0; }
