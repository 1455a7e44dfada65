// reflclasses.cpp - reflectance classes: the class table of the shading
// state (its module-reserved ids, growth, per-thread duplicates), the class
// operations and the default copy, free, compare and light-group methods.
#include <cmath>
#include <cstring>

#include "rishader/shadint.h"

namespace {

// Keeps the shading state's table of reflectance classes, in which a class's id is its index, and
// supplies the default methods new classes start with. Ids below RI_REFLECTANCE_BUILT_IN are
// reserved slots that start empty; higher ids are appended one after another, and a slot emptied
// by removal can be filled again. The public operations fetch the current state, check their
// arguments and report misuse through a diagnostic before they touch the table. A copied state
// gets its own class blocks, so methods and data pointers set there do not change the original's.
enum {
    DIAG_BUILT_IN_TAKEN = 1156,
    DIAG_NOT_NEXT_ID = 1157,
    DIAG_NOT_REGISTERED = 1158,
    DIAG_NULL_ARGUMENT = 1159,
};

constexpr RtNat32 TABLE_GROWTH = 5;
constexpr RtDouble TOLERANCE = 0.0001;
constexpr RtStatus NO_COPY_MEMORY = RI_ERR_ALLOC;
// Returned by the comparison for an id whose data layout it does not know.
constexpr RtStatus UNKNOWN_CLASS = 0x40000012u;

RtData text(const char *s) { return shDataText(s); }

RtData number(RtNat32 n) { return shDataNumber(RI_TYPE_NAT32, n); }

void diagnose(RtInt32 diagnostic, const char *operation, RtNat32 value) {
    const RtData args[2] = {text(operation), number(value)};
    shDiagnostic(SH_REFUSED, diagnostic, 2, args);
}

// which is the position of the offending argument, counted from 1.
void nullArgument(const char *operation, RtNat32 which = 1) { diagnose(DIAG_NULL_ARGUMENT, operation, which); }

// Two null pointers count as equal and one null as different. The test is on distance, not on each
// component: differences of 0.00006 in all three give about 0.000104 and count as far, though each
// alone is below the tolerance.
bool far3(const RtDouble *a, const RtDouble *b) {
    if (!a || !b) return a != b;
    const RtDouble dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) >= TOLERANCE;
}

bool far1(const RtDouble *a, const RtDouble *b) {
    if (!a || !b) return a != b;
    return std::fabs(*a - *b) >= TOLERANCE;
}

// ---- Default methods --------------------------------------------------------------

// Method 3: a copy of the class's data, sized by its id. The colours and
// vectors that the data of classes 4, 6 and 8 refer to are copied into the
// same block and the copy refers to them, so that the copy stays readable
// after the term that set the data has returned.
RtStatus defaultCopyData(RtReflectanceClass *cls, void **copy) {
    if (!copy) return SH_REFUSED;
    *copy = nullptr;
    // A class without data succeeds with a null copy, as does an id without a case below, so
    // callers must test the copy as well as the status.
    if (!cls || !cls->data) return 0;
    size_t size = 0;
    switch (cls->id) {
    case 1:
    case 5: size = sizeof(RtReflectanceSpecularData); break;
    case 2:
    case 3: size = sizeof(RtReflectanceSolidData); break;
    // The extra doubles hold the referred values right behind the structure: three for index and
    // three for extinction.
    case 4: size = sizeof(RtReflectanceFresnelData) + 6 * sizeof(RtDouble); break;
    case 6: size = sizeof(RtReflectanceSchlickData) + 2 * sizeof(RtDouble); break;
    case 7: size = sizeof(RtReflectanceNormalData); break;
    case 8: size = sizeof(RtReflectanceSpecularNormalData) + 3 * sizeof(RtDouble); break;
    case 11: size = sizeof(RtReflectanceShadowData); break;
    default: return 0;
    }
    void *block = RiAllocate(size);
    if (!block) return NO_COPY_MEMORY;
    // Zeroing leaves a pointer null in the copy when it is null in the source, since the cases
    // below set only those that have a value.
    std::memset(block, 0, size);
    switch (cls->id) {
    case 4: {
        auto *from = static_cast<const RtReflectanceFresnelData *>(cls->data);
        auto *to = static_cast<RtReflectanceFresnelData *>(block);
        auto *values = reinterpret_cast<RtDouble *>(to + 1);
        to->exponent = from->exponent;
        if (from->index) {
            std::memcpy(values, from->index, 3 * sizeof(RtDouble));
            to->index = values;
        }
        if (from->extinction) {
            // The second triple has a fixed place, whether or not the first one is in use.
            std::memcpy(values + 3, from->extinction, 3 * sizeof(RtDouble));
            to->extinction = values + 3;
        }
        break;
    }
    case 6: {
        auto *from = static_cast<const RtReflectanceSchlickData *>(cls->data);
        auto *to = static_cast<RtReflectanceSchlickData *>(block);
        auto *values = reinterpret_cast<RtDouble *>(to + 1);
        to->f1 = from->f1;
        to->f2 = from->f2;
        to->roughness = from->roughness;
        if (from->f3) {
            values[0] = *from->f3;
            to->f3 = values;
        }
        if (from->f4) {
            values[1] = *from->f4;
            to->f4 = values + 1;
        }
        break;
    }
    case 8: {
        auto *from = static_cast<const RtReflectanceSpecularNormalData *>(cls->data);
        auto *to = static_cast<RtReflectanceSpecularNormalData *>(block);
        auto *values = reinterpret_cast<RtDouble *>(to + 1);
        to->exponent = from->exponent;
        if (from->normal) {
            std::memcpy(values, from->normal, 3 * sizeof(RtDouble));
            to->normal = values;
        }
        break;
    }
    default: std::memcpy(block, cls->data, size); break;
    }
    *copy = block;
    return 0;
}

// One call releases a copy made by defaultCopyData completely, because the values it refers to lie
// in the same block.
RtStatus defaultFreeData(RtReflectanceClass *, void *data) {
    RiDeallocate(data);
    return 0;
}

RtStatus defaultCompareData(RtReflectanceClass *cls, void *a, void *b, RtInt32 *differ) {
    if (!cls || !differ) return SH_REFUSED;
    *differ = 0;
    // Null data is settled before the id is looked at, so even an unknown class gets an answer
    // here: different when exactly one side is null.
    if (!a || !b) {
        *differ = a != b;
        return 0;
    }
    bool d = false;
    switch (cls->id) {
    case 0: break;
    case 1:
    // Only the double at the start of the data is compared, with the tolerance.
    case 5: d = far1(static_cast<RtDouble *>(a), static_cast<RtDouble *>(b)); break;
    case 2:
    // The first four 32-bit words are compared exactly, so even a change below the tolerance
    // counts as different.
    case 3: d = std::memcmp(a, b, 4 * sizeof(RtNat32)) != 0; break;
    case 4: {
        auto *x = static_cast<const RtReflectanceFresnelData *>(a);
        auto *y = static_cast<const RtReflectanceFresnelData *>(b);
        d = far1(&x->exponent, &y->exponent) || far3(x->index, y->index) || far3(x->extinction, y->extinction);
        break;
    }
    case 6: {
        auto *x = static_cast<const RtReflectanceSchlickData *>(a);
        auto *y = static_cast<const RtReflectanceSchlickData *>(b);
        d = far1(x->f3, y->f3) || far1(x->f4, y->f4) || far1(&x->f1, &y->f1) || far1(&x->f2, &y->f2) ||
            far1(&x->roughness, &y->roughness);
        break;
    }
    case 7:
        d = far3(static_cast<const RtReflectanceNormalData *>(a)->normal,
                 static_cast<const RtReflectanceNormalData *>(b)->normal);
        break;
    case 8: {
        auto *x = static_cast<const RtReflectanceSpecularNormalData *>(a);
        auto *y = static_cast<const RtReflectanceSpecularNormalData *>(b);
        d = far1(&x->exponent, &y->exponent) || far3(x->normal, y->normal);
        break;
    }
    case 11: d = std::memcmp(a, b, 6 * sizeof(RtNat32)) != 0; break;
    // differ is already 0 at this point, so a caller that ignores the status would take the data
    // as equal.
    default: return UNKNOWN_CLASS;
    }
    *differ = d ? 1 : 0;
    return 0;
}

// Method 6: the class evaluates a group that is on, when the group's lights
// left visible samples at the point.
RtStatus defaultEvaluateGroup(RtReflectanceClass *cls, RtShadingGlobals *g, RtLightGroup *group, RtBitfield mask,
                              RtDouble colour[3], RtInt32 *evaluated) {
    if (evaluated) *evaluated = 0;
    if (!cls || !group) return SH_REFUSED;
    if (!group->on) return 0;
    // This must come before visibleSamples is read. A failure here does not stop the evaluation;
    // its status is combined with that of the evaluate method.
    RtStatus st = RiShadingInitialiseLightsFromLightGroup(group, mask);
    if (group->visibleSamples) {
        if (auto m0 = (RtReflectanceEvaluate)cls->methods[RI_REFLECTANCE_METHOD_EVALUATE])
            st |= m0(cls, g, group->visibleSamples, colour);
        // This reports that the group had visible samples, and is set even when the class has no
        // evaluate method.
        if (evaluated) *evaluated = 1;
    }
    return st;
}

RtReflectanceClass *makeClass(RtNat32 id) {
    auto *c = static_cast<RtReflectanceClass *>(RiAllocate(sizeof(RtReflectanceClass)));
    if (!c) return nullptr;
    // Zeroing leaves data null and the slots not filled below empty. The evaluate method is among
    // these, so whoever creates the class has to set it.
    std::memset((void *)c, 0, sizeof *c);
    c->id = id;
    c->methods[RI_REFLECTANCE_METHOD_COPY_DATA] = (RtFunc)defaultCopyData;
    c->methods[RI_REFLECTANCE_METHOD_FREE_DATA] = (RtFunc)defaultFreeData;
    c->methods[RI_REFLECTANCE_METHOD_COMPARE_DATA] = (RtFunc)defaultCompareData;
    c->methods[RI_REFLECTANCE_METHOD_EVALUATE_GROUP] = (RtFunc)defaultEvaluateGroup;
    return c;
}

// Calls one hook of every registered class and combines the statuses, so a failing hook does not
// keep the later ones from running. Count and table are read afresh on each pass, so a class that
// a hook appends is visited too.
RtStatus threadHooks(RtShadingState *s, int slot) {
    RtStatus st = 0;
    for (RtNat32 i = 0; i < s->reflect.classCount; ++i) {
        RtReflectanceClass *c = s->reflect.classes[i];
        if (c && c->methods[slot]) st |= ((RtReflectanceThreadHook)c->methods[slot])(c);
    }
    return st;
}

} // namespace

// ---- The class table ---------------------------------------------------------------

RtStatus shReflectClassTableCreate(RtShadingState *s) {
    ShReflect &r = s->reflect;
    r.classes = static_cast<RtReflectanceClass **>(RiAllocate(RI_REFLECTANCE_BUILT_IN * sizeof(RtReflectanceClass *)));
    if (!r.classes) return RI_ERR_ALLOC;
    std::memset((void *)r.classes, 0, RI_REFLECTANCE_BUILT_IN * sizeof(RtReflectanceClass *));
    // The count includes the empty reserved slots, which makes RI_REFLECTANCE_BUILT_IN the first
    // id that can be appended.
    r.classCount = r.classCapacity = RI_REFLECTANCE_BUILT_IN;
    return 0;
}

// Frees the class blocks and the table, but not what the classes' data pointers refer to. The
// fields are reset so that later lookups find no table.
void shReflectClassTableDestroy(RtShadingState *s) {
    ShReflect &r = s->reflect;
    for (RtNat32 i = 0; r.classes && i < r.classCount; ++i) RiDeallocate(r.classes[i]);
    RiDeallocate(r.classes);
    r.classes = nullptr;
    r.classCount = r.classCapacity = 0;
}

RtStatus shReflectClassTableCopy(RtShadingState *copy, const RtShadingState *original) {
    ShReflect &r = copy->reflect;
    const ShReflect &o = original->reflect;
    r.classes = nullptr;
    r.classCount = r.classCapacity = 0;
    if (!o.classes) return 0;
    // The full capacity is allocated, not just the used part, because the copied classCapacity
    // must be true when the copy later appends classes.
    r.classes = static_cast<RtReflectanceClass **>(RiAllocate(o.classCapacity * sizeof(RtReflectanceClass *)));
    if (!r.classes) return SH_NO_MEMORY;
    // The entries must be null before the loop: if an allocation fails halfway,
    // shReflectClassTableDestroy walks all classCount entries, including those not yet filled.
    std::memset((void *)r.classes, 0, o.classCapacity * sizeof(RtReflectanceClass *));
    r.classCapacity = o.classCapacity;
    r.classCount = o.classCount;
    for (RtNat32 i = 0; i < o.classCount; ++i) {
        if (!o.classes[i]) continue;
        r.classes[i] = static_cast<RtReflectanceClass *>(RiAllocate(sizeof(RtReflectanceClass)));
        if (!r.classes[i]) {
            shReflectClassTableDestroy(copy);
            return SH_NO_MEMORY;
        }
        // The methods and the data pointer are copied as they are, so both classes refer to the
        // same data until one of them is given its own.
        std::memcpy((void *)r.classes[i], o.classes[i], sizeof(RtReflectanceClass));
    }
    return 0;
}

// The silent lookup: an id out of range and an empty slot both give null, and reporting is left to
// the caller.
RtReflectanceClass *shReflectClassAt(RtShadingState *s, RtNat32 id) {
    if (!s || !s->reflect.classes || id >= s->reflect.classCount) return nullptr;
    return s->reflect.classes[id];
}

// Three cases: a reserved id needs an empty slot, the next free id extends the table, and a lower
// id beyond the reserved ones must name a slot emptied by removal. Null means refusal or lack of
// memory, and only refusals of an id raise a diagnostic.
RtReflectanceClass *shReflectClassCreate(RtShadingState *s, RtNat32 id) {
    ShReflect &r = s->reflect;
    if (!r.classes) return nullptr;
    if (id < RI_REFLECTANCE_BUILT_IN) {
        if (r.classes[id]) {
            diagnose(DIAG_BUILT_IN_TAKEN, "RiReflectanceClassCreate", id);
            return nullptr;
        }
        return r.classes[id] = makeClass(id);
    }
    if (id == r.classCount) {
        if (r.classCount >= r.classCapacity) {
            // A full table of 20 grows to 25, so ids 21 to 24 then need no new allocation. Only
            // the pointer array is replaced; the class blocks stay where they are and pointers to
            // them remain valid.
            const RtNat32 capacity = r.classCapacity + TABLE_GROWTH;
            auto **grown = static_cast<RtReflectanceClass **>(RiAllocate(capacity * sizeof(RtReflectanceClass *)));
            if (!grown) return nullptr;
            std::memset((void *)grown, 0, capacity * sizeof(RtReflectanceClass *));
            std::memcpy((void *)grown, r.classes, r.classCount * sizeof(RtReflectanceClass *));
            RiDeallocate(r.classes);
            r.classes = grown;
            r.classCapacity = capacity;
        }
        RtReflectanceClass *c = makeClass(id);
        // The count is raised only after the class exists, so a failed allocation leaves the same
        // id next in line.
        if (!c) return nullptr;
        r.classes[id] = c;
        ++r.classCount;
        return c;
    }
    // An id beyond the count would leave a gap. The third argument names the operation that gives
    // the id to use.
    if (id > r.classCount || r.classes[id]) {
        const RtData args[3] = {text("RiReflectanceClassCreate"), number(id), text("RiReflectanceClassGetNextId")};
        shDiagnostic(SH_REFUSED, DIAG_NOT_NEXT_ID, 3, args);
        return nullptr;
    }
    return r.classes[id] = makeClass(id);
}

// The slot is emptied but the count stays, so the other classes keep their ids. The block is freed
// even if the table does not hold it, and the class's data is not freed.
void shReflectClassRemove(RtShadingState *s, RtReflectanceClass *cls) {
    ShReflect &r = s->reflect;
    if (cls->id < r.classCount && r.classes[cls->id] == cls) r.classes[cls->id] = nullptr;
    RiDeallocate(cls);
}

RtStatus shReflectThreadBegin(RtShadingState *s) {
    return s ? threadHooks(s, RI_REFLECTANCE_METHOD_THREAD_BEGIN) : 0;
}

RtStatus shReflectThreadEnd(RtShadingState *s) { return s ? threadHooks(s, RI_REFLECTANCE_METHOD_THREAD_END) : 0; }

// ---- Public operations ----------------------------------------------------------------

extern "C" {

RtReflectanceClass *RiReflectanceClassCreate(RtNat32 id) {
    RtShadingState *s = shState();
    return s ? shReflectClassCreate(s, id) : nullptr;
}

RtStatus RiReflectanceClassDestroy(RtReflectanceClass *cls) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!cls) {
        nullArgument("RiReflectanceClassDestroy");
        return SH_REFUSED;
    }
    // The pointer itself must match, not only the id: a copied state's class has the same id at
    // another address and is refused here.
    if (cls->id >= s->reflect.classCount || s->reflect.classes[cls->id] != cls) {
        diagnose(DIAG_NOT_REGISTERED, "RiReflectanceClassDestroy", cls->id);
        return SH_REFUSED;
    }
    shReflectClassRemove(s, cls);
    return 0;
}

// Gives the id that extends the table, never one of an emptied slot. It goes stale as soon as
// another class is appended.
RtStatus RiReflectanceClassGetNextId(RtNat32 *id) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!id) {
        nullArgument("RiReflectanceClassGetNextId");
        return SH_REFUSED;
    }
    *id = s->reflect.classCount;
    return 0;
}

RtReflectanceClass *RiReflectanceClassFindById(RtNat32 id) {
    RtShadingState *s = shState();
    if (!s) return nullptr;
    RtReflectanceClass *c = shReflectClassAt(s, id);
    if (!c) diagnose(DIAG_NOT_REGISTERED, "RiReflectanceClassFindById", id);
    return c;
}

// Reads the data of the class with this id, or replaces it first when set is not 0, and returns
// what is then stored. A null result can mean a failure or simply null data.
void *RiReflectanceClassThreadData(RtNat32 *id, void *value, RtInt32 set) {
    RtShadingState *s = shState();
    if (!s) return nullptr;
    if (!id) {
        nullArgument("RiReflectanceClassThreadData");
        return nullptr;
    }
    RtReflectanceClass *c = shReflectClassAt(s, *id);
    if (!c) {
        diagnose(DIAG_NOT_REGISTERED, "RiReflectanceClassThreadData", *id);
        return nullptr;
    }
    if (set) c->data = value;
    return c->data;
}

// The 0 returned for a null class is also a valid id, so only the diagnostic tells the two apart.
RtNat32 RiReflectanceClassGetId(RtReflectanceClass *cls) {
    if (!cls) {
        nullArgument("RiReflectanceClassGetId");
        return 0;
    }
    return cls->id;
}

// A null function is accepted and empties the slot, which threadHooks and defaultEvaluateGroup
// then skip. A bad slot is reported as argument 2.
RtStatus RiReflectanceClassSetMethod(RtReflectanceClass *cls, RtInt32 slot, RtFunc function) {
    if (!cls) {
        nullArgument("RiReflectanceClassSetMethod");
        return SH_REFUSED;
    }
    if (slot < 0 || slot >= RI_REFLECTANCE_METHODS) {
        nullArgument("RiReflectanceClassSetMethod", 2);
        return SH_REFUSED;
    }
    cls->methods[slot] = function;
    return 0;
}

// Unlike the setter this raises no diagnostic: a null class, a bad slot and an empty slot all give
// null.
RtFunc RiReflectanceClassGetMethod(RtReflectanceClass *cls, RtInt32 slot) {
    if (!cls || slot < 0 || slot >= RI_REFLECTANCE_METHODS) return nullptr;
    return cls->methods[slot];
}

// Only the pointer is stored. Data set earlier is not freed, so the caller must release it if it
// is still owned.
RtStatus RiReflectanceClassSetData(RtReflectanceClass *cls, void *data) {
    if (!cls) {
        nullArgument("RiReflectanceClassSetData");
        return SH_REFUSED;
    }
    cls->data = data;
    return 0;
}

void *RiReflectanceClassGetData(RtReflectanceClass *cls) { return cls ? cls->data : nullptr; }

} // extern "C"
