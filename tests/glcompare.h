// Pictures drawn by OpenGL through OSMesa, for tests that compare the
// kernel's pictures and picks with them: one off-screen context, unlit
// depth-tested drawing with a view's own OpenGL matrices, read back with
// rows top down; random triangles, their projected corners and the pixels
// an edge passes near; and a small scene of flat-coloured shapes whose
// picture names the shape drawn at each pixel.
//
// QUARN_TEST_HAVE_OSMESA tells whether OSMesa's headers are there; without
// them only the geometry helpers are defined.
#ifndef QUARN_TESTS_GLCOMPARE_H
#define QUARN_TESTS_GLCOMPARE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "quarn/riview.h"

#if __has_include(<GL/osmesa.h>)
#define QUARN_TEST_HAVE_OSMESA 1
#include <GL/gl.h>
#include <GL/osmesa.h>
// OSMesa keeps a few allocations of its own until the process ends. Weak:
// other OSMesa tests of the same program may give the same list.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
#else
#define QUARN_TEST_HAVE_OSMESA 0
#endif

namespace quarntest {

using GlPos = std::array<double, 3>;

// A triangle with a colour per corner.
struct ColouredTriangle {
    std::array<GlPos, 3> p;
    std::array<GlPos, 3> c;
};

// Random triangles in front of a camera on the z axis; flat ones carry one
// colour whose red channel names the triangle ((i + 1) * 8 levels).
inline std::vector<ColouredTriangle> randomTriangles(unsigned seed, int count, bool flat) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-3.5, 3.5), depth(-3, 3), size(-1.8, 1.8), colour(0.05, 0.95);
    std::vector<ColouredTriangle> out;
    for (int i = 0; i < count; ++i) {
        ColouredTriangle t;
        const GlPos centre = {pos(rng), pos(rng), depth(rng)};
        for (auto &v : t.p) v = {centre[0] + size(rng), centre[1] + size(rng), centre[2] + size(rng)};
        if (flat) {
            const GlPos c = {(i + 1) * 8 / 255.0, colour(rng), colour(rng)};
            t.c = {c, c, c};
        } else {
            for (auto &c : t.c) c = {colour(rng), colour(rng), colour(rng)};
        }
        out.push_back(t);
    }
    return out;
}

using ScreenTriangle = std::array<std::array<double, 2>, 3>;

// The triangles' corners in pixels of a w x h picture of the current view
// (y downwards).
inline std::vector<ScreenTriangle> projectedCorners(const std::vector<ColouredTriangle> &tris, int w, int h) {
    std::vector<ScreenTriangle> out;
    for (const ColouredTriangle &t : tris) {
        ScreenTriangle q;
        for (int k = 0; k < 3; ++k) {
            RtHPoint s;
            EXPECT_EQ(RiViewProjectWorldToScreen(t.p[k].data(), s), 0u);
            q[k] = {s[0] / s[3] * w, s[1] / s[3] * h};
        }
        out.push_back(q);
    }
    return out;
}

// Whether a triangle edge passes within one pixel of the pixel's centre.
inline bool nearTriangleEdge(const std::vector<ScreenTriangle> &corners, int x, int y) {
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

// A shape of the pick scene: its convex polygons.
struct FlatShape {
    std::vector<std::vector<GlPos>> polygons;
};

// A ground square, two boxes, a tilted triangle and a roof of two slanted
// quadrilaterals over the first box.
inline std::vector<FlatShape> pickTestScene() {
    std::vector<FlatShape> out;
    out.push_back({{{{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}}}});
    auto cuboid = [](GlPos lo, GlPos hi) {
        FlatShape s;
        auto v = [&](int i) { return GlPos{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]}; };
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto &f : faces) s.polygons.push_back({v(f[0]), v(f[1]), v(f[2]), v(f[3])});
        return s;
    };
    out.push_back(cuboid({-1, -1, 0}, {1, 1, 1.5}));
    out.push_back(cuboid({1.5, -2.5, 0}, {2.5, -1.5, 2.5}));
    out.push_back({{{{-2.5, 1.5, 0.2}, {-0.5, 2.5, 1.8}, {-2.2, 2.8, 2.6}}}});
    out.push_back({{{{-1.2, -1.2, 1.7}, {1.2, -1.2, 1.7}, {1.2, 0, 2.4}, {-1.2, 0, 2.4}},
                    {{-1.2, 0, 2.4}, {1.2, 0, 2.4}, {1.2, 1.2, 1.7}, {-1.2, 1.2, 1.7}}}});
    return out;
}

#if QUARN_TEST_HAVE_OSMESA
// Makes the one OSMesa context current on a w x h picture and sets up
// unlit, undithered, unculled depth-tested drawing with the view's OpenGL
// matrices, the picture cleared to black; false without a context or
// matrices. The matrices are handed back when asked for (row-vector rows
// are OpenGL's columns: the arrays load as they stand).
inline bool glBeginPicture(RtView view, int w, int h, bool smooth, GLenum depthFunc, double *model16 = nullptr,
                           double *proj16 = nullptr) {
    static OSMesaContext context = nullptr;
    static std::vector<unsigned char> *pixels = new std::vector<unsigned char>();
    if (!context) {
        context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
        if (!context) return false;
    }
    if (pixels->size() < (size_t)w * h * 4) pixels->resize((size_t)w * h * 4);
    if (!OSMesaMakeCurrent(context, pixels->data(), GL_UNSIGNED_BYTE, w, h)) return false;
    RtMatrix model, proj;
    if (RiViewGetOpenGLMatrices(view, model, proj) != 0) return false;
    if (model16) std::memcpy(model16, model, sizeof model);
    if (proj16) std::memcpy(proj16, proj, sizeof proj);
    glViewport(0, 0, w, h);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glShadeModel(smooth ? GL_SMOOTH : GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(depthFunc);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(&proj[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(&model[0][0]);
    return true;
}

// The current view's OpenGL picture of the triangles (GL_LEQUAL depth
// test), rows top down, RGB bytes; false without a context.
inline bool drawTrianglesGL(const std::vector<ColouredTriangle> &tris, int w, int h, bool smooth,
                            std::vector<unsigned char> &rgb) {
    if (!glBeginPicture(nullptr, w, h, smooth, GL_LEQUAL)) return false;
    glBegin(GL_TRIANGLES);
    for (const ColouredTriangle &t : tris)
        for (int k = 0; k < 3; ++k) {
            glColor3d(t.c[k][0], t.c[k][1], t.c[k][2]);
            glVertex3d(t.p[k][0], t.p[k][1], t.p[k][2]);
        }
    glEnd();
    glFinish();
    std::vector<unsigned char> rgba((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    rgb.assign((size_t)w * h * 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb[3 * (y * w + x) + c] = rgba[4 * ((h - 1 - y) * w + x) + c];
    return true;
}

// A size x size OpenGL picture of shapes, each in its own colour.
struct ShapePicture {
    int size;
    std::vector<unsigned char> rgba;
    std::vector<float> depth;
    double model[16], proj[16];
    explicit ShapePicture(int s) : size(s), rgba((size_t)s * s * 4), depth((size_t)s * s) {}
    // The shape index drawn at pixel (x, y) of the view (y downwards), -1
    // for the background.
    int id(int x, int y) const {
        const unsigned char *p = &rgba[4 * ((size - 1 - y) * size + x)];
        return p[0] == 0 ? -1 : p[0] / 20 - 1;
    }
    float z(int x, int y) const { return depth[(size - 1 - y) * size + x]; }
};

// Draws the shapes (GL_LESS depth test) with the view's OpenGL matrices;
// false without a context.
inline bool drawShapesGL(RtView view, const std::vector<FlatShape> &shapes, ShapePicture &pic) {
    if (!glBeginPicture(view, pic.size, pic.size, false, GL_LESS, pic.model, pic.proj)) return false;
    for (size_t i = 0; i < shapes.size(); ++i) {
        glColor3ub((GLubyte)(20 * (i + 1)), 255, 0);
        for (const auto &poly : shapes[i].polygons) {
            glBegin(GL_POLYGON);
            for (const GlPos &p : poly) glVertex3d(p[0], p[1], p[2]);
            glEnd();
        }
    }
    glFinish();
    glReadPixels(0, 0, pic.size, pic.size, GL_RGBA, GL_UNSIGNED_BYTE, pic.rgba.data());
    glReadPixels(0, 0, pic.size, pic.size, GL_DEPTH_COMPONENT, GL_FLOAT, pic.depth.data());
    return true;
}
#endif

} // namespace quarntest

#endif
