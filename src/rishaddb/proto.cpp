// proto.cpp - shader prototypes: the record, the definition protocol
// (create, declarations, entries, commit), global-use marks, registration
// under the class and the release of prototypes.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risystem.h"
#include "rishaddb/shaddbint.h"

namespace {

enum {
    DIAG_BAD_CLASS = 226,
    DIAG_NO_PROTOTYPE = 227,
    DIAG_BAD_ENTRY = 228,
    DIAG_GLOBAL_NO_PROTOTYPE = 229,
    DIAG_UNKNOWN_GLOBAL = 453,
    DIAG_COMMIT_FAILED = 1251,
};

// The named shading globals in index order, and which carry the
// texture-coordinate mark. The shading core registers the same 53 names and
// adds none later; the database answers from this table so that prototypes
// can be defined whether or not the shading core is part of the build.
struct GlobalName {
    const char *name;
    bool texture;
};
const GlobalName GLOBALS[] = {
    {"prim", false},   {"poly", false},   {"alpha", false},  {"Cb", false},     {"Ci", false},
    {"Co", false},     {"dPds", true},    {"dPdt", true},    {"dPdu", false},   {"dPdv", false},
    {"ds", true},      {"dt", true},      {"du", false},     {"dv", false},     {"E", false},
    {"I", false},      {"modI", false},   {"N", false},      {"Ng", false},     {"P", false},
    {"Pw", false},     {"s", true},       {"t", true},       {"Ti", false},     {"To", false},
    {"u", false},      {"unitI", false},  {"v", false},      {"xi", false},     {"yi", false},
    {"xs", false},     {"ys", false},     {"kgauss", false}, {"kmean", false},  {"kabs", false},
    {"kmin", false},   {"kmax", false},   {"phong_power", false}, {"specular_power", false},
    {"xp", false},     {"yp", false},     {"Bi", false},     {"Bo", false},     {"xf", false},
    {"yf", false},     {"Fwidth", false}, {"Fheight", false}, {"sample_type", false},
    {"reverse", false}, {"inside_solid", false}, {"inside_shadow", false}, {"glob_kt", false},
    {"Pm", false},
};
constexpr RtNat32 GLOBAL_COUNT = sizeof GLOBALS / sizeof GLOBALS[0];
static_assert(GLOBAL_COUNT == 53);

// Native slot of an entry number, or -1.
int nativeSlot(RtNat32 entry) {
    switch (entry) {
    case 9: return SHADDB_SLOT_9;
    case 5: return SHADDB_SLOT_5;
    case 11: return SHADDB_SLOT_11;
    case 13: return SHADDB_SLOT_13;
    case 14: return SHADDB_SLOT_14;
    case 15: return SHADDB_SLOT_15;
    case 10: return SHADDB_SLOT_10;
    case 2: return SHADDB_SLOT_2;
    case 3: return SHADDB_SLOT_3;
    case 4: return SHADDB_SLOT_4;
    case 6: return SHADDB_SLOT_6;
    default: return -1;
    }
}

void badEntry(RtNat32 entry) {
    RiDiagnosticBegin(RI_NOTHING, DIAG_BAD_ENTRY, RI_MODULE_SHADDB);
    RiDiagnosticInt32((RtInt32)entry);
    RiDiagnosticEnd();
}

RtStatus noPrototype() {
    RiDiagnosticBegin(RI_NOTHING, DIAG_NO_PROTOTYPE, RI_MODULE_SHADDB);
    RiDiagnosticEnd();
    return RI_NOTHING;
}

// Where native entry `entry` (not 1) of p is kept: its slot in the entry
// table, else an accessor slot, else (entry 16) the upgrade of the version
// named by value[1]. RI_NOTHING for an entry kept nowhere (reported) or a
// missing value, else the version search's status.
RtStatus entryCell(RtShaderPrototype *p, RtNat32 entry, const RtData *value, RtFunc **cell) {
    *cell = nullptr;
    const int slot = nativeSlot(entry);
    RtNat32 accessor = 0;
    const bool isAccessor = slot < 0 && entry != 16 && RiShaderContextAccessorSlot(entry, &accessor) == 0;
    if (slot < 0 && entry != 16 && !isAccessor) {
        badEntry(entry);
        return RI_NOTHING;
    }
    if (!value) return RI_NOTHING;
    if (entry == 16) {
        RtShaderVersion *v = nullptr;
        RtStatus st = shaddbVersionFind(p, value[1].u.n32, 0, &v);
        if (st) return st;
        *cell = &v->upgrade;
    } else {
        *cell = isAccessor ? &p->accessors[accessor] : &p->entries[slot];
    }
    return 0;
}

RtShaderPrototype *prototypeOf(RtShader *shader) {
    if (shader) return shader->prototype;
    RtShaderDatabaseState *s = shaddbState();
    return s ? s->defining : nullptr;
}

// Element destroyers for the release.
RtStatus destroyOwned(void *element, RtNat32) {
    auto *d = static_cast<RtParameter *>(element);
    if ((d->tag & RI_SHADER_TAG_MASK) == RI_TAG_PARAMETER && (SHADDB_PARAM_FLAGS(d) & RI_SHADER_PARAM_OWNED))
        return RiParameterDestroy(d, 0);
    return 0;
}
RtStatus destroyOwnedRemoved(void *element, RtNat32) {
    auto *d = static_cast<RtParameter *>(element);
    const RtNat32 both = RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_REMOVED;
    if ((d->tag & RI_SHADER_TAG_MASK) == RI_TAG_PARAMETER && (SHADDB_PARAM_FLAGS(d) & both) == both)
        return RiParameterDestroy(d, 0);
    return 0;
}
RtStatus destroyAny(void *element, RtNat32) { return RiParameterDestroy(static_cast<RtParameter *>(element), 0); }

void freeLocalePair(void *datum) {
    auto *pair = static_cast<RtShaderLocalePair *>(datum);
    RiDeallocate(pair->locale);
    RiDeallocate(pair->text);
    RiDeallocate(pair);
}

// The very record registered under its class and name.
bool isRegistered(RtShaderPrototype *p) { return p && p->name && RiShaderPrototypeFind(p->shaderClass, p->name) == p; }

RtStatus destroyVersions(RtShaderPrototype *p) {
    if (!p->versions) return 0;
    RtStatus result = 0;
    RtNat32 n = 0;
    RiCollectionGetCount(p->versions, RI_INDEX_INSERTION, &n);
    for (RtNat32 i = 0; i < n; i++) {
        void *e = nullptr;
        if (RiCollectionGetElement(p->versions, RI_INDEX_INSERTION, i, &e) == 0 && e)
            result |= RiShaderVersionDestroy(p, static_cast<RtShaderVersion *>(e));
    }
    result |= RiHistoryDestroy(p->versions, nullptr);
    p->versions = nullptr;
    p->current = nullptr;
    return result;
}

} // namespace

// ---- Shading globals ----

RtInt32 shaddbGlobalFind(const char *name, RtNat32 *index, RtInt32 *textureMark) {
    if (!name) return 0;
    for (RtNat32 i = GLOBAL_COUNT; i-- > 0;) {
        if (std::strcmp(GLOBALS[i].name, name) != 0) continue;
        if (index) *index = i;
        if (textureMark) *textureMark = GLOBALS[i].texture ? 1 : 0;
        return 1;
    }
    return 0;
}

RtNat32 shaddbGlobalCount(void) {
    RtNat32 n = RiShadingGlobalCount();
    return n < GLOBAL_COUNT ? n : GLOBAL_COUNT;
}

// ---- Helpers shared with the other files ----

RtInt32 shaddbPrototypeIsComplete(const RtShaderPrototype *p) {
    return p && (p->tag & RI_SHADER_TAG_MASK) == RI_SHADER_TAG ? 1 : 0;
}

RtStatus shaddbVersionFind(RtShaderPrototype *p, RtVersion version, RtInt32 mode, RtShaderVersion **out) {
    if (out) *out = nullptr;
    if (!p || !p->versions) return RI_NOTHING;
    RtParameter *found = nullptr;
    RtStatus st = RiHistoryGetElementAtVersion(p->versions, version, mode, &found);
    if (st == 0 && !found) st = RI_ERR_BAD_ARG;
    if (st == 0 && out) *out = reinterpret_cast<RtShaderVersion *>(found);
    return st;
}

RtStatus shaddbPrototypeSetEntry(RtShaderPrototype *p, RtNat32 entry, const RtData *data) {
    if (!p) return noPrototype();
    if (entry == 1) return 0;
    RtFunc *cell = nullptr;
    RtStatus st = entryCell(p, entry, data, &cell);
    if (st) return st;
    *cell = data->u.func;
    if (entry == 2) p->active[0] = data->u.func;
    if (entry == 3) p->active[1] = data->u.func;
    return 0;
}

RtStatus shaddbPrototypeGetEntry(RtShaderPrototype *p, RtNat32 entry, RtData *out) {
    if (!p) return noPrototype();
    if (entry == 1) return 0;
    RtFunc *cell = nullptr;
    RtStatus st = entryCell(p, entry, out, &cell);
    if (st) return st;
    out[0].type = RI_TYPE_FUNC;
    out[0].u.func = *cell;
    return 0;
}

RtStatus shaddbPrototypeDefine(RtShaderClass code, RtHistory *versions, RtCollection *parameters,
                               RtCollection *histories, RtCollection *uniforms) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    if (!shaddbClassIsKnown(code)) {
        s->defining = nullptr;
        RiDiagnosticBegin(RI_NOTHING, DIAG_BAD_CLASS, RI_MODULE_SHADDB);
        RiDiagnosticInt32((RtInt32)code);
        RiDiagnosticEnd();
        return RI_NOTHING;
    }
    if (!versions) return 0;
    RtShaderPrototype *p = RiShaderPrototypeCreateInstance();
    if (!p) {
        // No prototype to define: the commit that follows must not take the
        // one defined before for this one. What was given stays the
        // definer's (no prototype took it).
        s->defining = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    s->defining = p;
    p->shaderClass = code;
    p->parameters = parameters;
    p->histories = histories;
    p->uniforms = uniforms;
    p->versionHistory = versions;
    return RiShaderPrototypeCreateInterfaces(p);
}

RtStatus shaddbPrototypeRelease(RtShaderPrototype *p, RtCollectionElementDestroy destroyParameter) {
    if (!p) return RI_NOTHING;
    if (p->referenceCount > 1) {
        p->referenceCount--;
        return 0;
    }
    p->referenceCount = 0;
    RtShaderDatabaseState *s = shaddbState();
    if (s && s->defining == p) s->defining = nullptr;
    RtStatus result = shaddbEntryCodeDestroyAll(p);
    RiDeallocate(p->globalUse);
    p->globalUse = nullptr;
    if (p->localeNames) RiGenericReferenceDestroy(p->localeNames, freeLocalePair);
    p->localeNames = nullptr;
    // Removed definitions live on in their histories only, whose destroy
    // frees them: the interfaces take them out of the parameter set, and a
    // build that failed before that leaves them there, so they leave it
    // here first.
    if (p->histories && p->parameters) {
        const RtNat32 both = RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_REMOVED;
        for (RtNat32 i = shaddbCollectionCount(p->parameters, RI_INDEX_INSERTION); i-- > 0;) {
            auto *d = static_cast<RtParameter *>(shaddbCollectionElement(p->parameters, RI_INDEX_INSERTION, i));
            if (d && (d->tag & RI_SHADER_TAG_MASK) == RI_TAG_PARAMETER && (SHADDB_PARAM_FLAGS(d) & both) == both)
                RiCollectionRemoveElement(p->parameters, d);
        }
    }
    if (p->histories) result |= RiCollectionDestroy(p->histories, destroyOwnedRemoved);
    p->histories = nullptr;
    // What reading an archive made for the prototype goes before its
    // parameter set, which that release still looks into.
    shaddbArchiveForget(p);
    result |= destroyVersions(p);
    if (p->parameters) result |= RiCollectionDestroy(p->parameters, destroyParameter ? destroyParameter : destroyOwned);
    p->parameters = nullptr;
    if (p->uniforms) result |= RiCollectionDestroy(p->uniforms, destroyAny);
    p->uniforms = nullptr;
    if (p->versionHistory) result |= RiHistoryDestroy(p->versionHistory, nullptr);
    p->versionHistory = nullptr;
    result |= shaddbReleaseElements(p->archiveElements);
    p->archiveElements = nullptr;
    p->tag = 0;
    if (s && s->prototypes) result |= RiFreeListDeallocate(s->prototypes, p);
    return result;
}

extern "C" {

RtShaderPrototype *RiShaderPrototypeCreateInstance(void) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !s->prototypes) return nullptr;
    auto *p = static_cast<RtShaderPrototype *>(RiFreeListAllocate(s->prototypes));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof *p);
    p->tag = RI_SHADER_TAG;
    p->referenceCount = 1;
    p->globalCount = shaddbGlobalCount();
    if (p->globalCount) {
        p->globalUse = static_cast<RtNat8 *>(RiAllocate(p->globalCount));
        if (p->globalUse) std::memset(p->globalUse, 0, p->globalCount);
    }
    return p;
}

RtStatus RiShaderPrototypeDestroyInstance(RtShaderPrototype *prototype) {
    return shaddbPrototypeRelease(prototype, nullptr);
}

RtStatus RiShaderPrototypeCreate(RtShaderClass code, RtHistory *versions, RtCollection *parameters,
                                 RtCollection *histories, RtCollection *uniforms) {
    return shaddbPrototypeDefine(code, versions, parameters, histories, uniforms);
}

RtShaderPrototype *RiShaderPrototypeGetCurrent(void) {
    RtShaderDatabaseState *s = shaddbState();
    return s ? s->defining : nullptr;
}

RtStatus RiShaderSetEntry(RtNat32 entry, const RtData *data) {
    return shaddbPrototypeSetEntry(prototypeOf(nullptr), entry, data);
}

RtStatus RiShaderGetEntry(RtShader *shader, RtNat32 entry, RtData *out) {
    return shaddbPrototypeGetEntry(prototypeOf(shader), entry, out);
}

RtInt32 RiShaderGetGlobalUse(RtShader *shader, const char *name) {
    RtShaderPrototype *p = prototypeOf(shader);
    if (!p) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_GLOBAL_NO_PROTOTYPE, RI_MODULE_SHADDB);
        RiDiagnosticEnd();
        return 0;
    }
    RtNat32 index = 0;
    if (shaddbGlobalFind(name, &index, nullptr) && index < p->globalCount)
        return p->globalUse && p->globalUse[index] == 1 ? 1 : 0;
    if (name && std::strcmp(name, "raytrace") == 0) return p->usesRayTracing ? 1 : 0;
    RiDiagnosticBegin(RI_NOTHING, DIAG_UNKNOWN_GLOBAL, RI_MODULE_SHADDB);
    RiDiagnosticString(name);
    RiDiagnosticEnd();
    return 0;
}

RtStatus RiShaderSetGlobalUse(RtShader *shader, const char *name) {
    RtShaderPrototype *p = prototypeOf(shader);
    if (!p) {
        RiDiagnosticBegin(RI_NOTHING, DIAG_GLOBAL_NO_PROTOTYPE, RI_MODULE_SHADDB);
        RiDiagnosticEnd();
        return RI_NOTHING;
    }
    RtNat32 index = 0;
    RtInt32 texture = 0;
    if (shaddbGlobalFind(name, &index, &texture) && index < p->globalCount) {
        if (p->globalUse) p->globalUse[index] = 1;
        if (texture) p->needsTextureSpace = 1;
        return 0;
    }
    if (name && std::strcmp(name, "raytrace") == 0) {
        p->usesRayTracing = 1;
        return 0;
    }
    RiDiagnosticBegin(RI_NOTHING, DIAG_UNKNOWN_GLOBAL, RI_MODULE_SHADDB);
    RiDiagnosticString(name);
    RiDiagnosticEnd();
    return RI_NOTHING;
}

RtStatus RiShaderUseGlobal(const char *name) { return RiShaderSetGlobalUse(nullptr, name); }

// A prototype is registered once: the class tear-down releases each member
// once, so a second registration of the same record is refused.
RtStatus RiShaderPrototypeRegister(RtShaderPrototype *prototype) {
    if (!prototype || isRegistered(prototype)) return RI_NOTHING;
    RtShaderClassEntry *e = RiShaderClassFind(prototype->shaderClass);
    if (!e) return RI_NOTHING;
    return RiShaderClassAddPrototype(e, prototype);
}

RtStatus RiShaderPrototypeUnregister(RtShaderPrototype *prototype) {
    if (!prototype) return RI_NOTHING;
    RtShaderClassEntry *e = RiShaderClassFind(prototype->shaderClass);
    if (!e) return RI_NOTHING;
    return RiShaderClassRemovePrototype(e, prototype);
}

RtStatus RiShaderPrototypeCommit(RtStatus status) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    RtShaderPrototype *p = s->defining;
    // The prototype being defined may be one committed before (a create
    // without a version history leaves it current): it is registered once
    // only, and a failing commit leaves it to the registration that holds it.
    const bool registered = isRegistered(p);
    if (status == 0 && registered) return 0;
    if (status == 0) {
        status = RiShaderPrototypeRegister(p);
        if (status == 0) return 0;
    }
    const char *className = p ? shaddbClassName(p->shaderClass) : nullptr;
    RiDiagnosticBegin(status, DIAG_COMMIT_FAILED, RI_MODULE_SHADDB);
    RiDiagnosticString(p && p->name ? p->name : "???");
    RiDiagnosticString(className ? className : "???");
    RiDiagnosticEnd();
    if (p) {
        s->defining = nullptr;
        // The data dictionary's prototype stays current after it is filled,
        // so a definition that fails before it makes its own prototype
        // commits that one: it stays the dictionary's (which releases it
        // with every definition it holds).
        const bool dictionary = s->dictionary && s->dictionary->prototype == p;
        if (!registered && !dictionary) shaddbPrototypeRelease(p, nullptr);
    }
    return status;
}

RtInt32 RiShaderNeedsTextureSpace(RtShader *shader) {
    return shader && shader->prototype ? (RtInt32)shader->prototype->needsTextureSpace : 0;
}

RtInt32 RiShaderUsesRayTracing(RtShader *shader) {
    return shader && shader->prototype ? (RtInt32)shader->prototype->usesRayTracing : 0;
}

} // extern "C"
