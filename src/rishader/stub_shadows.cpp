// stub_shadows.cpp - placeholder of the part until its sources land: the
// part's steps do nothing and it publishes no functions or names.
#include "rishader/shadint.h"

// Treats light samples as unshadowed. The soft evaluation gives full visibility, the hard and both
// transparent ones forward to it, and the approximation writes the same answer itself. Creating
// and destroying shadows succeed without effect, shadow maps are reported as not valid, and the
// control calls return SH_NOT_MINE.
RtStatus shShadowsStart(RtShadingState *) { return 0; }
RtStatus shShadowsUpdate(RtShadingState *) { return 0; }
RtStatus shShadowsTerminate(RtShadingState *) { return 0; }
RtStatus shShadowsCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shShadowsFree(RtShadingState *) { return 0; }
RtStatus shShadowsControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shShadowsControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
const ShFunction shShadowsFunctions[] = {{0, nullptr}};
const vmstub::Binding shShadowsNames[] = {{nullptr, nullptr}};

void shShadowJitterReset(RtShadingState *) {}
// The status is 0 even though the map is not valid; the answer lies in the output alone.
RtStatus RiLightShadowMapGetValid(RtShadowMap *, RtInt32 *valid) {
    if (valid) *valid = 0;
    return 0;
}
RtStatus RiLightCreateShadow(RtShader *) { return 0; }
RtStatus RiLightDestroyShadow(RtShader *) { return 0; }
// Light and context are not read, and either output may be null. A change here reaches the three
// variants that forward to it.
RtStatus RiLightEvaluateSoftShadow(RtLight *, RtLightContext *, RtLightSample *s, RtInt32 *visible) {
    if (s) s->visibility = 1.0;
    if (visible) *visible = 1;
    return 0;
}
RtStatus RiLightEvaluateHardShadow(RtLight *l, RtLightContext *c, RtLightSample *s, RtInt32 *v) {
    return RiLightEvaluateSoftShadow(l, c, s, v);
}
RtStatus RiLightEvaluateTransparentSoftShadow(RtLight *l, RtLightContext *c, RtLightSample *s, RtInt32 *v) {
    return RiLightEvaluateSoftShadow(l, c, s, v);
}
RtStatus RiLightEvaluateTransparentHardShadow(RtLight *l, RtLightContext *c, RtLightSample *s, RtInt32 *v) {
    return RiLightEvaluateSoftShadow(l, c, s, v);
}
// Written out instead of forwarded because it has a mode to report as well.
RtStatus RiLightApproximateHardShadow(RtLight *, RtLightContext *, RtLightSample *s, RtInt32 *visible, RtInt32 *mode) {
    if (s) s->visibility = 1.0;
    if (visible) *visible = 1;
    if (mode) *mode = 3;
    return 0;
}
