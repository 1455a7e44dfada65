// The patch module's names for the bytecode machine.
#include "patch_fixture.h"
#include "quarn/rivm.h"

namespace {

// Adds the bytecode machine to the patch fixture. It is installed before the system starts, and
// the update that follows gives the patch module the chance to register its names there.
class PatchNamesTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryVM), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        RiSystemUpdate();
    }
    static RtVMStub find(const char *name) {
        auto f = (RtVMStub(*)(const char *))RiCallBackGet(RI_CALLBACK_VM_NATIVE_FIND);
        // Without the machine there is no lookup callback, so the result is null instead of a call
        // through a null pointer.
        return f ? f(name) : nullptr;
    }
};

} // namespace

TEST_F(PatchNamesTest, EveryNameIsBoundAndASecondUpdateRegistersNothing) {
    const char *names[] = {"RiEntryPatchGeometry",        "RiFaceEdgeCreateBSpline",       "RiFaceEdgeCreateLinear",
                           "RiGetStandardCubicBasis",     "RiPrimitiveBSplineTrimming",    "RiPrimitiveCreateBSplinePatch",
                           "RiPrimitiveCreateBezierPatch", "RiPrimitiveCreateBiCubicMesh", "RiPrimitiveCreateBiCubicPatch",
                           "RiPrimitiveCreateBiLinearMesh", "RiPrimitiveCreateBiLinearPatch", "RiPrimitiveGetBases",
                           "RiPrimitiveLinearTrimming",   "RiPrimitiveSetBases"};
    for (const char *n : names) EXPECT_NE(find(n), nullptr) << n;
    RtData h{};
    ASSERT_EQ(RiEntryPatchGeometry(10, &h), 0u);
    // The update in SetUp has already bound the names, so calling the module's update handler
    // again must report 0, meaning nothing new.
    EXPECT_EQ(((RtProcVoid)h.u.func)(), 0u);
}

TEST_F(PatchNamesTest, BSplineFaceEdgeByNameTakesDoublesForStartAndFinish) {
    RtVMStub stub = find("RiFaceEdgeCreateBSpline");
    ASSERT_NE(stub, nullptr);
    const double knots[5] = {0, 0, 0.5, 1, 1}, pts[6] = {0, 0, 1, 0, 1, 1};
    // Arguments go by position, and the caller must fill the union member that the stub reads.
    // Start and finish are doubles: passed as integers, their bits would be misread. Three points
    // of order 2 need 3 + 2 = 5 knots.
    RtData a[7] = {};
    a[0].u.n32 = 0;
    a[1].u.n32 = 3;
    a[2].u.n32 = 2;
    a[3].u.ptr = (void *)knots;
    a[4].u.d = 0.25;
    a[5].u.d = 0.75;
    a[6].u.ptr = (void *)pts;
    RtData r{};
    stub(a, 7, &r);
    EXPECT_EQ(r.type, (RtType)RI_VM_STUB_VALUE);
    auto *fe = (RtFaceEdge *)r.u.ptr;
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->start, 0.25);
    EXPECT_EQ(fe->finish, 0.75);
    RtFaceLoop *loop = nullptr;
    // The edge is handed to a loop, which starts out null, so destroying the loop is the only
    // cleanup needed.
    RiFaceLoopAddFaceEdge(&loop, fe);
    RiFaceLoopDestroy(loop);
}
