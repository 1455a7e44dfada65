// Per-point sampling of the adaptive lights over a 512 x 512 grid of points,
// shadows off: a unit rectangle area light and a clear sky, each at
// qualities 0.5 and 1 (the sky on a 32 x 32 grid), against a stratified sampler written here whose
// sample count is the smallest that reaches 1% error on the same points.
// Counters: the relative errors of both (against the exact contour integral
// for the rectangle, a fine stratified integral for the sky), the
// stratified sampler's n (n x n samples) and the memory of the light's
// render data at the end of the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "paired.h"
#include "quarn/riarealight.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rilight.h"
#include "quarn/riphoto.h"
#include "quarn/ripoly.h"
#include "quarn/rishadexec.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/rishpro.h"
#include "quarn/risky.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

// Each benchmark starts the kernel, builds a light with prepared render data and one light
// context, and measures errors before any timing. The kernel's side refills that context at each
// point and sums the ring of samples it gets back; the other side draws jittered samples from a
// generator with a fixed seed. The stratified sample count is searched first, so that the timed
// comparison is at a known error. Context, render data and light are plain pointers, released by
// hand after the counters have been read.
constexpr int GRID = 512;
// Every point of the grid sees the same dome; at quality 1 (16384 leaves a
// point) the full grid would take hours, so the sky runs on a 32 x 32 grid
// (ratios are per point either way).
constexpr int SKY_GRID = 32;
constexpr double PI = 3.141592653589793;
// The square lies in the plane z = 0; the points lie this far above it and look down.
constexpr double HEIGHT = 0.5;

bool kernel() {
    // The start runs once, on the first call, and its result, good or bad, serves the later
    // benchmarks. Modules are installed between the initialisation and the start of the system.
    static bool ok = [] {
        if (RiSystemInitialise() != 0) return false;
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        RiInstallModule(RiEntryGeometryOperators);
        RiInstallModule(RiEntryPhotometry);
        RiInstallModule(RiEntryProShaders);
        return !RI_STATUS_FAILED(RiSystemStart());
    }();
    return ok;
}

RtLight *makeLight() {
    RtLight *light = RiLightGenericLightCreate(RI_LIGHT_MODEL_SAMPLE_LIST, RI_LIGHT_TYPE_POINT);
    if (!light) return nullptr;
    // The fall-off type and the function that computes it are separate fields, so both are set.
    light->fallOffType = RI_FALLOFF_INVERSE_SQUARED;
    light->activeFallOff = (RtFunc)RiLightFallOff;
    return light;
}

// The exact irradiance of the unit square (exitance 1) at a point facing
// down: Lambert's contour integral.
double exactSquare(double x, double y, double h) {
    const double c[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        double a[3], b[3];
        // a and b run from the point to the two ends of one edge; their z component is -h.
        for (int k = 0; k < 3; ++k) a[k] = c[i][k] - (k == 0 ? x : k == 1 ? y : h), b[k] = c[(i + 1) % 4][k] - (k == 0 ? x : k == 1 ? y : h);
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // Rounding can push the cosine slightly outside -1 to 1, where acos gives NaN, hence the
        // clamp.
        const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb))));
        double g[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double lg = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        // Each edge adds the angle it spans, weighted by the z component of the unit normal of the
        // plane through the edge and the point. That normal has no length if the point is in line
        // with the edge, so h must not be 0.
        total += theta * (-g[2] / lg);
    }
    // The sign depends only on the direction round the square, so it is dropped. The 2 belongs to
    // the contour formula, and PI turns exitance 1 into radiance 1 / PI.
    return std::fabs(total) / 2 / PI;
}

// The stratified sampler: n x n jittered samples of the square.
double stratifiedSquare(double x, double y, double h, int n, std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // One random position inside cell (i, j), as an offset from the point: with n = 4 and
            // i = 1, the sample lies between 0.25 and 0.5 before x is taken off.
            const double px = (i + u(rng)) / n - x, py = (j + u(rng)) / n - y;
            const double d2 = px * px + py * py + h * h;
            sum += h * h / (d2 * d2); // cos_e cos_r / d^2 with both cosines h / d
        }
    // The mean of the n x n samples times the square's area, 1, and its radiance, 1 / PI.
    return sum / (PI * n * n);
}

// Cell centres from -1 to 2, used for both x and y: i = 0 gives about -0.997 and i = 511 about
// 1.997. The unit square is thus the middle third each way, and points beside it are tested as
// well as points over it.
double pointX(int i) { return -1.0 + 3.0 * (i + 0.5) / GRID; }

struct Rectangle {
    RtLight *light = nullptr;
    RtLightAreaRenderData *data = nullptr;
    RtLightContext *context = nullptr;
};

Rectangle makeRectangle(double quality) {
    Rectangle r;
    const std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    RtPropertyId world = RI_VERT_WORLD;
    RtData pts{};
    pts.type = RI_TYPE_GENERICPTR;
    pts.u.ptr = (void *)xyz.data();
    RtPrim *prim = RiPrimitiveCreatePolygon(4, 1, &world, &pts);
    r.light = makeLight();
    r.data = RiLightAreaRenderDataCreate();
    RtLightAreaTypeData *type = RiLightAreaTypeDataCreate();
    // Fills the union member that fits the argument: the pointer if one is given, else an integer
    // for an enum, else a double.
    auto set = [&](RtInt32 i, RtType t, double v, void *p = nullptr) {
        RtData d{};
        d.type = t;
        if (p) d.u.ptr = p;
        else if (t == RI_TYPE_ENUM) d.u.i32 = (RtInt32)v;
        else d.u.d = v;
        RiLightAreaRenderDataSetArg(r.data, i, &d);
    };
    set(3, RI_TYPE_GENERICPTR, 0, prim);
    set(32, RI_TYPE_GENERICPTR, 0, type);
    set(4, RI_TYPE_ENUM, 0);
    set(5, RI_TYPE_FLOAT, 1);
    // A colour needs three numbers, which set cannot carry, so it is passed directly.
    RtData white{};
    white.type = RI_TYPE_COLOUR;
    white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1;
    RiLightAreaRenderDataSetArg(r.data, 7, &white);
    set(0, RI_TYPE_FLOAT, quality);
    set(1, RI_TYPE_FLOAT, quality);
    r.light->renderData = r.data;
    // The prerender comes after the last argument and before the context, and oursAt relies on
    // both being ready.
    RiLightAreaRenderDataPrerender(r.data, r.light);
    RiLightContextCreate(r.light, &r.context);
    return r;
}

double oursAt(Rectangle &r, double x, double y) {
    const double p[3] = {x, y, HEIGHT}, n[3] = {0, 0, -1};
    RiLightContextFill(r.light, nullptr, nullptr, p, n, 0, r.context);
    // Cleared after every fill, so that shadows are off for this point whatever the fill left
    // there.
    r.context->shadowsOn = 0;
    RtInt32 lit = 1;
    RiLightAreaSamplesInitialise(r.context, &lit, r.data);
    // The sampler may clear lit or leave no samples; either way the point receives nothing.
    if (!lit || !r.context->sample) return 0;
    double sum = 0;
    RtLightSample *first = r.context->sample, *s = first;
    // The samples form a ring, so the loop ends on returning to the first one. It tests at the
    // bottom, since a test at the top would stop before the first sample.
    do {
        // One channel is enough because the light's colour is white.
        sum += s->colour[0] * s->cosine;
        s = s->next;
    } while (s != first);
    return sum;
}

// Largest relative error over a 32 x 32 sub-grid of the points.
template <class F> double largestError(F &&estimate) {
    double worst = 0;
    for (int i = 0; i < GRID; i += 16)
        for (int j = 0; j < GRID; j += 16) {
            const double x = pointX(i), y = pointX(j);
            const double exact = exactSquare(x, y, HEIGHT);
            // The error is taken relative to the exact value, so an estimate of 0.99 times it
            // counts as 0.01. The exact value is above 0 here, as the whole square is in front of
            // every point.
            worst = std::fmax(worst, std::fabs(estimate(x, y) / exact - 1));
        }
    return worst;
}

void BM_RectangleAreaLight(benchmark::State &state) {
    if (!kernel()) {
        state.SkipWithError("kernel did not start");
        return;
    }
    // The benchmark argument is the quality in hundredths: 50 means 0.5.
    const double quality = state.range(0) / 100.0;
    Rectangle r = makeRectangle(quality);
    // One polygon was given, so exactly one root is expected in the prepared data.
    if (!r.data || !r.context || r.data->rootCount != 1) {
        state.SkipWithError("light not prepared");
        return;
    }
    // The fixed seed repeats the same sequence in each run, and so the same search for n.
    std::mt19937 rng(7);
    // n grows by one until the worst error is at most 1%. The search gives up at 256, so a
    // reported n of 256 need not have reached that bound. Each trial draws fresh samples.
    int n = 1;
    while (n < 256 && largestError([&](double x, double y) { return stratifiedSquare(x, y, HEIGHT, n, rng); }) > 0.01) ++n;
    const double oursError = largestError([&](double x, double y) { return oursAt(r, x, y); });
    // Both sides add to this sum, and it is handed to DoNotOptimize at the end, so the compiler
    // cannot drop the work being timed.
    double sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            for (int i = 0; i < GRID; ++i)
                for (int j = 0; j < GRID; ++j) sink += oursAt(r, pointX(i), pointX(j));
            return true;
        },
        [&] {
            for (int i = 0; i < GRID; ++i)
                for (int j = 0; j < GRID; ++j) sink += stratifiedSquare(pointX(i), pointX(j), HEIGHT, n, rng);
            return true;
        });
    benchmark::DoNotOptimize(sink);
    state.counters["ours_error"] = oursError;
    state.counters["stratified_n"] = n;
    state.counters["patches"] = r.data->patchCount;
    state.counters["vertices"] = r.data->vertexCount;
    // The figure is computed from the counts and structure sizes, not measured, with a fixed 96
    // bytes added per vertex. It reads r.data, so it must come before the data is destroyed.
    state.counters["render_data_bytes"] =
        (double)sizeof(RtLightAreaRenderData) + r.data->patchCount * (sizeof(RtLightAreaPatch) + sizeof(RtLightAreaPatchData) + sizeof(RtLightSample)) +
        r.data->vertexCount * (sizeof(RtLightSample) + 96.0);
    RiLightContextDestroy(r.context);
    RiLightAreaRenderDataDestroy(r.data);
    RiLightGenericLightDestroy(r.light);
}
BENCHMARK(BM_RectangleAreaLight)->Arg(50)->Arg(100)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- Sky ---------------------------------------------------------------------------

struct Sky {
    RtLight *light = nullptr;
    RtLightSkyRenderData *data = nullptr;
    RtLightContext *context = nullptr;
    // The kernel's own sky function, kept so that the stratified sampler integrates the same sky
    // as the light.
    RtSkyDistributionFunc distribution = nullptr;
};

Sky makeSky(double quality) {
    Sky s;
    s.light = makeLight();
    s.data = RiLightSkyRenderDataCreate();
    // Unlike the rectangle's set, this one leaves the type field at zero and chooses only between
    // the integer and the double member.
    auto set = [&](RtInt32 code, double v, RtInt32 i = 0, bool integer = false) {
        RtData d{};
        if (integer) d.u.i32 = i;
        else d.u.d = v;
        RiLightSkyRenderDataSetArg(s.data, code, &d);
    };
    set(8, 0, 3, true);
    RtData white{};
    white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1;
    RiLightSkyRenderDataSetArg(s.data, 0, &white);
    set(6, 30);
    set(7, 45);
    set(4, quality);
    set(12, quality);
    s.light->renderData = s.data;
    RiLightSkyRenderDataPrerender(s.data, s.light);
    RiLightContextCreate(s.light, &s.context);
    // Read after the prerender, together with the sun and zenith values that skyStratified takes
    // from the same data.
    s.distribution = s.data->distribution;
    return s;
}

double skyOurs(Sky &s, double x, double y) {
    // The point looks straight up, so its normal is the axis of the dome.
    const double p[3] = {x, y, 0}, n[3] = {0, 0, 1};
    RiLightContextFill(s.light, nullptr, nullptr, p, n, 0, s.context);
    s.context->shadowsOn = 0;
    RtInt32 lit = 1;
    RiLightSkySamplesInitialise(s.context, &lit, s.data);
    double sum = 0;
    RtLightSample *first = s.context->sample, *q = first;
    // The loop below reads a sample before it tests anything, so an empty list must return here.
    if (!q) return 0;
    do {
        // The colour is reduced to one photometric value, to be comparable with the luminance
        // summed by skyStratified.
        sum += RiPhotoConvertToPhoto(q->colour) * q->cosine;
        q = q->next;
    } while (q != first);
    return sum;
}

// Stratified irradiance of the sky (in luminance units): n x n strata of
// the hemisphere, uniform in solid angle.
double skyStratified(const Sky &s, int n, std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const RtLightSkyRenderData *d = s.data;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // c is the cosine of the angle from the zenith. Equal steps in c cover equal solid
            // angles, so no further weight is needed: with n = 2, the strata c < 0.5 and c >= 0.5
            // each hold half the dome.
            const double c = (i + u(rng)) / n, phi = 2 * PI * (j + u(rng)) / n;
            const double sn = std::sqrt(std::fmax(0.0, 1 - c * c));
            const double dir[3] = {sn * std::cos(phi), sn * std::sin(phi), c};
            const double cg = dir[0] * d->sunDirection[0] + dir[1] * d->sunDirection[1] + dir[2] * d->sunDirection[2];
            // asin(c) is the altitude of the direction and the acos its angle from the sun,
            // clamped against rounding.
            const double L = s.distribution(std::asin(c), d->solarAltitude, std::acos(std::fmax(-1.0, std::fmin(1.0, cg)))) *
                             d->zenithLuminance;
            sum += L * c;
        }
    // The mean times the hemisphere's solid angle, 2 PI. A uniform sky of luminance 1 has a mean
    // of 0.5 and gives PI.
    return sum * 2 * PI / (n * n);
}

void BM_SkyLight(benchmark::State &state) {
    if (!kernel()) {
        state.SkipWithError("kernel did not start");
        return;
    }
    const double quality = state.range(0) / 100.0;
    Sky s = makeSky(quality);
    if (!s.data || !s.context || !s.distribution) {
        state.SkipWithError("sky not prepared");
        return;
    }
    std::mt19937 rng(11);
    // 1500 x 1500 is 2.25 million samples. Both the search for n and ours_error are measured
    // against this one value.
    const double reference = skyStratified(s, 1500, rng);
    // The points do not differ here, so the worst case is taken over 32 repeated draws; a single
    // draw could be close by luck and end the search too early.
    auto worst = [&](int n) {
        double w = 0;
        for (int k = 0; k < 32; ++k) w = std::fmax(w, std::fabs(skyStratified(s, n, rng) / reference - 1));
        return w;
    };
    int n = 1;
    while (n < 512 && worst(n) > 0.01) ++n;
    const double oursError = std::fabs(skyOurs(s, 0, 0) / reference - 1);
    double sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            for (int i = 0; i < SKY_GRID; ++i)
                for (int j = 0; j < SKY_GRID; ++j) sink += skyOurs(s, pointX(i), pointX(j));
            return true;
        },
        [&] {
            for (int i = 0; i < SKY_GRID; ++i)
                for (int j = 0; j < SKY_GRID; ++j) sink += skyStratified(s, n, rng);
            return true;
        });
    benchmark::DoNotOptimize(sink);
    state.counters["ours_error"] = oursError;
    state.counters["stratified_n"] = n;
    state.counters["patches"] = s.data->patchCount;
    // Computed from the patch count as for the rectangle, here with two samples and twice 112
    // bytes per patch.
    state.counters["render_data_bytes"] =
        (double)sizeof(RtLightSkyRenderData) + s.data->patchCount * (sizeof(RtSkyPatch) + 2 * (sizeof(RtLightSample) + 112.0));
    RiLightContextDestroy(s.context);
    RiLightSkyRenderDataDestroy(s.data);
    RiLightGenericLightDestroy(s.light);
}
BENCHMARK(BM_SkyLight)->Arg(50)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
