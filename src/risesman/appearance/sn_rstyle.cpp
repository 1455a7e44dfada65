// Render-style entities (type 17): a render-style interface shader kept
// as a shader description, the kernel shader each update builds from it,
// a thumbnail and the style flags, with the kind's variables, thumbnail
// action and stored forms. Also the session manager's check step for state
// areas without defaults, reset or termination work.

#include <stdarg.h>
#include <string.h>

#include "quarn/riitface.h"
#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/core/smuserdata.h"
#include "risesman/views/smsvthumb.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
// Returned for a variable id this kind does not know, a thumbnail action carrying NO_ACTION, and
// an archive element without a usable description.
constexpr RtStatus NOT_HANDLED = 2;
constexpr RtStatus SECOND_DESCRIPTION = RI_SEVERITY_WARNING; // an element with more than one description
// Bits 16 to 19 of an id carry call flags and are masked off before the id is compared: 0x18040 is
// variable 0x8040 with CHECK_ONLY set.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
// Asks whether an id is known. The variable callbacks answer it before they look at instance or
// value, so both may be null then.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 NO_ACTION = 0x20000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 KEEP_CALLERS_SHADER = 0x1u;
constexpr RtNat32 POOL_ID = 0x17002Eu;
constexpr RtNat32 API_CREATE = 0x170312u;
constexpr RtControlId PUBLIC_CREATE = 0x170452u;
// A shader argument numerically below this limit is taken as a table index, not as a pointer.
constexpr RtNat32 TABLE_INDEX_LIMIT = 4000;
constexpr RtNat32 ACTION_THUMBNAIL = 0x8001u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u; // an image by pointer, none allowed
constexpr RtNat32 IMAGE_TAG = 0x12u;
constexpr RtNat32 DESC_TAG = 0x170065u;
// Writer and reader both test this version. If they disagreed, the reader would look for a word
// that is not in the stream or leave one unread.
constexpr RtNat32 FIRST_FLAGS_VERSION = 17;
constexpr RtNat32 FIRST_WRITTEN_VERSION = 10;

// Null until the session manager state exists, so callers test the result before using it.
RtSmRenderStyleState *area() { return smState ? &smState->renderStyles : nullptr; }
RtFreeList *pool() { return area() ? area()->pool : nullptr; }

// Makes a record that takes over the description. On null the description is still the caller's,
// who has to destroy it.
RenderStyleEntity *newRecord(ShaderDesc *description) {
    if (!pool()) return nullptr;
    auto *r = (RenderStyleEntity *)RiFreeListAllocate(pool());
    if (!r) return nullptr;
    // Clears shader, thumbnail, flags and kept element. destroyRecord tests these pointers, so a
    // half-built record can be handed to it.
    memset(r, 0, sizeof *r);
    r->description = description;
    return r;
}

// Releases what the record owns, then the record itself. Null is accepted, and the statuses are
// or-ed together so that one failing part does not stop the release of the others.
RtStatus destroyRecord(RenderStyleEntity *r, RtNat32 options) {
    if (!r) return RI_OK;
    RtStatus status = r->description ? RiShaderDescDestroy(r->description, options) : RI_OK;
    if (r->shader) status |= RiShaderDestroy(r->shader);
    if (r->thumbnail) status |= RiImageDestroy(r->thumbnail);
    smKeptElementRelease(&r->element);
    if (pool()) RiFreeListDeallocate(pool(), r);
    return status;
}

// A description whose shader stays the caller's is destroyed without it.
void dropDescription(ShaderDesc *d, RtNat32 options) {
    if (!d) return;
    // With the pointer cleared, destroying the description can no longer reach the shader.
    d->shader = nullptr;
    RiShaderDescDestroy(d, options);
}

// ---- Class callbacks ----------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 options) {
    return destroyRecord((RenderStyleEntity *)instance, options);
}

// Copies description and thumbnail before a record is made, and undoes the finished parts when a
// later one fails. The kernel shader is not copied: the copy starts without one and gets its own
// from its first update.
RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 options, void **out) {
    auto *r = (RenderStyleEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return BAD;
    ShaderDesc *description = nullptr;
    RtStatus status = RiShaderDescCopy(r->description, options, &description);
    // A copy call that succeeds but delivers no description counts as lack of memory.
    if (RI_STATUS_FAILED(status) || !description) return RI_STATUS_FAILED(status) ? status : NO_MEMORY;
    // The copy's thumbnail is its own.
    RtImage *thumbnail = nullptr;
    if (r->thumbnail && (RI_STATUS_FAILED(RiImageDup(r->thumbnail, &thumbnail)) || !thumbnail)) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        return NO_MEMORY;
    }
    RenderStyleEntity *copy = newRecord(description);
    if (!copy) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        if (thumbnail) RiImageDestroy(thumbnail);
        return NO_MEMORY;
    }
    copy->thumbnail = thumbnail;
    copy->styleFlags = r->styleFlags;
    *out = copy;
    return RI_OK;
}

// Works in two passes: the first switch settles whether the id is known and which type it needs,
// the second stores the value. A new variable needs a case in both, since the second treats
// whatever it does not list as the style flags.
RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RenderStyleEntity *)instance;
    RtType expected;
    switch (id & ~CALL_FLAGS) {
    case 0x8040u: expected = RI_TYPE_GENERICPTR; break;
    case 0x8045u: case RI_RENDER_STYLE_VAR_INDEX: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case RI_RENDER_STYLE_VAR_EDIT: case RI_RENDER_STYLE_VAR_FLAGS: expected = RI_TYPE_BITFIELD; break;
    default: return NOT_HANDLED;
    }
    if (id & CHECK_ONLY) return RI_OK;
    // The type has to match exactly. A NAT32 given for a BITFIELD variable is refused, although
    // both use the same union member.
    if (!r || !value || value->type != expected) return BAD;
    switch (id & ~CALL_FLAGS) {
    case 0x8040u:
        // The record takes over the new image and destroys the old one. Setting the same pointer
        // again must not destroy it, or the record would keep a dangling image. A null pointer
        // removes the thumbnail.
        if (r->thumbnail && r->thumbnail != value->u.ptr) RiImageDestroy(r->thumbnail);
        r->thumbnail = (RtImage *)value->u.ptr;
        return RI_OK;
    case 0x8045u: case RI_RENDER_STYLE_VAR_INDEX:
        // An index has 16 bits, so the higher ones are cut: 0x10005 sets index 5.
        return RiShaderDescSetIndex(entity, r->description, value->u.n32 & 0xFFFFu);
    case 0x8046u: case RI_RENDER_STYLE_VAR_EDIT:
        return RiShaderDescSetVariable(entity, r->description, value->u.n32);
    default:
        // Bits outside the kept mask are dropped here, as they are by both readers, so the writers
        // can store the field as it stands.
        r->styleFlags = value->u.n32 & RI_RENDER_STYLE_FLAGS_KEPT;
        return RI_OK;
    }
}

// The answer is built in a local value and copied out at the end, so a failing request leaves the
// caller's value untouched. Shader, class, interface and capabilities can be read here but have no
// case in cbSetVariable.
RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (RenderStyleEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    // This list has to agree with the switch further down: an id added only here would fall into
    // its default case and be answered with the style flags.
    case 0x41u: case RI_RENDER_STYLE_VAR_SHADER: case 0x47u: case RI_RENDER_STYLE_VAR_CLASS: case 0x4Fu:
    case RI_RENDER_STYLE_VAR_INTERFACE: case RI_RENDER_STYLE_VAR_CAPABILITIES: case 0x8040u: case 0x8045u:
    case RI_RENDER_STYLE_VAR_INDEX: case 0x8046u: case RI_RENDER_STYLE_VAR_EDIT: case RI_RENDER_STYLE_VAR_FLAGS: break;
    default: return NOT_HANDLED;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    RtData d{};
    switch (base) {
    case 0x41u: case RI_RENDER_STYLE_VAR_SHADER:
        d.type = RI_TYPE_SHADER;
        // The pointer stays the record's, and is null before an update has made the shader.
        d.u.ptr = r->shader;
        break;
    case 0x47u: case RI_RENDER_STYLE_VAR_CLASS:
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = RiShaderDescGetClass(r->description);
        break;
    case 0x4Fu: case RI_RENDER_STYLE_VAR_INTERFACE:
        d.type = RI_TYPE_BITFIELD;
        // A constant of the kind; the description is not asked for it.
        d.u.n32 = RI_RENDER_STYLE_INTERFACE_CLASS;
        break;
    case RI_RENDER_STYLE_VAR_CAPABILITIES: {
        // Capabilities belong to the kernel shader, which the first update makes.
        if (!r->shader) return BAD;
        RtBitfield capabilities = 0;
        const RtStatus status = RiRenderStyleGetCapabilities(r->shader, &capabilities);
        if (RI_STATUS_FAILED(status)) return status;
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = capabilities;
        break;
    }
    case 0x8040u:
        d.type = RI_TYPE_GENERICPTR;
        // Lent to the caller: a later set of this variable or the end of the entity destroys the
        // image.
        d.u.ptr = r->thumbnail;
        break;
    case 0x8045u: case RI_RENDER_STYLE_VAR_INDEX:
        d.type = RI_TYPE_NAT32;
        d.u.n32 = RiShaderDescGetIndex(r->description);
        break;
    case 0x8046u: case RI_RENDER_STYLE_VAR_EDIT:
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = RiShaderDescGetEditState(r->description);
        break;
    default:
        d.type = RI_TYPE_BITFIELD;
        d.u.n32 = r->styleFlags & RI_RENDER_STYLE_FLAGS_KEPT;
        break;
    }
    *value = d;
    return RI_OK;
}

// The outcome is preset so that the caller finds a defined value even when the record is refused.
// The description gets the address of the shader field, so it can make the kernel shader there on
// the first update and work on the same one later.
RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (RenderStyleEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r || !r->description) return BAD;
    return RiShaderDescApply(r->description, &r->shader, outcome);
}

RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (RenderStyleEntity *)instance;
    if (!r || !r->description) return BAD;
    // Other actions belong to the description and are passed on with their call flags still set,
    // so it has to evaluate those itself.
    if ((action & ~CALL_FLAGS) != ACTION_THUMBNAIL) return RiShaderDescAction(entity, r->description, action, arguments);
    // NO_ACTION is tested before CHECK_ONLY: 0x18001 returns RI_OK without rendering, while
    // 0x38001, with both flags, returns NOT_HANDLED.
    if (action & NO_ACTION) return NOT_HANDLED;
    if (action & CHECK_ONLY) return RI_OK;
    // The renderer receives the address of the thumbnail field and can therefore put a new image
    // there.
    return RiRenderStyleThumbnailRender(entity, &r->thumbnail);
}

// Object stream: the description, the thumbnail (none allowed) and, from
// entity data version 17, the style flags.
RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    // The version is checked before the first word goes out, so a refused write leaves nothing in
    // the stream. The order of the parts below is the one cbRead expects.
    auto *r = (RenderStyleEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(FIRST_WRITTEN_VERSION, 0)) return BAD;
    RtStatus status = RiShaderDescWrite(r->description, stream);
    status |= RiDataObjectWrite(IMAGE_OBJECT, &r->thumbnail, stream);
    if (RiEntityIOVersionCheck(FIRST_FLAGS_VERSION, 0)) {
        RtNat32 flags = r->styleFlags;
        status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    }
    return status;
}

RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    ShaderDesc *description = nullptr;
    RtStatus status = RiShaderDescRead(stream, &description);
    // A stream without a description gives no entity, whatever else it holds.
    if (RI_STATUS_FAILED(status) || !description) return RI_STATUS_FAILED(status) ? status : BAD;
    RenderStyleEntity *r = newRecord(description);
    if (!r) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        return NO_MEMORY;
    }
    RtImage *thumbnail = nullptr;
    // Once the record exists it owns everything read so far, so one destroyRecord call cleans up
    // after any later failure. The separate status keeps a warning from the description for the
    // final return.
    RtStatus part = RiDataObjectRead(IMAGE_OBJECT, &thumbnail, stream);
    if (!RI_STATUS_FAILED(part)) r->thumbnail = thumbnail;
    // A version 16 stream ends after the thumbnail, and the flags then stay at the zero from
    // newRecord.
    if (!RI_STATUS_FAILED(part) && RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE) >= FIRST_FLAGS_VERSION) {
        RtNat32 flags = 0;
        part |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
        if (!RI_STATUS_FAILED(part)) r->styleFlags = flags & RI_RENDER_STYLE_FLAGS_KEPT;
    }
    if (RI_STATUS_FAILED(part)) {
        destroyRecord(r, QUIET_DESTROY);
        return part;
    }
    *instance = r;
    return status | part;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (RenderStyleEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive form -----------------------------------------------------------------------
// "RenderStyleEntity" holds attribute 1 "style_flags", the thumbnail as an
// image element written by reference and the description as a
// "ShaderDesc" element.

RtStatus RiRenderStyleEntitySMAWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    // The attributes go out first, because they belong to the element that encloses the two child
    // objects. After a failure the remaining steps are skipped.
    auto *r = (RenderStyleEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->styleFlags;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, RI_RENDER_STYLE_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->thumbnail)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->thumbnail);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

// The end of a "RenderStyleEntity" element: the first thumbnail and the
// first description among the children make the record. A further
// description is left to the reader, which releases what nobody took.
RtStatus RiRenderStyleEntitySMACreate(RtArchiveElement *element, RtStatus childrenStatus) {
    if (RI_STATUS_FAILED(childrenStatus)) return NOT_HANDLED;
    RtStatus status = RI_OK;
    ShaderDesc *description = nullptr;
    RtImage *thumbnail = nullptr;
    // The list is circular and its handle is the last node, so list->next is the first child and
    // the walk ends when it comes round to it again.
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // Advanced before the tests, because continue jumps straight to the loop condition and
            // would otherwise stay on the same node.
            n = n->next;
            if (!v) continue;
            if (v->type == (RtInt32)IMAGE_TAG && v->value && !thumbnail) {
                // An image the reader only lends stays its owner's: the
                // record keeps a copy.
                if (v->borrowed) {
                    // A failed copy only costs the thumbnail; the entity is still made without
                    // one.
                    if (RI_STATUS_FAILED(RiImageDup((RtImage *)v->value, &thumbnail))) thumbnail = nullptr;
                } else {
                    thumbnail = (RtImage *)v->value;
                    // Type -1 and a null value mark the child as taken. Without this the reader
                    // would release an image the record now owns.
                    v->type = -1;
                    v->value = nullptr;
                }
            } else if (v->type == (RtInt32)DESC_TAG) {
                if (!v->value) status |= NOT_HANDLED;
                else if (description) status |= SECOND_DESCRIPTION;
                else if (!v->borrowed) {
                    // Only a description the reader does not merely lend is taken. An element
                    // whose sole description is borrowed ends below without a record.
                    description = (ShaderDesc *)v->value;
                    v->type = -1;
                    v->value = nullptr;
                }
            }
        } while (n != list->next);
    }
    // A record cannot exist without a description, so a thumbnail already taken has to be
    // destroyed here.
    if (!description) {
        if (thumbnail) RiImageDestroy(thumbnail);
        return status | NOT_HANDLED;
    }
    RenderStyleEntity *r = newRecord(description);
    if (!r) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        if (thumbnail) RiImageDestroy(thumbnail);
        return NO_MEMORY;
    }
    r->thumbnail = thumbnail;
    if (const RtData *flags = RiSMAElementGetAttribute(element, 1, 1))
        r->styleFlags = flags->u.n32 & RI_RENDER_STYLE_FLAGS_KEPT;
    // Until the element accepts the record it belongs to this function, which has to destroy it on
    // refusal.
    if (RiSMAElementSetObject(element, r) != RI_OK) {
        destroyRecord(r, QUIET_DESTROY);
        return NOT_HANDLED;
    }
    return status;
}

// Releases a record nobody took. The value is cleared first so that it does not keep pointing at a
// destroyed record.
void RiRenderStyleEntitySMADestroy(RtArchiveValue *value) {
    auto *r = (RenderStyleEntity *)value->value;
    value->value = nullptr;
    destroyRecord(r, QUIET_DESTROY);
}

} // namespace

extern "C" {

// Wraps the shader in a description, the description in a record and the record in an entity. On
// success the shader has passed to the description; on null it is still the caller's.
RtEntity *RiRenderStyleEntityCreate(const void *name, RtShader *shader) {
    if (!area() || !area()->styleClass || !shader) return nullptr;
    ShaderDesc *description = RiShaderDescCreate(shader, 0);
    if (!description) return nullptr;
    RenderStyleEntity *r = newRecord(description);
    if (!r) {
        dropDescription(description, KEEP_CALLERS_SHADER);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, area()->styleClass, r);
    if (!e) {
        // The shader stays the caller's when the entity is not made.
        r->description = nullptr;
        dropDescription(description, QUIET_DESTROY);
        // The description was detached from the record and dropped just before, so this call does
        // not destroy it a second time.
        destroyRecord(r, QUIET_DESTROY);
    }
    return e;
}

// Sets up class, pool, public function and archive type. A pool already present means the area is
// running, and a second start is refused.
RtStatus RiRenderStyleEntityInitialise(RtSmRenderStyleState *a) {
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("render-style", RI_RENDER_STYLE_TYPE, (RtInt32)RI_RENDER_STYLE_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         POOL_ID, sizeof(RenderStyleEntity), &p);
    if (!c) return NO_MEMORY;
    // Stored only after the class was made, so a failed class creation leaves the area untouched
    // and the start can be repeated.
    a->pool = p;
    a->styleClass = c;
    smRegisterPublicFunction(PUBLIC_CREATE, (RtFunc)RiEntityCreateRenderStyle);
    if (RiSMAObjectTypeFind(RI_RENDER_STYLE_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(RI_RENDER_STYLE_TAG, "RenderStyleEntity", nullptr,
                                            RiRenderStyleEntitySMACreate, RiRenderStyleEntitySMAWrite,
                                            RiRenderStyleEntitySMADestroy, nullptr,
                                            smKeptElementSlot<RenderStyleEntity>, nullptr);
    // Attribute 1 is the number that the archive write and create functions use for the style
    // flags.
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "style_flags", RI_TYPE_BITFIELD) != RI_OK) return NO_MEMORY;
    return RI_OK;
}

RtStatus RiRenderStyleEntityPurge(RtSmRenderStyleState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

// Reads the first pointer of whatever area it is given. It therefore suits only areas whose first
// member is a pointer that is set while the area is running.
RtStatus RiSessionManagerCheckArea(void *a) {
    return a && *(void **)a ? RI_OK : BAD;
}

// A render-style shader, or a table index below 4000 that makes one; the
// shader's class and its interface class must both be 0x8C0001.
RtEntity *RiEntityCreateRenderStyle(RtConstGString name, void *shader) {
    SmGate gate(API_CREATE);
    if (!gate || !shader) return nullptr;
    // Returns the shader to use: the caller's own, or a new one when a table index was passed.
    RtShader *s = RiSesmanShaderCheck(shader, RI_RENDER_STYLE_INTERFACE_CLASS, RI_RENDER_STYLE_INTERFACE_CLASS);
    if (!s) return nullptr;
    RtEntity *e = RiRenderStyleEntityCreate(name, s);
    // A shader made from an index, such as 120, is known to nobody else and must go when the
    // entity fails. One passed by pointer stays with its caller.
    if (!e && (uintptr_t)shader < TABLE_INDEX_LIMIT) RiShaderDestroy(s);
    return e;
}

} // extern "C"
