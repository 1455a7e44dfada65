// Texture-space entities (type 13): a texture-space shader held through a
// shader description. A 2-D layout (scale, offset, rotation, decal mode and
// three switches of the texture coordinates) is added only while one of its
// values is away from its default: the entity's kernel shader then becomes a
// "concatenate" shader whose "3D to 2D" argument is the texture-space shader
// and whose "2D to 2D" argument is an "st layout" shader. The area keeps the
// default texture-space shader and a one-entry cache of the layout shader
// edited last.

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/core/smuserdata.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
// A variable id carrying this bit only asks whether the variable is known: the set and get
// callbacks then return before they look at the instance or the value.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// Bits 16 to 19 of a variable id. They are masked off before any lookup, so 0x18040 is variable
// 0x8040 with the check bit set.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 TEXSP_TAG = 0x170013u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 IMAGE_TAG = 18u;
constexpr RtNat32 SHADER_TAG = 64u;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 SEL_VALUE = 0x170002u;
constexpr RtNat32 LAYOUT_OPTIONS = 19;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
// Keeps bits 3 to 23 of the flags; the three switches and the whole top byte are cleared.
constexpr RtNat32 FLAGS_WITHOUT_LAYOUT = 0xFFFFF8u;
// Joined to the result of texspEnd when an element holds more than one description; the first one
// stays in use.
constexpr RtStatus SECOND_DESCRIPTION = 0x20000000u;
constexpr const char *CONCATENATE = "concatenate";
constexpr const char *LAYOUT = "st layout";
constexpr const char *ARG_3D = "3D to 2D";
constexpr const char *ARG_2D = "2D to 2D";

// The pool pointer doubles as the mark of a started area: it is set by the initialiser and cleared
// by the terminator, so outside that span callers get null.
RtSmTextureSpaceState *area() { return smState && smState->textureSpaces.pool ? &smState->textureSpaces : nullptr; }

// The flags alone decide how the kernel shader is read: with a layout bit set it is treated as a
// "concatenate" shader, otherwise as a plain texture-space shader.
bool layoutInUse(const TextureSpaceEntity *r) { return (r->flags & RI_TEXSP_LAYOUT_BITS) != 0; }

// The description is taken over only on success; on null it still belongs to the caller. The
// zeroed memory lets destroyRecord run on a record that is only partly filled in.
TextureSpaceEntity *newRecord(ShaderDesc *description) {
    RtSmTextureSpaceState *a = area();
    if (!a) return nullptr;
    auto *r = (TextureSpaceEntity *)RiFreeListAllocate(a->pool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->description = description;
    return r;
}

// The record's kernel shaders, its icon, its kept element and the record.
// A record being destroyed gives up the layout cache.
void destroyRecord(TextureSpaceEntity *r, RtNat32 options, RtStatus *status) {
    if (!r) return;
    RtSmTextureSpaceState *a = area();
    // The status reported to the caller is that of the description alone; a record without one
    // counts as RI_OK.
    RtStatus s = r->description ? RiShaderDescDestroy(r->description, options) : RI_OK;
    r->description = nullptr;
    const bool owner = a && a->layoutOwner == r;
    if (r->kernelShader && layoutInUse(r)) {
        // Both argument shaders are fetched while the kernel shader still holds them, because it
        // is released further down.
        RtShader *texture = smShaderArg(r->kernelShader, ARG_3D);
        RtShader *layout = smShaderArg(r->kernelShader, ARG_2D);
        smShaderRelease(texture);
        if (owner) {
            // While the mark is set the cached shader is this record's own
            // layout; otherwise the area's reference goes, and the record's.
            if (!a->layoutInUse && a->layoutShader != layout) smShaderRelease(a->layoutShader);
            a->layoutShader = nullptr;
            a->layoutOwner = nullptr;
            a->layoutInUse = 0;
        }
        // If the cache pointed at this same shader, this one release serves for both, which is why
        // the cache was merely cleared above.
        smShaderRelease(layout);
    } else if (owner) {
        // The owner has gone back to a plain shader, so a cached layout that is not in use is held
        // by the area alone and has to be released here.
        if (!a->layoutInUse) smShaderRelease(a->layoutShader);
        a->layoutShader = nullptr;
        a->layoutOwner = nullptr;
        a->layoutInUse = 0;
    }
    smShaderRelease(r->kernelShader);
    if (r->icon) RiImageDestroy(r->icon);
    r->icon = nullptr;
    smKeptElementRelease(&r->element);
    if (a) RiFreeListDeallocate(a->pool, r);
    if (status) *status = s;
}

// ---- Layout values -------------------------------------------------------------------

struct LayoutValue {
    // Variable id as the set and get callbacks see it, already stripped of the call flags.
    RtNat32 variable;
    // Position of the argument in the "st layout" shader, used for setting and querying by index.
    RtNat32 index;
    RtType type;
    // Bit in the record's flags that stands while this value is away from its default.
    RtNat32 flag;
};

// The layout values that have a variable of their own. The three switches are not here: they
// arrive together as bits of RI_TEXSP_VAR_FLAGS and go through setSwitches.
const LayoutValue LAYOUT_VALUES[] = {
    {RI_TEXSP_VAR_ROTATION, RI_TEXSP_INDEX_ROTATION, RI_TYPE_FLOAT, RI_TEXSP_ROTATION_SET},
    {RI_TEXSP_VAR_S_SCALE, RI_TEXSP_INDEX_S_SCALE, RI_TYPE_FLOAT, RI_TEXSP_S_SCALE_SET},
    {RI_TEXSP_VAR_T_SCALE, RI_TEXSP_INDEX_T_SCALE, RI_TYPE_FLOAT, RI_TEXSP_T_SCALE_SET},
    {RI_TEXSP_VAR_S_OFFSET, RI_TEXSP_INDEX_S_OFFSET, RI_TYPE_FLOAT, RI_TEXSP_S_OFFSET_SET},
    {RI_TEXSP_VAR_T_OFFSET, RI_TEXSP_INDEX_T_OFFSET, RI_TYPE_FLOAT, RI_TEXSP_T_OFFSET_SET},
    {RI_TEXSP_VAR_DECAL_MODE, RI_TEXSP_INDEX_DECAL_MODE, RI_TYPE_ENUM, RI_TEXSP_DECAL_MODE_SET},
};

// Compares the whole id, so the call flags must be masked off first. Null means the id is no
// layout variable, and the callbacks answer 2 for it unless they handle it themselves.
const LayoutValue *layoutValue(RtNat32 variable) {
    for (const LayoutValue &v : LAYOUT_VALUES)
        if (v.variable == variable) return &v;
    return nullptr;
}

bool isScale(RtNat32 index) { return index == RI_TEXSP_INDEX_S_SCALE || index == RI_TEXSP_INDEX_T_SCALE; }

// Whether a layout value is its default: 0 for offsets, rotation and decal
// mode; 1 for the scales, where a scale of magnitude below 0.0001 counts as 1.
bool isDefaultValue(const LayoutValue &v, const RtData &value) {
    if (v.type == RI_TYPE_ENUM) return value.u.n32 == 0;
    const double x = value.u.d;
    if (!isScale(v.index)) return fabs(x) < 0.0001;
    if (fabs(x) < 0.0001) return true;
    // The tolerance grows with the scale. For 1.0002 the difference 0.0002 is below 3.0002 *
    // 0.0001, about 0.0003, so it counts as 1; for 1.001 the difference 0.001 is above that bound,
    // so it needs a layout.
    return fabs(x - 1.0) < (fabs(x) + 2.0) * 0.0001;
}

// Must agree with isDefaultValue: a value handed out here has to pass that test, or reading a
// variable and setting it back would add a layout.
void defaultValue(RtNat32 index, RtData *value) {
    *value = RtData{};
    if (index == RI_TEXSP_INDEX_DECAL_MODE) {
        value->type = RI_TYPE_ENUM;
        return;
    }
    value->type = RI_TYPE_FLOAT;
    value->u.d = isScale(index) ? 1.0 : 0.0;
}

// Makes the record the owner of the layout cache: a cache that no layout
// uses is dropped first, and the record's own layout becomes the cached one.
void takeCache(RtSmTextureSpaceState *a, TextureSpaceEntity *r) {
    // A cached shader in use belongs to its owner's kernel shader and is only forgotten. One not
    // in use was left behind by a record that dropped its layout, so the area holds it and must
    // release it.
    if (!a->layoutInUse && a->layoutOwner) smShaderRelease(a->layoutShader);
    a->layoutOwner = r;
    // Reads the kernel shader's argument, so the record must still have its layout here. The mark
    // layoutInUse is left as it was; the caller has to set it afterwards.
    a->layoutShader = smShaderArg(r->kernelShader, ARG_2D);
}

// Puts the kernel shader back to a plain copy of its "3D to 2D" shader,
// keeping the kernel shader object: whoever holds it keeps a valid shader.
RtStatus dropLayout(TextureSpaceEntity *r) {
    if (!r->kernelShader) return RI_OK;
    // Fetched before the assignment, which overwrites the "concatenate" shader and its arguments,
    // and released only after its contents have been copied.
    RtShader *texture = smShaderArg(r->kernelShader, ARG_3D);
    if (!texture) {
        // Never brought up to date: the next update makes the plain copy.
        smShaderRelease(r->kernelShader);
        return RI_OK;
    }
    const RtStatus status = RiShaderTableShaderAssign(r->kernelShader, texture);
    smShaderRelease(texture);
    return status;
}

// ---- Class callbacks -------------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    RtStatus status = RI_OK;
    destroyRecord((TextureSpaceEntity *)instance, flags, &status);
    return status;
}

// Copies description, flags, icon and layout shader, but not the kernel shader itself: without a
// layout the copy has none until its first update builds it from the description.
RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (TextureSpaceEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return BAD;
    ShaderDesc *copy = nullptr;
    RtStatus status = RiShaderDescCopy(r->description, flags, &copy);
    if (RI_STATUS_FAILED(status) || !copy) return RI_STATUS_FAILED(status) ? status : NO_MEMORY;
    TextureSpaceEntity *n = newRecord(copy);
    if (!n) {
        RiShaderDescDestroy(copy, QUIET_DESTROY);
        return NO_MEMORY;
    }
    n->flags = r->flags;
    // An icon that can't be duplicated does not fail the copy; the new entity simply has none.
    if (r->icon && RI_STATUS_FAILED(RiImageDup(r->icon, &n->icon))) n->icon = nullptr;
    if (layoutInUse(r)) {
        RtShader *layout = smShaderArg(r->kernelShader, ARG_2D);
        RtShader *layoutCopy = layout ? RiShaderCopy(layout) : nullptr;
        // The new record has no kernel shader yet, so this builds a "concatenate" shader with only
        // its layout argument; cbUpdate supplies the texture argument later. If the layout can't
        // be copied or joined, the copy goes on as one without layout, and its flags must say so.
        if (!layoutCopy || RI_STATUS_FAILED(RiTextureSpaceConcatenate(n, layoutCopy))) {
            smShaderRelease(layoutCopy);
            n->flags &= FLAGS_WITHOUT_LAYOUT;
        }
    }
    *out = n;
    return status;
}

RtStatus badType(RtType given, RtType expected, RtNat32 id) {
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)given,
            (unsigned)expected, (unsigned)id);
    return BAD;
}

// Switches: each of the three bits that differs from the flags is set as a
// layout value; then the low 24 bits of the flags take the given value.
RtStatus setSwitches(TextureSpaceEntity *r, RtNat32 bits) {
    // The order matters: entry i belongs to bit i of the flags.
    static const RtNat32 INDEX[3] = {RI_TEXSP_INDEX_S_REFLECT, RI_TEXSP_INDEX_T_REFLECT,
                                     RI_TEXSP_INDEX_OFFSET_CENTRE};
    RtStatus status = RI_OK;
    for (int i = 0; i < 3; ++i) {
        const RtNat32 bit = 1u << i;
        // Only changed bits are passed on. Going from 1 to 6 with no other layout value set, bit 0
        // is cleared first, which drops the layout but leaves its shader in the cache; bit 1 then
        // joins that same shader again, and bit 2 is set in it.
        if ((bits & bit) == (r->flags & bit)) continue;
        RtData value{};
        value.type = RI_TYPE_BOOLEAN;
        value.u.n32 = (bits & bit) ? 1 : 0;
        status |= RiTextureSpaceSetLayoutArg(r, INDEX[i], (bits & bit) ? 0 : 1, bit, &value);
    }
    // The calls above have dealt with bits 0 to 2; this also stores bits 3 to 23. The top byte is
    // kept, so the flags variable can't disturb what is recorded there.
    r->flags = (r->flags & 0xFF000000u) | (bits & 0xFFFFFFu);
    return status;
}

// Works in two passes: the first switch settles whether the id is known and which type it takes,
// the second stores the value. Between them a check-only call is answered, then the arguments and
// the type are tested, so nothing changes on a bad call.
RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (TextureSpaceEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const LayoutValue *layout = layoutValue(base);
    RtType expected;
    switch (base) {
    case 0x8040u: expected = RI_TYPE_GENERICPTR; break;
    case 0x8045u: case RI_TEXSP_VAR_INDEX: expected = RI_TYPE_NAT32; break;
    case 0x8046u: case RI_TEXSP_VAR_EDIT: case RI_TEXSP_VAR_FLAGS: expected = RI_TYPE_BITFIELD; break;
    default:
        if (!layout) return 2;
        expected = layout->type;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    if (value->type != expected) return badType(value->type, expected, id);
    switch (base) {
    case 0x8040u:
        // The record owns its icon, so the old one is destroyed unless the same pointer is being
        // set again, and the new one is taken over without a copy.
        if (r->icon && r->icon != value->u.ptr) RiImageDestroy(r->icon);
        r->icon = (RtImage *)value->u.ptr;
        return RI_OK;
    case 0x8045u: case RI_TEXSP_VAR_INDEX: return RiShaderDescSetIndex(entity, r->description, value->u.n32);
    case 0x8046u: case RI_TEXSP_VAR_EDIT: return RiShaderDescSetVariable(entity, r->description, value->u.n32);
    case RI_TEXSP_VAR_FLAGS: return setSwitches(r, value->u.n32);
    default:
        // The layout entry can't be null here, since the first switch has already returned for an
        // id that is neither listed nor in the table.
        return RiTextureSpaceSetLayoutArg(r, layout->index, isDefaultValue(*layout, *value) ? 1 : 0, layout->flag,
                                          value);
    }
}

// Shader and icon are handed out as the record's own pointers, not as copies, so a caller must not
// destroy them. The set of known ids is larger than in cbSetVariable: shader and class can be read
// but not set.
RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (TextureSpaceEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    const LayoutValue *layout = layoutValue(base);
    switch (base) {
    case 65: case 67: case RI_TEXSP_VAR_SHADER: case 71: case RI_TEXSP_VAR_CLASS: case 0x8040u: case 0x8045u:
    case RI_TEXSP_VAR_INDEX: case 0x8046u: case RI_TEXSP_VAR_EDIT: case RI_TEXSP_VAR_FLAGS: break;
    default:
        if (!layout) return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    *value = RtData{};
    switch (base) {
    case 65: case 67: case RI_TEXSP_VAR_SHADER:
        value->type = RI_TYPE_SHADER;
        // Null until an update or a layout has made a kernel shader.
        value->u.ptr = r->kernelShader;
        return RI_OK;
    case 71: case RI_TEXSP_VAR_CLASS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = RiShaderDescGetClass(r->description);
        return RI_OK;
    case 0x8040u:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->icon;
        return RI_OK;
    case 0x8045u: case RI_TEXSP_VAR_INDEX:
        value->type = RI_TYPE_NAT32;
        value->u.n32 = RiShaderDescGetIndex(r->description);
        return RI_OK;
    case 0x8046u: case RI_TEXSP_VAR_EDIT:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = RiShaderDescGetEditState(r->description);
        return RI_OK;
    case RI_TEXSP_VAR_FLAGS:
        value->type = RI_TYPE_BITFIELD;
        // Hides the top byte, matching setSwitches, which does not let this variable change it.
        value->u.n32 = r->flags & 0xFFFFFFu;
        return RI_OK;
    default: return RiTextureSpaceGetLayoutArg(r, layout->index, value);
    }
}

// Applies the description to whichever shader holds the texture: the "3D to 2D" argument while a
// layout is in use, the kernel shader itself otherwise. The first route leaves the "concatenate"
// shader and its layout argument in place.
RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (TextureSpaceEntity *)instance;
    if (outcome) *outcome = 1;
    if (!r || !r->description) return BAD;
    RtNat32 applied = 0;
    if (layoutInUse(r) && r->kernelShader) {
        // May be null, for a record just copied or read has a "concatenate" shader with only its
        // layout argument. The apply call may put another shader into this variable, so it is set
        // as the argument again below.
        RtShader *texture = smShaderArg(r->kernelShader, ARG_3D);
        const RtStatus status = RiShaderDescApply(r->description, &texture, &applied);
        if (RI_STATUS_FAILED(status)) {
            // A shader made for the argument stays with the kernel shader.
            if (texture && texture != smShaderArg(r->kernelShader, ARG_3D)) smSetShaderArg(r->kernelShader, ARG_3D, texture);
            return status;
        }
        smSetShaderArg(r->kernelShader, ARG_3D, texture);
        if (outcome) *outcome = 4;
        return status;
    }
    RtShader *slot = r->kernelShader;
    r->kernelShader = nullptr;
    const RtStatus status = RiShaderDescApply(r->description, &slot, &applied);
    // Whatever the apply call leaves in the slot becomes the kernel shader, also when it fails.
    r->kernelShader = slot;
    if (outcome) *outcome = 4;
    return status;
}

// Actions concern only the description; the layout plays no part in them.
RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (TextureSpaceEntity *)instance;
    if (!r || !r->description) return 2;
    return RiShaderDescAction(entity, r->description, action, arguments);
}

// Object stream: the description (its shader alone before version 3), the
// flags from version 6, the icon, and with a layout the layout shader. The
// layout shader goes out only with the flags that tell the reader it
// follows.
RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (TextureSpaceEntity *)instance;
    // There is no form for versions before 2, so nothing at all is written for them.
    if (!r || !r->description || !RiEntityIOVersionCheck(2, 0)) return BAD;
    RtStatus status = RiEntityIOVersionCheck(3, 0) ? RiShaderDescWrite(r->description, stream)
                                                   : RiShaderObjectWrite(r->description->shader, stream);
    const bool flags = RiEntityIOVersionCheck(6, 0) != 0;
    if (flags) {
        RtNat32 word = r->flags;
        status |= RiDataObjectWrite(RI_DOT_NAT32, &word, stream);
    }
    // Written even when null, because cbRead expects an image at this place whether or not the
    // entity has an icon.
    RtImage *icon = r->icon;
    status |= RiDataObjectWrite(IMAGE_OBJECT, &icon, stream);
    if (flags && layoutInUse(r)) status |= RiShaderObjectWrite(smShaderArg(r->kernelShader, ARG_2D), stream);
    return status;
}

// Reads in the order cbWrite uses: description, flags, icon, layout shader. A change to one of the
// two needs the same change in the other.
RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    ShaderDesc *description = nullptr;
    RtStatus status = RiShaderDescRead(stream, &description);
    if (RI_STATUS_FAILED(status) || !description) return RI_STATUS_FAILED(status) ? status : BAD;
    TextureSpaceEntity *r = newRecord(description);
    if (!r) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        return NO_MEMORY;
    }
    // An older stream has no flags word; the flags then stay 0 from newRecord, and no layout
    // shader is looked for below.
    if (RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE) >= 6) status |= RiDataObjectRead(RI_DOT_NAT32, &r->flags, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(IMAGE_OBJECT, &r->icon, stream);
    if (!RI_STATUS_FAILED(status) && layoutInUse(r)) {
        RtShader *layout = nullptr;
        status |= RiShaderObjectRead(&layout, stream);
        if (!RI_STATUS_FAILED(status)) {
            // Builds a "concatenate" shader without a texture argument, which the first update
            // fills in. On failure the layout shader is still held here and has to be released.
            const RtStatus joined = RiTextureSpaceConcatenate(r, layout);
            if (RI_STATUS_FAILED(joined)) smShaderRelease(layout);
            status |= joined;
        }
    }
    if (RI_STATUS_FAILED(status)) {
        // The record already owns everything read so far, so destroying it cleans up after a
        // failure at any of the steps above.
        destroyRecord(r, QUIET_DESTROY, nullptr);
        return status;
    }
    *instance = r;
    return status;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (TextureSpaceEntity *)instance;
    if (!r || !r->description) return RI_OK;
    RtStatus status = RiShaderDescDebug(r->description, flags);
    if (layoutInUse(r)) smTrace("Layout:     %p\n", (void *)smShaderArg(r->kernelShader, ARG_2D));
    return status;
}

// ---- Archive form -----------------------------------------------------------------------

RtStatus texspWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (TextureSpaceEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    // The whole word goes out, top byte included: texspEnd needs the layout bits to decide whether
    // to accept a shader child.
    flags.u.n32 = r->flags;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, TEXSP_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->icon)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->icon);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    // The layout has to follow the description, because texspEnd makes the record when it meets
    // the description and ignores a shader child that comes earlier.
    if (!RI_STATUS_FAILED(status) && layoutInUse(r)) {
        if (RtShader *layout = smShaderArg(r->kernelShader, ARG_2D))
            status |= RiSMAObjectWrite(SHADER_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, layout);
    }
    return status;
}

// Takes a child's value: the reader's own is taken over, one it only lends
// is copied.
RtImage *takeImage(RtArchiveValue *v) {
    auto *image = (RtImage *)v->value;
    if (v->borrowed) {
        RtImage *copy = nullptr;
        return RI_STATUS_FAILED(RiImageDup(image, &copy)) ? nullptr : copy;
    }
    // Marks the value as emptied, so that the reader no longer holds the image that now belongs to
    // the caller.
    v->type = -1;
    v->value = nullptr;
    return image;
}

// Same rule of ownership as takeImage. Null means that the copy failed; texspEnd then passes over
// this child and may still use a later one.
RtShader *takeShader(RtArchiveValue *v) {
    auto *shader = (RtShader *)v->value;
    if (v->borrowed) return RiShaderCopy(shader);
    v->type = -1;
    v->value = nullptr;
    return shader;
}

// Builds the record from the finished element. The flags attribute is read first, since the record
// and the test for a layout child depend on it; the icon is kept aside until the record exists, as
// it is written ahead of the description.
RtStatus texspEnd(RtArchiveElement *element, RtStatus) {
    RtStatus result = RI_OK;
    RtImage *icon = nullptr;
    TextureSpaceEntity *r = nullptr;
    RtNat32 flags = 0;
    // Without the attribute the flags stay 0, and a shader child is then ignored.
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) flags = d->u.n32;
    bool layoutTaken = false;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        // The list is a ring whose handle points at the last node, so its next node is the first
        // child. The loop ends when it is back there, and a single child, being its own successor,
        // is visited once.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // Advanced before the child is handled, because a "continue" below jumps straight to
            // the loop's test.
            n = n->next;
            if (!v) continue;
            if (v->type == (RtInt32)IMAGE_TAG) {
                if (!icon && v->value) icon = takeImage(v);
            } else if (v->type == (RtInt32)DESC_TAG) {
                if (!v->value) {
                    result |= 2;
                } else if (r) {
                    result |= SECOND_DESCRIPTION;
                } else if (!v->borrowed) {
                    auto *description = (ShaderDesc *)v->value;
                    r = newRecord(description);
                    // The description's value has not been emptied yet and so stays with the
                    // reader; only the icon taken earlier needs destroying.
                    if (!r) {
                        if (icon) RiImageDestroy(icon);
                        return NO_MEMORY;
                    }
                    v->type = -1;
                    v->value = nullptr;
                    r->flags = flags;
                }
            } else if (v->type == (RtInt32)SHADER_TAG && r && !layoutTaken && layoutInUse(r) && v->value) {
                RtShader *layout = takeShader(v);
                if (!layout) continue;
                // Only one layout may be joined: a second call would find the kernel shader
                // already concatenated and wrap it once more as its own texture argument.
                layoutTaken = true;
                const RtStatus joined = RiTextureSpaceConcatenate(r, layout);
                if (RI_STATUS_FAILED(joined)) smShaderRelease(layout);
                result |= joined;
            }
        } while (n != list->next);
    }
    if (!r) {
        if (icon) RiImageDestroy(icon);
        return result | 2;
    }
    r->icon = icon;
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The element did not accept the record, so it still belongs here; the icon was attached
        // before and goes with it.
        destroyRecord(r, QUIET_DESTROY, nullptr);
        return status;
    }
    // May carry bits gathered on the way, such as SECOND_DESCRIPTION, although the record was
    // delivered.
    return result;
}

void texspRelease(RtArchiveValue *value) {
    auto *r = (TextureSpaceEntity *)value->value;
    value->value = nullptr;
    if (r) destroyRecord(r, QUIET_DESTROY, nullptr);
}

} // namespace

extern "C" {

// Returns the area's own shader, so a caller that wants to keep or change it needs a copy. Null
// before the start, after the end, or when the kernel has no such prototype.
RtShader *RiTextureSpaceGetDefault(void) {
    RtSmTextureSpaceState *a = area();
    return a ? a->defaultShader : nullptr;
}

// Takes over the shader whatever the outcome: until a description exists it is destroyed directly,
// later by way of the description or the record. The caller must not use it after a null result.
RtEntity *RiTextureSpaceEntityCreate(const void *name, RtShader *shader) {
    RtSmTextureSpaceState *a = area();
    if (!a || !shader) {
        if (shader) RiShaderDestroy(shader);
        return nullptr;
    }
    ShaderDesc *description = RiShaderDescCreate(shader, RiShaderGetIndexBody(shader));
    if (!description) {
        RiShaderDestroy(shader);
        return nullptr;
    }
    TextureSpaceEntity *r = newRecord(description);
    if (!r) {
        RiShaderDescDestroy(description, QUIET_DESTROY);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, a->textureSpaceClass, r);
    if (!e) destroyRecord(r, QUIET_DESTROY, nullptr);
    return e;
}

// Turns the kernel shader into a "concatenate" shader around its former self and joins the layout
// to it; a null layout asks for a new "st layout" shader. The flags and the cache are not touched,
// so the caller has to bring them into line.
RtStatus RiTextureSpaceConcatenate(TextureSpaceEntity *r, RtShader *layout) {
    if (!r) return BAD;
    // The layout shader is made first, so that a failure leaves the record
    // as it was; a given layout shader is the record's only when the answer
    // is not a failure.
    RtShader *made = nullptr;
    if (!layout) {
        made = layout = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, LAYOUT);
        if (!layout) return NO_MEMORY;
    }
    RtStatus status = RI_OK;
    if (r->kernelShader) {
        // The copy must come before the replacement, which changes the kernel shader object in
        // place and loses its contents. Holders of that object keep a valid pointer, and the copy
        // becomes the texture argument.
        RtShader *texture = RiShaderCopy(r->kernelShader);
        if (!texture) {
            // Null when the caller gave the layout, so only a shader made here is given up.
            smShaderRelease(made);
            return NO_MEMORY;
        }
        status = RiShaderReplace(r->kernelShader, CONCATENATE);
        if (RI_STATUS_FAILED(status)) {
            smShaderRelease(texture);
            smShaderRelease(made);
            return status;
        }
        status |= smSetShaderArg(r->kernelShader, ARG_3D, texture);
    } else {
        // No texture shader exists yet, as after a copy or a read; the "3D to 2D" argument is left
        // for cbUpdate.
        r->kernelShader = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, CONCATENATE);
        if (!r->kernelShader) {
            smShaderRelease(made);
            return NO_MEMORY;
        }
    }
    const RtStatus joined = smSetShaderArg(r->kernelShader, ARG_2D, layout);
    if (RI_STATUS_FAILED(joined)) smShaderRelease(made);
    return status | joined;
}

// First brings flags, kernel shader and cache into line with the value, then writes it into the
// cached shader. Setting the S scale of a plain record to 2 joins a layout and sets its flag;
// setting it back to 1 clears the flag, restores the plain shader and writes 1 into the shader
// left in the cache.
RtStatus RiTextureSpaceSetLayoutArg(TextureSpaceEntity *r, RtNat32 index, RtInt32 isDefault, RtNat32 flag,
                                    RtData *value) {
    RtSmTextureSpaceState *a = area();
    if (!a || !r || !r->description || !value) return BAD;
    if (!layoutInUse(r)) {
        // Here the description itself has the layout index, so the value is set on it directly and
        // nothing is concatenated.
        if (RiShaderDescGetIndex(r->description) == RI_TEXSP_INDEX_LAYOUT)
            return RiShaderDescSetArg(nullptr, r->description, index, SEL_VALUE, LAYOUT_OPTIONS, value);
        // A plain record already behaves as if every layout value were at its default, so no
        // layout is made for this.
        if (isDefault) return RI_OK;
        RtStatus status;
        if (a->layoutOwner == r) {
            // The area's own reference to the cached shader goes to the record.
            status = RiTextureSpaceConcatenate(r, a->layoutShader);
        } else {
            // The cache belongs to another record or to none. Its shader is released only if the
            // area alone holds it; one in use stays with the other record's kernel shader.
            if (!a->layoutInUse && a->layoutOwner) smShaderRelease(a->layoutShader);
            a->layoutOwner = r;
            a->layoutShader = nullptr;
            status = RiTextureSpaceConcatenate(r, nullptr);
        }
        // No layout came about: the record keeps its plain shader.
        if (RI_STATUS_FAILED(status)) return status;
        // Read back from the kernel shader, since the layout may have been made inside the call.
        // Cache and kernel shader now point at the same shader, which is what layoutInUse records.
        a->layoutShader = smShaderArg(r->kernelShader, ARG_2D);
        r->flags |= flag;
        a->layoutInUse = 1;
    } else if (isDefault) {
        r->flags &= ~flag;
        // Has to come before dropLayout: once the kernel shader is plain again, its layout
        // argument can no longer be fetched.
        if (a->layoutOwner != r) takeCache(a, r);
        if (layoutInUse(r)) {
            a->layoutInUse = 1;
        } else {
            // The area keeps the layout shader the record gives up.
            a->layoutInUse = 0;
            const RtStatus status = dropLayout(r);
            if (RI_STATUS_FAILED(status)) return status;
        }
    } else {
        if (a->layoutOwner != r) takeCache(a, r);
        a->layoutInUse = 1;
        r->flags |= flag;
    }
    if (!a->layoutShader) return BAD;
    // Defaults are written too; otherwise the old value would still be in the shader while other
    // values keep the layout in use, or when the cached shader is joined again.
    return RiShaderSetArgByIndexBody(a->layoutShader, index, value, LAYOUT_OPTIONS);
}

// With valid arguments the answer is RI_OK in every case: a value that can't be queried is
// reported as its default.
RtStatus RiTextureSpaceGetLayoutArg(TextureSpaceEntity *r, RtNat32 index, RtData *value) {
    RtSmTextureSpaceState *a = area();
    if (!r || !r->description || !value) return BAD;
    RtStatus status = BAD;
    if (layoutInUse(r)) {
        // The owner's layout is the cached shader, which spares looking up the argument by name.
        RtShader *layout = a && a->layoutOwner == r ? a->layoutShader : smShaderArg(r->kernelShader, ARG_2D);
        if (layout)
            status = RiShaderQueryArgByIndexBody(layout, index, SEL_VALUE, value, LAYOUT_OPTIONS);
    } else if (RiShaderDescGetIndex(r->description) == RI_TEXSP_INDEX_LAYOUT) {
        status = RiShaderDescQueryArg(nullptr, r->description, index, SEL_VALUE, LAYOUT_OPTIONS, value);
    }
    // The status starts as BAD, so a record with neither a layout nor a layout description ends up
    // here as well.
    if (RI_STATUS_FAILED(status) || status == BAD) defaultValue(index, value);
    return RI_OK;
}

RtStatus RiTextureSpaceEntityInitialise(RtSmTextureSpaceState *a) {
    // A pool means the area is already started; a second start is refused, as it would overwrite
    // the class and the default shader.
    if (!a || a->pool) return BAD;
    // Kept in a local until the class exists, so a failed start leaves the area marked as not
    // started.
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("texture-space", RI_TEXTURE_SPACE_TYPE, (RtInt32)TEXSP_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x170029u, sizeof(TextureSpaceEntity), &p);
    if (!c) return NO_MEMORY;
    a->pool = p;
    a->textureSpaceClass = c;
    // The default texture space; a kernel without the prototype has none.
    a->defaultShader = RiShaderPrototypeExists(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis")
                           ? RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis")
                           : nullptr;
    a->layoutOwner = nullptr;
    a->layoutShader = nullptr;
    a->layoutInUse = 0;
    smRegisterPublicFunction(0x17044Eu, (RtFunc)RiEntityCreateTextureSpace);
    if (RiSMAObjectTypeFind(TEXSP_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(TEXSP_TAG, "TextureSpaceEntity", nullptr, texspEnd, texspWrite,
                                            texspRelease, nullptr, smKeptElementSlot<TextureSpaceEntity>, nullptr);
    // Attribute 1 is the number that texspWrite and texspEnd use for the flags.
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "tex_space_flags", RI_TYPE_BITFIELD) != RI_OK) return 2;
    return RI_OK;
}

RtStatus RiTextureSpaceEntityPurge(RtSmTextureSpaceState *a) {
    if (!a || !a->pool) return BAD;
    // Only the pool is purged; the default shader and the layout cache stay.
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiTextureSpaceEntityTerminate(RtSmTextureSpaceState *a) {
    if (!a || !a->pool) return BAD;
    smShaderRelease(a->defaultShader);
    // A cached shader in use belongs to its record and is merely forgotten below; otherwise the
    // area's own reference is released.
    if (!a->layoutInUse && a->layoutOwner) smShaderRelease(a->layoutShader);
    a->layoutShader = nullptr;
    a->layoutOwner = nullptr;
    a->layoutInUse = 0;
    // From here on area() answers null, so creating entities and setting layout values are
    // refused, and the area may be initialised again.
    a->pool = nullptr;
    a->textureSpaceClass = nullptr;
    return RI_OK;
}

// A null shader stands for a copy of the default texture space; otherwise
// the shader check of the public creators applies. A shader made here
// belongs to the new entity.
RtEntity *RiEntityCreateTextureSpace(RtConstGString name, void *shader) {
    SmGate gate(0x17030Cu);
    if (!gate) return nullptr;
    RtShader *s = nullptr;
    if (!shader) {
        RtShader *fallback = RiTextureSpaceGetDefault();
        // A copy is needed because the new entity takes over its shader, while the default one
        // stays with the area.
        s = fallback ? RiShaderCopy(fallback) : nullptr;
    } else {
        s = RiSesmanShaderCheck(shader, RI_SHADER_CLASS_TEXTURE_SPACE, 0);
    }
    // Null if there is no default shader, its copy failed or the check refused the given shader;
    // no entity is made then.
    return s ? RiTextureSpaceEntityCreate(name, s) : nullptr;
}

} // extern "C"
