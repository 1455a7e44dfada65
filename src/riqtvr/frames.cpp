// frames.cpp - what both movie kinds do around a frame: the working view
// (a copy of the current view with an upright camera, made current for the
// movie and dropped afterwards) and the rendering of one frame through the
// frame callback, the render style or the renderer.
#include <cmath>

#include "qtvrint.h"
#include "quarn/riitface.h"
#include "quarn/risystem.h"

namespace qtvr {

RtStatus prepareWorkingView() {
    State *s = g;
    s->savedView = RiViewGet();
    s->workView = nullptr;
    RtView copy = s->savedView ? RiViewCopy(s->savedView) : nullptr;
    if (!copy) return 4;
    if (RiViewSet(copy) != 0) {
        RiViewDestroy(copy);
        return 4;
    }
    s->workView = copy;
    RtPoint from, to;
    RtVector up;
    RtEnum projection = RI_VIEW_PERSPECTIVE;
    RtDouble dimension = 0;
    if (RiViewGetPinhole(copy, from, to, up, &projection, &dimension) != 0) return 0;
    // The part of up orthogonal to the viewing direction, of unit length.
    const RtDouble d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const RtDouble dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd > 0) {
        const RtDouble k = (up[0] * d[0] + up[1] * d[1] + up[2] * d[2]) / dd;
        for (int i = 0; i < 3; ++i) up[i] -= k * d[i];
    }
    const RtDouble n = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (n > 0)
        for (int i = 0; i < 3; ++i) up[i] /= n;
    RiViewSetPinhole(copy, from, to, up, projection, dimension);
    return 0;
}

void restoreView() {
    State *s = g;
    if (s->savedView && s->workView) RiViewSet(s->savedView);
    if (s->workView) RiViewDestroy(s->workView);
    s->savedView = s->workView = nullptr;
}

RtStatus renderFrame(RtImage *image, RtNat32 frame, RtNat32 count) {
    const State *s = g;
    if (s->frameCallback) return s->frameCallback(image, frame, count);
    if (s->renderStyle) return RiRenderStyleExecute(s->renderStyle);
    return RiExecute(s->renderer);
}

} // namespace qtvr
