// Making entities from entities: deep copies through the class's copy
// callback, links (a second handle on the same body), new references by
// copying, and assigning one entity's contents or body to another.

#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smdirs.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 REFERENCE_TYPE = 2;
constexpr RtNat32 REFERENCE_FLAGS = 0x20C002u;
constexpr RtNat32 REFERENCE_FOLLOW_PATH = 0x1u;
constexpr RtNat32 USER_DATA_MODE_NAMES = 2;
constexpr RtNat32 USER_DATA_INHERIT = 0x1u;
constexpr RtNat32 USER_DATA_FLATTENED_ITEM = 5;

// The handle that copies made now take as their parent.
RtEntity *copyContext;

RtSmEntityTreeState *tree() { return smState && smState->tree.handles ? &smState->tree : nullptr; }

RtFunc callback(const RtEntity *e, int slot) { return smEntityGone(e) ? nullptr : e->body->entityClass->callbacks[slot]; }

bool referenceLike(const RtEntity *e) { return callback(e, RI_ENTITY_CB_RESOLVE) != nullptr; }

void partlyDestroyedNotice(RtEntity *e, const char *function) {
    RiSesmanMessageSignatureSet(111, "sps");
    RiSesmanNotify(nullptr, 0, 111, nullptr, smEntityNameText(e), (void *)e, RiGStringCurrent()->literal(function));
}

bool granted(RtEntity *e, RtNat32 kind, RtNat32 callFlags) {
    if (RiEntityAccessCheck(e, kind, callFlags) & kind) return true;
    RiSesmanMessageSignatureSet(100, "usp");
    RiSesmanNotify(nullptr, 0, 100, nullptr, (unsigned)kind, smEntityNameText(e), (void *)e);
    return false;
}

// The flag word of a reference entity, read through its class; 0 when it
// cannot be read.
RtNat32 referenceFlags(RtEntity *reference) {
    auto get = (RtEntityGetVariableFunc)callback(reference, RI_ENTITY_CB_GET_VARIABLE);
    if (!get) return 0;
    RtData value{};
    if (get(reference, reference->body->instance, REFERENCE_FLAGS, &value) != RI_OK) return 0;
    return value.u.n32;
}

// A new handle on an existing body, named and with the given parent. It is
// made as a whole new entity whose node then moves to the body, so that
// nothing has to be allocated once the body is touched.
RtEntity *handleOnBody(const void *name, RtEntityBody *body, RtEntity *parent) {
    RtSmEntityTreeState *t = tree();
    RtEntity *e = RiEntityCreateBody(name, body->entityClass, nullptr);
    if (!e) return nullptr;
    RtEntityBody *spare = e->body;
    RtEntityRef *node = spare->handles;
    spare->handles = nullptr;
    node->next = body->handles;
    body->handles = node;
    e->body = body;
    e->parent = parent;
    RiFreeListDeallocate(t->bodies, spare);
    return e;
}

// Undoes a deep copy that failed: the copy, which no parent lists yet, is
// destroyed quietly with whatever half-made instance it got, so that the
// class's destroy callback (flags 1) frees it as it frees any other.
void undoCopy(RtEntity *copy, void *instance) {
    copy->parent = nullptr;
    copy->body->instance = instance;
    if (RiEntityDestroyBody(copy, RI_DESTROY_QUIET | RI_DESTROY_INTERNAL | 1u) & RI_FAILED_BIT) {
        // A class that refuses: the handle and body still go, the instance
        // stays the class's.
        copy->body->instance = nullptr;
        RiEntityHandleRelease(copy, 1u);
    }
}

// The outermost copy holds every user-data item the original has or
// inherits from its ancestors, as found by the inherited lookup.
RtStatus flattenUserData(RtEntity *original, RtEntity *copy) {
    RtData names{};
    RtStatus status = RiEntityUserDataGetInherited(original, (const void *)(uintptr_t)USER_DATA_MODE_NAMES,
                                                   USER_DATA_INHERIT, &names);
    if (status != RI_OK) return status == 2 ? RI_OK : status; // 2: nothing to flatten
    // The names are the user-data store's list, lent.
    auto **list = (void **)names.u.arr.data;
    for (RtNat32 i = 0; list && i < names.u.arr.count && !(status & RI_FAILED_BIT); i++) {
        RtData value{};
        if (RiEntityUserDataGetInherited(original, list[i], USER_DATA_INHERIT, &value) != RI_OK) continue;
        status = RiUserDataSet(&copy->body->userData, list[i], USER_DATA_FLATTENED_ITEM, &value);
    }
    // The name list cuts long names, which then find nothing: the entity's
    // own items the list missed are copied by their whole names.
    auto *own = (const RtUserDataArray *)original->body->userData;
    for (RtNat32 i = 0; own && i < own->count && !(status & RI_FAILED_BIT); i++) {
        const RtUserDataItem *item = own->items[i];
        RtData present{};
        if (!item || !item->name || RiUserDataGet(copy->body->userData, item->name, 0, &present) == RI_OK) continue;
        status = RiUserDataSet(&copy->body->userData, item->name, USER_DATA_FLATTENED_ITEM, &item->value);
    }
    return (status & RI_FAILED_BIT) ? status : RI_OK;
}

// Whether the body is the entity's own or one of its ancestors'.
bool bodyAbove(RtEntity *e, const RtEntityBody *body) {
    for (RtEntity *a = e; !smEntityGone(a); a = a->parent)
        if (a->body == body) return true;
    return false;
}

} // namespace

extern "C" {

RtEntity *RiEntityCopyContext(void) { return copyContext; }

RtStatus RiEntityCopyInstance(RtEntity *original, RtEntity *copy, RtNat32 flags, void **instance) {
    if (smEntityGone(original) || smEntityGone(copy) || !instance) return BAD;
    RtEntity *const saved = copyContext;
    copyContext = copy;
    RtStatus status = RI_OK;
    if (!saved) status = flattenUserData(original, copy);
    else if (original->body->userData)
        status = RiUserDataCopy(original->body->userData, &copy->body->userData);
    if (!(status & RI_FAILED_BIT)) {
        *instance = nullptr;
        auto copyInstance = (RtEntityCopyFunc)callback(original, RI_ENTITY_CB_COPY);
        status = copyInstance ? copyInstance(original, original->body->instance, copy, flags, instance) : BAD;
    }
    copyContext = saved;
    return status;
}

RtEntity *RiEntityCopyBody(const void *name, RtEntity *original, RtNat32 flags) {
    if (!tree() || smEntityGone(original)) return nullptr;
    if (!(RiEntityAccessCheck(original, 1, 0) & 1)) return nullptr;
    if (RiEntityIsPartlyDestroyed(original)) {
        partlyDestroyedNotice(original, "RiEntityCopy()");
        return nullptr;
    }
    const bool keepOwner = (flags & RI_COPY_KEEP_OWNER) && smState->users.userId == 0;
    RtEntity *const parent = original->parent ? copyContext : nullptr;

    bool followPath = false;
    if (flags & RI_COPY_KEEP_REFERENCES) {
        RtEntity *reference = nullptr;
        if (original->body->entityClass->type == REFERENCE_TYPE) {
            reference = original;
        } else if (referenceLike(original)) {
            RtEntity *r = RiEntityResolve(nullptr, original, 0, nullptr);
            if (!smEntityGone(r) && r->body->entityClass->type == REFERENCE_TYPE) reference = r;
        }
        if (reference) {
            followPath = (referenceFlags(reference) & REFERENCE_FOLLOW_PATH) != 0;
            flags = (flags & ~RI_COPY_KEEP_REFERENCES) | RI_COPY_REFERENCE;
        } else {
            flags &= ~RI_COPY_REFERENCE;
        }
        flags &= ~RI_COPY_LINK;
    }

    const RtGStringFunctions *s = RiGStringCurrent();
    const void *newName = (name && !s->isEmpty(name)) ? name : original->name;

    auto copyInstance = (RtEntityCopyFunc)callback(original, RI_ENTITY_CB_COPY);
    if (!copyInstance) {
        if (referenceLike(original)) original = RiEntityResolveFull(original);
        if (smEntityGone(original)) return nullptr;
    }

    if (flags & RI_COPY_REFERENCE) {
        // The value 1 as path asks the new reference to follow by path.
        RtEntity *r = RiReferenceEntityCreate(newName, followPath ? (const void *)1 : nullptr, original);
        if (smEntityGone(r)) return nullptr;
        r->parent = parent;
        if (keepOwner) r->body->owner = original->body->owner;
        return r;
    }

    RtEntity *copy = nullptr;
    if (!(flags & RI_COPY_LINK) && copyInstance) {
        copy = RiEntityCreateBody(newName, original->body->entityClass, nullptr);
        if (!copy) return nullptr;
        copy->body->flags = original->body->flags;
        copy->parent = parent;
        void *instance = nullptr;
        RtStatus status = RiEntityCopyInstance(original, copy, flags, &instance);
        if (status & RI_FAILED_BIT) {
            undoCopy(copy, instance);
            return nullptr;
        }
        copy->body->instance = instance;
        if (keepOwner) copy->body->owner = original->body->owner;
    } else {
        copy = handleOnBody(newName, original->body, parent);
        if (!copy) return nullptr;
    }
    if (!(flags & RI_COPY_KEEP_COPY_ON_WRITE)) copy->body->flags &= ~RI_ENTITY_FLAG_COPY_ON_WRITE;
    return copy;
}

RtStatus RiEntityAssignBody(RtEntity *target, RtEntity *source, RtNat32 flags) {
    RtSmEntityTreeState *t = tree();
    if (!t || smEntityGone(target)) return BAD;
    if (RiEntityIsPartlyDestroyed(target)) {
        partlyDestroyedNotice(target, "RiEntityAssign()");
        return BAD;
    }
    if (!source) {
        // A reference becomes a private copy of its target.
        if (!referenceLike(target) || !target->body->instance) return BAD;
        source = RiEntityResolveFull(target);
        if (smEntityGone(source) || source == target) return BAD;
    } else {
        if (smEntityGone(source)) return BAD;
        if (RiEntityIsPartlyDestroyed(source)) {
            partlyDestroyedNotice(source, "RiEntityAssign()");
            return BAD;
        }
        if (target == source) return BAD;
        if (target->body->entityClass->type != source->body->entityClass->type) {
            RtEntity *t2 = referenceLike(target) ? RiEntityResolveFull(target) : target;
            RtEntity *s2 = referenceLike(source) ? RiEntityResolveFull(source) : source;
            if (smEntityGone(t2) || smEntityGone(s2)) return BAD;
            if (t2->body->entityClass->type != s2->body->entityClass->type && !(flags & RI_ASSIGN_ANY_TYPE))
                return BAD;
            target = t2;
            if (!(flags & RI_ASSIGN_UNRESOLVED)) source = s2;
            if (target == source) return BAD;
        }
    }
    if (target->body == source->body) return BAD;
    // A link or move that would make an entity its own ancestor is refused:
    // the tree would have no bottom.
    if ((flags & RI_ASSIGN_LINK) && (bodyAbove(source, target->body) || bodyAbove(target, source->body)))
        return BAD;
    if ((flags & RI_ASSIGN_MOVE) && bodyAbove(target, source->body)) return BAD;
    if (!granted(target, 2, 0x20000u) || !granted(source, 1, 0x20000u)) return RI_ERR_ACCESS;

    RtEntityBody *const tb = target->body;
    RtEntityClass *const sourceClass = source->body->entityClass;
    auto copyInstance = (RtEntityCopyFunc)sourceClass->callbacks[RI_ENTITY_CB_COPY];
    // Instance data that the source's class cannot copy stays owned by the
    // source's body: the target is linked to that body instead of sharing
    // the data between two bodies that would both free it.
    if (!(flags & (RI_ASSIGN_LINK | RI_ASSIGN_MOVE)) && source->body->instance && !copyInstance)
        flags |= RI_ASSIGN_LINK;
    if ((flags & RI_ASSIGN_LINK) && (bodyAbove(source, target->body) || bodyAbove(target, source->body)))
        return BAD;

    if (!(flags & RI_ASSIGN_LINK)) {
        if (tb->handles && tb->handles->next) return BAD;
        void *instance = nullptr;
        if (!(flags & RI_ASSIGN_MOVE)) {
            if (source->body->instance && copyInstance) {
                void *kept = tb->instance;
                tb->instance = nullptr;
                RtStatus status = RiEntityCopyInstance(source, target, flags, &instance);
                tb->instance = kept;
                if (status & RI_FAILED_BIT) {
                    if (instance)
                        if (auto destroy = (RtEntityDestroyFunc)sourceClass->callbacks[RI_ENTITY_CB_DESTROY])
                            destroy(target, instance, 1u);
                    return status;
                }
            }
        } else {
            RtEntityBody *sb = source->body;
            if (sb->handles && sb->handles->next) return BAD;
            RtEntityRef *children = nullptr;
            if (!referenceLike(source)) {
                const RtNat32 bits = t->stateBits;
                t->stateBits |= RI_TREE_STATE_HIDDEN;
                RiEntityChildrenList(source, RI_ENTITY_MASK_ALL, RI_CHILDREN_QUIET | RI_CHILDREN_HIDDEN, 0,
                                     &children);
                t->stateBits = bits;
            }
            instance = sb->instance;
            sb->instance = nullptr;
            RtStatus status = smEntityDestroy(source, RI_DESTROY_INTERNAL);
            if (status & RI_FAILED_BIT) {
                sb->instance = instance;
                RiEntityRefDestroyBody(children);
                return status;
            }
            for (RtEntityRef *n = children; n; n = n->next)
                if (!RiEntityIsDestroyed(n->entity)) n->entity->parent = target;
            RiEntityRefDestroyBody(children);
        }
        if (tb->instance)
            if (auto destroy = (RtEntityDestroyFunc)tb->entityClass->callbacks[RI_ENTITY_CB_DESTROY])
                destroy(target, tb->instance, 1u);
        tb->entityClass = sourceClass;
        tb->instance = instance;
        tb->flags &= ~RI_ENTITY_FLAG_COPY_ON_WRITE;
    } else {
        if (tb->lockCount && tb->handles && tb->handles->next) return BAD;
        // The node on the source's body is had first, so that a failure
        // leaves the target on its old body.
        RtEntityBody *sb = source->body;
        RtEntityRef *node = RiEntityRefPrependBody(nullptr, target);
        if (!node) return RI_ERR_NO_MEMORY;
        const RtNat16 locks = tb->lockCount;
        RtStatus status = RiEntityBodyRelease(target, tb, 1u);
        if (status != RI_OK) {
            RiEntityRefDestroyBody(node);
            return (status & RI_FAILED_BIT) ? status : BAD;
        }
        node->next = sb->handles;
        sb->handles = node;
        target->body = sb;
        sb->lockCount = (RtNat16)(sb->lockCount + locks);
    }

    if (!(t->stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES)) {
        RiSesmanMessageSignatureSet(128, "sp");
        RiSesmanNotify(nullptr, 1, 128, nullptr, smEntityNameText(target), (void *)target);
    }
    smEntityMarkModified(target);
    if (referenceLike(target)) {
        RtEntity *r = RiEntityResolveFull(target);
        if (!smEntityGone(r) && r != target) r->body->entityClass->lastChange = t->clock;
    }
    return RI_OK;
}

} // extern "C"
