// Scheme entities (type 21): a directory whose members are restricted to an
// entity mask, made empty or filled from a source entity, a directory or
// another scheme.

#include <string.h>

#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smuserdata.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus MISSING = 0x20000022u; // a listing that could not be made
constexpr RtNat32 SCHEME_TAG = 0x17001Fu;
constexpr RtNat32 DIRECTORY_TAG = 0x17006Du;
constexpr RtNat32 DIRECTORY_TYPE = 1;
constexpr RtNat32 SESSION_TYPE = 12;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 ATTACH_COPY = 0x20004u;
constexpr RtNat32 ATTACH_SHARED = 0xA0004u;
constexpr RtNat32 COPY_WITHOUT_CHILDREN = 8;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;

// Null until the module state exists. pool() is also null until RiSchemeEntityInitialise has
// stored one, so callers test these results instead of smState.
RtSmSchemeState *area() { return smState ? &smState->kinds.schemes : nullptr; }
RtFreeList *pool() { return area() ? area()->pool : nullptr; }

// Frees the record alone. The members must already be destroyed or handed on, as cbDestroy does
// first.
void freeRecord(SchemeEntity *r) {
    if (!r) return;
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    if (pool()) RiFreeListDeallocate(pool(), r);
}

// The record takes over members only on success. On null they still belong to the caller, which is
// why cbCopy, cbRead and RiSchemeEntityCreate destroy them themselves.
SchemeEntity *newRecord(RtDirectoryContents *members) {
    if (!pool()) return nullptr;
    auto *r = (SchemeEntity *)RiFreeListAllocate(pool());
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->members = members;
    return r;
}

// Mirrors the children of source that the mask allows into target: a
// directory or scheme child is copied without its children and filled in
// turn; any other child is attached to the target as a deep copy (the
// attach copy flag), the original staying a member of source.
RtStatus fill(RtEntity *source, RtEntity *target, RtEntityMask mask) {
    RtEntityRef *list = nullptr;
    // A negative answer is the only listing failure. An empty list is valid, skips the loop and
    // leaves target empty with RI_OK.
    if (RiEntityGetChildrenBody(source, mask, 0, &list) < 0) return MISSING;
    RtStatus status = RI_OK;
    for (RtEntityRef *n = list; n && status == RI_OK; n = n->next) {
        RtEntity *child = n->entity;
        // Tested before the type is read, because the type is reached through the child's body.
        if (smEntityGone(child)) continue;
        const RtNat32 type = child->body->entityClass->type;
        if (type == DIRECTORY_TYPE || type == RI_SCHEME_TYPE) {
            RtEntity *copy = RiEntityCopyBody(nullptr, child, COPY_WITHOUT_CHILDREN);
            if (!copy) {
                status = RI_ERR_NO_MEMORY;
                break;
            }
            // The copy is attached before it is filled. If a deeper level fails, the copy already
            // hangs under target and goes when RiSchemeEntityCreate destroys the whole scheme.
            status = RiEntitySetEntityBody(copy, target, nullptr, ATTACH_COPY);
            if (status != RI_OK) {
                // A copy that could not be attached has no owner yet, so it must be destroyed
                // here.
                smEntityDestroy(copy, QUIET_DESTROY);
                break;
            }
            status = fill(child, copy, mask);
        } else {
            status = RiEntitySetEntityBody(child, target, nullptr, ATTACH_SHARED);
        }
    }
    // Failures in the loop break out instead of returning, so that the list is released on those
    // paths too.
    RiEntityRefDestroyBody(list);
    return status;
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    // The entity argument is not used, so the archive code and RiSchemeEntityCreate can pass null
    // to drop a record that has no entity.
    auto *r = (SchemeEntity *)instance;
    if (!r) return RI_OK;
    // The record is freed even when destroying the members fails; that failure is still what the
    // caller gets.
    RtStatus status = r->members ? RiDirectoryContentsDestroy(r->members, flags) : RI_OK;
    r->members = nullptr;
    freeRecord(r);
    return status;
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    // Every failure here, a missing record included, is answered as RI_ERR_NO_MEMORY with *out
    // null.
    auto *r = (SchemeEntity *)instance;
    *out = nullptr;
    if (!r || !r->members) return RI_ERR_NO_MEMORY;
    RtDirectoryContents *members = nullptr;
    if (RiDirectoryContentsCopy(r->members, flags, &members) != RI_OK || !members) return RI_ERR_NO_MEMORY;
    SchemeEntity *copy = newRecord(members);
    if (!copy) {
        // The copied members have no record to own them, so they would leak without this.
        RiDirectoryContentsDestroy(members, QUIET_DESTROY);
        return RI_ERR_NO_MEMORY;
    }
    *out = copy;
    return RI_OK;
}

// A scheme's members are a directory's contents and follow its rules.
RtInt32 cbChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *sibling, RtNat32 op) {
    auto *r = (SchemeEntity *)instance;
    // Without a record the answer is 1; otherwise the directory code decides.
    return r ? RiDirectoryContentsChild(parent, r->members, child, sibling, op) : 1;
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (SchemeEntity *)instance;
    if (!r || !r->members) return 0;
    RtInt32 count = 0;
    // The return value and the count are separate results: a negative n is passed on as the error,
    // otherwise the count that was filled in is the answer.
    RtInt32 n = RiDirectoryContentsGetChildren(r->members, list, mask, flags, &count);
    return n < 0 ? n : count;
}

RtStatus cbSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SchemeEntity *)instance;
    // Bits 16 to 19 of the id are modifiers and are stripped before comparing. An id that is not
    // handled here answers 2, even without a record.
    if ((id & ~0xF0000u) != RI_SCHEME_VAR_MASK) return 2;
    // With bit 16 set the call only asks whether the variable is supported, so it succeeds before
    // value is looked at and changes nothing.
    if (id & 0x10000u) return RI_OK;
    if (!r || !r->members || !value || value->type != RI_TYPE_GENERICPTR) return BAD;
    // The mask travels in the pointer itself and is not read through it. Members already present
    // are not checked against the new mask here.
    r->members->mask = (RtEntityMask)value->u.ptr;
    return RI_OK;
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (SchemeEntity *)instance;
    const RtNat32 base = id & ~0xF0000u;
    // Two ids read the same mask, 25 and RI_SCHEME_VAR_MASK, but cbSetVariable accepts only the
    // second.
    if (base != 25 && base != RI_SCHEME_VAR_MASK) return 2;
    if (id & 0x10000u) return RI_OK;
    if (!r || !r->members || !value) return BAD;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = (void *)r->members->mask;
    return RI_OK;
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (SchemeEntity *)instance;
    // All checks come before the first write, so a refusal leaves the stream untouched.
    if (!r || !r->members || !RiEntityIOVersionCheck(19, 0)) return BAD;
    return RiDirectoryContentsWrite(r->members, stream);
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtDirectoryContents *members = nullptr;
    RtStatus status = RiDirectoryContentsRead(stream, &members);
    // A read that succeeds without giving members is turned into BAD, since a record without them
    // is of no use to the other callbacks.
    if (RI_STATUS_FAILED(status) || !members) return RI_STATUS_FAILED(status) ? status : BAD;
    SchemeEntity *r = newRecord(members);
    if (!r) {
        RiDirectoryContentsDestroy(members, QUIET_DESTROY);
        return RI_ERR_NO_MEMORY;
    }
    *instance = r;
    // Returns the read's own status instead of RI_OK, so that a code that does not count as a
    // failure still reaches the caller.
    return status;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (SchemeEntity *)instance;
    return r && r->members ? RiDirectoryContentsDebug(r->members, flags) : RI_OK;
}

// ---- Archive form -----------------------------------------------------------------------

RtStatus schemeWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (SchemeEntity *)object;
    if (!r || !r->members || !table) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, SCHEME_TAG, table);
    // The contents are written under DIRECTORY_TAG, the tag schemeEnd searches for on reading. The
    // or keeps any non-failing bits from the attribute step.
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DIRECTORY_TAG, writer, 0, 0, r->members);
    return status;
}

// Takes the first directory child; an element without one yields nothing.
RtStatus schemeEnd(RtArchiveElement *element, RtStatus) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return RI_OK;
    RtArchiveValue *found = nullptr;
    // The list is a ring, walked from list->next until that node comes round again, so each node
    // is seen once.
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        // Borrowed values are passed over because the record will own, and later destroy, the
        // contents it takes.
        if (v && v->type == (RtInt32)DIRECTORY_TAG && v->value && !v->borrowed) {
            found = v;
            break;
        }
        n = n->next;
    } while (n != list->next);
    if (!found) return RI_OK;
    SchemeEntity *r = newRecord((RtDirectoryContents *)found->value);
    // Nothing has been taken from the value yet, so the contents stay with the archive.
    if (!r) return RI_ERR_NO_MEMORY;
    // Ownership moves here: clearing type and value keeps the archive value from referring to
    // contents the record now owns.
    found->type = -1;
    found->value = nullptr;
    const RtStatus status = RiSMAElementSetObject(element, r);
    // The element did not accept the record, so the record and the contents taken above are
    // destroyed together.
    if (status != RI_OK) cbDestroy(nullptr, r, QUIET_DESTROY);
    return status;
}

void schemeRelease(RtArchiveValue *value) {
    auto *r = (SchemeEntity *)value->value;
    // Cleared before the destroy, so the value never points at a freed record.
    value->value = nullptr;
    if (r) cbDestroy(nullptr, r, QUIET_DESTROY);
}

} // namespace

extern "C" {

RtEntity *RiSchemeEntityCreate(const void *name, RtEntity *source, RtEntityMask mask) {
    if (!area() || !area()->schemeClass) return nullptr;
    RtDirectoryContents *members = RiDirectoryContentsCreate(0, mask);
    if (!members) return nullptr;
    SchemeEntity *r = newRecord(members);
    if (!r) {
        RiDirectoryContentsDestroy(members, QUIET_DESTROY);
        return nullptr;
    }
    RtEntity *scheme = RiEntityCreateBody(name, area()->schemeClass, r);
    if (!scheme) {
        // From here the record owns the members, so one cbDestroy drops both.
        cbDestroy(nullptr, r, QUIET_DESTROY);
        return nullptr;
    }
    if (smEntityGone(source)) return scheme;
    const RtNat32 type = source->body->entityClass->type;
    // A session as source, like one that is gone, gives an empty scheme, not a failure.
    if (type == SESSION_TYPE) return scheme;
    RtStatus status = RI_OK;
    // A single entity is copied whole and becomes a member itself. For a directory or scheme, fill
    // brings in its children and not the container.
    if (type != DIRECTORY_TYPE && type != RI_SCHEME_TYPE) {
        RtEntity *copy = RiEntityCopyBody(nullptr, source, 0);
        // A fresh copy has no parent to be detached from: it is attached
        // as a first attach, quietly all the same.
        const RtNat32 flags = copy && copy->parent ? ATTACH_QUIET : (ATTACH_QUIET & ~RI_SET_ENTITY_DETACH);
        status = copy ? RiEntitySetEntityBody(copy, scheme, nullptr, flags) : RI_ERR_NO_MEMORY;
        if (copy && status != RI_OK) smEntityDestroy(copy, QUIET_DESTROY);
    } else {
        status = fill(source, scheme, mask);
    }
    if (status != RI_OK) {
        // A partly filled scheme is never returned; the members attached so far are destroyed with
        // it.
        smEntityDestroy(scheme, QUIET_DESTROY);
        return nullptr;
    }
    return scheme;
}

RtStatus RiSchemeEntityInitialise(RtSmSchemeState *a) {
    // A pool that is already set means a second start without a terminate, which is refused.
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("scheme", RI_SCHEME_TYPE, (RtInt32)SCHEME_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_CHILD, (RtFunc)cbChild},
                                          {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170032u, sizeof(SchemeEntity), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    // Stored only once the class exists, so a failed creation leaves the state as it was and a
    // later start is possible.
    a->pool = p;
    a->schemeClass = c;
    smRegisterPublicFunction(0x17045Au, (RtFunc)RiEntityCreateScheme);
    if (RiSMAObjectTypeFind(SCHEME_TAG)) return RI_OK; // registered by an earlier start
    if (!RiSMAObjectTypeDefine(SCHEME_TAG, "SchemeEntity", nullptr, schemeEnd, schemeWrite, schemeRelease, nullptr,
                               smKeptElementSlot<SchemeEntity>, nullptr))
        return 2;
    return RI_OK;
}

RtStatus RiSchemeEntityPurge(RtSmSchemeState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiSchemeEntityTerminate(RtSmSchemeState *a) {
    if (!a || !a->pool) return BAD;
    // Only the pointers are cleared; neither the pool nor the class is freed here. Afterwards
    // newRecord gives null and RiSchemeEntityInitialise accepts the state again. The element type
    // stays defined, which is why that function looks for it first.
    a->pool = nullptr;
    a->schemeClass = nullptr;
    return RI_OK;
}

RtEntity *RiEntityCreateScheme(RtConstGString name, RtEntity *source, RtEntityMask mask) {
    // The gate is held until return, so the whole creation runs inside it. RiSchemeEntityCreate
    // does not take it, so code that calls it directly goes without.
    SmGate gate(0x170316u);
    if (!gate) return nullptr;
    return RiSchemeEntityCreate(name, source, mask);
}

} // extern "C"
