// The fogs: "ground fog" against the exponential law and a numeric integral
// of the height fog's density along the ray; "fog light" against a python3
// quadrature of the inverse-square integral along the ray, a spot light's
// share only over the stretch of the ray inside its cone (found by
// bisection of the cone's inside test, independently of the quadratic).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "quarn/ritone.h"
#include "shclas/shclas_fixture.h"
#include "shclas/shclas_tools.h"

namespace {

using shclas::python;
using shclas::run;

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void unit(double v[3]) {
    const double l = std::sqrt(dot(v, v));
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

class Fog : public ClassicShaderTest {
protected:
    void SetUp() override {
        ClassicShaderTest::SetUp();
        ASSERT_EQ(RiShaderDefineLightPoint(), 0u);
        ASSERT_EQ(RiShaderDefineLightSpot(), 0u);
    }
    void TearDown() override {
        RiLightListSet(nullptr);
        if (lightList) RiShaderReferenceDestroy(lightList, 0);
        for (RtShader *s : lights) RiShaderDestroy(s);
        ClassicShaderTest::TearDown();
    }
    static RtData triple(RtType type, double x, double y, double z) {
        RtData d{};
        d.type = type;
        d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
        return d;
    }
    static RtData flag(bool on) {
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.i32 = on;
        return d;
    }
    RtShader *light(const char *name, std::initializer_list<std::pair<const char *, RtData>> args) {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        lights.push_back(s);
        for (const auto &[n, v] : args) EXPECT_EQ(RiShaderSetArg(s, n, &v), 0u) << n;
        EXPECT_EQ(RiShaderExecuteEntry(s, 4, nullptr), 0u);
        return s;
    }
    void useLights() {
        std::vector<void *> items(lights.begin(), lights.end());
        lightList = RiGenericListCreate((RtInt32)items.size(), items.data());
        ASSERT_EQ(RiLightListSet(lightList), 0u);
    }
    // Shades the foreground for the ray from E along u to the distance D,
    // starting from the colour Co and the point P; answers Co.
    std::array<double, 3> shade(RtShader *s, const double E[3], const double u[3], double D, const double Co[3],
                                const double *P = nullptr) {
        const double n[3] = {0, 0, 1};
        EXPECT_EQ(RiShadingInitialisePoint(P ? P : E, n), 0u);
        RtShadingGlobals *g = globals();
        for (int k = 0; k < 3; ++k) {
            g->E[k] = E[k];
            g->unitI[k] = u[k];
            g->Co[k] = Co[k];
            if (g->Pw) g->Pw[k] = P ? P[k] : E[k] + D * u[k];
        }
        g->modI = D;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    std::vector<RtShader *> lights;
    RtGenericReference *lightList = nullptr;
};

// ---- Ground fog ---------------------------------------------------------------------------

TEST_F(Fog, UniformGroundFogKeepsExpMinusOneAtTheFogDistance) {
    RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, "ground fog");
    ASSERT_NE(s, nullptr);
    set(s, "fog distance", real(50));
    set(s, "fog colour", colour(0.2, 0.4, 0.6));
    const double E[3] = {1, 2, 3}, u[3] = {0, 1, 0}, Co[3] = {1, 0.5, 0};
    const auto c = shade(s, E, u, 50, Co);
    const double T = std::exp(-1.0);
    const double F[3] = {0.2, 0.4, 0.6};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], F[k] + (Co[k] - F[k]) * T, 1e-12);
    // "max density" 0.25 keeps at least 75 % of the colour.
    set(s, "max density", real(0.25));
    const auto kept = shade(s, E, u, 5000, Co);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kept[k], F[k] + (Co[k] - F[k]) * 0.75, 1e-12);
    // A background ray keeps its colour while the background is ignored, and
    // becomes the fog colour otherwise.
    const auto background = shade(s, E, u, 1e20, Co);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(background[k], Co[k]);
    set(s, "max density", real(1));
    set(s, "ignore background", flag(false));
    const auto fogged = shade(s, E, u, 1e20, Co);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fogged[k], F[k]);
}

// The transmission exp(-(1 / fog distance) x integral of exp(-h / H)) by
// Simpson's rule over the ray from the eye to where the fog ends.
double numericTransmission(const double E[3], const double u[3], double length, double H, double fogDistance,
                           double groundZ) {
    const int n = 200000;
    const double step = length / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const double h = E[2] + i * step * u[2] - groundZ;
        const double w = i == 0 || i == n ? 1 : (i % 2 ? 4 : 2);
        sum += w * std::exp(-h / H);
    }
    return std::exp(-sum * step / 3 / fogDistance);
}

TEST_F(Fog, HeightFogMatchesANumericIntegralOnSteepRays) {
    RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, "ground fog");
    ASSERT_NE(s, nullptr);
    const double H = 3, fogDistance = 40, groundZ = -1;
    set(s, "fog distance", real(fogDistance));
    set(s, "fog height", real(H));
    set(s, "fog colour", colour(1, 1, 1));
    set(s, "ground point", triple(RI_TYPE_POINT, 5, 5, groundZ));
    const double E[3] = {0, 0, 2}, Co[3] = {0, 0, 0};
    struct Case {
        double dx, dy, dz; // direction (normalised here)
        double D;          // distance to the point
    } cases[] = {{1, 0, -0.3, 8},  {0, 1, -0.5, 5},  {1, 1, 0.2, 20},   {-1, 0.5, 0.4, 30},
                 {0.3, 0, -1, 2.5}, {1, 0, 0.15, 60}, {0, -1, -0.12, 18}, {0.2, 0.1, 1, 12}};
    for (const Case &c : cases) {
        double u[3] = {c.dx, c.dy, c.dz};
        unit(u);
        SCOPED_TRACE(testing::Message() << u[0] << " " << u[1] << " " << u[2] << " D " << c.D);
        ASSERT_GE(std::fabs(u[2]), 0.1);
        const double P[3] = {E[0] + c.D * u[0], E[1] + c.D * u[1], E[2] + c.D * u[2]};
        const auto got = shade(s, E, u, c.D, Co, P);
        // The fog ends at the ground (a point below it takes the ray to the
        // ground only) and at the layer's top, 14 H.
        double length = c.D;
        if (P[2] < groundZ) length = (groundZ - E[2]) / u[2];
        if (P[2] - groundZ > 14 * H) length = (groundZ + 14 * H - E[2]) / u[2];
        const double T = numericTransmission(E, u, length, H, fogDistance, groundZ);
        EXPECT_NEAR(got[0], 1 - T, 1e-4);
        EXPECT_NEAR(got[1], 1 - T, 1e-4);
    }
    // With the eye below the ground, a ray going down is unchanged.
    const double low[3] = {0, 0, -3}, down[3] = {0, 0.6, -0.8}, grey[3] = {0.5, 0.5, 0.5};
    const auto unchanged = shade(s, low, down, 10, grey);
    for (double v : unchanged) EXPECT_EQ(v, 0.5);
}

// A zero ground normal stands for the default normal instead of dividing
// by zero.
TEST_F(Fog, AZeroGroundNormalGivesTheDefaultNormalNotANumberThatIsNone) {
    RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, "ground fog");
    ASSERT_NE(s, nullptr);
    set(s, "fog height", real(2));
    set(s, "fog distance", real(30));
    set(s, "ground normal", triple(RI_TYPE_VECTOR, 0, 0, 0));
    const RtData n = uniformOf(s, 2);
    EXPECT_EQ(n.u.dv[0], 0);
    EXPECT_EQ(n.u.dv[1], 0);
    EXPECT_EQ(n.u.dv[2], 1);
    const double E[3] = {0, 0, 1}, u[3] = {0.6, 0, -0.8}, Co[3] = {0, 0, 0};
    const auto c = shade(s, E, u, 1, Co);
    for (double v : c) EXPECT_TRUE(std::isfinite(v));
}

// ---- Fog light ----------------------------------------------------------------------------

TEST_F(Fog, FogLightEqualsDensityTimesTheInverseSquareIntegral) {
    // Scattering point and spot lights, and lights that must add nothing: a
    // point light without scattering.
    light("point", {{"location", triple(RI_TYPE_POINT, 2, 3, 1)},
                    {"colour", triple(RI_TYPE_COLOUR, 1, 0.5, 0.25)},
                    {"scattering", flag(true)}});
    light("point", {{"location", triple(RI_TYPE_POINT, -2, 1, 0)}, {"scattering", flag(false)}});
    light("spot", {{"location", triple(RI_TYPE_POINT, 0, 6, 4)},
                   {"to", triple(RI_TYPE_POINT, 0, 6, 0)},
                   {"cone angle", real(40)},
                   {"colour", triple(RI_TYPE_COLOUR, 0.2, 1, 0.6)},
                   {"scattering", flag(true)}});
    ASSERT_NO_FATAL_FAILURE(useLights());
    RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, "fog light");
    ASSERT_NE(s, nullptr);
    set(s, "fog density", real(0.37));
    ASSERT_EQ(RiShaderPrerender(s), 0u);

    struct Ray {
        double E[3], u[3], D;
    };
    std::vector<Ray> rays = {{{0, -5, 1}, {0, 1, 0}, 20},    {{0, -5, 1}, {0.1, 1, 0.05}, 15},
                             {{-3, 6, 1}, {1, 0, 0}, 6},     {{-3, 6, 1}, {1, 0, 0}, 1.5},
                             {{0, 6, 2}, {1, 0.2, -0.1}, 9}, {{0, 6, 2}, {0, 0, -1}, 1.5},
                             {{0, 6, 1}, {0, 0, 1}, 2.5},    {{0, 6, 1}, {1e-7, 0, 1}, 2.5},
                             {{5, 0, 3}, {-1, 1, 0}, 12},    {{0, 6, 8}, {0.05, 0, -1}, 7.5}};
    for (Ray &r : rays) unit(r.u);
    // The reference: per ray, the point light's integral over [0, D] and the
    // spot's over the part of [0, D] inside its cone.
    std::ostringstream py;
    py.precision(17);
    py << "import math\n"
          "def gl(f, a, b, n=64):\n"
          "    # composite Gauss-Legendre, 5 points on n panels\n"
          "    xs=[0,-0.5384693101056831,0.5384693101056831,-0.9061798459386640,0.9061798459386640]\n"
          "    ws=[0.5688888888888889,0.4786286704993665,0.4786286704993665,0.2369268850561891,0.2369268850561891]\n"
          "    h=(b-a)/n; s=0\n"
          "    for i in range(n):\n"
          "        m=a+(i+0.5)*h\n"
          "        s+=sum(w*f(m+0.5*h*x) for x,w in zip(xs,ws))*0.5*h\n"
          "    return s\n"
          "def inv2(E,u,L):\n"
          "    return lambda s: 1/sum((E[k]+s*u[k]-L[k])**2 for k in range(3))\n"
          "def inside(E,u,loc,to,c):\n"
          "    ax=[to[k]-loc[k] for k in range(3)]; la=math.sqrt(sum(a*a for a in ax))\n"
          "    def f(s):\n"
          "        v=[E[k]+s*u[k]-loc[k] for k in range(3)]; lv=math.sqrt(sum(a*a for a in v))\n"
          "        return lv>0 and sum(v[k]*ax[k] for k in range(3))/(lv*la) > math.cos(math.radians(c/2))\n"
          "    return f\n"
          "def stretches(f, D, n=20000):\n"
          "    out=[]; prev=f(0); start=0 if prev else None\n"
          "    for i in range(1,n+1):\n"
          "        s=D*i/n; cur=f(s)\n"
          "        if cur!=prev:\n"
          "            a,b=D*(i-1)/n,s\n"
          "            for _ in range(200):\n"
          "                m=(a+b)/2\n"
          "                if f(m)==prev: a=m\n"
          "                else: b=m\n"
          "            if cur: start=b\n"
          "            else: out.append((start,a))\n"
          "            prev=cur\n"
          "    if prev: out.append((start,D))\n"
          "    return out\n"
          "def ray(E,u,D):\n"
          "    p=gl(inv2(E,u,[2,3,1]),0,D)\n"
          "    sp=sum(gl(inv2(E,u,[0,6,4]),a,b) for a,b in stretches(inside(E,u,[0,6,4],[0,6,0],40),D))\n"
          "    print(repr(p), repr(sp))\n";
    for (const Ray &r : rays)
        py << "ray([" << r.E[0] << "," << r.E[1] << "," << r.E[2] << "],[" << r.u[0] << "," << r.u[1] << ","
           << r.u[2] << "]," << r.D << ")\n";
    const std::string path = testing::TempDir() + "foglight.py";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(py.str().c_str(), f);
    fclose(f);
    std::istringstream reference(run(python() + " " + path));
    int spotRays = 0;
    for (const Ray &r : rays) {
        double point = -1, spot = -1;
        ASSERT_TRUE(reference >> point >> spot) << "python3 failed";
        SCOPED_TRACE(testing::Message() << r.E[0] << "," << r.E[1] << "," << r.E[2] << " D " << r.D);
        const double zero[3] = {0, 0, 0};
        const auto got = shade(s, r.E, r.u, r.D, zero);
        const double want[3] = {0.37 * (1 * point + 0.2 * spot), 0.37 * (0.5 * point + 1 * spot),
                                0.37 * (0.25 * point + 0.6 * spot)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << k;
        spotRays += spot > 0;
    }
    EXPECT_GE(spotRays, 4); // the cases do cross the cone
    // Density 0 leaves the colour unchanged.
    set(s, "fog density", real(0));
    const double grey[3] = {0.5, 0.5, 0.5};
    const auto same = shade(s, rays[0].E, rays[0].u, rays[0].D, grey);
    for (double v : same) EXPECT_EQ(v, 0.5);
}

// A ray through a light's own location has an unbounded integral: that
// light adds nothing to it rather than a division by zero.
TEST_F(Fog, ARayThroughAPointLightAddsNothingFromIt) {
    light("point", {{"location", triple(RI_TYPE_POINT, 0, 5, 0)}, {"scattering", flag(true)}});
    ASSERT_NO_FATAL_FAILURE(useLights());
    RtShader *s = create(RI_SHADER_CLASS_FOREGROUND, "fog light");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(RiShaderPrerender(s), 0u);
    const double E[3] = {0, 0, 0}, u[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
    const auto c = shade(s, E, u, 10, zero);
    for (double v : c) EXPECT_EQ(v, 0);
    const double beside[3] = {0.5, 0, 0};
    const auto lit = shade(s, beside, u, 10, zero);
    EXPECT_GT(lit[0], 0);
}

} // namespace
