// The modeller over Open CASCADE: the host's faceting sequence on a unit
// cube and on real models, the face, loop and coedge walks, boxes, parameter
// curves, and the test controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "modeller.h"
#include "modeller_test.h"

// Open CASCADE's data-exchange readers make their protocol and editor tables
// once per process with its own allocator and never free them.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer's runtime looks this function up by its unmangled name, hence the C linkage. A
  // leak is dropped when a "leak:" pattern matches a module or function in its allocation stack,
  // so leaks allocated through these two libraries go unreported.
  return "leak:libTKernel.so\nleak:libTKXSBase.so\n";
}

namespace {

// Holds copies of the vertices, not pointers into a mesh, so the triangles stay usable after the
// mesh manager that made them is gone.
struct Triangle {
  std::array<polygon_vertex, 3> corners;
};

// Lets a BodyPtr give its body back through the modeller on any exit from a test, a failed ASSERT
// included. unique_ptr doesn't call it for a null pointer, so a failed read or block needs no
// check here.
struct BodyDeleter {
  void operator()(BODY* body) const { api_del_entity(body); }
};
using BodyPtr = std::unique_ptr<BODY, BodyDeleter>;

// The host's sequence: a local indexed mesh manager made current, the entity
// faceted, its faces walked and each face's polygons read, the previous
// manager put back.
std::vector<Triangle> FacetTriangles(ENTITY* entity) {
  // The checks in this function are EXPECT, not ASSERT: ASSERT returns without a value and so
  // needs a void function. A failure is noted and the run still goes on to put the previous
  // manager back.
  MESH_MANAGER* previous = nullptr;
  EXPECT_TRUE(api_get_mesh_manager(previous).ok());
  // Lives on this stack frame, so it must stop being the current manager before the function
  // returns; otherwise the modeller would keep a pointer to a dead object.
  INDEXED_MESH_MANAGER local;
  EXPECT_TRUE(api_set_mesh_manager(&local).ok());
  EXPECT_TRUE(api_facet_entity(entity).ok());
  ENTITY_LIST faces;
  EXPECT_TRUE(api_get_faces(entity, faces).ok());
  std::vector<Triangle> triangles;
  faces.init();
  for (ENTITY* face = faces.next(); face != nullptr; face = faces.next()) {
    MESH* mesh = nullptr;
    // The mesh comes back through the reference argument. A face without one leaves it null, the
    // cast of null is null, and the face adds no triangles, which the meshless test counts on.
    af_query(face, INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
    auto* indexed = dynamic_cast<INDEXED_MESH*>(mesh);
    if (indexed == nullptr) {
      continue;
    }
    for (int p = 0; p < indexed->get_num_polygon(); ++p) {
      const indexed_polygon* polygon = indexed->get_polygon(p);
      // The copy below reads exactly three corners, so a polygon with more would lose some of its
      // area.
      EXPECT_EQ(polygon->num_vertex(), 3);
      Triangle triangle{};
      for (int v = 0; v < 3; ++v) {
        triangle.corners[static_cast<std::size_t>(v)] = *polygon->get_vertex(v);
      }
      triangles.push_back(triangle);
    }
  }
  // Has to come after the last polygon is read and before local is destroyed. It also makes the
  // second of the two manager changes the cube test looks for.
  EXPECT_TRUE(api_set_mesh_manager(previous).ok());
  return triangles;
}

// Cross product of the edges a-b and a-c: its direction follows the winding and its length is
// twice the triangle's area. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1), an area of 0.5.
std::array<double, 3> Cross(const polygon_vertex& a, const polygon_vertex& b,
                            const polygon_vertex& c) {
  const double u[3] = {b.position[0] - a.position[0], b.position[1] - a.position[1],
                       b.position[2] - a.position[2]};
  const double w[3] = {c.position[0] - a.position[0], c.position[1] - a.position[1],
                       c.position[2] - a.position[2]};
  return {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
}

// Adds up half the cross product lengths; winding has no effect, so turned faces count the same as
// others.
double Area(const std::vector<Triangle>& triangles) {
  double area = 0.0;
  for (const Triangle& t : triangles) {
    const auto n = Cross(t.corners[0], t.corners[1], t.corners[2]);
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return area;
}

// Enclosed volume by the divergence theorem; positive for outward winding.
double Volume(const std::vector<Triangle>& triangles) {
  // Sums the signed tetrahedra from the origin to each triangle. On the unit cube the three faces
  // through the origin give 0; the other three have two triangles each with a·n = 1, so 6 × 1/6 =
  // 1. The sum means a volume only for a closed surface.
  double volume = 0.0;
  for (const Triangle& t : triangles) {
    const auto n = Cross(t.corners[0], t.corners[1], t.corners[2]);
    const double* a = t.corners[0].position;
    volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6.0;
  }
  return volume;
}

// Collects the coedges of all the face's loops. The loops form a list ended by null while the
// coedges of a loop form a ring, so the inner walk stops on coming back to its start; it also
// stops at null, which covers an open chain and a loop without a start.
std::vector<COEDGE*> CoedgesOf(FACE* face) {
  std::vector<COEDGE*> coedges;
  for (LOOP* loop = face->loop(); loop != nullptr; loop = loop->next()) {
    COEDGE* start = loop->start();
    COEDGE* coedge = start;
    while (coedge != nullptr) {
      coedges.push_back(coedge);
      coedge = coedge->next();
      if (coedge == start) {
        break;
      }
    }
  }
  return coedges;
}

// Optional on the machine: the tests that read from here check first that the path exists.
const char* const kModelData = "/usr/share/opencascade/data";

}  // namespace

class ModellerTest : public ::testing::Test {
 protected:
  // Tests compare the recorded manager changes and added curves with exact counts, so the records
  // must be empty when a test starts.
  void SetUp() override { ModellerTestReset(); }
  void TearDown() override { ModellerTestReset(); }
};

TEST_F(ModellerTest, UnitCubeFacetsAreAClosedUnitSolid) {
  BodyPtr cube(ModellerMakeBlock(1.0, 1.0, 1.0));
  ASSERT_NE(cube, nullptr);
  const std::vector<Triangle> triangles = FacetTriangles(cube.get());
  // Two triangles for each of the six square faces; the area and volume below then rule out gaps,
  // overlaps and inward winding that the count alone would miss.
  ASSERT_EQ(triangles.size(), 12u);
  EXPECT_NEAR(Area(triangles), 6.0, 1e-9);
  EXPECT_NEAR(Volume(triangles), 1.0, 1e-9);
  // Every corner's normal is the outward unit normal of its triangle.
  for (const Triangle& t : triangles) {
    const auto n = Cross(t.corners[0], t.corners[1], t.corners[2]);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (const polygon_vertex& v : t.corners) {
      EXPECT_NEAR((v.normal[0] * n[0] + v.normal[1] * n[1] + v.normal[2] * n[2]) / length, 1.0,
                  1e-9);
    }
  }
  // The previous (no) manager is current again; both changes were recorded.
  MESH_MANAGER* current = nullptr;
  ASSERT_TRUE(api_get_mesh_manager(current).ok());
  EXPECT_EQ(current, nullptr);
  // One change made the local manager current and one put null back. The first is compared with
  // null and nothing more, as the manager it points to no longer exists.
  ASSERT_EQ(ModellerTestMeshManagerChanges().size(), 2u);
  EXPECT_NE(ModellerTestMeshManagerChanges()[0], nullptr);
  EXPECT_EQ(ModellerTestMeshManagerChanges()[1], nullptr);

#ifdef QUARN_ADMESH
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const std::filesystem::path stl = std::filesystem::temp_directory_path() /
                                    ("modeller_cube_" + std::to_string(::getpid()) + ".stl");
  {
    // The enclosing block closes the stream, so the whole file is on disk before admesh opens it.
    std::ofstream out(stl);
    out << "solid cube\n";
    for (const Triangle& t : triangles) {
      const auto n = Cross(t.corners[0], t.corners[1], t.corners[2]);
      out << "facet normal " << n[0] << ' ' << n[1] << ' ' << n[2] << "\nouter loop\n";
      for (const polygon_vertex& v : t.corners) {
        out << "vertex " << v.position[0] << ' ' << v.position[1] << ' ' << v.position[2] << '\n';
      }
      out << "endloop\nendfacet\n";
    }
    out << "endsolid cube\n";
  }
  // Error output is merged into the pipe so that a failed check can print admesh's own message
  // with the report.
  const std::string command = std::string(QUARN_ADMESH) + " " + stl.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char buffer[256];
  // Reads pieces of at most 255 characters; a longer line arrives in several pieces and is joined
  // again by the append. Reading to the end also lets admesh finish writing before pclose waits
  // for it.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    report += buffer;
  }
  EXPECT_EQ(::pclose(pipe), 0);
  std::filesystem::remove(stl);
  // Closed and consistently oriented: nothing to repair.
  for (const char* clean : {"Edges fixed           :     0", "Facets reversed       :     0",
                            "Backwards edges       :     0", "Number of parts       :     1"}) {
    EXPECT_NE(report.find(clean), std::string::npos) << clean << "\n" << report;
  }
#else
  // Comes after the checks above, so they have run and their failures still count even though the
  // test is marked as skipped.
  GTEST_SKIP() << "admesh is not installed: the closedness check by admesh is skipped";
#endif
}

TEST_F(ModellerTest, CubeTopologyBoxesAndParameterCurves) {
  // Three different edge lengths, so that a mixed-up axis shows in the boxes and areas.
  BodyPtr cube(ModellerMakeBlock(1.0, 2.0, 3.0));
  ASSERT_NE(cube, nullptr);
  ENTITY_LIST faces;
  ASSERT_TRUE(api_get_faces(cube.get(), faces).ok());
  ASSERT_EQ(faces.iteration_count(), 6);
  // Adding a face again keeps its place; the walk ends with null.
  EXPECT_EQ(faces.add(faces[2]), 2);
  faces.init();
  int walked = 0;
  while (faces.next() != nullptr) {
    ++walked;
  }
  EXPECT_EQ(walked, 6);
  EXPECT_EQ(faces.next(), nullptr);

  double area = 0.0;
  for (int i = 0; i < faces.count(); ++i) {
    auto* face = dynamic_cast<FACE*>(faces[i]);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->loop(), nullptr);
    // A block's faces have no holes: one loop, and in it four coedges.
    EXPECT_EQ(face->loop()->next(), nullptr);
    const std::vector<COEDGE*> coedges = CoedgesOf(face);
    ASSERT_EQ(coedges.size(), 4u);
    for (COEDGE* coedge : coedges) {
      EXPECT_EQ(coedge->loop(), face->loop());
      EXPECT_EQ(coedge->next()->previous(), coedge);
      ASSERT_NE(coedge->geometry(), nullptr);
      const SPAinterval range = coedge->geometry()->equation(0).param_range();
      // The shortest edge is 1 long, and the limit leaves a little room below that. The absolute
      // value allows for a range that runs downwards.
      EXPECT_GT(std::fabs(range.end_pt() - range.start_pt()), 0.99);
    }
    // The face's box is flat in one axis; its parameter rectangle spans the face.
    ENTITY_LIST one;
    one.add(face);
    SPAposition low;
    SPAposition high;
    ASSERT_TRUE(api_get_entity_box(one, nullptr, low, high).ok());
    int flat = 0;
    // Counts the axes along which the box has no thickness. The face at x = 0 spans 0 to 2 and 0
    // to 3 in the others, so the count is 1.
    for (int axis = 0; axis < 3; ++axis) {
      flat += high.coordinate(axis) - low.coordinate(axis) < 1e-6 ? 1 : 0;
    }
    EXPECT_EQ(flat, 1);
    // The face's box cuts the surface's parameter range down to the face. On these planes a
    // parameter step equals a length, so the rectangle's sides multiply to the true area, such as
    // 2 × 3 = 6.
    const SPApar_box uv = face->geometry()->equation().param_range(SPAbox(low, high));
    const double face_area = std::fabs(uv.u_range().end_pt() - uv.u_range().start_pt()) *
                             std::fabs(uv.v_range().end_pt() - uv.v_range().start_pt());
    EXPECT_NEAR(face_area, ModellerSurfaceArea(face), 1e-9);
    area += face_area;
  }
  // Two faces each of 1 × 2, 1 × 3 and 2 × 3, in all 22.
  EXPECT_NEAR(area, 2.0 * (2.0 + 3.0 + 6.0), 1e-9);

  SPAposition low;
  SPAposition high;
  ASSERT_TRUE(api_get_entity_box(faces, nullptr, low, high).ok());
  const double expected_high[3] = {1.0, 2.0, 3.0};
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(low.coordinate(axis), 0.0, 1e-6);
    EXPECT_NEAR(high.coordinate(axis), expected_high[axis], 1e-6);
  }
}

TEST_F(ModellerTest, ReversedAndMeshlessFaces) {
  BodyPtr cube(ModellerMakeBlock(1.0, 1.0, 1.0));
  ASSERT_NE(cube, nullptr);
  FACE* turned = cube->faces()[0].get();
  const REVBIT sense = turned->sense();
  // Both changes to the faces come before faceting, since the meshes are built from the state the
  // faces have at that moment.
  turned->set_sense(sense == FORWARD ? REVERSED : FORWARD);
  EXPECT_NE(turned->sense(), sense);
  cube->faces()[1]->set_meshless(true);

  const std::vector<Triangle> triangles = FacetTriangles(cube.get());
  // The meshless face drops its two triangles from the usual twelve; the turned face keeps its
  // own.
  EXPECT_EQ(triangles.size(), 10u);
  MESH* mesh = nullptr;
  af_query(cube->faces()[1].get(), INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
  EXPECT_EQ(mesh, nullptr);
  // Another application's id finds nothing.
  af_query(cube->faces()[0].get(), 0x41424344, INDEXED_MESH_ID, mesh);
  EXPECT_EQ(mesh, nullptr);
  // The turned face's facets and normals now point into the cube.
  af_query(turned, INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
  auto* indexed = dynamic_cast<INDEXED_MESH*>(mesh);
  ASSERT_NE(indexed, nullptr);
  ASSERT_EQ(indexed->get_num_polygon(), 2);
  for (int p = 0; p < 2; ++p) {
    const indexed_polygon* polygon = indexed->get_polygon(p);
    const polygon_vertex* v = polygon->get_vertex(0);
    const auto n = Cross(*v, *polygon->get_vertex(1), *polygon->get_vertex(2));
    // From a corner to the cube's centre. The face's plane lies 0.5 from the centre, so the
    // product with a unit normal pointing inwards is 0.5; an outward one would give -0.5.
    const double to_centre[3] = {0.5 - v->position[0], 0.5 - v->position[1],
                                 0.5 - v->position[2]};
    EXPECT_NEAR(to_centre[0] * v->normal[0] + to_centre[1] * v->normal[1] +
                    to_centre[2] * v->normal[2],
                0.5, 1e-9);
    // Only the sign is checked, because n is not scaled to unit length.
    EXPECT_GT(to_centre[0] * n[0] + to_centre[1] * n[1] + to_centre[2] * n[2], 0.0);
  }
  // The index just past the last polygon answers null.
  EXPECT_EQ(indexed->get_polygon(2), nullptr);
}

TEST_F(ModellerTest, MissingParameterCurvesAreAddedAndRecorded) {
  BodyPtr cube(ModellerMakeBlock(1.0, 1.0, 1.0));
  ASSERT_NE(cube, nullptr);
  COEDGE* coedge = cube->faces()[3]->loop()->start();
  // Copied before the curve is removed, to compare with the range of the curve made anew.
  const SPAinterval range = coedge->geometry()->equation(0).param_range();
  coedge->set_geometry(nullptr);
  EXPECT_EQ(sg_add_pcurve_to_coedge(coedge, 0, 0), 1);
  ASSERT_NE(coedge->geometry(), nullptr);
  EXPECT_EQ(coedge->geometry()->equation(0).param_range().start_pt(), range.start_pt());
  EXPECT_EQ(coedge->geometry()->equation(0).param_range().end_pt(), range.end_pt());
  // A coedge that has its curve is left alone and not recorded.
  EXPECT_EQ(sg_add_pcurve_to_coedge(coedge->next(), 0, 0), 1);
  // Both calls answer 1, so the record is what tells an added curve from one that was already
  // there.
  ASSERT_EQ(ModellerTestAddedCurves().size(), 1u);
  EXPECT_EQ(ModellerTestAddedCurves()[0], coedge);
}

TEST_F(ModellerTest, InjectedErrorAndInterruptInsideTheBracket) {
  BodyPtr cube(ModellerMakeBlock(1.0, 1.0, 1.0));
  ASSERT_NE(cube, nullptr);
  set_global_error_info(nullptr);
  // Kept so that the end of the bracket can put back whatever setting was in force.
  const logical logging = logging_opt_on();
  set_logging(1);
  api_bb_begin(0);
  error_begin();
  error_mark saved = get_error_mark();
  EXPECT_EQ(saved.depth, 1);

  // The third counted call from here throws; the calls before it succeed.
  ModellerTestInjectError(3, 77);
  // Read after the injection is armed. Listing the faces is call 1, the query of face 0 call 2 and
  // the query of face 1 call 3, which throws: hence one face listed and a count three higher, the
  // throwing call included.
  const int calls = ModellerTestCallCount();
  ENTITY_LIST faces;
  err_mess_type caught = 0;
  int listed = 0;
  try {
    EXPECT_TRUE(api_get_faces(cube.get(), faces).ok());
    MESH* mesh = nullptr;
    for (int i = 0; i < faces.count(); ++i) {
      af_query(faces[i], INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
      ++listed;
    }
  } catch (const modeller_error& error) {
    caught = error.code();
  }
  EXPECT_EQ(caught, 77);
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(ModellerTestCallCount(), calls + 3);
  // One shot: later calls succeed.
  MESH* mesh = nullptr;
  EXPECT_NO_THROW(af_query(faces[0], INDEXED_MESH_ID, INDEXED_MESH_ID, mesh));

  // The bracket is closed after the catch, so this runs whether or not an error was thrown, and
  // the caught code is handed on as the outcome.
  api_bb_end(outcome(caught), 0);
  set_logging(logging);
  // get_error_mark gives a reference, so this writes the saved mark back. It must come before
  // error_end, which takes the depth from 1 to 0.
  get_error_mark() = saved;
  error_end();
  EXPECT_EQ(get_error_mark().depth, 0);
  EXPECT_EQ(modeller_interrupted(), 0);
  ModellerTestSetInterrupted(1);
  EXPECT_EQ(modeller_interrupted(), 1);
  caught = 0;
  try {
    sys_error(MODELLER_INTERRUPTED);
  } catch (const modeller_error& error) {
    caught = error.code();
  }
  EXPECT_EQ(caught, MODELLER_INTERRUPTED);
}

TEST_F(ModellerTest, BadInputAnswersAStatus) {
  const std::filesystem::path junk = std::filesystem::temp_directory_path() /
                                     ("modeller_junk_" + std::to_string(::getpid()) + ".step");
  // The unnamed stream is destroyed at the end of this statement, so the junk is written and
  // closed before it is read.
  std::ofstream(junk) << "not a model\n";
  // Three ways to fail: no such file, a model's extension on junk content, and a file that exists
  // but is no model.
  const std::string paths[] = {"/nonexistent/model.step", junk.string(),
                               QUARN_SOURCE_DIR "/CMakeLists.txt"};
  for (const std::string& path : paths) {
    outcome result;
    EXPECT_EQ(ModellerReadFile(path.c_str(), &result), nullptr) << path;
    EXPECT_NE(result.error_number(), 0) << path;
  }
  std::filesystem::remove(junk);
  EXPECT_EQ(ModellerMakeBlock(0.0, 1.0, 1.0), nullptr);
  // No mesh manager is current here either, so this also fixes the order of the checks: the null
  // entity is reported first.
  EXPECT_EQ(api_facet_entity(nullptr).error_number(), MODELLER_NULL_ENTITY);
  BodyPtr cube(ModellerMakeBlock(1.0, 1.0, 1.0));
  EXPECT_EQ(api_facet_entity(cube.get()).error_number(), MODELLER_NO_MESH_MANAGER);
  ENTITY_LIST faces;
  EXPECT_EQ(api_get_faces(nullptr, faces).error_number(), MODELLER_NULL_ENTITY);
  SPAposition low;
  SPAposition high;
  // The list is still empty after the failed call above, so there is nothing to put a box around.
  EXPECT_EQ(api_get_entity_box(faces, nullptr, low, high).error_number(), MODELLER_NO_SHAPE);
}

TEST_F(ModellerTest, RealModelsLoadAndMeshToTheirArea) {
  if (!std::filesystem::exists(kModelData)) {
    GTEST_SKIP() << kModelData << " is missing (Debian package occt-misc): real models skipped";
  }
  for (const char* name : {"step/linkrods.step", "step/screw.step", "occ/bottle.brep", "iges/hammer.iges"}) {
    const std::string path = std::string(kModelData) + "/" + name;
    outcome result;
    BodyPtr body(ModellerReadFile(path.c_str(), &result));
    ASSERT_NE(body, nullptr) << name << " error " << result.error_number();
    EXPECT_TRUE(result.ok());
    const std::vector<Triangle> triangles = FacetTriangles(body.get());
    EXPECT_GT(triangles.size(), 0u) << name;
    const double exact = ModellerSurfaceArea(body.get());
    // Flat triangles only approximate curved faces, so the area may be off by one percent of the
    // exact value.
    EXPECT_NEAR(Area(triangles), exact, 0.01 * exact) << name;
    // Every face's loops and coedges are rings.
    for (const auto& face : body->faces()) {
      for (COEDGE* coedge : CoedgesOf(face.get())) {
        EXPECT_EQ(coedge->next()->previous(), coedge);
      }
    }
  }
}

// Surface equations and parameter curves evaluate on their faces: the
// surface at each coedge's curve points lies on the face (measured apart
// from the equations; a model's edges lie on their faces within the edge
// tolerance its file gives, here below 1e-3), its derivatives match differences of points and its
// normal is square to them; a reversed curve runs the same points backwards.
TEST_F(ModellerTest, EquationsEvaluateOnTheirFaces) {
  // Each body goes with the distance its curve points may lie off the face: tight for the exact
  // block, looser for the model from a file. Without the model the block is still checked.
  std::vector<std::pair<BodyPtr, double>> bodies;
  bodies.emplace_back(ModellerMakeBlock(1.0, 2.0, 3.0), 1e-9);
  const std::string model = std::string(kModelData) + "/step/linkrods.step";
  if (std::filesystem::exists(model)) {
    bodies.emplace_back(ModellerReadFile(model.c_str()), 1e-3);
  }
  for (const auto& [body, tolerance] : bodies) {
    ASSERT_NE(body, nullptr);
    for (const auto& face : body->faces()) {
      const surface& equation = face->geometry()->equation();
      ASSERT_TRUE(equation.evaluable());
      for (COEDGE* coedge : CoedgesOf(face.get())) {
        const pcurve curve = coedge->geometry()->equation(0);
        const SPAinterval range = curve.param_range();
        for (double f : {0.0, 0.37, 1.0}) {
          // Both ends of the range and a point off the middle; at the middle a curve run backwards
          // over the same range could pass unnoticed. For a range of 2 to 4 the points are 2, 2.74
          // and 4.
          const double t = range.start_pt() + f * (range.end_pt() - range.start_pt());
          SPApar_pos uv;
          SPApar_vec duv;
          ASSERT_TRUE(curve.eval(t, uv, &duv));
          SPApar_pos back;
          SPApar_vec dback;
          // Equation 1 is the reversed curve, whose parameter is the negated one: at -t it gives
          // the same point, and by the chain rule its derivative changes sign.
          ASSERT_TRUE(coedge->geometry()->equation(1).eval(-t, back, &dback));
          EXPECT_DOUBLE_EQ(back.u, uv.u);
          EXPECT_DOUBLE_EQ(dback.dv, -duv.dv);
          SPAposition p;
          SPAvector first[2];
          SPAvector second[3];
          ASSERT_TRUE(equation.eval(uv, p, first, second));
          EXPECT_NEAR(ModellerTestDistanceToFace(face.get(), p), 0.0, tolerance);
          const double h = 1e-5;
          for (int d = 0; d < 2; ++d) {
            SPAposition a;
            SPAposition b;
            // d picks the direction: 0 moves u by h and leaves v, 1 the other way round. At the
            // face's edge one of the two points can fall just outside it, and the surface must
            // still evaluate there.
            ASSERT_TRUE(equation.eval(SPApar_pos(uv.u - h * (1 - d), uv.v - h * d), a));
            ASSERT_TRUE(equation.eval(SPApar_pos(uv.u + h * (1 - d), uv.v + h * d), b));
            for (int i = 0; i < 3; ++i) {
              const double scale = 1.0 + std::fabs(first[d].component(i));
              // Central difference over a distance of 2h. The tolerance grows with the derivative,
              // so large components are compared relatively and those near zero absolutely.
              EXPECT_NEAR((b.coordinate(i) - a.coordinate(i)) / (2 * h), first[d].component(i), 1e-3 * scale);
            }
          }
          SPAvector n;
          ASSERT_TRUE(equation.eval_normal(uv, n));
          double length = 0.0;
          for (int i = 0; i < 3; ++i) {
            length += n.component(i) * n.component(i);
          }
          EXPECT_NEAR(length, 1.0, 1e-9);
          for (const SPAvector& along : first) {
            double dot = 0.0;
            double size = 0.0;
            for (int i = 0; i < 3; ++i) {
              dot += n.component(i) * along.component(i);
              size += along.component(i) * along.component(i);
            }
            // The product grows with the length of the derivative, so the tolerance does too.
            EXPECT_NEAR(dot, 0.0, 1e-9 * (1.0 + std::sqrt(size)));
          }
        }
      }
    }
  }
  // A curve or surface without geometry answers false.
  SPApar_pos uv;
  SPAposition p;
  // 0.5 lies inside the interval, so the refusal comes from the missing geometry and not from the
  // parameter.
  EXPECT_FALSE(pcurve(SPAinterval(0.0, 1.0)).eval(0.5, uv));
  EXPECT_FALSE(surface().eval(uv, p));
}
