// The render queue in the running kernel: pushes with threading off, the
// actions and the thread ids through the API gate, the area's start and end,
// pool failures, and the platform layer of threads, mutexes and events.
// The threaded behaviours are in test_renderqueue_threads.cpp.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sesman/sesman_fixture.h"

namespace {

// Only the addresses are used, to tell two views apart; the recording update does not look inside
// them.
char viewA, viewB;

// One call of the update. The thread is 0 for the main thread, 1 for the render thread and 2 for
// another thread.
struct Call {
    void *view;
    RtNat32 flags;
    RtInt32 thread;
};

// A recording update; answers `answer`.
std::mutex callsLock;
std::condition_variable callsChanged;
std::vector<Call> calls;
// Set it before the push whose update is to return it.
RtStatus answer;

// Runs on whichever thread renders, so the list is changed under callsLock, and waitCalls is woken
// for each entry.
RtStatus recordUpdate(void *view, RtNat32 flags) {
    const RtInt32 thread = RiApplicationGetThreadIDBody();
    std::lock_guard<std::mutex> l(callsLock);
    calls.push_back({view, flags, thread});
    callsChanged.notify_all();
    return answer;
}

// Returns a copy, so a test can examine the calls without holding the lock while the render thread
// may still add to the list.
std::vector<Call> recorded() {
    std::lock_guard<std::mutex> l(callsLock);
    return calls;
}

// Waits for at least n calls and gives up after 60 seconds, so a lost request fails the test and
// does not hang it. Additional calls also satisfy it; a test that cares must check the size
// itself.
bool waitCalls(size_t n) {
    std::unique_lock<std::mutex> l(callsLock);
    return callsChanged.wait_for(l, std::chrono::seconds(60), [n] { return calls.size() >= n; });
}

class RenderQueueKernel : public SessionManagerTest {
protected:
    void SetUp() override {
        SessionManagerTest::SetUp();
        {
            std::lock_guard<std::mutex> l(callsLock);
            calls.clear();
        }
        answer = RI_OK;
        RiRenderQueueSetUpdate(recordUpdate, nullptr);
    }
    void TearDown() override {
        // The session manager is shut down first, so a render that is still under way keeps its
        // update function until then.
        SessionManagerTest::TearDown();
        RiRenderQueueSetUpdate(nullptr, nullptr);
    }
    // Refers into smState, so it is usable only while the session manager is up.
    RtRenderQueue &queue() { return smState->renderQueue; }
};

// ---- Threading off -----------------------------------------------------------------------

TEST_F(RenderQueueKernel, ThreadingOffRunsTheUpdateInTheCallerAndMakesNothing) {
    // An answer other than success shows that the push returns the update's own result when it
    // runs in the caller.
    answer = RI_INTERRUPTED;
    EXPECT_EQ(RiRenderQueueIsThreaded(), 0);
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x4 | RI_RQ_FRONT | RI_RQ_CLEAR), RI_INTERRUPTED);
    const std::vector<Call> c = recorded();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].view, &viewA);
    EXPECT_EQ(c[0].flags, 0x4u | RI_RQ_FRONT | RI_RQ_CLEAR); // handed on untouched
    EXPECT_EQ(c[0].thread, 0);
    EXPECT_EQ(queue().thread.load(), nullptr);
    EXPECT_EQ(queue().queueMutex, nullptr);
    EXPECT_EQ(queue().renderMutex, nullptr);
    EXPECT_EQ(queue().wake, nullptr);
    EXPECT_EQ(queue().pool, nullptr);
    // Cancel, hold and release have nothing to act on.
    EXPECT_EQ(RiRenderQueueCancel(nullptr), 0u);
    EXPECT_EQ(RiRenderQueueHold(0), 0u);
    EXPECT_EQ(RiRenderQueueRelease(), 0u);
}

TEST_F(RenderQueueKernel, PushWithoutAnUpdateIsRefused) {
    RiRenderQueueSetUpdate(nullptr, nullptr);
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0x20000012u);
    // Now with threading on: the refusal has to be the same, and it must come before a thread is
    // made.
    ASSERT_EQ(RiRenderQueueActionBody(0, nullptr), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0x20000012u);
    EXPECT_EQ(queue().thread.load(), nullptr); // no thread for an update that cannot run
}

struct ActionCase {
    RtInt32 action;
    // True if threading is switched on with action 0 before the action under test.
    bool threaded;
    RtStatus status;
};

class RenderQueueActions : public RenderQueueKernel, public ::testing::WithParamInterface<ActionCase> {};

// Switching threading on does not start a thread; only a push does. The actions are therefore
// answered here without a render thread in both states.
TEST_P(RenderQueueActions, AnswerWithoutARenderThread) {
    const ActionCase &c = GetParam();
    if (c.threaded) {
        ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    }
    EXPECT_EQ(RiRenderQueueAction(c.action, nullptr), c.status);
    EXPECT_EQ(queue().thread.load(), nullptr);
}

// Actions 1 to 3 are refused while threading is off and succeed once it is on. 5 is refused in
// both states, and so is -1 with threading off. Action 4 has its own test below because it
// succeeds either way.
INSTANTIATE_TEST_SUITE_P(RenderQueue, RenderQueueActions,
                         ::testing::Values(ActionCase{1, false, 0x20000012u}, ActionCase{2, false, 0x20000012u},
                                           ActionCase{3, false, 0x20000012u}, ActionCase{5, false, 0x20000012u},
                                           ActionCase{-1, false, 0x20000012u}, ActionCase{5, true, 0x20000012u},
                                           ActionCase{0, true, 0u}, ActionCase{1, true, 0u}, ActionCase{2, true, 0u},
                                           ActionCase{3, true, 0u}));

TEST_F(RenderQueueKernel, InterruptActionWithoutRenderThreadLeavesTheFlagSet) {
    // The first round runs with threading off, the second with it on.
    for (RtInt32 on : {0, 1}) {
        if (on) {
            ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
        }
        // Cleared first, so that the 1 read below can only come from action 4.
        RiSesmanInterruptSet(0);
        EXPECT_EQ(RiRenderQueueAction(4, nullptr), 0u);
        // The render running in a calling thread stops at its next check.
        EXPECT_EQ(RiSesmanInterruptGet(), 1);
    }
    // The last round left the flag set, and it would otherwise still be set during the shutdown.
    RiSesmanInterruptSet(0);
}

TEST_F(RenderQueueKernel, ThreadingOnThroughTheGate) {
    EXPECT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    EXPECT_EQ(RiRenderQueueIsThreaded(), 1);
    EXPECT_EQ(RiRenderQueueAction(0, nullptr), 0u); // already on: still 0
    EXPECT_EQ(RiRenderQueueAction(1, nullptr), 0u);
    EXPECT_EQ(RiRenderQueueIsThreaded(), 0);
}

TEST_F(RenderQueueKernel, ThreadIdsThroughTheGate) {
    EXPECT_EQ(RiApplicationGetThreadID(), 0);
    // Starts at -1, which is none of the ids the tests expect, so a thread that wrote nothing
    // would be noticed.
    RtInt32 other = -1;
    std::thread([&] { other = RiApplicationGetThreadID(); }).join();
    EXPECT_EQ(other, 2);
}

TEST_F(RenderQueueKernel, OtherThreadsPushRunsAtOnceWithoutRenderThread) {
    ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    // Starts at 1, so the 0 below has to come from the push. The join makes the result ready to
    // read.
    RtStatus pushed = 1;
    std::thread([&] { pushed = RiRenderQueuePush(&viewB, 0x2); }).join();
    EXPECT_EQ(pushed, 0u);
    const std::vector<Call> c = recorded();
    ASSERT_EQ(c.size(), 1u);
    // The pushed 0x2 with 0x800000 added by the queue. With threading off the flags reach the
    // update unchanged.
    EXPECT_EQ(c[0].flags, 0x800002u);
    EXPECT_EQ(c[0].thread, 2);
    // Only the main thread starts the render thread.
    EXPECT_EQ(queue().thread.load(), nullptr);
}

// ---- The area's start and end ------------------------------------------------------------

TEST_F(RenderQueueKernel, AreaStartsOnceOnTheCallingThread) {
    EXPECT_EQ(queue().mainThread, RiThreadCurrentId());
    EXPECT_EQ(queue().flags.load(), RI_RQ_THREADING_OFF);
    // An area that has already been started refuses a second start.
    EXPECT_EQ(RiRenderQueueInitialise(&queue()), 0x20000012u);

    RtRenderQueue fresh{};
    // Ending an area that was never started is refused as well.
    EXPECT_EQ(RiRenderQueueTerminate(&fresh), 0x20000012u);
    RtNat32 otherId = 0;
    // The thread that calls RiRenderQueueInitialise becomes the area's main thread, even if it is
    // not the main thread of the process.
    std::thread([&] {
        otherId = RiThreadCurrentId();
        EXPECT_EQ(RiRenderQueueInitialise(&fresh), 0u);
    }).join();
    EXPECT_EQ(fresh.mainThread, otherId);
    EXPECT_NE(otherId, RiThreadCurrentId());
    EXPECT_EQ(fresh.flags.load(), RI_RQ_THREADING_OFF);
    EXPECT_EQ(RiRenderQueueTerminate(&fresh), 0u); // no render thread: nothing to do
}

TEST_F(RenderQueueKernel, TerminateReportsAFailedWaitAndStillEndsTheThread) {
    // A queue whose mutex cannot be waited for, with a real render thread.
    static std::atomic<int> ran;
    // Static because the thread function below is a lambda turned into a plain function pointer,
    // which cannot capture a local.
    ran = 0;
    RtRenderQueue q{};
    ASSERT_EQ(RiRenderQueueInitialise(&q), 0u);
    // Clears RI_RQ_THREADING_OFF, so the area counts as threaded.
    q.flags.store(0);
    // The area is filled by hand and queueMutex is left null. Locking a null mutex returns 2, and
    // that is the status the termination has to report in the end.
    q.pool = RiFreeListCreate(0x170046u, 64);
    q.renderMutex = RiMutexCreate();
    q.wake = RiEventCreate();
    // The thread returns by itself and does not wait for wake, so joining it cannot block here.
    q.thread.store(RiRenderThreadCreate(
        [](void *) -> RtNat32 {
            ++ran;
            return 0;
        },
        nullptr));
    ASSERT_NE(q.thread.load(), nullptr);
    EXPECT_EQ(RiRenderQueueTerminate(&q), 2u);
    // The count is certain to be 1 only because the termination waited for the thread to finish.
    EXPECT_EQ(ran.load(), 1); // joined
    EXPECT_EQ(q.thread.load(), nullptr);
    EXPECT_EQ(q.pool, nullptr);
    EXPECT_EQ(q.renderMutex, nullptr);
    EXPECT_EQ(q.wake, nullptr);
    // The interrupt flag must not stay set once the area has ended, or it would stop a later
    // render.
    EXPECT_EQ(RiSesmanInterruptGet(), 0);
}

// ---- Running out of memory ---------------------------------------------------------------

RtFunc savedAllocate;
RtFunc savedCreate;

// Fails for the render queue's pool only. Other lists go to the saved callback, so the rest of the
// kernel keeps working during the test.
void *failingAllocate(RtFreeList *list) {
    if (smState && list == smState->renderQueue.pool) return nullptr;
    return ((RtFreeListAllocateProc)savedAllocate)(list);
}

// The pool does not exist yet when it is created, so it is recognised by its id and not by its
// address.
RtFreeList *failingCreate(RtControlId id, RtNat32 size) {
    if (id == 0x170046u) return nullptr;
    return ((RtFreeListCreateProc)savedCreate)(id, size);
}

TEST_F(RenderQueueKernel, PushThatCannotQueueSaysSo) {
    ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    // This push makes the pool and the render thread. failingAllocate compares against that pool,
    // so it has to exist before the callback is exchanged.
    ASSERT_EQ(RiRenderQueuePush(&viewA, 0x1), 0u);
    ASSERT_TRUE(waitCalls(1));
    savedAllocate = RiCallBackGet(RI_CALLBACK_FREELIST_ALLOCATE);
    ASSERT_NE(savedAllocate, nullptr);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)failingAllocate), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0x20000006u);
    // Put back before the next push, which needs an entry from the same pool.
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_ALLOCATE, savedAllocate), 0u);
    // The queue is still usable and the lost request never ran.
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x2), 0u);
    ASSERT_TRUE(waitCalls(2));
    // Threading is ended before the calls are counted, so a late render of the refused request
    // would still show up in the list.
    EXPECT_EQ(RiRenderQueueAction(1, nullptr), 0u);
    const std::vector<Call> c = recorded();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].view, &viewA);
}

TEST_F(RenderQueueKernel, NoPoolNoThread) {
    ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    savedCreate = RiCallBackGet(RI_CALLBACK_FREELIST_CREATE);
    ASSERT_NE(savedCreate, nullptr);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_CREATE, (RtFunc)failingCreate), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0x20000006u);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_FREELIST_CREATE, savedCreate), 0u);
    EXPECT_EQ(queue().thread.load(), nullptr);
    // A push that fails this way does not fall back to running the update in the caller.
    EXPECT_TRUE(recorded().empty());
    // The next push makes the queue.
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0u);
    ASSERT_TRUE(waitCalls(1));
    // Id 1 is the render thread, so the request really was queued this time.
    EXPECT_EQ(recorded()[0].thread, 1);
}

// ---- The render thread cannot end itself -------------------------------------------------

std::atomic<RtStatus> actionInRender;

RtStatus endThreadingFromTheRender(void *view, RtNat32 flags) {
    // The render thread asks to end threading, for which it would have to wait for itself. The
    // answer is stored before recordUpdate reports the call, so it is there to read once waitCalls
    // returns.
    if (RiApplicationGetThreadIDBody() == 1) actionInRender = RiRenderQueueActionBody(1, nullptr);
    return recordUpdate(view, flags);
}

TEST_F(RenderQueueKernel, ThreadingOffFromInsideARenderIsRefused) {
    RiRenderQueueSetUpdate(endThreadingFromTheRender, nullptr);
    actionInRender = 0;
    ASSERT_EQ(RiRenderQueueAction(0, nullptr), 0u);
    ASSERT_EQ(RiRenderQueuePush(&viewA, 0x1), 0u);
    ASSERT_TRUE(waitCalls(1));
    EXPECT_EQ(actionInRender.load(), 0x20000012u);
    // The refusal changes nothing: threading stays on, and the main thread can still end it below.
    EXPECT_EQ(RiRenderQueueIsThreaded(), 1);
    EXPECT_EQ(RiRenderQueueAction(1, nullptr), 0u);
}

// ---- The platform layer ------------------------------------------------------------------

TEST(RenderQueuePlatform, NullHoldersFail) {
    // The null handles are answered with a status of 2 and no crash, which the termination test
    // above relies on for its missing mutex.
    EXPECT_EQ(RiMutexLock(nullptr), 2u);
    EXPECT_EQ(RiMutexUnlock(nullptr), 2u);
    EXPECT_EQ(RiMutexDestroy(nullptr), 2u);
    EXPECT_EQ(RiEventSet(nullptr), 2u);
    EXPECT_EQ(RiEventWait(nullptr), 2u);
    EXPECT_EQ(RiEventDestroy(nullptr), 2u);
    EXPECT_EQ(RiRenderThreadClose(nullptr, nullptr), 2u);
    EXPECT_EQ(RiRenderThreadRelease(nullptr), 2u);
    EXPECT_EQ(RiRenderThreadCreate(nullptr, nullptr), nullptr);
}

TEST(RenderQueuePlatform, MutexIsOwnedRecursivelyAndOnlyTheOwnerReleasesIt) {
    RtSmMutex *m = RiMutexCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(RiMutexUnlock(m), 2u); // not owned
    EXPECT_EQ(RiMutexLock(m), 0u);
    // A second lock by the owner does not block, but it has to be matched by a second unlock.
    EXPECT_EQ(RiMutexLock(m), 0u);
    RtStatus other = 0;
    std::thread([&] { other = RiMutexUnlock(m); }).join();
    // The refused unlock does not lower the owner's count: both unlocks below still succeed, and
    // only the third fails.
    EXPECT_EQ(other, 2u);
    EXPECT_EQ(RiMutexUnlock(m), 0u);
    EXPECT_EQ(RiMutexUnlock(m), 0u);
    EXPECT_EQ(RiMutexUnlock(m), 2u);
    // Free again: another thread takes it.
    std::thread([&] { other = RiMutexLock(m) | RiMutexUnlock(m); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(RiMutexDestroy(m), 0u);
}

TEST(RenderQueuePlatform, EventStartsSetAndEachSetWakesOneWait) {
    RtSmEvent *e = RiEventCreate();
    ASSERT_NE(e, nullptr);
    // This wait uses up the initial signal; the next one needs a set of its own.
    EXPECT_EQ(RiEventWait(e), 0u); // created signalled
    EXPECT_EQ(RiEventSet(e), 0u);
    EXPECT_EQ(RiEventWait(e), 0u);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        RiEventWait(e);
        woke = true;
    });
    // It does not matter whether the set comes before or after the waiter starts waiting, because
    // the event keeps its signal until a wait takes it.
    EXPECT_EQ(RiEventSet(e), 0u);
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(RiEventDestroy(e), 0u);
}

TEST(RenderQueuePlatform, ThreadExitCodeIsRead) {
    // Static, so the address handed to the thread stays valid however long the thread runs.
    static RtNat32 seven = 7;
    RtSmThread *t = RiRenderThreadCreate([](void *a) -> RtNat32 { return *(RtNat32 *)a; }, &seven);
    ASSERT_NE(t, nullptr);
    RtNat32 code = 0;
    // Closing waits for the thread and then reads its exit code. The code starts at 0, so the 7
    // must come from the thread.
    EXPECT_EQ(RiRenderThreadClose(t, &code), 0u);
    EXPECT_EQ(code, 7u);
}

TEST(RenderQueuePlatform, ThreadIdsAreDistinctAndNotZero) {
    const RtNat32 mine = RiThreadCurrentId();
    RtNat32 other = 0;
    // The calling thread is alive inside join while the other one reads its id, so the system
    // cannot have given both the same id in turn.
    std::thread([&] { other = RiThreadCurrentId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
}

} // namespace
