// stub_noisespaces.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shNoiseSpacesStart(RtShadingState *) { return 0; }
RtStatus shNoiseSpacesUpdate(RtShadingState *) { return 0; }
RtStatus shNoiseSpacesTerminate(RtShadingState *) { return 0; }
RtStatus shNoiseSpacesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shNoiseSpacesFree(RtShadingState *) { return 0; }
RtStatus shNoiseSpacesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shNoiseSpacesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shNoiseSpacesFunctions[] = {{0, nullptr}};
const vmstub::Binding shNoiseSpacesNames[] = {{nullptr, nullptr}};

// Minimal noise (a constant) and texture spaces (absent) until the part lands.
#include "quarn/rinoise.h"
#include "quarn/ritexspace2d.h"
RtDouble RiNoise1(RtDouble) { return 0.5; }
RtDouble RiNoise2(RtDouble, RtDouble) { return 0.5; }
RtDouble RiNoise3(const RtDouble *) { return 0.5; }
RtDouble RiTurbulence1(RtDouble, RtInt32) { return 0; }
RtDouble RiTurbulence2(RtDouble, RtDouble, RtInt32) { return 0; }
RtDouble RiTurbulence3(const RtDouble *, RtInt32) { return 0; }
RtTextureSpace2D *RiTextureSpace2DCreate(void) { return nullptr; }
RtStatus RiTextureSpace2DDestroy(RtTextureSpace2D *) { return 0; }
RtStatus RiTextureSpace2DTransform(RtTextureSpace2D *, RtDouble *, RtDouble *, RtInt32 *tile, RtDouble *, RtDouble *,
                                   RtDouble *, RtDouble *) {
    if (tile) *tile = 0;
    return 2;
}
// Minimal argument query for the wood planks until the part lands.
RtStatus RiTextureSpace2DGetArg(RtTextureSpace2D *, RtInt32, RtData *) { return 16; }
