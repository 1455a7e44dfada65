// Shader entries: the execute call, prerender / postrender / inverse,
// automatic set-up, entry code per language and the active entries.
#include "shaddb/shaddb_fixture.h"

#include <cstring>

#include "quarn/riscrbuf.h"
#include "rishaddb/shaddbint.h"

namespace {

// Entries are plain function pointers and cannot reach the fixture, so they report through this
// one global record. SetUp clears it before it creates the shaders, which is why a test starts
// with init already at 1. Tests compare the counters and lastBlock to see which entry ran and on
// what block, and they set raiseAbort to make the update entry raise an abort.
struct Calls {
    int update = 0, init = 0, free = 0, pre = 0, post = 0, inverse = 0, setup = 0, shade = 0, filtered = 0;
    void *lastBlock = nullptr;
    RtNat32 raiseAbort = 0;
} g_calls;

// Gives the address of the live execute status word, obtained through RiControlGet, so writing
// through the result changes what the library sees. The base fixture has to be set up before this
// is called.
RtNat32 *abortWord() {
    RtData w{};
    RiControlGet(RI_CONTROL_EXECUTE_STATUS, &w);
    return static_cast<RtNat32 *>(w.u.ptr);
}

// The abort bits are OR-ed into the status word while the entry itself returns 0. A caller can
// therefore notice the abort only by reading the word again after the call.
RtStatus onUpdate(void *b) {
    g_calls.update++;
    g_calls.lastBlock = b;
    if (g_calls.raiseAbort) *abortWord() |= g_calls.raiseAbort;
    return 0;
}
// The comma operator does the counting first and leaves 0 as the returned status.
RtStatus onInit(void *b) { return g_calls.init++, g_calls.lastBlock = b, 0; }
RtStatus onFree(void *) { return g_calls.free++, 0; }
RtStatus onPre(void *b) { return g_calls.pre++, g_calls.lastBlock = b, 0; }
RtStatus onPost(void *) { return g_calls.post++, 0; }
RtStatus onInverse(void *) { return g_calls.inverse++, 0; }
// Returns 1 when no set-up record is current, so a status of 0 from RiShaderAutoSetup also proves
// that a record was in place during the call.
RtStatus onSetup(void *) {
    g_calls.setup++;
    // The record current while the entry runs.
    return RiShaderAutoSetupGet() ? 0 : 1;
}
RtStatus onShade(void *, void *, void *) { return g_calls.shade++, 0; }
RtStatus onFiltered(void *, void *, void *) { return g_calls.filtered++, 0; }

class ShaderEntries : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        g_calls = Calls{};
        *abortWord() = 0;
        // The visible arguments are "a" at index 0 and "b" at index 1. "c" is predefined and takes
        // no visible index, which the index tests below depend on.
        ASSERT_EQ(createShader(RI_SHADER_CLASS_COLOUR, "full",
                               {arg("a", makeDouble(1)), arg("b", makeInt32(2)),
                                arg("c", makeInt32(3), 0, RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_PREDEFINED)}),
                  0u);
        const std::pair<RtNat32, RtFunc> entries[] = {
            {4, (RtFunc)onUpdate},  {5, (RtFunc)onInit},     {6, (RtFunc)onFree},   {11, (RtFunc)onPre},
            {13, (RtFunc)onPost},   {14, (RtFunc)onInverse}, {15, (RtFunc)onSetup}, {2, (RtFunc)onShade},
            {3, (RtFunc)onFiltered},
        };
        // RiShaderSetEntry takes no prototype and works on the one being defined, so the entries
        // go in after createShader and before the commit.
        for (auto &e : entries) {
            RtData f = makeFunc(e.second);
            ASSERT_EQ(RiShaderSetEntry(e.first, &f), 0u);
        }
        ASSERT_EQ(RiShaderPrototypeCommit(0), 0u);
        // "bare" has no entries at all, which lets the tests tell a missing entry from one that
        // fails.
        ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "bare", {arg("a", makeDouble(1))}), nullptr);
        full = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "full");
        bare = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "bare");
        ASSERT_TRUE(full && bare);
        // Creating "full" ran its init entry once, and "bare" has none to run.
        EXPECT_EQ(g_calls.init, 1);
        // Diagnostics from the set-up are dropped so that numbers() lists just those a test
        // causes.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        *abortWord() = 0;
        RiShaderDestroy(full);
        RiShaderDestroy(bare);
        ShaddbTest::TearDown();
    }
    RtShader *full = nullptr;
    RtShader *bare = nullptr;
};

TEST_F(ShaderEntries, ExecuteOperations) {
    // Operations 1 to 3 all succeed, yet together they make one shade call and one filtered call,
    // so one of the three runs neither entry.
    EXPECT_EQ(RiShaderExecuteEntry(full, 1, nullptr), 0u);
    EXPECT_EQ(RiShaderExecuteEntry(full, 2, nullptr), 0u);
    EXPECT_EQ(RiShaderExecuteEntry(full, 3, nullptr), 0u);
    EXPECT_EQ(g_calls.shade, 1);
    EXPECT_EQ(g_calls.filtered, 1);
    EXPECT_EQ(RiShaderExecuteEntry(full, 4, nullptr), 0u);
    EXPECT_EQ(g_calls.update, 1);
    EXPECT_EQ(g_calls.lastBlock, RiShaderGetData(full));
    // A missing update entry is an error, while missing init and free entries count as success.
    EXPECT_EQ(RiShaderExecuteEntry(bare, 4, nullptr), 18u);
    EXPECT_EQ(RiShaderExecuteEntry(bare, 5, nullptr), 0u);
    EXPECT_EQ(RiShaderExecuteEntry(bare, 6, nullptr), 0u);
    EXPECT_EQ(RiShaderExecuteEntry(full, 5, nullptr), 0u);
    EXPECT_EQ(g_calls.init, 2);
    // Entries 11 and 13 are set on this shader, but these numbers are refused as operations.
    // Prerender and postrender are reached through their own functions instead.
    EXPECT_EQ(RiShaderExecuteEntry(full, 11, nullptr), 18u);
    EXPECT_EQ(RiShaderExecuteEntry(full, 13, nullptr), 18u);
    EXPECT_EQ(RiShaderExecuteEntry(nullptr, 1, nullptr), 18u);
}

TEST_F(ShaderEntries, ExecuteByVisibleIndexAndFlagWord) {
    // For operations 9 and 10 the first item is the visible index and the second is the value: 9
    // fills it in, 10 stores it. Index 1 is "b", so the first read gives its default, 2.
    RtData d[3] = {makeNat32(1), {}, {}};
    ASSERT_EQ(RiShaderExecuteEntry(full, 9, d), 0u);
    EXPECT_EQ(d[1].u.i32, 2);
    d[1] = makeInt32(40);
    ASSERT_EQ(RiShaderExecuteEntry(full, 10, d), 0u);
    RtData v{};
    ASSERT_EQ(RiShaderGetArg(full, "b", &v), 0u);
    EXPECT_EQ(v.u.i32, 40);
    // Only visible arguments and flag words that exist: "c" is predefined,
    // so index 2 is beyond the visible ones.
    for (RtNat32 op : {9u, 10u}) {
        RtData e[2] = {makeNat32(2), makeInt32(1)};
        EXPECT_EQ(RiShaderExecuteEntry(full, op, e), 18u) << op;
        // The largest index checks that the range test holds for unsigned values and does not wrap
        // round.
        e[0] = makeNat32(0xFFFFFFFFu);
        EXPECT_EQ(RiShaderExecuteEntry(full, op, e), 18u) << op;
        EXPECT_EQ(RiShaderExecuteEntry(full, op, nullptr), 18u) << op;
    }
    // Operation 12 takes a direction, a flag word number and a value. A leading 1 stores 0x5A in
    // word 4, and a leading 0 reads it back into the third item as an enum. Word numbers run from
    // 0 to 7, so 8 is refused.
    RtData f[3] = {makeNat32(1), makeNat32(4), makeNat32(0x5A)};
    ASSERT_EQ(RiShaderExecuteEntry(full, 12, f), 0u);
    RtData g[3] = {makeNat32(0), makeNat32(4), {}};
    ASSERT_EQ(RiShaderExecuteEntry(full, 12, g), 0u);
    EXPECT_EQ(g[2].type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(g[2].u.n32, 0x5Au);
    g[1] = makeNat32(8);
    EXPECT_EQ(RiShaderExecuteEntry(full, 12, g), 18u);
}

TEST_F(ShaderEntries, AbortStatusIsAnsweredAndKept) {
    *abortWord() = 64;
    // With the abort word already set, its value is returned and the update entry is not called.
    EXPECT_EQ(RiShaderExecuteEntry(full, 4, nullptr), 64u);
    EXPECT_EQ(g_calls.update, 0);
    *abortWord() = 0;
    // An abort raised by the entry is reported, and stays in the word for
    // every other watcher.
    g_calls.raiseAbort = 0x40;
    // The entry returned 0, so the 0x40 comes from the status word as read after the call.
    EXPECT_EQ(RiShaderExecuteEntry(full, 4, nullptr), 0x40u);
    EXPECT_EQ(g_calls.update, 1);
    EXPECT_EQ(*abortWord(), 0x40u);
}

TEST_F(ShaderEntries, RebuildAndFreeTheBlock) {
    // The value 99 differs from both the default 2 and a zeroed value, so the later null type
    // shows that neither the old value nor the default survived the rebuild.
    RtData v = makeInt32(99);
    ASSERT_EQ(RiShaderSetArg(full, "b", &v), 0u);
    ASSERT_EQ(RiShaderExecuteEntry(full, 7, nullptr), 0u);
    // The rebuilt block holds zeroed values: defaults are not applied.
    RtData out{};
    RtData idx[2] = {makeNat32(1), {}};
    ASSERT_EQ(RiShaderExecuteEntry(full, 9, idx), 0u);
    EXPECT_EQ(idx[1].type, (RtType)RI_TYPE_NULL);
    // Operation 8 leaves the shader without a block, and reading an argument then fails instead of
    // building a new one. TearDown still destroys this shader, so RiShaderDestroy has to accept a
    // missing block.
    ASSERT_EQ(RiShaderExecuteEntry(full, 8, nullptr), 0u);
    EXPECT_EQ(RiShaderGetData(full), nullptr);
    EXPECT_EQ(RiShaderExecuteEntry(full, 9, idx), 18u);
    (void)out;
}

TEST_F(ShaderEntries, SingleEntries) {
    EXPECT_EQ(RiShaderPrerender(full), 0u);
    EXPECT_EQ(RiShaderPostrender(full), 0u);
    EXPECT_EQ(RiShaderInverse(full), 0u);
    EXPECT_EQ(g_calls.pre + g_calls.post + g_calls.inverse, 3);
    int other = 0;
    // The alias form runs the shader's entry on a block supplied by the caller, here the address
    // of a local variable, in place of the shader's own.
    EXPECT_EQ(RiShaderAliasPrerender(full, &other), 0u);
    EXPECT_EQ(g_calls.lastBlock, &other);
    // A shader without the entry succeeds and does nothing, while a null shader is an error.
    EXPECT_EQ(RiShaderPrerender(bare), 0u);
    EXPECT_EQ(RiShaderPrerender(nullptr), 18u);
    EXPECT_EQ(RiShaderPostrender(nullptr), 18u);
    EXPECT_EQ(RiShaderInverse(nullptr), 18u);
    EXPECT_EQ(RiShaderAliasPostrender(full, nullptr), 18u);
    // The numbers follow the order of the failing calls above. Postrender gives 978 both for a
    // null shader and for a null alias block.
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{662, 978, 989, 978}));
}

TEST_F(ShaderEntries, AutoSetupRunsWithARecordCurrent) {
    EXPECT_EQ(RiShaderAutoSetupGet(), nullptr);
    // With no record passed and none current, one is put in place for the length of the call.
    // Without it onSetup would return 1.
    EXPECT_EQ(RiShaderAutoSetup(full, nullptr), 0u);
    EXPECT_EQ(g_calls.setup, 1);
    EXPECT_EQ(RiShaderAutoSetupGet(), nullptr); // restored
    RtShaderAutoSetup *r = RiShaderAutoSetupCreate();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(RiShaderAutoSetupSet(r), 0u);
    // A record that the caller made current is current again after the call.
    EXPECT_EQ(RiShaderAutoSetup(full, nullptr), 0u);
    EXPECT_EQ(RiShaderAutoSetupGet(), r);
    EXPECT_EQ(RiShaderAutoSetup(bare, nullptr), 0u);
    EXPECT_EQ(g_calls.setup, 2);
    *abortWord() = 0x40;
    EXPECT_EQ(RiShaderAutoSetup(full, r), 0x40u);
    // The abort word is still 0x40 here, yet the answer is 18, so the null shader is checked
    // before the abort status.
    EXPECT_EQ(RiShaderAutoSetup(nullptr, r), 18u);
    EXPECT_TRUE(sawDiagnostic(1160));
    // Destroying the record that is current also clears the current pointer, so no dangling record
    // is left behind.
    EXPECT_EQ(RiShaderAutoSetupDestroy(r), 0u);
    EXPECT_EQ(RiShaderAutoSetupGet(), nullptr);
    EXPECT_EQ(RiShaderAutoSetupDestroy(nullptr), 0u);
}

TEST_F(ShaderEntries, AutoSetupRecordItems) {
    RtShaderAutoSetup *r = RiShaderAutoSetupCreate();
    ASSERT_NE(r, nullptr);
    RtData out{};
    ASSERT_EQ(RiShaderAutoSetupGetArg(r, 3, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_DOUBLE);
    EXPECT_EQ(out.u.d, 1.0);
    ASSERT_EQ(RiShaderAutoSetupGetArg(r, 2, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(out.u.n32, 1u);
    RtData v = makeDouble(0.5);
    ASSERT_EQ(RiShaderAutoSetupSetArg(r, 3, &v), 0u);
    ASSERT_EQ(RiShaderAutoSetupGetArg(r, 3, &out), 0u);
    EXPECT_EQ(out.u.d, 0.5);
    v = makeNat32(1, RI_TYPE_BOOLEAN);
    ASSERT_EQ(RiShaderAutoSetupSetArg(r, 4, &v), 0u);
    ASSERT_EQ(RiShaderAutoSetupGetArg(r, 4, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(out.u.n32, 1u);
    v = makePointer(full, RI_TYPE_SHADER);
    // Item 5 refuses this shader pointer but accepts null with the same type.
    EXPECT_EQ(RiShaderAutoSetupSetArg(r, 5, &v), 0x40000012u);
    v.u.ptr = nullptr;
    EXPECT_EQ(RiShaderAutoSetupSetArg(r, 5, &v), 0u);
    // The null value was just accepted for item 5, so item 6 fails because of its number. With
    // item 0 refused as well, the items run from 1 to 5.
    EXPECT_EQ(RiShaderAutoSetupSetArg(r, 6, &v), 2u);
    EXPECT_EQ(RiShaderAutoSetupSetArg(nullptr, 1, &v), 2u);
    EXPECT_EQ(RiShaderAutoSetupGetArg(r, 0, &out), 2u);
    EXPECT_EQ(RiShaderAutoSetupSetBuffer(nullptr), 0x40000012u);
    EXPECT_EQ(RiShaderAutoSetupResetBuffer(nullptr), 0x20000012u);
    // Resetting ends the screen buffer target, which needs that module running.
    ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    EXPECT_EQ(RiShaderAutoSetupResetBuffer(r), 0u);
    EXPECT_EQ(RiShaderAutoSetupPostProcess(nullptr), 0u);
    EXPECT_EQ(RiShaderAutoSetupPostProcess(full), 2u);
    RiShaderAutoSetupDestroy(r);
}

TEST_F(ShaderEntries, EntryCodePerLanguage) {
    RtShaderPrototype *p = full->prototype;
    RtData out{};
    // No language-2 code: no text, status 0.
    const char *text = "x";
    EXPECT_EQ(RiShaderGetProgramText(full, 100, &text), 0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(RiShaderGetProgramText(full, 7, &text), 18u);

    static char fragment[] = "fragment program";
    RtData code = makePointer(fragment);
    // The code is kept as the pointer it was given, as the comparison with fragment shows. The
    // text therefore has to outlive the prototype, hence the static array.
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 3, 2, &code), 0u);
    ASSERT_EQ(RiShaderGetProgramText(full, 2, &text), 0u);
    EXPECT_EQ(text, fragment);
    ASSERT_EQ(RiShaderPrototypeGetEntryCode(p, 3, 2, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(out.u.ptr, fragment);
    // Code is held per language: setting entry 3 for language 2 leaves language 3 null.
    ASSERT_EQ(RiShaderPrototypeGetEntryCode(p, 3, 3, &out), 0u);
    EXPECT_EQ(out.u.ptr, nullptr);

    // Entry 17 of a GPU language: the prototype frees the text array.
    auto **texts = static_cast<char **>(RiAllocate(3 * sizeof(char *)));
    // The array and its strings come from RiAllocate because the prototype will free them with the
    // library's own allocator. Static or stack text would break that. A null pointer ends the
    // list.
    texts[0] = static_cast<char *>(RiAllocate(4));
    std::strcpy(texts[0], "one");
    texts[1] = static_cast<char *>(RiAllocate(4));
    std::strcpy(texts[1], "two");
    texts[2] = nullptr;
    static RtShaderProgramData data;
    data = RtShaderProgramData{fragment, texts};
    code = makePointer(&data);
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 17, 3, &code), 0u);
    // Selector 101 finds the text stored in the entry 17 record for language 3, while 2 and 100
    // earlier asked for language 2.
    ASSERT_EQ(RiShaderGetProgramText(full, 101, &text), 0u);
    EXPECT_EQ(text, fragment);
    char **got = nullptr;
    ASSERT_EQ(RiShaderGetProgramData(full, 3, &got), 0u);
    EXPECT_EQ(got, texts);

    // Language 0 is the native entries.
    ASSERT_EQ(RiShaderPrototypeGetEntryCode(p, 4, 0, &out), 0u);
    EXPECT_EQ(out.u.func, (RtFunc)onUpdate);

    capturedDiagnostics().clear();
    // Entry 17 was accepted above, but its neighbours 16 and 18 are refused. The six failing calls
    // leave five diagnostics, so one refusal is silent.
    EXPECT_EQ(RiShaderPrototypeSetEntryCode(p, 16, 2, &code), 18u);
    EXPECT_EQ(RiShaderPrototypeSetEntryCode(p, 18, 2, &code), 18u);
    EXPECT_EQ(RiShaderPrototypeSetEntryCode(p, 3, 2, nullptr), 18u);
    EXPECT_EQ(RiShaderPrototypeGetEntryCode(p, 3, 2, nullptr), 18u);
    // A zero-filled record is not accepted as a prototype, either for setting or for getting.
    RtShaderPrototype bad{};
    EXPECT_EQ(RiShaderPrototypeSetEntryCode(&bad, 3, 2, &code), 18u);
    EXPECT_EQ(RiShaderPrototypeGetEntryCode(&bad, 3, 2, &out), 18u);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1328, 1327, 1330, 1326, 1329}));
}

TEST_F(ShaderEntries, BytecodeInstallsTrampolinesThatNeverRunCode) {
    RtShaderPrototype *p = full->prototype;
    static char program[] = "bytecode image";
    RtData code = makePointer(program);
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 3, 1, &code), 0u);
    // The pointer leads to the live table, in which slot 0 is entry 2 and slot 1 is entry 3. Later
    // changes to the entry code show through it without fetching it again.
    RtFunc *active = RiShaderGetActiveEntries(full);
    EXPECT_EQ(active[0], (RtFunc)onShade);
    EXPECT_NE(active[1], (RtFunc)onFiltered);
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 2, 1, &code), 0u);
    EXPECT_NE(active[0], (RtFunc)onShade);
    // Both entries now lead to the same trampoline, so its address does not tell which entry it
    // serves.
    EXPECT_EQ(active[0], active[1]);
    // Kept, never run: no bytecode machine is part of the system.
    EXPECT_EQ(reinterpret_cast<RtStatus (*)(void *, void *, void *)>(active[0])(p, nullptr, nullptr),
              RI_NOT_STARTED);
    // Status 0 does not mean that shading took place here: the counters below stay at 0.
    EXPECT_EQ(RiShaderCallActiveEntry(full, nullptr, 3), 0u);
    EXPECT_EQ(g_calls.shade + g_calls.filtered, 0);
    // Language-1 code for an entry stands in for the native one.
    ASSERT_EQ(RiShaderPrototypeSetEntryCode(p, 11, 1, &code), 0u);
    EXPECT_EQ(RiShaderPrerender(full), RI_NOT_STARTED);
    EXPECT_EQ(g_calls.pre, 0);
}

} // namespace
