// Shader prototypes and the definition protocol: create, declarations,
// entries, global-use marks, commit and release.
#include "shaddb/shaddb_fixture.h"

namespace {

using ShaderPrototypes = ShaddbTest;

// The two functions differ only in their address, which is what the entry tests compare to tell
// one slot from another.
RtStatus entryA(void *) { return 0; }
RtStatus entryB(void *) { return 0; }

// A create without a history succeeds but makes no prototype. The commit then has nothing to work
// on: it answers 18 even for a good status, and its diagnostic carries question marks in place of
// the name and the class.
TEST_F(ShaderPrototypes, CreateWithoutHistoryMakesNothing) {
    EXPECT_EQ(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr);
    EXPECT_EQ(RiShaderPrototypeCommit(0), 18u);
    const CapturedDiagnostic *d = lastDiagnostic(1251);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 18u);
    EXPECT_STREQ(d->text(0), "???");
    EXPECT_STREQ(d->text(1), "???");
}

TEST_F(ShaderPrototypes, BadClassClearsThePrototypeBeingDefined) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "first", {}), 0u);
    // The pointer is kept here because the failing create below clears the current prototype, and
    // the test needs it at the end to release the abandoned definition.
    RtShaderPrototype *first = RiShaderPrototypeGetCurrent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RiShaderPrototypeCreate(0x50010u, nullptr, nullptr, nullptr, nullptr), 18u);
    ASSERT_NE(lastDiagnostic(226), nullptr);
    EXPECT_EQ(lastDiagnostic(226)->args[0].u.i32, 0x50010);
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr);
    RtData f = makeFunc((RtFunc)entryA);
    // With no current prototype there is nothing to hold the entry, so the call fails with 18 and
    // diagnostic 227, although entry number 2 itself is valid.
    EXPECT_EQ(RiShaderSetEntry(2, &f), 18u);
    EXPECT_TRUE(sawDiagnostic(227));
    // The abandoned definition is the definer's to release.
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(first), 0u);
}

TEST_F(ShaderPrototypes, CommitRegistersAndKeepsTheCurrentPrototype) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "plain", {arg("colour", makeColour(1, 1, 1))}), 0u);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_COLOUR, "plain"), 0);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), p);
    EXPECT_EQ(RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "plain"), p);
    // A create without a history leaves the committed prototype current; a
    // second commit neither registers it twice nor frees it.
    EXPECT_EQ(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(RiShaderPrototypeCommit(0), 0u);
    // A commit hands back the status it is given. For a prototype that is already registered, even
    // a failure status must not free it, which the look-up, the count and the new instance below
    // confirm.
    EXPECT_EQ(RiShaderPrototypeCommit(0x20000012u), 0x20000012u);
    EXPECT_EQ(RiShaderPrototypeRegister(p), 18u);
    RtNat32 count = 0;
    RtShaderPrototype **array = nullptr;
    ASSERT_EQ(RiShaderGetPrototypes(RI_SHADER_CLASS_COLOUR, &count, &array), 0u);
    EXPECT_EQ(count, 1u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(s, nullptr);
    RiShaderDestroy(s);
}

TEST_F(ShaderPrototypes, FailedCommitReportsAndFrees) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_LIGHT, "spot", {arg("intensity", makeDouble(1))},
                           {arg("shadows", makeNat32(1, RI_TYPE_BOOLEAN))}),
              0u);
    // The definition's own failure status goes into the commit, which reports it under the
    // shader's name and class, frees the prototype and returns the same status. The test therefore
    // must not destroy the prototype itself.
    EXPECT_EQ(RiShaderPrototypeCommit(0x20000006u), 0x20000006u);
    const CapturedDiagnostic *d = lastDiagnostic(1251);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 0x20000006u);
    EXPECT_STREQ(d->text(0), "spot");
    EXPECT_STREQ(d->text(1), "light");
    EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr);
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_LIGHT, "spot"), 0);
}

TEST_F(ShaderPrototypes, EntriesAreStoredAndAnswered) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "plain", {}), 0u);
    RtData a = makeFunc((RtFunc)entryA), b = makeFunc((RtFunc)entryB);
    ASSERT_EQ(RiShaderSetEntry(2, &a), 0u);
    ASSERT_EQ(RiShaderSetEntry(3, &b), 0u);
    EXPECT_EQ(RiShaderSetEntry(1, &b), 0u);
    for (RtNat32 e : {4u, 5u, 6u, 9u, 10u, 11u, 13u, 14u, 15u, 100u, 144u, 146u, 150u})
        EXPECT_EQ(RiShaderSetEntry(e, &a), 0u) << e;
    // These numbers lie between and beyond the accepted ones. The diagnostics are cleared in each
    // turn so that the comparison sees exactly one message, whose argument is the refused number.
    for (RtNat32 e : {0u, 7u, 8u, 12u, 17u, 99u, 145u, 151u}) {
        capturedDiagnostics().clear();
        EXPECT_EQ(RiShaderSetEntry(e, &a), 18u) << e;
        ASSERT_EQ(numbers(), std::vector<RtInt32>{228}) << e;
        EXPECT_EQ(capturedDiagnostics()[0].args[0].u.i32, (RtInt32)e);
    }
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(s, nullptr);
    RtData out{};
    ASSERT_EQ(RiShaderGetEntry(s, 2, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_FUNC);
    EXPECT_EQ(out.u.func, (RtFunc)entryA);
    ASSERT_EQ(RiShaderGetEntry(s, 146, &out), 0u);
    EXPECT_EQ(out.u.func, (RtFunc)entryA);
    ASSERT_EQ(RiShaderGetEntry(nullptr, 3, &out), 0u); // the prototype still current
    EXPECT_EQ(out.u.func, (RtFunc)entryB);
    RtFunc *active = RiShaderGetActiveEntries(s);
    ASSERT_NE(active, nullptr);
    // Index 0 holds the function of entry 2 and index 1 that of entry 3. Entry 1 was set to entryB
    // and does not appear at index 0.
    EXPECT_EQ(active[0], (RtFunc)entryA);
    EXPECT_EQ(active[1], (RtFunc)entryB);
    EXPECT_EQ(RiShaderGetEntry(s, 145, &out), 18u);
    RiShaderDestroy(s);
}

RtStatus upgradeTo(void *) { return 0; }

TEST_F(ShaderPrototypes, UpgradeEntryGoesToTheVersionRecord) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "aged", {}, {}, {0x05060300u, 0x06000300u}), 0u);
    // Entry 16 takes two values: the function, and the version whose record is to hold it. On a
    // get, the second value is the input that picks the record and the first receives the
    // function.
    RtData set[2] = {makeFunc((RtFunc)upgradeTo), makeNat32(0x06000300u, RI_TYPE_ENUM)};
    EXPECT_EQ(RiShaderSetEntry(16, set), 0u);
    RtData get[2] = {{}, makeNat32(0x06000300u, RI_TYPE_ENUM)};
    ASSERT_EQ(RiShaderGetEntry(nullptr, 16, get), 0u);
    EXPECT_EQ(get[0].u.func, (RtFunc)upgradeTo);
    // The record of the older version was given no function, so the get succeeds and answers null.
    get[1].u.n32 = 0x05060300u;
    ASSERT_EQ(RiShaderGetEntry(nullptr, 16, get), 0u);
    EXPECT_EQ(get[0].u.func, nullptr);
    // No record at exactly that version: the look-up's status.
    set[1].u.n32 = 0x05070300u;
    EXPECT_NE(RiShaderSetEntry(16, set), 0u);
    EXPECT_EQ(RiShaderPrototypeCommit(0), 0u);
}

TEST_F(ShaderPrototypes, GlobalUseMarks) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "textured", {}), 0u);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    EXPECT_EQ(RiShaderGetGlobalUse(nullptr, "s"), 0);
    EXPECT_EQ(RiShaderUseGlobal("u"), 0u);
    EXPECT_EQ(RiShaderGetGlobalUse(nullptr, "u"), 1);
    EXPECT_EQ(RiShaderGetGlobalUse(nullptr, "raytrace"), 0);
    EXPECT_EQ(RiShaderUseGlobal("raytrace"), 0u);
    EXPECT_EQ(RiShaderGetGlobalUse(nullptr, "raytrace"), 1);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiShaderUseGlobal("nonsense"), 18u);
    ASSERT_EQ(numbers(), std::vector<RtInt32>{453});
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "nonsense");
    EXPECT_EQ(RiShaderUseGlobal("N"), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "textured");
    // The marks set so far, u, raytrace and N, don't make a shader need texture space; ds, set on
    // the instance below, does. The raytrace mark was set on the prototype and is answered through
    // the instance.
    EXPECT_EQ(RiShaderNeedsTextureSpace(s), 0);
    EXPECT_EQ(RiShaderUsesRayTracing(s), 1);
    EXPECT_EQ(RiShaderSetGlobalUse(s, "ds"), 0u);
    EXPECT_EQ(RiShaderNeedsTextureSpace(s), 1);
    EXPECT_EQ(RiShaderGetGlobalUse(s, "ds"), 1);
    (void)p;
    RiShaderDestroy(s);

    // No prototype at all.
    ASSERT_EQ(RiShaderPrototypeCreate(0x50010u, nullptr, nullptr, nullptr, nullptr), 18u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiShaderUseGlobal("s"), 18u);
    EXPECT_EQ(RiShaderGetGlobalUse(nullptr, "s"), 0);
    // Both the set and the get report 229. The parentheses around the vector keep the preprocessor
    // from splitting the macro argument at the comma.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{229, 229}));
}

TEST_F(ShaderPrototypes, ReleaseCountsReferences) {
    RtShaderPrototype *p = RiShaderPrototypeCreateInstance();
    ASSERT_NE(p, nullptr);
    // An instance that was made but not registered is released by a single call. The null pointers
    // below are answered with 18 by the release, the registration and its reversal alike.
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(p), 0u);
    EXPECT_EQ(RiShaderPrototypeDestroyInstance(nullptr), 18u);
    EXPECT_EQ(RiShaderPrototypeRegister(nullptr), 18u);
    EXPECT_EQ(RiShaderPrototypeUnregister(nullptr), 18u);
}

} // namespace
