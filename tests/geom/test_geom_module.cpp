// The geometry module's entry, controls and callback table.
#include <map>

#include "geom_fixture.h"
#include "quarn/rigeomproc.h"
#include "quarn/risurfprop.h"
#include "quarn/riunits.h"

namespace {

// Exercises the geometry module from outside, through its entry RiEntryGeometry and the kernel
// calls that reach it. The entry answers a query by filling an RtData, and one of those answers is
// the callback handler, which the callback tests fetch here and call directly. That handler both
// reads and sets: its first argument picks the direction, and the function travels through the
// same pointer either way. The remaining tests cover the controls and a full shutdown and restart
// of the system.
RtProcCallBack callBackHandler() {
    RtData d{};
    RiEntryGeometry(RI_QUERY_CALLBACK, &d);
    return (RtProcCallBack)d.u.func;
}

} // namespace

TEST_F(GeomTest, QueryAnswersNameIdAndNullForUnknown) {
    RtData d{};
    RiEntryGeometry(RI_QUERY_NAME, &d);
    // Asserted, because the next line reads the string member of the union, which is meaningful
    // only for this type.
    ASSERT_EQ(d.type, (RtType)RI_TYPE_STRING);
    EXPECT_STREQ(d.u.str, "rigeom");
    RiEntryGeometry(RI_QUERY_MODULE_ID, &d);
    EXPECT_EQ(d.u.n32, 2u);
    RiEntryGeometry(RI_QUERY_VERSION, &d);
    EXPECT_EQ(d.u.n32, 0x07041319u);
    RiEntryGeometry(RI_QUERY_BUILD_TIME, &d);
    EXPECT_EQ(d.u.n32, 0x4017D7A2u);
    // d is not cleared first, so a type of 0 shows that an unknown query resets the type and does
    // not leave an earlier answer standing.
    RiEntryGeometry(17, &d);
    EXPECT_EQ(d.type, 0u);
}

namespace {

// The published callback ids and the function each answers. NOOP: a
// function that does nothing and answers 0.
const RtFunc NOOP = (RtFunc)1;
// Casts functions of differing signatures to the one pointer type the table stores. The results
// serve for comparing addresses; a call would need the cast undone.
#define F(f) ((RtFunc)(f))
// Several ids may share a function, as 0x2046E, 0x20470 and 0x20474 share RiVertexReferenceCreate,
// so such rows are not duplicates to merge. An id without a row is expected to be refused, so a
// callback added to the module needs a row here as well. The hooks 0x20002 and 0x204C4 have none
// because the sweep below handles them apart.
const struct {
    RtControlId id;
    // Either the exact address expected or the marker NOOP, whose value 1 is compared but not
    // called.
    RtFunc function;
} CALLBACKS[] = {
    {0x20001, F(RiPropertyEnquire)}, {0x20400, NOOP}, {0x20401, NOOP}, {0x20402, NOOP}, {0x20403, NOOP},
    {0x20404, NOOP}, {0x20405, F(RiSubscriberNotifyChange)}, {0x20406, F(RiSubscriberDestroy)},
    {0x20407, F(RiSubscriberCreate)}, {0x20408, F(RiQueryResultAddDependent)},
    {0x20409, F(RiGeometryQueryRemoveDependent)}, {0x2040A, F(RiGeometryQueryRemoveDependent)},
    {0x2040B, F(RiGeometryQueryAddDependent)}, {0x2040C, F(RiQueryResultNotifyChange)},
    {0x2040D, F(RiQueryResultSetResult)}, {0x2040E, F(RiQueryResultGetResult)},
    {0x2040F, F(RiQueryResultSetFlags)}, {0x20410, F(RiQueryResultGetFlags)}, {0x20411, F(RiQueryResultDestroy)},
    {0x20412, F(RiQueryResultCreate)}, {0x20413, F(RiGeometryQueryRemoveDependent)},
    {0x20414, F(RiGeometryQueryAddDependent)}, {0x20415, F(RiGeometryQueryNotifyChange)},
    {0x20416, F(RiGeometryQueryAddResult)}, {0x20417, F(RiGeometryQueryGetResult)},
    {0x20418, F(RiGeometryQuerySetClass)}, {0x20419, F(RiGeometryQueryGetCallBack)},
    {0x2041A, F(RiGeometryQuerySetCallBack)}, {0x2041B, F(RiGeometryQueryExecute)},
    {0x2041C, F(RiGeometryQueryClear)}, {0x2041D, F(RiGeometryQueryDestroy)}, {0x2041E, F(RiGeometryQueryCreate)},
    {0x2041F, F(RiGeometryQueryDefinitionDestroy)}, {0x20420, F(RiGeometryQueryDefinitionCreate)},
    {0x20421, F(RiGeometryElementNotifyChange)}, {0x20422, F(RiGeometryElementGetQuery)},
    {0x20423, F(RiGeometryElementAddQuery)}, {0x20424, F(RiGeometryElementQueryClear)},
    {0x20425, F(RiGeometryElementQuery)}, {0x20426, F(RiGeometryElementSetData)},
    {0x20427, F(RiGeometryElementDestroy)}, {0x20428, F(RiGeometryElementCreate)},
    {0x20429, F(RiGeometryQueryRemoveDependent)}, {0x2042A, F(RiGeometryQueryRemoveDependent)},
    {0x2042B, F(RiGeometryStateGetContext)}, {0x2042C, F(RiGeometryStateSetContext)},
    {0x2042D, F(RiGeometryQueryRemoveDependent)}, {0x2042E, F(RiGeometryStateElementSetData)},
    {0x2042F, F(RiGeometryStateGetInputList)}, {0x20430, F(RiGeometryStateSetInputList)},
    {0x20431, F(RiGeometryStateQueryClear)}, {0x20432, F(RiGeometryStateQuery)},
    {0x20433, F(RiGeometryQueryRemoveDependent)}, {0x20434, F(RiGeometryQueryRemoveDependent)},
    {0x20435, F(RiGeometryStateRemoveElement)}, {0x20436, F(RiGeometryStateGetElement)},
    {0x20437, F(RiGeometryStateAddElement)}, {0x20438, F(RiGeometryStateGet)}, {0x20439, F(RiGeometryStateSet)},
    {0x2043A, F(RiGeometryStateDestroy)}, {0x2043B, F(RiGeometryStateCreate)}, {0x2043C, F(RiUnitsInverseSquareScale)},
    {0x2043D, F(RiUnitsSquareScale)}, {0x2043E, F(RiUnitsInverseLinearScale)}, {0x2043F, F(RiUnitsLinearScale)}, {0x20440, F(RiPrimitiveCreateProcedural)}, {0x20441, F(RiProceduralClassSetName)},
    {0x20442, F(RiProceduralClassSetCallBack)}, {0x20443, F(RiProceduralClassDestroy)}, {0x20444, F(RiProceduralClassCreate)}, {0x20445, F(RiPrimitiveIsAncestor)},
    {0x20446, F(RiPrimitiveGetAncestors)}, {0x20447, F(RiPrimitiveGetRootParent)},
    {0x20448, F(RiPrimitiveCreateInstance)}, {0x20449, F(RiPrimitiveCreateGroup)},
    {0x2044A, F(RiPrimTypeGetDefaultContents)}, {0x2044B, F(RiPrimitiveGetBackDrop)},
    {0x2044C, F(RiPrimitiveSetBackDrop)}, {0x2044D, F(RiPrimitiveGetShadowReceive)},
    {0x2044E, F(RiPrimitiveSetShadowReceive)}, {0x2044F, F(RiPrimitiveGetShadowCast)},
    {0x20450, F(RiPrimitiveSetShadowCast)}, {0x20451, F(RiPrimitiveTagSetSeed)}, {0x20452, F(RiPrimitiveTagReset)},
    {0x20453, F(RiPrimitiveTagGenerate)}, {0x20454, F(RiPrimitiveSetTag)}, {0x20455, F(RiPrimitiveGetTag)},
    {0x20456, F(RiPrimitiveGetFlags)}, {0x20457, F(RiPrimitiveSetFlags)}, {0x20458, F(RiPrimitiveGetContents)},
    {0x20459, F(RiPrimitiveSetContents)}, {0x2045A, F(RiPrimitiveGetSidedness)},
    {0x2045B, F(RiPrimitiveSetSidedness)}, {0x2045C, F(RiPrimitiveSetBounds)}, {0x2045D, F(RiPrimitiveGetBounds)},
    {0x2045E, F(RiBoundsReset)}, {0x2045F, F(RiBoundsGet)}, {0x20460, F(RiBoundsSet)},
    {0x20461, F(RiPrimitiveListExpandBase)}, {0x20462, F(RiRenderPrimitiveListRelease)},
    {0x20463, F(RiRenderPrimitiveListGet)}, {0x20464, F(RiPrimitiveListSet)}, {0x20465, F(RiPrimitiveListGet)},
    {0x20466, F(RiLightGroupReferenceListCreate)}, {0x20467, F(RiPrimitiveReferenceContractRetained)},
    {0x20468, F(RiPrimitiveReferenceContract)}, {0x20469, F(RiPrimitiveReferenceExpand)},
    {0x2046A, F(RiPrimitiveReferenceRemove)}, {0x2046B, F(RiPrimitiveReferenceAppend)},
    {0x2046C, F(RiPrimitiveReferenceDestroy)}, {0x2046D, F(RiPrimitiveReferenceCopy)},
    {0x2046E, F(RiVertexReferenceCreate)}, {0x2046F, F(RiEdgeReferenceDestroy)},
    {0x20470, F(RiVertexReferenceCreate)}, {0x20471, F(RiPrimitiveReferenceRemove)},
    {0x20472, F(RiPrimitiveReferenceAppend)}, {0x20473, F(RiVertexReferenceDestroy)},
    {0x20474, F(RiVertexReferenceCreate)}, {0x20475, F(RiSurfPropertySetCallBack)}, {0x20476, F(RiFaceLoopDeclareSurfProperty)}, {0x20477, F(RiFaceEdgeDeclareSurfProperty)},
    {0x20478, F(RiVertexIncrement)}, {0x20479, F(RiVertexAssign)}, {0x2047A, F(RiVertexInterpolate)},
    {0x2047B, NOOP}, {0x2047C, F(RiVertexResetProperty)}, {0x2047D, F(RiVertexGetProperty)},
    {0x2047E, F(RiVertexSetProperty)}, {0x2047F, F(RiVertexDestroy)}, {0x20480, F(RiVertexCopy)},
    {0x20481, F(RiVertexCreate)}, {0x20482, NOOP}, {0x20483, F(RiEdgeResetProperty)},
    {0x20484, F(RiEdgeGetProperty)}, {0x20485, F(RiEdgeSetProperty)}, {0x20486, F(RiEdgeDestroy)},
    {0x20487, F(RiEdgeCopy)}, {0x20488, F(RiEdgeCreate)}, {0x20489, NOOP}, {0x2048A, F(RiPolygonResetProperty)},
    {0x2048B, F(RiPolygonGetProperty)}, {0x2048C, F(RiPolygonSetProperty)}, {0x2048D, F(RiPolygonDestroy)},
    {0x2048E, F(RiPolygonCopy)}, {0x2048F, F(RiPolygonCreate)}, {0x20490, F(RiPrimitiveWrite)},
    {0x20491, F(RiPrimitiveRead)}, {0x20492, F(RiPrimitiveExpandBase)},
    {0x20493, F(RiPrimitiveExpandUpdateProcedural)}, {0x20494, F(RiPrimitiveExpandUpdate)},
    {0x20495, F(RiPrimitiveContractRetained)}, {0x20496, F(RiPrimitiveContract)}, {0x20497, F(RiPrimitiveExpand)},
    {0x20498, NOOP}, {0x20499, NOOP}, {0x2049A, F(RiPrimitiveResetProperty)}, {0x2049B, F(RiPrimitiveGetProperty)},
    {0x2049C, F(RiPrimitiveSetProperty)}, {0x2049D, F(RiPrimitiveDestroy)}, {0x2049E, F(RiPrimitiveCopy)},
    {0x2049F, F(RiPrimitiveCreate)}, {0x204A0, F(RiContentsThreadMerge)}, {0x204A1, F(RiContentsGetEntitySize)},
    {0x204A2, F(RiContentsGetVertexInterpolateFunc)}, {0x204A3, F(RiContentsUnionContents)},
    {0x204A4, F(RiContentsIsSubset)}, {0x204A5, F(RiContentsGetDefault)}, {0x204A6, F(RiContentsSetDefault)},
    {0x204A7, F(RiContentsFindOffset)}, {0x204A8, F(RiContentsSubtract)}, {0x204A9, F(RiContentsUnion)},
    {0x204AA, F(RiPropertiesMatch)}, {0x204AB, F(RiContentsMatch)}, {0x204AC, NOOP}, {0x204AD, F(RiContentsGetId)},
    {0x204AE, F(RiSurfPropertyEnquire)}, {0x204AF, F(RiPrimitiveGetSurfContents)}, {0x204B0, F(RiPrimitiveSetSurfContents)}, {0x204B1, F(RiSurfContentsFindOffset)}, {0x204B2, NOOP},
    {0x204B3, F(RiSurfObjDestroy)}, {0x204B4, F(RiSurfObjCreate)}, {0x204B5, F(RiSurfObjDestroyEntityProperty)}, {0x204B6, F(RiSurfObjSetEntityProperty)}, {0x204B7, F(RiSurfObjGetEntityProperty)},
    {0x204B8, F(RiSurfObjResetSurfProperty)}, {0x204B9, F(RiSurfContentsSubtract)}, {0x204BA, F(RiSurfContentsUnion)}, {0x204BB, F(RiSurfPropertiesMatch)}, {0x204BC, F(RiSurfContentsMatch)},
    {0x204BD, NOOP}, {0x204BF, F(RiPropertySetCallBack)}, {0x204C0, F(RiVertexDeclareProperty)},
    {0x204C1, F(RiEdgeDeclareProperty)}, {0x204C2, F(RiPolygonDeclareProperty)},
    {0x204C3, F(RiPrimitiveDeclareProperty)}, {0x204C5, F(RiProceduralClassGetName)},
};
#undef F

} // namespace

TEST_F(GeomTest, CallBackTableAnswersEveryPublishedIdAndRefusesTheRest) {
    RtProcCallBack handler = callBackHandler();
    ASSERT_NE(handler, nullptr);
    // Gives the sweep a lookup by id; a second row for the same id would silently replace the
    // first.
    std::map<RtControlId, RtFunc> want;
    for (const auto &c : CALLBACKS) want[c.id] = c.function;
    // Every id of the module's range and around it: listed ids answer their
    // function, the two settable hooks answer what was set (nothing yet),
    // every other id is refused.
    for (RtControlId id = 0x20000; id <= 0x204D0; ++id) {
        // The jump is made inside the loop body, so 0x203F0 is checked in this same pass, and
        // 0x20010 to 0x203EF are not asked. The sweep ends past the last listed id, 0x204C5, so
        // refusals after the table are covered too.
        if (id == 0x20010) id = 0x203F0; // the gap holds no callbacks
        // Starts non-null, so the null expected of an unset hook must have been written by the
        // handler.
        RtFunc f = (RtFunc)3;
        const RtStatus st = handler(0, id, &f);
        auto it = want.find(id);
        // The hooks come before the table lookup because they are not in the table and would
        // otherwise be expected to be refused. Null is right only while nothing has set them, so a
        // hook set in OnlyTheTwoHooksCanBeSet must not last into this test.
        if (id == 0x20002 || id == 0x204C4) {
            EXPECT_EQ(st, 0u) << std::hex << id;
            EXPECT_EQ(f, nullptr) << std::hex << id;
        } else if (it == want.end()) {
            EXPECT_EQ(st, RI_ERR_BAD_ARG) << std::hex << id;
        } else if (it->second == NOOP) {
            // The table holds no address for these, so they are judged by what a call returns. The
            // status is asserted, not just expected, because f is called right after.
            ASSERT_EQ(st, 0u) << std::hex << id;
            ASSERT_NE(f, nullptr) << std::hex << id;
            EXPECT_EQ(((RtStatus(*)())f)(), 0u) << std::hex << id;
        } else {
            EXPECT_EQ(st, 0u) << std::hex << id;
            EXPECT_EQ(f, it->second) << std::hex << id;
        }
    }
    // The same through the kernel.
    EXPECT_EQ(RiCallBackGet(0x2049F), (RtFunc)RiPrimitiveCreate);
    // This id lies inside the range but has no row. RiCallBackGet returns the function itself and
    // no status, so the refusal shows as null.
    EXPECT_EQ(RiCallBackGet(0x204BE), nullptr);
    // Even a listed id is refused when there is nowhere to write the answer.
    EXPECT_EQ(handler(0, 0x2049F, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(GeomTest, OnlyTheTwoHooksCanBeSet) {
    RtProcCallBack handler = callBackHandler();
    // Any function address would do, as it is stored and read back here but not called.
    RtFunc mine = (RtFunc)RiContentsGetDefault;
    // A first argument of 1 sets and 0 reads. 0x2049F answers a read, yet it cannot be replaced.
    EXPECT_EQ(handler(1, 0x2049F, &mine), RI_ERR_BAD_ARG);
    EXPECT_EQ(handler(1, 0x20001, &mine), RI_ERR_BAD_ARG);
    for (RtControlId id : {0x20002u, 0x204C4u}) {
        EXPECT_EQ(handler(1, id, &mine), 0u);
        // Starts at null so that a match with mine proves the read filled it.
        RtFunc back = nullptr;
        EXPECT_EQ(handler(0, id, &back), 0u);
        EXPECT_EQ(back, mine);
    }
}

TEST_F(GeomTest, ControlsHaveTheirDefaultsAndTheCreaseAngleIsClamped) {
    RtData d{};
    // The caller must know which union member a control uses: d for the angle at 0x20006, n32 for
    // 0x20009.
    ASSERT_EQ(RiControlGet(0x20006, &d), 0u);
    EXPECT_EQ(d.u.d, 80.0);
    ASSERT_EQ(RiControlGet(0x20009, &d), 0u);
    EXPECT_EQ(d.u.n32, 0x1400u);
    ASSERT_EQ(RiControlGet(0x2000E, &d), 0u);
    EXPECT_EQ(d.u.n32, 2u);
    ASSERT_EQ(RiControlGet(0x20003, &d), 0u);
    // Equality asks for the very double this literal gives, not merely a close value.
    EXPECT_EQ(d.u.d, 0.0001);
    RtData v = makeDouble(200);
    // An angle above the range is accepted with status 0 and stored as the limit, so 200 reads
    // back as 180. Only the upper limit is tried here.
    ASSERT_EQ(RiControlSet(0x20006, &v), 0u);
    ASSERT_EQ(RiControlGet(0x20006, &d), 0u);
    EXPECT_EQ(d.u.d, 180.0);
}

TEST_F(GeomTest, RestartsCleanly) {
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // The module is installed again after the restart, into a system that has already been started
    // once; the second start then follows with the module in place. The system is left running at
    // the end.
    ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // An id of 1 for the default contents shows that numbering began afresh and that the module
    // works again after the restart.
    EXPECT_EQ(RiContentsGetId(RiContentsGetDefault()), 1u);
}
