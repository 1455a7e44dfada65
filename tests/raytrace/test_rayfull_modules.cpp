// The frames of the ray-traced shadow module and the full ray tracer: their
// query answers, controls with defaults and types, callbacks, execute
// answers and start conditions.
#include <cstring>
#include <algorithm>
#include <string>

#include "quarn/risysprogress.h"
#include "raytrace/rayfull_fixture.h"

namespace {

using RayShadowModule = RayFullTest;
using RayFullModule = RayFullTest;

// The type is compared for each row, while the word counts only when the type is neither null nor
// a function. The 0 in those rows is filler.
struct QueryRow {
    RtNat32 query;
    RtType type;
    RtNat32 word; // for word answers
};

// Calls the module's entry function directly, so the table is checked without going through the
// kernel. The entry's own status is not looked at, only the answer it leaves in the value.
void expectWords(RtModuleEntry entry, const std::vector<QueryRow> &rows) {
    for (const QueryRow &r : rows) {
        SCOPED_TRACE(testing::Message() << "query " << r.query);
        // A fresh zeroed value for each query keeps one answer from being mistaken for the next.
        RtData a{};
        entry(r.query, &a);
        EXPECT_EQ(a.type, r.type);
        // Signed, unsigned and boolean answers are all read through the same 32-bit member of the
        // union, so the row with type INT32 and word 8 matches an answer of 8 stored as a signed
        // number.
        if (r.type != RI_TYPE_NULL && r.type != RI_TYPE_FUNC) {
            EXPECT_EQ(a.u.n32, r.word);
        }
        if (r.type == RI_TYPE_FUNC) {
            EXPECT_NE(a.u.func, nullptr);
        }
    }
}

// An answer of another type, or a null string, comes back as empty text. The caller's comparison
// then decides, and no std::string is built from a null pointer.
std::string text(RtModuleEntry entry, RtNat32 query) {
    RtData a{};
    entry(query, &a);
    return a.type == RI_TYPE_STRING && a.u.str ? a.u.str : "";
}

// The null rows matter as much as the others: they pin the queries that this module leaves without
// an answer. Query 20 is one of them here, but is a function in the full ray tracer's table.
TEST_F(RayShadowModule, QueriesAnswerTheModuleTable) {
    expectWords(RiEntryRayTraceShadows, {
                                            {1, RI_TYPE_FUNC, 0},
                                            {2, RI_TYPE_FUNC, 0},
                                            {3, RI_TYPE_INT32, 8},
                                            {4, RI_TYPE_NAT32, 138},
                                            {5, RI_TYPE_FUNC, 0},
                                            {7, RI_TYPE_NULL, 0},
                                            {8, RI_TYPE_FUNC, 0},
                                            {9, RI_TYPE_FUNC, 0},
                                            {10, RI_TYPE_FUNC, 0},
                                            {12, RI_TYPE_FUNC, 0},
                                            {13, RI_TYPE_NAT32, 0x07041319u},
                                            {16, RI_TYPE_BOOLEAN, 0},
                                            {17, RI_TYPE_NULL, 0},
                                            {20, RI_TYPE_NULL, 0},
                                            {21, RI_TYPE_NULL, 0},
                                        });
    EXPECT_EQ(text(RiEntryRayTraceShadows, 6), "rirayshw");
    EXPECT_EQ(text(RiEntryRayTraceShadows, 11), RI_KERNEL_BANNER);
}

TEST_F(RayShadowModule, OffsetControlDefaultsToATenThousandthAndStoresAnyDouble) {
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_RAYSHW_OFFSET, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(v.u.d, 0.0001);
    // Zero, a positive and a negative offset must each read back exactly, so clamping or rejecting
    // negative values in the module would fail here.
    for (double x : {0.0, 0.25, -1.5}) {
        setControl(RI_CONTROL_RAYSHW_OFFSET, makeDouble(x, RI_TYPE_FLOAT));
        ASSERT_EQ(RiControlGet(RI_CONTROL_RAYSHW_OFFSET, &v), 0u);
        EXPECT_EQ(v.u.d, x);
    }
    // Only 0x8A0001 is a control of the module.
    RtData probe = makeDouble(1.0, RI_TYPE_FLOAT), untouched = probe;
    // These are the ids on either side of the control and one further off. A refused get has to
    // leave the caller's value untouched byte for byte, and the set that follows then sends that
    // same value.
    for (RtControlId id : {0x8A0000u, 0x8A0002u, 0x8A0010u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(RiControlGet(id, &probe), 18u);
        EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
        EXPECT_EQ(RiControlSet(id, &probe), 18u);
    }
}

TEST_F(RayShadowModule, CallbacksHandOutTheTwoTestsAndRefuseEverythingElse) {
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW), (RtFunc)RiRayTraceShadow);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW_NEXT), (RtFunc)RiRayTraceShadowNext);
    EXPECT_EQ(RiCallBackGet(0x8A0003u), nullptr);
    RtData q{};
    RiEntryRayTraceShadows(RI_QUERY_CALLBACK, &q);
    // The handler is fetched from the module itself because RiCallBackGet hands back only a
    // pointer, whereas the rows below check the status for each mode and id.
    auto handler = (RtProcCallBack)q.u.func;
    struct Row {
        RtInt32 mode;
        RtControlId id;
        RtStatus status;
    };
    // Mode 0 reads a callback and succeeds for the two published ids only. Mode 1 is refused even
    // for those two, so the tests cannot be replaced.
    const Row rows[] = {
        {0, 0x8A0001u, 0}, {0, 0x8A0002u, 0}, {0, 0x8A0000u, 0x20000012u}, {0, 0x8A0003u, 0x20000012u},
        {1, 0x8A0001u, 0x20000012u}, {1, 0x8A0002u, 0x20000012u},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << std::hex << r.id);
        // The slot starts out non-null and is not examined afterwards; the rows are about the
        // status alone.
        RtFunc f = (RtFunc)RiRayTraceShadow;
        EXPECT_EQ(handler(r.mode, r.id, &f), r.status);
    }
    // A set through the kernel changes nothing.
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_RAYSHW_SHADOW, (RtFunc)RiRayTraceShadowNext), 0x20000012u);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW), (RtFunc)RiRayTraceShadow);
}

TEST_F(RayShadowModule, ExecuteIsAPlaceholderThatAnswersZero) {
    // The upper half of an id names the module that gets the call: 0x8A0001 >> 16 is 0x8A, which
    // is 138, the module id in the query table. The lower half makes no difference to this answer.
    for (RtNat32 id : {0x8A0001u, 0x8A0002u, 0x8A0064u}) EXPECT_EQ(RiExecute(id), 0u) << std::hex << id;
}

// Both tests are tried with the origin missing and then with the direction missing. The same array
// fills whichever place is not null, as its contents are not what is being tested.
TEST_F(RayShadowModule, NullRaysAreNeverInShadow) {
    const RtDouble d[3] = {0, 0, 1};
    EXPECT_EQ(RiRayTraceShadow(nullptr, d, 0, 1, nullptr), 0.0);
    EXPECT_EQ(RiRayTraceShadow(d, nullptr, 0, 1, nullptr), 0.0);
    EXPECT_EQ(RiRayTraceShadowNext(nullptr, d, 0, 1, nullptr), 0.0);
    EXPECT_EQ(RiRayTraceShadowNext(d, nullptr, 0, 1, nullptr), 0.0);
}

// The word 137 is 0x89, the upper half of this module's control and execute ids, just as 138 is
// 0x8A for the shadow module.
TEST_F(RayFullModule, QueriesAnswerTheModuleTable) {
    expectWords(RiEntryRayTraceFull, {
                                         {1, RI_TYPE_FUNC, 0},
                                         {2, RI_TYPE_FUNC, 0},
                                         {3, RI_TYPE_INT32, 8},
                                         {4, RI_TYPE_NAT32, 137},
                                         {5, RI_TYPE_FUNC, 0},
                                         {8, RI_TYPE_FUNC, 0},
                                         {9, RI_TYPE_FUNC, 0},
                                         {10, RI_TYPE_FUNC, 0},
                                         {12, RI_TYPE_FUNC, 0},
                                         {13, RI_TYPE_NAT32, 0x07041319u},
                                         {16, RI_TYPE_BOOLEAN, 0},
                                         {20, RI_TYPE_FUNC, 0},
                                     });
    EXPECT_EQ(text(RiEntryRayTraceFull, 6), "rirayful");
    char buffer[64] = "";
    EXPECT_STREQ(RiProgressGetProcessString(RI_MODULE_RAY_TRACE_FULL, buffer), "Raytrace Full");
    // No callbacks are published.
    for (RtControlId id : {0x890000u, 0x890001u, 0x890002u}) EXPECT_EQ(RiCallBackGet(id), nullptr);
    EXPECT_EQ(RiCallBackSet(0x890001u, (RtFunc)RiRayTraceShadow), 0x20000012u);
}

// Each value to store differs from its default, so a set that was accepted but ignored would show
// up in the second read.
TEST_F(RayFullModule, ControlsHaveTheirDefaultsTypesAndStoreValues) {
    struct Row {
        RtControlId id;
        RtType type;
        // Held as a double for all types and cast back to a 32-bit word for the controls that are
        // not floating point.
        double initial; // the default
        RtData value;   // a value to store
    };
    const Row rows[] = {
        {RI_CONTROL_RAYFUL_ALPHA_CONTRAST, RI_TYPE_BOOLEAN, 0, makeNat32(1, RI_TYPE_BOOLEAN)},
        {RI_CONTROL_RAYFUL_THRESHOLD, RI_TYPE_FLOAT, 0.125, makeDouble(0.5, RI_TYPE_FLOAT)},
        {RI_CONTROL_RAYFUL_FIRST_CHECK, RI_TYPE_NAT32, 0, makeNat32(7)},
        {RI_CONTROL_RAYFUL_CHECK_INTERVAL, RI_TYPE_NAT32, 0, makeNat32(3)},
        {RI_CONTROL_RAYFUL_PLANES, RI_TYPE_BITFIELD, 0, makeNat32(9, RI_TYPE_BITFIELD)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id);
        RtData v{};
        ASSERT_EQ(RiControlGet(r.id, &v), 0u);
        EXPECT_EQ(v.type, r.type);
        // The member of the union has to follow the type: a double read through the 32-bit word
        // would compare only part of it. 0.125 and 0.5 have exact binary forms, so plain equality
        // is enough.
        if (r.type == RI_TYPE_FLOAT) {
            EXPECT_EQ(v.u.d, r.initial);
        } else {
            EXPECT_EQ(v.u.n32, (RtNat32)r.initial);
        }
        setControl(r.id, r.value);
        ASSERT_EQ(RiControlGet(r.id, &v), 0u);
        if (r.type == RI_TYPE_FLOAT) {
            EXPECT_EQ(v.u.d, r.value.u.d);
        } else {
            EXPECT_EQ(v.u.n32, r.value.u.n32);
        }
    }
    // An id just past the tested controls and the one with lower half 0 both answer 18, the same
    // status the shadow module's unknown controls give.
    RtData v = makeNat32(1);
    EXPECT_EQ(RiControlGet(0x890006u, &v), 18u);
    EXPECT_EQ(RiControlSet(0x890006u, &v), 18u);
    EXPECT_EQ(RiControlGet(0x890000u, &v), 18u);
}

TEST_F(RayFullModule, OnlyTheFullRayTracedImageIsExecuted) {
    // Unlike the shadow module, which answers 0 to the ids tried on it, this one refuses an
    // unknown execute id with an error status.
    for (RtNat32 id : {0x890000u, 0x890002u, 0x890064u}) EXPECT_EQ(RiExecute(id), 0x20000012u) << std::hex << id;
}

// Without the multithreading module the full ray tracer does not start.
class RayFullStart : public KernelTest {};

TEST_F(RayFullStart, RefusesToStartWithoutTheMultithreadingModule) {
    // The test means nothing if multithreading is already running, so that is ruled out first.
    // RiModuleIsInitialised answers 0 for a module that is up and non-zero otherwise.
    ASSERT_NE(RiModuleIsInitialised(RI_MODULE_MULTIT, 0), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryRayTraceFull), 0u);
    // The status of the system start is not checked here; the refusal is read from the module's
    // state and from its diagnostic.
    RiSystemStart();
    EXPECT_NE(RiModuleIsInitialised(RI_MODULE_RAY_TRACE_FULL, 0), 0u);
    const CapturedDiagnostic *d = lastDiagnostic(RI_DIAG_RAYFUL_NO_MULTITHREADING);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->module, RI_MODULE_RAY_TRACE_FULL);
    EXPECT_EQ(d->status, 2u);
    RtData start{};
    // Calling the start function once more by hand shows that the refusal is its own answer, the
    // same 2 that the diagnostic carries.
    RiEntryRayTraceFull(RI_QUERY_START, &start);
    ASSERT_EQ(start.type, (RtType)RI_TYPE_FUNC);
    EXPECT_EQ(((RtProcVoid)start.u.func)(), 2u);
}

} // namespace

// A stand-in for the bytecode machine's native registry (module 154): its
// register and find callbacks, recording what is bound.
namespace {

using NativeStub = RtNat32 (*)(const RtData *, RtNat32, RtData *);
// Bindings are appended and never merged, so a name registered twice appears twice and can be
// counted. The list is global and outlives a test, so a test must clear it before counting.
std::vector<std::pair<std::string, NativeStub>> g_natives;
RtStatus nativeRegister(const char *name, NativeStub stub) {
    g_natives.push_back({name ? name : "", stub});
    return 0;
}
// Answers the first binding of the name, or null when the name is null or not bound.
NativeStub nativeFind(const char *name) {
    for (auto &n : g_natives)
        if (name && n.first == name) return n.second;
    return nullptr;
}
// Only reads (mode 0) are served. An unknown id also sets the caller's slot to null, while a wrong
// mode leaves the slot as it was. Functions are handed out as RtFunc, so the caller must cast them
// back to their real signature before calling.
RtStatus vmCallBack(RtInt32 mode, RtControlId id, RtFunc *f) {
    if (!f || mode != 0) return 0x20000012u;
    if (id == 0x9A0014u) *f = (RtFunc)nativeRegister;
    else if (id == 0x9A0016u) *f = (RtFunc)nativeFind;
    else return *f = nullptr, 0x20000012u;
    return 0;
}
RtStatus vmStart() { return 0; }
// The answer is cleared first, so a query without a case below still returns 0 but leaves an empty
// value.
RtStatus vmEntry(RtNat32 q, RtData *a) {
    if (!a) return 0x20000012u;
    *a = RtData{};
    switch (q) {
    case RI_QUERY_INTERFACE_VERSION: a->type = RI_TYPE_INT32, a->u.i32 = RI_INTERFACE_VERSION; break;
    // Must agree with the callback ids above: 0x9A0014 >> 16 is 0x9A, which is 154.
    case RI_QUERY_MODULE_ID: a->type = RI_TYPE_NAT32, a->u.n32 = 154; break;
    case RI_QUERY_NAME: a->type = RI_TYPE_STRING, a->u.str = (char *)"registry stand-in"; break;
    case RI_QUERY_START: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmStart; break;
    case RI_QUERY_CALLBACK: a->type = RI_TYPE_FUNC, a->u.func = (RtFunc)vmCallBack; break;
    default: break;
    }
    return 0;
}

TEST_F(RayShadowModule, UpdateBindsTheEntryAndBothTestsByNameOnce) {
    // Cleared before the install, so that bindings made while the system starts are counted along
    // with those made by the updates.
    g_natives.clear();
    if (RiModuleIsInitialised(154, 0) != 0) {
        ASSERT_EQ(RiInstallModule(vmEntry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    }
    RiSystemUpdate();
    // The second update is the point of the test: a module that bound its names at each update
    // would give a count of 2 below.
    RiSystemUpdate();
    size_t ours = 0;
    for (const char *name : {"RiEntryRayTraceShadows", "RiRayTraceShadow", "RiRayTraceShadowNext"}) {
        size_t n = 0;
        // Counts by name, not by the size of the list, because other modules may register natives
        // of their own.
        for (auto &b : g_natives) n += b.first == name;
        EXPECT_EQ(n, 1u) << name;
        ours += n;
    }
    EXPECT_EQ(ours, 3u);
    // The stub of a test reads origin, direction, two doubles and the
    // polygon from the first five values and answers the double in the
    // value of the result.
    NativeStub stub = nativeFind("RiRayTraceShadow");
    ASSERT_NE(stub, nullptr);
    const RtDouble o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
    RtData args[5] = {makePointer((void *)o), makePointer((void *)d), makeDouble(0.0), makeDouble(1.0),
                      makePointer(nullptr)};
    // Starting from 7.0 proves that the stub wrote the result, since the expected 0.0 could
    // otherwise be a leftover.
    RtData result = makeDouble(7.0);
    stub(args, sizeof args / sizeof args[0], &result);
    EXPECT_EQ(result.u.d, 0.0); // an empty scene casts no shadow
}

// Progress of an image: begin (0x890103), percentages through the core
// (0x890105) ending at 100, and end (0x890109).
std::vector<std::pair<RtNat32, double>> g_progress;
// Keeps the reports of the full ray tracer only: 0x890103 >> 16 is 0x89, its module number. A
// report without a double is stored as -1.0, which cannot be confused with a percentage of 0.
RtStatus recordProgress(RtNat32 id, const RtData *value) {
    if ((id >> 16) == RI_MODULE_RAY_TRACE_FULL) g_progress.push_back({id, value && value->type == RI_TYPE_DOUBLE ? value->u.d : -1.0});
    return 0;
}

TEST_F(RayFullModule, ProgressRunsFromBeginThroughTheRowsToEnd) {
    camera(6, 4);
    setScene();
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    // Reports are switched on and the mask opened fully for this module before rendering, so that
    // no kind of report is filtered out.
    RiProgressControlSet(RI_MODULE_RAY_TRACE_FULL, RI_PROGRESS_ENABLED, &on);
    RtData mask = makeNat32(0xFFFFFFFFu, RI_TYPE_BITFIELD);
    RiProgressControlSet(RI_MODULE_RAY_TRACE_FULL, RI_PROGRESS_MASK, &mask);
    ASSERT_EQ(RiCallBackSet(0x1000Cu, (RtFunc)recordProgress), 0u);
    g_progress.clear();
    RayPicture pic;
    ASSERT_EQ(renderImage(RI_EXECUTE_RAY_TRACE_FULL, pic, 6, 4), 0u);
    // Begin, at least one percentage and end make three. Stopping here also keeps front() and
    // back() from being called on an empty list.
    ASSERT_GE(g_progress.size(), 3u);
    EXPECT_EQ(g_progress.front().first, 0x890103u);
    EXPECT_EQ(g_progress.back().first, 0x890109u);
    std::vector<double> percents;
    for (auto &p : g_progress)
        if (p.first == 0x890105u) percents.push_back(p.second);
    // The image has 4 rows, so 1 + 4 = 5 reports. The checks below fix the first and last values
    // and require that the ones between never decrease, but not their exact steps.
    ASSERT_EQ(percents.size(), 5u); // 0, then once per row
    EXPECT_EQ(percents.front(), 0.0);
    EXPECT_NEAR(percents.back(), 100.0, 1e-9);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

} // namespace
