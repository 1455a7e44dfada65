// Entity handles and bodies: the four record pools, entity creation, the
// class of a body, instance data, the destroyed and flag tests, lock
// counts, reference lists, and the tree's start, purge, defaults and stop.

#include <stddef.h>
#include <string.h>

#include "risesman/core/smint.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"

namespace {

// A handle's pool record: the handle, then its links in the tree's lists.
struct HandleRecord {
    // This must stay the first member: recordOf turns an entity pointer into its record with a
    // plain cast.
    RtEntity entity;
    // One pair of links serves both the live list and the quarantine, so a record can be in just
    // one of the two at a time.
    RtSmRecordLinks links;
};

// Null before RiEntityTreeInitialise has made the handle pool and again after
// RiEntityTreeTerminate has cleared the state; callers take that as "no tree running".
RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

HandleRecord *recordOf(RtEntity *e) { return (HandleRecord *)e; }

void linkIn(RtSmRecordLinks **head, RtSmRecordLinks *l) {
    l->previous = nullptr;
    l->next = *head;
    if (*head) (*head)->previous = l;
    *head = l;
}

// A record without a previous one is taken to be the head, so the record must really be in this
// list; otherwise the head would be overwritten with a foreign link.
void linkOut(RtSmRecordLinks **head, RtSmRecordLinks *l) {
    if (l->previous) l->previous->next = l->next;
    else *head = l->next;
    if (l->next) l->next->previous = l->previous;
    l->next = l->previous = nullptr;
}

// A released handle joins the end of the quarantine; the oldest goes back to
// the pool when the quarantine is full. Its state word stays 0xDEAD until the
// pool hands the record out again.
void quarantine(RtSmEntityTreeState *t, HandleRecord *r) {
    // Both links are overwritten here, so the record has to be out of the live list before it
    // comes in.
    r->links.next = nullptr;
    r->links.previous = t->quarantineLast;
    if (t->quarantineLast) t->quarantineLast->next = &r->links;
    else t->quarantineFirst = &r->links;
    t->quarantineLast = &r->links;
    // The new record is counted before the test: with a limit of N, the release that makes the
    // count N + 1 pushes out the oldest record and brings the count back to N.
    if (++t->quarantineCount <= RI_ENTITY_QUARANTINE) return;
    RtSmRecordLinks *oldest = t->quarantineFirst;
    t->quarantineFirst = oldest->next;
    if (t->quarantineFirst) t->quarantineFirst->previous = nullptr;
    else t->quarantineLast = nullptr;
    t->quarantineCount--;
    RiFreeListDeallocate(t->handles, RiEntityFromRecord(oldest));
}

// Has to run while the handle pool still exists, since the records go back to it. Each next link
// is read before its record is given up.
void quarantineEmpty(RtSmEntityTreeState *t) {
    while (RtSmRecordLinks *l = t->quarantineFirst) {
        t->quarantineFirst = l->next;
        RiFreeListDeallocate(t->handles, RiEntityFromRecord(l));
    }
    t->quarantineLast = nullptr;
    t->quarantineCount = 0;
}

// The default name of a new entity of a type: message 420 + type, else
// message 420, else "New Entity".
void *defaultName(RtNat32 type) {
    // Both returns hand out a duplicate, so the handle owns its default name and
    // RiEntityHandleRelease can free it like a name given by the caller.
    const RtGStringFunctions *s = RiGStringCurrent();
    void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, (RtInt32)(420 + type), nullptr);
    if (!text || s->isEmpty(text)) text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 420, nullptr);
    if (!text || s->isEmpty(text)) return s->duplicate(s->literal("New Entity"));
    return s->duplicate(text);
}

// Frees a body whose last handle has gone: its user data, its instance
// through the class's destroy callback (flags 1), and its record. A
// destroy callback that refuses keeps the body.
RtStatus bodyRelease(RtSmEntityTreeState *t, RtEntity *last, RtEntityBody *b, RtNat32 flags) {
    // The callback runs before anything in the body changes, so a refusal leaves the body, its
    // class and its instance as they were, and the caller can keep the handle.
    if (b->instance && b->entityClass) {
        if (auto destroy = (RtEntityDestroyFunc)b->entityClass->callbacks[RI_ENTITY_CB_DESTROY]) {
            RtStatus s = destroy(last, b->instance, flags | 1u);
            if (s & RI_FAILED_BIT) return s;
        }
    }
    // The instance is gone: the releases below can release entities still
    // naming this one as their parent (an archive element kept with the body
    // holds them), and their detach must find the body gone instead of
    // asking the class about an instance that no longer exists.
    b->instance = nullptr;
    b->entityClass = nullptr;
    if (b->userData) RiUserDataRelease(b->userData);
    smKeptElementRelease(&b->element);
    // The archive reader may still have this body bound to a shared number. The binding goes
    // before the record returns to the pool, or a later reference could resolve to a freed or
    // reused record.
    smEntityArchiveForget(b);
    RiFreeListDeallocate(t->bodies, b);
    return RI_OK;
}

} // namespace

extern "C" {

// Steps back from the links to the record around them, the reverse of taking &r->links. The
// argument must point at the links of a handle record, not at those of a class.
RtEntity *RiEntityFromRecord(RtSmRecordLinks *links) {
    return &((HandleRecord *)((char *)links - offsetof(HandleRecord, links)))->entity;
}

// ---- Tree start, purge, defaults and stop -------------------------------------------

RtStatus RiEntityTreeInitialise(RtSmEntityTreeState *t) {
    // An existing handle pool means the tree is already running; a second start is refused, as the
    // reset below would lose its pools.
    if (!t || t->handles) return RI_ERR_BAD_ARG;
    // Read before the reset, so flags set ahead of the start, or kept by an earlier stop, survive
    // it. Zero counts as not set.
    const RtNat32 defaultFlags = t->defaultFlags ? t->defaultFlags : RI_ENTITY_DEFAULT_FLAGS;
    *t = RtSmEntityTreeState{};
    t->defaultFlags = defaultFlags;
    t->clock = 3;
    t->handles = RiFreeListCreate(0x170011u, sizeof(HandleRecord));
    t->bodies = RiFreeListCreate(0x170012u, sizeof(RtEntityBody));
    // Each class record has its list links directly behind the class; RiEntityTreeTerminate relies
    // on this layout when it steps back by the size of RtEntityClass.
    t->classes = RiFreeListCreate(0x170013u, sizeof(RtEntityClass) + sizeof(RtSmRecordLinks));
    t->refNodes = RiFreeListCreate(0x170015u, sizeof(RtEntityRef));
    if (!t->handles || !t->bodies || !t->classes || !t->refNodes) {
        RtFreeList *lists[] = {t->handles, t->bodies, t->classes, t->refNodes};
        for (RtFreeList *l : lists)
            if (l) RiFreeListDestroy(l);
        // With the pools null again, tree() reports no running tree and a new start can be tried.
        t->handles = t->bodies = t->classes = t->refNodes = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    // The name and path text buffers.
    RiGStringWorkBuffer(8, 512);
    RiGStringWorkBuffer(7, 4096);
    RiSesmanMessageSignatureSet(102, "sp");
    RiSesmanMessageSignatureSet(105, "spsp");
    RiSesmanMessageSignatureSet(106, "spspspu");
    RiSesmanMessageSignatureSet(127, "spspspu");
    RiSesmanMessageSignatureSet(108, "spspsp");
    RiSesmanMessageSignatureSet(132, "ppppu");
    smTreeRegisterPublicFunctions();
    return RI_OK;
}

RtStatus RiEntityTreePurge(RtSmEntityTreeState *t) {
    if (!t || !t->handles) return RI_ERR_BAD_ARG;
    RiFreeListPurge(t->handles);
    RiFreeListPurge(t->bodies);
    RiFreeListPurge(t->classes);
    RiFreeListPurge(t->refNodes);
    return RI_OK;
}

RtStatus RiEntityTreeCreateDefaults(RtSmEntityTreeState *t) {
    if (!t || !t->handles) return RI_ERR_BAD_ARG;
    // A live root makes a repeated call harmless. A root that was destroyed is replaced by a new
    // one.
    if (t->root && !RiEntityIsDestroyed(t->root)) return RI_OK;
    t->root = nullptr;
    const RtGStringFunctions *s = RiGStringCurrent();
    RtEntity *root = RiDirectoryEntityCreate(s->literal("$Root"), RI_ENTITY_MASK_ENTITIES);
    if (!root) return RI_ERR_NO_MEMORY;
    // These bits and the owner are set after creation, as they replace what the new body was given
    // there.
    root->body->flags |= 0x1C0u;
    root->body->owner = 0;
    t->root = root;
    return RI_OK;
}

// The order matters: handles go first because releasing a body calls its class's destroy callback,
// then the classes, then the quarantined records, and the pools last because all of these came
// from them.
RtStatus RiEntityTreeTerminate(RtSmEntityTreeState *t) {
    if (!t || !t->handles) return RI_ERR_BAD_ARG;
    if (t->root && !RiEntityIsDestroyed(t->root)) smEntityDestroy(t->root, 0x40000001u);
    t->root = nullptr;
    // Whatever the application left behind goes without notices.
    const RtNat32 bits = t->stateBits;
    t->stateBits |= RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES;
    while (t->liveHandles) {
        RtEntity *e = RiEntityFromRecord(t->liveHandles);
        // A successful release takes the handle off the live list, which moves the loop on. After
        // a refusal the handle is still the head; with its instance cleared, the second release
        // skips the callback and gets through.
        if (RiEntityHandleRelease(e, 0x40000001u) != RI_OK) {
            // A body whose destroy callback refuses still goes at the stop.
            e->body->instance = nullptr;
            RiEntityHandleRelease(e, 0x40000001u);
        }
    }
    t->stateBits = bits;
    for (RtEntityClass *&c : t->builtIn)
        if (c) RiEntityClassDestroyBody(c);
    while (t->liveClasses)
        RiEntityClassDestroyBody((RtEntityClass *)((char *)t->liveClasses - sizeof(RtEntityClass)));
    quarantineEmpty(t);
    RiDeallocate(t->user);
    RiDeallocate(t->typeWork);
    RiDeallocate(t->sortArray);
    RiFreeListDestroy(t->handles);
    RiFreeListDestroy(t->bodies);
    RiFreeListDestroy(t->classes);
    RiFreeListDestroy(t->refNodes);
    const RtNat32 defaultFlags = t->defaultFlags;
    *t = RtSmEntityTreeState{};
    t->defaultFlags = defaultFlags;
    return RI_OK;
}

// ---- Entities ---------------------------------------------------------------------

RtEntity *RiEntityCreateBody(const void *name, RtEntityClass *entityClass, void *instance) {
    RtSmEntityTreeState *t = tree();
    if (!t || !entityClass) return nullptr;
    const RtGStringFunctions *s = RiGStringCurrent();
    auto *b = (RtEntityBody *)RiFreeListAllocate(t->bodies);
    if (!b) return nullptr;
    *b = RtEntityBody{};
    b->entityClass = entityClass;
    b->instance = instance;
    // The same value the tree's clock starts with.
    b->updateStamp = 3;
    RtEntity *defaults = t->defaultsEntity;
    if (defaults && !RiEntityIsDestroyed(defaults) && defaults->body) {
        // Just these bits are inherited, so other state flags of the defaults entity do not spread
        // to new entities.
        b->flags = defaults->body->flags & (RI_ENTITY_PERMISSIONS | RI_ENTITY_FLAG_S);
        b->owner = defaults->body->owner;
    } else {
        b->flags = t->defaultFlags;
        b->owner = RiSesmanCurrentOwner();
    }
    auto *r = (HandleRecord *)RiFreeListAllocate(t->handles);
    if (!r) {
        RiFreeListDeallocate(t->bodies, b);
        return nullptr;
    }
    // The pool can hand out a record that has been through the quarantine; clearing it removes the
    // destroyed mark and the old links.
    memset(r, 0, sizeof *r);
    RtEntity *e = &r->entity;
    e->body = b;
    e->name = (name && !s->isEmpty(name)) ? s->duplicate(name) : defaultName(entityClass->type);
    auto *node = (RtEntityRef *)RiFreeListAllocate(t->refNodes);
    if (!e->name || !node) {
        // Undone: the instance stays the caller's.
        if (node) RiFreeListDeallocate(t->refNodes, node);
        if (e->name) s->free(e->name);
        RiFreeListDeallocate(t->handles, r);
        RiFreeListDeallocate(t->bodies, b);
        return nullptr;
    }
    node->entity = e;
    node->next = nullptr;
    b->handles = node;
    // Linked in last, when nothing can fail any more, so the undo above has no list to repair.
    linkIn(&t->liveHandles, &r->links);
    return e;
}

// Releases one handle and leaves the parent's and the children's side alone; RiEntityReleaseTree
// deals with those first. The body goes along when this is its last handle, otherwise the handle's
// node just leaves the body's list.
RtStatus RiEntityHandleRelease(RtEntity *e, RtNat32 flags) {
    RtSmEntityTreeState *t = tree();
    if (!t || !e || RiEntityIsDestroyed(e)) return RI_ERR_BAD_ARG;
    RtEntityBody *b = e->body;
    if (b) {
        const bool last = b->handles && b->handles->entity == e && !b->handles->next;
        if (last) {
            // The body goes back to its free list: its handle node is taken first.
            RtEntityRef *node = b->handles;
            // If the destroy callback refuses, the return comes before the node or the handle is
            // touched, so the entity stays fully usable.
            RtStatus s = bodyRelease(t, e, b, flags);
            if (s & RI_FAILED_BIT) return s;
            RiFreeListDeallocate(t->refNodes, node);
        } else {
            for (RtEntityRef **p = &b->handles; *p; p = &(*p)->next)
                if ((*p)->entity == e) {
                    RtEntityRef *node = *p;
                    *p = node->next;
                    RiFreeListDeallocate(t->refNodes, node);
                    break;
                }
        }
    }
    // The tree's own pointers to this handle are cleared, or they would lead to a record that is
    // later reused.
    if (t->root == e) t->root = nullptr;
    if (t->defaultsEntity == e) t->defaultsEntity = nullptr;
    if (t->currentUserEntity == e) t->currentUserEntity = nullptr;
    if (e->name) RiGStringCurrent()->free(e->name);
    smKeptElementRelease(&e->element);
    e->name = nullptr;
    e->element = nullptr;
    e->body = nullptr;
    e->parent = e->previous = e->next = nullptr;
    // The mark outlives the release while the record waits in the quarantine, so
    // RiEntityIsDestroyed still recognises an old pointer during that time.
    e->state = RI_ENTITY_STATE_DESTROYED;
    smEntityArchiveForget(e);
    HandleRecord *r = recordOf(e);
    // Must come before the quarantine, which uses the same links.
    linkOut(&t->liveHandles, &r->links);
    quarantine(t, r);
    return RI_OK;
}

// Works from the bottom up: children, then the detach from the parent, then the handle itself.
// When other handles share the body, the children stay with it.
RtStatus RiEntityReleaseTree(RtEntity *e, RtNat32 flags) {
    if (!e || RiEntityIsDestroyed(e)) return RI_ERR_BAD_ARG;
    // The body's last handle takes the children with it.
    RtEntityBody *b = e->body;
    const bool last = b && b->handles && b->handles->entity == e && !b->handles->next;
    RtStatus status = RI_OK;
    if (last) {
        RtEntityRef *children = nullptr;
        const RtNat32 bits = smState->tree.stateBits;
        // Set for the listing alone and put back before the children are released, so their
        // destroy callbacks do not run under it.
        smState->tree.stateBits |= RI_TREE_STATE_HIDDEN;
        RiEntityChildrenList(e, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0, &children);
        smState->tree.stateBits = bits;
        for (RtEntityRef *n = children; n; n = n->next)
            if (!RiEntityIsDestroyed(n->entity) && n->entity->parent == e)
                status |= RiEntityReleaseTree(n->entity, flags);
        RiEntityRefDestroyBody(children);
    }
    if (e->parent && !RiEntityIsDestroyed(e->parent))
        RiEntityAttach(e, nullptr, nullptr, 0xA0030000u | RI_SET_ENTITY_QUIET);
    // Status bits are joined, so a child that refuses does not stop the rest, yet its failure
    // shows in the result.
    return status | RiEntityHandleRelease(e, flags);
}

RtStatus smEntityDestroy(RtEntity *e, RtNat32 flags) {
    return RiEntityDestroyBody(e, flags);
    const RtNat32 bits = smState ? smState->tree.stateBits : 0;
    if (smState && (flags & RI_SET_ENTITY_QUIET))
        smState->tree.stateBits |= RI_TREE_STATE_NO_DESTROY_NOTICES | RI_TREE_STATE_NO_MODIFY_NOTICES;
    RtStatus s = RiEntityReleaseTree(e, flags);
    if (smState) smState->tree.stateBits = bits;
    return s;
}

// Changes the body, so every handle linked to it sees the new class. The type is looked up first
// and the old class may refuse, and in both cases class and instance stay unchanged.
RtStatus RiEntitySetClass(RtEntity *e, RtNat32 type, void *instance) {
    if (!e || RiEntityIsDestroyed(e) || !e->body) return RI_ERR_BAD_ARG;
    RtEntityClass *c = RiEntityClassFromType(type);
    if (!c) return RI_ERR_BAD_ARG;
    RtEntityBody *b = e->body;
    if (b->instance && b->entityClass) {
        if (auto destroy = (RtEntityDestroyFunc)b->entityClass->callbacks[RI_ENTITY_CB_DESTROY]) {
            RtStatus s = destroy(e, b->instance, 1u);
            if (s & RI_FAILED_BIT) return s;
        }
    }
    b->entityClass = c;
    b->instance = instance;
    return RI_OK;
}

RtStatus RiEntitySetInstance(RtEntity *e, void *instance) {
    // Fills an empty body only; an instance already there is not replaced.
    if (!e || RiEntityIsDestroyed(e) || !e->body || e->body->instance) return RI_ERR_BAD_ARG;
    e->body->instance = instance;
    return RI_OK;
}

// A null handle clears the output, but a destroyed one leaves it untouched, so the status must be
// checked before the value is used.
RtStatus RiEntityGetInstance(RtEntity *e, void **instance) {
    if (!e) {
        if (instance) *instance = nullptr;
        return RI_ERR_BAD_ARG;
    }
    if (RiEntityIsDestroyed(e) || !e->body || !instance) return RI_ERR_BAD_ARG;
    *instance = e->body->instance;
    return RI_OK;
}

// Null counts as not destroyed, so callers need their own null test.
RtInt32 RiEntityIsDestroyed(const RtEntity *e) { return e && e->state == RI_ENTITY_STATE_DESTROYED; }

RtInt32 RiEntityIsPartlyDestroyed(const RtEntity *e) {
    return e && e->body && (e->body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED) != 0;
}

RtInt32 RiEntityFlagsTest(const RtEntity *e, RtNat32 bits) {
    if (!e || RiEntityIsDestroyed(e) || !e->body) return 0;
    // One matching bit is enough: testing 0x1C0 succeeds for a body that has just 0x40 set.
    return (e->body->flags & bits) != 0;
}

RtStatus RiEntityLock(RtEntity *e) {
    if (!e || RiEntityIsDestroyed(e) || !e->body) return RI_ERR_BAD_ARG;
    // The count is 16 bits wide: one more would wrap it to "unlocked".
    if (e->body->lockCount == 0xFFFFu) return RI_ERR_BAD_ARG;
    // The count belongs to the body, so a lock taken through one handle holds for all handles
    // sharing it.
    e->body->lockCount++;
    return RI_OK;
}

RtStatus RiEntityUnlock(RtEntity *e) {
    // During termination an unlock succeeds without looking at the handle, which may be gone by
    // then.
    if (smState && (smState->phaseGuard & SM_GUARD_TERMINATING)) return RI_OK;
    // A zero count is refused, as taking one away would wrap it to 0xFFFF, a locked entity.
    if (!e || RiEntityIsDestroyed(e) || !e->body || e->body->lockCount == 0) return RI_ERR_BAD_ARG;
    e->body->lockCount--;
    return RI_OK;
}

RtInt32 RiEntityIsLocked(const RtEntity *e) {
    return e && !RiEntityIsDestroyed(e) && e->body && e->body->lockCount != 0;
}

// ---- Reference lists --------------------------------------------------------------

RtEntityRef *RiEntityRefPrependBody(RtEntityRef *list, RtEntity *entity) {
    RtSmEntityTreeState *t = tree();
    if (!t) return nullptr;
    auto *node = (RtEntityRef *)RiFreeListAllocate(t->refNodes);
    // Null here does not mean the old list was freed: the caller still owns it and must not
    // overwrite its only pointer with this result.
    if (!node) return nullptr;
    node->entity = entity;
    node->next = list;
    return node;
}

// Frees the nodes and leaves the entities alone. Without a running tree there is no pool to return
// them to, so a list that is not empty is an error.
RtStatus RiEntityRefDestroyBody(RtEntityRef *list) {
    RtSmEntityTreeState *t = tree();
    if (!t) return list ? RI_ERR_BAD_ARG : RI_OK;
    while (list) {
        RtEntityRef *next = list->next;
        RiFreeListDeallocate(t->refNodes, list);
        list = next;
    }
    return RI_OK;
}

// Uses up the list, even when some entities refuse. Destroying one entry can take later ones with
// it, such as its children, so each is tested at its turn.
RtStatus RiEntityRefListDestroyEntities(RtEntityRef *list, RtNat32 flags) {
    RtStatus status = RI_OK;
    for (RtEntityRef *n = list; n; n = n->next)
        if (n->entity && !RiEntityIsDestroyed(n->entity)) status |= smEntityDestroy(n->entity, flags);
    RiEntityRefDestroyBody(list);
    return status;
}

} // extern "C"
