// The geometry-operators module's frame: query answers, the callback table
// of its public functions and the names it binds in the bytecode machine's
// registry.
#include <algorithm>
#include <string>
#include <vector>

#include "geops/geops_fixture.h"
#include "kernel/vm_standin.h"

namespace {

using namespace vmstandin;

// Three parts of the module are exercised here: its entry function answering numbered queries, the
// callback handler that query 12 hands out, and the names it puts into the bytecode machine's
// registry. The registry is shared state, so the tests that look at it clear it first.
class GeopsFrameTest : public GeopsTest {};

} // namespace

TEST_F(GeopsFrameTest, QueryAnswers) {
    struct Case {
        RtNat32 query;
        RtType type;
        RtNat32 value;
    };
    const Case cases[] = {
        {3, RI_TYPE_INT32, 8}, {4, RI_TYPE_NAT32, 22}, {13, RI_TYPE_NAT32, 0x07041319u}, {15, RI_TYPE_NAT32, 0x4017D7A7u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // A new zeroed record for each case keeps an answer from an earlier query from satisfying
        // a later one.
        RtData a{};
        ASSERT_EQ(RiEntryGeometryOperators(c.query, &a), 0u);
        EXPECT_EQ(a.u.n32, c.value);
    }
    RtData a{};
    RiEntryGeometryOperators(6, &a);
    EXPECT_STREQ(a.u.str, "rigeops");
    RiEntryGeometryOperators(12, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_FUNC);
    EXPECT_NE(a.u.func, nullptr);
    // The record still holds the function type from query 12, so the null type checked next has to
    // be written by the unknown query 99 itself.
    RiEntryGeometryOperators(99, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL);
}

TEST_F(GeopsFrameTest, CallBackIdsAnswerTheirFunctionsAndRefuseTheRest) {
    struct Known {
        RtControlId id;
        RtFunc function;
    };
    // These six ids are consecutive, 0x16041D to 0x160422, so a function inserted or moved in this
    // stretch of the table shows up as a mismatch.
    const Known known[] = {
        {0x16041D, (RtFunc)RiTriStripGetFlags},   {0x16041E, (RtFunc)RiTriStripGetPolygonDirection},
        {0x16041F, (RtFunc)RiTriStripGetFirstVertex}, {0x160420, (RtFunc)RiTriStripGetNext},
        {0x160421, (RtFunc)RiTriMeshGetTriStrip}, {0x160422, (RtFunc)RiPrimitiveTriMesh},
    };
    for (const Known &k : known) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(RiCallBackGet(k.id), k.function);
    }
    // Ids outside the table answer null and 0x20000012 from the handler.
    RtData a{};
    ASSERT_EQ(RiEntryGeometryOperators(12, &a), 0u);
    // The handler arrives as a generic function pointer and must be cast back to its real
    // signature before it is called.
    auto handler = (RtProcCallBack)a.u.func;
    // 0x1603FF and 0x16042B lie one below and one above the accepted range 0x160400 to 0x16042A.
    // 0x170400 shares its low 16 bits with the first id, so the upper half has to be compared too.
    for (RtControlId id : {0x1603FFu, 0x16042Bu, 0x160000u, 0x170400u}) {
        SCOPED_TRACE(id);
        // Starting from a non-null function proves that a refused get clears the output instead of
        // leaving it untouched.
        RtFunc f = (RtFunc)RiTriStripGetFlags;
        EXPECT_EQ(handler(0, id, &f), 0x20000012u);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(RiCallBackGet(id), nullptr);
    }
    // Every id of the table answers a function, each a different one.
    std::vector<RtFunc> seen;
    // Both ends are included, which gives 0x2B = 43 ids.
    for (RtControlId id = 0x160400u; id <= 0x16042Au; ++id) {
        SCOPED_TRACE(id);
        RtFunc f = nullptr;
        EXPECT_EQ(handler(0, id, &f), 0u);
        EXPECT_NE(f, nullptr);
        // The search has to run before the push below, or each function would find itself.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), f), seen.end());
        seen.push_back(f);
    }
    // Fixed functions at the first id, the last id and one between them catch a shifted table,
    // which the uniqueness check alone would accept.
    EXPECT_EQ(RiCallBackGet(0x160400u), (RtFunc)RiPrimitiveReferenceSimplifyMesh);
    EXPECT_EQ(RiCallBackGet(0x160424u), (RtFunc)RiPrimitiveReferenceIntersect);
    EXPECT_EQ(RiCallBackGet(0x16042Au), (RtFunc)RiSegmentCreate);
    // A set is refused and changes nothing.
    RtFunc f = (RtFunc)RiTriStripGetNext;
    // The first argument selects the operation: 0 gets, 1 sets. The function offered differs from
    // the registered one, so a set that took effect would show in the get below.
    EXPECT_EQ(handler(1, 0x16041Du, &f), 0x20000012u);
    EXPECT_NE(RiCallBackSet(0x16041Du, (RtFunc)RiTriStripGetNext), 0u);
    EXPECT_EQ(RiCallBackGet(0x16041Du), (RtFunc)RiTriStripGetFlags);
    // A get without an output pointer is answered with the refusal status.
    EXPECT_EQ(handler(0, 0x16041Du, nullptr), 0x20000012u);
}

TEST_F(GeopsFrameTest, NamesAreRegisteredOnceInTheirOrderWithWorkingStubs) {
    // Names left by an earlier test would disturb the order and the counts checked below.
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u); // runs the update handlers
    const std::vector<std::string> all = vmstandin::names();
    auto first = std::find(all.begin(), all.end(), "RiEntryGeometryOperators");
    ASSERT_NE(first, all.end());
    // The module's names follow its probe in the registration order.
    const std::vector<std::string> expected = {
        "RiEntryGeometryOperators", "RiMeshingCallBacksCallState", "RiMeshingCallBacksCopy",
        "RiMeshingCallBacksCreate", "RiMeshingCallBacksDebug", "RiMeshingCallBacksDestroy",
        "RiMeshingCallBacksGetCall", "RiMeshingCallBacksSetCall", "RiMeshingEdgeSplit", "RiMeshingEdgeSwap",
        "RiMeshingInsertBridge", "RiMeshingRefinementCopy", "RiMeshingRefinementCreate",
        "RiMeshingRefinementCriterionState", "RiMeshingRefinementDebug", "RiMeshingRefinementDestroy",
        "RiMeshingRefinementGetCriterion", "RiMeshingRefinementSetCriterion", "RiMeshingRefinementUnSetCriterion",
        "RiMeshingTriProperties", "RiPrimitiveConsistentParts", "RiPrimitiveConsistentPolygon",
        "RiPrimitiveDuplicateSides", "RiPrimitiveGetMeshingRefinement", "RiPrimitiveHierarchicalTriangulate",
        "RiPrimitiveReferenceConsistentParts", "RiPrimitiveReferenceDuplicateSides",
        "RiPrimitiveReferenceIntersect", "RiPrimitiveReferenceReverse", "RiPrimitiveReferenceSimplifyMesh",
        "RiPrimitiveReverse", "RiPrimitiveSetMeshingRefinement", "RiPrimitiveSimplifyMesh", "RiPrimitiveTriMesh",
        "RiPrimitiveTriangulate", "RiSegmentCreate", "RiSegmentDestroy", "RiSegmentLoopCreate",
        "RiSegmentLoopDestroy", "RiSegmentLoopTriangulate", "RiTriMeshGetTriStrip", "RiTriStripGetFirstVertex",
        "RiTriStripGetFlags", "RiTriStripGetNext", "RiTriStripGetPolygonDirection"};
    std::vector<std::string> ours;
    // Registered names that are not in the expected list are skipped, while an expected name
    // registered twice is collected twice and breaks the comparison.
    for (auto it = first; it != all.end(); ++it)
        if (std::find(expected.begin(), expected.end(), *it) != expected.end()) ours.push_back(*it);
    EXPECT_EQ(ours, expected);

    // A second update finds the probe and registers nothing.
    const size_t before = registry().size();
    ASSERT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(registry().size(), before);

    // The shared stub answers the first word of either record.
    Stub mesh = vmFind("RiTriMeshGetTriStrip"), vertex = vmFind("RiTriStripGetFirstVertex");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh, vertex);
    // The first word points at the record's own second element, an address different from the
    // record's, so a stub that returned its argument unread would fail.
    void *record[3] = {&record[1], nullptr, nullptr};
    RtData args[1]{};
    args[0].type = RI_TYPE_GENERICPTR;
    args[0].u.ptr = record;
    RtData result{};
    // The type is preset so that the null type expected below comes from the stub.
    result.type = 7;
    vertex(args, sizeof args / sizeof args[0], &result);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(result.u.ptr, (void *)&record[1]);
    // A stub of a 32-bit answer passes it on.
    Stub flags = vmFind("RiTriStripGetFlags");
    ASSERT_NE(flags, nullptr);
    args[0].u.ptr = nullptr;
    // This answer comes back as the stub's return value, not through the result record, and is 0
    // for a null strip.
    EXPECT_EQ(flags(args, sizeof args / sizeof args[0], &result), 0u);
    registry().clear();
}

TEST_F(GeopsFrameTest, WithoutTheBytecodeMachineNothingIsRegistered) {
    registry().clear();
    // The machine's entry is not installed in this test, and the update must still succeed: its
    // absence is not an error.
    EXPECT_EQ(RiSystemUpdate(), 0u);
    EXPECT_TRUE(registry().empty());
}
