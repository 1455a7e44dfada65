// The ray-tracing core's names for the bytecode machine: registered once by
// the update handler when the machine's registry is there, with stubs that
// call the functions.
#include <map>
#include <set>
#include <string>

#include "kernel/vm_standin.h"
#include "raytrace/raycore_fixture.h"

namespace {

using namespace vmstandin;

TEST_F(RayCoreTest, NamesAreBoundOnceWithWorkingStubs) {
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RiSystemUpdate();
    RiSystemUpdate();
    const std::set<std::string> ours = {
        "RiEntryRayTraceCore",        "RiRayTraceInitialise",        "RiRayTraceIntersect",
        "RiRayTraceIntersectDistance", "RiRayTraceIntersectPolygon",  "RiRayTraceIntersectPrimitive",
        "RiRayTraceShade",            "RiRayTraceTerminate",         "RiRayTraceVisibility",
        "RwRayTracePhongDirection"};
    std::map<std::string, int> count;
    for (const std::string &n : names())
        if (ours.count(n)) ++count[n];
    // The module's own functions are always there; each name is bound once.
    for (const char *n : {"RiEntryRayTraceCore", "RiRayTraceInitialise", "RiRayTraceTerminate"})
        EXPECT_EQ(count[n], 1) << n;
    for (const auto &[n, k] : count) EXPECT_EQ(k, 1) << n;
    // The stubs call the functions: a render bracket with nothing to render.
    RtData result{};
    ASSERT_NE(vmFind("RiRayTraceInitialise"), nullptr);
    EXPECT_EQ(vmFind("RiRayTraceInitialise")(nullptr, 0, &result), 0u);
    EXPECT_EQ(ctx->initialised, 1);
    EXPECT_EQ(vmFind("RiRayTraceTerminate")(nullptr, 0, &result), 0u);
    EXPECT_EQ(ctx->initialised, 0);
    RtData query[2] = {makeNat32(4), makePointer(&result)};
    EXPECT_EQ(vmFind("RiEntryRayTraceCore")(query, sizeof query / sizeof query[0], nullptr), 0u);
    EXPECT_EQ(result.u.n32, RAY_MODULE);
}

} // namespace
