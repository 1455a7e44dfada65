// One prototype through its whole life: defined through the protocol with
// parameters, uniforms, locale names, "SMD:" attributes and program code,
// then instantiated, set by name, copied, compared, reset and destroyed.
#include "shaddb/shaddb_fixture.h"

#include "rishaddb/shaddbint.h"

namespace {

// Counts runs of the update entry, which is a plain function and cannot reach the fixture. The
// test clears it at the start and later uses it to tell a reset that had work to do from one that
// did not.
int g_updates = 0;
RtStatus onUpdate(void *) { return g_updates++, 0; }
RtStatus onShade(void *, void *, void *) { return 0; }

using ShaderLifecycle = ShaddbTest;

TEST_F(ShaderLifecycle, DefineInstantiateSetCopyCompareResetDestroy) {
    g_updates = 0;
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "marble",
                           {arg("colour", makeColour(0.9, 0.9, 0.8), 0x2001u), arg("scale", makeDouble(1.5), 0x2002u),
                            arg("image", makeString("veins.tga"), 0x2003u)},
                           {arg("quality", makeInt32(2))}),
              0u);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    ASSERT_NE(p, nullptr);
    RtData locale = makeString("en_GB"), display = makeString("blue marble");
    // Names with the "SMD:" prefix set attributes of the prototype itself, not arguments. This one
    // takes the locale as its third argument and the display name as its fourth, while the others
    // below pass null and then their value.
    ASSERT_EQ(RiShaderPrototypeSetArg(p, "SMD:locale name", &locale, &display), 0u);
    // The default flags are eight words. Word 0 is 1, which the new instance must show below.
    RtBitfield flags[8] = {1, 0, 0, 0, 0x0200, 0, 0, 0};
    RtData flagValue = makePointer(flags);
    ASSERT_EQ(RiShaderPrototypeSetArg(p, "SMD:default flags", nullptr, &flagValue), 0u);
    RtData mode = makeInt32(3);
    ASSERT_EQ(RiShaderPrototypeSetArg(p, "SMD:default mode", nullptr, &mode), 0u);
    ASSERT_EQ(RiShaderUseGlobal("s"), 0u);
    RtData update = makeFunc((RtFunc)onUpdate), shade = makeFunc((RtFunc)onShade);
    ASSERT_EQ(RiShaderSetEntry(4, &update), 0u);
    ASSERT_EQ(RiShaderSetEntry(2, &shade), 0u);
    static char text[] = "void main() {}";
    RtData code = makePointer(text);
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 3, 2, &code), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);

    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "marble");
    ASSERT_NE(a, nullptr);
    RtBitfield f = 0;
    RiShaderGetFlags(a, 0, &f);
    EXPECT_EQ(f, 1u);
    // The cast holds because this is a colour shader. For a light the data pointer would be the
    // generic light and not the block.
    EXPECT_EQ(RiShaderArgBlockGetDefaultMode(static_cast<RtShaderArgBlock *>(RiShaderGetData(a))), 3);
    RtData v = makeDouble(4.0);
    ASSERT_EQ(RiShaderSetArg(a, "scale", &v), 0u);
    v = makeString("cracks.tga");
    ASSERT_EQ(RiShaderSetArg(a, "image", &v), 0u);

    RtShader *b = RiShaderCopy(a);
    ASSERT_NE(b, nullptr);
    RtInt32 result = -1;
    ASSERT_EQ(RiShaderCompare(a, b, &result, nullptr), 0u);
    EXPECT_EQ(result, 0);
    v = makeDouble(5.0);
    // Id 0x2002 belongs to "scale", so setting by id reaches the same argument that was set by
    // name on the first shader. With 5.0 against 4.0 it is the one name in the list.
    ASSERT_EQ(RiShaderSetArgById(b, 0x2002u, &v), 0u);
    const char *const *list = nullptr;
    ASSERT_EQ(RiShaderCompare(a, b, &result, &list), 0u);
    ASSERT_EQ(result, 1);
    EXPECT_STREQ(list[0], "scale");

    // The arguments were changed after creation, so the first reset runs the update entry. The
    // second finds no change and skips it.
    ASSERT_EQ(RiShaderReset(a), 0u);
    EXPECT_EQ(g_updates, 1);
    ASSERT_EQ(RiShaderReset(a), 0u);
    EXPECT_EQ(g_updates, 1); // nothing changed since
    EXPECT_EQ(RiShaderNeedsTextureSpace(a), 1);
    const char *program = nullptr;
    ASSERT_EQ(RiShaderGetProgramText(a, 2, &program), 0u);
    // The same pointer comes back that was set, so the program text has to stay alive as long as
    // the prototype.
    EXPECT_EQ(program, text);

    EXPECT_EQ(RiShaderDestroy(a), 0u);
    EXPECT_EQ(RiShaderDestroy(b), 0u);
}

} // namespace
