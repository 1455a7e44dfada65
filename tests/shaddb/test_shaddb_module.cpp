// The shader database module: its queries, controls, callbacks, the change
// counter and start / terminate.
#include "shaddb/shaddb_fixture.h"

#include "quarn/risysthread.h"

namespace {

using ShaddbModule = ShaddbTest;

// One record takes the answers in turn, so each query has to overwrite what the one before it
// left. The answers that carry a function are tested with ASSERT, because the next statement calls
// through the pointer.
TEST_F(ShaddbModule, QueriesAnswerTheModuleDescription) {
    RtData a{};
    RiEntryShaderDatabase(4, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_NAT32);
    EXPECT_EQ(a.u.n32, 155u);
    RiEntryShaderDatabase(6, &a);
    EXPECT_STREQ(a.u.str, "rishaddb");
    RiEntryShaderDatabase(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryShaderDatabase(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryShaderDatabase(15, &a);
    EXPECT_EQ(a.u.n32, 0x4017D840u);
    RiEntryShaderDatabase(16, &a);
    EXPECT_EQ(a.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(a.u.n32, 0u);
    // The record still holds the boolean answer of query 16 when this loop starts, so a null type
    // for 7 shows that the query wrote its answer and did not leave the old one standing.
    for (RtNat32 q : {7u, 17u, 18u, 19u, 99u}) {
        RiEntryShaderDatabase(q, &a);
        EXPECT_EQ(a.type, (RtType)RI_TYPE_NULL) << q;
    }
    RiEntryShaderDatabase(8, &a);
    ASSERT_EQ(a.type, (RtType)RI_TYPE_FUNC);
    EXPECT_EQ(reinterpret_cast<RtProcExecute>(a.u.func)(1), 18u);
    RiEntryShaderDatabase(20, &a);
    ASSERT_EQ(a.type, (RtType)RI_TYPE_FUNC);
    char text[8] = "x";
    EXPECT_EQ(reinterpret_cast<RtProcProcessText>(a.u.func)(text), nullptr);
}

TEST_F(ShaddbModule, ControlsKeepTheirValuesAndRefuseWhatIsNotAllowed) {
    RtData v{};
    ASSERT_EQ(RiControlGet(0x9B0001u, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(v.u.n32, 15u);
    // The assignment in the argument yields v itself, so its address can be passed. 63 sets the
    // six low bits and is taken; 64 is the next bit up and is refused, and the read that follows
    // must still give 63.
    EXPECT_EQ(RiControlSet(0x9B0001u, &(v = makeNat32(63, RI_TYPE_BITFIELD))), 0u);
    EXPECT_EQ(RiControlSet(0x9B0001u, &(v = makeNat32(64, RI_TYPE_BITFIELD))), 0x20000002u);
    ASSERT_EQ(RiControlGet(0x9B0001u, &v), 0u);
    EXPECT_EQ(v.u.n32, 63u);

    // The refused set leaves 5 in v, so reading 2 afterwards shows both that the get filled the
    // record and that the control kept its value.
    EXPECT_EQ(RiControlSet(0x9B0003u, &(v = makeNat32(5, RI_TYPE_BITFIELD))), 0x20000102u);
    ASSERT_EQ(RiControlGet(0x9B0003u, &v), 0u);
    EXPECT_EQ(v.u.n32, 2u);

    ASSERT_EQ(RiControlGet(0x9B0002u, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(v.u.n32, 0x07040300u);

    EXPECT_EQ(RiControlSet(0x9B0005u, &(v = makeNat32(1, RI_TYPE_BOOLEAN))), 0u);
    ASSERT_EQ(RiControlGet(0x9B0005u, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_BOOLEAN);
    EXPECT_EQ(v.u.n32, 1u);

    EXPECT_EQ(RiControlGet(0x9B0004u, &v), 0x20000012u);
    EXPECT_EQ(RiControlSet(0x9B0004u, &v), 0x20000012u);
}

TEST_F(ShaddbModule, CallbacksAnswerTheirFunctionsAndRefuseTheRest) {
    auto blockWord = reinterpret_cast<void *(*)(RtShader *)>(RiCallBackGet(0x9B0001u));
    ASSERT_NE(blockWord, nullptr);
    // The null test the block-word callback must make.
    EXPECT_EQ(blockWord(nullptr), nullptr);
    EXPECT_EQ(RiCallBackGet(0x9B0002u), (RtFunc)RiShaderPrototypeGetCurrent);
    EXPECT_EQ(RiCallBackGet(0x9B0003u), (RtFunc)RiShaderPrototypeExists);
    EXPECT_EQ(RiCallBackGet(0x9B0004u), nullptr);
    // The status alone would not show that the refused set left the table as it was, so the
    // callback is fetched again.
    EXPECT_NE(RiCallBackSet(0x9B0002u, (RtFunc)RiShaderPrototypeExists), 0u);
    EXPECT_EQ(RiCallBackGet(0x9B0002u), (RtFunc)RiShaderPrototypeGetCurrent);

    ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "plain", {arg("colour", makeColour(1, 0, 0))}), nullptr);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(blockWord(s), RiShaderGetData(s));
    // The comparison before this would also hold if both sides were null, hence the separate test.
    EXPECT_NE(blockWord(s), nullptr);
    RiShaderDestroy(s);
}

TEST_F(ShaddbModule, ChangeCounterCountsAndInvalidates) {
    // The expectations are relative to this first reading, so earlier changes to the counter don't
    // matter. With n = 10 the first increment returns 10 and stores 11, the second returns 11 and
    // leaves 12, and invalidating adds 0xFFFFF, which gives 1048587.
    RtNat32 n = RiShaderChangeCountGet();
    RtNat32 after = 0;
    EXPECT_EQ(RiShaderChangeCountIncrement(&after), n);
    EXPECT_EQ(after, n + 1);
    EXPECT_EQ(RiShaderChangeCountIncrement(nullptr), n + 1);
    RiShaderChangeCountInvalidate();
    EXPECT_EQ(RiShaderChangeCountGet(), n + 2 + 0xFFFFFu);
}

TEST_F(ShaddbModule, UpdateRunTwiceRegistersNothingTwice) {
    EXPECT_EQ(RiSystemUpdate(), 0u);
    EXPECT_EQ(RiSystemUpdate(), 0u);
    EXPECT_TRUE(capturedDiagnostics().empty());
}

// A context made for another thread copies the record (freed again with the
// context) and leaves the registered record as it was.
TEST_F(ShaddbModule, ContextCopiesAreMadeAndFreed) {
    ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "plain", {arg("colour", makeColour(1, 0, 0))}), nullptr);
    void *registered = RiContext(RI_MODULE_SHADDB);
    ASSERT_NE(registered, nullptr);
    // Read after the definition, so that only the copy and its destruction lie between this value
    // and the comparison at the end.
    const RtNat32 n = RiShaderChangeCountGet();
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContext(RI_MODULE_SHADDB), registered);
    EXPECT_EQ(RiShaderChangeCountGet(), n);
    EXPECT_EQ(RiShaderPrototypeExists(RI_SHADER_CLASS_COLOUR, "plain"), 1);
}

} // namespace
