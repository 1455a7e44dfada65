// module.cpp - the shader database's entry (module 155, "rishaddb"): the
// query function, the state record registered as the module's context, its
// start, update and terminate handlers, the controls, the callbacks and the
// change counter.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rismaio.h"
#include "quarn/risystem.h"
#include "quarn/rivm.h"
#include "quarn/risysthread.h"
#include "rishaddb/shaddbint.h"
#include "risystem/modentry.h"

// Keeps one main state record and hands the database's other code the record of its own context.
// Start builds the record, registers it with the context service and fills its free lists and
// class table; update looks up again the pointers borrowed from other modules; terminate takes
// everything down in dependency order. Functions outside the handlers reach the state through
// shaddbState, which gives null before start and after terminate, so each of them has an answer
// for that case. The module description ties the handlers to the entry function.
const RtControlId shaddbArchiveCallBackIds[SHADDB_AR_COUNT] = {
    0x96041Eu, 0x960420u, 0x960421u, 0x960422u, 0x960423u, 0x960424u, 0x960425u, 0x960426u,
    0x960428u, 0x960429u, 0x96042Bu, 0x96042Cu, 0x96042Eu, 0x96042Fu, 0x960431u, 0x960432u,
};

namespace {

constexpr const char *MODULE_NAME = "rishaddb";
constexpr const char *BUILD_TAG = "quarn"; // the kernel's build tag
constexpr RtNat32 BUILD_TIME = 0x4017D840u;

// The record of the main context: start made it, terminate frees it. Other
// contexts get copies through the context service.
RtShaderDatabaseState *g_main = nullptr;

// Query 20: a function that does nothing and answers 0.
const char *processNothing(char *) { return nullptr; }

// Callback 0x9B0001: the argument-block word of a shader; none for null
// (the null test the original answer lacked: a null shader must not be read).
void *blockWordOf(RtShader *shader) { return shader ? shader->data : nullptr; }

// Runs at start, at update and on a context copy, because callbacks of other modules may appear or
// change after this module has started.
void stateRefresh(RtShaderDatabaseState *s) {
    RtData word{};
    // Cleared first, so that a failed or differently typed answer leaves no old pointer behind;
    // shaddbAbortStatus then reads as 0.
    s->abortStatus = nullptr;
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->abortStatus = static_cast<RtNat32 *>(word.u.ptr);
    // The built-in defaults are rewritten only while no set-up record is current, so a refresh
    // does not overwrite values in use.
    if (!s->currentAutoSetup) shaddbAutoSetupDefaults(&s->defaultAutoSetup);
    s->driverCheckInterrupt = RiCallBackGet(0x1A001Au);
    s->postListSet = RiCallBackGet(0x440001u);
    s->postListGet = RiCallBackGet(0x440002u);
    // Slot i holds the callback of id i, so the SHADDB_AR_ indices and the id table must keep the
    // same order.
    for (unsigned i = 0; i < SHADDB_AR_COUNT; i++) s->archive[i] = RiCallBackGet(shaddbArchiveCallBackIds[i]);
}

// The copy is shallow: free lists and other pointers stay shared with the original, while plain
// values such as the change counter go their own way from here on.
RtStatus stateCopy(void *record, void **copy) {
    if (!record || !copy) return RI_ERR_BAD_ARG;
    auto *s = static_cast<RtShaderDatabaseState *>(RiAllocate(sizeof(RtShaderDatabaseState)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memcpy(s, record, sizeof *s);
    // Buffers are per record: the copy makes its own on first use, and a
    // current set-up record pointing into the original stays the original's.
    s->compareBuffer = nullptr;
    s->textBuffer = nullptr;
    auto *from = static_cast<RtShaderDatabaseState *>(record);
    // A pointer to the default record inside the original is moved to the copy's own default
    // record; a pointer to any other set-up record stays shared.
    if (s->currentAutoSetup == &from->defaultAutoSetup) s->currentAutoSetup = &s->defaultAutoSetup;
    stateRefresh(s);
    *copy = s;
    return 0;
}

// Frees only what belongs to a single record. The lists that copies share are destroyed in
// moduleTerminate, so freeing a copy leaves them usable for the other contexts.
RtStatus stateFree(void *record) {
    auto *s = static_cast<RtShaderDatabaseState *>(record);
    if (!s) return 0;
    RiDeallocate(s->compareBuffer);
    RiDeallocate(s->textBuffer);
    RiDeallocate(s);
    return 0;
}

RtStatus moduleTerminate();

// A repeated start returns 0 and changes nothing. Until the context is registered a failure is
// undone by hand; after that, statuses are gathered with OR and judged once at the end.
RtStatus moduleStart() {
    if (g_main) return 0;
    auto *s = static_cast<RtShaderDatabaseState *>(RiAllocate(sizeof(RtShaderDatabaseState)));
    if (!s) return RI_ERR_NO_MEMORY;
    // The zeroes let moduleTerminate skip the lists that a failed start never made.
    std::memset(s, 0, sizeof *s);
    s->argChecking = SHADDB_DEFAULT_ARG_CHECKING;
    s->version = SHADDB_DEFAULT_VERSION;
    s->control3 = 2;
    shaddbAutoSetupDefaults(&s->defaultAutoSetup);
    RtStatus st = RiContextRegister(RI_MODULE_SHADDB, s, stateCopy, stateFree, nullptr);
    if (st) {
        RiDeallocate(s);
        return st;
    }
    // Must come before the steps below: shaddbState answers null as long as this is unset.
    g_main = s;
    stateRefresh(s);
    RtStatus result = shaddbClassConstraintRegister();
    s->version = SHADDB_DEFAULT_VERSION;
    s->control3 = 2;
    s->versions = RiFreeListCreate(SHADDB_FREELIST_VERSIONS, sizeof(RtShaderVersion));
    s->prototypes = RiFreeListCreate(SHADDB_FREELIST_PROTOTYPES, sizeof(RtShaderPrototype));
    s->defining = nullptr;
    s->runtimeClassCount = 0;
    if (!s->versions || !s->prototypes) result |= RI_ERR_NO_MEMORY;
    result |= shaddbClassTableInitialise(s);
    s->instances = RiFreeListCreate(SHADDB_FREELIST_INSTANCES, sizeof(RtShader));
    s->idCounter = 1;
    if (!s->instances) result |= RI_ERR_NO_MEMORY;
    result |= RiShaderClassCreate(RI_SHADER_CLASS_INTERFACE, "interface");
    // Terminate frees the record too, so s must not be touched after this line.
    if (RI_STATUS_FAILED(result)) moduleTerminate();
    return result;
}

RtStatus moduleUpdate() {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return 0;
    // Modules started since the last call may have brought callbacks that were absent then.
    stateRefresh(s);
    RtStatus result = 0;
    // The archive types are registered once the archive module is started
    // (RiShaderArchiveTypesRegister itself checks both conditions).
    if (!s->archiveTypesRegistered && RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) == 0) {
        result |= RiShaderArchiveTypesRegister();
        // Set only on success, so a failed registration is tried again at the next update.
        if (!RI_STATUS_FAILED(result)) s->archiveTypesRegistered = 1;
    }
    result |= RiShaderDatabaseVMRegister();
    return result;
}

RtStatus moduleTerminate() {
    // Takes the main record and not the calling context's, since the shared lists are to be
    // destroyed once.
    RtShaderDatabaseState *s = g_main;
    if (!s) return 0;
    RtStatus result = 0;
    if (s->instances) result |= RiFreeListDestroy(s->instances);
    s->instances = nullptr;
    // Released prototypes free their version records into the version free
    // list, so that list goes last.
    result |= shaddbClassTableTerminate(s);
    result |= shaddbDictionaryTerminate(s);
    // Releasing a prototype puts it back into this list, so the class table and the dictionary
    // have to be finished first.
    if (s->prototypes) result |= RiFreeListDestroy(s->prototypes);
    if (s->versions) result |= RiFreeListDestroy(s->versions);
    s->prototypes = nullptr;
    s->versions = nullptr;
    shaddbAttrTerminate(s);
    result |= RiContextUnregister(RI_MODULE_SHADDB);
    // Cleared before the record is freed, so that shaddbState cannot hand out a dead pointer.
    g_main = nullptr;
    stateFree(s);
    return result;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x9B0001u:
        // Six bits are accepted: 63 is stored, 64 is refused and the old mask stays.
        if (value->u.n32 >= 64) return 0x20000002u;
        s->argChecking = value->u.n32;
        return 0;
    case 0x9B0002u: return RiShaderDatabaseSetVersion(value->u.n32);
    // This control can be read but not set.
    case 0x9B0003u: return RI_ERR_UNSUPPORTED;
    case 0x9B0005u: s->control5 = value->u.n32; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // Built aside, so an unknown id leaves the caller's value untouched.
    RtData d{};
    switch (id) {
    case 0x9B0001u: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->argChecking; break;
    case 0x9B0002u: d.type = RI_TYPE_ENUM; d.u.n32 = s->version; break;
    case 0x9B0003u: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->control3; break;
    case 0x9B0005u: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->control5; break;
    default: return RI_ERR_BAD_ARG;
    }
    *value = d;
    return 0;
}

RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Mode 1 is declined for every id, with *function left as it was.
    if (!function || mode == 1) return RI_NOTHING;
    switch (id) {
    case 0x9B0001u: *function = (RtFunc)blockWordOf; return 0;
    case 0x9B0002u: *function = (RtFunc)RiShaderPrototypeGetCurrent; return 0;
    case 0x9B0003u: *function = (RtFunc)RiShaderPrototypeExists; return 0;
    default: return RI_NOTHING;
    }
}

RtStatus moduleExecute(RtNat32) { return RI_NOTHING; }

// Designated initialisers must follow the order in which the fields are declared.
const RtModuleDescription shaddbModule = {
    .id = RI_MODULE_SHADDB,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = processNothing,
    .preTerminate = nullptr,
};

} // namespace

// The caller owns the copy. Null comes back both for null text and for a failed allocation.
char *shaddbCopyText(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char *c = static_cast<char *>(RiAllocate(n));
    if (c) std::memcpy(c, text, n);
    return c;
}

// Falls back to the main record when the context service has none for the caller.
RtShaderDatabaseState *shaddbState(void) {
    if (!g_main) return nullptr;
    auto *s = static_cast<RtShaderDatabaseState *>(RiContext(RI_MODULE_SHADDB));
    return s ? s : g_main;
}

RtNat32 shaddbAbortStatus(void) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s || !s->abortStatus) return 0;
    RtNat32 v;
    std::memcpy(&v, s->abortStatus, sizeof v);
    return v;
}

// The value is dropped silently when no abort word is known.
void shaddbAbortStatusSet(RtNat32 value) {
    RtShaderDatabaseState *s = shaddbState();
    if (s && s->abortStatus) std::memcpy(s->abortStatus, &value, sizeof value);
}

RtStatus shaddbReleaseElements(void *elements) {
    if (!elements) return 0;
    RtShaderDatabaseState *s = shaddbState();
    using Release = decltype(&RiSMAElementRelease); // the archive's function, of its own type
    auto release = s ? reinterpret_cast<Release>(s->archive[SHADDB_AR_ELEMENT_RELEASE]) : nullptr;
    // The archive may have registered its callback after the last refresh, so it is asked for
    // directly before giving up.
    if (!release) release = reinterpret_cast<Release>(RiCallBackGet(0x96041Eu));
    return release ? release(static_cast<RcUnknownElement *>(elements)) : 0;
}

// Query 21 belongs to the zeroed group as well. With a null answer even these queries go on to the
// common code.
extern "C" RtStatus RiEntryShaderDatabase(RtNat32 query, RtData *answer) {
    // Queries 7, 17, 18 and 19 answer nothing, whatever the common answer.
    if (answer && (query == 7 || query == 17 || query == 18 || query == 19 || query == 21)) {
        std::memset(answer, 0, sizeof *answer);
        return 0;
    }
    return RiModuleAnswerQuery(&shaddbModule, query, answer);
}

// With a count of 5 it returns 5 and stores 6 in *after. The count belongs to the context's
// record.
extern "C" RtNat32 RiShaderChangeCountIncrement(RtNat32 *after) {
    RtShaderDatabaseState *s = shaddbState();
    if (!s) {
        if (after) *after = 0;
        return 0;
    }
    RtNat32 before = s->changeCounter++;
    if (after) *after = s->changeCounter;
    return before;
}

extern "C" RtNat32 RiShaderChangeCountGet(void) {
    RtShaderDatabaseState *s = shaddbState();
    return s ? s->changeCounter : 0;
}

// Jumps by 1048575, so 5 becomes 1048580 and a count noted shortly before no longer matches; the
// unsigned sum wraps at 32 bits.
extern "C" void RiShaderChangeCountInvalidate(void) {
    RtShaderDatabaseState *s = shaddbState();
    if (s) s->changeCounter += 0xFFFFFu;
}
