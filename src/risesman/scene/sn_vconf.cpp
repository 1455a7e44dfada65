// View-configuration entities (type 23): the camera of a session view as an
// entity. The entity follows a view source, a kernel view of its own or a
// selector naming where the camera is taken from at each resolution, and
// mirrors the current camera's interface shader in its shader description.

#include <stdarg.h>
#include <string.h>

#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smkinds.h"
#include "risesman/core/smsessions.h"
#include "risesman/core/smuserdata.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smvars.h"
#include "risesman/appearance/smshade.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtNat32 VIEW_ENTITY_TAG = 0x170026u;
constexpr RtVersion VIEW_ENTITY_VERSION = 0x7040000u;
constexpr RtNat32 VIEW_TAG = 0x60u; // the kernel view's archive type
constexpr RtNat32 INTERFACE_SHADER_CLASS = 0x8C0001u;
constexpr RtNat32 VIEW_INTERFACE_CLASS = 0x8C0006u;
constexpr RtNat32 SESSION_VAR_SESSION_VIEW = 0xC0880Bu;
constexpr RtNat32 SESSION_VIEW_VAR_CAMERA = 0xB00027u;
constexpr RtNat32 VIEW_PARAMETER_CODE = 11;
constexpr RtNat32 VIEW_PARAMETER_CHANGES = 22;
constexpr RtNat32 TABLE_INDEX_LIMIT = 4000;
// ViewSource holds either a small selector number or a kernel view pointer. A value above this
// limit is taken as a pointer, so a new selector has to stay at or below it.
constexpr uintptr_t LAST_SELECTOR = RI_VIEW_SOURCE_OWN;

RtSmViewEntityState *area() { return smState ? &smState->kinds.views : nullptr; }
// Null before initialisation and after termination; newRecord then fails rather than allocating.
RtFreeList *pool() { return area() ? area()->pool : nullptr; }

bool isKernelView(ViewSource s) { return (uintptr_t)s > LAST_SELECTOR; }
RtView defaultView() { return smState ? smState->users.defaultView : nullptr; }

// A 32-bit view parameter (the view hands out the address of its value).
RtNat32 viewParameter(RtView view, RtNat32 number) {
    // Returns 0 for a missing view, a failed query or a null value address, so callers can't tell
    // these from a parameter that really is 0.
    RtData d{};
    if (!view || RiViewGetParameter(view, number, &d) != RI_OK || !d.u.ptr) return 0;
    return *(const RtNat32 *)d.u.ptr;
}

void destroyView(RtView &view) {
    if (view) RiViewDestroy(view);
    view = nullptr;
}

// current is often borrowed: it may be the source, the own copy or a view of the session manager.
// RI_VIEW_OWNED marks the one case where the record made it and has to destroy it. A borrowed
// pointer stays in place, so callers replace or clear it themselves.
void dropOwnedCurrent(ViewEntity *r) {
    if (r->flags & RI_VIEW_OWNED) destroyView(r->current);
    r->flags &= ~RI_VIEW_OWNED;
}

// The record's own copy, made from the default view when missing.
RtView ownCopy(ViewEntity *r) {
    // Made on first need and then reused. The result is null when there is no default view or the
    // copy fails, which RiViewEntityResolve reports as out of memory.
    if (!r->ownCopy && defaultView()) r->ownCopy = RiViewCopy(defaultView());
    return r->ownCopy;
}

// The camera of the current session's current session view; keep is set
// when the session has a session view without a camera (or none).
RtView sessionViewCamera(RtEntity *session, bool *keep) {
    // Looks up the session view on the session, then the camera on that session view. keep is
    // written only when either step finds nothing, so the caller has to start it as false.
    RtData d{};
    if (RiEntityGetVariableBody(session, SESSION_VAR_SESSION_VIEW, &d) != RI_OK || !d.u.ptr) {
        *keep = true;
        return nullptr;
    }
    RtData camera{};
    if (RiEntityGetVariableBody((RtEntity *)d.u.ptr, SESSION_VIEW_VAR_CAMERA, &camera) != RI_OK || !camera.u.ptr) {
        *keep = true;
        return nullptr;
    }
    return (RtView)camera.u.ptr;
}

ViewEntity *newRecord() {
    if (!pool()) return nullptr;
    auto *r = (ViewEntity *)RiFreeListAllocate(pool());
    if (!r) return nullptr;
    // Zeroing gives selector 0, no current view, no own copy and clear flags, the state
    // firstSource relies on.
    memset(r, 0, sizeof *r);
    // A placeholder description: neither shader nor index.
    r->description = RiShaderDescCreate(nullptr, 0);
    if (!r->description) {
        RiFreeListDeallocate(pool(), r);
        return nullptr;
    }
    return r;
}

// Releases what the record owns: its description, a kernel view used as source, an owned current
// view and the own copy. Callers that want to keep the source view must clear source and current
// first.
void destroyRecord(ViewEntity *r, RtNat32 flags) {
    if (!r) return;
    if (r->description) RiShaderDescDestroy(r->description, flags);
    r->description = nullptr;
    if (isKernelView(r->source)) {
        RtView source = (RtView)r->source;
        // current may be the same view as the source. Clearing it first keeps dropOwnedCurrent
        // from touching a view that is destroyed here.
        if (r->current == source) r->current = nullptr;
        RiViewDestroy(source);
    }
    r->source = nullptr;
    dropOwnedCurrent(r);
    destroyView(r->ownCopy);
    RtArchiveElement *none = nullptr;
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    // After RiViewEntityTerminate there is no pool to return the record to, but its views have
    // been destroyed by then.
    if (pool()) RiFreeListDeallocate(pool(), r);
}

// Resolves a newly stored source and refreshes the projection-code bit of
// view_flags from the current view.
RtStatus takeSource(ViewEntity *r) {
    // A failure leaves the new source stored in the record, so whoever cleans up must treat that
    // view as the record's.
    const RtStatus status = RiViewEntityResolve(r);
    if (RI_STATUS_FAILED(status)) return status;
    // Evaluated before its parameter is read below, so that the code bit reflects the view's
    // present state.
    if (r->current) RiViewEvaluate(r->current);
    if (r->current && viewParameter(r->current, VIEW_PARAMETER_CODE) == 1) r->viewFlags |= RI_VIEW_FLAG_CODE_ONE;
    else r->viewFlags &= ~RI_VIEW_FLAG_CODE_ONE;
    return RI_OK;
}

// A fresh record (source still selector 0) takes its first source.
RtStatus firstSource(ViewEntity *r, ViewSource source) {
    // RiViewEntitySetSource can't be used here: it returns early when the source is unchanged, so
    // a new record given selector 0 would end up without a resolved view.
    r->source = source;
    return takeSource(r);
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyRecord((ViewEntity *)instance, flags);
    return RI_OK;
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32, void **out) {
    auto *r = (ViewEntity *)instance;
    *out = nullptr;
    if (!r) return RI_ERR_NO_MEMORY;
    ViewEntity *copy = newRecord();
    if (!copy) return RI_ERR_NO_MEMORY;
    ViewSource source = r->source;
    // A record destroys its kernel view source, so two records can't share one. Selectors are
    // plain numbers and are carried over unchanged.
    if (isKernelView(source)) {
        source = (ViewSource)RiViewCopy((RtView)r->source);
        if (!source) {
            destroyRecord(copy, 0);
            return RI_ERR_NO_MEMORY;
        }
    }
    // Has to be in place before firstSource: resolving the own-copy selector would otherwise make
    // a fresh copy of the default view instead of using this one.
    if (r->ownCopy) {
        copy->ownCopy = RiViewCopy(r->ownCopy);
        if (!copy->ownCopy) {
            // The copied source isn't stored in the new record yet, so destroyRecord wouldn't
            // reach it.
            if (isKernelView(source)) RiViewDestroy((RtView)source);
            destroyRecord(copy, 0);
            return RI_ERR_NO_MEMORY;
        }
    }
    if (RI_STATUS_FAILED(firstSource(copy, source))) {
        // The copied view is the copy's source now; it goes with it.
        destroyRecord(copy, 0);
        return RI_ERR_NO_MEMORY;
    }
    *out = copy;
    return RI_OK;
}

RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (ViewEntity *)instance;
    // Bits 16 to 19 are modifiers and are stripped to find the variable: 0x18045 gives base 0x8045
    // with modifier 0x10000.
    const RtNat32 base = id & ~0xF0000u;
    RtType expected;
    // This first switch settles whether the id is known and which type it takes. Unknown ids leave
    // with 2 before the instance or value is looked at.
    switch (base) {
    case 0x8045u: case RI_VIEW_ENTITY_VAR_INDEX: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case RI_VIEW_ENTITY_VAR_EDIT: expected = RI_TYPE_BITFIELD; break;
    case RI_VIEW_ENTITY_VAR_SOURCE: expected = RI_TYPE_GENERICPTR; break;
    case RI_VIEW_ENTITY_VAR_FLAGS: expected = RI_TYPE_BITFIELD; break;
    default: return 2;
    }
    // With this modifier the call just answers that the variable is supported; nothing is stored,
    // and instance and value may be null.
    if (id & 0x10000u) return RI_OK;
    if (!r || !value || value->type != expected) return BAD;
    switch (base) {
    case 0x8045u: case RI_VIEW_ENTITY_VAR_INDEX:
        if (!r->description) return 2;
        return RiShaderDescSetIndex(entity, r->description, value->u.n32);
    case 0x8046u: case RI_VIEW_ENTITY_VAR_EDIT:
        if (!r->description) return 2;
        return RiShaderDescSetVariable(entity, r->description, value->u.n32);
    // Storing a kernel view hands it to the record, which destroys it when the source changes or
    // the record goes.
    case RI_VIEW_ENTITY_VAR_SOURCE: return RiViewEntitySetSource(r, (ViewSource)value->u.ptr);
    // Just the flags variable can arrive here, since the first switch has turned away other ids.
    // The whole word is replaced, including the code bit, until takeSource next refreshes it.
    default: r->viewFlags = value->u.n32; return RI_OK;
    }
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (ViewEntity *)instance;
    const RtNat32 base = id & ~0xF0000u;
    switch (base) {
    case 71: case RI_VIEW_ENTITY_VAR_CLASS: case 79: case RI_VIEW_ENTITY_VAR_INTERFACE: case 0x8045u:
    case RI_VIEW_ENTITY_VAR_INDEX: case 0x8046u: case RI_VIEW_ENTITY_VAR_EDIT: case RI_VIEW_ENTITY_VAR_VIEW:
    case RI_VIEW_ENTITY_VAR_SOURCE: case RI_VIEW_ENTITY_VAR_FLAGS: break;
    default: return 2;
    }
    // As in cbSetVariable, the modifier asks whether the variable exists, so it is answered before
    // the null checks.
    if (id & 0x10000u) return RI_OK;
    if (!r || !value) return BAD;
    switch (base) {
    case 71: case RI_VIEW_ENTITY_VAR_CLASS:
        if (!r->description) return 2;
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = RiShaderDescGetClass(r->description);
        return RI_OK;
    case 79: case RI_VIEW_ENTITY_VAR_INTERFACE:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = VIEW_INTERFACE_CLASS;
        return RI_OK;
    case 0x8045u: case RI_VIEW_ENTITY_VAR_INDEX:
        if (!r->description) return 2;
        value->type = RI_TYPE_NAT32;
        value->u.n32 = RiShaderDescGetIndex(r->description);
        return RI_OK;
    case 0x8046u: case RI_VIEW_ENTITY_VAR_EDIT:
        if (!r->description) return 2;
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = (RtNat32)RiShaderDescGetEditState(r->description);
        return RI_OK;
    case RI_VIEW_ENTITY_VAR_VIEW: {
        // Reading the view is not passive: resolving may replace current, make a copy or turn a
        // snapshot selector into the own-copy selector. The pointer handed out still belongs to
        // the record or to the place it was borrowed from.
        const RtStatus status = RiViewEntityResolve(r);
        if (RI_STATUS_FAILED(status)) return status;
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->current;
        return RI_OK;
    }
    case RI_VIEW_ENTITY_VAR_SOURCE:
        value->type = RI_TYPE_GENERICPTR;
        // The raw value, either selector or pointer. A snapshot selector that has been resolved
        // reads back as RI_VIEW_SOURCE_OWN.
        value->u.ptr = r->source;
        return RI_OK;
    default:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = r->viewFlags;
        return RI_OK;
    }
}

RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (ViewEntity *)instance;
    RtNat32 result = 1;
    // Set before the checks so that the early error returns leave the caller a defined outcome.
    if (outcome) *outcome = result;
    if (!r) return BAD;
    RtStatus status = RiViewEntityResolve(r);
    if (RI_STATUS_FAILED(status)) return status;
    // A view without a camera shader has nothing to apply.
    if (r->description && r->description->shader) status = RiShaderDescApply(r->description, nullptr, &result);
    if (outcome) *outcome = result;
    if (r->current) {
        RiViewEvaluate(r->current);
        // RiViewEntityResolve compares the candidate's counter with this one to decide whether a
        // private copy is still good.
        r->lastChange = viewParameter(r->current, VIEW_PARAMETER_CHANGES);
    }
    return status;
}

RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (ViewEntity *)instance;
    if (!r || !r->description) return 2;
    return RiShaderDescAction(entity, r->description, action, arguments);
}

// Object stream: the source as a 32-bit word (-1 for a kernel view, then its
// interface shader), then the own copy's interface shader.
RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (ViewEntity *)instance;
    if (!r || !RiEntityIOVersionCheck(23, 0)) return BAD;
    // A pointer means nothing to a later reader, so a kernel view is marked with all ones and
    // described by its shader instead.
    RtNat32 word = isKernelView(r->source) ? 0xFFFFFFFFu : (RtNat32)(uintptr_t)r->source;
    RtStatus status = RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    if (!RI_STATUS_FAILED(status) && isKernelView(r->source))
        status |= RiShaderObjectWrite((RtShader *)RiViewGetInterface((RtView)r->source), stream);
    // Written even without an own copy, as a null shader, because cbRead expects this second entry
    // every time.
    if (!RI_STATUS_FAILED(status))
        status |= RiShaderObjectWrite(r->ownCopy ? (RtShader *)RiViewGetInterface(r->ownCopy) : nullptr, stream);
    return status;
}

// A view made from a shader read back; none when the shader is none.
RtStatus readView(RtObjectStream *stream, RtView *out) {
    *out = nullptr;
    RtShader *shader = nullptr;
    RtStatus status = RiShaderObjectRead(&shader, stream);
    // A null shader with a good status is a normal result: out stays null and the caller goes on
    // without a view.
    if (RI_STATUS_FAILED(status) || !shader) return status;
    RtView view = RiViewCreate();
    if (!view) return RI_ERR_NO_MEMORY;
    if (RiViewSetInterface(view, shader) != RI_OK) {
        RiViewDestroy(view);
        return BAD;
    }
    *out = view;
    return status;
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    RtNat32 word = 0;
    RtStatus status = RiDataObjectRead(RI_DOT_NAT32, &word, stream);
    if (RI_STATUS_FAILED(status)) return status;
    ViewSource source = (ViewSource)(uintptr_t)word;
    RtView sourceView = nullptr;
    // Tested before the range check, which would otherwise reject the marker as a value above the
    // last selector.
    if (word == 0xFFFFFFFFu) {
        status |= readView(stream, &sourceView);
        if (RI_STATUS_FAILED(status)) return status;
        source = sourceView; // none when no shader came: selector 0
    } else if (word > LAST_SELECTOR) {
        // Such a word would pass isKernelView and be used as a pointer.
        return BAD;
    }
    RtView own = nullptr;
    RtStatus ownStatus = readView(stream, &own);
    // No record is made when the second shader failed to read, so both failures share the cleanup
    // below. The two views still belong to this function there and are destroyed one by one.
    ViewEntity *r = RI_STATUS_FAILED(ownStatus) ? nullptr : newRecord();
    if (!r) {
        if (sourceView) RiViewDestroy(sourceView);
        if (own) RiViewDestroy(own);
        return RI_STATUS_FAILED(ownStatus) ? ownStatus : RI_ERR_NO_MEMORY;
    }
    // Stored before firstSource so that the own-copy selector finds it. From the next step on,
    // destroyRecord releases both views.
    r->ownCopy = own;
    if (RI_STATUS_FAILED(firstSource(r, source))) {
        destroyRecord(r, 0);
        return RI_ERR_NO_MEMORY;
    }
    *instance = r;
    // Joining the two statuses keeps a non-failing code from either read.
    return status | ownStatus;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (ViewEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive form -----------------------------------------------------------------------

RtStatus viewEntityWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (ViewEntity *)object;
    if (!r || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->viewFlags;
    // Attribute 1 is the view_flags attribute registered in RiViewEntityInitialise; viewEntityEnd
    // reads it by the same number.
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, VIEW_ENTITY_TAG, table);
    // A selector writes no child, and the own copy isn't stored in this form at all.
    if (!RI_STATUS_FAILED(status) && isKernelView(r->source))
        status |= RiSMAObjectWrite(VIEW_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->source);
    return status;
}

// The attribute and, when a view child came, that view as the source. The
// selector of an entity written without a view child is not kept: it reads
// back as selector 0.
RtStatus viewEntityEnd(RtArchiveElement *element, RtStatus) {
    RtStatus result = RI_OK;
    RtView view = nullptr;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        // The child list is circular and list->next is its first node, so the loop ends when it
        // comes round to that node again.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            if (!v || v->type != (RtInt32)VIEW_TAG) continue;
            if (!v->value) {
                // An empty view child is noted in the result, but the entity is still built.
                result |= 2;
                continue;
            }
            // The first usable view becomes the source; later ones stay with their archive values.
            if (view) continue;
            // A view the reader only lends belongs to another record: the
            // entity takes a copy of it.
            view = v->borrowed ? RiViewCopy((RtView)v->value) : (RtView)v->value;
            // A view that isn't borrowed moves to the new record, so the archive value is emptied
            // to leave it a single owner.
            if (!v->borrowed) {
                v->type = -1;
                v->value = nullptr;
            }
            // Can only be a failed copy, as an empty value was skipped above. There is nothing to
            // release yet.
            if (!view) return RI_ERR_NO_MEMORY;
        } while (n != list->next);
    }
    ViewEntity *r = newRecord();
    if (!r) {
        destroyView(view);
        return RI_ERR_NO_MEMORY;
    }
    // Without the attribute the flags stay 0 from newRecord.
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) r->viewFlags = d->u.n32;
    // Kept aside because firstSource rewrites the code bit in the record.
    const RtBitfield flags = r->viewFlags;
    if (RI_STATUS_FAILED(firstSource(r, view))) {
        destroyRecord(r, 0);
        return RI_ERR_NO_MEMORY;
    }
    // The stored flags stand; the source's own code bit is refreshed.
    r->viewFlags = (flags & ~RI_VIEW_FLAG_CODE_ONE) | (r->viewFlags & RI_VIEW_FLAG_CODE_ONE);
    const RtStatus status = RiSMAElementSetObject(element, r);
    // Any status but RI_OK counts as refusal, and the record is then still this function's to
    // destroy.
    if (status != RI_OK) {
        destroyRecord(r, 0);
        return status;
    }
    return result;
}

void viewEntityRelease(RtArchiveValue *value) {
    auto *r = (ViewEntity *)value->value;
    // Emptied before the record goes, so the archive value doesn't hold a pointer to a destroyed
    // record.
    value->value = nullptr;
    destroyRecord(r, 0);
}

} // namespace

extern "C" {

// Works out which view the source stands for now and makes it current. It runs on each update and
// each read of the view variable, so it has to be repeatable: selectors are looked up afresh,
// while an own copy stays the same.
RtStatus RiViewEntityResolve(ViewEntity *r) {
    if (!r) return BAD;
    // KEEP leaves current alone, AS_IS borrows the chosen view, and COPY makes a private copy that
    // the record owns.
    enum { KEEP, AS_IS, COPY } how = AS_IS;
    RtView chosen = nullptr;
    const uintptr_t s = (uintptr_t)r->source;
    if (isKernelView(r->source)) {
        chosen = (RtView)r->source;
    } else if (s == RI_VIEW_SOURCE_OWN) {
        chosen = ownCopy(r);
        if (!chosen) return RI_ERR_NO_MEMORY;
    } else {
        RtView candidate = nullptr;
        bool keep = false;
        RtEntity *session = RiSesmanCurrentSession();
        // The low three bits name the place to look; the snapshot and copy-when-changed options
        // are separate bits tested below.
        switch (s & 7u) {
        case RI_VIEW_SOURCE_SESSION:
            if (session) candidate = (RtView)RiSessionGetView(RiSessionGetData(session));
            break;
        case RI_VIEW_SOURCE_SESSION_VIEW:
            if (session) candidate = sessionViewCamera(session, &keep);
            break;
        case RI_VIEW_SOURCE_CURRENT: candidate = RiViewGet(); break;
        case RI_VIEW_SOURCE_DEFAULT: candidate = defaultView(); break;
        default: break;
        }
        // A snapshot is taken once: the stored source becomes the own-copy selector, so later
        // calls take the branch above. s still holds the old value for the tests that follow.
        if (s & RI_VIEW_SOURCE_SNAPSHOT) r->source = (ViewSource)(uintptr_t)RI_VIEW_SOURCE_OWN;
        const bool snapshot = (uintptr_t)r->source == RI_VIEW_SOURCE_OWN;
        // A session view without a camera leaves the last camera standing. With no current view
        // yet, control falls through to the own copy.
        if (keep && r->current) {
            how = KEEP;
        } else if (candidate && !snapshot) {
            if (s & RI_VIEW_SOURCE_COPY_CHANGED) {
                // An unchanged source keeps the private copy (there must be one).
                const bool unchanged = candidate == r->lastSource &&
                                       viewParameter(candidate, VIEW_PARAMETER_CHANGES) <= r->lastChange;
                // With the same candidate and lastChange 5, a counter of 5 keeps the private copy
                // and a counter of 6 makes a new one. A current view that is merely borrowed is
                // also replaced by a copy.
                how = unchanged && r->current && (r->flags & RI_VIEW_OWNED) ? KEEP : COPY;
                r->lastSource = candidate;
            }
            chosen = candidate;
        } else if (candidate) {
            // Copied before the old own copy is destroyed, so a failed copy leaves the old one
            // intact.
            RtView copy = RiViewCopy(candidate);
            if (!copy) return RI_ERR_NO_MEMORY;
            destroyView(r->ownCopy);
            r->ownCopy = copy;
            chosen = copy;
        } else {
            // Without a session or a view at the chosen place, the entity falls back to its copy
            // of the default view.
            chosen = ownCopy(r);
            if (!chosen) return RI_ERR_NO_MEMORY;
        }
    }
    if (how == COPY) {
        // Made before the old current view is dropped, so a failure leaves the previous camera
        // usable.
        RtView copy = RiViewCopy(chosen);
        if (!copy) return RI_ERR_NO_MEMORY;
        dropOwnedCurrent(r);
        r->current = copy;
        r->flags |= RI_VIEW_OWNED;
    } else if (how == AS_IS) {
        // If the chosen view is already current it must survive, so just a different one is
        // dropped. Clearing the flag next marks the view as borrowed.
        if (r->current != chosen) dropOwnedCurrent(r);
        r->flags &= ~RI_VIEW_OWNED;
        r->current = chosen;
    }
    // The description mirrors the current camera's interface shader; a
    // camera without one leaves it as it is.
    RtShader *shader = r->current ? (RtShader *)RiViewGetInterface(r->current) : nullptr;
    if (shader && r->description) return RiShaderDescSetShader(r->description, shader);
    return RI_OK;
}

RtStatus RiViewEntitySetSource(ViewEntity *r, ViewSource source) {
    if (!r) return BAD;
    // Besides saving work, this protects a kernel view passed in again: the code below would
    // destroy it and then store it.
    if (source == r->source) return RI_OK;
    if (isKernelView(r->source)) {
        RtView old = (RtView)r->source;
        if (r->current == old) r->current = nullptr;
        RiViewDestroy(old);
    }
    // The own copy is left alone, so switching to the own-copy selector later finds the same
    // camera.
    dropOwnedCurrent(r);
    r->source = source;
    r->current = nullptr;
    // Forgetting the last source and counter makes the next copy-when-changed lookup start afresh.
    r->lastSource = nullptr;
    r->lastChange = 0;
    return takeSource(r);
}

// On success the entity owns a kernel view passed as source. On failure the view stays with the
// caller, so both error paths detach it before destroying the record.
RtEntity *RiViewEntityCreate(const void *name, ViewSource source) {
    if (!area() || !area()->viewClass) return nullptr;
    ViewEntity *r = newRecord();
    if (!r) return nullptr;
    if (RI_STATUS_FAILED(firstSource(r, source))) {
        // The caller's view stays the caller's when the entity is not made.
        if (isKernelView(source)) {
            if (r->current == (RtView)source) r->current = nullptr;
            r->source = nullptr;
        }
        destroyRecord(r, 0);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, area()->viewClass, r);
    if (!e) {
        if (isKernelView(source)) {
            if (r->current == (RtView)source) r->current = nullptr;
            r->source = nullptr;
        }
        destroyRecord(r, 0);
    }
    return e;
}

RtStatus RiViewEntityInitialise(RtSmViewEntityState *a) {
    // The pool doubles as the mark that the area is initialised, so a second start without a
    // termination is refused.
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("view-config", RI_VIEW_ENTITY_TYPE, (RtInt32)VIEW_ENTITY_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170034u, sizeof(ViewEntity), &p);
    if (!c) return RI_ERR_NO_MEMORY;
    a->pool = p;
    a->viewClass = c;
    if (RiSMAObjectTypeFind(VIEW_ENTITY_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefineVersion(VIEW_ENTITY_TAG, "ViewEntity", VIEW_ENTITY_VERSION, nullptr,
                                                   viewEntityEnd, viewEntityWrite, viewEntityRelease, nullptr,
                                                   smKeptElementSlot<ViewEntity>, nullptr);
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "view_flags", RI_TYPE_BITFIELD) != RI_OK) return 2;
    return RI_OK;
}

RtStatus RiViewEntityPurge(RtSmViewEntityState *a) {
    if (!a || !a->pool) return BAD;
    // Purges the free list; pool and class stay set, so the area remains initialised.
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiViewEntityTerminate(RtSmViewEntityState *a) {
    if (!a || !a->pool) return BAD;
    // Clearing the pool also lets RiViewEntityInitialise run again; the archive type found there
    // is then reused.
    a->pool = nullptr;
    a->viewClass = nullptr;
    return RI_OK;
}

// A shader (or a table index below 4000) of the view interface class
// becomes the interface of a new kernel view, the entity's source.
RtEntity *RiEntityCreateView(RtConstGString name, void *shader) {
    SmGate gate(0x170318u);
    if (!gate || !shader) return nullptr;
    // Accepts a shader pointer or a small table index and yields the shader to use, or null if it
    // doesn't pass the class check.
    RtShader *checked = RiSesmanShaderCheck(shader, INTERFACE_SHADER_CLASS, VIEW_INTERFACE_CLASS);
    if (!checked) return nullptr;
    // For an index such as 12 the shader came from the check and has to be destroyed if no view
    // takes it. A shader passed by pointer stays the caller's.
    RtShader *made = (uintptr_t)shader < TABLE_INDEX_LIMIT ? checked : nullptr;
    RtView view = RiViewCreate();
    // destroyView also nulls the variable, so a failed creation and a refused shader meet in the
    // single test below.
    if (view && RiViewSetInterface(view, checked) != RI_OK) destroyView(view);
    if (!view) {
        if (made) RiShaderDestroy(made);
        return nullptr;
    }
    RtEntity *e = RiViewEntityCreate(name, view);
    // RiViewEntityCreate leaves the view with its caller on failure, and here that is this
    // function.
    if (!e) RiViewDestroy(view);
    return e;
}

} // extern "C"
