// The faceter's module frame: its controls and their limits, the callback
// table, the outcome report, the facet properties of surface primitives and
// the operations on a surface's facets that need no tessellation.
#include "facetsurf/facetsurf_fixture.h"

namespace {

// Packs four bytes with b0 lowest, so the first two arguments fill the low half: bytes(5, 2, 5, 2)
// is 0x02050205. No argument is masked, so a value above 255 would spill into the next field.
RtNat32 bytes(RtNat32 b0, RtNat32 b1, RtNat32 b2, RtNat32 b3) { return b0 | b1 << 8 | b2 << 16 | b3 << 24; }

// In each pair the count comes first and the level second, with the surface pair in the low half.
// A byte of 0xFF leaves its field as it was and 0xFE resets it, which is why the fifth row changes
// the surface pair to 8, 200 and still reads back 4, 3 for the curves.
TEST_F(FacetSurfTest, SampleControlKeepsTwoPairsAndAnswersTheCurvePairOnlyWhenItsCountIsSet) {
    struct Case {
        RtNat32 set;
        RtNat32 expected;
    };
    // Each row is applied after the previous one.
    const Case cases[] = {
        {bytes(0xFF, 0xFF, 0xFF, 0xFF), bytes(2, 2, 2, 2)},  // defaults; the curve pair answers the surface pair
        {bytes(5, 0xFE, 0, 0), bytes(5, 2, 5, 2)},          // curve count 0: surface pair repeated
        {bytes(0xFE, 0xFE, 0xFE, 0xFE), bytes(2, 2, 2, 2)}, // all back to the defaults
        {bytes(0xFF, 0xFF, 4, 3), bytes(2, 2, 4, 3)},       // curve pair of its own
        {bytes(9, 200, 0xFF, 0xFF), bytes(8, 200, 4, 3)},   // count limited to 8, level as given
        {bytes(0xFF, 0xFF, 12, 0xFE), bytes(8, 200, 8, 0)}, // curve count limited, level default
    };
    // The control's state carries over between rows, so their order is part of the test. The 8,
    // 200 expected in the last row was stored by the row before it, and moving or removing a row
    // changes what later rows must read.
    for (const Case &c : cases) {
        EXPECT_EQ(setControl(RI_CONTROL_FACET_SAMPLES, RI_TYPE_NAT32, c.set), 0u);
        const RtData d = getControl(RI_CONTROL_FACET_SAMPLES);
        EXPECT_EQ(d.type, RtType(RI_TYPE_NAT32));
        EXPECT_EQ(d.u.n32, c.expected) << std::hex << c.set;
    }
}

TEST_F(FacetSurfTest, TolerancesAreClampedToTheirLimitsAndResetByValuesNotAboveZero) {
    struct Case {
        RtDouble value;
        RtStatus status;
        RtDouble stored;
    };
    // The two resets follow rows that stored something else (0.001 and 1e-6), so reading 1e-10
    // afterwards shows that the value was replaced and not merely left alone.
    const Case cases[] = {{0.5, 0x20000012u, 0.001}, {-1.0, 0u, 1e-10},   {1e-20, 0x20000012u, 1e-15},
                          {1e-6, 0u, 1e-6},          {0.0, 0u, 1e-10},    {0.001, 0u, 0.001}};
    for (RtControlId id : {RI_CONTROL_FACET_POINT_TOLERANCE, RI_CONTROL_FACET_PARAM_TOLERANCE})
        for (const Case &c : cases) {
            EXPECT_EQ(setDouble(id, c.value), c.status) << c.value;
            EXPECT_EQ(getControl(id).u.d, c.stored) << c.value;
        }
}

TEST_F(FacetSurfTest, ControlsRefuseWrongTypesAndUnknownIdsLeavingTheValue) {
    EXPECT_EQ(getControl(RI_CONTROL_FACET_REPORT_MASK).u.n32, 0xC0u);
    // The mask is a bitfield, the type under which the outcome report test sets it, so a NAT32 is
    // refused whatever its value. The read that follows shows that a refused set leaves 0xC0 in
    // place.
    EXPECT_EQ(setControl(RI_CONTROL_FACET_REPORT_MASK, RI_TYPE_NAT32, 0x2u), 0x20000012u);
    EXPECT_EQ(getControl(RI_CONTROL_FACET_REPORT_MASK).u.n32, 0xC0u);
    // 0xD000B names a callback in the table tested below but no control. Both setting and reading
    // must refuse it, so the two kinds of id are not interchangeable.
    EXPECT_EQ(setControl(0xD000Bu, RI_TYPE_NAT32, 1), 0x20000012u);
    RtData d{};
    EXPECT_EQ(RiControlGet(0xD000Bu, &d), 0x20000012u);
    // View dependence is kept as its negation and answered as set.
    EXPECT_EQ(getControl(RI_CONTROL_FACET_VIEW_DEPENDENT).u.n32, 1u);
    EXPECT_EQ(setControl(RI_CONTROL_FACET_VIEW_DEPENDENT, RI_TYPE_BOOLEAN, 0), 0u);
    EXPECT_EQ(getControl(RI_CONTROL_FACET_VIEW_DEPENDENT).u.n32, 0u);
    EXPECT_EQ(state->controls.viewIndependent, 1);
    struct Case {
        RtControlId id;
        RtType type;
    };
    // Each control is written with its own type, and the read must give back that type as well as
    // the value, since callers choose the member of the union by it.
    for (const Case &c : {Case{RI_CONTROL_FACET_KEEP_EDGES, RI_TYPE_BOOLEAN}, {RI_CONTROL_FACET_SHARE_FLAGS, RI_TYPE_BITFIELD},
                          {RI_CONTROL_FACET_CLIP_GENERATORS, RI_TYPE_BOOLEAN}, {RI_CONTROL_FACET_TRIM_METHOD, RI_TYPE_ENUM}}) {
        EXPECT_EQ(setControl(c.id, c.type, 1), 0u) << std::hex << c.id;
        const RtData got = getControl(c.id);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.u.n32, 1u);
    }
}

// Creation gives a refinement one reference, held by its creator, and the control adds one of its
// own while it holds the pointer. The counts therefore move between 1 and 2 as the control goes
// from a to b to null.
TEST_F(FacetSurfTest, DefaultRefinementControlCountsOneReferenceOnlyWhenItChanges) {
    RtFacetRefinement *a = RiFacetRefinementCreate();
    RtFacetRefinement *b = RiFacetRefinementCreate();
    ASSERT_TRUE(a && b);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = a;
    EXPECT_EQ(RiControlSet(RI_CONTROL_FACET_REFINEMENT, &v), 0u);
    EXPECT_EQ(a->refcount, 2u);
    // Setting the pointer that is already held must not count again. Otherwise the single release
    // when b takes over would leave a at 2, and the expected 1 below would fail.
    EXPECT_EQ(RiControlSet(RI_CONTROL_FACET_REFINEMENT, &v), 0u);
    EXPECT_EQ(a->refcount, 2u);
    EXPECT_EQ(getControl(RI_CONTROL_FACET_REFINEMENT).u.ptr, a);
    v.u.ptr = b;
    EXPECT_EQ(RiControlSet(RI_CONTROL_FACET_REFINEMENT, &v), 0u);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_EQ(b->refcount, 2u);
    // Null empties the control and returns its reference, so both refinements are back to the
    // creator's single reference before they are destroyed.
    v.u.ptr = nullptr;
    EXPECT_EQ(RiControlSet(RI_CONTROL_FACET_REFINEMENT, &v), 0u);
    EXPECT_EQ(b->refcount, 1u);
    EXPECT_EQ(getControl(RI_CONTROL_FACET_REFINEMENT).u.ptr, nullptr);
    RiFacetRefinementDestroy(a);
    RiFacetRefinementDestroy(b);
}

TEST_F(FacetSurfTest, CallbacksAnswerTheTableAndRefuseSettingAndGaps) {
    struct Case {
        RtControlId id;
        RtFunc expected;
    };
    const Case cases[] = {
        {0xD0001u, (RtFunc)RiPrimitiveCreateFacets},    {0xD0002u, (RtFunc)RiPrimitiveDetachFacets},
        {0xD0003u, (RtFunc)RiPrimitiveReleaseFacets},   {0xD000Au, (RtFunc)RiFacetRefinementCreate},
        {0xD000Bu, (RtFunc)RiFacetRefinementDestroy},   {0xD000Cu, (RtFunc)RiPrimitiveSetFacetRefinement},
        {0xD000Du, (RtFunc)RiPrimitiveGetFacetRefinement}, {0xD000Eu, (RtFunc)RiFacetRefinementSetCriterion},
        {0xD000Fu, (RtFunc)RiFacetRefinementGetCriterion}, {0xD0406u, (RtFunc)RiFacetRefinementDebug},
        {0xD0408u, (RtFunc)RiFacetRefinementCopy},      {0xD040Au, (RtFunc)RiPrimitiveRefPolygonCount},
    };
    for (const Case &c : cases) EXPECT_EQ(RiCallBackGet(c.id), c.expected) << std::hex << c.id;
    // For these ids the test does not compare function addresses. It only requires a function that
    // can be called without arguments and answers 0.
    for (RtControlId id : {0xD0007u, 0xD0008u, 0xD0009u, 0xD0402u}) {
        auto f = (RtStatus(*)())RiCallBackGet(id);
        ASSERT_NE(f, nullptr) << std::hex << id;
        EXPECT_EQ(f(), 0u);
    }
    RtData q{};
    // The module's handler is fetched directly because RiCallBackGet returns just a function,
    // while the handler also answers a status, which is what tells a refusal apart.
    RiEntryFaceter(RI_QUERY_CALLBACK, &q);
    auto handler = (RtProcCallBack)q.u.func;
    ASSERT_NE(handler, nullptr);
    RtFunc f = nullptr;
    // Neither id has an entry: 0xD0404 lies between known ids and 0xD0000 just below the first
    // one.
    EXPECT_EQ(handler(0, 0xD0404u, &f), 0x20000012u);
    EXPECT_EQ(handler(0, 0xD0000u, &f), 0x20000012u);
    f = (RtFunc)RiPrimitiveCreateFacets;
    // A first argument of 1 asks to set. It is refused even for a known id given the very function
    // already in the table, so the entries cannot be replaced this way.
    EXPECT_EQ(handler(1, 0xD0001u, &f), 0x20000012u);
    // The module answers no execute handler.
    RtData e{};
    // The type is preset to 99 so that reading RI_TYPE_NULL proves the module wrote the answer and
    // did not just leave the record untouched.
    e.type = 99;
    RiEntryFaceter(RI_QUERY_EXECUTE, &e);
    EXPECT_EQ(e.type, RtType(RI_TYPE_NULL));
}

// Only code bits that are also in the mask count: 0x2 gives diagnostic 855 under mask 0xC2 but
// nothing under 0xC0. Bits 0x40 and 0x80 set a status without a diagnostic, and 0x80 wins when
// both are present. The top bit alone changes nothing, as 0x80000001 under 0xC0 answers 0.
TEST_F(FacetSurfTest, OutcomeReportTurnsMaskedBitsIntoDiagnosticsAndStatuses) {
    struct Case {
        RtNat32 mask, code;
        RtStatus status;
        std::vector<RtInt32> diagnostics;
    };
    const Case cases[] = {
        {0xC0u, 0x40u, 0x20000042u, {}},          {0xC2u, 0x2u, 0x20000012u, {855}},
        {0xC0u, 0x80000001u, 0u, {}},             {0xC0u, 0x80u, 0x20000006u, {}},
        {0xFFu, 0x80000015u, 0x20000012u, {947, 948, 950}}, {0xFFu, 0x20u, 0x20000012u, {951}},
        {0xFFu, 0x800000C0u, 0x20000006u, {}},    {0xC0u, 0x2u, 0u, {}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(setControl(RI_CONTROL_FACET_REPORT_MASK, RI_TYPE_BITFIELD, c.mask), 0u);
        // Diagnostics pile up in the capture, so it is emptied for each row; otherwise the 855 of
        // the second row would show up in the rows after it.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiFacetReportStatus(c.code, this), c.status) << std::hex << c.code;
        EXPECT_EQ(numbers(), c.diagnostics) << std::hex << c.code;
    }
}

class FacetPropertyTest : public FacetSurfTest {
protected:
    // The caller owns the sphere and must destroy it. The null check is an EXPECT because a fatal
    // ASSERT cannot be used in a function that returns a value.
    RtPrim *sphere(double r = 1.0) {
        const RtDouble centre[3] = {0, 0, 0};
        RtPrim *p = RiPrimitiveCreateSphereSurface(centre, r);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The list starts as null and grows by appending. It is released as soon as the group exists,
    // and the members live on, since the test destroys the spheres itself after the groups.
    static RtPrim *group(std::vector<RtPrim *> members) {
        RtGeomReference *list = nullptr;
        for (RtPrim *m : members) list = RiPrimitiveReferenceAppend(list, m);
        RtPrim *g = RiPrimitiveCreateGroup(list);
        RiPrimitiveReferenceDestroy(list, 0);
        return g;
    }
};

TEST_F(FacetPropertyTest, NewSurfaceReadsTheInitialFacetProperties) {
    // Stored (initialised) and not stored (default values) alike.
    const RtPropertyId ids[6] = {285, 286, 287, 288, 289, 290};
    RtContents *base = RiPrimTypeGetDefaultContents(RI_PRIM_SURFACE);
    for (RtContents *contents : {base, RiContentsUnion(base, 6, ids)}) {
        RtPrim *s = RiPrimitiveCreate(contents, RI_PRIM_SURFACE);
        ASSERT_NE(s, nullptr);
        // Properties come back as a pointer to the stored value, not as the value itself, hence
        // the casts and dereferences below.
        RtData d{};
        ASSERT_EQ(RiPrimitiveGetProperty(s, 288, &d), 0u);
        EXPECT_EQ(*static_cast<RtNat32 *>(d.u.ptr), 2u);
        ASSERT_EQ(RiPrimitiveGetProperty(s, 289, &d), 0u);
        EXPECT_EQ(*static_cast<RtNat32 *>(d.u.ptr), 2u);
        ASSERT_EQ(RiPrimitiveGetProperty(s, 290, &d), 0u);
        const double *rect = static_cast<const double *>(d.u.ptr);
        EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{0, -1, 0, -1}));
        EXPECT_EQ(facetsOf(s), nullptr);
        EXPECT_EQ(pointerProperty(s, 287), nullptr);
        EXPECT_EQ(RiPrimitiveGetFacetRefinement(s), nullptr);
        EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
    }
}

TEST_F(FacetPropertyTest, RefinementOnGroupsCountsOneReferencePerSurfaceAndNullDropsThem) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    std::vector<RtPrim *> surfaces;
    for (int i = 0; i < 5; ++i) surfaces.push_back(sphere());
    RtPrim *inner = group({surfaces[0], surfaces[1]});
    RtPrim *outer = group({surfaces[2], surfaces[3], surfaces[4], inner});
    ASSERT_TRUE(inner && outer);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(outer, r), 0u);
    // One reference belongs to the creator and one to each of the five spheres, including the two
    // reached through the inner group. The groups themselves add none.
    EXPECT_EQ(r->refcount, 6u);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(outer, r), 0u); // held already: unchanged
    EXPECT_EQ(r->refcount, 6u);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(outer, nullptr), 0u);
    EXPECT_EQ(r->refcount, 1u);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(outer, r), 0u);
    EXPECT_EQ(r->refcount, 6u);
    EXPECT_EQ(RiPrimitiveDestroy(outer), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(inner), 0u);
    for (RtPrim *s : surfaces) EXPECT_EQ(RiPrimitiveDestroy(s), 0u); // each lets go of its reference
    EXPECT_EQ(r->refcount, 1u);
    RiFacetRefinementDestroy(r);
}

TEST_F(FacetPropertyTest, CopiesShareTheRefinementButNeverTheFacets) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtPrim *s = sphere();
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, r), 0u);
    EXPECT_EQ(RiPrimitiveGetFacetRefinement(s), r);
    // A stand-in facet primitive held by the surface.
    RtPrim *facets = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    // The property takes the address of the pointer, not the pointer, just as reading it yields a
    // pointer to the stored one.
    v.u.ptr = &facets;
    ASSERT_EQ(RiPrimitiveSetProperty(s, 286, &v), 0u);
    RtPrim *copy = RiPrimitiveCopy(s, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiPrimitiveGetFacetRefinement(copy), r);
    // The three holders are the creator, the original surface and the copy.
    EXPECT_EQ(r->refcount, 3u);
    EXPECT_EQ(facetsOf(copy), nullptr);
    EXPECT_EQ(facetsOf(s), facets);
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    EXPECT_EQ(r->refcount, 2u);
    // Detaching hands the facets to the caller.
    EXPECT_EQ(RiPrimitiveDetachFacets(s), facets);
    // Detaching empties the slot, so a second call answers null and the mesh cannot be handed out
    // twice. From here on the test must destroy it separately from the surface.
    EXPECT_EQ(facetsOf(s), nullptr);
    EXPECT_EQ(RiPrimitiveDetachFacets(s), nullptr);
    EXPECT_EQ(RiPrimitiveDestroy(facets), 0u);
    EXPECT_EQ(RiPrimitiveDestroy(s), 0u);
    EXPECT_EQ(r->refcount, 1u);
    RiFacetRefinementDestroy(r);
}

TEST_F(FacetPropertyTest, OperationsOnPrimitivesThatAreNotSurfaces) {
    RtPrim *poly = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_POLYGON), RI_PRIM_POLYGON);
    ASSERT_NE(poly, nullptr);
    RtFacetRefinement *r = RiFacetRefinementCreate();
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(poly, r), 0x20000012u);
    EXPECT_EQ(RiPrimitiveSetFacetRefinement(nullptr, r), 0x20000012u);
    EXPECT_EQ(RiPrimitiveGetFacetRefinement(poly), nullptr);
    EXPECT_EQ(RiPrimitiveDetachFacets(poly), nullptr);
    EXPECT_EQ(RiPrimitiveDestroyFacets(poly), 0x20000012u);
    EXPECT_EQ(RiPrimitiveDestroyFacets(nullptr), 0x20000012u);
    // The refused calls above must not have taken a reference, or the refinement would outlive its
    // creator's release.
    EXPECT_EQ(r->refcount, 1u);
    RiFacetRefinementDestroy(r);
    RiPrimitiveDestroy(poly);
    // A surface without facets: destroying them answers the property read.
    RtPrim *s = sphere();
    EXPECT_EQ(RiPrimitiveDestroyFacets(s), 0u);
    RiPrimitiveDestroy(s);
}

} // namespace
