// A running kernel with the shading set-up, the driver layer and the
// standard renderer started, and helpers that build scenes of coloured
// polygons, set the camera and collect the rendered rows.
#ifndef QUARN_TESTS_RENDER_STD_FIXTURE_H
#define QUARN_TESTS_RENDER_STD_FIXTURE_H

#include <array>
#include <cstring>
#include <vector>

#include "quarn/rimaterial.h"
#include "quarn/rirenstd.h"
#include "quarn/rishadesetup.h"
#include "quarn/risysref.h"
#include "shader/shader_fixture.h"

using StdPos = std::array<double, 3>;

// The rows the renderer sent, as bytes (format 0xC0001) or doubles.
struct StdPicture {
    int width = 0, height = 0, channels = 3;
    std::vector<double> values;  // channels per pixel, rows top down
    // Rows in the order they arrived; a row sent twice is listed twice.
    std::vector<int> rowsSeen;
    // Rows lie one after another with the channels of a pixel side by side. In a picture 20 wide
    // with 3 channels, at(2, 1, 0) reads element (20 + 2) * 3 = 66.
    double at(int x, int y, int c) const { return values[((size_t)y * width + x) * channels + c]; }
};

class StdRenderTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryStandardRenderer), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_STANDARD_RENDERER, 0), 0u);
        // Has to come before the material is set up, because the material looks both shaders up by
        // name.
        defineShaders();
        material = RiMaterialCreate();
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "stdren vertex colour"), 0u);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "stdren unlit"), 0u);
        // Vertices take the point-sampled colour of their material.
        ASSERT_EQ(RiShadingSetMethod(2), 0u);
        // Drops what start-up reported, so a test sees only the diagnostics it causes itself.
        capturedDiagnostics().clear();
        s_picture = nullptr;
    }
    // Takes things down from user to used: the list is unset before it is destroyed, the
    // primitives let go of the material before it goes, and the view is unset before its end. The
    // base class comes last because the calls above need the kernel. The null checks cover a
    // set-up that stopped early.
    void TearDown() override {
        RtFunc none = nullptr;
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, none);
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        if (material) RiMaterialDestroy(material);
        if (view) {
            RiViewSet(nullptr);
            RiViewDestroy(view);
        }
        ShaderTest::TearDown();
    }

    // The colour shader copies the vertex colour ("Ci"); the reflectance
    // leaves it unlit.
    static RtStatus vertexColour(void *, RtShadingGlobals *g, void *) {
        if (g->Ci) std::memcpy(g->Co, g->Ci, sizeof g->Co);
        return 0;
    }
    static RtStatus unlit(void *, RtShadingGlobals *, void *) { return 0; }
    // A prototype that is already registered is left alone, so calling this again commits nothing
    // a second time.
    void defineShaders() {
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "stdren vertex colour")) {
            RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "stdren vertex colour", {});
            const RtData p = makeFunc((RtFunc)vertexColour);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "stdren unlit")) {
            RtStatus st = createShader(RI_SHADER_CLASS_REFLECTANCE, "stdren unlit", {});
            const RtData p = makeFunc((RtFunc)unlit);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
    }

    // A triangle with one colour per corner (two-sided), with the material.
    RtPrim *triangle(const std::array<StdPos, 3> &pts, const std::array<StdPos, 3> &colours) {
        RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_COLOUR};
        RtData data[2] = {makePointer((void *)pts.data()), makePointer((void *)colours.data())};
        const RtNat32 nverts[1] = {3}, idx[3] = {0, 1, 2};
        RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, idx, 2, ids, data);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        RiPrimitiveSetSidedness(p, 1);
        EXPECT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
        prims.push_back(p);
        return p;
    }
    // The list takes the primitives made so far, so this has to follow the last of them. It may be
    // called again: the old list is unset and destroyed before the new one is built.
    void setScene() {
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        scene = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    }
    // A perspective camera at from looking at to, with the given picture size.
    void camera(int width, int height, StdPos from = {0, 0, 10}, StdPos to = {0, 0, 0}, double angle = 40,
                RtEnum projection = RI_VIEW_PERSPECTIVE) {
        // The view is made once and changed by later calls, so a test can move the camera without
        // a second view to destroy.
        if (!view) {
            view = RiViewCreate();
            ASSERT_NE(view, nullptr);
        }
        const RtVector up = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(view, from.data(), to.data(), up, projection, angle), 0u);
        ASSERT_EQ(RiViewSetResolution(view, (RtNat32)width, (RtNat32)height, 1.0), 0u);
        // With the default camera at z = 10 looking down the z axis, distances 1 to 30 keep what
        // lies between z = 9 and z = -20.
        ASSERT_EQ(RiViewSetClipping(view, 1, 30), 0u);
        ASSERT_EQ(RiViewSet(view), 0u);
        // Only the bit with value 2 counts as a failure; other bits in the answer are let through.
        ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
    }

    // Renders through the scan-line override into a picture.
    RtStatus render(RtNat32 id, StdPicture &pic, int width, int height) {
        pic = StdPicture{};
        pic.width = width;
        pic.height = height;
        RtData f{};
        RiControlGet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f);
        // Read before the render, because collect gets a bare pointer and needs the format to know
        // whether it points to bytes or doubles.
        s_format = f.u.n32;
        pic.channels = (s_format == RI_STDREN_FORMAT_RGBA_DOUBLE || s_format == RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED) ? 4 : 3;
        // The -1 marks what no row has filled, so a row that was not sent can be told from a black
        // one.
        pic.values.assign((size_t)width * height * pic.channels, -1.0);
        // The callback receives just a row number and a buffer, so the target picture reaches it
        // through this static. It is cleared after the render, and collect then ignores further
        // calls.
        s_picture = &pic;
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)collect);
        const RtStatus st = RiExecute(id);
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
        s_picture = nullptr;
        return st;
    }
    static RtStatus collect(RtInt32 row, void *buffer) {
        StdPicture *pic = s_picture;
        if (!pic || row < 0 || row >= pic->height) return 0;
        pic->rowsSeen.push_back(row);
        for (int x = 0; x < pic->width; ++x)
            for (int c = 0; c < pic->channels; ++c) {
                double v;
                // Bytes are stored as 0 to 255 without scaling, while the double formats keep the
                // renderer's own values.
                if (s_format == RI_STDREN_FORMAT_RGB8) v = static_cast<const RtNat8 *>(buffer)[3 * x + c];
                else v = static_cast<const double *>(buffer)[pic->channels * x + c];
                pic->values[((size_t)row * pic->width + x) * pic->channels + c] = v;
            }
        return 0;
    }

    static void setNat(RtControlId id, RtNat32 v, RtType t = RI_TYPE_NAT32) {
        RtData d = makeNat32(v, t);
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }

    static inline StdPicture *s_picture = nullptr;
    static inline RtNat32 s_format = RI_STDREN_FORMAT_RGB8;
    RtMaterial *material = nullptr;
    std::vector<RtPrim *> prims;
    RtGenericReference *scene = nullptr;
    RtView view = nullptr;
};

#endif
