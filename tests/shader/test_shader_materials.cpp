// Materials: creation from the default material, reference counts, shader
// slots, derived values, overrides, plug-in lights and the controls that
// choose the default material's shaders.
#include "shader/materials_helpers.h"
#include "quarn/rilight.h"

TEST_F(MaterialTest, NewMaterialCopiesTheDefaultShadersAndCountsIds) {
    RtMaterial *a = RiMaterialCreate();
    RtMaterial *b = RiMaterialCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->references, 1u);
    // Ids are handed out in sequence; b is created directly after a, so its id is one higher.
    EXPECT_EQ(RiMaterialGetId(b), RiMaterialGetId(a) + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a->averageColour[i], 1.0);
    const struct {
        RtShaderClass code;
        const char *name;
    } slots[] = {{RI_SHADER_CLASS_COLOUR, "plain"},
                 {RI_SHADER_CLASS_REFLECTANCE, "matte"},
                 {RI_SHADER_CLASS_TRANSPARENCY, "none"},
                 {RI_SHADER_CLASS_DISPLACEMENT, "none"}};
    RtMaterial *d = state->materials.defaultMaterial;
    ASSERT_NE(d, nullptr);
    for (const auto &s : slots) {
        RtShader *x = RiMaterialGetShader(a, s.code);
        ASSERT_NE(x, nullptr) << s.name;
        EXPECT_STREQ(prototypeName(x), s.name);
        // The three materials hold three separate shader instances of the same prototype, so
        // changing an argument on one does not reach the others or the default.
        EXPECT_NE(x, RiMaterialGetShader(b, s.code));
        EXPECT_NE(x, RiMaterialGetShader(d, s.code));
    }
    // Asking for a class that has no slot in a material gives null.
    EXPECT_EQ(RiMaterialGetShader(a, RI_SHADER_CLASS_LIGHT), nullptr);
    EXPECT_EQ(RiMaterialDestroy(a), 0u);
    EXPECT_EQ(RiMaterialDestroy(b), 0u);
}

TEST_F(MaterialTest, ReferenceCountsAndTheUncountedDefault) {
    RtMaterial *m = RiMaterialCreate();
    // Creation leaves the count at 1, so this goes to 2 and the decrement back to 1. The final
    // decrement at the end of the test reaches 0.
    EXPECT_EQ(RiMaterialIncrementReferenceCount(m), 2u);
    EXPECT_EQ(RiMaterialDecrementReferenceCount(m), 1u);
    RtMaterial *d = state->materials.defaultMaterial;
    // The default material is outside the counting: both calls return 0, its field stays at 1, and
    // even a destroy reports success while leaving it in place.
    EXPECT_EQ(RiMaterialIncrementReferenceCount(d), 0u);
    EXPECT_EQ(RiMaterialDecrementReferenceCount(d), 0u);
    EXPECT_EQ(RiMaterialDecrementReferenceCount(d), 0u);
    EXPECT_EQ(RiMaterialDestroy(d), 0u);
    EXPECT_EQ(state->materials.defaultMaterial, d);
    EXPECT_EQ(d->references, 1u);
    // Null is tolerated by the increment, which returns 0, but refused by the destroy with
    // diagnostic 237.
    EXPECT_EQ(RiMaterialIncrementReferenceCount(nullptr), 0u);
    EXPECT_EQ(RiMaterialDestroy(nullptr), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(237));
    EXPECT_EQ(RiMaterialDecrementReferenceCount(m), 0u); // frees it
}

TEST_F(MaterialTest, SettingAShaderCountsOnceAndRefusesClassesWithoutSlot) {
    RtMaterial *m = RiMaterialCreate();
    RtShader *c = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    EXPECT_EQ(RiMaterialSetShader(m, c), 0u);
    EXPECT_EQ(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), c);
    // One reference belongs to the creator and one to the material's slot.
    EXPECT_EQ(count(c), 2u);
    // Setting the shader the slot already holds must neither add a reference nor raise the change
    // count, as a higher count makes cached material values out of date.
    const RtNat32 changes = RiShaderChangeCountGet();
    EXPECT_EQ(RiMaterialSetShader(m, c), 0u);
    EXPECT_EQ(count(c), 2u);
    EXPECT_EQ(RiShaderChangeCountGet(), changes);

    RtShader *light = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "sky"); // a class without a slot
    ASSERT_NE(light, nullptr);
    // Emptied so that diagnostic 240 can only come from the call that follows.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMaterialSetShader(m, light), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(240));
    EXPECT_EQ(RiMaterialSetShader(m, nullptr), SH_REFUSED);
    EXPECT_EQ(RiMaterialSetShader(nullptr, c), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(238));
    // An unknown prototype name is refused and the slot keeps the shader it had.
    EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "no such"), SH_REFUSED);
    EXPECT_EQ(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), c);

    EXPECT_EQ(RiMaterialDestroy(m), 0u);
    // Destroying the material gives up its reference alone. The creator's remains, so the test
    // still has to destroy c itself.
    EXPECT_EQ(count(c), 1u);
    RiShaderDestroy(c);
    RiShaderDestroy(light);
}

TEST_F(MaterialTest, TextureSpaceSlot) {
    RtMaterial *m = RiMaterialCreate();
    RtShader *t = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    RtShader *c = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    // The slot checks the shader's class: a colour shader is refused and the slot stays empty.
    EXPECT_EQ(RiMaterialSetTextureSpace(m, c), SH_REFUSED);
    EXPECT_EQ(RiMaterialGetTextureSpace(m), nullptr);
    EXPECT_EQ(RiMaterialSetTextureSpace(m, t), 0u);
    EXPECT_EQ(RiMaterialGetTextureSpace(m), t);
    EXPECT_EQ(count(t), 2u);
    EXPECT_EQ(RiMaterialReset(m), 0u);
    EXPECT_EQ(m->hasTextureSpace, 1);
    // The copy gets a texture space shader of its own and takes no reference to t, which is why
    // clearing the slot of m below brings the count of t down to 1 while the copy still exists.
    RtMaterial *copy = RiMaterialCopy(m);
    ASSERT_NE(RiMaterialGetTextureSpace(copy), nullptr);
    EXPECT_NE(RiMaterialGetTextureSpace(copy), t);
    // Null is a valid argument here: it empties the slot, releases the reference and clears
    // hasTextureSpace.
    EXPECT_EQ(RiMaterialSetTextureSpace(m, nullptr), 0u);
    EXPECT_EQ(m->hasTextureSpace, 0);
    EXPECT_EQ(count(t), 1u);
    EXPECT_EQ(RiMaterialSetTextureSpace(nullptr, t), SH_REFUSED);
    RiMaterialDestroy(copy);
    RiMaterialDestroy(m);
    RiShaderDestroy(t);
    RiShaderDestroy(c);
}

TEST_F(MaterialTest, OpacityFollowsTheFlagWordsOfTransparencyAndReflectance) {
    // Each row gives the two flag words, whether the reflectance shader is taken away, and the
    // answer. A 1 on transparency or a 4 on reflectance makes the material not opaque; in the last
    // row the 4 goes away with its shader, so the answer is 1 again.
    const struct {
        RtNat32 transparency, reflectance;
        bool removeReflectance;
        RtInt32 opaque;
    } cases[] = {{0, 0, true, 1}, {0, 0, false, 1}, {1, 0, false, 0}, {0, 4, false, 0}, {0, 4, true, 1}};
    for (const auto &c : cases) {
        RtMaterial *m = RiMaterialCreate();
        setFlagWord1(m->transparency, c.transparency);
        setFlagWord1(m->reflectance, c.reflectance);
        if (c.removeReflectance) {
            RiShaderDestroy(m->reflectance);
            // The slot is cleared after the shader is destroyed, so that destroying the material
            // does not meet a dangling pointer.
            m->reflectance = nullptr;
        }
        EXPECT_EQ(RiMaterialIsOpaque(m), c.opaque) << c.transparency << " " << c.reflectance;
        RiMaterialDestroy(m);
    }
    EXPECT_EQ(RiMaterialIsOpaque(nullptr), 0);
}

TEST_F(MaterialTest, DerivedFlagsAndNullMaterials) {
    RtMaterial *m = RiMaterialCreate();
    // The flag words are changed behind the material's back, so the derived fields follow only
    // once RiMaterialReset reads them. A 1 in both words gives transparent and reflectanceFlag but
    // not transmits.
    setFlagWord1(m->transparency, 1);
    setFlagWord1(m->reflectance, 1);
    EXPECT_EQ(RiMaterialReset(m), 0u);
    EXPECT_EQ(m->transparent, 1);
    EXPECT_EQ(m->reflectanceFlag, 1);
    EXPECT_EQ(m->transmits, 0);
    // The reset stamps the material with the current change count, which ties the derived values
    // to that state of the shaders.
    EXPECT_EQ(m->stamp, RiShaderChangeCountGet());
    EXPECT_EQ(RiMaterialDiffuseReflectance(nullptr), 0.0);
    EXPECT_EQ(RiMaterialSpecularTransmission(m), 0.0);

    EXPECT_EQ(RiMaterialReset(nullptr), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(299));
    // Starting from 5 shows that the refused call still writes its output, setting the colour to
    // zero.
    RtDouble c[3] = {5, 5, 5};
    EXPECT_EQ(RiMaterialGetAverageColour(nullptr, c), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(300));
    EXPECT_EQ(c[0] + c[1] + c[2], 0.0);
    RiMaterialDestroy(m);
}

// Needs the shader execution of the module (RiShaderExecute) linked in:
// the average colour is what the colour shader's entry writes into Co.
TEST_F(MaterialTest, AverageColourRunsTheColourShaderOncePerChange) {
    RtMaterial *m = RiMaterialCreate();
    RtDouble c[3] = {0, 0, 0};
    EXPECT_EQ(RiMaterialGetAverageColour(m, c), 0u);
    // The second call is answered from the stored colour, so the shader has run once for two
    // requests.
    EXPECT_EQ(RiMaterialGetAverageColour(m, c), 0u);
    EXPECT_EQ(colourRuns(), 1);
    EXPECT_EQ(c[0], 0.25);
    EXPECT_EQ(c[1], 0.5);
    EXPECT_EQ(c[2], 0.75);
    // Raising the change count makes the stored colour stale, and the next request runs the shader
    // a second time.
    RiShaderChangeCountIncrement(nullptr);
    EXPECT_EQ(RiMaterialGetAverageColour(m, c), 0u);
    EXPECT_EQ(colourRuns(), 2);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, SetColourSetsTheColourShadersArgument) {
    RtMaterial *m = RiMaterialCreate();
    const RtDouble rgb[3] = {0.1, 0.2, 0.3};
    EXPECT_EQ(RiMaterialSetColour(m, rgb), 0u);
    RtData d{};
    ASSERT_EQ(RiShaderGetArg(m->colour, "colour", &d), 0u);
    // The value is compared exactly, so it has to reach the shader's argument without rounding on
    // the way.
    EXPECT_EQ(d.u.dv[2], 0.3);
    EXPECT_EQ(RiMaterialSetColour(nullptr, rgb), SH_REFUSED);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, PatchSupportNeedsTheAntiAliasingFlag) {
    RtMaterial *m = RiMaterialCreate();
    RtData f{};
    f.type = RI_TYPE_BITFIELD;
    f.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_FLAGS, &f), 0u);
    // Without the flag the answer is 0, but it is not remembered: patchSupport stays unknown, so
    // switching the flag on later still leads to a real test.
    EXPECT_EQ(RiMaterialSupportsPatchProps(m), 0);
    EXPECT_EQ(m->patchSupport, SH_PATCH_UNKNOWN);
    f.u.n32 = 0x800;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_FLAGS, &f), 0u);
    EXPECT_EQ(RiMaterialSupportsPatchProps(m), 0);
    // With 0x800 set, the shaders are asked, and this time the 0 is stored in the material.
    EXPECT_EQ(m->patchSupport, 0u);
    RtData v{};
    v.type = RI_TYPE_BITFIELD;
    v.u.n32 = 1;
    ASSERT_EQ(RiShaderArgBlockSet((RtShaderArgBlock *)RiShaderGetData(m->colour), 0, 4, &v), 0u);
    // The stored 0 would otherwise stand for the old argument value. Marking it unknown and
    // raising the change count makes the next call ask the colour shader again, which now answers
    // 1.
    m->patchSupport = SH_PATCH_UNKNOWN;
    RiShaderChangeCountIncrement(nullptr);
    EXPECT_EQ(RiMaterialSupportsPatchProps(m), 1);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, IdsAndGenericPointer) {
    RtMaterial *m = RiMaterialCreate();
    int cookie = 0;
    EXPECT_EQ(RiMaterialSetId(m, 77), 0u);
    EXPECT_EQ(RiMaterialGetId(m), 77u);
    EXPECT_EQ(RiMaterialSetGenericPtr(m, &cookie), 0u);
    EXPECT_EQ(RiMaterialGetGenericPtr(m), &cookie);
    RtMaterial *copy = RiMaterialCopy(m);
    // A copy takes over the pointer itself, so both materials refer to the same cookie, while the
    // id is new for the copy.
    EXPECT_EQ(RiMaterialGetGenericPtr(copy), &cookie);
    EXPECT_NE(RiMaterialGetId(copy), 77u);
    EXPECT_EQ(RiMaterialSetId(nullptr, 1), SH_REFUSED);
    EXPECT_EQ(RiMaterialGetGenericPtr(nullptr), nullptr);
    RiMaterialDestroy(copy);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, NameWithoutSessionManager) {
    RtMaterial *m = RiMaterialCreate();
    char buffer[64] = "";
    RtData r{};
    // A type of 5 is put in before both calls, to show that the result is reset to type 0 even
    // when the call is refused for its missing buffer.
    r.type = 5;
    EXPECT_EQ(RiMaterialGetName(m, buffer, &r), 0u);
    EXPECT_EQ(r.type, 0u);
    r.type = 5;
    EXPECT_EQ(RiMaterialGetName(m, nullptr, &r), SH_REFUSED);
    EXPECT_EQ(r.type, 0u);
    RiMaterialDestroy(m);
}

TEST_F(MaterialTest, AnAllOverrideClearsTheClassOverrides) {
    RtMaterial *m = RiMaterialCreate();
    RtShader *c = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    RtShader *all = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain"); // any shader may stand for "all"
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_COLOUR, c), 0u);
    EXPECT_EQ(RiMaterialGetOverrideShader(m, RI_SHADER_CLASS_COLOUR), c);
    EXPECT_EQ(m->overrides.hasOverrides, 1);
    // A class override alone sets no flags; the keep flag appears only when an "all" override is
    // present as well.
    EXPECT_EQ(m->overrides.flags, 0u);
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_ALL, all), 0u);
    EXPECT_EQ(RiMaterialGetOverrideShader(m, RI_SHADER_CLASS_COLOUR), nullptr);
    EXPECT_EQ(RiMaterialGetOverrideShader(m, RI_SHADER_CLASS_ALL), all);
    EXPECT_EQ(m->overrides.flags, SH_OVERRIDE_HAS_ALL);
    EXPECT_EQ(m->overrides.wrapsShaders, 1);
    // The colour override was dropped when "all" was set, and its reference was released with it.
    EXPECT_EQ(count(c), 1u);
    // With "all" present, a class override keeps the stage's first result.
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_COLOUR, c), 0u);
    EXPECT_EQ(m->overrides.flags, SH_OVERRIDE_HAS_ALL | SH_OVERRIDE_KEEP_COLOUR);
    // Setting the held shader again keeps it alive.
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_ALL, all), 0u);
    // Still the creator's reference and the material's, so the repeated set has not leaked or lost
    // one.
    EXPECT_EQ(count(all), 2u);
    RtMaterial *copy = RiMaterialCopy(m);
    EXPECT_EQ(copy->overrides.hasOverrides, 1);
    // Override shaders are duplicated for a copy, not shared, so the copy can be destroyed on its
    // own.
    EXPECT_NE(RiMaterialGetOverrideShader(copy, RI_SHADER_CLASS_ALL), all);
    // Removing "all" also ends the colour override set after it: hasOverrides and both flag bits
    // go back to 0.
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_ALL, nullptr), 0u);
    EXPECT_EQ(m->overrides.hasOverrides, 0);
    EXPECT_EQ(m->overrides.flags, 0u);

    // The getter and the setter report the same mistakes with different numbers: 241 and 239 from
    // the getter, 240 and 238 from the setter, for a class without slot and a null material.
    capturedDiagnostics().clear();
    EXPECT_EQ(RiMaterialGetOverrideShader(m, RI_SHADER_CLASS_LIGHT), nullptr);
    EXPECT_TRUE(sawDiagnostic(241));
    EXPECT_EQ(RiMaterialGetOverrideShader(nullptr, RI_SHADER_CLASS_COLOUR), nullptr);
    EXPECT_TRUE(sawDiagnostic(239));
    EXPECT_EQ(RiMaterialSetOverrideShader(m, RI_SHADER_CLASS_LIGHT, c), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(240));
    EXPECT_EQ(RiMaterialSetOverrideShader(nullptr, RI_SHADER_CLASS_COLOUR, c), SH_REFUSED);
    EXPECT_TRUE(sawDiagnostic(238));
    RiMaterialDestroy(copy);
    RiMaterialDestroy(m);
    RiShaderDestroy(c);
    RiShaderDestroy(all);
}

TEST_F(MaterialTest, OverrideOperationsByCallbackId) {
    typedef RtStatus (*SetFunc)(RtShaderClass, RtShader *);
    typedef RtShader *(*GetFunc)(RtShaderClass);
    // The callback table returns untyped functions, so each must be cast to its true signature
    // before the call. This pair takes no material: it works on the overrides kept in the shading
    // state.
    auto set = (SetFunc)RiCallBackGet(0x50004u);
    auto get = (GetFunc)RiCallBackGet(0x50003u);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(RiCallBackGet(0x50001u), (RtFunc)RiMaterialGetOverrideShader);
    EXPECT_EQ(RiCallBackGet(0x505B4u), (RtFunc)RiMaterialCreate);
    RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
    EXPECT_EQ(set(RI_SHADER_CLASS_REFLECTANCE, r), 0u);
    EXPECT_EQ(get(RI_SHADER_CLASS_REFLECTANCE), r);
    EXPECT_EQ(state->materials.overrides.hasOverrides, 1);
    // Null removes the state's override, so nothing there refers to r when it is destroyed at the
    // end.
    EXPECT_EQ(set(RI_SHADER_CLASS_REFLECTANCE, nullptr), 0u);
    EXPECT_EQ(get(RI_SHADER_CLASS_REFLECTANCE), nullptr);
    EXPECT_EQ(set(RI_SHADER_CLASS_LIGHT, r), SH_REFUSED);
    RiShaderDestroy(r);
}

TEST_F(MaterialTest, PluginLightsAttachOnceAndDetachFromAllClasses) {
    RtMaterial *m = RiMaterialCreate();
    int data = 0;
    RtPluginLight *a = RiShadingPluginLightCreate(), *b = RiShadingPluginLightCreate();
    EXPECT_EQ(RiMaterialPluginLightAttach(m, a, 3), 0u);
    // Attaching the same light to the same class again succeeds without adding an entry, hence two
    // nodes after three calls.
    EXPECT_EQ(RiMaterialPluginLightAttach(m, a, 3), 0u);
    EXPECT_EQ(RiMaterialPluginLightAttach(m, b, 5), 0u);
    RtGenericReference *list = RiMaterialPluginLightListGet(m);
    ASSERT_NE(list, nullptr);
    int nodes = 0;
    // The list is circular and the returned pointer is its last node, so next is the first. The
    // loop tests after stepping, because it starts on the node where it has to stop.
    RtGenericReference *r = list->next;
    do {
        ++nodes;
        r = r->next;
    } while (r != list->next);
    EXPECT_EQ(nodes, 2);
    EXPECT_EQ(static_cast<RtMaterialLight *>(list->next->datum)->light, b); // prepended
    // A node that is its own successor is a circular list of one, so class 3 holds light a alone.
    EXPECT_EQ(m->lightsByClass[3]->next, m->lightsByClass[3]);
    RtInt32 attached = 0;
    EXPECT_EQ(RiMaterialPluginLightIsAttached(m, a, &attached), 0u);
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(RiMaterialPluginLightSetData(m, a, &data), 0u);
    void *got = nullptr;
    EXPECT_EQ(RiMaterialPluginLightGetData(m, a, &got), 0u);
    EXPECT_EQ(got, &data);
    // The data set through the material is also seen through the entry in the class list.
    EXPECT_EQ(static_cast<RtMaterialLight *>(m->lightsByClass[3]->datum)->data, &data);

    RtMaterial *copy = RiMaterialCopy(m);
    EXPECT_EQ(RiMaterialPluginLightIsAttached(copy, b, &attached), 0u);
    EXPECT_EQ(attached, 1);

    // The all-classes value spares the caller from knowing where a light was attached. Class 3
    // loses its one entry and its list becomes null, not an empty ring.
    EXPECT_EQ(RiMaterialPluginLightDetach(m, a, RI_MATERIAL_LIGHT_ALL_CLASSES), 0u);
    EXPECT_EQ(m->lightsByClass[3], nullptr);
    EXPECT_EQ(RiMaterialPluginLightIsAttached(m, a, &attached), 0u);
    EXPECT_EQ(attached, 0);
    // A light that is not attached gives status 2 here, distinct from the refusal for bad
    // arguments, while detaching it again counts as success.
    EXPECT_EQ(RiMaterialPluginLightGetData(m, a, &got), 2u);
    EXPECT_EQ(RiMaterialPluginLightDetach(m, a, 3), 0u); // not attached: nothing

    EXPECT_EQ(RiMaterialPluginLightAttach(m, a, 13), SH_REFUSED);
    EXPECT_EQ(RiMaterialPluginLightAttach(nullptr, a, 1), SH_REFUSED);
    EXPECT_EQ(RiMaterialPluginLightDetach(m, nullptr, 1), SH_REFUSED);
    EXPECT_EQ(RiMaterialPluginLightIsAttached(nullptr, a, &attached), SH_REFUSED);
    RiMaterialDestroy(copy);
    RiMaterialDestroy(m);
    RiShadingPluginLightDestroy(a);
    RiShadingPluginLightDestroy(b);
}

TEST_F(MaterialTest, SnapshotIsARawCopy) {
    RtMaterial *m = RiMaterialCreate();
    RtMaterial *s = RiMaterialSnapshotCreate(m);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->colour, m->colour);
    // The snapshot holds the same shader pointers without counting them. They stay valid only as
    // long as m keeps its shaders, so the snapshot is destroyed first and leaves the shaders
    // alone.
    EXPECT_EQ(count(m->colour), 1u);
    EXPECT_EQ(RiMaterialSnapshotDestroy(s), 0u);
    // Unlike RiMaterialDestroy, this accepts null and reports success.
    EXPECT_EQ(RiMaterialSnapshotDestroy(nullptr), 0u);
    EXPECT_EQ(RiMaterialSnapshotCreate(nullptr), nullptr);
    RiMaterialDestroy(m);
}

// ---- Controls of the default material -----------------------------------------------------------

TEST_F(ShaderTest, DefaultMaterialControlsWithoutPrototypes) {
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, &v), 0u);
    EXPECT_STREQ(v.u.str, "none");
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_COLOUR, &v), 0u);
    EXPECT_STREQ(v.u.str, "plain");
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>("no such");
    // An unknown name is not reported through the status: the call returns 0 and the old name
    // stays, so the value has to be read back to see whether it was taken.
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, &name), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, &v), 0u);
    EXPECT_STREQ(v.u.str, "none");
    // No prototype: the default material's slots stay empty.
    RtMaterial *m = RiMaterialCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), nullptr);
    // With transparency and reflectance both empty, nothing speaks against opacity, so the answer
    // is 1.
    EXPECT_EQ(RiMaterialIsOpaque(m), 1);
    EXPECT_EQ(RiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, DefaultMaterialControlsReplaceTheDefaultShaders) {
    // The prototype must exist before the control is set, as a name without one leaves the control
    // unchanged.
    ASSERT_NE(defineShader(RI_SHADER_CLASS_REFLECTANCE, "shiny", {}), nullptr);
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>("shiny");
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_DEFAULT_REFLECTANCE, &name), 0u);
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_REFLECTANCE, &v), 0u);
    EXPECT_STREQ(v.u.str, "shiny");
    // Created after the control was set, so it copies the default material with its new
    // reflectance shader.
    RtMaterial *m = RiMaterialCreate();
    EXPECT_STREQ(prototypeName(RiMaterialGetShader(m, RI_SHADER_CLASS_REFLECTANCE)), "shiny");
    // A colour prototype name for the transparency control is unknown there.
    name.u.str = const_cast<char *>("plain");
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, &name), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, &v), 0u);
    EXPECT_STREQ(v.u.str, "none");
    RiMaterialDestroy(m);
}
