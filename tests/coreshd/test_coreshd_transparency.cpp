// The core transparency shaders "none", "plain" and "plain coverage": their
// registered tables and kinds, what their updates derive and what their
// shades write, alone and through a material.
#include "coreshd/prototype_rows.h"
#include "quarn/rimaterial.h"

namespace {

using namespace coreshd_rows;

// Goes into the parameter rows of both "plain" and "plain coverage", so changing it alters what is
// expected of both tables.
constexpr RtVersion V56 = 0x05060300u;

class CoreATransparency : public CoreShaderTest {};

TEST_F(CoreATransparency, PrototypesAreRegisteredWithTheirTables) {
    const ShaderRow none{"none", {}, {}, {}, {}, 0, nullptr};
    // The three flag arrays of this test differ only in word 1: 0 here, 2 for "plain" and 1 for
    // "plain coverage". Word 7 is 0 in all three, so the 0x40 that later tests find there is not
    // part of the prototype.
    const RtBitfield noneFlags[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    expectPrototype(RI_SHADER_CLASS_TRANSPARENCY, none, *this, noneFlags);

    const ShaderRow plain{"plain",
                          {{"colour", 1, RI_TYPE_COLOUR, V56, 22, 0}},
                          {},
                          {{"Unnamed", RI_TYPE_COLOUR, 0x100, 0, 0}, {"Colour", RI_TYPE_COLOUR, 0x700, 0, 1}},
                          {"To"},
                          0,
                          "Alpha = (Colour.r + Colour.g + Colour.b)*0.3333;"};
    const RtBitfield plainFlags[8] = {0, 2, 4, 0x440023, 0, 0, 0, 0};
    expectPrototype(RI_SHADER_CLASS_TRANSPARENCY, plain, *this, plainFlags);

    const ShaderRow coverage{"plain coverage",
                             {{"coverage", 1, RI_TYPE_FLOAT, V56, 22, 0}},
                             {},
                             {{"Coverage", RI_TYPE_FLOAT, 0x700, 0, 0}},
                             {"alpha"},
                             0x40,
                             "Alpha = Coverage;"};
    const RtBitfield coverageFlags[8] = {0, 1, 4, 0x440023, 0, 0, 0, 0};
    expectPrototype(RI_SHADER_CLASS_TRANSPARENCY, coverage, *this, coverageFlags);
}

TEST_F(CoreATransparency, EntrySlotsAreTheTablesFunctions) {
    struct Row {
        const char *name;
        RtFunc slots[6]; // 2, 3, 4, 5, 6, 11
    } rows[] = {
        {"none", {(RtFunc)RiShaderNoOpShade, (RtFunc)RiShaderNoOpShade, (RtFunc)RiShaderNoOp, nullptr, nullptr, nullptr}},
        {"plain",
         {(RtFunc)RiShaderTransparencyPlainShade, (RtFunc)RiShaderTransparencyPlainShade,
          (RtFunc)RiShaderTransparencyPlainUpdate, nullptr, nullptr, nullptr}},
        {"plain coverage",
         {(RtFunc)RiShaderTransparencyPlainCoverageShade, (RtFunc)RiShaderTransparencyPlainCoverageShade,
          (RtFunc)RiShaderTransparencyPlainCoverageUpdate, (RtFunc)RiShaderTransparencyPlainCoverageInitialise,
          (RtFunc)RiShaderNoOp, nullptr}},
    };
    // Pairs by index with the columns of Row::slots, and the numbers are not contiguous: the sixth
    // column is compared with slot 11, not 7.
    const RtNat32 slots[6] = {2, 3, 4, 5, 6, 11};
    for (const Row &r : rows) {
        RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, r.name);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < 6; ++i) {
            RtData d{};
            RiShaderGetEntry(s, slots[i], &d);
            // The union is read as a function only when the type says so. An expected nullptr
            // therefore matches both a slot of another type and a function slot holding null.
            EXPECT_EQ(d.type == RI_TYPE_FUNC ? d.u.func : nullptr, r.slots[i]) << r.name << " slot " << slots[i];
        }
    }
}

TEST_F(CoreATransparency, ConstraintsAcceptAndRefuseAsTheTablesSay) {
    struct Check {
        const char *shader;
        // 4 picks constraint4 of the parameter; the other value used here, 3, picks constraint3.
        int attribute;
        RtData value;
        bool accepted;
    };
    // Values sit on the bounds or just past them. In the refused colours a single component is out
    // of range, as in (0, 1.01, 1), so one bad component must be enough to refuse the whole
    // colour.
    const Check checks[] = {
        {"plain", 4, colour(0, 0.5, 1), true},    {"plain", 4, colour(0, 1.01, 1), false},
        {"plain", 4, colour(-0.01, 0, 0), false}, {"plain", 3, colour(1, 1, 1), true},
        {"plain", 3, colour(1.5, 1, 1), false},   {"plain coverage", 4, real(0), true},
        {"plain coverage", 4, real(1), true},     {"plain coverage", 4, real(1.001), false},
        {"plain coverage", 4, real(-0.5), false},
    };
    for (const Check &c : checks) {
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_TRANSPARENCY, c.shader);
        ASSERT_NE(p, nullptr);
        RtParameter *d = element(p->parameters, 0);
        RtParamConstraint *k = c.attribute == 4 ? d->constraint4 : d->constraint3;
        ASSERT_NE(k, nullptr);
        // 2 is neither of the expected answers, so a check that returns without writing its result
        // fails the comparison.
        RtBoolean valid = 2;
        // The status must be 0 for refused values too: refusal is reported through valid, not
        // through the return value.
        EXPECT_EQ(RiParamConstraintCheckValue(k, &c.value, &valid), 0u);
        EXPECT_EQ(valid, c.accepted ? 1u : 0u) << c.shader << " " << c.attribute;
    }
    // "plain coverage" has no soft range.
    EXPECT_EQ(element(RiShaderPrototypeFind(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage")->parameters, 0)
                  ->constraint3,
              nullptr);
}

TEST_F(CoreATransparency, PlainWritesTheComplementOfItsColourToTo) {
    struct Row {
        double colour[3];
        double to[3];
    } rows[] = {{{1, 1, 1}, {0, 0, 0}}, {{0.5, 0.25, 0}, {0.5, 0.75, 1}}};
    for (const Row &r : rows) {
        RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "plain");
        // Seeded before the colour is set and the uniform read, so that the final 0x41 shows 0x40
        // being ORed in beside the existing 0x1.
        block(s)->flags[7] = 0x1;
        set(s, "colour", colour(r.colour[0], r.colour[1], r.colour[2]));
        // Index 1 is the "Colour" row of the uniform table; index 0 is "Unnamed". It must hold the
        // colour as given, while To gets one minus each component: 0.25 stays 0.25 here and
        // becomes 0.75 in To.
        const RtData gpu = uniformOf(s, 1);
        RtShadingGlobals *g = globals();
        // 9 matches no expected component, so one left unwritten by the shade is noticed.
        g->To[0] = g->To[1] = g->To[2] = 9;
        // The alpha formula in the prototype's text would give 0.75 * 0.3333, about 0.25, for the
        // second row. The shade called here must leave alpha at 0.7 instead.
        g->alpha = 0.7;
        g->Co[0] = 0.3;
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(g->To[i], r.to[i]);
            EXPECT_DOUBLE_EQ(gpu.u.dv[i], r.colour[i]);
        }
        EXPECT_EQ(g->alpha, 0.7); // nothing else is written
        EXPECT_EQ(g->Co[0], 0.3);
        EXPECT_EQ(flag(s, 7), 0x41u); // Alpha added to the mask
    }
}

TEST_F(CoreATransparency, PlainCoverageWritesAlpha) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    // An OR with 0x40 would leave 0x45, so the exact 0x40 below proves the old bits are dropped.
    block(s)->flags[7] = 0x5;
    RiShaderTransparencyPlainCoverageInitialise(block(s));
    EXPECT_EQ(flag(s, 7), 0x40u); // replaced, not ORed
    set(s, "coverage", real(0.25));
    EXPECT_EQ(uniformOf(s, 0).u.d, 0.25);
    RtShadingGlobals *g = globals();
    g->alpha = 1;
    g->To[0] = 0.6;
    for (RtInt32 mode : {2, 3}) {
        // Restored on each pass, so mode 3 has to write 0.25 itself and cannot pass on the value
        // left by mode 2.
        g->alpha = 1;
        ASSERT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
        EXPECT_EQ(g->alpha, 0.25);
        EXPECT_EQ(g->To[0], 0.6);
    }
}

TEST_F(CoreATransparency, MaterialsAreOpaqueOnlyWithNone) {
    struct Row {
        const char *name;
        bool opaque;
    } rows[] = {{"none", true}, {"plain", false}, {"plain coverage", false}};
    for (const Row &r : rows) {
        RtMaterial *m = RiMaterialCreate();
        ASSERT_NE(m, nullptr);
        RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, r.name);
        ASSERT_EQ(RiMaterialSetShader(m, s), 0u);
        // Opacity is queried only after the shader has been attached and the material reset. No
        // parameter is set, so the answers hold for the shaders as created.
        RiMaterialReset(m);
        EXPECT_EQ(RiMaterialIsOpaque(m) != 0, r.opaque) << r.name;
        RiMaterialDestroy(m);
    }
}

TEST_F(CoreATransparency, NoneChangesNothing) {
    RtShader *s = create(RI_SHADER_CLASS_TRANSPARENCY, "none");
    RtShadingGlobals *g = globals();
    g->To[0] = 0.1, g->To[1] = 0.2, g->To[2] = 0.3;
    g->alpha = 0.4;
    for (RtInt32 mode : {2, 3}) ASSERT_EQ(RiShaderCallActiveEntry(s, g, mode), 0u);
    // Runs after both shades, so the comparisons below cover the reset as well as the shading
    // calls.
    ASSERT_EQ(RiShaderReset(s), 0u);
    EXPECT_EQ(g->To[0], 0.1);
    EXPECT_EQ(g->To[2], 0.3);
    EXPECT_EQ(g->alpha, 0.4);
    // The same words as noneFlags in the registration test: an instance must still match its
    // prototype after shading and reset, and the two arrays have to change together.
    const RtBitfield words[8] = {0, 0, 4, 0x440023, 0, 0, 0, 0};
    for (RtNat32 i = 0; i < 8; ++i) EXPECT_EQ(flag(s, i), words[i]);
}

} // namespace
