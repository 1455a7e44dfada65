// The render queue with its render thread: which queued requests a push
// replaces, interrupting and waiting for the running render, holds and
// releases, cancelling, pushes from other threads and the end of the thread.
//
// The same tests run in test_sesman through the real kernel and, built with
// QUARN_QUEUE_STANDALONE, in the ThreadSanitizer program of tests/tsan over
// stand-ins of the few kernel services the queue calls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef QUARN_QUEUE_STANDALONE
#include "risesman/core/smint.h"
// Requests still in use when a pool was destroyed (the stand-in free lists).
extern int standinItemsLeftAtDestroy;
#else
#include "sesman/sesman_fixture.h"
#endif

namespace {

#ifdef QUARN_QUEUE_STANDALONE
// A state record holding only what the queue uses: its area and the
// interrupt flag of the notification area.
class QueueHost : public ::testing::Test {
protected:
    void SetUp() override {
        standinItemsLeftAtDestroy = 0;
        smState = new RtSessionManagerState();
        ASSERT_EQ(RiRenderQueueInitialise(&smState->renderQueue), 0u);
    }
    void TearDown() override {
        if (!smState) return;
        EXPECT_EQ(RiRenderQueueTerminate(&smState->renderQueue), 0u);
        delete smState;
        smState = nullptr;
        // Every request went back to the pool before the pool went.
        EXPECT_EQ(standinItemsLeftAtDestroy, 0);
    }
    // The session manager's terminate as far as the queue is concerned.
    RtStatus terminateModule() { return RiRenderQueueTerminate(&smState->renderQueue); }
};
#else
class QueueHost : public SessionManagerTest {
protected:
    // Terminates the kernel (the session manager's terminate ends with the
    // render queue's) and starts it again for the rest of the test.
    RtStatus terminateModule() {
        const RtStatus status = RiSystemTerminate();
        EXPECT_EQ(smState, nullptr);
        SessionManagerTest::SetUp();
        return status;
    }
};
#endif

constexpr auto GUARD = std::chrono::seconds(60); // a hung test fails instead of hanging

// Views are only compared by address.
char viewA, viewB, viewC, viewD, marker;

std::string viewName(const void *v) {
    if (v == &viewA) return "A";
    if (v == &viewB) return "B";
    if (v == &viewC) return "C";
    if (v == &viewD) return "D";
    if (v == &marker) return "marker";
    return v ? "?" : "none";
}

// Render threads that have ended, counted as their thread-local state goes.
std::atomic<int> renderThreadsEnded{0};
struct RenderThreadMark {
    bool set = false;
    ~RenderThreadMark() {
        if (set) ++renderThreadsEnded;
    }
};
thread_local RenderThreadMark renderThreadMark;

struct Update {
    void *view;
    RtNat32 flags;
    RtInt32 thread;   // RiApplicationGetThreadIDBody in the update
    bool interrupted; // the update saw the interrupt flag and answered 64
    bool held;        // the queue was held while it ran
    int entered, left; // order of entry and exit among all updates
};

// The session views' update as the tests see it: records every update, and
// blocks a view's next update until it is released or interrupted.
class Renderer {
public:
    static Renderer *active;

    static RtStatus update(void *view, RtNat32 flags) { return active->run(view, flags); }
    static void restart(void *view) {
        std::lock_guard<std::mutex> l(active->lock_);
        active->restarts_.push_back(view);
    }

    void blockNext(void *view) {
        std::lock_guard<std::mutex> l(lock_);
        blocked_.insert(view);
    }
    bool waitRunning(void *view) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, GUARD, [&] { return running_ == view; });
    }
    void release() {
        std::lock_guard<std::mutex> l(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitRan(void *view) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, GUARD, [&] {
            for (const Update &r : runs_)
                if (r.view == view) return true;
            return false;
        });
    }
    std::vector<Update> runs() {
        std::lock_guard<std::mutex> l(lock_);
        return runs_;
    }
    std::vector<void *> restarts() {
        std::lock_guard<std::mutex> l(lock_);
        return restarts_;
    }
    void clear() {
        std::lock_guard<std::mutex> l(lock_);
        runs_.clear();
    }

private:
    RtStatus run(void *view, RtNat32 flags) {
        const RtInt32 thread = RiApplicationGetThreadIDBody();
        if (thread == 1) renderThreadMark.set = true;
        const bool held = (smState->renderQueue.flags.load() & RI_RQ_HELD) != 0;
        std::unique_lock<std::mutex> l(lock_);
        const int entered = counter_++;
        bool interrupted = false;
        if (blocked_.erase(view)) {
            running_ = view;
            released_ = false;
            changed_.notify_all();
            // The interrupt flag has no signal of its own: look at it often.
            while (!released_) {
                if (RiSesmanInterruptGet()) {
                    interrupted = true;
                    break;
                }
                changed_.wait_for(l, std::chrono::milliseconds(1));
            }
            running_ = nullptr;
        }
        runs_.push_back({view, flags, thread, interrupted, held, entered, counter_++});
        changed_.notify_all();
        return interrupted ? RI_INTERRUPTED : RI_OK;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Update> runs_;
    std::vector<void *> restarts_;
    std::set<void *> blocked_;
    void *running_ = nullptr;
    bool released_ = false;
    int counter_ = 0;
};
Renderer *Renderer::active;

struct Expected {
    void *view;
    RtNat32 flags;
};

std::string describe(const std::vector<Update> &runs) {
    std::string s;
    char flags[16];
    for (const Update &r : runs) {
        snprintf(flags, sizeof flags, "%#x", r.flags);
        s += viewName(r.view) + ":" + flags + (r.interrupted ? "(interrupted)" : "") + " ";
    }
    return s;
}

std::string describe(const std::vector<Expected> &runs) {
    std::string s;
    char flags[16];
    for (const Expected &r : runs) {
        snprintf(flags, sizeof flags, "%#x", r.flags);
        s += viewName(r.view) + ":" + flags + " ";
    }
    return s;
}

class RenderQueueThreaded : public QueueHost {
protected:
    void SetUp() override {
        QueueHost::SetUp();
        Renderer::active = &renderer;
        RiRenderQueueSetUpdate(Renderer::update, Renderer::restart);
        ASSERT_EQ(RiRenderQueueActionBody(0, nullptr), 0u);
        renderThreadsEnded = 0;
    }
    void TearDown() override {
        renderer.release();
        QueueHost::TearDown();
        RiRenderQueueSetUpdate(nullptr, nullptr);
        Renderer::active = nullptr;
    }

    RtRenderQueue &queue() { return smState->renderQueue; }

    // Pushes a request whose update blocks, and waits until it runs.
    void startBlocked(void *view, RtNat32 flags) {
        renderer.blockNext(view);
        ASSERT_EQ(RiRenderQueuePush(view, flags), 0u);
        ASSERT_TRUE(renderer.waitRunning(view));
    }
    // Queues a refresh of the marker view (which replaces nothing) and waits
    // for it: everything queued before it has run. Answers the runs before
    // the marker's and forgets them.
    std::vector<Update> drain() {
        EXPECT_EQ(RiRenderQueuePush(&marker, RI_RQ_REFRESH), 0u);
        EXPECT_TRUE(renderer.waitRan(&marker));
        std::vector<Update> runs = renderer.runs();
        std::vector<Update> before;
        for (const Update &r : runs) {
            if (r.view == &marker) break;
            before.push_back(r);
        }
        renderer.clear();
        return before;
    }
    // Waits until the given thread owns the queue mutex through the queue lock.
    bool waitQueueOwnedBy(RtNat32 thread) {
        const auto end = std::chrono::steady_clock::now() + GUARD;
        while (!((queue().flags.load() & RI_RQ_LOCKED) && queue().lockOwner.load() == thread)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    static void expectRuns(const std::vector<Update> &runs, const std::vector<Expected> &expected) {
        bool same = runs.size() == expected.size();
        for (size_t i = 0; same && i < runs.size(); ++i)
            same = runs[i].view == expected[i].view && runs[i].flags == expected[i].flags;
        EXPECT_TRUE(same) << "ran " << describe(runs) << "\nexpected " << describe(expected);
    }

    Renderer renderer;
};

// ---- What a push replaces ------------------------------------------------------------

struct PushCase {
    const char *name;
    std::vector<Expected> pushes; // made while A's standard render runs
    bool interruptsA;             // A's render is stopped by them
    std::vector<Expected> after;  // what runs after A's first render
};

class RenderQueuePushRules : public RenderQueueThreaded, public ::testing::WithParamInterface<PushCase> {};

TEST_P(RenderQueuePushRules, QueuedRequestsAreReplacedByTheirFlags) {
    const PushCase &c = GetParam();
    startBlocked(&viewA, 0x1);
    for (const Expected &p : c.pushes) EXPECT_EQ(RiRenderQueuePush(p.view, p.flags), 0u);
    renderer.release();
    std::vector<Update> runs = drain();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].view, &viewA);
    EXPECT_EQ(runs[0].thread, 1);
    EXPECT_EQ(runs[0].interrupted, c.interruptsA);
    runs.erase(runs.begin());
    expectRuns(runs, c.after);
    for (const Update &r : runs) EXPECT_EQ(r.thread, 1) << viewName(r.view);
}

INSTANTIATE_TEST_SUITE_P(
    RenderQueue, RenderQueuePushRules,
    ::testing::Values(
        PushCase{"AutomaticDropsQueuedRedisplay", {{&viewB, 0x4}, {&viewB, 0x10}}, false, {{&viewB, 0x10}}},
        PushCase{"RefreshDropsNothing", {{&viewB, 0x4}, {&viewB, 0x2}}, false, {{&viewB, 0x4}, {&viewB, 0x2}}},
        PushCase{"RedisplayReplacesQueuedRedisplay", {{&viewB, 0x4}, {&viewB, 0x4}}, false, {{&viewB, 0x4}}},
        PushCase{"RedisplayKeepsQueuedStandard", {{&viewB, 0x1}, {&viewB, 0x4}}, false, {{&viewB, 0x1}, {&viewB, 0x4}}},
        PushCase{"SupersedeKeepsOtherViewsAndRefreshes",
                 {{&viewB, 0x2}, {&viewB, 0x1}, {&viewC, 0x4}, {&viewB, 0x8}},
                 false,
                 {{&viewB, 0x2}, {&viewC, 0x4}, {&viewB, 0x8}}},
        PushCase{"FrontGoesAheadAndIsKept", {{&viewB, 0x1}, {&viewC, 0x20004}}, false, {{&viewC, 0x20004}, {&viewB, 0x1}}},
        PushCase{"ClearDropsEveryQueuedRequestAndIsNotKept",
                 {{&viewB, 0x1}, {&viewC, 0x2}, {&viewD, 0x80004}},
                 false,
                 {{&viewD, 0x4}}},
        PushCase{"SupersedeOfTheRunningViewStopsItAndDropsIt", {{&viewA, 0x10}}, true, {{&viewA, 0x10}}},
        PushCase{"SupersedeWithoutViewStopsAnyRenderAndDropsEveryView",
                 {{&viewB, 0x4}, {&viewC, 0x2}, {nullptr, 0x1}},
                 true,
                 {{&viewC, 0x2}, {nullptr, 0x1}}},
        PushCase{"InterruptFirstPutsTheRenderBackBehindTheNewRequest",
                 {{&viewB, 0x1}, {&viewC, 0x40002}},
                 true,
                 {{&viewC, 0x20002}, {&viewB, 0x1}, {&viewA, 0x1}}},
        PushCase{"FlagsWithoutMethodReplaceRedisplays", {{&viewB, 0x4}, {&viewB, 0x0}}, false, {{&viewB, 0x0}}}),
    [](const ::testing::TestParamInfo<PushCase> &info) { return std::string(info.param.name); });

// ---- Stops that wait for the render instead of interrupting it ---------------------------

struct WaitCase {
    const char *name;
    RtNat32 runningFlags;
    bool hold; // stop by a hold with flag 0x1, else by a push of A
    std::vector<Expected> after;
};

class RenderQueueWaitingStops : public RenderQueueThreaded, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RenderQueueWaitingStops, TheRenderEndsUninterruptedAndIsNotRepeated) {
    const WaitCase &c = GetParam();
    startBlocked(&viewA, c.runningFlags);
    // The render ends once the main thread waits for it inside the queue.
    const RtNat32 main = RiThreadCurrentId();
    std::thread releaser([&] {
        EXPECT_TRUE(waitQueueOwnedBy(main));
        renderer.release();
    });
    if (c.hold) {
        EXPECT_EQ(RiRenderQueueHold(0x1), 0u);
        EXPECT_EQ(RiRenderQueueRelease(), 0u);
    } else {
        EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0u);
    }
    releaser.join();
    std::vector<Update> runs = drain();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].view, &viewA);
    EXPECT_FALSE(runs[0].interrupted);
    runs.erase(runs.begin());
    expectRuns(runs, c.after);
}

INSTANTIATE_TEST_SUITE_P(RenderQueue, RenderQueueWaitingStops,
                         ::testing::Values(WaitCase{"KeptRequest", 0x200001, false, {{&viewA, 0x1}}},
                                           WaitCase{"HoldThatWaits", 0x1, true, {}}),
                         [](const ::testing::TestParamInfo<WaitCase> &info) { return std::string(info.param.name); });

// ---- Holds -----------------------------------------------------------------------------

struct HoldCase {
    const char *name;
    RtNat32 holdFlags;
    bool requeued;  // A runs again after the release
    bool restarted; // and its view's pass word was cleared
};

class RenderQueueHoldFlags : public RenderQueueThreaded, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(RenderQueueHoldFlags, HoldStopsTheRunningRender) {
    const HoldCase &c = GetParam();
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0u);
    EXPECT_EQ(RiRenderQueueHold(c.holdFlags), 0u);
    // The render was interrupted before the hold answered.
    std::vector<Update> runs = renderer.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].interrupted);
    EXPECT_EQ(RiSesmanInterruptGet(), 0);
    EXPECT_EQ(RiRenderQueueRelease(), 0u);
    runs = drain();
    ASSERT_FALSE(runs.empty());
    runs.erase(runs.begin());
    std::vector<Expected> after;
    if (!(c.holdFlags & 0x2)) after.push_back({&viewB, 0x1});
    if (c.requeued) after.push_back({&viewA, 0x1});
    expectRuns(runs, after);
    EXPECT_EQ(renderer.restarts(), c.restarted ? std::vector<void *>{&viewA} : std::vector<void *>{});
}

INSTANTIATE_TEST_SUITE_P(RenderQueue, RenderQueueHoldFlags,
                         ::testing::Values(HoldCase{"Plain", 0x0, true, false}, HoldCase{"Restart", 0x8, true, true},
                                           HoldCase{"GiveUpTheRender", 0x4, false, false},
                                           HoldCase{"DropQueued", 0x2, true, false},
                                           HoldCase{"DropEverything", 0x6, false, false}),
                         [](const ::testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

TEST_F(RenderQueueThreaded, HoldsNestAndOnlyTheLastReleaseLetsTheThreadRun) {
    drain(); // the render thread exists and is idle
    EXPECT_EQ(RiRenderQueueHold(0), 0u);
    EXPECT_EQ(RiRenderQueueHold(0), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0u);
    EXPECT_EQ(RiRenderQueueRelease(), 0u);
    // Still held: the main thread owns the queue, so the request stays queued
    // (the render thread cannot take it, and the list can be read).
    EXPECT_TRUE(queue().flags.load() & RI_RQ_HELD);
    EXPECT_EQ(queue().lockOwner.load(), RiThreadCurrentId());
    ASSERT_NE(queue().list, nullptr);
    EXPECT_EQ(static_cast<RtRenderRequest *>(queue().list->datum)->view, &viewB);
    EXPECT_TRUE(renderer.runs().empty());
    EXPECT_EQ(RiRenderQueueRelease(), 0u);
    EXPECT_FALSE(queue().flags.load() & RI_RQ_HELD);
    std::vector<Update> runs = drain();
    expectRuns(runs, {{&viewB, 0x1}});
    EXPECT_FALSE(runs[0].held);
    EXPECT_EQ(RiRenderQueueRelease(), 0x20000012u);
    EXPECT_EQ(RiRenderQueueActionBody(3, nullptr), 0x20000012u);
}

TEST_F(RenderQueueThreaded, HoldAndReleaseThroughTheActions) {
    startBlocked(&viewA, 0x1);
    RtData flags{};
    flags.type = RI_TYPE_NAT32;
    flags.u.n32 = 0x4;
    EXPECT_EQ(RiRenderQueueActionBody(2, &flags), 0u);
    EXPECT_EQ(RiRenderQueueActionBody(2, nullptr), 0u);
    EXPECT_EQ(RiRenderQueueActionBody(3, nullptr), 0u);
    EXPECT_TRUE(queue().flags.load() & RI_RQ_HELD);
    EXPECT_EQ(RiRenderQueueActionBody(3, nullptr), 0u);
    // Hold flag 0x4 gave up the interrupted render.
    std::vector<Update> runs = drain();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].interrupted);
}

TEST_F(RenderQueueThreaded, AnotherThreadsPushWaitsForTheMainThreadsHold) {
    drain();
    ASSERT_EQ(RiRenderQueueHold(0), 0u);
    RtStatus pushed = 1;
    std::thread other([&] { pushed = RiRenderQueuePush(&viewB, 0x1); });
    // The main thread goes on using the queue it holds meanwhile.
    EXPECT_EQ(RiRenderQueuePush(&viewC, 0x2), 0u);
    EXPECT_EQ(RiRenderQueueRelease(), 0u);
    other.join();
    EXPECT_EQ(pushed, 0u);
    const std::vector<Update> runs = drain();
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    for (const Update &r : runs) {
        EXPECT_FALSE(r.held) << viewName(r.view) << " ran while the queue was held";
        if (r.view == &viewB) {
            EXPECT_EQ(r.thread, 2);
            EXPECT_EQ(r.flags, 0x800001u);
        } else {
            EXPECT_EQ(r.view, &viewC);
            EXPECT_EQ(r.thread, 1);
        }
    }
}

// ---- Pushes from other threads ------------------------------------------------------------

TEST_F(RenderQueueThreaded, AnotherThreadsPushRunsThereAfterTheRunningRender) {
    startBlocked(&viewA, 0x1);
    RtStatus pushed = 1;
    std::atomic<RtNat32> otherId{0};
    std::thread other([&] {
        otherId = RiThreadCurrentId();
        pushed = RiRenderQueuePush(&viewB, 0x4);
    });
    // The other thread waits inside the queue for the render to end.
    while (!otherId.load()) std::this_thread::yield();
    EXPECT_TRUE(waitQueueOwnedBy(otherId.load()));
    renderer.release();
    other.join();
    EXPECT_EQ(pushed, 0u);
    std::vector<Update> runs = renderer.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].view, &viewA);
    EXPECT_EQ(runs[1].view, &viewB);
    EXPECT_EQ(runs[1].flags, 0x800004u);
    EXPECT_EQ(runs[1].thread, 2);
    EXPECT_GT(runs[1].entered, runs[0].left);
    EXPECT_EQ(queue().list, nullptr);
}

TEST_F(RenderQueueThreaded, ThreadKindsAreTold) {
    EXPECT_EQ(RiApplicationGetThreadIDBody(), 0);
    RtInt32 other = -1;
    std::thread([&] { other = RiApplicationGetThreadIDBody(); }).join();
    EXPECT_EQ(other, 2);
    EXPECT_EQ(RiRenderQueuePush(&viewA, 0x1), 0u);
    std::vector<Update> runs = drain();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].thread, 1);
}

// ---- Cancel and the interrupt action -----------------------------------------------------

struct CancelCase {
    const char *name;
    void *view;
    std::vector<Expected> after;
};

class RenderQueueCancelling : public RenderQueueThreaded, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(RenderQueueCancelling, CancelDropsQueuedRequests) {
    const CancelCase &c = GetParam();
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x4), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewC, 0x4), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x2), 0u);
    EXPECT_EQ(RiRenderQueueCancel(c.view), 0u);
    renderer.release();
    std::vector<Update> runs = drain();
    ASSERT_FALSE(runs.empty());
    EXPECT_FALSE(runs[0].interrupted); // the running render is left alone
    runs.erase(runs.begin());
    expectRuns(runs, c.after);
}

INSTANTIATE_TEST_SUITE_P(RenderQueue, RenderQueueCancelling,
                         ::testing::Values(CancelCase{"OneView", &viewB, {{&viewC, 0x4}, {&viewB, 0x2}}},
                                           CancelCase{"EveryView", nullptr, {}}),
                         [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

TEST_F(RenderQueueThreaded, InterruptActionStopsTheRenderAndWaitsForIt) {
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0u);
    EXPECT_EQ(RiRenderQueueActionBody(4, nullptr), 0u);
    // A's render had ended when the action answered.
    std::vector<Update> runs = renderer.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].view, &viewA);
    EXPECT_TRUE(runs[0].interrupted);
    EXPECT_EQ(RiSesmanInterruptGet(), 0);
    // The interrupted render is not repeated; the queue goes on.
    runs = drain();
    ASSERT_FALSE(runs.empty());
    runs.erase(runs.begin());
    expectRuns(runs, {{&viewB, 0x1}});
}

// ---- The end of the render thread --------------------------------------------------------

TEST_F(RenderQueueThreaded, ThreadingOffStopsTheRenderDropsTheQueueAndJoins) {
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewC, 0x4), 0u);
    EXPECT_EQ(RiRenderQueueActionBody(1, nullptr), 0u);
    EXPECT_EQ(renderThreadsEnded.load(), 1);
    std::vector<Update> runs = renderer.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].interrupted);
    EXPECT_EQ(RiRenderQueueIsThreaded(), 0);
    EXPECT_EQ(queue().thread.load(), nullptr);
    EXPECT_EQ(queue().renderThread.load(), 0u);
    EXPECT_EQ(queue().pool, nullptr);
    EXPECT_EQ(RiRenderQueueActionBody(1, nullptr), 0x20000012u);
    // Threading on again: the next push starts a new render thread.
    renderer.clear();
    EXPECT_EQ(RiRenderQueueActionBody(0, nullptr), 0u);
    EXPECT_EQ(RiRenderQueuePush(&viewD, 0x1), 0u);
    runs = drain();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].thread, 1);
}

TEST_F(RenderQueueThreaded, ThreadingOffEndsAHold) {
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueueHold(0), 0u);
    EXPECT_EQ(RiRenderQueueHold(0), 0u);
    // The render thread is waited for although the main thread held its queue.
    EXPECT_EQ(RiRenderQueueActionBody(1, nullptr), 0u);
    EXPECT_EQ(renderThreadsEnded.load(), 1);
    EXPECT_FALSE(queue().flags.load() & (RI_RQ_HELD | RI_RQ_LOCKED));
    EXPECT_EQ(RiRenderQueueRelease(), 0u); // nothing is held any more
}

TEST_F(RenderQueueThreaded, TerminateStopsTheRenderAndJoinsTheThread) {
    startBlocked(&viewA, 0x1);
    EXPECT_EQ(RiRenderQueuePush(&viewB, 0x1), 0u);
    EXPECT_EQ(terminateModule(), 0u);
    EXPECT_EQ(renderThreadsEnded.load(), 1);
    std::vector<Update> runs = renderer.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].view, &viewA);
    EXPECT_TRUE(runs[0].interrupted);
}

TEST_F(RenderQueueThreaded, ReleaseWithoutHoldIsRefused) {
    drain();
    EXPECT_EQ(RiRenderQueueRelease(), 0x20000012u);
}

} // namespace
