// The thread layer with workers asked for (the multithreading module's
// thread control at 1 or more): created threads run at once on threads of
// their own, locks exclude, signals wake waiters, and each thread that made a
// context copy finds its own records.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimultit.h"
#include "quarn/risysthread.h"

namespace {

class MtThreadsTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    static void askWorkers(RtInt32 n) {
        RtData v{};
        v.type = RI_TYPE_INT32;
        v.u.i32 = n;
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &v), 0u);
    }
};

// A thread that waits until the main thread lets it finish, so that it can
// only finish if it runs on its own.
struct MtthGate {
    RtThreadLock *lock;
    RtThreadSignal *signal;
    std::atomic<bool> started{false};
    bool release = false; // under lock
    RtThreadId self = -1;
};

void mtthWaitForRelease(void *datum) {
    auto *g = static_cast<MtthGate *>(datum);
    g->self = RiThreadSelf();
    RiThreadDebugLock(g->lock);
    g->started = true;
    while (!g->release) RiThreadDebugWait(g->signal, g->lock);
    RiThreadDebugUnlock(g->lock);
}

// Without the multithreading module the layer is serial and asks nothing
// that would be reported.
class MtThreadsSerialTest : public KernelTest {};

void mtthNothing(void *datum) { ++*static_cast<int *>(datum); }

TEST_F(MtThreadsSerialTest, WithoutTheModuleThreadsRunAtJoinAndNothingIsReported) {
    int ran = 0;
    RtThread *t = RiThreadCreate(nullptr, &ran, mtthNothing);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(RiThreadJoin(t, nullptr), 0u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(RiThreadProcessors(), 1);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

TEST_F(MtThreadsTest, ProcessorsAnswerTheWorkersAsked) {
    EXPECT_EQ(RiThreadProcessors(), 1);
    askWorkers(0);
    EXPECT_EQ(RiThreadProcessors(), 1);
    askWorkers(3);
    EXPECT_EQ(RiThreadProcessors(), 3);
    EXPECT_EQ(RiThreadSelf(), 0);
}

TEST_F(MtThreadsTest, CreatedThreadsRunAtOnceAndWakeOnSignal) {
    askWorkers(2);
    MtthGate gates[2];
    RtThread *threads[2];
    for (int i = 0; i < 2; i++) {
        gates[i].lock = RiThreadLockCreate();
        gates[i].signal = RiThreadSignalCreate();
        threads[i] = RiThreadCreate(nullptr, &gates[i], mtthWaitForRelease);
        ASSERT_NE(threads[i], nullptr);
    }
    for (MtthGate &g : gates)
        while (!g.started) {
        }
    for (MtthGate &g : gates) {
        RiThreadDebugLock(g.lock);
        g.release = true;
        RiThreadDebugUnlock(g.lock);
        RiThreadSignal(g.signal);
    }
    for (RtThread *t : threads) EXPECT_EQ(RiThreadJoin(t, nullptr), 0u);
    EXPECT_NE(gates[0].self, 0);
    EXPECT_NE(gates[1].self, 0);
    EXPECT_NE(gates[0].self, gates[1].self);
    for (MtthGate &g : gates) {
        RiThreadLockDestroy(g.lock);
        RiThreadSignalDestroy(g.signal);
    }
}

// Four threads add to one counter under a recursive lock (taken twice each
// time): no increment is lost.
struct MtthCounter {
    RtRecursiveLock *lock;
    long value = 0;
};

void mtthCount(void *datum) {
    auto *c = static_cast<MtthCounter *>(datum);
    for (int i = 0; i < 20000; i++) {
        RiThreadLockRecursive(c->lock);
        RiThreadLockRecursive(c->lock);
        long v = c->value;
        c->value = v + 1;
        RiThreadUnlockRecursive(c->lock);
        RiThreadUnlockRecursive(c->lock);
    }
}

TEST_F(MtThreadsTest, RecursiveLockExcludesOtherThreads) {
    askWorkers(4);
    MtthCounter counter;
    counter.lock = RiThreadLockRecursiveCreate();
    ASSERT_NE(counter.lock, nullptr);
    std::vector<RtThread *> threads;
    for (int i = 0; i < 4; i++) threads.push_back(RiThreadCreate(nullptr, &counter, mtthCount));
    for (RtThread *t : threads) EXPECT_EQ(RiThreadJoin(t, nullptr), 0u);
    EXPECT_EQ(counter.value, 4 * 20000);
    // Not held by anyone now.
    EXPECT_NE(RiThreadUnlockRecursive(counter.lock), 0u);
    RiThreadLockRecursiveDestroy(counter.lock);
}

// Contexts: a thread that made a copy finds its copy; the main thread the
// registered record.
int mtthRegistered = 7;
RtStatus mtthCopy(void *record, void **copy) {
    *copy = new int(*static_cast<int *>(record) + 100);
    return 0;
}
RtStatus mtthDestroy(void *record) {
    delete static_cast<int *>(record);
    return 0;
}

struct MtthContextSeen {
    void *before = nullptr;
    int inCopy = 0;
    void *after = nullptr;
};

void mtthUseContext(void *datum) {
    auto *seen = static_cast<MtthContextSeen *>(datum);
    seen->before = RiContext(200);
    RiContextCopy();
    int *mine = static_cast<int *>(RiContext(200));
    seen->inCopy = mine && mine != &mtthRegistered ? *mine : 0;
    RiContextDestroy();
    seen->after = RiContext(200);
}

TEST_F(MtThreadsTest, ContextOnAThreadAnswersItsCopy) {
    ASSERT_EQ(RiContextRegister(200, &mtthRegistered, mtthCopy, mtthDestroy, nullptr), 0u);
    askWorkers(2);
    MtthContextSeen seen[2];
    RtThread *a = RiThreadCreate(nullptr, &seen[0], mtthUseContext);
    RtThread *b = RiThreadCreate(nullptr, &seen[1], mtthUseContext);
    EXPECT_EQ(RiThreadJoin(a, nullptr), 0u);
    EXPECT_EQ(RiThreadJoin(b, nullptr), 0u);
    for (const MtthContextSeen &s : seen) {
        EXPECT_EQ(s.before, &mtthRegistered);
        EXPECT_EQ(s.inCopy, 107);
        EXPECT_EQ(s.after, &mtthRegistered);
    }
    // The main thread keeps the registered record, also with a copy of its own.
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContext(200), &mtthRegistered);
    EXPECT_EQ(RiContextDestroy(), 0u);
    RiContextUnregister(200);
}

} // namespace
