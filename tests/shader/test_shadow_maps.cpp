// Shadow data: validation, the light shaders' calculations, shadow bounds,
// the picture of a map, and map creation failing cleanly while no shadow
// renderer is installed.
#include <gtest/gtest.h>

#include <cstring>

#include "quarn/riimage.h"
#include "quarn/rilight.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

// Checks the handling of shadow maps around the lookups, on maps that blankMap makes and the test
// fills in and destroys. Validation answers through the map's valid flag and not through its
// status, so the tests read the flag back after the call. The creation tests further down compare
// a snapshot of the render state taken before a call with one taken after it. Shadow bounds
// outlast the call that sets them, so a test that sets them also resets them.
class ShadowMapTest : public ShaderTest {};

// Zeroing leaves the map invalid, with no resolution and with empty faces; a test sets just the
// fields it is about. The caller owns the map.
RtShadowMap *blankMap(RtInt32 type) {
    auto *m = static_cast<RtShadowMap *>(RiAllocate(sizeof(RtShadowMap)));
    std::memset((void *)m, 0, sizeof *m);
    m->type = type;
    return m;
}

TEST_F(ShadowMapTest, ValidationKeepsTheMapOnlyForIdenticalParameters) {
    const RtDouble pos[3] = {1, 2, 3}, dir[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    const RtDouble other[3] = {1, 2, 3.5};
    struct Case {
        const char *what;
        RtInt32 resolution;
        const RtDouble *position;
        RtDouble angle;
        RtInt32 valid;
    } cases[] = {
        {"identical, requested resolution", 10000, pos, 40, 1},
        {"no resolution given", 0, pos, 40, 1},
        {"the rendered resolution is not the requested one", 8192, pos, 40, 0},
        {"moved", 10000, other, 40, 0},
        {"wider cone", 10000, pos, 41, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because a failed validation clears the flag and an invalid map
        // does not become valid again.
        RtShadowMap *m = blankMap(RI_SHADOW_MAP_SPOT);
        std::memcpy(m->position, pos, sizeof pos);
        std::memcpy(m->direction, dir, sizeof dir);
        std::memcpy(m->up, up, sizeof up);
        m->angle = 40;
        m->requestedResolution = 10000;
        m->resolution = 8192;
        m->valid = 1;
        EXPECT_EQ(RiLightSpotShadowMapValidate(m, c.resolution, c.position, dir, up, c.angle), 0u);
        RtInt32 valid = -1;
        EXPECT_EQ(RiLightShadowMapGetValid(m, &valid), 0u);
        EXPECT_EQ(valid, c.valid);
        RiLightShadowMapDestroy(m);
    }
    // An invalid map stays invalid; a null map is left alone.
    RtShadowMap *m = blankMap(RI_SHADOW_MAP_OMNI);
    m->requestedResolution = 64;
    // The map's own position is passed, so the parameters match and the flag stays 0 just because
    // it was 0 before.
    EXPECT_EQ(RiLightOmniShadowMapValidate(m, 64, m->position), 0u);
    EXPECT_EQ(m->valid, 0);
    EXPECT_EQ(RiLightOmniShadowMapValidate(nullptr, 64, pos), 0u);
    // Starts at -1 to show that a null map still has an answer written for it, namely 0.
    RtInt32 valid = -1;
    EXPECT_EQ(RiLightShadowMapGetValid(nullptr, &valid), 0u);
    EXPECT_EQ(valid, 0);
    RiLightShadowMapDestroy(m);
}

// previous and kind are read and written. A resolution of 0 gives kind 2, a resolution after a
// previous 0 gives kind 1, and otherwise the kind is kept: 1024 after 512 leaves 2 at 2 and 1 at
// 1. In each case previous ends up as the new resolution.
TEST_F(ShadowMapTest, ShadowTypeFollowsTheResolution) {
    struct Case {
        RtInt32 resolution, previous, kind;
        RtInt32 wantPrevious, wantKind;
    } cases[] = {
        {512, 512, 1, 512, 1},  {0, 0, 1, 0, 2},       {1024, 512, 2, 1024, 2},
        {512, 0, 2, 512, 1},    {0, 512, 1, 0, 2},     {1024, 512, 1, 1024, 1},
    };
    for (const Case &c : cases) {
        RtInt32 previous = c.previous, kind = c.kind;
        EXPECT_EQ(RiLightCalculateShadowType(c.resolution, &previous, &kind), 0u);
        EXPECT_EQ(previous, c.wantPrevious) << c.resolution << " after " << c.previous;
        EXPECT_EQ(kind, c.wantKind) << c.resolution << " after " << c.previous;
    }
}

TEST_F(ShadowMapTest, UpVectorAndScreenAxes) {
    RtDouble up[3];
    // The first direction is slightly off the vertical and still counts as vertical, so up
    // switches to the x axis. Taking z there would leave up almost parallel to the direction.
    const RtDouble down[3] = {0.0005, 0, -1}, side[3] = {1, 0, 0};
    RiLightCalculateUpVector(down, up);
    EXPECT_EQ(up[0], 1.0);
    EXPECT_EQ(up[2], 0.0);
    RiLightCalculateUpVector(side, up);
    EXPECT_EQ(up[0], 0.0);
    EXPECT_EQ(up[2], 1.0);
    // The direction has length 2 while the axes come out with length 1, so the length must not
    // carry over. The second axis points against up: rows run downwards.
    const RtDouble dir[3] = {0, 0, -2}, u[3] = {0, 1, 0};
    RtDouble x[3], y[3];
    RiLightCalculateScreen(dir, u, x, y);
    EXPECT_NEAR(x[0], 1, 1e-12);
    EXPECT_NEAR(y[1], -1, 1e-12);
}

// A status of 2 reports that no bounds are set. This relies on a start without bounds, and the
// reset at the end restores that for whatever runs next.
TEST_F(ShadowMapTest, ShadowBoundsAreUnsetUntilSet) {
    RtDouble b[6] = {};
    EXPECT_EQ(RiShadowBoundsGet(b), 2u);
    const RtDouble set[6] = {-1, 1, -2, 2, -3, 3};
    EXPECT_EQ(RiShadowBoundsSet(set), 0u);
    EXPECT_EQ(RiShadowBoundsGet(b), 0u);
    EXPECT_EQ(std::memcmp(b, set, sizeof b), 0);
    EXPECT_EQ(RiShadowBoundsReset(), 0u);
    EXPECT_EQ(RiShadowBoundsGet(b), 2u);
}

TEST_F(ShadowMapTest, PictureOfAKnownMap) {
    ASSERT_NE(defineShader(RI_SHADER_CLASS_LIGHT, "shadow picture light", {}), nullptr);
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "shadow picture light");
    ASSERT_NE(shader, nullptr);
    auto *light = static_cast<RtLight *>(RiShaderGetData(shader));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(RiShadowMapToImage(shader, 0), nullptr); // no shadow data

    RtShadowMap *m = blankMap(RI_SHADOW_MAP_SPOT);
    m->resolution = 4;
    m->valid = 1;
    auto *depths = static_cast<RtDouble *>(RiAllocate(2 * sizeof(RtDouble)));
    depths[0] = 2;
    depths[1] = 4;
    // The window covers columns 1 to 2 of row 1, bounds included, which is why two depths are
    // enough for a map of 4 x 4.
    m->faces[0] = RtShadowMapFace{depths, 1, 2, 1, 1};
    light->shadowData = m;
    RtImage *image = RiShadowMapToImage(shader, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 4u);
    // Map pixel (column, row) lands at column x resolution + row: nearest red,
    // farthest at hue 300 (magenta), the rest black.
    for (RtNat32 i = 0; i < 16; ++i) {
        const RtNat8 *p = image->data + i * 3;
        // Column 1 lands at 1 x 4 + 1 = 5 with depth 2, the nearest, in red. Column 2 lands at 2 x
        // 4 + 1 = 9 with depth 4, the farthest, where blue joins red. The other 14 pixels have no
        // depth and stay black.
        const RtNat8 want[3] = {(RtNat8)(i == 5 || i == 9 ? 255 : 0), 0, (RtNat8)(i == 9 ? 255 : 0)};
        EXPECT_EQ(p[0], want[0]) << i;
        EXPECT_EQ(p[1], want[1]) << i;
        EXPECT_EQ(p[2], want[2]) << i;
    }
    RiImageDestroy(image);
    EXPECT_EQ(RiShadowMapToImage(shader, 1), nullptr); // empty face
    // Faces are numbered 0 to 5, so 6 is the first number out of range.
    EXPECT_EQ(RiShadowMapToImage(shader, 6), nullptr);
    // The map is taken out of the light before it is destroyed, so that destroying the shader
    // afterwards meets no pointer to freed memory.
    light->shadowData = nullptr;
    RiLightShadowMapDestroy(m);
    RiShaderDestroy(shader);
}

// Without the shadow renderer every creation fails and leaves the render
// state as it was.
class ShadowCreateTest : public ShaderTest {
protected:
    // The lights and globals are kept as pointers: a comparison shows whether the same list and
    // the same globals are current, not whether their contents changed.
    struct Snapshot {
        RtInt32 views;
        RtNat32 context;
        RtGenericReference *lights;
        RtNat32 repeat;
        RtShadingGlobals *globals;
    };
    Snapshot snap() {
        Snapshot sn{};
        sn.views = RiViewSize();
        RiGeometryStateGetContext(nullptr, &sn.context);
        sn.lights = RiLightListGet();
        RtData d{};
        RiControlGet(RI_CONTROL_EXECUTE_REPEAT, &d);
        sn.repeat = d.u.n32;
        sn.globals = globals();
        return sn;
    }
    void expectSame(const Snapshot &a) {
        const Snapshot b = snap();
        EXPECT_EQ(a.views, b.views);
        EXPECT_EQ(a.context, b.context);
        EXPECT_EQ(a.lights, b.lights);
        EXPECT_EQ(a.repeat, b.repeat);
        EXPECT_EQ(a.globals, b.globals);
    }
};

TEST_F(ShadowCreateTest, CreationFailsCleanlyWithoutTheRenderer) {
    const RtDouble pos[3] = {0, 0, 5}, dir[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    const RtDouble bounds[6] = {-1, 1, -1, 1, -1, 1};
    // Set before the snapshot is taken and left alone until the loop is done, so the cases run
    // under the same bounds.
    RiShadowBoundsSet(bounds);
    const Snapshot before = snap();
    struct Case {
        // The lambdas give the three creation functions one signature so that they fit in a table;
        // omni has no use for direction and up and drops them. Having no captures, they convert to
        // plain function pointers.
        const char *what;
        RtStatus (*make)(const RtDouble *, const RtDouble *, const RtDouble *, RtShadowMap **);
    } cases[] = {
        {"spot", [](const RtDouble *p, const RtDouble *d, const RtDouble *u, RtShadowMap **m) {
             return RiLightSpotShadowMapCreate(64, p, d, u, 60, m);
         }},
        {"omni", [](const RtDouble *p, const RtDouble *, const RtDouble *, RtShadowMap **m) {
             return RiLightOmniShadowMapCreate(32, p, m);
         }},
        {"ortho", [](const RtDouble *p, const RtDouble *d, const RtDouble *u, RtShadowMap **m) {
             return RiLightOrthoShadowMapCreate(32, p, d, u, 10, m);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a real map shows that a failing call writes null itself. It also
        // overwrites m, so the second pointer is needed to destroy the map afterwards.
        RtShadowMap *m = blankMap(RI_SHADOW_MAP_SPOT);
        RtShadowMap *const placeholder = m; // overwritten by the call
        const RtStatus st = c.make(pos, dir, up, &m);
        EXPECT_TRUE(RI_STATUS_FAILED(st)) << std::hex << st;
        EXPECT_EQ(m, nullptr);
        expectSame(before);
        RiLightShadowMapDestroy(placeholder);
    }
    RiShadowBoundsReset();
}

TEST_F(ShadowCreateTest, SpotConeIsLimited) {
    const RtDouble pos[3] = {0, 0, 5}, dir[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    RtShadowMap *m = nullptr;
    // A cone of 200 degrees reaches the renderer like any cone the view
    // takes (179 at most); a cone of 0 is refused by the view itself.
    const RtStatus normal = RiLightSpotShadowMapCreate(16, pos, dir, up, 90, &m);
    const RtStatus wide = RiLightSpotShadowMapCreate(16, pos, dir, up, 200, &m);
    const RtStatus none = RiLightSpotShadowMapCreate(16, pos, dir, up, 0, &m);
    EXPECT_EQ(wide, normal);
    EXPECT_NE(none, normal);
    EXPECT_EQ(m, nullptr);
}

// Null counts as nothing to do and succeeds, for a single light as well as for a list, so callers
// need no check of their own.
TEST_F(ShadowCreateTest, LightWithoutCreateMethodIsLeftAlone) {
    EXPECT_EQ(RiLightCreateShadow(nullptr), 0u);
    EXPECT_EQ(RiLightDestroyShadow(nullptr), 0u);
    EXPECT_EQ(RiLightListCreateShadows(nullptr), 0u);
    EXPECT_EQ(RiLightListDestroyShadows(nullptr), 0u);
}

} // namespace
