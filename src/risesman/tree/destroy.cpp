// Destroying entities: a handle leaves its parent and its body, the body
// goes with its last handle (the class's destroy callback frees the
// instance and, for containers, the children), and the application and the
// references are told.

#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smdirs.h"
#include "risesman/scene/smprim.h"

namespace {

constexpr RtNat32 PARENT_BEING_READ = 3;
constexpr RtNat32 ACCESS_PARENT_WRITE = 8;
constexpr RtNat32 DETACH_QUIETLY = 0xA0030000u; // detach, no checks, no subtree notices
constexpr RtNat32 PUT_BACK = 0xC0000000u; // attach again, no checks, no notices

RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

// The handle record goes back through the tree core, which frees the name
// and the archive element, marks it destroyed and keeps it readable for a
// while. The body has already been dealt with.
void handleFree(RtEntity *e, RtNat32 flags) {
    e->body = nullptr;
    e->state = 0;
    RiEntityHandleRelease(e, flags);
}

} // namespace

extern "C" {

RtStatus RiEntityBodyRelease(RtEntity *handle, RtEntityBody *body, RtNat32 flags) {
    RtSmEntityTreeState *t = tree();
    if (!t || !handle || !body) return RI_ERR_BAD_ARG;
    RtEntityRef **at = &body->handles;
    while (*at && (*at)->entity != handle) at = &(*at)->next;
    if (!*at) return 2;
    RtEntityRef *node = *at;
    *at = node->next;
    RtEntityClass *c = body->entityClass;
    if (body->handles) {
        // The children that named the removed handle as parent now name the
        // body's first remaining handle.
        RtEntity *first = body->handles->entity;
        if (c && c->callbacks[RI_ENTITY_CB_CHILDREN] && body->instance) {
            RtEntityRef *children = nullptr;
            const RtNat32 bits = t->stateBits;
            t->stateBits |= RI_TREE_STATE_HIDDEN;
            RiEntityChildrenList(first, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | 0x3000000u, 0, &children);
            t->stateBits = bits;
            for (RtEntityRef *n = children; n; n = n->next)
                if (n->entity->parent == handle) n->entity->parent = first;
            RiEntityRefDestroyBody(children);
        }
        RiFreeListDeallocate(t->refNodes, node);
        return RI_OK;
    }
    if (body->instance && c) {
        if (auto destroy = (RtEntityDestroyFunc)c->callbacks[RI_ENTITY_CB_DESTROY]) {
            RtStatus s = destroy(handle, body->instance, flags);
            if (s & RI_FAILED_BIT) {
                // The body stays, and with it the handle on its list.
                node->next = body->handles;
                body->handles = node;
                return s;
            }
        }
    }
    RiFreeListDeallocate(t->refNodes, node);
    if (body->userData) RiUserDataRelease(body->userData);
    smKeptElementRelease(&body->element);
    RiFreeListDeallocate(t->bodies, body);
    return RI_OK;
}

RtStatus sm_sn_entity_destroy(RtEntity *e, RtNat32 flags) {
    RtSmEntityTreeState *t = tree();
    if (!t || !e || RiEntityIsDestroyed(e) || !e->body) return RI_ERR_BAD_ARG;
    if (flags & RI_DESTROY_INTERNAL) flags |= RI_DESTROY_OWNER;
    // A parent whose handle is already destroyed (a container going with its
    // children) is no parent any more: the child has no list to leave and
    // its rights are its own.
    if (e->parent && RiEntityIsDestroyed(e->parent)) e->parent = nullptr;
    const RtNat32 callFlags = (flags & RI_DESTROY_OWNER) ? 0x20000u : 0;
    if (!(RiEntityAccessCheck(e, ACCESS_PARENT_WRITE, callFlags) & ACCESS_PARENT_WRITE)) {
        RiSesmanMessageSignatureSet(100, "usp");
        RiSesmanNotify(nullptr, 0, 100, nullptr, (unsigned)ACCESS_PARENT_WRITE, smEntityNameText(e), (void *)e);
        return RI_ERR_ACCESS;
    }
    RtEntityBody *const body = e->body;
    const RtNat16 locks = body->lockCount;
    const RtNat32 type = body->entityClass ? body->entityClass->type : 0;
    // A parent being read keeps its child list; a parent already destroyed
    // has no list left to leave.
    RtEntity *parent = e->parent;
    if (parent && (parent->state == PARENT_BEING_READ || RiEntityIsDestroyed(parent))) parent = nullptr;
    if (parent) {
        RtStatus s = RiEntitySetEntityBody(e, nullptr, nullptr, DETACH_QUIETLY);
        if (s & RI_FAILED_BIT) return s;
    }
    const RtNat32 oldState = e->state;
    e->state = RI_ENTITY_STATE_DESTROYED;
    const bool last = body->handles && body->handles->entity == e && !body->handles->next;
    // What the notices see of a body that is gone: its record without
    // instance data.
    RtEntityBody kept{};
    if (last) {
        kept = *body;
        kept.instance = nullptr;
        kept.handles = nullptr;
    }
    RtStatus s = RiEntityBodyRelease(e, body, flags);
    if (s & RI_FAILED_BIT) {
        e->state = oldState;
        if (parent) RiEntitySetEntityBody(e, parent, nullptr, PUT_BACK);
        return s;
    }
    if (last) e->body = &kept;
    if (!(t->stateBits & RI_TREE_STATE_NO_DESTROY_NOTICES)) {
        // The name's display text is read while the handle still counts as
        // live.
        e->state = oldState;
        const RtGStringFunctions *g = RiGStringCurrent();
        void *name = g->duplicate(smEntityNameText(e));
        e->state = RI_ENTITY_STATE_DESTROYED;
        RiSesmanNotify(nullptr, 1, 102, nullptr, name, (void *)e);
        if (locks) RiReferencesNotifyTarget(e, name, 102);
        if (name) g->free(name);
        RiPrimitiveEntityTablesRemove(e, type);
    }
    handleFree(e, flags);
    return RI_OK;
}

RtStatus RiEntityDestroyBody(RtEntity *e, RtNat32 flags) {
    RtSmEntityTreeState *t = tree();
    if (!t || !e || RiEntityIsDestroyed(e)) return RI_OK;
    if (!e->body) return RI_ERR_BAD_ARG;
    if (RiEntityIsPartlyDestroyed(e)) {
        // Torn down without checks. A class that refuses to give up the
        // instance keeps the entity whole, and the refusal is answered.
        RtStatus s = RiEntityBodyRelease(e, e->body, 1u);
        if (s & RI_FAILED_BIT) return s;
        handleFree(e, 1u);
        return RI_OK;
    }
    const RtStatus hold = RiRenderQueueHold(8);
    const RtNat32 quiet = RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES;
    const RtNat32 before = t->stateBits & quiet;
    if (flags & RI_DESTROY_QUIET) t->stateBits |= quiet;
    const RtStatus s = sm_sn_entity_destroy(e, flags);
    t->stateBits = (t->stateBits & ~quiet) | before;
    if (hold == RI_OK) RiRenderQueueRelease();
    return s;
}

} // extern "C"
