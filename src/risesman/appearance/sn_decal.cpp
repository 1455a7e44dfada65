// Decal entities (type 15): a base material, a decal material, a selector
// shader that says where the decal shows and a texture space that places it,
// held as the decal's four child slots. The update builds a kernel material
// whose reflectance is a "decal" shader wired to the parts, and keeps it up
// to date as the parts change.

#include <stdarg.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "risesman/tree/smcopy.h"
#include "risesman/appearance/smdecal.h"
#include "risesman/appearance/smshdes.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/appearance/smmat.h"
#include "risesman/views/smsvthumb.h"

namespace {

// Gives the session manager an entity kind that owns up to four child entities and blends two
// materials through a kernel shader. Parts come and go through the entity tree, which calls
// cbChild; attachSlot picks the slot from the variables a part answers. cbUpdate brings the parts
// up to date, wires their kernel shaders into newly made "decal" shaders and puts those on the
// record's material, which cbGetVariable hands out and cbAction renders. Pool, selectors, base
// material and change mask sit in one shared area, so RiDecalEntityInitialise has to run before
// records can be made.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtNat32 CHECK_ONLY = 0x10000u;
// Bits 16 to 19 of a variable or action id carry call options and are masked off before the id is
// compared. For example, 0x10042 is CHECK_ONLY (0x10000) plus 0x42, which is 66, VAR_MATERIAL.
constexpr RtNat32 CALL_FLAGS = 0xF0000u;
constexpr RtNat32 DECAL_TAG = 0x170022u;
constexpr RtNat32 IMAGE_TAG = 18u;
constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtNat32 IMAGE_OBJECT = 0x1000025u;
constexpr RtNat32 SESMAN_DATA_TYPE = 0x170002u;
constexpr RtNat32 ATTACH = RI_SET_ENTITY_DETACH | RI_SET_ENTITY_MOVE;
constexpr RtNat32 ATTACH_QUIET = 0x40030000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 COPY_WITHOUT_CHILDREN = 0x8u;
constexpr RtNat32 ENTITY_COPY_DEEP = 4u;
constexpr RtNat32 ACTION_ICON = 0x8001u;
constexpr RtNat32 VAR_KERNEL_SHADER = 65;
constexpr RtNat32 VAR_MATERIAL = 66;
constexpr RtNat32 VAR_TEXTURE_SPACE = 67;
constexpr RtNat32 VAR_TEXSP_INDEX = 0xD08001u;
constexpr RtNat32 FULL_CHANGE = 0x7FFFu;
constexpr RtNat32 CHANGE_SELECTOR = 0x2u;
constexpr RtNat32 CHANGE_TEXTURE_SPACE = 0x10u;
// Nested decals are followed this deep at most: a chain that loops back
// on itself ends here.
constexpr int NESTING_LIMIT = 64;

// The order matters: wireMaterial pairs entry i with shader class RI_SHADER_CLASS_COLOUR + i, so
// this array and DECAL_ARGS have to follow the numbering of the shader classes.
const char *const BASE_ARGS[4] = {"base colour", "base reflectance", "base transparency", "base displacement"};
const char *const DECAL_ARGS[4] = {"decal colour", "decal reflectance", "decal transparency", "decal displacement"};
constexpr const char *DECAL_REFLECTANCE = "decal reflectance";
constexpr const char *SELECTOR = "selector";
constexpr const char *DECAL_TEXTURE_SPACE = "decal texture space";
constexpr const char *DECAL_SHADER = "decal";
constexpr const char *SELECTOR_SHADER = "wrapped square";

// The pool pointer marks the area as usable: it is null before initialisation and again after
// termination, and callers then get no area and no records.
RtSmDecalState *area() { return smState && smState->decals.pool ? &smState->decals : nullptr; }

RtStatus setFloat(RtShader *shader, const char *name, double value) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = value;
    return RiShaderSetArg(shader, name, &d);
}

// Whether the entity answers a variable, asked with the check-only flag.
bool answers(RtEntity *e, RtNat32 variable) {
    RtData d{};
    return !smEntityGone(e) && RiEntityGetVariableBody(e, variable | CHECK_ONLY, &d) == RI_OK;
}

bool isDecal(RtEntity *e) { return !smEntityGone(e) && RiEntityIsTypeBody(e, RI_DECAL_TYPE); }

// The type is checked before the cast, because the instance of another kind has a different
// layout. Null, gone and foreign entities give null.
DecalEntity *recordOf(RtEntity *e) {
    void *instance = nullptr;
    if (!isDecal(e) || RiEntityGetInstance(e, &instance) != RI_OK) return nullptr;
    return (DecalEntity *)instance;
}

DecalEntity *newRecord() {
    RtSmDecalState *a = area();
    if (!a) return nullptr;
    auto *r = (DecalEntity *)RiFreeListAllocate(a->pool);
    if (!r) return nullptr;
    // Empty slots, a null material and clear flags are what destroyRecord and freeRecord rely on
    // when they undo a record that is only partly filled.
    memset(r, 0, sizeof *r);
    return r;
}

// Undoes the material's link to the "decal" shader of the last update: a
// reflectance put in directly only loses its mark; otherwise the shader the
// reflectance's "decal reflectance" argument holds is released.
void unlinkReflectance(DecalEntity *r) {
    if (!r->material) return;
    // The mark tells how the last update built the material, whatever RI_DECAL_SINGLE_SHADER says
    // now. With a direct reflectance, the "decal reflectance" argument holds the decal part's own
    // shader, so running the release below would take a reference that belongs to that part's
    // material.
    if (r->flags & RI_DECAL_DIRECT_REFLECTANCE) {
        r->flags &= ~RI_DECAL_DIRECT_REFLECTANCE;
        return;
    }
    // After a two-shader update, the argument of the outer shader carries the creation reference
    // of the inner one. It is given up here, and the argument is cleared so that the outer shader
    // does not keep pointing at it.
    RtShader *outer = RiMaterialGetShader(r->material, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *inner = smShaderArg(outer, DECAL_REFLECTANCE);
    if (!inner) return;
    smShaderRelease(inner);
    smSetShaderArg(outer, DECAL_REFLECTANCE, nullptr);
}

// Everything but the slot entities.
void freeRecord(DecalEntity *r) {
    // This has to come before the material is destroyed, since the inner shader is found through
    // the material's reflectance.
    unlinkReflectance(r);
    if (r->material) RiMaterialDestroy(r->material);
    r->material = nullptr;
    if (r->icon) RiImageDestroy(r->icon);
    r->icon = nullptr;
    smKeptElementRelease(&r->element);
    if (RtSmDecalState *a = area()) RiFreeListDeallocate(a->pool, r);
}

RtStatus destroyRecord(DecalEntity *r, RtNat32 options) {
    if (!r) return RI_OK;
    // Each part leaves its slot and its parent before it is destroyed, so
    // that its destroy does not depend on the decal that is going; one that
    // refuses goes back into its slot.
    for (RtEntity *&slot : r->slots) {
        RtEntity *e = slot;
        slot = nullptr;
        if (smEntityGone(e)) continue;
        RtEntity *const parent = e->parent;
        e->parent = nullptr;
        // A refusal stops the loop: slots before this one are already empty, this part is put back
        // with its parent, later parts are untouched, and the record is not freed. The decal stays
        // usable and the destroy can be tried again.
        const RtStatus status = smEntityDestroy(e, options);
        if (RI_STATUS_FAILED(status)) {
            if (!smEntityGone(e)) {
                e->parent = parent;
                slot = e;
            }
            return status;
        }
    }
    freeRecord(r);
    return RI_OK;
}

int slotOf(const DecalEntity *r, const RtEntity *e) {
    for (int i = 0; i < 4; ++i)
        if (r->slots[i] && r->slots[i] == e) return i;
    return -1;
}

// The slot an entity goes into when attached, or -1 when it is unsuitable.
int attachSlot(const DecalEntity *r, RtEntity *child) {
    // The tests run from the most specific to the least. Texture spaces and decals also answer
    // VAR_KERNEL_SHADER, so testing that first would send them to the selector slot.
    if (answers(child, VAR_TEXTURE_SPACE)) return RI_DECAL_SLOT_TEXTURE_SPACE;
    if (answers(child, VAR_MATERIAL)) {
        // Without the attach-as-decal flag, a first material goes to the base slot, a second to
        // the decal slot, and a third, with both filled, replaces the base. With the flag set, the
        // material goes to the decal slot even when the base is empty.
        if (!(r->flags & RI_DECAL_ATTACH_AS_DECAL) && (!r->slots[0] || r->slots[1])) return RI_DECAL_SLOT_BASE;
        return RI_DECAL_SLOT_DECAL;
    }
    if (answers(child, VAR_KERNEL_SHADER)) return RI_DECAL_SLOT_SELECTOR;
    return -1;
}

RtStatus readKernel(RtEntity *e, RtNat32 variable, void **out) {
    *out = nullptr;
    RtData d{};
    const RtStatus status = RiEntityGetVariableBody(e, variable, &d);
    if (status == RI_OK) *out = d.u.ptr;
    return status;
}

// An update pass over a material: through the material kind, which hands
// out the changes it gathered, or a plain pass without it.
RtStatus updateMaterial(RtEntity *material, RtNat32 update, RtNat32 *mask) {
    *mask = 0;
    return RiMaterialUpdateChanges(material, update, mask);
    RiEntityUpdateBody(material, update, nullptr);
    return RI_OK;
}

// Whether an update pass left the entity changed or brought up to date.
bool updatedWithChange(RtEntity *e, RtNat32 update) {
    RtNat32 state = 0;
    // The state starts at 0, so a pass that reports nothing counts as no change.
    RiEntityUpdateBody(e, update, &state);
    return (state & (RI_UPDATE_CHANGED | RI_UPDATE_DONE)) != 0;
}

// Sets the four shaders of a material (or none) on the named arguments of
// one or two "decal" shaders.
RtStatus wireMaterial(RtMaterial *m, const char *const names[4], RtShader *first, RtShader *second) {
    // Failures are gathered by or-ing the status codes, and the loop goes on, so one bad argument
    // does not leave the later ones unset. Without a material, the four arguments are set to none.
    RtStatus status = RI_OK;
    for (int i = 0; i < 4; ++i) {
        RtShader *s = m ? RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR + (RtNat32)i) : nullptr;
        status |= smSetShaderArg(first, names[i], s);
        if (second) status |= smSetShaderArg(second, names[i], s);
    }
    return status;
}

bool selectsWholeSquare(RtEntity *textureSpace) {
    RtData d{};
    // The answer chooses between the two shared selectors in cbUpdate: true takes selectorA, which
    // has no t range set, false takes selectorB with t from -1 to 0. A texture space that cannot
    // tell its index counts as true. Index 1209 is the layout shader, RI_TEXSP_INDEX_LAYOUT.
    if (RiEntityGetVariableBody(textureSpace, VAR_TEXSP_INDEX, &d) != RI_OK) return true;
    const RtNat32 index = d.u.n32 & 0xFFFFu;
    return index == 71 || index == 980 || index == 1012 || index == 1209;
}

// ---- Class callbacks -------------------------------------------------------------------

RtStatus cbDestroy(RtEntity *, void *instance, RtNat32 flags) { return destroyRecord((DecalEntity *)instance, flags); }

RtStatus cbCopy(RtEntity *, void *instance, RtEntity *, RtNat32 flags, void **out) {
    auto *r = (DecalEntity *)instance;
    *out = nullptr;
    if (!r) return BAD;
    // The kernel material is not copied: the new record starts without one, and its first update
    // builds it from the area's base material.
    DecalEntity *n = newRecord();
    if (!n) return NO_MEMORY;
    if (!(flags & COPY_WITHOUT_CHILDREN)) {
        for (int i = 0; i < 4; ++i) {
            if (smEntityGone(r->slots[i])) continue;
            n->slots[i] = RiEntityCopyBody(nullptr, r->slots[i], ENTITY_COPY_DEEP);
            if (!n->slots[i]) {
                // Destroys the parts copied so far together with the new record, so a failed copy
                // leaves nothing behind.
                destroyRecord(n, QUIET_DESTROY);
                return 2;
            }
        }
    }
    n->flags = r->flags & ~RI_DECAL_TRANSIENT;
    // An icon that cannot be duplicated does not fail the copy; the new decal merely starts
    // without one.
    if (r->icon && RI_STATUS_FAILED(RiImageDup(r->icon, &n->icon))) n->icon = nullptr;
    *out = n;
    return RI_OK;
}

RtInt32 cbChild(RtEntity *, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (DecalEntity *)instance;
    if (!r || smEntityGone(child)) return 1;
    const bool detach = (op & RI_CHILD_DETACH) != 0;
    const bool attach = (op & RI_CHILD_MOVE) != 0;
    // A check only answers whether the operation would be accepted (0) or refused (1) and leaves
    // the slots as they are. It uses the same slotOf and attachSlot as the real operation, so both
    // agree while the record is unchanged.
    if (op & RI_CHILD_CHECK) {
        if (detach) return slotOf(r, child) >= 0 ? 0 : 1;
        if (attach) return attachSlot(r, child) >= 0 ? 0 : 1;
        return 1;
    }
    if (detach) {
        const int i = slotOf(r, child);
        if (i < 0) return 1;
        r->slots[i] = nullptr;
        return 0;
    }
    if (!attach) return 1;
    const int i = attachSlot(r, child);
    if (i < 0) return 1;
    // Attaching to a filled slot destroys the part that was there. If that part refuses to be
    // destroyed, it gets its parent and slot back and the new child is refused, so a slot does not
    // lose a living part.
    RtEntity *replaced = r->slots[i];
    if (replaced && replaced != child && !smEntityGone(replaced)) {
        // The replaced part leaves its slot first, so that its destroy
        // finds the decal without it.
        r->slots[i] = nullptr;
        RtEntity *const parent = replaced->parent;
        replaced->parent = nullptr;
        if (RI_STATUS_FAILED(smEntityDestroy(replaced, 1)) && !smEntityGone(replaced)) {
            replaced->parent = parent;
            r->slots[i] = replaced;
            return 1;
        }
    }
    r->slots[i] = child;
    return 0;
}

RtInt32 cbChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (DecalEntity *)instance;
    if (!r) return 0;
    RtInt32 count = 0;
    for (RtEntity *e : r->slots)
        if (!smEntityGone(e)) RiEntityChildrenAdd(list, e, mask, flags, &count);
    return count;
}

RtStatus badType(RtType given, RtType expected, RtNat32 id) {
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)given,
            (unsigned)expected, (unsigned)id);
    return BAD;
}

RtStatus setSlot(RtEntity *decal, DecalEntity *r, int i, RtEntity *e) {
    if (!e) {
        // Setting a slot to none destroys the part in it instead of merely detaching it.
        RtEntity *old = r->slots[i];
        if (smEntityGone(old)) {
            r->slots[i] = nullptr;
            return RI_OK;
        }
        const RtStatus status = smEntityDestroy(old, 1);
        // The slot is cleared only if it still holds the same pointer and the entity is really
        // gone; a part that refused its destroy stays where it is.
        if (r->slots[i] == old && smEntityGone(old)) r->slots[i] = nullptr;
        return status;
    }
    if (smEntityGone(e)) return BAD;
    if (i == RI_DECAL_SLOT_DECAL) r->flags |= RI_DECAL_ATTACH_AS_DECAL;
    // The slot is not written here: the attach reaches cbChild, where attachSlot decides. The flag
    // set around the call is what steers a material to the decal slot. The detach bit is added
    // only for a part that already has a parent.
    const RtStatus status = RiEntitySetEntityBody(e, decal, nullptr, e->parent ? ATTACH : RI_SET_ENTITY_MOVE);
    if (i == RI_DECAL_SLOT_DECAL) r->flags &= ~RI_DECAL_ATTACH_AS_DECAL;
    return status;
}

RtStatus cbSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (DecalEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    RtType expected;
    switch (base) {
    case 0x8040u: case 0xF08003u: case 0xF08004u: case 0xF08005u: case 0xF08006u: expected = RI_TYPE_GENERICPTR; break;
    case RI_DECAL_VAR_FLAGS: expected = RI_TYPE_BITFIELD; break;
    default: return 2;
    }
    // A check-only call is answered before the instance and value are looked at, so a caller can
    // ask whether a variable can be set without supplying a value.
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) return badType(value->type, expected, id);
    switch (base) {
    case 0x8040u:
        // The record takes over the image it is given and destroys the one it held. The comparison
        // keeps it from destroying an image that is being set a second time.
        if (r->icon && r->icon != value->u.ptr) RiImageDestroy(r->icon);
        r->icon = (RtImage *)value->u.ptr;
        return RI_OK;
    case RI_DECAL_VAR_FLAGS: r->flags = value->u.n32; return RI_OK;
    // Only the four slot variables are left here. Their ids are consecutive, so subtracting the
    // first gives the slot index.
    default: return setSlot(entity, r, (int)(base - RI_DECAL_VAR_BASE), (RtEntity *)value->u.ptr);
    }
}

RtStatus cbGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (DecalEntity *)instance;
    const RtNat32 base = id & ~CALL_FLAGS;
    switch (base) {
    case VAR_KERNEL_SHADER: case RI_DECAL_VAR_REFLECTANCE: case VAR_MATERIAL: case RI_DECAL_VAR_MATERIAL:
    case 0x8040u: case 0xF08003u: case 0xF08004u: case 0xF08005u: case 0xF08006u: case RI_DECAL_VAR_FLAGS: break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    *value = RtData{};
    switch (base) {
    case VAR_KERNEL_SHADER: case RI_DECAL_VAR_REFLECTANCE:
        value->type = RI_TYPE_SHADER;
        // The caller gets the record's own shader, not a copy. Before the first update there is no
        // material and the answer is a null shader; the next update replaces the shader given out
        // now.
        value->u.ptr = r->material ? RiMaterialGetShader(r->material, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
        return RI_OK;
    case VAR_MATERIAL: case RI_DECAL_VAR_MATERIAL:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->material;
        return RI_OK;
    case 0x8040u:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->icon;
        return RI_OK;
    case RI_DECAL_VAR_FLAGS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = r->flags;
        return RI_OK;
    default:
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = r->slots[base - RI_DECAL_VAR_BASE];
        return RI_OK;
    }
}

RtStatus cbUpdate(RtEntity *entity, void *instance, RtNat32 update, RtNat32 *outcome) {
    auto *r = (DecalEntity *)instance;
    RtSmDecalState *a = area();
    // The outcome is preset to 1, so that the early returns report it; 4 is written at the end
    // only when the gathered status is RI_OK.
    if (outcome) *outcome = 1;
    if (!r || !a) return BAD;
    // 1. The "decal" shader of this pass.
    a->changeMask = 0;
    // Made before the old link is undone, so that a failure here leaves the material wired as the
    // last pass left it.
    RtShader *d = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, DECAL_SHADER);
    if (!d) return NO_MEMORY;
    // 2. The material: the last pass's link undone, or a new one.
    if (r->material) {
        // Done before step 3 puts in a new reflectance, because afterwards the old inner shader
        // could no longer be reached through the material and its reference would be lost.
        unlinkReflectance(r);
    } else {
        r->material = a->materialBase ? RiMaterialCopy(a->materialBase) : nullptr;
        if (!r->material) {
            smShaderRelease(d);
            return NO_MEMORY;
        }
    }
    // 3. The reflectance: the decal shader itself, or a second one around it.
    RtShader *o = nullptr;
    if (r->flags & RI_DECAL_SINGLE_SHADER) {
        RiMaterialSetShader(r->material, d);
        RiShaderDestroy(d); // the material holds its own reference
    } else {
        // With two shaders, d mixes base and decal by the selector part, while o shows d inside
        // the area its own selector picks and the base elsewhere, so the texture space is applied
        // on o.
        o = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, DECAL_SHADER);
        if (!o) {
            smShaderRelease(d);
            return NO_MEMORY;
        }
        // There is deliberately no destroy of d after this, unlike the single-shader branch;
        // unlinkReflectance gives the reference up in the next update or when the record is freed.
        smSetShaderArg(o, DECAL_REFLECTANCE, d); // holds the maker's reference to d
        RiMaterialSetShader(r->material, o);
        RiShaderDestroy(o); // the material holds its own reference
    }
    RtStatus status = RI_OK;
    // 4. Base.
    RtEntity *baseEntity = r->slots[RI_DECAL_SLOT_BASE];
    RtMaterial *baseMaterial = nullptr;
    if (!smEntityGone(baseEntity)) {
        if (isDecal(baseEntity)) {
            // The update of a base that is itself a decal runs this same function, which clears
            // and refills the shared mask, so this pass's value is kept aside and put back.
            const RtNat32 saved = a->changeMask;
            RiEntityUpdateBody(baseEntity, update, nullptr);
            a->changeMask = saved;
        } else {
            RtNat32 mask = 0;
            status |= updateMaterial(baseEntity, update, &mask);
            a->changeMask = mask;
        }
        void *m = nullptr;
        // Read only after the update above, since a base that is a decal has no kernel material
        // until it has been updated once.
        status |= readKernel(baseEntity, VAR_MATERIAL, &m);
        baseMaterial = (RtMaterial *)m;
    }
    status |= wireMaterial(baseMaterial, BASE_ARGS, d, o);
    // 5. Decal material, following decals held as decal materials.
    RtEntity *selector = r->slots[RI_DECAL_SLOT_SELECTOR];
    RtEntity *textureSpace = r->slots[RI_DECAL_SLOT_TEXTURE_SPACE];
    RtEntity *decalEntity = r->slots[RI_DECAL_SLOT_DECAL];
    if (isDecal(decalEntity)) {
        DecalEntity *nested = recordOf(decalEntity);
        RtEntity *nestedBase = nested ? nested->slots[RI_DECAL_SLOT_BASE] : nullptr;
        // A nested decal with a base lends that base as the decal material. One without a base is
        // searched further down, and its selector and texture space stand in where this decal has
        // none of its own.
        if (!smEntityGone(nestedBase)) {
            decalEntity = nestedBase;
        } else {
            RtEntity *found = nullptr;
            // On failure, such as a chain that is too deep, found stays null: the decal arguments
            // are then set to none and the error shows in the returned status.
            status |= RiDecalFollowNested(decalEntity, &found, &selector, &textureSpace);
            decalEntity = found;
        }
    }
    RtMaterial *decalMaterial = nullptr;
    if (!smEntityGone(decalEntity)) {
        RtNat32 mask = 0;
        status |= updateMaterial(decalEntity, update, &mask);
        a->changeMask |= mask;
        void *m = nullptr;
        status |= readKernel(decalEntity, VAR_MATERIAL, &m);
        decalMaterial = (RtMaterial *)m;
    }
    // Only d gets these arguments. On o, "decal reflectance" already holds d, and wiring the decal
    // material there would overwrite that link.
    status |= wireMaterial(decalMaterial, DECAL_ARGS, d, nullptr);
    // 6. Selector.
    RtShader *selectorShader = nullptr;
    if (!smEntityGone(selector)) {
        if (updatedWithChange(selector, update)) a->changeMask |= CHANGE_SELECTOR;
        void *s = nullptr;
        status |= readKernel(selector, VAR_KERNEL_SHADER, &s);
        selectorShader = (RtShader *)s;
    }
    status |= smSetShaderArg(d, SELECTOR, selectorShader);
    // 7. Texture space.
    if (!smEntityGone(textureSpace)) {
        if (updatedWithChange(textureSpace, update)) a->changeMask |= CHANGE_TEXTURE_SPACE;
        void *s = nullptr;
        status |= readKernel(textureSpace, VAR_KERNEL_SHADER, &s);
        // With two shaders, the texture space goes on the outer one together with the shared
        // selector that suits it. With one, it goes on d, whose selector is the one set in step 6.
        if (o) {
            smSetShaderArg(o, DECAL_TEXTURE_SPACE, (RtShader *)s);
            status |= smSetShaderArg(o, SELECTOR, selectsWholeSquare(textureSpace) ? a->selectorA : a->selectorB);
        } else {
            status |= smSetShaderArg(d, DECAL_TEXTURE_SPACE, (RtShader *)s);
        }
    } else {
        status |= smSetShaderArg(d, DECAL_TEXTURE_SPACE, nullptr);
        if (o) status |= smSetShaderArg(o, SELECTOR, a->selectorA);
    }
    // 8. What changed goes to the renderer.
    if (!smEntityGone(entity) && (entity->body->flags & RI_ENTITY_FLAG_MODIFIED)) a->changeMask = FULL_CHANGE;
    if (a->changeMask) {
        // Reduces the gathered bits to two: the texture-space bit passes through, and whatever
        // else is set becomes CHANGE_SELECTOR. So 0x10 stays 0x10, 0x8 becomes 0x2, and
        // FULL_CHANGE (0x7FFF) becomes 0x12.
        const RtNat32 mask = (a->changeMask & CHANGE_TEXTURE_SPACE) |
                             ((a->changeMask & ~CHANGE_TEXTURE_SPACE) ? CHANGE_SELECTOR : 0u);
        RiMaterialChangeNotify(r->material, mask);
    }
    // 9.
    if (r->flags & RI_DECAL_SINGLE_SHADER) r->flags |= RI_DECAL_DIRECT_REFLECTANCE;
    if (status == RI_OK && outcome) *outcome = 4;
    return status;
}

RtStatus cbAction(RtEntity *, void *instance, RtNat32 action, va_list) {
    auto *r = (DecalEntity *)instance;
    if ((action & ~CALL_FLAGS) != ACTION_ICON || (action & RI_ACTION_OWNER)) return 2;
    if (action & CHECK_ONLY) return RI_OK;
    // The icon is rendered from the material built by cbUpdate, so a decal that has not been
    // updated yet cannot make one.
    if (!r || !r->material) return 2;
    // The temporary entity takes over the material it is given and is destroyed after rendering,
    // so it gets a copy and the decal's own material survives.
    RtMaterial *copy = RiMaterialCopy(r->material);
    if (!copy) return 2;
    RtEntity *temporary =
        RiMaterialEntityCreate(RiGStringCurrent()->literal("Decal material"), copy);
    if (!temporary) {
        // Without the material kind the copy was never taken over.
        return 2;
    }
    RtStatus status = 2;
    if (smState && (smState->application.optionFlags & 1u)) {
        status = RiMaterialIconRender(temporary, &r->icon);
    } else {
        status = RiMaterialThumbnailRender(temporary, 1, &r->icon);
    }
    smEntityDestroy(temporary, 1);
    return status;
}

// Object stream: the four slot entities (none allowed), the icon and the
// flags without the transient bits.
RtStatus cbWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (DecalEntity *)instance;
    if (!r || !RiEntityIOVersionCheck(3, 0)) return BAD;
    RtStatus status = RI_OK;
    // Empty slots are written as null entities, which keeps the count at four and lets cbRead put
    // each part back into its own slot. The icon and flags follow in the order cbRead expects.
    for (RtEntity *e : r->slots) status |= RiEntityDataWrite(smEntityGone(e) ? nullptr : e, stream);
    RtImage *icon = r->icon;
    status |= RiDataObjectWrite(IMAGE_OBJECT, &icon, stream);
    RtNat32 flags = r->flags & ~RI_DECAL_TRANSIENT;
    status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    return status;
}

RtStatus cbRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    DecalEntity *r = newRecord();
    if (!r) return NO_MEMORY;
    const bool adopt = RiDataObjectGetVersion(stream, SESMAN_DATA_TYPE) < 9;
    RtStatus status = RI_OK;
    for (RtEntity *&slot : r->slots) {
        status |= RiEntityDataRead(&slot, stream);
        if (RI_STATUS_FAILED(status)) break;
        // In data older than version 9, a part read without a parent gets this decal as its parent
        // here; from version 9 on, parents are left as they were read.
        if (adopt && slot && !slot->parent) slot->parent = entity;
    }
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(IMAGE_OBJECT, &r->icon, stream);
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectRead(RI_DOT_NAT32, &r->flags, stream);
    // After a failure the remaining reads are skipped, and the parts read so far are destroyed
    // with the record.
    if (RI_STATUS_FAILED(status)) {
        destroyRecord(r, QUIET_DESTROY);
        return status;
    }
    // Masked again on reading, although cbWrite leaves these bits out too, so a stored value
    // cannot bring in state that only holds during a session.
    r->flags &= ~RI_DECAL_TRANSIENT;
    *instance = r;
    return status;
}

RtStatus cbDebug(void *, RtNat32) { return RI_OK; }

// ---- Archive form -----------------------------------------------------------------------

RtStatus decalWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (DecalEntity *)object;
    if (!r || !table) return BAD;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->flags & ~RI_DECAL_TRANSIENT;
    RtStatus status = RiSMAAttributesSetValue(table, 1, &flags, 0);
    if (RI_STATUS_FAILED(status)) return status;
    status |= RiSMAElementWriteAttributes(writer, DECAL_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->icon)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->icon);
    for (RtEntity *e : r->slots) {
        if (RI_STATUS_FAILED(status)) break;
        if (smEntityGone(e)) continue; // an empty slot is left out
        status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, e);
    }
    return status;
}

RtStatus decalEnd(RtArchiveElement *element, RtStatus) {
    DecalEntity *r = newRecord();
    if (!r) return NO_MEMORY;
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) r->flags = d->u.n32 & ~RI_DECAL_TRANSIENT;
    int filled = 0;
    if (RtGenericReference *list = RiSMAElementGetChildren(element)) {
        // The child list is circular: list->next is the first entry, and the walk ends when it
        // comes round to it again. Moving n on before the entry is used keeps the loop condition
        // valid across the continue.
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            // Borrowed values belong to someone else and are not taken into the record.
            if (!v || !v->value || v->borrowed) continue;
            if (v->type == (RtInt32)ENTITY_TAG && filled < 4) {
                r->slots[filled++] = (RtEntity *)v->value;
                // Clearing type and value marks the entity as taken over, so that the element no
                // longer holds what the record now owns. The image below is handled the same way.
                v->type = -1;
                v->value = nullptr;
            } else if (v->type == (RtInt32)IMAGE_TAG) {
                if (r->icon) RiImageDestroy(r->icon);
                r->icon = (RtImage *)v->value;
                v->type = -1;
                v->value = nullptr;
            }
        } while (n != list->next);
    }
    const RtStatus status = RiSMAElementSetObject(element, r);
    // The element did not accept the record, so it is destroyed here along with the parts just
    // taken over.
    if (status != RI_OK) destroyRecord(r, QUIET_DESTROY);
    return status;
}

void decalRelease(RtArchiveValue *value) {
    auto *r = (DecalEntity *)value->value;
    value->value = nullptr;
    if (r) destroyRecord(r, QUIET_DESTROY);
}

// A "wrapped square" selector with its fuzz values and, for the second
// form, its t range.
RtShader *makeSelector(bool second) {
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, SELECTOR_SHADER);
    if (!s) return nullptr;
    setFloat(s, "s fuzz", 0.0);
    setFloat(s, "t fuzz", 0.0);
    // The second form narrows t to the range from -1 to 0; the first leaves the shader's default
    // range in place.
    if (second) {
        setFloat(s, "t max", 0.0);
        setFloat(s, "t min", -1.0);
    }
    return s;
}

RtStatus followNested(RtEntity *decal, RtEntity **material, RtEntity **selector, RtEntity **textureSpace, int depth) {
    DecalEntity *r = recordOf(decal);
    if (!r) return BAD;
    // Depths 0 to 63 are followed. A chain of decals that leads back to itself fails with BAD at
    // depth 64 instead of recursing without end.
    if (depth >= NESTING_LIMIT) return BAD;
    // Filled only while still null, so the selector and texture space nearest the outer decal win
    // over those deeper in the chain, and values the caller passes in are kept.
    if (!*selector && !smEntityGone(r->slots[RI_DECAL_SLOT_SELECTOR])) *selector = r->slots[RI_DECAL_SLOT_SELECTOR];
    if (!*textureSpace && !smEntityGone(r->slots[RI_DECAL_SLOT_TEXTURE_SPACE]))
        *textureSpace = r->slots[RI_DECAL_SLOT_TEXTURE_SPACE];
    RtEntity *next = r->slots[RI_DECAL_SLOT_DECAL];
    // The search goes deeper only through a decal whose base slot is empty. Otherwise the entity
    // in the decal slot is the result, even if it is a decal itself, or null when the slot is
    // empty.
    DecalEntity *nested = recordOf(next);
    if (nested && smEntityGone(nested->slots[RI_DECAL_SLOT_BASE]))
        return followNested(next, material, selector, textureSpace, depth + 1);
    *material = smEntityGone(next) ? nullptr : next;
    return RI_OK;
}

} // namespace

extern "C" {

RtStatus RiDecalFollowNested(RtEntity *decal, RtEntity **material, RtEntity **selector, RtEntity **textureSpace) {
    if (!material || !selector || !textureSpace) return BAD;
    *material = nullptr;
    return followNested(decal, material, selector, textureSpace, 0);
}

RtEntity *RiDecalEntityCreate(const void *name, RtEntity *base, RtEntity *decal, RtEntity *selector,
                              RtEntity *textureSpace) {
    RtSmDecalState *a = area();
    if (!a || a->unavailable) return nullptr;
    DecalEntity *r = newRecord();
    if (!r) return nullptr;
    RtEntity *e = RiEntityCreateBody(name, a->decalClass, r);
    if (!e) {
        // No part has been attached yet, so freeing the bare record is enough.
        freeRecord(r);
        return nullptr;
    }
    RtEntity *const parts[4] = {base, decal, selector, textureSpace};
    for (int i = 0; i < 4; ++i) {
        RtEntity *part = parts[i];
        // Missing parts leave their slot empty; a decal can be made without any of them and filled
        // later.
        if (smEntityGone(part)) continue;
        // Needed when no base is given: attachSlot would otherwise put the decal material into the
        // empty base slot.
        if (i == RI_DECAL_SLOT_DECAL) r->flags |= RI_DECAL_ATTACH_AS_DECAL;
        // A part without a parent is a first attach, quietly all the same.
        RiEntitySetEntityBody(part, e, nullptr, part->parent ? ATTACH_QUIET : (ATTACH_QUIET & ~RI_SET_ENTITY_DETACH));
        if (i == RI_DECAL_SLOT_DECAL) r->flags &= ~RI_DECAL_ATTACH_AS_DECAL;
    }
    return e;
}

RtStatus RiDecalEntityInitialise(RtSmDecalState *a) {
    if (!a || a->pool) return BAD;
    RtFreeList *p = nullptr;
    RtEntityClass *c = smKindClassCreate("decal", RI_DECAL_TYPE, (RtInt32)DECAL_TAG,
                                         {{RI_ENTITY_CB_DESTROY, (RtFunc)cbDestroy},
                                          {RI_ENTITY_CB_COPY, (RtFunc)cbCopy},
                                          {RI_ENTITY_CB_CHILD, (RtFunc)cbChild},
                                          {RI_ENTITY_CB_CHILDREN, (RtFunc)cbChildren},
                                          {RI_ENTITY_CB_ACTION, (RtFunc)cbAction},
                                          {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)cbSetVariable},
                                          {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)cbGetVariable},
                                          {RI_ENTITY_CB_UPDATE, (RtFunc)cbUpdate},
                                          {RI_ENTITY_CB_WRITE, (RtFunc)cbWrite},
                                          {RI_ENTITY_CB_READ, (RtFunc)cbRead},
                                          {RI_ENTITY_CB_DEBUG, (RtFunc)cbDebug}},
                                         0x17002Cu, sizeof(DecalEntity), &p);
    if (!c) return NO_MEMORY;
    // The entity types in the mask given to the class; 13 is RI_TEXTURE_SPACE_TYPE.
    const RtInt32 children[3] = {3, 194, 13};
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = (void *)RiEntityMaskOperationBody(RI_ENTITY_MASK_NONE, 0, 3, children);
    RiEntityClassSetAttributeBody(c, 2, &value);
    c->flags |= RI_CLASS_UPDATES_CHILDREN;
    // Stored only after the class was made, so that a failure above leaves the area uninitialised
    // and the call can be repeated.
    a->pool = p;
    a->decalClass = c;
    a->changeMask = 0;
    a->selectorA = a->selectorB = nullptr;
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_TRANSPARENCY, SELECTOR_SHADER)) {
        a->selectorA = makeSelector(false);
        a->selectorB = makeSelector(true);
    }
    // A trial shader shows whether "decal" shaders can be made at all; it is released right after
    // the test.
    RtShader *probe = RiShaderPrototypeExists(RI_SHADER_CLASS_REFLECTANCE, DECAL_SHADER)
                          ? RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, DECAL_SHADER)
                          : nullptr;
    // Missing shaders do not fail the start. They set this mark, and RiDecalEntityCreate then
    // refuses to make decals.
    a->unavailable = (!a->selectorA || !a->selectorB || !probe) ? 1 : 0;
    smShaderRelease(probe);
    // The decal material base: a material whose reflectance is "constant".
    // Without the shading module there are no kernel materials, and so no
    // decals.
    if (RiModuleIsInitialised(RI_MODULE_SHADER, 0) != RI_OK) {
        a->unavailable = 1;
    } else {
        // Each record copies this material in its first update, so its "constant" reflectance is
        // only a start that the update replaces.
        a->materialBase = RiMaterialCreate();
        if (!a->materialBase) return NO_MEMORY;
    }
    if (a->materialBase && RiShaderPrototypeExists(RI_SHADER_CLASS_REFLECTANCE, "constant"))
        RiMaterialSetShaderByPrototype(a->materialBase, RI_SHADER_CLASS_REFLECTANCE, "constant");
    smRegisterPublicFunction(0x17044Fu, (RtFunc)RiEntityCreateDecal);
    if (RiSMAObjectTypeFind(DECAL_TAG)) return RI_OK; // registered by an earlier start
    RcTagIntBase *t = RiSMAObjectTypeDefine(DECAL_TAG, "DecalEntity", nullptr, decalEnd, decalWrite, decalRelease,
                                            nullptr, smKeptElementSlot<DecalEntity>, nullptr);
    if (!t || RiSMAObjectTypeAddAttribute(t, 1, "decal_flags", RI_TYPE_BITFIELD) != RI_OK) return 2;
    return RI_OK;
}

RtStatus RiDecalEntityPurge(RtSmDecalState *a) {
    if (!a || !a->pool) return BAD;
    RiFreeListPurge(a->pool);
    return RI_OK;
}

RtStatus RiDecalEntityTerminate(RtSmDecalState *a) {
    if (!a || !a->pool) return BAD;
    // The area's own references to the selectors that the outer shaders of the decals share.
    smShaderRelease(a->selectorA);
    smShaderRelease(a->selectorB);
    if (a->materialBase) RiMaterialDestroy(a->materialBase);
    a->materialBase = nullptr;
    // From here on area() gives null, so record creation and updates fail, and a later
    // initialisation is accepted again.
    a->pool = nullptr;
    a->decalClass = nullptr;
    return RI_OK;
}

// Each part given must be of its kind: materials (or decals) first and
// second, an entity with a kernel shader third, a texture space fourth.
RtEntity *RiEntityCreateDecal(RtConstGString name, RtEntity *base, RtEntity *decal, RtEntity *selector,
                              RtEntity *textureSpace) {
    SmGate gate(0x170310u);
    if (!gate) return nullptr;
    const struct {
        // Each id is a check-only bit plus a variable: 0x10042 asks for 66 (material), 0x10041 for
        // 65 (kernel shader) and 0x10043 for 67 (texture space).
        RtEntity *entity;
        RtNat32 variable;
    } parts[4] = {{base, 0x10042u}, {decal, 0x10042u}, {selector, 0x10041u}, {textureSpace, 0x10043u}};
    for (const auto &p : parts) {
        if (!p.entity) continue;
        RtData d{};
        // One unsuitable or gone part refuses the whole call before anything is created or
        // attached, so the parts given stay as they were.
        if (smEntityGone(p.entity) || RiEntityGetVariableBody(p.entity, p.variable, &d) != RI_OK) return nullptr;
    }
    return RiDecalEntityCreate(name, base, decal, selector, textureSpace);
}

} // extern "C"
