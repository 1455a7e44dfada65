// The photometric shader library as a kernel module: its query answers,
// start and terminate, the private record and its copies, the area-light
// pools, the callback table and the names it binds for the bytecode
// machine; and that its operations answer a status (never touch a record
// that is not there) before start and after terminate.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/vm_standin.h"
#include "quarn/riemission.h"
#include "quarn/rifgather.h"
#include "quarn/rigonio.h"
#include "quarn/riimage.h"
#include "quarn/riphotfile.h"
#include "quarn/rishpro.h"
#include "quarn/risysthread.h"
#include "shader/shader_fixture.h"

namespace {

// The address exported under a name, or null.
void *dlsymDefault(const char *name) { return dlsym(RTLD_DEFAULT, name); }

RtData query(RtModuleEntry entry, RtNat32 q) {
    RtData d{};
    EXPECT_EQ(entry(q, &d), 0u) << q;
    return d;
}

// A kernel with the shading core (which takes the library's reflectance
// classes) and the library installed and started.
class ProShadersTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PRO_SHADERS, 0), 0u);
        capturedDiagnostics().clear();
    }
};

// A kernel with the shading core where the library is not installed yet.
class ProShadersIdleTest : public ShaderTest {};

TEST(ProShadersQueries, AnswersTheModuleQueries) {
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_INTERFACE_VERSION).u.i32, 8);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_MODULE_ID).u.n32, 76u);
    EXPECT_STREQ(query(RiEntryProShaders, RI_QUERY_NAME).u.str, "rishpro");
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_START).u.func, (RtFunc)RiProShadersStart);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_TERMINATE).u.func, (RtFunc)RiProShadersTerminate);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_UPDATE).u.func, (RtFunc)RiProShadersVMRegister);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_CALLBACK).u.func, (RtFunc)RiProShadersCallBack);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_VERSION).u.n32, 0x07041319u);
    EXPECT_EQ(query(RiEntryProShaders, RI_QUERY_BUILD_TIME).u.n32, 0x4017D7F6u);
    const RtData flag = query(RiEntryProShaders, RI_QUERY_MARKED_BUILD);
    EXPECT_EQ(flag.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(flag.u.n32, 0u);
    // The banner and the build tag are the kernel-wide texts.
    EXPECT_STREQ(query(RiEntryProShaders, RI_QUERY_BANNER).u.str, query(RiEntrySystem, RI_QUERY_BANNER).u.str);
    EXPECT_STREQ(query(RiEntryProShaders, RI_QUERY_BUILD_TAG).u.str,
                 query(RiEntrySystem, RI_QUERY_BUILD_TAG).u.str);
    // No controls, purge, execute, progress or pre-terminate handler.
    for (RtNat32 q : {1u, 2u, 7u, 8u, 17u, 18u, 19u, 20u, 21u, 99u})
        EXPECT_EQ(query(RiEntryProShaders, q).type, (RtType)RI_TYPE_NULL) << q;
}

TEST_F(ProShadersTest, StartMakesTheRecordAndTerminateFreesIt) {
    RtProShadersContext *c = RiProShadersContextGet();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RiContext(RI_MODULE_PRO_SHADERS), c);
    EXPECT_EQ(c->copy, 0);
    EXPECT_EQ(c->user, 0u);
    EXPECT_EQ(c->copyHook, nullptr);
    EXPECT_EQ(c->destroyHook, nullptr);
    for (RtThreadLock *lock : c->locks) EXPECT_NE(lock, nullptr);
    EXPECT_EQ(c->areaPools.ready, 1);
    EXPECT_NE(c->areaPools.vertices, nullptr);
    EXPECT_NE(c->areaPools.patchData, nullptr);
    EXPECT_NE(c->areaPools.primitiveNodes, nullptr);
    EXPECT_NE(c->areaPools.patchNodes, nullptr);
    // Items of the pools are usable.
    void *item = RiFreeListAllocate(c->areaPools.patchData);
    ASSERT_NE(item, nullptr);
    std::memset(item, 0xA5, 136);
    EXPECT_EQ(RiFreeListDeallocate(c->areaPools.patchData, item), 0u);

    EXPECT_EQ(RiProShadersTerminate(), 0u);
    EXPECT_EQ(RiProShadersContextGet(), nullptr);
    EXPECT_EQ(RiContext(RI_MODULE_PRO_SHADERS), nullptr);
    // A new start makes a fresh record; the kernel's terminate then frees it.
    EXPECT_EQ(RiProShadersStart(), 0u);
    EXPECT_NE(RiProShadersContextGet(), nullptr);
}

TEST_F(ProShadersTest, SecondStartIsRefusedAndKeepsTheRecord) {
    RtProShadersContext *c = RiProShadersContextGet();
    const RtLightAreaPools pools = c->areaPools;
    // The second start is refused: the record in use is neither replaced
    // nor orphaned (the leak check of the sanitizer build would see it), and
    // the emission-set pool is not made twice.
    const RtStatus status = RiProShadersStart();
    EXPECT_EQ(status & 0x40000012u, 0x40000012u);
    EXPECT_EQ(RiProShadersContextGet(), c);
    EXPECT_EQ(RiContext(RI_MODULE_PRO_SHADERS), c);
    EXPECT_EQ(std::memcmp(&c->areaPools, &pools, sizeof pools), 0);
}

struct HookLog {
    static inline std::vector<std::string> calls;
    static inline void *lastNew = nullptr;
    static RtStatus copy(RtNat32 user, void *made) {
        calls.push_back("copy " + std::to_string(user));
        lastNew = made;
        return 0x20000002u;
    }
    static void destroy(RtNat32 user) { calls.push_back("destroy " + std::to_string(user)); }
};

TEST_F(ProShadersTest, CopiesShareThePoolsAndLeaveThemWhenFreed) {
    RtProShadersContext *c = RiProShadersContextGet();
    void *made = nullptr;
    ASSERT_EQ(RiProShadersContextCopy(c, &made), 0u);
    auto *copy = static_cast<RtProShadersContext *>(made);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, c);
    EXPECT_EQ(copy->copy, 1);
    EXPECT_EQ(c->copy, 0);
    EXPECT_EQ(copy->areaPools.vertices, c->areaPools.vertices);
    EXPECT_EQ(copy->areaPools.patchNodes, c->areaPools.patchNodes);
    EXPECT_EQ(copy->locks[0], c->locks[0]);
    EXPECT_EQ(RiProShadersContextFree(copy), 0u);
    // The pools of the registered record are untouched.
    void *item = RiFreeListAllocate(c->areaPools.vertices);
    ASSERT_NE(item, nullptr);
    RiFreeListDeallocate(c->areaPools.vertices, item);

    // The kernel's own copy and destroy for another thread.
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiProShadersContextGet(), c);
    EXPECT_EQ(c->areaPools.ready, 1);

    // Hooks: the copy hook gets (user value, new record) and its status is
    // answered; the destroy hook gets the user value.
    HookLog::calls.clear();
    c->user = 7;
    c->copyHook = HookLog::copy;
    c->destroyHook = HookLog::destroy;
    EXPECT_EQ(RiProShadersContextCopy(c, &made), 0x20000002u);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(HookLog::lastNew, made);
    EXPECT_EQ(static_cast<RtProShadersContext *>(made)->copy, 1);
    EXPECT_EQ(RiProShadersContextFree(made), 0u);
    EXPECT_EQ(HookLog::calls, (std::vector<std::string>{"copy 7", "destroy 7"}));
    c->user = 0;
    c->copyHook = nullptr;
    c->destroyHook = nullptr;

    // A null source is refused, and the out is cleared.
    made = c;
    EXPECT_EQ(RiProShadersContextCopy(nullptr, &made), 0x20000012u);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(RiProShadersContextCopy(c, nullptr), 0x20000012u);
    EXPECT_EQ(RiProShadersContextFree(nullptr), 0u);
}

TEST_F(ProShadersTest, AreaPoolsRefuseWhatTheyCannotDo) {
    RtLightAreaPools pools{};
    EXPECT_EQ(RiLightAreaPoolsCreate(nullptr), 0x40000012u);
    EXPECT_EQ(RiLightAreaPoolsDestroy(nullptr), 0x40000012u);
    EXPECT_EQ(RiLightAreaPoolsDestroy(&pools), 0x40000012u); // not ready

    ASSERT_EQ(RiLightAreaPoolsCreate(&pools), 0u);
    EXPECT_EQ(pools.ready, 1);
    EXPECT_EQ(RiLightAreaPoolsCreate(&pools), 0x40000012u); // ready already

    // A missing pool adds 0x40000022; the set stays ready (and the pools that
    // were there are gone).
    RtFreeList *kept = pools.primitiveNodes;
    pools.primitiveNodes = nullptr;
    EXPECT_EQ(RiLightAreaPoolsDestroy(&pools), 0x40000022u);
    EXPECT_EQ(pools.ready, 1);
    EXPECT_EQ(pools.vertices, nullptr);
    EXPECT_EQ(pools.patchNodes, nullptr);
    EXPECT_EQ(RiFreeListDestroy(kept), 0u);

    // A slot filled already: 0x40000022, and what the call made is undone
    // (the leak check would see a pool left behind).
    RtLightAreaPools filled{};
    filled.patchData = RiFreeListCreate(0x4C0003u, 136);
    ASSERT_NE(filled.patchData, nullptr);
    RtFreeList *own = filled.patchData;
    EXPECT_EQ(RiLightAreaPoolsCreate(&filled), 0x40000022u);
    EXPECT_EQ(filled.ready, 0);
    EXPECT_EQ(filled.vertices, nullptr);
    EXPECT_EQ(filled.patchData, own);
    EXPECT_EQ(RiFreeListDestroy(own), 0u);

    // A normal round trip clears the ready flag.
    RtLightAreaPools fresh{};
    ASSERT_EQ(RiLightAreaPoolsCreate(&fresh), 0u);
    EXPECT_EQ(RiLightAreaPoolsDestroy(&fresh), 0u);
    EXPECT_EQ(fresh.ready, 0);
}

TEST_F(ProShadersTest, CallbacksHandOutTheOperations) {
    auto handler = (RtProcCallBack)query(RiEntryProShaders, RI_QUERY_CALLBACK).u.func;
    ASSERT_NE(handler, nullptr);
    RtFunc f = nullptr;
    // A set is refused, whatever the id.
    EXPECT_EQ(handler(1, RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG, &f), 0x20000012u);
    EXPECT_EQ(RiCallBackSet(RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG, (RtFunc)RiInitialiseProShaders) & 0x12u, 0x12u);
    // Unassigned and foreign ids.
    for (RtControlId id : {0x4C0000u, 0x4C0015u, 0x4C040Du, 0x4C0410u, 0x4C0414u, 0x4C0448u, 0x4D0001u}) {
        f = (RtFunc)RiInitialiseProShaders;
        EXPECT_EQ(handler(0, id, &f), 0x20000012u) << std::hex << id;
        EXPECT_EQ(f, nullptr) << std::hex << id;
        EXPECT_EQ(RiCallBackGet(id), nullptr) << std::hex << id;
    }
    EXPECT_EQ(handler(0, RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG, nullptr), 0x20000012u);
    // The debug entry does nothing and answers 0.
    auto debug = (RtStatus(*)(void))RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug(), 0u);
    // The line, sky and area lights answer a function under every id.
    for (RtControlId id = 0x4C041Bu; id <= 0x4C0443u; ++id) {
        f = nullptr;
        EXPECT_EQ(handler(0, id, &f), 0u) << std::hex << id;
        EXPECT_NE(f, nullptr) << std::hex << id;
    }
    // Paired ids share one function.
    EXPECT_EQ(RiCallBackGet(0x4C0433u), RiCallBackGet(0x4C042Du));
    EXPECT_EQ(RiCallBackGet(0x4C0435u), RiCallBackGet(0x4C0442u));
    // Every operation that is part of the build is answered under its id.
    const struct {
        RtControlId id;
        const char *name;
    } ops[] = {
        {0x4C0001, "RiFinalGatherBegin"},        {0x4C0002, "RiFinalGatherEnd"},
        {0x4C0003, "RiFinalGatherIrradiance"},   {0x4C0004, "RiFinalGatherSamples"},
        {0x4C0005, "RiFinalGatherDataSetArg"},   {0x4C0006, "RiFinalGatherDataGetArg"},
        {0x4C0007, "RiFinalGatherClassCreate"},  {0x4C0008, "RiFinalGatherClassDestroy"},
        {0x4C0009, "RiFinalGatherClassSetCallBack"}, {0x4C000A, "RiFinalGatherClassGetCallBack"},
        {0x4C000B, "RiEmissionSetCreate"},       {0x4C000C, "RiEmissionSetDestroy"},
        {0x4C000D, "RiEmissionSetPreProcess"},   {0x4C000F, "RiEmissionSetRead"},
        {0x4C0010, "RiEmissionSetWrite"},        {0x4C0011, "RiEmissionSetCopy"},
        {0x4C0012, "RiEmissionSetEnquire"},      {0x4C0013, "RiEmissionSetToImage"},
        {0x4C0014, "RiEmissionSetFromImage"},    {0x4C040A, "RiDefaultGonioFreeFunc"},
        {0x4C040B, "RiDefaultGonioEmissionFunc"}, {0x4C040C, "RiDefaultGonioNormaliseFunc"},
        {0x4C0415, "RiGonioLightFree"},          {0x4C0416, "RiGonioLightPower"},
        {0x4C0417, "RiGonioLightCreate"},        {0x4C0418, "RiGonioRadiantIntensity"},
        {0x4C0419, "RiGonioLightOrient"},        {0x4C041A, "RiGonioLightLoad"},
        {0x4C0444, "RiAnisotropicTermUniforms"}, {0x4C0445, "RiAnisotropicSpecularTerm"},
        {0x4C0446, "RiAnisotropicDiffuseTerm"},  {0x4C0447, "RiGonioLightLoadFromImage"},
    };
    for (const auto &op : ops) {
        // The function exported under the name (the test program sees the
        // library's dynamic symbols); none when that part is not built.
        RtFunc exported = (RtFunc)dlsymDefault(op.name);
        f = nullptr;
        const RtStatus st = handler(0, op.id, &f);
        if (exported) {
            EXPECT_EQ(st, 0u) << op.name;
            EXPECT_EQ(f, exported) << op.name;
        } else {
            EXPECT_EQ(st, 0x20000012u) << op.name;
            EXPECT_EQ(f, nullptr) << op.name;
        }
        EXPECT_EQ(RiCallBackGet(op.id), f) << op.name;
    }
}

TEST_F(ProShadersIdleTest, OperationsBeforeStartAndAfterTerminateAnswerAStatus) {
    ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
    // Not started: no record, and nothing that needs one touches it.
    auto check = [](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(RiProShadersContextGet(), nullptr);
        EXPECT_EQ(RiProShadersContextDestroy(), 0u);
        EXPECT_NE(RiLightAreaPoolsCreate(nullptr), 0u);
        auto classCreate = (RtStatus(*)(RtFinalGatherKey))RiCallBackGet(RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_CREATE);
        if (classCreate) {
            EXPECT_NE(classCreate((RtFinalGatherKey)"probe"), 0u);
        }
        auto begin = (RtStatus(*)(RtGenericPtr, RtFinalGatherKey, RtFinalGatherData **))RiCallBackGet(
            RI_CALLBACK_SHPRO_FINAL_GATHER_BEGIN);
        if (begin) {
            RtFinalGatherData *data = (RtFinalGatherData *)&data;
            EXPECT_NE(begin(nullptr, (RtFinalGatherKey)"probe", &data), 0u);
            EXPECT_EQ(data, nullptr);
        }
        auto create = (RtEmissionSet * (*)(RtNat32, const RtDouble *, RtNat32, const RtDouble *, const RtDouble *,
                                           RtNat32)) RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_CREATE);
        if (create) {
            const RtDouble v[3] = {0, 45, 90}, values[3] = {1, 1, 1};
            EXPECT_EQ(create(1, nullptr, 3, v, values, 0), nullptr);
        }
        auto read = (RtStatus(*)(const char *, RtEmissionSet **))RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_READ);
        if (read) {
            RtEmissionSet *set = nullptr;
            EXPECT_NE(read("no-such-file.ies", &set), 0u);
            EXPECT_EQ(set, nullptr);
        }
    };
    // The callback handler is reached only through an installed module; the
    // kernel asks it even before the module's start.
    check("before start");
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_NE(RiProShadersContextGet(), nullptr);
    ASSERT_EQ(RiProShadersTerminate(), 0u);
    check("after terminate");
    // A terminate of a terminated module answers a status and frees nothing
    // twice.
    EXPECT_EQ(RiProShadersContextDestroy(), 0u);
    (void)RiProShadersTerminate();
    EXPECT_EQ(RiProShadersContextGet(), nullptr);
    // And the module can be started again.
    EXPECT_EQ(RiProShadersStart(), 0u);
    EXPECT_NE(RiProShadersContextGet(), nullptr);
}

TEST_F(ProShadersIdleTest, AFailedStartLeavesNothingBehind) {
    // The emission-set pool made ahead of the module makes its start fail
    // (the pool is refused). The kernel never terminates a module whose start
    // failed, so the start itself must take back the record it made.
    auto poolCreate = (RtStatus(*)(void))dlsymDefault("RiEmissionSetPoolCreate");
    if (!poolCreate) GTEST_SKIP() << "emission sets are not part of this build";
    ASSERT_EQ(poolCreate(), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
    const RtStatus failed = RiSystemStart();
    EXPECT_TRUE(RI_STATUS_FAILED(failed)) << std::hex << failed;
    EXPECT_NE(RiModuleIsInitialised(RI_MODULE_PRO_SHADERS, 0), 0u);
    EXPECT_EQ(RiProShadersContextGet(), nullptr);
    EXPECT_EQ(RiContext(RI_MODULE_PRO_SHADERS), nullptr);
    // A later start begins afresh and succeeds.
    EXPECT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiModuleIsInitialised(RI_MODULE_PRO_SHADERS, 0), 0u);
    EXPECT_NE(RiProShadersContextGet(), nullptr);
}

// Without a shading core the library still starts (its reflectance classes
// have nothing to register with).
TEST_F(KernelTest, ProShadersStartWithoutTheShadingCore) {
    ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
    EXPECT_EQ(RiSystemStart(), 0u);
    EXPECT_NE(RiProShadersContextGet(), nullptr);
    EXPECT_EQ(RiSystemTerminate(), 0u);
    EXPECT_EQ(RiProShadersContextGet(), nullptr);
}

TEST_F(ProShadersIdleTest, BindsItsNamesOnceInOrder) {
    using namespace vmstandin;
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    const std::vector<std::string> want = {
        "RiAnisotropicDiffuseTerm", "RiAnisotropicSpecularTerm", "RiAnisotropicTermUniforms",
        "RiDefaultGonioEmissionFunc", "RiDefaultGonioFreeFunc", "RiDefaultGonioNormaliseFunc",
        "RiEmissionSetCopy", "RiEmissionSetCreate", "RiEmissionSetFromImage", "RiEmissionSetToImage",
        "RiEmissionSetDebug", "RiEmissionSetDestroy", "RiEmissionSetEnquire", "RiEmissionSetPreProcess",
        "RiEmissionSetRead", "RiEmissionSetWrite", "RiEntryProShaders", "RiFinalGatherBegin",
        "RiFinalGatherClassCreate", "RiFinalGatherClassDestroy", "RiFinalGatherClassGetCallBack",
        "RiFinalGatherClassSetCallBack", "RiFinalGatherDataGetArg", "RiFinalGatherDataSetArg",
        "RiFinalGatherEnd", "RiFinalGatherIrradiance", "RiFinalGatherSamples", "RiGonioLightCreate",
        "RiGonioLightFree", "RiGonioLightLoad", "RiGonioLightLoadFromImage", "RiGonioLightOrient",
        "RiGonioLightPower", "RiGonioRadiantIntensity", "RiInitialiseProShaders", "RiLightAreaEvaluatePower",
        "RiLightAreaGonioBindParameters", "RiLightAreaGonioCreateShadow", "RiLightAreaGonioDestroyShadow",
        "RiLightAreaGonioGetPrimitive", "RiLightAreaGonioRenderDataPrerender",
        "RiLightAreaGonioSamplesInitialise", "RiLightAreaGonioTypeDataCreate", "RiLightAreaGonioTypeDataDestroy",
        "RiLightAreaRefineSolution", "RiLightAreaRenderDataCreate", "RiLightAreaRenderDataDestroy",
        "RiLightAreaRenderDataGetArg", "RiLightAreaRenderDataPrerender", "RiLightAreaRenderDataSetArg",
        "RiLightAreaSamplesInitialise", "RiLightAreaSkyCreateShadow", "RiLightAreaSkyDestroyShadow",
        "RiLightAreaSkyEvaluatePower", "RiLightAreaSkyGetPrimitive", "RiLightAreaSkySamplesInitialise",
        "RiLightAreaSkyTypeDataCreate", "RiLightAreaSkyTypeDataDestroy", "RiLightAreaTypeDataCreate",
        "RiLightAreaTypeDataDestroy", "RiLightLineGonioRefineSolution", "RiLightLineGonioRenderDataCreate",
        "RiLightLineGonioRenderDataDestroy", "RiLightLineGonioRenderDataPrerender",
        "RiLightLineGonioRenderDataSetArg", "RiLightLineGonioSamplesInitialise", "RiLightLineGonioShadowMapCreate",
        "RiLightSkyEvaluatePower", "RiLightSkyRefineSolution", "RiLightSkyRenderDataCreate",
        "RiLightSkyRenderDataDestroy", "RiLightSkyRenderDataPrerender", "RiLightSkyRenderDataSetArg",
        "RiLightSkySamplesInitialise", "RiLineGonioValidatePrimitive", "RiSkyRadiance",
    };
    ASSERT_EQ(want.size(), 76u);
    // The other started modules bind their own names too; the library's
    // are one run in its order, starting with its probe name.
    auto ours = [] {
        std::vector<std::string> all = names();
        size_t i = 0;
        while (i < all.size() && all[i] != "RiAnisotropicDiffuseTerm") ++i;
        return std::vector<std::string>(all.begin() + i, all.begin() + std::min(all.size(), i + 76));
    };
    const size_t total = names().size();
    EXPECT_EQ(ours(), want);
    RiSystemUpdate();
    EXPECT_EQ(ours(), want);
    EXPECT_EQ(names().size(), total); // the probe name is bound already: nothing again

    RtData result{};
    // The module's own query function by name: (query, answer).
    RtData answer{};
    RtData args[10] = {};
    args[0].u.n32 = RI_QUERY_MODULE_ID;
    args[1].u.ptr = &answer;
    EXPECT_EQ(vmFind("RiEntryProShaders")(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(answer.u.n32, 76u);
    // The two names that do nothing.
    for (const char *n : {"RiEmissionSetDebug", "RiInitialiseProShaders"}) {
        result.u.n32 = 99;
        EXPECT_EQ(vmFind(n)(args, sizeof args / sizeof args[0], &result), 0u) << n;
        EXPECT_EQ(result.u.n32, 0u) << n;
    }
    // Paired names share one stub; a sky radiance without a light shader is
    // refused.
    args[0].u.ptr = nullptr;
    args[3].u.ptr = nullptr;
    EXPECT_EQ(vmFind("RiSkyRadiance")(args, sizeof args / sizeof args[0], &result), 0x40000012u);
    EXPECT_EQ(vmFind("RiLightAreaTypeDataDestroy"), vmFind("RiLightAreaGonioTypeDataDestroy"));
    EXPECT_EQ(vmFind("RiLightAreaSkyDestroyShadow"), vmFind("RiLightAreaGonioDestroyShadow"));
}

} // namespace

namespace {

// The two names whose arguments differ from their functions': the image
// comes first for RiEmissionSetToImage, and RiGonioLightLoadFromImage takes
// RiGonioLightLoad's ten arguments (the ninth ignored, the tenth the power).
TEST_F(ProShadersIdleTest, ReorderedNamesReachTheirFunctions) {
    using namespace vmstandin;
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    auto create = (RtEmissionSet * (*)(RtNat32, const RtDouble *, RtNat32, const RtDouble *, const RtDouble *,
                                       RtNat32)) RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_CREATE);
    auto destroy = (RtStatus(*)(RtEmissionSet *))RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_DESTROY);
    auto lightCreate = (RtGonioLight * (*)(void)) RiCallBackGet(RI_CALLBACK_SHPRO_GONIO_LIGHT_CREATE);
    auto lightFree = (RtStatus(*)(RtGonioLight *))RiCallBackGet(RI_CALLBACK_SHPRO_GONIO_LIGHT_FREE);
    if (!create || !destroy || !lightCreate || !lightFree || !RiCallBackGet(RI_CALLBACK_SHPRO_EMISSION_SET_TO_IMAGE) ||
        !RiCallBackGet(RI_CALLBACK_SHPRO_GONIO_LIGHT_LOAD_FROM_IMAGE))
        GTEST_SKIP() << "emission sets or goniometric lights are not part of this build";

    const RtDouble vertical[3] = {0, 90, 180}, values[3] = {100, 100, 100};
    RtEmissionSet *set = create(1, nullptr, 3, vertical, values, RI_EMISSION_TYPE_C);
    ASSERT_NE(set, nullptr);
    RtImage *image = nullptr;
    RtData a[10] = {};
    RtData result{};
    a[0].u.ptr = &image;
    a[1].u.ptr = set;
    EXPECT_EQ(vmFind("RiEmissionSetToImage")(a, sizeof a / sizeof a[0], &result), 0u);
    ASSERT_NE(image, nullptr);
    RtGonioLight *light = lightCreate();
    ASSERT_NE(light, nullptr);
    const RtDouble colour[3] = {1, 1, 1};
    const RtDouble scale = 1000;
    RtDouble power = -1;
    std::memset(a, 0, sizeof a);
    a[0].u.ptr = light;
    a[1].u.ptr = (void *)colour;
    a[5].u.ptr = image;
    a[6].u.n32 = RI_GONIO_SCALE_FLUX;
    a[7].u.ptr = (void *)&scale;
    a[8].u.ptr = (void *)&a; // ignored
    a[9].u.ptr = &power;
    EXPECT_EQ(vmFind("RiGonioLightLoadFromImage")(a, sizeof a / sizeof a[0], &result), 0u);
    EXPECT_GT(power, 0.0);
    EXPECT_EQ(lightFree(light), 0u);
    EXPECT_EQ(RiImageDestroy(image), 0u);
    EXPECT_EQ(destroy(set), 0u);
}

} // namespace
