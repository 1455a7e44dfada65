// cbtable.cpp - the callback table of the geometry-operators module: ids
// 0x160400 to 0x16042A answer the addresses of the module's public
// functions. The table only takes addresses, so every function is named
// here as a weak symbol; a function that is not linked into the library
// answers a null address and 0x20000012 like an unknown id.
#include "quarn/ribase.h"

#define GEOPS_WEAK(name) extern "C" void name() __attribute__((weak));
GEOPS_WEAK(RiPrimitiveReferenceSimplifyMesh)
GEOPS_WEAK(RiPrimitiveSimplifyMesh)
GEOPS_WEAK(RiPrimitiveConsistentPolygon)
GEOPS_WEAK(RiPrimitiveReferenceConsistentParts)
GEOPS_WEAK(RiPrimitiveConsistentParts)
GEOPS_WEAK(RiPrimitiveReferenceReverse)
GEOPS_WEAK(RiPrimitiveReverse)
GEOPS_WEAK(RiPrimitiveHierarchicalTriangulate)
GEOPS_WEAK(RiMeshingTriProperties)
GEOPS_WEAK(RiMeshingEdgeSwap)
GEOPS_WEAK(RiMeshingEdgeSplit)
GEOPS_WEAK(RiMeshingInsertBridge)
GEOPS_WEAK(RiMeshingCallBacksCallState)
GEOPS_WEAK(RiMeshingCallBacksGetCall)
GEOPS_WEAK(RiMeshingCallBacksSetCall)
GEOPS_WEAK(RiMeshingCallBacksDebug)
GEOPS_WEAK(RiMeshingCallBacksDestroy)
GEOPS_WEAK(RiMeshingCallBacksCopy)
GEOPS_WEAK(RiMeshingCallBacksCreate)
GEOPS_WEAK(RiPrimitiveGetMeshingRefinement)
GEOPS_WEAK(RiPrimitiveSetMeshingRefinement)
GEOPS_WEAK(RiMeshingRefinementDebug)
GEOPS_WEAK(RiMeshingRefinementDestroy)
GEOPS_WEAK(RiMeshingRefinementCopy)
GEOPS_WEAK(RiMeshingRefinementCriterionState)
GEOPS_WEAK(RiMeshingRefinementGetCriterion)
GEOPS_WEAK(RiMeshingRefinementUnSetCriterion)
GEOPS_WEAK(RiMeshingRefinementSetCriterion)
GEOPS_WEAK(RiMeshingRefinementCreate)
GEOPS_WEAK(RiTriStripGetFlags)
GEOPS_WEAK(RiTriStripGetPolygonDirection)
GEOPS_WEAK(RiTriStripGetFirstVertex)
GEOPS_WEAK(RiTriStripGetNext)
GEOPS_WEAK(RiTriMeshGetTriStrip)
GEOPS_WEAK(RiPrimitiveTriMesh)
GEOPS_WEAK(RiPrimitiveReferenceDuplicateSides)
GEOPS_WEAK(RiPrimitiveReferenceIntersect)
GEOPS_WEAK(RiPrimitiveTriangulate)
GEOPS_WEAK(RiSegmentLoopTriangulate)
GEOPS_WEAK(RiSegmentLoopDestroy)
GEOPS_WEAK(RiSegmentLoopCreate)
GEOPS_WEAK(RiSegmentDestroy)
GEOPS_WEAK(RiSegmentCreate)
#undef GEOPS_WEAK

namespace {

constexpr RtControlId FIRST_ID = 0x160400u;
constexpr RtStatus UNKNOWN = 0x20000012u;

// In id order from 0x160400.
void (*const TABLE[])() = {
    RiPrimitiveReferenceSimplifyMesh,   RiPrimitiveSimplifyMesh,
    RiPrimitiveConsistentPolygon,       RiPrimitiveReferenceConsistentParts,
    RiPrimitiveConsistentParts,         RiPrimitiveReferenceReverse,
    RiPrimitiveReverse,                 RiPrimitiveHierarchicalTriangulate,
    RiMeshingTriProperties,             RiMeshingEdgeSwap,
    RiMeshingEdgeSplit,                 RiMeshingInsertBridge,
    RiMeshingCallBacksCallState,        RiMeshingCallBacksGetCall,
    RiMeshingCallBacksSetCall,          RiMeshingCallBacksDebug,
    RiMeshingCallBacksDestroy,          RiMeshingCallBacksCopy,
    RiMeshingCallBacksCreate,           RiPrimitiveGetMeshingRefinement,
    RiPrimitiveSetMeshingRefinement,    RiMeshingRefinementDebug,
    RiMeshingRefinementDestroy,         RiMeshingRefinementCopy,
    RiMeshingRefinementCriterionState,  RiMeshingRefinementGetCriterion,
    RiMeshingRefinementUnSetCriterion,  RiMeshingRefinementSetCriterion,
    RiMeshingRefinementCreate,          RiTriStripGetFlags,
    RiTriStripGetPolygonDirection,      RiTriStripGetFirstVertex,
    RiTriStripGetNext,                  RiTriMeshGetTriStrip,
    RiPrimitiveTriMesh,                 RiPrimitiveReferenceDuplicateSides,
    RiPrimitiveReferenceIntersect,      RiPrimitiveTriangulate,
    RiSegmentLoopTriangulate,           RiSegmentLoopDestroy,
    RiSegmentLoopCreate,                RiSegmentDestroy,
    RiSegmentCreate,
};
constexpr RtNat32 COUNT = sizeof TABLE / sizeof TABLE[0];
static_assert(COUNT == 0x2B, "ids 0x160400 to 0x16042A");

} // namespace

// The module's callback handler: gets only (mode 0); a set is refused.
RtStatus geopsCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return UNKNOWN;
    if (mode != 0) return UNKNOWN;
    const RtNat32 index = id - FIRST_ID;
    RtFunc f = id >= FIRST_ID && index < COUNT ? (RtFunc)TABLE[index] : nullptr;
    *function = f;
    return f ? 0 : UNKNOWN;
}
