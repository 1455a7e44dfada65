// The pattern shader library's module entry (its query answers and the two
// names it binds), the shared builders of argument definitions, private
// values and GPU uniforms, the GPU noise-library item and the checker
// functions (against numpy area sampling).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernel/kernel_fixture.h"
#include "kernel/vm_standin.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishlite.h"
#include "shlite/shlite_fixture.h"

namespace {

using namespace vmstandin;

class LiteModule : public KernelTest {};

TEST_F(LiteModule, QueriesAnswerTheModuleAndNothingElse) {
    struct Row {
        RtNat32 query;
        RtType type;
    } rows[] = {
        {3, RI_TYPE_INT32},  {4, RI_TYPE_NAT32},   {5, RI_TYPE_FUNC},   {6, RI_TYPE_STRING}, {10, RI_TYPE_FUNC},
        {11, RI_TYPE_STRING}, {13, RI_TYPE_NAT32}, {14, RI_TYPE_STRING}, {15, RI_TYPE_NAT32}, {16, RI_TYPE_BOOLEAN},
        {1, RI_TYPE_NULL},   {2, RI_TYPE_NULL},    {7, RI_TYPE_NULL},   {8, RI_TYPE_NULL},   {9, RI_TYPE_NULL},
        {12, RI_TYPE_NULL},
    };
    for (const Row &r : rows) {
        RtData a{};
        // An unlikely type to begin with: a query without an answer must itself write the null
        // type, not just leave the argument alone.
        a.type = 99;
        // The status is 0 even for queries that are not answered, so a caller can tell the
        // difference only by the type.
        EXPECT_EQ(RiEntryLiteShaders(r.query, &a), 0u) << r.query;
        EXPECT_EQ(a.type, r.type) << r.query;
    }
    RtData a{};
    RiEntryLiteShaders(3, &a);
    EXPECT_EQ(a.u.i32, 8);
    RiEntryLiteShaders(4, &a);
    EXPECT_EQ(a.u.n32, 74u);
    RiEntryLiteShaders(6, &a);
    EXPECT_STREQ(a.u.str, "rishlite");
    RiEntryLiteShaders(13, &a);
    EXPECT_EQ(a.u.n32, 0x07041319u);
    RiEntryLiteShaders(15, &a);
    EXPECT_EQ(a.u.n32, 0x4017D7C2u);
    RiEntryLiteShaders(16, &a);
    EXPECT_EQ(a.u.n32, 0u);
    RiEntryLiteShaders(10, &a);
    // Query 10 hands out the very function that the next test calls by name, so both ways lead to
    // the same binding.
    EXPECT_EQ(a.u.func, (RtFunc)RiLiteShadersBindNames);
    RiEntryLiteShaders(5, &a);
    ASSERT_NE(a.u.func, nullptr);
    // Query 5 answers a function without arguments; it is cast back to its real signature before
    // the call, as calling it through the generic pointer type would be undefined.
    EXPECT_EQ(((RtStatus(*)())a.u.func)(), 0u);
    // The banner is the kernel's common one, as every module answers it.
    RtData banner{};
    RiEntryLiteShaders(11, &a);
    ASSERT_EQ(RiEntryShaderDatabase(11, &banner), 0u);
    EXPECT_STREQ(a.u.str, banner.u.str);
}

TEST_F(LiteModule, NamesAreBoundOnceAndOnlyWithTheMachine) {
    // The registry is shared between tests, so names bound earlier would spoil the check for an
    // empty one.
    registry().clear();
    // Without a virtual machine there is nothing to bind to; that counts as success and leaves the
    // registry empty.
    EXPECT_EQ(RiLiteShadersBindNames(), 0u);
    EXPECT_TRUE(registry().empty());

    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    // Cleared again after the start, so that the names counted below come from the explicit call
    // and not from anything bound during the start.
    registry().clear();
    EXPECT_EQ(RiLiteShadersBindNames(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"RiEntryLiteShaders", "RiInitialiseLiteShaders"}));
    // The second call must find the names already there: the count stays at 2 and does not become
    // 4.
    EXPECT_EQ(RiLiteShadersBindNames(), 0u);
    EXPECT_EQ(registry().size(), 2u);

    RtData out{};
    RtData args[2]{};
    // Arguments as the machine passes them: the query number by value, and the address of the
    // answer as a generic pointer.
    args[0].type = RI_TYPE_NAT32;
    args[0].u.n32 = 4;
    args[1].type = RI_TYPE_GENERICPTR;
    args[1].u.ptr = &out;
    RtData result{};
    // Preset to a type other than null, so that the check below shows the bound function has
    // written its result.
    result.type = 5;
    EXPECT_EQ(vmFind("RiEntryLiteShaders")(args, 2, &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    // The answer arrives through the pointer argument, while the result proper stays null. It is
    // the same 74 that the direct query gives.
    EXPECT_EQ(out.u.n32, 74u);
    result.type = 5;
    EXPECT_EQ(vmFind("RiInitialiseLiteShaders")(nullptr, 0, &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
}

// ---- Builders ---------------------------------------------------------------------------

class LiteBuilders : public LiteShaderTest {};

TEST_F(LiteBuilders, OwnDefinitionsCarryTheirNamesKindsAndIds) {
    // In these rows only kind 5 carries a default, and only kinds 1 and 5 a version. The private
    // values (kind 0x100) all share one name, so there the id and the type identify the
    // definition.
    struct Row {
        RtStatus (*builder)(RtParameter **);
        const char *name;
        RtType type;
        RtBitfield kind;
        RtNat32 id;
        RtVersion version;
        RtEnum flags;
        bool hasDefault;
    } rows[] = {
        {RiShaderArgWrappedXResolutionCreate, "wrapped x resolution", RI_TYPE_INT32, 5, 7, 0x05060300, 0, true},
        {RiShaderArgWrappedYResolutionCreate, "wrapped y resolution", RI_TYPE_INT32, 5, 8, 0x05060300, 0, true},
        {RiShaderArgShaderImagePtrCreate, "shader image ptr", RI_TYPE_GENERICPTR, 5, 9, 0x05060300, 0, true},
        {RiShaderArgImage25Create, "image", RI_TYPE_GENERICPTR, 1, 25, 0x05060300, 0, false},
        {RiShaderArgImage25FlaggedCreate, "image", RI_TYPE_GENERICPTR, 1, 25, 0x05060300, 0x012663D0u, false},
        {RiShaderArgTextureMapMaxSCreate, "texture map max s", RI_TYPE_FLOAT, 5, 3, 0x05060300, 0, true},
        {RiShaderArgTextureMapMaxTCreate, "texture map max t", RI_TYPE_FLOAT, 5, 4, 0x05060300, 0, true},
        {RiShaderPrivatePointer2Create, "Unnamed", RI_TYPE_GENERICPTR, 0x100, 2, 0, 0, false},
        {RiShaderPrivateVector4Create, "Unnamed", RI_TYPE_VECTOR, 0x100, 4, 0, 0, false},
        {RiShaderPrivateVector5Create, "Unnamed", RI_TYPE_VECTOR, 0x100, 5, 0, 0, false},
        {RiShaderPrivateBoolean4Create, "Unnamed", RI_TYPE_BOOLEAN, 0x100, 4, 0, 0, false},
        {RiShaderPrivateBoolean18Create, "Unnamed", RI_TYPE_BOOLEAN, 0x100, 18, 0, 0, false},
        {RiShaderPrivateFloat5Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 5, 0, 0, false},
        {RiShaderPrivateFloat6Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 6, 0, 0, false},
        {RiShaderPrivateFloat7Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 7, 0, 0, false},
        {RiShaderPrivateFloat8Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 8, 0, 0, false},
        {RiShaderPrivateFloat17Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 17, 0, 0, false},
        {RiShaderPrivateFloat18Create, "Unnamed", RI_TYPE_FLOAT, 0x100, 18, 0, 0, false},
        {RiShaderUniformTextureMapCreate, "TextureMap", RI_TYPE_GENERICPTR, 0xF00, 4, 0, 0, false},
        {RiShaderUniformParams0Create, "Params0", RI_TYPE_HPOINT, 0x700, 2, 0, 0, false},
        {RiShaderUniformParam1Create, "Param1", RI_TYPE_HPOINT, 0x700, 3, 0, 0, false},
        {RiShaderUniformParams4Create, "Params", RI_TYPE_HPOINT, 0x700, 4, 0, 0, false},
        {RiShaderUniformParams6Create, "Params", RI_TYPE_HPOINT, 0x700, 6, 0, 0, false},
        {RiShaderUniformStripeColourCreate, "StripeColour", RI_TYPE_COLOUR, 0x700, 3, 0, 0, false},
        {RiShaderUniformBackColourCreate, "BackColour", RI_TYPE_COLOUR, 0x700, 4, 0, 0, false},
        {RiShaderUniformSpotColourCreate, "SpotColour", RI_TYPE_COLOUR, 0x700, 5, 0, 0, false},
        {RiShaderUniformSpecExpCreate, "SpecExp", RI_TYPE_FLOAT, 0x1700, 3, 0, 5, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // An invalid address as the starting value: the builder must overwrite it without reading
        // or freeing what was there.
        RtParameter *p = reinterpret_cast<RtParameter *>(1);
        ASSERT_EQ(r.builder(&p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, r.name);
        EXPECT_EQ(p->type, r.type);
        EXPECT_EQ(p->paramType, r.kind);
        EXPECT_EQ(p->uid, r.id);
        EXPECT_EQ(p->version, r.version);
        EXPECT_EQ(p->flags, r.flags);
        EXPECT_EQ(p->defaultValue != nullptr, r.hasDefault);
        // Reading the union as a pointer tests for all zero bits, which covers integer 0, 0.0 and
        // null in one check. For the integer defaults it also requires the unused rest of the
        // union to be zero.
        if (p->defaultValue) {
            EXPECT_EQ(p->defaultValue->u.ptr, nullptr); // 0, 0.0 and null alike
        }
        // These definitions are newly made for the caller, who has to destroy them.
        RiParameterDestroy(p, 0);
    }
    // A null output address is refused with an error status and is not written through.
    EXPECT_EQ(RiShaderUniformParams0Create(nullptr), 0x20000012u);
}

TEST_F(LiteBuilders, DictionaryBuildersTakeRecentDefinitionsAndCopyOlderOnes) {
    auto dictionary = [](RtNat32 id) {
        // Stays null when the dictionary has no such id, which the callers that depend on it check
        // for.
        RtParameter *d = nullptr;
        RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), id, &d);
        return d;
    };
    struct Row {
        RtStatus (*builder)(RtParameter **);
        RtNat32 id;
        RtVersion threshold;
    } rows[] = {
        {RiShaderArgFromDictionaryScaleV71, 10001, 0x07010300},
        {RiShaderArgFromDictionaryAspectRatioV71, 10071, 0x07010300},
        {RiShaderArgFromDictionaryImageV71, 10062, 0x07010300},
        {RiShaderArgFromDictionaryRoughness, 10005, 0x06000300},
        {RiShaderArgFromDictionaryDiffuseFactor, 10007, 0x06000300},
        {RiShaderArgFromDictionaryMirrorFactor, 10009, 0x06000300},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        RtParameter *d = dictionary(r.id);
        ASSERT_NE(d, nullptr);
        RtParameter *p = nullptr;
        ASSERT_EQ(r.builder(&p), 0u);
        ASSERT_NE(p, nullptr);
        // Which branch runs depends on the version in the dictionary, so the test accepts either
        // and checks that the builder made the matching choice.
        if (d->version >= r.threshold) {
            EXPECT_EQ(p, d); // exactly at or above the threshold: the dictionary's own
            // Skips the destroy below: this definition belongs to the dictionary, and later
            // lookups still need it.
            continue;
        }
        EXPECT_NE(p, d);
        // The copy keeps the upper bits of the kind and has its lowest four replaced by 1; a kind
        // of 5, for example, becomes 1.
        EXPECT_EQ(p->paramType, (d->paramType & ~0xFu) | 1u);
        // The copy is stamped with the threshold itself, not with the older version found in the
        // dictionary.
        EXPECT_EQ(p->version, r.threshold);
        EXPECT_EQ(p->uid, r.id);
        EXPECT_STREQ(p->name, d->name);
        RiParameterDestroy(p, 0);
    }
    // The two that always copy, with their own id and default.
    struct Copy {
        RtStatus (*builder)(RtParameter **);
        RtNat32 dictionaryId, id;
        double def;
    } copies[] = {
        {RiShaderArgFromDictionarySpecularFactor24, 10008, 24, 0.8},
        {RiShaderArgFromDictionaryRoughness26, 10005, 26, 0.0625},
    };
    for (const Copy &c : copies) {
        RtParameter *d = dictionary(c.dictionaryId), *p = nullptr;
        ASSERT_EQ(c.builder(&p), 0u);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p, d);
        EXPECT_EQ(p->paramType, (d->paramType & ~0xFu) | 1u);
        EXPECT_EQ(p->type, (RtType)RI_TYPE_FLOAT);
        EXPECT_EQ(p->uid, c.id);
        EXPECT_EQ(p->version, 0x06000300u);
        ASSERT_NE(p->defaultValue, nullptr);
        // Compared exactly, since the expected default is the same literal value and no arithmetic
        // lies between.
        EXPECT_EQ(p->defaultValue->u.d, c.def);
        RiParameterDestroy(p, 0);
    }
}

TEST_F(LiteBuilders, ADictionaryBelowTheThresholdIsCopiedAtTheThreshold) {
    // A dictionary definition of version 6.0 under the 7.1 builders.
    RtParameter *scale = nullptr;
    RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10001, &scale);
    ASSERT_NE(scale, nullptr);
    // The definition is the dictionary's own object and not a copy, so the old version has to be
    // kept for putting back.
    const RtVersion saved = scale->version;
    // 6.0 lies below the 7.1 threshold, which forces the copying branch whatever version the
    // dictionary really holds.
    scale->version = 0x06000300;
    RtParameter *p = nullptr;
    // A failure here must not leave the test early, because the next line still has to restore the
    // dictionary; hence EXPECT and not ASSERT.
    EXPECT_EQ(RiShaderArgFromDictionaryScaleV71(&p), 0u);
    // Restored before the first check that can return, or other tests would see the altered
    // version.
    scale->version = saved;
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, scale);
    EXPECT_EQ(p->version, 0x07010300u);
    EXPECT_EQ(p->uid, 10001u);
    EXPECT_EQ(p->paramType, (scale->paramType & ~0xFu) | 1u);
    RiParameterDestroy(p, 0);
}

TEST_F(LiteBuilders, TheNoiseLibraryItemNamesTheLibraryAlone) {
    RtShaderGpuLibrary *item = RiShaderGpuLibraryNoiseCreate();
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "SMD noise");
    // A null link means that the list consists of this one item and brings no further library with
    // it.
    EXPECT_EQ(item->next, nullptr);
    RiShaderGpuLibraryFree(item);
    // Freeing null has to be harmless, so that callers may pass on a failed creation unchecked.
    RiShaderGpuLibraryFree(nullptr);
}

// ---- Checker functions --------------------------------------------------------------------

TEST(LiteChecker, PointValuesInsideChecksAndOnEdges) {
    // A period has two halves in each direction: the value is 0 where s and t lie in like halves
    // and 1 where they differ. On an edge, s = 0.5 or t = 0, the blend gives 0.5. Frequency
    // multiplies first: (0.375, 0.125) at 2 is (0.75, 0.25), hence 1. Negative coordinates wrap,
    // so -0.25 acts as 0.75.
    struct Row {
        double s, t, frequency, fuzz, expected;
    } rows[] = {
        {0.25, 0.25, 1, 0.0, 0},   {0.25, 0.25, 1, 0.2, 0},  {0.25, 0.25, 1, 0.45, 0}, {0.75, 0.25, 1, 0.0, 1},
        {0.75, 0.25, 1, 0.2, 1},   {0.25, 0.75, 1, 0.1, 1},  {0.75, 0.75, 1, 0.1, 0},  {0.5, 0.25, 1, 0.1, 0.5},
        {0.25, 0.0, 1, 0.1, 0.5},  {-0.25, 0.25, 1, 0.1, 1}, {1.25, 0.25, 1, 0.1, 0},  {0.125, 0.125, 2, 0.1, 0},
        {0.375, 0.125, 2, 0.1, 1},
    };
    for (const Row &r : rows)
        EXPECT_NEAR(RiCheckerFilterPoint(r.s, r.t, r.frequency, r.fuzz), r.expected, 1e-12)
            << r.s << " " << r.t << " " << r.fuzz;
}

TEST(LiteChecker, AreaValuesOfPointsAndWholePeriods) {
    // The arguments are the s range followed by the t range; a range of zero width is a point. The
    // sense is the reverse of the point function: like halves give 1 here, where
    // RiCheckerFilterPoint gives 0.
    EXPECT_EQ(RiCheckerFilterArea(0.25, 0.25, 0.25, 0.25), 1.0);
    EXPECT_EQ(RiCheckerFilterArea(0.75, 0.75, 0.25, 0.25), 0.0);
    EXPECT_NEAR(RiCheckerFilterArea(0, 1, 0, 1), 0.5, 1e-12);
    // 8 periods in s by 7 in t: over whole periods both colours cover the same area, wherever the
    // box begins.
    EXPECT_NEAR(RiCheckerFilterArea(-3, 5, 2, 9), 0.5, 1e-12);
    EXPECT_EQ(RiCheckerFilterArea(-0.25, -0.25, 0.75, 0.75), 1.0); // frac(-0.25) = 0.75
}

TEST(LiteChecker, AreaAgreesWithAreaSampling) {
    // The fixed seed repeats the same boxes on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> origin(-4, 4), size(0, 1.5);
    std::ostringstream input;
    input.precision(17);
    std::vector<std::array<double, 4>> boxes;
    for (int i = 0; i < 60; ++i) {
        // Each draw has its own declarator, which fixes the order in which numbers are taken from
        // the generator.
        const double s0 = origin(random), t0 = origin(random);
        // Thin, square and wide boxes; some of zero width in one direction.
        const double ws = i % 10 == 0 ? 0 : size(random) * (i % 3 == 0 ? 4 : 1);
        // Zero width in t falls on i = 5, 15, 25 and so on, zero width in s on multiples of 10, so
        // the two special cases never meet in one box.
        const double wt = i % 10 == 5 ? 0 : size(random);
        boxes.push_back({s0, s0 + ws, t0, t0 + wt});
        input << s0 << " " << s0 + ws << " " << t0 << " " << t0 + wt << "\n";
    }
    // reference is a static member, so a plain TEST can use it without the shader fixture.
    const auto lines = LiteShaderTest::reference("checker-area", input.str());
    ASSERT_EQ(lines.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const auto &b = boxes[i];
        // The tolerance covers the sampling error of the reference, which approximates the area
        // that the function computes.
        EXPECT_NEAR(RiCheckerFilterArea(b[0], b[1], b[2], b[3]), std::stod(lines[i]), 1e-3)
            << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
}

} // namespace
