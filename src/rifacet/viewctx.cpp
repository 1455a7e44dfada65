// viewctx.cpp - the view captured for one faceting call: visibility of a
// box, facing of a point towards the eye, and distances on the screen in
// pixels, all from the current view's evaluated parameters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"

namespace {

// Captures the evaluated parameters of the current view in a context and answers geometric
// questions against that copy, without asking the view again. RiFacetViewContextUpdate has to run
// before the queries, because it fills the eye, direction, matrix, resolution and near limit they
// read. Box tests send eight corners through RiFacetViewProject, and the distance function takes
// homogeneous points of the kind that projection yields. The facing test in perspective also
// writes to the context, since it stores the line of sight it has just computed.
constexpr double MIN_ANGLE = 1.7453e-05;
constexpr double MAX_PERSPECTIVE_ANGLE = 3.124139361;
constexpr double FACING_EPS = 2.5e-7;

RtStatus readDoubles(RtNat32 number, double *out, int count) {
    RtData d;
    std::memset(&d, 0, sizeof d);
    RtStatus st = RiViewParamGet(number, &d);
    // When the parameter cannot be read, out keeps its earlier contents and the caller learns of
    // it from the status.
    if (st == 0 && d.u.ptr) std::memcpy(out, d.u.ptr, sizeof(double) * count);
    return st;
}

// The eight corners of bounds (x min, x max, y min, y max, z min, z max)
// projected, and their visibility class.
RtNat32 classify(RtFacetViewContext *c, const double b[6]) {
    RtHPoint corners[8];
    bool behind = false;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose min or max on x, y and z: i = 5 takes b[1], b[2] and b[5],
        // that is x max, y min, z max.
        double P[3] = {b[(i & 1)], b[2 + ((i >> 1) & 1)], b[4 + ((i >> 2) & 1)]};
        if (!RiFacetViewProject(c, P, corners[i])) behind = true;
    }
    switch (RiViewClassifyScreenPoints(8, corners)) {
    case 0: return RI_FACET_BOX_OUTSIDE;
    case 2: return RI_FACET_BOX_INSIDE;
    // A corner at or behind the near limit changes the answer just for boxes that are neither
    // wholly in nor wholly out, and just in perspective.
    default: return (c->perspective && behind) ? RI_FACET_BOX_NEAR : RI_FACET_BOX_PARTLY;
    }
}

} // namespace

extern "C" {

RtStatus RiFacetViewStart(void) {
    RtFacetState *s = RiFacetState();
    // A second start without a stop between is refused, so faceting calls cannot nest on this
    // flag.
    if (!s || s->view.started) return RI_FACET_REFUSED;
    s->view.started = 1;
    return 0;
}

RtStatus RiFacetViewPurge(void) {
    RtFacetState *s = RiFacetState();
    return (!s || !s->view.started) ? RI_FACET_REFUSED : 0;
}

RtStatus RiFacetViewStop(void) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->view.started) return RI_FACET_REFUSED;
    s->view.started = 0;
    return 0;
}

RtStatus RiFacetViewContextUpdate(RtFacetViewContext *c, RtTransform *transform, const RtDouble *bounds) {
    if (!c) return RI_FACET_REFUSED;
    c->state = 0;
    // The view is evaluated before the reads below, which fetch its results. Statuses are ORed
    // together, so one failure does not stop the later reads.
    RtStatus st = RiViewEvaluate(RiViewGet());
    st |= readDoubles(4, c->eye, 3);
    st |= readDoubles(19, c->direction, 3);
    RtData d;
    std::memset(&d, 0, sizeof d);
    RtStatus pst = RiViewParamGet(11, &d);
    st |= pst;
    c->perspective = (pst == 0 && d.u.ptr && *static_cast<RtEnum *>(d.u.ptr) == RI_VIEW_PERSPECTIVE) ? 1 : 0;
    st |= readDoubles(24, &c->angle, 1);
    st |= readDoubles(6, &c->screen[0][0], 16);
    st |= readDoubles(20, &c->nearDist, 1);
    st |= readDoubles(21, &c->farDist, 1);
    std::memset(&d, 0, sizeof d);
    pst = RiViewParamGet(12, &d);
    st |= pst;
    if (pst == 0 && d.u.ptr) {
        const RtNat32 *res = static_cast<const RtNat32 *>(d.u.ptr);
        c->xRes = res[0];
        c->yRes = res[1];
    }
    if (c->angle < MIN_ANGLE) c->angle = MIN_ANGLE;
    if (c->perspective) {
        // A tenth of the near distance, but at most 0.001: a near distance of 1 gives 0.001, one
        // of 0.005 gives 0.0005.
        c->nearLimit = std::min(0.1 * c->nearDist, 0.001);
        if (c->angle > MAX_PERSPECTIVE_ANGLE) c->angle = MAX_PERSPECTIVE_ANGLE;
    } else {
        // Without perspective no point counts as behind the eye, so the limit is set far below any
        // ordinary w.
        c->nearLimit = -1e20;
    }
    // Negative means that depth is left out of screen distances. It stays so when no bounds are
    // given or the box turns out to be outside.
    c->depthScale = -1.0;
    if (!bounds) {
        c->state |= RI_FACET_BOX_INSIDE;
        return st;
    }
    RtBounds world;
    if (transform) {
        RtBounds local;
        std::memcpy(local, bounds, sizeof local);
        st |= RiTransformBounds(world, local, transform);
    } else {
        std::memcpy(world, bounds, sizeof world);
    }
    c->state |= classify(c, world);
    // The mean of the two resolutions, so 640 by 480 gives 560.
    if ((c->state & 0x3u) != RI_FACET_BOX_OUTSIDE) c->depthScale = (c->xRes + c->yRes) / 2.0;
    return st;
}

RtNat32 RiFacetViewClassifyBox(RtFacetViewContext *c, const RtDouble *bounds) {
    if (!c || !bounds) return RI_FACET_BOX_OUTSIDE;
    return classify(c, bounds);
}

RtInt32 RiFacetViewProject(RtFacetViewContext *c, const RtDouble P[3], RtDouble out[4]) {
    const RtMatrix &m = c->screen;
    // P is a row vector with an implied fourth component of 1, hence the bare m[3][j]. No division
    // by out[3] happens here.
    for (int j = 0; j < 4; ++j) out[j] = P[0] * m[0][j] + P[1] * m[1][j] + P[2] * m[2][j] + m[3][j];
    return out[3] > c->nearLimit ? 1 : 0;
}

RtNat32 RiFacetViewClassifyPoint(RtFacetViewContext *c, const RtDouble P[3], const RtDouble N[3], RtDouble *dot) {
    if (c->perspective) {
        double d[3] = {P[0] - c->eye[0], P[1] - c->eye[1], P[2] - c->eye[2]};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A point exactly at the eye has no line of sight, so the direction from before is kept.
        if (l > 0)
            for (int i = 0; i < 3; ++i) c->direction[i] = d[i] / l;
    }
    const double *d = c->direction;
    double x = d[0] * N[0] + d[1] * N[1] + d[2] * N[2];
    if (dot) *dot = x;
    // The direction runs from the eye to the point, so a positive product means the normal points
    // away. N is not normalised here, so the tolerance scales with its length.
    if (x > FACING_EPS) return RI_FACET_FACING_AWAY;
    if (x < -FACING_EPS) return RI_FACET_FACING_EYE;
    return RI_FACET_FACING_EDGE;
}

RtNat32 RiFacetViewClassifyPointOnly(RtFacetViewContext *c, const RtDouble P[3], const RtDouble N[3]) {
    return RiFacetViewClassifyPoint(c, P, N, nullptr);
}

RtDouble RiFacetViewScreenDistance2(RtFacetViewContext *c, const RtDouble p1[4], const RtDouble p2[4]) {
    const double x1 = c->xRes * p1[0] / p1[3], y1 = c->yRes * p1[1] / p1[3];
    const double x2 = c->xRes * p2[0] / p2[3], y2 = c->yRes * p2[1] / p2[3];
    // Attenuates distances off the screen by the nearer point: below one screen unit the divisor
    // is 1, and with both points at 2.5 units it is 3.
    const double ax = std::floor(std::min(std::fabs(x1), std::fabs(x2)) / c->xRes) + 1.0;
    const double ay = std::floor(std::min(std::fabs(y1), std::fabs(y2)) / c->yRes) + 1.0;
    const double dx = x1 - x2, dy = y1 - y2;
    double depth = 0.0;
    // Depth counts once its scale is known (a box was found in view). Until
    // then (-1 after a reset or an update without bounds) the depth's
    // attenuation would come out 0 or negative and every distance infinite
    // (or not a number), so that refinement would run to its deepest level.
    if (c->depthScale > 0.0) {
        const double z1 = c->depthScale * p1[2] / p1[3], z2 = c->depthScale * p2[2] / p2[3];
        const double az = std::floor(std::min(std::fabs(z1), std::fabs(z2)) / c->depthScale) + 1.0;
        const double dz = z1 - z2;
        depth = dz * dz / (az * az);
    }
    return depth + dy * dy / (ay * ay) + dx * dx / (ax * ax);
}

RtFacetViewContext *RiFacetViewSetDepthScale(RtFacetViewContext *c) {
    if (c) c->depthScale = (c->xRes + c->yRes) / 2.0;
    return c;
}

RtStatus RiFacetViewContextReset(RtFacetViewContext *c) {
    if (c) c->depthScale = -1.0;
    return 0;
}

} // extern "C"
