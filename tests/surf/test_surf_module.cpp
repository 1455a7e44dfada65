// The module frame: query answers, controls, callbacks and execute ids.
#include "quarn/risysref.h"
#include "surf_fixture.h"

// Reaches the module by numeric id through controls, execute calls and callbacks, and compares
// statuses and values with fixed answers. Functions come back as a plain RtFunc or inside an
// RtData and are cast to their real signature before the call. State set on the way, such as the
// scene list, is shared, so a test puts it back before it destroys what it refers to.
TEST_F(SurfTest, ControlsKeepTheirTypesAndIgnoreNonPositiveTolerances) {
    RtData d{};
    ASSERT_EQ(RiControlGet(0xE0001u, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_DOUBLE_EQ(d.u.d, 0.01);
    d.u.d = -1.0;
    // A negative tolerance is answered with 0 like a valid one, but the value stays at 0.01.
    EXPECT_EQ(RiControlSet(0xE0001u, &d), 0u);
    RtData got{};
    RiControlGet(0xE0001u, &got);
    EXPECT_DOUBLE_EQ(got.u.d, 0.01);
    // The module's own handler refuses a value of another type.
    RtData handler{};
    RiEntrySurfaces(1, &handler);
    auto set = (RtProcControlSet)handler.u.func;
    ASSERT_NE(set, nullptr);
    d.type = RI_TYPE_FLOAT;
    d.u.d = 0.5;
    EXPECT_EQ(set(0xE0001u, &d), 0x40000012u);
    d.type = RI_TYPE_DOUBLE;
    EXPECT_EQ(set(0xE0009u, &d), 0u);
    RiControlGet(0xE0006u, &got);
    EXPECT_EQ(got.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(got.u.n32, 0u);
}

TEST_F(SurfTest, ExecuteWithoutSceneListAnswersZeroAndUnknownIdsAreRefused) {
    for (RtNat32 id = 0xE0001u; id <= 0xE0007u; ++id) EXPECT_EQ(RiModuleExecute(14, id), 0u) << std::hex << id;
    // The mask asks for both bits of 0x40000012 and lets others be set as well.
    EXPECT_EQ(RiModuleExecute(14, 0xE0008u) & 0x40000012u, 0x40000012u);
}

TEST_F(SurfTest, CallbacksGiveThePublicFunctions) {
    EXPECT_EQ(RiCallBackGet(0xE042Eu), (RtFunc)RiSurfaceClassCreate);
    EXPECT_EQ(RiCallBackGet(0xE0400u), (RtFunc)RiCurveInitialise);
    EXPECT_NE(RiCallBackGet(0xE0001u), nullptr);
}

TEST_F(SurfTest, ExpansionWithoutFaceterAnswersNothingAndReportsIt) {
    RtPrim *p = plane();
    auto expand = (RtGeomReference * (*)(RtPrim *, RtContents *, RtNat32)) RiCallBackGet(0xE0001u);
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand(p, nullptr, 0x2u), nullptr);
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    EXPECT_EQ(*(RtNat32 *)word.u.ptr, 0x40000012u);
    // Neither facets nor generators asked for: one null entry.
    RtGeomReference *none = expand(p, nullptr, 0);
    ASSERT_NE(none, nullptr);
    // The null entity marks the end of the list, so an empty answer is still an array that has to
    // be destroyed.
    EXPECT_EQ(none->entity, nullptr);
    RiPrimitiveReferenceDestroy(none, 0);
    // Executes over a scene list holding the surface: without the faceter they are refused.
    void *array[1] = {p};
    RtGenericReference *list = RiPrimitiveListCreate(1, array);
    ASSERT_EQ(RiPrimitiveListSet(list), 0u);
    EXPECT_EQ(RiModuleExecute(14, 0xE0002u) & 0x40000012u, 0x40000012u);
    EXPECT_EQ(RiModuleExecute(14, 0xE0007u), 0u);
    // The scene list is unset first, so the module does not keep a list whose memory is about to
    // go.
    RiPrimitiveListSet(nullptr);
    RiGenericReferenceDestroy(list, nullptr);
    RiPrimitiveDestroy(p);
}
