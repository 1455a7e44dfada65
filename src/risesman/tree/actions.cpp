// The numbered entity actions: the checks every action passes (current
// entity, copy-on-write, type and resolution, execute and write rights,
// update), the generic actions of type 0 and the dispatch to the class's
// action callback.

#include <string.h>

#include "quarn/riimage.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smupdate.h"
#include "risesman/tree/smvars.h"
#include "risesman/tree/smcopy.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus INTERRUPTED = 0x40u; // an interrupted action (a stopped render)

RtFunc callbackOf(const RtEntity *e, RtInt32 slot) { return e->body->entityClass->callbacks[slot]; }

bool referenceLike(const RtEntity *e) { return callbackOf(e, RI_ENTITY_CB_RESOLVE) != nullptr; }

void declareSignatures() {
    static const struct {
        RtInt32 id;
        const char *signature;
    } table[] = {{100, "usp"}, {111, "sps"}};
    for (const auto &m : table)
        if (!RiSesmanMessageSignatureGet(m.id)) RiSesmanMessageSignatureSet(m.id, m.signature);
}

// A refused right: message 100 with the access kind unless the call only
// checks.
RtStatus refused(RtEntity *e, RtNat32 kind, bool checkOnly) {
    if (!checkOnly) {
        declareSignatures();
        RiSesmanNotify(nullptr, 0, 100, nullptr, (unsigned)kind, smEntityNameText(e), (void *)e);
    }
    return RI_ERR_ACCESS;
}

// The class's action callback with its own copy of the arguments.
RtStatus classAction(RtEntity *e, RtNat32 action, va_list arguments) {
    auto callback = (RtEntityActionFunc)callbackOf(e, RI_ENTITY_CB_ACTION);
    va_list copy;
    va_copy(copy, arguments);
    const RtStatus answer = callback(e, e->body->instance, action, copy);
    va_end(copy);
    return answer;
}

// Makes a copy-on-write entity private before it is modified: the parent's
// class makes its child private, or without parent the entity is assigned
// its own contents.
RtStatus makePrivate(RtEntity *e) {
    RtStatus status = BAD;
    if (!smEntityGone(e->parent)) status = RiEntityActionBody(e->parent, RI_ACTION_MAKE_PRIVATE, e, 0);
    else status = RiEntityAssignBody(e, nullptr, 0);
    return RI_STATUS_FAILED(status) ? BAD : RI_OK;
}

// Actions 6 to 8: a variable read and its value stored.
RtStatus getValue(RtEntity *e, RtNat32 number, va_list arguments) {
    const RtNat32 id = va_arg(arguments, RtNat32);
    void *out = va_arg(arguments, void *);
    const bool checkOnly = (id & RI_ACTION_CHECK_ONLY) != 0;
    if (!out && !checkOnly) return BAD;
    RtData value{};
    const RtStatus status = RiEntityGetVariableBody(e, id, &value);
    if (RI_STATUS_FAILED(status) || checkOnly || !out) return status;
    if (number == RI_ACTION_GET_INT32) memcpy(out, &value.u, sizeof(RtInt32));
    else if (number == RI_ACTION_GET_DOUBLE) memcpy(out, &value.u, sizeof(RtDouble));
    else *(void **)out = value.u.ptr;
    return status;
}

// Actions 0x8003 to 0x8005: a variable set from the value given.
RtStatus setValue(RtEntity *e, RtNat32 number, va_list arguments) {
    const RtNat32 id = va_arg(arguments, RtNat32);
    RtData value{};
    if (number == RI_ACTION_SET_INT32) {
        value.type = RI_TYPE_INT32;
        value.u.i32 = va_arg(arguments, RtInt32);
    } else if (number == RI_ACTION_SET_DOUBLE) {
        value.type = RI_TYPE_DOUBLE;
        value.u.d = va_arg(arguments, RtDouble);
    } else {
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = va_arg(arguments, void *);
    }
    return RiEntitySetVariableBody(e, id, &value);
}

// Action 0x8002: the entity's own icon, from the image given or read from
// the named file found through the application's search.
RtStatus setIcon(RtEntity *e, RtNat32 action, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const void *name = va_arg(copy, const void *);
    RtImage *image = va_arg(copy, RtImage *);
    va_end(copy);

    // The class may handle the icon itself.
    const RtStatus asked = classAction(e, action | RI_ACTION_CHECK_ONLY, arguments);
    if (asked == RI_OK) return classAction(e, action, arguments);
    if (asked != RI_FAILED_BIT) return asked;

    const bool named = name && !RiGStringCurrent()->isEmpty(name);
    if (!named && !image) return BAD;
    const RtStatus settable = RiEntitySetVariableBody(e, RI_VARIABLE_ICON | RI_ACTION_CHECK_ONLY, nullptr);
    if (RI_STATUS_FAILED(settable)) return settable;

    RtImage *read = nullptr;
    if (!image) {
        void *path = nullptr;
        FILE *file = nullptr;
        RtNat32 found = 0;
        if (RiApplicationFileOpen(name, RI_ICON_OPEN_FLAGS, &path, &file, &found) != RI_OK || !file) {
            if (file) RiApplicationFileClose(file, path);
            return BAD;
        }
        const char *systemName = path ? (const char *)RiGStringConvert(path, RI_GSTRING_CURRENT, RI_GSTRING_MULTI)
                                      : nullptr;
        read = RiImageReadFromFile(file, systemName ? systemName : "");
        RiApplicationFileClose(file, path);
        if (!read) return BAD;
        image = read;
    }
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = image;
    const RtStatus status = RiEntitySetVariableBody(e, RI_VARIABLE_ICON, &value);
    // An image read here and not taken by the class is not kept.
    if (read && RI_STATUS_FAILED(status)) RiImageDestroy(read);
    return status;
}

// Action 0x8010: includes (bit 0 set) or excludes the entity after the
// class has had its say. Answers 1 when the flag already had the state
// asked for, so that nothing is marked.
RtStatus include(RtEntity *e, RtNat32 action, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const bool in = (va_arg(copy, RtInt32) & 1) != 0;
    va_end(copy);
    RtStatus answer = classAction(e, action, arguments);
    if (answer == RI_ACTION_INCLUDE_ACCEPTED) answer = RI_OK;
    if (RI_STATUS_FAILED(answer)) return answer;
    if (smEntityGone(e)) return BAD;
    const bool excluded = (e->body->flags & RI_ENTITY_FLAG_EXCLUDED) != 0;
    if (excluded != in) return 1;
    if (in) e->body->flags &= ~RI_ENTITY_FLAG_EXCLUDED;
    else e->body->flags |= RI_ENTITY_FLAG_EXCLUDED;
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiEntityActionBodyV(RtEntity *e, RtNat32 action, va_list arguments) {
    if (!smState || !smState->tree.handles) return BAD;
    if (e && smEntityGone(e)) return BAD;
    if (!e) {
        RtEntityClass *c = RiEntityClassFromType(action >> 20);
        auto current = c ? (RtEntityCurrentFunc)c->callbacks[RI_ENTITY_CB_CURRENT] : nullptr;
        e = current ? current() : nullptr;
        if (smEntityGone(e)) return BAD;
    }
    const bool checkOnly = (action & RI_ACTION_CHECK_ONLY) != 0;
    const RtNat32 type = action >> 20;
    const RtNat32 number = action & 0xFFFFu;

    // Setting or clearing the copy-on-write flag of the entity itself.
    if (type == 0 && number == RI_ACTION_MAKE_PRIVATE) {
        va_list copy;
        va_copy(copy, arguments);
        const void *child = va_arg(copy, const void *);
        const RtInt32 set = child ? -1 : va_arg(copy, RtInt32);
        va_end(copy);
        if (!child && (set == 0 || set == 1)) {
            if (checkOnly) return RI_OK;
            if (set) e->body->flags |= RI_ENTITY_FLAG_COPY_ON_WRITE;
            else e->body->flags &= ~RI_ENTITY_FLAG_COPY_ON_WRITE;
            return RI_OK;
        }
    }

    if ((action & RI_ACTION_MODIFIES) && !checkOnly && (e->body->flags & RI_ENTITY_FLAG_COPY_ON_WRITE)) {
        if (makePrivate(e) != RI_OK) return BAD;
        if (smEntityGone(e)) return BAD;
    }

    // The type of the action and the entity it applies to.
    if (type != e->body->entityClass->type) {
        if (!(action & RI_ACTION_NO_FOLLOW) && referenceLike(e)) {
            e = RiEntityResolveFull(e);
            if (smEntityGone(e)) return BAD;
        }
        if (type != 0 && type != e->body->entityClass->type) return BAD;
    }
    if (!callbackOf(e, RI_ENTITY_CB_ACTION)) return BAD;

    // Rights: execute, and write for a modifying action.
    const RtNat32 callFlags = action & (RI_ACTION_CHECK_ONLY | RI_ACTION_OWNER);
    if (!(RiEntityAccessCheck(e, RI_ACCESS_EXECUTE, callFlags) & RI_ACCESS_EXECUTE))
        return refused(e, RI_ACCESS_EXECUTE, checkOnly);
    if (RiEntityAccessCheck(e, RI_ACCESS_WRITE, callFlags) & RI_ACCESS_WRITE) action &= ~RI_ACTION_OWNER;
    else if (action & RI_ACTION_MODIFIES) return refused(e, RI_ACCESS_WRITE, checkOnly);
    else action |= RI_ACTION_OWNER;
    action &= ~RI_ACTION_JOURNAL;

    if (e->body->flags & RI_ENTITY_FLAG_PARTLY_DESTROYED) {
        declareSignatures();
        RiSesmanNotify(nullptr, 0, 111, nullptr, smEntityNameText(e), (void *)e,
                       RiGStringCurrent()->literal("RiEntityAction"));
        return BAD;
    }

    RiEntityUpdateBody(e, 0, nullptr);
    if (smEntityGone(e)) return BAD;

    RtStatus answer;
    if (type != 0 || checkOnly) {
        answer = classAction(e, action, arguments);
    } else {
        va_list copy;
        va_copy(copy, arguments);
        switch (number) {
        case RI_ACTION_GET_INT32:
        case RI_ACTION_GET_DOUBLE:
        case RI_ACTION_GET_POINTER:
            answer = getValue(e, number, copy);
            break;
        case RI_ACTION_SET_ICON:
            answer = setIcon(e, action, copy);
            break;
        case RI_ACTION_SET_INT32:
        case RI_ACTION_SET_DOUBLE:
        case RI_ACTION_SET_POINTER:
            answer = setValue(e, number, copy);
            break;
        case RI_ACTION_INCLUDE:
            answer = include(e, action, copy);
            break;
        default:
            answer = classAction(e, action, copy);
            break;
        }
        va_end(copy);
    }
    // A failure is answered as it stands, and so is an interrupted action
    // (bit 0x40: an update whose render the application stopped), which
    // must not read as success.
    if (RI_STATUS_FAILED(answer) || (answer & INTERRUPTED)) return answer;
    if ((action & RI_ACTION_MODIFIES) && !checkOnly && answer == RI_OK && !smEntityGone(e)) smEntityMarkModified(e);
    return RI_OK;
}

RtStatus RiEntityActionBody(RtEntity *e, RtNat32 action, ...) {
    va_list arguments;
    va_start(arguments, action);
    const RtStatus status = RiEntityActionBodyV(e, action, arguments);
    va_end(arguments);
    return status;
}

} // extern "C"
