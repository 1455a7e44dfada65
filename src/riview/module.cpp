// The view module's entry (module 9): start and end, controls, the callback
// table, numbered parameter access, comparison of views, camera motions and
// clipped paths.
#include <cmath>
#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/modentry.h"
#include "riview/viewint.h"

using namespace vmath;

namespace {

// Turns, moves and fits a view's camera, reads and compares view data, clips path segments and
// hands out the module's functions by id. Camera calls such as RiViewOrbit and RiViewFit share one
// path: motionBegin copies the evaluated camera into a Motion, the call changes that copy, and
// motionEnd writes it back, then refits the clipping and runs the execute id as asked. The module
// state steers this through its controls and also carries the previous point between path calls,
// which must run begin, points, end. Callers can reach the functions through RiEntryView, whose
// description holds callBack and its id table.
constexpr double DEG = 0.017453292519943295;

// ---- Parameter access ---------------------------------------------------------------

RtStatus parameterOf(RtViewData *d, RtNat32 number, RtData *out) {
    RtViewScreen *sc = d->screen;
    RtViewFrame *fa = d->frameAlias, *fr = d->frame;
    RtType t = RI_TYPE_FLOAT;
    void *p = nullptr;
    switch (number) {
    case 1: p = &sc->x0; break;
    case 3: p = &fa->aspect; break;
    case 4: p = fa->eye; break;
    case 6: case 31: t = RI_TYPE_DOUBLE, p = sc->worldToScreen; break;
    case 9: t = RI_TYPE_NAT32, p = sc->pixel; break;
    case 11: t = RI_TYPE_ENUM, p = &sc->projection; break;
    case 12: t = RI_TYPE_NAT32, p = &sc->width; break;
    case 14: p = fa->xEdge; break;
    case 15: p = fa->origin; break;
    case 16: p = fa->right; break;
    case 17: p = fa->target; break;
    case 18: p = fa->up; break;
    case 19: p = fa->direction; break;
    case 20: p = &fa->nearDistance; break;
    case 21: p = &fa->farDistance; break;
    // The pointer is the view data itself, so a reader taking a 32-bit number gets whatever field
    // stands first in RtViewData; keep that field in place.
    case 22: t = RI_TYPE_NAT32, p = d; break;
    case 23: p = fa->vpn; break;
    case 24: p = &fa->dimension; break;
    case 25: p = &fa->anglePerPixel; break;
    case 26: p = &fa->tanAnglePerPixel; break;
    case 27: t = RI_TYPE_DOUBLE, p = fr->origin; break;
    case 28: t = RI_TYPE_DOUBLE, p = fr->xEdge; break;
    case 29: t = RI_TYPE_DOUBLE, p = fr->right; break;
    case 30: t = RI_TYPE_DOUBLE, p = &sc->shutter; break;
    case 32: t = RI_TYPE_DOUBLE, p = sc->screenToWorld; break;
    case 33: p = &fa->screenSize; break;
    case 34: p = &fa->screenDistance; break;
    case 35: t = RI_TYPE_DOUBLE, p = &fr->aspect; break;
    case 36: t = RI_TYPE_DOUBLE, p = fr->eye; break;
    case 37: t = RI_TYPE_DOUBLE, p = fr->target; break;
    case 38: t = RI_TYPE_DOUBLE, p = fr->up; break;
    case 39: t = RI_TYPE_DOUBLE, p = fr->direction; break;
    case 40: t = RI_TYPE_DOUBLE, p = &fr->nearDistance; break;
    case 41: t = RI_TYPE_DOUBLE, p = &fr->farDistance; break;
    case 42: t = RI_TYPE_DOUBLE, p = fr->vpn; break;
    case 43: t = RI_TYPE_DOUBLE, p = &fr->dimension; break;
    case 44: t = RI_TYPE_DOUBLE, p = &fr->anglePerPixel; break;
    case 45: t = RI_TYPE_DOUBLE, p = &fr->tanAnglePerPixel; break;
    case 47: t = RI_TYPE_DOUBLE, p = &fr->screenSize; break;
    case 48: t = RI_TYPE_DOUBLE, p = &fr->screenDistance; break;
    default: break;
    }
    *out = RtData{};
    if (!p) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, 1098, RI_MODULE_VIEW);
        RiDiagnosticNat32(number);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    out->type = t;
    out->u.ptr = p;
    return 0;
}

} // namespace

extern "C" RtStatus RiViewGetParameter(RtView view, RtNat32 number, RtData *out) {
    RtViewData *d = viewLive(view);
    if (!d || !out) return RI_ERR_BAD_ARG;
    return parameterOf(d, number, out);
}

extern "C" RtStatus RiViewParamGet(RtNat32 number, RtData *out) { return RiViewGetParameter(nullptr, number, out); }

// Each of the bits 0 to 25 stands for one item of the two views, and a set bit in the answer means
// that the item differs. With mask 0x6 and views that differ only in the eye (bit 2), the answer
// is 0x4.
extern "C" RtStatus RiViewCompare(RtView va, RtView vb, RtNat32 mask, RtNat32 *differences) {
    RtViewData *a = viewLive(va), *b = viewLive(vb);
    if (!a || !b || !differences) return RI_ERR_BAD_ARG;
    const RtViewScreen &sa = *a->screen, &sb = *b->screen;
    const RtViewFrame &fa = *a->frame, &fb = *b->frame;
    // Compares bytes, so for the items that use it 0.0 and -0.0 count as different, while the
    // items compared with == treat them as equal.
    auto same = [](const void *x, const void *y, size_t n) { return std::memcmp(x, y, n) == 0; };
    auto item = [&](int bit) -> bool {
        switch (bit) {
        case 0: return same(&sa.x0, &sb.x0, 6 * sizeof(double));
        case 1: return fa.aspect == fb.aspect;
        case 2: return same(fa.eye, fb.eye, sizeof fa.eye);
        // Reads two matrices starting at worldToScreen, so RtViewScreen must keep a second matrix
        // directly behind it. Bits 21 and 22 look at the first one alone.
        case 3: return same(sa.worldToScreen, sb.worldToScreen, 2 * sizeof(RtMatrix));
        case 4: return sa.pixel[0] == sb.pixel[0];
        case 5: return sa.projection == sb.projection;
        case 6: return sa.width == sb.width;
        case 7: return same(fa.xEdge, fb.xEdge, sizeof fa.xEdge);
        case 8: return same(fa.origin, fb.origin, sizeof fa.origin);
        case 9: return same(fa.right, fb.right, sizeof fa.right);
        case 10: return same(fa.target, fb.target, sizeof fa.target);
        case 11: return same(fa.up, fb.up, sizeof fa.up);
        case 12: return same(fa.direction, fb.direction, sizeof fa.direction);
        case 13: return fa.nearDistance == fb.nearDistance;
        case 14: return fa.farDistance == fb.farDistance;
        case 15: return a->serial == b->serial;
        case 16: return same(fa.vpn, fb.vpn, sizeof fa.vpn);
        case 17: return fa.dimension == fb.dimension;
        case 18: case 19: return fa.anglePerPixel == fb.anglePerPixel;
        case 20: return sa.shutter == sb.shutter;
        case 21: case 22: return same(sa.worldToScreen, sb.worldToScreen, sizeof(RtMatrix));
        case 23: return fa.screenSize == fb.screenSize;
        case 24: return fa.screenDistance == fb.screenDistance;
        case 25:
            return a->width == b->width && a->height == b->height && a->subImageSet == b->subImageSet &&
                   same(a->subImage, b->subImage, sizeof a->subImage) && a->pixelAspect == b->pixelAspect;
        default: return true;
        }
    };
    // This exact value asks only whether anything differs: all items are candidates, the loop
    // stops at the first difference and the answer is the same single bit. In any other mask the
    // bits from 26 up have no effect.
    if (mask == 0x80000000u) {
        *differences = 0;
        for (int bit = 0; bit < 26; ++bit)
            if (!item(bit)) {
                *differences = 0x80000000u;
                break;
            }
        return 0;
    }
    RtNat32 diff = 0;
    for (int bit = 0; bit < 26; ++bit)
        if ((mask >> bit & 1) && !item(bit)) diff |= 1u << bit;
    *differences = diff;
    return 0;
}

// ---- Camera motions ----------------------------------------------------------------

namespace {

// Working copy of a camera during one motion.
struct Motion {
    RtView view;
    // right and back are filled only when motionBegin gets one of the two flags; with flags 0 they
    // stay uninitialised and must not be read.
    double from[3], to[3], back[3], right[3], up[3], vpn[3], vpr[3];
    RtEnum projection;
    double window;
    // A copy by value, so the old camera's figures stay readable after a setter has changed the
    // view.
    RtViewEvaluation e;
};

constexpr RtNat32 M_HORIZONTAL = 0x40, M_DIRECTION = 0x80;

// Evaluates the view and loads the working copy. M_HORIZONTAL builds right and back around the
// view's up vector, so moves along back stay level; M_DIRECTION builds back and up around the
// sight direction instead, which replaces m.up. Without a flag no axes are made and a sight line
// parallel to up is accepted.
RtStatus motionBegin(Motion &m, RtView view, RtNat32 flags) {
    m.view = view;
    if (RiViewEvaluate(view) != 0) return RI_ERR_BAD_ARG;
    RtViewData *d = viewLive(view);
    if (!d || !d->evaluation) return RI_ERR_BAD_ARG;
    m.e = *d->evaluation;
    copy(m.from, m.e.from), copy(m.to, m.e.to), copy(m.up, m.e.up), copy(m.vpn, m.e.vpn), copy(m.vpr, m.e.vpr);
    if (flags & (M_HORIZONTAL | M_DIRECTION)) {
        cross(m.e.direction, m.e.up, m.right);
        // The cross product vanishes when the sight direction is parallel to up; no right axis
        // exists then, and the motion is refused before anything is written.
        if (normalise(m.right) < 1e-10) return RI_ERR_BAD_ARG;
        if (flags & M_HORIZONTAL) cross(m.right, m.up, m.back);
        else {
            set(m.back, -m.e.direction[0], -m.e.direction[1], -m.e.direction[2]);
            cross(m.right, m.e.direction, m.up);
        }
    }
    // Projection codes as used throughout: 1 is parallel, 2 is perspective.
    m.projection = m.e.perspective ? 2 : 1;
    m.window = m.e.screenSize;
    return 0;
}

// After a motion: with an execute id (control 0x90003) a refit sets the
// clipping from the bounds (the scene's when null) and the id runs; without
// one a refit does so only with control 0x90002 set.
RtStatus motionAfter(RtView view, bool refit, const double *bounds) {
    ViewModuleState *s = viewState();
    if (!s) return 0;
    auto fitClipping = [&]() -> RtStatus {
        RtDouble n = 0, f = 0;
        if (RiViewGetBoundsClipping(view, bounds, &n, &f) != 0) return 0; // no scene: clipping stays
        return RiViewSetClipping(view, n, f);
    };
    // The motion answers its setters' statuses; what the execute id's
    // handlers answer is theirs.
    RtStatus st = 0;
    // The refit comes before the id runs, so its handlers meet the view with its new clipping. An
    // execute id of 0 means none is set.
    if (s->executeId) {
        if (refit) st |= fitClipping();
        RiExecute(s->executeId);
    } else if (refit && s->fitAfterMotion) st |= fitClipping();
    return st;
}

// Writes the motion's camera back as a general view.
RtStatus motionCommit(Motion &m) {
    return RiViewSetGeneral(m.view, m.from, m.to, m.up, m.projection, m.window, m.vpn, m.vpr);
}

// Commits the motion's camera, then refits and runs the execute id as asked.
RtStatus motionEnd(Motion &m, bool refit = false, const double *bounds = nullptr) {
    RtStatus st = motionCommit(m);
    // A camera that could not be written gets neither a refit nor a run of the execute id.
    if (st) return st;
    return motionAfter(m.view, refit, bounds);
}

void rotatePoint(double *p, const RtMatrix r) {
    // mapAffine delivers four homogeneous values; a rotation leaves the fourth at 1, so only the
    // first three are kept.
    double h[4];
    mapAffine(p, r, h);
    copy(p, h);
}
// Uses the upper 3x3 part alone, with the vector as a row, so the rotation centre in the fourth
// row has no effect on directions. Normalising stops rounding from changing the length over
// repeated motions.
void rotateVector(double *v, const RtMatrix r) {
    double h[3];
    for (int j = 0; j < 3; ++j) h[j] = v[0] * r[0][j] + v[1] * r[1][j] + v[2] * r[2][j];
    copy(v, h);
    normalise(v);
}

double angleOf(const double *a, const double *b) {
    double c = dot(a, b) / (length(a) * length(b));
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos gives NaN;
    // the clamp keeps it in range.
    return std::acos(c > 1 ? 1 : c < -1 ? -1 : c);
}

// Turns the camera about a centre: vertically about `right` by -turn, then
// horizontally about `up` by `horizontal` (radians). Moves the eye (orbit)
// or the target (pan).
RtStatus turn(RtView view, double a, double b, bool orbit) {
    // Tested while the angles are still in degrees; they become radians only after motionBegin has
    // succeeded.
    if (std::fabs(a) < 1e-10 && std::fabs(b) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, M_HORIZONTAL);
    if (st) return st;
    a *= DEG, b *= DEG;
    ViewModuleState *st8 = viewState();
    // Bit 2 is control 0x90001, set at module start. With it cleared the result is stored as
    // matrices only, and the limit near the up axis applied further down is not used.
    if (!(st8->motionGeneral & 2)) {
        // Matrix result: the world turns the other way before the camera's matrix.
        RtMatrix r1, r2, t, w2s;
        const double *centre = orbit ? m.to : m.from;
        // The signs are opposite to those of the general branch and the order is reversed, up
        // before right, because r1 times r2 has to be the inverse of the camera's own turn.
        RiMatrixCreateAxisRotation(r1, nullptr, centre, m.up, orbit ? -a : a);
        RiMatrixCreateAxisRotation(r2, nullptr, centre, m.right, orbit ? b : -b);
        RiMatrixMultiply(t, r1, r2);
        RiMatrixMultiply(w2s, t, m.e.worldToScreen);
        st = RiViewSetMatrices(view, w2s, nullptr);
        return st ? st : motionAfter(view, true, nullptr);
    }
    double dir[3];
    sub(m.to, m.from, dir);
    if (orbit) {
        const double back[3] = {-dir[0], -dir[1], -dir[2]};
        // t is the angle between up and the line from target to eye, and t - b is what would be
        // left after the vertical turn. It is held between 0.01 and pi - 0.01, so the sight line
        // never meets up, where motionBegin could find no right axis. With t = 0.5 and b = 0.8, v
        // becomes 0.49 and 0.01 is left.
        const double t = angleOf(back, m.up);
        double v = b;
        if (t - b < 0.01) v = t - 0.01;
        else if (t - b > 3.131592654) v = t - 3.131592654;
        RtMatrix rv, rh, r;
        RiMatrixCreateAxisRotation(rv, nullptr, m.to, m.right, -v);
        RiMatrixCreateAxisRotation(rh, nullptr, m.to, m.up, a);
        RiMatrixMultiply(r, rv, rh);
        rotatePoint(m.from, r);
        rotateVector(m.vpn, r);
        rotateVector(m.vpr, r);
    } else {
        // The same limit as for an orbit, but measured from the sight direction, since here the
        // target swings around a fixed eye.
        const double t = angleOf(dir, m.up);
        double v = b;
        if (t - b < 0.01) v = t - 0.01;
        else if (t - b > 3.131592654) v = t - 3.131592654;
        RtMatrix rv, rh, r;
        RiMatrixCreateAxisRotation(rv, nullptr, m.from, m.right, v);
        RiMatrixCreateAxisRotation(rh, nullptr, m.from, m.up, -a);
        RiMatrixMultiply(r, rv, rh);
        rotatePoint(m.to, r);
        rotateVector(m.vpn, r);
        rotateVector(m.vpr, r);
    }
    // The eye-to-scene depths may have changed with the turn, so a clipping refit is requested.
    return motionEnd(m, true);
}

} // namespace

extern "C" RtStatus RiViewOrbit(RtView view, RtDouble horizontal, RtDouble vertical) {
    return turn(view, horizontal, vertical, true);
}
extern "C" RtStatus RiViewPan(RtView view, RtDouble horizontal, RtDouble vertical) {
    return turn(view, horizontal, vertical, false);
}

// Slides eye and target by the same offset, measured on right, the screen's vertical and the sight
// direction, so the direction of view does not change.
extern "C" RtStatus RiViewTrack(RtView view, RtDouble dx, RtDouble dy, RtDouble dz) {
    if (std::fabs(dx) < 1e-10 && std::fabs(dy) < 1e-10 && std::fabs(dz) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, M_DIRECTION);
    if (st) return st;
    double u[3], off[3];
    cross(m.right, m.e.direction, u);
    for (int i = 0; i < 3; ++i) off[i] = dx * m.right[i] + dy * u[i] + dz * m.e.direction[i];
    addScaled(m.from, off, 1, m.from);
    addScaled(m.to, off, 1, m.to);
    // motionBegin replaced m.up by the vertical at right angles to the sight line. The view's own
    // up goes back in before the commit, or each track would quietly alter it.
    copy(m.up, m.e.up);
    // Only a part along the sight direction asks for a refit; a sideways or vertical slide keeps
    // the clipping.
    return motionEnd(m, std::fabs(dz) >= 1e-10);
}

// Unlike RiViewTrack, this moves along the view's up vector and level to it: dz goes along minus
// back, which is at right angles to up, so a camera looking down keeps its height when it moves
// ahead.
extern "C" RtStatus RiViewUpTrack(RtView view, RtDouble dx, RtDouble dy, RtDouble dz) {
    if (std::fabs(dx) < 1e-10 && std::fabs(dy) < 1e-10 && std::fabs(dz) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, M_HORIZONTAL);
    if (st) return st;
    double off[3];
    for (int i = 0; i < 3; ++i) off[i] = dx * m.right[i] + dy * m.up[i] - dz * m.back[i];
    addScaled(m.from, off, 1, m.from);
    addScaled(m.to, off, 1, m.to);
    return motionEnd(m, true);
}

// Turns only up and vpr about vpn; eye and target stay, so depths do not change and no refit is
// requested.
extern "C" RtStatus RiViewRoll(RtView view, RtDouble angle) {
    if (std::fabs(angle) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    RtMatrix r;
    RiMatrixCreateAxisRotation(r, nullptr, m.to, m.vpn, angle * DEG);
    rotateVector(m.up, r);
    rotateVector(m.vpr, r);
    return motionEnd(m);
}

extern "C" RtStatus RiViewZoom(RtView view, RtDouble factor) {
    if (std::fabs(factor - 1) < 1e-10) return 0;
    if (std::fabs(factor) < 1e-10) return RI_ERR_BAD_ARG;
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    // A factor above 0 divides the window and one below 0 multiplies it by its size: a window of
    // 10 becomes 5 with factor 2 and 20 with factor -2. Factors near 0 were refused above, which
    // keeps the division valid.
    m.window *= factor > 0 ? 1 / factor : -factor;
    return motionEnd(m);
}

// Scales the distance from target to eye and leaves the target in place: at distance 10, a factor
// of 0.5 puts the eye 5 away.
extern "C" RtStatus RiViewMove(RtView view, RtDouble factor) {
    if (std::fabs(factor - 1) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    double ft[3];
    sub(m.from, m.to, ft);
    const double dist = length(ft);
    if (dist < 1e-10) return RI_ERR_BAD_ARG;
    // Stops the eye 0.001 short of the target, even for factor 0. With the two on one point the
    // sight direction would be lost, and the next move would be refused by the distance test
    // above.
    if (dist * std::fabs(factor) < 0.001) addScaled(m.to, ft, 0.001 / dist, m.from);
    else addScaled(m.to, ft, factor, m.from);
    return motionEnd(m, true);
}

extern "C" RtStatus RiViewWalk(RtView view, RtDouble distance, RtDouble angle) {
    if (std::fabs(distance) < 1e-10 && std::fabs(angle) < 1e-10) return 0;
    Motion m;
    RtStatus st = motionBegin(m, view, M_HORIZONTAL);
    if (st) return st;
    // back points away from the view, so the negative distance walks ahead. Eye and target move
    // first because the turn below must be about the eye's new place.
    addScaled(m.from, m.back, -distance, m.from);
    addScaled(m.to, m.back, -distance, m.to);
    RtMatrix r;
    RiMatrixCreateAxisRotation(r, nullptr, m.from, m.up, -angle * DEG);
    rotatePoint(m.to, r);
    rotateVector(m.vpn, r);
    rotateVector(m.vpr, r);
    return motionEnd(m, true);
}

// ---- Paths ---------------------------------------------------------------------------

extern "C" RtStatus RiPathBegin(void) {
    ViewModuleState *s = viewState();
    if (s) s->firstPoint = true;
    return 0;
}

// Takes homogeneous screen points and sends the driver one clipped segment for each point after
// the first. The first point is only stored.
extern "C" RtStatus RiPathPoint4(const RtHPoint point) {
    ViewModuleState *s = viewState();
    if (!s || !point) return 0;
    if (s->firstPoint) {
        std::memcpy(s->previous, point, sizeof s->previous);
        s->firstPoint = false;
        // Counts as clipped until a segment has been drawn, so a path of a single point does not
        // trigger the driver's path end.
        s->endClipped = true;
        return 0;
    }
    double seg[2][4];
    std::memcpy(seg[0], s->previous, sizeof seg[0]);
    std::memcpy(seg[1], point, sizeof seg[1]);
    // Stored unclipped and before the loop can return, so the next segment starts at the true
    // point even when this one is cut or lies outside.
    std::memcpy(s->previous, point, sizeof s->previous);
    bool endMoved = false;
    for (int plane = 0; plane < 6; ++plane) {
        // Distances are measured again for each plane on the segment as already cut. A value of 0
        // or less is outside, and with both ends outside one plane nothing of the segment can be
        // seen.
        const double a = viewClipDistance(plane, seg[0]), b = viewClipDistance(plane, seg[1]);
        if (!(a > 0) && !(b > 0)) return 0;
        if (!(a > 0)) {
            // Moves the start to where the distance is 0. With a = -1 and b = 3, t is 0.75, and
            // 0.75 * -1 + 0.25 * 3 = 0. Blending all four homogeneous values before any division
            // keeps the cut on the line.
            const double t = b / (b - a);
            for (int k = 0; k < 4; ++k) seg[0][k] = t * seg[0][k] + (1 - t) * seg[1][k];
        } else if (!(b > 0)) {
            const double c = a / (a - b);
            for (int k = 0; k < 4; ++k) seg[1][k] = c * seg[1][k] + (1 - c) * seg[0][k];
            endMoved = true;
        }
    }
    // A polyline of two screen points (flags 0x400 | 0x4): the primitive's
    // data is a pair of lists, the pixel-point list (unused with screen
    // points) and the list of pointers to the homogeneous screen points.
    const double *screen[2] = {seg[0], seg[1]};
    void *lists[2] = {nullptr, (void *)screen};
    // The lists point at local arrays, which are valid only until this function returns.
    if (RtDriver *drv = RiDriverGet()) RiDriverImagePrimitive(drv, 1028, 2, lists);
    // Tells RiPathEnd whether the segment just drawn reached its real end point.
    s->endClipped = endMoved;
    return 0;
}

extern "C" RtStatus RiPathPoint3(const RtPoint point) {
    ViewModuleState *s = viewState();
    if (!s || !point) return 0;
    double h[4];
    mapAffine(point, s->area.screen->worldToScreen, h);
    return RiPathPoint4(h);
}

extern "C" RtStatus RiPathEnd(void) {
    ViewModuleState *s = viewState();
    if (!s) return 0;
    // The driver's path end runs only when the last drawn segment kept its end; a path that was
    // cut there has no visible end to finish.
    if (!s->endClipped) {
        typedef RtStatus (*PathEnd)(void);
        if (auto f = (PathEnd)RiCallBackGet(RI_DRIVER_PATH_END)) f();
    }
    return 0;
}

// ---- Module entry -------------------------------------------------------------------

namespace {

RtStatus doNothing() { return 0; }

struct Entry {
    RtControlId id;
    RtFunc function; // null: not part of this build yet
};
#define F(f) ((RtFunc)(f))
// Callers must cast a function back to its real signature, since F erases it. The ids are a
// separate set from the controls, although 0x90001 and 0x90002 occur in both. Ids bound to
// doNothing are found and succeed, unlike an id that is absent.
const Entry TABLE[] = {
    {0x90001, F(RiPolygonClipCreate)}, {0x90002, F(RiPolygonClipRelease)},
    {0x90400, F(RiViewEvaluate)}, {0x90401, F(RiViewParamGet)}, {0x90402, F(RiViewGetParameter)},
    {0x90403, F(RiViewGetType)}, {0x90404, F(RiPolygonClip)}, {0x90405, F(RiPrimitiveProjectAndClip)}, {0x90406, F(RiPrimitiveProject)},
    {0x90407, F(RiPathPoint4)}, {0x90408, F(RiPathPoint3)}, {0x90409, F(RiPathEnd)}, {0x9040A, F(RiPathBegin)},
    {0x9040B, F(RiViewClassifyScreenPoints)}, {0x9040C, F(RiViewProjectBoundsToImage)}, {0x9040D, F(RiViewProjectImageToWorld)},
    {0x9040E, F(RiViewProjectScreenToWorld)}, {0x9040F, F(RiViewProjectScreenToImage)},
    {0x90410, F(RiViewProjectWorldToImage)}, {0x90411, F(RiViewProjectWorldToScreen)},
    {0x90412, F(doNothing)}, {0x90413, F(doNothing)}, {0x90414, F(RiViewAutoClipping)}, {0x90415, F(RiViewGetBoundsClipping)},
    {0x90416, F(RiViewGetClipping)}, {0x90417, F(RiViewSetClipping)}, {0x90418, F(RiViewGetViewport)}, {0x90419, F(RiViewSetViewport)},
    {0x9041A, F(RiViewScaleImage)}, {0x9041B, F(RiViewGetSubImage)}, {0x9041C, F(RiViewSetSubImage)},
    {0x9041D, F(RiViewGetResolution)}, {0x9041E, F(RiViewSetResolution)}, {0x9041F, F(RiViewGetShutterInterval)},
    {0x90420, F(RiViewSetShutterInterval)}, {0x90421, F(RiViewSetProjection)}, {0x90422, F(RiViewFit)}, {0x90423, F(RiViewSetViewUp)},
    {0x90424, F(RiViewUpTrack)}, {0x90425, F(RiViewWalk)}, {0x90426, F(RiViewMove)}, {0x90427, F(RiViewZoom)},
    {0x90428, F(RiViewRoll)}, {0x90429, F(RiViewPan)}, {0x9042A, F(RiViewTrack)}, {0x9042B, F(RiViewOrbit)},
    {0x9042C, F(RiViewGetGeneral)}, {0x9042D, F(RiViewSetGeneral)}, {0x9042E, F(RiViewGetOpenGLViewingVolume)},
    {0x9042F, F(RiViewSetOpenGLViewingVolume)}, {0x90430, F(RiViewGetOpenGLMatrices)},
    {0x90431, F(RiViewSetOpenGLMatrices)}, {0x90432, F(RiViewGetPinhole)}, {0x90433, F(RiViewSetPinhole)},
    {0x90434, F(RiViewGetMatrices)}, {0x90435, F(RiViewSetMatrices)}, {0x90436, F(RiViewSize)},
    {0x90437, F(RiViewCompare)}, {0x90438, F(RiViewPop)}, {0x90439, F(RiViewPush)}, {0x9043A, F(RiViewGet)},
    {0x9043B, F(RiViewSet)}, {0x9043C, F(RiViewDestroy)}, {0x9043D, F(doNothing)}, {0x9043E, F(RiViewCopy)},
    {0x9043F, F(RiViewCreate)},
};
#undef F

// The answer is set to null before the mode and id are checked, so on each refusal the caller
// holds null and not an old pointer.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    if (mode != 0) return RI_ERR_BAD_ARG;
    for (const Entry &e : TABLE)
        if (e.id == id) {
            if (!e.function) return RI_ERR_BAD_ARG;
            *function = e.function;
            return 0;
        }
    return RI_ERR_BAD_ARG;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x90001:
        if (value->type != RI_TYPE_BOOLEAN) return RI_ERR_BAD_ARG;
        // Only bit 2 changes; the other bits of motionGeneral are kept.
        s->motionGeneral = value->u.n32 ? (s->motionGeneral | 2) : (s->motionGeneral & ~2u);
        return 0;
    case 0x90002:
        if (value->type != RI_TYPE_BOOLEAN) return RI_ERR_BAD_ARG;
        s->fitAfterMotion = value->u.n32 ? 1 : 0;
        return 0;
    case 0x90003: s->executeId = value->u.n32; return 0;
    // Takes percent and stores a fraction: 10 becomes 0.1. The cap of 49 leaves marginFit at least
    // 1 - 2 * 0.49 = 0.02 of the image to fill, and a negative value switches RiViewFit to its fit
    // without margin.
    case 0x90005: s->fitMargin = std::fmin(value->u.d, 49) * 0.01; return 0;
    case 0x90006: s->matrixOptions = value->u.n32; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    ViewModuleState *s = viewState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtData d{};
    switch (id) {
    case 0x90001: d.type = RI_TYPE_BOOLEAN, d.u.n32 = s->motionGeneral & 2; break;
    case 0x90002: d.type = RI_TYPE_BOOLEAN, d.u.n32 = s->fitAfterMotion ? 1 : 0; break;
    case 0x90003: d.type = RI_TYPE_ENUM, d.u.n32 = s->executeId; break;
    case 0x90005: d.type = RI_TYPE_FLOAT, d.u.d = s->fitMargin * 100; break;
    case 0x90006: d.type = RI_TYPE_BITFIELD, d.u.n32 = s->matrixOptions; break;
    default: return RI_ERR_BAD_ARG;
    }
    *value = d;
    return 0;
}

RtStatus moduleStart() {
    // A context that already has its state refuses a second start.
    if (viewState()) return RI_ERR_BAD_ARG;
    // The interface prototypes first; a view whose prototype is missing keeps
    // its camera in its holder.
    const RtBoolean interfaces = viewDefineInterfaces();
    auto *s = (ViewModuleState *)RiAllocate(sizeof(ViewModuleState));
    if (!s) return RI_ERR_NO_MEMORY;
    // Zeroed before viewInit, so viewEnd finds no random values if the set-up fails part way.
    std::memset((void *)s, 0, sizeof *s);
    s->interfaces = interfaces;
    RtStatus st = viewInit(s);
    if (st) {
        viewEnd(s);
        RiDeallocate(s);
        return st;
    }
    // A negative margin makes RiViewFit use the bounding sphere, and the 2 below lets orbit and
    // pan store a general camera.
    s->fitMargin = -1;
    s->motionGeneral = 2;
    s->executeId = 0;
    s->firstPoint = true;
    // Comes last, so only a complete state is registered; when it fails, the state is torn down
    // and freed here.
    st = RiContextRegister(RI_MODULE_VIEW, s, viewContextCopy, viewContextDestroy, nullptr);
    if (st) {
        viewEnd(s);
        RiDeallocate(s);
    }
    return st;
}

// The default view lets its interface shader go while the shader database
// still runs.
RtStatus modulePreTerminate() {
    ViewModuleState *s = viewState();
    return s ? RiViewAttachInterface(&s->defaultView, RI_VIEW_UNKNOWN, nullptr) : 0;
}

RtStatus moduleTerminate() {
    ViewModuleState *s = viewState();
    if (!s) return 0;
    // The contents go first, then the registration, and the block itself last, because viewEnd
    // still reads it.
    viewEnd(s);
    RiContextUnregister(RI_MODULE_VIEW);
    RiDeallocate(s);
    return 0;
}

// The bytecode names are bound at the module's update step, separately from its start.
RtStatus moduleUpdate() { return RiViewVMRegister(); }

const RtModuleDescription viewModule = {
    .id = RI_MODULE_VIEW,
    .name = "riview",
    .buildTag = "riview 7.41.25",
    .buildTime = 0x4017D78Eu,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .preTerminate = modulePreTerminate,
};

} // namespace

extern "C" RtStatus RiEntryView(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&viewModule, query, answer);
}

// ---- Clipping from bounds, projection changes, fitting, view up --------------------------


namespace {
// Sine and tangent of half a 60 degree field of view, the angle used by RiViewFit and by the
// change to perspective.
constexpr double SIN30 = 0.5, TAN30 = 0.5773502691896257;

// The scene's bounds (the render primitive list's); false when unknown.
bool sceneBounds(const double *given, double out[6]) {
    if (given) {
        std::memcpy(out, given, 6 * sizeof(double));
        return true;
    }
    return RiBoundsGet(out) == 0;
}
} // namespace

// Finds the smallest and largest depth along vpn of the box's eight corners, then widens the range
// a little so that faces lying exactly on a limit are not cut.
extern "C" RtStatus RiViewGetBoundsClipping(RtView view, const RtBounds bounds, RtDouble *nearD, RtDouble *farD) {
    if (!nearD || !farD) return RI_ERR_BAD_ARG;
    RtStatus st = RiViewEvaluate(view);
    if (st) return st;
    RtViewData *d = viewLive(view);
    double b[6];
    if (!d || !d->evaluation || !sceneBounds(bounds, b)) return RI_ERR_BAD_ARG;
    const RtViewEvaluation *e = d->evaluation;
    double g = 1e20, l = -1e20;
    for (int c = 0; c < 8; ++c) {
        // The three bits of c choose the low or high x, y and z: c = 5 takes b[1], b[2] and b[5].
        const double corner[3] = {b[c & 1], b[2 + (c >> 1 & 1)], b[4 + (c >> 2 & 1)]};
        double o[3];
        sub(corner, e->from, o);
        const double depth = dot(o, e->vpn);
        g = std::fmin(g, depth), l = std::fmax(l, depth);
    }
    double h;
    // Depths of 10 to 20 give h = 0.01, so 9.99 to 20.01. A box with almost no depth scales by its
    // distance instead: both depths at 5 give 4.995 to 5.005, so near and far never coincide
    // there.
    if (std::fabs(g - l) >= (std::fabs(g) + std::fabs(l) + 1) * 0.001) h = std::fmax((l - g) * 0.001, 0.001);
    else h = std::fabs(g) >= 0.001 ? std::fabs(g) * 0.001 : 0.001;
    *nearD = g - h, *farD = l + h;
    return 0;
}

extern "C" RtStatus RiViewAutoClipping(RtView view) {
    double n, f;
    RtStatus st = RiViewGetBoundsClipping(view, nullptr, &n, &f);
    return st ? st : RiViewSetClipping(view, n, f);
}

extern "C" RtStatus RiViewSetProjection(RtView view, RtEnum projection) {
    if (projection != 1 && projection != 2) return RI_ERR_BAD_ARG;
    RiViewAutoClipping(view); // fitted to the scene first, when there is one
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    RtViewData *d = viewLive(view);
    const double distance = d->frame->screenDistance;
    if (m.projection == 2 && projection == 1) {
        // Takes the window's size at the near plane by similar triangles: size 2 at screen
        // distance 1 with near 5 gives 10, so things at that plane keep their size.
        m.window = m.e.screenSize * m.e.nearDistance / distance;
    } else if (m.projection == 1 && projection == 2) {
        // dd is the distance at which a 60 degree field spans the parallel window. It becomes the
        // near distance, far shifts by the same amount and the eye steps back to match, so both
        // planes stay put in the world: near 1, far 11 and dd 5 give 5 and 15, with the eye 4
        // deeper.
        const double dd = m.e.screenSize / (2 * TAN30);
        const double c = dot(m.e.direction, m.e.vpn);
        // c turns a depth along vpn into a length along the sight direction; at about 0 no such
        // step exists.
        if (std::fabs(c) < 1e-10) return RI_ERR_BAD_ARG;
        st |= RiViewSetClipping(view, dd, m.e.farDistance + dd - m.e.nearDistance);
        m.window = 2 * TAN30 * distance;
        addScaled(m.from, m.e.direction, -(dd - m.e.nearDistance) / c, m.from);
    }
    m.projection = projection;
    return st | motionEnd(m, projection == 2);
}

namespace {

// Screen extent (x0, x1, y0, y1) of the corners of bounds b with w above 0;
// false when no corner is in front of the eye.
bool screenExtent(const RtMatrix w2s, const double *b, double ext[4]) {
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        const double p[3] = {b[i & 1], b[2 + (i >> 1 & 1)], b[4 + (i >> 2 & 1)]};
        double h[4];
        mapAffine(p, w2s, h);
        // Corners at or behind the eye plane are skipped, as dividing by their w would mirror them
        // or fail.
        if (!(h[3] > 0)) continue;
        const double x = h[0] / h[3], y = h[1] / h[3];
        if (!any) ext[0] = ext[1] = x, ext[2] = ext[3] = y;
        else ext[0] = std::fmin(ext[0], x), ext[1] = std::fmax(ext[1], x), ext[2] = std::fmin(ext[2], y),
             ext[3] = std::fmax(ext[3], y);
        any = true;
    }
    return any;
}

// Fit with a margin: the bounds' screen extent is scaled and moved to fill
// the image less the margin on each side; the result is a matrix view.
RtStatus marginFit(RtView view, const double *b, Motion &m, double margin) {
    double ext[4];
    if (!screenExtent(m.e.worldToScreen, b, ext)) {
        // Nothing in front: step back from the bounds' centre first.
        const double centre[3] = {(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
        const double diag[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
        const double r = length(diag) / 2;
        const double c = dot(m.e.direction, m.e.vpn);
        if (r < 1e-10 || std::fabs(c) < 1e-10) return RI_ERR_BAD_ARG;
        double eye[3], offset[3];
        // Places the eye so that the centre lies at depth 2r along vpn; the clipping of r to 3r
        // then just holds the bounding sphere. The target moves by the same offset to keep the
        // direction.
        addScaled(centre, m.e.direction, -2 * r / c, eye);
        sub(eye, m.from, offset);
        copy(m.from, eye);
        addScaled(m.to, offset, 1, m.to);
        RtStatus st = RiViewSetClipping(view, r, 3 * r);
        st |= motionCommit(m); // an intermediate camera: no refit, no execute id yet
        if (st) return st;
        // The evaluation in m still describes the old camera, so it has to be taken again before
        // the extent is measured.
        st = motionBegin(m, view, 0);
        if (st) return st;
        if (!screenExtent(m.e.worldToScreen, b, ext)) return RI_ERR_BAD_ARG;
    }
    RtViewData *d = viewLive(view);
    const double w = ext[1] - ext[0], h = ext[3] - ext[2];
    if (!(w > 1e-300) || !(h > 1e-300) || !d->height) return RI_ERR_BAD_ARG;
    const double k = 1 - 2 * margin, K = d->frame->aspect, q = d->width * d->pixelAspect / d->height;
    if (!(K > 0) || !(q > 0)) return RI_ERR_BAD_ARG;
    double sx, sy;
    // Compares the extent's true shape with the image's, and the tighter side sets the scale. With
    // margin 0.1, K and q both 1 and an extent 0.25 wide and 0.5 high, both scales are 0.8 / 0.5 =
    // 1.6: the height fills 0.8 and the width 0.4.
    if (w * K / h <= q) sy = k / h, sx = sy * K / q;
    else sx = k / w, sy = sx * q / K;
    RtMatrix S, W;
    RiMatrixSetIdentity(S);
    // The fourth row moves the extent's middle to 0.5: x from 0.1 to 0.35 at scale 1.6 gets a
    // shift of 0.14 and lands on 0.3 to 0.7.
    S[0][0] = sx, S[1][1] = sy, S[3][0] = (1 - (ext[0] + ext[1]) * sx) / 2, S[3][1] = (1 - (ext[2] + ext[3]) * sy) / 2;
    RiMatrixMultiply(W, m.e.worldToScreen, S);
    RtStatus st = RiViewSetMatrices(view, W, nullptr);
    return st ? st : motionAfter(view, true, b);
}

} // namespace

extern "C" RtStatus RiViewFit(RtView view, const RtBounds bounds) {
    ViewModuleState *s = viewState();
    if (!s) return RI_ERR_BAD_ARG;
    double b[6];
    if (!sceneBounds(bounds, b)) return RI_ERR_BAD_ARG;
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    // A margin of 0 or more takes the matrix route; below it, the bounding sphere is fitted and
    // the camera stays a general one.
    if (s->fitMargin >= 0) return marginFit(view, b, m, s->fitMargin);
    const double centre[3] = {(b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2};
    const double diag[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
    const double r = length(diag) / 2;
    if (r < 1e-10) return RI_ERR_BAD_ARG;
    double back[3];
    sub(m.from, m.to, back);
    if (normalise(back) < 1e-10) set(back, -m.e.direction[0], -m.e.direction[1], -m.e.direction[2]);
    copy(m.to, centre);
    // At r / sin 30 the sphere just touches a 60 degree cone. A box of 2 by 3 by 6 has diagonal 7,
    // so r is 3.5 and the eye stands 7 from the centre; a parallel view gets a window of 7.
    addScaled(centre, back, r / SIN30, m.from);
    RtViewData *d = viewLive(view);
    m.window = m.projection == 2 ? 2 * d->frame->screenDistance * TAN30 : 2 * r;
    set(m.vpn, -back[0], -back[1], -back[2]);
    cross(m.up, back, m.vpr);
    normalise(m.vpr);
    return motionEnd(m, true, b);
}

// Mode 0 takes the given vector. Otherwise bits 1 to 6 name the axes in the order of AXES, so mode
// 8 (bit 3) means minus y; without bit 0 the lowest named axis is taken, and plus z when none is
// named.
extern "C" RtStatus RiViewSetViewUp(RtView view, RtInt32 mode, const RtVector vector) {
    Motion m;
    RtStatus st = motionBegin(m, view, 0);
    if (st) return st;
    double up[3];
    if (mode == 0) {
        if (!vector) return RI_ERR_BAD_ARG;
        copy(up, vector);
        if (normalise(up) < 1e-10) return RI_ERR_BAD_ARG;
    } else {
        static const double AXES[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        const RtNat32 bits = RtNat32(mode) & 0x7E;
        int pick = 5;
        if (mode & 1) {
            double best = -1;
            for (int i = 0; i < 6; ++i)
                if (!bits || (bits >> (i + 1) & 1)) {
                    const double v = std::fabs(dot(AXES[i], m.e.up));
                    if (v > best) best = v, pick = i;
                }
        } else {
            for (int i = 0; i < 6; ++i)
                if (bits >> (i + 1) & 1) {
                    pick = i;
                    break;
                }
        }
        copy(up, AXES[pick]);
    }
    // Both right vectors are at right angles to vpn, so the angle between them is the roll that
    // the new up causes, and vpr is turned by it. An up parallel to vpn gives no right vector and
    // is refused.
    double oldRight[3], newRight[3], axis[3];
    cross(m.vpn, m.e.up, oldRight);
    cross(m.vpn, up, newRight);
    if (normalise(oldRight) < 1e-10 || normalise(newRight) < 1e-10) return RI_ERR_BAD_ARG;
    const double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, dot(oldRight, newRight))));
    if (angle < 1e-10) return 0;
    cross(oldRight, newRight, axis);
    // Exactly opposite right vectors have a zero cross product; the half turn is then made about
    // vpn.
    if (normalise(axis) < 1e-300) copy(axis, m.vpn);
    RtMatrix r;
    RiMatrixCreateAxisRotation(r, nullptr, nullptr, axis, angle);
    rotateVector(m.vpr, r);
    copy(m.up, up);
    return motionEnd(m);
}
