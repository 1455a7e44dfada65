// A running kernel with the standard renderer, the multithreading module,
// the ray-tracing core (when this build has it), the ray-traced shadow module
// and the full ray tracer started, scenes of flat-coloured polygons, and
// renders into an in-memory image.
#ifndef QUARN_TESTS_RAYTRACE_RAYFULL_FIXTURE_H
#define QUARN_TESTS_RAYTRACE_RAYFULL_FIXTURE_H

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "quarn/riimage.h"
#include "quarn/rimultit.h"
#include "quarn/riraycor.h"
#include "quarn/rirayful.h"
#include "quarn/rirayshw.h"
#include "quarn/ritone.h"
#include "render/std_fixture.h"

// An 8-bit RGB picture read back from the in-memory image.
struct RayPicture {
    int width = 0, height = 0;
    std::vector<RtNat8> rgb;
    int at(int x, int y, int c) const { return rgb[((size_t)y * width + x) * 3 + c]; }
};

class RayFullTest : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        if (RiModuleIsInitialised(RI_MODULE_MULTIT, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        }
        ASSERT_EQ(RiInstallModule(RiEntryRayTraceCore), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryRayTraceShadows), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryRayTraceFull), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_RAY_TRACE_SHADOWS, 0), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_RAY_TRACE_FULL, 0), 0u);
        defineFlat();
        s_surfaceRuns = s_skyRuns = 0;
        s_samples.clear();
        s_recordSamples = false;
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        ASSERT_NE(img, nullptr);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        // Rays were traced for the renders: the core gives back the render
        // primitive list and the expansions it kept, as after every render.
        if (auto terminate = (RtStatus(*)(void))RiCallBackGet(0x880002u)) terminate();
        RiBackgroundSet(nullptr);
        for (RtPrim *p : prims) RiPrimitiveSetMaterial(p, nullptr);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        materials.clear();
        if (sky) RiShaderDestroy(sky);
        StdRenderTest::TearDown();
    }

    // Surfaces of one flat colour (unlit) and a black background; each
    // counts its runs, and the background records the sample it shades.
    struct Sample {
        double xs, ys, dir[3];
    };
    static RtStatus whiteSurface(void *, RtShadingGlobals *g, void *) {
        ++s_surfaceRuns;
        g->Co[0] = g->Co[1] = g->Co[2] = 1.0;
        return 0;
    }
    static RtStatus redSurface(void *, RtShadingGlobals *g, void *) {
        ++s_surfaceRuns;
        g->Co[0] = 1.0, g->Co[1] = g->Co[2] = 0.0;
        return 0;
    }
    static RtStatus blackSky(void *, RtShadingGlobals *g, void *) {
        ++s_skyRuns;
        g->Cb[0] = g->Cb[1] = g->Cb[2] = s_skyLevel;
        if (s_recordSamples) s_samples.push_back(Sample{g->xs, g->ys, {g->unitI[0], g->unitI[1], g->unitI[2]}});
        return 0;
    }
    void defineFlat() {
        const struct {
            RtShaderClass cls;
            const char *name;
            RtFunc f;
        } defs[] = {
            {RI_SHADER_CLASS_COLOUR, "rayfull white", (RtFunc)whiteSurface},
            {RI_SHADER_CLASS_COLOUR, "rayfull red", (RtFunc)redSurface},
            {RI_SHADER_CLASS_BACKGROUND, "rayfull sky", (RtFunc)blackSky},
        };
        for (const auto &d : defs) {
            if (RiShaderPrototypeFind(d.cls, d.name)) continue;
            RtStatus st = createShader(d.cls, d.name, {});
            const RtData p = makeFunc(d.f);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        sky = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "rayfull sky");
        ASSERT_NE(sky, nullptr);
        ASSERT_EQ(RiBackgroundSet(sky), 0u);
        s_skyLevel = 0.0;
    }
    // A material of one of the flat colours ("rayfull white", "rayfull red").
    RtMaterial *flatMaterial(const char *colour) {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, colour), 0u);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, "stdren unlit"), 0u);
        materials.push_back(m);
        return m;
    }
    // A two-sided polygon with the material.
    RtPrim *polygon(const std::vector<StdPos> &pts, RtMaterial *m) { return polygons({(RtNat32)pts.size()}, pts, m); }
    // A two-sided mesh of polygons with the material: polygon i takes the
    // next nverts[i] corners of pts.
    RtPrim *polygons(const std::vector<RtNat32> &nverts, const std::vector<StdPos> &pts, RtMaterial *m) {
        RtPropertyId ids[1] = {RI_VERT_WORLD};
        RtData data[1] = {makePointer((void *)pts.data())};
        std::vector<RtNat32> idx;
        for (RtNat32 i = 0; i < pts.size(); ++i) idx.push_back(i);
        RtPrim *p = RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), idx.data(), 1, ids, data);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        RiPrimitiveSetSidedness(p, 1);
        EXPECT_EQ(RiPrimitiveSetMaterial(p, m), 0u);
        prims.push_back(p);
        return p;
    }

    // The world point of the image position (px, py) (pixel corners at
    // whole numbers) on the plane z = 0, for a parallel view along -z.
    static StdPos worldAt(double px, double py) {
        RtData d27{}, d28{}, d12{};
        RiViewParamGet(27, &d27);
        RiViewParamGet(28, &d28);
        RiViewParamGet(12, &d12);
        const double *p = static_cast<const double *>(d27.u.ptr), *ab = static_cast<const double *>(d28.u.ptr);
        const RtNat32 *res = static_cast<const RtNat32 *>(d12.u.ptr);
        StdPos w;
        for (int i = 0; i < 3; ++i) w[i] = p[i] + px * ab[i] / res[0] + py * ab[3 + i] / res[1];
        w[2] = 0.0;
        return w;
    }

    // Renders an execute id into a new in-memory image of the view's size.
    RtStatus renderImage(RtNat32 id, RayPicture &pic, int width, int height) {
        pic = RayPicture{};
        pic.width = width;
        pic.height = height;
        RtImage *m = RiImageCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return 2;
        m->width = (RtNat32)width;
        m->height = (RtNat32)height;
        m->bitsPerPixel = 24;
        m->format = 0;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        std::memset(m->data, 0x55, (size_t)m->rowSize * m->height);
        RtData off = makeNat32(0, RI_TYPE_BOOLEAN);
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &off);
        RtDriver *previous = RiDriverGet();
        EXPECT_EQ(RiDriverSet(img), 0u);
        EXPECT_EQ(RiDriverDisplayBegin(img), 0u);
        RtData v = makePointer(m);
        EXPECT_EQ(RiDriverSetControl(img, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        if (beforeRender) beforeRender();
        const RtStatus st = RiExecute(id);
        RiDriverDisplayEnd(img);
        RiDriverSet(previous);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) pic.rgb.push_back(m->data[(size_t)y * m->rowSize + (size_t)x * 3 + c]);
        RiImageDestroy(m);
        return st;
    }

    static void setControl(RtControlId id, RtData value) { ASSERT_EQ(RiControlSet(id, &value), 0u); }

    static inline int s_surfaceRuns = 0, s_skyRuns = 0;
    static inline double s_skyLevel = 0.0;
    static inline bool s_recordSamples = false;
    static inline std::vector<Sample> s_samples;
    std::function<void()> beforeRender;
    std::vector<RtMaterial *> materials;
    RtShader *sky = nullptr;
    RtDriver *img = nullptr;
};

#endif
