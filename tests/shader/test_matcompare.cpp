// Material comparison (whole, class bits, and the reflectance probe with
// stand-in reflectance shaders that call terms and trace rays through the
// ray-trace hook) and the string tables.
#include <cstring>
#include <map>
#include <vector>

#include "quarn/rireflect.h"
#include "shader/materials_helpers.h"

namespace {

// What a stand-in reflectance shader does, by its argument block.
struct Behaviour {
    int term = 0; // 0 none, 1 diffuse, 2 diffuse with normal (0, 0, value), 3 specular with exponent value
    double value = 0;
    bool reflect = false;
    double direction[3] = {0, 0, 1};
};
// Keyed by the shader's data pointer, which is also what the shade entry receives as its block. A
// block with no entry gets a default Behaviour from operator[], so that shader calls no term and
// traces no ray.
std::map<void *, Behaviour> g_behaviour;
// One value of s for each shade call, in call order, so a test can check where the shaders were
// run.
std::vector<double> g_seenS;
int g_silencedDuringProbe = 0;
// Null except in the ray test; standInShade tests it first, so the silenced count stays at 0
// elsewhere.
RtEventHandler *g_handler = nullptr;

// Its address is what matters: tests compare the handler's stored callback with it to tell whether
// the handler is in its normal state.
RtStatus rayEventCallBack(RtShadingState *, RtNat32, void *) { return 0; }

// RiCallBackGet hands back an untyped function, so this signature has to match the hook that is
// called through it.
typedef RtStatus (*RayHook)(RtDouble *, RtInt32, const RtDouble *, const RtDouble *, RtDouble);

// Runs as entries 2 and 3 of the "stand in" shader. It looks up its orders by block, calls at most
// one term and then traces at most one ray, so what a comparison finds can be traced to a single
// Behaviour.
RtStatus standInShade(void *, RtShadingGlobals *g, void *block) {
    g_seenS.push_back(g->s);
    if (g_handler && RiEventHandlerCallBackGet(g_handler, RI_EVENT_REFLECTED_RAY_BEGIN) != rayEventCallBack)
        ++g_silencedDuringProbe;
    const Behaviour &b = g_behaviour[block];
    // The colours written here are never read: the tests judge the calls that were made, not their
    // results.
    double out[3] = {5, 5, 5};
    const double n[3] = {0, 0, b.value};
    switch (b.term) {
    case 1: RiDiffuseTerm(out); break;
    case 2: RiDiffuseTermWithNormal(out, n); break;
    case 3: RiSpecularTerm(out, b.value); break;
    default: break;
    }
    if (b.reflect) {
        // Fetched during the shader call rather than kept from SetUp, so the ray goes to whichever
        // hook is in place at that moment. With no hook, no ray is traced.
        auto hook = (RayHook)RiCallBackGet(0x50008u);
        double colour[3] = {5, 5, 5};
        const double P[3] = {0, 0, 0};
        if (hook) hook(colour, 1, P, b.direction, 1.0);
    }
    return 0;
}

class MaterialCompare : public MaterialTest {
protected:
    void SetUp() override {
        // The base comes first because the shader below is defined on top of its state. The
        // globals outlive a fixture, so each test has to start by emptying them.
        MaterialTest::SetUp();
        g_behaviour.clear();
        g_seenS.clear();
        g_silencedDuringProbe = 0;
        g_handler = nullptr;
        // The entries have to be set between this call and RiShaderPrototypeCommit, which takes
        // the status returned here. Both shading entries point to the same function, so either one
        // records the call.
        RtStatus st = createShader(RI_SHADER_CLASS_REFLECTANCE, "stand in", {arg("kd", makeFloat(0.5))});
        RtData u = makeFunc((RtFunc)updateNothing), e = makeFunc((RtFunc)standInShade);
        EXPECT_EQ(RiShaderSetEntry(4, &u), 0u);
        EXPECT_EQ(RiShaderSetEntry(2, &e), 0u);
        EXPECT_EQ(RiShaderSetEntry(3, &e), 0u);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    }
    void TearDown() override {
        // Materials go before the base teardown, while the state they were made in still exists.
        for (RtMaterial *m : made) RiMaterialDestroy(m);
        made.clear();
        MaterialTest::TearDown();
    }
    // A material whose reflectance shader behaves as told.
    RtMaterial *material(const Behaviour &b) {
        RtMaterial *m = RiMaterialCreate();
        RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "stand in");
        EXPECT_EQ(RiMaterialSetShader(m, r), 0u);
        // The pointer stored must be the one standInShade later gets as block. If the material
        // shaded with another block, the lookup would give a default Behaviour and the lists
        // expected to hold a term would come back empty.
        g_behaviour[RiShaderGetData(r)] = b;
        // Gives up only the local hold on the shader; the material goes on using it.
        RiShaderDestroy(r);
        made.push_back(m);
        return m;
    }
    // Turns a comparison's list into a vector, reading up to the RI_COMPARE_EQUAL word that ends
    // it. A result of another type is not dereferenced; it has already failed the check, so a case
    // that expects an empty list cannot pass by accident.
    static std::vector<RtNat32> listOf(const RtData &d) {
        std::vector<RtNat32> out;
        EXPECT_EQ(d.type, (RtType)RI_COMPARE_LIST_TYPE);
        if (d.type != RI_COMPARE_LIST_TYPE) return out;
        for (auto *w = static_cast<const RtNat32 *>(d.u.ptr); *w != RI_COMPARE_EQUAL; ++w) out.push_back(*w);
        return out;
    }
    // Materials to destroy in TearDown. A test that calls RiMaterialCreate itself must add its
    // material here.
    std::vector<RtMaterial *> made;
};

// Two nulls are equal and one null is different, on either side. In class bits a missing material
// gives 31, binary 11111, so five bits are set at once.
TEST_F(MaterialCompare, NullMaterials) {
    RtMaterial *m = RiMaterialCreate();
    made.push_back(m);
    struct Case {
        RtMaterial *a, *b;
        RtEnum mode;
        RtType type;
        RtNat32 value;
    } cases[] = {
        {nullptr, nullptr, 0, RI_TYPE_ENUM, RI_COMPARE_EQUAL},
        {nullptr, nullptr, RI_COMPARE_CLASS_BITS, RI_TYPE_BITFIELD, 0},
        {m, nullptr, RI_COMPARE_WHOLE, RI_TYPE_ENUM, RI_COMPARE_DIFFERENT},
        {nullptr, m, RI_COMPARE_WHOLE_ALT, RI_TYPE_ENUM, RI_COMPARE_DIFFERENT},
        {m, nullptr, RI_COMPARE_CLASS_BITS, RI_TYPE_BITFIELD, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(c.a, c.b, c.mode, &d), 0u);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.u.n32, c.value);
    }
    // A null first material still gives a real list holding just its end word, not a null pointer,
    // and the call succeeds.
    for (RtMaterial *other : {static_cast<RtMaterial *>(nullptr), m}) {
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(nullptr, other, RI_COMPARE_TERMS_ONLY_FIRST, &d), 0u);
        EXPECT_TRUE(listOf(d).empty());
    }
    RtData d{};
    // An unknown mode fails but still writes the result, as a null generic pointer.
    EXPECT_EQ(RiMaterialCompare(m, m, 0x50086u, &d), 0x40000012u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(d.u.ptr, nullptr);
}

TEST_F(MaterialCompare, WholeComparisonOfValuesAndOverrides) {
    RtMaterial *a = RiMaterialCreate(), *b = RiMaterialCreate();
    made.push_back(a);
    made.push_back(b);
    // Compares a and b as they stand at each call. Every step below changes one field of b and
    // puts it back, so a difference can only come from that field.
    auto whole = [&]() {
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(a, b, 0, &d), 0u);
        return d.u.n32;
    };
    EXPECT_EQ(whole(), RI_COMPARE_EQUAL);
    // Colours are compared with a tolerance: a gap of 0.00005 counts as equal and 0.0002 does not,
    // so the limit lies between them.
    b->averageColour[1] = a->averageColour[1] + 0.00005;
    EXPECT_EQ(whole(), RI_COMPARE_EQUAL);
    b->averageColour[1] = a->averageColour[1] + 0.0002;
    EXPECT_EQ(whole(), RI_COMPARE_DIFFERENT);
    b->averageColour[1] = a->averageColour[1];
    b->diffuse = a->diffuse + 0.001;
    EXPECT_EQ(whole(), RI_COMPARE_DIFFERENT);
    b->diffuse = a->diffuse;
    // Negated rather than set to true, so the two differ whatever the default is.
    b->usesRayTracing = !a->usesRayTracing;
    EXPECT_EQ(whole(), RI_COMPARE_DIFFERENT);
    b->usesRayTracing = a->usesRayTracing;
    // An "all" override on one only: different, while the class bits are 0.
    RtShader *all = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    ASSERT_EQ(RiMaterialSetOverrideShader(a, RI_SHADER_CLASS_ALL, all), 0u);
    EXPECT_EQ(whole(), RI_COMPARE_DIFFERENT);
    RtData bits{};
    EXPECT_EQ(RiMaterialCompare(a, b, RI_COMPARE_CLASS_BITS, &bits), 0u);
    EXPECT_EQ(bits.type, (RtType)RI_TYPE_BITFIELD);
    EXPECT_EQ(bits.u.n32, 0u);
    // An equal override on both compares equal again.
    ASSERT_EQ(RiMaterialSetOverrideShader(b, RI_SHADER_CLASS_ALL, all), 0u);
    EXPECT_EQ(whole(), RI_COMPARE_EQUAL);
    RiShaderDestroy(all);
}

TEST_F(MaterialCompare, ClassBitsNameTheSlotsThatDiffer) {
    RtMaterial *a = RiMaterialCreate(), *b = RiMaterialCreate();
    made.push_back(a);
    made.push_back(b);
    RtData d{};
    // A colour shader on one only.
    RtShader *colour = b->colour;
    // Written straight to the field, so the setter does not release the shader. The saved pointer
    // must be back before RiMaterialSetShader replaces it further down.
    b->colour = nullptr;
    EXPECT_EQ(RiMaterialCompare(a, b, RI_COMPARE_CLASS_BITS, &d), 0u);
    EXPECT_EQ(d.u.n32, RI_COMPARE_BIT_COLOUR);
    EXPECT_EQ(RiMaterialCompare(a, b, RI_COMPARE_WHOLE, &d), 0u);
    EXPECT_EQ(d.u.n32, RI_COMPARE_DIFFERENT);
    b->colour = colour;
    // A colour with other argument values, and another texture space.
    RtShader *red = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    RtData v = makeColour(1, 0, 0);
    ASSERT_EQ(RiShaderSetArg(red, "colour", &v), 0u);
    ASSERT_EQ(RiMaterialSetShader(b, red), 0u);
    RtShader *planar = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    ASSERT_EQ(RiMaterialSetTextureSpace(b, planar), 0u);
    EXPECT_EQ(RiMaterialCompare(a, b, RI_COMPARE_CLASS_BITS, &d), 0u);
    // One call reports every differing slot: the two bits are joined, and no other bit may be set.
    EXPECT_EQ(d.u.n32, RI_COMPARE_BIT_COLOUR | RI_COMPARE_BIT_TEXTURE_SPACE);
    RiShaderDestroy(red);
    RiShaderDestroy(planar);
}

// The lists hold term numbers: 0 for the diffuse term, 1 for the specular and 7 for diffuse with a
// normal. With d1 against sp, "only first" gives 0 and "only second" gives 1. With n1 against nh
// both call term 7, but with normals (0, 0, 1) and (0, 0, 0.5), so it counts as different.
TEST_F(MaterialCompare, ProbeComparesTheTermsOfTheReflectanceShaders) {
    Behaviour diffuse;
    diffuse.term = 1;
    Behaviour normalUp, normalUp2, normalHalf, specular;
    normalUp.term = normalUp2.term = normalHalf.term = 2;
    normalUp.value = normalUp2.value = 1;
    normalHalf.value = 0.5;
    specular.term = 3;
    specular.value = 4;
    RtMaterial *d1 = material(diffuse), *d2 = material(diffuse);
    RtMaterial *n1 = material(normalUp), *n2 = material(normalUp2), *nh = material(normalHalf);
    RtMaterial *sp = material(specular);
    // Kept to show after the loop that the probe put the illumination method back.
    const ShIlluminationMethod method = state->reflect.illuminate;
    struct Case {
        const char *what;
        RtMaterial *a, *b;
        RtEnum mode;
        std::vector<RtNat32> expected;
    } cases[] = {
        {"same diffuse, only second", d1, d2, RI_COMPARE_TERMS_ONLY_SECOND, {}},
        {"same diffuse, only first", d1, d2, RI_COMPARE_TERMS_ONLY_FIRST, {}},
        {"same diffuse, both different", d1, d2, RI_COMPARE_TERMS_BOTH_DIFFERENT, {}},
        {"same diffuse, first changed", d1, d2, RI_COMPARE_TERMS_FIRST_CHANGED, {}},
        {"same normal data", n1, n2, RI_COMPARE_TERMS_BOTH_DIFFERENT, {}},
        {"other normal data, both different", n1, nh, RI_COMPARE_TERMS_BOTH_DIFFERENT, {7}},
        {"other normal data, first changed", n1, nh, RI_COMPARE_TERMS_FIRST_CHANGED, {7}},
        {"diffuse against specular, only second", d1, sp, RI_COMPARE_TERMS_ONLY_SECOND, {1}},
        {"diffuse against specular, only first", d1, sp, RI_COMPARE_TERMS_ONLY_FIRST, {0}},
        {"diffuse against specular, first changed", d1, sp, RI_COMPARE_TERMS_FIRST_CHANGED, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(c.a, c.b, c.mode, &d), 0u);
        EXPECT_EQ(listOf(d), c.expected);
    }
    // Both shaders ran at the synthetic point; the hooks are back.
    ASSERT_FALSE(g_seenS.empty());
    for (double s : g_seenS) EXPECT_DOUBLE_EQ(s, 0.173);
    EXPECT_EQ(state->reflect.illuminate, method);
    EXPECT_EQ(state->reflect.recordIndex, 0);
    // Neither record may still hold class data once the comparisons are over.
    for (const ShReflectRecord *r : {&state->reflect.records[0], &state->reflect.records[1]})
        for (void *copy : r->classData) EXPECT_EQ(copy, nullptr);
}

// Rays are listed by the number passed to the hook, here 1. The tilted reflector sends (0.5, 0, 1)
// instead of (0, 0, 1), so r1 and rt both trace ray 1 and differ only in direction.
TEST_F(MaterialCompare, ProbeComparesTheRaysTraced) {
    Behaviour reflector, reflectorTilted, plain;
    reflector.reflect = reflectorTilted.reflect = true;
    reflectorTilted.direction[0] = 0.5;
    RtMaterial *r1 = material(reflector), *r2 = material(reflector), *rt = material(reflectorTilted);
    RtMaterial *none = material(plain);
    RtFunc hook = state->hooks.rayTrace;
    // A handler listening to the ray events is silenced while the probe runs.
    g_handler = RiEventHandlerCreate();
    ASSERT_NE(g_handler, nullptr);
    ASSERT_EQ(RiEventHandlerCallBackSet(g_handler, RI_EVENT_REFLECTED_RAY_BEGIN, rayEventCallBack), 0u);
    ASSERT_EQ(RiEventHandlerRegister(g_handler), 0u);
    struct Case {
        const char *what;
        RtMaterial *a, *b;
        RtEnum mode;
        std::vector<RtNat32> expected;
    } cases[] = {
        {"reflected ray on the first only", r1, none, RI_COMPARE_RAYS_ONLY_FIRST, {1}},
        {"nothing on the second only", r1, none, RI_COMPARE_RAYS_ONLY_SECOND, {}},
        {"first changed by a missing ray", r1, none, RI_COMPARE_RAYS_FIRST_CHANGED, {1}},
        {"same direction", r1, r2, RI_COMPARE_RAYS_BOTH_DIFFERENT, {}},
        {"other direction", r1, rt, RI_COMPARE_RAYS_BOTH_DIFFERENT, {1}},
        {"other direction, first changed", r1, rt, RI_COMPARE_RAYS_FIRST_CHANGED, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtData d{};
        EXPECT_EQ(RiMaterialCompare(c.a, c.b, c.mode, &d), 0u);
        EXPECT_EQ(listOf(d), c.expected);
    }
    // Counts the shade calls that found the handler's callback replaced. The next checks show that
    // it is back afterwards, and that an event with no callback still has none.
    EXPECT_GT(g_silencedDuringProbe, 0);
    EXPECT_EQ(RiEventHandlerCallBackGet(g_handler, RI_EVENT_REFLECTED_RAY_BEGIN), (RtEventCallBack)rayEventCallBack);
    EXPECT_EQ(RiEventHandlerCallBackGet(g_handler, RI_EVENT_REFRACTED_RAY_END), nullptr);
    EXPECT_EQ(state->hooks.rayTrace, hook);
    g_handler = nullptr;
}

TEST_F(MaterialCompare, ProbeWithoutReflectanceShaderAnswersTheResetFailure) {
    RtMaterial *a = material(Behaviour{}), *b = RiMaterialCreate();
    made.push_back(b);
    RtShader *r = b->reflectance;
    // Taken out through the field so the shader survives, and put back at the end so that TearDown
    // destroys a complete material.
    b->reflectance = nullptr;
    RtData d{};
    // A marker value: it must still be there after the call, because this failure leaves the
    // result untouched, unlike the unknown mode in NullMaterials.
    d.type = 77;
    EXPECT_TRUE(RI_STATUS_FAILED(RiMaterialCompare(a, b, RI_COMPARE_TERMS_ONLY_FIRST, &d)));
    EXPECT_TRUE(sawDiagnostic(251));
    EXPECT_EQ(d.type, 77u);
    b->reflectance = r;
}

class StringTable : public ShaderTest {};

// The cases build on each other, so their order matters. The second "units" is refused because the
// first took the name, while "Units" differs in case and is accepted. "empty" is accepted twice:
// creating it with 0 strings does not take the name.
TEST_F(StringTable, NamesAreExactAndUnique) {
    const char *strings[] = {"one", "two", "three"};
    struct Case {
        const char *name;
        RtNat32 count;
        const char *const *strings;
        RtStatus status;
        bool diagnosed;
    } cases[] = {
        {"units", 3, strings, 0, false},
        {"units", 2, strings, SH_REFUSED, true},
        {"Units", 1, strings, 0, false},
        {nullptr, 3, strings, 0, false},
        {"empty", 0, strings, 0, false},
        {"none", 3, nullptr, 0, false},
        {"empty", 1, strings, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Cleared for each case, or the 249 from the refused "units" would still be seen in the
        // cases after it.
        capturedDiagnostics().clear();
        EXPECT_EQ(RiStringTableCreate(c.name, c.count, c.strings), c.status);
        EXPECT_EQ(sawDiagnostic(249), c.diagnosed);
    }
    EXPECT_EQ(RiStringTableRead(), 0u);
    // The copy belongs to the caller, who frees it with RiDeallocate. A null string gives null.
    char *copy = RiStringDuplicate("texture");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "texture");
    RiDeallocate(copy);
    EXPECT_EQ(RiStringDuplicate(nullptr), nullptr);
}

} // namespace
