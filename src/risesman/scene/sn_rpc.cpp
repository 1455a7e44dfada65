// Remote-object entities (type 22): a piece of geometry that an outside
// geometry service (kernel module 147) supplies as a kernel primitive,
// placed by an interface shader that is the primitive's interface and
// points back at it through its "primitive" argument. The entity holds the
// shader's description and the primitive; without the module no remote
// object is made or read, and the class stays so that the kind is known.

#include <stdio.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "quarn/risysjournal.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smscene.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "quarn/riitface.h"
#include "risesman/views/smsview.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOT_HANDLED = 2;
// The set and get callbacks answer this flag as soon as the id is known, before they look at the
// instance or the value. A probe may therefore pass a null value.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 NO_ACTION = 0x20000u;
constexpr RtNat32 JOURNAL = 0x40000u;
// Covers the three flags above and bit 0x80000. The callbacks strip it to get the plain id:
// 0x18040 & ~0xF0000 gives 0x8040 with CHECK_ONLY read separately. The class's own ids, such as
// 0x1600003, have these four bits clear and pass through unchanged.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 RPC_TAG = 0x170020u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 IMAGE_TAG = 0x12u;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 SESMAN_DATA = 0x170002u;
constexpr RtModuleId RPC_MODULE = 147;
constexpr RtNat32 CALLBACK_CREATE = 0x930001u;
constexpr RtNat32 CALLBACK_SECOND = 0x930002u;
constexpr RtNat32 CALLBACK_THIRD = 0x930003u;
constexpr RtNat32 INTERFACE_SHADER_CLASS = 0x8C0001u;
constexpr RtNat32 RPC_INTERFACE = 0x8C0005u;
constexpr RtNat32 ARG_SELECTOR = 0x170002u;
constexpr RtNat32 ARG_OPTIONS = 19;
constexpr RtNat32 POSITION_ARG = 1473;
constexpr RtNat32 UP_ARG = 1474;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 FIND_MODE = 0x50001u; // path lists 0 and 2, the file must exist

// Null while the session manager has no state, so callers test the result before they use the pool
// or the creation function.
RtSmRPCObjectState *area() { return smState ? &smState->scenes.rpcObjects : nullptr; }

// Gives null while no creation function has been fetched. RiRPCObjectEntityCreateDefaults sets and
// clears that function as the module comes and goes.
RtPrim *newPrimitive() {
    RtSmRPCObjectState *a = area();
    return a && a->create ? a->create() : nullptr;
}

// A null pointer is a legal value here: withoutPrimitive and the failure path of
// RiRPCObjectEntityCreate use it to clear the argument.
RtStatus setPointer(RtShader *shader, const char *argument, void *p) {
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = p;
    return RiShaderSetArg(shader, argument, &v);
}

// Resets the shader while file names are looked up along the application's
// path lists.
RtStatus resetWithFileSearch(RtShader *shader) {
    if (!shader) return BAD;
    // The callback installed before is kept, because the hook belongs to the whole kernel and is
    // borrowed just for the reset below.
    RtFunc previous = RiCallBackGet(RI_CALLBACK_FILE_SEARCH);
    const bool hooked = RiCallBackSet(RI_CALLBACK_FILE_SEARCH, (RtFunc)RiRPCFileFind) == RI_OK;
    const RtStatus status = RiShaderReset(shader);
    // Put back whether or not the reset succeeded. If the hook could not be set, the earlier
    // callback is still in place and nothing is restored.
    if (hooked) RiCallBackSet(RI_CALLBACK_FILE_SEARCH, previous);
    return status;
}

// The description's shader becomes the primitive's interface and points
// back at it.
RtStatus bind(RPCObjectEntity *r) {
    RtShader *shader = r->description ? r->description->shader : nullptr;
    if (!shader || !r->primitive) return BAD;
    RtStatus status = RI_OK;
    RtShader *present = RiPrimitiveGetInterface(r->primitive);
    if (present != shader) {
        // An interface that is not the description's shader belongs to the primitive alone, so it
        // is destroyed before the new one takes its place.
        if (present) RiShaderDestroy(present);
        status |= RiPrimitiveSetInterface(r->primitive, shader);
    }
    // Runs even when the interface was already right, so bind can also be called to repair the
    // back pointer after the description or its shader has changed.
    status |= setPointer(shader, "primitive", r->primitive);
    return status;
}

RPCObjectEntity *recordNew() {
    if (!area() || !area()->pool) return nullptr;
    auto *r = (RPCObjectEntity *)RiFreeListAllocate(area()->pool);
    // The cleared fields matter: recordFree and cbDestroy decide by null tests what to release, so
    // a half-built record can be handed to them.
    if (r) memset(r, 0, sizeof *r);
    return r;
}

// Everything but the description.
void recordFree(RPCObjectEntity *r) {
    if (!r) return;
    // This is the shader that cbUpdate lets RiShaderDescApply fill in. It is separate from the
    // description's shader, which is not touched here.
    if (r->shader) RiShaderDestroy(r->shader);
    if (r->primitive) {
        // The primitive must not release the description's shader as its
        // interface.
        RiPrimitiveSetInterface(r->primitive, nullptr);
        RiPrimitiveDestroy(r->primitive);
    }
    if (r->thumbnail) RiImageDestroy(r->thumbnail);
    smKeptElementRelease(&r->element);
    // The pool is looked up again at this point, so records have to be freed before
    // RiRPCObjectEntityTerminate clears the pool pointer.
    if (area() && area()->pool) RiFreeListDeallocate(area()->pool, r);
}

// A record around a description read or copied: a fresh primitive bound to
// its shader. The description is the record's afterwards, also on failure.
RtStatus recordFromDescription(ShaderDesc *d, RPCObjectEntity **out) {
    *out = nullptr;
    RPCObjectEntity *r = recordNew();
    if (!r) {
        // The caller has given the description away, so it has to be destroyed here although no
        // record was made. Callers must not destroy it again after a failure.
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    r->description = d;
    r->primitive = newPrimitive();
    if (!r->primitive) {
        // recordFree leaves descriptions alone, so this one is destroyed first and the field
        // cleared. The record then holds neither a description nor a primitive.
        RiShaderDescDestroy(d, QUIET_DESTROY);
        r->description = nullptr;
        recordFree(r);
        return NO_MEMORY;
    }
    bind(r);
    *out = r;
    return RI_OK;
}

// ---- Class callbacks --------------------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    // Takes a record apart in two stages. The description goes first, because its destruction can
    // be refused; the rest is freed once that has succeeded. Other functions here call it directly
    // with a null entity to discard a complete record.
    auto *r = (RPCObjectEntity *)instance;
    if (!r) return RI_OK;
    if (r->description) {
        // The primitive lets go of the shader before the description frees it.
        if (r->primitive) RiPrimitiveSetInterface(r->primitive, nullptr);
        const RtStatus s = RiShaderDescDestroy(r->description, flags);
        if (s & RI_FAILED_BIT) {
            // The description refused to go, so the entity lives on. bind gives the primitive its
            // interface back and renews the back pointer, undoing the step above.
            bind(r);
            return s;
        }
        r->description = nullptr;
    }
    recordFree(r);
    return RI_OK;
}

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    // Copies the description and the thumbnail but not the primitive: recordFromDescription makes
    // a new one, so source and copy do not share geometry. The applied shader is left null in the
    // copy until cbUpdate runs on it.
    auto *r = (RPCObjectEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus s = RiShaderDescCopy(r->description, flags, &d);
    if ((s & RI_FAILED_BIT) || !d) return NO_MEMORY;
    RPCObjectEntity *copy = nullptr;
    if (recordFromDescription(d, &copy) != RI_OK) return NO_MEMORY;
    // Cleared before the reset, so that the reset works without a value carried over from the
    // source's shader. The "primitive" argument needs no such step, since bind has already pointed
    // it at the copy's own primitive.
    setPointer(copy->description->shader, "rpc object", nullptr);
    resetWithFileSearch(copy->description->shader);
    // Duplicated rather than shared, because each record destroys its thumbnail when it is freed.
    if (r->thumbnail && (RiImageDup(r->thumbnail, &copy->thumbnail) & RI_FAILED_BIT)) {
        // The copy is complete apart from the image, so the destroy callback is used: it releases
        // the description as well, which recordFree would leave behind.
        cbDestroy(nullptr, copy, QUIET_DESTROY);
        return NO_MEMORY;
    }
    *out = copy;
    return RI_OK;
}

// Each variable answers to two ids, a low one and one in the class's own 0x160 range. The
// thumbnail, for example, is both 0x8040 and 0x1600003.
bool oneOf(RtNat32 base, RtNat32 a, RtNat32 b) { return base == a || base == b; }

// Sets an argument of the saved copy's shader too, so that a cancelled
// edit keeps the placement.
void setSaved(RPCObjectEntity *r, const char *argument, const RtData *value) {
    ShaderDesc *saved = r->description->saved;
    // There may be no saved copy, in which case the live shader that was set before this call is
    // the only one to change.
    if (saved && saved->shader) {
        RtData v = *value;
        RiShaderSetArg(saved->shader, argument, &v);
    }
}

// Sets a variable in three steps: an unknown id is left to others, a probe is answered, and then
// the value's type is checked before anything changes. Apart from the thumbnail, the values go to
// the description and not to the record.
RtStatus cbSetVariable(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RPCObjectEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool known = oneOf(base, 0x8040u, 0x1600003u) || oneOf(base, 0x8045u, 0x1608005u) ||
                       oneOf(base, 0x8046u, 0x1608007u) || oneOf(base, 0x8048u, 0x1608002u) ||
                       oneOf(base, 0x804Au, 0x160000Au);
    if (!known) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    ShaderDesc *d = r->description;
    if (oneOf(base, 0x8040u, 0x1600003u)) {
        if (value->type != RI_TYPE_GENERICPTR) return BAD;
        // The record takes over the image it is given. The old one is destroyed unless the same
        // pointer is set again, which would otherwise leave the record with a freed image. A null
        // pointer removes the thumbnail.
        if (r->thumbnail && r->thumbnail != value->u.ptr) RiImageDestroy(r->thumbnail);
        r->thumbnail = (RtImage *)value->u.ptr;
        return RI_OK;
    }
    if (oneOf(base, 0x8045u, 0x1608005u)) {
        if (value->type != RI_TYPE_NAT32) return BAD;
        return RiShaderDescSetIndex(e, d, value->u.n32);
    }
    if (oneOf(base, 0x8046u, 0x1608007u)) {
        if (value->type != RI_TYPE_BITFIELD) return BAD;
        const RtStatus s = RiShaderDescSetVariable(e, d, value->u.n32);
        // Setting the edit state works on the description, so the primitive is bound again to
        // whichever shader the description holds now. This happens whatever the status, which is
        // returned unchanged.
        if (r->primitive) bind(r);
        return s;
    }
    // The other known ids have returned by now, so what is left is either the position or the up
    // vector.
    const bool position = oneOf(base, 0x8048u, 0x1608002u);
    if (value->type != (position ? RI_TYPE_DOUBLEPOINT : RI_TYPE_DOUBLEVECTOR)) return BAD;
    const RtStatus s = RiShaderDescSetArg(e, d, position ? POSITION_ARG : UP_ARG, ARG_SELECTOR, ARG_OPTIONS, value);
    // The saved copy follows only after the live shader accepted the value, so a refused value
    // does not reach it.
    if (!(s & RI_FAILED_BIT)) setSaved(r, position ? "position" : "up", value);
    return s;
}

// Answers more ids than the set callback: the applied shader, the class, the primitive and the
// interface kind can be read but not set. Pointers are handed out as the record holds them,
// without a copy, so the record keeps ownership.
RtStatus cbGetVariable(RtEntity *e, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RPCObjectEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const bool known = oneOf(base, 65, 0x1600004u) || oneOf(base, 71, 0x1600006u) || oneOf(base, 78, 0x1600008u) ||
                       oneOf(base, 79, 0x1600009u) || oneOf(base, 0x8040u, 0x1600003u) ||
                       oneOf(base, 0x8045u, 0x1608005u) || oneOf(base, 0x8046u, 0x1608007u) ||
                       oneOf(base, 0x8048u, 0x1608002u) || oneOf(base, 0x804Au, 0x160000Au);
    if (!known) return NOT_HANDLED;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    auto word = [&](RtType type, RtNat32 n) {
        value->type = type;
        value->u.n32 = n;
        return RI_OK;
    };
    auto pointer = [&](RtType type, void *p) {
        value->type = type;
        value->u.ptr = p;
        return RI_OK;
    };
    // Null until cbUpdate has applied the description; the description's own shader is not offered
    // in its place.
    if (oneOf(base, 65, 0x1600004u)) return pointer(RI_TYPE_SHADER, r->shader);
    if (oneOf(base, 71, 0x1600006u)) return word(RI_TYPE_BITFIELD, RiShaderDescGetClass(r->description));
    if (oneOf(base, 78, 0x1600008u)) return pointer(RI_TYPE_GENERICPTR, r->primitive);
    if (oneOf(base, 79, 0x1600009u)) return word(RI_TYPE_BITFIELD, RPC_INTERFACE);
    if (oneOf(base, 0x8040u, 0x1600003u)) return pointer(RI_TYPE_GENERICPTR, r->thumbnail);
    if (oneOf(base, 0x8045u, 0x1608005u)) return word(RI_TYPE_NAT32, RiShaderDescGetIndex(r->description));
    if (oneOf(base, 0x8046u, 0x1608007u)) return word(RI_TYPE_BITFIELD, RiShaderDescGetEditState(r->description));
    const bool position = oneOf(base, 0x8048u, 0x1608002u);
    const RtStatus s = RiShaderDescQueryArg(e, r->description, position ? POSITION_ARG : UP_ARG, ARG_SELECTOR,
                                            ARG_OPTIONS, value);
    // The type is fixed to the one that cbSetVariable demands for the same id, so a value read
    // here can be passed back to the set unchanged.
    if (!(s & RI_FAILED_BIT)) value->type = position ? RI_TYPE_DOUBLEPOINT : RI_TYPE_DOUBLEVECTOR;
    return s;
}

// Applies the description to the record's separate shader. The outcome is 1 when there is no
// description to work on and 4 once the apply has run, even if its status is a failure.
RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (RPCObjectEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r || !r->description) return BAD;
    RtNat32 applied = 0;
    const RtStatus status = RiShaderDescApply(r->description, &r->shader, &applied);
    if (r->shader && r->primitive) {
        // bind looks after the description's shader only, so the applied one gets its pointer
        // here. That comes before the reset, which then runs with the primitive already known.
        setPointer(r->shader, "primitive", r->primitive);
        resetWithFileSearch(r->shader);
    }
    if (outcome) *outcome = 4;
    return status;
}

RtStatus renderThumbnail(RPCObjectEntity *r);

// Handles the thumbnail action and action 0x8010 itself and passes the rest to the description
// with the call flags still in the id, since the description has to see them too.
RtStatus cbAction(RtEntity *e, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (RPCObjectEntity *)instance;
    const RtNat32 base = action & ~CALL_FLAGS;
    if (base == 0x8001u || base == 0x1600001u) {
        if (action & CHECK_ONLY) return RI_OK;
        // The check flag is tested first, so a call with both flags set is answered as possible,
        // while NO_ACTION alone is reported as not handled.
        if (action & NO_ACTION) return NOT_HANDLED;
        return r ? renderThumbnail(r) : BAD;
    }
    if (base == 0x8010u) {
        if (action & NO_ACTION) return NOT_HANDLED;
        // Ends the journal entry for a caller that set the JOURNAL flag; without the flag the
        // action just succeeds.
        if (action & JOURNAL) RiJournalEnd();
        return RI_OK;
    }
    if (!r || !r->description) return BAD;
    return RiShaderDescAction(e, r->description, action, arguments);
}

// Runs a write with the shader's "primitive" argument cleared: a stored
// primitive could not be read back.
template <typename F> RtStatus withoutPrimitive(RPCObjectEntity *r, F write) {
    RtShader *shader = r->description ? r->description->shader : nullptr;
    if (shader) setPointer(shader, "primitive", nullptr);
    const RtStatus status = write();
    // The argument is restored after a failed write too, so that the entity in memory still works.
    // The shader was fetched before the write, so the same one is cleared and restored.
    if (shader && r->primitive) setPointer(shader, "primitive", r->primitive);
    return status;
}

RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (RPCObjectEntity *)instance;
    // Remote objects have no form in data older than version 19, so such a write is refused before
    // anything reaches the stream.
    if (!r || !r->description || !RiEntityIOVersionCheck(19, 0)) return BAD;
    RtStatus status = withoutPrimitive(r, [&] { return RiShaderDescWrite(r->description, stream); });
    // The thumbnail joined the format at version 20, and cbRead tests for the same number. Writing
    // at version 19 stores the description alone.
    if (RiEntityIOVersionCheck(20, 0) && !RI_STATUS_FAILED(status))
        status |= RiDataObjectWrite(IMAGE_OBJECT, &r->thumbnail, stream);
    return status;
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    // Without the module's creation function no primitive could be made, so the read is refused
    // before the stream is touched.
    if (!area() || !area()->create) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus status = RiShaderDescRead(stream, &d);
    RtImage *thumbnail = nullptr;
    if (!RI_STATUS_FAILED(status) && RiDataObjectGetVersion(stream, SESMAN_DATA) >= 20)
        status |= RiDataObjectRead(IMAGE_OBJECT, &thumbnail, stream);
    // A read that reports success but delivers no description is a failure too and becomes BAD.
    // Whatever was read so far is released here, as no record owns it yet.
    if (RI_STATUS_FAILED(status) || !d) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        if (thumbnail) RiImageDestroy(thumbnail);
        return RI_STATUS_FAILED(status) ? status : BAD;
    }
    RPCObjectEntity *r = nullptr;
    const RtStatus made = recordFromDescription(d, &r);
    if (made != RI_OK) {
        // The description is already gone, because recordFromDescription took it over; the image
        // is the one thing left to release.
        if (thumbnail) RiImageDestroy(thumbnail);
        return made;
    }
    r->thumbnail = thumbnail;
    resetWithFileSearch(r->description->shader);
    *instance = r;
    return status;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (RPCObjectEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive form -------------------------------------------------------------------------------

RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    // The attributes open the element, then come the image by reference and the description in
    // place. A failure at one step stops those after it.
    auto *r = (RPCObjectEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, RPC_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->thumbnail)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->thumbnail);
    if (!RI_STATUS_FAILED(status))
        status |= withoutPrimitive(r, [&] { return RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description); });
    return status;
}

RtStatus archiveEnd(RtArchiveElement *element, RtStatus) {
    RtStatus result = RI_OK;
    ShaderDesc *d = nullptr;
    RtImage *thumbnail = nullptr;
    bool seen = false;
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (list) {
        // The children form a ring and the list pointer is its last node. Starting at next and
        // stopping on the return there visits each child once, also when there is just one.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            if (v && !v->borrowed && v->type == (RtInt32)DESC_TAG) {
                if (seen) {
                    // A second description does not replace the first. It sets a bit in the result
                    // and stays with the element, which releases it.
                    result |= 0x20000000u;
                } else if (!v->value) {
                    result |= 2;
                } else {
                    d = (ShaderDesc *)v->value;
                    // Marks the value as taken. Without this the element would release the same
                    // object again when it is cleaned up.
                    v->type = -1;
                    v->value = nullptr;
                }
                seen = true;
            } else if (v && !v->borrowed && v->type == (RtInt32)IMAGE_TAG && v->value && !thumbnail) {
                thumbnail = (RtImage *)v->value;
                v->type = -1;
                v->value = nullptr;
            }
            n = n->next;
        } while (n != list->next);
    }
    if (!d || !area() || !area()->create) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        if (thumbnail) RiImageDestroy(thumbnail);
        // The pointer is used here only to tell the cases apart: BAD when a description was read
        // but the module is absent, 2 when no description was found.
        return result | (d ? BAD : 2);
    }
    RPCObjectEntity *r = nullptr;
    const RtStatus made = recordFromDescription(d, &r);
    if (made != RI_OK) {
        if (thumbnail) RiImageDestroy(thumbnail);
        return made;
    }
    r->thumbnail = thumbnail;
    resetWithFileSearch(r->description->shader);
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The element did not take the record, so it is still ours, and the description, primitive
        // and thumbnail go with it.
        cbDestroy(nullptr, r, QUIET_DESTROY);
        return status;
    }
    return result;
}

void archiveRelease(RtArchiveValue *value) {
    auto *r = (RPCObjectEntity *)value->value;
    // Cleared before the record is destroyed, so the archive value does not keep a pointer to
    // freed memory.
    value->value = nullptr;
    if (r) cbDestroy(nullptr, r, QUIET_DESTROY);
}

// ---- Thumbnail ------------------------------------------------------------------------------------

RtStatus viewSet(RtEntity *view, RtNat32 id, RtType type, RtNat32 n, void *p = nullptr) {
    RtData d{};
    d.type = type;
    // A non-null pointer wins over the number. A null pointer falls through to the number, which
    // callers that mean "no pointer" leave at 0.
    if (p) d.u.ptr = p;
    else d.u.n32 = n;
    return RiEntitySetVariableBody(view, id, &d);
}

// The shared icon view, built on first use.
RtEntity *iconView(RtStatus *status) {
    RtSmRPCObjectState *a = area();
    if (!a) {
        *status = BAD;
        return nullptr;
    }
    // The status is left alone on this path, so the caller has to set it to RI_OK beforehand.
    if (a->thumbnailView) return a->thumbnailView;
    *status = NO_MEMORY;
    RtEntity *scene = RiSceneEntityCreate(RiGStringFromSystem("$RPC icon scene"));
    if (!scene) return nullptr;
    // The background is optional: if the shader or its entity cannot be made, the view is still
    // built without one.
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_BACKGROUND, "plain")) {
        if (RtShader *plain = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "plain")) {
            RtData white{};
            white.type = RI_TYPE_COLOUR;
            white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1.0;
            RiShaderSetArg(plain, "colour", &white);
            RtEntity *background = RiBackgroundEntityCreate(RiGStringFromSystem("$RPC icon background"), plain);
            // Until the entity exists the shader has no other owner; afterwards it goes with the
            // entity.
            if (!background) RiShaderDestroy(plain);
            else if (RiEntitySetEntityBody(background, scene, nullptr, ATTACH_QUIET & ~RI_SET_ENTITY_DETACH) != RI_OK)
                smEntityDestroy(background, QUIET_DESTROY);
        }
    }
    RtView view = RiViewCreate();
    if (!view) {
        smEntityDestroy(scene, QUIET_DESTROY);
        return nullptr;
    }
    // The eye is one unit along x and looks at the origin with z up. RiRPCObjectRenderFlat puts
    // the object at the origin, upright and at scale 1, so that this fixed view finds it.
    const RtDouble from[3] = {1, 0, 0}, to[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    RiViewSetPinhole(view, from, to, up, 2, 60.0);
    RtEntity *sessionView = RiSessionViewEntityCreate(RiGStringFromSystem("$RPC icon view"), 1, nullptr, nullptr, view);
    if (!sessionView) {
        // Before the session view exists the view has to be destroyed by hand; the later failure
        // path leaves it to the session view.
        RiViewDestroy(view);
        smEntityDestroy(scene, QUIET_DESTROY);
        return nullptr;
    }
    viewSet(sessionView, 0xB08015u, RI_TYPE_NAT32, 48);
    viewSet(sessionView, 0xB08016u, RI_TYPE_NAT32, 48);
    viewSet(sessionView, 0xB0800Bu, RI_TYPE_BITFIELD, 0x40000004u);
    viewSet(sessionView, 0xB08014u, RI_TYPE_ENUM, 0x200004u);
    if (RiEntitySetEntityBody(scene, sessionView, nullptr, ATTACH_QUIET & ~RI_SET_ENTITY_DETACH) != RI_OK) {
        // The scene was not attached, so destroying the session view would not take it along, and
        // both are destroyed separately.
        smEntityDestroy(scene, QUIET_DESTROY);
        smEntityDestroy(sessionView, QUIET_DESTROY);
        return nullptr;
    }
    *status = RI_OK;
    // Stored last, so a failed attempt leaves the field null and the next call builds the view
    // again.
    a->thumbnailView = sessionView;
    return sessionView;
}

RtStatus renderThumbnail(RPCObjectEntity *r) {
    // Renders into a new image and puts it in place of the record's thumbnail only on success, so
    // a failed render leaves the old one as it was.
    RtShader *shader = r->description ? r->description->shader : nullptr;
    if (!shader || !r->primitive) return BAD;
    RtStatus status = RI_OK;
    RtEntity *view = iconView(&status);
    if (!view) return status;
    RtData camera{};
    if (RiEntityGetVariableBody(view, 0xB0800Du, &camera) == RI_OK && camera.u.ptr) RiViewSet((RtView)camera.u.ptr);
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, r->primitive);
    RtImage *image = RiImageCreate();
    if (!list || !image) {
        if (list) RiPrimitiveReferenceDestroy(list, 0);
        if (image) RiImageDestroy(image);
        return NO_MEMORY;
    }
    viewSet(view, 0xB08018u, RI_TYPE_GENERICPTR, 0, image);
    RiEntityActionBody(view, 0xB08003u, 4, 0, list);
    status = RiRPCObjectRenderFlat(view, shader);
    // The view is given an empty list before the list is destroyed. The icon view is shared and
    // outlives this call, so it must not keep the pointer.
    RiEntityActionBody(view, 0xB08003u, 4, 0, nullptr);
    RiPrimitiveReferenceDestroy(list, 0);
    if (RI_STATUS_FAILED(status)) {
        RiImageDestroy(image);
        return status;
    }
    if (r->thumbnail && r->thumbnail != image) RiImageDestroy(r->thumbnail);
    r->thumbnail = image;
    return status;
}

} // namespace

extern "C" {

// The search hook that resetWithFileSearch installs. It converts the shader's file name, looks it
// up by opening it, and hands back the path found. The result is 2, with a null path, when there
// is no such file.
RtStatus RiRPCFileFind(const char *name, const char *, const char **path, RtInt32) {
    if (!name || !path) return BAD;
    *path = nullptr;
    const void *text = RiGStringConvert(name, 3, RI_GSTRING_CURRENT);
    if (!text) return 2;
    void *found = nullptr;
    FILE *file = nullptr;
    RtNat32 result = 0;
    const RtStatus s = RiApplicationFileOpen(text, FIND_MODE, &found, &file, &result);
    // The file was opened just to prove that it exists; the path is what the caller needs.
    if (file) RiApplicationFileClose(file, found);
    if (s > 3 || !found) return 2;
    *path = (const char *)RiGStringConvert(found, RI_GSTRING_CURRENT, 2);
    return *path ? RI_OK : 2;
}

// Renders the object in a fixed pose, with the shader's own placement set aside for the time of
// the render. The shader is changed in place, so it must not be in use elsewhere during the call.
RtStatus RiRPCObjectRenderFlat(RtEntity *view, RtShader *shader) {
    if (smEntityGone(view) || !shader) return BAD;
    RtData name{};
    if (RiShaderGetArg(shader, "file name", &name) != RI_OK || name.type != RI_TYPE_STRING || !name.u.str ||
        !*name.u.str)
        return 2;
    static const char *const saved[7] = {"up", "position", "rotation", "scale", "snap to view", "view dependency",
                                         "transparency"};
    RtData values[7]{};
    bool have[7] = {};
    // Notes which arguments could be read, because only those have a value to put back at the end.
    for (int i = 0; i < 7; ++i) have[i] = RiShaderGetArg(shader, saved[i], &values[i]) == RI_OK;
    // The pose is up (0, 0, 1), position (0, 0, 0), scale 1 and rotation 0. The value is cleared
    // whenever its type changes, so that no member of the earlier type is left in the union.
    RtData v{};
    v.type = RI_TYPE_VECTOR;
    v.u.dv[2] = 1.0;
    RiShaderSetArg(shader, "up", &v);
    v = RtData{};
    v.type = RI_TYPE_POINT;
    RiShaderSetArg(shader, "position", &v);
    v = RtData{};
    v.type = RI_TYPE_FLOAT;
    v.u.d = 1.0;
    RiShaderSetArg(shader, "scale", &v);
    v.u.d = 0.0;
    RiShaderSetArg(shader, "rotation", &v);
    v = RtData{};
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 1;
    RiShaderSetArg(shader, "snap to view", &v);
    RiShaderSetArg(shader, "transparency", &v);
    v.u.n32 = 0;
    RiShaderSetArg(shader, "view dependency", &v);
    // The render's status is kept while the arguments are restored, so the caller's placement
    // returns after a failed render as well.
    const RtStatus status = RiEntityActionBody(view, 0xB08001u, 0x840001u);
    for (int i = 0; i < 7; ++i)
        if (have[i]) RiShaderSetArg(shader, saved[i], &values[i]);
    return status;
}

// Makes the primitive first, then the record and the description, and binds them before the entity
// exists. On success the entity's description holds the shader; on failure the caller still owns
// it.
RtEntity *RiRPCObjectEntityCreate(const void *name, RtShader *shader) {
    RtSmRPCObjectState *a = area();
    if (!a || !a->rpcClass || !a->create || !shader) return nullptr;
    RtPrim *primitive = a->create();
    if (!primitive) return nullptr;
    RPCObjectEntity *r = recordNew();
    ShaderDesc *d = r ? RiShaderDescCreate(shader, 0) : nullptr;
    if (!d) {
        // The record is still all zero, so it goes straight back to the pool without recordFree.
        if (r) RiFreeListDeallocate(a->pool, r);
        RiPrimitiveDestroy(primitive);
        return nullptr;
    }
    r->description = d;
    r->primitive = primitive;
    bind(r);
    RtEntity *e = RiEntityCreateBody(name, a->rpcClass, r);
    if (!e) {
        // The shader stays the caller's.
        setPointer(shader, "primitive", nullptr);
        RiPrimitiveSetInterface(primitive, nullptr);
        // The shader is taken out of the description before the destroy, which would otherwise
        // release it under the caller. The interface was cleared just above for the same reason.
        d->shader = nullptr;
        cbDestroy(nullptr, r, QUIET_DESTROY);
    }
    return e;
}

RtStatus RiRPCObjectEntityInitialise(RtSmRPCObjectState *a) {
    // A pool that is already set means that the class exists, so a second initialisation is
    // refused until RiRPCObjectEntityTerminate has cleared it.
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("rpc-object", RI_RPC_OBJECT_TYPE, (RtInt32)RPC_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170033u, sizeof(RPCObjectEntity), &p);
    if (!c) return NO_MEMORY;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = 8;
    RiEntityClassSetAttributeBody(c, 3, &flags);
    a->pool = p;
    a->rpcClass = c;
    a->thumbnailView = nullptr;
    // RiRPCObjectEntityTerminate does not remove the archive type, so after a restart it may still
    // be defined and is not defined twice.
    if (RiSMAObjectTypeFind(RPC_TAG)) return RI_OK;
    if (!RiSMAObjectTypeDefine(RPC_TAG, "RPCObjectEntity", nullptr, archiveEnd, archiveWrite, archiveRelease, nullptr,
                               smKeptElementSlot<RPCObjectEntity>, nullptr))
        return 2;
    return RI_OK;
}

RtStatus RiRPCObjectEntityPurge(RtSmRPCObjectState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiRPCObjectEntityCreateDefaults(RtSmRPCObjectState *a) {
    if (!a || !a->pool) return BAD;
    // An absent module is not an error. The fetched functions are dropped, so the create, read and
    // copy paths refuse, and a later call fetches them anew once the module is there.
    if (RiModuleIsInitialised(RPC_MODULE, 0) != RI_OK) {
        a->create = nullptr;
        a->second = a->third = nullptr;
        a->fetched = 0;
        return RI_OK;
    }
    if (a->fetched) return RI_OK;
    a->create = (RtRPCObjectCreateFunc)RiCallBackGet(CALLBACK_CREATE);
    a->second = RiCallBackGet(CALLBACK_SECOND);
    a->third = RiCallBackGet(CALLBACK_THIRD);
    a->fetched = 1;
    return RI_OK;
}

RtStatus RiRPCObjectEntityTerminate(RtSmRPCObjectState *a) {
    if (!a || !a->pool) return BAD;
    // The view goes while the pools and the class are still recorded, since freeing entities looks
    // them up. Clearing the pool at the end allows a new initialisation.
    if (!smEntityGone(a->thumbnailView)) smEntityDestroy(a->thumbnailView, QUIET_DESTROY);
    a->thumbnailView = nullptr;
    a->create = nullptr;
    a->second = a->third = nullptr;
    a->fetched = 0;
    a->pool = nullptr;
    a->rpcClass = nullptr;
    return RI_OK;
}

RtEntity *RiEntityCreateRPCObject(RtConstGString name, void *shader) {
    SmGate gate(0x170317u);
    if (!gate || !shader) return nullptr;
    // The check accepts a shader or a table index, so its result may differ from the argument.
    // That difference decides below who releases it.
    RtShader *checked = RiSesmanShaderCheck(shader, INTERFACE_SHADER_CLASS, RPC_INTERFACE);
    if (!checked) return nullptr;
    RtEntity *e = RiRPCObjectEntityCreate(name, checked);
    // A shader made from a table index is the creator's to release.
    if (!e && checked != shader) RiShaderDestroy(checked);
    return e;
}

} // extern "C"
