// References: an entity that stands for a target named by path and held
// locked; resolution by path, the notices to references when a target goes,
// is renamed or moves, and the modification walk along chains of references.

#include <string.h>

#include <string>
#include <vector>

#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smfind.h"
#include "risesman/tree/smentityio.h"

namespace {

// The references' area of the state record; an empty stand-in while the
// module is not started (no pool, no class, no records).
RtSmReferenceState &area() {
    static RtSmReferenceState none;
    if (smState) return smState->references;
    none = RtSmReferenceState{};
    return none;
}

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
// The path, name and root queries below add this bit to the variable number; cbSetVariable and
// cbGetVariable mask it off again before they compare the number.
constexpr RtNat32 NO_FOLLOW = 0x80000u;

const RtGStringFunctions *str() { return RiGStringCurrent(); }

// The UTF-8 form of a text of the current encoding.
std::string utf8(const void *text) {
    // The converted text is copied into a std::string at once, so callers do not depend on how
    // long the converter keeps its result. A null text or a failed conversion gives an empty
    // string.
    const char *u = text ? (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8) : nullptr;
    return u ? std::string(u) : std::string();
}

// The path text of an entity (a new text, current encoding): the names of
// the entity and its ancestors, top first, separated by "/".
void *pathText(RtEntity *e) {
    // The caller owns the returned text and frees it with str()->free. An entity that is gone, a
    // failed query and a value that is not a string give null alike, so callers test only for
    // null.
    if (smEntityGone(e)) return nullptr;
    RtData value{};
    if (RiEntityGetVariableBody(e, 8u | NO_FOLLOW, &value) == RI_OK && value.type == RI_TYPE_STRING)
        return value.u.str;
    return nullptr;
}

// The name of an entity (a new text), or null.
void *nameText(RtEntity *e) {
    if (smEntityGone(e)) return nullptr;
    RtData value{};
    if (RiEntityGetVariableBody(e, 0x8001u | NO_FOLLOW, &value) == RI_OK && value.type == RI_TYPE_STRING)
        return value.u.str;
    return nullptr;
}

RtEntity *rootOf(RtEntity *e) {
    RtData value{};
    if (RiEntityGetVariableBody(e, 27u | NO_FOLLOW, &value) == RI_OK && value.type == RI_TYPE_GENERICPTR)
        return (RtEntity *)value.u.ptr;
    return nullptr;
}

// Finds the entity a path names: from the root directory, whose name the
// first component must be, or from a base that the first component stands
// for (the tree's own search).
RtEntity *findByPath(RtEntity *base, const void *path) { return RiEntityFindFirst(base, path); }

// The pointer value 1 is a marker that stands for "follow the target", not a text, so it has to be
// ruled out before the conversion reads through it. The conversion serves purely as a test that
// the path is readable; its result is dropped.
bool validPath(const void *path) {
    return path && (uintptr_t)path != 1 && RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
}

// A record holds one lock for as long as its target field is set. Clearing the field together with
// the unlock keeps the two in step, and a second call does nothing.
void dropTarget(RtReferenceRecord *r) {
    if (r->target) RiEntityUnlock(r->target);
    r->target = nullptr;
}

// The path used for searching and the copy handed out by cbGetVariable are separate texts, so each
// is freed by itself. Both fields end as null, which makes a repeated call harmless.
void freePaths(RtReferenceRecord *r) {
    if (r->path) str()->free(r->path);
    if (r->pathCopy) str()->free(r->pathCopy);
    r->path = r->pathCopy = nullptr;
}

void listRemove(RtReferenceRecord *r) {
    // Walking by the address of each link lets the first node be unlinked in the same way as a
    // later one.
    for (RtEntityRef **p = &area().records; *p; p = &(*p)->next)
        if ((RtReferenceRecord *)(*p)->entity == r) {
            RtEntityRef *node = *p;
            *p = node->next;
            // RiReferenceEntityTerminate hands the same destroy function the head of the whole
            // list, so the node is cut from its successors first; otherwise the records behind it
            // could lose their nodes too.
            node->next = nullptr;
            RiEntityRefDestroyBody(node);
            return;
        }
}

// Gives a zeroed record that is already in the list, with no path, target, flags or entity. The
// caller fills in the entity and, on a later failure, gives the record back through recordFree.
// The list reuses entity nodes, so a node's entity pointer is really a record and must be cast
// back before use.
RtReferenceRecord *recordNew() {
    if (!area().pool) return nullptr;
    auto *r = (RtReferenceRecord *)RiFreeListAllocate(area().pool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    RtEntityRef *node = RiEntityRefPrependBody(area().records, (RtEntity *)r);
    if (!node) {
        // A record without a list node would be invisible to holding() and live(), so it is given
        // back here instead of being returned half registered.
        RiFreeListDeallocate(area().pool, r);
        return nullptr;
    }
    area().records = node;
    return r;
}

// Releases what the record owns (both texts and the lock on the target), then takes it off the
// list, and returns the memory last. With that order live() cannot find a record whose memory is
// already back in the pool.
void recordFree(RtReferenceRecord *r) {
    freePaths(r);
    dropTarget(r);
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    listRemove(r);
    if (area().pool) RiFreeListDeallocate(area().pool, r);
}

// The path made afresh from a target (null when it cannot be read).
void recompute(RtReferenceRecord *r, RtEntity *target) {
    // Called with a null target, this leaves the record without a path and clears the relative
    // flag. The copy last handed out by cbGetVariable is left alone.
    if (r->path) str()->free(r->path);
    r->path = smEntityGone(target) ? nullptr : pathText(target);
    // The relative flag records that target and reference share a root, which makes resolve()
    // search from that root instead of from a null base.
    if (!smEntityGone(target) && rootOf(target) == rootOf(r->entity)) r->flags |= RI_REF_RELATIVE;
    else r->flags &= ~RI_REF_RELATIVE;
    smEntityMarkModified(r->entity);
}

// The live records whose target is the entity (a snapshot: the walks send
// messages whose handlers may change the list).
std::vector<RtReferenceRecord *> holding(RtEntity *target) {
    // The pointers in the snapshot may go stale once a message has been sent, so the walks test
    // each with live() before touching it.
    std::vector<RtReferenceRecord *> out;
    for (RtEntityRef *n = area().records; n; n = n->next) {
        auto *r = (RtReferenceRecord *)n->entity;
        if (r->target == target) out.push_back(r);
    }
    return out;
}

// Compares addresses only and never reads through r, so it may be called with a pointer to a
// record that has been freed.
bool live(RtReferenceRecord *r) {
    for (RtEntityRef *n = area().records; n; n = n->next)
        if ((RtReferenceRecord *)n->entity == r) return true;
    return false;
}

// The display name of a reference for messages: a copy, "<unknown>" when none.
void *displayName(RtEntity *e) {
    const void *text = smEntityGone(e) ? nullptr : smEntityNameText(e);
    // The fallback literal is duplicated as well, so that send() can free the result without
    // knowing where it came from.
    return str()->duplicate(text ? text : str()->literal("<unknown>"));
}

void send(RtInt32 message, RtReferenceRecord *r, const void *name, RtEntity *other, RtInt32 argument) {
    // Both names are private copies made before the message goes out, so a handler that renames or
    // destroys an entity cannot pull them away. Nothing reads r after the send, since a handler
    // may have freed the record.
    void *refName = displayName(r->entity);
    void *otherName = name ? str()->duplicate(name) : nullptr;
    RiSessionSendMessage(nullptr, 1, message, nullptr, refName, (void *)r->entity,
                         otherName ? otherName : RiGStringStandard(6), (void *)other, (int)argument);
    if (refName) str()->free(refName);
    if (otherName) str()->free(otherName);
}

// The chain walk: every reference to a reference that was told is told in
// turn with message 122; the in-progress mark stops cycles.
RtStatus chainNotify(RtEntity *reference, const void *name, RtEntity *first, RtInt32 reason) {
    RtStatus status = RI_OK;
    for (RtReferenceRecord *r : holding(reference)) {
        if (!live(r) || (r->flags & RI_REF_NOTIFYING)) continue;
        send(122, r, name, first, reason);
        // A record locks its target, so a reference entity that is not locked is nobody's target
        // and the walk need not go deeper.
        if (RiEntityIsLocked(r->entity)) {
            // With A and B referring to each other, a walk from A tells B and marks it, then tells
            // A and marks it, then finds B marked and stops, so each is told once.
            r->flags |= RI_REF_NOTIFYING;
            status |= chainNotify(r->entity, name, first, reason);
            // The handlers run inside the recursion may have destroyed the record, so the mark is
            // cleared only while it is still in the list.
            if (live(r)) r->flags &= ~RI_REF_NOTIFYING;
        }
    }
    return status;
}

// ---- Class callbacks ----------------------------------------------------------------------

RtEntity *resolve(RtReferenceRecord *r) {
    // Returns the held target when there is one, else searches by path and locks what it finds.
    // With the resolve-afresh flag set, the held target is let go and searched for again on each
    // call.
    if (r->target) {
        if (!(r->flags & RI_REF_RESOLVE_AFRESH) && !smEntityGone(r->target)) return r->target;
        dropTarget(r);
    }
    if (!r->path) return nullptr;
    RtEntity *root = rootOf(r->entity);
    RtEntity *found = nullptr;
    if (r->flags & RI_REF_RELATIVE) {
        found = smEntityGone(root) ? nullptr : findByPath(root, r->path);
    } else {
        // A path not known to be relative is tried from a null base first and then from the
        // reference's own root. A hit on the second try sets the relative flag, so later searches
        // go straight to that root.
        found = findByPath(nullptr, r->path);
        if (!found && !smEntityGone(root)) {
            found = findByPath(root, r->path);
            if (found) r->flags |= RI_REF_RELATIVE;
        }
    }
    if (smEntityGone(found)) return nullptr;
    // Records read from data older than version 8 carry this flag. Their path is rewritten from
    // the first entity it leads to, and the flag is cleared so that this happens once.
    if (r->flags & RI_REF_RECOMPUTE) {
        recompute(r, found);
        r->flags &= ~RI_REF_RECOMPUTE;
    }
    // The target is stored only after the lock succeeds, so dropTarget() never gives back a lock
    // that was not taken. After a failure nothing is held, and the next call searches again.
    if (RiEntityLock(found) != RI_OK) return nullptr;
    r->target = found;
    return found;
}

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32) {
    // The instance is null when RiReferenceEntityCreate tears down a half-made entity; it then
    // frees the record itself.
    if (instance) recordFree((RtReferenceRecord *)instance);
    return RI_OK;
}

RtEntity *cbResolve(RtEntity *, void *instance) {
    return instance ? resolve((RtReferenceRecord *)instance) : nullptr;
}

bool typeIs(const RtData *value, RtType type, RtNat32 id) {
    if (value->type == type) return true;
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)value->type,
            (unsigned)type, (unsigned)id);
    return false;
}

RtStatus cbSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RtReferenceRecord *)instance;
    // An id with this bit set is accepted without changing anything, even when the variable is not
    // one of the three below.
    if (id & 0x10000u) return RI_OK;
    // Clears bits 16 to 19, so 0x80008 and 8 name the same variable.
    const RtNat32 base = id & ~0xF0000u;
    if (base != RI_REFERENCE_VAR_PATH && base != RI_REFERENCE_VAR_TARGET && base != RI_REFERENCE_VAR_FLAGS)
        return 2;
    if (!r || !value) return BAD;
    switch (base) {
    case RI_REFERENCE_VAR_PATH: {
        if (!typeIs(value, RI_TYPE_STRING, id)) return BAD;
        // The marker value 1 turns on path following and leaves the present path and target as
        // they are.
        if ((uintptr_t)value->u.str == 1) {
            r->flags |= RI_REF_FOLLOW_PATH;
            return RI_OK;
        }
        if (!validPath(value->u.str)) return BAD;
        // The new text is made before the old ones are freed. A failure thus keeps the record
        // intact, and the value passed in may even be the record's own handed-out copy.
        void *path = str()->duplicate(value->u.str);
        if (!path) return RI_ERR_NO_MEMORY;
        freePaths(r);
        r->path = path;
        r->flags &= ~(RI_REF_RELATIVE | RI_REF_RECOMPUTE);
        // The old target no longer matches the path. Dropping it makes the next resolve() search
        // by the new one.
        dropTarget(r);
        return RI_OK;
    }
    case RI_REFERENCE_VAR_TARGET: {
        if (!typeIs(value, RI_TYPE_GENERICPTR, id)) return BAD;
        auto *target = (RtEntity *)value->u.ptr;
        if (smEntityGone(target)) return BAD;
        // Setting the same target again returns early, so the record keeps a single lock on it.
        if (target == r->target) return RI_OK;
        void *path = pathText(target);
        if (!path) return BAD;
        // The path and the lock are both obtained before anything old is released, so each failure
        // up to here leaves the record as it was.
        if (RiEntityLock(target) != RI_OK) {
            str()->free(path);
            return BAD;
        }
        dropTarget(r);
        freePaths(r);
        r->target = target;
        r->path = path;
        r->flags &= ~(RI_REF_RELATIVE | RI_REF_RECOMPUTE);
        return RI_OK;
    }
    default:
        if (!typeIs(value, RI_TYPE_BITFIELD, id)) return BAD;
        r->flags = value->u.n32;
        return RI_OK;
    }
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RtReferenceRecord *)instance;
    const RtNat32 base = id & ~0xF0000u;
    if (base != RI_REFERENCE_VAR_PATH && base != RI_REFERENCE_VAR_TARGET && base != RI_REFERENCE_VAR_FLAGS)
        return 2;
    if (!r || !value) return BAD;
    // Resolving first can change what is read: it may lock a target, rewrite an old path or set
    // the relative flag. A reference that does not resolve still answers, with a null target.
    resolve(r);
    switch (base) {
    case RI_REFERENCE_VAR_PATH:
        // The text handed out belongs to the record. It lasts until the path is next read, or
        // until a new path or target is set or the record is freed.
        if (r->pathCopy) str()->free(r->pathCopy);
        r->pathCopy = r->path ? str()->duplicate(r->path) : nullptr;
        value->type = RI_TYPE_STRING;
        value->u.str = (char *)r->pathCopy;
        return RI_OK;
    case RI_REFERENCE_VAR_TARGET:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->target;
        return RI_OK;
    default:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = r->flags;
        return RI_OK;
    }
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (RtReferenceRecord *)instance;
    if (!r || !stream) return BAD;
    if (!RiEntityIOVersionCheck(1, 0)) return BAD;
    RtStatus status = RI_OK;
    // The flags came with version 3, and cbRead tests the same number; the two conditions must
    // agree or the path would be read from the wrong place. The two in-progress marks are masked
    // out because they mean something only during a running walk.
    if (RiEntityIOVersionCheck(3, 0)) {
        RtNat32 flags = r->flags & ~(RI_REF_NOTIFYING | RI_REF_MARKING);
        status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    }
    return status | RiGStringWrite(r->path, stream);
}

RtStatus cbRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    if (!instance) return BAD;
    *instance = nullptr;
    if (!stream) return BAD;
    RtReferenceRecord *r = recordNew();
    if (!r) return RI_ERR_NO_MEMORY;
    r->entity = entity;
    const RtNat32 version = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE);
    RtStatus status = RI_OK;
    // Version 2 data holds just the path, so the flags stay 0 and gain the recompute flag below.
    // Version 5 data holds both and gains it too; from version 8 on the flags are taken as stored,
    // apart from the in-progress marks.
    if (version >= 3) status = RiDataObjectRead(RI_DOT_NAT32, &r->flags, stream);
    if (!(status & RI_FAILED_BIT)) status = RiGStringRead(stream, &r->path);
    if (status & RI_FAILED_BIT) {
        // The record is already in the list and may own a path, so it is undone through recordFree
        // and not merely dropped.
        recordFree(r);
        return status;
    }
    r->flags &= ~(RI_REF_NOTIFYING | RI_REF_MARKING);
    if (version < 8) r->flags |= RI_REF_RECOMPUTE;
    *instance = r;
    return status;
}

// Archive form ("ReferenceEntity"): the flags and the path (UTF-8). A
// reference without a path is written with an empty one, so that it reads
// back (both attributes are required) and is again without a path.
constexpr RtNat32 REFERENCE_TAG = 0x170023u;
constexpr RtStatus ARCHIVE_FAILED = 2;

// Attribute 1 is the flags and attribute 2 the path. archiveEnd reads them by these numbers, and
// registerArchiveType declares them under the same ones.
RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (RtReferenceRecord *)object;
    if (!r || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->flags & ~(RI_REF_NOTIFYING | RI_REF_MARKING);
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    status |= RiGStringElementSet(r->path ? r->path : str()->literal(""), table, 2);
    if (RI_STATUS_FAILED(status)) return status;
    return RiSMAElementWriteAttributes(writer, REFERENCE_TAG, table);
}

RtStatus archiveEnd(RtArchiveElement *element, RtStatus) {
    const RtData *flags = RiSMAElementGetAttribute(element, 1, 1);
    const RtData *path = RiSMAElementGetAttribute(element, 2, 1);
    if (!flags || !path || (flags->type != RI_TYPE_BITFIELD && flags->type != RI_TYPE_NAT32)) {
        smTrace("ReferenceEntity: flags or path missing\n");
        return ARCHIVE_FAILED;
    }
    RtReferenceRecord *r = recordNew();
    if (!r) return RI_ERR_NO_MEMORY;
    r->entity = RiEntityReadHandleCurrent();
    r->flags = flags->u.n32 & ~(RI_REF_NOTIFYING | RI_REF_MARKING);
    RtStatus status = RiGStringElementGet(element, 2, &r->path);
    // The empty text that archiveWrite stores for a missing path is turned back into null, because
    // resolve() tells a reference without a path by the null pointer.
    if (status == RI_OK && r->path && str()->isEmpty(r->path)) {
        str()->free(r->path);
        r->path = nullptr;
    }
    if (status == RI_OK) status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The element has not accepted the record at this point, so it is still owned here. A
        // status that is neither RI_OK nor a failure is reported as the general archive failure.
        recordFree(r);
        return RI_STATUS_FAILED(status) ? status : ARCHIVE_FAILED;
    }
    return RI_OK;
}

// A record that nobody took from the read is destroyed.
void archiveRelease(RtArchiveValue *value) {
    auto *r = (RtReferenceRecord *)value->value;
    // The slot is cleared before the record is freed, so a second release finds nothing to do.
    value->value = nullptr;
    if (r) recordFree(r);
}

RtStatus registerArchiveType() {
    if (RiSMAObjectTypeFind(REFERENCE_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(REFERENCE_TAG, "ReferenceEntity", nullptr, archiveEnd, archiveWrite,
                                            archiveRelease, nullptr, smKeptElementSlot<RtReferenceRecord>, nullptr);
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "ref_flags", RI_TYPE_BITFIELD) != RI_OK ||
        RiSMAObjectTypeAddAttribute(t, 2, "ref_path", RI_TYPE_STRING) != RI_OK)
        return ARCHIVE_FAILED;
    return RI_OK;
}

RtStatus cbDebug(void *instance, RtNat32) {
    auto *r = (RtReferenceRecord *)instance;
    const std::string path = r ? utf8(r->path) : std::string();
    smTrace(" -> %s", path.c_str());
    return RI_OK;
}

} // namespace

extern "C" {

// Makes a reference from a target or from a path. With a target, the path argument is ignored, the
// path is read from the target, and a missing name is taken from it. Without one, the path must be
// valid and the target is looked up later by resolve(). The value 1 for name or path counts as
// absent and turns on path following.
RtEntity *RiReferenceEntityCreate(const void *name, const void *path, RtEntity *target) {
    if (!area().referenceClass) return nullptr;
    bool follow = false;
    if ((uintptr_t)name == 1) {
        follow = true;
        name = nullptr;
    }
    if ((uintptr_t)path == 1) {
        follow = true;
        path = nullptr;
    }
    void *ownedName = nullptr;
    void *ownedPath = nullptr;
    if (target) {
        if (smEntityGone(target)) return nullptr;
        if (!name) name = ownedName = nameText(target);
        ownedPath = pathText(target);
        if (!ownedPath) {
            if (ownedName) str()->free(ownedName);
            return nullptr;
        }
    } else {
        if (!validPath(path)) return nullptr;
        ownedPath = str()->duplicate(path);
        if (!ownedPath) return nullptr;
    }
    RtReferenceRecord *r = recordNew();
    RtEntity *e = r ? RiEntityCreateBody(name, area().referenceClass, r) : nullptr;
    if (ownedName) str()->free(ownedName);
    // The lock is tried only once the entity exists, and it is the last step that can fail, so the
    // clean-up below never has a lock to give back.
    if (!e || (target && RiEntityLock(target) != RI_OK)) {
        if (e) {
            // Detaching the record first keeps cbDestroy from freeing it, as recordFree below does
            // that. The path has not been handed to the record yet and is freed separately.
            e->body->instance = nullptr;
            smEntityDestroy(e, 0x40000001u);
        }
        if (r) recordFree(r);
        str()->free(ownedPath);
        return nullptr;
    }
    r->entity = e;
    r->path = ownedPath;
    if (follow) r->flags |= RI_REF_FOLLOW_PATH;
    r->target = target;
    return e;
}

// Tells the references that hold the entity with message 115, then those further along the chain
// with message 122. When no record was processed the result is BAD rather than RI_OK.
RtStatus RiReferencesNotifyTarget(RtEntity *entity, const void *name, RtInt32 reason) {
    if (!entity || !area().pool) return BAD;
    RtStatus status = RI_OK;
    bool matched = false;
    for (RtReferenceRecord *r : holding(entity)) {
        if (!live(r) || (r->flags & RI_REF_NOTIFYING)) continue;
        matched = true;
        if (reason == 102) {
            // The target is going: its lock goes with it.
            if (!smEntityGone(r->target)) RiEntityUnlock(r->target);
            r->target = nullptr;
            smEntityMarkModified(r->entity);
            // A following reference loses its path along with the target. One that does not follow
            // keeps the path, so a later entity at the same place can be found by it.
            if (r->flags & RI_REF_FOLLOW_PATH) recompute(r, nullptr);
        } else if (r->flags & RI_REF_FOLLOW_PATH) {
            // A following reference stays attached to its target and takes over the new path, so
            // no message is sent for it.
            recompute(r, r->target);
            continue;
        } else {
            // A reference that does not follow keeps its old path and lets the target go; the next
            // resolve() searches for whatever is at that path then.
            dropTarget(r);
            smEntityMarkModified(r->entity);
        }
        send(115, r, name, entity, reason);
        if (live(r) && RiEntityIsLocked(r->entity)) {
            r->flags |= RI_REF_NOTIFYING;
            status |= chainNotify(r->entity, name, entity, reason);
            if (live(r)) r->flags &= ~RI_REF_NOTIFYING;
        }
    }
    return matched ? status : BAD;
}

RtStatus RiReferencesNotifyChange(RtEntity *entity, RtEntity *other, const void *name, RtInt32 argument) {
    if (!entity || !area().pool) return BAD;
    RtStatus status = RI_OK;
    for (RtReferenceRecord *r : holding(entity)) {
        // The in-progress mark stops a cycle of references.
        if (!live(r) || (r->flags & RI_REF_NOTIFYING)) continue;
        // The mark is set before the message, so a handler that starts this walk again for the
        // same entity passes over the record.
        r->flags |= RI_REF_NOTIFYING;
        send(122, r, name, other, argument);
        if (live(r) && RiEntityIsLocked(r->entity))
            status |= RiReferencesNotifyChange(r->entity, other, name, argument);
        if (live(r)) r->flags &= ~RI_REF_NOTIFYING;
    }
    return status;
}

RtStatus RiReferencesMarkModified(RtEntity *entity) {
    if (!entity || !area().pool) return BAD;
    RtStatus status = RI_OK;
    for (RtReferenceRecord *r : holding(entity)) {
        if (!live(r) || (r->flags & RI_REF_MARKING)) continue;
        // Marking has its own flag, apart from the notifying one, so it still reaches a record
        // when a message handler asks for it in the middle of a notification.
        r->flags |= RI_REF_MARKING;
        smEntityMarkModified(r->entity);
        if (RiEntityIsLocked(r->entity)) status |= RiReferencesMarkModified(r->entity);
        if (live(r)) r->flags &= ~RI_REF_MARKING;
    }
    return status;
}

// The parameter hides the area() function, so it is the record passed in that is filled, whatever
// smState holds. A pool that is already set means the module was started, and the call is refused.
RtStatus RiReferenceEntityInitialise(RtSmReferenceState *area) {
    if (!area || area->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("reference", 2, 0x170023,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_RESOLVE, (RtFunc)cbResolve},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170018u, sizeof(RtReferenceRecord), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    area->pool = p;
    area->referenceClass = c;
    area->records = nullptr;
    // The letters match the order in which send() passes its values: reference name, reference
    // entity, other name, other entity, number. Both messages go through send(), so their
    // signatures must stay alike.
    RiSesmanMessageSignatureSet(115, "spspd");
    RiSesmanMessageSignatureSet(122, "spspd");
    return registerArchiveType();
}

RtStatus RiReferenceEntityPurge(RtSmReferenceState *area) {
    if (!area || !area->pool) return BAD;
    RiFreeListPurge(area->pool);
    return RI_OK;
}

RtStatus RiReferenceEntityTerminate(RtSmReferenceState *area) {
    if (!area || !area->pool) return BAD;
    // The whole list of nodes goes in one call, and the cleared head lets later walks over the
    // records find nothing.
    RiEntityRefDestroyBody(area->records);
    area->records = nullptr;
    return RI_OK;
}

} // extern "C"
