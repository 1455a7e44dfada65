// The serial thread layer, recursive locks, cells and per-module contexts.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/risysthread.h"

namespace {

// The status these tests expect when a call turns down its argument: a null, unknown or already
// joined handle, one unlock too many, or a module id of 0x10000.
constexpr RtStatus BAD_ARG = 0x20000012u;

class Threads : public KernelTest {};

// Shared by the tests of this file and not reset between them, so a test that reads it clears it
// first.
std::vector<std::string> ran;

// The datum must be a null-terminated string; its text is copied, so the log does not depend on
// the caller's array afterwards.
void record(void *datum) { ran.push_back(static_cast<const char *>(datum)); }

// Creating a thread only stores the function and its datum. The join calls the function, so
// joining b before a logs "second" before "first" although a was created first.
TEST_F(Threads, FunctionsRunAtJoinInJoinOrder) {
    ran.clear();
    // Writable arrays, because the datum is a plain void pointer and a string literal does not
    // convert to one in C++.
    char first[] = "first", second[] = "second";
    RtThread *a = RiThreadCreate(nullptr, first, record);
    RtThread *b = RiThreadCreate(nullptr, second, record);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(ran.empty());
    // Starts as a non-null pointer, so the null seen after the join proves that the join wrote it.
    void *result = &ran;
    EXPECT_EQ(RiThreadJoin(b, &result), 0u);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(RiThreadJoin(a, nullptr), 0u);
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
}

TEST_F(Threads, ThreadWithoutFunctionJoins) {
    RtThread *t = RiThreadCreate(nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // The variable's own address serves as a non-null start value, so that the join's null can be
    // told from an untouched result.
    void *result = &result;
    EXPECT_EQ(RiThreadJoin(t, &result), 0u);
    EXPECT_EQ(result, nullptr);
}

TEST_F(Threads, UnknownAndJoinedHandlesAreRefused) {
    RtThread *t = RiThreadCreate(nullptr, nullptr, nullptr);
    // Stays unjoined while t is joined twice, so the second join is refused with a thread still in
    // the table and not merely because the table is empty.
    RtThread *other = RiThreadCreate(nullptr, nullptr, nullptr);
    ASSERT_TRUE(t && other);
    EXPECT_EQ(RiThreadJoin(t, nullptr), 0u);
    EXPECT_EQ(RiThreadJoin(t, nullptr), BAD_ARG);
    EXPECT_EQ(RiThreadJoin(nullptr, nullptr), BAD_ARG);
    // A non-null address that RiThreadCreate never returned: a null check alone would not refuse
    // it.
    int notAThread;
    EXPECT_EQ(RiThreadJoin(reinterpret_cast<RtThread *>(&notAThread), nullptr), BAD_ARG);
    EXPECT_EQ(RiThreadJoin(other, nullptr), 0u);
}

// A thread's function may itself create and join threads, and joining its
// own handle from inside is refused rather than run twice.
struct Nested {
    // Filled in once RiThreadCreate has returned. That is early enough, because outer reads it
    // only when the join runs it.
    RtThread *self;
    // Starts at 0, so BAD_ARG here also proves that outer ran.
    RtStatus selfJoin;
    int innerRuns;
};

void inner(void *datum) { static_cast<Nested *>(datum)->innerRuns++; }

// Runs inside the join of its own handle. It joins the inner thread before returning, so innerRuns
// is already 1 when the outer join ends.
void outer(void *datum) {
    auto *n = static_cast<Nested *>(datum);
    n->selfJoin = RiThreadJoin(n->self, nullptr);
    RtThread *t = RiThreadCreate(nullptr, n, inner);
    RiThreadJoin(t, nullptr);
}

TEST_F(Threads, NestedThreads) {
    Nested n{nullptr, 0, 0};
    n.self = RiThreadCreate(nullptr, &n, outer);
    ASSERT_NE(n.self, nullptr);
    EXPECT_EQ(RiThreadJoin(n.self, nullptr), 0u);
    EXPECT_EQ(n.selfJoin, BAD_ARG);
    EXPECT_EQ(n.innerRuns, 1);
    // The table starts afresh once every thread is joined.
    RtThread *again = RiThreadCreate(nullptr, &n, inner);
    EXPECT_EQ(RiThreadJoin(again, nullptr), 0u);
    EXPECT_EQ(n.innerRuns, 2);
}

TEST_F(Threads, UnjoinedThreadsAreFreedAtStop) {
    ran.clear();
    char never[] = "never";
    // The loop drops the handles, so only the system's own table can still reach these three
    // threads when it stops.
    for (int i = 0; i < 3; i++) ASSERT_NE(RiThreadCreate(nullptr, never, record), nullptr);
    RiSystemTerminate(); // the leak checker sees whether they were freed
    keepRunning = true;
    // Stopping discards the stored functions without calling them; a call would have left "never"
    // in the log.
    EXPECT_TRUE(ran.empty());
}

TEST_F(Threads, ProfilingReportsTheThreadsClockSet) {
    const RtData on = makeNat32(RI_TRUE, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_EXECUTE_PROFILE, &on), 0u);
    // Cleared after profiling is switched on, so that the list holds only what the two threads
    // cause.
    capturedDiagnostics().clear();
    RtThread *a = RiThreadCreate(nullptr, nullptr, nullptr);
    RtThread *b = RiThreadCreate(nullptr, nullptr, nullptr);
    RiThreadJoin(a, nullptr);
    RiThreadJoin(b, nullptr);
    // Two timers (user and kernel) per thread, named by the thread number.
    std::vector<std::string> reports;
    // Keeps only number 852 and its first text argument, so other diagnostics do not disturb the
    // comparison.
    for (const CapturedDiagnostic &d : capturedDiagnostics())
        if (d.number == 852) reports.push_back(d.text(0));
    EXPECT_EQ(reports, (std::vector<std::string>{"thread 0", "thread 0", "thread 1", "thread 1"}));
}

TEST_F(Threads, SerialAnswers) {
    // There is just the one thread, so the main thread and the calling thread share the number 0.
    EXPECT_EQ(RiThreadMain(), 0);
    EXPECT_EQ(RiThreadSelf(), 0);
    EXPECT_EQ(RiThreadProcessors(), 1);
    RtThreadLock *lock = RiThreadLockCreate();
    RtThreadSignal *signal = RiThreadSignalCreate();
    RtThreadSemaphore *semaphore = RiThreadSemaphoreCreate();
    // The objects have nothing to guard here, yet their handles are non-null, so callers that test
    // for a failed creation carry on.
    ASSERT_TRUE(lock && signal && semaphore);
    EXPECT_EQ(RiThreadBegin(), 0u);
    EXPECT_EQ(RiThreadEnd(), 0u);
    EXPECT_EQ(RiThreadLockNameSet(lock, "name"), 0u);
    EXPECT_EQ(RiThreadSemaphoreClaim(semaphore), 0u);
    EXPECT_EQ(RiThreadSemaphoreRelease(semaphore), 0u);
    RiThreadDebugLock(lock);
    RiThreadDebugUnlock(lock);
    // The wait comes before the signal on the same thread, so a wait that really blocked would
    // hang the test here.
    RiThreadDebugWait(signal, lock);
    RiThreadSignal(signal);
    EXPECT_EQ(RiThreadLockDestroy(lock), 0u);
    EXPECT_EQ(RiThreadSignalDestroy(signal), 0u);
    EXPECT_EQ(RiThreadSemaphoreDestroy(semaphore), 0u);
}

TEST_F(Threads, ThreadSpecificData) {
    RtThreadSpecificData *cell = RiThreadSpecificDataCreate();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(RiThreadDebugTSDGet(cell), nullptr);
    // An arbitrary non-null value that is stored and compared but never dereferenced.
    void *const seven = reinterpret_cast<void *>(uintptr_t{7});
    EXPECT_EQ(RiThreadDebugTSDSet(cell, seven), seven);
    EXPECT_EQ(RiThreadDebugTSDGet(cell), seven);
    // A full pointer survives.
    EXPECT_EQ(RiThreadDebugTSDSet(cell, cell), cell);
    EXPECT_EQ(RiThreadDebugTSDGet(cell), cell);
    // Setting answers the stored value, so null for a non-null argument shows that nothing was
    // stored.
    EXPECT_EQ(RiThreadDebugTSDSet(nullptr, seven), nullptr);
    EXPECT_EQ(RiThreadDebugTSDGet(nullptr), nullptr);
    EXPECT_EQ(RiThreadSpecificDataDestroy(cell), 0u);
}

// Two locks need two unlocks. The third unlock is refused and must leave the count at zero, or the
// lock that follows would start from a wrong depth.
TEST_F(Threads, RecursiveLock) {
    RtRecursiveLock *lock = RiThreadLockRecursiveCreate();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(RiThreadLockRecursive(lock), 0u);
    EXPECT_EQ(RiThreadLockRecursive(lock), 0u);
    EXPECT_EQ(RiThreadUnlockRecursive(lock), 0u);
    EXPECT_EQ(RiThreadUnlockRecursive(lock), 0u);
    EXPECT_EQ(RiThreadUnlockRecursive(lock), BAD_ARG); // not held
    EXPECT_EQ(RiThreadLockRecursive(lock), 0u);        // still usable
    EXPECT_EQ(RiThreadLockRecursive(nullptr), BAD_ARG);
    EXPECT_EQ(RiThreadUnlockRecursive(nullptr), BAD_ARG);
    // The lock is still held once at this point, and destroying it answers 0 all the same.
    EXPECT_EQ(RiThreadLockRecursiveDestroy(lock), 0u);
    EXPECT_EQ(RiThreadLockRecursiveDestroy(nullptr), 0u);
}

// ---- Contexts ------------------------------------------------------------------

// A module's record: copies carry the source's value and remember the order
// of the callbacks.
struct Record {
    int value;
    // False for the tests' own records on the stack, true for those copyRecord allocates.
    bool isCopy;
};

std::vector<std::string> calls;

// The new record belongs to whoever receives it through copy, and destroyRecord frees it.
RtStatus copyRecord(void *record, void **copy) {
    auto *r = static_cast<Record *>(record);
    calls.push_back("copy " + std::to_string(r->value));
    *copy = new Record{r->value, true};
    return 0;
}

// Only records made by copyRecord may arrive here, because it deletes them. The ORIGINAL mark
// would show in the log if a registered record were passed instead.
RtStatus destroyRecord(void *record) {
    auto *r = static_cast<Record *>(record);
    calls.push_back("destroy " + std::to_string(r->value) + (r->isCopy ? "" : " ORIGINAL"));
    delete r;
    return 0;
}

// Leaves the copy pointer unwritten, so the slot keeps whatever the caller had put there.
RtStatus failingCopy(void *, void **) {
    calls.push_back("failing copy");
    return 0x20000006u;
}

TEST_F(Threads, ContextRegistry) {
    Record r5{5, false}, r120{120, false}, other{6, false};
    EXPECT_EQ(RiContext(5), nullptr);
    EXPECT_EQ(RiContextRegister(5, &r5, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiContext(5), &r5);
    EXPECT_EQ(RiContext(60), nullptr);
    // An id past the 50 first slots grows the table; the ids between stay empty.
    EXPECT_EQ(RiContextRegister(120, &r120, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiContext(120), &r120);
    EXPECT_EQ(RiContext(60), nullptr);
    EXPECT_EQ(RiContext(119), nullptr);
    EXPECT_EQ(RiContext(121), nullptr);
    EXPECT_EQ(RiContext(0xFFFFFFFFu), nullptr);
    // Unregister, then register again.
    EXPECT_EQ(RiContextUnregister(5), 0u);
    EXPECT_EQ(RiContext(5), nullptr);
    // Unregistering an empty slot answers 0, as does an id that was never registered.
    EXPECT_EQ(RiContextUnregister(5), 0u);
    EXPECT_EQ(RiContextUnregister(77), 0u);
    EXPECT_EQ(RiContextRegister(5, &other, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiContext(5), &other);
    EXPECT_EQ(RiContextRegister(0x10000u, &other, nullptr, nullptr, nullptr), BAD_ARG);
    RiContextUnregister(5);
    RiContextUnregister(120);
}

TEST_F(Threads, ContextCopyAndDestroy) {
    calls.clear();
    Record a{1, false}, b{2, false}, c{3, false}, late{70, false};
    RiContextRegister(10, &a, copyRecord, destroyRecord, nullptr);
    // It has a destroy callback but no copy callback, so no copy exists and "destroy 2" must not
    // appear; b lives on the stack and could not be deleted.
    RiContextRegister(30, &b, nullptr, destroyRecord, nullptr); // nothing to copy
    RiContextRegister(20, &c, copyRecord, destroyRecord, nullptr);
    EXPECT_EQ(RiContextDestroy(), 0u); // no copied context yet
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"copy 1", "copy 3"}));
    // Registered after the copy, beyond its table: not part of it.
    RiContextRegister(70, &late, copyRecord, destroyRecord, nullptr);
    // The registered records are still the ones RiContext answers.
    EXPECT_EQ(RiContext(10), &a);
    calls.clear();
    EXPECT_EQ(RiContextDestroy(), 0u);
    // The copies were made for id 10 and then id 20; they are destroyed in the reverse order.
    EXPECT_EQ(calls, (std::vector<std::string>{"destroy 3", "destroy 1"}));
    calls.clear();
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_TRUE(calls.empty());
    for (RtModuleId id : {10u, 20u, 30u, 70u}) RiContextUnregister(id);
}

TEST_F(Threads, ContextReRegistrationReplaces) {
    calls.clear();
    Record first{1, false}, second{2, false};
    RiContextRegister(40, &first, copyRecord, destroyRecord, nullptr);
    RiContextRegister(40, &second, copyRecord, destroyRecord, nullptr);
    EXPECT_EQ(RiContext(40), &second);
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    // The replaced record reaches neither callback: registering again drops the old pointer
    // without destroying what it points to.
    EXPECT_EQ(calls, (std::vector<std::string>{"copy 2", "destroy 2"}));
    RiContextUnregister(40);
    EXPECT_EQ(RiContext(40), nullptr);
}

TEST_F(Threads, ContextCopyStatusesAndNesting) {
    calls.clear();
    Record a{1, false};
    RiContextRegister(8, &a, copyRecord, destroyRecord, nullptr);
    // The record is null, but the copy callback is still called, as its status coming back from
    // RiContextCopy shows.
    RiContextRegister(9, nullptr, failingCopy, destroyRecord, nullptr);
    // A failing callback sets the answer but does not undo the context: the copy of id 8 exists
    // and has to be destroyed.
    EXPECT_EQ(RiContextCopy(), 0x20000006u);
    EXPECT_EQ(RiContextCopy(), 0x20000006u); // a second copy stacks on the first
    calls.clear();
    EXPECT_EQ(RiContextDestroy(), 0u);
    // One destroy removes one copied context, so the two copies need two calls.
    EXPECT_EQ(RiContextDestroy(), 0u);
    // Slot 9 stayed empty in both copies: its destroy callback is not called.
    EXPECT_EQ(calls, (std::vector<std::string>{"destroy 1", "destroy 1"}));
    RiContextUnregister(8);
    RiContextUnregister(9);
}

TEST_F(Threads, CopiesAliveAtStopAreFreed) {
    Record a{1, false};
    // Answers success with a null copy, so the test itself allocates nothing and whatever is left
    // at stop belongs to the kernel.
    RiContextRegister(8, &a, [](void *, void **copy) -> RtStatus {
        *copy = nullptr;
        return 0;
    }, nullptr, nullptr);
    EXPECT_EQ(RiContextCopy(), 0u);
    // Neither the copy nor the registration is released by the test.
}

// Uses no fixture, so the system is not running. Registering and copying answer 0x20000082, while
// destroying and unregistering have nothing to do and answer 0.
TEST(ThreadsStopped, RefusedBeforeStart) {
    EXPECT_EQ(RiThreadCreate(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(RiThreadJoin(nullptr, nullptr), BAD_ARG);
    EXPECT_EQ(RiContextRegister(3, nullptr, nullptr, nullptr, nullptr), 0x20000082u);
    EXPECT_EQ(RiContext(3), nullptr);
    EXPECT_EQ(RiContextCopy(), 0x20000082u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextUnregister(3), 0u);
}

} // namespace
