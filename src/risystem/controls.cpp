// Controls, callbacks and execute by id, and the system variable block that
// holds the system controls and the system callback slots.
//
// An id names its owning module in its high 16 bits. The dispatchers find the
// module by direct index and remember, per dispatcher, the last full id and
// its handler, so a repeated id skips the lookup. The remembered handlers are
// forgotten at every lifecycle change (install, start, stop).

#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "sysint.h"

namespace {

enum {
    // RiControlSet reports this number too, because it reads the control's current value before it
    // sets it.
    DIAG_CONTROL_GET_FAILED = 204,
    DIAG_EXECUTE_FAILED = 205,
    DIAG_CONTROL_TYPE = 444
};

constexpr RtNat32 SLOT_BASE = 0x10000u;
// The range test is half open: 0x10000 + 0x18 gives 0x10018 as the first id outside, and an id
// less SLOT_BASE is its index in the slots array, so 0x10017 lands in element 23.
constexpr RtNat32 SLOT_COUNT = 0x18u; // slots 0x10000 .. 0x10017

// Archive-module callbacks the system module keeps for the journal and the
// parameter archive types, and the geometry module's callback 0x20001.
constexpr RtControlId keptCallBackIds[] = {0x20001u,  0x96041Eu, 0x960420u, 0x960421u, 0x960422u, 0x960423u,
                                           0x960424u, 0x960425u, 0x960426u, 0x960428u, 0x960429u, 0x96042Bu,
                                           0x96042Cu, 0x96042Eu, 0x96042Fu, 0x960431u, 0x960432u, 0x960434u,
                                           0x960444u};
// Counted from the list itself, so an id added there gets its place in SystemVariables::kept
// without a second edit; the two arrays share one index.
constexpr int KEPT_COUNT = sizeof keptCallBackIds / sizeof keptCallBackIds[0];

// One zeroed heap block holds everything the system module's own controls and callbacks read or
// write, so an unset slot is null and an unset control reads 0 until RiSysSystemVariablesCreate
// fills in its defaults.
struct SystemVariables {
    RtFunc slots[SLOT_COUNT];
    RtNat32 storedWord;        // control 0x10004
    RtNat32 executeStatus;     // control 0x10007 points here
    // ORed by RiExecute into every bitmask count of runs, one handler call per run; 0 means that
    // the handler is not called at all.
    RtNat32 executeRepeat;     // control 0x1000B
    RtBoolean executeProfile;  // control 0x1000C
    RtNat32 executeId;         // the request in progress
    bool executing;
    RtFunc kept[KEPT_COUNT];
};

// Null before RiSysSystemVariablesCreate and after RiSysSystemVariablesDestroy. A handler can stop
// the system while RiExecute is running, so code that calls out to a module must test this again
// before it touches the block.
SystemVariables *vars;

// One-entry dispatch memories, used and filled only while no worker threads
// run (each lookup would write them).
struct SetCache {
    RtControlId id;
    // A null handler marks the memory as empty, which is why the finders test it before the id: a
    // cleared entry holds id 0 and must not answer a request for id 0.
    RtProcControlSet handler;
} setCache;
struct GetCache {
    RtControlId id;
    RtProcControlGet handler;
} getCache;
struct ExecCache {
    RtNat32 id;
    RtProcExecute handler;
} execCache;

// Tells which system ids RiCallBackSet may write and RiCallBackGet reads from the slots. The two
// ids left out lie inside the range but are refused by the one and sent on to the function table
// by the other.
bool isSlot(RtControlId id) {
    if (id < SLOT_BASE || id >= SLOT_BASE + SLOT_COUNT) return false;
    return id != 0x1000Fu && id != 0x10016u;
}

// Used both when the block is created and when RiCallBackSet is given a null function, so clearing
// a file callback puts the built-in one back, while any other slot really becomes null.
RtFunc defaultSlot(RtControlId id) {
    switch (id) {
    case RI_CALLBACK_FILE_OPEN: return (RtFunc)RiSysFileDefaultOpen;
    case RI_CALLBACK_FILE_CLOSE: return (RtFunc)RiSysFileDefaultClose;
    case RI_CALLBACK_FILE_SEARCH: return (RtFunc)RiSysFileDefaultSearch;
    default: return nullptr;
    }
}

// Clears the whole value first, so that a 4-byte result leaves no old bytes in the rest of the
// union.
void setData(RtData *d, RtType type) {
    memset(d, 0, sizeof *d);
    d->type = type;
}

// A hit returns before RiSysModuleUsable is asked, so the remembered handler is only right while
// the module's state has not changed; whatever changes that state has to call
// RiSysDispatchCachesClear. A failed search is not remembered, and the next call looks again.
RtProcControlGet findGet(RtControlId id) {
    if (!RiSysThreadsExist() && getCache.handler && getCache.id == id) return getCache.handler;
    RtSysModule *m = RiSysModuleUsable(RI_ID_MODULE(id));
    if (!m || !m->controlGet) return nullptr;
    if (!RiSysThreadsExist()) getCache = {id, m->controlGet};
    return m->controlGet;
}

// The thread test is taken once and decides both the reading and the filling of the memory; with
// worker threads about, each call goes through the module table.
RtProcControlSet findSet(RtControlId id) {
    const bool alone = !RiSysThreadsExist();
    if (alone && setCache.handler && setCache.id == id) return setCache.handler;
    RtSysModule *m = RiSysModuleUsable(RI_ID_MODULE(id));
    if (!m || !m->controlSet) return nullptr;
    if (alone) setCache = {id, m->controlSet};
    return m->controlSet;
}

RtProcExecute findExecute(RtNat32 id) {
    const bool alone = !RiSysThreadsExist();
    if (alone && execCache.handler && execCache.id == id) return execCache.handler;
    RtSysModule *m = RiSysModuleUsable(RI_ID_MODULE(id));
    if (!m || !m->execute) return nullptr;
    if (alone) execCache = {id, m->execute};
    return m->execute;
}

// The diagnostic carries three integers in a fixed order: the full id, its module and its index.
// For 0x1000B the first two are 65547 and 1.
void reportIdFailure(RtInt32 number, RtStatus status, RtNat32 id) {
    RiDiagnosticBegin(status, number, RI_MODULE_SYSTEM);
    RiDiagnosticInt32((RtInt32)id);
    RiDiagnosticInt32((RtInt32)RI_ID_MODULE(id));
    RiDiagnosticInt32((RtInt32)RI_ID_INDEX(id));
    RiDiagnosticEnd();
}

// Leaves the reporting to RiControlSet and RiControlGet, which both turn any status other than
// RI_OK, the missing handler included, into one diagnostic.
RtStatus getUnreported(RtControlId id, RtData *value) {
    RtProcControlGet get = findGet(id);
    if (!get) return RI_NO_HANDLER;
    return get(id, value);
}

} // namespace

extern "C" {

// ---- The system variable block ------------------------------------------------

RtStatus RiSysSystemVariablesCreate(void) {
    // A second call keeps the existing block with its slots and controls as they are.
    if (vars) return RI_OK;
    vars = (SystemVariables *)RiAllocate(sizeof(SystemVariables));
    if (!vars) return RI_ERR_NO_MEMORY;
    memset(vars, 0, sizeof *vars);
    // The zeroed block would give 0 here, and RiExecute would then run nothing.
    vars->executeRepeat = 1;
    RiSysDispatchCachesClear();
    // The slot setter ignores calls while vars is null, so the defaults can only go in after the
    // block has been allocated and cleared.
    RiSysCallBackSlotSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)RiSysDiagDefaultCallBack);
    RiSysCallBackSlotSet(RI_CALLBACK_JOURNAL_WRITER, (RtFunc)RiSysJournalDefaultWriter);
    RiSysCallBackSlotSet(RI_CALLBACK_PROGRESS, (RtFunc)RiSysProgressDefaultCallBack);
    RiSysCallBackSlotSet(RI_CALLBACK_FILE_OPEN, defaultSlot(RI_CALLBACK_FILE_OPEN));
    RiSysCallBackSlotSet(RI_CALLBACK_FILE_CLOSE, defaultSlot(RI_CALLBACK_FILE_CLOSE));
    RiSysCallBackSlotSet(RI_CALLBACK_FILE_SEARCH, defaultSlot(RI_CALLBACK_FILE_SEARCH));
    RiSysFreeListInstallDefaults();
    return RI_OK;
}

// Addresses handed out by RiSysExecuteStatusWord or the execute status control point into this
// block and end with it.
void RiSysSystemVariablesDestroy(void) {
    if (!vars) return;
    RiDeallocate(vars);
    vars = nullptr;
    RiSysDispatchCachesClear();
}

void RiSysDispatchCachesClear(void) {
    setCache = {0, nullptr};
    getCache = {0, nullptr};
    execCache = {0, nullptr};
}

// Checks the range alone, not isSlot, so the two ids that RiCallBackSet refuses can still be
// reached here. Null is returned for an empty slot, an id out of range and a missing block alike.
RtFunc RiSysCallBackSlot(RtControlId id) {
    if (!vars || id < SLOT_BASE || id >= SLOT_BASE + SLOT_COUNT) return nullptr;
    return vars->slots[id - SLOT_BASE];
}

void RiSysCallBackSlotSet(RtControlId id, RtFunc function) {
    if (!vars || id < SLOT_BASE || id >= SLOT_BASE + SLOT_COUNT) return;
    vars->slots[id - SLOT_BASE] = function;
}

RtNat32 *RiSysExecuteStatusWord(void) { return vars ? &vars->executeStatus : nullptr; }

// Takes a snapshot through RiCallBackGet. A module that is not usable or has no callback handler
// leaves null in its place, and a callback changed later shows up in kept only after the next
// refresh.
RtStatus RiSysSystemRefreshCallBacks(void) {
    if (!vars) return RI_OK;
    for (int i = 0; i < KEPT_COUNT; i++) vars->kept[i] = RiCallBackGet(keptCallBackIds[i]);
    return RI_OK;
}

// Null means either that the id is not in the list or that no function was found for it at the
// last refresh.
RtFunc RiSysKeptCallBack(RtControlId id) {
    if (!vars) return nullptr;
    for (int i = 0; i < KEPT_COUNT; i++)
        if (keptCallBackIds[i] == id) return vars->kept[i];
    return nullptr;
}

// ---- System controls ------------------------------------------------------------

RtStatus RiSysSystemControlGet(RtControlId id, RtData *value) {
    if (!vars) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_MESSAGE_FILE:
    case RI_CONTROL_DIAGNOSTICS_FILE:
    case RI_CONTROL_SEVERITY_MASK: return RiSysDiagControlGet(id, value);
    case RI_CONTROL_STORED_WORD:
        setData(value, RI_TYPE_NAT32);
        value->u.n32 = vars->storedWord;
        return RI_OK;
    case RI_CONTROL_JOURNAL_FILE:
    case RI_CONTROL_JOURNAL_FLAGS:
    case RI_CONTROL_JOURNAL_PREFIX: return RiSysJournalControlGet(id, value);
    case RI_CONTROL_TIME_RECORD:
        setData(value, RI_TYPE_GENERICPTR);
        value->u.ptr = RiSysTimeRecordAddress();
        return RI_OK;
    case RI_CONTROL_EXECUTE_STATUS:
        setData(value, RI_TYPE_GENERICPTR);
        // The caller gets the address of the live word, not its value: what is written through it
        // is merged into the result of RiExecute.
        value->u.ptr = &vars->executeStatus;
        return RI_OK;
    case RI_CONTROL_EXECUTE_REPEAT:
        setData(value, RI_TYPE_NAT32);
        value->u.n32 = vars->executeRepeat;
        return RI_OK;
    case RI_CONTROL_EXECUTE_PROFILE:
        setData(value, RI_TYPE_BOOLEAN);
        value->u.n32 = vars->executeProfile;
        return RI_OK;
    case RI_CONTROL_FREELIST_RELEASE:
    case RI_CONTROL_FREELIST_BLOCK_SIZE:
    case RI_CONTROL_FREELIST_GC:
    case RI_CONTROL_POOL_BLOCK_SIZE:
    case RI_CONTROL_GC_FACTOR:
    case RI_CONTROL_POOLED_MODE: return RiSysFreeListControlGet(id, value);
    case RI_CONTROL_PROGRESS_MODE: return RiSysProgressControlGet(id, value);
    default: return RI_NOTHING;
    }
}

// Does not look at value->type; RiControlSet has compared it with the type the getter reports
// before the call arrives here.
RtStatus RiSysSystemControlSet(RtControlId id, const RtData *value) {
    if (!vars) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_MESSAGE_FILE:
    case RI_CONTROL_DIAGNOSTICS_FILE:
    case RI_CONTROL_SEVERITY_MASK: return RiSysDiagControlSet(id, value);
    case RI_CONTROL_STORED_WORD: vars->storedWord = value->u.n32; return RI_OK;
    case RI_CONTROL_JOURNAL_FILE:
    case RI_CONTROL_JOURNAL_FLAGS:
    case RI_CONTROL_JOURNAL_PREFIX: return RiSysJournalControlSet(id, value);
    case RI_CONTROL_EXECUTE_REPEAT: vars->executeRepeat = value->u.n32; return RI_OK;
    // Any non-zero word is stored as RI_TRUE, so the getter hands back one of two values.
    case RI_CONTROL_EXECUTE_PROFILE: vars->executeProfile = value->u.n32 ? RI_TRUE : RI_FALSE; return RI_OK;
    case RI_CONTROL_FREELIST_RELEASE:
    case RI_CONTROL_FREELIST_BLOCK_SIZE:
    case RI_CONTROL_FREELIST_GC:
    case RI_CONTROL_POOL_BLOCK_SIZE:
    case RI_CONTROL_GC_FACTOR:
    case RI_CONTROL_POOLED_MODE: return RiSysFreeListControlSet(id, value);
    case RI_CONTROL_PROGRESS_MODE: return RiSysProgressControlSet(id, value);
    default: return RI_NOTHING; // unknown, or read only
    }
}

// The callback sets running on this thread inside modules' callback
// handlers (and the holds of RiSysCallBackUpdatesHold), and whether one of
// the sets made meanwhile succeeded (its update is still owed).
static thread_local RtNat32 callBackSetDepth = 0;
// Both variables belong to the thread, so a hold on one thread does not put off the updates of
// sets made on another.
static thread_local bool callBackUpdateOwed = false;

// ---- Dispatchers ----------------------------------------------------------------

RtStatus RiControlSet(RtControlId id, const RtData *value) {
    if (!RiSysKernelInitialised()) return RI_NOT_READY;
    if (!value) return RI_ERR_BAD_ARG;
    RtData current;
    memset(&current, 0, sizeof current);
    RtStatus s = getUnreported(id, &current);
    if (s != RI_OK) {
        reportIdFailure(DIAG_CONTROL_GET_FAILED, s, id);
        return s;
    }
    if (value->type != current.type) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_CONTROL_TYPE, RI_MODULE_SYSTEM);
        RiDiagnosticInt32((RtInt32)value->type);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticInt32((RtInt32)current.type);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtProcControlSet set = findSet(id);
    if (!set) return RI_NO_HANDLER;
    return set(id, value);
}

RtStatus RiControlGet(RtControlId id, RtData *value) {
    if (!RiSysKernelInitialised()) return RI_NOT_READY;
    if (!value) return RI_ERR_BAD_ARG;
    RtStatus s = getUnreported(id, value);
    if (s != RI_OK) reportIdFailure(DIAG_CONTROL_GET_FAILED, s, id);
    return s;
}

// A system callback is written straight to its slot, another module's goes to that module's
// handler with 1 as first argument, meaning set. If that handler sets two more callbacks, both
// return at depth 1 and only note the debt; the outer set, back at depth 0, makes the single
// RiSystemUpdate.
RtStatus RiCallBackSet(RtControlId id, RtFunc function) {
    if (!RiSysKernelInitialised() || !vars) return RI_ERR_BAD_ARG;
    RtStatus s;
    if (RI_ID_MODULE(id) == RI_MODULE_SYSTEM) {
        if (!isSlot(id)) return RI_ERR_BAD_ARG;
        if (!function) function = defaultSlot(id);
        vars->slots[id - SLOT_BASE] = function;
        s = RI_OK;
    } else {
        RtSysModule *m = RiSysModuleUsable(RI_ID_MODULE(id));
        if (!m || !m->callBack) return RI_NO_HANDLER;
        ++callBackSetDepth;
        s = m->callBack(1, id, &function);
        --callBackSetDepth;
    }
    // A set that a module's callback handler makes (a module passing the
    // function on to the modules it serves) leaves the update to the set
    // that called the handler: one update once every slot holds its
    // function, rather than one per slot.
    if (callBackSetDepth > 0) {
        if (s == RI_OK) callBackUpdateOwed = true;
        return s;
    }
    const bool owed = callBackUpdateOwed;
    // Cleared before the update, so a set made while it runs starts with no debt from this one.
    // The update runs even when this set failed, if a nested one succeeded.
    callBackUpdateOwed = false;
    if (s == RI_OK || owed) RiSystemUpdate();
    return s;
}

// Opens a stretch in which sets on this thread leave their update to the matching
// RiSysCallBackUpdatesRelease; holds may be nested.
void RiSysCallBackUpdatesHold(void) { ++callBackSetDepth; }

void RiSysCallBackUpdatesRelease(void) {
    // A release without a hold stops at the first test, before the unsigned depth could wrap below
    // 0. Only the outermost release goes on to the update.
    if (callBackSetDepth == 0 || --callBackSetDepth > 0) return;
    const bool owed = callBackUpdateOwed;
    callBackUpdateOwed = false;
    if (owed && RiSysKernelInitialised()) RiSystemUpdate();
}

RtFunc RiCallBackGet(RtControlId id) {
    if (!RiSysKernelInitialised() || !vars) return nullptr;
    if (RI_ID_MODULE(id) == RI_MODULE_SYSTEM) {
        if (id == RI_CALLBACK_EXECUTE) return (RtFunc)RiExecute;
        if (isSlot(id)) return vars->slots[id - SLOT_BASE];
        return RiSysFunctionTableGet(id);
    }
    RtSysModule *m = RiSysModuleUsable(RI_ID_MODULE(id));
    if (!m || !m->callBack) return nullptr;
    RtFunc word = nullptr;
    // The 0 asks the handler to read. Its status is not used: word starts as null, and that is the
    // answer if the handler writes nothing.
    m->callBack(0, id, &word);
    return word;
}

// Runs the request executeRepeat times and ORs the statuses of hooks and handler together, so a
// failing run stays visible in the result but does not stop the later ones. Each run looks its
// hooks and handler up again, so a change made by one run holds for the next.
RtStatus RiExecute(RtNat32 id) {
    if (!RiSysKernelInitialised() || !vars) return RI_NO_HANDLER;
    RtStatus result = RI_OK;
    for (RtNat32 run = 0; run < vars->executeRepeat; run++) {
        void *profile = vars->executeProfile ? RiSysExecuteProfileBegin() : nullptr;
        // Belongs to one run: the pre hook may fill it in, and the post hook of the same run
        // receives it.
        RtNat32 word = 0;
        RtPreExecuteHook pre = (RtPreExecuteHook)RiSysCallBackSlot(RI_CALLBACK_PRE_EXECUTE);
        if (pre) result |= pre(&word);
        vars->executeId = id;
        vars->executing = true;
        RtProcExecute handler = findExecute(id);
        RtStatus s = handler ? handler(id) : RI_NO_HANDLER;
        // The handler may have destroyed the block. The slot lookup that follows copes with that
        // by returning null, and the test at the end of the run leaves before the loop condition
        // reads executeRepeat.
        if (vars) vars->executing = false;
        result |= s;
        RtPostExecuteHook post = (RtPostExecuteHook)RiSysCallBackSlot(RI_CALLBACK_POST_EXECUTE);
        if (post) result |= post(word);
        if (profile) RiSysExecuteProfileEnd(profile);
        if (!vars) return result;
    }
    // Adds what was written through the status address. The word is read here and not reset.
    result |= vars->executeStatus;
    if (result & RI_BAD_ARG_BIT) reportIdFailure(DIAG_EXECUTE_FAILED, result, id);
    return result;
}

// Answers only while a handler is running; the hooks around it get RI_NO_HANDLER, since the flag
// is raised after the pre hook and lowered before the post hook.
RtStatus RiExecuteGet(RtNat32 *executeId) {
    if (!executeId) return RI_ERR_BAD_ARG;
    if (!vars || !vars->executing) return RI_NO_HANDLER;
    *executeId = vars->executeId;
    return RI_OK;
}

// Changes what RiExecuteGet reports and nothing else: RiExecute picks its handler by its own
// argument and writes that id back at the start of the next run.
RtStatus RiExecuteSet(RtNat32 executeId) {
    if (vars) vars->executeId = executeId;
    return RI_OK;
}

// Calls the handler directly, without hooks, repeats, profile, status word or dispatch memory. The
// module is named separately, so the id's high half plays no part in the choice.
RtStatus RiModuleExecute(RtModuleId module, RtNat32 executeId) {
    RtSysModule *m = RiSysModuleUsable(module);
    if (!m || !m->execute) return RI_NO_HANDLER;
    return m->execute(executeId);
}

} // extern "C"
