// Analytic surface primitives written to an object stream and read back
// evaluate alike; the read record's w axis is u axis x v axis.
#include <cmath>
#include <cstdio>

#include "imp_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "surfpersist.h"

namespace {

// Extends the kernel that ImpTest::SetUp prepares with the object, SMAIO and I/O manager modules,
// then selects object streams, so a test can pass primitives to roundTrip and compare the records
// on both sides.
class ImpPersistTest : public ImpTest, protected SurfacePersistence {
protected:
    void SetUp() override {
        ImpTest::SetUp();
        // The modules are installed before RiSystemStart and the primitive types registered after
        // it; a failed ASSERT leaves SetUp there, so no later step runs on a half-built kernel.
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        RtData d{};
        d.type = RI_TYPE_ENUM;
        // The enum value travels in u.n32, and the type tag has to agree with the union member
        // used.
        d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    }

};

} // namespace

TEST_F(ImpPersistTest, EveryKindRoundTripsThroughAnObjectStream) {
    // top - o is (1, 1, 2) and ax is not of unit length, so no surface axis lines up with a
    // coordinate axis.
    const double o[3] = {0.5, -1, 2}, top[3] = {1.5, 0, 4}, ax[3] = {0.2, 0.3, 1};
    std::vector<RtPrim *> prims = {
        RiPrimitiveCreateCylinderSurface(o, top, 1.25),   RiPrimitiveCreateSphereSurface(o, 2.0),
        RiPrimitiveCreateConeSurface(o, top, 2.0, 0.5),   RiPrimitiveCreateTorusSurface(o, ax, 0.5, 2.0),
        RiPrimitiveCreateDiskSurface(o, ax, 0.25, 1.0),   RiPrimitiveCreateParaboloidSurface(o, top, 0.5, 1.5),
    };
    for (RtPrim *p : prims) ASSERT_NE(p, nullptr);
    // The results are matched to prims by index, so the order must survive the trip.
    std::vector<RtPrim *> back = roundTrip(prims);
    ASSERT_EQ(back.size(), prims.size());
    for (size_t i = 0; i < prims.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(back[i], nullptr);
        RtImplicitSurface *a = record(prims[i]), *b = record(back[i]);
        ASSERT_NE(b, nullptr);
        // The original is still alive here, so a different address with a count of 1 shows that
        // the read primitive has a record of its own.
        EXPECT_NE(a, b);
        EXPECT_EQ(b->refCount, 1u);
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(b->flags, a->flags);
        // Points inside the parameter rectangle.
        const std::vector<double> r = uvBound(prims[i]);
        const double fr[3][2] = {{0.1, 0.2}, {0.6, 0.9}, {0.35, 0.5}};
        for (const auto &f : fr) {
            // r holds u low, u high, v low, v high. With u from 0 to 2, the fraction 0.6 gives u =
            // 1.2.
            const double uv[2] = {r[0] + f[0] * (r[1] - r[0]), r[2] + f[1] * (r[3] - r[2])};
            double P[3], Q[3];
            ASSERT_EQ(RiPrimitiveSurfacePoint(prims[i], uv, P), 0u);
            ASSERT_EQ(RiPrimitiveSurfacePoint(back[i], uv, Q), 0u);
            for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(P[k], Q[k]);
        }
        RiPrimitiveDestroy(back[i]);
        RiPrimitiveDestroy(prims[i]);
    }
}

TEST_F(ImpPersistTest, ReadWAxisIsUAxisCrossVAxis) {
    // The lemon is left-handed: its w axis is the opposite of u x v.
    const double c[3] = {0, 0, 0}, z[3] = {0, 0, 1};
    RtPrim *lemon = RiPrimitiveCreateTorusSurface(c, z, 2, -1);
    ASSERT_NE(lemon, nullptr);
    RtImplicitSurface *a = record(lemon);
    std::vector<RtPrim *> back = roundTrip({lemon});
    ASSERT_EQ(back.size(), 1u);
    ASSERT_NE(back[0], nullptr);
    RtImplicitSurface *b = record(back[0]);
    const double *U = b->u_axis, *V = b->v_axis;
    // Worked out by hand from the read axes: U = (1, 0, 0) and V = (0, 1, 0) would give (0, 0, 1).
    const double uxv[3] = {U[1] * V[2] - U[2] * V[1], U[2] * V[0] - U[0] * V[2], U[0] * V[1] - U[1] * V[0]};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(b->w_axis[k], uxv[k]);
        // The axis comes back reversed against the original, while the left-handed flag checked
        // below survives.
        EXPECT_NEAR(b->w_axis[k], -a->w_axis[k], 1e-15);
    }
    EXPECT_EQ(b->flags & RI_IMP_LEFT_HANDED, RI_IMP_LEFT_HANDED);
    RiPrimitiveDestroy(back[0]);
    RiPrimitiveDestroy(lemon);
}
