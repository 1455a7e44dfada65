// Material entities (type 3) and shader entities (type 4). A shader entity
// wraps one kernel shader through a shader description. A material entity
// wraps one kernel material and shows its colour, reflectance, transparency
// and displacement shaders and its texture space as up to five component
// entities: made on demand from the kernel material, attached from outside
// (explicit), or following the current material of the entity's ancestors.
// Each update writes what the components say back into the kernel material,
// scales their "scale" arguments by the material's scale and tells the
// material-change hook which parts changed. Saving keeps only what cannot be
// made again from the kernel material.

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/riitface.h"
#include "quarn/rimaterial.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "risesman/core/smcat.h"
#include "risesman/tree/smcopy.h"
#include "risesman/tree/smentityio.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smgate.h"
#include "risesman/core/smint.h"
#include "risesman/appearance/smmat.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smshade.h"
#include "risesman/appearance/smshidx.h"
#include "risesman/tree/smupdate.h"
#include "risesman/core/smuserdata.h"
#include "risesman/tree/smvars.h"
#include "risesman/views/smsvthumb.h"

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus MISSING = 0x20000022u;
constexpr RtStatus READ_FAILED = 0x20000000u;
// With this bit in a variable id, the get and set callbacks below answer RI_OK as soon as they
// recognise the number, before they look at the record or the value. A caller can thus ask whether
// a variable exists without having a value ready.
constexpr RtNat32 CHECK_ONLY = 0x10000u;
constexpr RtNat32 OWNER_CALL = 0x20000u;
constexpr RtNat32 JOURNAL = 0x40000u;
constexpr RtNat32 NO_RESOLVE = 0x2000000u;
constexpr RtNat32 ATTACH = 0x30000u;
constexpr RtNat32 QUIET_DESTROY = 0x40000001u;
constexpr RtNat32 CHILD_DESTROY = 0x80000000u;
// Component slot i belongs to shader class CLASS_FIRST + i. Slot 0 is colour at 0x50001 and slot 4
// is texture space at 0x50005. The code converts in both directions by plain addition, so the
// class numbers and the order of the slots must stay in step.
constexpr RtNat32 CLASS_FIRST = 0x50001u;
constexpr RtNat32 CLASS_TEXTURE_SPACE = 0x50005u;
constexpr RtNat32 CLASS_FOREGROUND = 0x50006u;
constexpr RtNat32 CLASS_BACKGROUND = 0x50007u;
constexpr RtNat32 CLASS_LIGHT = 0x50008u;
constexpr RtNat32 CLASS_MATERIAL_SHADERS = 0x5000Bu;
constexpr RtNat32 INTERFACE_SHADER = 0x8C0001u;
constexpr RtNat32 INTERFACE_RADIOSITY = 0x8C0002u;
constexpr RtNat32 INTERFACE_RADIOSITY_CONTROL = 0x8C0004u;
// RiEntityCreateShader treats a value below this as a table index and not as an address, so such a
// value must not be dereferenced.
constexpr uintptr_t TABLE_INDEX_LIMIT = 4000;
constexpr RtNat32 MATERIAL_TAG = 0x170011u;
constexpr RtNat32 SHADER_ENTITY_TAG = 0x170012u;
constexpr RtNat32 DESC_TAG = 0x170065u;
constexpr RtNat32 IMAGE_TAG = 18u;
constexpr RtNat32 SHADER_TAG = 64u;
constexpr RtNat32 ENTITY_TAG = 0x17000Au;
constexpr RtNat32 DOT_MATERIAL = 0x100001Fu;
constexpr RtNat32 DOT_IMAGE = 0x1000025u;
constexpr RtNat32 SESMAN_DATA = 0x170002u;
constexpr RtControlId CONTROL_SHADER_OPTIONS = 0x700008u;
constexpr RtControlId CONTROL_ICON_OPTIONS = 0x170008u;
// Shader-table selectors.
constexpr RtNat32 SEL_VALUE = 0x170002u;
constexpr RtNat32 SEL_ARG_FLAGS = 0x17000Au;
constexpr RtNat32 SEL_ENTRY_FLAGS = 0x170023u;
constexpr RtNat32 ENTRY_HAS_SCALE = 0x08u;
constexpr RtNat32 ARG_IS_SCALE = 0x08u;
constexpr RtNat32 SCALE_QUERY = 0x17u;
// Generic variables.
constexpr RtNat32 VAR_ITSELF = 6;
constexpr RtNat32 VAR_ACCESS = 10;
constexpr RtNat32 VAR_HANDLES = 11;
constexpr RtNat32 VAR_LOCKS = 15;
constexpr RtNat32 VAR_KERNEL_OBJECT = 65;
constexpr RtNat32 VAR_MATERIAL = 66;
constexpr RtNat32 VAR_CLASS = 71;
constexpr RtNat32 VAR_ICON = 0x8040u;
constexpr RtNat32 VAR_INDEX = 0x8045u;
constexpr RtNat32 VAR_EDIT = 0x8046u;
constexpr RtNat32 VAR_BODY_FLAGS = 0x8009u;
// This is VAR_BODY_FLAGS with the FOLLOW_MARKER bit added to the id: 0x8009 | 0x80000 = 0x88009.
// RiMaterialComponentsResolve reads it and then tests the same bit in the answer.
constexpr RtNat32 VAR_BODY_FLAGS_UNFOLLOWED = 0x88009u;
constexpr RtNat32 FOLLOW_MARKER = 0x80000u;

const char *const COMPONENT_NAMES[RI_MATERIAL_COMPONENTS] = {"$Colour", "$Reflectance", "$Transparency",
                                                              "$Displacement", "$Texture-space"};
// Indexed like COMPONENT_NAMES and the components array. A child mask that names role 194, for
// example, selects slot 2, transparency. RiMaterialEntityInitialise repeats the same five numbers
// when it builds the material class's child mask, so a change here must be made there too.
const RtNat32 ROLE_IDS[RI_MATERIAL_COMPONENTS] = {192, 193, 194, 195, 13};

// The pool pointer doubles as the sign that the area is running. RiMaterialEntityInitialise sets
// it and RiMaterialEntityTerminate clears it, so callers get null before the one and after the
// other and must check for it.
RtSmMaterialState *area() { return smState && smState->materials.shaderPool ? &smState->materials : nullptr; }
const RtGStringFunctions *str() { return RiGStringCurrent(); }

RtData pointerValue(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

// The name of made component i in the current encoding: the area's copy,
// or a converted literal before the defaults step has run.
const void *componentName(RtInt32 i) {
    RtSmMaterialState *a = area();
    if (a && a->names[i]) return a->names[i];
    return str()->literal(COMPONENT_NAMES[i]);
}

// Looks at the class of the entity's own body and accepts two kinds, plain shader and texture
// space. Background, foreground and light entities do not pass.
bool shaderBased(RtEntity *e) {
    if (smEntityGone(e)) return false;
    const RtNat32 type = e->body->entityClass->type;
    return type == RI_SHADER_ENTITY_TYPE || type == RI_TEXTURE_SPACE_TYPE;
}

// The description of a shader or texture-space entity: every shader-based
// kind keeps it first in its record.
ShaderDesc *descriptionOf(RtEntity *e) {
    // The record is read as a pointer to its first field. A field placed before the description in
    // one of these records would be returned as a description by mistake.
    if (!shaderBased(e) || !e->body->instance) return nullptr;
    return *(ShaderDesc **)e->body->instance;
}

// The entity that a component stands for: itself, or a reference's target.
RtEntity *standsFor(RtEntity *component) {
    // Gives null when the entity is gone or does not answer. Callers compare the result with the
    // component itself: equal means it holds its own content, different means it is a reference.
    RtData d{};
    if (smEntityGone(component) || RiEntityGetVariableBody(component, VAR_ITSELF, &d) != RI_OK) return nullptr;
    return (RtEntity *)d.u.ptr;
}

// The class of a description's shader: its table entry's, or for a shader
// without entry the shader's own.
RtNat32 descClass(ShaderDesc *d) {
    const RtNat32 cls = RiShaderDescGetClass(d);
    return cls || !d || !d->shader ? cls : RiSesmanShaderGetClass(nullptr, d->shader, nullptr);
}

// Gives -1 for an entity that sits in no slot. A null child would match the first empty slot, so
// callers check for null before they ask.
RtInt32 componentIndex(const MaterialEntity *r, const RtEntity *child) {
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i)
        if (r->components[i] == child) return i;
    return -1;
}

// The shader still belongs to the shared template material. Callers put it into another material
// with putShader and must not destroy it.
RtShader *templateShader(RtInt32 i) {
    RtMaterial *t = RiMaterialTemplateCreate();
    return t ? RiMaterialGetShader(t, CLASS_FIRST + (RtNat32)i) : nullptr;
}

// Puts a shader into a kernel material's slot of component i; the texture
// space takes none as well.
RtStatus putShader(RtMaterial *m, RtInt32 i, RtShader *shader) {
    // Null means two things here. For slot 4 it removes the texture space, while for slots 0 to 3
    // it succeeds and leaves the present shader in place. Callers that own the shader they pass
    // release it themselves afterwards, as preparedMaterial does.
    if (i == 4) return RiMaterialSetTextureSpace(m, shader);
    return shader ? RiMaterialSetShader(m, shader) : RI_OK;
}

// Runs a shader object write or read with the data-object control 0x700008
// set to 1, its value put back afterwards.
template <typename F> RtStatus withShaderOptions(F f) {
    // The control is global, so the old value has to be put back whatever status f returns, or
    // later stream work would run with the changed setting. When the control cannot be read, f
    // runs with the setting untouched.
    RtData saved{};
    const bool got = RiControlGet(CONTROL_SHADER_OPTIONS, &saved) == RI_OK;
    if (got) {
        RtData one = saved;
        one.u.n32 = 1;
        RiControlSet(CONTROL_SHADER_OPTIONS, &one);
    }
    const RtStatus status = f();
    if (got) RiControlSet(CONTROL_SHADER_OPTIONS, &saved);
    return status;
}

// Attaches an entity under a parent: moved from its parent when it has
// one, else attached for the first time.
RtStatus attachUnder(RtEntity *child, RtEntity *parent, RtNat32 quiet = 0) {
    const RtNat32 how = child && child->parent ? ATTACH : (ATTACH & ~RI_SET_ENTITY_DETACH);
    return RiEntitySetEntityBody(child, parent, nullptr, how | quiet);
}

// Relative comparison, with the tolerance growing with the size of the values. The slack must be
// above zero for two zeros to count as equal: with slack 1, 0 >= 1e-10 is false, but without it 0
// >= 0 would report a difference. For 2 and 1 the test is 1 >= 4e-10, so they differ.
RtBoolean differs(RtDouble a, RtDouble b, RtDouble slack) { return fabs(a - b) >= (fabs(a) + fabs(b) + slack) * 1e-10; }

// ---- Records ------------------------------------------------------------------------------

void destroyImage(RtImage *&image) {
    if (image) RiImageDestroy(image);
    image = nullptr;
}

// On success the record owns the material. On null the caller still owns it and has to destroy it.
// Clearing the block gives empty slots, no flags and empty change caches, and the scale of 1 is
// the neutral one that matUpdate treats as no scaling.
MaterialEntity *materialRecordNew(RtMaterial *material) {
    RtSmMaterialState *a = area();
    if (!a) return nullptr;
    auto *r = (MaterialEntity *)RiFreeListAllocate(a->materialPool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->material = material;
    r->scale = 1.0;
    return r;
}

// Destroys the record with its components, icon, kernel material and
// kept element.
void materialRecordDestroy(MaterialEntity *r, RtNat32 options) {
    if (!r) return;
    // Set before the components go, so that matChild lets each of them leave, even one that is not
    // explicit, and followEnd does not put template shaders into a material that is about to be
    // destroyed.
    r->flags |= RI_MAT_RELEASING;
    for (RtEntity *&c : r->components) {
        RtEntity *component = c;
        // The slot is emptied and the parent link cut before the destroy, so the component can no
        // longer reach this half-released record through either of them.
        c = nullptr;
        if (smEntityGone(component)) continue;
        component->parent = nullptr;
        smEntityDestroy(component, options | CHILD_DESTROY);
    }
    destroyImage(r->icon);
    if (r->material) RiMaterialDestroy(r->material);
    r->material = nullptr;
    smKeptElementRelease(&r->element);
    if (RtSmMaterialState *a = area()) RiFreeListDeallocate(a->materialPool, r);
}

// Like materialRecordNew: the description passes to the record on success and stays with the
// caller when null comes back. The kernel shader field stays null until the first shUpdate.
ShaderEntity *shaderRecordNew(ShaderDesc *description) {
    RtSmMaterialState *a = area();
    if (!a) return nullptr;
    auto *r = (ShaderEntity *)RiFreeListAllocate(a->shaderPool);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->description = description;
    return r;
}

// The rest of the record is released even when destroying the description fails. That status is
// still returned, so a caller can see the failure but must not use the record again.
RtStatus shaderRecordDestroy(ShaderEntity *r, RtNat32 options) {
    if (!r) return RI_OK;
    RtStatus status = r->description ? RiShaderDescDestroy(r->description, options) : RI_OK;
    r->description = nullptr;
    if (r->shader) RiShaderDestroy(r->shader);
    r->shader = nullptr;
    destroyImage(r->icon);
    smKeptElementRelease(&r->element);
    if (RtSmMaterialState *a = area()) RiFreeListDeallocate(a->shaderPool, r);
    return status;
}

// ---- Material: attach and detach -------------------------------------------------------------

// Ends the following of component i: the follow bit goes and, unless the
// material is being released, the template's shader stands in.
void followEnd(MaterialEntity *r, RtInt32 i) {
    if (!(r->flags & RI_MAT_FOLLOWS(i))) return;
    r->flags &= ~RI_MAT_FOLLOWS(i);
    if (!(r->flags & RI_MAT_RELEASING) && r->material) putShader(r->material, i, templateShader(i));
}

// Answers 0 for accepted and 1 for refused. With RI_CHILD_CHECK it judges the request without
// changing anything, otherwise it carries out the detach or attach. The record's slots and flags
// are updated here, so entities moved in or out by way of the tree keep them right.
RtInt32 matChild(RtEntity *, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (MaterialEntity *)instance;
    if (!r || smEntityGone(child)) return 1;
    const bool detach = (op & RI_CHILD_DETACH) != 0;
    const bool attach = (op & RI_CHILD_MOVE) != 0;
    if (op & RI_CHILD_CHECK) {
        if (detach) {
            const RtInt32 i = componentIndex(r, child);
            if (i < 0) return 1;
            if (r->flags & RI_MAT_RELEASING) return 0;
            // Outside a release, just the explicit components may be taken away. The others are
            // made from the kernel material or follow another material, and the next resolve would
            // bring them back.
            return (r->flags & RI_MAT_EXPLICIT(i)) ? 0 : 1;
        }
        if (attach) return shaderBased(child) || RiEntityIsTypeBody(child, RI_SHADER_ENTITY_TYPE) ||
                                   RiEntityIsTypeBody(child, RI_TEXTURE_SPACE_TYPE)
                               ? 0
                               : 1;
        return 1;
    }
    if (detach) {
        const RtInt32 i = componentIndex(r, child);
        if (i < 0) return 1;
        // The slot is emptied first and the explicit bit dropped with it. With both gone, the next
        // resolve is free to make the component again from the kernel material.
        r->components[i] = nullptr;
        r->flags &= ~RI_MAT_EXPLICIT(i);
        followEnd(r, i);
        // The kernel material would otherwise keep the texture space of the component that left,
        // and makeComponent would build a new component from it at the next resolve.
        if (i == 4 && !(r->flags & RI_MAT_RELEASING) && r->material) RiMaterialSetTextureSpace(r->material, nullptr);
        return 0;
    }
    if (!attach) return 1;
    RtData d{};
    if (RiEntityGetVariableBody(child, VAR_CLASS, &d) != RI_OK) return 1;
    // The slot follows from the child's shader class. Class 0x50003 has the low half 3, so it goes
    // to slot 2, transparency. Class 0x50008 would give 7 and is refused, as is a class whose high
    // half is not 0x5.
    const RtInt32 i = (RtInt32)(d.u.n32 & 0xFFFFu) - 1;
    if ((d.u.n32 & 0xFFFF0000u) != 0x50000u || i < 0 || i >= RI_MATERIAL_COMPONENTS) return 1;
    if (RtEntity *old = r->components[i]) {
        if (old == child) return 0;
        const RtNat32 explicitBit = r->flags & RI_MAT_EXPLICIT(i);
        // The check branch above lets a component go when it is explicit, so the old occupant is
        // marked explicit for the time of its destruction. If the destroy fails and the old
        // component is still in the slot, its earlier bit is restored and the newcomer refused.
        r->flags |= RI_MAT_EXPLICIT(i);
        const RtStatus s = smEntityGone(old) ? RI_OK : smEntityDestroy(old, CHILD_DESTROY);
        if (RI_STATUS_FAILED(s) && !smEntityGone(old) && r->components[i] == old) {
            r->flags = (r->flags & ~RI_MAT_EXPLICIT(i)) | explicitBit;
            return 1;
        }
        r->components[i] = nullptr;
    }
    r->components[i] = child;
    // While RiMaterialComponentsResolve runs, the components attached are the ones it makes
    // itself, and they must stay replaceable. An attach at another time comes from outside and
    // marks the slot as explicit, so that it is kept and saved.
    if (!(r->flags & RI_MAT_RESOLVING)) r->flags |= RI_MAT_EXPLICIT(i);
    return 0;
}

// ---- Material: components -------------------------------------------------------------------

// Makes component i follow component i of the current material. Nothing
// changes when no current material, component or reference can be had.
RtStatus makeFollow(RtEntity *entity, MaterialEntity *r, RtInt32 i) {
    RtEntity *current = nullptr;
    // The entity may be found as its own current material. A reference to its own component would
    // point back at itself, so nothing is done then.
    if (RiEntityFindCurrent(entity, &current) != RI_OK || smEntityGone(current) || current == entity) return RI_OK;
    RtData d{};
    // matGetVariable hands out the slot as it stands, without resolving it. The answer is null as
    // long as the current material has not made this component, and following then waits for a
    // later resolve.
    if (RiEntityGetVariableBody(current, RI_MATERIAL_VAR_COMPONENT + (RtNat32)i, &d) != RI_OK || !d.u.ptr)
        return RI_OK;
    RtEntity *reference = RiReferenceEntityCreate(componentName(i), nullptr, (RtEntity *)d.u.ptr);
    if (!reference) return RI_OK;
    RtEntity *existing = r->components[i];
    RtStatus s;
    if (!smEntityGone(existing)) {
        s = RiEntityAssignBody(existing, reference, ATTACH);
        smEntityDestroy(reference, QUIET_DESTROY);
    } else {
        s = attachUnder(reference, entity);
        if (RI_STATUS_FAILED(s)) smEntityDestroy(reference, QUIET_DESTROY);
    }
    // The slot is read again because the attach or assign above works through callbacks that may
    // have changed it.
    if (RI_STATUS_FAILED(s) || smEntityGone(r->components[i])) return RI_OK;
    r->flags |= RI_MAT_FOLLOWS(i);
    // The argument 1 marks the start of following. RiMaterialComponentsResolve sends the same
    // action with 0 when following ends.
    RiEntityActionBody(r->components[i], RI_ACTION_MAKE_PRIVATE, (void *)nullptr, 1);
    return RI_OK;
}

// Makes missing component i from the kernel material's shader of its class.
void makeComponent(RtEntity *entity, MaterialEntity *r, RtInt32 i) {
    RtShader *source = r->material ? RiMaterialGetShader(r->material, CLASS_FIRST + (RtNat32)i) : nullptr;
    if (!source) return;
    // The component gets a copy, so editing it does not touch the kernel material directly. The
    // edit arrives there when matUpdate puts the component's shader back into the slot.
    RtShader *copy = RiShaderCopy(source);
    if (!copy) return;
    RtEntity *made = nullptr;
    if (i == 4) {
        // The texture-space kind releases the shader when it cannot be made.
        made = RiTextureSpaceEntityCreate(componentName(i), copy);
        if (!made) return;
    } else {
        made = RiShaderEntityCreate(componentName(i), copy);
        if (!made) {
            RiShaderDestroy(copy);
            return;
        }
    }
    // RI_MAT_RESOLVING is set at this point, so matChild files the new entity in its slot without
    // marking it explicit. If the attach fails, the entity is destroyed together with the shader
    // copy it took over.
    if (RI_STATUS_FAILED(attachUnder(made, entity))) smEntityDestroy(made, QUIET_DESTROY);
}

// ---- Material: update -------------------------------------------------------------------

// The material-change bits of one change-mask bit.
RtNat32 changeBits(RtNat32 mask) {
    static const RtNat32 BITS[15] = {0x0001, 0x0008, 0x0002, 0x0010, 0x0004, 0x0020, 0x0100, 0x0040,
                                     0x0200, 0x0080, 0x0400, 0x0100, 0x0800, 0x0200, 0x0080};
    RtNat32 bits = 0;
    for (int b = 0; b < 15; ++b)
        if (mask & (1u << b)) bits |= BITS[b];
    return bits;
}

// Resolves the components, then asks RiMaterialComponentApply for the shader of each and puts it
// into the kernel material, and last tells the hook what changed. The outcome is 1 when nothing
// could be done, 2 when one of the first four components is absent and 4 otherwise.
RtStatus matUpdate(RtEntity *entity, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (MaterialEntity *)instance;
    if (outcome) *outcome = 1;
    RtSmMaterialState *a = area();
    if (!r || !a || !r->material) return BAD;
    // Zero stands for no scaling and saves the shader copies. A scale of 1.00002 counts as 1,
    // since 0.00002 is below 3.00002 * 0.00001. A scale of 2 is kept, since 1 is above 0.00004.
    // Zero and negative scales also end up as no scaling.
    const RtDouble scale =
        (r->scale > 0 && fabs(r->scale - 1.0) >= (fabs(r->scale) + 2) * 0.00001) ? r->scale : 0.0;
    // Both flags describe the shaders found in this pass and are set again in the loop. Left
    // standing, they would still report a shader that has been replaced since.
    r->flags &= ~(RI_MAT_HAS_SCALE_ARG | RI_MAT_MAPPED);
    // The mask must hold just the changes of this update, because it is passed to the change hook
    // at the end. RiMaterialUpdateChanges also reads it once the update has returned.
    a->changeMask = 0;
    RtStatus status = RiMaterialComponentsResolve(entity, r, RI_ENTITY_MASK_ALL);
    if (RI_STATUS_FAILED(status)) return status;
    RtNat32 result = 4;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
        if (smEntityGone(r->components[i])) {
            r->components[i] = nullptr;
            // A material may do without a texture space, so a missing slot 4 does not lower the
            // outcome.
            if (i < 4) result = 2;
            continue;
        }
        // Remembers whether slots 0 to 3 already gave a scale argument or a mapped shader, before
        // slot 4 can add to the flags.
        const RtNat32 before = r->flags & (RI_MAT_HAS_SCALE_ARG | RI_MAT_MAPPED);
        RtShader *shader = nullptr;
        RtInt32 privateCopy = 0;
        RtNat32 changes = 0;
        status = RiMaterialComponentApply(r, i, scale, &shader, &privateCopy, &changes);
        a->changeMask |= changes;
        if (RI_STATUS_FAILED(status)) {
            if (outcome) *outcome = result;
            return status;
        }
        if (i == 4) {
            // A scale argument in the texture space counts just when an earlier shader is mapped
            // or has a scale argument itself. Otherwise the flag that slot 4 may have set is taken
            // back.
            if (!before) r->flags &= ~RI_MAT_HAS_SCALE_ARG;
        } else if (!shader) {
            // The component has no kernel shader yet or one of another class, so the template's
            // shader stands in. The private-copy mark is still 0 in this case, so the borrowed
            // template shader is not destroyed below.
            shader = templateShader(i);
        } else if (!(r->flags & RI_MAT_MAPPED)) {
            RtBitfield word = 0;
            if (RiShaderGetFlags(shader, 0, &word) == RI_OK) {
                const char *type = (const char *)RiSesmanShaderGetType(nullptr, shader);
                // A flag word of 1 is enough, while a word of 3 counts just for shader types whose
                // name begins with "wrapped". Once one shader has set the flag, the later ones are
                // not asked.
                if (word == 1 || (word == 3 && type && strncmp(type, "wrapped", 7) == 0)) r->flags |= RI_MAT_MAPPED;
            }
        }
        // A component without kernel shader leaves the slot as it is.
        if (shader) putShader(r->material, i, shader);
        // A copy made for scaling is no longer needed once it has been put into the material. A
        // shader that was not copied still belongs to its component or to the template.
        if (privateCopy && shader) RiShaderDestroy(shader);
    }
    // Cleared after the loop, because each component tests it to decide whether to compare its
    // scale. An early return on failure leaves it set, so the next update compares again.
    r->flags &= ~RI_MAT_SCALE_CHANGED;
    if (a->changeMask) RiMaterialChangeNotify(r->material, a->changeMask);
    if (outcome) *outcome = result;
    return RI_OK;
}

// ---- Material: copy and assign ----------------------------------------------------------------

// Marks explicit every component that is neither explicit nor regenerable.
void keepIrregular(MaterialEntity *r) {
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i)
        if (!smEntityGone(r->components[i]) && !(r->flags & RI_MAT_EXPLICIT(i)) &&
            !RiMaterialComponentIsRegenerable(r->components[i], nullptr))
            r->flags |= RI_MAT_EXPLICIT(i);
}

// The kernel material to copy or write: a fresh copy carrying the
// description shaders of the components that are not explicit, or the
// kernel material itself (*fresh false) when no component contributes.
RtStatus preparedMaterial(MaterialEntity *r, bool alwaysCopy, RtMaterial **out, bool *fresh) {
    *out = nullptr;
    *fresh = false;
    RtMaterial *m = nullptr;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
        // Explicit components are copied or saved as entities of their own, so their shaders need
        // not be in the material.
        if (smEntityGone(r->components[i]) || (r->flags & RI_MAT_EXPLICIT(i))) continue;
        // A following component is looked up through its reference, so the material receives the
        // shader that is followed at this moment.
        ShaderDesc *d = descriptionOf(standsFor(r->components[i]));
        if (!d || !d->shader) continue;
        // The copy is put off until a component contributes. A material without any is handed out
        // as it is, with *fresh false, and the caller must then not destroy it.
        if (!m) {
            m = RiMaterialCopy(r->material);
            if (!m) return NO_MEMORY;
        }
        RtShader *copy = RiShaderCopy(d->shader);
        if (!copy) {
            RiMaterialDestroy(m);
            return NO_MEMORY;
        }
        // A description of another class stays out of the material.
        if (RiSesmanShaderGetClass(nullptr, copy, nullptr) == CLASS_FIRST + (RtNat32)i) putShader(m, i, copy);
        RiShaderDestroy(copy);
    }
    if (!m && alwaysCopy) {
        m = RiMaterialCopy(r->material);
        if (!m) return NO_MEMORY;
    }
    if (m) {
        *out = m;
        *fresh = true;
    } else {
        *out = r->material;
    }
    return RI_OK;
}

// The new record gets its own kernel material and icon. Components that can be made again are left
// out and come back at the copy's first resolve, while explicit ones are copied with it. A failed
// icon copy does not stop the rest.
RtStatus matCopy(RtEntity *, void *instance, RtEntity *copyHandle, RtNat32 options, void **out) {
    auto *r = (MaterialEntity *)instance;
    *out = nullptr;
    if (!r || !r->material) return NO_MEMORY;
    // This changes flags on the source as well. A component that could not be made again must
    // count as explicit, or the loop below would leave it out of the copy.
    keepIrregular(r);
    RtMaterial *m = nullptr;
    bool fresh = false;
    if (preparedMaterial(r, true, &m, &fresh) != RI_OK || !m) return NO_MEMORY;
    MaterialEntity *copy = materialRecordNew(m);
    if (!copy) {
        RiMaterialDestroy(m);
        return NO_MEMORY;
    }
    // The two dropped bits belong to a running resolve or release of the source. If they were
    // copied, the new record would refuse to resolve or let its components go unchecked.
    copy->flags = r->flags & ~(RI_MAT_RESOLVING | RI_MAT_RELEASING);
    copy->scale = r->scale;
    if (r->icon && RiImageDup(r->icon, &copy->icon) != RI_OK) copy->icon = nullptr;
    if (!(options & RI_COPY_NO_CHILDREN)) {
        // The copy's record is attached to its handle by the caller; the
        // components are copied under that handle as explicit ones.
        for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
            RtEntity *c = r->components[i];
            if (smEntityGone(c) || !(r->flags & RI_MAT_EXPLICIT(i))) continue;
            const bool follows = (r->flags & RI_MAT_FOLLOWS(i)) != 0;
            // A following component is left to the copy's own resolution
            // when copy option 0x20 is given.
            if (follows && (options & RI_COPY_KEEP_COPY_ON_WRITE)) {
                copy->flags &= ~RI_MAT_EXPLICIT(i);
                continue;
            }
            RtEntity *cc = RiEntityCopyBody(nullptr, c, follows ? 0u : RI_COPY_KEEP_REFERENCES);
            if (!cc) {
                // With no entity in the slot the explicit bit would be wrong. Without it, the next
                // resolve makes the component from the copied kernel material.
                copy->flags &= ~RI_MAT_EXPLICIT(i);
                continue;
            }
            copy->components[i] = cc;
            // The parent is set directly, because the handle has no record yet through which
            // matChild could file the child. The slot is filled by hand for the same reason, and
            // the explicit bit came over with the flags.
            cc->parent = copyHandle;
        }
    } else {
        // Without children the five explicit bits are cleared, so that each component is made
        // again from the material or follows as before.
        copy->flags &= ~0x1Fu;
    }
    *out = copy;
    return RI_OK;
}

RtStatus matAssign(RtEntity *target, void *targetInstance, RtEntity *source, void *sourceInstance, RtEntityMask mask,
                   RtNat32 options) {
    auto *t = (MaterialEntity *)targetInstance;
    auto *s = (MaterialEntity *)sourceInstance;
    if (!t || !s) return BAD;
    // The release bit on both records makes matChild accept the removal of any component while
    // children are merged, and keeps followEnd from writing template shaders in between. It is
    // taken off both again even when a merge fails.
    t->flags |= RI_MAT_RELEASING;
    s->flags |= RI_MAT_RELEASING;
    t->scale = s->scale;
    // Set even when both scales are equal, so the next update compares the scale values of all
    // components against its caches.
    t->flags |= RI_MAT_SCALE_CHANGED;
    RtStatus status = RI_OK;
    // Stops at the first component that fails, so the slots before it have already been merged by
    // then.
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS && !RI_STATUS_FAILED(status); ++i)
        status = RiEntityMergeChild(target, t->components[i], s->components[i], mask, options);
    (void)source;
    t->flags &= ~RI_MAT_RELEASING;
    s->flags &= ~RI_MAT_RELEASING;
    return status;
}

RtStatus matDestroy(RtEntity *, void *instance, RtNat32 options) {
    materialRecordDestroy((MaterialEntity *)instance, options);
    return RI_OK;
}

RtInt32 matChildren(RtEntity *entity, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (MaterialEntity *)instance;
    if (!r) return 0;
    // Listing the children can create them: without NO_RESOLVE, the missing components that the
    // mask selects are made first. Callers that must not change the tree have to pass that flag.
    if (!(flags & NO_RESOLVE)) RiMaterialComponentsResolve(entity, r, mask);
    const bool all = mask == RI_ENTITY_MASK_ALL || mask == RI_ENTITY_MASK_ENTITIES;
    RtInt32 count = 0;
    for (RtInt32 i = RI_MATERIAL_COMPONENTS - 1; i >= 0; --i) {
        RtEntity *c = r->components[i];
        if (smEntityGone(c)) continue;
        // A restricted mask can pick a component in two ways, by the role of its slot or by what
        // the entity itself is.
        if (!all && !RiEntityMaskTest(mask, (RtInt32)ROLE_IDS[i]) && !RiEntityMaskMatch(c, mask)) continue;
        RiEntityChildrenAdd(list, c, RI_ENTITY_MASK_ALL, flags, &count);
    }
    return count;
}

// ---- Material: variables ----------------------------------------------------------------------

RtStatus badType(RtType got, RtType expected, RtNat32 id) {
    smTrace("RiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n", (unsigned)got,
            (unsigned)expected, id);
    return BAD;
}

RtStatus matGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (MaterialEntity *)instance;
    // The bits 0xF0000 of an id carry request flags and are taken off to find the variable. Id
    // 0x18040 is the icon, 0x8040, with CHECK_ONLY. A variable that this kind does not have is
    // answered with 2, before the record is checked.
    const RtNat32 base = id & ~0xF0000u;
    const bool component = base >= RI_MATERIAL_VAR_COMPONENT && base < RI_MATERIAL_VAR_COMPONENT + 5;
    if (base != VAR_MATERIAL && base != RI_MATERIAL_VAR_MATERIAL && !component && base != VAR_ICON &&
        base != RI_MATERIAL_VAR_SCALE && base != RI_MATERIAL_VAR_SCALE_FLAGS)
        return 2;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    *value = RtData{};
    if (base == VAR_MATERIAL || base == RI_MATERIAL_VAR_MATERIAL) *value = pointerValue(r->material);
    else if (component) *value = pointerValue(r->components[base - RI_MATERIAL_VAR_COMPONENT]);
    else if (base == VAR_ICON) *value = pointerValue(r->icon);
    else if (base == RI_MATERIAL_VAR_SCALE) {
        value->type = RI_TYPE_DOUBLE;
        value->u.d = r->scale;
    } else {
        value->type = RI_TYPE_BITFIELD;
        // The flags are as the last matUpdate left them. Bit 0x10000 reports a mapped shader and
        // bit 0x20000 a scale argument.
        value->u.n32 = ((r->flags & RI_MAT_MAPPED) ? 0x10000u : 0) | ((r->flags & RI_MAT_HAS_SCALE_ARG) ? 0x20000u : 0);
    }
    return RI_OK;
}

RtStatus matSetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (MaterialEntity *)instance;
    const RtNat32 base = id & ~0xF0000u;
    RtType expected;
    if (base == VAR_ICON) expected = RI_TYPE_GENERICPTR;
    else if (base == RI_MATERIAL_VAR_SCALE) expected = RI_TYPE_DOUBLE;
    else return 2;
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !value) return BAD;
    if (value->type != expected) return badType(value->type, expected, id);
    if (base == VAR_ICON) {
        auto *icon = (RtImage *)value->u.ptr;
        // The record takes over the image. Setting the image it already holds must not destroy it,
        // hence the comparison, and a null value just removes the icon.
        if (icon != r->icon) destroyImage(r->icon);
        r->icon = icon;
        return RI_OK;
    }
    // A scale equal within the tolerance is ignored, so setting the same value again causes no
    // extra work. Zero or a negative scale is stored, but matUpdate then applies no scaling.
    if (differs(r->scale, value->u.d, 1.0)) {
        r->scale = value->u.d;
        r->flags |= RI_MAT_SCALE_CHANGED;
    }
    return RI_OK;
}

// ---- Material: actions ----------------------------------------------------------------------

RtStatus renderIcon(RtEntity *entity, RtImage **slot) {
    RtData options{};
    // The low bit of the control chooses between the two icon renderers. If the control cannot be
    // read, the thumbnail is used.
    const bool own = RiControlGet(CONTROL_ICON_OPTIONS, &options) == RI_OK && (options.u.n32 & 1u);
    if (own) return RiMaterialIconRender(entity, slot);
    return RiMaterialThumbnailRender(entity, 1, slot);
}

RtStatus followAction(MaterialEntity *r, RtEntity *selected, RtNat32 request) {
    RtNat32 select = 0;
    if (selected) {
        const RtInt32 i = componentIndex(r, selected);
        if (i < 0) return BAD;
        select = 1u << i;
    } else {
        // Without a chosen component, bits 16 to 20 of the request select the slots and bit 0 says
        // start or end. Request 0x00050001 gives the selection 5, so slots 0 and 2 begin to
        // follow.
        select = (request >> 16) & 0x1Fu;
    }
    RtStatus status = RI_OK;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
        if (!(select & (1u << i))) continue;
        if (request & 1u) {
            if (r->flags & RI_MAT_FOLLOWS(i)) continue;
            RtShader *t = templateShader(i);
            // Having no texture space in the template is normal and clears the slot. For the other
            // four a missing shader is noted in the status, and the loop goes on with the next
            // slot.
            if (!t && i != 4) {
                status |= MISSING;
                continue;
            }
            // Starting to follow puts the template's shader into the slot for the moment. The flag
            // is enough for the rest: the next resolve sees it and makes the reference.
            if (r->material) putShader(r->material, i, t);
            r->flags |= RI_MAT_FOLLOWS(i);
        } else {
            if (!(r->flags & RI_MAT_FOLLOWS(i))) continue;
            // Only a reference has anything to make private.
            RtEntity *c = r->components[i];
            if (!smEntityGone(c) && standsFor(c) != c) status |= RiEntityAssignBody(c, nullptr, 0);
            r->flags &= ~RI_MAT_FOLLOWS(i);
        }
    }
    return status;
}

RtStatus matAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (MaterialEntity *)instance;
    const RtNat32 number = action & 0xFFFFu;
    if (number != 0x8001u && number != 0x800Cu && number != 0x800Fu) return 2;
    if (action & CHECK_ONLY) return RI_OK;
    if (!r) return BAD;
    va_list args;
    // The arguments are read from a copy, so the caller's list is left where it was and can still
    // be used after this function.
    va_copy(args, arguments);
    RtStatus status;
    if (number == 0x8001u) {
        status = (action & OWNER_CALL) ? 2 : renderIcon(entity, &r->icon);
    } else if (number == 0x800Cu) {
        RtEntity *selected = va_arg(args, RtEntity *);
        const RtNat32 request = va_arg(args, RtNat32);
        status = (action & OWNER_CALL) ? 2 : followAction(r, selected, request);
    } else {
        // The reload goes to each of the first four components and succeeds if at least one of
        // them accepts it. The texture space is not asked.
        const RtNat32 options = va_arg(args, RtNat32);
        bool any = false;
        for (RtInt32 i = 0; i < 4; ++i)
            if (!smEntityGone(r->components[i]) &&
                RiEntityActionBody(r->components[i], (RI_SHADER_ENTITY_TYPE << 20) | 0x800Fu | (action & JOURNAL), options) == RI_OK)
                any = true;
        status = any ? RI_OK : BAD;
    }
    va_end(args);
    return status;
}

// ---- Material: object stream -----------------------------------------------------------------

RtStatus matWrite(RtEntity *entity, void *instance, RtObjectStream *stream) {
    auto *r = (MaterialEntity *)instance;
    RtSmMaterialState *a = area();
    if (!r || !a || !r->material || !RiEntityIOVersionCheck(1, 0)) return BAD;
    // Bit 1 of the area's flags keeps explicit components as they are. Otherwise a component that
    // can be made again loses its explicit bit and goes out as a plain shader. With bit 2 set its
    // name is not compared, and a changed name no longer keeps it.
    if (!(a->flags & 1u))
        for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
            if (!(r->flags & RI_MAT_EXPLICIT(i)) || smEntityGone(r->components[i])) continue;
            smTrace("Save material (%p) shader: %d\n", (void *)entity, (int)i);
            if (RiMaterialComponentIsRegenerable(r->components[i], (a->flags & 2u) ? nullptr : componentName(i))) {
                smTrace("   ... but can regenerate!\n");
                r->flags &= ~RI_MAT_EXPLICIT(i);
            }
        }
    // Has to come after the loop that clears explicit bits and before preparedMaterial. It marks
    // the components that would be lost, and preparedMaterial reads these bits to choose which
    // shaders go into the material.
    keepIrregular(r);
    RtMaterial *m = nullptr;
    bool fresh = false;
    RtStatus status = preparedMaterial(r, false, &m, &fresh);
    if (RI_STATUS_FAILED(status)) return status;
    // Versions up to 12 store the kernel material as a whole. Later ones store its shaders one by
    // one in the loop below.
    if (RiEntityIOVersionCheck(1, 12))
        status |= withShaderOptions([&] { return RiDataObjectWrite(DOT_MATERIAL, &m, stream); });
    RtImage *icon = r->icon;
    status |= RiDataObjectWrite(DOT_IMAGE, &icon, stream);
    // The two bits of work in progress have no meaning in a saved material and are left out.
    RtNat32 flags = r->flags & ~(RI_MAT_RESOLVING | RI_MAT_RELEASING);
    if (RiEntityIOVersionCheck(3, 0)) status |= RiDataObjectWrite(RI_DOT_NAT32, &flags, stream);
    RtDouble scale = r->scale;
    if (RiEntityIOVersionCheck(4, 0)) status |= RiDataObjectWrite(RI_DOT_DOUBLE, &scale, stream);
    // Version 13 writes no components (no kernel version selects it).
    if (RiEntityIOVersionCheck(14, 0)) {
        for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS && !RI_STATUS_FAILED(status); ++i) {
            // A following component leaves nothing in the stream. Its saved flag tells matRead to
            // skip the slot and lets a later resolve find the current material again.
            if (r->flags & RI_MAT_FOLLOWS(i)) continue;
            if (r->flags & RI_MAT_EXPLICIT(i)) {
                status |= RiEntityDataWrite(r->components[i], stream);
            } else {
                // Taken from the prepared material and not from the record's own, so that changes
                // to a component since the last update are saved too.
                RtShader *shader = RiMaterialGetShader(m, CLASS_FIRST + (RtNat32)i);
                status |= withShaderOptions([&] { return RiShaderObjectWrite(shader, stream); });
            }
        }
    } else if (RiEntityIOVersionCheck(3, 12)) {
        for (RtInt32 i = 0; i < 4 && !RI_STATUS_FAILED(status); ++i)
            if ((r->flags & RI_MAT_EXPLICIT(i)) && !(r->flags & RI_MAT_FOLLOWS(i)))
                status |= RiEntityDataWrite(r->components[i], stream);
        // The texture space has rules of its own in the older versions: 7 to 9 write it even when
        // it is not explicit, 10 to 12 just when it is. matRead makes the same distinction.
        if (!RI_STATUS_FAILED(status) && !(r->flags & RI_MAT_FOLLOWS(4)) &&
            (RiEntityIOVersionCheck(7, 9) ||
             (RiEntityIOVersionCheck(7, 12) && (r->flags & RI_MAT_EXPLICIT(4)))))
            status |= RiEntityDataWrite(r->components[4], stream);
    }
    // Just a copy made by preparedMaterial is destroyed. Otherwise m is the record's own material.
    if (fresh) RiMaterialDestroy(m);
    return status;
}

// Puts a component read back into its slot; false when none came.
bool takeComponent(MaterialEntity *r, RtInt32 i, RtEntity *e) {
    if (smEntityGone(e)) return false;
    r->components[i] = e;
    r->flags |= RI_MAT_EXPLICIT(i);
    return true;
}

// Reads the parts in the order of matWrite, guided by the version in the stream. What an old
// version lacks keeps its starting value: below 4 the scale stays 1, and below 3 there are no
// flags and no components.
RtStatus matRead(RtEntity *, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    if (!area()) return BAD;
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA);
    RtMaterial *m = nullptr;
    RtStatus status = RI_OK;
    if (v < 13) {
        status = withShaderOptions([&] { return RiDataObjectRead(DOT_MATERIAL, &m, stream); });
        if (RI_STATUS_FAILED(status) || !m) return (RI_STATUS_FAILED(status) ? status : BAD) | READ_FAILED;
    } else {
        // From version 13 on the stream holds single shaders, so an empty material is made here
        // and filled slot by slot.
        m = RiMaterialCreate();
        if (!m) return NO_MEMORY;
    }
    MaterialEntity *r = materialRecordNew(m);
    if (!r) {
        RiMaterialDestroy(m);
        return NO_MEMORY;
    }
    RtImage *icon = nullptr;
    status |= RiDataObjectRead(DOT_IMAGE, &icon, stream);
    r->icon = icon;
    if (!RI_STATUS_FAILED(status) && v >= 3) {
        RtNat32 flags = 0;
        status |= RiDataObjectRead(RI_DOT_NAT32, &flags, stream);
        // The components are not read yet: explicit bits are set as they come.
        r->flags = flags & (0x1FFFu | RI_MAT_HAS_SCALE_ARG | RI_MAT_MAPPED) & ~0x1Fu;
        if (!RI_STATUS_FAILED(status) && v >= 4) status |= RiDataObjectRead(RI_DOT_DOUBLE, &r->scale, stream);
        if (!RI_STATUS_FAILED(status)) {
            RtStatus parts = RI_OK;
            for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS && !RI_STATUS_FAILED(parts); ++i) {
                // The writer put nothing into the stream for a following slot. Reading here would
                // take the data of the next slot.
                if (r->flags & RI_MAT_FOLLOWS(i)) continue;
                // These versions store the texture space whether or not it was explicit, so the
                // saved explicit bit is not asked. Below version 7 there is none in the stream.
                if (i == 4 && v <= 9) {
                    if (v < 7) continue;
                    RtEntity *e = nullptr;
                    parts |= RiEntityDataRead(&e, stream);
                    // Tests the saved flags, because in the record the explicit bits were masked
                    // out. takeComponent sets each one once its entity has really arrived.
                    takeComponent(r, i, e);
                } else if (flags & RI_MAT_EXPLICIT(i)) {
                    if (v >= 13 || (v >= 3 && i < 4) || (i == 4 && v >= 7 && v <= 12)) {
                        RtEntity *e = nullptr;
                        parts |= RiEntityDataRead(&e, stream);
                        takeComponent(r, i, e);
                    }
                } else if (v >= 13) {
                    RtShader *shader = nullptr;
                    parts |= withShaderOptions([&] { return RiShaderObjectRead(&shader, stream); });
                    if (shader) {
                        // A shader of an unexpected class stays out of the material.
                        if (RiSesmanShaderGetClass(nullptr, shader, nullptr) == CLASS_FIRST + (RtNat32)i)
                            putShader(r->material, i, shader);
                        RiShaderDestroy(shader);
                    }
                }
            }
            if (RI_STATUS_FAILED(parts)) {
                // The record already owns the material, the icon and the components read so far,
                // so destroying it releases them all.
                materialRecordDestroy(r, QUIET_DESTROY);
                return parts | READ_FAILED;
            }
            status |= parts;
        }
    }
    if (RI_STATUS_FAILED(status)) {
        materialRecordDestroy(r, QUIET_DESTROY);
        return status;
    }
    *instance = r;
    return status;
}

RtStatus matDebug(void *instance, RtNat32 options) {
    auto *r = (MaterialEntity *)instance;
    if (!r) return RI_OK;
    smTrace("Flags: 0x%08x\n", r->flags);
    smTrace("Scale: %g\n", r->scale);
    RtStatus status = RI_OK;
    for (RtEntity *c : r->components)
        if (!smEntityGone(c)) status |= RiEntityDebugBody(c, 5, options & ~0x3000000u);
    return status;
}

// ---- Material: archive form ------------------------------------------------------------------

template <typename F> void forOwnChildren(RtArchiveElement *element, F f) {
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (!list) return;
    RtGenericReference *n = list->next;
    do {
        auto *v = (RtArchiveValue *)n->datum;
        n = n->next;
        if (v && v->value && !f(v)) return;
    } while (n != list->next);
}

// Works like matWrite, but with named attributes and child elements. The flags are settled and the
// material prepared before the attributes are written, since the flags go out as an attribute
// ahead of the children.
RtStatus matArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (MaterialEntity *)object;
    RtSmMaterialState *a = area();
    if (!r || !a || !r->material || !table) return BAD;
    if (!(a->flags & 1u))
        for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i)
            if ((r->flags & RI_MAT_EXPLICIT(i)) && !smEntityGone(r->components[i]) &&
                RiMaterialComponentIsRegenerable(r->components[i], (a->flags & 2u) ? nullptr : componentName(i)))
                r->flags &= ~RI_MAT_EXPLICIT(i);
    keepIrregular(r);
    RtMaterial *m = nullptr;
    bool fresh = false;
    RtStatus status = preparedMaterial(r, false, &m, &fresh);
    if (RI_STATUS_FAILED(status)) return status;
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    flags.u.n32 = r->flags & ~(RI_MAT_RESOLVING | RI_MAT_RELEASING);
    RtData scale{};
    scale.type = RI_TYPE_FLOAT;
    scale.u.d = r->scale;
    status |= RiSMAAttributesSetValue(table, 2, &flags, 0);
    status |= RiSMAAttributesSetValue(table, 1, &scale, 0);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAElementWriteAttributes(writer, MATERIAL_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->icon)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->icon);
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS && !RI_STATUS_FAILED(status); ++i) {
        // No slot number is written with a component. The order of the loop and the explicit bits
        // in the saved flags are what matArchiveEnd uses to sort the entities back.
        if (r->flags & RI_MAT_FOLLOWS(i)) continue;
        if (r->flags & RI_MAT_EXPLICIT(i)) {
            if (!smEntityGone(r->components[i]))
                status |= RiSMAObjectWrite(ENTITY_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->components[i]);
            continue;
        }
        RtShader *shader = RiMaterialGetShader(m, CLASS_FIRST + (RtNat32)i);
        if (!shader) continue;
        const char *type = (const char *)RiSesmanShaderGetType(nullptr, shader);
        // A "none" shader is left out like a missing one. On reading, that slot keeps what a newly
        // created kernel material has there.
        if (type && strcmp(type, "none") == 0) continue;
        status |= RiSMAObjectWrite(SHADER_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, shader);
    }
    if (fresh) RiMaterialDestroy(m);
    return status;
}

// Builds the record from the element's children. A child that is taken over gets type -1 and a
// null value, so that the reader no longer treats it as its own. A borrowed one is copied or just
// read.
RtStatus matArchiveEnd(RtArchiveElement *element, RtStatus) {
    RtMaterial *m = RiMaterialCreate();
    MaterialEntity *r = m ? materialRecordNew(m) : nullptr;
    if (!r) {
        if (m) RiMaterialDestroy(m);
        return NO_MEMORY;
    }
    // Holds the flags as saved, including the explicit bits. The record itself starts without
    // those bits and gains one for each entity that is placed.
    RtNat32 stored = 0;
    if (const RtData *d = RiSMAElementGetAttribute(element, 2, 1)) stored = d->u.n32;
    r->flags = stored & (0x1F00u | RI_MAT_HAS_SCALE_ARG | RI_MAT_MAPPED);
    if (const RtData *d = RiSMAElementGetAttribute(element, 1, 1)) r->scale = d->u.d;
    RtStatus status = RI_OK;
    RtInt32 next = 0;
    forOwnChildren(element, [&](RtArchiveValue *v) {
        if (v->type == (RtInt32)IMAGE_TAG) {
            // The first image becomes the icon, and further ones are left with the reader.
            if (r->icon) return true;
            if (v->borrowed) {
                RtImage *copy = nullptr;
                if (RiImageDup((RtImage *)v->value, &copy) == RI_OK) r->icon = copy;
            } else {
                r->icon = (RtImage *)v->value;
                v->type = -1;
                v->value = nullptr;
            }
        } else if (v->type == (RtInt32)SHADER_TAG) {
            auto *shader = (RtShader *)v->value;
            const RtNat32 cls = RiSesmanShaderGetClass(nullptr, shader, nullptr);
            // Shaders find their slot by class, so their order among the children does not matter.
            // One outside the five classes is not put into the material, but it is still released
            // below when it is not borrowed.
            if (cls >= CLASS_FIRST && cls <= CLASS_TEXTURE_SPACE) putShader(r->material, (RtInt32)(cls - CLASS_FIRST), shader);
            if (!v->borrowed) {
                RiShaderDestroy(shader);
                v->type = -1;
                v->value = nullptr;
            }
        } else if (v->type == (RtInt32)ENTITY_TAG && !v->borrowed) {
            // Each entity fills the next slot that was saved as explicit.
            while (next < RI_MATERIAL_COMPONENTS && !(stored & RI_MAT_EXPLICIT(next))) ++next;
            // With slots 1 and 3 saved as explicit, the first entity goes to slot 1 and the second
            // to slot 3. A third finds no slot and stays with the reader.
            if (next >= RI_MATERIAL_COMPONENTS) {
                status |= 2; // unclaimed: the reader releases it
                return true;
            }
            r->components[next] = (RtEntity *)v->value;
            r->flags |= RI_MAT_EXPLICIT(next);
            ++next;
            v->type = -1;
            v->value = nullptr;
        }
        return true;
    });
    // If the element does not take the record, the record is destroyed here, along with the
    // children it took over.
    if (RiSMAElementSetObject(element, r) != RI_OK) {
        materialRecordDestroy(r, QUIET_DESTROY);
        return 2;
    }
    return status;
}

void matArchiveRelease(RtArchiveValue *value) {
    auto *r = (MaterialEntity *)value->value;
    value->value = nullptr;
    materialRecordDestroy(r, QUIET_DESTROY);
}

// ---- Shader entity --------------------------------------------------------------------------------

RtStatus shDestroy(RtEntity *, void *instance, RtNat32 options) {
    return shaderRecordDestroy((ShaderEntity *)instance, options);
}

// Copies the description and the icon. The kernel shader is left out, so the copy has none until
// its own update makes one. The copied description is destroyed again if no record can be had.
RtStatus shCopy(RtEntity *, void *instance, RtEntity *, RtNat32 options, void **out) {
    auto *r = (ShaderEntity *)instance;
    *out = nullptr;
    if (!r || !r->description) return NO_MEMORY;
    ShaderDesc *d = nullptr;
    RtStatus s = RiShaderDescCopy(r->description, options, &d);
    if (RI_STATUS_FAILED(s) || !d) return RI_STATUS_FAILED(s) ? s : NO_MEMORY;
    ShaderEntity *copy = shaderRecordNew(d);
    if (!copy) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    if (r->icon && RiImageDup(r->icon, &copy->icon) != RI_OK) copy->icon = nullptr;
    *out = copy;
    return RI_OK;
}

RtStatus shAssign(RtEntity *, void *, RtEntity *, void *, RtEntityMask, RtNat32) { return 2; }

RtInt32 shChild(RtEntity *parent, void *instance, RtEntity *child, RtEntity *, RtNat32 op) {
    auto *r = (ShaderEntity *)instance;
    // Children of a shader entity belong to its description, so this callback and the next one
    // just pass the request on. Without a record a child is refused.
    return r ? RiShaderDescChildCallBack(parent, r->description, child, RI_SHADER_ENTITY_TYPE, op) : 1;
}

RtInt32 shChildren(RtEntity *, void *instance, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    auto *r = (ShaderEntity *)instance;
    return r ? RiShaderDescGetChildren(r->description, mask, flags, list) : 0;
}

RtStatus shGetVariable(RtEntity *, void *instance, RtNat32 id, RtData *value) {
    auto *r = (ShaderEntity *)instance;
    const RtNat32 base = id & ~0xF0000u;
    // This first switch settles which ids exist, so that an unknown one is refused even for a bare
    // check. It also means that the default case of the second switch can be reached by the edit
    // state alone.
    switch (base) {
    case VAR_KERNEL_OBJECT: case RI_SHADER_ENTITY_VAR_SHADER: case VAR_CLASS: case RI_SHADER_ENTITY_VAR_CLASS:
    case VAR_ICON: case VAR_INDEX: case RI_SHADER_ENTITY_VAR_INDEX: case VAR_EDIT: case RI_SHADER_ENTITY_VAR_EDIT:
        break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    *value = RtData{};
    switch (base) {
    case VAR_KERNEL_OBJECT: case RI_SHADER_ENTITY_VAR_SHADER:
        value->type = RI_TYPE_SHADER;
        // Null until shUpdate has made a shader. RiMaterialComponentApply reads this variable and
        // gives no shader for the component while it is null.
        value->u.ptr = r->shader;
        break;
    case VAR_CLASS: case RI_SHADER_ENTITY_VAR_CLASS:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = descClass(r->description);
        break;
    case VAR_ICON: *value = pointerValue(r->icon); break;
    case VAR_INDEX: case RI_SHADER_ENTITY_VAR_INDEX:
        value->type = RI_TYPE_NAT32;
        value->u.n32 = RiShaderDescGetIndex(r->description);
        break;
    default:
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = RiShaderDescGetEditState(r->description);
        break;
    }
    return RI_OK;
}

RtStatus shSetVariable(RtEntity *entity, void *instance, RtNat32 id, RtData *value) {
    auto *r = (ShaderEntity *)instance;
    const RtNat32 base = id & ~0xF0000u;
    RtType expected;
    switch (base) {
    case VAR_ICON: expected = RI_TYPE_GENERICPTR; break;
    case VAR_INDEX: case RI_SHADER_ENTITY_VAR_INDEX: expected = RI_TYPE_NAT32; break;
    case VAR_EDIT: case RI_SHADER_ENTITY_VAR_EDIT: expected = RI_TYPE_BITFIELD; break;
    default: return 2;
    }
    if (id & CHECK_ONLY) return RI_OK;
    if (!r || !r->description || !value) return BAD;
    // The type is checked before anything is changed. Index and edit state are then handed to the
    // description together with the entity, while the icon is kept in the record itself.
    if (value->type != expected) return badType(value->type, expected, id);
    switch (base) {
    case VAR_ICON: {
        auto *icon = (RtImage *)value->u.ptr;
        if (icon != r->icon) destroyImage(r->icon);
        r->icon = icon;
        return RI_OK;
    }
    case VAR_INDEX: case RI_SHADER_ENTITY_VAR_INDEX: return RiShaderDescSetIndex(entity, r->description, value->u.n32);
    default: return RiShaderDescSetVariable(entity, r->description, value->u.n32);
    }
}

RtStatus shUpdate(RtEntity *, void *instance, RtNat32, RtNat32 *outcome) {
    auto *r = (ShaderEntity *)instance;
    RtNat32 result = 1;
    if (outcome) *outcome = result;
    if (!r || !r->description) return BAD;
    RtShader *slot = r->shader;
    // The record gives up its shader while the description works on it and takes back whatever the
    // slot holds afterwards, the same shader or another. During the call, a read of the variable
    // finds null and not a shader that may be on its way out.
    r->shader = nullptr;
    const RtStatus status = RiShaderDescApply(r->description, &slot, &result);
    r->shader = slot;
    if (outcome) *outcome = result;
    RtSmMaterialState *a = area();
    // The hook is called just for outcome 4 with a shader present, and after the record has its
    // shader back.
    if (!RI_STATUS_FAILED(status) && result == 4 && a && a->hooks.present && a->hooks.shaderChanged && r->shader)
        a->hooks.shaderChanged(r->shader, 3);
    return status;
}

RtStatus shAction(RtEntity *entity, void *instance, RtNat32 action, va_list arguments) {
    auto *r = (ShaderEntity *)instance;
    const RtNat32 number = action & 0xFFFFu;
    // A record without description handles no action at all, not even a check, and answers 2.
    // Actions other than the two below go on to the description with the caller's argument list
    // unread.
    if (!r || !r->description) return 2;
    if (number == 0x8001u) {
        if (action & CHECK_ONLY) return RI_OK;
        return (action & OWNER_CALL) ? 2 : RiShaderEntityIconRender(entity, r);
    }
    if (number == 0x800Fu) {
        if (action & CHECK_ONLY) return RI_OK;
        va_list args;
        va_copy(args, arguments);
        const RtNat32 options = va_arg(args, RtNat32);
        va_end(args);
        return RiShaderDescReloadImage(entity, r->description, options);
    }
    return RiShaderDescAction(entity, r->description, action, arguments);
}

RtStatus shWrite(RtEntity *, void *instance, RtObjectStream *stream) {
    auto *r = (ShaderEntity *)instance;
    if (!r || !r->description || !RiEntityIOVersionCheck(1, 0)) return BAD;
    if (RiEntityIOVersionCheck(1, 2)) return RiShaderObjectWrite(r->description->shader, stream);
    RtStatus status = RiShaderDescWrite(r->description, stream);
    RtImage *icon = r->icon;
    if (!RI_STATUS_FAILED(status)) status |= RiDataObjectWrite(DOT_IMAGE, &icon, stream);
    return status;
}

RtStatus shRead(RtEntity *entity, RtObjectStream *stream, void **instance) {
    *instance = nullptr;
    if (!area()) return BAD;
    ShaderDesc *d = nullptr;
    RtStatus status = RiShaderDescRead(stream, &d);
    if (RI_STATUS_FAILED(status) || !d) return RI_STATUS_FAILED(status) ? status : BAD;
    RtImage *icon = nullptr;
    const RtStatus iconStatus = RiDataObjectRead(DOT_IMAGE, &icon, stream);
    if (RI_STATUS_FAILED(iconStatus)) {
        // The description is already owned here, so it has to go when the icon cannot be read.
        RiShaderDescDestroy(d, QUIET_DESTROY);
        return NO_MEMORY;
    }
    const RtNat32 v = RiDataObjectGetVersion(stream, SESMAN_DATA);
    const RtNat32 cls = descClass(d);
    // Versions before 16 stored backgrounds and foregrounds as shader entities. They are
    // recognised by the class of their shader, and the entity being read is switched to the
    // matching kind with a record of that kind.
    if (v < 16 && (cls == CLASS_BACKGROUND || cls == CLASS_FOREGROUND)) {
        const bool background = cls == CLASS_BACKGROUND;
        void *record = background ? (void *)RiBackgroundRecordCreate(d, icon) : (void *)RiForegroundRecordCreate(d, icon);
        if (record && RiEntitySetClass(entity, background ? 19u : 18u, record) == RI_OK) {
            *instance = record;
            return status;
        }
        // Without the kind the description becomes a plain shader entity.
    }
    ShaderEntity *r = shaderRecordNew(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        if (icon) RiImageDestroy(icon);
        return NO_MEMORY;
    }
    r->icon = icon;
    *instance = r;
    return status;
}

RtStatus shDebug(void *instance, RtNat32 options) {
    auto *r = (ShaderEntity *)instance;
    return r && r->description ? RiShaderDescDebug(r->description, options) : RI_OK;
}

RtStatus shArchiveWrite(RcElementHandler *writer, void *object, RcTagAttributes *table) {
    auto *r = (ShaderEntity *)object;
    if (!r || !r->description) return BAD;
    RtStatus status = RiSMAElementWriteAttributes(writer, SHADER_ENTITY_TAG, table);
    if (!RI_STATUS_FAILED(status) && r->icon)
        status |= RiSMAObjectWrite(IMAGE_TAG | RI_SMA_BY_REFERENCE, writer, 0, 0, r->icon);
    if (!RI_STATUS_FAILED(status)) status |= RiSMAObjectWrite(DESC_TAG, writer, 0, 0, r->description);
    return status;
}

// Collects the icon and exactly one description from the children and makes the record of them. A
// second or borrowed description marks the status as failed. Without a description there is
// nothing to build, so the icon is released and 2 returned.
RtStatus shArchiveEnd(RtArchiveElement *element, RtStatus) {
    RtImage *icon = nullptr;
    ShaderDesc *d = nullptr;
    RtStatus status = RI_OK;
    RtGenericReference *list = RiSMAElementGetChildren(element);
    if (list) {
        RtGenericReference *n = list->next;
        do {
            auto *v = (RtArchiveValue *)n->datum;
            n = n->next;
            if (!v) continue;
            if (v->type == (RtInt32)IMAGE_TAG && v->value && !icon) {
                if (v->borrowed) {
                    RtImage *copy = nullptr;
                    if (RiImageDup((RtImage *)v->value, &copy) == RI_OK) icon = copy;
                } else {
                    icon = (RtImage *)v->value;
                    v->type = -1;
                    v->value = nullptr;
                }
            } else if (v->type == (RtInt32)DESC_TAG) {
                if (!v->value) status |= 2;
                else if (d || v->borrowed) status |= READ_FAILED;
                else {
                    d = (ShaderDesc *)v->value;
                    // As in matArchiveEnd, type -1 and a null value show that the description has
                    // been taken over and must not be released by the reader.
                    v->type = -1;
                    v->value = nullptr;
                }
            }
        } while (n != list->next);
    }
    if (!d) {
        if (icon) RiImageDestroy(icon);
        return 2;
    }
    ShaderEntity *r = shaderRecordNew(d);
    if (!r) {
        RiShaderDescDestroy(d, QUIET_DESTROY);
        if (icon) RiImageDestroy(icon);
        return NO_MEMORY;
    }
    r->icon = icon;
    if (RiSMAElementSetObject(element, r) != RI_OK) {
        shaderRecordDestroy(r, QUIET_DESTROY);
        return 2;
    }
    return status;
}

void shArchiveRelease(RtArchiveValue *value) {
    auto *r = (ShaderEntity *)value->value;
    value->value = nullptr;
    shaderRecordDestroy(r, QUIET_DESTROY);
}

// ---- Public creators ---------------------------------------------------------------------------

struct PresetArg {
    const char *name;
    RtDouble value; // negative: white colour
};

// Index 0 means that there is no shader, which is how presets with a single extra shader leave
// their second place empty.
struct PresetShader {
    RtNat32 index;
    PresetArg args[5];
};

// Makes a shader from a table index with its float (or white colour)
// arguments and puts it into the material; false when it cannot be made.
bool presetShader(RtMaterial *m, const PresetShader &p) {
    // The shader made here is destroyed again after it has been put into the material, whether or
    // not that worked.
    RtShader *s = RiShaderCreateByIndexBody(0, p.index);
    if (!s) return false;
    for (const PresetArg &a : p.args) {
        if (!a.name) break;
        RtData v{};
        if (a.value < 0) {
            v.type = RI_TYPE_COLOUR;
            v.u.dv[0] = v.u.dv[1] = v.u.dv[2] = 1.0;
        } else {
            v.type = RI_TYPE_FLOAT;
            v.u.d = a.value;
        }
        RiShaderSetArg(s, a.name, &v);
    }
    // The texture space has a setter of its own, so the class of the shader decides which one is
    // used.
    const bool space = RiSesmanShaderGetClass(nullptr, s, nullptr) == CLASS_TEXTURE_SPACE;
    const RtStatus status = space ? RiMaterialSetTextureSpace(m, s) : RiMaterialSetShader(m, s);
    RiShaderDestroy(s);
    return !RI_STATUS_FAILED(status);
}

// The kind must lie between 1 and 7, as it indexes the table directly. RiEntityCreateMaterial
// checks this. Each preset starts from a white colour shader, and up to two more follow: kind 4
// adds shader 28 and then shader 888 with a coverage of 0.5. The first failure gives up the whole
// material.
RtMaterial *presetMaterial(RtNat32 kind) {
    static const PresetShader WHITE = {20, {{"colour", -1}}};
    static const PresetShader PRESETS[7][2] = {
        {{28, {{"ambient factor", 0.5}, {"diffuse factor", 0.75}}}, {}},
        {{41,
          {{"ambient factor", 0.5}, {"diffuse factor", 0.85}, {"specular factor", 0.5}, {"roughness", 0.025},
           {"specular colour", -1}}},
         {}},
        {{381,
          {{"ambient factor", 0.1}, {"diffuse factor", 0.1}, {"specular factor", 0.8}, {"mirror factor", 0.8},
           {"roughness", 0.0625}}},
         {}},
        {{28, {{"ambient factor", 0.5}, {"diffuse factor", 0.75}}}, {888, {{"coverage", 0.5}}}},
        {{31, {{"ambient factor", 1.0}, {"specular factor", 0.6}, {"roughness", 0.1}}}, {}},
        {{25, {}}, {1209, {}}},
        {{27, {}}, {}},
    };
    RtMaterial *m = RiMaterialCreate();
    if (!m) return nullptr;
    bool ok = presetShader(m, WHITE);
    for (const PresetShader &p : PRESETS[kind - 1])
        if (ok && p.index) ok = presetShader(m, p);
    if (!ok) {
        RiMaterialDestroy(m);
        return nullptr;
    }
    return m;
}

} // namespace

extern "C" {

// ---- Records and creation ------------------------------------------------------------------------

MaterialEntity *RiMaterialRecordCreate(RtMaterial *material) { return materialRecordNew(material); }

// Takes over the material in each case: when no entity can be made, it is destroyed and must not
// be used by the caller. Null asks for a copy of the template, because the template itself is
// shared and must stay with the area.
RtEntity *RiMaterialEntityCreate(const void *name, RtMaterial *material) {
    RtSmMaterialState *a = area();
    if (!material) material = a ? RiMaterialCopy(RiMaterialTemplateCreate()) : nullptr;
    if (!material) return nullptr;
    MaterialEntity *r = a && a->materialClass ? materialRecordNew(material) : nullptr;
    if (!r) {
        RiMaterialDestroy(material);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, a->materialClass, r);
    if (!e) materialRecordDestroy(r, QUIET_DESTROY);
    return e;
}

RtNat32 RiShaderEntityGetClass(ShaderEntity *record);
RtNat32 RiShaderEntityGetClass(ShaderEntity *record) { return record ? descClass(record->description) : 0; }

// Unlike RiMaterialEntityCreate, a failure leaves the shader with the caller, and success passes
// it to the entity.
RtEntity *RiShaderEntityCreate(const void *name, RtShader *shader) {
    RtSmMaterialState *a = area();
    if (!a || !a->shaderClass || !shader) return nullptr;
    const RtNat32 index = RiShaderGetIndexBody(shader);
    ShaderDesc *d = RiShaderDescCreate(shader, index);
    if (!d) return nullptr;
    ShaderEntity *r = shaderRecordNew(d);
    if (!r) {
        // The caller keeps its shader.
        d->flags |= RI_SHADERDESC_PLACEHOLDER;
        RiShaderDescDestroy(d, 1);
        return nullptr;
    }
    RtEntity *e = RiEntityCreateBody(name, a->shaderClass, r);
    if (!e) {
        // The flag makes the description leave its shader alone when it is destroyed, since the
        // caller gets null and still owns the shader.
        d->flags |= RI_SHADERDESC_PLACEHOLDER;
        shaderRecordDestroy(r, QUIET_DESTROY);
    }
    return e;
}

// Made on first use and then kept in the area, which owns it until RiMaterialEntityTerminate. When
// the material cannot be created nothing is stored, so a later call tries again. Callers copy it
// or borrow its shaders and must not destroy it.
RtMaterial *RiMaterialTemplateCreate(void) {
    RtSmMaterialState *a = area();
    if (!a) return nullptr;
    if (a->templateMaterial) return a->templateMaterial;
    RtMaterial *t = RiMaterialCreate();
    if (!t) return nullptr;
    RtData white{};
    white.type = RI_TYPE_COLOUR;
    white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1.0;
    RiMaterialSetShaderByPrototype(t, CLASS_FIRST, "plain");
    if (RtShader *c = RiMaterialGetShader(t, CLASS_FIRST)) RiShaderSetArg(c, "colour", &white);
    RiMaterialSetShaderByPrototype(t, CLASS_FIRST + 2, "none");
    RiMaterialSetShaderByPrototype(t, CLASS_FIRST + 3, "none");
    // Copied before the reflectance is set, so the two templates share colour, transparency and
    // displacement and differ in reflectance: "plastic" in the first and "constant" in the second.
    RtMaterial *second = RiMaterialCopy(t);
    if (RiMaterialSetShaderByPrototype(t, CLASS_FIRST + 1, "plastic") == RI_OK) {
        RtShader *p = RiMaterialGetShader(t, CLASS_FIRST + 1);
        const struct {
            const char *name;
            RtDouble value;
        } args[] = {{"ambient factor", 1.0}, {"diffuse factor", 0.75}, {"specular factor", 0.5}, {"roughness", 0.01}};
        for (const auto &arg : args) {
            RtData v{};
            v.type = RI_TYPE_FLOAT;
            v.u.d = arg.value;
            RiShaderSetArg(p, arg.name, &v);
        }
        RiShaderSetArg(p, "specular colour", &white);
    }
    if (second) RiMaterialSetShaderByPrototype(second, CLASS_FIRST + 1, "constant");
    a->templateMaterial = t;
    a->secondTemplate = second;
    return t;
}

// ---- Components ------------------------------------------------------------------------------------

RtNat32 RiEntityGetShaderClass(RtEntity *entity) {
    RtData d{};
    if (smEntityGone(entity) || RiEntityGetVariableBody(entity, VAR_CLASS, &d) != RI_OK) return 0;
    return d.u.n32;
}

// Tells whether a component could be dropped and made again from the kernel material without loss.
// One failed test is enough for 0: a different name when one is asked for, a reference, links on
// its description, a lock, more than one handle, or body flags that do not fit. A variable that
// cannot be read counts as a failed test.
RtInt32 RiMaterialComponentIsRegenerable(RtEntity *c, const void *name) {
    if (smEntityGone(c)) return 0;
    if (name) {
        const void *own = RiEntityNameText(c);
        if (!own || str()->isEmpty(own) || !str()->equal(own, name)) return 0;
    }
    if (standsFor(c) != c || !shaderBased(c)) return 0;
    ShaderDesc *d = descriptionOf(c);
    if (!d || d->links) return 0;
    RtData v{};
    if (RiEntityGetVariableBody(c, VAR_LOCKS, &v) != RI_OK || v.u.n32 != 0) return 0;
    if (RiEntityGetVariableBody(c, VAR_HANDLES, &v) != RI_OK || v.u.n32 > 1) return 0;
    if (RiEntityGetVariableBody(c, VAR_BODY_FLAGS, &v) != RI_OK) return 0;
    // Bit 0x20000 must be set and none of 0x80000, 0x800 and 0x200 may be. The first of these
    // three is FOLLOW_MARKER.
    return (v.u.n32 & 0x20000u) && !(v.u.n32 & 0x80A00u) ? 1 : 0;
}

// Brings the selected slots in line with their flags: a following slot gets a reference, a slot
// that stopped following gets its own content, and an empty one is made from the kernel material.
// Explicit components that do not follow are left alone. matUpdate and matChildren call this
// before they use the slots.
RtStatus RiMaterialComponentsResolve(RtEntity *entity, MaterialEntity *r, RtEntityMask mask) {
    RtSmMaterialState *a = area();
    if (!a || !r || smEntityGone(entity)) return BAD;
    // The steps below attach and assign entities and may lead back here for the same record. The
    // inner call returns at once and leaves the work to the outer one.
    if (r->flags & RI_MAT_RESOLVING) return RI_OK;
    RtData access{};
    if (RiEntityGetVariableBody(entity, VAR_ACCESS, &access) != RI_OK || !(access.u.n32 & 0x2u)) return 2;
    // Materials can be resolved inside one another, so the outer entity is kept and put back at
    // the end. The access word and the marking bit are treated the same way, which is why the loop
    // uses continue and has no return.
    RtEntity *const outer = a->resolving;
    a->resolving = entity;
    RtNat32 *const accessWord = &smState->application.accessFlags;
    const RtNat32 savedAccess = *accessWord;
    const RtNat32 savedBits = smState->tree.stateBits;
    RiSesmanFlagsUpdate(accessWord, 0x3FFu);
    smState->tree.stateBits |= RI_TREE_STATE_NO_MARKING;
    r->flags |= RI_MAT_RESOLVING;
    const bool all = mask == RI_ENTITY_MASK_ALL || mask == RI_ENTITY_MASK_ENTITIES;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
        if (!all && !RiEntityMaskTest(mask, (RtInt32)ROLE_IDS[i])) continue;
        RtEntity *c = r->components[i];
        if (c && smEntityGone(c)) c = r->components[i] = nullptr;
        const bool follow = (r->flags & RI_MAT_FOLLOWS(i)) != 0;
        if (c) {
            RtData flags{};
            if (RiEntityGetVariableBody(c, VAR_BODY_FLAGS_UNFOLLOWED, &flags) != RI_OK) continue;
            // The marker tells how the component is now and the follow flag how it should be. When
            // both agree nothing happens, and otherwise the component is changed to match the
            // flag.
            const bool marked = (flags.u.n32 & FOLLOW_MARKER) != 0;
            if (marked && !follow) {
                RiEntityAssignBody(c, nullptr, 0);
                // The slot is read again, since the assign above may have changed it.
                if (!smEntityGone(r->components[i]))
                    RiEntityActionBody(r->components[i], RI_ACTION_MAKE_PRIVATE, (void *)nullptr, 0);
            } else if (!marked && follow) {
                makeFollow(entity, r, i);
            }
        } else if (follow) {
            makeFollow(entity, r, i);
        } else {
            makeComponent(entity, r, i);
        }
    }
    r->flags &= ~RI_MAT_RESOLVING;
    // Just the marking bit goes back to its earlier state. Other state bits that changed during
    // the loop keep their new values.
    smState->tree.stateBits = (smState->tree.stateBits & ~RI_TREE_STATE_NO_MARKING) |
                              (savedBits & RI_TREE_STATE_NO_MARKING);
    *accessWord = savedAccess;
    a->resolving = outer;
    return RI_OK;
}

// Finds the shader that component i gives to the kernel material, scales it if needed and reports
// what changed since the last call. RI_OK with a null shader means that there is nothing to use,
// for example because the shader is of another class. When *privateCopy is 1, the caller must
// destroy the shader.
RtStatus RiMaterialComponentApply(MaterialEntity *r, RtInt32 i, RtDouble scale, RtShader **shaderOut,
                                  RtInt32 *privateCopy, RtNat32 *changes) {
    if (shaderOut) *shaderOut = nullptr;
    if (privateCopy) *privateCopy = 0;
    if (changes) *changes = 0;
    if (!r || i < 0 || i >= RI_MATERIAL_COMPONENTS || !shaderOut || !privateCopy || !changes) return BAD;
    RtEntity *c = r->components[i];
    if (smEntityGone(c)) return RI_OK;
    MaterialComponentCache &cache = r->caches[i];
    // The cache describes one particular entity. With another one in the slot it is cleared, so
    // that index, stamp and scale are not compared with those of the predecessor.
    if (cache.seen.entity != c) {
        cache = MaterialComponentCache{};
        cache.seen.entity = c;
    }
    RtInt32 check = 0;
    RiEntityUpdateStampCheck(&cache.seen, &check);
    RtData object{};
    if (RiEntityGetVariableBody(c, VAR_KERNEL_OBJECT, &object) != RI_OK || !object.u.ptr) return RI_OK;
    RtShader *shader = (RtShader *)object.u.ptr;
    RtEntity *target = standsFor(c);
    ShaderDesc *d = descriptionOf(target);
    if (!d) return BAD;
    if (descClass(d) != CLASS_FIRST + (RtNat32)i) return RI_OK;
    // The "scale" arguments of the entry: none, one (its index) or several (2).
    RtNat32 scaleArg = 0;
    RtDouble scaleValue = 0;
    RtData entry{};
    if (RiShaderDescQueryArg(target, d, 0, SEL_ENTRY_FLAGS, 0, &entry) == RI_OK && (entry.u.n32 & ENTRY_HAS_SCALE)) {
        RtNat32 count = 0;
        RtNat16 *indices = nullptr;
        if (!RI_STATUS_FAILED(RiShaderEnquireByIndexBody(d->index, nullptr, nullptr, &count, &indices)) && indices) {
            RtNat16 ids[64];
            // At most 64 arguments are examined, the size of the local list.
            if (count > 64) count = 64;
            memcpy(ids, indices, count * sizeof(RtNat16));
            for (RtNat32 k = 0; k < count; ++k) {
                RtData flags{};
                if (RiShaderDescQueryArg(target, d, ids[k], SEL_ARG_FLAGS, 0, &flags) != RI_OK ||
                    !(flags.u.n32 & ARG_IS_SCALE))
                    continue;
                scaleArg = scaleArg ? 2 : ids[k];
                r->flags |= RI_MAT_HAS_SCALE_ARG;
                RtData v{};
                if (RI_STATUS_FAILED(RiShaderQueryArgByIndexBody(shader, ids[k], SEL_VALUE, &v, SCALE_QUERY)))
                    continue;
                if (scale > 0) {
                    // The copy is made at the first scale argument and used for the others too.
                    // The component's own shader keeps its unscaled value, so scaling does not
                    // pile up: an argument of 2 with scale 3 gives 6 at each update, not 18 at the
                    // second.
                    if (!*privateCopy) {
                        RtShader *copy = RiShaderCopy(shader);
                        if (!copy) return NO_MEMORY;
                        shader = copy;
                        *privateCopy = 1;
                    }
                    RtData scaled{};
                    scaled.type = RI_TYPE_FLOAT;
                    scaled.u.d = v.u.d * scale;
                    RiShaderSetArgByIndexBody(shader, ids[k], &scaled, SCALE_QUERY);
                    v.u.d = scaled.u.d;
                }
                // Kept after scaling, so a new material scale shows up as a changed value. An
                // argument of 3 goes from 3 to 6 when the scale goes from 1 to 2. With several
                // scale arguments there is no single value to remember.
                if (scaleArg != 2) scaleValue = v.u.d;
            }
        }
    }
    *shaderOut = shader;
    // The comparisons run when the entity reports an update or the material's scale was set.
    // Otherwise the caches stay as they are and no change is reported.
    if (check || (r->flags & RI_MAT_SCALE_CHANGED)) {
        if (d->index != cache.index) {
            cache.index = d->index;
            *changes |= 1u << i;
        }
        if (d->stamp != cache.stamp) {
            cache.stamp = d->stamp;
            *changes |= 1u << (5 + i);
        }
        if (scaleArg == 0 || scaleArg == 2) {
            cache.scale = 0;
            // Several scale arguments cannot be compared through one cached value, so the
            // component is reported like one with a new shader each time this point is reached.
            if (scaleArg == 2) *changes |= 1u << i;
        } else if (differs(scaleValue, cache.scale, 1.0)) {
            cache.scale = scaleValue;
            *changes |= 1u << (10 + i);
        }
    }
    return RI_OK;
}

RtStatus RiMaterialChangeNotify(RtMaterial *material, RtNat32 changes) {
    RtSmMaterialState *a = area();
    // Having no hook installed is normal and counts as success. With a hook, a mask that yields no
    // bits is refused with BAD, so matUpdate calls this just when something changed.
    if (!a || !a->hooks.present || !a->hooks.materialChanged) return RI_OK;
    const RtNat32 bits = changeBits(changes);
    if (!bits) return BAD;
    return a->hooks.materialChanged(material, bits);
}

RtStatus RiMaterialUpdateChanges(RtEntity *entity, RtNat32 flags, RtNat32 *changes) {
    RtSmMaterialState *a = area();
    if (!a) return BAD;
    // The mask is shared, and this may be called while another update is collecting into it. The
    // outer value is therefore set aside and restored once the result has been read.
    const RtNat32 saved = a->changeMask;
    a->changeMask = 0;
    RiEntityUpdateBody(entity, flags, nullptr);
    if (changes) *changes = a->changeMask;
    a->changeMask = saved;
    return RI_OK;
}

// ---- Area -----------------------------------------------------------------------------------------

RtStatus RiMaterialEntityInitialise(RtSmMaterialState *a) {
    // An area that is already running is refused, because starting it again would overwrite its
    // pools and classes.
    if (!a || a->shaderPool) return BAD;
    RtFreeList *shaders = nullptr, *materials = nullptr;
    RtEntityClass *shaderClass = smKindClassCreate(
        "shader", RI_SHADER_ENTITY_TYPE, (RtInt32)SHADER_ENTITY_TAG,
        {{RI_ENTITY_CB_DESTROY, (RtFunc)shDestroy}, {RI_ENTITY_CB_COPY, (RtFunc)shCopy},
         {RI_ENTITY_CB_MERGE, (RtFunc)shAssign}, {RI_ENTITY_CB_CHILD, (RtFunc)shChild},
         {RI_ENTITY_CB_CHILDREN, (RtFunc)shChildren}, {RI_ENTITY_CB_ACTION, (RtFunc)shAction},
         {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)shSetVariable}, {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)shGetVariable},
         {RI_ENTITY_CB_UPDATE, (RtFunc)shUpdate}, {RI_ENTITY_CB_WRITE, (RtFunc)shWrite},
         {RI_ENTITY_CB_READ, (RtFunc)shRead}, {RI_ENTITY_CB_DEBUG, (RtFunc)shDebug}},
        0x17002Au, sizeof(ShaderEntity), &shaders);
    if (!shaderClass) return NO_MEMORY;
    RtEntityClass *materialClass = smKindClassCreate(
        "material", RI_MATERIAL_TYPE, (RtInt32)MATERIAL_TAG,
        {{RI_ENTITY_CB_DESTROY, (RtFunc)matDestroy}, {RI_ENTITY_CB_COPY, (RtFunc)matCopy},
         {RI_ENTITY_CB_MERGE, (RtFunc)matAssign}, {RI_ENTITY_CB_CHILD, (RtFunc)matChild},
         {RI_ENTITY_CB_CHILDREN, (RtFunc)matChildren}, {RI_ENTITY_CB_ACTION, (RtFunc)matAction},
         {RI_ENTITY_CB_SET_VARIABLE, (RtFunc)matSetVariable}, {RI_ENTITY_CB_GET_VARIABLE, (RtFunc)matGetVariable},
         {RI_ENTITY_CB_UPDATE, (RtFunc)matUpdate}, {RI_ENTITY_CB_WRITE, (RtFunc)matWrite},
         {RI_ENTITY_CB_READ, (RtFunc)matRead}, {RI_ENTITY_CB_DEBUG, (RtFunc)matDebug}},
        0x170021u, sizeof(MaterialEntity), &materials);
    if (!materialClass) {
        // The shader class was made first and has to go again, so that a failed start leaves
        // neither class behind.
        RiEntityClassDestroyBody(shaderClass);
        return NO_MEMORY;
    }
    const RtInt32 roles[RI_MATERIAL_COMPONENTS] = {192, 193, 194, 195, 13};
    RtData childMask = pointerValue((void *)RiEntityMaskOperationBody(RiEntityMaskFromType(192), 0, 5, roles));
    RiEntityClassSetAttributeBody(materialClass, 2, &childMask);
    RtData shaderMask = pointerValue((void *)RiEntityMaskFromType(RI_SHADER_ENTITY_TYPE));
    RiEntityClassSetAttributeBody(shaderClass, 2, &shaderMask);
    materialClass->flags |= RI_CLASS_UPDATES_CHILDREN;
    *a = RtSmMaterialState{};
    // The area was just cleared as a whole, so its fields are filled from here on. area() begins
    // to answer once the pool is set, and RiMaterialTemplateCreate below depends on that.
    a->shaderPool = shaders;
    a->materialPool = materials;
    a->shaderClass = shaderClass;
    a->materialClass = materialClass;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) a->roles[i] = ROLE_IDS[i];
    // The templates need the shading module; started after the session
    // manager, it gives them on first use.
    RiMaterialTemplateCreate();
    smRegisterPublicFunction(0x170450u, (RtFunc)RiEntityCreateShader);
    smRegisterPublicFunction(0x170451u, (RtFunc)RiEntityCreateMaterial);
    RiEntityArchiveDeclare();
    RtStatus status = RI_OK;
    // The archive types may already be known, so they are looked up first and defined just when
    // absent. The attribute numbers 1 for scale and 2 for mat_flags are the ones that
    // matArchiveWrite and matArchiveEnd use.
    if (!RiSMAObjectTypeFind(MATERIAL_TAG)) {
        RcTagIntBase *t = RiSMAObjectTypeDefine(MATERIAL_TAG, "MaterialEntity", nullptr, matArchiveEnd, matArchiveWrite,
                                                matArchiveRelease, nullptr, smKeptElementSlot<MaterialEntity>, nullptr);
        if (!t) return 2;
        status |= RiSMAObjectTypeAddAttribute(t, 1, "scale", RI_TYPE_FLOAT);
        status |= RiSMAObjectTypeAddAttribute(t, 2, "mat_flags", RI_TYPE_BITFIELD);
    }
    if (!RiSMAObjectTypeFind(SHADER_ENTITY_TAG) &&
        !RiSMAObjectTypeDefine(SHADER_ENTITY_TAG, "ShaderEntity", nullptr, shArchiveEnd, shArchiveWrite,
                               shArchiveRelease, nullptr, smKeptElementSlot<ShaderEntity>, nullptr))
        status |= 2;
    return status;
}

RtStatus RiMaterialEntityCreateDefaults(RtSmMaterialState *a) {
    if (!a || !a->shaderPool) return BAD;
    // The first name serves as the sign that this step has already run. For a name that is not
    // there, componentName converts the literal instead.
    if (a->names[0]) return RI_OK;
    for (RtInt32 i = 0; i < RI_MATERIAL_COMPONENTS; ++i) {
        a->names[i] = str()->duplicate(str()->literal(COMPONENT_NAMES[i]));
        if (!a->names[i]) return NO_MEMORY;
    }
    return RI_OK;
}

RtStatus RiMaterialEntityReset(RtSmMaterialState *a) {
    if (!a || !a->shaderPool) return BAD;
    RiFreeListPurge(a->shaderPool);
    RiFreeListPurge(a->materialPool);
    return RI_OK;
}

RtStatus RiMaterialEntityTerminate(RtSmMaterialState *a) {
    if (!a || !a->shaderPool) return BAD;
    if (a->iconScenes) RiMaterialIconScenesDestroy(a->iconScenes);
    a->iconScenes = nullptr;
    // The entity has to go while the area still has its pools, because materialRecordDestroy gives
    // the record back to them. Clearing the area comes last for that reason: after it area()
    // returns null.
    if (!smEntityGone(a->componentMaterial)) smEntityDestroy(a->componentMaterial, QUIET_DESTROY);
    a->componentMaterial = nullptr;
    if (a->templateMaterial) RiMaterialDestroy(a->templateMaterial);
    if (a->secondTemplate) RiMaterialDestroy(a->secondTemplate);
    a->templateMaterial = a->secondTemplate = nullptr;
    for (void *&name : a->names) {
        if (name) str()->free(name);
        name = nullptr;
    }
    *a = RtSmMaterialState{};
    return RI_OK;
}

// ---- Public creators ----------------------------------------------------------------------------

RtEntity *RiEntityCreateMaterial(RtConstGString name, void *material) {
    SmGate gate(0x170301u);
    if (!gate) return nullptr;
    const uintptr_t kind = (uintptr_t)material;
    // The argument has three meanings: null asks for a copy of the template, 1 to 7 for a preset,
    // and anything else is the address of a kernel material, which the new entity takes over.
    if (kind == 0 || kind > 7) return RiMaterialEntityCreate(name, (RtMaterial *)material);
    RtMaterial *m = presetMaterial((RtNat32)kind);
    if (!m) return nullptr;
    const void *given = name;
    if (!given || str()->isEmpty(given)) {
        // A preset without a given name takes one from the message catalogue, at 899 plus its
        // number: kind 1 uses message 900 and kind 7 message 906.
        given = RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 899 + (RtInt32)kind, nullptr);
    }
    return RiMaterialEntityCreate(given, m);
}

RtEntity *RiEntityCreateShader(RtConstGString name, void *value) {
    SmGate gate(0x17030Du);
    if (!gate || !value) return nullptr;
    // A shader of the four material classes, or one made from a table index.
    if (RtShader *shader = RiSesmanShaderCheck(value, CLASS_MATERIAL_SHADERS, 0)) {
        RtEntity *e = RiShaderEntityCreate(name, shader);
        // A shader that differs from the given value was made here from a table index, so it is
        // released here on failure. One passed in by the caller stays with the caller.
        if (!e && shader != value) RiShaderDestroy(shader);
        return e;
    }
    // A small number that the check above did not turn into a shader is an index and not an
    // address, and the class query below would read through it.
    if ((uintptr_t)value < TABLE_INDEX_LIMIT) return nullptr;
    auto *shader = (RtShader *)value;
    RtNat32 interfaceClass = 0;
    const RtNat32 cls = RiSesmanShaderGetClass(nullptr, shader, &interfaceClass);
    RtNat32 api = 0;
    RtEntity *(*create)(const void *, RtShader *) = nullptr;
    switch (cls) {
    case CLASS_BACKGROUND: api = 0x170314u; create = RiBackgroundEntityCreate; break;
    case CLASS_FOREGROUND: api = 0x170313u; create = RiForegroundEntityCreate; break;
    case CLASS_LIGHT: api = 0x170305u; create = RiLightEntityCreate; break;
    case CLASS_TEXTURE_SPACE: api = 0x17030Cu; create = RiTextureSpaceEntityCreate; break;
    // Interface shaders share one class, so the second result of the class query decides between
    // render style, radiosity reference and radiosity control. The last also needs bit 1 of its
    // capabilities, and without it no entity is made.
    case INTERFACE_SHADER:
        if (interfaceClass == INTERFACE_SHADER) {
            api = 0x170312u;
            create = RiRenderStyleEntityCreate;
        } else if (interfaceClass == INTERFACE_RADIOSITY) {
            api = 0x170311u;
            create = RiRadiosityRefEntityCreate;
        } else if (interfaceClass == INTERFACE_RADIOSITY_CONTROL) {
            RtBitfield capabilities = 0;
            RiInterfaceGetCapabilities(shader, &capabilities);
            if (capabilities & 1u) {
                api = 0x170315u;
                create = RiRadiosityControlEntityCreate;
            }
        }
        break;
    default: break;
    }
    if (!create) return nullptr;
    // The kind chosen has a gate of its own besides the general one at the top, and both must let
    // the call through before the creator runs.
    SmGate inner(api);
    if (!inner) return nullptr;
    return create(name, shader);
}

} // extern "C"
