// Shading maths: splines, reflection and refraction, normal reversal and
// clamping, the three Fresnel reflectances against the textbook
// reflectances, perturbed normals, and the 3x3 solver against an
// independent elimination.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "quarn/ritexmisc.h"
#include "shader/shader_fixture.h"

namespace {

// Checks shading routines by working out the same answer a second way and comparing the two.
// Helper functions supply a reference reflectance, incident rays, height callbacks and an
// elimination, and the tests give the routine and its reference the same input. Some routines take
// their vectors as arguments while others read the current shading record, so a test must fill the
// fields its call reads before making the call. Outputs are often preset to values that no right
// answer has, so a call that fails to write, or writes when it must not, shows up.
constexpr double PI = 3.14159265358979323846;

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The textbook unpolarised reflectance between media n1 (incident side) and
// n2 at incidence angle theta; 1 under total internal reflection.
double textbookFresnel(double n1, double n2, double theta) {
    const double ci = std::cos(theta), st = n1 / n2 * std::sin(theta);
    // Leaving here also keeps the square root below away from a negative argument.
    if (st >= 1) return 1;
    const double ct = std::sqrt(1 - st * st);
    // At theta 0 from air into index 1.5, ci and ct are both 1, so rs = -0.5 / 2.5 = -0.2 and rp =
    // 0.2. The mean of their squares is 0.04, the figure the normal-incidence test uses.
    const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
    const double rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct);
    return (rs * rs + rp * rp) / 2;
}

// A unit incident direction at angle theta to -N (coming from outside) for
// N = (0, 0, 1), in the x-z plane.
void incidentAt(double theta, double I[3]) {
    // Sine and cosine of one angle give length 1, and the minus sign below turns the ray against
    // N: theta 0 gives (0, 0, -1). All three components are written, so the target may also be a
    // field of the shading record.
    I[0] = std::sin(theta);
    I[1] = 0;
    I[2] = -std::cos(theta);
}

class ShadingMaths : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        g = globals();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use g
        // without checking it again.
        ASSERT_NE(g, nullptr);
        // N is a pointer. Aiming it at the record's own storage lets a test change the normal
        // through NStore and have routines that read g->N see the change.
        g->N = g->NStore;
        g->NStore[0] = g->NStore[1] = 0;
        g->NStore[2] = 1;
    }
    RtShadingGlobals *g = nullptr;
};

TEST_F(ShadingMaths, DielectricFresnelIsTheTextbookAverageFromOutside) {
    const double N[3] = {0, 0, 1};
    for (int degrees = 0; degrees < 90; degrees += 7) {
        const double theta = degrees * PI / 180;
        // A reflectance cannot be -1, so a call that leaves F unwritten fails the comparison.
        double I[3], F = -1;
        incidentAt(theta, I);
        ASSERT_EQ(RiFresnelSolidReflectCompute(&F, nullptr, nullptr, 1.5, I, N), 1) << degrees;
        EXPECT_NEAR(F, textbookFresnel(1, 1.5, theta), 1e-12) << degrees;
    }
}

TEST_F(ShadingMaths, DielectricFresnelFromInsideReflectsTotallyBeyondTheCriticalAngle) {
    const double N[3] = {0, 0, 1};
    // About 41.8 degrees, so with steps of 5 the angles up to 40 take the refracting branch and
    // those from 45 the total one. No step falls near the limit, where rounding could pick either
    // branch.
    const double critical = std::asin(1 / 1.5);
    for (int degrees = 0; degrees < 90; degrees += 5) {
        const double theta = degrees * PI / 180;
        // From inside the glass the ray runs along N.
        const double I[3] = {std::sin(theta), 0, std::cos(theta)};
        double F = -1;
        const RtInt32 r = RiFresnelSolidReflectCompute(&F, nullptr, nullptr, 1.5, I, N);
        if (theta > critical + 1e-9) {
            EXPECT_EQ(r, 0) << degrees;
            EXPECT_EQ(F, 1.0) << degrees;
        } else {
            EXPECT_EQ(r, 1) << degrees;
            EXPECT_NEAR(F, textbookFresnel(1.5, 1, theta), 1e-12) << degrees;
        }
    }
}

TEST_F(ShadingMaths, FresnelOfTheCurrentPointAtNormalIncidence) {
    // This form takes no vectors, so the ray goes into the record, and the normal is the one SetUp
    // stored there.
    g->unitI[0] = g->unitI[1] = 0;
    g->unitI[2] = -1;
    double F = 0, R[3], T[3];
    ASSERT_EQ(RiFresnelSolidReflect(&F, R, T, 1.5), 1);
    // ((1.5 - 1) / (1.5 + 1)) squared is 0.04. The reflected ray goes straight back along N and
    // the transmitted one goes straight on.
    EXPECT_NEAR(F, 0.04, 1e-15);
    EXPECT_NEAR(R[2], 1, 1e-15);
    EXPECT_NEAR(T[2], -1, 1e-15);
    // The conductor form with no extinction is the dielectric.
    const double n[3] = {1.5, 1.5, 1.5}, k[3] = {0, 0, 0};
    double C[3];
    RiFresnelReflect(C, nullptr, n, k);
    for (double c : C) EXPECT_NEAR(c, 0.04, 1e-15);
}

TEST_F(ShadingMaths, ConductorFresnelWithoutExtinctionIsTheDielectricAtEveryAngle) {
    // Three different indices, one for each channel, make a mix-up between channels visible: at
    // normal incidence 2.0 reflects about 0.111 and 1.2 only about 0.008.
    const double N[3] = {0, 0, 1}, n[3] = {1.2, 1.5, 2.0}, k[3] = {0, 0, 0};
    for (int degrees = 0; degrees < 90; degrees += 11) {
        const double theta = degrees * PI / 180;
        double I[3], C[3];
        incidentAt(theta, I);
        RiFresnelReflectCompute(C, nullptr, n, k, I, N);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(C[c], textbookFresnel(1, n[c], theta), 1e-12) << degrees;
    }
}

TEST_F(ShadingMaths, ImpedanceFresnelOfANonMagneticMediumIsTheTextbookAverage) {
    // A medium of index 1.5 has 1/1.5 of the outer impedance.
    const double Z = 376.70001220703125 / 1.5;
    for (int degrees = 0; degrees < 90; degrees += 13) {
        const double theta = degrees * PI / 180;
        incidentAt(theta, g->unitI);
        g->NStore[0] = g->NStore[1] = 0;
        // The call scales the record's normal to length 1, so the length of 2 has to be put back
        // on every pass for the check below to mean anything.
        g->NStore[2] = 2; // normalised in place
        double F = -1, first = 3, second = 4;
        ASSERT_EQ(RiFresnelReflectCoeff(&F, nullptr, nullptr, 1.5, Z, &first, &second), 1);
        EXPECT_NEAR(F, textbookFresnel(1, 1.5, theta), 1e-9) << degrees;
        EXPECT_DOUBLE_EQ(g->NStore[2], 1);
        EXPECT_EQ(first, 3); // the transfer values move only from behind
        EXPECT_EQ(second, 4);
    }
}

TEST_F(ShadingMaths, RefractionObeysSnellsLaw) {
    const double N[3] = {0, 0, 1};
    struct Case {
        double eta;
        bool inside;
    };
    // The last case enters a thinner medium from outside, so total reflection is reached there
    // too: n1 / n2 is 1.25, and the step at 54 degrees gives 1.25 * 0.809 = 1.011.
    const Case cases[] = {{1.5, false}, {1.33, false}, {1.5, true}, {0.8, false}};
    for (const Case &c : cases)
        for (int degrees = 0; degrees < 90; degrees += 9) {
            const double theta = degrees * PI / 180;
            double I[3];
            incidentAt(theta, I);
            // Flipping only z keeps the angle to the normal's axis and makes the ray run along N,
            // which is how the routine knows it starts inside.
            if (c.inside) I[2] = -I[2];
            // Index of the side the ray comes from and of the side it enters.
            const double n1 = c.inside ? c.eta : 1, n2 = c.inside ? 1 : c.eta;
            double out[3] = {7, 7, 7};
            const RtInt32 r = RiRefract(out, I, N, c.eta);
            // Sine of the refracted angle. At 45 degrees into index 1.5 it is 0.7071 / 1.5 =
            // 0.4714, which is also the x component wanted from the unit result.
            const double st = n1 / n2 * std::sin(theta);
            if (st > 1) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(out[0], 7); // untouched
                continue;
            }
            ASSERT_EQ(r, 1) << c.eta << " " << degrees;
            EXPECT_NEAR(std::sqrt(dot3(out, out)), 1, 1e-12);
            EXPECT_NEAR(out[1], 0, 1e-15);                       // in the plane of incidence
            EXPECT_NEAR(out[0], st, 1e-12);                      // n1 sin i = n2 sin t
            // Equal signs of z mean the ray goes on to the far side; a reflected ray would give a
            // negative product.
            EXPECT_GT(out[2] * I[2], 0); // continues through the surface
            // The transmitted vector of the Fresnel term is the same ray.
            double F, T[3];
            ASSERT_EQ(RiFresnelSolidReflectCompute(&F, nullptr, T, c.eta, I, N), 1);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(T[i], out[i], 1e-12);
        }
}

TEST_F(ShadingMaths, RefractionWithIndexOneAndReflection) {
    const double I[3] = {0.6, 0, -0.8}, N[3] = {0, 0, 1};
    double out[3];
    // With equal indices on both sides the ray must pass unbent.
    ASSERT_EQ(RiRefract(out, I, N, 1.0), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], I[i], 1e-15);
    RiReflect(out, I, N);
    EXPECT_DOUBLE_EQ(out[0], 0.6);
    EXPECT_DOUBLE_EQ(out[2], 0.8);
}

TEST_F(ShadingMaths, SplinesPassThroughTheInnerKnots) {
    struct Case {
        std::vector<double> knots;
        double t;
        RtInt32 result;
        double value;
    };
    // Four knots make one segment, from the second knot to the third, and a further knot adds one
    // more. So {5, 1, 4, 2, 9} runs 1, 4, 2 and reaches its middle knot at t = 0.5. Three knots,
    // or t outside 0 to 1, are refused with result 0.
    const Case cases[] = {
        {{0, 1, 2, 3}, 0, 1, 1},    {{0, 1, 2, 3}, 1, 1, 2},   {{0, 1, 2, 3}, 0.5, 1, 1.5},
        {{5, 1, 4, 2, 9}, 0.5, 1, 4}, {{5, 1, 4, 2, 9}, 1, 1, 2}, {{0, 1, 2}, 0.5, 0, -1},
        {{0, 1, 2, 3}, -0.1, 0, -1}, {{0, 1, 2, 3}, 1.1, 0, -1},
    };
    for (const Case &c : cases) {
        double v = -1;
        // The knots lie in a vector of exactly their count: reading past the
        // last one is caught.
        EXPECT_EQ(RiSplineFloat(&v, c.t, (RtInt32)c.knots.size(), c.knots.data()), c.result) << c.t;
        // For the refused cases the wanted value is the preset -1, which shows that the output was
        // left alone.
        EXPECT_DOUBLE_EQ(v, c.value) << c.t;
    }
    // Four points of three coordinates laid end to end. The count passed below is in points, not
    // doubles, and t = 1 lands on the third point, (4, 5, 6).
    const std::vector<double> points = {0, 0, 0, 1, 2, 3, 4, 5, 6, 9, 9, 9};
    double p[3];
    ASSERT_EQ(RiSplinePoint(p, 1, 4, points.data()), 1);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[2], 6);
    ASSERT_EQ(RiSplineColour(p, 0, 4, points.data()), 1);
    EXPECT_EQ(p[1], 2);
}

TEST_F(ShadingMaths, NormalReversalFollowsInsideSolid) {
    g->Ng[0] = 0, g->Ng[1] = 1, g->Ng[2] = 0;
    g->inside_solid = 0;
    RiReverseNormals();
    EXPECT_EQ(g->N[2], 1);
    // Inside a solid both the shading normal and the geometric normal turn round; outside, the
    // call above left N as it was.
    g->inside_solid = 1;
    RiReverseNormals();
    EXPECT_EQ(g->N[2], -1);
    EXPECT_EQ(g->Ng[1], -1);
}

TEST_F(ShadingMaths, ClampingKeepsCloseNormalsAndReplacesOppositeOnes) {
    const double r[3] = {0, 0, 1}, v[3] = {0, 0, -1};
    double close[3] = {0, 0.04, 0.9992};
    RiClampNormal(close, r, v);
    // Compared exactly, because a normal this near to r must come back unchanged, not merely
    // close.
    EXPECT_EQ(close[1], 0.04);
    double opposite[3] = {0, 0, -1};
    RiClampNormal(opposite, r, v);
    EXPECT_EQ(opposite[2], 1);
    // Seen along r a normal may lean 45 degrees at most; seen at grazing
    // incidence not at all.
    double n[3] = {0, 1, 0};
    RiClampNormal(n, r, v);
    // Divided by the length, since only the direction is being checked: a normal at right angles
    // to r is pulled back to 45 degrees from it.
    EXPECT_NEAR(dot3(n, r) / std::sqrt(dot3(n, n)), std::sqrt(0.5), 1e-12);
    const double grazing[3] = {1, 0, 0};
    double m[3] = {0, 1, 0};
    RiClampNormal(m, r, grazing);
    EXPECT_NEAR(m[2], 1, 1e-12);
}

double flat3(const RtDouble *, void *) { return 0.25; }
double flat2(RtDouble, RtDouble, void *) { return 0.25; }
// Height equal to s, which is a slope of exactly 1 along s and none along t.
double rampS(RtDouble s, RtDouble, void *) { return s; }

TEST_F(ShadingMaths, PerturbedNormalsOfFlatHeightsAreTheNormal) {
    double out[3] = {};
    const double P[3] = {1, 2, 3};
    // The call returns the pointer it was given, so it can be used inside an expression.
    EXPECT_EQ(RiCalculateNormal2D(out, 0.5, 0.5, flat2, nullptr), out);
    EXPECT_EQ(out[2], 1);
    RiCalculateNormal3D(out, P, flat3, nullptr);
    EXPECT_NEAR(out[2], 1, 1e-12);
    // A slope in s tilts the normal against dPds.
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    const double ds[3] = {1, 0, 0}, dt[3] = {0, 1, 0};
    std::memcpy(g->dPdsStore, ds, sizeof ds);
    std::memcpy(g->dPdtStore, dt, sizeof dt);
    g->orientation = 0;
    g->reverse = 0;
    g->vertexOffsets[3] = g->vertexOffsets[4] = -1;
    RiCalculateNormal2D(out, 0.5, 0.5, rampS, nullptr);
    // A slope of 1 over unit tangents tilts the normal to (-1, 0, 1), which has length sqrt(2) and
    // so becomes -0.7071 and 0.7071.
    EXPECT_NEAR(out[0], -std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(out[2], std::sqrt(0.5), 1e-9);
}

// An elimination with partial pivoting, independent of the solver's rule.
void eliminate(double m[9], double b[3], double x[3]) {
    for (int c = 0; c < 3; ++c) {
        int p = c;
        // Takes the row with the largest entry in this column as pivot. The second system below
        // starts with 0, so its third row, starting with 3, has to be moved up before the
        // division.
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(m[3 * r + c]) > std::fabs(m[3 * p + c])) p = r;
        for (int k = 0; k < 3; ++k) std::swap(m[3 * c + k], m[3 * p + k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < 3; ++r) {
            const double f = m[3 * r + c] / m[3 * c + c];
            for (int k = c; k < 3; ++k) m[3 * r + k] -= f * m[3 * c + k];
            b[r] -= f * b[c];
        }
    }
    // The matrix is now upper triangular, so the unknowns come out last to first, each using those
    // already found.
    for (int r = 2; r >= 0; --r) {
        double v = b[r];
        for (int k = r + 1; k < 3; ++k) v -= m[3 * r + k] * x[k];
        x[r] = v / m[3 * r + r];
    }
}

double det3(const double m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

TEST_F(ShadingMaths, SolverEqualsAnIndependentElimination) {
    // Nine matrix entries row by row, then the three right-hand sides. The first system has
    // determinant -1 and solution (2, 3, -1).
    const double systems[][12] = {
        {2, 1, -1, -3, -1, 2, -2, 1, 2, 8, -11, -3},
        {0, 2, 1, 1, 0, 0, 3, 1, 5, 4, 1, 10},
        {1e-3, 7, 2, 4, 1e3, -5, 0.5, 0.25, 9, 1, 2, 3},
        {1, 2, 3, 0, 1, 4, 5, 6, 0, -1, 0.5, 2},
    };
    for (const auto &sys : systems) {
        double m[9], b[3], x[3], expected[3];
        std::memcpy(m, sys, sizeof m);
        std::memcpy(b, sys + 9, sizeof b);
        // The solver has to run before the elimination, which overwrites m and b. It takes the
        // determinant from the caller instead of working it out.
        ASSERT_EQ(RiSolve3x3(m, b, det3(m), x), 0u);
        eliminate(m, b, expected);
        // The tolerance grows with the expected value, and the added 1 keeps it from vanishing
        // when that value is near 0.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-9 * (1 + std::fabs(expected[i])));
    }
    // The second row is twice the first, so the determinant is 0, and passing 0 must give the
    // error status instead of a division.
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1}, b[3] = {1, 2, 3};
    double x[3];
    EXPECT_EQ(RiSolve3x3(singular, b, 0, x), 0x2000000Au);
}

} // namespace
