// Session-view entities (type 11, class "view"): creation under a session
// or following the current one, binding to an output driver and device,
// the class callbacks for destroy, copy, children and purge, and the
// kind's start and stop.

#include <string.h>

#include <algorithm>
#include <vector>

#include "quarn/riimage.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smqueue.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smstr.h"
#include "risesman/views/smsview.h"
#include "risesman/views/smsvholder.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/views/smsvupdate.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 POOL_ID = 0x170002u;
constexpr RtNat32 SESSION_TYPE = 12;
constexpr RtNat32 RENDER_STYLE_TYPE = 17;
constexpr RtNat32 SCENE_TYPE = 8;
constexpr RtNat32 RADIOSITY_TYPE = 20;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 IMAGE_DEVICE = 9;
constexpr RtNat32 DRIVER_IMAGE_CONTROL = 0x1A0027u;
constexpr RtInt32 CLASS_ATTR_CHILD_MASK = 2;
constexpr RtInt32 CLASS_ATTR_POOL = 32;

// The views that follow the current session. Kept apart from the entities'
// own sibling links: a following view may be attached under a session
// before it leaves this list.
std::vector<RtEntity *> *following;

// Callers cast body->instance straight after this test, so it also demands a non-null instance,
// not just the right class type.
bool isView(const RtEntity *e) {
    return !smEntityGone(e) && e->body->entityClass && e->body->entityClass->type == RI_SESSION_VIEW_TYPE &&
           e->body->instance;
}

// Returns 0 for an entity that is gone or has no class, so callers can compare the result with a
// type number without testing the entity first.
RtNat32 typeOf(RtEntity *e) {
    if (smEntityGone(e) || !e->body->entityClass) return 0;
    return RiEntityGetTypeBody(e, nullptr);
}

// Does nothing when the list does not exist or the entity is not in it, so callers need not check
// membership. The view's RI_SVIEW_FOLLOWING bit is left alone; a caller that keeps the view alive
// clears it itself.
void leaveFollowing(RtEntity *entity) {
    if (!following) return;
    following->erase(std::remove(following->begin(), following->end(), entity), following->end());
}

// The session a view belongs to, for the device callbacks.
RtSessionData *sessionOf(SessionViewEntity *r) { return r->base.session ? r->base.session : smSessionArea.current; }

// Acts just on a device flagged as made for the view; a device handed in by the caller lacks the
// flag and is left alone. Clearing the flag makes a second call harmless, but base.device keeps
// its old value until the caller resets it.
void destroyDevice(SessionViewEntity *r, RtDriver *driver) {
    if (r->base.device && (r->base.viewFlags & RI_SESSION_VIEW_DEVICE_MADE)) {
        RiSessionCallDeviceDestroy(sessionOf(r), r->base.entity, driver, r->base.device);
        r->base.viewFlags &= ~RI_SESSION_VIEW_DEVICE_MADE;
    }
}

// The value is zeroed before the question, so a driver that leaves it untouched cannot expose the
// answer to an earlier control when the same RtData is reused.
bool answers(RtDriver *driver, RtControlId id, RtData *value) {
    *value = RtData{};
    return RiDriverGetControl(driver, id, value) == RI_OK;
}

// A render style attached to a view carries no word on which holder it is meant for. Code that
// wants another holder than the standard one sets the area's receiver around the attach, and
// cbChild picks it up here.
RenderStyleHolder *receivingHolder(SessionViewEntity *r) {
    RtSmSessionViewState *a = smSessionViewArea();
    return a && a->receiver ? a->receiver : &r->standard;
}

// The null test keeps an empty holder, whose style is null, from matching a null entity.
bool holdsStyle(const RenderStyleHolder &h, RtEntity *e) { return e && h.style == e; }

// Ends a preview scene: the saved scene entry goes back into the table and
// the preview scene is destroyed.
void endPreviewScene(SessionViewEntity *r) {
    // Bit 0 of previewFlags says that the table's scene entry is the preview and that savedScene
    // holds the real one. Without the bit there is nothing to swap back, and the call returns at
    // once.
    if (!(r->previewFlags & 1u)) return;
    RtEntity *preview = r->previewScene;
    r->previewScene = nullptr;
    // The table gets the saved scene back before the preview is destroyed, so at no moment does
    // its scene entry point to a destroyed entity. The fields and the bit are reset first for the
    // same reason.
    sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, r->savedScene);
    r->savedScene = nullptr;
    r->previewFlags &= ~1u;
    if (!smEntityGone(preview)) smEntityDestroy(preview, QUIET_DESTROY);
}

void listDestroy(void **list) {
    // The lists of the update road are made and freed by it; the kind only
    // forgets what it holds.
    *list = nullptr;
}

// Zeroing the whole record first lets smSessionViewRecordFree run on a half-built one: pointers
// not yet set are null and get skipped. Only values that must differ from zero follow, for example
// fillColour, which becomes 0, about 0.47 and about 0.63.
void initialiseRecord(SessionViewEntity *r) {
    memset(r, 0, sizeof *r);
    r->base.viewFlags = RI_SVIEW_CHANGED;
    r->base.entities.pathMask = RI_ENTITY_MASK_NONE;
    r->highlightColour[0] = 1.0;
    r->fillColour[1] = 120.0 / 255.0;
    r->fillColour[2] = 160.0 / 255.0;
    r->lists.count = RI_SVIEW_LIST_SLOTS;
    r->defUpdate = RI_SVIEW_DEFAULT_UPDATE;
    r->lastToneMode = -1;
}

// The slot array is zeroed because RiSessionViewDropRenderData takes a non-null slot as one in
// use. On failure slots stays null while count is already set, so readers have to test the pointer
// and not the count.
bool allocateSlots(SessionViewEntity *r) {
    r->lists.count = RI_SVIEW_LIST_SLOTS;
    r->lists.stamp = 0;
    r->lists.combined = nullptr;
    r->lists.slots = (void **)RiAllocate(RI_SVIEW_LIST_SLOTS * sizeof(void *));
    if (!r->lists.slots) return false;
    memset(r->lists.slots, 0, RI_SVIEW_LIST_SLOTS * sizeof(void *));
    return true;
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    auto *r = (SessionViewEntity *)instance;
    if (!r) return RI_OK;
    // A queued update holds the bare record pointer, which queueUpdate casts and uses, so it has
    // to leave the queue before anything in the record is released.
    RiRenderQueueCancel(r);
    // This needs the driver, the session and the entity still in place, so it runs before the
    // record is taken apart. The pointer is cleared afterwards whether or not the device was the
    // view's to destroy.
    destroyDevice(r, r->driver);
    r->base.device = nullptr;
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING) leaveFollowing(r->base.entity);
    // Passing 0 frees the slot array without making a new one, since the record is about to go.
    RiSessionViewDropRenderData(r, 0);
    if (r->base.view) RiViewDestroy(r->base.view);
    r->base.view = nullptr;
    // Holders: their entities are children of the view and go with the
    // tree; only what the holders own themselves is released here.
    for (RenderStyleHolder *h : {&r->standard, &r->active, &r->autoHolder}) smHolderReleaseOwn(h);
    smHolderReleaseOwn(&r->lastCopy);
    // The "two planes" background made to wrap the scene's background, and
    // its plain back: the view's own (the scene's background it points to
    // is not).
    if (r->substituteBackground) RiShaderDestroy(r->substituteBackground);
    if (r->substituteBack) RiShaderDestroy(r->substituteBack);
    r->substituteBackground = r->substituteBack = nullptr;
    // Has to come before the entity table is destroyed: it puts the saved scene back into the
    // table, so the table's destruction below covers the real scene and not the preview.
    endPreviewScene(r);
    smSessionViewPreviewRelease(r);
    RtStatus status = RI_OK;
    // The table's status is the one this callback reports. A failure here does not stop the
    // teardown; the remaining parts and the record are still released.
    if (r->base.entities.entries) status = sm_sn_entity_table_destroy(&r->base.entities, flags, 0);
    smSessionViewIIRRelease(r, 1);
    smSessionViewToneRelease(r);
    smSessionViewScreenBufferRelease(r);
    if (r->keptImage) RiImageDestroy(r->keptImage);
    r->keptImage = nullptr;
    if (r->geomId >= 1 && r->geomId <= 252) listDestroy(&r->previewList);
    // Comes last because the calls above still read the record; it returns the memory to the pool.
    smSessionViewRecordFree(r);
    return status;
}

RtStatus cbCopy(RtEntity *source, void *instance, RtEntity *copy, RtNat32, void **out) {
    auto *s = (SessionViewEntity *)instance;
    *out = nullptr;
    RtSmSessionViewState *a = smSessionViewArea();
    if (!s || !a) return RI_ERR_NO_MEMORY;
    auto *r = (SessionViewEntity *)RiFreeListAllocate(a->pool);
    if (!r) return RI_ERR_NO_MEMORY;
    // The raw copy brings over all plain settings, but also the source's pointers. The assignments
    // below clear whatever the source owns, caches or is in the middle of, since otherwise
    // destroying one view would release what the other still uses.
    memcpy(r, s, sizeof *r);
    r->base.entity = copy;
    r->base.viewFlags |= RI_SVIEW_CHANGED;
    // The internal fit bit survives in the copy only if the source's public viewFlags ask for
    // fitting; otherwise it is dropped here.
    if (!(s->viewFlags & RI_SVIEW_FLAG_FIT)) r->base.viewFlags &= ~RI_SVIEW_FIT;
    // Without DEVICE_MADE the copy can never destroy the source's device through destroyDevice.
    // The copy starts with no device at all.
    r->base.viewFlags &= ~(RI_SESSION_VIEW_DEVICE_MADE | RI_SVIEW_GL_ATTACHED);
    r->base.device = nullptr;
    r->base.view = nullptr;
    r->base.viewSource = nullptr;
    r->ownView = nullptr; // the source's camera child owns it
    r->keptImage = nullptr;
    r->geometryStamp = r->viewStamp = 0;
    r->resumeRow = 0;
    r->currentMethods = 0;
    r->savedScene = r->previewScene = nullptr;
    r->previewFlags = 0;
    r->savedView = nullptr;
    r->savedStandard = RenderStyleHolder{};
    r->previewPrimitive = nullptr;
    r->previewList = nullptr;
    r->geomId = 0;
    r->ownSelection = r->highlightList = nullptr;
    r->ownSelectionWord = 0;
    r->selectionSlot = nullptr;
    r->lightList = r->lightGroupList = nullptr;
    r->inUse = r->last = nullptr;
    r->lastCopy = RenderStyleHolder{};
    r->substituteBackground = r->substituteBack = nullptr; // made again by the copy when needed
    r->iirCache = r->realTime = nullptr;
    r->realTimeValid = 0;
    r->tones = nullptr;
    r->lastToneMode = -1;
    r->postProcess = nullptr;
    r->screenBuffer = nullptr;
    RiSessionViewInteractionCopy(&r->interaction, &s->interaction, r);
    r->element = nullptr;
    r->base.entities = RtEntityTable{nullptr, RI_ENTITY_MASK_NONE};
    r->standard = r->active = r->autoHolder = RenderStyleHolder{};
    // The copied slots pointer is still the source's at this point. allocateSlots replaces it with
    // an array of the copy's own, so neither view frees the other's.
    if (!allocateSlots(r)) {
        RiFreeListDeallocate(a->pool, r);
        return RI_ERR_NO_MEMORY;
    }
    RtStatus status = RI_OK;
    if (s->base.view) {
        r->base.view = RiViewCopy(s->base.view);
        if (!r->base.view) status = RI_ERR_NO_MEMORY;
    }
    // Holders: an entity is copied keeping references, a code is set again.
    RenderStyleHolder *from[] = {&s->standard, &s->active, &s->autoHolder};
    RenderStyleHolder *to[] = {&r->standard, &r->active, &r->autoHolder};
    // The loop stops at the first failed holder, and the table steps below are skipped as well, so
    // the first error is the one that reaches the caller.
    for (int i = 0; i < 3 && !RI_STATUS_FAILED(status); ++i) status |= RiRenderStyleHolderCopy(to[i], from[i]);
    if (!RI_STATUS_FAILED(status) && s->base.entities.entries)
        status |= sm_sn_entity_table_copy(&r->base.entities, &s->base.entities);
    else if (!RI_STATUS_FAILED(status))
        status |= smEntityTableCreate(&r->base.entities);
    // By now every pointer in the copy is either its own or null, so the normal destroy callback
    // can undo a partial copy. It may find the following bit copied from the source, but the copy
    // is not in the list yet, so leaving it changes nothing.
    if (RI_STATUS_FAILED(status)) {
        cbDestroy(copy, r, QUIET_DESTROY);
        return status;
    }
    // Session: following gives following; else the session being copied
    // into; else the source's own.
    r->base.session = nullptr;
    // The bit came over with the raw copy although the copy is not in the list. It is cleared here
    // and set again by smSessionViewJoinFollowing, which keeps bit and list in step.
    r->base.viewFlags &= ~RI_SVIEW_FOLLOWING;
    if (s->base.viewFlags & RI_SVIEW_FOLLOWING) {
        smSessionViewJoinFollowing(r, copy);
    } else if (smSessionArea.copying) {
        r->base.session = smSessionArea.copying;
    } else {
        r->base.session = s->base.session;
    }
    (void)source;
    *out = r;
    return RI_OK;
}

// Works in two modes. With RI_CHILD_CHECK it only answers whether the change is allowed and alters
// nothing; without it the change is carried out. In both modes 0 means accepted and 1 refused.
RtInt32 cbChild(RtEntity *, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (SessionViewEntity *)instance;
    if (!r || smEntityGone(child)) return 1;
    RtSmSessionViewState *a = smSessionViewArea();
    const bool detach = (op & RI_CHILD_DETACH) != 0;
    const bool attach = (op & RI_CHILD_MOVE) != 0;
    const RtNat32 type = typeOf(child);
    RenderStyleHolder *holders[] = {&r->standard, &r->autoHolder, &r->active};
    if (op & RI_CHILD_CHECK) {
        if (detach) {
            // Holders are asked before the table because render styles are kept there and not in
            // the table. A child whose type cannot be told (0) may be detached as well.
            for (RenderStyleHolder *h : holders)
                if (holdsStyle(*h, child)) return 0;
            if (type == 0) return 0;
            return sm_sn_entity_table_get(&r->base.entities, type) == child ? 0 : 1;
        }
        // Attaching is limited to the types in the area's childMask, the same mask the class
        // publishes as an attribute at initialisation. With no area, any attach is refused.
        if (attach) return a && RiEntityMaskTest(a->childMask, (RtInt32)type) ? 0 : 1;
        return 1;
    }
    if (detach) {
        for (RenderStyleHolder *h : holders)
            if (holdsStyle(*h, child)) {
                // The shader is cleared together with the style, so the holder does not go on
                // using a shader after its style has left the view.
                h->style = nullptr;
                h->shader = nullptr;
                return 0;
            }
        sm_sn_entity_table_remove(&r->base.entities, type, child);
        return 0;
    }
    if (!attach) return 1;
    if (type == RENDER_STYLE_TYPE) {
        RenderStyleHolder *h = receivingHolder(r);
        // The old style is remembered first, because the holder is released and refilled before
        // the old one is dealt with. Attaching the style that is already held leaves it alive.
        RtEntity *old = h->style;
        smHolderReleaseOwn(h);
        h->style = child;
        if (old && old != child && !smEntityGone(old)) {
            RtEntity *const parent = old->parent;
            // The old style is cut off from its parent before it is destroyed. If the destroy
            // fails and the entity survives, its parent link is put back.
            old->parent = nullptr;
            if (RI_STATUS_FAILED(smEntityDestroy(old, 1)) && !smEntityGone(old)) old->parent = parent;
        }
        return 0;
    }
    // The table keeps one entity per type and hands back the one it held. Attaching a second
    // scene, for instance, returns the first, which is then destroyed in the same way as a
    // replaced style. Getting the same child back means it was already there, and it is kept.
    RtEntity *previous = sm_sn_entity_table_set(&r->base.entities, type, child);
    if (previous && previous != child && !smEntityGone(previous)) {
        RtEntity *const parent = previous->parent;
        previous->parent = nullptr;
        if (RI_STATUS_FAILED(smEntityDestroy(previous, 1)) && !smEntityGone(previous)) previous->parent = parent;
    }
    return 0;
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (SessionViewEntity *)instance;
    if (!r) return 0;
    RtInt32 count = 0;
    for (RenderStyleHolder *h : {&r->standard, &r->autoHolder, &r->active})
        if (!smEntityGone(h->style)) RiEntityChildrenAdd(list, h->style, mask, flags, &count);
    RtEntity *preview = nullptr;
    // While a preview runs, the table's scene entry is the preview. The saved scene is swapped in
    // for the listing, so callers see the view's real children, and the preview goes back in
    // below. No return may be placed between the two swaps.
    if (r->previewFlags & 1u) preview = sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, r->savedScene);
    RtEntityRef *table = nullptr;
    sm_sn_entity_table_list(&r->base.entities, RI_ENTITY_MASK_ALL, &table);
    for (RtEntityRef *n = table; n; n = n->next)
        if (!smEntityGone(n->entity)) RiEntityChildrenAdd(list, n->entity, mask, flags, &count);
    // The table's list is only a temporary one for this walk; the caller's list was filled by
    // RiEntityChildrenAdd and stays.
    RiEntityRefDestroyBody(table);
    if (r->previewFlags & 1u) sm_sn_entity_table_set(&r->base.entities, SCENE_TYPE, preview);
    return count;
}

// The two flag bits are tested separately, so one call can drop either cache or both. The view
// itself stays usable.
RtStatus cbPurge(RtEntity *, void *instance, RtNat32 flags) {
    auto *r = (SessionViewEntity *)instance;
    if (!r) return RI_OK;
    if (flags & 0x10000u) smSessionViewIIRRelease(r, 0);
    if (flags & 0x20000u) {
        r->realTime = nullptr;
        r->realTimeValid = 0;
    }
    return RI_OK;
}

// The render queue runs the updates of session views through these.
RtStatus queueUpdate(void *view, RtNat32 request) {
    return RiSessionViewUpdate((SessionViewEntity *)view, request);
}

RtStatus cbDebug(void *instance, RtNat32) {
    auto *r = (SessionViewEntity *)instance;
    if (!r) return RI_OK;
    smTrace("session view: flags 0x%x internal 0x%x size %ux%u update 0x%x\n", (unsigned)r->viewFlags,
            (unsigned)r->base.viewFlags, (unsigned)r->width, (unsigned)r->height, (unsigned)r->defUpdate);
    return RI_OK;
}

} // namespace

// ---- Kind-internal helpers ---------------------------------------------------------

RtSmSessionViewState *smSessionViewArea(void) {
    // The pool is the sign that the kind is running: it is null before
    // RiSessionViewEntityInitialise succeeds and after the terminate call. Callers take a null
    // area as a reason to refuse work.
    return smState && smState->sessionViews.pool ? &smState->sessionViews : nullptr;
}

// Rebuilt from the standard entity mask each time rather than adjusted in place, so a flag that
// has been cleared loses its effect. It must be called again after viewFlags change.
void smSessionViewDeriveMask(SessionViewEntity *r) {
    RtEntityMask mask = RI_ENTITY_MASK_ENTITIES;
    if (r->viewFlags & RI_SVIEW_FLAG_HIDE_SCENERY) mask = RiEntityMaskFlagOperationBody(mask, 2, 9);
    if (r->viewFlags & RI_SVIEW_FLAG_LIGHT_GEOMETRY) mask = RiEntityMaskFlagOperationBody(mask, 0, 7);
    if (r->viewFlags & RI_SVIEW_FLAG_ENV_GEOMETRY) mask = RiEntityMaskFlagOperationBody(mask, 0, 14);
    r->viewMask = mask;
}

SessionViewEntity *smSessionViewRecordNew(RtDriver *driver, void *device) {
    RtSmSessionViewState *a = smSessionViewArea();
    if (!a) return nullptr;
    auto *r = (SessionViewEntity *)RiFreeListAllocate(a->pool);
    if (!r) return nullptr;
    initialiseRecord(r);
    // If the slots cannot be allocated, the entity table is never created; its entries pointer is
    // still null from the zeroing, and the free function skips it.
    if (!allocateSlots(r) || smEntityTableCreate(&r->base.entities) != RI_OK) {
        smSessionViewRecordFree(r);
        return nullptr;
    }
    if (device == RI_SESSION_VIEW_DEVICE_NONE) {
        r->base.viewFlags |= RI_SESSION_VIEW_NO_DEVICE;
    } else {
        r->base.device = device;
    }
    // A device given at creation stays: binding forgets the device only
    // when it changes the driver of a view that had one.
    void *const kept = r->base.device;
    const RtNat32 keptBits = r->base.viewFlags & RI_SESSION_VIEW_NO_DEVICE;
    r->base.device = nullptr;
    RiSessionViewBindDriver(r, driver);
    r->base.device = kept;
    r->base.viewFlags |= keptBits;
    smSessionViewDeriveMask(r);
    smHolderSetMethod(&r->standard, RI_SVIEW_METHOD_VECTOR);
    RiSessionViewInteractionInit(&r->interaction, r);
    return r;
}

// Frees the record and what it holds directly. The device, shaders and holders are not handled
// here, so a view that has been in use goes through cbDestroy, which ends with this call.
void smSessionViewRecordFree(SessionViewEntity *r) {
    if (!r) return;
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    RiSessionViewInteractionRelease(&r->interaction);
    if (r->lists.slots) RiDeallocate(r->lists.slots);
    r->lists.slots = nullptr;
    if (r->base.entities.entries) sm_sn_entity_table_destroy(&r->base.entities, QUIET_DESTROY, 0);
    if (smState && smState->sessionViews.pool) RiFreeListDeallocate(smState->sessionViews.pool, r);
}

RtStatus smSessionViewAttachConfiguration(SessionViewEntity *, RtEntity *entity, RtView view) {
    RtEntity *configuration = RiViewEntityCreate(RiGStringCurrent()->literal("$View"), (ViewSource)view);
    if (!configuration) return RI_ERR_NO_MEMORY;
    // Moving the configuration under the view makes it a child entity, so from here on it goes
    // with the view. Until this succeeds it belongs to this function and is destroyed on failure.
    const RtStatus status = RiEntitySetEntityBody(configuration, entity, nullptr, RI_SET_ENTITY_MOVE);
    if (status != RI_OK) {
        smEntityDestroy(configuration, QUIET_DESTROY);
        // A status that is neither OK nor a failure code is turned into an error, so the caller
        // never takes an unattached configuration for success.
        return RI_STATUS_FAILED(status) ? status : RI_ERR_NO_MEMORY;
    }
    return RI_OK;
}

// Sets the session, the flag and the list entry together. The search keeps an entity from being
// listed twice, so calling this for a view that already follows is harmless.
void smSessionViewJoinFollowing(SessionViewEntity *r, RtEntity *entity) {
    r->base.session = smSessionArea.current;
    r->base.viewFlags |= RI_SVIEW_FOLLOWING;
    if (following && std::find(following->begin(), following->end(), entity) == following->end())
        following->push_back(entity);
}

extern "C" {

RtEntity *RiSessionViewEntityCreate(const void *name, intptr_t session, void *driver, void *device, RtView view) {
    RtSmSessionViewState *a = smSessionViewArea();
    if (!a) return nullptr;
    // The session argument has three forms: 1 means follow the current session, 0 also ends in
    // following but without the default name, and any other value is taken as a pointer to a
    // session entity.
    const bool follow = session == 1;
    RtEntity *sessionEntity = follow ? nullptr : (RtEntity *)session;
    if (sessionEntity && typeOf(sessionEntity) != SESSION_TYPE) return nullptr;
    const RtGStringFunctions *s = RiGStringCurrent();
    if (follow && (!name || s->isEmpty(name))) name = s->literal("ApplSessionView");
    SessionViewEntity *r = smSessionViewRecordNew((RtDriver *)driver, device);
    if (!r) return nullptr;
    RtNat32 *const access = &smState->application.accessFlags;
    // The permission flags are widened just for the create call and restored before its result is
    // looked at, so the failure path does not leave them raised.
    const RtNat32 saved = *access;
    *access |= RI_ENTITY_PERMISSIONS;
    RtEntity *entity = RiEntityCreateBody(name, a->viewClass, r);
    *access = saved;
    if (!entity) {
        // No entity owns the record yet, so it is torn down by a direct call to the destroy
        // callback. It cannot be in the following list at this stage, which is why a null entity
        // will do. Later failures destroy the entity instead.
        cbDestroy(nullptr, r, QUIET_DESTROY);
        return nullptr;
    }
    // Set before the configuration is attached, so that the record already knows its entity when
    // the first child arrives.
    r->base.entity = entity;
    // Small values up to RI_VIEW_SOURCE_OWN are codes and not views, so only larger ones are
    // remembered as a view.
    if (view && (uintptr_t)view > RI_VIEW_SOURCE_OWN) r->ownView = view;
    if (smSessionViewAttachConfiguration(r, entity, view) != RI_OK) {
        smEntityDestroy(entity, QUIET_DESTROY);
        return nullptr;
    }
    if (follow || !sessionEntity) {
        smSessionViewJoinFollowing(r, entity);
    } else if (RiEntitySetEntityBody(entity, sessionEntity, nullptr, RI_SET_ENTITY_MOVE) != RI_OK) {
        smEntityDestroy(entity, QUIET_DESTROY);
        return nullptr;
    }
    return entity;
}

RtStatus RiSessionViewBindDriver(SessionViewEntity *r, RtDriver *driver) {
    // Binding the same driver again changes nothing and keeps the device. A null driver always
    // goes on, even if none was bound, and so clears the target bits and the device.
    if (!r || (driver && driver == r->driver)) return RI_OK;
    r->base.viewFlags &= ~RI_SVIEW_TARGETS;
    if (driver) {
        RtData v{};
        // The first matching question decides the target, in the order window, file, image. A
        // capability value of 3 has bit 0 set and gives a window at once; a value of 2 does not,
        // so the window control is asked next.
        if ((answers(driver, RI_CONTROL_DRIVER_CAPABILITY, &v) && (v.u.n32 & 1u)) ||
            answers(driver, RI_CONTROL_DRIVER_WINDOW, &v))
            r->base.viewFlags |= RI_SVIEW_TARGET_WINDOW;
        else if (answers(driver, RI_CONTROL_DRIVER_FILE, &v))
            r->base.viewFlags |= RI_SVIEW_TARGET_FILE;
        else if (answers(driver, DRIVER_IMAGE_CONTROL, &v))
            r->base.viewFlags |= RI_SVIEW_TARGET_IMAGE;
        if (r->keptImage) RiImageDestroy(r->keptImage);
        r->keptImage = nullptr;
    }
    RtSmSessionViewState *a = smSessionViewArea();
    r->imageDriver = (r->base.viewFlags & RI_SVIEW_TARGET_WINDOW) && a ? a->imageDriver : nullptr;
    r->driver = driver;
    if (r->base.device) destroyDevice(r, driver);
    r->base.device = nullptr;
    // The no-device choice belonged to the previous binding. smSessionViewRecordNew saves and
    // restores the bit around its call for this reason.
    r->base.viewFlags &= ~RI_SESSION_VIEW_NO_DEVICE;
    return RI_OK;
}

// arguments: {the session-view entity, the session entity or null}.
RtStatus RiSessionViewSetSessionBody(void *arguments) {
    if (!arguments) return BAD;
    auto **args = (RtEntity **)arguments;
    RtEntity *entity = args[0];
    RtEntity *session = args[1];
    if (!isView(entity)) return BAD;
    if (session && typeOf(session) != SESSION_TYPE) return BAD;
    auto *r = (SessionViewEntity *)entity->body->instance;
    RtSessionData *given = session ? (RtSessionData *)session->body->instance : nullptr;
    // A following view given null or the current session is already where it should be. Returning
    // here keeps its render data, and it goes on following rather than being pinned to that
    // session.
    if ((r->base.viewFlags & RI_SVIEW_FOLLOWING) && (!given || given == smSessionArea.current)) return RI_OK;
    RiSessionViewDropRenderData(r, 1);
    // List entry and flag are removed together before a fixed session is set; otherwise the next
    // change of the current session would overwrite it.
    if (r->base.viewFlags & RI_SVIEW_FOLLOWING) {
        leaveFollowing(entity);
        r->base.viewFlags &= ~RI_SVIEW_FOLLOWING;
    }
    if (given)
        r->base.session = given;
    else
        smSessionViewJoinFollowing(r, entity);
    return RI_OK;
}

// Called when another session becomes the one to follow. Each listed view drops the data built
// from the old session before it is pointed at the new one.
RtStatus RiSessionViewsFollowSession(RtSessionData *session) {
    if (!following) return RI_OK;
    // Walks a copy of the list, so a view that joins or leaves during the loop cannot invalidate
    // the iteration.
    const std::vector<RtEntity *> members = *following;
    for (RtEntity *e : members) {
        if (!isView(e)) continue;
        auto *r = (SessionViewEntity *)e->body->instance;
        RiSessionViewDropRenderData(r, 1);
        r->base.session = session;
    }
    return RI_OK;
}

// Empties each used slot before the array itself is freed, as the array is the only way to reach
// their contents. With reinitialise nonzero an empty array is made for further use; with 0 the
// view is left without slots.
void RiSessionViewDropRenderData(SessionViewEntity *r, RtInt32 reinitialise) {
    if (!r) return;
    for (RtNat32 slot = 0; r->lists.slots && slot < r->lists.count; ++slot)
        if (r->lists.slots[slot]) RiSessionViewSlotSet(&r->lists, slot, nullptr, nullptr);
    listDestroy(&r->lists.combined);
    if (r->lists.slots) RiDeallocate(r->lists.slots);
    r->lists.slots = nullptr;
    r->lists.count = 0;
    if (reinitialise) allocateSlots(r);
    listDestroy(&r->ownSelection);
    r->ownSelectionWord = 0;
    listDestroy(&r->highlightList);
    listDestroy(&r->lightList);
    listDestroy(&r->lightGroupList);
}

// A null entity unlinks: the current entity of that type is destroyed, and having none counts as
// success.
RtStatus RiSessionViewLinkEntity(SessionViewEntity *r, RtNat32 type, RtEntity *entity) {
    RtSmSessionViewState *a = smSessionViewArea();
    if (!r || !a) return BAD;
    if (!entity) {
        RtEntity *current = sm_sn_entity_table_get(&r->base.entities, type);
        return smEntityGone(current) ? RI_OK : smEntityDestroy(current, 1);
    }
    if (smEntityGone(entity) || !RiEntityMaskTest(a->childMask, (RtInt32)type)) return BAD;
    RtEntity *child = entity;
    bool made = false;
    // An entity has one parent, so one that already sits elsewhere in the tree is not moved; a new
    // reference entity to it becomes the child. An entity without a parent is attached directly.
    if (entity->parent) {
        child = RiReferenceEntityCreate(nullptr, nullptr, entity);
        if (smEntityGone(child)) return RI_ERR_NO_MEMORY;
        made = true;
    }
    const RtStatus status = RiEntitySetEntityBody(child, r->base.entity, nullptr, RI_SET_ENTITY_MOVE);
    // Only a reference made here is destroyed on failure; the caller's own entity is left as it
    // was.
    if (status != RI_OK && made) smEntityDestroy(child, QUIET_DESTROY);
    return status;
}

RtStatus RiSessionViewEntityInitialise(RtSmSessionViewState *a) {
    if (!a) return BAD;
    // A second initialise is refused while the pool exists, which protects the class and the views
    // already made.
    if (a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("view", RI_SESSION_VIEW_TYPE, (RtInt32)RI_SESSION_VIEW_IO_TYPE,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_CHILD, (RtFunc)cbChild},
                                          {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)smSessionViewSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)smSessionViewGetVariable},
                                          {RI_ENTITY_CB_PURGE, (RtFunc)cbPurge},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)smSessionViewAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)smSessionViewWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)smSessionViewRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         POOL_ID, sizeof(SessionViewEntity), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    // Stored only after the class exists, so a failed class creation leaves the area as not
    // started and the call can be repeated.
    a->pool = p;
    a->viewClass = c;
    a->receiver = nullptr;
    const RtInt32 children[] = {(RtInt32)SCENE_TYPE, (RtInt32)RENDER_STYLE_TYPE, (RtInt32)RADIOSITY_TYPE,
                                (RtInt32)RI_VIEW_CONFIGURATION_TYPE};
    // The literal 4 has to match the number of entries in children; a type added to the array
    // without raising it would not be taken into the mask.
    a->childMask = RiEntityMaskOperationBody(RI_ENTITY_MASK_ALL, 1, 4, children);
    RtData mask{};
    mask.type = RI_TYPE_GENERICPTR;
    mask.u.ptr = (void *)a->childMask;
    RiEntityClassSetAttributeBody(c, CLASS_ATTR_CHILD_MASK, &mask);
    (void)CLASS_ATTR_POOL;
    a->imageDriver = RiSessionViewDeviceGetDriver((void *)(intptr_t)IMAGE_DEVICE);
    a->nullDriver = RiDriverFindFromName("ridrvnul");
    if (!following) following = new std::vector<RtEntity *>();
    // Without the update of session views in this library the queue is
    // left to whoever drives it.
    RiRenderQueueSetUpdate(queueUpdate, nullptr);
    return smSessionViewArchiveDeclare();
}

RtStatus RiSessionViewEntityPurge(RtSmSessionViewState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiSessionViewEntityTerminate(RtSmSessionViewState *a) {
    if (!a || !a->pool) return BAD;
    delete following;
    // Cleared so that leaveFollowing and smSessionViewJoinFollowing, which test the pointer, skip
    // the list if a view is still handled afterwards. It also lets a later initialise make a new
    // list.
    following = nullptr;
    a->pool = nullptr;
    a->viewClass = nullptr;
    a->receiver = nullptr;
    return RI_OK;
}

} // extern "C"

void smSessionViewLeaveFollowing(RtEntity *entity) { leaveFollowing(entity); }
