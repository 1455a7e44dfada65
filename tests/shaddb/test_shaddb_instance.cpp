// Shader instances and argument blocks: create, copy, replace, reference
// counts, flag words, uniforms and block values; a random sequence of
// creates, copies, replacements and releases that must leave nothing behind.
#include "shaddb/shaddb_fixture.h"

#include <cstring>
#include <algorithm>
#include <cstdio>
#include <random>

#include "quarn/rilight.h"
#include "rishaddb/shaddbint.h"

namespace {

// The two prototypes are built to overlap in part. Both have a "name" argument with different
// defaults, but "colour" exists in "plain" alone, so a replacement can be recognised by the value
// of one and the absence of the other. "plain" also has a hidden argument and two uniforms for the
// index limits. Diagnostics are cleared last, so each test sees just its own.
class ShaderInstances : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        plain = defineShader(RI_SHADER_CLASS_COLOUR, "plain",
                             {arg("colour", makeColour(1, 0.5, 0.25)), arg("name", makeString("first")),
                              arg("hidden", makeInt32(7), 0, RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_PREDEFINED)},
                             {arg("samples", makeInt32(4)), arg("label", makeString("uniform text"))});
        checker = defineShader(RI_SHADER_CLASS_COLOUR, "checker",
                               {arg("size", makeDouble(2)), arg("name", makeString("second"))});
        ASSERT_TRUE(plain && checker);
        capturedDiagnostics().clear();
    }
    RtShaderPrototype *plain = nullptr;
    RtShaderPrototype *checker = nullptr;
};

// Reads the block from the shader record itself. RiShaderGetData will not do for every shader,
// because for a light it returns the generic light around the block.
RtShaderArgBlock *blockOf(RtShader *s) { return s ? s->block : nullptr; }

TEST_F(ShaderInstances, CreateFillsDefaultsAndNumbersInstances) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    RtShader *b = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(RiShaderGetId(b), RiShaderGetId(a) + 1);
    RtData v{};
    ASSERT_EQ(RiShaderGetArg(a, "colour", &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_COLOUR);
    EXPECT_EQ(v.u.dv[1], 0.5);
    ASSERT_EQ(RiShaderGetArg(a, "name", &v), 0u);
    EXPECT_STREQ(v.u.str, "first");
    ASSERT_EQ(RiShaderGetUniform(a, 0, &v), 0u);
    EXPECT_EQ(v.u.i32, 4);
    ASSERT_EQ(RiShaderGetUniform(a, 1, &v), 0u);
    EXPECT_STREQ(v.u.str, "uniform text");
    // "plain" has two uniforms, so 1 is the last valid index.
    EXPECT_EQ(RiShaderGetUniform(a, 2, &v), 18u);
    EXPECT_EQ(RiShaderGetUniform(nullptr, 0, &v), 18u);
    EXPECT_EQ(RiShaderGetUniform(a, 0, nullptr), 18u);
    EXPECT_EQ(RiShaderDestroy(a), 0u);
    EXPECT_EQ(RiShaderDestroy(b), 0u);
}

TEST_F(ShaderInstances, CreateOfAnUnknownPrototypeReports) {
    EXPECT_EQ(RiShaderCreate(RI_SHADER_CLASS_COLOUR, "nothing"), nullptr);
    const CapturedDiagnostic *d = lastDiagnostic(242);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, 18u);
    EXPECT_STREQ(d->text(0), "nothing");
    // The diagnostic carries the name first and the class second.
    EXPECT_EQ(d->args[1].u.i32, (RtInt32)RI_SHADER_CLASS_COLOUR);
    // "plain" is registered for colour shaders, so the same name under another class is not found.
    EXPECT_EQ(RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "plain"), nullptr);
}

TEST_F(ShaderInstances, CopyTakesVisibleValuesAndKeptFlagBits) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    RtData v = makeString("changed");
    ASSERT_EQ(RiShaderSetArg(a, "name", &v), 0u);
    // 0x0311 sets bits 0, 4, 8 and 9 of flag word 4. The copy keeps 0x0300 and drops 0x0011,
    // because the low bits come from the prototype's defaults, which are zero here.
    RtData flags = makeNat32(0x0311u, RI_TYPE_BITFIELD);
    ASSERT_EQ(RiShaderArgBlockSet(blockOf(a), 0, 4, &flags), 0u);
    RtShader *c = RiShaderCopy(a);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(RiShaderGetId(c), RiShaderGetId(a));
    RtData out{};
    ASSERT_EQ(RiShaderGetArg(c, "name", &out), 0u);
    EXPECT_STREQ(out.u.str, "changed");
    RtData mine{};
    RiShaderGetArg(a, "name", &mine);
    EXPECT_NE(out.u.str, mine.u.str); // each instance owns its text
    RtBitfield f4 = 0;
    ASSERT_EQ(RiShaderGetFlags(c, 4, &f4), 0u);
    EXPECT_EQ(f4, 0x0300u); // bits 8-15 from the source, the rest its own defaults
    RtInt32 differ = -1;
    ASSERT_EQ(RiShaderCompare(a, c, &differ, nullptr), 0u);
    // The flag words differ at this point, 0x0311 against 0x0300, yet the result is 0: the
    // comparison does not count flags as differences.
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(RiShaderDestroy(a), 0u);
    EXPECT_EQ(RiShaderDestroy(c), 0u);

    capturedDiagnostics().clear();
    EXPECT_EQ(RiShaderCopy(nullptr), nullptr);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{246});
}

TEST_F(ShaderInstances, ReplaceKeepsIdentityAndTakesTheNewDefaults) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    // A second reference is taken so that the check for 2 below can show that the count is carried
    // over rather than started again at 1.
    RiShaderIncrementReferenceCount(a);
    const RtNat32 id = RiShaderGetId(a);
    const RtNat32 changes = RiShaderChangeCountGet();
    ASSERT_EQ(RiShaderReplace(a, "checker"), 0u);
    EXPECT_EQ(RiShaderGetId(a), id);
    EXPECT_EQ(a->referenceCount, 2u);
    EXPECT_GT(RiShaderChangeCountGet(), changes);
    RtData v{};
    ASSERT_EQ(RiShaderGetArg(a, "name", &v), 0u);
    // The old text was "first". An argument with the same name in both prototypes does not carry
    // its value across.
    EXPECT_STREQ(v.u.str, "second");
    RtInt32 has = 1;
    RiShaderHasArg(a, "colour", &has);
    EXPECT_EQ(has, 0);

    capturedDiagnostics().clear();
    // Each failed replacement has its own diagnostic, in call order: 632 for an unknown name, 631
    // for a null shader and 1305 for a null name.
    EXPECT_EQ(RiShaderReplace(a, "nothing"), 18u);
    EXPECT_EQ(RiShaderReplace(nullptr, "plain"), 18u);
    EXPECT_EQ(RiShaderReplace(a, nullptr), 18u);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{632, 631, 1305}));
    EXPECT_STREQ(capturedDiagnostics()[0].text(0), "nothing");
    EXPECT_EQ(RiShaderDecrementReferenceCount(a), 1u);
    EXPECT_EQ(RiShaderDestroy(a), 0u);
}

TEST_F(ShaderInstances, ReferenceCounts) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    // A new shader starts with one reference, so the first increment gives 2.
    EXPECT_EQ(RiShaderIncrementReferenceCount(a), 2u);
    EXPECT_EQ(RiShaderIncrementReferenceCount(a), 3u);
    EXPECT_EQ(RiShaderDecrementReferenceCount(a), 2u);
    // RiShaderDestroy gives up one reference and does not free outright. The count goes from 2 to
    // 1 here, and the decrement that follows frees the shader, after which the pointer must not be
    // used.
    EXPECT_EQ(RiShaderDestroy(a), 0u);
    EXPECT_EQ(RiShaderDecrementReferenceCount(a), 0u); // freed
    EXPECT_EQ(RiShaderIncrementReferenceCount(nullptr), 0u);
    EXPECT_EQ(RiShaderDecrementReferenceCount(nullptr), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiShaderDestroy(nullptr), 18u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{244});
    EXPECT_EQ(RiShaderSetId(nullptr, 5), 18u);
    EXPECT_EQ(RiShaderGetId(nullptr), 0u);
}

TEST_F(ShaderInstances, RecordCopiesShareTheBlock) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RiShaderRecordSize(), (RtNat32)sizeof(RtShader));
    // The record copy is shallow and points at the same block. Freeing it releases the record
    // alone, since the original is still used and destroyed afterwards.
    RtShader *r = RiShaderRecordCopy(a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RiShaderGetData(r), RiShaderGetData(a));
    EXPECT_EQ(RiShaderRecordFree(r), 0u);
    EXPECT_EQ(RiShaderRecordFree(nullptr), 0u);
    EXPECT_EQ(RiShaderSetTableIndex(a, 12), 0u);
    EXPECT_EQ(RiShaderGetTableIndex(a), 12u);
    RiShaderDestroy(a);
}

TEST_F(ShaderInstances, FlagsAndUniformDefinitions) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    RtBitfield f = 77;
    // A null shader gives status 0 but writes nothing, so f keeps its 77. Flag word 8, one past
    // the last, is an error.
    EXPECT_EQ(RiShaderGetFlags(nullptr, 0, &f), 0u);
    EXPECT_EQ(f, 77u);
    EXPECT_EQ(RiShaderGetFlags(a, 8, &f), 18u);
    RtParameter **defs = nullptr;
    RtNat32 n = 0;
    ASSERT_EQ(RiShaderGetUniformParameters(a, 0, &defs, &n), 0u);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(defs[0]->name, "samples");
    // The caller owns the returned array and has to release it with RiDataArrayDestroy. The
    // definitions it points to are not the caller's.
    RiDataArrayDestroy(reinterpret_cast<RtData *>(defs));
    // No uniform matches this mask. The call still succeeds and sets the array to null, so there
    // is nothing to release.
    ASSERT_EQ(RiShaderGetUniformParameters(a, 0x8000u, &defs, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(defs, nullptr);
    EXPECT_EQ(RiShaderGetUniformParameters(nullptr, 0, &defs, &n), 18u);
    RiShaderDestroy(a);
}

TEST_F(ShaderInstances, ArgBlockKinds) {
    RtShader *a = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(a, nullptr);
    RtShaderArgBlock *b = blockOf(a);
    // Each row gives a kind, an index and the status expected from reading and from writing. Pairs
    // such as {0, 7} and {0, 8} test both sides of an index limit.
    struct Case {
        RtNat32 kind, index;
        RtStatus get, set;
    };
    // Kinds 5 to 7 can be read but not written, and kinds 3, 4 and 8 refuse both. The rows run in
    // order on one block, so values written by earlier rows are still there afterwards.
    const Case cases[] = {
        {0, 7, 0, 0},   {0, 8, 18, 18}, {1, 2, 0, 0},  {1, 3, 18, 18}, {2, 1, 0, 0}, {2, 2, 18, 18},
        {3, 0, 18, 18}, {4, 0, 18, 18}, {5, 0, 0, 18}, {6, 0, 0, 18},  {7, 0, 0, 18}, {8, 0, 18, 18},
        {9, 0, 0, 0},
    };
    for (const Case &c : cases) {
        RtData out{};
        EXPECT_EQ(RiShaderArgBlockGet(b, c.kind, c.index, &out), c.get) << c.kind << "/" << c.index;
        RtData v = makeInt32(3);
        EXPECT_EQ(RiShaderArgBlockSet(b, c.kind, c.index, &v), c.set) << c.kind << "/" << c.index;
    }
    RtData out{};
    ASSERT_EQ(RiShaderArgBlockGet(b, 0, 7, &out), 0u);
    // The loop wrote an integer 3 to flag word 7. It comes back as a bitfield, so the stored type
    // is the block's and not the one passed in.
    EXPECT_EQ(out.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(out.u.n32, 3u);
    ASSERT_EQ(RiShaderArgBlockGet(b, 6, 2, &out), 0u);
    // Kind 6 gives the address of the parameter slot itself, not a copy of its value.
    EXPECT_EQ(out.u.ptr, &b->parameters[2]);
    // A text set into a value is the block's own copy.
    char text[] = "mine";
    RtData t = makeString(text);
    ASSERT_EQ(RiShaderArgBlockSet(b, 2, 1, &t), 0u);
    ASSERT_EQ(RiShaderArgBlockGet(b, 2, 1, &out), 0u);
    EXPECT_STREQ(out.u.str, "mine");
    EXPECT_NE(out.u.str, text);
    EXPECT_EQ(RiShaderArgBlockGetDefaultMode(b), 0);
    EXPECT_EQ(RiShaderArgBlockGetDefaultMode(nullptr), 0);
    RiShaderDestroy(a);
}

TEST_F(ShaderInstances, LightShadersWrapTheirBlockInAGenericLight) {
    RtNat32 lightData[3] = {2, RI_LIGHT_TYPE_POINT, 0};
    RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, "point", {arg("intensity", makeDouble(1))});
    ASSERT_NE(p, nullptr);
    // The model and type have to be in the prototype before RiShaderCreate, which takes them over
    // into the new light.
    std::memcpy(p->lightData, lightData, sizeof lightData);
    RtShader *l = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(l, nullptr);
    // The generic light wraps the block: it has the prototype's model and
    // type and holds the real block.
    auto *light = static_cast<RtLight *>(RiShaderGetData(l));
    ASSERT_NE(static_cast<void *>(light), static_cast<void *>(blockOf(l)));
    EXPECT_EQ(light->model, 2);
    EXPECT_EQ(light->type, RI_LIGHT_TYPE_POINT);
    EXPECT_EQ(light->argBlock, blockOf(l));
    // The start value 9 shows that the flag word is really read. It comes from the wrapped block,
    // which the flag and argument calls find behind the light.
    RtBitfield f = 9;
    EXPECT_EQ(RiShaderGetFlags(l, 0, &f), 0u);
    EXPECT_EQ(f, 0u);
    RtData v{};
    ASSERT_EQ(RiShaderGetArg(l, "intensity", &v), 0u);
    EXPECT_EQ(v.u.d, 1.0);
    // Operation 7 leaves a light's block alone.
    EXPECT_EQ(RiShaderExecuteEntry(l, 7, nullptr), 0x20000102u);
    // Destroying the shader destroys the light (the leak checker watches).
    EXPECT_EQ(RiShaderDestroy(l), 0u);
}

// Interpreted shaders keep their code but never run it: the free entry
// cannot run, so a replacement leaves the instance as it was.
TEST_F(ShaderInstances, ReplaceRefusedWhenTheFreeEntryFails) {
    ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "interpreted", {arg("k", makeDouble(0.5))}), 0u);
    static char program[] = "program image";
    RtData code = makePointer(program);
    RtShaderPrototype *p = RiShaderPrototypeGetCurrent();
    // Language-1 code for entry 6, the free entry, is set before the commit. Creation does not run
    // that entry, so it still succeeds.
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 6, 1, &code), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "interpreted");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(blockOf(s)->interpreted, 1u);
    EXPECT_EQ(blockOf(s)->privateCount, 3u);
    RtShaderArgBlock *before = blockOf(s);
    // The replacement runs the old free entry before it changes anything. Its failure status is
    // passed on, and the checks below find the same prototype and the same block.
    EXPECT_EQ(RiShaderReplace(s, "plain"), RI_NOT_STARTED);
    EXPECT_EQ(s->prototype, p);
    EXPECT_EQ(blockOf(s), before);
    RiShaderDestroy(s);
}

TEST_F(ShaderInstances, RandomLifecyclesBalance) {
    // The seed is printed with a failed assertion so that the same sequence can be run again.
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    // The list holds one element per reference, not per shader: a shader with three references
    // appears three times. Every case below has to keep this rule, or the final loop would release
    // too much or too little.
    std::vector<RtShader *> live;
    const char *names[] = {"plain", "checker"};
    for (int step = 0; step < 2000; step++) {
        // Four of the seven values can add an element and one removes one, so the list grows by
        // about 3/7 a step and well over a hundred references remain for the final loop.
        const int op = (int)(rng() % 7);
        RtShader *pick = live.empty() ? nullptr : live[rng() % live.size()];
        switch (op) {
        case 0:
        case 1:
            if (RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, names[rng() % 2])) live.push_back(s);
            break;
        case 2:
            if (pick)
                if (RtShader *c = RiShaderCopy(pick)) live.push_back(c);
            break;
        case 3:
            // The shader may be in the list several times. Replacement keeps the pointer and the
            // reference count, so those other elements stay valid.
            if (pick) { ASSERT_EQ(RiShaderReplace(pick, names[rng() % 2]), 0u) << "seed " << seed; }
            break;
        case 4:
            if (pick) {
                char text[16];
                std::snprintf(text, sizeof text, "t%u", (unsigned)(rng() % 5));
                // About one text in four is null. Both prototypes have a "name" argument, so the
                // call finds it whichever one the shader now uses, and the block keeps its own
                // copy because the buffer ends with this case.
                RtData v = makeString(rng() % 4 ? text : nullptr);
                RiShaderSetArg(pick, "name", &v);
            }
            break;
        case 5:
            if (pick) {
                RiShaderIncrementReferenceCount(pick);
                // The extra reference is matched by a second element with the same pointer.
                live.push_back(pick);
            }
            break;
        case 6:
            if (pick) {
                // One occurrence is removed for the one reference given up. Erasing all equal
                // pointers would lose the remaining references and leak the shader.
                auto it = std::find(live.begin(), live.end(), pick);
                live.erase(it);
                ASSERT_EQ(RiShaderDestroy(pick), 0u) << "seed " << seed;
            }
            break;
        }
    }
    // One release per remaining element brings each count to zero.
    for (RtShader *s : live) EXPECT_EQ(RiShaderDestroy(s), 0u);
}

} // namespace
