// The multithreading module through the kernel: installation and query
// answers, controls, execute, the callback interface fetched by id, the
// serial dispatch (the worker entry runs once on the caller), the job splits
// of region and list sources, run-once records, stacks, queues and channels,
// and the relay functions answered for driver operation ids.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risysprogress.h"
#include "quarn/risysref.h"
#include "quarn/risysthread.h"

// Comparison and printing of region jobs (found by argument lookup in the
// global namespace, where the type lives).
static bool operator==(const RtMultiThreadRegion &a, const RtMultiThreadRegion &b) {
    // All four bounds take part, so a job that keeps its rows but has its columns changed compares
    // unequal.
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
}
// Prints the bounds in the order x0, x1, y0, y1, the same order in which the tests pass them to
// the region create functions, so a failure trace can be read as a call.
static std::ostream &operator<<(std::ostream &os, const RtMultiThreadRegion &r) {
    return os << "{" << r.x0 << "," << r.x1 << "," << r.y0 << "," << r.y1 << "}";
}

namespace {

// Fixture with the module installed and the system started. Worker threads are not asked for, so
// the tests built on it see the serial behaviour.
class MultiThreadTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function. Without this
        // question the module would be installed into a kernel that did not come up.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        // Several tests compare the whole list of reported numbers, so what installation and start
        // may have reported is dropped before the test body runs.
        capturedDiagnostics().clear();
    }
    // Asks for a function by id and casts it to the signature the caller names. The cast is
    // unchecked, so F must match the real function exactly. The expectation is not fatal because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    template <class F> static F fetch(RtControlId id) {
        RtFunc f = RiCallBackGet(id);
        EXPECT_NE(f, nullptr) << std::hex << id;
        return reinterpret_cast<F>(f);
    }
    // The module's callback handler, as the driver module would ask it.
    static RtFunc relay(RtControlId id) {
        RtData answer;
        RiEntryMultiThread(RI_QUERY_CALLBACK, &answer);
        EXPECT_EQ(answer.type, (RtType)RI_TYPE_FUNC);
        // Starts as null because the handler's status is ignored: an id it does not answer shows
        // up as a null function, which the relay test relies on.
        RtFunc f = nullptr;
        reinterpret_cast<RtProcCallBack>(answer.u.func)(0, id, &f);
        return f;
    }
};

using Region = RtMultiThreadRegion;

// Takes every job of a region source (at most 8, so a looping source fails).
std::vector<Region> regionJobs(RtMultiThreadJobSource *source) {
    std::vector<Region> jobs;
    for (int i = 0; i < 8; i++) {
        void *job = nullptr;
        RtNat32 count = 0;
        RtStatus status = RiMultiThreadJobSourceNext(&job, &count, source);
        // Status 2 is the normal end of a source and must come with a cleared job pointer. Another
        // nonzero status also ends the loop, but is recorded as a failure.
        if (status != 0) {
            EXPECT_EQ(status, 2u);
            EXPECT_EQ(job, nullptr);
            break;
        }
        // The count is the size of the job in bytes, not a number of jobs.
        EXPECT_EQ(count, sizeof(Region));
        Region r;
        // The job is copied out instead of being kept by pointer, so the collected list does not
        // depend on what the source does with its storage on the next call.
        memcpy(&r, job, sizeof r);
        jobs.push_back(r);
    }
    return jobs;
}

// ---- The module and its query answers --------------------------------------------------

TEST_F(MultiThreadTest, QueryAnswers) {
    struct Case {
        RtNat32 query;
        RtType type;
        RtNat32 value;
    };
    // Module id 82 is 0x52, the upper part of the ids used in this file: 0x520400 shifted right by
    // 16 bits gives 0x52. Query 99 stands for one the module does not know, which must answer the
    // null type.
    const Case cases[] = {
        {RI_QUERY_INTERFACE_VERSION, RI_TYPE_INT32, 8},
        {RI_QUERY_MODULE_ID, RI_TYPE_NAT32, 82},
        {RI_QUERY_VERSION, RI_TYPE_NAT32, 0x07041319u},
        {RI_QUERY_BUILD_TIME, RI_TYPE_NAT32, 0x4017D7D7u},
        {RI_QUERY_MARKED_BUILD, RI_TYPE_BOOLEAN, 0},
        {RI_QUERY_UPDATE, RI_TYPE_NULL, 0},
        {RI_QUERY_PURGE, RI_TYPE_NULL, 0},
        {RI_QUERY_PRE_TERMINATE, RI_TYPE_NULL, 0},
        {99, RI_TYPE_NULL, 0},
    };
    for (const Case &c : cases) {
        RtData answer;
        RiEntryMultiThread(c.query, &answer);
        EXPECT_EQ(answer.type, c.type) << "query " << c.query;
        // A null answer has no value to compare. The others are read through the 32-bit member
        // whatever their type, since the members of the union share storage.
        if (c.type != RI_TYPE_NULL) {
            EXPECT_EQ(answer.u.n32, c.value) << "query " << c.query;
        }
    }
    // For these queries only the type of the answer is checked; which function comes back is left
    // to the tests that call it.
    for (RtNat32 q : {1u, 2u, 5u, 8u, 9u, 12u, 20u}) {
        RtData answer;
        RiEntryMultiThread(q, &answer);
        EXPECT_EQ(answer.type, (RtType)RI_TYPE_FUNC) << "query " << q;
    }
    RtData name, banner, tag;
    RiEntryMultiThread(RI_QUERY_NAME, &name);
    RiEntryMultiThread(RI_QUERY_BANNER, &banner);
    RiEntryMultiThread(RI_QUERY_BUILD_TAG, &tag);
    EXPECT_STREQ(name.u.str, "rimultit");
    EXPECT_STREQ(banner.u.str, RI_KERNEL_BANNER);
    ASSERT_EQ(tag.type, (RtType)RI_TYPE_STRING);
    // The tag only has to be present. Its text is not compared, so it can change without an edit
    // here.
    EXPECT_GT(strlen(tag.u.str), 0u);

    EXPECT_EQ(RiModuleIsInitialised(RI_MODULE_MULTIT, 0), 0u);
    EXPECT_STREQ(RiModuleString(RI_MODULE_MULTIT), "rimultit");
    char buffer[64] = "";
    EXPECT_STREQ(RiProgressGetProcessString(RI_MODULE_MULTIT, buffer), "General");
    EXPECT_NE(RiContext(RI_MODULE_MULTIT), nullptr);
}

TEST_F(MultiThreadTest, ControlsKeepWhatIsSet) {
    struct Case {
        RtControlId id;
        RtType type;
        RtNat32 initial;
        RtNat32 next;
    };
    // The initial values are compared as unsigned bits, which is why the thread count's -1 is
    // written as a cast and matches 0xFFFFFFFF. A change of a default in the module has to be
    // repeated here.
    const Case cases[] = {
        {RI_CONTROL_MT_THREADS, RI_TYPE_INT32, (RtNat32)-1, 3},
        {RI_CONTROL_MT_QUEUE, RI_TYPE_NAT32, 16, 5},
        {RI_CONTROL_MT_MIN_ROWS, RI_TYPE_NAT32, 4, 1},
        {RI_CONTROL_MT_REGION_KIND, RI_TYPE_ENUM, 0, 2},
        {RI_CONTROL_MT_POLL, RI_TYPE_NAT32, 16, 1},
        {RI_CONTROL_MT_RELAY, RI_TYPE_BOOLEAN, 1, 0},
    };
    for (const Case &c : cases) {
        RtData value;
        ASSERT_EQ(RiControlGet(c.id, &value), 0u) << std::hex << c.id;
        EXPECT_EQ(value.type, c.type) << std::hex << c.id;
        EXPECT_EQ(value.u.n32, c.initial) << std::hex << c.id;
        // The value carries the control's own type, since a set with another type is refused, as
        // the queue control shows below.
        RtData set = makeNat32(c.next, c.type);
        EXPECT_EQ(RiControlSet(c.id, &set), 0u) << std::hex << c.id;
        ASSERT_EQ(RiControlGet(c.id, &value), 0u);
        EXPECT_EQ(value.u.n32, c.next) << std::hex << c.id;
    }
    // The queue control holds an RI_TYPE_NAT32, so a signed value is refused although 7 would fit.
    // The refusal is also reported, as number 444.
    RtData wrong = makeInt32(7);
    EXPECT_EQ(RiControlSet(RI_CONTROL_MT_QUEUE, &wrong), 0x20000012u);
    EXPECT_TRUE(sawDiagnostic(444));
    RtData value;
    // An unknown id answers the bare 18 (0x12), without the upper bits that the refused set above
    // has in 0x20000012.
    EXPECT_EQ(RiControlGet(0x520007u, &value), 18u);
    EXPECT_TRUE(sawDiagnostic(204));
}

TEST_F(MultiThreadTest, ExecuteAnswers) {
    // These numbers are looked up as execute ids here. Asked through RiCallBackGet the same
    // 0x520001 gives RiMultiThreadOnceCreate, so the two kinds of id must not be mixed up.
    EXPECT_EQ(RiModuleExecute(RI_MODULE_MULTIT, 0x520001u), 2u);
    EXPECT_EQ(RiModuleExecute(RI_MODULE_MULTIT, 0x520002u), 0x20000012u);
}

// ---- The callback interface ----------------------------------------------------------------

TEST_F(MultiThreadTest, CallbacksAnswerTheirFunctions) {
    struct Case {
        RtControlId id;
        RtFunc function;
    };
    // Functions are compared by address. Some ids share one function: 0x520410, 0x520415, 0x52000B
    // and 0x52000D all give RiMultiThreadIsActive. Id 0x520406 is left out because its function is
    // checked by calling it after the loop.
    const Case cases[] = {
        {0x520400, (RtFunc)RiMultiThreadRunOncePerThread}, {0x520401, (RtFunc)RiMultiThreadOnceDestroy},
        {0x520402, (RtFunc)RiMultiThreadRunOnce}, {0x520403, (RtFunc)RiMultiThreadOnceReset},
        {0x520404, (RtFunc)RiMultiThreadOnceCreate}, {0x520405, (RtFunc)RiMultiThreadJobSourceHasWork},
        {0x520407, (RtFunc)RiMultiThreadJobSourceGetData}, {0x520408, (RtFunc)RiMultiThreadJobSourceIsEmpty},
        {0x520409, (RtFunc)RiMultiThreadJobSourceNext}, {0x52040A, (RtFunc)RiMultiThreadJobSourceReset},
        {0x52040B, (RtFunc)RiMultiThreadJobSourceDestroy}, {0x52040C, (RtFunc)RiMultiThreadListJobsCreate},
        {0x52040D, (RtFunc)RiMultiThreadRegionJobsCreate}, {0x52040E, (RtFunc)RiMultiThreadRegionJobsCreateAlt},
        {0x52040F, (RtFunc)RiMultiThreadJobSourceCreate}, {0x520410, (RtFunc)RiMultiThreadIsActive},
        {0x520411, (RtFunc)RiMultiThreadSendToWorkers}, {0x520412, (RtFunc)RiMultiThreadReceiveFromWorkers},
        {0x520413, (RtFunc)RiMultiThreadSendToMain}, {0x520414, (RtFunc)RiMultiThreadReceiveFromMain},
        {0x520415, (RtFunc)RiMultiThreadIsActive}, {0x520416, (RtFunc)RiMultiThreadWorkersStarted},
        {0x520417, (RtFunc)RiMultiThreadDrain}, {0x520418, (RtFunc)RiMultiThreadEnd},
        {0x520419, (RtFunc)RiMultiThreadBegin}, {0x52041A, (RtFunc)RiMultiThreadRequestJobAndPass},
        {0x52041B, (RtFunc)RiMultiThreadRequestJob}, {0x52041C, (RtFunc)RiMultiThreadWorkerRun},
        {0x52041D, (RtFunc)RiMultiThreadWorkerEnd}, {0x52041E, (RtFunc)RiMultiThreadWorkerBegin},
        {0x52041F, (RtFunc)RiMultiThreadWorkerStopped}, {0x520420, (RtFunc)RiMultiThreadWorkerStarted},
        {0x520421, (RtFunc)RiMultiThreadDispatch}, {0x520422, (RtFunc)RiMultiThreadWorkersStop},
        {0x520423, (RtFunc)RiMultiThreadWorkersStart}, {0x520424, (RtFunc)RiMultiThreadWorkerOutputSetup},
        {0x520425, (RtFunc)RiMultiThreadScanLineWrite}, {0x520426, (RtFunc)RiMultiThreadScanLineSetup},
        {0x520427, (RtFunc)RiMultiThreadImageDestroy}, {0x520428, (RtFunc)RiMultiThreadImageRead},
        {0x520429, (RtFunc)RiMultiThreadChannelReceive}, {0x52042A, (RtFunc)RiMultiThreadChannelSend},
        {0x52042B, (RtFunc)RiMultiThreadChannelDestroy}, {0x52042C, (RtFunc)RiMultiThreadChannelCreate},
        {0x52042D, (RtFunc)RiMultiThreadFifoGetCount}, {0x52042E, (RtFunc)RiMultiThreadStackPop},
        {0x52042F, (RtFunc)RiMultiThreadStackPush}, {0x520430, (RtFunc)RiMultiThreadStackDestroy},
        {0x520431, (RtFunc)RiMultiThreadStackCreate}, {0x520432, (RtFunc)RiMultiThreadQueueGetCount},
        {0x520433, (RtFunc)RiMultiThreadQueueGet}, {0x520434, (RtFunc)RiMultiThreadQueuePut},
        {0x520435, (RtFunc)RiMultiThreadQueueDestroy}, {0x520436, (RtFunc)RiMultiThreadQueueCreate},
        // Relay ids of the module.
        {0x520001, (RtFunc)RiMultiThreadOnceCreate}, {0x520002, (RtFunc)RiMultiThreadRunOnce},
        {0x520003, (RtFunc)RiMultiThreadOnceDestroy}, {0x52000A, (RtFunc)RiMultiThreadImageRead},
        {0x52000B, (RtFunc)RiMultiThreadIsActive}, {0x52000C, (RtFunc)RiMultiThreadScanLineWrite},
        {0x52000D, (RtFunc)RiMultiThreadIsActive}, {0x52000E, (RtFunc)RiMultiThreadImageDestroy},
        // Ids that answer nothing.
        {0x520004, nullptr}, {0x520009, nullptr}, {0x52000F, nullptr}, {0x5203FF, nullptr}, {0x520437, nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(RiCallBackGet(c.id), c.function) << std::hex << c.id;

    RtFunc noOperation = RiCallBackGet(0x520406u);
    ASSERT_NE(noOperation, nullptr);
    // The function behind this id is not compared with a named one, so it is judged by its effect:
    // called without arguments it answers 0.
    EXPECT_EQ(reinterpret_cast<RtStatus (*)()>(noOperation)(), 0u);

    // The interface is read-only: a set is refused, and the get after it proves that the old
    // function is still in place and was not replaced before the refusal.
    EXPECT_EQ(RiCallBackSet(0x520400u, (RtFunc)RiMultiThreadEnd), 0x20000012u);
    EXPECT_EQ(RiCallBackGet(0x520400u), (RtFunc)RiMultiThreadRunOncePerThread);
}

// ---- Serial dispatch ---------------------------------------------------------------------

struct DispatchRecord {
    int entries = 0;
    // Starts as a non-null value, so that the null argument the test expects can be told from an
    // entry that was never called.
    void *entryArgument = reinterpret_cast<void *>(1);
    std::vector<RtInt32> kinds;
    std::vector<Region> jobs;
    RtStatus jobAnswer = 0;
    // Starts as a value no case expects. If the entry gives up before the run, the comparison with
    // the job's answer fails instead of passing on a default 0.
    RtStatus runStatus = 0xFFFFFFFFu;
};
// Global because the worker entry gets null as its argument and so has no other way to reach the
// record. Each test that uses it assigns a fresh record first.
DispatchRecord gDispatch;

// Job function for region sources: it reads the job's bytes as a Region, so a source with smaller
// jobs, such as a list source, must not be run with it. The answer is the one the test chose,
// which lets a test play a failing job.
RtStatus recordJob(RtInt32 kind, void *job, void *datum) {
    DispatchRecord *record = static_cast<DispatchRecord *>(datum);
    record->kinds.push_back(kind);
    Region r;
    memcpy(&r, job, sizeof r);
    record->jobs.push_back(r);
    return record->jobAnswer;
}

// A worker entry as renderers write it, calling the module through the
// functions fetched by id.
void workerEntry(void *argument) {
    gDispatch.entries++;
    gDispatch.entryArgument = argument;
    auto begin = reinterpret_cast<RtStatus (*)(RtMultiThreadFunc, void *)>(RiCallBackGet(0x52041Eu));
    auto run = reinterpret_cast<RtStatus (*)(RtMultiThreadJobFunc, void *)>(RiCallBackGet(0x52041Cu));
    auto end = reinterpret_cast<RtStatus (*)(RtMultiThreadFunc, void *, RtStatus)>(RiCallBackGet(0x52041Du));
    // Returning here leaves runStatus at its start value, so a missing function shows as a failed
    // expectation in the test and not as a call through null.
    if (!begin || !run || !end) return;
    RtStatus status = begin(nullptr, nullptr);
    // The run takes jobs from the source of the current dispatch and hands them to recordJob. It
    // is left out when begin failed, so that begin's status is the one kept.
    if (status == 0) status = run(recordJob, &gDispatch);
    gDispatch.runStatus = status;
    // Called after a failure as well, because this is where the status is handed over: the
    // dispatch later answers the value given here.
    end(nullptr, nullptr, status);
}

std::vector<RtNat32> gProgressIds;
// Progress callback that keeps the ids only and answers 0, so the work goes on.
RtStatus recordProgress(RtNat32 id, const RtData *) {
    gProgressIds.push_back(id);
    return 0;
}

TEST_F(MultiThreadTest, SerialDispatchRunsTheEntryOnceOnTheCaller) {
    struct Case {
        RtStatus jobAnswer;
        RtStatus dispatchAnswer;
    };
    // A failing job is not lost: the dispatch answers what the worker kept.
    for (const Case &c : {Case{0, 0}, Case{0x20000012u, 0x20000012u}}) {
        // The record is replaced before jobAnswer is set; the other way round the chosen answer
        // would be lost and the second case would run like the first.
        gDispatch = DispatchRecord{};
        gDispatch.jobAnswer = c.jobAnswer;
        gProgressIds.clear();
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)recordProgress), 0u);

        // The calls go through functions fetched by id, as a renderer would make them, so this
        // also checks that the signatures behind the ids fit together in one complete dispatch.
        auto create = fetch<RtMultiThreadJobSource *(*)(RtNat32, RtNat32, RtNat32, RtNat32)>(0x52040Du);
        auto begin = fetch<RtStatus (*)(RtMultiThreadJobSource *)>(0x520419u);
        auto isActive = fetch<RtInt32 (*)()>(0x520410u);
        auto start = fetch<RtStatus (*)(RtMultiThreadWorkerEntry)>(0x520423u);
        auto dispatch = fetch<RtStatus (*)(RtMultiThreadJobFunc, void *)>(0x520421u);
        auto stop = fetch<RtStatus (*)()>(0x520422u);
        auto end = fetch<RtStatus (*)()>(0x520418u);
        auto destroy = fetch<RtStatus (*)(RtMultiThreadJobSource *)>(0x52040Bu);
        auto setup = fetch<RtStatus (*)(RtNat32, RtNat32, RtNat32)>(0x520426u);

        RtMultiThreadJobSource *source = create(0, 99, 0, 9);
        ASSERT_NE(source, nullptr);
        // The order matters from here on: begin makes the source current, start names the entry
        // that dispatch needs, and after the dispatch stop, end and destroy undo the steps in
        // reverse.
        ASSERT_EQ(begin(source), 0u);
        // A dispatch has begun but counts as inactive, because active means with workers.
        EXPECT_EQ(isActive(), 0);
        EXPECT_EQ(setup(3, 100, 10), 0u);
        ASSERT_EQ(start(workerEntry), 0u);
        EXPECT_EQ(dispatch(nullptr, nullptr), c.dispatchAnswer);
        EXPECT_EQ(stop(), 0u);
        EXPECT_EQ(end(), 0u);
        EXPECT_EQ(destroy(source), 0u);

        EXPECT_EQ(gDispatch.entries, 1);
        EXPECT_EQ(gDispatch.entryArgument, nullptr);
        // Exactly one job function call, with kind -5, and the whole region as its job: columns 0
        // to 99, rows 0 to 9.
        EXPECT_EQ(gDispatch.kinds, std::vector<RtInt32>{-5});
        EXPECT_EQ(gDispatch.jobs, (std::vector<Region>{{0, 99, 0, 9}}));
        EXPECT_EQ(gDispatch.runStatus, c.jobAnswer);
        // The complete sequence from begin to destroy reports progress once. A second report, or
        // one with another id, would fail this comparison.
        EXPECT_EQ(gProgressIds, std::vector<RtNat32>{0x520109u});
        EXPECT_EQ(RiMultiThreadWorkersStarted(), 0);
        EXPECT_EQ(RiMultiThreadWorkerStarted(), 0);
        EXPECT_EQ(RiMultiThreadWorkerStopped(), 0);
    }
}

TEST_F(MultiThreadTest, DispatchRefusals) {
    EXPECT_EQ(RiMultiThreadBegin(nullptr), 0x20000012u);
    EXPECT_EQ(RiMultiThreadWorkersStart(nullptr), 0x20000012u);
    // The refused start just before must not have left an entry behind, otherwise this call would
    // run something.
    EXPECT_EQ(RiMultiThreadDispatch(nullptr, nullptr), 0x20000012u); // no entry kept
    EXPECT_EQ(RiMultiThreadWorkerRun(nullptr, nullptr), 0x20000012u);
    // Each of the four refusals above is reported once, all with the same number.
    EXPECT_EQ(numbers(), std::vector<RtInt32>(4, 1862));
    // Without a dispatch the worker run has no jobs to take.
    gDispatch = DispatchRecord{};
    EXPECT_EQ(RiMultiThreadWorkerRun(recordJob, &gDispatch), 0u);
    EXPECT_TRUE(gDispatch.jobs.empty());
}

TEST_F(MultiThreadTest, MessagesToWorkersNeedAnActiveDispatch) {
    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 1, 0, 1);
    // Begun but without workers, so there is nobody to exchange messages with. The four calls
    // below must refuse at once; waiting would never end on a single thread.
    ASSERT_EQ(RiMultiThreadBegin(source), 0u);
    void *buffer = nullptr;
    RtNat32 size = 0;
    RtInt32 kind = 0;
    EXPECT_EQ(RiMultiThreadSendToWorkers(-5, "x", 1), 0x20000012u);
    EXPECT_EQ(RiMultiThreadReceiveFromWorkers(&kind, &buffer, &size), 0x20000012u);
    EXPECT_EQ(RiMultiThreadSendToMain(0, "x", 1), 0x20000012u);
    EXPECT_EQ(RiMultiThreadReceiveFromMain(&kind, &buffer, &size), 0x20000012u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>(4, 1860));
    // Unlike the messages, asking for a job answers 0 without workers and reports nothing, as the
    // list of numbers was already compared.
    EXPECT_EQ(RiMultiThreadRequestJob(), 0u);
    EXPECT_EQ(RiMultiThreadRequestJobAndPass(), 0u);
    EXPECT_EQ(RiMultiThreadEnd(), 0u);
    RiMultiThreadJobSourceDestroy(source);
}

// ---- Job sources -----------------------------------------------------------------------

TEST_F(MultiThreadTest, RegionSplits) {
    struct Case {
        Region bounds;
        std::vector<Region> jobs;
    };
    // The highest row there is. Bounds are inclusive, so the rows are y1 - y0 + 1, and for 0 to
    // top that sum is 2^32, which is 0 in 32 bits.
    const RtNat32 top = 0xFFFFFFFFu;
    const Case cases[] = {
        {{0, 99, 0, 9}, {{0, 99, 0, 9}}},             // one job covers the region
        {{5, 5, 7, 7}, {{5, 5, 7, 7}}},               // a single row
        {{0, 9, 5, 4}, {}},                           // no rows
        {{0, 9, 9, 0}, {}},                           // bounds the wrong way round
        {{0, 0, 0, top}, {{0, 0, 0, top}}},           // 2^32 rows: no wrap to 0 rows
        {{3, 4, top, top}, {{3, 4, top, top}}},       // the last row: no wrap to row 0
        {{7, 2, 1, 3}, {{7, 2, 1, 3}}},               // columns are passed as given
    };
    // Both create functions have to give the same jobs, so they share one table.
    for (auto create : {RiMultiThreadRegionJobsCreate, RiMultiThreadRegionJobsCreateAlt}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.bounds);
            RtMultiThreadJobSource *source = create(c.bounds.x0, c.bounds.x1, c.bounds.y0, c.bounds.y1);
            ASSERT_NE(source, nullptr);
            // Emptiness is asked before a job is taken: it must already be known for a region
            // without rows, and must not be claimed for one that still has its job.
            EXPECT_EQ(RiMultiThreadJobSourceIsEmpty(source), c.jobs.empty() ? 1 : 0);
            EXPECT_EQ(regionJobs(source), c.jobs);
            EXPECT_EQ(RiMultiThreadJobSourceIsEmpty(source), 1);
            EXPECT_EQ(RiMultiThreadJobSourceReset(source), 0u);
            EXPECT_EQ(regionJobs(source), c.jobs); // a reset gives the jobs again
            Region data{};
            EXPECT_EQ(RiMultiThreadJobSourceGetData(source, &data), 0u);
            // The bounds come back as they were given, even after the jobs are used up and for
            // regions that gave none, such as rows 9 to 0.
            EXPECT_EQ(data, c.bounds);
            EXPECT_EQ(RiMultiThreadJobSourceDestroy(source), 0u);
        }
    }
}

TEST_F(MultiThreadTest, RegionHasWorkFromTheLeastRows) {
    struct Case {
        RtNat32 minRows, y0, y1;
        RtInt32 hasWork;
    };
    // With inclusive bounds, rows 0 to 2 are 3 rows and fall short of 4, while 0 to 3 are exactly
    // 4 and suffice. Rows 6 to 5 are none: too few for a least of 1, but enough for a least of 0.
    const Case cases[] = {
        {4, 0, 2, 0}, {4, 0, 3, 1}, {4, 10, 14, 1}, {1, 6, 6, 1}, {1, 6, 5, 0}, {0, 6, 5, 1},
    };
    for (const Case &c : cases) {
        RtData rows = makeNat32(c.minRows);
        // Set before the source is made, so the expected answer does not depend on whether the
        // control is read at creation or at the question.
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_MIN_ROWS, &rows), 0u);
        RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 9, c.y0, c.y1);
        EXPECT_EQ(RiMultiThreadJobSourceHasWork(source), c.hasWork)
            << "least " << c.minRows << " rows " << c.y0 << ".." << c.y1;
        RiMultiThreadJobSourceDestroy(source);
    }
}

TEST_F(MultiThreadTest, ListSplits) {
    int a = 1, b = 2, c = 3;
    void *elements[] = {&a, &b, &c};
    for (int n = 0; n <= 3; n++) {
        SCOPED_TRACE(n);
        // For n = 0 there is no list at all, so this run covers a source made from a null list.
        RtGenericReference *list = n ? RiGenericListCreate(n, elements) : nullptr;
        ASSERT_TRUE(n == 0 || list);
        RtMultiThreadJobSource *source = RiMultiThreadListJobsCreate(list);
        ASSERT_NE(source, nullptr);
        // A list source writes one pointer here, while a region source writes four numbers. The
        // caller has to pass a buffer that suits the kind of source.
        void *data = nullptr;
        EXPECT_EQ(RiMultiThreadJobSourceGetData(source, &data), 0u);
        EXPECT_EQ(data, list);
        // The second pass runs after the reset at the end of the first and has to give the same
        // elements again.
        for (int pass = 0; pass < 2; pass++) {
            std::vector<void *> got;
            std::vector<RtInt32> hasWork;
            // The limit of 5 is above the longest list, so it cuts in only if the source never
            // becomes empty, and then the comparison fails instead of the test hanging.
            while (!RiMultiThreadJobSourceIsEmpty(source) && got.size() < 5) {
                hasWork.push_back(RiMultiThreadJobSourceHasWork(source));
                void *job = nullptr;
                RtNat32 count = 0;
                ASSERT_EQ(RiMultiThreadJobSourceNext(&job, &count, source), 0u);
                EXPECT_EQ(count, sizeof(void *));
                void *element;
                // The job is the address of a place that holds the element pointer, not the
                // element pointer itself, hence the copy of one pointer's size.
                memcpy(&element, job, sizeof element);
                got.push_back(element);
            }
            EXPECT_EQ(got, std::vector<void *>(elements, elements + n)); // list order
            // Enough work while more than one element is left.
            std::vector<RtInt32> expected;
            // Asked before the element is taken: for n = 3 there are 3, 2 and 1 left, which gives
            // 1, 1, 0. The last element alone is not enough work.
            for (int i = 0; i < n; i++) expected.push_back(n - i > 1);
            EXPECT_EQ(hasWork, expected);
            // Both variables start with values that are neither null nor 0, so the checks below
            // show that an exhausted source clears them.
            void *job = &a;
            RtNat32 count = 9;
            EXPECT_EQ(RiMultiThreadJobSourceNext(&job, &count, source), 2u);
            EXPECT_EQ(job, nullptr);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(RiMultiThreadJobSourceHasWork(source), 0);
            EXPECT_EQ(RiMultiThreadJobSourceReset(source), 0u);
        }
        RiMultiThreadJobSourceDestroy(source);
        // The list stays with the caller: the source answered the same pointer and does not free
        // it, so it is released here, after the source that refers to it.
        RiGenericReferenceDestroy(list, nullptr);
    }
}

// A job source of the caller's own functions.
struct CustomSource {
    int freed = 0;
    void *freedDatum = nullptr;
    RtStatus createAnswer = 0;
    // 2 means no more jobs, the same answer the module's own sources end with.
    RtStatus nextAnswer = 2;
    std::vector<unsigned char> seen;
};
CustomSource gCustom;
// Only its address matters: it is the datum handed out by customCreate and recognised again in
// customFree.
int gCustomDatum;

RtStatus customCreate(const void *data, RtNat32 count, void **datum) {
    // Copies exactly count bytes, so the test can see that data and size arrive as they were given
    // to the create call.
    gCustom.seen.assign((const unsigned char *)data, (const unsigned char *)data + count);
    *datum = &gCustomDatum;
    // The datum has been handed out even when this is a failure, which is how the test can tell
    // that the cleanup after a failed create gets the right one.
    return gCustom.createAnswer;
}
RtStatus customFree(void *datum) {
    gCustom.freed++;
    gCustom.freedDatum = datum;
    return 0;
}
// Together with customNext this contradicts itself on purpose: it claims there is work, so the end
// must come from the status of next.
RtInt32 customNeverEmpty(void *) { return 0; }
RtStatus customNext(void *, void **, RtNat32 *) { return gCustom.nextAnswer; }
// Gives functions for four of the ids and null for the rest, so a source has to cope with a getter
// that knows only part of them.
RtFunc customGetter(RtControlId id) {
    switch (id) {
    case RI_MT_JOB_CREATE_DATA: return (RtFunc)customCreate;
    case RI_MT_JOB_FREE_DATA: return (RtFunc)customFree;
    case RI_MT_JOB_IS_EMPTY: return (RtFunc)customNeverEmpty;
    case RI_MT_JOB_NEXT: return (RtFunc)customNext;
    default: return nullptr;
    }
}
RtFunc emptyGetter(RtControlId) { return nullptr; }

TEST_F(MultiThreadTest, CustomJobSources) {
    const unsigned char bytes[] = {1, 2, 3};
    gCustom = CustomSource{};
    gCustom.createAnswer = 0x20000006u;
    // When the create function fails there is no source to destroy later, so the module itself
    // must call the free function, once and with the datum it was given.
    EXPECT_EQ(RiMultiThreadJobSourceCreate(customGetter, bytes, 3), nullptr);
    EXPECT_EQ(gCustom.seen, std::vector<unsigned char>(bytes, bytes + 3));
    EXPECT_EQ(gCustom.freed, 1);
    EXPECT_EQ(gCustom.freedDatum, &gCustomDatum);

    // A source that claims work but gives no job ends the worker run.
    for (RtStatus nextAnswer : {2u, 0x20000012u}) {
        gCustom = CustomSource{};
        gCustom.nextAnswer = nextAnswer;
        RtMultiThreadJobSource *source = RiMultiThreadJobSourceCreate(customGetter, bytes, 3);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(RiMultiThreadBegin(source), 0u);
        gDispatch = DispatchRecord{};
        // An answer of 2 is the ordinary end and turns into 0; 0x20000012 is a failure and comes
        // back unchanged.
        EXPECT_EQ(RiMultiThreadWorkerRun(recordJob, &gDispatch), nextAnswer == 2 ? 0u : nextAnswer);
        EXPECT_TRUE(gDispatch.jobs.empty());
        EXPECT_EQ(RiMultiThreadEnd(), 0u);
        EXPECT_EQ(RiMultiThreadJobSourceDestroy(source), 0u);
        // Neither the end of the dispatch nor the worker run may free the data. The destroy does,
        // and exactly once.
        EXPECT_EQ(gCustom.freed, 1);
    }

    // A getter with no functions gives a source without jobs.
    RtMultiThreadJobSource *bare = RiMultiThreadJobSourceCreate(emptyGetter, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    // Without functions the source falls back to fixed answers: empty, no work, reset succeeds,
    // and next says 2. A null source gives the same ones below.
    EXPECT_EQ(RiMultiThreadJobSourceIsEmpty(bare), 1);
    EXPECT_EQ(RiMultiThreadJobSourceHasWork(bare), 0);
    EXPECT_EQ(RiMultiThreadJobSourceReset(bare), 0u);
    void *job;
    RtNat32 count;
    EXPECT_EQ(RiMultiThreadJobSourceNext(&job, &count, bare), 2u);
    EXPECT_EQ(RiMultiThreadJobSourceDestroy(bare), 0u);

    // Null sources and getters.
    EXPECT_EQ(RiMultiThreadJobSourceIsEmpty(nullptr), 1);
    EXPECT_EQ(RiMultiThreadJobSourceHasWork(nullptr), 0);
    EXPECT_EQ(RiMultiThreadJobSourceNext(&job, &count, nullptr), 2u);
    EXPECT_EQ(RiMultiThreadJobSourceReset(nullptr), 0u);
    EXPECT_EQ(RiMultiThreadJobSourceDestroy(nullptr), 0u);
    // Cleared so that the two refusals below are the only entries in the list compared after them.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMultiThreadJobSourceCreate(nullptr, bytes, 3), nullptr);
    // Null data is refused here because the size is 3. With a size of 0, as for the source without
    // functions above, null data is accepted.
    EXPECT_EQ(RiMultiThreadJobSourceCreate(customGetter, nullptr, 3), nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>(2, 1862));
}

TEST_F(MultiThreadTest, DataWithoutASourceIsTheDispatchRegionOrTheView) {
    RtNat32 rect[4];
    // Filled with ones, so that the zeros expected after a refused question must have been written
    // by the call.
    memset(rect, 0xFF, sizeof rect);
    // No dispatch and no view module: 2, zeroed.
    EXPECT_EQ(RiMultiThreadJobSourceGetData(nullptr, rect), 2u);
    EXPECT_EQ(rect[0] | rect[1] | rect[2] | rect[3], 0u);

    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(1, 2, 3, 4);
    ASSERT_EQ(RiMultiThreadBegin(source), 0u);
    // With no source named, the question goes to the source of the dispatch in progress, here the
    // region 1, 2, 3, 4; the first and last values are compared.
    EXPECT_EQ(RiMultiThreadJobSourceGetData(nullptr, rect), 0u);
    EXPECT_EQ(rect[0], 1u);
    EXPECT_EQ(rect[3], 4u);
    EXPECT_EQ(RiMultiThreadEnd(), 0u);
    EXPECT_EQ(RiMultiThreadJobSourceGetData(nullptr, rect), 2u); // the dispatch forgot it
    RiMultiThreadJobSourceDestroy(source);

    // Destroying the dispatch's source without an end leaves nothing behind.
    source = RiMultiThreadRegionJobsCreate(1, 2, 3, 4);
    ASSERT_EQ(RiMultiThreadBegin(source), 0u);
    // The order is reversed here: the source goes while the dispatch still refers to it. The
    // question after it must answer 2 and must not reach the freed source, and a late end still
    // answers 0.
    RiMultiThreadJobSourceDestroy(source);
    EXPECT_EQ(RiMultiThreadJobSourceGetData(nullptr, rect), 2u);
    EXPECT_EQ(RiMultiThreadEnd(), 0u);
    EXPECT_EQ(RiMultiThreadJobSourceGetData(nullptr, nullptr), 0x20000012u);
}

// ---- Run-once records -------------------------------------------------------------------

RtStatus countRun(void *datum) {
    ++*static_cast<int *>(datum);
    return 0x10u;
}

TEST_F(MultiThreadTest, RunOnceRunsEveryTimeWithoutWorkers) {
    RtMultiThreadOnce *once = RiMultiThreadOnceCreate();
    ASSERT_NE(once, nullptr);
    int runs = 0, perThread = 0;
    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 0, 0, 0);
    // Round 0 runs without a dispatch, round 1 inside a serial one. Three calls in each round make
    // the 6 runs expected of both counters; running really once would leave 1.
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            ASSERT_EQ(RiMultiThreadBegin(source), 0u); // a serial dispatch changes nothing
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(RiMultiThreadRunOnce(once, countRun, &runs), 0x10u);
            EXPECT_EQ(RiMultiThreadRunOncePerThread(countRun, &perThread), 0x10u);
        }
    }
    EXPECT_EQ(RiMultiThreadEnd(), 0u);
    RiMultiThreadJobSourceDestroy(source);
    EXPECT_EQ(runs, 6);
    EXPECT_EQ(perThread, 6);
    // Without a function there is nothing to run, and that counts as success.
    EXPECT_EQ(RiMultiThreadRunOnce(once, nullptr, nullptr), 0u);
    EXPECT_EQ(RiMultiThreadOnceReset(once), 0u);
    EXPECT_EQ(RiMultiThreadOnceDestroy(once), 0u);
    EXPECT_EQ(RiMultiThreadOnceDestroy(once), 2u); // no longer listed
    EXPECT_EQ(RiMultiThreadOnceReset(once), 2u);
    EXPECT_EQ(RiMultiThreadOnceDestroy(nullptr), 2u);
}

// ---- Stacks, queues and channels -----------------------------------------------------------

TEST_F(MultiThreadTest, StackIsLastInFirstOut) {
    // Room for two values. The steps are: 7 and 9 go in, 11 is refused, 9 comes out, 11 goes in,
    // and then 11 and 7 come out.
    RtMultiThreadStack *stack = RiMultiThreadStackCreate(2);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(RiMultiThreadStackPush(7, stack), 0u);
    EXPECT_EQ(RiMultiThreadStackPush(9, stack), 0u);
    EXPECT_EQ(RiMultiThreadFifoGetCount(stack), 2u);
    EXPECT_EQ(RiMultiThreadStackPush(11, stack), 0x20000012u); // full: would wait for ever
    RtNat32 value = 0;
    EXPECT_EQ(RiMultiThreadStackPop(&value, stack), 0u);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(RiMultiThreadStackPush(11, stack), 0u);
    for (RtNat32 expected : {11u, 7u}) {
        EXPECT_EQ(RiMultiThreadStackPop(&value, stack), 0u);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(RiMultiThreadStackPop(&value, stack), 0x20000012u); // empty
    // One report for the full stack and one for the empty one, both with the same number.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1861, 1861}));
    EXPECT_EQ(RiMultiThreadStackPush(1, stack), 0u); // left for the destroy
    EXPECT_EQ(RiMultiThreadStackDestroy(stack), 0u);
    EXPECT_EQ(RiMultiThreadFifoGetCount(nullptr), 0u);
}

TEST_F(MultiThreadTest, QueueIsFirstInFirstOut) {
    RtMultiThreadQueue *queue = RiMultiThreadQueueCreate(3);
    ASSERT_NE(queue, nullptr);
    // Never given values, because the queue carries pointers and the test compares addresses only.
    int items[4];
    for (int i = 0; i < 3; i++) EXPECT_EQ(RiMultiThreadQueuePut(&items[i], queue), 0u);
    EXPECT_EQ(RiMultiThreadQueueGetCount(queue), 3u);
    EXPECT_EQ(RiMultiThreadQueuePut(&items[3], queue), 0x20000012u);
    void *item = nullptr;
    EXPECT_EQ(RiMultiThreadQueueGet(&item, queue), 0u);
    EXPECT_EQ(item, &items[0]);
    // The fourth item goes through a queue of three, so the order is also checked after a freed
    // place has been used again.
    EXPECT_EQ(RiMultiThreadQueuePut(&items[3], queue), 0u);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(RiMultiThreadQueueGet(&item, queue), 0u);
        EXPECT_EQ(item, &items[i]);
    }
    EXPECT_EQ(RiMultiThreadQueueGetCount(queue), 0u);
    EXPECT_EQ(RiMultiThreadQueueGet(&item, queue), 0x20000012u);
    // A refused get clears the item, so the caller is not left with the pointer of the get before
    // it.
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(RiMultiThreadQueuePut(&items[0], queue), 0u); // left for the destroy
    EXPECT_EQ(RiMultiThreadQueueDestroy(queue), 0u);
}

struct Drained {
    RtInt32 kind;
    std::string payload; // "<none>" without payload
};
std::vector<Drained> gDrained;
RtStatus recordDrained(RtInt32 kind, void *payload, void *) {
    // A message without payload gets a text of its own, so it cannot be confused with one that
    // carries an empty string. Payloads are read as zero-terminated text, so the senders have to
    // count the terminator.
    gDrained.push_back({kind, payload ? std::string(static_cast<char *>(payload)) : "<none>"});
    return 0;
}

TEST_F(MultiThreadTest, ChannelCopiesPayloadsAndGrowsTheBuffer) {
    RtMultiThreadChannel *channel = RiMultiThreadChannelCreate("requests");
    ASSERT_NE(channel, nullptr);
    std::string longText(300, 'x');
    EXPECT_EQ(RiMultiThreadChannelSend(3, "abc", 4, channel), 0u);
    EXPECT_EQ(RiMultiThreadChannelSend(-9, nullptr, 0, channel), 0u);
    // One more than the length, for the terminator: 301 bytes. That is larger than the buffer has
    // been so far and forces it to grow.
    EXPECT_EQ(RiMultiThreadChannelSend(4, longText.c_str(), (RtNat32)longText.size() + 1, channel), 0u);
    EXPECT_EQ(RiMultiThreadChannelSend(5, "de", 3, channel), 0u);

    // Taken from the kernel's allocator because receive may replace the buffer when a message does
    // not fit. For the same reason the pointer is passed by address and the final one is released
    // with RiDeallocate.
    void *buffer = RiAllocate(2);
    RtNat32 size = 2;
    RtInt32 kind = 0;
    ASSERT_EQ(RiMultiThreadChannelReceive(&kind, &buffer, &size, channel), 0u);
    EXPECT_EQ(kind, 3);
    // The size tells how large the buffer is, not how long the message was. It goes from 2 to 4,
    // then to 301, and stays there when the 3 bytes of the last message arrive.
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(static_cast<char *>(buffer), "abc");
    ASSERT_EQ(RiMultiThreadChannelReceive(&kind, &buffer, &size, channel), 0u);
    EXPECT_EQ(kind, -9);
    EXPECT_STREQ(static_cast<char *>(buffer), "abc"); // no payload: buffer untouched
    ASSERT_EQ(RiMultiThreadChannelReceive(&kind, &buffer, &size, channel), 0u);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(std::string(static_cast<char *>(buffer)), longText);
    ASSERT_EQ(RiMultiThreadChannelReceive(&kind, &buffer, &size, channel), 0u);
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(size, 301u); // large enough already
    EXPECT_STREQ(static_cast<char *>(buffer), "de");
    // Receiving from an empty channel is refused without workers, since nobody could send while
    // the only thread waits.
    EXPECT_EQ(RiMultiThreadChannelReceive(&kind, &buffer, &size, channel), 0x20000012u);

    // Drain passes every message, in order, and empties the channel.
    gDrained.clear();
    EXPECT_EQ(RiMultiThreadChannelSend(1, "one", 4, channel), 0u);
    EXPECT_EQ(RiMultiThreadChannelSend(-4, nullptr, 0, channel), 0u);
    EXPECT_EQ(RiMultiThreadChannelSend(2, "two", 4, channel), 0u);
    EXPECT_EQ(RiMultiThreadDrain(recordDrained, &buffer, &size, channel, nullptr), 0u);
    ASSERT_EQ(gDrained.size(), 3u);
    EXPECT_EQ(gDrained[0].kind, 1);
    EXPECT_EQ(gDrained[0].payload, "one");
    EXPECT_EQ(gDrained[1].kind, -4);
    EXPECT_EQ(gDrained[1].payload, "<none>");
    EXPECT_EQ(gDrained[2].payload, "two");
    // An empty channel is no failure for the drain, unlike for a single receive: it answers 0 and
    // calls the function for nothing.
    EXPECT_EQ(RiMultiThreadDrain(recordDrained, &buffer, &size, channel, nullptr), 0u);
    EXPECT_EQ(gDrained.size(), 3u);

    EXPECT_EQ(RiMultiThreadChannelSend(6, "left", 5, channel), 0u); // freed with the channel
    // No payload is allowed only together with a size of 0, as in the messages of kind -9 and -4.
    EXPECT_EQ(RiMultiThreadChannelSend(6, nullptr, 5, channel), 0x20000012u);
    EXPECT_EQ(RiMultiThreadChannelDestroy(channel), 0u);
    RiDeallocate(buffer);
}

// ---- Scan lines and images -------------------------------------------------------------------

std::vector<RtInt32> gLines;
// Answers 0x40 for a line without data, so the test can see that the writer's status reaches the
// caller and that null data is passed through.
RtStatus recordLine(RtInt32 line, void *data) {
    gLines.push_back(line);
    return data ? 0u : 0x40u;
}

TEST_F(MultiThreadTest, ScanLinesGoStraightToTheWriter) {
    gLines.clear();
    unsigned char pixels[6] = {};
    // Fetched by the relay id for the first line and called by name for the second; both must
    // reach the writer directly.
    auto write = fetch<RtStatus (*)(RtInt32, void *, RtMultiThreadScanWriter)>(0x52000Cu);
    EXPECT_EQ(write(4, pixels, recordLine), 0u);
    EXPECT_EQ(RiMultiThreadScanLineWrite(5, nullptr, recordLine), 0x40u);
    EXPECT_EQ(gLines, (std::vector<RtInt32>{4, 5}));
    EXPECT_EQ(RiMultiThreadScanLineWrite(6, pixels, nullptr), 0x20000012u);
    // Without the driver module there is no image to read or destroy.
    EXPECT_EQ(RiMultiThreadImageRead("missing.tif"), nullptr);
    // The argument is just some pointer that is not null; with no driver module the call answers
    // 2.
    EXPECT_EQ(RiMultiThreadImageDestroy(pixels), 2u);
}

// ---- Relay functions for driver operation ids --------------------------------------------------

// A stand-in driver module (26) whose current text output is recorded.
std::vector<std::string> gTexts;
// The odd status makes it visible that the relay function drops it. A null text must be stopped
// before it gets here, since a std::string cannot be built from a null pointer.
RtStatus recordText(const char *text) {
    gTexts.push_back(text);
    return 0x7u;
}
RtStatus fakeDriverStart() { return 0; }
RtStatus fakeDriverCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    // Knows one id, in the mode that asks for a function. 26 is 0x1A, so 0x1A0017 belongs to this
    // module's range.
    if (mode == 0 && id == 0x1A0017u) {
        *function = (RtFunc)recordText;
        return 0;
    }
    return 2;
}
RtStatus fakeDriverEntry(RtNat32 query, RtData *answer) {
    // Zeroed first, so that the queries that fall to the default do not hand back what happened to
    // be in the caller's variable.
    memset(answer, 0, sizeof *answer);
    switch (query) {
    // The same interface version that the multithreading module answers in QueryAnswers.
    case RI_QUERY_INTERFACE_VERSION: *answer = makeInt32(8); break;
    case RI_QUERY_MODULE_ID: *answer = makeNat32(RI_MODULE_DRIVER); break;
    case RI_QUERY_NAME: *answer = makeString("ridriver"); break;
    case RI_QUERY_START: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeDriverStart; break;
    case RI_QUERY_CALLBACK: answer->type = RI_TYPE_FUNC; answer->u.func = (RtFunc)fakeDriverCallBack; break;
    default: break;
    }
    return 0;
}

TEST_F(MultiThreadTest, RelayOperationsAnswerAsSpecified) {
    struct Case {
        RtControlId id;
        RtStatus answer;
    };
    // These ids lie in the range of module 26 (0x1A), but they are put to the multithreading
    // module's handler, and no driver module is installed. The answers therefore come from the
    // relay functions themselves.
    const Case cases[] = {
        {0x1A0001, 0}, {0x1A0002, 0}, {0x1A0004, 0}, {0x1A0020, 0}, {0x1A002E, 0},
        {0x1A001C, 0x100}, {0x1A0005, 0x102}, {0x1A0021, 0x102}, {0x1A0034, 0x102},
        {0x1A001A, 0}, // interrupt check: the bits last seen, none
    };
    for (const Case &c : cases) {
        RtFunc f = relay(c.id);
        ASSERT_NE(f, nullptr) << std::hex << c.id;
        // Called without arguments, which suits the ids in this table only. The ones that take
        // arguments are called below with signatures of their own.
        EXPECT_EQ(reinterpret_cast<RtStatus (*)()>(f)(), c.answer) << std::hex << c.id;
    }
    for (RtControlId none : {0x1A0000u, 0x1A0035u, 0x1A0036u, 0x1A0038u}) EXPECT_EQ(relay(none), nullptr);

    char text[8];
    EXPECT_EQ(reinterpret_cast<RtInt32 (*)(char *, RtInt32)>(relay(0x1A0016u))(text, sizeof text), -1);
    EXPECT_EQ(reinterpret_cast<RtStatus (*)(RtInt32, RtInt32, RtInt32, RtInt32)>(relay(0x1A0003u))(0, 9, 0, 9),
              0u);
    // A scan line has nowhere to go without a dispatch with workers.
    unsigned char pixels[3] = {};
    for (RtControlId scan : {0x1A000Fu, 0x1A0010u, 0x1A0032u})
        EXPECT_EQ(reinterpret_cast<RtStatus (*)(RtInt32, void *)>(relay(scan))(0, pixels), 0x20000012u);
    // One report for each of the three scan line calls, with the number that messages to workers
    // give without an active dispatch.
    EXPECT_EQ(numbers(), std::vector<RtInt32>(3, 1860));
}

TEST_F(MultiThreadTest, RelayTextOnTheMainThreadWritesThroughTheDriver) {
    // Fetched once, before a driver exists, and used throughout. The function therefore has to
    // look for the driver at each call and not when it is handed out.
    auto output = reinterpret_cast<RtStatus (*)(const char *)>(relay(0x1A0017u));
    ASSERT_NE(output, nullptr);
    gTexts.clear();
    EXPECT_EQ(output("lost"), 0u); // no driver module: nothing to write to
    ASSERT_EQ(RiInstallModule(fakeDriverEntry), 0u);
    // The system is already running from SetUp; the second start brings in the module that was
    // installed since then.
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(output("hello"), 0u); // the driver's own status is not passed on
    EXPECT_EQ(output(nullptr), 0u);
    // One text only: the earlier "lost" was dropped and not kept for later, and the null text did
    // not reach the driver.
    EXPECT_EQ(gTexts, std::vector<std::string>{"hello"});
}

// ---- Contexts and the module's absence ---------------------------------------------------------

TEST_F(MultiThreadTest, ContextCopiesAreMadeAndFreed) {
    // Remembered so that the record found after the copy is gone can be compared with the one from
    // before.
    void *registered = RiContext(RI_MODULE_MULTIT);
    ASSERT_NE(registered, nullptr);
    ASSERT_EQ(RiContextCopy(), 0u);
    int runs = 0;
    // Run while the copy exists, so the per-thread run is also covered with a context copy in
    // place. It still runs the function and passes on its status.
    EXPECT_EQ(RiMultiThreadRunOncePerThread(countRun, &runs), 0x10u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContext(RI_MODULE_MULTIT), registered);
    EXPECT_EQ(runs, 1);
}

using MultiThreadAbsentTest = KernelTest;

TEST_F(MultiThreadAbsentTest, CallsWithoutTheModuleAreSafe) {
    EXPECT_EQ(RiMultiThreadIsActive(), 0);
    // Without the module the answer is 1, whereas the installed module answers 0 after a finished
    // serial dispatch.
    EXPECT_EQ(RiMultiThreadWorkersStarted(), 1);
    EXPECT_EQ(RiMultiThreadOnceCreate(), nullptr);
    EXPECT_EQ(RiMultiThreadQueueCreate(0), nullptr);
    EXPECT_EQ(RiMultiThreadChannelCreate("jobs"), nullptr);
    RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 9, 0, 3);
    ASSERT_NE(source, nullptr);
    // Rows 0 to 3 are 4 rows, which just reaches the default. Job sources can thus be made and
    // asked without the module, while a dispatch cannot begin.
    EXPECT_EQ(RiMultiThreadJobSourceHasWork(source), 1); // the default least rows, 4
    EXPECT_EQ(RiMultiThreadBegin(source), 0x10000082u);
    EXPECT_EQ(RiMultiThreadEnd(), 0x10000082u);
    // Five reports: the three creates that answered null, the begin and the end. The questions and
    // the region source are answered silently.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1863, 1863, 1863, 1863, 1863}));
    int runs = 0;
    // The work itself must not be lost when the module is absent: the function runs on the caller
    // and its status comes back.
    EXPECT_EQ(RiMultiThreadRunOncePerThread(countRun, &runs), 0x10u);
    EXPECT_EQ(runs, 1);
    RiMultiThreadJobSourceDestroy(source);
    // Nothing of the module is reachable by id.
    EXPECT_EQ(RiCallBackGet(0x520419u), nullptr);
}

} // namespace
