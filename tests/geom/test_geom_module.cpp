// The geometry module's entry, controls and callback table.
#include "geom_fixture.h"

namespace {

RtProcCallBack callBackHandler() {
    RtData d{};
    RiEntryGeometry(RI_QUERY_CALLBACK, &d);
    return (RtProcCallBack)d.u.func;
}

} // namespace

TEST_F(GeomTest, QueryAnswersNameIdAndNullForUnknown) {
    RtData d{};
    RiEntryGeometry(RI_QUERY_NAME, &d);
    ASSERT_EQ(d.type, (RtType)RI_TYPE_STRING);
    EXPECT_STREQ(d.u.str, "rigeom");
    RiEntryGeometry(RI_QUERY_MODULE_ID, &d);
    EXPECT_EQ(d.u.n32, 2u);
    RiEntryGeometry(RI_QUERY_VERSION, &d);
    EXPECT_EQ(d.u.n32, 0x07041319u);
    RiEntryGeometry(RI_QUERY_BUILD_TIME, &d);
    EXPECT_EQ(d.u.n32, 0x4017D7A2u);
    RiEntryGeometry(17, &d);
    EXPECT_EQ(d.type, 0u);
}

TEST_F(GeomTest, CallBackTableAnswersEveryPublishedIdAndRefusesTheRest) {
    RtProcCallBack handler = callBackHandler();
    ASSERT_NE(handler, nullptr);
    for (RtControlId id = 0x20400; id <= 0x204C5; ++id) {
        RtFunc f = nullptr;
        RtStatus st = handler(0, id, &f);
        if (id == 0x204BE) EXPECT_EQ(st, RI_ERR_BAD_ARG) << std::hex << id;
        else EXPECT_EQ(st, 0u) << std::hex << id;
    }
    RtFunc f = nullptr;
    EXPECT_EQ(handler(0, 0x20001, &f), 0u);
    EXPECT_EQ(f, (RtFunc)RiPropertyEnquire);
    EXPECT_EQ(handler(0, 0x204C6, &f), RI_ERR_BAD_ARG);
    EXPECT_EQ(handler(0, 0x20003, &f), RI_ERR_BAD_ARG);
    // Through the kernel: the published functions and the do-nothing ids.
    EXPECT_EQ(RiCallBackGet(0x2049F), (RtFunc)RiPrimitiveCreate);
    EXPECT_EQ(RiCallBackGet(0x204AB), (RtFunc)RiContentsMatch);
    EXPECT_EQ(RiCallBackGet(0x2043B), (RtFunc)RiGeometryStateCreate);
    for (RtControlId id : {0x20400u, 0x20404u, 0x2047Bu, 0x20482u, 0x20489u, 0x20498u, 0x20499u, 0x204ACu, 0x204B2u,
                           0x204BDu}) {
        RtFunc noop = RiCallBackGet(id);
        ASSERT_NE(noop, nullptr) << std::hex << id;
        EXPECT_EQ(((RtStatus(*)())noop)(), 0u);
    }
}

TEST_F(GeomTest, OnlyTheTwoHooksCanBeSet) {
    RtProcCallBack handler = callBackHandler();
    RtFunc mine = (RtFunc)RiContentsGetDefault;
    EXPECT_EQ(handler(1, 0x2049F, &mine), RI_ERR_BAD_ARG);
    EXPECT_EQ(handler(1, 0x20001, &mine), RI_ERR_BAD_ARG);
    for (RtControlId id : {0x20002u, 0x204C4u}) {
        EXPECT_EQ(handler(1, id, &mine), 0u);
        RtFunc back = nullptr;
        EXPECT_EQ(handler(0, id, &back), 0u);
        EXPECT_EQ(back, mine);
    }
}

TEST_F(GeomTest, ControlsHaveTheirDefaultsAndTheCreaseAngleIsClamped) {
    RtData d{};
    ASSERT_EQ(RiControlGet(0x20006, &d), 0u);
    EXPECT_EQ(d.u.d, 80.0);
    ASSERT_EQ(RiControlGet(0x20009, &d), 0u);
    EXPECT_EQ(d.u.n32, 0x1400u);
    ASSERT_EQ(RiControlGet(0x2000E, &d), 0u);
    EXPECT_EQ(d.u.n32, 2u);
    ASSERT_EQ(RiControlGet(0x20003, &d), 0u);
    EXPECT_EQ(d.u.d, 0.0001);
    RtData v = makeDouble(200);
    ASSERT_EQ(RiControlSet(0x20006, &v), 0u);
    ASSERT_EQ(RiControlGet(0x20006, &d), 0u);
    EXPECT_EQ(d.u.d, 180.0);
}

TEST_F(GeomTest, RestartsCleanly) {
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(RiContentsGetId(RiContentsGetDefault()), 1u);
}
