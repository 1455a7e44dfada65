// Anisotropic reflection terms: the coefficient table against the exact
// integral (python3), the classes' copy, free and compare, and the two terms
// over hand-built light samples (argument clamps, the grazing fallback, the
// groove frame and the caller's groove vector).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/rianiso.h"
#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "rishader/shadint.h"
#include "rishpro/anisoint.h"
#include "shader/shader_fixture.h"

namespace {

const double PI = 3.14159265358979323846;

// The integral of cos^(n+1) over (-pi/2, pi/2), from python3's own
// quadrature (composite Simpson on 20000 intervals).
std::vector<double> pythonIntegrals(const std::vector<double> &exponents) {
    // Each exponent is written with six decimals, so 2.5 becomes "2.500000,"; Python accepts the
    // trailing comma inside the list.
    std::string list;
    for (double n : exponents) list += std::to_string(n) + ",";
    // The script sits inside the shell's double quotes, so its own strings use single quotes.
    // Simpson weights are 1 at both ends, 4 at odd points and 2 at even ones. The max with 0.0
    // matters at the ends: rounding can make the cosine slightly negative there, and Python turns
    // a negative base with a fractional exponent into a complex number that '%.12g' cannot print.
    const std::string cmd = "python3 -c \"import math\n"
                            "def f(n):\n"
                            "  m=20000; a=-math.pi/2; h=math.pi/m\n"
                            "  s=sum((1 if i in (0,m) else (4 if i%2 else 2))*max(math.cos(a+i*h),0.0)**(n+1)"
                            " for i in range(m+1))\n"
                            "  return s*h/3\n"
                            "print(' '.join('%.12g'%f(n) for n in [" +
                            list + "]))\"";
    std::vector<double> out;
    FILE *p = popen(cmd.c_str(), "r");
    // A failed start gives an empty vector, as does a missing python3, which prints no numbers;
    // the caller tells failure by the count.
    if (!p) return out;
    double v;
    while (std::fscanf(p, "%lf", &v) == 1) out.push_back(v);
    pclose(p);
    return out;
}

// Owns one coefficient table for a scope, so the table is released even when a failing ASSERT
// leaves the test early.
struct Table {
    RtAnisotropicTable *t;
    explicit Table(double n) : t(RiAnisotropicTermUniforms(n)) {}
    ~Table() { RiDeallocate(t); }
};

TEST(AnisotropicTable, IntegralAcrossTheLobeMatchesQuadrature) {
    std::vector<double> exponents;
    for (int n = 0; n <= 10; ++n) exponents.push_back(n);
    exponents.push_back(2.5);
    exponents.push_back(7.25);
    const std::vector<double> exact = pythonIntegrals(exponents);
    // This must stop the test, because the loop below indexes exact by the position in exponents.
    ASSERT_EQ(exact.size(), exponents.size()) << "python3 reference failed";
    for (size_t i = 0; i < exponents.size(); ++i) {
        Table tab(exponents[i]);
        ASSERT_NE(tab.t, nullptr);
        EXPECT_EQ(tab.t->count, RI_ANISOTROPIC_TERMS);
        // The series is a running integral from -pi/2 up to its argument, so at pi/2 it gives the
        // whole lobe. For n = 0 the exact value is 2, and the 0.005 tolerance accepts about 1.99
        // to 2.01.
        const double full = shAnisoSeries(tab.t, PI / 2);
        EXPECT_NEAR(full / exact[i], 1.0, 0.005) << "n = " << exponents[i];
        // The lower end fixes the constant of integration; a constant offset would also shift the
        // other two checks.
        EXPECT_NEAR(shAnisoSeries(tab.t, -PI / 2), 0.0, 1e-12) << "n = " << exponents[i];
        // The integral of an even lobe reaches half its value at u = 0.
        EXPECT_NEAR(shAnisoSeries(tab.t, 0) / exact[i], 0.5, 0.005) << "n = " << exponents[i];
    }
}

// ---- The classes and the terms ---------------------------------------------------

struct Samples {
    std::vector<RtLightSample> items;
    // Normalises the direction and takes its z as the cosine, which is right only while the
    // fixture's normal is (0, 0, 1). For (0.4, 0.2, 1) the length is about 1.0954, so the cosine
    // is about 0.9129.
    void add(double lx, double ly, double lz, double r, double g, double b) {
        RtLightSample s{};
        const double len = std::sqrt(lx * lx + ly * ly + lz * lz);
        s.direction[0] = lx / len;
        s.direction[1] = ly / len;
        s.direction[2] = lz / len;
        s.colour[0] = r;
        s.colour[1] = g;
        s.colour[2] = b;
        s.cosine = s.direction[2];
        s.visibility = 1;
        items.push_back(s);
    }
    RtLightSample *list() {
        // Links the samples into a ring: the last points to the first, and a single sample points
        // to itself. The links are addresses inside the vector, so call this after the last add,
        // as growth may move the items.
        for (size_t i = 0; i < items.size(); ++i) items[i].next = &items[(i + 1) % items.size()];
        return items.empty() ? nullptr : &items[0];
    }
};

// The light source callbacks are plain functions and cannot reach the fixture object, so SetUp
// publishes its group here and TearDown clears it.
RtLightGroup *g_group = nullptr;
RtLightGroup *defaultGroupOf(RtShadingState *) { return g_group; }
RtGenericReference *noGroups(RtShadingState *) { return nullptr; }

// Runs the terms against one light group whose samples each test supplies, with the surface facing
// +z and no lights found by any other callback.
class AnisotropicTerms : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        state->reflect.lightSource = ShReflectLightSource{defaultGroupOf, noGroups, noGroups, noGroups};
        RtShadingGlobals *g = globals();
        const double up[3] = {0, 0, 1};
        std::memcpy(g->N, up, sizeof up);
        std::memcpy(g->Ng, up, sizeof up);
        viewFrom(0.3, 0.1, 1);
        ASSERT_EQ(RiAnisotropicClassesCreate(), 0u);
        group = RtLightGroup{};
        group.on = 1;
        group.intensity = 1;
        // With unit colour, multiplier and intensity the group leaves the samples' colours
        // unscaled, so expected values can be summed from the samples alone.
        for (int i = 0; i < 3; ++i) group.colour[i] = group.multiplier[i] = 1;
        g_group = &group;
    }
    void TearDown() override {
        // Expects the classes to be registered still, so a test that destroys them has to create
        // them again before it ends.
        EXPECT_EQ(RiAnisotropicClassesDestroy(), 0u);
        g_group = nullptr;
        if (state) state->reflect.lightSource = ShReflectLightSource{};
        ShaderTest::TearDown();
    }
    // The viewer sits in direction v (unitI = -v normalised).
    void viewFrom(double x, double y, double z) {
        // unitI runs from the viewer towards the surface, hence the minus signs: a viewer straight
        // above at (0, 0, 1) gives (0, 0, -1).
        const double len = std::sqrt(x * x + y * y + z * z);
        RtShadingGlobals *g = globals();
        g->unitI[0] = -x / len;
        g->unitI[1] = -y / len;
        g->unitI[2] = -z / len;
    }
    // The group keeps only a pointer into s, so s must outlive the term calls and take no more
    // samples afterwards.
    void light(Samples &s) { group.visibleSamples = s.list(); }
    RtLightGroup group{};
};

using Term = RtStatus (*)(const RtAnisotropicTable *, RtDouble *, RtDouble, const RtDouble *, RtDouble, RtDouble);
const Term TERMS[2] = {RiAnisotropicDiffuseTerm, RiAnisotropicSpecularTerm};

TEST_F(AnisotropicTerms, CallersGrooveVectorStaysAsGiven) {
    Samples s;
    s.add(0.4, 0.2, 1, 1, 1, 1);
    light(s);
    Table tab(8);
    for (Term term : TERMS) {
        // Not perpendicular to the normal and not unit: the frame would rewrite it.
        const RtDouble given[3] = {2.0, 0.5, 0.7};
        RtDouble T[3] = {given[0], given[1], given[2]};
        // Starting from -1 makes the positive result below proof that the term wrote its output.
        RtDouble out[3] = {-1, -1, -1};
        ASSERT_EQ(term(tab.t, out, 8, T, 2.1, 0.3), 0u);
        EXPECT_EQ(std::memcmp(T, given, sizeof T), 0);
        EXPECT_GT(out[0], 0.0);
    }
}

TEST_F(AnisotropicTerms, ClassKeepsNoDataAfterTheTerm) {
    Samples s;
    s.add(0.4, 0.2, 1, 1, 1, 1);
    light(s);
    Table tab(8);
    const RtDouble T[3] = {1, 0, 0};
    RtDouble out[3];
    ASSERT_EQ(RiAnisotropicSpecularTerm(tab.t, out, 8, T, 2.1, 0.3), 0u);
    // The data record refers to the caller's table and arrays, which may be gone once the term has
    // returned, so the class must not hold on to it.
    EXPECT_EQ(RiReflectanceClassGetData(RiReflectanceClassFindById(RI_REFLECTANCE_ANISOTROPIC_SPECULAR)), nullptr);
}

// Heights and spacings outside their ranges give the clamped values' results.
TEST_F(AnisotropicTerms, HeightAndSpacingAreClamped) {
    Samples s;
    s.add(0.5, -0.3, 1, 0.8, 0.6, 0.4);
    light(s);
    Table tab(6);
    const RtDouble T[3] = {0.6, 0.8, 0};
    struct Case {
        const char *name;
        double d, h, dRef, hRef;
    } cases[] = {
        {"h above 0.99", 1.5, 1.2, 1.5, 0.99},
        {"h below 0", 1.5, -0.4, 1.5, 0.0},
        {"h not a number", 1.5, std::nan(""), 1.5, 0.0},
        {"d 0", 0.0, 0.5, 0.01, 0.5},
        {"d negative", -3.0, 0.5, 0.01, 0.5},
    };
    for (Term term : TERMS)
        for (const Case &c : cases) {
            RtDouble a[3], b[3];
            ASSERT_EQ(term(tab.t, a, 6, T, c.d, c.h), 0u) << c.name;
            ASSERT_EQ(term(tab.t, b, 6, T, c.dRef, c.hRef), 0u) << c.name;
            for (int i = 0; i < 3; ++i) {
                // Two equal infinities would pass the comparison below, so finiteness is checked
                // separately.
                EXPECT_TRUE(std::isfinite(a[i])) << c.name;
                EXPECT_DOUBLE_EQ(a[i], b[i]) << c.name;
            }
        }
}

// A viewer at grazing incidence uses N.L and the unnormalised half vector.
TEST_F(AnisotropicTerms, GrazingViewerFallsBackToPlainTerms) {
    // The cosine between viewer and normal is about 0.0005, small enough to take the fallback.
    viewFrom(1, 0, 0.0005);
    Samples s;
    s.add(0.3, 0.4, 1, 1, 0.5, 0.25);
    s.add(-0.2, 0.1, 1, 0.2, 0.2, 0.2);
    light(s);
    Table tab(5);
    const RtDouble T[3] = {0, 1, 0};
    RtDouble D[3], S[3];
    ASSERT_EQ(RiAnisotropicDiffuseTerm(tab.t, D, 5, T, 2, 0.5), 0u);
    ASSERT_EQ(RiAnisotropicSpecularTerm(tab.t, S, 5, T, 2, 0.5), 0u);
    const RtDouble *V = globals()->unitI;
    double expectD[3] = {0, 0, 0}, expectS[3] = {0, 0, 0};
    for (const RtLightSample &l : s.items) {
        const double nl = l.direction[2];
        // This is the z of (V + L) / 2 without renormalising. The first sample has L.z of about
        // 0.8944, so nh is about 0.4475 and its fifth power about 0.0179. Spacing, height and
        // groove do not enter either expected sum.
        const double nh = (-V[2] + l.direction[2]) / 2;
        for (int i = 0; i < 3; ++i) {
            expectD[i] += nl * l.colour[i];
            expectS[i] += (nh > 0 ? std::pow(nh, 5) : 0) * l.colour[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(D[i], expectD[i], 1e-12);
        EXPECT_NEAR(S[i], expectS[i], 1e-12);
    }
}

// A groove along the normal takes the axis of the normal's smallest
// component: for N = z that frame has T = -x.
TEST_F(AnisotropicTerms, GrooveAlongTheNormalUsesTheSmallestAxis) {
    Samples s;
    s.add(0.5, -0.3, 1, 1, 1, 1);
    light(s);
    Table tab(10);
    const RtDouble along[3] = {0, 0, 2};
    // Passing the fallback's tangent explicitly must give the same result; the groove along z has
    // no part perpendicular to the normal from which a tangent could be made.
    const RtDouble minusX[3] = {-1, 0, 0};
    for (Term term : TERMS) {
        RtDouble a[3], b[3];
        ASSERT_EQ(term(tab.t, a, 10, along, 2.2, 0.4), 0u);
        ASSERT_EQ(term(tab.t, b, 10, minusX, 2.2, 0.4), 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(a[i]));
            EXPECT_DOUBLE_EQ(a[i], b[i]);
        }
    }
}

// Cylinders far apart leave the floor: the diffuse term tends to N.L.
TEST_F(AnisotropicTerms, SparseCylindersApproachTheFlatFloor) {
    viewFrom(0, 0, 1);
    Samples s;
    s.add(0.5, 0.2, 1, 1, 1, 1);
    light(s);
    Table tab(4);
    const RtDouble T[3] = {1, 0, 0};
    RtDouble D[3];
    // Spacing 1000 with height 0 leaves almost only floor. N.L here is 1 / sqrt(1.29), about
    // 0.8805, and the white light makes D[0] directly comparable to it.
    ASSERT_EQ(RiAnisotropicDiffuseTerm(tab.t, D, 4, T, 1000, 0), 0u);
    EXPECT_NEAR(D[0], s.items[0].direction[2], 0.01);
}

TEST_F(AnisotropicTerms, BadArgumentsAndMissingClassesAnswerAStatus) {
    Table tab(4);
    const RtDouble T[3] = {1, 0, 0};
    RtDouble out[3] = {5, 5, 5};
    for (Term term : TERMS) {
        EXPECT_EQ(term(nullptr, out, 4, T, 1, 0), RI_ERR_BAD_ARG);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(term(tab.t, out, 4, nullptr, 1, 0), RI_ERR_BAD_ARG);
        EXPECT_EQ(term(tab.t, nullptr, 4, T, 1, 0), RI_ERR_BAD_ARG);
    }
    ASSERT_EQ(RiAnisotropicClassesDestroy(), 0u);
    for (Term term : TERMS) {
        // Refilled for each term, so the zero checked below must come from that call.
        out[0] = 5;
        EXPECT_EQ(term(tab.t, out, 4, T, 1, 0), RI_NOT_STARTED);
        EXPECT_EQ(out[0], 0.0);
    }
    // TearDown expects its own destroy to succeed, so the classes are put back.
    ASSERT_EQ(RiAnisotropicClassesCreate(), 0u);
}

// Copy, compare and free of the class data.
TEST_F(AnisotropicTerms, CopyCompareAndFree) {
    RtReflectanceClass *cls = RiReflectanceClassFindById(RI_REFLECTANCE_ANISOTROPIC_DIFFUSE);
    ASSERT_NE(cls, nullptr);
    auto copy = (RtReflectanceCopyData)RiReflectanceClassGetMethod(cls, RI_REFLECTANCE_METHOD_COPY_DATA);
    auto release = (RtReflectanceFreeData)RiReflectanceClassGetMethod(cls, RI_REFLECTANCE_METHOD_FREE_DATA);
    auto compare = (RtReflectanceCompareData)RiReflectanceClassGetMethod(cls, RI_REFLECTANCE_METHOD_COMPARE_DATA);
    ASSERT_TRUE(copy && release && compare);

    Table tab(3);
    RtDouble result[3] = {0.1, 0.2, 0.3}, scratch[3] = {0, 0, 0}, T[3] = {1, 0, 0};
    RtAnisotropicTermData data{tab.t, result, scratch, 3, T, 1.5, 0.5};
    ASSERT_EQ(RiReflectanceClassSetData(cls, &data), 0u);
    void *a = nullptr;
    ASSERT_EQ(copy(cls, &a), 0u);
    ASSERT_NE(a, nullptr);
    auto *ca = static_cast<RtAnisotropicTermData *>(a);
    // The copy needs its own table and groove, since the originals belong to this test's locals;
    // the contents of the table must still match byte for byte.
    EXPECT_NE(ca->table, tab.t);
    EXPECT_NE(ca->groove, T);
    EXPECT_EQ(std::memcmp(ca->table, tab.t, sizeof *tab.t), 0);

    struct Case {
        const char *name;
        double dh;
        double dd;
        double groove0;
        RtInt32 differ;
    } cases[] = {
        {"identical", 0, 0, 1, 0},
        {"h 0.00005 apart", 0.00005, 0, 1, 0},
        {"h 0.001 apart", 0.001, 0, 1, 1},
        {"d 0.001 apart", 0, 0.001, 1, 1},
        {"other groove", 0, 0, 0.5, 1},
    };
    // The height tolerance lies between the cases: 0.50005 against 0.5 counts as equal, 0.501 does
    // not. The record compared here has another table and groove address than the copy, so
    // "identical" also shows that equal contents are enough.
    for (const Case &c : cases) {
        RtDouble T2[3] = {c.groove0, 0, 0};
        RtAnisotropicTermData other{tab.t, result, scratch, 3, T2, 1.5 + c.dd, 0.5 + c.dh};
        // Compare returns status 0 either way and puts its verdict in differ, so -1 would reveal a
        // verdict that was never written.
        RtInt32 differ = -1;
        ASSERT_EQ(compare(cls, a, &other, &differ), 0u) << c.name;
        EXPECT_EQ(differ, c.differ) << c.name;
    }
    RtInt32 differ = -1;
    // A missing record counts as different, not as an error.
    EXPECT_EQ(compare(cls, a, nullptr, &differ), 0u);
    EXPECT_EQ(differ, 1);

    // A class without data copies to an unfilled record.
    ASSERT_EQ(RiReflectanceClassSetData(cls, nullptr), 0u);
    void *b = nullptr;
    ASSERT_EQ(copy(cls, &b), 0u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<RtAnisotropicTermData *>(b)->table, nullptr);
    EXPECT_EQ(release(cls, a), 0u);
    // Free has to cope with the unfilled record, whose table is null, and below with no record at
    // all.
    EXPECT_EQ(release(cls, b), 0u);
    EXPECT_EQ(release(cls, nullptr), 0u);
}

} // namespace

namespace {

// A kernel without the shading core: nothing to register with, and the terms
// answer that they are not started.
class AnisotropicWithoutShading : public ShaddbTest {};

TEST_F(AnisotropicWithoutShading, ClassesStayUnregisteredAndTermsAnswerNotStarted) {
    // Creating the classes without a shading core still answers success, and so does destroying
    // them; only the term call reports the absence, after zeroing its output.
    ASSERT_EQ(RiAnisotropicClassesCreate(), 0u);
    Table tab(4);
    const RtDouble T[3] = {1, 0, 0};
    RtDouble out[3] = {5, 5, 5};
    EXPECT_EQ(RiAnisotropicDiffuseTerm(tab.t, out, 4, T, 1, 0), RI_NOT_STARTED);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(RiAnisotropicClassesDestroy(), 0u);
}

} // namespace
