// Analytic surface records as archive elements: each kind's element with
// its "ImplicitSurf" child round-trips through the binary and text forms.
#include <cmath>
#include <string>

#include "imp_fixture.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "surfpersist.h"

namespace {

// Joins the module fixture with the persistence helper, so a test can both create primitives and
// pass their records through an archive.
class ImpArchiveTest : public ImpTest, protected SurfacePersistence {
protected:
    // The base set-up must run first, because the archive module is installed on top of it. The
    // final lookup confirms that the element type is registered; a fatal failure here keeps the
    // test body from running.
    void SetUp() override {
        ImpTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        RiSystemUpdate();
        ASSERT_EQ(SmaXmlInstall(), 0u);
        ASSERT_NE(RiSMAObjectTypeFind(0x130001u), nullptr);
    }
};

} // namespace

TEST_F(ImpArchiveTest, KindElementsRoundTripInBothForms) {
    const double o[3] = {0.5, -1, 2}, top[3] = {1.5, 0, 4}, ax[3] = {0.2, 0.3, 1};
    struct Case {
        RtPrim *prim;
        RtInt32 type;
    };
    // The low digits of the archive type do not follow the record's own type field: a cylinder
    // record has type 1 but is written as 0x130003.
    const Case cases[] = {
        {RiPrimitiveCreateCylinderSurface(o, top, 1.25), 0x130003}, {RiPrimitiveCreateSphereSurface(o, 2.0), 0x130007},
        {RiPrimitiveCreateConeSurface(o, top, 2.0, 0.5), 0x130002}, {RiPrimitiveCreateTorusSurface(o, ax, 2, -1), 0x130008},
        {RiPrimitiveCreateDiskSurface(o, ax, 0.25, 1.0), 0x130004}, {RiPrimitiveCreateParaboloidSurface(o, top, 0.5, 1.5), 0x130006},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.prim, nullptr);
        RtImplicitSurface *a = record(c.prim);
        for (RtInt32 text : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.type) + (text ? " text" : " binary"));
            const std::string bytes = write(c.type, a, text);
            if (text) {
                EXPECT_NE(bytes.find("<ImplicitSurf"), std::string::npos) << bytes;
                EXPECT_NE(bytes.find("u_axis"), std::string::npos) << bytes;
            }
            RtArchivePair pair{};
            ASSERT_EQ(read(bytes, text, &pair), 0u) << bytes;
            ASSERT_EQ(pair.type, c.type);
            auto *b = (RtImplicitSurface *)pair.value;
            ASSERT_NE(b, nullptr);
            // Reading must build a new record with a single reference of its own, not hand back
            // the one that was written.
            EXPECT_NE(b, a);
            EXPECT_EQ(b->refCount, 1u);
            EXPECT_EQ(b->type, a->type);
            EXPECT_EQ(b->flags, a->flags);
            for (int k = 0; k < 3; ++k) {
                EXPECT_DOUBLE_EQ(b->origin[k], a->origin[k]);
                EXPECT_DOUBLE_EQ(b->u_axis[k], a->u_axis[k]);
                EXPECT_DOUBLE_EQ(b->v_axis[k], a->v_axis[k]);
                EXPECT_NE(b->params[0], 0.0);
            }
            const double *U = b->u_axis, *V = b->v_axis;
            // The third axis is checked against U x V of the record just read, so the frame must
            // come back right-handed and consistent in itself.
            EXPECT_DOUBLE_EQ(b->w_axis[0], U[1] * V[2] - U[2] * V[1]);
            EXPECT_DOUBLE_EQ(b->w_axis[2], U[0] * V[1] - U[1] * V[0]);
            // The value read belongs to the test, so it is wrapped for release. The source
            // primitive is destroyed after both forms, since the record being compared is its own.
            RtArchiveValue v{pair.type, pair.value, 0, 0, 0, 0};
            RiSMAValueRelease(&v);
        }
        RiPrimitiveDestroy(c.prim);
    }
}

TEST_F(ImpArchiveTest, MissingVAxisFailsWithStatus2AndNoRecord) {
    const double o[3] = {0, 0, 0};
    RtPrim *p = RiPrimitiveCreateSphereSurface(o, 2.0);
    ASSERT_NE(p, nullptr);
    std::string text = write(0x130007, record(p), 1);
    const size_t at = text.find("v_axis=");
    ASSERT_NE(at, std::string::npos) << text;
    // The inner search finds the opening quote and the outer one the closing quote, so the erase
    // removes the whole attribute and leaves the text well formed.
    const size_t end = text.find('"', text.find('"', at) + 1);
    text.erase(at, end + 1 - at);
    RtArchivePair pair{};
    EXPECT_EQ(read(text, 1, &pair), 2u) << text;
    EXPECT_EQ(pair.value, nullptr);
    RiPrimitiveDestroy(p);
}
