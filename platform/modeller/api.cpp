// The error bracket, mesh managers and faceting, and the topology and box
// queries.
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <cmath>

#include "modeller_occt.h"

namespace {

// Keeps the modeller's process-wide call state and answers facet, topology, box and edge-curve
// requests on top of Open CASCADE. Bracket hands out the one state object, which holds the nesting
// depths, logging switch, error info and mesh manager. A manager must be set before
// api_facet_entity, which meshes an entity's faces together, turns the triangulations into
// INDEXED_MESH objects and passes them to that manager. FacesOf is the shared step that reduces a
// body or a face to its faces.
struct BracketState {
  error_info_base* info = nullptr;
  logical logging = 0;
  int api_depth = 0;
  error_mark mark;
  // Borrowed: nothing here deletes it, so it has to outlive its use or be replaced through
  // api_set_mesh_manager. While it is null, faceting answers MODELLER_NO_MESH_MANAGER.
  MESH_MANAGER* manager = nullptr;
};

BracketState& Bracket() {
  static BracketState state;
  return state;
}

// The faces an entity stands for: a body's faces or the face itself.
std::vector<FACE*> FacesOf(ENTITY* entity) {
  // Stays empty for null or any other kind of entity. The pointers are borrowed and must not be
  // used once the body is deleted.
  std::vector<FACE*> faces;
  if (auto* body = dynamic_cast<BODY*>(entity)) {
    for (const auto& face : body->faces()) {
      faces.push_back(face.get());
    }
  } else if (auto* face = dynamic_cast<FACE*>(entity)) {
    faces.push_back(face);
  }
  return faces;
}

// Area-weighted corner normals of triangles already in the face's winding.
std::unique_ptr<INDEXED_MESH> MeshOfFace(const TopoDS_Face& face) {
  TopLoc_Location location;
  Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
  if (triangulation.IsNull() || triangulation->NbTriangles() == 0) {
    return nullptr;
  }
  // The nodes are stored in the triangulation's own frame; the face's location moves them to where
  // the face stands.
  const gp_Trsf transform = location.Transformation();
  const int node_count = triangulation->NbNodes();
  std::vector<polygon_vertex> vertices(static_cast<std::size_t>(node_count));
  std::vector<gp_Vec> normals(static_cast<std::size_t>(node_count), gp_Vec(0.0, 0.0, 0.0));
  std::vector<gp_Pnt> points(static_cast<std::size_t>(node_count));
  for (int i = 0; i < node_count; ++i) {
    points[static_cast<std::size_t>(i)] = triangulation->Node(i + 1).Transformed(transform);
  }
  const bool reversed = face.Orientation() == TopAbs_REVERSED;
  std::vector<int> triangles;
  triangles.reserve(static_cast<std::size_t>(triangulation->NbTriangles()) * 3);
  for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
    int a = 0;
    int b = 0;
    int c = 0;
    triangulation->Triangle(t).Get(a, b, c);
    // Swapping before the cross product turns both the winding and the normal: (1, 2, 3) becomes
    // (1, 3, 2). The decrements below change Open CASCADE's 1-based node numbers to vector
    // indices.
    if (reversed) {
      std::swap(b, c);
    }
    --a;
    --b;
    --c;
    const gp_Vec ab(points[static_cast<std::size_t>(a)], points[static_cast<std::size_t>(b)]);
    const gp_Vec ac(points[static_cast<std::size_t>(a)], points[static_cast<std::size_t>(c)]);
    // The cross product is twice the triangle's area long, so adding it unnormalised lets larger
    // triangles weigh more in a shared corner's normal.
    const gp_Vec area = ab.Crossed(ac);
    for (int corner : {a, b, c}) {
      normals[static_cast<std::size_t>(corner)] += area;
      triangles.push_back(corner);
    }
  }
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    gp_Vec normal = normals[i];
    // A node with no triangles, or whose areas cancel, keeps a zero normal; gp_Vec::Normalize
    // raises an exception on a zero vector.
    if (normal.Magnitude() > 0.0) {
      normal.Normalize();
    }
    vertices[i] = {{points[i].X(), points[i].Y(), points[i].Z()},
                   {normal.X(), normal.Y(), normal.Z()}};
  }
  return std::make_unique<INDEXED_MESH>(std::move(vertices), std::move(triangles));
}

}  // namespace

void set_global_error_info(error_info_base* info) { Bracket().info = info; }

logical logging_opt_on() { return Bracket().logging; }

void set_logging(logical on) { Bracket().logging = on; }

void api_bb_begin(logical /*linear*/) { ++Bracket().api_depth; }

void api_bb_end(const outcome& /*result*/, logical /*linear*/, logical /*delta_ok*/) {
  // An end without a begin is ignored, so the depth never drops below zero.
  if (Bracket().api_depth > 0) {
    --Bracket().api_depth;
  }
}

void error_begin() { ++Bracket().mark.depth; }

void error_end() {
  if (Bracket().mark.depth > 0) {
    --Bracket().mark.depth;
  }
}

error_mark& get_error_mark() { return Bracket().mark; }

void sys_error(err_mess_type code) { throw modeller_error(code); }

outcome api_get_mesh_manager(MESH_MANAGER*& manager) {
  ModellerCountCall();
  manager = Bracket().manager;
  return outcome();
}

outcome api_set_mesh_manager(MESH_MANAGER* manager, ModellerOptions* /*options*/) {
  ModellerCountCall();
  Bracket().manager = manager;
  ModellerRecordMeshManager(manager);
  return outcome();
}

double ModellerFacetDeflection(ENTITY* entity) {
  Bnd_Box box;
  for (FACE* face : FacesOf(entity)) {
    BRepBndLib::Add(face->face_data().face, box, false);
  }
  if (box.IsVoid()) {
    return 1e-3;
  }
  // One thousandth of the box diagonal, but at least 1e-6: a 3 x 4 x 12 box has diagonal 13 and
  // gives about 0.013.
  return std::max(1e-6, 1e-3 * std::sqrt(box.SquareExtent()));
}

outcome api_facet_entity(ENTITY* entity, facet_options* /*facet*/, ModellerOptions* /*options*/) {
  ModellerCountCall();
  if (entity == nullptr) {
    return outcome(MODELLER_NULL_ENTITY);
  }
  MESH_MANAGER* manager = Bracket().manager;
  if (manager == nullptr) {
    return outcome(MODELLER_NO_MESH_MANAGER);
  }
  std::vector<FACE*> faces;
  BRep_Builder builder;
  TopoDS_Compound compound;
  builder.MakeCompound(compound);
  for (FACE* face : FacesOf(entity)) {
    if (!face->meshless()) {
      faces.push_back(face);
      builder.Add(compound, face->face_data().face);
    }
  }
  if (faces.empty()) {
    return outcome();
  }
  // One compound lets neighbouring faces share the division of their common edges. The deflection
  // is absolute (first false) and sized from the whole entity, meshless faces included; 0.2 is the
  // angular limit in radians.
  BRepMesh_IncrementalMesh mesher(compound, ModellerFacetDeflection(entity), false, 0.2, false);
  if (!mesher.IsDone()) {
    return outcome(MODELLER_FACET_FAILED);
  }
  for (FACE* face : faces) {
    std::unique_ptr<INDEXED_MESH> mesh = MeshOfFace(face->face_data().face);
    if (mesh != nullptr) {
      manager->save_mesh(face, std::move(mesh));
    }
  }
  return outcome();
}

void af_query(ENTITY* face, IDENTIFIER application, IDENTIFIER id, MESH*& mesh) {
  ModellerCountCall();
  // Cleared first, so a wrong entity or identifier leaves the caller with null.
  mesh = nullptr;
  auto* modeller_face = dynamic_cast<FACE*>(face);
  if (modeller_face != nullptr && application == INDEXED_MESH_ID && id == INDEXED_MESH_ID) {
    mesh = modeller_face->indexed_mesh();
  }
}

outcome api_get_faces(ENTITY* entity, ENTITY_LIST& faces, int /*include_patterns*/,
                      ModellerOptions* /*options*/) {
  ModellerCountCall();
  if (entity == nullptr) {
    return outcome(MODELLER_NULL_ENTITY);
  }
  for (FACE* face : FacesOf(entity)) {
    // Adds to the caller's list without clearing it.
    faces.add(face);
  }
  return outcome();
}

outcome api_get_entity_box(const ENTITY_LIST& entities, WCS* /*coordinates*/, SPAposition& low,
                           SPAposition& high, int /*box_mode*/, ModellerOptions* /*options*/) {
  ModellerCountCall();
  Bnd_Box box;
  for (int i = 0; i < entities.count(); ++i) {
    for (FACE* face : FacesOf(entities[i])) {
      BRepBndLib::AddOptimal(face->face_data().face, box, false, false);
    }
  }
  // Bnd_Box::Get raises an exception on a void box, so this check comes first. On failure low and
  // high keep their old values.
  if (box.IsVoid()) {
    return outcome(MODELLER_NO_SHAPE);
  }
  double x0 = 0.0;
  double y0 = 0.0;
  double z0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double z1 = 0.0;
  box.Get(x0, y0, z0, x1, y1, z1);
  low = SPAposition(x0, y0, z0);
  high = SPAposition(x1, y1, z1);
  return outcome();
}

logical sg_add_pcurve_to_coedge(COEDGE* coedge, logical /*approximate*/, int /*check*/) {
  ModellerCountCall();
  if (coedge == nullptr) {
    return 0;
  }
  // A coedge that already has a curve keeps it and counts as success, so repeated calls record
  // nothing more.
  if (coedge->geometry() != nullptr) {
    return 1;
  }
  const ModellerEdgeData& data = coedge->edge_data();
  std::unique_ptr<PCURVE> curve = ModellerCurveOnFace(data.edge, data.face);
  if (curve == nullptr) {
    // An edge with no curve on its face still runs over its own range.
    double first = 0.0;
    double last = 0.0;
    BRep_Tool::Range(data.edge, first, last);
    curve = std::make_unique<PCURVE>(SPAinterval(first, last));
  }
  coedge->set_geometry(std::move(curve));
  ModellerRecordAddedCurve(coedge);
  return 1;
}

outcome api_del_entity(ENTITY* entity) {
  ModellerCountCall();
  if (entity == nullptr) {
    return outcome(MODELLER_NULL_ENTITY);
  }
  auto* body = dynamic_cast<BODY*>(entity);
  // Passing a face is refused with the same code as null; only a whole body can be deleted.
  if (body == nullptr) {
    // Faces, loops and coedges belong to their body.
    return outcome(MODELLER_NULL_ENTITY);
  }
  delete body;
  return outcome();
}
