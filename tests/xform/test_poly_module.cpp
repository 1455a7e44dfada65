// The polygons module's entry: query answers, controls, the callback table
// and the by-name bindings it registers with the bytecode machine.
#include <string>

#include "kernel/vm_standin.h"
#include "xform/poly_fixture.h"

namespace {

using namespace vmstandin;

} // namespace

using PolyModuleTest = PolyTest;

// One RtData takes every answer in turn, so the last check only holds if an unknown query such as
// 99 shows a null type after the earlier answers were written into it.
TEST_F(PolyModuleTest, QueryAnswers) {
    RtData a{};
    RiEntryPolygons(4, &a);
    EXPECT_EQ(a.u.n32, 3u);
    RiEntryPolygons(6, &a);
    EXPECT_STREQ(a.u.str, "ripoly");
    RiEntryPolygons(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryPolygons(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryPolygons(99, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);
}

TEST_F(PolyModuleTest, ControlsHaveTheirDefaultsAndTypes) {
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_POLYGONS_TOLERANCE, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT);
    // The default is read from the double member and compared exactly, so it must be stored
    // without any rounding.
    EXPECT_EQ(d.u.d, 1e-15);
    for (RtControlId id : {RI_CONTROL_POLYGONS_CHECK_FLAGS, RI_CONTROL_POLYGONS_ERROR_FLAGS}) {
        ASSERT_EQ(RiControlGet(id, &d), 0u);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_BITFIELD);
        EXPECT_EQ(d.u.n32, 0u);
    }
    // 6 has two bits set (binary 110), so reading it back shows that the whole field is kept and
    // not just one flag.
    RtData v = makeNat32(6, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiControlSet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &v), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_POLYGONS_CHECK_FLAGS, &d), 0u);
    EXPECT_EQ(d.u.n32, 6u);
    EXPECT_NE(RiControlGet(0x30004u, &d), 0u);
}

TEST_F(PolyModuleTest, CallBackTableAnswersTheBuildersAndRefusesChanges) {
    EXPECT_EQ(RiCallBackGet(0x3040Eu), (RtFunc)RiPrimitiveCreateMesh);
    EXPECT_EQ(RiCallBackGet(0x30400u), (RtFunc)RiPolygonalAddVertexData);
    EXPECT_EQ(RiCallBackGet(0x3040Fu), (RtFunc)RiPrimitiveCreatePolygon);
    // The id right after the last one answered above: it has no function, and the lookup must say
    // so with null.
    EXPECT_EQ(RiCallBackGet(0x30410u), nullptr);
    // The refused change is followed by a second lookup, because a nonzero status alone would not
    // prove that the entry kept its function.
    EXPECT_NE(RiCallBackSet(0x3040Eu, (RtFunc)RiPrimitiveCreatePolygon), 0u);
    EXPECT_EQ(RiCallBackGet(0x3040Eu), (RtFunc)RiPrimitiveCreateMesh);
}

TEST_F(PolyModuleTest, NamesAreRegisteredOnceWithWorkingStubs) {
    // Start from an empty registry, so that the names found below come from this installation.
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u); // runs the update handlers
    const std::vector<std::string> names = vmstandin::names();
    ASSERT_GE(names.size(), 17u);
    auto at = std::find(names.begin(), names.end(), "RiEntryPolygons");
    ASSERT_NE(at, names.end());
    // Offsets count from the entry's own name: the order of registration is part of what is
    // tested.
    EXPECT_EQ(at[1], "RiPolygonalAddNewVertex");
    EXPECT_EQ(at[16], "RiPrimitiveEndPolygonal");
    const size_t before = registry().size();
    ASSERT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(registry().size(), before); // "RiEntryPolygons" is found: nothing again

    // A stub passes its arguments in order and answers the result.
    Stub begin = vmFind("RiPrimitiveBeginPolygonal");
    ASSERT_NE(begin, nullptr);
    RtData args[1] = {makeNat32(5)}, result{};
    begin(args, sizeof args / sizeof args[0], &result);
    // The refusal of the argument 5 arrives through result, as a number with type 0.
    EXPECT_EQ(result.type, 0u);
    EXPECT_EQ(result.u.n32, 0x40000012u);
    // Leave no names behind for tests that run later in the same process.
    registry().clear();
}
