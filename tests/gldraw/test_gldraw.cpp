// Primitive drawing of the OpenGL renderer on Mesa through the OpenGL
// device: lights evaluated in software against the same lights drawn by
// Mesa's fixed-function lighting, the geometry caches (immediate, display
// lists, strips, vertex arrays) and nested instances drawing one picture,
// display lists rebuilt and freed, the transparency list's order, and the
// mends of faults found in the drawing path.
#include "gldraw/gldraw_fixture.h"
#include "riopengl/glhooks.h"

#include <cmath>
#include <cstring>

namespace gldraw {
namespace {

constexpr RtControlId STRIP_OPTIONS = 0x16000Eu;
constexpr RtControlId MIRROR_REVERSE = 0x20008u;

// The material the renderer drew a primitive with, as GL takes it (the
// plain white one when the primitive has no OpenGL material).
void referenceMaterial(RtPrim *p) {
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(p);
    GLfloat ambient[4] = {1, 1, 1, 1}, diffuse[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
    if (E && E->material) {
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, E->material->ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, E->material->diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, E->material->specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, E->material->emission);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, E->material->shininess);
        return;
    }
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
}

// The same grid as gldraw::grid(n, size, 0, true) drawn with GL.
void referenceGrid(int n, double size) {
    for (int j = 0; j < n; ++j) {
        glBegin(GL_QUADS);
        for (int i = 0; i < n; ++i) {
            const double x0 = -size / 2 + size * i / n, x1 = -size / 2 + size * (i + 1) / n;
            const double y0 = -size / 2 + size * j / n, y1 = -size / 2 + size * (j + 1) / n;
            glNormal3d(0, 0, 1);
            glVertex3d(x0, y0, 0);
            glVertex3d(x1, y0, 0);
            glVertex3d(x1, y1, 0);
            glVertex3d(x0, y1, 0);
        }
        glEnd();
    }
}

// One GL light from the renderer's converted record (its full colour).
void referenceLight(GLenum light, const RtOpenGLLight *L, double scale = 1) {
    const GLfloat zero[4] = {0, 0, 0, 1};
    GLfloat c[4] = {(GLfloat)(L->colour[0] * scale), (GLfloat)(L->colour[1] * scale), (GLfloat)(L->colour[2] * scale),
                    1};
    glLightfv(light, GL_AMBIENT, zero);
    glLightfv(light, GL_DIFFUSE, c);
    glLightfv(light, GL_SPECULAR, zero);
    GLfloat pos[4];
    if (L->type == 3) {
        for (int k = 0; k < 3; ++k) pos[k] = (GLfloat)L->location[k];
        pos[3] = 1;
    } else {
        for (int k = 0; k < 3; ++k) pos[k] = (GLfloat)L->direction[k];
        pos[3] = 0;
    }
    glLightfv(light, GL_POSITION, pos);
    static const GLfloat ATT[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
    const GLfloat *a = ATT[L->fallOff <= 5 ? L->fallOff : 0];
    glLightf(light, GL_CONSTANT_ATTENUATION, a[0]);
    glLightf(light, GL_LINEAR_ATTENUATION, a[1]);
    glLightf(light, GL_QUADRATIC_ATTENUATION, a[2]);
    glEnable(light);
}

struct LightCase {
    const char *name;
    const char *kind;
    double intensity;
    RtNat32 fallOff;
    int count; // lights in the list (the last repeats the first's direction)
};

class SoftwareLights : public GlDrawTest, public ::testing::WithParamInterface<LightCase> {};

TEST_P(SoftwareLights, MatchMesaLightingTheSameLights) {
    const LightCase &c = GetParam();
    target(96, 72);
    const int N = 48;
    const double SIZE = 8;
    RtPrim *plane = grid(N, SIZE, 0, true);
    ASSERT_NE(plane, nullptr);
    prims.push_back(plane);
    RiPrimitiveSetMaterial(plane, material("matte", 0.6, 0.5, 0.4));
    scene({plane});
    std::vector<RtShader *> list;
    for (int i = 0; i < c.count; ++i) {
        RtShader *l = light(c.kind);
        ASSERT_NE(l, nullptr);
        const int d = i == c.count - 1 && c.count > 1 ? 0 : i;
        if (std::strcmp(c.kind, "point") == 0) {
            setPoint(l, "location", 1.5 - d, -1 + 0.3 * d, 2.5);
            setEnum(l, "fall off", c.fallOff);
        } else {
            setPoint(l, "location", 1 + 0.5 * d, 2 - 0.4 * d, 3);
            setPoint(l, "to", 0, 0, 0);
        }
        setFloat(l, "intensity", c.intensity);
        list.push_back(l);
    }
    lights(list);
    control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, 1);
    ASSERT_EQ(render(), 0u);
    const Picture ours = picture();
    // Every light the renderer left to software is in the frame's active list.
    EXPECT_GE(RiOpenGLLightsUnbound(), 1u);

    MesaReference ref(width, height);
    ASSERT_TRUE(ref.ok());
    ref.loadView(view);
    glEnable(GL_LIGHTING);
    const GLfloat none[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    referenceMaterial(plane);
    for (int i = 0; i < c.count && i < 8; ++i) {
        const RtOpenGLLight *L = RiOpenGLLightGet(list[i]);
        ASSERT_NE(L, nullptr);
        // The ninth light shines along the first one's direction.
        referenceLight(GL_LIGHT0 + i, L, c.count == 9 && i == 0 ? 2 : 1);
    }
    referenceGrid(N, SIZE);
    const Picture mesa = ref.read();
    const Difference d = compare(ours, mesa, 2);
    EXPECT_EQ(d.over, 0) << "largest difference " << d.largest;
    // The picture is lit (not all black, not all saturated).
    int lit = 0, full = 0;
    for (size_t k = 0; k < mesa.rgb.size(); k += 3) {
        lit += mesa.rgb[k] > 10;
        full += mesa.rgb[k] == 255;
    }
    EXPECT_GT(lit, width * height / 4);
    EXPECT_LT(full, width * height / 2);
}

INSTANTIATE_TEST_SUITE_P(Lights, SoftwareLights,
                         ::testing::Values(LightCase{"DistantPeakAboveOne", "distant", 1.6, 1, 1},
                                           LightCase{"PointPeakAboveOne", "point", 1.6, 1, 1},
                                           LightCase{"PointInverseSquarePlusOne", "point", 6, 3, 1},
                                           LightCase{"NinthDistantLight", "distant", 0.15, 1, 9}),
                         [](const ::testing::TestParamInfo<LightCase> &i) { return std::string(i.param.name); });

// ---- Geometry caches, strips and nested instances ----

class Caches : public GlDrawTest {
protected:
    // A bumpy mesh twice: as it is, and inside a mirroring instance holding a
    // scaling instance.
    void build() {
        if (!image) target(96, 72);
        mesh = bumps(24, 4, 0.5);
        mesh2 = bumps(24, 4, 0.5);
        ASSERT_TRUE(mesh && mesh2);
        RiPrimitiveSetMaterial(mesh, material("matte", 0.7, 0.6, 0.5));
        RiPrimitiveSetMaterial(mesh2, material("matte", 0.4, 0.7, 0.6));
        RtTransform *scale = RiTransformCreate();
        RiTransformScale(scale, 0.6, 1.3, 1);
        const RtVector shift = {1.2, 0, 0};
        RiTransformTranslate(scale, shift);
        RtPrim *inner = instance({mesh2}, scale);
        RtTransform *mirror = RiTransformCreate();
        const RtPoint at = {0, 0, 0};
        const RtVector normal = {1, 0, 0};
        RiTransformMirror(mirror, at, normal);
        RtPrim *outer = instance({inner}, mirror);
        RiTransformDestroy(scale);
        RiTransformDestroy(mirror);
        RtTransform *move = RiTransformCreate();
        const RtVector right = {1.4, 0.3, 0};
        RiTransformTranslate(move, right);
        RiPrimitiveSetTransform(mesh, move);
        RiTransformDestroy(move);
        prims.push_back(mesh);
        prims.push_back(outer);
        scene({mesh, outer});
        RtShader *d = light("distant");
        setPoint(d, "location", 1, 1, 3);
        setPoint(d, "to", 0, 0, 0);
        setFloat(d, "intensity", 0.8);
        RtShader *p = light("point");
        setPoint(p, "location", -2, 1, 3);
        setFloat(p, "intensity", 0.6);
        lights({d, p});
        control(MIRROR_REVERSE, 1, RI_TYPE_BOOLEAN);
    }
    Picture draw(RtNat32 cache) {
        control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, cache);
        EXPECT_EQ(render(), 0u);
        return picture();
    }
    RtPrim *mesh = nullptr, *mesh2 = nullptr;
};

TEST_F(Caches, EveryCacheAndStripModeDrawsTheSamePicture) {
    Picture first[2];
    // Strips are made once per primitive: each strip option gets a scene of
    // its own (0: fans, 1: strips).
    for (RtNat32 strips : {0u, 1u}) {
        control(STRIP_OPTIONS, strips, RI_TYPE_BITFIELD);
        build();
        for (RtNat32 accuracy : {0u, 2u}) {
            control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, accuracy);
            if (strips == 0) {
                first[accuracy / 2] = draw(2);
                const Picture &f = first[accuracy / 2];
                int lit = 0, left = 0;
                for (size_t k = 0; k < f.rgb.size(); k += 3) lit += f.rgb[k] > 10;
                EXPECT_GT(lit, width * height / 5) << "both meshes drawn";
                // The left third holds the mirrored copy: drawn, its front face flipped.
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width / 3; ++x) left += f.at(x, y)[1] > 10;
                EXPECT_GT(left, 50) << "the mirrored instance is drawn";
            }
            for (RtNat32 cache : {0u, 1u, 3u}) {
                const Difference d = compare(draw(cache), first[accuracy / 2], 1);
                EXPECT_EQ(d.over, 0) << "accuracy " << accuracy << " cache " << cache << " strips " << strips
                                     << " largest " << d.largest;
            }
        }
    }
}

// Work run at the end of the next frame, with the frame's context current
// (a list of a frame's share group can only be deleted and tested then).
std::function<void()> g_atFrameEnd;
void atFrameEnd(void *) {
    if (g_atFrameEnd) g_atFrameEnd();
    g_atFrameEnd = nullptr;
}

TEST_F(Caches, BitOneRebuildsTheDisplayListAndDestroyFreesIt) {
    build();
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 1);
    ASSERT_EQ(RiOpenGLSetAnnotationFunction(atFrameEnd, nullptr), 0u);
    ASSERT_EQ(render(), 0u);
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(mesh);
    ASSERT_NE(E, nullptr);
    const RtNat32 list = E->displayList;
    ASSERT_NE(list, 0u);
    ASSERT_GE(E->displayListGroup, 0);
    bool listBefore = false, listAfter = true;
    g_atFrameEnd = [&] {
        listBefore = glIsList(list);
        RiOpenGLPrimitiveInvalidate(mesh, 0x01);
        listAfter = glIsList(list);
    };
    ASSERT_EQ(render(), 0u);
    EXPECT_TRUE(listBefore) << "replayed, not compiled again";
    EXPECT_FALSE(listAfter) << "bit 0x01 deleted the list";
    EXPECT_EQ(E->displayList, 0u);
    ASSERT_EQ(render(), 0u);
    const RtNat32 again = E->displayList;
    EXPECT_NE(again, 0u) << "compiled again";
    // A destroyed primitive takes its list with it.
    g_atFrameEnd = [&] {
        listBefore = glIsList(again);
        RiPrimitiveDestroy(mesh);
        listAfter = glIsList(again);
    };
    prims.erase(prims.begin());
    ASSERT_EQ(render(), 0u);
    scene(prims);
    EXPECT_TRUE(listBefore);
    EXPECT_FALSE(listAfter);
    RiOpenGLRemoveAnnotationFunction(atFrameEnd, nullptr);
}

TEST_F(GlDrawTest, MeshesBelowTheLowPolygonThresholdGetNoList) {
    target(32, 32);
    // Triangulated, a 4 x 4 grid has 32 triangles and a 3 x 3 grid 18.
    RtPrim *big = grid(4, 2, 0, true), *small = grid(3, 2, 0, true);
    prims = {big, small};
    scene(prims);
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 1);
    control(RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, 19, RI_TYPE_NAT32);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLPrimPropsGet(small)->displayList, 0u) << "18 triangles";
    EXPECT_NE(RiOpenGLPrimPropsGet(big)->displayList, 0u) << "32 triangles";
}


// ---- The transparency list ----

// A quadrilateral in the plane z, from (x0, y0) to (x1, y1), facing +z.
RtPrim *quad(double x0, double y0, double x1, double y1, double z) {
    const double pos[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    const double nrm[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2] = {};
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = const_cast<double *>(pos);
    data[1].u.ptr = const_cast<double *>(nrm);
    return RiPrimitiveCreatePolygon(4, 2, ids, data);
}

struct Blended {
    double x0, x1, z;
    double rgb[3];
};

// Three half-transparent quadrilaterals: the first and the third at
// distance 5 from the eye, overlapping each other, the second at distance
// 9 behind both.
const Blended QUADS[3] = {{-1.5, 0.5, 5, {0.9, 0.1, 0.1}}, {-2, 2, 1, {0.1, 0.9, 0.1}}, {-0.5, 1.5, 5, {0.1, 0.1, 0.9}}};

class Transparency : public GlDrawTest, public ::testing::WithParamInterface<int> {};

TEST_P(Transparency, BlendedPrimitivesCompositeInTheListOrder) {
    const RtNat32 quality = (RtNat32)GetParam();
    target(64, 48);
    std::vector<RtPrim *> top;
    for (const Blended &b : QUADS) {
        RtPrim *q = quad(b.x0, -1, b.x1, 1, b.z);
        ASSERT_NE(q, nullptr);
        RtMaterial *m = material("matte", b.rgb[0], b.rgb[1], b.rgb[2]);
        RtShader *t = RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
        ASSERT_NE(t, nullptr);
        setFloat(t, "coverage", 0.5);
        RiMaterialSetShader(m, t);
        RiShaderDestroy(t);
        RiPrimitiveSetMaterial(q, m);
        top.push_back(q);
    }
    prims = top;
    // A list is walked from the node that names it, its last: the walk
    // meets the first, the second and the third quadrilateral in this order.
    scene({top[1], top[2], top[0]});
    control(RI_CONTROL_OPENGL_LIGHTING, 0);
    control(RI_CONTROL_OPENGL_TRANSPARENCY, quality);
    ASSERT_EQ(render(), 0u);
    const Picture ours = picture();
    // Quality 3 sorts back to front (equal distances: the later first);
    // quality 1 draws the list as it was built, the last deferred first.
    const int order3[3] = {1, 2, 0}, order1[3] = {2, 1, 0};
    const int *order = quality == 3 ? order3 : order1;
    MesaReference ref(width, height);
    ASSERT_TRUE(ref.ok());
    ref.loadView(view);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (int i = 0; i < 3; ++i) {
        const int k = order[i];
        RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(top[k]);
        ASSERT_TRUE(E && E->material);
        EXPECT_TRUE(RiOpenGLMaterialIsBlend(E->material));
        glColor4fv(E->material->flatColour);
        const Blended &b = QUADS[k];
        glBegin(GL_QUADS);
        glVertex3d(b.x0, -1, b.z);
        glVertex3d(b.x1, -1, b.z);
        glVertex3d(b.x1, 1, b.z);
        glVertex3d(b.x0, 1, b.z);
        glEnd();
    }
    const Picture mesa = ref.read();
    const Difference d = compare(ours, mesa, 1);
    EXPECT_EQ(d.over, 0) << "largest difference " << d.largest;
}

INSTANTIATE_TEST_SUITE_P(Quality, Transparency, ::testing::Values(3, 2));

// ---- Mends ----

// A spot light's beam distribution above GL's largest exponent (128) is
// sent as 128: GL refuses a larger one with GL_INVALID_VALUE, which the
// frame would report, and the light would keep the previous exponent.
TEST_F(GlDrawTest, SpotExponentAboveGLRangeIsClampedNotRefused) {
    target(48, 36);
    RtPrim *plane = grid(16, 8, 0, true);
    prims = {plane};
    scene(prims);
    RtShader *spot = light("spot");
    setPoint(spot, "location", 0, 0, 4);
    setPoint(spot, "to", 0, 0, 0);
    setFloat(spot, "cone angle", 179);
    setFloat(spot, "beam distribution", 300);
    lights({spot});
    ASSERT_EQ(render(), 0u) << "no GL error at the end of the frame";
    const RtOpenGLLight *L = RiOpenGLLightGet(spot);
    ASSERT_NE(L, nullptr);
    EXPECT_DOUBLE_EQ(L->beam, 300);
    EXPECT_TRUE(L->bound);
    // The beam is narrow: the centre is lit, the corners are dark.
    const Picture p = picture();
    EXPECT_GT(p.at(24, 18)[0], 40);
    EXPECT_LT(p.at(2, 2)[0], 5);
}

// Drawing a polygon without vertex normals uses its plane's unit normal
// and leaves the polygon's stored plane equation as it was.
TEST_F(GlDrawTest, PlaneNormalIsReadNotNormalisedInPlace) {
    target(32, 32);
    // A triangle without vertex normals, marked as triangles (so drawing
    // leaves its polygon as it is), whose stored plane is not of unit length.
    const double pos[9] = {-3, -3, 0, 3, -3, 0, 0, 3, 0};
    const RtPropertyId ids[1] = {RI_VERT_WORLD};
    RtData data[1] = {};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = const_cast<double *>(pos);
    RtPrim *q = RiPrimitiveCreatePolygon(3, 1, ids, data);
    ASSERT_NE(q, nullptr);
    prims = {q};
    RiPrimitiveSetFlags(q, RiPrimitiveGetFlags(q) | 0x80u);
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(q, RI_PROP_POLYS, &d), 0u);
    void *poly = *static_cast<void **>(d.u.ptr);
    const double plane[4] = {0, 0, 3, -0.5};
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = const_cast<double *>(plane);
    ASSERT_EQ(RiPolygonSetProperty(q, poly, RI_POLY_PLANE, &v), 0u);
    scene(prims);
    for (RtNat32 cache : {0u, 3u}) {
        control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, cache);
        ASSERT_EQ(render(), 0u);
        ASSERT_EQ(RiPrimitiveGetProperty(q, RI_PROP_POLYS, &d), 0u);
        poly = *static_cast<void **>(d.u.ptr);
        RtData after{};
        ASSERT_EQ(RiPolygonGetProperty(q, poly, RI_POLY_PLANE, &after), 0u);
        const double *p = static_cast<const double *>(after.u.ptr);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], plane[k]) << "cache " << cache << " coefficient " << k;
        EXPECT_GT(picture().at(16, 16)[0], 100) << "lit from the front by the default light";
    }
}

// Vertex arrays built when a pass needed no colours are completed when a
// later pass needs the vertex colours: the picture equals immediate mode's.
TEST_F(GlDrawTest, ArraysNeededAfterTheFirstBuildAreFilled) {
    target(48, 36);
    RtPrim *g = grid(12, 8, 0, true, [](double x, double y, double *c) {
        c[0] = 0.5 + x / 10, c[1] = 0.5 + y / 10, c[2] = 0.3;
    });
    ASSERT_NE(g, nullptr);
    prims = {g};
    RtMaterial *m = material("constant", 1, 1, 1);
    RtShader *vc = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "base");
    if (vc) {
        RiMaterialSetShader(m, vc);
        RiShaderDestroy(vc);
    }
    RiPrimitiveSetMaterial(g, m);
    scene(prims);
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 0);
    ASSERT_EQ(render(), 0u);
    const Picture immediate = picture();
    RiOpenGLPrimitiveInvalidate(g, 0xFF);
    // First with colour quality 0: no vertex colours are asked for.
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 3);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 0);
    ASSERT_EQ(render(), 0u);
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(g);
    ASSERT_NE(E, nullptr);
    ASSERT_TRUE(E->arrayFlags & RI_OPENGL_ARRAY_VERTEX);
    EXPECT_FALSE(E->arrayFlags & RI_OPENGL_ARRAY_COLOUR_SOURCE);
    control(RI_CONTROL_OPENGL_COLOUR_QUALITY, 5);
    ASSERT_EQ(render(), 0u);
    EXPECT_TRUE(E->arrayFlags & RI_OPENGL_ARRAY_COLOUR_SOURCE);
    const Difference d = compare(picture(), immediate, 1);
    EXPECT_EQ(d.over, 0) << "largest " << d.largest;
    // The colours vary across the grid (they are the vertices' own).
    EXPECT_GT(std::abs(immediate.at(40, 18)[0] - immediate.at(8, 18)[0]), 20);
}

// A material whose colour is evaluated per vertex is the diffuse colour
// under GL lighting in vertex arrays as in immediate mode: both scale it by
// the material's diffuse factor, so both draw what the material drawn with
// its uniform colour draws.
TEST_F(GlDrawTest, PerVertexMaterialColourIsScaledAlikeInArraysAndImmediateMode) {
    target(48, 36);
    RtPrim *g = grid(12, 8, 0, true);
    prims = {g};
    RtMaterial *m = material("plain", 0.6, 0.5, 0.4);
    RtShader *matte = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_NE(matte, nullptr);
    setFloat(matte, "diffuse factor", 0.6);
    RiMaterialSetShader(m, matte);
    RiShaderDestroy(matte);
    RiPrimitiveSetMaterial(g, m);
    scene(prims);
    RtShader *d = light("distant");
    setPoint(d, "location", 1, 2, 3);
    setPoint(d, "to", 0, 0, 0);
    lights({d});
    ASSERT_EQ(render(), 0u);
    const Picture uniform = picture();
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(g);
    ASSERT_TRUE(E && E->material);
    ASSERT_GT(E->material->diffuseFactor, 0.0);
    ASSERT_LT(E->material->diffuseFactor, 0.95) << "a factor that shows";
    // The same colour, now evaluated at every vertex.
    E->material->flags |= RI_OPENGL_MATERIAL_COLOUR_PER_POINT;
    for (RtNat32 cache : {0u, 3u}) {
        control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, cache);
        ASSERT_EQ(render(), 0u);
        const Difference diff = compare(picture(), uniform, 1);
        EXPECT_EQ(diff.over, 0) << "cache " << cache << " largest " << diff.largest;
    }
    E->material->flags &= ~(RtBitfield)RI_OPENGL_MATERIAL_COLOUR_PER_POINT;
}

// Instances nested deeper than the instance transform stack (or GL's
// matrix stack) are refused with a status instead of overrunning them.
TEST_F(GlDrawTest, NestingDeeperThanTheTransformStackIsRefused) {
    target(32, 32);
    RtPrim *inner = grid(2, 2, 0, true);
    RtPrim *deep = inner;
    RtTransform *t = RiTransformCreate();
    const RtVector step = {0.001, 0, 0};
    RiTransformTranslate(t, step);
    for (int i = 0; i < 80; ++i) deep = instance({deep}, t);
    RiTransformDestroy(t);
    prims = {deep};
    scene({deep});
    const RtStatus st = render();
    EXPECT_EQ(st & 2u, 2u) << std::hex << st;
    EXPECT_EQ(glren::state()->stackDepth, 0u);
    EXPECT_EQ(glren::state()->normalizeCount, 0);
}

// ---- Instance transforms and the render context ----

// What GL had enabled when a procedural class drew its primitive.
bool g_normalize = false;
RtStatus recordNormalize(RtPrim *, void *, RtBitfield, RtOpenGLProcRenContext *) {
    g_normalize = glIsEnabled(GL_NORMALIZE);
    return 0;
}

TEST_F(GlDrawTest, NormalizeIsOnOnlyUnderScalingInstanceTransforms) {
    target(16, 16);
    RtOpenGLProceduralClass *cls = RiOpenGLProceduralClassCreate();
    ASSERT_NE(cls, nullptr);
    RiOpenGLProceduralClassSetCallback(cls, 0, (RtFunc)recordNormalize);
    struct Case {
        const char *name;
        double sx;
        double angle;
        double tx;
        bool normalize;
    };
    const Case cases[] = {{"translation", 1, 0, 2, false},
                          {"rotation about z", 1, 30, 0, true},
                          {"scale 1.00002", 1.00002, 0, 0, true},
                          {"scale 1.000005", 1.000005, 0, 0, false}};
    for (const Case &c : cases) {
        RtPrim *g = grid(1, 1, 0, true);
        ASSERT_EQ(RiOpenGLPrimitiveSetProceduralClass(g, cls, nullptr), 0u);
        RtTransform *t = RiTransformCreate();
        if (c.sx != 1) RiTransformScale(t, c.sx, 1, 1);
        if (c.angle != 0) {
            const RtPoint o = {0, 0, 0};
            const RtVector z = {0, 0, 1};
            RiTransformRotateAxis(t, o, z, c.angle);
        }
        if (c.tx != 0) {
            const RtVector v = {c.tx, 0, 0};
            RiTransformTranslate(t, v);
        }
        RtPrim *inst = instance({g}, t);
        RiTransformDestroy(t);
        prims.push_back(inst);
        scene({inst});
        g_normalize = !c.normalize;
        ASSERT_EQ(render(), 0u) << c.name;
        EXPECT_EQ(g_normalize, c.normalize) << c.name;
        EXPECT_EQ(glren::state()->normalizeCount, 0) << c.name;
    }
    RiPrimitiveListSet(nullptr);
    for (RtPrim *p : prims) RiPrimitiveDestroy(p);
    for (RtPrim *e : elements) RiPrimitiveDestroy(e);
    prims.clear();
    elements.clear();
    RiOpenGLProceduralClassDestroy(cls);
}

TEST_F(GlDrawTest, RenderContextQueriesAnswerByItem) {
    RtOpenGLProcRenContext *X = RiOpenGLProcRenContextCurrent();
    ASSERT_NE(X, nullptr);
    EXPECT_EQ(X->unitCapacity, 4u);
    RtData d{};
    EXPECT_EQ(RiOpenGLProcRenContextQuery(X, 5, &d), 0x102u);
    EXPECT_EQ(RiOpenGLProcRenContextQuery(nullptr, 1, &d), 2u);
    ASSERT_EQ(RiOpenGLProcRenContextQuery(X, 2, &d), 0u);
    EXPECT_EQ(d.u.ptr, static_cast<void *>(X->colour)) << "the address of the colour, not its values";
    EXPECT_EQ(RiOpenGLProcRenContextSet(X, 2, &d), 0x102u);
    RtData one{};
    one.u.i32 = 1;
    ASSERT_EQ(RiOpenGLProcRenContextSet(X, 1, &one), 0u);
    EXPECT_EQ(X->twoSided, 1);
    // The callbacks hand out the same functions.
    RtFunc f = nullptr;
    ASSERT_EQ(RiCallBackGet(RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_QUERY) != nullptr, true);
    f = RiCallBackGet(RI_CALLBACK_OPENGL_PROC_REN_CONTEXT_QUERY);
    EXPECT_EQ(f, (RtFunc)RiOpenGLProcRenContextQuery);
}

// ---- The per-primitive property and procedural classes ----

int g_freed = 0;
void *g_freedData = nullptr;
RtStatus freeData(RtPrim *, void *data) {
    ++g_freed;
    g_freedData = data;
    return 0;
}
int g_drawn = 0;
RtStatus drawNothing(RtPrim *, void *, RtBitfield, RtOpenGLProcRenContext *context) {
    ++g_drawn;
    return context ? 0 : 2;
}

TEST_F(GlDrawTest, ProceduralClassesTakeOverDrawingAndFreeTheirData) {
    target(16, 16);
    RtPrim *g = grid(2, 2, 0, true);
    prims = {g};
    EXPECT_EQ(RiOpenGLPrimPropsGet(g), nullptr) << "no record before the first use";
    RtOpenGLProceduralClass *a = RiOpenGLProceduralClassCreate(), *b = RiOpenGLProceduralClassCreate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(RiOpenGLProceduralClassSetCallback(a, 4, (RtFunc)freeData), 2u);
    EXPECT_EQ(RiOpenGLProceduralClassSetCallback(a, 2, (RtFunc)freeData), 0u);
    EXPECT_EQ(RiOpenGLProceduralClassSetCallback(b, 0, (RtFunc)drawNothing), 0u);
    int first = 1, second = 2;
    g_freed = 0;
    ASSERT_EQ(RiOpenGLPrimitiveSetProceduralClass(g, a, &first), 0u);
    ASSERT_EQ(RiOpenGLPrimitiveSetProceduralClass(g, b, &second), 0u);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(g_freedData, &first);
    scene(prims);
    g_drawn = 0;
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(g_drawn, 1);
    EXPECT_EQ(picture().at(8, 8)[0], 0) << "the class drew nothing";
    // A copy shares the record; a class set on the copy gives it its own.
    RtPrim *copy = RiPrimitiveCopy(g, nullptr);
    ASSERT_NE(copy, nullptr);
    RtOpenGLPrimProps *shared = RiOpenGLPrimPropsGet(g);
    EXPECT_EQ(RiOpenGLPrimPropsGet(copy), shared);
    EXPECT_EQ(shared->references, 2u);
    ASSERT_EQ(RiOpenGLPrimitiveSetProceduralClass(copy, a, &first), 0u);
    EXPECT_NE(RiOpenGLPrimPropsGet(copy), shared);
    EXPECT_EQ(shared->references, 1u);
    EXPECT_EQ(shared->procClass, b);
    g_freed = 0;
    EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
    EXPECT_EQ(g_freed, 1) << "the copy's class freed its data";
    RiPrimitiveListSet(nullptr);
    prims.clear();
    RiPrimitiveDestroy(g);
    RiOpenGLProceduralClassDestroy(a);
    RiOpenGLProceduralClassDestroy(b);
}

// An interrupt raised while a group is drawn stops the group at the
// preparation of its next member and reaches the frame's status.
RtStatus interruptNow(RtPrim *, void *, RtBitfield, RtOpenGLProcRenContext *) {
    if (RtNat32 *flags = glren::state()->interruptFlags) *flags |= 0x40;
    return 0;
}

TEST_F(GlDrawTest, InterruptDuringAGroupStopsItsRemainingMembers) {
    target(16, 16);
    ASSERT_NE(glren::state()->interruptFlags, nullptr);
    RtPrim *a = grid(1, 1, 0, true), *b = grid(1, 1, 0, true), *c = grid(1, 1, 0, true);
    RtOpenGLProceduralClass *cls = RiOpenGLProceduralClassCreate();
    RiOpenGLProceduralClassSetCallback(cls, 0, (RtFunc)interruptNow);
    ASSERT_EQ(RiOpenGLPrimitiveSetProceduralClass(a, cls, nullptr), 0u);
    RtGeomReference *list = nullptr;
    for (RtPrim *p : {a, b, c}) list = RiPrimitiveReferenceAppend(list, p);
    RtPrim *group = RiPrimitiveCreateGroup(list);
    RiPrimitiveReferenceDestroy(list, 0);
    ASSERT_NE(group, nullptr);
    prims = {group};
    elements = {a, b, c};
    scene(prims);
    const RtStatus st = render();
    EXPECT_EQ(st & 0x40u, 0x40u) << std::hex << st;
    RtOpenGLPrimProps *B = RiOpenGLPrimPropsGet(b), *C = RiOpenGLPrimPropsGet(c);
    ASSERT_NE(B, nullptr);
    EXPECT_FALSE(B->prepared) << "the interrupted preparation";
    EXPECT_EQ(C, nullptr) << "the member after it was not reached";
    RiPrimitiveListSet(nullptr);
    RiPrimitiveDestroy(group);
    for (RtPrim *p : {a, b, c}) RiPrimitiveDestroy(p);
    prims.clear();
    elements.clear();
    RiOpenGLProceduralClassDestroy(cls);
}

// ---- Lights ----

TEST_F(GlDrawTest, LightUseModesBindOrLeaveLightsToSoftware) {
    target(16, 16);
    RtPrim *g = grid(2, 2, 0, true);
    prims = {g};
    scene(prims);
    std::vector<RtShader *> list;
    for (int i = 0; i < 9; ++i) {
        RtShader *l = light("distant");
        setFloat(l, "intensity", 0.1);
        list.push_back(l);
    }
    RtShader *bright = light("distant");
    setColour(bright, "colour", 1, 0.5, 0.25);
    setFloat(bright, "intensity", 2);
    lights({bright});
    ASSERT_EQ(render(), 0u);
    const RtOpenGLLight *L = RiOpenGLLightGet(bright);
    ASSERT_NE(L, nullptr);
    EXPECT_NEAR(L->peak, 2, 1e-9);
    EXPECT_NEAR(L->normalised[1], 0.5, 1e-9);
    EXPECT_NEAR(L->normalised[2], 0.25, 1e-9);
    EXPECT_TRUE(L->bound) << "mode 0 binds it";
    control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, 1);
    ASSERT_EQ(render(), 0u);
    EXPECT_FALSE(L->bound) << "mode 1 leaves a peak above 1 to software";
    EXPECT_TRUE(L->enabled);
    // Nine lights: the ninth is left out in mode 0, lit in software in mode 1.
    lights(list);
    control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLLightsActive(nullptr), 8u);
    control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, 1);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLLightsActive(nullptr), 9u);
    EXPECT_EQ(RiOpenGLLightsUnbound(), 1u);
}

// Ambient lights light the light model with their "intensity" x "colour",
// read from fresh shaders that no other render has brought up to date: a
// "matte" plane lit by two ambient lights, with or without a distant light
// from behind it, is the sum of the ambient colours times the ambient factor
// and the surface colour, with GL lighting and with every light left to
// software alike. Ambient lights alone still light the scene.
TEST_F(GlDrawTest, AmbientLightsLightWithIntensityTimesColour) {
    target(16, 16);
    RtPrim *g = grid(2, 4, 0, true);
    ASSERT_NE(g, nullptr);
    prims = {g};
    RtMaterial *mat = material("matte", 0.8, 0.6, 0.4);
    ASSERT_NE(mat, nullptr);
    RtShader *refl = RiMaterialGetShader(mat, RI_SHADER_CLASS_REFLECTANCE);
    ASSERT_NE(refl, nullptr);
    RtData ka{};
    ka.type = RI_TYPE_FLOAT;
    ka.u.d = 0.5;
    ASSERT_EQ(RiShaderSetArg(refl, "ambient factor", &ka), 0u);
    RiPrimitiveSetMaterial(g, mat);
    scene(prims);
    RtShader *tinted = light("ambient");
    setFloat(tinted, "intensity", 0.8);
    setColour(tinted, "colour", 1, 0.5, 0.25);
    RtShader *grey = light("ambient");
    setFloat(grey, "intensity", 0.3);
    RtShader *behind = light("distant");
    setPoint(behind, "location", 0, 0, -1);
    setPoint(behind, "to", 0, 0, 0);
    struct Case {
        const char *name;
        std::vector<RtShader *> list;
    };
    const Case cases[] = {{"with a light behind", {tinted, behind, grey}}, {"ambient only", {tinted, grey}}};
    const double sum[3] = {0.8 + 0.3, 0.4 + 0.3, 0.2 + 0.3}, surface[3] = {0.8, 0.6, 0.4};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lights(c.list);
        for (RtNat32 accuracy : {0u, 2u}) {
            control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, accuracy);
            ASSERT_EQ(render(), 0u);
            const Picture p = picture();
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p.at(8, 8)[k], 255 * 0.5 * sum[k] * surface[k], 1.5)
                    << "accuracy " << accuracy << " channel " << k;
        }
    }
}

} // namespace
} // namespace gldraw
