// Dispatches of the multithreading module with worker threads: region and
// list jobs shared out to workers (each job exactly once, the same picture
// as without workers), scan lines and text relayed to the main thread's
// driver, interrupts, failing workers and failing allocations on workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risysref.h"
#include "quarn/risysthread.h"
#include "rimemman/memint.h"

namespace {

constexpr RtNat32 MTD_WIDTH = 8;
constexpr RtNat32 MTD_HEIGHT = 64;

// A driver of the main thread: it keeps the rows and texts it is given and
// notes any operation that reaches it on another thread.
struct MtdDriverLog {
    std::vector<std::vector<RtNat8>> rows;
    std::vector<std::string> texts;
    std::atomic<int> offMain{0};
    std::atomic<int> checks{0};
    std::atomic<int> displayEnds{0};
    std::atomic<int> interruptAfter{-1}; // checks answered 0 before 0x40; -1 never
    std::chrono::steady_clock::time_point interruptedAt;
};
MtdDriverLog *mtdLog;

void mtdNoteThread() {
    if (RiThreadSelf() != RiThreadMain()) mtdLog->offMain++;
}
RtStatus mtdImageBegin(RtInt32, RtInt32, RtInt32, RtInt32) { return 0; }
RtStatus mtdNothing() { return 0; }
RtStatus mtdDisplayEnd() {
    if (mtdLog) mtdLog->displayEnds++;
    return 0;
}
RtStatus mtdScan(RtInt32 y, const RtNat8 *row) {
    mtdNoteThread();
    if (y >= 0 && (RtNat32)y < MTD_HEIGHT && row) mtdLog->rows[y].assign(row, row + 3 * MTD_WIDTH);
    return 0;
}
RtStatus mtdText(const char *text) {
    mtdNoteThread();
    mtdLog->texts.push_back(text ? text : "");
    return 0;
}
RtStatus mtdCheck() {
    mtdNoteThread();
    int n = ++mtdLog->checks;
    int after = mtdLog->interruptAfter;
    if (after >= 0 && n > after) {
        if (n == after + 1) mtdLog->interruptedAt = std::chrono::steady_clock::now();
        return RI_DRIVER_STOP;
    }
    return 0;
}
RtStatus mtdFunctions(RtInt32 set, RtNat32 code, RtFunc *f) {
    if (set) return RI_ERR_BAD_ARG;
    switch (code) {
    case RI_DRIVER_DISPLAY_END: *f = (RtFunc)mtdDisplayEnd; break;
    case RI_DRIVER_DISPLAY_BEGIN:
    case RI_DRIVER_IMAGE_END: *f = (RtFunc)mtdNothing; break;
    case RI_DRIVER_IMAGE_BEGIN: *f = (RtFunc)mtdImageBegin; break;
    case RI_DRIVER_SCAN_RGB_NAT8: *f = (RtFunc)mtdScan; break;
    case RI_DRIVER_TEXT_OUTPUT: *f = (RtFunc)mtdText; break;
    case RI_DRIVER_CHECK_INTERRUPT: *f = (RtFunc)mtdCheck; break;
    default: *f = nullptr; break;
    }
    return 0;
}
RtStatus mtdDriverQuery(RtNat32 q, RtData *a) {
    memset(a, 0, sizeof *a);
    if (q == RI_QUERY_CALLBACK) a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)mtdFunctions;
    if (q == RI_QUERY_NAME) a->type = RI_TYPE_STRING, a->u.str = (char *)"mtdtest";
    return 0;
}

// What the worker entry and the job functions are told to do.
struct MtdWork {
    std::atomic<int> rowCount[MTD_HEIGHT] = {};
    std::atomic<int> listCount[32] = {};
    std::atomic<int> jobsOffMain{0};
    std::atomic<int> ownContext{0}; // jobs that found their own module record
    void *registered = nullptr;     // the module record of the main thread
    std::atomic<int> initialised{0};
    RtStatus initFails = 0;             // the first initialise answers this
    RtInt32 failRow = -1;               // the job over this row answers jobFails
    RtStatus jobFails = 0;
    bool pollUntilStopped = false;      // jobs poll the interrupt check until it says stop
    bool allocate = false;              // jobs allocate and free a block
    bool extras = false;                // jobs use run-once records, images and long texts
    bool anotherPass = false;           // first-pass jobs ask for another pass over every job
    RtMultiThreadOnce *once = nullptr;
    std::atomic<int> ranOnce{0};
    std::atomic<int> ranPerThread{0};
    std::atomic<int> imagesRead{0};     // image reads that came back (with no image)
};
MtdWork *mtdWork;

RtStatus mtdInit(void *) {
    if (mtdWork->initFails && mtdWork->initialised++ == 0) return mtdWork->initFails;
    return 0;
}
RtStatus mtdClose(void *) { return 0; }

RtStatus mtdCountOnce(void *) {
    mtdWork->ranOnce++;
    return 0;
}
RtStatus mtdCountPerThread(void *) {
    mtdWork->ranPerThread++;
    return 0;
}

// Run-once records, an image read through the main thread, and a text too
// long to relay.
void mtdExtras() {
    RiMultiThreadRunOnce(mtdWork->once, mtdCountOnce, nullptr);
    RiMultiThreadRunOncePerThread(mtdCountPerThread, nullptr);
    if (RiMultiThreadImageRead("no-such-image.bmp") == nullptr) mtdWork->imagesRead++;
    RiDriverTextOutput(nullptr, std::string(300, 'x').c_str());
}

RtStatus mtdRegionJob(RtInt32 kind, void *job, void *) {
    if (kind != RI_MT_MSG_JOB || !job) return RI_ERR_BAD_ARG;
    RtMultiThreadRegion r;
    memcpy(&r, job, sizeof r);
    if (RiThreadSelf() != RiThreadMain()) mtdWork->jobsOffMain++;
    if (RiContext(RI_MODULE_MULTIT) != mtdWork->registered) mtdWork->ownContext++;
    if (mtdWork->extras) mtdExtras();
    if (mtdWork->anotherPass) {
        if (mtdWork->rowCount[r.y0] == 0)
            RiMultiThreadRequestJobAndPass();
        else
            RiMultiThreadRequestJob();
    }
    for (RtNat32 y = r.y0; y <= r.y1 && y < MTD_HEIGHT; y++) {
        if ((RtInt32)y == mtdWork->failRow) return mtdWork->jobFails;
        if (mtdWork->allocate) {
            void *block = RiAllocate(64);
            if (!block) return RI_ERR_NO_MEMORY;
            RiDeallocate(block);
        }
        mtdWork->rowCount[y]++;
        RtNat8 row[3 * MTD_WIDTH];
        for (RtNat32 x = 0; x < 3 * MTD_WIDTH; x++) row[x] = (RtNat8)(y * 3 + x);
        RtStatus st = RiDriverScanRGBNat8(nullptr, (RtInt32)y, row);
        if (RI_STATUS_FAILED(st)) return st;
        if (y % 16 == 0) {
            std::string text = "row " + std::to_string(y);
            RiDriverTextOutput(nullptr, text.c_str());
        }
    }
    if (mtdWork->pollUntilStopped) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (RiDriverCheckInterrupt(nullptr) & RI_DRIVER_STOP) return RI_DRIVER_STOP;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return 0;
}

RtStatus mtdListJob(RtInt32, void *job, void *) {
    void *element = nullptr;
    if (job) memcpy(&element, job, sizeof element);
    intptr_t i = (intptr_t)element;
    if (i >= 0 && i < 32) mtdWork->listCount[i]++;
    return 0;
}

RtMultiThreadJobFunc mtdJob = mtdRegionJob;

void mtdEntry(void *) {
    RtStatus st = RiMultiThreadWorkerBegin(mtdInit, nullptr);
    if (!RI_STATUS_FAILED(st)) st |= RiMultiThreadWorkerRun(mtdJob, nullptr);
    RiMultiThreadWorkerEnd(mtdClose, nullptr, st);
}

// Results reach the main thread: relayed scan lines are drawn there.
RtStatus mtdResult(RtInt32 kind, void *payload, void *) {
    if (kind >= 0 && payload) return RiDriverScanRGBNat8(nullptr, kind, (const RtNat8 *)payload);
    return 0;
}

class MtDispatchTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        log.rows.assign(MTD_HEIGHT, {});
        mtdLog = &log;
        mtdWork = &work;
        mtdJob = mtdRegionJob;
        // As the kernel start does: creating a driver leaves the current one alone.
        setControl(RI_CONTROL_DRIVER_MODE, RI_TYPE_BITFIELD, 1);
        driver = RiDriverCreate(mtdDriverQuery);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(RiDriverSet(driver), 0u);
        setControl(RI_CONTROL_MT_RELAY, RI_TYPE_BOOLEAN, 0);
        work.registered = RiContext(RI_MODULE_MULTIT);
    }
    void TearDown() override {
        RiSysMemorySetSystemAllocator(nullptr, nullptr);
        KernelTest::TearDown();
    }
    static void setControl(RtControlId id, RtType type, RtInt32 value) {
        RtData v{};
        v.type = type;
        v.u.i32 = value;
        ASSERT_EQ(RiControlSet(id, &v), 0u);
    }
    static void askWorkers(RtInt32 n) { setControl(RI_CONTROL_MT_THREADS, RI_TYPE_INT32, n); }

    // A renderer's calling order over the source; answers the statuses.
    static RtStatus run(RtMultiThreadJobSource *source, RtStatus *started = nullptr) {
        RtStatus st = RiMultiThreadBegin(source);
        if (st == 0 && RiMultiThreadIsActive()) {
            st |= RiMultiThreadScanLineSetup(3, MTD_WIDTH, MTD_HEIGHT);
            RtStatus s = RiMultiThreadWorkersStart(mtdEntry);
            if (started) *started = s;
            st |= s;
            if (st == 0) st |= RiMultiThreadDispatch(mtdResult, nullptr);
            st |= RiMultiThreadWorkersStop();
        } else if (st == 0) {
            st |= RiMultiThreadWorkersStart(mtdEntry);
            st |= RiMultiThreadDispatch(mtdResult, nullptr);
            st |= RiMultiThreadWorkersStop();
        }
        st |= RiMultiThreadEnd();
        RiMultiThreadJobSourceDestroy(source);
        return st;
    }

    MtdDriverLog log;
    MtdWork work;
    RtDriver *driver = nullptr;
};

TEST_F(MtDispatchTest, RegionRowsRunOnceAndDrawTheSamePictureAsWithoutWorkers) {
    std::vector<std::vector<RtNat8>> serial;
    // With 3 workers the region's jobs do not fill its bands evenly.
    for (RtInt32 workers : {-1, 1, 3, 4}) {
        SCOPED_TRACE(workers);
        askWorkers(workers);
        log.rows.assign(MTD_HEIGHT, {});
        log.texts.clear();
        for (auto &c : work.rowCount) c = 0;
        work.jobsOffMain = 0;
        work.ownContext = 0;
        EXPECT_EQ(run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1)), 0u);
        for (RtNat32 y = 0; y < MTD_HEIGHT; y++) EXPECT_EQ(work.rowCount[y], 1) << "row " << y;
        EXPECT_EQ(log.offMain, 0);
        EXPECT_EQ(log.texts.size(), MTD_HEIGHT / 16);
        if (workers < 1) {
            serial = log.rows;
            EXPECT_EQ(work.jobsOffMain, 0);
        } else {
            EXPECT_EQ(log.rows, serial);
            // Jobs ran on the workers, each finding its own module record.
            EXPECT_GT(work.jobsOffMain, 0);
            EXPECT_EQ(work.ownContext, work.jobsOffMain);
        }
        EXPECT_EQ(RiMultiThreadIsActive(), 0);
    }
}

// While the driver mode lets the first driver made become current, making
// the relay at the first dispatch with workers leaves the render's driver
// current and its display open, so the relayed rows still reach it.
TEST_F(MtDispatchTest, TheRelayDriverNeverTakesTheCurrentDriversPlace) {
    setControl(RI_CONTROL_DRIVER_MODE, RI_TYPE_BITFIELD, 0);
    askWorkers(2);
    log.displayEnds = 0;
    EXPECT_EQ(run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1)), 0u);
    EXPECT_EQ(RiDriverGet(), driver);
    EXPECT_EQ(driver->open, 1u);
    EXPECT_EQ(log.displayEnds, 0); // its display (an image it holds) was never ended
    for (RtNat32 y = 0; y < MTD_HEIGHT; y++) EXPECT_FALSE(log.rows[y].empty()) << "row " << y;
    RtData mode{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_DRIVER_MODE, &mode), 0u);
    EXPECT_EQ(mode.u.n32, 0u);
}

TEST_F(MtDispatchTest, WorkersShareRunOnceRecordsAndAskTheMainThreadForImages) {
    askWorkers(4);
    work.extras = true;
    work.once = RiMultiThreadOnceCreate();
    ASSERT_NE(work.once, nullptr);
    EXPECT_EQ(run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1)), 0u);
    EXPECT_EQ(work.ranOnce, 1);
    EXPECT_GE(work.ranPerThread, 1);
    EXPECT_LE(work.ranPerThread, 4);
    EXPECT_EQ(work.imagesRead, work.jobsOffMain);
    // Texts longer than a message carries are dropped on a worker.
    for (const std::string &t : log.texts) EXPECT_LT(t.size(), 255u);
    EXPECT_EQ(log.offMain, 0);
    EXPECT_EQ(RiMultiThreadOnceDestroy(work.once), 0u);
}

// An output setting with no pixel layout refuses the relayed image at once;
// the workers still stop.
TEST_F(MtDispatchTest, RelayWithoutAPixelLayoutIsRefused) {
    askWorkers(2);
    setControl(RI_CONTROL_MT_RELAY, RI_TYPE_BOOLEAN, 1);
    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1);
    ASSERT_EQ(RiMultiThreadBegin(source), 0u);
    ASSERT_EQ(RiMultiThreadIsActive(), 1);
    EXPECT_EQ(RiMultiThreadScanLineSetup(3, MTD_WIDTH, MTD_HEIGHT), 0u);
    EXPECT_EQ(RiMultiThreadWorkersStart(mtdEntry), 0u);
    EXPECT_EQ(RiMultiThreadWorkersStarted(), 1);
    EXPECT_EQ(RiMultiThreadDispatch(mtdResult, nullptr), 0x20000012u);
    EXPECT_EQ(RiMultiThreadWorkersStop(), 0u);
    EXPECT_EQ(RiMultiThreadWorkersStarted(), 0);
    EXPECT_EQ(RiMultiThreadEnd(), 0u);
    RiMultiThreadJobSourceDestroy(source);
}

TEST_F(MtDispatchTest, AJobThatAsksForAnotherPassRunsEveryRowTwice) {
    askWorkers(3);
    work.anotherPass = true;
    EXPECT_EQ(run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1)), 0u);
    for (RtNat32 y = 0; y < MTD_HEIGHT; y++) EXPECT_EQ(work.rowCount[y], 2) << "row " << y;
}

TEST_F(MtDispatchTest, ListElementsRunOnceOnWorkers) {
    askWorkers(4);
    mtdJob = mtdListJob;
    std::vector<RtGenericReference> nodes(20);
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].datum = (void *)(intptr_t)i;
        nodes[i].next = &nodes[(i + 1) % nodes.size()];
    }
    EXPECT_EQ(run(RiMultiThreadListJobsCreate(&nodes.back())), 0u);
    for (size_t i = 0; i < nodes.size(); i++) EXPECT_EQ(work.listCount[i], 1) << "element " << i;
}

TEST_F(MtDispatchTest, InterruptStopsEveryWorker) {
    askWorkers(4);
    setControl(RI_CONTROL_MT_POLL, RI_TYPE_NAT32, 2);
    work.pollUntilStopped = true;
    log.interruptAfter = 3;
    EXPECT_NE(run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1)) & RI_INTERRUPTED, 0u);
    const auto stoppedAt = std::chrono::steady_clock::now();
    // A sanity bound only: the workers see the interrupt at their next poll.
    EXPECT_LT(stoppedAt - log.interruptedAt, std::chrono::seconds(1));
    RtData status{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &status), 0u);
    EXPECT_NE(*(RtNat32 *)status.u.ptr & RI_INTERRUPTED, 0u);
    EXPECT_EQ(log.offMain, 0);
    // Not every row was reached.
    int rows = 0;
    for (auto &c : work.rowCount) rows += c;
    EXPECT_LT(rows, (int)MTD_HEIGHT);
}

TEST_F(MtDispatchTest, AFailingWorkerStopsTheDispatch) {
    struct Case {
        RtStatus initFails;
        RtInt32 failRow;
        RtStatus jobFails;
    };
    const Case cases[] = {
        {0x20000012u, -1, 0},
        {0, 40, 0x20000006u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failRow);
        askWorkers(4);
        work.initialised = 0;
        work.initFails = c.initFails;
        work.failRow = c.failRow;
        work.jobFails = c.jobFails;
        RtStatus failure = c.initFails ? c.initFails : c.jobFails;
        RtStatus started = 0;
        RtStatus st = run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1), &started);
        EXPECT_EQ(st & failure, failure);
        if (c.initFails) EXPECT_EQ(started & failure, failure);
        EXPECT_EQ(work.rowCount[40], 0);
    }
}

// One allocation on a worker fails: whatever it was, the dispatch ends and
// nothing it made is left behind (the leak check runs at exit).
std::atomic<int> mtdAllocationsLeft{-1};
void *mtdFailOnce(size_t size) {
    if (RiThreadSelf() != RiThreadMain() && mtdAllocationsLeft.fetch_sub(1) == 0) return nullptr;
    return malloc(size);
}
void *mtdReallocate(void *block, size_t size) { return realloc(block, size); }

TEST_F(MtDispatchTest, AFailedAllocationOnAWorkerEndsTheDispatch) {
    work.allocate = true;
    for (int n : {0, 1, 2, 3, 5, 8, 13, 21, 40}) {
        SCOPED_TRACE(n);
        askWorkers(4);
        for (auto &c : work.rowCount) c = 0;
        mtdAllocationsLeft = n;
        RiSysMemorySetSystemAllocator(mtdFailOnce, mtdReallocate);
        RtStatus st = run(RiMultiThreadRegionJobsCreate(0, MTD_WIDTH - 1, 0, MTD_HEIGHT - 1));
        RiSysMemorySetSystemAllocator(nullptr, nullptr);
        if (st == 0) {
            for (RtNat32 y = 0; y < MTD_HEIGHT; y++) EXPECT_EQ(work.rowCount[y], 1) << "row " << y;
        }
        EXPECT_EQ(RiMultiThreadIsActive(), 0);
        EXPECT_EQ(log.offMain, 0);
    }
}

} // namespace
