// A running kernel with the shader database and the shading module, the
// data dictionary built and the core shaders of this library defined as the
// shader catalogue would define them, and helpers that read a prototype's
// tables back.
#ifndef QUARN_TESTS_CORESHD_FIXTURE_H
#define QUARN_TESTS_CORESHD_FIXTURE_H

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rishslte.h"
#include "rishaddb/shaddbint.h"
#include "coreshd/values.h"
#include "shader/shader_fixture.h"

// Prepares the kernel for core shader tests and offers helpers that turn its status-returning
// calls into plain values for expectations. SetUp builds the dictionary, defines the shaders and
// then clears the diagnostics, so a test sees only its own. Shaders from create are recorded in
// made and destroyed before the base fixture is torn down; a test that destroys them itself must
// clear made.
class CoreShaderTest : public ShaderTest {
public:
    void SetUp() override {
        ShaderTest::SetUp();
        // The dictionary has to exist before the definitions run, because a shader that takes
        // dictionary arguments is refused without it.
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        for (auto define : {RiShaderDefineReflectancePlastic, RiShaderDefineReflectancePhong,
                            RiShaderDefineReflectanceMetal, RiShaderDefineReflectanceMatte,
                            RiShaderDefineReflectanceConstant, RiShaderDefineTransparencyNone,
                            RiShaderDefineTransparencyPlain, RiShaderDefineTransparencyPlainCoverage,
                            RiShaderDefineColourPlain, RiShaderDefineColourWrappedImage,
                            RiShaderDefineColourWrappedFilteredImage})
            ASSERT_EQ(define(), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        for (RtShader *s : made) RiShaderDestroy(s);
        made.clear();
        ShaderTest::TearDown();
    }

    RtShader *create(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr) << name;
        // A failed creation is reported but still returned as null, so callers that go on to use
        // the shader must check it.
        if (s) made.push_back(s);
        return s;
    }

    // Gives the i-th element in insertion order, or null for a missing collection or a failed
    // lookup.
    static RtParameter *element(RtCollection *c, RtNat32 i) {
        void *e = nullptr;
        if (!c || RiCollectionGetElement(c, RI_INDEX_INSERTION, i, &e) != 0) return nullptr;
        return static_cast<RtParameter *>(e);
    }
    // A collection is a named kernel record.
    static const char *nameOf(RtCollection *c) {
        return c ? reinterpret_cast<const RtKernelRecord *>(c)->name : nullptr;
    }
    // A missing collection counts as empty.
    static RtNat32 count(RtCollection *c) {
        RtNat32 n = 0;
        if (c) RiCollectionGetCount(c, RI_INDEX_INSERTION, &n);
        return n;
    }

    static RtData real(double v) { return coreshd_values::real(v); }
    static RtData colour(double r, double g, double b) { return makeColour(r, g, b); }
    static RtData word(RtType type, RtNat32 v) { return coreshd_values::word(type, v); }
    static RtBitfield flag(RtShader *s, RtNat32 i) {
        // The odd starting value keeps a word the call leaves unwritten from passing as a zero
        // flag.
        RtBitfield w = 0xDEADu;
        RiShaderGetFlags(s, i, &w);
        return w;
    }
    static RtData uniformOf(RtShader *s, RtNat32 i) {
        RtData d{};
        EXPECT_EQ(RiShaderGetUniform(s, i, &d), 0u);
        return d;
    }
    static RtData argOf(RtShader *s, const char *name) {
        RtData d{};
        EXPECT_EQ(RiShaderGetArg(s, name, &d), 0u) << name;
        return d;
    }
    static void set(RtShader *s, const char *name, RtData v) {
        ASSERT_EQ(RiShaderSetArg(s, name, &v), 0u) << name;
        // The reset runs the shader's update with the new argument, so values derived from it are
        // current when the caller reads them.
        ASSERT_EQ(RiShaderReset(s), 0u);
    }
    static RtShaderArgBlock *block(RtShader *s) { return s ? s->block : nullptr; }

    std::vector<RtShader *> made;
};

#endif
