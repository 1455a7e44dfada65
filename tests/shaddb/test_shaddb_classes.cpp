// Shader classes: the class table, prototype sets and look-ups, and the
// shader-class-list constraint.
#include "shaddb/shaddb_fixture.h"

#include <cstring>

namespace {

using ShaderClasses = ShaddbTest;

TEST_F(ShaderClasses, BuiltInAndInterfaceClassesExist) {
    // With 16 classes the valid indexes run from 0 to 15, which is why index 16 below answers null
    // and 15 does not.
    EXPECT_EQ(RiShaderClassGetCount(), 16u);
    EXPECT_EQ(RiShaderClassCreate(0x50003u, "again"), 18u);
    EXPECT_EQ(RiShaderClassCreate(RI_SHADER_CLASS_INTERFACE, "again"), 18u);
    // Codes of the built-in range are never found, so none can be entered.
    EXPECT_EQ(RiShaderClassCreate(0x50010u, "inside"), 18u);
    EXPECT_EQ(RiShaderClassFind(0x50010u), nullptr);
    EXPECT_NE(RiShaderClassFind(0x5000Fu), nullptr);
    EXPECT_EQ(RiShaderClassGetByIndex(16), nullptr);
    EXPECT_NE(RiShaderClassGetByIndex(15), nullptr);
}

TEST_F(ShaderClasses, AtMostTenRunTimeClasses) {
    // Nine classes are entered, 0x8C0002 to 0x8C000A, giving 16 + 9 = 25. The next one is refused,
    // so one of the ten places is already taken before the loop.
    for (RtNat32 i = 2; i <= 10; i++) EXPECT_EQ(RiShaderClassCreate(0x8C0000u + i, "extra"), 0u) << i;
    EXPECT_EQ(RiShaderClassGetCount(), 25u);
    EXPECT_EQ(RiShaderClassCreate(0x8C0100u, "eleventh"), 0x20000006u);
    EXPECT_EQ(RiShaderClassGetCount(), 25u);
    // The refused class must leave no trace in the table, while the last one accepted (i = 10) can
    // be found.
    EXPECT_EQ(RiShaderClassFind(0x8C0100u), nullptr);
    EXPECT_NE(RiShaderClassFind(0x8C000Au), nullptr);
}

TEST_F(ShaderClasses, PrototypeListIsRebuiltWhenTheSetChanges) {
    RtNat32 count = 7;
    // The count of 7 and this non-null address are filler, never read through. They show that an
    // empty class overwrites both outputs with 0 and null.
    RtShaderPrototype **array = reinterpret_cast<RtShaderPrototype **>(&count);
    EXPECT_EQ(RiShaderGetPrototypes(RI_SHADER_CLASS_DICTIONARY, &count, &array), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);

    // "b" is defined before "a", so the order checked below can only come from sorting by name.
    RtShaderPrototype *b = defineShader(RI_SHADER_CLASS_COLOUR, "b", {});
    RtShaderPrototype *a = defineShader(RI_SHADER_CLASS_COLOUR, "a", {});
    ASSERT_TRUE(a && b);
    ASSERT_EQ(RiShaderGetPrototypes(RI_SHADER_CLASS_COLOUR, &count, &array), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0], a); // name order
    EXPECT_EQ(array[1], b);

    ASSERT_EQ(RiShaderPrototypeUnregister(a), 0u);
    // The array has to be fetched again after the set changes; the one obtained earlier still
    // describes two prototypes.
    ASSERT_EQ(RiShaderGetPrototypes(RI_SHADER_CLASS_COLOUR, &count, &array), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(array[0], b);
    // Unregistered, the prototype is the caller's to release.
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(a), 0u);

    // An unknown class is refused without touching the count, which must still be 9. The reported
    // diagnostic carries the class code.
    count = 9;
    EXPECT_EQ(RiShaderGetPrototypes(0x50000u, &count, &array), 18u);
    EXPECT_EQ(count, 9u);
    ASSERT_NE(lastDiagnostic(230), nullptr);
    EXPECT_EQ(lastDiagnostic(230)->args[0].u.i32, 0x50000);
}

TEST_F(ShaderClasses, FindFromNameReportsEachFailure) {
    ASSERT_NE(defineShader(RI_SHADER_CLASS_REFLECTANCE, "matte", {}), nullptr);
    EXPECT_NE(RiShaderPrototypeFindFromName(RI_SHADER_CLASS_REFLECTANCE, "matte"), nullptr);
    EXPECT_TRUE(capturedDiagnostics().empty());

    struct Case {
        RtShaderClass cls;
        const char *name;
        RtInt32 number;
        std::vector<std::string> texts;
    };
    // An empty text means that the text is not compared. The cases separate a null name, an
    // unknown class, a class without prototypes, and a class that has prototypes but not the one
    // asked for.
    const Case cases[] = {
        {RI_SHADER_CLASS_REFLECTANCE, nullptr, 1236, {""}},
        {0x50000u, "matte", 1233, {""}},
        {RI_SHADER_CLASS_COLOUR, "matte", 1234, {"colour"}},
        {RI_SHADER_CLASS_REFLECTANCE, "plastic", 1235, {"plastic", "reflectance"}},
    };
    for (const Case &c : cases) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiShaderPrototypeFindFromName(c.cls, c.name), nullptr);
        // Exactly one diagnostic must be present, as the next line takes element 0.
        ASSERT_EQ(numbers(), std::vector<RtInt32>{c.number});
        const CapturedDiagnostic &d = capturedDiagnostics()[0];
        EXPECT_EQ(d.status, 18u);
        EXPECT_EQ(d.module, 155u);
        for (size_t i = 0; i < c.texts.size(); i++)
            if (!c.texts[i].empty()) { EXPECT_STREQ(d.text(i), c.texts[i].c_str()); }
    }
    capturedDiagnostics().clear();
    // The existence check and the plain find answer the same kinds of failure without a
    // diagnostic, unlike RiShaderPrototypeFindFromName.
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_REFLECTANCE, nullptr), 0);
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_REFLECTANCE, "matte"), 1);
    EXPECT_EQ(RiShaderPrototypeFind(0x50020u, "matte"), nullptr);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

RtParamConstraint *classList(std::vector<RtNat32> codes) {
    RtParamConstraint *c = RiParamConstraintCreate(RI_TYPE_SHADER, RI_CONSTRAINT_SHADER);
    EXPECT_NE(c, nullptr);
    // With no codes the constraint is returned as created, without a list being set.
    if (!c || codes.empty()) return c;
    RtData n = makeNat32((RtNat32)codes.size());
    // The array belongs to this function's parameter and ends with the call, while callers use the
    // constraint afterwards. It must therefore not depend on this memory.
    RtData values = makePointer(codes.data());
    const RtData *settings[] = {&n, &values, nullptr};
    EXPECT_EQ(RiParamConstraintModify(c, settings), 0u);
    return c;
}

TEST_F(ShaderClasses, ClassListConstraintText) {
    struct Case {
        std::vector<RtNat32> codes;
        const char *text;
    };
    // A code without a class is written as UNKNOWN, and an empty list leaves both inner spaces
    // between the braces.
    const Case cases[] = {
        {{0x50001u, 0x50007u}, "{ colour, background }"},
        {{0x8C0042u}, "{ UNKNOWN }"},
        {{}, "{  }"},
    };
    for (const Case &c : cases) {
        RtParamConstraint *k = classList(c.codes);
        ASSERT_NE(k, nullptr);
        RtData text{};
        ASSERT_EQ(RiParamConstraintEnquire(k, 0, &text), 0u);
        EXPECT_STREQ(text.u.str, c.text);
        RiParamConstraintDestroy(k);
    }
    // Six bytes hold five characters and the terminator, so "{ colour }" is cut to "{ col". The
    // status is still 0, so it does not tell the caller about the cut.
    char small[6];
    RtParamConstraint *k = classList({0x50001u});
    EXPECT_EQ(RiShaderClassConstraintToText(k, small, sizeof small), 0u);
    EXPECT_STREQ(small, "{ col");
    RiParamConstraintDestroy(k);
}

TEST_F(ShaderClasses, ClassListConstraintChecksTheShadersClass) {
    ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "plain", {}), nullptr);
    ASSERT_NE(defineShader(RI_SHADER_CLASS_BACKGROUND, "sky", {}), nullptr);
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    RtShader *sky = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "sky");
    ASSERT_TRUE(colour && sky);
    // The list holds the colour class and 0x50002 but not background, which is 0x50007, so the sky
    // shader must fail the check.
    RtParamConstraint *k = classList({0x50001u, 0x50002u});
    // The start value 9 is neither result, so a check that wrote nothing would be noticed.
    RtBoolean valid = 9;
    RtData v = makePointer(colour, RI_TYPE_SHADER);
    EXPECT_EQ(RiParamConstraintCheckValue(k, &v, &valid), 0u);
    EXPECT_EQ(valid, 1u);
    v.u.ptr = sky;
    // A value that does not fit is not an error of the call: the status is 0 and the verdict is in
    // valid alone.
    EXPECT_EQ(RiParamConstraintCheckValue(k, &v, &valid), 0u);
    EXPECT_EQ(valid, 0u);
    // A null shader passes even though it has no class to compare with the list.
    v.u.ptr = nullptr;
    EXPECT_EQ(RiParamConstraintCheckValue(k, &v, &valid), 0u);
    EXPECT_EQ(valid, 1u);
    RiParamConstraintDestroy(k);
    // An empty list lets only the empty value pass.
    k = classList({});
    v.u.ptr = colour;
    RiParamConstraintCheckValue(k, &v, &valid);
    EXPECT_EQ(valid, 0u);
    RiParamConstraintDestroy(k);
    RiShaderDestroy(colour);
    RiShaderDestroy(sky);
}

} // namespace
