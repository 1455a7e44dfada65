// names.cpp - the faceter's public functions by name in the bytecode
// machine's native registry. "RiEntryFaceter" comes first: it is the probe
// that keeps the list from being registered twice.
#include "quarn/rifacet.h"
#include "rifacet/facetint.h"
#include "risystem/vmstub.h"
#include "rifacet/merge.h"

namespace {

// Names kept for callers of older releases: they take their arguments and
// do nothing.
RtStatus ignoreTwo(RtNat32, RtNat32) { return 0; }
RtStatus ignoreOne(RtNat32) { return 0; }

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntryFaceter),
    {"RiFaceEdgeGetVertices", vmstub::Marshal<ignoreTwo>::stub},
    B(RiFacetRefinementCopy),
    B(RiFacetRefinementCreate),
    B(RiFacetRefinementDebug),
    B(RiFacetRefinementDestroy),
    B(RiFacetRefinementGetCriterion),
    B(RiFacetRefinementSetCriterion),
    B(RiPrimitiveCreateFacets),
    B(RiPrimitiveCreateGenerators),
    {"RiPrimitiveCreateSegments", vmstub::Marshal<ignoreTwo>::stub},
    B(RiPrimitiveDestroyFacets),
    B(RiPrimitiveDestroyGenerators),
    {"RiPrimitiveDestroySegments", vmstub::Marshal<ignoreOne>::stub},
    B(RiPrimitiveDetachFacets),
    B(RiPrimitiveDetachGenerators),
    {"RiPrimitiveDetachSegments", vmstub::Marshal<ignoreOne>::stub},
    B(RiPrimitiveGetFacetRefinement),
    B(RiPrimitiveMergeFacets),
    B(RiPrimitiveRefPolygonCount),
    B(RiPrimitiveSetFacetRefinement),
};
#undef B
static_assert(sizeof NAMES / sizeof NAMES[0] == 21, "21 names are bound");

} // namespace

// Binds the faceter's names: nothing without the bytecode machine or when
// they are bound already.
extern "C" RI_API RtStatus RiFacetBindNames(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
