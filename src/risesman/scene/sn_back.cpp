// Foreground entities (type 18) and background entities (type 19): thin
// kinds around a shader description, with a kernel shader built by the
// update, an icon rendered in a private icon scene, and their stored forms.

#include <stdarg.h>
#include <string.h>

#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/rishadexec.h"
#include "quarn/rismaio.h"
#include "quarn/riview.h"
#include "risesman/scene/smback.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/scene/smscene.h"
#include "risesman/views/smsview.h"
#include "risesman/appearance/smmat.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtNat32 FOREGROUND_TAG = 0x170014u;
constexpr RtNat32 BACKGROUND_TAG = 0x170015u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 IMAGE_TAG = 0x12u;
constexpr RtNat32 DOT_IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 SHADER_ENTITY_TYPE = 4;
// One bit of CALL_FLAGS: with it a variable or action call only asks whether the id is known, and
// nothing is changed or rendered.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// The bits of an id that say how a call is made, masked off before the id is compared. For example
// 0x18040 & ~0xF0000 is 0x8040, the icon variable, asked with CHECK_ONLY set. The kinds' own
// numbers start at bit 20 and so survive the mask.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 ACTION_ICON = 0x8001u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
// A shader argument below this value is an index into the shader table and not a pointer;
// createShadedChecked relies on that to know who owns the shader.
constexpr RtNat32 TABLE_INDEX_LIMIT = 4000;
// Archive reading: a missing description; a second one.
constexpr RtStatus NO_DESCRIPTION = 2;
constexpr RtStatus SECOND_DESCRIPTION = 0x20000000u;

// Session-view variables and actions the icon render uses.
constexpr RtNat32 VIEW_VAR_WIDTH = 0xB08015u;
constexpr RtNat32 VIEW_VAR_HEIGHT = 0xB08016u;
constexpr RtNat32 VIEW_VAR_METHOD = 0xB08014u;
constexpr RtNat32 VIEW_VAR_IMAGE = 0xB08018u;
constexpr RtNat32 VIEW_VAR_SCENE = 0xB08408u;
constexpr RtNat32 VIEW_ACTION_UPDATE = 0xB08001u;
constexpr RtNat32 VIEW_ACTION_SHOW = 0xB08003u;
constexpr RtNat32 PRIMITIVE_VAR_FLAGS = 0xA0C001u;
constexpr RtNat32 ICON_SIZE = 48;

// Null until smState exists, so callers test the result before they touch a pool or class.
RtSmBackgroundState *area() { return smState ? &smState->backgrounds : nullptr; }

// The two kinds share one record type but draw from separate pools, so whoever frees a record must
// pass the same kind it was made with. The result is null before initialisation and after
// termination.
RtFreeList *poolOf(bool foreground) {
    if (!area()) return nullptr;
    return foreground ? area()->foregrounds : area()->backgrounds;
}

// Takes over the description and the icon only when it succeeds. On a null result both still
// belong to the caller, which is why the callers destroy them on that path. The record is cleared
// because only two members are set here: the kernel shader starts null and is built by the first
// update.
BackgroundEntity *newRecord(bool foreground, ShaderDesc *description, RtImage *icon) {
    RtFreeList *p = poolOf(foreground);
    if (!p) return nullptr;
    auto *r = (BackgroundEntity *)RiFreeListAllocate(p);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->description = description;
    r->icon = icon;
    return r;
}

// Destroys the record's parts and returns it to the pool it came from.
void destroyRecord(BackgroundEntity *r, bool foreground, RtNat32 flags) {
    // A null record is accepted. The parts go first, since their pointers live in the record and
    // are lost once it is back in the pool. After termination there is no pool, and then only the
    // parts are released.
    if (!r) return;
    if (r->description) RiShaderDescDestroy(r->description, flags);
    if (r->shader) RiShaderDestroy(r->shader);
    if (r->icon) RiImageDestroy(r->icon);
    RtArchiveElement *none = nullptr;
    // Puts an empty element in the record's slot while the record still exists; the slot's address
    // is inside the record, so this has to come before the deallocation.
    RiSesmanElementSlotAccess(&r->element, &none, 1);
    if (RtFreeList *p = poolOf(foreground)) RiFreeListDeallocate(p, r);
}

// The description's shader class: the table's, else the shader's own.
RtNat32 classOf(const ShaderDesc *d) {
    // A non-zero class from the description wins. Only when that is 0 and a shader is present is
    // the shader asked, and with neither the result is 0, which the icon render refuses.
    if (!d) return 0;
    const RtNat32 c = RiShaderDescGetClass(d);
    return c || !d->shader ? c : RiShaderGetClass(d->shader);
}

// Wraps the shader in a description, the description in a record and the record in an entity. On
// success the entity owns the shader through its description. On each failure the shader is left
// with the caller, and createShadedChecked depends on that to decide whether to destroy it.
RtEntity *createEntity(bool foreground, const void *name, RtShader *shader) {
    if (!area() || !shader) return nullptr;
    RtEntityClass *c = foreground ? area()->foregroundClass : area()->backgroundClass;
    if (!c) return nullptr;
    ShaderDesc *d = RiShaderDescCreate(shader, 0);
    if (!d) return nullptr;
    BackgroundEntity *r = newRecord(foreground, d, nullptr);
    if (!r) {
        // The caller keeps its shader when no entity is made.
        d->shader = nullptr;
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, c, r);
    if (!e) {
        // Detached first for the same reason as above: destroyRecord destroys the description,
        // which would otherwise take the caller's shader with it.
        r->description->shader = nullptr;
        destroyRecord(r, foreground, QUIET_DESTROY);
    }
    return e;
}

// ---- Class callbacks ----------------------------------------------------------------

template <bool FG> RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) {
    destroyRecord((BackgroundEntity *)instance, FG, flags);
    return RI_OK;
}

// Copies the description and the icon but not the kernel shader, which stays null in the copy
// until the copy's own update builds it. An icon that cannot be duplicated is no reason to fail:
// the copy just starts without one, and the icon action can render it again. The new description
// and icon are destroyed here if no record can be had, because newRecord did not take them.
template <bool FG> RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (BackgroundEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    if (RiShaderDescCopy(r->description, flags, &d) != RI_OK || !d) return NO_MEMORY;
    RtImage *icon = nullptr;
    if (r->icon && RiImageDup(r->icon, &icon) != RI_OK) icon = nullptr;
    BackgroundEntity *copy = newRecord(FG, d, icon);
    if (!copy) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        if (icon) RiImageDestroy(icon);
        return NO_MEMORY;
    }
    *out = copy;
    return RI_OK;
}

// A foreground takes shader entities as children of its description's
// arguments, a background takes background entities.
template <bool FG> RtInt32 cbChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (BackgroundEntity *)instance;
    if (!r || !r->description) return 1;
    return RiShaderDescChildCallBack(parent, r->description, child, FG ? SHADER_ENTITY_TYPE : RI_BACKGROUND_TYPE, op);
}

// Needs no kind, unlike cbChild, because the mask already says which children are wanted. Without
// a description there are no children and the list is left untouched.
RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (BackgroundEntity *)instance;
    return r && r->description ? RiShaderDescGetChildren(r->description, mask, flags, list) : 0;
}

// The kind's own numbers of a variable: type << 20 | n.
template <bool FG> constexpr RtNat32 own(RtNat32 n) { return (FG ? 0x1200000u : 0x1300000u) | n; }

void badType(RtType got, RtType expected, RtNat32 id) {
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)got, (unsigned)expected,
            id);
}

// Handles three variables: the icon, the description's index and its edit word. The last two are
// known both by a shared number and by the kind's own. The id is judged first, so an unknown one
// gets 2 even in a check, and a check returns before the record or value is looked at. After that
// the value's type must match exactly; a mismatch is traced and refused without any change.
template <bool FG> RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (BackgroundEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    if (base == 0x8040u) expected = RI_TYPE_GENERICPTR;
    else if (base == 0x8045u || base == own<FG>(0x8002u)) expected = RI_TYPE_NAT32;
    else if (base == 0x8046u || base == own<FG>(0x8003u)) expected = RI_TYPE_BITFIELD;
    else return 2;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) {
        badType(value->type, expected, id);
        return BAD;
    }
    if (base == 0x8040u) {
        // The record takes over the image it is given and destroys the one it held. Setting the
        // same pointer again must not destroy it, hence the comparison, and a null pointer simply
        // clears the icon.
        if (r->icon && r->icon != (RtImage *)value->u.ptr) RiImageDestroy(r->icon);
        r->icon = (RtImage *)value->u.ptr;
        return RI_OK;
    }
    if (!r->description) return 2;
    // The icon has returned by now, so the expected type alone tells the two remaining variables
    // apart: a natural number is the index and a bit field is the edit word.
    if (expected == RI_TYPE_NAT32) return RiShaderDescSetIndex(entity, r->description, value->u.n32);
    return RiShaderDescSetVariable(entity, r->description, value->u.n32);
}

// Reads five variables, with the same order of checks as cbSetVariable: unknown id, check only,
// then missing record or value. The shader and icon come back as the record's own pointers, not as
// copies, so they last only until an update, a new icon or the destruction of the entity replaces
// them.
template <bool FG> RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (BackgroundEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    enum { SHADER, CLASS, ICON, INDEX, EDIT } which;
    if (base == 0x41u || base == own<FG>(1)) which = SHADER;
    else if (base == 0x47u || base == own<FG>(4)) which = CLASS;
    else if (base == 0x8040u) which = ICON;
    else if (base == 0x8045u || base == own<FG>(0x8002u)) which = INDEX;
    else if (base == 0x8046u || base == own<FG>(0x8003u)) which = EDIT;
    else return 2;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    // The shader and icon are members of the record and can be answered without a description. The
    // shader is null as long as no update has built one. The other three are read through the
    // description and need the test that follows.
    switch (which) {
    case SHADER:
        value->type = RI_TYPE_SHADER;
        value->u.ptr = r->shader;
        return RI_OK;
    case ICON:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->icon;
        return RI_OK;
    default: break;
    }
    if (!r->description) return 2;
    if (which == CLASS) {
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = classOf(r->description);
    } else if (which == INDEX) {
        value->type = RI_TYPE_NAT32;
        value->u.n32 = RiShaderDescGetIndex(r->description);
    } else {
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = RiShaderDescGetEditState(r->description);
    }
    return RI_OK;
}

// Lets the description build or refresh the kernel shader in the record and passes its result on
// as the outcome. The outcome is set to 1 before anything can fail, so a caller never reads an
// unset value, and it is written again after the call even when the status is a failure.
template <bool FG> RtStatus cbUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (BackgroundEntity *)instance;
    RtNat32 result = 1;
    if (outcome) *outcome = result;
    if (!r || !r->description) return BAD;
    const RtStatus status = RiShaderDescApply(r->description, &r->shader, &result);
    if (outcome) *outcome = result;
    // Only a background whose result is 4 is announced to the hook, and the hook gets the shader
    // just stored in the record. A foreground is never announced.
    if (!FG && result == 4 && area() && area()->shaderHook) area()->shaderHook(r->shader, 3);
    return status;
}

// The icon action is handled here and everything else goes on to the description with its
// arguments. For the icon, 0x28001 is answered with 2, 0x18001 with success and no rendering, and
// 0x8001 renders. The 0x20000 bit is tested first, so 0x38001 also gets 2. The render writes
// straight into the record's icon slot.
RtStatus cbAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (BackgroundEntity *)instance;
    if (!r || !r->description) return 2;
    if ((action & ~CALL_FLAGS) == ACTION_ICON) {
        if (action & 0x20000u) return 2;
        if (action & CHECK_ONLY) return RI_OK;
        return RiForegroundBackgroundIconRender(entity, r, &r->icon);
    }
    return RiShaderDescAction(entity, r->description, action, arguments);
}

// Stores the description and then the icon. cbRead takes them in the same order, so the two must
// be changed together. The statuses are joined with or, which keeps warnings from the first write
// when the second succeeds.
RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (BackgroundEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(16, 0)) return BAD;
    RtStatus status = RiShaderDescWrite(r->description, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(DOT_IMAGE_OBJECT, &r->icon, stream);
    return status;
}

// The instance stays null unless a complete record was made, and each early exit destroys what was
// read up to then. A description that is missing without a failed status is reported as a bad
// argument, so the caller cannot take it for success. Warnings of both reads are joined in the
// result.
template <bool FG> RtStatus cbRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    if (!RiEntityIOVersionCheck(16, 0)) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus status = RiShaderDescRead(stream, &d);
    if (RI_STATUS_FAILED(status) || !d) {
        if (d) RiShaderDescDestroy(d, QUIET_DESTROY);
        return RI_STATUS_FAILED(status) ? status : BAD;
    }
    RtImage *icon = nullptr;
    const RtStatus iconStatus = RiDataObjectRead(DOT_IMAGE_OBJECT, &icon, stream);
    if (RI_STATUS_FAILED(iconStatus)) {
        if (icon) RiImageDestroy(icon);
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return iconStatus;
    }
    BackgroundEntity *r = newRecord(FG, d, icon);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        if (icon) RiImageDestroy(icon);
        return NO_MEMORY;
    }
    *instance = r;
    return status | iconStatus;
}

RtStatus cbDebug(void *instance, RtNat32 flags) {
    auto *r = (BackgroundEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, flags) : RI_OK;
}

// ---- Archive form -----------------------------------------------------------------------

template <bool FG> RtStatus archiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (BackgroundEntity *)object;
    if (!r || !r->description || !table) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, FG ? FOREGROUND_TAG : BACKGROUND_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->icon)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->icon);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

// Collects the icon and the description among the element's children.
RtStatus archiveEnd(RtArchiveElement *element, RtStatus) {
    RtStatus result = RI_OK;
    ShaderDesc *d = nullptr;
    RtImage *icon = nullptr;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            // The list is a ring, so the walk ends when it comes back to the first node. Stepping
            // on before the tests matters: the continue below jumps to the loop condition, and
            // without the step an empty value would be visited for ever.
            n = n->next;
            if (!v) continue;
            if (v->type == (RtInt32)DESC_TAG) {
                // A description tag without a value is noted as missing, but the walk goes on and
                // a later good one is still taken. Once one is held, further ones only add a
                // warning and stay in the list, as does a borrowed one.
                if (!v->value) result |= NO_DESCRIPTION;
                else if (d || v->borrowed) result |= SECOND_DESCRIPTION;
                else {
                    d = (ShaderDesc *)v->value;
                    v->type = -1;
                    v->value = nullptr;
                }
            } else if (v->type == (RtInt32)IMAGE_TAG && v->value && !icon) {
                // An image the reader only lends is duplicated for the record.
                if (v->borrowed) {
                    if (RiImageDup((RtImage *)v->value, &icon) != RI_OK) icon = nullptr;
                } else {
                    icon = (RtImage *)v->value;
                    v->type = -1;
                    v->value = nullptr;
                }
            }
        } while (n != list->next);
    }
    if (!d) {
        // Whether the icon was duplicated or taken from the list, it belongs to this function by
        // now, so it has to be destroyed when there is no description to go with it.
        if (icon) RiImageDestroy(icon);
        return result | NO_DESCRIPTION;
    }
    const bool foreground = RiSMAElementGetType(element) == (RtInt32)FOREGROUND_TAG;
    BackgroundEntity *r = newRecord(foreground, d, icon);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        if (icon) RiImageDestroy(icon);
        return NO_MEMORY;
    }
    const RtStatus status = RiSMAElementSetObject(element, r);
    if (status != RI_OK) {
        // The record already owns the description and icon, so destroying it releases them too;
        // they must not be destroyed separately as in the branch above.
        destroyRecord(r, foreground, QUIET_DESTROY);
        return status;
    }
    return result;
}

// The value is emptied before the record is destroyed, so it never points at a record that has
// gone back to the pool.
template <bool FG> void archiveRelease(RtArchiveValue *value) {
    auto *r = (BackgroundEntity *)value->value;
    value->value = nullptr;
    destroyRecord(r, FG, QUIET_DESTROY);
}

// ---- Icons --------------------------------------------------------------------------------

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Takes the pointer by reference and clears it, and skips an entity that is already gone, for
// instance one that was destroyed from elsewhere while the cache still held it.
void destroyQuietly(RtEntity *&e) {
    if (!smEntityGone(e)) smEntityDestroy(e, QUIET_DESTROY);
    e = nullptr;
}

// Also called by buildCache for a cache that was only partly made, so members may still be null
// here.
void destroyCache(RtSmBackgroundIconCache *c) {
    if (!c) return;
    destroyQuietly(c->backgroundScene);
    destroyQuietly(c->foregroundScene);
    destroyQuietly(c->view);
    destroyQuietly(c->primitive);
    RiDeallocate(c);
}

// A non-null pointer is stored as a pointer and otherwise the word is used. The union is cleared
// first, so a null pointer with word 0 arrives as a null pointer.
RtStatus setVariable(RtEntity *e, RtNat32 id, RtType type, RtNat32 word, void *ptr) {
    RtData d{};
    d.type = type;
    if (ptr) d.u.ptr = ptr;
    else d.u.n32 = word;
    return RiEntitySetVariableBody(e, id, &d);
}

// The green material of the foreground icon's primitive; none when the
// material kind is absent.
RtEntity *iconMaterial() {
    RtMaterial *m = RiMaterialCreate();
    if (!m) return nullptr;
    RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "plain");
    RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, "constant");
    RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_TRANSPARENCY, "none");
    RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_DISPLACEMENT, "none");
    const RtDouble colour[3] = {0.0, 0.6, 0.6};
    RiMaterialSetColour(m, colour);
    RtEntity *e = RiMaterialEntityCreate(text("$FG primitive material"), m);
    // On success the entity holds the material; without an entity it is still ours and would be
    // lost.
    if (!e) RiMaterialDestroy(m);
    return e;
}

// Makes the two scenes, the view and the primitive once, at the first icon render, and keeps them
// for later ones. The cache is stored in the state only when all four exist. After a failure the
// state still has no cache, so the next render tries again from the start.
RtStatus buildCache(RtSmBackgroundState *a) {
    if (a->icons) return RI_OK;
    auto *c = (RtSmBackgroundIconCache *)RiAllocate(sizeof(RtSmBackgroundIconCache));
    if (!c) return NO_MEMORY;
    memset(c, 0, sizeof *c);
    c->backgroundScene = RiSceneEntityCreate(text("$BG icon scene"));
    c->foregroundScene = RiSceneEntityCreate(text("$FG icon scene"));
    RtView view = RiViewCreate();
    if (view) {
        const RtPoint from{1.2f, 1.6f, 0.8f};
        const RtPoint to{0, 0, 0};
        const RtVector up{0, 0, 1};
        RiViewSetPinhole(view, from, to, up, 2, 60.0);
        c->view = RiSessionViewEntityCreate(text("$BG+FG icon view"), 1, a->iconDriver, nullptr, view);
        // The view entity owns the kernel view only if it was made; otherwise the view has to be
        // destroyed here.
        if (!c->view) RiViewDestroy(view);
    }
    if (c->view) {
        setVariable(c->view, VIEW_VAR_WIDTH, RI_TYPE_NAT32, ICON_SIZE, nullptr);
        setVariable(c->view, VIEW_VAR_HEIGHT, RI_TYPE_NAT32, ICON_SIZE, nullptr);
        setVariable(c->view, VIEW_VAR_METHOD, RI_TYPE_ENUM, 0x200002u, nullptr);
    }
    static RtInt32 geometry = 11;
    c->primitive = RiPrimitiveEntityCreate(text("$FG icon primitive"), 1, &geometry);
    if (c->primitive) {
        setVariable(c->primitive, PRIMITIVE_VAR_FLAGS, RI_TYPE_BITFIELD, 0x40000002u, nullptr);
        if (RtEntity *material = iconMaterial()) {
            // The material is optional: if it cannot be made the primitive is used without it, and
            // if it cannot be attached it is destroyed and the cache is still good.
            if (RiEntitySetEntityBody(material, c->primitive, nullptr, 0x40030000u) != RI_OK)
                smEntityDestroy(material, QUIET_DESTROY);
        }
    }
    if (!c->backgroundScene || !c->foregroundScene || !c->view || !c->primitive) {
        destroyCache(c);
        return NO_MEMORY;
    }
    a->icons = c;
    return RI_OK;
}

} // namespace

extern "C" {

// Hangs the entity into the matching cached scene through a temporary reference, gives the view a
// copy of that scene, shows it, and renders into a new image. The scene is chosen by the shader's
// class, not by the entity's type, and any other class is refused. The caller's slot keeps its old
// image unless the whole render succeeds.
RtStatus RiForegroundBackgroundIconRender(RtEntity *entity, BackgroundEntity *r, RtImage **slot) {
    RtSmBackgroundState *a = area();
    if (!a || !a->foregrounds || !r || !r->description || !slot) return BAD;
    const RtNat32 shaderClass = classOf(r->description);
    if (shaderClass != RI_SHADER_CLASS_FOREGROUND && shaderClass != RI_SHADER_CLASS_BACKGROUND) return BAD;
    RtStatus status = buildCache(a);
    if (status != RI_OK) return status;
    RtSmBackgroundIconCache *c = a->icons;
    const bool foreground = shaderClass == RI_SHADER_CLASS_FOREGROUND;
    RtEntity *scene = foreground ? c->foregroundScene : c->backgroundScene;
    RtEntity *ref = RiReferenceEntityCreate(text(foreground ? "$Fg ref" : "$Bg ref"), nullptr, entity);
    if (!ref) return NO_MEMORY;
    status = RiEntitySetEntityBody(ref, scene, nullptr, 0x40030000u);
    RtEntity *link = status == RI_OK ? RiEntityCopyBody(nullptr, scene, 1) : nullptr;
    if (status == RI_OK && !link) status = NO_MEMORY;
    if (status == RI_OK) status = setVariable(c->view, VIEW_VAR_SCENE, RI_TYPE_GENERICPTR, 0, link);
    if (status == RI_OK)
        status = foreground ? RiEntityActionBody(c->view, VIEW_ACTION_SHOW, 4, 255, c->primitive)
                            : RiEntityActionBody(c->view, VIEW_ACTION_SHOW, 4, 1, (RtEntity *)nullptr);
    if (RI_STATUS_FAILED(status)) {
        smEntityDestroy(ref, QUIET_DESTROY);
        return status;
    }
    RtImage *image = RiImageCreate();
    status = image ? setVariable(c->view, VIEW_VAR_IMAGE, RI_TYPE_GENERICPTR, 0, image) : NO_MEMORY;
    if (!RI_STATUS_FAILED(status)) status |= RiEntityActionBody(c->view, VIEW_ACTION_UPDATE, 0);
    // The reference goes on success and on failure alike. The scene is shared by all renders of
    // its kind, so a reference left behind would show up in the next icon.
    smEntityDestroy(ref, QUIET_DESTROY);
    if (RI_STATUS_FAILED(status)) {
        if (image) RiImageDestroy(image);
        return status;
    }
    // Only now is the old icon given up, since the new one is complete.
    if (*slot && *slot != image) RiImageDestroy(*slot);
    *slot = image;
    return status;
}

ForegroundEntity *RiForegroundRecordCreate(ShaderDesc *description, RtImage *icon) {
    return newRecord(true, description, icon);
}

BackgroundEntity *RiBackgroundRecordCreate(ShaderDesc *description, RtImage *icon) {
    return newRecord(false, description, icon);
}

// Takes a shader pointer as it is. Table indices and the gate are handled by
// RiEntityCreateForeground, which ends in the same createEntity.
RtEntity *RiForegroundEntityCreate(const void *name, RtShader *shader) { return createEntity(true, name, shader); }

RtEntity *RiBackgroundEntityCreate(const void *name, RtShader *shader) { return createEntity(false, name, shader); }

// Refuses a second start while the pools are set. The state is filled in only after both classes
// exist, so a failure leaves it looking uninitialised. The two callback tables differ only in the
// template argument, which selects the pool, the variable numbers and the child type.
RtStatus RiForegroundBackgroundEntityInitialise(RtSmBackgroundState *a) {
    if (!a || a->foregrounds) return BAD;
    RtFreeList *fp = nullptr, *bp = nullptr;
    RtEntityClass *fc = smKindClassCreate("foreground", RI_FOREGROUND_TYPE, (RtInt32)FOREGROUND_TAG,
                                          {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy<true>},
                                           {RI_ENTITY_CB_COPY, (RtFunc)cbCopy<true>},
                                           {RI_ENTITY_CB_CHILD, (RtFunc)cbChild<true>},
                                           {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                           {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                           {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable<true>},
                                           {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable<true>},
                                           {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate<true>},
                                           {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                           {RI_ENTITY_CB_READ, (RtFunc)cbRead<true>},
                                           {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                          0x17002Fu, sizeof(BackgroundEntity), &fp);
    if (!fc) return NO_MEMORY;
    fc->childMask = RiEntityMaskFromType(192);
    RtEntityClass *bc = smKindClassCreate("background", RI_BACKGROUND_TYPE, (RtInt32)BACKGROUND_TAG,
                                          {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy<false>},
                                           {RI_ENTITY_CB_COPY, (RtFunc)cbCopy<false>},
                                           {RI_ENTITY_CB_CHILD, (RtFunc)cbChild<false>},
                                           {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                           {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                           {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable<false>},
                                           {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable<false>},
                                           {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate<false>},
                                           {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                           {RI_ENTITY_CB_READ, (RtFunc)cbRead<false>},
                                           {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                          0x170030u, sizeof(BackgroundEntity), &bp);
    if (!bc) return NO_MEMORY;
    bc->childMask = RiEntityMaskFromType((RtInt32)RI_BACKGROUND_TYPE);
    a->foregrounds = fp;
    a->backgrounds = bp;
    a->foregroundClass = fc;
    a->backgroundClass = bc;
    a->icons = nullptr;
    smRegisterPublicFunction(0x170448u, (RtFunc)RiEntityCreateBackground);
    smRegisterPublicFunction(0x170449u, (RtFunc)RiEntityCreateForeground);
    // The two element types are defined together, so finding the foreground one stands for both.
    if (RiSMAObjectTypeFind(FOREGROUND_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *ft = RiSMAObjectTypeDefine(FOREGROUND_TAG, "ForegroundEntity", nullptr, archiveEnd,
                                             archiveWrite<true>, archiveRelease<true>, nullptr,
                                             smKeptElementSlot<BackgroundEntity>, nullptr);
    RcTagIntBase *bt = RiSMAObjectTypeDefine(BACKGROUND_TAG, "BackgroundEntity", nullptr, archiveEnd,
                                             archiveWrite<false>, archiveRelease<false>, nullptr,
                                             smKeptElementSlot<BackgroundEntity>, nullptr);
    if (!ft || !bt) return NO_MEMORY;
    RiSMAObjectTypeCopyAttributes(ft, bt);
    return RI_OK;
}

RtStatus RiForegroundBackgroundEntityPurge(RtSmBackgroundState *a) {
    if (!a || !a->foregrounds) return BAD;
    RiFreeListPurge(a->foregrounds);
    RiFreeListPurge(a->backgrounds);
    return RI_OK;
}

// The icon cache is destroyed while the pools and classes are still in place, and then the
// pointers are forgotten. With the pools null, newRecord returns null, purging is refused and a
// new initialisation is accepted.
RtStatus RiForegroundBackgroundEntityTerminate(RtSmBackgroundState *a) {
    if (!a || !a->foregrounds) return BAD;
    destroyCache(a->icons);
    a->icons = nullptr;
    a->foregrounds = nullptr;
    a->backgrounds = nullptr;
    a->foregroundClass = nullptr;
    a->backgroundClass = nullptr;
    return RI_OK;
}

// The shader argument goes through the creators' shared shader check: a
// table index below 4000 makes a shader of the class, which the entity then
// owns (and which is destroyed again when the entity cannot be made).
namespace {
RtEntity *createShadedChecked(bool foreground, RtConstGString name, void *shader) {
    const RtNat32 wanted = foreground ? RI_SHADER_CLASS_FOREGROUND : RI_SHADER_CLASS_BACKGROUND;
    RtShader *checked = RiSesmanShaderCheck(shader, wanted, 0);
    if (!checked) return nullptr;
    RtEntity *e = createEntity(foreground, name, checked);
    // With an argument of 1500 the check made a new shader, which nobody else knows and which must
    // go. An argument that is a real pointer lies above the limit, and that shader stays with the
    // caller.
    if (!e && (uintptr_t)shader < TABLE_INDEX_LIMIT) RiShaderDestroy(checked);
    return e;
}
} // namespace

RtEntity *RiEntityCreateForeground(RtConstGString name, void *shader) {
    // The gate is a local object, so it lives until the entity has been made. A gate that tests
    // false gives null, and the shader is not looked at.
    SmGate gate(0x170313u);
    if (!gate) return nullptr;
    return createShadedChecked(true, name, shader);
}

RtEntity *RiEntityCreateBackground(RtConstGString name, void *shader) {
    SmGate gate(0x170314u);
    if (!gate) return nullptr;
    return createShadedChecked(false, name, shader);
}

} // extern "C"
