// The classic and ray-traced libraries as kernel modules: query answers,
// the classic library's private record (made at start, copied with a
// context, gone at terminate), its callback table, and the names it binds
// once in the bytecode machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/vm_standin.h"
#include "quarn/rishclas.h"
#include "quarn/rishray.h"
#include "quarn/risysthread.h"
#include "shader/shader_fixture.h"

namespace {

// These tests call two shader libraries through their module entry functions, which answer a
// numbered query by filling an RtData. The helper below hands each entry a zeroed answer and
// expects status 0, so a query left unanswered reads as zero instead of stale memory. The first
// test asks the entries directly, without starting the kernel. The others install modules, start
// the system, and then look at the state that start-up produced through the context, the callback
// lookup and the name registry, so installing has to come before starting.
RtData query(RtModuleEntry entry, RtNat32 q) {
    RtData d{};
    EXPECT_EQ(entry(q, &d), 0u) << q;
    return d;
}

TEST(ClassicQueries, AnswerTheModuleQueries) {
    // The columns hold what differs between the two libraries; values they share, such as
    // interface version 8, are written once in the loop.
    struct Row {
        RtModuleEntry entry;
        RtNat32 id;
        const char *name;
        RtFunc start;
        RtNat32 buildTime;
    } rows[] = {{RiEntryClassicShaders, 75, "rishclas", (RtFunc)RiInitialiseClassicShaders, 0x4017D7E7u},
                {RiEntryRayShaders, 139, "rishray", (RtFunc)RiInitialiseRayShaders, 0x4017D824u}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(query(r.entry, RI_QUERY_INTERFACE_VERSION).u.i32, 8);
        EXPECT_EQ(query(r.entry, RI_QUERY_MODULE_ID).u.n32, r.id);
        EXPECT_STREQ(query(r.entry, RI_QUERY_NAME).u.str, r.name);
        EXPECT_EQ(query(r.entry, RI_QUERY_START).u.func, r.start);
        EXPECT_EQ(query(r.entry, RI_QUERY_VERSION).u.n32, 0x07041319u);
        EXPECT_EQ(query(r.entry, RI_QUERY_BUILD_TIME).u.n32, r.buildTime);
        // Compared with the system module's answer instead of a literal, so the text may change as
        // long as the modules agree.
        EXPECT_STREQ(query(r.entry, RI_QUERY_BANNER).u.str, query(RiEntrySystem, RI_QUERY_BANNER).u.str);
        EXPECT_STREQ(query(r.entry, RI_QUERY_BUILD_TAG).u.str, query(RiEntrySystem, RI_QUERY_BUILD_TAG).u.str);
        // The type is checked as well as the value, because an untouched answer would also read 0.
        const RtData flag = query(r.entry, RI_QUERY_MARKED_BUILD);
        EXPECT_EQ(flag.type, (RtType)RI_TYPE_BOOLEAN);
        EXPECT_EQ(flag.u.n32, 0u);
        EXPECT_EQ(query(r.entry, RI_QUERY_TERMINATE).type, (RtType)RI_TYPE_FUNC);
        // An id without an answer is not an error: the helper still expects status 0, and only the
        // null type tells the caller there is nothing.
        for (RtNat32 q : {1u, 2u, 7u, 8u, 17u, 18u, 19u, 20u, 21u, 99u})
            EXPECT_EQ(query(r.entry, q).type, (RtType)RI_TYPE_NULL) << q;
    }
    EXPECT_EQ(query(RiEntryClassicShaders, RI_QUERY_UPDATE).u.func, (RtFunc)RiClassicShadersVMRegister);
    EXPECT_EQ(query(RiEntryClassicShaders, RI_QUERY_CALLBACK).u.func, (RtFunc)RiClassicShadersCallBack);
    EXPECT_EQ(query(RiEntryRayShaders, RI_QUERY_UPDATE).type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(query(RiEntryRayShaders, RI_QUERY_CALLBACK).type, (RtType)RI_TYPE_NULL);
}

TEST_F(KernelTest, ClassicRecordLivesFromStartToTerminateAndIsCopiedWithAContext) {
    ASSERT_EQ(RiInstallModule(RiEntryClassicShaders), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    void *record = RiClassicShadersContextGet();
    ASSERT_NE(record, nullptr);
    // 75 is the id the classic module reports, so the generic lookup and the library's own getter
    // must reach the same record.
    EXPECT_EQ(RiContext(75), record);
    const unsigned char *bytes = static_cast<const unsigned char *>(record);
    EXPECT_TRUE(std::all_of(bytes, bytes + 96, [](unsigned char b) { return b == 0; }));
    // A copied context gets its own record, freed with the context (the
    // leak check sees a lost one).
    ASSERT_EQ(RiContextCopy(), 0u);
    // Destroying the copy must make the original context current again, with its record at the
    // same address.
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContext(75), record);
    EXPECT_EQ(RiSystemTerminate(), 0u);
    EXPECT_EQ(RiClassicShadersContextGet(), nullptr);
    keepRunning = true; // terminated here
}

TEST_F(KernelTest, ClassicCallBacksHandOutTheDaylightOperations) {
    ASSERT_EQ(RiInstallModule(RiEntryClassicShaders), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // The ids are consecutive, and their upper half is the module id: 0x4B0400 >> 16 is 0x4B, or
    // 75.
    const std::pair<RtControlId, RtFunc> table[] = {
        {0x4B0400u, (RtFunc)RiSunIntensity},      {0x4B0401u, (RtFunc)RiSunPosition},
        {0x4B0402u, (RtFunc)RiSkyTypeSetDefault}, {0x4B0403u, (RtFunc)RiSkyTypeGetArg},
        {0x4B0404u, (RtFunc)RiSkyTypeSetArg},     {0x4B0405u, (RtFunc)RiSkyTypeDestroy},
        {0x4B0406u, (RtFunc)RiSkyTypeCreate}};
    for (const auto &[id, f] : table) EXPECT_EQ(RiCallBackGet(id), f) << std::hex << id;
    // Preloaded with a real function, so the null seen afterwards proves that the failed lookup
    // cleared it.
    RtFunc out = (RtFunc)RiSunPosition;
    EXPECT_EQ(RiClassicShadersCallBack(0, 0x4B0407u, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(out, nullptr);
    // Replacing a callback is refused and changes nothing.
    EXPECT_EQ(RiClassicShadersCallBack(1, 0x4B0401u, &out), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiCallBackGet(0x4B0401u), (RtFunc)RiSunPosition);
}

TEST_F(KernelTest, ClassicNamesAreBoundOnceInOrder) {
    using namespace vmstandin;
    // Names left from earlier registrations would upset both the search and the total below.
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryClassicShaders), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    const std::vector<std::string> want = {"RiEntryClassicShaders", "RiInitialiseClassicShaders", "RiSkyTypeCreate",
                                           "RiSkyTypeDestroy",      "RiSkyTypeGetArg",            "RiSkyTypeSetArg",
                                           "RiSkyTypeSetDefault",   "RiSunIntensity",             "RiSunPosition"};
    // Cuts out up to nine names starting at the first wanted one. If that name is absent the
    // result is empty, and if fewer than nine remain it is shorter, so a failure shows as a
    // mismatch and never reads past the end.
    auto ours = [&] {
        std::vector<std::string> all = names();
        auto i = std::find(all.begin(), all.end(), want[0]);
        return std::vector<std::string>(i, all.end() - i >= 9 ? i + 9 : all.end());
    };
    EXPECT_EQ(ours(), want);
    const size_t total = names().size();
    // Registering again must succeed without adding a name.
    EXPECT_EQ(RiClassicShadersVMRegister(), 0u);
    EXPECT_EQ(names().size(), total);
    // The sky type's destroy shares the date-and-time's stub; by name the
    // sun position fills its outputs.
    RtSkyType *sky = RiSkyTypeCreate();
    RtData args[5] = {}, result{};
    args[0].u.ptr = sky;
    EXPECT_EQ(vmFind("RiSkyTypeDestroy")(args, 1, &result), 0u);
    // Neither output may keep its -1, which shows both were written but does not check the angles
    // themselves.
    double elevation = -1, azimuth = -1;
    args[0].u.d = 45, args[1].u.d = 10, args[2].u.ptr = nullptr, args[3].u.ptr = &elevation,
    args[4].u.ptr = &azimuth;
    EXPECT_EQ(vmFind("RiSunPosition")(args, 5, &result), 0u);
    EXPECT_NE(elevation, -1);
    EXPECT_NE(azimuth, -1);
}

} // namespace
