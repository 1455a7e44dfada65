// Lighting throughput, each next to the same arithmetic written inline so
// that the figures read as ratios (the cost of the light machinery over the
// bare formulas):
// - the diffuse and specular terms at a point lit by the benchmark scene's
//   two lights (a point light of 0.7 and a distant light of 0.3, as in the
//   shared CAD-like scene's view file) through the light list, the default
//   light group and the reflectance classes;
// - a percentage-closer lookup of a 1024 x 1024 spot shadow map with a
//   4 x 4 jittered filter, against a plain 4 x 4 box of depth comparisons.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rilight.h"
#include "quarn/ripoly.h"
#include "quarn/rimemman.h"
#include "quarn/rireflect.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishader.h"
#include "quarn/rishadexec.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

// The kernel light functions and the inline benchmark both read these constants, so a change here
// reaches both sides and the ratio still compares the same lighting.
const double POINT_POSITION[3] = {12, 30, 18};
const double POINT_RGB = 0.7;
// Not of unit length (about 1.194), so both users normalise a copy before taking cosines.
const double DISTANT_TO_LIGHT[3] = {0.35, 1, 0.55}; // opposite the light's direction
const double DISTANT_RGB = 0.3;

// Normalises in place and has no guard for a zero vector, which would divide by zero. The callers
// here pass vectors with a non-zero y component.
void unit(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
}

// Fills the sample hanging off the context for the current point: direction from the surface to
// the light, the distance in three forms, the cosine and the colour. The ground points lie 30
// below the light, so d cannot be zero here.
RtStatus evaluatePoint(RtLight *light, RtLightContext **context) {
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
        s->direction[i] = POINT_POSITION[i] - c->point[i];
        d2 += s->direction[i] * s->direction[i];
    }
    const double d = std::sqrt(d2);
    for (double &x : s->direction) x /= d;
    s->distance = d, s->squaredDistance = d2, s->inverseDistance = 1 / d;
    // Left unclamped, so a light behind the surface would give a negative cosine.
    s->cosine = c->normal[0] * s->direction[0] + c->normal[1] * s->direction[1] + c->normal[2] * s->direction[2];
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    return 0;
}

// The direction does not depend on the shaded point, and the distances are all 1 so that scaling
// by any of them changes nothing. The normalisation runs on each call, whereas the inline
// benchmark does it once before its loop.
RtStatus evaluateDistant(RtLight *light, RtLightContext **context) {
    RtLightContext *c = *context;
    RtLightSample *s = c->sample;
    std::memcpy(s->direction, DISTANT_TO_LIGHT, sizeof s->direction);
    unit(s->direction);
    s->distance = s->squaredDistance = s->inverseDistance = 1;
    s->cosine = c->normal[0] * s->direction[0] + c->normal[1] * s->direction[1] + c->normal[2] * s->direction[2];
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    return 0;
}

RtStatus updateNothing(void *) { return 0; }

RtShaderVersionHeader lightHeaders[2] = {
    {RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "bench point", 0x07040300u},
    {RI_SHADER_TAG, RI_SHADER_CLASS_LIGHT, "bench distant", 0x07040300u},
};

// Registers a light prototype and then makes one instance of it. The argument and the entry go to
// the current prototype, so they must come between its creation and the commit; the instance is
// then looked up by the name in the header, so the commit has to come first.
RtShader *makeLight(RtShaderVersionHeader *header, RtNat32 type, RtFunc evaluate, double rgb) {
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(header));
    RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_LIGHT, h, nullptr, nullptr, nullptr);
    // Static, so that the address stored in words.u.ptr stays valid after this function returns.
    static RtNat32 data[2][3] = {{RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_POINT, 0},
                                 {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT, 0}};
    RtData words{};
    words.type = RI_TYPE_GENERICPTR;
    words.u.ptr = data[type == RI_LIGHT_TYPE_POINT ? 0 : 1];
    st |= RiShaderPrototypeSetArg(RiShaderPrototypeGetCurrent(), "SMD:light data", nullptr, &words);
    RtData f{};
    f.type = RI_TYPE_FUNC;
    f.u.func = (RtFunc)updateNothing;
    st |= RiShaderSetEntry(4, &f);
    RiShaderPrototypeCommit(st);
    RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, header->name);
    auto *l = static_cast<RtLight *>(RiShaderGetData(s));
    // Equal channels let the benchmark sum channel 0 alone and still match the inline version,
    // which computes a single channel.
    l->colour[0] = l->colour[1] = l->colour[2] = rgb;
    RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, evaluate);
    return s;
}

// Keeps the system running with the two lights in the current light list for as long as the object
// lives.
struct Kernel {
    RtShader *lights[2] = {};
    RtGenericReference *list = nullptr;
    Kernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        RiSystemStart();
        lights[0] = makeLight(&lightHeaders[0], RI_LIGHT_TYPE_POINT, (RtFunc)evaluatePoint, POINT_RGB);
        lights[1] = makeLight(&lightHeaders[1], RI_LIGHT_TYPE_DISTANT, (RtFunc)evaluateDistant, DISTANT_RGB);
        void *items[2] = {lights[0], lights[1]};
        list = RiGenericListCreate(2, items);
        RiLightListSet(list);
        RiShadingInitialiseImage(2);
    }
    ~Kernel() {
        RiShadingTerminateImage();
        // The list is withdrawn before it is destroyed, and the lights go after the list that
        // refers to them. The system ends last because the calls above need it.
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(list, 0);
        RiShaderDestroy(lights[0]);
        RiShaderDestroy(lights[1]);
        RiSystemTerminate();
    }
};

// The index is split into i % 32 and i / 32, so 1024 gives a full 32 x 32 grid. Beyond 1504 the
// inline shadow lookup would leave its map: i / 32 = 47 gives t = 1.008.
constexpr int POINTS = 1024;

// Points on the ground plane y = 0 facing up, seen from the scene's eye.
struct Points {
    std::vector<double> p;
    Points() : p(3 * POINTS) {
        for (int i = 0; i < POINTS; ++i) {
            // Both axes run from -20 to 20 in steps of 40 / 31; i = 33 gives x = z = -18.71.
            p[3 * i] = -20 + 40.0 * (i % 32) / 31;
            p[3 * i + 1] = 0;
            p[3 * i + 2] = -20 + 40.0 * (i / 32) / 31;
        }
    }
};

const double NORMAL[3] = {0, 1, 0};
const double EYE[3] = {36, 40, 46};

// Points from the eye towards the surface, which is why the half vector further down subtracts it.
void viewDirection(const double *p, double unitI[3]) {
    for (int i = 0; i < 3; ++i) unitI[i] = p[i] - EYE[i];
    unit(unitI);
}

void BM_LightTermsThroughKernel(benchmark::State &state) {
    Kernel kernel;
    Points pts;
    RtShadingGlobals *g = RiShaderGetGlobals();
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < POINTS; ++i) {
            const double *p = &pts.p[3 * i];
            viewDirection(p, g->unitI);
            // Closes the light state of the previous point before the next one is set up. The view
            // direction is already in the globals, ahead of the specular term.
            RiShadingTerminateLights();
            RiShadingInitialisePoint(p, NORMAL);
            RtDouble d[3], s[3];
            RiDiffuseTerm(d);
            RiSpecularTerm(s, 20.0);
            sum += d[0] + s[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_LightTermsThroughKernel);

// The same two lights, Lambert and the normalised half-vector power, inline.
void BM_LightTermsInline(benchmark::State &state) {
    Points pts;
    double distant[3] = {DISTANT_TO_LIGHT[0], DISTANT_TO_LIGHT[1], DISTANT_TO_LIGHT[2]};
    unit(distant);
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < POINTS; ++i) {
            const double *p = &pts.p[3 * i];
            double unitI[3];
            viewDirection(p, unitI);
            double L[2][3], rgb[2] = {POINT_RGB, DISTANT_RGB};
            double d2 = 0;
            for (int k = 0; k < 3; ++k) {
                L[0][k] = POINT_POSITION[k] - p[k];
                d2 += L[0][k] * L[0][k];
            }
            for (int k = 0; k < 3; ++k) L[0][k] /= std::sqrt(d2);
            std::memcpy(L[1], distant, sizeof distant);
            double diffuse = 0, specular = 0;
            for (int l = 0; l < 2; ++l) {
                const double c = L[l][0] * NORMAL[0] + L[l][1] * NORMAL[1] + L[l][2] * NORMAL[2];
                // No clamp is needed, as both lights stand above the plane. For the first point
                // (-20, 0, -20) the cosines are 30 / 58.03 = 0.517 and 0.838, so diffuse is 0.517
                // * 0.7 + 0.838 * 0.3 = 0.613.
                diffuse += c * rgb[l];
                double h[3] = {L[l][0] - unitI[0], L[l][1] - unitI[1], L[l][2] - unitI[2]};
                const double a = h[0] * NORMAL[0] + h[1] * NORMAL[1] + h[2] * NORMAL[2];
                // h is not normalised beforehand, so its length is divided out here. The test also
                // skips a zero h, which would otherwise divide by zero.
                if (a > 0) specular += std::pow(a / std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]), 20.0) * rgb[l];
            }
            sum += diffuse + specular;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_LightTermsInline);

constexpr int RES = 1024;

// A spot map of one face whose left half sees an occluder at depth 1.
struct Map {
    // The face points into depths, so the vector must not be resized, and a copied Map would still
    // point at the original's texels.
    RtShadowMap map{};
    std::vector<double> depths;
    Map() : depths((size_t)RES * RES, RI_SHADOW_NOTHING) {
        for (int y = 0; y < RES; ++y)
            for (int x = 0; x < RES / 2; ++x) depths[(size_t)y * RES + x] = 1.0;
        map.valid = 1;
        map.type = 1;
        map.resolution = map.requestedResolution = RES;
        map.faces[0] = RtShadowMapFace{depths.data(), 0, RES - 1, 0, RES - 1};
        RiLightShadowMapSetSampling(&map, 0.0, 4, 1.0, 0.0); // a 4 x 4 grid
    }
};

void BM_ShadowLookupThroughKernel(benchmark::State &state) {
    Kernel kernel;
    Map m;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < POINTS; ++i) {
            // s sweeps from 0.25 to 0.75 across the occluder's edge at 0.5, so the grid has
            // columns on both sides of it. The inline benchmark uses the same coordinates and the
            // same receiver depth of 4.
            const double s = 0.25 + 0.5 * (i % 32) / 31, t = 0.25 + 0.5 * (i / 32) / 31;
            sum += RiLightSampleShadow(s, t, 4.0, &m.map, 0);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ShadowLookupThroughKernel);

void BM_ShadowLookupInline(benchmark::State &state) {
    Map m;
    // g is half the filter width in texels: 1024 / 256 = 4. The step is then 2, and the four
    // samples per axis sit at offsets -3, -1, 1 and 3.
    const double g = RES / 256.0, stepx = 2 * g / 4;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < POINTS; ++i) {
            const double s = 0.25 + 0.5 * (i % 32) / 31, t = 0.25 + 0.5 * (i / 32) / 31;
            int occluded = 0;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) {
                    // With s and t within 0.25 to 0.75 the indices stay between 253 and 771, so no
                    // bounds test is needed.
                    const int x = (int)(RES * s - g + stepx * (c + 0.5)), y = (int)(RES * t - g + stepx * (r + 0.5));
                    occluded += 4.0 > m.depths[(size_t)y * RES + x];
                }
            // Turns the count into the lit fraction: 16 occluded samples give 0, none gives 1, and
            // 4 would give 0.75.
            sum += 1 - occluded / 16.0;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ShadowLookupInline);

} // namespace
