// Tree merges: one entity's contents merged into another by names and a type
// mask, single entities merged into a directory, and masked copies that copy
// what the mask holds and refer to the rest.
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smmask.h"
#include "risesman/core/smstr.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smcopy.h"

namespace {

// An entity counts as one when its class supplies a resolve callback. The gone test has to come
// first, because the body is read right after it.
bool referenceLike(const RtEntity *e) {
    return !smEntityGone(e) && e->body->entityClass && e->body->entityClass->callbacks[RI_ENTITY_CB_RESOLVE];
}

bool inMask(RtEntityMask mask, RtNat32 type) {
    // RI_ENTITY_MASK_ALL accepts even type 0, while with another mask type 0 is refused before the
    // mask is tested.
    return mask == RI_ENTITY_MASK_ALL || (type != 0 && RiEntityMaskTest(mask, (RtInt32)type) != 0);
}

// Moves an entity under a parent; one not yet attached anywhere is attached.
RtStatus moveUnder(RtEntity *e, RtEntity *parent) {
    return RiEntitySetEntityBody(e, parent, nullptr, RI_SET_ENTITY_DETACH | RI_SET_ENTITY_MOVE | RI_SET_ENTITY_OWNER);
}

bool carriesS(const RtEntity *e) { return RiEntityFlagsTest(e, RI_ENTITY_FLAG_S) != 0; }

RtStatus destroyEntity(RtEntity *e) {
    return RiEntityDestroyBody(e, 0x80000000u);
    return smEntityDestroy(e, 0x80000000u);
}

RtEntity *copyOf(RtEntity *e, RtNat32 flags) {
    return RiEntityCopyBody(nullptr, e, flags);
}

// The existing one is kept when it carries 's' and the incoming one does not,
// or when existing 's' entities are to be kept.
bool keepExisting(const RtEntity *existing, const RtEntity *incoming, RtNat32 flags) {
    // An existing entity without 's' is not kept, whatever the flags; when both carry it,
    // RI_MERGE_KEEP_S decides.
    return carriesS(existing) && (!carriesS(incoming) || (flags & RI_MERGE_KEEP_S));
}

} // namespace

extern "C" {

// For a target of type 1 the directory's mask variable is rewritten first if it does not hold the
// entity's type, then the entity is moved. A mask that cannot be read skips that step, and the
// status returned is the move's.
RtStatus RiEntityMergeMove(RtEntity *target, RtNat32 targetType, RtEntity *entity) {
    if (smEntityGone(target) || smEntityGone(entity)) return RI_ERR_BAD_ARG;
    if (targetType == 1) { // a directory
        RtData value{};
        if (RiEntityGetVariableBody(target, RI_DIRECTORY_VAR_MASK, &value) == RI_OK) {
            const RtEntityMask mask = (RtEntityMask)value.u.ptr;
            const RtNat32 type = RiEntityGetTypeBody(entity, nullptr);
            if (!inMask(mask, type)) {
                value.u.ptr = (void *)RiEntityMaskFlagOperationBody(mask, 0, (RtInt32)type);
                RiEntitySetVariableBody(target, RI_DIRECTORY_VAR_MASK | 0x20000u, &value);
            }
        }
    }
    return moveUnder(entity, target);
}

// Both entities must have the same type before they are resolved. Incoming children are taken one
// by one: without a namesake they move over, with one they are merged, left or swapped in. A
// failure does not stop the loop; statuses are OR-ed, so the result can mix several codes.
RtStatus RiEntityMergeContents(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags) {
    if (smEntityGone(target) || smEntityGone(source)) return RI_ERR_BAD_ARG;
    const RtNat32 type = RiEntityGetTypeBody(target, nullptr);
    if (type != RiEntityGetTypeBody(source, nullptr)) return RI_ERR_BAD_ARG;
    RtEntity *t = RiEntityResolveFull(target);
    RtEntity *s = RiEntityResolveFull(source);
    if (smEntityGone(t) || smEntityGone(s)) return RI_ERR_BAD_ARG;
    auto merge = (RtEntityMergeFunc)t->body->entityClass->callbacks[RI_ENTITY_CB_MERGE];
    // A class with its own merge callback does the whole job; the child-by-child merge below is
    // for classes without one.
    if (merge) return merge(t, t->body->instance, s, s->body->instance, mask, flags);
    RtEntityRef *incoming = nullptr, *present = nullptr;
    if (RiEntityGetChildrenBody(s, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &incoming) <= 0) {
        RiEntityRefDestroyBody(incoming);
        // Status 2 means there were no children to merge; RiEntityMergeChild relies on it to go on
        // to replacement.
        return 2;
    }
    RiEntityGetChildrenBody(t, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &present);
    RtStatus result = RI_OK;
    const RtGStringFunctions *str = RiGStringCurrent();
    for (RtEntityRef *n = incoming; n; n = n->next) {
        RtEntity *e = n->entity;
        if (smEntityGone(e)) continue;
        // Entities moved in are not added to this list, so incoming ones are compared with the
        // target's earlier children and not with each other.
        if (!present) {
            result |= RiEntityMergeMove(t, type, e);
            continue;
        }
        // The text may lie in a rotating display buffer that later lookups reuse, hence the copy.
        // If the copy fails, nothing matches and the entity is moved as if it had no namesake.
        void *name = str->duplicate(RiEntityNameGetText(e->name, nullptr));
        // Walking the links rather than the nodes lets the match be cut out below without tracking
        // its predecessor.
        RtEntityRef **at = &present;
        while (*at && !(name && RiEntityNameMatch((*at)->entity, name, RI_FIND_EXACT))) at = &(*at)->next;
        str->free(name);
        if (!*at) {
            result |= RiEntityMergeMove(t, type, e);
            continue;
        }
        RtEntity *d = (*at)->entity;
        // Here the contents are merged, so the existing entity stays in place. If the two types
        // differ, the recursive call answers RI_ERR_BAD_ARG and neither is changed.
        if (inMask(mask, RiEntityGetTypeBody(e, nullptr))) {
            result |= RiEntityMergeContents(d, e, mask, flags);
            continue;
        }
        if (keepExisting(d, e, flags)) continue;
        // The existing entity leaves T's list whatever happens to it.
        RtEntityRef *gone = *at;
        *at = gone->next;
        // The destroy call frees a whole list, so the node must be cut off or the rest of the list
        // would go with it.
        gone->next = nullptr;
        RiEntityRefDestroyBody(gone);
        const RtStatus destroyed = destroyEntity(d);
        result |= destroyed;
        // Moving waits for a successful destroy, so no second entity of that name lands beside a
        // survivor.
        if (destroyed == RI_OK) result |= RiEntityMergeMove(t, type, e);
    }
    RiEntityRefDestroyBody(incoming);
    RiEntityRefDestroyBody(present);
    return result;
}

// An entity whose type the mask holds is copied and its children are added by recursion; one
// outside it gets a single copy call with other flags and no descent.
RtEntity *RiEntityCopyMasked(RtEntity *entity, RtEntityMask mask, RtNat32 copyFlags) {
    if (smEntityGone(entity)) return nullptr;
    if (referenceLike(entity) && !inMask(mask, entity->body->entityClass->type))
        return copyOf(entity, copyFlags | 0x4u);
    if (!inMask(mask, RiEntityGetTypeBody(entity, nullptr))) return copyOf(entity, copyFlags | 0x2u);
    RtEntity *copy = copyOf(entity, copyFlags | 0x8u);
    if (!copy) return nullptr;
    RtEntityRef *children = nullptr;
    RiEntityGetChildrenBody(entity, RI_ENTITY_MASK_ALL, RI_CHILDREN_HIDDEN, &children);
    for (RtEntityRef *n = children; n; n = n->next) {
        RtEntity *c = RiEntityCopyMasked(n->entity, mask, copyFlags);
        // A copy that cannot be attached has no other holder and is destroyed; the parent's copy
        // is still returned without that child.
        if (c && moveUnder(c, copy) != RI_OK) destroyEntity(c);
    }
    RiEntityRefDestroyBody(children);
    return copy;
}

// Returns the resolved target, or its masked copy, with the source merged in. The status of the
// contents merge is not passed on, so a non-null result does not prove that every child was
// merged.
RtEntity *RiEntityMergeBody(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags) {
    if (smEntityGone(target) || (source && smEntityGone(source))) return nullptr;
    target = RiEntityResolveFull(target);
    if (smEntityGone(target)) return nullptr;
    if (source) {
        source = RiEntityResolveFull(source);
        if (smEntityGone(source)) return nullptr;
    }
    // The request to keep owners takes effect for user id 0 and is silently ignored for others.
    const RtNat32 keepOwners = (flags & RI_MERGE_KEEP_OWNERS) && smState->users.userId == 0 ? 0x10u : 0u;
    if (flags & RI_MERGE_TARGET_MASKED) {
        target = RiEntityCopyMasked(target, mask, keepOwners);
        if (!target) return nullptr;
    }
    if (!source) return target;
    if (flags & RI_MERGE_COPY)
        source = copyOf(source, 0x4u | keepOwners);
    else if (flags & RI_MERGE_COPY_MASKED)
        source = RiEntityCopyMasked(source, mask, keepOwners);
    if (!source) return nullptr;
    RiEntityUpdateBody(target, 0, nullptr);
    RiEntityUpdateBody(source, 0, nullptr);
    // Bits 0x01, 0x02, 0x04 and 0x10 stop here; for example 0x1F goes on as 0x08.
    RiEntityMergeContents(target, source, mask, flags & ~0x17u);
    // The source is used up whatever the merge returned. Without a copy flag this is the caller's
    // own entity, resolved.
    destroyEntity(source);
    return target;
}

RtStatus RiEntityMergeChild(RtEntity *directory, RtEntity *existing, RtEntity *incoming, RtEntityMask mask,
                            RtNat32 flags) {
    if (!incoming) return RI_OK;
    if (smEntityGone(directory) || smEntityGone(incoming)) return RI_ERR_BAD_ARG;
    if (existing && !smEntityGone(existing)) {
        if (inMask(mask, RiEntityGetTypeBody(incoming, nullptr))) {
            const RtStatus s = RiEntityMergeContents(existing, incoming, mask, flags);
            // Status 2 falls through, so an incoming entity without children can still replace the
            // existing one.
            if (s != 2) return s;
        }
        if (keepExisting(existing, incoming, flags)) return RI_OK;
        const RtStatus s = destroyEntity(existing);
        if (s != RI_OK) return s;
    } else if (flags & RI_MERGE_KEEP_S) {
        // With no existing entity to replace, this flag leaves the incoming one where it was and
        // reports success.
        return RI_OK;
    }
    return RiEntityMergeMove(directory, RiEntityGetTypeBody(directory, nullptr), incoming);
}

} // extern "C"
