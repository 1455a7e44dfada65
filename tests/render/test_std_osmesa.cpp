// Pictures of the standard renderer compared with OpenGL pictures of the
// same random triangles drawn by OSMesa with the view's own matrices: flat
// unlit triangles may differ only on pixels that a triangle edge passes
// within one pixel of (at most 0.5% of the picture), and Gouraud interiors
// agree within one colour level. Skipped when OSMesa is absent.
#include <cmath>
#include <cstring>
#include <random>

#include "render/std_fixture.h"

#if __has_include(<GL/osmesa.h>)
#define QUARN_STD_HAVE_GL 1
#include <GL/gl.h>
#include <GL/osmesa.h>
#else
#define QUARN_STD_HAVE_GL 0
#endif

#if QUARN_STD_HAVE_GL
// OSMesa keeps a few allocations of its own until the process ends. Weak:
// other OSMesa tests of this program may give the same list.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
#endif

namespace {

constexpr int W = 128, H = 96;

struct Tri {
    std::array<StdPos, 3> p;
    std::array<StdPos, 3> c;
};

// Random triangles in front of the camera; flat ones carry one colour whose
// red channel names the triangle.
std::vector<Tri> randomTriangles(unsigned seed, int count, bool flat) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-3.5, 3.5), depth(-3, 3), size(-1.8, 1.8), colour(0.05, 0.95);
    std::vector<Tri> out;
    for (int i = 0; i < count; ++i) {
        Tri t;
        const StdPos centre = {pos(rng), pos(rng), depth(rng)};
        for (auto &v : t.p) v = {centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)};
        if (flat) {
            const StdPos c = {(i + 1) * 8 / 255.0, colour(rng), colour(rng)};
            t.c = {c, c, c};
        } else {
            for (auto &c : t.c) c = {colour(rng), colour(rng), colour(rng)};
        }
        out.push_back(t);
    }
    return out;
}

#if QUARN_STD_HAVE_GL
// OSMesa's picture of the triangles (rows top down, RGB bytes); false
// without a context.
bool drawGL(const std::vector<Tri> &tris, bool smooth, std::vector<unsigned char> &rgb) {
    static OSMesaContext context = nullptr;
    static std::vector<unsigned char> pixels(W * H * 4);
    if (!context) {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (!context) return false;
    }
    if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, W, H)) return false;
    RtMatrix model, proj;
    if (RiViewGetOpenGLMatrices(nullptr, model, proj) != 0) return false;
    glViewport(0, 0, W, H);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(&proj[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(&model[0][0]);
    glBegin(GL_TRIANGLES);
    for (const Tri &t : tris)
        for (int k = 0; k < 3; ++k) {
            glColor3d(t.c[k][0], t.c[k][1], t.c[k][2]);
            glVertex3d(t.p[k][0], t.p[k][1], t.p[k][2]);
        }
    glEnd();
    glFinish();
    std::vector<unsigned char> rgba(W * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    rgb.assign(W * H * 3, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) rgb[3 * (y * W + x) + c] = rgba[4 * ((H - 1 - y) * W + x) + c];
    return true;
}
#endif

class StdRenOSMesa : public StdRenderTest {
protected:
    // The triangles' projected corners in pixels (y downwards).
    std::vector<std::array<std::array<double, 2>, 3>> projected(const std::vector<Tri> &tris) {
        std::vector<std::array<std::array<double, 2>, 3>> out;
        for (const Tri &t : tris) {
            std::array<std::array<double, 2>, 3> q;
            for (int k = 0; k < 3; ++k) {
                RtHPoint s;
                EXPECT_EQ(RiViewProjectWorldToScreen(t.p[k].data(), s), 0u);
                q[k] = {s[0] / s[3] * W, s[1] / s[3] * H};
            }
            out.push_back(q);
        }
        return out;
    }
    // Whether a triangle edge passes within one pixel of the pixel's centre.
    static bool nearEdge(const std::vector<std::array<std::array<double, 2>, 3>> &corners, int x, int y) {
        const double px = x + 0.5, py = y + 0.5;
        for (const auto &q : corners)
            for (int k = 0; k < 3; ++k) {
                const auto &a = q[k], &b = q[(k + 1) % 3];
                const double dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
                double t = len2 > 0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / len2 : 0;
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                const double ex = a[0] + t * dx - px, ey = a[1] + t * dy - py;
                if (ex * ex + ey * ey <= 1.0) return true;
            }
        return false;
    }
    void build(const std::vector<Tri> &tris) {
        for (const Tri &t : tris) triangle(t.p, t.c);
        setScene();
    }
};

struct Case {
    const char *name;
    unsigned seed;
    int count;
    RtEnum projection;
};
const Case CASES[] = {
    {"perspective, 12 triangles", 7, 12, RI_VIEW_PERSPECTIVE},
    {"perspective, 40 triangles", 11, 40, RI_VIEW_PERSPECTIVE},
    {"parallel, 25 triangles", 23, 25, RI_VIEW_PARALLEL},
};

TEST_F(StdRenOSMesa, FlatUnlitTrianglesDifferOnlyOnEdges) {
#if !QUARN_STD_HAVE_GL
    GTEST_SKIP() << "OSMesa is not installed";
#else
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        const auto tris = randomTriangles(c.seed, c.count, true);
        camera(W, H, {0, 0, 10}, {0, 0, 0}, c.projection == RI_VIEW_PERSPECTIVE ? 50 : 9, c.projection);
        build(tris);
        StdPicture pic;
        ASSERT_EQ(render(RI_EXECUTE_STDREN_FLAT, pic, W, H), 0u);
        ASSERT_EQ(pic.rowsSeen.size(), (size_t)H);
        std::vector<unsigned char> gl;
        ASSERT_TRUE(drawGL(tris, false, gl)) << "no OSMesa context";
        const auto corners = projected(tris);
        int differing = 0, covered = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int ours = (int)pic.at(x, y, 0), theirs = gl[3 * (y * W + x)];
                covered += theirs != 0;
                if (ours == theirs) continue;
                ++differing;
                EXPECT_TRUE(nearEdge(corners, x, y)) << "pixel " << x << "," << y << ": " << ours << " against " << theirs;
            }
        EXPECT_GT(covered, W * H / 10); // the scene fills a good part of the picture
        EXPECT_LE(differing, W * H * 5 / 1000);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        prims.clear();
        RiPrimitiveListSet(nullptr);
    }
#endif
}

TEST_F(StdRenOSMesa, GouraudInteriorsWithinOneLevel) {
#if !QUARN_STD_HAVE_GL
    GTEST_SKIP() << "OSMesa is not installed";
#else
    // A parallel view: OpenGL's perspective-correct colours then equal the
    // renderer's screen-linear ones.
    const auto tris = randomTriangles(5, 20, false);
    camera(W, H, {0, 0, 10}, {0, 0, 0}, 9, RI_VIEW_PARALLEL);
    build(tris);
    StdPicture pic;
    ASSERT_EQ(render(RI_EXECUTE_STDREN_GOURAUD, pic, W, H), 0u);
    std::vector<unsigned char> gl;
    ASSERT_TRUE(drawGL(tris, true, gl)) << "no OSMesa context";
    const auto corners = projected(tris);
    int interior = 0, worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (nearEdge(corners, x, y)) continue;
            ++interior;
            for (int ch = 0; ch < 3; ++ch) {
                const int d = std::abs((int)pic.at(x, y, ch) - (int)gl[3 * (y * W + x) + ch]);
                worst = std::max(worst, d);
                EXPECT_LE(d, 1) << "pixel " << x << "," << y << " channel " << ch;
            }
        }
    EXPECT_GT(interior, W * H / 4);
    EXPECT_LE(worst, 1);
#endif
}

} // namespace
