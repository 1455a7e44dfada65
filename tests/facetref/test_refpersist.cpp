// A surface's refinement ("facet_ref") is saved with the surface: through an
// object stream and through the archive in both forms it reads back with the
// same criteria, surfaces that shared one refinement share one again, and a
// surface without one reads back without one. Facets are never saved.
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "smaxml.h"
#include "surfpersist.h"

namespace {

// Adds the object, archive and stream modules to the surface kernel of the base fixture, so a test
// body can go straight to building, saving and comparing surfaces.
class RefinementPersistTest : public FacetSurfTest, protected SurfacePersistence {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryObject), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySMAIO), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIOManager), 0u);
        // The base SetUp has already started the system once, before these three modules were
        // installed, so it is started again here.
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiPrimitiveTypesRegister(), 0u);
        RiSystemUpdate();
        ASSERT_EQ(SmaXmlInstall(), 0u); // the text form's parser
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = RI_IOM_KIND_OBJECT_STREAMS;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    }
    // The caller owns the result and must give it to RiFacetRefinementDestroy. Failures are
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    static RtFacetRefinement *chordAndLevels(double d, RtInt32 maxLevel) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = d;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        // The union still holds the double; clearing it keeps its leftover bytes from lying beside
        // the narrower 32-bit value.
        v = RtData{};
        v.type = RI_TYPE_INT32;
        v.u.i32 = maxLevel;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MAX_LEVEL, &v), 0u);
        return r;
    }
    static RtPrim *sphere(double x) {
        const RtDouble c[3] = {x, 0, 0};
        return RiPrimitiveCreateSphereSurface(c, 1.0);
    }
    // Demands two distinct objects, so the comparison cannot pass by handing back the original.
    // surfDev is compared exactly: 0.03 has no exact binary form, so the text archive must carry
    // enough digits to restore the same double.
    static void expectSameCriteria(const RtFacetRefinement *a, const RtFacetRefinement *b) {
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(b->surfDev, a->surfDev);
        EXPECT_EQ(b->maxLevel, a->maxLevel);
        EXPECT_EQ(b->flags, a->flags);
    }
};

TEST_F(RefinementPersistTest, RefinementRoundTripsThroughAnObjectStreamSharedOnce) {
    RtFacetRefinement *ref = chordAndLevels(0.0125, 7);
    RtPrim *a = sphere(0), *b = sphere(3), *bare = sphere(6);
    ASSERT_TRUE(a && b && bare);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(a, ref), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(b, ref), 0u);
    // Only a is faceted before saving; without this, finding no facets on back[0] later would
    // prove nothing.
    ASSERT_EQ(RiPrimitiveCreateFacets(a, nullptr), 0u);
    ASSERT_NE(facetsOf(a), nullptr);
    std::vector<RtPrim *> back = roundTrip({a, b, bare});
    ASSERT_EQ(back.size(), 3u);
    for (RtPrim *p : back) ASSERT_NE(p, nullptr);
    RtFacetRefinement *ra = RiPrimitiveGetFacetRefinement(back[0]);
    expectSameCriteria(ref, ra);
    EXPECT_EQ(RiPrimitiveGetFacetRefinement(back[1]), ra) << "one refinement for both surfaces";
    // A null ra makes expectSameCriteria return only from itself, so the test arrives here and
    // must not read through it.
    if (ra) {
        EXPECT_EQ(ra->refcount, 2u) << "one reference per surface holding it";
    }
    EXPECT_EQ(RiPrimitiveGetFacetRefinement(back[2]), nullptr);
    EXPECT_EQ(facetsOf(back[0]), nullptr) << "facets are made again on demand";
    // The read surface facets with its read refinement.
    EXPECT_EQ(RiPrimitiveCreateFacets(back[0], nullptr), 0u);
    EXPECT_NE(facetsOf(back[0]), nullptr);
    for (RtPrim *p : back) RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
    RiPrimitiveDestroy(bare);
    // The test keeps its own hold on ref until the surfaces using it are gone. ra gets no such
    // call, as it was only looked up through the read surfaces.
    RiFacetRefinementDestroy(ref);
}

TEST_F(RefinementPersistTest, RefinementRoundTripsThroughTheArchiveInBothForms) {
    RtFacetRefinement *ref = chordAndLevels(0.03, 5);
    for (RtInt32 text : {0, 1}) {
        SCOPED_TRACE(text ? "text" : "binary");
        // One ref serves both archive forms, attached to a new sphere each time, so it must
        // outlive the destruction of every s.
        for (bool with : {false, true}) {
            RtPrim *s = sphere(0);
            ASSERT_NE(s, nullptr);
            if (with) {
                ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
            }
            const std::string bytes = write(0x20001, s, text);
            ASSERT_FALSE(bytes.empty());
            RtArchivePair pair{};
            ASSERT_EQ(read(bytes, text, &pair), 0u) << bytes;
            auto *back = static_cast<RtPrim *>(pair.value);
            ASSERT_NE(back, nullptr);
            if (with) {
                expectSameCriteria(ref, RiPrimitiveGetFacetRefinement(back));
            } else {
                EXPECT_EQ(RiPrimitiveGetFacetRefinement(back), nullptr);
            }
            RiPrimitiveDestroy(back);
            RiPrimitiveDestroy(s);
        }
    }
    RiFacetRefinementDestroy(ref);
}

} // namespace
