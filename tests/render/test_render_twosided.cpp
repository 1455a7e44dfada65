// Two-sided meshes under every renderer: the standard scan-line renderer's
// flat, Gouraud and Phong modes, the advanced renderer's A-buffer and span
// buffer, and the full ray tracer, with an orange plastic material under
// the default light (the eye light). A two-sided mesh is lit from either
// side as a one-sided mesh facing the camera is, whatever the winding of
// its triangles and the side its vertex normals point to; the renderers
// agree on every picture. A one-sided mesh is drawn from its front only.
#ifdef QUARN_TEST_OCCT
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#endif

#include "quarn/rirenadv.h"
#include "quarn/rishadexec.h"
#include "quarn/rishslte.h"
#include "raytrace/rayfull_fixture.h"

namespace {

constexpr int TS_W = 48, TS_H = 40;

// A triangulated mesh: corner positions, vertex normals (or none) and
// three indices per triangle.
struct TsMesh {
    std::vector<StdPos> pts, normals;
    std::vector<RtNat32> idx;
};

enum class TsNormals { NONE, WITH_PLANE, AGAINST_PLANE };
enum class TsWinding { FACING, MIXED };

// A cap of a sphere of radius 4 around (0, 0, -3), over a 6 x 6 grid of the
// square |x|, |y| <= 2, split in triangles. FACING: every triangle's plane
// normal points to the side `facing` (+1: +z, -1: -z); MIXED: every other
// triangle is wound the other way. The vertex normals are the sphere's,
// pointing with the facing side (WITH_PLANE) or against it.
TsMesh tsCap(TsWinding winding, TsNormals normals, int facing = 1) {
    constexpr int n = 6;
    constexpr double half = 2, r = 4, zc = -3;
    TsMesh m;
    const double s = (normals == TsNormals::AGAINST_PLANE ? -1.0 : 1.0) * facing / r;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -half + 2 * half * i / n, y = -half + 2 * half * j / n;
            const double z = zc + std::sqrt(r * r - x * x - y * y);
            m.pts.push_back({x, y, z});
            if (normals != TsNormals::NONE) m.normals.push_back({x * s, y * s, (z - zc) * s});
        }
    int t = 0;
    auto tri = [&](RtNat32 a, RtNat32 b, RtNat32 c) {
        const bool flip = (facing < 0) != (winding == TsWinding::MIXED && t++ % 2 == 1);
        m.idx.insert(m.idx.end(), {a, flip ? c : b, flip ? b : c});
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const RtNat32 a = (RtNat32)(j * (n + 1) + i), b = a + 1, c = a + (RtNat32)(n + 1), d = c + 1;
            tri(a, b, d);
            tri(a, d, c);
        }
    return m;
}

struct TsStats {
    int covered = 0, dark = 0;
    double mean = 0;  // mean luminance of the covered pixels
    double darkShare() const { return covered ? (double)dark / covered : 0; }
};

struct TsRenderer {
    const char *name;
    RtNat32 id;
};
constexpr size_t TS_COUNT = 6;
const std::array<TsRenderer, TS_COUNT> TS_RENDERERS = {{
    {"flat", RI_EXECUTE_STDREN_FLAT},
    {"Gouraud", RI_EXECUTE_STDREN_GOURAUD},
    {"Phong", RI_EXECUTE_STDREN_PHONG},
    {"A-buffer", RI_EXECUTE_ADVREN_FULL},
    {"span buffer", RI_EXECUTE_ADVREN_INTERMEDIATE},
    {"ray traced", RI_EXECUTE_RAY_TRACE_FULL},
}};

// Near black: a luminance below this (of 255); a fully lit orange pixel of
// the plastic material is about 110.
constexpr double TS_DARK = 10;

const char *tsNormalsName(TsNormals n) {
    if (n == TsNormals::NONE) return "no normals";
    return n == TsNormals::WITH_PLANE ? "normals with plane" : "normals against plane";
}

// The mean luminance of all renderers' pictures.
double tsAverage(const std::array<TsStats, TS_COUNT> &s) {
    double sum = 0;
    for (const TsStats &x : s) sum += x.mean;
    return sum / (double)s.size();
}

} // namespace

class TwoSidedRender : public RayFullTest {
protected:
    void SetUp() override {
        RayFullTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryAdvancedRenderer), 0u);
        if (RiModuleIsInitialised(RI_MODULE_ADVANCED_RENDERER, 0) != 0) {
            ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        }
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        for (auto define : {RiShaderDefineReflectancePlastic, RiShaderDefineColourPlain, RiShaderDefineLightEye})
            ASSERT_EQ(define(), 0u);
        // The default light (the eye light) is made once its prototype exists.
        RiSystemUpdate();
        white = flatMaterial("rayfull white");
        orange = RiMaterialCreate();
        ASSERT_NE(orange, nullptr);
        materials.push_back(orange);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(orange, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
        ASSERT_EQ(RiMaterialSetShaderByPrototype(orange, RI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
        RtShader *colour = RiMaterialGetShader(orange, RI_SHADER_CLASS_COLOUR);
        ASSERT_NE(colour, nullptr);
        const RtData c = makeColour(1, 0.5, 0);
        ASSERT_EQ(RiShaderSetArg(colour, "colour", &c), 0u);
    }

    // Replaces the scene by one mesh.
    void showOnly(const TsMesh &m, bool twoSided) {
        for (RtPrim *q : prims) {
            RiPrimitiveSetMaterial(q, nullptr);
            RiPrimitiveDestroy(q);
        }
        prims.clear();
        std::vector<RtPropertyId> ids = {RI_VERT_WORLD};
        std::vector<RtData> data = {makePointer((void *)m.pts.data())};
        if (!m.normals.empty()) {
            ids.push_back(RI_VERT_NORMAL);
            data.push_back(makePointer((void *)m.normals.data()));
        }
        const RtNat32 count = (RtNat32)(m.idx.size() / 3);
        std::vector<RtNat32> nverts(count, 3u);
        RtPrim *p = RiPrimitiveCreateMesh(count, nullptr, nverts.data(), m.idx.data(), (RtNat32)ids.size(), ids.data(),
                                          data.data());
        ASSERT_NE(p, nullptr);
        prims.push_back(p);
        ASSERT_EQ(RiPrimitiveSetSidedness(p, twoSided ? 1 : 0), 0u);
        setScene();
    }

    // Renders the scene twice: unlit white, for the pixels it wholly
    // covers, and in orange plastic; answers the lit picture over them.
    TsStats measure(RtNat32 id, int width = TS_W, int height = TS_H) {
        TsStats s;
        RayPicture cover, lit;
        for (RtPrim *p : prims) EXPECT_EQ(RiPrimitiveSetMaterial(p, white), 0u);
        EXPECT_EQ(renderImage(id, cover, width, height), 0u);
        for (RtPrim *p : prims) EXPECT_EQ(RiPrimitiveSetMaterial(p, orange), 0u);
        RiSystemUpdate();
        EXPECT_EQ(renderImage(id, lit, width, height), 0u);
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (cover.at(x, y, 0) != 255) continue;
                ++s.covered;
                const double l = 0.2126 * lit.at(x, y, 0) + 0.7152 * lit.at(x, y, 1) + 0.0722 * lit.at(x, y, 2);
                sum += l;
                if (l < TS_DARK) ++s.dark;
            }
        s.mean = s.covered ? sum / s.covered : 0;
        return s;
    }
    std::array<TsStats, TS_COUNT> measureAll(int width = TS_W, int height = TS_H) {
        std::array<TsStats, TS_COUNT> out;
        for (size_t k = 0; k < TS_RENDERERS.size(); ++k) out[k] = measure(TS_RENDERERS[k].id, width, height);
        return out;
    }

    RtMaterial *white = nullptr, *orange = nullptr;
};

// Seen from its front or its back, through a perspective or a parallel
// view, a two-sided mesh is lit as a one-sided mesh facing the camera with
// normals pointing to the camera (or none), in every renderer, and the
// renderers agree.
TEST_F(TwoSidedRender, TwoSidedMeshIsLitFromEitherSideInEveryRenderer) {
    for (RtEnum projection : {RI_VIEW_PERSPECTIVE, RI_VIEW_PARALLEL})
        for (int side : {1, -1})
            for (TsWinding winding : {TsWinding::FACING, TsWinding::MIXED})
                for (TsNormals normals : {TsNormals::NONE, TsNormals::WITH_PLANE, TsNormals::AGAINST_PLANE}) {
                    SCOPED_TRACE(testing::Message()
                                 << (projection == RI_VIEW_PERSPECTIVE ? "perspective" : "parallel") << ", seen from "
                                 << (side > 0 ? "the front" : "the back") << ", "
                                 << (winding == TsWinding::MIXED ? "mixed winding" : "one winding") << ", "
                                 << tsNormalsName(normals));
                    // A parallel view's dimension is the width it shows.
                    const double dimension = projection == RI_VIEW_PERSPECTIVE ? 40 : 6;
                    camera(TS_W, TS_H, {0, 0, 10.0 * side}, {0, 0, 0}, dimension, projection);
                    showOnly(tsCap(TsWinding::FACING,
                                   normals == TsNormals::NONE ? TsNormals::NONE : TsNormals::WITH_PLANE, side),
                             false);
                    const std::array<TsStats, TS_COUNT> reference = measureAll();
                    showOnly(tsCap(winding, normals), true);
                    const std::array<TsStats, TS_COUNT> twoSided = measureAll();
                    const double average = tsAverage(twoSided);
                    for (size_t k = 0; k < TS_RENDERERS.size(); ++k) {
                        SCOPED_TRACE(TS_RENDERERS[k].name);
                        const TsStats &r = reference[k], &t = twoSided[k];
                        ASSERT_GT(r.covered, 50);
                        EXPECT_EQ(t.covered, r.covered);
                        EXPECT_LE(r.darkShare(), 0.01);
                        EXPECT_LE(t.darkShare(), 0.01) << t.dark << " of " << t.covered << " pixels near black";
                        EXPECT_NEAR(t.mean, r.mean, 0.05 * r.mean);
                        EXPECT_NEAR(t.mean, average, 0.05 * average);
                    }
                }
}

// A one-sided mesh is drawn from its front only; its vertex normals are
// taken as given, so normals pointing away from the camera leave it dark.
TEST_F(TwoSidedRender, OneSidedMeshIsDrawnFromItsFrontOnly) {
    struct Row {
        TsNormals normals;
        int side;
        bool drawn, lit;
    };
    const Row rows[] = {
        {TsNormals::NONE, 1, true, true},
        {TsNormals::WITH_PLANE, 1, true, true},
        {TsNormals::AGAINST_PLANE, 1, true, false},
        {TsNormals::NONE, -1, false, false},
        {TsNormals::WITH_PLANE, -1, false, false},
        {TsNormals::AGAINST_PLANE, -1, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << tsNormalsName(row.normals) << ", seen from "
                                        << (row.side > 0 ? "the front" : "the back"));
        camera(TS_W, TS_H, {0, 0, 10.0 * row.side}, {0, 0, 0}, 40);
        showOnly(tsCap(TsWinding::FACING, row.normals), false);
        const std::array<TsStats, TS_COUNT> s = measureAll();
        for (size_t k = 0; k < TS_RENDERERS.size(); ++k) {
            SCOPED_TRACE(TS_RENDERERS[k].name);
            if (!row.drawn) {
                EXPECT_EQ(s[k].covered, 0);
                continue;
            }
            ASSERT_GT(s[k].covered, 50);
            if (row.lit) EXPECT_LE(s[k].darkShare(), 0.01);
            else EXPECT_EQ(s[k].dark, s[k].covered);
        }
    }
}

// A ray hit of a two-sided polygon is shaded from the side the ray meets,
// whatever direction the globals held before and also when the polygon is
// already the current one.
TEST_F(TwoSidedRender, RayHitIsShadedFromTheSideItsRayMeets) {
    camera(TS_W, TS_H);
    showOnly(tsCap(TsWinding::FACING, TsNormals::NONE), true);
    RtPrim *p = prims[0];
    ASSERT_EQ(RiPrimitiveSetMaterial(p, white), 0u);
    RtData d{};
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_PROP_POLYS, &d), 0u);
    void *poly = nullptr;
    std::memcpy(&poly, d.u.ptr, sizeof poly);
    ASSERT_NE(poly, nullptr);
    RtData plane{};
    ASSERT_EQ(RiPolygonGetProperty(p, poly, RI_POLY_PLANE, &plane), 0u);
    const double *n = static_cast<const double *>(plane.u.ptr);
    double centre[3] = {0, 0, 0};
    RtData r{};
    ASSERT_EQ(RiPolygonGetProperty(p, poly, RI_POLY_VREFS, &r), 0u);
    RtGeomReference *start = nullptr;
    std::memcpy(&start, r.u.ptr, sizeof start);
    int corners = 0;
    for (RtGeomReference *v = start; v; v = v->next) {
        RtData w{};
        ASSERT_EQ(RiVertexGetProperty(p, v->entity, RI_VERT_WORLD, &w), 0u);
        for (int k = 0; k < 3; ++k) centre[k] += static_cast<const double *>(w.u.ptr)[k];
        ++corners;
        if (v->next == start) break;
    }
    for (double &c : centre) c /= corners;
    RtShadingGlobals *g = globals();
    struct Row {
        int side;           // +1: the ray comes from the plane normal's side
        double before[3];   // the incident direction the globals held
        int reverse;
    };
    const Row rows[] = {
        {1, {-n[0], -n[1], -n[2]}, 0}, {1, {n[0], n[1], n[2]}, 0},   {-1, {n[0], n[1], n[2]}, 1},
        {-1, {-n[0], -n[1], -n[2]}, 1}, {1, {n[0], n[1], n[2]}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "side " << row.side << ", reverse " << row.reverse);
        const double dir[3] = {-row.side * n[0], -row.side * n[1], -row.side * n[2]};
        const double origin[3] = {centre[0] - 2 * dir[0], centre[1] - 2 * dir[1], centre[2] - 2 * dir[2]};
        std::memcpy(g->unitI, row.before, sizeof g->unitI);
        g->modI = 2;
        ASSERT_FALSE(RI_STATUS_FAILED(RiRayShade(origin, dir, p, poly)));
        EXPECT_EQ(g->reverse, row.reverse);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->Ng[k], row.side * n[k], 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->N[k], row.side * n[k], 1e-12);
    }
}

#ifdef QUARN_TEST_OCCT
namespace {

// A real part meshed by Open CASCADE's BRepMesh, its triangles taken as each
// face's triangulation stores them (wound by the face's surface, whatever
// the face's orientation in the solid), with vertex normals pointing out of
// the solid: the triangles of the reversed faces are wound against their
// normals, as a CAD export that ignores face orientation gives them. The
// part is turned so that its z axis is the world's y axis and scaled into a
// box of extent 5 centred at the origin.
bool tsReadPart(const char *path, TsMesh &out) {
    TopoDS_Shape shape;
    BRep_Builder builder;
    if (!BRepTools::Read(shape, path, builder)) return false;
    BRepMesh_IncrementalMesh mesher(shape, 0.5);
    std::vector<StdPos> pts, normals;
    std::vector<RtNat32> idx;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face &face = TopoDS::Face(e.Current());
        TopLoc_Location location;
        Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(face, location);
        if (t.IsNull()) continue;
        t->ComputeNormals();
        const double sign = face.Orientation() == TopAbs_REVERSED ? -1 : 1;
        const gp_Trsf to = location.Transformation();
        const RtNat32 base = (RtNat32)pts.size();
        for (int i = 1; i <= t->NbNodes(); ++i) {
            const gp_Pnt p = t->Node(i).Transformed(to);
            const gp_Dir n = t->Normal(i).Transformed(to);
            pts.push_back({p.X(), p.Z(), -p.Y()});
            normals.push_back({sign * n.X(), sign * n.Z(), -sign * n.Y()});
        }
        for (int i = 1; i <= t->NbTriangles(); ++i) {
            int a, b, c;
            t->Triangle(i).Get(a, b, c);
            idx.insert(idx.end(), {base + (RtNat32)a - 1, base + (RtNat32)b - 1, base + (RtNat32)c - 1});
        }
    }
    if (idx.empty()) return false;
    StdPos low = pts[0], high = pts[0];
    for (const StdPos &p : pts)
        for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    for (StdPos &p : pts)
        for (int k = 0; k < 3; ++k) p[k] = (p[k] - 0.5 * (low[k] + high[k])) * 5 / extent;
    out = TsMesh{std::move(pts), std::move(normals), std::move(idx)};
    return true;
}

} // namespace

// The real part, two-sided, with or without its vertex normals, under a
// light at the eye: at most 1% of the pixels inside its silhouette are near
// black in every renderer, and the renderers agree.
TEST_F(TwoSidedRender, RealPartMeshedByOpenCascadeIsLitInEveryRenderer) {
    TsMesh part;
    if (!tsReadPart("/usr/share/opencascade/data/occ/bottle.brep", part)) GTEST_SKIP() << "no bottle.brep";
    constexpr int W = 80, H = 80;
    camera(W, H, {5.5, 3.5, 7.5}, {0, 0, 0}, 40);
    for (bool withNormals : {true, false}) {
        SCOPED_TRACE(withNormals ? "with vertex normals" : "without vertex normals");
        TsMesh m = part;
        if (!withNormals) m.normals.clear();
        showOnly(m, true);
        const std::array<TsStats, TS_COUNT> s = measureAll(W, H);
        const double average = tsAverage(s);
        for (size_t k = 0; k < TS_RENDERERS.size(); ++k) {
            SCOPED_TRACE(TS_RENDERERS[k].name);
            ASSERT_GT(s[k].covered, 1000);
            EXPECT_LE(s[k].darkShare(), 0.01) << s[k].dark << " of " << s[k].covered << " pixels near black";
            EXPECT_NEAR(s[k].mean, average, 0.05 * average);
        }
    }
}
#endif
