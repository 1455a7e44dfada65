// The locator of session views: an entity (above all a light) or primitive
// located in a view is placed at a pick, dragged on a plane or sphere, slid
// along an axis, or moved, scaled and turned with the mouse, under the two
// constraints the application gives.

#include <math.h>
#include <string.h>

#include "quarn/rigeom.h"
#include "quarn/rimatrix.h"
#include "quarn/riselect.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smprim.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/views/smsvthumb.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvbracket.h"

// Turns mouse motion on a session view into new variables or a new transform for whatever the
// view's ViewInteraction has located. The Set functions store a mode and two constraints in that
// record. A handler's start call goes through prologue to start, which finds the thing to work on
// and fills in the constraints; later motion calls turn the drag into a point, an offset or a
// transform. Point drags end in writeTriple on the variable chosen earlier, while scaling, moving
// and turning end in apply. A start must therefore come before the motions, and the completeness
// bits in the record's state tell a drag whether its constraint can be used.
struct ViewRenderState;

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus FAILED = 2;

constexpr RtNat32 VAR_BOUNDS = 77;
constexpr RtNat32 VAR_PRIMITIVE = 78;
constexpr RtNat32 VAR_POSITION = 0x8048u;
constexpr RtNat32 VAR_TARGET = 0x8049u;
constexpr RtNat32 VAR_DIRECTION = 0x804Au;
constexpr RtNat32 VAR_TRANSFORM = 0x804Bu;
constexpr RtNat32 VAR_PLACEMENT_NORMAL = 0x804Cu;
// Or-ed into a variable number by hasVariable, which looks at the status and ignores the data.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// Base number to which an entity type is added to ask a session for its current entity of that
// type; for type 6 that is 0xC08806.
constexpr RtNat32 SESSION_CURRENT = 0xC08800u;
constexpr RtNat32 STUDIO_FLAGS = 0x60C001u;
constexpr RtNat32 LIGHT_TYPE = 7;
constexpr RtNat32 STUDIO_TYPE = 6;
constexpr RtNat32 ATTACH = 0x30000u;
constexpr RtNat32 PREPARE_ONLY = 0x40000000u;
constexpr RtNat32 VIEW_SELECTION = 0xB00010u;
constexpr RtNat32 VIEW_PARAM_VIEW_NORMAL = 23;
constexpr RtNat32 VIEW_PARAM_UP = 18;

constexpr RtNat32 PICK_PLACE = 0x10016u;
constexpr RtNat32 PICK_LOCATE = 0x400006u;
constexpr RtNat32 PICK_SET = 0x30016u;
// Handed to RiSessionViewSetPickPoint in the place where the constraint pick hands its ray
// parameter, for points that were not found along the pick ray.
constexpr RtDouble FAR_AWAY = 1e20;
constexpr RtDouble CURSOR_REACH = 10.0; // pixels

constexpr RtNat32 KIND_PLANE = 1;
constexpr RtNat32 KIND_SPHERE = 2;
constexpr RtNat32 GIVEN = 9;
// Lives in the second byte of ConstraintSpec::kind, above the plane or sphere code. A sphere with
// a given radius is 2 | 0xFF << 8 = 0xFF02.
constexpr RtNat32 RADIUS_GIVEN = 0xFFu;

using Vec = RtDouble[3];

RtDouble dot(const RtDouble *a, const RtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The three products are finished before out is written, so out may be the same array as a or b.
void cross(const RtDouble *a, const RtDouble *b, RtDouble *out) {
    const RtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
RtDouble length(const RtDouble *a) { return sqrt(dot(a, a)); }
void set3(RtDouble *out, RtDouble x, RtDouble y, RtDouble z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// ---- Entity variables ------------------------------------------------------------------

bool readTriple(RtEntity *e, RtNat32 id, RtDouble *out) {
    if (smEntityGone(e)) return false;
    RtData d{};
    if (RiEntityGetVariableBody(e, id, &d) != RI_OK) return false;
    // The type of the answer is not checked, so id must name a variable that holds three doubles.
    // On the failures above, out keeps its old contents.
    memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
    return true;
}

// The caller passes the type because points and vectors share the same three doubles but are
// stored under different types.
RtStatus writeTriple(RtEntity *e, RtNat32 id, RtType type, const RtDouble *value) {
    if (smEntityGone(e)) return BAD;
    RtData d{};
    d.type = type;
    memcpy(d.u.dv, value, 3 * sizeof(RtDouble));
    return RiEntitySetVariableBody(e, id, &d);
}

bool hasVariable(RtEntity *e, RtNat32 id) {
    RtData d{};
    return !smEntityGone(e) && RiEntityGetVariableBody(e, id | CHECK_ONLY, &d) == RI_OK;
}

RtPrim *primitiveOf(RtEntity *e) {
    RtData d{};
    if (smEntityGone(e) || RiEntityGetVariableBody(e, VAR_PRIMITIVE, &d) != RI_OK) return nullptr;
    return (RtPrim *)d.u.ptr;
}

// The view's own session comes first and the application's current session stands in when the view
// has none. The result can still be null, so callers test it.
RtEntity *sessionOf(const SessionViewEntity *r) {
    RtSessionData *s = r && r->base.session ? r->base.session : smSessionArea.current;
    return s ? s->entity : nullptr;
}

// ---- Views ---------------------------------------------------------------------------------

// Runs f with the interaction's view current.
template <typename F> RtStatus withView(ViewInteraction *vi, F f) {
    RtView saved = RiViewGet();
    // The old view is put back only when a switch really happened. If the view is unset, already
    // current or cannot be set, f still runs, under whichever view is current.
    const bool switched = vi->view && saved != vi->view && RiViewSet(vi->view) == RI_OK;
    const RtStatus s = f();
    if (switched) RiViewSet(saved);
    return s;
}

// x and y are fractions of the image, so 0.5, 0.5 is its centre, and z runs from 0 to 1 through
// the depth range. The input is narrowed to float for the projection. out is written on success
// only.
RtStatus screenToWorld(ViewInteraction *vi, RtDouble x, RtDouble y, RtDouble z, RtDouble *out) {
    return withView(vi, [&]() {
        const RtHPoint screen = {(RtFloat)x, (RtFloat)y, (RtFloat)z, 1};
        RtPoint world;
        const RtStatus s = RiViewProjectScreenToWorld(screen, world);
        if (s == RI_OK) set3(out, world[0], world[1], world[2]);
        return s;
    });
}

// Leaves out untouched when the view or the parameter is not there; the rotation handler relies on
// this to keep its preset normal.
bool viewVector(ViewInteraction *vi, RtNat32 number, RtDouble *out) {
    RtData d{};
    if (!vi->view || RiViewGetParameter(vi->view, number, &d) != RI_OK || !d.u.ptr) return false;
    memcpy(out, d.u.ptr, 3 * sizeof(RtDouble));
    return true;
}

// ---- Constraints -----------------------------------------------------------------------------

// The bounds the locator works with: the entity's, else its primitive's,
// else (selection mode) the selection's.
bool locatorBounds(ViewInteraction *vi, RtDouble b[6]) {
    RtData d{};
    if (!smEntityGone(vi->located) && RiEntityGetVariableBody(vi->located, VAR_BOUNDS, &d) == RI_OK) {
        memcpy(b, d.u.dv, 6 * sizeof(RtDouble));
        return true;
    }
    if (vi->locatedPrimitive && RiPrimitiveGetBounds(vi->locatedPrimitive, b) == RI_OK) return true;
    // Without bounds, point source 2 and vector sources 5 and 6 cannot be evaluated and their
    // constraint stays incomplete.
    return false;
}

// Index of the axis of the least (or greatest) extent; ties go to x, then y.
int extentAxis(const RtDouble b[6], bool largest) {
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        // Bounds are stored as low and high per axis. For {0, 4, 0, 1, 0, 2} the extents are 4, 1
        // and 2, so the least is axis 1 and the greatest axis 0.
        const RtDouble e = b[2 * i + 1] - b[2 * i], best = b[2 * axis + 1] - b[2 * axis];
        if (largest ? e > best : e < best) axis = i;
    }
    return axis;
}

// The low byte of sources says where the point comes from, and the result is stored in the
// constraint itself. Code 0, meaning no source was set, falls to the default and is refused.
RtStatus evaluatePoint(ViewInteraction *vi, ConstraintSpec *c) {
    const RtNat32 code = c->sources & 0xFFu;
    RtDouble *p = c->point;
    switch (code) {
    case 1: set3(p, 0, 0, 0); return RI_OK;
    case 2: {
        RtDouble b[6];
        if (!locatorBounds(vi, b)) return BAD;
        set3(p, (b[0] + b[1]) / 2, (b[2] + b[3]) / 2, (b[4] + b[5]) / 2);
        return RI_OK;
    }
    case 3: return screenToWorld(vi, 0.5, 0.5, 0, p);
    // Halfway in world space between the image centre at depth 0 and at depth 1. This is not the
    // same as projecting depth 0.5, which under perspective lies elsewhere.
    case 4: {
        RtDouble a[3], z[3];
        RtStatus s = screenToWorld(vi, 0.5, 0.5, 0, a);
        if (s == RI_OK) s = screenToWorld(vi, 0.5, 0.5, 1, z);
        if (s == RI_OK) set3(p, (a[0] + z[0]) / 2, (a[1] + z[1]) / 2, (a[2] + z[2]) / 2);
        return s;
    }
    case 5: return screenToWorld(vi, 0.5, 0.5, 1, p);
    case 6: case 7:
        if (smEntityGone(vi->located)) return BAD;
        return readTriple(vi->located, code == 6 ? VAR_POSITION : VAR_TARGET, p) ? RI_OK : BAD;
    // Needs a pick to have been made already, which is why start picks before it completes the
    // constraints.
    case 8:
        if (!vi->pickResult) return BAD;
        memcpy(p, vi->pickResult->point, sizeof vi->pickResult->point);
        return RI_OK;
    // The application's triple was copied into the constraint when it was set, so there is nothing
    // to work out.
    case GIVEN: return RI_OK;
    default: return BAD;
    }
}

// Works like evaluatePoint on the second byte of sources. A sources value of 0x0402, for example,
// takes the centre of the bounds as the point and the view normal as the vector.
RtStatus evaluateVector(ViewInteraction *vi, ConstraintSpec *c) {
    const RtNat32 code = (c->sources >> 8) & 0xFFu;
    RtDouble *v = c->vector;
    switch (code) {
    case 1: set3(v, 1, 0, 0); return RI_OK;
    case 2: set3(v, 0, 1, 0); return RI_OK;
    case 3: set3(v, 0, 0, 1); return RI_OK;
    case 4:
        if (!viewVector(vi, VIEW_PARAM_VIEW_NORMAL, v)) return BAD;
        // With the point at the depth 1 end of the view (point source 5) the normal is turned
        // round. Only the point's code is read here, so the order of the two evaluations does not
        // matter for this.
        if ((c->sources & 0xFFu) == 5)
            for (int i = 0; i < 3; ++i) v[i] = -v[i];
        return RI_OK;
    case 5: case 6: {
        RtDouble b[6];
        if (!locatorBounds(vi, b)) return BAD;
        set3(v, 0, 0, 0);
        // A unit vector along the x, y or z axis. A plate of 4 by 4 by 0.1 gives (0, 0, 1) for
        // code 5, the direction across its thin side.
        v[extentAxis(b, code == 6)] = 1;
        return RI_OK;
    }
    case 7: return viewVector(vi, VIEW_PARAM_UP, v) ? RI_OK : BAD;
    case 8:
        if (!vi->pickResult) return BAD;
        memcpy(v, vi->pickResult->normal, sizeof vi->pickResult->normal);
        return RI_OK;
    case GIVEN: return RI_OK;
    default: return BAD;
    }
}

// The bit is cleared before anything is evaluated, so a failure half way leaves the constraint
// marked incomplete even though its point may already be overwritten.
RtStatus completeSecond(ViewInteraction *vi) {
    vi->state &= ~RI_INTERACTION_SECOND_COMPLETE;
    RtStatus s = evaluatePoint(vi, &vi->second);
    if (s == RI_OK) s = evaluateVector(vi, &vi->second);
    if (s != RI_OK) return s;
    vi->state |= RI_INTERACTION_SECOND_COMPLETE;
    return RI_OK;
}

// A constraint value of an action: a source code, or three doubles given.
void takeSource(intptr_t value, RtDouble *out, RtNat32 *code) {
    // Small integers are source codes and other values are taken as addresses. The code 9 is set
    // only below, so an application cannot pass it as a number.
    if (value >= 0 && value <= 8) {
        *code = (RtNat32)value;
        return;
    }
    // The doubles are copied, so the caller's array need not outlive the call.
    memcpy(out, (const void *)value, 3 * sizeof(RtDouble));
    *code = GIVEN;
}

// ---- Motion -----------------------------------------------------------------------------------

// The drag since the last event in world space, at the depth of the second
// constraint's point.
RtStatus dragInWorld(ViewInteraction *vi, RtDouble *s) {
    RtInt32 w = 0, h = 0;
    if (!vi->sessionView || !smSessionViewImageSize(vi->sessionView, &w, &h)) return BAD;
    // Used when the constraint's point cannot be projected, has no positive w, or falls outside
    // the depth range.
    RtDouble depth = 0.5;
    withView(vi, [&]() {
        const RtPoint world = {(RtFloat)vi->second.point[0], (RtFloat)vi->second.point[1],
                               (RtFloat)vi->second.point[2]};
        RtHPoint screen;
        if (RiViewProjectWorldToScreen(world, screen) == RI_OK && screen[3] > 1e-10) {
            // Division by w turns the homogeneous screen position into the 0 to 1 depth that
            // screenToWorld takes.
            const RtDouble z = screen[2] / screen[3];
            if (z >= 0 && z <= 1) depth = z;
        }
        return RI_OK;
    });
    RtDouble a[3], b[3];
    // RiSessionViewMouseEvent updates last after the handlers have run, so here it still holds the
    // previous position. Both ends use the same depth, which keeps the difference a pure sideways
    // drag. In an image 400 wide, a move from 100 to 140 is projected from 0.25 and 0.35.
    RtStatus st = screenToWorld(vi, (RtDouble)vi->last[0] / w, (RtDouble)vi->last[1] / h, depth, a);
    if (st == RI_OK) st = screenToWorld(vi, (RtDouble)vi->current[0] / w, (RtDouble)vi->current[1] / h, depth, b);
    if (st != RI_OK) return st;
    set3(s, b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    return RI_OK;
}

// The motion of a drag along the second constraint's axis.
RtStatus moveVector(ViewInteraction *vi, RtInt32 dx, RtInt32 dy, RtDouble *m) {
    // The screen drag decides only which way along the axis to go; the distance comes from the
    // mouse motion as a share of the scene's extent. With bounds of 10 by 4 by 2, axis (1, 0, 0),
    // speed 1 and 40 pixels in an image 400 wide, h is 0.1 and the offset is 1 along x, or -1 if
    // the drag runs against the axis.
    if (!(vi->state & RI_INTERACTION_SECOND_COMPLETE)) return BAD;
    RtDouble s[3];
    const RtStatus st = dragInWorld(vi, s);
    if (st != RI_OK) return st;
    const RtDouble u = dx * vi->scale[0], v = dy * vi->scale[1];
    const RtDouble h = RiSqrtFast(u * u + v * v);
    // dragInWorld succeeds only with a session view, so the pointer needs no further test here.
    const RtDouble *b = vi->sessionView->bounds;
    const RtDouble extents[3] = {b[1] - b[0], b[3] - b[2], b[5] - b[4]};
    const RtDouble *axis = vi->second.vector;
    RtDouble e = h * fabs(dot(extents, axis));
    if (dot(s, axis) < 0) e = -e;
    set3(m, e * axis[0], e * axis[1], e * axis[2]);
    return RI_OK;
}

// ---- Transforms -----------------------------------------------------------------------------

RtStatus applyToPrimitive(RtPrim *prim, RtTransform *t) {
    if (!prim) return BAD;
    const bool group = (RiPrimitiveGetFlags(prim) & RI_PRIM_TYPE_MASK) == RI_PRIM_GROUP;
    // For a group, the group transform control is switched on while the transform is set, but only
    // if it was read as off. The value read is kept in control so that it can be put back
    // afterwards.
    RtData control{};
    bool raised = false;
    if (group && RiControlGet(RI_CONTROL_TRANSFORM_GROUP, &control) == RI_OK && !control.u.n32) {
        RtData on{};
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = 1;
        raised = RiControlSet(RI_CONTROL_TRANSFORM_GROUP, &on) == RI_OK;
    }
    RtStatus status;
    if (RtTransform *own = RiPrimitiveGetTransform(prim)) {
        // The product is built on a copy, so a failed concatenation leaves the primitive's own
        // transform as it was.
        RtTransform *combined = RiTransformCopy(own);
        status = combined ? RiTransformConcatenate(combined, t) : NO_MEMORY;
        if (status == RI_OK) status = RiPrimitiveSetTransform(prim, combined);
        if (combined) RiTransformDestroy(combined);
    } else {
        status = RiPrimitiveSetTransform(prim, t);
    }
    // Runs on failure as well, so the control does not stay on after this call.
    if (raised) RiControlSet(RI_CONTROL_TRANSFORM_GROUP, &control);
    // The change hook is told only about a transform that was really set.
    if (status == RI_OK && smState && smState->prims.changeHook)
        smState->prims.changeHook(prim, RI_PRIM_CHANGE_TRANSFORM);
    return status;
}

// Applies T to what is located, then destroys it.
RtStatus apply(ViewInteraction *vi, RtTransform *t) {
    RtStatus status = RI_OK;
    // The first target that exists wins: the located entity, then the located primitive, then in
    // mode 6 the view's selection. The entity comes first because SetMode can record a primitive
    // along with it.
    if (!smEntityGone(vi->located)) {
        RtData d{};
        RtTransform *own = RiEntityGetVariableBody(vi->located, VAR_TRANSFORM, &d) == RI_OK ? (RtTransform *)d.u.ptr
                                                                                           : nullptr;
        // An entity without a transform yet simply receives a copy of T; otherwise T is
        // concatenated onto a copy of what it has.
        RtTransform *combined = own ? RiTransformCopy(own) : RiTransformCopy(t);
        status = combined ? RI_OK : NO_MEMORY;
        if (status == RI_OK && own) status = RiTransformConcatenate(combined, t);
        if (status == RI_OK) {
            RtData value{};
            value.type = RI_TYPE_GENERICPTR;
            value.u.ptr = combined;
            status = RiEntitySetVariableBody(vi->located, VAR_TRANSFORM, &value);
        }
        if (combined) RiTransformDestroy(combined);
    } else if (vi->locatedPrimitive) {
        status = applyToPrimitive(vi->locatedPrimitive, t);
    } else if (vi->locatorMode == 6 && vi->sessionView) {
        RtData d{};
        auto *list = RiEntityGetVariableBody(vi->sessionView->base.entity, VIEW_SELECTION, &d) == RI_OK
                         ? (RtGeomReference *)d.u.ptr
                         : nullptr;
        if (!list) {
            status = BAD;
        } else {
            // The selection is a ring, so the walk ends when it comes back to the first node. A do
            // loop is needed because the start and end tests are the same.
            RtGeomReference *n = list;
            do {
                // The statuses are or-ed together, so the remaining primitives still get T after
                // one fails. The result then shows that something failed but may be a mixture of
                // several codes.
                status |= applyToPrimitive((RtPrim *)n->entity, t);
                n = n->next;
            } while (n != list);
        }
    } else {
        status = BAD;
    }
    // Reached on the failure paths too, so a caller gives T away by calling and must not destroy
    // it again. The selection loop shares one T, which is why it goes only now.
    RiTransformDestroy(t);
    return status;
}

// ---- Handlers --------------------------------------------------------------------------------

ViewInteraction *interaction() { return RiMouseActionCurrentInteraction(); }

// Links a light placed at a pick into the session's current light studio,
// any other entity into the session.
void linkPlaced(ViewInteraction *vi, RtEntity *e) {
    RtEntity *session = sessionOf(vi->sessionView);
    if (smEntityGone(session)) return;
    // Entities other than lights hang directly on the session; a light has to go through the light
    // studio below.
    if (RiEntityGetTypeBody(e, nullptr) != LIGHT_TYPE) {
        RiEntitySetEntityBody(e, session, nullptr, ATTACH);
        return;
    }
    RtData d{};
    if (RiEntityGetVariableBody(session, SESSION_CURRENT + STUDIO_TYPE, &d) != RI_OK) return;
    auto *studio = (RtEntity *)d.u.ptr;
    RtData flags{};
    // Without a live studio whose flags can be read, the light keeps its new position but is not
    // linked.
    if (smEntityGone(studio) || RiEntityGetVariableBody(studio, STUDIO_FLAGS, &flags) != RI_OK) return;
    RtData add{};
    add.type = RI_TYPE_BITFIELD;
    add.u.n32 = 0x40000010u;
    // The studio's flags are replaced just for the attachment and the value read above is written
    // back after it. If this write is refused, the light is not attached.
    if (RiEntitySetVariableBody(studio, STUDIO_FLAGS, &add) != RI_OK) return;
    RiEntitySetEntityBody(e, studio, nullptr, ATTACH);
    flags.type = RI_TYPE_BITFIELD;
    RiEntitySetVariableBody(studio, STUDIO_FLAGS, &flags);
}

// Runs once at the start of a drag: it settles what is located and which of its variables the drag
// will change, then completes the constraints.
RtStatus start(ViewInteraction *vi) {
    // Mode 4 looks for a new target at every start, so the one from the last drag is forgotten
    // first.
    if (vi->locatorMode == 4) {
        vi->located = nullptr;
        vi->locatedPrimitive = nullptr;
    }
    if (!smEntityGone(vi->located) && vi->locatorMode == 1) {
        // When nothing is hit the mode stays 1, so the next start tries to place the entity again.
        if (!RiSessionViewPick(vi, PICK_PLACE, 1) || !vi->pickResult) return RI_OK;
        RtStatus s = writeTriple(vi->located, VAR_POSITION, RI_TYPE_DOUBLEPOINT, vi->pickResult->point);
        if (s != RI_OK) return s;
        s = writeTriple(vi->located, VAR_PLACEMENT_NORMAL, RI_TYPE_DOUBLEVECTOR, vi->pickResult->normal);
        if (s != RI_OK) return s;
        // The entity now sits at the pick, so if it has a target, the rest of the same drag moves
        // the target and not the position.
        if (hasVariable(vi->located, VAR_TARGET)) vi->locatorVariable = VAR_TARGET;
        linkPlaced(vi, vi->located);
        // Placing happens once. From the next start on, the locator picks again, with the mask set
        // to the type of the entity just placed.
        vi->locatorMode = 4;
        vi->locatorMask = RiEntityMaskFromType((RtInt32)RiEntityGetTypeBody(vi->located, nullptr));
    } else if (!smEntityGone(vi->located)) {
        if (RiSessionViewPickRay(vi) != RI_OK) return BAD;
        // Begin and End are paired through begun; the search for a near point runs whether or not
        // Begin succeeded.
        const bool begun = !RI_STATUS_FAILED(RiSessionViewBegin(vi->sessionView, PREPARE_ONLY));
        vi->locatorVariable = 0;
        // best holds a squared distance, so the 10 pixel reach starts it at 100.
        RtDouble best = CURSOR_REACH * CURSOR_REACH, point[3];
        // The search answers the number of the variable whose point is near the cursor, carried
        // through withView as a status. Zero means no point was near enough, and locatorVariable
        // then stays 0.
        const RtNat32 taken = withView(vi, [&]() {
            return (RtStatus)RiSessionViewPointNearCursor(vi, vi->located, &best, point);
        });
        if (begun) RiSessionViewEnd(RiViewRenderStateGet());
        if (taken) {
            vi->locatorVariable = taken;
            // Makes the grabbed point the current pick, so a constraint with source 8 can pass
            // through it when it is completed below.
            RiSessionViewSetPickPoint(vi, FAR_AWAY, point, nullptr);
        }
    } else if (!vi->locatedPrimitive && vi->locatorMode != 6) {
        RiSessionViewPick(vi, PICK_LOCATE, 1);
        // Nothing was located on the way into this branch, so an entity found here came from the
        // pick just made.
        if ((vi->locatorMode == 2 || vi->locatorMode == 3) && !smEntityGone(vi->located)) {
            smEntityDestroy(vi->located, 1);
            // Both pointers are cleared because the entity has just been destroyed; later motions
            // then find nothing located and are refused.
            vi->located = nullptr;
            vi->locatedPrimitive = nullptr;
        }
    }
    // Constraints that cannot be completed now are refused by the drags
    // that need them.
    if (!(vi->state & RI_INTERACTION_FIRST_COMPLETE)) RiSessionViewLocatorCompleteFirst(vi);
    if (!(vi->state & RI_INTERACTION_SECOND_COMPLETE)) completeSecond(vi);
    return RI_OK;
}

// The common part of slots 14, 15, 16, 21 and 22: the start call, the
// checks, and the pick ray of a motion. Answers RI_OK with *go set when
// the handler goes on.
RtStatus prologue(ViewInteraction *vi, RtNat32 mode, bool *go) {
    *go = false;
    if (!vi) return BAD;
    if (mode & RI_MOUSE_START) return start(vi);
    // In mode 6 both pointers are null by design, since the target is the view's selection, which
    // apply looks up itself.
    if (smEntityGone(vi->located) && !vi->locatedPrimitive && vi->locatorMode != 6) return BAD;
    // Calls that are neither a start nor a motion do nothing and count as success.
    if (!(mode & RI_MOUSE_MOTION)) return RI_OK;
    // The ray is renewed for every motion because the plane drag intersects it with the
    // constraint.
    if (RiSessionViewPickRay(vi) != RI_OK) return BAD;
    *go = true;
    return RI_OK;
}

// Moves the dragged point on the first constraint's sphere.
RtStatus sphereDrag(ViewInteraction *vi, RtInt32 dx, RtInt32 dy) {
    // The drag is worked out in spherical coordinates about the constraint's vector n, with theta
    // measured from n and phi around it. dx changes phi and dy changes theta. Unlike the plane
    // drag, this starts from the point's present place and not from the pick ray.
    if (!vi->locatorVariable || smEntityGone(vi->located)) return BAD;
    RtDouble p[3];
    if (!readTriple(vi->located, vi->locatorVariable, p)) return BAD;
    const RtDouble *c = vi->first.point;
    const RtDouble r = vi->first.radius;
    RtDouble n[3] = {vi->first.vector[0], vi->first.vector[1], vi->first.vector[2]};
    const RtDouble nl = length(n);
    // Both lengths are divisors below, so a missing axis or an empty sphere is refused.
    if (nl < 1e-10 || r < 1e-10) return BAD;
    for (RtDouble &k : n) k /= nl;
    const RtDouble v[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    // At speed 1, a drag over the full image width goes half way round the axis and a drag over
    // the full height changes theta by a quarter turn.
    const RtDouble phi = -dx * vi->scale[0] * M_PI;
    // The clamp keeps rounding, or a point lying off the sphere, from giving acos a value outside
    // -1 to 1. Clamping theta stops the point at a pole instead of letting it pass over to the
    // other side.
    const RtDouble cosine = fmax(-1.0, fmin(1.0, dot(v, n) / r));
    const RtDouble theta = fmax(0.0, fmin(M_PI, acos(cosine) - dy * vi->scale[1] * M_PI / 2));
    RtDouble u[3];
    cross(n, v, u);
    // A point on the axis has no direction of its own around it, so a vector across n is taken
    // instead; n = (0, 0, 1) gives u = (1, 0, 0).
    if (length(u) < 1e-10) {
        if (n[2] > n[1]) set3(u, n[2], 0, -n[0]);
        else set3(u, 0, -n[2], n[1]);
    }
    const RtDouble ul = length(u);
    if (ul < 1e-10) return BAD;
    for (RtDouble &k : u) k /= ul;
    RtDouble w[3];
    // w is the direction from the axis towards the present point, so phi = 0 means no turn. With
    // dx = dy = 0, a point already on the sphere comes out where it was.
    cross(u, n, w);
    RtDouble point[3], normal[3];
    for (int i = 0; i < 3; ++i) {
        point[i] = c[i] + r * sin(theta) * cos(phi) * w[i] + r * sin(theta) * sin(phi) * u[i] + r * cos(theta) * n[i];
        normal[i] = (point[i] - c[i]) / r;
    }
    return RiSessionViewSetPickPoint(vi, FAR_AWAY, point, normal);
}

} // namespace

extern "C" {

// ---- Settings (actions of the session view) ----------------------------------------------

RtStatus RiSessionViewLocatorSetMode(SessionViewEntity *r, RtNat32 mode, intptr_t argument) {
    if (!r || mode > 6) return BAD;
    ViewInteraction *vi = &r->interaction;
    const RtNat32 old = vi->locatorMode;
    switch (mode) {
    // The argument is an entity. Mode 1 must have a live one to place, while mode 0 accepts none
    // and then clears the target.
    case 0: case 1: {
        auto *e = (RtEntity *)argument;
        if (mode == 1 && smEntityGone(e)) return BAD;
        vi->located = smEntityGone(e) ? nullptr : e;
        vi->locatedPrimitive = primitiveOf(vi->located);
        vi->locatorMask = RI_ENTITY_MASK_NONE;
        break;
    }
    case 2: case 5:
        vi->located = nullptr;
        vi->locatedPrimitive = nullptr;
        vi->locatorMask = (RtEntityMask)argument;
        break;
    case 3: {
        // The argument is an entity type here. The refusals return before anything is stored, so
        // the earlier mode stays in force.
        if (!argument) return BAD;
        RtEntity *session = sessionOf(r);
        RtData d{};
        if (smEntityGone(session) ||
            RiEntityGetVariableBody(session, SESSION_CURRENT + (RtNat32)argument, &d) != RI_OK)
            return BAD;
        vi->located = smEntityGone((RtEntity *)d.u.ptr) ? nullptr : (RtEntity *)d.u.ptr;
        vi->locatedPrimitive = primitiveOf(vi->located);
        break;
    }
    case 4:
        // Coming from mode 0 or 3, the target and its variable are kept, until the next start in
        // mode 4 forgets the target.
        if (old != 0 && old != 3) {
            vi->located = nullptr;
            vi->locatedPrimitive = nullptr;
        }
        vi->locatorMask = (RtEntityMask)argument;
        break;
    case 6:
        vi->located = nullptr;
        vi->locatedPrimitive = nullptr;
        break;
    }
    if (!(mode == 4 && (old == 0 || old == 3))) vi->locatorVariable = 0;
    vi->locatorMode = mode;
    vi->locatorArgument = (RtNat32)argument;
    return RI_OK;
}

RtStatus RiSessionViewLocatorSetFirst(SessionViewEntity *r, RtNat32 kind, intptr_t point, intptr_t vector,
                                      RtDouble radius) {
    if (!r || kind > KIND_SPHERE) return BAD;
    ViewInteraction *vi = &r->interaction;
    ConstraintSpec c = vi->first;
    RtNat32 pointCode = 0, vectorCode = 0;
    takeSource(point, c.point, &pointCode);
    takeSource(vector, c.vector, &vectorCode);
    c.sources = pointCode | vectorCode << 8;
    RtNat32 radiusSource = RADIUS_GIVEN;
    c.radius = 0;
    if (kind == KIND_SPHERE) {
        // A radius of zero or more is taken as it is; a negative one names a source. A radius of
        // -1 gives source 1, the distance from position to target.
        if (radius >= 0) c.radius = radius;
        else radiusSource = (RtNat32)(-radius) & 0xFFu;
    }
    // A plane is stored as 0xFF01, a sphere of given radius as 0xFF02, and a sphere with radius
    // source 1 as 0x0102.
    c.kind = kind | radiusSource << 8;
    vi->first = c;
    // Two given triples need no evaluation. With a source code in either place, the constraint
    // waits for the next start, when the entity, view or pick it depends on is known.
    if (pointCode == GIVEN && vectorCode == GIVEN) vi->state |= RI_INTERACTION_FIRST_COMPLETE;
    else vi->state &= ~RI_INTERACTION_FIRST_COMPLETE;
    return RI_OK;
}

// The second constraint is a point and a direction: the centre and axis for turning, the centre
// for scaling, and the line for sliding. It has neither kind nor radius.
RtStatus RiSessionViewLocatorSetSecond(SessionViewEntity *r, intptr_t point, intptr_t vector) {
    if (!r) return BAD;
    ViewInteraction *vi = &r->interaction;
    RtNat32 pointCode = 0, vectorCode = 0;
    takeSource(point, vi->second.point, &pointCode);
    takeSource(vector, vi->second.vector, &vectorCode);
    vi->second.sources = pointCode | vectorCode << 8;
    if (pointCode == GIVEN && vectorCode == GIVEN) vi->state |= RI_INTERACTION_SECOND_COMPLETE;
    else vi->state &= ~RI_INTERACTION_SECOND_COMPLETE;
    return RI_OK;
}

// ---- Constraints ---------------------------------------------------------------------------

RtStatus RiSessionViewLocatorCompleteFirst(ViewInteraction *vi) {
    if (!vi) return BAD;
    // Cleared first, so every early return below leaves the constraint unusable for DragFirst.
    vi->state &= ~RI_INTERACTION_FIRST_COMPLETE;
    const RtNat32 kind = vi->first.kind & 0xFFu;
    if (kind == 0) return BAD;
    RtStatus s = evaluatePoint(vi, &vi->first);
    if (s == RI_OK) s = evaluateVector(vi, &vi->first);
    if (s != RI_OK) return s;
    if (kind == KIND_SPHERE) {
        const RtNat32 source = (vi->first.kind >> 8) & 0xFFu;
        if (source == 1) {
            RtDouble p[3], t[3];
            // The sphere reaches from the entity's position to its target: position (0, 0, 0) and
            // target (3, 4, 0) give a radius of 5. An entity lacking either variable is refused.
            if (!readTriple(vi->located, VAR_POSITION, p) || !readTriple(vi->located, VAR_TARGET, t)) return BAD;
            const RtDouble d[3] = {t[0] - p[0], t[1] - p[1], t[2] - p[2]};
            const RtDouble r = length(d);
            if (r < 1e-10) return BAD;
            vi->first.radius = r;
        } else if (source != RADIUS_GIVEN) {
            return FAILED;
        }
    }
    vi->state |= RI_INTERACTION_FIRST_COMPLETE;
    return RI_OK;
}

// Intersects the pick ray with the first constraint and makes the hit the current pick. A ray that
// misses answers FAILED and leaves the pick as it was.
RtStatus RiSessionViewLocatorConstraintPick(ViewInteraction *vi) {
    if (!vi) return BAD;
    // pickRay holds the origin in its first three values and the direction in the next three.
    const RtDouble *o = vi->pickRay, *d = vi->pickRay + 3;
    const RtDouble *c = vi->first.point, *n = vi->first.vector;
    const RtNat32 kind = vi->first.kind & 0xFFu;
    RtDouble t;
    if (kind == KIND_PLANE) {
        const RtDouble e = dot(n, d);
        // The ray runs along the plane, so there is no single point to find.
        if (fabs(e) < 1e-10) return FAILED;
        const RtDouble co[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
        // With origin (0, 0, 10), direction (0, 0, -1) and the plane z = 2 with normal (0, 0, 1),
        // the dot product is -8 and e is -1, so t = 8 and the point has z = 2.
        t = dot(n, co) / e;
    } else if (kind == KIND_SPHERE) {
        const RtDouble r = vi->first.radius;
        const RtDouble a[3] = {o[0] - c[0], o[1] - c[1], o[2] - c[2]};
        // The half-coefficient form of the quadratic for |o + t d - c| = r. Origin (0, 0, 10),
        // direction (0, 0, -1) and radius 2 about zero give b = 10, cc = 96 and f = 4, hence t =
        // 8.
        const RtDouble b = -dot(a, d), cc = dot(a, a) - r * r, dd = dot(d, d);
        if (dd < 1e-300) return FAILED;
        const RtDouble f = b * b - cc * dd;
        if (fabs(f) >= 1e-10) {
            if (f < 0) return FAILED;
            // cc is positive when the origin lies outside the sphere, where the nearer crossing is
            // wanted. From inside, the nearer root lies behind the origin, so the other one is
            // taken.
            t = cc > 0 ? (b - RiSqrtFast(f)) / dd : (b + RiSqrtFast(f)) / dd;
        } else {
            t = b / dd;
        }
    } else {
        return BAD;
    }
    // A pick that is at least as near as the constraint stays, and DragFirst then writes that
    // pick's point.
    if (vi->pickResult && vi->pickResult->distance <= t) return RI_OK;
    RtDouble point[3], normal[3];
    for (int i = 0; i < 3; ++i) point[i] = o[i] + t * d[i];
    if (kind == KIND_PLANE) {
        memcpy(normal, n, sizeof normal);
    } else {
        const RtDouble r = vi->first.radius;
        for (int i = 0; i < 3; ++i) normal[i] = r > 0 ? (point[i] - c[i]) / r : 0;
    }
    return RiSessionViewSetPickPoint(vi, t, point, normal);
}

// ---- Mouse-action slots -------------------------------------------------------------------

RtStatus RiSessionViewLocatorScale(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = interaction();
    bool go = false;
    const RtStatus s = prologue(vi, mode, &go);
    if (!go) return s;
    if (!(vi->state & RI_INTERACTION_SECOND_COMPLETE)) return BAD;
    // The sign of v alone decides between shrinking and growing; the sideways motion adds to the
    // amount. At speed 1 in an image 300 high, b = 30 gives a factor of 0.9 and b = -30 gives 1.1.
    const RtDouble u = -a * vi->scale[0], v = b * vi->scale[1];
    const RtDouble h = RiSqrtFast(u * u + v * v);
    const RtDouble factor = v > 0 ? 1 - h : 1 + h;
    RtMatrix m;
    // The second constraint's point is the centre of the scaling, so it stays where it is.
    const RtPoint centre = {(RtFloat)vi->second.point[0], (RtFloat)vi->second.point[1],
                            (RtFloat)vi->second.point[2]};
    const RtStatus made = RiMatrixCreateScale(m, nullptr, centre, factor, factor, factor);
    if (made != RI_OK) return made;
    RtTransform *t = RiTransformDefine(m);
    if (!t) return NO_MEMORY;
    // apply takes over the transform, whatever status it answers.
    return apply(vi, t);
}

RtStatus RiSessionViewLocatorTranslate(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = interaction();
    bool go = false;
    const RtStatus s = prologue(vi, mode, &go);
    if (!go) return s;
    RtDouble m[3];
    const RtStatus moved = moveVector(vi, a, b, m);
    if (moved != RI_OK) return moved;
    RtTransform *t = RiTransformCreate();
    if (!t) return NO_MEMORY;
    const RtVector offset = {m[0], m[1], m[2]};
    const RtStatus translated = RiTransformTranslate(t, offset);
    // The transform has not reached apply yet, so it has to be destroyed here.
    if (translated != RI_OK) {
        RiTransformDestroy(t);
        return translated;
    }
    return apply(vi, t);
}

RtStatus RiSessionViewLocatorRotate(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = interaction();
    bool go = false;
    const RtStatus s = prologue(vi, mode, &go);
    if (!go) return s;
    if (!(vi->state & RI_INTERACTION_SECOND_COMPLETE)) return BAD;
    RtDouble drag[3];
    const RtStatus st = dragInWorld(vi, drag);
    if (st != RI_OK) return st;
    const RtDouble *axis = vi->second.vector;
    // The preset is used if the view cannot give its normal.
    RtDouble sxa[3], normal[3] = {0, 0, 1};
    cross(drag, axis, sxa);
    viewVector(vi, VIEW_PARAM_VIEW_NORMAL, normal);
    // The length is given a sign by the side of the view normal the cross product falls on, so
    // that the angle tells a drag to one side of the axis from a drag to the other.
    const RtDouble y = dot(sxa, normal) < 0 ? -length(sxa) : length(sxa);
    const RtDouble angle = atan2(y, dot(drag, axis));
    // Axis (0, 1, 0), normal (0, 0, 1) and a drag along +x give an angle of a quarter turn and so
    // the factor -180. With 40 pixels in an image 400 wide at speed 1, the turn is -18 degrees.
    // The opposite drag gives +18.
    const RtDouble sign = angle >= 0 && angle <= M_PI ? -180.0 : 180.0;
    const RtDouble u = a * vi->scale[0], v = b * vi->scale[1];
    const RtDouble degrees = sign * RiSqrtFast(u * u + v * v);
    RtTransform *t = RiTransformCreate();
    if (!t) return NO_MEMORY;
    const RtPoint centre = {vi->second.point[0], vi->second.point[1], vi->second.point[2]};
    const RtVector direction = {axis[0], axis[1], axis[2]};
    const RtStatus turned = RiTransformRotateAxis(t, centre, direction, degrees);
    if (turned != RI_OK) {
        RiTransformDestroy(t);
        return turned;
    }
    return apply(vi, t);
}

RtStatus RiSessionViewLocatorDragFirst(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = interaction();
    bool go = false;
    const RtStatus s = prologue(vi, mode, &go);
    if (!go) return s;
    if (!(vi->state & RI_INTERACTION_FIRST_COMPLETE)) return BAD;
    // The sphere drag uses the motion since the last event, the plane drag the pick ray of the
    // current position. Both leave their result in the pick, from which it is written below.
    const RtStatus moved = (vi->first.kind & 0xFFu) == KIND_SPHERE ? sphereDrag(vi, a, b)
                                                                    : RiSessionViewLocatorConstraintPick(vi);
    if (moved != RI_OK) return moved;
    // On a plane, a drag with no grabbed variable still updates the pick but changes no entity.
    if (!vi->locatorVariable || smEntityGone(vi->located) || !vi->pickResult) return RI_OK;
    return writeTriple(vi->located, vi->locatorVariable, RI_TYPE_DOUBLEPOINT, vi->pickResult->point);
}

RtStatus RiSessionViewLocatorDragSecond(RtEntity *, RtNat32 mode, RtInt32 a, RtInt32 b) {
    ViewInteraction *vi = interaction();
    bool go = false;
    const RtStatus s = prologue(vi, mode, &go);
    if (!go) return s;
    RtDouble m[3];
    const RtStatus moved = moveVector(vi, a, b, m);
    if (moved != RI_OK) return moved;
    // The motion is valid but no point was grabbed at the start, so there is nothing to add it to.
    if (!vi->locatorVariable || smEntityGone(vi->located)) return RI_OK;
    RtDouble p[3];
    if (!readTriple(vi->located, vi->locatorVariable, p)) return BAD;
    for (int i = 0; i < 3; ++i) p[i] += m[i];
    return writeTriple(vi->located, vi->locatorVariable, RI_TYPE_DOUBLEPOINT, p);
}

RtStatus RiSessionViewLocatorSetAtPick(RtEntity *, RtNat32, RtInt32, RtInt32) {
    ViewInteraction *vi = interaction();
    if (!vi || smEntityGone(vi->located)) return BAD;
    // The mode is not looked at, so this picks on every call it gets. A pick that hits nothing
    // leaves the entity alone and is not an error.
    if (!RiSessionViewPick(vi, PICK_SET, 1) || !vi->pickResult) return RI_OK;
    // The choice is stored in the interaction, so later calls and drags keep working on the
    // position until it is changed.
    if (!vi->locatorVariable) vi->locatorVariable = VAR_POSITION;
    const RtStatus s = writeTriple(vi->located, vi->locatorVariable, RI_TYPE_DOUBLEPOINT, vi->pickResult->point);
    if (s != RI_OK) return s;
    // An entity with a direction is turned to the normal of the surface it is put on; setting
    // another variable, such as the target, leaves the direction alone.
    if (vi->locatorVariable == VAR_POSITION && hasVariable(vi->located, VAR_DIRECTION))
        return writeTriple(vi->located, VAR_DIRECTION, RI_TYPE_DOUBLEVECTOR, vi->pickResult->normal);
    return RI_OK;
}

} // extern "C"
