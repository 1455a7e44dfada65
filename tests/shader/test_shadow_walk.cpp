// The transparent walk along a shadow ray through stand-in ray-tracer hooks.
#include <gtest/gtest.h>

#include <cstring>

#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/rishadexec.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Set by the test once its mesh exists; lastHit passes it straight to RiPrimitiveGetProperty, so
// it must be assigned before a walk starts.
RtPrim *g_hit = nullptr;

// A shadow hook returns the blocked share of the light, not the visibility: the second test
// returns 0.25 and gets visibility 0.75. So 1.0 here blocks fully and the 0.0 of clear blocks
// nothing.
RtDouble blocked(const RtDouble *, const RtDouble *, RtDouble, RtDouble, void *) { return 1.0; }
RtDouble clear(const RtDouble *, const RtDouble *, RtDouble, RtDouble, void *) { return 0.0; }
// Hands out g_hit with the first polygon of its list, or a null polygon when the property can't be
// read or is empty. The point is where the test's ray, from (0.25, 0.25, -1) along +z, meets the
// triangle in the plane z = 0.
RtStatus lastHit(RtPrim **prim, void **poly, RtDouble point[3]) {
    *prim = g_hit;
    RtData d{};
    *poly = RiPrimitiveGetProperty(g_hit, RI_PROP_POLYS, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
    point[0] = 0.25, point[1] = 0.25, point[2] = 0;
    return 0;
}
RtStatus halfAlpha(void *, RtShadingGlobals *g, void *) {
    g->alpha = 0.5;
    return 0;
}
RtStatus white(void *, RtShadingGlobals *g, void *) {
    g->Co[0] = g->Co[1] = g->Co[2] = 1;
    return 0;
}

class ShadowWalkTest : public ShaderTest {};

TEST_F(ShadowWalkTest, HalfTransparentSurfacePassesHalfTheLight) {
    // Both prototypes must be committed before the material below can refer to them by name. Each
    // function goes into entries 2 and 3; the test then selects entry 2 through state->entryIndex.
    for (auto [cls, name, fn] : {std::tuple{RI_SHADER_CLASS_TRANSPARENCY, "walk alpha", (RtFunc)halfAlpha},
                                 std::tuple{RI_SHADER_CLASS_COLOUR, "walk white", (RtFunc)white}}) {
        RtStatus st = createShader(cls, name, {});
        const RtData e = makeFunc(fn);
        ASSERT_EQ(RiShaderSetEntry(2, &e), 0u);
        ASSERT_EQ(RiShaderSetEntry(3, &e), 0u);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    RtMaterial *material = RiMaterialCreate();
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_TRANSPARENCY, "walk alpha"), 0u);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "walk white"), 0u);
    // The transparency shader marks the material as letting light through.
    RtData flag{};
    flag.type = RI_TYPE_BITFIELD;
    flag.u.n32 = 1;
    RtShader *transparency = RiMaterialGetShader(material, RI_SHADER_CLASS_TRANSPARENCY);
    ASSERT_EQ(RiShaderArgBlockSet((RtShaderArgBlock *)RiShaderGetData(transparency), 0, 1, &flag), 0u);
    static const RtDouble points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const RtNat32 nverts[1] = {3}, indices[3] = {0, 1, 2};
    RtPropertyId ids[1] = {RI_VERT_WORLD};
    RtData data[1]{};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)points;
    g_hit = RiPrimitiveCreateMesh(1, nullptr, nverts, indices, 1, ids, data);
    ASSERT_NE(g_hit, nullptr);
    ASSERT_EQ(RiPrimitiveSetMaterial(g_hit, material), 0u);

    // The hooks live in the fixture's shading state, so the whole set is copied here and put back
    // at the end.
    ShShadows saved = state->shadows;
    state->method = 2;
    state->entryIndex = 2;
    state->shadows.shadowRay = blocked;
    state->shadows.transparentShadowRay = clear;
    state->shadows.shadowHit = lastHit;
    // The triangle lies at distance 1 from P, well inside the segment from 0 to 5. The two zero
    // words passed below are the start 0.0.
    const RtDouble P[3] = {0.25, 0.25, -1}, L[3] = {0, 0, 1};
    // The colour is input as well as output: the surface is white with alpha 0.5, so (1, 0.5, 0.2)
    // comes back as (0.5, 0.25, 0.1). The -1 in vis shows whether a result was written.
    RtDouble colour[3] = {1, 0.5, 0.2}, vis = -1;
    EXPECT_FALSE(RI_STATUS_FAILED(RiLightPointToPointTransparentHardShadow(0, nullptr, P, L, 0, 0, 5, &vis, colour)));
    EXPECT_NEAR(vis, 0.5, 1e-12);
    EXPECT_NEAR(colour[0], 0.5, 1e-12);
    EXPECT_NEAR(colour[1], 0.25, 1e-12);
    EXPECT_NEAR(colour[2], 0.1, 1e-12);

    // Without the ray tracer nothing occludes.
    state->shadows.shadowRay = nullptr;
    vis = -1;
    EXPECT_EQ(RiLightPointToPointHardShadow(nullptr, P, L, 0, 0, 5, &vis), 0u);
    EXPECT_EQ(vis, 1.0);
    state->shadows = saved;
    state->method = 0;
    // Detach the shading state from the primitive before it is destroyed. The primitive in turn
    // goes before the material it refers to.
    RiShadingSetPrimitive(nullptr, nullptr, nullptr, 0);
    RiPrimitiveDestroy(g_hit);
    RiMaterialDestroy(material);
}

// The shadow tests take the segment's start as two 32-bit words: the ray
// tracer's shadow function gets it back as the one double they hold, with
// the distance as the segment's end.
RtDouble g_start = -1, g_end = -1;
RtDouble recording(const RtDouble *, const RtDouble *, RtDouble start, RtDouble end, void *) {
    g_start = start;
    g_end = end;
    return 0.25;
}

TEST_F(ShadowWalkTest, ShadowSegmentStartReachesTheRayTracerAsOneDouble) {
    ShShadows saved = state->shadows;
    state->shadows.shadowRay = recording;
    const RtDouble start = 0.125;
    RtNat32 words[2];
    // The words are split in memory order and have to be joined in that order. 0.125 and 7 are
    // exact in binary, so the checks below can compare for equality.
    std::memcpy(words, &start, sizeof start);
    const RtDouble P[3] = {0, 0, 0}, L[3] = {0, 0, 1};
    RtDouble vis = -1;
    EXPECT_EQ(RiLightPointToPointHardShadow(nullptr, P, L, words[0], words[1], 7, &vis), 0u);
    EXPECT_EQ(g_start, 0.125);
    EXPECT_EQ(g_end, 7.0);
    EXPECT_EQ(vis, 0.75);
    state->shadows = saved;
}

} // namespace
