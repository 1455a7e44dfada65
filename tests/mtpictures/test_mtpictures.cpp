// Pictures rendered with worker threads: the full ray tracer, the ray-traced
// preview and the ray-traced shadows give, pixel for pixel, the picture of
// the serial kernel with any number of workers, both into an in-memory image
// and through the BMP file driver (whose scan lines reach it from the main
// thread only).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "quarn/rirenstd.h"
#include "quarn/rishray.h"
#include "quarn/rishslte.h"
#include "raytrace/rayfull_fixture.h"

namespace {

constexpr int MTP_W = 40, MTP_H = 30;

// The worker counts compared with the serial kernel; QUARN_MTP_WORKERS
// names a single one (the ThreadSanitizer run uses 4).
std::vector<RtInt32> mtpWorkerCounts() {
    if (const char *one = std::getenv("QUARN_MTP_WORKERS")) return {(RtInt32)std::atoi(one)};
    return {1, 2, 4, 8};
}

class MtpPictures : public RayFullTest {
protected:
    void SetUp() override {
        RayFullTest::SetUp();
        if (RiModuleIsInitialised(38, 0) != 0) {
            ASSERT_EQ(RiInstallModule(RiEntryDriverBmp), 0u);
            ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        }
        mtpMakeRelay();
        // A sky of its own that keeps no count: workers shade it at once.
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "mtp sky")) {
            const RtStatus st = createShader(RI_SHADER_CLASS_BACKGROUND, "mtp sky", {});
            const RtData f = makeFunc((RtFunc)mtpSky);
            RiShaderSetEntry(2, &f);
            RiShaderSetEntry(3, &f);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        mtpSkyShader = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "mtp sky");
        ASSERT_NE(mtpSkyShader, nullptr);
        ASSERT_EQ(RiBackgroundSet(mtpSkyShader), 0u);
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "mirror")) {
            ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
            for (auto define : {RiShaderDefineColourPlain, RiShaderDefineReflectanceConstant,
                                RiShaderDefineReflectancePlastic, RiShaderDefineLightDistant,
                                RiShaderDefineReflectanceMirror})
                ASSERT_EQ(define(), 0u);
        }
    }
    void TearDown() override {
        mtpWorkers(-1);
        RiBackgroundSet(nullptr);
        if (mtpSkyShader) RiShaderDestroy(mtpSkyShader);
        RiLightListSet(nullptr);
        if (lights) RiShaderReferenceDestroy(lights, 0);
        if (light) RiShaderDestroy(light);
        RayFullTest::TearDown();
    }
    // The first dispatch with workers makes the module's relay driver, which
    // becomes the current driver when no other driver was made yet; made
    // here, before any display begins, it ends none.
    static void mtpMakeRelay() {
        mtpWorkers(2);
        RtMultiThreadJobSource *source = RiMultiThreadRegionJobsCreate(0, 9, 0, 63);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(RiMultiThreadBegin(source), 0u);
        RiMultiThreadEnd();
        RiMultiThreadJobSourceDestroy(source);
        mtpWorkers(-1);
    }
    static void mtpWorkers(RtInt32 n) {
        const RtData v = makeInt32(n);
        ASSERT_EQ(RiControlSet(RI_CONTROL_MT_THREADS, &v), 0u);
    }
    static void mtpSet(RtShader *s, const char *name, RtData v) { EXPECT_EQ(RiShaderSetArg(s, name, &v), 0u) << name; }
    static RtData mtpColour(double r, double g, double b) {
        RtData c{};
        c.type = RI_TYPE_COLOUR;
        c.u.dv[0] = r, c.u.dv[1] = g, c.u.dv[2] = b;
        return c;
    }
    RtMaterial *mtpMaterial(double r, double g, double b, const char *reflectance) {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        materials.push_back(m);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
        mtpSet(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), "colour", mtpColour(r, g, b));
        return m;
    }
    // A distant light from above and to the side whose shadows are traced.
    void mtpLight() {
        light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        ASSERT_NE(light, nullptr);
        RtData p{};
        p.type = RI_TYPE_POINT;
        p.u.dv[0] = 2, p.u.dv[1] = 3, p.u.dv[2] = 8;
        mtpSet(light, "location", p);
        p.u.dv[0] = p.u.dv[1] = p.u.dv[2] = 0;
        mtpSet(light, "to", p);
        mtpSet(light, "shadows", makeNat32(1, RI_TYPE_BOOLEAN));
        mtpSet(light, "shadow type", makeNat32(RI_SHADOW_HARD, RI_TYPE_ENUM));
        void *items[1] = {light};
        lights = RiGenericListCreate(1, items);
        ASSERT_EQ(RiLightListSet(lights), 0u);
    }
    // A floor, a box-like block of two squares casting shadows on it and,
    // with `mirror`, a tilted mirror at the back that shows both; with
    // `dense`, a wavy sheet of thousands of small triangles over the front
    // of the floor (enough for the workers to finish the octree side by side).
    void mtpScene(bool mirror, bool dense = false) {
        camera(MTP_W, MTP_H, {0, -9, 7}, {0, 0, 0}, 40);
        mtpLight();
        RtMaterial *floor = mtpMaterial(0.8, 0.8, 0.7, "plastic");
        RtMaterial *block = mtpMaterial(0.9, 0.2, 0.1, "plastic");
        polygon({{-6, -6, 0}, {6, -6, 0}, {6, 6, 0}, {-6, 6, 0}}, floor);
        polygon({{-2, -1, 2}, {0, -1, 2}, {0, 1, 2}, {-2, 1, 2}}, block);
        polygon({{-2, -1, 0}, {0, -1, 0}, {0, -1, 2}, {-2, -1, 2}}, block);
        polygon({{1, -2, 1}, {2.5, -2, 1}, {2.5, -0.5, 1}, {1, -0.5, 1}}, block);
        if (mirror) {
            RtMaterial *m = mtpMaterial(0.1, 0.1, 0.1, "mirror");
            RtShader *r = m ? RiMaterialGetShader(m, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
            ASSERT_NE(r, nullptr);
            mtpSet(r, "mirror factor", makeDouble(0.8, RI_TYPE_FLOAT));
            polygon({{-5, 3, 0}, {5, 3, 0}, {5, 5, 5}, {-5, 5, 5}}, m);
        }
        if (dense) {
            std::vector<StdPos> sheet;
            auto at = [](int u, int v) {
                const double x = -5 + u * 0.2, y = -5.5 + v * 0.2;
                return StdPos{x, y, 0.4 + 0.25 * std::sin(x * 1.7) * std::cos(y * 2.3)};
            };
            for (int i = 0; i < 40; ++i)
                for (int j = 0; j < 20; ++j) {
                    sheet.insert(sheet.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                    sheet.insert(sheet.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                }
            polygons(std::vector<RtNat32>(sheet.size() / 3, 3), sheet, mtpMaterial(0.3, 0.6, 0.3, "plastic"));
        }
        setScene();
    }
    // The picture of the execute id with n workers.
    RayPicture mtpRender(RtNat32 id, RtInt32 n) {
        mtpWorkers(n);
        RayPicture pic;
        EXPECT_EQ(renderImage(id, pic, MTP_W, MTP_H), 0u) << n << " workers";
        return pic;
    }
    // The bytes of a BMP file rendered with n workers.
    std::string mtpRenderFile(RtNat32 id, RtInt32 n) {
        mtpWorkers(n);
        RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
        if (!bmp) bmp = RiDriverCreate(RiEntryDriverBmp);
        EXPECT_NE(bmp, nullptr);
        if (!bmp) return {};
        char path[] = "/tmp/mtpXXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {};
        close(fd);
        FILE *f = std::fopen(path, "w+b");
        EXPECT_NE(f, nullptr);
        RtData v = makePointer(f);
        EXPECT_EQ(RiDriverSetControl(bmp, RI_CONTROL_DRIVER_FILE, &v), 0u);
        RtDriver *previous = RiDriverGet();
        EXPECT_EQ(RiDriverSet(bmp), 0u);
        EXPECT_EQ(RiDriverDisplayBegin(bmp), 0u);
        EXPECT_EQ(RiExecute(id), 0u) << n << " workers";
        RiDriverDisplayEnd(bmp);
        RiDriverSet(previous);
        std::fflush(f);
        std::rewind(f);
        std::string bytes;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
        std::fclose(f);
        std::remove(path);
        return bytes;
    }
    static int mtpDifferent(const RayPicture &a, const RayPicture &b) {
        int n = 0;
        for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) n += a.rgb[i] != b.rgb[i];
        return n + (int)(a.rgb.size() != b.rgb.size());
    }
    static RtStatus mtpSky(void *, RtShadingGlobals *g, void *) {
        g->Cb[0] = 0.2, g->Cb[1] = 0.3, g->Cb[2] = 0.5;
        return 0;
    }
    RtShader *light = nullptr;
    RtGenericReference *lights = nullptr;
    RtShader *mtpSkyShader = nullptr;
};

struct MtpCase {
    const char *what;
    RtNat32 id;
    bool mirror;
    bool dense;
};
const MtpCase MTP_CASES[] = {
    {"full, shadows and a mirror", RI_EXECUTE_RAY_TRACE_FULL, true, false},
    {"full, shadows", RI_EXECUTE_RAY_TRACE_FULL, false, false},
    {"preview, shadows and a mirror", RI_EXECUTE_RAYTRACE_PREVIEW, true, false},
    {"full, shadows, a mirror and a dense sheet", RI_EXECUTE_RAY_TRACE_FULL, true, true},
};

// Every worker count renders the serial picture; the picture is not flat
// (the shadows and the mirror show).
TEST_F(MtpPictures, WorkersRenderTheSerialPicture) {
    for (const MtpCase &c : MTP_CASES) {
        SCOPED_TRACE(c.what);
        RiPrimitiveListSet(nullptr);
        for (RtPrim *q : prims) {
            RiPrimitiveSetMaterial(q, nullptr);
            RiPrimitiveDestroy(q);
        }
        prims.clear();
        RiLightListSet(nullptr);
        if (lights) RiShaderReferenceDestroy(lights, 0);
        if (light) RiShaderDestroy(light);
        lights = nullptr, light = nullptr;
        mtpScene(c.mirror, c.dense);
        const RayPicture serial = mtpRender(c.id, 0);
        int distinct = 0;
        for (size_t i = 3; i < serial.rgb.size(); i += 3) distinct += serial.rgb[i] != serial.rgb[i - 3];
        EXPECT_GT(distinct, MTP_W * MTP_H / 20);
        for (RtInt32 n : mtpWorkerCounts()) EXPECT_EQ(mtpDifferent(serial, mtpRender(c.id, n)), 0) << n << " workers";
    }
}

// Scan lines relayed to the BMP file driver make the file the serial render
// writes.
TEST_F(MtpPictures, WorkersWriteTheSerialFile) {
    mtpScene(true);
    const std::string serial = mtpRenderFile(RI_EXECUTE_RAY_TRACE_FULL, 0);
    ASSERT_GT(serial.size(), (size_t)MTP_W * MTP_H * 3);
    EXPECT_TRUE(mtpRenderFile(RI_EXECUTE_RAY_TRACE_FULL, 4) == serial);
}

// With scan lines relayed as an extended image, a driver that does not take
// extended images (the in-memory image driver) still gets every line: the
// picture is the serial one.
TEST_F(MtpPictures, RelayedLinesReachADriverWithoutExtendedImages) {
    mtpScene(true);
    const RayPicture serial = mtpRender(RI_EXECUTE_RAY_TRACE_FULL, 0);
    RtData on = makeNat32(1, RI_TYPE_BOOLEAN), was{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_MT_RELAY, &was), 0u);
    ASSERT_EQ(RiControlSet(RI_CONTROL_MT_RELAY, &on), 0u);
    const RayPicture relayed = mtpRender(RI_EXECUTE_RAY_TRACE_FULL, 2);
    RiControlSet(RI_CONTROL_MT_RELAY, &was);
    EXPECT_EQ(mtpDifferent(serial, relayed), 0);
}

// Pixels of three doubles, which the in-memory image driver takes through
// its conversion of a begun image: with workers the main thread begins the
// image on the working copy of the current driver that the relayed lines
// are drawn through, so the picture is the serial one.
TEST_F(MtpPictures, RelayedDoublePixelsReachTheImageDriver) {
    mtpScene(true);
    RtData doubles{}, was{};
    doubles.type = RI_TYPE_ENUM;
    doubles.u.n32 = 0xC0002u;
    ASSERT_EQ(RiControlGet(0xC000Fu, &was), 0u);
    ASSERT_EQ(RiControlSet(0xC000Fu, &doubles), 0u);
    const RayPicture workers = mtpRender(RI_EXECUTE_RAY_TRACE_FULL, 2);
    const RayPicture serial = mtpRender(RI_EXECUTE_RAY_TRACE_FULL, 0);
    RiControlSet(0xC000Fu, &was);
    int distinct = 0;
    for (size_t i = 3; i < serial.rgb.size(); i += 3) distinct += serial.rgb[i] != serial.rgb[i - 3];
    EXPECT_GT(distinct, MTP_W * MTP_H / 20);
    EXPECT_EQ(mtpDifferent(serial, workers), 0);
}

} // namespace

// The preview oversampled by the standard renderer's factor: each output
// row sums the factor's rows of rays, so a worker's rows must hold whole
// groups of them; the picture is the serial one.
TEST_F(MtpPictures, OversampledPreviewIsTheSerialPicture) {
    ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_STANDARD_RENDERER, 0), 0u);
    mtpScene(true);
    RtData was{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_STDREN_SUPERSAMPLE, &was), 0u);
    const RayPicture plain = mtpRender(RI_EXECUTE_RAYTRACE_PREVIEW, 0);
    for (RtNat32 factor : {2u, 3u}) {
        const RtData v = makeNat32(factor, was.type);
        ASSERT_EQ(RiControlSet(RI_CONTROL_STDREN_SUPERSAMPLE, &v), 0u);
        const RayPicture serial = mtpRender(RI_EXECUTE_RAYTRACE_PREVIEW, 0);
        // The factor's rays are averaged: edges differ from the plain picture.
        EXPECT_GT(mtpDifferent(plain, serial), 0) << "factor " << factor;
        for (RtInt32 n : mtpWorkerCounts())
            EXPECT_EQ(mtpDifferent(serial, mtpRender(RI_EXECUTE_RAYTRACE_PREVIEW, n)), 0)
                << "factor " << factor << ", " << n << " workers";
    }
    RiControlSet(RI_CONTROL_STDREN_SUPERSAMPLE, &was);
}
