// Goniometric light evaluation: RiGonioRadiantIntensity over 10^6 random
// points around a light holding a pre-processed emission set (5 degree
// planes, 2.5 degree verticals), against a plain evaluation written here:
// the same angles from the same frame and a bilinear lookup on the same grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "paired.h"
#include "quarn/riemission.h"
#include "quarn/rigonio.h"
#include "quarn/rishpro.h"
#include "quarn/risystem.h"

namespace {

// Compares the library's intensity call with a hand-written evaluation over one shared set of
// random points. scene() builds everything once: it creates and pre-processes an emission set,
// loads it into an oriented light, then copies the resulting grid and steps for the plain side.
// plainIntensity reads the light's frame directly and interpolates in that copy, so both sides
// work from the same geometry and the same values. The benchmark sums the results of each side and
// takes a positive sum as success.
constexpr int POINTS = 1000000;
constexpr double PI = 3.141592653589793;

// ok turns true only as the last step of scene(), so the other fields may be used only when it is
// set.
struct Scene {
    RtGonioLight *light = nullptr;
    std::vector<double> grid; // plane by plane, nh x nv
    RtNat32 nh = 0, nv = 0;
    double dh = 0, dv = 0;
    std::vector<double> points; // x, y, z
    bool ok = false;
};

Scene &scene() {
    // A function-local static is initialised on the first call only, so later runs of the
    // benchmark reuse the light and the points.
    static Scene s = [] {
        Scene sc;
        if (RiSystemInitialise() != 0 || RiInstallModule(RiEntryProShaders) != 0 || RiSystemStart() != 0) return sc;
        std::vector<double> planes, verticals, values;
        for (int c = 0; c < 360; c += 5) planes.push_back(c);
        for (double g = 0; g <= 180.0; g += 2.5) verticals.push_back(g);
        // Planes form the outer loop and vertical angles the inner one, matching the index m * nv
        // + e used by plainIntensity. At c = 45 and g = 90 the value is 500 + 0 + 100 = 600; no
        // value falls below about 184, so the sums stay positive.
        for (double c : planes)
            for (double g : verticals)
                values.push_back(500 + 300 * std::cos(g * PI / 180) + 100 * std::sin(c * PI / 90) * std::sin(g * PI / 180));
        RtEmissionSet *set = RiEmissionSetCreate((RtNat32)planes.size(), planes.data(), (RtNat32)verticals.size(),
                                                 verticals.data(), values.data(), RI_EMISSION_TYPE_C);
        if (!set || RiEmissionSetPreProcess(set) != 0) return sc;
        sc.light = RiGonioLightCreate();
        if (!sc.light) return sc;
        // up is a point, not a direction: it lies one unit along x from pos.
        const RtPoint pos = {0.3, -0.2, 2.0}, aim = {0.5, 0.1, 0.0}, up = {1.3, -0.2, 2.0};
        RiGonioLightOrient(sc.light, pos, aim, up);
        const RtColour white = {1, 1, 1};
        RtGonioEmissionFunc em = RiDefaultGonioEmissionFunc;
        RtGonioNormaliseFunc no = RiDefaultGonioNormaliseFunc;
        RtGonioFreeFunc fr = RiDefaultGonioFreeFunc;
        RtGenericPtr data = set;
        const RtDouble scale = 1.0;
        RtDouble power = 0;
        if (RiGonioLightLoad(sc.light, white, &em, &no, &fr, nullptr, 0, &scale, &data, &power) != 0) return sc;
        // Counts and steps are read back from the pre-processed set rather than from the input
        // vectors, so they describe the grid as it is now stored.
        sc.nh = set->horizontalCount, sc.nv = set->verticalCount;
        sc.dh = set->horizontalStep, sc.dv = set->verticalStep;
        sc.grid.assign(set->values, set->values + set->valueCount);
        // The light's multiplier is folded into the copy in advance, which leaves the plain side
        // with nothing but the lookup.
        for (double &v : sc.grid) v *= sc.light->emissionMultiplier;
        std::mt19937_64 rng(12345);
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        sc.points.resize(3 * (size_t)POINTS);
        for (double &x : sc.points) x = u(rng);
        sc.ok = true;
        return sc;
    }();
    return s;
}

// The plain evaluation: angles from the light's frame, bilinear lookup.
double plainIntensity(const Scene &s, const double *q) {
    const RtGonioLight *l = s.light;
    // The vector runs from the point to the light, so theta is 0 where it is parallel to the axis.
    const double v[3] = {l->position[0] - q[0], l->position[1] - q[1], l->position[2] - q[2]};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A point practically at the light has no usable direction, and dividing by len would blow up.
    if (len < 1e-6) return 0;
    double c = (l->axis[0] * v[0] + l->axis[1] * v[1] + l->axis[2] * v[2]) / len;
    // Rounding can push the cosine just past 1 or -1, for which acos returns NaN.
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    const double theta = std::acos(c);
    const double a = l->plane1[0] * q[0] + l->plane1[1] * q[1] + l->plane1[2] * q[2] + l->plane1[3];
    const double b = l->plane2[0] * q[0] + l->plane2[1] * q[1] + l->plane2[2] * q[2] + l->plane2[3];
    double phi = std::atan2(a, b);
    // atan2 gives -PI to PI while the planes count from 0 upwards: -PI / 2 becomes 3 * PI / 2, or
    // 270 degrees.
    if (phi < 0) phi += 2 * PI;
    RtNat32 e = (RtNat32)(theta / s.dv);
    // Interpolation reads entries e and e + 1. With 73 angles 2.5 degrees apart, theta = PI gives
    // e = 72, which is pulled back to 71 with f = 1, so the last entry is returned exactly.
    if (e > s.nv - 2) e = s.nv - 2;
    const double f = (theta - e * s.dv) / s.dv;
    RtNat32 m = (RtNat32)(phi / s.dh);
    // The same limit for planes, as p1 needs row m + 1 to exist.
    if (m > s.nh - 2) m = s.nh - 2;
    const double w = (phi - m * s.dh) / s.dh;
    const double *p0 = &s.grid[(size_t)m * s.nv], *p1 = p0 + s.nv;
    const double i0 = p0[e] + f * (p0[e + 1] - p0[e]);
    const double i1 = p1[e] + f * (p1[e + 1] - p1[e]);
    return i0 + w * (i1 - i0);
}

void BM_GonioRadiantIntensity(benchmark::State &state) {
    Scene &s = scene();
    if (!s.ok) {
        state.SkipWithError("photometric library not available");
        return;
    }
    quarnbench::runPaired(
        state,
        [&] {
            double sum = 0;
            RtColour out;
            for (int i = 0; i < POINTS; ++i) {
                RiGonioRadiantIntensity(s.light, &s.points[3 * (size_t)i], out);
                sum += out[0];
            }
            // Keeps the compiler from dropping the loop as unused work.
            benchmark::DoNotOptimize(sum);
            return sum > 0;
        },
        [&] {
            double sum = 0;
            for (int i = 0; i < POINTS; ++i) {
                const double v = plainIntensity(s, &s.points[3 * (size_t)i]);
                sum += v > 0 ? v : 0;
            }
            benchmark::DoNotOptimize(sum);
            return sum > 0;
        });
}
BENCHMARK(BM_GonioRadiantIntensity)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
