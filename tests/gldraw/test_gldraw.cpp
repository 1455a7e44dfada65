// Primitive drawing of the OpenGL renderer on Mesa through the OpenGL
// device: lights evaluated in software against the same lights drawn by
// Mesa's fixed-function lighting, the geometry caches (immediate, display
// lists, strips, vertex arrays) and nested instances drawing one picture,
// display lists rebuilt and freed, the transparency list's order, and the
// mends of faults found in the drawing path.
#include "gldraw/gldraw_fixture.h"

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
        target(96, 72);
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
        prims = {mesh, outer};
        scene(prims);
        RtShader *d = light("distant");
        setPoint(d, "location", 1, 1, 3);
        setPoint(d, "to", 0, 0, 0);
        setFloat(d, "intensity", 0.8);
        RtShader *p = light("point");
        setPoint(p, "location", -2, 1, 3);
        setFloat(p, "intensity", 0.6);
        lights({d, p});
        control(MIRROR_REVERSE, 1);
    }
    Picture draw(RtNat32 cache, RtNat32 strips) {
        control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, cache);
        control(STRIP_OPTIONS, strips);
        for (RtPrim *m : {mesh, mesh2}) RiPrimitiveResetProperty(m, RI_PROP_TRI_MESH);
        EXPECT_EQ(render(), 0u);
        return picture();
    }
    RtPrim *mesh = nullptr, *mesh2 = nullptr;
};

TEST_F(Caches, EveryCacheAndStripModeDrawsTheSamePicture) {
    build();
    for (RtNat32 accuracy : {0u, 2u}) {
        control(RI_CONTROL_OPENGL_LIGHTING_ACCURACY, accuracy);
        const Picture first = draw(0, 0);
        int lit = 0;
        for (size_t k = 0; k < first.rgb.size(); k += 3) lit += first.rgb[k] > 10;
        EXPECT_GT(lit, width * height / 5) << "both meshes drawn";
        // Left half holds the mirrored copy: it is drawn (front face flipped).
        int left = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width / 3; ++x) left += first.at(x, y)[1] > 10;
        EXPECT_GT(left, 50) << "the mirrored instance is drawn";
        for (RtNat32 cache : {0u, 1u, 2u, 3u})
            for (RtNat32 strips : {0u, 1u}) {
                const Difference d = compare(draw(cache, strips), first, 1);
                EXPECT_EQ(d.over, 0) << "accuracy " << accuracy << " cache " << cache << " strips " << strips
                                     << " largest " << d.largest;
            }
    }
}

TEST_F(Caches, BitOneRebuildsTheDisplayListAndDestroyFreesIt) {
    build();
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 1);
    ASSERT_EQ(render(), 0u);
    RtOpenGLPrimProps *E = RiOpenGLPrimPropsGet(mesh);
    ASSERT_NE(E, nullptr);
    const RtNat32 list = E->displayList;
    const RtInt32 group = E->displayListGroup;
    ASSERT_NE(list, 0u);
    ASSERT_GE(group, 0);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(E->displayList, list) << "replayed, not compiled again";
    EXPECT_EQ(RiOpenGLPrimitiveInvalidate(mesh, 0x01), 0u);
    EXPECT_EQ(E->displayList, 0u);
    ASSERT_EQ(RiOpenGLDeviceBegin(group), 0u);
    EXPECT_FALSE(glIsList(list));
    RiOpenGLDeviceEnd();
    ASSERT_EQ(render(), 0u);
    const RtNat32 again = E->displayList;
    EXPECT_NE(again, 0u);
    // A destroyed primitive takes its list with it.
    RiPrimitiveListSet(nullptr);
    ASSERT_EQ(RiOpenGLDeviceBegin(group), 0u);
    EXPECT_TRUE(glIsList(again));
    RiOpenGLDeviceEnd();
    prims.erase(prims.begin());
    EXPECT_EQ(RiPrimitiveDestroy(mesh), 0u);
    ASSERT_EQ(RiOpenGLDeviceBegin(group), 0u);
    EXPECT_FALSE(glIsList(again));
    RiOpenGLDeviceEnd();
}

TEST_F(GlDrawTest, MeshesBelowTheLowPolygonThresholdGetNoList) {
    target(32, 32);
    // Triangulated, a 4 x 4 grid has 32 triangles and a 3 x 3 grid 18.
    RtPrim *big = grid(4, 2, 0, true), *small = grid(3, 2, 0, true);
    prims = {big, small};
    scene(prims);
    control(RI_CONTROL_OPENGL_GEOMETRY_CACHE, 1);
    control(RI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, 19);
    ASSERT_EQ(render(), 0u);
    EXPECT_EQ(RiOpenGLPrimPropsGet(small)->displayList, 0u) << "18 triangles";
    EXPECT_NE(RiOpenGLPrimPropsGet(big)->displayList, 0u) << "32 triangles";
}

} // namespace
} // namespace gldraw
