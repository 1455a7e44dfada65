// slpattern.cpp - the definition procedure shared by every core shader, the
// history builder the compiled shaders share, and the argument-block
// accessors of the entries.
#include "rishslte/slpattern.h"

#include <cstring>
#include <new>
#include <set>
#include <string>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/ritexspace2d.h"
#include "quarn/rixform.h"

namespace sl {

namespace {

constexpr RtType BOOLEAN_POINTER = 17; // the range modify's type of its applies flags

// Collections keep their names by pointer: the names live as long as the
// process, one copy per distinct name. Null when memory ran out.
const char *collectionName(const char *shader, const char *suffix) {
    // A set never moves its elements, so a pointer handed out earlier stays valid while later
    // names are inserted. Asking again for the same shader and suffix finds the stored element and
    // answers the same pointer.
    static std::set<std::string> names;
    try {
        return names.insert(std::string(shader) + suffix).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// A collection under the shader's name with the suffix (null when memory ran out).
RtCollection *namedCollection(const char *shader, const char *suffix) {
    const char *name = collectionName(shader, suffix);
    // Null covers both a name that could not be stored and a collection that could not be created;
    // define() counts either as lack of memory.
    return name ? RiCollectionCreate(name) : nullptr;
}

RtNat32 componentsOf(RtType type) {
    switch (type) {
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT: return 3;
    default: return 1;
    }
}

bool integerType(RtType type) { return type == RI_TYPE_INT32 || type == RI_TYPE_NAT32; }

// Step 3's constraint: create with the type's default constraint type, fill,
// attach. A constraint that cannot be created is left out silently; a failed
// fill counts and the constraint is not attached.
// A limit as a 32-bit integer, saturated: real limits of integer arguments
// may lie beyond the 32-bit range (an unbounded maximum, for one).
RtInt32 toInt32(double v) {
    // Only NaN differs from itself, and it becomes 0. The two clamps must come before the cast,
    // since converting a double outside the 32-bit range is undefined: NO_BOUND (1e20) gives
    // 2147483647 and its negative gives -2147483648.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (RtInt32)(-2147483647 - 1);
    return (RtInt32)v;
}

// The attribute selects where the finished constraint is stored on the parameter: makeArgument
// passes 4 for the range and 3 for the soft constraint.
RtStatus attach(RtParameter *p, RtType type, const Constraint &c, RtNat32 attribute) {
    if (c.kind == Constraint::NONE) return 0;
    RtParamConstraint *k = RiParamConstraintCreate(type, RiTypeGetDefaultConstraintType(type));
    if (!k) return 0;
    RtData n{}, values{}, flags{};
    n.type = RI_TYPE_NAT32;
    values.type = RI_TYPE_GENERICPTR;
    // The order is fixed: the count, the values, then the applies flags. The third entry stays
    // null for enumerations and bit fields, which have no bounds to switch off.
    const RtData *list[4] = {&n, &values, nullptr, nullptr};
    // There is room for three components with a minimum and a maximum each. A colour with
    // between(0, 1) fills 0, 1, 0, 1, 0, 1 with a count of 3; a float with atLeast(0) fills 0,
    // 1e20 with a count of 1 and the flags true, false.
    double realLimits[6];
    RtInt32 intLimits[6];
    RtBoolean applies[6];
    RtNat32 words[1];
    if (c.kind == Constraint::RANGE) {
        const RtNat32 components = componentsOf(type);
        for (RtNat32 i = 0; i < components; ++i) {
            realLimits[2 * i] = c.minimum;
            realLimits[2 * i + 1] = c.maximum;
            intLimits[2 * i] = toInt32(c.minimum);
            intLimits[2 * i + 1] = toInt32(c.maximum);
            applies[2 * i] = c.hasMinimum;
            applies[2 * i + 1] = c.hasMaximum;
        }
        n.u.n32 = components;
        // The pointer carries no element type, so the array has to match the argument's type:
        // 32-bit integers for the integer types, doubles for the rest.
        values.u.ptr = integerType(type) ? (void *)intLimits : (void *)realLimits;
        flags.type = BOOLEAN_POINTER;
        flags.u.ptr = applies;
        list[2] = &flags;
    } else {
        n.u.n32 = c.count;
        if (c.kind == Constraint::BITS) {
            // A bit field given no mask gets a mask of 0 instead of a null values pointer.
            words[0] = c.values ? c.values[0] : 0;
            values.u.ptr = words;
        } else {
            values.u.ptr = (void *)c.values;
        }
    }
    RtStatus st = RiParamConstraintModify(k, list);
    if (st != 0) {
        RiParamConstraintDestroy(k);
        return st;
    }
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = k;
    st = RiParameterOverride(p, attribute, &value);
    // After a successful override the parameter refers to the constraint, so it is destroyed here
    // only when the override was refused.
    if (st != 0) RiParamConstraintDestroy(k);
    return st;
}

// The lookup's status is dropped, so a lookup that stores nothing shows only as a null result.
RtParameter *dictionaryDefinition(RtNat32 id) {
    RtParameter *d = nullptr;
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), id, &d);
    return d;
}

// A copy of a dictionary definition made a user argument.
RtStatus userCopy(RtParameter *d, const RtData *def, RtVersion version, RtNat32 id, RtParameter **out) {
    RtData kind{};
    RtStatus st = RiParameterEnquire(d, 0, &kind);
    if (st != 0) return st;
    // The low four kind bits are replaced and the higher ones kept, so 0x2 becomes 0x1. The user
    // bit also lets madeHere() recognise the copy as ours to destroy.
    return RiParameterClone(d, (kind.u.n32 & ~0xFu) | KIND_USER, nullptr, def, version, id, out);
}

bool madeHere(const RtParameter *p) {
    // Testing two bits is enough: KIND_INTERNAL (0x5) contains the user bit, and the GPU uniform
    // kinds (0x700, 0x1700, 0xF00) contain 0x100. A definition of kind 0x2 alone matches neither
    // and is left alone.
    return p && (p->paramType & (KIND_USER | KIND_PRIVATE_UNIFORM)) != 0;
}

void destroyHistories(RtParameterHistory **histories, RtNat32 count) {
    if (!histories) return;
    for (RtNat32 i = 0; i < count; ++i)
        if (histories[i]) RiParameterHistoryDestroy(histories[i], nullptr);
}

RtData func(RtFunc f) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = f;
    return d;
}

// Null is also the answer for a count of zero, so callers must check the count before taking it as
// a failure. The zero fill lets the cleanup tell slots that were never filled from real pointers.
void *allocateZeroed(RtNat32 count) {
    if (!count) return nullptr;
    void *p = RiAllocate(count * sizeof(void *));
    if (p) std::memset(p, 0, count * sizeof(void *));
    return p;
}

} // namespace

RtData real(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

RtData integer(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

RtData colour(double r, double g, double b) { return point(RI_TYPE_COLOUR, r, g, b); }

RtData point(RtType type, double x, double y, double z) {
    RtData d{};
    d.type = type;
    d.u.dv[0] = x;
    d.u.dv[1] = y;
    d.u.dv[2] = z;
    return d;
}

// Only the pointer is stored, so the text must stay alive for as long as the table value is used.
RtData text(const char *v) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)v;
    return d;
}

RtData pointer(void *v) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = v;
    return d;
}

Arg own(RtBitfield kind, RtType type, const char *name, RtData def, RtNat32 id, Constraint range, Constraint soft,
        RtVersion version) {
    return Arg{Source::OWN, 0, kind, type, name, def, version, id, range, soft, 0, nullptr};
}

// The version field serves twice: as the threshold below which the dictionary's definition counts
// as too old, and as the version of the copy then made. The copy keeps the dictionary's id.
Arg take(RtNat32 dictionaryId, RtVersion below) {
    return Arg{Source::TAKE, dictionaryId, 0, RI_TYPE_NULL, nullptr, RtData{}, below, dictionaryId, none(), none(), 0,
               nullptr};
}

Arg copy(RtNat32 dictionaryId, RtData def, RtNat32 id, RtVersion version) {
    return Arg{Source::COPY, dictionaryId, 0, RI_TYPE_NULL, nullptr, def, version, id, none(), none(), 0, nullptr};
}

// A uniform is an own definition with version 0, no default and no constraints; only the flags
// word is added.
Arg uniform(RtBitfield kind, RtType type, const char *name, RtNat32 id, RtEnum flags) {
    Arg a = own(kind, type, name, RtData{}, id, none(), none(), 0);
    a.flags = flags;
    return a;
}

// The own() fields are placeholders, because makeArgument calls the builder before it looks at the
// source.
Arg built(RtStatus (*builder)(RtParameter **out)) {
    Arg a = own(KIND_USER, RI_TYPE_NULL, nullptr, RtData{}, 0);
    a.builder = builder;
    return a;
}

RtStatus makeArgument(const Arg &a, RtParameter **out) {
    *out = nullptr;
    if (a.builder) return a.builder(out);
    // A default of type Null means none was given, and is passed on as a null pointer.
    const RtData *def = a.def.type != RI_TYPE_NULL ? &a.def : nullptr;
    switch (a.source) {
    case Source::OWN: {
        RtStatus st = RiParameterCreate(a.kind, a.type, a.flags, a.name, def, a.version, a.id, out);
        if (st != 0) return st;
        // Both constraints are tried even if the first fails. On a failure the new definition
        // stays in *out beside the nonzero status, so define() still finds it in its array and
        // destroys it.
        st |= attach(*out, a.type, a.range, 4);
        st |= attach(*out, a.type, a.soft, 3);
        return st;
    }
    case Source::TAKE: {
        RtParameter *d = dictionaryDefinition(a.dictionaryId);
        RtData version{};
        RtStatus st = RiParameterEnquire(d, 6, &version);
        if (st != 0) return st;
        // With the default threshold 0x06000300, a definition at 0x05060300 is replaced by a user
        // copy, while one at 0x06000300 or newer is used as it is.
        if (version.u.n32 < a.version) return userCopy(d, nullptr, a.version, a.id, out);
        *out = d;
        // This is the dictionary's own object, shared and not copied, which is why
        // discardArguments must pass over it.
        return 0;
    }
    case Source::COPY: return userCopy(dictionaryDefinition(a.dictionaryId), def, a.version, a.id, out);
    }
    return RI_ERR_BAD_ARG;
}

void discardArguments(RtParameter *const *definitions, RtNat32 count) {
    if (!definitions) return;
    for (RtNat32 i = 0; i < count; ++i)
        if (madeHere(definitions[i])) RiParameterDestroy(definitions[i], 0);
}

// Statuses are combined with OR, so the sum only tells success (0) from failure and may mix
// several codes. Each stage runs according to what succeeded before it, and the commit is called
// with the combined status even after a failure.
RtStatus define(const Shader &s) {
    RtStatus st = 0;
    // 1. The identity history.
    *s.identity = RtShaderVersionHeader{RI_SHADER_TAG, s.shaderClass, s.name, s.version ? s.version : VERSION_LIBRARY};
    RtHistory *identity = RiHistoryCreate();
    if (!identity) st |= RI_ERR_NO_MEMORY;
    else st |= RiHistoryAddElement(identity, reinterpret_cast<RtParameter *>(s.identity));

    // 2. and 3. The argument definitions.
    RtCollection *params = nullptr, *histories = nullptr, *uniforms = nullptr;
    auto **defs = static_cast<RtParameter **>(allocateZeroed(s.argCount));
    auto **hists = static_cast<RtParameterHistory **>(allocateZeroed(s.historyCount));
    // A null array is a failure only when its count is nonzero. Missing history storage matters
    // only with arguments, since histories are built from them.
    if (s.argCount && (!defs || (s.historyCount && !hists))) {
        st |= RI_ERR_NO_MEMORY;
    } else {
        // The loop goes on after a failure; a slot whose definition was not made stays null.
        for (RtNat32 i = 0; i < s.argCount; ++i) st |= makeArgument(s.args[i], &defs[i]);
    }

    // 4. The params and histories collections.
    if (st == 0 && s.argCount) {
        params = namedCollection(s.name, "_params");
        if (!params) st |= RI_ERR_NO_MEMORY;
        else st |= RiCollectionAddList(params, s.argCount, reinterpret_cast<void *const *>(defs));
        // Positions index defs, so this needs every definition made, which the zero status above
        // ensures. A history of count 2 with positions 3, 1 lists defs[3] and then defs[1].
        for (RtNat32 i = 0; i < s.historyCount; ++i)
            st |= RiParameterHistoryCreateFromIndices(defs, s.histories[i].count, s.histories[i].positions,
                                                      &hists[i]);
        if (st == 0 && s.historyCount) {
            histories = namedCollection(s.name, "_histories");
            if (!histories) st |= RI_ERR_NO_MEMORY;
            else st |= RiCollectionAddList(histories, s.historyCount, reinterpret_cast<void *const *>(hists));
        }
    }

    // 5. The uniforms.
    RtParameter **unis = nullptr;
    if (s.uniformCount) {
        unis = static_cast<RtParameter **>(allocateZeroed(s.uniformCount));
        // Uniforms keep their own status, so they are built and collected even when the arguments
        // failed; the result joins the total afterwards.
        RtStatus us = unis ? 0 : RI_ERR_NO_MEMORY;
        for (RtNat32 i = 0; unis && i < s.uniformCount; ++i) us |= makeArgument(s.uniforms[i], &unis[i]);
        if (us == 0) {
            uniforms = namedCollection(s.name, "_uniforms");
            if (!uniforms) us |= RI_ERR_NO_MEMORY;
            else us |= RiCollectionAddList(uniforms, s.uniformCount, reinterpret_cast<void *const *>(unis));
        }
        st |= us;
    }

    // 6. The prototype. It owns the collections once it exists; when none
    // was made everything built so far is released here.
    bool made = false;
    if (st == 0) {
        RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
        st |= RiShaderPrototypeCreate(s.shaderClass, identity, params, histories, uniforms);
        RtShaderPrototype *after = RiShaderPrototypeGetCurrent();
        // Ownership is judged by whether the current prototype changed, not by the status: a
        // creation that reports an error after making a prototype has already taken the
        // collections, and releasing them here would free them twice.
        made = after && after != before;
    }
    if (!made) {
        // Containers go before their contents, and the histories before the definitions they were
        // built from.
        if (histories) RiCollectionDestroy(histories, nullptr);
        destroyHistories(hists, s.historyCount);
        if (params) RiCollectionDestroy(params, nullptr);
        discardArguments(defs, s.argCount);
        if (uniforms) RiCollectionDestroy(uniforms, nullptr);
        discardArguments(unis, s.uniformCount);
        if (identity) RiHistoryDestroy(identity, nullptr);
    }
    // Only the pointer arrays are freed here. After success the definitions and histories they
    // listed live on in the collections.
    RiDeallocate(defs);
    RiDeallocate(hists);
    RiDeallocate(unis);

    // 7. Globals, default flags, entries and GPU body; their statuses do not
    // count.
    if (st == 0) {
        RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
        for (RtNat32 i = 0; i < s.globalCount; ++i) RiShaderUseGlobal(s.globals[i]);
        RtData words = pointer((void *)s.defaultFlags);
        if (s.defaultFlags) RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &words);
        if (s.lightData) {
            RtData light = pointer((void *)s.lightData);
            RiShaderPrototypeSetArg(p, "SMD:light data", nullptr, &light);
        }
        const Entries &e = s.entries;
        const struct {
            RtNat32 slot;
            RtFunc function;
        } slots[] = {{2, e.shadePoint.function}, {3, e.shadeFiltered.function}, {14, e.inverse}, {15, e.autoSetup},
                     {4, e.update},     {11, e.prerender},    {13, e.postrender}, {5, e.initialise},
                     {6, e.free}};
        for (const auto &slot : slots) {
            if (!s.shadeSlots && (slot.slot == 2 || slot.slot == 3)) continue;
            // An entry the table leaves null is still set, as a function value holding null.
            RtData f = func(slot.function);
            RiShaderSetEntry(slot.slot, &f);
        }
        if (s.gpuBody) {
            RtData body = pointer((void *)s.gpuBody);
            RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_A, &body);
        }
        for (RtNat32 i = 0; i < s.upgradeCount; ++i) {
            // Slot 16 takes a pair, the function followed by its version word, where the other
            // slots take a single value.
            RtData value[2] = {};
            value[0].type = RI_TYPE_FUNC;
            value[0].u.func = s.upgrades[i].function;
            value[1].type = RI_TYPE_NAT32;
            value[1].u.n32 = s.upgrades[i].version;
            // The database keeps upgrades on its version records; a version
            // no definition carries has none, and its upgrade goes to the
            // record in force at that version so that it still runs for
            // every older instance.
            if (RiShaderSetEntry(16, value) != 0 && s.upgrades[i].fallback) {
                value[1].u.n32 = s.upgrades[i].fallback;
                RiShaderSetEntry(16, value);
            }
        }
    }

    // 8. The commit.
    return RiShaderPrototypeCommit(st);
}

// The answer points at the block's own value slot, so a write through it changes the block.
RtData *parameter(RtShaderArgBlock *block, RtNat32 position) {
    RtData d{};
    if (RiShaderArgBlockGet(block, 6, position, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

RtData *uniformValue(RtShaderArgBlock *block, RtNat32 position) {
    RtData d{};
    if (RiShaderArgBlockGet(block, 7, position, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

RtBitfield *flagWord(RtShaderArgBlock *block, RtNat32 index) {
    RtData d{};
    if (RiShaderArgBlockGet(block, 5, index, &d) != 0) return nullptr;
    return static_cast<RtBitfield *>(d.u.ptr);
}

// The double is read without a look at the slot's type, so the position must belong to a
// real-valued parameter.
double realAt(RtShaderArgBlock *block, RtNat32 position) {
    const RtData *d = parameter(block, position);
    return d ? d->u.d : 0.0;
}

void setText(RtShaderArgBlock *block, RtNat32 position, const char *text) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)text;
    RiShaderArgBlockSet(block, 1, position, &d);
}

double softnessFactor(double softness) {
    // A softness of 0 divides to infinity, which the next test replaces with 0; negative values
    // end at 0 too. So 0.5 gives 2 and 4 gives 0.25, while 1.00005 snaps to exactly 1, the value
    // sampleThroughSpace compares against to leave ds and dt unscaled.
    double factor = 1.0 / softness;
    if (softness < 0.001) factor = 0;
    else if (softness > 0.9999 && softness < 1.0001) factor = 1;
    return factor;
}

void releaseSpace(RtShaderArgBlock *block, RtNat32 slot) {
    RtData *u = uniformValue(block, slot);
    if (!u) return;
    if (auto *space = static_cast<RtTextureSpace2D *>(u->u.ptr)) RiTextureSpace2DDestroy(space);
    u->type = RI_TYPE_GENERICPTR;
    // Clearing the pointer makes a second release harmless and keeps later readers from a
    // destroyed space.
    u->u.ptr = nullptr;
}

RtStatus resetRepeatSpace(RtShaderArgBlock *block, RtNat32 slot, double scale, double aspect) {
    releaseSpace(block, slot);
    RtTextureSpace2D *space = RiTextureSpace2DCreate();
    // The slot takes the space before the null check and before the set-up, so it holds null when
    // creation failed, and a space whose reset fails can still be freed by releaseSpace.
    if (RtData *u = uniformValue(block, slot)) {
        u->type = RI_TYPE_GENERICPTR;
        u->u.ptr = space;
    }
    if (!space) return RI_ERR_NO_MEMORY;
    RtData kind{};
    kind.type = RI_TYPE_ENUM;
    kind.u.n32 = 5;
    RiTextureSpace2DSetArg(space, 1, &kind);
    if (RtTransform *t = RiTransformCreate()) {
        // A scale of 2 with an aspect of 1.5 scales s by 3 and t by 2.
        RiTransformScale(t, scale * aspect, scale, 1.0);
        RtData transform{};
        transform.type = RI_TYPE_GENERICPTR;
        transform.u.ptr = t;
        RiTextureSpace2DSetArg(space, 12, &transform);
        RiTransformDestroy(t);
    }
    // The reset comes last, after the kind and the transform have been set.
    return RiTextureSpace2DReset(space);
}

} // namespace sl

extern "C" {

void RiShaderNoOp(void) {}

RtStatus RiShaderNoOpShade(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *) { return 0; }

// Each position must be a valid index into definitions; no range check is made. A count of 0 gives
// an empty history.
RtStatus RiParameterHistoryCreateFromIndices(RtParameter *const *definitions, RtNat32 count,
                                             const RtNat32 *positions, RtParameterHistory **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    if (!definitions || !positions) return RI_ERR_BAD_ARG;
    RtParameterHistory *h = RiParameterHistoryCreate();
    if (!h) return RI_ERR_NO_MEMORY;
    *out = h;
    for (RtNat32 i = 0; i < count; ++i) {
        // The history is already in *out, so after a failure here the caller holds a partly filled
        // one and must destroy it, as define() does through destroyHistories.
        RtStatus st = RiParameterHistoryAddVersion(h, definitions[positions[i]]);
        if (st != 0) return st;
    }
    return 0;
}

} // extern "C"
