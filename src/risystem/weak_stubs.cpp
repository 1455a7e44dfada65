// Temporary weak stand-ins for services that are being written in parallel.
// A real definition anywhere in the library replaces the one here. This file
// is deleted once every service has landed.
#include <stdio.h>
#include <stdlib.h>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "sysint.h"

#define WEAK __attribute__((weak))

extern "C" {
// malloc(0) may return null, so a zero size asks for one byte; null then means only that memory
// ran out.
WEAK void *RiAllocate(size_t size) { return malloc(size ? size : 1); }
// The size goes through unchanged, without the zero adjustment of RiAllocate. A null block acts as
// a fresh allocation, and when growth fails the old block stays valid and still belongs to the
// caller.
WEAK void *RiReallocate(void *m, size_t size) { return realloc(m, size); }
WEAK void RiDeallocate(void *m) { free(m); }
// This layout is shared by the create, allocate and child calls below, so a real service with
// another layout has to replace them together.
struct RtFreeList { RtNat32 size; };
WEAK RtFreeList *RiFreeListCreate(RtControlId, RtNat32 size) {
    RtFreeList *l = (RtFreeList *)malloc(sizeof(RtFreeList));
    l->size = size;
    return l;
}
// The last argument is dropped, so the list hands out items of the one fixed size.
WEAK RtFreeList *RiFreeListCreateVariable(RtControlId id, RtNat32 size, RtNat32) { return RiFreeListCreate(id, size); }
// Frees the header only. Items still out are separate heap blocks and remain valid until each is
// deallocated.
WEAK RtStatus RiFreeListDestroy(RtFreeList *l) { free(l); return 0; }
// Each item is its own zeroed block: a list created with size 24 gives calloc(1, 24).
WEAK void *RiFreeListAllocate(RtFreeList *l) { return calloc(1, l->size); }
WEAK RtStatus RiFreeListDeallocate(RtFreeList *, void *item) { free(item); return 0; }
WEAK RtStatus RiFreeListPurge(RtFreeList *) { return 0; }
WEAK RtStatus RiFreeListGarbageCollect(RtFreeList *) { return 0; }

// The 16 bytes are never initialised or read here; they only give the caller a distinct handle to
// pass around and destroy.
WEAK RtRecursiveLock *RiThreadLockRecursiveCreate(void) { return (RtRecursiveLock *)malloc(16); }
WEAK RtStatus RiThreadLockRecursiveDestroy(RtRecursiveLock *l) { free(l); return 0; }
// Returns at once without touching the lock, so nested calls succeed but no other thread is held
// out.
WEAK RtStatus RiThreadLockRecursive(RtRecursiveLock *) { return 0; }
WEAK RtStatus RiThreadUnlockRecursive(RtRecursiveLock *) { return 0; }

WEAK void RiDiagnosticBegin(RtStatus, RtInt32, RtModuleId) {}
WEAK void RiDiagnosticInt32(RtInt32) {}
WEAK void RiDiagnosticNat32(RtNat32) {}
WEAK void RiDiagnosticDouble(RtDouble) {}
WEAK void RiDiagnosticString(const char *) {}
WEAK void RiDiagnosticGenericPtr(const void *) {}
WEAK RtStatus RiDiagnosticEnd(void) { return 0; }
WEAK const char *RiModuleString(RtModuleId) { return "?"; }
// Fails with 2 and leaves the RtData unwritten, so a caller must check the status before reading
// it.
WEAK RtStatus RiControlGet(RtControlId, RtData *) { return 2; }
WEAK RtStatus RiControlSet(RtControlId, const RtData *) { return 2; }
WEAK RtFunc RiCallBackGet(RtControlId) { return nullptr; }
WEAK RtStatus RiCallBackSet(RtControlId, RtFunc) { return 0x20000012u; }

WEAK int RiSysKernelInitialised(void) { return 0; }
WEAK int RiSysKernelStarted(void) { return 0; }
// Agrees with the two calls below: no module is found, the walk has no first entry and the table
// size is 0.
WEAK RtSysModule *RiSysModuleGet(RtModuleId) { return nullptr; }
WEAK RtSysModule *RiSysModuleFirst(void) { return nullptr; }
WEAK RtNat32 RiSysModuleTableSize(void) { return 0; }
WEAK RtFunc RiSysCallBackSlot(RtControlId) { return nullptr; }
WEAK void RiSysCallBackSlotSet(RtControlId, RtFunc) {}
// Static storage starts at 0 and its address stays fixed, so a value written through the returned
// pointer is seen by later callers.
static RtNat32 stubExecuteStatus;
WEAK RtNat32 *RiSysExecuteStatusWord(void) { return &stubExecuteStatus; }

WEAK int RiSysThreadsExist(void) { return 0; }
WEAK RtStatus RiSysThreadsStart(void) { return 0; }
WEAK RtStatus RiSysThreadsEnd(void) { return 0; }
WEAK RtStatus RiSysContextsStart(void) { return 0; }
WEAK RtStatus RiSysContextsEnd(void) { return 0; }
WEAK RtStatus RiSysFilesStart(void) { return 0; }
WEAK RtStatus RiSysFilesEnd(void) { return 0; }
WEAK void *RiSysFileDefaultOpen(const char *, RtNat32, RtNat32) { return nullptr; }
WEAK RtStatus RiSysFileDefaultClose(void *) { return 0; }
// The result pointer is left unwritten along with the status 2.
WEAK RtStatus RiSysFileDefaultSearch(const char *, const char *, const char **, RtInt32) { return 2; }
WEAK RtStatus RiSysProgressStart(void) { return 0; }
WEAK RtStatus RiSysProgressControlSet(RtControlId, const RtData *) { return 18; }
WEAK RtStatus RiSysProgressControlGet(RtControlId, RtData *) { return 18; }
WEAK RtStatus RiSysProgressDefaultCallBack(RtNat32, const RtData *) { return 0; }
WEAK RtStatus RiSysClocksStart(void) { return 0; }
WEAK RtStatus RiSysClocksEnd(void) { return 0; }
WEAK void *RiSysExecuteProfileBegin(void) { return nullptr; }
WEAK void RiSysExecuteProfileEnd(void *) {}
WEAK RtStatus RiSysMathsStart(void) { return 0; }
WEAK RtStatus RiSysMathsEnd(void) { return 0; }
WEAK RtStatus RiSysFreeListsInit(void) { return 0; }
WEAK RtStatus RiSysFreeListsEnd(void) { return 0; }
WEAK RtStatus RiSysFreeListControlSet(RtControlId, const RtData *) { return 18; }
WEAK RtStatus RiSysFreeListControlGet(RtControlId, RtData *) { return 18; }
WEAK RtStatus RiSysFreeListPurgeAll(void) { return 0; }
WEAK RtStatus RiSysFreeListGarbageCollectAll(void) { return 0; }
WEAK void RiSysFreeListInstallDefaults(void) {}
WEAK RtStatus RiSysGenRefInit(void) { return 0; }
WEAK RtStatus RiSysGenRefEnd(void) { return 0; }
WEAK RtStatus RiSysRandomInit(void) { return 0; }
WEAK RtStatus RiSysRandomEnd(void) { return 0; }
WEAK RtStatus RiSysMarshalInit(void) { return 0; }
WEAK RtStatus RiSysMarshalEnd(void) { return 0; }
WEAK RtStatus RiSysHashInit(void) { return 0; }
WEAK RtStatus RiSysHashEnd(void) { return 0; }
WEAK RtStatus RiSysTreeInit(void) { return 0; }
WEAK RtStatus RiSysTreeEnd(void) { return 0; }
WEAK RtStatus RiSysDataPoolInit(void) { return 0; }
WEAK RtStatus RiSysDataPoolEnd(void) { return 0; }
WEAK RtStatus RiSysDiagSetup(void) { return 0; }
WEAK void RiSysDiagEnd(void) {}
WEAK RtStatus RiSysDiagChooseWriter(void) { return 0; }
WEAK RtStatus RiSysDiagControlSet(RtControlId, const RtData *) { return 18; }
WEAK RtStatus RiSysDiagControlGet(RtControlId, RtData *) { return 18; }
WEAK void RiSysDiagDefaultCallBack(RtStatus, RtInt32, RtModuleId, RtInt32, const RtData *) {}
WEAK RtStatus RiSystemInitialise(void) { return 0; }
WEAK RtStatus RiSystemStart(void) { return 0; }
WEAK RtStatus RiSystemUpdate(void) { return 0; }
WEAK RtStatus RiSystemTerminate(void) { return 0; }
WEAK RtStatus RiSystemDumpModuleInfo(FILE *) { return 0; }
WEAK RtStatus RiInstallModule(RtModuleEntry) { return 0; }
// Stays non-zero even after RiInstallModule has returned 0, since installing records nothing.
WEAK RtStatus RiModuleIsInitialised(RtModuleId, RtInt32) { return 0x10000082u; }
WEAK RtStatus RiExecute(RtNat32) { return 2; }
// Zero-filled, so type starts at 0; release it with RiDataDestroy, which uses the matching free.
WEAK RtData *RiDataCreate(void) { return (RtData *)calloc(1, sizeof(RtData)); }
WEAK RtStatus RiDataDestroy(RtData *d) { free(d); return 0; }
// Only type is written; the other fields keep whatever the caller had there.
WEAK RtStatus RiEntryMemory(RtNat32, RtData *a) { a->type = 0; return 0; }
}
// Child free lists (generic reference generators).
extern "C" {
// The child is an independent list that copies just the item size (parent 48, child 48) and keeps
// no link back, so either may be destroyed first.
WEAK RtFreeList *RiFreeListChildCreate(RtFreeList *parent) { return parent ? RiFreeListCreate(0, parent->size) : nullptr; }
WEAK RtStatus RiFreeListChildDestroy(RtFreeList *child) { free(child); return 0; }
WEAK RtStatus RiFreeListAppend(RtFreeList *, RtFreeList *) { return 0; }
WEAK RtStatus RiFreeListThreadSafetySet(RtFreeList *, RtInt32) { return 0; }
}
extern "C" WEAK RtStatus RiMemoryDiagnostic(RtControlId) { return 0; }
extern "C" {
WEAK RtStatus RiSysConstraintTypesStart(void) { return 0; }
WEAK RtStatus RiSysConstraintTypesEnd(void) { return 0; }
WEAK void *RiSysTimeRecordAddress(void) { return nullptr; }
}
