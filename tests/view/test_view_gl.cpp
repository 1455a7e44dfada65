// Projections compared with GLU's gluProject and with the matrices an OpenGL
// implementation (OSMesa) builds; skipped when those libraries are absent.
#include <random>
#include <vector>

#include "riview/viewint.h"
#include "view/view_fixture.h"

#if __has_include(<GL/osmesa.h>) && __has_include(<GL/glu.h>)
#define QUARN_VIEW_HAVE_GL 1
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/osmesa.h>
#else
#define QUARN_VIEW_HAVE_GL 0
#endif

#if QUARN_VIEW_HAVE_GL
// OSMesa keeps a few allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
#endif

namespace {

#if QUARN_VIEW_HAVE_GL
// One OSMesa context for the whole program, made current on first use and
// kept (destroying it leaves the library's framebuffer behind).
struct GLContext {
    OSMesaContext context = nullptr;
    GLContext() {
        static OSMesaContext shared = nullptr;
        static unsigned char *pixels = new unsigned char[16 * 16 * 4];
        if (!shared) {
            shared = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
            if (shared && !OSMesaMakeCurrent(shared, pixels, GL_UNSIGNED_BYTE, 16, 16)) shared = nullptr;
        }
        context = shared;
    }
};

// Column-major (OpenGL) arrays of gluLookAt and gluPerspective, in doubles.
void lookAt(const double *eye, const double *centre, const double *upIn, double m[16]) {
    double f[3], s[3], u[3];
    vmath::sub(centre, eye, f);
    vmath::normalise(f);
    vmath::cross(f, upIn, s);
    vmath::normalise(s);
    vmath::cross(s, f, u);
    const double r[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                          -vmath::dot(s, eye), -vmath::dot(u, eye), vmath::dot(f, eye), 1};
    std::copy(r, r + 16, m);
}
void perspective(double fovy, double aspect, double n, double f, double m[16]) {
    const double c = 1 / std::tan(fovy * M_PI / 360);
    const double r[16] = {c / aspect, 0, 0, 0, 0, c, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    std::copy(r, r + 16, m);
}
#endif

TEST_F(ViewTest, ProjectionAgreesWithGluProject) {
#if !QUARN_VIEW_HAVE_GL
    GTEST_SKIP() << "GLU and OSMesa are not available";
#else
    GLContext gl;
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-20, 20), fov(5, 150), unit(0, 1);
    for (int round = 0; round < 200; ++round) {
        const RtPoint eye = {u(rng), u(rng), u(rng)}, centre = {u(rng), u(rng), u(rng)};
        const RtVector up = {u(rng), u(rng), u(rng)};
        const RtNat32 w = 50 + rng() % 2000, h = 50 + rng() % 2000;
        const double angle = fov(rng), n = 0.01 + unit(rng) * 3, f = n + 1 + unit(rng) * 500;
        ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, 2, angle), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, n, f), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, w, h, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        // The view's angle spans the shorter side of the image.
        const double aspect = double(w) / h;
        const double fovy = aspect >= 1 ? angle : 2 * std::atan(std::tan(angle * M_PI / 360) / aspect) * 180 / M_PI;
        double model[16], proj[16];
        lookAt(eye, centre, up, model);
        perspective(fovy, aspect, n, f, proj);
        if (gl.context && round < 20) {
            // The double matrices are those GLU builds (GL keeps singles).
            double glModel[16], glProj[16];
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            gluLookAt(eye[0], eye[1], eye[2], centre[0], centre[1], centre[2], up[0], up[1], up[2]);
            glGetDoublev(GL_MODELVIEW_MATRIX, glModel);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            gluPerspective(fovy, aspect, n, f);
            glGetDoublev(GL_PROJECTION_MATRIX, glProj);
            for (int i = 0; i < 16; ++i) {
                EXPECT_NEAR(glModel[i], model[i], 2e-5 * (1 + std::fabs(model[i]))) << i;
                EXPECT_NEAR(glProj[i], proj[i], 2e-5 * (1 + std::fabs(proj[i]))) << i;
            }
        }
        const GLint viewport[4] = {0, 0, 1, 1};
        for (int k = 0; k < 10; ++k) {
            const double p[3] = {u(rng), u(rng), u(rng)};
            double d[3];
            vmath::sub(p, eye, d);
            double dir[3];
            vmath::sub(centre, eye, dir);
            vmath::normalise(dir);
            const double depth = vmath::dot(d, dir);
            if (depth < n * 1.01) continue; // behind the near plane the divide flips
            GLdouble wx, wy, wz;
            ASSERT_EQ(gluProject(p[0], p[1], p[2], model, proj, viewport, &wx, &wy, &wz), GL_TRUE);
            const auto s = project(p);
            const double tol = 1e-9 * (1 + std::fabs(wx) + std::fabs(wy));
            EXPECT_NEAR(s[0], wx, tol) << "round " << round;
            EXPECT_NEAR(s[1], 1 - wy, tol) << "round " << round;
            EXPECT_NEAR(s[2], wz, 1e-9) << "round " << round;
        }
    }
#endif
}

TEST_F(ViewTest, ViewingVolumeMatchesGlFrustumAndGlOrtho) {
#if !QUARN_VIEW_HAVE_GL
    GTEST_SKIP() << "OSMesa is not available";
#else
    GLContext gl;
    if (!gl.context) GTEST_SKIP() << "no OSMesa context";
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-3, 3), pos(0.05, 4);
    for (int round = 0; round < 40; ++round) {
        const double l = u(rng), r = l + pos(rng), b = u(rng), t = b + pos(rng), n = pos(rng), f = n + 10 * pos(rng);
        const RtEnum projection = round % 2 ? 1 : 2;
        ASSERT_EQ(RiViewSetOpenGLViewingVolume(nullptr, projection, l, r, b, t, n, f), 0u);
        RtMatrix mine;
        ASSERT_EQ(RiViewGetOpenGLMatrices(nullptr, nullptr, mine), 0u);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (projection == 2) glFrustum(l, r, b, t, n, f);
        else glOrtho(l, r, b, t, n, f);
        double theirs[16];
        glGetDoublev(GL_PROJECTION_MATRIX, theirs);
        // Row-vector rows are OpenGL's columns: the arrays coincide. OpenGL
        // works in singles: its rounding grows with the cancellation in the
        // differences of the volume's bounds.
        const double condition = 1 + (std::fabs(l) + std::fabs(r)) / (r - l) + (std::fabs(b) + std::fabs(t)) / (t - b) +
                                 (n + f) / (f - n);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(mine[i / 4][i % 4], theirs[i], 1e-6 * condition * (1 + std::fabs(theirs[i])))
                << round << ":" << i;
        // The volume read back from an evaluated view.
        RtEnum p2;
        double v[6];
        ASSERT_EQ(RiViewGetOpenGLViewingVolume(nullptr, &p2, v, v + 1, v + 2, v + 3, v + 4, v + 5), 0u);
        EXPECT_EQ(p2, projection);
        const double want[6] = {l, r, b, t, n, f};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-12);
    }
#endif
}

// The viewing volume defines the camera: a point on the near plane's corner
// goes to the screen corner, y turned downwards.
TEST_F(ViewTest, ViewingVolumeDrivesEvaluation) {
    ASSERT_EQ(RiViewSetOpenGLViewingVolume(nullptr, 2, -2, 2, -1, 1, 1, 100), 0u);
    RtMatrix model;
    RiMatrixSetIdentity(model);
    ASSERT_EQ(RiViewSetOpenGLMatrices(nullptr, model, nullptr), 0u);
    const double corner[3] = {-2, 1, -1}, far[3] = {0, 0, -100};
    auto s = project(corner);
    EXPECT_NEAR(s[0], 0, 1e-12);
    EXPECT_NEAR(s[1], 0, 1e-12);
    EXPECT_NEAR(s[2], 0, 1e-12);
    s = project(far);
    EXPECT_NEAR(s[2], 1, 1e-12);
}

// The OpenGL matrices of a pinhole view reproduce its projection.
TEST_F(ViewTest, OpenGLMatricesOfAPinholeView) {
    RtMatrix model, proj;
    ASSERT_EQ(RiViewGetOpenGLMatrices(nullptr, model, proj), 0u);
    const double eye[3] = {1, 0, 0};
    double h[4];
    vmath::mapAffine(eye, model, h);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(h[i], 0, 1e-15);
    ViewModuleState *st = viewState();
    RtMatrix a, b;
    RiMatrixMultiply(a, model, proj);
    RiMatrixMultiply(b, a, st->clipToScreen);
    RtMatrix w2s;
    ASSERT_EQ(RiViewGetMatrices(nullptr, w2s, nullptr), 0u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(b[i][j], w2s[i][j], 1e-12);
}

} // namespace
