// names.cpp - the geometry module's public functions by name in the bytecode
// machine's native registry ("RiBoundsGet" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rigeom.h"
#include "quarn/rigeomproc.h"
#include "quarn/risurfprop.h"
#include "quarn/riunits.h"
#include "risystem/vmstub.h"

namespace {

// The debug names stand for a function that does nothing and answers 0.
RtStatus doNothing() { return 0; }

// Shorthand for one table row: it takes a bare public function name, and what it expands to stands
// where the hand-written rows spell out a name string and a stub. A misspelled or undeclared
// function therefore stops the build here instead of leaving a name that leads nowhere. The macro
// is undefined straight after the table, so a one-letter name cannot collide with other code; a
// row added below the #undef would not compile.
#define B(f) VMSTUB_BIND(f)
// The rows come in two forms. B(...) binds a real function of the module, while the debug rows
// give their string by hand and share one stub, made from doNothing, so calling such a name from
// bytecode has no effect and yields 0. Keep RiBoundsGet as element 0 when adding or sorting rows,
// because the registration treats the first name as the sign that the table is already in. The
// array is constant with static storage, so its address stays good for the life of the program.
const vmstub::Binding NAMES[] = {
    B(RiBoundsGet), B(RiBoundsReset), B(RiBoundsSet), {"RiContentsDebug", vmstub::Marshal<doNothing>::stub},
    B(RiContentsFindOffset), B(RiContentsGetDefault), B(RiContentsGetEntitySize), B(RiContentsGetId),
    B(RiContentsGetVertexInterpolateFunc), B(RiContentsIsSubset), B(RiContentsMatch), B(RiContentsSetDefault),
    B(RiContentsSubtract), B(RiContentsThreadMerge), B(RiContentsUnion), B(RiContentsUnionContents),
    B(RiEdgeCopy), B(RiEdgeCreate), {"RiEdgeDebug", vmstub::Marshal<doNothing>::stub}, B(RiEdgeDeclareProperty),
    B(RiEdgeDestroy), B(RiEdgeGetProperty), B(RiEdgeReferenceCreate), B(RiEdgeReferenceDestroy),
    B(RiEdgeResetProperty), B(RiEdgeSetProperty), B(RiEntryGeometry), B(RiFaceEdgeDeclareSurfProperty),
    B(RiFaceLoopDeclareSurfProperty), B(RiGeometryElementAddQuery), B(RiGeometryElementCreate),
    {"RiGeometryElementDebug", vmstub::Marshal<doNothing>::stub}, B(RiGeometryElementDestroy),
    B(RiGeometryElementGetQuery), B(RiGeometryElementNotifyChange), B(RiGeometryElementQuery),
    B(RiGeometryElementQueryClear), B(RiGeometryElementSetData), B(RiGeometryQueryAddDependent),
    B(RiGeometryQueryAddResult), B(RiGeometryQueryClear), B(RiGeometryQueryCreate),
    {"RiGeometryQueryDebug", vmstub::Marshal<doNothing>::stub}, B(RiGeometryQueryDefinitionCreate),
    B(RiGeometryQueryDefinitionDestroy), B(RiGeometryQueryDestroy), B(RiGeometryQueryExecute),
    B(RiGeometryQueryGetCallBack), B(RiGeometryQueryGetResult), B(RiGeometryQueryNotifyChange),
    B(RiGeometryQueryRemoveDependent), B(RiGeometryQuerySetCallBack), B(RiGeometryQuerySetClass),
    B(RiGeometryStateAddElement), B(RiGeometryStateCreate),
    {"RiGeometryStateDebug", vmstub::Marshal<doNothing>::stub}, B(RiGeometryStateDestroy),
    B(RiGeometryStateElementGetData), B(RiGeometryStateElementQuery), B(RiGeometryStateElementQueryClear),
    B(RiGeometryStateElementSetData), B(RiGeometryStateGet), B(RiGeometryStateGetContext),
    B(RiGeometryStateGetElement), B(RiGeometryStateGetInputList), B(RiGeometryStateQuery),
    B(RiGeometryStateQueryClear), B(RiGeometryStateRead), B(RiGeometryStateRemoveElement), B(RiGeometryStateSet),
    B(RiGeometryStateSetContext), B(RiGeometryStateSetInputList), B(RiGeometryStateWrite), B(RiPolygonCopy),
    B(RiPolygonCreate), {"RiPolygonDebug", vmstub::Marshal<doNothing>::stub}, B(RiPolygonDeclareProperty),
    B(RiPolygonDestroy), B(RiPolygonGetProperty), B(RiPolygonResetProperty), B(RiPolygonSetProperty),
    B(RiPrimTypeGetDefaultContents), B(RiPrimitiveContract), B(RiPrimitiveContractRetained), B(RiPrimitiveCopy),
    B(RiPrimitiveCreate), B(RiPrimitiveCreateGroup), B(RiPrimitiveCreateInstance), B(RiPrimitiveCreateProcedural),
    {"RiPrimitiveDebug", vmstub::Marshal<doNothing>::stub}, B(RiPrimitiveDeclareProperty), B(RiPrimitiveDestroy),
    B(RiPrimitiveExpand), B(RiPrimitiveExpandBase), B(RiPrimitiveExpandUpdate),
    B(RiPrimitiveExpandUpdateProcedural), B(RiPrimitiveGetAncestors), B(RiPrimitiveGetBackDrop),
    B(RiPrimitiveGetBounds), B(RiPrimitiveGetContents), B(RiPrimitiveGetFlags), B(RiPrimitiveGetProperty),
    B(RiPrimitiveGetRootParent), B(RiPrimitiveGetShadowCast), B(RiPrimitiveGetShadowReceive),
    B(RiPrimitiveGetSidedness), B(RiPrimitiveGetSurfContents), B(RiPrimitiveGetTag), B(RiPrimitiveIsAncestor),
    B(RiPrimitiveListCreate), B(RiPrimitiveListExpandBase), B(RiPrimitiveListGet), B(RiPrimitiveListSet),
    B(RiPrimitiveRead), B(RiPrimitiveReferenceAppend), B(RiPrimitiveReferenceContract),
    B(RiPrimitiveReferenceContractRetained), B(RiPrimitiveReferenceCopy), B(RiPrimitiveReferenceCreate),
    {"RiPrimitiveReferenceDebug", vmstub::Marshal<doNothing>::stub}, B(RiPrimitiveReferenceDestroy),
    B(RiPrimitiveReferenceExpand), B(RiPrimitiveReferenceRemove), B(RiPrimitiveResetProperty),
    B(RiPrimitiveSetBackDrop), B(RiPrimitiveSetBounds), B(RiPrimitiveSetContents), B(RiPrimitiveSetFlags),
    B(RiPrimitiveSetProperty), B(RiPrimitiveSetShadowCast), B(RiPrimitiveSetShadowReceive),
    B(RiPrimitiveSetSidedness), B(RiPrimitiveSetSurfContents), B(RiPrimitiveSetTag), B(RiPrimitiveTagGenerate),
    B(RiPrimitiveTagReset), B(RiPrimitiveTagSetSeed), B(RiPrimitiveWrite), B(RiProceduralClassCreate),
    B(RiProceduralClassDestroy), B(RiProceduralClassSetCallBack), B(RiProceduralClassSetName),
    B(RiProceduralClassGetName), B(RiPropertiesMatch), B(RiPropertyEnquire), B(RiPropertySetCallBack),
    B(RiQueryResultAddDependent), B(RiQueryResultAddSubscriber), B(RiQueryResultCreate),
    {"RiQueryResultDebug", vmstub::Marshal<doNothing>::stub}, B(RiQueryResultDestroy), B(RiQueryResultGetFlags),
    B(RiQueryResultGetResult), B(RiQueryResultNotifyChange), B(RiQueryResultRemoveDependent),
    B(RiQueryResultRemoveSubscriber), B(RiQueryResultSetFlags), B(RiQueryResultSetResult),
    B(RiRenderPrimitiveListGet), B(RiRenderPrimitiveListRelease), B(RiSubscriberCreate),
    {"RiSubscriberDebug", vmstub::Marshal<doNothing>::stub}, B(RiSubscriberDestroy), B(RiSubscriberNotifyChange),
    {"RiSurfContentsDebug", vmstub::Marshal<doNothing>::stub}, B(RiSurfContentsFindOffset),
    B(RiSurfContentsMatch), B(RiSurfContentsSubtract), B(RiSurfContentsUnion), B(RiSurfObjCreate),
    {"RiSurfObjDebugSurfProperty", vmstub::Marshal<doNothing>::stub}, B(RiSurfObjDestroy),
    B(RiSurfObjDestroyEntityProperty), B(RiSurfObjGetEntityProperty), B(RiSurfObjResetSurfProperty),
    B(RiSurfObjSetEntityProperty), B(RiSurfPropertiesMatch), B(RiSurfPropertyEnquire),
    B(RiSurfPropertySetCallBack), B(RiVertexAssign), B(RiVertexCopy), B(RiVertexCreate),
    {"RiVertexDebug", vmstub::Marshal<doNothing>::stub}, B(RiVertexDeclareProperty), B(RiVertexDestroy),
    B(RiVertexGetProperty), B(RiVertexIncrement), B(RiVertexInterpolate), B(RiVertexReferenceAppend),
    B(RiVertexReferenceCreate), B(RiVertexReferenceDestroy), B(RiVertexReferenceRemove), B(RiVertexResetProperty),
    B(RiVertexSetProperty), B(RiUnitsGetArg), B(RiUnitsInverseLinearScale), B(RiUnitsInverseSquareScale),
    B(RiUnitsLinearScale), B(RiUnitsSquareScale),
};
#undef B
// Dividing the size of the array by the size of one element gives the number of rows, and the
// comma after the last row adds none. Adding or removing a row without changing 199 stops the
// build, which catches a line lost in a merge; adding one function means writing 200 here. The
// check sees the number alone: replacing one name by another, or listing a name twice in place of
// a different one, still passes.
static_assert(sizeof NAMES / sizeof NAMES[0] == 199, "199 names are bound");

} // namespace

// Hands the table and its length to the shared registration code and returns that status
// unchanged, so the caller learns of a failure from the result. The length is worked out from the
// array again rather than written as a number, which keeps it right when rows are added. C linkage
// keeps the exported symbol free of C++ name mangling. The function keeps no state of its own;
// protection against a second registration rests on the order of the table.
extern "C" RtStatus RiGeometryVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
