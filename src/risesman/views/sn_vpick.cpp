// Picking on session views: the pick ray of the mouse position cast into a
// temporary primitive list of the kinds of entities a pick asks for, the
// view's pick result, locating the picked entity or a light near the
// cursor, picks through the image, and the selection of the primitives
// inside a dragged rectangle.

#include <math.h>
#include <string.h>

#include "quarn/rilight.h"
#include "quarn/rimatrix.h"
#include "quarn/rishaddb.h"
#include "quarn/riselect.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smlight.h"
#include "risesman/core/smnotify.h"
#include "risesman/scene/smprim.h"
#include "risesman/scene/smrad.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsvbracket.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvmouse.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvmouse.h"

// Turns mouse positions and drag rectangles into picks and selections. RiSessionViewPick runs each
// pick as a bracket: prepare moves primitive categories from the view's set into a PickList, enter
// makes that list and the view current, a ray or image pick works on them, and leave puts
// everything back. The rectangle action uses the same bracket but tests primitives against a
// narrowed viewport. Results travel through the shared ViewInteraction: a ray pick fills pickRay,
// pickResult and the located fields, while an image pick hands its hit list to the caller. Every
// prepare that succeeds has to be matched by enter and leave, or the view stays without its lists.
RtStatus smMouseSelectRectangle(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);
RtStatus smMouseClickPick(RtEntity *view, RtNat32 mode, RtInt32 a, RtInt32 b);

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
// Length of the temporary slot array that prepare allocates; the slot constants below index both
// it and the view's own set.
constexpr RtNat32 CATEGORY_SLOTS = 10;
constexpr RtNat32 SLOT_MODEL = 0, SLOT_SCENERY = 1, SLOT_LIGHTS = 2;
constexpr RtNat32 TYPE_ANY = 0, TYPE_LIGHT_STUDIO = 6, TYPE_LIGHT = 7, TYPE_SCENE = 8, TYPE_SCENERY = 9;
constexpr RtNat32 CLASS_SCENE_PART = 8;
constexpr RtNat32 VAR_POSITION = 0x8048u, VAR_TARGET = 0x8049u, VAR_LOCATION = 0x8020u;
constexpr RtNat32 SESSION_CURRENT_ENTITY = 0xC08800u;
constexpr RtNat32 SESSION_CURRENT_SCENE = 0xC08808u;
constexpr RtNat32 MSG_PICK = 508;
constexpr RtNat32 KIND_APPLICATION = 1;
// Also a marker: RiSessionViewSetPickPoint takes a distance of this size, given with a point, as a
// request to compute the distance itself.
constexpr RtDouble FAR_AWAY = 1e20;
constexpr RtDouble CURSOR_RADIUS2 = 100.0; // ten pixels, squared
constexpr RtNat32 STAMP_BIT = 0x80000000u;

// The temporary list of a pick: the categories taken from the view's
// primitive-list set, in the order they were taken.
struct PickList {
    // Holds lists borrowed from the view's set. They go back slot by slot in leave, so what is
    // freed here is the slot array and not the lists.
    SessionViewListSet set{};
    // Slot numbers that were really moved; leave walks them to return exactly these.
    RtNat32 taken[64];
    RtNat32 count = 0;
    // True while a RiSessionViewBegin is still waiting for its RiSessionViewEnd.
    bool begun = false;
    // The list and bounds that were current before enter; hadBounds tells leave whether
    // previousBounds was ever filled.
    RtGenericReference *previous = nullptr;
    RtDouble previousBounds[6]{};
    bool hadBounds = false;
};

// Answers 0 for an entity that is gone, so callers can compare types without a separate test.
RtNat32 typeOf(RtEntity *e) { return smEntityGone(e) ? 0 : RiEntityGetTypeBody(e, nullptr); }

RtEntity *sessionEntity(SessionViewEntity *r) { return r && r->base.session ? r->base.session->entity : nullptr; }

void take(SessionViewEntity *r, PickList *pl, RtNat32 slot) {
    // A full record refuses the move, because a slot moved without being noted would never be
    // returned to the view.
    if (pl->count >= sizeof pl->taken / sizeof pl->taken[0]) return;
    // The same slot can be asked for twice, by a flag and again by the locator mask; the second
    // request is ignored, so leave returns it once.
    for (RtNat32 i = 0; i < pl->count; ++i)
        if (pl->taken[i] == slot) return;
    if (slot >= r->lists.count || !r->lists.slots || !r->lists.slots[slot]) return;
    // The slot is noted only after a successful move, which keeps taken equal to what the pick
    // list holds.
    if (RiSessionViewSlotMove(&r->lists, &pl->set, slot) == RI_OK) pl->taken[pl->count++] = slot;
}

// Prepares the pick list for the flags (adjusted in place); false when the
// preparation failed (nothing changed then).
bool prepare(ViewInteraction *vi, RtNat32 *flags, PickList *pl) {
    SessionViewEntity *r = vi->sessionView;
    if (!r) return false;
    RtNat32 f = *flags;
    const bool holdsLight = RiEntityMaskTest(vi->locatorMask, TYPE_LIGHT) != 0;
    const bool holdsScenery = RiEntityMaskTest(vi->locatorMask, TYPE_SCENERY) != 0;
    // Without RI_PICK_FROM_MASK the view's own options, the upper 16 bits of pickOptions, are
    // joined to the caller's flags, and a locating pick can only gain lights and scenery from the
    // mask.
    if (!(f & RI_PICK_FROM_MASK)) {
        f |= vi->pickOptions & 0xFFFF0000u;
        if (f & RI_PICK_LOCATE) {
            if (holdsLight) f |= RI_PICK_LIGHTS;
            if (holdsScenery) f |= RI_PICK_SCENERY;
        }
    } else if (f & RI_PICK_LOCATE) {
        // Here the locator mask decides alone: the caller's light and scenery bits are cleared and
        // set anew. A mask holding just type 7, for instance, gives RI_PICK_LIGHTS and
        // RI_PICK_NO_SCENE, so slot 2 is taken and slots 0 and 1 are left by the flag tests below.
        f &= ~(RI_PICK_LIGHTS | RI_PICK_SCENERY);
        if (holdsLight) f |= RI_PICK_LIGHTS;
        if (holdsScenery) f |= RI_PICK_SCENERY;
        if (!RiEntityMaskTest(vi->locatorMask, TYPE_ANY)) f |= RI_PICK_NO_SCENE;
    }
    if (RI_STATUS_FAILED(RiSessionViewBegin(r, RI_SVIEW_REQUEST_PREPARE))) return false;
    pl->begun = true;
    if (f & RI_PICK_CONSTRAINT) {
        // A constraint that cannot be completed does not end the pick; its bit is dropped, and
        // rayPick, which sees the adjusted flags, skips the constraint step.
        if (RI_STATUS_FAILED(RiSessionViewLocatorCompleteFirst(vi)))
            f &= ~RI_PICK_CONSTRAINT;
    }
    *flags = f;
    pl->set.slots = (void **)RiAllocate(CATEGORY_SLOTS * sizeof(void *));
    if (!pl->set.slots) {
        // The view bracket is already open at this point, so the failed allocation has to close
        // it; the caller does not call leave after a false.
        if (pl->begun) RiSessionViewEnd(RiViewRenderStateGet());
        pl->begun = false;
        return false;
    }
    memset(pl->set.slots, 0, CATEGORY_SLOTS * sizeof(void *));
    pl->set.count = CATEGORY_SLOTS;
    if (!(f & RI_PICK_NO_SCENE)) take(r, pl, SLOT_MODEL);
    if (f & RI_PICK_SCENERY) take(r, pl, SLOT_SCENERY);
    if (f & RI_PICK_LIGHTS) take(r, pl, SLOT_LIGHTS);
    RtNat32 *types = nullptr;
    const RtInt32 n = RiEntityClassGetTypes(CLASS_SCENE_PART, &types);
    // Adds the slots of scene part types the mask names, whatever the flags above chose. Slots
    // already taken are filtered out by take.
    for (RtInt32 i = 0; types && i < n; ++i)
        if (RiEntityMaskTest(vi->locatorMask, (RtInt32)types[i])) take(r, pl, RiSessionViewSlotForType(types[i]));
    return true;
}

RtGenericReference *pickListOf(PickList *pl) { return (RtGenericReference *)pl->set.combined; }

// Makes the pick list the scene's list and the view's view current.
void enter(SessionViewEntity *r, ViewInteraction *vi, PickList *pl) {
    // List and bounds are saved before the pick list replaces the current one. The current view is
    // not saved here; callers keep it themselves and set it again after leave.
    pl->previous = RiPrimitiveListGet();
    pl->hadBounds = RiBoundsGet(pl->previousBounds) == RI_OK;
    RiPrimitiveListSet(pickListOf(pl));
    if (vi->view) RiViewSet(vi->view);
}

void leave(SessionViewEntity *r, PickList *pl) {
    // The former list is made current before the slots move back, so the pick list is normally no
    // longer in use while it is being emptied.
    RiPrimitiveListSet(pl->previous);
    if (pl->hadBounds) RiBoundsSet(pl->previousBounds);
    for (RtNat32 i = 0; i < pl->count; ++i) RiSessionViewSlotMove(&pl->set, &r->lists, pl->taken[i]);
    // Covers the case where the list current before enter was this same combined list: the set is
    // about to be dropped, so the current list must not go on pointing to it.
    if (pl->set.combined && RiPrimitiveListGet() == (RtGenericReference *)pl->set.combined) RiPrimitiveListSet(nullptr);
    RiDeallocate(pl->set.slots);
    pl->set = SessionViewListSet{};
    if (pl->begun) RiSessionViewEnd(RiViewRenderStateGet());
    pl->begun = false;
}

// The stamp of a selection a rectangle changed: the session manager's
// selection stamp before its increment, with bit 31 set; the count starts
// again at 0 when it reaches bit 31.
RtNat32 nextSelectionStamp() {
    // A reference, so the increment below lands in the session manager's state and the next change
    // gets another stamp.
    RtNat32 &counter = smState->mouseActions.selectionStamp;
    const RtNat32 before = counter;
    // With the counter at 0x7FFFFFFF the sum is 0x80000000 and the mask makes it 0, while the
    // stamp returned is 0xFFFFFFFF. Since bit 31 is set in what is returned, a stamp is never 0.
    counter = (counter + 1u) & ~STAMP_BIT;
    return before | STAMP_BIT;
}

bool insideImage(SessionViewEntity *r, const RtInt32 p[2]) {
    RtInt32 w = 0, h = 0;
    if (!smSessionViewImageSize(r, &w, &h)) return false;
    // The upper edges are excluded: an image 640 wide accepts x from 0 to 639. A view whose image
    // size cannot be read contains no point.
    return p[0] >= 0 && p[0] < w && p[1] >= 0 && p[1] < h;
}

void dropPickResult(ViewInteraction *vi) {
    if (vi->pickResult) RiPickResultDestroy(vi->pickResult);
    // Cleared after the destroy, so that dropping twice is harmless and a later test of pickResult
    // sees that there is none.
    vi->pickResult = nullptr;
}

// Leaves out untouched on failure, so callers must check the answer before using the point.
bool readPoint(RtEntity *e, RtNat32 id, RtDouble out[3]) {
    RtData d{};
    if (RiEntityGetVariableBody(e, id, &d) != RI_OK) return false;
    memcpy(out, d.u.dv, 3 * sizeof(RtDouble));
    return true;
}

// The scene of the view: its own, else its session's current one.
RtEntity *sceneOf(SessionViewEntity *r) {
    RtEntity *scene = sm_sn_entity_table_get(&r->base.entities, TYPE_SCENE);
    // An entity from the view's table is resolved before use; the session's current scene is the
    // fallback, and null means that neither exists.
    if (!smEntityGone(scene)) return RiEntityResolveFull(scene);
    RtEntity *session = sessionEntity(r);
    RtData d{};
    if (!session || RiEntityGetVariableBody(session, SESSION_CURRENT_SCENE, &d) != RI_OK) return nullptr;
    return smEntityGone((RtEntity *)d.u.ptr) ? nullptr : (RtEntity *)d.u.ptr;
}

// A light of the view's scene within ten pixels of the cursor.
bool lightNearCursor(ViewInteraction *vi, RtDouble point[3]) {
    SessionViewEntity *r = vi->sessionView;
    RtEntity *scene = sceneOf(r);
    if (!scene) return false;
    RtEntityRef *studios = nullptr;
    RiEntityFindBody(scene, nullptr, RiEntityMaskFromType(TYPE_LIGHT_STUDIO), nullptr, -1, 0, -1, &studios);
    // Shared by all studios and lights of the search: each accepted light lowers it, so a later
    // one must be strictly nearer and the last accepted is the nearest.
    RtDouble best = CURSOR_RADIUS2;
    bool found = false;
    for (RtEntityRef *s = studios; s; s = s->next) {
        if (typeOf(s->entity) != TYPE_LIGHT_STUDIO) continue;
        RtEntityRef *lights = nullptr;
        RiLightStudioFindLightsForView(s->entity, &lights);
        for (RtEntityRef *l = lights; l; l = l->next) {
            RtDouble p[3];
            const RtNat32 var = RiSessionViewPointNearCursor(vi, l->entity, &best, p);
            // A zero answer means that p was not written, so nothing may be copied from it.
            if (!var) continue;
            // Besides the point, the light and the variable that matched are left in the
            // interaction, where rayPick reads the light as the located entity.
            vi->located = l->entity;
            vi->locatorVariable = var;
            memcpy(point, p, sizeof p);
            found = true;
        }
        RiEntityRefDestroyBody(lights);
    }
    RiEntityRefDestroyBody(studios);
    return found;
}

RtStatus makeCurrentEntity(SessionViewEntity *r, RtEntity *entity) {
    RtEntity *session = sessionEntity(r);
    if (!session) return BAD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = entity;
    return RiEntitySetVariableBody(session, SESSION_CURRENT_ENTITY, &d);
}

void notifyPick(ViewInteraction *vi) {
    SessionViewEntity *r = vi->sessionView;
    RtEntity *session = sessionEntity(r);
    if (!session) return;
    // Called after a miss too, so the receiver has to expect a null pickResult. The position sent
    // is that of the press, not the current one.
    RiSesmanNotify(session, KIND_APPLICATION, MSG_PICK, nullptr, r->base.entity, vi->press[0], vi->press[1],
                   vi->pickOptions & 0xFFFF0000u, (void *)vi->pickResult);
}

// The nearest node of a pick list (the node handed out) alone; the others
// are freed.
RtGeomReference *keepNearest(RtGeomReference *list) {
    if (!list || list->next == list) return list;
    // The list is circular and singly linked, and removal works on the node before the wanted one,
    // so the walk goes round until next is the node handed out.
    RtGeomReference *before = list;
    while (before->next != list) before = before->next;
    RtGeomReference *node = nullptr;
    RtGeomReference *rest = RiPrimitiveReferenceRemove(before, &node);
    if (rest) RiPrimitiveReferenceDestroy(rest, 0);
    return node;
}

intptr_t imagePick(ViewInteraction *vi, RtNat32 flags) {
    if (!insideImage(vi->sessionView, vi->current)) return 0;
    // Tested before the casts to unsigned below, which would turn -1 into 4294967295.
    if (vi->press[0] < 0 || vi->press[1] < 0) return 0;
    RtGeomReference *list = RiPickScreenPoint((RtNat32)vi->press[0], (RtNat32)vi->press[1]);
    // The list, whole or cut down to one node, belongs to the caller, who receives it as an
    // integer and must destroy it.
    if (flags & RI_PICK_NEAREST) list = keepNearest(list);
    return (intptr_t)list;
}

// The view whose pick measures the illuminance at its hit.
ViewInteraction *measuring = nullptr;

void storeColour(RtPickResult *result, const RtDouble colour[3]) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    for (int i = 0; i < 3; ++i) d.u.dv[i] = colour[i];
    RiPickResultSet(result, RI_PICK_ITEM_USER_VALUE, &d);
}

// The sum of the direct irradiance of the lights of the light list at the hit.
RtStatus directIrradiance(RtPickResult *result, RtDouble sum[3]) {
    // With no lights the sum stays black and the status is still RI_OK.
    sum[0] = sum[1] = sum[2] = 0;
    RtBitfield started = 0;
    RtStatus status = RiLightShadingInitialise((void *)(uintptr_t)7, &started);
    if (RI_STATUS_FAILED(status)) return status;
    RtGenericReference *lights = RiLightListGet();
    RtGenericReference *n = lights;
    if (n) do {
            // Steps first and tests last, so the node the list is handed out by is visited last
            // and a single-node list works. The continue below jumps to the loop test, so a light
            // without a shader does not stall the walk.
            n = n->next;
            auto *shader = (RtShader *)n->datum;
            if (!shader) continue;
            RiLightGenericLightInitialise((RtLight *)RiShaderGetData(shader));
            RtDouble rgb[3] = {0, 0, 0};
            RtInt32 lit = 0;
            // A light whose irradiance fails adds nothing and does not fail the sum. Two lights
            // giving (1, 1, 1) and (0.5, 0, 0) make (1.5, 1, 1).
            if (RiLightIrradianceAtPoint(shader, 0, result->primitive, nullptr, result->point, result->normal, 0, 0, 0,
                                         rgb, &lit) == RI_OK)
                for (int i = 0; i < 3; ++i) sum[i] += rgb[i];
        } while (n != lights);
    RiLightShadingTerminate();
    return RI_OK;
}

RtStatus directHit(RtPickResult *result, const RtDouble *, const RtDouble *, RtPrim *, void *) {
    RtDouble sum[3];
    const RtStatus status = directIrradiance(result, sum);
    if (status == RI_OK) storeColour(result, sum);
    return status;
}

RtStatus finalGatherHit(RtPickResult *result, const RtDouble *, const RtDouble *, RtPrim *, void *) {
    MouseActionTable *t = smState ? &smState->mouseActions : nullptr;
    // The final gather entry points are optional. They are checked together before begin, so that
    // a gather that was started can also be ended.
    if (!RiSessionRadiosityPrimitiveList || !t || !t->finalGatherBegin || !t->finalGatherEnd ||
        !t->finalGatherIrradiance)
        return BAD;
    void *gather = nullptr;
    RtStatus status = t->finalGatherBegin(RiSessionRadiosityPrimitiveList(), 1, &gather);
    if (status != RI_OK) return status;
    RtDouble colour[3] = {0, 0, 0};
    RtInt32 out = 0;
    status = t->finalGatherIrradiance(gather, result->point, result->normal, colour, &out);
    // Direct light is added when the view's options ask for it as well. If that sum fails, the
    // gathered colour is stored alone.
    if (status == RI_OK && measuring && (measuring->pickOptions & RI_PICK_DIRECT_LIGHT)) {
        RtDouble direct[3];
        if (directIrradiance(result, direct) == RI_OK)
            for (int i = 0; i < 3; ++i) colour[i] += direct[i];
    }
    // Reached on failure of the irradiance call too, so every successful begin gets its end.
    t->finalGatherEnd(gather);
    if (status == RI_OK) storeColour(result, colour);
    return status;
}

// Measures the illuminance at the nearest hit; false when a step failed.
bool measure(ViewInteraction *vi, RtPickResult *nearest, RtNat32 flags) {
    // Wraps the hit in a list of one node and sends the view's ray at it with a measuring
    // callback. pickRay must still be the ray that found the hit.
    RtGeomReference *one = RiPrimitiveReferenceCreate(nearest);
    if (!one) return false;
    measuring = vi;
    const RtStatus status = RiPickRayList(vi->pickRay, vi->pickRay + 3, one,
                                          (flags & RI_PICK_FINAL_GATHER) ? finalGatherHit : directHit, nullptr);
    measuring = nullptr;
    // Frees the wrapping node but not the record, which rayPick goes on to keep as the pick result
    // or destroys itself.
    RiPickResultListDestroy(one, 0);
    return status == RI_OK;
}

intptr_t rayPick(ViewInteraction *vi, RtNat32 flags) {
    SessionViewEntity *r = vi->sessionView;
    intptr_t picked = 0;
    // This also drops the former pickResult, so a result found further down can only come from
    // this pick.
    if (RiSessionViewPickRay(vi) != RI_OK) return 0;
    RtGeomReference *hits = nullptr;
    if (RiPickRay(vi->pickRay, vi->pickRay + 3, 0, &hits) == RI_OK && hits) {
        // The node handed out is the nearest hit: its record is kept, the
        // others go back to the picking pool.
        auto *nearest = (RtPickResult *)hits->entity;
        // When an illuminance is asked for, it is part of the hit: if measuring fails, the record
        // is destroyed and the ray counts as a miss.
        const bool measured =
            !(flags & (RI_PICK_DIRECT_LIGHT | RI_PICK_FINAL_GATHER)) || (nearest && measure(vi, nearest, flags));
        // Starts after the handed-out node and stops on reaching it, which spares the nearest
        // record while the others are destroyed.
        for (RtGeomReference *n = hits->next; n != hits; n = n->next)
            if (n->entity) RiPickResultDestroy((RtPickResult *)n->entity);
        if (measured) {
            vi->pickResult = nearest;
        } else if (nearest) {
            RiPickResultDestroy(nearest);
        }
        RiPickResultListDestroy(hits, 0);
        if (vi->pickResult) picked = 1;
    }
    if (flags & RI_PICK_LOCATE) {
        // Cleared first, so that a pick that locates nothing does not leave the entity of an
        // earlier one.
        vi->located = nullptr;
        vi->locatedPrimitive = nullptr;
        vi->locatorVariable = 0;
        RtEntity *entity = nullptr;
        if (vi->pickResult) {
            vi->locatedPrimitive = vi->pickResult->primitive;
            // A hit primitive may belong to no entity; the search for a light near the cursor then
            // runs just as it does after a miss.
            entity = vi->locatedPrimitive ? RiPrimitiveGetEntityBody(vi->locatedPrimitive, TYPE_ANY) : nullptr;
        }
        if (entity) {
            vi->located = entity;
            vi->locatorVariable = VAR_POSITION;
        } else if (RiEntityMaskTest(vi->locatorMask, TYPE_LIGHT)) {
            RtDouble p[3];
            // FAR_AWAY makes the distance follow from the light's position along the pick ray. The
            // pick result is created here if the ray hit nothing.
            if (lightNearCursor(vi, p)) RiSessionViewSetPickPoint(vi, FAR_AWAY, p, nullptr);
        }
        // A located entity counts as picked even when the ray itself hit nothing.
        if (vi->located) {
            makeCurrentEntity(r, vi->located);
            picked = 1;
        }
        smTrace("LP:Picked entity = 0x%p, type = %u\n", (void *)vi->located, (unsigned)typeOf(vi->located));
    }
    // The constraint can succeed on its own, so it is tried after a miss as well.
    if ((flags & RI_PICK_CONSTRAINT) && RiSessionViewLocatorConstraintPick(vi) == RI_OK)
        picked = 1;
    return picked;
}

} // namespace

RtStatus RiSessionViewPickRay(ViewInteraction *vi) {
    if (!vi || !vi->sessionView || !vi->view) return BAD;
    // The checks come before the drop below: a call refused here leaves the earlier pick result in
    // place.
    if (!insideImage(vi->sessionView, vi->current)) return BAD;
    dropPickResult(vi);
    RtPoint origin;
    RtVector direction;
    RtView saved = RiViewGet();
    const bool switched = saved != vi->view && RiViewSet(vi->view) == RI_OK;
    const RtStatus s = RiViewProjectImageToWorld(vi->current, origin, direction);
    // The former view is set again before the status is looked at, so a failed projection does not
    // leave the wrong view current.
    if (switched) RiViewSet(saved);
    if (s != RI_OK) return s;
    // Layout of pickRay: elements 0 to 2 are the origin, 3 to 5 the direction, which is why
    // callers pass pickRay and pickRay + 3.
    for (int i = 0; i < 3; ++i) {
        vi->pickRay[i] = origin[i];
        vi->pickRay[3 + i] = direction[i];
    }
    return RI_OK;
}

// The answer has two forms. An image pick returns a RtGeomReference list that the caller must
// destroy, or 0; a ray pick returns 1 or 0 and leaves its hit in pickResult. A caller may cast the
// answer to a list only if its flags lead to the image branch.
intptr_t RiSessionViewPick(ViewInteraction *vi, RtNat32 flags, RtInt32 notify) {
    if (!vi || !vi->sessionView) return 0;
    SessionViewEntity *r = vi->sessionView;
    PickList pl;
    if (!prepare(vi, &flags, &pl)) return 0;
    RtView savedView = RiViewGet();
    enter(r, vi, &pl);
    intptr_t answer = 0;
    // The image branch needs the image bit with none of the ray bits; a single ray bit sends the
    // pick to the ray.
    if ((flags & (RI_PICK_RAY_BITS | RI_PICK_IMAGE)) == RI_PICK_IMAGE)
        answer = imagePick(vi, flags);
    else if (insideImage(r, vi->current))
        answer = rayPick(vi, flags);
    leave(r, &pl);
    if (savedView && RiViewGet() != savedView) RiViewSet(savedView);
    // Sent after leave, so a receiver finds the former primitive list and view current and the
    // categories back in the view's set.
    if (notify) notifyPick(vi);
    return answer;
}

RtStatus RiSessionViewSetPickPoint(ViewInteraction *vi, RtDouble d, const RtDouble *point, const RtDouble *normal) {
    if (!vi) return BAD;
    if (!vi->pickResult) {
        vi->pickResult = RiPickResultCreate();
        if (!vi->pickResult) return NO_MEMORY;
    }
    const RtDouble *o = vi->pickRay, *dir = vi->pickRay + 3;
    // The tolerance is relative, 1e10 around 1e20. The distance becomes the point's offset
    // projected on the ray: origin (0, 0, 0), direction (0, 0, 1) and point (3, 4, 5) give 5,
    // while the stored point stays (3, 4, 5). Without a point the reverse is done below, origin
    // plus distance times direction.
    if (point && fabs(d - FAR_AWAY) <= 1e-10 * FAR_AWAY) {
        d = 0;
        for (int i = 0; i < 3; ++i) d += (point[i] - o[i]) * dir[i];
    }
    RtPickResult *p = vi->pickResult;
    p->distance = d;
    for (int i = 0; i < 3; ++i) {
        p->point[i] = point ? point[i] : o[i] + d * dir[i];
        p->normal[i] = normal ? normal[i] : 0.0;
    }
    // A point set this way lies on no primitive, so one left from an earlier hit is cleared.
    p->primitive = nullptr;
    smTrace("LP:Picked [%g %g %g]\n", p->point[0], p->point[1], p->point[2]);
    return RI_OK;
}

// Answers the variable whose projected point came closer than *best, or 0. *best is a squared
// pixel distance that is read and lowered, so one value can be carried over many entities. The
// projection uses the current view, which must be that of the interaction.
RtNat32 RiSessionViewPointNearCursor(ViewInteraction *vi, RtEntity *entity, RtDouble *best, RtDouble point[3]) {
    if (!vi || !vi->sessionView || !best || smEntityGone(entity)) return 0;
    RtInt32 w = 0, h = 0;
    if (!smSessionViewImageSize(vi->sessionView, &w, &h)) return 0;
    RtNat32 taken = 0;
    auto test = [&](RtNat32 id) -> bool {
        RtDouble p[3];
        if (!readPoint(entity, id, p)) return false;
        const RtPoint world = {(RtFloat)p[0], (RtFloat)p[1], (RtFloat)p[2]};
        RtHPoint screen;
        // A point that cannot be projected, or whose w is 0 and would divide by zero, is passed
        // over but still counts as present: true means that the variable could be read.
        if (RiViewProjectWorldToScreen(world, screen) != RI_OK || screen[3] == 0) return true;
        // Dividing by w gives a fraction of the image, which is scaled to pixels. With a width of
        // 640, 0.5 becomes 320; a cursor at 313 gives dx 7, and with dy 7 the 98 passes the limit
        // of 100, while dy 8 gives 113 and fails.
        const RtDouble dx = w * screen[0] / screen[3] - vi->current[0];
        const RtDouble dy = h * screen[1] / screen[3] - vi->current[1];
        const RtDouble d2 = dx * dx + dy * dy;
        if (d2 < *best) {
            *best = d2;
            taken = id;
            memcpy(point, p, sizeof p);
        }
        return true;
    };
    test(VAR_POSITION);
    // The location is tried only for an entity that has a target.
    if (test(VAR_TARGET)) test(VAR_LOCATION);
    return taken;
}

// ---- Rectangles ---------------------------------------------------------------

namespace {

void *primPointer(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    if (RiPrimitiveGetProperty(prim, id, &d) != RI_OK || !d.u.ptr) return nullptr;
    void *p;
    // The property yields the address of the field holding the pointer, so one more read is needed
    // to get the pointer itself.
    memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

void *polyPointer(RtPrim *prim, void *poly, RtPropertyId id, bool *present = nullptr) {
    RtData d{};
    const bool ok = RiPolygonGetProperty(prim, poly, id, &d) == RI_OK && d.u.ptr;
    // Lets a caller tell a property that is missing from one that is there but holds null.
    if (present) *present = ok;
    if (!ok) return nullptr;
    void *p;
    memcpy(&p, d.u.ptr, sizeof p);
    return p;
}

// 0 inside, 1 partly, 2 outside.
int polygonState(RtPrim *prim, void *poly) {
    // Read before the clip, so that it can be compared with the clipped outline afterwards.
    RtGeomReference *outline = (RtGeomReference *)polyPointer(prim, poly, RI_POLY_VREFS);
    if (!RiPolygonClip(prim, poly)) return 2;
    RtGeomReference *clipped = (RtGeomReference *)polyPointer(prim, poly, RI_POLY_VREFSCLIP);
    if (!clipped) return 2;
    if (clipped == outline) return 0;
    if (!outline) return 1;
    // The same vertices in the same order: nothing was cut.
    RtGeomReference *a = outline, *b = clipped;
    // Both circular lists are walked in step, comparing vertices, until either is back at its
    // start.
    do {
        a = a->next;
        b = b->next;
        if (a->entity != b->entity) return 1;
    } while (a != outline && b != clipped);
    // Both have to finish together. An outline a, b, c against a clipped a, b, c, d agrees for
    // three steps, but the second list is not yet back at its start, so the polygon counts as
    // partly inside.
    return (a == outline && b == clipped) ? 0 : 1;
}

RtStatus polygonsTest(RtPrim *prim, RtNat32 flags) {
    const bool touching = (flags & 0x2u) != 0;
    void *first = primPointer(prim, RI_PROP_POLYS);
    if (!first) return 2;
    int agreed = -1;
    bool all = true;
    for (void *p = first; p;) {
        const int st = polygonState(prim, p);
        // One polygon settles most cases: in strict mode the first that is not wholly inside
        // refuses the primitive, in touching mode the first that is not wholly outside accepts it.
        if (!touching && st != 0) return 2;
        if (touching && st != 2) return RI_OK;
        if (agreed < 0) agreed = st;
        else if (agreed != st) all = false;
        bool present = false;
        void *next = polyPointer(prim, p, RI_POLY_NEXT, &present);
        if (!present || next == first) break;
        p = next;
    }
    // After a full walk the states agree: all 0 in strict mode, which accepts, or all 2 in
    // touching mode, which refuses.
    if (all) return agreed == 0 ? RI_OK : 2;
    return touching ? 2 : RI_OK;
}

} // namespace

// Answers RI_OK for a primitive that belongs to the selection and 2 for one that does not; other
// values are errors. Bit 0x2 of the flags accepts primitives that merely touch the rectangle, bit
// 0x1 decides by the bounds alone. The current view must already have the rectangle as its
// viewport.
RtStatus RiSessionViewPrimitiveTest(RtPrim *prim, RtNat32 flags) {
    if (!prim) return BAD;
    const bool touching = (flags & 0x2u) != 0;
    double b[6];
    if (RiPrimitiveGetBounds(prim, b) == RI_OK) {
        RtBounds fb = {(RtFloat)b[0], (RtFloat)b[1], (RtFloat)b[2], (RtFloat)b[3], (RtFloat)b[4], (RtFloat)b[5]};
        // The bounds are moved by the primitive's transform before they are projected; if that
        // fails, they are used as they are.
        if (RiPrimitiveGetFlags(prim) & RI_PRIM_HAS_TRANSFORM) {
            auto *t = (RtTransform *)primPointer(prim, RI_PROP_TRANSFORM);
            RtBounds moved;
            if (t && RiTransformBounds(moved, fb, t) == RI_OK) memcpy(fb, moved, sizeof fb);
        }
        RtInt32 rectangle[4];
        const RtInt32 where = RiViewProjectBoundsToImage(fb, rectangle);
        // The bounds often spare the costly part: 2 accepts and 0 refuses in either mode, and what
        // remains goes on to the parts or polygons.
        if (where == 2) return RI_OK;
        if (where == 0) return 2;
        if (flags & 0x1u) return touching ? RI_OK : 2;
    }
    RtGeomReference *parts = RiPrimitiveExpand(prim, nullptr, 2);
    if (parts) {
        RtStatus answer = touching ? 2 : RI_OK;
        RtGeomReference *n = parts;
        do {
            // Parts are tested recursively. Touching mode stops at the first part accepted, strict
            // mode at the first one that is not, whose status becomes the answer.
            n = n->next;
            const RtStatus s = RiSessionViewPrimitiveTest((RtPrim *)n->entity, flags);
            if (touching) {
                answer = s;
                if (s == RI_OK) break;
            } else if (s != RI_OK) {
                answer = s;
                break;
            }
        } while (n != parts);
        RiPrimitiveReferenceDestroy(parts, 0);
        return answer;
    }
    const RtPrimFlag primFlags = RiPrimitiveGetFlags(prim);
    const bool oneSided = !(primFlags & RI_PRIM_TWO_SIDED);
    // A one-sided primitive is made two-sided for the projection and the polygon tests, and the
    // bit is taken away again afterwards.
    if (oneSided) RiPrimitiveSetFlags(prim, primFlags | RI_PRIM_TWO_SIDED);
    const RtInt32 projected = RiPrimitiveProject(prim);
    RtStatus answer = projected ? polygonsTest(prim, flags) : BAD;
    // The flags are read again instead of writing back the saved ones, so other bits changed
    // during the projection survive.
    if (oneSided) RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) & ~RI_PRIM_TWO_SIDED);
    return answer;
}

RtStatus RiSessionViewPrimitivesInRectangle(const RtInt32 rectangle[4], RtDouble nearDistance, RtDouble farDistance,
                                            RtNat32 testFlags, RtGenericReference **out) {
    if (!rectangle || !out) return BAD;
    // Viewport and clipping are changed on a pushed view, and the pop at the end brings the former
    // one back on success and failure alike.
    RtView view = RiViewPush();
    if (!view) return NO_MEMORY;
    RtStatus status = RI_OK;
    const RtDouble scale = fmax(fabs(nearDistance), fabs(farDistance));
    // Nearly equal distances ask for automatic clipping, near below far sets the range, and near
    // above far leaves the clipping alone. The rectangle action passes 0 and -1: the scale is 1,
    // the difference 1 exceeds 1e-5, and 0 is not below -1, so nothing changes. For 0 and 0 the
    // scale falls back to 1.
    if (fabs(nearDistance - farDistance) > 1e-5 * (scale > 0 ? scale : 1)) {
        if (nearDistance < farDistance) status = RiViewSetClipping(view, nearDistance, farDistance);
    } else {
        status = RiViewAutoClipping(view);
    }
    if (status == RI_OK) status = RiViewSetViewport(view, rectangle, 6);
    // Has to follow the viewport and clipping changes and precede the tests, which project through
    // this view.
    if (status == RI_OK) status = RiViewEvaluate(view);
    if (status == RI_OK) {
        RtGenericReference *list = RiPrimitiveListGet();
        RtGenericReference *n = list;
        if (n) do {
                n = n->next;
                auto *prim = (RtPrim *)n->datum;
                if (!prim) continue;
                const RtStatus s = RiSessionViewPrimitiveTest(prim, testFlags);
                if (s == 2) continue;
                if (s != RI_OK) {
                    status = s;
                    break;
                }
                RtGenericReference *ref = RiGenericReferenceCreate(prim);
                if (!ref) {
                    status = NO_MEMORY;
                    break;
                }
                *out = *out ? RiGenericReferenceAppend(*out, ref) : ref;
            } while (n != list);
        // On failure the whole list is destroyed, including anything *out held on entry, so the
        // caller gets either a complete result or null.
        if (RI_STATUS_FAILED(status) && *out) {
            RiGenericReferenceDestroy(*out, nullptr);
            *out = nullptr;
        }
    }
    RiViewPop();
    return status;
}

// ---- Mouse actions --------------------------------------------------------------

RtStatus smMouseClickPick(RtEntity *, RtNat32 mode, RtInt32, RtInt32) {
    ViewInteraction *vi = RiMouseActionCurrentInteraction();
    // The answer is not needed: a ray pick leaves its hit in pickResult, and the notification
    // asked for by the last argument passes that on.
    if (vi && (mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3))) RiSessionViewPick(vi, 0x10004u, 1);
    return RI_OK;
}

RtStatus smMouseSelectRectangle(RtEntity *, RtNat32 mode, RtInt32, RtInt32) {
    ViewInteraction *vi = RiMouseActionCurrentInteraction();
    if (!vi || !vi->sessionView) return RI_OK;
    SessionViewEntity *r = vi->sessionView;
    RtGenericReference *selected = nullptr;
    if (mode & (RI_MOUSE_CLASS_2 | RI_MOUSE_CLASS_3)) {
        // The nearest primitive under the click, as a primitive list.
        auto *picked = (RtGeomReference *)RiSessionViewPick(vi, 5, 1);
        if (picked) {
            // The new reference takes over the primitive pointer before the picked node is freed.
            selected = RiGenericReferenceCreate(picked->entity);
            RiPrimitiveReferenceDestroy(picked, 0);
            if (!selected) return NO_MEMORY;
        }
    } else if (mode & RI_MOUSE_CHANGED) {
        RtNat32 flags = RI_PICK_IMAGE;
        PickList pl;
        if (!prepare(vi, &flags, &pl)) return RI_OK;
        // Zero sizes stand in if the image size cannot be read, as the answer of the call is not
        // checked.
        RtInt32 w = 0, h = 0;
        smSessionViewImageSize(r, &w, &h);
        RtInt32 rectangle[4];
        RiSessionViewDragRectangle(vi, w, h, 0, rectangle);
        RtView savedView = RiViewGet();
        enter(r, vi, &pl);
        // Test flags 0 select strict mode, so a primitive has to lie wholly inside the rectangle.
        // A failure leaves selected null, and the edit below then runs with an empty list.
        RiSessionViewPrimitivesInRectangle(rectangle, 0, -1, 0, &selected);
        leave(r, &pl);
        if (savedView && RiViewGet() != savedView) RiViewSet(savedView);
    } else {
        return RI_OK;
    }
    RtGenericReference **slot = nullptr;
    RtNat32 *word = nullptr;
    // A view with a selection of its own edits that one; otherwise the session's second list is
    // used. The list and its stamp word are chosen together and must stay a pair.
    if (r->ownSelection) {
        slot = (RtGenericReference **)&r->ownSelection;
        word = &r->ownSelectionWord;
    } else if (r->base.session) {
        slot = (RtGenericReference **)&r->base.session->secondList;
        word = &r->base.session->secondId;
    }
    if (!slot) {
        // With no selection to receive it, the collected list is still owned here and has to be
        // freed.
        if (selected) RiGenericReferenceDestroy(selected, nullptr);
        return RI_OK;
    }
    // No owner is named: a rectangle that removes primitives the selection
    // does not hold only drops them from the edit; the entities of the
    // model stay.
    RtInt32 changed = 0;
    const RtStatus status =
        RiPrimitiveListEdit(slot, vi->pickOptions & 0xFFFFu, selected, nullptr, &changed);
    // The low 16 bits of pickOptions chose the edit above. The stamp moves on only if that edit
    // altered the list, so an unchanged selection keeps its old stamp.
    if (!RI_STATUS_FAILED(status) && changed && smState) *word = nextSelectionStamp();
    return status;
}
