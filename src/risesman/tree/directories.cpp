// Directories: the contents record that keeps an ordered chain of children
// under an entity mask (the child store of every kind with children), and
// the directory entity with its class callbacks.

#include <string.h>

#include <new>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smvars.h"

namespace {

// The directories' area of the state record; an empty stand-in while the
// module is not started (no pool, no class: every operation refuses).
RtSmDirectoryState &area() {
    static RtSmDirectoryState none;
    if (smState) return smState->directories;
    none = RtSmDirectoryState{};
    return none;
}

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 DIRECTORY_TYPE = 1;

// A typed directory is keyed by class type: RiDirectoryContentsAdd displaces the member that
// already has the type, and present records which types are chained. An untyped directory takes
// what its mask admits and keeps its keyed members in a hidden typed sub-directory.
bool typed(const RtDirectoryContents *r) { return r->flags & RI_DIRECTORY_TYPED; }

// The key type: the entity's own class type (a reference keeps its own).
RtInt32 keyType(const RtEntity *e) { return smEntityGone(e) ? 0 : (RtInt32)e->body->entityClass->type; }

RtFreeList *pool() { return area().pool; }

// Gives back the record alone. Children and the hidden member are not looked at, so callers use it
// only on contents that are still empty or that RiDirectoryContentsClear has emptied.
void freeRecord(RtDirectoryContents *r) {
    RtArchiveElement *none = nullptr;
    // The archive element slot is reset while the record is still valid; after the deallocation
    // there is no slot left to reach.
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    if (pool()) RiFreeListDeallocate(pool(), r);
}

// Membership is decided by walking the chain and not by the child's parent, because children that
// are being read or copied are chained before they have a parent. The cost grows with the number
// of children.
bool chained(const RtDirectoryContents *r, const RtEntity *e) {
    for (RtEntity *c = r->first; c; c = c->next)
        if (c == e) return true;
    return false;
}

RtEntity *lastChild(const RtDirectoryContents *r) {
    RtEntity *c = r->first;
    while (c && c->next) c = c->next;
    return c;
}

RtEntity *memberOfType(const RtDirectoryContents *r, RtInt32 type) {
    // present answers for absent types without a walk. A chained child whose type is missing from
    // present would not be found here, so whatever links or unlinks a child of a typed directory
    // must also update present.
    if (!RiEntityMaskTest(r->present, type)) return nullptr;
    for (RtEntity *c = r->first; c; c = c->next)
        if (keyType(c) == type) return c;
    return nullptr;
}

// Takes a child out of the chain without the typed bookkeeping.
void unlink(RtDirectoryContents *r, RtEntity *c) {
    // The child must be in this record's chain: without a previous link it is taken to be the
    // first one, and the count drops in either case. The child's parent is left as it was.
    if (c->previous) c->previous->next = c->next;
    else r->first = c->next;
    if (c->next) c->next->previous = c->previous;
    c->previous = c->next = nullptr;
    r->count--;
}

// Attaches an entity under a directory as a move: from its parent when it
// has one, else as a first attach.
RtStatus attachUnder(RtEntity *directory, RtEntity *e) {
    return RiEntitySetEntityBody(e, directory, nullptr, RI_SET_ENTITY_DETACH | RI_SET_ENTITY_MOVE);
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    return RiDirectoryContentsDestroy((RtDirectoryContents *)instance, flags);
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    return RiDirectoryContentsCopy((RtDirectoryContents *)instance, flags, (RtDirectoryContents **)out);
}

RtInt32 cbChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    return RiDirectoryContentsChild(parent, (RtDirectoryContents *)instance, child, sibling, op);
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    RtInt32 count = 0;
    RtInt32 n = RiDirectoryContentsGetChildren((RtDirectoryContents *)instance, list, mask, flags, &count);
    return n < 0 ? n : count;
}

RtStatus cbSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RtDirectoryContents *)instance;
    // With this bit set the call is answered before the id, the record or the value is looked at,
    // and nothing is changed.
    if (id & 0x10000u) return RI_OK;
    // Bits 16 to 19 of the id are qualifiers and are stripped before the comparison; 2 is the
    // answer for a variable this class does not have.
    if ((id & ~0xF0000u) != RI_DIRECTORY_VAR_MASK) return 2;
    if (!r || !value) return BAD;
    if (value->type != RI_TYPE_GENERICPTR) {
        smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
                (unsigned)RI_TYPE_GENERICPTR, (unsigned)id);
        return BAD;
    }
    // The mask travels in the pointer member of the value. Children already chained are not tested
    // against the new mask; it counts from the next attach on.
    r->mask = (RtEntityMask)value->u.ptr;
    return RI_OK;
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RtDirectoryContents *)instance;
    const RtNat32 base = id & ~0xF0000u;
    // Id 25 is answered with the same mask as RI_DIRECTORY_VAR_MASK, but cbSetVariable accepts
    // only the latter.
    if (base != 25 && base != RI_DIRECTORY_VAR_MASK) return 2;
    if (!r || !value) return BAD;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = (void *)r->mask;
    return RI_OK;
}

RtStatus getMember(RtDirectoryContents *r, RtInt32 type, RtEntity **out) {
    *out = nullptr;
    // Keyed members of an untyped directory live in its hidden sub-directory, so the question is
    // passed on to that one's contents. A missing sub-directory or member is no error: the answer
    // is RI_OK with a null entity.
    if (!typed(r)) {
        if (smEntityGone(r->hidden)) return RI_OK;
        return getMember((RtDirectoryContents *)r->hidden->body->instance, type, out);
    }
    *out = memberOfType(r, type);
    return RI_OK;
}

// Makes the hidden typed sub-directory of an untyped directory.
RtStatus makeHidden(RtEntity *directory, RtDirectoryContents *r) {
    const RtGStringFunctions *s = RiGStringCurrent();
    void *text = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 920, nullptr);
    void *name = (text && !s->isEmpty(text)) ? s->duplicate(text) : nullptr;
    RtDirectoryContents *contents = RiDirectoryContentsCreate(RI_DIRECTORY_TYPED, RI_ENTITY_MASK_ENTITIES);
    RtEntity *hidden = contents ? RiEntityCreateBody(name, area().directoryClass, contents) : nullptr;
    if (name) s->free(name);
    // When only the entity could not be made, the contents still belong to this function and are
    // empty, so freeing the record is enough.
    if (!hidden) {
        if (contents) freeRecord(contents);
        return RI_ERR_NO_MEMORY;
    }
    // The field is set before the attach because the attach rules recognise the hidden member by
    // it: RiDirectoryContentsMatch lets it in whatever the mask says, and RiDirectoryContentsAdd
    // returns RI_OK without chaining it. Set later, the sub-directory would be tested against the
    // mask and counted as an ordinary child.
    r->hidden = hidden;
    if (attachUnder(directory, hidden) != RI_OK) {
        // The field is cleared before the destroy so that the record does not go on naming an
        // entity that is gone.
        r->hidden = nullptr;
        smEntityDestroy(hidden, 0x40000001u);
        return RI_ERR_NO_MEMORY;
    }
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = 0x40000A00u;
    RiEntitySetVariableBody(hidden, 0x8009u, &flags);
    return RI_OK;
}

RtStatus setMember(RtEntity *directory, RtDirectoryContents *r, RtInt32 type, RtEntity *e) {
    // A null entity asks for the member of the type to be removed, so at least one of the two must
    // be given.
    if (!type && !e) return BAD;
    if (!e) {
        if (typed(r)) {
            // Removing a member destroys it; it is not merely detached. A type without a member
            // counts as already removed.
            RtEntity *m = memberOfType(r, type);
            return m ? smEntityDestroy(m, 1) : RI_OK;
        }
        // A removal does not create the hidden sub-directory: if there is none, there is nothing
        // to remove.
        if (smEntityGone(r->hidden)) return RI_OK;
        return setMember(r->hidden, (RtDirectoryContents *)r->hidden->body->instance, type, nullptr);
    }
    if (smEntityGone(e)) return BAD;
    // An entity of another type may still lead to one of the wanted type. From here on e is the
    // resolved entity, and it is that one which is attached, not the one passed in.
    if (keyType(e) != type) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e) || !RiEntityIsTypeBody(e, (RtNat32)type)) return BAD;
    }
    RtEntity *holder = directory;
    if (!typed(r)) {
        if (smEntityGone(r->hidden)) {
            RtStatus s = makeHidden(directory, r);
            if (s != RI_OK) return s;
        }
        holder = r->hidden;
    }
    // If the holder already has a member of this type, RiDirectoryContentsAdd destroys it as part
    // of the attach.
    return attachUnder(holder, e);
}

RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (RtDirectoryContents *)instance;
    const RtNat32 base = action & ~0xF0000u;
    if (!r) return BAD;
    if (base == RI_DIRECTORY_ACTION_GET_MEMBER) {
        // The arguments must be taken in the order the caller passed them, the type first and then
        // the pointer. The set action below reads the same order, with an entity in place of the
        // result address.
        const RtInt32 type = va_arg(arguments, RtInt32);
        RtEntity **out = va_arg(arguments, RtEntity **);
        if (!out) return BAD;
        return getMember(r, type, out);
    }
    if (base == RI_DIRECTORY_ACTION_SET_MEMBER) {
        const RtInt32 type = va_arg(arguments, RtInt32);
        RtEntity *e = va_arg(arguments, RtEntity *);
        if (!type && !e) return BAD;
        // Both qualifiers end the call before anything changes. This one is tested first, so an
        // action carrying both bits is answered with 2. The argument check above applies to them
        // as well.
        if (action & 0x20000u) return 2;
        if (action & 0x10000u) return RI_OK;
        return setMember(entity, r, type, e);
    }
    return 2;
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    if (!RiEntityIOVersionCheck(1, 0)) return BAD;
    return RiDirectoryContentsWrite((RtDirectoryContents *)instance, stream);
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    return RiDirectoryContentsRead(stream, (RtDirectoryContents **)instance);
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    return RiDirectoryContentsDebug((RtDirectoryContents *)instance, flags);
}

} // namespace

extern "C" {

// ---- Contents records -----------------------------------------------------------------

RtDirectoryContents *RiDirectoryContentsCreate(RtNat32 flags, RtEntityMask mask) {
    if (!pool()) return nullptr;
    auto *r = (RtDirectoryContents *)RiFreeListAllocate(pool());
    if (!r) return nullptr;
    // The record is cleared by hand before use, which gives it an empty chain, a zero count and no
    // hidden member.
    memset(r, 0, sizeof *r);
    r->mask = mask;
    // Only the low 16 bits of the flags are kept: 0x10001 would be stored as 0x0001.
    r->flags = (RtNat16)flags;
    if (typed(r)) r->present = RI_ENTITY_MASK_NONE;
    return r;
}

RtStatus RiDirectoryContentsCopy(RtDirectoryContents *source, RtNat32 copyFlags, RtDirectoryContents **out) {
    if (!out) return BAD;
    *out = nullptr;
    if (!source) return BAD;
    RtDirectoryContents *r = RiDirectoryContentsCreate(source->flags, source->mask);
    if (!r) return RI_ERR_NO_MEMORY;
    // With this bit the copy is an empty directory that has the source's flags and mask.
    if (!(copyFlags & 0x8u)) {
        // Each copy is added at the front, so walking the source from its end keeps the order: for
        // A, B, C the new chain grows as C, then B C, then A B C.
        for (RtEntity *c = lastChild(source); c; c = c->previous) {
            // A child that cannot be copied is left out and the copy as a whole still succeeds. A
            // copy that the new record does not accept has no owner and is destroyed.
            RtEntity *copy = RiEntityCopyBody(nullptr, c, copyFlags);
            if (copy && RiDirectoryContentsAdd(r, copy, nullptr, 0) != RI_OK) smEntityDestroy(copy, 0x40000001u);
        }
    }
    *out = r;
    return RI_OK;
}

RtStatus RiDirectoryContentsClear(RtDirectoryContents *r, RtNat32 destroyFlags) {
    if (!r) return BAD;
    // Each child leaves the chain before it is destroyed, so that its
    // destroy does not depend on a parent that may itself be going; one
    // that refuses goes back in its place in the order.
    RtEntity *kept = nullptr, *keptLast = nullptr;
    // Each pass unlinks the first child, so the loop ends even when children refuse to be
    // destroyed: those wait on the separate kept list and not in the chain.
    while (RtEntity *c = r->first) {
        RtEntity *const parent = c->parent;
        if (typed(r)) {
            unlink(r, c);
            // The type is looked up after the unlink, so the search sees only the remaining
            // children, and the type leaves present when none of them has it.
            const RtInt32 t = keyType(c);
            if (!memberOfType(r, t)) r->present = RiEntityMaskOperationBody(r->present, 2, 1, &t);
        } else {
            unlink(r, c);
        }
        // A child that is already gone needs only to leave the chain; destroying it again is
        // skipped.
        if (smEntityGone(c)) continue;
        // With no parent set, sm_sn_entity_destroy skips its detach step and does not call back
        // into this chain while it is being emptied.
        c->parent = nullptr;
        RtStatus s = smEntityDestroy(c, destroyFlags);
        if ((s & RI_FAILED_BIT) && !smEntityGone(c)) {
            c->parent = parent;
            // The kept list reuses the children's own links, which the unlink has freed. If B and
            // D of A, B, C, D refuse, the list is B, D, and adding each at the end below gives the
            // chain B, D with a count of 2.
            c->previous = keptLast;
            if (keptLast) keptLast->next = c;
            else kept = c;
            keptLast = c;
        }
    }
    // Children that stay are chained back in their order.
    for (RtEntity *c = kept; c;) {
        RtEntity *next = c->next;
        // The next child is read first because the links are cleared here and set anew by the add,
        // which also restores the count and, for a typed directory, the type in present.
        c->previous = c->next = nullptr;
        RiDirectoryContentsAdd(r, c, nullptr, RI_DIRECTORY_ADD_AFTER);
        c = next;
    }
    if (typed(r) && r->count == 0) r->present = RI_ENTITY_MASK_NONE;
    // The hidden typed sub-directory is a child too: it goes with the rest.
    if (!typed(r) && r->hidden && !smEntityGone(r->hidden)) {
        RtEntity *const hidden = r->hidden;
        RtEntity *const parent = hidden->parent;
        // As with the chained children, the record and the sub-directory let go of each other
        // before the destroy, and both links are put back if it refuses.
        r->hidden = nullptr;
        hidden->parent = nullptr;
        RtStatus s = smEntityDestroy(hidden, destroyFlags);
        if ((s & RI_FAILED_BIT) && !smEntityGone(hidden)) {
            hidden->parent = parent;
            r->hidden = hidden;
        }
    }
    // A hidden member that was gone before the call was skipped above, so its stale pointer is
    // dropped here.
    if (!typed(r) && smEntityGone(r->hidden)) r->hidden = nullptr;
    // The condition covers both parts: the answer is 2 if a chained child or the hidden member has
    // stayed, and RI_OK only when the record is empty.
    return r->count || (!typed(r) && r->hidden) ? 2 : RI_OK;
}

RtStatus RiDirectoryContentsDestroy(RtDirectoryContents *r, RtNat32 destroyFlags) {
    if (!r) return BAD;
    // The record is freed only once it is empty. Otherwise it stays valid and holds the children
    // that refused, so the caller must still treat it as live after a 2.
    if (RiDirectoryContentsClear(r, destroyFlags) != RI_OK) return 2;
    freeRecord(r);
    return RI_OK;
}

RtInt32 RiDirectoryContentsMatch(RtDirectoryContents *r, RtEntity *child, RtEntity *sibling, RtNat32 flags) {
    if (!r || smEntityGone(child)) return 0;
    // A sibling is accepted only if it has the same parent as the first child. This comes before
    // the owner flag, so a forced attach is held to it as well.
    if (sibling && (!r->first || sibling->parent != r->first->parent)) return 0;
    // The owner flag bypasses the mask, but not the checks above it.
    if (flags & RI_DIRECTORY_ADD_OWNER) return 1;
    if (!typed(r) && child == r->hidden) return 1;
    if (r->mask == RI_ENTITY_MASK_ALL) return 1;
    // A mask that includes type 0 admits leaf entities of whatever type. RI_ENTITY_MASK_ENTITIES
    // is excepted and goes on to the ordinary mask match.
    if (r->mask != RI_ENTITY_MASK_ENTITIES && RiEntityMaskTest(r->mask, 0) && RiEntityIsLeafBody(child)) return 1;
    return RiEntityMaskMatch(child, r->mask);
}

RtInt32 RiDirectoryContentsContains(RtDirectoryContents *r, RtEntity *e) {
    if (!r || !e) return 0;
    if (!typed(r) && e == r->hidden) return 1;
    return chained(r, e);
}

RtStatus RiDirectoryContentsAdd(RtDirectoryContents *r, RtEntity *child, RtEntity *sibling, RtNat32 flags) {
    if (!r || smEntityGone(child)) return BAD;
    const RtInt32 t = keyType(child);
    // The hidden member has its own field and stays out of the chain and the count, so adding it
    // has nothing to link.
    if (!typed(r) && child == r->hidden) return RI_OK;
    const bool member = chained(r, child);
    if (flags & RI_DIRECTORY_ADD_REPOSITION) {
        if (r->first) {
            if (r->count == 1) return RI_OK;
            if (member) {
                // A member that is to be moved is taken out first and then linked again below like
                // a new child; for a typed directory this also takes its type out of present until
                // the add puts it back.
                RtStatus s = RiDirectoryContentsRemove(r, child);
                if (s != RI_OK) return s;
            }
        }
    } else if (member) {
        // Chained twice the list would close on itself.
        return BAD;
    }
    // A sibling that is the child itself or is not in this chain cannot mark a place. It is
    // dropped, and the child goes to the front or, with RI_DIRECTORY_ADD_AFTER, to the end.
    if (sibling == child || (sibling && !chained(r, sibling))) sibling = nullptr;
    if (typed(r)) {
        // The member that has the type makes way before the new child is linked. If it refuses to
        // be destroyed, the add fails with that status.
        RtEntity *previous = memberOfType(r, t);
        if (previous && previous != child) {
            RtStatus s = smEntityDestroy(previous, 1);
            if (s & RI_FAILED_BIT) return s;
        }
    }
    // Into the chain A, C a new B goes as follows: before sibling C, or after sibling A with the
    // after flag, gives A, B, C; without a sibling it gives B, A, C, or A, C, B with the flag.
    RtEntity *at = sibling ? sibling : (flags & RI_DIRECTORY_ADD_AFTER) ? lastChild(r) : r->first;
    child->previous = child->next = nullptr;
    if (!at) {
        r->first = child;
    } else if (flags & RI_DIRECTORY_ADD_AFTER) {
        child->previous = at;
        child->next = at->next;
        if (at->next) at->next->previous = child;
        at->next = child;
    } else {
        // The child takes over the old neighbour before at->previous is overwritten; in the other
        // order the link to the earlier part of the chain would be lost.
        child->next = at;
        child->previous = at->previous;
        if (at->previous) at->previous->next = child;
        else r->first = child;
        at->previous = child;
    }
    // The child's parent is not set here. RiDirectoryContentsChild sets it after a successful add,
    // and RiDirectoryContentsClear has put it back before it adds a child again.
    r->count++;
    if (typed(r)) r->present = RiEntityMaskOperationBody(r->present, 0, 1, &t);
    return RI_OK;
}

RtStatus RiDirectoryContentsRemove(RtDirectoryContents *r, RtEntity *child) {
    if (!r || !child) return BAD;
    // The hidden member is not chained, so forgetting the field is the whole removal and the count
    // stays the same.
    if (!typed(r) && child == r->hidden) {
        r->hidden = nullptr;
        return RI_OK;
    }
    if (!chained(r, child)) return BAD;
    unlink(r, child);
    if (typed(r)) {
        if (r->count == 0) {
            r->present = RI_ENTITY_MASK_NONE;
        } else {
            // The unlink leaves the child's body alone, so its type can still be read here. It
            // leaves present only if no remaining child has it.
            const RtInt32 t = keyType(child);
            if (!memberOfType(r, t)) r->present = RiEntityMaskOperationBody(r->present, 2, 1, &t);
        }
    }
    return RI_OK;
}

RtInt32 RiDirectoryContentsGetChildren(RtDirectoryContents *r, RtEntityRef **list, RtEntityMask mask,
                                       RtNat32 flags, RtInt32 *count) {
    if (!r) return -1;
    RtInt32 n = 0;
    // The chain is offered from its end and the hidden member after it, the same order in which
    // RiDirectoryContentsWrite stores them. The count is what RiEntityChildrenAdd makes of the
    // mask and flags, so it can be lower than r->count.
    for (RtEntity *c = lastChild(r); c; c = c->previous) RiEntityChildrenAdd(list, c, mask, flags, &n);
    if (!typed(r) && r->hidden) RiEntityChildrenAdd(list, r->hidden, mask, flags, &n);
    if (count) *count = n;
    return n;
}

RtStatus RiDirectoryContentsPurge(RtDirectoryContents *r, RtNat32 flags) {
    if (!r) return BAD;
    RtStatus status = RI_OK;
    // The statuses are combined, so one child's failure does not stop the rest from being purged.
    for (RtEntity *c = r->first; c; c = c->next) status |= RiEntityPurgeBody(c, flags);
    return status;
}

RtStatus RiDirectoryContentsWrite(RtDirectoryContents *r, RtObjectStream *stream) {
    if (!r || !stream) return BAD;
    const bool current = RiEntityIOVersionCheck(0, 0);
    RtStatus status = RI_OK;
    RtNat32 count = r->count;
    if (!current) {
        // The count is made with the same test that skips children in the loop below. The two must
        // agree, since the reader reads exactly as many entities as the count says.
        count = 0;
        for (RtEntity *c = r->first; c; c = c->next)
            if (!smEntityGone(c) && !(c->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE)) count++;
    }
    const bool extended = current || RiEntityIOVersionCheck(22, 0);
    status |= RiDataObjectWrite(RI_DOT_NAT32, &count, stream);
    status |= RiEntityMaskWrite(r->mask, stream);
    if (extended) {
        RtNat32 flags = r->flags;
        status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    }
    // Written last first, because the reader adds each child at the front: A, B, C is stored as C,
    // B, A and comes back as A, B, C.
    for (RtEntity *c = lastChild(r); c; c = c->previous) {
        if (!current && (smEntityGone(c) || (c->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE))) continue;
        status |= RiEntityDataWrite(c, stream);
    }
    // The hidden member is written even when it is null, because the reader expects one more
    // entity for each untyped directory in this form; leaving it out would shift everything that
    // follows.
    if (extended && !typed(r)) status |= RiEntityDataWrite(r->hidden, stream);
    return status;
}

RtStatus RiDirectoryContentsRead(RtObjectStream *stream, RtDirectoryContents **out) {
    if (!out) return BAD;
    *out = nullptr;
    if (!stream) return BAD;
    RtNat32 count = 0, flags = 0;
    RtEntityMask mask = RI_ENTITY_MASK_NONE;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &count, stream);
    status |= RiEntityMaskRead(stream, &mask);
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    // Streams before version 22 carry no flags. The flags then stay 0, the directory is untyped,
    // and no hidden member is looked for further down.
    if (version >= 22) status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
    if (status & RI_FAILED_BIT) return status;
    RtDirectoryContents *r = RiDirectoryContentsCreate(flags, mask);
    if (!r) return RI_ERR_NO_MEMORY;
    // Bit 0x2 is switched off while the children are read, and the caller's state is kept for the
    // test at the end. Each way out after this point must restore it.
    const RtNat32 saved = area().readState;
    area().readState &= ~0x2u;
    RtInt32 added = 0;
    for (RtNat32 i = 0; i < count; i++) {
        RtEntity *child = nullptr;
        RtStatus s = RiEntityDataRead(&child, stream);
        // A child that cannot be read is passed over and the next one is tried; one that was read
        // but not accepted has no owner and is destroyed.
        if (s == RI_OK && child) {
            if (RiDirectoryContentsAdd(r, child, nullptr, 0) == RI_OK) added++;
            else smEntityDestroy(child, 0x40000001u);
        }
    }
    if (version >= 22 && !typed(r)) {
        RtEntity *hidden = nullptr;
        RtStatus s = RiEntityDataRead(&hidden, stream);
        if (s & RI_FAILED_BIT) {
            area().readState = saved;
            RiDirectoryContentsDestroy(r, 0x40000001u);
            return s;
        }
        if (hidden) {
            // The member is put straight into its field, so it is neither tested nor counted as a
            // child. The directory is then complete, whatever number of children was added.
            r->hidden = hidden;
            area().readState = saved;
            *out = r;
            return RI_OK;
        }
    }
    area().readState = saved;
    // Children that were announced but all failed make the whole read fail, unless the caller's
    // state had one of its two low bits set. With a count of 3 and a state of 0, one added child
    // is enough to keep the directory, while none gives 0x20000002.
    if ((saved & 0x3u) || count == 0 || added > 0) {
        *out = r;
        return RI_OK;
    }
    RiDirectoryContentsDestroy(r, 0x40000001u);
    return 0x20000002u;
}

RtStatus RiDirectoryContentsDebug(RtDirectoryContents *r, RtNat32 flags) {
    if (!r) return BAD;
    if (!(flags & 0x3000000u)) {
        smTrace(" %u", (unsigned)r->count);
        return RI_OK;
    }
    smTrace("Children:  %u\n", (unsigned)r->count);
    RiEntityMaskDebug(r->mask);
    RtStatus status = RI_OK;
    // Bit 0x1000000 covers this level only: flags of 0x1000000 reach the children as 0, while
    // 0x3000000 reaches them as 0x2000000.
    for (RtEntity *c = r->first; c; c = c->next) status |= RiEntityDebugBody(c, 0, flags & ~0x1000000u);
    return status;
}

// ---- Archive form ---------------------------------------------------------------------------
//
// "DirectoryEntity" is the directory entity's instance: an empty attribute
// table and the contents as a "Directory" element. "Directory" carries the
// mask's compact form and the flags and holds every child, last first, as
// an "Entity" element. An untyped directory's hidden member follows the
// children; attribute 3 says that the last "Entity" element is that member,
// so that it reads back into its place rather than among the children.

} // extern "C"

namespace {

constexpr RtNat32 DIRECTORY_ENTITY_TAG = 0x17000Fu;
constexpr RtNat32 DIRECTORY_TAG = 0x17006Du;
constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtNat32 ARCHIVE_FAILED = 2;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;

RtStatus setNat(RcTagAttributes *table, RtNat32 number, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiSMAAttributesSetValue(table, number, &d, 0);
}

RtNat32 natAttribute(RtArchiveElement *element, RtNat32 number, bool *present) {
    const RtData *d = RiSMAElementGetAttribute(element, number, 1);
    // The result is 0 both for a missing attribute and for one of another type; present is false
    // only for the missing one.
    if (present) *present = d != nullptr;
    if (!d) return 0;
    switch (d->type) {
    case RI_TYPE_NAT32: case RI_TYPE_INT32: case RI_TYPE_BITFIELD: case RI_TYPE_ENUM: return d->u.n32;
    default: return 0;
    }
}

// The values of a type among an element's children that the reader holds
// as its own, oldest first (values it only lends stay where they are).
std::vector<RtArchiveValue *> ownChildren(RtArchiveElement *element, RtNat32 type) {
    std::vector<RtArchiveValue *> out;
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return out;
    // The list is circular and its handle is the newest entry, so the entry after it is the
    // oldest, and the walk ends when it comes round to that one again.
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // Values already taken have had their pointer cleared and are skipped along with the
        // borrowed ones.
        if (v && v->type == (RtInt32)type && v->value && !v->borrowed) out.push_back(v);
        n = n->next;
    } while (n != list->next);
    return out;
}

void directoryRelease(RtArchiveValue *value);

RtStatus directoryEntityWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    if (!object || !table) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, DIRECTORY_ENTITY_TAG, table);
    // The entity's instance is the contents record itself, so the same object is written again as
    // the inner element.
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DIRECTORY_TAG, writer, 0, 0, object);
    return status;
}

RtStatus directoryEntityEnd(RtArchiveElement *element, RtStatus) {
    std::vector<RtArchiveValue *> found;
    try {
        found = ownChildren(element, DIRECTORY_TAG);
    } catch (const std::bad_alloc &) {
        // Nothing taken: the children stay the reader's, and the read fails.
        RiSMAElementSetFlags(element, RI_SMA_ELEMENT_FAILS_READ);
        return RI_ERR_NO_MEMORY;
    }
    if (found.empty()) return ARCHIVE_FAILED;
    RtArchiveValue *v = found.front();
    auto *r = (RtDirectoryContents *)v->value;
    // Clearing the type and the value marks the contents as taken, so that the reader does not
    // release them as well. From here on they must be handed to the element or destroyed.
    v->type = -1;
    v->value = nullptr;
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) RiDirectoryContentsDestroy(r, QUIET_DESTROY);
    return status;
}

RtStatus directoryWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (RtDirectoryContents *)object;
    if (!r || !table) return BAD;
    RtData mask{};
    // The compact mask is an allocated array. It is freed here only when the table did not take it
    // over.
    if (RiEntityMaskToData(r->mask, &mask) == RI_OK && RiSMAAttributesSetValue(table, 1, &mask, 1) != RI_OK)
        RiDeallocate(mask.u.arr.data);
    RtStatus status = setNat(table, 2, RI_TYPE_BITFIELD, r->flags);
    const bool hidden = !typed(r) && r->hidden && !smEntityGone(r->hidden);
    // Set before the attributes are written, since the reader has to know that the last entity
    // element is the hidden member. A hidden member that is gone is neither announced nor written.
    if (hidden) status |= setNat(table, 3, RI_TYPE_NAT32, 1);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, DIRECTORY_TAG, table);
    for (RtEntity *c = lastChild(r); c && !RI_STATUS_FAILED(status); c = c->previous)
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, c);
    if (hidden && !RI_STATUS_FAILED(status))
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->hidden);
    return status;
}

RtStatus directoryEnd(RtArchiveElement *element, RtStatus) {
    // An element without a mask attribute admits everything; one whose mask cannot be converted
    // fails before a record is made.
    RtEntityMask mask = RI_ENTITY_MASK_ALL;
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1))
        if (RiEntityMaskFromData(d, &mask) != RI_OK) return ARCHIVE_FAILED;
    const RtNat32 flags = natAttribute(element, 2, nullptr);
    // A typed directory has no hidden member, so attribute 3 is ignored for it.
    const bool hiddenLast = natAttribute(element, 3, nullptr) == 1 && !(flags & RI_DIRECTORY_TYPED);
    RtDirectoryContents *r = RiDirectoryContentsCreate(flags, mask);
    if (!r) return RI_ERR_NO_MEMORY;
    // The entities the children produced, oldest first; the last one is
    // the hidden member when the attribute says so.
    // The lists are made before any child is taken from the reader, so that
    // one that cannot be made leaves every child to the reader.
    std::vector<RtArchiveValue *> children;
    std::vector<RtEntity *> entities;
    try {
        children = ownChildren(element, ENTITY_TAG);
        // The room is reserved now so that the push_back calls below do not allocate, and so
        // cannot throw when some children have already been taken from the reader.
        entities.reserve(children.size());
    } catch (const std::bad_alloc &) {
        RiDirectoryContentsDestroy(r, QUIET_DESTROY);
        RiSMAElementSetFlags(element, RI_SMA_ELEMENT_FAILS_READ);
        return RI_ERR_NO_MEMORY;
    }
    for (RtArchiveValue *v : children) {
        entities.push_back((RtEntity *)v->value);
        v->type = -1;
        v->value = nullptr;
    }
    RtStatus status = RI_OK;
    RtEntity *hidden = nullptr;
    // The hidden member is always a typed directory; when it could not be
    // read the last element is an ordinary child.
    if (hiddenLast && !entities.empty() && !smEntityGone(entities.back()) &&
        entities.back()->body->entityClass == area().directoryClass && entities.back()->body->instance &&
        typed((RtDirectoryContents *)entities.back()->body->instance)) {
        hidden = entities.back();
        entities.pop_back();
    }
    size_t added = 0;
    for (; added < entities.size(); ++added)
        if (RiDirectoryContentsAdd(r, entities[added], nullptr, 0) != RI_OK) break;
    // If the third of five entities is refused, added is 2: entities 2, 3 and 4 are destroyed
    // here, while 0 and 1 are already chained and go with the record below.
    if (added < entities.size()) {
        // One that cannot be added fails the element: what was read goes.
        for (size_t i = added; i < entities.size(); ++i) smEntityDestroy(entities[i], QUIET_DESTROY);
        if (hidden) smEntityDestroy(hidden, QUIET_DESTROY);
        hidden = nullptr;
        status = ARCHIVE_FAILED;
    }
    r->hidden = hidden;
    if (status == RI_OK) status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The release function is reused through a temporary value because it deals with the
        // hidden member as well as with the chained children and the record.
        RtArchiveValue unclaimed{};
        unclaimed.value = r;
        directoryRelease(&unclaimed);
        return ARCHIVE_FAILED;
    }
    return RI_OK;
}

// Contents that nobody took from the read go with their children.
void directoryRelease(RtArchiveValue *value) {
    auto *r = (RtDirectoryContents *)value->value;
    // Cleared first, so that the value no longer names the contents once they are being destroyed.
    value->value = nullptr;
    if (!r) return;
    if (!typed(r) && r->hidden) {
        RtEntity *hidden = r->hidden;
        r->hidden = nullptr;
        smEntityDestroy(hidden, QUIET_DESTROY);
    }
    RiDirectoryContentsDestroy(r, QUIET_DESTROY);
}

RcTagIntBase *defineType(RtNat32 id, const char *name, RtSMAReadFunc end, RtSMAWriteFunc write, bool *made) {
    *made = false;
    // made stays false for a type that is already known, which keeps its attributes from being
    // added a second time.
    if (RcTagIntBase *known = RiSMAObjectTypeFind(id)) return known; // registered by an earlier start
    RcTagIntBase *t =
        RiSMAObjectTypeDefine(id, name, nullptr, end, write, directoryRelease, nullptr, smKeptElementSlot<RtDirectoryContents>, nullptr);
    *made = t != nullptr;
    return t;
}

RtStatus registerArchiveTypes() {
    // Directories hold their children as "Entity" elements: the entity types
    // are in place from the start (a missing archive module only leaves the
    // stream mapping to the first entity write or read).
    RiEntityArchiveDeclare();
    bool made = false;
    if (!defineType(DIRECTORY_ENTITY_TAG, "DirectoryEntity", directoryEntityEnd, directoryEntityWrite, &made))
        return RI_ERR_NO_MEMORY;
    RcTagIntBase *contents = defineType(DIRECTORY_TAG, "Directory", directoryEnd, directoryWrite, &made);
    if (!contents) return RI_ERR_NO_MEMORY;
    // made now tells about the "Directory" type, as the second defineType call has overwritten the
    // first answer.
    if (made && (RiSMAObjectTypeAddAttribute(contents, 1, "contents", RI_TYPE_BITFIELD_ARRAY) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(contents, 2, "flags", RI_TYPE_BITFIELD) != RI_OK ||
                 RiSMAObjectTypeAddAttribute(contents, 3, "hidden_member", RI_TYPE_NAT32) != RI_OK))
        return RI_ERR_NO_MEMORY;
    return RI_OK;
}

} // namespace

extern "C" {

// ---- The directory entity ----------------------------------------------------------------

RtEntity *RiDirectoryEntityCreate(const void *name, RtEntityMask mask) {
    if (!area().directoryClass) return nullptr;
    RtDirectoryContents *r = RiDirectoryContentsCreate(0, mask);
    if (!r) return nullptr;
    RtEntity *e = RiEntityCreateBody(name, area().directoryClass, r);
    if (!e) freeRecord(r);
    return e;
}

RtStatus RiDirectoryAttachForced(RtEntity *directory, RtEntity *entity) {
    if (smEntityGone(directory) || smEntityGone(entity) || directory->body->entityClass != area().directoryClass)
        return BAD;
    auto *r = (RtDirectoryContents *)directory->body->instance;
    if (!r) return BAD;
    // The entity's type is added to the mask for the length of the attach, so that the attach
    // rules let it in. The two general masks are left as they are.
    const RtEntityMask saved = r->mask;
    const RtInt32 t = keyType(entity);
    if (saved != RI_ENTITY_MASK_ALL && saved != RI_ENTITY_MASK_ENTITIES)
        r->mask = RiEntityMaskOperationBody(saved, 0, 1, &t);
    RtStatus s = attachUnder(directory, entity);
    // The instance is fetched again in case the attach has changed it. The saved mask goes back
    // whether or not the attach succeeded.
    r = (RtDirectoryContents *)directory->body->instance;
    if (r) r->mask = saved;
    return s;
}

RtStatus RiDirectoryEntityInitialise(RtSmDirectoryState *area) {
    // The pool marks a started module, so a second start is refused. The parameter hides the
    // area() function inside this body.
    if (!area || area->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("directory", DIRECTORY_TYPE, 0x17000F,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_CHILD, (RtFunc)cbChild},
                                          {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170014u, sizeof(RtDirectoryContents), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    // The area is filled only after the class has been made, so a failure up to that point leaves
    // it unstarted.
    area->pool = p;
    area->directoryClass = c;
    area->readState = 0;
    smDirsRegisterPublicFunctions();
    return registerArchiveTypes();
}

RtStatus RiDirectoryEntityPurge(RtSmDirectoryState *area) {
    if (!area || !area->pool) return BAD;
    RiFreeListPurge(area->pool);
    return RI_OK;
}

RtStatus RiDirectoryEntityCheck(RtSmDirectoryState *area) { return area && area->pool ? RI_OK : BAD; }

} // extern "C"

extern "C" RtInt32 RiDirectoryContentsChild(RtEntity *parent, RtDirectoryContents *r, RtEntity *child,
                                            RtEntity *sibling, RtNat32 op) {
    // The answer is 0 for yes or done and 1 for refused, the reverse of the yes and no that the
    // match and contains functions give.
    if (!r || smEntityGone(child)) return 1;
    // A check changes nothing. Detach is tested before move, and move before reorder, so the first
    // of these bits that is set decides; a check with none of them is refused.
    if (op & RI_CHILD_CHECK) {
        if (op & RI_CHILD_DETACH) return RiDirectoryContentsContains(r, child) ? 0 : 1;
        if (op & RI_CHILD_MOVE) return RiDirectoryContentsMatch(r, child, sibling, op) ? 0 : 1;
        return (op & RI_CHILD_REORDER) ? 0 : 1;
    }
    if (op & RI_CHILD_DETACH) return RiDirectoryContentsRemove(r, child) == RI_OK ? 0 : 1;
    // A plain attach asks no question first: the attach rules are applied
    // here so that the mask holds for it as well.
    if (!(op & (RI_CHILD_MOVE | RI_CHILD_REORDER)) && !RiDirectoryContentsMatch(r, child, sibling, op)) return 1;
    // These option bits have the same values in the operation word and in the add flags, so they
    // are passed on unchanged.
    const RtNat32 flags = op & (RI_DIRECTORY_ADD_OWNER | RI_DIRECTORY_ADD_AFTER | RI_DIRECTORY_ADD_REPOSITION);
    if (RiDirectoryContentsAdd(r, child, sibling, flags) != RI_OK) return 1;
    // The parent is set only when the add has succeeded. This also serves the hidden member, for
    // which the add answers RI_OK without chaining it.
    child->parent = parent;
    return 0;
}
