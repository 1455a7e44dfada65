// materials.cpp - the shading module's materials: creation from the default
// material, copies, reference counting, the shader slots, the values derived
// from the shaders (recomputed when the shader database changed), the
// override shaders of materials and of the shading state, snapshots for the
// rendering threads, the material name, and the controls that choose the
// default material's shaders.
#include <cstdio>
#include <cstring>

#include "rishader/shadint.h"


namespace {

// Creates, copies, changes and frees material records, which hold shader slots, override shaders,
// plug-in light lists and values derived from them. Records come from one free list in the main
// shading state, and new ones start as copies of a default material that is built on first use.
// Replacing a shader raises the shader change count; derive compares that count with the stamp of
// the record and reruns the shaders only when the two differ. The start step must run before a
// material can be made, and the terminate step frees the default material before the free list.
constexpr RtNat32 FIRST_ID = 1;
constexpr RtBitfield AA_PATCH_PROPERTIES = 0x800u;
constexpr RtModuleId MODULE_SESSION = 23;
constexpr RtControlId CB_SESSION_MATERIAL_NAME = 0x170001u;
// Entry i belongs to DEFAULT_CLASSES[i], so "matte" at index 1 is a reflectance prototype. Both
// tables must keep the same order.
const char *const DEFAULT_NAMES[4] = {"plain", "matte", "none", "none"};
// Classes of the default material's shaders, in the order of controls
// 0x50001 to 0x50004.
const RtShaderClass DEFAULT_CLASSES[4] = {RI_SHADER_CLASS_COLOUR, RI_SHADER_CLASS_REFLECTANCE,
                                          RI_SHADER_CLASS_DISPLACEMENT, RI_SHADER_CLASS_TRANSPARENCY};

// Takes the main state, not the current one that shState gives, so that a record goes back to the
// free list it came from. Null when there is no state.
ShMaterials *part() {
    RtShadingState *s = shMainState();
    return s ? &s->materials : nullptr;
}

RtData pointerArg(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// A null b means a single argument, so only the first pointer can be reported as null.
void diagnosePointers(RtInt32 number, const void *a, const void *b = nullptr) {
    RtData args[2] = {pointerArg(a), pointerArg(b)};
    shDiagnostic(SH_REFUSED, number, b ? 2 : 1, args);
}

void diagnoseClass(RtInt32 number, RtShaderClass code) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = code;
    shDiagnostic(SH_REFUSED, number, 1, &d);
}


// Returns the address of the slot so that callers can both read and replace the shader. Null marks
// a class for which a material has no slot; RiMaterialSetShader refuses such a shader and
// RiMaterialGetShader answers null.
RtShader **slotOf(RtMaterial *m, RtShaderClass code) {
    switch (code) {
    case RI_SHADER_CLASS_COLOUR: return &m->colour;
    case RI_SHADER_CLASS_REFLECTANCE: return &m->reflectance;
    case RI_SHADER_CLASS_TRANSPARENCY: return &m->transparency;
    case RI_SHADER_CLASS_DISPLACEMENT: return &m->displacement;
    case RI_SHADER_CLASS_TEXTURE_SPACE: return &m->textureSpace;
    case RI_SHADER_CLASS_PIPELINE: return &m->pipeline;
    case RI_SHADER_CLASS_VERTEX: return &m->vertex;
    default: return nullptr;
    }
}

// The override slot of a class, or -1.
int overrideIndex(RtShaderClass code) {
    switch (code) {
    case RI_SHADER_CLASS_ALL: return SH_OVERRIDE_ALL;
    case RI_SHADER_CLASS_DISPLACEMENT: return SH_OVERRIDE_DISPLACEMENT;
    case RI_SHADER_CLASS_COLOUR: return SH_OVERRIDE_COLOUR;
    case RI_SHADER_CLASS_REFLECTANCE: return SH_OVERRIDE_REFLECTANCE;
    case RI_SHADER_CLASS_TRANSPARENCY: return SH_OVERRIDE_TRANSPARENCY;
    default: return -1;
    }
}

// Indexed by the slot number that overrideIndex returns, so the order must follow the SH_OVERRIDE_
// slot constants.
const RtBitfield OVERRIDE_BITS[SH_OVERRIDES] = {SH_OVERRIDE_HAS_ALL, SH_OVERRIDE_KEEP_DISPLACEMENT,
                                                SH_OVERRIDE_KEEP_COLOUR, SH_OVERRIDE_KEEP_REFLECTANCE,
                                                SH_OVERRIDE_KEEP_TRANSPARENCY};

// Makes the derived values of all materials stale at once, since their stamps no longer match the
// count.
void bumpChangeCount() { RiShaderChangeCountIncrement(nullptr); }

// Releases an override slot; a class slot's bit then tells whether an "all"
// override is present.
RtStatus clearOverride(ShOverrideSet *o, int i) {
    RtStatus st = 0;
    if (o->slot[i]) {
        st = RiShaderDestroy(o->slot[i]);
        o->slot[i] = nullptr;
        bumpChangeCount();
    }
    // Emptying the colour slot while an "all" shader is present sets the colour bit; without an
    // "all" shader the bit is cleared. The "all" slot itself loses its bit in either case.
    if (i == SH_OVERRIDE_ALL || !o->slot[SH_OVERRIDE_ALL]) o->flags &= ~OVERRIDE_BITS[i];
    else o->flags |= OVERRIDE_BITS[i];
    return st;
}

// Setting the "all" slot, even to null, also empties the four class slots. The slot is written
// only after that loop, so clearOverride still finds no "all" shader and clears the class bits;
// writing it earlier would set them instead. When an "all" shader is in place, anyMain becomes
// wrapsShaders.
RtStatus setOverride(ShOverrideSet *o, RtShaderClass code, RtShader *shader, bool anyMain) {
    const int index = overrideIndex(code);
    if (index < 0) return SH_REFUSED; // a class without an override slot
    RtShader *before = o->slot[index];
    // The new shader is held before the old ones go, so that setting the
    // shader a slot already holds never frees it on the way.
    if (shader) RiShaderIncrementReferenceCount(shader);
    RtStatus st = clearOverride(o, index);
    if (index == SH_OVERRIDE_ALL) {
        for (int i = SH_OVERRIDE_DISPLACEMENT; i < SH_OVERRIDES; ++i) st |= clearOverride(o, i);
        // The "all" bit only stands for an "all" shader that is there.
        if (shader) o->flags |= SH_OVERRIDE_HAS_ALL;
    }
    o->slot[index] = shader;
    // Putting back the shader the slot held needs no raise here, as clearOverride has already made
    // one.
    if (shader && shader != before) bumpChangeCount();
    // Worked out afresh from the slots, since setting the "all" slot may have emptied several of
    // them.
    o->hasOverrides = 0;
    for (RtShader *s : o->slot)
        if (s) o->hasOverrides = 1;
    if (o->slot[SH_OVERRIDE_ALL]) o->wrapsShaders = anyMain ? 1 : 0;
    return st;
}

bool anyMainShader(const RtMaterial *m) {
    return m->colour || m->reflectance || m->displacement || m->transparency;
}

// Used when the whole set goes away with its material or with the module, so unlike clearOverride
// it does not raise the change count.
RtStatus releaseOverrides(ShOverrideSet *o) {
    RtStatus st = 0;
    for (RtShader *&s : o->slot) {
        if (s) st |= RiShaderDestroy(s);
        s = nullptr;
    }
    o->hasOverrides = 0;
    o->wrapsShaders = 0;
    o->flags = 0;
    return st;
}

// ---- Plug-in light lists -----------------------------------------------------------------------

// Every node holds one count of its plug-in light.
void freeLightNode(void *datum) {
    // The light is released first, because its pointer is read from the node that is about to go.
    // The data pointer of the node is not freed.
    if (auto *node = static_cast<RtMaterialLight *>(datum))
        shPluginLightRelease(static_cast<RtPluginLight *>(node->light));
    RiDeallocate(datum);
}

// The new node refers to the same light and the same data pointer as the old one. It takes a count
// of its own, because freeLightNode gives one back for every node.
void *copyLightNode(void *datum) {
    auto *from = static_cast<RtMaterialLight *>(datum);
    auto *to = static_cast<RtMaterialLight *>(RiAllocate(sizeof(RtMaterialLight)));
    if (to && from) {
        *to = *from;
        shPluginLightRetain(static_cast<RtPluginLight *>(to->light));
    }
    return to;
}

// The list is circular and its pointer names the last node, so list->next is the first. A single
// node is its own next and is visited exactly once.
RtGenericReference *findLight(RtGenericReference *list, void *light) {
    if (!list) return nullptr;
    RtGenericReference *r = list->next;
    do {
        auto *node = static_cast<RtMaterialLight *>(r->datum);
        if (node && node->light == light) return r;
        r = r->next;
    } while (r != list->next);
    return nullptr;
}

// Prepends a node for the light; false when memory fails.
bool prependLight(RtGenericReference **list, void *light) {
    auto *node = static_cast<RtMaterialLight *>(RiAllocate(sizeof(RtMaterialLight)));
    if (!node) return false;
    node->light = light;
    node->data = nullptr;
    RtGenericReference *r = RiGenericReferenceCreate(node);
    if (!r) {
        RiDeallocate(node);
        return false;
    }
    // The count is taken only after both allocations have succeeded, so the failure paths have
    // none to give back.
    shPluginLightRetain(static_cast<RtPluginLight *>(light));
    if (!*list) *list = r;
    else RiGenericReferenceAppend(r, *list); // r becomes the first; the last stays
    return true;
}

// Unlinks and frees the light's node; false when the list lacks it.
bool removeLight(RtGenericReference **list, void *light) {
    // prev starts at the last node, which gives the first node a predecessor too. r equals prev
    // only when the list has a single node, and the list then becomes null.
    RtGenericReference *last = *list;
    if (!last) return false;
    RtGenericReference *prev = last;
    RtGenericReference *r = last->next;
    do {
        auto *node = static_cast<RtMaterialLight *>(r->datum);
        if (node && node->light == light) {
            if (r == prev) {
                *list = nullptr;
            } else {
                prev->next = r->next;
                // When the last node goes, its predecessor becomes the last: for A, B, C with the
                // list at C, removing C leaves the list at B and the next of B at A.
                if (r == last) *list = prev;
            }
            // Closed on itself, so that the destroy call frees this node alone and does not run on
            // into the nodes that remain.
            r->next = r;
            RiGenericReferenceDestroy(r, freeLightNode);
            return true;
        }
        prev = r;
        r = r->next;
    } while (r != last->next);
    return false;
}

// The notices walk the main list while its nodes still hold their counts of the lights, and the
// nodes are freed only afterwards. The class lists are freed without notices of their own, so a
// light does not hear twice.
RtStatus destroyLights(RtMaterial *m) {
    // Each attached light hears of its detachment first.
    RtStatus st = 0;
    if (RtGenericReference *list = m->lights) {
        RtGenericReference *r = list->next;
        do {
            if (auto *node = static_cast<RtMaterialLight *>(r->datum))
                st |= shPluginLightDetached(m, static_cast<RtPluginLight *>(node->light));
            r = r->next;
        } while (r != list->next);
    }
    RiGenericReferenceDestroy(m->lights, freeLightNode);
    m->lights = nullptr;
    for (RtGenericReference *&l : m->lightsByClass) {
        RiGenericReferenceDestroy(l, freeLightNode);
        l = nullptr;
    }
    return st;
}

// ---- Records -----------------------------------------------------------------------------------

RtMaterial *newRecord(ShMaterials *p) {
    if (!p || !p->freeList) return nullptr;
    auto *m = static_cast<RtMaterial *>(RiFreeListAllocate(p->freeList));
    if (!m) return nullptr;
    // Zeroing gives null slots, lists and overrides, which the rest of the code takes as empty.
    // The free list may hand out memory that an earlier material used.
    std::memset((void *)m, 0, sizeof *m);
    m->references = 1;
    // One behind the current count, so the first call of derive never takes the starting values
    // for derived ones.
    m->stamp = RiShaderChangeCountGet() - 1;
    m->displacementEnabled = 1;
    m->averageColour[0] = m->averageColour[1] = m->averageColour[2] = 1;
    m->patchSupport = SH_PATCH_UNKNOWN;
    // Numbers rise by one from FIRST_ID and are not reused when a material is freed.
    // RiMaterialSetId can overwrite them, so nothing here keeps them unique.
    m->id = p->nextId++;
    return m;
}

// Frees the record whatever its reference count says; the public calls have checked that before.
// The record itself goes back last, because the earlier steps still read it. Statuses are joined
// with or, so one failure does not keep the remaining parts from being released.
RtStatus freeMaterial(RtMaterial *m) {
    ShMaterials *p = part();
    RtStatus st = 0;
    RtShader **slots[] = {&m->colour,       &m->reflectance, &m->displacement, &m->transparency,
                          &m->textureSpace, &m->pipeline,    &m->vertex};
    for (RtShader **s : slots) {
        if (*s) st |= RiShaderDestroy(*s);
        *s = nullptr;
    }
    st |= destroyLights(m);
    st |= releaseOverrides(&m->overrides);
    if (p && p->freeList) RiFreeListDeallocate(p->freeList, m);
    return st;
}

// Creates a shader of the class and prototype into the default material,
// when the prototype exists.
void setDefaultShader(RtMaterial *m, RtShaderClass code, const char *name) {
    if (!RiShaderPrototypeFind(code, name)) return;
    RiMaterialSetShaderByPrototype(m, code, name);
}

// No shader, a failed lookup and an entry that is not a function all give null.
RtFunc shadeEntry(RtShader *shader) {
    RtData d{};
    if (!shader || RiShaderGetEntry(shader, 3, &d) != 0 || d.type != RI_TYPE_FUNC) return nullptr;
    return d.u.func;
}

// The default material stands outside reference counting: the destroy and count calls test this
// and leave its end to shMaterialsTerminate.
bool isDefault(const RtMaterial *m) {
    ShMaterials *p = part();
    return p && m == p->defaultMaterial;
}

// The derivation of the values that follow from the shaders.
RtStatus derive(RtMaterial *m) {
    // An equal stamp means that no shader change has been counted since the last derivation, so
    // the stored values still hold.
    if (m->stamp == RiShaderChangeCountGet()) return 0;
    RtStatus st = 0;
    for (RtShader *s : {m->colour, m->reflectance, m->transparency, m->displacement, m->textureSpace})
        if (s) st |= RiShaderReset(s);
    for (RtShader *s : m->overrides.slot)
        if (s) st |= RiShaderReset(s);
    RtShadingState *s = shState();
    // Without globals or a pushed environment the colour run is left out and averageColour keeps
    // its earlier value, while the values further down are still derived.
    if (s && s->globals && RiShaderPushEnvironment() == 0) {
        RiShaderGlobalsReset();
        RtShadingGlobals *g = s->globals;
        // Pw is pointed at the store inside the globals, so the shader sees a point at the origin
        // once that store is zeroed.
        g->Pw = g->PwStore;
        std::memset(g->PwStore, 0, sizeof g->PwStore);
        g->ds = g->dt = 1;
        if (s->controls.aaFlags & AA_PATCH_PROPERTIES) {
            // The colour is taken over the unit patch with the filtered
            // entry. The shade context's sample mode and the anti-aliasing
            // context's patch belong to parts built later; until then only
            // the entry and the transform are set for the run.
            g->transform = nullptr;
            const RtInt32 entry = s->entryIndex;
            // The entry index is shared by whatever runs on this state, so it is put back whether
            // or not the run succeeds.
            s->entryIndex = 3;
            if (m->colour) st |= RiShaderExecute(m->colour);
            s->entryIndex = entry;
        } else if (m->colour) {
            st |= RiShaderExecute(m->colour);
        }
        // Read before the pop, as Co belongs to the pushed environment. A material without a
        // colour shader takes the Co that the globals reset left.
        std::memcpy(m->averageColour, g->Co, sizeof m->averageColour);
        st |= RiShaderPopEnvironment();
    }
    // Needs no test for a reflectance shader, as the lookup itself gives 0 without one.
    m->diffuse = RiMaterialDiffuseReflectance(m);
    if (m->reflectance) {
        RtBitfield f = 0;
        RiShaderGetFlags(m->reflectance, 1, &f);
        m->reflectanceFlag = f != 0;
        m->transmission = RiMaterialSpecularTransmission(m);
        m->transmits = m->transmission > 0;
    } else {
        // Cleared explicitly, so that the values of a reflectance shader that has been taken away
        // do not linger.
        m->reflectanceFlag = 0;
        m->transmits = 0;
        m->transmission = 0;
    }
    RtBitfield t = 0;
    if (m->transparency) RiShaderGetFlags(m->transparency, 1, &t);
    m->transparent = t != 0;
    m->hasTextureSpace = m->textureSpace != nullptr;
    // Ends the unknown state: from here on the value is 0 or 1. A colour shader earns the 1 by the
    // prototype name "wrapped image" or by bit 0 of the flags fetched with selector 4.
    m->patchSupport = 0;
    if (m->colour) {
        const char *name = nullptr;
        RtShaderClass code = 0;
        RtBitfield f4 = 0;
        if (RiShaderEnquire(m->colour, &code, &name, nullptr, nullptr) == 0 && name &&
            std::strcmp(name, "wrapped image") == 0)
            m->patchSupport = 1;
        else if (RiShaderGetFlags(m->colour, 4, &f4) == 0 && (f4 & 1u))
            m->patchSupport = 1;
    }
    // The count is read again here, so a raise caused by the runs above does not bring on another
    // derivation. The stamp is set even when st holds a failure, so a failing shader is not run
    // again until something changes.
    m->stamp = RiShaderChangeCountGet();
    return st;
}

// Resets the reflectance shader and reads one of its predefined arguments as a number. A missing
// material, shader or argument, a failed query and a type that is not numeric all give 0, so
// callers cannot tell these from a true 0. Float arguments are read from the double member, as
// doubles are.
RtDouble predefined(RtMaterial *m, const char *name) {
    if (!m || !m->reflectance) return 0;
    RiShaderReset(m->reflectance);
    RtData d{};
    RtInt32 found = 0;
    if (RiShaderGetPredefinedArg(m->reflectance, name, &d, &found) != 0 || !found) return 0;
    switch (d.type) {
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: return d.u.d;
    case RI_TYPE_INT32: return d.u.i32;
    case RI_TYPE_NAT32: return d.u.n32;
    default: return 0;
    }
}

} // namespace

// Built on first need, from the names in defaultName at that moment; a prototype that is not
// defined then leaves its slot empty. Later calls return the same record. Null means there is no
// state, the free list does not exist or memory failed.
RtMaterial *shDefaultMaterial(RtShadingState *s) {
    if (!s) return nullptr;
    ShMaterials *p = &s->materials;
    if (p->defaultMaterial || !p->freeList) return p->defaultMaterial;
    RtMaterial *m = newRecord(p);
    if (!m) return nullptr;
    p->defaultMaterial = m;
    for (int i = 0; i < 4; ++i) setDefaultShader(m, DEFAULT_CLASSES[i], p->defaultName[i]);
    // Taken after the shaders are set, since the entries come from the shaders now in these slots.
    // An empty slot gives a null entry.
    p->noneDisplacementEntry = shadeEntry(m->displacement);
    p->noneTransparencyEntry = shadeEntry(m->transparency);
    return m;
}

// ---- The part's steps ----------------------------------------------------------------------------

RtStatus shMaterialsStart(RtShadingState *s) {
    ShMaterials *p = &s->materials;
    if (p->started) return 0;
    for (int i = 0; i < 4; ++i) std::snprintf(p->defaultName[i], sizeof p->defaultName[i], "%s", DEFAULT_NAMES[i]);
    p->nextId = FIRST_ID;
    p->freeList = RiFreeListCreate(SH_FREELIST_MATERIALS, sizeof(RtMaterial));
    if (!p->freeList) return SH_NO_MEMORY;
    // Marked as started before the two calls below, so that shMaterialsTerminate still cleans up
    // when one of them fails.
    p->started = 1;
    RtStatus st = RiShadingShadersInUseInitialise(&p->inUse);
    st |= RiShadingDeclareProperties();
    return st;
}

// The order matters at the end: the record of the default material goes back to the free list, so
// the list is destroyed after it. Cleared pointers and started = 0 make a second call do nothing
// and allow a new start.
RtStatus shMaterialsTerminate(RtShadingState *s) {
    ShMaterials *p = &s->materials;
    if (!p->started) return 0;
    RtStatus st = RiShadingShadersInUseTerminate(&p->inUse);
    st |= releaseOverrides(&p->overrides);
    if (p->defaultMaterial) {
        RtMaterial *m = p->defaultMaterial;
        p->defaultMaterial = nullptr;
        st |= freeMaterial(m);
    }
    if (p->defaultTextureSpace) st |= RiShaderDestroy(p->defaultTextureSpace);
    p->defaultTextureSpace = nullptr;
    if (p->freeList) st |= RiFreeListDestroy(p->freeList);
    p->freeList = nullptr;
    p->started = 0;
    return st;
}

// Only the in-use record is set up for the thread; the other material fields of the copy are not
// touched here.
RtStatus shMaterialsCopy(RtShadingState *copy, const RtShadingState *) {
    return RiShadingShadersInUseCopyForThread(&copy->materials.inUse);
}

RtStatus shMaterialsFree(RtShadingState *copy) {
    RiShadingShadersInUseFreeThreadCopy(&copy->materials.inUse);
    return 0;
}

// The distance from the first control picks the class: the colour control gives 0 and the
// transparency control 3, so the ids must stay consecutive and in the order of DEFAULT_CLASSES.
// The name is stored only after the shader exists, so a failed creation keeps the old shader and
// the old name together. Other ids answer SH_NOT_MINE.
RtStatus shMaterialsControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    if (id < RI_CONTROL_SHADING_DEFAULT_COLOUR || id > RI_CONTROL_SHADING_DEFAULT_TRANSPARENCY) return SH_NOT_MINE;
    const int i = (int)(id - RI_CONTROL_SHADING_DEFAULT_COLOUR);
    if (value->type != RI_TYPE_STRING || !value->u.str) return SH_REFUSED;
    ShMaterials *p = &s->materials;
    const RtShaderClass code = DEFAULT_CLASSES[i];
    // An unknown prototype leaves the default material as it is.
    if (std::strlen(value->u.str) >= sizeof p->defaultName[i] || !RiShaderPrototypeFind(code, value->u.str)) return 0;
    RtMaterial *m = shDefaultMaterial(s);
    if (!m) return 0;
    RtShader *shader = RiShaderCreate(code, value->u.str);
    if (!shader) return 0;
    RiMaterialSetShader(m, shader);
    // Drops the count that came with the creation. The slot took its own in RiMaterialSetShader,
    // so the shader lives on there.
    RiShaderDestroy(shader);
    std::snprintf(p->defaultName[i], sizeof p->defaultName[i], "%s", value->u.str);
    // The stored entry must follow the shader in the slot, so it is fetched again when one of
    // these two is replaced.
    if (code == RI_SHADER_CLASS_DISPLACEMENT) p->noneDisplacementEntry = shadeEntry(m->displacement);
    if (code == RI_SHADER_CLASS_TRANSPARENCY) p->noneTransparencyEntry = shadeEntry(m->transparency);
    return 0;
}

// Asking does not build the default material. The string is handed out without a copy, so the
// caller must neither change nor free it.
RtStatus shMaterialsControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    if (id < RI_CONTROL_SHADING_DEFAULT_COLOUR || id > RI_CONTROL_SHADING_DEFAULT_TRANSPARENCY) return SH_NOT_MINE;
    const int i = (int)(id - RI_CONTROL_SHADING_DEFAULT_COLOUR);
    ShMaterials *p = &s->materials;
    // The prototype of the shader the default material holds, or the name
    // it is to be made from once that prototype is defined.
    const char *name = p->defaultName[i];
    RtShader **slot = p->defaultMaterial ? slotOf(p->defaultMaterial, DEFAULT_CLASSES[i]) : nullptr;
    if (slot && *slot) {
        const char *held = nullptr;
        RtShaderClass code = 0;
        if (RiShaderEnquire(*slot, &code, &held, nullptr, nullptr) == 0 && held) name = held;
    }
    *value = RtData{};
    value->type = RI_TYPE_STRING;
    value->u.str = const_cast<char *>(name);
    return 0;
}

// ---- Public operations ------------------------------------------------------------------------------

extern "C" {

// A null source stands for the default material, so a new material starts with copies of its
// shaders.
RtMaterial *RiMaterialCreate(void) { return RiMaterialCopy(nullptr); }

// Shaders are duplicated, not shared, so changing those of the copy leaves the source alone. The
// average colour, the reflectance values and the patch support are not taken over: the record
// starts with a stale stamp and derive fills them in. The id and the reference count are its own,
// while the generic pointer is the same as in the source.
RtMaterial *RiMaterialCopy(RtMaterial *from) {
    RtShadingState *s = shMainState();
    if (!s) return nullptr;
    if (!from) from = shDefaultMaterial(s);
    if (!from) return nullptr;
    RtMaterial *m = newRecord(&s->materials);
    if (!m) return nullptr;
    m->transparent = from->transparent;
    m->displacementEnabled = from->displacementEnabled;
    m->needsTextureSpace = from->needsTextureSpace;
    m->usesRayTracing = from->usesRayTracing;
    m->hasTextureSpace = from->hasTextureSpace;
    m->generic = from->generic;
    m->inUseIndex = from->inUseIndex;
    m->colour = from->colour ? RiShaderCopy(from->colour) : nullptr;
    m->transparency = from->transparency ? RiShaderCopy(from->transparency) : nullptr;
    m->displacement = from->displacement ? RiShaderCopy(from->displacement) : nullptr;
    m->reflectance = from->reflectance ? RiShaderCopy(from->reflectance) : nullptr;
    m->textureSpace = from->textureSpace ? RiShaderCopy(from->textureSpace) : nullptr;
    m->pipeline = from->pipeline ? RiShaderCopy(from->pipeline) : nullptr;
    m->vertex = from->vertex ? RiShaderCopy(from->vertex) : nullptr;
    m->overrides.flags = from->overrides.flags;
    m->overrides.wrapsShaders = from->overrides.wrapsShaders;
    for (int i = 0; i < SH_OVERRIDES; ++i) {
        m->overrides.slot[i] = from->overrides.slot[i] ? RiShaderCopy(from->overrides.slot[i]) : nullptr;
        // Set from the slots that were really copied instead of being taken from the source.
        if (m->overrides.slot[i]) m->overrides.hasOverrides = 1;
    }
    m->lights = RiGenericReferenceCopy(from->lights, copyLightNode);
    for (RtNat32 i = 0; i < RI_MATERIAL_LIGHT_CLASSES; ++i) {
        m->lightsByClass[i] = RiGenericReferenceCopy(from->lightsByClass[i], copyLightNode);
        if (from->lightsByClass[i] && !m->lightsByClass[i]) break;
    }
    return m;
}

// Drops one reference and frees the record with the last one: from 3, two calls bring the count to
// 1 and the third frees it.
RtStatus RiMaterialDestroy(RtMaterial *m) {
    if (!m) {
        shDiagnostic(SH_REFUSED, 237);
        return SH_REFUSED;
    }
    if (isDefault(m)) return 0; // the module's own, ended with the module
    if (m->references > 1) {
        --m->references;
        return 0;
    }
    m->references = 0;
    return freeMaterial(m);
}

// Returns the new count. 0 means that nothing was counted, as for null and for the default
// material.
RtNat32 RiMaterialIncrementReferenceCount(RtMaterial *m) {
    if (!m || isDefault(m)) return 0;
    return ++m->references;
}

// Counts down as RiMaterialDestroy does but answers the references left, with 0 after the record
// is freed. A null material gives no diagnostic here, and the status of the freeing is not passed
// on.
RtNat32 RiMaterialDecrementReferenceCount(RtMaterial *m) {
    if (!m || isDefault(m)) return 0;
    if (m->references > 1) return --m->references;
    m->references = 0;
    freeMaterial(m);
    return 0;
}

// The class of the shader picks the slot, so a caller cannot put it in the wrong one. The material
// takes its own count and the caller keeps the one it had. Setting the shader already in the slot
// changes nothing and does not raise the change count.
RtStatus RiMaterialSetShader(RtMaterial *m, RtShader *shader) {
    if (!m) {
        diagnosePointers(238, m);
        return SH_REFUSED;
    }
    if (!shader) {
        diagnosePointers(240, shader, m);
        return SH_REFUSED;
    }
    RtShader **slot = slotOf(m, RiShaderGetClass(shader));
    if (!slot) {
        diagnosePointers(240, shader, m);
        return SH_REFUSED;
    }
    if (*slot == shader) return 0;
    RiShaderIncrementReferenceCount(shader);
    RtStatus st = *slot ? RiShaderDestroy(*slot) : 0;
    *slot = shader;
    bumpChangeCount();
    // Both flags are worked out only when all four main shaders are present; until then they keep
    // their earlier values. A single shader with the need is enough to set the flag for the
    // material.
    if (m->colour && m->displacement && m->transparency && m->reflectance) {
        m->needsTextureSpace = 0;
        m->usesRayTracing = 0;
        for (RtShader *s : {m->colour, m->displacement, m->transparency, m->reflectance}) {
            if (RiShaderNeedsTextureSpace(s)) m->needsTextureSpace = 1;
            if (RiShaderUsesRayTracing(s)) m->usesRayTracing = 1;
        }
    }
    return st;
}

RtStatus RiMaterialSetShaderByPrototype(RtMaterial *m, RtShaderClass code, const char *name) {
    if (!m) {
        diagnosePointers(238, m);
        return SH_REFUSED;
    }
    RtShader *shader = name ? RiShaderCreate(code, name) : nullptr;
    if (!shader) return SH_REFUSED;
    RtStatus st = RiMaterialSetShader(m, shader);
    // Drops the count from the creation. If the material took the shader, the slot still holds it;
    // if it was refused, nothing here keeps it.
    st |= RiShaderDestroy(shader);
    return st;
}

// The shader is returned without a count of its own, so a caller who keeps it beyond the next
// change of the slot must take one.
RtShader *RiMaterialGetShader(RtMaterial *m, RtShaderClass code) {
    if (!m) return nullptr;
    RtShader **slot = slotOf(m, code);
    return slot ? *slot : nullptr;
}

// A null shader empties the slot and clears hasTextureSpace at once. A new shader leaves that flag
// to derive, which the raised change count brings on at its next call.
RtStatus RiMaterialSetTextureSpace(RtMaterial *m, RtShader *shader) {
    if (!m) return SH_REFUSED;
    if (!shader) {
        RtStatus st = m->textureSpace ? RiShaderDestroy(m->textureSpace) : 0;
        m->textureSpace = nullptr;
        m->hasTextureSpace = 0;
        bumpChangeCount();
        return st;
    }
    if (RiShaderGetClass(shader) != RI_SHADER_CLASS_TEXTURE_SPACE) return SH_REFUSED;
    if (m->textureSpace == shader) return 0;
    RiShaderIncrementReferenceCount(shader);
    RtStatus st = m->textureSpace ? RiShaderDestroy(m->textureSpace) : 0;
    m->textureSpace = shader;
    bumpChangeCount();
    return st;
}

RtShader *RiMaterialGetTextureSpace(RtMaterial *m) { return m ? m->textureSpace : nullptr; }

// Changes the "colour" argument of the colour shader, not averageColour, which only derive fills.
RtStatus RiMaterialSetColour(RtMaterial *m, const RtDouble colour[3]) {
    if (!m || !colour) return SH_REFUSED;
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    std::memcpy(d.u.dv, colour, sizeof(RtDouble) * 3);
    return RiShaderSetArg(m->colour, "colour", &d);
}

RtStatus RiMaterialReset(RtMaterial *m) {
    if (!m) {
        shDiagnostic(SH_REFUSED, 299);
        return SH_REFUSED;
    }
    return derive(m);
}

// Derives first, so the colour reflects the shaders as they are now. A null colour is allowed when
// only the status is wanted, and a null material answers black along with the refusal.
RtStatus RiMaterialGetAverageColour(RtMaterial *m, RtDouble colour[3]) {
    if (!m) {
        shDiagnostic(SH_REFUSED, 300);
        if (colour) colour[0] = colour[1] = colour[2] = 0;
        return SH_REFUSED;
    }
    RtStatus st = derive(m);
    if (colour) std::memcpy(colour, m->averageColour, sizeof m->averageColour);
    return st;
}

// Asks the shaders on every call instead of reading the stored transparent and transmits values. A
// nonzero flag or a failed query gives 0, so doubt counts as not opaque. A material with neither
// shader is opaque.
RtInt32 RiMaterialIsOpaque(RtMaterial *m) {
    if (!m) return 0;
    RtBitfield f = 0;
    if (m->transparency) {
        if (RiShaderGetFlags(m->transparency, 1, &f) != 0) return 0;
        if (f) return 0;
    }
    if (m->reflectance) {
        f = 0;
        if (RiShaderGetFlags(m->reflectance, 1, &f) != 0 || f) return 0;
    }
    return 1;
}

RtDouble RiMaterialDiffuseReflectance(RtMaterial *m) { return predefined(m, "reflectance kd"); }

RtDouble RiMaterialSpecularTransmission(RtMaterial *m) { return predefined(m, "reflectance kt"); }

// Answers 0 as long as the patch bit in aaFlags is off, whatever the material could do. The
// unknown state of a new record brings on a derivation, which settles it at 0 or 1.
RtInt32 RiMaterialSupportsPatchProps(RtMaterial *m) {
    RtShadingState *s = shState();
    if (!m || !s || !(s->controls.aaFlags & AA_PATCH_PROPERTIES)) return 0;
    if (m->patchSupport == SH_PATCH_UNKNOWN) derive(m);
    return m->patchSupport == 1 ? 1 : 0;
}

RtStatus RiMaterialSetId(RtMaterial *m, RtNat32 id) {
    if (!m) return SH_REFUSED;
    m->id = id;
    return 0;
}

RtNat32 RiMaterialGetId(RtMaterial *m) { return m ? m->id : 0; }

// The pointer is stored as given, and freeMaterial does not free what it points to.
RtStatus RiMaterialSetGenericPtr(RtMaterial *m, void *pointer) {
    if (!m) return SH_REFUSED;
    m->generic = pointer;
    return 0;
}

void *RiMaterialGetGenericPtr(RtMaterial *m) { return m ? m->generic : nullptr; }

// Looks for a naming function in two places: the hook of the shading state first, then the
// callback of the session module, asked only when that module is initialised. Type 0 in the result
// says that there is no name, and the status is still 0 then. The hook is called even for a null
// material, so it must cope with one.
RtStatus RiMaterialGetName(RtMaterial *m, char *buffer, RtData *result) {
    if (!buffer || !result) {
        if (result) result->type = 0;
        return SH_REFUSED;
    }
    typedef RtStatus (*NameFunc)(RtMaterial *, char *, RtData *);
    RtShadingState *s = shState();
    if (s && s->hooks.materialName) return ((NameFunc)s->hooks.materialName)(m, buffer, result);
    if (!m || RiModuleIsInitialised(MODULE_SESSION, 0) != 0) {
        result->type = 0;
        return 0;
    }
    auto name = (NameFunc)RiCallBackGet(CB_SESSION_MATERIAL_NAME);
    if (!name) {
        result->type = 0;
        return 0;
    }
    return name(m, buffer, result);
}

// ---- Override shaders ---------------------------------------------------------------------------

RtShader *RiMaterialGetOverrideShader(RtMaterial *m, RtShaderClass code) {
    if (!m) {
        diagnosePointers(239, m);
        return nullptr;
    }
    const int i = overrideIndex(code);
    // An unknown class and an empty slot both answer null; only the unknown class raises a
    // diagnostic.
    if (i < 0) {
        diagnoseClass(241, code);
        return nullptr;
    }
    return m->overrides.slot[i];
}

// The class is checked here although setOverride refuses a bad one too, because only this check
// reports it.
RtStatus RiMaterialSetOverrideShader(RtMaterial *m, RtShaderClass code, RtShader *shader) {
    if (!m) {
        diagnosePointers(238, m);
        return SH_REFUSED;
    }
    if (overrideIndex(code) < 0) {
        diagnoseClass(240, code);
        return SH_REFUSED;
    }
    return setOverride(&m->overrides, code, shader, anyMainShader(m));
}

RtShader *RiShadingGetOverrideShader(RtShaderClass code) {
    RtShadingState *s = shState();
    const int i = overrideIndex(code);
    if (i < 0) {
        diagnoseClass(241, code);
        return nullptr;
    }
    return s ? s->materials.overrides.slot[i] : nullptr;
}

// Sets the overrides of the shading state itself, which has no main shaders. The four class
// overrides are consulted in their place to decide wrapsShaders.
RtStatus RiShadingSetOverrideShader(RtShaderClass code, RtShader *shader) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (overrideIndex(code) < 0) {
        diagnoseClass(240, code);
        return SH_REFUSED;
    }
    ShOverrideSet *o = &s->materials.overrides;
    const bool any = o->slot[SH_OVERRIDE_DISPLACEMENT] || o->slot[SH_OVERRIDE_COLOUR] ||
                     o->slot[SH_OVERRIDE_REFLECTANCE] || o->slot[SH_OVERRIDE_TRANSPARENCY];
    RtStatus st = setOverride(o, code, shader, any);
    // Decided again from the slots as they are now. With a colour override in place, setting "all"
    // makes any true beforehand, but the call has emptied the colour slot, so wrapsShaders must
    // end as 0.
    if (o->slot[SH_OVERRIDE_ALL])
        o->wrapsShaders = o->slot[SH_OVERRIDE_DISPLACEMENT] || o->slot[SH_OVERRIDE_COLOUR] ||
                          o->slot[SH_OVERRIDE_REFLECTANCE] || o->slot[SH_OVERRIDE_TRANSPARENCY];
    return st;
}

// ---- Plug-in lights -------------------------------------------------------------------------------

RtStatus RiMaterialPluginLightAttach(RtMaterial *m, void *light, RtNat32 index) {
    // A light goes into both the main list and the list of its class, or into neither. One that is
    // already attached answers success and stays where it is, even if a different index is given.
    if (!m || !light || index >= RI_MATERIAL_LIGHT_CLASSES) return SH_REFUSED;
    if (findLight(m->lights, light)) return 0;
    if (!prependLight(&m->lights, light)) return SH_NO_MEMORY;
    if (!prependLight(&m->lightsByClass[index], light)) {
        // Undoes the first insertion, which also gives back the count its node took.
        removeLight(&m->lights, light);
        return SH_NO_MEMORY;
    }
    return 0;
}

// The index should be the one given when the light was attached, or RI_MATERIAL_LIGHT_ALL_CLASSES
// to search every class list. With any other value the node in the class list stays. Detaching a
// light that is not attached succeeds and does nothing.
RtStatus RiMaterialPluginLightDetach(RtMaterial *m, void *light, RtNat32 index) {
    if (!light || !m) return SH_REFUSED;
    if (!findLight(m->lights, light)) return 0;
    // The notice goes out first, because removing the nodes gives back their counts of the light
    // and may drop the last one.
    const RtStatus st = shPluginLightDetached(m, static_cast<RtPluginLight *>(light));
    removeLight(&m->lights, light);
    if (index == RI_MATERIAL_LIGHT_ALL_CLASSES) {
        for (RtGenericReference *&l : m->lightsByClass) removeLight(&l, light);
    } else if (index < RI_MATERIAL_LIGHT_CLASSES) {
        removeLight(&m->lightsByClass[index], light);
    }
    return st;
}

RtStatus RiMaterialPluginLightIsAttached(RtMaterial *m, void *light, RtInt32 *answer) {
    if (!m || !light) return SH_REFUSED;
    if (answer) *answer = findLight(m->lights, light) ? 1 : 0;
    return 0;
}

// Hands out the list of the material itself. It is circular and the pointer names its last node,
// so a walk starts at next.
RtGenericReference *RiMaterialPluginLightListGet(RtMaterial *m) { return m ? m->lights : nullptr; }

// Each attached light has two nodes, and their data must stay in step, so nothing is written
// unless both are found. The answer 2 says that one was not.
RtStatus RiMaterialPluginLightSetData(RtMaterial *m, void *light, void *data) {
    if (!m || !light) return SH_REFUSED;
    RtGenericReference *r = findLight(m->lights, light);
    RtGenericReference *c = nullptr;
    for (RtGenericReference *l : m->lightsByClass)
        if ((c = findLight(l, light))) break;
    if (!r || !c) return 2;
    static_cast<RtMaterialLight *>(r->datum)->data = data;
    static_cast<RtMaterialLight *>(c->datum)->data = data;
    return 0;
}

// Reading the main list is enough, as RiMaterialPluginLightSetData writes the same pointer to both
// nodes.
RtStatus RiMaterialPluginLightGetData(RtMaterial *m, void *light, void **data) {
    if (!m || !light) return SH_REFUSED;
    RtGenericReference *r = findLight(m->lights, light);
    if (!r) return 2;
    if (data) *data = static_cast<RtMaterialLight *>(r->datum)->data;
    return 0;
}

// ---- Snapshots ------------------------------------------------------------------------------------

RtMaterial *RiMaterialSnapshotCreate(RtMaterial *m) {
    // The snapshot is a plain byte copy that shares the shaders, overrides and light lists of the
    // material without taking counts. The material must therefore keep them until the snapshot is
    // no longer used.
    ShMaterials *p = part();
    if (!m || !p || !p->freeList) return nullptr;
    auto *copy = static_cast<RtMaterial *>(RiFreeListAllocate(p->freeList));
    if (copy) std::memcpy((void *)copy, m, sizeof *copy);
    return copy;
}

// Returns the memory and nothing else. Handing a snapshot to RiMaterialDestroy could instead
// release shaders and lights that it never counted.
RtStatus RiMaterialSnapshotDestroy(RtMaterial *snapshot) {
    ShMaterials *p = part();
    if (snapshot && p && p->freeList) RiFreeListDeallocate(p->freeList, snapshot);
    return 0;
}

} // extern "C"

#define F(f) ((RtFunc)(f))
// Pairs function numbers with their functions and ends with a zero entry, which must stay last.
// The cast in F drops the real signature, so the compiler cannot notice a function placed at the
// wrong number.
const ShFunction shMaterialsFunctions[] = {
    {0x50001u, F(RiMaterialGetOverrideShader)},
    {0x50002u, F(RiMaterialSetOverrideShader)},
    {0x50003u, F(RiShadingGetOverrideShader)},
    {0x50004u, F(RiShadingSetOverrideShader)},
    {0x50457u, F(RiPrimitiveGetTextureSpace)},
    {0x50458u, F(RiPrimitiveSetTextureSpace)},
    {0x50459u, F(RiPrimitiveGetMaterial)},
    {0x5045Au, F(RiPrimitiveSetMaterial)},
    {0x5059Fu, F(RiMaterialSupportsPatchProps)},
    {0x505A0u, F(RiMaterialGetId)},
    {0x505A1u, F(RiMaterialSetId)},
    {0x505A2u, F(RiMaterialSpecularTransmission)},
    {0x505A3u, F(RiMaterialDiffuseReflectance)},
    {0x505A4u, F(RiMaterialGetGenericPtr)},
    {0x505A5u, F(RiMaterialSetGenericPtr)},
    {0x505A6u, F(RiMaterialSetColour)},
    {0x505A7u, F(RiMaterialGetAverageColour)},
    {0x505A8u, F(RiMaterialGetShader)},
    {0x505A9u, F(RiMaterialSetShaderByPrototype)},
    {0x505AAu, F(RiMaterialSetShader)},
    {0x505ABu, F(RiMaterialGetTextureSpace)},
    {0x505ACu, F(RiMaterialSetTextureSpace)},
    {0x505ADu, F(RiMaterialDecrementReferenceCount)},
    {0x505AEu, F(RiMaterialIncrementReferenceCount)},
    {0x505AFu, F(RiMaterialReset)},
    {0x505B0u, F(RiMaterialIsOpaque)},
    {0x505B2u, F(RiMaterialDestroy)},
    {0x505B3u, F(RiMaterialCopy)},
    {0x505B4u, F(RiMaterialCreate)},
    {0x5062Fu, F(RiMaterialPluginLightGetData)},
    {0x50630u, F(RiMaterialPluginLightSetData)},
    {0x50631u, F(RiMaterialPluginLightListGet)},
    {0x50632u, F(RiMaterialPluginLightIsAttached)},
    {0x50633u, F(RiMaterialPluginLightDetach)},
    {0x50634u, F(RiMaterialPluginLightAttach)},
    {0, nullptr},
};
#undef F

// Binds the functions by name; the null pair marks the end and must stay last.
const vmstub::Binding shMaterialsNames[] = {
    VMSTUB_BIND(RiMaterialCopy),
    VMSTUB_BIND(RiMaterialCreate),
    VMSTUB_BIND(RiMaterialDecrementReferenceCount),
    VMSTUB_BIND(RiMaterialDestroy),
    VMSTUB_BIND(RiMaterialDiffuseReflectance),
    VMSTUB_BIND(RiMaterialGetAverageColour),
    VMSTUB_BIND(RiMaterialGetGenericPtr),
    VMSTUB_BIND(RiMaterialGetId),
    VMSTUB_BIND(RiMaterialGetName),
    VMSTUB_BIND(RiMaterialGetShader),
    VMSTUB_BIND(RiMaterialGetTextureSpace),
    VMSTUB_BIND(RiMaterialIncrementReferenceCount),
    VMSTUB_BIND(RiMaterialIsOpaque),
    VMSTUB_BIND(RiMaterialPluginLightAttach),
    VMSTUB_BIND(RiMaterialPluginLightDetach),
    VMSTUB_BIND(RiMaterialPluginLightGetData),
    VMSTUB_BIND(RiMaterialPluginLightIsAttached),
    VMSTUB_BIND(RiMaterialPluginLightListGet),
    VMSTUB_BIND(RiMaterialPluginLightSetData),
    VMSTUB_BIND(RiMaterialReset),
    VMSTUB_BIND(RiMaterialSetColour),
    VMSTUB_BIND(RiMaterialSetGenericPtr),
    VMSTUB_BIND(RiMaterialSetId),
    VMSTUB_BIND(RiMaterialSetShader),
    VMSTUB_BIND(RiMaterialSetShaderByPrototype),
    VMSTUB_BIND(RiMaterialSetTextureSpace),
    VMSTUB_BIND(RiMaterialSpecularTransmission),
    VMSTUB_BIND(RiMaterialSupportsPatchProps),
    VMSTUB_BIND(RiPrimitiveGetMaterial),
    VMSTUB_BIND(RiPrimitiveGetTextureSpace),
    VMSTUB_BIND(RiPrimitiveSetMaterial),
    VMSTUB_BIND(RiPrimitiveSetTextureSpace),
    {nullptr, nullptr},
};
