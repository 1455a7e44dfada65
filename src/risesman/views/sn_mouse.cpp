// Mouse interaction on session views: the table of built-in mouse actions,
// the interaction record of each view, the handling of one mouse event
// (handler choice, start, motion and end calls, the update after it), the
// camera actions and the delegating slots.

#include <math.h>
#include <string.h>

#include "quarn/rimatrix.h"
#include "quarn/riselect.h"
#include "quarn/risystem.h"
#include "risesman/core/smint.h"
#include "risesman/core/smnotify.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/views/smsvmouse.h"

// Handlers of the picking side (sn_vpick.cpp).
RtStatus smMouseSelectRectangle(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus smMouseClickPick(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 MODULE_PHOTOMETRIC = 76;
constexpr RtControlId CALLBACK_FG_BEGIN = 0x4C0001u;
constexpr RtControlId CALLBACK_FG_END = 0x4C0002u;
constexpr RtControlId CALLBACK_FG_IRRADIANCE = 0x4C0003u;
constexpr RtNat32 MSG_INTERRUPT = 501;
constexpr RtNat32 MSG_PICK = 508;
constexpr RtNat32 KIND_INTERRUPT = 10;
constexpr RtNat32 VIEW_FLAG_UPDATE_AFTER_MOUSE = 0x80000u;
constexpr RtNat32 INT_NEVER_INTERRUPT = 0x100u;
constexpr RtNat32 METHOD_ACTIVE = 8;
constexpr RtNat32 METHOD_AUTO = 0x10;
// Selects the update method bits of a view's defUpdate that updateAfter may use; the active and
// auto bits are among them.
constexpr RtNat32 METHODS = 0x19u;
constexpr RtNat32 PARAM_PROJECTION = 11;
constexpr RtNat32 PARAM_EDGES = 14;
constexpr RtNat32 PARAM_NEAR = 20;
constexpr RtNat32 PARAM_FAR = 21;
constexpr RtNat32 PARAM_SCREEN_DISTANCE = 34;
constexpr RtEnum PROJECTION_PARALLEL = 1;
constexpr RtEnum PROJECTION_PERSPECTIVE = 2;
// In pixels. A dragged rectangle smaller than this in either direction is treated as no rectangle.
constexpr RtInt32 MIN_RECTANGLE = 10;

// Null until smState exists, so users of the table test for it.
MouseActionTable *table() { return smState ? &smState->mouseActions : nullptr; }

RtStatus noop(RtEntity *, RtNat32, RtInt32, RtInt32) { return RI_OK; }

ViewInteraction *current() {
    MouseActionTable *t = table();
    return t ? t->current : nullptr;
}

// A slot code is looked up in the table at each call and the stored pointer is used only for
// application handlers. The answer is not null: empty entries become noop.
RtMouseHandler handlerOf(const ViewInteraction *vi, RtInt32 index) {
    MouseActionTable *t = table();
    const RtNat32 code = vi->action[index];
    if (code < RI_MOUSE_ACTION_COUNT) return t && t->slot[code] ? t->slot[code] : noop;
    return vi->handler[index] ? vi->handler[index] : noop;
}

// ---- Camera actions -----------------------------------------------------------

// What a camera action works with: the interaction, its view and the motion
// scaled to the image (u = -dx sx, v = dy sy).
struct Motion {
    ViewInteraction *vi;
    RtView view;
    RtDouble u, v;
};

// Answers false for start and class calls, whose a and b are positions and not a motion, so the
// camera actions do nothing on them.
bool motionOf(RtNat32 mode, RtInt32 dx, RtInt32 dy, Motion *m) {
    if (!(mode & RI_MOUSE_MOTION)) return false;
    m->vi = current();
    if (!m->vi || !m->vi->view) return false;
    m->view = m->vi->view;
    m->u = -dx * m->vi->scale[0];
    m->v = dy * m->vi->scale[1];
    return true;
}

// A set bit leaves the direction as it is and a clear one reverses it. With the bit clear, the
// minus sign in u is cancelled and a rightward drag counts as positive.
RtDouble sign(const ViewInteraction *vi, RtNat32 bit) { return (vi->motionFlags & bit) ? 1.0 : -1.0; }

RtDouble hypotFast(RtDouble a, RtDouble b) { return RiSqrtFast(a * a + b * b); }

// Hands out the address the view answers and not a copy, so the caller must read it as the right
// type: RtEnum for the projection, doubles for the others used here.
bool parameter(RtView view, RtNat32 number, const void **out) {
    RtData d{};
    if (RiViewGetParameter(view, number, &d) != RI_OK || !d.u.ptr) return false;
    *out = d.u.ptr;
    return true;
}

RtEnum projectionOf(RtView view) {
    const void *p = nullptr;
    return parameter(view, PARAM_PROJECTION, &p) ? *(const RtEnum *)p : 0;
}

// Near and far of the session view's scene bounds.
RtStatus sceneClipping(ViewInteraction *vi, RtDouble *nearDistance, RtDouble *farDistance) {
    SessionViewEntity *r = vi->sessionView;
    RtBounds b;
    bool have = false;
    if (r && r->base.entity)
        have = !RI_STATUS_FAILED(RiSessionViewGetSceneBounds(r->base.entity, b));
    // The bounds kept in the session view replace scene bounds that cannot be had; without a
    // session view they are all zero.
    if (!have)
        for (int i = 0; i < 6; ++i) b[i] = r ? (RtFloat)r->bounds[i] : 0.0f;
    return RiViewGetBoundsClipping(vi->view, b, nearDistance, farDistance);
}

RtStatus zoomBy(RtView view, RtDouble u, RtDouble v) {
    // u = 0.03 and v = 0.04 give h = 0.05, so the factor is 0.95, or 1.05 when v is not positive.
    // The closing call of a drag may carry no motion and then gives exactly 1.
    const RtDouble h = hypotFast(u, v);
    return RiViewZoom(view, v > 0 ? 1 - h : 1 + h);
}

RtStatus trackWith(Motion &m, bool up) {
    const void *p = nullptr;
    if (!parameter(m.view, PARAM_EDGES, &p)) return BAD;
    // The six doubles are two edge vectors, whose lengths are the width and height that a drag
    // across the image should cover.
    const double *e = (const double *)p;
    RtDouble w = sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    RtDouble h = sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
    if (projectionOf(m.view) == PROJECTION_PERSPECTIVE) {
        const void *n = nullptr, *f = nullptr, *s = nullptr;
        if (parameter(m.view, PARAM_NEAR, &n) && parameter(m.view, PARAM_FAR, &f) &&
            parameter(m.view, PARAM_SCREEN_DISTANCE, &s) && *(const double *)s != 0) {
            // Under perspective the same drag covers more ground further away, so the size is
            // carried to the middle of the clipping range. Near 2, far 8 and screen distance 1
            // make k = 5. If a parameter is missing or the distance is 0, the unscaled size is
            // used.
            const RtDouble k = ((*(const double *)n + *(const double *)f) / 2) / *(const double *)s;
            w *= k;
            h *= k;
        }
    }
    const RtDouble s = sign(m.vi, RI_MOTION_TRACK_SIGN);
    return up ? RiViewUpTrack(m.view, m.u * s * w, m.v * s * h, 0) : RiViewTrack(m.view, m.u * s * w, m.v * s * h, 0);
}

// Track to the picked point: the eye keeps its depth along vpn and looks at
// the point picked at the current position.
RtStatus trackToPick(ViewInteraction *vi) {
    // No hit leaves the camera alone and is not an error.
    if (!RiSessionViewPick(vi, 0x30006u, 0) || !vi->pickResult || !vi->view) return RI_OK;
    RtPoint from, to;
    RtVector up, vpn, vpr;
    RtEnum projection = 0;
    RtDouble screen = 0;
    RtStatus s = RiViewGetGeneral(vi->view, from, to, up, &projection, &screen, vpn, vpr);
    if (s != RI_OK) return s;
    const RtDouble *p = vi->pickResult->point;
    RtDouble a = 0, b = 0;
    for (int i = 0; i < 3; ++i) {
        a += vpn[i] * (from[i] - p[i]);
        b += vpn[i] * (from[i] - to[i]);
    }
    // The view direction has no part along vpn, so the division below would have no usable result.
    if (fabs(b) < 1e-20) return RI_OK;
    // With vpn (0, 0, 1), from (0, 0, 10), to at the origin and a pick at (3, 0, 4), a = 6 and b =
    // 10. So t = 0.6 and the new eye is (3, 0, 10), at its old depth, looking the same way as
    // before.
    const RtDouble t = a / b;
    RtPoint nf, nt;
    for (int i = 0; i < 3; ++i) {
        nf[i] = (RtFloat)(p[i] + t * (from[i] - to[i]));
        nt[i] = (RtFloat)p[i];
    }
    return RiViewSetGeneral(vi->view, nf, nt, up, projection, screen, vpn, vpr);
}

RtStatus orbit(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    const RtDouble s = sign(m.vi, RI_MOTION_ORBIT_SIGN);
    // At speed 1, a drag of 100 pixels in an image 400 wide orbits by 45 degrees; the full width
    // is half a turn and the full height a quarter turn.
    return RiViewOrbit(m.view, m.u * s * 180, m.v * s * 90);
}

RtStatus track(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    // A class call recentres on the point picked and needs no motion, so it is handled before
    // motionOf, which would turn it away.
    if (mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) return current() ? trackToPick(current()) : RI_OK;
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    return trackWith(m, false);
}

RtStatus upTrack(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    if (mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) return current() ? trackToPick(current()) : RI_OK;
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    return trackWith(m, true);
}

RtStatus zoom(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    return zoomBy(m.view, m.u, m.v);
}

RtStatus pan(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    const RtDouble s = sign(m.vi, RI_MOTION_PAN_SIGN);
    return RiViewPan(m.view, m.u * s * 180, m.v * s * 90);
}

RtStatus move(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    // Only the vertical part takes the sign, since it alone decides between the factors below and
    // above 1. The horizontal part just adds to the amount.
    const RtDouble v = m.v * sign(m.vi, RI_MOTION_MOVE_SIGN);
    const RtDouble h = hypotFast(m.u, v);
    return RiViewMove(m.view, v > 0 ? 1 - h : 1 + h);
}

RtStatus dolly(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    RtDouble n = 0, f = 0;
    RtStatus s = sceneClipping(m.vi, &n, &f);
    if (s != RI_OK) return s;
    // Distances are measured against half the depth of the scene, so a drag of given length moves
    // the eye in proportion to the size of the model.
    RtDouble d = hypotFast(m.u, m.v) * (f - n) / 2;
    if (m.v > 0) d = -d;
    s = RiViewTrack(m.view, 0, 0, d);
    // Moving the eye along the view direction does not change the size of things in a parallel
    // projection, so a zoom is added to make the dolly visible.
    if (s == RI_OK && projectionOf(m.view) == PROJECTION_PARALLEL) s = zoomBy(m.view, m.u, m.v);
    return s;
}

RtStatus roll(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    RtInt32 w = 0, h = 0;
    smSessionViewImageSize(m.vi->sessionView, &w, &h);
    const RtDouble hyp = hypotFast(m.u, m.v);
    // current already holds the new position, so subtracting the motion gives the old one. The
    // expression is a cross product whose sign tells on which side of the image centre the drag
    // passes. In a 400 by 300 image, 10 pixels to the right from (200, 50) give 1000, and the same
    // drag below the centre gives a negative value.
    const RtDouble c = (h / 2.0 - (m.vi->current[1] - b)) * a - (w / 2.0 - (m.vi->current[0] - a)) * b;
    const RtDouble angle = c < 0 ? hyp : -hyp;
    return RiViewRoll(m.view, sign(m.vi, RI_MOTION_ROLL_SIGN) * angle * 180);
}

RtStatus walk(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    Motion m;
    if (!motionOf(mode, a, b, &m)) return RI_OK;
    RtDouble n = 0, f = 0;
    RtStatus s = sceneClipping(m.vi, &n, &f);
    if (s != RI_OK) return s;
    RtDouble d = fabs(m.v) * (f - n) / 2;
    // A drag with positive v walks backwards; the sideways part turns the view through the pan
    // sign.
    if (m.v > 0) d = -d;
    return RiViewWalk(m.view, d, m.u * sign(m.vi, RI_MOTION_PAN_SIGN) * 180);
}

RtStatus viewport(RtEntity *, RtNat32 mode, RtInt32, RtInt32) {
    ViewInteraction *vi = current();
    if (!vi || !vi->view) return RI_OK;
    // Moves of the mouse during the drag are ignored. The viewport is set once, by a class call or
    // by the call in which the button state changed.
    if (!(mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3 | RI_MOUSE_CHANGED))) return RI_OK;
    RtInt32 w = 0, h = 0;
    smSessionViewImageSize(vi->sessionView, &w, &h);
    RtInt32 rectangle[4];
    // The 1 allows a leftward drag to enlarge the viewport beyond the image, which zooms out.
    RiSessionViewDragRectangle(vi, w, h, 1, rectangle);
    return RiViewSetViewport(vi->view, rectangle, 4);
}

RtStatus setSubImage(SessionViewEntity *r, const RtNat32 *rectangle) {
    if (!r || !r->base.entity) return BAD;
    RtData d{};
    d.type = (RtType)13; // pointer to RtNat32
    // The rectangle is passed by address, from a local array of the caller; a null pointer is
    // passed on when no rectangle is wanted.
    d.u.ptr = (void *)rectangle;
    return RiEntitySetVariableBody(r->base.entity, 0xB08020u, &d);
}

RtStatus subImage(RtEntity *, RtNat32 mode, RtInt32, RtInt32) {
    ViewInteraction *vi = current();
    if (!vi) return RI_OK;
    // A click passes no rectangle, and so does a drag that is too small further down.
    if (mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) return setSubImage(vi->sessionView, nullptr);
    if (!(mode & RI_MOUSE_CHANGED)) return RI_OK;
    RtInt32 corner[2], size[2];
    for (int i = 0; i < 2; ++i) {
        // From the centre, the press is the middle and the motion half the size, so 5 pixels each
        // way already make the 10 pixel minimum. Otherwise the press is one corner and the motion
        // may be negative.
        if (vi->motionFlags & RI_MOTION_FROM_CENTRE) {
            corner[i] = vi->press[i] - abs(vi->motion[i]);
            size[i] = 2 * abs(vi->motion[i]);
        } else {
            corner[i] = vi->press[i];
            size[i] = vi->motion[i];
        }
        if (corner[i] < 0) corner[i] = 0;
    }
    if (abs(size[0]) < MIN_RECTANGLE || abs(size[1]) < MIN_RECTANGLE) return setSubImage(vi->sessionView, nullptr);
    RtNat32 rectangle[4];
    for (int i = 0; i < 2; ++i) {
        // Puts the two ends in rising order. A press at (100, 80) with motion (-40, 30) gives the
        // rectangle {60, 100, 80, 110}.
        const RtInt32 lo = size[i] < 0 ? corner[i] + size[i] : corner[i];
        const RtInt32 hi = size[i] < 0 ? corner[i] : corner[i] + size[i];
        rectangle[2 * i] = (RtNat32)(lo < 0 ? 0 : lo);
        rectangle[2 * i + 1] = (RtNat32)hi;
    }
    return setSubImage(vi->sessionView, rectangle);
}

// Slots 17-20: the view's handler 0-3 with its guard set for the call; a
// handler already guarded answers through the no-op.
RtStatus delegate(RtInt32 index, RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = current();
    if (!vi) return RI_OK;
    const RtNat32 guard = 0x10000u << index;
    // The guard stops handlers that delegate to each other. If handler 0 is slot 18 and handler 1
    // is slot 17, the second visit to handler 1 finds its guard set and ends in noop instead of
    // recursing without end.
    RtMouseHandler h = (vi->state & guard) ? noop : handlerOf(vi, index);
    vi->state |= guard;
    const RtStatus s = h(view, mode, a, b);
    // Clears the guards of the four handlers together, so none is left set for the next event.
    vi->state &= ~RI_INTERACTION_GUARDS;
    return s;
}
RtStatus asHandler0(RtEntity *v, RtNat32 m, RtInt32 a, RtInt32 b) { return delegate(0, v, m, a, b); }
RtStatus asHandler1(RtEntity *v, RtNat32 m, RtInt32 a, RtInt32 b) { return delegate(1, v, m, a, b); }
RtStatus asHandler2(RtEntity *v, RtNat32 m, RtInt32 a, RtInt32 b) { return delegate(2, v, m, a, b); }
RtStatus asHandler3(RtEntity *v, RtNat32 m, RtInt32 a, RtInt32 b) { return delegate(3, v, m, a, b); }

RtMouseHandler orNoop(RtMouseHandler h) { return h ? h : noop; }

// ---- Event handling -----------------------------------------------------------

// The interrupt check that stands in for the driver's while events are handled.
RtStatus interactionInterruptCheck(void) {
    ViewInteraction *vi = current();
    SessionViewEntity *r = vi ? vi->sessionView : nullptr;
    // Tested first, so a view marked this way is not stopped even by an interrupt that is already
    // pending.
    if (r && (r->base.viewFlags & INT_NEVER_INTERRUPT)) return 0;
    if (RiSesmanInterruptGet()) return RI_DRIVER_STOP;
    if (!r || !r->base.session) return 0;
    // The holder in use may be null, for instance before a render method was chosen, and the
    // question then carries method 0 and no shader.
    const RenderStyleHolder *h = r->inUse;
    const RtInt32 answer = RiSesmanNotify(r->base.session->entity, KIND_INTERRUPT, MSG_INTERRUPT, nullptr,
                                          r->base.entity, (unsigned)(h ? h->method : 0),
                                          (void *)(h ? h->shader : nullptr));
    return answer == RI_REPLY_INTERRUPT ? RI_DRIVER_STOP : 0;
}

RtFunc *interruptSlot(RtDriver *driver) { return &driver->slot[RI_DRIVER_SLOT(RI_DRIVER_CHECK_INTERRUPT)]; }

void hookDriver(MouseActionTable *t, SessionViewEntity *r) {
    // Handlers can cause further events, so just the outermost one installs the check. The count
    // goes up before the driver is tested, so that unhookDriver stays balanced for a view without
    // a driver.
    if (t->nesting++ != 0 || !r->driver) return;
    RiDriverSet(r->driver);
    t->hookedDriver = r->driver;
    // Read before the callback is replaced, otherwise the check would be saved over itself.
    t->savedInterruptCheck = *interruptSlot(r->driver);
    RiDriverSetCallBack(r->driver, RI_DRIVER_CHECK_INTERRUPT, (RtFunc)interactionInterruptCheck);
}

void unhookDriver(MouseActionTable *t) {
    // Acts when the outermost event ends; an unmatched call is ignored.
    if (t->nesting == 0 || --t->nesting != 0) return;
    RtDriver *driver = t->hookedDriver;
    t->hookedDriver = nullptr;
    if (!driver) return;
    RiDriverSet(driver);
    // The driver had no interrupt check before if the saved pointer is null, and the slot is then
    // emptied directly.
    if (t->savedInterruptCheck)
        RiDriverSetCallBack(driver, RI_DRIVER_CHECK_INTERRUPT, t->savedInterruptCheck);
    else
        *interruptSlot(driver) = nullptr;
    t->savedInterruptCheck = nullptr;
}

RtStatus call(ViewInteraction *vi, RtMouseHandler h, RtNat32 mode, RtInt32 a, RtInt32 b) {
    RtEntity *view = vi->sessionView ? vi->sessionView->base.entity : nullptr;
    return h(view, mode, a, b);
}

// Makes one handler call and moves the drag's state on. In a start call a and b are the position
// in the image; in a motion call they are the motion since the last event.
RtStatus dispatch(ViewInteraction *vi, RtMouseHandler h, RtNat32 code, RtNat32 mode, RtInt32 a, RtInt32 b) {
    const bool classCall = (code & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) != 0;
    // A class handler runs once until a motion or a new start clears the bit, so repeated class
    // events do not repeat the action.
    if (classCall && (vi->state & RI_INTERACTION_CLASS_CALLED)) return RI_OK;
    // Drops 0x08, 0x40 and 0x80 from the low byte, so that only the call code added below says
    // what kind of call this is. A mode of 0x41 becomes 0x01 and gets 0x40 back only when the call
    // is of that class.
    mode = (mode & ~0xFFu) | (mode & 0x37u);
    RtStatus s;
    if (mode & RI_MOUSE_START) {
        // This also clears the completeness bits of the locator's constraints, so its start
        // handler evaluates their sources afresh for each drag.
        vi->state = 0;
        vi->lastMode = 0;
        vi->dragHandler = nullptr;
        vi->press[0] = vi->current[0] = a;
        vi->press[1] = vi->current[1] = b;
        vi->motion[0] = vi->motion[1] = 0;
        // A drag's start call goes out without the motion bit, which is how handlers tell it from
        // the motions that follow.
        if (code != RI_MOUSE_MOTION) mode |= code;
        s = call(vi, h, mode, a, b);
        // A failed start mutes the view: its events are ignored until one with the start flag
        // arrives.
        if (RI_STATUS_FAILED(s)) vi->state |= RI_INTERACTION_SUSPENDED;
    } else {
        mode |= code;
        // Marks the call in which the button went up or down. The event handler strips this bit
        // from its input, so within an event it is set here and nowhere else.
        if ((mode ^ vi->lastMode) & RI_MOUSE_BUTTON) mode |= RI_MOUSE_CHANGED;
        s = call(vi, h, mode, a, b);
    }
    if (classCall) {
        vi->state |= RI_INTERACTION_CLASS_CALLED;
    } else if (code == RI_MOUSE_MOTION) {
        vi->state &= ~RI_INTERACTION_CLASS_CALLED;
        // Remembered so that releasing the button without moving can still give this handler its
        // closing call. Once the button has changed, the drag is over and there is nothing to
        // remember.
        vi->dragHandler = (mode & RI_MOUSE_CHANGED) ? nullptr : h;
    }
    // A start bit left in lastMode means the next event must begin with a new start call. That is
    // so after a button change and after every class call, while motions in the middle of a drag
    // go on without one.
    vi->lastMode = mode | (((mode & RI_MOUSE_CHANGED) || code != RI_MOUSE_MOTION) ? RI_MOUSE_START : 0u);
    return s;
}

// The handler an event's flags choose, with its call code; null when none.
RtMouseHandler choose(const ViewInteraction *vi, RtNat32 flags, RtNat32 *code) {
    *code = 0;
    // Motion outranks the class bits: when an event carries both, the motion handler is chosen and
    // RiSessionViewMouseEvent makes the class call afterwards. Handler 0 serves motion with the
    // button down, handler 1 motion without it.
    if (flags & RI_MOUSE_MOTION) {
        *code = RI_MOUSE_MOTION;
        return handlerOf(vi, (flags & RI_MOUSE_BUTTON) ? 0 : 1);
    }
    if (flags & RI_MOUSE_CLASS_3) {
        *code = RI_MOUSE_CLASS_3;
        return handlerOf(vi, 3);
    }
    if (flags & RI_MOUSE_CLASS_2) {
        *code = RI_MOUSE_CLASS_2;
        return handlerOf(vi, 2);
    }
    return nullptr;
}

void updateAfter(SessionViewEntity *r, RtNat32 flags) {
    RtNat32 method;
    // While the button is held, motion uses the active method and anything else method 0. After
    // release, the view's own default counts: a defUpdate of 0x03 gives 0x01, and one without any
    // of the bits gives 0x10.
    if (flags & RI_MOUSE_BUTTON)
        method = (flags & RI_MOUSE_MOTION) ? METHOD_ACTIVE : 0;
    else
        method = (r->defUpdate & METHODS) ? (r->defUpdate & METHODS) : METHOD_AUTO;
    RenderStyleHolder *holder = r->inUse;
    if (method) {
        // The holder found becomes the one in use even when it is null, and then no update is
        // made. Method 0 skips the lookup and updates with the holder already there.
        holder = RiSessionViewGetStyleHolder(r, method, 0);
        r->inUse = holder;
    }
    if (holder) RiSessionViewUpdate(r, method);
}

} // namespace

// ---- Table ------------------------------------------------------------------

RtStatus RiMouseActionInitialise(MouseActionTable *t) {
    if (!t) return BAD;
    // A filled slot 0 is the mark of an initialised table. Going on would wipe the current
    // interaction and the saved driver check.
    if (t->slot[0]) return BAD;
    // The position in this list is the action code, so the order must not change: 9 and 11 are
    // used by RiSessionViewPickAction, and 17 is the default of handlers 1 to 3.
    const RtMouseHandler slots[RI_MOUSE_ACTION_COUNT] = {
        noop, orbit, track, zoom, pan, move, dolly, roll, viewport, smMouseSelectRectangle, subImage,
        smMouseClickPick, walk, upTrack, orNoop(RiSessionViewLocatorScale), orNoop(RiSessionViewLocatorTranslate),
        orNoop(RiSessionViewLocatorRotate), asHandler0, asHandler1, asHandler2, asHandler3,
        orNoop(RiSessionViewLocatorDragFirst), orNoop(RiSessionViewLocatorDragSecond),
        orNoop(RiSessionViewLocatorSetAtPick)};
    *t = MouseActionTable{};
    memcpy(t->slot, slots, sizeof slots);
    if (smState && t == &smState->mouseActions) smState->interactionFlags = 0;
    // The interrupt question carries the same arguments as the one asked
    // before a render: the view, the method and shader of its holder.
    if (!RiSesmanMessageSignatureGet(MSG_INTERRUPT)) RiSesmanMessageSignatureSet(MSG_INTERRUPT, "pup");
    if (!RiSesmanMessageSignatureGet(MSG_PICK)) RiSesmanMessageSignatureSet(MSG_PICK, "pddup");
    return RI_OK;
}

RtStatus RiMouseActionCreateDefaults(MouseActionTable *t) {
    if (!t) return BAD;
    if (RiModuleIsInitialised(MODULE_PHOTOMETRIC, 0) == RI_OK) {
        // The begin callback stands for all three; when it is set already, none of them is fetched
        // again.
        if (!t->finalGatherBegin) {
            t->finalGatherBegin = (RtFinalGatherBeginFunc)RiCallBackGet(CALLBACK_FG_BEGIN);
            t->finalGatherEnd = (RtFinalGatherEndFunc)RiCallBackGet(CALLBACK_FG_END);
            t->finalGatherIrradiance = (RtFinalGatherIrradianceFunc)RiCallBackGet(CALLBACK_FG_IRRADIANCE);
        }
    } else {
        // Forgotten while the module is down, so that a later call fetches them anew.
        t->finalGatherBegin = nullptr;
        t->finalGatherEnd = nullptr;
        t->finalGatherIrradiance = nullptr;
    }
    return RI_OK;
}

RtStatus RiMouseActionReset(MouseActionTable *t) { return t && t->slot[0] ? RI_OK : BAD; }

RtStatus RiMouseActionTerminate(MouseActionTable *t) {
    if (!t || !t->slot[0]) return BAD;
    // Emptying slot 0 is enough: mouse events and the reset refuse the table from here on, and it
    // may be initialised again.
    t->slot[0] = nullptr;
    return RI_OK;
}

ViewInteraction *RiMouseActionCurrentInteraction(void) { return current(); }

// ---- The interaction record -------------------------------------------------

void RiSessionViewInteractionInit(ViewInteraction *vi, SessionViewEntity *record) {
    if (!vi) return;
    *vi = ViewInteraction{};
    // Handler 0 does nothing at first and handlers 1 to 3 pass their calls to it, so setting
    // handler 0 alone makes the view respond to everything.
    vi->action[0] = 0;
    vi->handler[0] = noop;
    for (int i = 1; i < 4; ++i) {
        vi->action[i] = 17;
        vi->handler[i] = asHandler0;
    }
    vi->speed = 1.0;
    vi->locatorMask = RI_ENTITY_MASK_NONE;
    vi->locatorArgument = 1;
    vi->sessionView = record;
}

void RiSessionViewInteractionCopy(ViewInteraction *to, const ViewInteraction *from, SessionViewEntity *record) {
    if (!to) return;
    if (!from) {
        RiSessionViewInteractionInit(to, record);
        return;
    }
    // Taken before the initialisation below, so that a record can be copied onto itself without
    // losing its settings.
    const ViewInteraction kept = *from;
    RiSessionViewInteractionInit(to, record);
    memcpy(to->handler, kept.handler, sizeof to->handler);
    memcpy(to->action, kept.action, sizeof to->action);
    // Only settings are carried over. The pick result, the drag state and the located entity stay
    // with the source, so the two records do not share a pick that each would destroy.
    to->pickOptions = kept.pickOptions;
    to->first = kept.first;
    to->second = kept.second;
    to->speed = kept.speed;
}

void RiSessionViewInteractionRelease(ViewInteraction *vi) {
    if (!vi) return;
    // The picking module's pool holds the record; once the module has
    // stopped the pool is gone with it.
    if (vi->pickResult && RiModuleIsInitialised(RI_MODULE_SELECT, 0) == RI_OK) RiPickResultDestroy(vi->pickResult);
    vi->pickResult = nullptr;
    MouseActionTable *t = table();
    // Without this, the table would go on pointing at a record that is about to disappear.
    if (t && t->current == vi) t->current = nullptr;
}

RtStatus RiSessionViewInteractionSetHandler(ViewInteraction *vi, RtInt32 index, RtFunc value) {
    if (!vi || index < 0 || index > 3) return BAD;
    const uintptr_t f = (uintptr_t)value;
    // Values below the number of slots are action codes in the guise of a function pointer; larger
    // ones are taken as an application's function.
    if (f < RI_MOUSE_ACTION_COUNT) {
        MouseActionTable *t = table();
        vi->action[index] = (RtNat32)f;
        vi->handler[index] = t && t->slot[f] ? t->slot[f] : noop;
    } else {
        vi->action[index] = RI_MOUSE_ACTION_APPLICATION;
        vi->handler[index] = (RtMouseHandler)value;
    }
    return RI_OK;
}

RtFunc RiSessionViewInteractionGetHandler(const ViewInteraction *vi, RtInt32 index) {
    if (!vi || index < 0 || index > 3) return nullptr;
    // The code is returned and not the slot's function, so the answer can be given back to the set
    // call and means the same.
    if (vi->action[index] < RI_MOUSE_ACTION_COUNT) return (RtFunc)(uintptr_t)vi->action[index];
    return (RtFunc)vi->handler[index];
}

bool smSessionViewImageSize(const SessionViewEntity *r, RtInt32 *width, RtInt32 *height) {
    RtInt32 w = 0, h = 0;
    if (r) {
        // The render size goes first, then the set size, then the device size, and width and
        // height are chosen separately. A render width of 0 with a width of 640 gives 640.
        w = (RtInt32)(r->renderWidth ? r->renderWidth : r->width ? r->width : r->devWidth);
        h = (RtInt32)(r->renderHeight ? r->renderHeight : r->height ? r->height : r->devHeight);
    }
    if (width) *width = w;
    if (height) *height = h;
    return w > 0 && h > 0;
}

void RiSessionViewDragRectangle(const ViewInteraction *vi, RtInt32 w, RtInt32 h, RtInt32 zoomOut,
                                RtInt32 rectangle[4]) {
    const RtInt32 px = vi->press[0], py = vi->press[1];
    const RtInt32 ax = vi->motion[0], ay = vi->motion[1];
    RtInt32 cx, cy, hx, hy;
    // The press is the middle here, so the motion is half the size on each axis and is doubled for
    // the comparison with the minimum.
    if (vi->motionFlags & RI_MOTION_FROM_CENTRE) {
        cx = px;
        cy = py;
        const bool big = 2 * abs(ax) >= MIN_RECTANGLE && 2 * abs(ay) >= MIN_RECTANGLE;
        hx = big ? abs(ax) : w / 2;
        hy = big ? abs(ay) : h / 2;
    } else {
        // A press at (100, 50) with motion (40, 20) has its centre at (120, 60) and half sizes 20
        // and 10, so the rectangle is {100, 140, 50, 70}.
        cx = px + ax / 2;
        cy = py + ay / 2;
        const bool big = abs(ax) >= MIN_RECTANGLE && abs(ay) >= MIN_RECTANGLE;
        // A click or a tiny drag gives a rectangle of the image's own size around the press, which
        // shifts the picture without zooming.
        hx = big ? abs(ax) / 2 : w / 2;
        hy = big ? abs(ay) / 2 : h / 2;
        if (zoomOut && ax < 0) {
            const RtDouble diagonal = (RtDouble)w * w + (RtDouble)h * h;
            // f is 0.5 for no drag and grows towards 1 at a full diagonal. In a 400 by 300 image,
            // a motion of (-60, -80) is 100 out of 500, so f = 0.6 and the rectangle is 480 by
            // 360, larger than the image.
            const RtDouble f =
                (1 + (diagonal > 0 ? RiSqrtFast(((RtDouble)ax * ax + (RtDouble)ay * ay) / diagonal) : 0)) / 2;
            hx = (RtInt32)(w * f);
            hy = (RtInt32)(h * f);
        }
    }
    // The order is low x, high x, low y, high y, and the values may lie outside the image.
    rectangle[0] = cx - hx;
    rectangle[1] = cx + hx;
    rectangle[2] = cy - hy;
    rectangle[3] = cy + hy;
}

// ---- One event ----------------------------------------------------------------

RtStatus RiSessionViewMouseEvent(SessionViewEntity *r, RtInt32 x, RtInt32 y, RtNat32 flags) {
    MouseActionTable *t = table();
    if (!r || !t || !t->slot[0]) return BAD;
    ViewInteraction *vi = &r->interaction;
    vi->sessionView = r;
    // Suspension lasts until an event with the start flag. If an event has both flags, suspension
    // wins.
    if (flags & RI_MOUSE_SUSPEND)
        vi->state |= RI_INTERACTION_SUSPENDED;
    else if (flags & RI_MOUSE_START)
        vi->state &= ~(RI_INTERACTION_CLASS_CALLED | RI_INTERACTION_SUSPENDED);
    if (vi->state & RI_INTERACTION_SUSPENDED) return RI_OK;

    // A handler may cause an event on another view, so the interaction that was current is kept
    // and put back on every way out.
    ViewInteraction *const outer = t->current;
    t->current = vi;
    // Brings the view up to date before its pointer is taken, since the handlers work on that
    // view. These early failures happen before the driver is hooked, so they need no unhooking.
    RtStatus status = RiSessionViewUpdateView(&r->base);
    if (status != RI_OK) {
        vi->state |= RI_INTERACTION_SUSPENDED;
        t->current = outer;
        return status;
    }
    vi->view = r->base.view;
    // smState cannot be null here, because table() would have answered null and the event been
    // refused.
    vi->motionFlags = smState->interactionFlags;
    vi->threshold[0] = t->threshold[0];
    vi->threshold[1] = t->threshold[1];
    RtInt32 w = 0, h = 0;
    if (!smSessionViewImageSize(r, &w, &h)) {
        vi->state |= RI_INTERACTION_SUSPENDED;
        t->current = outer;
        return BAD;
    }
    // The size was checked to be positive just above. At speed 1, a drag across the whole image
    // scales to 1.0, which makes the camera actions independent of the image size.
    vi->scale[0] = vi->speed / w;
    vi->scale[1] = vi->speed / h;

    hookDriver(t, r);

    const RtInt32 offset[2] = {(RtInt32)(r->renderWidth ? r->renderXOffset : r->xOffset),
                               (RtInt32)(r->renderHeight ? r->renderYOffset : r->yOffset)};
    // Handlers see positions relative to the image corner, while the caller gives them relative to
    // what the offsets are measured from.
    const RtInt32 p[2] = {x - offset[0], y - offset[1]};
    // Read before the update flag is removed on the next line.
    const bool updateWanted = (flags & RI_MOUSE_UPDATE) || (r->viewFlags & VIEW_FLAG_UPDATE_AFTER_MOUSE);
    flags &= ~(RI_MOUSE_UPDATE | RI_MOUSE_CHANGED);

    RtNat32 code = 0;
    RtMouseHandler chosen = nullptr;
    status = RI_OK;
    // A press alone does not say whether a click or a drag will follow. With no handler chosen,
    // its flags and start bit are kept in lastMode and the start call waits for the next event.
    if (flags & RI_MOUSE_START) {
        chosen = choose(vi, flags, &code);
        if (chosen)
            status = dispatch(vi, chosen, code, flags, p[0], p[1]);
        else
            vi->lastMode = flags;
    } else {
        const RtInt32 d[2] = {p[0] - vi->last[0], p[1] - vi->last[1]};
        // Motion is decided here, whatever the caller's flag says. With a threshold of 3, a step
        // of (2, 1) is no motion and a step of (4, 0) is.
        if (abs(d[0]) > vi->threshold[0] || abs(d[1]) > vi->threshold[1])
            flags |= RI_MOUSE_MOTION;
        else
            flags &= ~RI_MOUSE_MOTION;
        chosen = choose(vi, flags, &code);
        bool ended = false;
        if (vi->lastMode & RI_MOUSE_START) {
            RtMouseHandler starter = chosen;
            RtNat32 startCode = code;
            // The button changed before any motion happened, so the pending press turns out to
            // have been a click.
            if (!starter && ((flags ^ vi->lastMode) & RI_MOUSE_BUTTON)) {
                // A click: handler 2 is called as a class 0x40 call.
                starter = chosen = handlerOf(vi, 2);
                startCode = code = RI_MOUSE_CLASS_2;
            }
            if (!starter) {
                ended = true;
            } else {
                // The delayed start gets the flags and position of the earlier event, so a drag
                // begins where the button was pressed and not where motion was first noticed.
                status = dispatch(vi, starter, startCode, vi->lastMode, vi->last[0], vi->last[1]);
                if (RI_STATUS_FAILED(status)) ended = true;
            }
        }
        if (!ended) {
            // Set before the motion call because handlers such as roll and the locator compare it
            // with the last position.
            vi->current[0] = p[0];
            vi->current[1] = p[1];
            // Small steps count here even when they are below the threshold, so the sum stays
            // equal to the whole distance from the press.
            vi->motion[0] += d[0];
            vi->motion[1] += d[1];
            if (flags & RI_MOUSE_MOTION) {
                status = dispatch(vi, chosen, code, flags, d[0], d[1]);
            } else if (!chosen && vi->dragHandler && ((flags ^ vi->lastMode) & RI_MOUSE_BUTTON)) {
                // The button was released without moving: the drag's handler gets one call with
                // zero motion, and dispatch adds the changed bit that ends the drag.
                status = dispatch(vi, vi->dragHandler, RI_MOUSE_MOTION, flags, 0, 0);
            }
            // Makes the class call when the event also had a motion, or when no start was pending.
            // A class start call made above has already set the bit and is not repeated.
            if (!RI_STATUS_FAILED(status) && chosen && (flags & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) &&
                !(vi->state & RI_INTERACTION_CLASS_CALLED)) {
                vi->state |= RI_INTERACTION_CLASS_CALLED;
                RtNat32 classCode = 0;
                RtMouseHandler again = choose(vi, flags & ~RI_MOUSE_MOTION, &classCode);
                // Called directly and not through dispatch, so lastMode and the drag state stay as
                // they are. The handler gets the position and not the motion.
                if (again) status = call(vi, again, (flags & 0x33u) | (flags & 0xC0u), p[0], p[1]);
            }
        }
    }

    // An update needs a chosen handler and full success; an event that no handler was chosen for
    // does not redraw.
    if (status == RI_OK && updateWanted && chosen) updateAfter(r, flags);

    // Comes after the handlers, which still need the previous position to work out their drag.
    vi->last[0] = p[0];
    vi->last[1] = p[1];
    unhookDriver(t);
    t->current = outer;
    return status;
}

RtStatus RiSessionViewMouseAction(SessionViewEntity *r, RtInt32 x, RtInt32 y, RtNat32 flags) {
    if (!r) return BAD;
    if (r->viewFlags & (RI_SVIEW_FLAG_NO_UPDATES | RI_SVIEW_FLAG_NO_MOUSE)) return RI_OK;
    // Keeps the render queue held while the handlers change the view and scene. It is released
    // only if this call really took the hold.
    const RtStatus hold = RiRenderQueueHold(0);
    const RtStatus status = RiSessionViewMouseEvent(r, x, y, flags);
    if (hold == RI_OK) RiRenderQueueRelease();
    return status;
}

RtStatus RiSessionViewPickAction(SessionViewEntity *r, RtInt32 x, RtInt32 y, RtNat32 pickFlags) {
    if (!r) return BAD;
    if (r->viewFlags & (RI_SVIEW_FLAG_NO_UPDATES | RI_SVIEW_FLAG_NO_MOUSE)) return RI_OK;
    ViewInteraction *vi = &r->interaction;
    // The options, code and handler are lent to the pick and put back at the end, including when
    // the event fails.
    const RtNat32 savedOptions = vi->pickOptions;
    const RtNat32 savedCode = vi->action[2];
    const RtMouseHandler savedHandler = vi->handler[2];
    vi->pickOptions = pickFlags;
    // Ray picks use slot 11, the click pick, and the others slot 9, the rectangle selection.
    RiSessionViewInteractionSetHandler(vi, 2, (RtFunc)(uintptr_t)((pickFlags & RI_PICK_RAY_BITS) ? 11u : 9u));
    const RtStatus hold = RiRenderQueueHold(8);
    // A press and a release at one point make a click. The first event only notes the press, and
    // the second finds the button changed without motion and calls handler 2.
    RtStatus status = RiSessionViewMouseEvent(r, x, y, RI_MOUSE_START | RI_MOUSE_BUTTON);
    if (status == RI_OK) status = RiSessionViewMouseEvent(r, x, y, 0);
    if (hold == RI_OK) RiRenderQueueRelease();
    // Restored field by field, since an application handler needs its code and its pointer back
    // together.
    vi->action[2] = savedCode;
    vi->handler[2] = savedHandler;
    vi->pickOptions = savedOptions;
    return status;
}
