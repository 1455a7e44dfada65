// Pattern objects: creation, copy, destruction, the change of kind, typed
// arguments, resets and the publication of the operations.
#include <cstring>

#include "quarn/ripattern.h"
#include "quarn/rimemman.h"
#include "rishader/shadint.h"
#include "shader/pattern_helpers.h"
#include "shader/shader_fixture.h"

namespace {

using namespace pattern_test;

// Drives pattern objects through their public calls, starting in each test from the fixture's
// fresh pattern. Arguments are set and read by number, with argument 1 holding the kind; a reset
// turns them into the values that the samplers use, and the samplers take the shading point from
// the globals. A change of kind swaps both the data and the operations held in the record. The
// read-back helpers report a wrong status or type as a test failure but still return what they
// got.
double floatArg(RtPattern *p, RtInt32 id) {
    RtData d{};
    EXPECT_EQ(RiPatternGetArg(p, id, &d), 0u) << id;
    EXPECT_EQ(d.type, (RtType)RI_TYPE_FLOAT) << id;
    return d.u.d;
}

// Reads the kind through the public call, so it can be checked against the field in the record. If
// the call leaves d untouched the result is 0, which is not an accepted kind.
RtInt32 kindOf(RtPattern *p) {
    RtData d{};
    EXPECT_EQ(RiPatternGetArg(p, 1, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_ENUM);
    return d.u.i32;
}

// A kind whose data refuses to go.
RtStatus refuseDestroy(void *) { return RI_PATTERN_REFUSED; }

class PatternDispatchTest : public ShaderTest {
protected:
    // The base set-up runs first because the globals written below come from it.
    void SetUp() override {
        ShaderTest::SetUp();
        p = RiPatternCreate();
        ASSERT_NE(p, nullptr);
        globals()->P[0] = 0;
        // With the default spacing of 0.01 this lies between two ring boundaries, not on one.
        globals()->P[1] = 0.0145;
        globals()->P[2] = 0;
    }
    // The pattern goes before the base fixture is torn down. A test must therefore leave p
    // destroyable and must not destroy it itself; p is null here if creation failed.
    void TearDown() override {
        if (p) {
            EXPECT_EQ(RiPatternDestroy(p), 0u);
        }
        ShaderTest::TearDown();
    }
    RtPattern *p = nullptr;
};

TEST_F(PatternDispatchTest, NewPatternIsWoodWithItsDefaults) {
    EXPECT_EQ(kindOf(p), RI_PATTERN_WOOD);
    EXPECT_EQ(p->kind, RI_PATTERN_WOOD);
    EXPECT_NE(p->data, nullptr);
    EXPECT_DOUBLE_EQ(floatArg(p, 2), 0.01);
    EXPECT_DOUBLE_EQ(floatArg(p, 7), 0.5);
    EXPECT_EQ(RiPatternReset(p), 0u);
}

TEST_F(PatternDispatchTest, ChangeOfKindChecksTypeAndRange) {
    // 0.02 differs from the default 0.01, so data rebuilt by mistake would show.
    RtData keep = floatValue(0.02);
    ASSERT_EQ(RiPatternSetArg(p, 2, &keep), 0u);
    // 0 and 6 lie outside the accepted kinds. 3 is refused purely for its type, because the kind
    // must come as an enum.
    struct Case {
        RtType type;
        RtInt32 kind;
        RtStatus status;
    } cases[] = {
        {RI_TYPE_ENUM, 0, 2}, {RI_TYPE_ENUM, 6, 2}, {RI_TYPE_INT32, 3, 2}, {RI_TYPE_NAT32, 3, 2},
        {RI_TYPE_ENUM, 1, 0}, // the current kind: nothing changes
    };
    for (const Case &c : cases) {
        RtData v{};
        v.type = c.type;
        v.u.i32 = c.kind;
        EXPECT_EQ(RiPatternSetArg(p, 1, &v), c.status) << c.type << " " << c.kind;
        EXPECT_EQ(kindOf(p), RI_PATTERN_WOOD);
        EXPECT_DOUBLE_EQ(floatArg(p, 2), 0.02); // arguments set so far are kept
    }
}

TEST_F(PatternDispatchTest, ChangeOfKindReplacesDataWithTheNewDefaults) {
    RtData spacing = floatValue(0.02);
    ASSERT_EQ(RiPatternSetArg(p, 2, &spacing), 0u);
    RtData stone = enumValue(RI_PATTERN_STONE), wood = enumValue(RI_PATTERN_WOOD);
    ASSERT_EQ(RiPatternSetArg(p, 1, &stone), 0u);
    EXPECT_EQ(kindOf(p), RI_PATTERN_STONE);
    // The operations are held by value in the record, so their bytes are compared, not an address.
    EXPECT_EQ(std::memcmp(&p->methods, &RiPatternStoneMethods, sizeof p->methods), 0);
    RtData d{};
    EXPECT_EQ(RiPatternGetArg(p, 2, &d), 2u); // wood's argument is gone
    EXPECT_DOUBLE_EQ(floatArg(p, 19), 1.0);
    ASSERT_EQ(RiPatternSetArg(p, 1, &wood), 0u);
    EXPECT_DOUBLE_EQ(floatArg(p, 2), 0.01); // the defaults, not the value set before
    // Kind 2 shares the record layout but has its own reset and samplers.
    RtData planks = enumValue(RI_PATTERN_PLANKS);
    ASSERT_EQ(RiPatternSetArg(p, 1, &planks), 0u);
    EXPECT_EQ(std::memcmp(&p->methods, &RiPatternPlanksMethods, sizeof p->methods), 0);
    EXPECT_DOUBLE_EQ(floatArg(p, 2), 0.01);
}

TEST_F(PatternDispatchTest, ArgumentsOfAnotherKindAreRefused) {
    RtData v = floatValue(1.0), d{};
    // The value has the type and form that argument 2 accepts, so each refusal comes from the
    // number alone.
    const RtInt32 ids[] = {0, 18, 31, 32, 56, 57, -1};
    for (RtInt32 id : ids) {
        EXPECT_EQ(RiPatternSetArg(p, id, &v), 2u) << id;
        EXPECT_EQ(RiPatternGetArg(p, id, &d), 2u) << id;
    }
    RtData stone = enumValue(RI_PATTERN_STONE);
    ASSERT_EQ(RiPatternSetArg(p, 1, &stone), 0u);
    // Argument 2 was valid while the pattern was wood; the same object must now refuse it.
    for (RtInt32 id : {2, 17, 32}) {
        EXPECT_EQ(RiPatternSetArg(p, id, &v), 2u) << id;
        EXPECT_EQ(RiPatternGetArg(p, id, &d), 2u) << id;
    }
}

TEST_F(PatternDispatchTest, DerivedValuesChangeOnlyAtReset) {
    // Wood without noise terms: the ring value is distance / spacing = 1.45.
    RtData zero = floatValue(0.0);
    ASSERT_EQ(RiPatternSetArg(p, 10, &zero), 0u);
    ASSERT_EQ(RiPatternSetArg(p, 12, &zero), 0u);
    ASSERT_EQ(RiPatternReset(p), 0u);
    RtDouble before[3], after[3];
    ASSERT_EQ(RiPatternSamplePoint(p, before), 0u);
    // The new width can be read back at once, but sampling keeps using what the last reset
    // derived.
    RtData full = floatValue(1.0);
    ASSERT_EQ(RiPatternSetArg(p, 7, &full), 0u);
    EXPECT_DOUBLE_EQ(floatArg(p, 7), 1.0);
    EXPECT_DOUBLE_EQ(floatArg(p, 8), 0.3); // fuzz is adjusted only by the reset
    ASSERT_EQ(RiPatternSamplePoint(p, after), 0u);
    // Exact equality is intended: nothing that the sampler reads may have changed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
    ASSERT_EQ(RiPatternReset(p), 0u);
    // The reset writes back into the arguments: with a ring width of 1.0 the value read as 0.3
    // before is now 0.
    EXPECT_DOUBLE_EQ(floatArg(p, 8), 0.0);
    ASSERT_EQ(RiPatternSamplePoint(p, after), 0u);
    EXPECT_NEAR(after[0], 0.98, 1e-15); // ring width 1: the ring colour
    EXPECT_NEAR(after[1], 0.85, 1e-15);
    EXPECT_NEAR(after[2], 0.53, 1e-15);
}

TEST_F(PatternDispatchTest, CopySamplesLikeItsSourceAndIsIndependent) {
    RtData zero = floatValue(0.0), width = floatValue(0.25);
    ASSERT_EQ(RiPatternSetArg(p, 10, &zero), 0u);
    ASSERT_EQ(RiPatternSetArg(p, 12, &zero), 0u);
    ASSERT_EQ(RiPatternReset(p), 0u);
    // The copy is taken after the reset and sampled without one of its own, so it has to carry the
    // derived values as well as the arguments.
    RtPattern *copy = RiPatternCopy(p);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data, p->data);
    EXPECT_EQ(kindOf(copy), RI_PATTERN_WOOD);
    RtDouble a[3], b[3];
    ASSERT_EQ(RiPatternSamplePoint(p, a), 0u);
    ASSERT_EQ(RiPatternSamplePoint(copy, b), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
    // A write to the copy must not reach the source, which keeps its default of 0.5.
    ASSERT_EQ(RiPatternSetArg(copy, 7, &width), 0u);
    EXPECT_DOUBLE_EQ(floatArg(p, 7), 0.5);
    EXPECT_DOUBLE_EQ(floatArg(copy, 7), 0.25);
    EXPECT_EQ(RiPatternDestroy(copy), 0u);
}

TEST_F(PatternDispatchTest, PatternWithoutDataAnswersTwoUntilItGetsAKind) {
    // Built by hand because RiPatternCreate would supply data. The memory comes from RiAllocate
    // since RiPatternDestroy releases the record at the end.
    auto *bare = static_cast<RtPattern *>(RiAllocate(sizeof(RtPattern)));
    ASSERT_NE(bare, nullptr);
    bare->kind = RI_PATTERN_WOOD;
    bare->data = nullptr;
    bare->methods = RiPatternWoodMethods;
    RtData v = floatValue(0.02), d{};
    // The sevens are a marker: a refused sample must leave the output as it was.
    RtDouble c[3] = {7, 7, 7};
    EXPECT_EQ(RiPatternReset(bare), 2u);
    EXPECT_EQ(RiPatternSetArg(bare, 2, &v), 2u);
    EXPECT_EQ(RiPatternGetArg(bare, 2, &d), 2u);
    EXPECT_EQ(RiPatternSamplePoint(bare, c), 2u);
    EXPECT_EQ(RiPatternSampleArea(bare, c), 2u);
    EXPECT_EQ(c[0], 7.0);
    // The kind is answered from the record itself, so it needs no data.
    EXPECT_EQ(kindOf(bare), RI_PATTERN_WOOD);
    // A copy of it has no data either.
    RtPattern *copy = RiPatternCopy(bare);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->data, nullptr);
    EXPECT_EQ(RiPatternDestroy(copy), 0u);
    // A change of kind gives it data again.
    RtData stone = enumValue(RI_PATTERN_STONE);
    // There is no old data to destroy here, and the change must still succeed.
    EXPECT_EQ(RiPatternSetArg(bare, 1, &stone), 0u);
    EXPECT_NE(bare->data, nullptr);
    EXPECT_DOUBLE_EQ(floatArg(bare, 19), 1.0);
    EXPECT_EQ(RiPatternDestroy(bare), 0u);
}

TEST_F(PatternDispatchTest, RefusedDestroyOfDataKeepsEverything) {
    void *data = p->data;
    // This replaces the operation in the pattern's own copy of the methods; the shared wood table
    // is untouched and serves to restore it below.
    p->methods.destroyData = refuseDestroy;
    RtData stone = enumValue(RI_PATTERN_STONE);
    // The old data must be given up before the record changes. When that is refused, the status is
    // passed on and both kind and data stay.
    EXPECT_EQ(RiPatternSetArg(p, 1, &stone), 2u);
    EXPECT_EQ(p->kind, RI_PATTERN_WOOD);
    EXPECT_EQ(p->data, data);
    // A refused destroy leaves p valid, which is why it can still be read on the next line.
    EXPECT_EQ(RiPatternDestroy(p), 2u); // the record stays too
    EXPECT_DOUBLE_EQ(floatArg(p, 2), 0.01);
    // Without the original operation the destroy in TearDown would be refused as well, and its
    // check would fail.
    p->methods.destroyData = RiPatternWoodMethods.destroyData;
}

TEST_F(PatternDispatchTest, NullArgumentsAreRefused) {
    RtData d{};
    RtDouble c[3];
    EXPECT_EQ(RiPatternDestroy(nullptr), 2u);
    EXPECT_EQ(RiPatternCopy(nullptr), nullptr);
    EXPECT_EQ(RiPatternReset(nullptr), 2u);
    EXPECT_EQ(RiPatternSetArg(nullptr, 2, &d), 2u);
    EXPECT_EQ(RiPatternSetArg(p, 2, nullptr), 2u);
    // Argument 1 is tried separately from argument 2 because it changes the kind instead of going
    // to the data of the current one.
    EXPECT_EQ(RiPatternSetArg(p, 1, nullptr), 2u);
    EXPECT_EQ(RiPatternGetArg(nullptr, 1, &d), 2u);
    EXPECT_EQ(RiPatternGetArg(p, 1, nullptr), 2u);
    EXPECT_EQ(RiPatternSamplePoint(nullptr, c), 2u);
    EXPECT_EQ(RiPatternSampleArea(p, nullptr), 2u);
}

TEST_F(PatternDispatchTest, OperationsArePublishedByCallbackAndName) {
    // The functions have different signatures, so they are cast to one common type, used here just
    // for comparing addresses.
    const struct {
        RtControlId id;
        RtFunc function;
    } table[] = {
        {0x50448u, (RtFunc)RiPatternSampleArea}, {0x50449u, (RtFunc)RiPatternSamplePoint},
        {0x5044Au, (RtFunc)RiPatternGetArg},     {0x5044Bu, (RtFunc)RiPatternSetArg},
        {0x5044Cu, (RtFunc)RiPatternReset},      {0x5044Du, (RtFunc)RiPatternCopy},
        {0x5044Eu, (RtFunc)RiPatternDestroy},    {0x5044Fu, (RtFunc)RiPatternCreate},
    };
    for (const auto &e : table) EXPECT_EQ(RiCallBackGet(e.id), e.function) << std::hex << e.id;

    // The name bindings, when the bytecode machine is there to hold them.
    auto find = (vmstub::Stub(*)(const char *))RiCallBackGet(0x9A0016u);
    // Leaving here counts as a pass; the callback checks above have already run.
    if (!find) return;
    const char *names[] = {"RiPatternCopy",   "RiPatternCreate",     "RiPatternDestroy",     "RiPatternGetArg",
                           "RiPatternReset",  "RiPatternSampleArea", "RiPatternSamplePoint", "RiPatternSetArg"};
    for (const char *name : names) EXPECT_NE(find(name), nullptr) << name;
    // The create stub hands back the new pattern as an untyped result.
    RtData result{};
    // 99 is a marker that shows the stub really writes the type of its result.
    result.type = 99;
    EXPECT_EQ(find("RiPatternCreate")(nullptr, 0, &result), 0u);
    EXPECT_EQ(result.type, 0u);
    // An assertion, not an expectation, because the pointer is passed on to the destroy stub.
    ASSERT_NE(result.u.ptr, nullptr);
    RtData args[1]{};
    args[0].u.ptr = result.u.ptr;
    RtData status{};
    // Two statuses are involved: the stub returns its own, while the one from RiPatternDestroy
    // arrives in the result as a number with type 0.
    EXPECT_EQ(find("RiPatternDestroy")(args, sizeof args / sizeof args[0], &status), 0u);
    EXPECT_EQ(status.type, 0u);
    EXPECT_EQ(status.u.n32, 0u);
}

} // namespace
