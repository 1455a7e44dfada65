// Shadow maps of the OpenGL renderer on Mesa: the shadow of a box on a plane
// against the shadow computed here by casting rays, the two techniques Mesa
// offers (8-bit depth with a ramp and depth textures with comparison), the
// map's size in a picture without a window, its validity, and the pass plan.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gldraw/gldraw_fixture.h"
#include "glfx/glfx_view.h"
#include "riopengl/glhooks.h"

namespace {

using gldraw::Picture;

// A box with per-face normals, from lo to hi.
RtPrim *box(const double lo[3], const double hi[3]) {
    std::vector<double> pos, nrm;
    std::vector<RtNat32> counts, idx;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const double c[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            const RtNat32 base = (RtNat32)(pos.size() / 3);
            for (int k = 0; k < 4; ++k) {
                const int kk = side ? k : 3 - k;
                double p[3];
                p[axis] = side ? hi[axis] : lo[axis];
                p[u] = c[kk][0] ? hi[u] : lo[u];
                p[v] = c[kk][1] ? hi[v] : lo[v];
                pos.insert(pos.end(), {p[0], p[1], p[2]});
                double n[3] = {0, 0, 0};
                n[axis] = side ? 1 : -1;
                nrm.insert(nrm.end(), {n[0], n[1], n[2]});
            }
            counts.push_back(4);
            idx.insert(idx.end(), {base, base + 1, base + 2, base + 3});
        }
    RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2] = {};
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = pos.data();
    data[1].u.ptr = nrm.data();
    return RiPrimitiveCreateMesh((RtNat32)counts.size(), nullptr, counts.data(), idx.data(), 2, ids, data);
}

// Where a ray o + t d (t > 0) meets the box, or -1.
double hitBox(const double o[3], const double d[3], const double lo[3], const double hi[3]) {
    double t0 = 0, t1 = 1e30;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(d[k]) < 1e-15) {
            if (o[k] < lo[k] || o[k] > hi[k]) return -1;
            continue;
        }
        double a = (lo[k] - o[k]) / d[k], b = (hi[k] - o[k]) / d[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return -1;
    }
    return t0;
}

// Per pixel (rows top down): 0 the box, 1 the plane lit, 2 the plane in
// shadow, 3 nothing.
std::vector<int> expectedShadow(RtView view, int w, int h, double planeHalf, const double lo[3], const double hi[3],
                                const double toLight[3]) {
    double inv[4][4];
    std::vector<int> out((size_t)w * h, 3);
    if (!glfx::viewInverse(view, inv)) return out;
    auto unproject = [&](double nx, double ny, double nz, double p[3]) { glfx::unproject(inv, nx, ny, nz, p); };
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const double nx = 2 * (x + 0.5) / w - 1, ny = 2 * ((h - 1 - row) + 0.5) / h - 1;
            double a[3], b[3], d[3];
            unproject(nx, ny, -1, a);
            unproject(nx, ny, 1, b);
            for (int k = 0; k < 3; ++k) d[k] = b[k] - a[k];
            int &cell = out[(size_t)row * w + x];
            const double tb = hitBox(a, d, lo, hi);
            if (std::fabs(d[2]) < 1e-15) continue;
            const double tp = -a[2] / d[2];
            if (tb >= 0 && (tp < 0 || tb < tp)) {
                cell = 0;
                continue;
            }
            if (tp < 0) continue;
            const double p[3] = {a[0] + tp * d[0], a[1] + tp * d[1], 0};
            if (std::fabs(p[0]) > planeHalf || std::fabs(p[1]) > planeHalf) continue;
            cell = hitBox(p, toLight, lo, hi) >= 0 ? 2 : 1;
        }
    return out;
}

class GlShadowTest : public gldraw::GlDrawTest {
protected:
    RtShader *sun = nullptr;
    const double lo[3] = {-0.5, -0.5, 0.5}, hi[3] = {0.5, 0.5, 1.5};
    const double lightAt[3] = {4, 3, 10};

    void boxScene(int size, RtNat32 resolution) {
        target(size, size);
        RtPrim *plane = gldraw::grid(4, 8, 0, true);
        RtPrim *b = box(lo, hi);
        ASSERT_NE(b, nullptr);
        prims = {plane, b};
        scene(prims);
        sun = light("distant");
        setPoint(sun, "location", lightAt[0], lightAt[1], lightAt[2]);
        setPoint(sun, "to", 0, 0, 0);
        setBool(sun, "shadows");
        setInt(sun, "shadow resolution", resolution);
        lights({sun});
    }
    void sizeCase(int w, int h, RtNat32 asked, RtNat32 made);
    void setBool(RtShader *s, const char *name) {
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = 1;
        setArg(s, name, d);
    }
    void setInt(RtShader *s, const char *name, RtNat32 v) {
        RtData d{};
        d.type = RI_TYPE_INT32;
        d.u.n32 = v;
        setArg(s, name, d);
    }
};

// Shadow pixels (1) and lit plane pixels (0) of a picture, where the
// expectation names the plane; -1 elsewhere.
std::vector<int> classify(const Picture &p, const std::vector<int> &expected) {
    std::vector<int> lit;
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] == 1) lit.push_back(p.rgb[3 * i + 1]);
    std::vector<int> out(expected.size(), -1);
    if (lit.empty()) return out;
    std::nth_element(lit.begin(), lit.begin() + lit.size() / 2, lit.end());
    const int threshold = lit[lit.size() / 2] / 2;
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] == 1 || expected[i] == 2) out[i] = p.rgb[3 * i + 1] < threshold ? 1 : 0;
    return out;
}

// Pixels whose class differs from what is expected and that lie more than
// `margin` pixels from every pixel of the other class.
int farMismatches(const std::vector<int> &got, const std::vector<int> &expected, int w, int h, int margin) {
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t)y * w + x;
            if (got[i] < 0) continue;
            const int want = expected[i] == 2 ? 1 : 0;
            if (got[i] == want) continue;
            bool near = false;
            for (int dy = -margin; dy <= margin && !near; ++dy)
                for (int dx = -margin; dx <= margin && !near; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const int e = expected[(size_t)yy * w + xx];
                    if (e == 0 || e == 3 || (e == 2 ? 1 : 0) != want) near = true;
                }
            if (!near) ++bad;
        }
    return bad;
}

TEST_F(GlShadowTest, BoxShadowMatchesRaysForBothTechniques) {
    const int N = 512;
    boxScene(N, 512);
    control(RI_CONTROL_OPENGL_SHADOWS, 2);
    std::vector<int> expected =
        expectedShadow(view, N, N, 4, lo, hi, lightAt); // the light is far: its direction from any point
    int shadowPixels = 0;
    for (int e : expected) shadowPixels += e == 2;
    ASSERT_GT(shadowPixels, 2000);
    std::vector<std::vector<int>> got;
    for (RtNat32 depth : {5u, 3u}) {
        control(RI_CONTROL_OPENGL_SHADOW_DEPTH, depth);
        // A map made for another technique is dropped by the next frame and
        // made anew by the one after.
        ASSERT_EQ(render(), 0u) << depth;
        ASSERT_EQ(render(), 0u) << depth;
        EXPECT_EQ(RiOpenGLShadowTechniqueCurrent(), depth);
        const RtOpenGLLight *L = RiOpenGLLightGet(sun);
        ASSERT_NE(L, nullptr);
        ASSERT_NE(L->shadowMap, nullptr);
        EXPECT_EQ(L->shadowMap->technique, depth);
        got.push_back(classify(picture(), expected));
        if (const char *dir = std::getenv("QUARN_GLFX_DUMP")) {
            const Picture p = picture();
            std::string name = std::string(dir) + "/shadow" + std::to_string(depth) + ".ppm";
            if (FILE *f = std::fopen(name.c_str(), "wb")) {
                std::fprintf(f, "P6\n%d %d\n255\n", p.w, p.h);
                std::fwrite(p.rgb.data(), 1, p.rgb.size(), f);
                std::fclose(f);
            }
            std::vector<unsigned char> e(p.rgb.size());
            for (size_t i = 0; i < expected.size(); ++i) e[3 * i] = e[3 * i + 1] = e[3 * i + 2] = (unsigned char)(expected[i] * 80);
            name = std::string(dir) + "/expected.ppm";
            if (FILE *f = std::fopen(name.c_str(), "wb")) {
                std::fprintf(f, "P6\n%d %d\n255\n", p.w, p.h);
                std::fwrite(e.data(), 1, e.size(), f);
                std::fclose(f);
            }
        }
        EXPECT_LE(farMismatches(got.back(), expected, N, N, 2), 0) << "technique " << depth;
    }
    // The two techniques agree within 2 pixels.
    std::vector<int> asExpected(got[0].size());
    for (size_t i = 0; i < got[0].size(); ++i) asExpected[i] = got[0][i] < 0 ? 3 : got[0][i] ? 2 : 1;
    EXPECT_LE(farMismatches(got[1], asExpected, N, N, 2), 0);
}

// The map is sized from the image the frame draws into (there is no
// window), and it stays valid while the light is unchanged.
void GlShadowTest::sizeCase(int w, int h, RtNat32 asked, RtNat32 made) {
    target(w, h);
    RtPrim *plane = gldraw::grid(1, 8, 0, true);
    prims = {plane};
    scene(prims);
    sun = light("distant");
    setPoint(sun, "location", 1, 2, 10);
    setPoint(sun, "to", 0, 0, 0);
    setBool(sun, "shadows");
    setInt(sun, "shadow resolution", asked);
    lights({sun});
    control(RI_CONTROL_OPENGL_SHADOWS, 2);
    control(RI_CONTROL_OPENGL_SHADOW_DEPTH, 5);
    ASSERT_EQ(render(), 0u);
    const RtOpenGLLight *L = RiOpenGLLightGet(sun);
    ASSERT_NE(L, nullptr);
    ASSERT_NE(L->shadowMap, nullptr);
    EXPECT_EQ(L->shadowMap->resolution, made);
    EXPECT_EQ(RiOpenGLShadowMapIsValid(sun), 1);
    // A second frame keeps the map.
    const RtNat32 texture = L->shadowMap->texture;
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(L->shadowMap->texture, texture);
    // A moved light no longer matches its map.
    setPoint(sun, "location", 1, 2.5, 10);
    EXPECT_EQ(RiOpenGLShadowMapIsValid(sun), 0);
}

TEST_F(GlShadowTest, TooLargeForTheImageGivesAPowerOfTwo) { sizeCase(400, 300, 512, 256); }
TEST_F(GlShadowTest, FittingTheImageKeepsItsSize) { sizeCase(1024, 768, 300, 300); }

} // namespace

namespace {

// A lit, textured quad under a light that shadows nothing and an ambient
// light: the pass plan (unshadowed lights and ambient, the shadowed light,
// the multiplying final pass) gives the picture drawn without shadows, the
// texture applied once, to the ambient part too.
TEST_F(GlShadowTest, PassPlanOfAnUnshadowedSceneEqualsTheFrameWithoutShadows) {
    for (RtNat32 depth : {5u, 3u}) {
        SCOPED_TRACE(depth);
        if (image) TearDown(), SetUp(), prims.clear(), shaders.clear(), materials.clear(), primList = lightList = nullptr,
                       image = nullptr, view = nullptr, initialised = false;
        target(64, 64);
        RtPrim *quad = gldraw::grid(1, 6, 0, true);
        RtMaterial *k = RiMaterialCreate();
        materials.push_back(k);
        RtShader *c = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "wrapped checker");
        ASSERT_NE(c, nullptr);
        RiMaterialSetShader(k, c);
        RiShaderDestroy(c);
        RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
        RiMaterialSetShader(k, r);
        RiShaderDestroy(r);
        RtShader *space = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
        RiMaterialSetTextureSpace(k, space);
        RiShaderDestroy(space);
        ASSERT_EQ(RiPrimitiveSetMaterial(quad, k), 0u);
        prims = {quad};
        scene(prims);
        sun = light("distant");
        setPoint(sun, "location", 1, 2, 10);
        setPoint(sun, "to", 0, 0, 0);
        setBool(sun, "shadows");
        setInt(sun, "shadow resolution", 64);
        setFloat(sun, "intensity", 0.5);
        RtShader *ambient = light("ambient");
        setFloat(ambient, "intensity", 0.3);
        lights({sun, ambient});
        control(RI_CONTROL_OPENGL_SHADOW_DEPTH, depth);
        control(RI_CONTROL_OPENGL_SHADOWS, 0);
        ASSERT_EQ(render(), 0u);
        const Picture plain = picture();
        control(RI_CONTROL_OPENGL_SHADOWS, 2);
        ASSERT_EQ(render(), 0u);
        ASSERT_EQ(render(), 0u);
        // The frame ran the plan: the unshadowed pass, the light's, the final.
        ASSERT_NE(glren::state()->scenePasses, nullptr);
        EXPECT_EQ(glren::state()->scenePasses->count, 3u);
        const Picture shadowed = picture();
        const gldraw::Difference d = gldraw::compare(plain, shadowed, 2);
        EXPECT_LE(d.largest, 2);
        // The picture is not empty: the checker's two colours show.
        int distinct = 0;
        for (int x = 1; x < 64; ++x) distinct += plain.at(x, 32)[1] != plain.at(x - 1, 32)[1];
        EXPECT_GT(distinct, 0);
    }
}

} // namespace

namespace {

// A map is rendered in a picture of its own: asked for while a picture is
// open, nothing is made (the answer stays 0; a diagnostic tells). A light
// converted again after a change of its shadow arguments gets a new map.
TEST_F(GlShadowTest, NoMapInsideAnOpenPictureAndANewOneAfterAChange) {
    boxScene(64, 64);
    control(RI_CONTROL_OPENGL_SHADOW_DEPTH, 5);
    ASSERT_EQ(render(), 0u);
    ASSERT_EQ(RiOpenGLImageBegin(), 0u);
    EXPECT_EQ(RiOpenGLShadowMapCreate(sun, primList), 0u);
    EXPECT_EQ(RiOpenGLShadowMapRender(sun, primList), 2u);
    EXPECT_EQ(RiOpenGLImageEnd(), 0u);
    EXPECT_EQ(RiOpenGLShadowMapIsValid(sun), 0) << "no map was made";
    EXPECT_EQ(RiOpenGLShadowMapCreate(nullptr, primList), 2u);
    EXPECT_EQ(RiOpenGLShadowMapCreate(sun, nullptr), 2u);

    control(RI_CONTROL_OPENGL_SHADOWS, 2);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLShadowMapIsValid(sun), 1);
    // Moved: the conversion that follows the change drops the map, and the
    // next frame makes one that matches.
    setPoint(sun, "location", -4, 3, 10);
    RiOpenGLShaderInvalidate(sun, 1);
    const RtOpenGLLight *L = RiOpenGLLightGet(sun);
    ASSERT_NE(L, nullptr);
    ASSERT_NE(L->shadowMap, nullptr);
    EXPECT_EQ(L->shadowMap->valid, 0);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLShadowMapIsValid(sun), 1);
}

} // namespace

