// Failure paths the sweeps found, each run directly: what a failed step
// leaves behind is whole, and the kernel stops cleanly afterwards (the leak
// check at exit sees what was left).
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#if defined(QUARN_SWEEP_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "corpus.h"
#include "faults.h"
#include "quarn/rienv.h"
#include "quarn/rirayful.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/ripoly.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarn/rishader.h"
#include "quarn/rishlite.h"
#include "quarn/rishslte.h"
#include "quarn/risurf.h"
#include "quarn/riview.h"
#include "quarn/rivm.h"
#include "quarn/rixform.h"
#include "vm/vmasm.h"

namespace {

// Runs the work in a child process: true when the work answered true,
// nothing escaped it and nothing it made is left unreachable afterwards.
bool soundInChild(const std::function<bool()> &work) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
            _exit(3);
        }
        int leaked = 0;
#if defined(QUARN_SWEEP_ASAN)
        leaked = __lsan_do_recoverable_leak_check();
#endif
        _exit(!ok ? 1 : leaked ? 2 : 0);
    }
    if (pid < 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "1: the work failed, 2: a leak, 3: an exception";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The built-in definitions start with the data dictionary's, which leaves
// the dictionary's prototype current; the next definition failing before it
// has a prototype of its own commits with a failure status. The dictionary
// keeps its definitions for the definitions after it, and releases them
// with itself.
TEST(FailedPaths, DefinitionFailingAfterTheDictionaryLeavesTheDictionaryWhole) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
    ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(RiShaderDefineBackgroundGraduated(), 0u);
    const long n = sweep::disarm();
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        sweep::arm(sweep::Fault::Allocation, k);
        const RtStatus failed = RiShaderDefineBackgroundGraduated();
        sweep::disarm();
        EXPECT_TRUE(RI_STATUS_FAILED(failed) ||
                    RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "graduated") != nullptr)
            << std::hex << failed;
        RtParameter *scale = nullptr, *last = nullptr;
        EXPECT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10001, &scale), 0u);
        EXPECT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10070, &last), 0u);
        EXPECT_NE(scale, nullptr);
        EXPECT_NE(last, nullptr);
        // A definition taking from the dictionary still works.
        EXPECT_EQ(RiShaderDefineColourWrappedImage(), 0u);
        EXPECT_EQ(RiSystemTerminate(), 0u);
    }
}

} // namespace

namespace {

const std::initializer_list<RtModuleEntry> kSurfaces = {RiEntryGeometry, RiEntryGeometryOperators, RiEntryTransforms,
                                                         RiEntryView, RiEntryMultiThread, RiEntrySurfaces};

// The surfaces module's start failing at each of its allocations in turn:
// its stop releases whatever the failed start had made.
TEST(FailedPaths, SurfacesStartFailingPartWayLeavesNothing) {
    sweep::installAllocatorHook();
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(kSurfaces)));
    const long n = sweep::disarm();
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(soundInChild([n] {
        for (long k = 1; k <= n; ++k) {
            sweep::arm(sweep::Fault::Allocation, k);
            sweep::startKernel(kSurfaces);
            sweep::disarm();
            RiSystemTerminate();
        }
        // ...and the kernel starts and stops cleanly afterwards.
        return !RI_STATUS_FAILED(sweep::startKernel(kSurfaces)) && RiSystemTerminate() == 0;
    }));
}

// A trimming curve's face edge made while each allocation fails in turn:
// a face edge that cannot be made leaves nothing of its curve behind.
TEST(FailedPaths, BSplineFaceEdgeThatCannotBeMadeLeavesNoCurve) {
    static const double knots[6] = {0, 0, 0, 1, 1, 1};
    static const double points[6] = {0.2, 0.2, 0.5, 0.8, 0.8, 0.2};
    auto make = [] { return RiFaceEdgeCreateBSpline(0, 3, 3, knots, 0, 1, points); };
    auto destroy = [](RtFaceEdge *e) {
        RtFaceLoop *loop = nullptr;
        return RiFaceLoopAddFaceEdge(&loop, e) == 0 && RiFaceLoopDestroy(loop) == 0;
    };
    const auto modules = {RiEntryGeometry, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView, RiEntryMultiThread, RiEntrySurfaces, RiEntryPatchGeometry};
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(modules)));
    sweep::arm(sweep::Fault::Allocation, 0);
    RtFaceEdge *e = make();
    const long n = sweep::disarm();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(destroy(e));
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(soundInChild([&] {
        if (RI_STATUS_FAILED(sweep::startKernel(modules))) return false;
        bool ok = true;
        for (long k = 1; k <= n; ++k) {
            sweep::arm(sweep::Fault::Allocation, k);
            RtFaceEdge *edge = make();
            sweep::disarm();
            if (edge && !destroy(edge)) ok = false;
        }
        return RiSystemTerminate() == 0 && ok;
    }));
}

} // namespace

namespace {

// A cube's six faces through the facet output, as the faceter sends them.
RtPrim *cubeThroughTheOutput() {
    static const RtPropertyId ids[] = {RI_POLY_PLANE, RI_POLY_AREA, RI_POLY_NVERTS, RI_VERT_PARAMCOORDS};
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    RtFacetOutput out{};
    RtContents *contents = RiContentsMatch(sizeof ids / sizeof ids[0], ids);
    if (!contents || RiFacetOutputBegin(&out, nullptr, contents, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, 1) != 0)
        return out.primitive;
    double points[8][3];
    void *v[8] = {};
    for (int i = 0; i < 8; ++i) {
        points[i][0] = i & 1, points[i][1] = (i >> 1) & 1, points[i][2] = (i >> 2) & 1;
        v[i] = RiFacetOutputVertex(&out, 0, points[i], points[i], nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    for (const auto &f : faces) {
        RiFacetOutputPolygonBegin(&out, points[f[0]], v[f[0]]);
        for (int i = 1; i < 4; ++i) RiFacetOutputPolygonVertex(&out, points[f[i]], v[f[i]]);
        RiFacetOutputPolygonEnd(&out);
    }
    RiFacetOutputFinish(&out);
    return out.primitive;
}

// The facet output failing while a polygon is being sent: the polygon begun
// goes with the vertex references it had taken.
TEST(FailedPaths, FacetOutputFailingInAPolygonLeavesNothing) {
    const auto modules = {RiEntryGeometry, RiEntryTransforms, RiEntryView, RiEntryFaceter};
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(modules)));
    sweep::arm(sweep::Fault::Allocation, 0);
    RtPrim *cube = cubeThroughTheOutput();
    const long n = sweep::disarm();
    ASSERT_NE(cube, nullptr);
    RiPrimitiveDestroy(cube);
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(soundInChild([&] {
        if (RI_STATUS_FAILED(sweep::startKernel(modules))) return false;
        for (long k = 1; k <= n; ++k) {
            sweep::arm(sweep::Fault::Allocation, k);
            RtPrim *p = cubeThroughTheOutput();
            sweep::disarm();
            if (p) RiPrimitiveDestroy(p);
        }
        return RiSystemTerminate() == 0;
    }));
}

} // namespace

namespace {

// A trimmed patch faceted while each allocation of the faceting call fails
// in turn (records, the output's references, the covering's C++ working
// lists): every call fails with a status or gives the whole trimmed patch,
// nothing escapes and nothing is left behind.
TEST(FailedPaths, TrimmedFacetingFailingAtEachAllocationFailsWhole) {
    constexpr double chord = 0.1;
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(sweep::kFacetModules)));
    RtFacetRefinement *refinement = nullptr;
    RtStatus s = 0;
    RtPrim *patch = sweep::trimmedPatch(chord, 1, &refinement, &s);
    ASSERT_EQ(s, 0u);
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(RiPrimitiveCreateFacets(patch, nullptr), 0u);
    const long n = sweep::disarm();
    EXPECT_TRUE(sweep::trimmedFacetsWhole(patch, 1));
    RiPrimitiveDestroy(patch);
    RiFacetRefinementDestroy(refinement);
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(soundInChild([n] {
        if (RI_STATUS_FAILED(sweep::startKernel(sweep::kFacetModules))) return false;
        bool ok = true;
        for (long k = 1; k <= n; ++k) {
            RtFacetRefinement *r = nullptr;
            RtStatus built = 0;
            RtPrim *p = sweep::trimmedPatch(chord, 1, &r, &built);
            if (RI_STATUS_FAILED(built)) return false;
            sweep::arm(sweep::Fault::Allocation, k);
            const RtStatus made = RiPrimitiveCreateFacets(p, nullptr);
            sweep::disarm();
            if (!RI_STATUS_FAILED(made) && !sweep::trimmedFacetsWhole(p, 1)) {
                fprintf(stderr, "allocation %ld failing: success with a partial result\n", k);
                ok = false;
            }
            RiPrimitiveDestroy(p);
            RiFacetRefinementDestroy(r);
        }
        return RiSystemTerminate() == 0 && ok;
    }));
}

} // namespace

namespace {

// One round hole through the B-spline trimming, each allocation failing in
// turn: a loop the primitive cannot take, or an edge no loop can be made
// for, goes with the trimming, whole.
TEST(FailedPaths, TrimmingLoopThePatchCannotTakeLeavesNothing) {
    static const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    static const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    static const RtNat32 curves[1] = {1}, counts[1] = {9}, orders[1] = {3};
    static const double starts[1] = {0}, finishes[1] = {1};
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    std::vector<double> control;
    for (int k = 0; k < 9; ++k) {
        const int i = 8 - k;
        const double weight = (i % 2) ? w : 1.0;
        control.insert(control.end(), {(0.5 + 0.3 * dirs[i][0]) * weight, (0.5 + 0.3 * dirs[i][1]) * weight, weight});
    }
    auto trim = [&](RtPrim *p) {
        return RiPrimitiveBSplineTrimming(p, 1, 1, curves, counts, orders, knots, starts, finishes, control.data());
    };
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(sweep::kFacetModules)));
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(trim(p), 0u);
    const long n = sweep::disarm();
    RiPrimitiveDestroy(p);
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    // In a kernel of its own each time, so that the loop's record comes from
    // the allocator too: an edge no loop could be made for goes as well.
    EXPECT_TRUE(soundInChild([&] {
        for (long k = 1; k <= n; ++k) {
            if (RI_STATUS_FAILED(sweep::startKernel(sweep::kFacetModules))) return false;
            RtPrim *patch = RiPrimitiveCreateBiLinearPatch(0, corners);
            if (!patch) return false;
            sweep::arm(sweep::Fault::Allocation, k);
            trim(patch);
            sweep::disarm();
            RiPrimitiveDestroy(patch);
            if (RiSystemTerminate() != 0) return false;
        }
        return true;
    }));
}

} // namespace

namespace {

// The shading module's start failing at each of its allocations in turn:
// the built-in pipelines and vertex shader it defines leave nothing behind
// when their definitions fail.
TEST(FailedPaths, ShadingStartFailingLeavesNoDefinitionParts) {
    const std::initializer_list<RtModuleEntry> before = {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry,
                                                         RiEntryTransforms, RiEntryPolygons};
    const std::initializer_list<RtModuleEntry> all = {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry,
                                                      RiEntryTransforms, RiEntryPolygons, RiEntryShader};
    sweep::installAllocatorHook();
    auto allocations = [](std::initializer_list<RtModuleEntry> modules) {
        sweep::arm(sweep::Fault::Allocation, 0);
        const RtStatus s = sweep::startKernel(modules);
        const long n = sweep::disarm();
        EXPECT_FALSE(RI_STATUS_FAILED(s));
        RiSystemTerminate();
        return n;
    };
    const long from = allocations(before), to = allocations(all);
    ASSERT_GT(to, from);
    EXPECT_TRUE(soundInChild([&] {
        for (long k = from + 1; k <= to; ++k) {
            sweep::arm(sweep::Fault::Allocation, k);
            sweep::startKernel(all);
            sweep::disarm();
            RiSystemTerminate();
        }
        return !RI_STATUS_FAILED(sweep::startKernel(all)) && RiSystemTerminate() == 0;
    }));
}

} // namespace

namespace {

// A shader definition run once in a kernel of its own to count its
// allocations, then in a child once with each of them failing in turn, a
// fresh kernel each time (with the data dictionary's definitions first when
// asked): no run leaks, throws or keeps the kernel from stopping.
void expectDefinitionSoundAtEachFailure(RtStatus (*define)(), bool dictionary) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
    if (dictionary) {
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
    }
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(define(), 0u);
    const long n = sweep::disarm();
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(soundInChild([n, define, dictionary] {
        for (long k = 1; k <= n; ++k) {
            if (RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase}))) return false;
            if (dictionary && RiDataDictionaryDefineShaderArguments() != 0) return false;
            sweep::arm(sweep::Fault::Allocation, k);
            define();
            sweep::disarm();
            if (RiSystemTerminate() != 0) return false;
        }
        return true;
    }));
}

// A definition with a removed argument (it lives on in its history only)
// failing at each allocation in turn: the prototype's release frees that
// argument once, whether or not its interfaces were built.
TEST(FailedPaths, DefinitionWithARemovedArgumentFailingIsReleasedOnce) {
    expectDefinitionSoundAtEachFailure(RiShaderDefineBackgroundScaledImage, true);
}

// The environment interface definitions failing at each allocation in turn:
// the history and arguments no prototype took, and an argument the
// collection did not take, are released.
TEST(FailedPaths, EnvironmentDefinitionFailingLeavesNoArguments) {
    expectDefinitionSoundAtEachFailure(RiShaderDefineEnvironmentFixedCubeMap, false);
}

} // namespace

namespace {

// A session restored while each of the library's C++ allocations fails in
// turn: a directory whose working lists cannot be made fails its element
// and leaves every child to the reader, which releases them.
TEST(FailedPaths, SessionRestoreFailingInItsListsLeavesNothing) {
    sweep::installAllocatorHook();
    EXPECT_TRUE(soundInChild([] {
        const RtStatus s = sweep::sessionSaveAndRestore(sweep::Fault::CxxAllocation, 400);
        return !RI_STATUS_FAILED(s) && !sweep::wasResultWrong();
    }));
}

} // namespace

namespace {

// The scan-line render takes its per-line lists and its polygon buffers from
// the C++ allocator, and the advanced renderer its list of the polygons
// active on a line: each of those failing in turn fails the render with the
// memory status: no exception leaves the kernel and nothing leaks.
TEST(FailedPaths, ScanLineRenderFailingInItsListsFailsWhole) {
    sweep::installAllocatorHook();
    for (const RtNat32 execute : {RI_EXECUTE_STDREN_GOURAUD, RI_EXECUTE_ADVREN_FULL}) {
        SCOPED_TRACE(execute);
        sweep::arm(sweep::Fault::CxxAllocation, 0);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::renderScene(execute)));
        const long n = sweep::disarm();
        ASSERT_GT(n, 0);
        EXPECT_TRUE(soundInChild([n, execute] {
            for (long k = 1; k <= n; ++k) {
                sweep::arm(sweep::Fault::CxxAllocation, k);
                sweep::renderScene(execute);
                sweep::disarm();
            }
            return true;
        }));
    }
}

// The ray tracer's octree finish and compact layout take their lists from
// the C++ allocator, on the threads that finish the octree too: each of
// them failing in turn, serially and with two workers, leaves no exception
// out of the kernel and nothing leaked; a failure there is the render's to
// answer or to leave to the octree walk.
TEST(FailedPaths, RayTracedRenderFailingInItsListsEndsSoundly) {
    sweep::installAllocatorHook();
    for (const RtInt32 workers : {0, 2}) {
        SCOPED_TRACE(workers);
        sweep::arm(sweep::Fault::CxxAllocation, 0);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::renderScene(RI_EXECUTE_RAY_TRACE_FULL, workers)));
        const long n = sweep::disarm();
        ASSERT_GT(n, 0);
        EXPECT_TRUE(soundInChild([n, workers] {
            for (long k = 1; k <= n; ++k) {
                sweep::arm(sweep::Fault::CxxAllocation, k);
                sweep::renderScene(RI_EXECUTE_RAY_TRACE_FULL, workers);
                sweep::disarm();
            }
            return true;
        }));
    }
}

} // namespace

namespace {

// The bytecode machine's loader proves each function with work lists, and a
// call builds its region and shadow tables, all from the C++ allocator; each
// of those allocations failing in turn fails the load (the image cannot be
// read) or the call, or they succeed: nothing escapes the machine's C
// functions, nothing leaks, and the machine works again afterwards.
TEST(FailedPaths, BytecodeLoadAndCallFailingInTheirTablesFailWhole) {
    sweep::installAllocatorHook();
    vmasm::Image im;
    // f: prepare g with a 4-byte area, write 41, call; halt with g's value.
    im.function("f", 4, 1).op32_16(453, 4, 1).op32(456, 41).op(474).op(112);
    // g: its argument plus 1, returned.
    im.function("g", 4, 1).op32(504, 0).op(150).op(239).op8(111, 1);
    vmasm::Bytes n42;
    vmasm::put32(n42, 42);
    im.globals = {{"n", RI_TYPE_NAT32, n42}};
    const vmasm::Bytes bytes = im.build();
    // Load, call, list the globals and destroy; false when a step answered
    // other than its success or its failure status, or got a wrong value.
    auto loadAndCall = [&bytes] {
        RtVMProgram *program = nullptr;
        const RtStatus loaded = RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &program);
        if (loaded) return loaded == RI_VM_ERR_FAILED && !program;
        RtData r{};
        const RtStatus called = RiVMProgramCall(program, 0, nullptr, 0, &r);
        bool ok = called == 0 ? r.u.i32 == 42 : called == RI_VM_ERR_FAILED;
        RtNat32 count = 7;
        char **names = nullptr;
        const RtStatus listed = RiVMProgramListGlobals(program, &count, &names);
        if (listed == 0) {
            ok = ok && count == 1 && names && std::strcmp(names[0], "n") == 0;
            for (RtNat32 i = 0; i < count; ++i) RiVMFree(names[i]);
            RiVMFree(names);
        } else {
            ok = ok && listed == RI_ERR_NO_MEMORY && count == 0 && !names;
        }
        RiVMProgramDestroy(program);
        return ok;
    };
    EXPECT_TRUE(soundInChild([&] {
        if (RI_STATUS_FAILED(sweep::startKernel({})) || RiVMStart()) return false;
        sweep::arm(sweep::Fault::CxxAllocation, 0);
        bool ok = loadAndCall();
        const long n = sweep::disarm();
        ok = ok && n >= 3;
        for (long k = 1; ok && k <= n; ++k) {
            sweep::arm(sweep::Fault::CxxAllocation, k);
            ok = loadAndCall();
            sweep::disarm();
            if (!ok) ADD_FAILURE() << "C++ allocation " << k << " of " << n << " failing";
            // The machine loads and runs the program whole again.
            ok = ok && loadAndCall();
        }
        RiVMTerminate();
        return ok && RiSystemTerminate() == 0;
    }));
}

// A run that takes a heap block and is handed a host pointer (which the
// machine names by a handle) while each C++ allocation fails in turn: the
// block and handle tables that cannot grow answer "no room", so the run
// ends with its failure status or whole, nothing escapes and nothing leaks.
TEST(FailedPaths, BytecodeHeapBlockAndHandleFailingInTheirTablesFailWhole) {
    sweep::installAllocatorHook();
    vmasm::Image im;
    // f(pointer): take a 32-byte block, store 40 in it, read it back, free
    // the block and halt with the value read.
    im.function("f", 4, 1).op32(377, 32).op(113).op32(226, 40).op(113).op(150).op(114).op(379).op(112);
    const vmasm::Bytes bytes = im.build();
    static long hostObject = 7; // named by a handle: no region holds it
    // A machine started anew each time, so that its tables grow in every run.
    auto startLoadAndCall = [&bytes] {
        const RtStatus started = RiVMStart();
        if (started) return started == RI_ERR_NO_MEMORY || started == RI_VM_ERR_FAILED;
        RtVMProgram *program = nullptr;
        const RtStatus loaded = RiVMProgramLoadImage(bytes.data(), bytes.size(), RI_VM_ORIGIN_DOCUMENT, &program);
        bool ok = loaded ? loaded == RI_VM_ERR_FAILED && !program : true;
        if (!loaded) {
            RtData argument{};
            argument.type = RI_TYPE_GENERICPTR;
            argument.u.ptr = &hostObject;
            RtData r{};
            const RtStatus called = RiVMProgramCall(program, 0, &argument, 1, &r);
            ok = called == 0 ? r.u.i32 == 40 : called == RI_VM_ERR_FAILED;
            RiVMProgramDestroy(program);
        }
        RiVMTerminate();
        return ok;
    };
    EXPECT_TRUE(soundInChild([&] {
        if (RI_STATUS_FAILED(sweep::startKernel({}))) return false;
        sweep::arm(sweep::Fault::CxxAllocation, 0);
        bool ok = startLoadAndCall();
        const long n = sweep::disarm();
        ok = ok && n >= 3;
        for (long k = 1; ok && k <= n; ++k) {
            sweep::arm(sweep::Fault::CxxAllocation, k);
            ok = startLoadAndCall();
            sweep::disarm();
            if (!ok) ADD_FAILURE() << "C++ allocation " << k << " of " << n << " failing";
            ok = ok && startLoadAndCall();
        }
        return ok && RiSystemTerminate() == 0;
    }));
}

} // namespace

namespace {

// The session manager's start makes the default lights and scenes: their
// names are made unique among their siblings, and a light's shader
// arguments are checked against its prototype, both with C++ containers.
// Each C++ allocation of the start failing in turn fails the start or lets
// it go on without the name or the check: nothing escapes, nothing leaks,
// and the kernel stops cleanly.
TEST(FailedPaths, SessionManagerStartFailingInItsNamesAndChecksEndsWhole) {
    sweep::installAllocatorHook();
    EXPECT_TRUE(soundInChild([] {
        if (RI_STATUS_FAILED(sweep::startSessionKernel())) return false;
        sweep::arm(sweep::Fault::CxxAllocation, 0);
        const RtStatus clean = RiSessionManagerInitialise(0);
        const long n = sweep::disarm();
        RiSessionManagerTerminate();
        if (RI_STATUS_FAILED(clean) || RiSystemTerminate() != 0 || n <= 0) return false;
        for (long k = 1; k <= n; ++k) {
            if (RI_STATUS_FAILED(sweep::startSessionKernel())) return false;
            sweep::arm(sweep::Fault::CxxAllocation, k);
            RiSessionManagerInitialise(0);
            sweep::disarm();
            RiSessionManagerTerminate();
            if (RiSystemTerminate() != 0) return false;
        }
        return true;
    }));
}

} // namespace
