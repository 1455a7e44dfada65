// The faceter's names in the bytecode machine's registry: bound from the
// update handler once, in order, and only when the machine is there.
#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "kernel/vm_standin.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rivm.h"

extern "C" RtStatus RiFacetBindNames(void);

namespace {

using namespace vmstandin;

const std::vector<std::string> ORDER = {
    "RiEntryFaceter",
    "RiFaceEdgeGetVertices",
    "RiFacetRefinementCopy",
    "RiFacetRefinementCreate",
    "RiFacetRefinementDebug",
    "RiFacetRefinementDestroy",
    "RiFacetRefinementGetCriterion",
    "RiFacetRefinementSetCriterion",
    "RiPrimitiveCreateFacets",
    "RiPrimitiveCreateGenerators",
    "RiPrimitiveCreateSegments",
    "RiPrimitiveDestroyFacets",
    "RiPrimitiveDestroyGenerators",
    "RiPrimitiveDestroySegments",
    "RiPrimitiveDetachFacets",
    "RiPrimitiveDetachGenerators",
    "RiPrimitiveDetachSegments",
    "RiPrimitiveGetFacetRefinement",
    "RiPrimitiveMergeFacets",
    "RiPrimitiveRefPolygonCount",
    "RiPrimitiveSetFacetRefinement",
};

TEST_F(KernelTest, FaceterNamesWithoutTheMachineRegisterNothing) {
    registry().clear();
    EXPECT_EQ(RiFacetBindNames(), 0u);
    EXPECT_TRUE(registry().empty());
}

TEST_F(KernelTest, FaceterNamesAreBoundOnceInOrderFromTheUpdate) {
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
    ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // The update handler is the binding.
    RtData q{};
    ASSERT_EQ(RiEntryFaceter(RI_QUERY_UPDATE, &q), 0u);
    ASSERT_NE(q.u.func, nullptr);
    registry().clear();
    EXPECT_EQ(((RtStatus(*)())q.u.func)(), 0u);
    EXPECT_EQ(names(), ORDER);
    // A second update finds the probe and binds nothing more.
    EXPECT_EQ(((RtStatus(*)())q.u.func)(), 0u);
    EXPECT_EQ(registry().size(), ORDER.size());

    // The kept names ignore their arguments and answer 0.
    RtData args[2]{}, result{};
    args[0].u.n32 = 0xDEADu, args[1].u.n32 = 7u;
    for (const char *name : {"RiPrimitiveCreateSegments", "RiFaceEdgeGetVertices", "RiPrimitiveDestroySegments",
                             "RiPrimitiveDetachSegments"}) {
        result.type = 9;
        result.u.n32 = 5;
        EXPECT_EQ(vmFind(name)(args, 2, &result), 0u) << name;
        EXPECT_EQ(result.type, RI_VM_STUB_VALUE) << name;
        EXPECT_EQ(result.u.n32, 0u) << name;
    }
    // A bound function is called with its arguments: the query through its name.
    RtData out{};
    args[0].u.n32 = 4;
    args[1].u.ptr = &out;
    EXPECT_EQ(vmFind("RiEntryFaceter")(args, 2, &result), 0u);
    EXPECT_EQ(out.u.n32, RI_MODULE_FACETER);
    // A refinement made and destroyed by name.
    ASSERT_EQ(vmFind("RiFacetRefinementCreate")(nullptr, 0, &result), 0u);
    void *refinement = result.u.ptr;
    ASSERT_NE(refinement, nullptr);
    args[0].u.ptr = refinement;
    EXPECT_EQ(vmFind("RiFacetRefinementDestroy")(args, 1, &result), 0u);
    // Too few arguments refuse the call.
    result.type = 0;
    EXPECT_NE(vmFind("RiPrimitiveMergeFacets")(args, 1, &result), 0u);
    EXPECT_EQ(result.type, RI_VM_STUB_REFUSED);
}

} // namespace
