// Texture descriptions (slots, types, storage, callbacks), the shading mode
// control, scan-sampling queries, s,t ranges before set-up, the footprint
// scale and anti-aliasing method controls, and patch colours.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/ritexmisc.h"
#include "shader/materials_helpers.h"

namespace {

// The type tag and the value are set independently, which lets a test send a value under a type
// that differs from the slot's own.
RtData number(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

// Stores the address alone, without a copy, so what it points to must outlive the call that reads
// it. The const_cast is there because RtData holds a non-const pointer.
RtData pointerTo(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<void *>(p);
    return d;
}

// Keeps track of what the helpers create, so a test that stops at a failed ASSERT still has its
// objects destroyed in TearDown.
class TexDescription : public MaterialTest {
protected:
    // The primitive goes before the materials because its material property points to one of them.
    // The base class is torn down last, after the objects made on top of it are gone.
    void TearDown() override {
        for (RtShader *s : shaders) RiShaderDestroy(s);
        shaders.clear();
        if (prim) {
            EXPECT_EQ(RiPrimitiveDestroy(prim), 0u);
        }
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        materials.clear();
        MaterialTest::TearDown();
    }
    // Registers the shader for TearDown, so a test must not destroy it itself. The check is an
    // EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a value.
    RtShader *shader(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr);
        shaders.push_back(s);
        return s;
    }
    // Writes argument 4 of the shader's own block. In these tests 1 there makes a shader ask for
    // scan sampling, or for patch sampling in the patch test, and 0 withdraws the request.
    static void setFlagWord4(RtShader *s, RtNat32 value) {
        RtData v = number(RI_TYPE_BITFIELD, value);
        ASSERT_EQ(RiShaderArgBlockSet((RtShaderArgBlock *)RiShaderGetData(s), 0, 4, &v), 0u);
    }
    // A primitive whose material is m.
    RtPrim *primitiveWith(RtMaterial *m) {
        // One primitive serves the whole test: a second call keeps it and just replaces its
        // material. The property takes the address of the variable holding the material pointer,
        // hence &m and not m.
        if (!prim) prim = RiPrimitiveCreate(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), RI_PRIM_MESH);
        RtData d = pointerTo(&m);
        EXPECT_EQ(RiPrimitiveSetProperty(prim, RI_PROP_MATERIAL, &d), 0u);
        return prim;
    }
    RtMaterial *material() {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        materials.push_back(m);
        return m;
    }
    void setAAFlags(RtNat32 flags) {
        RtData d = number(RI_TYPE_BITFIELD, flags);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_FLAGS, &d), 0u);
    }
    std::vector<RtShader *> shaders;
    std::vector<RtMaterial *> materials;
    RtPrim *prim = nullptr;
};

TEST_F(TexDescription, NewDescriptionsHoldTheInitialSlotsWithTheirTypes) {
    struct Slot {
        RtType type;
        RtNat32 initial;
    };
    // The index in this table is the slot number. Slot 0 holds the data pointer and is compared
    // through u.ptr; the other fourteen are compared as 32-bit words.
    const Slot slots[15] = {{RI_TYPE_GENERICPTR, 0}, {RI_TYPE_NAT32, 0},   {RI_TYPE_NAT32, 0},   {RI_TYPE_NAT32, 0},
                            {RI_TYPE_ENUM, 0},       {RI_TYPE_ENUM, 0},    {RI_TYPE_ENUM, 1},    {RI_TYPE_ENUM, 1},
                            {RI_TYPE_ENUM, 1},       {RI_TYPE_ENUM, 0},    {RI_TYPE_ENUM, 0},    {RI_TYPE_ENUM, 0},
                            {RI_TYPE_BOOLEAN, 1},    {RI_TYPE_BOOLEAN, 0}, {RI_TYPE_BITFIELD, 0}};
    RtTextureDescription *d = RiTextureDescriptionCreate();
    ASSERT_NE(d, nullptr);
    for (RtInt32 i = 0; i < 15; ++i) {
        RtData v{};
        ASSERT_EQ(RiTextureDescriptionGetArg(d, i, &v), 0u);
        EXPECT_EQ(v.type, slots[i].type) << i;
        if (i == 0) EXPECT_EQ(v.u.ptr, nullptr);
        else EXPECT_EQ(v.u.n32, slots[i].initial) << i;
    }
    // Each slot keeps its own value, whatever type the value comes with.
    for (RtInt32 i = 1; i < 15; ++i) {
        // The values differ from slot to slot and are read back after the last write, so a write
        // that spilled into a neighbour would show. Slot 4, for example, gets 104 tagged
        // RI_TYPE_INT32 and returns 104 tagged RI_TYPE_ENUM.
        RtData v = number(RI_TYPE_INT32, 100 + i);
        ASSERT_EQ(RiTextureDescriptionSetArg(d, i, &v), 0u);
    }
    for (RtInt32 i = 1; i < 15; ++i) {
        RtData v{};
        ASSERT_EQ(RiTextureDescriptionGetArg(d, i, &v), 0u);
        EXPECT_EQ(v.u.n32, (RtNat32)(100 + i)) << i;
        EXPECT_EQ(v.type, slots[i].type) << i;
    }
    // Slot 0 was left out of the loop above and is still null, so asking for the data to be freed
    // is valid here with no buffer attached.
    EXPECT_EQ(RiTextureDescriptionDestroy(d, 1), 0u);
}

TEST_F(TexDescription, RefusesBadSelectorsAndNulls) {
    RtTextureDescription *d = RiTextureDescriptionCreate();
    RtData v = number(RI_TYPE_ENUM, 3);
    // Valid selectors run from 0 to 14, so 15 and -1 are the nearest values outside the range on
    // either side.
    EXPECT_EQ(RiTextureDescriptionSetArg(d, 15, &v), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionSetArg(d, -1, &v), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionGetArg(d, 15, &v), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionSetArg(d, 4, nullptr), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionSetArg(nullptr, 4, &v), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionGetArg(d, 4, nullptr), 0x20000012u);
    EXPECT_EQ(RiTextureDescriptionDestroy(nullptr, 0), 0x20000012u);
    RtData out{};
    // Slot 4 was the target of the refused calls with a null argument; it still holds its initial
    // 0 and not the 3 carried by v.
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 4, &out), 0u);
    EXPECT_EQ(out.u.n32, 0u); // nothing changed
    EXPECT_EQ(RiTextureDescriptionDestroy(d, 0), 0u);
}

TEST_F(TexDescription, DataIsFreedOnlyWhenAsked) {
    using Create = RtTextureDescription *(*)(void);
    using Destroy = RtStatus (*)(RtTextureDescription *, RtInt32);
    using Arg = RtStatus (*)(RtTextureDescription *, RtInt32, RtData *);
    // The functions are fetched by number and come back as a generic pointer, so each cast must
    // match the real signature. Get and set share one signature, and swapping their numbers would
    // still compile.
    auto create = (Create)RiCallBackGet(0x50013u);
    auto destroy = (Destroy)RiCallBackGet(0x50014u);
    auto get = (Arg)RiCallBackGet(0x50015u);
    auto set = (Arg)RiCallBackGet(0x50016u);
    ASSERT_TRUE(create && destroy && get && set);
    for (RtInt32 freeData : {0, 1}) {
        RtTextureDescription *d = create();
        // The buffer comes from RiAllocate so that the description can release it when freeData is
        // 1. Calling RiDeallocate in that round as well would free it twice, which is why the call
        // below depends on the flag.
        void *texels = RiAllocate(64);
        RtData v = pointerTo(texels);
        ASSERT_EQ(set(d, 0, &v), 0u);
        RtData out{};
        ASSERT_EQ(get(d, 0, &out), 0u);
        EXPECT_EQ(out.u.ptr, texels);
        EXPECT_EQ(destroy(d, freeData), 0u);
        // Without freeing the buffer stays with its owner (the leak check
        // catches either fault).
        if (!freeData) RiDeallocate(texels);
    }
}

TEST_F(TexDescription, ShadingModeControlStoresAnyValue) {
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_MODE, &d), 0u);
    EXPECT_EQ(d.u.n32, 2u);
    EXPECT_EQ(RiShadingGetModeControl(), 2u);
    // No range is enforced: even 12345 is stored as given. Values set through the control are read
    // back here with the direct getter.
    for (RtNat32 v : {0u, 7u, 12345u}) {
        d = number(RI_TYPE_ENUM, v);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_MODE, &d), 0u);
        EXPECT_EQ(RiShadingGetModeControl(), v);
    }
    // The opposite direction: a value set by the direct function is seen by the control, so both
    // work on the same stored value.
    ASSERT_EQ(RiShadingSetModeControl(4), 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_MODE, &d), 0u);
    EXPECT_EQ(d.type, RI_TYPE_ENUM);
    EXPECT_EQ(d.u.n32, 4u);
}

TEST_F(TexDescription, ScanSamplingFollowsTheMaterialFlagAndTheShaders) {
    RtMaterial *m = material();
    RtPrim *p = primitiveWith(m);
    // A new material already has a colour shader. It was not made by shader(), so it isn't in the
    // list that TearDown destroys.
    RtShader *colour = RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR);
    ASSERT_NE(colour, nullptr);
    // With anti-aliasing flags 0 only the material's own flag counts.
    setAAFlags(0);
    setFlagWord4(colour, 1);
    // The shader's request is set, yet the answer is 0, because the anti-aliasing flags are
    // consulted before the shader's own word counts.
    EXPECT_EQ(RiShaderNeedsScanSampling(colour), 0);
    EXPECT_EQ(RiScanSampleMethod(p), 0);
    m->usesRayTracing = 1;
    EXPECT_EQ(RiScanSampleMethod(p), 1);
    // Cleared again so that a 1 in the loop below can come from the shader's request alone.
    m->usesRayTracing = 0;
    // Flags 0x2, 0x8 or 0x20 let the shaders ask.
    for (RtNat32 flags : {0x2u, 0x8u, 0x20u}) {
        setAAFlags(flags);
        EXPECT_EQ(RiScanSampleMethod(p), 1) << flags;
    }
    // 0x1 and 0x10 make 0x11, which shares no bit with 0x2, 0x8 and 0x20, so the shader's request
    // is ignored although its word is still 1.
    setAAFlags(0x1u | 0x10u);
    EXPECT_EQ(RiScanSampleMethod(p), 0);
    // Now the reverse: a flag that lets shaders ask is set, but the shader no longer does. Both
    // conditions are needed for a 1.
    setAAFlags(0x2u);
    setFlagWord4(colour, 0);
    EXPECT_EQ(RiScanSampleMethod(p), 0);
    EXPECT_EQ(RiScanSampleMethod(nullptr), 0);
}

TEST_F(TexDescription, ShaderArgumentsAskForScanSamplingToo) {
    // The prototype's one argument is of shader type with a null default, so a new "layered"
    // shader holds no inner shader until RiShaderSetArg gives it one.
    RtData none{};
    none.type = RI_TYPE_SHADER;
    ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_COLOUR, "layered", {arg("inner", none)}), nullptr);
    RtShader *outer = shader(RI_SHADER_CLASS_COLOUR, "layered");
    RtShader *inner = shader(RI_SHADER_CLASS_COLOUR, "plain");
    RtData held{};
    held.type = RI_TYPE_SHADER;
    held.u.ptr = inner;
    ASSERT_EQ(RiShaderSetArg(outer, "inner", &held), 0u);
    RtMaterial *m = material();
    // Outer takes the place of the material's colour shader, so a query on the primitive reaches
    // inner through outer's argument.
    ASSERT_EQ(RiMaterialSetShader(m, outer), 0u);
    RtPrim *p = primitiveWith(m);
    setAAFlags(0x2u);
    EXPECT_EQ(RiScanSampleMethod(p), 0);
    // The request is set on inner alone; the answer for outer turns to 1 because the query follows
    // shader arguments.
    setFlagWord4(inner, 1);
    EXPECT_EQ(RiShaderNeedsScanSampling(outer), 1);
    EXPECT_EQ(RiScanSampleMethod(p), 1);
    // The flags gate nested requests too: inner still asks, but with flags 0 the answer drops back
    // to 0.
    setAAFlags(0);
    EXPECT_EQ(RiScanSampleMethod(p), 0);
}

using TexRange = TexDescription;

// Range providers that record which slot was asked.
int g_slotAsked = -1;
// A plain provider records N and an extended one 10 + N, so one variable tells both the slot and
// the table that was used: 3 is plain slot 3, 13 is extended slot 3. Writing N into range[0] shows
// that the caller's array is passed through.
template <int N> RtStatus rangeSlot(RtShadingState *, RtDouble *range) {
    g_slotAsked = N;
    range[0] = N;
    return 0;
}
template <int N> RtStatus rangeExtendedSlot(RtShadingState *, RtDouble *range, RtDouble *) {
    g_slotAsked = 10 + N;
    range[0] = N;
    return 0;
}

TEST_F(TexRange, RangesAreUnavailableBeforeSetUp) {
    // The nines are markers: after the refused calls range[0] must still be 9, which shows that a
    // failure leaves the output alone.
    double range[4] = {9, 9, 9, 9}, diagonal[4];
    state->setup.imageBegun = 0;
    EXPECT_EQ(RiShadingSTRange(range), 0x20000102u);
    EXPECT_EQ(RiShadingSTRangeExtended(range, diagonal), 0x20000102u);
    EXPECT_EQ(range[0], 9);
    // Set up for an image, but without the anti-aliasing state's providers.
    state->setup.imageBegun = 1;
    if (!RiAAStateGet()) {
        EXPECT_EQ(RiShadingSTRange(range), 0x20000102u);
        EXPECT_EQ(RiShadingSTRangeExtended(range, diagonal), 0x20000102u);
    }
    EXPECT_EQ(RiShadingImageStateReset(), 0u);
    EXPECT_EQ(state->setup.imageBegun, 0);
    // The reset has just cleared imageBegun, yet the status is 0x20000012 and not 0x20000102: the
    // null argument is detected ahead of the missing set-up.
    EXPECT_EQ(RiShadingSTRange(nullptr), 0x20000012u);
}

TEST_F(TexRange, RangesGoToTheProviderOfTheSituation) {
    RtAAState *aa = RiAAStateGet();
    ASSERT_NE(aa, nullptr);
    RtFunc saved[8];
    std::memcpy(saved, aa->stRange, sizeof saved);
    const RtFunc plain[4] = {(RtFunc)rangeSlot<0>, (RtFunc)rangeSlot<1>, (RtFunc)rangeSlot<2>, (RtFunc)rangeSlot<3>};
    const RtFunc extended[4] = {(RtFunc)rangeExtendedSlot<0>, (RtFunc)rangeExtendedSlot<1>,
                                (RtFunc)rangeExtendedSlot<2>, (RtFunc)rangeExtendedSlot<3>};
    std::memcpy(aa->stRange, plain, sizeof plain);
    std::memcpy(aa->stRangeExtended, extended, sizeof extended);
    state->setup.imageBegun = 1;
    const RtFunc filterHook = state->hooks.filterSampling[1];
    const RtInt32 kind = aa->currentKind;
    struct Case {
        RtInt32 kind, sampleType;
        bool filter;
        RtBoolean filterSampling;
        int slot;
    };
    // Slot 0 needs three things together: the filter hook, sample type 5 and filterSampling on.
    // Otherwise the kind decides: 0, 1, 2 and 4 give slot 1, 5 gives slot 2, 6 and 7 give slot 3.
    // So {5, 5, true, 0} falls back to slot 2 because the control is off, and {1, 1, true, 1} to
    // slot 1 because of its sample type.
    const Case cases[] = {
        {0, 5, false, 1, 1}, {1, 5, false, 1, 1}, {2, 1, false, 1, 1}, {4, 1, false, 1, 1}, {5, 1, false, 1, 2},
        {6, 1, false, 1, 3}, {7, 1, false, 1, 3}, {1, 5, true, 1, 0},  {5, 5, true, 1, 0},  {5, 5, true, 0, 2},
        {1, 1, true, 1, 1},
    };
    for (const Case &c : cases) {
        aa->currentKind = c.kind;
        globals()->sample_type = c.sampleType;
        // The hook's presence is what matters for the choice. If the hook itself were called it
        // would record 9, whereas the table expects slot 0.
        state->hooks.filterSampling[1] = c.filter ? (RtFunc)rangeSlot<9> : nullptr;
        state->controls.filterSampling = c.filterSampling;
        double range[4] = {-1}, diagonal[4];
        ASSERT_EQ(RiShadingSTRange(range), 0u);
        EXPECT_EQ(g_slotAsked, c.slot) << c.kind << " " << c.sampleType;
        EXPECT_EQ(range[0], c.slot);
        ASSERT_EQ(RiShadingSTRangeExtended(range, diagonal), 0u);
        // The extended query must make the same choice from the parallel table, so a case with
        // slot 2 records 12.
        EXPECT_EQ(g_slotAsked, 10 + c.slot);
    }
    // The patch test below expects currentKind to be 0, so the kind changed by the loop has to be
    // put back.
    aa->currentKind = kind;
    state->hooks.filterSampling[1] = filterHook;
    state->controls.filterSampling = 1;
    state->setup.imageBegun = 0;
    std::memcpy(aa->stRange, saved, sizeof saved);
}

TEST_F(TexRange, FootprintScaleKeepsOnlyPositiveValues) {
    EXPECT_EQ(RiShadingGetFootprintScale(), 1.0);
    struct Case {
        double set, stored;
    };
    // Zero and negative values are stored as 0, and positive ones are kept unchanged however
    // small, as 0.0005 shows. The loop checks each value through the control and again through the
    // direct setter.
    const Case cases[] = {{-1, 0}, {0, 0}, {2.5, 2.5}, {0.0005, 0.0005}, {-0.25, 0}};
    for (const Case &c : cases) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = c.set;
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &d), 0u);
        RtData out{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &out), 0u);
        EXPECT_EQ(out.u.d, c.stored) << c.set;
        ASSERT_EQ(RiShadingSetFootprintScale(c.set), 0u);
        EXPECT_EQ(RiShadingGetFootprintScale(), c.stored) << c.set;
    }
    // The value's type is checked as well: a string is refused instead of being read as a number.
    RtData text{};
    text.type = RI_TYPE_STRING;
    EXPECT_EQ(RiControlSet(RI_CONTROL_SHADING_FOOTPRINT_SCALE, &text), 0x20000012u);
}

TEST_F(TexRange, AntiAliasingMethodStoresAnyValue) {
    EXPECT_EQ(RiShadingGetAAMethod(), 2);
    // As with the shading mode, the value is not checked against a list of methods. The cast is
    // needed because the direct getter returns a signed integer while the control stores an
    // unsigned word.
    for (RtNat32 v : {1u, 5u, 77u}) {
        RtData d = number(RI_TYPE_ENUM, v);
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_AA_METHOD, &d), 0u);
        EXPECT_EQ(RiShadingGetAAMethod(), (RtInt32)v);
        RtData out{};
        ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_AA_METHOD, &out), 0u);
        EXPECT_EQ(out.u.n32, v);
    }
    ASSERT_EQ(RiShadingSetAAMethod(3), 0u);
    EXPECT_EQ(RiShadingGetAAMethod(), 3);
}

TEST_F(TexRange, PatchWithoutPatchSamplingShadesOnlyTheFirstVertex) {
    RtMaterial *m = material();
    RtPrim *p = primitiveWith(m);
    void *v = RiVertexCreate(p);
    ASSERT_NE(v, nullptr);
    const double N[3] = {0, 0, 1};
    double colour[3] = {-1, -1, -1};
    // The second vertex is missing: only the first is shaded, so the patch
    // still answers.
    void *vertices[2] = {v, nullptr};
    // colourRuns() gives a reference to the run counter; clearing it makes the 1 expected below
    // the count for this patch alone.
    colourRuns() = 0;
    // A copy by value, since the evaluation works on the live globals and has to restore them
    // before it returns.
    const RtShadingGlobals before = *globals();
    ASSERT_EQ(RiShadingEvalPatchColour(m, p, 2, vertices, N, colour), 0u);
    EXPECT_EQ(colourRuns(), 1);
    EXPECT_EQ(colour[0], 0.25);
    EXPECT_EQ(colour[2], 0.75);
    // The globals are as they were.
    EXPECT_EQ(globals()->prim, before.prim);
    EXPECT_EQ(globals()->N, before.N);
    EXPECT_EQ(std::memcmp(globals()->Co, before.Co, sizeof before.Co), 0);
    // A missing first vertex is refused.
    void *missing[1] = {nullptr};
    EXPECT_EQ(RiShadingEvalPatchColour(m, p, 1, missing, N, colour), 0x20000012u);
    // A vertex count of 0 is refused even though the array itself holds a usable first vertex.
    EXPECT_EQ(RiShadingEvalPatchColour(m, p, 0, vertices, N, colour), 0x20000012u);
    // The anti-aliasing state is as it was.
    if (RtAAState *aa = RiAAStateGet()) {
        EXPECT_EQ(aa->enabled, 1);
        EXPECT_EQ(aa->currentKind, 0);
        // A colour shader that asks for patch sampling shades every vertex:
        // now the missing second vertex is met.
        ASSERT_NE(aa->contexts[RI_AA_KIND_PATCH], nullptr);
        setFlagWord4(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), 1);
        // The same call succeeded above. With the shader's request set, the loop goes on to the
        // second entry and fails on its null.
        EXPECT_EQ(RiShadingEvalPatchColour(m, p, 2, vertices, N, colour), 0x20000012u);
        void *one[1] = {v};
        EXPECT_EQ(RiShadingEvalPatchColour(m, p, 1, one, N, colour), 0u);
        // The patch context received the patch.
        RtData count{};
        // Argument 3 of the patch context is the vertex count, here 1 from the last call. The two
        // checks after it also cover the refused call, which must leave the anti-aliasing state
        // restored too.
        ASSERT_EQ(RiAAContextSTGetArg(aa->contexts[RI_AA_KIND_PATCH], 3, &count), 0u);
        EXPECT_EQ(count.u.n32, 1u);
        EXPECT_EQ(aa->enabled, 1);
        EXPECT_EQ(aa->currentKind, 0);
    }
    // The vertex is not in the lists TearDown handles, and destroying it needs the primitive, so
    // it has to go while the primitive still exists.
    RiVertexDestroy(p, v);
}

} // namespace
