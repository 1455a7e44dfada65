// Update passes: a pass walks a tree from an entity, asks every class whose
// entities need it to bring them up to date, and stamps each body with the
// pass in which it was last brought up to date. Also the purge of an entity
// and its debug trace.

#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smentityio.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// The update state bits gathered by the running pass.
RtNat32 gathered;

RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

RtFunc callbackOf(const RtEntity *e, RtInt32 slot) { return e->body->entityClass->callbacks[slot]; }

bool referenceLike(const RtEntity *e) { return callbackOf(e, RI_ENTITY_CB_RESOLVE) != nullptr; }

// The messages of this file with the kinds of their arguments, declared
// before they are first sent.
void declareSignatures() {
    static const struct {
        RtInt32 id;
        const char *signature;
    } table[] = {{111, "sps"}, {117, "sp"}};
    for (const auto &m : table)
        if (!RiSesmanMessageSignatureGet(m.id)) RiSesmanMessageSignatureSet(m.id, m.signature);
}

// Message 111: the entity is partly destroyed and the operation refused.
RtStatus partlyDestroyed(RtEntity *e, const char *operation) {
    declareSignatures();
    RiSesmanNotify(nullptr, 0, 111, nullptr, smEntityNameText(e), (void *)e,
                   RiGStringCurrent()->literal(operation));
    return BAD;
}

// The new stamp of a body from its update state bits, and the highest stamp
// of the pass after it.
void stamp(RtEntityBody *body, RtNat32 state, RtNat32 pass, RtNat32 *highest) {
    if (state & RI_UPDATE_FAILED) {
        body->updateStamp = RI_STAMP_FAILED;
    } else if (state & RI_UPDATE_CHANGED) {
        body->updateStamp = RI_STAMP_CHANGED;
        *highest = pass;
    } else if (state & RI_UPDATE_DONE) {
        body->updateStamp = pass;
        *highest = pass;
    } else if (state & RI_UPDATE_NOTHING) {
        if (body->updateStamp == RI_STAMP_NEW) {
            body->updateStamp = pass;
            *highest = pass;
        }
    } else if (state & RI_UPDATE_STATIC) {
        body->updateStamp = RI_STAMP_STATIC;
        if (*highest == 0) *highest = RI_STAMP_STATIC;
    }
}

// The children of an entity that the pass visits: every entity below it,
// hidden and excluded ones included.
RtStatus updateChildren(RtEntity *e, RtNat32 pass, RtNat32 *state, RtNat32 *highest) {
    RtEntityRef *children = nullptr;
    RtStatus result = RI_OK;
    if (RiEntityChildrenList(e, RI_ENTITY_MASK_ENTITIES, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0, &children) <= 0) {
        RiEntityRefDestroyBody(children);
        return result;
    }
    for (RtEntityRef *n = children; n; n = n->next) {
        // An update callback further up the list may have destroyed it.
        if (smEntityGone(n->entity) || !RiEntityUpdateNeeded(n->entity, 0)) continue;
        RtNat32 childState = 0;
        result |= RiEntityUpdateOne(n->entity, pass, 0, &childState, highest);
        *state |= childState;
    }
    RiEntityRefDestroyBody(children);
    return result;
}

} // namespace

extern "C" {

RtInt32 RiEntityUpdateNeeded(const RtEntity *e, RtNat32 flags) {
    if (smEntityGone(e)) return 0;
    const RtEntityBody *b = e->body;
    if (b->updateStamp == RI_STAMP_STATIC) return 0;
    return (b->flags & (RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_DESCENDANT_MODIFIED)) || (flags & RI_UPDATE_FORCE) ||
           b->updateStamp == RI_STAMP_FAILED || b->updateStamp == RI_STAMP_CHANGED ||
           b->updateStamp == RI_STAMP_NEW || b->updateStamp < b->entityClass->version;
}

RtNat32 RiEntityUpdateGathered(void) { return gathered; }

RtStatus RiEntityUpdateOne(RtEntity *e, RtNat32 pass, RtNat32 flags, RtNat32 *state, RtNat32 *highest) {
    RtNat32 ownState = 0, ownHighest = 0;
    RtNat32 &s = state ? *state : ownState;
    RtNat32 &h = highest ? *highest : ownHighest;
    s = RI_UPDATE_FAILED;
    if (smEntityGone(e)) return BAD;
    RtEntityBody *body = e->body;
    if (body->updateStamp > h) h = body->updateStamp;
    if (body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED) return RI_OK;
    // The entity is met again inside its own update: the cycle is cut here.
    if (body->flags & RI_ENTITY_FLAG_UPDATING) return BAD;
    if (!RiEntityUpdateNeeded(e, flags)) {
        s = RI_UPDATE_NOTHING;
        return RI_OK;
    }
    body->flags |= RI_ENTITY_FLAG_UPDATING;
    s = 0;

    RtEntityClass *c = body->entityClass;
    auto update = (RtEntityUpdateFunc)callbackOf(e, RI_ENTITY_CB_UPDATE);
    RtStatus result = RI_OK;
    if (!referenceLike(e)) {
        if (callbackOf(e, RI_ENTITY_CB_CHILDREN) && !(c->flags & RI_CLASS_UPDATES_CHILDREN))
            result |= updateChildren(e, pass, &s, &h);
    } else if (!update) {
        RtEntity *target = RiEntityResolve(nullptr, e, 0, nullptr);
        if (!smEntityGone(target) && target != e) {
            RtNat32 targetState = 0;
            if (RiEntityUpdateOne(target, pass, flags, &targetState, &h) == RI_OK) s = RI_UPDATE_DONE;
        }
    }

    if (!update) {
        const bool changed = (body->flags & RI_ENTITY_FLAG_MODIFIED) || body->updateStamp == RI_STAMP_NEW;
        s |= changed ? RI_UPDATE_DONE : RI_UPDATE_STATIC;
    } else {
        // No queued render may see the entity half brought up to date.
        const bool held = !RI_STATUS_FAILED(RiRenderQueueHold(8));
        RtNat32 childState = s;
        s = 0;
        const bool selfUpdatesChildren = (c->flags & RI_CLASS_UPDATES_CHILDREN) != 0;
        const RtNat32 outer = gathered;
        if (selfUpdatesChildren) gathered = 0;
        const RtStatus answer = update(e, body->instance, flags, &s);
        result |= answer;
        // A failing update leaves the entity to be tried again next pass.
        if (RI_STATUS_FAILED(answer)) s |= RI_UPDATE_FAILED;
        if (selfUpdatesChildren) {
            childState = gathered;
            gathered = outer;
        }
        if ((s & (RI_UPDATE_CHANGED | RI_UPDATE_DONE)) && !smEntityGone(e)) {
            declareSignatures();
            RiSesmanNotify(nullptr, 1, 117, nullptr, smEntityNameText(e), (void *)e);
        }
        if (held) RiRenderQueueRelease();
        s |= childState;
    }

    // The callback may have destroyed the entity; a released handle is not
    // stamped.
    if (smEntityGone(e) || e->body != body) return result;
    stamp(body, s, pass, &h);
    if (h == pass) c->lastUpdate = pass;
    body->flags &= ~(RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_UPDATING | RI_ENTITY_FLAG_DESCENDANT_MODIFIED);
    return result;
}

RtNat32 RiEntityUpdateBody(RtEntity *e, RtNat32 flags, RtNat32 *state) {
    if (state) *state = 0;
    RtSmEntityTreeState *t = tree();
    if (!t || smEntityGone(e)) return 0;
    if ((RiEntityReadHandleCurrent()) ||
        RiEntityCopyContext())
        return RI_STAMP_NEW;
    const bool outermost = !(t->stateBits & RI_TREE_STATE_UPDATING);
    if (outermost) {
        t->stateBits |= RI_TREE_STATE_UPDATING;
        gathered = 0;
    }
    const RtNat32 pass = t->clock + 1;
    RtNat32 s = 0, highest = 0;
    RiEntityUpdateOne(e, pass, flags, &s, &highest);
    gathered |= s;
    if (outermost) {
        if (highest == pass) t->clock = pass;
        t->stateBits &= ~RI_TREE_STATE_UPDATING;
    }
    if (state) *state = s;
    return highest;
}

RtStatus RiEntityPurgeBody(RtEntity *e, RtNat32 flags) {
    if (!tree() || smEntityGone(e)) return BAD;
    if (e->body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED) return partlyDestroyed(e, "RiEntityPurge()");
    auto purge = (RtEntityPurgeFunc)callbackOf(e, RI_ENTITY_CB_PURGE);
    if (!purge && referenceLike(e)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return BAD;
        purge = (RtEntityPurgeFunc)callbackOf(e, RI_ENTITY_CB_PURGE);
    }
    return purge ? purge(e, e->body->instance, flags) : RI_OK;
}

RtStatus RiEntityDebugBody(RtEntity *e, RtNat32, RtNat32 flags) {
    if (!e) return RI_OK;
    if (!tree() || smEntityGone(e)) return BAD;
    if ((flags & RI_DEBUG_RESOLVE) && referenceLike(e)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return RI_OK;
    }
    if (flags & (RI_DEBUG_DETAIL | RI_DEBUG_VALUES)) flags |= RI_DEBUG_CLASS;
    if (flags & RI_DEBUG_USER_DATA) {
        RtNat32 mode = (flags & RI_DEBUG_DETAIL) ? 5u : 1u;
        if (flags & RI_DEBUG_VALUES) mode |= 8u;
        RiUserDataDebug((const RtUserDataArray *)e->body->userData, mode);
    }
    auto debug = (RtEntityDebugFunc)callbackOf(e, RI_ENTITY_CB_DEBUG);
    if ((flags & RI_DEBUG_CLASS) && e->body->instance && debug) return debug(e->body->instance, flags);
    return RI_OK;
}

} // extern "C"
