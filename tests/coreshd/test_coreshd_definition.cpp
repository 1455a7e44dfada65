// The definition procedure as the kernel's start runs it: the shader
// catalogue defines the dictionary and every shader of the library; a
// definition that lacks its dictionary arguments fails and leaves nothing
// behind; the shared history builder.
#include "quarn/rishslte.h"
#include "quarn/ristart.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace {

class CoreADefinition : public ShaderTest {};

struct Defined {
    RtShaderClass cls;
    const char *name;
};

const Defined LIBRARY[] = {
    {RI_SHADER_CLASS_REFLECTANCE, "plastic"},       {RI_SHADER_CLASS_REFLECTANCE, "phong"},
    {RI_SHADER_CLASS_REFLECTANCE, "metal"},         {RI_SHADER_CLASS_REFLECTANCE, "matte"},
    {RI_SHADER_CLASS_REFLECTANCE, "constant"},      {RI_SHADER_CLASS_TRANSPARENCY, "none"},
    {RI_SHADER_CLASS_TRANSPARENCY, "plain"},        {RI_SHADER_CLASS_TRANSPARENCY, "plain coverage"},
    {RI_SHADER_CLASS_COLOUR, "plain"},              {RI_SHADER_CLASS_COLOUR, "wrapped image"},
    {RI_SHADER_CLASS_COLOUR, "wrapped filtered image"},
};

TEST_F(CoreADefinition, TheCatalogueDefinesTheDictionaryAndEveryShader) {
    RiInitialiseBuiltInShaders();
    RtParameter *d = nullptr;
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10006, &d);
    EXPECT_NE(d, nullptr);
    for (const Defined &s : LIBRARY) EXPECT_NE(RiShaderPrototypeFind(s.cls, s.name), nullptr) << s.name;
    // None of this library's definitions was refused.
    for (auto &diagnostic : capturedDiagnostics()) {
        if (diagnostic.number != 1251) continue;
        for (const Defined &s : LIBRARY) EXPECT_STRNE(diagnostic.text(0), s.name);
    }
}

TEST_F(CoreADefinition, WithoutTheDictionaryTheDictionaryShadersFail) {
    struct Row {
        RtStatus (*define)(void);
        RtShaderClass cls;
        const char *name;
        RtStatus status;
    } rows[] = {
        {RiShaderDefineReflectancePlastic, RI_SHADER_CLASS_REFLECTANCE, "plastic", 0x20000012u},
        {RiShaderDefineReflectanceMetal, RI_SHADER_CLASS_REFLECTANCE, "metal", 0x20000012u},
        {RiShaderDefineColourWrappedImage, RI_SHADER_CLASS_COLOUR, "wrapped image", 0x20000012u},
        {RiShaderDefineReflectanceConstant, RI_SHADER_CLASS_REFLECTANCE, "constant", 0},
        {RiShaderDefineTransparencyPlain, RI_SHADER_CLASS_TRANSPARENCY, "plain", 0},
    };
    for (const Row &r : rows) {
        capturedDiagnostics().clear();
        EXPECT_EQ(r.define(), r.status) << r.name;
        EXPECT_EQ(RiShaderPrototypeFind(r.cls, r.name) != nullptr, r.status == 0) << r.name;
        EXPECT_EQ(sawDiagnostic(1251), r.status != 0) << r.name;
        if (r.status != 0) {
            EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr) << r.name;
        }
    }
    // Once the dictionary exists the same definition succeeds.
    ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
    EXPECT_EQ(RiShaderDefineReflectancePlastic(), 0u);
    EXPECT_NE(RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "plastic"), nullptr);
}

TEST_F(CoreADefinition, HistoriesTakeTheListedFormsNewestFirst) {
    RtParameter *defs[3] = {};
    const char *names[3] = {"a", "b", "c"};
    const RtVersion versions[3] = {0x06000300u, 0x05060300u, 0x05000300u};
    for (int i = 0; i < 3; ++i) {
        RtData v{};
        v.type = RI_TYPE_FLOAT;
        ASSERT_EQ(RiParameterCreate(1, RI_TYPE_FLOAT, 0, names[i], &v, versions[i], (RtNat32)i, &defs[i]), 0u);
    }
    const RtNat32 positions[2] = {0, 2};
    RtParameterHistory *h = nullptr;
    ASSERT_EQ(RiParameterHistoryCreateFromIndices(defs, 2, positions, &h), 0u);
    ASSERT_NE(h, nullptr);
    RtParameter *latest = nullptr, *earliest = nullptr;
    RiParameterHistoryGetLatestDef(h, &latest);
    RiParameterHistoryGetEarliestDef(h, &earliest);
    EXPECT_EQ(latest, defs[0]);
    EXPECT_EQ(earliest, defs[2]);
    RiParameterHistoryDestroy(h, nullptr);
    EXPECT_EQ(RiParameterHistoryCreateFromIndices(defs, 2, positions, nullptr), 0x20000012u);
    for (RtParameter *d : defs) RiParameterDestroy(d, 0);
}

} // namespace
