// OpenGL materials on Mesa (EGL, with the device stood in by
// glren/egl_device.cpp): the lighting colours of each reflectance kind
// against the same quad drawn with the formulas' values by plain
// fixed-function calls, transparency by stipple, baked textures on planar
// texture spaces checked against ImageMagick, texture filters, scale
// reconciliation, and the lifetime of materials and their textures.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commandoutput.h"
#include "glren/egl_device.h"
#include "glren/image_frame.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadesetup.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riopengl/glhooks.h"
#include "riopengl/glmaterial.h"
#include "riopengl/glstate.h"

namespace {

// The image is square and begin() maps -1.25..1.25 onto it, so one unit is 25.6 pixels. A
// coordinate x falls on pixel (x + 1.25) / 2.5 * 64: 0 gives 32 and 1 gives 57.6. The tests that
// look up single pixels repeat this conversion.
constexpr int W = 64, H = 64;

// Shader arguments are passed as tagged unions. The record is zeroed first so that the part of the
// union the value does not fill is defined.
RtData real(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

RtData colour(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    return d;
}

// The caller names the type because the same 32-bit member serves several; control() passes
// RI_TYPE_ENUM.
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}

using Picture = std::vector<unsigned char>;

// Fixture with a fresh kernel for each test. begin() opens the frame; shader() and material()
// record what they create so that TearDown can release it, and images are recorded by the tests
// themselves. OpenGL materials are not recorded: a test destroys or releases its own. The module's
// shared state, with its cache of GL settings, is reached through glren::state().
class GlMatTest : public ::testing::Test {
protected:
    void SetUp() override {
        egldev::reset();
        ASSERT_EQ(RiKernelStartModules(nullptr, nullptr), 0u);
    }
    // The order matters. Kernel materials and shaders go first, while the kernel still runs, and
    // images later, because a shader argument may hold an image's bare address. The picture is
    // ended before the renderer terminates, and the kernel goes last because the calls before it
    // need it.
    void TearDown() override {
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        if (open) RiOpenGLImageEnd();
        if (ownContext) {
            glren::State *s = glren::state();
            // The module's state must not keep the address of a context that is about to be
            // deleted, since RiOpenGLTerminate runs afterwards. A different context in that place
            // is left alone.
            if (s && s->procContext == ownContext) s->procContext = nullptr;
            // The units are a member array, so just the shaders inside them are released. The loop
            // depends on ownContext being set: begin() fills the units at the point where it
            // creates that context, and before that their contents mean nothing.
            for (RtOpenGLTextureUnit &u : units)
                if (u.autoAxis) RiShaderDestroy(u.autoAxis);
            delete ownContext;
        }
        RiOpenGLTerminate();
        egldev::closeImageFrame(image, view);
        for (RtImage *m : images) RiImageDestroy(m);
        RiKernelTerminate();
    }

    // A frame's GL context on a W x H image; the render context the passes
    // fill, when the drawing side has not made one.
    void begin() {
        if (!egldev::available()) GTEST_SKIP() << "no EGL surfaceless context here";
        ASSERT_NO_FATAL_FAILURE(egldev::openImageFrame(W, H, image, view));
        // Tells TearDown that there is a picture to end.
        open = true;
        glren::State *s = glren::state();
        // A context that the module already has is used as it stands, and ownContext then stays
        // null, so TearDown deletes nothing that the fixture did not make.
        if (!s->procContext) {
            ownContext = new RtOpenGLProcRenContext{};
            for (RtOpenGLTextureUnit &u : units) {
                u = RtOpenGLTextureUnit{};
                // A zeroed unit would have scale 0, which maps every point to one texture
                // coordinate, so both scales are set to 1.
                u.sScale = u.tScale = 1.0;
                u.autoAxis = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
            }
            ownContext->units = units;
            // This must equal the length of the units array, which the context borrows and does
            // not own.
            ownContext->unitCapacity = 4;
            for (double &c : ownContext->colour) c = 1.0;
            s->procContext = ownContext;
        }
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The quad from -1 to 1 covers pixels 6.4 to 57.6, which leaves a dark border around it.
        // The depth range holds z = 0, where quad() draws.
        glOrtho(-1.25, 1.25, -1.25, 1.25, -20, 20);
        glMatrixMode(GL_MODELVIEW);
        // GL transforms light positions by the modelview matrix current when they are set. With
        // the identity here, the coordinates in the light cases are eye coordinates and object
        // coordinates at once.
        glLoadIdentity();
        glDisable(GL_CULL_FACE);
        glShadeModel(GL_SMOOTH);
    }

    void control(RtControlId id, RtNat32 v) {
        const RtData d = word(RI_TYPE_ENUM, v);
        ASSERT_EQ(RiControlSet(id, &d), 0u) << std::hex << id;
    }

    RtShader *shader(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        // A null result is handed on without being recorded. Callers can therefore probe for a
        // shader name that may not exist, and TearDown meets no null pointer from here.
        if (s) shaders.push_back(s);
        return s;
    }

    // A kernel material: a "plain" colour and the given reflectance.
    RtMaterial *material(const double rgb[3], RtShader *reflectance, RtShader *transparency = nullptr,
                         RtShader *col = nullptr) {
        RtMaterial *m = RiMaterialCreate();
        materials.push_back(m);
        // rgb is read just when no colour shader is given. Tests that bring their own shader pass
        // zeros in an array called unused.
        if (!col) {
            col = shader(RI_SHADER_CLASS_COLOUR, "plain");
            RtData c = colour(rgb[0], rgb[1], rgb[2]);
            EXPECT_EQ(RiShaderSetArg(col, "colour", &c), 0u);
        }
        EXPECT_EQ(RiMaterialSetShader(m, col), 0u);
        // A null reflectance or transparency is skipped, which leaves the kernel material with
        // whatever it was created with.
        if (reflectance) {
            EXPECT_EQ(RiMaterialSetShader(m, reflectance), 0u);
        }
        if (transparency) {
            EXPECT_EQ(RiMaterialSetShader(m, transparency), 0u);
        }
        return m;
    }

    // Draws n x n cells of two triangles each in the plane z = 0. Fixed-function lighting is
    // computed at the vertices and interpolated, so n affects the picture, and two pictures can be
    // compared pixel by pixel only when drawn with the same n. Neighbouring cells work out a
    // shared edge with the same expression, so no gap can open between them.
    static void quad(double x0, double y0, double x1, double y1, int n) {
        glBegin(GL_TRIANGLES);
        // The normal is current state and holds for the vertices that follow, so once is enough.
        glNormal3d(0, 0, 1);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double xa = x0 + (x1 - x0) * i / n, xb = x0 + (x1 - x0) * (i + 1) / n;
                const double ya = y0 + (y1 - y0) * j / n, yb = y0 + (y1 - y0) * (j + 1) / n;
                glVertex3d(xa, ya, 0), glVertex3d(xb, ya, 0), glVertex3d(xb, yb, 0);
                glVertex3d(xa, ya, 0), glVertex3d(xb, yb, 0), glVertex3d(xa, yb, 0);
            }
        glEnd();
    }

    // Rows come bottom up, as glReadPixels delivers them, so a row index grows with world y. Pixel
    // (x, y) starts at byte (y * W + x) * 4.
    static Picture read() {
        Picture p((size_t)W * H * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    static void clear() {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The material's one pass around a quad.
    Picture drawWith(RtOpenGLMaterial *m, int n = 8, double x0 = -1, double y0 = -1, double x1 = 1, double y1 = 1) {
        clear();
        // The pass count has to be asked for before the pass begins, because that is where a
        // material marked as changed is rebuilt. The helper draws a single pass, so a count other
        // than 1 would make the picture incomplete. Lighting is not touched here; the caller
        // switches it beforehand.
        EXPECT_EQ(RiOpenGLMaterialGetNumPasses(m), 1u);
        RtBitfield flags = 0;
        RiOpenGLMaterialBeginPass(m, nullptr, 0, &flags);
        quad(x0, y0, x1, y1, n);
        EXPECT_EQ(RiOpenGLMaterialEndPass(m), 0u);
        // GL errors accumulate until they are read, so this also reports one raised by calls made
        // before the helper.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        return read();
    }

    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> shaders;
    std::vector<RtImage *> images;
    RtImage *image = nullptr;
    RtView view = nullptr;
    bool open = false;
    // Stays null unless begin() had to supply a context; it doubles as the sign that units has
    // been filled.
    RtOpenGLProcRenContext *ownContext = nullptr;
    RtOpenGLTextureUnit units[4];
};

// The largest difference in a colour channel over the picture. Alpha is left out, and both
// pictures must have the same size because a's length drives the loop.
int maxDifference(const Picture &a, const Picture &b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs((int)a[i + c] - (int)b[i + c]));
    return d;
}

// ---- Lighting colours of each reflectance kind under each light kind ----

struct Expected {
    // The material values to hand to glMaterial for the reference picture, with alpha as the
    // fourth component. The cases start from a zeroed record, so an alpha of 1 has to be written
    // wherever clampScale does not do it.
    float ambient[4], diffuse[4], specular[4], emission[4];
    float shininess;
};

// Scales the three channels, caps each at 1 by itself and sets alpha to 1. For the average (0.8,
// 0.5, 0.3) and factor 0.9 the result is (0.72, 0.45, 0.27). There is no lower bound.
void clampScale(float *out, const double *v, double f) {
    for (int i = 0; i < 3; ++i) out[i] = (float)std::min(1.0, v[i] * f);
    out[3] = 1;
}

// One reflectance to test: the shader's name, the arguments to set on it, and a function that
// works out the expected GL values from the material's average colour.
struct KindCase {
    const char *name;
    std::vector<std::pair<const char *, double>> args;
    std::function<Expected(const double *avg)> expected;
};

std::vector<KindCase> kindCases() {
    return {
        {"plastic",
         {{"ambient factor", 0.3}, {"diffuse factor", 0.8}, {"specular factor", 0.6}, {"roughness", 0.05}},
         [](const double *avg) {
             // The highlight is white times the specular factor and does not take the material's
             // colour. Shininess is one over roughness: 1 / 0.05 = 20. The ambient colour is
             // (0.24, 0.15, 0.09).
             Expected e{};
             clampScale(e.ambient, avg, 0.3);
             clampScale(e.diffuse, avg, 0.8);
             const double one[3] = {1, 1, 1};
             clampScale(e.specular, one, 0.6);
             e.emission[3] = 1;
             e.shininess = 20;
             return e;
         }},
        {"matte",
         {{"ambient factor", 0.4}, {"diffuse factor", 0.9}},
         [](const double *avg) {
             // Without a highlight the specular colour is black, and the shininess left at 0 has
             // no effect.
             Expected e{};
             clampScale(e.ambient, avg, 0.4);
             clampScale(e.diffuse, avg, 0.9);
             e.specular[3] = e.emission[3] = 1;
             return e;
         }},
        {"metal",
         {{"ambient factor", 0.2}, {"specular factor", 0.9}, {"roughness", 0.25}},
         [](const double *avg) {
             // The reverse of plastic: no diffuse part, and a highlight tinted with the material's
             // own colour, (0.72, 0.45, 0.27). Shininess is 1 / 0.25 = 4.
             Expected e{};
             clampScale(e.ambient, avg, 0.2);
             e.diffuse[3] = 1;
             clampScale(e.specular, avg, 0.9);
             e.emission[3] = 1;
             e.shininess = 4;
             return e;
         }},
        {"constant",
         {},
         [](const double *avg) {
             // The whole colour goes into emission and the other terms are black, so the picture
             // must be the same under every light in the list.
             Expected e{};
             e.ambient[3] = e.diffuse[3] = e.specular[3] = 1;
             for (int i = 0; i < 3; ++i) e.emission[i] = (float)avg[i];
             e.emission[3] = 1;
             return e;
         }},
        // Transmission 0.6 makes it transparent; with transparency quality
        // 0 the diffuse is drawn opaque.
        {"glass",
         {{"specular factor", 0.7}, {"roughness", 0.02}, {"transmission factor", 0.6}, {"mirror factor", 0.3}},
         [](const double *avg) {
             // Half the average colour is expected as diffuse, (0.4, 0.25, 0.15), with no ambient
             // part. The highlight is white as for plastic, and shininess is 1 / 0.02 = 50. The
             // mirror factor shows up in none of the values.
             Expected e{};
             e.ambient[3] = 1;
             clampScale(e.diffuse, avg, 0.5);
             const double one[3] = {1, 1, 1};
             clampScale(e.specular, one, 0.7);
             e.emission[3] = 1;
             e.shininess = 50;
             return e;
         }},
        // Any other reflectance: the average colour, times the factors it has.
        {"translucency",
         {{"ambient factor", 0.5}, {"diffuse factor", 0.6}},
         [](const double *avg) {
             // No specular factor is set, so the highlight takes the full colour. With shininess 0
             // it does not fade with the angle, because a power of 0 gives 1.
             Expected e{};
             clampScale(e.ambient, avg, 0.5);
             clampScale(e.diffuse, avg, 0.6);
             clampScale(e.specular, avg, 1.0);
             e.emission[3] = 1;
             return e;
         }},
    };
}

// A light set-up to run with the frame's GL context current. It stores nothing but GL state, so it
// can be applied again for the next material.
struct LightCase {
    const char *name;
    std::function<void()> set;
};

// Builds eleven set-ups: one distant, five point, three spot, one eye and one sun. They run after
// this function has returned, so the lambdas capture by value, including the fall-off table, the
// loop variables and common itself.
std::vector<LightCase> lightCases() {
    std::vector<LightCase> out;
    // Each set-up calls this first to put back what an earlier one may have changed. Without it,
    // for example, the cone of the last spot case would still limit the eye light. A cutoff of 180
    // means no cone.
    const auto common = [] {
        const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180);
        glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0);
        glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
        glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0);
        glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0);
        // The light's own ambient colour is black, so the ambient term reaches the picture through
        // the light model. Without it a wrong ambient colour would go unnoticed.
        const float ambient[4] = {0.3f, 0.3f, 0.3f, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
        glEnable(GL_LIGHT0);
    };
    out.push_back({"distant", [=] {
                       common();
                       // A fourth component of 0 makes this a direction; the point and spot cases
                       // use 1 for a position.
                       const float p[4] = {0.3f, 0.4f, 0.866f, 0};
                       glLightfv(GL_LIGHT0, GL_POSITION, p);
                   }});
    // Fall off 1 to 5 as GL attenuation (constant, linear, quadratic).
    const float falloff[5][3] = {{1, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.3f}, {0.5f, 0.2f, 0.1f}, {0.2f, 0, 0.6f}};
    for (int f = 0; f < 5; ++f)
        out.push_back({"point", [=] {
                           common();
                           const float p[4] = {0.4f, -0.3f, 1.5f, 1};
                           glLightfv(GL_LIGHT0, GL_POSITION, p);
                           // The light stands 1.5 above the quad's plane. Straight below it the
                           // row {0, 0, 0.3} gives 1 / (0.3 x 2.25) = 1.48, so attenuation can
                           // brighten as well as dim.
                           glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, falloff[f][0]);
                           glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, falloff[f][1]);
                           glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, falloff[f][2]);
                       }});
    // 90 is the widest cone GL accepts apart from 180, so the last case lights the whole half
    // space in front of the spot.
    for (float cutoff : {20.0f, 45.0f, 90.0f})
        out.push_back({"spot", [=] {
                           common();
                           const float p[4] = {0, 0.2f, 2, 1}, d[3] = {0.1f, -0.1f, -1};
                           glLightfv(GL_LIGHT0, GL_POSITION, p);
                           glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, d);
                           glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, cutoff);
                           glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 4);
                       }});
    out.push_back({"eye", [=] {
                       common();
                       const float p[4] = {0, 0, 1, 0};
                       glLightfv(GL_LIGHT0, GL_POSITION, p);
                   }});
    out.push_back({"sun", [=] {
                       common();
                       // Unequal light channels show that material and light colours are
                       // multiplied channel by channel.
                       const float p[4] = {-0.5f, 0.5f, 0.707f, 0}, warm[4] = {1, 0.9f, 0.7f, 1};
                       glLightfv(GL_LIGHT0, GL_POSITION, p);
                       glLightfv(GL_LIGHT0, GL_DIFFUSE, warm);
                       glLightfv(GL_LIGHT0, GL_SPECULAR, warm);
                   }});
    return out;
}

// For each pair of reflectance and light the quad is drawn twice under the same light state, first
// through the material and then with the expected values set by plain GL calls, and the two
// pictures may differ by 1 in a channel. The material is created once per reflectance and reused
// for the eleven lights.
TEST_F(GlMatTest, EachReflectanceUnderEachLightEqualsFixedFunctionFormulas) {
    begin();
    control(RI_CONTROL_OPENGL_TRANSPARENCY, 0);
    const double avg[3] = {0.8, 0.5, 0.3};
    int compared = 0;
    for (const KindCase &k : kindCases()) {
        RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, k.name);
        if (!r) {
            ADD_FAILURE() << "no reflectance " << k.name;
            continue;
        }
        for (const auto &a : k.args) {
            RtData v = real(a.second);
            ASSERT_EQ(RiShaderSetArg(r, a.first, &v), 0u) << k.name << " " << a.first;
        }
        RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(avg, r));
        ASSERT_NE(m, nullptr) << k.name;
        const Expected e = k.expected(avg);
        for (const LightCase &l : lightCases()) {
            // Lighting is switched through the module, so that its cached state agrees with GL
            // before the pass.
            RiOpenGLSetLighting(1);
            l.set();
            const Picture ours = drawWith(m);
            // The reference: the formulas' values set by hand.
            clear();
            // The pass may have left any of these on, and they would alter the reference.
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
            glDisable(GL_POLYGON_STIPPLE);
            glDisable(GL_ALPHA_TEST);
            glDisable(GL_COLOR_MATERIAL);
            glEnable(GL_LIGHTING);
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, e.ambient);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, e.diffuse);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, e.specular);
            glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, e.emission);
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, e.shininess);
            quad(-1, -1, 1, 1, 8);
            const Picture reference = read();
            EXPECT_LE(maxDifference(ours, reference), 1) << k.name << " under " << l.name;
            // The picture is lit, not empty.
            EXPECT_GT(*std::max_element(ours.begin(), ours.end()), 20) << k.name << " under " << l.name;
            // The reference changed GL behind the module's back. Setting every dirty bit stops the
            // cache from being trusted, so the next pass sends its state again instead of skipping
            // what it believes is already set.
            glren::state()->cache.dirty = ~0u;
            ++compared;
        }
        EXPECT_EQ(RiOpenGLMaterialDestroy(m), 0u);
    }
    // A reflectance that could not be created is skipped with continue; this total makes the gap
    // visible.
    EXPECT_EQ(compared, 6 * 11);
}

// ---- Reflectance mapping edge values ----

TEST_F(GlMatTest, ShininessFromRoughnessIsClampedAndKeptUnclamped) {
    begin();
    // The unclamped value is one over roughness, and the shininess is that value held within 1 to
    // 128, the top of GL's range. So 0.005 gives 200 and then 128, 2 gives 0.5 and then 1, and
    // -0.5 gives -2 and then 1. Roughness 0 cannot be divided by and counts as 128.
    struct Case {
        double roughness, unclamped;
        float shininess;
    } cases[] = {{0, 128, 128}, {0.005, 200, 128}, {2, 0.5, 1}, {-0.5, -2, 1}, {0.1, 10, 10}};
    for (const Case &c : cases) {
        RtOpenGLMaterial m{};
        RiOpenGLMaterialInit(&m);
        RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "plastic");
        // The argument's range refuses some of these; the record is set
        // directly through an "exponent"-free path: roughness as given.
        RtData v = real(c.roughness);
        if (RiShaderSetArg(r, "roughness", &v) != 0) continue;
        RtData back{};
        RiShaderGetArg(r, "roughness", &back);
        // The argument may also be accepted but stored as another value, so it is read back, and
        // the case is judged just when it is there exactly as given.
        if (back.u.d != c.roughness) continue;
        RiOpenGLMaterialSetReflectance(r, &m);
        EXPECT_DOUBLE_EQ(m.unclampedShininess, c.unclamped) << c.roughness;
        EXPECT_FLOAT_EQ(m.shininess, c.shininess) << c.roughness;
    }
}

TEST_F(GlMatTest, FactorsClampEachChannelAtOneOnly) {
    begin();
    RtOpenGLMaterial m{};
    RiOpenGLMaterialInit(&m);
    // The record is not built from a kernel material, so the average colour is filled in by hand.
    m.averageColour[0] = 0.5, m.averageColour[1] = 0.2, m.averageColour[2] = 0.0;
    RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "matte");
    RtData v = real(3);
    if (RiShaderSetArg(r, "ambient factor", &v) != 0) GTEST_SKIP() << "factor 3 refused by the argument's range";
    RiOpenGLMaterialSetReflectance(r, &m);
    // The products are 1.5, 0.6 and 0. The first is cut to 1 while the others stay as they are, so
    // channels are not scaled down together to keep the hue.
    EXPECT_FLOAT_EQ(m.ambient[0], 1.0f);
    EXPECT_FLOAT_EQ(m.ambient[1], 0.6f);
    EXPECT_FLOAT_EQ(m.ambient[2], 0.0f);
    EXPECT_FLOAT_EQ(m.ambient[3], 1.0f);
}

TEST_F(GlMatTest, GlassTransmissionIsCappedAndZeroStaysOpaque) {
    begin();
    const double avg[3] = {0.6, 0.6, 0.6};
    for (double t : {0.9, 0.0}) {
        RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "glass");
        if (!r) GTEST_SKIP() << "no glass reflectance";
        RtData v = real(t);
        ASSERT_EQ(RiShaderSetArg(r, "transmission factor", &v), 0u);
        RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(avg, r));
        ASSERT_NE(m, nullptr);
        // One minus 0.9 would be an alpha of 0.1; the 0.25 expected here means that transmission
        // counts for at most 0.75. With transmission 0 the alpha is 1 and the transparent flag
        // stays off.
        if (t > 0) {
            EXPECT_FLOAT_EQ(m->diffuse[3], 0.25f);
            EXPECT_FLOAT_EQ(m->flatColour[3], 0.25f);
            EXPECT_TRUE(m->flags & RI_OPENGL_MATERIAL_TRANSPARENT);
        } else {
            EXPECT_FLOAT_EQ(m->diffuse[3], 1.0f);
            EXPECT_FALSE(m->flags & RI_OPENGL_MATERIAL_TRANSPARENT);
        }
        RiOpenGLMaterialDestroy(m);
    }
}

// ---- Transparency ----

TEST_F(GlMatTest, StippleIndexSteps) {
    // The index is opacity times 16, rounded down and held within 0 to 16. So 0.3 gives 4.8 and
    // then 4, 0.999 gives 15.98 and then 15, and 0.06 gives 0.96 and then 0.
    const struct {
        double opacity;
        RtNat32 index;
    } cases[] = {{0.3, 4}, {0.5, 8}, {1.0, 16}, {1.5, 16}, {0.0, 0}, {-1.0, 0}, {0.0625, 1}, {0.06, 0}, {0.999, 15}};
    for (const auto &c : cases) EXPECT_EQ(RiOpenGLStippleIndex(c.opacity), c.index) << c.opacity;
    // Pattern n sets n of every 16 pixels, in the ordered dither's places.
    for (RtNat32 n = 0; n <= 16; ++n) {
        const unsigned char *p = RiOpenGLStipplePattern(n);
        int bits = 0;
        // A pattern is 128 bytes, or 32 x 32 pixels, which makes 64 blocks of 4 x 4. With n pixels
        // set in each block the total is n x 64.
        for (int i = 0; i < 128; ++i) bits += __builtin_popcount(p[i]);
        EXPECT_EQ(bits, (int)n * 64) << n;
    }
    // 0x88 is binary 10001000. The highest bit is the leftmost pixel, so columns 0 and 4 are set:
    // one pixel in four along this row.
    EXPECT_EQ(RiOpenGLStipplePattern(1)[0], 0x88) << "threshold 1 at column 0 of rows 0, 4, ...";
}

TEST_F(GlMatTest, OpacityPointThreeAtTransparencyOneDrawsAQuarterByStipple) {
    begin();
    control(RI_CONTROL_OPENGL_TRANSPARENCY, 1);
    RtShader *t = shader(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    RtData v = real(0.3);
    ASSERT_EQ(RiShaderSetArg(t, "coverage", &v), 0u);
    RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "constant");
    // White under the "constant" reflectance with lighting off leaves a pixel either full or
    // black, so counting those above 128 is exact.
    const double rgb[3] = {1, 1, 1};
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(rgb, r, t));
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->diffuse[3], 0.3f);
    EXPECT_TRUE(m->flags & RI_OPENGL_MATERIAL_TRANSPARENT);
    EXPECT_EQ(RiOpenGLMaterialIsBlend(m), 0) << "stippled, not blended";
    RiOpenGLSetLighting(0);
    // An aligned quad: pixels 16..47 in both directions.
    const double a = -1.25 + 2.5 * 16 / W, b = -1.25 + 2.5 * 48 / W;
    // a is -0.625 and b is 0.625. The edges lie on multiples of 4 pixels, so the quad holds whole
    // 4 x 4 stipple blocks and the count does not depend on where the pattern starts.
    const Picture p = drawWith(m, 4, a, a, b, b);
    int lit = 0, outside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool on = p[((size_t)y * W + x) * 4] > 128;
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            lit += on && inside;
            outside += on && !inside;
        }
    // Opacity 0.3 becomes index 4, so 4 of every 16 pixels are drawn: 256 of 1024, where an exact
    // 0.3 would be about 307.
    EXPECT_EQ(lit, 32 * 32 / 4);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_STIPPLE) || glren::state()->cache.stipple == 1);
    RiOpenGLMaterialDestroy(m);
    // The stipple outlasts the pass, so it is switched off through the module.
    RiOpenGLSetPolygonStipple(0);
}

TEST_F(GlMatTest, UniformOpacityScalesDiffuseAndKeepsUnscaled) {
    begin();
    RtShader *t = shader(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    RtData v = real(0.3);
    ASSERT_EQ(RiShaderSetArg(t, "coverage", &v), 0u);
    RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "matte");
    RtData df = real(0.6);
    ASSERT_EQ(RiShaderSetArg(r, "diffuse factor", &df), 0u);
    const double rgb[3] = {0.5, 0.25, 0.1};
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(rgb, r, t));
    ASSERT_NE(m, nullptr);
    // Colour times diffuse factor gives the unscaled value, 0.5 x 0.6 = 0.3. The diffuse colour is
    // that divided by the opacity 0.3, which is 1, and for green 0.15 / 0.3 = 0.5. Multiplying by
    // the alpha of 0.3 then gives the unscaled colour back.
    EXPECT_NEAR(m->unscaledDiffuse[0], 0.3, 1e-6);
    EXPECT_NEAR(m->diffuse[0], 0.3 / 0.3, 1e-5);
    EXPECT_NEAR(m->diffuse[1], 0.15 / 0.3, 1e-5);
    EXPECT_FLOAT_EQ(m->unscaledDiffuse[3], 1.0f);
    // Blended at qualities 2, 3 and 5 with colour quality 2, 3 or 5.
    for (RtNat32 a : {0u, 1u, 2u, 3u, 4u, 5u}) {
        control(RI_CONTROL_OPENGL_TRANSPARENCY, a);
        EXPECT_EQ(RiOpenGLMaterialIsBlend(m), (a == 2 || a == 3 || a == 5) ? 1 : 0) << a;
    }
    // Transparency quality is still 5 from the loop's last turn, which blended, so the change to 0
    // comes from the colour quality alone.
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 1);
    EXPECT_EQ(RiOpenGLMaterialIsBlend(m), 0);
    RiOpenGLMaterialDestroy(m);
}

// ---- Textures and texture spaces ----

// A 4 x 4 checkerboard of one-texel squares from ImageMagick, in two
// colours, as an image object.
RtImage *checkerboard(std::vector<unsigned char> &texels) {
    // The command writes bare pixels: 16 of 3 bytes, 48 in all, with the top row first. A missing
    // tool or other output shows as a different length, and null is returned. The bytes stay with
    // the caller, who compares the drawn picture with them; the caller must also put the image in
    // images to have it released.
    texels = commandOutput("convert -size 4x4 pattern:gray50 +level-colors 'rgb(200,30,40)','rgb(20,60,220)' "
                           "-depth 8 rgb:- 2>/dev/null");
    if (texels.size() != 4 * 4 * 3) return nullptr;
    RtImage *m = RiImageCreate();
    // Size and depth are set before the data is allocated because the allocation depends on them.
    // The copy steps by rowSize in the image, where a row may be padded, but by 12 bytes in the
    // packed source.
    m->width = m->height = 4;
    RiImageSetBitsPerPixel(m, 24);
    RiImageAllocateData(m);
    for (int y = 0; y < 4; ++y) std::memcpy(m->data + (size_t)y * m->rowSize, &texels[(size_t)y * 12], 12);
    return m;
}

TEST_F(GlMatTest, WrappedCheckerboardOnZPlaneShowsImageMagickTexels) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    begin();
    std::vector<unsigned char> texels;
    RtImage *board = checkerboard(texels);
    ASSERT_NE(board, nullptr) << "ImageMagick gave no checkerboard";
    images.push_back(board);
    // Two colours, alternating.
    EXPECT_NE(std::memcmp(&texels[0], &texels[3], 3), 0);
    control(RI_CONTROL_OPENGL_TEXTURE_QUALITY, 1);
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtData ptr{};
    // The shader gets the bare address of the image, so the image must outlive it. TearDown keeps
    // to this by destroying images after shaders.
    ptr.type = RI_TYPE_GENERICPTR;
    ptr.u.ptr = board;
    ASSERT_EQ(RiShaderSetArg(c, "image", &ptr), 0u);
    RtShader *space = shader(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
    RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "constant");
    const double unused[3] = {0, 0, 0};
    RtMaterial *k = material(unused, r, nullptr, c);
    ASSERT_EQ(RiMaterialSetTextureSpace(k, space), 0u);
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(k);
    ASSERT_NE(m, nullptr);
    // These checks come before the drawing because an untextured material would fail on every
    // texel without saying why.
    ASSERT_TRUE(m->flags & RI_OPENGL_MATERIAL_TEXTURED);
    ASSERT_NE(m->layers, nullptr);
    EXPECT_TRUE(glIsTexture(m->layers->texture));
    RiOpenGLSetLighting(0);
    // One repeat of the image over x in [0, 1], y in [-1, 0]: s = x, t = -y.
    const Picture p = drawWith(m, 4, 0, -1, 1, 0);
    // Texel (i, j) (row j from the top) shows at the centre of its cell.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Texel (0, 0) has its centre at x = 0.125, y = -0.125, which is pixel (35, 28). A
            // texel is 6.4 pixels wide, so the sampled pixel lies well inside it. Row j counts
            // from the image's top, and that is why y goes down as j grows.
            const double x = (i + 0.5) / 4, y = -(j + 0.5) / 4;
            const int px = (int)((x + 1.25) / 2.5 * W), py = (int)((y + 1.25) / 2.5 * H);
            const unsigned char *got = &p[((size_t)py * W + px) * 4];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], texels[(size_t)(j * 4 + i) * 3 + ch], 1) << "texel " << i << "," << j;
        }
    RiOpenGLMaterialDestroy(m);
}

// Reads the generation planes back from GL instead of drawing. A plane (a, b, c, d) makes the
// coordinate ax + by + cz + d, so at scale 2 the point (1, 1, 0) gets s = 0.5 and t = -0.5.
TEST_F(GlMatTest, ZPlaneScaleTwoGeneratesHalfXAndMinusHalfY) {
    begin();
    RtShader *space = shader(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
    RtData two = real(2);
    ASSERT_EQ(RiShaderSetArg(space, "scale", &two), 0u);
    RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate();
    layer->texture = 1; // the set-up only asks whether there is one
    RtOpenGLTextureUnit unit{};
    ASSERT_EQ(RiOpenGLTextureUnitSetup(&unit, space, layer, nullptr, 1, 0), 0u);
    EXPECT_EQ(unit.mode, (RtNat32)RI_OPENGL_UNIT_GENERATED);
    GLdouble s[4], t[4];
    glGetTexGendv(GL_S, GL_OBJECT_PLANE, s);
    glGetTexGendv(GL_T, GL_OBJECT_PLANE, t);
    const double es[4] = {0.5, 0, 0, 0}, et[4] = {0, -0.5, 0, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(s[i], es[i]) << i;
        EXPECT_DOUBLE_EQ(t[i], et[i]) << i;
    }
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    // A scale of 0.0005 counts as 1.
    RtData tiny = real(0.0005);
    if (RiShaderSetArg(space, "scale", &tiny) == 0) {
        RtData back{};
        RiShaderGetArg(space, "scale", &back);
        // The tiny scale is judged just when the argument kept it unchanged; if it was refused or
        // adjusted, there is nothing to check.
        if (back.u.d == 0.0005) {
            RiOpenGLTextureUnitSetup(&unit, space, layer, nullptr, 1, 0);
            glGetTexGendv(GL_S, GL_OBJECT_PLANE, s);
            EXPECT_DOUBLE_EQ(s[0], 1.0);
        }
    }
    RiDeallocate(layer);
}

// Without a texture space the layer's own scale and offset map the object
// x and -y once (not squared).
TEST_F(GlMatTest, NoTextureSpaceAppliesTheLayerScaleOnce) {
    begin();
    RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate();
    // Expected are s = 2x + 0.5 and t = 4(-y) - 1, so the point (1, 1) gives 2.5 and -5. A scale
    // applied twice would show as 4 and -16 in the planes.
    layer->sScale = 2, layer->sOffset = 0.5, layer->tScale = 4, layer->tOffset = -1;
    RtOpenGLTextureUnit unit{};
    ASSERT_EQ(RiOpenGLTextureUnitSetup(&unit, nullptr, layer, nullptr, 1, 0), 0u);
    GLdouble s[4], t[4];
    glGetTexGendv(GL_S, GL_OBJECT_PLANE, s);
    glGetTexGendv(GL_T, GL_OBJECT_PLANE, t);
    EXPECT_DOUBLE_EQ(s[0], 2);
    EXPECT_DOUBLE_EQ(s[3], 0.5);
    EXPECT_DOUBLE_EQ(t[1], -4);
    EXPECT_DOUBLE_EQ(t[3], -1);
    // A primitive with its own coordinates switches generation off.
    ASSERT_EQ(RiOpenGLTextureUnitSetup(&unit, nullptr, layer, nullptr, 1, 0x4), 0u);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    RiDeallocate(layer);
}

TEST_F(GlMatTest, TextureMapRangeScalesAndOffsets) {
    begin();
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    // No image has been set on this shader, so the range falls back to 128 x 128 with scale 1 and
    // offset 0.
    RtOpenGLTextureMapRange r{};
    RiOpenGLTextureMapRange(c, &r);
    EXPECT_EQ(r.width, 128u);
    EXPECT_EQ(r.height, 128u);
    EXPECT_DOUBLE_EQ(r.sScale, 1);
    EXPECT_DOUBLE_EQ(r.sOffset, 0);
    // Pairs of wanted and fitted size under a limit of 128. Sizes go up to the next power of two:
    // 3 becomes 4 and 5 becomes 8. A size of 1 becomes 2, and 200 is cut to the limit.
    const RtNat32 cases[][2] = {{1, 2}, {2, 2}, {3, 4}, {5, 8}, {200, 128}};
    for (const auto &n : cases) EXPECT_EQ(RiOpenGLTextureSizeFit(n[0], 128), n[1]) << n[0];
}

// Filter modes 0 and above 5 without mipmaps would leave a mipmap
// minification filter on a texture without mipmaps (incomplete: it draws
// white); a red texture draws red in every mode.
TEST_F(GlMatTest, RedTextureDrawsRedInEveryFilterMode) {
    begin();
    RiOpenGLSetLighting(0);
    for (RtNat32 mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        control(RI_CONTROL_OPENGL_TEXTURE_QUALITY, mode);
        // The colour comes from a uniform source and the transparency source is none, so neither a
        // shader nor an image is involved.
        RtOpenGLLayerSource colourSource{{1, 0, 0}, 1, nullptr, RI_OPENGL_SOURCE_UNIFORM};
        RtOpenGLLayerSource none{{0, 0, 0}, 1, nullptr, RI_OPENGL_SOURCE_NONE};
        RtNat32 w = 0, h = 0;
        const RtNat32 name = RiOpenGLTextureCreate(nullptr, &colourSource, &none, 0, &w, &h);
        ASSERT_NE(name, 0u);
        EXPECT_EQ(w, 128u);
        GLint min = 0;
        // The query and the drawing below use whatever texture is bound, so they rely on
        // RiOpenGLTextureCreate leaving the new one bound.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        EXPECT_TRUE(min == GL_NEAREST || min == GL_LINEAR) << "mode " << mode << " filter " << std::hex << min;
        clear();
        glEnable(GL_TEXTURE_2D);
        // With GL_REPLACE the current colour plays no part, so the pixel shows the texture itself.
        // An incomplete texture behaves as if texturing were off and would show the current colour
        // instead.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_TRIANGLES);
        glTexCoord2d(0, 0), glVertex2d(-1, -1), glTexCoord2d(1, 0), glVertex2d(1, -1), glTexCoord2d(1, 1),
            glVertex2d(1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        const Picture p = read();
        // The single triangle fills the lower right half of the quad. Pixel (40, 24), to the right
        // of and below the middle, lies inside it, whereas the exact middle would fall on its
        // edge.
        const unsigned char *centre = &p[((size_t)(H / 2 - 8) * W + W / 2 + 8) * 4];
        EXPECT_EQ(centre[0], 255) << "mode " << mode;
        EXPECT_EQ(centre[1], 0) << "mode " << mode;
        GLuint n = name;
        // The name came straight from the texture call and belongs to no material, so it is
        // deleted here.
        glDeleteTextures(1, &n);
    }
}

TEST_F(GlMatTest, ScaleReconciliation) {
    begin();
    // The colour and transparency shaders' "scale" as the table gives.
    struct Case {
        // c and d are the scales of the colour and transparency shaders, followed by the three
        // expected results. Beyond the tolerance the larger scale stays, and the smaller becomes
        // the rounded number of times it fits: 5 / 2 + 0.501 = 3.001, so 3. The inverse is one
        // over the larger, 1 / 5 = 0.2. In the near-equal row both scales stay and the inverse is
        // the colour's, 1 / 2.
        double c, d, colour, transparency, inverse;
    } cases[] = {
        {2, 2.05, 2, 2.05, 0.5},  // equal within a tenth
        {2, 0.5, 2, 4, 0.5},      // 2/0.5 + 0.501 -> 4
        {0.5, 2, 4, 2, 0.5},      // the other way round
        {2, 5, 3, 5, 0.2},        // 2 and 5 are not one scale
    };
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    // A transparency baked over s and t (evaluation kind 1) with a "scale".
    RtShader *t = nullptr;
    for (const char *name : {"wrapped checker", "wrapped square", "wrapped grid", "wrapped image", "wrapped mask"}) {
        RtShader *x = shader(RI_SHADER_CLASS_TRANSPARENCY, name);
        RtBitfield kind = 0, evaluation = 0;
        // Candidates are picked by what they report, not by name alone. A name that could not be
        // created gives null and stops the condition before the calls that need a shader. Rejected
        // candidates are already recorded for TearDown.
        if (x && RiOpenGLShaderHasArgument(x, "scale") && RiShaderGetFlags(x, 1, &kind) == 0 &&
            RiShaderGetFlags(x, 0, &evaluation) == 0 && kind != 0 && evaluation == 1) {
            t = x;
            break;
        }
    }
    ASSERT_NE(t, nullptr) << "no wrappable transparency with a scale";
    for (const Case &x : cases) {
        RtData a = real(x.c), b = real(x.d);
        ASSERT_EQ(RiShaderSetArg(c, "scale", &a), 0u);
        ASSERT_EQ(RiShaderSetArg(t, "scale", &b), 0u);
        // A new layer for each case, so that no result is left over from the one before.
        RtOpenGLTextureLayer *l = RiOpenGLTextureLayerCreate();
        RiOpenGLTextureLayerScale(l, c, t);
        EXPECT_DOUBLE_EQ(l->colourScale, x.colour) << x.c << " " << x.d;
        EXPECT_DOUBLE_EQ(l->transparencyScale, x.transparency) << x.c << " " << x.d;
        EXPECT_DOUBLE_EQ(l->inverseScale, x.inverse) << x.c << " " << x.d;
        RiDeallocate(l);
    }
}

// ---- Lifetime ----

TEST_F(GlMatTest, TableMaterialsFreeTheirTextureAtTheLastUse) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    begin();
    std::vector<unsigned char> texels;
    RtImage *board = checkerboard(texels);
    ASSERT_NE(board, nullptr);
    images.push_back(board);
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtData ptr{};
    ptr.type = RI_TYPE_GENERICPTR;
    ptr.u.ptr = board;
    ASSERT_EQ(RiShaderSetArg(c, "image", &ptr), 0u);
    const double unused[3] = {0, 0, 0};
    RtMaterial *k = material(unused, shader(RI_SHADER_CLASS_REFLECTANCE, "matte"), nullptr, c);
    // Each RiOpenGLMaterialFind takes a reference, as a primitive would, and each needs its own
    // RiOpenGLMaterialRelease. Two finds give one shared record with a count of 2.
    RtOpenGLMaterial *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(k, &a), 0u);
    ASSERT_EQ(RiOpenGLMaterialFind(k, &b), 0u);
    ASSERT_EQ(a, b) << "one table entry per kernel material";
    EXPECT_EQ(a->referenceCount, 2u);
    // The name is copied out now because the record may not be read after the last release.
    const GLuint texture = a->layers ? a->layers->texture : 0;
    ASSERT_NE(texture, 0u);
    EXPECT_TRUE(glIsTexture(texture));
    // A textured matte material is modulated with its diffuse factor, not
    // with black.
    EXPECT_GT(a->diffuseFactor, 0.0);
    EXPECT_EQ(RiOpenGLMaterialRelease(a), 0u);
    EXPECT_TRUE(glIsTexture(texture)) << "still used by one primitive";
    EXPECT_EQ(RiOpenGLMaterialRelease(b), 0u);
    EXPECT_FALSE(glIsTexture(texture)) << "freed at the last use";
    // Invalidating an unused entry destroys it; an absent one creates nothing.
    RtOpenGLMaterial *d = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(k, &d), 0u);
    const GLuint second = d->layers->texture;
    EXPECT_TRUE(glIsTexture(second));
    // The count is set to 0 by hand to get an unused entry that is still in the table; a release
    // would have destroyed it already.
    d->referenceCount = 0;
    EXPECT_EQ(RiOpenGLMaterialInvalidate(k, 1), 0u);
    EXPECT_FALSE(glIsTexture(second));
    EXPECT_EQ(RiOpenGLCacheFind(glren::state()->materialCache, k), nullptr);
    EXPECT_EQ(RiOpenGLMaterialInvalidate(k, 1), 0u);
}

TEST_F(GlMatTest, CreatedMaterialsFreeTheirTextureWhenDestroyed) {
    begin();
    RtShader *t = shader(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    RtData v = real(0.5);
    ASSERT_EQ(RiShaderSetArg(t, "coverage", &v), 0u);
    // A uniform colour with a uniform transparency needs no texture.
    const double rgb[3] = {0.2, 0.4, 0.6};
    // Created directly instead of through the table, so the test owns it and ends it with destroy,
    // not release.
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(rgb, shader(RI_SHADER_CLASS_REFLECTANCE, "plastic"), t));
    ASSERT_NE(m, nullptr);
    // The layer is there even without a texture, so it is the name 0 that says untextured, not a
    // null layer.
    EXPECT_EQ(m->layers->texture, 0u);
    EXPECT_FALSE(m->flags & RI_OPENGL_MATERIAL_TEXTURED);
    RiOpenGLMaterialDestroy(m);
    // Null arguments are answered in different ways: destroying nothing succeeds with 0, creating
    // and beginning a pass give null, the pass count is 0, and building reports status 2.
    EXPECT_EQ(RiOpenGLMaterialDestroy(nullptr), 0u);
    EXPECT_EQ(RiOpenGLMaterialCreate(nullptr), nullptr);
    EXPECT_EQ(RiOpenGLMaterialGetNumPasses(nullptr), 0u);
    EXPECT_EQ(RiOpenGLMaterialBeginPass(nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(RiOpenGLMaterialBuildFixed(nullptr, nullptr), 2u);
}

TEST_F(GlMatTest, ColourQualityZeroFindsNothingAndFlatQualitiesDrawOnePass) {
    begin();
    const double rgb[3] = {0.2, 0.4, 0.6};
    RtMaterial *k = material(rgb, nullptr);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 0);
    RtOpenGLMaterial *slot = nullptr;
    // The status is 0 even though no material is handed out. A caller therefore has to look at the
    // pointer as well as at the status.
    EXPECT_EQ(RiOpenGLMaterialFind(k, &slot), 0u);
    EXPECT_EQ(slot, nullptr);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 1);
    ASSERT_EQ(RiOpenGLMaterialFind(k, &slot), 0u);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(RiOpenGLMaterialPassCount(slot), 1u);
    // After the pass count the module's current material is this one, so shared state has moved
    // although nothing was drawn.
    EXPECT_EQ(glren::state()->currentMaterial, slot);
    EXPECT_NEAR(slot->flatColour[1], 0.4, 1e-6);
    EXPECT_EQ(RiOpenGLMaterialRelease(slot), 0u);
}

} // namespace

namespace {

// A lit textured "matte" material: the texture is modulated with the
// factors, so a texel t under a light straight on and the light model's
// ambient L is (ambient factor x L + diffuse factor) x t, as the scan-line
// reflectance computes it; neither black nor lit by the diffuse factor in
// the ambient light.
TEST_F(GlMatTest, LitTexturedMatteShowsTexelsTimesItsFactors) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    struct Case {
        double ambientFactor, diffuseFactor, ambient;
    };
    begin();
    std::vector<unsigned char> texels;
    RtImage *board = checkerboard(texels);
    ASSERT_NE(board, nullptr);
    images.push_back(board);
    // The first case has no ambient light, the second mixes both terms, and the third has no
    // diffuse factor, so there the texture shows through the ambient term alone.
    for (const Case &c : {Case{0.1, 0.8, 0.0}, Case{0.3, 0.6, 0.5}, Case{0.5, 0.0, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "factors " << c.ambientFactor << ", " << c.diffuseFactor << " ambient "
                                        << c.ambient);
        RtShader *col = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
        RtData ptr{};
        ptr.type = RI_TYPE_GENERICPTR;
        ptr.u.ptr = board;
        ASSERT_EQ(RiShaderSetArg(col, "image", &ptr), 0u);
        RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "matte");
        RtData ka = real(c.ambientFactor), kd = real(c.diffuseFactor);
        ASSERT_EQ(RiShaderSetArg(r, "ambient factor", &ka), 0u);
        ASSERT_EQ(RiShaderSetArg(r, "diffuse factor", &kd), 0u);
        const double unused[3] = {0, 0, 0};
        RtMaterial *k = material(unused, r, nullptr, col);
        ASSERT_EQ(RiMaterialSetTextureSpace(k, shader(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane")), 0u);
        RtOpenGLMaterial *m = RiOpenGLMaterialCreate(k);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->flags & RI_OPENGL_MATERIAL_TEXTURED);
        // The light points along the quad's normal, which makes the cosine 1, and its specular and
        // ambient colours are black. What remains is the diffuse factor and the light model's
        // ambient.
        const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, straight[4] = {0, 0, 1, 0};
        const float model[4] = {(float)c.ambient, (float)c.ambient, (float)c.ambient, 1};
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, black);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        glLightfv(GL_LIGHT0, GL_POSITION, straight);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
        glEnable(GL_LIGHT0);
        RiOpenGLSetLighting(1);
        const Picture p = drawWith(m, 4, 0, -1, 1, 0);
        // The cases give 0.8, then 0.3 x 0.5 + 0.6 = 0.75, then 0.5. A texel channel of 200 should
        // therefore show as 160, 150 and 100.
        const double lit = c.ambientFactor * c.ambient + c.diffuseFactor;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const int px = (int)(((i + 0.5) / 4 + 1.25) / 2.5 * W), py = (int)((-(j + 0.5) / 4 + 1.25) / 2.5 * H);
                const unsigned char *got = &p[((size_t)py * W + px) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[ch], lit * texels[(size_t)(j * 4 + i) * 3 + ch], 2) << "texel " << i << "," << j;
            }
        RiOpenGLMaterialDestroy(m);
        // The light was set with direct GL calls, so the cached state is marked stale before the
        // next case.
        glren::state()->cache.dirty = ~0u;
    }
}

// A table material rebuilt by the pass count (its shaders changed) keeps
// the primitives' references: it goes, with its texture, only at the last
// release.
TEST_F(GlMatTest, RebuildKeepsTheReferenceCount) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
    begin();
    std::vector<unsigned char> texels;
    RtImage *board = checkerboard(texels);
    ASSERT_NE(board, nullptr);
    images.push_back(board);
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtData ptr{};
    ptr.type = RI_TYPE_GENERICPTR;
    ptr.u.ptr = board;
    ASSERT_EQ(RiShaderSetArg(c, "image", &ptr), 0u);
    const double unused[3] = {0, 0, 0};
    RtMaterial *k = material(unused, shader(RI_SHADER_CLASS_REFLECTANCE, "plastic"), nullptr, c);
    RtOpenGLMaterial *a = nullptr, *b = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(k, &a), 0u);
    ASSERT_EQ(RiOpenGLMaterialFind(k, &b), 0u);
    // The name is kept because the rebuild may replace the texture while the record stays at the
    // same address, which both references share.
    const GLuint first = a->layers->texture;
    // A reflectance change: marked, rebuilt at the next pass count.
    EXPECT_EQ(RiOpenGLMaterialInvalidate(k, 0x0100), 0u);
    // The mask 0x0100 is recorded as 8 and nothing is rebuilt yet. The pass count below does the
    // work and clears the mark.
    EXPECT_EQ(a->changedShaders, 8u);
    EXPECT_EQ(RiOpenGLMaterialGetNumPasses(a), 1u);
    EXPECT_EQ(a->changedShaders, 0u);
    EXPECT_EQ(a->referenceCount, 2u);
    const GLuint second = a->layers->texture;
    EXPECT_TRUE(glIsTexture(second));
    // GL may hand out a freed name again. If the new texture got the old name, asking whether the
    // old one is gone would prove nothing.
    if (second != first) {
        EXPECT_FALSE(glIsTexture(first)) << "the rebuild releases the old texture";
    }
    EXPECT_EQ(RiOpenGLMaterialRelease(a), 0u);
    EXPECT_TRUE(glIsTexture(second));
    EXPECT_EQ(RiOpenGLMaterialRelease(b), 0u);
    EXPECT_FALSE(glIsTexture(second));
}

} // namespace

namespace {

// The type is a parameter because normals and up are passed as vectors and the origin as a point,
// with the same three numbers inside.
RtData vector3(RtType type, double x, double y, double z) {
    RtData d{};
    d.type = type;
    d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
    return d;
}

// "arbitrary plane": r = up x n (or the fall-back when up is along n), the
// planes r / k and (r x n) / (aspect k) through the origin.
TEST_F(GlMatTest, ArbitraryPlaneGeneratesItsPlanes) {
    begin();
    // The fourth plane value moves the origin to coordinate 0: it is minus the plane's dot product
    // with the origin. In the last case s is (1, 0, 0) / 2 with offset -(0.5 x 1) = -0.5. For t
    // the divisor is 0.5 x 2 = 1, so the plane is (0, -1, 0) with offset -(-1 x 2) = 2.
    struct Case {
        double n[3], up[3], origin[3], scale, aspect;
        double s[4], t[4];
    } cases[] = {
        // Up along n = z: r = (-n.z, 0, n.x) = (-1, 0, 0), q = r x n = (0, 1, 0).
        {{0, 0, 1}, {0, 0, 1}, {0, 0, 0}, 1, 1, {-1, 0, 0, 0}, {0, 1, 0, 0}},
        // Up along n = x: r = (-n.y, n.x, 0) = (0, 1, 0), q = (0, 0, -1).
        {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, 1, {0, 1, 0, 0}, {0, 0, -1, 0}},
        // n = z, up = y: r = y x z = (1, 0, 0), q = x x z = (0, -1, 0); scale 2,
        // aspect 0.5, origin (1, 2, 0).
        {{0, 0, 1}, {0, 1, 0}, {1, 2, 0}, 2, 0.5, {0.5, 0, 0, -0.5}, {0, -1, 0, 2}},
    };
    // One layer serves the three cases. It keeps the values it was created with, and the expected
    // planes contain no further scale or offset from it.
    RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate();
    for (const Case &c : cases) {
        RtShader *space = shader(RI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
        ASSERT_NE(space, nullptr);
        RtData n = vector3(RI_TYPE_VECTOR, c.n[0], c.n[1], c.n[2]), up = vector3(RI_TYPE_VECTOR, c.up[0], c.up[1], c.up[2]);
        RtData o = vector3(RI_TYPE_POINT, c.origin[0], c.origin[1], c.origin[2]);
        RtData k = real(c.scale), a = real(c.aspect);
        ASSERT_EQ(RiShaderSetArg(space, "normal vector", &n), 0u);
        ASSERT_EQ(RiShaderSetArg(space, "up", &up), 0u);
        ASSERT_EQ(RiShaderSetArg(space, "origin", &o), 0u);
        ASSERT_EQ(RiShaderSetArg(space, "scale", &k), 0u);
        ASSERT_EQ(RiShaderSetArg(space, "aspect ratio", &a), 0u);
        RtOpenGLTextureUnit unit{};
        ASSERT_EQ(RiOpenGLTextureUnitSetup(&unit, space, layer, nullptr, 1, 0), 0u);
        EXPECT_EQ(unit.mode, (RtNat32)RI_OPENGL_UNIT_GENERATED);
        GLdouble s[4], t[4];
        glGetTexGendv(GL_S, GL_OBJECT_PLANE, s);
        glGetTexGendv(GL_T, GL_OBJECT_PLANE, t);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(s[i], c.s[i], 1e-9) << "s " << i << " case n " << c.n[0] << c.n[1] << c.n[2];
            EXPECT_NEAR(t[i], c.t[i], 1e-9) << "t " << i << " case n " << c.n[0] << c.n[1] << c.n[2];
        }
    }
    RiDeallocate(layer);
}

// A transparency baked over s and t makes a texture with alpha; the
// material is transparent and, at transparency quality 1, alpha-tested.
TEST_F(GlMatTest, BakedTransparencyGivesAnAlphaTexture) {
    begin();
    RtShader *t = nullptr;
    for (const char *name : {"wrapped checker", "wrapped square", "wrapped grid"}) {
        RtShader *x = shader(RI_SHADER_CLASS_TRANSPARENCY, name);
        RtBitfield kind = 0, evaluation = 0;
        // The flags are asked for just when the shader exists. The choice needs a non-zero kind
        // and evaluation 1, the same test as for scale reconciliation but without asking for a
        // "scale".
        if (x && RiShaderGetFlags(x, 1, &kind) == 0 && RiShaderGetFlags(x, 0, &evaluation) == 0 && kind != 0 &&
            evaluation == 1) {
            t = x;
            break;
        }
    }
    ASSERT_NE(t, nullptr) << "no wrappable transparency";
    const double rgb[3] = {0.9, 0.1, 0.1};
    RtOpenGLMaterial *m = RiOpenGLMaterialCreate(material(rgb, shader(RI_SHADER_CLASS_REFLECTANCE, "constant"), t));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->flags & RI_OPENGL_MATERIAL_TRANSPARENT);
    EXPECT_TRUE(m->flags & RI_OPENGL_MATERIAL_TEXTURED);
    // FAIL returns from the test at once, so the material is destroyed by hand before it.
    if (!m->layers->texture) {
        RiOpenGLMaterialDestroy(m);
        FAIL() << "no texture";
    }
    glBindTexture(GL_TEXTURE_2D, m->layers->texture);
    GLint alphaBits = 0;
    // GL answers for the bound texture, hence the bind before and the unbind after. More than 0
    // alpha bits means that the baked opacity has somewhere to be stored.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alphaBits);
    EXPECT_GT(alphaBits, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    control(RI_CONTROL_OPENGL_TRANSPARENCY, 1);
    EXPECT_EQ(RiOpenGLMaterialIsBlend(m), 0);
    RiOpenGLSetLighting(0);
    const Picture p = drawWith(m, 4, -1, -1, 1, 1);
    EXPECT_EQ(glren::state()->cache.alphaTest, 1) << "textured and transparent: alpha test";
    // The pattern cuts the quad: some of its pixels are drawn, some not.
    int drawn = 0, quadPixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double wx = -1.25 + 2.5 * (x + 0.5) / W, wy = -1.25 + 2.5 * (y + 0.5) / H;
            // Pixels whose centre lies outside the quad are not counted, so the border cannot pass
            // for holes in the pattern.
            if (std::fabs(wx) >= 1 || std::fabs(wy) >= 1) continue;
            ++quadPixels;
            // Red is 0.9, about 229 of 255, over a black background, so 100 separates drawn pixels
            // from cut ones with room to spare.
            drawn += p[((size_t)y * W + x) * 4] > 100;
        }
    EXPECT_GT(drawn, quadPixels / 10);
    EXPECT_LT(drawn, quadPixels * 9 / 10);
    RiOpenGLMaterialDestroy(m);
    RiOpenGLSetAlphaTest(0);
}

// Only the colour shader's "scale" changed: the layer takes the new scale
// without a rebuild.
TEST_F(GlMatTest, ColourScaleChangeUpdatesTheLayer) {
    begin();
    RtShader *c = shader(RI_SHADER_CLASS_COLOUR, "wrapped image");
    RtImage *tiny = RiImageCreate();
    tiny->width = tiny->height = 2;
    RiImageSetBitsPerPixel(tiny, 24);
    RiImageAllocateData(tiny);
    // The rows are filled to their full rowSize, padding included. The picture's contents do not
    // matter to this test, which looks just at the scales.
    std::memset(tiny->data, 200, (size_t)tiny->rowSize * 2);
    images.push_back(tiny);
    RtData ptr{};
    ptr.type = RI_TYPE_GENERICPTR;
    ptr.u.ptr = tiny;
    ASSERT_EQ(RiShaderSetArg(c, "image", &ptr), 0u);
    RtData two = real(2);
    ASSERT_EQ(RiShaderSetArg(c, "scale", &two), 0u);
    const double unused[3] = {0, 0, 0};
    RtMaterial *k = material(unused, shader(RI_SHADER_CLASS_REFLECTANCE, "matte"), nullptr, c);
    RtOpenGLMaterial *m = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(k, &m), 0u);
    ASSERT_NE(m, nullptr);
    EXPECT_DOUBLE_EQ(m->layers->colourScale, 2);
    EXPECT_DOUBLE_EQ(m->layers->inverseScale, 0.5);
    RtData four = real(4);
    ASSERT_EQ(RiShaderSetArg(c, "scale", &four), 0u);
    EXPECT_EQ(RiOpenGLMaterialInvalidate(k, 0x0400), 0u);
    EXPECT_EQ(m->valid, 1);
    // The inverse must follow the scale: 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(m->layers->colourScale, 4);
    EXPECT_DOUBLE_EQ(m->layers->inverseScale, 0.25);
    // The mark is still set because no pass count has been asked for since the change; that call
    // is what clears it.
    EXPECT_EQ(m->changedShaders, 1u);
    EXPECT_EQ(RiOpenGLMaterialRelease(m), 0u);
}

} // namespace

namespace {

// "phong" takes the shininess from its "exponent", clamped the same way.
TEST_F(GlMatTest, ShininessFromExponentIsClamped) {
    begin();
    // Pairs of exponent and expected shininess. Unlike roughness the exponent is taken as it is,
    // not inverted: 200 is cut to 128, 0.5 is raised to 1, and 20 passes through. The unclamped
    // field keeps the number as given.
    for (const auto &c : {std::pair<double, float>{200, 128}, {0.5, 1}, {20, 20}}) {
        RtShader *r = shader(RI_SHADER_CLASS_REFLECTANCE, "phong");
        RtData v = real(c.first);
        ASSERT_EQ(RiShaderSetArg(r, "exponent", &v), 0u) << c.first;
        RtOpenGLMaterial m{};
        RiOpenGLMaterialInit(&m);
        RiOpenGLMaterialSetReflectance(r, &m);
        EXPECT_DOUBLE_EQ(m.unclampedShininess, c.first);
        EXPECT_FLOAT_EQ(m.shininess, c.second);
    }
}

// Texture spaces that OpenGL cannot generate are evaluated per vertex: the
// "local auto axis" unit evaluates through its own "auto axis" shader, which
// maps a point facing z like the z plane, then the layer's scale and offset.
TEST_F(GlMatTest, LocalAutoAxisEvaluatesPerVertex) {
    begin();
    RtShader *space = shader(RI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis");
    ASSERT_NE(space, nullptr);
    RtOpenGLTextureLayer *layer = RiOpenGLTextureLayerCreate();
    layer->sScale = 2, layer->sOffset = 0.25, layer->tScale = 1, layer->tOffset = 0;
    RtOpenGLTextureUnit unit{};
    // This unit is a local one, outside the fixture's array, so it needs its own shader. It comes
    // from shader(), so TearDown releases it with the others.
    unit.autoAxis = shader(RI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
    ASSERT_EQ(RiOpenGLTextureUnitSetup(&unit, space, layer, nullptr, 1, 0), 0u);
    EXPECT_EQ(unit.mode, (RtNat32)RI_OPENGL_UNIT_PER_VERTEX);
    EXPECT_EQ(unit.local, 1);
    // Besides the unit's mode, a module-wide flag is raised, so the need for coordinates at each
    // vertex can be seen without looking at the units. Generation must be off, or GL would replace
    // the coordinates supplied.
    EXPECT_EQ(glren::state()->perVertexTexture, 1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    const double p[3] = {0.3, 0.4, 0}, n[3] = {0, 0, 1};
    RtOpenGLTexCoordEntry e{};
    // Callers clear the module's shade context before evaluating.
    ASSERT_EQ(RiShadeContextClear(glren::state()->shadeContext), 0u);
    ASSERT_EQ(RiOpenGLTextureUnitEvaluate(&unit, nullptr, p, n, 0, &e), 0u);
    EXPECT_EQ(e.kind, 2u);
    // Facing z, the point maps to s = 0.3 and t = -0.4. The layer then gives 0.3 x 2 + 0.25 =
    // 0.85, and t stays as it is under scale 1 and offset 0.
    EXPECT_NEAR(e.s, 0.3 * 2 + 0.25, 1e-9);
    EXPECT_NEAR(e.t, -0.4, 1e-9);
    RiDeallocate(layer);
}

} // namespace
