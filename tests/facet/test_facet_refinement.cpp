// Facet refinements: criteria by number, reference counts and the working
// criteria derived for one run; edge polylines and their pools.
#include <cmath>

#include "facet/facet_fixture.h"

namespace {

// Criteria are set on a refinement by number as typed values, read back raw, and then turned by
// the prepare call into the working criteria of one run. The tests compare the two sides, since
// preparation squares distances, converts angles and limits levels without the caller seeing it.
// Diagnostics gather in a shared list, which is cleared before each step that looks for one.
// Refinements are reference counted, and the last test frees edge point and uv lists back to their
// pools.
class FacetRefinementTest : public FacetTest {
protected:
    // The type tag and the union member must agree, because the tag is what tells the setter which
    // member to read.
    static RtData real(double x) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = x;
        return d;
    }
    static RtData nat(RtNat32 x) {
        RtData d{};
        d.type = RI_TYPE_NAT32;
        d.u.n32 = x;
        return d;
    }
    RtFacetCriteria prepare(RtFacetRefinement *r) {
        RtFacetCriteria k{};
        // EXPECT rather than ASSERT, since this helper returns a value and a fatal assertion needs
        // a void function.
        EXPECT_EQ(RiFacetRefinementPrepare(r, &k), 0u);
        return k;
    }
};

TEST_F(FacetRefinementTest, NewRefinementHoldsTheBuiltInDefaults) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    RtData d{};
    struct Row {
        RtNat32 id;
        RtType type;
        double value;
    };
    for (Row row : {Row{0, RI_TYPE_DOUBLE, 0.5}, Row{6, RI_TYPE_DOUBLE, 4.0}, Row{8, RI_TYPE_NAT32, 10},
                    Row{7, RI_TYPE_NAT32, 0}, Row{10, RI_TYPE_BITFIELD, 0}, Row{20, RI_TYPE_DOUBLE, 0}}) {
        ASSERT_EQ(RiFacetRefinementGetCriterion(r, row.id, &d), 0u) << row.id;
        EXPECT_EQ(d.type, row.type) << row.id;
        // One table serves three types by comparing as double; the natural number and the bit
        // field are both read from n32.
        EXPECT_EQ(row.type == RI_TYPE_DOUBLE ? d.u.d : (double)d.u.n32, row.value) << row.id;
    }
    EXPECT_EQ(RiFacetRefinementDestroy(r), 0u);
}

TEST_F(FacetRefinementTest, SetCriterionRefusesWrongInputWithDiagnostic634) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData minusOne{};
    minusOne.type = RI_TYPE_INT32;
    minusOne.u.i32 = -1;
    RtData text{};
    text.type = RI_TYPE_STRING;
    struct Row {
        RtNat32 id;
        RtData *value;
    };
    RtData good = real(1);
    // In turn: a signed integer for number 7, a string for number 0, a well-formed double for
    // number 11, which is refused all the same, and no value at all.
    for (Row row : {Row{7, &minusOne}, Row{0, &text}, Row{11, &good}, Row{0, nullptr}}) {
        // Cleared for each row, otherwise the 634 of an earlier row would satisfy the check of a
        // later one.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, row.id, row.value), RI_FACET_REFUSED) << row.id;
        EXPECT_TRUE(sawDiagnostic(634)) << row.id;
    }
    RtData big = nat(70000);
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, 8, &big), 0u);
    RtData d{};
    RiFacetRefinementGetCriterion(r, 8, &d);
    // 70000 - 65536 = 4464: the set succeeds and the value wraps instead of being refused or
    // limited.
    EXPECT_EQ(d.u.n32, 4464u); // kept in 16 bits
    RtData flags{};
    flags.type = RI_TYPE_BITFIELD;
    // The mark is cleared by hand so that the check below can tell whether setting the flags
    // raises it again; it must not.
    r->flags &= ~RI_FACET_CHANGED;
    // The top two bits say what to do with the low ones: 0x40000001 turns bit 0 on and 0x80000001
    // turns it off again. A plain 2 carries neither top bit and is refused.
    flags.u.n32 = 0x40000001u;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, 10, &flags), 0u);
    EXPECT_EQ(RiFacetRefinementGetFlags(r), 1u);
    EXPECT_FALSE(r->flags & RI_FACET_CHANGED);
    flags.u.n32 = 0x80000001u;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, 10, &flags), 0u);
    EXPECT_EQ(RiFacetRefinementGetFlags(r), 0u);
    flags.u.n32 = 2;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, 10, &flags), RI_FACET_REFUSED);
    RiFacetRefinementDestroy(r);
}

TEST_F(FacetRefinementTest, WorkingCriteriaFollowThePreparationRules) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v = real(0.25);
    RiFacetRefinementSetCriterion(r, 0, &v);
    v = real(0.5);
    RiFacetRefinementSetCriterion(r, 1, &v);
    RtFacetCriteria k = prepare(r);
    // Working flatness is the square of the set distance: 0.25 * 0.25 = 0.0625. The larger 0.5 in
    // criterion 1 adds nothing beside it, so its flag is dropped.
    EXPECT_DOUBLE_EQ(k.r.flatness, 0.0625);
    EXPECT_FALSE(k.r.flags & RI_FACET_SIL_TOL);
    v = real(0);
    RiFacetRefinementSetCriterion(r, 0, &v);
    k = prepare(r);
    // With criterion 0 at zero, criterion 1 takes its place: 0.5 * 0.5 = 0.25. Its own flag is off
    // here too.
    EXPECT_DOUBLE_EQ(k.r.flatness, 0.25);
    EXPECT_FALSE(k.r.flags & RI_FACET_SIL_TOL);
    // Boundary factor: 1 and 1.5 are dropped; 0.5 with flatness 1 gives 0.25.
    v = real(1);
    RiFacetRefinementSetCriterion(r, 0, &v);
    for (double b : {1.0, 1.5}) {
        v = real(b);
        RiFacetRefinementSetCriterion(r, 9, &v);
        EXPECT_FALSE(prepare(r).r.flags & RI_FACET_BDY_FACTOR) << b;
    }
    v = real(0.5);
    RiFacetRefinementSetCriterion(r, 9, &v);
    // The factor applies to the distance before squaring: (0.5 * 1) squared is 0.25.
    EXPECT_DOUBLE_EQ(prepare(r).bdyFlatness, 0.25);
    // norm_dev 120 counts as 90; levels are limited.
    v = real(120);
    RiFacetRefinementSetCriterion(r, 4, &v);
    RtData lv = nat(300);
    RiFacetRefinementSetCriterion(r, 8, &lv);
    // Changed before the prepare call on purpose or not, lv no longer matters to r: the 255 below
    // holds only if the setter copied the 300.
    lv = nat(12);
    k = prepare(r);
    // The angle is kept as 1 - cos(angle), which is 1 at 90 degrees. The tolerance allows for a
    // cosine that is not exactly zero in floating point.
    EXPECT_NEAR(k.r.normDev, 1.0, 1e-15);
    EXPECT_EQ(k.r.maxLevel, 255);
    RiFacetRefinementSetCriterion(r, 7, &lv);
    lv = nat(10);
    RiFacetRefinementSetCriterion(r, 8, &lv);
    // A minimum of 12 above a maximum of 10 is lowered to the maximum.
    EXPECT_EQ(prepare(r).r.minLevel, 10);
    RiFacetRefinementDestroy(r);
}

TEST_F(FacetRefinementTest, OnlyAspectRatioGetsBoundingCriteriaAndWarnsWhenViewDependent) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData zero = real(0), lv = nat(0);
    // Zero switches off the flatness and the level limit, so of the defaults checked in the first
    // test only number 6 is still in force. Preparation then supplies a normal deviation of 20
    // degrees, 1 - cos(20°) or about 0.06, and a level limit of 10.
    RiFacetRefinementSetCriterion(r, 0, &zero);
    RiFacetRefinementSetCriterion(r, 8, &lv);
    capturedDiagnostics().clear();
    RtFacetCriteria k = prepare(r);
    EXPECT_TRUE(k.r.flags & RI_FACET_NORM_DEV);
    EXPECT_NEAR(k.r.normDev, 1 - std::cos(20 * M_PI / 180), 1e-12);
    EXPECT_EQ(k.r.maxLevel, 10);
    EXPECT_TRUE(sawDiagnostic(636));
    // The same criteria are prepared again with view independence on: the level limit of 10 is
    // still supplied, but diagnostic 636 stays silent.
    state->controls.viewIndependent = 1;
    capturedDiagnostics().clear();
    k = prepare(r);
    EXPECT_EQ(k.r.maxLevel, 10);
    EXPECT_TRUE(k.r.flags & RI_FACET_VIEW_INDEPENDENT);
    EXPECT_FALSE(sawDiagnostic(636));
    state->controls.viewIndependent = 0;
    RiFacetRefinementDestroy(r);
}

TEST_F(FacetRefinementTest, DestroyedRefinementHeldByOthersRefusesSets) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    // Destroy gives up the creator's reference and leaves two. From then on sets, copies and a
    // second destroy are refused, and the refused destroy takes no reference, so exactly two
    // releases are still owed.
    r->refcount = 3; // two holders besides the creator
    EXPECT_EQ(RiFacetRefinementDestroy(r), 0u);
    EXPECT_EQ(r->refcount, 2);
    RtData v = real(1);
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, 0, &v), RI_FACET_REFUSED);
    EXPECT_EQ(RiFacetRefinementCopy(r), nullptr);
    EXPECT_EQ(RiFacetRefinementDestroy(r), RI_FACET_REFUSED);
    RiFacetRefinementRelease(r);
    RiFacetRefinementRelease(r);
}

TEST_F(FacetRefinementTest, EdgePolylinesFreeFirstThroughLastOnce) {
    const double P[3] = {1, 2, 3};
    RtFacetEdgePoint *a = RiFacetEdgePointCreate(0.0, P), *b = RiFacetEdgePointCreate(1.0, P);
    ASSERT_TRUE(a && b);
    a->next = b;
    // With no null link to stop at, the free has to go by the list's last pointer; following next
    // past it would reach a point already returned.
    b->next = a; // a ring: freeing stops after the last point
    RtFacetEdgePointList *ring = RiFacetEdgePointListCreate(a, b);
    ASSERT_NE(ring, nullptr);
    RiFacetEdgePointListFree(ring);
    RtFacetEdgePoint *single = RiFacetEdgePointCreate(0.5, P);
    // First and last are the same point here, which must be freed once and not twice.
    RiFacetEdgePointListFree(RiFacetEdgePointListCreate(single, single));
    const double uv[2] = {0.25, 0.75};
    RtFacetEdgeUV *q = RiFacetEdgeUVCreate(uv, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->segment, nullptr);
    RtFacetEdgeUVList *l = RiFacetEdgeUVListCreate(q, q);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->mergeStamp, 0u);
    RiFacetEdgeUVListFree(l);
    // Everything went back: the pools purge cleanly and the next items reuse them.
    EXPECT_EQ(RiFacetEdgePurge(), 0u);
}

} // namespace
