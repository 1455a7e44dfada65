// A running kernel with the standard and the advanced renderer started, on
// the standard renderer's scene helpers, with the conversion of picture
// positions to world points and the in-memory driver for whole renders.
#ifndef QUARN_TESTS_RENDER_ADV_FIXTURE_H
#define QUARN_TESTS_RENDER_ADV_FIXTURE_H

#include <cmath>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rirenadv.h"
#include "quarn/ritone.h"
#include "render/std_fixture.h"

class AdvRenderTest : public StdRenderTest {
protected:
    void SetUp() override {
        StdRenderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryAdvancedRenderer), 0u);
        if (RiModuleIsInitialised(RI_MODULE_ADVANCED_RENDERER, 0) != 0) {
            ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        }
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_ADVANCED_RENDERER, 0), 0u);
        s_depths = nullptr;
    }
    void TearDown() override {
        RiBackgroundSet(nullptr);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        if (image) {
            RiDriverDisplayEnd(driver);
            RiImageDestroy(image);
        }
        StdRenderTest::TearDown();
    }

    // A background shader of one colour.
    static RtStatus whiteSky(void *, RtShadingGlobals *g, void *) {
        g->Cb[0] = g->Cb[1] = g->Cb[2] = 1.0;
        return 0;
    }
    void whiteBackground() {
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "advren white")) {
            RtStatus st = createShader(RI_SHADER_CLASS_BACKGROUND, "advren white", {});
            const RtData p = makeFunc((RtFunc)whiteSky);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "advren white");
        ASSERT_NE(s, nullptr);
        shaders.push_back(s);
        ASSERT_EQ(RiBackgroundSet(s), 0u);
    }

    // The world point on the plane where coordinate `axis` is 0, seen at
    // picture position (px, py) (pixels, rows down), through the current
    // view's screen-to-world matrix.
    StdPos pictureToWorld(double px, double py, int width, int height, int axis = 2) {
        RtMatrix w2s, s2w;
        EXPECT_EQ(RiViewGetMatrices(view, w2s, s2w), 0u);
        const double *m = &s2w[0][0];
        auto unproject = [&](double zs, double out[3]) {
            const double s[4] = {px / width, py / height, zs, 1};
            double h[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k)
                for (int r = 0; r < 4; ++r) h[k] += s[r] * m[4 * r + k];
            for (int k = 0; k < 3; ++k) out[k] = h[k] / h[3];
        };
        double a[3], b[3];
        unproject(0.25, a);
        unproject(0.75, b);
        const double t = a[axis] / (a[axis] - b[axis]);
        StdPos p = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
        p[(size_t)axis] = 0;
        return p;
    }
    // The picture position of a world point (x right, y down).
    std::array<double, 2> worldToPicture(const StdPos &p, int width, int height) {
        RtHPoint h;
        EXPECT_EQ(RiViewProjectWorldToScreen(p.data(), h), 0u);
        return {h[0] / h[3] * width, h[1] / h[3] * height};
    }

    // Renders a depth picture (one double per pixel) through the override.
    RtStatus renderDepths(std::vector<double> &out, int width, int height) {
        out.assign((size_t)width * height, -1.0);
        s_depths = &out;
        s_width = width;
        s_height = height;
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)collectDepths);
        const RtStatus st = RiExecute(RI_EXECUTE_ADVREN_SHADOW_MAP);
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
        s_depths = nullptr;
        return st;
    }
    static RtStatus collectDepths(RtInt32 row, void *buffer) {
        if (!s_depths || row < 0 || row >= s_height) return 0;
        std::memcpy(s_depths->data() + (size_t)row * s_width, buffer, sizeof(double) * s_width);
        return 0;
    }

    // Renders through the in-memory image driver (8-bit RGB rows).
    RtStatus renderToImage(RtNat32 id, int width, int height) {
        if (!driver) driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        EXPECT_NE(driver, nullptr);
        if (!driver) return 2;
        if (image) {
            RiDriverDisplayEnd(driver);
            RiImageDestroy(image);
        }
        image = RiImageCreate();
        image->width = width;
        image->height = height;
        image->bitsPerPixel = 24;
        image->format = 0;
        EXPECT_EQ(RiImageAllocateData(image), 0u);
        std::memset(image->data, 7, (size_t)image->rowSize * image->height);
        EXPECT_EQ(RiDriverSet(driver), 0u);
        EXPECT_EQ(RiDriverDisplayBegin(driver), 0u);
        RtData v = makePointer(image);
        EXPECT_EQ(RiDriverSetControl(driver, RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        RiSystemUpdate();
        return RiExecute(id);
    }
    const RtNat8 *pixel(int x, int y) const { return image->data + (size_t)y * image->rowSize + 3 * x; }

    static inline std::vector<double> *s_depths = nullptr;
    static inline int s_width = 0, s_height = 0;
    std::vector<RtShader *> shaders;
    RtDriver *driver = nullptr;
    RtImage *image = nullptr;
};

#endif
