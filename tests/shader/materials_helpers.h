// Helpers of the material tests: a shading-module fixture whose shader
// database defines the default material's prototypes ("plain", "matte",
// "none") before any material is made, and reads of shader counts.
#ifndef QUARN_TESTS_SHADER_MATERIALS_HELPERS_H
#define QUARN_TESTS_SHADER_MATERIALS_HELPERS_H

#include <cstring>

#include "quarn/rimaterial.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

inline RtData makeFloat(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

// Calls of the test colour prototype's shade entries.
inline int &colourRuns() {
    static int n = 0;
    return n;
}

// The test colour prototype's shade entry: Co becomes (0.25, 0.5, 0.75).
inline RtStatus writeCo(void *, RtShadingGlobals *g, void *) {
    ++colourRuns();
    g->Co[0] = 0.25;
    g->Co[1] = 0.5;
    g->Co[2] = 0.75;
    return 0;
}

inline RtStatus updateNothing(void *) { return 0; }

class MaterialTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        colourRuns() = 0;
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_COLOUR, "plain", {arg("colour", makeColour(1, 1, 1))}), nullptr);
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_REFLECTANCE, "matte", {arg("ka", makeFloat(0.5))}, false),
                  nullptr);
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_TRANSPARENCY, "none", {}, false), nullptr);
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_DISPLACEMENT, "none", {}, false), nullptr);
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_TEXTURE_SPACE, "planar", {}, false), nullptr);
        ASSERT_NE(defineWithEntry(RI_SHADER_CLASS_BACKGROUND, "sky", {}, false), nullptr);
        capturedDiagnostics().clear();
    }

    // A prototype with an update entry that does nothing and, when asked
    // for, shade entries (2 and 3) that write Co.
    RtShaderPrototype *defineWithEntry(RtShaderClass cls, const char *name, std::initializer_list<ArgSpec> params,
                                       bool writesCo = true) {
        RtStatus st = createShader(cls, name, params);
        RtData u = makeFunc((RtFunc)updateNothing);
        EXPECT_EQ(RiShaderSetEntry(4, &u), 0u);
        if (writesCo) {
            RtData f = makeFunc((RtFunc)writeCo);
            EXPECT_EQ(RiShaderSetEntry(2, &f), 0u);
            EXPECT_EQ(RiShaderSetEntry(3, &f), 0u);
        }
        if (RiShaderPrototypeCommit(st) != 0) return nullptr;
        return RiShaderPrototypeFind(cls, name);
    }

    static RtNat32 count(RtShader *s) {
        RtNat32 n = RiShaderIncrementReferenceCount(s);
        RiShaderDecrementReferenceCount(s);
        return n - 1;
    }

    static void setFlagWord1(RtShader *s, RtNat32 value) {
        RtData v{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = value;
        ASSERT_EQ(RiShaderArgBlockSet((RtShaderArgBlock *)RiShaderGetData(s), 0, 1, &v), 0u);
    }

    static const char *prototypeName(RtShader *s) {
        RtShaderClass code = 0;
        const char *name = nullptr;
        RiShaderEnquire(s, &code, &name, nullptr, nullptr);
        return name ? name : "";
    }
};

#endif
