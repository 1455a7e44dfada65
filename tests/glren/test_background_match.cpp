// The OpenGL renderer's image and environment backgrounds against the
// scan-line renderer's picture of the same background shader: both render
// one view with no primitives, and pixel for pixel the two pictures agree
// within 3 levels on smooth sources, away from seams and the picture's
// border. A seam is where the scan-line picture itself jumps (a repeat of a
// tiled image, the edge of a black band); those pixels and their
// neighbours are left out, and most of the picture must still be compared.
// The scan-line picture is the span-buffer preview's: its empty-pixel run
// shades the background at every pixel (the standard renderer's modes take
// one background colour per image).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glren/egl_device.h"
#include "glren/image_frame.h"
#include "quarn/ridriver.h"
#include "quarn/rienv.h"
#include "quarn/riimage.h"
#include "quarn/riopengl.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "quarn/riview.h"

namespace {

using Vec = std::array<double, 3>;

// An RGB picture, rows top down.
struct Picture {
    int width = 0, height = 0;
    std::vector<int> rgb;
    int at(int x, int y, int c) const { return rgb[((size_t)y * width + x) * 3 + c]; }
};

Picture *g_rows = nullptr;

RtStatus keepRow(RtInt32 row, void *buffer) {
    if (!g_rows || row < 0 || row >= g_rows->height) return 0;
    const auto *b = static_cast<const RtNat8 *>(buffer);
    for (int i = 0; i < g_rows->width * 3; ++i) g_rows->rgb[(size_t)row * g_rows->width * 3 + i] = b[i];
    return 0;
}

// The comparison: pixels off the border (2 pixels) and off seams (where the
// reference differs from a neighbour by more than `seam` levels, and the
// pixels up to two away from those: GL's linear filter blends across a
// repeat over a texel, the kernel's sampler does not), the largest difference there, and how many there
// were.
struct Comparison {
    int compared = 0, worst = 0, worstX = -1, worstY = -1;
    int ours[3] = {}, theirs[3] = {};
};

Comparison compare(const Picture &gl, const Picture &ref, int seam) {
    const int w = ref.width, h = ref.height;
    std::vector<char> jump((size_t)w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= w || v >= h) continue;
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(ref.at(x, y, c) - ref.at(u, v, c)) > seam) jump[(size_t)y * w + x] = 1;
                }
    Comparison r;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near = u >= 0 && v >= 0 && u < w && v < h && jump[(size_t)v * w + u];
                }
            if (near) continue;
            ++r.compared;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(gl.at(x, y, c) - ref.at(x, y, c));
                if (d > r.worst) {
                    r.worst = d, r.worstX = x, r.worstY = y;
                    for (int k = 0; k < 3; ++k) r.ours[k] = gl.at(x, y, k), r.theirs[k] = ref.at(x, y, k);
                }
            }
        }
    return r;
}

std::string describe(const Comparison &c) {
    return "worst " + std::to_string(c.worst) + " at (" + std::to_string(c.worstX) + ", " + std::to_string(c.worstY) +
           "): OpenGL " + std::to_string(c.ours[0]) + " " + std::to_string(c.ours[1]) + " " +
           std::to_string(c.ours[2]) + ", scan-line " + std::to_string(c.theirs[0]) + " " +
           std::to_string(c.theirs[1]) + " " + std::to_string(c.theirs[2]) + "; compared " +
           std::to_string(c.compared);
}

class BackgroundMatch : public ::testing::Test {
protected:
    void SetUp() override {
        egldev::reset();
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_OPENGL, 0), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_STANDARD_RENDERER, 0), 0u);
    }
    void TearDown() override {
        dropBackground();
        RiOpenGLTerminate();
        if (environment) {
            RiEnvironmentSet(nullptr);
            RiEnvironmentDestroy(environment);
        }
        egldev::closeImageFrame(image, view);
        for (RtImage *m : sources) RiImageDestroy(m);
        RiKernelTerminate();
    }
    void dropBackground() {
        if (!background) return;
        RiOpenGLShaderInvalidate(background, 3);
        RiBackgroundSet(nullptr);
        RiShaderDestroy(background);
        background = nullptr;
    }

    // The image driver's target and a pinhole view of its size.
    void target(int w, int h) {
        if (!egldev::available()) GTEST_SKIP() << "no EGL surfaceless context here";
        RtDriver *drv = RiDriverFindFromName("ridrvimg");
        ASSERT_NE(drv, nullptr);
        ASSERT_EQ(RiDriverSet(drv), 0u);
        image = RiImageCreate();
        ASSERT_NE(image, nullptr);
        image->width = (RtNat32)w;
        image->height = (RtNat32)h;
        ASSERT_EQ(RiImageAllocateData(image), 0u);
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = image;
        ASSERT_EQ(RiControlSet(RI_CONTROL_DRIVER_IMAGE, &v), 0u);
        view = RiViewCreate();
        ASSERT_NE(view, nullptr);
        look({0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 40);
        ASSERT_EQ(RiViewSet(view), 0u);
    }
    void look(Vec from, Vec to, Vec up, double angle) {
        ASSERT_EQ(RiViewSetPinhole(view, from.data(), to.data(), up.data(), RI_VIEW_PERSPECTIVE, angle), 0u);
        ASSERT_EQ(RiViewSetResolution(view, image->width, image->height, 1.0), 0u);
        ASSERT_EQ(RiViewSetClipping(view, 1, 30), 0u);
        ASSERT_FALSE(RiViewEvaluate(view) & 2u);
    }
    void useBackground(const char *name) {
        dropBackground();
        background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, name);
        ASSERT_NE(background, nullptr) << name;
        ASSERT_EQ(RiBackgroundSet(background), 0u);
    }
    void setArg(const char *name, RtData v) { ASSERT_EQ(RiShaderSetArg(background, name, &v), 0u) << name; }

    // The OpenGL renderer's frame into the driver's image.
    void renderGL(Picture &p) {
        RiOpenGLShaderInvalidate(background, 3);
        ASSERT_EQ(RiOpenGLInitialise(), 0u);
        ASSERT_EQ(RiOpenGLRender(), 0u);
        p.width = (int)image->width, p.height = (int)image->height;
        p.rgb.assign((size_t)p.width * p.height * 3, 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width * 3; ++x)
                p.rgb[(size_t)y * p.width * 3 + x] = image->data[(size_t)y * image->rowSize + x];
        ASSERT_EQ(RiOpenGLTerminate(), 0u);
    }
    // The scan-line preview frame of the same view, as bytes.
    void renderScanLine(Picture &p, RtNat32 execute = RI_EXECUTE_ADVREN_PREVIEW) {
        p.width = (int)image->width, p.height = (int)image->height;
        p.rgb.assign((size_t)p.width * p.height * 3, -1000);
        RtData f{};
        f.type = RI_TYPE_ENUM;
        f.u.n32 = RI_STDREN_FORMAT_RGB8;
        ASSERT_EQ(RiControlSet(RI_CONTROL_STDREN_OUTPUT_FORMAT, &f), 0u);
        g_rows = &p;
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)keepRow);
        const RtStatus st = RiExecute(execute);
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc) nullptr);
        g_rows = nullptr;
        ASSERT_EQ(st, 0u);
        for (int v : p.rgb) ASSERT_GE(v, 0) << "a row was not rendered";
    }
    void expectMatch(int seam, int tolerance = 3) {
        Picture gl, ref;
        renderScanLine(ref);
        if (HasFatalFailure()) return;
        renderGL(gl);
        if (HasFatalFailure()) return;
        const Comparison c = compare(gl, ref, seam);
        EXPECT_GE(c.compared, (int)image->width * (int)image->height / 2) << describe(c);
        EXPECT_LE(c.worst, tolerance) << describe(c);
    }

    // A smooth 24-bit source: red across, green down, blue along the
    // diagonal, each a gentle ramp.
    RtImage *smoothSource(int w, int h) {
        RtImage *m = RiImageCreate();
        m->width = (RtNat32)w;
        m->height = (RtNat32)h;
        RiImageAllocateData(m);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char *p = m->data + (size_t)y * m->rowSize + 3 * x;
                const double u = (x + 0.5) / w, v = (y + 0.5) / h;
                p[0] = (unsigned char)std::lround(30 + 190 * u);
                p[1] = (unsigned char)std::lround(40 + 170 * v);
                p[2] = (unsigned char)std::lround(60 + 120 * (u + v) / 2);
            }
        sources.push_back(m);
        return m;
    }

    RtImage *image = nullptr;
    RtView view = nullptr;
    RtShader *background = nullptr;
    RtEnvironment *environment = nullptr;
    std::vector<RtImage *> sources;
};

RtData real(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

// ---- Scaled image ----

TEST_F(BackgroundMatch, ScaledImageMatchesTheScanLineRendererInEveryModeAndRotation) {
    struct Case {
        RtNat32 mode, rotation;
        double xOffset, yOffset, brightness;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},    {1, 0, 0, 0, 1},        {2, 0, 0, 0, 1},          {3, 0, 0, 0, 1},
        {0, 90, 0, 0, 1},   {1, 180, 0, 0, 1},      {2, 270, 0, 0, 1},        {3, 90, 0, 0, 1},
        {0, 0, 0.25, -0.1, 1.3}, {1, 90, -0.2, 0.3, 0.6},
    };
    target(64, 48);
    if (IsSkipped()) return;
    RtImage *source = smoothSource(40, 30);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " rotation " << k.rotation << " offsets " << k.xOffset
                                        << ", " << k.yOffset << " brightness " << k.brightness);
        useBackground("scaled image");
        RtData p{};
        p.type = RI_TYPE_GENERICPTR;
        p.u.ptr = source;
        setArg("image", p);
        setArg("aspect mode", word(RI_TYPE_ENUM, k.mode));
        setArg("rotation", word(RI_TYPE_ENUM, k.rotation));
        setArg("x offset", real(k.xOffset));
        setArg("y offset", real(k.yOffset));
        setArg("image brightness", real(k.brightness));
        // Above 1 both sides scale the same 8-bit texels, and their
        // rounding, by the brightness.
        expectMatch(12, (int)std::ceil(3 * std::max(1.0, k.brightness)));
    }
}

// ---- Environment ----

// A cube environment whose faces show a smooth function of the direction,
// so the picture is continuous across the faces' edges: each face pixel's
// direction follows the kernel's face table (s along rows, t down them).
RtEnvironment *smoothCube(int n, std::vector<RtImage *> &keep) {
    RtImage *faces[6];
    for (int f = 0; f < 6; ++f) {
        RtImage *m = RiImageCreate();
        m->width = m->height = (RtNat32)n;
        RiImageAllocateData(m);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const double s = 2 * (c + 0.5) / n - 1, t = 2 * (r + 0.5) / n - 1; // -1..1
                Vec d;
                switch (f) {
                case 0: d = {1, -s, -t}; break;
                case 1: d = {-1, s, -t}; break;
                case 2: d = {s, 1, -t}; break;
                case 3: d = {-s, -1, -t}; break;
                case 4: d = {t, -s, 1}; break;
                default: d = {-t, -s, -1}; break;
                }
                const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                unsigned char *p = m->data + (size_t)r * m->rowSize + 3 * c;
                for (int k = 0; k < 3; ++k) p[k] = (unsigned char)std::lround(128 + 100 * d[k] / l);
            }
        faces[f] = m;
        keep.push_back(m);
    }
    return RiEnvironmentCreateCube(faces);
}

TEST_F(BackgroundMatch, CubeEnvironmentMatchesTheScanLineRendererInEveryDirection) {
    struct Case {
        Vec from, to, up;
        double angle, intensity;
    };
    const Case cases[] = {
        {{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 60, 1},   // towards -z
        {{-10, 0, 0}, {0, 0, 0}, {0, 0, 1}, 60, 1},  // towards +x, z up
        {{0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 60, 1},  // towards +y
        {{5, 5, 5}, {0, 0, 0}, {0, 1, 0}, 90, 1},    // a corner of three faces
        {{-3, 4, -5}, {0, 0, 0}, {0, 1, 0}, 50, 0.5},
        {{2, -1, 7}, {0, 0, 0}, {0, 1, 0}, 50, 1.4},
    };
    target(64, 48);
    if (IsSkipped()) return;
    environment = smoothCube(32, sources);
    ASSERT_NE(environment, nullptr);
    ASSERT_EQ(RiEnvironmentSet(environment), 0u);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "from " << k.from[0] << " " << k.from[1] << " " << k.from[2] << " angle "
                                        << k.angle << " intensity " << k.intensity);
        look(k.from, k.to, k.up, k.angle);
        useBackground("environment");
        setArg("intensity", real(k.intensity));
        // Above 1 both sides scale the same 8-bit texels, and their
        // rounding, by the intensity.
        expectMatch(12, (int)std::ceil(3 * std::max(1.0, k.intensity)));
    }
}

} // namespace

// ---- The scan-line side on its own ----

namespace {

class ScanLineBackground : public BackgroundMatch {};

// A stretched image fills the preview and full pictures pixel for pixel: the image
// coordinates its background reads run from 0 to 1 across the picture (in
// pixel units every pixel would sample the image's average).
TEST_F(ScanLineBackground, PreviewAndFullShowTheStretchedImageAtEveryPixel) {
    target(32, 24);
    if (IsSkipped()) return;
    RtImage *source = smoothSource(32, 24);
    useBackground("scaled image");
    RtData p{};
    p.type = RI_TYPE_GENERICPTR;
    p.u.ptr = source;
    setArg("image", p);
    for (RtNat32 execute : {RI_EXECUTE_ADVREN_PREVIEW, RI_EXECUTE_ADVREN_FULL}) {
        SCOPED_TRACE(execute == RI_EXECUTE_ADVREN_FULL ? "full" : "preview");
        Picture pic;
        renderScanLine(pic, execute);
        if (HasFatalFailure()) return;
        for (int y = 2; y < 22; ++y)
            for (int x = 2; x < 30; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(pic.at(x, y, c), source->data[(size_t)y * source->rowSize + 3 * x + c], 3)
                        << x << "," << y << " channel " << c;
    }
}

// The environment is looked up along each pixel's own ray: across a view
// down -z the x component (red) grows to the right, the y component (green)
// falls downwards, and the view's centre sees straight down -z.
TEST_F(ScanLineBackground, PreviewLooksTheEnvironmentUpAlongEachPixelsRay) {
    target(40, 30);
    if (IsSkipped()) return;
    environment = smoothCube(32, sources);
    ASSERT_NE(environment, nullptr);
    ASSERT_EQ(RiEnvironmentSet(environment), 0u);
    look({0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 60);
    useBackground("environment");
    Picture pic;
    renderScanLine(pic);
    if (HasFatalFailure()) return;
    EXPECT_LT(pic.at(2, 15, 0) + 20, pic.at(37, 15, 0));
    EXPECT_GT(pic.at(20, 2, 1), pic.at(20, 27, 1) + 20);
    EXPECT_NEAR(pic.at(20, 15, 0), 128, 4);
    EXPECT_NEAR(pic.at(20, 15, 1), 128, 4);
    EXPECT_NEAR(pic.at(20, 15, 2), 28, 4);
}

} // namespace
