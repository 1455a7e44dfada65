// Light selection and the light build: which lights usage and enable flags
// select, the shadow settings a build writes, the studio's intensity
// scaling (normalised or not, lights exempt from it), nested studios, light
// groups, light geometry, the lights a view's update uses, and the shadow
// queue with its passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "light_fixture.h"

namespace {

// Builds small studios of point and spot lights and checks what selection, the build and the
// shadow queue make of them. Reading a studio property starts the work: 0x600002 builds the kernel
// lights, 0x600003 collects light primitives and 0x600006 gathers light groups. A build starts
// from a light's description shader and writes to its separate kernel shader, so tests set
// arguments through shaderOf() and check lightOf()->light. A render view, when set, decides which
// usage is requested; without one it is 7. The shadow queue lives in the shared smState, so tests
// that fill it by hand also clear it.
constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// Adds helpers that fill studios and turn the kernel's lists into vectors and counts. Two list
// shapes occur: circular generic references, read by listed(), and null-terminated entity
// references, read by count().
class LightSelectTest : public LightKitTest {
protected:
    // Starts zeroed and has no effect until a test passes it to RiLightStudioSetRenderView; tests
    // fill in its fields before that call.
    RtLightRenderView view{};

    // Creates a light, sets the intensity on its description shader and attaches it to s. Flags
    // and usage are written straight into the entity, bypassing the property calls. The default
    // usage 7 passes any requested mask from 1 to 7, so tests that don't care about usage can omit
    // it.
    RtEntity *lightIn(RtEntity *s, const char *prototype, RtDouble intensity, RtNat32 flags = 0,
                      RtNat32 usage = 7) {
        RtEntity *l = light(prototype);
        EXPECT_NE(l, nullptr);
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = intensity;
        setArg(shaderOf(l), "intensity", d);
        lightOf(l)->flags = flags;
        lightOf(l)->usage = usage;
        EXPECT_EQ(attach(l, s), RI_OK);
        return l;
    }
    // The list is a ring and the handle points at its last node, so the walk steps to next before
    // reading: the first entry comes out first and the handle's own entry last. A ring of one node
    // points to itself and gives one entry; null gives an empty vector.
    static std::vector<RtShader *> listed(RtGenericReference *list) {
        std::vector<RtShader *> out;
        if (!list) return out;
        RtGenericReference *n = list;
        do {
            n = n->next;
            out.push_back((RtShader *)n->datum);
        } while (n != list);
        return out;
    }
    // Works on either shader of a light, so the argument decides what is checked: shaderOf() gives
    // the value set by the test, lightOf()->light the value after the build.
    static RtDouble intensityOf(RtShader *s) { return arg(s, "intensity").u.d; }
    // The kernel lights of a build (the list is freed here).
    std::vector<RtShader *> build(RtEntity *s, RtStatus expected = RI_OK) {
        RtStatus status = 0;
        RtData d = get(s, 0x600002u, &status);
        EXPECT_EQ(status, expected);
        std::vector<RtShader *> out = listed((RtGenericReference *)d.u.ptr);
        // Only the list goes; the shaders stay with their lights, and tests go on reading them
        // through lightOf() after this returns.
        if (d.u.ptr) RiGenericReferenceDestroy((RtGenericReference *)d.u.ptr, nullptr);
        return out;
    }
    // Entity references end in null rather than forming a ring, so a null list counts as 0.
    static RtInt32 count(RtEntityRef *list) {
        RtInt32 n = 0;
        for (; list; list = list->next) ++n;
        return n;
    }
};

} // namespace

// ---- Selection ---------------------------------------------------------------------------------

TEST_F(LightSelectTest, UsageAndEnableFlagsSelectTheLights) {
    RtEntity *s = studio();
    lightIn(s, "point", 1, 0, 7);                  // every usage
    lightIn(s, "point", 1, 0, 4);                  // standard updates only
    lightIn(s, "point", 1, RI_LIGHT_OFF, 7);       // switched off
    lightIn(s, "point", 1, RI_LIGHT_ACTIVE, 2);    // marked active, active updates
    // A studioUsage of -1 leaves the choice to each light's mask, which must hold all requested
    // bits; any other value is tested in place of those masks. For {-1, 2, 0, 2}, masks 7 and 2
    // hold bit 2, mask 4 does not, and the switched-off light is out whatever its mask. For {3, 4,
    // 0, 0}, 3 & 4 is 0, so nothing is taken.
    struct Case {
        RtInt32 studioUsage;
        RtNat32 requested;
        RtNat32 studioFlags;
        RtInt32 selected;
    } cases[] = {
        {0, 7, 0, 0},                     // a studio usage of 0 selects nothing
        {-1, 7, 0, 1},                    // each light's own usage must hold all of 7
        {-1, 4, 0, 2},
        {-1, 2, 0, 2},
        {7, 4, 0, 3},                     // the studio's usage decides for every enabled light
        {3, 4, 0, 0},
        {-1, 2, RI_STUDIO_ACTIVE_ONLY, 1}, // active lights only: flag 0x2 enables
        {7, 1, RI_STUDIO_ACTIVE_ONLY, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.studioUsage << " " << c.requested << " " << c.studioFlags);
        studioOf(s)->flags = c.studioFlags;
        RtEntityRef *list = nullptr;
        // The return value and the length of the list must agree, and the caller has to free the
        // list.
        EXPECT_EQ(RiLightStudioSelectLights(s, c.studioUsage, c.requested, &list), c.selected);
        EXPECT_EQ(count(list), c.selected);
        RiEntityRefDestroyBody(list);
    }
    destroy(s);
}

TEST_F(LightSelectTest, StudioWithUsageZeroContributesNoLights) {
    RtEntity *s = studio();
    lightIn(s, "point", 1);
    ASSERT_EQ(set(s, 0x60C007u, word(RI_TYPE_BITFIELD, 0)), RI_OK);
    // The stored usage of 0 counts only while this flag is set. A build that selects nothing still
    // reports RI_OK, which build() checks, and gives an empty list.
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, RI_STUDIO_OVERRIDE_USAGE)), RI_OK);
    EXPECT_TRUE(build(s).empty());
    // Without the override each light's own usage decides.
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, 0)), RI_OK);
    EXPECT_EQ(build(s).size(), 1u);
    destroy(s);
}

TEST_F(LightSelectTest, BuildWithoutAViewTakesFullUsageLightsAndWritesShadowsOff) {
    RtEntity *s = studio();
    RtEntity *all = lightIn(s, "point", 1, 0, 7);
    // Without a view all of 7 is requested, and 4 & 7 is 4, so this light is left out.
    lightIn(s, "point", 1, 0, 4);                 // not every usage
    lightIn(s, "point", 1, RI_LIGHT_OFF, 7);
    std::vector<RtShader *> lights = build(s);
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0], lightOf(all)->light);
    // The build hands out the light's kernel shader, not the description's, which is why writing
    // shadows off below leaves the description at 1.
    EXPECT_NE(lights[0], shaderOf(all));
    EXPECT_EQ(arg(lights[0], "shadows").u.n32, 0u);
    EXPECT_EQ(arg(shaderOf(all), "shadows").u.n32, 1u); // the description keeps its own
    EXPECT_TRUE(studioOf(s)->buildState & RI_STUDIO_BUILT);
    EXPECT_EQ(smState->lights.lights.queueLength, 0);
    // Without a view nothing is drawn.
    RtStatus status = 0;
    get(s, 0x600003u, &status);
    EXPECT_EQ(status, 2u);
    destroy(s);
}

// ---- Intensity scaling ------------------------------------------------------------------------

TEST_F(LightSelectTest, IntensityScaleMultipliesOrNormalisesTheStudiosLights) {
    // Without the normalise flag the factor is the scale itself. With it the factor is scale /
    // total: for scale 8 and intensities 1 and 3 that is 8 / 4 = 2, giving 2 and 6. A normalising
    // scale of 0 is skipped instead of turning the lights black.
    struct Case {
        RtNat32 flags;
        RtDouble scale;
        RtDouble first, second; // intensities after the build (given 1 and 3)
    } cases[] = {
        {0, 1.0, 1.0, 3.0},
        {0, 2.0, 2.0, 6.0},
        {RI_STUDIO_NORMALISE, 2.0, 0.5, 1.5}, // total 4, scale 2: every light halved
        {RI_STUDIO_NORMALISE, 8.0, 2.0, 6.0},
        {RI_STUDIO_NORMALISE, 0.0, 1.0, 3.0}, // no scale: nothing changes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.flags << " " << c.scale);
        RtEntity *s = studio();
        RtEntity *a = lightIn(s, "point", 1);
        RtEntity *b = lightIn(s, "spot", 3);
        ASSERT_EQ(set(s, 0x608005u, real(c.scale)), RI_OK);
        ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, c.flags)), RI_OK);
        ASSERT_EQ(build(s).size(), 2u);
        EXPECT_DOUBLE_EQ(intensityOf(lightOf(a)->light), c.first);
        EXPECT_DOUBLE_EQ(intensityOf(lightOf(b)->light), c.second);
        // A second build starts again from the descriptions.
        ASSERT_EQ(build(s).size(), 2u);
        // In the row with plain scale 2, scaling the previous result would give 4 here instead of
        // 2. The normalised rows could not show this, since their total already equals the scale
        // after the first build.
        EXPECT_DOUBLE_EQ(intensityOf(lightOf(a)->light), c.first);
        destroy(s);
    }
}

TEST_F(LightSelectTest, UnscaledLightKeepsItsIntensityAndDoesNotCount) {
    RtEntity *s = studio();
    RtEntity *a = lightIn(s, "point", 1);
    // An exempt light is left out of both the total and the scaling. The factor is therefore 2 / 1
    // = 2; had the 3 been counted it would be 2 / 4 = 0.5 and the first light would end at 0.5.
    RtEntity *b = lightIn(s, "spot", 3, RI_LIGHT_NOT_SCALED);
    ASSERT_EQ(set(s, 0x608005u, real(2.0)), RI_OK);
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, RI_STUDIO_NORMALISE)), RI_OK);
    ASSERT_EQ(build(s).size(), 2u);
    EXPECT_DOUBLE_EQ(intensityOf(lightOf(a)->light), 2.0); // the total is 1, not 4
    EXPECT_DOUBLE_EQ(intensityOf(lightOf(b)->light), 3.0);
    destroy(s);
}

TEST_F(LightSelectTest, NestedStudiosAreBuiltFirstAndScaledAgainByTheirParent) {
    RtEntity *outer = studio("Outer");
    RtEntity *inner = studio("Inner");
    ASSERT_EQ(attach(inner, outer), RI_OK);
    RtEntity *a = lightIn(inner, "point", 2);
    RtEntity *b = lightIn(outer, "point", 2);
    // The inner studio doesn't normalise, so its light becomes 2 * 3 = 6.
    ASSERT_EQ(set(inner, 0x608005u, real(3.0)), RI_OK);
    // The outer studio normalises its total (inner reports 6, own light 2) to 4.
    ASSERT_EQ(set(outer, 0x608005u, real(4.0)), RI_OK);
    // The total is 6 + 2 = 8 and the factor 4 / 8 = 0.5, which applies to the nested light too: it
    // ends at 3 and the outer light at 1. Building the outer studio first would miss the inner
    // scale in this total.
    ASSERT_EQ(set(outer, 0x60C001u, word(RI_TYPE_BITFIELD, RI_STUDIO_NORMALISE)), RI_OK);
    std::vector<RtShader *> lights = build(outer);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0], lightOf(a)->light); // nested lights come first
    EXPECT_DOUBLE_EQ(intensityOf(lightOf(a)->light), 6.0 * 0.5);
    EXPECT_DOUBLE_EQ(intensityOf(lightOf(b)->light), 2.0 * 0.5);
    destroy(outer);
}

// ---- Shadows -----------------------------------------------------------------------------------

TEST_F(LightSelectTest, StudioShadowOverridesReachTheKernelLights) {
    // The studio's on and off flags win over the light's own shadows value; with neither set that
    // value passes through. The type column is compared only in rows that set a shadow type flag
    // and end with shadows on.
    struct Case {
        RtNat32 capabilities;
        RtNat32 studioFlags;
        RtNat32 lightShadows;
        RtNat32 shadows;
        RtNat32 type;
    } cases[] = {
        {32, 0, 1, 1, 1},                          // as each light says
        {32, 0, 0, 0, 1},
        {32, RI_STUDIO_SHADOWS_ON, 0, 1, 1},       // on for all lights
        {32, RI_STUDIO_SHADOWS_OFF, 1, 0, 1},      // off for all lights
        {32, RI_STUDIO_SHADOWS_ON | RI_STUDIO_SHADOW_TYPE_2, 0, 1, 2},
        {32, RI_STUDIO_SHADOWS_ON | RI_STUDIO_SHADOW_TYPE_1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.studioFlags << " " << c.lightShadows);
        // Each row starts from a blank view, so no field carries over from the row before.
        view = RtLightRenderView{};
        view.styleCapabilities = c.capabilities;
        view.updateMethod = 1;
        ASSERT_EQ(RiLightStudioSetRenderView(&view), RI_OK);
        RtEntity *s = studio();
        // Update method 1 requests usage 4, so a mask of 4 is enough for this light to be built.
        RtEntity *l = lightIn(s, "point", 1, 0, 4);
        setArg(shaderOf(l), "shadows", word(RI_TYPE_NAT32, c.lightShadows));
        // Neither override writes 7, so a type the studio failed to replace would be noticed.
        setArg(shaderOf(l), "shadow type", word(RI_TYPE_NAT32, 7));
        ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, c.studioFlags)), RI_OK);
        ASSERT_EQ(build(s).size(), 1u);
        EXPECT_EQ(arg(lightOf(l)->light, "shadows").u.n32, c.shadows);
        if (c.shadows && c.studioFlags & (RI_STUDIO_SHADOW_TYPE_1 | RI_STUDIO_SHADOW_TYPE_2)) {
            EXPECT_EQ(arg(lightOf(l)->light, "shadow type").u.n32, c.type);
        }
        destroy(s);
    }
}

TEST_F(LightSelectTest, StudioResolutionOverridesTheLights) {
    view.styleCapabilities = 32;
    view.updateMethod = 1;
    ASSERT_EQ(RiLightStudioSetRenderView(&view), RI_OK);
    RtEntity *s = studio();
    RtEntity *l = lightIn(s, "point", 1, 0, 4);
    // Storing a resolution on the studio is not enough: the first build keeps the light's 128, and
    // the value takes effect only once the override flag is set below.
    ASSERT_EQ(set(s, 0x608004u, word(RI_TYPE_NAT32, 1024)), RI_OK);
    ASSERT_EQ(build(s).size(), 1u);
    EXPECT_EQ(arg(lightOf(l)->light, "shadow resolution").u.n32, 128u); // the light's own
    ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, RI_STUDIO_OVERRIDE_RESOLUTION)), RI_OK);
    ASSERT_EQ(build(s).size(), 1u);
    EXPECT_EQ(arg(lightOf(l)->light, "shadow resolution").u.n32, 1024u);
    destroy(s);
}

TEST_F(LightSelectTest, ShadowPassesByLightKind) {
    RtEntity *s = studio();
    // The same point light shader is passed in every row, so the differing results come from the
    // kind number alone.
    struct Case {
        RtNat32 kind;
        RtInt32 passes;
    } cases[] = {{107, 6}, {573, 6}, {587, 6}, {920, 6}, {925, 6}, {928, 6}, {93, 1}, {122, 1}, {1565, 1}};
    RtEntity *l = light("point");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(RiLightShadowPasses(c.kind, shaderOf(l)), c.passes);
    }
    destroy(l);
    destroy(s);
}

TEST_F(LightSelectTest, QueuedPointLightCountsSixPassesInTheProgress) {
    RtEntity *s = studio();
    RtEntity *point = light("point");
    RtEntity *spot = light("spot");
    // A reference to the shared state, so the checks below see each change the queue calls make.
    RtSmLightState &a = smState->lights.lights;
    ASSERT_EQ(RiLightShadowQueueAdd(s, shaderOf(point), 107), RI_OK);
    ASSERT_EQ(RiLightShadowQueueAdd(s, shaderOf(spot), 122), RI_OK);
    ASSERT_EQ(a.queueLength, 2);
    EXPECT_EQ(a.queue[0].passes, 6);
    // A light's share is one divided by its passes: 1 / 6 for the point light.
    EXPECT_DOUBLE_EQ(a.queue[0].share, 1.0 / 6);
    EXPECT_EQ(a.queue[1].passes, 1);
    // The walk as the renderer reports passes: six for the point light, one
    // for the spot light, then the queue is done.
    a.cursor = 0;
    a.passesDone = 0;
    a.step = 0.5;
    for (int pass = 0; pass < 6; ++pass) {
        // Checked before each step: the first five steps must leave the cursor on the point light,
        // and only the sixth moves it to the spot light.
        EXPECT_EQ(a.cursor, 0) << pass;
        RiLightShadowQueueStep();
    }
    EXPECT_EQ(a.cursor, 1);
    RiLightShadowQueueStep();
    EXPECT_EQ(a.cursor, 2);
    // The cursor already equals the queue length of 2, so another step has no record to count and
    // returns 2 to signal the end.
    EXPECT_EQ(RiLightShadowQueueStep(), 2u);
    // Empties the shared queue before the lights queued in it are destroyed.
    ASSERT_EQ(RiLightShadowQueueClear(), RI_OK);
    EXPECT_EQ(a.queueLength, 0);
    destroy(point);
    destroy(spot);
    destroy(s);
}

TEST_F(LightSelectTest, QueueGrowsByEightRecords) {
    RtEntity *s = studio();
    RtEntity *l = light("point");
    RtSmLightState &a = smState->lights.lights;
    // Adding the same shader nine times gives nine records; duplicates are not merged. Eight fill
    // the first block and the ninth needs another, so the capacity becomes 8 + 8 = 16.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(RiLightShadowQueueAdd(s, shaderOf(l), 107), RI_OK);
    EXPECT_EQ(a.queueLength, 9);
    EXPECT_EQ(a.queueCapacity, 16);
    // A null shader is refused with an error.
    EXPECT_EQ(RiLightShadowQueueAdd(s, nullptr, 107), BAD);
    RiLightShadowQueueClear();
    destroy(l);
    destroy(s);
}

// ---- Light groups ---------------------------------------------------------------------------------

TEST_F(LightSelectTest, GroupsFollowTheCountsOfLightsAndStudios) {
    // Groups per light are the first choice, then groups per studio, then one for the top studio.
    // With {3, 2, 2} the 7 lights are too many for groups of their own but the 3 studios are not,
    // so 3 groups come back; with seven studios of one light each, both counts are too high and a
    // single group is left.
    struct Case {
        std::vector<int> lightsPerStudio; // the first is the top studio
        size_t groups;
        bool studioGroups;
    } cases[] = {
        {{3, 2, 2}, 3, true},          // 7 lights in 3 studios: the studios' groups
        {{2, 2}, 4, false},            // at most 6 lights: every light's own group
        {{1, 1, 1, 1, 1, 1, 1}, 1, true}, // 7 lights in 7 studios: the top studio's group
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.groups);
        view = RtLightRenderView{};
        view.styleCapabilities = 64 | 32;
        view.updateMethod = 1;
        ASSERT_EQ(RiLightStudioSetRenderView(&view), RI_OK);
        RtEntity *top = studio("Top");
        std::vector<RtEntity *> studios{top};
        for (size_t i = 1; i < c.lightsPerStudio.size(); ++i) {
            RtEntity *nested = studio("Nested");
            // The further studios all hang directly under the top one, so the nesting is one level
            // deep.
            ASSERT_EQ(attach(nested, top), RI_OK);
            studios.push_back(nested);
        }
        for (size_t i = 0; i < studios.size(); ++i)
            for (int k = 0; k < c.lightsPerStudio[i]; ++k) lightIn(studios[i], "point", 2, 0, 4);
        // Groups need a build with groups first.
        RtStatus status = 0;
        get(top, 0x600006u, &status);
        // The same request succeeds once the build below has set RI_STUDIO_BUILT_GROUPS, so the
        // order of the two calls matters.
        EXPECT_EQ(status, BAD);
        build(top);
        EXPECT_TRUE(studioOf(top)->buildState & RI_STUDIO_BUILT_GROUPS);
        RtData d = get(top, 0x600006u, &status);
        ASSERT_EQ(status, RI_OK);
        auto *groups = (RtGenericReference *)d.u.ptr;
        // The entries are groups, not shaders; the cast is harmless only because they are counted
        // and compared as pointers and never read as shaders.
        std::vector<RtShader *> all = listed(groups);
        EXPECT_EQ(all.size(), c.groups);
        // True only for the first row, where every studio must have its group in the list. In the
        // last row 1 group stands against 7 studios, so just the count is checked.
        if (c.studioGroups && c.groups == studios.size()) {
            for (RtEntity *e : studios)
                EXPECT_NE(std::find(all.begin(), all.end(), (RtShader *)studioOf(e)->studioGroup), all.end());
        }
        if (!c.studioGroups) {
            // Each light's group took its intensity; the light reads 1 now.
            RtEntityRef *members = nullptr;
            RiLightStudioSelectLights(top, -1, 4, &members);
            for (RtEntityRef *n = members; n; n = n->next) {
                LightEntity *r = lightOf(n->entity);
                RtData a{};
                // The intensity moves instead of being copied: argument 0 of the group holds the 2
                // given to lightIn(), and the light's kernel shader is left at 1.
                ASSERT_EQ(RiLightGroupGetArg(r->group, 0, &a), RI_OK);
                EXPECT_DOUBLE_EQ(a.u.d, 2.0);
                EXPECT_DOUBLE_EQ(intensityOf(r->light), 1.0);
            }
            RiEntityRefDestroyBody(members);
        }
        EXPECT_TRUE(studioOf(top)->buildState & RI_STUDIO_GROUPS_GATHERED);
        // Group lists have their own destroy call, unlike the lists of lights and primitives, and
        // this one is released before the studio.
        if (groups) RiLightGroupReferenceDestroy(groups, 0);
        destroy(top);
    }
}

TEST_F(LightSelectTest, GroupsAreNoneWithoutTheStyleCapability) {
    RtEntity *s = studio();
    lightIn(s, "point", 1);
    RtStatus status = 0;
    // No view is set and nothing has been built, yet the answer is RI_OK with a null list. The
    // error for a missing build comes only when groups are in use, so callers must handle null as
    // well as a failing status.
    RtData d = get(s, 0x600006u, &status);
    EXPECT_EQ(status, RI_OK);
    EXPECT_EQ(d.u.ptr, nullptr);
    destroy(s);
}

// ---- Geometry and views ---------------------------------------------------------------------------

TEST_F(LightSelectTest, ShowLightGeometryChoosesTheLightPrimitives) {
    view.styleCapabilities = 32;
    view.updateMethod = 1;
    ASSERT_EQ(RiLightStudioSetRenderView(&view), RI_OK);
    RtEntity *s = studio();
    RtEntity *shown = lightIn(s, "point", 1, 0, 4);
    RtEntity *hidden = lightIn(s, "point", 1, RI_LIGHT_NO_GEOMETRY, 4);
    // Both lights get a primitive by hand, so when the second is absent from the first row it is
    // because of its flag and not for want of geometry.
    for (RtEntity *l : {shown, hidden}) lightOf(l)->primitive = RiLightPrimitiveCreate(l, lightOf(l));
    // With no studio flag each light decides, which leaves one; RI_STUDIO_GEOMETRY_SELECTED
    // overrules RI_LIGHT_NO_GEOMETRY and gives both; RI_STUDIO_GEOMETRY_HIDDEN gives none, still
    // with status RI_OK.
    struct Case {
        RtNat32 flags;
        size_t primitives;
    } cases[] = {{0, 1}, {RI_STUDIO_GEOMETRY_SELECTED, 2}, {RI_STUDIO_GEOMETRY_HIDDEN, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(set(s, 0x60C001u, word(RI_TYPE_BITFIELD, c.flags)), RI_OK);
        RtStatus status = 0;
        RtData d = get(s, 0x600003u, &status);
        ASSERT_EQ(status, RI_OK);
        std::vector<RtShader *> prims = listed((RtGenericReference *)d.u.ptr);
        EXPECT_EQ(prims.size(), c.primitives);
        if (c.primitives == 1) {
            // The entries are really primitives, so they are compared as plain addresses.
            EXPECT_EQ((void *)prims[0], (void *)lightOf(shown)->primitive);
        }
        // Frees the list only; the primitives remain with their lights, and the next row collects
        // them again.
        if (d.u.ptr) RiGenericReferenceDestroy((RtGenericReference *)d.u.ptr, nullptr);
    }
    destroy(s);
}

TEST_F(LightSelectTest, LightsForAViewFollowItsUpdateMethod) {
    RtEntity *s = studio();
    lightIn(s, "point", 1);
    // The studio's mask must hold every requested bit. Under radiosity 5 is requested: a studio
    // mask of 4 gives 5 & 4 = 4 and fails, while 5 passes. The light's own mask is 7 throughout,
    // so the rows that find nothing show that the studio's mask decides.
    struct Case {
        bool rendering;
        RtNat32 method;
        RtNat32 radiosity;
        RtNat32 studioUsage;
        RtInt32 found;
    } cases[] = {
        {false, 0, 0, 7, 1},    // no view: usage 7
        {true, 1, 0, 4, 1},     // standard: usage 4
        {true, 8, 0, 4, 0},     // active: usage 2
        {true, 8, 0, 2, 1},
        {true, 1, 0x10, 4, 0},  // radiosity: usage 5
        {true, 1, 0x10, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.radiosity << " " << c.studioUsage);
        view = RtLightRenderView{};
        view.updateMethod = c.method;
        view.radiosityFlags = c.radiosity;
        // Passing null removes the view left by an earlier row, which brings back the request for
        // usage 7.
        RiLightStudioSetRenderView(c.rendering ? &view : nullptr);
        studioOf(s)->usage = c.studioUsage;
        RtEntityRef *list = nullptr;
        EXPECT_EQ(RiLightStudioFindLightsForView(s, &list), c.found);
        EXPECT_EQ(count(list), c.found);
        RiEntityRefDestroyBody(list);
    }
    // Not a studio: 0 and the list untouched.
    RtEntity *l = light("point");
    RtEntityRef *list = nullptr;
    EXPECT_EQ(RiLightStudioFindLightsForView(l, &list), 0);
    EXPECT_EQ(list, nullptr);
    destroy(l);
    destroy(s);
}
