// Entity variables: the set and get bodies with their dispatch to the
// generic variables (ids below 64 of type 0) or the class's variable
// callbacks, the call flags (check only, owner privilege, journal, no
// follow), the access checks with message 100 on a refusal, the making
// private of copy-on-write placeholders, and the modified marking that
// follows every change.

#include <string.h>

#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smdirs.h"
#include "risesman/scene/smarch.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smcopy.h"

namespace {

// The two mask constants FLAG_VALUE_BITS and FLAG_KEPT_BITS below are exact complements: they
// share no bit and together cover all 32. A bit moved from one must therefore go to the other, or
// a plain write of the flag word would drop it or merge old and new values.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 MARK_ONLY = RI_ENTITY_FLAG_MARK;
constexpr RtNat32 FLAG_ADD = 0x40000000u;
constexpr RtNat32 FLAG_CLEAR = 0x80000000u;
// Bits a caller's value may replace or clear in the flag word. In the plain write of setFlags, a
// value of 0x3 over a word of 0x00010008 gives 0x00010003: bit 0x8 is replaced, while 0x00010000
// is among the kept bits and survives.
constexpr RtNat32 FLAG_VALUE_BITS = 0xCF021BFFu;
constexpr RtNat32 FLAG_KEPT_BITS = 0x30FDE400u;

// Null for an entity that is gone, so referenceLike, setter and getter can be asked about any
// entity without a check of their own. classTarget dereferences the answer directly and so needs a
// live entity.
RtEntityClass *classOf(const RtEntity *e) { return smEntityGone(e) ? nullptr : e->body->entityClass; }

// An entity counts as reference-like when its class has a resolve callback, whatever its type
// number is.
bool referenceLike(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c && c->callbacks[RI_ENTITY_CB_RESOLVE];
}

RtEntitySetVariableFunc setter(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c ? (RtEntitySetVariableFunc)c->callbacks[RI_ENTITY_CB_SET_VARIABLE] : nullptr;
}

RtEntityGetVariableFunc getter(const RtEntity *e) {
    RtEntityClass *c = classOf(e);
    return c ? (RtEntityGetVariableFunc)c->callbacks[RI_ENTITY_CB_GET_VARIABLE] : nullptr;
}

// Each letter string must match the arguments passed after the fourth parameter of RiSesmanNotify,
// in order. Message 114 takes an unsigned, a string and a pointer, which is why its senders cast
// the variable id to unsigned.
void signatures() {
    RiSesmanMessageSignatureSet(100, "dsp");
    RiSesmanMessageSignatureSet(111, "sps");
    RiSesmanMessageSignatureSet(114, "usp");
}

// The kind is the access right that was missing and becomes the first argument of message 100.
// Callers return the result directly, so a refusal both notifies and ends the call with
// RI_ERR_ACCESS.
RtStatus refuse(RtEntity *e, RtInt32 kind) {
    signatures();
    RiSesmanNotify(nullptr, 0, 100, nullptr, kind, smEntityNameText(e), (void *)e);
    return RI_ERR_ACCESS;
}

RtStatus partlyDestroyed(RtEntity *e, const char *function) {
    signatures();
    RiSesmanNotify(nullptr, 0, 111, nullptr, smEntityNameText(e), (void *)e, RiGStringFromSystem(function));
    return BAD;
}

// Only the check and owner bits of the id reach the access check; the variable number itself plays
// no part. The answer is a mask of rights, so it is reduced to the one asked for.
bool granted(RtEntity *e, RtNat32 right, RtNat32 id) {
    return (RiEntityAccessCheck(e, right, id & (RI_VARIABLE_CHECK | RI_VARIABLE_OWNER)) & right) != 0;
}

// The entity of a call that names none: the current entity of the class of
// the id's type.
RtEntity *currentOf(RtNat32 id) {
    // The type sits in the bits from 20 upward: an id of 0x01900005 gives 0x19, type 25. An
    // unknown type, or a class without a current callback, yields null, which the callers turn
    // into a bad argument.
    RtEntityClass *c = RiEntityClassFromType(id >> 20);
    auto current = c ? (RtEntityCurrentFunc)c->callbacks[RI_ENTITY_CB_CURRENT] : nullptr;
    return current ? current() : nullptr;
}

// Bits 14 to 19 are left out of the number, so flags carried there do not change the outcome. For
// example 0x8005 gives 5 and is generic, while 0x8045 gives 0x45, which is 69, and goes to the
// class callbacks.
bool isGeneric(RtNat32 id) { return id < 0x100000u && (id & 0x3FFFu) < 64; }

// The entity whose class answers a class variable: itself, or the target of
// a reference-like entity; null when the types do not agree.
RtEntity *classTarget(RtEntity *e, RtNat32 id) {
    // The entity's own type is tried before any resolution, so a variable of the reference class
    // itself is answered by the reference and not by its target.
    const RtNat32 type = id >> 20;
    if (type == classOf(e)->type) return e;
    if (!(id & RI_VARIABLE_NO_FOLLOW) && referenceLike(e)) {
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return nullptr;
    }
    // Type 0 names no class and is accepted by whichever class was reached. With the no-follow
    // flag the type is compared with that of the reference itself, so a variable of the target's
    // class is then rejected.
    if (type && classOf(e)->type != type) return nullptr;
    return e;
}

// Runs an update pass with no flags, so only entities that need it do any work. The pass calls
// class callbacks that may destroy the entity, hence callers test smEntityGone again before they
// touch the body.
void bringUpToDate(RtEntity *e) {
    RiEntityUpdateBody(e, 0, nullptr);
}

// The walk starts at the entity itself, so a read-only archive root counts as inside its own
// archive.
bool insideReadOnlyArchive(RtEntity *e) {
    for (RtEntity *a = e; !smEntityGone(a); a = a->parent)
        if (smAccessArchiveRootFlags(a) & 0x1u) return true;
    return false;
}

// Reads the parent without testing the entity first, so it must be called with a live one. An
// entity without a live parent is its own top.
RtEntity *topOf(RtEntity *e) {
    while (!smEntityGone(e->parent)) e = e->parent;
    return e;
}

// The whole value is cleared first, here and in the two helpers below, so that no bytes of an
// earlier value remain in the parts of the union that are not written.
void setPointer(RtData *d, const void *p) {
    memset(d, 0, sizeof *d);
    d->type = RI_TYPE_GENERICPTR;
    d->u.ptr = (void *)p;
}

void setNat(RtData *d, RtType type, RtNat32 n) {
    memset(d, 0, sizeof *d);
    d->type = type;
    d->u.n32 = n;
}

// The value receives its own duplicate, so a later rename does not pull the text from under it. A
// null text is a valid result, a string value with a null pointer; only a failed duplication is
// reported as out of memory.
RtStatus setText(RtData *d, const void *text) {
    memset(d, 0, sizeof *d);
    d->type = RI_TYPE_STRING;
    d->u.str = text ? (char *)RiGStringCurrent()->duplicate(text) : nullptr;
    return text && !d->u.str ? RI_ERR_NO_MEMORY : RI_OK;
}

// The bounds of the class as one point each; the centre their mean.
RtStatus bounds(RtEntity *e, RtDouble first[3], RtDouble second[3], RtDouble centre[3]) {
    RtData a{}, b{};
    // Reading through the public get body rather than the callback brings in reference following,
    // the read right and the update pass. A refusal there comes back unchanged as the status of
    // the bounds.
    RtStatus status = RiEntityGetVariableBody(e, RI_VAR_BOUNDS_FIRST, &a);
    if (status & RI_FAILED_BIT) return status;
    status = RiEntityGetVariableBody(e, RI_VAR_BOUNDS_SECOND, &b);
    if (status & RI_FAILED_BIT) return status;
    if (a.type != RI_TYPE_DOUBLEPOINT || b.type != RI_TYPE_DOUBLEPOINT) return BAD;
    for (int i = 0; i < 3; ++i) {
        // Each output may be null, and the centre is computed from the values just read and not
        // from the outputs, so a caller can ask for the centre alone.
        if (first) first[i] = a.u.dv[i];
        if (second) second[i] = b.u.dv[i];
        if (centre) centre[i] = (a.u.dv[i] + b.u.dv[i]) / 2.0;
    }
    return RI_OK;
}

// ---- Generic getter -----------------------------------------------------------------

RtStatus genericGet(RtEntity *e, RtNat32 id, RtData *d) {
    const bool check = id & RI_VARIABLE_CHECK;
    const RtNat32 v = id & ~RI_VARIABLE_CALL_FLAGS;
    // The first switch only separates known ids from unknown ones, so that a check-only call can
    // be answered before anything is read or updated. A new generic variable has to be listed here
    // as well as in one of the switches below, or it is rejected as a bad argument.
    switch (v) {
    case RI_VAR_PARENT: case RI_VAR_RESOLVE_STEP: case RI_VAR_INSTANCE: case RI_VAR_RESOLVED: case RI_VAR_STAMP:
    case RI_VAR_NAME: case RI_VAR_STATE: case RI_VAR_NAME_ID: case RI_VAR_ARCHIVE_ROOT: case RI_VAR_PATH:
    case RI_VAR_ACCESS: case RI_VAR_HANDLES: case RI_VAR_LOCKS: case RI_VAR_CLASS: case RI_VAR_TYPE:
    case RI_VAR_CLASS_NAME: case RI_VAR_CLASS_ICON: case RI_VAR_ICON: case RI_VAR_CHILD_MASK: case RI_VAR_TOP:
    case RI_VAR_ARCHIVE_FLAGS: case RI_VAR_FLAGS: case RI_VAR_ID: case RI_VAR_OWNER_USER: case RI_VAR_OWNER_GROUP:
        break;
    // The centre is the one variable whose check does real work: the entity has one only if its
    // class delivers both bounds as double points.
    case RI_VAR_CENTRE: {
        RtDouble centre[3];
        const RtStatus status = bounds(e, nullptr, nullptr, centre);
        if (status & RI_FAILED_BIT) return status;
        if (check) return RI_OK;
        memset(d, 0, sizeof *d);
        d->type = RI_TYPE_DOUBLEPOINT;
        memcpy(d->u.dv, centre, sizeof centre);
        return RI_OK;
    }
    default: return BAD;
    }
    // The check is answered before the value pointer is tested, so a check-only call may pass
    // null.
    if (check) return RI_OK;
    if (!d) return BAD;
    switch (v) {
    case RI_VAR_PARENT: setPointer(d, e->parent); return RI_OK;
    // A single resolution step, in contrast to RI_VAR_RESOLVED, which follows the references to
    // the end. An entity that is not reference-like answers with itself.
    case RI_VAR_RESOLVE_STEP: {
        if (!referenceLike(e)) {
            setPointer(d, e);
            return RI_OK;
        }
        if (RiEntityIsPartlyDestroyed(e)) return partlyDestroyed(e, "RiEntityGetVariable()");
        setPointer(d, RiEntityResolve(nullptr, e, 0, nullptr));
        return RI_OK;
    }
    case RI_VAR_INSTANCE:
        if (RiEntityIsPartlyDestroyed(e)) return partlyDestroyed(e, "RiEntityGetVariable()");
        // The instance is handed out only after an update. The update may destroy the entity, so
        // the body is read after a second test.
        bringUpToDate(e);
        if (smEntityGone(e)) return BAD;
        setPointer(d, e->body->instance);
        return RI_OK;
    case RI_VAR_RESOLVED: {
        RtEntity *r = RiEntityResolveFull(e);
        if (smEntityGone(r)) return BAD;
        setPointer(d, r);
        return RI_OK;
    }
    case RI_VAR_STAMP: {
        // The entity's own stamp is the starting value. For a followed reference its address is
        // passed to the resolution, which may replace it.
        RtNat32 stamp = e->body->updateStamp;
        if (!(id & RI_VARIABLE_NO_FOLLOW) && referenceLike(e)) RiEntityResolve(nullptr, e, 1, &stamp);
        setNat(d, RI_TYPE_NAT32, stamp);
        return RI_OK;
    }
    case RI_VAR_NAME: return setText(d, RiEntityNameText(e));
    // The 32-bit state travels widened to a pointer value, which is also the type the setter
    // demands.
    case RI_VAR_STATE: setPointer(d, (void *)(uintptr_t)e->state); return RI_OK;
    case RI_VAR_NAME_ID: {
        const void *catalogue = nullptr, *rest = nullptr;
        const RtInt32 n = e->name ? RiMessageNameIdParse(e->name, &catalogue, &rest) : 0;
        // An id is reported only when the name is nothing but a positive name id. A plain text
        // name, an id with trailing text or a missing name all give 0, which is also what the
        // setter takes as the request for plain text.
        setNat(d, RI_TYPE_NAT32, (catalogue && !rest && n > 0) ? (RtNat32)n : 0u);
        return RI_OK;
    }
    default: break;
    }
    // The rest apply to the entity after resolution unless told otherwise.
    if (!(id & RI_VARIABLE_NO_FOLLOW)) {
        // From here on e may be another entity than the one passed in, so class, flags, owner and
        // path below are those of the resolved target.
        e = RiEntityResolveFull(e);
        if (smEntityGone(e)) return BAD;
    }
    RtEntityClass *c = classOf(e);
    switch (v) {
    case RI_VAR_ARCHIVE_ROOT: {
        RtEntity *root = RiEntityGetArchiveRoot(e, 0);
        // The archive root call can return the marker address 1 instead of an entity. It must not
        // leave this function as a pointer that a caller might dereference.
        setPointer(d, root == (RtEntity *)1 ? nullptr : root);
        return RI_OK;
    }
    case RI_VAR_PATH: return setText(d, RiEntityPathText(e));
    case RI_VAR_ACCESS:
        setNat(d, RI_TYPE_BITFIELD, RiEntityAccessCheck(e, 31, RI_VARIABLE_CHECK | (id & RI_VARIABLE_OWNER)));
        return RI_OK;
    case RI_VAR_HANDLES: {
        RtNat32 n = 0;
        // The count is taken by walking the handle list, so its cost grows with the number of
        // handles.
        for (RtEntityRef *r = e->body->handles; r; r = r->next) ++n;
        setNat(d, RI_TYPE_NAT32, n);
        return RI_OK;
    }
    case RI_VAR_LOCKS: setNat(d, RI_TYPE_NAT32, e->body->lockCount); return RI_OK;
    // Only classes with a type above 24 hand out their pointer; for the others the answer is null
    // although the call succeeds.
    case RI_VAR_CLASS: setPointer(d, c->type > 24 ? c : nullptr); return RI_OK;
    case RI_VAR_TYPE: setNat(d, RI_TYPE_NAT32, c->type); return RI_OK;
    case RI_VAR_CLASS_NAME: return setText(d, c->name);
    case RI_VAR_CLASS_ICON: setPointer(d, c->icon); return RI_OK;
    case RI_VAR_ICON: {
        if (RtEntityGetVariableFunc get = getter(e)) {
            // The entity's own icon has priority. If the getter fails or answers with a null or
            // differently typed value, the class icon below is used. The update can destroy the
            // entity, which is why it is tested both before the getter and again after this block.
            RtData icon{};
            bringUpToDate(e);
            if (!smEntityGone(e) && get(e, e->body->instance, RI_VAR_CLASS_ENTITY_ICON, &icon) == RI_OK &&
                icon.type == RI_TYPE_GENERICPTR && icon.u.ptr) {
                setPointer(d, icon.u.ptr);
                return RI_OK;
            }
        }
        if (smEntityGone(e)) return BAD;
        setPointer(d, c->icon);
        return RI_OK;
    }
    case RI_VAR_CHILD_MASK: {
        if (RtEntityGetVariableFunc get = getter(e)) {
            RtData mask{};
            // An answer of 2 from the getter means that it leaves the mask to the class, whose
            // childMask is then used.
            if (get(e, e->body->instance, RI_VAR_CHILD_MASK, &mask) != 2) {
                *d = mask;
                return RI_OK;
            }
        }
        setPointer(d, (void *)c->childMask);
        return RI_OK;
    }
    case RI_VAR_TOP: setPointer(d, topOf(e)); return RI_OK;
    case RI_VAR_ARCHIVE_FLAGS:
        setNat(d, RI_TYPE_BITFIELD, RiArchiveRootGetFlags(topOf(e)));
        return RI_OK;
    case RI_VAR_FLAGS: setNat(d, RI_TYPE_BITFIELD, e->body->flags); return RI_OK;
    case RI_VAR_ID: setNat(d, RI_TYPE_NAT32, e->body->id); return RI_OK;
    case RI_VAR_OWNER_USER: setNat(d, RI_TYPE_NAT32, e->body->owner & RI_USER_ID_MAX); return RI_OK;
    case RI_VAR_OWNER_GROUP: setNat(d, RI_TYPE_NAT32, e->body->owner >> 22); return RI_OK;
    default: return BAD;
    }
}

// ---- Generic setter -----------------------------------------------------------------

bool typed(const RtData *d, RtType type) { return d && d->type == type; }

// Sets the name: a name id of 0 turns a name id into its text; a name id
// whose text is the value stays; otherwise a rename under the parent.
RtStatus setName(RtEntity *e, const void *n) {
    // Both names are first parsed as name ids, because the outcome depends on the form of the old
    // name as well as the new one. The entity's right to be changed has already been tested by
    // genericSet.
    const RtGStringFunctions *s = RiGStringCurrent();
    const void *catalogue = nullptr, *rest = nullptr;
    const RtInt32 given = RiMessageNameIdParse(n, &catalogue, &rest);
    const bool bareZero = given == 0 && catalogue == RI_CATALOGUE_MAIN && !rest;
    // The pointers are reset because the second parse is skipped for an entity without a name;
    // leftovers from the first parse would make that entity look as if it had a name id.
    catalogue = rest = nullptr;
    const RtInt32 current = e->name ? RiMessageNameIdParse(e->name, &catalogue, &rest) : 0;
    const bool currentIsId = catalogue != nullptr;
    const bool currentHasRest = rest != nullptr;
    // A catalogue name parsed from a name id lives in a shared buffer.
    void *from = currentIsId && catalogue != RI_CATALOGUE_MAIN ? s->duplicate(catalogue) : nullptr;
    RtStatus status = RI_OK;
    if (bareZero) {
        if (currentIsId) {
            // The text is duplicated before the old name is freed, so running out of memory leaves
            // the entity with its old name. A name that is already plain text needs no change and
            // the call succeeds.
            void *text = s->duplicate(RiEntityNameText(e));
            if (text) {
                s->free(e->name);
                e->name = text;
            } else {
                status = RI_ERR_NO_MEMORY;
            }
        }
    } else if (currentIsId && s->equal(RiEntityNameText(e), n)) {
        // The text asked for is what the entity already shows, so the name id is kept and not
        // replaced by its text. Only trailing text after the id is dropped, by a rename to the
        // bare id.
        if (currentHasRest) {
            // The bare name id, without its trailing text.
            void *buffer = s->allocate(RI_MESSAGE_NAME_ID_SIZE);
            // The copy of the catalogue name is used here because building the new id must not
            // depend on the shared parse buffer.
            status = buffer ? RiMessageNameIdMake(from ? from : RI_CATALOGUE_MAIN, current, buffer)
                            : RI_ERR_NO_MEMORY;
            if (status == RI_OK) status = RiEntityRename(e, e->parent, buffer);
            if (buffer) s->free(buffer);
        }
    } else {
        status = RiEntityRename(e, e->parent, n);
    }
    if (from) s->free(from);
    return status;
}

// The value takes one of three forms: with the add flag its bits are set, with the clear flag they
// are removed, and with neither the replaceable part of the word is overwritten. If both flags are
// given, add wins.
RtStatus setFlags(RtEntity *e, RtNat32 v, bool *quiet) {
    RtNat32 &word = e->body->flags;
    if ((v & RI_ENTITY_SETTABLE_FLAGS) == MARK_ONLY) {
        // The transient mark alone: no right needed, no modification, and
        // nothing else of the word changes.
        if ((v & FLAG_CLEAR) && !(v & FLAG_ADD)) word &= ~MARK_ONLY;
        else word |= MARK_ONLY;
        *quiet = true;
        return RI_OK;
    }
    if (!granted(e, RI_ACCESS_OWNER, 0)) return refuse(e, RI_ACCESS_OWNER);
    // The archive test comes after the owner test and refuses with the write right, so message 100
    // tells the two refusals apart. The application's override flag skips the walk up the tree
    // entirely.
    if (!(smState->application.accessFlags & RI_ACCESS_ARCHIVE_OVERRIDE) && insideReadOnlyArchive(e))
        return refuse(e, RI_ACCESS_WRITE);
    if (v & FLAG_ADD) word |= v & (RI_ENTITY_SETTABLE_FLAGS | FLAG_CLEAR);
    else if (v & FLAG_CLEAR) word &= ~(v & FLAG_VALUE_BITS);
    else word = (v & FLAG_VALUE_BITS) | (word & FLAG_KEPT_BITS);
    return RI_OK;
}

RtStatus genericSet(RtEntity *e, RtNat32 id, RtData *d) {
    const RtNat32 v = id & ~RI_VARIABLE_CALL_FLAGS;
    const bool check = id & RI_VARIABLE_CHECK;
    switch (v) {
    case RI_VAR_NAME: case RI_VAR_STATE: case RI_VAR_NAME_ID: case RI_VAR_FLAGS: case RI_VAR_ID:
    case RI_VAR_OWNER_USER: case RI_VAR_OWNER_GROUP: case RI_VAR_CENTRE: break;
    default: return BAD;
    }
    // A check-only call tells whether the variable can be set at all; it tests no access rights
    // and ignores the value. For the centre the class must accept both bounds, so the two answers
    // are combined and any failure in either shows.
    if (check) {
        if (v != RI_VAR_CENTRE) return RI_OK;
        RtEntitySetVariableFunc set = setter(e);
        if (!set) return BAD;
        return set(e, e->body->instance, RI_VARIABLE_CHECK | RI_VAR_BOUNDS_FIRST, nullptr) |
               set(e, e->body->instance, RI_VARIABLE_CHECK | RI_VAR_BOUNDS_SECOND, nullptr);
    }
    // These two flags steer the common ending of the switch. Cases that return directly skip it,
    // so nothing is marked modified or announced for a refused or mistyped value.
    bool quiet = false;   // no modified marking and no message 114
    bool renamed = false; // the rename's notices stand for message 114
    RtStatus status = RI_OK;
    switch (v) {
    case RI_VAR_NAME:
        if (!typed(d, RI_TYPE_STRING) || !d->u.str || RiGStringCurrent()->isEmpty(d->u.str)) return BAD;
        if (!granted(e, RI_ACCESS_WRITE, id)) return refuse(e, RI_ACCESS_WRITE);
        status = setName(e, d->u.str);
        renamed = true;
        break;
    case RI_VAR_STATE:
        if (!typed(d, RI_TYPE_GENERICPTR)) return BAD;
        e->state = (RtNat32)(uintptr_t)d->u.ptr;
        break;
    case RI_VAR_NAME_ID: {
        if (!typed(d, RI_TYPE_NAT32)) return BAD;
        if (!granted(e, RI_ACCESS_WRITE, id)) return refuse(e, RI_ACCESS_WRITE);
        const RtGStringFunctions *s = RiGStringCurrent();
        // Set before the branches so that turning an id into its text also goes without message
        // 114; the entity is still marked modified at the end.
        renamed = true;
        if (d->u.n32 == 0) {
            const void *catalogue = nullptr;
            if (e->name) RiMessageNameIdParse(e->name, &catalogue, nullptr);
            if (!catalogue) break;
            void *text = s->duplicate(RiEntityNameText(e));
            if (!text) return RI_ERR_NO_MEMORY;
            s->free(e->name);
            e->name = text;
            break;
        }
        // The id is passed on as a signed 32-bit number, so larger values are rejected before the
        // cast could turn them negative.
        if (d->u.n32 > 0x7FFFFFFFu) return BAD;
        void *buffer = s->allocate(RI_MESSAGE_NAME_ID_SIZE);
        if (!buffer) return RI_ERR_NO_MEMORY;
        status = RiMessageNameIdMake(RI_CATALOGUE_MAIN, (RtInt32)d->u.n32, buffer);
        if (status == RI_OK) status = RiEntityRename(e, e->parent, buffer);
        s->free(buffer);
        break;
    }
    case RI_VAR_FLAGS:
        if (!typed(d, RI_TYPE_BITFIELD)) return BAD;
        status = setFlags(e, d->u.n32, &quiet);
        break;
    case RI_VAR_ID:
        if (!typed(d, RI_TYPE_NAT32)) return BAD;
        if (!granted(e, RI_ACCESS_WRITE, id)) return refuse(e, RI_ACCESS_WRITE);
        // Only the low 16 bits are stored: 0x12345 becomes 0x2345.
        e->body->id = (RtNat16)(d->u.n32 & 0xFFFFu);
        break;
    case RI_VAR_OWNER_USER:
        if (!typed(d, RI_TYPE_NAT32)) return BAD;
        // Changing the owning user is reserved to user id 0, and no access right of the entity can
        // stand in for that. The refusal reports kind 32.
        if (smState->users.userId != 0) return refuse(e, 32);
        e->body->owner = (e->body->owner & ~RI_USER_ID_MAX) | (d->u.n32 & RI_USER_ID_MAX);
        break;
    case RI_VAR_OWNER_GROUP:
        if (!typed(d, RI_TYPE_NAT32)) return BAD;
        if (!granted(e, RI_ACCESS_OWNER, id)) return refuse(e, RI_ACCESS_OWNER);
        // The group lies in the top ten bits of the owner word and the user id below it, so each
        // setter keeps the other's part. Group 5 is stored as 0x01400000, and the getter shifts it
        // back to 5.
        e->body->owner = (e->body->owner & RI_USER_ID_MAX) | (d->u.n32 << 22);
        break;
    case RI_VAR_CENTRE: {
        if (!typed(d, RI_TYPE_DOUBLEPOINT)) return BAD;
        RtEntitySetVariableFunc set = setter(e);
        if (!set) return BAD;
        if (!granted(e, RI_ACCESS_WRITE, id)) return refuse(e, RI_ACCESS_WRITE);
        RtDouble first[3], second[3], centre[3];
        status = bounds(e, first, second, centre);
        if (status & RI_FAILED_BIT) return status;
        RtData a{}, b{};
        a.type = b.type = RI_TYPE_DOUBLEPOINT;
        for (int i = 0; i < 3; ++i) {
            // Both bounds are shifted by the same distance, so the size stays as it is. With
            // bounds 0 and 4 the centre is 2; a requested centre of 5 gives 3 and 7, whose mean is
            // 5.
            a.u.dv[i] = first[i] + d->u.dv[i] - centre[i];
            b.u.dv[i] = second[i] + d->u.dv[i] - centre[i];
        }
        status = set(e, e->body->instance, RI_VAR_BOUNDS_FIRST, &a);
        if (!(status & RI_FAILED_BIT)) status |= set(e, e->body->instance, RI_VAR_BOUNDS_SECOND, &b);
        if (status & RI_FAILED_BIT) return status;
        status = RI_OK;
        break;
    }
    default: return BAD;
    }
    // The transient mark leaves here even on success, so it neither sets the modified flag nor
    // triggers work in the next update pass.
    if (status != RI_OK || quiet) return status;
    RiEntityMarkModified(e);
    // The tree state bit silences only the message; the marking above has already taken place.
    if (!renamed && !(smState->tree.stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES)) {
        signatures();
        RiSesmanNotify(nullptr, 1, 114, nullptr, (unsigned)v, smEntityNameText(e), (void *)e);
    }
    return RI_OK;
}

// Makes a copy-on-write placeholder private before its change.
RtStatus makePrivate(RtEntity *e) {
    // An ordinary entity passes straight through. For a placeholder the parent is asked to do the
    // work through an action, and one without a parent is assigned null instead. Each failure
    // becomes a bad argument, and the caller then gives up the change.
    if (!(e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE)) return RI_OK;
    RtStatus status = BAD;
    if (e->parent) status = RiEntityActionBody(e->parent, 0x800Cu, e);
    else if (!e->parent) status = RiEntityAssignBody(e, nullptr, 0);
    return (status & RI_FAILED_BIT) ? BAD : RI_OK;
}

} // namespace

extern "C" {

RtStatus RiEntityMarkModified(RtEntity *e) {
    // A null entity or switched-off marking is a success, so callers need no test of their own.
    if (!smState || !e || (smState->tree.stateBits & RI_TREE_STATE_NO_MARKING)) return RI_OK;
    if (smEntityGone(e)) return BAD;
    const RtNat32 clock = smState->tree.clock;
    // The entity gets the modified flag and each live ancestor the descendant flag.
    // RiEntityUpdateNeeded looks at both, so a pass started at the top finds its way down to the
    // change, and RiEntityUpdateOne clears them once it has stamped the body.
    e->body->flags |= RI_ENTITY_FLAG_MODIFIED;
    if (e->body->entityClass) e->body->entityClass->lastChange = clock;
    // A locked entity can be the target of references, which do not lie on the parent chain and so
    // have to be marked separately. The same is done for each locked ancestor.
    if (RiEntityIsLocked(e)) RiReferencesMarkModified(e);
    RtEntity *top = e;
    for (RtEntity *a = e->parent; !smEntityGone(a); a = a->parent) {
        a->body->flags |= RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
        if (a->body->entityClass) a->body->entityClass->lastChange = clock;
        if (RiEntityIsLocked(a)) RiReferencesMarkModified(a);
        top = a;
    }
    RiArchiveRootSetModified(top);
    return RI_OK;
}

RtStatus RiEntitySetVariableBody(RtEntity *e, RtNat32 id, RtData *d) {
    if (!smState || RiEntityIsDestroyed(e)) return BAD;
    // An id without the writable bit is turned away before any entity is looked up.
    if (!(id & RI_VARIABLE_WRITABLE)) return BAD;
    if (!e) e = currentOf(id);
    if (smEntityGone(e)) return BAD;
    if (RiEntityIsPartlyDestroyed(e)) return partlyDestroyed(e, "RiEntitySetVariable()");
    // Generic variables branch off here with their own rights tests, so only class variables reach
    // the copy-on-write step and the class callback below.
    if (isGeneric(id)) return genericSet(e, id, d);
    const bool check = id & RI_VARIABLE_CHECK;
    // A check must not alter the tree, so it leaves the placeholder as it is.
    if (!check && makePrivate(e) != RI_OK) return BAD;
    RtEntity *target = classTarget(e, id);
    if (!target) return BAD;
    RtEntitySetVariableFunc set = setter(target);
    if (!set) return BAD;
    if (!granted(target, RI_ACCESS_WRITE, id)) return refuse(target, RI_ACCESS_WRITE);
    RtData bits{};
    // The bit operation reads a word value; an address or any other value
    // goes to the setter as it is (an address's low word can look like the
    // add or clear flag).
    const bool word = d && (d->type == RI_TYPE_BITFIELD || d->type == RI_TYPE_NAT32 || d->type == RI_TYPE_INT32);
    // The operation is resolved into a final word here, so the setter never sees the request
    // flags. With a current value of 0x5, adding 0x40000002 gives 0x7 and clearing 0x80000001
    // gives 0x4. For a class without a getter the value is passed on as given.
    if ((id & RI_VARIABLE_BIT_OPERATION) && word && (d->u.n32 & (FLAG_ADD | FLAG_CLEAR))) {
        if (RtEntityGetVariableFunc get = getter(target)) {
            RtData current{};
            if (get(target, target->body->instance, id & ~RI_VARIABLE_OWNER, &current) != RI_OK) return BAD;
            bits.type = RI_TYPE_BITFIELD;
            if (d->u.n32 & FLAG_ADD) bits.u.n32 = current.u.n32 | (d->u.n32 & ~FLAG_ADD);
            else bits.u.n32 = current.u.n32 & ~d->u.n32;
            d = &bits;
        }
    }
    const RtStatus answer = set(target, target->body->instance, id & ~RI_VARIABLE_OWNER, d);
    // Only RI_OK counts as a change. Any other answer, even one that is not a failure, goes back
    // to the caller without marking or message.
    if (answer != RI_OK || check) return answer;
    // The mark goes to the entity whose class took the value, which for a followed reference is
    // the target and not the reference.
    RiEntityMarkModified(target);
    if (!(smState->tree.stateBits & RI_TREE_STATE_NO_MODIFY_NOTICES)) {
        signatures();
        RiSesmanNotify(nullptr, 1, 114, nullptr, (unsigned)(id & ~RI_VARIABLE_CALL_FLAGS), smEntityNameText(target),
                       (void *)target);
    }
    return RI_OK;
}

RtStatus RiEntityGetVariableBody(RtEntity *e, RtNat32 id, RtData *d) {
    if (!smState || RiEntityIsDestroyed(e)) return BAD;
    if (!e) e = currentOf(id);
    if (smEntityGone(e)) return BAD;
    if (isGeneric(id)) return genericGet(e, id, d);
    RtEntity *target = classTarget(e, id);
    if (!target) return BAD;
    RtEntityGetVariableFunc get = getter(target);
    if (!get) return BAD;
    const RtNat32 plain = id & ~RI_VARIABLE_CALL_FLAGS;
    // Two variables can be read without the read right; for them no refusal message is sent
    // either.
    if (plain != RI_VAR_CLASS_ENTITY_ICON && plain != 0x8045u && !granted(target, RI_ACCESS_READ, id))
        return refuse(target, RI_ACCESS_READ);
    // From here the owner bit has a second meaning for the getter: it is cleared when the caller
    // could also write the target and set when not, whatever the caller passed in. The right is
    // asked for with the check bit.
    if (granted(target, RI_ACCESS_WRITE, RI_VARIABLE_CHECK | (id & RI_VARIABLE_OWNER))) id &= ~RI_VARIABLE_OWNER;
    else id |= RI_VARIABLE_OWNER;
    const bool check = id & RI_VARIABLE_CHECK;
    if (RiEntityIsPartlyDestroyed(target) && !check) return partlyDestroyed(target, "RiEntityGetVariable()");
    // The update comes after the rights tests, so a refused read does not start class callbacks.
    // It also runs for a check-only call.
    bringUpToDate(target);
    if (smEntityGone(target)) return BAD;
    const RtStatus answer = get(target, target->body->instance, id, d);
    // Answers of the getter that are not failures are all reduced to RI_OK, unlike in the setter,
    // which returns them unchanged.
    return (answer & RI_FAILED_BIT) ? answer : RI_OK;
}

RtStatus RiEntityGetBounds(RtEntity *e, RtDouble first[3], RtDouble second[3], RtDouble centre[3]) {
    if (smEntityGone(e)) return BAD;
    // The resolved target is used only to reject entities whose class has no getter. The original
    // entity is passed on, because the get body does its own following of references.
    RtEntity *target = RiEntityResolveFull(e);
    if (smEntityGone(target) || !getter(target)) return BAD;
    return bounds(e, first, second, centre);
}

} // extern "C"
