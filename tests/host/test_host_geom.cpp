// The host's geometry: modeller entities faceted into meshes with their
// materials and texture space, the session's shown geometry, instances and
// their components, transforms, colours, transparencies and material names.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "DerivedClasses/rcexmvsession.h"
#include "Exports/rahostint.h"
#include "host_fixture.h"
#include "modeller_test.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rixform.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// Set only where the compiler has __has_feature and reports the address sanitizer. The two
// conditions are nested because a compiler without __has_feature could not parse the inner one.
#define GEOM_LEAK_CHECKS 1
#endif
#endif

namespace {

using GeomTriangle = std::array<std::array<double, 3>, 3>;

// Ends a body through the modeller's own api_del_entity instead of delete. unique_ptr does not
// call the deleter for a null pointer, so a read that gave no body needs no extra check.
struct GeomBodyDeleter {
    void operator()(BODY *body) const { api_del_entity(body); }
};
using GeomBody = std::unique_ptr<BODY, GeomBodyDeleter>;

// A pointer-valued property is returned as the address of the place that holds the pointer, so one
// more load is needed. Null storage gives null, which makes the callers' list walks end at once.
void *geomStoredPointer(const RtData &value) {
    void *p = nullptr;
    if (value.u.ptr) memcpy(&p, value.u.ptr, sizeof p);
    return p;
}

// The mesh's triangles as the kernel holds them: its polygons' vertex
// rings and each vertex's "world" position.
std::vector<GeomTriangle> geomMeshTriangles(RtPrim *mesh) {
    // Stays empty for a null mesh or a mesh without the polygon property, so a test can compare
    // the count with 0 without checking the primitive first.
    std::vector<GeomTriangle> out;
    RtData value{};
    if (!mesh || RiPrimitiveGetProperty(mesh, RI_PROP_POLYS, &value) != 0) return out;
    void *first = geomStoredPointer(value);
    // The walk ends on a null next pointer or on coming back to the first polygon, so it works for
    // an open list and for a ring.
    for (void *poly = first; poly;) {
        RtData refs{};
        RiPolygonGetProperty(mesh, poly, RI_POLY_VREFS, &refs);
        auto *last = static_cast<RtGeomReference *>(geomStoredPointer(refs));
        std::vector<std::array<double, 3>> ring;
        // Reading starts at the entry the property gives, so the corners may come out rotated, for
        // example v2, v0, v1. A rotation keeps the winding, which is what geomCross depends on.
        for (const RtGeomReference *r = last; r;) {
            RtData world{};
            // Zeroed first, so a vertex without a readable position counts as the origin and then
            // shows up in the area or position checks.
            std::array<double, 3> p{};
            if (RiVertexGetProperty(mesh, r->entity, RI_VERT_WORLD, &world) == 0 && world.u.ptr)
                memcpy(p.data(), world.u.ptr, sizeof p);
            ring.push_back(p);
            r = r->next;
            // The size limit ends the walk if the references never lead back to the start; the
            // count check below then reports the polygon.
            if (r == last || ring.size() > 64) break;
        }
        EXPECT_EQ(ring.size(), 3u);
        // A ring of another size has already been reported as a failure; it is left out so that
        // callers can rely on three corners per entry.
        if (ring.size() == 3) out.push_back({ring[0], ring[1], ring[2]});
        RtData next{};
        RiPolygonGetProperty(mesh, poly, RI_POLY_NEXT, &next);
        poly = geomStoredPointer(next);
        if (poly == first) break;
    }
    return out;
}

// Cross product of the two edges leaving corner 0. Its length is twice the area and its direction
// follows the winding: (0,0,0), (1,0,0), (1,1,0) gives (0,0,1), a triangle of area 0.5 facing +z.
std::array<double, 3> geomCross(const GeomTriangle &t) {
    const double u[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const double w[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    return {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
}

// Sums half the length of each cross product, so the winding has no influence. The unit cube's
// twelve triangles of 0.5 each give 6.
double geomArea(const std::vector<GeomTriangle> &triangles) {
    double area = 0;
    for (const GeomTriangle &t : triangles) {
        const auto n = geomCross(t);
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// admesh's report on the triangles written as an STL file ("" without
// admesh).
std::string geomAdmeshReport(const std::vector<GeomTriangle> &triangles, const std::string &stl) {
#ifdef QUARN_ADMESH
    {
        // The stream lives in its own block so that it is flushed and closed before admesh opens
        // the file.
        std::ofstream out(stl);
        // 17 significant digits bring a double back exactly, so a corner shared by two facets is
        // written the same way in both and admesh can match their edges.
        out.precision(17);
        out << "solid host\n";
        for (const GeomTriangle &t : triangles) {
            const auto n = geomCross(t);
            out << "facet normal " << n[0] << ' ' << n[1] << ' ' << n[2] << "\nouter loop\n";
            for (const auto &v : t) out << "vertex " << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
            out << "endloop\nendfacet\n";
        }
        out << "endsolid host\n";
    }
    // Standard error is merged into the output, so that admesh's complaints appear in the report
    // that failing checks print.
    const std::string command = std::string(QUARN_ADMESH) + " " + stl + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string report;
    // An empty report makes geomExpectClosed fail, because none of its expected lines is found, so
    // a command that cannot be started does not pass unnoticed.
    if (!pipe) return report;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) report += buffer;
    pclose(pipe);
    return report;
#else
    (void)triangles;
    (void)stl;
    return "";
#endif
}

// A number admesh reports after the label ("Volume", "Surface area"...).
double geomAdmeshValue(const std::string &report, const std::string &label) {
    // Finds the first occurrence of the label, then the first colon after it, and reads one number
    // from there; further columns on the line are ignored. A missing label or colon gives NAN,
    // which fails EXPECT_NEAR at any tolerance.
    const size_t at = report.find(label);
    if (at == std::string::npos) return NAN;
    const size_t colon = report.find(':', at);
    return colon == std::string::npos ? NAN : std::strtod(report.c_str() + colon + 1, nullptr);
}

// Closed and consistently oriented: admesh had nothing to repair.
void geomExpectClosed(const std::string &report, const std::string &what) {
    // The lines are matched literally, padding included, so these strings have to follow the
    // layout of admesh's report. The whole report is printed with a failure.
    for (const char *clean : {"Edges fixed           :     0", "Facets added          :     0",
                              "Facets reversed       :     0", "Backwards edges       :     0"})
        EXPECT_NE(report.find(clean), std::string::npos) << what << ": " << clean << "\n" << report;
}

// Kind 3 is also the repository number under which these tests look up materials by name.
RtEntity *geomMaterialEntity(RtPrim *prim) { return RiPrimitiveGetEntity(prim, 3); }

// The argument of the material's shader of a class; false when it has none.
bool geomShaderArg(RtPrim *prim, RtShaderClass cls, const char *arg, RtData *value) {
    // A missing material, a missing shader of the class and a missing argument all give false. The
    // caller's value is then not to be read, as it may still hold an earlier result.
    RtMaterial *material = RiPrimitiveGetMaterial(prim);
    RtShader *shader = material ? RiMaterialGetShader(material, cls) : nullptr;
    return shader && RiShaderGetArg(shader, arg, value) == 0;
}

// Counts from whichever entry it is given until it comes round again or meets null, so the choice
// of entry does not matter. A null list counts 0.
size_t geomListSize(RtGeomReference *list) {
    size_t n = 0;
    for (RtGeomReference *r = list; r;) {
        ++n;
        r = r->next;
        if (r == list) break;
    }
    return n;
}

// The lists are rings held by their last entry, so the first one is last->next. With a, b, c
// linked in a ring and c as the handle, the result is a, b, c, the order the tests compare. A null
// handle gives an empty vector.
std::vector<void *> geomListEntries(RtGeomReference *last) {
    std::vector<void *> out;
    for (RtGeomReference *r = last ? last->next : nullptr; r;) {
        out.push_back(r->entity);
        if (r == last) break;
        r = r->next;
    }
    return out;
}

// The property holds the ring's handle, one load away as for polygons. A primitive without the
// property and an instance without components both give an empty vector.
std::vector<void *> geomComponents(RtPrim *instance) {
    RtData value{};
    if (RiPrimitiveGetProperty(instance, RI_PROP_PREFS, &value) != 0) return {};
    return geomListEntries(static_cast<RtGeomReference *>(geomStoredPointer(value)));
}

const char *const geomModelData = "/usr/share/opencascade/data";

// A model file's body. The modeller's file readers make their tables once
// per process and keep them: those are not leaks of the code under test.
BODY *geomReadModel(const std::string &file) {
#ifdef GEOM_LEAK_CHECKS
    // Lasts until the function returns, so the leak check ignores what this thread allocates
    // during the read, the returned body included.
    __lsan::ScopedDisabler readerTables;
#endif
    // The caller takes over the body and has to hold it in a GeomBody; the result is checked for
    // null before use.
    return ModellerReadFile((std::string(geomModelData) + "/" + file).c_str());
}

} // namespace

// Gives each test a new session called "geom" and a modeller in its reset state. Tests reach the
// session by name through the Ra calls and by pointer to look at its lists and repositories.
class HostGeomTest : public HostTest {
protected:
    // The base fixture comes first, since the session is made on top of it. A failed assertion
    // here keeps the test body from running, so tests may use session unchecked.
    void SetUp() override {
        HostTest::SetUp();
        ModellerTestReset();
        WcString name;
        // An empty file argument asks for a new session;
        // MaterialsAndTextureSpaceComeBackWithTheSessionFile passes a path here to read one back.
        session = static_cast<RcExMVSession *>(RaCreateSession("geom", name, WcString("")));
        ASSERT_NE(session, nullptr);
    }
    // Undone in the reverse order of SetUp. The reset keeps an injected error or recorded manager
    // changes from reaching the next test.
    void TearDown() override {
        ModellerTestReset();
        HostTest::TearDown();
    }
    // A mesh of a fresh unit cube in the session.
    RtPrim *cube(unsigned long colour = 0xFF, double transparency = 0, const char *material = "",
                 bool toViews = true) {
        // The body is deleted when this function returns while the mesh lives on, so tests using
        // the mesh also show that it does not need the modeller's data any more.
        GeomBody body(ModellerMakeBlock(1, 1, 1));
        // Null on entry, so the call has to supply the mesh. Passing an existing primitive with a
        // null body instead only deals with the lists, as ViewsListAndSessionGeometry does.
        RtPrim *prim = nullptr;
        EXPECT_EQ(RaAddACISFacets(WcString("geom"), prim, body.get(), WcString(material), colour, transparency,
                                  false, toViews),
                  0u);
        return prim;
    }
    // Not owned by the fixture. A test that restarts the host must point it at the new session
    // before using it again.
    RcExMVSession *session = nullptr;
};

TEST_F(HostGeomTest, CubeBecomesOneClosedMeshOfTwelveTriangles) {
    RtPrim *mesh = cube();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->flags & RI_PRIM_TYPE_MASK, RI_PRIM_MESH);
    // The complete list holds the meshes made in the session and the views list those chosen for
    // showing; the default toViews puts the cube on both.
    EXPECT_EQ(geomListEntries(session->GetCompletePrimitiveList()), std::vector<void *>{mesh});
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), std::vector<void *>{mesh});
    const std::vector<GeomTriangle> triangles = geomMeshTriangles(mesh);
    ASSERT_EQ(triangles.size(), 12u);
    // Six faces of area 1, two triangles each.
    EXPECT_NEAR(geomArea(triangles), 6.0, 1e-9);
    // The modeller's previous mesh manager (none) is current again.
    ASSERT_EQ(ModellerTestMeshManagerChanges().size(), 2u);
    EXPECT_EQ(ModellerTestMeshManagerChanges()[1], nullptr);
    // The colour's low byte is red: the default 0xFF reads as 255,0,0. The number in brackets is
    // the transparency.
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), mesh), WcString("BC255,0,0(0)"));
    // Kind 13 is the texture space; the session file test finds "Def Texture Space" in the
    // repository of the same number.
    EXPECT_NE(RiPrimitiveGetEntity(mesh, 13), nullptr);
#ifdef QUARN_ADMESH
    const std::string report = geomAdmeshReport(triangles, path("cube.stl"));
    geomExpectClosed(report, "cube");
    // A tolerance of 0 asks for the exact count, and a label that is not found gives NAN and fails
    // too.
    EXPECT_NEAR(geomAdmeshValue(report, "Number of facets"), 12, 0) << report;
    EXPECT_NEAR(geomAdmeshValue(report, "Number of parts"), 1, 0) << report;
    EXPECT_NEAR(geomAdmeshValue(report, "Volume"), 1.0, 1e-6) << report;
#else
    // The checks above have run by now, and a failure among them still makes the test fail; the
    // skip only records that the admesh part was left out.
    GTEST_SKIP() << "admesh is not installed: the closedness check is skipped";
#endif
}

TEST_F(HostGeomTest, PolygonsOfMoreCornersAreFannedIntoTriangles) {
    // A quad and a pentagon in the plane z = 0, each corner with normal +z.
    std::vector<polygon_vertex> corners;
    // Two polygons stored end to end: corners 0 to 3 are the quad, corners 4 to 8 the pentagon.
    // The cases pick them by first corner and count.
    const double xy[][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}};
    for (const auto &p : xy) corners.push_back({{p[0], p[1], 0}, {0, 0, 1}});
    struct Case {
        int first, count;
        size_t triangles;
        double area;
    };
    // n corners give n - 2 triangles. The quad is 2 by 1, so area 2; the pentagon has area 2.5;
    // the quad's first three corners make one triangle of area 1; two corners give nothing.
    const Case cases[] = {{0, 4, 2, 2.0}, {4, 5, 3, 2.5}, {0, 3, 1, 1.0}, {0, 2, 0, 0.0}};
    for (const Case &c : cases) {
        // New lists for each case, because polygons are added to what the lists already hold and
        // the counts below are for one polygon.
        RhFacetLists lists;
        // The polygon is given a pointer into corners, which is taken only after the vector is
        // complete, as a later push_back could move its storage.
        RhAddFacetPolygon(lists, indexed_polygon(corners.data() + c.first, c.count));
        ASSERT_EQ(lists.Corners(), 3 * c.triangles) << c.count;
        ASSERT_EQ(lists.normals.size(), lists.positions.size());
        std::vector<GeomTriangle> triangles(c.triangles);
        // Positions are a flat run of three numbers per corner, three corners per triangle. Corner
        // 4, for example, is corner 1 of triangle 1 and is read from positions 12 to 14.
        for (size_t i = 0; i < lists.Corners(); ++i)
            for (int k = 0; k < 3; ++k) triangles[i / 3][i % 3][k] = lists.positions[3 * i + k];
        EXPECT_NEAR(geomArea(triangles), c.area, 1e-12) << c.count;
        // Every triangle keeps the polygon's winding (+z).
        for (const GeomTriangle &t : triangles) EXPECT_GT(geomCross(t)[2], 0) << c.count;
    }
}

TEST_F(HostGeomTest, ModellerErrorKeepsEarlierFacesAndPutsTheManagerBack) {
    // Counted modeller calls: manager get and set, facet, faces, then one
    // mesh query per face; the put-back comes last.
    struct Case {
        int errorAt;
        size_t triangles;
    };
    // On a cube the mesh queries are calls 5 to 10 and the put-back is call 11, so an error at
    // call n leaves n - 5 finished faces of two triangles. An error at 8 stops the fourth face and
    // leaves 6 triangles; one at 11 comes after all 12.
    const Case cases[] = {{5, 0}, {6, 2}, {8, 6}, {10, 10}, {11, 12}};
    for (const Case &c : cases) {
        // Also clears the recorded manager changes, so that the two expected below belong to this
        // case alone.
        ModellerTestReset();
        GeomBody body(ModellerMakeBlock(1, 1, 1));
        // Set after the block is made, directly before the call under test, so that the error
        // falls within that call.
        ModellerTestInjectError(c.errorAt, 77);
        RtPrim *prim = nullptr;
        const unsigned result =
            RaAddACISFacets(WcString("geom"), prim, body.get(), WcString(""), 0xFF, 0, true, false);
        // Triangles gathered before the error still count as success. With none the result is 2
        // even though clearing was asked for, because these meshes never joined the views list and
        // it has nothing to clear.
        EXPECT_EQ(result, c.triangles ? 0u : 2u) << c.errorAt;
        EXPECT_EQ(geomMeshTriangles(prim).size(), c.triangles) << c.errorAt;
        const std::vector<MESH_MANAGER *> changes = ModellerTestMeshManagerChanges();
        ASSERT_EQ(changes.size(), 2u) << c.errorAt;
        // The first change installs the call's own manager, the second puts back the null one.
        // Both are expected in each case, even when the put-back is itself the call that reports
        // the error.
        EXPECT_NE(changes[0], nullptr);
        EXPECT_EQ(changes[1], nullptr) << c.errorAt;
    }
}

TEST_F(HostGeomTest, BaseColourMaterialsAreNamedAndSharedByName) {
    // The name takes the transparency without its fraction, so 12.9 and 12.1 both end in (12) and
    // the second cube links to the first one's material. The colour bytes, low to high, are 0x40,
    // 0x80, 0xFF: red 64, green 128, blue 255.
    RtPrim *a = cube(0x00FF8040, 12.9);
    RtPrim *b = cube(0x00FF8040, 12.1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), a), WcString("BC64,128,255(12)"));
    EXPECT_EQ(geomMaterialEntity(a), geomMaterialEntity(b));
    RtData value{};
    ASSERT_TRUE(geomShaderArg(a, RI_SHADER_CLASS_TRANSPARENCY, "coverage", &value));
    // 1 - 12.9 / 100: the coverage uses the full transparency, fraction included. It comes from
    // the first cube; the second one's 12.1 would give 0.879 but does not alter the shared
    // material.
    EXPECT_NEAR(value.u.d, 0.871, 1e-12);
    ASSERT_TRUE(geomShaderArg(a, RI_SHADER_CLASS_COLOUR, "colour", &value));
    EXPECT_NEAR(value.u.dv[0], 64 / 255.0, 1e-12);
    EXPECT_NEAR(value.u.dv[1], 128 / 255.0, 1e-12);
    EXPECT_NEAR(value.u.dv[2], 1.0, 1e-12);

    // Coverage per transparency; none at 0 and below, and never outside
    // [0, 1].
    struct Case {
        double transparency;
        const char *name;
        double coverage; // < 0: no coverage shader
    };
    // The name keeps the transparency as given, only without its fraction, while the coverage is
    // held within its range. So 150 is named (150) with coverage 0, and 50.7 is named (50) with
    // coverage 1 - 0.507 = 0.493.
    const Case cases[] = {{0, "BC1,2,3(0)", -1},        {-5, "BC1,2,3(-5)", -1}, {100, "BC1,2,3(100)", 0},
                          {150, "BC1,2,3(150)", 0},     {50.7, "BC1,2,3(50)", 0.493}};
    for (const Case &c : cases) {
        RtPrim *p = cube(0x030201, c.transparency);
        EXPECT_EQ(RaGetMaterialName(WcString("geom"), p), WcString(c.name));
        const bool has = geomShaderArg(p, RI_SHADER_CLASS_TRANSPARENCY, "coverage", &value);
        // The presence of the shader is checked as well as its value, since 0 and negative
        // transparencies must leave it out and not set a coverage of 1.
        EXPECT_EQ(has, c.coverage >= 0) << c.transparency;
        if (has && c.coverage >= 0) EXPECT_NEAR(value.u.d, c.coverage, 1e-12) << c.transparency;
    }
    // The top byte, 0xAB here, plays no part in the name.
    EXPECT_EQ(RhBaseColourName(0xAB808080, 50.7), "BC128,128,128(50)");
}

TEST_F(HostGeomTest, HostMaterialNameLinksOnlyThatMaterial) {
    RtPrim *red = cube(0xFF, 0);
    ASSERT_NE(red, nullptr);
    // An existing material by its name: linked, no new material made.
    RtEntity *existing = geomMaterialEntity(red);
    // The colour passed is green, so a red material on the result shows that the name wins over
    // the colour.
    RtPrim *named = cube(0xFF00, 0, "BC255,0,0(0)");
    EXPECT_EQ(geomMaterialEntity(named), existing);
    EXPECT_EQ(RhFindEntityNamed(session->GetRepository(3), "BC0,255,0(0)", 0), nullptr);
    // A name with pattern characters is taken literally: no material of
    // that name, so the base-colour material.
    for (const char *name : {"BC*", "BC255,0,0(?)", "*", "Unknown"}) {
        // An unmatched name is no error: the mesh is still made and gets the green material from
        // its colour. All four names end on the same one.
        RtPrim *p = cube(0xFF00, 0, name);
        EXPECT_EQ(RaGetMaterialName(WcString("geom"), p), WcString("BC0,255,0(0)")) << name;
    }
}

TEST_F(HostGeomTest, ViewsListAndSessionGeometry) {
    // Made without joining the views, so that list starts empty while the primitive is on the
    // complete list.
    RtPrim *a = cube(0xFF, 0, "", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(session->GetViewsPrimitiveList(), nullptr);
    // A given primitive of the complete list joins the views list (2); a
    // foreign one does not.
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), a, nullptr, WcString(""), 0, 0, false, true), 2u);
    RtPrim *foreign = RiPrimitiveCreateInstance(nullptr);
    // The call takes the primitive by reference, so a copy is passed and foreign keeps the address
    // for the destroy below.
    RtPrim *given = foreign;
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), given, nullptr, WcString(""), 0, 0, false, true), 2u);
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), std::vector<void *>{a});
    // No session list took it, so the test has to destroy it itself.
    RiPrimitiveDestroy(foreign);
    // Clear and add: only that primitive, and 0.
    RtPrim *b = cube();
    EXPECT_EQ(geomListSize(session->GetViewsPrimitiveList()), 2u);
    // Clearing comes before adding, otherwise b would be removed as well. The result is 0 because
    // something was cleared; adding a given primitive alone returns 2.
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), b, nullptr, WcString(""), 0, 0, true, true), 0u);
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), std::vector<void *>{b});
    // Clearing an empty list is no success; nothing given, no entity: 2.
    RtPrim *none = nullptr;
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), none, nullptr, WcString(""), 0, 0, true, false), 0u);
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), none, nullptr, WcString(""), 0, 0, true, false), 2u);
    EXPECT_EQ(RaAddACISFacets(WcString("nosuch"), none, nullptr, WcString(""), 0, 0, true, false), 2u);

    // The session's geometry follows the views list on update only.
    auto shown = [this]() {
        // Starts null, so a session without the variable counts 0. The variable holds a ring
        // handle, hence the cast to a reference.
        RtEntity *list = nullptr;
        session->GetVarEntity(0xC0000Au, &list);
        return geomListSize(reinterpret_cast<RtGeomReference *>(list));
    };
    // Both can rejoin although the views list was cleared in between: clearing does not take
    // primitives off the complete list.
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), a, nullptr, WcString(""), 0, 0, false, true), 2u);
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), b, nullptr, WcString(""), 0, 0, false, true), 2u);
    EXPECT_EQ(shown(), 0u);
    EXPECT_EQ(RaUpdateSessionGeometry(WcString("geom")), 0u);
    EXPECT_EQ(shown(), 2u);
    EXPECT_EQ(geomListSize(session->GetViewsPrimitiveList()), 2u);
    // Clearing the views list does not touch what is shown either; the update after it brings the
    // count down to 0.
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), none, nullptr, WcString(""), 0, 0, true, false), 0u);
    EXPECT_EQ(RaUpdateSessionGeometry(WcString("geom")), 0u);
    EXPECT_EQ(shown(), 0u);
    EXPECT_EQ(RaUpdateSessionGeometry(WcString("nosuch")), 2u);
}

TEST_F(HostGeomTest, FacesWithoutMeshesGiveNoMesh) {
    GeomBody body(ModellerMakeBlock(1, 1, 1));
    // With no mesh on any face there are no triangles, so the call must leave prim null and both
    // lists empty even though joining the views was asked for.
    for (const auto &face : body->faces()) face->set_meshless(true);
    RtPrim *prim = nullptr;
    EXPECT_EQ(RaAddACISFacets(WcString("geom"), prim, body.get(), WcString(""), 0, 0, false, true), 2u);
    EXPECT_EQ(prim, nullptr);
    EXPECT_EQ(session->GetCompletePrimitiveList(), nullptr);
    EXPECT_EQ(session->GetViewsPrimitiveList(), nullptr);
    // A double-sided face makes the mesh two-sided.
    body->faces()[2]->set_meshless(false);
    body->faces()[2]->set_sides(DOUBLE_SIDED);
    ASSERT_EQ(RaAddACISFacets(WcString("geom"), prim, body.get(), WcString(""), 0, 0, false, true), 0u);
    EXPECT_EQ(geomMeshTriangles(prim).size(), 2u);
    EXPECT_EQ(RiPrimitiveGetSidedness(prim), 1);
}

TEST_F(HostGeomTest, RealModelsGiveTheModellersFacets) {
    if (access(geomModelData, F_OK) != 0) GTEST_SKIP() << geomModelData << " is missing: real models skipped";
    struct Case {
        const char *file;
        bool closed;
    };
    const Case cases[] = {{"step/linkrods.step", true}, {"step/screw.step", true}, {"occ/bottle.brep", true}};
    for (const Case &c : cases) {
        // A new owner for each round, so every model is deleted before the next is read.
        GeomBody body(geomReadModel(c.file));
        ASSERT_NE(body, nullptr) << c.file;
        RtPrim *prim = nullptr;
        // Clears before adding, so the views list holds only the current model.
        ASSERT_EQ(RaAddACISFacets(WcString("geom"), prim, body.get(), WcString(""), 0x808080, 0, true, true), 0u);
        // The modeller's own facets, left on the faces by the call.
        size_t expected = 0;
        // The expected count is worked out from the modeller's polygons with the same n - 2 rule
        // as the fan. Faces without a mesh and polygons of fewer than three corners add nothing.
        for (const auto &face : body->faces()) {
            const INDEXED_MESH *mesh = face->indexed_mesh();
            for (int p = 0; mesh && p < mesh->get_num_polygon(); ++p)
                expected += (size_t)std::max(0, mesh->get_polygon(p)->num_vertex() - 2);
        }
        const std::vector<GeomTriangle> triangles = geomMeshTriangles(prim);
        EXPECT_NEAR((double)triangles.size(), (double)expected, 0.01 * expected) << c.file;
        // Flat triangles only approximate curved faces, so the area is compared with the exact one
        // to within one percent and not for equality.
        const double exact = ModellerSurfaceArea(body.get());
        EXPECT_NEAR(geomArea(triangles), exact, 0.01 * exact) << c.file;
#ifdef QUARN_ADMESH
        if (c.closed) geomExpectClosed(geomAdmeshReport(triangles, path("model.stl")), c.file);
#endif
    }
}

TEST_F(HostGeomTest, MaterialsAndTextureSpaceComeBackWithTheSessionFile) {
    cube(0x00FF8040, 12.9);
    const std::string model = path("part.dm");
    RaSaveSession(WcString("geom"), WcString(model.c_str()));
    // Stopping and restarting the host means that whatever the new session holds came from the
    // file. The fixture's session pointer must not be used from here until it is set again below.
    ASSERT_EQ(RaTerminateDLL(), 0u);
    ASSERT_EQ(RaInitialiseDLL(), 0u);
    WcString name;
    auto *back = static_cast<RcExMVSession *>(RaCreateSession("other", name, WcString(model.c_str())));
    ASSERT_NE(back, nullptr);
    // A session read from a file goes by the file's name, not by the "other" that was asked for,
    // and the facet call below has to address it so.
    EXPECT_EQ(name, WcString("part.dm"));
    EXPECT_NE(RhFindEntityNamed(back->GetRepository(3), "BC64,128,255(12)", 0), nullptr);
    EXPECT_NE(RhFindEntityNamed(back->GetRepository(13), "Def Texture Space", 0), nullptr);
    // A new mesh of the same colour shares the material read back.
    session = back;
    RtPrim *prim = nullptr;
    GeomBody body(ModellerMakeBlock(1, 1, 1));
    // 12.2 loses its fraction in the name just as the saved 12.9 did, so both give
    // BC64,128,255(12). The pointer comparison that follows shows the material was reused, not
    // made again under the same name.
    ASSERT_EQ(RaAddACISFacets(WcString("part.dm"), prim, body.get(), WcString(""), 0x00FF8040, 12.2, false, true),
              0u);
    EXPECT_EQ(geomMaterialEntity(prim), RhFindEntityNamed(back->GetRepository(3), "BC64,128,255(12)", 0));
}

TEST_F(HostGeomTest, InstancesAndTheirComponents) {
    // None of the three joins the views, so whatever appears there later was put there by the
    // instance calls.
    RtPrim *a = cube(0xFF, 0, "", false);
    RtPrim *b = cube(0xFF, 0, "", false);
    RtPrim *c = cube(0xFF, 0, "", false);
    RtPrim *inst = nullptr;
    // No components, or an unknown session, gives 2 and changes nothing: the views list and inst
    // are checked to be empty afterwards.
    EXPECT_EQ(RaAddInstance(WcString("geom"), inst, {}), 2u);
    EXPECT_EQ(RaAddInstance(WcString("nosuch"), inst, {a}), 2u);
    EXPECT_EQ(session->GetViewsPrimitiveList(), nullptr);
    EXPECT_EQ(inst, nullptr);
    ASSERT_EQ(RaAddInstance(WcString("geom"), inst, {a, b}), 0u);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->flags & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
    EXPECT_EQ(geomComponents(inst), (std::vector<void *>{a, b}));
    // Shown through the views list, owned through the instance list, never
    // on the complete list.
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), std::vector<void *>{inst});
    EXPECT_EQ(geomListEntries(session->GetInstancePrimitiveList()), std::vector<void *>{inst});
    EXPECT_EQ(geomListSize(session->GetCompletePrimitiveList()), 3u);
    // A given primitive joins the views list; the result stays 2.
    RtPrim *given = a;
    EXPECT_EQ(RaAddInstance(WcString("geom"), given, {}), 2u);
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), (std::vector<void *>{inst, a}));

    // Adding a component returns 2 even when it works, so only the component list tells success
    // from refusal. The empty session name is accepted.
    EXPECT_EQ(RaAddInstanceComponent(WcString(""), inst, c), 2u);
    EXPECT_EQ(geomComponents(inst), (std::vector<void *>{a, b, c}));
    // Deleting returns 0 whether or not the primitive is a component; here the instance itself is
    // not, and the list stays as it was.
    EXPECT_EQ(RaDeleteInstanceComponent(WcString(""), inst, inst), 0u);
    EXPECT_EQ(geomComponents(inst), (std::vector<void *>{a, b, c}));
    // Applied one after another to {a, b, c}: a middle entry, the last one, which is also the
    // ring's handle, the only one left, and one that is already gone.
    const std::vector<std::pair<RtPrim *, std::vector<void *>>> deletions = {
        {b, {a, c}}, {c, {a}}, {a, {}}, {a, {}}};
    for (const auto &[gone, left] : deletions) {
        EXPECT_EQ(RaDeleteInstanceComponent(WcString(""), inst, gone), 0u);
        EXPECT_EQ(geomComponents(inst), left);
    }
    // The list has to be usable again after it was emptied.
    EXPECT_EQ(RaAddInstanceComponent(WcString(""), inst, b), 2u);
    EXPECT_EQ(geomComponents(inst), std::vector<void *>{b});
    EXPECT_EQ(RaDeleteInstanceComponent(WcString(""), nullptr, b), 2u);
    EXPECT_EQ(RaAddInstanceComponent(WcString(""), nullptr, b), 2u);
    // An instance over an instance.
    RtPrim *outer = nullptr;
    ASSERT_EQ(RaAddInstance(WcString("geom"), outer, {inst, c}), 0u);
    EXPECT_EQ(geomComponents(outer), (std::vector<void *>{inst, c}));
    // The instance itself was given no material, so the name is empty.
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), outer), WcString(""));
}

TEST_F(HostGeomTest, HandlesOfADestroyedSessionActAsNull) {
    WcString name;
    ASSERT_NE(RaCreateSession("gone", name, WcString("")), nullptr);
    GeomBody body(ModellerMakeBlock(1, 1, 1));
    RtPrim *mesh = nullptr;
    ASSERT_EQ(RaAddACISFacets(WcString("gone"), mesh, body.get(), WcString(""), 0xFF, 0, false, true), 0u);
    RtPrim *inst = nullptr;
    ASSERT_EQ(RaAddInstance(WcString("gone"), inst, {mesh}), 0u);
    RtPrim *here = cube();
    // Components of another session are refused.
    EXPECT_EQ(RaAddInstanceComponent(WcString(""), inst, here), 2u);
    EXPECT_EQ(geomComponents(inst), std::vector<void *>{mesh});
    RtPrim *mixed = nullptr;
    // One foreign component is enough to refuse the whole instance, even though the other belongs
    // to the session.
    EXPECT_EQ(RaAddInstance(WcString("geom"), mixed, {here, mesh}), 2u);
    EXPECT_EQ(mixed, nullptr);
    ASSERT_EQ(RaDestroySession("gone"), 0u);
    // Both handles are stale from here on. Each call must answer as it does for null: result 2, or
    // an empty name.
    for (RtPrim *dead : {mesh, inst}) {
        EXPECT_EQ(RaSetTransform(WcString("geom"), dead, 1, 2, 3, 4, 5, 6), 2u);
        EXPECT_EQ(RaAddInstanceComponent(WcString("geom"), dead, here), 2u);
        EXPECT_EQ(RaDeleteInstanceComponent(WcString("geom"), dead, here), 2u);
        EXPECT_EQ(RaSetColour(WcString("geom"), dead, 0xFF00), 2u);
        EXPECT_EQ(RaSetTransparency(WcString("geom"), dead, 20), 2u);
        EXPECT_EQ(RaSetBaseColourShader(WcString("geom"), dead, 0xFF00, 0), 2u);
        EXPECT_EQ(RaGetMaterialName(WcString("geom"), dead), WcString(""));
        RtPrim *given = dead;
        EXPECT_EQ(RaAddInstance(WcString("geom"), given, {}), 2u);
        EXPECT_EQ(RaAddInstance(WcString("geom"), mixed, {dead}), 2u);
    }
    // None of the calls that add to the views list may have let a stale handle in.
    EXPECT_EQ(geomListEntries(session->GetViewsPrimitiveList()), std::vector<void *>{here});
    // The transform goes by the primitive alone and accepts an unknown session name, unlike the
    // colour and transparency calls, which return 2 for one.
    EXPECT_EQ(RaSetTransform(WcString("nosuch"), here, 0, 0, 0, 1, 2, 3), 0u);
    EXPECT_EQ(RaSetTransform(WcString("geom"), nullptr, 0, 0, 0, 1, 2, 3), 2u);
}

TEST_F(HostGeomTest, TransformIsRotationsAboutXYZThenTranslation) {
    RtPrim *prim = cube();
    ASSERT_NE(prim, nullptr);
    // Each row holds three angles in degrees about x, y and z, then the translation.
    const double table[][6] = {{0, 0, 0, 1, 2, 3},      {90, 0, 90, 0, 0, 0},   {30, 45, 60, -1, 0.5, 2},
                               {-120, 10, 200, 7, 8, 9}, {0, 90, 0, 0, 0, 0},    {12.5, -33, 71, 0, -4, 1e3}};
    // The reference: M = Rx Ry Rz T in the row-vector convention (p' = p M).
    const std::string script = path("xform.py");
    {
        // Script and rows are written inside a block so that both files are closed before python
        // reads them.
        std::ofstream py(script);
        // rot takes the two axes that follow i in cyclic order and turns j towards k for a
        // positive angle, in the row-vector form. Each input row becomes one line of sixteen
        // numbers, row by row; repr keeps full precision.
        py << "import sys, numpy as np\n"
              "def rot(i, a):\n"
              "    c, s = np.cos(np.radians(a)), np.sin(np.radians(a))\n"
              "    j, k = [(1, 2), (2, 0), (0, 1)][i]\n"
              "    m = np.eye(4); m[j, j] = c; m[j, k] = s; m[k, j] = -s; m[k, k] = c\n"
              "    return m\n"
              "for line in open(sys.argv[1]):\n"
              "    ax, ay, az, tx, ty, tz = map(float, line.split())\n"
              "    t = np.eye(4); t[3, :3] = [tx, ty, tz]\n"
              "    m = rot(0, ax) @ rot(1, ay) @ rot(2, az) @ t\n"
              "    print(' '.join(repr(float(v)) for v in m.flatten()))\n";
        std::ofstream rows(path("xform.txt"));
        rows.precision(17);
        for (const auto &r : table) rows << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << ' ' << r[4] << ' ' << r[5] << '\n';
    }
    // The system's python, where its numpy package is.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    FILE *pipe = popen((python + " " + script + " " + path("xform.txt")).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    // A script that fails, for want of numpy for instance, ends the test here, before its output
    // is read as numbers.
    ASSERT_EQ(pclose(pipe), 0) << text;
    std::istringstream expected(text);
    for (const auto &r : table) {
        double want[16];
        // The numbers are read in table order, sixteen per row; output that is too short stops the
        // test and does not leave old values in want.
        for (double &v : want) ASSERT_TRUE(expected >> v);
        for (int call = 0; call < 2; ++call) { // a second call does not accumulate
            ASSERT_EQ(RaSetTransform(WcString("geom"), prim, r[0], r[1], r[2], r[3], r[4], r[5]), 0u);
            RtMatrix m;
            ASSERT_EQ(RiTransformGetMatrix(RiPrimitiveGetTransform(prim), m), 0u);
            // Both sides run row by row: entry i is row i / 4, column i % 4. The translation is
            // therefore in entries 12 to 14, the bottom row.
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(m[i / 4][i % 4], want[i], 1e-9) << r[0] << ' ' << r[1] << ' ' << r[2] << " [" << i << "]";
        }
    }
    // Angles (90, 0, 90): x first, so the y axis goes to z and stays there.
    ASSERT_EQ(RaSetTransform(WcString("geom"), prim, 90, 0, 90, 0, 0, 0), 0u);
    // The point tells the two orders apart: x first takes (0,1,0) to (0,0,1), which the z turn
    // leaves alone, whereas z first would end at (-1,0,0).
    RtDoublePoint p = {0, 1, 0}, q;
    RiTransformDoublePoint(q, p, RiPrimitiveGetTransform(prim));
    EXPECT_NEAR(q[0], 0, 1e-12);
    EXPECT_NEAR(q[1], 0, 1e-12);
    EXPECT_NEAR(q[2], 1, 1e-12);
}

TEST_F(HostGeomTest, ColoursTransparenciesAndBaseColourShaders) {
    // A material the host named.
    RtEntity *steel = RiEntityCreateMaterial("Steel", nullptr);
    ASSERT_NE(steel, nullptr);
    // Puts the material into the session, which is what lets the cube below find it by the name
    // "Steel".
    ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), steel, nullptr, 0x30000u), 0u);
    RtPrim *named = cube(0xFF, 0, "Steel");
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), named), WcString("Steel"));
    // A material with a name of the host's own is not replaced by a base-colour one: the call
    // returns 2 and the link stays.
    EXPECT_EQ(RaSetBaseColourShader(WcString("geom"), named, 0xFF00, 0), 2u);
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), named), WcString("Steel"));

    RtPrim *a = cube(0xFF, 0);
    RtPrim *b = cube(0xFF, 0);
    // 0.5 without its fraction is 0, so the name would again be BC255,0,0(0) and there is nothing
    // to change.
    EXPECT_EQ(RaSetBaseColourShader(WcString("geom"), a, 0xFF, 0.5), 2u); // same name
    EXPECT_EQ(RaSetBaseColourShader(WcString("nosuch"), a, 0xFF00, 0), 2u);
    EXPECT_EQ(RaSetBaseColourShader(WcString("geom"), nullptr, 0xFF00, 0), 2u);
    // Only a moves to a new material; the old one is not edited, so b, which shared it, stays red.
    // Coverage becomes 1 - 30 / 100 = 0.7.
    EXPECT_EQ(RaSetBaseColourShader(WcString("geom"), a, 0xFF00, 30), 0u);
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), a), WcString("BC0,255,0(30)"));
    RtData value{};
    ASSERT_TRUE(geomShaderArg(a, RI_SHADER_CLASS_TRANSPARENCY, "coverage", &value));
    EXPECT_NEAR(value.u.d, 0.7, 1e-12);
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), b), WcString("BC255,0,0(0)"));

    // A shared material changes for both primitives and keeps its name.
    ASSERT_EQ(RaSetColour(WcString("geom"), b, 0x00400080), 0u);
    // Made after the change and asking for plain red, c is still linked by name to the edited
    // material, so it shows the new colour under the old name.
    RtPrim *c = cube(0xFF, 0);
    ASSERT_TRUE(geomShaderArg(c, RI_SHADER_CLASS_COLOUR, "colour", &value));
    EXPECT_NEAR(value.u.dv[0], 128 / 255.0, 1e-12);
    EXPECT_NEAR(value.u.dv[1], 0, 1e-12);
    EXPECT_NEAR(value.u.dv[2], 64 / 255.0, 1e-12);
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), c), WcString("BC255,0,0(0)"));
    EXPECT_EQ(RaSetColour(WcString("nosuch"), b, 0), 2u);
    EXPECT_EQ(RaSetColour(WcString("geom"), nullptr, 0), 2u);

    struct Case {
        double transparency;
        double colour; // < 0: the "none" shader (no colour)
    };
    // The shader's three colour channels are all 1 - transparency / 100, held at 0 from 100 up: 25
    // gives 0.75. Zero and below bring back the shader without a colour, and the order of the
    // cases switches it off and on again.
    const Case cases[] = {{25, 0.75}, {0, -1}, {-3, -1}, {100, 0}, {150, 0}};
    for (const Case &k : cases) {
        ASSERT_EQ(RaSetTransparency(WcString("geom"), b, k.transparency), 0u);
        // Set through b but read through c, which shows that the change reaches each primitive
        // sharing the material.
        const bool has = geomShaderArg(c, RI_SHADER_CLASS_TRANSPARENCY, "colour", &value);
        EXPECT_EQ(has, k.colour >= 0) << k.transparency;
        if (has && k.colour >= 0)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(value.u.dv[i], k.colour, 1e-12) << k.transparency;
    }
    EXPECT_EQ(RaSetTransparency(WcString("nosuch"), b, 10), 2u);
    EXPECT_EQ(RaGetMaterialName(WcString("nosuch"), b), WcString(""));
    EXPECT_EQ(RaGetMaterialName(WcString("geom"), nullptr), WcString(""));
}

TEST_F(HostGeomTest, ShownInstanceIsItsMemberMovedByItsTransform) {
    // Joins the views by default, so it is shown next to the instance that refers to it.
    RtPrim *mesh = cube(0xFF0000);
    ASSERT_NE(mesh, nullptr);
    RtPrim *inst = nullptr;
    ASSERT_EQ(RaAddInstance(WcString("geom"), inst, {mesh}), 0u);
    ASSERT_EQ(RaSetTransform(WcString("geom"), inst, 0, 0, 0, 5.8, 0, 0), 0u);
    ASSERT_EQ(RaUpdateSessionGeometry(WcString("geom")), 0u);
    RtEntity *shown = nullptr;
    ASSERT_EQ(session->GetVarEntity(0xC0000Au, &shown), 0u);
    const std::vector<void *> entries = geomListEntries(reinterpret_cast<RtGeomReference *>(shown));
    ASSERT_EQ(entries.size(), 2u);
    // The shown list follows the views list: the mesh came first, so the instance is entry 1.
    auto *copy = static_cast<RtPrim *>(entries[1]);
    ASSERT_EQ(copy->flags & RI_PRIM_TYPE_MASK, RI_PRIM_INSTANCE);
    // The session's instance as a render takes it: flattened into one
    // instance per member, each expanded down to its mesh.
    RtGeomReference *leaves = RiPrimitiveExpand(copy, nullptr, 0x4C062);
    const std::vector<void *> leafList = geomListEntries(leaves);
    // Only the reference list is released. The leaf is still needed, and the test destroys it
    // itself at the end.
    RiPrimitiveReferenceDestroy(leaves, 0);
    ASSERT_EQ(leafList.size(), 1u);
    auto *leaf = static_cast<RtPrim *>(leafList[0]);
    RtGeomReference *base = RiPrimitiveExpandBase(leaf, nullptr, 0x76);
    const std::vector<void *> meshes = geomListEntries(base);
    ASSERT_EQ(meshes.size(), 1u);
    auto *product = static_cast<RtPrim *>(meshes[0]);
    // The member moved 5.8 along x, shaded with the member's material.
    const std::vector<GeomTriangle> member = geomMeshTriangles(mesh), moved = geomMeshTriangles(product);
    ASSERT_EQ(member.size(), 12u);
    // Equal sizes are required before the loop below indexes both vectors with the same numbers.
    ASSERT_EQ(moved.size(), member.size());
    // Triangles and corners are compared by position, so the expansion must keep their order as
    // well as their places.
    for (size_t t = 0; t < member.size(); ++t)
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(moved[t][v][a], member[t][v][a] + (a == 0 ? 5.8 : 0.0), 1e-9)
                    << "triangle " << t << " corner " << v << " axis " << a;
    // Compared as pointers: the expanded mesh has to use the member's own material and not an
    // equal copy.
    EXPECT_EQ(RiPrimitiveGetMaterial(product), RiPrimitiveGetMaterial(mesh));
    // Released after the last use of product: first the list, then the leaf's retained expansion,
    // then the leaf.
    RiPrimitiveReferenceDestroy(base, 0);
    RiPrimitiveContractRetained(leaf);
    RiPrimitiveDestroy(leaf);
}
