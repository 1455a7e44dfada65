// Shading throughput: points of a triangle shaded through the built-in
// pipeline (ray hits: polygon set-up, vertex interpolation, the vertex
// stage, the default pipeline with a colour and a reflectance shader), with
// the point-sampled and the filtered entries, and the cost of running one
// shader on the globals. Lights are not part of the kernel yet: every point
// is shaded with none, so these are counters to judge later renderers and
// light counts against, not ratios to a peer.
#include <benchmark/benchmark.h>

#include <cmath>

#include "quarn/rigeom.h"
#include "quarn/rimaterial.h"
#include "quarn/ripoly.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishader.h"
#include "quarn/rishadexec.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

// Co = (s, t, 0.5): a colour that depends on the point.
RtStatus colourEntry(void *, RtShadingGlobals *g, void *) {
    g->Co[0] = g->s;
    g->Co[1] = g->t;
    g->Co[2] = 0.5;
    return 0;
}

// Scales Co by the cosine between the normal and the incoming ray.
RtStatus matteEntry(void *, RtShadingGlobals *g, void *) {
    const double c = std::fabs(g->N[0] * g->unitI[0] + g->N[1] * g->unitI[1] + g->N[2] * g->unitI[2]);
    for (double &v : g->Co) v *= 0.2 + 0.8 * c;
    return 0;
}

RtStatus updateNothing(void *) { return 0; }

RtShaderVersionHeader colourHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "bench colour", 0x07040300u};
RtShaderVersionHeader matteHeader{RI_SHADER_TAG, RI_SHADER_CLASS_REFLECTANCE, "bench matte", 0x07040300u};

void define(RtShaderClass cls, RtShaderVersionHeader *header, RtFunc entry) {
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(header));
    RiShaderPrototypeCreate(cls, h, nullptr, nullptr, nullptr);
    RtData f{};
    f.type = RI_TYPE_FUNC;
    for (RtNat32 e : {2u, 3u}) {
        f.u.func = entry;
        RiShaderSetEntry(e, &f);
    }
    f.u.func = (RtFunc)updateNothing;
    RiShaderSetEntry(4, &f);
    RiShaderPrototypeCommit(0);
}

struct Scene {
    RtPrim *prim = nullptr;
    void *poly = nullptr;
    RtMaterial *material = nullptr;

    Scene() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryShaderDatabase);
        RiInstallModule(RiEntryView);
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryTransforms);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryShader);
        RiSystemStart();
        define(RI_SHADER_CLASS_COLOUR, &colourHeader, (RtFunc)colourEntry);
        define(RI_SHADER_CLASS_REFLECTANCE, &matteHeader, (RtFunc)matteEntry);
        // A triangle in the z = 0 plane with texture coordinates.
        static const double world[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        static const double st[6] = {0, 0, 1, 0, 0, 1};
        const RtNat32 nverts = 3, idx[3] = {0, 1, 2};
        const RtPropertyId props[2] = {RI_VERT_WORLD, RI_VERT_TEXCOORDS};
        RtData data[2]{};
        data[0].type = data[1].type = RI_TYPE_GENERICPTR;
        data[0].u.ptr = (void *)world;
        data[1].u.ptr = (void *)st;
        prim = RiPrimitiveCreateMesh(1, nullptr, &nverts, idx, 2, props, data);
        material = RiMaterialCreate();
        RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "bench colour");
        RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "bench matte");
        RiPrimitiveSetMaterial(prim, material);
        RtData polys{};
        RiPrimitiveGetProperty(prim, RI_PROP_POLYS, &polys);
        if (polys.u.ptr) poly = *static_cast<void **>(polys.u.ptr);
    }
    ~Scene() {
        RiPrimitiveDestroy(prim);
        RiMaterialDestroy(material);
        RiSystemTerminate();
    }
};

constexpr int SIDE = 64; // points per side of the sampled square

void shadePoints(benchmark::State &state, RtInt32 method) {
    Scene scene;
    RiShadingSetMethod(method);
    RtShadingGlobals *g = RiShaderGetGlobals();
    const RtDouble down[3] = {0, 0, -1};
    double sum = 0;
    for (auto _ : state) {
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE - y; ++x) {
                const RtDouble origin[3] = {(x + 0.25) / SIDE, (y + 0.25) / SIDE, 2};
                g->modI = 2;
                RiRayShade(origin, down, scene.prim, scene.poly);
                sum += g->Co[0];
            }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * (SIDE * (SIDE + 1) / 2));
}

void BM_RayHitsPointSampled(benchmark::State &state) { shadePoints(state, RI_SHADING_METHOD_POINT); }
BENCHMARK(BM_RayHitsPointSampled);

void BM_RayHitsFiltered(benchmark::State &state) { shadePoints(state, RI_SHADING_METHOD_FILTERED); }
BENCHMARK(BM_RayHitsFiltered);

// One colour shader run on the current globals.
void BM_ShaderExecute(benchmark::State &state) {
    Scene scene;
    RtShader *colour = RiMaterialGetShader(scene.material, RI_SHADER_CLASS_COLOUR);
    for (auto _ : state) benchmark::DoNotOptimize(RiShaderExecute(colour));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShaderExecute);

} // namespace
