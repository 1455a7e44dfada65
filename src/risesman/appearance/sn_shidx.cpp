// Shader access by table index: the shader table's ids turned into kernel
// shader operations. Lists the shaders of a class, makes shaders from an
// index, sets and reads arguments by index with the conversions between the
// kernel's values and the table's enumeration entries (open values as text,
// bit fields as lists of value ids, scale arguments through the session
// manager's scale factors, file names through the application file search),
// enquires entries, lists allowed enumeration values, maps between indices
// and texts, and copies and destroys shaders whose light arguments own data.

#include "risesman/appearance/smshidx.h"

#include <math.h>
#include <string.h>

#include <string>

#include "quarn/riitface.h"
#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "risesman/core/smfiles.h"
#include "risesman/core/smint.h"
#include "risesman/core/smstr.h"
#include "quarn/rishclas.h"

// Services reached through weak references: absent, the interface class of
// a shader is read from its predefined "interface class" argument, and
// sky-type records are neither copied nor freed here.
extern "C" {
typedef struct RtSkyType RtSkyType;
}

namespace {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;
constexpr RtStatus NO_MEMORY = RI_ERR_NO_MEMORY;
constexpr RtStatus NOTHING = RI_SEVERITY_INFO; // a set that changes nothing
constexpr RtStatus SETUP_FAILED = 2;
constexpr RtNat32 INTERFACE_CLASS = 0x8C0001u;
constexpr RtNat32 LIGHT_CLASS = 0x50008u;
constexpr RtNat32 UNSCALED_CLASS_ID = 8; // shaders under this class entry are never scaled
constexpr RtNat32 SHADER_SUN = 989;
constexpr RtNat32 SHADER_GONIOMETRIC = 587;
constexpr RtNat32 SHADER_OWN_FILE_KIND = 1465;
constexpr RtNat32 SHADER_ALWAYS_RESOLVE_A = 1514;
constexpr RtNat32 SHADER_ALWAYS_RESOLVE_B = 1529;
constexpr RtNat32 FILE_KIND_IMAGE = 0x40000u;
constexpr RtNat32 FILE_KIND_PHOTOMETRIC = 0x80000u;
constexpr RtNat32 FILE_KIND_OWN = 0x100000u;
constexpr RtNat32 SEARCH_LISTS = 0x10001u;
constexpr RtNat32 SEARCH_ASK = 0x11A01u;
constexpr RtNat32 LOW_ENUM = 0x05u;
constexpr RtNat32 LOW_BITFIELD = 0x27u;
constexpr RtNat32 LOW_FILE = 0x8Au;
constexpr RtNat32 RANGE_LIMITS = 0x9B0005u;
constexpr RtNat32 RANGE_LIMITS_SECOND = 0x9B000Au;
constexpr RtDouble SMALL = 0.00001;

ShaderTable *table() { return smState ? &smState->shaderTable : nullptr; }
const RtGStringFunctions *S() { return RiGStringCurrent(); }

RtNat32 low(const ShaderTableEntry *e) { return e->kind & 0xFFu; }
bool isArgument(const ShaderTableEntry *e) { return e && (e->kind & SHT_KIND_ARG) != 0; }
bool isShaderValued(const ShaderTableEntry *e) { return low(e) >= 0x95u && low(e) <= 0xA1u; }
bool isInterfaceValued(const ShaderTableEntry *e) { return low(e) >= 0xB3u && low(e) <= 0xBCu; }
bool enabled(const ShaderTableEntry *e) { return e && !(e->flags & SHT_FLAG_DISABLED); }

void disable(ShaderTableEntry *e) { e->flags |= SHT_FLAG_INVALID | SHT_FLAG_DISABLED; }

// The class entry above a shader entry, or null.
ShaderTableEntry *classOf(const ShaderTableEntry *shaderEntry) {
    return shaderEntry ? RiShaderTableGetEntry(shaderEntry->parent, SHT_KIND_CLASS) : nullptr;
}

// The enumeration definition named by an argument's table value (or the
// definition above the entry it names).
ShaderTableEntry *definitionOf(const ShaderTableEntry *argument) {
    ShaderTableEntry *named = RiShaderTableGetEntry(argument->value.u.n32 & 0xFFFFu, 0);
    if (!named) return nullptr;
    if (named->kind == SHT_KIND_ENUM_DEF) return named;
    return RiShaderTableGetEntry(named->parent, SHT_KIND_ENUM_DEF);
}

RtDouble scaleFactor(RtNat32 options) {
    if (!smState) return 1.0;
    return smState->application.scaleFactors[(options & SHX_OPT_SECOND_SCALE) ? 1 : 0];
}

// Whether a scale argument's values go through the scale factor.
bool scaled(const ShaderTableEntry *argument, RtNat32 options) {
    if (!(argument->flags & SHT_FLAG_SCALE) || (options & SHX_OPT_NO_SCALE)) return false;
    const ShaderTableEntry *shaderEntry = RiShaderTableGetEntry(argument->parent, 0);
    return !(shaderEntry && shaderEntry->parent == UNSCALED_CLASS_ID);
}

RtNat32 fileKindOf(RtNat32 shaderId) {
    if (shaderId == SHADER_GONIOMETRIC) return FILE_KIND_PHOTOMETRIC;
    if (shaderId == SHADER_OWN_FILE_KIND) return FILE_KIND_OWN;
    return FILE_KIND_IMAGE;
}

// A shader entry of class 0x8C0001 caches its interface class once.
void cacheInterfaceClass(ShaderTableEntry *shaderEntry, RtNat32 classCode, RtShader *shader) {
    if (classCode == INTERFACE_CLASS && shaderEntry->word == 0 && shader)
        shaderEntry->word = RiInterfaceGetClass(shader);
}

// Whether a value's kernel type suits an argument kind.
bool typeSuits(const ShaderTableEntry *argument, RtType have) {
    const RtType want = RiShaderTableArgKindType(argument->kind);
    return have == want || (argument->kind == 0x13Au && have == RI_TYPE_GENERICPTR) ||
           (argument->kind == 0x10Bu && have == RI_TYPE_SCREENBUFFER);
}

void reportArgument(const ShaderTableEntry *shaderEntry, const ShaderTableEntry *argument, const char *what) {
    RiShaderTableReport(3, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shaderEntry->name, (unsigned)argument->id,
                        argument->name, what);
}

// The shader's class code and prototype name.
bool shaderIdentity(RtShader *shader, RtNat32 *classCode, const char **name) {
    *classCode = RiSesmanShaderGetClass(nullptr, shader, nullptr);
    *name = (const char *)RiSesmanShaderGetType(nullptr, shader);
    return *classCode != 0 && *name != nullptr;
}

// The enabled shader entry of a shader (by class and prototype name).
ShaderTableEntry *shaderEntryOf(RtShader *shader) {
    if (!shader) return nullptr;
    RtNat32 classCode = 0;
    const char *name = nullptr;
    if (!shaderIdentity(shader, &classCode, &name)) return nullptr;
    ShaderTableEntry *c = RiShaderTableFindClass(classCode);
    for (ShaderTableEntry *s = RiShaderTableFirstChild(c, SHT_KIND_SHADER); s;
         s = RiShaderTableNextSibling(s, SHT_KIND_SHADER))
        if (s->name && strcmp(s->name, name) == 0) return s;
    return nullptr;
}

// Runs a pending set-up of a shader entry; a failing set-up marks the entry
// invalid and disabled.
bool completeSetUp(ShaderTableEntry *shaderEntry, RtNat32 classCode, RtShader *shader) {
    if (!(shaderEntry->flags & SHT_FLAG_SETUP)) return true;
    if (RiShaderTableShaderSetUp(shaderEntry, shader ? 0 : classCode, shader) == RI_OK) return true;
    disable(shaderEntry);
    return false;
}

RtData nat32(RtType type, RtNat32 word) {
    RtData d{};
    d.type = type;
    d.u.n32 = word;
    return d;
}

RtData pointer(RtType type, const void *p) {
    RtData d{};
    d.type = type;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// Multiplies (or divides) a number or the components of a point.
void scaleValue(RtData *value, RtDouble factor, bool divide) {
    if (divide) {
        if (factor == 0.0) return;
        factor = 1.0 / factor;
    }
    RiShaderTableScaleValue(value, factor);
}

// ---- Table form of enumerations and bit fields -----------------------------------------

// The id of the open value of the name among the values the set-up linked
// under the argument; 0 when none.
RtNat32 openValueNamed(ShaderTableEntry *argument, const char *name) {
    if (!name) return 0;
    for (ShaderTableEntry *v = RiShaderTableFirstChild(argument, 0); v; v = RiShaderTableNextSibling(v, 0))
        if (v->kind == SHT_KIND_OPEN_VALUE && v->name && strcmp(v->name, name) == 0) return v->id;
    return 0;
}

RtNat32 valueEntryOf(ShaderTableEntry *argument, RtNat32 value) {
    for (ShaderTableEntry *v = RiShaderTableFirstChild(argument, 0); v; v = RiShaderTableNextSibling(v, 0))
        if (v->kind == SHT_KIND_ENUM_VALUE && v->word == value) return v->id;
    return 0;
}

bool isIdList(RtType type) {
    return type == RI_TYPE_NAT16_ARRAY || type == RI_TYPE_INT16_ARRAY || type == RI_TYPE_NAT32_ARRAY ||
           type == RI_TYPE_INT32_ARRAY || type == RI_TYPE_ENUM_ARRAY;
}

// The id at position i of a list of value ids given for a bit field.
bool idListItem(const RtData *value, RtNat32 i, RtNat32 *id) {
    if (value->type == RI_TYPE_NAT16_ARRAY || value->type == RI_TYPE_INT16_ARRAY) {
        *id = ((const RtNat16 *)value->u.arr.data)[i];
        return true;
    }
    if (value->type == RI_TYPE_NAT32_ARRAY || value->type == RI_TYPE_INT32_ARRAY ||
        value->type == RI_TYPE_ENUM_ARRAY) {
        *id = ((const RtNat32 *)value->u.arr.data)[i] & 0xFFFFu;
        return true;
    }
    return false;
}

// Integer value types that may carry a value-entry id.
bool carriesId(RtType type) {
    switch (type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_INT16:
    case RI_TYPE_NAT16:
    case RI_TYPE_NAT8:
    case RI_TYPE_BITFIELD: return true;
    default: return false;
    }
}

// ---- Range constraints of scale arguments -----------------------------------------------

// The limits of a range constraint divided by the factor, in the table's
// scratch array; false when the constraint is not a range of floats or doubles.
RtStatus scaledLimits(RtShader *shader, const char *name, RtNat32 query, RtDouble factor, RtData *out, bool *done) {
    *done = false;
    RtShaderClass code = 0;
    const char *protoName = nullptr;
    RtNat32 n = 0;
    const char *const *names = nullptr;
    if (RiShaderEnquire(shader, &code, &protoName, &n, &names) != RI_OK || !protoName) return RI_OK;
    RtShaderPrototype *prototype = RiShaderPrototypeFindFromName(code, protoName);
    RtParameter *parameter = prototype ? RiShaderArgFindFromName(prototype, name) : nullptr;
    if (!parameter) return RI_OK;
    RtData constraint{};
    if (RiParameterEnquire(parameter, query == RANGE_LIMITS ? 4 : 3, &constraint) != RI_OK) return RI_OK;
    auto *c = (RtParamConstraint *)constraint.u.ptr;
    if (!c || !c->kind || c->kind->kind != RI_CONSTRAINT_RANGE) return RI_OK;
    RtData count{}, base{}, limits{}, marks{};
    if (RiParamConstraintEnquire(c, 6, &count) != RI_OK || RiParamConstraintEnquire(c, 8, &base) != RI_OK ||
        RiParamConstraintEnquire(c, 7, &limits) != RI_OK || !limits.u.ptr)
        return RI_OK;
    if (base.u.n32 != RI_TYPE_FLOAT && base.u.n32 != RI_TYPE_DOUBLE) return RI_OK;
    if (RiParamConstraintEnquire(c, 9, &marks) != RI_OK) marks.u.ptr = nullptr;
    ShaderTable *t = table();
    const RtNat32 values = count.u.n32 * 2;
    const RtNat32 bytes = values * (RtNat32)sizeof(RtDouble);
    if (bytes > t->scratchBytes) {
        auto *grown = (RtDouble *)RiReallocate(t->scratch, bytes);
        if (!grown) return NO_MEMORY;
        t->scratch = grown;
        t->scratchBytes = bytes;
    }
    const auto *from = (const RtDouble *)limits.u.ptr;
    const auto *mark = (const RtBoolean *)marks.u.ptr;
    for (RtNat32 i = 0; i < values; ++i) {
        RtDouble v = from[i];
        const bool marked = !mark || mark[i] != 0;
        const bool big = base.u.n32 == RI_TYPE_DOUBLE || fabs(v) >= SMALL;
        if (marked && big && factor != 0.0) v /= factor;
        t->scratch[i] = v;
    }
    *out = pointer(RI_TYPE_GENERICPTR, t->scratch);
    *done = true;
    return RI_OK;
}

// ---- Light shaders that own data ----------------------------------------------------------

void *pointerArg(RtShader *shader, const char *name) {
    RtData v{};
    if (RiShaderGetArg(shader, name, &v) != RI_OK) return nullptr;
    return v.u.ptr;
}

bool wordArgIsZero(RtShader *shader, const char *name) {
    RtData v{};
    if (RiShaderGetArg(shader, name, &v) != RI_OK) return false;
    return v.u.n32 == 0;
}

RtStatus setPointerArg(RtShader *shader, const char *name, void *p) {
    RtData v = pointer(RI_TYPE_GENERICPTR, p);
    return RiShaderSetArg(shader, name, &v);
}

void freeSunObject(void *p, bool isTime) {
    if (!p) return;
    RiSkyTypeDestroy((RtSkyType *)p);
}

// Whether the caller holds the shader's only reference (so that releasing
// it frees the shader). The count is read by taking a reference and giving
// it straight back.
bool isLastReference(RtShader *shader) {
    const RtNat32 count = RiShaderIncrementReferenceCount(shader);
    RiShaderDecrementReferenceCount(shader);
    return count <= 2;
}

// Gives the destination its own copies of the data objects the source's
// light arguments own.
RtStatus copyOwnedData(RtShader *destination, RtShader *source, const char *protoName) {
    RtStatus status = RI_OK;
    if (strcmp(protoName, "sun") == 0) {
        auto *time = RiTimeDateCopy((const RtTimeDate *)pointerArg(source, "time"));
        RtStatus s = setPointerArg(destination, "time", time);
        if (RI_STATUS_FAILED(s)) freeSunObject(time, true);
        status |= s;
        void *sky = pointerArg(source, "sky type");
        void *skyCopy = sky ? RiSkyTypeCopy((RtSkyType *)sky) : nullptr;
        s = setPointerArg(destination, "sky type", skyCopy);
        if (RI_STATUS_FAILED(s)) freeSunObject(skyCopy, false);
        status |= s;
    } else if (strcmp(protoName, "goniometric") == 0) {
        ShaderTable *t = table();
        void *data = pointerArg(destination, "data");
        if (data && wordArgIsZero(destination, "free") && t && t->photometricDuplicate) {
            void *copy = ((void *(*)(void *))t->photometricDuplicate)(data);
            RtStatus s = setPointerArg(destination, "data", copy);
            if (RI_STATUS_FAILED(s) && copy && t->photometricFree) ((RtStatus(*)(void *))t->photometricFree)(copy);
            status |= s;
        }
    }
    return status;
}

// ---- Path look-up --------------------------------------------------------------------------

// The first entry of a list (top-level or children) with the name.
ShaderTableEntry *findInList(ShaderTableEntry *first, const char *name, bool enabledOnly) {
    ShaderTable *t = table();
    RtNat32 steps = t ? t->size : 0;
    for (ShaderTableEntry *e = first; e && steps--; e = RiShaderTableGetEntry(e->next, 0))
        if ((!enabledOnly || enabled(e)) && e->name && strcmp(e->name, name) == 0) return e;
    return nullptr;
}

ShaderTableEntry *firstEnabledChild(ShaderTableEntry *e) { return RiShaderTableFirstChild(e, 0); }

// Follows a path of names from a top-level list; the id of the last entry
// found, 0 when a name is missing.
RtNat32 followPath(RtNat16 head, const char *const *names, RtNat32 count) {
    ShaderTableEntry *found = nullptr;
    for (RtNat32 i = 0; i < count; ++i) {
        if (!names[i] || !names[i][0]) break;
        ShaderTableEntry *e = i == 0 ? findInList(RiShaderTableGetEntry(head, 0), names[i], false)
                                     : findInList(firstEnabledChild(found), names[i], true);
        if (!e) return 0;
        found = e;
    }
    return found ? found->id : 0;
}

} // namespace

extern "C" {

// ---- Set-up ------------------------------------------------------------------------------

RtStatus RiShaderTableShaderSetUp(ShaderTableEntry *entry, RtNat32 shaderClass, RtShader *shader) {
    if (!entry || entry->kind != SHT_KIND_SHADER) return BAD;
    entry->flags &= ~SHT_FLAG_SETUP;
    RtShader *temporary = nullptr;
    RtNat32 classCode = shaderClass;
    if (shaderClass) {
        if (!entry->name || !RiShaderPrototypeExists(shaderClass, entry->name)) return SETUP_FAILED;
        temporary = RiShaderCreate(shaderClass, entry->name);
        if (!temporary) return SETUP_FAILED;
        shader = temporary;
    } else if (!shader) {
        return SETUP_FAILED;
    } else {
        classCode = RiSesmanShaderGetClass(nullptr, shader, nullptr);
    }
    cacheInterfaceClass(entry, classCode, shader);
    RiShaderTableCheckArgs(entry, shader, 0);
    ShaderTable *t = table();
    RtNat32 steps = t ? t->size : 0;
    for (ShaderTableEntry *a = RiShaderTableGetEntry(entry->firstChild, 0); a && steps--;
         a = RiShaderTableGetEntry(a->next, 0)) {
        if (!isArgument(a) || !enabled(a)) continue;
        if (low(a) == LOW_ENUM || low(a) == LOW_BITFIELD) {
            ShaderTableEntry *definition = definitionOf(a);
            if (definition) {
                a->firstChild = definition->firstChild;
            } else {
                reportArgument(entry, a, low(a) == LOW_ENUM ? "Enum-value is invalid" : "Bitfield-value is invalid");
                a->flags |= SHT_FLAG_DISABLED;
            }
        } else if (low(a) != LOW_FILE) {
            RtData value{};
            const RtNat32 raw = SHX_OPT_NO_ENUM | SHX_OPT_NO_BITFIELD | SHX_OPT_NO_SCALE | SHX_OPT_FS_NAMES;
            if (RI_STATUS_FAILED(RiShaderQueryArgByIndexBody(shader, a->id, SHX_QUERY_VALUE, &value, raw))) {
                disable(a);
            } else if (!typeSuits(a, value.type)) {
                reportArgument(entry, a, "Type mis-match");
                a->flags |= SHT_FLAG_DISABLED;
            }
        }
    }
    if (temporary) RiShaderDestroy(temporary);
    return RI_OK;
}

// ---- Class listing and shaders from an index -------------------------------------------------

RtStatus RiShaderClassGetIndicesBody(RtNat32 shaderClass, RtNat32 interfaceClass, RtNat32 *flags, RtNat32 *count,
                                     RtNat16 **indices) {
    if (count) *count = 0;
    if (indices) *indices = nullptr;
    ShaderTable *t = table();
    ShaderTableEntry *c = t ? RiShaderTableFindClass(shaderClass) : nullptr;
    if (!c) return RI_OK;
    const bool first = (c->flags & SHT_FLAG_SETUP) != 0;
    RtNat32 n = 0;
    for (ShaderTableEntry *s = RiShaderTableFirstChild(c, SHT_KIND_SHADER); s;
         s = RiShaderTableNextSibling(s, SHT_KIND_SHADER)) {
        bool listed = true;
        if (first) {
            RtShader *temporary = s->name && RiShaderPrototypeExists(shaderClass, s->name)
                                      ? RiShaderCreate(shaderClass, s->name)
                                      : nullptr;
            if (!temporary) {
                disable(s);
                continue;
            }
            cacheInterfaceClass(s, shaderClass, temporary);
            RiShaderDestroy(temporary);
        }
        if (shaderClass == INTERFACE_CLASS && interfaceClass) listed = s->word == interfaceClass;
        if (listed && n < SHX_MAX_LIST) t->classList[n++] = s->id;
    }
    if (first) c->flags &= ~SHT_FLAG_SETUP;
    if (flags) *flags = c->flags;
    if (count) *count = n;
    if (indices) *indices = t->classList;
    return RI_OK;
}

RtShader *RiShaderCreateByIndexBody(RtNat32 shaderClass, RtNat32 index) {
    ShaderTableEntry *e = RiShaderTableGetEntry(index, SHT_KIND_SHADER);
    if (!e || !e->name) return nullptr;
    if (!shaderClass) {
        ShaderTableEntry *c = classOf(e);
        if (!c) return nullptr;
        shaderClass = c->word;
    }
    return RiShaderCreate(shaderClass, e->name);
}

RtNat32 RiShaderGetIndexBody(RtShader *shader) {
    ShaderTableEntry *e = shaderEntryOf(shader);
    return e ? e->id : 0;
}

RtStatus RiShaderTableShaderReplaceByIndex(RtShader *shader, RtNat32 index, RtInt32 checkClass) {
    ShaderTableEntry *e = RiShaderTableGetEntry(index, SHT_KIND_SHADER);
    if (!shader || !e || !e->name) return BAD;
    if (checkClass) {
        ShaderTableEntry *c = classOf(e);
        if (!c || c->word != RiSesmanShaderGetClass(nullptr, shader, nullptr)) return BAD;
    }
    return RiShaderReplace(shader, e->name);
}

// ---- Arguments by index --------------------------------------------------------------------

RtStatus RiShaderTableScaleValue(RtData *value, RtDouble factor) {
    if (!value) return BAD;
    switch (value->type) {
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: value->u.d *= factor; break;
    case RI_TYPE_POINT:
    case RI_TYPE_DOUBLEPOINT:
        for (int i = 0; i < 3; ++i) value->u.dv[i] *= factor;
        break;
    default: break;
    }
    return RI_OK;
}

RtStatus RiShaderTableResolveFile(RtShader *shader, const char *argName, RtData *value, RtInt32 mode,
                                  RtNat32 fileKind) {
    if (!shader || !argName || !value) return BAD;
    ShaderTable *t = table();
    const void *name = value->type == RI_TYPE_STRING ? value->u.ptr : nullptr;
    if (name && mode == 3) {
        // The kernel's text, carried over into the current encoding.
        const void *converted = RiGStringConvert(name, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        if (!converted) return BAD;
        RtInt32 bytes = 0;
        S()->length(converted, &bytes);
        if ((RtNat32)bytes + 4 > sizeof t->fileText) return BAD;
        memset(t->fileText, 0, sizeof t->fileText);
        memcpy(t->fileText, converted, (size_t)bytes);
        name = t->fileText;
    }
    if (name && S()->isEmpty(name)) return RI_OK;
    void *found = nullptr;
    RtNat32 result = 0;
    RtStatus status = 2;
    if (name) status = RiApplicationFileOpen(name, fileKind | SEARCH_LISTS, &found, nullptr, &result);
    if (RI_STATUS_FAILED(status) || !found)
        status = RiApplicationFileOpen(name, fileKind | SEARCH_ASK, &found, nullptr, &result);
    if (RI_STATUS_FAILED(status) || !found) {
        if (!name) {
            RtData empty = pointer(RI_TYPE_STRING, "");
            RiShaderSetArg(shader, argName, &empty);
        }
        return BAD;
    }
    if ((result & RI_APPFILE_FOUND) && !(result & RI_APPFILE_FOUND_PREDEFINED)) {
        const char *kernelText = (const char *)RiGStringConvert(found, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
        RtData path = pointer(RI_TYPE_STRING, kernelText ? kernelText : "");
        RiShaderSetArg(shader, argName, &path);
        if (mode == 4) {
            *value = pointer(RI_TYPE_STRING, found);
        } else {
            RtData back{};
            if (RiShaderGetArg(shader, argName, &back) == RI_OK) *value = back;
        }
    }
    return status;
}

RtStatus RiShaderSetArgByIndexBody(RtShader *shader, RtNat32 index, RtData *value, RtNat32 options) {
    ShaderTableEntry *a = RiShaderTableGetEntry(index, SHT_KIND_ARG);
    if (!shader || !a || !a->name || !value) return BAD;
    RtData current{};
    RtStatus status = RiShaderGetArg(shader, a->name, &current);
    if (RI_STATUS_FAILED(status)) return status;
    RtData v = *value;
    const RtNat32 kind = low(a);
    // Resolving a file name may set the argument already, which frees the
    // text read above: the comparison takes a copy made before.
    std::string before;
    if (kind == LOW_FILE) {
        if (v.type != RI_TYPE_STRING) return BAD;
        if (current.type == RI_TYPE_STRING) {
            if (current.u.str) before = current.u.str;
            current.u.str = const_cast<char *>(before.c_str());
        }
        const ShaderTableEntry *shaderEntry = RiShaderTableGetEntry(a->parent, 0);
        const RtInt32 mode = (options & SHX_OPT_FS_NAMES) ? 3 : 4;
        status = RiShaderTableResolveFile(shader, a->name, &v, mode, fileKindOf(shaderEntry ? shaderEntry->id : 0));
        if (RI_STATUS_FAILED(status)) return status;
        if (!(options & SHX_OPT_FS_NAMES) && v.u.ptr && !S()->isEmpty(v.u.ptr)) {
            const void *converted = RiGStringConvert(v.u.ptr, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
            if (!converted) return BAD;
            v.u.ptr = const_cast<void *>(converted);
        }
    } else if (kind == LOW_ENUM && !(options & SHX_OPT_NO_ENUM)) {
        // A value that is a text already is the kernel's value itself.
        ShaderTableEntry *named = carriesId(v.type) ? RiShaderTableGetEntry(v.u.n32 & 0xFFFFu, 0) : nullptr;
        if (named && named->kind == SHT_KIND_OPEN_VALUE) v = pointer(RI_TYPE_STRING, named->name);
        else if (named && named->kind == SHT_KIND_ENUM_VALUE) v = nat32(RI_TYPE_ENUM, named->word);
    } else if (kind == LOW_BITFIELD && !(options & SHX_OPT_NO_BITFIELD)) {
        if (v.type != RI_TYPE_BITFIELD) {
            RtNat32 bits = 0, id = 0;
            // A Null value is an empty list; anything else must be a list of ids.
            if (v.type != RI_TYPE_NULL && !isIdList(v.type)) return BAD;
            for (RtNat32 i = 0; v.type != RI_TYPE_NULL && i < v.u.arr.count; ++i) {
                if (!v.u.arr.data || !idListItem(&v, i, &id)) return BAD;
                ShaderTableEntry *e = RiShaderTableGetEntry(id, SHT_KIND_ENUM_VALUE);
                if (!e) return BAD;
                bits |= e->word;
            }
            v = nat32(RI_TYPE_BITFIELD, bits);
        }
    } else if (kind != LOW_ENUM && kind != LOW_BITFIELD && v.type == RI_TYPE_NULL) {
        return BAD;
    }
    if (scaled(a, options)) scaleValue(&v, scaleFactor(options), false);
    RtInt32 equal = 0;
    status = RiDataCompare(&v, &current, &equal);
    if (status != RI_OK) return status;
    if (equal) return NOTHING;
    return RiShaderSetArg(shader, a->name, &v);
}

RtStatus RiShaderQueryArgByIndexBody(RtShader *shader, RtNat32 index, RtNat32 query, RtData *value,
                                     RtNat32 options) {
    if (!value) return BAD;
    ShaderTableEntry *a = RiShaderTableGetEntry(index, SHT_KIND_ARG);
    if (!a || !a->name) {
        *value = RtData{};
        return BAD;
    }
    if (shader && RiShaderGetIndexBody(shader) != a->parent) {
        *value = RtData{};
        return BAD;
    }
    ShaderTable *t = table();
    ShaderTableEntry *shaderEntry = RiShaderTableGetEntry(a->parent, SHT_KIND_SHADER);
    if (query == SHX_QUERY_KERNEL_TYPE) {
        *value = nat32(RI_TYPE_ENUM, RiShaderTableArgKindType(a->kind));
        return RI_OK;
    }
    if ((query >> 16) != 0x17u) {
        if (!shader) {
            *value = RtData{};
            return BAD;
        }
        if ((query == RANGE_LIMITS || query == RANGE_LIMITS_SECOND) && (a->flags & SHT_FLAG_SCALE) && smState) {
            const RtDouble second = smState->application.scaleFactors[1];
            if (fabs(second - 1.0) >= (fabs(second) + 2.0) * SMALL) {
                bool done = false;
                RtStatus s = scaledLimits(shader, a->name, query, scaleFactor(options), value, &done);
                if (done || RI_STATUS_FAILED(s)) return s;
            }
        }
        return RiShaderParameterEnquire(shader, a->name, query, value);
    }
    switch (query) {
    case SHX_QUERY_TABLE_VALUE: *value = a->value; return RI_OK;
    case SHX_QUERY_GROUP: *value = nat32(RI_TYPE_NAT32, a->group); return RI_OK;
    case SHX_QUERY_LEVEL: *value = nat32(RI_TYPE_NAT32, a->level); return RI_OK;
    case SHX_QUERY_STYLE: *value = nat32(RI_TYPE_NAT32, a->style); return RI_OK;
    case SHX_QUERY_LINK: *value = nat32(RI_TYPE_NAT32, a->link); return RI_OK;
    case SHX_QUERY_FLAGS: *value = nat32(RI_TYPE_BITFIELD, a->flags); return RI_OK;
    case SHX_QUERY_DISPLAY_TEXT: *value = pointer(RI_TYPE_STRING, RiShaderTableEntryDisplayText(a)); return RI_OK;
    case SHX_QUERY_NAME: *value = pointer(RI_TYPE_STRING, a->name); return RI_OK;
    case SHX_QUERY_INTERFACE_CLASS:
        *value = nat32(RI_TYPE_ENUM, isInterfaceValued(a) ? (0x8C0000u | (low(a) - 0xB2u)) : 0);
        return RI_OK;
    case SHX_QUERY_ARG_CLASS: {
        RtNat32 code = 0;
        if (isShaderValued(a)) code = 0x50000u | (low(a) - 0x94u);
        else if (RiShaderTableArgKindType(a->kind) == RI_TYPE_COLOUR) code = RI_SHADER_CLASS_COLOUR;
        *value = nat32(RI_TYPE_ENUM, code);
        return RI_OK;
    }
    case SHX_QUERY_EDITOR_HINT: {
        RtNat32 hint = 0;
        if (isShaderValued(a)) {
            hint = 1;
        } else if (RiShaderTableArgKindType(a->kind) == RI_TYPE_COLOUR && shaderEntry) {
            ShaderTableEntry *c = classOf(shaderEntry);
            const RtNat32 code = c ? c->word : 0;
            if (code >= RI_SHADER_CLASS_COLOUR && code <= RI_SHADER_CLASS_DISPLACEMENT)
                hint = completeSetUp(shaderEntry, code, shader) ? 2 : 0;
        }
        *value = nat32(RI_TYPE_ENUM, hint);
        return RI_OK;
    }
    case SHX_QUERY_VALUE: break;
    default: *value = RtData{}; return BAD;
    }
    if (!shader) {
        *value = RtData{};
        return BAD;
    }
    RtData v{};
    RtStatus status = RiShaderGetArg(shader, a->name, &v);
    if (RI_STATUS_FAILED(status)) {
        *value = RtData{};
        return status;
    }
    const RtNat32 kind = low(a);
    if (kind == LOW_ENUM && !(options & SHX_OPT_NO_ENUM)) {
        RtNat32 id = 0;
        if (v.type == RI_TYPE_STRING) id = openValueNamed(a, v.u.str);
        else id = valueEntryOf(a, v.u.n32);
        if (!id) {
            *value = RtData{};
            return BAD;
        }
        v = nat32(RI_TYPE_ENUM, id);
    } else if (kind == LOW_BITFIELD && !(options & SHX_OPT_NO_BITFIELD)) {
        const RtNat32 bits = v.u.n32;
        RtNat32 n = 0;
        for (ShaderTableEntry *e = RiShaderTableFirstChild(a, 0); e && n < SHX_MAX_LIST;
             e = RiShaderTableNextSibling(e, 0))
            if (e->kind == SHT_KIND_ENUM_VALUE && (e->word & bits)) t->bitList[n++] = e->id;
        v = RtData{};
        v.type = RI_TYPE_NAT16_ARRAY;
        v.u.arr.count = n;
        v.u.arr.data = t->bitList;
    } else if (kind == LOW_FILE) {
        if (!(options & SHX_OPT_FS_NAMES) && v.type == RI_TYPE_STRING && v.u.str && v.u.str[0]) {
            const void *converted = RiGStringConvert(v.u.str, RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
            RtInt32 bytes = 0;
            if (converted) S()->length(converted, &bytes);
            // A name that does not fit the text buffer is refused, not cut.
            if (!converted || (RtNat32)bytes + 4 > sizeof t->fileText) {
                *value = RtData{};
                return BAD;
            }
            memset(t->fileText, 0, sizeof t->fileText);
            memcpy(t->fileText, converted, (size_t)bytes);
            v.u.ptr = t->fileText;
        }
        if ((options & SHX_OPT_RESOLVE) && shaderEntry) {
            const RtNat32 id = shaderEntry->id;
            bool resolve = id == SHADER_OWN_FILE_KIND || id == SHADER_ALWAYS_RESOLVE_A || id == SHADER_ALWAYS_RESOLVE_B;
            if (!resolve) {
                RtData probe{};
                const char *probeName = id == SHADER_GONIOMETRIC ? "data" : "image";
                resolve = RiShaderGetArg(shader, probeName, &probe) != RI_OK || probe.type != RI_TYPE_STRING ||
                          !probe.u.str || !probe.u.str[0];
            }
            if (resolve) {
                const RtInt32 mode = (options & SHX_OPT_FS_NAMES) ? 3 : 4;
                RiShaderTableResolveFile(shader, a->name, &v, mode, fileKindOf(id));
            }
        }
    }
    if (scaled(a, options)) scaleValue(&v, scaleFactor(options), true);
    *value = v;
    return status;
}

// ---- Enquiries and listings ------------------------------------------------------------------

RtStatus RiShaderEnquireByIndexBody(RtNat32 index, RtNat32 *shaderClass, RtNat32 *flags, RtNat32 *count,
                                    RtNat16 **indices) {
    ShaderTable *t = table();
    ShaderTableEntry *e = RiShaderTableGetEntry(index, SHT_KIND_SHADER);
    ShaderTableEntry *c = classOf(e);
    if (!t || !c) return BAD;
    if (t->enquiryId != e->id) {
        ShaderEnquiry &w = t->enquiryWork;
        w = ShaderEnquiry{};
        w.shaderClass = c->word;
        w.flags = e->flags;
        completeSetUp(e, c->word, nullptr);
        for (ShaderTableEntry *a = RiShaderTableFirstChild(e, 0); a && w.count < SHT_MAX_ENQUIRY_ARGS;
             a = RiShaderTableNextSibling(a, 0))
            w.args[w.count++] = a->id;
        t->enquiry = w;
        t->enquiryId = e->id;
    }
    if (shaderClass) *shaderClass = t->enquiry.shaderClass;
    if (flags) *flags = t->enquiry.flags;
    if (count) *count = t->enquiry.count;
    if (indices) *indices = t->enquiry.args;
    return RI_OK;
}

RtStatus RiShaderEnumGetIndicesBody(RtNat32 index, RtNat32 *count, RtNat16 **indices) {
    if (count) *count = 0;
    if (indices) *indices = nullptr;
    ShaderTable *t = table();
    ShaderTableEntry *e = RiShaderTableGetEntry(index, 0);
    if (!t || !e) return BAD;
    ShaderTableEntry *list = nullptr;
    RtParamConstraint *allowed = nullptr;
    bool filtered = false;
    if (e->kind == SHT_KIND_OPEN_VALUE || e->kind == SHT_KIND_ENUM_VALUE) {
        list = RiShaderTableGetEntry(e->parent, SHT_KIND_ENUM_DEF);
        if (!list) return BAD;
    } else if (e->kind == SHT_KIND_SHADER || e->kind == SHT_KIND_ENUM_DEF || e->kind == SHT_KIND_CLASS) {
        list = e;
    } else if (isArgument(e) && (low(e) == LOW_ENUM || low(e) == LOW_BITFIELD)) {
        list = definitionOf(e);
        ShaderTableEntry *shaderEntry = RiShaderTableGetEntry(e->parent, SHT_KIND_SHADER);
        ShaderTableEntry *c = classOf(shaderEntry);
        RtShaderPrototype *prototype =
            c && shaderEntry->name ? RiShaderPrototypeFindFromName(c->word, shaderEntry->name) : nullptr;
        RtParameter *parameter = prototype ? RiShaderArgFindFromName(prototype, e->name) : nullptr;
        if (!list || !parameter) return BAD;
        allowed = parameter->constraint4;
        // A parameter without a constraint allows every value of the definition.
        if (allowed) {
            const RtNat32 kind = allowed->kind ? allowed->kind->kind : 0;
            if (kind != RI_CONSTRAINT_ENUMERATION && kind != RI_CONSTRAINT_BITFIELD) return BAD;
            filtered = true;
        }
    } else {
        return BAD;
    }
    RtNat32 allowedCount = 0;
    const RtNat32 *allowedValues = nullptr;
    if (filtered) {
        RtData n{}, values{};
        if (RiParamConstraintEnquire(allowed, 6, &n) == RI_OK) allowedCount = n.u.n32;
        if (allowedCount && RiParamConstraintEnquire(allowed, 7, &values) == RI_OK)
            allowedValues = (const RtNat32 *)values.u.ptr;
        if (!allowedValues) allowedCount = 0;
    }
    const bool mask = filtered && low(e) == LOW_BITFIELD && allowedCount == 1;
    RtNat32 listed = 0;
    for (ShaderTableEntry *v = RiShaderTableFirstChild(list, 0); v && listed < SHX_MAX_LIST;
         v = RiShaderTableNextSibling(v, 0)) {
        bool take = true;
        if (filtered) {
            if (mask) {
                take = v->word == 0 || (v->word & allowedValues[0]) != 0;
            } else {
                take = false;
                for (RtNat32 i = 0; i < allowedCount && !take; ++i) take = allowedValues[i] == v->word;
            }
            take = take && v->kind == SHT_KIND_ENUM_VALUE;
        }
        if (take) t->enumList[listed++] = v->id;
    }
    if (count) *count = listed;
    if (indices) *indices = t->enumList;
    return RI_OK;
}

const void *RiShaderIndexGetStringBody(RtNat32 index) {
    return RiShaderTableEntryDisplayText(RiShaderTableGetEntry(index, 0));
}

RtNat32 RiShaderStringGetIndexBody(RtNat32 count, const void *const *names) {
    ShaderTable *t = table();
    if (!t || !names || count == 0 || !names[0]) return 0;
    if (count > 3) count = 3;
    // The names compare with the entries' kernel names byte by byte.
    std::string held[3];
    const char *path[3] = {nullptr, nullptr, nullptr};
    for (RtNat32 i = 0; i < count; ++i) {
        if (!names[i]) break;
        const char *utf8 = (const char *)RiGStringConvert(names[i], RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
        if (!utf8) break;
        held[i] = utf8;
        path[i] = held[i].c_str();
    }
    if (RtNat32 id = followPath(t->classHead, path, count)) return id;
    return followPath(t->enumHead, path, count);
}

RtNat32 RiShaderTableFindChildByName(RtNat32 index, const char *name) {
    ShaderTableEntry *e = RiShaderTableGetEntry(index, 0);
    if (!e || !name) return 0;
    ShaderTableEntry *list = nullptr;
    if (e->kind == SHT_KIND_SHADER || e->kind == SHT_KIND_ENUM_DEF || e->kind == SHT_KIND_CLASS) list = e;
    else if (e->kind == SHT_KIND_OPEN_VALUE || e->kind == SHT_KIND_ENUM_VALUE)
        list = RiShaderTableGetEntry(e->parent, SHT_KIND_ENUM_DEF);
    else if (isArgument(e) && (low(e) == LOW_ENUM || low(e) == LOW_BITFIELD)) list = definitionOf(e);
    ShaderTableEntry *found = list ? findInList(firstEnabledChild(list), name, true) : nullptr;
    return found ? found->id : 0;
}

RtStatus RiShaderTableQueryShader(RtNat32 index, RtNat32 query, RtData *value) {
    if (!value) return BAD;
    ShaderTableEntry *e = RiShaderTableGetEntry(index, SHT_KIND_SHADER);
    if (!e) {
        *value = RtData{};
        return BAD;
    }
    switch (query) {
    case 0x170021u: *value = pointer(RI_TYPE_STRING, RiShaderTableEntryDisplayText(e)); return RI_OK;
    case 0x170022u: *value = pointer(RI_TYPE_STRING, e->name); return RI_OK;
    case 0x170025u: *value = nat32(RI_TYPE_NAT32, e->id); return RI_OK;
    case 0x170029u: *value = nat32(RI_TYPE_ENUM, e->word); return RI_OK;
    case 0x170023u:
    case 0x170024u:
    case 0x170026u:
    case 0x170027u:
    case 0x170028u: break;
    default: *value = RtData{}; return BAD;
    }
    RtNat32 shaderClass = 0, flags = 0, count = 0;
    RtNat16 *ids = nullptr;
    RtStatus status = RiShaderEnquireByIndexBody(e->id, &shaderClass, &flags, &count, &ids);
    if (RI_STATUS_FAILED(status)) {
        *value = RtData{};
        return status;
    }
    switch (query) {
    case 0x170023u: *value = nat32(RI_TYPE_BITFIELD, flags); break;
    case 0x170024u: *value = nat32(RI_TYPE_ENUM, shaderClass); break;
    case 0x170026u: *value = nat32(RI_TYPE_NAT32, count); break;
    default:
        *value = RtData{};
        value->type = RI_TYPE_NAT16_ARRAY;
        value->u.arr.count = count;
        value->u.arr.data = ids;
    }
    return RI_OK;
}

// ---- Copy, assign, destroy, compare -----------------------------------------------------------

RtStatus RiShaderTableShaderAssign(RtShader *destination, RtShader *source) {
    if (!destination || !source) return BAD;
    RtShaderClass code = 0;
    const char *protoName = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    RtStatus status = RiShaderEnquire(source, &code, &protoName, &count, &names);
    if (RI_STATUS_FAILED(status) || !protoName) return RI_STATUS_FAILED(status) ? status : BAD;
    status = RiShaderReplace(destination, protoName);
    if (RI_STATUS_FAILED(status)) return status;
    for (RtNat32 i = 0; i < count && names; ++i) {
        if (!names[i]) continue;
        RtData v{};
        RtStatus s = RiShaderGetArg(source, names[i], &v);
        if (!RI_STATUS_FAILED(s)) s |= RiShaderSetArg(destination, names[i], &v);
        status |= s;
    }
    if (code == LIGHT_CLASS) status |= copyOwnedData(destination, source, protoName);
    return status;
}

RtShader *RiShaderTableShaderCopy(RtShader *source) {
    if (!source) return nullptr;
    RtShader *copy = RiShaderCopy(source);
    if (!copy) return nullptr;
    RtShaderClass code = 0;
    const char *protoName = nullptr;
    RtNat32 count = 0;
    const char *const *names = nullptr;
    RtStatus status = RiShaderEnquire(source, &code, &protoName, &count, &names);
    if (!RI_STATUS_FAILED(status) && protoName && code == LIGHT_CLASS)
        status |= copyOwnedData(copy, source, protoName);
    if (!RI_STATUS_FAILED(status) && protoName) return copy;
    // A copy that still shares an owned object with its source is released
    // without freeing that object.
    const bool shares = protoName && code == LIGHT_CLASS &&
                        ((strcmp(protoName, "sun") == 0 &&
                          ((pointerArg(copy, "time") && pointerArg(copy, "time") == pointerArg(source, "time")) ||
                           (pointerArg(copy, "sky type") &&
                            pointerArg(copy, "sky type") == pointerArg(source, "sky type")))) ||
                         (strcmp(protoName, "goniometric") == 0 && pointerArg(copy, "data") &&
                          pointerArg(copy, "data") == pointerArg(source, "data")));
    if (shares) RiShaderDestroy(copy);
    else RiShaderTableShaderDestroy(copy);
    return nullptr;
}

RtStatus RiShaderTableShaderDestroy(RtShader *shader) {
    ShaderTableEntry *e = shaderEntryOf(shader);
    if (!e) return BAD;
    // The objects a light shader owns go with the shader itself: while
    // another holder (a material, a kernel object, a reader's table) still
    // has a reference to it, only the caller's reference is given back.
    if (!isLastReference(shader)) return RiShaderDestroy(shader);
    if (e->id == SHADER_SUN) {
        freeSunObject(pointerArg(shader, "time"), true);
        freeSunObject(pointerArg(shader, "sky type"), false);
    } else if (e->id == SHADER_GONIOMETRIC) {
        ShaderTable *t = table();
        void *data = pointerArg(shader, "data");
        if (data && wordArgIsZero(shader, "free") && t && t->photometricDuplicate && t->photometricFree)
            ((RtStatus(*)(void *))t->photometricFree)(data);
    }
    return RiShaderDestroy(shader);
}

RtInt32 RiShaderEqual(RtShader *first, RtShader *second) {
    if (first == second) return 1;
    if (!first || !second) return 0;
    RtInt32 differing = 0;
    if (RiShaderCompare(first, second, &differing, nullptr) != RI_OK) return 0;
    return differing == 0 ? 1 : 0;
}

// ---- Public functions ----------------------------------------------------------------------

RtStatus RiShaderClassGetIndices(RtNat32 shaderClass, RtNat32 interfaceClass, RtNat32 *flags, RtNat32 *count,
                                 RtNat16 **indices) {
    SmGate gate(0x170501u);
    if (!gate) return SM_REFUSED;
    if (!shaderClass) return BAD;
    return RiShaderClassGetIndicesBody(shaderClass, interfaceClass, flags, count, indices);
}

RtShader *RiShaderCreateByIndex(RtNat32 shaderClass, RtNat32 index) {
    SmGate gate(0x170502u);
    if (!gate || !(index & 0xFFFFu)) return nullptr;
    return RiShaderCreateByIndexBody(shaderClass, index);
}

RtStatus RiShaderSetArgByIndex(RtShader *shader, RtNat32 index, const RtData *value) {
    SmGate gate(0x170503u);
    if (!gate) return SM_REFUSED;
    if (!shader || !(index & 0xFFFFu) || !value) return BAD;
    return RiShaderSetArgByIndexBody(shader, index, const_cast<RtData *>(value), 0);
}

RtStatus RiShaderQueryArgByIndex(RtShader *shader, RtNat32 index, RtNat32 query, RtData *value) {
    SmGate gate(0x170504u);
    if (!gate) return SM_REFUSED;
    if (!shader || !(index & 0xFFFFu) || !value) return BAD;
    return RiShaderQueryArgByIndexBody(shader, index, query, value, 0);
}

RtNat32 RiShaderGetIndex(RtShader *shader) {
    SmGate gate(0x170505u);
    if (!gate || !shader) return 0;
    return RiShaderGetIndexBody(shader);
}

RtStatus RiShaderEnquireByIndex(RtNat32 index, RtNat32 *shaderClass, RtNat32 *flags, RtNat32 *count,
                                RtNat16 **indices) {
    SmGate gate(0x170506u);
    if (!gate) return SM_REFUSED;
    if (!(index & 0xFFFFu)) return BAD;
    return RiShaderEnquireByIndexBody(index, shaderClass, flags, count, indices);
}

RtStatus RiShaderEnumGetIndices(RtNat32 index, RtNat32 *count, RtNat16 **indices) {
    SmGate gate(0x170508u);
    if (!gate) return SM_REFUSED;
    if (!(index & 0xFFFFu)) return BAD;
    return RiShaderEnumGetIndicesBody(index, count, indices);
}

const void *RiShaderIndexGetString(RtNat32 index) {
    SmGate gate(0x170509u);
    if (!gate || !(index & 0xFFFFu)) return nullptr;
    return RiShaderIndexGetStringBody(index);
}

RtNat32 RiShaderStringGetIndex(const void *first, const void *second, const void *third) {
    SmGate gate(0x17050Au);
    if (!gate || !first) return 0;
    const void *const names[3] = {first, second, third};
    return RiShaderStringGetIndexBody(3, names);
}

RtStatus smShaderIndexRegisterPublicFunctions(void) {
    RtStatus status = RI_OK;
    status |= smRegisterPublicFunction(0x170438u, (RtFunc)RiShaderStringGetIndex);
    status |= smRegisterPublicFunction(0x170439u, (RtFunc)RiShaderIndexGetString);
    status |= smRegisterPublicFunction(0x17043Au, (RtFunc)RiShaderEnumGetIndices);
    status |= smRegisterPublicFunction(0x17043Bu, (RtFunc)RiShaderEnquireByIndex);
    status |= smRegisterPublicFunction(0x17043Cu, (RtFunc)RiShaderGetIndex);
    status |= smRegisterPublicFunction(0x17043Du, (RtFunc)RiShaderQueryArgByIndex);
    status |= smRegisterPublicFunction(0x17043Eu, (RtFunc)RiShaderSetArgByIndex);
    status |= smRegisterPublicFunction(0x17043Fu, (RtFunc)RiShaderCreateByIndex);
    status |= smRegisterPublicFunction(0x170440u, (RtFunc)RiShaderClassGetIndices);
    return status;
}

// The debug listing of a shader: with 0x1000000 a line for the shader (its
// entry's and class's set-up completed first), with 0x2000000 a line per
// argument with its current value. The lines go to the debug output.
RtStatus RiShaderTableShaderDebug(void *, RtShader *shader, RtNat32 flags) {
    if (!shader) {
        smTrace("NULL\n");
        return RI_OK;
    }
    ShaderTableEntry *e = shaderEntryOf(shader);
    if (!e) return RI_ERR_BAD_ARG;
    ShaderTableEntry *c = RiShaderTableGetEntry(e->parent, SHT_KIND_CLASS);
    if (flags & 0x1000000u) {
        if (c) {
            RtNat32 classFlags = 0, count = 0;
            RtNat16 *ids = nullptr;
            RiShaderClassGetIndicesBody(c->word, 0, &classFlags, &count, &ids);
        }
        completeSetUp(e, c ? c->word : 0, shader);
        RtNat32 count = 0;
        RiShaderEnquireByIndexBody(e->id, nullptr, nullptr, &count, nullptr);
        const char *classText = c ? (const char *)RiGStringConvert(RiShaderTableEntryDisplayText(c), RI_GSTRING_CURRENT,
                                                                   RI_GSTRING_UTF8)
                                  : nullptr;
        const char *nameText =
            (const char *)RiGStringConvert(RiShaderTableEntryDisplayText(e), RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
        smTrace("Shader %p: \"%s\" \"%s\" (%u arguments)\n", (void *)shader, classText ? classText : "",
                nameText ? nameText : "", (unsigned)count);
    }
    if (flags & 0x2000000u) {
        RtNat32 count = 0;
        RtNat16 *ids = nullptr;
        if (RiShaderEnquireByIndexBody(e->id, nullptr, nullptr, &count, &ids) != RI_OK || !ids) return RI_OK;
        // The cached list is overwritten by the queries below: keep a copy.
        RtNat16 args[SHT_MAX_ENQUIRY_ARGS];
        const RtNat32 n = count < SHT_MAX_ENQUIRY_ARGS ? count : SHT_MAX_ENQUIRY_ARGS;
        memcpy(args, ids, n * sizeof args[0]);
        for (RtNat32 i = 0; i < n; ++i) {
            ShaderTableEntry *a = RiShaderTableGetEntry(args[i], 0);
            const char *text = a ? (const char *)RiGStringConvert(RiShaderTableEntryDisplayText(a), RI_GSTRING_CURRENT,
                                                                  RI_GSTRING_UTF8)
                                 : nullptr;
            RtData value{};
            const RtStatus st = RiShaderQueryArgByIndexBody(shader, args[i], 0x170002u, &value, 0);
            smTrace("  %u \"%s\": type %u%s\n", (unsigned)args[i], text ? text : "", (unsigned)value.type,
                    RI_STATUS_FAILED(st) ? " (unreadable)" : "");
        }
    }
    return RI_OK;
}

} // extern "C"
