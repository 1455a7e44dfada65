// Mirror pictures of environment-mapped materials on Mesa: a quad whose
// reflectance is "environment" with no lit colour of its own ("specular
// factor" 0) shows, at every pixel, the part of the environment its
// reflection direction (computed here from the view) reaches: the cube face
// it hits, or the sphere-map texel of that direction.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gldraw/gldraw_fixture.h"
#include "glfx/glfx_record.h"
#include "glfx/glfx_view.h"
#include "quarn/rienv.h"

namespace {

using gldraw::Picture;

struct Rgb {
    unsigned char r, g, b;
};

// Six flat face colours in the environment's face order (+x, -x, +y, -y, +z, -z).
const Rgb FACES[6] = {{230, 20, 20}, {20, 230, 20}, {20, 20, 230}, {230, 230, 20}, {20, 230, 230}, {230, 20, 230}};

RtImage *flatImage(int w, int h, const std::vector<Rgb> &pixels) {
    RtImage *m = RiImageCreate();
    if (!m) return nullptr;
    m->width = (RtNat32)w;
    m->height = (RtNat32)h;
    if (RiImageAllocateData(m) != 0) {
        RiImageDestroy(m);
        return nullptr;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            RtNat8 *p = m->data + (size_t)y * m->rowSize + 3 * (size_t)x;
            const Rgb &c = pixels[(size_t)y * w + x];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return m;
}

// The view's model (world to eye, row-vector convention as loaded into GL)
// and its product with the projection, inverted for unprojecting pixels.
struct Camera {
    double model[4][4], inverse[4][4];
    int w, h;

    bool set(RtView view, int width, int height) {
        w = width, h = height;
        return glfx::viewInverse(view, inverse, model);
    }

    void unproject(double nx, double ny, double nz, double p[3]) const { glfx::unproject(inverse, nx, ny, nz, p); }

    // The world point of the plane z = 0 seen at a pixel's centre (rows top
    // down); false when the ray misses it.
    bool planePoint(int x, int row, double p[3]) const {
        const double nx = 2 * (x + 0.5) / w - 1, ny = 2 * ((h - 1 - row) + 0.5) / h - 1;
        double a[3], b[3];
        unproject(nx, ny, -1, a);
        unproject(nx, ny, 1, b);
        const double dz = b[2] - a[2];
        if (std::fabs(dz) < 1e-15) return false;
        const double t = -a[2] / dz;
        if (t < 0) return false;
        for (int k = 0; k < 3; ++k) p[k] = a[k] + t * (b[k] - a[k]);
        return true;
    }

    void toEye(const double p[3], double w4, double out[3]) const {
        for (int j = 0; j < 3; ++j) out[j] = p[0] * model[0][j] + p[1] * model[1][j] + p[2] * model[2][j] + w4 * model[3][j];
    }
};

void unit(double v[3]) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Reflection of the incident direction u about the unit normal n.
void reflect(const double u[3], const double n[3], double r[3]) {
    const double d = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
    for (int k = 0; k < 3; ++k) r[k] = u[k] - 2 * d * n[k];
}

class GlEnvMirrorTest : public gldraw::GlDrawTest {
protected:
    RtEnvironment *env = nullptr;
    static constexpr double HALF = 3; // the mirror quad spans -3..3 in x and y

    void TearDown() override {
        if (env) {
            RiEnvironmentSet(nullptr);
            RiEnvironmentDestroy(env);
        }
        GlDrawTest::TearDown();
    }

    // lit: 0 no light list (the renderer draws unlit), 1 a distant light,
    // 2 the light with lighting switched off.
    void mirrorScene(int size, const RtPoint from, int lit = 1) {
        target(size, size);
        const RtPoint to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        const bool straight = from[0] == 0 && from[1] == 0;
        const RtVector upStraight = {0, 1, 0};
        ASSERT_EQ(RiViewSetPinhole(view, from, to, straight ? upStraight : up, RI_VIEW_PERSPECTIVE, 60), 0u);
        ASSERT_EQ(RiViewSet(view), 0u);
        RtPrim *quad = gldraw::grid(8, 2 * HALF, 0, true);
        ASSERT_NE(quad, nullptr);
        RtMaterial *k = material("environment", 0.9, 0.9, 0.9);
        ASSERT_NE(k, nullptr);
        RtShader *r = RiMaterialGetShader(k, RI_SHADER_CLASS_REFLECTANCE);
        ASSERT_NE(r, nullptr);
        setFloat(r, "specular factor", 0);
        setFloat(r, "environment factor", 1);
        setFloat(r, "roughness", 0.1);
        ASSERT_EQ(RiPrimitiveSetMaterial(quad, k), 0u);
        prims = {quad};
        scene(prims);
        RtShader *sun = light("distant");
        setPoint(sun, "location", 1, 2, 10);
        setPoint(sun, "to", 0, 0, 0);
        if (lit) lights({sun});
        if (lit == 2) control(RI_CONTROL_OPENGL_LIGHTING, 0);
    }
};

class GlEnvCubeMirrorTest : public GlEnvMirrorTest, public ::testing::WithParamInterface<int> {};

// Lit and unlit: unlit, the mirror once drew white (the stale current colour
// plus the environment).
TEST_P(GlEnvCubeMirrorTest, CubeMirrorShowsTheFaceItsReflectionHits) {
    const int N = 160;
    // Seen from near the quad's edge and above, the reflections straddle
    // the +y, +z and both x faces.
    const RtPoint from = {-3, -1, 2};
    mirrorScene(N, from, GetParam());
    RtImage *faces[6] = {};
    for (int f = 0; f < 6; ++f) {
        faces[f] = flatImage(16, 16, std::vector<Rgb>(256, FACES[f]));
        ASSERT_NE(faces[f], nullptr);
    }
    env = RiEnvironmentCreateCube(faces);
    for (RtImage *f : faces) RiImageDestroy(f);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(RiEnvironmentSet(env), 0u);
    ASSERT_EQ(render(), 0u);
    const RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 1u);
    const Picture p = picture();

    Camera cam;
    ASSERT_TRUE(cam.set(view, N, N));
    double eye[3];
    {
        const RtPoint &f = from;
        eye[0] = f[0], eye[1] = f[1], eye[2] = f[2];
    }
    int checked = 0, wrong = 0, facesSeen[6] = {};
    for (int row = 0; row < N; ++row)
        for (int x = 0; x < N; ++x) {
            double q[3];
            if (!cam.planePoint(x, row, q)) continue;
            if (std::fabs(q[0]) > HALF - 0.1 || std::fabs(q[1]) > HALF - 0.1) continue;
            double u[3] = {q[0] - eye[0], q[1] - eye[1], q[2] - eye[2]}, r[3];
            unit(u);
            const double n[3] = {0, 0, 1};
            reflect(u, n, r);
            double s = 0, t = 0;
            const RtInt32 face = RiEnvironmentCubeFace(r, &s, &t);
            ASSERT_GE(face, 0);
            // Away from face borders: the largest component leads clearly.
            double a[3] = {std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2])};
            std::sort(a, a + 3);
            if (a[1] > 0.92 * a[2]) continue;
            ++checked;
            ++facesSeen[face];
            const unsigned char *got = p.at(x, row);
            const Rgb &want = FACES[face];
            const int d = std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
            if (d > 8) {
                if (wrong < 5)
                    ADD_FAILURE() << "pixel " << x << "," << row << " face " << face << " got " << (int)got[0] << " "
                                  << (int)got[1] << " " << (int)got[2];
                ++wrong;
            }
        }
    EXPECT_GT(checked, N * N / 4);
    EXPECT_EQ(wrong, 0);
    int distinct = 0;
    for (int f = 0; f < 6; ++f) distinct += facesSeen[f] > 50;
    EXPECT_GE(distinct, 3) << "the picture should cross several faces: " << facesSeen[0] << " " << facesSeen[1]
                           << " " << facesSeen[2] << " " << facesSeen[3] << " " << facesSeen[4] << " "
                           << facesSeen[5];
    gldraw::compare(p, p, 0); // dumped when asked
}

INSTANTIATE_TEST_SUITE_P(Lighting, GlEnvCubeMirrorTest, ::testing::Values(1, 0, 2));

// Sphere map: quadrants of four colours with a small disc in the middle.
Rgb sphereTexel(double s, double t, bool *nearBorder) {
    // (s, t) as GL addresses the uploaded image: t = 0 is its first row.
    const double ds = s - 0.5, dt = t - 0.5, r = std::sqrt(ds * ds + dt * dt);
    const double disc = 0.05, margin = 0.012;
    *nearBorder = std::fabs(ds) < margin || std::fabs(dt) < margin || std::fabs(r - disc) < margin;
    if (r < disc) return {240, 240, 240};
    if (ds < 0) return dt < 0 ? Rgb{220, 30, 30} : Rgb{30, 30, 220};
    return dt < 0 ? Rgb{30, 220, 30} : Rgb{220, 220, 30};
}

TEST_F(GlEnvMirrorTest, SphereMirrorFollowsTheSphereMapFormula) {
    const int N = 128, S = 128;
    const RtPoint from = {1, 0.5, 5};
    mirrorScene(N, from);
    std::vector<Rgb> pixels((size_t)S * S);
    bool ignored = false;
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) pixels[(size_t)y * S + x] = sphereTexel((x + 0.5) / S, (y + 0.5) / S, &ignored);
    RtImage *m = flatImage(S, S, pixels);
    ASSERT_NE(m, nullptr);
    env = RiEnvironmentCreateSphere(m);
    RiImageDestroy(m);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(RiEnvironmentSet(env), 0u);
    ASSERT_EQ(render(), 0u);
    const RtOpenGLEnvironmentTexture *e = RiOpenGLEnvironmentTextureGet();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 2u);
    const Picture p = picture();

    Camera cam;
    ASSERT_TRUE(cam.set(view, N, N));
    int checked = 0, wrong = 0, disc = 0;
    for (int row = 0; row < N; ++row)
        for (int x = 0; x < N; ++x) {
            double q[3];
            if (!cam.planePoint(x, row, q)) continue;
            if (std::fabs(q[0]) > HALF - 0.1 || std::fabs(q[1]) > HALF - 0.1) continue;
            // The sphere-map formula on eye-space vectors.
            double u[3], n[3], r[3];
            cam.toEye(q, 1, u);
            unit(u);
            const double nw[3] = {0, 0, 1};
            cam.toEye(nw, 0, n);
            unit(n);
            reflect(u, n, r);
            const double mm = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
            const double s = r[0] / mm + 0.5, t = r[1] / mm + 0.5;
            // The texture matrix turns t over: the picture's top rows are up.
            bool border = false;
            const Rgb want = sphereTexel(s, 1 - t, &border);
            if (border) continue;
            ++checked;
            disc += want.r == 240;
            const unsigned char *got = p.at(x, row);
            const int d = std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
            if (d > 8) {
                if (wrong < 5)
                    ADD_FAILURE() << "pixel " << x << "," << row << " s " << s << " t " << t << " got " << (int)got[0]
                                  << " " << (int)got[1] << " " << (int)got[2];
                ++wrong;
            }
        }
    EXPECT_GT(checked, N * N / 4);
    EXPECT_GT(disc, 20);
    EXPECT_EQ(wrong, 0);
}

} // namespace

namespace {

// Register combiners are not on Mesa: the combiner entry points of the
// context records are replaced by recorders, and the calls the pass makes
// are checked against the product it should set up (primary colour +
// environment factor x texture).
using glfx::Call;
TEST_F(GlEnvMirrorTest, CombinerBranchAddsTheFactorTimesTheTexture) {
    const RtPoint from = {0, -6, 4};
    mirrorScene(32, from);
    RtShader *r = RiMaterialGetShader(materials.back(), RI_SHADER_CLASS_REFLECTANCE);
    setFloat(r, "environment factor", 0.5);
    RtImage *faces[6] = {};
    for (int f = 0; f < 6; ++f) faces[f] = flatImage(4, 4, std::vector<Rgb>(16, FACES[f]));
    env = RiEnvironmentCreateCube(faces);
    for (RtImage *f : faces) RiImageDestroy(f);
    ASSERT_NE(env, nullptr);
    RiEnvironmentSet(env);
    ASSERT_EQ(render(), 0u);
    RtStatus st;
    {
        glfx::CombinerRecorder recorder;
        ASSERT_TRUE(recorder.any());
        st = render();
    }
    const std::vector<Call> &recorded = glfx::recorded();
    // Mesa has no register combiners: enabling them is an invalid enumerant,
    // which the frame reports.
    (void)st;
    // One primitive, one pass: exactly this set-up.
    const double A = 0x8523, B = 0x8524, C = 0x8525, D = 0x8526, CONST0 = 0x852A, PRIMARY = 0x852C, SPARE0 = 0x852E,
                 DISCARD = 0x8530, COMBINER0 = 0x8550, NUM = 0x854E, IDENTITY = 0x8536, RGB = GL_RGB,
                 TEX0 = 0x84C0, ZERO = GL_ZERO, NONE = GL_NONE;
    const std::vector<Call> want = {
        {0, {CONST0, 0.5, 0.5, 0.5, 1}},
        {3, {NUM, 1}},
        {4, {COMBINER0, RGB, A, TEX0, IDENTITY, RGB}},
        {4, {COMBINER0, RGB, B, CONST0, IDENTITY, RGB}},
        {5, {COMBINER0, RGB, SPARE0, DISCARD, DISCARD, NONE, NONE, 0, 0, 0}},
        {6, {A, ZERO, IDENTITY, RGB}},
        {6, {B, ZERO, IDENTITY, RGB}},
        {6, {C, PRIMARY, IDENTITY, RGB}},
        {6, {D, SPARE0, IDENTITY, RGB}},
    };
    ASSERT_EQ(recorded.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorded[i].entry, want[i].entry);
        EXPECT_EQ(recorded[i].args, want[i].args);
    }
}

} // namespace
