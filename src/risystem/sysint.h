/*
 * sysint.h - internal interface between the system module's services.
 *
 * The registry (registry.cpp) owns the module records and the system module's
 * lifecycle; each service (diagnostics, files, clocks, free lists, ...) keeps
 * its own state and exposes here the start / end hooks the lifecycle calls,
 * the system controls it answers and the default functions of the system
 * callback slots it owns. Nothing here is part of the public interface.
 */
#ifndef QUARN_SYSINT_H
#define QUARN_SYSINT_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Module records (registry.cpp) ---------------------------------------- */

typedef struct RtSysModule {
    struct RtSysModule *previous; /* towards the first installed module */
    struct RtSysModule *next;     /* towards the last installed module */
    RtBoolean installed;
    RtBoolean started;
    RtBoolean markedBuild;
    RtModuleId id;
    const char *name; /* the text answered to query 6; not copied */
    RtModuleEntry entry;
    RtProcVoid start;
    RtProcVoid preTerminate;
    RtProcVoid terminate;
    RtProcVoid update;
    RtProcVoid purge;
    RtProcControlSet controlSet;
    RtProcControlGet controlGet;
    RtProcExecute execute;
    RtProcCallBack callBack;
    RtProcProgressSet progressSet;
    RtProcProgressGet progressGet;
    RtProcProcessText processText;
    RtNat32 progressEnabled; /* initially 1 */
    RtNat32 progressMask;    /* initially 0xFFFFFFFF */
} RtSysModule;

/* Non-zero once RiSystemInitialise has made the registry. */
int RiSysKernelInitialised(void);
/* Non-zero once the first RiSystemStart has finished. */
int RiSysKernelStarted(void);
/* The table entry for id, or null (id 0, outside the table, or empty). */
RtSysModule *RiSysModuleGet(RtModuleId id);
/* First installed module (installation order), or null. */
RtSysModule *RiSysModuleFirst(void);
/* Current size of the module table. */
RtNat32 RiSysModuleTableSize(void);
/* The module of id when it is installed and started, else null. */
RtSysModule *RiSysModuleUsable(RtModuleId id);

/* ---- System variables, controls and callback slots (controls.cpp) --------- */

/* Creates (respectively frees) the system variable block: the system
 * controls and callback slots with their defaults. */
RtStatus RiSysSystemVariablesCreate(void);
void RiSysSystemVariablesDestroy(void);
/* The system module's control handlers. */
RtStatus RiSysSystemControlSet(RtControlId id, const RtData *value);
RtStatus RiSysSystemControlGet(RtControlId id, RtData *value);
/* Refreshes the cached addresses of other modules' callbacks (system update). */
RtStatus RiSysSystemRefreshCallBacks(void);
/* Forgets the dispatchers' remembered handlers (after any lifecycle change). */
void RiSysDispatchCachesClear(void);
/* A callback of another module kept by the last system update (null while
 * that module is absent): geometry 0x20001 and the archive module's. */
RtFunc RiSysKeptCallBack(RtControlId id);
/* The system's table of its functions by number (0x10400 to 0x104D8);
 * null for other ids and for the numbers that name no function. */
RtFunc RiSysFunctionTableGet(RtControlId id);

/* The function in slot id (null when the slot is empty or unknown). */
RtFunc RiSysCallBackSlot(RtControlId id);
/* Stores into a slot without running the system update. */
void RiSysCallBackSlotSet(RtControlId id, RtFunc function);
/* Holds (respectively releases) the system update of the callback sets made
 * on this thread: between a hold and its release the sets change their slots
 * only, and the release runs one system update when any of them succeeded,
 * as a set made inside a module's callback handler does. Holds nest. */
void RiSysCallBackUpdatesHold(void);
void RiSysCallBackUpdatesRelease(void);
/* The address of the execute status word (control 0x10007). */
RtNat32 *RiSysExecuteStatusWord(void);

/* ---- Threads (threads.cpp) ------------------------------------------------- */

/* Non-zero while created threads exist (or a team run is under way). */
int RiSysThreadsExist(void);
/* One part of a team run: part `index` of the run, with the run's datum. */
typedef void (*RtSysTeamPart)(void *datum, RtInt32 index);
/* Runs part(datum, k) for every k below parts and returns when all have
 * returned: part 0 on the caller, the others on the layer's helper threads
 * when workers are asked for (control 0x520001 at 2 or more; the helpers,
 * one fewer than the workers, are kept asleep between runs), else one after
 * another on the caller (also on a helper, or beside another run). A
 * helper's part that has not begun when the caller's own are done is run by
 * the caller (a part should share out its work, not count on its thread). */
void RiSysThreadTeamRun(RtInt32 parts, RtSysTeamPart part, void *datum);
RtStatus RiSysThreadsStart(void);
RtStatus RiSysThreadsEnd(void);
RtStatus RiSysContextsStart(void);
RtStatus RiSysContextsEnd(void);

/* ---- Diagnostics (diagnostics.cpp) ----------------------------------------- */

RtStatus RiSysDiagSetup(void);
void RiSysDiagEnd(void);
/* Chooses the line writer again (control 0x10002 and every system update). */
RtStatus RiSysDiagChooseWriter(void);
/* Controls 0x10001 to 0x10003; 18 for any other id. */
RtStatus RiSysDiagControlSet(RtControlId id, const RtData *value);
RtStatus RiSysDiagControlGet(RtControlId id, RtData *value);
/* Default diagnostic callback (slot 0x10000). */
void RiSysDiagDefaultCallBack(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount,
                              const RtData *args);

/* ---- Typed values (data.cpp) ----------------------------------------------- */

RtStatus RiSysDataPoolInit(void);
/* Prints an address the way the original runtime's "%p" did: upper-case hex,
 * zero-padded to the width of an address. */
void RiSysFormatPointer(char *out, size_t size, const void *address);
RtStatus RiSysDataPoolEnd(void);

/* ---- Files (files.cpp) ------------------------------------------------------ */

RtStatus RiSysFilesStart(void);
RtStatus RiSysFilesEnd(void);
/* Defaults of slots 0x10012 to 0x10014. */
void *RiSysFileDefaultOpen(const char *path, RtNat32 flags, RtNat32 context);
RtStatus RiSysFileDefaultClose(void *file);
RtStatus RiSysFileDefaultSearch(const char *name, const char *list, const char **found, RtInt32 tryName);

/* ---- Progress (progress.cpp) ------------------------------------------------ */

/* Progress mode 0 at every start of the system module. */
RtStatus RiSysProgressStart(void);
/* Control 0x10013. */
RtStatus RiSysProgressControlSet(RtControlId id, const RtData *value);
RtStatus RiSysProgressControlGet(RtControlId id, RtData *value);
/* Default progress callback (slot 0x1000C): returns 0. */
RtStatus RiSysProgressDefaultCallBack(RtNat32 id, const RtData *value);

/* ---- Clocks (clocks.cpp) ---------------------------------------------------- */

RtStatus RiSysClocksStart(void);
RtStatus RiSysClocksEnd(void);
/* Execute profiling: the clock set "RiExecute" with the wall, process-user and
 * process-kernel timers, started by Begin; End stops, reports and resets it. */
void *RiSysExecuteProfileBegin(void);
void RiSysExecuteProfileEnd(void *set);

/* ---- Maths (maths.cpp) ------------------------------------------------------ */

RtStatus RiSysMathsStart(void);
RtStatus RiSysMathsEnd(void);

/* ---- Free lists (rimemman) ------------------------------------------------- */

RtStatus RiSysFreeListsInit(void);
RtStatus RiSysFreeListsEnd(void);
/* Controls 0x10008, 0x10009, 0x1000E, 0x10011, 0x10012, 0x10014; 18 for others. */
RtStatus RiSysFreeListControlSet(RtControlId id, const RtData *value);
RtStatus RiSysFreeListControlGet(RtControlId id, RtData *value);
/* Purge (respectively garbage-collect) every registered list, ORed. */
RtStatus RiSysFreeListPurgeAll(void);
RtStatus RiSysFreeListGarbageCollectAll(void);
/* Fills the free-list operation slots (0x10002 to 0x10006, 0x10015) and the
 * block hooks (0x10007 to 0x1000A, 0x10010, 0x10011) with their defaults as
 * they stand before the free lists start. Called by RiSystemInitialise. */
void RiSysFreeListInstallDefaults(void);

/* ---- Parameters and constraint types (params.cpp) -------------------------- */

RtStatus RiSysConstraintTypesStart(void);
RtStatus RiSysConstraintTypesEnd(void);
/* Registers the parameter archive types with the archive module once it
 * runs (paramarchive.cpp); called by the system update. */
RtStatus RiParamArchiveTypesRegister(void);

/* ---- Journal (journal.cpp) ---------------------------------------------------- */

RtStatus RiSysJournalStart(void);
RtStatus RiSysJournalEnd(void);
/* Controls 0x10005 (journal file), 0x10006 (flags), 0x1000A (pointer prefix);
 * 18 for other ids. */
RtStatus RiSysJournalControlSet(RtControlId id, const RtData *value);
RtStatus RiSysJournalControlGet(RtControlId id, RtData *value);
/* Default journal writer (slot 0x10001): writes the text to the journal file
 * and flushes it. */
RtStatus RiSysJournalDefaultWriter(const char *text);

/* ---- Time utilities (timeutil.cpp) ------------------------------------------- */

/* The address of the kernel time record (read-only control 0x1000D). */
void *RiSysTimeRecordAddress(void);

/* ---- Containers and random numbers ---------------------------------------- */

RtStatus RiSysGenRefInit(void);
RtStatus RiSysGenRefEnd(void);
RtStatus RiSysRandomInit(void);
RtStatus RiSysRandomEnd(void);
RtStatus RiSysMarshalInit(void);
RtStatus RiSysMarshalEnd(void);
RtStatus RiSysHashInit(void);
RtStatus RiSysHashEnd(void);
RtStatus RiSysTreeInit(void);
RtStatus RiSysTreeEnd(void);

RI_EXTERN_C_END

#endif
