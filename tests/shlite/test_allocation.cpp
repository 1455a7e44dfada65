// Allocation failures: the test program stands in for the kernel allocator
// (its export takes the place of the library's) and refuses the allocation
// chosen, so that the GPU noise-library item and the per-instance records
// can be seen to fail cleanly.
#include <dlfcn.h>

#include "quarn/rimemman.h"
#include "shlite/shlite_fixture.h"

namespace {

// Allocations still to pass before one is refused; negative: refuse none.
int g_passBeforeFailure = -1;

void *realAllocate(size_t size) {
    static auto real = reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_NEXT, "RiAllocate"));
    return real ? real(size) : nullptr;
}

struct RefuseAfter {
    explicit RefuseAfter(int passing) { g_passBeforeFailure = passing; }
    ~RefuseAfter() { g_passBeforeFailure = -1; }
};

} // namespace

extern "C" void *RiAllocate(size_t size) {
    if (g_passBeforeFailure == 0) {
        g_passBeforeFailure = -1;
        return nullptr;
    }
    if (g_passBeforeFailure > 0) --g_passBeforeFailure;
    return realAllocate(size);
}

namespace {

class LiteAllocation : public LiteShaderTest {};

TEST_F(LiteAllocation, TheNoiseItemIsNullWhenEitherAllocationFails) {
    for (int passing : {0, 1}) {
        RefuseAfter refuse(passing);
        EXPECT_EQ(RiShaderGpuLibraryNoiseCreate(), nullptr) << passing;
    }
    RtShaderGpuLibrary *item = RiShaderGpuLibraryNoiseCreate();
    ASSERT_NE(item, nullptr);
    RiShaderGpuLibraryFree(item);
}

TEST_F(LiteAllocation, InstancesWithoutTheirRecordShadeNothing) {
    // The record is the first allocation of these start entries: refused, the
    // update and the shades leave everything alone.
    RtShadingGlobals *g = globals();
    RtDouble N[3] = {0, 0, 1}, P[3] = {0.3, 0.2, 0.1};
    RtDouble *savedN = g->N, *savedP = g->P;
    g->N = N;
    g->P = P;
    struct Row {
        RtShaderClass cls;
        const char *name;
        RtNat32 record;
    } rows[] = {
        {RI_SHADER_CLASS_TRANSPARENCY, "wrapped square", 9},
        {RI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple", 1},
        {RI_SHADER_CLASS_DISPLACEMENT, "rough", 1},
        {RI_SHADER_CLASS_DISPLACEMENT, "casting", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RtShader *s = RiShaderCreate(r.cls, r.name);
        ASSERT_NE(s, nullptr);
        made.push_back(s);
        // Fresh instance: refuse the next allocation, which the start entry's
        // record asks for when the instance is re-initialised.
        {
            RefuseAfter refuse(0);
            RiShaderExecuteEntry(s, 6, nullptr);
            RiShaderExecuteEntry(s, 5, nullptr);
        }
        ASSERT_EQ(uniformOf(s, r.record).u.ptr, nullptr);
        EXPECT_EQ(RiShaderReset(s), 0u);
        g->s = 0.5, g->t = 0.5, g->alpha = 0.25;
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
        EXPECT_EQ(N[0], 0.0);
        EXPECT_EQ(N[2], 1.0);
    }
    g->N = savedN;
    g->P = savedP;
}

} // namespace
