// Meshing refinements and meshing callbacks: criteria with their checks,
// reference counting (a second destroy is refused), attaching to
// primitives and groups, the override control, the working record that a
// triangulation merges, and the default mesh edits.
#include "geops/tri_helpers.h"
#include "quarn/risysthread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace geops_tri;

// Loads the polygon's stored ring pointer, which names the last reference of the circular list;
// its next is the first vertex.
RtGeomReference *ringOf(RtPrim *p, void *poly) { return static_cast<RtGeomReference *>(loadPtr(poly, off(p, RI_POLY_VREFS))); }
// The world positions of a polygon's outline from its first vertex.
std::vector<std::pair<double, double>> outline(RtPrim *p, void *poly) {
    std::vector<std::pair<double, double>> out;
    RtGeomReference *last = ringOf(p, poly), *r = last;
    // Needs a polygon with a ring, since last is followed without a check. The exit test comes
    // after the visit, so the last vertex is listed too and a ring of one yields one entry.
    do {
        r = r->next;
        out.push_back({world(p, r->entity).x, world(p, r->entity).y});
    } while (r != last);
    return out;
}

size_t countDiagnostics(RtInt32 number) {
    size_t n = 0;
    // Adds 1 for each captured message with this number from module 22, the upper half of ids such
    // as 0x160001 (0x16 = 22); equal numbers from other modules do not count.
    for (auto &d : capturedDiagnostics()) n += d.number == number && d.module == 22;
    return n;
}

} // namespace

using GeopsTriRecordsTest = GeopsTest;

TEST_F(GeopsTriRecordsTest, NewRefinementHasNoCriterionSetAndTheTemplateValues) {
    RtMeshingRefinement *r = RiMeshingRefinementCreate();
    ASSERT_NE(r, nullptr);
    // The state is 2 for a criterion left at its template value, 1 for one that was set and 0 when
    // the criterion or the record is refused. Criteria run from 0 to 7.
    for (RtNat32 c = 0; c <= 7; ++c) EXPECT_EQ(RiMeshingRefinementCriterionState(r, c), 2) << c;
    EXPECT_EQ(RiMeshingRefinementCriterionState(r, 8), 0);
    EXPECT_EQ(RiMeshingRefinementCriterionState(nullptr, 0), 0);
    RtData d{};
    ASSERT_EQ(RiMeshingRefinementGetCriterion(r, RI_MESHING_MAX_EDGE_LENGTH, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_EQ(d.u.d, 1.0);
    ASSERT_EQ(RiMeshingRefinementGetCriterion(r, RI_MESHING_RENUMBER_LEVELS, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(d.u.n32, 0x20000u);
    ASSERT_EQ(RiMeshingRefinementGetCriterion(r, RI_MESHING_SPLIT_LONG_EDGES, &d), 0u);
    EXPECT_EQ(d.u.n32, 0u);
    EXPECT_EQ(RiMeshingRefinementGetCriterion(r, 8, &d), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingRefinementGetCriterion(r, 0, nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingRefinementDestroy(r), 0u);
}

TEST_F(GeopsTriRecordsTest, CriteriaAreCheckedBeforeTheyAreStored) {
    struct Case {
        const char *name;
        RtNat32 criterion;
        RtData value;
        RtStatus status;
        size_t warnings; // 1069
    } cases[] = {
        {"edge length 1e-7", RI_MESHING_MAX_EDGE_LENGTH, real(1e-7), RI_GEOPS_ERR_ARG, 1},
        {"edge length 0.5", RI_MESHING_MAX_EDGE_LENGTH, real(0.5), 0, 0},
        {"swap mode 3", RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, 3), RI_GEOPS_ERR_ARG, 0},
        {"swap mode 2", RI_MESHING_EDGE_SWAP, value(RI_TYPE_ENUM, 2), 0, 0},
        {"swap mode as a Nat32", RI_MESHING_EDGE_SWAP, value(RI_TYPE_NAT32, 1), RI_GEOPS_ERR_ARG, 0},
        {"count as a Nat32", RI_MESHING_MAX_TRIANGLES, value(RI_TYPE_NAT32, 40), 0, 0},
        {"split flag", RI_MESHING_SPLIT_LONG_EDGES, value(RI_TYPE_BOOLEAN, 1), 0, 0},
        {"orientation 1", RI_MESHING_ORIENTATION, value(RI_TYPE_ENUM, 1), 0, 0},
        {"refine 4", RI_MESHING_REFINE, value(RI_TYPE_ENUM, 4), RI_GEOPS_ERR_ARG, 0},
        {"criterion 8", 8, value(RI_TYPE_ENUM, 0), RI_GEOPS_ERR_ARG, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capturedDiagnostics().clear();
        RtMeshingRefinement *r = RiMeshingRefinementCreate();
        EXPECT_EQ(RiMeshingRefinementSetCriterion(r, c.criterion, &c.value), c.status);
        EXPECT_EQ(countDiagnostics(1069), c.warnings);
        if (c.criterion <= 7) {
            // A refused value leaves the criterion unset (2) and an accepted one marks it set (1).
            // Since each case starts from a new record, nothing from the case before can hide a
            // wrong answer. Swap mode 1 given as a Nat32 shows that the type is checked as well as
            // the range.
            EXPECT_EQ(RiMeshingRefinementCriterionState(r, c.criterion), c.status ? 2 : 1);
            RtData back{};
            ASSERT_EQ(RiMeshingRefinementGetCriterion(r, c.criterion, &back), 0u);
            if (!c.status && c.value.type == RI_TYPE_DOUBLE) {
                EXPECT_EQ(back.u.d, c.value.u.d);
            } else if (!c.status && c.value.type != RI_TYPE_BOOLEAN) {
                // Booleans are left out because their stored form need not equal the 1 that was
                // passed; the template's true value, for one, reads back as 0x20000.
                EXPECT_EQ(back.u.n32, c.value.u.n32);
            }
        }
        EXPECT_EQ(RiMeshingRefinementUnSetCriterion(r, 2), 0u);
        EXPECT_EQ(RiMeshingRefinementCriterionState(r, 2), 2);
        RiMeshingRefinementDestroy(r);
    }
    EXPECT_EQ(RiMeshingRefinementSetCriterion(nullptr, 0, nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingRefinementUnSetCriterion(nullptr, 0), RI_GEOPS_ERR_ARG);
}

TEST_F(GeopsTriRecordsTest, RecordsAreReferenceCountedAndASecondDestroyIsRefused) {
    RtMeshingCallBacks *cb = RiMeshingCallBacksCreate();
    RtMeshingRefinement *r = RiMeshingRefinementCreate();
    ASSERT_NE(cb, nullptr);
    RtData d = pointer(cb);
    ASSERT_EQ(RiMeshingRefinementSetCriterion(r, RI_MESHING_CALLBACKS, &d), 0u);
    // The refinement still holds the callbacks after their creator let go.
    EXPECT_EQ(RiMeshingCallBacksDestroy(cb), 0u);
    // The record is still alive through the refinement, so the refusal depends on the creator's
    // release being remembered, not on the count having reached zero.
    EXPECT_EQ(RiMeshingCallBacksDestroy(cb), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingCallBacksCallState(cb, RI_MESHING_CALL_EDGE_SWAP), 2);
    RtMeshingRefinement *copy = RiMeshingRefinementCopy(r);
    ASSERT_NE(copy, nullptr);
    RtData back{};
    ASSERT_EQ(RiMeshingRefinementGetCriterion(copy, RI_MESHING_CALLBACKS, &back), 0u);
    // The copy takes over the pointer, so both refinements name one callbacks record and a change
    // to it reaches both.
    EXPECT_EQ(back.u.ptr, cb);
    // A primitive holding the refinement keeps it alive past its destroy.
    RtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(p, r), 0u);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(p), r);
    EXPECT_EQ(RiMeshingRefinementDestroy(r), 0u);
    EXPECT_EQ(RiMeshingRefinementDestroy(r), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingRefinementCriterionState(r, RI_MESHING_CALLBACKS), 1);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMeshingRefinementDebug(r), 0u);
    ASSERT_EQ(countDiagnostics(1027), 1u);
    // "Dead" marks the creator's release and not freed memory: the primitive still holds the
    // record, and the debug call can read it.
    EXPECT_STREQ(capturedDiagnostics().back().text(7), "Dead");
    EXPECT_STREQ(capturedDiagnostics().back().text(6), "RI_EDGE_SWAP_NONE");
    EXPECT_EQ(RiMeshingRefinementDebug(nullptr), RI_GEOPS_ERR_ARG);
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    RiPrimitiveDestroy(p);
    EXPECT_EQ(RiMeshingRefinementDestroy(copy), 0u);
    EXPECT_EQ(RiMeshingRefinementDestroy(nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingRefinementCopy(nullptr), nullptr);
}

// A record whose creator held its last reference is freed by the destroy; a
// second destroy is still refused, nothing goes back to the pool twice, and
// the next two records made are two distinct, working records.
TEST_F(GeopsTriRecordsTest, DestroyingTheLastReferenceTwiceIsRefusedAndFreesOnce) {
    // Function pointers on void * let both record kinds run through the same steps. The lambdas
    // capture nothing, which is what lets them convert to plain function pointers.
    struct Kind {
        const char *name;
        void *(*create)();
        RtStatus (*destroy)(void *);
        RtInt32 (*state)(void *); // 2 on a new record
    };
    const Kind kinds[] = {
        {"meshing refinement", [] { return static_cast<void *>(RiMeshingRefinementCreate()); },
         [](void *r) { return RiMeshingRefinementDestroy(static_cast<RtMeshingRefinement *>(r)); },
         [](void *r) { return RiMeshingRefinementCriterionState(static_cast<RtMeshingRefinement *>(r), 3); }},
        {"meshing callbacks", [] { return static_cast<void *>(RiMeshingCallBacksCreate()); },
         [](void *c) { return RiMeshingCallBacksDestroy(static_cast<RtMeshingCallBacks *>(c)); },
         [](void *c) {
             return RiMeshingCallBacksCallState(static_cast<RtMeshingCallBacks *>(c), RI_MESHING_CALL_EDGE_SWAP);
         }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        void *first = k.create();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(k.destroy(first), 0u);
        EXPECT_EQ(k.destroy(first), RI_GEOPS_ERR_ARG);
        EXPECT_EQ(k.destroy(first), RI_GEOPS_ERR_ARG);
        // Both records are taken before either is returned: had the earlier destroys put one
        // record into the pool twice, these two calls could hand out the same address.
        void *a = k.create(), *b = k.create();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(k.state(a), 2);
        EXPECT_EQ(k.state(b), 2);
        EXPECT_EQ(k.destroy(a), 0u);
        EXPECT_EQ(k.destroy(b), 0u);
    }
}

TEST_F(GeopsTriRecordsTest, AttachingToGroupsStopsAtTheFirstRefusedMember) {
    RtPrim *a = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    RtPrim *b = polygon({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}});
    const std::vector<P3> line{{0, 0, 0}, {1, 0, 0}};
    RtPropertyId w = RI_VERT_WORLD;
    RtData d = pointer(line.data());
    RtPrim *polyline = RiPrimitiveCreatePolyLine(2, 1, &w, &d);
    RtPrim *c = polygon({{0, 0, 2}, {1, 0, 2}, {1, 1, 2}});
    ASSERT_TRUE(a && b && polyline && c);
    // The refused polyline stands between two polygons, so the test sees a member before it and
    // one after it. Polygon a is also in the good group and already holds r when the mixed group
    // is tried.
    RtGeomReference *goodList = refs({a, b}), *mixedList = refs({c, polyline, a});
    RtPrim *good = RiPrimitiveCreateGroup(goodList);
    RtPrim *mixed = RiPrimitiveCreateGroup(mixedList);
    ASSERT_TRUE(good && mixed);
    RtMeshingRefinement *r = RiMeshingRefinementCreate();
    EXPECT_EQ(RiPrimitiveSetMeshingRefinement(good, r), 0u);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(a), r);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(b), r);
    RtMeshingRefinement *r2 = RiMeshingRefinementCreate();
    EXPECT_EQ(RiPrimitiveSetMeshingRefinement(mixed, r2), RI_GEOPS_ERR_ARG);
    // The member before the refusal keeps the new refinement; a failing group call is not rolled
    // back, so a caller can be left with a half-changed group.
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(c), r2);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(a), r); // after the refused member
    EXPECT_EQ(RiPrimitiveSetMeshingRefinement(nullptr, r), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiPrimitiveSetMeshingRefinement(polyline, r), RI_GEOPS_ERR_ARG);
    // A null refinement is a valid argument and detaches the current one, unlike a null primitive,
    // which is refused.
    EXPECT_EQ(RiPrimitiveSetMeshingRefinement(a, nullptr), 0u);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(a), nullptr);
    EXPECT_EQ(RiPrimitiveGetMeshingRefinement(nullptr), nullptr);
    RiMeshingRefinementDestroy(r);
    RiMeshingRefinementDestroy(r2);
    // Groups go first, then the reference lists they were made from, then the members, so nothing
    // is destroyed while a later step still names it.
    RiPrimitiveDestroy(mixed);
    RiPrimitiveDestroy(good);
    RiPrimitiveReferenceDestroy(goodList, 0);
    RiPrimitiveReferenceDestroy(mixedList, 0);
    for (RtPrim *p : {a, b, c, polyline}) RiPrimitiveDestroy(p);
}

TEST_F(GeopsTriRecordsTest, TheOverrideReplacesTheDefaultAndThePrimitivesOwnCriteriaWin) {
    RtData bad = value(RI_TYPE_NAT32, 0);
    EXPECT_NE(RiControlSet(RI_CONTROL_GEOPS_MESHING_REFINEMENT, &bad), 0u);
    // The override refines to edges of at most 0.3; the primitive's own
    // refinement sets only its swap mode.
    RtMeshingRefinement *base = RiMeshingRefinementCreate();
    RtData byLength = value(RI_TYPE_ENUM, 2), len = real(0.3);
    ASSERT_EQ(RiMeshingRefinementSetCriterion(base, RI_MESHING_REFINE, &byLength), 0u);
    ASSERT_EQ(RiMeshingRefinementSetCriterion(base, RI_MESHING_MAX_EDGE_LENGTH, &len), 0u);
    RtData ov = pointer(base);
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_MESHING_REFINEMENT, &ov), 0u);
    RtData got{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_GEOPS_MESHING_REFINEMENT, &got), 0u);
    EXPECT_EQ(got.u.ptr, base);
    EXPECT_EQ(RiMeshingRefinementDestroy(base), 0u); // the control keeps a reference
    RtPrim *p = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    // The own record leaves the edge length unset. Were its template value of 1.0 merged as if it
    // had been set, it would replace the override's 0.3 and the unit square's sides could stay
    // whole.
    RtMeshingRefinement *own = RiMeshingRefinementCreate();
    RtData all = value(RI_TYPE_ENUM, RI_EDGE_SWAP_ALL);
    ASSERT_EQ(RiMeshingRefinementSetCriterion(own, RI_MESHING_EDGE_SWAP, &all), 0u);
    ASSERT_EQ(RiPrimitiveSetMeshingRefinement(p, own), 0u);
    // Mode 3 leaves the choice between count and length to the merged refinement; here the
    // override's value 2 selects length.
    ASSERT_EQ(RiPrimitiveTriangulate(p, 3), 0u);
    const auto polys = polygonsOf(p);
    EXPECT_GT(polys.size(), 2u); // refined by the override's length
    for (void *poly : polys) {
        auto o = outline(p, poly);
        ASSERT_EQ(o.size(), 3u);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_LE(std::hypot(o[k].first - o[(k + 1) % 3].first, o[k].second - o[(k + 1) % 3].second), 0.3 + 1e-12);
    }
    RtData none = pointer(nullptr);
    // A null pointer clears the override, so triangulations after this one no longer merge it.
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_MESHING_REFINEMENT, &none), 0u);
    RiMeshingRefinementDestroy(own);
    RiPrimitiveDestroy(p);
}

// Refuses the swap with a failing status and touches neither polygon, so the test can tell a
// failed edit from a done one and see the status travel out of RiPrimitiveTriangulate.
RtStatus countingSwap(RtPrim *, void *, RtGeomReference *, void *, RtGeomReference *) { return 0x40000002u; }

TEST_F(GeopsTriRecordsTest, CallSlotsAndTheirStates) {
    RtMeshingCallBacks *cb = RiMeshingCallBacksCreate();
    ASSERT_NE(cb, nullptr);
    const RtNat32 calls[] = {RI_MESHING_CALL_INSERT_BRIDGE, RI_MESHING_CALL_EDGE_SPLIT, RI_MESHING_CALL_EDGE_SWAP,
                             RI_MESHING_CALL_TRI_PROPERTIES};
    const RtFunc defaults[] = {(RtFunc)RiMeshingInsertBridge, (RtFunc)RiMeshingEdgeSplit, (RtFunc)RiMeshingEdgeSwap,
                               (RtFunc)RiMeshingTriProperties};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(RiMeshingCallBacksCallState(cb, calls[i]), 2);
        RtFunc f = nullptr;
        ASSERT_EQ(RiMeshingCallBacksGetCall(cb, calls[i], &f), 0u);
        EXPECT_EQ(f, defaults[i]);
    }
    // Setting null still counts as setting: the state moves from 2 to 1, and reading the slot
    // returns null, not the default.
    EXPECT_EQ(RiMeshingCallBacksSetCall(cb, RI_MESHING_CALL_EDGE_SWAP, nullptr), 0u);
    EXPECT_EQ(RiMeshingCallBacksCallState(cb, RI_MESHING_CALL_EDGE_SWAP), 1);
    RtFunc f = (RtFunc)1;
    ASSERT_EQ(RiMeshingCallBacksGetCall(cb, RI_MESHING_CALL_EDGE_SWAP, &f), 0u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(RiMeshingCallBacksSetCall(cb, 0x160005, nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingCallBacksGetCall(cb, 0x160005, &f), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingCallBacksGetCall(cb, RI_MESHING_CALL_EDGE_SWAP, nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingCallBacksCallState(cb, 0x160005), 0);
    EXPECT_EQ(RiMeshingCallBacksCallState(nullptr, RI_MESHING_CALL_EDGE_SWAP), 0);
    // A null slot falls back to the default edit: the kite's diagonal turns.
    const std::vector<P3> kite{{0, 0, 0}, {2, -0.3, 0}, {4, 0, 0}, {2, 0.3, 0}};
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        // The first pass runs with the null slot, the second with the failing function, on the
        // same callbacks record; the order matters because nothing puts the slot back.
        if (failing) RiMeshingCallBacksSetCall(cb, RI_MESHING_CALL_EDGE_SWAP, (RtFunc)countingSwap);
        RtPrim *m = mesh(kite, {{0, 1, 2}, {0, 2, 3}});
        RtMeshingRefinement *r = RiMeshingRefinementCreate();
        RtData all = value(RI_TYPE_ENUM, RI_EDGE_SWAP_ALL), d = pointer(cb);
        RiMeshingRefinementSetCriterion(r, RI_MESHING_EDGE_SWAP, &all);
        RiMeshingRefinementSetCriterion(r, RI_MESHING_CALLBACKS, &d);
        RiPrimitiveSetMeshingRefinement(m, r);
        RiMeshingRefinementDestroy(r);
        EXPECT_EQ(RiPrimitiveTriangulate(m, 0), failing ? 0x40000002u : 0u);
        bool turned = false;
        for (void *poly : polygonsOf(m)) {
            auto o = outline(m, poly);
            // Detects the short diagonal: a triangle that holds (2,-0.3) and also (2,0.3) exactly
            // once. In the mesh as built, triangle 0,1,2 has the first and 0,2,3 the second, so no
            // triangle has both.
            for (auto &q : o) turned |= q.first == 2 && q.second == -0.3 && o.size() == 3 &&
                                         std::count(o.begin(), o.end(), std::make_pair(2.0, 0.3)) == 1;
        }
        EXPECT_EQ(turned, !failing);
        RiPrimitiveDestroy(m);
    }
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMeshingCallBacksDebug(cb), 0u);
    EXPECT_EQ(countDiagnostics(1067), 1u);
    RtMeshingCallBacks *copy = RiMeshingCallBacksCopy(cb);
    EXPECT_EQ(RiMeshingCallBacksCallState(copy, RI_MESHING_CALL_EDGE_SWAP), 1);
    EXPECT_EQ(RiMeshingCallBacksDestroy(copy), 0u);
    EXPECT_EQ(RiMeshingCallBacksDestroy(cb), 0u);
    EXPECT_EQ(RiMeshingCallBacksDestroy(nullptr), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingCallBacksCopy(nullptr), nullptr);
    EXPECT_EQ(RiMeshingCallBacksDebug(nullptr), RI_GEOPS_ERR_ARG);
}

TEST_F(GeopsTriRecordsTest, DefaultEditsSplitBridgeAndSwap) {
    const std::vector<P3> quad{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    RtPrim *m = mesh(quad, {{0, 1, 2, 3}});
    ASSERT_NE(m, nullptr);
    void *poly = polygonsOf(m).front();
    // The ring may start at another corner, so the walk looks for (0,0); the edge to be split then
    // runs from there to (2,0). The walk relies on a vertex lying at the origin, as it has no
    // other end.
    RtGeomReference *first = ringOf(m, poly);
    while (world(m, first->entity).x != 0 || world(m, first->entity).y != 0) first = first->next;
    // The split position is a fraction of the edge; 0.00009 is too close to the start and gives no
    // vertex.
    EXPECT_EQ(RiMeshingEdgeSplit(m, poly, first, nullptr, nullptr, 0.00009), nullptr);
    EXPECT_EQ(RiMeshingEdgeSplit(nullptr, poly, first, nullptr, nullptr, 0.5), nullptr);
    void *mid = RiMeshingEdgeSplit(m, poly, first, nullptr, nullptr, 0.5);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(world(m, mid).x, 1.0);
    EXPECT_EQ(world(m, mid).y, 0.0);
    EXPECT_EQ(outline(m, poly).size(), 5u);
    // A bridge between neighbouring references: polygons of two and four.
    RtGeomReference *a = first->next, *b = a->next;
    void *made = RiMeshingInsertBridge(m, poly, a, b);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(outline(m, made).size(), 2u);
    // The bridge adds two references: the five become seven, two in the new polygon and five in
    // the old one.
    EXPECT_EQ(outline(m, poly).size(), 5u);
    EXPECT_EQ(polygonsOf(m).size(), 2u);
    EXPECT_EQ(RiMeshingInsertBridge(m, poly, nullptr, b), nullptr);
    RiPrimitiveDestroy(m);

    // Two triangles sharing the diagonal 0-2: a swap gives the diagonal 1-3
    // and a second swap gives 0-2 back.
    RtPrim *t = mesh(quad, {{0, 1, 2}, {0, 2, 3}});
    ASSERT_NE(t, nullptr);
    auto polys = polygonsOf(t);
    ASSERT_EQ(polys.size(), 2u);
    // Finds the reference at an exact position, from the polygon's first vertex on, and returns
    // null when the ring has none. Exact comparison works since the quad's coordinates are small
    // whole numbers.
    auto refAt = [&](void *p, double x, double y) {
        RtGeomReference *last = ringOf(t, p), *r = last;
        do {
            r = r->next;
            if (world(t, r->entity).x == x && world(t, r->entity).y == y) return r;
        } while (r != last);
        return (RtGeomReference *)nullptr;
    };
    // Gives all corners of the polygon in sorted order, not just a diagonal, so triangles compare
    // equal whatever corner their ring starts with.
    auto diagonalOf = [&](void *p) {
        std::vector<std::pair<double, double>> o = outline(t, p);
        std::sort(o.begin(), o.end());
        return o;
    };
    const auto firstA = diagonalOf(polys[0]), firstB = diagonalOf(polys[1]);
    // A runs 2 -> 0 along the diagonal, B runs 0 -> 2.
    ASSERT_EQ(RiMeshingEdgeSwap(t, polys[0], refAt(polys[0], 2, 2), polys[1], refAt(polys[1], 0, 0)), 0u);
    // Both triangles now contain (2,0) and (0,2), the ends of the new diagonal; before the swap
    // each had just one of them.
    for (void *p : polys) {
        auto o = outline(t, p);
        EXPECT_EQ(o.size(), 3u);
        EXPECT_EQ(std::count(o.begin(), o.end(), std::make_pair(2.0, 0.0)), 1);
        EXPECT_EQ(std::count(o.begin(), o.end(), std::make_pair(0.0, 2.0)), 1);
    }
    EXPECT_EQ(polygonsOf(t), polys);
    // Now both run the diagonal (0,2)-(2,0): swap back.
    RtGeomReference *ra = nullptr, *rb = nullptr;
    // The swap needs the reference where the diagonal starts in each polygon. Of the two diagonal
    // ends, that is the one whose next vertex is the other end, so for the order (2,0), (0,2),
    // third corner, it is (2,0).
    for (auto [x, y] : {std::make_pair(2.0, 0.0), std::make_pair(0.0, 2.0)}) {
        RtGeomReference *r = refAt(polys[0], x, y);
        const P3 n = world(t, r->next->entity);
        if ((n.x == 2 && n.y == 0) || (n.x == 0 && n.y == 2)) ra = r;
        RtGeomReference *s = refAt(polys[1], x, y);
        const P3 m2 = world(t, s->next->entity);
        if ((m2.x == 2 && m2.y == 0) || (m2.x == 0 && m2.y == 2)) rb = s;
    }
    ASSERT_TRUE(ra && rb);
    ASSERT_EQ(RiMeshingEdgeSwap(t, polys[0], ra, polys[1], rb), 0u);
    // The second swap may leave the two triangles in exchanged records, so the pair is sorted and
    // compared without regard to which polygon holds which.
    auto back = std::vector{diagonalOf(polys[0]), diagonalOf(polys[1])};
    std::sort(back.begin(), back.end());
    auto before = std::vector{firstA, firstB};
    std::sort(before.begin(), before.end());
    EXPECT_EQ(back, before);
    EXPECT_EQ(RiMeshingEdgeSwap(t, nullptr, ra, polys[1], rb), RI_GEOPS_ERR_ARG);
    EXPECT_EQ(RiMeshingTriProperties(t, nullptr), RI_GEOPS_ERR_ARG);
    RiPrimitiveDestroy(t);
}

namespace {

// A stand-in for the multithreading module (14): its execute 0xE0001
// copies the kernel context, uses the segment lists while the copy exists,
// and destroys the copy again.
RtStatus g_copyStatus = 1, g_destroyStatus = 1;
// Returns 0 even if the copy or its destroy fails; the two statuses go into globals, which start
// at 1 and so also show a request that was never carried out.
RtStatus threadsExecute(RtNat32 id) {
    if (id != 0xE0001u) return 0x20000102u;
    g_copyStatus = RiContextCopy();
    const RtDouble p[2] = {0, 0};
    // Creating and destroying a segment between copy and destroy makes the request use the copied
    // lists; the segment must go back before RiContextDestroy removes the copy.
    RtSegment *s = RiSegmentCreate(p, nullptr, nullptr);
    if (s) RiSegmentDestroy(s, nullptr);
    g_destroyStatus = RiContextDestroy();
    return 0;
}
RtStatus threadsStart() { return 0; }
// Answers the kernel's numbered queries; the answer is cleared first, so a query without a case
// reports an empty value and still returns 0.
RtStatus threadsEntry(RtNat32 query, RtData *answer) {
    *answer = RtData{};
    switch (query) {
    case 3: answer->type = RI_TYPE_INT32, answer->u.i32 = RI_INTERFACE_VERSION; break;
    // The module number is the upper half of its execute id: 0xE0001 shifted right by 16 is 14.
    case 4: answer->type = RI_TYPE_NAT32, answer->u.n32 = 14; break;
    case 5: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)threadsStart; break;
    case 6: answer->type = RI_TYPE_STRING, answer->u.str = const_cast<char *>("rigeopstest"); break;
    case 8: answer->type = RI_TYPE_FUNC, answer->u.func = (RtFunc)threadsExecute; break;
    default: break;
    }
    return 0;
}

} // namespace

class GeopsTriContextTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        // The test's own module is installed with the real ones before RiSystemStart, so its
        // execute is in place when the test asks for 0xE0001.
        ASSERT_EQ(RiInstallModule(threadsEntry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
};

TEST_F(GeopsTriContextTest, TheSegmentWorkspaceIsCopiedForAMultithreadedRequestAndGivenBack) {
    ASSERT_EQ(RiExecute(0xE0001u), 0u);
    EXPECT_EQ(g_copyStatus, 0u);
    EXPECT_EQ(g_destroyStatus, 0u);
    // Outside the request a copy shares the module's record.
    EXPECT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    // The module's own lists still serve afterwards.
    const std::vector<P3> sq{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    RtPrim *p = polygon(sq);
    ASSERT_EQ(RiPrimitiveTriangulate(p, 0), 0u);
    // Two triangles for the square show that triangulation still finds its working lists after
    // both copies were given back.
    EXPECT_EQ(polygonsOf(p).size(), 2u);
    RiPrimitiveDestroy(p);
}
