// names.cpp - the faceter's public functions by name in the bytecode
// machine's native registry. "RiEntryFaceter" comes first: it is the probe
// that keeps the list from being registered twice. Functions of faceter
// parts that may not be linked in are reached through weak references; their
// stubs refuse the call while the function is absent.
#include "quarn/rifacet.h"
#include "rifacet/facetint.h"
#include "risystem/vmstub.h"
#include "rifacet/merge.h"

namespace {

// Names kept for callers of older releases: they take their arguments and
// do nothing.
RtStatus ignoreTwo(RtNat32, RtNat32) { return 0; }
RtStatus ignoreOne(RtNat32) { return 0; }

// The stub of a function that may be absent: the same marshalling, or a
// refusal when the function is not linked in.
template <auto F> RtNat32 weakStub(const RtData *a, RtNat32 count, RtData *r);

// The shape of weakStub<F>: F's when F is linked in, else no value and no
// parameters.
template <auto F> bool weakPresent() {
    auto f = F;
    asm("" : "+r"(f)); // the address of a weak function is only known at run time
    return f != nullptr;
}
template <auto F>
const bool weakShaped = RiVMStubShapeSet(weakStub<F>, weakPresent<F>() && vmstub::Marshal<F>::GIVES_VALUE,
                                         weakPresent<F>() ? vmstub::Marshal<F>::PARAMETERS : 0) == 0;

template <auto F> RtNat32 weakStub(const RtData *a, RtNat32 count, RtData *r) {
    (void)&weakShaped<F>;
    auto f = F;
    asm("" : "+r"(f)); // the address of a weak function is only known at run time
    if (!f) {
        if (vmstub::describe(a, count, r, false, 0)) return 0;
        return vmstub::refuse(r);
    }
    return vmstub::Marshal<F>::stub(a, count, r);
}

#define B(f) VMSTUB_BIND(f)
#define W(f) {#f, weakStub<f>}
const vmstub::Binding NAMES[] = {
    B(RiEntryFaceter),
    {"RiFaceEdgeGetVertices", vmstub::Marshal<ignoreTwo>::stub},
    B(RiFacetRefinementCopy),
    B(RiFacetRefinementCreate),
    B(RiFacetRefinementDebug),
    B(RiFacetRefinementDestroy),
    B(RiFacetRefinementGetCriterion),
    B(RiFacetRefinementSetCriterion),
    W(RiPrimitiveCreateFacets),
    W(RiPrimitiveCreateGenerators),
    {"RiPrimitiveCreateSegments", vmstub::Marshal<ignoreTwo>::stub},
    W(RiPrimitiveDestroyFacets),
    W(RiPrimitiveDestroyGenerators),
    {"RiPrimitiveDestroySegments", vmstub::Marshal<ignoreOne>::stub},
    W(RiPrimitiveDetachFacets),
    W(RiPrimitiveDetachGenerators),
    {"RiPrimitiveDetachSegments", vmstub::Marshal<ignoreOne>::stub},
    W(RiPrimitiveGetFacetRefinement),
    W(RiPrimitiveMergeFacets),
    W(RiPrimitiveRefPolygonCount),
    W(RiPrimitiveSetFacetRefinement),
};
#undef B
#undef W
static_assert(sizeof NAMES / sizeof NAMES[0] == 21, "21 names are bound");

} // namespace

// Binds the faceter's names: nothing without the bytecode machine or when
// they are bound already.
extern "C" RI_API RtStatus RiFacetBindNames(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
