// The thread layer and the multithreading module under ThreadSanitizer, over
// the stand-ins of mt_standins.cpp: dispatches with four workers (every job
// once, text and results on the main thread, an interrupt, a failing job),
// run-once records on workers, and a bounded queue between two threads.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "mt_standins.h"
#include "quarn/ridriver.h"
#include "quarn/rimultit.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/sysint.h"

namespace {

constexpr RtNat32 MTS_ROWS = 48;

class MtsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mtsDriver.texts.clear();
        mtsDriver.offMain = 0;
        mtsDriver.checks = 0;
        mtsDriver.interruptAfter = -1;
        *mtsStatus() = 0;
        ASSERT_EQ(RiSysThreadsStart(), 0u);
        ASSERT_EQ(RiSysContextsStart(), 0u);
        RtData a{};
        RiEntryMultiThread(RI_QUERY_START, &a);
        ASSERT_EQ(a.type, (RtType)RI_TYPE_FUNC);
        ASSERT_EQ(reinterpret_cast<RtProcVoid>(a.u.func)(), 0u);
        RtData n{};
        n.type = RI_TYPE_INT32;
        n.u.i32 = 4;
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &n), 0u);
    }
    void TearDown() override {
        RtData a{};
        RiEntryMultiThread(RI_QUERY_TERMINATE, &a);
        reinterpret_cast<RtProcVoid>(a.u.func)();
        RiSysContextsEnd();
        RiSysThreadsEnd();
    }
};

// The driver module's view of the module's relay functions.
RtFunc mtsRelay(RtControlId id) {
    RtData answer{};
    RiEntryMultiThread(RI_QUERY_CALLBACK, &answer);
    RtFunc f = nullptr;
    reinterpret_cast<RtProcCallBack>(answer.u.func)(0, id, &f);
    return f;
}

struct MtsWork {
    std::atomic<int> rows[MTS_ROWS] = {};
    RtNat8 picture[MTS_ROWS] = {}; // written by the result function (main thread)
    std::atomic<int> resultsOffMain{0};
    std::atomic<int> ranOnce{0};
    std::atomic<int> ranPerThread{0};
    RtMultiThreadOnce *once = nullptr;
    bool poll = false;
    RtInt32 failRow = -1;
};
MtsWork *mtsWork;

RtStatus mtsCountOnce(void *) {
    mtsWork->ranOnce++;
    return 0;
}
RtStatus mtsCountPerThread(void *) {
    mtsWork->ranPerThread++;
    return 0;
}

RtStatus mtsJob(RtInt32, void *job, void *) {
    RtMultiThreadRegion r;
    memcpy(&r, job, sizeof r);
    RiMultiThreadRunOnce(mtsWork->once, mtsCountOnce, nullptr);
    RiMultiThreadRunOncePerThread(mtsCountPerThread, nullptr);
    auto text = (RtStatus(*)(const char *))mtsRelay(RI_DRIVER_TEXT_OUTPUT);
    auto check = (RtStatus(*)())mtsRelay(RI_DRIVER_CHECK_INTERRUPT);
    for (RtNat32 y = r.y0; y <= r.y1; y++) {
        if ((RtInt32)y == mtsWork->failRow) return RI_ERR_BAD_ARG;
        mtsWork->rows[y]++;
        RtNat8 value = (RtNat8)(y * 5);
        RiMultiThreadSendToMain((RtInt32)y, &value, 1);
        if (y % 8 == 0) text("a row of eight");
    }
    if (mtsWork->poll) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (check() & RI_INTERRUPTED) return RI_INTERRUPTED;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return 0;
}

RtStatus mtsResult(RtInt32 kind, void *payload, void *) {
    if (RiThreadSelf() != RiThreadMain()) mtsWork->resultsOffMain++;
    if (kind >= 0 && (RtNat32)kind < MTS_ROWS && payload) mtsWork->picture[kind] = *(RtNat8 *)payload;
    return 0;
}

void mtsEntry(void *) {
    RtStatus st = RiMultiThreadWorkerBegin(nullptr, nullptr);
    if (!RI_STATUS_FAILED(st)) st |= RiMultiThreadWorkerRun(mtsJob, nullptr);
    RiMultiThreadWorkerEnd(nullptr, nullptr, st);
}

RtStatus mtsRun() {
    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 9, 0, MTS_ROWS - 1);
    RtStatus st = RiMultiThreadBegin(source);
    EXPECT_EQ(RiMultiThreadIsActive(), 1);
    st |= RiMultiThreadWorkersStart(mtsEntry);
    if (st == 0) st |= RiMultiThreadDispatch(mtsResult, nullptr);
    st |= RiMultiThreadWorkersStop();
    st |= RiMultiThreadEnd();
    RiMultiThreadJobSourceDestroy(source);
    return st;
}

TEST_F(MtsTest, DispatchRunsEveryRowOnceAndRelaysToTheMainThread) {
    MtsWork work;
    mtsWork = &work;
    work.once = RiMultiThreadOnceCreate();
    EXPECT_EQ(mtsRun(), 0u);
    for (RtNat32 y = 0; y < MTS_ROWS; y++) {
        EXPECT_EQ(work.rows[y], 1) << y;
        EXPECT_EQ(work.picture[y], (RtNat8)(y * 5)) << y;
    }
    EXPECT_EQ(mtsDriver.texts.size(), MTS_ROWS / 8);
    EXPECT_EQ(mtsDriver.offMain, 0);
    EXPECT_EQ(work.resultsOffMain, 0);
    EXPECT_EQ(work.ranOnce, 1);
    EXPECT_GE(work.ranPerThread, 1);
    EXPECT_LE(work.ranPerThread, 4);
    RiMultiThreadOnceDestroy(work.once);
}

TEST_F(MtsTest, InterruptAndFailureStopTheWorkers) {
    MtsWork interrupted;
    mtsWork = &interrupted;
    interrupted.poll = true;
    mtsDriver.interruptAfter = 2;
    EXPECT_NE(mtsRun() & RI_INTERRUPTED, 0u);
    EXPECT_NE(*mtsStatus() & RI_INTERRUPTED, 0u);

    // The failing run is not interrupted: the driver stops answering "stop",
    // so the dispatch goes on until the failed job ends it.
    *mtsStatus() = 0;
    mtsDriver.interruptAfter = -1;
    mtsDriver.checks = 0;
    MtsWork failing;
    mtsWork = &failing;
    failing.failRow = 20;
    EXPECT_NE(mtsRun() & RI_ERR_BAD_ARG, 0u);
    EXPECT_EQ(failing.rows[20], 0);
    EXPECT_EQ(mtsDriver.offMain, 0);
}

// A producer thread puts more items than the queue holds; the consumer (the
// main thread) gets them all, in order.
struct MtsQueueRun {
    RtMultiThreadQueue *queue;
};
void mtsProduce(void *datum) {
    auto *run = static_cast<MtsQueueRun *>(datum);
    for (intptr_t i = 1; i <= 200; i++) RiMultiThreadQueuePut((void *)i, run->queue);
}

TEST_F(MtsTest, BoundedQueueWaitsForTheOtherSide) {
    MtsQueueRun run{RiMultiThreadQueueCreate(2)};
    ASSERT_NE(run.queue, nullptr);
    RtThread *producer = RiThreadCreate(nullptr, &run, mtsProduce);
    ASSERT_NE(producer, nullptr);
    for (intptr_t i = 1; i <= 200; i++) {
        void *item = nullptr;
        ASSERT_EQ(RiMultiThreadQueueGet(&item, run.queue), 0u);
        ASSERT_EQ((intptr_t)item, i);
    }
    EXPECT_EQ(RiThreadJoin(producer, nullptr), 0u);
    EXPECT_EQ(RiMultiThreadQueueGetCount(run.queue), 0u);
    RiMultiThreadQueueDestroy(run.queue);
}

// Team runs back to back with four workers and then two: every part once a
// run, a plain counter under a thread lock and each part's own slot written
// by its helper and read by the caller after the run.
struct MtsTeam {
    RtThreadLock *lock;
    long counted = 0; // under lock
    long slot[4] = {};
};

TEST_F(MtsTest, TeamRunsBackToBack) {
    MtsTeam team;
    team.lock = RiThreadLockCreate();
    ASSERT_NE(team.lock, nullptr);
    long runs = 0;
    for (RtInt32 workers : {4, 2}) {
        RtData n{};
        n.type = RI_TYPE_INT32;
        n.u.i32 = workers;
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &n), 0u);
        for (int r = 0; r < 300; ++r, ++runs) {
            RiSysThreadTeamRun(workers, [](void *d, RtInt32 k) {
                auto *t = static_cast<MtsTeam *>(d);
                t->slot[k]++;
                RiThreadDebugLock(t->lock);
                t->counted++;
                RiThreadDebugUnlock(t->lock);
            }, &team);
            // Read between runs without the lock.
            EXPECT_EQ(team.slot[0], runs + 1);
        }
    }
    EXPECT_EQ(team.counted, 300 * 4 + 300 * 2);
    EXPECT_EQ(team.slot[0], 600);
    EXPECT_EQ(team.slot[1], 600);
    EXPECT_EQ(team.slot[3], 300);
    RiThreadLockDestroy(team.lock);
}

// A team run: every part once, part 0 on the caller and the others each on
// a helper of its own (all under way at once: each waits for the others),
// threads counted as existing only while it runs; a run from a part, or
// without workers, runs its parts one after another on its caller. The
// team follows the number of workers asked for.
struct MtsTeamRun {
    RtInt32 parts;
    std::atomic<int> arrived{0};
    RtThreadId self[8] = {};
    int exist[8] = {};
    int order[8] = {};
    std::atomic<int> next{0};
    bool wait = true;
    RtInt32 nested = 0; // parts of a run each part starts
    RtThreadId nestedSelf[8][4] = {};
};

void mtsTeamPart(void *datum, RtInt32 index) {
    auto *t = static_cast<MtsTeamRun *>(datum);
    t->self[index] = RiThreadSelf();
    t->exist[index] = RiSysThreadsExist();
    t->order[index] = t->next++;
    t->arrived++;
    if (t->wait)
        while (t->arrived.load() < t->parts) {
        }
    if (t->nested > 0) {
        struct Inner {
            RtThreadId *self;
        } inner{t->nestedSelf[index]};
        RiSysThreadTeamRun(t->nested, [](void *d, RtInt32 k) { static_cast<Inner *>(d)->self[k] = RiThreadSelf(); }, &inner);
    }
}

TEST_F(MtsTest, TeamRunSharesPartsAmongHelpers) {
    const struct {
        RtInt32 workers, parts;
        bool onHelpers;
    } cases[] = {{0, 3, false}, {4, 4, true}, {4, 2, true}, {2, 2, true}, {8, 8, true}, {3, 5, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.parts << " parts");
        RtData asked{};
        asked.type = RI_TYPE_INT32;
        asked.u.i32 = c.workers;
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &asked), 0u);
        for (int repeat = 0; repeat < 20; ++repeat) {
            MtsTeamRun t;
            t.parts = c.parts;
            // Parts beyond the helpers run on the caller after its own.
            t.wait = c.onHelpers && c.parts <= c.workers;
            t.nested = repeat == 0 ? 3 : 0;
            RiSysThreadTeamRun(c.parts, mtsTeamPart, &t);
            ASSERT_EQ(t.arrived.load(), c.parts);
            EXPECT_EQ(t.self[0], 0);
            for (RtInt32 k = 1; k < c.parts; ++k) {
                const bool helper = c.onHelpers && k < c.workers;
                // A helper's part not begun once the caller's own are done
                // is run by the caller; parts that wait for each other all
                // run on helpers.
                if (t.wait || !helper) {
                    EXPECT_EQ(t.self[k] != 0, helper) << k;
                }
                EXPECT_EQ(t.exist[k] != 0, c.onHelpers) << k;
                if (!c.onHelpers) {
                    EXPECT_EQ(t.order[k], k);
                }
                for (RtInt32 j = 1; j < k && helper; ++j) {
                    if (t.self[j] != 0 || t.self[k] != 0) {
                        EXPECT_NE(t.self[j], t.self[k]);
                    }
                }
            }
            for (RtInt32 k = 0; k < c.parts && t.nested; ++k) {
                for (RtInt32 j = 0; j < t.nested; ++j) {
                    EXPECT_EQ(t.nestedSelf[k][j], t.self[k]) << k << " " << j;
                }
            }
            EXPECT_EQ(RiSysThreadsExist(), 0);
        }
    }
}

// Runs whose parts end at once: the caller takes the parts of helpers that
// have not woken yet, and each part still runs once, in its own run (a
// helper waking late leaves a run that is over alone).
TEST_F(MtsTest, TeamRunPartsRunOnceWhenTheCallerTakesThem) {
    RtData asked{};
    asked.type = RI_TYPE_INT32;
    asked.u.i32 = 4;
    ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &asked), 0u);
    struct Run {
        std::atomic<int> ran[4];
        std::atomic<int> total{0};
    };
    std::atomic<int> all{0};
    for (int repeat = 0; repeat < 500; ++repeat) {
        auto run = std::make_unique<Run>();
        for (auto &r : run->ran) r.store(0);
        RiSysThreadTeamRun(4, [](void *d, RtInt32 k) {
            auto *r = static_cast<Run *>(d);
            r->ran[k]++;
            r->total++;
        }, run.get());
        for (RtInt32 k = 0; k < 4; ++k) ASSERT_EQ(run->ran[k].load(), 1) << k;
        all += run->total.load();
    }
    EXPECT_EQ(all.load(), 4 * 500);
    EXPECT_EQ(RiSysThreadsExist(), 0);
}

} // namespace
