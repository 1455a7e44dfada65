// names.cpp - the view module's public functions by name in the bytecode
// machine's native registry ("RiEntryView" first: it is the probe that
// keeps the list from being registered twice).
#include "quarn/riview.h"
#include "risystem/vmstub.h"
#include "riview/viewint.h"

namespace {

// "RiViewDebug" and the general-clipping names stand for a function that
// does nothing.
RtStatus doNothing() { return 0; }

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntryView), B(RiPathBegin), B(RiPathEnd), B(RiPathPoint3), B(RiPathPoint4), B(RiPolygonClip),
    B(RiPrimitiveProject), B(RiPrimitiveProjectAndClip), B(RiViewAutoClipping), B(RiViewClassifyScreenPoints),
    B(RiViewCompare), B(RiViewCopy), B(RiViewCreate), {"RiViewDebug", vmstub::Marshal<doNothing>::stub},
    B(RiViewDestroy), B(RiViewEvaluate), B(RiViewFit), B(RiViewGet), B(RiViewGetBoundsClipping),
    B(RiViewGetClipping), B(RiViewGetGeneral), {"RiViewGetGeneralClipping", vmstub::Marshal<doNothing>::stub},
    B(RiViewGetInterface), B(RiViewGetMatrices), B(RiViewGetOpenGLMatrices), B(RiViewGetOpenGLViewingVolume),
    B(RiViewGetParameter), B(RiViewGetPinhole), B(RiViewGetResolution), B(RiViewGetShutterInterval),
    B(RiViewGetSubImage), B(RiViewGetType), B(RiViewGetViewport), B(RiViewMove), B(RiViewOrbit), B(RiViewPan),
    B(RiViewParamGet), B(RiViewPop), B(RiViewProjectBoundsToImage), B(RiViewProjectImageToWorld),
    B(RiViewProjectScreenToImage), B(RiViewProjectScreenToWorld), B(RiViewProjectWorldToImage),
    B(RiViewProjectWorldToScreen), B(RiViewPush), B(RiViewRoll), B(RiViewScaleImage), B(RiViewSet),
    B(RiViewSetClipping), B(RiViewSetGeneral), {"RiViewSetGeneralClipping", vmstub::Marshal<doNothing>::stub},
    B(RiViewSetInterface), B(RiViewSetMatrices), B(RiViewSetOpenGLMatrices), B(RiViewSetOpenGLViewingVolume),
    B(RiViewSetPinhole), B(RiViewSetProjection), B(RiViewSetResolution), B(RiViewSetShutterInterval),
    B(RiViewSetSubImage), B(RiViewSetViewUp), B(RiViewSetViewport), B(RiViewSize), B(RiViewTrack),
    B(RiViewUpTrack), B(RiViewWalk), B(RiViewZoom),
};
#undef B
static_assert(sizeof NAMES / sizeof NAMES[0] == 67, "67 names are bound");

} // namespace

extern "C" RtStatus RiViewVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
