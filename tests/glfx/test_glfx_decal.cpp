// Layered (decal) materials on Mesa: a decal placed in a "wrapped square"
// over a plain base, the picture of a "decal" reflectance against the colour
// decal it flattens into, stacked layers drawn as passes or on several
// units, and decals that contain themselves.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gldraw/gldraw_fixture.h"
#include "glfx/glfx_view.h"
#include "quarn/ritone.h"
#include "riopengl/gldecal.h"
#include "riopengl/glhooks.h"

namespace {

using gldraw::Picture;

class GlDecalTest : public gldraw::GlDrawTest {
protected:
    void SetUp() override {
        GlDrawTest::SetUp();
        ASSERT_EQ(RiOpenGLDecalShadersDefine(), 0u);
    }

    // A shader kept until the end of the test (its creation reference).
    RtShader *make(RtShaderClass cls, const char *name) {
        RtShader *s = RiShaderCreate(cls, name);
        EXPECT_NE(s, nullptr) << name;
        if (s) owned.push_back(s);
        return s;
    }
    RtShader *plain(double r, double g, double b) {
        RtShader *s = make(RI_SHADER_CLASS_COLOUR, "plain");
        if (s) setColour(s, "colour", r, g, b);
        return s;
    }
    RtShader *square(double sMin, double tMin) {
        RtShader *s = make(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
        if (!s) return s;
        setFloat(s, "s min", sMin);
        setFloat(s, "t min", tMin);
        setFloat(s, "s max", sMin + 0.5);
        setFloat(s, "t max", tMin + 0.5);
        setFloat(s, "s fuzz", 0);
        setFloat(s, "t fuzz", 0);
        return s;
    }
    void link(RtShader *s, const char *name, RtShader *value) {
        RtData d{};
        d.type = RI_TYPE_SHADER;
        d.u.ptr = value;
        setArg(s, name, d);
    }
    RtShader *decal(RtShader *base, RtShader *over, RtShader *transparency, RtShader *space) {
        RtShader *d = make(RI_SHADER_CLASS_COLOUR, "decal");
        if (!d) return d;
        if (base) link(d, "base colour", base);
        if (over) link(d, "decal colour", over);
        if (transparency) link(d, "decal transparency", transparency);
        if (space) link(d, "decal texture space", space);
        return d;
    }
    RtShader *zPlane(double scale) {
        RtShader *s = make(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
        if (s) setFloat(s, "scale", scale);
        return s;
    }
    RtMaterial *materialOf(RtShader *colour, const char *reflectance) {
        RtMaterial *k = RiMaterialCreate();
        EXPECT_NE(k, nullptr);
        materials.push_back(k);
        if (colour) RiMaterialSetShader(k, colour);
        RtShader *r = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, reflectance);
        if (r) {
            RiMaterialSetShader(k, r);
            RiShaderDestroy(r);
        }
        return k;
    }
    // A quad of side 6 facing the camera, unlit, with the material.
    void quadScene(int size, RtMaterial *k, bool lit = false) {
        target(size, size);
        RtPrim *quad = gldraw::grid(1, 6, 0, true);
        ASSERT_NE(quad, nullptr);
        ASSERT_EQ(RiPrimitiveSetMaterial(quad, k), 0u);
        prims = {quad};
        scene(prims);
        if (!lit) control(RI_CONTROL_OPENGL_LIGHTING, 0);
        control(RI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, 64, RI_TYPE_NAT32);
    }
    // The fixture releases the test's shaders while the kernel runs.
    // Gives the scene's quad another material for the next frame.
    void switchMaterial(RtMaterial *k) {
        ASSERT_EQ(RiPrimitiveSetMaterial(prims[0], k), 0u);
        RiOpenGLPrimPropsInvalidate(prims[0], 0xFFFFFFFFu);
    }
    void TearDown() override {
        for (RtShader *s : owned) shaders.push_back(s);
        owned.clear();
        GlDrawTest::TearDown();
    }
    std::vector<RtShader *> owned;
};

unsigned char byteOf(double v) { return (unsigned char)(255.0f * (float)v); }

// World (x, y) of the plane z = 0 at a pixel's centre, rows top down.
struct Unproject {
    double inv[4][4];
    int w, h;
    bool set(RtView view, int width, int height) {
        w = width, h = height;
        return glfx::viewInverse(view, inv);
    }
    void point(double nx, double ny, double nz, double p[3]) const { glfx::unproject(inv, nx, ny, nz, p); }
    void at(double x, double row, double q[2]) const {
        const double nx = 2 * (x + 0.5) / w - 1, ny = 2 * ((h - 1 - row) + 0.5) / h - 1;
        double a[3], b[3];
        point(nx, ny, -1, a);
        point(nx, ny, 1, b);
        const double t = -a[2] / (b[2] - a[2]);
        q[0] = a[0] + t * (b[0] - a[0]);
        q[1] = a[1] + t * (b[1] - a[1]);
    }
};

int distance(const unsigned char *p, const unsigned char want[3]) {
    return std::max({std::abs(p[0] - want[0]), std::abs(p[1] - want[1]), std::abs(p[2] - want[2])});
}

TEST_F(GlDecalTest, DecalInAWrappedSquareCoversTheSquareOverThePlainBase) {
    const int N = 128;
    const double k = 2, sMin = 0.2, tMin = 0.3;
    const double baseRgb[3] = {0.2, 0.3, 0.8}, decalRgb[3] = {0.9, 0.5, 0.1};
    RtShader *base = plain(baseRgb[0], baseRgb[1], baseRgb[2]);
    RtShader *inner = decal(base, plain(decalRgb[0], decalRgb[1], decalRgb[2]), nullptr, nullptr);
    RtShader *outer = decal(base, inner, square(sMin, tMin), zPlane(k));
    ASSERT_NE(outer, nullptr);
    RtMaterial *m = materialOf(outer, "matte");
    quadScene(N, m);
    // Texture filter quality 0 copies texture object 0's filters (a mipmap
    // minification filter, without mipmaps here), and a quality out of the
    // table leaves the new texture's own (a mipmap one too): the base must
    // not turn white for them.
    for (RtNat32 quality : {1u, 0u, 2u, 7u}) {
    SCOPED_TRACE(quality);
    control(RI_CONTROL_OPENGL_TEXTURE_QUALITY, quality);
    // A material of its own, built with this quality.
    m = materialOf(outer, "matte");
    switchMaterial(m);
    ASSERT_EQ(render(), 0u);
    const Picture p = picture();

    // The z plane maps (x, y) to s = x / scale, t = -y / scale; the decal
    // covers s in [s min, s min + 1], t in [t min, t min + 1].
    const double x0 = k * sMin, x1 = k * (sMin + 1), y0 = -k * (tMin + 1), y1 = -k * tMin;
    const unsigned char baseByte[3] = {byteOf(baseRgb[0]), byteOf(baseRgb[1]), byteOf(baseRgb[2])};
    const unsigned char decalByte[3] = {byteOf(decalRgb[0]), byteOf(decalRgb[1]), byteOf(decalRgb[2])};
    Unproject u;
    ASSERT_TRUE(u.set(view, N, N));
    // One texel of the 64-texel texture (62 inside its border) over the
    // square's side, and half a pixel's diagonal.
    double q0[2], q1[2];
    u.at(0, 0, q0);
    u.at(1, 0, q1);
    const double pixel = std::fabs(q1[0] - q0[0]);
    const double margin = k / 62 + 0.75 * pixel;
    int inside = 0, outside = 0, wrong = 0;
    for (int row = 0; row < N; ++row)
        for (int x = 0; x < N; ++x) {
            double q[2];
            u.at(x, row, q);
            if (std::fabs(q[0]) > 3 - pixel || std::fabs(q[1]) > 3 - pixel) continue;
            const double dx = std::max(x0 - q[0], q[0] - x1), dy = std::max(y0 - q[1], q[1] - y1);
            const double d = std::max(dx, dy); // < 0 inside
            if (std::fabs(d) < margin) continue;
            const bool in = d < 0;
            (in ? inside : outside) += 1;
            const int e = distance(p.at(x, row), in ? decalByte : baseByte);
            if (e > 2) {
                if (wrong < 5)
                    ADD_FAILURE() << "pixel " << x << "," << row << " at " << q[0] << "," << q[1] << (in ? " inside" : " outside")
                                  << " got " << (int)p.at(x, row)[0] << " " << (int)p.at(x, row)[1] << " "
                                  << (int)p.at(x, row)[2];
                ++wrong;
            }
        }
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 2000);
    EXPECT_EQ(wrong, 0);
    }
    // Two layers, the base drawn first; a layered material is never blended.
    RtOpenGLMaterial *gm = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(m, &gm), 0u);
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->layerCount, 2u);
    EXPECT_NE(gm->flags & RI_OPENGL_MATERIAL_LAYERED, 0u);
    EXPECT_EQ(RiOpenGLMaterialIsBlend(gm), 0);
    ASSERT_NE(gm->layers, nullptr);
    EXPECT_EQ(gm->layers->textureSpace, nullptr) << "the base layer comes first";
    RiOpenGLMaterialRelease(gm);
}

// A "decal" reflectance draws as the colour decal it flattens into: its
// selector becomes the decal transparency, its base and decal colours the
// two colours.
TEST_F(GlDecalTest, DecalReflectanceDrawsAsItsFlattenedColourDecal) {
    const int N = 96;
    RtShader *base = plain(0.1, 0.7, 0.3), *over = plain(0.8, 0.2, 0.6);
    RtShader *selector = square(0.25, 0.1), *space = zPlane(3);
    RtShader *r = make(RI_SHADER_CLASS_REFLECTANCE, "decal");
    ASSERT_NE(r, nullptr);
    RtShader *matteBase = make(RI_SHADER_CLASS_REFLECTANCE, "matte"), *matteDecal = make(RI_SHADER_CLASS_REFLECTANCE, "matte");
    link(r, "selector", selector);
    link(r, "decal texture space", space);
    link(r, "base reflectance", matteBase);
    link(r, "base colour", base);
    link(r, "decal reflectance", matteDecal);
    link(r, "decal colour", over);
    RtMaterial *viaReflectance = RiMaterialCreate();
    materials.push_back(viaReflectance);
    RiMaterialSetShader(viaReflectance, plain(1, 1, 1));
    RiMaterialSetShader(viaReflectance, r);
    RtMaterial *viaColour = materialOf(decal(base, over, selector, space), "matte");
    quadScene(N, viaReflectance);
    ASSERT_EQ(render(), 0u);
    const Picture a = picture();
    switchMaterial(viaColour);
    ASSERT_EQ(render(), 0u);
    const Picture b = picture();
    EXPECT_EQ(gldraw::compare(a, b, 0).largest, 0);
    // Both colours show.
    const unsigned char baseByte[3] = {byteOf(0.1), byteOf(0.7), byteOf(0.3)};
    const unsigned char decalByte[3] = {byteOf(0.8), byteOf(0.2), byteOf(0.6)};
    int bases = 0, decals = 0;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            bases += distance(a.at(x, y), baseByte) <= 2;
            decals += distance(a.at(x, y), decalByte) <= 2;
        }
    EXPECT_GT(bases, 200);
    EXPECT_GT(decals, 200);
}

// Flattening and expanding stop at a decal that contains itself (the walk
// would otherwise never end); the renderer then draws the material with its
// plain build.
TEST_F(GlDecalTest, DecalsContainingThemselvesAreRefused) {
    RtShader *base = plain(0.5, 0.5, 0.5), *over = plain(1, 0, 0);
    RtShader *r = make(RI_SHADER_CLASS_REFLECTANCE, "decal");
    ASSERT_NE(r, nullptr);
    link(r, "selector", square(0.2, 0.2));
    link(r, "base colour", base);
    link(r, "decal colour", over);
    link(r, "decal reflectance", make(RI_SHADER_CLASS_REFLECTANCE, "matte"));
    // Through another decal back to itself.
    RtShader *r2 = make(RI_SHADER_CLASS_REFLECTANCE, "decal");
    link(r2, "selector", square(0.1, 0.1));
    link(r2, "base reflectance", r);
    link(r, "base reflectance", r2);
    RtGenericReference *refs = nullptr;
    RtShader *baseRefl = nullptr;
    EXPECT_EQ(RiOpenGLDecalFlatten(nullptr, r, &baseRefl, nullptr, nullptr, &refs) & 2u, 2u);
    RiShaderReferenceDestroy(refs, 1);
    // A reflectance met twice on different branches is no loop.
    RtShader *twice = make(RI_SHADER_CLASS_REFLECTANCE, "decal");
    RtShader *leaf = make(RI_SHADER_CLASS_REFLECTANCE, "decal");
    link(leaf, "selector", square(0.1, 0.1));
    link(leaf, "base reflectance", make(RI_SHADER_CLASS_REFLECTANCE, "matte"));
    link(leaf, "decal reflectance", make(RI_SHADER_CLASS_REFLECTANCE, "matte"));
    link(leaf, "base colour", base);
    link(leaf, "decal colour", over);
    link(twice, "selector", square(0.3, 0.3));
    link(twice, "base reflectance", leaf);
    link(twice, "decal reflectance", leaf);
    refs = nullptr;
    EXPECT_EQ(RiOpenGLDecalFlatten(nullptr, twice, &baseRefl, nullptr, nullptr, &refs), 0u);
    int count = 0;
    if (refs) {
        RtGenericReference *n = refs;
        do {
            ++count;
            n = n->next;
        } while (n != refs);
    }
    EXPECT_EQ(count, 3);
    RiShaderReferenceDestroy(refs, 1);

    // A colour decal whose base is itself.
    RtShader *loop = decal(nullptr, over, square(0.2, 0.2), nullptr);
    link(loop, "base colour", loop);
    RtMaterial *viaColour = materialOf(loop, "matte");
    RtMaterial *viaReflectance = RiMaterialCreate();
    materials.push_back(viaReflectance);
    RiMaterialSetShader(viaReflectance, plain(0.5, 0.5, 0.5));
    RiMaterialSetShader(viaReflectance, r);
    quadScene(32, viaColour);
    ASSERT_EQ(render(), 0u);
    switchMaterial(viaReflectance);
    ASSERT_EQ(render(), 0u);
    // The plain build draws the reflectance's material in its colour.
    const Picture p = picture();
    EXPECT_NEAR(p.at(16, 16)[0], 127.5, 1);
    EXPECT_NEAR(p.at(16, 16)[2], 127.5, 1);
}

// A decal that cannot be expanded fails the layer step with the expansion's
// status (2) and leaves none of its layers behind, also when it had baked
// one before failing; the renderer then draws the material with its plain
// build instead of an empty layer.
TEST_F(GlDecalTest, FailedDecalExpansionFailsTheLayerStepAndLeavesNoLayer) {
    RtShader *base = plain(0.5, 0.5, 0.5), *over = plain(1, 0, 0);
    RtShader *loop = decal(nullptr, over, square(0.2, 0.2), nullptr);
    link(loop, "base colour", loop);
    struct Case {
        const char *name;
        RtShader *colour;
    };
    const Case cases[] = {
        {"without its decal colour", decal(base, nullptr, square(0.2, 0.2), nullptr)},
        // The square's decal is baked, then its missing base fails the expansion.
        {"square decal without a base", decal(base, decal(nullptr, over, nullptr, nullptr), square(0.2, 0.2), zPlane(2))},
        {"containing itself", loop},
    };
    quadScene(16, materialOf(base, "matte"));
    ASSERT_EQ(render(), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.colour, nullptr);
        {
            // The layer step on a record of its own, in a context of the test's.
            gldraw::MesaReference context(8, 8);
            ASSERT_TRUE(context.ok());
            RtOpenGLMaterial record{};
            ASSERT_EQ(RiOpenGLMaterialInit(&record), 0u);
            RtOpenGLLayerSource source{};
            EXPECT_EQ(RiOpenGLLayerAdd(c.colour, nullptr, &record, &source), 2u);
            EXPECT_EQ(record.layers, nullptr);
            EXPECT_EQ(record.flags & RI_OPENGL_MATERIAL_LAYERED, 0u);
            EXPECT_NE(source.kind, (RtNat32)RI_OPENGL_SOURCE_DECAL);
            RiOpenGLMaterialFree(&record);
        }
        // Drawn, the material falls back to the plain build: one layer, not
        // layered.
        RtMaterial *k = materialOf(c.colour, "matte");
        switchMaterial(k);
        ASSERT_EQ(render(), 0u);
        RtOpenGLMaterial *gm = nullptr;
        ASSERT_EQ(RiOpenGLMaterialFind(k, &gm), 0u);
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->flags & RI_OPENGL_MATERIAL_LAYERED, 0u);
        EXPECT_NE(gm->passCount, RiOpenGLLayeredGetNumPasses);
        EXPECT_EQ(gm->layerCount, 1u);
        RiOpenGLMaterialRelease(gm);
    }
}

} // namespace

namespace {

// A decal over a decal over a base: three layers. Outside a texturing pass
// they are drawn in three passes one over the other; in the texturing pass
// of a shadow technique in one pass on three texture units.
class GlThreeLayerTest : public GlDecalTest {
protected:
    const double baseRgb[3] = {0.2, 0.4, 0.9}, c1[3] = {0.9, 0.3, 0.2}, c2[3] = {0.3, 0.9, 0.3};
    RtMaterial *k = nullptr;
    void threeLayers(int size, bool lit = false) {
        RtShader *base = plain(baseRgb[0], baseRgb[1], baseRgb[2]);
        RtShader *lower = decal(base, plain(c1[0], c1[1], c1[2]), square(0.05, 0.05), zPlane(4));
        RtShader *upper = decal(lower, plain(c2[0], c2[1], c2[2]), square(0.45, 0.45), zPlane(4));
        k = materialOf(upper, "matte");
        quadScene(size, k, lit);
    }
};

TEST_F(GlThreeLayerTest, ThreePassesOutsideATexturingPassOneInIt) {
    const int N = 64;
    threeLayers(N);
    ASSERT_EQ(render(), 0u);
    // The frame's material, found in the table.
    RtOpenGLMaterial *m = nullptr;
    ASSERT_EQ(RiOpenGLMaterialFind(k, &m), 0u);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->layerCount, 3u);
    EXPECT_EQ(RiOpenGLLayeredGetNumPasses(m), 3u);
    glren::state()->passFinal = 1;
    EXPECT_EQ(RiOpenGLLayeredGetNumPasses(m), 1u);
    glren::state()->passFinal = 0;
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 1);
    EXPECT_EQ(RiOpenGLLayeredGetNumPasses(m), 1u);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 5);
    RiOpenGLMaterialRelease(m);
    // Every layer shows: the base and both decals.
    const Picture unlit = picture();
    const double *colours[3] = {baseRgb, c1, c2};
    for (const double *c : colours) {
        const unsigned char want[3] = {byteOf(c[0]), byteOf(c[1]), byteOf(c[2])};
        int n = 0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) n += distance(unlit.at(x, y), want) <= 2;
        EXPECT_GT(n, 50) << c[0] << " " << c[1] << " " << c[2];
    }
}

// Lit, under a light whose map shadows nothing: the shadow technique's
// texturing pass, drawing the three layers on three units of one pass,
// gives the picture of the frame without shadows.
TEST_F(GlThreeLayerTest, TexturingPassOnThreeUnitsMatchesTheFrameWithoutShadows) {
    threeLayers(64, true);
    RtShader *sun = light("distant");
    setPoint(sun, "location", 1, 2, 10);
    setPoint(sun, "to", 0, 0, 0);
    RtData yes{};
    yes.type = RI_TYPE_BOOLEAN;
    yes.u.n32 = 1;
    setArg(sun, "shadows", yes);
    RtData res{};
    res.type = RI_TYPE_INT32;
    res.u.n32 = 64;
    setArg(sun, "shadow resolution", res);
    setFloat(sun, "intensity", 0.5);
    lights({sun});
    control(RI_CONTROL_OPENGL_SHADOW_DEPTH, 5);
    control(RI_CONTROL_OPENGL_SHADOWS, 0);
    ASSERT_EQ(render(), 0u);
    const Picture plain = picture();
    control(RI_CONTROL_OPENGL_SHADOWS, 2);
    ASSERT_EQ(render(), 0u);
    ASSERT_EQ(render(), 0u);
    ASSERT_NE(glren::state()->scenePasses, nullptr);
    EXPECT_EQ(glren::state()->scenePasses->count, 3u);
    const Picture shadowed = picture();
    EXPECT_LE(gldraw::compare(plain, shadowed, 3).largest, 3);
    // The layers show in the lit picture: three distinct colours at least.
    std::vector<int> seen;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const unsigned char *q = shadowed.at(x, y);
            const int key = (q[0] / 16) * 256 + (q[1] / 16) * 16 + q[2] / 16;
            if (key && std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        }
    EXPECT_GE(seen.size(), 3u);
}

} // namespace

namespace {

// Under lighting, an unlit ("constant") layered material shows its layers'
// colours as they are, and a lit one ("matte") the same colours scaled by
// its lighting.
TEST_F(GlDecalTest, UnlitLayersReplaceTheColourLitOnesModulateIt) {
    const int N = 64;
    const double baseRgb[3] = {0.2, 0.3, 0.8}, decalRgb[3] = {0.9, 0.5, 0.1};
    RtShader *base = plain(baseRgb[0], baseRgb[1], baseRgb[2]);
    RtShader *inner = decal(base, plain(decalRgb[0], decalRgb[1], decalRgb[2]), nullptr, nullptr);
    // The square covers the quad's centre: x in [-1, 1], y in [-1, 1].
    RtShader *outer = decal(base, inner, square(-0.5, -0.5), zPlane(2));
    RtMaterial *constant = materialOf(outer, "constant");
    RtMaterial *matte = materialOf(outer, "matte");
    quadScene(N, constant, true);
    RtShader *sun = light("distant");
    setPoint(sun, "location", 0, 0, 10);
    setPoint(sun, "to", 0, 0, 0);
    lights({sun});
    ASSERT_EQ(render(), 0u);
    const Picture unlit = picture();
    const unsigned char decalByte[3] = {byteOf(decalRgb[0]), byteOf(decalRgb[1]), byteOf(decalRgb[2])};
    const unsigned char baseByte[3] = {byteOf(baseRgb[0]), byteOf(baseRgb[1]), byteOf(baseRgb[2])};
    EXPECT_LE(distance(unlit.at(N / 2, N / 2), decalByte), 2);
    EXPECT_LE(distance(unlit.at(N / 2, 4 * N / 5), baseByte), 2);
    switchMaterial(matte);
    ASSERT_EQ(render(), 0u);
    const Picture lit = picture();
    // Lit: the same hue in both places, one common scale of each colour.
    const unsigned char *in = lit.at(N / 2, N / 2), *out = lit.at(N / 2, 4 * N / 5);
    ASSERT_GT(in[0], 0);
    const double k = in[0] / (255.0 * decalRgb[0]);
    EXPECT_NEAR(in[1], 255.0 * decalRgb[1] * k, 3);
    EXPECT_NEAR(out[2], 255.0 * baseRgb[2] * k, 3);
    EXPECT_LT(k, 0.999);
}

} // namespace
