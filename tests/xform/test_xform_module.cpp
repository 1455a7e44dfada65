// The transforms module's entry: queries, the group control, the callback
// table, start, purge and terminate, and the name bindings.
#include <string>
#include <vector>

#include "kernel/vm_standin.h"
#include "transform_fixture.h"

namespace {

using TransformModuleTest = TransformTest;

// The record starts zeroed and the entry's own status is dropped, so the tests judge an answer by
// its type and value alone.
RtData query(RtNat32 q) {
    RtData d{};
    RiEntryTransforms(q, &d);
    return d;
}

// The cast checks nothing: q has to be a query that answers RI_TYPE_FUNC, and F has to be the real
// signature of the function behind it.
template <class F> F handler(RtNat32 q) { return (F)query(q).u.func; }

TEST_F(TransformModuleTest, QueriesAnswerTheModuleDescription) {
    EXPECT_EQ(query(RI_QUERY_MODULE_ID).u.n32, 15u);
    EXPECT_STREQ(query(RI_QUERY_NAME).u.str, "rixform");
    EXPECT_EQ(query(RI_QUERY_INTERFACE_VERSION).u.i32, 8);
    EXPECT_EQ(query(RI_QUERY_VERSION).u.n32, 0x07041319u);
    EXPECT_EQ(query(RI_QUERY_MARKED_BUILD).type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(query(RI_QUERY_MARKED_BUILD).u.n32, 0u);
    EXPECT_EQ(query(RI_QUERY_EXECUTE).type, (RtType)RI_TYPE_NULL);
    for (RtNat32 q : {1u, 2u, 5u, 7u, 9u, 10u, 12u}) EXPECT_EQ(query(q).type, (RtType)RI_TYPE_FUNC) << q;
    EXPECT_EQ(query(99).type, (RtType)RI_TYPE_NULL);
}

TEST_F(TransformModuleTest, GroupControlAndUnknownControls) {
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_TRANSFORM_GROUP, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(d.u.n32, 0u);
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiControlSet(RI_CONTROL_TRANSFORM_GROUP, &on), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_TRANSFORM_GROUP, &d), 0u);
    EXPECT_EQ(d.u.n32, 1u);
    // The unknown id goes straight to the module's own handlers instead of through RiControlSet
    // and RiControlGet, so the refusal checked here is the module's answer.
    auto set = handler<RtProcControlSet>(RI_QUERY_CONTROL_SET);
    auto get = handler<RtProcControlGet>(RI_QUERY_CONTROL_GET);
    EXPECT_EQ(set(0xF0002u, &on), 0x40000012u);
    EXPECT_EQ(get(0xF0002u, &d), 0x40000012u);
}

TEST_F(TransformModuleTest, CallbackTableAnswersItsIdsOnly) {
    EXPECT_EQ(RiCallBackGet(0xF0420u), (RtFunc)RiTransformGetMatrix);
    EXPECT_EQ(RiCallBackGet(0xF0001u), (RtFunc)RiTransformPoint);
    EXPECT_EQ(RiCallBackGet(0xF0006u), (RtFunc)RiPrimitiveSetTransform);
    EXPECT_EQ(RiCallBackGet(0xF042Bu), (RtFunc)RiTransformDefine);
    auto cb = handler<RtProcCallBack>(RI_QUERY_CALLBACK);
    RtFunc f = nullptr;
    // 0xF0000 and 0xF042C are the direct neighbours of ids answered above, 0xF0001 and 0xF042B, so
    // a range check that is off by one shows here.
    for (RtControlId id : {0xF0412u, 0xF0413u, 0xF0414u, 0xF0415u, 0xF0000u, 0xF0011u, 0xF0401u, 0xF042Cu}) {
        EXPECT_EQ(cb(0, id, &f), 0x40000012u) << std::hex << id;
    }
    f = (RtFunc)RiTransformPoint;
    EXPECT_EQ(cb(1, 0xF0001u, &f), 0x40000012u); // nothing can be set
    EXPECT_EQ(RiCallBackGet(0xF0001u), (RtFunc)RiTransformPoint);
    // The sweep covers 0xF0000 to 0xF04FF, so an entry added or lost in that range changes the
    // count even if no line above names it. The 45 has to change together with the table.
    int count = 0;
    for (RtControlId id = 0xF0000u; id < 0xF0500u; ++id)
        if (cb(0, id, &f) == 0) ++count;
    EXPECT_EQ(count, 45);
}

TEST_F(TransformModuleTest, StartTwiceIsRefusedAndPurgeKeepsTransforms) {
    auto start = handler<RtProcVoid>(RI_QUERY_START);
    // Kept to show that the refused start did not put a new state in place of the running one.
    XfState *before = xfState();
    EXPECT_EQ(start(), 0x40000012u);
    EXPECT_EQ(xfState(), before);
    RtTransform *t = RiTransformCreate();
    RtVector v = {1, 2, 3};
    RiTransformTranslate(t, v);
    EXPECT_EQ(handler<RtProcVoid>(RI_QUERY_PURGE)(), 0u);
    EXPECT_EQ(RiTransformGetType(t), 0x21u);
    RiTransformDestroy(t);
}

TEST_F(TransformModuleTest, TerminateKeepsTransformsThatPrimitivesStillHold) {
    RtPrim *prim = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    ASSERT_NE(prim, nullptr);
    RtTransform *t = RiTransformCreate();
    RtVector v = {1, 0, 0};
    RiTransformTranslate(t, v);
    ASSERT_EQ(RiPrimitiveSetTransform(prim, t), 0u);
    RiTransformDestroy(t); // the primitive holds the last reference
    // The create gave one reference and the primitive took another; the destroy gave back the
    // first. The module therefore terminates with a count of 1 outstanding, and may drop its state
    // pointer but not what that transform still needs.
    EXPECT_EQ(handler<RtProcVoid>(RI_QUERY_TERMINATE)(), 0u);
    EXPECT_EQ(xfState(), nullptr);
    // The held transform is still whole and usable.
    RtTransform *held = RiPrimitiveGetTransform(prim);
    ASSERT_EQ(held, t);
    RtPoint o = {0, 0, 0}, q;
    EXPECT_EQ(RiTransformPoint(q, o, held), 0u);
    EXPECT_EQ(q[0], 1.0);
    // A fresh start runs beside it; the old state goes with the primitive.
    EXPECT_EQ(handler<RtProcVoid>(RI_QUERY_START)(), 0u);
    ASSERT_NE(xfState(), nullptr);
    RtPrim *other = RiPrimitiveCreate(nullptr, RI_PRIM_MESH);
    RtTransform *fresh = RiTransformCreate();
    RiTransformScale(fresh, 2, 2, 2);
    EXPECT_EQ(RiPrimitiveSetTransform(other, fresh), 0u);
    RiTransformDestroy(fresh);
    // The transform of prim belongs to the terminated state and that of other to the new one, so
    // the two releases have to reach different states.
    EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(other), 0u);
}

using namespace vmstandin;

TEST_F(TransformModuleTest, NamesAreBoundOnceThroughTheRegistry) {
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    registry().clear(); // the start's update pass bound every module's names
    auto update = handler<RtProcVoid>(RI_QUERY_UPDATE);
    EXPECT_EQ(update(), 0u);
    // One more than the 45 callbacks counted in the sweep above; the entry's own name comes first.
    ASSERT_EQ(registry().size(), 46u);
    EXPECT_EQ(registry().front().first, "RiEntryTransforms");
    EXPECT_EQ(update(), 0u); // bound already: nothing again
    EXPECT_EQ(registry().size(), 46u);
    // A stub calls its function with the arguments' values.
    Stub create = vmFind("RiTransformCreate");
    Stub scale = vmFind("RiTransformScale");
    Stub type = vmFind("RiTransformGetType");
    Stub destroy = vmFind("RiTransformDestroy");
    ASSERT_TRUE(create && scale && type && destroy);
    RtData result{};
    create(nullptr, 0, &result);
    // The pointer comes back under the null type, so it is read from u.ptr without a type to
    // confirm it.
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    auto *t = (RtTransform *)result.u.ptr;
    ASSERT_NE(t, nullptr);
    // The same four arguments go to three stubs: the scale uses them all, while the type query and
    // the destroy need just the transform in front.
    RtData args[4] = {makePointer(t), makeDouble(2), makeDouble(3), makeDouble(4)};
    EXPECT_EQ(scale(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(type(args, sizeof args / sizeof args[0], &result), 0x41u);
    EXPECT_EQ(result.u.n32, 0x41u);
    EXPECT_EQ(destroy(args, sizeof args / sizeof args[0], &result), 0u);
}

} // namespace
