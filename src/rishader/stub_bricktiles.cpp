// stub_bricktiles.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

RtStatus shBrickTilesStart(RtShadingState *) { return 0; }
RtStatus shBrickTilesUpdate(RtShadingState *) { return 0; }
RtStatus shBrickTilesTerminate(RtShadingState *) { return 0; }
RtStatus shBrickTilesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shBrickTilesFree(RtShadingState *) { return 0; }
RtStatus shBrickTilesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shBrickTilesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shBrickTilesFunctions[] = {{0, nullptr}};
const vmstub::Binding shBrickTilesNames[] = {{nullptr, nullptr}};

// The tile and brick kinds have no data until the part lands.
#include "quarn/ripattern.h"
namespace {
void *noData() { return nullptr; }
RtStatus refuse(void *) { return RI_PATTERN_REFUSED; }
}
const RtPatternMethods RiPatternTilesMethods = {noData, refuse, nullptr, refuse, nullptr, nullptr, nullptr, nullptr};
const RtPatternMethods RiPatternBricksMethods = {noData, refuse, nullptr, refuse, nullptr, nullptr, nullptr, nullptr};
