// cbtable.cpp - the callback table of the geometry-operators module: ids
// 0x160400 to 0x16042A answer the addresses of the module's public
// functions; any other id answers a null address and 0x20000012.
#include "quarn/rigeops.h"
#include "rigeops/geopsint.h"

namespace {

constexpr RtControlId FIRST_ID = 0x160400u;
constexpr RtStatus UNKNOWN = 0x20000012u;

// In id order from 0x160400.
#define F(f) ((RtFunc)(f))
const RtFunc TABLE[] = {
    F(RiPrimitiveReferenceSimplifyMesh),   F(RiPrimitiveSimplifyMesh),
    F(RiPrimitiveConsistentPolygon),       F(RiPrimitiveReferenceConsistentParts),
    F(RiPrimitiveConsistentParts),         F(RiPrimitiveReferenceReverse),
    F(RiPrimitiveReverse),                 F(RiPrimitiveHierarchicalTriangulate),
    F(RiMeshingTriProperties),             F(RiMeshingEdgeSwap),
    F(RiMeshingEdgeSplit),                 F(RiMeshingInsertBridge),
    F(RiMeshingCallBacksCallState),        F(RiMeshingCallBacksGetCall),
    F(RiMeshingCallBacksSetCall),          F(RiMeshingCallBacksDebug),
    F(RiMeshingCallBacksDestroy),          F(RiMeshingCallBacksCopy),
    F(RiMeshingCallBacksCreate),           F(RiPrimitiveGetMeshingRefinement),
    F(RiPrimitiveSetMeshingRefinement),    F(RiMeshingRefinementDebug),
    F(RiMeshingRefinementDestroy),         F(RiMeshingRefinementCopy),
    F(RiMeshingRefinementCriterionState),  F(RiMeshingRefinementGetCriterion),
    F(RiMeshingRefinementUnSetCriterion),  F(RiMeshingRefinementSetCriterion),
    F(RiMeshingRefinementCreate),          F(RiTriStripGetFlags),
    F(RiTriStripGetPolygonDirection),      F(RiTriStripGetFirstVertex),
    F(RiTriStripGetNext),                  F(RiTriMeshGetTriStrip),
    F(RiPrimitiveTriMesh),                 F(RiPrimitiveReferenceDuplicateSides),
    F(RiPrimitiveReferenceIntersect),      F(RiPrimitiveTriangulate),
    F(RiSegmentLoopTriangulate),           F(RiSegmentLoopDestroy),
    F(RiSegmentLoopCreate),                F(RiSegmentDestroy),
    F(RiSegmentCreate),
};
constexpr RtNat32 COUNT = sizeof TABLE / sizeof TABLE[0];
static_assert(COUNT == 0x2B, "ids 0x160400 to 0x16042A");

} // namespace

// The module's callback handler: gets only (mode 0); a set is refused.
RtStatus geopsCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return UNKNOWN;
    if (mode != 0) return UNKNOWN;
    const RtNat32 index = id - FIRST_ID;
    RtFunc f = id >= FIRST_ID && index < COUNT ? TABLE[index] : nullptr;
    *function = f;
    return f ? 0 : UNKNOWN;
}
