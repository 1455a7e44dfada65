// Final gather: the registry of client-supplied final-gather classes (a
// binary tree by key and two free lists, kept in the module's private record)
// and the data records through which callers reach a class's callbacks.
//
// The module only checks and dispatches. A class keeps a count of its open
// data records and is not removed while any is open, since each record
// refers to its class.

#include <cmath>
#include <cstring>

#include "quarn/rifgather.h"
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risystree.h"

#ifndef RI_MODULE_PROSHADERS
// Used only when the included headers leave the macro undefined, so a definition from them wins.
#define RI_MODULE_PROSHADERS 76u
#endif

// Records come zeroed from the class pool, so an unset callback is a null slot. The entry points
// differ on null: a missing begin is skipped and the record still opens, while a missing end,
// irradiance, samples or argument callback makes the call answer kRefused.
struct RtFinalGatherClass {
    // Slots in record order: begin, end, irradiance, samples, set and get
    // argument.
    RtFinalGatherBeginFunc begin;
    RtFinalGatherEndFunc end;
    RtFinalGatherIrradianceFunc irradiance;
    RtFinalGatherSamplesFunc samples;
    RtFinalGatherSetArgFunc setArg;
    RtFinalGatherGetArgFunc getArg;
    RtNat32 openRecords; // data records of the class not yet ended
};

namespace {

constexpr RtStatus kRefused = RI_SEVERITY_ERROR | RI_NOTHING;  // 0x40000012
constexpr RtStatus kMissingList = RI_SEVERITY_ERROR | 0x22u;   // 0x40000022

RtFinalGatherRegistry *g_registry = nullptr; // the module's registry, null before start

// Tolerates a missing registry by answering null, so callers can use it as the test for whether
// the module has started.
RtBinaryTree *tree() { return g_registry ? static_cast<RtBinaryTree *>(g_registry->classes) : nullptr; }
// Unlike tree(), the two pool accessors dereference g_registry unchecked. Callers must first have
// seen a non-null tree() or g_registry.
RtFreeList *classPool() { return static_cast<RtFreeList *>(g_registry->classPool); }
RtFreeList *dataPool() { return static_cast<RtFreeList *>(g_registry->dataPool); }

void warnUnknownClass(RtFinalGatherKey key) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_FINAL_GATHER_NO_CLASS, RI_MODULE_PROSHADERS);
    RiDiagnosticNat32((RtNat32)key);
    RiDiagnosticEnd();
}

void warnBadCode(RtNat32 code) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_FINAL_GATHER_BAD_CODE, RI_MODULE_PROSHADERS);
    RiDiagnosticNat32(code);
    RiDiagnosticEnd();
}

// Hands the given status back, so a caller can warn and return in one statement without losing the
// class's own error code.
RtStatus warnArgument(const char *function, RtNat32 number, RtStatus status) {
    RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_FINAL_GATHER_ARG, RI_MODULE_PROSHADERS);
    RiDiagnosticString(function);
    RiDiagnosticNat32(number);
    RiDiagnosticEnd();
    return status;
}

// The class of a key, or null (warning 1274 when asked) for an unknown key.
RtFinalGatherClass *findClass(RtFinalGatherKey key, bool warn) {
    void *datum = nullptr;
    // A key stored with a null datum counts as unknown, so callers get either a usable class or
    // null.
    if (tree() && key != 0 && RiBinaryTreeGetData(tree(), key, &datum) == RI_OK && datum)
        return static_cast<RtFinalGatherClass *>(datum);
    if (warn) warnUnknownClass(key);
    return nullptr;
}

// The slot of a callback code; null for a code above 5.
RtFunc *slotOf(RtFinalGatherClass *cls, RtNat32 code) {
    switch (code) {
    case RI_FINAL_GATHER_BEGIN: return reinterpret_cast<RtFunc *>(&cls->begin);
    case RI_FINAL_GATHER_END: return reinterpret_cast<RtFunc *>(&cls->end);
    case RI_FINAL_GATHER_SET_ARG: return reinterpret_cast<RtFunc *>(&cls->setArg);
    case RI_FINAL_GATHER_GET_ARG: return reinterpret_cast<RtFunc *>(&cls->getArg);
    case RI_FINAL_GATHER_SAMPLES: return reinterpret_cast<RtFunc *>(&cls->samples);
    case RI_FINAL_GATHER_IRRADIANCE: return reinterpret_cast<RtFunc *>(&cls->irradiance);
    default: return nullptr;
    }
}

// The address-sized word an RtData carries: its pointer for pointer types,
// else its 32-bit value.
RtGenericPtr wordOf(const RtData *value) {
    switch (value->type) {
    case RI_TYPE_STRING:
    case RI_TYPE_GENERICPTR:
    case RI_TYPE_INT32_PTR:
    case RI_TYPE_POINT_PTR:
    case RI_TYPE_FUNC:
    case RI_TYPE_DATA_PTR: return value->u.ptr;
    // The 32-bit value is widened to address size, so the number 7 becomes the address-sized word
    // 7. It is a number in transit and must not be dereferenced.
    default: return reinterpret_cast<RtGenericPtr>((uintptr_t)value->u.n32);
    }
}

} // namespace

extern "C" {

RtStatus RiFinalGatherRegistryCreate(RtFinalGatherRegistry *registry) {
    if (!registry) return kRefused;
    RtBinaryTree *classes = RiBinaryTreeCreate(nullptr);
    RtFreeList *classList = RiFreeListCreate(RI_FREELIST_FINAL_GATHER_CLASSES, sizeof(RtFinalGatherClass));
    RtFreeList *dataList = RiFreeListCreate(RI_FREELIST_FINAL_GATHER_DATA, sizeof(RtFinalGatherData));
    // The three parts are made before any is published. If one is missing, those that exist are
    // destroyed and both the caller's registry and g_registry stay as they were.
    if (!classes || !classList || !dataList) {
        if (classes) RiBinaryTreeDestroy(classes);
        if (classList) RiFreeListDestroy(classList);
        if (dataList) RiFreeListDestroy(dataList);
        return RI_ERR_ALLOC;
    }
    registry->classes = classes;
    registry->classPool = classList;
    registry->dataPool = dataList;
    // One registry is in force at a time: a later successful create redirects the lookups in this
    // module to the new one.
    g_registry = registry;
    return RI_OK;
}

RtStatus RiFinalGatherRegistryDestroy(RtFinalGatherRegistry *registry) {
    if (!registry) return kRefused;
    // Statuses are OR-ed together, so a failure in one part does not stop the others from being
    // destroyed. A missing tree is passed over, but each missing pool adds kMissingList; a second
    // destroy of the same registry therefore reports that code.
    RtStatus status = RI_OK;
    if (registry->classes) status |= RiBinaryTreeDestroy(static_cast<RtBinaryTree *>(registry->classes));
    status |= registry->classPool ? RiFreeListDestroy(static_cast<RtFreeList *>(registry->classPool)) : kMissingList;
    status |= registry->dataPool ? RiFreeListDestroy(static_cast<RtFreeList *>(registry->dataPool)) : kMissingList;
    registry->classes = registry->classPool = registry->dataPool = nullptr;
    // Destroying a registry that is not the one in force leaves the current one working.
    if (g_registry == registry) g_registry = nullptr;
    return status;
}

RtStatus RiFinalGatherClassCreate(RtFinalGatherKey key) {
    // Key 0 cannot be stored in the tree: refuse it rather than answer
    // success for a class that would not exist.
    if (!tree() || key == 0 || findClass(key, false)) return kRefused;
    auto *cls = static_cast<RtFinalGatherClass *>(RiFreeListAllocate(classPool()));
    if (!cls) return RI_ERR_ALLOC;
    // Zeroing sets the callbacks to null and the open count to 0; pool memory is not assumed to
    // arrive cleared.
    std::memset(cls, 0, sizeof *cls);
    const RtStatus status = RiBinaryTreeInsert(tree(), key, cls);
    if (status != RI_OK) RiFreeListDeallocate(classPool(), cls);
    return status;
}

RtStatus RiFinalGatherClassDestroy(RtFinalGatherKey key) {
    if (!tree()) return kRefused;
    void *datum = nullptr;
    // The tree is asked directly instead of through findClass, so its own status reaches the
    // caller and no warning is issued for an unknown key.
    const RtStatus found = RiBinaryTreeGetData(tree(), key, &datum);
    if (found != RI_OK) return found;
    if (!datum) return RI_OK;
    auto *cls = static_cast<RtFinalGatherClass *>(datum);
    // Open data records point at the class: it stays until they are ended.
    if (cls->openRecords > 0) return kRefused;
    // The plain | makes both calls run whatever either answers, so a failed removal does not keep
    // the record from going back to the pool.
    return RiBinaryTreeRemove(tree(), key) | RiFreeListDeallocate(classPool(), cls);
}

// A null function is accepted and clears the slot, which puts the callback back to unset.
RtStatus RiFinalGatherClassSetCallBack(RtFinalGatherKey key, RtNat32 code, RtFunc function) {
    RtFinalGatherClass *cls = findClass(key, true);
    if (!cls) return kRefused;
    RtFunc *slot = slotOf(cls, code);
    if (!slot) {
        warnBadCode(code);
        return kRefused;
    }
    *slot = function;
    return RI_OK;
}

RtStatus RiFinalGatherClassGetCallBack(RtFinalGatherKey key, RtNat32 code, RtFunc *function) {
    RtFinalGatherClass *cls = findClass(key, true);
    if (!cls) return kRefused;
    RtFunc *slot = slotOf(cls, code);
    if (!slot) {
        warnBadCode(code);
        return kRefused;
    }
    // Tested after the key and the code, so a bad code still gets its warning when function is
    // null.
    if (!function) return kRefused;
    *function = *slot;
    return RI_OK;
}

RtStatus RiFinalGatherBegin(RtGenericPtr context, RtFinalGatherKey key, RtFinalGatherData **data) {
    if (!data) return kRefused;
    *data = nullptr;
    // Keeps a call made before start from being reported as an unknown key, and guarantees the
    // pool access below a registry.
    if (!g_registry) return kRefused;
    RtFinalGatherClass *cls = findClass(key, true);
    if (!cls) return kRefused;
    auto *record = static_cast<RtFinalGatherData *>(RiFreeListAllocate(dataPool()));
    if (!record) return RI_ERR_ALLOC;
    std::memset(record, 0, sizeof *record);
    record->context = context;
    record->gatherClass = cls;
    if (cls->begin) {
        // The callback gets the address of a local copy of the pointer. It can fill in the record,
        // but storing another address in the handle changes nothing here.
        RtFinalGatherData *handle = record;
        const RtStatus status = cls->begin(context, key, &handle);
        if (status != RI_OK) {
            // A failed begin is not followed by the end callback, so begin must release whatever
            // it acquired before it answers an error.
            RiFreeListDeallocate(dataPool(), record);
            return status;
        }
    }
    // The record becomes active and is counted only once begin has succeeded. With two records
    // open the count is 2; ending one leaves 1 and RiFinalGatherClassDestroy still refuses, and
    // after the second end the class can go.
    record->active = 1;
    ++cls->openRecords;
    *data = record;
    return RI_OK;
}

RtStatus RiFinalGatherEnd(RtFinalGatherData *data) {
    if (!data || !data->active || !data->gatherClass || !data->gatherClass->end || !g_registry) return kRefused;
    RtFinalGatherClass *cls = data->gatherClass;
    // The callback runs while the record is still active and counted. Whatever it answers, the
    // record is then released, so the caller must not use data again even when an error comes
    // back.
    RtStatus status = cls->end(data);
    if (cls->openRecords > 0) --cls->openRecords;
    data->active = 0;
    status |= RiFreeListDeallocate(dataPool(), data);
    return status;
}

RtStatus RiFinalGatherIrradiance(RtFinalGatherData *data, RtGenericPtr a, const RtDouble direction[3],
                                 RtGenericPtr b, RtGenericPtr c) {
    if (!data || !data->active || !data->gatherClass) return kRefused;
    const double length = direction ? std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                                direction[2] * direction[2])
                                    : 0.0;
    // Written as a negated comparison so that a NaN length is refused too. A null direction has
    // length 0 and takes the same path.
    if (!(length >= 1e-6)) {
        RiDiagnosticBegin(RI_SEVERITY_WARNING, RI_DIAG_FINAL_GATHER_ZERO_DIR, RI_MODULE_PROSHADERS);
        RiDiagnosticEnd();
        return kRefused;
    }
    if (!data->gatherClass->irradiance) return kRefused;
    // The callback gets a unit vector: (0, 3, 4) has length 5 and arrives as (0, 0.6, 0.8). The
    // array lives on this call's stack, so a callback that needs it later must copy it.
    const RtDouble unit[3] = {direction[0] / length, direction[1] / length, direction[2] / length};
    return data->gatherClass->irradiance(data, a, unit, b, c);
}

RtStatus RiFinalGatherSamples(RtFinalGatherData *data, RtGenericPtr a, RtGenericPtr b, RtGenericPtr c) {
    if (!data || !data->gatherClass || !data->gatherClass->samples) return kRefused;
    return data->gatherClass->samples(data, a, b, c);
}

// The context and word arguments are stored here and do not reach the class. Other numbers go to
// its setArg, with a null value passed on unchecked. The active flag is not tested, so a begin
// callback can already set arguments on its record.
RtStatus RiFinalGatherDataSetArg(RtFinalGatherData *data, RtNat32 number, const RtData *value) {
    if (!data) return kRefused;
    if (number == RI_FINAL_GATHER_ARG_CONTEXT || number == RI_FINAL_GATHER_ARG_WORD) {
        if (!value) return kRefused;
        (number == RI_FINAL_GATHER_ARG_CONTEXT ? data->context : data->argument) = wordOf(value);
        return RI_OK;
    }
    RtFinalGatherSetArgFunc set = data->gatherClass ? data->gatherClass->setArg : nullptr;
    const RtStatus status = set ? set(data, number, value) : kRefused;
    if (status != RI_OK) return warnArgument("RiFinalGatherDataSetArg", number, status);
    return RI_OK;
}

RtStatus RiFinalGatherDataGetArg(RtFinalGatherData *data, RtNat32 number, RtData *value) {
    if (!data) return kRefused;
    if (number == RI_FINAL_GATHER_ARG_CONTEXT || number == RI_FINAL_GATHER_ARG_WORD) {
        if (!value) return kRefused;
        std::memset(value, 0, sizeof *value);
        // The original type is not remembered: a word set as the 32-bit number 7 reads back as a
        // generic pointer holding 7.
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = number == RI_FINAL_GATHER_ARG_CONTEXT ? data->context : data->argument;
        return RI_OK;
    }
    RtFinalGatherGetArgFunc get = data->gatherClass ? data->gatherClass->getArg : nullptr;
    const RtStatus status = get ? get(data, number, value) : kRefused;
    if (status != RI_OK) return warnArgument("RiFinalGatherDataGetArg", number, status);
    return RI_OK;
}

} // extern "C"
