// Stand-ins for the kernel services the thread layer and the multithreading
// module call, so that both can run under ThreadSanitizer without the rest of
// the kernel: memory is the C heap, free lists hand out heap items, the hash
// table is a map, and the kernel's controls and callbacks reach the module
// through its own description. The driver module is absent; the current
// driver's text output and interrupt check are the test's (mt_standins.h).
// Each stand-in that keeps state guards it with a mutex of its own.

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mt_standins.h"
#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/risysclock.h"
#include "quarn/risyshash.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"

// Shared between the module's threads and the test. The counters are atomic, while texts is
// appended to under mtsMutex, so a test should read or clear it only when no worker can still
// write.
MtsDriver mtsDriver;

namespace {

// Atomic because workers may look it up while a query stores it. Until the first query it is null,
// and the module's controls answer RI_NOTHING.
std::atomic<const RtModuleDescription *> mtsModule{nullptr}; // the module's description, once asked
std::mutex mtsMutex;
RtNat32 mtsStatusWord;
RtProgressCallBack mtsProgress;

// The text is copied, so the caller's buffer may go away after the call. A null text is recorded
// as an empty string, which keeps the number of entries equal to the number of calls.
RtStatus mtsDriverText(const char *text) {
    if (RiThreadSelf() != RiThreadMain()) mtsDriver.offMain++;
    std::lock_guard<std::mutex> hold(mtsMutex);
    mtsDriver.texts.push_back(text ? text : "");
    return 0;
}

RtStatus mtsDriverCheck() {
    if (RiThreadSelf() != RiThreadMain()) mtsDriver.offMain++;
    // The number comes from the increment itself, so two simultaneous checks never share one. With
    // interruptAfter 2, checks 1 and 2 answer 0 and the third says stop; 0 stops at the first and
    // a negative value at none.
    int n = ++mtsDriver.checks;
    int after = mtsDriver.interruptAfter;
    return after >= 0 && n > after ? RI_DRIVER_STOP : 0;
}

} // namespace

RtNat32 *mtsStatus() { return &mtsStatusWord; }

// Keeps only the item size. Items are separate heap blocks the list does not track, so destroying
// it frees none of them and each has to be given back by itself.
struct RtFreeList {
    RtNat32 itemSize;
};

// The map keeps keys in ascending order, which is the order of a walk. The one cursor belongs to
// the table, so two walks of the same table cannot be interleaved.
struct RtHashTable {
    std::map<uintptr_t, void *> records;
    std::map<uintptr_t, void *>::iterator at;
};

extern "C" {

// A size of zero becomes one byte, so a null result means out of memory and nothing else. The same
// rule below keeps realloc from treating zero as a free.
void *RiAllocate(size_t size) { return malloc(size ? size : 1); }
void *RiReallocate(void *memory, size_t size) { return realloc(memory, size ? size : 1); }
void RiDeallocate(void *memory) { free(memory); }

RtFreeList *RiFreeListCreate(RtControlId, RtNat32 itemSize) {
    RtFreeList *list = new RtFreeList;
    list->itemSize = itemSize;
    return list;
}
RtStatus RiFreeListDestroy(RtFreeList *list) {
    delete list;
    return 0;
}
void *RiFreeListAllocate(RtFreeList *list) { return list ? malloc(list->itemSize) : nullptr; }
RtStatus RiFreeListDeallocate(RtFreeList *, void *item) {
    free(item);
    return 0;
}

RtHashTable *RiHashTableCreate(RtNat32) { return new RtHashTable; }
RtStatus RiHashTableDestroy(RtHashTable *table) {
    delete table;
    return 0;
}
// Takes the address of the table pointer but leaves the pointer as it is: the table is emptied in
// place. The records are not freed, and a walk under way must start again with
// RiHashTableGetFirst.
RtStatus RiHashTableReset(RtHashTable **table, RtNat32) {
    if (table && *table) (*table)->records.clear();
    return 0;
}
// A second store under the same key replaces the pointer and does not free the earlier record.
RtStatus RiHashTableStoreRecord(RtHashTable *table, uintptr_t key, void *record) {
    table->records[key] = record;
    return 0;
}
// The record stays in the table. A null result stands for a missing key as well as for a null that
// was stored.
void *RiHashTableExtractRecord(const RtHashTable *table, uintptr_t key) {
    auto found = table->records.find(key);
    return found == table->records.end() ? nullptr : found->second;
}
RtInt32 RiHashTableGetFirst(RtHashTable *table, uintptr_t *key, void **record) {
    table->at = table->records.begin();
    return RiHashTableGetNext(table, key, record);
}
// Valid only after RiHashTableGetFirst has set the cursor. At the end it answers 0 and leaves key
// and record untouched, which is also what an empty table gives on the first call.
RtInt32 RiHashTableGetNext(RtHashTable *table, uintptr_t *key, void **record) {
    if (table->at == table->records.end()) return 0;
    *key = table->at->first;
    *record = table->at->second;
    ++table->at;
    return 1;
}

const RtTimerTemplate *RiClockTimerTemplate(RtNat32) { return nullptr; }
RtClockSet *RiClockSetFind(const char *, void *) { return nullptr; }
RtStatus RiClockSetAddTimer(RtClockSet *, const RtTimerTemplate *) { return 0; }
RtStatus RiClockSetStart(RtClockSet *) { return 0; }
RtStatus RiClockSetStop(RtClockSet *) { return 0; }
RtStatus RiClockSetReport(RtClockSet *) { return 0; }
RtStatus RiClockSetReset(RtClockSet *) { return 0; }

void RiDiagnosticBegin(RtStatus, RtInt32, RtModuleId) {}
void RiDiagnosticString(const char *) {}
RtStatus RiDiagnosticEnd(void) { return 0; }

// Any query with an answer to fill registers the module, whatever it asks for. That is why the
// test's start query has to come before its RiControlSet calls, which find the module only through
// this pointer.
RtStatus RiModuleAnswerQuery(const RtModuleDescription *module, RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    memset(answer, 0, sizeof *answer);
    if (mtsModule.load() != module) mtsModule.store(module);
    RtFunc f = nullptr;
    switch (query) {
    case RI_QUERY_CONTROL_SET: f = (RtFunc)module->controlSet; break;
    case RI_QUERY_CONTROL_GET: f = (RtFunc)module->controlGet; break;
    case RI_QUERY_START: f = (RtFunc)module->start; break;
    case RI_QUERY_TERMINATE: f = (RtFunc)module->terminate; break;
    case RI_QUERY_CALLBACK: f = (RtFunc)module->callBack; break;
    default: break;
    }
    // An unknown query, or a function the module does not have, still answers 0 but leaves the
    // answer zeroed, so callers must check its type before they call through it.
    if (f) {
        answer->type = RI_TYPE_FUNC;
        answer->u.func = f;
    }
    return 0;
}

// For this module, 0 means that it has been queried once, not that its start function has run.
RtStatus RiModuleIsInitialised(RtModuleId id, RtInt32) { return id == RI_MODULE_MULTIT && mtsModule ? 0 : 2; }

RtStatus RiControlSet(RtControlId id, const RtData *value) {
    if (RI_ID_MODULE(id) == RI_MODULE_MULTIT && mtsModule) return mtsModule.load()->controlSet(id, value);
    return RI_NOTHING;
}
RtStatus RiControlGet(RtControlId id, RtData *value) {
    if (RI_ID_MODULE(id) == RI_MODULE_MULTIT && mtsModule) return mtsModule.load()->controlGet(id, value);
    if (id == RI_CONTROL_EXECUTE_STATUS) {
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_GENERICPTR;
        // Hands out the address, not the value, so bits the module sets there are what mtsStatus()
        // shows the test.
        value->u.ptr = &mtsStatusWord;
        return 0;
    }
    return RI_NOTHING;
}

// There is a single slot: a new function replaces the old one, and null removes it, after which
// RiProgress answers 0.
RtStatus RiCallBackSet(RtControlId id, RtFunc function) {
    if (id != RI_CALLBACK_PROGRESS) return RI_ERR_BAD_ARG;
    mtsProgress = (RtProgressCallBack)function;
    return 0;
}
RtFunc RiCallBackGet(RtControlId id) {
    switch (id) {
    case RI_CALLBACK_PROGRESS: return (RtFunc)mtsProgress;
    case RI_DRIVER_TEXT_OUTPUT: return (RtFunc)mtsDriverText;
    case RI_DRIVER_CHECK_INTERRUPT: return (RtFunc)mtsDriverCheck;
    default: break;
    }
    if (RI_ID_MODULE(id) == RI_MODULE_MULTIT && mtsModule) {
        // Stays null if the module does not know the id, since the status of callBack is not
        // looked at.
        RtFunc f = nullptr;
        mtsModule.load()->callBack(0, id, &f);
        return f;
    }
    return nullptr;
}

RtStatus RiProgress(RtNat32 id, const RtData *value) { return mtsProgress ? mtsProgress(id, value) : 0; }

// No driver module: nothing is made, set or drawn.
RtDriver *RiDriverCreate(RtModuleEntry) { return nullptr; }
RtStatus RiDriverDestroy(RtDriver *) { return RI_ERR_BAD_ARG; }
RtStatus RiDriverSet(RtDriver *) { return RI_ERR_BAD_ARG; }
RtDriver *RiDriverGet(void) { return nullptr; }
RtStatus RiDriverTextOutput(RtDriver *, const char *text) { return mtsDriverText(text); }
RtStatus RiDriverImageBeginExt(RtDriver *, const RtImageLayout *, RtInt32) { return 0; }
RtStatus RiDriverImageEndExt(RtDriver *, const RtImageLayout *) { return 0; }
RtStatus RiDriverImageExt(RtDriver *, const RtImageLayout *, RtInt32, RtInt32, RtInt32, RtInt32, const void *) {
    return 0;
}
// Accepted but not kept: RiCallBackGet goes on answering the two functions of this file.
RtStatus RiDriverSetCallBack(RtDriver *, RtDriverCallBackId, RtFunc) { return 0; }

} // extern "C"
