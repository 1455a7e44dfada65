// The module registry and the kernel lifecycle: installing modules through
// their query functions, starting, updating, purging and stopping them in
// installation order (stopping in reverse, the memory manager last), and the
// system module's own query function and handlers.

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/rivm.h"
#include "quarn/risysversion.h"
#include "modentry.h"
#include "sysint.h"

namespace {

// Both the first size of the module table and the unit it grows by. With 10 slots and id 0 never
// looked up, the initial table serves ids 1 to 9.
constexpr RtNat32 TABLE_STEP = 10;
constexpr RtModuleId REFUSED_MODULE = 7;

const char *const BUILD_TAG = "quarn";
const RtNat32 BUILD_TIME = 1797206400u; // 2026-12-13 00:00:00 UTC

// Diagnostic numbers of the registry.
enum {
    DIAG_ALREADY_INSTALLED = 201,
    DIAG_BAD_INTERFACE = 202,
    DIAG_SYSTEM_STARTED = 203,
    DIAG_MODULE_STARTED = 234,
    DIAG_MODULE_START_FAILED = 235,
    DIAG_MODULE_STOPPED = 259,
    DIAG_MODULE_STOP_FAILED = 260,
    DIAG_MODULE_REPORT = 392,
    DIAG_NOT_INITIALISED = 481,
    DIAG_MARKED_STARTED = 822,
    DIAG_MARKED_BUILD = 891,
    DIAG_REFUSED_MODULE = 1312
};

// Lazy initialisers of the containers, run by every RiSystemStart after the
// first until each has succeeded once.
typedef RtStatus (*Initialiser)(void);
// The position in this array is also the index into Registry::lazyDone, so the two go together.
// systemTerminate ends the same services and clears the flags.
const Initialiser lazyInitialisers[] = {RiSysFreeListsInit, RiSysDataPoolInit, RiSysGenRefInit, RiSysRandomInit,
                                         RiSysMarshalInit,   RiSysHashInit,     RiSysTreeInit};
constexpr int LAZY_COUNT = sizeof lazyInitialisers / sizeof lazyInitialisers[0];

// Each module record is reached two ways: by id through table, which owns it, and in installation
// order through first and last. A record whose installation was turned away at the interface check
// sits in the table with installed unset and is not on the list. started becomes true only once a
// whole RiSystemStart pass has succeeded, and it is what separates the silent first start from
// later ones.
struct Registry {
    bool initialised;
    bool started;
    bool systemStartReported;
    RtInt32 startupFlag;
    RtSysModule *first;
    RtSysModule *last;
    RtNat32 tableSize;
    RtSysModule **table;
    bool lazyDone[LAZY_COUNT];
};

// Null before RiSystemInitialise and again after RiSystemTerminate. RiSysKernelInitialised tests
// this pointer and not the initialised field, so it already answers true while the system module
// is being installed and started for the first time.
Registry *registry;

// Collects statuses by OR, so one failing step does not keep the following ones from running.
// RI_OK survives only if every step returned it; after several failures the result is a mix of
// bits that need not equal any single code.
void statusOf(RtStatus &into, RtStatus s) { into |= s; }

// The answer is zeroed first and the entry's own status is dropped, so a query the module leaves
// unanswered reads as type 0 and value 0. Callers judge the outcome by the type field.
RtData query(RtModuleEntry entry, RtNat32 q) {
    RtData answer;
    memset(&answer, 0, sizeof answer);
    if (entry) entry(q, &answer);
    return answer;
}

// A handler the module does not offer becomes null here, which is why the lifecycle loops test
// each handler pointer before calling it.
RtFunc funcAnswer(RtModuleEntry entry, RtNat32 q) {
    RtData a = query(entry, q);
    return a.type == RI_TYPE_FUNC ? a.u.func : nullptr;
}

const char *nameOrUnknown(const RtSysModule *m) { return m && m->name ? m->name : "?"; }

// m must not be null: the name has a fallback, but the id is read straight from the record.
void reportModule(RtInt32 number, const RtSysModule *m) {
    RiDiagnosticBegin(RI_SEVERITY_DEBUG, number, RI_MODULE_SYSTEM);
    RiDiagnosticString(nameOrUnknown(m));
    RiDiagnosticInt32((RtInt32)m->id);
    RiDiagnosticEnd();
}

// Grows by one step, or by as many as it takes to make id a valid index. From 10 slots, id 15
// gives 20; id 25 gives 20 + ((25 - 20) / 10 + 1) * 10 = 30. The registry's pointer and size
// change only after the reallocation succeeded, and the new slots are nulled because lookups take
// a non-null slot for a record.
bool growTable(RtModuleId id) {
    RtNat32 old = registry->tableSize;
    RtNat32 size = old + TABLE_STEP;
    if (id >= size) size = old + TABLE_STEP + ((id - (old + TABLE_STEP)) / TABLE_STEP + 1) * TABLE_STEP;
    RtSysModule **table = (RtSysModule **)RiReallocate(registry->table, sizeof(RtSysModule *) * size);
    if (!table) return false;
    for (RtNat32 i = old; i < size; i++) table[i] = nullptr;
    registry->table = table;
    registry->tableSize = size;
    return true;
}

// A failed initialiser keeps its flag clear and is tried again by the next start, while the others
// still run. Its status goes into the result of RiSystemStart but does not stop the modules from
// starting.
RtStatus runLazyInitialisers() {
    RtStatus status = RI_OK;
    for (int i = 0; i < LAZY_COUNT; i++) {
        if (registry->lazyDone[i]) continue;
        RtStatus s = lazyInitialisers[i]();
        if (s == RI_OK) registry->lazyDone[i] = true;
        status |= s;
    }
    return status;
}

// Facts of one module for the module report and the module dump.
struct ModuleFacts {
    RtNat32 version;
    const char *tag;
    char time[64];
    const char *banner;
    bool hasTag;
    bool hasTime;
};

// Asks the module afresh on each call. The tag, and the banner when the module supplies one, are
// the module's own strings and are not copied, so they must stay valid while f is in use.
void moduleFacts(const RtSysModule *m, ModuleFacts &f) {
    RtData v = query(m->entry, RI_QUERY_VERSION);
    // A module without a version answer counts as 1024, which the dump prints in hexadecimal as
    // 400.
    f.version = v.type == RI_TYPE_NAT32 ? RiVersionConvert(v.u.n32) : 1024u;
    RtData tag = query(m->entry, RI_QUERY_BUILD_TAG);
    f.hasTag = tag.type == RI_TYPE_STRING && tag.u.str;
    f.tag = f.hasTag ? tag.u.str : "???";
    RtData t = query(m->entry, RI_QUERY_BUILD_TIME);
    f.hasTime = false;
    snprintf(f.time, sizeof f.time, "???");
    if (t.type == RI_TYPE_NAT32) {
        time_t when = (time_t)t.u.n32;
        char buf[64];
        // ctime_r writes local time and ends it with a newline, which is cut off so that the text
        // can stand in the middle of a report line.
        if (ctime_r(&when, buf)) {
            size_t len = strlen(buf);
            if (len && buf[len - 1] == '\n') buf[len - 1] = '\0';
            snprintf(f.time, sizeof f.time, "%s", buf);
            f.hasTime = true;
        }
    }
    RtData b = query(m->entry, RI_QUERY_BANNER);
    f.banner = (b.type == RI_TYPE_STRING && b.u.str && b.u.str[0]) ? b.u.str : RiVersionString(f.version);
}

RtStatus moduleReport() {
    for (RtSysModule *m = registry ? registry->first : nullptr; m; m = m->next) {
        if (!m->installed || !m->started) continue;
        ModuleFacts f;
        moduleFacts(m, f);
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, DIAG_MODULE_REPORT, RI_MODULE_SYSTEM);
        RiDiagnosticString(nameOrUnknown(m));
        RiDiagnosticInt32((RtInt32)m->id);
        RiDiagnosticNat32(f.version);
        RiDiagnosticString(f.tag);
        RiDiagnosticString(f.time);
        RiDiagnosticString(f.banner);
        RiDiagnosticEnd();
    }
    return RI_OK;
}

// ---- The system module's handlers --------------------------------------------

RtStatus systemStart() {
    RtStatus s = RI_OK;
    statusOf(s, RiSysClocksStart());
    statusOf(s, RiSysThreadsStart());
    statusOf(s, RiSysContextsStart());
    statusOf(s, RiSysFilesStart());
    statusOf(s, RiSysMathsStart());
    statusOf(s, RiSysJournalStart());
    statusOf(s, RiSysProgressStart());
    statusOf(s, RiSysConstraintTypesStart());
    return s;
}

// Users of a service end before the service itself. RiSysRandomEnd, for one, hands its states back
// to a free list and destroys that list, so it has to run before RiSysFreeListsEnd.
RtStatus systemTerminate() {
    RtStatus s = RI_OK;
    statusOf(s, RiSysConstraintTypesEnd());
    statusOf(s, RiSysJournalEnd());
    statusOf(s, RiSysMarshalEnd());
    statusOf(s, RiSysRandomEnd());
    statusOf(s, RiSysMathsEnd());
    statusOf(s, RiSysFilesEnd());
    statusOf(s, RiSysGenRefEnd());
    // The thread table is a hash table: threads (and the contexts, which
    // use the threads' data) end while the hash service still stands.
    statusOf(s, RiSysContextsEnd());
    statusOf(s, RiSysThreadsEnd());
    statusOf(s, RiSysDataPoolEnd());
    statusOf(s, RiSysHashEnd());
    statusOf(s, RiSysTreeEnd());
    statusOf(s, RiSysFreeListsEnd());
    statusOf(s, RiSysClocksEnd());
    // The services behind these flags have just ended. With the flags left set, a later start on
    // the same registry would skip their initialisers.
    if (registry)
        for (bool &done : registry->lazyDone) done = false;
    return s;
}

// Runs at the end of each successful RiSystemStart and on each RiSystemUpdate, so whatever is
// added here must bear being repeated.
RtStatus systemUpdate() {
    RtStatus s = RI_OK;
    statusOf(s, RiSysDiagChooseWriter());
    statusOf(s, RiSysSystemRefreshCallBacks());
    statusOf(s, RiParamArchiveTypesRegister());
    statusOf(s, RiSystemVMRegister());
    return s;
}

RtStatus systemExecute(RtNat32 id) {
    if (id == RI_EXECUTE_MODULE_REPORT) return moduleReport();
    return RI_NOTHING;
}

} // namespace

extern "C" {

// ---- Internal accessors -------------------------------------------------------

int RiSysKernelInitialised(void) { return registry != nullptr; }
int RiSysKernelStarted(void) { return registry && registry->started; }
RtSysModule *RiSysModuleFirst(void) { return registry ? registry->first : nullptr; }
RtNat32 RiSysModuleTableSize(void) { return registry ? registry->tableSize : 0; }

// Id 0 names no single module; RiProgressControlSet, for example, uses it to mean all of them. The
// record returned may belong to a module that is not installed or not started, so callers check
// those flags or use RiSysModuleUsable.
RtSysModule *RiSysModuleGet(RtModuleId id) {
    if (!registry || id == 0 || id >= registry->tableSize) return nullptr;
    return registry->table[id];
}

RtSysModule *RiSysModuleUsable(RtModuleId id) {
    RtSysModule *m = RiSysModuleGet(id);
    return (m && m->installed && m->started) ? m : nullptr;
}

// ---- Installation -------------------------------------------------------------

RtStatus RiInstallModule(RtModuleEntry entry) {
    if (!entry) return RI_OK;
    if (!registry) return RI_ERR_NOT_INITIALISED;
    RtData a = query(entry, RI_QUERY_MODULE_ID);
    RtModuleId id = a.u.n32;
    // Tested before the table grows or a record is made, so a refusal here leaves the registry as
    // it was.
    if (id == REFUSED_MODULE) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_REFUSED_MODULE, RI_MODULE_SYSTEM);
        RiDiagnosticString("rirenray");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    if (id == 0 || id >= registry->tableSize) {
        if (!growTable(id)) return RI_ERR_NO_MEMORY;
    }
    // A slot may already hold a record that is not installed, left by an attempt that failed the
    // interface check below. It is reused, so a second try with a matching module can succeed.
    RtSysModule *m = registry->table[id];
    if (!m) {
        m = (RtSysModule *)RiAllocate(sizeof(RtSysModule));
        if (!m) return RI_ERR_NO_MEMORY;
        memset(m, 0, sizeof *m);
        registry->table[id] = m;
    } else if (m->installed) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_ALREADY_INSTALLED, RI_MODULE_SYSTEM);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    // The match must be exact. The check comes before any field of the record is filled in, so a
    // refused module never reaches the list and is neither started nor terminated.
    RtData version = query(entry, RI_QUERY_INTERFACE_VERSION);
    if (version.u.i32 != RI_INTERFACE_VERSION) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_BAD_INTERFACE, RI_MODULE_SYSTEM);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticInt32(version.u.i32);
        RiDiagnosticInt32(RI_INTERFACE_VERSION);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtData marked = query(entry, RI_QUERY_MARKED_BUILD);
    if (marked.type == RI_TYPE_BOOLEAN && marked.u.n32) {
        m->markedBuild = RI_TRUE;
        RiDiagnosticBegin(RI_SEVERITY_WARNING, DIAG_MARKED_BUILD, RI_MODULE_SYSTEM);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticEnd();
    }
    m->installed = RI_TRUE;
    m->started = RI_FALSE;
    m->id = id;
    m->entry = entry;
    RtData name = query(entry, RI_QUERY_NAME);
    // Only the pointer is kept, so the module's name string must outlive the record.
    m->name = name.type == RI_TYPE_STRING ? name.u.str : nullptr;
    m->controlGet = (RtProcControlGet)funcAnswer(entry, RI_QUERY_CONTROL_GET);
    m->controlSet = (RtProcControlSet)funcAnswer(entry, RI_QUERY_CONTROL_SET);
    m->start = (RtProcVoid)funcAnswer(entry, RI_QUERY_START);
    m->terminate = (RtProcVoid)funcAnswer(entry, RI_QUERY_TERMINATE);
    m->preTerminate = (RtProcVoid)funcAnswer(entry, RI_QUERY_PRE_TERMINATE);
    m->update = (RtProcVoid)funcAnswer(entry, RI_QUERY_UPDATE);
    m->purge = (RtProcVoid)funcAnswer(entry, RI_QUERY_PURGE);
    m->execute = (RtProcExecute)funcAnswer(entry, RI_QUERY_EXECUTE);
    m->callBack = (RtProcCallBack)funcAnswer(entry, RI_QUERY_CALLBACK);
    m->progressGet = (RtProcProgressGet)funcAnswer(entry, RI_QUERY_PROGRESS_GET);
    m->progressSet = (RtProcProgressSet)funcAnswer(entry, RI_QUERY_PROGRESS_SET);
    m->processText = (RtProcProcessText)funcAnswer(entry, RI_QUERY_PROCESS_TEXT);
    // Reporting starts switched on with every mask bit set, which does not let everything through
    // RiProgress. Mask bit 0 demands bit 0 in the report id, and one of bits 1 to 7 must match
    // too: a low byte of 0x03 passes, while 0x01 and 0x02 are dropped.
    m->progressEnabled = 1;
    m->progressMask = 0xFFFFFFFFu;
    m->next = nullptr;
    m->previous = registry->last;
    if (registry->last)
        registry->last->next = m;
    else
        registry->first = m;
    // Appending at the tail makes the list order the start order, and its reverse the stop order.
    // A module that relies on another must therefore be installed after it.
    registry->last = m;
    RiSysDispatchCachesClear();
    return RI_OK;
}

// ---- Lifecycle ---------------------------------------------------------------

RtStatus RiSystemInitialise(void) {
    // A repeated call succeeds without doing anything. Further down, each failure undoes the steps
    // before it and resets registry to null, so that a later call can begin afresh.
    if (registry) return RI_OK;
    RtStatus s = RiSysSystemVariablesCreate();
    if (s != RI_OK) return s;
    registry = (Registry *)RiAllocate(sizeof(Registry));
    if (!registry) {
        RiSysSystemVariablesDestroy();
        return RI_ERR_ALLOC;
    }
    memset(registry, 0, sizeof *registry);
    registry->startupFlag = 1;
    registry->table = (RtSysModule **)RiAllocate(sizeof(RtSysModule *) * TABLE_STEP);
    if (!registry->table) {
        RiDeallocate(registry);
        registry = nullptr;
        RiSysSystemVariablesDestroy();
        return RI_ERR_NO_MEMORY;
    }
    registry->tableSize = TABLE_STEP;
    for (RtNat32 i = 0; i < TABLE_STEP; i++) registry->table[i] = nullptr;
    if (RiSysDiagSetup() != RI_OK) {
        RiDeallocate(registry->table);
        RiDeallocate(registry);
        registry = nullptr;
        RiSysSystemVariablesDestroy();
        return RI_ERR_ALLOC;
    }
    // The system module goes in first and so heads the list: it starts before the others and, as
    // stopping runs backwards, is terminated after them, apart from the memory manager.
    RiInstallModule(RiEntrySystem);
    registry->initialised = true;
    registry->started = false;
    registry->systemStartReported = false;
    return RiSystemStart();
}

RtStatus RiSystemStart(void) {
    if (!registry) return RI_ERR_NOT_INITIALISED;
    RtStatus result = RI_OK;
    // Read before the loop because started is set further down. The first pass comes from
    // RiSystemInitialise, with just the system module installed; it reports nothing and runs no
    // lazy initialisers. The system module's own start message is made up for on the next call.
    const bool again = registry->started;
    if (again) {
        RtSysModule *sys = RiSysModuleGet(RI_MODULE_SYSTEM);
        if (sys && !registry->systemStartReported) {
            reportModule(sys->markedBuild ? DIAG_MARKED_STARTED : DIAG_MODULE_STARTED, sys);
            registry->systemStartReported = true;
        }
        result |= runLazyInitialisers();
    }
    for (RtSysModule *m = registry->first; m; m = m->next) {
        // Modules already started are passed over, so a call after a failure resumes with the one
        // that failed. A module without a start handler is never marked started, and
        // RiSysModuleUsable returns null for it.
        if (!m->installed || m->started || !m->start) continue;
        RtStatus s = m->start();
        if (s != RI_OK) {
            // A start that failed half way ends what it made: nothing else
            // would (only started modules are terminated), and a later start
            // would find its stale records.
            if (RI_STATUS_FAILED(s) && m->terminate) m->terminate();
            if (again) reportModule(DIAG_MODULE_START_FAILED, m);
            RiSysDispatchCachesClear();
            return s;
        }
        if (again) reportModule(m->markedBuild ? DIAG_MARKED_STARTED : DIAG_MODULE_STARTED, m);
        m->started = RI_TRUE;
    }
    RiSysDispatchCachesClear();
    if (again) {
        RiDiagnosticBegin(RI_SEVERITY_DEBUG, DIAG_SYSTEM_STARTED, RI_MODULE_SYSTEM);
        RiDiagnosticEnd();
    }
    // Updates wait until every start has succeeded, and then run for all started modules,
    // including those started by earlier calls.
    registry->started = true;
    for (RtSysModule *m = registry->first; m; m = m->next)
        if (m->installed && m->started && m->update) result |= m->update();
    return result;
}

RtStatus RiSystemUpdate(void) {
    if (!registry) return RI_ERR_NOT_INITIALISED;
    RtStatus result = RI_OK;
    for (RtSysModule *m = registry->first; m; m = m->next)
        if (m->installed && m->started && m->update) result |= m->update();
    return result;
}

RtStatus RiSystemPurge(void) {
    if (!registry) return RI_ERR_NOT_INITIALISED;
    RtStatus result = RiSysFreeListPurgeAll();
    for (RtSysModule *m = registry->first; m; m = m->next)
        if (m->installed && m->started && m->purge) result |= m->purge();
    return result;
}

RtStatus RiSystemGarbageCollect(void) {
    if (!registry) return RI_ERR_NOT_INITIALISED;
    return RiSysFreeListGarbageCollectAll();
}

RtStatus RiSystemTerminate(void) {
    if (!registry) return RI_ERR_NOT_INITIALISED;
    RtStatus result = RI_OK;
    // A separate pass, so that each preTerminate handler runs while all started modules are still
    // up; the first terminate comes only after the last of them.
    for (RtSysModule *m = registry->last; m; m = m->previous)
        if (m->installed && m->started && m->preTerminate) result |= m->preTerminate();
    RtSysModule *memory = nullptr;
    for (RtSysModule *m = registry->last; m; m = m->previous) {
        if (!m->installed || !m->terminate) continue;
        if (!m->started) {
            // A module a failed start never reached may still hold records
            // other modules had it make before its start (its terminate
            // finds nothing otherwise): they end with the kernel.
            if (m->id != RI_MODULE_MEMORY) m->terminate();
            continue;
        }
        // Held back until the other modules, the stop hook, the diagnostics and the system
        // variables have ended.
        if (m->id == RI_MODULE_MEMORY) {
            memory = m;
            continue;
        }
        RtStatus s = m->terminate();
        result |= s;
        m->started = RI_FALSE;
        RiSysDispatchCachesClear();
        reportModule(s == RI_OK ? DIAG_MODULE_STOPPED : DIAG_MODULE_STOP_FAILED, m);
    }
    RtKernelStopHook stop = (RtKernelStopHook)RiSysCallBackSlot(RI_CALLBACK_KERNEL_STOP);
    if (stop) {
        RtNat32 word = 0;
        result |= stop(&word);
    }
    // Must follow the loop above, which still reports each stopped module. The memory manager's
    // own stop, coming after this, goes unreported.
    RiSysDiagEnd();
    RiSysSystemVariablesDestroy();
    if (memory) {
        result |= memory->terminate();
        memory->started = RI_FALSE;
    }
    for (RtNat32 i = 0; i < registry->tableSize; i++) RiDeallocate(registry->table[i]);
    RiDeallocate(registry->table);
    RiDeallocate(registry);
    registry = nullptr;
    return result;
}

// ---- Queries -----------------------------------------------------------------

RtStatus RiModuleIsInitialised(RtModuleId id, RtInt32 report) {
    if (RiSysModuleUsable(id)) return RI_OK;
    if (report) {
        RtSysModule *m = RiSysModuleGet(id);
        RiDiagnosticBegin(RI_NOT_STARTED, DIAG_NOT_INITIALISED, RI_MODULE_SYSTEM);
        RiDiagnosticString(nameOrUnknown(m));
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticEnd();
    }
    return RI_NOT_STARTED;
}

// A module that is installed but not started also yields "?", whereas the diagnostic in
// RiModuleIsInitialised gives its real name.
const char *RiModuleString(RtModuleId id) {
    RtSysModule *m = RiSysModuleUsable(id);
    return nameOrUnknown(m);
}

RtInt32 RiSystemGetStartupFlag(void) { return registry ? registry->startupFlag : 0; }
void RiSystemSetStartupFlag(RtInt32 value) {
    if (registry) registry->startupFlag = value;
}

// Writes one line for each started module, with the id in decimal and the version in hexadecimal.
// Without a registry it writes nothing and still returns RI_OK.
RtStatus RiSystemDumpModuleInfo(FILE *file) {
    if (!file) return RI_ERR_BAD_ARG;
    for (RtSysModule *m = registry ? registry->first : nullptr; m; m = m->next) {
        if (!m->installed || !m->started) continue;
        ModuleFacts f;
        moduleFacts(m, f);
        fprintf(file, "%s", nameOrUnknown(m));
        fprintf(file, " id %u", m->id);
        fprintf(file, " version %x", f.version);
        if (f.hasTag)
            fprintf(file, " built %s", f.tag);
        else
            fprintf(file, " built ????");
        if (f.hasTime)
            fprintf(file, " on %s", f.time);
        else
            fprintf(file, " on ???");
        fprintf(file, " as %s", f.banner);
        fprintf(file, "\n");
    }
    return RI_OK;
}

// ---- The system module's query function ---------------------------------------

static const RtModuleDescription systemModule = {
    .id = RI_MODULE_SYSTEM,
    .name = "risystem",
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = RiSysSystemControlSet,
    .controlGet = RiSysSystemControlGet,
    .start = systemStart,
    .execute = systemExecute,
    .terminate = systemTerminate,
    .update = systemUpdate,
};

// The system module is installed through this entry like any other, so it passes the same id and
// interface checks and its handlers are fetched by the same queries.
RtStatus RiEntrySystem(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&systemModule, query, answer); }

} // extern "C"
